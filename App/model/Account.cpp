#include "Account.h"

#include "AFHTTPClient.h"
#include "BatchRequest.h"
#include "Bookmark.h"
#include "Clock.h"
#include "ContextNotification.h"
#include "Dispatch.h"
#include "DispatchGroup.h"
#include "EntityKind.h"
#include "Feed.h"
#include "FeedFolder.h"
#include "Folder.h"
#include "KSKeychain.h"
#include "KSKeychainQuery.h"
#include "ManagedObjectContext.h"
#include "OfflineOperation.h"
#include "PersistentStore.h"
#include "PersistentStoreCoordinator.h"
#include "QVAccountPreferences.h"
#include "QVDataManager.h"
#include "Service.h"
#include "SmartFolder.h"
#include "StoreType.h"
#include "TitleCollation.h"
#include "Token.h"
#include "UserDefaults.h"

#include <QDataStream>
#include <QHash>
#include <QMutex>
#include <QWaitCondition>
#include <optional>

namespace {

struct FactorySlot {
    QMutex mutex;
    Account::ServiceFactory factory;
};

FactorySlot& factorySlot() {
    static FactorySlot slot;
    return slot;
}

const QString UnreadFeedKey = QStringLiteral("feed");
const QString UnreadCountKey = QStringLiteral("bookmarkCount");
// The list as the store keeps it between runs: version, then each feed's entity, row and count.
const QString KeptUnreadCountsKey = QStringLiteral("unreadCounts");
constexpr quint32 KeptUnreadCountsVersion = 1;
// The smart folders' member counts the same way: version, then each folder's entity, row and count.
const QString KeptMemberCountsKey = QStringLiteral("smartFolderCounts");
constexpr quint32 KeptMemberCountsVersion = 1;

struct UnreadCounts {
    QMutex mutex;
    std::optional<QList<QVariantMap>> counts;
    // A read of the counts ahead of their first use is on its way (see readBadgeCountsAhead):
    // whoever wants them meanwhile waits for it rather than reading them a second time.
    bool readingAhead = false;
    // Only a read already running is waited for: one still queued behind busy workers (syncs that
    // wait on the main thread) might never start while the main thread waits. Set only while
    // readingAhead is.
    bool readAheadRunning = false;
    QWaitCondition readAhead;
    // Moves at every drop: counts read before one are not kept.
    quint64 drops = 0;
    // The list came from the store's kept copy: the read ahead checks it rather than waited for.
    bool checkingKept = false;
    // Where each feed's record is, so a feed's lookup does not walk the list; remade after the list
    // was handed out whole.
    QHash<ManagedObjectID, qsizetype> positions;
    bool indexed = false;

    static QHash<ManagedObjectID, qsizetype> positionsIn(const QList<QVariantMap>& records) {
        QHash<ManagedObjectID, qsizetype> at;
        at.reserve(records.size());
        for (qsizetype i = records.size() - 1; i >= 0; --i) // the first record of a feed counts
            at.insert(records.at(i).value(UnreadFeedKey).value<ManagedObjectID>(), i);
        return at;
    }

    qsizetype positionOf(const ManagedObjectID& feed) {
        if (!indexed) {
            positions = positionsIn(*counts);
            indexed = true;
        }
        return positions.value(feed, -1);
    }
};

UnreadCounts& unreadCounts() {
    static UnreadCounts shared;
    return shared;
}

const QStringList& serviceNames() {
    static const QStringList names{
        QStringLiteral("smart-folders"), QStringLiteral("instapaper"), QStringLiteral("pocket"),
        QStringLiteral("obsolete"),      QStringLiteral("pinboard"),   QStringLiteral("obsolete"),
        QStringLiteral("newsblur"),      QStringLiteral("localrss"),   QStringLiteral("fever"),
        QStringLiteral("feedwrangler"),  QStringLiteral("feedbin"),    QStringLiteral("feedly")};
    return names;
}

ManagedObjectContext* contextOrMain(ManagedObjectContext* context) {
    return context ? context : QVDataManager::sharedInstance().managedObjectContext();
}

FetchRequest accountsWhere(const QString& format, const QVariantList& arguments) {
    FetchRequest request(Account::EntityName);
    request.setPredicate(Predicate::parse(format, arguments));
    return request;
}

template <class T> QList<T*> castAll(const QList<ManagedObject*>& objects) {
    QList<T*> out;
    for (ManagedObject* o : objects)
        if (T* t = dynamic_cast<T*>(o))
            out.append(t);
    return out;
}

// The number a text begins with, as the platform's intValue reads it ("12abc" is 12, "abc" is 0).
qint64 leadingInteger(const QString& text) {
    const QString t = text.trimmed();
    int end = 0;
    if (end < t.size() && (t.at(end) == u'-' || t.at(end) == u'+'))
        ++end;
    while (end < t.size() && t.at(end).isDigit())
        ++end;
    return t.left(end).toLongLong();
}

} // namespace

void Account::setServiceFactory(ServiceFactory factory) {
    QMutexLocker lock(&factorySlot().mutex);
    factorySlot().factory = std::move(factory);
}

Account::Account() = default;

Account::~Account() {
    stopObserving();
}

QString Account::serviceNameWithType(int type) {
    if (type == -1) {
        qWarning("Unknown service: serviceNameWithType:");
        return QString();
    }
    if (type == 999)
        return QStringLiteral("obsolete");
    if (type < 0 || type >= serviceNames().size())
        return QString();
    return serviceNames().at(type);
}

int Account::serviceTypeWithName(const QString& name) {
    if (name == QLatin1String("obsolete") || name == QLatin1String("readability") ||
        name == QLatin1String("delicious"))
        return 999;
    const int index = serviceNames().indexOf(name);
    return index < 0 ? -1 : index;
}

// Stored attributes.

void Account::setStored(const QString& key, const QVariant& value) {
    ManagedObject::setValueForKey(value, key);
}

QString Account::service() const {
    return ManagedObject::valueForKey(QStringLiteral("service")).toString();
}

void Account::setService(const QString& service) {
    setStored(QStringLiteral("service"), service);
    m_uniqueIdentifier.clear();
    m_serviceObject.reset();
    m_serviceObjectMade = false;
    preferences()->setIdentifier(uniqueIdentifier());
    if (Service* s = serviceObject())
        s->createDefaultFolders();
}

int Account::serviceType() const {
    return serviceTypeWithName(service());
}

void Account::setServiceType(int type) {
    setService(serviceNameWithType(type));
}

QString Account::username() const {
    return ManagedObject::valueForKey(QStringLiteral("username")).toString();
}

void Account::setUsername(const QString& username) {
    setStored(QStringLiteral("username"), username);
    m_uniqueIdentifier.clear();
    preferences()->setIdentifier(uniqueIdentifier());
}

QString Account::title() const {
    return ManagedObject::valueForKey(QStringLiteral("title")).toString();
}
void Account::setTitle(const QString& title) {
    setStored(QStringLiteral("title"), title);
}
qint64 Account::pos() const {
    return ManagedObject::valueForKey(QStringLiteral("pos")).toLongLong();
}
void Account::setPos(qint64 pos) {
    setStored(QStringLiteral("pos"), pos);
}
QString Account::api_endpoint() const {
    return ManagedObject::valueForKey(QStringLiteral("api_endpoint")).toString();
}
void Account::setApi_endpoint(const QString& endpoint) {
    setStored(QStringLiteral("api_endpoint"), endpoint);
}
QDateTime Account::last_sync() const {
    return ManagedObject::valueForKey(QStringLiteral("last_sync")).toDateTime();
}
void Account::setLast_sync(const QDateTime& date) {
    setStored(QStringLiteral("last_sync"), date.isValid() ? QVariant(date) : QVariant());
}
QDateTime Account::token_expire() const {
    return ManagedObject::valueForKey(QStringLiteral("token_expire")).toDateTime();
}
void Account::setToken_expire(const QDateTime& date) {
    setStored(QStringLiteral("token_expire"), date.isValid() ? QVariant(date) : QVariant());
}
qint64 Account::last_sync_keep_index() const {
    return ManagedObject::valueForKey(QStringLiteral("last_sync_keep_index")).toLongLong();
}
void Account::setLast_sync_keep_index(qint64 index) {
    setStored(QStringLiteral("last_sync_keep_index"), index);
}
bool Account::is_expanded() const {
    return ManagedObject::valueForKey(QStringLiteral("is_expanded")).toBool();
}
void Account::setIs_expanded(bool expanded) {
    setStored(QStringLiteral("is_expanded"), expanded);
}

// Identity and service.

QString Account::uniqueIdentifier() const {
    if (m_uniqueIdentifier.isEmpty())
        m_uniqueIdentifier = canLogin() ? QStringLiteral("%1:%2").arg(username(), service()) : service();
    return m_uniqueIdentifier;
}

Service* Account::serviceObject() const {
    if (!m_serviceObjectMade) {
        m_serviceObjectMade = true;
        ServiceFactory factory;
        {
            QMutexLocker lock(&factorySlot().mutex);
            factory = factorySlot().factory;
        }
        if (factory)
            m_serviceObject = factory(const_cast<Account*>(this));
        else
            qWarning("Account %s: no service factory is registered", qPrintable(service()));
    }
    return m_serviceObject.get();
}

QVAccountPreferences* Account::preferences() const {
    if (!m_preferences)
        m_preferences = std::make_unique<QVAccountPreferences>(const_cast<Account*>(this));
    return m_preferences.get();
}

bool Account::isFeedService() const {
    return serviceObject() && serviceObject()->isFeedService();
}
bool Account::isReadLaterService() const {
    return serviceObject() && serviceObject()->isReadLaterService();
}
bool Account::isBookmarkService() const {
    return serviceObject() && serviceObject()->isBookmarkService();
}
bool Account::isTagAccount() const {
    return serviceObject() && serviceObject()->isTagAccount();
}
bool Account::isSmartFolderAccount() const {
    return serviceObject() && serviceObject()->isSmartFolderAccount();
}
bool Account::canLogin() const {
    return serviceObject() && serviceObject()->canLogin();
}
QString Account::descriptionName() const {
    return serviceObject() ? serviceObject()->descriptionName() : QString();
}
AFHTTPClient* Account::apiClient() const {
    return serviceObject() ? serviceObject()->apiClient() : nullptr;
}
void Account::resetApiClient() const {
    if (serviceObject())
        serviceObject()->resetApiClient();
}

// Secrets.

QString Account::keychainItem(bool tokenItem) const {
    return tokenItem ? uniqueIdentifier() + TokenItemSuffix : uniqueIdentifier();
}

QString Account::readSecret(bool tokenItem, Error* error) const {
    bool& cached = tokenItem ? m_tokenCached : m_tokenSecretCached;
    QString& value = tokenItem ? m_token : m_tokenSecret;
    if (cached)
        return value;
    if (!canLogin())
        return QString();
    Error e;
    const QString read = KSKeychain::passwordForService(KeychainService, keychainItem(tokenItem), &e);
    if (e && e.code() != KSKeychainQuery::ItemNotFound) {
        // A locked or unreachable keyring is not an absent secret: nothing is cached.
        qWarning("Account %s: cannot read the keyring: %s", qPrintable(uniqueIdentifier()),
                 qPrintable(e.debugDescription()));
        setError(error, e);
        return QString();
    }
    value = read;
    cached = true;
    return value;
}

bool Account::writeSecret(bool tokenItem, const QString& secret, Error* error) {
    const QString key = tokenItem ? QStringLiteral("token") : QStringLiteral("tokenSecret");
    willChangeValueForKey(key);
    bool ok = true;
    if (!canLogin()) {
        if (!secret.isEmpty()) {
            ok = false;
            setError(error, KSKeychainQuery::errorWithCode(
                                KSKeychainQuery::BadArguments,
                                QStringLiteral("The %1 account keeps no password.").arg(service())));
        }
    } else if (secret.isNull()) {
        Error e;
        if (!KSKeychain::deletePasswordForService(KeychainService, keychainItem(tokenItem), &e) &&
            e.code() != KSKeychainQuery::ItemNotFound) {
            ok = false;
            setError(error, e);
        }
    } else {
        ok = KSKeychain::setPassword(secret, KeychainService, keychainItem(tokenItem), error);
    }
    if (ok) {
        (tokenItem ? m_token : m_tokenSecret) = secret;
        (tokenItem ? m_tokenCached : m_tokenSecretCached) = true;
    }
    didChangeValueForKey(key);
    return ok;
}

QString Account::tokenSecret(Error* error) const {
    return readSecret(false, error);
}
bool Account::setTokenSecret(const QString& secret, Error* error) {
    return writeSecret(false, secret, error);
}
QString Account::token(Error* error) const {
    return readSecret(true, error);
}
bool Account::setToken(const QString& token, Error* error) {
    return writeSecret(true, token, error);
}

// Sync state.

void Account::setIsSyncing(bool syncing) {
    willChangeValueForKey(QStringLiteral("isSyncing"));
    m_isSyncing = syncing;
    didChangeValueForKey(QStringLiteral("isSyncing"));
}

void Account::setSyncError(const Error& error) {
    willChangeValueForKey(QStringLiteral("syncError"));
    m_syncError = error;
    didChangeValueForKey(QStringLiteral("syncError"));
}

QDateTime Account::nextSyncDate() const {
    static const QHash<qint64, int> intervals{{1, 300}, {2, 600}, {3, 1800}, {4, 3600}};
    const qint64 index = preferences()->valueForKey(QStringLiteral("autoSyncIntervalIndex")).toLongLong();
    if (!intervals.contains(index))
        return QDateTime();
    const QDateTime last = last_sync();
    return last.isValid() ? last.addSecs(intervals.value(index)) : Clock::now();
}

bool Account::isInitialSync() const {
    return last_sync_keep_index() == 0;
}

bool Account::isKeepIndexChangedToLonger() const {
    return last_sync_keep_index() <
           UserDefaults::standardUserDefaults().integerForKey(QStringLiteral("DaysKeepFeedReadItemsIndex"));
}

void Account::clearAllRequest() const {
    if (AFHTTPClient* client = apiClient())
        client->operationQueue().cancelAllOperations();
}

// Source list.

QList<ManagedObject*> Account::allFolders() const {
    const QList<ManagedObject*> folders = toMany(QStringLiteral("folders"));
    if (!isFeedService())
        return folders;
    if (ManagedObjectContext* context = managedObjectContext())
        context->prefetchToManyCounts(folders, QStringLiteral("feedFolders"));
    QList<ManagedObject*> out;
    for (ManagedObject* o : folders) {
        if (o->isEntity(QStringLiteral("FeedFolder")) || o->isEntity(QStringLiteral("Folder")) ||
            o->isEntity(QStringLiteral("SmartFolder")) ||
            (o->isEntity(QStringLiteral("Feed")) && o->toManyCount(QStringLiteral("feedFolders")) == 0))
            out.append(o);
    }
    return out;
}

void Account::prefetchFolders() const {
    ManagedObjectContext* context = managedObjectContext();
    if (!context)
        return;
    // By id: objects made from ids alone would each read their row to learn their kind.
    const QSet<ManagedObjectID> ids = toManyIDs(QStringLiteral("folders"));
    if (std::all_of(ids.begin(), ids.end(), [context](const ManagedObjectID& id) {
            const ManagedObject* o = context->objectRegisteredForID(id);
            return o && !o->isFault();
        }))
        return;
    FetchRequest request(Folder::EntityName);
    request.setPredicate(Predicate::parse(QStringLiteral("account == %@"), {kvc::wrap(this)}));
    request.setRelationshipKeyPathsForPrefetching({QStringLiteral("feeds"), QStringLiteral("feedFolders")});
    context->executeFetchRequest(request);
}

QList<ManagedObject*> Account::sortedFolders() const {
    if (!m_sortedFoldersCached) {
        m_sortedFolders = allFolders();
        const TitleCollation collation;
        std::stable_sort(m_sortedFolders.begin(), m_sortedFolders.end(),
                         [&](const ManagedObject* a, const ManagedObject* b) {
                             const qint64 pa = a->valueForKey(QStringLiteral("pos")).toLongLong();
                             const qint64 pb = b->valueForKey(QStringLiteral("pos")).toLongLong();
                             if (pa != pb)
                                 return pa < pb;
                             const qint64 ea = a->valueForKey(QStringLiteral("entityPos")).toLongLong();
                             const qint64 eb = b->valueForKey(QStringLiteral("entityPos")).toLongLong();
                             if (ea != eb)
                                 return ea < eb;
                             return collation.compare(a->valueForKey(QStringLiteral("title")).toString(),
                                                      b->valueForKey(QStringLiteral("title")).toString()) < 0;
                         });
        m_sortedFoldersCached = true;
    }
    return m_sortedFolders;
}

void Account::resetSortedFoldersCache() {
    m_sortedFoldersCached = false;
    m_sortedFolders.clear();
}

QList<ManagedObject*> Account::feeds() const {
    if (!isFeedService() || !managedObjectContext())
        return {};
    FetchRequest request(QStringLiteral("Feed"));
    request.setPredicate(Predicate::parse(QStringLiteral("account == %@"), {kvc::wrap(this)}));
    return managedObjectContext()->executeFetchRequest(request);
}

QList<Token*> Account::tags() const {
    if (!isTagAccount() || !managedObjectContext())
        return {};
    if (!m_tagsCached) {
        auto* self = const_cast<Account*>(this);
        self->willChangeValueForKey(QStringLiteral("tags"));
        FetchRequest request(QStringLiteral("Token"));
        request.setPredicate(Predicate::parse(QStringLiteral("account == %@"), {kvc::wrap(this)}));
        request.setRelationshipKeyPathsForPrefetching({QStringLiteral("bookmarks")});
        m_tags = castAll<Token>(managedObjectContext()->executeFetchRequest(request));
        m_tagsCached = true;
        self->didChangeValueForKey(QStringLiteral("tags"));
    }
    return m_tags;
}

QList<Token*> Account::unreadTokens() const {
    if (!isTagAccount() || !managedObjectContext())
        return {};
    if (!m_unreadTokensCached) {
        FetchRequest request(QStringLiteral("Token"));
        request.setPredicate(Predicate::parse(
            QStringLiteral(
                "account == %@ AND SUBQUERY(bookmarks, $bookmark, $bookmark.is_archived == NO).@count > 0"),
            {kvc::wrap(this)}));
        m_unreadTokens = castAll<Token>(managedObjectContext()->executeFetchRequest(request));
        m_unreadTokensCached = true;
    }
    return m_unreadTokens;
}

void Account::resetUnreadTokens() {
    willChangeValueForKey(QStringLiteral("unreadTokens"));
    m_unreadTokens.clear();
    m_unreadTokensCached = false;
    didChangeValueForKey(QStringLiteral("unreadTokens"));
}

void Account::rearrangeItemsAlphabetically() {
    for (ManagedObject* o : allFolders()) {
        const qint64 pos =
            o->valueForKey(QStringLiteral("folder_id")).toString() == QLatin1String("sparks") ? -9 : 0;
        if (auto* folder = dynamic_cast<Folder*>(o))
            folder->setPos(pos);
        else
            o->setValueForKey(pos, QStringLiteral("pos"));
    }
    if (managedObjectContext())
        managedObjectContext()->save();
}

Folder* Account::insertFolder(const QString& entity, const QString& title, qint64 pos,
                              const QString& folderId) {
    ManagedObject* o = managedObjectContext()->insertNewObjectForEntityForName(entity);
    o->setValueForKey(title, QStringLiteral("title"));
    o->setValueForKey(pos, QStringLiteral("pos"));
    o->setValueForKey(folderId, QStringLiteral("folder_id"));
    addToMany(QStringLiteral("folders"), o);
    return dynamic_cast<Folder*>(o);
}

Folder* Account::addFolderWithTitle(const QString& title, qint64 pos, const QString& folderId) {
    return insertFolder(QStringLiteral("Folder"), title, pos, folderId);
}

FeedFolder* Account::addFeedFolderWithTitle(const QString& title, qint64 pos, const QString& folderId) {
    return dynamic_cast<FeedFolder*>(insertFolder(QStringLiteral("FeedFolder"), title, pos, folderId));
}

Folder* Account::findFolderWithId(const QString& folderId) const {
    for (ManagedObject* o : toMany(QStringLiteral("folders")))
        if (o->valueForKey(QStringLiteral("folder_id")).toString() == folderId && !folderId.isNull())
            return dynamic_cast<Folder*>(o);
    return nullptr;
}

Folder* Account::unreadFolder() const {
    return findFolderWithId(QStringLiteral("unread"));
}
Folder* Account::favoriteFolder() const {
    return findFolderWithId(QStringLiteral("starred"));
}
Folder* Account::archiveFolder() const {
    return findFolderWithId(QStringLiteral("archive"));
}
Folder* Account::articleFolder() const {
    return findFolderWithId(QStringLiteral("article"));
}
Folder* Account::videoFolder() const {
    return findFolderWithId(QStringLiteral("video"));
}
Folder* Account::imageFolder() const {
    return findFolderWithId(QStringLiteral("image"));
}
Folder* Account::privateFolder() const {
    return findFolderWithId(QStringLiteral("private"));
}
Folder* Account::sharedFolder() const {
    return findFolderWithId(QStringLiteral("shared"));
}

QStringList Account::getLocalFolderIds() const {
    QStringList ids;
    for (ManagedObject* o : toMany(QStringLiteral("folders"))) {
        const QString id = o->valueForKey(QStringLiteral("folder_id")).toString();
        if (leadingInteger(id) != 0)
            ids.append(id);
    }
    return ids;
}

// Unread counts.

namespace {

// The counts as the store holds them, read on the calling thread. A context with a parent would
// count in memory instead: every story loaded into it, each one through its parent on the window's
// thread, which for a hundred thousand stories took seconds and a gigabyte, the window's events
// waiting behind each load. As a dictionary fetch from the store, unsaved changes are not counted.
QList<QVariantMap> storedUnreadCounts(ManagedObjectContext* context) {
    QList<QVariantMap> feeds, unreadStories;
    Error error;
    const bool read = context->readStoredRows(
        [&](BatchReader& reader) {
            feeds = reader.fetch(FetchRequest(QStringLiteral("Feed")), {}, &error);
            FetchRequest unread(QStringLiteral("FeedStory"));
            unread.setPredicate(Predicate::parse(QStringLiteral("feed != nil AND is_archived == NO")));
            if (!error)
                unreadStories = reader.fetch(unread, {UnreadFeedKey}, &error);
            return !error;
        },
        &error);
    if (!read || error) {
        qWarning("The unread counts could not be read: %s", qPrintable(error.debugDescription()));
        return {};
    }
    QHash<ManagedObjectID, qint64> unread;
    for (const QVariantMap& story : std::as_const(unreadStories))
        ++unread[story.value(UnreadFeedKey).value<ManagedObjectID>()];
    QList<QVariantMap> counts;
    counts.reserve(feeds.size());
    for (const QVariantMap& feed : std::as_const(feeds)) {
        const ManagedObjectID id = feed.value(QStringLiteral("objectID")).value<ManagedObjectID>();
        counts.append({{UnreadFeedKey, QVariant::fromValue(id)}, {UnreadCountKey, unread.value(id)}});
    }
    return counts;
}

// Every feed and its unread count, counted in the store.
FetchRequest unreadCountsRequest() {
    FetchRequest request(QStringLiteral("Feed"));
    request.setPropertiesToFetch(
        {ExpressionDescription{UnreadFeedKey, Expression::evaluatedObject(), 0},
         ExpressionDescription{
             UnreadCountKey,
             Expression::function(
                 QStringLiteral("count:"),
                 {Predicate::parse(
                      QStringLiteral("SUBQUERY(stories, $story, $story.is_archived == NO).@count == 0"))
                      ->leftExpression()
                      ->collection()}),
             QMetaType::LongLong}});
    return request;
}

// Every feed's unread count as `context` sees it (a context with a parent: as the store holds it).
QList<QVariantMap> buildUnreadCounts(ManagedObjectContext* context) {
    if (!context)
        return {};
    if (context->parentContext())
        return storedUnreadCounts(context);
    return context->executeFetchRequestForDictionaries(unreadCountsRequest());
}

// Runs `body` under the lock on the shared counts, built first from `context` when there are none.
void withUnreadCounts(ManagedObjectContext* context, const std::function<void(UnreadCounts&)>& body) {
    UnreadCounts& shared = unreadCounts();
    {
        QMutexLocker lock(&shared.mutex);
        while (!shared.counts && shared.readAheadRunning)
            shared.readAhead.wait(&shared.mutex);
        if (shared.counts) {
            body(shared);
            return;
        }
    }
    // Built outside the lock: it takes a while, and the main thread may want the list meanwhile.
    const QList<QVariantMap> built = buildUnreadCounts(context);
    QMutexLocker lock(&shared.mutex);
    if (!shared.counts) {
        shared.counts = built;
        shared.indexed = false;
    }
    body(shared);
}

} // namespace

void Account::unreadFeedCounts(ManagedObjectContext* context,
                               const std::function<void(QList<QVariantMap>&)>& body) {
    withUnreadCounts(context, [&](UnreadCounts& shared) {
        body(*shared.counts);
        shared.indexed = false;
    });
}

qint64 Account::unreadFeedCount(ManagedObjectContext* context, const ManagedObjectID& feed) {
    qint64 count = 0;
    withUnreadCounts(context, [&](UnreadCounts& shared) {
        const qsizetype i = shared.positionOf(feed);
        if (i >= 0) {
            count = shared.counts->at(i).value(UnreadCountKey).toLongLong();
            return;
        }
        shared.counts->append({{UnreadFeedKey, QVariant::fromValue(feed)}, {UnreadCountKey, qint64(0)}});
        shared.positions.insert(feed, shared.counts->size() - 1);
    });
    return count;
}

void Account::setUnreadFeedCount(ManagedObjectContext* context, const ManagedObjectID& feed, qint64 count) {
    withUnreadCounts(context, [&](UnreadCounts& shared) {
        const qsizetype i = shared.positionOf(feed);
        if (i >= 0)
            (*shared.counts)[i].insert(UnreadCountKey, count);
    });
}

void Account::removeUnreadFeedCount(ManagedObjectContext* context, const ManagedObjectID& feed) {
    withUnreadCounts(context, [&](UnreadCounts& shared) {
        QList<QVariantMap>& counts = *shared.counts;
        counts.erase(std::remove_if(counts.begin(), counts.end(),
                                    [&](const QVariantMap& entry) {
                                        return entry.value(UnreadFeedKey).value<ManagedObjectID>() == feed;
                                    }),
                     counts.end());
        shared.indexed = false;
    });
}

void Account::dropUnreadFeedCounts() {
    QMutexLocker lock(&unreadCounts().mutex);
    unreadCounts().counts.reset();
    unreadCounts().indexed = false;
    unreadCounts().checkingKept = false;
    ++unreadCounts().drops;
}

namespace {

// Counts by object as the store kept them at the program's last close, when nothing was written
// since: in the order they were kept.
std::optional<QList<QPair<ManagedObjectID, qint64>>> keptCounts(PersistentStore* store, const QString& key,
                                                                quint32 expectedVersion) {
    QDataStream in(store->keptValue(key));
    quint32 version = 0;
    qint64 size = 0;
    in >> version >> size;
    if (version != expectedVersion || in.status() != QDataStream::Ok || size < 0)
        return std::nullopt;
    QList<QPair<ManagedObjectID, qint64>> counts;
    for (qint64 i = 0; i < size; ++i) {
        QString entity;
        qint64 row = 0, count = 0;
        in >> entity >> row >> count;
        const EntityDescription* e = store->model()->entity(entity);
        if (in.status() != QDataStream::Ok || !e)
            return std::nullopt;
        counts.append({ManagedObjectID(e, row), count});
    }
    return counts;
}

bool keepCounts(PersistentStore* store, const QString& key, quint32 version,
                const QList<QPair<ManagedObjectID, qint64>>& counts) {
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << version << qint64(counts.size());
    for (const auto& [id, count] : counts) {
        if (id.isNull())
            return false;
        out << id.entity()->name() << id.rowId() << count;
    }
    Error error;
    if (!store->keepUntilNextWrite(key, bytes, &error)) {
        qWarning("Keeping the badges' counts: %s", qPrintable(error.debugDescription()));
        return false;
    }
    return true;
}

// The unread list the store kept.
std::optional<QList<QVariantMap>> keptUnreadCounts(PersistentStore* store) {
    const auto kept = keptCounts(store, KeptUnreadCountsKey, KeptUnreadCountsVersion);
    if (!kept)
        return std::nullopt;
    QList<QVariantMap> counts;
    counts.reserve(kept->size());
    for (const auto& [feed, count] : *kept)
        counts.append({{UnreadFeedKey, QVariant::fromValue(feed)}, {UnreadCountKey, count}});
    return counts;
}

// A smart folder's members, the to-many its badge counts.
const EntityDescription::Property* membersOf(const ManagedObjectID& folder) {
    const int i = folder.entity()->indexOfProperty(QStringLiteral("bookmarks"));
    return i >= 0 && folder.entity()->properties().at(i).isToMany() ? &folder.entity()->properties().at(i)
                                                                    : nullptr;
}

// The feeds whose count in `read` (from the store) is not the list's.
QSet<ManagedObjectID> feedsCountedApart(UnreadCounts& shared, const QList<QVariantMap>& read) {
    QSet<ManagedObjectID> apart;
    for (const QVariantMap& record : read) {
        const auto feed = record.value(UnreadFeedKey).value<ManagedObjectID>();
        const qsizetype i = shared.positionOf(feed);
        if (i < 0 || shared.counts->at(i).value(UnreadCountKey).toLongLong() !=
                         record.value(UnreadCountKey).toLongLong())
            apart.insert(feed);
    }
    return apart;
}

} // namespace

void Account::keepBadgeCounts(ManagedObjectContext* context) {
    PersistentStoreCoordinator* coordinator = context ? context->persistentStoreCoordinator() : nullptr;
    PersistentStore* store = coordinator ? coordinator->firstStore() : nullptr;
    if (!store || context->parentContext() || context->hasChanges())
        return;
    QList<QPair<ManagedObjectID, qint64>> unread;
    {
        UnreadCounts& shared = unreadCounts();
        QMutexLocker lock(&shared.mutex);
        if (shared.counts)
            for (const QVariantMap& record : std::as_const(*shared.counts))
                unread.append({record.value(UnreadFeedKey).value<ManagedObjectID>(),
                               record.value(UnreadCountKey).toLongLong()});
    }
    if (!unread.isEmpty())
        keepCounts(store, KeptUnreadCountsKey, KeptUnreadCountsVersion, unread);
    // The members each smart folder's badge shows, as it follows them.
    QList<QPair<ManagedObjectID, qint64>> members;
    if (Account* smart = smartFoldersAccount(context))
        for (const ManagedObjectID& id : smart->toManyIDs(QStringLiteral("folders")))
            if (const auto* folder = dynamic_cast<const SmartFolder*>(context->objectRegisteredForID(id)))
                if (const std::optional<qint64> count = folder->keptMemberCount())
                    members.append({id, *count});
    if (!members.isEmpty())
        keepCounts(store, KeptMemberCountsKey, KeptMemberCountsVersion, members);
}

void Account::readBadgeCountsAhead(ManagedObjectContext* context,
                                   const std::function<void(std::function<void()>)>& whenIdle) {
    PersistentStoreCoordinator* coordinator = context ? context->persistentStoreCoordinator() : nullptr;
    if (!coordinator || context->parentContext())
        return;
    QList<ManagedObjectID> smartFolders;
    if (Account* smart = smartFoldersAccount(context))
        smartFolders = smart->toManyIDs(QStringLiteral("folders")).values();
    // Counts kept at the last close are taken at once and checked on the workers, which report to
    // the window's thread (they may outlive the context).
    PersistentStore* keptIn = context->concurrencyType() == ManagedObjectContext::ConcurrencyType::MainQueue
                                  ? coordinator->firstStore()
                                  : nullptr;
    UnreadCounts& shared = unreadCounts();
    bool unread = false;
    bool keptUnread = false;
    quint64 drops = 0;
    {
        QMutexLocker lock(&shared.mutex);
        if (!shared.counts && !shared.readingAhead) {
            shared.readingAhead = true;
            unread = true;
            drops = shared.drops;
            if (std::optional<QList<QVariantMap>> kept = keptIn ? keptUnreadCounts(keptIn) : std::nullopt) {
                shared.counts = std::move(kept);
                shared.indexed = false;
                shared.checkingKept = true;
                keptUnread = true;
            }
        }
    }
    QHash<ManagedObjectID, qint64> keptMembers;
    if (const auto kept =
            keptIn ? keptCounts(keptIn, KeptMemberCountsKey, KeptMemberCountsVersion) : std::nullopt)
        for (const auto& [folder, count] : *kept)
            if (const auto* members = smartFolders.contains(folder) ? membersOf(folder) : nullptr) {
                keptIn->noteRelatedCount(folder, *members, count, keptIn->writeStamp());
                keptMembers.insert(folder, count);
            }
    // Counts the first paint needs are read at once; checks of kept ones wait for `whenIdle`.
    const auto start = [&](bool check, std::function<void()> read) {
        if (!check || !whenIdle) {
            read();
            return;
        }
        whenIdle([read = std::move(read), alive = context->lifetime()] {
            if (const auto flag = alive.lock(); flag && *flag)
                read();
        });
    };
    QList<ManagedObjectID> counted, checked;
    for (const ManagedObjectID& folder : std::as_const(smartFolders))
        (keptMembers.contains(folder) ? checked : counted).append(folder);
    for (const QList<ManagedObjectID>* folders : {&counted, &checked})
        if (!folders->isEmpty())
            start(folders == &checked, [context, folders = *folders, keptMembers] {
                countSmartFolderMembersAhead(context, folders, keptMembers);
            });
    if (unread)
        start(keptUnread, [context, drops] { readUnreadCountsAhead(context, drops); });
}

void Account::readUnreadCountsAhead(ManagedObjectContext* context, quint64 drops) {
    PersistentStoreCoordinator* coordinator = context->persistentStoreCoordinator();
    if (!coordinator) {
        QMutexLocker lock(&unreadCounts().mutex);
        unreadCounts().readingAhead = false;
        unreadCounts().checkingKept = false;
        return;
    }
    // A context of its own over the coordinator, made here. Until the read is done it counts as a
    // child context, so that closing the store waits for it, and as a context still ending, so that
    // the coordinator does too when it goes without a close.
    auto reader = std::make_shared<ManagedObjectContext>(ManagedObjectContext::ConcurrencyType::PrivateQueue);
    reader->setPersistentStoreCoordinator(coordinator);
    DispatchGroup coordinatorUse = coordinator->endingContexts();
    coordinatorUse.enter();
    DispatchQueue::global().async([reader, context, alive = context->lifetime(), drops, coordinatorUse,
                                   hold = ManagedObjectContext::holdAsChild()]() mutable {
        QList<QVariantMap> counts;
        Error error;
        bool fetchUnread = true;
        {
            UnreadCounts& shared = unreadCounts();
            QMutexLocker lock(&shared.mutex);
            shared.readAheadRunning = true;
            // Unless someone who could not wait read them meanwhile.
            fetchUnread = !shared.counts || shared.checkingKept;
        }
        if (fetchUnread)
            reader->performAndWait(
                [&] { counts = reader->executeFetchRequestForDictionaries(unreadCountsRequest(), &error); });
        reader.reset();
        // Indexed here, not by the first badge that paints.
        QHash<ManagedObjectID, qsizetype> positions;
        if (fetchUnread && !error)
            positions = UnreadCounts::positionsIn(counts);
        UnreadCounts& shared = unreadCounts();
        {
            QMutexLocker lock(&shared.mutex);
            // Not kept when dropped meanwhile (an account awoke), nor when the read failed: whoever
            // wants them then reads them again.
            if (fetchUnread && !error && !shared.counts && shared.drops == drops) {
                shared.counts = std::move(counts);
                shared.positions = std::move(positions);
                shared.indexed = true;
            } else if (fetchUnread && !error && shared.checkingKept && shared.drops == drops) {
                // A feed counted apart from the kept list (a change the last close did not see
                // counted yet) is counted again where its badge is; a change since then is, too.
                if (const QSet<ManagedObjectID> apart = feedsCountedApart(shared, counts); !apart.isEmpty())
                    DispatchQueue::main().async([context, alive, apart] {
                        if (const auto flag = alive.lock(); flag && *flag)
                            Feed::recount(context, apart);
                    });
            }
            shared.checkingKept = false;
            shared.readingAhead = false;
            shared.readAheadRunning = false;
            shared.readAhead.wakeAll();
        }
        hold.reset();
        coordinatorUse.leave();
    });
}

void Account::countSmartFolderMembersAhead(ManagedObjectContext* context,
                                           const QList<ManagedObjectID>& smartFolders,
                                           const QHash<ManagedObjectID, qint64>& kept) {
    // The smart folders' members, counted by the store beside the unread counts (one after the
    // other, the first paint waited for both): the store keeps each count until its next write, and
    // a badge asking while it is being counted waits for it. A count kept from the last run stands
    // meanwhile, and is counted again to check it. Closing the store and the coordinator going wait
    // for the count, as for a child context.
    PersistentStoreCoordinator* coordinator = context->persistentStoreCoordinator();
    DispatchGroup coordinatorUse = coordinator->endingContexts();
    coordinatorUse.enter();
    DispatchQueue::global().async([coordinator, context, alive = context->lifetime(), smartFolders, kept,
                                   coordinatorUse, hold = ManagedObjectContext::holdAsChild()]() mutable {
        PersistentStore* store = coordinator->firstStore();
        for (const ManagedObjectID& folder : std::as_const(smartFolders)) {
            const EntityDescription::Property* members = membersOf(folder);
            const auto keptCount = kept.constFind(folder);
            const bool checking = keptCount != kept.cend();
            qint64 count = 0;
            const quint64 writes = store ? store->writeStamp() : 0;
            if (!store || !members || !store->relatedCount(folder, *members, &count, nullptr, {}, checking))
                continue;
            // Counted apart from the kept count: the new count is kept and the badge shows it, both on
            // the window's thread.
            if (checking && count != *keptCount)
                DispatchQueue::main().async([context, alive, store, folder, members, count, writes] {
                    if (const auto flag = alive.lock(); !flag || !*flag)
                        return;
                    store->noteRelatedCount(folder, *members, count, writes);
                    if (auto* f = dynamic_cast<SmartFolder*>(context->objectRegisteredForID(folder)))
                        f->refresh();
                });
        }
        hold.reset();
        coordinatorUse.leave();
    });
}

// Bookmark lookups.

Bookmark* Account::findBookmarkWithId(const QString& bookmarkId) const {
    static const PredicatePtr templ =
        Predicate::parse(QStringLiteral("account == $account AND bookmark_id == $bookmark_id"));
    FetchRequest request(QStringLiteral("Bookmark"));
    request.setPredicate(templ->withSubstitutionVariables(
        {{QStringLiteral("account"), kvc::wrap(this)}, {QStringLiteral("bookmark_id"), bookmarkId}}));
    request.setFetchLimit(1);
    const QList<ManagedObject*> found = managedObjectContext()->executeFetchRequest(request);
    return found.isEmpty() ? nullptr : dynamic_cast<Bookmark*>(found.first());
}

QString Account::lastBookmarkId() const {
    FetchRequest request(QStringLiteral("Bookmark"));
    request.setPredicate(Predicate::parse(QStringLiteral("account == %@"), {kvc::wrap(this)}));
    request.setPropertiesToFetch({QStringLiteral("bookmark_id")});
    const QList<QVariantMap> rows = managedObjectContext()->executeFetchRequestForDictionaries(request);
    if (rows.isEmpty())
        return QString();
    qint64 max = std::numeric_limits<qint64>::min();
    for (const QVariantMap& row : rows)
        max = std::max(max, leadingInteger(row.value(QStringLiteral("bookmark_id")).toString()));
    return QString::number(max);
}

QDateTime Account::lastBookmarkDate(const QString& key) const {
    if (storetype::isInMemoryStoreType(managedObjectContext()))
        return kvc::valueForKeyPath(this, QStringLiteral("bookmarks.@max.") + key).toDateTime();
    FetchRequest request(QStringLiteral("Bookmark"));
    request.setPredicate(Predicate::parse(QStringLiteral("account == %@"), {kvc::wrap(this)}));
    request.setPropertiesToFetch({ExpressionDescription{
        QStringLiteral("result"), Expression::function(QStringLiteral("max:"), {Expression::keyPath(key)}),
        QMetaType::QDateTime}});
    const QList<QVariantMap> rows = managedObjectContext()->executeFetchRequestForDictionaries(request);
    return rows.isEmpty() ? QDateTime() : rows.first().value(QStringLiteral("result")).toDateTime();
}

QDateTime Account::lastBookmarkUpdateDate() const {
    return lastBookmarkDate(QStringLiteral("date_updated"));
}
QDateTime Account::lastBookmarkAddDate() const {
    return lastBookmarkDate(QStringLiteral("date_added"));
}

// Offline operations.

void Account::addOfflineOperationForBookmark(const QString& bookmarkId, const QString& feedId, int type) {
    static const QHash<int, int> opposite{{Star, Unstar}, {Unstar, Star}, {Read, Unread}, {Unread, Read}};
    QList<OfflineOperation*> same, cancelling;
    for (OfflineOperation* op : castAll<OfflineOperation>(toMany(QStringLiteral("offlineOperations")))) {
        if (op->isDeleted() || op->bookmark_id() != bookmarkId || op->feed_id() != feedId)
            continue;
        if (op->type() == type)
            same.append(op);
        else if (opposite.contains(type) && op->type() == opposite.value(type))
            cancelling.append(op);
    }
    if (!cancelling.isEmpty()) {
        for (OfflineOperation* op : cancelling)
            managedObjectContext()->deleteObject(op);
        return;
    }
    if (!same.isEmpty())
        return;
    auto* op = managedObjectContext()->insertNewObject<OfflineOperation>(OfflineOperation::EntityName);
    op->setCreated_at(Clock::now());
    op->setType(type);
    op->setBookmark_id(bookmarkId);
    if (!feedId.isEmpty())
        op->setFeed_id(feedId);
    op->setToOne(QStringLiteral("account"), this);
}

// Class operations.

Account* Account::findService(int type, const QString& username, ManagedObjectContext* context) {
    const QList<ManagedObject*> found = contextOrMain(context)->executeFetchRequest(accountsWhere(
        QStringLiteral("service == %@ AND username == %@"), {serviceNameWithType(type), username}));
    return found.isEmpty() ? nullptr : dynamic_cast<Account*>(found.first());
}

bool Account::isServiceExists(int type, const QString& username, ManagedObjectContext* context) {
    return findService(type, username, context) != nullptr;
}

qint64 Account::numberOfAccounts(ManagedObjectContext* context) {
    FetchRequest request = accountsWhere(QStringLiteral("service != %@"), {serviceNameWithType(0)});
    request.setIncludesSubentities(false);
    return std::max<qint64>(0, contextOrMain(context)->countForFetchRequest(request));
}

Account* Account::smartFoldersAccount(ManagedObjectContext* context) {
    const QList<ManagedObject*> found = contextOrMain(context)->executeFetchRequest(
        accountsWhere(QStringLiteral("service == %@"), {serviceNameWithType(0)}));
    return found.isEmpty() ? nullptr : dynamic_cast<Account*>(found.first());
}

Account* Account::localRSSAccount(ManagedObjectContext* context) {
    const QList<ManagedObject*> found = contextOrMain(context)->executeFetchRequest(
        accountsWhere(QStringLiteral("service == %@"), {serviceNameWithType(7)}));
    return found.isEmpty() ? nullptr : dynamic_cast<Account*>(found.first());
}

QList<Account*> Account::services(ManagedObjectContext* context) {
    return castAll<Account>(contextOrMain(context)->executeFetchRequest(
        accountsWhere(QStringLiteral("!(service IN %@)"), {QVariantList{serviceNameWithType(0)}})));
}

bool Account::hasFeedService(ManagedObjectContext* context) {
    for (Account* account : services(context))
        if (account->isFeedService() && account->serviceType() != 8 && !account->isDeleted())
            return true;
    return false;
}

// Key-value contract.

namespace {
const QStringList& accountKeys() {
    static const QStringList keys{QStringLiteral("uniqueIdentifier"),
                                  QStringLiteral("serviceType"),
                                  QStringLiteral("preferences"),
                                  QStringLiteral("tokenSecret"),
                                  QStringLiteral("token"),
                                  QStringLiteral("isSyncing"),
                                  QStringLiteral("syncError"),
                                  QStringLiteral("hasError"),
                                  QStringLiteral("syncErrorDescription"),
                                  QStringLiteral("nextSyncDate"),
                                  QStringLiteral("isInitialSync"),
                                  QStringLiteral("allFolders"),
                                  QStringLiteral("sortedFolders"),
                                  QStringLiteral("feeds"),
                                  QStringLiteral("tags"),
                                  QStringLiteral("unreadTokens"),
                                  QStringLiteral("entityPos"),
                                  QStringLiteral("accountPos"),
                                  QStringLiteral("folderPos"),
                                  QStringLiteral("feedPos"),
                                  QStringLiteral("folder_id"),
                                  QStringLiteral("serviceObject")};
    return keys;
}

template <class T> QVariantList wrapAll(const QList<T*>& objects) {
    QVariantList list;
    for (T* o : objects)
        list.append(kvc::wrap(o));
    return list;
}
} // namespace

QVariant Account::valueForKey(const QString& key) const {
    switch (accountKeys().indexOf(key)) {
    case 0:
        return uniqueIdentifier();
    case 1:
        return serviceType();
    case 2:
        return kvc::wrap(preferences());
    case 3: {
        const QString secret = tokenSecret();
        return secret.isNull() ? QVariant() : QVariant(secret);
    }
    case 4: {
        const QString t = token();
        return t.isNull() ? QVariant() : QVariant(t);
    }
    case 5:
        return m_isSyncing;
    case 6:
        return m_syncError.isNull() ? QVariant() : QVariant::fromValue(m_syncError);
    case 7:
        return hasError();
    case 8:
        return hasError() ? QVariant(syncErrorDescription()) : QVariant();
    case 9: {
        const QDateTime next = nextSyncDate();
        return next.isValid() ? QVariant(next) : QVariant();
    }
    case 10:
        return isInitialSync();
    case 11:
        return wrapAll(allFolders());
    case 12:
        return wrapAll(sortedFolders());
    case 13:
        return isFeedService() ? QVariant(wrapAll(feeds())) : QVariant();
    case 14:
        return isTagAccount() ? QVariant(wrapAll(tags())) : QVariant();
    case 15:
        return isTagAccount() ? QVariant(wrapAll(unreadTokens())) : QVariant();
    case 16:
        return qint64(99);
    case 17:
    case 18:
    case 19:
        return pos();
    case 20:
        return QVariant();
    case 21:
        return kvc::wrap(serviceObject());
    }
    if (ManagedObject::hasKey(key))
        return ManagedObject::valueForKey(key);
    Service* s = serviceObject();
    if (s && s->hasKey(key))
        return s->valueForKey(key);
    // An inert account answers NO to every flag.
    if (Service::keys().contains(key) && key.startsWith(QLatin1String("is")))
        return false;
    if (key == QLatin1String("canLogin"))
        return false;
    return QVariant();
}

bool Account::hasKey(const QString& key) const {
    if (accountKeys().contains(key) || ManagedObject::hasKey(key) || Service::keys().contains(key))
        return true;
    Service* s = serviceObject();
    return s && s->hasKey(key);
}

bool Account::setValueForKey(const QVariant& value, const QString& key) {
    if (key == QLatin1String("service"))
        setService(value.toString());
    else if (key == QLatin1String("serviceType"))
        setServiceType(value.toInt());
    else if (key == QLatin1String("username"))
        setUsername(value.toString());
    else if (key == QLatin1String("tokenSecret"))
        return setTokenSecret(value.isValid() ? value.toString() : QString());
    else if (key == QLatin1String("token"))
        return setToken(value.isValid() ? value.toString() : QString());
    else if (key == QLatin1String("isSyncing"))
        setIsSyncing(value.toBool());
    else if (key == QLatin1String("syncError"))
        setSyncError(value.value<Error>());
    else if (key == QLatin1String("allFolders"))
        return true;
    else
        return ManagedObject::setValueForKey(value, key);
    return true;
}

QStringList Account::keyPathsForValuesAffectingValueForKey(const QString& key) const {
    if (key == QLatin1String("uniqueIdentifier"))
        return {QStringLiteral("username"), QStringLiteral("password")};
    if (key == QLatin1String("hasError") || key == QLatin1String("syncErrorDescription"))
        return {QStringLiteral("syncError")};
    return ManagedObject::keyPathsForValuesAffectingValueForKey(key);
}

// Life cycle.

void Account::commonAwake() {
    dropUnreadFeedCounts();
    observeContext();
}

void Account::observeContext() {
    if (m_observerToken || !managedObjectContext())
        return;
    m_observerToken = managedObjectContext()->addObserver(
        ContextNotification::Name::ObjectsDidChange, [this](const ContextNotification& n) { refresh(n); });
}

void Account::awakeFromInsert() {
    ManagedObject::awakeFromInsert();
    commonAwake();
}

void Account::awakeFromFetch() {
    ManagedObject::awakeFromFetch();
    // A child context (a sync's, a mark's) reads the account as its parent holds it: the counts kept
    // in step with the store stay good, and reading them again counted every story of the store.
    ManagedObjectContext* context = managedObjectContext();
    if (context && context->parentContext())
        observeContext();
    else
        commonAwake();
}

void Account::stopObserving() {
    if (m_observerToken && managedObjectContext())
        managedObjectContext()->removeObserver(m_observerToken);
    m_observerToken = 0;
}

void Account::didTurnIntoFault() {
    stopObserving();
    m_preferences.reset();
    ManagedObject::didTurnIntoFault();
}

void Account::refresh(const ContextNotification& notification) {
    const auto isBookmark = [](const ManagedObjectID& id) { return id.entity()->name() == Bookmark::EntityName; };
    // A batch names the rows it wrote by id: the held ones are found through their ids rather than
    // by visiting each object, a store-wide mark's million of them spread over the memory. Its new
    // rows come as ids only.
    const QSet<ManagedObject*>& updated = notification.updated;
    const bool changed =
        notification.fromBatch
            ? std::any_of(notification.updatedIDs.cbegin(), notification.updatedIDs.cend(),
                          [&](const ManagedObjectID& id) {
                              return isBookmark(id) && updated.contains(notification.context->objectRegisteredForID(id));
                          }) ||
                  std::any_of(notification.insertedIDs.cbegin(), notification.insertedIDs.cend(), isBookmark)
            : std::any_of(updated.cbegin(), updated.cend(),
                          [](ManagedObject* o) { return entitykind::isExactly(o, EntityKind::Bookmark); });
    const auto anyBookmark = [](const QSet<ManagedObject*>& objects) {
        return std::any_of(objects.cbegin(), objects.cend(),
                           [](ManagedObject* o) { return entitykind::isExactly(o, EntityKind::Bookmark); });
    };
    if (changed || anyBookmark(notification.inserted) || anyBookmark(notification.deleted))
        forgetTags();
}

void Account::forgetTags() {
    willChangeValueForKey(QStringLiteral("tags"));
    m_tags.clear();
    m_tagsCached = false;
    didChangeValueForKey(QStringLiteral("tags"));
}

void Account::prepareForDeletion() {
    ManagedObject::prepareForDeletion();
    ManagedObjectContext* context = managedObjectContext();
    if (!context || context->concurrencyType() != ManagedObjectContext::ConcurrencyType::MainQueue)
        return;
    if (canLogin()) {
        for (bool tokenItem : {false, true}) {
            Error error;
            if (!KSKeychain::deletePasswordForService(KeychainService, keychainItem(tokenItem), &error) &&
                error.code() != KSKeychainQuery::ItemNotFound)
                qWarning("Account %s: keyring item not removed: %s", qPrintable(uniqueIdentifier()),
                         qPrintable(error.debugDescription()));
        }
    }
    preferences()->remove();
}
