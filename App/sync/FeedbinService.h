#pragma once

#include "FeedService.h"

// A Feedbin account.
class FeedbinService : public FeedService {
public:
    using FeedService::FeedService;

    QString descriptionName() const override { return QStringLiteral("Feedbin"); }
    QString serviceIconName() const override { return QStringLiteral("feedbinTemplate"); }
};
