/*
 * Keeps the local store in step with subscription and folder changes on a feed service. Feeds are
 * looked up by service id and folder, then inserted, moved or deleted in the managed object
 * context; of these, only deletion saves it here. Removals and moves that the service must accept
 * first go through the completions built here, which hold object ids instead of pointers and touch
 * the store only when the client reports no error.
 */
#include "FeedService.h"

#include "Account.h"
#include "EntityKind.h"
#include "Feed.h"
#include "FeedFolder.h"
#include "FetchRequest.h"
#include "ManagedObjectContext.h"

// An existing folder takes its title rule from the account that already owns it; without an owner
// the plain title is used. Both paths then add the folder to this service's account.
FeedFolder* FeedService::createOrRenameLocalFolder(FeedFolder* folder, const QString& title) {
    Account* account = this->account();
    if (!folder) {
        folder = managedObjectContext()->insertNewObject<FeedFolder>(FeedFolder::EntityName);
        folder->setFolder_id(QStringLiteral("feed-folder"));
        folder->setTitle(title);
    } else {
        Account* owner = folder->account();
        // The user's own name for a feed is shown as typed.
        if (auto* feed = dynamic_cast<Feed*>(folder))
            feed->setIs_renamed(true);
        folder->setTitle(owner && owner->serviceType() == 6 ? folder->appendTitleToPath(title) : title);
    }
    if (account)
        account->addToMany(QStringLiteral("folders"), folder);
    return folder;
}

void FeedService::deleteFeedFromLocalStore(Feed* feed) {
    if (!feed || !feed->managedObjectContext())
        return;
    // The feed is looked up again by id in its own context, so one that is already gone is left
    // alone. It leaves the account's folders before it is deleted. A failed save is only logged;
    // the caller is not told.
    ManagedObjectContext* context = feed->managedObjectContext();
    ManagedObject* existing = context->existingObjectWithID(feed->objectID());
    if (!existing)
        return;
    if (Account* owner = dynamic_cast<Feed*>(existing)->account())
        owner->removeFromMany(QStringLiteral("folders"), existing);
    context->deleteObject(existing);
    Error error;
    if (!context->save(&error))
        qWarning("Cannot delete feed. Error description: %s", qPrintable(error.localizedDescription()));
}

void FeedService::moveFeedInLocalStore(Feed* feed, Folder* folder) {
    if (!feed)
        return;
    // Through the feed's own setter: its stories follow it into the folder, which lists them.
    feed->setFeedFolder(folder && entitykind::isExactly(folder, EntityKind::FeedFolder)
                            ? static_cast<FeedFolder*>(folder)
                            : nullptr);
}

Error FeedService::feedNotFoundError() {
    return Error::make(ErrorDomain, 0, QStringLiteral("Failed to fetch feed"),
                       QStringLiteral("Feed not found or it isn't a valid feed"));
}

// Without a folder, a feed with this id that sits inside some folder does not match, and null
// comes back.
Feed* FeedService::findLocalFeed(const QString& feedId, FeedFolder* folder) const {
    ManagedObjectContext* context = managedObjectContext();
    if (!context)
        return nullptr;
    FetchRequest request(Feed::EntityName);
    request.setIncludesSubentities(false);
    request.setPredicate(
        folder ? Predicate::parse(
                     QStringLiteral("folder_id == %@ AND (feedFolders CONTAINS %@) AND account == %@"),
                     {feedId, kvc::wrap(folder), kvc::wrap(account())})
               : Predicate::parse(
                     QStringLiteral("folder_id == %@ AND (feedFolders.@count == 0) AND account == %@"),
                     {feedId, kvc::wrap(account())}));
    request.setFetchLimit(1);
    const QList<ManagedObject*> found = context->executeFetchRequest(request);
    return found.isEmpty() ? nullptr : dynamic_cast<Feed*>(found.first());
}

Feed* FeedService::insertLocalFeed(const QString& feedId, FeedFolder* folder) {
    return insertLocalFeed(account(), feedId, folder);
}

// The account must not be null, and a folder passed in must belong to the same context as the
// account.
Feed* FeedService::insertLocalFeed(Account* account, const QString& feedId, FeedFolder* folder) {
    auto* feed = account->managedObjectContext()->insertNewObject<Feed>(Feed::EntityName);
    feed->setFolder_id(feedId);
    feed->setToOne(QStringLiteral("account"), account);
    if (folder) // a new feed is in no folder yet: adding it is all it takes
        feed->addToMany(QStringLiteral("feedFolders"), folder);
    return feed;
}

// The feed's id is read at once, so the feed must not be null here; the pointer is not kept, since
// the feed may be deleted while the request runs. The life token is tested before the service is
// used, and the handler is called even when the service object is gone.
FeedService::ClientCompletion FeedService::deletingLocally(Feed* feed, Completion handler) {
    return [this, alive = lifeToken(), id = feed->objectID(), handler](const QVariant&, const Error& error) {
        if (!error && !alive.expired())
            if (Feed* still = existing<Feed>(id))
                deleteFeedFromLocalStore(still);
        handler(error);
    };
}

// A null target id stands for the top level. A target folder deleted before the service answers
// also resolves to null, so the feed then goes to the top level.
FeedService::ClientCompletion FeedService::movingLocally(Feed* feed, Folder* folder, Completion onComplete) {
    return [this, alive = lifeToken(), id = feed->objectID(),
            targetId = folder ? folder->objectID() : ManagedObjectID(),
            onComplete](const QVariant&, const Error& error) {
        if (!error && !alive.expired())
            if (Feed* still = existing<Feed>(id))
                moveFeedInLocalStore(still, targetId.isNull() ? nullptr : existing<Folder>(targetId));
        onComplete(error);
    };
}

ManagedObject* FeedService::existingObject(const ManagedObjectID& id) const {
    ManagedObjectContext* context = managedObjectContext();
    return context ? context->existingObjectWithID(id) : nullptr;
}

// The original folder only selects the wording of the error; the callback gets a null folder with
// it.
void FeedService::addOrRenameFolder(const QString&, FeedFolder* originalFolder,
                                    FolderCompletion onCompleted) {
    const Error error = unsupportedError(originalFolder ? QStringLiteral("Failed to rename folder")
                                                        : QStringLiteral("Failed to add folder"));
    completeOnMain([onCompleted, error] { onCompleted(nullptr, error); });
}
