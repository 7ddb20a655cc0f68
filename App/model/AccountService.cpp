/*
 * Ties an account to its service: translates between service names and type numbers, makes the
 * service object through a registered factory, and forwards questions about the service to it. The
 * answer of canLogin decides both how the account is identified and whether its two secrets go to
 * the keychain. The service object, the preferences, the identifier and the secrets are made or
 * read on first use and then kept. The factory has to be registered before an account first needs
 * its service, because that account asks for it once.
 */
#include "Account.h"

#include "AFHTTPClient.h"
#include "Clock.h"
#include "KSKeychain.h"
#include "KSKeychainQuery.h"
#include "QVAccountPreferences.h"
#include "Service.h"
#include "UserDefaults.h"

#include <QMutex>

namespace {

// The registered factory together with the mutex that guards it; both are shared by all accounts.
struct FactorySlot {
    QMutex mutex;
    Account::ServiceFactory factory;
};

FactorySlot& factorySlot() {
    // Built on first use, so a call made during static initialisation still finds a constructed
    // mutex.
    static FactorySlot slot;
    return slot;
}

// The position in this list is the service type, so entries must not be moved or removed:
// "instapaper" is 1 and "feedly" is 11. The "obsolete" entries hold places 3 and 5 so that later
// numbers stay put.
const QStringList& serviceNames() {
    static const QStringList names{
        QStringLiteral("smart-folders"), QStringLiteral("instapaper"), QStringLiteral("pocket"),
        QStringLiteral("obsolete"),      QStringLiteral("pinboard"),   QStringLiteral("obsolete"),
        QStringLiteral("newsblur"),      QStringLiteral("localrss"),   QStringLiteral("fever"),
        QStringLiteral("feedwrangler"),  QStringLiteral("feedbin"),    QStringLiteral("feedly")};
    return names;
}

} // namespace

void Account::setServiceFactory(ServiceFactory factory) {
    QMutexLocker lock(&factorySlot().mutex);
    factorySlot().factory = std::move(factory);
}

// Type 999 and the retired places 3 and 5 all give "obsolete". A number outside the list, such as
// 12, gives a null string without a warning; -1 also logs one.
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
    // Tested before the list, where "obsolete" would otherwise be found at 3. Type 3 therefore
    // turns into "obsolete" and comes back as 999.
    if (name == QLatin1String("obsolete") || name == QLatin1String("readability") ||
        name == QLatin1String("delicious"))
        return 999;
    const int index = serviceNames().indexOf(name);
    return index < 0 ? -1 : index;
}

// Identity and service.

QString Account::uniqueIdentifier() const {
    // With a login the form is user name, colon, service, as in "ann:feedly"; otherwise the
    // service name alone. It is kept once it is not empty, and it also names the keychain items.
    if (m_uniqueIdentifier.isEmpty())
        m_uniqueIdentifier = canLogin() ? QStringLiteral("%1:%2").arg(username(), service()) : service();
    return m_uniqueIdentifier;
}

Service* Account::serviceObject() const {
    if (!m_serviceObjectMade) {
        // Set before the factory is called, so a missing factory or a null result is not tried
        // again, and a call back into this method from the factory returns null instead of
        // recursing.
        m_serviceObjectMade = true;
        ServiceFactory factory;
        {
            // The factory is copied under the lock and called after it is released, so a factory
            // that itself reaches the slot does not deadlock.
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
    // The account owns the preferences object; callers get a plain pointer and must not delete it.
    if (!m_preferences)
        m_preferences = std::make_unique<QVAccountPreferences>(const_cast<Account*>(this));
    return m_preferences.get();
}

// This and the queries below answer false when there is no service object, so such an account
// counts as no kind at all.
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
    // The two secrets share one keychain service and are told apart by the suffix on the token's
    // item.
    return tokenItem ? uniqueIdentifier() + TokenItemSuffix : uniqueIdentifier();
}

QString Account::readSecret(bool tokenItem, Error* error) const {
    bool& cached = tokenItem ? m_tokenCached : m_tokenSecretCached;
    QString& value = tokenItem ? m_token : m_tokenSecret;
    if (cached)
        return value;
    // Returns null without setting an error, and caches nothing.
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
    // Reached also when the item was not found: the absence is cached too, and the keyring is not
    // asked again for it.
    value = read;
    cached = true;
    return value;
}

// A null secret deletes the item, while an empty but non-null one is stored. Observers are
// notified on failure as well, since each willChange needs its didChange.
bool Account::writeSecret(bool tokenItem, const QString& secret, Error* error) {
    const QString key = tokenItem ? QStringLiteral("token") : QStringLiteral("tokenSecret");
    willChangeValueForKey(key);
    bool ok = true;
    if (!canLogin()) {
        // Clearing a secret succeeds on an account without login, as there is nothing to remove; a
        // real secret is refused.
        if (!secret.isEmpty()) {
            ok = false;
            setError(error, KSKeychainQuery::errorWithCode(
                                KSKeychainQuery::BadArguments,
                                QStringLiteral("The %1 account keeps no password.").arg(service())));
        }
    } else if (secret.isNull()) {
        Error e;
        // An item that is already gone counts as deleted.
        if (!KSKeychain::deletePasswordForService(KeychainService, keychainItem(tokenItem), &e) &&
            e.code() != KSKeychainQuery::ItemNotFound) {
            ok = false;
            setError(error, e);
        }
    } else {
        ok = KSKeychain::setPassword(secret, KeychainService, keychainItem(tokenItem), error);
    }
    // The cached value changes only after the keychain has accepted the write, so a failure leaves
    // the earlier one in place.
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

// With interval index 3, a last sync at 10:00 gives 10:30. An account without a valid last sync is
// due now, and an index outside the table gives an invalid date, meaning no next sync.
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

// True when the index stored at the last sync is below the current setting, for example 1 then and
// 3 now.
bool Account::isKeepIndexChangedToLonger() const {
    return last_sync_keep_index() <
           UserDefaults::standardUserDefaults().integerForKey(QStringLiteral("DaysKeepFeedReadItemsIndex"));
}

// An account without a client has nothing to cancel. The client's whole queue is cancelled,
// whatever the requests in it are for.
void Account::clearAllRequest() const {
    if (AFHTTPClient* client = apiClient())
        client->operationQueue().cancelAllOperations();
}
