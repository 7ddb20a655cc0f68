/*
 * Serves replies of chosen size and pace from a local FakeHttpServer to each kind of operation and
 * checks what ends the load and what is kept of it. The data rows pick a Kind; makeOperation
 * builds the matching operation, contentTypeFor names the type the server announces for it, and
 * runToEnd drives it. Error, byte count and kept bytes are read only after runToEnd has returned,
 * when the main queue has been drained as well.
 */
#include "AFImageRequestOperation.h"
#include "AFXMLRequestOperation.h"
#include "Dispatch.h"
#include "FakeHttpServer.h"
#include "QVJSONRequestOperation.h"
#include "QVKindURLErrorMessage.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

// A reply must never be held without bound: an endless stream (a radio station entered as a feed)
// ends at the body limit or at the deadline of the whole load.
namespace {

// Plain and File use the same operation class; File differs only in getting an output stream, so
// its body lands on disk and not in responseData.
enum class Kind { Plain, Json, Xml, Image, File };

AFHTTPRequestOperationPtr makeOperation(Kind kind, const URLRequest& request, const QString& file) {
    switch (kind) {
    case Kind::Json:
        return QVJSONRequestOperation::create(request);
    case Kind::Xml:
        return AFXMLRequestOperation::create(request);
    case Kind::Image:
        return AFImageRequestOperation::create(request);
    case Kind::Plain:
    case Kind::File:
        break;
    }
    // With no default label in the switch, a compiler that checks enum switches can point out a
    // new Kind that has no case yet.
    auto op = AFHTTPRequestOperation::create(request);
    // The stream must be in place before the operation starts. The QFile is handed over unopened.
    if (kind == Kind::File)
        op->setOutputStream(std::make_shared<QFile>(file));
    return op;
}

QByteArray contentTypeFor(Kind kind) {
    switch (kind) {
    case Kind::Json:
        return "application/json";
    case Kind::Xml:
        return "application/xml";
    case Kind::Image:
        return "image/png";
    case Kind::Plain:
    case Kind::File:
        break;
    }
    return "application/octet-stream";
}

// Runs the operation to its end; one that never ends is cancelled, so a failing test stops loading.
bool runToEnd(const AFHTTPRequestOperationPtr& op) {
    op->start();
    // The wait keeps the event loop turning, which the main queue needs to deliver anything.
    const bool finished = QTest::qWaitFor([&] { return op->isFinished(); }, 10000);
    if (!finished)
        op->cancel();
    // The main queue runs in order: once this block ran, so did every progress report before the end.
    auto drained = std::make_shared<bool>(false);
    // The flag is shared with the block, which may still run after the second wait has given up
    // and this function has returned.
    DispatchQueue::main().async([drained] { *drained = true; });
    // The drain stands on the left so that it happens for an unfinished operation too; the result
    // is true only if both waits succeeded.
    return QTest::qWaitFor([&] { return *drained; }, 5000) && finished;
}

} // namespace

// Columns and QFETCH carry their values by meta type, and the macro has to stand outside any
// namespace.
Q_DECLARE_METATYPE(Kind)
Q_DECLARE_METATYPE(FakeHttpReply)

class TestNetworkLimits : public QObject {
    Q_OBJECT

private slots:
    void bodyLimit_data();
    void bodyLimit();
    void defaultLimitsByKind_data();
    void defaultLimitsByKind();
    void tricklingReplyMeetsTheDeadline();
};

void TestNetworkLimits::bodyLimit_data() {
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<FakeHttpReply>("reply");
    QTest::addColumn<qint64>("limit");
    QTest::addColumn<bool>("fits");
    const QByteArray block(4096, 'x');
    const QByteArray body(64 * 1024, 'y');
    const FakeHttpReply endless = FakeHttpReply::text(block, {}).withEndlessBody();
    const FakeHttpReply announced = FakeHttpReply::text(body, {});
    FakeHttpReply chunked = announced;
    // Chunking is set on a copy, so the announced reply still states its length. A chunked reply
    // states none, so only counting the arriving bytes can show that it is too long.
    chunked.withChunking();
    QTest::newRow("endless, in memory") << Kind::Plain << endless << qint64(256 * 1024) << false;
    QTest::newRow("endless, JSON") << Kind::Json << endless << qint64(256 * 1024) << false;
    QTest::newRow("endless, XML") << Kind::Xml << endless << qint64(256 * 1024) << false;
    QTest::newRow("endless, image") << Kind::Image << endless << qint64(256 * 1024) << false;
    QTest::newRow("endless, to a file") << Kind::File << endless << qint64(256 * 1024) << false;
    QTest::newRow("announced length above") << Kind::Plain << announced << qint64(16 * 1024) << false;
    QTest::newRow("chunked above") << Kind::Plain << chunked << qint64(16 * 1024) << false;
    QTest::newRow("chunked to a file above") << Kind::File << chunked << qint64(16 * 1024) << false;
    // The limit itself is still allowed: a body of 65536 bytes passes under a limit of 65536,
    // while the rows above offer the same body to a limit of 16384.
    QTest::newRow("exactly the limit") << Kind::Plain << announced << qint64(body.size()) << true;
    QTest::newRow("chunked, exactly the limit") << Kind::File << chunked << qint64(body.size()) << true;
    // Zero means no limit and not an empty allowance: all 65536 bytes must come through.
    QTest::newRow("no limit") << Kind::Plain << chunked << qint64(0) << true;
}

void TestNetworkLimits::bodyLimit() {
    QFETCH(Kind, kind);
    QFETCH(FakeHttpReply, reply);
    QFETCH(qint64, limit);
    QFETCH(bool, fits);
    FakeHttpServer server;
    // The rows leave the type empty and it is filled in here, so that a typed operation ends at
    // the limit and not over its content type.
    server.route("GET", "/stream", reply.withHeader("Content-Type", contentTypeFor(kind)));
    QTemporaryDir dir;
    const QString file = dir.filePath("body");
    URLRequest request(server.url("/stream"));
    request.setMaximumBodySize(limit);
    const AFHTTPRequestOperationPtr op = makeOperation(kind, request, file);
    QVERIFY(runToEnd(op));
    // A file that was never created has size 0, which the refused rows accept as well.
    const qint64 kept = kind == Kind::File ? QFileInfo(file).size() : op->responseData().size();
    const Error error = op->error();
    if (fits) {
        QVERIFY2(!error, qPrintable(error.debugDescription()));
        // The body is compared as it was before chunk framing, so framing bytes left in the kept
        // data would show here.
        QCOMPARE(kept, reply.body.size());
        return;
    }
    QCOMPARE(error.domain(), Error::URLErrorDomain);
    QCOMPARE(error.code(), -1103);
    QCOMPARE(error.localizedDescription(), QStringLiteral("resource exceeds maximum size"));
    QCOMPARE(QVKindURLErrorMessage::kindErrorFromNSURLError(error, "Failed to fetch feed")
                 .localizedRecoverySuggestion(),
             QStringLiteral("Response data exceeds the maximum allowed"));
    // Nothing past the limit was ever taken in, and what was taken is let go.
    QVERIFY2(op->totalBytesRead() <= limit, qPrintable(QString::number(op->totalBytesRead())));
    QVERIFY(kept <= limit);
    QVERIFY(op->responseData().isEmpty());
}

void TestNetworkLimits::defaultLimitsByKind_data() {
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<qint64>("limit");
    QTest::newRow("plain") << Kind::Plain << AFURLConnectionOperation::DefaultMaximumBodySize;
    QTest::newRow("JSON") << Kind::Json << AFURLConnectionOperation::DefaultMaximumBodySize;
    QTest::newRow("XML") << Kind::Xml << AFURLConnectionOperation::DefaultMaximumBodySize;
    QTest::newRow("image") << Kind::Image << AFURLConnectionOperation::DefaultMaximumDownloadSize;
    QTest::newRow("file") << Kind::File << AFURLConnectionOperation::DefaultMaximumDownloadSize;
}

void TestNetworkLimits::defaultLimitsByKind() {
    QFETCH(Kind, kind);
    QFETCH(qint64, limit);
    // The rows compare with the constants themselves; only this literal, 67108864 bytes, notices a
    // change of the value.
    QCOMPARE(AFURLConnectionOperation::DefaultMaximumBodySize, 64LL * 1024 * 1024);
    // No operation is started here, so nothing connects to this address.
    URLRequest request(QUrl("http://127.0.0.1:9/x"));
    QCOMPARE(makeOperation(kind, request, QString())->maximumBodySize(), limit);
    // A limit set on the request takes the place of the default, whichever kind is built from it.
    request.setMaximumBodySize(1000);
    QCOMPARE(makeOperation(kind, request, QString())->maximumBodySize(), qint64(1000));
}

void TestNetworkLimits::tricklingReplyMeetsTheDeadline() {
    // A chunk every 50 ms: the time-out of half a second never runs out, the deadline must.
    FakeHttpServer server;
    server.route("GET", "/radio", FakeHttpReply::text("tick\n", "audio/mpeg").withEndlessBody(50));
    URLRequest request(server.url("/radio"));
    request.setTimeoutInterval(0.5);
    // Ten chunks fit into each time-out of 0.5 s, and the deadline comes after about thirty, well
    // inside the 10 s that runToEnd allows.
    request.setDeadlineInterval(1.5);
    const auto op = AFHTTPRequestOperation::create(request);
    QVERIFY(runToEnd(op));
    QCOMPARE(op->error().domain(), Error::URLErrorDomain);
    QCOMPARE(op->error().code(), -1001);
    // Data did flow, so the load was ended in the middle of a live reply and not for silence.
    QVERIFY(op->totalBytesRead() > 0);
}

QTEST_MAIN(TestNetworkLimits)
#include "tst_networklimits.moc"
