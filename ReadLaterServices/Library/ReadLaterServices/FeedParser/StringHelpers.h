#pragma once

#include "Error.h"

#include <QMetaType>
#include <QString>
#include <QVariant>
#include <QVariantMap>

namespace strings {

// Characters a short-message service counts: NFC length with every link counted at a fixed length.
qsizetype numberOfCharactersInATweet(const QString& text);
qsizetype numberOfCharactersInATweet(const QString& text, qsizetype shortURLLength,
                                     qsizetype shortURLLengthHTTPS);

// Capture 1 of the last match; a null string with `error` set when there is none.
QString firstMatchWithRegex(const QString& text, const QString& pattern, Error* error = nullptr);

// The text of a decoded JSON value: a number's text or the string; a null string otherwise.
QString safeStringValue(const QVariant& value);

// The number a text begins with, after blanks: a 32-bit integer clamped at its limits, or a
// floating-point value; 0 when there is none.
qint32 intValue(const QString& text);
double doubleValue(const QString& text);

// The value under `key` when it has the type, else the default.
QVariant valueForKey(const QVariantMap& map, const QString& key, QMetaType type,
                     const QVariant& defaultValue);

// Split at every non-letter, joined with "_", lower-cased ("Hello World" gives "hello_world").
QString urlize(const QString& text);

} // namespace strings
