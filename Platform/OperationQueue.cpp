/*
 * Holds operations in the order added and starts those that are ready while the width allows. The
 * shared state lives in Core, which queued operations also own, so work goes on after the queue
 * object is gone. Adding, resuming, widening and finishing all end in schedule(), which picks the
 * due operations under the core's mutex and starts them after releasing it. An operation leaves
 * the list through operationFinished(), which schedules again for the freed place.
 */
#include "OperationQueue.h"

#include "Dispatch.h"

#include <QMutex>
#include <QSet>
#include <QWaitCondition>
#include <vector>

struct OperationQueue::Core {
    mutable QMutex mutex;
    QWaitCondition emptied;
    QString name;
    int width = DefaultMaxConcurrentOperationCount;
    bool suspended = false;
    QList<std::shared_ptr<Operation>> operations;
    // Operations picked to run and not yet removed, a subset of `operations`. The raw pointers
    // stay valid because that list owns the objects. Its size is what counts against `width`.
    QSet<const Operation*> started;
};

OperationQueue::OperationQueue(const QString& name) : d(std::make_shared<Core>()) {
    d->name = name;
}

// Operations still queued hold the core and finish on their own; those a suspended queue holds
// back would never start, so they are let go with it.
OperationQueue::~OperationQueue() {
    QList<std::shared_ptr<Operation>> unstarted;
    {
        QMutexLocker lock(&d->mutex);
        if (!d->suspended)
            return;
        d->operations.removeIf([&](const auto& operation) {
            if (d->started.contains(operation.get()))
                return false;
            unstarted.append(operation);
            return true;
        });
        if (d->operations.isEmpty())
            d->emptied.wakeAll();
    }
    // Detached after the core's mutex is released. This ends the ownership cycle between core and
    // operation, and lets the operation be added to another queue.
    for (const auto& operation : std::as_const(unstarted))
        detach(*operation);
}

QString OperationQueue::name() const {
    QMutexLocker lock(&d->mutex);
    return d->name;
}

void OperationQueue::setName(const QString& name) {
    QMutexLocker lock(&d->mutex);
    d->name = name;
}

int OperationQueue::maxConcurrentOperationCount() const {
    QMutexLocker lock(&d->mutex);
    return d->width;
}

void OperationQueue::setMaxConcurrentOperationCount(int count) {
    {
        QMutexLocker lock(&d->mutex);
        // Negative counts all mean no limit; 0 is kept and starts nothing.
        d->width = count < 0 ? DefaultMaxConcurrentOperationCount : count;
    }
    schedule(d);
}

void OperationQueue::addOperation(const std::shared_ptr<Operation>& operation) {
    if (!operation)
        return;
    // Claiming comes before appending, so an operation cannot enter two queues or the same one
    // twice.
    if (!attach(d, *operation)) {
        qWarning("OperationQueue: operation already queued or started");
        return;
    }
    {
        QMutexLocker lock(&d->mutex);
        d->operations.append(operation);
    }
    schedule(d);
}

std::shared_ptr<Operation> OperationQueue::addOperationWithBlock(Block block) {
    auto operation = Operation::blockOperationWithBlock(std::move(block));
    addOperation(operation);
    return operation;
}

QList<std::shared_ptr<Operation>> OperationQueue::operations() const {
    QMutexLocker lock(&d->mutex);
    return d->operations;
}

int OperationQueue::operationCount() const {
    QMutexLocker lock(&d->mutex);
    return int(d->operations.size());
}

bool OperationQueue::isSuspended() const {
    QMutexLocker lock(&d->mutex);
    return d->suspended;
}

void OperationQueue::setSuspended(bool suspended) {
    {
        QMutexLocker lock(&d->mutex);
        d->suspended = suspended;
    }
    schedule(d);
}

void OperationQueue::cancelAllOperations() {
    // Last added first: a running operation that ends as it is cancelled makes the next one due,
    // which must then be cancelled already.
    const auto all = operations();
    for (auto it = all.crbegin(); it != all.crend(); ++it)
        (*it)->cancel();
}

void OperationQueue::waitUntilAllOperationsAreFinished() {
    // Must not be called from one of the queue's own operations, which stays in the list until it
    // ends.
    QMutexLocker lock(&d->mutex);
    while (!d->operations.isEmpty())
        d->emptied.wait(&d->mutex);
}

void OperationQueue::schedule(const std::shared_ptr<Core>& core) {
    std::vector<std::shared_ptr<Operation>> due;
    {
        QMutexLocker lock(&core->mutex);
        if (core->suspended)
            return;
        for (const auto& operation : std::as_const(core->operations)) {
            // With width 2 and two operations started, the pass stops here; width -1 skips the
            // test.
            if (core->width >= 0 && core->started.size() >= core->width)
                break;
            // An operation that is not ready is passed over, not waited for, so a later one that
            // is ready may start before it.
            if (core->started.contains(operation.get()) || !operation->isReady())
                continue;
            // Marked while still locked, so a pass on another thread cannot pick the same
            // operation.
            core->started.insert(operation.get());
            due.push_back(operation);
        }
    }
    for (auto& operation : due) {
        // Started without the mutex: a concurrent operation may finish inside start(), which comes
        // back through operationFinished() to this function.
        if (operation->isConcurrent())
            operation->start();
        else
            DispatchQueue::global().async([operation] { operation->start(); });
    }
}

void OperationQueue::operationFinished(const std::shared_ptr<Core>& core, Operation* operation) {
    {
        QMutexLocker lock(&core->mutex);
        // Reached only after the completion block returned, so a running completion block still
        // occupies a place.
        core->started.remove(operation);
        core->operations.removeIf([operation](const auto& o) { return o.get() == operation; });
        if (core->operations.isEmpty())
            core->emptied.wakeAll();
    }
    schedule(core);
}
