/*
 * Checks which desktop notices reach a notification server and when the list of pending ones is
 * emptied. The notices travel over the real session bus to a fake server that the test registers
 * on a second connection under the usual service name. A test sets the setting and the active
 * check, sends its notices, and then sends a sentinel through the same path to know when
 * everything before it has arrived. The settings, the active check and the notification center are
 * shared by the process, so init() and cleanup() put them in order around each row.
 */
#include "QVNotificationCenter.h"
#include "QVSyncNotificationCenter.h"
#include "SettingsFolder.h"
#include "TestServices.h"
#include "UserDefaults.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QtTest>

// A notification server on its own connection to the test's session bus, recording what arrives
// from this process: other programs on the bus (tests run beside this one) may notify too.
class FakeNotificationServer : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    QStringList received; // "title|body"
    QVariantMap lastHints;
public slots:
    uint Notify(const QString& app, uint replaces, const QString& icon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints, int timeout) {
        Q_UNUSED(app);
        Q_UNUSED(replaces);
        Q_UNUSED(icon);
        Q_UNUSED(actions);
        Q_UNUSED(timeout);
        // The unique bus name of the sender tells this process from others. The message may be
        // read only during a call from the bus, so calledFromDBus() is asked first. Foreign
        // notices get id 0 and are not recorded; recorded ones are numbered from 1.
        if (calledFromDBus() && message().service() != QDBusConnection::sessionBus().baseService())
            return 0;
        received.append(summary + QLatin1Char('|') + body);
        lastHints = hints;
        return uint(received.size());
    }
};

// Pending items shown together at the end of a run, only when allowed and the program is not in
// front; always emptied; sharing notices shown regardless; no service, no failure.
class TestSyncNotifications : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void showAtRunEnd_data();
    void showAtRunEnd();
    void sharingNoticeAlwaysShown();
    void noServiceListening();

private:
    bool startServer();
    // Everything sent before it has arrived once the sentinel has (one connection keeps order).
    QStringList receivedUpToSentinel();

    SettingsFolder m_dir;
    std::unique_ptr<FakeNotificationServer> m_server;
    QString m_connectionName;
};

void TestSyncNotifications::init() {
    UserDefaults::setStandardUserDefaultsFile(m_dir.filePath(QStringLiteral("s.ini")));
    // The center is a single shared object, so items left by an earlier test would otherwise be
    // shown in this one.
    QVSyncNotificationCenter::sharedClient().clearNotifications();
}

void TestSyncNotifications::cleanup() {
    QVNotificationCenter::setApplicationActiveCheck({});
    // The name is empty when the test was skipped or never started a server. Object and service
    // are taken off the bus before the server object is destroyed, because the connection refers
    // to it, and the service name must be free for the next test's server.
    if (!m_connectionName.isEmpty()) {
        QDBusConnection c(m_connectionName);
        c.unregisterObject(QVNotificationCenter::ObjectPath);
        c.unregisterService(QVNotificationCenter::ServiceName);
        QDBusConnection::disconnectFromBus(m_connectionName);
        m_connectionName.clear();
    }
    m_server.reset();
}

bool TestSyncNotifications::startServer() {
    static int counter = 0;
    // A new name for each start, since connectToBus() hands back the existing connection for a
    // name already in use. It is stored before connecting, so cleanup() also covers a start that
    // failed half way.
    m_connectionName = QStringLiteral("fake-notifications-%1").arg(++counter);
    QDBusConnection c = QDBusConnection::connectToBus(QDBusConnection::SessionBus, m_connectionName);
    m_server = std::make_unique<FakeNotificationServer>();
    return c.isConnected() && c.registerService(QVNotificationCenter::ServiceName) &&
           c.registerObject(QVNotificationCenter::ObjectPath, m_server.get(),
                            QDBusConnection::ExportAllSlots);
}

QStringList TestSyncNotifications::receivedUpToSentinel() {
    QVNotificationCenter::userNotificationWithTitle(QStringLiteral("sentinel"), QString());
    // The sentinel has no body, hence the bare separator at its end. On a timeout the returned
    // text matches none of the expected lists, so a test that expects no notices can't pass merely
    // because nothing arrived.
    if (!QTest::qWaitFor([&] { return m_server->received.contains(QStringLiteral("sentinel|")); }, 20000))
        return {QStringLiteral("no sentinel")};
    QStringList out = m_server->received;
    out.removeAll(QStringLiteral("sentinel|"));
    return out;
}

void TestSyncNotifications::showAtRunEnd_data() {
    QTest::addColumn<bool>("active");
    QTest::addColumn<qint64>("index");
    QTest::addColumn<QStringList>("shown");
    // Subtitle and body are joined by a line break when both are there; when one is empty, the
    // other stands alone without a break.
    const QStringList all{QStringLiteral("Feed A|New story"), QStringLiteral("Feed B|Sub\nBody"),
                          QStringLiteral("Feed C|Only subtitle")};
    QTest::newRow("in the background") << false << qint64(1) << all;
    QTest::newRow("in front") << true << qint64(1) << QStringList();
    QTest::newRow("switched off") << false << qint64(0) << QStringList();
}

void TestSyncNotifications::showAtRunEnd() {
    QFETCH(bool, active);
    QFETCH(qint64, index);
    QFETCH(QStringList, shown);
    SKIM_REQUIRE_SESSION_BUS();
    QVERIFY(startServer());
    UserDefaults::standardUserDefaults().setInteger(index, QStringLiteral("NotificationCenterIndex"));
    QVNotificationCenter::setApplicationActiveCheck([active] { return active; });
    QVSyncNotificationCenter& center = QVSyncNotificationCenter::sharedClient();
    center.addNotificationWithTitle(QStringLiteral("Feed A"), QString(), QStringLiteral("New story"));
    center.addNotificationWithTitle(QStringLiteral("Feed B"), QStringLiteral("Sub"), QStringLiteral("Body"));
    center.addNotificationWithTitle(QStringLiteral("Feed C"), QStringLiteral("Only subtitle"), QString());
    QCOMPARE(center.notifications().size(), 3);
    center.showNotifications();
    // The list is emptied in every row, also when the program is in front or the setting is off
    // and nothing is sent.
    QVERIFY(center.notifications().isEmpty());
    QCOMPARE(receivedUpToSentinel(), shown);
    if (!shown.isEmpty())
        QCOMPARE(m_server->lastHints.value(QStringLiteral("suppress-sound")).toBool(), true);
}

void TestSyncNotifications::sharingNoticeAlwaysShown() {
    SKIM_REQUIRE_SESSION_BUS();
    QVERIFY(startServer());
    // Both conditions that hold back the end-of-run notices are set here, the setting off and the
    // program in front, and the sharing notice still arrives. The sentinel relies on the same
    // behaviour.
    UserDefaults::standardUserDefaults().setInteger(0, QStringLiteral("NotificationCenterIndex"));
    QVNotificationCenter::setApplicationActiveCheck([] { return true; });
    QVNotificationCenter::userNotificationWithTitle(QStringLiteral("Pocket"), QStringLiteral("Saved"));
    QCOMPARE(receivedUpToSentinel(), QStringList{QStringLiteral("Pocket|Saved")});
}

void TestSyncNotifications::noServiceListening() {
    SKIM_REQUIRE_SESSION_BUS();
    QVNotificationCenter::setApplicationActiveCheck([] { return false; });
    QVSyncNotificationCenter& center = QVSyncNotificationCenter::sharedClient();
    center.addNotificationWithTitle(QStringLiteral("Feed"), QString(), QStringLiteral("Story"));
    // No fake server is registered yet. The pending list must be emptied all the same, or the old
    // items would turn up in a later run.
    center.showNotifications();
    QVNotificationCenter::userNotificationWithTitle(QStringLiteral("Pocket"), QStringLiteral("Saved"));
    QVERIFY(center.notifications().isEmpty());
    // A server that appears afterwards gets only what is sent from then on.
    QVERIFY(startServer());
    QCOMPARE(receivedUpToSentinel(), QStringList());
}

QTEST_GUILESS_MAIN(TestSyncNotifications)
#include "tst_syncnotifications.moc"
