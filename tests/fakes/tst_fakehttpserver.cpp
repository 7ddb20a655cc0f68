#include "FakeHttpServer.h"

#include <QTcpSocket>
#include <QTest>

// The loopback server itself: parsing of what clients send and the shapes of its replies.
class TestFakeHttpServer : public QObject {
    Q_OBJECT

private slots:
    void recordsPipelinedAndChunkedRequests();
    void repliesAsRouted();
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
    while (received.count("HTTP/1.1 ") < replies && timer.elapsed() < 3000) {
        if (socket.waitForReadyRead(100))
            received += socket.readAll();
    }
    socket.waitForReadyRead(100);
    received += socket.readAll();
    return received;
}
} // namespace

void TestFakeHttpServer::recordsPipelinedAndChunkedRequests() {
    FakeHttpServer server;
    server.route("POST", "/form", FakeHttpReply::json("{}"));
    const QByteArray raw = "POST /f%6Frm?a=1&b=x%20y HTTP/1.1\r\nHost: h\r\nContent-Length: 7\r\n"
                           "Content-Type: application/x-www-form-urlencoded\r\n\r\nk=v+w&z"
                           "POST /form HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n"
                           "3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n";
    const QByteArray answer = exchange(server.port(), raw, 2);
    QCOMPARE(answer.count("HTTP/1.1 200 OK"), 2);
    const auto requests = server.requests();
    QCOMPARE(requests.size(), 2);
    QCOMPARE(requests[0].path, QStringLiteral("/form"));
    QCOMPARE(requests[0].rawPath, QStringLiteral("/f%6Frm"));
    QCOMPARE(requests[1].rawPath, QStringLiteral("/form"));
    QCOMPARE(requests[0].rawQuery, QStringLiteral("a=1&b=x%20y"));
    QCOMPARE(requests[0].query.queryItemValue("b"), QStringLiteral("x y"));
    QCOMPARE(requests[0].form().queryItemValue("k"), QStringLiteral("v w"));
    QCOMPARE(requests[0].header("content-type"), QByteArray("application/x-www-form-urlencoded"));
    QCOMPARE(requests[1].body, QByteArray("abcde"));
    server.clearRequests();
    QCOMPARE(server.requestCount(), 0);
}

void TestFakeHttpServer::repliesAsRouted() {
    FakeHttpServer server;
    server.route("GET", "/a", FakeHttpReply::text("first", "text/plain"));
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
    answer = exchange(server.port(), "GET /tree/a%2Fb/c HTTP/1.1\r\nHost: h\r\n\r\n", 1);
    QVERIFY(answer.endsWith("below"));
    answer = exchange(server.port(), "GET /tree/exact HTTP/1.1\r\nHost: h\r\n\r\n", 1);
    QVERIFY(answer.endsWith("exact"));
    answer = exchange(server.port(), "GET /tree HTTP/1.1\r\nHost: h\r\n\r\n", 1);
    QVERIFY(answer.startsWith("HTTP/1.1 404 "));
    answer = exchange(server.port(), "GET /nowhere HTTP/1.1\r\nHost: h\r\n\r\n", 1);
    QVERIFY(answer.startsWith("HTTP/1.1 404 "));
    answer = exchange(server.port(), "GET /chunked HTTP/1.1\r\nHost: h\r\n\r\n", 1);
    QVERIFY(answer.contains("Transfer-Encoding: chunked\r\n"));
    QVERIFY(answer.endsWith("7\r\n0123456\r\n7\r\n789abcd\r\n2\r\nef\r\n0\r\n\r\n"));
    QVERIFY(server.url("/x?y=1").toString().startsWith("http://127.0.0.1:"));
    QVERIFY(FakeHttpServer::closedPort() != server.port());
}

QTEST_MAIN(TestFakeHttpServer)
#include "tst_fakehttpserver.moc"
