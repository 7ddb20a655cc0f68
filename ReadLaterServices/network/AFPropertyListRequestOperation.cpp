/*
 * Decodes the body of a finished HTTP operation as a property list, on first demand, and keeps the
 * result. The completion blocks set here run the decoding through responsePropertyList on a
 * concurrent processing queue, and direct callers of that method share the same cached value. The
 * value, its format and the error are guarded by the operation's lock.
 */
#include "AFPropertyListRequestOperation.h"

#include "Dispatch.h"
#include "PropertyListSerialization.h"

namespace {
// Allocated once and never deleted, so work still running while the program exits does not meet a
// destroyed queue.
DispatchQueue& processingQueue() {
    static DispatchQueue* queue =
        new DispatchQueue(QStringLiteral("com.alamofire.networking.property-list-request.processing"),
                          DispatchQueue::Kind::Concurrent);
    return *queue;
}
} // namespace

AFPropertyListRequestOperation::AFPropertyListRequestOperation(const URLRequest& request)
    : AFHTTPRequestOperation(request) {}

AFHTTPRequestOperationPtr AFPropertyListRequestOperation::create(const URLRequest& request) {
    return std::make_shared<AFPropertyListRequestOperation>(request);
}

std::optional<QSet<QString>> AFPropertyListRequestOperation::acceptableContentTypes() {
    return QSet<QString>{QStringLiteral("application/x-plist")} + addedContentTypes(staticClassName());
}

bool AFPropertyListRequestOperation::canProcessRequest(const URLRequest& request) {
    return pathExtension(request) == u"plist" || acceptHeaderMatches(request, *acceptableContentTypes());
}

QVariant AFPropertyListRequestOperation::responsePropertyList() const {
    std::lock_guard guard(lock());
    // Before the operation has finished, or with an empty body, nothing is marked as decoded and
    // an invalid QVariant comes back.
    if (!m_decoded && isFinished()) {
        const QByteArray body = responseData();
        if (!body.isEmpty()) {
            // Set before parsing, so a body that fails to parse is not parsed again on the next
            // call; the error stays stored instead.
            m_decoded = true;
            Error error;
            m_plist = plist::propertyListWithData(body, &error);
            if (error)
                setDecodingError(error);
            else
                m_format = PropertyListXMLFormat;
        }
    }
    return m_plist;
}

AFPropertyListRequestOperation::PropertyListFormat
AFPropertyListRequestOperation::propertyListFormat() const {
    std::lock_guard guard(lock());
    return m_format;
}

// Does not start the decoding itself, so a parse error shows up only after responsePropertyList
// has run.
Error AFPropertyListRequestOperation::propertyListError() const {
    std::lock_guard guard(lock());
    return decodingError().value_or(Error());
}

void AFPropertyListRequestOperation::setCompletionBlockWithSuccess(AFSuccessBlock success,
                                                                   AFFailureBlock failure) {
    setDecodingCompletion(
        std::move(success), std::move(failure), processingQueue(), [this] { return responsePropertyList(); },
        true);
}

AFHTTPRequestOperationPtr AFPropertyListRequestOperation::propertyListRequestOperationWithRequest(
    const URLRequest& request, PlistSuccess success, PlistFailure failure) {
    auto op = create(request);
    // The cast holds because create() makes exactly this type. The failure block captures the raw
    // pointer, as a shared one stored in the operation's own block would keep the operation alive;
    // the argument o keeps it alive during the call.
    auto* plistOp = static_cast<AFPropertyListRequestOperation*>(op.get());
    op->setCompletionBlockWithSuccess(
        success ? AFSuccessBlock([success](const AFHTTPRequestOperationPtr& o, const QVariant& obj) {
            success(o->request(), o->response(), obj);
        })
                : AFSuccessBlock(),
        failure ? AFFailureBlock([failure, plistOp](const AFHTTPRequestOperationPtr& o, const Error& e) {
            failure(o->request(), o->response(), e, plistOp->responsePropertyList());
        })
                : AFFailureBlock());
    return op;
}
