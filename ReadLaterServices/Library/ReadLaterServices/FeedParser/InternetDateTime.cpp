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
            if (U_SUCCESS(status))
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
        while (at + 1 + n < s.size() && s[at + 1 + n].isDigit() && n < 4)
            ++n;
        if (n < 1 || n > 3)
            return std::nullopt;
        millis = digitsAt(s, at + 1, n) * (n == 1 ? 100 : n == 2 ? 10 : 1);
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
    if (!date.isValid() || !time.isValid() || y == 0)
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
    if (s.contains(u',')) {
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
