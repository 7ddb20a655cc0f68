#pragma once

#include "FeedService.h"

// A Feed Wrangler account.
class FeedWranglerService : public FeedService {
public:
    using FeedService::FeedService;

    QString descriptionName() const override { return QStringLiteral("Feed Wrangler"); }
    QString serviceIconName() const override { return QStringLiteral("feedWranglerTemplate"); }
};
