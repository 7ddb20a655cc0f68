#pragma once

#include "ServiceBase.h"

// The base of the feed services: the local-store operations they share. The subscription and
// folder operations need the service's web-service client; until it exists each completes with an
// error saying it is not supported yet.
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

    void addFeedWithUrl(const QString& url, Folder* folder, Completion onCompleted) override;
    void addOrRenameFolder(const QString& title, FeedFolder* originalFolder,
                           FolderCompletion onCompleted) override;
    void moveFeed(Feed* feed, Folder* folder, Completion onComplete) override;
    void deleteFeed(Feed* feed, Completion handler) override;
};
