/*
 * Keeps a table of observers and hands each posted notification to those that match. A post copies
 * the matching entries under the mutex and calls them after releasing it, on the poster's thread
 * or through the observer's queue. Shared ownership keeps an entry alive for deliveries still
 * pending, and its removed flag turns those into no-ops.
 */
#include "NotificationCenter.h"

#include "Dispatch.h"

#include <QMutex>
#include <atomic>
#include <map>
#include <vector>

namespace {

struct Observer {
    QString name;
    QVariant object;
    DispatchQueue* queue = nullptr;
    NotificationCenter::Callback callback;
    // Read by deliver() without the mutex, hence atomic.
    std::atomic<bool> removed{false};

    bool matches(const Notification& n) const {
        // Only a null name is a wildcard; an empty one that is not null is compared like any
        // other.
        return (name.isNull() || name == n.name()) && (!object.isValid() || object == n.object());
    }
    void deliver(const Notification& n) const {
        if (!removed.load())
            callback(n);
    }
};

} // namespace

struct NotificationCenter::Private {
    QMutex mutex;
    Token nextToken = 1;
    std::map<Token, std::shared_ptr<Observer>> observers; // in the order added
};

NotificationCenter& NotificationCenter::defaultCenter() {
    // Never deleted, so code running during static destruction can still post.
    static NotificationCenter* center = new NotificationCenter;
    return *center;
}

NotificationCenter::NotificationCenter() : d(std::make_unique<Private>()) {}
NotificationCenter::~NotificationCenter() = default;

NotificationCenter::Token NotificationCenter::addObserver(const QString& name, const QVariant& object,
                                                          DispatchQueue* queue, Callback callback) {
    auto observer = std::make_shared<Observer>();
    observer->name = name;
    observer->object = object;
    observer->queue = queue;
    observer->callback = std::move(callback);
    QMutexLocker lock(&d->mutex);
    // Tokens only count up, which makes the map's key order the order of adding.
    const Token token = d->nextToken++;
    d->observers.emplace(token, std::move(observer));
    return token;
}

void NotificationCenter::removeObserver(Token token) {
    QMutexLocker lock(&d->mutex);
    auto it = d->observers.find(token);
    if (it == d->observers.end())
        return;
    it->second->removed = true;
    d->observers.erase(it);
}

void NotificationCenter::postNotification(const Notification& notification) {
    std::vector<std::shared_ptr<Observer>> due;
    {
        QMutexLocker lock(&d->mutex);
        for (const auto& [token, observer] : d->observers)
            if (observer->matches(notification))
                due.push_back(observer);
    }
    // Called without the lock, so observers may post, add and remove in turn.
    for (const auto& observer : due) {
        // Observers on a concurrent queue are queued even when the poster already runs there. The
        // queued block copies the notification, as the poster's may be gone by then.
        if (!observer->queue ||
            (observer->queue->kind() != DispatchQueue::Kind::Concurrent && observer->queue->isCurrent()))
            observer->deliver(notification);
        else
            observer->queue->async([observer, notification] { observer->deliver(notification); });
    }
}

void NotificationCenter::postNotificationName(const QString& name, const QVariant& object,
                                              const QVariantMap& userInfo) {
    postNotification(Notification(name, object, userInfo));
}
