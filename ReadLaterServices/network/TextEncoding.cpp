/*
 * Converts between bytes and QString through ICU, in a charset held as a converter name. Names are
 * resolved once by fromIANAName, and each decode or encode opens its own converter, so no
 * converter state carries over between calls. Conversion is all or nothing: one bad byte or
 * character gives no result.
 */
#include "TextEncoding.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>
#include <memory>

namespace {

// Lets the unique_ptr close the converter on every early return.
struct ConverterCloser {
    void operator()(UConverter* c) const { ucnv_close(c); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

// A converter that stops at the first byte or character it cannot convert.
Converter strictConverter(const QByteArray& name) {
    UErrorCode status = U_ZERO_ERROR;
    Converter conv(ucnv_open(name.constData(), &status));
    if (U_FAILURE(status))
        return nullptr;
    // ICU substitutes a replacement character by default; the stop callbacks turn that into an
    // error status. Both calls share the status, so one check covers them.
    ucnv_setToUCallBack(conv.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    ucnv_setFromUCallBack(conv.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    if (U_FAILURE(status))
        return nullptr;
    return conv;
}

} // namespace

TextEncoding TextEncoding::utf8() {
    return TextEncoding(QByteArrayLiteral("UTF-8"));
}
TextEncoding TextEncoding::isoLatin1() {
    return TextEncoding(QByteArrayLiteral("ISO-8859-1"));
}
TextEncoding TextEncoding::macRoman() {
    // This is ICU's own converter name, the form in which m_name is passed to ICU.
    return TextEncoding(QByteArrayLiteral("macos-0_2-10.2"));
}

TextEncoding TextEncoding::fromIANAName(const QString& name) {
    const QByteArray raw = name.trimmed().toLatin1();
    if (raw.isEmpty())
        return {};
    UErrorCode status = U_ZERO_ERROR;
    const char* canonical = ucnv_getCanonicalName(raw.constData(), "IANA", &status);
    if (U_FAILURE(status) || !canonical) {
        // ICU functions return at once when handed a failed status, so it must be reset before the
        // second lookup.
        status = U_ZERO_ERROR;
        canonical = ucnv_getCanonicalName(raw.constData(), "", &status);
    }
    if (U_FAILURE(status) || !canonical)
        return {};
    return TextEncoding(QByteArray(canonical));
}

QString TextEncoding::ianaName() const {
    if (!isValid())
        return {};
    // The MIME name is the one charset parameters carry ("iso-8859-1", not "iso_8859-1:1987").
    for (const char* standard : {"MIME", "IANA"}) {
        UErrorCode status = U_ZERO_ERROR;
        const char* name = ucnv_getStandardName(m_name.constData(), standard, &status);
        // ICU can succeed and still return null when the standard has no name for this converter,
        // so both are checked.
        if (U_SUCCESS(status) && name)
            return QString::fromLatin1(name).toLower();
    }
    return QString::fromLatin1(m_name).toLower();
}

std::optional<QString> TextEncoding::decode(const QByteArray& bytes) const {
    Converter conv = strictConverter(m_name);
    if (!conv)
        return std::nullopt;
    // Empty input gives an empty string, distinct from nullopt, but only after the charset has
    // proved usable.
    if (bytes.isEmpty())
        return QStringLiteral("");
    // One byte yields at most two UTF-16 units, so 3 bytes get room for 10.
    QString out(bytes.size() * 2 + 4, Qt::Uninitialized);
    UErrorCode status = U_ZERO_ERROR;
    const int32_t n = ucnv_toUChars(conv.get(), reinterpret_cast<UChar*>(out.data()), int32_t(out.size()),
                                    bytes.constData(), int32_t(bytes.size()), &status);
    if (U_FAILURE(status))
        return std::nullopt;
    out.truncate(n);
    return out;
}

std::optional<QByteArray> TextEncoding::encode(const QString& text) const {
    Converter conv = strictConverter(m_name);
    if (!conv)
        return std::nullopt;
    if (text.isEmpty())
        return QByteArray("");
    // The macro adds slack for ten more characters: 5 units in UTF-8, at up to 3 bytes each,
    // reserve (5 + 10) * 3 + 4 = 49 bytes.
    QByteArray out(UCNV_GET_MAX_BYTES_FOR_STRING(text.size(), ucnv_getMaxCharSize(conv.get())) + 4,
                   Qt::Uninitialized);
    UErrorCode status = U_ZERO_ERROR;
    const int32_t n =
        ucnv_fromUChars(conv.get(), out.data(), int32_t(out.size()),
                        reinterpret_cast<const UChar*>(text.utf16()), int32_t(text.size()), &status);
    // Text the charset cannot hold ends here, such as a euro sign in ISO-8859-1.
    if (U_FAILURE(status))
        return std::nullopt;
    out.truncate(n);
    return out;
}
