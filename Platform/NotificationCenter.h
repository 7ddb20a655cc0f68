#pragma once

#include "Notification.h"

#include <functional>
#include <memory>

class DispatchQueue;

// Named notifications between parts of the program. Observers run on the poster's thread, or on
// the queue given when they were added (at once when the poster already runs on it, else later).
// Thread-safe; an observer removed while a post is under way is not called after its removal.
class NotificationCenter {
public:
    using Callback = std::function<void(const Notification&)>;
    using Token = quint64;

    static NotificationCenter& defaultCenter();

    NotificationCenter();
    ~NotificationCenter();
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    // A null name observes every name; an invalid object observes every poster.
    Token addObserver(const QString& name, const QVariant& object, DispatchQueue* queue, Callback callback);
    template <class T>
    Token addObserver(const QString& name, const T* object, DispatchQueue* queue, Callback callback) {
        return addObserver(name, Notification::pointer(object), queue, std::move(callback));
    }
    Token addObserver(const QString& name, std::nullptr_t, DispatchQueue* queue, Callback callback) {
        return addObserver(name, QVariant(), queue, std::move(callback));
    }
    void removeObserver(Token token);

    void postNotification(const Notification& notification);
    void postNotificationName(const QString& name, const QVariant& object = QVariant(),
                              const QVariantMap& userInfo = QVariantMap());
    template <class T>
    void postNotificationName(const QString& name, const T* object,
                              const QVariantMap& userInfo = QVariantMap()) {
        postNotificationName(name, Notification::pointer(object), userInfo);
    }

    void postNotificationName(const QString& name, std::nullptr_t,
                              const QVariantMap& userInfo = QVariantMap()) {
        postNotificationName(name, QVariant(), userInfo);
    }

private:
    struct Private;
    std::unique_ptr<Private> d;
};
