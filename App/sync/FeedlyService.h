#pragma once

#include "FeedService.h"

// A Feedly account.
class FeedlyService : public FeedService {
public:
    using FeedService::FeedService;

    QString descriptionName() const override { return QStringLiteral("Feedly"); }
    QString serviceIconName() const override { return QStringLiteral("feedlyTemplate"); }
};
