/*
 * Runs one HTTP request as an operation: a shared network thread owns the Qt access manager and
 * the replies, while other threads change state and read results under m_lock. beginConnection
 * posts operationDidStart to that thread, which calls sendRequest; reply signals then feed
 * onMetaData, onReadyRead and onFinished, and a redirect or a Basic challenge goes back through
 * sendRequest. Success and failure alike end in finishOperation, which sets Finished and hands on
 * the completion block. Methods holding m_lock call others that take it again, so it must be
 * recursive; m_reply and m_timer are used on the network thread only.
 */
#include "AFURLConnectionOperation.h"

#include "AFMultipartBodyStream.h"
#include "Dispatch.h"
#include "NetworkLog.h"
#include "NotificationCenter.h"
#include "TlsLibrary.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSemaphore>
#include <QSslConfiguration>
#include <QSslKey>
#include <QTimer>

namespace {

constexpr int MaximumRedirects = 16;
// What Qt's HTTP thread may hold of a body before this side takes it. Unbounded, it reads all a fast
// server sends (a chunked body as long as bytes keep coming) before a byte reaches the size check.
constexpr qint64 ReadBufferSize = 512 * 1024;

// The thread every connection lives on, with its one access manager.
class NetworkThread : public QThread {
public:
    NetworkThread() {
        // Before any request can load Qt's TLS: the access manager's thread ends its TLS work as the
        // application goes, just before the exit handlers run.
        keepTlsStateUntilExit();
        setObjectName(QStringLiteral("AFNetworking"));
        start();
        // Blocks until run() has set m_context and m_manager. Without the wait, the first request
        // could post to a null context.
        m_ready.acquire();
        // Ended with the application, not at exit: the access manager's own threads deliver
        // events, which must not come after the application object is gone.
        qAddPostRoutine(&NetworkThread::stopShared);
    }
    ~NetworkThread() override { stop(); }
    QObject* context() const { return m_context; }
    QNetworkAccessManager* manager() const { return m_manager; }

    // Queued even when called from the network thread itself, so the function never runs inside
    // the caller, which may hold m_lock. Posts from one thread run in the order they were made;
    // pausing and then resuming depends on that.
    template <typename F> void post(F&& f) {
        QMetaObject::invokeMethod(m_context, std::forward<F>(f), Qt::QueuedConnection);
    }

protected:
    void run() override {
        // Locals of run() rather than members, so both objects belong to this thread and are
        // destroyed on it once exec() returns. The pointers are valid only in between.
        QObject context;
        QNetworkAccessManager manager;
        manager.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
        m_context = &context;
        m_manager = &manager;
        m_ready.release();
        exec();
        m_context = nullptr;
        m_manager = nullptr;
    }

private:
    static void stopShared();
    // Runs from the post routine and again from the destructor; the second call finds the thread
    // ended and returns at once.
    void stop() {
        quit();
        wait();
    }

    QSemaphore m_ready;
    QObject* m_context = nullptr;
    QNetworkAccessManager* m_manager = nullptr;
};

NetworkThread& networkThread() {
    // Built on first use, and C++ makes that initialization run once even when several threads
    // arrive together.
    static NetworkThread thread;
    return thread;
}

void NetworkThread::stopShared() {
    networkThread().stop();
}

Error urlError(int code, const QUrl& url, const QString& description) {
    QVariantMap info;
    info.insert(Error::LocalizedDescriptionKey, description);
    info.insert(Error::URLErrorKey, url.toString());
    return Error(Error::URLErrorDomain, code, info);
}

// Transport failures in the URL-loading codes the rest of the program understands.
Error errorFromReply(QNetworkReply* reply, const QUrl& url) {
    switch (reply->error()) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::ProxyConnectionRefusedError:
        return urlError(-1004, url, QStringLiteral("Could not connect to the server."));
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::ProxyConnectionClosedError:
        return urlError(-1005, url, QStringLiteral("The network connection was lost."));
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::ProxyNotFoundError:
        return urlError(-1003, url,
                        QStringLiteral("A server with the specified hostname could not be found."));
    case QNetworkReply::TimeoutError:
    case QNetworkReply::ProxyTimeoutError:
        return urlError(-1001, url, QStringLiteral("The request timed out."));
    case QNetworkReply::OperationCanceledError:
        return urlError(-999, url, QStringLiteral("cancelled"));
    case QNetworkReply::SslHandshakeFailedError: {
        int code = -1200;
        // The property is filled by the sslErrors handler in sendRequest. The first error with a
        // code of its own decides: a host name mismatch followed by an expired certificate gives
        // -1202.
        for (const QSslError& e : reply->property("sslErrors").value<QList<QSslError>>()) {
            switch (e.error()) {
            case QSslError::CertificateExpired:
                code = -1201;
                break;
            case QSslError::CertificateNotYetValid:
                code = -1204;
                break;
            case QSslError::SelfSignedCertificate:
            case QSslError::SelfSignedCertificateInChain:
            case QSslError::UnableToGetLocalIssuerCertificate:
            case QSslError::UnableToVerifyFirstCertificate:
            case QSslError::HostNameMismatch:
            case QSslError::CertificateUntrusted:
                code = -1202;
                break;
            case QSslError::CertificateRejected:
                code = -1205;
                break;
            default:
                break;
            }
            // The breaks above leave only the switch, so this test is what ends the loop.
            if (code != -1200)
                break;
        }
        return urlError(code, url,
                        code == -1200
                            ? QStringLiteral("An SSL error has occurred and a secure connection to the "
                                             "server cannot be made.")
                            : QStringLiteral("The certificate for this server is invalid."));
    }
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
        return urlError(-1009, url, QStringLiteral("The Internet connection appears to be offline."));
    case QNetworkReply::TooManyRedirectsError:
        return urlError(-1007, url, QStringLiteral("too many HTTP redirects"));
    case QNetworkReply::InsecureRedirectError:
        return urlError(-1200, url, QStringLiteral("A redirect would have left the secure connection."));
    case QNetworkReply::ProtocolUnknownError:
        return urlError(-1002, url, QStringLiteral("unsupported URL"));
    case QNetworkReply::ProtocolFailure:
        return urlError(-1017, url, QStringLiteral("cannot parse response"));
    case QNetworkReply::ProxyAuthenticationRequiredError:
        return urlError(-1013, url, QStringLiteral("The proxy requires authentication."));
    default:
        return urlError(-1005, url, reply->errorString());
    }
}

// Errors Qt reports for HTTP statuses: these replies arrived whole, the status decides.
bool isStatusError(QNetworkReply::NetworkError e) {
    // Relies on Qt numbering these errors in blocks. A 404 arrives as ContentNotFoundError, inside
    // the first range, and is handled as a complete reply whose body is kept.
    return (e >= QNetworkReply::ContentAccessDenied && e <= QNetworkReply::UnknownContentError) ||
           e == QNetworkReply::ProtocolInvalidOperationError ||
           (e >= QNetworkReply::InternalServerError && e <= QNetworkReply::UnknownServerError);
}

QString stateKey(AFURLConnectionOperation::State s) {
    switch (s) {
    case AFURLConnectionOperation::Paused:
        return QStringLiteral("isPaused");
    case AFURLConnectionOperation::Ready:
        return QStringLiteral("isReady");
    case AFURLConnectionOperation::Executing:
        return QStringLiteral("isExecuting");
    case AFURLConnectionOperation::Finished:
        return QStringLiteral("isFinished");
    }
    return QStringLiteral("state");
}

bool isLoadableScheme(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return scheme == u"http" || scheme == u"https";
}

// The whole load's deadline: never sooner than the time-out, so a call allowing a long silence keeps it.
QDeadlineTimer deadlineFor(const URLRequest& request) {
    // Zero or less means no deadline. With a deadline of 30 s and a time-out of 60 s the larger
    // wins, giving 60000 ms; the cap keeps the product within the range of qint64.
    const double seconds = request.deadlineInterval();
    if (seconds <= 0)
        return QDeadlineTimer(QDeadlineTimer::Forever);
    return QDeadlineTimer(qint64(std::min(std::max(seconds, request.timeoutInterval()) * 1000.0, 9.0e15)));
}

bool sameOrigin(const QUrl& a, const QUrl& b) {
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 &&
           a.host().compare(b.host(), Qt::CaseInsensitive) == 0 &&
           a.port(a.scheme() == u"https" ? 443 : 80) == b.port(b.scheme() == u"https" ? 443 : 80);
}

} // namespace

AFURLConnectionOperation::AFURLConnectionOperation(const URLRequest& request) : m_request(request) {}

AFURLConnectionOperation::~AFURLConnectionOperation() {
    if (m_outputStream && m_outputStream->isOpen())
        m_outputStream->close();
}

QThread* AFURLConnectionOperation::networkRequestThread() {
    return &networkThread();
}

QString AFURLConnectionOperation::description() const {
    std::lock_guard guard(m_lock);
    const auto resp = m_response;
    return QStringLiteral("<%1: %2, state: %3, cancelled: %4 request: %5, response: %6>")
        .arg(className(), QStringLiteral("0x%1").arg(quintptr(this), 0, 16), stateKey(state()),
             isCancelled() ? QStringLiteral("YES") : QStringLiteral("NO"),
             m_request.HTTPMethod() + u' ' + netlog::redactedURL(m_request.url()),
             resp ? QStringLiteral("%1 %2").arg(resp->statusCode()).arg(netlog::redactedURL(resp->URL()))
                  : QStringLiteral("(null)"));
}

// Applies a move between states only if the table allows it and otherwise does nothing, without
// telling the caller. Ready goes straight to Finished only for a cancelled operation, and nothing
// leaves Finished. A caller that depends on the move has to look at the state afterwards, as
// finishOperation does.
void AFURLConnectionOperation::setState(State target) {
    const State current = m_state.load();
    bool allowed = false;
    switch (current) {
    case Paused:
        allowed = target == Ready;
        break;
    case Ready:
        allowed = target == Paused || target == Executing || (target == Finished && isCancelled());
        break;
    case Executing:
        allowed = target == Paused || target == Finished;
        break;
    case Finished:
        allowed = false;
        break;
    }
    if (!allowed)
        return;
    std::lock_guard guard(m_lock);
    {
        // The state changes under the mutex that waitUntilFinished sleeps on. Otherwise a waiter
        // could test the old state, miss the notification and sleep until its wait runs out.
        // m_lock is always taken before this mutex here, so code holding m_waitMutex must not ask
        // for m_lock.
        std::lock_guard wait(m_waitMutex);
        m_state = target;
    }
    if (target == Finished)
        m_finishedCondition.notify_all();
}

std::shared_ptr<AFURLConnectionOperation> AFURLConnectionOperation::strongSelf() {
    return std::static_pointer_cast<AFURLConnectionOperation>(shared_from_this());
}

bool AFURLConnectionOperation::isReady() const {
    return state() == Ready && Operation::isReady();
}

void AFURLConnectionOperation::main() {
    beginConnection();
}

// Also reached for a cancelled operation, which then ends with the cancellation error.
void AFURLConnectionOperation::beginConnection() {
    std::lock_guard guard(m_lock);
    // Tested under the lock, so two calls in a row start one connection: the second finds
    // Executing and leaves.
    if (state() != Ready)
        return;
    setState(Executing);
    auto self = strongSelf();
    networkThread().post([self] { self->operationDidStart(); });
}

void AFURLConnectionOperation::operationDidStart() {
    std::unique_lock guard(m_lock);
    // A pause can come between the post and this call. Nothing has been sent yet, and resume()
    // posts a new start.
    if (isPaused())
        return;
    // No connection exists at this point, so cancelConnection would find nothing to drop and the
    // cancellation has to be completed here. The start notification still goes out, to pair with
    // the finish one.
    if (isCancelled()) {
        m_error = cancelError();
        guard.unlock();
        postOnMain(AFNetworkingOperationDidStartNotification);
        finishOperation();
        return;
    }
    const URLRequest request = m_request;
    if (!request.url().isValid() || request.url().isEmpty()) {
        // Released first because failing leads into finish(), which can set the queue moving and
        // should not happen under this lock.
        guard.unlock();
        failWith(urlError(-1000, request.url(), QStringLiteral("bad URL")));
        return;
    }
    if (!isLoadableScheme(request.url())) {
        guard.unlock();
        failWith(urlError(-1002, request.url(), QStringLiteral("unsupported URL")));
        return;
    }
    // Reset per start and not in sendRequest, so redirects and an answered challenge share one
    // deadline and one set of counters.
    m_redirects = 0;
    m_authAttempts = 0;
    m_timedOut = false;
    m_deadline = deadlineFor(request);
    sendRequest(request);
    guard.unlock();
    postOnMain(AFNetworkingOperationDidStartNotification);
}

void AFURLConnectionOperation::postOnMain(const QString& name) {
    // Holding self keeps the operation alive until the main queue has delivered the notification,
    // which carries only a raw pointer.
    auto self = strongSelf();
    DispatchQueue::main().async(
        [self, name] { NotificationCenter::defaultCenter().postNotificationName(name, self.get()); });
}

// Sends one request and becomes the owner of its reply. Called for the first request, for each
// followed redirect and for the retry with credentials; the latter two call dropConnection first,
// so m_reply is free to be replaced. Must run on the network thread, where the access manager
// lives.
void AFURLConnectionOperation::sendRequest(const URLRequest& request) {
    m_currentRequest = request;
    QNetworkRequest req(request.url());
    for (const auto& h : request.allHTTPHeaderFields())
        req.setRawHeader(h.first.toLatin1(), h.second.toUtf8());
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    if (!request.HTTPShouldHandleCookies()) {
        req.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
        req.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    }
    if (m_pinningMode != AFSSLPinningModeNone &&
        request.url().scheme().compare(u"https", Qt::CaseInsensitive) == 0) {
        // The pinned certificates are the only anchors, so an unpinned server fails the handshake
        // before anything is sent; the check after the handshake compares keys as well.
        QSslConfiguration tls = req.sslConfiguration();
        tls.setCaCertificates(pinnedCertificates());
        req.setSslConfiguration(tls);
    }
    // Challenges are answered by the operation itself (answerChallenge), never from a shared cache,
    // so one account's credentials never reach another's requests.
    req.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);

    QNetworkAccessManager* manager = networkThread().manager();
    const QByteArray method = request.HTTPMethod().toLatin1();
    QNetworkReply* reply = nullptr;
    if (request.HTTPBodyStream()) {
        // Reading uses a stream up, so each send works on its own copy and the request's stream
        // stays unread for a redirect or a retry.
        std::unique_ptr<AFMultipartBodyStream> body = request.HTTPBodyStream()->copy();
        body->open(QIODevice::ReadOnly);
        req.setHeader(QNetworkRequest::ContentLengthHeader, body->size());
        QIODevice* device = body.release();
        reply = manager->sendCustomRequest(req, method, device);
        // From here the reply owns the device and deletes it along with itself. The copy was made
        // on this thread, as setting a parent requires.
        device->setParent(reply);
    } else if (method == "GET" && request.HTTPBody().isEmpty()) {
        reply = manager->get(req);
    } else if (method == "HEAD") {
        reply = manager->head(req);
    } else {
        reply = manager->sendCustomRequest(req, method, request.HTTPBody());
    }
    reply->setReadBufferSize(ReadBufferSize);
    m_reply = reply;
    // Counts the current reply only. m_bodyBytes is left alone, since the size limit covers what
    // the whole operation has taken in.
    m_replyBodyBytes = 0;
    qCDebug(lcNetwork).noquote() << "start" << method << netlog::redactedURL(request.url());

    // The handlers hold self, so the operation cannot vanish under a running reply; dropConnection
    // cuts them and so ends the mutual hold. They also pass their own reply, which lets a handler
    // ignore one that is no longer m_reply.
    auto self = strongSelf();
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply,
                     [self, reply] { self->onMetaData(reply); });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [self, reply] { self->onReadyRead(reply); });
    QObject::connect(reply, &QNetworkReply::finished, reply, [self, reply] { self->onFinished(reply); });
    QObject::connect(reply, &QNetworkReply::sslErrors, reply, [reply](const QList<QSslError>& errors) {
        // Recorded for the error code only: TLS errors are never ignored.
        reply->setProperty("sslErrors", QVariant::fromValue(errors));
        for (const QSslError& e : errors)
            qCDebug(lcNetwork).noquote() << "TLS error" << e.errorString();
    });
    QObject::connect(reply, &QNetworkReply::encrypted, reply, [self, reply] {
        if (!self->pinningAccepts(reply)) {
            // Marked before abort(), because aborting emits finished and onFinished reads the mark
            // to report a refused certificate instead of a plain cancellation.
            reply->setProperty("pinningRefused", true);
            reply->abort();
        }
    });
    // Each send counts from zero, as a redirect or retry may upload the body again. With running
    // totals of 100 and then 250, the second call hands the block 150 as newly written; a report
    // that does not advance only restarts the time-out.
    m_bytesSent = 0;
    QObject::connect(reply, &QNetworkReply::uploadProgress, reply, [self](qint64 sent, qint64 total) {
        self->restartTimeout();
        // Qt reports the running total; the block also gets the bytes written since the last call.
        const qint64 written = sent - self->m_bytesSent;
        if (written <= 0)
            return;
        self->m_bytesSent = sent;
        std::lock_guard guard(self->m_lock);
        if (self->m_uploadProgress) {
            auto block = self->m_uploadProgress;
            DispatchQueue::main().async([block, written, sent, total] { block(written, sent, total); });
        }
    });
    restartTimeout();
}

// The time-out restarts with every chunk; the deadline of the whole load caps it.
void AFURLConnectionOperation::restartTimeout() {
    if (!m_reply)
        return;
    // With a time-out of 60 s and 10 s left to the deadline, the timer gets 10000 ms. Without a
    // time-out ms starts at -1 and the time left is used alone; with neither, no timer is set. The
    // cap of 2.0e9 fits the int that QTimer takes.
    const double seconds = m_currentRequest.timeoutInterval();
    qint64 ms = seconds > 0 ? qint64(std::min(seconds * 1000.0, 2.0e9)) : -1;
    if (!m_deadline.isForever()) {
        const qint64 left = std::max<qint64>(m_deadline.remainingTime(), 0);
        ms = ms < 0 ? left : std::min(ms, left);
    }
    if (ms < 0)
        return;
    if (!m_timer) {
        // A child of the reply, so it goes when the reply does; dropConnection therefore clears
        // m_timer too, and the next reply gets a new timer.
        m_timer = new QTimer(m_reply);
        m_timer->setSingleShot(true);
        auto self = strongSelf();
        QObject::connect(m_timer, &QTimer::timeout, m_reply, [self] {
            if (!self->m_reply)
                return;
            // Set before abort(), whose finished signal leads to onFinished; the flag is what
            // turns the abort into a time-out error.
            self->m_timedOut = true;
            self->m_reply->abort();
        });
    }
    m_timer->start(int(std::min<qint64>(ms, 2'000'000'000)));
}

// Accepts the connection if any certificate in the server's chain matches any pinned one.
// Certificate mode needs the whole certificate to be equal, public-key mode just the key, so two
// different certificates holding the same key match. With nothing pinned the loops find no match
// and the answer is false.
bool AFURLConnectionOperation::pinningAccepts(QNetworkReply* reply) const {
    if (m_pinningMode == AFSSLPinningModeNone)
        return true;
    const QList<QSslCertificate> chain = reply->sslConfiguration().peerCertificateChain();
    for (const QSslCertificate& pinned : pinnedCertificates()) {
        for (const QSslCertificate& cert : chain) {
            if (m_pinningMode == AFSSLPinningModeCertificate && cert == pinned)
                return true;
            if (m_pinningMode == AFSSLPinningModePublicKey &&
                cert.publicKey().toDer() == pinned.publicKey().toDer())
                return true;
        }
    }
    return false;
}

const QList<QSslCertificate>& AFURLConnectionOperation::pinnedCertificates() {
    // Read from the application's directory once, on first use, so a file added later has no
    // effect until the next launch.
    static const QList<QSslCertificate> certs = [] {
        QList<QSslCertificate> out;
        const QDir dir(QCoreApplication::applicationDirPath());
        for (const QString& name : dir.entryList({QStringLiteral("*.cer")}, QDir::Files)) {
            QFile f(dir.filePath(name));
            if (!f.open(QIODevice::ReadOnly))
                continue;
            const QByteArray data = f.readAll();
            QSslCertificate cert(data, QSsl::Der);
            // A ".cer" file may hold either form, so the bytes are tried as DER and then as PEM; a
            // file that is neither is skipped.
            if (cert.isNull())
                cert = QSslCertificate(data, QSsl::Pem);
            if (!cert.isNull())
                out << cert;
        }
        return out;
    }();
    return certs;
}

void AFURLConnectionOperation::onMetaData(QNetworkReply* reply) {
    if (reply != m_reply)
        return;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        return;
    const int code = status.toInt();
    const bool redirect = (code == 301 || code == 302 || code == 303 || code == 307 || code == 308) &&
                          reply->hasRawHeader("Location");
    // m_response stays unset for a reply that will be followed by another request, and onReadyRead
    // takes that as the sign to throw the body away.
    if (redirect || willAnswerChallenge(reply))
        return;
    HTTPURLResponse::HeaderList headers;
    for (const auto& pair : reply->rawHeaderPairs())
        headers.append({QString::fromLatin1(pair.first), QString::fromUtf8(pair.second)});
    qint64 announced = -1;
    {
        std::lock_guard guard(m_lock);
        m_response = HTTPURLResponse(reply->url(), code, headers);
        // Both were derived from the previous response and would be out of date against the new
        // one.
        m_responseEncoding.reset();
        m_responseString.reset();
        if (m_outputStream && !m_outputStream->isOpen())
            m_outputStream->open(QIODevice::WriteOnly);
        // A compressed body's length says little about what it unpacks to; HEAD has no body.
        const QString encoding = m_response->valueForHeader(QStringLiteral("Content-Encoding")).trimmed();
        if ((encoding.isEmpty() || encoding.compare(u"identity", Qt::CaseInsensitive) == 0) &&
            m_currentRequest.HTTPMethod().compare(u"HEAD", Qt::CaseInsensitive) != 0)
            announced = m_response->expectedContentLength();
    }
    // Also asked again at the end, when this reply's body is in already.
    if (announced > 0 && exceedsMaximumBodySize(announced - m_replyBodyBytes))
        failTooLarge();
}

// A limit of zero or less means no limit. With a limit of 100 and 60 bytes held, an announcement
// of 50 gives 110 and is refused before its body is read; a body that lands exactly on the limit
// passes.
bool AFURLConnectionOperation::exceedsMaximumBodySize(qint64 moreBytes) const {
    const qint64 limit = maximumBodySize();
    return limit > 0 && m_bodyBytes + moreBytes > limit;
}

// Drops the connection before reporting, so no further chunk arrives, and discards the partial
// body so that it cannot be taken for a complete one. The limit is met in two places: by the
// announced length in onMetaData and by the actual bytes in onReadyRead.
void AFURLConnectionOperation::failTooLarge() {
    const QUrl url = m_currentRequest.url();
    dropConnection();
    {
        std::lock_guard guard(m_lock);
        m_data = QByteArray();
        m_responseString.reset();
    }
    failWith(urlError(-1103, url, QStringLiteral("resource exceeds maximum size")));
}

void AFURLConnectionOperation::onReadyRead(QNetworkReply* reply) {
    if (reply != m_reply)
        return;
    restartTimeout();
    std::unique_lock guard(m_lock);
    if (!m_response) {
        reply->readAll(); // body of a redirect
        return;
    }
    const QByteArray chunk = reply->readAll();
    if (chunk.isEmpty())
        return;
    // Checked before the chunk is stored, so neither m_data nor the output stream grows past the
    // limit, even when the server announced no length.
    if (exceedsMaximumBodySize(chunk.size())) {
        guard.unlock();
        failTooLarge();
        return;
    }
    m_bodyBytes += chunk.size();
    m_replyBodyBytes += chunk.size();
    if (m_outputStream) {
        qint64 written = 0;
        // A device may take fewer bytes than offered, so writing goes on from where it stopped. A
        // negative result ends the operation with the device's error text.
        while (written < chunk.size()) {
            const qint64 n = m_outputStream->write(chunk.constData() + written, chunk.size() - written);
            if (n < 0) {
                const Error e = Error::make(Error::CocoaErrorDomain, 512, m_outputStream->errorString());
                guard.unlock();
                // The rest of the body has nowhere to go.
                dropConnection();
                failWith(e);
                return;
            }
            written += n;
        }
    } else {
        m_data.append(chunk);
    }
    const qint64 expected = m_response->expectedContentLength();
    auto block = m_downloadProgress;
    auto self = strongSelf();
    const qint64 length = chunk.size();
    // The total is added up on the main queue, next to the block that reports it, so each call
    // sees a sum matching the chunks reported so far. The block was copied under the lock and a
    // later replacement does not affect this call.
    DispatchQueue::main().async([self, block, length, expected] {
        const qint64 total = self->m_totalBytesRead += length;
        if (block)
            block(length, total, expected);
    });
}

// Returns false only if the reply is no redirect with a Location. True means the reply has been
// dealt with, by a new request or by a failure, and onFinished must not touch it further.
bool AFURLConnectionOperation::followRedirect(QNetworkReply* reply) {
    const int code = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (!(code == 301 || code == 302 || code == 303 || code == 307 || code == 308) ||
        !reply->hasRawHeader("Location"))
        return false;
    const QUrl from = m_currentRequest.url();
    const QUrl target = from.resolved(QUrl::fromEncoded(reply->rawHeader("Location")));
    dropConnection();
    // Sixteen redirects are followed and the seventeenth fails, which ends loops between pages.
    if (++m_redirects > MaximumRedirects) {
        failWith(urlError(-1007, from, QStringLiteral("too many HTTP redirects")));
        return true;
    }
    if (!isLoadableScheme(target)) {
        failWith(urlError(-1002, target, QStringLiteral("unsupported URL")));
        return true;
    }
    URLRequest next = m_currentRequest;
    next.setURL(target);
    const QString method = next.HTTPMethod().toUpper();
    // A 303 turns everything but HEAD into GET, while 301 and 302 do so for POST alone; 307 and
    // 308 keep method and body. The two headers described the dropped body and go with it.
    if ((code == 303 && method != u"HEAD") || ((code == 301 || code == 302) && method == u"POST")) {
        next.setHTTPMethod(QStringLiteral("GET"));
        next.setHTTPBody({});
        next.setHTTPBodyStream(nullptr);
        next.removeHTTPHeaderField(QStringLiteral("Content-Type"));
        next.removeHTTPHeaderField(QStringLiteral("Content-Length"));
    }
    // Credentials stay with the origin they were meant for.
    if (!sameOrigin(from, target)) {
        next.removeHTTPHeaderField(QStringLiteral("Authorization"));
        next.removeHTTPHeaderField(QStringLiteral("Cookie"));
    }
    RedirectResponseBlock block;
    {
        std::lock_guard guard(m_lock);
        block = m_redirectBlock;
    }
    if (block) {
        HTTPURLResponse::HeaderList headers;
        // The reply is still readable after dropConnection, because deleteLater leaves it in place
        // until control returns to the event loop.
        for (const auto& pair : reply->rawHeaderPairs())
            headers.append({QString::fromLatin1(pair.first), QString::fromUtf8(pair.second)});
        next = block(next, HTTPURLResponse(from, code, headers));
        // The block may return any request, so its URL is tested again; an empty URL has no scheme
        // and ends here as unsupported.
        if (!isLoadableScheme(next.url())) {
            failWith(urlError(-1002, next.url(), QStringLiteral("unsupported URL")));
            return true;
        }
    }
    sendRequest(next);
    return true;
}

// Asked by onMetaData to hold back the response and by answerChallenge to act on it, so both
// decide alike. It must therefore not change anything itself; the attempt is counted in
// answerChallenge.
bool AFURLConnectionOperation::willAnswerChallenge(QNetworkReply* reply) const {
    // A Basic challenge gets the operation's credential once; a second refusal comes back as it is.
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 401 && m_authAttempts == 0 &&
           !credential().isEmpty() &&
           reply->rawHeader("WWW-Authenticate").trimmed().toLower().startsWith("basic");
}

bool AFURLConnectionOperation::answerChallenge(QNetworkReply* reply) {
    if (!willAnswerChallenge(reply))
        return false;
    const URLCredential cred = credential();
    // Counted before sending, so a second 401 is no longer answered and its response and body
    // reach the caller.
    ++m_authAttempts;
    URLRequest next = m_currentRequest;
    next.setValue(
        QStringLiteral("Basic ") +
            QString::fromLatin1(QStringLiteral("%1:%2").arg(cred.user, cred.password).toUtf8().toBase64()),
        QStringLiteral("Authorization"));
    dropConnection();
    sendRequest(next);
    return true;
}

void AFURLConnectionOperation::onFinished(QNetworkReply* reply) {
    if (reply != m_reply)
        return;
    const QUrl url = m_currentRequest.url();
    // A time-out and a refused certificate both end as an aborted reply, so their marks are read
    // before the reply's own error code, which would say no more than cancelled.
    if (m_timedOut) {
        dropConnection();
        failWith(urlError(-1001, url, QStringLiteral("The request timed out.")));
        return;
    }
    if (reply->property("pinningRefused").toBool()) {
        dropConnection();
        failWith(
            urlError(-1202, url, QStringLiteral("The certificate for this server is not the pinned one.")));
        return;
    }
    const QNetworkReply::NetworkError code = reply->error();
    const bool hasStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
    if (code == QNetworkReply::NoError || (hasStatus && isStatusError(code))) {
        // Either call may have replaced or dropped m_reply, so nothing below may run once one of
        // them returns true.
        if (followRedirect(reply) || answerChallenge(reply))
            return;
        // Run once more for a reply whose headers or last bytes have not been handled yet. If the
        // first call fails the operation, m_reply is null and the second returns at its first
        // test.
        onMetaData(reply);
        onReadyRead(reply);
        // The two calls above can already have ended the operation, through the size limit or a
        // failed write; going on would log a success.
        if (isFinished())
            return;
        qCDebug(lcNetwork).noquote() << "finished" << netlog::redactedURL(url)
                                     << reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        dropConnection();
        finishOperation();
        return;
    }
    // Built before the connection is dropped, since the code and the recorded TLS errors are read
    // from the reply.
    const Error e = errorFromReply(reply, url);
    dropConnection();
    failWith(e);
}

void AFURLConnectionOperation::dropConnection() {
    if (m_reply) {
        // Handlers are cut first and m_reply is cleared before abort(), so the finished signal
        // that aborting emits does not come back into onFinished.
        QObject::disconnect(m_reply, nullptr, nullptr, nullptr);
        if (m_timer)
            m_timer->stop();
        QNetworkReply* reply = m_reply;
        m_reply = nullptr;
        m_timer = nullptr;
        if (reply->isRunning())
            reply->abort();
        // Often called from one of the reply's own signals, where deleting it directly would
        // destroy the object whose code is still running.
        reply->deleteLater();
    }
}

void AFURLConnectionOperation::failWith(const Error& error) {
    qCDebug(lcNetwork).noquote() << "failed" << netlog::redactedURL(m_request.url())
                                 << error.debugDescription();
    {
        std::lock_guard guard(m_lock);
        m_error = error;
    }
    finishOperation();
}

// The single way into Finished, and harmless to call twice: the second call finds the state set
// and leaves. The stream is closed before the state changes, so whoever waits for the end finds
// the output complete.
void AFURLConnectionOperation::finishOperation() {
    {
        std::lock_guard guard(m_lock);
        if (m_outputStream && m_outputStream->isOpen())
            m_outputStream->close();
        if (isFinished())
            return;
        // Grown chunk by chunk, the body may hold room for twice its size for as long as it is kept.
        m_data.squeeze();
        setState(Finished);
        // The move is refused for an operation paused in the meantime. It then stays paused with
        // its completion block in place, to be run after it is resumed.
        if (!isFinished())
            return;
        postOnMain(AFNetworkingOperationDidFinishNotification);
    }
    // The completion block runs on a worker, not on the network thread; the queue holding the
    // operation moves on first, here.
    const Block completion = completionBlock();
    // Taken out of the operation first, so it runs once and whatever it captured is let go after
    // that run.
    setCompletionBlock(nullptr);
    finish();
    if (completion) {
        // The block may not hold the operation itself, so self keeps it alive until the block has
        // returned.
        auto self = strongSelf();
        DispatchQueue::global().async([self, completion] { completion(); });
    }
}

Error AFURLConnectionOperation::cancelError() const {
    return urlError(-999, m_request.url(), QStringLiteral("cancelled"));
}

void AFURLConnectionOperation::cancel() {
    {
        std::lock_guard guard(m_lock);
        if (isFinished() || isCancelled())
            return;
    }
    // Outside the lock: the queue may start other operations from here.
    Operation::cancel();
    // The connection may only be touched on the network thread, so the rest happens there. If the
    // start is still queued at that time, operationDidStart sees the cancellation and finishes the
    // operation instead.
    auto self = strongSelf();
    networkThread().post([self] { self->cancelConnection(true); });
}

// Drops a live connection, and fails the operation only when asked to: cancel() passes true,
// pause() false, so that a paused operation can go on later. Without a reply there is nothing to
// do.
void AFURLConnectionOperation::cancelConnection(bool withError) {
    if (isFinished() || !m_reply)
        return;
    dropConnection();
    if (withError)
        failWith(cancelError());
}

void AFURLConnectionOperation::pause() {
    std::lock_guard guard(m_lock);
    if (isPaused() || isFinished() || isCancelled())
        return;
    // Only a started operation has a connection to drop and a start notification to balance.
    // Resuming posts a start again, so listeners that count the two stay in step.
    if (isExecuting()) {
        auto self = strongSelf();
        networkThread().post([self] { self->cancelConnection(false); });
        postOnMain(AFNetworkingOperationDidFinishNotification);
    }
    setState(Paused);
}

void AFURLConnectionOperation::resume() {
    {
        std::lock_guard guard(m_lock);
        if (!isPaused())
            return;
        setState(Ready);
        // The base class still counts an operation paused in mid-run as executing, so it will not
        // be started a second time and the connection is opened directly.
        if (Operation::isExecuting()) {
            beginConnection();
            return;
        }
    }
    // Reached for an operation paused before it ran. If readinessChanged() answers false, it
    // starts itself here.
    if (!readinessChanged())
        start();
}

// Blocks the calling thread until the state is Finished, optionally polling shouldCancel. Must not
// be called on the network thread, which does the work being waited for. A paused operation keeps
// the caller waiting until it is resumed and done.
void AFURLConnectionOperation::waitUntilFinished(const std::function<bool()>& shouldCancel) {
    std::unique_lock wait(m_waitMutex);
    while (m_state.load() != Finished) {
        if (shouldCancel && !isCancelled() && shouldCancel()) {
            // cancel() takes m_lock, and setState takes m_lock before m_waitMutex; keeping this
            // mutex during the call would reverse that order and could deadlock.
            wait.unlock();
            cancel();
            wait.lock();
        }
        // With shouldCancel the loop wakes every 25 ms to ask it; without, 500 ms is only a
        // fallback, since reaching Finished notifies.
        m_finishedCondition.wait_for(wait, std::chrono::milliseconds(shouldCancel ? 25 : 500));
    }
}

URLRequest AFURLConnectionOperation::request() const {
    std::lock_guard guard(m_lock);
    return m_request;
}

void AFURLConnectionOperation::setRequest(const URLRequest& request) {
    std::lock_guard guard(m_lock);
    m_request = request;
}

std::optional<HTTPURLResponse> AFURLConnectionOperation::response() const {
    std::lock_guard guard(m_lock);
    return m_response;
}

Error AFURLConnectionOperation::error() const {
    std::lock_guard guard(m_lock);
    return m_error;
}

// Empty when an output stream is set, because the body was written there and not kept in memory.
QByteArray AFURLConnectionOperation::responseData() const {
    std::lock_guard guard(m_lock);
    return m_outputStream ? QByteArray() : m_data;
}

// A value set on the request wins, even zero, which turns the limit off; otherwise the default
// applies.
qint64 AFURLConnectionOperation::maximumBodySize() const {
    std::lock_guard guard(m_lock);
    return m_request.maximumBodySize().value_or(defaultMaximumBodySize());
}

// Depends on where the body goes, so setting an output stream changes the limit of a request that
// names none.
qint64 AFURLConnectionOperation::defaultMaximumBodySize() const {
    std::lock_guard guard(m_lock);
    return m_outputStream ? DefaultMaximumDownloadSize : DefaultMaximumBodySize;
}

qint64 AFURLConnectionOperation::outputOffset() const {
    std::lock_guard guard(m_lock);
    return m_outputStream ? m_outputStream->pos() : m_data.size();
}

TextEncoding AFURLConnectionOperation::responseStringEncoding() const {
    std::lock_guard guard(m_lock);
    // Worked out once per response from its declared charset, and an unknown or missing name falls
    // back to UTF-8. Without a response UTF-8 is returned but not stored, so the real charset can
    // still be picked up later.
    if (!m_responseEncoding && m_response) {
        TextEncoding enc = TextEncoding::fromIANAName(m_response->textEncodingName());
        m_responseEncoding = enc.isValid() ? enc : TextEncoding::utf8();
    }
    return m_responseEncoding.value_or(TextEncoding::utf8());
}

QString AFURLConnectionOperation::responseString() const {
    std::lock_guard guard(m_lock);
    // Keeps the decoded text for later calls, while responseStringOnce returns it without storing
    // it. An empty body, or one sent to an output stream, gives an empty string.
    if (!m_responseString && m_response && !m_data.isEmpty())
        m_responseString = responseStringOnce();
    return m_responseString.value_or(QString());
}

QString AFURLConnectionOperation::responseStringOnce() const {
    std::lock_guard guard(m_lock);
    if (m_responseString)
        return *m_responseString;
    if (!m_response || m_data.isEmpty())
        return QString();
    std::optional<QString> text = responseStringEncoding().decode(m_data);
    // Bytes that do not decode in the declared encoding are tried as Mac Roman, so a wrongly
    // labelled body still gives text.
    if (!text)
        text = TextEncoding::macRoman().decode(m_data);
    return text.value_or(QString());
}

std::shared_ptr<AFMultipartBodyStream> AFURLConnectionOperation::inputStream() const {
    std::lock_guard guard(m_lock);
    return m_request.HTTPBodyStream();
}

void AFURLConnectionOperation::setInputStream(std::shared_ptr<AFMultipartBodyStream> stream) {
    std::lock_guard guard(m_lock);
    m_request.setHTTPBodyStream(std::move(stream));
}

std::shared_ptr<QIODevice> AFURLConnectionOperation::outputStream() const {
    std::lock_guard guard(m_lock);
    return m_outputStream;
}

void AFURLConnectionOperation::setOutputStream(std::shared_ptr<QIODevice> stream) {
    std::lock_guard guard(m_lock);
    // Setting the same stream again must do nothing, or the code below would close the stream it
    // is about to keep.
    if (stream == m_outputStream)
        return;
    if (m_outputStream && m_outputStream->isOpen())
        m_outputStream->close();
    m_outputStream = std::move(stream);
}

void AFURLConnectionOperation::setUploadProgressBlock(ProgressBlock block) {
    std::lock_guard guard(m_lock);
    m_uploadProgress = std::move(block);
}

void AFURLConnectionOperation::setDownloadProgressBlock(ProgressBlock block) {
    std::lock_guard guard(m_lock);
    m_downloadProgress = std::move(block);
}

void AFURLConnectionOperation::setRedirectResponseBlock(RedirectResponseBlock block) {
    std::lock_guard guard(m_lock);
    m_redirectBlock = std::move(block);
}

URLCredential AFURLConnectionOperation::credential() const {
    std::lock_guard guard(m_lock);
    return m_credential;
}

void AFURLConnectionOperation::setCredential(const URLCredential& credential) {
    std::lock_guard guard(m_lock);
    m_credential = credential;
}

QVariantMap AFURLConnectionOperation::userInfo() const {
    std::lock_guard guard(m_lock);
    return m_userInfo;
}

void AFURLConnectionOperation::setUserInfo(const QVariantMap& info) {
    std::lock_guard guard(m_lock);
    m_userInfo = info;
}
