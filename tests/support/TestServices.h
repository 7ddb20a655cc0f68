#pragma once

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QtTest>

// Tests that need a desktop service (the session bus, the Secret Service, the web engine) fail when
// CI=true and the service is missing, and skip elsewhere, so a broken CI environment never passes quietly.
namespace testservices {

inline bool onCI() {
    return qEnvironmentVariable("CI") == QLatin1String("true");
}

inline bool secretServiceAvailable() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface())
        return false;
    const QString name = QStringLiteral("org.freedesktop.secrets");
    if (bus.interface()->isServiceRegistered(name).value())
        return true;
    return bus.interface()->activatableServiceNames().value().contains(name);
}

} // namespace testservices

// Use inside a test function.
#define SKIM_REQUIRE_SERVICE(available, what)                                                                \
    do {                                                                                                     \
        if (!(available)) {                                                                                  \
            if (testservices::onCI())                                                                        \
                QFAIL(qPrintable(QStringLiteral("%1 is missing on CI").arg(QStringLiteral(what))));          \
            QSKIP(qPrintable(QStringLiteral("%1 is not available here").arg(QStringLiteral(what))));         \
        }                                                                                                    \
    } while (0)

#define SKIM_REQUIRE_SESSION_BUS()                                                                           \
    SKIM_REQUIRE_SERVICE(QDBusConnection::sessionBus().isConnected(), "The D-Bus session bus")
#define SKIM_REQUIRE_SECRET_SERVICE()                                                                        \
    SKIM_REQUIRE_SERVICE(testservices::secretServiceAvailable(),                                             \
                         "The Secret Service (org.freedesktop.secrets)")
