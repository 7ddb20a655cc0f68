/*
 * Gives an Instapaper account its three built-in folders, builds its client from two stored
 * secrets and adds bookmarks through that client.
 */
#include "InstapaperService.h"

#include "DefaultFolders.h"
#include "QVInstapaperClient.h"

void InstapaperService::createDefaultFolders() {
    // The ids are the ones InstapaperSyncOperation compares against, and the negative positions
    // give the order Unread, Favorited, Archives when sorted upwards.
    addDefaultFolders(account(),
                      {{"Unread", "unread", -3}, {"Favorited", "starred", -2}, {"Archives", "archive", -1}});
}

std::shared_ptr<AFHTTPClient> InstapaperService::makeApiClient(Error* error) {
    // The flag picks the secret: false the token secret, true the token. Without either one there
    // is no client, and the caller gets null.
    const std::optional<QString> accessTokenSecret = storedSecret(false, error);
    if (!accessTokenSecret)
        return nullptr;
    const std::optional<QString> accessToken = storedSecret(true, error);
    if (!accessToken)
        return nullptr;
    return QVInstapaperClient::initWithConsumerKeyAccessToken(
        QVInstapaperClient::baseURLSetting(), QVInstapaperClient::consumerKeySetting(),
        QVInstapaperClient::consumerSecretSetting(), *accessToken, *accessTokenSecret);
}

void InstapaperService::addBookmarkWithUrl(const QString& url, const QString&, const QString&,
                                           Completion onCompleted) {
    Error error;
    const auto client = typedApiClient<QVInstapaperClient>(&error);
    if (!client)
        return failOnMain(onCompleted, error);
    // The service reads the title and description from the page itself.
    client->addBookmarkWithUrl(url, QString(), QString(), QString(),
                               holding(client, handingOnError(onCompleted)));
}
