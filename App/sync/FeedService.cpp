#include "FeedService.h"

#include "Account.h"
#include "EntityKind.h"
#include "Feed.h"
#include "FeedFolder.h"
#include "ManagedObjectContext.h"

FeedFolder* FeedService::createOrRenameLocalFolder(FeedFolder* folder, const QString& title) {
    Account* account = this->account();
    if (!folder) {
        folder = managedObjectContext()->insertNewObject<FeedFolder>(FeedFolder::EntityName);
        folder->setFolder_id(QStringLiteral("feed-folder"));
        folder->setTitle(title);
    } else {
        Account* owner = folder->account();
        folder->setTitle(owner && owner->serviceType() == 6 ? folder->appendTitleToPath(title) : title);
    }
    if (account)
        account->addToMany(QStringLiteral("folders"), folder);
    return folder;
}

void FeedService::deleteFeedFromLocalStore(Feed* feed) {
    if (!feed || !feed->managedObjectContext())
        return;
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
    feed->setToMany(QStringLiteral("feedFolders"), {});
    if (folder && entitykind::isExactly(folder, EntityKind::FeedFolder))
        feed->setToMany(QStringLiteral("feedFolders"), {folder});
}

void FeedService::addFeedWithUrl(const QString&, Folder*, Completion onCompleted) {
    const Error error = notSupportedYet(QStringLiteral("Failed to add feed"));
    completeOnMain([onCompleted, error] { onCompleted(error); });
}

void FeedService::addOrRenameFolder(const QString&, FeedFolder* originalFolder,
                                    FolderCompletion onCompleted) {
    const Error error = notSupportedYet(originalFolder ? QStringLiteral("Failed to rename folder")
                                                       : QStringLiteral("Failed to add folder"));
    completeOnMain([onCompleted, error] { onCompleted(nullptr, error); });
}

void FeedService::moveFeed(Feed*, Folder*, Completion onComplete) {
    const Error error = notSupportedYet(QStringLiteral("Failed to move feed"));
    completeOnMain([onComplete, error] { onComplete(error); });
}

void FeedService::deleteFeed(Feed*, Completion handler) {
    const Error error = notSupportedYet(QStringLiteral("Failed to delete feed"));
    completeOnMain([handler, error] { handler(error); });
}
