/*
 * Changes Feedbin subscriptions on the service and repeats the change in the store from the
 * completion. Each operation first gets a typed client and, without one, reports the error through
 * failOnMain. A feed carries two service ids: folder_id identifies the feed and is used for
 * moving, ext_id identifies the subscription and is used for deleting.
 */
#include "FeedbinService.h"

#include "Account.h"
#include "Dispatch.h"
#include "Feed.h"
#include "QVFeedbinClient.h"
#include "StringHelpers.h"

// The password comes from the stored secrets. Without one the result is null, and storedSecret has
// been given the error to fill.
std::shared_ptr<AFHTTPClient> FeedbinService::makeApiClient(Error* error) {
    const std::optional<QString> password = storedSecret(false, error);
    if (!password)
        return nullptr;
    return std::make_shared<QVFeedbinClient>(account()->username(), *password);
}

void FeedbinService::addFeedWithUrl(const QString& url, Folder* folder, Completion onCompleted) {
    Error error;
    const auto client = typedApiClient<QVFeedbinClient>(&error);
    if (!client)
        return failOnMain(onCompleted, error);
    // The folder is remembered by object id and looked up again on reply, since it may be gone by
    // then. The life token is tested before any member is used, because the service object may be
    // gone too.
    const ClientCompletion done = [this, alive = lifeToken(),
                                   folderId = folder ? folder->objectID() : ManagedObjectID(),
                                   onCompleted](const QVariant& reply, const Error& e) {
        if (e || alive.expired())
            return onCompleted(e);
        if (reply.typeId() != QMetaType::QVariantMap)
            return onCompleted(feedNotFoundError());
        const QVariantMap record = reply.toMap();
        const QString feedId = strings::safeStringValue(record.value(QStringLiteral("feed_id")));
        // A feed already stored counts as success and stays where it is, even if a folder was
        // asked for.
        if (findLocalFeed(feedId, nullptr))
            return onCompleted(Error());
        Feed* feed = insertLocalFeed(feedId, nullptr);
        feed->setExt_id(strings::safeStringValue(record.value(QStringLiteral("id"))));
        feed->setTitle(record.value(QStringLiteral("title")).toString());
        feed->setFeed_link(record.value(QStringLiteral("feed_url")).toString());
        // With a folder the completion passes to moveFeed, so it is not called here as well.
        Folder* target = folderId.isNull() ? nullptr : existing<Folder>(folderId);
        if (target)
            moveFeed(feed, target, onCompleted);
        else
            onCompleted(Error());
    };
    client->addFeedWithUrl(url, holding(client, done));
}

void FeedbinService::deleteFeed(Feed* feed, Completion handler) {
    Error error;
    const auto client = typedApiClient<QVFeedbinClient>(&error);
    if (!client)
        return failOnMain(handler, error);
    client->deleteFeed(feed->ext_id(), holding(client, deletingLocally(feed, handler)));
}

void FeedbinService::moveFeed(Feed* feed, Folder* folder, Completion onComplete) {
    Error error;
    const auto client = typedApiClient<QVFeedbinClient>(&error);
    if (!client)
        return failOnMain(onComplete, error);
    // Title and feed id are read here, before the block runs on another thread. No folder gives an
    // empty name.
    const QString name = folder ? folder->title() : QString();
    const ClientCompletion done = holding(client, movingLocally(feed, folder, onComplete));
    // The client reads and deletes the feed's taggings synchronously: keep that off the caller's
    // (the GUI's) thread. The completion still comes on the main queue.
    DispatchQueue::global().async(
        [client, feedId = feed->folder_id(), name, done] { client->moveFeed(feedId, name, done); });
}
