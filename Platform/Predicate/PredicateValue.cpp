/*
 * Sorts variant values into a few kinds and gives each kind its rules for order, equality, text
 * matching and number formatting. kindOf() comes first: compare() and equals() only relate values
 * of the same kind, and an empty result from compare() means there is no order between them. The
 * text tests take strings as they are, so any folding has to be done before the call. The regular
 * expressions are the only state that changes between calls, and they are kept per thread.
 */
#include "PredicateValue.h"

#include "KeyValueCoding.h"
#include "TextFolding.h"

#include <QHash>
#include <QTimeZone>

#include <unicode/uregex.h>

#include <charconv>
#include <cmath>
#include <limits>

namespace predicatevalue {

static const QDateTime& referenceDate() {
    // Created on first use and then shared, so the date is built only once.
    static const QDateTime date(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    return date;
}

QDateTime dateFromReferenceSeconds(double seconds) {
    // Beyond what a 64-bit millisecond count holds (or NaN/infinity) there is no date: nil.
    const double ms = seconds * 1000.0;
    // The limit lies a little below 2^63 (about 9.22e18), so llround() below cannot overflow.
    // Rounding goes to the nearest millisecond: 1.2346 s is 1234.6 ms and becomes 1235.
    if (!std::isfinite(ms) || std::fabs(ms) >= 9.0e18)
        return {};
    return referenceDate().addMSecs(qint64(std::llround(ms)));
}

double referenceSeconds(const QDateTime& date) {
    return double(referenceDate().msecsTo(date)) / 1000.0;
}

Kind kindOf(const QVariant& value) {
    // Tested before the type, so a null variant is Nil whatever type it was declared with.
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
    // Asked last, for types the switch does not know; anything that is not an object either ends
    // up as Other.
    if (kvc::isObject(value))
        return Kind::Object;
    return Kind::Other;
}

// Gives a number's exact 64-bit value, or nothing for floating types, even when whole, and for
// unsigned values above the signed maximum. The caller must pass a number.
std::optional<qint64> integerValue(const QVariant& number) {
    switch (number.metaType().id()) {
    case QMetaType::Double:
    case QMetaType::Float:
        return std::nullopt;
    case QMetaType::ULongLong:
    case QMetaType::ULong:
        if (number.toULongLong() > quint64(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        break;
    default:
        break;
    }
    return number.toLongLong();
}

// Exact order of an integer and a double; nothing when the double is NaN.
static std::optional<int> compareIntegerToDouble(qint64 i, double d) {
    if (std::isnan(d))
        return std::nullopt;
    // Both range checks must come before the cast, as converting an out-of-range double is
    // undefined. -2^63 itself fits in a qint64, hence < in the second check and >= in the first.
    if (d >= 9223372036854775808.0)
        return -1;
    if (d < -9223372036854775808.0)
        return 1;
    const qint64 whole = qint64(d); // toward zero, and exact: |d| < 2^63
    if (i != whole)
        return i < whole ? -1 : 1;
    // The whole parts are equal here, so the fraction decides: 3 against 3.5 leaves 0.5 and gives
    // -1, while -3 against -3.5 leaves -0.5 and gives 1.
    const double fraction = d - double(whole);
    return fraction > 0 ? -1 : (fraction < 0 ? 1 : 0);
}

static std::optional<int> compareNumbers(const QVariant& a, const QVariant& b) {
    // Integers are not converted to double, which is exact only up to 2^53: 9007199254740993 would
    // otherwise equal 9007199254740992.0.
    const std::optional<qint64> x = integerValue(a), y = integerValue(b);
    if (x && y)
        return *x < *y ? -1 : (*y < *x ? 1 : 0);
    if (x)
        return compareIntegerToDouble(*x, b.toDouble());
    if (y) {
        // The arguments are swapped to put the integer first, so the sign is turned back
        // afterwards. NaN still gives no order.
        const std::optional<int> c = compareIntegerToDouble(*y, a.toDouble());
        return c ? std::optional<int>(-*c) : std::nullopt;
    }
    const double dx = a.toDouble(), dy = b.toDouble();
    if (std::isnan(dx) || std::isnan(dy))
        return std::nullopt;
    return dx < dy ? -1 : (dy < dx ? 1 : 0);
}

std::optional<int> compare(const QVariant& a, const QVariant& b, int options) {
    const Kind ka = kindOf(a), kb = kindOf(b);
    if (ka != kb)
        return std::nullopt;
    switch (ka) {
    case Kind::Number:
        return compareNumbers(a, b);
    case Kind::String:
        // Code point order differs from QString's own, which compares UTF-16 units: U+1F600 starts
        // with unit D83D and would sort before U+FF5E.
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
        // An empty result is not equal to 0, so NaN does not equal even itself.
        return compare(a, b, options) == 0;
    case Kind::Object:
        return kvc::object(a) == kvc::object(b);
    case Kind::List: {
        // Lists are equal element by element in the same order, with the options applied inside
        // nested lists too.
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

// Lets a caller loop over any value: nil has no elements and a single value is a list of one.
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
    // Qt finds an empty string in every text, so the empty needle is refused explicitly here and
    // in the two tests below.
    return !needle.isEmpty() && text.contains(needle);
}
bool beginsWith(const QString& text, const QString& prefix) {
    return !prefix.isEmpty() && text.startsWith(prefix);
}
bool endsWith(const QString& text, const QString& suffix) {
    return !suffix.isEmpty() && text.endsWith(suffix);
}

// One code point of `s` at `i`, moving `i` past it; a lone surrogate counts as one.
static char32_t nextCodePoint(QStringView s, qsizetype& i) {
    // The caller makes sure that i is inside s. i moves by two units for a surrogate pair and by
    // one otherwise.
    const char16_t c = s[i++].unicode();
    if (QChar::isHighSurrogate(c) && i < s.size() && QChar::isLowSurrogate(s[i].unicode()))
        return QChar::surrogateToUcs4(c, s[i++].unicode());
    return c;
}

// Here * stands for any run, ? for one code point, and a backslash takes the next character
// literally. Only the last star is ever retried, which avoids recursion. For "abcb" and "a*b" the
// star first takes nothing, b then matches too early, and the star grows to "bc" before the final
// b fits.
bool like(QStringView text, QStringView pattern, qint64* steps) {
    qsizetype t = 0, p = 0;
    // Where the pattern goes on after the last star, and the text position that star's run ends at.
    qsizetype afterStar = -1, starEnd = 0;
    qint64 count = 0;
    bool result = false;
    while (true) {
        ++count;
        if (p < pattern.size() && pattern[p] == QLatin1Char('*')) {
            // Neighbouring stars mean the same as one. A star at the end accepts whatever text is
            // left.
            while (p < pattern.size() && pattern[p] == QLatin1Char('*'))
                ++p;
            if (p == pattern.size()) {
                result = true;
                break;
            }
            afterStar = p;
            starEnd = t;
            continue;
        }
        if (p == pattern.size() && t == text.size()) {
            result = true;
            break;
        }
        if (p < pattern.size() && t < text.size()) {
            qsizetype q = p, u = t;
            const char32_t c = nextCodePoint(text, u);
            bool same = true;
            if (pattern[q] == QLatin1Char('?')) {
                ++q;
            } else {
                // A backslash that ends the pattern has nothing to escape and stands for itself.
                if (pattern[q] == QLatin1Char('\\') && q + 1 < pattern.size())
                    ++q;
                same = nextCodePoint(pattern, q) == c;
            }
            if (same) {
                p = q;
                t = u;
                continue;
            }
        }
        // A mismatch: the last star takes one more code point, or nothing can match.
        if (afterStar < 0 || starEnd >= text.size())
            break;
        // Moving by code point keeps the star from splitting a surrogate pair.
        nextCodePoint(text, starEnd);
        t = starEnd;
        p = afterStar;
    }
    if (steps)
        *steps = count;
    return result;
}

QString doubleText(double value) {
    char buffer[64];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    QString text = QString::fromLatin1(buffer, int(end - buffer));
    // Without a point or exponent the text would read as an integer, so 3 becomes "3.0".
    // to_chars() writes the shortest form that reads back as the same double.
    if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')))
        text += QLatin1String(".0");
    return text;
}

// Compiled patterns per thread: one MATCHES runs against every row of a fetch.
namespace {
// Owns the compiled expressions and closes them in clear(). A pointer from get() is good only
// until a later get(), which may empty the cache.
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
        // The leading letter keeps the two case modes of one pattern apart.
        const QString key = (caseInsensitive ? QLatin1Char('i') : QLatin1Char('s')) + pattern;
        const auto it = compiled.constFind(key);
        if (it != compiled.constEnd())
            return *it;
        // A full cache is emptied at once instead of tracking which entry is oldest; patterns
        // still in use are just compiled again.
        if (compiled.size() >= 64)
            clear();
        UErrorCode status = U_ZERO_ERROR;
        UParseError parseError;
        URegularExpression* regex =
            uregex_open(reinterpret_cast<const UChar*>(pattern.utf16()), int32_t(pattern.size()),
                        caseInsensitive ? UREGEX_CASE_INSENSITIVE : 0, &parseError, &status);
        if (U_FAILURE(status))
            regex = nullptr; // an invalid pattern matches nothing
        // A failed pattern is stored as null too, so it is not compiled again for every row.
        compiled.insert(key, regex);
        return regex;
    }
};
} // namespace

bool matches(const QString& text, const QString& pattern, bool caseInsensitive) {
    // A compiled ICU expression also holds its current text and match state, so threads must not
    // share one.
    thread_local RegexCache cache;
    URegularExpression* regex = cache.get(pattern, caseInsensitive);
    if (!regex)
        return false;
    UErrorCode status = U_ZERO_ERROR;
    // The regex reads the text in place; `text` outlives the match, and the text is reset below.
    uregex_setText(regex, reinterpret_cast<const UChar*>(text.utf16()), int32_t(text.size()), &status);
    // The whole text has to match, not a part: "b" does not match "abc". The status is checked
    // again afterwards because matching itself can fail.
    const bool result = U_SUCCESS(status) && uregex_matches(regex, -1, &status) && U_SUCCESS(status);
    // Static, so the cached expression points at lasting memory between calls and not at a text
    // that may be gone.
    static const UChar empty[1] = {0};
    status = U_ZERO_ERROR;
    uregex_setText(regex, empty, 0, &status);
    return result;
}

} // namespace predicatevalue
