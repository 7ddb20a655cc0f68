#pragma once

#include "FeedService.h"

// A Feedly account: subscriptions and folders are changed on the service first, then in the store.
// The client renews its access token itself; the service stores the renewed token and expiry.
class FeedlyService : public FeedService {
public:
    explicit FeedlyService(Account* account);
    ~FeedlyService() override;

    QString descriptionName() const override { return QStringLiteral("Feedly"); }
    QString serviceIconName() const override { return QStringLiteral("feedlyTemplate"); }

    void addFeedWithUrl(const QString& url, Folder* folder, Completion onCompleted) override;
    void deleteFeed(Feed* feed, Completion handler) override;
    void moveFeed(Feed* feed, Folder* folder, Completion onComplete) override;
    void addOrRenameFolder(const QString& title, FeedFolder* originalFolder,
                           FolderCompletion onCompleted) override;

    // Stores a renewed access token in the keyring and its expiry in the account, on the account's
    // context's queue (at once when called there).
    void feedlyTokenRefreshed(const QString& accessToken, const QDateTime& expire);

protected:
    std::shared_ptr<AFHTTPClient> makeApiClient(Error* error) override;

private:
    class Delegate;
    static std::shared_ptr<class QVFeedlyClient> clientOfAccountOf(Feed* feed, const QString& title,
                                                                   Error* error);
    std::shared_ptr<Delegate> m_delegate;
};
