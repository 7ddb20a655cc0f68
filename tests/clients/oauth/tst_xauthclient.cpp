/*
 * Checks how QVXAuthClient reads the text answers of a login service and what a login does to the
 * client. The first half feeds strings straight to the parsers for record lines and token answers
 * and to the error builder. The second half runs real exchanges against a FakeHttpServer on the
 * test's own event loop: a route is set first, then the client starts its request, and a QTRY
 * macro keeps the loop turning until a callback has changed a local variable.
 */
#include "FakeHttpServer.h"
#include "QVXAuthClient.h"

#include <QTest>

class TestXAuthClient : public QObject {
    Q_OBJECT

private slots:
    void qlineRecords_data();
    void qlineRecords();
    void tokenAnswer_data();
    void tokenAnswer();
    void errorValues_data();
    void errorValues();
    void concurrentLoginsReportToTheirOwnCaller();
    void loginReplyWithoutTokenFails_data();
    void loginReplyWithoutTokenFails();
    void postResourceAppliesTimeoutAndSigns();
};

using Records = QList<QVariantMap>;
// Makes the list usable as a column type, so a row can hold all the records expected from one
// text.
Q_DECLARE_METATYPE(Records)

void TestXAuthClient::qlineRecords_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<Records>("records");
    QTest::newRow("plus and escape both become blanks")
        << "type=bookmark&bookmark_id=12&title=A+b%20c"
        << Records{{{"type", "bookmark"}, {"bookmark_id", "12"}, {"title", "A b c"}}};
    // The user_id line is dropped whole because it has no type field, and empty lines give no
    // empty records.
    QTest::newRow("line without type, empty lines") << "\n\nuser_id=1&name=x\n\ntype=meta\n"
                                                    << Records{{{"type", "meta"}}};
    // q=a=b is not read as q with the value "a=b": the field is left out, and its neighbours on
    // the line stay.
    QTest::newRow("second = drops the field") << "type=x&q=a=b&r=1" << Records{{{"type", "x"}, {"r", "1"}}};
    QTest::newRow("field without = dropped") << "type=x&flag&r=2" << Records{{{"type", "x"}, {"r", "2"}}};
    // %zz has no hex digits and %4 lacks its second one. Such values are dropped, unlike
    // well-formed escapes whose bytes are not UTF-8, which the next rows keep with a replacement
    // character.
    QTest::newRow("broken escape drops only that value")
        << "type=x&bad=%zz1&bad2=%4&ok=%C3%A9" << Records{{{"type", "x"}, {"ok", QString::fromUtf8("é")}}};
    // Escapes that are not whole UTF-8 characters keep their place as U+FFFD.
    QTest::newRow("escape that is not UTF-8")
        << "type=x&bad=%FF&ok=1" << Records{{{"type", "x"}, {"bad", "\uFFFD"}, {"ok", "1"}}};
    // C3 opens a two-byte character whose second byte is missing, so one U+FFFD stands in for it
    // and the title stays readable.
    QTest::newRow("character cut off at the end")
        << "type=bookmark&title=Caf%C3" << Records{{{"type", "bookmark"}, {"title", "Caf\uFFFD"}}};
    // E2 82 lacks the third byte of its character. The c and d that follow must not be swallowed
    // as part of it.
    QTest::newRow("character cut off before more text") // each byte of it
        << "type=bookmark&title=ab%E2%82cd&ok=1"
        << Records{{{"type", "bookmark"}, {"title", "ab\uFFFD\uFFFDcd"}, {"ok", "1"}}};
    // Lines are split at \n alone, so with \r\n endings the first record's last value is "1\r".
    QTest::newRow("carriage return stays in the last value")
        << "type=a&v=1\r\ntype=b" << Records{{{"type", "a"}, {"v", "1\r"}}, {{"type", "b"}}};
    // Only values are decoded: n%41me stays as it is and does not become nAme.
    QTest::newRow("later field replaces earlier, name not decoded")
        << "type=a&k=1&k=2&n%41me=v" << Records{{{"type", "a"}, {"k", "2"}, {"n%41me", "v"}}};
    QTest::newRow("order of lines kept")
        << "type=error&message=Bad\ntype=bookmark"
        << Records{{{"type", "error"}, {"message", "Bad"}}, {{"type", "bookmark"}}};
    QTest::newRow("empty text") << "" << Records{};
}

void TestXAuthClient::qlineRecords() {
    QFETCH(QString, text);
    QFETCH(Records, records);
    const QVariantList result = QVXAuthClient::convertToJSONFromQline(text);
    // The sizes are compared first, because the loop indexes result by the length of records.
    QCOMPARE(result.size(), records.size());
    for (qsizetype i = 0; i < records.size(); ++i)
        QCOMPARE(result[i].toMap(), records[i]);
}

void TestXAuthClient::tokenAnswer_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("token");
    QTest::addColumn<QString>("secret");
    QTest::addColumn<bool>("unreadable"); // a field was left out for an escape it could not decode
    // A plus that comes out of an escape has to stay a plus; turning it into a blank would spoil
    // the token.
    QTest::newRow("escapes decoded") << "oauth_token=t%2B1&oauth_token_secret=s"
                                     << "t+1"
                                     << "s" << false;
    // Cutting at the first ? would leave "a=1?oauth_token=t" as one field, and the token would not
    // be found under its name.
    QTest::newRow("text after the last ?") << "x?a=1?oauth_token=t&oauth_token_secret=s%20x"
                                           << "t"
                                           << "s x" << false;
    // White space around an item is trimmed, while the row above shows that a blank written as %20
    // inside a value is kept.
    QTest::newRow("white space between items") << " oauth_token=t &\n oauth_token_secret=s\n"
                                               << "t"
                                               << "s" << false;
    // An empty value counts as missing, not as unreadable, so the flag stays false.
    QTest::newRow("empty value skipped") << "oauth_token=&oauth_token_secret=s"
                                         << ""
                                         << "s" << false;
    // A field without "=" is a name with no value: it takes in nothing of the field after it.
    QTest::newRow("field without = first") << "a&oauth_token=x&oauth_token_secret=y"
                                           << "x"
                                           << "y" << false;
    QTest::newRow("field without = between") << "oauth_token=x&flag&oauth_token_secret=y"
                                             << "x"
                                             << "y" << false;
    QTest::newRow("field without = last") << "oauth_token=x&oauth_token_secret=y&done"
                                          << "x"
                                          << "y" << false;
    QTest::newRow("field without = after the last ?") << "x?a&b&oauth_token=x&oauth_token_secret=y"
                                                      << "x"
                                                      << "y" << false;
    // The fields are well formed but hold neither token nor secret: both come back empty and the
    // flag stays false.
    QTest::newRow("no pairs") << "type=error&message=no"
                              << ""
                              << "" << false;
    // convertToJSONFromQline would put U+FFFD here. A token altered like that would look usable
    // and then be refused, so the field is left out and the flag set instead.
    QTest::newRow("token cut inside a character") << "oauth_token=ab%E2%82&oauth_token_secret=s"
                                                  << ""
                                                  << "s" << true;
    // The flag covers names too: it is set although token and secret were both read.
    QTest::newRow("name cut inside a character") << "%C3=x&oauth_token=t&oauth_token_secret=s"
                                                 << "t"
                                                 << "s" << true;
    QTest::newRow("escape that is not UTF-8") << "oauth_token=t&oauth_token_secret=%FF"
                                              << "t"
                                              << "" << true;
    QTest::newRow("broken escape") << "oauth_token=t%4&oauth_token_secret=s"
                                   << ""
                                   << "s" << true;
}

void TestXAuthClient::tokenAnswer() {
    QFETCH(QString, text);
    QFETCH(QString, token);
    QFETCH(QString, secret);
    QFETCH(bool, unreadable);
    // Starts as the opposite of the expected value, so the check passes only if the parser writes
    // the flag in both cases, true and false.
    bool leftOut = !unreadable;
    const QVariantMap answer = QVXAuthClient::parametersFromTokenAnswer(text, &leftOut);
    QCOMPARE(answer.value("oauth_token").toString(), token);
    QCOMPARE(answer.value("oauth_token_secret").toString(), secret);
    QCOMPARE(leftOut, unreadable);
    QVERIFY(!answer.contains(QString())); // a name that decoded to nothing is no field
}

void TestXAuthClient::errorValues_data() {
    QTest::addColumn<Error>("error");
    QTest::addColumn<QString>("domain");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("suggestion");
    // With no underlying error the result falls back to its own domain, code 100 and a general
    // text.
    QTest::newRow("no error") << Error() << "com.corvalen.skimlark" << 100 << "Unknown error";
    QTest::newRow("with error") << Error::make("NSURLErrorDomain", -1001, "The request timed out.")
                                << "NSURLErrorDomain" << -1001 << "The request timed out.";
}

void TestXAuthClient::errorValues() {
    QFETCH(Error, error);
    QFETCH(QString, domain);
    QFETCH(int, code);
    QFETCH(QString, suggestion);
    QVXAuthClient client(QUrl("https://example.com"));
    // The message inside the body shows up in neither row: domain, code and suggestion come from
    // the error passed in, and the title becomes the description.
    const Error result = client.errorFromResponseData("type=error&message=ignored here", error, "Title");
    QCOMPARE(result.domain(), domain);
    QCOMPARE(result.code(), code);
    QCOMPARE(result.localizedDescription(), QStringLiteral("Title"));
    QCOMPARE(result.localizedRecoverySuggestion(), suggestion);
}

namespace {
// Puts the user's name into both token and secret, so that a reply handed to the wrong client can
// be told apart: user first gets token-first and secret-first. The one arg call fills both places
// marked %1.
FakeHttpReply tokenReply(const FakeHttpRequest& request) {
    const QString user = request.form().queryItemValue("x_auth_username");
    FakeHttpReply reply = FakeHttpReply::text(
        QStringLiteral("oauth_token=token-%1&oauth_token_secret=secret-%1").arg(user).toUtf8(), "text/plain");
    // The first login answers last.
    return user == u"first" ? reply.withDelay(300) : reply;
}
} // namespace

// Two clients log in at the same time, and the one that starts first is answered last, 300 ms
// late. If the clients shared their callbacks or token, the results would be swapped or
// overwritten.
void TestXAuthClient::concurrentLoginsReportToTheirOwnCaller() {
    FakeHttpServer server;
    server.route("POST", "/token", tokenReply);
    QVXAuthClient first(server.url("/"), "ck", "cs", "first", "pw");
    QVXAuthClient second(server.url("/"), "ck", "cs", "second", "pw");
    QStringList firstTokens, secondTokens;
    int failures = 0;
    auto fail = [&](const AFHTTPRequestOperationPtr&, const Error&) { ++failures; };
    first.authenticate(
        "/token", {{"x_auth_username", "first"}},
        [&](const QString& t, const QString& s) { firstTokens << t + '/' + s; }, fail);
    second.authenticate(
        "/token", {{"x_auth_username", "second"}},
        [&](const QString& t, const QString& s) { secondTokens << t + '/' + s; }, fail);
    // Counts both lists together, so a token that lands in the wrong list also ends the wait and
    // is then caught by the comparisons below.
    QTRY_COMPARE_WITH_TIMEOUT(firstTokens.size() + secondTokens.size(), 2, 15000);
    // Leaves time for a callback that fires twice, which would add another entry to a list or
    // raise the failure count.
    QTest::qWait(50);
    QCOMPARE(firstTokens, QStringList{"token-first/secret-first"});
    QCOMPARE(secondTokens, QStringList{"token-second/secret-second"});
    QCOMPARE(failures, 0);
    // The exchange switches the client to token mode.
    QCOMPARE(first.accessToken(), QStringLiteral("token-first"));
    QCOMPARE(first.tokenSecret(), QStringLiteral("secret-first"));
    QCOMPARE(first.parameterEncoding(), AFJSONParameterEncoding);
    QCOMPARE(first.defaultValueForHeader("Accept"), QStringLiteral("text/json"));
    QCOMPARE(first.registeredHTTPOperationClassNames().value(0), QStringLiteral("QVJSONRequestOperation"));
}

void TestXAuthClient::loginReplyWithoutTokenFails_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("message");
    const QString none = QStringLiteral("The service answered without an access token.");
    const QString unreadable = QStringLiteral("The service answered with a token that cannot be read.");
    QTest::newRow("no secret") << QByteArray("oauth_token=t") << none;
    QTest::newRow("no token") << QByteArray("oauth_token_secret=s") << none;
    QTest::newRow("empty body") << QByteArray() << none;
    QTest::newRow("token cut inside a character")
        << QByteArray("oauth_token=ab%E2%82&oauth_token_secret=s") << unreadable;
    QTest::newRow("secret cut inside a character")
        << QByteArray("oauth_token=t&oauth_token_secret=s%C3") << unreadable;
    // Token and secret are both readable here, yet one unreadable name is enough to refuse the
    // whole answer.
    QTest::newRow("name cut inside a character")
        << QByteArray("oauth_token=t&oauth_token_secret=s&%C3=x") << unreadable;
}

void TestXAuthClient::loginReplyWithoutTokenFails() {
    QFETCH(QByteArray, body);
    QFETCH(QString, message);
    FakeHttpServer server;
    // The server does answer the request, so the failure has to come from reading the body and not
    // from the transport.
    server.route("POST", "/token", FakeHttpReply::text(body, "text/plain"));
    QVXAuthClient client(server.url("/"), "ck", "cs", "u", "p");
    int successes = 0;
    QList<Error> errors;
    client.authenticate(
        "/token", {}, [&](const QString&, const QString&) { ++successes; },
        [&](const AFHTTPRequestOperationPtr&, const Error& e) { errors << e; });
    // Either callback ends the wait, so a wrong success shows up at once in the next check instead
    // of as a timeout.
    QTRY_COMPARE_WITH_TIMEOUT(successes + errors.size(), 1, 15000);
    QCOMPARE(successes, 0);
    QCOMPARE(errors.first().domain(), QStringLiteral("com.corvalen.skimlark"));
    QCOMPARE(errors.first().localizedDescription(), message);
    // A refused answer must not move the client to token mode: no token is kept and the encoding
    // is still the form one, where a successful login leaves JSON.
    QVERIFY(client.tokenIdentifier().isEmpty());
    QCOMPARE(client.parameterEncoding(), AFFormURLParameterEncoding);
}

void TestXAuthClient::postResourceAppliesTimeoutAndSigns() {
    FakeHttpServer server;
    server.route("POST", "/r", FakeHttpReply::text("type=ok", "text/plain"));
    QVXAuthClient client(server.url("/"), "ck", "cs", {}, {});
    QByteArray body;
    // No failure callback is given, so a failed request leaves body empty and shows up as a
    // timeout of the wait below.
    client.postResourceWithUrl(
        "/r", {{"a", "b c"}}, 7,
        [&](const AFHTTPRequestOperationPtr& op, const QVariant&) {
            // On a mismatch QCOMPARE returns from this lambda only, not from the test. The body
            // then stays empty and the wait runs out as well.
            QCOMPARE(op->request().timeoutInterval(), 7.0);
            body = op->responseData();
        },
        nullptr);
    QTRY_VERIFY_WITH_TIMEOUT(!body.isEmpty(), 15000);
    QCOMPARE(body, QByteArray("type=ok"));
    // Looks at the request as the server received it, which shows that the header and the form
    // field really went out.
    const FakeHttpRequest sent = server.requests().last();
    QVERIFY(sent.header("Authorization").startsWith("OAuth realm="));
    QCOMPARE(sent.form().queryItemValue("a", QUrl::FullyDecoded), QStringLiteral("b c"));
}

QTEST_MAIN(TestXAuthClient)
#include "tst_xauthclient.moc"
