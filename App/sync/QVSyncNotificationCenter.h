#pragma once

#include "QVNotificationItem.h"

#include <QList>

// Collects the notifications of one sync run and shows them when the run ends. Main thread only
// (the smart-folder refreshes add, the scheduler shows).
class QVSyncNotificationCenter {
public:
    static QVSyncNotificationCenter& sharedClient();

    void addNotificationWithTitle(const QString& title, const QString& subtitle, const QString& text);
    // Shows every pending item (when the user allows it and the application is not in front), then
    // forgets them all: what was not shown is dropped.
    void showNotifications();
    void clearNotifications();
    const QList<QVNotificationItem>& notifications() const { return m_notifications; }

private:
    QVSyncNotificationCenter() = default;
    QList<QVNotificationItem> m_notifications;
};
