#pragma once

#include "Dispatch.h"

#include <functional>
#include <memory>

// Tracks a number of outstanding tasks: notify blocks run once the count drops back to zero, and
// wait() blocks until it does. Copies share one group, so blocks may capture it by value.
class DispatchGroup {
public:
    using Block = std::function<void()>;

    DispatchGroup();

    void enter();
    void leave();
    // enter(), run the block on the queue, leave().
    void async(DispatchQueue& queue, Block block);
    // Runs the block on the queue when the group is (or becomes) empty.
    void notify(DispatchQueue& queue, Block block);
    // Waits until the group is empty; false when the time-out (milliseconds, -1: none) ran out first.
    bool wait(int timeoutMilliseconds = -1);
    // As wait(), but on the main thread the main queue's blocks keep running meanwhile: the tasks
    // waited for may need the main queue (a sync onto it) before they can end.
    bool waitServingMainQueue(int timeoutMilliseconds = -1);

private:
    struct State;
    std::shared_ptr<State> d;
};
