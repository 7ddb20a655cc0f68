/*
 * Judges a finished HTTP exchange and hands the outcome to the caller's blocks. The completion
 * block asks error(), which checks the status code and MIME type of the response against what the
 * operation's class accepts, then posts either the failure or the result to a callback queue.
 * Codes and types added at run time sit in process-wide tables keyed by class name under their own
 * mutex, while the state of one operation is guarded by lock(). With setDecodingCompletion a
 * decoder runs on a given queue before delivery, and error() is asked again after it.
 */
#include "AFHTTPRequestOperation.h"

#include "AFImageRequestOperation.h"
#include "AFJSONRequestOperation.h"
#include "AFPropertyListRequestOperation.h"
#include "Dispatch.h"
#include "QVJSONRequestOperation.h"
#include "QVXMLRequestOperation.h"
#include "NetworkLog.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QMutex>
#include <QStandardPaths>
#include <QUuid>

namespace {

// One mutex covers all three tables. Their keys are class names, and the added codes and types are
// kept apart from the registered classes, so a name may have additions without being registered.
struct ClassTables {
    QMutex mutex;
    QHash<QString, AFHTTPOperationClass> classes;
    QHash<QString, AFIndexSet> statusCodes;
    QHash<QString, QSet<QString>> contentTypes;
};

ClassTables& tables() {
    // Built on first use, which C++ makes thread-safe, so the built-in classes go in without
    // taking the mutex. The tables are never deleted, which keeps them usable by operations still
    // ending during static destruction.
    static ClassTables* t = [] {
        auto* t = new ClassTables;
        for (const auto& cls : {AFHTTPRequestOperation::operationClassFor<AFHTTPRequestOperation>(),
                                AFHTTPRequestOperation::operationClassFor<AFJSONRequestOperation>(),
                                AFHTTPRequestOperation::operationClassFor<QVJSONRequestOperation>(),
                                AFHTTPRequestOperation::operationClassFor<AFXMLRequestOperation>(),
                                AFHTTPRequestOperation::operationClassFor<QVXMLRequestOperation>(),
                                AFHTTPRequestOperation::operationClassFor<AFPropertyListRequestOperation>(),
                                AFHTTPRequestOperation::operationClassFor<AFImageRequestOperation>()})
            t->classes.insert(cls.name, cls);
        return t;
    }();
    return *t;
}

// A response that names no type is judged as raw bytes.
QString judgedType(const HTTPURLResponse& response) {
    return response.MIMEType().isEmpty() ? QStringLiteral("application/octet-stream") : response.MIMEType();
}

} // namespace

// Runs are stored as inclusive pairs: addRange(200, 100) stores 200-299. The runs stay sorted,
// without overlap or adjacency.
void AFIndexSet::addRange(int first, int length) {
    if (length <= 0)
        return;
    m_runs.append({first, first + length - 1});
    // The merge below compares each run only with the last merged one, so it depends on this
    // order.
    std::sort(m_runs.begin(), m_runs.end());
    QList<QPair<int, int>> merged;
    for (const auto& run : m_runs) {
        // The + 1 also joins runs that merely touch: with 200-299 present, adding 300-304 passes
        // as 300 <= 299 + 1 and gives the single run 200-304.
        if (!merged.isEmpty() && run.first <= merged.last().second + 1)
            merged.last().second = std::max(merged.last().second, run.second);
        else
            merged.append(run);
    }
    m_runs = merged;
}

void AFIndexSet::unite(const AFIndexSet& other) {
    // Turns the inclusive pair back into a length: 200-299 gives 299 - 200 + 1 = 100.
    for (const auto& run : other.m_runs)
        addRange(run.first, run.second - run.first + 1);
}

bool AFIndexSet::contains(int value) const {
    for (const auto& run : m_runs)
        if (value >= run.first && value <= run.second)
            return true;
    return false;
}

QString AFIndexSet::runsDescription() const {
    QStringList parts;
    for (const auto& run : m_runs)
        parts << (run.first == run.second ? QString::number(run.first)
                                          : QStringLiteral("%1-%2").arg(run.first).arg(run.second));
    return parts.join(u',');
}

AFHTTPRequestOperation::AFHTTPRequestOperation(const URLRequest& request)
    : AFURLConnectionOperation(request) {}

AFHTTPRequestOperationPtr AFHTTPRequestOperation::create(const URLRequest& request) {
    return std::make_shared<AFHTTPRequestOperation>(request);
}

AFIndexSet AFHTTPRequestOperation::acceptableStatusCodes() {
    return AFIndexSet(200, 100);
}

// True when a type listed in the Accept header is in the set. Parameters are cut off first, so
// "text/html;q=0.9" counts as "text/html". The comparison is exact: case matters, and a wildcard
// matches only if the set holds that same text.
bool AFHTTPRequestOperation::acceptHeaderMatches(const URLRequest& request, const QSet<QString>& types) {
    const QString accept = request.valueForHTTPHeaderField(QStringLiteral("Accept"));
    for (const QString& item : accept.split(u',')) {
        const QString type = item.section(u';', 0, 0).trimmed();
        if (!type.isEmpty() && types.contains(type))
            return true;
    }
    return false;
}

QString AFHTTPRequestOperation::pathExtension(const URLRequest& request) {
    const QString last = request.url().path().section(u'/', -1);
    const qsizetype dot = last.lastIndexOf(u'.');
    // A dot at position 0 doesn't count, so ".json" has no extension, while "feed.tar.gz" gives
    // "gz". A path ending in a slash has an empty last part and gives nothing.
    return dot > 0 ? last.mid(dot + 1) : QString();
}

void AFHTTPRequestOperation::registerOperationClass(const AFHTTPOperationClass& cls) {
    ClassTables& t = tables();
    QMutexLocker guard(&t.mutex);
    // A name already present gets its entry replaced, built-in ones included.
    t.classes.insert(cls.name, cls);
}

std::optional<AFHTTPOperationClass> AFHTTPRequestOperation::operationClassNamed(const QString& name) {
    ClassTables& t = tables();
    QMutexLocker guard(&t.mutex);
    const auto it = t.classes.constFind(name);
    if (it == t.classes.constEnd())
        return std::nullopt;
    // The copy is made while the mutex is held, so the caller can use it after a later
    // registration changes the table.
    return *it;
}

void AFHTTPRequestOperation::addAcceptableStatusCodes(const QString& className, const AFIndexSet& codes) {
    ClassTables& t = tables();
    QMutexLocker guard(&t.mutex);
    t.statusCodes[className].unite(codes);
}

void AFHTTPRequestOperation::addAcceptableContentTypes(const QString& className, const QSet<QString>& types) {
    ClassTables& t = tables();
    QMutexLocker guard(&t.mutex);
    t.contentTypes[className].unite(types);
}

AFIndexSet AFHTTPRequestOperation::addedStatusCodes(const QString& className) {
    ClassTables& t = tables();
    QMutexLocker guard(&t.mutex);
    return t.statusCodes.value(className);
}

QSet<QString> AFHTTPRequestOperation::addedContentTypes(const QString& className) {
    ClassTables& t = tables();
    QMutexLocker guard(&t.mutex);
    return t.contentTypes.value(className);
}

// Additions are found by the exact className(), so codes added under one class name don't reach an
// operation that reports another.
AFIndexSet AFHTTPRequestOperation::statusCodes() const {
    AFIndexSet codes = acceptableStatusCodes();
    codes.unite(addedStatusCodes(className()));
    return codes;
}

// No value means that any content type will do, which differs from an empty set that would refuse
// them all.
std::optional<QSet<QString>> AFHTTPRequestOperation::contentTypes() const {
    const QSet<QString> added = addedContentTypes(className());
    if (added.isEmpty())
        return std::nullopt;
    return added;
}

bool AFHTTPRequestOperation::hasAcceptableStatusCode() const {
    const auto resp = response();
    if (!resp)
        return false;
    return statusCodes().contains(resp->statusCode());
}

bool AFHTTPRequestOperation::hasAcceptableContentType() const {
    const auto resp = response();
    if (!resp)
        return false;
    const auto types = contentTypes();
    if (!types)
        return true;
    // Must stay in step with judgedType(), which names the type in the error text; otherwise the
    // message could show a type other than the one tested.
    const QString type =
        resp->MIMEType().isEmpty() ? QStringLiteral("application/octet-stream") : resp->MIMEType();
    return types->contains(type);
}

std::optional<Error> AFHTTPRequestOperation::decodingError() const {
    std::lock_guard guard(lock());
    return m_decodingError;
}

// Const so that const methods can record a failed decode. Once set, it takes precedence over every
// other error in error().
void AFHTTPRequestOperation::setDecodingError(const Error& error) const {
    std::lock_guard guard(lock());
    m_decodingError = error;
}

// The queue is captured by reference and must outlive the completion block. With failFast an error
// already known is delivered straight from the completion block; without it, even that check waits
// for its turn on the queue.
void AFHTTPRequestOperation::setDecodingCompletion(AFSuccessBlock success, AFFailureBlock failure,
                                                   DispatchQueue& queue, std::function<QVariant()> decode,
                                                   bool failFast) {
    auto* raw = this;
    setCompletionBlock([raw, success, failure, &queue, decode, failFast] {
        if (failFast) {
            if (const Error e = raw->error()) {
                raw->deliverFailure(failure, e);
                return;
            }
        }
        // From here the work outlives the completion block, so a shared pointer replaces the raw
        // one until the decoder has run.
        auto self = raw->selfPtr();
        queue.async([self, success, failure, decode] {
            if (const Error e = self->error()) {
                self->deliverFailure(failure, e);
                return;
            }
            const QVariant value = decode();
            // Asked a second time because the decoder may have recorded its failure through
            // setDecodingError; its value is then dropped.
            if (const Error e = self->error())
                self->deliverFailure(failure, e);
            else
                self->deliverSuccess(success, value);
        });
    });
}

// The order is decoding error, HTTP error, then the connection's own error. The HTTP error is
// worked out only after the operation has finished and is kept once found, so codes or types added
// later don't clear it.
Error AFHTTPRequestOperation::error() const {
    std::lock_guard guard(lock());
    if (m_decodingError)
        return *m_decodingError;
    if (!m_HTTPError && isFinished()) {
        const auto resp = response();
        if (resp) {
            const bool statusOk = hasAcceptableStatusCode();
            const bool typeOk = hasAcceptableContentType();
            const QByteArray body = responseData();
            // A wrong type is forgiven when the body is empty, as there is nothing to misread. A
            // bad status always fails, and it wins when both are wrong: a 404 with an unexpected
            // type reports the status.
            if (!statusOk || (!typeOk && !body.isEmpty())) {
                QVariantMap info;
                const QString text = responseString();
                if (!text.isNull())
                    info.insert(Error::LocalizedRecoverySuggestionKey, text);
                info.insert(Error::URLErrorKey, request().url().toString());
                if (!statusOk) {
                    info.insert(HTTPURLResponse::StatusCodeErrorKey, resp->statusCode());
                    info.insert(Error::LocalizedDescriptionKey,
                                QStringLiteral("Expected status code in (%1), got %2")
                                    .arg(statusCodes().runsDescription())
                                    .arg(resp->statusCode()));
                    m_HTTPError = Error(AFNetworkingErrorDomain, -1011, info);
                } else {
                    QStringList types = contentTypes().value_or(QSet<QString>()).values();
                    // A QSet has no fixed order; sorting keeps the message the same from run to
                    // run.
                    types.sort();
                    info.insert(Error::LocalizedDescriptionKey,
                                QStringLiteral("Expected content type {(%1)}, got %2")
                                    .arg(types.join(QStringLiteral(", ")), judgedType(*resp)));
                    m_HTTPError = Error(AFNetworkingErrorDomain, -1016, info);
                }
            }
        }
    }
    if (m_HTTPError)
        return *m_HTTPError;
    return AFURLConnectionOperation::error();
}

// A text type that names no charset is read as Latin-1, the old HTTP default, provided there is a
// body. Other responses keep the base class's choice.
TextEncoding AFHTTPRequestOperation::responseStringEncoding() const {
    const auto resp = response();
    if (resp && resp->textEncodingName().isEmpty() && !responseData().isEmpty() &&
        !resp->allHeaderFields().isEmpty()) {
        const QString type = resp->valueForHeader(QStringLiteral("Content-Type")).trimmed();
        if (type.section(u'/', 0, 0).trimmed().compare(u"text", Qt::CaseInsensitive) == 0)
            return TextEncoding::isoLatin1();
    }
    return AFURLConnectionOperation::responseStringEncoding();
}

// Rewrites the request so that resuming asks only for the rest of the body. Does nothing if
// already paused, finished or cancelled.
void AFHTTPRequestOperation::pause() {
    {
        std::lock_guard guard(lock());
        if (isPaused() || isFinished() || isCancelled())
            return;
        URLRequest req = request();
        const auto resp = response();
        if (resp) {
            // If-Range makes the server send the full body instead of a part when the entity no
            // longer has this tag.
            const QString etag = resp->valueForHeader(QStringLiteral("ETag"));
            if (!etag.isEmpty())
                req.setValue(etag, QStringLiteral("If-Range"));
        }
        // Byte positions count from zero, so an offset of 1000 gives "bytes=1000-", the first byte
        // not yet written.
        req.setValue(QStringLiteral("bytes=%1-").arg(outputOffset()), QStringLiteral("Range"));
        setRequest(req);
    }
    AFURLConnectionOperation::pause();
}

QVariant AFHTTPRequestOperation::responseObject() const {
    return responseData();
}

// The queue is not owned and must live until the callbacks posted to it have run. Null selects the
// main queue.
void AFHTTPRequestOperation::setSuccessCallbackQueue(DispatchQueue* queue) {
    std::lock_guard guard(lock());
    m_successQueue = queue;
}

void AFHTTPRequestOperation::setFailureCallbackQueue(DispatchQueue* queue) {
    std::lock_guard guard(lock());
    m_failureQueue = queue;
}

DispatchQueue* AFHTTPRequestOperation::successCallbackQueue() const {
    std::lock_guard guard(lock());
    return m_successQueue;
}

DispatchQueue* AFHTTPRequestOperation::failureCallbackQueue() const {
    std::lock_guard guard(lock());
    return m_failureQueue;
}

void AFHTTPRequestOperation::deliverSuccess(const AFSuccessBlock& success, const QVariant& object) {
    if (!success)
        return;
    // Read at delivery, so a queue set any time before this point still takes effect.
    DispatchQueue* queue = successCallbackQueue();
    // The posted callback holds the operation, which keeps it alive until the block has run.
    auto self = selfPtr();
    (queue ? *queue : DispatchQueue::main()).async([success, self, object] { success(self, object); });
}

void AFHTTPRequestOperation::deliverFailure(const AFFailureBlock& failure, const Error& error) {
    if (!failure)
        return;
    DispatchQueue* queue = failureCallbackQueue();
    auto self = selfPtr();
    (queue ? *queue : DispatchQueue::main()).async([failure, self, error] { failure(self, error); });
}

void AFHTTPRequestOperation::setCompletionBlockWithSuccess(AFSuccessBlock success, AFFailureBlock failure) {
    // The operation is kept alive while its completion block runs; the block itself holds it not.
    auto* raw = this;
    setCompletionBlock([raw, success, failure] {
        const Error e = raw->error();
        if (e)
            raw->deliverFailure(failure, e);
        else
            raw->deliverSuccess(success, raw->responseData());
    });
}

// Writes only if the dump directory already exists; it is never created here, so creating it by
// hand switches dumping on.
void AFHTTPRequestOperation::dumpOperationWithError(const Error& error) const {
    const QDir dir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                   QStringLiteral("/Skimlark/dump"));
    if (!dir.exists())
        return;
    // Both files share one random name, which pairs the raw body with its description and keeps
    // dumps from overwriting each other.
    const QString name = QUuid::createUuid().toString(QUuid::WithoutBraces);
    QFile raw(dir.filePath(name + QStringLiteral(".raw")));
    if (raw.open(QIODevice::WriteOnly))
        raw.write(responseData());
    // Request bodies and credentials stay out of the dump.
    const QString text =
        QStringLiteral("Error: %1\nOperation: %2\nRequest: %3\nResponse encoding: %4\nResponse string: %5")
            .arg(error.debugDescription(), description(),
                 netlog::redactedHeaders(request().allHTTPHeaderFields()),
                 responseStringEncoding().ianaName(), responseString());
    // Attempted even if the raw file couldn't be opened; a failure to open either one is passed
    // over silently.
    QFile txt(dir.filePath(name + QStringLiteral(".txt")));
    if (txt.open(QIODevice::WriteOnly))
        txt.write(text.toUtf8());
}
