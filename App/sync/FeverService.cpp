/*
 * Gives a Fever account its Sparks folder and its API client, built from the endpoint, user name
 * and stored password, or null when that password cannot be read.
 */
#include "FeverService.h"

#include "Account.h"
#include "QVFeverClient.h"

void FeverService::createDefaultFolders() {
    if (Account* a = account())
        a->addFeedFolderWithTitle(QStringLiteral("Sparks"), -9, QStringLiteral("sparks"));
}

std::shared_ptr<AFHTTPClient> FeverService::makeApiClient(Error* error) {
    const std::optional<QString> password = storedSecret(false, error);
    if (!password)
        return nullptr;
    return std::make_shared<QVFeverClient>(QUrl(account()->api_endpoint()), account()->username(), *password);
}
