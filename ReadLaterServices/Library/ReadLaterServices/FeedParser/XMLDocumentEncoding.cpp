/*
 * Turns the bytes of an XML document into UTF-8, whatever encoding they arrive in. utf8Document()
 * asks sniff() for the encoding, which it judges by the byte order mark, then by the zero bytes
 * around a first "<", then by the declared label, and passes the data to the matching decoder. The
 * built-in decoders do not fail: they put U+FFFD in place of what is malformed. ICU handles the
 * remaining labels strictly, and if it gives up the bytes are repaired as UTF-8. The declaration
 * itself is not rewritten, so its label may no longer fit the result.
 */
#include "XMLDocumentEncoding.h"

#include <QString>
#include <cstring>
#include <optional>
#include <unicode/ucnv.h>

namespace xmlencoding {

namespace {

// U+FFFD, the replacement character, in UTF-8.
const char Replacement[] = "\xEF\xBF\xBD";

// Does not check its argument: callers must keep out surrogates and values above 0x10FFFF, or the
// output would not be valid UTF-8. As an example, U+20AC takes the three-byte branch and gives E2
// 82 AC.
void appendUtf8(QByteArray& out, char32_t c) {
    if (c < 0x80) {
        out.append(char(c));
    } else if (c < 0x800) {
        out.append(char(0xC0 | (c >> 6)));
        out.append(char(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.append(char(0xE0 | (c >> 12)));
        out.append(char(0x80 | ((c >> 6) & 0x3F)));
        out.append(char(0x80 | (c & 0x3F)));
    } else {
        out.append(char(0xF0 | (c >> 18)));
        out.append(char(0x80 | ((c >> 12) & 0x3F)));
        out.append(char(0x80 | ((c >> 6) & 0x3F)));
        out.append(char(0x80 | (c & 0x3F)));
    }
}

// The length of the valid UTF-8 sequence at p (at least one byte is there, and it is above 127), or
// 0 with `invalid` set to the length of the maximal start of a valid sequence (at least 1).
int sequenceAt(const uchar* p, const uchar* end, int* invalid) {
    const uchar lead = *p;
    int length = 0;
    // Narrowing the second byte for four leads rules out what the lead alone cannot: after E0 and
    // F0 overlong forms, after ED the surrogates, after F4 values above 0x10FFFF. C0 and C1 could
    // only start overlong forms and are refused as leads.
    uchar low = 0x80, high = 0xBF; // the second byte's range
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        *invalid = 1;
        return 0;
    }
    int i = 1;
    // Stops at the first byte that does not fit or at the end of the data. For E2 82 41 it stops
    // with i at 2, so two bytes count as one fault and 41 is read afresh as "A".
    for (; i < length && p + i < end; ++i) {
        const uchar c = p[i];
        if (i == 1 ? (c < low || c > high) : (c < 0x80 || c > 0xBF))
            break;
    }
    if (i == length)
        return length;
    *invalid = i;
    return 0;
}

// The offset of the first byte that is not ASCII at or after `from`, or `size`.
qsizetype skipAscii(const uchar* data, qsizetype from, qsizetype size) {
    qsizetype i = from;
    for (; i + 8 <= size; i += 8) {
        quint64 chunk;
        // The mask tests the top bit of eight bytes at once, and the byte order of the machine
        // makes no difference to it. memcpy allows reading from an unaligned address.
        std::memcpy(&chunk, data + i, 8);
        if (chunk & 0x8080808080808080ULL)
            break;
    }
    // Finds the exact byte within the chunk that stopped the loop above, and covers a tail shorter
    // than eight bytes.
    while (i < size && data[i] < 0x80)
        ++i;
    return i;
}

QByteArray decodeUtf16(const QByteArray& data, qsizetype from, bool bigEndian) {
    const uchar* p = reinterpret_cast<const uchar*>(data.constData());
    const qsizetype size = data.size();
    QByteArray out;
    // A two-byte unit becomes at most three bytes and a four-byte pair stays at four, so this
    // holds the output of all whole units.
    out.reserve((size - from) * 3 / 2);
    // Builds the unit from single bytes, so the result does not depend on the machine's byte
    // order. The caller must make sure that i + 1 is inside the data.
    auto unitAt = [&](qsizetype i) -> char16_t {
        return bigEndian ? char16_t((p[i] << 8) | p[i + 1]) : char16_t(p[i] | (p[i + 1] << 8));
    };
    qsizetype i = from;
    for (; i + 1 < size; i += 2) {
        const char16_t unit = unitAt(i);
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 3 < size) {
            const char16_t next = unitAt(i + 2);
            if (next >= 0xDC00 && next <= 0xDFFF) {
                // Each half of a pair carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
                // 0x1F600. The extra step of 2 skips the second half, which would otherwise be
                // read as a lone surrogate.
                appendUtf8(out, 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (next - 0xDC00));
                i += 2;
                continue;
            }
        }
        // A surrogate without its partner becomes one U+FFFD; the unit after it is still read on
        // its own.
        if (unit >= 0xD800 && unit <= 0xDFFF)
            out.append(Replacement);
        else
            appendUtf8(out, unit);
    }
    // An odd byte left at the end cannot form a unit and is shown as U+FFFD.
    if (i < size)
        out.append(Replacement);
    return out;
}

QByteArray decodeUtf32(const QByteArray& data, qsizetype from, bool bigEndian) {
    const uchar* p = reinterpret_cast<const uchar*>(data.constData());
    const qsizetype size = data.size();
    QByteArray out;
    // An estimate of two bytes a character; the array grows when the text needs more.
    out.reserve((size - from) / 2);
    qsizetype i = from;
    for (; i + 3 < size; i += 4) {
        // The top byte is widened before the shift, because shifting it by 24 as a signed int
        // could reach the sign bit.
        const char32_t c = bigEndian ? (char32_t(p[i]) << 24) | (p[i + 1] << 16) | (p[i + 2] << 8) | p[i + 3]
                                     : (char32_t(p[i + 3]) << 24) | (p[i + 2] << 16) | (p[i + 1] << 8) | p[i];
        // Keeps the promise appendUtf8() relies on: surrogates and values past the Unicode range
        // do not get through.
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            out.append(Replacement);
        else
            appendUtf8(out, c);
    }
    if (i < size)
        out.append(Replacement);
    return out;
}

// Bytes 0x80 to 0x9F of windows-1252 as the Encoding Standard reads them; the unassigned five stay
// C1 controls.
constexpr char16_t Windows1252High[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                          0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                          0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                          0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

QByteArray decodeWindows1252(const QByteArray& data) {
    const uchar* p = reinterpret_cast<const uchar*>(data.constData());
    const qsizetype size = data.size();
    // Plain ASCII reads the same in UTF-8, so such data is returned as it is, without building a
    // second array.
    qsizetype i = skipAscii(p, 0, size);
    if (i == size)
        return data;
    QByteArray out;
    out.reserve(size + size / 8);
    out.append(data.constData(), i);
    for (; i < size; ++i) {
        const uchar c = p[i];
        // From 0xA0 up the byte equals the code point, so E9 becomes U+00E9 and is written as C3
        // A9; only 0x80 to 0x9F need the table.
        if (c < 0x80)
            out.append(char(c));
        else
            appendUtf8(out, c < 0xA0 ? Windows1252High[c - 0x80] : char16_t(c));
    }
    return out;
}

// Strictly through ICU; nothing when the label is unknown or a byte does not decode.
std::optional<QByteArray> decodeWithICU(const QByteArray& data, const QByteArray& label) {
    UErrorCode status = U_ZERO_ERROR;
    UConverter* converter = ucnv_open(label.constData(), &status);
    if (U_FAILURE(status) || !converter)
        return std::nullopt;
    // By default ICU substitutes a bad byte and goes on. The stop callback turns it into a
    // failure, which lets utf8Document() fall back to repairing.
    ucnv_setToUCallBack(converter, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    QString text(data.size() + 1, Qt::Uninitialized);
    int32_t length = ucnv_toUChars(converter, reinterpret_cast<UChar*>(text.data()), int32_t(text.size()),
                                   data.constData(), int32_t(data.size()), &status);
    // On overflow ICU returns the length it needs, so the second call fits. The status must be
    // cleared first, since ICU functions return at once when given a failed status.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        status = U_ZERO_ERROR;
        text.resize(length + 1);
        length = ucnv_toUChars(converter, reinterpret_cast<UChar*>(text.data()), int32_t(text.size()),
                               data.constData(), int32_t(data.size()), &status);
    }
    // Closed before the status is examined, so a failed conversion does not leak the converter.
    ucnv_close(converter);
    if (U_FAILURE(status))
        return std::nullopt;
    text.truncate(length);
    return text.toUtf8();
}

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The encoding label of an XML declaration at the start (after blanks), lower-case; empty when none.
QByteArray declaredLabel(const QByteArray& data) {
    qsizetype at = 0;
    while (at < data.size() && at < 512 && isBlank(data[at]))
        ++at;
    // The length test comes first, so the comparison does not read past the end of short data.
    if (data.size() - at < 5 || std::memcmp(data.constData() + at, "<?xml", 5) != 0)
        return {};
    const qsizetype close = data.indexOf("?>", at);
    // A declaration longer than 512 bytes counts as none, and the caller then takes the document
    // as UTF-8.
    if (close < 0 || close - at > 512)
        return {};
    const QByteArray declaration = data.mid(at, close - at);
    const qsizetype key = declaration.indexOf("encoding");
    if (key < 0)
        return {};
    qsizetype i = key + 8;
    while (i < declaration.size() && isBlank(declaration[i]))
        ++i;
    if (i >= declaration.size() || declaration[i] != '=')
        return {};
    ++i;
    while (i < declaration.size() && isBlank(declaration[i]))
        ++i;
    if (i >= declaration.size() || (declaration[i] != '"' && declaration[i] != '\''))
        return {};
    // The closing quote must be the same character as the opening one. Blanks around "=" are
    // allowed, so encoding = 'Latin1' gives "latin1".
    const qsizetype end = declaration.indexOf(declaration[i], i + 1);
    if (end < 0)
        return {};
    return declaration.mid(i + 1, end - i - 1).trimmed().toLower();
}

// Compares exactly, so the lists have to be in lower case like the result of declaredLabel().
bool oneOf(const QByteArray& label, std::initializer_list<const char*> labels) {
    for (const char* l : labels)
        if (label == l)
            return true;
    return false;
}

} // namespace

Encoding sniff(const QByteArray& data, QByteArray* label, qsizetype* bomLength) {
    const uchar* p = reinterpret_cast<const uchar*>(data.constData());
    const qsizetype size = data.size();
    auto starts = [&](std::initializer_list<uchar> bytes) {
        if (size < qsizetype(bytes.size()))
            return false;
        qsizetype i = 0;
        for (uchar b : bytes)
            if (p[i++] != b)
                return false;
        return true;
    };
    auto marked = [&](Encoding encoding, qsizetype length) {
        if (bomLength)
            *bomLength = length;
        return encoding;
    };
    // Without a mark the length stays 0, so a caller can use it directly as the offset where the
    // text begins.
    if (bomLength)
        *bomLength = 0;
    // The four-byte marks first: UTF-32LE's begins like UTF-16LE's.
    if (starts({0xFF, 0xFE, 0x00, 0x00}))
        return marked(Encoding::UTF32LE, 4);
    if (starts({0x00, 0x00, 0xFE, 0xFF}))
        return marked(Encoding::UTF32BE, 4);
    if (starts({0xEF, 0xBB, 0xBF}))
        return marked(Encoding::UTF8, 3);
    if (starts({0xFF, 0xFE}))
        return marked(Encoding::UTF16LE, 2);
    if (starts({0xFE, 0xFF}))
        return marked(Encoding::UTF16BE, 2);
    // No mark: a "<" in a wide encoding shows in its zero bytes.
    if (size >= 4) {
        // Has to come before the UTF-16LE test below, which ignores the third byte and would also
        // match 3C 00 00 00.
        if (p[0] == '<' && p[1] == 0 && p[2] == 0 && p[3] == 0)
            return Encoding::UTF32LE;
        if (p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == '<')
            return Encoding::UTF32BE;
        // In UTF-16 the character after "<" is taken to be ASCII, as in 3C 00 3F 00 for "<?", so
        // its high byte is zero as well.
        if (p[0] == '<' && p[1] == 0 && p[3] == 0)
            return Encoding::UTF16LE;
        if (p[0] == 0 && p[1] == '<' && p[2] == 0)
            return Encoding::UTF16BE;
    }
    const QByteArray declared = declaredLabel(data);
    // A wide-encoding label on bytes that read as ASCII is a mislabel: they are UTF-8.
    if (declared.isEmpty() ||
        oneOf(declared,
              {"utf-8",           "utf8",      "unicode-1-1-utf-8", "unicode11utf8", "unicode20utf8",
               "x-unicode20utf8", "utf-16",    "utf-16le",          "utf-16be",      "ucs-2",
               "unicode",         "csunicode", "iso-10646-ucs-2",   "unicodefeff",   "unicodefffe",
               "utf-32",          "utf-32le",  "utf-32be",          "ucs-4",         "iso-10646-ucs-4"}))
        return Encoding::UTF8;
    // Latin-1 and ASCII labels are read as windows-1252 too, as the Encoding Standard does; the
    // sets differ only above 0x7F.
    if (oneOf(declared, {"ansi_x3.4-1968", "ascii", "cp1252", "cp819", "csisolatin1", "ibm819", "iso-8859-1",
                         "iso-ir-100", "iso8859-1", "iso88591", "iso_8859-1", "iso_8859-1:1987", "l1",
                         "latin1", "us-ascii", "windows-1252", "x-cp1252"}))
        return Encoding::Windows1252;
    // Set for Encoding::Other only; with the other results the caller's label is left untouched.
    if (label)
        *label = declared;
    return Encoding::Other;
}

QByteArray repairedUtf8(const QByteArray& data, qsizetype from) {
    const uchar* p = reinterpret_cast<const uchar*>(data.constData());
    const qsizetype size = data.size();
    QByteArray out;
    bool repaired = false;
    // Valid runs are copied in one go when a fault ends them. With "ab", a stray FF and "cd", "ab"
    // and U+FFFD are appended at the fault, copied moves to 3, and "cd" follows after the loop.
    qsizetype copied = from; // bytes before this are in `out` (once repairing)
    qsizetype i = from;
    while (true) {
        i = skipAscii(p, i, size);
        if (i >= size)
            break;
        int invalid = 0;
        const int length = sequenceAt(p + i, p + size, &invalid);
        if (length) {
            i += length;
            continue;
        }
        if (!repaired) {
            out.reserve(size - from + 16);
            repaired = true;
        }
        out.append(data.constData() + copied, i - copied);
        out.append(Replacement);
        // At least 1, so the loop advances even on a byte that cannot start a sequence.
        i += invalid;
        copied = i;
    }
    // Valid input needs no rebuilding: it is returned as it came, or cut by the length of its
    // mark.
    if (!repaired)
        return from == 0 ? data : data.mid(from);
    out.append(data.constData() + copied, size - copied);
    return out;
}

QByteArray utf8Document(const QByteArray& data) {
    QByteArray label;
    qsizetype bom = 0;
    switch (sniff(data, &label, &bom)) {
    case Encoding::UTF8:
        return repairedUtf8(data, bom);
    case Encoding::UTF16LE:
        return decodeUtf16(data, bom, false);
    case Encoding::UTF16BE:
        return decodeUtf16(data, bom, true);
    case Encoding::UTF32LE:
        return decodeUtf32(data, bom, false);
    case Encoding::UTF32BE:
        return decodeUtf32(data, bom, true);
    case Encoding::Windows1252:
        // No offset is needed, because this result comes from a declared label and not from a
        // mark.
        return decodeWindows1252(data);
    case Encoding::Other:
        break;
    }
    // Only Encoding::Other gets here, with the label filled in. An unknown label or a byte that
    // does not decode leads to the repair below, so the caller gets a result either way.
    if (auto decoded = decodeWithICU(data, label))
        return *decoded;
    return repairedUtf8(data);
}

} // namespace xmlencoding
