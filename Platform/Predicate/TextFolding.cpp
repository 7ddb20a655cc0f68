/*
 * Reduces text to a folded form in which strings that differ only in case or marks become equal,
 * and orders strings by code point. Pure ASCII is settled in one pass; other text goes through
 * ICU, losing its marks first and its case second. Each ICU step writes to a buffer of guessed
 * size and runs again when the result is longer. A failing step raises no error: the marks stay,
 * or Qt's own case folding steps in.
 */
#include "TextFolding.h"

#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>

#include <vector>

namespace textfold {

static QString stripMarks(const QString& text) {
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2* nfd = unorm2_getNFDInstance(&status);
    if (U_FAILURE(status))
        return text;
    const auto* src = reinterpret_cast<const UChar*>(text.utf16());
    std::vector<UChar> decomposed(size_t(text.size()) * 3 + 8);
    int32_t length =
        unorm2_normalize(nfd, src, text.size(), decomposed.data(), int32_t(decomposed.size()), &status);
    // The call that overflowed still returns the full length needed. The status is cleared because
    // ICU functions do nothing when handed one that already holds a failure. The second buffer has
    // no room for a terminator, which is only a warning and passes U_FAILURE.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        status = U_ZERO_ERROR;
        decomposed.resize(size_t(length));
        length = unorm2_normalize(nfd, src, text.size(), decomposed.data(), length, &status);
    }
    if (U_FAILURE(status))
        return text;
    QString out;
    out.reserve(length);
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        U16_NEXT(decomposed.data(), i, length, c);
        if (u_charType(c) == U_NON_SPACING_MARK)
            continue;
        if (U_IS_BMP(c)) {
            out.append(QChar(char16_t(c)));
        } else {
            out.append(QChar(char16_t(U16_LEAD(c))));
            out.append(QChar(char16_t(U16_TRAIL(c))));
        }
    }
    // Decomposition also splits characters that carry no marks, such as Hangul syllables, and
    // composing joins them again.
    return out.normalized(QString::NormalizationForm_C);
}

static QString foldCase(const QString& text) {
    UErrorCode status = U_ZERO_ERROR;
    const auto* src = reinterpret_cast<const UChar*>(text.utf16());
    std::vector<UChar> buffer(size_t(text.size()) * 2 + 8);
    int32_t length =
        u_strFoldCase(buffer.data(), int32_t(buffer.size()), src, text.size(), U_FOLD_CASE_DEFAULT, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        status = U_ZERO_ERROR;
        buffer.resize(size_t(length));
        length = u_strFoldCase(buffer.data(), length, src, text.size(), U_FOLD_CASE_DEFAULT, &status);
    }
    if (U_FAILURE(status))
        return text.toCaseFolded();
    return QString(reinterpret_cast<const QChar*>(buffer.data()), length);
}

// ASCII holds no marks and folds to its small letters alone. Most feed text is ASCII, and the
// library's decomposing and folding of every story's text held a search of ten thousand of them
// on the window's thread for a tenth of a second.
static bool foldAscii(const QString& text, int flags, QString* out) {
    const auto* p = reinterpret_cast<const char16_t*>(text.utf16());
    const qsizetype n = text.size();
    qsizetype firstCapital = -1;
    for (qsizetype i = 0; i < n; ++i) {
        if (p[i] >= 0x80)
            return false;
        if (firstCapital < 0 && p[i] >= u'A' && p[i] <= u'Z')
            firstCapital = i;
    }
    *out = text;
    if (!(flags & Case) || firstCapital < 0)
        return true;
    // data() detaches the copy, so the caller's text keeps its capitals.
    char16_t* q = reinterpret_cast<char16_t*>(out->data());
    for (qsizetype i = firstCapital; i < n; ++i)
        if (q[i] >= u'A' && q[i] <= u'Z')
            q[i] = char16_t(q[i] + (u'a' - u'A'));
    return true;
}

QString fold(const QString& text, int flags) {
    QString out;
    if (foldAscii(text, flags, &out))
        return out;
    out = text;
    if (flags & Diacritics)
        out = stripMarks(out);
    if (flags & Case)
        out = foldCase(out);
    return out;
}

int compareCodePoints(const QString& a, const QString& b) {
    const qsizetype n = qMin(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t x = a.at(i).unicode(), y = b.at(i).unicode();
        if (x == y)
            continue;
        // Surrogates (0xD800-0xDFFF) sort above the rest of the BMP in code point order.
        const bool xs = QChar::isSurrogate(x), ys = QChar::isSurrogate(y);
        // U+1F600 starts with the unit 0xD83D, below U+FF5E as a unit but above it as a code
        // point, so the surrogate wins.
        if (xs != ys)
            return xs ? 1 : -1;
        return x < y ? -1 : 1;
    }
    // With a common beginning, the shorter string sorts first.
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

} // namespace textfold
