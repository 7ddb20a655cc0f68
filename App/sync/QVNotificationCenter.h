#pragma once

#include <QString>
#include <functional>

// Desktop notifications through the freedesktop notification service on the session bus. Without
// a bus or a service nothing is shown and nothing fails.
class QVNotificationCenter {
public:
    // Only when "NotificationCenterIndex" is not 0 and the application is not active.
    static void userNotificationIfInactiveWithTitle(const QString& title, const QString& subtitle,
                                                    const QString& text);
    // Always (short confirmations of the sharing services).
    static void userNotificationWithTitle(const QString& title, const QString& text);

    // Whether the application is in front; by default the GUI application's state.
    static void setApplicationActiveCheck(std::function<bool()> check);
    static bool isApplicationActive();

    static inline const QString ServiceName = QStringLiteral("org.freedesktop.Notifications");
    static inline const QString ObjectPath = QStringLiteral("/org/freedesktop/Notifications");
};
