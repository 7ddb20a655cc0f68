#pragma once

#include "Operation.h"

#include <QList>
#include <QString>
#include <memory>

// Runs operations, at most maxConcurrentOperationCount at once (-1: no limit), starting each in the
// order added once it is ready: one that is not concurrent on a worker thread, a concurrent one on
// the thread that made it due (its main() only sets its work going elsewhere). Operations keep
// running when the queue object is destroyed, except those a suspended queue never started.
class OperationQueue {
public:
    using Block = std::function<void()>;
    static constexpr int DefaultMaxConcurrentOperationCount = -1;

    explicit OperationQueue(const QString& name = QString());
    ~OperationQueue();
    OperationQueue(const OperationQueue&) = delete;
    OperationQueue& operator=(const OperationQueue&) = delete;

    QString name() const;
    void setName(const QString& name);

    int maxConcurrentOperationCount() const;
    // Takes effect at once: a wider queue starts waiting operations, a narrower one lets the
    // running ones finish and starts no more until they are below the new width.
    void setMaxConcurrentOperationCount(int count);

    void addOperation(const std::shared_ptr<Operation>& operation);
    std::shared_ptr<Operation> addOperationWithBlock(Block block);

    // The operations not yet finished, in the order added.
    QList<std::shared_ptr<Operation>> operations() const;
    int operationCount() const;

    // A suspended queue starts no operations; those running go on. Resuming starts the ready ones.
    bool isSuspended() const;
    void setSuspended(bool suspended);

    void cancelAllOperations();
    void waitUntilAllOperationsAreFinished();

    struct Core;

private:
    friend class Operation;
    static void schedule(const std::shared_ptr<Core>& core);
    static void operationFinished(const std::shared_ptr<Core>& core, Operation* operation);
    // Defined beside Operation, whose state it sets: false when already queued or started.
    static bool attach(const std::shared_ptr<Core>& core, Operation& operation);
    static void detach(Operation& operation);
    std::shared_ptr<Core> d;
};
