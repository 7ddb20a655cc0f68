#pragma once

#include <QByteArray>

// Turns the bytes of an XML document into UTF-8 before the XML parser sees them, reading them as
// browsers do, so that one bad byte or an odd label costs no more than the characters it touches.
namespace xmlencoding {

// Which encoding the bytes are read in.
enum class Encoding { UTF8, UTF16LE, UTF16BE, UTF32LE, UTF32BE, Windows1252, Other };

// The document as UTF-8 without a byte-order mark:
// - a byte-order mark decides the encoding (UTF-8, UTF-16, UTF-32 in either byte order), over any
//   declaration; then UTF-16 and UTF-32 are recognised by the "<" they begin with;
// - otherwise the XML declaration's encoding label does, the labels of ISO-8859-1 and US-ASCII
//   meaning windows-1252;
// - bytes that are not valid in the declared encoding, and a label no converter knows, are read as
//   UTF-8 with each invalid sequence replaced by U+FFFD.
// Valid UTF-8 without a mark comes back as the same array, without a copy.
QByteArray utf8Document(const QByteArray& data);

// The declared or detected encoding of the bytes, and the label when it is Other.
Encoding sniff(const QByteArray& data, QByteArray* label = nullptr, qsizetype* bomLength = nullptr);

// UTF-8 with every invalid sequence (the longest start of a valid one, or else one byte) replaced by
// U+FFFD; the same array when nothing needed replacing.
QByteArray repairedUtf8(const QByteArray& data, qsizetype from = 0);

} // namespace xmlencoding
