#pragma once

#include "FeedService.h"

// A NewsBlur account.
class NewsBlurService : public FeedService {
public:
    using FeedService::FeedService;

    QString descriptionName() const override { return QStringLiteral("NewsBlur"); }
    QString serviceIconName() const override { return QStringLiteral("newsBlurTemplate"); }
};
