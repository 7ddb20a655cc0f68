/*
 * Fetches an image over HTTP and turns the finished body into a QImage. The body is decoded on
 * first demand, under the operation's lock, and the result is kept, so the completion path and
 * direct callers share one decode. A body that won't decode is recorded as a decoding error for
 * the completion to report. An optional processing block gets the decoded image on a shared
 * concurrent queue before the success block sees it.
 */
#include "AFImageRequestOperation.h"

#include "Dispatch.h"

namespace {
DispatchQueue& processingQueue() {
    // Made on first use and never deleted, so it is still there for blocks running while statics
    // are destroyed at exit.
    static DispatchQueue* queue = new DispatchQueue(
        QStringLiteral("com.alamofire.networking.image-request.processing"), DispatchQueue::Kind::Concurrent);
    return *queue;
}
} // namespace

AFImageRequestOperation::AFImageRequestOperation(const URLRequest& request)
    : AFHTTPRequestOperation(request) {}

AFHTTPRequestOperationPtr AFImageRequestOperation::create(const URLRequest& request) {
    return std::make_shared<AFImageRequestOperation>(request);
}

std::optional<QSet<QString>> AFImageRequestOperation::acceptableContentTypes() {
    return QSet<QString>{QStringLiteral("image/tiff"),      QStringLiteral("image/jpeg"),
                         QStringLiteral("image/gif"),       QStringLiteral("image/png"),
                         QStringLiteral("image/ico"),       QStringLiteral("image/x-icon"),
                         QStringLiteral("image/bmp"),       QStringLiteral("image/x-bmp"),
                         QStringLiteral("image/x-xbitmap"), QStringLiteral("image/x-win-bitmap")} +
           addedContentTypes(staticClassName());
}

bool AFImageRequestOperation::canProcessRequest(const URLRequest& request) {
    static const QSet<QString> extensions = {"tif", "tiff", "jpg", "jpeg", "gif", "png", "ico", "bmp", "cur"};
    // The extension is compared in lower case, so photo.JPG passes; otherwise the Accept header
    // decides. The dereference holds because this class's acceptableContentTypes() returns a set
    // on every call, unlike the base class's.
    return extensions.contains(pathExtension(request).toLower()) ||
           acceptHeaderMatches(request, *acceptableContentTypes());
}

QImage AFImageRequestOperation::responseImage() const {
    std::lock_guard guard(lock());
    // An unfinished operation or an empty body leaves m_decoded unset, so a later call tries
    // again; a failed decode sets it and isn't repeated.
    if (!m_decoded && isFinished()) {
        const QByteArray body = responseData();
        if (!body.isEmpty()) {
            m_decoded = true;
            m_image = QImage::fromData(body);
            // An HTTP-level error already explains a bad body, say an HTML page sent with a 404. A
            // decoding error would hide it, because error() reports that one first.
            if (m_image.isNull() && !AFHTTPRequestOperation::error()) {
                QVariantMap info;
                info.insert(Error::LocalizedDescriptionKey,
                            QStringLiteral("The image data could not be decoded."));
                info.insert(Error::URLErrorKey, request().url().toString());
                setDecodingError(Error(Error::URLErrorDomain, -1016, info));
            }
        }
    }
    return m_image;
}

QVariant AFImageRequestOperation::responseObject() const {
    const QImage image = responseImage();
    return image.isNull() ? QVariant() : QVariant(image);
}

void AFImageRequestOperation::setCompletionBlockWithSuccess(AFSuccessBlock success, AFFailureBlock failure) {
    setDecodingCompletion(
        std::move(success), std::move(failure), processingQueue(),
        [this] { return QVariant(responseImage()); }, false);
}

AFHTTPRequestOperationPtr AFImageRequestOperation::imageRequestOperationWithRequest(
    const URLRequest& request, ProcessingBlock processing, ImageSuccess success, ImageFailure failure) {
    auto op = create(request);
    auto* image = static_cast<AFImageRequestOperation*>(op.get());
    image->setCompletionBlockWithSuccess(
        [processing, success](const AFHTTPRequestOperationPtr& o, const QVariant& obj) {
            if (!success)
                return;
            QImage result = obj.value<QImage>();
            // This block already runs on the success queue, so an unprocessed image is handed over
            // directly; a processed one has to hop back from the image queue.
            if (!processing) {
                success(o->request(), o->response(), result);
                return;
            }
            // The processing block runs on the image queue, the success block on the success queue.
            processingQueue().async([o, processing, success, result] {
                const QImage processed = processing(result);
                DispatchQueue* queue = o->successCallbackQueue();
                (queue ? *queue : DispatchQueue::main()).async([o, success, processed] {
                    success(o->request(), o->response(), processed);
                });
            });
        },
        failure ? AFFailureBlock([failure](const AFHTTPRequestOperationPtr& o, const Error& e) {
            failure(o->request(), o->response(), e);
        })
                : AFFailureBlock());
    return op;
}
