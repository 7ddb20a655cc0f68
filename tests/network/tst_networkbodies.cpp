/*
 * Checks the HTTP client's request bodies and typed responses against exact bytes, error codes and
 * a local fake server. Body tests build a form, finalize it into a request and read a copy of its
 * stream; response tests start an operation and look at its parsed result or its callbacks. The
 * OAuth tests go from a fixed signature through headers and token parsing to a full authorization.
 * Blocks that arrive on the main thread need a running event loop, so those tests wait with the
 * QTRY macros. Each test makes its own client and server, so they can run in any order.
 */
#include "AFHTTPClient.h"
#include "AFImageRequestOperation.h"
#include "AFOAuth1Client.h"
#include "AFPropertyListRequestOperation.h"
#include "AFStreamingMultipartFormData.h"
#include "Dispatch.h"
#include "FakeHttpServer.h"
#include "NotificationCenter.h"
#include "QVXMLRequestOperation.h"

#include <QBuffer>
#include <array>
#include <QTemporaryDir>
#include <QTest>
#include <libxml/parser.h>

// Multipart bodies, the XML, property-list and image operations, and OAuth 1.0a signing.
class TestNetworkBodies : public QObject {
    Q_OBJECT

private slots:
    void multipartWireFormat();
    void multipartWithoutParts();
    void multipartThrottle();
    void multipartFileParts();
    void multipartUpload();
    void responseClassByExtension_data();
    void responseClassByExtension();
    void xmlOperations();
    void propertyListOperations();
    void imageOperations();
    void oauthSignature();
    void oauthHeader();
    void oauthTokenFromQueryString();
    void oauthThreeLeggedFlow();
};

namespace {
// Has to equal the boundary the form writer puts in its output, since the tests compare whole
// bodies and headers with it.
const QByteArray Boundary = "Boundary+0xAbCdEfGbOuNdArY";

// Opens the stream and drains it. Callers pass a copy of the request's body stream, so the request
// keeps its own stream unread.
QByteArray readAll(AFMultipartBodyStream& stream) {
    stream.open(QIODevice::ReadOnly);
    return stream.readAll();
}
} // namespace

void TestNetworkBodies::multipartWireFormat() {
    AFHTTPClient client{QUrl("http://h.example/")};
    // A null block is allowed: the parameters alone then become the form's parts.
    const URLRequest request = client.multipartFormRequestWithMethod("POST", "up", {{"a", "x"}}, nullptr);
    QCOMPARE(request.valueForHTTPHeaderField("Content-Type"),
             QStringLiteral("multipart/form-data; boundary=") + QString::fromLatin1(Boundary));
    // One part is framed as opening boundary, headers, blank line, value, then CRLF and the
    // closing boundary with its two extra dashes. Content-Length has to count all of this framing,
    // not just the one byte of "x".
    const QByteArray expected = "--" + Boundary +
                                "\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nx\r\n--" + Boundary +
                                "--\r\n";
    QCOMPARE(request.valueForHTTPHeaderField("Content-Length"), QString::number(expected.size()));
    auto copy = request.HTTPBodyStream()->copy();
    QCOMPARE(readAll(*copy), expected);

    // Two parts: the second opens with CRLF and the boundary; null values give empty bodies.
    const URLRequest two = client.multipartFormRequestWithMethod(
        "POST", "up", {{"b", QVariant::fromValue(nullptr)}}, [](AFStreamingMultipartFormData& form) {
            // Parts added in the block come after those made from the parameters, so "file"
            // follows "b" in the expected bytes.
            form.appendPartWithFileData("PNG", "file", "a.png", "image/png");
        });
    auto body = two.HTTPBodyStream()->copy();
    QCOMPARE(readAll(*body), "--" + Boundary +
                                 "\r\nContent-Disposition: form-data; name=\"b\"\r\n\r\n\r\n--" + Boundary +
                                 "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.png\"\r\n"
                                 "Content-Type: image/png\r\n\r\nPNG\r\n--" +
                                 Boundary + "--\r\n");
}

// With neither parameters nor a block there is nothing to send, so the request must have no body
// stream and must not announce a multipart type.
void TestNetworkBodies::multipartWithoutParts() {
    AFHTTPClient client{QUrl("http://h.example/")};
    const URLRequest request = client.multipartFormRequestWithMethod("POST", "up", {}, nullptr);
    QVERIFY(!request.HTTPBodyStream());
    QVERIFY(!request.valueForHTTPHeaderField("Content-Type").startsWith("multipart/"));
}

void TestNetworkBodies::multipartThrottle() {
    URLRequest base(QUrl("http://h.example/"));
    AFStreamingMultipartFormData form(base, TextEncoding::utf8());
    form.appendPartWithFormData(QByteArray(3000, 'z'), "big");
    // The packet size caps a single read and the delay, in seconds, is spent on each one. The 3000
    // bytes of data plus framing therefore need several reads.
    form.throttleBandwidthWithPacketSize(1024, 0.05);
    const URLRequest request = form.requestByFinalizingMultipartFormData();
    auto stream = request.HTTPBodyStream()->copy();
    stream->open(QIODevice::ReadOnly);
    char buffer[8192];
    QElapsedTimer timer;
    timer.start();
    // The buffer has room for 8192 bytes, so a result of exactly 1024 shows that the packet size
    // set the limit.
    const qint64 first = stream->read(buffer, sizeof buffer);
    QCOMPARE(first, 1024);
    // The delay is 50 ms; the check allows 5 ms less for timer rounding.
    QVERIFY(timer.elapsed() >= 45);
    qint64 total = first;
    // Throttling may slow the body but not shorten it: the pieces must add up to the announced
    // length.
    while (!stream->atEnd())
        total += stream->read(buffer, sizeof buffer);
    QCOMPARE(quint64(total), stream->contentLength());
}

void TestNetworkBodies::multipartFileParts() {
    URLRequest base(QUrl("http://h.example/"));
    AFStreamingMultipartFormData form(base, TextEncoding::utf8());
    Error error;
    // A URL that is not a file URL and a file that cannot be reached are refused with different
    // reasons. Neither attempt may leave a partial part behind, which is why the body is still
    // empty afterwards and the same form can be used for the valid file.
    QVERIFY(!form.appendPartWithFileURL(QUrl("http://h.example/x.txt"), "f", &error));
    QCOMPARE(error.localizedFailureReason(), QStringLiteral("Expected URL to be a file URL"));
    QCOMPARE(error.domain(), AFNetworkingErrorDomain);
    QCOMPARE(error.code(), -1000);
    QVERIFY(!form.appendPartWithFileURL(QUrl::fromLocalFile("/no/such/file.txt"), "f", &error));
    QCOMPARE(error.localizedFailureReason(), QStringLiteral("File URL not reachable."));
    QVERIFY(form.bodyStream()->isEmpty());

    QTemporaryDir dir;
    QFile file(dir.filePath("notes.txt"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("hello");
    // Closing flushes the text to disk before the form opens the file by its path.
    file.close();
    QVERIFY(form.appendPartWithFileURL(QUrl::fromLocalFile(file.fileName()), "f", &error));
    const URLRequest request = form.requestByFinalizingMultipartFormData();
    auto body = request.HTTPBodyStream()->copy();
    const QByteArray bytes = readAll(*body);
    // The call gave neither a file name nor a type, so both have to be worked out from the file
    // itself: "notes.txt" and text/plain.
    QVERIFY(bytes.contains("filename=\"notes.txt\"\r\nContent-Type: text/plain\r\n\r\nhello\r\n"));
}

void TestNetworkBodies::multipartUpload() {
    FakeHttpServer server;
    server.route("POST", "/upload", FakeHttpReply::json("{}"));
    AFHTTPClient client(server.url("/"));
    const URLRequest request = client.multipartFormRequestWithMethod(
        "POST", "upload", {{"title", "Hi"}}, [](AFStreamingMultipartFormData& form) {
            auto stream = std::make_shared<QBuffer>();
            stream->setData(QByteArray(70000, 'q'));
            // The length is passed separately from the stream because the request's Content-Length
            // is fixed before the data is read. It has to match what the stream delivers, here
            // 70000 bytes.
            form.appendPartWithInputStream(stream, "blob", "b.bin", 70000, "application/octet-stream");
        });
    Error error;
    auto op = client.HTTPRequestOperationWithRequest(request, nullptr, nullptr);
    // Each entry holds, in order, the bytes of one report, the running total and the expected
    // length of the whole body.
    QList<std::array<qint64, 3>> progress;
    op->setUploadProgressBlock([&](qint64 bytes, qint64 total, qint64 expected) {
        progress.append({bytes, total, expected});
    });
    op->start();
    op->waitUntilFinished();
    QVERIFY2(!op->error(), qPrintable(op->error().debugDescription()));
    const FakeHttpRequest received = server.requests().first();
    QCOMPARE(received.header("Content-Type"), ("multipart/form-data; boundary=" + Boundary));
    // The header is compared with the size the server received, which shows that the length worked
    // out beforehand equals the bytes sent.
    const qint64 length = request.valueForHTTPHeaderField("Content-Length").toLongLong();
    QCOMPARE(received.body.size(), length);
    // Each report gives the bytes written since the last one and the running total.
    QTRY_VERIFY(!progress.isEmpty() && progress.last()[1] == length);
    qint64 sum = 0;
    // Rebuilds the running total by hand. Reports of 100 and then 50 bytes would have to carry
    // totals of 100 and 150, with the same expected length in both.
    for (const auto& [bytes, total, expected] : progress) {
        QVERIFY(bytes > 0);
        sum += bytes;
        QCOMPARE(total, sum);
        QCOMPARE(expected, length);
    }
    QVERIFY(received.body.contains("name=\"title\"\r\n\r\nHi\r\n"));
    // Includes the closing boundary right after the data, so a stream cut short or read past its
    // end would fail here.
    QVERIFY(received.body.contains(QByteArray(70000, 'q') + "\r\n--" + Boundary + "--\r\n"));
}

void TestNetworkBodies::responseClassByExtension_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("accept");
    QTest::addColumn<QString>("chosen");
    // The rows chosen by extension carry an Accept type that belongs to another class or to none,
    // so they pass only if the path's extension is enough by itself. "a.xml" with image/png must
    // still give the XML class.
    QTest::newRow("plist extension") << "a.plist"
                                     << "text/html"
                                     << "AFPropertyListRequestOperation";
    QTest::newRow("xml extension") << "a.xml"
                                   << "image/png"
                                   << "QVXMLRequestOperation";
    QTest::newRow("cur extension") << "a.cur"
                                   << "text/html"
                                   << "AFImageRequestOperation";
    // These paths have no extension, so the Accept type alone has to decide.
    QTest::newRow("rss accept") << "feed"
                                << "application/rss+xml"
                                << "QVXMLRequestOperation";
    QTest::newRow("image accept") << "pic"
                                  << "image/gif"
                                  << "AFImageRequestOperation";
    // Neither the path nor the Accept type matches a registered class, so the client falls back to
    // the plain HTTP operation.
    QTest::newRow("nothing") << "x"
                             << "text/html"
                             << "AFHTTPRequestOperation";
}

void TestNetworkBodies::responseClassByExtension() {
    QFETCH(QString, path);
    QFETCH(QString, accept);
    QFETCH(QString, chosen);
    AFHTTPClient client{QUrl("http://h.example/")};
    // Classes are registered by name, and the client picks among them for each request. The result
    // is compared by class name for the same reason.
    for (const char* name :
         {"AFImageRequestOperation", "AFPropertyListRequestOperation", "QVXMLRequestOperation"})
        QVERIFY(client.registerHTTPOperationClass(name));
    // The default header is copied into the requests the client builds next, so it must be set
    // before requestWithMethod runs.
    client.setDefaultHeader("Accept", accept);
    QCOMPARE(
        client.HTTPRequestOperationWithRequest(client.requestWithMethod("GET", path, {}), nullptr, nullptr)
            ->className(),
        chosen);
}

void TestNetworkBodies::xmlOperations() {
    FakeHttpServer server;
    server.route(
        "GET", "/feed",
        FakeHttpReply::text("<rss><channel><title>T</title></channel></rss>", "application/rss+xml"));
    server.route("GET", "/bad", FakeHttpReply::text("<rss><channel>", "text/xml"));
    server.route("GET", "/entity",
                 FakeHttpReply::text("<!DOCTYPE r [<!ENTITY e SYSTEM \"file:///etc/hostname\">]><r>&e;</r>",
                                     "text/xml"));

    // Runs an operation to its end on the calling thread. It returns the base type, so callers
    // that need XML members cast the pointer back.
    auto run = [&](const AFHTTPRequestOperationPtr& op) {
        op->start();
        op->waitUntilFinished();
        return op;
    };
    // The RSS type is acceptable to the program's XML class only.
    auto qv = run(QVXMLRequestOperation::create(URLRequest(server.url("/feed"))));
    QVERIFY(!qv->error());
    auto af = run(AFXMLRequestOperation::create(URLRequest(server.url("/feed"))));
    QCOMPARE(af->error().code(), -1016);

    // The response object is a parser that has not run yet, not a finished document. The caller
    // supplies the SAX handler and starts it.
    auto parser = qv->responseObject().value<XMLResponseParserPtr>();
    QVERIFY(parser);
    int elements = 0;
    xmlSAXHandler handler{};
    // libxml2 calls startElementNs only if this field holds the SAX2 magic number; without it the
    // counter would stay at 0. The other callbacks are null from the empty initializer, so their
    // events are ignored.
    handler.initialized = XML_SAX2_MAGIC;
    handler.startElementNs = [](void* ctx, const xmlChar*, const xmlChar*, const xmlChar*, int,
                                const xmlChar**, int, int, const xmlChar**) { ++*static_cast<int*>(ctx); };
    Error error;
    QVERIFY(parser->parse(&handler, &elements, &error));
    // One start event each for rss, channel and title.
    QCOMPARE(elements, 3);

    auto bad = std::static_pointer_cast<AFXMLRequestOperation>(
        run(AFXMLRequestOperation::create(URLRequest(server.url("/bad")))));
    QVERIFY(!bad->error()); // the parser form records nothing until run
    // Running the parser over the truncated feed fails, and asking for a document yields null.
    // Only then is there an XML error, which the operation also reports as its general error.
    QVERIFY(!bad->responseXMLParser()->parse(&handler, &elements, &error));
    QVERIFY(!bad->responseXMLDocument());
    QVERIFY(bad->XMLError());
    QCOMPARE(bad->error(), bad->XMLError());

    auto entity = std::static_pointer_cast<AFXMLRequestOperation>(
        run(AFXMLRequestOperation::create(URLRequest(server.url("/entity")))));
    // The document type declares an entity that points at a local file. Parsing still has to
    // succeed, with the reference left without content.
    XMLDocumentPtr doc = entity->responseXMLDocument();
    QVERIFY(doc);
    // libxml2 returns an allocated string that the caller must release with xmlFree, so the text
    // is copied into a QByteArray first.
    xmlChar* text = xmlNodeGetContent(xmlDocGetRootElement(doc.get()));
    const QByteArray content(reinterpret_cast<const char*>(text));
    xmlFree(text);
    QVERIFY(content.isEmpty()); // the external entity was not loaded

    // The completion hands the parser to the success block on the main thread.
    bool delivered = false;
    // Uses the malformed feed on purpose: the success block receives a parser that has not run, so
    // broken XML does not turn the request into a failure.
    auto async = AFXMLRequestOperation::XMLParserRequestOperationWithRequest(
        URLRequest(server.url("/bad")),
        [&](const URLRequest&, const std::optional<HTTPURLResponse>& response,
            const XMLResponseParserPtr& p) {
            delivered = DispatchQueue::isMainThread() && p && response->statusCode() == 200;
        },
        nullptr);
    async->start();
    // The block runs on the main thread, so the test has to keep processing events and cannot
    // block in waitUntilFinished().
    QTRY_VERIFY(delivered);
}

void TestNetworkBodies::propertyListOperations() {
    FakeHttpServer server;
    server.route("GET", "/ok.plist",
                 FakeHttpReply::text(
                     "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>a</key><integer>1</integer>"
                     "</dict></plist>",
                     "application/x-plist"));
    server.route("GET", "/bad.plist", FakeHttpReply::text("nonsense", "application/x-plist"));
    QVariant value;
    Error failure;
    // Both the success and the failure block count here, so the waits end whichever one runs, and
    // a second unexpected call before the next check would upset the count.
    int calls = 0;
    auto ok = AFPropertyListRequestOperation::propertyListRequestOperationWithRequest(
        URLRequest(server.url("/ok.plist")),
        [&](const URLRequest&, const auto&, const QVariant& v) {
            value = v;
            ++calls;
        },
        [&](const URLRequest&, const auto&, const Error& e, const QVariant&) {
            failure = e;
            ++calls;
        });
    ok->start();
    QTRY_COMPARE(calls, 1);
    QCOMPARE(value.toMap().value("a").toInt(), 1);
    QCOMPARE(std::static_pointer_cast<AFPropertyListRequestOperation>(ok)->propertyListFormat(),
             AFPropertyListRequestOperation::PropertyListXMLFormat);
    // The response object stays the raw bytes, while the decoded map reaches only the success
    // block.
    QCOMPARE(ok->responseObject().toByteArray().left(5), QByteArray("<?xml"));

    // The content type is acceptable but the text is no property list, so the failure comes from
    // decoding. The count goes from 1 to 2, and the block must get the same error the operation
    // keeps.
    auto bad = AFPropertyListRequestOperation::propertyListRequestOperationWithRequest(
        URLRequest(server.url("/bad.plist")),
        [&](const URLRequest&, const auto&, const QVariant&) { ++calls; },
        [&](const URLRequest&, const auto&, const Error& e, const QVariant&) {
            failure = e;
            ++calls;
        });
    bad->start();
    QTRY_COMPARE(calls, 2);
    QCOMPARE(failure.code(), 3840);
    QCOMPARE(bad->error(), failure);
}

void TestNetworkBodies::imageOperations() {
    QImage source(3, 2, QImage::Format_ARGB32);
    source.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    // QImage::save needs an open, writable device; the encoded bytes land in png, which the server
    // then serves.
    buffer.open(QIODevice::WriteOnly);
    source.save(&buffer, "PNG");
    FakeHttpServer server;
    server.route("GET", "/a.png", FakeHttpReply::text(png, "image/png"));
    server.route("GET", "/broken.png", FakeHttpReply::text("not an image", "image/png"));

    QSize size;
    // The processing block doubles the 3 by 2 image, so a size of 6 by 4 shows that success
    // receives the processed image and not the downloaded one. The size starts out invalid, so the
    // wait cannot end early.
    auto op = AFImageRequestOperation::imageRequestOperationWithRequest(
        URLRequest(server.url("/a.png")), [](const QImage& i) { return i.scaled(6, 4); },
        [&](const URLRequest&, const auto&, const QImage& image) { size = image.size(); }, nullptr);
    op->start();
    QTRY_COMPARE(size, QSize(6, 4));

    Error error;
    // The type is image/png but the bytes cannot be decoded, so the error comes from reading the
    // image. It has the same code as an unacceptable content type in the XML test.
    auto broken = AFImageRequestOperation::imageRequestOperationWithRequest(
        URLRequest(server.url("/broken.png")), nullptr, nullptr,
        [&](const URLRequest&, const auto&, const Error& e) { error = e; });
    broken->start();
    QTRY_VERIFY(error);
    QCOMPARE(error.code(), -1016);
}

void TestNetworkBodies::oauthSignature() {
    AFOAuth1Client client(QUrl("https://api.twitter.com/1.1/"), "xvz1evFS4wEEPTGEFPHBog",
                          "kAcSOqF21Fu85e7zjz7ZN2U4ZRhfV3WpwPAoE3Z7kBw");
    auto token = std::make_shared<AFOAuth1Token>("370773112-GmHxMAgYyLbNEtIKZeRNFsMKPR9EyMZeS9weJAEb",
                                                 "LswwdoUaIvS8ltyTt5jkRh4J50vUPVVHtR2YPi5kE", QString(),
                                                 QDateTime(), false);
    // The nonce and timestamp are fixed because they are part of the signed text; fresh ones would
    // change the signature on each run. Request parameters and oauth_ parameters are signed
    // together.
    const QVariantMap parameters{{"include_entities", "true"},
                                 {"status", "Hello Ladies + Gentlemen, a signed OAuth request!"},
                                 {"oauth_consumer_key", "xvz1evFS4wEEPTGEFPHBog"},
                                 {"oauth_nonce", "kYjzVBB8Y0ZFabxSWbWovY3uYSQ2pTgmZeNu2VS4cg"},
                                 {"oauth_signature_method", "HMAC-SHA1"},
                                 {"oauth_timestamp", "1318622958"},
                                 {"oauth_token", token->key},
                                 {"oauth_version", "1.0"}};
    // The HMAC-SHA1 key is built from the consumer secret and the token secret, so a change to the
    // escaping, the parameter order, the URL or either secret shows up as a different string.
    QCOMPARE(client.OAuthSignatureForMethod("POST", "statuses/update.json", parameters, token),
             QStringLiteral("hCtSmYh+iHYCEqBWrE7C7hYmtUk="));

    // Without a token the key ends in "&": the signature matches one made with an empty token secret.
    auto emptySecret = std::make_shared<AFOAuth1Token>("k", "", QString(), QDateTime(), false);
    QCOMPARE(client.OAuthSignatureForMethod("GET", "x", {{"a", "1"}}, nullptr),
             client.OAuthSignatureForMethod("GET", "x", {{"a", "1"}}, emptySecret));
    QCOMPARE(client.escaped("a~b*c[d].e f"), QStringLiteral("a%7Eb*c[d].e%20f"));
    client.signatureMethod = AFOAuth1Client::PlainTextSignatureMethod;
    QVERIFY(client.OAuthSignatureForMethod("GET", "x", {}, nullptr).isEmpty());
}

void TestNetworkBodies::oauthHeader() {
    AFOAuth1Client client(QUrl("http://h.example/"), "ck", "cs");
    // The token set here supplies the oauth_token value expected in the header.
    client.accessToken = std::make_shared<AFOAuth1Token>("tk", "ts", QString(), QDateTime(), false);
    const QString header =
        client.authorizationHeaderForMethod("GET", "x", {{"q", "1"}, {"oauth_callback", "cb://x"}});
    QVERIFY(header.startsWith(
        "OAuth oauth_callback=\"cb%3A%2F%2Fx\", oauth_consumer_key=\"ck\", oauth_nonce=\""));
    QVERIFY(header.contains("oauth_signature=\""));
    QVERIFY(header.contains("oauth_token=\"tk\""));
    QVERIFY(!header.contains("q=\""));
    // Ordinary requests are signed by the client itself, without a separate call for the header,
    // and have cookie handling turned off.
    const URLRequest request = client.requestWithMethod("GET", "x", {{"q", "1"}});
    QVERIFY(request.valueForHTTPHeaderField("Authorization").startsWith("OAuth "));
    QVERIFY(!request.HTTPShouldHandleCookies());
}

void TestNetworkBodies::oauthTokenFromQueryString() {
    QVERIFY(!AFOAuth1Token::fromQueryString(""));
    // A key without its secret is not a usable token, so the result is null.
    QVERIFY(!AFOAuth1Token::fromQueryString("oauth_token=k"));
    // Values are percent-decoded, so "k%20y" becomes "k y", and a field with an empty value does
    // not stop the rest from being read. Without a duration the expiration stays invalid.
    auto renewable = AFOAuth1Token::fromQueryString(
        "oauth_token=k%20y&oauth_token_secret=s&oauth_token_renewable=True&broken=&oauth_session_handle=h");
    QVERIFY(renewable);
    QCOMPARE(renewable->key, QStringLiteral("k y"));
    QCOMPARE(renewable->session, QStringLiteral("h"));
    QVERIFY(renewable->canBeRenewed());
    QVERIFY(!renewable->expiration.isValid());
    auto expiring =
        AFOAuth1Token::fromQueryString("oauth_token=k&oauth_token_secret=s&oauth_token_duration=60");
    // The duration counts in seconds from the time of parsing, so 60 must give an expiration one
    // minute ahead. The two seconds of slack cover the time between parsing and the check.
    QVERIFY(qAbs(QDateTime::currentDateTimeUtc().secsTo(expiring->expiration) - 60) <= 2);
    QVERIFY(!expiring->canBeRenewed());
}

void TestNetworkBodies::oauthThreeLeggedFlow() {
    FakeHttpServer server;
    server.route("POST", "/request_token",
                 FakeHttpReply::text("oauth_token=rt&oauth_token_secret=rs", "text/plain"));
    server.route("POST", "/access_token",
                 FakeHttpReply::text("oauth_token=at&oauth_token_secret=as", "text/plain"));
    AFOAuth1Client client(server.url("/"), "ck", "cs");
    QUrl opened;
    // Replaces the opening of a browser: the URL is recorded and true reports success. It has to
    // be set before the authorization starts.
    client.openURL = [&](const QUrl& url) {
        opened = url;
        return true;
    };
    AFOAuth1TokenPtr result;
    // Starts three steps: fetch a request token, open the authorize page with it, then trade it
    // for an access token once the callback URL arrives. Only the last step calls the success
    // block.
    client.authorizeUsingOAuthWithRequestTokenPath(
        "request_token", "authorize", QUrl("skimlark://oauth/callback"), "access_token", "POST",
        [&](const AFOAuth1TokenPtr& t) { result = t; },
        [](const Error& e) { QFAIL(qPrintable(e.debugDescription())); });
    // A valid URL here means that the first reply has been handled, since the address carries the
    // request token "rt".
    QTRY_VERIFY(opened.isValid());
    QCOMPARE(opened.path(), QStringLiteral("/authorize"));
    QCOMPARE(opened.query(), QStringLiteral("oauth_token=rt"));
    const FakeHttpRequest first = server.requests().first();
    // The callback address travels escaped in the Authorization header, and the request body stays
    // empty.
    QVERIFY(first.header("Authorization").contains("oauth_callback=\"skimlark%3A%2F%2Foauth%2Fcallback\""));
    QVERIFY(first.body.isEmpty());

    const QVariantMap info{
        {kAFApplicationLaunchOptionsURLKey, QUrl("skimlark://oauth/callback?oauth_verifier=v1")}};
    // Stands in for the application being launched with the callback URL. The authorization
    // listens for this notification and takes the verifier from the URL's query.
    NotificationCenter::defaultCenter().postNotificationName(kAFApplicationLaunchedWithURLNotification,
                                                             nullptr, info);
    QTRY_VERIFY(result);
    QCOMPARE(result->key, QStringLiteral("at"));
    // The client keeps the very token handed to the success block, as the comparison is between
    // shared pointers.
    QCOMPARE(client.accessToken, result);
    const FakeHttpRequest second = server.requests().last();
    QCOMPARE(second.path, QStringLiteral("/access_token"));
    // The exchange is signed with the request token "rt" and carries the verifier; "at" exists
    // only once this reply has come back.
    QVERIFY(second.header("Authorization").contains("oauth_verifier=\"v1\""));
    QVERIFY(second.header("Authorization").contains("oauth_token=\"rt\""));

    // A second callback URL no longer reaches the finished authorization.
    NotificationCenter::defaultCenter().postNotificationName(kAFApplicationLaunchedWithURLNotification,
                                                             nullptr, info);
    // Leaves time for a stray request to reach the server; the count must remain at the two
    // requests of the finished flow.
    QTest::qWait(200);
    QCOMPARE(server.requestCount(), 2);
}

// The test class is declared in a .cpp file, so its moc output has to be included below for the
// signal and slot code to be built.
QTEST_MAIN(TestNetworkBodies)
#include "tst_networkbodies.moc"
