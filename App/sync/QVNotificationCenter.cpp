/*
 * Sends desktop notifications over the session bus, either unconditionally or only when the
 * setting allows it and the application is not active. Both public calls end in deliver, which
 * does not wait for an answer. The active check can be replaced at run time, and a mutex guards
 * it.
 */
#include "QVNotificationCenter.h"

#include "UserDefaults.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QGuiApplication>
#include <QMutex>
#include <QStringList>
#include <QVariantMap>

namespace {

QMutex& checkMutex() {
    static QMutex mutex;
    return mutex;
}

std::function<bool()>& activeCheck() {
    static std::function<bool()> check;
    return check;
}

void deliver(const QString& title, const QString& body) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    // Qt chooses the D-Bus type from the C++ type of each argument, so the uint and int casts and
    // the argument order must match the Notify signature.
    QDBusMessage call =
        QDBusMessage::createMethodCall(QVNotificationCenter::ServiceName, QVNotificationCenter::ObjectPath,
                                       QVNotificationCenter::ServiceName, QStringLiteral("Notify"));
    // No action button, no sound; the server's default time-out.
    call << QStringLiteral("Skimlark") << uint(0) << QString() << title << body << QStringList()
         << QVariantMap{{QStringLiteral("suppress-sound"), true}} << int(-1);
    // Not waited for: with no notification service the error answer is simply dropped.
    bus.send(call);
}

} // namespace

void QVNotificationCenter::setApplicationActiveCheck(std::function<bool()> check) {
    QMutexLocker lock(&checkMutex());
    activeCheck() = std::move(check);
}

bool QVNotificationCenter::isApplicationActive() {
    std::function<bool()> check;
    {
        // Only the copy is made under the lock. The check runs after it is released, so a check
        // that calls setApplicationActiveCheck does not deadlock on the non-recursive mutex.
        QMutexLocker lock(&checkMutex());
        check = activeCheck();
    }
    if (check)
        return check();
    // Without a GUI application the answer is false, so notifications are still sent.
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    return app && QGuiApplication::applicationState() == Qt::ApplicationActive;
}

void QVNotificationCenter::userNotificationIfInactiveWithTitle(const QString& title, const QString& subtitle,
                                                               const QString& text) {
    if (UserDefaults::standardUserDefaults().integerForKey(QStringLiteral("NotificationCenterIndex")) == 0)
        return;
    if (isApplicationActive())
        return;
    // The service has no subtitle: it leads the body.
    QString body = text;
    if (!subtitle.isEmpty())
        body = text.isEmpty() ? subtitle : subtitle + QLatin1Char('\n') + text;
    deliver(title, body);
}

void QVNotificationCenter::userNotificationWithTitle(const QString& title, const QString& text) {
    deliver(title, text);
}
