#pragma once

#include "BookmarkService.h"

// A Pinboard account.
class PinboardService : public BookmarkService {
public:
    using BookmarkService::BookmarkService;

    QString descriptionName() const override { return QStringLiteral("Pinboard"); }
    QString serviceIconName() const override { return QStringLiteral("pinboardTemplate"); }
    bool isTagAccount() const override { return true; }
    void createDefaultFolders() override;
    void addBookmarkWithUrl(const QString& url, const QString& title, const QString& description,
                            Completion onCompleted) override;

protected:
    std::shared_ptr<AFHTTPClient> makeApiClient(Error* error) override;
};
