/*
 * Checks how per-account preferences are read, written, removed and converted from older global
 * settings. The tests build a ModelFixture, change values through an account's preference object,
 * and compare what that object answers with f.storedAccounts(), the stored map from account
 * identifier to that account's settings. Where a test changes the stored map or the settings file
 * directly, it calls resetAccounts() before it uses preferences again. The entries of all accounts
 * sit in one stored value, so the concurrent tests look for writes that vanish when another
 * account, object or worker saves at the same time.
 */
#include "DispatchGroup.h"
#include "ModelFixture.h"

#include <QtTest>

class TestAccountPreferences : public QObject {
    Q_OBJECT
private slots:
    void defaultsAnswerMissingKeys();
    void kindsSurviveRestart_data();
    void kindsSurviveRestart();
    void removedKeyFallsBackToDefault();
    void removingUnknownAccountWritesNothing();
    void oldSettingsConverted_data();
    void oldSettingsConverted();
    void workersWritingAtOnceLoseNothing();
    void twoObjectsOfOneAccountKeepEachOthersKeys();
    void savingWritesOnlyChangedKeys();
    void windowAndSyncWritingAtOnceLoseNothing();
};

void TestAccountPreferences::defaultsAnswerMissingKeys() {
    ModelFixture f;
    // The entry holds groupIndex alone, so the three reads below take three different paths: a
    // stored value, a default for showOnDock, and an invalid QVariant for a key that has neither.
    UserDefaults::standardUserDefaults().setObject(
        QVariantMap{{"localrss", QVariantMap{{"groupIndex", qint64(1)}}}}, QVAccountPreferences::AccountsKey);
    QVAccountPreferences::resetAccounts();
    Account* a = f.account(7, "");
    QCOMPARE(a->preferences()->valueForKey("groupIndex"), QVariant(qint64(1)));
    QCOMPARE(a->preferences()->valueForKey("showOnDock"), QVariant(true));
    QVERIFY(!a->preferences()->valueForKey("noSuchSetting").isValid());
    // The key path has to reach the same default through the account, without a direct call to the
    // preference object.
    QCOMPARE(kvc::valueForKeyPath(a, "preferences.showOnDock"), QVariant(true));
    // Reading a default does not write it.
    QCOMPARE(f.storedAccounts().value("localrss").toMap(), (QVariantMap{{"groupIndex", qint64(1)}}));
}

void TestAccountPreferences::kindsSurviveRestart_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("written");
    QTest::addColumn<QVariant>("expected");
    // An int goes in and a qint64 has to come back: indexes have one type after a restart,
    // whatever integer type the caller used.
    QTest::newRow("index") << "autoSyncIntervalIndex" << QVariant(3) << QVariant(qint64(3));
    QTest::newRow("index given as double") << "sortIndex" << QVariant(1.0) << QVariant(qint64(1));
    QTest::newRow("switch off") << "syncOnStart" << QVariant(false) << QVariant(false);
    QTest::newRow("switch given as number") << "cacheImages" << QVariant(1) << QVariant(true);
    // A key without a fixed kind gets no conversion, so the string comes back as a string.
    QTest::newRow("a key outside the table") << "lastTab" << QVariant("news") << QVariant("news");
}

void TestAccountPreferences::kindsSurviveRestart() {
    QFETCH(QString, key);
    QFETCH(QVariant, written);
    QFETCH(QVariant, expected);
    ModelFixture f;
    Account* a = f.account(10, "restart");
    // The value comes first and the key second, as in key-value coding.
    QVERIFY(a->preferences()->setValueForKey(written, key));
    // A new process: the settings file read afresh, a new preference object for the same account.
    UserDefaults::setStandardUserDefaultsFile(f.settingsPath());
    QVAccountPreferences::resetAccounts();
    // Built after the reset, so its answer has to come from the file and not from what the first
    // object still holds.
    QVAccountPreferences again(a);
    const QVariant read = again.valueForKey(key);
    // QVariant compares numbers by value, so an int 3 equals a qint64 3. The type needs its own
    // check, or a lost conversion would pass unnoticed.
    QCOMPARE(read.typeId(), expected.typeId());
    QCOMPARE(read, expected);
}

void TestAccountPreferences::removedKeyFallsBackToDefault() {
    ModelFixture f;
    Account* a = f.account(2, "fallback");
    // The default is true, so false is written here: a later true can come from the default alone.
    a->preferences()->setValueForKey(false, "showOnDock");
    QCOMPARE(f.storedAccounts().value("fallback:pocket").toMap().value("showOnDock"), QVariant(false));
    // An invalid QVariant asks for removal. The key has to leave the stored entry, because an
    // empty value left there would hide the default.
    a->preferences()->setValueForKey(QVariant(), "showOnDock");
    QVERIFY(!f.storedAccounts().value("fallback:pocket").toMap().contains("showOnDock"));
    QCOMPARE(a->preferences()->valueForKey("showOnDock"), QVariant(true));
}

// Removing an account that never had settings must not create "Accounts": its presence tells the
// start-up that the old global settings were already moved into each account's entry.
void TestAccountPreferences::removingUnknownAccountWritesNothing() {
    ModelFixture f;
    Account* a = f.account(2, "never-set");
    // As on a first start after an update: no "Accounts" stored yet.
    UserDefaults::standardUserDefaults().removeObjectForKey(QVAccountPreferences::AccountsKey);
    QVAccountPreferences::resetAccounts();
    a->preferences()->remove();
    QVERIFY(!UserDefaults::standardUserDefaults().objectForKey(QVAccountPreferences::AccountsKey).isValid());
    // The first write creates the entry, which gives the second remove() something to take out.
    // Compare the first remove(), which had to leave the whole stored value absent.
    a->preferences()->setValueForKey(false, "showOnDock");
    QVERIFY(f.storedAccounts().contains("never-set:pocket"));
    a->preferences()->remove();
    QVERIFY(!f.storedAccounts().contains("never-set:pocket"));
}

// Each row gives the account type, the old global values and the complete entry expected after
// conversion. Whole maps are compared, so an additional or missing key fails as well.
void TestAccountPreferences::oldSettingsConverted_data() {
    QTest::addColumn<int>("type");
    QTest::addColumn<QVariantMap>("oldSettings");
    QTest::addColumn<QVariantMap>("expected");
    const QVariantMap none;
    // The entry for an account when no old value exists. The other rows copy it and replace just
    // the keys that their old values change.
    const QVariantMap base{
        {"groupIndex", qint64(2)},       {"sortIndex", qint64(0)},  {"autoSyncIntervalIndex", qint64(0)},
        {"syncOnStart", false},          {"showOnDock", true},      {"cacheImages", false},
        {"refreshOnFeverServer", false}, {"syncFeverSparks", false}};
    QTest::newRow("nothing stored: start sync off") << 10 << none << base;
    QVariantMap copied = base;
    // Inserting a map overwrites the keys already present: four values change here and the other
    // four keep their base value.
    copied.insert({{"groupIndex", qint64(1)},
                   {"sortIndex", qint64(3)},
                   {"autoSyncIntervalIndex", qint64(4)},
                   {"syncOnStart", true}});
    // The old names differ from the new ones: BookmarksGroupIndex 1 has to arrive as groupIndex 1,
    // and BookmarksSortIndex 3 as sortIndex 3.
    QTest::newRow("global values copied") << 2
                                          << QVariantMap{{"BookmarksGroupIndex", 1},
                                                         {"BookmarksSortIndex", 3},
                                                         {"AutoSyncIntervalIndex", 4},
                                                         {"SyncOnStart", true}}
                                          << copied;
    // Shared by the next two rows. They give the two old image settings opposite values, so
    // reading the wrong one would yield false instead of true.
    QVariantMap feedImages = base;
    feedImages.insert("cacheImages", true);
    QTest::newRow("feed account reads the feed image setting")
        << 7 << QVariantMap{{"CacheRSSImagesLocally", true}, {"CacheImagesLocally", false}} << feedImages;
    QTest::newRow("read-later account reads its own image setting")
        << 1 << QVariantMap{{"CacheRSSImagesLocally", false}, {"CacheImagesLocally", true}} << feedImages;
    // Just RefreshOnFeverServer is stored for this row, yet syncFeverSparks is expected to be true
    // as well. The row after it gives the same old value to type 10, where both switches stay
    // false.
    QVariantMap fever = base;
    fever.insert({{"refreshOnFeverServer", true}, {"syncFeverSparks", true}});
    QTest::newRow("fever keeps its switches") << 8 << QVariantMap{{"RefreshOnFeverServer", true}} << fever;
    QTest::newRow("others lose the fever switches")
        << 10 << QVariantMap{{"RefreshOnFeverServer", true}} << base;
}

void TestAccountPreferences::oldSettingsConverted() {
    QFETCH(int, type);
    QFETCH(QVariantMap, oldSettings);
    QFETCH(QVariantMap, expected);
    ModelFixture f;
    // The old values must be in place before migrateOldUserDefaults() runs, since it builds the
    // entry from them.
    for (auto it = oldSettings.cbegin(); it != oldSettings.cend(); ++it)
        UserDefaults::standardUserDefaults().setObject(it.value(), it.key());
    Account* a = f.account(type, "old");
    a->preferences()->migrateOldUserDefaults();
    // The identifier is asked for rather than spelled out, because its form depends on the account
    // type, which changes from row to row.
    QCOMPARE(f.storedAccounts().value(a->uniqueIdentifier()).toMap(), expected);
    // Values set afterwards are written at once again.
    a->preferences()->setValueForKey(qint64(5), QStringLiteral("sortIndex"));
    QCOMPARE(f.storedAccounts().value(a->uniqueIdentifier()).toMap().value("sortIndex"), QVariant(qint64(5)));
}

// Four accounts are written in parallel, one worker for each. They share one stored map, so a save
// that put back an outdated copy of it would undo another account's latest value.
void TestAccountPreferences::workersWritingAtOnceLoseNothing() {
    ModelFixture f;
    QList<QVAccountPreferences*> prefs;
    for (int i = 0; i < 4; ++i)
        prefs.append(f.account(10, QStringLiteral("worker%1").arg(i))->preferences());
    DispatchQueue workers(QStringLiteral("writers"), DispatchQueue::Kind::Concurrent);
    DispatchGroup group;
    for (int i = 0; i < prefs.size(); ++i) {
        // The init capture copies the pointer for this round, so a worker does not depend on the
        // loop variable i.
        group.async(workers, [p = prefs.at(i)] {
            for (qint64 n = 1; n <= 200; ++n)
                p->setValueForKey(n, QStringLiteral("sortIndex"));
        });
    }
    QVERIFY(group.wait(60000));
    const QVariantMap stored = f.storedAccounts();
    // One entry per account. Each worker counts from 1 to 200 in order, so its last write, 200,
    // has to be the value left in the store.
    QCOMPARE(stored.size(), 4);
    for (int i = 0; i < 4; ++i)
        QCOMPARE(stored.value(QStringLiteral("worker%1:feedbin").arg(i)).toMap().value("sortIndex"),
                 QVariant(qint64(200)));
}

// The window's and a sync's preference objects of one account each write their own keys.
void TestAccountPreferences::twoObjectsOfOneAccountKeepEachOthersKeys() {
    ModelFixture f;
    Account* a = f.account(8, "twice");
    // Created before the writes below, so it starts without the keys that the account's own object
    // is about to store.
    QVAccountPreferences sync(a);
    QVERIFY(a->preferences()->setValueForKey(true, "syncFeverSparks"));
    QVERIFY(sync.setValueForKey(qint64(4711), "feverSinceId"));
    // The first object writes again after the other one stored feverSinceId. Saving its own view
    // of the entry as a whole would drop that key.
    QVERIFY(a->preferences()->setValueForKey(qint64(3), "sortIndex"));
    const QVariantMap stored = f.storedAccounts().value(a->uniqueIdentifier()).toMap();
    QCOMPARE(stored.value("syncFeverSparks"), QVariant(true));
    QCOMPARE(stored.value("feverSinceId"), QVariant(qint64(4711)));
    QCOMPARE(stored.value("sortIndex"), QVariant(qint64(3)));
}

// An object loaded before another one wrote puts nothing back when it saves what it changed.
void TestAccountPreferences::savingWritesOnlyChangedKeys() {
    ModelFixture f;
    Account* a = f.account(8, "stale");
    QVAccountPreferences sync(a);
    QVERIFY(a->preferences()->setValueForKey(qint64(3), "sortIndex"));
    QVERIFY(a->preferences()->setValueForKey(false, "showOnDock"));
    // Nothing was changed through this object, so save() must leave the newer sortIndex and
    // showOnDock alone.
    sync.save();
    // The full map is handed back with one key altered. Only groupIndex may be written: the rest
    // counts as unchanged even though it is part of the map.
    QVariantMap changed = sync.preferences();
    changed.insert("groupIndex", qint64(1));
    sync.setPreferences(changed);
    const QVariantMap stored = f.storedAccounts().value(a->uniqueIdentifier()).toMap();
    QCOMPARE(stored.value("sortIndex"), QVariant(qint64(3)));
    QCOMPARE(stored.value("showOnDock"), QVariant(false));
    QCOMPARE(stored.value("groupIndex"), QVariant(qint64(1)));
}

// The window writes one setting after another while a sync worker loads the same account's settings
// again and again and writes its own: every write of both is stored.
void TestAccountPreferences::windowAndSyncWritingAtOnceLoseNothing() {
    ModelFixture f;
    Account* a = f.account(8, "both");
    QVAccountPreferences* window = a->preferences();
    const QString id = a->uniqueIdentifier();
    constexpr int Writes = 200;
    DispatchQueue workers(QStringLiteral("writers"), DispatchQueue::Kind::Concurrent);
    DispatchGroup group;
    // Each round uses a new key, window1 to window200. With a single key, a later write would
    // cover up a lost one.
    group.async(workers, [window] {
        for (int n = 1; n <= Writes; ++n)
            window->setValueForKey(qint64(n), QStringLiteral("window%1").arg(n));
    });
    group.async(workers, [a] {
        for (int n = 1; n <= Writes; ++n) {
            // A new object in each round repeats the load as well as the write, so both can fall
            // between two writes of the window.
            QVAccountPreferences sync(a);
            sync.setValueForKey(qint64(n), QStringLiteral("sync%1").arg(n));
        }
    });
    QVERIFY(group.wait(120000));
    const QVariantMap stored = f.storedAccounts().value(id).toMap();
    // Lost keys are collected instead of stopping at the first, so a failure reports how many
    // writes vanished and where it began.
    QStringList lost;
    for (int n = 1; n <= Writes; ++n)
        for (const char* writer : {"window", "sync"})
            if (stored.value(QStringLiteral("%1%2").arg(QLatin1String(writer)).arg(n)) != QVariant(qint64(n)))
                lost.append(QStringLiteral("%1%2").arg(QLatin1String(writer)).arg(n));
    QVERIFY2(lost.isEmpty(),
             qPrintable(QStringLiteral("%1 writes lost, first %2").arg(lost.size()).arg(lost.value(0))));
    // What the window's object holds stays what it wrote.
    QCOMPARE(window->valueForKey(QStringLiteral("window%1").arg(Writes)), QVariant(qint64(Writes)));
}

// Runs the tests with a QCoreApplication and no GUI. The include after it is needed because the
// Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestAccountPreferences)
#include "tst_accountpreferences.moc"
