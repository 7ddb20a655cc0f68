/*
 * Declares the feed service for NewsBlur: five operations that change feeds and folders through a
 * web client, and makeApiClient, which builds that client from the account's user name and stored
 * password. Results arrive through completions, because the replies come after the methods have
 * returned.
 */
#pragma once

#include "FeedService.h"

// A NewsBlur account: feeds and folders are changed on the service first, then in the store.
class NewsBlurService : public FeedService {
public:
    using FeedService::FeedService;

    QString descriptionName() const override { return QStringLiteral("NewsBlur"); }
    QString serviceIconName() const override { return QStringLiteral("newsBlurTemplate"); }

    void addFeedWithUrl(const QString& url, Folder* folder, Completion onCompleted) override;
    void deleteFeed(Feed* feed, Completion handler) override;
    void moveFeed(Feed* feed, Folder* folder, Completion onComplete) override;
    void addOrRenameFolder(const QString& title, FeedFolder* originalFolder,
                           FolderCompletion onCompleted) override;
    void deleteFolder(FeedFolder* folder, Completion onComplete) override;

protected:
    std::shared_ptr<AFHTTPClient> makeApiClient(Error* error) override;
};
