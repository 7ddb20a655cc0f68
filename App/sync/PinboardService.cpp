#include "PinboardService.h"

#include "Account.h"
#include "DefaultFolders.h"
#include "QVPinboardClient.h"

void PinboardService::createDefaultFolders() {
    addDefaultFolders(account(), {{"Unread", "unread", 0},
                                  {"Archives", "archive", 1},
                                  {"Private", "private", 2},
                                  {"Shared", "shared", 3}});
}

std::shared_ptr<AFHTTPClient> PinboardService::makeApiClient(Error* error) {
    const std::optional<QString> apiToken = storedSecret(false, error);
    if (!apiToken)
        return nullptr;
    return QVPinboardClient::initWithUsernameApiToken(QVPinboardClient::baseURLSetting(),
                                                      account()->username(), *apiToken);
}

void PinboardService::addBookmarkWithUrl(const QString& url, const QString& title, const QString& description,
                                         Completion onCompleted) {
    Error error;
    const auto client = typedApiClient<QVPinboardClient>(&error);
    if (!client)
        return failOnMain(onCompleted, error);
    // The post reaches the store with the next sync.
    client->addBookmarkWithUrl(url, title.isEmpty() ? url : title,
                               description.isEmpty() ? QString("") : description, QString(), false, false,
                               holding(client, handingOnError(onCompleted)));
}
