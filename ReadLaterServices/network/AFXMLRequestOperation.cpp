/*
 * Turns the body of a finished HTTP request into XML, either as a parser object for the caller to
 * run or as a libxml2 document tree. Both results are built on first demand under the operation's
 * lock and then cached. The parser route goes through setDecodingCompletion and only wraps the
 * bytes, while the document route parses on the processing queue and then hops to a callback
 * queue. A failed document parse is kept as the decoding error, which also stops further attempts.
 */
#include "AFXMLRequestOperation.h"

#include "Dispatch.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

namespace {
DispatchQueue& processingQueue() {
    // Allocated once and never deleted, so blocks still pending at process exit cannot meet a
    // destroyed queue.
    static DispatchQueue* queue = new DispatchQueue(
        QStringLiteral("com.alamofire.networking.xml-request.processing"), DispatchQueue::Kind::Concurrent);
    return *queue;
}
} // namespace

AFXMLRequestOperation::AFXMLRequestOperation(const URLRequest& request) : AFHTTPRequestOperation(request) {}

AFHTTPRequestOperationPtr AFXMLRequestOperation::create(const URLRequest& request) {
    return std::make_shared<AFXMLRequestOperation>(request);
}

QSet<QString> AFXMLRequestOperation::xmlContentTypes() {
    return {QStringLiteral("application/xml"), QStringLiteral("text/xml")};
}

std::optional<QSet<QString>> AFXMLRequestOperation::acceptableContentTypes() {
    return xmlContentTypes() + addedContentTypes(staticClassName());
}

std::optional<QSet<QString>> AFXMLRequestOperation::contentTypes() const {
    return acceptableContentTypes();
}

// A path such as /feed.xml passes on its extension alone; any other path needs a matching Accept
// header.
bool AFXMLRequestOperation::canProcessRequest(const URLRequest& request) {
    return pathExtension(request) == u"xml" || acceptHeaderMatches(request, *acceptableContentTypes());
}

XMLResponseParserPtr AFXMLRequestOperation::responseXMLParser() const {
    std::lock_guard guard(lock());
    // The result is null before the operation finishes and for an empty body. Neither case is
    // cached, so a later call tries again.
    if (!m_parser && isFinished()) {
        const QByteArray body = responseData();
        if (!body.isEmpty())
            m_parser = std::make_shared<XMLResponseParser>(body);
    }
    return m_parser;
}

XMLDocumentPtr AFXMLRequestOperation::responseXMLDocument() const {
    std::lock_guard guard(lock());
    // A recorded decoding error blocks a second parse, so after a failure each later call returns
    // null at once. An empty body also gives null but records no error here.
    if (!m_document && !decodingError() && isFinished()) {
        const QByteArray body = responseData();
        if (!body.isEmpty()) {
            XMLResponseParser::initializeLibrary();
            // With no encoding passed, libxml2 takes it from the byte order mark or the XML
            // declaration.
            xmlDocPtr doc = xmlReadMemory(body.constData(), int(body.size()), nullptr, nullptr,
                                          XMLResponseParser::safeParseOptions());
            if (doc) {
                m_document = XMLDocumentPtr(doc, &xmlFreeDoc);
            } else {
                // libxml2 keeps its last error per thread, so it has to be read here, before
                // another libxml2 call on this thread replaces it.
                const xmlError* last = xmlGetLastError();
                QVariantMap info;
                // libxml2 messages end in a newline, hence the trim.
                info.insert(Error::LocalizedDescriptionKey,
                            last && last->message ? QString::fromUtf8(last->message).trimmed()
                                                  : QStringLiteral("The document is not well-formed."));
                setDecodingError(Error(XMLResponseParser::ErrorDomain, last ? last->code : 1, info));
            }
        }
    }
    return m_document;
}

Error AFXMLRequestOperation::XMLError() const {
    std::lock_guard guard(lock());
    return decodingError().value_or(Error());
}

// Success here means only that a parser was made: the XML is not read yet, so malformed markup
// does not lead to the failure block.
void AFXMLRequestOperation::setCompletionBlockWithSuccess(AFSuccessBlock success, AFFailureBlock failure) {
    setDecodingCompletion(
        std::move(success), std::move(failure), processingQueue(),
        [this] { return QVariant::fromValue(responseXMLParser()); }, false);
}

template <typename T>
AFHTTPRequestOperationPtr AFXMLRequestOperation::makeParserOperation(const URLRequest& request,
                                                                     ParserSuccess success,
                                                                     ParserFailure failure) {
    // T must derive from AFXMLRequestOperation, since the cast below is unchecked.
    auto op = T::create(request);
    auto* xml = static_cast<AFXMLRequestOperation*>(op.get());
    // An empty handler is passed on as an empty block. Wrapping it in a lambda would hide that and
    // throw std::bad_function_call when invoked.
    op->setCompletionBlockWithSuccess(
        success ? AFSuccessBlock([success](const AFHTTPRequestOperationPtr& o, const QVariant& obj) {
            success(o->request(), o->response(), obj.value<XMLResponseParserPtr>());
        })
                : AFSuccessBlock(),
        failure ? AFFailureBlock([failure, xml](const AFHTTPRequestOperationPtr& o, const Error& e) {
            failure(o->request(), o->response(), e, xml->responseXMLParser());
        })
                : AFFailureBlock());
    return op;
}

AFHTTPRequestOperationPtr
AFXMLRequestOperation::XMLParserRequestOperationWithRequest(const URLRequest& request, ParserSuccess success,
                                                            ParserFailure failure) {
    return makeParserOperation<AFXMLRequestOperation>(request, std::move(success), std::move(failure));
}

AFHTTPRequestOperationPtr AFXMLRequestOperation::XMLDocumentRequestOperationWithRequest(
    const URLRequest& request, DocumentSuccess success, DocumentFailure failure) {
    auto op = create(request);
    auto* xml = static_cast<AFXMLRequestOperation*>(op.get());
    // The document form parses on the processing queue and reports a malformed document.
    xml->setCompletionBlock([xml, success, failure] {
        // The stored block holds only a raw pointer, because an owning one would make the
        // operation keep itself alive. The owning pointer taken here carries it through both queue
        // hops.
        auto self = std::static_pointer_cast<AFXMLRequestOperation>(xml->shared_from_this());
        processingQueue().async([self, success, failure] {
            const XMLDocumentPtr doc = self->error() ? XMLDocumentPtr() : self->responseXMLDocument();
            // Read again after the parse, because responseXMLDocument() may just have recorded a
            // decoding error.
            const Error e = self->error();
            DispatchQueue& queue =
                e ? (self->failureCallbackQueue() ? *self->failureCallbackQueue() : DispatchQueue::main())
                  : (self->successCallbackQueue() ? *self->successCallbackQueue() : DispatchQueue::main());
            queue.async([self, success, failure, doc, e] {
                if (e && failure)
                    failure(self->request(), self->response(), e, doc);
                else if (!e && success)
                    success(self->request(), self->response(), doc);
            });
        });
    });
    return op;
}
