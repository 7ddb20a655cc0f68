#pragma once

#include <QDateTime>
#include <QString>
#include <QVariant>

// Relative-time texts, service timestamps and calendar helpers. Calendar work uses local time.
namespace dates {

constexpr qint64 MinuteSeconds = 60;
constexpr qint64 HourSeconds = 3600;
constexpr qint64 DaySeconds = 86400;
constexpr qint64 WeekSeconds = 604800;

// Seconds since 1970 as a UTC date; an invalid date when the number is not finite or lies outside
// the years 1 to 9999.
QDateTime dateFromSecondsSince1970(double seconds);
// A number or its text, seconds or milliseconds since 1970 (only the first 10 digits count);
// anything else gives the current date.
QDateTime dateFromEpochDateWithMilliseconds(const QVariant& value);
// "yyyy-MM-ddTHH:mm:ss", optional fraction, then "Z", "+hh:mm", "+hhmm" or no zone (read as UTC);
// an invalid date when the text has another form.
QDateTime dateFromISO8601String(const QString& text);
// "yyyy-MM-dd HH:mm:ss" read as UTC.
QDateTime dateFromYmdHMS(const QString& text);

// "3 days ago", "1 minute ago" or "now".
QString relativeDate(const QDateTime& date, const QDateTime& now = QDateTime::currentDateTime());
// The start of the date's relative bucket (today's start minus one week, ...).
QDateTime dateForRelativeDate(const QDateTime& date, const QDateTime& now = QDateTime::currentDateTime());

// The calendar difference from `other` to `date`, largest unit first.
struct DateComponents {
    int year = 0, month = 0, week = 0, day = 0, hour = 0, minute = 0, second = 0;
};
DateComponents componentsWithOffsetFromDate(const QDateTime& date, const QDateTime& other);

QDateTime dateWithDaysFromNow(int days);
QDateTime dateWithDaysBeforeNow(int days);
QDateTime dateTomorrow();
QDateTime dateYesterday();
QDateTime dateWithHoursFromNow(int hours);
QDateTime dateWithHoursBeforeNow(int hours);
QDateTime dateWithMinutesFromNow(int minutes);
QDateTime dateWithMinutesBeforeNow(int minutes);

bool isEqualToDateIgnoringTime(const QDateTime& date, const QDateTime& other);
bool isToday(const QDateTime& date);
bool isTomorrow(const QDateTime& date);
bool isYesterday(const QDateTime& date);
bool isSameWeekAsDate(const QDateTime& date, const QDateTime& other);
bool isThisWeek(const QDateTime& date);
bool isNextWeek(const QDateTime& date);
bool isLastWeek(const QDateTime& date);
bool isSameMonthAsDate(const QDateTime& date, const QDateTime& other);
bool isThisMonth(const QDateTime& date);
bool isSameYearAsDate(const QDateTime& date, const QDateTime& other);
bool isThisYear(const QDateTime& date);
bool isNextYear(const QDateTime& date);
bool isLastYear(const QDateTime& date);
bool isEarlierThanDate(const QDateTime& date, const QDateTime& other);
bool isLaterThanDate(const QDateTime& date, const QDateTime& other);
bool isInFuture(const QDateTime& date);
bool isInPast(const QDateTime& date);
bool isTypicallyWeekend(const QDateTime& date);
bool isTypicallyWorkday(const QDateTime& date);

QDateTime dateByAddingDays(const QDateTime& date, int days);
QDateTime dateBySubtractingDays(const QDateTime& date, int days);
QDateTime dateByAddingHours(const QDateTime& date, int hours);
QDateTime dateBySubtractingHours(const QDateTime& date, int hours);
QDateTime dateByAddingMinutes(const QDateTime& date, int minutes);
QDateTime dateBySubtractingMinutes(const QDateTime& date, int minutes);
QDateTime dateAtStartOfDay(const QDateTime& date);

qint64 minutesAfterDate(const QDateTime& date, const QDateTime& other);
qint64 minutesBeforeDate(const QDateTime& date, const QDateTime& other);
qint64 hoursAfterDate(const QDateTime& date, const QDateTime& other);
qint64 hoursBeforeDate(const QDateTime& date, const QDateTime& other);
qint64 daysAfterDate(const QDateTime& date, const QDateTime& other);
qint64 daysBeforeDate(const QDateTime& date, const QDateTime& other);
qint64 distanceInDaysToDate(const QDateTime& date, const QDateTime& other);
int nearestHour();

int hour(const QDateTime& date);
int minute(const QDateTime& date);
int seconds(const QDateTime& date);
int day(const QDateTime& date);
int month(const QDateTime& date);
int week(const QDateTime& date);
// 1 for Sunday to 7 for Saturday.
int weekday(const QDateTime& date);
// The weekday's ordinal in its month (the 2nd Tuesday gives 2).
int nthWeekday(const QDateTime& date);
int year(const QDateTime& date);

} // namespace dates
