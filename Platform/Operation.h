#pragma once

#include <QList>
#include <QString>
#include <functional>
#include <memory>

class OperationQueue;

// A unit of work in the manner of the platform's operations: started once (by a queue or
// directly), cancellable, with dependencies and a completion block called exactly once.
// Subclasses override main(); an asynchronous one answers isConcurrent() true and calls finish()
// when its work ends, which may be later and on another thread. Its main() also runs when it was
// cancelled before starting, so that it ends its own way, and must return promptly: a queue calls
// it on whatever thread made the operation due.
class Operation : public std::enable_shared_from_this<Operation> {
public:
    using Block = std::function<void()>;

    Operation();
    virtual ~Operation();
    Operation(const Operation&) = delete;
    Operation& operator=(const Operation&) = delete;

    static std::shared_ptr<Operation> blockOperationWithBlock(Block block);

    // Runs main() on the calling thread; a cancelled one that is not concurrent finishes without it.
    void start();
    virtual void cancel();

    bool isCancelled() const;
    bool isExecuting() const;
    bool isFinished() const;
    // Dependencies met (or cancelled, which makes an operation ready so that it can finish).
    virtual bool isReady() const;
    virtual bool isConcurrent() const { return false; }

    QString name() const;
    void setName(const QString& name);

    // Called once after the operation finished, on the thread that finished it.
    void setCompletionBlock(Block block);
    Block completionBlock() const;

    void addDependency(const std::shared_ptr<Operation>& operation);
    void removeDependency(const std::shared_ptr<Operation>& operation);
    QList<std::shared_ptr<Operation>> dependencies() const;

    // Blocks until the operation finished and its completion block returned.
    void waitUntilFinished();

protected:
    virtual void main() {}
    // Ends the operation: for concurrent operations, called by the subclass when its work is done.
    void finish();
    // For subclasses whose isReady() depends on more than the dependencies: tells the queue holding
    // the operation to look again. False when no queue holds it.
    bool readinessChanged();

private:
    friend class OperationQueue;
    struct Private;
    std::unique_ptr<Private> d;
};
