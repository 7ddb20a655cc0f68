#include "SingleInstance.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

// A second start of the program hands over to the running one and exits; here the test process
// plays the running one.
class TestSingleInstance : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_runtime;

    QString dataFolder() const { return QDir(m_runtime.path()).filePath(QStringLiteral("data")); }

    int runSecondStart(const QStringList& arguments) {
        QProcess second;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
        environment.insert(QStringLiteral("XDG_DATA_HOME"), dataFolder());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), dataFolder());
        second.setProcessEnvironment(environment);
        second.start(QStringLiteral(SKIMLARK_BINARY), arguments);
        if (!second.waitForStarted())
            return -1;
        // The hand-over needs this process's event loop to answer.
        if (!QTest::qWaitFor([&] { return second.state() == QProcess::NotRunning; }, 60000))
            return -2;
        return second.exitStatus() == QProcess::NormalExit ? second.exitCode() : -3;
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(m_runtime.isValid());
        QVERIFY(QDir().mkpath(dataFolder()));
        qputenv("XDG_RUNTIME_DIR", m_runtime.path().toLocal8Bit());
    }

    void secondStartHandsOver_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QUrl>("url"); // empty: a request to raise the window (or to sync)
        QTest::addColumn<bool>("sync");
        QTest::newRow("feed link") << QStringList{QStringLiteral("feed://example.org/rss.xml")}
                                   << QUrl(QStringLiteral("feed://example.org/rss.xml")) << false;
        QTest::newRow("address") << QStringList{QStringLiteral("https://example.org/a b")}
                                 << QUrl(QStringLiteral("https://example.org/a%20b")) << false;
        QTest::newRow("no URL") << QStringList{} << QUrl() << false;
        QTest::newRow("launcher's Sync action") << QStringList{QStringLiteral("--sync")} << QUrl() << true;
    }

    void secondStartHandsOver() {
        QFETCH(QStringList, arguments);
        QFETCH(QUrl, url);
        QFETCH(bool, sync);
        SingleInstance running;
        QVERIFY(running.serverName().startsWith(m_runtime.path()));
        QVERIFY(running.tryToBecomePrimary());
        QVERIFY(running.listen());
        QSignalSpy urls(&running, &SingleInstance::urlReceived);
        QSignalSpy raises(&running, &SingleInstance::raiseRequested);
        QSignalSpy syncs(&running, &SingleInstance::syncRequested);

        QCOMPARE(runSecondStart(arguments), 0);
        QTRY_COMPARE(urls.size() + raises.size() + syncs.size(), 1);
        if (sync) {
            QCOMPARE(syncs.size(), 1);
        } else if (url.isEmpty()) {
            QCOMPARE(raises.size(), 1);
        } else {
            QCOMPARE(urls.size(), 1);
            QCOMPARE(urls.at(0).at(0).toUrl(), url);
        }
        // The second start made no store and no settings.
        QCOMPARE(QDir(dataFolder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    }

    void socketIsPrivate() {
        SingleInstance running;
        QVERIFY(running.tryToBecomePrimary());
        QVERIFY(running.listen());
        const QFileInfo socket(running.serverName());
        QVERIFY(socket.exists());
        QCOMPARE(socket.permissions() &
                     (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther),
                 QFile::Permissions());
        // Only one process holds the lock at a time.
        SingleInstance other;
        QVERIFY(!other.tryToBecomePrimary());
    }

    void nobodyAnswering() {
        // A lock held without a listener: the hand-over gives up instead of hanging.
        SingleInstance running;
        QVERIFY(running.tryToBecomePrimary());
        SingleInstance second;
        QVERIFY(!second.forwardToRunningInstance(QUrl(), 300));
    }
};

QTEST_MAIN(TestSingleInstance)

#include "tst_singleinstance.moc"
