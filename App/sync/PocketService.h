/*
 * Describes a Pocket account to the shared read-later code: its name, icon and tag support, its
 * default folders, how its API client is made and how a bookmark is added to it.
 */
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
    void addBookmarkWithUrl(const QString& url, const QString& title, const QString& description,
                            Completion onCompleted) override;

protected:
    std::shared_ptr<AFHTTPClient> makeApiClient(Error* error) override;
    int apiClientQueueWidth() const override { return 5; }
};
