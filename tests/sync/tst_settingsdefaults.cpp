/*
 * Tests how settings are read before and after registration, and how old keys are moved. The
 * earlier tests give UserDefaults a file in a temporary directory, register the defaults, and read
 * the result. Where it matters whether something was written, a second UserDefaults on the same
 * path, with nothing registered, shows what the file holds. The last two tests use the standard
 * defaults instead, because the account preferences live there, and look at the stored accounts
 * through ModelFixture.
 */
#include "ModelFixture.h"
#include "QVSettingsDefaults.h"

#include <QtTest>

// Registered defaults, the two corrections of retired values and the one-time move of old global
// keys into the accounts' preferences, against a settings file of the test's own.
class TestSettingsDefaults : public QObject {
    Q_OBJECT
private slots:
    void freshStoreReadsDefaults_data();
    void freshStoreReadsDefaults();
    void registrationKeepsStoredValues();
    void corrections_data();
    void corrections();
    void changedShortcutsReplaceTheWholeDictionary();
    void oldGlobalKeysMoveIntoAccounts();
    void migrationRunsOnlyWithoutAccounts();
};

// A sample of the table, with at least one value of each kind it uses here: numbers, text, a flag
// and a dictionary.
void TestSettingsDefaults::freshStoreReadsDefaults_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("expected");
    QTest::newRow("font size") << "ArticleFontSize" << QVariant(16.0);
    // The default is a float widened to double, about 1.65999997. A plain 1.66 would not compare
    // equal.
    QTest::newRow("line height (float)") << "ArticleLineHeight" << QVariant(double(1.66f));
    QTest::newRow("font family") << "ArticleFontFamily" << QVariant(QStringLiteral("Avenir"));
    QTest::newRow("keep index") << "DaysKeepFeedReadItemsIndex" << QVariant(qint64(4));
    QTest::newRow("notifications on") << "NotificationCenterIndex" << QVariant(qint64(1));
    QTest::newRow("sync width") << "ConcurrentSyncOperationsIndex" << QVariant(qint64(0));
    QTest::newRow("favicons shown") << "ShowFavicons" << QVariant(true);
    QTest::newRow("badge count") << "BookmarkCountDisplayIndex" << QVariant(qint64(1));
    // An empty dictionary is expected, which is different from no value at all.
    QTest::newRow("favicons dictionary") << "Favicons" << QVariant(QVariantMap());
    QTest::newRow("help page") << "HelpPageURL"
                               << QVariant(QStringLiteral("https://skimlark.corvalen.com/help"));
}

// The file does not exist yet, so each answer can come from the registered defaults alone.
void TestSettingsDefaults::freshStoreReadsDefaults() {
    QFETCH(QString, key);
    QFETCH(QVariant, expected);
    QTemporaryDir dir;
    UserDefaults defaults(dir.filePath(QStringLiteral("s.ini")));
    QVSettingsDefaults::registerUserDefaults(defaults);
    QCOMPARE(defaults.objectForKey(key), expected);
    // Pins the size of the table, so adding or removing a default means changing this number as
    // well. The same goes for the 19 shortcuts below.
    QCOMPARE(QVSettingsDefaults::defaultValues().size(), 34);

    const QVariantMap shortcuts = defaults.dictionaryForKey(QStringLiteral("Shortcuts"));
    QCOMPARE(shortcuts.size(), 19);
    const QVariantMap sync = shortcuts.value(QStringLiteral("sync")).toMap();
    QCOMPARE(sync.value(QStringLiteral("keyCode")).toLongLong(), 15);             // R
    QCOMPARE(sync.value(QStringLiteral("modifierFlags")).toLongLong(), 0x100000); // Command
    const QVariantMap redownload = shortcuts.value(QStringLiteral("redownloadArticle")).toMap();
    // This is the 0x100000 of the sync shortcut plus one more bit, 0x20000, so combined modifiers
    // have to come through whole.
    QCOMPARE(redownload.value(QStringLiteral("modifierFlags")).toLongLong(), 0x120000);
}

// Stored values win over registered ones. Both differ from the defaults, 20 against 16 and false
// against true, so a lost value would show.
void TestSettingsDefaults::registrationKeepsStoredValues() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("s.ini"));
    {
        // The block ends the writer's life after it has synchronized, so the next instance starts
        // from what is in the file.
        UserDefaults writer(path);
        writer.setDouble(20.0, QStringLiteral("ArticleFontSize"));
        writer.setBool(false, QStringLiteral("ShowFavicons"));
        writer.synchronize();
    }
    UserDefaults defaults(path);
    QVSettingsDefaults::registerUserDefaults(defaults);
    QCOMPARE(defaults.doubleForKey(QStringLiteral("ArticleFontSize")), 20.0);
    // A stored false must count as an answer and not be taken for a missing value, which would
    // give the default true.
    QCOMPARE(defaults.boolForKey(QStringLiteral("ShowFavicons")), false);
    // Registration is not written to the file.
    UserDefaults reader(path);
    // With nothing registered on this instance, an unset key has no value. If registration wrote
    // to the file, "Avenir" would turn up here.
    QVERIFY(!reader.objectForKey(QStringLiteral("ArticleFontFamily")).isValid());
}

// Neighbouring values mark the limits of each correction. For the days index 99 becomes 7 while 98
// is kept; for the count, 2 and 5 become 1 while 0 and 1 are kept.
void TestSettingsDefaults::corrections_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<qint64>("stored");
    QTest::addColumn<qint64>("expected");
    QTest::newRow("keep 99 becomes 7") << "DaysKeepFeedReadItemsIndex" << qint64(99) << qint64(7);
    QTest::newRow("keep 7 stays") << "DaysKeepFeedReadItemsIndex" << qint64(7) << qint64(7);
    QTest::newRow("keep 1 stays") << "DaysKeepFeedReadItemsIndex" << qint64(1) << qint64(1);
    QTest::newRow("keep 98 stays") << "DaysKeepFeedReadItemsIndex" << qint64(98) << qint64(98);
    QTest::newRow("count 5 becomes 1") << "BookmarkCountDisplayIndex" << qint64(5) << qint64(1);
    QTest::newRow("count 2 becomes 1") << "BookmarkCountDisplayIndex" << qint64(2) << qint64(1);
    QTest::newRow("count 0 stays") << "BookmarkCountDisplayIndex" << qint64(0) << qint64(0);
    QTest::newRow("count 1 stays") << "BookmarkCountDisplayIndex" << qint64(1) << qint64(1);
}

// Registration itself makes the correction, so the old value has to be stored before
// registerUserDefaults is called.
void TestSettingsDefaults::corrections() {
    QFETCH(QString, key);
    QFETCH(qint64, stored);
    QFETCH(qint64, expected);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("s.ini"));
    UserDefaults defaults(path);
    defaults.setInteger(stored, key);
    QVSettingsDefaults::registerUserDefaults(defaults);
    QCOMPARE(defaults.integerForKey(key), expected);
    // The correction is stored, not just answered.
    UserDefaults reader(path);
    QCOMPARE(reader.integerForKey(key), expected);
}

// Stored and default dictionaries are not merged. Whoever saves one changed shortcut must save the
// others with it, or they are gone.
void TestSettingsDefaults::changedShortcutsReplaceTheWholeDictionary() {
    QTemporaryDir dir;
    UserDefaults defaults(dir.filePath(QStringLiteral("s.ini")));
    defaults.setObject(
        QVariantMap{{QStringLiteral("sync"), QVariantMap{{QStringLiteral("keyCode"), qint64(1)},
                                                         {QStringLiteral("modifierFlags"), qint64(0)}}}},
        QStringLiteral("Shortcuts"));
    QVSettingsDefaults::registerUserDefaults(defaults);
    const QVariantMap shortcuts = defaults.dictionaryForKey(QStringLiteral("Shortcuts"));
    // One key is left of the 19 in the defaults.
    QCOMPARE(shortcuts.keys(), QStringList{QStringLiteral("sync")});
    // The stored key code 1 is returned, not the default 15.
    QCOMPARE(shortcuts.value(QStringLiteral("sync")).toMap().value(QStringLiteral("keyCode")).toLongLong(),
             1);
}

// Starts with the old keys set and no stored accounts, the one state in which the move takes
// place. Afterwards the keys must be gone and their values found under each account.
void TestSettingsDefaults::oldGlobalKeysMoveIntoAccounts() {
    ModelFixture f;
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    defaults.setInteger(3, QStringLiteral("AutoSyncIntervalIndex"));
    // The two image keys disagree on purpose. The feed account must end up with true, which shows
    // that it took the RSS one.
    defaults.setBool(true, QStringLiteral("CacheRSSImagesLocally"));
    defaults.setBool(false, QStringLiteral("CacheImagesLocally"));
    defaults.setInteger(1, QStringLiteral("BookmarksSortIndex"));
    defaults.setInteger(0, QStringLiteral("BookmarksGroupIndex"));
    defaults.setBool(true, QStringLiteral("SyncOnStart"));
    defaults.setBool(true, QStringLiteral("RefreshOnFeverServer"));
    defaults.removeObjectForKey(QVAccountPreferences::AccountsKey);
    QVAccountPreferences::resetAccounts();

    // Accounts as the store holds them, their preferences not loaded yet.
    Account* feeds = f.account(7);
    Account* fever = f.account(8, QStringLiteral("me"));
    // Making the accounts above stored preferences for them again, so the key is removed a second
    // time. The reset also drops what is held in memory; otherwise the move would find accounts
    // and not run.
    defaults.removeObjectForKey(QVAccountPreferences::AccountsKey);
    QVAccountPreferences::resetAccounts();

    QVSettingsDefaults::deleteObsoleteUserDefaultsEntries(defaults, {feeds, fever});

    // Walks the program's own list of old keys, including those this test never set. The message
    // names the key that was left behind.
    for (const QString& key : QVSettingsDefaults::obsoleteKeys())
        QVERIFY2(!defaults.objectForKey(key).isValid(), qPrintable(key));
    // Read from what is stored, by each account's identifier, so values that were changed in
    // memory alone would not pass.
    const QVariantMap accounts = f.storedAccounts();
    const QVariantMap feedPrefs = accounts.value(feeds->uniqueIdentifier()).toMap();
    const QVariantMap feverPrefs = accounts.value(fever->uniqueIdentifier()).toMap();
    QCOMPARE(feedPrefs.value(QStringLiteral("autoSyncIntervalIndex")).toLongLong(), 3);
    QCOMPARE(feedPrefs.value(QStringLiteral("cacheImages")).toBool(), true);
    QCOMPARE(feedPrefs.value(QStringLiteral("sortIndex")).toLongLong(), 1);
    // The Fever setting was true globally but belongs to one kind of account: the feed account
    // must not take it over, while the Fever account must.
    QCOMPARE(feedPrefs.value(QStringLiteral("refreshOnFeverServer")).toBool(), false);
    QCOMPARE(feverPrefs.value(QStringLiteral("refreshOnFeverServer")).toBool(), true);
    QCOMPARE(feverPrefs.value(QStringLiteral("syncOnStart")).toBool(), true);
}

// The opposite case: once account preferences exist, old global values must not overwrite them,
// and the old keys stay in place.
void TestSettingsDefaults::migrationRunsOnlyWithoutAccounts() {
    ModelFixture f;
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    Account* feeds = f.account(7);
    // Confirms the starting point: making an account is enough to store the accounts key.
    QVERIFY(defaults.objectForKey(QVAccountPreferences::AccountsKey).isValid());
    defaults.setInteger(3, QStringLiteral("AutoSyncIntervalIndex"));
    defaults.setBool(true, QStringLiteral("SyncOnStart"));

    QVSettingsDefaults::deleteObsoleteUserDefaultsEntries(defaults, {feeds});

    QCOMPARE(defaults.integerForKey(QStringLiteral("AutoSyncIntervalIndex")), 3);
    QCOMPARE(defaults.boolForKey(QStringLiteral("SyncOnStart")), true);
    const QVariantMap prefs = f.storedAccounts().value(feeds->uniqueIdentifier()).toMap();
    // Still 0 and not the global 3, so nothing was copied into the account.
    QCOMPARE(prefs.value(QStringLiteral("autoSyncIntervalIndex")).toLongLong(), 0);
}

QTEST_GUILESS_MAIN(TestSettingsDefaults)
#include "tst_settingsdefaults.moc"
