#pragma once

#include <QList>
#include <QStringList>
#include <QVariantMap>

class Account;
class UserDefaults;

// The global settings' defaults, registered once at start-up before any window exists, plus the
// corrections of values older versions stored and the move of old global keys into the accounts'
// own preferences. The application controller calls both in its start-up order.
class QVSettingsDefaults {
public:
    // The 33 registered defaults, "Shortcuts" (19 actions) included.
    static QVariantMap defaultValues();
    static QVariantMap defaultShortcuts();
    // The global keys older versions kept per application, now per account.
    static const QStringList& obsoleteKeys();

    // Registers the defaults (stored values stay), corrects the two retired values, synchronizes.
    static void registerUserDefaults(UserDefaults& defaults);
    // Once: when no "Accounts" entry exists yet, copies each account's old global values into its
    // preferences (in the order given), then removes the old keys.
    static void deleteObsoleteUserDefaultsEntries(UserDefaults& defaults, const QList<Account*>& accounts);
};
