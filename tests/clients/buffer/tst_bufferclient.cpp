/*
 * Exercises the Buffer client against a fake server in place of the real service. The
 * authorization cases start a login, read the state from the recorded page address and hand the
 * client a callback address built from it; a matching callback ends the login, and others must
 * leave it pending. The remaining cases call the API with a token given at construction, then
 * check both the request the server recorded and the outcome passed to the completion. Parsing of
 * query strings is tested directly, without a server.
 */
#include "CompletionRecorder.h"
#include "FakeBufferServer.h"
#include "QVBufferClient.h"

#include <QTest>
#include <QUrlQuery>

namespace {
using Call = std::function<void(QVBufferClient&, QVBufferClient::Completion)>;

// What the opener and the completion have reported so far. Both lambdas and the test share
// ownership, so it stays valid however long the client keeps the lambdas. Counting calls reveals a
// completion that runs twice.
struct Login {
    int calls = 0;
    QString token;
    Error error;
    QList<QUrl> opened;
};

// Starts the browser authorization; the opener records the page instead of opening it.
std::shared_ptr<Login> startLogin(QVBufferClient& client) {
    auto login = std::make_shared<Login>();
    client.openURL = [login](const QUrl& url) {
        login->opened << url;
        return true;
    };
    client.authenticate([login](const QString& token, const Error& error) {
        ++login->calls;
        login->token = token;
        login->error = error;
    });
    return login;
}

// Flattens the form into a map, so that one comparison covers all fields. Values of a repeated
// name are joined in the order sent: profile_ids[] with p1 and then p2 becomes "p1|p2", where a
// plain insert would keep only p2.
QVariantMap formOf(const FakeHttpRequest& request) {
    QVariantMap form;
    for (const auto& [name, value] : request.form().queryItems(QUrl::FullyDecoded))
        form.insert(name, form.contains(name) ? form.value(name).toString() + "|" + value : value);
    return form;
}
} // namespace

Q_DECLARE_METATYPE(Call)

class TestBufferClient : public QObject {
    Q_OBJECT

private slots:
    void browserAuthorization();
    void callbacks_data();
    void callbacks();
    void profilesAndUser_data();
    void profilesAndUser();
    void updates_data();
    void updates();
    void queryStrings_data();
    void queryStrings();
};

void TestBufferClient::browserAuthorization() {
    FakeBufferServer fake;
    QVBufferClient client(fake.baseURL(), FakeBufferServer::ClientId, FakeBufferServer::ClientSecret);
    // The page must use this host while the token request goes to the fake server, so different
    // hosts show that the two addresses are not mixed up.
    client.webURL = QUrl("https://web.example.org");
    auto login = startLogin(client);
    QCOMPARE(login->opened.size(), 1);
    const QUrl page = login->opened.first();
    QCOMPARE(page.host(), QStringLiteral("web.example.org"));
    QCOMPARE(page.path(), QStringLiteral("/oauth2/authorize"));
    // Compared in encoded form, because the redirect address must be escaped to stand inside
    // another query. The prefix stops before the state's value, which is read separately below.
    QVERIFY2(page.query(QUrl::FullyEncoded)
                 .startsWith("client_id=fake-client-id&redirect_uri=skimlark%3A%2F%2Fbuffer%2Fauth&response_"
                             "type=code&state="),
             qPrintable(page.query(QUrl::FullyEncoded)));
    const QString state = QUrlQuery(page).queryItemValue("state");
    QCOMPARE(state.size(), 32);

    // The callback must carry the same state as the page, or the client does not take it.
    QVERIFY(client.handleOpenURL(QUrl("skimlark://buffer/auth?code=good-code&state=" + state)));
    QTRY_COMPARE_WITH_TIMEOUT(login->calls, 1, 15000);
    QVERIFY(!login->error);
    QCOMPARE(login->token, FakeBufferServer::AccessToken);
    QCOMPARE(formOf(fake.server().requests().last()),
             (QVariantMap{{"client_id", FakeBufferServer::ClientId},
                          {"client_secret", FakeBufferServer::ClientSecret},
                          {"redirect_uri", "skimlark://buffer/auth"},
                          {"code", "good-code"},
                          {"grant_type", "authorization_code"}}));
    QCOMPARE(client.defaultValueForHeader("Authorization"), "Bearer " + FakeBufferServer::AccessToken);
    // The callback answered its authorization; it is not taken again.
    QVERIFY(!client.handleOpenURL(QUrl("skimlark://buffer/auth?code=good-code&state=" + state)));
    // Leaves time for a wrongly repeated completion to arrive before the count is checked again.
    QTest::qWait(50);
    QCOMPARE(login->calls, 1);
}

// Rows that are not taken differ from a good callback in one respect, such as the scheme, host or
// state, and must not disturb the pending login. Rows that are taken have the right state but end
// in an error.
void TestBufferClient::callbacks_data() {
    QTest::addColumn<QString>("url"); // %1: the pending state
    QTest::addColumn<bool>("taken");
    QTest::addColumn<QString>("suggestion"); // empty: the authorization stays pending
    QTest::newRow("other scheme") << "feed://buffer/auth?code=good-code&state=%1" << false << "";
    QTest::newRow("no query") << "skimlark://buffer/auth" << false << "";
    QTest::newRow("other host") << "skimlark://pocket/auth?code=good-code&state=%1" << false << "";
    // Puts an x before the real state, so a check for mere containment would wrongly accept it.
    QTest::newRow("wrong state") << "skimlark://buffer/auth?code=good-code&state=x%1" << false << "";
    QTest::newRow("no state") << "skimlark://buffer/auth?code=good-code" << false << "";
    // The matching state is enough for the callback to be taken, though it has no code; the login
    // then ends with an error.
    QTest::newRow("denied") << "skimlark://buffer/auth?error=denied&state=%1" << true
                            << "Authorization Failed!";
    // The body of the server's refusal is expected word for word as the recovery suggestion.
    QTest::newRow("code refused") << "skimlark://buffer/auth?code=bad&state=%1" << true
                                  << R"({"error":"invalid_grant","error_description":"Bad code"})";
    QTest::newRow("answer without token") << "skimlark://buffer/auth?code=tokenless&state=%1" << true
                                          << "The service answered without an access token.";
}

void TestBufferClient::callbacks() {
    QFETCH(QString, url);
    QFETCH(bool, taken);
    QFETCH(QString, suggestion);
    FakeBufferServer fake;
    QVBufferClient client(fake.baseURL(), FakeBufferServer::ClientId, FakeBufferServer::ClientSecret);
    QVERIFY(!client.handleOpenURL(QUrl("skimlark://buffer/auth?code=good-code&state=x"))); // nothing pending
    auto login = startLogin(client);
    const QString state = QUrlQuery(login->opened.first()).queryItemValue("state");
    // Fills in the state only where the row has a placeholder, since QString::arg warns when there
    // is none.
    QCOMPARE(client.handleOpenURL(QUrl(url.contains("%1") ? url.arg(state) : url)), taken);
    if (taken) {
        QTRY_COMPARE_WITH_TIMEOUT(login->calls, 1, 15000);
        QVERIFY(login->token.isEmpty());
        QCOMPARE(login->error.localizedRecoverySuggestion(), suggestion);
        return;
    }
    QTest::qWait(50);
    QCOMPARE(login->calls, 0);
    // A callback that is not taken must cause no token request either.
    QCOMPARE(fake.server().requestCount(), 0);
    // The same login can still be completed, which proves that the stray callback did not use it
    // up.
    QVERIFY(client.handleOpenURL(QUrl("skimlark://buffer/auth?code=good-code&state=" + state)));
    QTRY_COMPARE_WITH_TIMEOUT(login->calls, 1, 15000);
    QCOMPARE(login->token, FakeBufferServer::AccessToken);
}

void TestBufferClient::profilesAndUser_data() {
    QTest::addColumn<Call>("call");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("token");
    // Wrapping each method in the same function type lets one test body run them all; the table
    // supplies the path and token that go with it.
    QTest::newRow("profiles") << Call([](auto& c, auto d) { c.getProfiles(d); }) << "/1/profiles.json"
                              << FakeBufferServer::AccessToken;
    QTest::newRow("user") << Call([](auto& c, auto d) { c.getUserInfo(d); }) << "/1/user.json"
                          << FakeBufferServer::AccessToken;
    QTest::newRow("profiles refused") << Call([](auto& c, auto d) { c.getProfiles(d); }) << "/1/profiles.json"
                                      << "revoked";
}

void TestBufferClient::profilesAndUser() {
    QFETCH(Call, call);
    QFETCH(QString, path);
    QFETCH(QString, token);
    FakeBufferServer fake;
    QVBufferClient client(fake.baseURL(), FakeBufferServer::ClientId, FakeBufferServer::ClientSecret, token);
    // A token passed at construction is enough for requests to be signed, without a login first.
    QVERIFY(client.signRequests());
    const CompletionOutcome o = runCompletion(client, call);
    QCOMPARE(o.calls, 1);
    QCOMPARE(fake.server().requests().last().path, path);
    if (token != FakeBufferServer::AccessToken) {
        QVERIFY(!o.result.isValid());
        QCOMPARE(o.error.code(), -1011); // the operation's error, unchanged
        return;
    }
    QVERIFY(!o.error);
    // Profiles arrive as a list and the user as a dictionary, so the path decides how the result
    // is read.
    if (path.contains("profiles"))
        QCOMPARE(o.result.toList().size(), 2);
    else
        QCOMPARE(o.result.toMap().value("id").toString(), QStringLiteral("u1"));
}

void TestBufferClient::updates_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("linkTitle");
    QTest::addColumn<QString>("description"); // empty: posted
    QTest::addColumn<QString>("suggestion");
    QTest::newRow("posted") << "Read this & that"
                            << "A page"
                            << ""
                            << "";
    // The title field is still sent when it is empty; the comparison of the whole form expects its
    // name to be present.
    QTest::newRow("empty link title") << "Read"
                                      << ""
                                      << ""
                                      << "";
    QTest::newRow("rejected with a message") << "reject"
                                             << "T"
                                             << "Update rejected"
                                             << "Update rejected";
    // This answer offers no message to pass on, so the client's general description and suggestion
    // are expected instead.
    QTest::newRow("HTML failure") << "html"
                                  << "T"
                                  << "Failed to post update on Buffer"
                                  << "Unknown error happend!";
}

void TestBufferClient::updates() {
    QFETCH(QString, text);
    QFETCH(QString, linkTitle);
    QFETCH(QString, description);
    QFETCH(QString, suggestion);
    FakeBufferServer fake;
    QVBufferClient client(fake.baseURL(), FakeBufferServer::ClientId, FakeBufferServer::ClientSecret,
                          FakeBufferServer::AccessToken);
    const CompletionOutcome o = runCompletion(client, [&](auto& c, auto d) {
        // The two flags have different values, false for now and true for shorten, so swapping
        // them would show in the form.
        c.postUpdateWithText(text, {"p1", "p2"}, false, "http://example.org/a?b=1", linkTitle, true, d);
    });
    const FakeHttpRequest sent = fake.server().requests().last();
    QCOMPARE(sent.path, QStringLiteral("/1/updates/create.json"));
    // Comparing whole maps also catches a field that should not have been sent. The flags travel
    // as the words "false" and "true".
    QCOMPARE(formOf(sent), (QVariantMap{{"text", text},
                                        {"profile_ids[]", "p1|p2"},
                                        {"now", "false"},
                                        {"shorten", "true"},
                                        {"media[link]", "http://example.org/a?b=1"},
                                        {"media[title]", linkTitle}}));
    if (description.isEmpty()) {
        QVERIFY(!o.error);
        QCOMPARE(o.result.toMap().value("success").toBool(), true);
        return;
    }
    SKIM_COMPARE_FAILURE(o, "Buffer", description, suggestion);
    QCOMPARE(o.error.code(), 100);
}

void TestBufferClient::queryStrings_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QVariantMap>("parameters");
    // Here c has no value and is left out, while "%20x" decodes to a space followed by x.
    QTest::newRow("empty value skipped, escapes decoded")
        << "a=1&b=%20x&c=" << QVariantMap{{"a", "1"}, {"b", " x"}};
    // Parsing starts after the last question mark, so x=1 before it is dropped and only code
    // remains.
    QTest::newRow("after the last ?")
        << "skimlark://buffer/auth?x=1?code=abc" << QVariantMap{{"code", "abc"}};
    QTest::newRow("later key wins") << "k=1&k=2" << QVariantMap{{"k", "2"}};
    // "%C3%A9" is two UTF-8 bytes for the single character é, so bytes must be decoded together
    // and not one by one.
    QTest::newRow("empty key skipped") << "=1&d=%C3%A9" << QVariantMap{{"d", QString::fromUtf8("é")}};
    QTest::newRow("nothing") << QString() << QVariantMap();
}

void TestBufferClient::queryStrings() {
    QFETCH(QString, text);
    QFETCH(QVariantMap, parameters);
    QCOMPARE(QVBufferClient::parametersFromQueryString(text), parameters);
}

// Supplies main with an application object, whose event loop the waits above need in order to
// receive answers.
QTEST_MAIN(TestBufferClient)
#include "tst_bufferclient.moc"
