#include "GatedSyncOperation.h"
#include "ModelFixture.h"
#include "QVDataManager.h"
#include "QVDebug.h"
#include "QVFaviconConnection.h"
#include "QVSyncManager.h"

#include <QGuiApplication>
#include <QProcess>
#include <QtTest>

// What a start writes on stderr: the store check and the favicon downloads write to the debug log,
// which reaches stderr only while debug logging is on; the sync timer's and the syncs' lines and
// warnings always do. The switch is read once per process, so each case runs in a child of this test.
namespace {

const char* ChildVariable = "SKIMLARK_DEBUGLOG_CHILD";

int runChild(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    ModelFixture f;
    UserDefaults::standardUserDefaults().setBool(qEnvironmentVariable(ChildVariable) == u"on",
                                                 QStringLiteral("LogDebugMessages"));
    QVDebug::routeProcessMessages();

    QTemporaryDir folder;
    QVDataManager dataManager(folder.path());
    dataManager.isMigrationNeeded();

    Account* feeds = f.account(Account::LocalRSS, QString());
    feeds->setTitle(QStringLiteral("Feeds"));
    f.main->save();
    QVSyncManager syncs;
    syncs.setManagedObjectContext(f.main.get());
    syncs.setReachabilityCheck([] { return true; });
    auto open = std::make_shared<QSemaphore>(1);
    syncs.setOperationFactory(
        [open](Account* account) { return std::make_shared<GatedSyncOperation>(account, open); });
    syncs.syncTimerExpired();
    syncs.syncAccounts({feeds});
    if (!QTest::qWaitFor([&] { return !feeds->isSyncing(); }, 10000))
        return 1;

    // Nothing listens on port 1 of the loopback address.
    QVFaviconConnection favicon(QUrl(QStringLiteral("http://127.0.0.1:1/favicon.ico")), nullptr, nullptr, {},
                                {});
    favicon.start();

    qDebug("a stray debug line");
    qInfo("a stray info line");
    qWarning("a warning");
    return 0;
}

} // namespace

class TestDebugLog : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void debugLinesOnlyWhileDebugLoggingIsOn_data() {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QStringList>("expected");
        const QString warning = QStringLiteral("warning|a warning");
        const QString timer = QStringLiteral("info|Sync timer fired");
        const QString syncing = QStringLiteral("info|Syncing account: Feeds");
        QTest::newRow("off") << "off" << QStringList{timer, syncing, warning};
        QTest::newRow("on") << "on"
                            << QStringList{QStringLiteral("info|Debug logging turned ON"),
                                           QStringLiteral("info|isMigrationNeeded: 0"),
                                           timer,
                                           syncing,
                                           QStringLiteral("info|Start downloading favicon for "
                                                          "http://127.0.0.1:1/favicon.ico"),
                                           QStringLiteral("debug|a stray debug line"),
                                           QStringLiteral("info|a stray info line"),
                                           warning};
    }

    void debugLinesOnlyWhileDebugLoggingIsOn() {
        QFETCH(QString, setting);
        QFETCH(QStringList, expected);
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(ChildVariable), setting);
        env.insert(QStringLiteral("QT_MESSAGE_PATTERN"), QStringLiteral("%{type}|%{message}"));
        env.remove(QStringLiteral("QT_LOGGING_RULES"));
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForFinished(30000));
        const QString err = QString::fromUtf8(child.readAllStandardError());
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, qPrintable(err));
        // Only the lines of this program's own parts: other lines (a warning of the platform
        // plugin, say) are no business of this test, but no other debug or info line may pass when off.
        QStringList lines;
        for (const QString& line : err.split(u'\n', Qt::SkipEmptyParts)) {
            if (setting == u"off" && !expected.contains(line))
                QVERIFY2(!line.startsWith(u"debug|") && !line.startsWith(u"info|"), qPrintable(line));
            if (expected.contains(line))
                lines.append(line);
        }
        QCOMPARE(lines, expected);
    }
};

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsSet(ChildVariable))
        return runChild(argc, argv);
    QCoreApplication app(argc, argv);
    TestDebugLog test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_debuglog.moc"
