#pragma once

#include "Error.h"
#include "KeyValueCoding.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class AFHTTPClient;
class Account;
class Feed;
class FeedFolder;
class Folder;

// What an account's service object answers: the kind of account, its web-service client, its fixed
// folders and the subscription and bookmark operations. The service library implements it and
// registers a factory with Account at start-up, so the model does not depend on it. Keys of the
// key-value contract: the flags, "descriptionName", "serviceIconName" and "account".
class Service : public KeyValueCoding {
public:
    using Completion = std::function<void(const Error& error)>;
    using FolderCompletion = std::function<void(FeedFolder* folder, const Error& error)>;

    ~Service() override;

    virtual Account* account() const = 0;
    virtual QString descriptionName() const = 0;
    // The name of the service's template image.
    virtual QString serviceIconName() const = 0;
    virtual bool isFeedService() const { return false; }
    virtual bool isReadLaterService() const { return false; }
    virtual bool isBookmarkService() const { return false; }
    virtual bool isTagAccount() const { return false; }
    virtual bool isSmartFolderAccount() const { return false; }
    virtual bool canLogin() const { return false; }

    // The web-service client, made on first use from the stored credentials; none for services
    // without one.
    virtual AFHTTPClient* apiClient() { return nullptr; }
    virtual void resetApiClient() {}
    virtual void createDefaultFolders() {}

    // Feed services. Each completes exactly once, on the main queue; a service that cannot do the
    // operation completes with an error saying so.
    virtual void addFeedWithUrl(const QString& url, Folder* folder, Completion onCompleted);
    virtual void addOrRenameFolder(const QString& title, FeedFolder* originalFolder,
                                   FolderCompletion onCompleted);
    virtual void moveFeed(Feed* feed, Folder* folder, Completion onComplete);
    virtual void deleteFeed(Feed* feed, Completion handler);
    // Deletes the feed folder on the service and, once the service agreed, from the store; for
    // services whose folders live on the service.
    virtual void deleteFolder(FeedFolder* folder, Completion onComplete);
    // Read-later and bookmark services.
    virtual void addBookmarkWithUrl(const QString& url, const QString& title, const QString& description,
                                    Completion onCompleted);

    // The keys above, for predicates over accounts ("isTagAccount == YES").
    static const QStringList& keys();
    QVariant valueForKey(const QString& key) const override;
    bool hasKey(const QString& key) const override;

    // The error of an operation this service cannot perform (yet): `title` names what failed.
    Error unsupportedError(const QString& title) const;
    static inline const QString ErrorDomain = QStringLiteral("com.corvalen.Skimlark");
    static constexpr int UnsupportedErrorCode = 3328;
};
