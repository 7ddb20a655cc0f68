/*
 * Converts between HTML and plain text by scanning UTF-16 units from left to right, copying
 * untouched runs whole and replacing only what lies between them. Plain text is made in two
 * passes, tags out first and character references decoded second; titles decode once before the
 * tags as well. Escaping and decoding by name both rest on the entity tables, which are only read.
 * Several functions return their input itself when there is nothing to change.
 */
#include "HTMLText.h"

#include "Regex.h"

#include <QHash>
#include <QSet>
#include <algorithm>

namespace html {

namespace {

// U+00A0 is not in the set, so a no-break space survives the collapsing of blanks.
bool isBlank(QChar c) {
    switch (c.unicode()) {
    case ' ':
    case '\t':
    case '\n':
    case '\r':
    case 0x85:
    case 0x0C:
    case 0x2028:
    case 0x2029:
        return true;
    default:
        return false;
    }
}

// Every blank but space and tab counts, so form feed, U+0085, U+2028 and U+2029 are newlines too.
bool isNewline(QChar c) {
    return c != u' ' && c != u'\t' && isBlank(c);
}

// Appends the text from `i` up to the first character that stops the scan; returns where it stopped.
template <typename Stop>
qsizetype appendUpTo(QString& result, const QString& text, qsizetype i, const Stop& stop) {
    const qsizetype start = i;
    while (i < text.size() && !stop(text[i]))
        ++i;
    result.append(QStringView(text).mid(start, i - start));
    return i;
}

bool isTagLetter(QChar c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

// Expects the name in lower case; the caller converts it first.
bool isInlineTag(const QString& name) {
    static const QSet<QString> names{"a",      "b",    "i",    "q",       "span", "em",
                                     "strong", "cite", "abbr", "acronym", "label"};
    return names.contains(name);
}

// Skips up to and including `marker`, or to the end.
qsizetype skipPast(const QString& s, qsizetype at, QStringView marker) {
    const qsizetype found = s.indexOf(marker, at);
    return found < 0 ? s.size() : found + marker.size();
}

// Goes from the last entry to the first because insert overwrites: where a name occurs twice, the
// earlier entry wins. The keys are views into the table's own strings, so the table must outlive
// the hash.
QHash<QStringView, char16_t> namedEntities() {
    QHash<QStringView, char16_t> out;
    for (qsizetype i = gAsciiHTMLEscapeMapCount - 1; i >= 0; --i)
        out.insert(QStringView(gAsciiHTMLEscapeMap[i].escapeSequence), gAsciiHTMLEscapeMap[i].uchar);
    return out;
}

// The code unit a candidate "&...;" stands for, or 0 when it is left alone.
char16_t decodeCandidate(QStringView candidate) {
    // The bounds include "&" and ";": "&lt;" has 4 units, "&thetasym;" has 10.
    if (candidate.size() < 4 || candidate.size() > 10)
        return 0;
    if (candidate[1] == u'#') {
        const bool hex = candidate[2] == u'x' || candidate[2] == u'X';
        // Cuts off the prefix and the ";": "&#65;" leaves "65" from index 2, "&#x41;" leaves "41"
        // from index 3.
        const QStringView digits = candidate.mid(hex ? 3 : 2, candidate.size() - (hex ? 4 : 3));
        if (digits.isEmpty())
            return 0;
        // isDigit also accepts the digits of other scripts, hence the extra bound at '9'.
        for (QChar d : digits)
            if (!(d.isDigit() && d.unicode() <= '9') &&
                !(hex && ((d >= u'a' && d <= u'f') || (d >= u'A' && d <= u'F'))))
                return 0;
        bool ok = false;
        const uint value = digits.toUInt(&ok, hex ? 16 : 10);
        // Surrogate halves are no characters on their own.
        if (!ok || value < 1 || value > 65534 || (value >= 0xD800 && value <= 0xDFFF))
            return 0;
        return char16_t(value);
    }
    static const QHash<QStringView, char16_t> names = namedEntities();
    return names.value(candidate, 0);
}

} // namespace

namespace {

// Whether the text has no tag and no blank run to collapse: such a text is its own plain form.
bool hasNothingToTakeOut(const QString& text) {
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        // A single space inside the text passes, so "a b" needs no work, while " a", "a  b" and a
        // tab anywhere do. A tab after a space is caught at its own index.
        if (c == u'<' || (isBlank(c) && (c != u' ' || i == 0 || i + 1 == n || text[i + 1] == u' ')))
            return false;
    }
    return true;
}

// The text with tags and comments taken out (a closing tag other than an inline one leaves a blank)
// and blank runs collapsed; character references stay as they are. `opensTag` tells whether the
// "<" at an index starts a tag. A text with nothing to take out comes back shared, not copied: a
// sync's new-story notices keep a plain title each, by the ten thousand.
template <typename OpensTag> QString withoutTags(const QString& text, const OpensTag& opensTag) {
    if (hasNothingToTakeOut(text))
        return text;
    QString result;
    result.reserve(text.size());
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        // After this, i is at a "<", at a blank or at the end, and each branch below moves it
        // forward, so the loop ends.
        i = appendUpTo(result, text, i, [](QChar c) { return c == u'<' || isBlank(c); });
        if (i >= n)
            break;
        if (text[i] == u'<' && !opensTag(i)) {
            result.append(u'<');
            ++i;
        } else if (text[i] == u'<') {
            // A comment is looked for before other tags because it may hold ">" itself; only "-->"
            // ends it.
            if (QStringView(text).mid(i + 1, 3) == u"!--") {
                i = skipPast(text, i + 4, u"-->");
            } else if (i + 1 < n && text[i + 1] == u'/') {
                qsizetype j = i + 2;
                while (j < n && isTagLetter(text[j]))
                    ++j;
                const QString name = text.mid(i + 2, j - i - 2).toLower();
                // "a</p>b" gives "a b", but "a</b>b" gives "ab". The name is read as letters only,
                // so "</h1>" is seen as "h" and leaves a blank as well. Nothing is added before
                // the first text.
                if (!(j > i + 2 && isInlineTag(name)) && !result.isEmpty() && j < n)
                    result.append(u' ');
                i = skipPast(text, j, u">");
            } else {
                i = skipPast(text, i, u">");
            }
        } else {
            while (i < n && isBlank(text[i]))
                ++i;
            // A blank run at the very start or end of the text adds nothing.
            if (!result.isEmpty() && i < n)
                result.append(u' ');
        }
    }
    return result;
}

} // namespace

QString stringByConvertingHTMLToPlainText(const QString& text) {
    // Stripping comes before decoding, so "&lt;b&gt;" ends up as the visible text "<b>". Every "<"
    // counts as a tag here, and one without a ">" drops the rest of the text.
    return stringByDecodingHTMLEntities(withoutTags(text, [](qsizetype) { return true; }));
}

QString stringByDecodingHTMLEntities(const QString& text) {
    return stringByUnescapingFromHTML(text);
}

QString stringByEncodingHTMLEntities(const QString& text) {
    return stringByEscapingForAsciiHTML(text);
}

QString stringByEncodingHTMLEntities(const QString& text, bool isUnicode) {
    return isUnicode ? stringByEscapingForHTML(text) : stringByEscapingForAsciiHTML(text);
}

QString stringWithNewLinesAsBRs(const QString& text) {
    QString result;
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        i = appendUpTo(result, text, i, isNewline);
        if (i >= n)
            break;
        // "\r\n" is one break, so "\r\n\r\n" gives two. Otherwise each newline character of the
        // run gives its own.
        if (text[i] == u'\r' && i + 1 < n && text[i + 1] == u'\n') {
            result.append(QLatin1String("<br />"));
            i += 2;
        } else {
            while (i < n && isNewline(text[i])) {
                result.append(QLatin1String("<br />"));
                ++i;
            }
        }
    }
    return result;
}

QString stringByRemovingNewLinesAndWhitespace(const QString& text) {
    QString result;
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        i = appendUpTo(result, text, i, isBlank);
        const qsizetype runStart = i;
        while (i < n && isBlank(text[i]))
            ++i;
        // " a \n b " becomes "a b": the inner run turns into one space, the outer ones vanish.
        if (i > runStart && !result.isEmpty() && i < n)
            result.append(u' ');
    }
    return result;
}

QString stringByLinkifyingURLs(const QString& text) {
    // The lookbehind skips a URL right after =", so one already in an attribute is not linked
    // again. The last character class has no "." or ",", which leaves such closing punctuation
    // outside the link.
    static const QString pattern =
        QStringLiteral("(?<!=\")\\b((http|https):\\/\\/[\\w\\-_]+(\\.[\\w\\-_]+)+([\\w\\-\\.,@?^=%%&amp;:/"
                       "~\\+#]*[\\w\\-\\@?^=%%&amp;/~\\+#])?)");
    static const QString replacement = QStringLiteral("<a href=\"$1\" class=\"linkified\">$1</a>");
    const QString result = regex::stringByReplacingOccurrencesOfRegex(text, pattern, replacement);
    return result.isNull() ? text : result;
}

QString titleText(const QString& title) {
    // References first, so an escaped tag comes out as a tag does; but a "<" starts a tag only where
    // markup could, before a letter, "/", "!" or "?" with a ">" after it, so "1 &lt; 2" keeps its
    // text. Decoded twice, for feeds that escape their references twice.
    const QString decoded = stringByDecodingHTMLEntities(title);
    // With no ">" this is -1, so no "<" can pass the test below.
    const qsizetype lastClose = decoded.lastIndexOf(u'>');
    const auto opensTag = [&decoded, lastClose](qsizetype at) {
        const QChar next = at + 1 < decoded.size() ? decoded[at + 1] : QChar();
        return at < lastClose && (isTagLetter(next) || next == u'/' || next == u'!' || next == u'?');
    };
    // Tags escaped once are already gone, but those escaped twice only appear now and stay as
    // text: "&amp;lt;b&amp;gt;" shows as "<b>".
    return stringByDecodingHTMLEntities(stringByDecodingHTMLEntities(withoutTags(decoded, opensTag)));
}

QString stringByStrippingTags(const QString& text) {
    // Text without "<" is returned as it is, its blanks not collapsed.
    if (!text.contains(u'<'))
        return text;
    QSet<QString> tags;
    qsizetype i = 0;
    while ((i = text.indexOf(u'<', i)) >= 0) {
        const qsizetype close = text.indexOf(u'>', i);
        const qsizetype end = close < 0 ? text.size() : close;
        // An unclosed "<" is stored with a ">" that the text does not have there, so the
        // replacement below leaves that tail in place.
        tags.insert(text.mid(i, end - i) + u'>');
        i = end;
    }
    // Compared with the whole tag, case included: "<em>" vanishes, but a tag with attributes
    // becomes a space.
    static const QSet<QString> removed{"<a>",      "</a>",      "<span>", "</span>",
                                       "<strong>", "</strong>", "<em>",   "</em>"};
    // Longer tags first, so one tag text inside another does not break it.
    QList<QString> ordered(tags.begin(), tags.end());
    // The set has no fixed order, so ties are broken by text to keep the result the same from run
    // to run.
    std::sort(ordered.begin(), ordered.end(), [](const QString& a, const QString& b) {
        return a.size() != b.size() ? a.size() > b.size() : a < b;
    });
    QString copy = text;
    for (const QString& tag : ordered)
        copy.replace(tag, removed.contains(tag) ? QString() : QStringLiteral(" "));
    return stringByRemovingNewLinesAndWhitespace(copy);
}

// The table must be sorted by rising uchar, as the binary search relies on it. A unit found there
// gets its named form; with escapingUnicode, one from 128 up that is not found becomes a decimal
// reference, such as "&#20013;".
QString stringByEscapingHTMLUsingTable(const QString& text, const HTMLEscapeMap* table, qsizetype count,
                                       bool escapingUnicode) {
    if (text.isEmpty())
        return text;
    QString result;
    result.reserve(text.size() + text.size() / 8);
    const char16_t* units = reinterpret_cast<const char16_t*>(text.utf16());
    qsizetype runStart = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = units[i];
        const HTMLEscapeMap* end = table + count;
        const HTMLEscapeMap* found =
            std::lower_bound(table, end, c, [](const HTMLEscapeMap& e, char16_t v) { return e.uchar < v; });
        const bool inTable = found != end && found->uchar == c;
        if (!inTable && !(escapingUnicode && c >= 128))
            continue;
        result.append(QStringView(units + runStart, i - runStart));
        if (inTable)
            result.append(QStringView(found->escapeSequence));
        else
            result.append(QStringLiteral("&#%1;").arg(int(c)));
        runStart = i + 1;
    }
    // Each escape sets runStart to at least 1, so 0 means that nothing was replaced.
    if (runStart == 0)
        return text;
    result.append(QStringView(units + runStart, text.size() - runStart));
    return result;
}

QString stringByEscapingForHTML(const QString& text) {
    return stringByEscapingHTMLUsingTable(text, gUnicodeHTMLEscapeMap, gUnicodeHTMLEscapeMapCount, false);
}

QString stringByEscapingForAsciiHTML(const QString& text) {
    return stringByEscapingHTMLUsingTable(text, gAsciiHTMLEscapeMap, gAsciiHTMLEscapeMapCount, true);
}

// Works from the last "&" to the first, so a replacement that shortens the copy never shifts the
// offsets still to come. Only the original is searched, so decoded output is not decoded again:
// "&amp;lt;" gives "&lt;".
QString stringByUnescapingFromHTML(const QString& text) {
    qsizetype amp = text.lastIndexOf(u'&');
    if (amp < 0)
        return text;
    QString copy = text;
    qsizetype boundary = text.size();
    while (amp >= 0) {
        const qsizetype semi = text.indexOf(u';', amp + 1);
        // The ";" must come before the next "&"; in "&a &lt;" the first "&" has none of its own
        // and stays.
        if (semi >= 0 && semi < boundary) {
            const char16_t unit = decodeCandidate(QStringView(text).mid(amp, semi - amp + 1));
            if (unit)
                copy.replace(amp, semi - amp + 1, QChar(unit));
        }
        boundary = amp;
        // Qt reads a start of -1 as the last character, so going on from index 0 would begin the
        // search again.
        amp = amp > 0 ? text.lastIndexOf(u'&', amp - 1) : -1;
    }
    return copy;
}

} // namespace html
