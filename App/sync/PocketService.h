#pragma once

#include "ReadLaterService.h"

// A Pocket account.
class PocketService : public ReadLaterService {
public:
    using ReadLaterService::ReadLaterService;

    QString descriptionName() const override { return QStringLiteral("Pocket"); }
    QString serviceIconName() const override { return QStringLiteral("pocketTemplate"); }
    bool isTagAccount() const override { return true; }
    void createDefaultFolders() override;

protected:
    int apiClientQueueWidth() const override { return 5; }
};
