#pragma once

#include "Error.h"
#include "ManagedObject.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <memory>

class AFHTTPClient;
class Bookmark;
class Folder;
class FeedFolder;
class ManagedObjectContext;
class PersistentStoreCoordinator;
class QVAccountPreferences;
class Service;
class Token;

// One configured account: the built-in feed reader, the smart-folders account, or an account of a
// web service. Service-specific work goes to its service object (made by the registered factory);
// keys the account does not know are answered by that object, so predicates such as
// "isTagAccount == YES" work. Secrets never sit in the store: the secret token and the token
// ("uniqueIdentifier#token") are keyring items, read and written through the keychain thread.
class Account : public ManagedObject {
public:
    static inline const QString EntityName = QStringLiteral("Account");
    // The keyring's service name for the accounts' items: the application's identifier.
    static inline const QString KeychainService = QStringLiteral("com.corvalen.Skimlark");
    static inline const QString TokenItemSuffix = QStringLiteral("#token");

    // The service types of the type table.
    enum ServiceType {
        SmartFolders = 0,
        Instapaper = 1,
        Pocket = 2,
        Pinboard = 4,
        NewsBlur = 6,
        LocalRSS = 7,
        Fever = 8,
        FeedWrangler = 9,
        Feedbin = 10,
        Feedly = 11,
    };

    using ServiceFactory = std::function<std::unique_ptr<Service>(Account* account)>;
    // The service library registers its factory at start-up.
    static void setServiceFactory(ServiceFactory factory);

    Account();
    ~Account() override;

    // Service type table.
    static QString serviceNameWithType(int type);
    static int serviceTypeWithName(const QString& name);

    // Stored attributes.
    QString service() const;
    // Drops the identity and the service object, re-keys the preferences and lets the new service
    // object create its fixed folders.
    void setService(const QString& service);
    int serviceType() const;
    void setServiceType(int type);
    QString username() const;
    void setUsername(const QString& username);
    QString title() const;
    void setTitle(const QString& title);
    qint64 pos() const;
    void setPos(qint64 pos);
    QString api_endpoint() const;
    void setApi_endpoint(const QString& endpoint);
    QDateTime last_sync() const;
    void setLast_sync(const QDateTime& date);
    QDateTime token_expire() const;
    void setToken_expire(const QDateTime& date);
    qint64 last_sync_keep_index() const;
    void setLast_sync_keep_index(qint64 index);
    bool is_expanded() const;
    void setIs_expanded(bool expanded);

    // "user:service", or the service name alone for services without a login.
    QString uniqueIdentifier() const;
    // Made on first use; none for a service name outside the table (an inert account: every flag NO).
    Service* serviceObject() const;
    QVAccountPreferences* preferences() const;

    // Forwarded to the service object; NO / none without one.
    bool isFeedService() const;
    bool isReadLaterService() const;
    bool isBookmarkService() const;
    bool isTagAccount() const;
    bool isSmartFolderAccount() const;
    bool canLogin() const;
    QString descriptionName() const;
    AFHTTPClient* apiClient() const;
    void resetApiClient() const;

    // The secret token, from the keyring (blocks on its answer; cached once read). Accounts that
    // cannot log in keep no secret and never touch the keyring. A failure gives a null string and
    // the error, and nothing is cached.
    QString tokenSecret(Error* error = nullptr) const;
    // Writes (or, for a null string, deletes) the keyring item; a failure keeps the old secret.
    bool setTokenSecret(const QString& secret, Error* error = nullptr);
    // The access or refresh token, kept in a second keyring item; the stored attribute stays empty.
    QString token(Error* error = nullptr) const;
    bool setToken(const QString& token, Error* error = nullptr);

    // Sync state (not stored).
    bool isSyncing() const { return m_isSyncing; }
    void setIsSyncing(bool syncing);
    const Error& syncError() const { return m_syncError; }
    void setSyncError(const Error& error);
    bool hasError() const { return !m_syncError.isNull(); }
    QString syncErrorDescription() const { return m_syncError.localizedDescription(); }
    // last_sync plus the auto-sync interval; now when never synced; none for manual sync.
    QDateTime nextSyncDate() const;
    bool isInitialSync() const;
    bool isKeepIndexChangedToLonger() const;
    // Cancels the account's queued web requests.
    void clearAllRequest() const;

    // Source list.
    QList<ManagedObject*> allFolders() const;
    // Reads the account's folders and feeds not read yet, with the links between feeds and feed
    // folders, in a few statements for all of them: walking the tree afterwards (the source list)
    // then reads nothing one object at a time.
    void prefetchFolders() const;
    QList<ManagedObject*> sortedFolders() const;
    void resetSortedFoldersCache();
    QList<ManagedObject*> feeds() const;
    QList<Token*> tags() const;
    QList<Token*> unreadTokens() const;
    // The tag generation drops the unread-token cache after changing tags.
    void resetUnreadTokens();
    void rearrangeItemsAlphabetically();
    Folder* addFolderWithTitle(const QString& title, qint64 pos, const QString& folderId);
    FeedFolder* addFeedFolderWithTitle(const QString& title, qint64 pos, const QString& folderId);
    Folder* findFolderWithId(const QString& folderId) const;
    Folder* unreadFolder() const;
    Folder* favoriteFolder() const;
    Folder* archiveFolder() const;
    Folder* articleFolder() const;
    Folder* videoFolder() const;
    Folder* imageFolder() const;
    Folder* privateFolder() const;
    Folder* sharedFolder() const;
    QStringList getLocalFolderIds() const;

    // The process-wide unread counts, one record {"feed": object id, "bookmarkCount": count} per
    // feed, built on first use from `context` and dropped whenever an account awakes. The body runs
    // under the list's lock.
    static void unreadFeedCounts(ManagedObjectContext* context,
                                 const std::function<void(QList<QVariantMap>& counts)>& body);
    // One feed's record of that list, found without walking it: its count (a record of 0 is added
    // for a feed that has none), a new count for a feed that has one, or the feed's record removed.
    static qint64 unreadFeedCount(ManagedObjectContext* context, const ManagedObjectID& feed);
    static void setUnreadFeedCount(ManagedObjectContext* context, const ManagedObjectID& feed, qint64 count);
    static void removeUnreadFeedCount(ManagedObjectContext* context, const ManagedObjectID& feed);
    static void dropUnreadFeedCounts();
    // Starts reading the counts the source list's badges show from the store, on a worker through a
    // context of its own over the coordinator of `context` (the main one): that list (asked for
    // meanwhile, it waits for the read; counts read before a drop are not kept), and beside it, on
    // another worker, each smart folder's member count, which the store keeps until its next write.
    // When the store kept the counts from the program's last close (no write since), the badges
    // start from them and the reads only check them: a feed or folder found counted apart is counted
    // again. Those checks are handed to `whenIdle` (by default started at once): the window's first
    // frame needs none of them, and on a small machine they would take processor time from it.
    static void readBadgeCountsAhead(ManagedObjectContext* context,
                                     const std::function<void(std::function<void()>)>& whenIdle = {});
    // Keeps the list and the smart folders' member counts in the store of `context` (the main one,
    // all of it saved) for the next start.
    static void keepBadgeCounts(ManagedObjectContext* context);

    // Bookmark lookups.
    Bookmark* findBookmarkWithId(const QString& bookmarkId) const;
    QString lastBookmarkId() const;
    QDateTime lastBookmarkUpdateDate() const;
    QDateTime lastBookmarkAddDate() const;

    // Records an offline change of a bookmark; a change cancelling an earlier one removes both.
    enum OfflineOperationType { Star = 1, Unstar = 2, Read = 3, Unread = 4, Delete = 99 };
    void addOfflineOperationForBookmark(const QString& bookmarkId, const QString& feedId, int type);

    // Class operations over the accounts of a context (by default the store manager's main context).
    static Account* findService(int type, const QString& username, ManagedObjectContext* context = nullptr);
    static bool isServiceExists(int type, const QString& username, ManagedObjectContext* context = nullptr);
    static qint64 numberOfAccounts(ManagedObjectContext* context = nullptr);
    static Account* smartFoldersAccount(ManagedObjectContext* context = nullptr);
    static Account* localRSSAccount(ManagedObjectContext* context = nullptr);
    static QList<Account*> services(ManagedObjectContext* context = nullptr);
    static bool hasFeedService(ManagedObjectContext* context = nullptr);

    // Key-value contract: the account's own keys, then its service object's.
    QVariant valueForKey(const QString& key) const override;
    bool hasKey(const QString& key) const override;
    bool setValueForKey(const QVariant& value, const QString& key) override;
    QStringList keyPathsForValuesAffectingValueForKey(const QString& key) const override;

    void awakeFromInsert() override;
    void awakeFromFetch() override;
    void didTurnIntoFault() override;
    void prepareForDeletion() override;

private:
    // The unread list read ahead (see readBadgeCountsAhead); counts read before the drop numbered
    // `drops` are not kept.
    static void readUnreadCountsAhead(ManagedObjectContext* context, quint64 drops);
    static void countSmartFolderMembersAhead(ManagedObjectContext* context,
                                             const QList<ManagedObjectID>& smartFolders,
                                             const QHash<ManagedObjectID, qint64>& kept);
    void commonAwake();
    void observeContext();
    void stopObserving();
    void refresh(const struct ContextNotification& notification);
    void forgetTags();
    void setStored(const QString& key, const QVariant& value);
    QString keychainItem(bool tokenItem) const;
    QString readSecret(bool tokenItem, Error* error) const;
    bool writeSecret(bool tokenItem, const QString& value, Error* error);
    Folder* insertFolder(const QString& entity, const QString& title, qint64 pos, const QString& folderId);
    QDateTime lastBookmarkDate(const QString& key) const;
    // The objects of `objects` that are T's.
    template <class T> static QList<T*> castAll(const QList<ManagedObject*>& objects) {
        QList<T*> out;
        for (ManagedObject* o : objects)
            if (T* t = dynamic_cast<T*>(o))
                out.append(t);
        return out;
    }
    // The number a text begins with, as the platform's intValue reads it ("12abc" is 12, "abc" is 0).
    static qint64 leadingInteger(const QString& text);

    mutable QString m_uniqueIdentifier;
    mutable std::unique_ptr<Service> m_serviceObject;
    mutable bool m_serviceObjectMade = false;
    mutable std::unique_ptr<QVAccountPreferences> m_preferences;
    mutable QString m_tokenSecret;
    mutable bool m_tokenSecretCached = false;
    mutable QString m_token;
    mutable bool m_tokenCached = false;
    mutable QList<Token*> m_tags;
    mutable bool m_tagsCached = false;
    mutable QList<Token*> m_unreadTokens;
    mutable bool m_unreadTokensCached = false;
    mutable QList<ManagedObject*> m_sortedFolders;
    mutable bool m_sortedFoldersCached = false;
    bool m_isSyncing = false;
    Error m_syncError;
    int m_observerToken = 0;
};
