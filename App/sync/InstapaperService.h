#pragma once

#include "ReadLaterService.h"

// An Instapaper account.
class InstapaperService : public ReadLaterService {
public:
    using ReadLaterService::ReadLaterService;

    QString descriptionName() const override { return QStringLiteral("Instapaper"); }
    QString serviceIconName() const override { return QStringLiteral("instapaperTemplate"); }
    void createDefaultFolders() override;

protected:
    int apiClientQueueWidth() const override { return 5; }
};
