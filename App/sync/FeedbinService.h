#pragma once

#include "FeedService.h"

// A Feedbin account: subscriptions are changed on the service first, then in the store. Folders
// are taggings there; renaming them is not offered.
class FeedbinService : public FeedService {
public:
    using FeedService::FeedService;

    QString descriptionName() const override { return QStringLiteral("Feedbin"); }
    QString serviceIconName() const override { return QStringLiteral("feedbinTemplate"); }

    void addFeedWithUrl(const QString& url, Folder* folder, Completion onCompleted) override;
    void deleteFeed(Feed* feed, Completion handler) override;
    void moveFeed(Feed* feed, Folder* folder, Completion onComplete) override;

protected:
    std::shared_ptr<AFHTTPClient> makeApiClient(Error* error) override;
};
