/*
 * Checks how unread counts become a dock badge. A badge gets a function that supplies accounts,
 * each a shown flag and a count function; an update asks for them, adds up the shown ones and
 * reports the label by signal, and on the session bus as a launcher-entry message. Updates run
 * later from the event loop, so the tests wait for the signal. The display index lives in the
 * standard user defaults, which the tests share, so those that expect a count or check its absence
 * set it first.
 */
#include "QVDockBadge.h"
#include "SettingsFolder.h"
#include "TestServices.h"
#include "UserDefaults.h"

#include "KeyValueCoding.h"
#include "NotificationCenter.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QSignalSpy>
#include <QThread>
#include <QtTest>

namespace {

// A row of the fixture: attributes and references by key.
class Row : public KeyValueCoding {
public:
    QVariant valueForKey(const QString& key) const override { return m_values.value(key); }
    bool hasKey(const QString& key) const override { return m_values.contains(key); }
    // Returns the row itself so that calls can be chained. References put in as values are not
    // owned: what they point to has to outlive the row's use.
    Row& set(const QString& key, const QVariant& value) {
        m_values.insert(key, value);
        return *this;
    }

private:
    QVariantMap m_values;
};

} // namespace

// Collects the launcher-entry signals as a dock would.
class LauncherListener : public QObject {
    Q_OBJECT
public:
    QList<QDBusMessage> updates;
public Q_SLOTS:
    void update(const QDBusMessage& message) { updates.append(message); }
};

class TestDockBadge : public QObject {
    Q_OBJECT
    SettingsFolder m_dir;

    // Of the values tried here, 1 turns the badge on; 0 and 2 leave the label empty even with four
    // unread items.
    static void setDisplayIndex(qint64 index) {
        UserDefaults::standardUserDefaults().setInteger(index, QStringLiteral("IconBadgeDisplayIndex"));
    }
    // The spy is attached before the request, and its wait counts only signals that arrive while
    // it waits, so the update must come later from the event loop. On a timeout the marker text is
    // returned, which keeps a missing signal apart from an empty label.
    static QString updateAndWait(QVDockBadge& badge) {
        QSignalSpy spy(&badge, &QVDockBadge::badgeUpdated);
        badge.updateDockIconBadge();
        if (!spy.wait())
            return QStringLiteral("<no update>");
        return spy.first().first().toString();
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        // Points the standard settings at a temporary file before a test writes the display index,
        // so the user's own settings stay untouched.
        UserDefaults::setStandardUserDefaultsFile(m_dir.filePath(QStringLiteral("settings.ini")));
    }

    void countsOnlyAccountsShownOnTheDock_data() {
        QTest::addColumn<qint64>("displayIndex");
        QTest::addColumn<QList<bool>>("shown");
        QTest::addColumn<QList<qint64>>("unread");
        QTest::addColumn<QString>("label");
        QTest::newRow("badge off") << qint64(0) << QList<bool>{true} << QList<qint64>{4} << QString();
        QTest::newRow("other index") << qint64(2) << QList<bool>{true} << QList<qint64>{4} << QString();
        QTest::newRow("no account shown")
            << qint64(1) << QList<bool>{false, false} << QList<qint64>{4, 5} << QString();
        QTest::newRow("no accounts") << qint64(1) << QList<bool>{} << QList<qint64>{} << QString();
        // Two accounts of one service: only the one that asks for it counts.
        QTest::newRow("one of two shown")
            << qint64(1) << QList<bool>{true, false} << QList<qint64>{3, 5} << QStringLiteral("3");
        QTest::newRow("both shown") << qint64(1) << QList<bool>{true, true} << QList<qint64>{3, 5}
                                    << QStringLiteral("8");
        // A sum of zero gives an empty label, not "0".
        QTest::newRow("nothing unread") << qint64(1) << QList<bool>{true} << QList<qint64>{0} << QString();
    }
    void countsOnlyAccountsShownOnTheDock() {
        QFETCH(qint64, displayIndex);
        QFETCH(QList<bool>, shown);
        QFETCH(QList<qint64>, unread);
        QFETCH(QString, label);
        setDisplayIndex(displayIndex);
        QList<int> asked;
        QVDockBadge badge([&] {
            QList<DockBadgeAccount> accounts;
            // The index is captured by value, as the loop variable is gone when the count runs;
            // asked and unread are captured by reference and outlive the badge.
            for (int i = 0; i < shown.size(); ++i)
                accounts.append({shown.at(i), [&asked, &unread, i](Error*) {
                                     asked.append(i);
                                     return unread.at(i);
                                 }});
            return accounts;
        });
        QCOMPARE(updateAndWait(badge), label);
        QCOMPARE(badge.badgeLabel(), label);
        // Hidden accounts are never counted.
        for (int i : asked)
            QVERIFY(shown.at(i));
    }

    void failedCountClearsTheBadge() {
        setDisplayIndex(1);
        // Captured by reference, so the same badge counts 2 + 3 = 5 at first and fails on the next
        // update. The second account still returns 3 then, and the first its 2, yet the label is
        // cleared rather than showing a partial sum.
        bool failed = false;
        QVDockBadge badge([&] {
            return QList<DockBadgeAccount>{{true, [](Error*) { return qint64(2); }},
                                           {true, [&failed](Error* error) {
                                                if (failed)
                                                    setError(error, Error(QStringLiteral("Store"), 7));
                                                return qint64(3);
                                            }}};
        });
        QCOMPARE(updateAndWait(badge), QStringLiteral("5"));
        failed = true;
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("^Failed to update dock badge: .*Store")));
        QCOMPARE(updateAndWait(badge), QString());
    }

    void notificationFromAWorkerUpdatesOnTheMainThread() {
        setDisplayIndex(1);
        QThread* countedOn = nullptr;
        QVDockBadge badge([&] {
            countedOn = QThread::currentThread();
            return QList<DockBadgeAccount>{{true, [](Error*) { return qint64(1); }}};
        });
        QSignalSpy spy(&badge, &QVDockBadge::badgeUpdated);
        std::unique_ptr<QThread> worker(QThread::create([] {
            NotificationCenter::defaultCenter().postNotificationName(QVDockBadge::NeedsUpdateNotification,
                                                                     nullptr);
        }));
        worker->start();
        QVERIFY(spy.wait());
        // Destroying a QThread that still runs aborts the program, so the worker has to end before
        // its owner goes out of scope.
        QVERIFY(worker->wait());
        // The notification was posted in the worker, but the accounts were asked for in the main
        // thread.
        QCOMPARE(countedOn, QThread::currentThread());
        QCOMPARE(badge.badgeLabel(), QStringLiteral("1"));
    }

    void badgeDestroyedBeforeItsUpdateRuns() {
        setDisplayIndex(1);
        bool counted = false;
        auto badge = std::make_unique<QVDockBadge>([&] {
            counted = true;
            return QList<DockBadgeAccount>();
        });
        badge->updateDockIconBadge();
        badge.reset();
        // One update is already queued when the badge goes; this asks for another, which must find
        // no observer left. Either one running would set counted through a reference.
        NotificationCenter::defaultCenter().postNotificationName(QVDockBadge::NeedsUpdateNotification,
                                                                 nullptr);
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        QVERIFY(!counted);
    }

    void sendsTheLauncherEntryCount() {
        SKIM_REQUIRE_SESSION_BUS();
        // A connection of its own, so the signal really crosses the bus from the sender's
        // connection to another one.
        QDBusConnection listenerBus =
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("dock-listener"));
        QVERIFY(listenerBus.isConnected());
        LauncherListener listener;
        // Only this process's badge: other programs on the shared test bus send updates too.
        QVERIFY(listenerBus.connect(QDBusConnection::sessionBus().baseService(), QVDockBadge::ObjectPath,
                                    QVDockBadge::Interface, QStringLiteral("Update"), &listener,
                                    SLOT(update(QDBusMessage))));
        setDisplayIndex(1);
        qint64 unread = 12;
        QVDockBadge badge([&] { return QList<DockBadgeAccount>{{true, [&](Error*) { return unread; }}}; });
        updateAndWait(badge);
        // Waits for the first message before the count changes, so 12 and 0 arrive as two separate
        // updates. The second is sent although nothing is unread, since the dock has to be told to
        // hide the number.
        QTRY_COMPARE(listener.updates.size(), 1);
        unread = 0;
        updateAndWait(badge);
        QTRY_COMPARE(listener.updates.size(), 2);

        const QList<QVariant> shown = listener.updates.at(0).arguments();
        QCOMPARE(shown.size(), 2);
        QCOMPARE(shown.at(0).toString(), QStringLiteral("application://com.corvalen.Skimlark.desktop"));
        // The map arrives still packed as a D-Bus argument and has to be unpacked.
        const QVariantMap shownProperties = qdbus_cast<QVariantMap>(shown.at(1));
        // The type is checked apart from the value, because toLongLong would also accept a 32-bit
        // count.
        QCOMPARE(shownProperties.value(QStringLiteral("count")).userType(), QMetaType::LongLong);
        QCOMPARE(shownProperties.value(QStringLiteral("count")).toLongLong(), 12);
        QCOMPARE(shownProperties.value(QStringLiteral("count-visible")), QVariant(true));
        const QVariantMap hidden = qdbus_cast<QVariantMap>(listener.updates.at(1).arguments().at(1));
        QCOMPARE(hidden.value(QStringLiteral("count")).toLongLong(), 0);
        QCOMPARE(hidden.value(QStringLiteral("count-visible")), QVariant(false));
        QDBusConnection::disconnectFromBus(QStringLiteral("dock-listener"));
    }

    void unreadItemsPredicate_data() {
        QTest::addColumn<bool>("ownAccount");
        QTest::addColumn<bool>("archived");
        QTest::addColumn<QStringList>("folderIds");
        QTest::addColumn<bool>("counted");
        QTest::newRow("unread in no folder") << true << false << QStringList() << true;
        QTest::newRow("unread in a folder") << true << false << QStringList{"unread"} << true;
        QTest::newRow("unread in sparks") << true << false << QStringList{"sparks"} << false;
        // One folder with the id "sparks" among several is enough to exclude the item.
        QTest::newRow("unread in sparks and a group")
            << true << false << QStringList{"12", "sparks"} << false;
        QTest::newRow("read") << true << true << QStringList() << false;
        QTest::newRow("another account") << false << false << QStringList() << false;
    }
    void unreadItemsPredicate() {
        QFETCH(bool, ownAccount);
        QFETCH(bool, archived);
        QFETCH(QStringList, folderIds);
        QFETCH(bool, counted);
        // Both account rows are empty, so the predicate can tell them apart just by reference.
        Row account, otherAccount, item;
        // Owning pointers keep the folder rows at fixed addresses while the vector grows;
        // folderRefs points to them.
        std::vector<std::unique_ptr<Row>> folders;
        QVariantList folderRefs;
        for (const QString& id : folderIds) {
            folders.push_back(std::make_unique<Row>());
            folders.back()->set(QStringLiteral("folder_id"), id);
            folderRefs.append(kvc::wrap(folders.back().get()));
        }
        item.set(QStringLiteral("account"), kvc::wrap(ownAccount ? &account : &otherAccount))
            .set(QStringLiteral("is_archived"), archived)
            .set(QStringLiteral("folders"), folderRefs);
        const PredicatePtr predicate = QVDockBadge::unreadItemsPredicate(kvc::wrap(&account));
        QVERIFY(predicate);
        QCOMPARE(predicate->evaluate(&item), counted);
    }
};

QTEST_GUILESS_MAIN(TestDockBadge)
#include "tst_dockbadge.moc"
