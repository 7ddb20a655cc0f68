#pragma once

#include "ManagedObject.h"
#include "ServiceBase.h"

// The base of the feed services: the local-store operations they share. A subscription or folder
// operation a service does not override completes with an error saying it is not supported.
class FeedService : public ServiceBase {
public:
    using ServiceBase::ServiceBase;

    bool isFeedService() const override { return true; }
    bool canLogin() const override { return true; }

    // A new feed folder ("feed-folder") for none, else the given one; titled, added to the account.
    // A NewsBlur folder keeps its path. Nothing is saved.
    FeedFolder* createOrRenameLocalFolder(FeedFolder* folder, const QString& title);
    // Removes the feed from the account and its context, and saves that context.
    void deleteFeedFromLocalStore(Feed* feed);
    // Puts the feed in the folder when it is exactly a feed folder, else at the top level.
    void moveFeedInLocalStore(Feed* feed, Folder* folder);

    // "Failed to fetch feed": the service answered a subscription without a feed.
    static Error feedNotFoundError();
    // The account's feed with that service id in the folder (none: in no folder), or null.
    Feed* findLocalFeed(const QString& feedId, FeedFolder* folder) const;
    // A new feed of the account with that service id, in the folder when one is given. Not saved.
    Feed* insertLocalFeed(const QString& feedId, FeedFolder* folder);
    // The same in the account's own context (a worker's child context, say).
    static Feed* insertLocalFeed(Account* account, const QString& feedId, FeedFolder* folder);
    // A client's completion for a removal or a move: once the service agreed (and while this
    // service object lives) the feed is deleted or moved locally; the caller gets the client's error.
    ClientCompletion deletingLocally(Feed* feed, Completion handler);
    ClientCompletion movingLocally(Feed* feed, Folder* folder, Completion onComplete);
    // The object of that id in the service's context while it still exists there, else null.
    template <class T> T* existing(const ManagedObjectID& id) const {
        return dynamic_cast<T*>(existingObject(id));
    }

    // Refused with the title naming what failed (adding or renaming).
    void addOrRenameFolder(const QString& title, FeedFolder* originalFolder,
                           FolderCompletion onCompleted) override;

private:
    ManagedObject* existingObject(const ManagedObjectID& id) const;
};
