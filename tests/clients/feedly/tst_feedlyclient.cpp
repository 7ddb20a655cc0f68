/*
 * Exercises QVFeedlyClient against a FakeFeedly: the authorization through a browser, the token
 * check and renewal that go before calls, and the reads and writes themselves. Clock is set to a
 * fixed time before a test, and a URL opener takes the place of the browser and notes the address,
 * from which tests read the `state` value. Tests that need a client with a token get it from
 * clientFor(), fill() gives the fake known content, and sent() lists the requests in order. The
 * token check sends a profile request of its own, so tests that compare requests either expect it
 * or run the check first and clear the list.
 */
#include "Clock.h"
#include "CompletionWaiter.h"
#include "FakeFeedly.h"
#include "QVFeedlyClient.h"

#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTest>
#include <thread>

using Read = std::function<QVariant(QVFeedlyClient&, Error*)>;
using Write = std::function<void(QVFeedlyClient&, QVFeedlyClient::Completion)>;
using Check = std::function<bool(const FakeFeedly&)>;
// The aliases are declared as meta types to serve as table columns. Check holds a predicate on the
// fake, so a row of writes_data() can bring its own test of the server's state.
Q_DECLARE_METATYPE(Read)
Q_DECLARE_METATYPE(Write)
Q_DECLARE_METATYPE(Check)

namespace {

// Secret and Redirect repeat values built into the client, which fixedValues() compares. The fake
// is constructed with the same pair.
const QString Secret = QStringLiteral("QWX7PL3RZ9NKTV4MBYCS2HDJ");
const QString Redirect = QStringLiteral("skimlark://feedly/auth");
// Expiry dates and read times are computed from this instant, which init() installs as the time
// that Clock gives.
const QDateTime Now(QDate(2026, 3, 10), QTime(12, 0), Qt::UTC);

using AuthWaiter = CompletionWaiter<const QString&, const QString&, const QDateTime&, const Error&>;
using Waiter = CompletionWaiter<const QVariant&, const Error&>;

// Entries e1..e6: e1-e3 read (read at 1, 2, 3 s past Now), e2 and e5 saved.
void fill(FakeFeedly& fake) {
    // e2 is both read and saved and e5 is unread and saved, so a mix-up of the two flags changes
    // the expected lists. The times are a second apart, which the row with a "since" date depends
    // on.
    for (int i = 1; i <= 6; ++i)
        fake.addEntry(
            {QStringLiteral("e%1").arg(i), i <= 3, i == 2 || i == 5, Now.toMSecsSinceEpoch() + i * 1000});
    fake.addCategory("user/u-42/category/tech", "Tech");
    fake.addSubscription({"feed/https://a.example/rss", "A", {{"user/u-42/category/tech", "Tech"}}});
}

// A client holding a live token that expires `expiresInHours` after Now.
std::unique_ptr<QVFeedlyClient> clientFor(FakeFeedly& fake, qint64 expiresInHours = 24 * 30) {
    // The token comes from the fake, but the expiry is just what the client is told. The two are
    // independent: after expireAccessTokens() the fake refuses a token that the client still takes
    // to be valid for 30 days.
    return std::make_unique<QVFeedlyClient>(Secret, fake.issueAccessToken(), FakeFeedly::RefreshToken,
                                            Now.addSecs(expiresInHours * 3600), fake.url("/"));
}

// Uses the raw path, so an id encoded as one segment keeps its %2F visible. The query is not part
// of it and is compared separately.
QStringList sent(const FakeFeedly& fake) {
    QStringList out;
    for (const FakeHttpRequest& r : fake.requests())
        out << QString::fromLatin1(r.method) + u' ' + r.rawPath;
    return out;
}

// Serves both queries and form bodies, as both are pairs joined by '&'. Sorting drops the order,
// but the encoding is kept and compared.
QStringList sortedItems(const QString& encoded) {
    QStringList items = encoded.split(u'&', Qt::SkipEmptyParts);
    items.sort();
    return items;
}

// Notes what the client reports after a renewal, so a test can compare the number of reports, the
// token and the expiry.
struct RecordingDelegate : QVFeedlyClientProtocol {
    QList<QPair<QString, QDateTime>> calls;
    void feedlyTokenRefreshed(const QString& token, const QDateTime& expire) override {
        calls.append({token, expire});
    }
};

} // namespace

// QTest calls init() and cleanup() around each test and each table row, so a row does not see the
// time or the opened address of the one before.
class TestFeedlyClient : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void fixedValues();
    void authorizationCodeFlow();
    void consentPageSendsTheBrowserBack();
    void callbacks_data();
    void callbacks();
    void newAuthorizationCancelsThePendingOne();
    void browserThatWillNotOpenEndsTheAuthorization();
    void tokenCheckTiming_data();
    void tokenCheckTiming();
    void expiredTokenIsRenewed();
    void refusedRenewalStopsTheCall();
    void profileCheckFailures_data();
    void profileCheckFailures();
    void concurrentCallersShareOneRenewal();
    void reads_data();
    void reads();
    void replyMessageBecomesError();
    void missingProfileSendsNothing();
    void writes_data();
    void writes();
    void writeFailure();
    void parametersFromQueryString_data();
    void parametersFromQueryString();

private:
    // The address the client last asked to open. init() resets it, so a valid one proves that
    // authenticate() got as far as the browser.
    QUrl m_opened;
};

void TestFeedlyClient::init() {
    Clock::setNow(Now);
    m_opened = QUrl();
    // The opener is a static setting and outlives a test. Installing it again here also replaces
    // the one from browserThatWillNotOpenEndsTheAuthorization(), which refers to a local variable
    // of that test. Returning true tells the client that the browser has opened.
    QVFeedlyClient::setURLOpener([this](const QUrl& url) {
        m_opened = url;
        return true;
    });
}

// Hands Clock a null time, so that Now does not stay set after the test.
void TestFeedlyClient::cleanup() {
    Clock::setNow({});
}

void TestFeedlyClient::fixedValues() {
    QCOMPARE(QVFeedlyClient::URLScheme(), QStringLiteral("skimlark"));
    QCOMPARE(QVFeedlyClient::redirectURL(), Redirect);
    QCOMPARE(QVFeedlyClient::defaultClientSecret(), Secret);
    QCOMPARE(QVFeedlyClient::defaultBaseURL().scheme(), QStringLiteral("https"));
    // Letters, digits and ~ - . _ stay as they are; the rest is encoded, including ! * ' ( and ).
    // A space becomes %20 and not '+', and é becomes the two bytes of its UTF-8 form, %C3%A9.
    QCOMPARE(QVFeedlyClient::urlEncodedStringFromString(QStringLiteral("a b!*'();:@&=+$,/?%#[]é~-._")),
             QStringLiteral("a%20b%21%2A%27%28%29%3B%3A%40%26%3D%2B%24%2C%2F%3F%25%23%5B%5D%C3%A9~-._"));
}

// Walks through the whole exchange: authenticate() opens the consent page, handleOpenURL() matches
// the state and trades the code for tokens, and the completion hands on access token, refresh
// token, expiry and error.
void TestFeedlyClient::authorizationCodeFlow() {
    FakeFeedly fake(QVFeedlyClient::ClientId, Secret, Redirect);
    fake.setTokenLifetime(7200);
    QVFeedlyClient client(Secret, fake.url("/"));
    AuthWaiter done;
    client.authenticate(done.callback());
    QVERIFY(m_opened.isValid());
    QCOMPARE(m_opened.path(), QStringLiteral("/v3/auth/auth"));
    const QString root = fake.url("").toString();
    // Sorted, the first three items are fixed text. `scope` and `state` come after them and are
    // checked on their own, as one contains the fake's port and the other changes with each
    // authorization.
    QCOMPARE(sortedItems(m_opened.query(QUrl::FullyEncoded)).mid(0, 3),
             (QStringList{"client_id=skimlark", "redirect_uri=skimlark%3A%2F%2Ffeedly%2Fauth",
                          "response_type=code"}));
    const QUrlQuery query(m_opened);
    QCOMPARE(query.queryItemValue("scope", QUrl::FullyDecoded), root + "/subscriptions");
    // The decoded value above would look the same if ':' and '/' had been sent bare, so the
    // encoded form is checked too.
    QVERIFY(m_opened.query(QUrl::FullyEncoded).contains("scope=http%3A%2F%2F127.0.0.1%3A"));
    const QString state = query.queryItemValue("state");
    // The state ties a callback to this authorization, so it has to be long enough not to be met
    // by chance.
    QVERIFY(state.size() >= 16);
    // Up to here the client has just handed an address to the browser; it contacts the service
    // itself once the callback brings a code.
    QCOMPARE(fake.requestCount(), 0);

    const QString code = fake.issueAuthCode();
    const QUrl callback(QStringLiteral("skimlark://feedly/auth?code=%1&state=%2").arg(code, state));
    // True means that the callback was taken, not that the exchange has finished; the result comes
    // through the completion.
    QVERIFY(client.handleOpenURL(callback));
    QVERIFY(done.wait());
    QCOMPARE(done.calls(), 1);
    QVERIFY(done.allOnMainThread());
    QVERIFY2(!done.get<3>(), qPrintable(done.get<3>().debugDescription()));
    const QString token = done.get<0>();
    QVERIFY(token.startsWith("access-"));
    QCOMPARE(done.get<1>(), FakeFeedly::RefreshToken);
    // The lifetime of 7200 s counts from the time Clock gives: 12:00 plus two hours is 14:00 UTC.
    QCOMPARE(done.get<2>(), Now.addSecs(7200));
    const FakeHttpRequest exchange = fake.requests().first();
    QCOMPARE(exchange.path, QStringLiteral("/v3/auth/token"));
    QCOMPARE(exchange.header("Content-Type"), QByteArray("application/x-www-form-urlencoded; charset=utf-8"));
    QCOMPARE(sortedItems(QString::fromLatin1(exchange.body)),
             sortedItems("client_id=skimlark&client_secret=" + Secret + "&code=" + code +
                         "&grant_type=authorization_code&redirect_uri=skimlark%3A%2F%2Ffeedly%2Fauth"));

    // The client now speaks with the new token; the callback cannot be used twice.
    Error error;
    // getProfile() sends its one request without a token check before it: with the token exchange,
    // the count of 2 below is complete.
    QCOMPARE(client.getProfile(&error).toMap().value("id").toString(), FakeFeedly::UserId);
    QCOMPARE(fake.requests().last().header("Authorization"), "OAuth " + token.toLatin1());
    QCOMPARE(client.profileId(), FakeFeedly::UserId);
    QVERIFY(!client.handleOpenURL(callback));
    QCOMPARE(fake.requestCount(), 2);
    QCOMPARE(done.calls(), 1);
}

// The fake's consent page, as a browser meets it: it answers with a redirect to the application's
// callback, which completes the pending authorization.
void TestFeedlyClient::consentPageSendsTheBrowserBack() {
    FakeFeedly fake(QVFeedlyClient::ClientId, Secret, Redirect);
    QUrl observed;
    fake.setAuthorizationObserver([&observed](const QUrl& redirect) { observed = redirect; });
    QVFeedlyClient client(Secret, fake.url("/"));
    AuthWaiter done;
    client.authenticate(done.callback());
    QVERIFY(m_opened.isValid());

    QNetworkAccessManager browser;
    QNetworkRequest request(m_opened);
    // The target has the application's own scheme, which the network manager cannot load. With
    // manual redirects the 302 itself reaches the test.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // The caller owns the reply. It is declared after `browser` and so destroyed before it; the
    // other way round, the manager would delete its child reply first and the pointer would do so
    // again.
    std::unique_ptr<QNetworkReply> reply(browser.get(request));
    // qWaitFor() keeps the event loop running, which the reply needs in order to finish.
    QVERIFY(QTest::qWaitFor([&] { return reply->isFinished(); }, 10000));
    QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 302);
    // The header holds an already encoded address, so it is parsed as such and its percent signs
    // are not encoded a second time.
    const QUrl back = QUrl::fromEncoded(reply->rawHeader("Location"));
    QCOMPARE(back.scheme(), QStringLiteral("skimlark"));
    QCOMPARE(back, observed);
    QCOMPARE(QUrlQuery(back).queryItemValue("state"), QUrlQuery(m_opened).queryItemValue("state"));

    QVERIFY(client.handleOpenURL(back));
    QVERIFY(done.wait());
    QVERIFY2(!done.get<3>(), qPrintable(done.get<3>().debugDescription()));
    QVERIFY(done.get<0>().startsWith("access-"));
    QCOMPARE(done.get<1>(), FakeFeedly::RefreshToken);
}

// `taken` is what handleOpenURL() must return. An empty `refusal` means that the completion must
// not run. callbacks() replaces STATE with the state of the pending authorization.
void TestFeedlyClient::callbacks_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("taken");
    QTest::addColumn<QString>("refusal");
    QTest::newRow("other scheme") << "https://feedly/auth?code=c&state=STATE" << false << QString();
    QTest::newRow("no query") << "skimlark://feedly/auth" << false << QString();
    // With the right state the address is taken as the client's own, but it settles nothing: no
    // code is exchanged and the completion is not called.
    QTest::newRow("neither code nor error") << "skimlark://feedly/auth?x=1&state=STATE" << true << QString();
    // A state that does not match, or is missing as in the next row, leaves the pending
    // authorization untouched.
    QTest::newRow("wrong state") << "skimlark://feedly/auth?code=c&state=forged" << false << QString();
    QTest::newRow("no state") << "skimlark://feedly/auth?code=c" << false << QString();
    QTest::newRow("refused") << "skimlark://feedly/auth?error=access_denied&state=STATE" << true
                             << "access_denied";
}

void TestFeedlyClient::callbacks() {
    QFETCH(QString, url);
    QFETCH(bool, taken);
    QFETCH(QString, refusal);
    FakeFeedly fake(QVFeedlyClient::ClientId, Secret, Redirect);
    QVFeedlyClient client(Secret, fake.url("/"));
    AuthWaiter done;
    client.authenticate(done.callback());
    const QString state = QUrlQuery(m_opened).queryItemValue("state");
    // replace() changes `url` in place, so the last check of this test sends the same address with
    // the actual state in it.
    QCOMPARE(client.handleOpenURL(QUrl(url.replace("STATE", state))), taken);
    // Gives a completion that was wrongly queued for the main thread the chance to arrive before
    // the calls are counted.
    QCoreApplication::processEvents();
    QCOMPARE(fake.requestCount(), 0);
    if (refusal.isEmpty()) {
        QCOMPARE(done.calls(), 0);
        return;
    }
    QVERIFY(done.wait());
    QCOMPARE(done.calls(), 1);
    QVERIFY(done.get<0>().isEmpty());
    QCOMPARE(done.get<3>().domain(), QVFeedlyClient::ErrorDomain);
    QCOMPARE(done.get<3>().localizedDescription(), QStringLiteral("Failed to authenticate"));
    // The service's own error text is handed on as the recovery suggestion, under the client's
    // general title.
    QCOMPARE(done.get<3>().localizedRecoverySuggestion(), refusal);
    // Settled: the same callback again is not taken.
    QVERIFY(!client.handleOpenURL(QUrl(url)));
}

// One authorization can be pending at a time. Starting another ends the first with code -999 and
// puts a new state in its place, so a late callback for the first is not taken while that for the
// second still works.
void TestFeedlyClient::newAuthorizationCancelsThePendingOne() {
    FakeFeedly fake(QVFeedlyClient::ClientId, Secret, Redirect);
    QVFeedlyClient client(Secret, fake.url("/"));
    AuthWaiter first, second;
    client.authenticate(first.callback());
    const QString firstState = QUrlQuery(m_opened).queryItemValue("state");
    client.authenticate(second.callback());
    const QString secondState = QUrlQuery(m_opened).queryItemValue("state");
    QVERIFY(firstState != secondState);
    QVERIFY(first.wait());
    QCOMPARE(first.calls(), 1);
    QCOMPARE(first.get<3>().code(), -999);
    QCOMPARE(second.calls(), 0);
    QVERIFY(!client.handleOpenURL(QUrl("skimlark://feedly/auth?code=c&state=" + firstState)));
    QVERIFY(client.handleOpenURL(
        QUrl("skimlark://feedly/auth?code=" + fake.issueAuthCode() + "&state=" + secondState)));
    QVERIFY(second.wait());
    QVERIFY(!second.get<3>());
    // Counted again at the end, because the success of the second authorization must not reach the
    // first completion.
    QCOMPARE(first.calls(), 1);
}

// An opener that returns false ends the authorization at once, since no callback can be expected.
// The state is dropped with it, so a callback that comes anyway is not taken.
void TestFeedlyClient::browserThatWillNotOpenEndsTheAuthorization() {
    FakeFeedly fake(QVFeedlyClient::ClientId, Secret, Redirect);
    QVFeedlyClient client(Secret, fake.url("/"));
    QString state;
    // This opener notes the state itself, as it replaces the one that fills m_opened.
    QVFeedlyClient::setURLOpener([&state](const QUrl& url) {
        state = QUrlQuery(url).queryItemValue("state");
        return false;
    });
    AuthWaiter done;
    client.authenticate(done.callback());
    QVERIFY(done.wait());
    QCOMPARE(done.calls(), 1);
    QCOMPARE(done.get<3>().localizedDescription(), QStringLiteral("Failed to authenticate"));
    QCOMPARE(done.get<3>().localizedRecoverySuggestion(), QStringLiteral("URL cannot be handled"));
    QVERIFY(!client.handleOpenURL(QUrl("skimlark://feedly/auth?code=c&state=" + state)));
}

// The profile request is the token check. It goes before the first call and is then skipped for a
// while: not repeated after 5 hours, but repeated after 7. With an expiry less than a day away it
// goes before both calls, even with no time between them.
void TestFeedlyClient::tokenCheckTiming_data() {
    QTest::addColumn<int>("expiresInHours");
    QTest::addColumn<int>("hoursBetween");
    QTest::addColumn<QStringList>("requests");
    const QString profile = QStringLiteral("GET /v3/profile");
    const QString categories = QStringLiteral("GET /v3/categories");
    QTest::newRow("far expiry, soon after") << 24 * 30 << 5 << QStringList{profile, categories, categories};
    QTest::newRow("far expiry, 7 hours after")
        << 24 * 30 << 7 << QStringList{profile, categories, profile, categories};
    QTest::newRow("expiry within a day") << 20 << 0 << QStringList{profile, categories, profile, categories};
}

void TestFeedlyClient::tokenCheckTiming() {
    QFETCH(int, expiresInHours);
    QFETCH(int, hoursBetween);
    QFETCH(QStringList, requests);
    FakeFeedly fake(QVFeedlyClient::ClientId, Secret, Redirect);
    auto client = clientFor(fake, expiresInHours);
    Error error;
    // The fake has no categories here; an empty list must still come back as a reply that is not
    // null.
    QVERIFY(!client->getCategories(&error).isNull());
    // Moving Clock makes hours pass without waiting. The client keeps the time of its last check,
    // so the same object has to be used for both calls.
    Clock::setNow(Now.addSecs(hoursBetween * 3600));
    QVERIFY(!client->getCategories(&error).isNull());
    QVERIFY(!error);
    QCOMPARE(sent(fake), requests);
}

// The client believes that the token has 30 days left, but the fake refuses it. The refused
// profile request leads to a renewal with the refresh token, and the call then goes out with the
// new token, without the caller noticing.
void TestFeedlyClient::expiredTokenIsRenewed() {
    FakeFeedly fake(QVFeedlyClient::ClientId, Secret, Redirect);
    // 14 days differ from the 30 that clientFor() gives, so the expiry compared below can come
    // from the renewal alone.
    fake.setTokenLifetime(3600 * 24 * 14);
    auto client = clientFor(fake);
    auto delegate = std::make_shared<RecordingDelegate>();
    client->setDelegate(delegate);
    fake.expireAccessTokens();
    Error error;
    QVERIFY(!client->getCategories(&error).isNull());
    QVERIFY2(!error, qPrintable(error.debugDescription()));
    // After the renewal the profile is not asked for again; the call follows directly.
    QCOMPARE(sent(fake), (QStringList{"GET /v3/profile", "POST /v3/auth/token", "GET /v3/categories"}));
    const FakeHttpRequest renewal = fake.requests()[1];
    QCOMPARE(sortedItems(QString::fromLatin1(renewal.body)),
             sortedItems("client_id=skimlark&client_secret=" + Secret +
                         "&grant_type=refresh_token&refresh_token=" + FakeFeedly::RefreshToken));
    // The delegate has been told by the time the read returns, so there is nothing to wait for
    // here.
    QCOMPARE(delegate->calls.size(), 1);
    QCOMPARE(delegate->calls[0].first, client->accessToken());
    QCOMPARE(delegate->calls[0].second, Now.addSecs(3600 * 24 * 14));
    QCOMPARE(client->expire(), Now.addSecs(3600 * 24 * 14));
    QCOMPARE(fake.requests().last().header("Authorization"), "OAuth " + client->accessToken().toLatin1());
}

// If the renewal is refused too, the read is not sent, and its error is that of the renewal
// instead of "Failed to fetch categories".
void TestFeedlyClient::refusedRenewalStopsTheCall() {
    FakeFeedly fake(QVFeedlyClient::ClientId, Secret, Redirect);
    fill(fake);
    auto client = clientFor(fake);
    fake.expireAccessTokens();
    fake.setRefreshAllowed(false);
    Error error;
    QVERIFY(client->getCategories(&error).isNull());
    QCOMPARE(error.domain(), QVFeedlyClient::ErrorDomain);
    QCOMPARE(error.code(), 400);
    QCOMPARE(error.localizedDescription(), QStringLiteral("Failed to refresh token"));
    QVERIFY(error.localizedRecoverySuggestion().contains("\"Accounts\" tab"));
    // The refused token is dropped, so it is not offered as a usable one to later readers of
    // accessToken().
    QVERIFY(client->accessToken().isEmpty());
    QCOMPARE(sent(fake), (QStringList{"GET /v3/profile", "POST /v3/auth/token"}));

    // A write stops the same way, and the check runs again for it.
    fake.clearRequests();
    // A write has no error slot and gets the same failure through its completion, still exactly
    // once and on the main thread.
    Waiter done;
    client->markStories({"e4"}, true, done.callback());
    QVERIFY(done.wait());
    QCOMPARE(done.calls(), 1);
    QVERIFY(done.allOnMainThread());
    QCOMPARE(done.get<1>().code(), 400);
    QCOMPARE(sent(fake), (QStringList{"GET /v3/profile", "POST /v3/auth/token"}));
    // fill() leaves e4 unread, so this shows that the mark did not reach the fake.
    QVERIFY(!fake.entry("e4").read);

    // Without an error slot the read goes on and meets its own refusal.
    fake.clearRequests();
    QVERIFY(client->getCategories(nullptr).isNull());
    QCOMPARE(sent(fake).last(), QStringLiteral("GET /v3/categories"));
}

// Replies that must not lead to a renewal. The status 401 alone is not enough: with a body that is
// not JSON, or with errorCode 403 in it, the token is kept.
void TestFeedlyClient::profileCheckFailures_data() {
    QTest::addColumn<FakeHttpReply>("profileReply");
    QTest::newRow("401 that is not JSON") << FakeHttpReply::status(401, "<html>denied</html>", "text/html");
    QTest::newRow("401 with another code") << FakeHttpReply::json(R"({"errorCode":403})", 401);
    QTest::newRow("500 without body") << FakeHttpReply::status(500, {}, {});
}

void TestFeedlyClient::profileCheckFailures() {
    QFETCH(FakeHttpReply, profileReply);
    FakeFeedly fake(QVFeedlyClient::ClientId, Secret, Redirect);
    fill(fake);
    // Just the profile route fails; the token stays valid on the fake, so the categories can still
    // be read.
    fake.failRoute("GET", "/v3/profile", profileReply);
    auto client = clientFor(fake);
    Error error;
    // No renewal; the check lets the call go, and the call's own success stands.
    QCOMPARE(client->getCategories(&error).toList().size(), 1);
    QVERIFY2(!error, qPrintable(error.debugDescription()));
    QCOMPARE(sent(fake), (QStringList{"GET /v3/profile", "GET /v3/categories"}));
    QCOMPARE(fake.tokenGrants(), 0);
}

// Two calls that both find the token expired must end in one renewal, whose result serves both; a
// second one would raise tokenGrants() to 2.
void TestFeedlyClient::concurrentCallersShareOneRenewal() {
    FakeFeedly fake(QVFeedlyClient::ClientId, Secret, Redirect);
    fill(fake);
    auto client = clientFor(fake);
    fake.expireAccessTokens();
    // Holds back the profile reply for 300 ms, so the second thread arrives while the check of the
    // first is still open.
    fake.setProfileDelay(300);
    // Each thread writes to its own error and its own result, and both are read after the joins,
    // so the test needs no lock.
    Error first, second;
    QVariant a, b;
    std::thread one([&] { a = client->getCategories(&first); });
    std::thread two([&] { b = client->getSubscriptions(&second); });
    // join() blocks the main thread and its event loop. The check, the renewal and the reads must
    // therefore finish without the main thread, or the test would hang.
    one.join();
    two.join();
    QVERIFY2(!first, qPrintable(first.debugDescription()));
    QVERIFY2(!second, qPrintable(second.debugDescription()));
    QCOMPARE(a.toList().size(), 1);
    QCOMPARE(b.toList().size(), 1);
    QCOMPARE(fake.tokenGrants(), 1);
    QCOMPARE(sent(fake).count("POST /v3/auth/token"), 1);
}

// `ids` lists the ids in the order of the reply. `request` holds method and path, while the query
// is compared separately and in sorted order.
void TestFeedlyClient::reads_data() {
    QTest::addColumn<Read>("call");
    QTest::addColumn<QString>("request");
    QTest::addColumn<QStringList>("query");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QStringList>("ids");

    QTest::newRow("categories") << Read([](auto& c, Error* e) { return c.getCategories(e); })
                                << "GET /v3/categories" << QStringList() << QByteArray()
                                << QStringList{"user/u-42/category/tech"};
    QTest::newRow("subscriptions") << Read([](auto& c, Error* e) { return c.getSubscriptions(e); })
                                   << "GET /v3/subscriptions" << QStringList() << QByteArray()
                                   << QStringList{"feed/https://a.example/rss"};
    // The stream id contains the user's id, u-42, so this read depends on a known profile. Unread
    // ids are the stream of all entries narrowed by unreadOnly.
    QTest::newRow("unread ids") << Read([](auto& c, Error* e) { return c.getUnreadEntryIds(e); })
                                << "GET /v3/streams/ids"
                                << QStringList{"count=10000", "streamId=user%2Fu-42%2Fcategory%2Fglobal.all",
                                               "unreadOnly=true"}
                                << QByteArray() << QStringList{"e4", "e5", "e6"};
    // The continuation is passed on as given; the fake then resumes after e4, the first unread id.
    QTest::newRow("unread ids past a continuation")
        << Read([](auto& c, Error* e) { return c.getUnreadEntryIds(e, "next-1"); }) << "GET /v3/streams/ids"
        << QStringList{"continuation=next-1", "count=10000", "streamId=user%2Fu-42%2Fcategory%2Fglobal.all",
                       "unreadOnly=true"}
        << QByteArray() << QStringList{"e5", "e6"};
    // There is no unreadOnly here, so the saved entry e2 is listed although it is read.
    QTest::newRow("starred ids") << Read([](auto& c, Error* e) { return c.getStarredEntryIds(e); })
                                 << "GET /v3/streams/ids"
                                 << QStringList{"count=10000", "streamId=user%2Fu-42%2Ftag%2Fglobal.saved"}
                                 << QByteArray() << QStringList{"e2", "e5"};
    // 1.6 s past Now rounds to 2 s: e3 (read at 3 s) only.
    QTest::newRow("read ids since")
        << Read([](auto& c, Error* e) { return c.getReadEntryIdsSince(Now.addMSecs(1600), e); })
        << "GET /v3/streams/ids"
        << QStringList{"count=10000", QStringLiteral("newerThan=%1").arg(Now.toSecsSinceEpoch() + 2) + "000",
                       "streamId=user%2Fu-42%2Ftag%2Fglobal.read"}
        << QByteArray() << QStringList{"e3"};
    // The ids go into the body of a POST, and the reply keeps their order: e5 before e1.
    QTest::newRow("entries") << Read([](auto& c, Error* e) {
        return c.getEntriesWithIds({"e5", "e1"}, e);
    }) << "POST /v3/entries/.mget"
                             << QStringList() << QByteArray(R"({"ids":["e5","e1"]})")
                             << QStringList{"e5", "e1"};
}

void TestFeedlyClient::reads() {
    QFETCH(Read, call);
    QFETCH(QString, request);
    QFETCH(QStringList, query);
    QFETCH(QByteArray, body);
    QFETCH(QStringList, ids);
    FakeFeedly fake(QVFeedlyClient::ClientId, Secret, Redirect);
    fill(fake);
    auto client = clientFor(fake);
    // Runs the token check beforehand and clears its request, so that sent() lists the read alone.
    // The check also sets the profile id, without which the stream reads would have to fetch it
    // first.
    QVERIFY(client->checkTokenAndRefreshIfNeeded(nullptr));
    QCOMPARE(client->profileId(), FakeFeedly::UserId);
    fake.clearRequests();

    Error error;
    const QVariant reply = call(*client, &error);
    QVERIFY2(!error, qPrintable(error.debugDescription()));
    // Stream replies are a map with the list under "ids"; the other replies are the list itself.
    const QVariant list = reply.toMap().contains("ids") ? reply.toMap().value("ids") : reply;
    QStringList got;
    // Elements are either objects with an id or plain id strings; both are reduced to the id for
    // comparison.
    for (const QVariant& item : list.toList())
        got << (item.typeId() == QMetaType::QVariantMap ? item.toMap().value("id").toString()
                                                        : item.toString());
    QCOMPARE(got, ids);
    QCOMPARE(sent(fake), QStringList{request});
    const FakeHttpRequest r = fake.requests().first();
    QCOMPARE(sortedItems(r.rawQuery), query);
    QCOMPARE(r.body, body);
    if (!body.isEmpty())
        QCOMPARE(r.header("Content-Type"), QByteArray("application/json; charset=utf-8"));
}

// The reply is set up without an error status, but a "message" in it is enough to make the read
// fail. The title names the read, and the service's text becomes the recovery suggestion.
void TestFeedlyClient::replyMessageBecomesError() {
    FakeFeedly fake(QVFeedlyClient::ClientId, Secret, Redirect);
    fake.failRoute("GET", "/v3/categories", FakeHttpReply::json(R"({"message":"Rate limit reached"})"));
    auto client = clientFor(fake);
    Error error;
    QVERIFY(client->getCategories(&error).isNull());
    QCOMPARE(error.domain(), QVFeedlyClient::ErrorDomain);
    QCOMPARE(error.code(), 100);
    QCOMPARE(error.localizedDescription(), QStringLiteral("Failed to fetch categories"));
    QCOMPARE(error.localizedRecoverySuggestion(), QStringLiteral("Rate limit reached"));
}

// Stream reads and stars need the user's id in their address. A 503 on the profile is no reason
// for a renewal, so the check lets the call go on, and it then has to stop for want of that id
// instead of sending an address without it.
void TestFeedlyClient::missingProfileSendsNothing() {
    FakeFeedly fake(QVFeedlyClient::ClientId, Secret, Redirect);
    fill(fake);
    fake.failRoute("GET", "/v3/profile", FakeHttpReply::status(503, {}, {}));
    auto client = clientFor(fake);
    Error error;
    QVERIFY(client->getUnreadEntryIds(&error).isNull());
    QCOMPARE(error.localizedDescription(), QStringLiteral("Failed to get profile info"));
    Waiter done;
    client->markStory("e1", true, done.callback());
    QVERIFY(done.wait());
    QCOMPARE(done.calls(), 1);
    QCOMPARE(done.get<1>().localizedDescription(), QStringLiteral("Failed to get profile info"));
    // A loop instead of a fixed list: how often the profile is tried is left open, as long as
    // nothing else is sent.
    for (const QString& request : sent(fake))
        QCOMPARE(request, QStringLiteral("GET /v3/profile"));
    QVERIFY(!fake.entry("e1").saved);
}

// `plain` says whether the completion gets the raw bytes or decoded JSON, and `effect` looks at
// the fake afterwards. Bodies are compared byte by byte, so the order of keys counts; it is
// alphabetical in all rows.
void TestFeedlyClient::writes_data() {
    QTest::addColumn<Write>("call");
    QTest::addColumn<QString>("request");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("plain");
    QTest::addColumn<Check>("effect");

    QTest::newRow("read") << Write([](auto& c, auto d) {
        c.markStories({"e4", "e5"}, true, d);
    }) << "POST /v3/markers"
                          << QByteArray(R"({"action":"markAsRead","entryIds":["e4","e5"],"type":"entries"})")
                          << true << Check([](const FakeFeedly& f) {
                                 return f.entry("e4").read && f.entry("e5").read;
                             });
    QTest::newRow("unread") << Write([](auto& c, auto d) { c.markStories({"e1"}, false, d); })
                            << "POST /v3/markers"
                            << QByteArray(R"({"action":"keepUnread","entryIds":["e1"],"type":"entries"})")
                            << true << Check([](const FakeFeedly& f) { return !f.entry("e1").read; });
    // The tag id has slashes of its own. Sent as %2F they keep it one path segment; bare slashes
    // would make it several.
    QTest::newRow("star") << Write([](auto& c, auto d) { c.markStory("e1", true, d); })
                          << "PUT /v3/tags/user%2Fu-42%2Ftag%2Fglobal.saved"
                          << QByteArray(R"({"entryIds":["e1"]})") << true
                          << Check([](const FakeFeedly& f) { return f.entry("e1").saved; });
    // Removing a star names the entry in the path and sends no body, unlike setting one.
    QTest::newRow("unstar one") << Write([](auto& c, auto d) { c.markStory("e2", false, d); })
                                << "DELETE /v3/tags/user%2Fu-42%2Ftag%2Fglobal.saved/e2" << QByteArray()
                                << true << Check([](const FakeFeedly& f) { return !f.entry("e2").saved; });
    // Several ids share the last path segment, joined by a comma that is sent as %2C.
    QTest::newRow("unstar several") << Write([](auto& c, auto d) {
        c.markStoriesUnstarred({"e2", "e5"}, d);
    }) << "DELETE /v3/tags/user%2Fu-42%2Ftag%2Fglobal.saved/e2%2Ce5"
                                    << QByteArray() << true << Check([](const FakeFeedly& f) {
                                           return !f.entry("e2").saved && !f.entry("e5").saved;
                                       });
    // The category keeps its id when renamed; just the label changes.
    QTest::newRow("rename folder") << Write([](auto& c, auto d) {
        c.renameFolder("user/u-42/category/tech", "Gear", d);
    }) << "POST /v3/categories/user%2Fu-42%2Fcategory%2Ftech"
                                   << QByteArray(R"({"label":"Gear"})") << false
                                   << Check([](const FakeFeedly& f) {
                                          return f.categories().value("user/u-42/category/tech") == u"Gear";
                                      });
    // A feed id contains a whole address, so its ':' and '/' are encoded for it to stay one path
    // segment.
    QTest::newRow("delete feed") << Write([](auto& c, auto d) {
        c.deleteFeed("feed/https://a.example/rss", d);
    }) << "DELETE /v3/subscriptions/feed%2Fhttps%3A%2F%2Fa.example%2Frss"
                                 << QByteArray() << false
                                 << Check([](const FakeFeedly& f) { return f.subscriptions().isEmpty(); });
    // The client puts "feed/" in front of the address to form the feed id.
    QTest::newRow("add into folder")
        << Write([](auto& c, auto d) {
               c.addFeedWithUrl("https://b.example/", "user/u-42/category/tech", "Tech", d);
           })
        << "POST /v3/subscriptions"
        << QByteArray(
               R"({"categories":[{"id":"user/u-42/category/tech","label":"Tech"}],"id":"feed/https://b.example/"})")
        << false
        << Check([](const FakeFeedly& f) { return f.subscriptions().last().categories.size() == 1; });
    // A category needs both id and label. With the label missing it is left out altogether, and
    // the feed is added at the top level.
    QTest::newRow("add, label missing")
        << Write([](auto& c, auto d) {
               c.addFeedWithUrl("https://b.example/", "user/u-42/category/tech", {}, d);
           })
        << "POST /v3/subscriptions" << QByteArray(R"({"id":"feed/https://b.example/"})") << false
        << Check([](const FakeFeedly& f) { return f.subscriptions().last().categories.isEmpty(); });
    // A move posts the known feed id to the same address as an addition. X must come first among
    // the categories, so it has replaced Tech and was not appended to it.
    QTest::newRow("move into folder")
        << Write([](auto& c, auto d) {
               c.moveFeed("feed/https://a.example/rss", "A!", "user/u-42/category/x", "X", d);
           })
        << "POST /v3/subscriptions"
        << QByteArray(
               R"({"categories":[{"id":"user/u-42/category/x","label":"X"}],"id":"feed/https://a.example/rss","title":"A!"})")
        << false << Check([](const FakeFeedly& f) {
               return f.subscriptions().last().categories.first().second == u"X";
           });
    // Without a category the body holds the id alone: the title "A!" is not sent either, and the
    // missing list clears the old category.
    QTest::newRow("move to top level")
        << Write([](auto& c, auto d) { c.moveFeed("feed/https://a.example/rss", "A!", {}, {}, d); })
        << "POST /v3/subscriptions" << QByteArray(R"({"id":"feed/https://a.example/rss"})") << false
        << Check([](const FakeFeedly& f) { return f.subscriptions().last().categories.isEmpty(); });
}

void TestFeedlyClient::writes() {
    QFETCH(Write, call);
    QFETCH(QString, request);
    QFETCH(QByteArray, body);
    QFETCH(bool, plain);
    QFETCH(Check, effect);
    FakeFeedly fake(QVFeedlyClient::ClientId, Secret, Redirect);
    fill(fake);
    auto client = clientFor(fake);
    // With the profile id set and the token check done before the list is cleared, the write has
    // no need for a request besides its own.
    client->setProfileId(FakeFeedly::UserId);
    QVERIFY(client->checkTokenAndRefreshIfNeeded(nullptr));
    fake.clearRequests();
    Waiter done;
    call(*client, done.callback());
    QVERIFY(done.wait());
    QCOMPARE(done.calls(), 1);
    QVERIFY(done.allOnMainThread());
    // Prints the requests sent if the write fails, which shows at which step it stopped.
    QVERIFY2(!done.get<1>(), qPrintable(sent(fake).join(' ')));
    // The marks hand on the raw (empty) body; the others decoded JSON.
    if (plain)
        QCOMPARE(done.get<0>().typeId(), QMetaType::QByteArray);
    else
        QVERIFY(done.get<0>().typeId() != QMetaType::QByteArray);
    QCOMPARE(sent(fake), QStringList{request});
    QCOMPARE(fake.requests().first().body, body);
    QVERIFY(effect(fake));
}

// A failing status is reported as -1011 under the title of the call, whereas a refused renewal
// gives 400. The feed need not exist, because the route fails whatever is posted.
void TestFeedlyClient::writeFailure() {
    FakeFeedly fake(QVFeedlyClient::ClientId, Secret, Redirect);
    fake.failRoute("POST", "/v3/subscriptions", FakeHttpReply::status(500));
    auto client = clientFor(fake);
    Waiter done;
    client->moveFeed("feed/x", "X", {}, {}, done.callback());
    QVERIFY(done.wait());
    QCOMPARE(done.calls(), 1);
    QVERIFY(done.get<0>().isNull());
    QCOMPARE(done.get<1>().localizedDescription(), QStringLiteral("Failed to move feed"));
    QCOMPARE(done.get<1>().code(), -1011);
}

// An absent text gives an empty map, not a failure, so a callback address can be passed in without
// a check.
void TestFeedlyClient::parametersFromQueryString_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QVariantMap>("parameters");
    QTest::newRow("null") << QString() << QVariantMap();
    // Escapes in values are decoded: %2F becomes '/' and %20 a space.
    QTest::newRow("url") << "skimlark://feedly/auth?code=a%2Fb&state=x%20y"
                         << QVariantMap{{"code", "a/b"}, {"state", "x y"}};
    // Without a question mark the whole text is read as pairs.
    QTest::newRow("no question mark") << "a=1&b=2" << QVariantMap{{"a", "1"}, {"b", "2"}};
    // With several question marks the pairs start after the last one, so "y" does not become part
    // of a key.
    QTest::newRow("last question mark") << "x?y?a=1" << QVariantMap{{"a", "1"}};
    // Pairs without a value, without a key or without '=' are dropped: "a=", "=b" and "c" vanish
    // and d=4 stays.
    QTest::newRow("pairs lacking a part") << "?a=&=b&c&d=4" << QVariantMap{{"d", "4"}};
    QTest::newRow("later wins") << "?a=1&a=2" << QVariantMap{{"a", "2"}};
    QTest::newRow("UTF-8") << "?n=%C3%A9t%C3%A9" << QVariantMap{{"n", QStringLiteral("été")}};
}

void TestFeedlyClient::parametersFromQueryString() {
    QFETCH(QString, text);
    QFETCH(QVariantMap, parameters);
    QCOMPARE(QVFeedlyClient::parametersFromQueryString(text), parameters);
}

// As in the Feedbin test, the class is defined in the .cpp file, so its generated meta-object code
// is included right after the main function.
QTEST_MAIN(TestFeedlyClient)
#include "tst_feedlyclient.moc"
