#pragma once

#include "BookmarkService.h"

class Bookmark;

// A Pinboard account.
class PinboardService : public BookmarkService {
public:
    using BookmarkService::BookmarkService;

    QString descriptionName() const override { return QStringLiteral("Pinboard"); }
    QString serviceIconName() const override { return QStringLiteral("pinboardTemplate"); }
    bool isTagAccount() const override { return true; }
    void createDefaultFolders() override;
    // Adds the post on the service, then asks for the service's copy of it and stores that, with
    // the description as its preview text.
    void addBookmarkWithUrl(const QString& url, const QString& title, const QString& description,
                            Completion onCompleted) override;
    // The stored bookmark of the post (by its hash), made when there is none and filled from the post;
    // none for a post without hash.
    Bookmark* createBookmarkFromJSONObject(const QVariant& post);

protected:
    std::shared_ptr<AFHTTPClient> makeApiClient(Error* error) override;
};
