/*
 * Runs operations first in, first out, with an optional cap on how many are active. Additions,
 * limit changes and finished operations all lead to startWaiting(), which moves operations from
 * waiting to running and starts them. Each started operation gets a finish observer that frees its
 * slot and calls startWaiting() again, so the queue drives itself without a thread of its own. The
 * mutex guards the shared state and is released before operations are started or cancelled.
 */
#include "HTTPOperationQueue.h"

#include <condition_variable>

struct HTTPOperationQueue::State {
    std::mutex mutex;
    std::condition_variable idle;
    int maxConcurrent = DefaultMaxConcurrentOperationCount;
    std::deque<AFURLConnectionOperationPtr> waiting;
    QList<AFURLConnectionOperationPtr> running;
};

HTTPOperationQueue::HTTPOperationQueue(const QString& name)
    : m_name(name), m_state(std::make_shared<State>()) {}

HTTPOperationQueue::~HTTPOperationQueue() = default;

int HTTPOperationQueue::maxConcurrentOperationCount() const {
    std::lock_guard guard(m_state->mutex);
    return m_state->maxConcurrent;
}

// Raising the limit starts waiting operations right away. Lowering it leaves running ones alone,
// and 0 holds back new starts.
void HTTPOperationQueue::setMaxConcurrentOperationCount(int count) {
    {
        std::lock_guard guard(m_state->mutex);
        m_state->maxConcurrent = count;
    }
    startWaiting(m_state);
}

void HTTPOperationQueue::addOperation(const AFURLConnectionOperationPtr& operation) {
    addOperations({operation});
}

void HTTPOperationQueue::addOperations(const QList<AFURLConnectionOperationPtr>& operations) {
    {
        std::lock_guard guard(m_state->mutex);
        for (const auto& op : operations)
            m_state->waiting.push_back(op);
    }
    startWaiting(m_state);
}

void HTTPOperationQueue::startWaiting(const std::shared_ptr<State>& state) {
    // Holds the state weakly, so operations finishing after the queue is gone are harmless.
    std::weak_ptr<State> weak = state;
    QList<AFURLConnectionOperationPtr> toStart;
    {
        std::lock_guard guard(state->mutex);
        // With a limit of 2 and A, B, C waiting, A and B move to running and C stays until one of
        // them finishes.
        while (!state->waiting.empty() &&
               (state->maxConcurrent < 0 || state->running.size() < state->maxConcurrent)) {
            auto op = state->waiting.front();
            state->waiting.pop_front();
            state->running.append(op);
            toStart.append(op);
        }
    }
    // Started outside the lock, since an operation that finishes at once runs the observer, which
    // locks the same non-recursive mutex.
    for (const auto& op : toStart) {
        std::weak_ptr<AFURLConnectionOperation> weakOp = op;
        // Added before start() so that a quick finish is not missed. The weak pointer keeps the
        // operation from owning itself through its observer.
        op->addFinishObserver([weak, weakOp] {
            auto state = weak.lock();
            if (!state)
                return;
            {
                std::lock_guard guard(state->mutex);
                auto done = weakOp.lock();
                state->running.removeIf([&](const auto& o) { return o == done; });
                if (state->running.isEmpty() && state->waiting.empty())
                    state->idle.notify_all();
            }
            startWaiting(state);
        });
        op->start();
    }
}

QList<AFURLConnectionOperationPtr> HTTPOperationQueue::operations() const {
    std::lock_guard guard(m_state->mutex);
    // Running ones come first; cancelAllOperations() walks this order backwards to reach the
    // waiting ones first.
    QList<AFURLConnectionOperationPtr> out = m_state->running;
    for (const auto& op : m_state->waiting)
        out.append(op);
    return out;
}

int HTTPOperationQueue::operationCount() const {
    return int(operations().size());
}

void HTTPOperationQueue::cancelAllOperations() {
    // Waiting ones first, so a running one that ends meanwhile starts nothing uncancelled.
    const auto all = operations();
    for (auto it = all.crbegin(); it != all.crend(); ++it)
        (*it)->cancel();
}

void HTTPOperationQueue::waitUntilAllOperationsAreFinished() {
    std::unique_lock guard(m_state->mutex);
    // Returns at once on an idle queue. Operations added during the wait prolong it.
    m_state->idle.wait(guard, [&] { return m_state->running.isEmpty() && m_state->waiting.empty(); });
}
