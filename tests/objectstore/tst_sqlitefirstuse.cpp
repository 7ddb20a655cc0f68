#include "StoreFixture.h"

#include <QProcess>
#include <QTest>
#include <cstdio>
#include <sqlite3.h>

// SQLite keeps memory statistics under one process-wide lock taken at every allocation, which made
// the window's reads and a worker's wait on each other. They can only be turned off before SQLite's
// first use, and the store's first use of SQLite in a start is not always opening the store: the
// model check reads the store's metadata before. Each row starts a process whose first use of
// SQLite is one of the store's ways in, then works with a store and reports what SQLite counted.

namespace {

const char* const FirstUseVariable = "SKIM_FIRST_SQLITE_USE";
const char* const StoreVariable = "SKIM_FIRST_SQLITE_STORE";

// Child mode: the named first use, then the store opened, written and read (the parent wrote one
// account).
int runChild(const QString& firstUse, const QString& path) {
    Error error;
    if (firstUse == QLatin1String("metadata")) {
        if (PersistentStore::metadataForPersistentStoreAtPath(path, &error).isEmpty())
            return 3;
    } else if (firstUse == QLatin1String("checkpoint")) {
        if (!PersistentStore::checkpointStoreAtPath(path, &error))
            return 3;
    }
    PersistentStoreCoordinator coordinator(SkimlarkModel::makeModel());
    if (!coordinator.addPersistentStoreWithType(PersistentStore::SQLiteStoreType, path, &error))
        return 4;
    ManagedObjectContext context(ManagedObjectContext::ConcurrencyType::MainQueue);
    context.setPersistentStoreCoordinator(&coordinator);
    context.insertNewObjectForEntityForName(QStringLiteral("Account"))
        ->setValueForKey(QStringLiteral("Counted"), QStringLiteral("title"));
    if (!context.save(&error) || context.countForFetchRequest(fetch(QStringLiteral("Account"))) != 2)
        return 5;
    sqlite3_int64 used = -1;
    sqlite3_int64 highest = -1;
    sqlite3_status64(SQLITE_STATUS_MEMORY_USED, &used, &highest, 0);
    std::printf("memory used %lld, at most %lld\n", static_cast<long long>(used),
                static_cast<long long>(highest));
    return 0;
}

} // namespace

class TestSqliteFirstUse : public QObject {
    Q_OBJECT

private slots:
    void noMemoryStatistics_data() {
        QTest::addColumn<QString>("firstUse");
        QTest::newRow("the store's metadata read") << QStringLiteral("metadata");
        QTest::newRow("a checkpoint of the store's file") << QStringLiteral("checkpoint");
        QTest::newRow("the store opened") << QStringLiteral("open");
    }

    void noMemoryStatistics() {
        QFETCH(QString, firstUse);
        StoreFixture made(false);
        made.insert(made.main.get(), QStringLiteral("Account"),
                    {{QStringLiteral("title"), QStringLiteral("A")}});
        Error error;
        QVERIFY2(made.main->save(&error), qPrintable(error.debugDescription()));
        made.main.reset();
        made.coordinator.reset();

        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(FirstUseVariable), firstUse);
        env.insert(QString::fromLatin1(StoreVariable), made.path());
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForFinished(60000));
        const QByteArray report = child.readAllStandardOutput().trimmed();
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QVERIFY2(child.exitCode() == 0,
                 qPrintable(QStringLiteral("child failed with %1").arg(child.exitCode())));
        QCOMPARE(report, QByteArray("memory used 0, at most 0"));
    }
};

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsSet(FirstUseVariable))
        return runChild(qEnvironmentVariable(FirstUseVariable), qEnvironmentVariable(StoreVariable));
    TestSqliteFirstUse test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_sqlitefirstuse.moc"
