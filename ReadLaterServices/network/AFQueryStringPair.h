#pragma once

#include "TextEncoding.h"

#include <QList>
#include <QString>
#include <QVariant>

// One leaf of the query-string form of a parameter dictionary: a key path such as "a[b][]" and
// its value.
class AFQueryStringPair {
public:
    AFQueryStringPair(const QString& field, const QVariant& value) : m_field(field), m_value(value) {}
    const QString& field() const { return m_field; }
    const QVariant& value() const { return m_value; }
    // "key=value", both percent-escaped; the key alone when the value is absent or null.
    QString URLEncodedStringValueWithEncoding(const TextEncoding& encoding) const;

private:
    QString m_field;
    QVariant m_value;
};

// The text a value shows in a query or form: numbers as written, booleans as 1 and 0.
QString AFDescriptionOfValue(const QVariant& value);
// Percent-escapes (upper-case hex) every byte of the text in the encoding except ASCII letters,
// digits and the characters in keep.
QString AFPercentEscapedString(const QString& text, const TextEncoding& encoding, const char* keep);
inline constexpr const char* AFQueryKeyUnescaped = "-_.~[]";
inline constexpr const char* AFQueryValueUnescaped = "-_.~";
// Flattens parameters into pairs: dictionaries by case-insensitively sorted key ("outer[inner]"),
// lists as "key[]", anything else as one pair.
QList<AFQueryStringPair> AFQueryPairsFromValue(const QString& key, const QVariant& value);
QString AFEncodedQueryString(const QVariantMap& parameters, const TextEncoding& encoding);
