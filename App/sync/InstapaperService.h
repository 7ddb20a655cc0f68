/*
 * Describes an Instapaper account to the app and overrides what differs from other read-later
 * accounts: names, built-in folders, adding a bookmark, and a client whose queue width is 5.
 */
#pragma once

#include "ReadLaterService.h"

// An Instapaper account.
class InstapaperService : public ReadLaterService {
public:
    using ReadLaterService::ReadLaterService;

    QString descriptionName() const override { return QStringLiteral("Instapaper"); }
    QString serviceIconName() const override { return QStringLiteral("instapaperTemplate"); }
    void createDefaultFolders() override;
    void addBookmarkWithUrl(const QString& url, const QString& title, const QString& description,
                            Completion onCompleted) override;

protected:
    std::shared_ptr<AFHTTPClient> makeApiClient(Error* error) override;
    int apiClientQueueWidth() const override { return 5; }
};
