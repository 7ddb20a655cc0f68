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

DispatchQueue::DispatchQueue(Kind kind, const QString& label, bool) : d(std::make_unique<Private>()) {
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

const QString& DispatchQueue::label() const { return d->label; }
DispatchQueue::Kind DispatchQueue::kind() const { return d->kind; }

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

void DispatchQueue::async(Block block) {
    switch (d->kind) {
    case Kind::Main:
        QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(block), Qt::QueuedConnection);
        return;
    case Kind::Concurrent:
        dispatchPool().start([this, block = std::move(block)] {
            RunningScope scope(this);
            block();
        });
        return;
    case Kind::Serial: {
        QMutexLocker lock(&d->mutex);
        d->pending.push_back(std::move(block));
        if (d->draining)
            return;
        d->draining = true;
        lock.unlock();
        dispatchPool().start([this] {
            RunningScope scope(this);
            for (;;) {
                Block next;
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

void DispatchQueue::sync(Block block) {
    if (isCurrent() && d->kind != Kind::Concurrent) {
        block();
        return;
    }
    if (d->kind == Kind::Main) {
        QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(block), Qt::BlockingQueuedConnection);
        return;
    }
    if (d->kind == Kind::Concurrent) {
        RunningScope scope(this);
        block();
        return;
    }
    QMutex doneMutex;
    QWaitCondition doneCondition;
    bool done = false;
    async([&] {
        block();
        QMutexLocker l(&doneMutex);
        done = true;
        doneCondition.wakeAll();
    });
    QMutexLocker l(&doneMutex);
    while (!done)
        doneCondition.wait(&doneMutex);
}

void DispatchQueue::after(int milliseconds, Block block) {
    // The timer lives on the main thread; the block then goes to this queue.
    auto fire = [this, block = std::move(block)]() mutable {
        if (d->kind == Kind::Main)
            block();
        else
            async(std::move(block));
    };
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [milliseconds, fire = std::move(fire)]() mutable {
            QTimer::singleShot(milliseconds, QCoreApplication::instance(), std::move(fire));
        },
        Qt::QueuedConnection);
}
