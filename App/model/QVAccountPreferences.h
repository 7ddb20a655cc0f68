#pragma once

#include "KeyValueCoding.h"

#include <QString>
#include <QVariantMap>
#include <functional>

class Account;
class UserDefaults;

// One account's settings, kept in the user setting "Accounts" (a dictionary keyed by the account's
// uniqueIdentifier). Any setting key reads through the key-value contract ("preferences.showOnDock")
// with the stored value or the built-in default; every write is saved at once. The shared "Accounts"
// dictionary and its write sit behind one lock: sync workers load preference objects too.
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
    // Stores the settings and saves them (loading an account's settings writes its entry).
    void setPreferences(const QVariantMap& preferences);

    // Writes this account's entry, or removes it (account deleted).
    void save();
    // Saves one key as this object holds it, leaving the account's other stored keys as they are.
    void saveKey(const QString& key);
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
    Account* m_account = nullptr;
    UserDefaults* m_userDefaults = nullptr;
    QString m_identifier;
    // Set while several values change at once: they are written with one save at the end.
    bool m_batching = false;
};
