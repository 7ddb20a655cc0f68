/*
 * Decodes a finished response body as JSON and keeps the value for later calls. The body goes from
 * bytes to text by its declared charset, then to UTF-8, then through the parser into QVariant maps
 * and lists. Completion blocks and direct callers meet in one lazy decode guarded by the
 * operation's lock, and a failure there is recorded on the operation. Much of the order of steps
 * serves memory: each form of a large body is dropped as soon as the next one exists.
 */
#include "AFJSONRequestOperation.h"

#include "Dispatch.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

AFJSONRequestOperation::AFJSONRequestOperation(const URLRequest& request) : AFHTTPRequestOperation(request) {}

AFHTTPRequestOperationPtr AFJSONRequestOperation::create(const URLRequest& request) {
    return std::make_shared<AFJSONRequestOperation>(request);
}

QSet<QString> AFJSONRequestOperation::jsonContentTypes() {
    return {QStringLiteral("application/json"), QStringLiteral("text/json"),
            QStringLiteral("text/javascript")};
}

std::optional<QSet<QString>> AFJSONRequestOperation::acceptableContentTypes() {
    return jsonContentTypes() + addedContentTypes(staticClassName());
}

std::optional<QSet<QString>> AFJSONRequestOperation::contentTypes() const {
    return acceptableContentTypes();
}

bool AFJSONRequestOperation::canProcessRequest(const URLRequest& request) {
    // The extension test is case-sensitive: a path ending in .JSON falls through to the Accept
    // header.
    if (pathExtension(request) == u"json")
        return true;
    return acceptHeaderMatches(request, *acceptableContentTypes());
}

DispatchQueue& AFJSONRequestOperation::processingQueue() {
    // Created once and never deleted, so the returned reference stays valid until the process
    // ends.
    static DispatchQueue* queue = new DispatchQueue(
        QStringLiteral("com.alamofire.networking.json-request.processing"), DispatchQueue::Kind::Concurrent);
    return *queue;
}

namespace {

// The values of a top-level array, each element let go once made: its parsed form then goes while
// the values grow, instead of a long list being held twice at its end.
QVariantList takeVariantList(QJsonArray array) {
    QVariantList values(array.size());
    // Runs back to front because dropping the last element shifts nothing. For [1, {"a": 2}] the
    // map goes into values[1] and leaves the array, then 1 goes into values[0], so the order is
    // kept.
    for (qsizetype i = array.size() - 1; i >= 0; --i) {
        const QJsonValue element = array.last();
        values[i] = element.isObject()  ? QVariant(element.toObject().toVariantMap())
                    : element.isArray() ? QVariant(element.toArray().toVariantList())
                                        : element.toVariant();
        array.removeLast();
    }
    return values;
}

} // namespace

QVariant AFJSONRequestOperation::parseJSON(QByteArray utf8, Error* error) {
    QJsonParseError parseError;
    QJsonDocument doc = QJsonDocument::fromJson(utf8, &parseError);
    // This frees the text only if the caller moved it in; a copy held by the caller keeps the
    // buffer alive through the conversion.
    utf8 = QByteArray();
    // Valid text with a bare value at the top is refused like a syntax error; only the debug
    // reason differs.
    if (parseError.error != QJsonParseError::NoError || (!doc.isArray() && !doc.isObject())) {
        const QString reason = parseError.error != QJsonParseError::NoError
                                   ? QStringLiteral("%1 around character %2.")
                                         .arg(parseError.errorString())
                                         .arg(parseError.offset)
                                   : QStringLiteral("JSON text did not start with array or object.");
        QVariantMap info;
        info.insert(
            Error::LocalizedDescriptionKey,
            QStringLiteral("The data couldn\u2019t be read because it isn\u2019t in the correct format."));
        info.insert(QStringLiteral("NSDebugDescription"), reason);
        setError(error, Error(Error::CocoaErrorDomain, 3840, info));
        return {};
    }
    if (doc.isObject())
        return doc.object().toVariantMap();
    // QJsonArray shares its data implicitly. While doc still held the elements, the first
    // removeLast() would copy the array instead of shrinking it. An empty array still comes back
    // as a valid, empty list.
    QJsonArray array = doc.array();
    doc = QJsonDocument(); // the array alone holds the parsed elements
    return takeVariantList(std::move(array));
}

QVariant AFJSONRequestOperation::responseJSON() const {
    std::lock_guard guard(lock());
    // Before the operation finishes this gives an invalid QVariant and marks nothing, so a call
    // after the finish still decodes. An empty body is not marked either.
    if (m_decoded || decodingError() || !isFinished())
        return m_json;
    const QByteArray body = responseData();
    if (body.isEmpty())
        return m_json;
    m_decoded = true;
    std::optional<QByteArray> utf8;
    {
        // Not kept: a long list's text would outlive its values for nothing.
        QString text = responseStringOnce();
        // Empty text or a single space counts as no content: m_json stays invalid and no error is
        // recorded. As m_decoded is already set, later calls return the same without reading the
        // body again.
        if (text.isEmpty() || text == u" ")
            return m_json;
        // A byte-order mark is no part of the JSON text.
        if (text.startsWith(QChar(0xFEFF)))
            text.remove(0, 1);
        // Always re-encoded to UTF-8 from the declared charset before parsing.
        utf8 = TextEncoding::utf8().encode(text);
        if (!utf8) {
            QVariantMap info;
            info.insert(Error::LocalizedDescriptionKey,
                        QStringLiteral("Operation responseData failed decoding as a UTF-8 string"));
            info.insert(Error::LocalizedFailureReasonKey,
                        QStringLiteral("Could not decode string: %1").arg(text));
            setDecodingError(Error(AFNetworkingErrorDomain, -1016, info));
            return m_json;
        }
    }
    Error parseError;
    m_json = parseJSON(std::move(*utf8), &parseError);
    // Recorded on the operation, so error() reports a body that arrived well but is malformed.
    if (parseError)
        setDecodingError(parseError);
    return m_json;
}

Error AFJSONRequestOperation::JSONError() const {
    std::lock_guard guard(lock());
    return decodingError().value_or(Error());
}

void AFJSONRequestOperation::setCompletionBlockWithSuccess(AFSuccessBlock success, AFFailureBlock failure) {
    // The last argument turns fail-fast on: an HTTP-level error goes to the failure block without
    // a decode first.
    setDecodingCompletion(
        std::move(success), std::move(failure), processingQueue(), [this] { return responseJSON(); }, true);
}

AFHTTPRequestOperationPtr AFJSONRequestOperation::JSONRequestOperationWithRequest(const URLRequest& request,
                                                                                  JSONSuccess success,
                                                                                  JSONFailure failure) {
    auto op = create(request);
    // The failure block captures this plain pointer because a shared one would let the operation
    // own itself through its own block; o keeps the object alive during the call. Calling
    // responseJSON() there decodes on demand, so an HTTP error that came with a JSON body can
    // still hand that JSON to the caller.
    auto* json = static_cast<AFJSONRequestOperation*>(op.get());
    op->setCompletionBlockWithSuccess(
        success ? AFSuccessBlock([success](const AFHTTPRequestOperationPtr& o, const QVariant& obj) {
            success(o->request(), o->response(), obj);
        })
                : AFSuccessBlock(),
        failure ? AFFailureBlock([failure, json](const AFHTTPRequestOperationPtr& o, const Error& e) {
            failure(o->request(), o->response(), e, json->responseJSON());
        })
                : AFFailureBlock());
    return op;
}
