/*
 * Feeds a whole reply body to a libxml2 push parser that reports to the caller's SAX handler, and
 * turns a failure into an Error.
 */
#include "XMLResponseParser.h"

#include <libxml/parser.h>

// Entities stay unsubstituted and DTDs unloaded because XML_PARSE_NOENT and XML_PARSE_DTDLOAD are
// left out; adding either changes that.
int XMLResponseParser::safeParseOptions() {
    return XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
}

void XMLResponseParser::initializeLibrary() {
    static const bool initialized = [] {
        xmlInitParser();
        return true;
    }();
    Q_UNUSED(initialized);
}

bool XMLResponseParser::parse(_xmlSAXHandler* handler, void* context, Error* error) const {
    initializeLibrary();
    xmlParserCtxtPtr ctxt = xmlCreatePushParserCtxt(handler, context, nullptr, 0, nullptr);
    if (!ctxt) {
        setError(error, Error::make(ErrorDomain, 1, QStringLiteral("The XML parser could not be created.")));
        return false;
    }
    xmlCtxtUseOptions(ctxt, safeParseOptions());
    // The final 1 marks the end of the document, so a body cut short is reported as an error.
    const int rc = xmlParseChunk(ctxt, m_data.constData(), int(m_data.size()), 1);
    const bool ok = rc == 0 && ctxt->wellFormed;
    if (!ok) {
        // The error belongs to the context, so its text is copied before the context is freed.
        const xmlError* last = xmlCtxtGetLastError(ctxt);
        const int code = last ? last->code : rc;
        const QString message = last && last->message ? QString::fromUtf8(last->message).trimmed()
                                                      : QStringLiteral("The document is not well-formed.");
        QVariantMap info;
        info.insert(Error::LocalizedDescriptionKey, message);
        if (last)
            info.insert(QStringLiteral("NSXMLParserErrorLineNumber"), last->line);
        setError(error, Error(ErrorDomain, code, info));
    }
    xmlFreeParserCtxt(ctxt);
    return ok;
}
