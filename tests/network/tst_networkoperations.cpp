/*
 * Drives AFHTTPClient and its operations against local FakeHttpServer instances and checks
 * results, errors, callback threads and the requests that reached the server. Some slots go
 * through runAsync, which folds the success and failure callbacks into one Outcome; others use the
 * synchronous calls, or start or enqueue operations and turn the event loop until they end.
 * Callbacks come through the main queue unless another is set, so a slot must keep that loop
 * running while it waits. Each slot makes its own servers and clients, but the default TLS
 * configuration and the standard-paths test mode belong to the whole process.
 */
#include "AFHTTPClient.h"
#include "Dispatch.h"
#include "NotificationCenter.h"
#include "FakeHttpServer.h"
#include "QVJSONRequestOperation.h"

#include <QSignalSpy>
#include <QSslConfiguration>
#include <QDir>
#include <QMutex>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

// What one callback left behind. With done set and succeeded unset the call failed and error tells
// why; with both unset no callback came.
struct Outcome {
    bool done = false;
    bool succeeded = false;
    QVariant object;
    Error error;
    AFHTTPRequestOperationPtr operation;
    bool onMainThread = false;
};

// Runs one asynchronous call and waits for its single callback.
template <typename Call> Outcome runAsync(Call call) {
    auto outcome = std::make_shared<Outcome>();
    int calls = 0;
    // The call receives the success handler first and the failure handler second; the test lambdas
    // hand them on as s and f. Exactly one of the two is expected to run, and each notes the
    // thread it ran on.
    call(
        [outcome, &calls](const AFHTTPRequestOperationPtr& op, const QVariant& object) {
            ++calls;
            outcome->done = true;
            outcome->succeeded = true;
            outcome->object = object;
            outcome->operation = op;
            outcome->onMainThread = DispatchQueue::isMainThread();
        },
        [outcome, &calls](const AFHTTPRequestOperationPtr& op, const Error& error) {
            ++calls;
            outcome->done = true;
            outcome->error = error;
            outcome->operation = op;
            outcome->onMainThread = DispatchQueue::isMainThread();
        });
    // qFail records the failure but does not leave this function, so the caller still gets an
    // outcome, with done unset.
    if (!QTest::qWaitFor([&] { return outcome->done; }, 15000))
        QTest::qFail("the callback never came", __FILE__, __LINE__);
    // The loop turns a little longer so that a wrong second callback has time to arrive and be
    // counted. A count other than one only prints a warning; it does not fail the test.
    QTest::qWait(20);
    if (calls != 1)
        qWarning("callback ran %d times", calls);
    return *outcome;
}

std::shared_ptr<AFHTTPClient> jsonClient(const FakeHttpServer& server,
                                         const QString& accept = "application/json") {
    // The base path ends in a slash, so a relative path such as "items" becomes /api/items, the
    // form in which the routes are registered.
    auto client = std::make_shared<AFHTTPClient>(server.url("/api/"));
    client->registerHTTPOperationClass<QVJSONRequestOperation>();
    // The Accept value matters beyond the header: rawBodyWithoutMatchingClass registers the same
    // class, asks for another type and gets the raw bytes.
    client->setDefaultHeader("Accept", accept);
    return client;
}

} // namespace

class TestNetworkOperations : public QObject {
    Q_OBJECT

private slots:
    void jsonGetDeliversDecodedValueOnMainThread();
    void statusAndContentType_data();
    void statusAndContentType();
    void jsonBodies_data();
    void jsonBodies();
    void errorStatusKeepsDecodedBody();
    void synchronousJsonCalls();
    void synchronousDecodeFailureIsReported();
    void synchronousCallWorksFromWorkerThread();
    void rawBodyWithoutMatchingClass();
    void requestsCarryParametersAndHeaders();
    void transportFailures_data();
    void transportFailures();
    void timeoutGivesTimedOut();
    void cancelBeforeStartGivesCancelled();
    void cancellationFlagEndsSynchronousCall();
    void cancelAllStopsQueuedOperations();
    void chunkedReplyIsJoined();
    void doubleSlashPathGoesToTheBaseHost();
    void redirectDropsAuthorizationForOtherHost();
    void selfSignedServerIsRefusedUnlessTrusted();
    void outputStreamReceivesBody();
    void failingOutputStreamEndsTheLoad();
    void queueWidthLimitsConcurrency();
    void mainThreadKeepsWorkingDuringSynchronousCall();
    void postRedirectBecomesGet();
    void pauseAndResumeAskForTheRest();
    void operationNotificationsOnMainThread();
    void batchReportsProgressThenCompletion();
    void cancelByMethodAndPath();
    void dumpLeavesSecretsOut();
    void credentialAnswersChallengeOnce();
    void pausedOperationStaysOutOfItsQueueUntilResumed();
    void dependentOperationWaitsForItsDependency();
    void destroyedClientCancelsItsCalls_data();
    void destroyedClientCancelsItsCalls();
};

void TestNetworkOperations::jsonGetDeliversDecodedValueOnMainThread() {
    FakeHttpServer server;
    server.route("GET", "/api/items", FakeHttpReply::json(R"([1,2,{"a":null}])"));
    auto client = jsonClient(server);
    const Outcome o = runAsync([&](auto s, auto f) { client->getPath("items", {}, s, f); });
    QVERIFY(o.succeeded);
    QVERIFY(o.onMainThread);
    const QVariantList list = o.object.toList();
    QCOMPARE(list.size(), 3);
    QCOMPARE(list[0].toInt(), 1);
    // A JSON null has to arrive as a null pointer value. A key that is missing would give an
    // invalid variant here, so the two stay distinct.
    QCOMPARE(list[2].toMap().value("a").typeId(), QMetaType::Nullptr);
    QCOMPARE(o.operation->className(), QStringLiteral("QVJSONRequestOperation"));
}

// An error code of 0 marks a row that must succeed; its description is not looked at. The other
// rows give the exact message, since the test compares the whole text.
void TestNetworkOperations::statusAndContentType_data() {
    QTest::addColumn<QString>("operationClass");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("errorCode");
    QTest::addColumn<QString>("description");

    // The base class puts no condition on the content type, only on the status, so image/png
    // passes here.
    QTest::newRow("plain 200 any type")
        << "AFHTTPRequestOperation" << 200 << QByteArray("image/png") << QByteArray("xx") << 0 << "";
    QTest::newRow("plain 404") << "AFHTTPRequestOperation" << 404 << QByteArray("application/json")
                               << QByteArray(R"({"e":1})") << -1011
                               << "Expected status code in (200-299), got 404";
    // A redirect that names no target cannot be followed, so the 302 itself becomes the final
    // reply and fails the status check.
    QTest::newRow("plain 302 without location")
        << "AFHTTPRequestOperation" << 302 << QByteArray("text/html") << QByteArray("moved") << -1011
        << "Expected status code in (200-299), got 302";
    // This row and the next differ only in the class: the same text/plain reply passes here and is
    // refused by the stricter class with its shorter list.
    QTest::newRow("json accepts text/plain")
        << "QVJSONRequestOperation" << 200 << QByteArray("text/plain") << QByteArray("[1,2]") << 0 << "";
    QTest::newRow("strict json refuses text/plain")
        << "AFJSONRequestOperation" << 200 << QByteArray("text/plain") << QByteArray("[1,2]") << -1016
        << "Expected content type {(application/json, text/javascript, text/json)}, got text/plain";
    QTest::newRow("json refuses xml")
        << "QVJSONRequestOperation" << 200 << QByteArray("application/xml") << QByteArray("<a/>") << -1016
        << "Expected content type {(*/*, application/json, text/html, "
           "text/javascript, text/json, text/plain)}, got application/xml";
    // A reply without a Content-Type is judged as application/octet-stream, which is not in the
    // list, so a valid JSON body does not save it.
    QTest::newRow("no type is octet-stream")
        << "QVJSONRequestOperation" << 200 << QByteArray() << QByteArray("[1]") << -1016
        << "Expected content type {(*/*, application/json, text/html, "
           "text/javascript, text/json, text/plain)}, got application/octet-stream";
    // With no body the type is not held against the reply: text/html would be refused by this
    // class if there were anything to decode.
    QTest::newRow("wrong type with empty body")
        << "AFJSONRequestOperation" << 200 << QByteArray("text/html") << QByteArray() << 0 << "";
    // This reply breaks both rules, and the status must be the one reported; a maintainer who
    // swaps the two checks would get -1016 here.
    QTest::newRow("status wins over type")
        << "AFJSONRequestOperation" << 500 << QByteArray("text/html") << QByteArray("oops") << -1011
        << "Expected status code in (200-299), got 500";
}

void TestNetworkOperations::statusAndContentType() {
    QFETCH(QString, operationClass);
    QFETCH(int, status);
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, body);
    QFETCH(int, errorCode);
    QFETCH(QString, description);

    FakeHttpServer server;
    server.route("GET", "/api/x.json", FakeHttpReply::text(body, contentType, status));
    AFHTTPClient client(server.url("/api/"));
    // The class is registered by its name, so the call can fail on an unknown one; a mistyped row
    // then stops here and not in a confusing later check.
    QVERIFY(client.registerHTTPOperationClass(operationClass));
    const Outcome o = runAsync([&](auto s, auto f) { client.getPath("x.json", {}, s, f); });
    QCOMPARE(o.operation->className(), operationClass);
    // Successful rows end here, as the checks below read an error that they do not have.
    if (errorCode == 0) {
        QVERIFY2(o.succeeded, qPrintable(o.error.debugDescription()));
        return;
    }
    QVERIFY(!o.succeeded);
    QCOMPARE(o.error.domain(), AFNetworkingErrorDomain);
    QCOMPARE(o.error.code(), errorCode);
    QCOMPARE(o.error.localizedDescription(), description);
    // The recovery suggestion carries the reply's text, for instance "oops" in the last row, so a
    // caller can show what the server said.
    QCOMPARE(o.error.localizedRecoverySuggestion(), QString::fromUtf8(body));
    // The error handed to the callback and the one stored in the operation must agree.
    QCOMPARE(o.error, o.operation->error());
}

void TestNetworkOperations::jsonBodies_data() {
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("succeeds");
    QTest::addColumn<QVariant>("expected");

    // An empty body and a single space both succeed with an invalid variant, so success alone does
    // not tell a caller that there is a value.
    QTest::newRow("empty body") << QByteArray("application/json") << QByteArray() << true << QVariant();
    QTest::newRow("single space") << QByteArray("application/json") << QByteArray(" ") << true << QVariant();
    // The top level has to be an array or an object. A bare string or number counts as a decoding
    // failure, just like broken syntax.
    QTest::newRow("string fragment") << QByteArray("application/json") << QByteArray("\"ok\"") << false
                                     << QVariant();
    QTest::newRow("number fragment") << QByteArray("application/json") << QByteArray("42") << false
                                     << QVariant();
    QTest::newRow("invalid") << QByteArray("application/json") << QByteArray("{nope") << false << QVariant();
    QTest::newRow("object") << QByteArray("text/html") << QByteArray(R"({"k":"v"})") << true
                            << QVariant(QVariantMap{{"k", "v"}});
    // The byte e9 is é in Latin-1 but an incomplete sequence in UTF-8, so this row passes as
    // intended only if the charset in the header is followed.
    QTest::newRow("latin-1 charset") << QByteArray("application/json; charset=ISO-8859-1")
                                     << QByteArray("[\"caf\xe9\"]") << true
                                     << QVariant(QVariantList{QStringLiteral(u"café")});
    QTest::newRow("text/plain without charset is latin-1")
        << QByteArray("text/plain") << QByteArray("[\"\xe9\"]") << true
        << QVariant(QVariantList{QStringLiteral(u"é")});
    // The two bytes c3 a9 are one é in UTF-8; read as Latin-1, as in the row above, they would
    // give two characters.
    QTest::newRow("json without charset is utf-8")
        << QByteArray("application/json") << QByteArray("[\"\xc3\xa9\"]") << true
        << QVariant(QVariantList{QStringLiteral(u"é")});
    // The three bytes of the mark stand before the bracket and must be dropped, or the parser
    // would meet them first.
    QTest::newRow("utf-8 byte-order mark") << QByteArray("application/json") << QByteArray("\xef\xbb\xbf[1]")
                                           << true << QVariant(QVariantList{1});
    // The byte 8e cannot start a character in UTF-8, so the first decoding fails; in Mac Roman it
    // is é, and the load still succeeds.
    QTest::newRow("bad utf-8 falls back to mac roman")
        << QByteArray("application/json") << QByteArray("[\"\x8e\"]") << true
        << QVariant(QVariantList{QStringLiteral(u"é")});
}

void TestNetworkOperations::jsonBodies() {
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, body);
    QFETCH(bool, succeeds);
    QFETCH(QVariant, expected);

    FakeHttpServer server;
    server.route("GET", "/api/doc", FakeHttpReply::text(body, contentType));
    auto client = jsonClient(server);
    const Outcome o = runAsync([&](auto s, auto f) { client->getPath("doc", {}, s, f); });
    QCOMPARE(o.succeeded, succeeds);
    if (succeeds) {
        QCOMPARE(o.object, expected);
    } else {
        // Decoding failures carry the Cocoa domain and code 3840, unlike status and type failures,
        // which use AFNetworkingErrorDomain. Callers can tell the two apart by the domain.
        QCOMPARE(o.error.domain(), Error::CocoaErrorDomain);
        QCOMPARE(o.error.code(), 3840);
        QCOMPARE(o.operation->error(), o.error);
    }
}

void TestNetworkOperations::errorStatusKeepsDecodedBody() {
    FakeHttpServer server;
    server.route("GET", "/api/secret", FakeHttpReply::json(R"({"error":"denied"})", 401));
    auto client = jsonClient(server);
    const Outcome o = runAsync([&](auto s, auto f) { client->getPath("secret", {}, s, f); });
    QVERIFY(!o.succeeded);
    QCOMPARE(o.error.code(), -1011);
    // The cast is unchecked. It relies on jsonClient having registered QVJSONRequestOperation and
    // on the request having been given that class; an operation of an unrelated class would make
    // it undefined behaviour.
    auto json = std::static_pointer_cast<AFJSONRequestOperation>(o.operation);
    // The body is decoded although the status was refused, so the server's own explanation stays
    // available.
    QCOMPARE(json->responseJSON().toMap().value("error").toString(), QStringLiteral("denied"));
}

void TestNetworkOperations::synchronousJsonCalls() {
    FakeHttpServer server;
    server.route("GET", "/api/list", FakeHttpReply::json("[1,2,3]"));
    server.route("GET", "/api/missing", FakeHttpReply::json(R"({"message":"no such thing"})", 404));
    auto client = jsonClient(server);

    Error error;
    AFHTTPRequestOperationPtr op;
    // A time-out of 0 stands for no wish: the request below carries the default, while the call
    // with 30 carries just that value.
    QVariant result = client->synchronouslyGetPath("list", {}, 0, &op, &error);
    QVERIFY(!error);
    QCOMPARE(result.toList().size(), 3);
    QVERIFY(op && op->isFinished());
    QCOMPARE(op->request().timeoutInterval(), URLRequest::DefaultTimeoutInterval);

    result = client->synchronouslyGetPath("missing", {}, 30, &op, &error);
    QCOMPARE(error.code(), -1011);
    // An error does not empty the result: on a refused status the decoded body is returned beside
    // it. Callers must look at the error, not at the result, to learn whether the call worked.
    QCOMPARE(result.toMap().value("message").toString(), QStringLiteral("no such thing"));
    QCOMPARE(op->request().timeoutInterval(), 30.0);

    // Null locations still give the result; a negative time-out counts as none.
    result = client->synchronouslyGetPath("list", {}, -5, nullptr, nullptr);
    QCOMPARE(result.toList().size(), 3);
}

void TestNetworkOperations::synchronousDecodeFailureIsReported() {
    FakeHttpServer server;
    server.route("GET", "/api/broken", FakeHttpReply::json("{\"a\":"));
    auto client = jsonClient(server);
    Error error;
    // The document breaks off after the colon. Unlike a refused status, a body that cannot be
    // decoded leaves an invalid result.
    const QVariant result = client->synchronouslyGetPath("broken", {}, 0, nullptr, &error);
    QVERIFY(!result.isValid());
    QCOMPARE(error.domain(), Error::CocoaErrorDomain);
    QCOMPARE(error.code(), 3840);
}

void TestNetworkOperations::synchronousCallWorksFromWorkerThread() {
    FakeHttpServer server;
    server.route("GET", "/api/list", FakeHttpReply::json("[7]").withDelay(50));
    auto client = jsonClient(server);
    QVariant result;
    Error error;
    // The function given to QThread::create runs without an event loop of its own, so the
    // synchronous call must manage its waiting there without help from the caller.
    std::unique_ptr<QThread> worker(
        QThread::create([&] { result = client->synchronouslyGetPath("list", {}, 5, nullptr, &error); }));
    worker->start();
    // Waiting this way, and not with QThread::wait, keeps the main queue served while the worker
    // is in its call. The result and the error are read only once the worker has finished, so they
    // need no lock.
    QVERIFY(QTest::qWaitFor([&] { return worker->isFinished(); }, 10000));
    QVERIFY(!error);
    QCOMPARE(result, QVariant(QVariantList{7}));
}

void TestNetworkOperations::rawBodyWithoutMatchingClass() {
    FakeHttpServer server;
    server.route("GET", "/feed", FakeHttpReply::text("<rss/>", "application/rss+xml"));
    AFHTTPClient client(server.url("/"));
    client.registerHTTPOperationClass<QVJSONRequestOperation>();
    client.setDefaultHeader("Accept", "application/rss+xml");
    Error error;
    const QVariant result = client.synchronouslyGetPath("feed", {}, 30, nullptr, &error);
    QVERIFY(!error);
    // Without a decoding class the variant holds the bytes as received, so the caller has to know
    // which of the two forms to expect.
    QCOMPARE(result.typeId(), QMetaType::QByteArray);
    QCOMPARE(result.toByteArray(), QByteArray("<rss/>"));
}

void TestNetworkOperations::requestsCarryParametersAndHeaders() {
    FakeHttpServer server;
    // The star takes any method, so GET, POST and DELETE all reach this one route.
    server.route("*", "/api/items", FakeHttpReply::json("{}"));
    auto client = jsonClient(server);
    client->setAuthorizationHeaderWithUsername("user", "p@ss");

    // The pairs are given with b first and expected with a first: the query is ordered by key. The
    // space becomes %20 and not a plus sign.
    client->synchronouslyGetPath("items", {{"b", 2}, {"a", "x y"}}, 0, nullptr, nullptr);
    // A list is written as one tags[] pair for each element, and for POST the pairs go into the
    // body.
    client->synchronouslyPostPath("items", {{"tags", QVariantList{"a", "b"}}}, 0, nullptr, nullptr);
    client->synchronouslyDeletePath("items", {{"id", 5}}, 0, nullptr, nullptr);
    AFRequestSettings json;
    json.parameterEncoding = AFJSONParameterEncoding;
    // The same DELETE as before, but the JSON encoding moves its parameters from the query into
    // the body and brings a matching Content-Type.
    client->synchronouslyDeletePath("items", {{"id", 5}}, 0, nullptr, nullptr, json);
    // No parameters means no body at all, and then no Content-Type either.
    client->synchronouslyPostPath("items", {}, 0, nullptr, nullptr);

    // The calls were synchronous, so the recorded requests stand in the order of the calls and can
    // be checked by index.
    const auto requests = server.requests();
    QCOMPARE(requests.size(), 5);
    QCOMPARE(requests[0].method, QByteArray("GET"));
    QCOMPARE(requests[0].path, QStringLiteral("/api/items"));
    QCOMPARE(requests[0].rawQuery, QStringLiteral("a=x%20y&b=2"));
    QCOMPARE(requests[0].header("Authorization"), QByteArray("Basic ") + QByteArray("user:p@ss").toBase64());
    QVERIFY(requests[0].header("User-Agent").contains(" ("));
    QCOMPARE(requests[1].body, QByteArray("tags[]=a&tags[]=b"));
    QCOMPARE(requests[1].header("Content-Type"),
             QByteArray("application/x-www-form-urlencoded; charset=utf-8"));
    QCOMPARE(requests[2].rawQuery, QStringLiteral("id=5"));
    QVERIFY(requests[2].body.isEmpty());
    QCOMPARE(requests[3].header("Content-Type"), QByteArray("application/json; charset=utf-8"));
    QCOMPARE(requests[3].body, QByteArray(R"({"id":5})"));
    QVERIFY(requests[4].body.isEmpty());
    QVERIFY(!requests[4].hasHeader("Content-Type"));
    // The per-call encoding did not stick to the client.
    QCOMPARE(client->parameterEncoding(), AFFormURLParameterEncoding);
}

void TestNetworkOperations::transportFailures_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<int>("code");
    // The port is asked for while the rows are built and expected to be still closed when the row
    // runs; connecting there is what must give -1004.
    const QString closed = QStringLiteral("http://127.0.0.1:%1/").arg(FakeHttpServer::closedPort());
    QTest::newRow("closed port") << closed << -1004;
    // Schemes other than HTTP must be turned away with -1002, whatever they point to. The test
    // also checks that no body comes back, so a local file cannot be read this way.
    QTest::newRow("file url") << "file:///etc/passwd" << -1002;
    QTest::newRow("ftp url") << "ftp://127.0.0.1/x" << -1002;
    QTest::newRow("data url") << "data:text/plain,hi" << -1002;
}

void TestNetworkOperations::transportFailures() {
    QFETCH(QString, url);
    QFETCH(int, code);
    // The braces matter: with parentheses this line would declare a function that takes a QUrl and
    // would not create a client.
    AFHTTPClient client{QUrl(url)};
    Error error;
    // The null path adds nothing, so the address of the row itself is requested.
    const QVariant result = client.synchronouslyGetPath(QString(), {}, 5, nullptr, &error);
    QCOMPARE(error.domain(), Error::URLErrorDomain);
    QCOMPARE(error.code(), code);
    QVERIFY(result.toByteArray().isEmpty());
}

void TestNetworkOperations::timeoutGivesTimedOut() {
    FakeHttpServer server;
    server.route("GET", "/slow", FakeHttpReply::json("[]").withDelay(3000));
    AFHTTPClient client(server.url("/"));
    Error error;
    QElapsedTimer timer;
    timer.start();
    client.synchronouslyGetPath("slow", {}, 0.3, nullptr, &error);
    QCOMPARE(error.domain(), Error::URLErrorDomain);
    QCOMPARE(error.code(), -1001);
    // The reply is held back for 3000 ms. Returning within 2500 shows that the time-out of 0.3 s
    // ended the call, and not the arrival of the reply.
    QVERIFY(timer.elapsed() < 2500);
}

void TestNetworkOperations::cancelBeforeStartGivesCancelled() {
    FakeHttpServer server;
    server.route("GET", "/x", FakeHttpReply::json("[]"));
    AFHTTPClient client(server.url("/"));
    auto op =
        client.HTTPRequestOperationWithRequest(client.requestWithMethod("GET", "x", {}), nullptr, nullptr);
    // Cancelling marks the operation but does not finish it; start is still needed to bring it to
    // its end. The second cancel must change nothing.
    op->cancel();
    op->cancel();
    QVERIFY(op->isCancelled());
    QVERIFY(!op->isFinished());
    // A start after the cancellation goes straight to the end with -999. The request count of zero
    // below shows that the server never heard of it.
    op->start();
    op->waitUntilFinished();
    QCOMPARE(op->error().code(), -999);
    QCOMPARE(op->error().domain(), Error::URLErrorDomain);
    QCOMPARE(server.requestCount(), 0);
    op->cancel(); // finished: nothing happens
    QCOMPARE(op->error().code(), -999);
}

void TestNetworkOperations::cancellationFlagEndsSynchronousCall() {
    FakeHttpServer server;
    server.route("GET", "/slow", FakeHttpReply::json("[]").withDelay(3000));
    AFHTTPClient client(server.url("/"));
    // Atomic, so the flag can be read from whichever thread asks for it. It and the timer's lambda
    // refer to locals, which outlive the synchronous call.
    std::atomic<bool> stop{false};
    AFRequestSettings settings;
    settings.isCancelled = [&] { return stop.load(); };
    // This timer can fire only because the synchronous call keeps the main event loop turning; if
    // the call blocked the thread, the flag would stay unset until the call had ended.
    QTimer::singleShot(100, [&] { stop = true; });
    Error error;
    QElapsedTimer timer;
    timer.start();
    client.synchronouslyGetPath("slow", {}, 10, nullptr, &error, settings);
    QCOMPARE(error.code(), -999);
    QVERIFY(timer.elapsed() < 2500);
}

void TestNetworkOperations::cancelAllStopsQueuedOperations() {
    FakeHttpServer server;
    server.route("GET", "/slow", FakeHttpReply::json("[]").withDelay(2000));
    AFHTTPClient client(server.url("/"));
    // With a width of one, the first operation runs while the other two wait, so the cancellation
    // meets both states.
    client.operationQueue().setMaxConcurrentOperationCount(1);
    QList<Error> errors;
    for (int i = 0; i < 3; ++i)
        client.getPath("slow", {}, nullptr, [&](const auto&, const Error& e) { errors << e; });
    QTest::qWait(100);
    client.operationQueue().cancelAllOperations();
    // The waiting operations must report their failure too, although they never ran, or the count
    // would stop at one.
    QVERIFY(QTest::qWaitFor([&] { return errors.size() == 3; }, 5000));
    for (const Error& e : errors)
        QCOMPARE(e.code(), -999);
    // At most the first request can have left. None is allowed as well, in case it had not arrived
    // within the 100 ms.
    QVERIFY(server.requestCount() <= 1);
}

void TestNetworkOperations::chunkedReplyIsJoined() {
    FakeHttpServer server;
    const QByteArray body = R"({"items":["one","two","three","four"]})";
    server.route("GET", "/api/c", FakeHttpReply::json(body).withChunking());
    // The next two routes break the connection at different moments, within the body and before
    // the response; both must give -1005. A body that was cut is then reported as a lost
    // connection and not as bad JSON.
    server.route("GET", "/api/cut", FakeHttpReply::json(body).withCut(FakeHttpReply::Cut::MidBody));
    server.route("GET", "/api/drop", FakeHttpReply::json(body).withCut(FakeHttpReply::Cut::BeforeResponse));
    auto client = jsonClient(server);
    Error error;
    QVariant result = client->synchronouslyGetPath("c", {}, 5, nullptr, &error);
    QVERIFY(!error);
    QCOMPARE(result.toMap().value("items").toList().size(), 4);

    client->synchronouslyGetPath("cut", {}, 5, nullptr, &error);
    QCOMPARE(error.domain(), Error::URLErrorDomain);
    QCOMPARE(error.code(), -1005);
    client->synchronouslyGetPath("drop", {}, 5, nullptr, &error);
    QCOMPARE(error.code(), -1005);
}

void TestNetworkOperations::doubleSlashPathGoesToTheBaseHost() {
    // Read as a network-path reference, the path would name a closed loopback port. Qt's HTTP
    // engine sends repeated slashes of a path as one, so the server may see either form.
    FakeHttpServer server;
    const QString path = QStringLiteral("//127.0.0.1:%1/feed").arg(FakeHttpServer::closedPort());
    for (const QString& seen : {path, path.mid(1)})
        server.route("GET", seen, FakeHttpReply::text("<rss/>", "application/rss+xml"));
    AFHTTPClient client(server.url(""));
    Error error;
    const QVariant body = client.synchronouslyGetPath(path, {}, 5, nullptr, &error);
    QVERIFY2(!error, qPrintable(error.debugDescription()));
    QCOMPARE(body.toByteArray(), QByteArray("<rss/>"));
    // One request at this server shows that the text after the slashes was kept as a path and not
    // used as a host.
    QCOMPARE(server.requestCount(), 1);
}

void TestNetworkOperations::redirectDropsAuthorizationForOtherHost() {
    FakeHttpServer target;
    target.route("GET", "/landing", FakeHttpReply::json("[]"));
    FakeHttpServer origin;
    // The relative target stays on the same server, so the header may go along; the target of
    // /away names the other server in full.
    origin.route("GET", "/same", FakeHttpReply::status(302).withHeader("Location", "/here"));
    origin.route("GET", "/here", FakeHttpReply::json("[1]"));
    origin.route("GET", "/away",
                 FakeHttpReply::status(301).withHeader("Location", target.url("/landing").toEncoded()));
    AFHTTPClient client(origin.url("/"));
    client.setAuthorizationHeaderWithToken("s3cret");

    Error error;
    QCOMPARE(client.synchronouslyGetPath("same", {}, 5, nullptr, &error).toByteArray(), QByteArray("[1]"));
    QVERIFY(!error);
    // The last request is the followed one, since the client goes to /here only after the reply
    // from /same.
    QCOMPARE(origin.requests().last().path, QStringLiteral("/here"));
    QVERIFY(origin.requests().last().hasHeader("Authorization"));

    client.synchronouslyGetPath("away", {}, 5, nullptr, &error);
    QVERIFY(!error);
    QCOMPARE(target.requestCount(), 1);
    // The redirect is still followed and succeeds; only the token stays behind, because the new
    // server has no claim to it.
    QVERIFY(!target.requests().first().hasHeader("Authorization"));
}

void TestNetworkOperations::selfSignedServerIsRefusedUnlessTrusted() {
    FakeHttpServer server(FakeHttpServer::Tls::SelfSigned);
    server.route("GET", "/secure", FakeHttpReply::json("[true]"));
    AFHTTPClient client(server.url("/"));
    client.setAllowsInvalidSSLCertificate(true); // must not weaken anything
    Error error;
    client.synchronouslyGetPath("secure", {}, 5, nullptr, &error);
    QCOMPARE(error.domain(), Error::URLErrorDomain);
    QCOMPARE(error.code(), -1202);
    // The refusal comes during the handshake, before any HTTP request is sent, so not even the
    // path or the headers reach the server.
    QCOMPARE(server.requestCount(), 0);

    // A fresh server, so no connection of the refused attempt is reused.
    FakeHttpServer trusted(FakeHttpServer::Tls::SelfSigned);
    trusted.route("GET", "/secure", FakeHttpReply::json("[true]"));
    AFHTTPClient trustingClient(trusted.url("/"));
    // The default configuration is shared by the whole process, so the old value is kept here and
    // set again further down.
    const QSslConfiguration saved = QSslConfiguration::defaultConfiguration();
    QSslConfiguration trusting = saved;
    trusting.addCaCertificate(trusted.certificate());
    // The client above already exists at this point, so the load has to take up the default
    // configuration when it runs, not when its client is made.
    QSslConfiguration::setDefaultConfiguration(trusting);
    const QVariant result = trustingClient.synchronouslyGetPath("secure", {}, 5, nullptr, &error);
    QVERIFY2(!error, qPrintable(error.debugDescription()));
    QCOMPARE(result.toByteArray(), QByteArray("[true]"));

    // Pinning to certificates that do not include the server's refuses even a trusted server.
    FakeHttpServer pinned(FakeHttpServer::Tls::SelfSigned);
    pinned.route("GET", "/secure", FakeHttpReply::json("[true]"));
    AFHTTPClient pinningClient(pinned.url("/"));
    // The list of pinned certificates is empty, as checked below, so no certificate can match it.
    // The mode must then refuse the server and must not fall back to the ordinary check.
    pinningClient.setDefaultSSLPinningMode(AFSSLPinningModeCertificate);
    pinningClient.synchronouslyGetPath("secure", {}, 5, nullptr, &error);
    QSslConfiguration::setDefaultConfiguration(saved);
    QVERIFY(AFURLConnectionOperation::pinnedCertificates().isEmpty());
    QCOMPARE(error.code(), -1202);
    QCOMPARE(pinned.requestCount(), 0);
}

void TestNetworkOperations::outputStreamReceivesBody() {
    FakeHttpServer server;
    const QByteArray image(5000, 'x');
    server.route("GET", "/img.png", FakeHttpReply::text(image, "image/png"));
    QTemporaryDir dir;
    auto file = std::make_shared<QFile>(dir.filePath("img.png"));
    URLRequest request(server.url("/img.png"));
    auto op = AFHTTPRequestOperation::create(request);
    // The file is passed unopened, so opening it is left to the operation. With a stream set, the
    // body goes there and responseData stays empty.
    op->setOutputStream(file);
    qint64 progressTotal = 0;
    // The second argument is the running total, so the last report has to equal the size of the
    // image.
    op->setDownloadProgressBlock([&](qint64, qint64 total, qint64) { progressTotal = total; });
    op->start();
    QVERIFY(QTest::qWaitFor([&] { return op->isFinished(); }, 5000));
    QVERIFY(!op->error());
    QVERIFY(op->responseData().isEmpty());
    // Progress reports travel through a queue and may arrive after the operation counts as
    // finished, hence a wait and not a plain comparison.
    QVERIFY(QTest::qWaitFor([&] { return progressTotal == image.size(); }, 2000));
    // The result is read back through a second QFile, so it shows what has really reached the disk
    // and not what the first one still holds in its buffer.
    QFile written(dir.filePath("img.png"));
    QVERIFY(written.open(QIODevice::ReadOnly));
    QCOMPARE(written.readAll(), image);
}

namespace {
// An output that refuses every write.
class RefusingDevice : public QIODevice {
protected:
    qint64 readData(char*, qint64) override { return -1; }
    // QIODevice::write gets here only on an open device, so the operation must have opened it
    // first. The error string set before the return is the text that the test expects in the
    // error.
    qint64 writeData(const char*, qint64) override {
        setErrorString(QStringLiteral("disk full"));
        return -1;
    }
};
} // namespace

void TestNetworkOperations::failingOutputStreamEndsTheLoad() {
    FakeHttpServer server;
    // At 4 MiB, the body is far too large to be taken as a single small read, so the first refused
    // write comes with much of the load still ahead.
    server.route("GET", "/big", FakeHttpReply::text(QByteArray(4 << 20, 'x'), "application/octet-stream"));
    auto op = AFHTTPRequestOperation::create(URLRequest(server.url("/big")));
    op->setOutputStream(std::make_shared<RefusingDevice>());
    int failures = 0;
    Error error;
    op->setCompletionBlockWithSuccess(nullptr, [&](const auto&, const Error& e) {
        ++failures;
        error = e;
    });
    op->start();
    QTRY_COMPARE(failures, 1);
    // A failed write has its own code, and its description is the device's error text, passed on
    // unchanged.
    QCOMPARE(error.code(), 512);
    QCOMPARE(error.localizedDescription(), QStringLiteral("disk full"));
    // The connection went with the failed write, and nothing holds the operation any more.
    std::weak_ptr<AFHTTPRequestOperation> weak = op;
    // After this the slot owns nothing of the operation, so the weak pointer expires only when the
    // client code has let go too. A connection or callback that still held it would make the wait
    // below fail.
    op.reset();
    QTRY_VERIFY(weak.expired());
    // The failure must be reported once, even if more data was on its way when the write was
    // refused.
    QCOMPARE(failures, 1);
}

void TestNetworkOperations::queueWidthLimitsConcurrency() {
    FakeHttpServer server;
    QElapsedTimer clock;
    clock.start();
    QList<qint64> arrivals;
    QMutex mutex;
    server.route("GET", "/w", [&](const FakeHttpRequest&) {
        // The lock is there because the handler need not run on the thread of the slot.
        QMutexLocker guard(&mutex);
        arrivals << clock.elapsed();
        // With a width of one, the next request cannot leave before this reply is in, so arrivals
        // lie at least about 150 ms apart. Three requests sent at once would arrive almost
        // together. The checks ask for 140 to allow for coarse timers.
        return FakeHttpReply::json("[]").withDelay(150);
    });
    AFHTTPClient client(server.url("/"));
    client.operationQueue().setMaxConcurrentOperationCount(1);
    int done = 0;
    for (int i = 0; i < 3; ++i)
        client.getPath(
            "w", {}, [&](const auto&, const auto&) { ++done; }, nullptr);
    QVERIFY(QTest::qWaitFor([&] { return done == 3; }, 5000));
    QCOMPARE(arrivals.size(), 3);
    // One at a time: each request waits for the previous reply.
    QVERIFY(arrivals[1] - arrivals[0] >= 140);
    QVERIFY(arrivals[2] - arrivals[1] >= 140);
}

void TestNetworkOperations::mainThreadKeepsWorkingDuringSynchronousCall() {
    FakeHttpServer server;
    server.route("GET", "/slow", FakeHttpReply::json("[]").withDelay(300));
    AFHTTPClient client(server.url("/"));
    bool ranMeanwhile = false;
    // Due after 50 ms while the reply takes 300, so the block can run in time only if the waiting
    // call serves the main queue. The check follows directly, with no further turn of the loop.
    DispatchQueue::main().after(50, [&] { ranMeanwhile = true; });
    Error error;
    client.synchronouslyGetPath("slow", {}, 5, nullptr, &error);
    QVERIFY(!error);
    QVERIFY(ranMeanwhile);
}

void TestNetworkOperations::postRedirectBecomesGet() {
    FakeHttpServer server;
    server.route("POST", "/form", FakeHttpReply::status(302).withHeader("Location", "/done"));
    server.route("GET", "/done", FakeHttpReply::json("[]"));
    AFHTTPClient client(server.url("/"));
    Error error;
    client.synchronouslyPostPath("form", {{"a", 1}}, 5, nullptr, &error);
    QVERIFY(!error);
    const auto requests = server.requests();
    QCOMPARE(requests.size(), 2);
    // The redirect of a POST with 302 is followed by a GET. The form must not travel along, and
    // neither may the Content-Type that described it.
    QCOMPARE(requests[1].method, QByteArray("GET"));
    QVERIFY(requests[1].body.isEmpty());
    QVERIFY(!requests[1].hasHeader("Content-Type"));
}

void TestNetworkOperations::pauseAndResumeAskForTheRest() {
    FakeHttpServer server;
    // The delay leaves time to pause after the request has arrived but before any of the body has.
    server.route("GET", "/file", FakeHttpReply::text("0123456789", "text/plain").withDelay(400));
    auto op = AFHTTPRequestOperation::create(URLRequest(server.url("/file")));
    op->start();
    QTRY_COMPARE(server.requestCount(), 1);
    op->pause();
    QVERIFY(op->isPaused());
    QVERIFY(!op->isFinished());
    // Nothing has been received yet, so the rest starts at byte 0. The header is set by the pause
    // and is sent with the request that resume makes.
    QCOMPARE(op->request().valueForHTTPHeaderField("Range"), QStringLiteral("bytes=0-"));
    // This outlasts the 400 ms delay, so the reply to the first request would have come by now if
    // it were still awaited.
    QTest::qWait(600);
    QVERIFY(op->isPaused()); // the dropped connection did not finish it
    op->resume();
    QTRY_VERIFY(op->isFinished());
    QVERIFY(!op->error());
    // The digits must appear once: nothing of the first attempt may be joined to the answer of the
    // second.
    QCOMPARE(op->responseData(), QByteArray("0123456789"));
    QCOMPARE(server.requests().last().header("Range"), QByteArray("bytes=0-"));
}

void TestNetworkOperations::operationNotificationsOnMainThread() {
    FakeHttpServer server;
    server.route("GET", "/n", FakeHttpReply::json("[]"));
    auto op = AFHTTPRequestOperation::create(URLRequest(server.url("/n")));
    QStringList seen;
    auto& center = NotificationCenter::defaultCenter();
    // Passing the operation as the object limits the observer to this one, so notifications from
    // other operations do not count.
    const auto started = center.addObserver(AFNetworkingOperationDidStartNotification, op.get(), nullptr,
                                            [&](const Notification& n) {
                                                QVERIFY(DispatchQueue::isMainThread());
                                                seen << n.name();
                                            });
    const auto finished = center.addObserver(AFNetworkingOperationDidFinishNotification, op.get(), nullptr,
                                             [&](const Notification& n) { seen << n.name(); });
    op->start();
    QTRY_COMPARE(seen.size(), 2);
    QCOMPARE(seen, QStringList({AFNetworkingOperationDidStartNotification,
                                AFNetworkingOperationDidFinishNotification}));
    // Both handlers hold references to locals of this slot, so they must be gone from the shared
    // centre before it returns.
    center.removeObserver(started);
    center.removeObserver(finished);
}

void TestNetworkOperations::batchReportsProgressThenCompletion() {
    FakeHttpServer server;
    server.route("GET", "/b", FakeHttpReply::json("[]"));
    AFHTTPClient client(server.url("/"));
    QList<int> progress;
    QList<AFHTTPRequestOperationPtr> finished;
    QList<URLRequest> requests;
    for (int i = 0; i < 3; ++i)
        requests << client.requestWithMethod("GET", "b", {{"i", i}});
    client.enqueueBatchOfHTTPRequestOperationsWithRequests(
        requests, [&](int done, int total) { progress << done * 10 + total; },
        [&](const QList<AFHTTPRequestOperationPtr>& ops) {
            // The completion must come after all three progress reports. A failing check leaves
            // only this lambda, so finished stays empty and the wait below then fails as well.
            QCOMPARE(progress.size(), 3);
            finished = ops;
        });
    QTRY_COMPARE(finished.size(), 3);
    QCOMPARE(progress.last(), 33);
    for (const auto& op : finished)
        QVERIFY(op->isFinished());
}

void TestNetworkOperations::cancelByMethodAndPath() {
    FakeHttpServer server;
    server.route("*", "/api/slow", FakeHttpReply::json("[]").withDelay(1500));
    server.route("GET", "/api/other", FakeHttpReply::json("[]").withDelay(300));
    AFHTTPClient client(server.url("/api/"));
    QMap<QString, int> codes;
    // Makes a success and a failure handler that note how the named call ended: 0 for success,
    // otherwise the error code. The name is copied into both, as it is gone when they run.
    auto record = [&](const QString& name) {
        return std::make_pair([&codes, name](const auto&, const auto&) { codes[name] = 0; },
                              [&codes, name](const auto&, const Error& e) { codes[name] = e.code(); });
    };
    auto [s1, f1] = record("get slow");
    auto [s2, f2] = record("post slow");
    auto [s3, f3] = record("get other");
    client.getPath("slow", {}, s1, f1);
    client.postPath("slow", {}, s2, f2);
    client.getPath("other", {}, s3, f3);
    // Method and path must both match. The POST to the same path and the GET to another one are
    // there to show that neither match alone is enough.
    client.cancelAllHTTPOperationsWithMethod("GET", "slow");
    // The map gets one entry for each call that ended, so its size says that all three are
    // through. The surviving POST needs 1500 ms for its reply.
    QTRY_COMPARE_WITH_TIMEOUT(codes.size(), 3, 5000);
    QCOMPARE(codes["get slow"], -999);
    QCOMPARE(codes["post slow"], 0);
    QCOMPARE(codes["get other"], 0);
}

void TestNetworkOperations::dumpLeavesSecretsOut() {
    // Test mode moves the standard locations away from the user's own data, which matters because
    // the folder below is deleted with all its contents. It has to be set before the location is
    // asked for.
    QStandardPaths::setTestModeEnabled(true);
    QDir dump(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/Skimlark/dump");
    // Old dumps are removed first, so the single file counted below comes from this run.
    dump.removeRecursively();
    QVERIFY(dump.mkpath("."));
    FakeHttpServer server;
    server.route("POST", "/login", FakeHttpReply::text("denied", "text/plain", 403));
    // The password goes out in two places, in the Authorization header and in the posted form, and
    // the dump must show neither.
    AFHTTPClient client(server.url("/"));
    client.setAuthorizationHeaderWithUsername("bob", "hunter2");
    AFHTTPRequestOperationPtr op;
    Error error;
    client.synchronouslyPostPath("login", {{"password", "hunter2"}}, 5, &op, &error);
    QCOMPARE(error.code(), -1011);
    op->dumpOperationWithError(error);
    const QStringList files = dump.entryList({"*.txt"});
    QCOMPARE(files.size(), 1);
    QFile text(dump.filePath(files.first()));
    QVERIFY(text.open(QIODevice::ReadOnly));
    const QByteArray written = text.readAll();
    QVERIFY(written.contains("Response string: denied"));
    QVERIFY(written.contains("Authorization: <redacted>"));
    QVERIFY(!written.contains("hunter2"));
    // Basic authorization sends the name and password in base64, which a search for the plain
    // password would miss.
    QVERIFY(!written.contains(QByteArray("bob:hunter2").toBase64()));
    dump.removeRecursively();
}

void TestNetworkOperations::credentialAnswersChallengeOnce() {
    FakeHttpServer server;
    server.route("GET", "/private", [](const FakeHttpRequest& r) {
        // Only this one pair opens the route. Any other request, also one without the header, is
        // answered with the challenge that a client needs before it offers a credential.
        if (r.header("Authorization") == "Basic " + QByteArray("ann:right").toBase64())
            return FakeHttpReply::json("[1]");
        return FakeHttpReply::status(401, "no").withHeader("WWW-Authenticate", "Basic realm=\"r\"");
    });
    AFHTTPClient client(server.url("/"));
    Error error;
    client.synchronouslyGetPath("private", {}, 5, nullptr, &error);
    // With no credential to offer, the 401 is passed on as an ordinary refused status.
    QCOMPARE(error.code(), -1011);

    client.setDefaultCredential({"ann", "right"});
    QCOMPARE(client.synchronouslyGetPath("private", {}, 5, nullptr, &error).toByteArray(), QByteArray("[1]"));
    QVERIFY(!error);

    AFHTTPClient wrong(server.url("/"));
    wrong.setDefaultCredential({"ann", "wrong"});
    // The earlier calls are dropped from the record, so the count below belongs to the client with
    // the wrong password alone.
    server.clearRequests();
    wrong.synchronouslyGetPath("private", {}, 5, nullptr, &error);
    QCOMPARE(error.code(), -1011);
    QCOMPARE(server.requestCount(), 2); // one try without, one with the credential, no more
    // The other client's good credential was not reused for this one.
    QCOMPARE(server.requests().last().header("Authorization"), "Basic " + QByteArray("ann:wrong").toBase64());
}

void TestNetworkOperations::pausedOperationStaysOutOfItsQueueUntilResumed() {
    FakeHttpServer server;
    server.route("GET", "/held", FakeHttpReply::json("[1]"));
    server.route("GET", "/next", FakeHttpReply::json("[2]"));
    AFHTTPClient client(server.url("/"));
    client.operationQueue().setMaxConcurrentOperationCount(1);
    auto held =
        client.HTTPRequestOperationWithRequest(client.requestWithMethod("GET", "held", {}), nullptr, nullptr);
    // Paused before it is enqueued, so the queue receives an operation that is not ready to run.
    held->pause();
    client.enqueueHTTPRequestOperation(held);
    bool nextDone = false;
    client.getPath(
        "next", {}, [&](const auto&, const auto&) { nextDone = true; }, nullptr);
    // The paused one takes no place in the queue's width.
    QTRY_VERIFY(nextDone);
    QVERIFY(held->isPaused());
    QCOMPARE(server.requestCount(), 1);
    // The paused operation is still a member of the queue and is counted, though it has sent
    // nothing: the one request seen so far was the other call's.
    QCOMPARE(client.operationQueue().operationCount(), 1);
    // Resuming is enough to get it run; it is not enqueued a second time.
    held->resume();
    QTRY_VERIFY(held->isFinished());
    QVERIFY(!held->error());
    QCOMPARE(held->responseData(), QByteArray("[1]"));
    // Leaving the queue may come slightly after the operation counts as finished, hence the retry.
    QTRY_COMPARE(client.operationQueue().operationCount(), 0);
}

void TestNetworkOperations::dependentOperationWaitsForItsDependency() {
    FakeHttpServer server;
    server.route("GET", "/first", FakeHttpReply::json("[]").withDelay(200));
    AFHTTPClient client(server.url("/"));
    auto first = client.HTTPRequestOperationWithRequest(client.requestWithMethod("GET", "first", {}), nullptr,
                                                        nullptr);
    // Written in the server's handler and read by the slot, possibly on different threads.
    std::atomic<bool> firstDoneBeforeSecond{false};
    // This route can be added only now, because its handler looks at the first operation. It notes
    // the state at the moment the second request arrives, which a check at the end could not
    // recover.
    server.route("GET", "/second", [&](const FakeHttpRequest&) {
        firstDoneBeforeSecond = first->isFinished();
        return FakeHttpReply::json("[]");
    });
    auto second = client.HTTPRequestOperationWithRequest(client.requestWithMethod("GET", "second", {}),
                                                         nullptr, nullptr);
    // The dependency is set before either is enqueued, and the second goes in first, so plain
    // queue order would start them the wrong way round. The first reply's delay of 200 ms makes an
    // early start of the second visible.
    second->addDependency(first);
    client.enqueueHTTPRequestOperation(second);
    client.enqueueHTTPRequestOperation(first);
    QTRY_VERIFY(second->isFinished());
    QVERIFY(!second->error());
    QVERIFY(firstDoneBeforeSecond.load());
}

void TestNetworkOperations::destroyedClientCancelsItsCalls_data() {
    QTest::addColumn<bool>("ownFailureQueue");
    QTest::addColumn<bool>("pauseWaiting");
    QTest::newRow("main queue") << false << false;
    QTest::newRow("own failure queue") << true << false;
    QTest::newRow("waiting call paused") << false << true;
}

// A client going away cancels what it holds: the running call and the waiting one each fail once
// with the cancellation error, on their failure queue; neither succeeds later.
void TestNetworkOperations::destroyedClientCancelsItsCalls() {
    QFETCH(bool, ownFailureQueue);
    QFETCH(bool, pauseWaiting);
    FakeHttpServer server;
    server.route("GET", "/slow", FakeHttpReply::json("[]").withDelay(800));
    // Declared before the client and the operations, so it outlives them; the failure handlers
    // keep a reference to it.
    DispatchQueue failureQueue(QStringLiteral("failures"));
    struct Calls {
        std::atomic<int> successes{0};
        std::atomic<int> failures{0};
        std::atomic<int> onExpectedQueue{0};
        QMutex mutex;
        QList<Error> errors;
    };
    // Shared with the callbacks, which run after the client has gone.
    auto calls = std::make_shared<Calls>();
    QList<AFHTTPRequestOperationPtr> operations;
    {
        AFHTTPClient client(server.url("/"));
        // A width of one keeps the second call waiting while the first is held up by the slow
        // reply.
        client.operationQueue().setMaxConcurrentOperationCount(1);
        for (int i = 0; i < 2; ++i) {
            auto op = client.HTTPRequestOperationWithRequest(
                client.requestWithMethod("GET", "slow", {}),
                [calls](const auto&, const auto&) { ++calls->successes; },
                [calls, &failureQueue, ownFailureQueue](const auto&, const Error& error) {
                    const bool expected =
                        ownFailureQueue ? failureQueue.isCurrent() : DispatchQueue::isMainThread();
                    calls->onExpectedQueue += expected ? 1 : 0;
                    QMutexLocker lock(&calls->mutex);
                    calls->errors << error;
                    // Counted last, after the error is in the list. Once the slot has seen two
                    // failures, both errors are there and can be read without the lock.
                    ++calls->failures;
                });
            if (ownFailureQueue)
                op->setFailureCallbackQueue(&failureQueue);
            operations << op;
            client.enqueueHTTPRequestOperation(op);
        }
        // The first request must have arrived before the client goes, so that one call is truly
        // running and the other truly waiting.
        QTRY_COMPARE(server.requestCount(), 1);
        if (pauseWaiting)
            operations[1]->pause();
        QVERIFY(!operations[1]->isFinished());
    }
    // The client has been destroyed at the closing brace above, so these failures must reach their
    // queue without it.
    QTRY_COMPARE(calls->failures.load(), 2);
    for (const auto& op : std::as_const(operations))
        QTRY_VERIFY(op->isFinished());
    // Past the slow reply: nothing more arrives.
    QTest::qWait(1200);
    QCoreApplication::processEvents();
    QCOMPARE(calls->failures.load(), 2);
    QCOMPARE(calls->successes.load(), 0);
    // Every failure came on the queue chosen for it: the main thread by default, or the separate
    // queue in the row that sets one.
    QCOMPARE(calls->onExpectedQueue.load(), 2);
    for (const Error& e : std::as_const(calls->errors)) {
        QCOMPARE(e.domain(), Error::URLErrorDomain);
        QCOMPARE(e.code(), -999);
    }
    // Only the running call ever reached the server; the waiting one was not started by the freed
    // place in the queue.
    QCOMPARE(server.requestCount(), 1);
}

QTEST_MAIN(TestNetworkOperations)
#include "tst_networkoperations.moc"
