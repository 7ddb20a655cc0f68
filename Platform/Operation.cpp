/*
 * Carries an operation through a one-way life: start() claims it, main() does the work, and
 * finish() records the end, calls the completion block, wakes waiters and tells the queue. The
 * state sits in Private behind one mutex, which is released before main(), a block or the queue is
 * called. This order matters because the scheduler locks its core first and then asks operations
 * isReady(); entering the queue with an operation's mutex held could deadlock. Cancelling,
 * finishing and dropping a dependency lead to OperationQueue::schedule(), since each may make an
 * operation due.
 */
#include "Operation.h"

#include "OperationQueue.h"

#include <QMutex>
#include <QWaitCondition>
#include <QtGlobal>
#include <vector>

struct Operation::Private {
    mutable QMutex mutex;
    QWaitCondition completed;
    bool started = false;
    bool cancelled = false;
    bool executing = false;
    bool finished = false;
    // Set after `finished`, once the completion block has returned; waitUntilFinished() waits for
    // this one.
    bool completionDone = false;
    QString name;
    Block completionBlock;
    QList<std::shared_ptr<Operation>> dependencies;
    // Weak, because a dependent already owns its dependencies; strong pointers both ways would
    // keep the two alive forever.
    std::vector<std::weak_ptr<Operation>> dependents;
    // The queue holding the operation, until it finishes.
    std::shared_ptr<OperationQueue::Core> queue;
};

namespace {

class BlockOperation : public Operation {
public:
    explicit BlockOperation(Block block) : m_block(std::move(block)) {}

protected:
    void main() override {
        if (m_block)
            m_block();
    }

private:
    Block m_block;
};

} // namespace

Operation::Operation() : d(std::make_unique<Private>()) {}
Operation::~Operation() = default;

std::shared_ptr<Operation> Operation::blockOperationWithBlock(Block block) {
    return std::make_shared<BlockOperation>(std::move(block));
}

void Operation::start() {
    const bool concurrent = isConcurrent();
    bool skip;
    {
        QMutexLocker lock(&d->mutex);
        if (d->started) {
            qWarning("Operation: started more than once");
            return;
        }
        d->started = true;
        // A concurrent operation is not skipped when cancelled: its main() still runs and has to
        // lead to finish(). Cancelling after this point no longer prevents main(), which must ask
        // isCancelled() itself.
        skip = d->cancelled && !concurrent;
        d->executing = !skip;
    }
    if (!skip)
        main();
    // A concurrent operation stays executing after main() returns, until its subclass calls
    // finish().
    if (skip || !concurrent)
        finish();
}

bool Operation::readinessChanged() {
    std::shared_ptr<OperationQueue::Core> queue;
    {
        QMutexLocker lock(&d->mutex);
        queue = d->queue;
    }
    if (queue)
        OperationQueue::schedule(queue);
    return bool(queue);
}

void Operation::finish() {
    Block completion;
    std::shared_ptr<OperationQueue::Core> queue;
    std::vector<std::weak_ptr<Operation>> dependents;
    {
        QMutexLocker lock(&d->mutex);
        // Makes a second call do nothing, so the completion block cannot run twice.
        if (d->finished)
            return;
        d->finished = true;
        d->executing = false;
        // Dropped once called, so whatever the block holds is released with it.
        completion = std::move(d->completionBlock);
        d->completionBlock = nullptr;
        queue = d->queue;
        dependents = d->dependents;
    }
    // Called without the mutex, as the block may query this operation and QMutex is not recursive.
    // The block must not wait for its own operation: `completionDone` is set only after it
    // returns.
    if (completion)
        completion();
    {
        QMutexLocker lock(&d->mutex);
        d->completionDone = true;
        // The queue's core owns the operation and the operation owns the core; letting go here
        // breaks that cycle.
        d->queue.reset();
        d->completed.wakeAll();
    }
    if (queue)
        OperationQueue::operationFinished(queue, this);
    // Dependents may sit in other queues, which the call above does not reach, so each one's own
    // queue is asked to look again.
    for (const auto& weak : dependents) {
        if (auto dependent = weak.lock()) {
            std::shared_ptr<OperationQueue::Core> dependentQueue;
            {
                QMutexLocker lock(&dependent->d->mutex);
                dependentQueue = dependent->d->queue;
            }
            if (dependentQueue)
                OperationQueue::schedule(dependentQueue);
        }
    }
}

void Operation::cancel() {
    std::shared_ptr<OperationQueue::Core> queue;
    {
        QMutexLocker lock(&d->mutex);
        if (d->cancelled || d->finished)
            return;
        d->cancelled = true;
        queue = d->queue;
    }
    // A cancelled operation is ready at once, so its queue can finish it without waiting.
    if (queue)
        OperationQueue::schedule(queue);
}

bool Operation::isCancelled() const {
    QMutexLocker lock(&d->mutex);
    return d->cancelled;
}

bool Operation::isExecuting() const {
    QMutexLocker lock(&d->mutex);
    return d->executing;
}

bool Operation::isFinished() const {
    QMutexLocker lock(&d->mutex);
    return d->finished;
}

bool Operation::isReady() const {
    QList<std::shared_ptr<Operation>> dependencies;
    {
        QMutexLocker lock(&d->mutex);
        if (d->cancelled)
            return true;
        // Works on a copy so that no two operation mutexes are held together. The queue calls this
        // under its core's mutex, so an override must not call back into the queue.
        dependencies = d->dependencies;
    }
    for (const auto& dependency : dependencies)
        if (!dependency->isFinished())
            return false;
    return true;
}

QString Operation::name() const {
    QMutexLocker lock(&d->mutex);
    return d->name;
}

void Operation::setName(const QString& name) {
    QMutexLocker lock(&d->mutex);
    d->name = name;
}

void Operation::setCompletionBlock(Block block) {
    QMutexLocker lock(&d->mutex);
    d->completionBlock = std::move(block);
}

Operation::Block Operation::completionBlock() const {
    QMutexLocker lock(&d->mutex);
    return d->completionBlock;
}

void Operation::addDependency(const std::shared_ptr<Operation>& operation) {
    if (!operation || operation.get() == this)
        return;
    {
        QMutexLocker lock(&d->mutex);
        if (d->dependencies.contains(operation))
            return;
        d->dependencies.append(operation);
    }
    // Taken after the first mutex is released, so two operations linking to each other at once
    // cannot deadlock.
    QMutexLocker lock(&operation->d->mutex);
    operation->d->dependents.push_back(weak_from_this());
}

void Operation::removeDependency(const std::shared_ptr<Operation>& operation) {
    std::shared_ptr<OperationQueue::Core> queue;
    {
        QMutexLocker lock(&d->mutex);
        // The other operation keeps its entry in `dependents`, which at most causes an extra
        // scheduling pass.
        d->dependencies.removeAll(operation);
        queue = d->queue;
    }
    if (queue)
        OperationQueue::schedule(queue);
}

QList<std::shared_ptr<Operation>> Operation::dependencies() const {
    QMutexLocker lock(&d->mutex);
    return d->dependencies;
}

void Operation::waitUntilFinished() {
    QMutexLocker lock(&d->mutex);
    while (!d->completionDone)
        d->completed.wait(&d->mutex);
}

bool OperationQueue::attach(const std::shared_ptr<Core>& core, Operation& operation) {
    QMutexLocker lock(&operation.d->mutex);
    // `started` is never reset, so an operation that has finished cannot be queued again.
    if (operation.d->queue || operation.d->started)
        return false;
    operation.d->queue = core;
    return true;
}

void OperationQueue::detach(Operation& operation) {
    QMutexLocker lock(&operation.d->mutex);
    operation.d->queue.reset();
}
