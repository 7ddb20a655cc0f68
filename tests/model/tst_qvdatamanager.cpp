#include "ManagedObjectContext.h"
#include "NotificationCenter.h"
#include "PersistentStoreCoordinator.h"
#include "QVDataManager.h"
#include "QVDebug.h"
#include "SettingsFolder.h"
#include "SkimlarkModel.h"
#include "StoreType.h"
#include "UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <sqlite3.h>

namespace {

// Child mode: opens the store in the given folder, as the program does at start.
int openStoreInChild(const QStringList& args) {
    QVDataManager manager(args.value(2));
    if (args.contains("--unwritable"))
        manager.setWritabilityCheck([](const QString&) { return false; });
    manager.managedObjectContext();
    std::printf("opened\n");
    return 0;
}

struct ChildResult {
    int exitCode;
    QString output;
};

ChildResult runChild(const QStringList& args) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QCoreApplication::applicationFilePath(), QStringList{"--open-store"} + args);
    p.waitForFinished(20000);
    return {p.exitCode(), QString::fromUtf8(p.readAll())};
}

} // namespace

class TestQVDataManager : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void firstLaunchCreatesFolderAndStore();
    void defaultFolderIsInTheDataLocation();
    void unusableFolderIsFatal_data();
    void unusableFolderIsFatal();
    void unwritableStoreIsFatal();
    void isMigrationNeeded();
    void olderStoreOpensByInferredMigration();
    void migrateAtTheCurrentVersion_data();
    void migrateAtTheCurrentVersion();
    void saveAndItsNotifications();
    void storeTypes();

private:
    SettingsFolder m_dir;
};

void TestQVDataManager::initTestCase() {
    QVERIFY(m_dir.isValid());
    // The checks and the migration write to the debug log, which is on only when the setting was
    // on at its first use.
    UserDefaults::setStandardUserDefaultsFile(m_dir.filePath(QStringLiteral("settings.ini")));
    UserDefaults::standardUserDefaults().setBool(true, QStringLiteral("LogDebugMessages"));
    QTest::ignoreMessage(QtInfoMsg, "Debug logging turned ON");
    QVERIFY(QVDebug::isEnabled());
}

void TestQVDataManager::firstLaunchCreatesFolderAndStore() {
    const QString folder = m_dir.filePath("first/Skimlark");
    QVDataManager manager(folder);
    QCOMPARE(manager.storeURL(), folder + "/Skimlark.storedata");
    QVERIFY(!QFileInfo::exists(folder)); // asking for paths creates nothing
    QVERIFY(manager.managedObjectContext());
    QVERIFY(QFileInfo(folder).isDir());
    QVERIFY(QFileInfo::exists(manager.storeURL()));
    QCOMPARE(manager.managedObjectContext()->concurrencyType(),
             ManagedObjectContext::ConcurrencyType::MainQueue);
    QCOMPARE(manager.managedObjectContext()->mergePolicy(),
             ManagedObjectContext::MergePolicy::MergeByPropertyStoreTrump);
}

void TestQVDataManager::defaultFolderIsInTheDataLocation() {
    qputenv("XDG_DATA_HOME", m_dir.filePath("xdg").toUtf8());
    QVDataManager manager;
    QCOMPARE(manager.applicationFilesDirectory(), m_dir.filePath("xdg/Skimlark"));
    QCOMPARE(&QVDataManager::sharedInstance(), &QVDataManager::sharedInstance());
}

void TestQVDataManager::unusableFolderIsFatal_data() {
    QTest::addColumn<QString>("file");   // a plain file made first, below the scratch folder
    QTest::addColumn<QString>("folder"); // the application files folder, below the scratch folder
    QTest::addColumn<QString>("logged"); // after the scratch folder's path is put in for %1
    QTest::newRow("file in place of the folder")
        << "occupied"
        << "occupied"
        << "Fatal error while creating persistent store: Error Domain=com.corvalen.Skimlark Code=101 "
           "\"Expected a folder to store application data, found a file (%1/occupied).\"";
    QTest::newRow("folder cannot be made") << "blocker"
                                           << "blocker/Skimlark"
                                           << "Fatal error while creating persistent store: Error "
                                              "Domain=NSCocoaErrorDomain Code=512";
}

void TestQVDataManager::unusableFolderIsFatal() {
    QFETCH(QString, file);
    QFETCH(QString, folder);
    QFETCH(QString, logged);
    QFile plain(m_dir.filePath(file));
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();
    const ChildResult r = runChild({m_dir.filePath(folder)});
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.output.contains(logged.arg(m_dir.path())), qPrintable(r.output));
    QVERIFY(!r.output.contains("opened"));
}

void TestQVDataManager::unwritableStoreIsFatal() {
    const QString folder = m_dir.filePath("readonly");
    QVERIFY(runChild({folder}).output.contains("opened"));
    const QByteArray before = [&] {
        QFile f(folder + "/Skimlark.storedata");
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();
    const ChildResult r = runChild({folder, "--unwritable"});
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.output.contains(
                 "Fatal error while creating persistent store: Error Domain=NSCocoaErrorDomain Code=513"),
             qPrintable(r.output));
    QVERIFY(!QFileInfo::exists(folder + "/Skimlark.storedata-wal") ||
            QFileInfo(folder + "/Skimlark.storedata-wal").size() == 0);
    QFile after(folder + "/Skimlark.storedata");
    QVERIFY(after.open(QIODevice::ReadOnly));
    QCOMPARE(after.readAll(), before);
    QVDataManager manager(folder);
    Error error;
    manager.setWritabilityCheck([](const QString&) { return false; });
    QVERIFY(!manager.isPersistentStoreWritable(manager.storeURL(), &error));
    QCOMPARE(error.userInfo().value(Error::LocalizedRecoveryOptionsKey).toStringList(),
             (QStringList{"Show in File Manager", "Close"}));
}

void TestQVDataManager::isMigrationNeeded() {
    const QString folder = m_dir.filePath("migration");
    QVDataManager manager(folder);
    QTest::ignoreMessage(QtInfoMsg, "isMigrationNeeded: 0");
    QVERIFY(!manager.isMigrationNeeded());
    manager.managedObjectContext();
    QTest::ignoreMessage(QtInfoMsg, "isMigrationNeeded: 0");
    QVERIFY(!manager.isMigrationNeeded());
    // A store of an older model that kept the article body in Bookmark cannot be opened as is.
    const QString older = m_dir.filePath("older");
    QDir().mkpath(older);
    auto old = std::make_shared<ManagedObjectModel>();
    old->addEntity("Bookmark", {},
                   {{"bookmark_id", AttributeType::String, {}}, {"html", AttributeType::String, {}}}, {});
    old->setVersionIdentifier("2.40");
    old->finish();
    {
        PersistentStoreCoordinator c(old);
        QVERIFY(c.addPersistentStoreWithType(PersistentStore::SQLiteStoreType, older + "/Skimlark.storedata",
                                             nullptr));
    }
    QVDataManager olderManager(older);
    QTest::ignoreMessage(QtInfoMsg, "isMigrationNeeded: 1");
    QVERIFY(olderManager.isMigrationNeeded());
}

void TestQVDataManager::olderStoreOpensByInferredMigration() {
    // An older model that had fewer attributes and no tokens: adding them is the inferred migration.
    const QString folder = m_dir.filePath("inferred");
    QDir().mkpath(folder);
    auto old = std::make_shared<ManagedObjectModel>();
    old->addEntity("Account", {},
                   {{"title", AttributeType::String, {}}, {"service", AttributeType::String, {}}}, {});
    old->setVersionIdentifier("2.30");
    old->finish();
    {
        PersistentStoreCoordinator c(old);
        QVERIFY(c.addPersistentStoreWithType(PersistentStore::SQLiteStoreType, folder + "/Skimlark.storedata",
                                             nullptr));
        ManagedObjectContext m(ManagedObjectContext::ConcurrencyType::MainQueue);
        m.setPersistentStoreCoordinator(&c);
        m.insertNewObjectForEntityForName("Account")->setValueForKey("Old account", "title");
        QVERIFY(m.save());
    }
    QVDataManager manager(folder);
    QTest::ignoreMessage(QtInfoMsg, "isMigrationNeeded: 0");
    QVERIFY(!manager.isMigrationNeeded());
    ManagedObjectContext* context = manager.managedObjectContext();
    const auto accounts = context->executeFetchRequest(FetchRequest("Account"));
    QCOMPARE(accounts.size(), 1);
    QCOMPARE(accounts.first()->valueForKey("title").toString(), QString("Old account"));
    ManagedObject* token = context->insertNewObjectForEntityForName("Token");
    token->setToOne("account", accounts.first());
    accounts.first()->setValueForKey("feedly", "service");
    accounts.first()->setValueForKey(QDateTime::currentDateTimeUtc(), "last_sync");
    QVERIFY(manager.save());
}

void TestQVDataManager::migrateAtTheCurrentVersion_data() {
    QTest::addColumn<bool>("withStore");
    QTest::addColumn<bool>("migrated");
    QTest::addColumn<QString>("errorDomain");
    QTest::addColumn<int>("errorCode");
    QTest::newRow("no store file") << false << false << Error::CocoaErrorDomain << 260;
    QTest::newRow("store of the current model") << true << true << QString() << 0;
}

void TestQVDataManager::migrateAtTheCurrentVersion() {
    QFETCH(bool, withStore);
    QFETCH(bool, migrated);
    QFETCH(QString, errorDomain);
    QFETCH(int, errorCode);
    const QString folder = m_dir.filePath(QStringLiteral("migrate-%1").arg(QTest::currentDataTag()));
    if (withStore) {
        QVDataManager writer(folder);
        writer.managedObjectContext()->insertNewObjectForEntityForName("Token");
        QVERIFY(writer.save());
    }
    const QStringList before = QDir(folder).entryList(QDir::Files);
    QVDataManager manager(folder);
    Error error;
    if (migrated)
        QTest::ignoreMessage(QtInfoMsg, "migration complete");
    QCOMPARE(manager.migrate(&error, nullptr), migrated);
    QCOMPARE(error.domain(), errorDomain);
    QCOMPARE(error.code(), errorCode);
    // Nothing is moved or written beside the store.
    QCOMPARE(QDir(folder).entryList(QDir::Files), before);
}

void TestQVDataManager::saveAndItsNotifications() {
    QVDataManager manager(m_dir.filePath("save"));
    QStringList posted;
    Error failure;
    auto token = NotificationCenter::defaultCenter().addObserver(
        QString(), nullptr, nullptr, [&](const Notification& n) {
            if (n.name().startsWith("QVDataManager"))
                posted.append(n.name());
            if (n.name() == QVDataManager::DidSaveFailedNotification)
                failure = n.object().value<Error>();
        });
    QVERIFY(manager.save());
    QVERIFY(posted.isEmpty());
    manager.managedObjectContext()->insertNewObjectForEntityForName("Token");
    QVERIFY(manager.save());
    QCOMPARE(posted, QStringList{QVDataManager::DidSaveNotification});
    // A failed save keeps the changes, logs and announces the failure.
    sqlite3* other = nullptr;
    QCOMPARE(sqlite3_open(manager.storeURL().toUtf8().constData(), &other), SQLITE_OK);
    QCOMPARE(sqlite3_exec(other, "DROP TABLE Token", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
    manager.managedObjectContext()->insertNewObjectForEntityForName("Token");
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Error while saving: .*Token.*\n"));
    QVERIFY(!manager.save());
    QCOMPARE(posted.last(), QVDataManager::DidSaveFailedNotification);
    QCOMPARE(failure.domain(), PersistentStore::SQLiteErrorDomain);
    QVERIFY(manager.managedObjectContext()->hasChanges());
    NotificationCenter::defaultCenter().removeObserver(token);
}

void TestQVDataManager::storeTypes() {
    QVDataManager memory(m_dir.filePath("memory"));
    memory.setUsesInMemoryStore(true);
    QVERIFY(storetype::isInMemoryStoreType(memory.managedObjectContext()));
    QVERIFY(!QFileInfo::exists(memory.storeURL()));
    QVDataManager file(m_dir.filePath("file"));
    QVERIFY(!storetype::isInMemoryStoreType(file.managedObjectContext()));
    ManagedObjectContext child(ManagedObjectContext::ConcurrencyType::PrivateQueue);
    child.setParentContext(memory.managedObjectContext());
    QVERIFY(storetype::isInMemoryStoreType(&child));
    PersistentStoreCoordinator empty(SkimlarkModel::sharedModel());
    ManagedObjectContext storeless(ManagedObjectContext::ConcurrencyType::MainQueue);
    storeless.setPersistentStoreCoordinator(&empty);
    QVERIFY(!storetype::isInMemoryStoreType(&storeless));
    QVERIFY(!storetype::isInMemoryStoreType(nullptr));
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (app.arguments().value(1) == "--open-store")
        return openStoreInChild(app.arguments());
    TestQVDataManager test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_qvdatamanager.moc"
