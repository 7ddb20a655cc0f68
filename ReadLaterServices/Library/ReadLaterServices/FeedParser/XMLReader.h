#pragma once

#include "Error.h"

#include <QByteArray>
#include <QString>
#include <QVariantMap>
#include <functional>

struct _xmlSAXHandler;
struct _xmlParserCtxt;

// Reads a whole XML document into nested maps: the result holds one key, the root element's name.
// An element's map holds its attributes, one entry per child element name (a map, or a list of maps
// when the name repeats) and "textNode" with its character data when not empty. The bytes are first
// made UTF-8 (XMLDocumentEncoding.h); libxml2 then reads them with no network access, no DTD loading
// and no entity expansion beyond the predefined ones, recovering from the mistakes real feeds make.
// An end tag closes the innermost open element of its name and everything inside it; one that
// names no open element closes nothing, nor does the root's while anything else is open. Once the
// root is closed the rest is not read. Elements nested deeper than xmlParserMaxDepth + 1 give their
// text and attributes to the deepest, and the read goes on after them. libxml2 keeps every name it
// meets: past 10,000 distinct names a fresh parser goes on at the next end tag or processing
// instruction; past 20,000 with no such place, an entity reference or processing instruction ends
// the read.
class XMLReader {
public:
    static inline const QString TextNodeKey = QStringLiteral("textNode");
    static inline const QString ErrorDomain = QStringLiteral("NSXMLParserErrorDomain");

    // Document: names as written, prefix included, and "textNode" as the character data collected
    // since the last end tag. Feed, as the feed mapper reads a feed:
    // - names by namespace: Atom, RSS 1.0 and RSS 0.9 names bare, the content, Dublin Core, RDF and
    //   Media RSS names under "content:", "dc:", "rdf:" and "media:" whatever prefix the document
    //   binds, others as written; a prefix stands for what the innermost open element that binds
    //   it says;
    // - "textNode" of title, subtitle, summary and description elements is their whole text, that of
    //   their descendants included, in document order;
    // - an item or entry still open when the document ends (a cut download) is left out.
    enum class Form { Document, Feed };

    // An empty map when the document yields no root element; the parse error goes to `error`.
    static QVariantMap dictionaryForXMLData(const QByteArray& data, Error* error = nullptr);
    static QVariantMap dictionaryForFeedData(const QByteArray& data, Error* error = nullptr);
    static QVariantMap dictionaryForXMLString(const QString& string, Error* error = nullptr);
    // Reads a file; a file that cannot be read gives an empty map and the read error.
    static QVariantMap dictionaryForXMLFile(const QString& path, Error* error = nullptr);

    explicit XMLReader(Error* error = nullptr, Form form = Form::Document)
        : m_errorPointer(error), m_form(form) {}
    // One read: the root holder, or an empty map when the document did not parse.
    QVariantMap objectWithData(const QByteArray& data);

    // An attribute value as libxml2's SAX2 hands it over, with "&#38;" and other references decoded.
    static QString attributeValue(const char* begin, const char* end);

    // Runs libxml2 over the bytes with the handler, `prepare` seeing the context first; false when
    // no parser could be made for them.
    static bool runSAX(const QByteArray& data, _xmlSAXHandler& sax, void* userData, int options,
                       const std::function<void(_xmlParserCtxt*)>& prepare = {});

    struct Parse;

private:
    Error* m_errorPointer;
    Form m_form;
};
