/*
 * Checks how QVPocketMobilizerClient fetches the article text of a page, using a fake article
 * service shared by all tests. The setup stores the fake's address and key in a settings file of
 * the test's own, which is how the shared client finds the service; the failure tests build their
 * own clients instead. Answers come through a success and a failure block, and the tests require
 * exactly one call between them.
 */
#include "CompletionRecorder.h"
#include "FakePocketArticleViewServer.h"
#include "QVPocketMobilizerClient.h"
#include "SettingsFolder.h"
#include "UserDefaults.h"

#include <QTest>

class TestPocketMobilizerClient : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void articleOfAPage();
    void failures_data();
    void failures();
    void noURLFailsAtOnceAndSendsNothing();

private:
    // Holds the settings file, so the test neither reads nor changes the user's own settings.
    SettingsFolder m_settingsDir;
    // Lives through all tests and keeps counting, so the tests look at the last request or compare
    // counts before and after.
    FakePocketArticleViewServer m_fake;
};

// Qt Test runs this once before the other tests. The order matters: first the settings file is
// switched, then the fallback values are read while nothing is stored, and only then are they
// overridden.
void TestPocketMobilizerClient::initTestCase() {
    QVERIFY(m_settingsDir.isValid());
    UserDefaults::setStandardUserDefaultsFile(m_settingsDir.filePath("settings.ini"));
    QCOMPARE(QVPocketMobilizerClient::baseURLSetting().scheme(), QStringLiteral("https"));
    QCOMPARE(QVPocketMobilizerClient::apiKeySetting(), QStringLiteral("Xk2Lp8Qr4Tz6Vn0Wb3Hj7Mc1Fd5Gs9Ae"));
    // Has to be stored before articleOfAPage asks for the shared client, which takes no address or
    // key as an argument.
    UserDefaults::standardUserDefaults().setObject(m_fake.baseURL().toString(), "PocketArticleViewBaseURL");
    UserDefaults::standardUserDefaults().setObject(FakePocketArticleViewServer::APIKey,
                                                   "PocketArticleViewAPIKey");
}

void TestPocketMobilizerClient::articleOfAPage() {
    QVPocketMobilizerClient& client = QVPocketMobilizerClient::sharedPocketMobilizerClient();
    const CompletionOutcome o = runBlocks([&](auto success, auto failure) {
        // The space, "?" and "&" would cut the form field short or split it if the client did not
        // encode them.
        client.getArticleWithUrl("http://example.org/a b?x=1&y", success, failure);
    });
    QCOMPARE(o.calls, 1);
    QVERIFY(!o.error);
    QCOMPARE(o.result.toMap().value("article").toString(), QStringLiteral("<div>Text</div>"));
    const FakeHttpRequest sent = m_fake.server().requests().last();
    QCOMPARE(sent.path, QStringLiteral("/v3beta/text"));
    QCOMPARE(sent.header("Accept"), QByteArray("*/*"));
    // Collecting the fields in a map makes the comparison independent of their order and still
    // catches an unexpected one.
    QVariantMap form;
    for (const auto& [name, value] : sent.form().queryItems(QUrl::FullyDecoded))
        form.insert(name, value);
    QCOMPARE(form, (QVariantMap{{"apikey", FakePocketArticleViewServer::APIKey},
                                {"videos", "0"},
                                {"output", "json"},
                                {"refresh", "0"},
                                {"url", "http://example.org/a b?x=1&y"}}));
}

// Two different HTTP statuses that must lead to the same error; only the page named in the
// suggestion differs.
void TestPocketMobilizerClient::failures_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("page");
    QTest::newRow("404") << FakePocketArticleViewServer::APIKey << "http://example.org/gone";
    QTest::newRow("403 refused key") << "wrong"
                                     << "http://example.org/a";
}

void TestPocketMobilizerClient::failures() {
    QFETCH(QString, key);
    QFETCH(QString, page);
    // A separate client, because the key changes from row to row.
    QVPocketMobilizerClient client(m_fake.baseURL(), key);
    const CompletionOutcome o =
        runBlocks([&](auto success, auto failure) { client.getArticleWithUrl(page, success, failure); });
    SKIM_COMPARE_FAILURE(o, "AFNetworkingErrorDomain", "Failed to download article for bookmark",
                         QStringLiteral("Cannot download article for url: %1.").arg(page));
    QCOMPARE(o.error.code(), -1011);
    // The request did go out, so the failure block gets its operation. Without a URL it gets null,
    // as the next test shows.
    QVERIFY(o.hadOperation);
}

void TestPocketMobilizerClient::noURLFailsAtOnceAndSendsNothing() {
    QVPocketMobilizerClient client(m_fake.baseURL(), FakePocketArticleViewServer::APIKey);
    const int before = m_fake.server().requestCount();
    int calls = 0;
    Error error;
    // Starts as true, so the check below can only pass if the failure block really ran and
    // received null.
    bool hadOperation = true;
    client.getArticleWithUrl(
        {}, [&](const AFHTTPRequestOperationPtr&, const QVariant&) { ++calls; },
        [&](const AFHTTPRequestOperationPtr& operation, const Error& e) {
            ++calls;
            error = e;
            hadOperation = operation != nullptr;
        });
    // No event loop has run since the call, so the failure block must have been called before
    // getArticleWithUrl returned.
    QCOMPARE(calls, 1);
    QVERIFY(!hadOperation);
    QCOMPARE(error.domain(), QStringLiteral("NSURLErrorDomain"));
    QCOMPARE(error.code(), -1000);
    QCOMPARE(error.localizedDescription(), QStringLiteral("Failed to fetch article content"));
    QCOMPARE(error.localizedRecoverySuggestion(),
             QStringLiteral("Cannot download article content because of invalid URL."));
    // Gives a request that was started after all the time to reach the server before the counts
    // are compared.
    QTest::qWait(50);
    QCOMPARE(m_fake.server().requestCount(), before);
}

QTEST_MAIN(TestPocketMobilizerClient)
#include "tst_pocketmobilizerclient.moc"
