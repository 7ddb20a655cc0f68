/*
 * Adds and deletes feeds through a client built from the stored access token, changing the local
 * feed records from the callbacks given to its requests.
 */
#include "FeedWranglerService.h"

#include "Feed.h"
#include "QVFeedWranglerClient.h"
#include "StringHelpers.h"

std::shared_ptr<AFHTTPClient> FeedWranglerService::makeApiClient(Error* error) {
    const std::optional<QString> accessToken = storedSecret(false, error);
    // Without a token there is no client, and the callers below then end with the error instead of
    // sending a request.
    if (!accessToken)
        return nullptr;
    return std::make_shared<QVFeedWranglerClient>(*accessToken);
}

void FeedWranglerService::addFeedWithUrl(const QString& url, Folder*, Completion onCompleted) {
    Error error;
    const auto client = typedApiClient<QVFeedWranglerClient>(&error);
    if (!client)
        return failOnMain(onCompleted, error);
    client->addFeedWithUrl(
        url, holding(client, [this, alive = lifeToken(), onCompleted](const QVariant& reply, const Error& e) {
            // The callback holds a bare this, so the life token must be checked before any member
            // is used.
            if (e || alive.expired())
                return onCompleted(e);
            const QVariant feedValue = reply.toMap().value(QStringLiteral("feed"));
            // A reply lacking a feed map stops here, before a record with an empty id could be
            // inserted.
            if (feedValue.typeId() != QMetaType::QVariantMap)
                return onCompleted(feedNotFoundError());
            const QVariantMap record = feedValue.toMap();
            const QString feedId = strings::safeStringValue(record.value(QStringLiteral("feed_id")));
            // A feed already stored under this id keeps its title and link, and the add still
            // succeeds.
            if (!findLocalFeed(feedId, nullptr)) {
                Feed* feed = insertLocalFeed(feedId, nullptr);
                feed->setTitle(record.value(QStringLiteral("title")).toString());
                feed->setFeed_link(record.value(QStringLiteral("feed_url")).toString());
            }
            onCompleted(Error());
        }));
}

void FeedWranglerService::deleteFeed(Feed* feed, Completion handler) {
    Error error;
    const auto client = typedApiClient<QVFeedWranglerClient>(&error);
    if (!client)
        return failOnMain(handler, error);
    client->deleteFeed(feed->folder_id(), holding(client, deletingLocally(feed, handler)));
}
