#pragma once

#include "Error.h"

#include <QByteArray>
#include <QString>
#include <QVariantMap>
#include <functional>

struct _xmlSAXHandler;
struct _xmlParserCtxt;

// Reads a whole XML document into nested maps: the result holds one key, the root element's
// qualified name. An element's map holds its attributes, one entry per child element name (a map,
// or a list of maps when the name repeats) and "textNode" with its character data when not empty.
// libxml2 reads the bytes with no network access, no DTD loading and no entity expansion beyond
// the predefined ones, recovering from the mistakes real feeds make.
class XMLReader {
public:
    static inline const QString TextNodeKey = QStringLiteral("textNode");
    static inline const QString ErrorDomain = QStringLiteral("NSXMLParserErrorDomain");

    // An empty map when the document yields no root element, even after re-reading its bytes as
    // 7-bit text; the parse error goes to `error`.
    static QVariantMap dictionaryForXMLData(const QByteArray& data, Error* error = nullptr);
    static QVariantMap dictionaryForXMLString(const QString& string, Error* error = nullptr);
    // Reads a file; a file that cannot be read gives an empty map and the read error.
    static QVariantMap dictionaryForXMLFile(const QString& path, Error* error = nullptr);

    explicit XMLReader(Error* error = nullptr) : m_errorPointer(error) {}
    // One read: the root holder, or an empty map when the document did not parse.
    QVariantMap objectWithData(const QByteArray& data);
    // True when the last read failed on the document's encoding, so a re-read may help.
    bool failedOnEncoding() const { return m_encodingFailure; }

    // An attribute value as libxml2's SAX2 hands it over, with "&#38;" and other references decoded.
    static QString attributeValue(const char* begin, const char* end);

    // Runs libxml2 over the bytes with the handler, `prepare` seeing the context first; false when
    // no parser could be made for them.
    static bool runSAX(const QByteArray& data, _xmlSAXHandler& sax, void* userData, int options,
                       const std::function<void(_xmlParserCtxt*)>& prepare = {});

    struct Parse;

private:
    Error* m_errorPointer;
    bool m_encodingFailure = false;
};
