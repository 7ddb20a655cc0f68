/*
 * Runs a QVPocketClient against a fake Pocket server and checks both ends: what the client hands
 * back and what the server recorded. The login tests follow one path: startLogin begins the
 * authorization, the recorded page yields the callback through callbackOf, and handleOpenURL takes
 * that callback and triggers the exchange for an access token. The item and error tests skip the
 * login with tokenClient and keep the client call itself in the data table, so one test body
 * serves many methods. Each test builds its own server, so recorded requests don't carry over
 * between rows.
 */
#include "FakePocketServer.h"
#include "QVKindURLErrorMessage.h"
#include "QVPocketClient.h"

#include <QJsonDocument>
#include "CompletionRecorder.h"

#include <QTest>
#include <QUrlQuery>

namespace {
using Call = std::function<void(QVPocketClient&, QVPocketClient::Completion)>;

// The recorder supplies the completion and counts its calls, so a test can tell one answer from
// two.
CompletionOutcome run(QVPocketClient& client, const Call& call) {
    return runCompletion(client, call);
}

// Gives a client that already holds a token, so no browser step is needed. The error rows pass
// "expired" as the token to provoke a 401.
std::shared_ptr<QVPocketClient> tokenClient(FakePocketServer& fake,
                                            const QString& token = FakePocketServer::AccessToken) {
    return QVPocketClient::initWithConsumerKeyAccessToken(fake.baseURL(), FakePocketServer::ConsumerKey,
                                                          token);
}

// What one authorization has produced so far. While calls is 0 the authorization is still pending,
// and the other fields hold nothing of use.
struct Login {
    int calls = 0;
    QString token;
    QString username;
    Error error;
    // A list, so that a test can tell a page that was never opened from one opened once.
    QList<QUrl> opened;
};

// Starts the browser authorization on the client; the opener records the page instead of opening it.
std::shared_ptr<Login> startLogin(QVPocketClient& client) {
    // Both lambdas below hold a copy of this pointer. The answers arrive after this function has
    // returned, so a local object captured by reference would be gone by then.
    auto login = std::make_shared<Login>();
    // Set before authenticate, so the recording opener is in place whenever the client has its
    // page ready. A second startLogin on the same client replaces it, and the new page goes to the
    // new record.
    client.openURL = [login](const QUrl& url) {
        login->opened << url;
        return true;
    };
    client.authenticate([login](const QString& token, const QString& username, const Error& error) {
        // Counted rather than flagged, so a completion that runs twice is noticed.
        ++login->calls;
        login->token = token;
        login->username = username;
        login->error = error;
    });
    return login;
}

QString callbackOf(const QUrl& page) {
    return QUrlQuery(page).queryItemValue("redirect_uri", QUrl::FullyDecoded);
}
} // namespace

// Lets the std::function travel through addColumn and QFETCH, which keep values as QVariant. The
// macro specializes a Qt template and has to stand at global scope, outside the namespace above.
Q_DECLARE_METATYPE(Call)

class TestPocketClient : public QObject {
    Q_OBJECT

private slots:
    void browserAuthorization_data();
    void browserAuthorization();
    void foreignCallbacksAreRefused_data();
    void foreignCallbacksAreRefused();
    void failedExchanges_data();
    void failedExchanges();
    void itemCalls_data();
    void itemCalls();
    void errorAnswers_data();
    void errorAnswers();
    void synchronousGet_data();
    void synchronousGet();
    void callerCredentialsAreKept();
};

// Both kinds of client go through the same steps; the table varies only the path of the callback.
void TestPocketClient::browserAuthorization_data() {
    QTest::addColumn<bool>("sharing");
    QTest::addColumn<QString>("path");
    QTest::newRow("account") << false << "/auth";
    QTest::newRow("sharing service") << true << "/sharing-auth";
}

// Follows a whole login in order: request token, browser page, callback, exchange. Then it replays
// the callback and starts a second login on the same client.
void TestPocketClient::browserAuthorization() {
    QFETCH(bool, sharing);
    QFETCH(QString, path);
    // Declared before the client, so the local client pointer is released before the server goes
    // away.
    FakePocketServer fake;
    auto client = sharing
                      ? QVPocketClient::initAsSharingServiceWithConsumerKey(fake.baseURL(),
                                                                            FakePocketServer::ConsumerKey)
                      : QVPocketClient::initWithConsumerKey(fake.baseURL(), FakePocketServer::ConsumerKey);
    // Differs from the server's address on purpose: the page must be built on webURL while the API
    // requests still go to the fake.
    client->webURL = QUrl("https://web.example.org");
    auto login = startLogin(*client);
    // The page needs the request token from the server's answer, so the test runs the event loop
    // until it shows up. The 15 seconds are only an upper limit.
    QTRY_COMPARE_WITH_TIMEOUT(login->opened.size(), 1, 15000);

    const FakeHttpRequest request = fake.server().requests().last();
    QCOMPARE(request.path, QStringLiteral("/v3/oauth/request"));
    const QUrl page = login->opened.first();
    QCOMPARE(page.host(), QStringLiteral("web.example.org"));
    QCOMPARE(page.path(), QStringLiteral("/auth/authorize"));
    // Query values are percent-encoded: the request token holds a "/", the redirect a "://" and a "?".
    QVERIFY2(page.query(QUrl::FullyEncoded)
                 .startsWith("request_token=req-code%2F1&redirect_uri=skimlark%3A%2F%2Fpocket"),
             qPrintable(page.query(QUrl::FullyEncoded)));
    QCOMPARE(QUrlQuery(page).queryItemValue("request_token", QUrl::FullyDecoded),
             FakePocketServer::RequestToken);
    const QUrl callback(callbackOf(page));
    QCOMPARE(callback.scheme(), QStringLiteral("skimlark"));
    QCOMPARE(callback.host(), QStringLiteral("pocket"));
    QCOMPARE(callback.path(), path);
    // The state ties a callback to this one authorization; foreignCallbacksAreRefused shows that a
    // wrong or absent one is turned away.
    const QString state = QUrlQuery(callback).queryItemValue("state");
    QCOMPARE(state.size(), 32);
    // The redirect sent with the token request has to equal the one in the page, state included.
    QCOMPARE(FakePocketServer::body(request).value("redirect_uri").toString(), callback.toString());

    // True only means that the callback was accepted. The access token follows later, once the
    // exchange has been answered.
    QVERIFY(client->handleOpenURL(callback));
    QTRY_COMPARE_WITH_TIMEOUT(login->calls, 1, 15000);
    QVERIFY(!login->error);
    QCOMPARE(login->token, FakePocketServer::AccessToken);
    QCOMPARE(login->username, FakePocketServer::Username);
    const FakeHttpRequest exchange = fake.server().requests().last();
    QCOMPARE(exchange.path, QStringLiteral("/v3/oauth/authorize"));
    // Comparing the whole map also catches extra fields. The code sent is the request token, not
    // anything taken from the callback.
    QCOMPARE(FakePocketServer::body(exchange), (QVariantMap{{"consumer_key", FakePocketServer::ConsumerKey},
                                                            {"code", FakePocketServer::RequestToken}}));
    // The same callback a second time belongs to no pending authorization.
    QVERIFY(!client->handleOpenURL(callback));
    // A second completion would arrive through the event loop, so it gets a moment to run before
    // the count is checked.
    QTest::qWait(50);
    QCOMPARE(login->calls, 1);

    // Another authorization draws another state.
    auto again = startLogin(*client);
    QTRY_COMPARE_WITH_TIMEOUT(again->opened.size(), 1, 15000);
    QVERIFY(QUrlQuery(QUrl(callbackOf(again->opened.first()))).queryItemValue("state") != state);
}

void TestPocketClient::foreignCallbacksAreRefused_data() {
    QTest::addColumn<QString>("url"); // %1: the pending state
    QTest::newRow("other scheme") << "feed://pocket/auth?state=%1";
    QTest::newRow("other host") << "skimlark://buffer/auth?state=%1";
    QTest::newRow("sharing path for the account client") << "skimlark://pocket/sharing-auth?state=%1";
    QTest::newRow("no state") << "skimlark://pocket/auth";
    QTest::newRow("wrong state") << "skimlark://pocket/auth?state=%1x";
}

// A refused callback must do three things: return false, send nothing, and leave the pending
// authorization usable.
void TestPocketClient::foreignCallbacksAreRefused() {
    QFETCH(QString, url);
    FakePocketServer fake;
    auto client = QVPocketClient::initWithConsumerKey(fake.baseURL(), FakePocketServer::ConsumerKey);
    QVERIFY(!client->handleOpenURL(QUrl("skimlark://pocket/auth"))); // nothing pending yet
    auto login = startLogin(*client);
    QTRY_COMPARE_WITH_TIMEOUT(login->opened.size(), 1, 15000);
    const QUrl callback(callbackOf(login->opened.first()));
    const QString state = QUrlQuery(callback).queryItemValue("state");
    // Taken after the request token has been answered, so any later rise could only come from the
    // foreign callback.
    const int requests = fake.server().requestCount();

    // The row without a state has no %1, and QString::arg would warn about a missing place marker
    // there.
    QVERIFY(!client->handleOpenURL(QUrl(url.contains("%1") ? url.arg(state) : url)));
    QTest::qWait(50);
    QCOMPARE(fake.server().requestCount(), requests);
    QCOMPARE(login->calls, 0);
    // The authorization is still pending for the right callback.
    QVERIFY(client->handleOpenURL(callback));
    QTRY_COMPARE_WITH_TIMEOUT(login->calls, 1, 15000);
    QCOMPARE(login->token, FakePocketServer::AccessToken);
}

// The rows fail at different stages. The wrong key is refused at the first request, before there
// is a page; the other row gets its page and callback, but the exchange answer lacks the token.
void TestPocketClient::failedExchanges_data() {
    QTest::addColumn<QString>("consumerKey");
    QTest::addColumn<bool>("withoutToken");
    QTest::addColumn<QString>("domain");
    QTest::newRow("request token refused") << "wrong-key" << false << "AFNetworkingErrorDomain";
    QTest::newRow("answer without access token")
        << FakePocketServer::ConsumerKey << true << "com.corvalen.Skimlark";
}

void TestPocketClient::failedExchanges() {
    QFETCH(QString, consumerKey);
    QFETCH(bool, withoutToken);
    QFETCH(QString, domain);
    FakePocketServer fake;
    fake.setAuthorizeWithoutToken(withoutToken);
    auto client = QVPocketClient::initWithConsumerKey(fake.baseURL(), consumerKey);
    auto login = startLogin(*client);
    // Only this row ever gets a page. Waiting for one after a refused key would run into the
    // timeout.
    if (withoutToken) {
        QTRY_COMPARE_WITH_TIMEOUT(login->opened.size(), 1, 15000);
        QVERIFY(client->handleOpenURL(QUrl(callbackOf(login->opened.first()))));
    }
    QTRY_COMPARE_WITH_TIMEOUT(login->calls, 1, 15000);
    // Leaves time for a second completion, since a failure must be reported exactly once.
    QTest::qWait(50);
    QCOMPARE(login->calls, 1);
    QVERIFY(login->token.isEmpty());
    QCOMPARE(login->error.domain(), domain);
    QCOMPARE(login->opened.size(), withoutToken ? 1 : 0);
}

// Each row holds a client call, the path it must reach and the exact parameters it must send. The
// lambdas take the completion as an argument because itemCalls supplies it only when the row runs.
void TestPocketClient::itemCalls_data() {
    QTest::addColumn<Call>("call");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QVariantMap>("parameters"); // besides the credentials; "time" checked apart
    using C = QVPocketClient::Completion;
    // Wraps a single action the way /v3/send receives it: a map whose "actions" entry is a list
    // with one element.
    auto action = [](const QVariantMap& a) { return QVariantMap{{"actions", QVariantList{a}}}; };
    QTest::newRow("favorite") << Call([](auto& c, C d) { c.markBookmarkWithIdFavorited("42", true, d); })
                              << "/v3/send" << action({{"action", "favorite"}, {"item_id", "42"}});
    QTest::newRow("unfavorite") << Call([](auto& c, C d) { c.markBookmarkWithIdFavorited("42", false, d); })
                                << "/v3/send" << action({{"action", "unfavorite"}, {"item_id", "42"}});
    QTest::newRow("archive") << Call([](auto& c, C d) { c.markBookmarkWithIdArchived("42", true, d); })
                             << "/v3/send" << action({{"action", "archive"}, {"item_id", "42"}});
    // Undoing an archive is sent as "add" with the item's id; there is no "unarchive" action in
    // the expected body.
    QTest::newRow("unarchive re-adds")
        << Call([](auto& c, C d) { c.markBookmarkWithIdArchived("42", false, d); }) << "/v3/send"
        << action({{"action", "add"}, {"item_id", "42"}});
    QTest::newRow("delete") << Call([](auto& c, C d) { c.deleteBookmarkWithId("42", d); }) << "/v3/send"
                            << action({{"action", "delete"}, {"item_id", "42"}});
    // The comma-separated text "a,b" must go out as a list of two tags.
    QTest::newRow("tags replaced")
        << Call([](auto& c, C d) { c.updateBookmarkWithId("42", "a,b", d); }) << "/v3/send"
        << action({{"action", "tags_replace"}, {"item_id", "42"}, {"tags", QVariantList{"a", "b"}}});
    // Empty text selects another action, tags_clear, which carries no "tags" field at all.
    QTest::newRow("tags cleared") << Call([](auto& c, C d) { c.updateBookmarkWithId("42", "", d); })
                                  << "/v3/send" << action({{"action", "tags_clear"}, {"item_id", "42"}});
    // An empty title and empty tags are left out of the body, not sent as empty strings.
    QTest::newRow("add url only") << Call([](auto& c, C d) {
        c.addBookmarkWithUrl("http://example.org/a", {}, {}, d);
    }) << "/v3/add" << QVariantMap{{"url", "http://example.org/a"}};
    // Here the tags stay one comma-separated string, unlike the list that tags_replace sends.
    QTest::newRow("add with title and tags")
        << Call([](auto& c, C d) { c.addBookmarkWithUrl("http://example.org/a", "T", "x,y", d); })
        << "/v3/add" << QVariantMap{{"url", "http://example.org/a"}, {"title", "T"}, {"tags", "x,y"}};
}

void TestPocketClient::itemCalls() {
    QFETCH(Call, call);
    QFETCH(QString, path);
    QFETCH(QVariantMap, parameters);
    FakePocketServer fake;
    auto client = tokenClient(fake);
    // Taken before the call as the lower bound for the action's time, in whole seconds like the
    // time itself.
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    const CompletionOutcome o = run(*client, call);
    QCOMPARE(o.calls, 1);
    QVERIFY2(!o.error, qPrintable(o.error.debugDescription()));
    QCOMPARE(o.result.toMap().value("status").toInt(), 1);
    const FakeHttpRequest sent = fake.server().requests().last();
    QCOMPARE(sent.path, path);
    // A copy that is taken apart: the credentials are checked and removed first, so that what
    // remains can be compared exactly with the row.
    QVariantMap body = FakePocketServer::body(sent);
    QCOMPARE(body.take("consumer_key").toString(), FakePocketServer::ConsumerKey);
    QCOMPARE(body.take("access_token").toString(), FakePocketServer::AccessToken);
    // The two add rows send no actions and therefore no time to check.
    if (body.contains("actions")) {
        QVariantMap action = body.value("actions").toList().value(0).toMap();
        // Going through a string reads the time whether it was sent as a number or as text.
        const qint64 time = action.take("time").toString().toLongLong();
        QVERIFY(time >= before && time <= QDateTime::currentSecsSinceEpoch() + 1);
        // The action above is a copy, so it has to be put back without its time; otherwise the
        // comparison below would see the clock value.
        body["actions"] = QVariantList{action};
    }
    QCOMPARE(body, parameters);
}

// The first row fails although the HTTP status is 200, and its suggestion is specific to the item.
// In the second the suggestion is the general message for status 401.
void TestPocketClient::errorAnswers_data() {
    QTest::addColumn<Call>("call");
    QTest::addColumn<QString>("token");
    QTest::addColumn<QString>("domain");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("suggestion");
    using C = QVPocketClient::Completion;
    QTest::newRow("200 with X-Error") << Call([](auto& c, C d) { c.deleteBookmarkWithId("666", d); })
                                      << FakePocketServer::AccessToken << "com.corvalen.Skimlark"
                                      << "Pocket: Failed to delete bookmark"
                                      << "Invalid item.";
    QTest::newRow("401 with X-Error")
        << Call([](auto& c, C d) { c.updateBookmarkWithId("1", "a", d); }) << "expired"
        << "com.corvalen.com"
        << "Pocket: Failed to update bookmark tags" << QVKindURLErrorMessage::messageForHTTPStatus(401);
}

void TestPocketClient::errorAnswers() {
    QFETCH(Call, call);
    QFETCH(QString, token);
    QFETCH(QString, domain);
    QFETCH(QString, title);
    QFETCH(QString, suggestion);
    FakePocketServer fake;
    // The token comes from the row because it decides whether the server accepts the call at all.
    auto client = tokenClient(fake, token);
    const CompletionOutcome o = run(*client, call);
    SKIM_COMPARE_FAILURE(o, domain, title, suggestion);
}

// An empty suggestion marks the row that succeeds; synchronousGet branches on it.
void TestPocketClient::synchronousGet_data() {
    QTest::addColumn<QVariantMap>("params");
    QTest::addColumn<QString>("token");
    QTest::addColumn<QString>("suggestion"); // empty: the list comes back
    QTest::newRow("list") << QVariantMap{{"count", 10}, {"offset", 0}} << FakePocketServer::AccessToken << "";
    QTest::newRow("200 with X-Error")
        << QVariantMap{{"tag", "xerror"}} << FakePocketServer::AccessToken << "Something went wrong.";
    // For the synchronous call the 401 text is looked up by the error code -1011, not by HTTP
    // status as in errorAnswers.
    QTest::newRow("401") << QVariantMap() << "expired"
                         << QVKindURLErrorMessage::messageForURLErrorCode(-1011);
}

// This call returns its answer directly and reports failure through the error argument, so the
// recorded request can be read straight away without waiting.
void TestPocketClient::synchronousGet() {
    QFETCH(QVariantMap, params);
    QFETCH(QString, token);
    QFETCH(QString, suggestion);
    FakePocketServer fake;
    auto client = tokenClient(fake, token);
    Error error;
    const QVariant answer = client->getBookmarksWithParams(params, &error);
    const FakeHttpRequest sent = fake.server().requests().last();
    QCOMPARE(sent.path, QStringLiteral("/v3/get"));
    // Only the row's own parameters are compared; credentials in the body are ignored. The 401 row
    // has no parameters, so the loop does nothing there.
    for (auto it = params.cbegin(); it != params.cend(); ++it)
        QCOMPARE(FakePocketServer::body(sent).value(it.key()), it.value());
    if (suggestion.isEmpty()) {
        QVERIFY(!error);
        QVERIFY(answer.toMap().value("list").toMap().contains("229279689"));
        return;
    }
    // On failure the answer is an invalid QVariant, which a caller can tell from an empty list.
    QVERIFY(!answer.isValid());
    QCOMPARE(error.localizedDescription(), QStringLiteral("Pocket: Failed to get bookmarks"));
    QCOMPARE(error.localizedRecoverySuggestion(), suggestion);
}

// Credentials the caller passes win over the client's own, and only absent ones are filled in. The
// request is built but not sent, so its body is read directly.
void TestPocketClient::callerCredentialsAreKept() {
    FakePocketServer fake;
    auto client = tokenClient(fake);
    const URLRequest request = client->requestWithMethod("POST", "/v3/get", {{"consumer_key", "callers"}});
    const QVariantMap body = QJsonDocument::fromJson(request.HTTPBody()).toVariant().toMap();
    QCOMPARE(body.value("consumer_key").toString(), QStringLiteral("callers"));
    QCOMPARE(body.value("access_token").toString(), FakePocketServer::AccessToken);
    // With signing off neither credential is added, so the body holds just the caller's parameter.
    client->setSignRequests(false);
    const QVariantMap unsignedBody =
        QJsonDocument::fromJson(client->requestWithMethod("POST", "/v3/get", {{"a", 1}}).HTTPBody())
            .toVariant()
            .toMap();
    // A number read back from JSON need not be stored as an int; QVariant compares numbers of
    // different types by value.
    QCOMPARE(unsignedBody, (QVariantMap{{"a", 1}}));
}

// The class with Q_OBJECT lives in a source file, so its moc output has to be included below.
QTEST_MAIN(TestPocketClient)
#include "tst_pocketclient.moc"
