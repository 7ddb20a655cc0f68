/*
 * Drives FakeHttpServer and FakeService over real loopback sockets. Parsing and routing tests send
 * raw bytes with exchange() and look at the raw answer or at the requests the server recorded. The
 * segment test keeps one connection open, reads replies with readReply() and then asks the kernel
 * about the server's end of it. The failure test runs tables of calls against ProbeService and
 * compares the status codes.
 */
#include "FakeHttpServer.h"
#include "FakeService.h"

#include <QTcpSocket>
#include <QTest>

#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

// Lets a reply be stored in a QVariant, which a test data column of this type needs.
Q_DECLARE_METATYPE(FakeHttpReply)

// The loopback server itself: parsing of what clients send and the shapes of its replies; and the
// failures a service fake can be told to answer.
class TestFakeHttpServer : public QObject {
    Q_OBJECT

private slots:
    void recordsPipelinedAndChunkedRequests();
    void repliesAsRouted();
    void sendsEachReplyAtOnce_data();
    void sendsEachReplyAtOnce();
    void failsTheNthCall_data();
    void failsTheNthCall();
};

namespace {
// Sends raw bytes and reads until the server has answered the expected number of replies.
QByteArray exchange(quint16 port, const QByteArray& raw, int replies) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(2000))
        return {};
    socket.write(raw);
    QByteArray received;
    QElapsedTimer timer;
    timer.start();
    // Status lines stand for replies here, so a body holding the same text would be counted as
    // one. The 3 second limit ends the wait when fewer replies come than expected.
    while (received.count("HTTP/1.1 ") < replies && timer.elapsed() < 3000) {
        if (socket.waitForReadyRead(100))
            received += socket.readAll();
    }
    // The loop stops once the last status line is in, perhaps before its body. One more short wait
    // collects the rest, and also any reply beyond the expected number.
    socket.waitForReadyRead(100);
    received += socket.readAll();
    return received;
}

quint16 portOf(const sockaddr_in& address) {
    return ntohs(address.sin_port);
}

// The server's end of a connection: its accepted socket lives in this process, found by both ports.
int acceptedDescriptor(quint16 serverPort, quint16 clientPort) {
    // Tries descriptor numbers in turn, as Qt gives no access to the server's accepted socket
    // here. Numbers that are closed or not sockets fail getsockname and are passed over.
    for (int fd = 0; fd < 4096; ++fd) {
        sockaddr_in local{}, peer{};
        socklen_t localSize = sizeof local, peerSize = sizeof peer;
        // The sizes are set anew for each descriptor because both calls overwrite them. A
        // listening socket has no peer, so getpeername drops it although its local port is the
        // server's.
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localSize) != 0 ||
            local.sin_family != AF_INET ||
            getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerSize) != 0)
            continue;
        // The client's own socket is in this process too, but has the two ports the other way
        // round, so only the server's end matches.
        if (portOf(local) == serverPort && portOf(peer) == clientPort)
            return fd;
    }
    return -1;
}

// Reads one whole reply: its head and then as much body as it announces (or its last chunk).
bool readReply(QTcpSocket& socket, bool headOnly) {
    QByteArray received;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 3000) {
        // A wait that times out goes back to the loop condition, so a silent server ends in false
        // after about 3 seconds.
        if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(100))
            continue;
        received += socket.readAll();
        const qsizetype headEnd = received.indexOf("\r\n\r\n");
        if (headEnd < 0)
            continue;
        // A reply to HEAD ends with the blank line, whose 4 bytes are added to headEnd. Body bytes
        // that arrived with it make this false.
        if (headOnly)
            return received.size() == headEnd + 4;
        if (received.contains("Transfer-Encoding: chunked\r\n")) {
            // The zero-size chunk ends the body. The line break before it closes the previous
            // chunk, so a size that merely ends in 0, such as 10, does not match.
            if (received.endsWith("\r\n0\r\n\r\n"))
                return true;
            continue;
        }
        // 16 is the length of "Content-Length: ", so lengthAt points at the first digit.
        const qsizetype lengthAt = received.indexOf("Content-Length: ") + 16;
        const qsizetype length =
            received.mid(lengthAt, received.indexOf("\r\n", lengthAt) - lengthAt).toLongLong();
        // Waits for at least the announced length but accepts only exactly that: with a length of
        // 5, a reply with 6 bytes after the head gives false.
        if (received.size() >= headEnd + 4 + length)
            return received.size() == headEnd + 4 + length;
    }
    return false;
}
// A service with a route for any method, one below a folder, and one that refuses callers without
// a key.
class ProbeService : public FakeService {
public:
    ProbeService() {
        for (const char* path : {"/items", "/tree/*", "/locked"})
            handle("*", QLatin1String(path),
                   [](const FakeHttpRequest&) { return FakeHttpReply::status(200); });
    }

protected:
    std::optional<FakeHttpReply> refuse(const FakeHttpRequest& request) const override {
        // Only /locked asks for the header; the other paths get nullopt and go on to their route,
        // which answers 200.
        if (request.path == u"/locked" && request.header("X-Key").isEmpty())
            return FakeHttpReply::status(401);
        return std::nullopt;
    }
};
} // namespace

void TestFakeHttpServer::recordsPipelinedAndChunkedRequests() {
    FakeHttpServer server;
    server.route("POST", "/form", FakeHttpReply::json("{}"));
    // Both requests go out in one write. The first body is exactly 7 bytes, "k=v+w&z", so the
    // parser must stop there and take the next byte as the start of the second request, whose
    // chunks of 3 and 2 bytes join to "abcde".
    const QByteArray raw = "POST /f%6Frm?a=1&b=x%20y HTTP/1.1\r\nHost: h\r\nContent-Length: 7\r\n"
                           "Content-Type: application/x-www-form-urlencoded\r\n\r\nk=v+w&z"
                           "POST /form HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n"
                           "3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n";
    const QByteArray answer = exchange(server.port(), raw, 2);
    QCOMPARE(answer.count("HTTP/1.1 200 OK"), 2);
    const auto requests = server.requests();
    QCOMPARE(requests.size(), 2);
    // The route is found by the decoded path, where %6F is "o", while rawPath keeps what the
    // client sent.
    QCOMPARE(requests[0].path, QStringLiteral("/form"));
    QCOMPARE(requests[0].rawPath, QStringLiteral("/f%6Frm"));
    QCOMPARE(requests[1].rawPath, QStringLiteral("/form"));
    QCOMPARE(requests[0].rawQuery, QStringLiteral("a=1&b=x%20y"));
    QCOMPARE(requests[0].query.queryItemValue("b"), QStringLiteral("x y"));
    // In a form body a plus means a space. QUrlQuery by itself leaves a plus alone, so form() has
    // to turn it into one.
    QCOMPARE(requests[0].form().queryItemValue("k"), QStringLiteral("v w"));
    // Asked for in lower case although sent as Content-Type, since header names ignore case.
    QCOMPARE(requests[0].header("content-type"), QByteArray("application/x-www-form-urlencoded"));
    QCOMPARE(requests[1].body, QByteArray("abcde"));
    server.clearRequests();
    QCOMPARE(server.requestCount(), 0);
}

void TestFakeHttpServer::repliesAsRouted() {
    FakeHttpServer server;
    server.route("GET", "/a", FakeHttpReply::text("first", "text/plain"));
    // Routing the same method and path again replaces the first reply: the request below gets 201
    // and "second".
    server.route("GET", "/a", FakeHttpReply::text("second", "text/plain", 201).withHeader("X-Extra", "1"));
    server.route("*", "/any",
                 [](const FakeHttpRequest& r) { return FakeHttpReply::text(r.method, "text/plain"); });
    server.route("GET", "/chunked", FakeHttpReply::text("0123456789abcdef", "text/plain").withChunking());
    server.route("GET", "/tree/*", FakeHttpReply::text("below", "text/plain"));
    server.route("GET", "/tree/exact", FakeHttpReply::text("exact", "text/plain"));

    QByteArray answer = exchange(server.port(), "GET /a HTTP/1.1\r\nHost: h\r\n\r\n", 1);
    QVERIFY(answer.startsWith("HTTP/1.1 201 "));
    QVERIFY(answer.contains("X-Extra: 1\r\n"));
    QVERIFY(answer.endsWith("\r\n\r\nsecond"));
    answer = exchange(server.port(), "PATCH /any HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\n\r\n", 1);
    QVERIFY(answer.endsWith("PATCH"));
    // The folder route takes paths more than one level down, and an escaped slash in them.
    answer = exchange(server.port(), "GET /tree/a%2Fb/c HTTP/1.1\r\nHost: h\r\n\r\n", 1);
    QVERIFY(answer.endsWith("below"));
    // The exact route wins over the folder route that also covers this path.
    answer = exchange(server.port(), "GET /tree/exact HTTP/1.1\r\nHost: h\r\n\r\n", 1);
    QVERIFY(answer.endsWith("exact"));
    answer = exchange(server.port(), "GET /tree HTTP/1.1\r\nHost: h\r\n\r\n", 1);
    QVERIFY(answer.startsWith("HTTP/1.1 404 "));
    answer = exchange(server.port(), "GET /nowhere HTTP/1.1\r\nHost: h\r\n\r\n", 1);
    QVERIFY(answer.startsWith("HTTP/1.1 404 "));
    answer = exchange(server.port(), "GET /chunked HTTP/1.1\r\nHost: h\r\n\r\n", 1);
    QVERIFY(answer.contains("Transfer-Encoding: chunked\r\n"));
    // The 16 bytes are cut into chunks of 7, 7 and 2, each after its size, and closed by the chunk
    // of size 0.
    QVERIFY(answer.endsWith("7\r\n0123456\r\n7\r\n789abcd\r\n2\r\nef\r\n0\r\n\r\n"));
    QVERIFY(server.url("/x?y=1").toString().startsWith("http://127.0.0.1:"));
    QVERIFY(FakeHttpServer::closedPort() != server.port());
}

// A reply leaves as one write on a socket that does not wait to fill segments: a kept-alive client
// that acknowledges late would otherwise get a reply's body one delayed acknowledgement after its
// head. Each reply of a few sent one after another is then exactly one data segment.
void TestFakeHttpServer::sendsEachReplyAtOnce_data() {
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<FakeHttpReply>("reply");
    // Long: past the size from which a socket's buffer keeps a written block apart (4 KiB), and
    // within what a fresh loopback connection takes in one segment.
    const QByteArray large(12000, 'x');
    QTest::newRow("short body") << QByteArray("GET") << FakeHttpReply::text("short", "text/plain");
    QTest::newRow("long body") << QByteArray("GET") << FakeHttpReply::text(large, "application/rss+xml");
    QTest::newRow("long chunked body")
        << QByteArray("GET") << FakeHttpReply::text(large, "text/plain").withChunking();
    // The reply has a 12000 byte body, but only its head may be sent.
    QTest::newRow("head only") << QByteArray("HEAD") << FakeHttpReply::text(large, "text/plain");
}

void TestFakeHttpServer::sendsEachReplyAtOnce() {
    QFETCH(QByteArray, method);
    QFETCH(FakeHttpReply, reply);
    FakeHttpServer server;
    server.route("*", "/feed.xml", reply);
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, server.port());
    QVERIFY(client.waitForConnected(2000));
    constexpr int Replies = 3;
    // Each reply is read whole before the next request goes out. Otherwise two replies could share
    // a segment and hide one that was split.
    for (int i = 0; i < Replies; ++i) {
        client.write(method + " /feed.xml HTTP/1.1\r\nHost: h\r\n\r\n");
        QVERIFY(readReply(client, method == "HEAD"));
    }
    // Looked up while the client is still connected, as both ports are needed to find the server's
    // end.
    const int fd = acceptedDescriptor(server.port(), client.localPort());
    QVERIFY(fd >= 0);
    int noDelay = 0;
    socklen_t size = sizeof noDelay;
    QCOMPARE(getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, &size), 0);
    QVERIFY(noDelay != 0);
    tcp_info info{};
    // The first getsockopt call wrote its result's length into size, so it must be set again for
    // the larger structure.
    size = sizeof info;
    QCOMPARE(getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size), 0);
    // Counts only segments that carry data, so the handshake and bare acknowledgements are left
    // out. Sending head and body apart would give 6 for three replies with a body.
    QCOMPARE(int(info.tcpi_data_segs_out), Replies);
}

void TestFakeHttpServer::failsTheNthCall_data() {
    QTest::addColumn<int>("before");        // calls made before the knobs are set
    QTest::addColumn<QStringList>("knobs"); // "METHOD path n [kind]": only calls with ?kind=<kind> count
    QTest::addColumn<QStringList>("calls"); // "METHOD path"
    QTest::addColumn<QList<int>>("statuses");
    const QStringList threeGets{"GET /items", "GET /items", "GET /items"};
    QTest::newRow("only the nth call")
        << 0 << QStringList{"GET /items 2"} << threeGets << QList<int>{200, 503, 200};
    // The two calls made beforehand are not counted, so the first call after the knob is set
    // fails.
    QTest::newRow("counted from when it is set")
        << 2 << QStringList{"GET /items 1"} << threeGets << QList<int>{503, 200, 200};
    // Each knob keeps its own count, and a call failed by one still counts for the other: the
    // third call fails, not the fourth.
    QTest::newRow("two knobs on one path")
        << 0 << QStringList{"GET /items 1", "GET /items 3"} << threeGets << QList<int>{503, 200, 503};
    QTest::newRow("another method does not count")
        << 0 << QStringList{"GET /items 1"} << QStringList{"POST /items", "GET /items"}
        << QList<int>{200, 503};
    // The calls with kind=b are the second, fourth and fifth. The fourth is the second of them, so
    // it alone fails.
    QTest::newRow("only the calls its filter accepts")
        << 0 << QStringList{"GET /items 2 b"}
        << QStringList{"GET /items?kind=a", "GET /items?kind=b", "GET /items?kind=a", "GET /items?kind=b",
                       "GET /items?kind=b"}
        << QList<int>{200, 200, 200, 503, 200};
    // The count belongs to the route, not to a path or method: GET /tree/x is 1 and POST /tree/y
    // is 2.
    QTest::newRow("a route counts every path below it")
        << 0 << QStringList{"* /tree/* 2"} << QStringList{"GET /tree/x", "POST /tree/y", "GET /tree/z"}
        << QList<int>{200, 503, 200};
    // None of these calls carries X-Key. The first is refused but counted, and the second gets 503
    // where the check would have given 401.
    QTest::newRow("refused calls count, and the failure comes before the check")
        << 0 << QStringList{"GET /locked 2"} << QStringList{"GET /locked", "GET /locked", "GET /locked"}
        << QList<int>{401, 503, 401};
}

void TestFakeHttpServer::failsTheNthCall() {
    QFETCH(int, before);
    QFETCH(QStringList, knobs);
    QFETCH(QStringList, calls);
    QFETCH(QList<int>, statuses);
    ProbeService service;
    // Makes one call on a connection of its own and returns its status, the three characters after
    // "HTTP/1.1 ". No answer gives 0, which no row expects.
    const auto call = [&](const QString& line) {
        const QByteArray raw = line.section(u' ', 0, 0).toLatin1() + ' ' +
                               line.section(u' ', 1, 1).toLatin1() +
                               " HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\n\r\n";
        return exchange(service.server().port(), raw, 1).mid(9, 3).toInt();
    };
    // These repeat the row's first call and must succeed, as no knob is set yet.
    for (int i = 0; i < before; ++i)
        QCOMPARE(call(calls.first()), 200);
    for (const QString& knob : std::as_const(knobs)) {
        const QStringList parts = knob.split(u' ');
        // Stays empty for a knob of three words, and then every call to the route counts.
        FakeService::CallFilter which;
        if (parts.size() > 3)
            which = [kind = parts[3]](const FakeHttpRequest& r) {
                return r.query.queryItemValue("kind") == kind;
            };
        service.failNthCall(parts[0].toLatin1(), parts[1], parts[2].toInt(), FakeHttpReply::status(503),
                            which);
    }
    QList<int> got;
    for (const QString& line : std::as_const(calls))
        got.append(call(line));
    QCOMPARE(got, statuses);
    // Failed and refused calls are recorded like the others.
    QCOMPARE(service.requestCount(), before + calls.size());
}

QTEST_MAIN(TestFakeHttpServer)
#include "tst_fakehttpserver.moc"
