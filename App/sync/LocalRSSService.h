#pragma once

#include "FeedService.h"

// The built-in feed reader: its subscriptions and folders live only in the local store.
class LocalRSSService : public FeedService {
public:
    using FeedService::FeedService;

    QString descriptionName() const override { return QStringLiteral("Built-in RSS Reader"); }
    QString serviceIconName() const override { return QStringLiteral("localRSSTemplate"); }
    // The built-in reader has no login and no web-service client.
    bool canLogin() const override { return false; }

    // Fetches the feed once for its title and first stories; only http and https URLs are taken.
    void addFeedWithUrl(const QString& url, Folder* folder, Completion onCompleted) override;
    void addOrRenameFolder(const QString& title, FeedFolder* originalFolder,
                           FolderCompletion onCompleted) override;
    void moveFeed(Feed* feed, Folder* folder, Completion onComplete) override;
    void deleteFeed(Feed* feed, Completion handler) override;

    static inline const QString ErrorDomain = QStringLiteral("com.corvalen.Skimlark.Account");
    static Error invalidURLError();
};
