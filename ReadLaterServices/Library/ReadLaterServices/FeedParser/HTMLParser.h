#pragma once

#include "Error.h"
#include "HTMLNode.h"

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <memory>

typedef struct _xmlDoc xmlDoc;

// Owns one HTML document parsed by libxml2 (no network access); its nodes live as long as it does.
class HTMLParser {
public:
    static inline const QString ErrorDomain = QStringLiteral("HTMLParserdomain");

    // Tolerant of any markup. Empty text gives no document and error 1.
    explicit HTMLParser(const QString& string, Error* error = nullptr);
    // The bytes as UTF-8, read to their length. Empty data gives no document and error 1.
    explicit HTMLParser(const QByteArray& data, Error* error = nullptr);
    // Reads a local file; nullptr with the read error when it cannot be read.
    static std::unique_ptr<HTMLParser> fromContentsOfURL(const QUrl& url, Error* error = nullptr);
    ~HTMLParser();
    HTMLParser(const HTMLParser&) = delete;
    HTMLParser& operator=(const HTMLParser&) = delete;

    HTMLNode doc() const;
    HTMLNode html() const;
    HTMLNode head() const;
    HTMLNode body() const;

private:
    void parse(const QByteArray& bytes, int options, Error* error);
    xmlDoc* m_doc = nullptr;
};
