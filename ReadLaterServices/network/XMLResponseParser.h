#pragma once

#include "Error.h"

#include <QByteArray>
#include <QMetaType>
#include <memory>

struct _xmlSAXHandler;

// An XML reply body with a parser over it that has not run yet. Parsing never touches the network,
// loads no DTD and substitutes no entities.
class XMLResponseParser {
public:
    explicit XMLResponseParser(QByteArray data) : m_data(std::move(data)) {}
    const QByteArray& data() const { return m_data; }
    // Runs libxml2's SAX2 parser with the caller's handler and context; false with the parser's
    // error when the document is not well-formed.
    bool parse(_xmlSAXHandler* handler, void* context, Error* error) const;

    static inline const QString ErrorDomain = QStringLiteral("NSXMLParserErrorDomain");
    // The options every parse of a reply uses.
    static int safeParseOptions();
    // Sets up libxml2's shared tables once, before any parse. Left to first use, parses starting on
    // several threads at once each set them up, racing, and all but one copy is lost.
    static void initializeLibrary();

private:
    QByteArray m_data;
};

using XMLResponseParserPtr = std::shared_ptr<XMLResponseParser>;
Q_DECLARE_METATYPE(XMLResponseParserPtr)
