/*
 * Holds notifications in arrival order until a sync run ends, then passes them on one by one and
 * empties the list.
 */
#include "QVSyncNotificationCenter.h"

#include "QVNotificationCenter.h"

QVSyncNotificationCenter& QVSyncNotificationCenter::sharedClient() {
    static QVSyncNotificationCenter center; // thread-safe initialisation
    return center;
}

void QVSyncNotificationCenter::addNotificationWithTitle(const QString& title, const QString& subtitle,
                                                        const QString& text) {
    m_notifications.append(QVNotificationItem(title, subtitle, text));
}

void QVSyncNotificationCenter::showNotifications() {
    for (const QVNotificationItem& item : m_notifications)
        QVNotificationCenter::userNotificationIfInactiveWithTitle(item.title(), item.subtitle(), item.text());
    // Emptied whether or not an item was actually displayed, so the next run starts with none of
    // these.
    clearNotifications();
}

void QVSyncNotificationCenter::clearNotifications() {
    m_notifications.clear();
}
