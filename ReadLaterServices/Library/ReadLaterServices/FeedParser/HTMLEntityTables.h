#pragma once

#include <QtGlobal>

namespace html {

// One character entity: its escape text ("&amp;") and the UTF-16 code unit it stands for.
struct HTMLEscapeMap {
    const char16_t* escapeSequence;
    char16_t uchar;
};

// The 252 entities of HTML 4.01 and "&apos;".
extern const HTMLEscapeMap gAsciiHTMLEscapeMap[];
extern const qsizetype gAsciiHTMLEscapeMapCount;
// The HTML 4.01 special characters and "&apos;".
extern const HTMLEscapeMap gUnicodeHTMLEscapeMap[];
extern const qsizetype gUnicodeHTMLEscapeMapCount;

} // namespace html
