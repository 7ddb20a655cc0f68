#include "QVAccountPreferences.h"

#include "Account.h"
#include "ManagedObjectContext.h"
#include "UserDefaults.h"

#include <QMutex>

namespace {

struct SharedAccounts {
    QMutex mutex;
    bool loaded = false;
    QVariantMap accounts;
};

SharedAccounts& shared() {
    static SharedAccounts s;
    return s;
}

// Call with the lock held.
QVariantMap& accountsLocked() {
    SharedAccounts& s = shared();
    if (!s.loaded) {
        s.accounts = UserDefaults::standardUserDefaults().dictionaryForKey(QVAccountPreferences::AccountsKey);
        s.loaded = true;
    }
    return s.accounts;
}

// Settings keep their kind through the settings file: switches as booleans, indexes as integers.
QVariant normalized(const QString& key, const QVariant& value) {
    const QVariant initial = QVAccountPreferences::initialValues().value(key);
    if (!value.isValid() || !initial.isValid())
        return value;
    if (initial.typeId() == QMetaType::Bool)
        return value.toBool();
    return value.toLongLong();
}

} // namespace

QVAccountPreferences::QVAccountPreferences(Account* account)
    : m_account(account), m_userDefaults(&UserDefaults::standardUserDefaults()),
      m_identifier(account ? account->uniqueIdentifier() : QString()) {
    loadStoredPreferences();
}

QVariantMap QVAccountPreferences::initialValues() {
    return {{QStringLiteral("groupIndex"), qint64(2)},
            {QStringLiteral("sortIndex"), qint64(0)},
            {QStringLiteral("autoSyncIntervalIndex"), qint64(0)},
            {QStringLiteral("syncOnStart"), true},
            {QStringLiteral("refreshOnFeverServer"), false},
            {QStringLiteral("syncFeverSparks"), false},
            {QStringLiteral("cacheImages"), false},
            {QStringLiteral("showOnDock"), true}};
}

QVariantMap QVAccountPreferences::accounts() {
    QMutexLocker lock(&shared().mutex);
    return accountsLocked();
}

void QVAccountPreferences::resetAccounts() {
    QMutexLocker lock(&shared().mutex);
    shared().loaded = false;
    shared().accounts.clear();
}

void QVAccountPreferences::announce(const QString& key, const std::function<void()>& change) {
    ManagedObjectContext* context = m_account ? m_account->managedObjectContext() : nullptr;
    if (context)
        context->observerRegistry().willChangeValueForKey(this, key);
    change();
    if (context)
        context->observerRegistry().didChangeValueForKey(this, key);
}

void QVAccountPreferences::loadStoredPreferences() {
    QVariantMap stored;
    {
        QMutexLocker lock(&shared().mutex);
        stored = accountsLocked().value(m_identifier).toMap();
    }
    setPreferences(stored.isEmpty() ? initialValues() : stored);
}

void QVAccountPreferences::setPreferences(const QVariantMap& preferences) {
    announce(QStringLiteral("preferences"), [&] {
        m_preferences.clear();
        for (auto it = preferences.cbegin(); it != preferences.cend(); ++it)
            m_preferences.insert(it.key(), normalized(it.key(), it.value()));
    });
    save();
}

void QVAccountPreferences::save() {
    QMutexLocker lock(&shared().mutex);
    QVariantMap& all = accountsLocked();
    all.insert(m_identifier, m_preferences);
    m_userDefaults->setObject(all, AccountsKey);
}

void QVAccountPreferences::saveKey(const QString& key) {
    QMutexLocker lock(&shared().mutex);
    QVariantMap& all = accountsLocked();
    // Only this key: another object of the same account (a sync's, the window's) keeps what it wrote.
    QVariantMap mine = all.value(m_identifier).toMap();
    if (m_preferences.contains(key))
        mine.insert(key, m_preferences.value(key));
    else
        mine.remove(key);
    all.insert(m_identifier, mine);
    m_userDefaults->setObject(all, AccountsKey);
}

void QVAccountPreferences::remove() {
    QMutexLocker lock(&shared().mutex);
    QVariantMap& all = accountsLocked();
    // Nothing to remove writes nothing: an "Accounts" entry, even empty, marks the old global settings
    // as already moved.
    if (all.remove(m_identifier) == 0)
        return;
    m_userDefaults->setObject(all, AccountsKey);
}

void QVAccountPreferences::setIdentifier(const QString& identifier) {
    {
        QMutexLocker lock(&shared().mutex);
        accountsLocked().remove(m_identifier);
    }
    announce(QStringLiteral("identifier"), [&] { m_identifier = identifier; });
    save();
}

QVariant QVAccountPreferences::valueForKey(const QString& key) const {
    if (key == QLatin1String("preferences"))
        return m_preferences;
    if (key == QLatin1String("identifier"))
        return m_identifier;
    if (key == QLatin1String("account"))
        return kvc::wrap(m_account);
    if (m_preferences.contains(key))
        return m_preferences.value(key);
    return initialValues().value(key);
}

bool QVAccountPreferences::hasKey(const QString& key) const {
    return m_preferences.contains(key) || initialValues().contains(key) ||
           key == QLatin1String("preferences") || key == QLatin1String("identifier") ||
           key == QLatin1String("account");
}

bool QVAccountPreferences::setValueForKey(const QVariant& value, const QString& key) {
    if (key == QLatin1String("preferences")) {
        setPreferences(value.toMap());
        return true;
    }
    if (key == QLatin1String("identifier")) {
        setIdentifier(value.toString());
        return true;
    }
    announce(key, [&] {
        if (value.isValid())
            m_preferences.insert(key, normalized(key, value));
        else
            m_preferences.remove(key);
    });
    if (!m_batching)
        saveKey(key);
    return true;
}

void QVAccountPreferences::migrateOldUserDefaults() {
    UserDefaults& defaults = *m_userDefaults;
    auto old = [&](const char* key, const QVariant& fallback) {
        const QVariant v = defaults.objectForKey(QString::fromLatin1(key));
        return v.isValid() ? v : fallback;
    };
    m_batching = true;
    setValueForKey(old("BookmarksGroupIndex", qint64(2)), QStringLiteral("groupIndex"));
    setValueForKey(old("BookmarksSortIndex", qint64(0)), QStringLiteral("sortIndex"));
    setValueForKey(old("AutoSyncIntervalIndex", qint64(0)), QStringLiteral("autoSyncIntervalIndex"));
    setValueForKey(old("SyncOnStart", false), QStringLiteral("syncOnStart"));
    setValueForKey(true, QStringLiteral("showOnDock"));
    const bool feeds = m_account && m_account->isFeedService();
    setValueForKey(old(feeds ? "CacheRSSImagesLocally" : "CacheImagesLocally", false),
                   QStringLiteral("cacheImages"));
    if (!m_account || m_account->serviceType() != 8) {
        setValueForKey(false, QStringLiteral("refreshOnFeverServer"));
        setValueForKey(false, QStringLiteral("syncFeverSparks"));
    } else {
        setValueForKey(old("RefreshOnFeverServer", false), QStringLiteral("refreshOnFeverServer"));
        setValueForKey(true, QStringLiteral("syncFeverSparks"));
    }
    m_batching = false;
    save();
}
