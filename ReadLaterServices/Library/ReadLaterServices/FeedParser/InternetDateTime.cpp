#include "InternetDateTime.h"

#include <QHash>
#include <QLoggingCategory>
#include <memory>
#include <optional>
#include <mutex>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

Q_LOGGING_CATEGORY(lcDates, "skimlark.dates")

namespace dates {

namespace {

// The formatters are made once and kept, because making one is costly and feeds carry many dates;
// one per pattern, so that trying a pattern does not mean compiling it again.
struct SharedFormatter {
    std::recursive_mutex lock;
    QHash<const char16_t*, icu::SimpleDateFormat*> formatters;

    static SharedFormatter& shared() {
        static SharedFormatter instance;
        return instance;
    }

    // A formatter and the calendar it parses into, both kept: DateFormat::parse would clone a
    // calendar on every call.
    struct Parser {
        std::unique_ptr<icu::SimpleDateFormat> format;
        std::unique_ptr<icu::Calendar> calendar;
    };
    QHash<const char16_t*, std::shared_ptr<Parser>> parsers;
    std::unique_ptr<icu::TimeZone> gmt{icu::TimeZone::createTimeZone(icu::UnicodeString(u"GMT"))};

    Parser* parser(const char16_t* pattern) {
        std::shared_ptr<Parser>& parser = parsers[pattern];
        if (!parser) {
            UErrorCode status = U_ZERO_ERROR;
            auto format = std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString(pattern),
                                                                  icu::Locale("en_US_POSIX"), status);
            if (U_FAILURE(status))
                return nullptr;
            format->setTimeZone(*gmt);
            format->setLenient(false);
            std::unique_ptr<icu::Calendar> calendar(format->getCalendar()->clone());
            parser = std::make_shared<Parser>(Parser{std::move(format), std::move(calendar)});
        }
        return parser.get();
    }

    // The first pattern that reads the text gives the date.
    QDateTime parse(const QString& text, std::initializer_list<const char16_t*> patterns) {
        const icu::UnicodeString subject(false, reinterpret_cast<const UChar*>(text.utf16()),
                                         int32_t(text.size()));
        for (const char16_t* pattern : patterns) {
            Parser* p = parser(pattern);
            if (!p)
                continue;
            p->calendar->clear();
            p->calendar->setTimeZone(*gmt);
            icu::ParsePosition position(0);
            p->format->parse(subject, *p->calendar, position);
            if (position.getErrorIndex() >= 0 || position.getIndex() == 0)
                continue;
            UErrorCode status = U_ZERO_ERROR;
            const UDate date = p->calendar->getTime(status);
            // ICU reads any number of year digits; a year outside 1...9999 is no date (the list's
            // relative dates would count up to it year by year).
            const int32_t year = p->calendar->get(UCAL_EXTENDED_YEAR, status);
            if (U_SUCCESS(status) && year >= 1 && year <= 9999)
                return QDateTime::fromMSecsSinceEpoch(qint64(date), Qt::UTC);
        }
        return {};
    }
};

// Every RFC 822 pattern wants a month name after the leading number, so a text that starts
// "yyyy-" is left to the RFC 3339 patterns at once.
bool startsWithYearAndDash(const QString& s) {
    if (s.size() < 5 || s[4] != u'-')
        return false;
    for (int i = 0; i < 4; ++i)
        if (s[i] < u'0' || s[i] > u'9')
            return false;
    return true;
}

int digitsAt(const QString& s, qsizetype at, int count) {
    int value = 0;
    for (int i = 0; i < count; ++i) {
        const char16_t c = s[at + i].unicode();
        if (c < '0' || c > '9')
            return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

// The common, strictly written form "yyyy-MM-ddTHH:mm:ss[.SSS]+hhmm" read without ICU, with the
// result ICU's first two patterns give; anything else goes to ICU.
std::optional<QDateTime> quickRFC3339(const QString& s) {
    if (s.size() < 24 || s[4] != u'-' || s[7] != u'-' || s[10] != u'T' || s[13] != u':' || s[16] != u':')
        return std::nullopt;
    qsizetype at = 19;
    int millis = 0;
    if (s[at] == u'.') {
        int n = 0;
        while (at + 1 + n < s.size() && s[at + 1 + n] >= u'0' && s[at + 1 + n] <= u'9' && n < 10)
            ++n;
        if (n < 1 || n > 9)
            return std::nullopt;
        // ICU keeps the first three digits of a longer fraction.
        millis = digitsAt(s, at + 1, std::min(n, 3)) * (n == 1 ? 100 : n == 2 ? 10 : 1);
        at += 1 + n;
    }
    if (s.size() != at + 5 || (s[at] != u'+' && s[at] != u'-'))
        return std::nullopt;
    const int y = digitsAt(s, 0, 4), mo = digitsAt(s, 5, 2), d = digitsAt(s, 8, 2);
    const int h = digitsAt(s, 11, 2), mi = digitsAt(s, 14, 2), sec = digitsAt(s, 17, 2);
    const int zh = digitsAt(s, at + 1, 2), zm = digitsAt(s, at + 3, 2);
    if (y < 0 || mo < 0 || d < 0 || h < 0 || mi < 0 || sec < 0 || zh < 0 || zm < 0 || zh > 23 || zm > 59)
        return std::nullopt;
    const QDate date(y, mo, d);
    const QTime time(h, mi, sec, millis);
    // Before 1600 ICU counts days by the Julian calendar.
    if (!date.isValid() || !time.isValid() || y < 1600)
        return std::nullopt;
    const int offset = (s[at] == u'-' ? -1 : 1) * (zh * 3600 + zm * 60);
    return QDateTime(date, time, Qt::UTC).addSecs(-offset);
}

// ICU divides a fraction of a second by ten to the power of its extra digits, in 32 bits: 35 digits
// make that 0 and the process dies. Digits past the ninth (below a nanosecond) are dropped first.
QString withShortFractions(const QString& text) {
    qsizetype dot = text.indexOf(u'.');
    if (dot < 0)
        return text;
    QString out;
    qsizetype copied = 0;
    for (; dot >= 0; dot = text.indexOf(u'.', dot + 1)) {
        qsizetype end = dot + 1;
        while (end < text.size() && text[end] >= u'0' && text[end] <= u'9')
            ++end;
        if (end - dot - 1 <= 9)
            continue;
        out += QStringView(text).mid(copied, dot + 10 - copied);
        copied = end;
        dot = end - 1;
    }
    if (copied == 0)
        return text;
    out += QStringView(text).mid(copied);
    return out;
}

// The strict common form "EEE, d MMM yyyy HH:mm:ss" with the zone GMT, UT, +hhmm or a North American
// one (upper case by now), read without ICU with the result ICU's first comma pattern gives (the
// weekday is not checked against the date, as ICU does not); anything else goes to ICU.
std::optional<QDateTime> quickRFC822(const QString& s) {
    static const char16_t* const days[] = {u"MON", u"TUE", u"WED", u"THU", u"FRI", u"SAT", u"SUN"};
    static const char16_t* const months[] = {u"JAN", u"FEB", u"MAR", u"APR", u"MAY", u"JUN",
                                             u"JUL", u"AUG", u"SEP", u"OCT", u"NOV", u"DEC"};
    if (s.size() < 26 || s[3] != u',' || s[4] != u' ')
        return std::nullopt;
    const QStringView text(s);
    bool knownDay = false;
    for (const char16_t* day : days)
        knownDay = knownDay || text.left(3) == QStringView(day);
    if (!knownDay)
        return std::nullopt;
    qsizetype at = 5;
    const int dayDigits = s[6] == u' ' ? 1 : 2;
    const int d = digitsAt(s, at, dayDigits);
    at += dayDigits;
    if (d < 0 || s[at] != u' ' || s.size() < at + 22)
        return std::nullopt;
    int month = 0;
    for (int m = 0; m < 12 && !month; ++m)
        if (text.mid(at + 1, 3) == QStringView(months[m]))
            month = m + 1;
    at += 4;
    if (!month || s[at] != u' ' || s[at + 5] != u' ' || s[at + 8] != u':' || s[at + 11] != u':' ||
        s[at + 14] != u' ')
        return std::nullopt;
    const int y = digitsAt(s, at + 1, 4), h = digitsAt(s, at + 6, 2), mi = digitsAt(s, at + 9, 2),
              sec = digitsAt(s, at + 12, 2);
    const QStringView zone = text.mid(at + 15);
    int offset = 0;
    // The North American zones RFC 822 names, which ICU reads as these fixed offsets.
    static const struct {
        const char16_t* name;
        int hours;
    } named[] = {{u"EST", -5}, {u"EDT", -4}, {u"CST", -6}, {u"CDT", -5},
                 {u"MST", -7}, {u"MDT", -6}, {u"PST", -8}, {u"PDT", -7}};
    bool namedZone = false;
    for (const auto& n : named) {
        if (zone == QStringView(n.name)) {
            offset = n.hours * 3600;
            namedZone = true;
        }
    }
    if (namedZone) {
        if (digitsAt(s, at + 1, 4) < 1980) // older dates: ICU's history of the zones decides
            return std::nullopt;
    } else if (zone == u"GMT" || zone == u"UT") {
        offset = 0;
    } else if (zone.size() == 5 && (zone[0] == u'+' || zone[0] == u'-')) {
        const int zh = digitsAt(s, at + 16, 2), zm = digitsAt(s, at + 18, 2);
        if (zh < 0 || zm < 0 || zh > 23 || zm > 59)
            return std::nullopt;
        offset = (zone[0] == u'-' ? -1 : 1) * (zh * 3600 + zm * 60);
    } else {
        return std::nullopt;
    }
    // Before 1600 ICU counts days by the Julian calendar.
    if (y < 1600 || h < 0 || h > 23 || mi < 0 || mi > 59 || sec < 0 || sec > 59)
        return std::nullopt;
    const QDate date(y, month, d);
    if (!date.isValid())
        return std::nullopt;
    return QDateTime(date, QTime(h, mi, sec), Qt::UTC).addSecs(-offset);
}

} // namespace

QDateTime dateFromInternetDateTimeString(const QString& text, int formatHint) {
    if (text.isNull())
        return {};
    if (formatHint == RFC3339Hint) {
        const QDateTime date = dateFromRFC3339String(text);
        return date.isValid() ? date : dateFromRFC822String(text);
    }
    const QDateTime date = dateFromRFC822String(text);
    return date.isValid() ? date : dateFromRFC3339String(text);
}

QDateTime dateFromRFC822String(const QString& text) {
    if (text.isNull())
        return {};
    SharedFormatter& shared = SharedFormatter::shared();
    std::lock_guard guard(shared.lock);
    const QString s = withShortFractions(text).toUpper();
    QDateTime date;
    if (const auto quick = quickRFC822(s)) {
        date = *quick;
    } else if (s.contains(u',')) {
        date = shared.parse(s, {u"EEE, d MMM yyyy HH:mm:ss zzz", u"EEE, d MMM yyyy HH:mm zzz",
                                u"EEE, d MMM yyyy HH:mm:ss", u"EEE, d MMM yyyy HH:mm",
                                u"EEE, MMM d HH:mm:ss zzzz yyyy"});
    } else if (startsWithYearAndDash(s)) {
        date = dateFromRFC3339String(s);
    } else {
        date = shared.parse(s, {u"d MMM yyyy HH:mm:ss zzz", u"d MMM yyyy HH:mm zzz", u"d MMM yyyy HH:mm:ss",
                                u"d MMM yyyy HH:mm", u"EEE MMM d HH:mm:ss zzzz yyyy"});
        if (!date.isValid())
            date = dateFromRFC3339String(s);
    }
    if (!date.isValid())
        qCInfo(lcDates).noquote()
            << QStringLiteral("Could not parse RFC822 date: \"%1\" Possible invalid format.").arg(text);
    return date;
}

QDateTime dateFromRFC3339String(const QString& text) {
    if (text.isNull())
        return {};
    SharedFormatter& shared = SharedFormatter::shared();
    std::lock_guard guard(shared.lock);
    QString s = withShortFractions(text).toUpper();
    s.replace(u'Z', QStringLiteral("-0000"));
    if (s.size() > 20) {
        const QString zone = s.mid(20);
        s = s.left(20) + QString(zone).remove(u':');
    }
    if (const auto quick = quickRFC3339(s))
        return *quick;
    const QDateTime date =
        shared.parse(s, {u"yyyy'-'MM'-'dd'T'HH':'mm':'ssZZZ", u"yyyy'-'MM'-'dd'T'HH':'mm':'ss.SSSZZZ",
                         u"yyyy'-'MM'-'dd'T'HH':'mm':'ss", u"yyyy'-'MM'-'dd' 'HH':'mm':'ss",
                         u"yyyy'-'MM'-'dd' 'HH':'mm':'ssZZZ"});
    if (!date.isValid())
        qCInfo(lcDates).noquote()
            << QStringLiteral("Could not parse RFC3339 date: \"%1\" Possible invalid format.").arg(text);
    return date;
}

} // namespace dates
