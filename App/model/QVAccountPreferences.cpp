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

QVariantMap normalizedAll(const QVariantMap& values) {
    QVariantMap out;
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        out.insert(it.key(), normalized(it.key(), it.value()));
    return out;
}

// Writes into `entry` the keys whose values differ between `from` and `to` (a key missing from `to`
// is removed); true when there were any. The other keys of the entry stay as stored.
bool applyChanges(const QVariantMap& from, const QVariantMap& to, QVariantMap& entry) {
    bool changed = false;
    for (auto it = to.cbegin(); it != to.cend(); ++it) {
        if (from.contains(it.key()) && from.value(it.key()) == it.value())
            continue;
        entry.insert(it.key(), it.value());
        changed = true;
    }
    for (auto it = from.cbegin(); it != from.cend(); ++it) {
        if (to.contains(it.key()))
            continue;
        entry.remove(it.key());
        changed = true;
    }
    return changed;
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
        stored = normalizedAll(accountsLocked().value(m_identifier).toMap());
    }
    // Reading writes nothing: a write here would put back keys another object of the account saved
    // since this read.
    m_stored = stored;
    announce(QStringLiteral("preferences"),
             [&] { m_preferences = stored.isEmpty() ? initialValues() : stored; });
}

void QVAccountPreferences::setPreferences(const QVariantMap& preferences) {
    announce(QStringLiteral("preferences"), [&] { m_preferences = normalizedAll(preferences); });
    save();
}

void QVAccountPreferences::save() {
    QMutexLocker lock(&shared().mutex);
    QVariantMap& all = accountsLocked();
    // Only the keys this object changed: another object of the same account (a sync's, the window's)
    // keeps what it wrote. Read, changed and written under the one lock.
    QVariantMap entry = all.value(m_identifier).toMap();
    if (!applyChanges(m_stored, m_preferences, entry))
        return;
    all.insert(m_identifier, entry);
    m_userDefaults->setObject(all, AccountsKey);
    m_stored = m_preferences;
}

void QVAccountPreferences::saveKey(const QString& key) {
    saveKeys({key});
}

void QVAccountPreferences::saveKeys(const QStringList& keys) {
    QMutexLocker lock(&shared().mutex);
    QVariantMap& all = accountsLocked();
    // Only these keys: another object of the same account (a sync's, the window's) keeps what it wrote.
    QVariantMap mine = all.value(m_identifier).toMap();
    for (const QString& key : keys) {
        if (m_preferences.contains(key)) {
            mine.insert(key, m_preferences.value(key));
            m_stored.insert(key, m_preferences.value(key));
        } else {
            mine.remove(key);
            m_stored.remove(key);
        }
    }
    all.insert(m_identifier, mine);
    m_userDefaults->setObject(all, AccountsKey);
}

void QVAccountPreferences::remove() {
    QMutexLocker lock(&shared().mutex);
    QVariantMap& all = accountsLocked();
    m_stored.clear();
    // Nothing to remove writes nothing: an "Accounts" entry, even empty, marks the old global settings
    // as already moved.
    if (all.remove(m_identifier) == 0)
        return;
    m_userDefaults->setObject(all, AccountsKey);
}

void QVAccountPreferences::setIdentifier(const QString& identifier) {
    QVariantMap moved;
    {
        QMutexLocker lock(&shared().mutex);
        QVariantMap& all = accountsLocked();
        // The stored entry moves with what this object changed on top; with nothing stored, what it
        // holds (the defaults of a new account) becomes the entry.
        moved = all.take(m_identifier).toMap();
        applyChanges(m_stored, m_preferences, moved);
        all.insert(identifier, moved);
        m_userDefaults->setObject(all, AccountsKey);
    }
    m_stored = normalizedAll(moved);
    announce(QStringLiteral("identifier"), [&] { m_identifier = identifier; });
    if (m_stored != m_preferences)
        announce(QStringLiteral("preferences"), [&] { m_preferences = m_stored; });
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
    // Every converted key is written, whether or not it differs from what this object read.
    saveKeys(initialValues().keys());
}
