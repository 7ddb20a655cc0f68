#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QSslCertificate>
#include <QString>
#include <QUrl>
#include <QUrlQuery>
#include <functional>
#include <memory>

// A small HTTP/1.1 server on 127.0.0.1 for tests of everything that talks HTTP. It listens on an
// ephemeral port and runs on a thread of its own, so a test may make blocking calls on its main
// thread. Every request is recorded.
//
//     FakeHttpServer server;                                   // or
//     FakeHttpServer(FakeHttpServer::Tls::SelfSigned) server.route("GET", "/items",
//     FakeHttpReply::json(R"([1,2])")); server.route("POST", "/login", [](const FakeHttpRequest& r) {
//         return r.form().queryItemValue("password") == "pw" ? FakeHttpReply::json("{}") :
//         FakeHttpReply::status(401);
//     });
//     client.getPath(server.url("/items").toString(), ...);
//     server.requests().last().query.queryItemValue("page");
//
// Unrouted requests get 404 "Not Found". A reply can be delayed, sent chunked, or cut short. A
// reply leaves in one write on a socket without send delay, so a kept-alive client never waits for
// its own delayed acknowledgement.
// With Tls::SelfSigned the server speaks HTTPS with a certificate made for this process (by the
// openssl command) for 127.0.0.1; nothing trusts it unless a test adds certificate() to its
// trusted set.
struct FakeHttpRequest {
    QByteArray method;
    QString path;     // decoded path, no query
    QString rawPath;  // path as sent, percent-encoded
    QString rawQuery; // as sent, percent-encoded
    QUrlQuery query;  // rawQuery parsed
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

    // First header of that name (case-insensitive); empty when absent.
    QByteArray header(const QByteArray& name) const;
    bool hasHeader(const QByteArray& name) const;
    // The body read as "application/x-www-form-urlencoded".
    QUrlQuery form() const;
};

struct FakeHttpReply {
    enum class Cut {
        None,
        BeforeResponse, // close the connection without answering
        MidBody,        // send the headers and half the body, then close
    };

    int statusCode = 200;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    int delayMs = 0;
    bool chunked = false;
    Cut cut = Cut::None;
    int endlessEveryMs = -1; // below 0: the body is sent once

    static FakeHttpReply status(int code, const QByteArray& body = {},
                                const QByteArray& contentType = "text/plain");
    static FakeHttpReply json(const QByteArray& body, int code = 200);
    static FakeHttpReply text(const QByteArray& body, const QByteArray& contentType, int code = 200);

    FakeHttpReply& withHeader(const QByteArray& name, const QByteArray& value);
    FakeHttpReply& withDelay(int ms);
    FakeHttpReply& withChunking();
    FakeHttpReply& withCut(Cut how);
    // Sends the (non-empty) body as a chunk again and again until the client goes away: one every
    // `everyMs` milliseconds, or with 0 as fast as the client reads.
    FakeHttpReply& withEndlessBody(int everyMs = 0);
};

class FakeHttpServer {
public:
    enum class Tls { None, SelfSigned };
    using Handler = std::function<FakeHttpReply(const FakeHttpRequest&)>;

    explicit FakeHttpServer(Tls tls = Tls::None);
    ~FakeHttpServer();
    FakeHttpServer(const FakeHttpServer&) = delete;
    FakeHttpServer& operator=(const FakeHttpServer&) = delete;

    // Method "*" matches any method. A later route for the same method and path replaces the earlier.
    // A path ending in "/*" matches every path below it (an exact route wins).
    void route(const QByteArray& method, const QString& path, const FakeHttpReply& reply);
    // The handler runs on the server's thread.
    void route(const QByteArray& method, const QString& path, Handler handler);

    quint16 port() const;
    // "http://127.0.0.1:<port>" (or https) followed by the path, which may carry a query.
    QUrl url(const QString& pathAndQuery = QStringLiteral("/")) const;
    QList<FakeHttpRequest> requests() const;
    int requestCount() const;
    void clearRequests();

    // The server's certificate (TLS only), for a test that trusts it explicitly.
    QSslCertificate certificate() const;
    // A loopback port on which nothing listens.
    static quint16 closedPort();

    struct Private;

private:
    std::unique_ptr<Private> d;
};
