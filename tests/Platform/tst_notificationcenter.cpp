/*
 * Checks on which thread or queue NotificationCenter runs an observer, which posts reach it, and
 * what removing it does to a delivery already under way. Each test has its own center, so
 * observers do not carry over between tests. The observers write to the test's local variables by
 * reference, so a test that posts from another thread waits for the deliveries it expects before
 * reading them.
 */
#include "Dispatch.h"
#include "NotificationCenter.h"

#include <QtTest>
#include <atomic>

namespace {
const QString DidSave = QStringLiteral("QVDataManagerDidSaveNotification");
const QString BadgeUpdate = QStringLiteral("QVDockIconNeedsUpdateNotification");
// Stands for a posting object; the filter test tells two of them apart by address.
struct Poster {
    int id = 0;
};
} // namespace

class TestNotificationCenter : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void deliveredOnThePostersThread() {
        NotificationCenter center;
        std::atomic<QThread*> deliveredOn{nullptr};
        QVariantMap seenInfo;
        center.addObserver(DidSave, nullptr, nullptr, [&](const Notification& n) {
            seenInfo = n.userInfo();
            deliveredOn = QThread::currentThread();
        });
        std::atomic<QThread*> poster{nullptr};
        DispatchQueue worker(QStringLiteral("poster"));
        // An observer without a queue runs inside the post, and sync() returns after the block, so
        // seenInfo can be read below without a lock.
        worker.sync([&] {
            poster = QThread::currentThread();
            center.postNotificationName(DidSave, nullptr, {{QStringLiteral("inserted"), 3}});
        });
        QCOMPARE(deliveredOn.load(), poster.load());
        // Without this, the comparison above would also hold if the block had run on the test's
        // own thread.
        QVERIFY(poster.load() != QThread::currentThread());
        QCOMPARE(seenInfo.value(QStringLiteral("inserted")).toInt(), 3);
    }

    void deliveredOnTheRequestedQueue() {
        NotificationCenter center;
        DispatchQueue serial(QStringLiteral("observer"));
        std::atomic<bool> onMain{false}, onSerial{false};
        std::atomic<int> calls{0};
        // Each observer sets its flag before it raises calls, so once calls reads 2 both flags
        // hold their final values.
        center.addObserver(DidSave, nullptr, &DispatchQueue::main(), [&](const Notification&) {
            onMain = DispatchQueue::isMainThread();
            ++calls;
        });
        center.addObserver(DidSave, nullptr, &serial, [&](const Notification&) {
            onSerial = serial.isCurrent();
            ++calls;
        });
        DispatchQueue::global().async([&] { center.postNotificationName(DidSave); });
        // Keeps the event loop turning while it waits, which the delivery to the main queue needs.
        QTRY_COMPARE(calls.load(), 2);
        QVERIFY(onMain.load());
        QVERIFY(onSerial.load());
    }

    void mainQueueObserverRunsBeforeAPostOnMainReturns() {
        NotificationCenter center;
        bool called = false;
        center.addObserver(BadgeUpdate, nullptr, &DispatchQueue::main(),
                           [&](const Notification&) { called = true; });
        // No event loop runs between the post and the check, so a delivery that was merely queued
        // would leave called false.
        center.postNotificationName(BadgeUpdate);
        QVERIFY(called);
    }

    void filtersByNameAndObject() {
        NotificationCenter center;
        Poster a, b;
        QStringList seen;
        // A null object accepts any sender and an empty name any name. Posting from b reaches only
        // the second observer, and posting from a reaches the first two in the order they were
        // added. The third matches its object by value, the string "account-1".
        center.addObserver(DidSave, &a, nullptr, [&](const Notification& n) {
            QVERIFY(n.objectPointer<Poster>() == &a);
            seen << QStringLiteral("a only");
        });
        center.addObserver(DidSave, nullptr, nullptr,
                           [&](const Notification&) { seen << QStringLiteral("any"); });
        center.addObserver(QString(), QVariant(QStringLiteral("account-1")), nullptr,
                           [&](const Notification& n) { seen << n.name(); });
        center.postNotificationName(DidSave, &b);
        QCOMPARE(seen, QStringList{QStringLiteral("any")});
        seen.clear();
        center.postNotificationName(DidSave, &a);
        QCOMPARE(seen, (QStringList{QStringLiteral("a only"), QStringLiteral("any")}));
        seen.clear();
        center.postNotificationName(BadgeUpdate, QVariant(QStringLiteral("account-1")));
        QCOMPARE(seen, QStringList{BadgeUpdate});
    }

    void observerRemovedDuringAPostIsNotCalled() {
        NotificationCenter center;
        // Captured by reference because the token exists only after the second observer is added,
        // while the first reads it during the post. The second post removes the same token again.
        NotificationCenter::Token second = 0;
        int firstCalls = 0, secondCalls = 0;
        center.addObserver(DidSave, nullptr, nullptr, [&](const Notification&) {
            ++firstCalls;
            center.removeObserver(second);
        });
        second = center.addObserver(DidSave, nullptr, nullptr, [&](const Notification&) { ++secondCalls; });
        center.postNotificationName(DidSave);
        center.postNotificationName(DidSave);
        QCOMPARE(firstCalls, 2);
        QCOMPARE(secondCalls, 0);
    }

    void queuedDeliveryDroppedWhenRemovedFirst() {
        NotificationCenter center;
        std::atomic<int> calls{0};
        const auto token = center.addObserver(DidSave, nullptr, &DispatchQueue::main(),
                                              [&](const Notification&) { ++calls; });
        DispatchQueue worker(QStringLiteral("poster"));
        // The main thread is blocked in sync() while the worker posts, so the delivery can only be
        // queued.
        worker.sync([&] { center.postNotificationName(DidSave); });
        // The delivery waits for the main thread, which removes the observer first.
        center.removeObserver(token);
        center.removeObserver(token); // twice is harmless
        // Turns the event loop so that a delivery still queued would run and be counted; without
        // it, calls would be 0 in any case.
        QTest::qWait(30);
        QCOMPARE(calls.load(), 0);
    }

    void concurrentPostsAddsAndRemoves() {
        NotificationCenter center;
        std::atomic<int> calls{0};
        // Stays registered throughout and must see every post: 4 threads with 500 posts each make
        // 2000. The observers the threads add and remove meanwhile count nothing.
        center.addObserver(DidSave, nullptr, nullptr, [&](const Notification&) { ++calls; });
        QList<QThread*> threads;
        for (int t = 0; t < 4; ++t)
            threads << QThread::create([&] {
                for (int i = 0; i < 500; ++i) {
                    const auto token =
                        center.addObserver(DidSave, nullptr, nullptr, [](const Notification&) {});
                    center.postNotificationName(DidSave);
                    center.removeObserver(token);
                }
            });
        for (QThread* t : threads)
            t->start();
        for (QThread* t : threads) {
            // The time limit turns a deadlock into a failed test instead of a hang.
            QVERIFY(t->wait(20000));
            delete t;
        }
        QCOMPARE(calls.load(), 2000);
    }
};

// Provides an application object without a GUI, whose event loop the main-queue deliveries run on.
QTEST_GUILESS_MAIN(TestNotificationCenter)
#include "tst_notificationcenter.moc"
