#include "Dispatch.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QMutex>
#include <QRunnable>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QWaitCondition>
#include <deque>
#include <vector>

namespace {

// Blocks may wait on other queues, so the pool must not run dry: it grows well past the core count.
QThreadPool& dispatchPool() {
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(std::max(64, QThread::idealThreadCount() * 8));
        p->setExpiryTimeout(30000);
        return p;
    }();
    return *pool;
}

// The queues whose blocks the current thread is running, innermost last.
thread_local std::vector<const DispatchQueue*> t_running;

struct RunningScope {
    explicit RunningScope(const DispatchQueue* q) { t_running.push_back(q); }
    ~RunningScope() { t_running.pop_back(); }
};

} // namespace

struct DispatchQueue::Private {
    QString label;
    Kind kind;
    // Serial queues: pending blocks and whether a worker is draining them.
    QMutex mutex;
    std::deque<Block> pending;
    bool draining = false;
};

DispatchQueue::DispatchQueue(Kind kind, const QString& label, bool) : d(std::make_shared<Private>()) {
    d->label = label;
    d->kind = kind;
}

DispatchQueue::DispatchQueue(const QString& label, Kind kind) : DispatchQueue(kind, label, true) {
    Q_ASSERT(kind != Kind::Main);
}

DispatchQueue::~DispatchQueue() = default;

DispatchQueue& DispatchQueue::main() {
    static DispatchQueue* q = new DispatchQueue(Kind::Main, QStringLiteral("main"), true);
    return *q;
}

DispatchQueue& DispatchQueue::global() {
    static DispatchQueue* q = new DispatchQueue(Kind::Concurrent, QStringLiteral("global"), true);
    return *q;
}

const QString& DispatchQueue::label() const {
    return d->label;
}
DispatchQueue::Kind DispatchQueue::kind() const {
    return d->kind;
}

bool DispatchQueue::isMainThread() {
    auto* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

bool DispatchQueue::isCurrent() const {
    if (d->kind == Kind::Main)
        return isMainThread();
    for (const DispatchQueue* q : t_running)
        if (q == this)
            return true;
    return false;
}

namespace {

// Queues a block on a queue's shared state; `queue` only identifies the queue to isCurrent(), so
// a delayed block may still arrive after the queue object itself is gone.
void enqueue(const std::shared_ptr<DispatchQueue::Private>& d, const DispatchQueue* queue,
             DispatchQueue::Block block) {
    switch (d->kind) {
    case DispatchQueue::Kind::Main:
        QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(block), Qt::QueuedConnection);
        return;
    case DispatchQueue::Kind::Concurrent:
        dispatchPool().start([queue, block = std::move(block)] {
            RunningScope scope(queue);
            block();
        });
        return;
    case DispatchQueue::Kind::Serial: {
        QMutexLocker lock(&d->mutex);
        d->pending.push_back(std::move(block));
        if (d->draining)
            return;
        d->draining = true;
        lock.unlock();
        dispatchPool().start([queue, d] {
            RunningScope scope(queue);
            for (;;) {
                DispatchQueue::Block next;
                {
                    QMutexLocker l(&d->mutex);
                    if (d->pending.empty()) {
                        d->draining = false;
                        return;
                    }
                    next = std::move(d->pending.front());
                    d->pending.pop_front();
                }
                next();
            }
        });
        return;
    }
    }
}

} // namespace

void DispatchQueue::async(Block block) {
    enqueue(d, this, std::move(block));
}

void DispatchQueue::sync(Block block) {
    if (isCurrent() && d->kind != Kind::Concurrent) {
        block();
        return;
    }
    if (d->kind == Kind::Main) {
        QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(block),
                                  Qt::BlockingQueuedConnection);
        return;
    }
    if (d->kind == Kind::Concurrent) {
        RunningScope scope(this);
        block();
        return;
    }
    // The caller is blocked while the block runs elsewhere, so the queues it holds stay held: a
    // nested sync back onto one of them must run inline rather than wait for itself.
    const std::vector<const DispatchQueue*> callerQueues = t_running;
    QMutex doneMutex;
    QWaitCondition doneCondition;
    bool done = false;
    async([&] {
        for (const DispatchQueue* q : callerQueues)
            t_running.push_back(q);
        block();
        t_running.resize(t_running.size() - callerQueues.size());
        QMutexLocker l(&doneMutex);
        done = true;
        doneCondition.wakeAll();
    });
    QMutexLocker l(&doneMutex);
    while (!done)
        doneCondition.wait(&doneMutex);
}

void DispatchQueue::after(int milliseconds, Block block) {
    // The timer lives on the main thread; the block then goes to this queue. A precise timer, as a
    // coarse one may fire early.
    auto fire = [queue = this, d = d, block = std::move(block)]() mutable {
        if (d->kind == Kind::Main)
            block();
        else
            enqueue(d, queue, std::move(block));
    };
    if (isMainThread()) {
        QTimer::singleShot(milliseconds, Qt::PreciseTimer, QCoreApplication::instance(), std::move(fire));
        return;
    }
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [milliseconds, fire = std::move(fire)]() mutable {
            QTimer::singleShot(milliseconds, Qt::PreciseTimer, QCoreApplication::instance(), std::move(fire));
        },
        Qt::QueuedConnection);
}
