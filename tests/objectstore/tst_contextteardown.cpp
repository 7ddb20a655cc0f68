#include "StoreFixture.h"

#include "Dispatch.h"

#include <QAtomicInt>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTest>
#include <QThread>

// A context dropped off its queue ends later, on that queue. Whatever it stands on (its parent,
// the coordinator, the model) must still be there when it does, even when they are let go of
// right after the drop, as a quitting program does.

namespace {

// What one round's ending objects saw.
struct Witnesses {
    std::weak_ptr<const ManagedObjectModel> model; // the coordinator holds the only strong reference
    QAtomicInt parentGone;
    QAtomicInt ended;
    QAtomicInt endedTooLate;
};

// A bookmark that notes, as it ends with its context, whether the model and its context's parent
// were still there. Its entity is read as any ending object may.
class WitnessBookmark : public ManagedObject {
public:
    explicit WitnessBookmark(std::shared_ptr<Witnesses> witnesses) : m_witnesses(std::move(witnesses)) {}
    ~WitnessBookmark() override {
        const bool entityRead = entity()->name() == QLatin1String("Bookmark");
        if (!entityRead || m_witnesses->model.expired() || m_witnesses->parentGone.loadAcquire())
            m_witnesses->endedTooLate.ref();
        m_witnesses->ended.ref();
    }

private:
    std::shared_ptr<Witnesses> m_witnesses;
};

// Sets `gone` once the context has ended: its observers are the last thing it lets go of.
void markEnd(ManagedObjectContext* context, const std::shared_ptr<Witnesses>& witnesses) {
    std::shared_ptr<void> marker(nullptr, [witnesses](void*) { witnesses->parentGone.storeRelease(1); });
    context->addObserver(ContextNotification::Name::DidSave, [marker](const ContextNotification&) {});
}

} // namespace

class TestContextTeardown : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void droppedContextEndsBeforeWhatItUses_data();
    void droppedContextEndsBeforeWhatItUses();
    void workInANewChildIsWaitedForFromItsQueueing_data();
    void workInANewChildIsWaitedForFromItsQueueing();
};

void TestContextTeardown::droppedContextEndsBeforeWhatItUses_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("dropped on the main thread") << QStringLiteral("main");
    QTest::newRow("dropped on a worker") << QStringLiteral("worker");
    QTest::newRow("grandchild dropped, then its parent") << QStringLiteral("grandchild");
    QTest::newRow("its last block reads through the parent") << QStringLiteral("readsParent");
}

void TestContextTeardown::droppedContextEndsBeforeWhatItUses() {
    QFETCH(QString, how);
    constexpr int Rounds = 200;
    constexpr int Objects = 20;
    for (int round = 0; round < Rounds; ++round) {
        auto witnesses = std::make_shared<Witnesses>();
        auto f = std::make_unique<StoreFixture>();
        const_cast<EntityDescription*>(f->model->entity("Bookmark"))->setFactory([witnesses] {
            return new WitnessBookmark(witnesses);
        });
        witnesses->model = f->model;
        f->model.reset();

        ManagedObject* account = f->insert(f->main.get(), "Account");
        QVERIFY(f->main->save());
        const ManagedObjectID accountID = account->objectID();

        std::unique_ptr<ManagedObjectContext> middle;
        std::unique_ptr<ManagedObjectContext> context = f->child();
        if (how == QLatin1String("grandchild")) {
            middle = std::move(context);
            context =
                std::make_unique<ManagedObjectContext>(ManagedObjectContext::ConcurrencyType::PrivateQueue);
            context->setParentContext(middle.get());
            markEnd(middle.get(), witnesses);
        } else {
            markEnd(f->main.get(), witnesses);
        }
        context->performAndWait([&] {
            for (int i = 0; i < Objects; ++i)
                f->insert(context.get(), "Bookmark", {{"bookmark_id", QString::number(i)}});
        });

        // The context's queue is busy when it is dropped, so its end waits behind that block.
        QSemaphore started, gate;
        QAtomicInt parentRead;
        context->perform([&, c = context.get()] {
            started.release();
            gate.acquire();
            QThread::msleep(2);
            if (how == QLatin1String("readsParent") && c->existingObjectWithID(accountID))
                parentRead.storeRelease(1);
        });
        started.acquire();
        if (how == QLatin1String("worker")) {
            QSemaphore dropped;
            DispatchQueue::global().async([&context, &dropped] {
                context.reset();
                dropped.release();
            });
            dropped.acquire();
        } else {
            context.reset(); // returns at once: the block under way is not waited for
        }
        gate.release();
        middle.reset();
        f.reset();

        QTRY_COMPARE_WITH_TIMEOUT(witnesses->ended.loadAcquire(), Objects, 20000);
        QCOMPARE(witnesses->endedTooLate.loadAcquire(), 0);
        QCOMPARE(parentRead.loadAcquire(), how == QLatin1String("readsParent") ? 1 : 0);
    }
}

// Work handed a new child of the main context on a worker queue: a quit's wait for the children
// covers it from the moment it is queued, while it waits its turn or runs, so the main context is
// still there for it; work whose turn comes after the main context ended does not run.
void TestContextTeardown::workInANewChildIsWaitedForFromItsQueueing_data() {
    QTest::addColumn<QString>("when");
    QTest::newRow("queued behind a busy worker") << QStringLiteral("queued");
    QTest::newRow("running") << QStringLiteral("running");
    QTest::newRow("main context ended before its turn") << QStringLiteral("parentEnded");
}

void TestContextTeardown::workInANewChildIsWaitedForFromItsQueueing() {
    QFETCH(QString, when);
    const bool running = when == QLatin1String("running");
    const bool parentEnded = when == QLatin1String("parentEnded");
    StoreFixture f;
    QVERIFY(ManagedObjectContext::waitForChildContexts(0));
    DispatchQueue worker(QStringLiteral("test.worker"));
    QSemaphore gate, started;
    if (!running)
        worker.async([&gate] { gate.acquire(); });
    // Whatever happens below, the work ends before what it uses goes.
    const auto openGate = qScopeGuard([&] {
        gate.release();
        ManagedObjectContext::waitForChildContexts(20000);
    });

    ManagedObjectContext* const main = f.main.get();
    QAtomicInt ran;
    ManagedObjectContext* parentSeen = nullptr;
    QString nameSeen;
    main->performInNewChild(worker, QStringLiteral("Marks"),
                            [&](std::unique_ptr<ManagedObjectContext> child) {
                                parentSeen = child->parentContext();
                                nameSeen = child->name();
                                if (running) {
                                    started.release();
                                    gate.acquire();
                                }
                                child->performAndWait([&] {
                                    f.insert(child.get(), "Bookmark", {{"bookmark_id", QStringLiteral("b")}});
                                    if (child->save())
                                        ran.storeRelease(1);
                                });
                            });
    if (running)
        QVERIFY(started.tryAcquire(1, 20000));
    if (parentEnded) {
        f.main.reset();
        gate.release();
        QVERIFY(ManagedObjectContext::waitForChildContexts(20000));
        // The worker has nothing left to run.
        worker.sync([] {});
        QCOMPARE(ran.loadAcquire(), 0);
        return;
    }

    // A quit now would find it and wait, and give up after its time.
    QVERIFY(!ManagedObjectContext::waitForChildContexts(100));
    QCOMPARE(ran.loadAcquire(), 0);
    gate.release();
    QVERIFY(ManagedObjectContext::waitForChildContexts(20000));
    QCOMPARE(ran.loadAcquire(), 1);
    QCOMPARE(parentSeen, main);
    QCOMPARE(nameSeen, QStringLiteral("Marks"));
    // What it saved reached the main context.
    QCOMPARE(main->countForFetchRequest(fetch(QStringLiteral("Bookmark"))), qint64(1));
}

QTEST_MAIN(TestContextTeardown)
#include "tst_contextteardown.moc"
