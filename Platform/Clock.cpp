/*
 * Answers the time from the system or from a fixed value, which one mutex guards between threads.
 */
#include "Clock.h"

#include <QMutex>

namespace {
QMutex g_mutex;
QDateTime g_fixed;
} // namespace

QDateTime Clock::now() {
    QMutexLocker lock(&g_mutex);
    return g_fixed.isValid() ? g_fixed : QDateTime::currentDateTimeUtc();
}

void Clock::setNow(const QDateTime& fixed) {
    QMutexLocker lock(&g_mutex);
    g_fixed = fixed.isValid() ? fixed.toUTC() : QDateTime();
}
