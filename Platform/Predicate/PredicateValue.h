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

// nil equals only nil; numbers (and booleans) compare by value, strings by text (folded with the
// [c]/[d] options), dates by instant, objects by identity, lists element by element. Values of
// different kinds are never equal.
bool equals(const QVariant& a, const QVariant& b, int options = 0);
// Ordering for <, <=, >, >=: only between two numbers, two strings or two dates; nothing otherwise.
std::optional<int> compare(const QVariant& a, const QVariant& b, int options = 0);

// Elements of a collection for ANY/ALL, IN and CONTAINS: a list itself, nil none, anything else one.
QVariantList elements(const QVariant& value);

// String operators over already folded text. An empty needle matches nothing.
bool contains(const QString& text, const QString& needle);
bool beginsWith(const QString& text, const QString& prefix);
bool endsWith(const QString& text, const QString& suffix);
// LIKE: '*' any run, '?' one character, '\' escapes the next character; the whole text must match.
bool like(const QString& text, const QString& pattern);
// MATCHES: an ICU regular expression that must match the whole text.
bool matches(const QString& text, const QString& pattern, bool caseInsensitive);

} // namespace predicatevalue
