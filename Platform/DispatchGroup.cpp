/*
 * Counts outstanding tasks under one mutex and hands work on when the count returns to zero. The
 * leave() that reaches zero wakes the waiters and queues the blocks stored by notify(); async()
 * brackets a block with enter() and leave(). The state sits behind a shared pointer, so a queued
 * block keeps it alive after the caller's group is gone.
 */
#include "DispatchGroup.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QMutex>
#include <QWaitCondition>
#include <QtGlobal>
#include <vector>

struct DispatchGroup::State {
    QMutex mutex;
    QWaitCondition emptied;
    int count = 0;
    // Queues are held by plain pointer, so one given to notify() must live until the group
    // empties.
    std::vector<std::pair<DispatchQueue*, Block>> notifications;
};

DispatchGroup::DispatchGroup() : d(std::make_shared<State>()) {}

void DispatchGroup::enter() {
    QMutexLocker lock(&d->mutex);
    ++d->count;
}

void DispatchGroup::leave() {
    std::vector<std::pair<DispatchQueue*, Block>> due;
    {
        QMutexLocker lock(&d->mutex);
        if (d->count == 0) {
            qWarning("DispatchGroup: leave() without a matching enter()");
            return;
        }
        if (--d->count > 0)
            return;
        // Taken out under the lock, so each notification is queued once even if the group fills
        // and empties again.
        due.swap(d->notifications);
        d->emptied.wakeAll();
    }
    // The mutex is free by now, so a block that starts at once can use the group.
    for (auto& [queue, block] : due)
        queue->async(std::move(block));
}

void DispatchGroup::async(DispatchQueue& queue, Block block) {
    enter();
    queue.async([group = *this, block = std::move(block)]() mutable {
        block();
        group.leave();
    });
}

void DispatchGroup::notify(DispatchQueue& queue, Block block) {
    {
        QMutexLocker lock(&d->mutex);
        if (d->count > 0) {
            d->notifications.emplace_back(&queue, std::move(block));
            return;
        }
    }
    queue.async(std::move(block));
}

bool DispatchGroup::wait(int timeoutMilliseconds) {
    QDeadlineTimer deadline(timeoutMilliseconds < 0 ? -1 : timeoutMilliseconds);
    QMutexLocker lock(&d->mutex);
    // A wake-up proves nothing by itself, as another thread may have entered again; on time-out
    // the count still decides.
    while (d->count > 0)
        if (!d->emptied.wait(&d->mutex, deadline))
            return d->count == 0;
    return true;
}

bool DispatchGroup::waitServingMainQueue(int timeoutMilliseconds) {
    if (!DispatchQueue::isMainThread())
        return wait(timeoutMilliseconds);
    QDeadlineTimer deadline(timeoutMilliseconds < 0 ? -1 : timeoutMilliseconds);
    for (;;) {
        // Main-queue blocks are meta-calls posted to the application object; nothing else runs.
        QCoreApplication::sendPostedEvents(QCoreApplication::instance(), QEvent::MetaCall);
        QMutexLocker lock(&d->mutex);
        if (d->count == 0)
            return true;
        // Checked after the count, so a time-out of 0 still gets one round of posted blocks.
        if (deadline.hasExpired())
            return false;
        // A block posted meanwhile does not wake the condition: look again soon.
        d->emptied.wait(&d->mutex, QDeadlineTimer(2));
    }
}
