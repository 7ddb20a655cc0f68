/*
 * Tests the queues, groups, operations and the clock with real threads. Work is held back by
 * semaphores, gates or short sleeps so that a test can look at a state in between, then let go and
 * waited for. Blocks aimed at the main queue need the main thread's event loop, so those tests
 * wait with the QTRY macros, which keep it running. Operations are followed through readiness,
 * start, cancellation and finish, both inside a queue and started by hand.
 */
#include "Clock.h"
#include "Dispatch.h"
#include "DispatchGroup.h"
#include "Operation.h"
#include "OperationQueue.h"

#include <QtTest>
#include <atomic>

namespace {

// Tracks how many blocks run at once and the most seen.
struct Concurrency {
    std::atomic<int> now{0};
    std::atomic<int> most{0};
    // Each caller works with the count that its own increment returned, so a peak is noted even if
    // another thread leaves straight afterwards.
    void enter() {
        int n = ++now;
        int seen = most.load();
        // A failed exchange reloads seen, and the loop ends once the stored peak is at least n. If
        // threads with 2 and 3 race and 3 is stored first, the one with 2 reads 3 and gives up, so
        // the peak never drops.
        while (n > seen && !most.compare_exchange_weak(seen, n)) {
        }
    }
    void leave() { --now; }
};

// An operation that finishes later, on another thread, as network operations do.
class DeferredOperation : public Operation {
public:
    // Returning true means that the operation isn't over when main() returns, but only when
    // finish() is called.
    bool isConcurrent() const override { return true; }
    std::atomic<bool> mainReturned{false};

protected:
    void main() override {
        // Holding self keeps the operation alive until finish() has run, even if its other owners
        // let go. shared_from_this() needs the object to be owned by a shared_ptr already, hence
        // make_shared in the tests.
        DispatchQueue::global().async([this, self = shared_from_this()] {
            QThread::msleep(30);
            finish();
        });
        mainReturned = true;
    }
};

// A concurrent operation held back by a gate of its own, as a paused network operation is; it ends
// when told to, or at once when cancelled.
class GatedOperation : public Operation {
public:
    explicit GatedOperation(bool open = true) : m_open(open) {}
    bool isConcurrent() const override { return true; }
    // Both conditions count: the operation's own gate and whatever the base class asks for, such
    // as finished dependencies.
    bool isReady() const override { return m_open.load() && Operation::isReady(); }
    void cancel() override {
        // The flag is set before finish(), because finishing can start the next operation within
        // the same call. One that isn't executing yet is left alone here; main() ends it once it
        // is started.
        Operation::cancel();
        if (isExecuting())
            finish();
    }
    bool open() {
        m_open = true;
        // Opening the gate changes nothing by itself; this call is what lets a queue look again
        // and start the operation. The result is false when no queue holds it.
        return readinessChanged();
    }
    void end() { finish(); }

    std::atomic<int> mains{0};
    std::atomic<bool> cancelledAtMain{false};
    std::atomic<bool> mainOnMainThread{false};

protected:
    void main() override {
        ++mains;
        // Recorded on entry, so a later cancel() doesn't alter it. An operation cancelled before
        // its start has to finish here, as nothing else would end it.
        cancelledAtMain = isCancelled();
        mainOnMainThread = DispatchQueue::isMainThread();
        if (cancelledAtMain)
            finish();
    }

private:
    std::atomic<bool> m_open;
};

} // namespace

// Many blocks capture the locals of a test by reference, so a test has to wait for its blocks
// before it returns.
class TestDispatch : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void syncToMainFromWorkerWaitsForMainThread() {
        std::atomic<bool> ranOnMain{false};
        std::atomic<bool> sawResult{false};
        DispatchQueue::global().async([&] {
            int value = 0;
            DispatchQueue::main().sync([&] {
                ranOnMain = DispatchQueue::isMainThread();
                value = 42;
            });
            sawResult = value == 42;
        });
        // Has to keep the event loop running: a plain blocking wait would stop the main thread
        // from serving the worker's sync(), and both would hang.
        QTRY_VERIFY(sawResult.load());
        QVERIFY(ranOnMain.load());
    }

    void syncToMainFromMainRunsInline() {
        bool ran = false;
        // Queuing the block and waiting for it would hang here, since the waiting thread is the
        // one that has to run it.
        DispatchQueue::main().sync([&] { ran = true; });
        QVERIFY(ran);
    }

    void serialQueueRunsInOrderOneAtATime() {
        DispatchQueue queue(QStringLiteral("com.corvalen.Skimlark.test.serial"));
        Concurrency concurrency;
        // Has no lock; appending is sound only as long as the queue runs one block at a time.
        QList<int> order;
        for (int i = 0; i < 200; ++i)
            queue.async([&, i] {
                concurrency.enter();
                order.append(i);
                concurrency.leave();
            });
        // An empty block lines up behind the 200 others, so its return means that they have all
        // run.
        queue.sync([] {});
        QCOMPARE(order.size(), 200);
        for (int i = 0; i < 200; ++i)
            QCOMPARE(order[i], i);
        QCOMPARE(concurrency.most.load(), 1);
    }

    void reentrantSyncOnSameSerialQueueRunsInline() {
        DispatchQueue a(QStringLiteral("a"));
        DispatchQueue b(QStringLiteral("b"));
        QStringList trail;
        a.sync([&] {
            trail << QStringLiteral("a");
            a.sync([&] { trail << QStringLiteral("a again"); });
            // b runs on another thread while a's holder waits; coming back to a must not deadlock.
            b.sync([&] {
                trail << QStringLiteral("b");
                // Queue a is still held by the outer block, which waits for b. The call has to be
                // recognised as nested through b, although the thread is a different one. All the
                // calls are synchronous, so the trail has one fixed order and needs no lock.
                a.sync([&] { trail << QStringLiteral("a from b"); });
            });
        });
        QCOMPARE(trail, (QStringList{"a", "a again", "b", "a from b"}));
    }

    void serialQueueOutlivedByItsPendingBlocks() {
        std::atomic<int> ran{0};
        {
            // The sleeps leave blocks pending when the queue object goes out of scope. The counter
            // is declared outside because the blocks still use it after that.
            DispatchQueue queue(QStringLiteral("short-lived"));
            for (int i = 0; i < 20; ++i)
                queue.async([&] {
                    QThread::msleep(1);
                    ++ran;
                });
        }
        QTRY_COMPARE(ran.load(), 20);
    }

    void afterWaitsAtLeastTheDelay() {
        DispatchQueue queue(QStringLiteral("delayed"));
        QElapsedTimer timer;
        // Started before the block is scheduled, so the measured time can't come out shorter than
        // the real delay.
        timer.start();
        std::atomic<qint64> firedAt{-1};
        std::atomic<bool> onQueue{false};
        queue.after(80, [&] {
            // Stored before firedAt, because the test goes on as soon as firedAt is no longer -1.
            onQueue = queue.isCurrent();
            firedAt = timer.elapsed();
        });
        QTRY_VERIFY(firedAt.load() >= 0);
        QVERIFY2(firedAt.load() >= 80, qPrintable(QString::number(firedAt.load())));
        QVERIFY(onQueue.load());
    }

    void groupNotifiesAndWaits() {
        DispatchGroup group;
        std::atomic<int> done{0};
        for (int i = 0; i < 5; ++i)
            group.async(DispatchQueue::global(), [&] {
                QThread::msleep(60);
                ++done;
            });
        bool notified = false;
        int doneAtNotify = -1;
        group.notify(DispatchQueue::main(), [&] {
            notified = true;
            doneAtNotify = done;
        });
        // The blocks sleep for 60 ms, so a wait of 10 ms has to time out.
        QVERIFY(!group.wait(10));
        QVERIFY(group.wait(5000));
        QCOMPARE(done.load(), 5);
        // The main thread was blocked in wait() until now, so the notification can run only once
        // the event loop turns again. A count of 5 shows that it came after all the blocks.
        QTRY_VERIFY(notified);
        QCOMPARE(doneAtNotify, 5);

        // An empty group notifies at once and does not block.
        bool emptyNotified = false;
        DispatchGroup empty;
        QVERIFY(empty.wait(0));
        empty.notify(DispatchQueue::main(), [&] { emptyNotified = true; });
        QTRY_VERIFY(emptyNotified);
    }

    void groupEnterLeaveAcrossThreads() {
        DispatchGroup group;
        group.enter();
        group.enter();
        // The blocks hold copies of the group, and leaving through a copy has to count for the
        // original too.
        DispatchQueue::main().after(30, [group]() mutable { group.leave(); });
        DispatchQueue::global().async([group]() mutable { group.leave(); });
        // Certain to fail whatever the worker does: the other leave() needs the main event loop,
        // which hasn't run since it was scheduled.
        QVERIFY(!group.wait(0));
        bool emptied = false;
        group.notify(DispatchQueue::main(), [&] { emptied = true; });
        QTRY_VERIFY(emptied);
        QVERIFY(group.wait(0));
    }

    void semaphoreWaitTimesOutThenSucceeds() {
        // A worker blocks on a semaphore that the main queue signals later, as the sync operations do.
        QSemaphore semaphore(0);
        // 0 means not done yet, 1 that the short wait timed out and the long one succeeded, 2
        // anything else. The worker sets it last, after its final use of the semaphore.
        std::atomic<int> outcome{0};
        DispatchQueue::global().async([&] {
            bool early = semaphore.tryAcquire(1, 20);
            bool later = semaphore.tryAcquire(1, 5000);
            outcome = (!early && later) ? 1 : 2;
        });
        DispatchQueue::main().after(100, [&] { semaphore.release(); });
        QTRY_VERIFY(outcome.load() != 0);
        QCOMPARE(outcome.load(), 1);
    }

    void operationQueueWidthChangesWhileRunning() {
        OperationQueue queue(QStringLiteral("com.corvalen.Skimlark.test.ops"));
        queue.setMaxConcurrentOperationCount(1);
        QSemaphore gate(0);
        Concurrency first;
        for (int i = 0; i < 4; ++i)
            queue.addOperationWithBlock([&] {
                first.enter();
                gate.acquire();
                first.leave();
            });
        QTRY_COMPARE(first.now.load(), 1);
        // Gives a second block time to start wrongly; a check at once could pass too early.
        QTest::qWait(30);
        QCOMPARE(first.now.load(), 1);
        // Counts the running operation and the three waiting ones.
        QCOMPARE(queue.operationCount(), 4);

        queue.setMaxConcurrentOperationCount(3);
        QTRY_COMPARE(first.now.load(), 3);

        // Narrowed while three run: they finish, later ones then run one at a time.
        queue.setMaxConcurrentOperationCount(1);
        Concurrency second;
        for (int i = 0; i < 4; ++i)
            queue.addOperationWithBlock([&] {
                second.enter();
                QThread::msleep(10);
                second.leave();
            });
        // Four permits, though only three blocks are waiting: the fourth block of the first batch
        // has yet to start and would otherwise block for good, and the wait below with it.
        gate.release(4);
        queue.waitUntilAllOperationsAreFinished();
        QCOMPARE(queue.operationCount(), 0);
        QCOMPARE(first.most.load(), 3);
        QCOMPARE(second.most.load(), 1);
    }

    void cancelAllOperationsCallsEachCompletionOnce() {
        OperationQueue queue;
        queue.setMaxConcurrentOperationCount(1);
        QSemaphore gate(0);
        std::atomic<int> mainsRun{0};
        QList<std::shared_ptr<Operation>> operations;
        // An atomic can't be moved, so each one lives on the heap. Its address stays the same
        // while the vector grows, and the completion blocks rely on that.
        std::vector<std::unique_ptr<std::atomic<int>>> completions;
        for (int i = 0; i < 5; ++i) {
            auto operation = Operation::blockOperationWithBlock([&, i] {
                if (i == 0)
                    gate.acquire();
                ++mainsRun;
            });
            completions.push_back(std::make_unique<std::atomic<int>>(0));
            operation->setCompletionBlock([counter = completions.back().get()] { ++*counter; });
            operations << operation;
            queue.addOperation(operation);
        }
        // Without this wait the first operation might be cancelled before it starts, and then no
        // main block would run at all.
        QTRY_VERIFY(operations[0]->isExecuting());
        queue.cancelAllOperations();
        for (const auto& operation : operations)
            QVERIFY(operation->isCancelled());
        gate.release();
        queue.waitUntilAllOperationsAreFinished();
        QCOMPARE(mainsRun.load(), 1); // only the one already running
        for (int i = 0; i < 5; ++i) {
            QVERIFY(operations[i]->isFinished());
            QVERIFY(!operations[i]->isExecuting());
            // Read without a retry, so the completion blocks have to be done before the wait for
            // the queue returns. The four cancelled before their start still finish and complete
            // once.
            QCOMPARE(completions[i]->load(), 1);
        }
        QVERIFY(!operations[0]->completionBlock()); // released after the call
    }

    void dependencyAcrossQueuesHoldsBackTheDependent() {
        OperationQueue first, second;
        QSemaphore gate(0);
        QStringList trail;
        QMutex trailMutex;
        auto log = [&](const QString& s) {
            QMutexLocker l(&trailMutex);
            trail << s;
        };
        auto a = Operation::blockOperationWithBlock([&] {
            gate.acquire();
            log(QStringLiteral("a"));
        });
        auto b = Operation::blockOperationWithBlock([&] { log(QStringLiteral("b")); });
        b->addDependency(a);
        QVERIFY(!b->isReady());
        // The dependent is queued first, before its dependency is in any queue, so only the
        // dependency can hold it back.
        second.addOperation(b);
        first.addOperation(a);
        QTest::qWait(30);
        QVERIFY(!b->isExecuting() && !b->isFinished());
        gate.release();
        // Waiting for the second queue is enough, because b can't finish before a has.
        second.waitUntilAllOperationsAreFinished();
        QCOMPARE(trail, (QStringList{"a", "b"}));
    }

    void concurrentOperationEndsWhenItFinishes() {
        auto operation = std::make_shared<DeferredOperation>();
        std::atomic<int> completions{0};
        operation->setCompletionBlock([&] { ++completions; });
        std::atomic<bool> executingAfterMain{false};
        DispatchQueue::global().sync([&] {
            operation->start();
            // Either state is right: the worker may already have finished the operation by the
            // time this is read.
            executingAfterMain = operation->isExecuting() || operation->isFinished();
            operation->waitUntilFinished();
        });
        QVERIFY(operation->mainReturned.load());
        QVERIFY(executingAfterMain.load());
        QVERIFY(operation->isFinished());
        QCOMPARE(completions.load(), 1);
    }

    void concurrentOperationStartsOnTheThreadThatMadeItDue() {
        OperationQueue queue;
        auto operation = std::make_shared<GatedOperation>();
        queue.addOperation(operation);
        // Started within addOperation: no worker thread is needed to set it going.
        QCOMPARE(operation->mains.load(), 1);
        QVERIFY(operation->mainOnMainThread.load());
        QVERIFY(operation->isExecuting());
        operation->end();
        queue.waitUntilAllOperationsAreFinished();
        QVERIFY(operation->isFinished());
    }

    void cancelledConcurrentOperationEndsItsOwnWay() {
        auto operation = std::make_shared<GatedOperation>();
        std::atomic<int> completions{0};
        operation->setCompletionBlock([&] { ++completions; });
        operation->cancel();
        // Unlike the cancelled block operations above, whose blocks are skipped, a concurrent one
        // still gets its main() call and has to end itself there.
        operation->start();
        // Its main() ran and saw the cancellation; the operation ended when main() finished it.
        QCOMPARE(operation->mains.load(), 1);
        QVERIFY(operation->cancelledAtMain.load());
        QVERIFY(operation->isFinished());
        QCOMPARE(completions.load(), 1);
    }

    void ownReadinessHoldsBackUntilChanged() {
        OperationQueue queue;
        auto held = std::make_shared<GatedOperation>(false);
        // The queue has a free slot, so only the closed gate keeps main() from running.
        queue.addOperation(held);
        QCOMPARE(held->mains.load(), 0);
        QCOMPARE(queue.operationCount(), 1);
        QVERIFY(held->open());
        QCOMPARE(held->mains.load(), 1);
        held->end();
        queue.waitUntilAllOperationsAreFinished();

        auto loose = std::make_shared<GatedOperation>(false);
        QVERIFY(!loose->open()); // no queue holds it
        QCOMPARE(loose->mains.load(), 0);
    }

    void cancelAllCancelsWaitingOnesBeforeTheRunningOne() {
        OperationQueue queue;
        queue.setMaxConcurrentOperationCount(1);
        QList<std::shared_ptr<GatedOperation>> operations;
        for (int i = 0; i < 3; ++i) {
            operations << std::make_shared<GatedOperation>();
            queue.addOperation(operations.last());
        }
        QCOMPARE(operations[0]->mains.load(), 1);
        QCOMPARE(operations[1]->mains.load(), 0);
        // The running one ends as it is cancelled and the next ones start at once: cancelled already.
        queue.cancelAllOperations();
        for (const auto& operation : operations) {
            QCOMPARE(operation->mains.load(), 1);
            QVERIFY(operation->isCancelled());
        }
        // This one entered main() when it was added, before the cancellation.
        QVERIFY(!operations[0]->cancelledAtMain.load());
        QVERIFY(operations[1]->cancelledAtMain.load());
        QVERIFY(operations[2]->cancelledAtMain.load());
        queue.waitUntilAllOperationsAreFinished();
    }

    void suspendedQueueStartsNothing() {
        // A weak pointer, so that the test itself doesn't keep the operation alive and can see
        // whether the queue has let it go.
        std::weak_ptr<Operation> dropped;
        std::atomic<int> ran{0};
        auto running = std::make_shared<GatedOperation>();
        {
            OperationQueue queue;
            queue.setMaxConcurrentOperationCount(1);
            queue.setSuspended(true);
            QVERIFY(queue.isSuspended());
            queue.addOperationWithBlock([&] { ++ran; });
            QTest::qWait(30);
            QCOMPARE(ran.load(), 0);
            queue.setSuspended(false);
            queue.waitUntilAllOperationsAreFinished();
            QCOMPARE(ran.load(), 1);

            // Takes the only slot, so the block added next has to wait and is still waiting when
            // the queue is suspended.
            queue.addOperation(running);
            auto waiting = queue.addOperationWithBlock([&] { ++ran; });
            dropped = waiting;
            queue.setSuspended(true);
            QCOMPARE(running->mains.load(), 1);
        }
        // Destroyed while suspended: the one it never started is let go; the running one goes on.
        QVERIFY(dropped.expired());
        // The queue is gone by now, so finishing must work without it.
        running->end();
        QVERIFY(running->isFinished());
        QTest::qWait(30);
        // Still 1 from the first block; the dropped one never ran.
        QCOMPARE(ran.load(), 1);
    }

    void clockCanBeFixed() {
        // 12:00 at an offset of 3600 seconds is 11:00 UTC. Date-times compare by instant, so the
        // first check passes in either zone, and the second shows that now() is given in UTC.
        const QDateTime fixed(QDate(2020, 2, 29), QTime(12, 0), QTimeZone(3600));
        Clock::setNow(fixed);
        QCOMPARE(Clock::now(), fixed);
        QCOMPARE(Clock::now().timeSpec(), Qt::UTC);
        // An invalid date-time brings the real clock back. The fixed time is shared by all callers
        // of Clock, so it must not be left set for later tests.
        Clock::setNow(QDateTime());
        QVERIFY(qAbs(Clock::now().secsTo(QDateTime::currentDateTimeUtc())) < 5);
        QCOMPARE(Clock::now().timeSpec(), Qt::UTC);
    }
};

QTEST_GUILESS_MAIN(TestDispatch)
#include "tst_dispatch.moc"
