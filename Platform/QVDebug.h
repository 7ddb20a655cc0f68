#pragma once

#include <QDebug>
#include <QString>
#include <type_traits>

// The switchable debug log. Whether it is on is read once, from the setting "LogDebugMessages", the
// first time the class is used; a later change of the setting counts from the next start. Messages
// go to the process's log output (stderr, which the desktop session hands to the journal).
// Callable from any thread.
class QVDebug {
public:
    static bool isEnabled();
    // Keeps the process's own debug and info messages (qDebug, qInfo, from any library) off stderr
    // unless debug logging is on; warnings, errors and logMessage's lines always go through.
    // Called once at start.
    static void routeProcessMessages();
    static void logDebugMessage(const QString& message);
    // "%1 %2" placeholders filled in one pass, as QString::arg does.
    template <class... Args> static void logDebugMessage(const QString& format, const Args&... args) {
        if (isEnabled())
            logDebugMessage(format.arg(text(args)...));
    }
    // Written whether debug logging is on or not: the lines that say the program is alive and
    // syncing, which a report of a stuck sync needs.
    static void logMessage(const QString& message);
    template <class... Args> static void logMessage(const QString& format, const Args&... args) {
        logMessage(format.arg(text(args)...));
    }

private:
    template <class T> static QString text(const T& value) {
        if constexpr (std::is_convertible_v<T, QString>)
            return QString(value);
        else if constexpr (std::is_same_v<T, bool>)
            return value ? QStringLiteral("YES") : QStringLiteral("NO");
        else if constexpr (std::is_arithmetic_v<T>)
            return QString::number(value);
        else {
            QString out;
            QDebug(&out).noquote().nospace() << value;
            return out;
        }
    }
};
