/*
 * Runs the sync scheduler on fixture accounts, with scripted operations in place of real syncs.
 * GatedScheduler gives a QVSyncManager a factory whose operations stop at a semaphore, so a test
 * can inspect the scheduler while a sync is held and then let a chosen number through. Control
 * goes from syncAccounts() or the timer to the factory, the queue and the operation, then back to
 * the account and the recording delegates. Tests wait with QTest::qWaitFor, which keeps the event
 * loop turning so that work sent back to the main thread can run.
 */
#include "Clock.h"
#include "QVSyncManager.h"
#include "QVSyncNotificationCenter.h"
#include "SyncTestSupport.h"
#include "UserDefaults.h"

#include <QTimeZone>
#include <QtTest>

// The scheduler: queue widths, which accounts a tick picks, run bookkeeping over overlapping runs,
// what the account and the window are told, cancellation with a wait off the main thread.
class TestSyncManager : public QObject {
    Q_OBJECT
private slots:
    // Qt Test takes rows from the slot with the _data suffix and calls the slot of the plain name
    // once per row. Fixture and scheduler are locals, so each row starts with new ones.
    void queueWidth_data();
    void queueWidth();
    void timerPicksDueAccountsNotSyncing();
    void runBookkeepingAndForcedFlag_data();
    void runBookkeepingAndForcedFlag();
    void overlappingRunsKeepSyncing();
    void requestDuringSyncRunsOnceMore_data();
    void requestDuringSyncRunsOnceMore();
    void cancelDropsRequestDuringSync();
    void offlineChangesNothing();
    void accountWithoutSyncIsSkipped();
    void errorLandsOnAccount();
    void cancelAndWait();
};

namespace {

// A scheduler whose operations wait at a gate the test opens; each records whether it was forced.
struct GatedScheduler {
    // Declared first and so destroyed last of the members. The factory it is given refers to the
    // gate and the counters below, which is why the destructor drains the queue before any member
    // goes.
    QVSyncManager manager;
    QSemaphore gate;
    // Made goes up when the factory is called; forced, entered and ran go up inside the running
    // operation, off the main thread, hence the atomics. Entered 1 with ran 0 means one sync is
    // held at the gate.
    std::atomic<int> made{0}, entered{0}, ran{0}, forced{0};
    // Read by an operation after it has passed the gate, so a test sets it before releasing the
    // permit for that operation.
    Error failWith;
    // One object plays both delegate roles, so its counters cover what the app controller and the
    // main window are told together.
    std::shared_ptr<RecordingDelegates> delegates = std::make_shared<RecordingDelegates>();

    explicit GatedScheduler(ManagedObjectContext* context) {
        manager.setManagedObjectContext(context);
        manager.setReachabilityCheck([] { return true; });
        manager.setAppControllerDelegate(delegates);
        manager.setMainWindowControllerDelegate(delegates);
        manager.setOperationFactory([this](Account* a) -> std::shared_ptr<SyncOperation> {
            ++made;
            return std::make_shared<ScriptedSyncOperation>(a, [this](ScriptedSyncOperation& o) {
                // Counted before entered, so once a test has seen entered reach a number, forced
                // is final for those operations.
                if (o.isForced())
                    ++forced;
                ++entered;
                // Blocks without looking at cancellation: even a cancelled operation ends only
                // after the test releases a permit.
                gate.acquire();
                ++ran;
                if (failWith)
                    o.setError(failWith);
                o.completeOperation();
            });
        });
    }
    // A failed check returns from a test early and can leave operations at the gate. The 100
    // permits are far more than the three operations a test makes at most, so all of them pass,
    // and the wait keeps this object alive while they still use it. Tests declare the scheduler
    // after the model fixture, so the queue is drained before the context is destroyed.
    ~GatedScheduler() {
        gate.release(100);
        manager.syncQueue().waitUntilAllOperationsAreFinished();
    }
};

} // namespace

// Indexes 0, 1 and 2 stand for widths 1, 2 and 5. An index outside that range on either side, such
// as 7 or -1, gives 1.
void TestSyncManager::queueWidth_data() {
    QTest::addColumn<qint64>("index");
    QTest::addColumn<int>("width");
    QTest::newRow("0") << qint64(0) << 1;
    QTest::newRow("1") << qint64(1) << 2;
    QTest::newRow("2") << qint64(2) << 5;
    QTest::newRow("7") << qint64(7) << 1;
    QTest::newRow("-1") << qint64(-1) << 1;
}

void TestSyncManager::queueWidth() {
    QFETCH(qint64, index);
    QFETCH(int, width);
    ModelFixture f;
    QVSyncManager manager;
    // A new manager has width 1 until setupConcurrentOperationCount() reads the setting. Tests
    // that don't call it count on syncs running one after another.
    QCOMPARE(manager.syncQueue().maxConcurrentOperationCount(), 1);
    QCOMPARE(manager.syncQueue().name(), QStringLiteral("com.corvalen.Skimlark.SyncOperationQueue"));
    UserDefaults::standardUserDefaults().setInteger(index, QStringLiteral("ConcurrentSyncOperationsIndex"));
    manager.setupConcurrentOperationCount();
    QCOMPARE(manager.syncQueue().maxConcurrentOperationCount(), width);
}

void TestSyncManager::timerPicksDueAccountsNotSyncing() {
    ModelFixture f;
    Clock::setNow(QDateTime(QDate(2026, 5, 1), QTime(12, 0), QTimeZone::utc()));
    // With the clock held at noon and an interval of 300 s, an account last synced 301 s ago is
    // due and one synced 100 s ago is not. The busy account is 600 s behind and is passed over
    // only because it is syncing already. Interval index 0 keeps the manual account out of the
    // timer's reach.
    Account* due = f.account(7);
    Account* busy = f.account(10, QStringLiteral("b"));
    Account* later = f.account(11, QStringLiteral("c"));
    Account* manual = f.account(9, QStringLiteral("d"));
    for (Account* a : {due, busy, later})
        a->preferences()->setValueForKey(qint64(1), QStringLiteral("autoSyncIntervalIndex")); // 300 s
    manual->preferences()->setValueForKey(qint64(0), QStringLiteral("autoSyncIntervalIndex"));
    due->setLast_sync(Clock::now().addSecs(-301));
    busy->setLast_sync(Clock::now().addSecs(-600));
    later->setLast_sync(Clock::now().addSecs(-100));
    f.account(0); // the smart-folder account is never synced
    QVERIFY(f.main->save());
    busy->setIsSyncing(true);

    GatedScheduler s(f.main.get());
    s.manager.syncTimerExpired();
    // The operation is made during the call itself, so no wait is needed. Picking the busy account
    // as well would make this 2.
    QCOMPARE(s.made.load(), 1);
    QVERIFY(due->isSyncing());
    QVERIFY(!later->isSyncing() && !manual->isSyncing());
    s.gate.release();
    QVERIFY(QTest::qWaitFor([&] { return !due->isSyncing(); }, 30000));
    // The held time is shared by the whole process, so it is replaced with an empty one before the
    // next test.
    Clock::setNow({});
}

void TestSyncManager::runBookkeepingAndForcedFlag_data() {
    QTest::addColumn<bool>("forced");
    QTest::newRow("plain") << false;
    QTest::newRow("forced") << true;
}

void TestSyncManager::runBookkeepingAndForcedFlag() {
    QFETCH(bool, forced);
    ModelFixture f;
    QList<Account*> accounts{f.account(7), f.account(10, QStringLiteral("a")),
                             f.account(11, QStringLiteral("b"))};
    QVERIFY(f.main->save());
    QVSyncNotificationCenter::sharedClient().clearNotifications();
    QVSyncNotificationCenter::sharedClient().addNotificationWithTitle(QStringLiteral("t"), {},
                                                                      QStringLiteral("x"));
    int rearranged = 0;
    // The hook is static and captures a local by reference, so it has to be replaced before this
    // function returns.
    QVSyncManager::setRearrangeSmartFolderHook([&](ManagedObject*) { ++rearranged; });
    f.account(0)->setTitle(QStringLiteral("Smart"));
    // One smart folder to rearrange.
    Account* smart = Account::smartFoldersAccount(f.main.get());
    QVERIFY(smart);
    auto* folder = f.main->insertNewObjectForEntityForName(QStringLiteral("SmartFolder"));
    folder->setToOne(QStringLiteral("account"), smart);

    GatedScheduler s(f.main.get());
    s.manager.syncAccounts(accounts, forced);
    QVERIFY(s.manager.isSyncing());
    // An account counts as started when it is queued: all three are reported here although width 1
    // lets only one reach the gate.
    QCOMPARE(s.delegates->started.load(), 3);
    // The checks at the top see 0, 1 and 2 ended syncs in turn. In each of these states the smart
    // folders are untouched and the pending notice is still there, so that work belongs to the end
    // of the run and not to each account.
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(rearranged, 0);
        QCOMPARE(QVSyncNotificationCenter::sharedClient().notifications().size(), 1);
        QVERIFY(s.manager.isSyncing());
        s.gate.release();
        QVERIFY(QTest::qWaitFor([&] { return s.delegates->stopped.load() == i + 1; }, 30000));
    }
    QVERIFY(!s.manager.isSyncing());
    // Once per smart folder (the three starters and ours), after the last sync only.
    QCOMPARE(rearranged, smart->toMany(QStringLiteral("folders")).size());
    QCOMPARE(rearranged, 4);
    QVERIFY(QVSyncNotificationCenter::sharedClient().notifications().isEmpty());
    QCOMPARE(s.forced.load(), forced ? 3 : 0);
    for (Account* a : accounts)
        QVERIFY(!a->isSyncing());
    QVSyncManager::setRearrangeSmartFolderHook({});
}

void TestSyncManager::overlappingRunsKeepSyncing() {
    ModelFixture f;
    Account* first = f.account(7);
    Account* second = f.account(10, QStringLiteral("a"));
    QVERIFY(f.main->save());
    // Index 1 means width 2, so both syncs can be at the gate together. Which of them takes the
    // single permit does not matter, because only the number of stops is checked.
    UserDefaults::standardUserDefaults().setInteger(1, QStringLiteral("ConcurrentSyncOperationsIndex"));
    GatedScheduler s(f.main.get());
    s.manager.setupConcurrentOperationCount();
    s.manager.syncAccounts({first});
    s.manager.syncAccounts({second});
    QCOMPARE(s.made.load(), 2);
    s.gate.release();
    QVERIFY(QTest::qWaitFor([&] { return s.delegates->stopped.load() == 1; }, 30000));
    // One sync still runs: the scheduler still says so.
    QVERIFY(s.manager.isSyncing());
    s.gate.release();
    QVERIFY(QTest::qWaitFor([&] { return s.delegates->stopped.load() == 2; }, 30000));
    QVERIFY(!s.manager.isSyncing());
}

void TestSyncManager::requestDuringSyncRunsOnceMore_data() {
    QTest::addColumn<QList<bool>>("requests"); // the forced flag of each request while syncing
    QTest::addColumn<bool>("rerunForced");
    QTest::newRow("one") << QList<bool>{false} << false;
    QTest::newRow("three, one forced") << QList<bool>{false, true, false} << true;
}

void TestSyncManager::requestDuringSyncRunsOnceMore() {
    QFETCH(QList<bool>, requests);
    QFETCH(bool, rerunForced);
    ModelFixture f;
    Account* a = f.account(7);
    Account* other = f.account(10, QStringLiteral("o"));
    f.account(0); // the smart folders: what the end of the syncs rearranges
    QVERIFY(f.main->save());
    int rearranged = 0;
    QVSyncManager::setRearrangeSmartFolderHook([&](ManagedObject*) { ++rearranged; });
    GatedScheduler s(f.main.get());
    s.manager.syncAccounts({a}); // the start-up sync
    // Makes sure the first sync is really running, so that the requests below meet a busy account.
    QVERIFY(QTest::qWaitFor([&] { return s.entered.load() == 1; }, 30000));
    for (bool forced : requests)
        s.manager.syncAccounts({a}, forced);
    s.manager.syncAccounts({other});
    // The other account starts at once; the syncing one is not run twice side by side.
    QCOMPARE(s.made.load(), 2);
    // The two permits serve the first sync and the other account's, which was queued before the
    // rerun was made. The rerun enters third and stays at the gate, so the checks below see it
    // running.
    s.gate.release(2);
    QVERIFY(QTest::qWaitFor([&] { return s.entered.load() == 3; }, 30000));
    QCOMPARE(s.made.load(), 3);
    QVERIFY(a->isSyncing());
    QVERIFY(s.manager.isSyncing());
    // The syncs have not all ended while the second run is on.
    QCOMPARE(rearranged, 0);
    // Requests made during a sync merge into one, and a single forced one is enough: false, true,
    // false gives a forced rerun although the last request was plain.
    QCOMPARE(s.forced.load(), rerunForced ? 1 : 0);
    s.gate.release();
    QVERIFY(QTest::qWaitFor([&] { return !s.manager.isSyncing(); }, 30000));
    QVERIFY(!a->isSyncing());
    QCOMPARE(s.ran.load(), 3);
    QCOMPARE(s.made.load(), 3); // once more, not once per request
    QCOMPARE(s.delegates->started.load(), s.delegates->stopped.load());
    QVERIFY(rearranged > 0);
    QVSyncManager::setRearrangeSmartFolderHook({});
}

void TestSyncManager::cancelDropsRequestDuringSync() {
    ModelFixture f;
    Account* a = f.account(7);
    QVERIFY(f.main->save());
    GatedScheduler s(f.main.get());
    s.manager.syncAccounts({a});
    QVERIFY(QTest::qWaitFor([&] { return s.entered.load() == 1; }, 30000));
    s.manager.syncAccounts({a});
    bool called = false;
    // Cancelling also forgets the request made while the account was syncing. If that request
    // survived, the end of the first sync would make a second operation and the count below would
    // be 2.
    s.manager.cancelAndWaitSyncOperationOfAccount(a, [&] { called = true; });
    s.gate.release();
    QVERIFY(QTest::qWaitFor([&] { return called && !a->isSyncing(); }, 30000));
    QCOMPARE(s.made.load(), 1);
    QVERIFY(!s.manager.isSyncing());
}

void TestSyncManager::offlineChangesNothing() {
    ModelFixture f;
    Account* a = f.account(7);
    QVERIFY(f.main->save());
    GatedScheduler s(f.main.get());
    s.manager.setReachabilityCheck([] { return false; });
    s.manager.syncAccounts({a});
    QCOMPARE(s.made.load(), 0);
    QVERIFY(!a->isSyncing());
    QVERIFY(!s.manager.isSyncing());
    QCOMPARE(s.delegates->started.load(), 0);
}

void TestSyncManager::accountWithoutSyncIsSkipped() {
    ModelFixture f;
    Account* a = f.account(6, QStringLiteral("p"));
    Account* smart = f.account(0);
    QVERIFY(f.main->save());
    GatedScheduler s(f.main.get());
    // Replaces the gated factory, so nothing is queued and no permit is needed.
    s.manager.setOperationFactory([](Account*) { return nullptr; });
    s.manager.syncAccounts({a, smart});
    QVERIFY(!a->isSyncing());
    QVERIFY(!s.manager.isSyncing());
    QCOMPARE(s.delegates->started.load(), 0);
    QCOMPARE(s.manager.syncQueue().operationCount(), 0);
    // The web-service account's row says why nothing happened; the smart folders stay quiet.
    QCOMPARE(a->syncError().localizedDescription(), QStringLiteral("Sync is not available yet"));
    QCOMPARE(a->syncError().localizedRecoverySuggestion(),
             QStringLiteral("Skimlark cannot sync NewsBlur accounts yet."));
    QCOMPARE(s.delegates->updated.load(), 1);
    QVERIFY(!smart->hasError());
}

void TestSyncManager::errorLandsOnAccount() {
    ModelFixture f;
    Account* a = f.account(7);
    QVERIFY(f.main->save());
    GatedScheduler s(f.main.get());
    s.failWith = Error::make(QStringLiteral("test"), 7, QStringLiteral("Failed"));
    s.manager.syncAccounts({a});
    s.gate.release();
    QVERIFY(QTest::qWaitFor([&] { return !a->isSyncing(); }, 30000));
    QCOMPARE(a->syncError().code(), 7);
    // Changed only after the first sync has ended, when no operation can be reading it. The second
    // run then shows that a sync without an error clears the one left on the account.
    s.failWith = Error();
    s.manager.syncAccounts({a});
    s.gate.release();
    QVERIFY(QTest::qWaitFor([&] { return !a->isSyncing(); }, 30000));
    QVERIFY(a->syncError().isNull());
}

void TestSyncManager::cancelAndWait() {
    ModelFixture f;
    Account* a = f.account(7);
    Account* idle = f.account(10, QStringLiteral("i"));
    QVERIFY(f.main->save());
    GatedScheduler s(f.main.get());

    // With nothing to wait for, an idle account or a null one, the callback runs before the call
    // returns.
    bool immediate = false;
    s.manager.cancelAndWaitSyncOperationOfAccount(idle, [&] { immediate = true; });
    QVERIFY(immediate);
    bool nullAccount = false;
    s.manager.cancelAndWaitSyncOperationOfAccount(nullptr, [&] { nullAccount = true; });
    QVERIFY(nullAccount);

    s.manager.syncAccounts({a});
    QVERIFY(QTest::qWaitFor([&] { return s.entered.load() == 1; }, 30000));
    bool called = false, onMain = false;
    int ranWhenCalled = -1;
    // For a running sync the call returns at once and the callback comes later, on the main
    // thread. Ran is raised before the operation completes, so the value 1 shows that the callback
    // waited for the end of the sync.
    s.manager.cancelAndWaitSyncOperationOfAccount(a, [&] {
        called = true;
        onMain = DispatchQueue::isMainThread();
        ranWhenCalled = s.ran;
    });
    QVERIFY(!called);
    s.gate.release();
    QVERIFY(QTest::qWaitFor([&] { return called; }, 30000));
    QVERIFY(onMain);
    QCOMPARE(ranWhenCalled, 1);
}

QTEST_GUILESS_MAIN(TestSyncManager)
#include "tst_syncmanager.moc"
