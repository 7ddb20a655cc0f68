/*
 * Pins down how date texts and epoch numbers from feeds and services become instants, and how
 * dates are described relative to now. Most tests are tables: a _data method fills rows, and the
 * method of the same name runs once per row. An invalid QDateTime in an expected column means that
 * the input must be refused. Parsed results are compared as milliseconds since the epoch, after
 * their validity. The calendar tests use local time, and a few of them read the real clock.
 */
#include "DateUtilities.h"
#include "InternetDateTime.h"

#include <QtTest>
#include <cmath>
#include <limits>

using namespace dates;

namespace {
// Builds the expected instants in UTC, so the tables do not depend on the time zone of the
// machine.
QDateTime utc(int y, int mo, int d, int h, int mi, int s, int ms = 0) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC);
}
} // namespace

class TestDates : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void internetDates_data() {
        QTest::addColumn<QString>("text");
        // The hint picks the format tried first: 1 for RFC 822, 2 for RFC 3339. The other format
        // is still tried afterwards.
        QTest::addColumn<int>("hint");
        QTest::addColumn<QDateTime>("expected");
        // Many rows spell this one instant in different ways. For example, 14:30:15 +0200 less two
        // hours is 12:30:15 UTC.
        const QDateTime noon = utc(2026, 3, 7, 12, 30, 15);
        QTest::newRow("rfc822 gmt") << "Sat, 07 Mar 2026 12:30:15 GMT" << 1 << noon;
        QTest::newRow("rfc822 no seconds") << "Sat, 07 Mar 2026 12:30 GMT" << 1 << utc(2026, 3, 7, 12, 30, 0);
        QTest::newRow("rfc822 offset") << "Sat, 07 Mar 2026 14:30:15 +0200" << 1 << noon;
        QTest::newRow("rfc822 negative offset") << "Sat, 07 Mar 2026 07:30:15 -0500" << 1 << noon;
        // EDT is a fixed four hours behind UTC, so 08:30:15 becomes 12:30:15, although US daylight
        // time has not yet begun on this date.
        QTest::newRow("rfc822 EDT") << "Sat, 07 Mar 2026 08:30:15 EDT" << 1 << noon;
        QTest::newRow("rfc822 UT") << "Sat, 07 Mar 2026 12:30:15 UT" << 1 << noon;
        QTest::newRow("rfc822 Z") << "Sat, 07 Mar 2026 12:30:15 Z" << 1 << noon;
        QTest::newRow("rfc822 lower case") << "sat, 07 mar 2026 12:30:15 gmt" << 1 << noon;
        QTest::newRow("rfc822 single digit day") << "Sat, 7 Mar 2026 12:30:15 GMT" << 1 << noon;
        // A text without a zone is taken as UTC, not as local time.
        QTest::newRow("rfc822 no zone") << "Sat, 07 Mar 2026 12:30:15" << 1 << noon;
        QTest::newRow("rfc822 no day name") << "07 Mar 2026 12:30:15 GMT" << 1 << noon;
        QTest::newRow("rfc822 no day name no seconds")
            << "07 Mar 2026 12:30 +0000" << 1 << utc(2026, 3, 7, 12, 30, 0);
        QTest::newRow("rfc822 PST") << "Sat, 07 Mar 2026 04:30:15 PST" << 1 << noon;
        // 7 March 2026 is a Saturday. The day name is not checked against the date, so a wrong one
        // does no harm.
        QTest::newRow("rfc822 weekday not the date's") << "Mon, 07 Mar 2026 12:30:15 GMT" << 1 << noon;
        // The minutes of an offset count too: 18:00:15 less 5:30 is 12:30:15.
        QTest::newRow("rfc822 half-hour offset") << "Sat, 07 Mar 2026 18:00:15 +0530" << 1 << noon;
        // Hour 24 must not roll over into the following day.
        QTest::newRow("rfc822 hour 24") << "Sat, 07 Mar 2026 24:30:15 GMT" << 1 << QDateTime();
        // A day past the end of its month is refused instead of spilling into March.
        QTest::newRow("rfc822 no such day") << "Sat, 31 Feb 2026 12:30:15 GMT" << 1 << QDateTime();
        QTest::newRow("asctime-like") << "Sat Mar 07 12:30:15 GMT 2026" << 1 << noon;
        QTest::newRow("rfc3339 Z") << "2026-03-07T12:30:15Z" << 2 << noon;
        QTest::newRow("rfc3339 offset") << "2026-03-07T14:30:15+02:00" << 2 << noon;
        QTest::newRow("rfc3339 fraction offset")
            << "2026-03-07T14:30:15.250+02:00" << 2 << utc(2026, 3, 7, 12, 30, 15, 250);
        QTest::newRow("rfc3339 fraction Z")
            << "2026-03-07T12:30:15.5Z" << 2 << utc(2026, 3, 7, 12, 30, 15, 500);
        // Digits past the third are cut, not rounded: .250999 gives 250 ms, where rounding would
        // give 251.
        QTest::newRow("rfc3339 six fraction digits")
            << "2026-03-07T14:30:15.250999+02:00" << 2 << utc(2026, 3, 7, 12, 30, 15, 250);
        QTest::newRow("rfc3339 no zone") << "2026-03-07T12:30:15" << 2 << noon;
        QTest::newRow("rfc3339 blank separator") << "2026-03-07 12:30:15" << 2 << noon;
        QTest::newRow("rfc3339 lower case z") << "2026-03-07t12:30:15z" << 2 << noon;
        // This row and the one after it give the hint for the other format, which must cost
        // nothing but an extra attempt.
        QTest::newRow("rfc3339 through rss hint") << "2026-03-07T12:30:15Z" << 1 << noon;
        QTest::newRow("rfc822 through atom hint") << "Sat, 07 Mar 2026 12:30:15 GMT" << 2 << noon;
        QTest::newRow("empty") << "" << 1 << QDateTime();
        QTest::newRow("empty atom") << "" << 2 << QDateTime();
        QTest::newRow("garbage") << "yesterday at noon" << 1 << QDateTime();
        QTest::newRow("bad month") << "Sat, 07 Foo 2026 12:30:15 GMT" << 1 << QDateTime();
        QTest::newRow("bad day") << "2026-02-30T12:30:15Z" << 2 << QDateTime();
        // Only years 1 to 9999 are dates.
        QTest::newRow("rfc3339 year 99999") << "99999-03-07T12:30:15Z" << 2 << QDateTime();
        QTest::newRow("rfc3339 year 99999, rss hint") << "99999-03-07T12:30:15Z" << 1 << QDateTime();
        // The offset takes this to 11:00 UTC on the same day, still in year 10000, so it stays out
        // of range.
        QTest::newRow("rfc3339 year 10000, offset") << "10000-01-01T12:00:00+01:00" << 2 << QDateTime();
        QTest::newRow("rfc3339 year 0") << "0000-03-07T12:30:15Z" << 2 << QDateTime();
        QTest::newRow("rfc822 year 99999") << "Sat, 07 Mar 99999 12:30:15 GMT" << 1 << QDateTime();
        QTest::newRow("rfc822 year 10000, no day name") << "07 Mar 10000 12:30 GMT" << 1 << QDateTime();
        // The last permitted year must still parse, which guards against a limit that is one year
        // too strict.
        QTest::newRow("rfc3339 year 9999") << "9999-12-31T12:30:15Z" << 2 << utc(9999, 12, 31, 12, 30, 15);
        QTest::newRow("rfc822 year 9999")
            << "Fri, 31 Dec 9999 12:30:15 GMT" << 1 << utc(9999, 12, 31, 12, 30, 15);
        // ICU divides by a power of ten that overflows past nine fraction digits; those read as absent.
        const QString sixes = QStringLiteral("6").repeated(35);
        // With a zone, a fraction of 35 digits still gives its first three, 666 ms. Without a zone
        // the whole fraction is dropped and the time reads as 10:00:00.000.
        const QDateTime sixAt = utc(2021, 1, 2, 10, 0, 0, 666);
        QTest::newRow("35 fraction digits, Z") << "2021-01-02T10:00:00." + sixes + "Z" << 2 << sixAt;
        QTest::newRow("35 fraction digits, offset")
            << "2021-01-02T11:00:00." + sixes + "+01:00" << 2 << sixAt;
        QTest::newRow("35 fraction digits, rss hint") << "2021-01-02T10:00:00." + sixes + "Z" << 1 << sixAt;
        QTest::newRow("35 fraction digits, no zone")
            << "2021-01-02T10:00:00." + sixes << 1 << utc(2021, 1, 2, 10, 0, 0);
        // Ten and nine digits lie on either side of the limit, and both must give 123 ms.
        QTest::newRow("10 fraction digits")
            << "2021-01-02T10:00:00.1234567891Z" << 2 << utc(2021, 1, 2, 10, 0, 0, 123);
        QTest::newRow("9 fraction digits")
            << "2021-01-02T10:00:00.123456789Z" << 2 << utc(2021, 1, 2, 10, 0, 0, 123);
    }
    void internetDates() {
        QFETCH(QString, text);
        QFETCH(int, hint);
        QFETCH(QDateTime, expected);
        const QDateTime date = dateFromInternetDateTimeString(text, hint);
        // Validity is compared first because an invalid date has no meaningful millisecond value
        // to compare.
        QCOMPARE(date.isValid(), expected.isValid());
        if (expected.isValid())
            QCOMPARE(date.toMSecsSinceEpoch(), expected.toMSecsSinceEpoch());
    }

    void failedParsesAreLogged_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("hint");
        QTest::addColumn<QStringList>("lines");
        const QString rfc822 = QStringLiteral("Could not parse RFC822 date: \"%1\" Possible invalid format.");
        const QString rfc3339 =
            QStringLiteral("Could not parse RFC3339 date: \"%1\" Possible invalid format.");
        // Nothing is logged here: the RFC 822 reader passes a text without a comma to the RFC 3339
        // reader before it gives up, and that succeeds.
        QTest::newRow("rfc 3339 text, rss hint") << "2026-03-07T12:30:15Z" << 1 << QStringList();
        // The upper-case line comes from the RFC 822 reader, which tries RFC 3339 on the
        // upper-cased text before logging its own failure. The last line is the fallback to RFC
        // 3339 with the text as given.
        QTest::newRow("nothing, no comma")
            << "soon" << 1 << QStringList{rfc3339.arg("SOON"), rfc822.arg("soon"), rfc3339.arg("soon")};
        // A comma marks the text as RFC 822, so that inner attempt is left out and there is one
        // line per format.
        QTest::newRow("nothing, comma")
            << "Sat, soon" << 1 << QStringList{rfc822.arg("Sat, soon"), rfc3339.arg("Sat, soon")};
        // With the atom hint the plain RFC 3339 attempt comes first, followed by the two lines of
        // the RFC 822 reader.
        QTest::newRow("nothing, atom hint")
            << "soon" << 2 << QStringList{rfc3339.arg("soon"), rfc3339.arg("SOON"), rfc822.arg("soon")};
    }
    void failedParsesAreLogged() {
        QFETCH(QString, text);
        QFETCH(int, hint);
        QFETCH(QStringList, lines);
        // The message handler is a plain function pointer, so its lambda cannot capture anything.
        // The list is static for that reason and has to be emptied for each row.
        static QStringList logged;
        logged.clear();
        const QtMessageHandler previous = qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext&, const QString& message) { logged.append(message); });
        dateFromInternetDateTimeString(text, hint);
        // The old handler goes back before the comparison, because a failing QCOMPARE returns from
        // the method and would leave the capturing one installed.
        qInstallMessageHandler(previous);
        QCOMPARE(logged, lines);
    }

    void nullTextGivesNoDate() {
        QVERIFY(!dateFromInternetDateTimeString(QString(), 1).isValid());
        QVERIFY(!dateFromRFC822String(QString()).isValid());
        QVERIFY(!dateFromRFC3339String(QString()).isValid());
    }

    void iso8601_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QDateTime>("expected");
        const QDateTime t = utc(2025, 11, 2, 8, 5, 9);
        QTest::newRow("Z") << "2025-11-02T08:05:09Z" << t;
        QTest::newRow("colon offset") << "2025-11-02T10:05:09+02:00" << t;
        // Offsets are accepted with or without the colon: 03:05:09 at -0500 is 08:05:09 UTC.
        QTest::newRow("compact offset") << "2025-11-02T03:05:09-0500" << t;
        // The fraction is cut to milliseconds, so .123456 gives 123.
        QTest::newRow("fraction") << "2025-11-02T08:05:09.123456Z" << utc(2025, 11, 2, 8, 5, 9, 123);
        QTest::newRow("fraction offset") << "2025-11-02T09:05:09.5+01:00" << utc(2025, 11, 2, 8, 5, 9, 500);
        QTest::newRow("no zone") << "2025-11-02T08:05:09" << t;
        // A date without a time is refused rather than read as midnight.
        QTest::newRow("date only") << "2025-11-02" << QDateTime();
        QTest::newRow("garbage") << "not a date" << QDateTime();
        // The whole text must match; a valid start is not enough.
        QTest::newRow("trailing junk") << "2025-11-02T08:05:09Zjunk" << QDateTime();
        QTest::newRow("empty") << "" << QDateTime();
        QTest::newRow("bad month") << "2025-13-02T08:05:09Z" << QDateTime();
    }
    void iso8601() {
        QFETCH(QString, text);
        QFETCH(QDateTime, expected);
        const QDateTime date = dateFromISO8601String(text);
        QCOMPARE(date.isValid(), expected.isValid());
        if (expected.isValid())
            QCOMPARE(date.toMSecsSinceEpoch(), expected.toMSecsSinceEpoch());
    }

    void ymdHMS() {
        // The text carries no zone and is read as UTC. The separator has to be a blank, so the
        // same time with a T is refused.
        QCOMPARE(dateFromYmdHMS(QStringLiteral("2025-11-02 08:05:09")), utc(2025, 11, 2, 8, 5, 9));
        QVERIFY(!dateFromYmdHMS(QStringLiteral("2025-11-02T08:05:09")).isValid());
    }

    void epochDates() {
        const QDateTime seconds = dateFromEpochDateWithMilliseconds(QVariant(qint64(1700000000)));
        QCOMPARE(seconds.toSecsSinceEpoch(), qint64(1700000000));
        // The final 123 ms must be dropped: the thirteen-digit value has to equal the ten-digit
        // one exactly, whether it comes as an integer, a double or a string.
        QCOMPARE(dateFromEpochDateWithMilliseconds(QVariant(qint64(1700000000123))), seconds);
        QCOMPARE(dateFromEpochDateWithMilliseconds(QVariant(1700000000123.0)), seconds);
        QCOMPARE(dateFromEpochDateWithMilliseconds(QStringLiteral("1700000000123")), seconds);
        const QDateTime before = QDateTime::currentDateTime();
        // An empty variant falls back to the current time. Five seconds of slack cover the time
        // between the two clock readings.
        QVERIFY(qAbs(dateFromEpochDateWithMilliseconds(QVariant()).secsTo(before)) < 5);
    }

    // Ten characters can hold a number no date can: it must not wrap into some far-off date.
    void epochDatesOutOfRange_data() {
        QTest::addColumn<QVariant>("value");
        QTest::newRow("huge text") << QVariant(QStringLiteral("1e300"));
        QTest::newRow("huge negative") << QVariant(QStringLiteral("-1e300"));
        QTest::newRow("nan") << QVariant(QStringLiteral("nan"));
        QTest::newRow("inf") << QVariant(QStringLiteral("inf"));
        QTest::newRow("huge number") << QVariant(1e300);
    }
    void epochDatesOutOfRange() {
        QFETCH(QVariant, value);
        // Out-of-range values fall back to the current time, like an empty variant, so the result
        // is compared with a clock reading taken just before.
        const QDateTime before = QDateTime::currentDateTime();
        QVERIFY(qAbs(dateFromEpochDateWithMilliseconds(value).secsTo(before)) < 5);
    }

    // Seconds as services send them: a number past the years 1 to 9999, or none at all, is no date.
    void secondsSince1970_data() {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QDateTime>("date"); // invalid: no date
        QTest::newRow("start of 1970") << 0.0 << utc(1970, 1, 1, 0, 0, 0);
        QTest::newRow("whole seconds") << 1700000000.0 << QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
        // The fraction of a second survives as milliseconds: 1.5 gives 1500.
        QTest::newRow("fraction") << 1.5 << QDateTime::fromMSecsSinceEpoch(1500, Qt::UTC);
        // Both ends of the range are inclusive. The rows for year 10000 and before year 1 lie one
        // second outside and must be refused.
        QTest::newRow("first second of year 1") << -62135596800.0 << utc(1, 1, 1, 0, 0, 0);
        QTest::newRow("last second of 9999") << 253402300799.0 << utc(9999, 12, 31, 23, 59, 59);
        QTest::newRow("year 10000") << 253402300800.0 << QDateTime();
        QTest::newRow("before year 1") << -62135596801.0 << QDateTime();
        QTest::newRow("past 64 bits") << 1e300 << QDateTime();
        QTest::newRow("past 64 bits, negative") << -1e300 << QDateTime();
        // The seconds fit in 64 bits here, but multiplied by 1000 they give 9.3e18, above the
        // limit of about 9.22e18, so the range has to be checked before converting.
        QTest::newRow("milliseconds past 64 bits") << 9.3e15 << QDateTime();
        // Comparisons with NaN are false, so a range check written as two "outside" tests would
        // let it through.
        QTest::newRow("nan") << std::nan("") << QDateTime();
        QTest::newRow("infinity") << std::numeric_limits<double>::infinity() << QDateTime();
    }
    void secondsSince1970() {
        QFETCH(double, seconds);
        QFETCH(QDateTime, date);
        const QDateTime read = dateFromSecondsSince1970(seconds);
        QCOMPARE(read.isValid(), date.isValid());
        if (date.isValid())
            QCOMPARE(read.toMSecsSinceEpoch(), date.toMSecsSinceEpoch());
    }

    void relativeTexts_data() {
        QTest::addColumn<qint64>("secondsAgo");
        QTest::addColumn<QString>("text");
        QTest::newRow("now") << qint64(0) << "now";
        // Units are rounded down: 90 seconds is one minute, and 10 days is one week.
        QTest::newRow("90 s") << qint64(90) << "1 minute ago";
        QTest::newRow("2 h") << qint64(7200) << "2 hours ago";
        QTest::newRow("5 days") << qint64(5 * 86400) << "5 days ago";
        QTest::newRow("10 days") << qint64(10 * 86400) << "1 week ago";
    }
    void relativeTexts() {
        QFETCH(qint64, secondsAgo);
        QFETCH(QString, text);
        // The reference time is passed in, so the wording does not depend on when the test runs.
        // Noon keeps the short distances within the same day.
        const QDateTime now(QDate(2026, 6, 20), QTime(12, 0), Qt::LocalTime);
        QCOMPARE(relativeDate(now.addSecs(-secondsAgo), now), text);
    }

    void relativeBuckets() {
        const QDateTime now(QDate(2026, 6, 20), QTime(12, 0), Qt::LocalTime);
        const QDateTime today = QDate(2026, 6, 20).startOfDay();
        // Dates are grouped under the start of a day: 10 days back falls into the bucket that
        // begins 7 days back, while 2 days back keeps its own day.
        QCOMPARE(dateForRelativeDate(now.addDays(-10), now), today.addDays(-7));
        QCOMPARE(dateForRelativeDate(now.addDays(-2), now), today.addDays(-2));
        QCOMPARE(dateForRelativeDate(now.addSecs(-60), now), today);
        // Three months back gets a bucket counted in calendar months, not in a fixed number of
        // days.
        QCOMPARE(dateForRelativeDate(now.addMonths(-3), now), today.addMonths(-3));
    }

    void calendarHelpers() {
        QVERIFY(isToday(QDateTime::currentDateTime()));
        QVERIFY(isYesterday(dateYesterday()));
        QVERIFY(isTomorrow(dateTomorrow()));
        QVERIFY(isInFuture(dateWithMinutesFromNow(5)));
        QVERIFY(isInPast(dateWithMinutesBeforeNow(5)));
        const QDateTime a(QDate(2025, 3, 4), QTime(10, 0), Qt::LocalTime);
        // A year less a day from 4 March 2025 is 364 days, exactly 52 weeks, so both dates are
        // Tuesdays and may share a week number. That must not make them the same week.
        QVERIFY(!isSameWeekAsDate(a, a.addYears(1).addDays(-1)) ||
                week(a) != week(a.addYears(1).addDays(-1)));
        QVERIFY(!isSameWeekAsDate(a, a.addDays(364)));
        // Weekdays are numbered from Sunday as 1.
        QCOMPARE(weekday(QDateTime(QDate(2026, 6, 21), QTime(12, 0))), 1); // a Sunday
        QVERIFY(isTypicallyWeekend(QDateTime(QDate(2026, 6, 20), QTime(12, 0))));
        // 9 June 2026 is the second Tuesday of its month, after 2 June.
        QCOMPARE(nthWeekday(QDateTime(QDate(2026, 6, 9), QTime(12, 0))), 2);
        // Whole units are counted: 7199 seconds is one second short of two hours and gives 1.
        QCOMPARE(hoursAfterDate(a.addSecs(7199), a), qint64(1));
        QCOMPARE(daysBeforeDate(a, a.addDays(3)), qint64(3));
        // One second short of three days counts as two.
        QCOMPARE(distanceInDaysToDate(a, a.addDays(3).addSecs(-1)), qint64(2));
        QCOMPARE(dateAtStartOfDay(a).time(), QTime(0, 0));
    }
};

QTEST_GUILESS_MAIN(TestDates)
#include "tst_dates.moc"
