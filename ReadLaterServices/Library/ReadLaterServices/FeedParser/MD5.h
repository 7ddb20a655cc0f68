#pragma once

#include <QString>

// MD5 digests (RFC 1321) as 32 lower-case hexadecimal digits.
namespace md5 {

// Over the text's UTF-8 bytes.
QString MD5Hash(const QString& text);
// Over a file's contents; a null string when the file cannot be opened.
QString stringWithMD5OfFile(const QString& path);

} // namespace md5
