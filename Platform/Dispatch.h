#pragma once

#include <QString>
#include <functional>
#include <memory>

// Queues in the manner the program is written against: the main queue (the thread running the
// application's event loop), serial and concurrent worker queues, async and sync dispatch, delays.
class DispatchQueue {
public:
    using Block = std::function<void()>;
    enum class Kind { Main, Serial, Concurrent };

    // The queue of the thread that runs QCoreApplication's event loop.
    static DispatchQueue& main();
    // A process-wide concurrent queue for background work.
    static DispatchQueue& global();

    explicit DispatchQueue(const QString& label, Kind kind = Kind::Serial);
    ~DispatchQueue();
    DispatchQueue(const DispatchQueue&) = delete;
    DispatchQueue& operator=(const DispatchQueue&) = delete;

    const QString& label() const;
    Kind kind() const;

    void async(Block block);
    // Blocks the caller until the block has run. On the main queue from the main thread, and on a
    // serial queue from its own thread, the block runs inline (so it is re-entrant).
    void sync(Block block);
    void after(int milliseconds, Block block);

    // True when the calling thread is currently running a block of this queue
    // (for the main queue: the calling thread is the main thread).
    bool isCurrent() const;

    static bool isMainThread();

    struct Private;

private:
    // Shared with the worker draining a serial queue, so pending blocks outlive the queue object.
    std::shared_ptr<Private> d;
    DispatchQueue(Kind kind, const QString& label, bool);
};
