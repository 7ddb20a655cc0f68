#pragma once

#include <QDateTime>

// The one place that answers "now", so tests can fix the time the code sees.
class Clock {
public:
    // The current time in UTC, or the time set by setNow().
    static QDateTime now();
    // Makes now() answer `fixed` (converted to UTC) until called again; a null date restores the
    // real clock.
    static void setNow(const QDateTime& fixed);
};
