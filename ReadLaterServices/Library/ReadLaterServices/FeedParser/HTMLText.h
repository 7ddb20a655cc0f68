#pragma once

#include "HTMLEntityTables.h"

#include <QString>

// Article HTML to plain text and back: tag stripping, character references, blank collapsing.
// Pure functions; none fails.
namespace html {

// Tags and comments removed, blanks collapsed, character references decoded.
QString stringByConvertingHTMLToPlainText(const QString& text);
QString stringByDecodingHTMLEntities(const QString& text);
// Full table, characters from 128 up as numeric references.
QString stringByEncodingHTMLEntities(const QString& text);
// isUnicode: only the special characters are escaped; otherwise as above.
QString stringByEncodingHTMLEntities(const QString& text, bool isUnicode);
QString stringWithNewLinesAsBRs(const QString& text);
QString stringByRemovingNewLinesAndWhitespace(const QString& text);
QString stringByLinkifyingURLs(const QString& text);
QString stringByStrippingTags(const QString& text);
// A title that came with a feed or from a service, as it is shown: character references decoded
// (also where a feed escaped them twice), then tags removed; a "<" that cannot open a tag ("1 < 2")
// stays. Never read as markup.
QString titleText(const QString& title);

QString stringByEscapingHTMLUsingTable(const QString& text, const HTMLEscapeMap* table, qsizetype count,
                                       bool escapingUnicode);
QString stringByEscapingForHTML(const QString& text);
QString stringByEscapingForAsciiHTML(const QString& text);
// Numeric references to 1..65534 (surrogate units excepted) and the named entities of HTML 4.01.
QString stringByUnescapingFromHTML(const QString& text);

} // namespace html
