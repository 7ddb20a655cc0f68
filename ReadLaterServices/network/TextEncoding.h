#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

// A character set known to ICU, named by its IANA name. Stands in for the string encodings the
// HTTP layer uses for query strings, form bodies and response bodies.
class TextEncoding {
public:
    TextEncoding() = default; // invalid
    static TextEncoding utf8();
    static TextEncoding isoLatin1();
    static TextEncoding macRoman();
    // The encoding for a charset name as a response or caller writes it; invalid when ICU
    // does not know the name.
    static TextEncoding fromIANAName(const QString& name);

    bool isValid() const { return !m_name.isEmpty(); }
    // The IANA name, lower-case ("utf-8", "iso-8859-1", "macintosh").
    QString ianaName() const;
    // Decodes strictly: bytes that are not valid in this encoding give nothing.
    std::optional<QString> decode(const QByteArray& bytes) const;
    // Encodes strictly: characters this encoding cannot hold give nothing.
    std::optional<QByteArray> encode(const QString& text) const;

    bool operator==(const TextEncoding& o) const { return m_name == o.m_name; }

private:
    explicit TextEncoding(QByteArray icuName) : m_name(std::move(icuName)) {}
    QByteArray m_name; // ICU's canonical converter name
};
