#pragma once

#include <QDateTime>
#include <QString>
#include <QVariant>

#include <optional>

// Value semantics of predicate comparisons, shared by in-memory evaluation and the SQL functions.
namespace predicatevalue {

enum class Kind { Nil, Number, String, Date, Object, List, Other };
Kind kindOf(const QVariant& value);

// The reference date of archived and CAST dates: 2001-01-01 00:00:00 UTC.
QDateTime dateFromReferenceSeconds(double seconds);
double referenceSeconds(const QDateTime& date);

// A number's integer value when it is an integer (booleans too) that fits in 64 bits; nothing for a
// double, whose value is then toDouble().
std::optional<qint64> integerValue(const QVariant& number);

// nil equals only nil; numbers (and booleans) compare by their exact value, an integer against a
// double too (as SQLite does; 2^53 + 1 is not 2^53 + 0.0), NaN with nothing; strings by text (folded
// with the [c]/[d] options), dates by instant, objects by identity, lists element by element.
// Values of different kinds are never equal.
bool equals(const QVariant& a, const QVariant& b, int options = 0);
// Ordering for <, <=, >, >=: only between two numbers, two strings or two dates; nothing otherwise.
std::optional<int> compare(const QVariant& a, const QVariant& b, int options = 0);

// Elements of a collection for ANY/ALL, IN and CONTAINS: a list itself, nil none, anything else one.
QVariantList elements(const QVariant& value);

// String operators over already folded text. An empty needle matches nothing.
bool contains(const QString& text, const QString& needle);
bool beginsWith(const QString& text, const QString& prefix);
bool endsWith(const QString& text, const QString& suffix);
// LIKE: '*' any run, '?' one code point, '\' escapes the next character; the whole text must match.
// Greedy with one backtrack point (the last star), so the work stays near text times pattern at
// worst; `steps`, when given, receives how many steps the match took.
bool like(QStringView text, QStringView pattern, qint64* steps = nullptr);
// MATCHES: an ICU regular expression that must match the whole text.
bool matches(const QString& text, const QString& pattern, bool caseInsensitive);

// The shortest text that reads back as the same double, marked as a double: a whole value keeps a
// decimal point or an exponent ("2.0", "1e+22"). Only for finite values.
QString doubleText(double value);

} // namespace predicatevalue
