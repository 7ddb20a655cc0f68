#pragma once

#include "FeedService.h"

// A Fever account.
class FeverService : public FeedService {
public:
    using FeedService::FeedService;

    QString descriptionName() const override { return QStringLiteral("Fever"); }
    QString serviceIconName() const override { return QStringLiteral("feverTemplate"); }
    // The "Sparks" feed folder, first in the list.
    void createDefaultFolders() override;

protected:
    std::shared_ptr<AFHTTPClient> makeApiClient(Error* error) override;
};
