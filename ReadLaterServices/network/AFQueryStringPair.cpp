/*
 * Turns nested parameters into a percent-escaped query string. AFQueryPairsFromValue walks maps
 * and lists recursively and builds a key path for each leaf, then each pair escapes its own key
 * and value, and AFEncodedQueryString joins them with "&". Map keys are sorted, so equal
 * parameters give equal text.
 */
#include "AFQueryStringPair.h"

#include <QDateTime>
#include <cstring>
#include <QLocale>
#include <QUrl>

namespace {

bool isNullValue(const QVariant& v) {
    return !v.isValid() || v.typeId() == QMetaType::Nullptr;
}

} // namespace

QString AFDescriptionOfValue(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    case QMetaType::Double:
    case QMetaType::Float:
        // Shortest form that reads back as the same double: 0.1 gives "0.1", with no padding
        // digits.
        return QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
    case QMetaType::QByteArray:
        return QString::fromUtf8(value.toByteArray());
    case QMetaType::QUrl:
        return value.toUrl().toString(QUrl::FullyEncoded);
    case QMetaType::QDateTime:
        return value.toDateTime().toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss +0000"));
    default:
        return value.toString();
    }
}

QString AFPercentEscapedString(const QString& text, const TextEncoding& encoding, const char* keep) {
    // Text that the encoding cannot represent is escaped as UTF-8 instead of being dropped.
    const QByteArray bytes = encoding.encode(text).value_or(text.toUtf8());
    QString out;
    out.reserve(bytes.size() * 3);
    static const char hex[] = "0123456789ABCDEF";
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        // strchr also finds the terminating zero of keep, so without the test on c a zero byte
        // would pass unescaped.
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                           (c && strchr(keep, c));
        if (plain) {
            out += QChar(c);
        } else {
            // In UTF-8 "é" is the bytes C3 A9 and becomes "%C3%A9"; the high four bits give the
            // first digit.
            out += u'%';
            out += QChar(hex[c >> 4]);
            out += QChar(hex[c & 0xF]);
        }
    }
    return out;
}

QString AFQueryStringPair::URLEncodedStringValueWithEncoding(const TextEncoding& encoding) const {
    const QString key = AFPercentEscapedString(m_field, encoding, AFQueryKeyUnescaped);
    if (isNullValue(m_value))
        return key;
    return key + u'=' +
           AFPercentEscapedString(AFDescriptionOfValue(m_value), encoding, AFQueryValueUnescaped);
}

QList<AFQueryStringPair> AFQueryPairsFromValue(const QString& key, const QVariant& value) {
    QList<AFQueryStringPair> out;
    if (value.typeId() == QMetaType::QVariantMap || value.typeId() == QMetaType::QVariantHash) {
        const QVariantMap map = value.toMap();
        QStringList keys = map.keys();
        // The sort is stable, so keys that differ only in case keep the map's own order and the
        // output does not vary.
        std::stable_sort(keys.begin(), keys.end(), [](const QString& a, const QString& b) {
            return a.compare(b, Qt::CaseInsensitive) < 0;
        });
        for (const QString& inner : keys) {
            // The map {a: {b: [1, 2]}} yields "a[b][]" twice, with 1 and then 2. An empty map or
            // list yields no pair at all.
            const QVariant v = map.value(inner);
            out += AFQueryPairsFromValue(key.isEmpty() ? inner : QStringLiteral("%1[%2]").arg(key, inner), v);
        }
    } else if (value.typeId() == QMetaType::QVariantList || value.typeId() == QMetaType::QStringList) {
        for (const QVariant& element : value.toList())
            out += AFQueryPairsFromValue(key + QStringLiteral("[]"), element);
    } else {
        out.append(AFQueryStringPair(key, value));
    }
    return out;
}

QString AFEncodedQueryString(const QVariantMap& parameters, const TextEncoding& encoding) {
    QStringList parts;
    for (const AFQueryStringPair& pair : AFQueryPairsFromValue(QString(), parameters))
        parts << pair.URLEncodedStringValueWithEncoding(encoding);
    return parts.join(u'&');
}
