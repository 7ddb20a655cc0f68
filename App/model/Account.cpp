/*
 * Keeps an account's stored attributes together with state derived from them: its identifier,
 * preferences, service object and cached tags. Typed setters write to the managed object and then
 * renew what depends on the value, while key-value access first tries computed keys, then stored
 * attributes, then the service object. Static lookups find accounts by service name in a given
 * context or the main one. While awake, the account listens to its context and drops its tags when
 * bookmarks change; the listener must be removed before the object becomes a fault or dies.
 */
#include "Account.h"

#include "Bookmark.h"
#include "Clock.h"
#include "ContextNotification.h"
#include "EntityKind.h"
#include "Folder.h"
#include "KSKeychain.h"
#include "KSKeychainQuery.h"
#include "ManagedObjectContext.h"
#include "OfflineOperation.h"
#include "QVAccountPreferences.h"
#include "QVDataManager.h"
#include "Service.h"
#include "StoreType.h"
#include "Token.h"

namespace {

// A null context stands for the shared data manager's main context, so the class-level lookups
// below can be called without one.
ManagedObjectContext* contextOrMain(ManagedObjectContext* context) {
    return context ? context : QVDataManager::sharedInstance().managedObjectContext();
}

FetchRequest accountsWhere(const QString& format, const QVariantList& arguments) {
    FetchRequest request(Account::EntityName);
    request.setPredicate(Predicate::parse(format, arguments));
    return request;
}

} // namespace

// Reads an optional sign and the digits after it, and ignores the rest: " -17x" gives -17 and
// "42abc" gives 42. Text without leading digits gives 0, as does a number too large for 64 bits,
// because toLongLong returns 0 when it fails.
qint64 Account::leadingInteger(const QString& text) {
    const QString t = text.trimmed();
    int end = 0;
    if (end < t.size() && (t.at(end) == u'-' || t.at(end) == u'+'))
        ++end;
    while (end < t.size() && t.at(end).isDigit())
        ++end;
    return t.left(end).toLongLong();
}

Account::Account() = default;

Account::~Account() {
    // The observer's callback captures this object, so it must not outlive it.
    stopObserving();
}

// Stored attributes.

void Account::setStored(const QString& key, const QVariant& value) {
    // The call names the base class on purpose. Account's own setValueForKey sends "service" and
    // "username" back to the setters, which call setStored again, so an unqualified call would
    // recurse without end.
    ManagedObject::setValueForKey(value, key);
}

QString Account::service() const {
    return ManagedObject::valueForKey(QStringLiteral("service")).toString();
}

// Changing the service invalidates everything built from the old name. The cached identifier is
// cleared before uniqueIdentifier() is asked for again, so the preferences move to the new one,
// and the old service object is dropped before serviceObject() is called, so the default folders
// are created by the new service and not by the previous one.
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

// The username affects the identifier but not the kind of service, so the preferences get the new
// identifier while the existing service object stays in place.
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
    // An invalid date is stored as an empty variant, so the attribute becomes null instead of
    // holding an invalid QDateTime. Reading it back gives an invalid date again.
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

// Bookmark lookups.

Bookmark* Account::findBookmarkWithId(const QString& bookmarkId) const {
    // The predicate is parsed once for the whole process and serves as a template; each call fills
    // in its own account and bookmark id through the substitution variables.
    static const PredicatePtr templ =
        Predicate::parse(QStringLiteral("account == $account AND bookmark_id == $bookmark_id"));
    FetchRequest request(QStringLiteral("Bookmark"));
    request.setPredicate(templ->withSubstitutionVariables(
        {{QStringLiteral("account"), kvc::wrap(this)}, {QStringLiteral("bookmark_id"), bookmarkId}}));
    request.setFetchLimit(1);
    const QList<ManagedObject*> found = managedObjectContext()->executeFetchRequest(request);
    return found.isEmpty() ? nullptr : dynamic_cast<Bookmark*>(found.first());
}

// Returns the highest bookmark id as a number in text form, or a null string when the account has
// no bookmarks. Only the id column is fetched, which spares loading whole bookmarks.
QString Account::lastBookmarkId() const {
    FetchRequest request(QStringLiteral("Bookmark"));
    request.setPredicate(Predicate::parse(QStringLiteral("account == %@"), {kvc::wrap(this)}));
    request.setPropertiesToFetch({QStringLiteral("bookmark_id")});
    const QList<QVariantMap> rows = managedObjectContext()->executeFetchRequestForDictionaries(request);
    if (rows.isEmpty())
        return QString();
    // Ids are stored as text, where "9" sorts after "10", so the maximum is taken over their
    // leading integers. For "9", "10" and "x" the values are 9, 10 and 0, and the result is "10".
    // Starting from the smallest qint64 lets negative ids win when there is nothing larger.
    qint64 max = std::numeric_limits<qint64>::min();
    for (const QVariantMap& row : rows)
        max = std::max(max, leadingInteger(row.value(QStringLiteral("bookmark_id")).toString()));
    return QString::number(max);
}

// Finds the latest value of the given bookmark date. An in-memory store is answered by walking the
// bookmarks relationship with the @max operator; with other stores the fetch itself computes the
// maximum and returns it under the name "result". Without bookmarks the date is invalid.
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
        // Operations already marked as deleted are passed over, or one that is on its way out
        // could swallow the new request. The feed id must match too; a null and an empty QString
        // compare equal here.
        if (op->isDeleted() || op->bookmark_id() != bookmarkId || op->feed_id() != feedId)
            continue;
        if (op->type() == type)
            same.append(op);
        else if (opposite.contains(type) && op->type() == opposite.value(type))
            cancelling.append(op);
    }
    // Cancelling comes before the duplicate check, and all the opposite operations found are
    // removed, not just the first.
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

// Counts the accounts other than the type 0 one, which smartFoldersAccount() looks up. A negative
// count from the context is raised to 0, so callers can use the result as a plain quantity.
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

// Tells whether a feed service is present, leaving out type 8 and accounts that are deleted in the
// context but may still come back from the fetch.
bool Account::hasFeedService(ManagedObjectContext* context) {
    for (Account* account : services(context))
        if (account->isFeedService() && account->serviceType() != 8 && !account->isDeleted())
            return true;
    return false;
}

// Key-value contract.

namespace {
// The position of a key in this list is its case number in valueForKey: "uniqueIdentifier" is 0
// and "serviceObject" is 21. Inserting, removing or moving an entry shifts the cases after it, so
// the list and the switch must be changed together.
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

// A key outside accountKeys() gives index -1, matches no case and goes on to the stored
// attributes, then to the service object, and last to the fixed answers for an account without a
// service. Computed keys therefore win over stored or service keys of the same name.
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
        // A null string becomes an empty variant, so "no secret" stays distinct from a secret that
        // is an empty string. The token below follows the same rule.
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
        // An account that is no feed service answers null rather than an empty list, which keeps
        // "does not apply" apart from "has none". Tags and unread tokens do the same for accounts
        // without tags.
        return isFeedService() ? QVariant(wrapAll(feeds())) : QVariant();
    case 14:
        return isTagAccount() ? QVariant(wrapAll(tags())) : QVariant();
    case 15:
        return isTagAccount() ? QVariant(wrapAll(unreadTokens())) : QVariant();
    case 16:
        return qint64(99);
    case 17:
    // The three position keys share the account's one stored position.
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

// Service keys count as known even when there is no service object, in step with the fallbacks at
// the end of valueForKey. The service object is consulted last, for keys that only its own class
// has.
bool Account::hasKey(const QString& key) const {
    if (accountKeys().contains(key) || ManagedObject::hasKey(key) || Service::keys().contains(key))
        return true;
    Service* s = serviceObject();
    return s && s->hasKey(key);
}

// Keys with side effects go through their setters, so writing "service" by key also renews the
// identifier, preferences and service object. The two token keys pass on their setter's result,
// and an invalid variant reaches them as a null string. Writing "allFolders" is accepted without
// effect, since the value is computed. The remaining keys go to the stored attributes, not to the
// service object.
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
    // A non-zero token means the account is already registered. This makes repeated awakenings
    // harmless, as a second registration would overwrite the first token and leave that observer
    // impossible to remove.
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
    // The token is reset even when the context is gone, so the account can register again if it is
    // fetched anew after having been a fault.
    m_observerToken = 0;
}

// Listening ends before the base class finishes the change, so no notification reaches an account
// whose values are gone. The preferences object is released here as well and has to be obtained
// again afterwards.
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
    // In a batch, an updated bookmark id counts only if its registered object is among the updated
    // ones, while a single inserted bookmark id is enough. Otherwise the updated objects are
    // checked directly by their entity kind.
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
    // Bookmarks are not narrowed down to this account, so a change in another account's bookmark
    // drops the tags too. Insertions and deletions held as objects are checked for batches and
    // ordinary changes alike.
    if (changed || anyBookmark(notification.inserted) || anyBookmark(notification.deleted))
        forgetTags();
}

// The list and its flag are cleared together, between the two change calls, so observers of "tags"
// are told about the change around the moment the cached value goes.
void Account::forgetTags() {
    willChangeValueForKey(QStringLiteral("tags"));
    m_tags.clear();
    m_tagsCached = false;
    didChangeValueForKey(QStringLiteral("tags"));
}

void Account::prepareForDeletion() {
    ManagedObject::prepareForDeletion();
    ManagedObjectContext* context = managedObjectContext();
    // The keyring and the preferences lie outside the store, so only a deletion in a main-queue
    // context touches them. Deleting the account in a context of another type leaves both in
    // place.
    if (!context || context->concurrencyType() != ManagedObjectContext::ConcurrencyType::MainQueue)
        return;
    if (canLogin()) {
        // The account can have two keyring items, one for each value of the flag, and both are
        // tried even if the first fails. An item that was not there counts as removed; other
        // errors are logged and do not stop the deletion.
        for (bool tokenItem : {false, true}) {
            Error error;
            if (!KSKeychain::deletePasswordForService(KeychainService, keychainItem(tokenItem), &error) &&
                error.code() != KSKeychainQuery::ItemNotFound)
                qWarning("Account %s: keyring item not removed: %s", qPrintable(uniqueIdentifier()),
                         qPrintable(error.debugDescription()));
        }
    }
    // Preferences are removed for accounts without a login as well, and only after the keyring
    // step.
    preferences()->remove();
}
