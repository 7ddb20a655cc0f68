/*
 * Sends subscription and folder changes to NewsBlur and lets the reply decide what happens to the
 * local rows, so a failed request leaves them as they were. The methods share one pattern: get the
 * typed client, report on the main queue if there is none, then send the request with a completion
 * wrapped together with the client. Replies come later, so the completions written here carry
 * object ids and a life token instead of relying on pointers. Feeds are named to the service by
 * folder_id plus a folder title, with "" for the top level.
 */
#include "NewsBlurService.h"

#include "Account.h"
#include "Dispatch.h"
#include "Feed.h"
#include "FeedFolder.h"
#include "QVNewsBlurClient.h"
#include "StringHelpers.h"

namespace {

// The folder of a feed or a target: its path's last component, "" for the top level.
QString lastComponent(const FeedFolder* folder) {
    return folder ? folder->titleOfLastComponent() : QStringLiteral("");
}

// Feeds are turned away before the cast, so a target that is itself a feed counts as the top
// level, just as null does.
FeedFolder* exactFeedFolder(Folder* folder) {
    return folder && !dynamic_cast<Feed*>(folder) ? dynamic_cast<FeedFolder*>(folder) : nullptr;
}

// The relation can hold several folders, but only the first is used to tell the service where the
// feed sits. An empty relation means the top level.
FeedFolder* folderOfFeed(const Feed* feed) {
    const QList<ManagedObject*> folders = feed->toMany(QStringLiteral("feedFolders"));
    return folders.isEmpty() ? nullptr : dynamic_cast<FeedFolder*>(folders.first());
}

} // namespace

// Without a stored password no client is made, and the caller's error pointer goes to storedSecret
// so that the reason can come from there.
std::shared_ptr<AFHTTPClient> NewsBlurService::makeApiClient(Error* error) {
    const std::optional<QString> password = storedSecret(false, error);
    if (!password)
        return nullptr;
    return std::make_shared<QVNewsBlurClient>(account()->username(), *password);
}

void NewsBlurService::addFeedWithUrl(const QString& url, Folder* target, Completion onCompleted) {
    Error error;
    const auto client = typedApiClient<QVNewsBlurClient>(&error);
    if (!client)
        return failOnMain(onCompleted, error);
    FeedFolder* folder = exactFeedFolder(target);
    const ManagedObjectID folderId = folder ? folder->objectID() : ManagedObjectID();
    client->addFeedWithUrl(
        url, folder ? folder->title() : QString(),
        holding(client,
                [this, alive = lifeToken(), folderId, onCompleted](const QVariant& reply, const Error& e) {
                    // The token is checked before any member is used, since the service object may
                    // be gone when the reply comes.
                    if (e || alive.expired())
                        return onCompleted(e);
                    const QVariant feedValue = reply.toMap().value(QStringLiteral("feed"));
                    const QVariantMap record = feedValue.toMap();
                    // A reply without an error can still lack the feed. A "feed" value that is
                    // null, empty or no map ends here as feed not found, before anything is
                    // inserted.
                    if (feedValue.isNull() || record.isEmpty())
                        return onCompleted(feedNotFoundError());
                    FeedFolder* folder = folderId.isNull() ? nullptr : existing<FeedFolder>(folderId);
                    const QString feedId = strings::safeStringValue(record.value(QStringLiteral("id")));
                    // A feed already present in this folder is left untouched and the call still
                    // succeeds, so adding the same URL twice makes no second row.
                    if (!findLocalFeed(feedId, folder)) {
                        Feed* feed = insertLocalFeed(feedId, folder);
                        feed->setTitle(record.value(QStringLiteral("feed_title")).toString());
                        feed->setFeed_link(record.value(QStringLiteral("feed_link")).toString());
                        // The service gives an age, not a time: 3600 at 12:00 UTC is stored as
                        // 11:00. A missing value reads as 0, which gives the current time.
                        feed->setDate_updated(QDateTime::currentDateTimeUtc().addSecs(
                            -record.value(QStringLiteral("updated_seconds_ago")).toLongLong()));
                    }
                    onCompleted(Error());
                }));
}

void NewsBlurService::deleteFeed(Feed* feed, Completion handler) {
    Error error;
    const auto client = typedApiClient<QVNewsBlurClient>(&error);
    if (!client)
        return failOnMain(handler, error);
    client->deleteFeed(feed->folder_id(), lastComponent(folderOfFeed(feed)),
                       holding(client, deletingLocally(feed, handler)));
}

void NewsBlurService::moveFeed(Feed* feed, Folder* target, Completion onComplete) {
    Error error;
    const auto client = typedApiClient<QVNewsBlurClient>(&error);
    if (!client)
        return failOnMain(onComplete, error);
    FeedFolder* folder = exactFeedFolder(target);
    // The service is told both the old and the new folder, while the local step receives the
    // untouched target.
    client->moveFeed(feed->folder_id(), lastComponent(folderOfFeed(feed)), lastComponent(folder),
                     holding(client, movingLocally(feed, target, onComplete)));
}

void NewsBlurService::addOrRenameFolder(const QString& title, FeedFolder* originalFolder,
                                        FolderCompletion onCompleted) {
    Error error;
    const auto client = typedApiClient<QVNewsBlurClient>(&error);
    if (!client) {
        // A FolderCompletion also takes a folder, so the failure is wrapped by hand with a null
        // folder.
        completeOnMain([onCompleted, error] { onCompleted(nullptr, error); });
        return;
    }
    const ManagedObjectID originalId = originalFolder ? originalFolder->objectID() : ManagedObjectID();
    auto done = [this, alive = lifeToken(), originalId, title, onCompleted](const QVariant&, const Error& e) {
        if (e || alive.expired())
            return onCompleted(nullptr, e);
        FeedFolder* original = originalId.isNull() ? nullptr : existing<FeedFolder>(originalId);
        if (!originalId.isNull() && !original) // renamed on the service, but gone here meanwhile
            return onCompleted(nullptr, Error());
        // A null original can only mean a new folder here, because a rename whose folder has
        // vanished returned above.
        onCompleted(createOrRenameLocalFolder(original, title), Error());
    };
    if (originalFolder)
        client->renameFolder(originalFolder->titleOfLastComponent(), title,
                             originalFolder->titleOfParentComponent(), holding(client, std::move(done)));
    else
        client->addFolder(title, holding(client, std::move(done)));
}

// The completion is called along one of two paths: removeFromLocalStore takes it over when the
// folder is still found, otherwise it is posted to the main queue. A folder already gone locally
// therefore counts as success once the service has accepted the delete.
void NewsBlurService::deleteFolder(FeedFolder* folder, Completion onComplete) {
    Error error;
    const auto client = typedApiClient<QVNewsBlurClient>(&error);
    if (!client)
        return failOnMain(onComplete, error);
    client->deleteFolder(folder->title(), QStringLiteral(""), {},
                         holding(client, [this, alive = lifeToken(), id = folder->objectID(),
                                          onComplete](const QVariant&, const Error& e) {
                             // After the window's context has heard of the delete.
                             if (!e && !alive.expired())
                                 if (auto* still = existing<FeedFolder>(id))
                                     return still->removeFromLocalStore([onComplete] { onComplete(Error()); });
                             DispatchQueue::main().async([onComplete, e] { onComplete(e); });
                         }));
}
