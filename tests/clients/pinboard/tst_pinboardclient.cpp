/*
 * Checks QVPinboardClient against a FakePinboardServer: login by password, calls that read or
 * change posts, and the way refusals become errors. Most tests seed the fake, build a client with
 * a password or a ready token, make one call and then compare both the outcome and the last
 * request the fake received. Asynchronous calls are stored in table rows as Call functions and go
 * through run, which returns their outcome as a CompletionOutcome; the synchronous list call
 * returns its result directly. The last two tests use no server and pass bodies straight to the
 * static helpers that recognise and build errors.
 */
#include "FakePinboardServer.h"
#include "QVKindURLErrorMessage.h"
#include "QVPinboardClient.h"

#include <QJsonDocument>
#include "CompletionRecorder.h"

#include <QTest>

namespace {
using Call = std::function<void(QVPinboardClient&, QVPinboardClient::Completion)>;

// Taking a Call fixes the argument types, so a lambda with auto parameters can be passed in
// directly.
CompletionOutcome run(QVPinboardClient& client, const Call& call) {
    return runCompletion(client, call);
}

// Builds a client that has its token from the start. No login request is sent, so the last request
// at the fake is the call under test.
std::shared_ptr<QVPinboardClient> tokenClient(FakePinboardServer& fake) {
    return QVPinboardClient::initWithUsernameApiToken(fake.baseURL(), FakePinboardServer::Username,
                                                      FakePinboardServer::Token);
}

// The query of a request without the parameters every call carries.
QVariantMap callParameters(const FakeHttpRequest& request) {
    QVariantMap parameters;
    for (const auto& [name, value] : request.query.queryItems(QUrl::FullyDecoded))
        if (name != u"format" && name != u"auth_token")
            parameters.insert(name, value);
    return parameters;
}

const QVariantMap KnownPost{{"href", "http://example.org/known"}, {"description", "Known"}, {"tags", "x y"}};
} // namespace

// Lets a table column hold a function, so each row can bring its own client call.
Q_DECLARE_METATYPE(Call)

class TestPinboardClient : public QObject {
    Q_OBJECT

private slots:
    void login_data();
    void login();
    void postCalls_data();
    void postCalls();
    void errorAnswers_data();
    void errorAnswers();
    void synchronousPostList_data();
    void synchronousPostList();
    void responseErrors_data();
    void responseErrors();
    void errorFromBody_data();
    void errorFromBody();
};

void TestPinboardClient::login_data() {
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("succeeds");
    QTest::newRow("right password") << FakePinboardServer::Username << FakePinboardServer::Password << true;
    QTest::newRow("wrong password") << FakePinboardServer::Username << "nope" << false;
    // An answer that carries no token has to count as a failed login, just like a wrong password.
    QTest::newRow("answer without token") << FakePinboardServer::TokenlessUser << "x" << false;
}

void TestPinboardClient::login() {
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(bool, succeeds);
    FakePinboardServer fake;
    // Needed for the delete after the login, which would otherwise be answered with an error.
    fake.addPost(KnownPost);
    auto client = QVPinboardClient::initWithUsernamePassword(fake.baseURL(), user, password);
    int calls = 0;
    QString token;
    Error error;
    client->authenticate([&](const QString& t, const Error& e) {
        ++calls;
        token = t;
        error = e;
    });
    // Waits for the callback itself and not for a token, because a failed login must report back
    // too.
    QTRY_COMPARE_WITH_TIMEOUT(calls, 1, 15000);
    // Fetched before the delete below, which adds a newer request to the list.
    const FakeHttpRequest exchange = fake.server().requests().last();
    QCOMPARE(exchange.path, QStringLiteral("/v1/user/api_token/"));
    // Compares the whole raw query: before the login there is no token, so auth_token must not be
    // sent, not even empty.
    QCOMPARE(exchange.rawQuery, QStringLiteral("format=json"));
    QCOMPARE(client->isAuthenticated(), succeeds);
    if (!succeeds) {
        QVERIFY(token.isEmpty());
        QVERIFY(error);
        // The Basic header stays for another try.
        QVERIFY(client->defaultValueForHeader("Authorization").startsWith("Basic "));
        return;
    }
    QVERIFY(!error);
    QCOMPARE(token, FakePinboardServer::Token);
    QCOMPARE(client->apiToken(), FakePinboardServer::Token);
    // A real call after the login shows that the new token is used, not merely stored.
    const CompletionOutcome o =
        run(*client, [](auto& c, auto done) { c.deleteBookmarkWithUrl("http://example.org/known", done); });
    QVERIFY(!o.error);
    const FakeHttpRequest sent = fake.server().requests().last();
    // The token goes out together with the user name, in the form name:token.
    QCOMPARE(sent.query.queryItemValue("auth_token", QUrl::FullyDecoded),
             FakePinboardServer::Username + ":" + FakePinboardServer::Token);
    QCOMPARE(sent.query.queryItemValue("format"), QStringLiteral("json"));
    QCOMPARE(sent.query.queryItemValue("url", QUrl::FullyDecoded),
             QStringLiteral("http://example.org/known"));
    // Once the token is there the Basic header must be gone, or the password would still go out
    // with each call.
    QVERIFY(!sent.hasHeader("Authorization"));
}

void TestPinboardClient::postCalls_data() {
    QTest::addColumn<Call>("call");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QVariantMap>("parameters");
    QTest::addColumn<QString>("answerKey"); // a key of the decoded answer
    using C = QVPinboardClient::Completion;
    // Commas between tags become blanks. The & inside the address has to be escaped on its way, or
    // "c" would arrive as a parameter of its own. Two true flags give shared=yes and toread=no, so
    // the archived state is sent inverted.
    QTest::newRow("add, tags blank-separated, archived") << Call([](auto& c, C d) {
        c.addBookmarkWithUrl("http://example.org/a?b=1&c", "Title", "Notes", "a,b,c", true, true, d);
    }) << "/v1/posts/add"
                                                         << QVariantMap{{"url", "http://example.org/a?b=1&c"},
                                                                        {"description", "Title"},
                                                                        {"extended", "Notes"},
                                                                        {"tags", "a b c"},
                                                                        {"shared", "yes"},
                                                                        {"toread", "no"}}
                                                         << "result_code";
    // Empty texts are left out of the query, while both flags are sent even when false: shared=no
    // and toread=yes.
    QTest::newRow("add, nothing optional, unread") << Call([](auto& c, C d) {
        c.addBookmarkWithUrl("http://example.org/b", {}, {}, {}, false, false, d);
    }) << "/v1/posts/add" << QVariantMap{{"url", "http://example.org/b"}, {"shared", "no"}, {"toread", "yes"}}
                                                   << "result_code";
    // An answer to a read call holds no result_code, and its absence must not be taken for an
    // error.
    QTest::newRow("get: an answer without result code") << Call([](auto& c, C d) {
        c.getBookmarksWithParams({{"url", "http://example.org/known"}}, d);
    }) << "/v1/posts/get" << QVariantMap{{"url", "http://example.org/known"}}
                                                        << "posts";
    QTest::newRow("last update") << Call([](auto& c, C d) { c.getLastUpdate(d); }) << "/v1/posts/update"
                                 << QVariantMap{} << "update_time";
}

void TestPinboardClient::postCalls() {
    QFETCH(Call, call);
    QFETCH(QString, path);
    QFETCH(QVariantMap, parameters);
    QFETCH(QString, answerKey);
    FakePinboardServer fake;
    fake.addPost(KnownPost);
    auto client = tokenClient(fake);
    const CompletionOutcome o = run(*client, call);
    // The completion has to run exactly once; a second call would hand the caller the same answer
    // again.
    QCOMPARE(o.calls, 1);
    QVERIFY2(!o.error, qPrintable(o.error.debugDescription()));
    QVERIFY(o.result.toMap().contains(answerKey));
    const FakeHttpRequest sent = fake.server().requests().last();
    // Even the calls that change something are sent as GET, with their data in the query.
    QCOMPARE(sent.method, QByteArray("GET"));
    QCOMPARE(sent.path, path);
    // Comparing whole maps also catches a parameter that should not have been sent.
    QCOMPARE(callParameters(sent), parameters);
    QCOMPARE(sent.header("Accept"), QByteArray("text/json"));
}

void TestPinboardClient::errorAnswers_data() {
    QTest::addColumn<Call>("call");
    QTest::addColumn<QString>("domain");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("suggestion");
    using C = QVPinboardClient::Completion;
    // errorAnswers adds no post to its fake, so any address is unknown to it.
    QTest::newRow("delete unknown") << Call([](auto& c, C d) {
        c.deleteBookmarkWithUrl("http://example.org/x", d);
    }) << "Pinboard"
                                    << "Pinboard: Failed to delete bookmark"
                                    << "Pinboard said: item not found";
    QTest::newRow("get unknown") << Call([](auto& c, C d) {
        c.getBookmarksWithParams({{"url", "nope"}}, d);
    }) << "Pinboard"
                                 << "Pinboard: Failed to get bookmark"
                                 << "Pinboard said: item not found";
    // The empty address is refused by the service, as the "Pinboard said" text shows.
    QTest::newRow("add without url") << Call([](auto& c, C d) {
        c.addBookmarkWithUrl("", {}, {}, {}, 0, 0, d);
    }) << "Pinboard"
                                     << "Pinboard: Failed to add bookmark"
                                     << "Pinboard said: missing url";
    // This address makes the fake answer with status 500. The text then comes from the HTTP status
    // and the domain differs from that of a refusal worded by the service.
    QTest::newRow("server error") << Call([](auto& c, C d) {
        c.deleteBookmarkWithUrl("http://example.org/500", d);
    }) << "com.corvalen.com"
                                  << "Pinboard: Failed to delete bookmark"
                                  << QVKindURLErrorMessage::messageForHTTPStatus(500);
}

void TestPinboardClient::errorAnswers() {
    QFETCH(Call, call);
    QFETCH(QString, domain);
    QFETCH(QString, title);
    QFETCH(QString, suggestion);
    FakePinboardServer fake;
    auto client = tokenClient(fake);
    const CompletionOutcome o = run(*client, call);
    SKIM_COMPARE_FAILURE(o, domain, title, suggestion);
}

void TestPinboardClient::synchronousPostList_data() {
    QTest::addColumn<QVariantMap>("params");
    QTest::addColumn<QString>("token");
    QTest::addColumn<QString>("domain"); // empty: the list comes back
    QTest::addColumn<QString>("suggestion");
    QTest::newRow("posts") << QVariantMap() << FakePinboardServer::Token << ""
                           << "";
    // Instead of a list the answer is an object with a result code, which must come back as an
    // error and not as an empty list.
    QTest::newRow("result code answer is an error")
        << QVariantMap{{"tag", "missing"}} << FakePinboardServer::Token << "Pinboard"
        << "Pinboard said: item not found";
    // A refused token is reported through its HTTP status 401, without the "Pinboard said" text.
    QTest::newRow("refused token") << QVariantMap() << "wrong"
                                   << "com.corvalen.com" << QVKindURLErrorMessage::messageForHTTPStatus(401);
}

void TestPinboardClient::synchronousPostList() {
    QFETCH(QVariantMap, params);
    QFETCH(QString, token);
    QFETCH(QString, domain);
    QFETCH(QString, suggestion);
    FakePinboardServer fake;
    fake.addPost(KnownPost);
    auto client =
        QVPinboardClient::initWithUsernameApiToken(fake.baseURL(), FakePinboardServer::Username, token);
    Error error;
    // Returns the list itself and reports failure through the pointer, so there is no completion
    // to wait for.
    const QVariant posts = client->getAllBookmarksWithParams(params, &error);
    // Checked before the branch, because the failing rows must reach the server as well.
    QCOMPARE(fake.server().requests().last().path, QStringLiteral("/v1/posts/all"));
    if (domain.isEmpty()) {
        QVERIFY(!error);
        QCOMPARE(posts.toList().size(), 1);
        QCOMPARE(posts.toList().first().toMap().value("href"), KnownPost.value("href"));
        return;
    }
    // On failure the result is an invalid QVariant, so a caller can tell an error from an account
    // without posts.
    QVERIFY(!posts.isValid());
    QCOMPARE(error.domain(), domain);
    QCOMPARE(error.localizedDescription(), QStringLiteral("Pinboard: Failed to get bookmarks"));
    QCOMPARE(error.localizedRecoverySuggestion(), suggestion);
}

void TestPinboardClient::responseErrors_data() {
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("isError");
    // A list is never an error, even if an element holds a result_code; only the outermost object
    // is looked at.
    QTest::newRow("array") << QByteArray(R"([{"result_code":"x"}])") << false;
    QTest::newRow("no result code") << QByteArray(R"({"posts":[]})") << false;
    // A result code alone is not an error: "done" reports success.
    QTest::newRow("done") << QByteArray(R"({"result_code":"done"})") << false;
    QTest::newRow("item not found") << QByteArray(R"({"result_code":"item not found"})") << true;
}

void TestPinboardClient::responseErrors() {
    QFETCH(QByteArray, json);
    QFETCH(bool, isError);
    QCOMPARE(QVPinboardClient::isResponseError(QJsonDocument::fromJson(json).toVariant()), isError);
}

void TestPinboardClient::errorFromBody_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("domain");
    QTest::addColumn<QString>("suggestion");
    // A JSON body gives only its result_code to the message, while the plain text in the next row
    // is quoted whole.
    QTest::newRow("result code") << QByteArray(R"({"result_code":"too many requests"})") << "Pinboard"
                                 << "Pinboard said: too many requests";
    QTest::newRow("text") << QByteArray("Service down") << "Pinboard"
                          << "Pinboard said: Service down";
    // None of these three bytes can occur in UTF-8, so there is no text to quote and the general
    // message is used.
    QTest::newRow("not UTF-8") << QByteArray("\xff\xfe\xfd") << "com.corvalen.com"
                               << "Pinboard: Unknown API error";
    // An empty body gets the general message too, instead of a "Pinboard said: " with nothing
    // after it.
    QTest::newRow("no body") << QByteArray() << "com.corvalen.com"
                             << "Pinboard: Unknown API error";
}

void TestPinboardClient::errorFromBody() {
    QFETCH(QByteArray, body);
    QFETCH(QString, domain);
    QFETCH(QString, suggestion);
    const Error error = QVPinboardClient::errorFromResponseData(body, "Title");
    QCOMPARE(error.domain(), domain);
    // The code is 100 in every row, so only the domain tells an answer quoted from the service
    // from an unknown error.
    QCOMPARE(error.code(), 100);
    QCOMPARE(error.localizedDescription(), QStringLiteral("Title"));
    QCOMPARE(error.localizedRecoverySuggestion(), suggestion);
}

QTEST_MAIN(TestPinboardClient)
#include "tst_pinboardclient.moc"
