#include "InternetDateTime.h"

#include <QLoggingCategory>
#include <memory>
#include <mutex>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

Q_LOGGING_CATEGORY(lcDates, "skimlark.dates")

namespace dates {

namespace {

// One formatter for the whole program, since making one is costly; only its pattern changes.
struct SharedFormatter {
    std::recursive_mutex lock;
    std::unique_ptr<icu::SimpleDateFormat> formatter;

    SharedFormatter() {
        UErrorCode status = U_ZERO_ERROR;
        formatter = std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString(u"yyyy"),
                                                            icu::Locale("en_US_POSIX"), status);
        if (U_FAILURE(status)) {
            formatter.reset();
            return;
        }
        formatter->adoptTimeZone(icu::TimeZone::createTimeZone(icu::UnicodeString(u"GMT")));
        formatter->setLenient(false);
    }

    static SharedFormatter& shared() {
        static SharedFormatter instance;
        return instance;
    }

    // The first pattern that reads the text gives the date.
    QDateTime parse(const QString& text, std::initializer_list<const char16_t*> patterns) {
        if (!formatter)
            return {};
        const icu::UnicodeString subject(reinterpret_cast<const UChar*>(text.utf16()), int32_t(text.size()));
        for (const char16_t* pattern : patterns) {
            formatter->applyPattern(icu::UnicodeString(pattern));
            icu::ParsePosition position(0);
            const UDate date = formatter->parse(subject, position);
            if (position.getErrorIndex() < 0 && position.getIndex() > 0)
                return QDateTime::fromMSecsSinceEpoch(qint64(date), Qt::UTC);
        }
        return {};
    }
};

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
    const QString s = text.toUpper();
    QDateTime date;
    if (s.contains(u',')) {
        date = shared.parse(s, {u"EEE, d MMM yyyy HH:mm:ss zzz", u"EEE, d MMM yyyy HH:mm zzz",
                                u"EEE, d MMM yyyy HH:mm:ss", u"EEE, d MMM yyyy HH:mm",
                                u"EEE, MMM d HH:mm:ss zzzz yyyy"});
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
    QString s = text.toUpper();
    s.replace(u'Z', QStringLiteral("-0000"));
    if (s.size() > 20) {
        const QString zone = s.mid(20);
        s = s.left(20) + QString(zone).remove(u':');
    }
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
