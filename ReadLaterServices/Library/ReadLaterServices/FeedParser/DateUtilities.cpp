/*
 * Turns timestamps from text or numbers into QDateTime values, and answers calendar and
 * elapsed-time questions about them. The text parsers share one fixed-position field reader and
 * work in UTC; a text that does not fit gives an invalid date, while the epoch reader falls back
 * to the current time. Calendar questions convert to local time first, so a UTC timestamp is
 * judged by the user's day. The relative-time functions both rest on one routine that splits a
 * span into years down to seconds. Nothing is stored between calls.
 */
#include "DateUtilities.h"

#include "StringHelpers.h"

#include <QCoreApplication>
#include <cmath>

namespace dates {

namespace {

QDateTime now() {
    return QDateTime::currentDateTime();
}

QDateTime local(const QDateTime& d) {
    return d.toLocalTime();
}

// Two digits at `at`, or -1.
int digits(QStringView s, qsizetype at, int count) {
    // Offsets past the end give -1, so clockFields can read its fields before it has checked the
    // length.
    if (at + count > s.size())
        return -1;
    int value = 0;
    for (int i = 0; i < count; ++i) {
        const QChar c = s[at + i];
        // QChar::isDigit also accepts decimal digits of other scripts, for which subtracting '0'
        // would give nonsense; the upper bound leaves only ASCII.
        if (!c.isDigit() || c.unicode() > '9')
            return -1;
        value = value * 10 + (c.unicode() - '0');
    }
    return value;
}

// Reads "yyyy-MM-dd<sep>HH:mm:ss" from the start of `s`; an invalid date when it does not fit.
QDateTime clockFields(QStringView s, QChar separator) {
    const int y = digits(s, 0, 4), mo = digits(s, 5, 2), d = digits(s, 8, 2);
    const int h = digits(s, 11, 2), mi = digits(s, 14, 2), sec = digits(s, 17, 2);
    // The size test stands first because the separator lookups further along index directly into
    // the text.
    if (s.size() < 19 || y < 0 || mo < 0 || d < 0 || h < 0 || mi < 0 || sec < 0 || s[4] != u'-' ||
        s[7] != u'-' || s[10] != separator || s[13] != u':' || s[16] != u':')
        return {};
    const QDate date(y, mo, d);
    const QTime time(h, mi, sec);
    // Well-formed digits can still name no real moment: "2023-02-30" or hour 24 gets this far and
    // is rejected here.
    if (!date.isValid() || !time.isValid())
        return {};
    return QDateTime(date, time, Qt::UTC);
}

} // namespace

QDateTime dateFromSecondsSince1970(double seconds) {
    constexpr double FirstSecond = -62135596800.0; // 0001-01-01T00:00:00Z
    constexpr double EndSecond = 253402300800.0;   // 10000-01-01T00:00:00Z
    // The range test also keeps the product below within qint64, and NaN must not reach llround,
    // whose result would be unspecified.
    if (!std::isfinite(seconds) || seconds < FirstSecond || seconds >= EndSecond)
        return {};
    return QDateTime::fromMSecsSinceEpoch(std::llround(seconds * 1000.0), Qt::UTC);
}

QDateTime dateFromEpochDateWithMilliseconds(const QVariant& value) {
    QString text = strings::safeStringValue(value);
    if (text.isNull())
        return now();
    // Ten characters hold present-day seconds, so cutting there drops the milliseconds:
    // "1700000000123" becomes "1700000000", which is 2023-11-14T22:13:20Z.
    if (text.size() >= 11)
        text.truncate(10);
    // "1e300" or "nan" fit in ten characters but in no date; they count as no value at all.
    const QDateTime date = dateFromSecondsSince1970(text.toDouble());
    return date.isValid() ? date : now();
}

QDateTime dateFromISO8601String(const QString& text) {
    if (text.isNull())
        return {};
    // The clock fields are taken as UTC at first; an offset found later in the text corrects the
    // result.
    QDateTime date = clockFields(text, u'T');
    if (!date.isValid())
        return {};
    QStringView rest = QStringView(text).mid(19);
    if (rest.startsWith(u'.')) {
        qsizetype n = 1;
        while (n < rest.size() && rest[n].isDigit() && rest[n].unicode() <= '9')
            ++n;
        if (n == 1)
            return {};
        // Padding and cutting to three digits gives milliseconds, truncated rather than rounded:
        // ".5" becomes "500" and ".123456" becomes "123".
        const QString fraction = (rest.mid(1, n - 1).toString() + QStringLiteral("000")).left(3);
        date = date.addMSecs(fraction.toInt());
        rest = rest.mid(n);
    }
    if (rest.isEmpty() || rest == u"Z" || rest == u"z")
        return date;
    if (rest[0] != u'+' && rest[0] != u'-')
        return {};
    const int sign = rest[0] == u'-' ? -1 : 1;
    // Minutes stay at -1 unless the length fits one of the three offset forms, so trailing
    // characters make the whole text invalid.
    int hours = digits(rest, 1, 2), minutes = -1;
    if (rest.size() == 6 && rest[3] == u':')
        minutes = digits(rest, 4, 2);
    else if (rest.size() == 5)
        minutes = digits(rest, 3, 2);
    else if (rest.size() == 3)
        minutes = 0;
    if (hours < 0 || minutes < 0 || hours > 23 || minutes > 59)
        return {};
    // An offset says how far local time is ahead of UTC, so it is subtracted: 12:00 at +02:00 is
    // 10:00 UTC, and 12:00 at -05:00 is 17:00 UTC.
    return date.addSecs(-sign * (hours * 3600 + minutes * 60));
}

QDateTime dateFromYmdHMS(const QString& text) {
    // clockFields looks only at the first 19 characters, so the exact length is what rejects
    // trailing text.
    if (text.isNull() || text.size() != 19)
        return {};
    return clockFields(text, u' ');
}

DateComponents componentsWithOffsetFromDate(const QDateTime& date, const QDateTime& other) {
    QDateTime from = local(other), to = local(date);
    int sign = 1;
    // The loops below can only count upwards, so the earlier date goes first and the sign is put
    // back on all fields at the end.
    if (to < from) {
        std::swap(from, to);
        sign = -1;
    }
    DateComponents c;
    while (from.addYears(c.year + 1) <= to)
        ++c.year;
    from = from.addYears(c.year);
    // Each trial counts from the same base instead of stepping month by month, so a short month
    // does not shorten later ones: January 31 to March 31 is two months, not one month and some
    // days.
    while (from.addMonths(c.month + 1) <= to)
        ++c.month;
    from = from.addMonths(c.month);
    while (from.addDays(c.day + 1) <= to)
        ++c.day;
    from = from.addDays(c.day);
    // Days are split only after counting: 17 days become 2 weeks and 3 days.
    c.week = c.day / 7;
    c.day %= 7;
    qint64 secs = from.secsTo(to);
    // What is left is split by division: 3725 seconds give 1 hour, 2 minutes and 5 seconds.
    c.hour = int(secs / 3600);
    c.minute = int(secs % 3600 / 60);
    c.second = int(secs % 60);
    if (sign < 0)
        for (int* v : {&c.year, &c.month, &c.week, &c.day, &c.hour, &c.minute, &c.second})
            *v = -*v;
    return c;
}

QString relativeDate(const QDateTime& date, const QDateTime& current) {
    const DateComponents c = componentsWithOffsetFromDate(current, date);
    const std::pair<int, const char*> units[] = {
        {c.year, "year"}, {c.month, "month"},   {c.week, "week"},    {c.day, "day"},
        {c.hour, "hour"}, {c.minute, "minute"}, {c.second, "second"}};
    // The order of the array makes the largest non-zero unit win and drops the rest, so a date 17
    // days back reads "2 weeks ago".
    for (const auto& [value, word] : units) {
        if (value == 0)
            continue;
        const QString unit = QCoreApplication::translate("RelativeDate", word);
        return (value < 2 ? QStringLiteral("%1 %2 ago") : QStringLiteral("%1 %2s ago")).arg(value).arg(unit);
    }
    return QStringLiteral("now");
}

// Dates in one bucket collapse to the same value, which suits grouping: seen from May 20, dates 9
// and 12 days back both count as one week and give the start of May 13.
QDateTime dateForRelativeDate(const QDateTime& date, const QDateTime& current) {
    const DateComponents c = componentsWithOffsetFromDate(current, date);
    const QDateTime today = dateAtStartOfDay(current);
    if (c.year)
        return today.addYears(-c.year);
    if (c.month)
        return today.addMonths(-c.month);
    if (c.week)
        return today.addDays(-7 * c.week);
    if (c.day)
        return today.addDays(-c.day);
    // Under a day apart, the date's own day counts: 23:00 yesterday seen at 08:00 today still
    // gives yesterday.
    return dateAtStartOfDay(date);
}

QDateTime dateWithDaysFromNow(int days) {
    // The qint64 constant widens the product beyond int. A day is a fixed 86400 seconds here, so
    // the local time of day shifts when the clocks change in between.
    return now().addSecs(days * DaySeconds);
}
QDateTime dateWithDaysBeforeNow(int days) {
    return now().addSecs(-days * DaySeconds);
}
QDateTime dateTomorrow() {
    return dateWithDaysFromNow(1);
}
QDateTime dateYesterday() {
    return dateWithDaysBeforeNow(1);
}
QDateTime dateWithHoursFromNow(int hours) {
    return now().addSecs(hours * HourSeconds);
}
QDateTime dateWithHoursBeforeNow(int hours) {
    return now().addSecs(-hours * HourSeconds);
}
QDateTime dateWithMinutesFromNow(int minutes) {
    return now().addSecs(minutes * MinuteSeconds);
}
QDateTime dateWithMinutesBeforeNow(int minutes) {
    return now().addSecs(-minutes * MinuteSeconds);
}

bool isEqualToDateIgnoringTime(const QDateTime& date, const QDateTime& other) {
    return local(date).date() == local(other).date();
}
bool isToday(const QDateTime& date) {
    return isEqualToDateIgnoringTime(date, now());
}
bool isTomorrow(const QDateTime& date) {
    return isEqualToDateIgnoringTime(date, dateTomorrow());
}
bool isYesterday(const QDateTime& date) {
    return isEqualToDateIgnoringTime(date, dateYesterday());
}

bool isSameWeekAsDate(const QDateTime& date, const QDateTime& other) {
    if (week(date) != week(other))
        return false;
    // Week numbers recur every year, so the distance must also be under seven days to rule out the
    // same week of another year.
    return qAbs(date.secsTo(other)) < WeekSeconds;
}
bool isThisWeek(const QDateTime& date) {
    return isSameWeekAsDate(date, now());
}
bool isNextWeek(const QDateTime& date) {
    return isSameWeekAsDate(date, now().addSecs(WeekSeconds));
}
bool isLastWeek(const QDateTime& date) {
    return isSameWeekAsDate(date, now().addSecs(-WeekSeconds));
}

bool isSameMonthAsDate(const QDateTime& date, const QDateTime& other) {
    return month(date) == month(other) && year(date) == year(other);
}
bool isThisMonth(const QDateTime& date) {
    return isSameMonthAsDate(date, now());
}
bool isSameYearAsDate(const QDateTime& date, const QDateTime& other) {
    return year(date) == year(other);
}
bool isThisYear(const QDateTime& date) {
    return isSameYearAsDate(date, now());
}
bool isNextYear(const QDateTime& date) {
    return year(date) == year(now()) + 1;
}
bool isLastYear(const QDateTime& date) {
    return year(date) == year(now()) - 1;
}
bool isEarlierThanDate(const QDateTime& date, const QDateTime& other) {
    return date < other;
}
bool isLaterThanDate(const QDateTime& date, const QDateTime& other) {
    return date > other;
}
bool isInFuture(const QDateTime& date) {
    return date > now();
}
bool isInPast(const QDateTime& date) {
    return date < now();
}
bool isTypicallyWeekend(const QDateTime& date) {
    return weekday(date) == 1 || weekday(date) == 7;
}
bool isTypicallyWorkday(const QDateTime& date) {
    return !isTypicallyWeekend(date);
}

QDateTime dateByAddingDays(const QDateTime& date, int days) {
    return date.addSecs(days * DaySeconds);
}
QDateTime dateBySubtractingDays(const QDateTime& date, int days) {
    return date.addSecs(-days * DaySeconds);
}
QDateTime dateByAddingHours(const QDateTime& date, int hours) {
    return date.addSecs(hours * HourSeconds);
}
QDateTime dateBySubtractingHours(const QDateTime& date, int hours) {
    return date.addSecs(-hours * HourSeconds);
}
QDateTime dateByAddingMinutes(const QDateTime& date, int minutes) {
    return date.addSecs(minutes * MinuteSeconds);
}
QDateTime dateBySubtractingMinutes(const QDateTime& date, int minutes) {
    return date.addSecs(-minutes * MinuteSeconds);
}
QDateTime dateAtStartOfDay(const QDateTime& date) {
    // startOfDay gives the first moment that exists on that local day, which is not midnight where
    // a clock change skips it.
    return local(date).date().startOfDay();
}

qint64 minutesAfterDate(const QDateTime& date, const QDateTime& other) {
    // Positive when `date` is the later one; the division truncates towards zero, so 90 seconds
    // give 1 and -90 give -1.
    return other.secsTo(date) / MinuteSeconds;
}
qint64 minutesBeforeDate(const QDateTime& date, const QDateTime& other) {
    return date.secsTo(other) / MinuteSeconds;
}
qint64 hoursAfterDate(const QDateTime& date, const QDateTime& other) {
    return other.secsTo(date) / HourSeconds;
}
qint64 hoursBeforeDate(const QDateTime& date, const QDateTime& other) {
    return date.secsTo(other) / HourSeconds;
}
qint64 daysAfterDate(const QDateTime& date, const QDateTime& other) {
    return other.secsTo(date) / DaySeconds;
}
qint64 daysBeforeDate(const QDateTime& date, const QDateTime& other) {
    return date.secsTo(other) / DaySeconds;
}
qint64 distanceInDaysToDate(const QDateTime& date, const QDateTime& other) {
    // Whole days: a calendar day count, less one when the time of day has not come round yet.
    const QDateTime from = local(date), to = local(other);
    // From May 1 18:00 to May 3 09:00 the calendar says 2 and the result is 1; the opposite
    // direction mirrors this, -2 becoming -1.
    qint64 days = from.date().daysTo(to.date());
    if (days > 0 && to.time() < from.time())
        --days;
    else if (days < 0 && to.time() > from.time())
        ++days;
    return days;
}
int nearestHour() {
    // Half an hour is added before the minutes are dropped: 14:29 gives 14, 14:30 gives 15 and
    // 23:45 gives 0.
    return hour(now().addSecs(1800));
}

int hour(const QDateTime& date) {
    return local(date).time().hour();
}
int minute(const QDateTime& date) {
    return local(date).time().minute();
}
int seconds(const QDateTime& date) {
    return local(date).time().second();
}
int day(const QDateTime& date) {
    return local(date).date().day();
}
int month(const QDateTime& date) {
    return local(date).date().month();
}
int week(const QDateTime& date) {
    // ISO week numbers start on Monday and can belong to the neighbouring year: 2024-12-30 is in
    // week 1.
    return local(date).date().weekNumber();
}
int weekday(const QDateTime& date) {
    // Qt counts Monday as 1 and Sunday as 7; the remainder turns Sunday into 1 and Saturday into
    // 7.
    return local(date).date().dayOfWeek() % 7 + 1;
}
int nthWeekday(const QDateTime& date) {
    // Days 1 to 7 hold the first of each weekday, 8 to 14 the second, hence the shift by one
    // before dividing.
    return (day(date) - 1) / 7 + 1;
}
int year(const QDateTime& date) {
    return local(date).date().year();
}

} // namespace dates
