#pragma once

#include "KeyValueCoding.h"

#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <functional>

class Account;
class UserDefaults;

// One account's settings, kept in the user setting "Accounts" (a dictionary keyed by the account's
// uniqueIdentifier). Any setting key reads through the key-value contract ("preferences.showOnDock")
// with the stored value or the built-in default; every write is saved at once. The shared "Accounts"
// dictionary and its write sit behind one lock: sync workers load preference objects too. Loading
// writes nothing, and a write stores only the keys this object changed, read-modify-write under the
// lock, so objects of one account (the window's, a sync's) never put back each other's older values.
class QVAccountPreferences : public KeyValueCoding {
public:
    static inline const QString AccountsKey = QStringLiteral("Accounts");

    explicit QVAccountPreferences(Account* account);

    // The eight settings with their defaults.
    static QVariantMap initialValues();
    // A copy of the process-wide dictionary: identifier -> that account's settings.
    static QVariantMap accounts();
    // Forgets the process-wide dictionary, so the next use reads "Accounts" again (tests switching
    // the settings file).
    static void resetAccounts();

    void loadStoredPreferences();
    const QVariantMap& preferences() const { return m_preferences; }
    // Stores the settings and saves the keys that changed.
    void setPreferences(const QVariantMap& preferences);

    // Writes the keys this object changed since it loaded or last wrote them into the account's entry.
    void save();
    // Saves one key as this object holds it, leaving the account's other stored keys as they are.
    void saveKey(const QString& key);
    void saveKeys(const QStringList& keys);
    void remove();
    const QString& identifier() const { return m_identifier; }
    // Moves the entry to the new key; the old key goes in the same write.
    void setIdentifier(const QString& identifier);

    // Converts the global settings of older versions into this account's entry.
    void migrateOldUserDefaults();

    Account* account() const { return m_account; }
    void setAccount(Account* account) { m_account = account; }
    UserDefaults* userDefaults() const { return m_userDefaults; }
    void setUserDefaults(UserDefaults* userDefaults) { m_userDefaults = userDefaults; }

    // Setting keys: the stored value, else the default; "preferences" and "identifier" too.
    QVariant valueForKey(const QString& key) const override;
    bool hasKey(const QString& key) const override;
    // Setting keys are stored (an invalid value removes the key, so the default applies) and saved.
    bool setValueForKey(const QVariant& value, const QString& key) override;

private:
    void announce(const QString& key, const std::function<void()>& change);

    QVariantMap m_preferences;
    // The entry's keys as this object last read or wrote them: what save() compares against.
    QVariantMap m_stored;
    Account* m_account = nullptr;
    UserDefaults* m_userDefaults = nullptr;
    QString m_identifier;
    // Set while several values change at once: they are written with one save at the end.
    bool m_batching = false;
};
