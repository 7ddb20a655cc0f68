/*
 * Checks how STLOAuthClient signs OAuth 1.0 requests, from the single pieces up to the finished
 * request: normalised URL and parameters, HMAC-SHA1 key, Authorization header, signing switch and
 * nonces. Slots ending in _data fill a table, and Qt Test runs the slot of the same name without
 * the suffix once for each row. No request is sent anywhere: headers are read back with the parser
 * of FakeInstapaperServer. Tests that need a client build their own, so no token or switch setting
 * passes from one row to the next.
 */
#include "FakeInstapaperServer.h"
#include "STLOAuthClient.h"

#include <QSet>
#include <QTest>
#include <QThread>
#include <mutex>

class TestOAuthSigning : public QObject {
    Q_OBJECT

private slots:
    void rfc5849WorkedExample();
    void signatureKeys_data();
    void signatureKeys();
    void normalisedURL_data();
    void normalisedURL();
    void normalisedParameters_data();
    void normalisedParameters();
    void headerCarriesTheOAuthParameters_data();
    void headerCarriesTheOAuthParameters();
    void signingSwitch();
    void noncesStayUniqueAcrossThreads();
};

// RFC 5849, section 1.2: the signed request for the photo, token credentials known.
void TestOAuthSigning::rfc5849WorkedExample() {
    STLOAuthClient client(QUrl("http://photos.example.net"), "dpf43f3p2l4k3l03", "kd94hf93k423kf44", {}, {});
    client.setAccessToken("nnpp935s01sl7vtp", "pfsferu6ol9j7j98");
    // Timestamp and nonce are fixed, because the signature covers them and generated values would
    // give another one on each run. There is no oauth_version here: adding it would change the
    // base string and so the signature.
    const QVariantMap oauth{{"oauth_consumer_key", "dpf43f3p2l4k3l03"},
                            {"oauth_token", "nnpp935s01sl7vtp"},
                            {"oauth_signature_method", "HMAC-SHA1"},
                            {"oauth_timestamp", "137131202"},
                            {"oauth_nonce", "chapoH"}};
    const QVariantMap request{{"file", "vacation.jpg"}, {"size", "original"}};

    // Both maps become one list sorted by name, so file comes before the oauth_ names and size
    // after them. Putting one map behind the other would give a different string and a wrong
    // signature.
    QCOMPARE(STLOAuthClient::stringWithOAuthParameters(oauth, request),
             QStringLiteral("file=vacation.jpg&oauth_consumer_key=dpf43f3p2l4k3l03&oauth_nonce=chapoH&"
                            "oauth_signature_method=HMAC-SHA1&oauth_timestamp=137131202&"
                            "oauth_token=nnpp935s01sl7vtp&size=original"));
    const auto items = FakeInstapaperServer::parseAuthorization(
        client.authorizationHeaderValueWithOAuthParameters("GET", "/photos", request, oauth).toUtf8());
    // Compared in plain Base64, with / and = instead of %2F and %3D.
    QCOMPARE(items.value("oauth_signature"), QStringLiteral("MdpQcU8iPSUjWoN/UDMsK2sui9I="));
    QCOMPARE(items.value("oauth_nonce"), QStringLiteral("chapoH"));
    QCOMPARE(items.value("realm"), QStringLiteral("http://photos.example.net"));
}

// Expected signatures computed with an independent HMAC-SHA1 (Python's hmac module).
void TestOAuthSigning::signatureKeys_data() {
    QTest::addColumn<QString>("consumerSecret");
    QTest::addColumn<QString>("tokenSecret");
    QTest::addColumn<QString>("baseString");
    QTest::addColumn<QString>("signature");
    // The null token secret makes signatureKeys skip setAccessToken, so the key is
    // "kd94hf93k423kf44&": the separator stays even with nothing after it.
    QTest::newRow("no token: key ends with &")
        << "kd94hf93k423kf44" << QString() << "GET&http%3A%2F%2Fexample.com%2F&a%3D1"
        << "7uOnhV4Kvc2q4RxhVKJ683Gwxq0=";
    // The key is "s%20p%26c%2Fret&t%C3%B6k%2Ben". Escaping the & inside the first secret leaves
    // just one bare &, the one between the two secrets.
    QTest::newRow("secrets are percent-encoded into the key")
        << "s p&c/ret" << QString::fromUtf8("tök+en") << "POST&http%3A%2F%2Fexample.com%2Fx&a%3D1"
        << "1ufGmuUWsom0R3d2DEO3+iCTj1E=";
}

void TestOAuthSigning::signatureKeys() {
    QFETCH(QString, consumerSecret);
    QFETCH(QString, tokenSecret);
    QFETCH(QString, baseString);
    QFETCH(QString, signature);
    STLOAuthClient client(QUrl("http://example.com"), "key", consumerSecret, {}, {});
    // Tests for null, not for empty, so an empty but non-null secret in a new row would still set
    // a token.
    if (!tokenSecret.isNull())
        client.setAccessToken("token", tokenSecret);
    QCOMPARE(client.signatureForBaseString(baseString), signature);
}

void TestOAuthSigning::normalisedURL_data() {
    QTest::addColumn<QUrl>("url");
    QTest::addColumn<QString>("normalised");
    // Scheme and host are lower-cased, but the path keeps its B, since paths are case-sensitive.
    QTest::newRow("https default port, upper case")
        << QUrl("HTTPS://Api.EXAMPLE.com:443/a/B") << "https://api.example.com/a/B";
    QTest::newRow("http default port") << QUrl("http://example.com:80/") << "http://example.com/";
    QTest::newRow("http 8080 kept") << QUrl("http://example.com:8080/x") << "http://example.com:8080/x";
    // A port is dropped only if it is the default of the URL's own scheme; 80 belongs to http, so
    // https has to show it.
    QTest::newRow("port 80 on https kept") << QUrl("https://example.com:80/p") << "https://example.com:80/p";
    QTest::newRow("query and fragment dropped, escapes kept")
        << QUrl("http://example.com/a%20b/c?q=1#frag") << "http://example.com/a%20b/c";
}

void TestOAuthSigning::normalisedURL() {
    QFETCH(QUrl, url);
    QFETCH(QString, normalised);
    QCOMPARE(STLOAuthClient::baseURLforAddress(url), normalised);
}

void TestOAuthSigning::normalisedParameters_data() {
    QTest::addColumn<QVariantMap>("oauth");
    QTest::addColumn<QVariantMap>("request");
    QTest::addColumn<QString>("normalised");
    // RFC 5849 section 3.4.1.3.2 values.
    QTest::newRow("rfc escapes") << QVariantMap() << QVariantMap{{"b5", "=%3D"}, {"a2", "r b"}, {"c@", ""}}
                                 << "a2=r%20b&b5=%3D%253D&c%40=";
    // Form encoding would write the blank as + and leave * alone; OAuth needs %20 and %2A, or the
    // server computes another signature.
    QTest::newRow("space is %20, plus is escaped, unreserved kept")
        << QVariantMap() << QVariantMap{{"q", "a b+c~d-e_f.g*h"}} << "q=a%20b%2Bc~d-e_f.g%2Ah";
    QTest::newRow("UTF-8 bytes") << QVariantMap() << QVariantMap{{"t", QString::fromUtf8("é")}} << "t=%C3%A9";
    // The order goes by character code, A (65), B (66), a (97), where a locale-aware sort would
    // put both forms of the letter a before B.
    QTest::newRow("upper case keys first")
        << QVariantMap() << QVariantMap{{"a", "1"}, {"B", "2"}, {"A", "3"}} << "A=3&B=2&a=1";
    // A name present in both maps is signed once, with the value from the OAuth map.
    QTest::newRow("OAuth value replaces a request value")
        << QVariantMap{{"oauth_nonce", "theirs"}} << QVariantMap{{"oauth_nonce", "mine"}, {"z", "1"}}
        << "oauth_nonce=theirs&z=1";
}

void TestOAuthSigning::normalisedParameters() {
    QFETCH(QVariantMap, oauth);
    QFETCH(QVariantMap, request);
    QFETCH(QString, normalised);
    QCOMPARE(STLOAuthClient::stringWithOAuthParameters(oauth, request), normalised);
}

void TestOAuthSigning::headerCarriesTheOAuthParameters_data() {
    QTest::addColumn<bool>("withToken");
    QTest::addColumn<bool>("xAuthInHeader");
    QTest::newRow("consumer only") << false << false;
    QTest::newRow("with token") << true << false;
    // The client gets a user and password in all three rows, so the first two also show that they
    // stay out of the header while the switch is off.
    QTest::newRow("xAuth parameters signed") << false << true;
}

void TestOAuthSigning::headerCarriesTheOAuthParameters() {
    QFETCH(bool, withToken);
    QFETCH(bool, xAuthInHeader);
    STLOAuthClient client(QUrl("https://api.example.com"), "ck", "cs", "user", "pw");
    if (withToken)
        client.setAccessToken("tk", "ts");
    client.setXAuthWithAuthhenticationHeader(xAuthInHeader);
    const URLRequest request = client.requestWithMethod("POST", "/api/1/x", {{"a", "1"}});
    const QByteArray header = request.valueForHTTPHeaderField("Authorization").toUtf8();
    QVERIFY(header.startsWith("OAuth realm=\"https://api.example.com\", "));
    const auto items = FakeInstapaperServer::parseAuthorization(header);
    QCOMPARE(items.value("oauth_consumer_key"), QStringLiteral("ck"));
    QCOMPARE(items.value("oauth_signature_method"), QStringLiteral("HMAC-SHA1"));
    QCOMPARE(items.value("oauth_version"), QStringLiteral("1.0"));
    QVERIFY(!items.value("oauth_nonce").isEmpty());
    bool isNumber = false;
    // toLongLong sets isNumber before the right side of && reads it, so the order of the two
    // operands matters.
    QVERIFY(items.value("oauth_timestamp").toLongLong(&isNumber) > 0 && isNumber);
    // HMAC-SHA1 gives 20 bytes, which Base64 writes as 28 characters including one = at the end. A
    // %3D left undecoded would make it 30.
    QCOMPARE(items.value("oauth_signature").size(), 28);
    // Without a token the field must be absent, not present with an empty value.
    QCOMPARE(items.contains("oauth_token"), withToken);
    QCOMPARE(items.value("x_auth_username"), xAuthInHeader ? QStringLiteral("user") : QString());
    QCOMPARE(items.value("x_auth_mode"), xAuthInHeader ? QStringLiteral("client_auth") : QString());
    QVERIFY(!items.contains("a")); // request parameters are signed, not sent in the header
}

void TestOAuthSigning::signingSwitch() {
    STLOAuthClient client(QUrl("https://api.example.com"), "ck", "cs", {}, {});
    QVERIFY(client.requestWithMethod("GET", "/x", {}).hasHTTPHeaderField("Authorization"));
    client.setSignRequests(false);
    QVERIFY(!client.requestWithMethod("GET", "/x", {}).hasHTTPHeaderField("Authorization"));
    // The signed and unsigned variants ignore the switch: one signs while it is off, the other
    // leaves the header out while it is on.
    QVERIFY(client.signedRequestWithMethod("GET", "/x", {}).hasHTTPHeaderField("Authorization"));
    client.setSignRequests(true);
    QVERIFY(!client.unsignedRequestWithMethod("GET", "/x", {}).hasHTTPHeaderField("Authorization"));
}

void TestOAuthSigning::noncesStayUniqueAcrossThreads() {
    std::mutex mutex;
    QStringList nonces;
    QList<QThread*> threads;
    for (int t = 0; t < 4; ++t) {
        threads << QThread::create([&] {
            for (int i = 0; i < 300; ++i) {
                // A new map for every round, so no nonce can be left over from the round before.
                QVariantMap d;
                STLOAuthClient::addGeneratedTimestampAndNonceInto(d);
                // Locked only after the nonce is made: the lock guards the shared list, while the
                // generator runs in four threads at once. Locking earlier would run the calls one
                // after another and hide a clash.
                std::lock_guard lock(mutex);
                nonces << d.value("oauth_nonce").toString();
            }
        });
        threads.last()->start();
    }
    for (QThread* thread : threads) {
        // A QThread must have finished before it is deleted, and the list is read without the lock
        // once all four are done.
        QVERIFY(thread->wait(30000));
        delete thread;
    }
    QCOMPARE(nonces.size(), 1200);
    // The set drops duplicates, so a single repeated nonce among the 4 x 300 brings the size below
    // 1200.
    QCOMPARE(QSet<QString>(nonces.begin(), nonces.end()).size(), 1200);
}

QTEST_GUILESS_MAIN(TestOAuthSigning)
#include "tst_oauthsigning.moc"
