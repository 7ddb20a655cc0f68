#pragma once

#include "FeedService.h"

// The built-in feed reader.
class LocalRSSService : public FeedService {
public:
    using FeedService::FeedService;

    QString descriptionName() const override { return QStringLiteral("Built-in RSS Reader"); }
    QString serviceIconName() const override { return QStringLiteral("localRSSTemplate"); }
    // The built-in reader has no login and no web-service client.
    bool canLogin() const override { return false; }
};
