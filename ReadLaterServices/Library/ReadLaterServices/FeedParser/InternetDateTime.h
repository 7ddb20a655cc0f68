#pragma once

#include <QDateTime>
#include <QString>

// The two date notations of web feeds: RFC 822 (RSS) and RFC 3339 (Atom, Dublin Core). An
// invalid QDateTime stands for "no date".
namespace dates {

// The hint says which notation to try first: RFC3339Hint for Atom, anything else for RSS.
enum DateFormatHint { RFC822Hint = 1, RFC3339Hint = 2 };

QDateTime dateFromInternetDateTimeString(const QString& text, int formatHint);
QDateTime dateFromRFC822String(const QString& text);
QDateTime dateFromRFC3339String(const QString& text);

} // namespace dates
