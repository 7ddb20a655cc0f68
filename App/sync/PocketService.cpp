/*
 * Creates a Pocket account's default folders, builds its API client from the stored access token
 * and sends new bookmarks through that client. Without a token no client is built, and without a
 * client adding a bookmark reports the error through the completion and sends nothing.
 */
#include "PocketService.h"

#include "DefaultFolders.h"
#include "QVPocketClient.h"

void PocketService::createDefaultFolders() {
    addDefaultFolders(account(), {{"Unread", "unread", 0},
                                  {"Favorites", "starred", 1},
                                  {"Archives", "archive", 2},
                                  {"Articles", "article", 3},
                                  {"Videos", "video", 4},
                                  {"Images", "image", 5}});
}

std::shared_ptr<AFHTTPClient> PocketService::makeApiClient(Error* error) {
    const std::optional<QString> accessToken = storedSecret(false, error);
    if (!accessToken)
        return nullptr;
    return QVPocketClient::initWithConsumerKeyAccessToken(QVPocketClient::baseURLSetting(),
                                                          QVPocketClient::consumerKeySetting(), *accessToken);
}

// Only the URL is used: the title and description parameters are unnamed, and empty strings go to
// the client in their place.
void PocketService::addBookmarkWithUrl(const QString& url, const QString&, const QString&,
                                       Completion onCompleted) {
    Error error;
    const auto client = typedApiClient<QVPocketClient>(&error);
    if (!client)
        return failOnMain(onCompleted, error);
    client->addBookmarkWithUrl(url, QString(), QString(), holding(client, handingOnError(onCompleted)));
}
