/*
 * Answers HTTP requests on the loopback address from a thread of its own, with fixed or computed
 * replies. The constructor starts the thread, creates the listener on it and blocks until the port
 * is known. Each accepted socket goes to serve(), which gathers bytes, has takeRequest() cut whole
 * requests out of them, records each and passes it to answer(); that picks a handler and gives its
 * reply to write(). Listener and sockets belong to the server's thread, while the routes and
 * recorded requests are shared with the test's threads under one mutex.
 */
#include "FakeHttpServer.h"

#include "TlsLibrary.h"

#include <QFile>
#include <QHash>
#include <QMutex>
#include <QPointer>
#include <QProcess>
#include <QSemaphore>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#ifdef Q_OS_LINUX
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

namespace {

struct TestCertificate {
    QSslCertificate certificate;
    QSslKey key;
};

// One self-signed certificate for 127.0.0.1 per process, made with the openssl command.
const TestCertificate& testCertificate() {
    // Never destroyed: the TLS backend may be gone by the time static objects are.
    static const TestCertificate* cert = [] {
        // This runs once, on first use; a second thread that gets here meanwhile waits until the
        // static is initialised.
        auto* made = new TestCertificate;
        TestCertificate& out = *made;
        // The directory and both PEM files disappear when the lambda returns, so key and
        // certificate have to be loaded into memory before that.
        QTemporaryDir dir;
        const QString keyPath = dir.filePath(QStringLiteral("key.pem"));
        const QString certPath = dir.filePath(QStringLiteral("cert.pem"));
        QProcess openssl;
        // "-nodes" leaves the key unencrypted, so it loads without a passphrase. The address is
        // also given as subjectAltName because clients match an IP address against that entry.
        openssl.start(QStringLiteral("openssl"),
                      {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                       QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                       QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                       QStringLiteral("-keyout"), keyPath, QStringLiteral("-out"), certPath,
                       QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                       QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
                       QStringLiteral("subjectAltName=IP:127.0.0.1")});
        if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0)
            qFatal("FakeHttpServer: openssl could not make a test certificate: %s",
                   openssl.readAllStandardError().constData());
        QFile keyFile(keyPath), certFile(certPath);
        keyFile.open(QIODevice::ReadOnly);
        certFile.open(QIODevice::ReadOnly);
        // The algorithm has to agree with the "ec" key requested above; with another one the key
        // would come out null and end the program below.
        out.key = QSslKey(keyFile.readAll(), QSsl::Ec, QSsl::Pem);
        out.certificate = QSslCertificate(certFile.readAll(), QSsl::Pem);
        if (out.key.isNull() || out.certificate.isNull())
            qFatal("FakeHttpServer: the test certificate could not be read");
        return made;
    }();
    return *cert;
}

QByteArray reasonPhrase(int code) {
    switch (code) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 304:
        return "Not Modified";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    default:
        return "Status";
    }
}

// Turns each accepted descriptor into a plain or TLS socket and passes it to onSocket. Both fields
// have to be set before listen(), as they are read without a lock for each connection. The sockets
// are children of the listener and go with it.
class Listener : public QTcpServer {
public:
    bool tls = false;
    std::function<void(QTcpSocket*)> onSocket;

protected:
    void incomingConnection(qintptr descriptor) override {
        QTcpSocket* socket = nullptr;
        if (tls) {
            auto* ssl = new QSslSocket(this);
            ssl->setSocketDescriptor(descriptor);
            // Without it a reply's last segment waits for the client's delayed acknowledgement.
            ssl->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            ssl->setLocalCertificate(testCertificate().certificate);
            ssl->setPrivateKey(testCertificate().key);
            ssl->setPeerVerifyMode(QSslSocket::VerifyNone);
            // Failed handshakes (an untrusting client) just end the connection.
            QObject::connect(ssl, &QSslSocket::sslErrors, ssl, [ssl] { ssl->abort(); });
            // This only starts the handshake. The socket is handed on before it completes, which
            // works because readyRead comes only with decrypted data.
            ssl->startServerEncryption();
            socket = ssl;
        } else {
            socket = new QTcpSocket(this);
            socket->setSocketDescriptor(descriptor);
            socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        }
        onSocket(socket);
    }
};

} // namespace

struct FakeHttpServer::Private {
    struct Route {
        QByteArray method;
        QString path;
        Handler handler;
    };

    Tls tls = Tls::None;
    QThread thread;
    // Created, used and deleted on the server's thread; other threads must not call into it.
    Listener* listener = nullptr;
    // Written once, before the constructor's semaphore is released, so port() and url() can read
    // it without the mutex.
    quint16 port = 0;
    mutable QMutex mutex;
    // Kept in order of registration, which decides between several routes that match a request.
    QList<Route> routes;
    QList<FakeHttpRequest> requests;

    void serve(QTcpSocket* socket);
    bool takeRequest(QByteArray& buffer, FakeHttpRequest& out);
    void answer(QTcpSocket* socket, const FakeHttpRequest& request);
    void write(QTcpSocket* socket, const FakeHttpReply& reply, bool headOnly);
};

QByteArray FakeHttpRequest::header(const QByteArray& name) const {
    for (const auto& h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    return {};
}

// Tells a header sent with an empty value from one that is absent; header() returns an empty array
// for both.
bool FakeHttpRequest::hasHeader(const QByteArray& name) const {
    for (const auto& h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

QUrlQuery FakeHttpRequest::form() const {
    QByteArray text = body;
    // In form encoding "+" means a space, but QUrlQuery leaves it as it is. Replacing it while the
    // text is still encoded keeps a real plus, sent as "%2B", apart: "a+b%2Bc" becomes "a b%2Bc".
    text.replace('+', ' ');
    return QUrlQuery(QString::fromLatin1(text));
}

FakeHttpReply FakeHttpReply::status(int code, const QByteArray& body, const QByteArray& contentType) {
    return text(body, contentType, code);
}

FakeHttpReply FakeHttpReply::json(const QByteArray& body, int code) {
    return text(body, "application/json", code);
}

FakeHttpReply FakeHttpReply::text(const QByteArray& body, const QByteArray& contentType, int code) {
    FakeHttpReply r;
    r.statusCode = code;
    r.body = body;
    // An empty content type leaves the header out altogether.
    if (!contentType.isEmpty())
        r.headers.append({"Content-Type", contentType});
    return r;
}

FakeHttpReply& FakeHttpReply::withHeader(const QByteArray& name, const QByteArray& value) {
    // Appends without replacing, so one name can be sent several times, as Set-Cookie needs.
    headers.append({name, value});
    return *this;
}

FakeHttpReply& FakeHttpReply::withDelay(int ms) {
    delayMs = ms;
    return *this;
}

FakeHttpReply& FakeHttpReply::withChunking() {
    chunked = true;
    return *this;
}

FakeHttpReply& FakeHttpReply::withCut(Cut how) {
    cut = how;
    return *this;
}

FakeHttpReply& FakeHttpReply::withEndlessBody(int everyMs) {
    // A negative interval becomes 0, since a negative value in this field means that the body is
    // sent once. Chunking is switched on because a body without end has no length to announce.
    endlessEveryMs = std::max(everyMs, 0);
    chunked = true;
    return *this;
}

FakeHttpServer::FakeHttpServer(Tls tls) : d(std::make_unique<Private>()) {
    d->tls = tls;
    if (tls == Tls::SelfSigned) {
        // The server's thread ends its TLS work when the server goes, which may be as the test
        // program ends.
        keepTlsStateUntilExit();
        // Makes the certificate now, on the caller's thread, so that the first connection does not
        // have to wait for openssl.
        testCertificate();
    }
    d->thread.setObjectName(QStringLiteral("FakeHttpServer"));
    d->thread.start();
    QSemaphore ready;
    // A queued call runs on the thread its target object belongs to. This helper exists only to
    // carry the lambda to the server's thread, so that the listener is created there and gets its
    // events there.
    auto* starter = new QObject;
    starter->moveToThread(&d->thread);
    QMetaObject::invokeMethod(starter, [this, &ready, starter] {
        d->listener = new Listener;
        d->listener->tls = d->tls == Tls::SelfSigned;
        d->listener->onSocket = [this](QTcpSocket* s) { d->serve(s); };
        // Port 0 lets the system choose a free port; serverPort() then tells which one it was.
        d->listener->listen(QHostAddress::LocalHost, 0);
        d->port = d->listener->serverPort();
        delete starter;
        ready.release();
    });
    // The lambda refers to the local semaphore, so the constructor must not return before the
    // release. The wait also makes listener and port visible to this thread.
    ready.acquire();
}

FakeHttpServer::~FakeHttpServer() {
    // The listener and its sockets go as the thread finishes, on it. The thread is stopped from
    // here, never by an event posted to it: the poster may still be waking the thread's event
    // dispatcher after the event ran, and a thread that ended on it has already deleted it.
    QObject::connect(&d->thread, &QThread::finished, d->listener, &QObject::deleteLater);
    d->thread.quit();
    // The thread uses the routes, the mutex and the recorded requests, so it has to end before the
    // members are destroyed. A handler that is still running holds this up.
    d->thread.wait();
}

void FakeHttpServer::route(const QByteArray& method, const QString& path, const FakeHttpReply& reply) {
    route(method, path, [reply](const FakeHttpRequest&) { return reply; });
}

void FakeHttpServer::route(const QByteArray& method, const QString& path, Handler handler) {
    QMutexLocker guard(&d->mutex);
    // Only an identical method and path count as the same route, so "*" and "GET" on one path
    // stand side by side. A replaced route moves to the end of the list and so loses its place in
    // the matching order.
    d->routes.removeIf([&](const Private::Route& r) { return r.method == method && r.path == path; });
    d->routes.append({method, path, std::move(handler)});
}

quint16 FakeHttpServer::port() const {
    return d->port;
}

QUrl FakeHttpServer::url(const QString& pathAndQuery) const {
    const QString scheme = d->tls == Tls::SelfSigned ? QStringLiteral("https") : QStringLiteral("http");
    // The path is filled in last, so that percent escapes in it, such as "%20", are not taken for
    // placeholders by a later arg().
    return QUrl(QStringLiteral("%1://127.0.0.1:%2%3").arg(scheme).arg(d->port).arg(pathAndQuery));
}

QList<FakeHttpRequest> FakeHttpServer::requests() const {
    QMutexLocker guard(&d->mutex);
    // The caller gets a list of its own, which requests arriving later do not change.
    return d->requests;
}

int FakeHttpServer::requestCount() const {
    QMutexLocker guard(&d->mutex);
    return int(d->requests.size());
}

void FakeHttpServer::clearRequests() {
    QMutexLocker guard(&d->mutex);
    d->requests.clear();
}

QSslCertificate FakeHttpServer::certificate() const {
    return d->tls == Tls::SelfSigned ? testCertificate().certificate : QSslCertificate();
}

quint16 FakeHttpServer::closedPort() {
    // The system picks a port that is free, and closing the probe leaves it without a listener;
    // connections are refused for as long as nothing else takes the port.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

void FakeHttpServer::Private::serve(QTcpSocket* socket) {
    // Holds the bytes of an unfinished request between two readyRead signals. The lambda shares
    // ownership, so the buffer lasts as long as the socket's connection to it.
    auto buffer = std::make_shared<QByteArray>();
    QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
        buffer->append(socket->readAll());
        FakeHttpRequest request;
        // One read may bring part of a request or several at once, so this goes on until no whole
        // request is left.
        while (takeRequest(*buffer, request)) {
            {
                // The inner block frees the mutex before answer() locks it again; QMutex is not
                // recursive, so holding it would deadlock. Recording comes first, so a client that
                // has its reply can count on the request being in requests().
                QMutexLocker guard(&mutex);
                requests.append(request);
            }
            answer(socket, request);
        }
#ifdef Q_OS_LINUX
        // A request body comes in 16 KiB writes, and on loopback each is far below a segment's size:
        // the kernel would hold the client's next write until this side's delayed acknowledgement,
        // 40 ms a request. Acknowledge the part received at once instead.
        if (!buffer->isEmpty()) {
            // The kernel does not keep this option set for good, so it is renewed after each read
            // that leaves a request unfinished.
            const int on = 1;
            setsockopt(int(socket->socketDescriptor()), IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
        }
#endif
    });
}

// Takes one whole request off the front of the buffer. While bytes are missing it returns false
// and leaves both arguments untouched, and the next read parses again from the start.
bool FakeHttpServer::Private::takeRequest(QByteArray& buffer, FakeHttpRequest& out) {
    const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0)
        return false;
    const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
    const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
    if (requestLine.size() < 2)
        return false;
    FakeHttpRequest request;
    request.method = requestLine[0];
    const QByteArray target = requestLine[1];
    // For the target "/a%20b?x=1" the raw path is "/a%20b", the path "/a b" and the raw query
    // "x=1".
    const qsizetype q = target.indexOf('?');
    request.rawPath = QString::fromLatin1(q < 0 ? target : target.left(q));
    request.path = QUrl::fromPercentEncoding(request.rawPath.toLatin1());
    request.rawQuery = q < 0 ? QString() : QString::fromLatin1(target.mid(q + 1));
    request.query = QUrlQuery(request.rawQuery);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon > 0)
            request.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }
    qsizetype bodyStart = headerEnd + 4;
    // Chunked encoding is looked at first because, in HTTP/1.1, it overrides a Content-Length.
    if (request.header("Transfer-Encoding").toLower().contains("chunked")) {
        QByteArray body;
        qsizetype pos = bodyStart;
        for (;;) {
            const qsizetype lineEnd = buffer.indexOf("\r\n", pos);
            if (lineEnd < 0)
                return false;
            bool ok = false;
            // The size is hexadecimal and may be followed by an extension after a semicolon:
            // "1a;x=y" means 26 bytes.
            const qsizetype size =
                buffer.mid(pos, lineEnd - pos).split(';').first().trimmed().toLongLong(&ok, 16);
            if (!ok)
                return false;
            // The data and the line break after it must both have arrived. In
            // "5\r\nhello\r\n0\r\n\r\n", counted from the body's start, the first line ends at 1,
            // so 1+2+5+2 = 10 bytes are needed and the next chunk starts at 10.
            if (buffer.size() < lineEnd + 2 + size + 2)
                return false;
            // The last chunk has no data, so the two line breaks, four bytes, are all there is to
            // skip.
            if (size == 0) {
                pos = lineEnd + 4;
                break;
            }
            body.append(buffer.mid(lineEnd + 2, size));
            pos = lineEnd + 2 + size + 2;
        }
        request.body = body;
        buffer.remove(0, pos);
    } else {
        // Without the header the conversion gives 0, so a plain GET is complete as soon as its
        // headers are.
        const qsizetype length = request.header("Content-Length").toLongLong();
        if (buffer.size() < bodyStart + length)
            return false;
        request.body = buffer.mid(bodyStart, length);
        // Bytes beyond the body stay in the buffer as the start of the next request.
        buffer.remove(0, bodyStart + length);
    }
    out = request;
    return true;
}

void FakeHttpServer::Private::answer(QTcpSocket* socket, const FakeHttpRequest& request) {
    // The handler is copied under the lock but runs after its release, so it may itself call
    // route() or requests(), and replacing its route meanwhile does not destroy it.
    Handler handler;
    {
        QMutexLocker guard(&mutex);
        const auto below = [&](const QString& route) {
            return route.endsWith(u"/*") && request.path.startsWith(route.chopped(1));
        };
        // Exact paths get a pass of their own before any wildcard. The first registered match
        // wins, so a "*" method registered earlier beats a later "GET".
        for (const Route& r : routes) {
            if ((r.method == "*" || r.method == request.method) && r.path == request.path) {
                handler = r.handler;
                break;
            }
        }
        // Among wildcard routes, too, the earliest registered wins, not the longest prefix.
        for (qsizetype i = 0; !handler && i < routes.size(); ++i) {
            if ((routes[i].method == "*" || routes[i].method == request.method) && below(routes[i].path))
                handler = routes[i].handler;
        }
    }
    const FakeHttpReply reply = handler ? handler(request) : FakeHttpReply::status(404, "Not Found");
    const bool headOnly = request.method == "HEAD";
    if (reply.delayMs > 0) {
        QPointer<QTcpSocket> guard(socket);
        // A timer delays only this reply, while sleeping would hold up every connection on the
        // thread. With the socket as context, the call is dropped if the socket is deleted first.
        QTimer::singleShot(reply.delayMs, socket, [this, guard, reply, headOnly] {
            if (guard)
                write(guard, reply, headOnly);
        });
    } else {
        write(socket, reply, headOnly);
    }
}

void FakeHttpServer::Private::write(QTcpSocket* socket, const FakeHttpReply& reply, bool headOnly) {
    if (reply.cut == FakeHttpReply::Cut::BeforeResponse) {
        socket->abort();
        return;
    }
    QByteArray head =
        "HTTP/1.1 " + QByteArray::number(reply.statusCode) + ' ' + reasonPhrase(reply.statusCode) + "\r\n";
    bool hasLength = false;
    for (const auto& h : reply.headers) {
        head += h.first + ": " + h.second + "\r\n";
        // A length set by the test is kept and not sent twice, so a reply can announce a length
        // that differs from its body.
        hasLength = hasLength || h.first.compare("Content-Length", Qt::CaseInsensitive) == 0;
    }
    if (reply.chunked)
        head += "Transfer-Encoding: chunked\r\n";
    else if (!hasLength)
        head += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
    head += "\r\n";
    // Head and body leave in one write: a kept-alive client otherwise sees the head, acknowledges it
    // late, and only then gets the body.
    QByteArray out = std::move(head);
    // A HEAD reply carries the headers of the full reply but no body; a client would take body
    // bytes for the start of the next reply.
    if (headOnly) {
        socket->write(out);
        return;
    }
    // Without chunking the head still announces the full length: of a 10-byte body 5 bytes follow
    // "Content-Length: 10", so the client can tell that the rest is missing. disconnectFromHost()
    // lets pending data out before closing, where abort() would discard it.
    if (reply.cut == FakeHttpReply::Cut::MidBody) {
        socket->write(out + reply.body.left(reply.body.size() / 2));
        socket->flush();
        socket->disconnectFromHost();
        return;
    }
    if (reply.endlessEveryMs >= 0) {
        socket->write(out);
        // The body must not be empty here: its chunk would have size 0, which marks the end of a
        // chunked body.
        const QByteArray chunk = QByteArray::number(reply.body.size(), 16) + "\r\n" + reply.body + "\r\n";
        if (reply.endlessEveryMs > 0) {
            // As a child of the socket the timer stops when the socket is deleted. The first chunk
            // follows after one interval, not at once.
            auto* timer = new QTimer(socket);
            QObject::connect(timer, &QTimer::timeout, socket, [socket, chunk] { socket->write(chunk); });
            timer->start(reply.endlessEveryMs);
        } else {
            // Keeps a little queued, so the stream goes at the client's pace.
            auto refill = [socket, chunk] {
                // Tops the queue up to about 256 KiB and stops; bytesWritten calls it again once
                // some of it has gone out. The state check ends the loop when the connection
                // closes.
                while (socket->state() == QAbstractSocket::ConnectedState &&
                       socket->bytesToWrite() < 256 * 1024)
                    socket->write(chunk);
            };
            QObject::connect(socket, &QTcpSocket::bytesWritten, socket, refill);
            refill();
        }
        return;
    }
    if (reply.chunked) {
        // A 16-byte body leaves as chunks of 7, 7 and 2 bytes, so even short bodies reach the
        // client's decoder in pieces.
        constexpr qsizetype ChunkSize = 7;
        for (qsizetype pos = 0; pos < reply.body.size(); pos += ChunkSize) {
            const QByteArray chunk = reply.body.mid(pos, ChunkSize);
            out += QByteArray::number(chunk.size(), 16) + "\r\n" + chunk + "\r\n";
        }
        // The chunk of size 0 ends the body; for an empty body it is the only one.
        out += "0\r\n\r\n";
    } else {
        out += reply.body;
    }
    socket->write(out);
}
