/*
 * Text and value helpers that answer doubtful input with a fixed result: an unreadable number
 * becomes 0, and an unsuitable value a null string or the caller's default. RSSParser reads its
 * numeric fields through intValue and doubleValue. The functions keep no state between calls.
 */
#include "StringHelpers.h"

#include "Regex.h"

#include <QLocale>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace strings {

namespace {
// What a link detector finds in running text: a scheme URL or a bare "www." host.
const QString LinkPattern =
    QStringLiteral("(?i)\\b(?:(?:https?|ftp)://|www\\.)[^\\s<>\"]+[^\\s<>\".,;:!?)\\]'}]");
} // namespace

qsizetype numberOfCharactersInATweet(const QString& text) {
    return numberOfCharactersInATweet(text, 22, 22);
}

qsizetype numberOfCharactersInATweet(const QString& text, qsizetype shortURLLength,
                                     qsizetype shortURLLengthHTTPS) {
    const QString normalized = text.normalized(QString::NormalizationForm_C);
    // Each link's own length is swapped for the fixed one: 50 units with one link of 30 give 50 +
    // 22 - 30 = 42.
    qsizetype count = normalized.size();
    for (const QString& link : regex::componentsMatchedByRegex(normalized, LinkPattern))
        count +=
            (link.startsWith(QLatin1String("https")) ? shortURLLengthHTTPS : shortURLLength) - link.size();
    return count;
}

QString firstMatchWithRegex(const QString& text, const QString& pattern, Error* error) {
    Error compileError;
    const QList<QStringList> matches =
        regex::arrayOfCaptureComponentsMatchedByRegex(text, pattern, 0, regex::WholeRange, &compileError);
    // Checked first, so a faulty pattern is reported as such and not as a missing match.
    if (compileError) {
        setError(error, compileError);
        return QString();
    }
    if (matches.isEmpty()) {
        setError(error, Error::make(QStringLiteral("QString"), 0,
                                    QStringLiteral("Can't find a match for regex: %1").arg(pattern)));
        return QString();
    }
    // Without a capture group there is no capture 1: the answer is nothing.
    return matches.last().value(1);
}

QString safeStringValue(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::QString:
        return value.toString();
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = value.toDouble();
        // Whole numbers print as integers, 3.0 as "3". The limit is 2^53, up to which a double
        // holds every integer exactly, and it keeps the cast in range.
        if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9007199254740992.0)
            return QString::number(qint64(d));
        return QString::number(d, 'g', QLocale::FloatingPointShortest);
    }
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return value.toString();
    default:
        return QString();
    }
}

qint32 intValue(const QString& text) {
    const QByteArray bytes = text.trimmed().toLatin1();
    // Reading stops at the first non-digit, so "12px" gives 12 and an empty text 0. The clamp then
    // turns 3000000000 into 2147483647, where a plain cast would wrap to a negative number.
    const long long v = std::strtoll(bytes.constData(), nullptr, 10);
    return qint32(std::clamp<long long>(v, INT32_MIN, INT32_MAX));
}

double doubleValue(const QString& text) {
    // from_chars, unlike strtod, does not read the decimal point of the user's locale.
    const QByteArray bytes = text.trimmed().toLatin1();
    const char* begin = bytes.constData();
    const char* end = begin + bytes.size();
    // from_chars does not accept a leading plus sign, so it is stepped over.
    if (begin != end && *begin == '+')
        ++begin;
    double v = 0;
    if (std::from_chars(begin, end, v).ec != std::errc())
        return 0;
    // from_chars also reads "inf" and "nan", which become 0 here.
    return std::isfinite(v) ? v : 0;
}

QVariant valueForKey(const QVariantMap& map, const QString& key, QMetaType type,
                     const QVariant& defaultValue) {
    const auto it = map.constFind(key);
    // The type must match exactly and nothing is converted: a stored int gives the default when a
    // double is asked for.
    if (it == map.constEnd() || it->metaType() != type)
        return defaultValue;
    return *it;
}

QString urlize(const QString& text) {
    // Each non-letter gives its own underscore, digits included: "Top 10" becomes "top___".
    QString out;
    out.reserve(text.size());
    // The letter set takes the marks too, so a combining accent stays with its letter.
    for (QChar c : text)
        out.append(c.isLetter() || c.isMark() ? c : QChar(u'_'));
    return out.toLower();
}

} // namespace strings
