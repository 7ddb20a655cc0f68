#include "PredicateValue.h"

#include "KeyValueCoding.h"
#include "TextFolding.h"

#include <QHash>
#include <QTimeZone>

#include <unicode/uregex.h>

#include <cmath>

namespace predicatevalue {

static const QDateTime& referenceDate() {
    static const QDateTime date(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    return date;
}

QDateTime dateFromReferenceSeconds(double seconds) {
    return referenceDate().addMSecs(qint64(std::llround(seconds * 1000.0)));
}

double referenceSeconds(const QDateTime& date) {
    return double(referenceDate().msecsTo(date)) / 1000.0;
}

Kind kindOf(const QVariant& value) {
    if (!value.isValid() || value.isNull())
        return Kind::Nil;
    switch (value.metaType().id()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return Kind::Number;
    case QMetaType::QString:
        return Kind::String;
    case QMetaType::QDateTime:
        return Kind::Date;
    case QMetaType::QVariantList:
    case QMetaType::QStringList:
        return Kind::List;
    default:
        break;
    }
    if (kvc::isObject(value))
        return Kind::Object;
    return Kind::Other;
}

static bool isIntegral(const QVariant& v) {
    const int id = v.metaType().id();
    return id != QMetaType::Double && id != QMetaType::Float;
}

static int compareNumbers(const QVariant& a, const QVariant& b) {
    if (isIntegral(a) && isIntegral(b)) {
        const qint64 x = a.toLongLong(), y = b.toLongLong();
        return x < y ? -1 : (y < x ? 1 : 0);
    }
    const double x = a.toDouble(), y = b.toDouble();
    return x < y ? -1 : (y < x ? 1 : 0);
}

std::optional<int> compare(const QVariant& a, const QVariant& b, int options) {
    const Kind ka = kindOf(a), kb = kindOf(b);
    if (ka != kb)
        return std::nullopt;
    switch (ka) {
    case Kind::Number:
        return compareNumbers(a, b);
    case Kind::String:
        return textfold::compareCodePoints(textfold::fold(a.toString(), options),
                                           textfold::fold(b.toString(), options));
    case Kind::Date: {
        const qint64 x = a.toDateTime().toMSecsSinceEpoch(), y = b.toDateTime().toMSecsSinceEpoch();
        return x < y ? -1 : (y < x ? 1 : 0);
    }
    default:
        return std::nullopt;
    }
}

bool equals(const QVariant& a, const QVariant& b, int options) {
    const Kind ka = kindOf(a), kb = kindOf(b);
    if (ka != kb)
        return false;
    switch (ka) {
    case Kind::Nil:
        return true;
    case Kind::Number:
    case Kind::String:
    case Kind::Date:
        return compare(a, b, options) == 0;
    case Kind::Object:
        return kvc::object(a) == kvc::object(b);
    case Kind::List: {
        const QVariantList x = a.toList(), y = b.toList();
        if (x.size() != y.size())
            return false;
        for (qsizetype i = 0; i < x.size(); ++i)
            if (!equals(x.at(i), y.at(i), options))
                return false;
        return true;
    }
    default:
        return a == b;
    }
}

QVariantList elements(const QVariant& value) {
    switch (kindOf(value)) {
    case Kind::Nil:
        return {};
    case Kind::List:
        return value.toList();
    default:
        return {value};
    }
}

bool contains(const QString& text, const QString& needle) {
    return !needle.isEmpty() && text.contains(needle);
}
bool beginsWith(const QString& text, const QString& prefix) {
    return !prefix.isEmpty() && text.startsWith(prefix);
}
bool endsWith(const QString& text, const QString& suffix) {
    return !suffix.isEmpty() && text.endsWith(suffix);
}

static bool likeAt(const QString& text, qsizetype t, const QString& pattern, qsizetype p) {
    while (p < pattern.size()) {
        const QChar c = pattern.at(p);
        if (c == QLatin1Char('*')) {
            while (p < pattern.size() && pattern.at(p) == QLatin1Char('*'))
                ++p;
            if (p == pattern.size())
                return true;
            for (qsizetype k = t; k <= text.size(); ++k)
                if (likeAt(text, k, pattern, p))
                    return true;
            return false;
        }
        if (t >= text.size())
            return false;
        if (c == QLatin1Char('?')) {
            ++t;
            ++p;
            continue;
        }
        QChar literal = c;
        if (c == QLatin1Char('\\') && p + 1 < pattern.size())
            literal = pattern.at(++p);
        if (text.at(t) != literal)
            return false;
        ++t;
        ++p;
    }
    return t == text.size();
}

bool like(const QString& text, const QString& pattern) {
    return likeAt(text, 0, pattern, 0);
}

// Compiled patterns per thread: one MATCHES runs against every row of a fetch.
namespace {
struct RegexCache {
    QHash<QString, URegularExpression*> compiled;
    ~RegexCache() { clear(); }
    void clear() {
        for (URegularExpression* r : std::as_const(compiled))
            if (r)
                uregex_close(r);
        compiled.clear();
    }
    URegularExpression* get(const QString& pattern, bool caseInsensitive) {
        const QString key = (caseInsensitive ? QLatin1Char('i') : QLatin1Char('s')) + pattern;
        const auto it = compiled.constFind(key);
        if (it != compiled.constEnd())
            return *it;
        if (compiled.size() >= 64)
            clear();
        UErrorCode status = U_ZERO_ERROR;
        UParseError parseError;
        URegularExpression* regex =
            uregex_open(reinterpret_cast<const UChar*>(pattern.utf16()), int32_t(pattern.size()),
                        caseInsensitive ? UREGEX_CASE_INSENSITIVE : 0, &parseError, &status);
        if (U_FAILURE(status))
            regex = nullptr; // an invalid pattern matches nothing
        compiled.insert(key, regex);
        return regex;
    }
};
} // namespace

bool matches(const QString& text, const QString& pattern, bool caseInsensitive) {
    thread_local RegexCache cache;
    URegularExpression* regex = cache.get(pattern, caseInsensitive);
    if (!regex)
        return false;
    UErrorCode status = U_ZERO_ERROR;
    // The regex reads the text in place; `text` outlives the match, and the text is reset below.
    uregex_setText(regex, reinterpret_cast<const UChar*>(text.utf16()), int32_t(text.size()), &status);
    const bool result = U_SUCCESS(status) && uregex_matches(regex, -1, &status) && U_SUCCESS(status);
    static const UChar empty[1] = {0};
    status = U_ZERO_ERROR;
    uregex_setText(regex, empty, 0, &status);
    return result;
}

} // namespace predicatevalue
