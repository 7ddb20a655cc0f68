/*
 * Installs a static message handler that stores each message in static state and forwards it to
 * the handler it replaced, so only one capture may live at a time.
 */
#pragma once

#include <QMutex>
#include <QStringList>
#include <QtGlobal>

// Collects what the process logs while it lives, passing every message on.
class LogCapture {
public:
    LogCapture() {
        QMutexLocker lock(&s_mutex);
        s_lines.clear();
        // The lock is still held here, so a message from another thread waits in handle() until
        // s_previous is set.
        s_previous = qInstallMessageHandler(&LogCapture::handle);
    }
    ~LogCapture() { qInstallMessageHandler(s_previous); }
    QString text() const {
        QMutexLocker lock(&s_mutex);
        return s_lines.join(u'\n');
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message) {
        QtMessageHandler previous = nullptr;
        {
            QMutexLocker lock(&s_mutex);
            s_lines.append(message);
            previous = s_previous;
        }
        // Called with the mutex released: a previous handler that logs would re-enter here and
        // deadlock on the non-recursive mutex.
        if (previous)
            previous(type, context, message);
    }
    static inline QMutex s_mutex;
    static inline QStringList s_lines;
    static inline QtMessageHandler s_previous = nullptr;
};
