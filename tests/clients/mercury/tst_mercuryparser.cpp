/*
 * Tests the article parser client against a fake server: the default settings, a page that parses,
 * the error texts made from failed replies, and the static call that goes through the shared
 * parser. The test functions run in declaration order and share one settings folder and one fake
 * server. The first function checks the defaults and then stores the fake's address and key in the
 * settings, where the shared parser of the last test finds them.
 */
#include "CompletionRecorder.h"
#include "FakeMercuryServer.h"
#include "QVMercuryParser.h"
#include "SettingsFolder.h"
#include "UserDefaults.h"

#include <QTest>

class TestMercuryParser : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void articleOfAPage();
    void failures_data();
    void failures();
    void textContentWithoutURLAnswersAtOnce();
    void textContentGoesThroughTheSharedParser();

private:
    SettingsFolder m_settingsDir;
    FakeMercuryServer m_fake;
};

void TestMercuryParser::initTestCase() {
    QVERIFY(m_settingsDir.isValid());
    // Comes first, so that the defaults are read from a fresh file and not from the user's own
    // settings. They must be compared before the two writes below, which override them.
    UserDefaults::setStandardUserDefaultsFile(m_settingsDir.filePath("settings.ini"));
    QCOMPARE(QVMercuryParser::baseURLSetting(), QUrl("https://mercury.postlight.com"));
    QCOMPARE(QVMercuryParser::apiKeySetting(), QStringLiteral("Rv5Km9Hl4Jn5Fm6Th7Ca1Ol5St6Ut4Xr3Ie9Nz0I"));
    UserDefaults::standardUserDefaults().setObject(m_fake.baseURL().toString(), "MercuryBaseURL");
    UserDefaults::standardUserDefaults().setObject(FakeMercuryServer::APIKey, "MercuryAPIKey");
}

void TestMercuryParser::articleOfAPage() {
    QVMercuryParser parser(m_fake.baseURL(), FakeMercuryServer::APIKey);
    const CompletionOutcome o = runBlocks([&](auto success, auto failure) {
        parser.parseContentWithUrl("http://example.org/a?b=1&c=2", success, failure);
    });
    QCOMPARE(o.calls, 1);
    QVERIFY(!o.error);
    QCOMPARE(o.result.toMap().value("content").toString(), QStringLiteral("<p>Readable</p>"));
    // The server is shared by the whole fixture, so the request of this call is the newest one,
    // not the first.
    const FakeHttpRequest sent = m_fake.server().requests().last();
    QCOMPARE(sent.path, QStringLiteral("/parser"));
    QCOMPARE(sent.query.queryItemValue("url", QUrl::FullyDecoded),
             QStringLiteral("http://example.org/a?b=1&c=2"));
    QCOMPARE(sent.header("Accept"), QByteArray("text/json"));
}

void TestMercuryParser::failures_data() {
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("suggestion");
    // The page address selects the fake's reply. A dictionary becomes one "key: value" line per
    // entry and a list one line per entry, each ending in a newline, while a plain string is taken
    // unchanged.
    QTest::newRow("messages dictionary")
        << "http://example.org/dict" << FakeMercuryServer::APIKey << "code: E1\nurl: is invalid\n";
    QTest::newRow("messages list") << "http://example.org/list" << FakeMercuryServer::APIKey
                                   << "first\nsecond\n";
    QTest::newRow("messages string") << "http://example.org/string" << FakeMercuryServer::APIKey
                                     << "Resource not found";
    QTest::newRow("HTML page") << "http://example.org/html" << FakeMercuryServer::APIKey
                               << "Unknown Content Parser Error";
    // Here the key makes the request fail, not the page.
    QTest::newRow("no messages") << "http://example.org/a"
                                 << "wrong key"
                                 << "Unknown Content Parser Error";
}

void TestMercuryParser::failures() {
    QFETCH(QString, page);
    QFETCH(QString, key);
    QFETCH(QString, suggestion);
    QVMercuryParser parser(m_fake.baseURL(), key);
    const CompletionOutcome o =
        runBlocks([&](auto success, auto failure) { parser.parseContentWithUrl(page, success, failure); });
    // The status error's domain and code stay.
    SKIM_COMPARE_FAILURE(o, "AFNetworkingErrorDomain", "Failed to parse URL", suggestion);
    QCOMPARE(o.error.code(), -1011);
}

void TestMercuryParser::textContentWithoutURLAnswersAtOnce() {
    int calls = 0;
    Error error;
    QVMercuryParser::textContentOfUrl({}, [&](const QVariantMap& article, const Error& e) {
        ++calls;
        error = e;
        QVERIFY(article.isEmpty());
    });
    // No event loop runs between the call and this check, so the count is 1 only if the callback
    // ran inside textContentOfUrl.
    QCOMPARE(calls, 1);
    QCOMPARE(error.domain(), QStringLiteral("NSURLErrorDomain"));
    // NSURLErrorBadURL in Foundation's numbering.
    QCOMPARE(error.code(), -1000);
    QCOMPARE(error.localizedDescription(), QStringLiteral("Malformed URL: request cannot be initiated"));
}

void TestMercuryParser::textContentGoesThroughTheSharedParser() {
    QCOMPARE(QVMercuryParser::sharedMercuryParser().operationQueue().maxConcurrentOperationCount(), 2);
    QCOMPARE(QVMercuryParser::sharedMercuryParser().accessToken(), FakeMercuryServer::APIKey);
    int calls = 0;
    QVariantMap article;
    Error error;
    QVMercuryParser::textContentOfUrl("http://example.org/string", [&](const QVariantMap& a, const Error& e) {
        ++calls;
        error = e;
        article = a;
    });
    QTRY_COMPARE_WITH_TIMEOUT(calls, 1, 15000);
    QCOMPARE(error.localizedRecoverySuggestion(), QStringLiteral("Resource not found"));
    QVMercuryParser::textContentOfUrl("http://example.org/page", [&](const QVariantMap& a, const Error& e) {
        ++calls;
        error = e;
        article = a;
    });
    // The counter runs on from the first call, hence 2. The second callback overwrites error, so
    // the check below also shows that the earlier failure does not stick to the shared parser.
    QTRY_COMPARE_WITH_TIMEOUT(calls, 2, 15000);
    QVERIFY(!error);
    QCOMPARE(article.value("url").toString(), QStringLiteral("http://example.org/page"));
}

QTEST_MAIN(TestMercuryParser)
#include "tst_mercuryparser.moc"
