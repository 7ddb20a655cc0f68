/*
 * Extends the HTTP operation with lazily built XML results and two factories that wire callbacks
 * to them. The parser factory uses the completion mechanism overridden here, whereas the document
 * factory installs a completion block of its own. Generic callers that go through responseObject()
 * get the parser, not the document.
 */
#pragma once

#include "AFHTTPRequestOperation.h"
#include "XMLResponseParser.h"

// A forward declaration is enough because the shared pointer is given xmlFreeDoc as its deleter on
// creation, so users of this header need no libxml2 includes.
struct _xmlDoc;
using XMLDocumentPtr = std::shared_ptr<_xmlDoc>;
// Lets the pointer be stored in a QVariant.
Q_DECLARE_METATYPE(XMLDocumentPtr)

// An operation whose body is XML: handed on as a parser not yet run, or parsed as a document.
class AFXMLRequestOperation : public AFHTTPRequestOperation {
public:
    explicit AFXMLRequestOperation(const URLRequest& request);
    // Gives the operation a shared owner, which the document completion needs for
    // shared_from_this().
    static AFHTTPRequestOperationPtr create(const URLRequest& request);
    QString className() const override { return staticClassName(); }
    static QString staticClassName() { return QStringLiteral("AFXMLRequestOperation"); }

    static std::optional<QSet<QString>> acceptableContentTypes();
    static bool canProcessRequest(const URLRequest& request);
    std::optional<QSet<QString>> contentTypes() const override;

    XMLResponseParserPtr responseXMLParser() const;
    // The body parsed into a libxml2 document (no network, DTD or entity substitution); the
    // failure is kept as XMLError.
    XMLDocumentPtr responseXMLDocument() const;
    // Holds the decoding error only; a default Error when there is none.
    Error XMLError() const;
    QVariant responseObject() const override { return QVariant::fromValue(responseXMLParser()); }
    void setCompletionBlockWithSuccess(AFSuccessBlock success, AFFailureBlock failure) override;

    using ParserSuccess = std::function<void(const URLRequest&, const std::optional<HTTPURLResponse>&,
                                             const XMLResponseParserPtr&)>;
    using ParserFailure = std::function<void(const URLRequest&, const std::optional<HTTPURLResponse>&,
                                             const Error&, const XMLResponseParserPtr&)>;
    using DocumentSuccess =
        std::function<void(const URLRequest&, const std::optional<HTTPURLResponse>&, const XMLDocumentPtr&)>;
    using DocumentFailure = std::function<void(const URLRequest&, const std::optional<HTTPURLResponse>&,
                                               const Error&, const XMLDocumentPtr&)>;
    static AFHTTPRequestOperationPtr XMLParserRequestOperationWithRequest(const URLRequest& request,
                                                                          ParserSuccess success,
                                                                          ParserFailure failure);
    // Replaces the completion block, so calling setCompletionBlock on the returned operation would
    // drop these callbacks.
    static AFHTTPRequestOperationPtr XMLDocumentRequestOperationWithRequest(const URLRequest& request,
                                                                            DocumentSuccess success,
                                                                            DocumentFailure failure);

protected:
    static QSet<QString> xmlContentTypes();
    // T supplies the static create() and thereby the concrete type of the operation.
    template <typename T>
    static AFHTTPRequestOperationPtr makeParserOperation(const URLRequest& request, ParserSuccess success,
                                                         ParserFailure failure);

private:
    // Both caches are mutable because const getters fill them, and they are touched only with
    // lock() held.
    mutable XMLResponseParserPtr m_parser;
    mutable XMLDocumentPtr m_document;
};
