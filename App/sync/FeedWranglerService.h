#pragma once

#include "FeedService.h"

// A Feed Wrangler account: subscriptions are changed on the service first, then in the store. The
// service has no folders of its own (its streams are shown as folders), so moving feeds and
// editing folders are not offered.
class FeedWranglerService : public FeedService {
public:
    using FeedService::FeedService;

    QString descriptionName() const override { return QStringLiteral("Feed Wrangler"); }
    QString serviceIconName() const override { return QStringLiteral("feedWranglerTemplate"); }

    void addFeedWithUrl(const QString& url, Folder* folder, Completion onCompleted) override;
    void deleteFeed(Feed* feed, Completion handler) override;

protected:
    std::shared_ptr<AFHTTPClient> makeApiClient(Error* error) override;
};
