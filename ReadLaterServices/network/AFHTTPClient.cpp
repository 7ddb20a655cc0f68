/*
 * Builds HTTP requests against a base URL, wraps them in operations and runs them queued, in
 * batches or synchronously. requestWithMethod merges the default headers with the encoded
 * parameters, HTTPRequestOperationWithRequest picks the operation class and hands it the client's
 * credential and certificate settings, and the verb methods join the two. Settings are guarded by
 * m_mutex and copied out before use, so a change affects later requests and not those already
 * built. Reachability runs beside this through a separate state object that callbacks can hold
 * weakly, so a late report never touches a destroyed client.
 */
#include "AFHTTPClient.h"

#include "AFQueryStringPair.h"
#include "AFStreamingMultipartFormData.h"
#include "Dispatch.h"
#include "DispatchGroup.h"
#include "NetworkLog.h"
#include "NotificationCenter.h"
#include "PropertyListSerialization.h"
#include "Reachability.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLocale>
#include <QSysInfo>
#include <QTimer>
#include <unicode/translit.h>
#include <unicode/unistr.h>

#ifndef SKIMLARK_VERSION
// The version userAgentHeader falls back on when neither the application nor the build gives one.
#define SKIMLARK_VERSION "0"
#endif

namespace {

bool isASCII(const QString& s) {
    for (QChar c : s)
        if (c.unicode() > 0x7F)
            return false;
    return true;
}

// Changes the script and not the accents: "Москва" becomes "Moskva", while "é" stays. If the
// transliterator cannot be made, the text comes back unchanged.
QString toLatinScript(const QString& text) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Transliterator> t(
        icu::Transliterator::createInstance("Any-Latin", UTRANS_FORWARD, status));
    if (U_FAILURE(status) || !t)
        return text;
    // Both libraries hold UTF-16, so the text passes between them by pointer and length without
    // conversion.
    icu::UnicodeString u(reinterpret_cast<const UChar*>(text.utf16()), int32_t(text.size()));
    t->transliterate(u);
    return QString(reinterpret_cast<const QChar*>(u.getBuffer()), u.length());
}

QString methodUpper(const QString& m) {
    return m.toUpper();
}

} // namespace

// What the reachability callbacks reach of a client: its status and status block, never the client
// itself. The client retires it when it goes; from then on a change reported does nothing.
struct AFHTTPClient::ReachabilityState {
    // Held while the block runs, so that retiring waits for a block already under way; recursive,
    // since the block may set a new block or drop its client.
    std::recursive_mutex mutex;
    // Read and written under the mutex. Once set it is not cleared, so a retired state stays
    // silent.
    bool retired = false;
    // Atomic because networkReachabilityStatus reads it without taking the mutex.
    std::atomic<int> status{AFNetworkReachabilityStatusUnknown};
    std::function<void(AFNetworkReachabilityStatus)> block;

    void setBlock(std::function<void(AFNetworkReachabilityStatus)> newBlock) {
        std::lock_guard guard(mutex);
        // The old block leaves in the parameter, which is destroyed after the guard, so whatever
        // its captures do on destruction happens without the lock.
        std::swap(block, newBlock);
    }

    void retire() {
        // Declared before the guard so that it is destroyed after the lock is released, along with
        // everything the block had captured.
        std::function<void(AFNetworkReachabilityStatus)> dropped;
        std::lock_guard guard(mutex);
        retired = true;
        std::swap(block, dropped);
    }

    // On the main queue.
    void changed(AFNetworkReachabilityStatus value) {
        {
            std::lock_guard guard(mutex);
            if (retired)
                return;
            status.store(value);
            // Runs a copy, because the block may replace itself through setBlock while it is still
            // executing.
            if (const auto current = block)
                current(value);
        }
        // Posted after the lock is released, so observers do not hold up a client being retired or
        // a block being set on another thread.
        NotificationCenter::defaultCenter().postNotificationName(
            AFNetworkingReachabilityDidChangeNotification, QVariant(),
            {{AFNetworkingReachabilityNotificationStatusItem, int(value)}});
    }
};

AFHTTPClient::AFHTTPClient(const QUrl& url)
    : m_reachabilityState(std::make_shared<ReachabilityState>()),
      m_operationQueue(QStringLiteral("AFHTTPClient")) {
    Q_ASSERT_X(url.isValid(), "AFHTTPClient", "url");
    m_baseURL = url;
    if (!url.path().isEmpty() && !url.toString(QUrl::FullyEncoded).endsWith(u'/'))
        m_baseURL.setPath(url.path() + u'/');

    setDefaultHeader(QStringLiteral("Accept-Language"),
                     acceptLanguageHeader(preferredLanguages(QLocale::system().uiLanguages())));
    setDefaultHeader(QStringLiteral("User-Agent"), userAgentHeader());
    startMonitoringNetworkReachability();
}

AFHTTPClient::~AFHTTPClient() {
    // Retiring comes first: it waits for a status block running on another thread and silences
    // reports already queued on the main queue, which stopping the monitor alone would not do.
    m_reachabilityState->retire();
    stopMonitoringNetworkReachability();
    // Every call still held ends with the cancellation error, so each completion runs once. The
    // queue's core outlives this object and finishes them; nothing of theirs points back here.
    const auto held = m_operationQueue.operations();
    // The list of operations is taken before cancelling, so those that leave the queue as a result
    // are still there for the loop below.
    m_operationQueue.cancelAllOperations();
    for (const auto& operation : held) {
        // A paused call would wait for a resume that can no longer come.
        if (auto connection = std::dynamic_pointer_cast<AFURLConnectionOperation>(operation))
            connection->resume();
    }
}

std::shared_ptr<AFHTTPClient> AFHTTPClient::clientWithBaseURL(const QUrl& url) {
    return std::make_shared<AFHTTPClient>(url);
}

QString AFHTTPClient::acceptLanguageHeader(const QStringList& preferredLanguages) {
    QStringList items;
    for (qsizetype i = 0; i < preferredLanguages.size(); ++i) {
        // Weights fall by 0.1 per language and the list stops after 0.5, so at most six are sent.
        // For "en" and "de" the header is "en;q=1, de;q=0.9".
        const float q = 1.0f - float(i) * 0.1f;
        items << QStringLiteral("%1;q=%2").arg(preferredLanguages[i], QString::asprintf("%0.1g", double(q)));
        if (q <= 0.5f)
            break;
    }
    return items.join(QStringLiteral(", "));
}

QStringList AFHTTPClient::preferredLanguages(const QStringList& uiLanguages) {
    QStringList languages;
    for (const QString& tag : uiLanguages) {
        // "C" and "POSIX" are locale names and not languages a server could match. Duplicates are
        // dropped so that each language keeps its first, highest position.
        if (tag.isEmpty() || tag == u"C" || tag == u"POSIX" || languages.contains(tag))
            continue;
        const QStringList subtags = tag.split(u'-');
        // A tag with a four-letter second subtag and something after it is skipped: "zh-Hans-CN"
        // goes, while "zh-Hans" and "pt-BR" stay.
        if (subtags.size() > 2 && subtags[1].size() == 4)
            continue;
        languages << tag;
    }
    // Guarantees at least one entry, so the header built from the list is never empty.
    if (languages.isEmpty())
        languages << QStringLiteral("en");
    return languages;
}

QString AFHTTPClient::userAgentHeader() {
    // An application that has not set its name is identified by the file name of its executable.
    QString name = QCoreApplication::applicationName();
    if (name.isEmpty())
        name = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    QString version = QCoreApplication::applicationVersion();
    if (version.isEmpty())
        version = QStringLiteral(SKIMLARK_VERSION);
    // Qt answers "unknown" where it cannot tell the product, and the kernel's name then stands in.
    // The version below is chosen by its own test, so the two can come from different sources.
    QString system = QSysInfo::productType() == u"unknown" ? QSysInfo::kernelType() : QSysInfo::productType();
    if (!system.isEmpty())
        system[0] = system[0].toUpper();
    const QString systemVersion =
        QSysInfo::productVersion() == u"unknown" ? QSysInfo::kernelVersion() : QSysInfo::productVersion();
    QString agent = QStringLiteral("%1/%2 (%3 %4)").arg(name, version, system, systemVersion);
    // Only a name outside ASCII pays for the transliteration, which runs over the whole header
    // text.
    if (!isASCII(agent))
        agent = toLatinScript(agent);
    return agent;
}

QString AFHTTPClient::description() const {
    std::lock_guard guard(m_mutex);
    // The base URL and the headers may carry credentials, an Authorization value for one, so they
    // go through the redacting helpers before they reach a log.
    return QStringLiteral("<%1: %2, baseURL: %3, defaultHeaders: %4, registeredOperationClasses: %5, "
                          "operationQueue: %6>")
        .arg(className(), QStringLiteral("0x%1").arg(quintptr(this), 0, 16), netlog::redactedURL(m_baseURL),
             netlog::redactedHeaders(m_defaultHeaders).replace(u'\n', QStringLiteral("; ")),
             m_registeredClassNames.join(QStringLiteral(", ")), m_operationQueue.name());
}

// This getter and the ones after it return copies made under the lock. Two getters called in a row
// may therefore see settings from before and after another thread's change.
TextEncoding AFHTTPClient::stringEncoding() const {
    std::lock_guard guard(m_mutex);
    return m_stringEncoding;
}

void AFHTTPClient::setStringEncoding(const TextEncoding& encoding) {
    std::lock_guard guard(m_mutex);
    m_stringEncoding = encoding;
}

AFHTTPClientParameterEncoding AFHTTPClient::parameterEncoding() const {
    std::lock_guard guard(m_mutex);
    return m_parameterEncoding;
}

void AFHTTPClient::setParameterEncoding(AFHTTPClientParameterEncoding encoding) {
    std::lock_guard guard(m_mutex);
    m_parameterEncoding = encoding;
}

QStringList AFHTTPClient::registeredHTTPOperationClassNames() const {
    std::lock_guard guard(m_mutex);
    return m_registeredClassNames;
}

URLRequest::HeaderList AFHTTPClient::defaultHeaders() const {
    std::lock_guard guard(m_mutex);
    return m_defaultHeaders;
}

URLCredential AFHTTPClient::defaultCredential() const {
    std::lock_guard guard(m_mutex);
    return m_defaultCredential;
}

void AFHTTPClient::setDefaultCredential(const URLCredential& credential) {
    std::lock_guard guard(m_mutex);
    m_defaultCredential = credential;
}

AFURLConnectionOperationSSLPinningMode AFHTTPClient::defaultSSLPinningMode() const {
    std::lock_guard guard(m_mutex);
    return m_pinningMode;
}

void AFHTTPClient::setDefaultSSLPinningMode(AFURLConnectionOperationSSLPinningMode mode) {
    std::lock_guard guard(m_mutex);
    m_pinningMode = mode;
}

bool AFHTTPClient::allowsInvalidSSLCertificate() const {
    std::lock_guard guard(m_mutex);
    return m_allowsInvalidSSLCertificate;
}

void AFHTTPClient::setAllowsInvalidSSLCertificate(bool allow) {
    std::lock_guard guard(m_mutex);
    m_allowsInvalidSSLCertificate = allow;
}

void AFHTTPClient::setDefaultHeader(const QString& header, const QString& value) {
    std::lock_guard guard(m_mutex);
    // A temporary request does the editing, so that names are matched and values replaced by the
    // same rules as in a real request.
    URLRequest scratch;
    scratch.setAllHTTPHeaderFields(m_defaultHeaders);
    scratch.setValue(value, header);
    m_defaultHeaders = scratch.allHTTPHeaderFields();
}

QString AFHTTPClient::defaultValueForHeader(const QString& header) const {
    std::lock_guard guard(m_mutex);
    URLRequest scratch;
    scratch.setAllHTTPHeaderFields(m_defaultHeaders);
    return scratch.valueForHTTPHeaderField(header);
}

void AFHTTPClient::setAuthorizationHeaderWithUsername(const QString& username, const QString& password) {
    // Both values are put in by one arg call, so a "%2" inside the username stays as typed. For
    // "a" and "b" the header value is "Basic YTpi". The username must not contain a colon, since
    // the receiver splits at the first one.
    const QByteArray basic = QStringLiteral("%1:%2").arg(username, password).toUtf8().toBase64();
    setDefaultHeader(QStringLiteral("Authorization"),
                     QStringLiteral("Basic %1").arg(QString::fromLatin1(basic)));
}

void AFHTTPClient::setAuthorizationHeaderWithToken(const QString& token) {
    // Uses the same header as the username form, so the later of the two calls is the one in
    // force.
    setDefaultHeader(QStringLiteral("Authorization"), QStringLiteral("Token token=\"%1\"").arg(token));
}

void AFHTTPClient::clearAuthorizationHeader() {
    setDefaultHeader(QStringLiteral("Authorization"), QString());
}

bool AFHTTPClient::registerHTTPOperationClass(const QString& className) {
    // A name that cannot be resolved is refused before the list is touched.
    if (!AFHTTPRequestOperation::operationClassNamed(className))
        return false;
    std::lock_guard guard(m_mutex);
    // The newest registration is tried first, and repeating one only moves it: A, B, then A again
    // leaves A, B. The order matters because the first class that accepts a request gets it.
    m_registeredClassNames.removeAll(className);
    m_registeredClassNames.prepend(className);
    return true;
}

void AFHTTPClient::unregisterHTTPOperationClass(const QString& className) {
    std::lock_guard guard(m_mutex);
    m_registeredClassNames.removeAll(className);
}

URLRequest AFHTTPClient::requestWithMethod(const QString& method, const QString& path,
                                           const QVariantMap& parameters, const AFRequestSettings& settings) {
    Q_ASSERT_X(!method.isEmpty(), "requestWithMethod", "method");
    TextEncoding encoding;
    AFHTTPClientParameterEncoding parameterEncoding;
    URLRequest request;
    {
        // Encoding and headers are copied in one locked step, so a single request does not mix
        // settings from before and after a change. Encoding the parameters then needs no lock.
        std::lock_guard guard(m_mutex);
        encoding = m_stringEncoding;
        // A per-call encoding overrides the client's for this request only.
        parameterEncoding = settings.parameterEncoding.value_or(m_parameterEncoding);
        request.setAllHTTPHeaderFields(m_defaultHeaders);
    }
    // A path starting with "//" would read as a network-path reference naming another host; "/."
    // before it keeps it a path on the base's host (the dot segment goes when it is resolved).
    request.setURL(m_baseURL.resolved(QUrl(path.startsWith(u"//") ? QStringLiteral("/.") + path : path)));
    request.setHTTPMethod(method);
    // Without parameters no content type is set and no body is made, whatever the method.
    // multipartFormRequestWithMethod relies on this to get a bare request.
    if (parameters.isEmpty())
        return request;

    const QString upper = methodUpper(method);
    const QString charset = encoding.ianaName();
    // These methods carry their parameters in the URL. DELETE does so only under form encoding;
    // with JSON or property lists it falls through to the body below.
    if (upper == u"GET" || upper == u"HEAD" ||
        (upper == u"DELETE" && parameterEncoding == AFFormURLParameterEncoding)) {
        // A path that already has a query is extended: "items?page=2" with a=1 ends in
        // "items?page=2&a=1".
        const QString query = AFEncodedQueryString(parameters, encoding);
        const QString text =
            request.url().toString(QUrl::FullyEncoded) + (path.contains(u'?') ? u'&' : u'?') + query;
        // The text is already escaped, so it is parsed as encoded; this keeps existing escapes
        // from being escaped again.
        request.setURL(QUrl::fromEncoded(text.toUtf8()));
        return request;
    }
    switch (parameterEncoding) {
    case AFFormURLParameterEncoding: {
        request.setValue(QStringLiteral("application/x-www-form-urlencoded; charset=%1").arg(charset),
                         QStringLiteral("Content-Type"));
        const QString query = AFEncodedQueryString(parameters, encoding);
        // Text the chosen encoding cannot represent is sent as UTF-8, so the parameters are not
        // lost.
        request.setHTTPBody(encoding.encode(query).value_or(query.toUtf8()));
        break;
    }
    case AFJSONParameterEncoding: {
        request.setValue(QStringLiteral("application/json; charset=%1").arg(charset),
                         QStringLiteral("Content-Type"));
        const QJsonDocument doc = QJsonDocument::fromVariant(parameters);
        if (doc.isNull())
            qCWarning(lcNetwork).noquote() << className() << "requestWithMethod: parameters are not JSON";
        else
            request.setHTTPBody(doc.toJson(QJsonDocument::Compact));
        break;
    }
    case AFPropertyListParameterEncoding: {
        request.setValue(QStringLiteral("application/x-plist; charset=%1").arg(charset),
                         QStringLiteral("Content-Type"));
        Error error;
        const QByteArray body = plist::dataWithPropertyList(parameters, &error);
        // A failed conversion is only logged. The caller still gets the request, with its content
        // type but without a body.
        if (error)
            qCWarning(lcNetwork).noquote() << className() << "requestWithMethod:" << error.debugDescription();
        else
            request.setHTTPBody(body);
        break;
    }
    }
    return request;
}

URLRequest AFHTTPClient::multipartFormRequestWithMethod(const QString& method, const QString& path,
                                                        const QVariantMap& parameters,
                                                        const MultipartBlock& block,
                                                        const AFRequestSettings& settings) {
    // GET and HEAD are ruled out because the parts travel in the body.
    Q_ASSERT_X(!method.isEmpty() && methodUpper(method) != u"GET" && methodUpper(method) != u"HEAD",
               "multipartFormRequestWithMethod", "method");
    // The parameters are held back here; otherwise they would be encoded into the request once and
    // then added again as parts.
    const URLRequest request = requestWithMethod(method, path, {}, settings);
    const TextEncoding encoding = stringEncoding();
    AFStreamingMultipartFormData formData(request, encoding);
    // Nested parameters are flattened first, so each leaf value becomes a part of its own.
    for (const AFQueryStringPair& pair : AFQueryPairsFromValue(QString(), parameters)) {
        const QVariant& v = pair.value();
        QByteArray data;
        // Bytes go in untouched, while other values are sent as their text. A null value still
        // produces a part, with an empty body, so the field's presence is not lost.
        if (v.typeId() == QMetaType::QByteArray)
            data = v.toByteArray();
        else if (v.isValid() && v.typeId() != QMetaType::Nullptr)
            data = encoding.encode(AFDescriptionOfValue(v)).value_or(AFDescriptionOfValue(v).toUtf8());
        formData.appendPartWithFormData(data, pair.field());
    }
    // The caller's parts follow the parameters. Finalizing must come last, after the block has
    // added everything.
    if (block)
        block(formData);
    return formData.requestByFinalizingMultipartFormData();
}

AFHTTPRequestOperationPtr AFHTTPClient::HTTPRequestOperationWithRequest(const URLRequest& request,
                                                                        AFSuccessBlock success,
                                                                        AFFailureBlock failure,
                                                                        const AFRequestSettings& settings) {
    // A list in the settings replaces the registered one for this call and is not merged with it.
    const QStringList names =
        settings.registeredHTTPOperationClassNames.value_or(registeredHTTPOperationClassNames());
    AFHTTPRequestOperationPtr operation;
    for (const QString& name : names) {
        const auto cls = AFHTTPRequestOperation::operationClassNamed(name);
        if (cls && cls->canProcessRequest(request)) {
            operation = cls->make(request);
            break;
        }
    }
    // When no listed class accepts the request, or the list is empty, the base operation class
    // takes it.
    if (!operation)
        operation = AFHTTPRequestOperation::create(request);
    // The operation gets the client's settings as they are now. Callers may pass null blocks and
    // inspect the finished operation instead, as the batch and synchronous calls do.
    operation->setCompletionBlockWithSuccess(std::move(success), std::move(failure));
    operation->setCredential(defaultCredential());
    operation->setSSLPinningMode(defaultSSLPinningMode());
    operation->setAllowsInvalidSSLCertificate(allowsInvalidSSLCertificate());
    return operation;
}

void AFHTTPClient::enqueueHTTPRequestOperation(const AFHTTPRequestOperationPtr& operation) {
    m_operationQueue.addOperation(operation);
}

void AFHTTPClient::cancelAllHTTPOperationsWithMethod(const QString& method, const QString& path) {
    // Building a request resolves the path exactly as for the calls being searched. GET merely
    // fills in when no method is given; in that case operations match whatever their method.
    const QString target =
        requestWithMethod(method.isEmpty() ? QStringLiteral("GET") : method, path, {}).url().path();
    for (const auto& op : m_operationQueue.operations()) {
        auto http = std::dynamic_pointer_cast<AFHTTPRequestOperation>(op);
        if (!http)
            continue;
        const URLRequest r = http->request();
        // Only the path is compared, so calls that differ in their query are cancelled together. A
        // given method must match in case too. Synchronous calls are not found, since they never
        // enter the queue.
        if (r.url().path() == target && (method.isEmpty() || r.HTTPMethod() == method))
            http->cancel();
    }
}

void AFHTTPClient::enqueueBatchOfHTTPRequestOperationsWithRequests(const QList<URLRequest>& requests,
                                                                   BatchProgress progress,
                                                                   BatchCompletion completion) {
    QList<AFHTTPRequestOperationPtr> operations;
    // No callbacks are attached per request; results are read from the operations passed to the
    // completion.
    for (const URLRequest& r : requests)
        operations << HTTPRequestOperationWithRequest(r, nullptr, nullptr);
    enqueueBatchOfHTTPRequestOperations(operations, std::move(progress), std::move(completion));
}

void AFHTTPClient::enqueueBatchOfHTTPRequestOperations(const QList<AFHTTPRequestOperationPtr>& operations,
                                                       BatchProgress progress, BatchCompletion completion) {
    // The group ties the batch together: each operation enters it once and leaves after its
    // progress report, so the batch completion comes after the last report.
    DispatchGroup group;
    for (const auto& op : operations) {
        // All operations enter before any is queued below. Otherwise a quick one could empty the
        // group and complete the batch early.
        group.enter();
        // Each operation's own completion runs first, then the progress count, on its success queue.
        DispatchQueue* queue = op->successCallbackQueue();
        // The block already set is saved and called from the new one, as setting a new block would
        // otherwise lose the operation's own success or failure handling.
        const Operation::Block own = op->completionBlock();
        op->setCompletionBlock([own, queue, group, progress, operations]() mutable {
            if (own)
                own();
            (queue ? *queue : DispatchQueue::main()).async([group, progress, operations]() mutable {
                // Counted afresh from the operations and not incremented, so numbers can repeat:
                // if both of two operations finish before the first report runs, progress gets (2,
                // 2) twice.
                int finished = 0;
                for (const auto& o : operations)
                    finished += o->isFinished() ? 1 : 0;
                if (progress)
                    progress(finished, int(operations.size()));
                group.leave();
            });
        });
    }
    // Also after a cancellation: cancelled operations finish too.
    group.notify(DispatchQueue::main(), [completion, operations] {
        if (completion)
            completion(operations);
    });
    // Queued last, once the wrapped blocks and the group's notification are in place.
    for (const auto& op : operations)
        m_operationQueue.addOperation(op);
}

void AFHTTPClient::performAsync(const QString& method, const QString& path, const QVariantMap& parameters,
                                AFSuccessBlock success, AFFailureBlock failure,
                                const AFRequestSettings& settings) {
    // The same settings serve both steps: the request takes its parameter encoding from them, the
    // operation its list of classes.
    const URLRequest request = requestWithMethod(method, path, parameters, settings);
    enqueueHTTPRequestOperation(
        HTTPRequestOperationWithRequest(request, std::move(success), std::move(failure), settings));
}

void AFHTTPClient::getPath(const QString& path, const QVariantMap& parameters, AFSuccessBlock success,
                           AFFailureBlock failure, const AFRequestSettings& settings) {
    // The five verb methods differ only in the method name passed on, and with it in where
    // requestWithMethod places the parameters.
    performAsync(QStringLiteral("GET"), path, parameters, std::move(success), std::move(failure), settings);
}

void AFHTTPClient::postPath(const QString& path, const QVariantMap& parameters, AFSuccessBlock success,
                            AFFailureBlock failure, const AFRequestSettings& settings) {
    performAsync(QStringLiteral("POST"), path, parameters, std::move(success), std::move(failure), settings);
}

void AFHTTPClient::putPath(const QString& path, const QVariantMap& parameters, AFSuccessBlock success,
                           AFFailureBlock failure, const AFRequestSettings& settings) {
    performAsync(QStringLiteral("PUT"), path, parameters, std::move(success), std::move(failure), settings);
}

void AFHTTPClient::deletePath(const QString& path, const QVariantMap& parameters, AFSuccessBlock success,
                              AFFailureBlock failure, const AFRequestSettings& settings) {
    performAsync(QStringLiteral("DELETE"), path, parameters, std::move(success), std::move(failure),
                 settings);
}

void AFHTTPClient::patchPath(const QString& path, const QVariantMap& parameters, AFSuccessBlock success,
                             AFFailureBlock failure, const AFRequestSettings& settings) {
    performAsync(QStringLiteral("PATCH"), path, parameters, std::move(success), std::move(failure), settings);
}

QVariant AFHTTPClient::synchronouslyPerformMethod(const QString& method, const QString& path,
                                                  const QVariantMap& parameters, double timeout,
                                                  AFHTTPRequestOperationPtr* operation, Error* error,
                                                  const AFRequestSettings& settings) {
    // Checked before anything is built; the caller's operation pointer is left untouched in this
    // case, so it should start out null.
    if (QThread::currentThread() == AFURLConnectionOperation::networkRequestThread()) {
        // Waiting here would stop the very thread the request needs.
        setError(error,
                 Error::make(AFNetworkingErrorDomain, -1,
                             QStringLiteral("Synchronous calls cannot be made on the network thread.")));
        return {};
    }
    URLRequest request = requestWithMethod(method, path, parameters, settings);
    // Zero or less keeps the timeout the request already has.
    if (timeout > 0)
        request.setTimeoutInterval(timeout);
    AFHTTPRequestOperationPtr op = HTTPRequestOperationWithRequest(request, nullptr, nullptr, settings);
    // Started directly and not queued, so the call neither waits for a free slot nor is reached by
    // cancelling the queue's operations.
    op->start();
    if (DispatchQueue::isMainThread()) {
        // The main thread keeps serving its events while it waits.
        QEventLoop loop;
        // Every 10 ms the timer checks for cancellation and for the end. Because it tests the
        // state and does not wait for a signal, an operation finishing just before the loop starts
        // is still noticed at the next tick.
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (settings.isCancelled && !op->isCancelled() && settings.isCancelled())
                op->cancel();
            // A cancelled operation leaves the loop by this test too, once it has actually
            // finished.
            if (op->isFinished())
                loop.quit();
        });
        poll.start(10);
        if (!op->isFinished())
            loop.exec();
    }
    // Off the main thread this is the whole wait, with cancellation checked through the block
    // passed in. On the main thread the loop has already seen the operation finish.
    op->waitUntilFinished(settings.isCancelled);
    if (operation)
        *operation = op;
    // Read before responseObject, because decoding the reply may itself set an error. A transfer
    // error thus takes precedence, and a decoding error is used only when there was none.
    Error e = op->error();
    const QVariant result = op->responseObject();
    // A reply that fails only in decoding reports that failure.
    if (!e)
        e = op->error();
    setError(error, e);
    return result;
}

QVariant AFHTTPClient::synchronouslyGetPath(const QString& path, const QVariantMap& parameters,
                                            double timeout, AFHTTPRequestOperationPtr* operation,
                                            Error* error, const AFRequestSettings& settings) {
    // These five wrappers block like the method they call and share its refusal on the network
    // thread.
    return synchronouslyPerformMethod(QStringLiteral("GET"), path, parameters, timeout, operation, error,
                                      settings);
}

QVariant AFHTTPClient::synchronouslyPostPath(const QString& path, const QVariantMap& parameters,
                                             double timeout, AFHTTPRequestOperationPtr* operation,
                                             Error* error, const AFRequestSettings& settings) {
    return synchronouslyPerformMethod(QStringLiteral("POST"), path, parameters, timeout, operation, error,
                                      settings);
}

QVariant AFHTTPClient::synchronouslyPutPath(const QString& path, const QVariantMap& parameters,
                                            double timeout, AFHTTPRequestOperationPtr* operation,
                                            Error* error, const AFRequestSettings& settings) {
    return synchronouslyPerformMethod(QStringLiteral("PUT"), path, parameters, timeout, operation, error,
                                      settings);
}

QVariant AFHTTPClient::synchronouslyDeletePath(const QString& path, const QVariantMap& parameters,
                                               double timeout, AFHTTPRequestOperationPtr* operation,
                                               Error* error, const AFRequestSettings& settings) {
    return synchronouslyPerformMethod(QStringLiteral("DELETE"), path, parameters, timeout, operation, error,
                                      settings);
}

QVariant AFHTTPClient::synchronouslyPatchPath(const QString& path, const QVariantMap& parameters,
                                              double timeout, AFHTTPRequestOperationPtr* operation,
                                              Error* error, const AFRequestSettings& settings) {
    return synchronouslyPerformMethod(QStringLiteral("PATCH"), path, parameters, timeout, operation, error,
                                      settings);
}

void AFHTTPClient::startMonitoringNetworkReachability() {
    // Stopping first makes a repeated call a restart, so two monitors do not report to the same
    // state.
    stopMonitoringNetworkReachability();
    if (m_baseURL.isEmpty())
        return;
    // Only the host is watched; the base URL's port and path play no part.
    auto reachability = Reachability::reachabilityWithHostname(m_baseURL.host());
    if (!reachability)
        return;
    std::weak_ptr<ReachabilityState> weak = m_reachabilityState;
    // Makes one callback per status value. It holds the state weakly at both stages, so neither
    // the monitor nor a task waiting on the main queue keeps it alive, and status changes are
    // handled on the main queue only.
    auto reportOnMain = [weak](AFNetworkReachabilityStatus value) {
        return [weak, value](Reachability*) {
            if (weak.expired())
                return;
            DispatchQueue::main().async([weak, value] {
                if (auto state = weak.lock())
                    state->changed(value);
            });
        };
    };
    // Any reachable network is reported with the WiFi value; the kind of connection is not told
    // apart here.
    reachability->setReachableBlock(reportOnMain(AFNetworkReachabilityStatusReachableViaWiFi));
    reachability->setUnreachableBlock(reportOnMain(AFNetworkReachabilityStatusNotReachable));
    // For a base URL with a numeric address the status is asked for at once. With a host name it
    // stays unknown until the first report.
    const QHostAddress literal(m_baseURL.host());
    if (!literal.isNull())
        m_reachabilityState->status.store(reachability->isReachable()
                                              ? AFNetworkReachabilityStatusReachableViaWiFi
                                              : AFNetworkReachabilityStatusNotReachable);
    reachability->startNotifier();
    // The lock is taken only to store the monitor, so setting it up and starting it happen without
    // holding m_mutex.
    std::lock_guard guard(m_mutex);
    m_reachability = std::move(reachability);
}

void AFHTTPClient::stopMonitoringNetworkReachability() {
    std::shared_ptr<Reachability> reachability;
    {
        std::lock_guard guard(m_mutex);
        // Moving the pointer out under the lock leaves the member null, so of two simultaneous
        // calls only one does the stopping.
        reachability = std::move(m_reachability);
    }
    if (!reachability)
        return;
    // The callbacks go before the notifier stops, so the monitor has nothing left to call. Reports
    // already passed to the main queue are unaffected and still reach the state unless it has been
    // retired.
    reachability->setReachableBlock(nullptr);
    reachability->setUnreachableBlock(nullptr);
    reachability->stopNotifier();
}

std::shared_ptr<Reachability> AFHTTPClient::networkReachability() const {
    std::lock_guard guard(m_mutex);
    // Null when monitoring is stopped or was never possible, as with an empty base URL.
    return m_reachability;
}

AFNetworkReachabilityStatus AFHTTPClient::networkReachabilityStatus() const {
    // Takes no lock, so it does not wait for a status block that is running.
    return AFNetworkReachabilityStatus(m_reachabilityState->status.load());
}

void AFHTTPClient::setReachabilityStatusChangeBlock(std::function<void(AFNetworkReachabilityStatus)> block) {
    // Replaces the previous block, first waiting if that one is running on another thread. The new
    // block is not called with the current status; it hears of the next report.
    m_reachabilityState->setBlock(std::move(block));
}
