/*
 * Tests the NewsBlur client against a fake service that every test function fills with the same
 * accounts, feeds and stories. The session tests cover explicit and automatic login, cookies kept
 * per client, logout, and a client destroyed in mid-login. The table-driven tests carry each read
 * or write as a lambda in the row, then compare the request that arrived, the outcome handed back
 * and, for writes, the state left in the fake. Reads and the Synchronously calls block and report
 * through an Error pointer, while the others report through a callback that CompletionWaiter waits
 * for.
 */
#include "CompletionWaiter.h"
#include "FakeNewsBlur.h"
#include "QVKindURLErrorMessage.h"
#include "QVNewsBlurClient.h"
#include "SettingsFolder.h"
#include "UserDefaults.h"

#include <QTest>

using Read = std::function<QVariant(QVNewsBlurClient&, Error*)>;
using Write = std::function<void(QVNewsBlurClient&, QVNewsBlurClient::Completion)>;
// QTest columns hold types known to the meta-object system. Declaring the two function types lets
// a row carry the call under test itself.
Q_DECLARE_METATYPE(Read)
Q_DECLARE_METATYPE(Write)

namespace {

const QString User = QStringLiteral("ann");
// The blank is deliberate test data: it has to reach the wire as %20, which loginSynchronously
// checks in the raw body.
const QString Password = QStringLiteral("pw ann");

// Accounts ann and bob; feeds 1 (top level), 2 and 3 in "Tech"; stories s1..s8 of feed 1 with
// hashes "1:h1".., s1-s4 read, s2 and s5 starred.
void fill(FakeNewsBlur& fake) {
    fake.addAccount(User, Password);
    fake.addAccount("bob", "pw bob");
    fake.addFeed(1, "One", "");
    fake.addFeed(2, "Two", "Tech");
    fake.addFeed(3, "Three", "Tech");
    // Read and starred overlap on purpose: s2 is read and starred, s5 is unread and starred. A
    // call that mixes up the two flags therefore returns a visibly different set. For i = 2 the
    // story is hash "1:h2", id "s2", feed 1, "Story 2", read, starred.
    for (int i = 1; i <= 8; ++i)
        fake.addStory({QStringLiteral("1:h%1").arg(i), QStringLiteral("s%1").arg(i), 1,
                       QStringLiteral("Story %1").arg(i), i <= 4, i == 2 || i == 5});
}

// Gives the requests in the order the fake recorded them, as "POST /api/login", so that one
// comparison covers number, order, method and path.
QStringList paths(const FakeNewsBlur& fake) {
    QStringList out;
    for (const FakeHttpRequest& r : fake.requests())
        out << QString::fromLatin1(r.method) + u' ' + r.path;
    return out;
}

// Splits a form body without decoding it, so the escaping and repeated keys stay visible, and
// sorts the items so that the order of the fields does not matter. "story_id=s6&feed_id=1" gives
// "feed_id=1", "story_id=s6"; an empty body gives an empty list.
QStringList sortedItems(const QByteArray& encoded) {
    QStringList items = QString::fromLatin1(encoded).split(u'&', Qt::SkipEmptyParts);
    items.sort();
    return items;
}

} // namespace

// The fixture has no fields: each function, and each row of a table, builds its own fake and
// client. The one piece of process-wide state touched here is the settings file, which
// endpointSetting switches.
class TestNewsBlurClient : public QObject {
    Q_OBJECT

private slots:
    void login_data();
    void login();
    void loginSynchronously_data();
    void loginSynchronously();
    void loginKeepsEveryCookie_data();
    void loginKeepsEveryCookie();
    void endpointSetting();
    void eachClientKeepsItsOwnLogin();
    void callsWithoutCookieLogInOnce();
    void failedAutomaticLoginEndsTheCall();
    void clientGoneDuringLogin();
    void logoutDropsTheCookie();
    void reads_data();
    void reads();
    void readFailures_data();
    void readFailures();
    void writes_data();
    void writes();
    void writeFailure_data();
    void writeFailure();
};

// An empty domain marks the row as a login that succeeds. A status of 0 leaves the answer to the
// fake, which then judges the name and password itself.
void TestNewsBlurClient::login_data() {
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("domain");
    QTest::addColumn<QString>("suggestion");
    QTest::newRow("accepted") << Password << 0 << QString() << QString();
    QTest::newRow("wrong password") << "nope" << 0 << "com.corvalen.Skimlark"
                                    << "Invalid user name or password";
    // The password is right here, so the failure can come only from the status.
    QTest::newRow("server error") << Password << 502 << "com.corvalen.com"
                                  << "Received an invalid response from the upstream server";
}

void TestNewsBlurClient::login() {
    QFETCH(QString, password);
    QFETCH(int, status);
    QFETCH(QString, domain);
    QFETCH(QString, suggestion);
    FakeNewsBlur fake;
    fill(fake);
    // Replaces the reply of the login route before the client exists, so the very first request
    // already meets it.
    if (status)
        fake.failRoute("POST", "/api/login", FakeHttpReply::status(status));
    QVNewsBlurClient client(User, password, fake.url("/"));
    CompletionWaiter<const QVariant&, const Error&> done;
    client.login(done.callback());
    QVERIFY(done.wait());
    QCOMPARE(done.calls(), 1);
    QVERIFY(done.allOnMainThread());
    const FakeHttpRequest request = fake.requests().first();
    QCOMPARE(request.path, QStringLiteral("/api/login"));
    QCOMPARE(request.form().queryItemValue("username"), User);
    QCOMPARE(request.form().queryItemValue("password"), password);
    QCOMPARE(request.header("Accept"), QByteArray("text/plain"));
    // A refused or failed login must not leave a cookie, or later calls would skip the automatic
    // login and go out without a valid session.
    QCOMPARE(client.hasLoginCookie(), domain.isEmpty());
    if (domain.isEmpty()) {
        QVERIFY(!done.get<1>());
        QCOMPARE(done.get<0>().toMap().value("authenticated").toBool(), true);
        return;
    }
    // Both kinds of failure share the description "Failed to login". The domain and the recovery
    // suggestion tell a refused password from a broken server.
    QVERIFY(done.get<0>().isNull());
    QCOMPARE(done.get<1>().domain(), domain);
    QCOMPARE(done.get<1>().localizedDescription(), QStringLiteral("Failed to login"));
    QCOMPARE(done.get<1>().localizedRecoverySuggestion(), suggestion);
}

// The bodies are compared byte for byte. They pin the order of the fields, password before
// username, the blank as %20, and that a missing password is still sent as an empty field.
void TestNewsBlurClient::loginSynchronously_data() {
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("accepted") << Password << true << QByteArray("password=pw%20ann&username=ann");
    QTest::newRow("wrong") << "x" << false << QByteArray("password=x&username=ann");
    QTest::newRow("no password") << QString() << false << QByteArray("password=&username=ann");
}

void TestNewsBlurClient::loginSynchronously() {
    QFETCH(QString, password);
    QFETCH(bool, accepted);
    QFETCH(QByteArray, body);
    FakeNewsBlur fake;
    fill(fake);
    QVNewsBlurClient client(User, password, fake.url("/"));
    Error error;
    QCOMPARE(client.loginSynchronously(&error), accepted);
    // Return value and error have to agree: true comes with an empty error, false with a filled
    // one.
    QCOMPARE(bool(error), !accepted);
    if (!accepted)
        QCOMPARE(error.localizedRecoverySuggestion(), QStringLiteral("Invalid user name or password"));
    QCOMPARE(fake.requests().first().body, body);
}

void TestNewsBlurClient::endpointSetting() {
    SettingsFolder dir;
    UserDefaults::setStandardUserDefaultsFile(dir.filePath("settings.ini"));
    // Nothing is stored in the new file yet, so this is the built-in address. It has to be checked
    // before the endpoint is written below.
    QCOMPARE(QVNewsBlurClient::defaultBaseURL().scheme(), QStringLiteral("https"));
    FakeNewsBlur fake;
    fill(fake);
    UserDefaults::standardUserDefaults().setObject(fake.url("/").toString(), QVNewsBlurClient::EndpointKey);
    // Built without an address, so the client has to take the stored one. The login counted by the
    // fake proves that it did.
    QVNewsBlurClient client(User, Password);
    QVERIFY(client.loginSynchronously(nullptr));
    QCOMPARE(fake.loginCount(), 1);
    // Moves on to a file that was never written. Otherwise clients built later without an address
    // would still be pointed at this fake, which is gone when the function returns.
    UserDefaults::setStandardUserDefaultsFile(dir.filePath("none.ini"));
}

// Both clients talk to the same host from one process. With a cookie store shared between them,
// Bob's login would replace Ann's session and her next calls would be recorded under his name. The
// fake's actions name the account behind each call, which is what exposes this.
void TestNewsBlurClient::eachClientKeepsItsOwnLogin() {
    FakeNewsBlur fake;
    fill(fake);
    QVNewsBlurClient ann(User, Password, fake.url("/"));
    QVNewsBlurClient bob("bob", "pw bob", fake.url("/"));
    QVERIFY(ann.loginSynchronously(nullptr));
    QVERIFY(bob.loginSynchronously(nullptr));
    // Ann's call after Bob's login still runs as Ann, and the other way round.
    QVERIFY(!ann.getStarredStoryHashes(nullptr).isNull());
    QVERIFY(!bob.getStarredStoryHashes(nullptr).isNull());
    CompletionWaiter<const QVariant&, const Error&> marked;
    // The blocking calls above and this one with a callback both have to use the client's own
    // cookie.
    ann.markStoryReaded("s6", 1, true, marked.callback());
    QVERIFY(marked.wait());
    QVERIFY(!marked.get<1>());
    QCOMPARE(fake.actions(),
             (QStringList{"ann /reader/starred_story_hashes", "bob /reader/starred_story_hashes",
                          "ann /reader/mark_story_as_read"}));
    // One login each: no call had to log in again after the other client's login.
    QCOMPARE(fake.loginCount(), 2);
}

using HeaderPairs = QList<QPair<QByteArray, QByteArray>>;

// Only the name=value part of a cookie is sent back; attributes such as Path and HttpOnly are
// dropped. Header names match in any case, and several cookies are joined with "; " in the order
// of the headers, so csrftoken=t1 and newsblur_sessionid=def give "csrftoken=t1;
// newsblur_sessionid=def".
void TestNewsBlurClient::loginKeepsEveryCookie_data() {
    QTest::addColumn<HeaderPairs>("headers");
    QTest::addColumn<QString>("sent");
    QTest::newRow("session") << HeaderPairs{{"Set-Cookie", "newsblur_sessionid=abc; Path=/; HttpOnly"}}
                             << "newsblur_sessionid=abc";
    QTest::newRow("two headers, other case") << HeaderPairs{{"Set-Cookie", "csrftoken=t1; Path=/"},
                                                            {"X-Other", "1"},
                                                            {"set-cookie", "newsblur_sessionid=def"}}
                                             << "csrftoken=t1; newsblur_sessionid=def";
    // A login can be accepted without setting a cookie. It ends without an error, but
    // hasLoginCookie stays false and the Cookie field of the next request is empty.
    QTest::newRow("none") << HeaderPairs{{"X-Other", "1"}} << QString();
}

// The cookies of the login reply are the ones every later request of the client carries.
void TestNewsBlurClient::loginKeepsEveryCookie() {
    QFETCH(HeaderPairs, headers);
    QFETCH(QString, sent);
    FakeNewsBlur fake;
    fill(fake);
    FakeHttpReply reply = FakeHttpReply::json(R"({"authenticated":true,"result":"ok"})");
    for (const auto& [name, value] : headers)
        reply.withHeader(name, value);
    // failRoute is used here to install a prepared reply that accepts the login, since the row
    // decides which headers it carries.
    fake.failRoute("POST", "/api/login", reply);
    QVNewsBlurClient client(User, Password, fake.url("/"));
    CompletionWaiter<const QVariant&, const Error&> done;
    client.login(done.callback());
    QVERIFY(done.wait());
    QVERIFY(!done.get<1>());
    QCOMPARE(client.hasLoginCookie(), !sent.isEmpty());
    // The request is only built, not sent, so its Cookie header can be read directly.
    const URLRequest next =
        client.requestWithMethod(QStringLiteral("GET"), QStringLiteral("/reader/feeds"), {});
    QCOMPARE(next.valueForHTTPHeaderField(QStringLiteral("Cookie")), sent);
}

// Covers two ways of sharing a login. With blocking calls the first one logs in and the second
// reuses the cookie. With two callback calls started back to back, the second begins while the
// login of the first is still open and has to wait for it instead of sending its own.
void TestNewsBlurClient::callsWithoutCookieLogInOnce() {
    FakeNewsBlur fake;
    fill(fake);
    {
        QVNewsBlurClient client(User, Password, fake.url("/"));
        Error error;
        QVERIFY(!client.getReaderFeeds(&error).isNull());
        QVERIFY(!error);
        QVERIFY(!client.getUnreadStoryHashes(&error).isNull());
        QCOMPARE(paths(fake),
                 (QStringList{"POST /api/login", "GET /reader/feeds", "GET /reader/unread_story_hashes"}));
    }
    fake.clearRequests();
    // A new client starts without a cookie, so the login has to happen again although the fake is
    // the same.
    QVNewsBlurClient client(User, Password, fake.url("/"));
    CompletionWaiter<const QVariant&, const Error&> first, second;
    client.markStoryStarred("s1", 1, true, first.callback());
    // Started before the event loop can deliver the login reply, so at this point the client has
    // no cookie yet.
    client.markStoryReaded("s1", 1, false, second.callback());
    QVERIFY(first.wait());
    QVERIFY(second.wait());
    QCOMPARE(first.calls(), 1);
    QCOMPARE(second.calls(), 1);
    QVERIFY(!first.get<1>());
    QVERIFY(!second.get<1>());
    QStringList sent = paths(fake);
    // The login has to be the first request. The two calls released by it may arrive in either
    // order, so the rest is sorted before it is compared.
    QCOMPARE(sent.takeFirst(), QStringLiteral("POST /api/login"));
    sent.sort();
    QCOMPARE(sent, (QStringList{"POST /reader/mark_story_as_starred", "POST /reader/mark_story_as_unread"}));
    // The story s1 starts as read and not starred, so both checks fail if either call had no
    // effect.
    QVERIFY(fake.story("s1").starred);
    QVERIFY(!fake.story("s1").read);
}

// When the automatic login is refused, the waiting call ends with the login's error and is itself
// not sent. The refusal is not remembered: the second call tries to log in again, hence two login
// requests and nothing else in the log.
void TestNewsBlurClient::failedAutomaticLoginEndsTheCall() {
    FakeNewsBlur fake;
    fill(fake);
    QVNewsBlurClient client(User, "wrong", fake.url("/"));
    Error error;
    QVERIFY(client.getReaderFeeds(&error).isNull());
    QCOMPARE(error.localizedDescription(), QStringLiteral("Failed to login"));
    CompletionWaiter<const QVariant&, const Error&> done;
    client.addFolder("New", done.callback());
    QVERIFY(done.wait());
    QCOMPARE(done.calls(), 1);
    QCOMPARE(done.get<1>().localizedRecoverySuggestion(), QStringLiteral("Invalid user name or password"));
    QCOMPARE(paths(fake), (QStringList{"POST /api/login", "POST /api/login"}));
    QVERIFY(!fake.folders().contains("New"));
}

// A client let go while its login is under way: the waiting call still ends once, as cancelled,
// and nothing of the gone client is touched when the login's reply lands.
void TestNewsBlurClient::clientGoneDuringLogin() {
    FakeNewsBlur fake;
    fill(fake);
    // The delay of 300 ms keeps the login open long enough to destroy the client in between.
    fake.failRoute("POST", "/api/login", FakeHttpReply::json(R"({"authenticated":true})").withDelay(300));
    auto client = std::make_unique<QVNewsBlurClient>(User, Password, fake.url("/"));
    CompletionWaiter<const QVariant&, const Error&> done;
    client->markStoryStarred("s1", 1, true, done.callback());
    // Waits until the fake has received the login. Destroying the client earlier could hit the
    // moment before the request left, which is a different case.
    QTRY_COMPARE(paths(fake), QStringList{"POST /api/login"});
    client.reset();
    QVERIFY(done.wait());
    QCOMPARE(done.calls(), 1);
    // NSURLErrorCancelled in Foundation's numbering.
    QCOMPARE(done.get<1>().code(), -999);
    QVERIFY(!fake.story("s1").starred);
}

// Goes through one client step by step: blocking logout, automatic login, logout with a callback,
// then a logout that the server fails. Each step starts from the cookie state left by the one
// before.
void TestNewsBlurClient::logoutDropsTheCookie() {
    FakeNewsBlur fake;
    fill(fake);
    QVNewsBlurClient client(User, Password, fake.url("/"));
    QVERIFY(client.loginSynchronously(nullptr));
    Error error;
    // The return value is false here although the logout went through, and it is false again for
    // the failing route below. Only the error tells the two apart.
    QCOMPARE(client.logoutSynchronously(&error), false);
    QVERIFY(!error);
    QVERIFY(!client.hasLoginCookie());
    // Without a cookie this call logs in by itself, which brings the count to 2 and gives the next
    // logout a session to end.
    QVERIFY(client.refreshFeeds(&error));
    QCOMPARE(fake.loginCount(), 2);

    CompletionWaiter<const QVariant&, const Error&> done;
    client.logout(done.callback());
    QVERIFY(done.wait());
    QVERIFY(!done.get<1>());
    QVERIFY(!client.hasLoginCookie());

    fake.failRoute("POST", "/api/logout", FakeHttpReply::status(500));
    QVERIFY(!client.logoutSynchronously(&error));
    QCOMPARE(error.localizedDescription(), QStringLiteral("Failed to logout"));
}

// The member column names the entry of the reply to look at, and expected lists what it holds, in
// order. The query is compared as raw text, so it also pins the order of the parameters and the
// escaping of ":" as %3A.
void TestNewsBlurClient::reads_data() {
    QTest::addColumn<Read>("call");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("member");
    QTest::addColumn<QStringList>("expected");

    // This entry is a map from folder to feeds and its keys are compared. The top level shows up
    // under a single blank.
    QTest::newRow("feeds") << Read([](auto& c, Error* e) { return c.getReaderFeeds(e); }) << "/reader/feeds"
                           << "flat=true&include_favicons=false&update_counts=false"
                           << "flat_folders" << QStringList{" ", "Tech"};
    // Expected is the feed id, not the hashes: feed 1 is the only feed with stories.
    QTest::newRow("unread hashes") << Read([](auto& c, Error* e) { return c.getUnreadStoryHashes(e); })
                                   << "/reader/unread_story_hashes" << QString() << "unread_feed_story_hashes"
                                   << QStringList{"1"};
    QTest::newRow("starred hashes") << Read([](auto& c, Error* e) { return c.getStarredStoryHashes(e); })
                                    << "/reader/starred_story_hashes" << QString() << "starred_story_hashes"
                                    << QStringList{"1:h2", "1:h5"};
    // The repeated hash is sent once, at its first position: h7, h2, h7 goes out as h7, h2. The
    // story s2 is already read and still comes back, so the reply follows the hashes asked for and
    // not the read flag.
    QTest::newRow("stories by hash, duplicate once") << Read([](auto& c, Error* e) {
        return c.getUnreadStoriesWithHashes({"1:h7", "1:h2", "1:h7"}, e);
    }) << "/reader/river_stories"
                                                     << "h=1%3Ah7&h=1%3Ah2"
                                                     << "stories" << QStringList{"s7", "s2"};
    // The story s6 is not starred, so the reply leaves it out and only s5 comes back.
    QTest::newRow("starred stories by hash") << Read([](auto& c, Error* e) {
        return c.getStarredStoriesWithHashes({"1:h5", "1:h6"}, e);
    }) << "/reader/starred_stories"
                                             << "h=1%3Ah5&h=1%3Ah6"
                                             << "stories" << QStringList{"s5"};
    // The fake serves six stories per page, so page 1 of the eight ends at s6.
    QTest::newRow("river page 1, all")
        << Read([](auto& c, Error* e) { return c.getRiverStoriesOfPage(1, false, e); })
        << "/reader/river_stories"
        << "order=newest&page=1&read_filter=all"
        << "stories" << QStringList{"s1", "s2", "s3", "s4", "s5", "s6"};
    // Page 3 would start after twelve stories, past the eight that exist. The result is an empty
    // list without an error, which is how a caller can tell that the end is reached.
    QTest::newRow("river page 3, all")
        << Read([](auto& c, Error* e) { return c.getRiverStoriesOfPage(3, false, e); })
        << "/reader/river_stories"
        << "order=newest&page=3&read_filter=all"
        << "stories" << QStringList{};
    // Four of the eight stories are read, so the unread filter leaves s5 to s8, which fit on one
    // page.
    QTest::newRow("river unread") << Read([](auto& c, Error* e) {
        return c.getRiverStoriesOfPage(1, true, e);
    }) << "/reader/river_stories"
                                  << "order=newest&page=1&read_filter=unread"
                                  << "stories" << QStringList{"s5", "s6", "s7", "s8"};
}

void TestNewsBlurClient::reads() {
    QFETCH(Read, call);
    QFETCH(QString, path);
    QFETCH(QString, query);
    QFETCH(QString, member);
    QFETCH(QStringList, expected);
    FakeNewsBlur fake;
    fill(fake);
    QVNewsBlurClient client(User, Password, fake.url("/"));
    // Logging in beforehand and clearing the log keeps the automatic login out of the way, so the
    // read is the only request counted below.
    QVERIFY(client.loginSynchronously(nullptr));
    fake.clearRequests();
    Error error;
    const QVariant value = call(client, &error).toMap().value(member);
    QVERIFY(!error);
    QStringList got;
    // Brings the different shapes of a reply down to one list of strings. A map contributes its
    // keys and the loop below then adds nothing; in a list, a story contributes its id and a plain
    // value its own text.
    if (value.typeId() == QMetaType::QVariantMap)
        got = value.toMap().keys();
    for (const QVariant& v : value.toList())
        got << (v.typeId() == QMetaType::QVariantMap ? v.toMap().value("id").toString() : v.toString());
    QCOMPARE(got, expected);
    QCOMPARE(fake.requestCount(), 1);
    const FakeHttpRequest request = fake.requests().first();
    QCOMPARE(request.method, QByteArray("GET"));
    QCOMPARE(request.path, path);
    QCOMPARE(request.rawQuery, query);
}

// Each call has its own description, which tells the user what failed. The hash "a" matches no
// story, which does not matter because the route fails whatever is asked.
void TestNewsBlurClient::readFailures_data() {
    QTest::addColumn<Read>("call");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("title");
    // refreshFeeds returns a bool, so it is wrapped in a QVariant to fit the common call type.
    QTest::newRow("refresh") << Read([](auto& c, Error* e) { return QVariant(c.refreshFeeds(e)); })
                             << "/reader/refresh_feeds"
                             << "Failed to fetch unread stories of feed";
    QTest::newRow("feeds") << Read([](auto& c, Error* e) { return c.getReaderFeeds(e); }) << "/reader/feeds"
                           << "Failed to fetch feeds";
    QTest::newRow("unread hashes") << Read([](auto& c, Error* e) { return c.getUnreadStoryHashes(e); })
                                   << "/reader/unread_story_hashes"
                                   << "Failed to fetch hashes of unread stories";
    QTest::newRow("starred hashes") << Read([](auto& c, Error* e) { return c.getStarredStoryHashes(e); })
                                    << "/reader/starred_story_hashes"
                                    << "Failed to fetch hashes of starred stories";
    QTest::newRow("unread stories") << Read([](auto& c, Error* e) {
        return c.getUnreadStoriesWithHashes({"a"}, e);
    }) << "/reader/river_stories"
                                    << "Failed to fetch unread stories";
    QTest::newRow("starred stories") << Read([](auto& c, Error* e) {
        return c.getStarredStoriesWithHashes({"a"}, e);
    }) << "/reader/starred_stories"
                                     << "Failed to fetch starred stories";
    QTest::newRow("river") << Read([](auto& c, Error* e) { return c.getRiverStoriesOfPage(2, true, e); })
                           << "/reader/river_stories"
                           << "Failed to fetch stories for feed";
}

void TestNewsBlurClient::readFailures() {
    QFETCH(Read, call);
    QFETCH(QString, path);
    QFETCH(QString, title);
    FakeNewsBlur fake;
    fill(fake);
    // Only the route of the read fails. The automatic login that precedes it succeeds, so the
    // error below belongs to the read and not to the login.
    fake.failRoute("GET", path, FakeHttpReply::status(500));
    QVNewsBlurClient client(User, Password, fake.url("/"));
    Error error;
    const QVariant result = call(client, &error);
    // Calls that return data give a null value on failure, while refreshFeeds gives false.
    QVERIFY(result.isNull() || result == QVariant(false));
    QCOMPARE(error.localizedDescription(), title);
}

// The form column is written in sorted order, as sortedItems returns it. The folders column is the
// state expected in the fake after the call, in the notation that writes() builds.
void TestNewsBlurClient::writes_data() {
    QTest::addColumn<Write>("call");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QStringList>("form");
    QTest::addColumn<QString>("folders");

    // Reads as: the top level, whose name is empty, holds feed 1, and Tech holds feeds 2 and 3.
    // Marking a story must leave this as it is.
    const QString initial = QStringLiteral(":1 Tech:2,3");
    QTest::newRow("read") << Write([](auto& c, auto d) { c.markStoryReaded("s6", 1, true, d); })
                          << "/reader/mark_story_as_read" << QStringList{"feed_id=1", "story_id=s6"}
                          << initial;
    QTest::newRow("unread") << Write([](auto& c, auto d) { c.markStoryReaded("s1", 1, false, d); })
                            << "/reader/mark_story_as_unread" << QStringList{"feed_id=1", "story_id=s1"}
                            << initial;
    QTest::newRow("star") << Write([](auto& c, auto d) { c.markStoryStarred("s1", 1, true, d); })
                          << "/reader/mark_story_as_starred" << QStringList{"feed_id=1", "story_id=s1"}
                          << initial;
    QTest::newRow("unstar") << Write([](auto& c, auto d) { c.markStoryStarred("s2", 1, false, d); })
                            << "/reader/mark_story_as_unstarred" << QStringList{"feed_id=1", "story_id=s2"}
                            << initial;
    // No folder given means the top level, and the field is still sent, as an empty "folder=". The
    // fake gives the added feed the id 903.
    QTest::newRow("add at top level")
        << Write([](auto& c, auto d) { c.addFeedWithUrl("https://n.example/", {}, d); }) << "/reader/add_url"
        << QStringList{"folder=", "url=https%3A%2F%2Fn.example%2F"} << ":1,903 Tech:2,3";
    QTest::newRow("add into folder") << Write([](auto& c, auto d) {
        c.addFeedWithUrl("https://n.example/", "Tech", d);
    }) << "/reader/add_url" << QStringList{"folder=Tech", "url=https%3A%2F%2Fn.example%2F"}
                                     << ":1 Tech:2,3,903";
    // A folder without feeds is still listed, as its name and a colon with nothing after it.
    QTest::newRow("add folder") << Write([](auto& c, auto d) { c.addFolder("Big News", d); })
                                << "/reader/add_folder" << QStringList{"folder=Big%20News"}
                                << ":1 Big News: Tech:2,3";
    // The empty name stands for the top level as a target too, so feed 2 joins feed 1 there.
    QTest::newRow("move feed") << Write([](auto& c, auto d) { c.moveFeed(2, "Tech", "", d); })
                               << "/reader/move_feed_to_folder"
                               << QStringList{"feed_id=2", "in_folder=Tech", "to_folder="} << ":1,2 Tech:3";
    QTest::newRow("delete feed") << Write([](auto& c, auto d) { c.deleteFeed(3, "Tech", d); })
                                 << "/reader/delete_feed" << QStringList{"feed_id=3", "in_folder=Tech"}
                                 << ":1 Tech:2";
    // The feeds stay in the folder when its name changes: Tech:2,3 becomes Gear:2,3.
    QTest::newRow("rename folder") << Write([](auto& c, auto d) { c.renameFolder("Tech", "Gear", "", d); })
                                   << "/reader/rename_folder"
                                   << QStringList{"folder_to_rename=Tech",
                                                  "in_folder=", "new_folder_name=Gear"}
                                   << ":1 Gear:2,3";
    // The feeds inside are sent along, one feed_id[] field for each, with the brackets left
    // unescaped. They disappear together with the folder, so only feed 1 remains.
    QTest::newRow("delete folder") << Write([](auto& c, auto d) {
        c.deleteFolder("Tech", "", {2, 3}, d);
    }) << "/reader/delete_folder"
                                   << QStringList{"feed_id[]=2", "feed_id[]=3", "folder_to_delete=Tech",
                                                  "in_folder="}
                                   << ":1";
}

void TestNewsBlurClient::writes() {
    QFETCH(Write, call);
    QFETCH(QString, path);
    QFETCH(QStringList, form);
    QFETCH(QString, folders);
    FakeNewsBlur fake;
    fill(fake);
    QVNewsBlurClient client(User, Password, fake.url("/"));
    QVERIFY(client.loginSynchronously(nullptr));
    // Drops the login from the log, so that the first request examined below is the write.
    fake.clearRequests();
    CompletionWaiter<const QVariant&, const Error&> done;
    call(client, done.callback());
    QVERIFY(done.wait());
    QCOMPARE(done.calls(), 1);
    QVERIFY(done.allOnMainThread());
    QVERIFY(!done.get<1>());
    QCOMPARE(done.get<0>().toMap().value("result").toString(), QStringLiteral("ok"));
    const FakeHttpRequest request = fake.requests().first();
    QCOMPARE(request.method, QByteArray("POST"));
    QCOMPARE(request.path, path);
    // Compared as sorted items, so the order of the fields is left open here, unlike in the query
    // strings of the reads.
    QCOMPARE(sortedItems(request.body), form);
    // Describes the folders as text: each becomes its name, a colon and its feed ids joined by
    // commas, and blanks separate the folders. An unnamed folder with feed 1 and Tech with 2 and 3
    // give ":1 Tech:2,3".
    QStringList described;
    const auto all = fake.folders();
    for (auto it = all.cbegin(); it != all.cend(); ++it) {
        QStringList ids;
        for (qint64 id : it.value())
            ids << QString::number(id);
        described << it.key() + u':' + ids.join(u',');
    }
    QCOMPARE(described.join(u' '), folders);
    // The folder text cannot show a mark on a story, so for these calls the story is read back
    // from the fake. The end of the path says what to expect: "/reader/mark_story_as_unread" gives
    // "unread", so read has to be false. Each row picks a story in the opposite state, so a call
    // without effect fails.
    if (path.contains("mark_story_as_")) {
        const QString as = path.section(QStringLiteral("_as_"), 1);
        const FakeNewsBlur::Story story = fake.story(request.form().queryItemValue("story_id"));
        if (as == u"read" || as == u"unread")
            QCOMPARE(story.read, as == u"read");
        else
            QCOMPARE(story.starred, as == u"starred");
    }
}

// The keptStatus column is the HTTP status that can still be read from the error afterwards, with
// 0 for none. An empty body makes the fake answer with the bare status.
void TestNewsBlurClient::writeFailure_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("domain");
    QTest::addColumn<QString>("description");
    QTest::addColumn<QString>("suggestion");
    QTest::addColumn<int>("keptStatus");
    QTest::newRow("not found") << 404 << QByteArray() << "com.corvalen.com"
                               << "Failed to rename folder"
                               << "The resource you requested does not exists" << 404;
    // A session the service no longer knows is a refused login, not a refusal of the call.
    const QByteArray signedOut = R"({"authenticated":false,"result":"error","message":"Not logged in"})";
    // The HTTP status reports success, so only the body shows that the session is gone.
    QTest::newRow("signed out") << 200 << signedOut << "com.corvalen.Skimlark"
                                << "Failed to login"
                                << "Invalid user name or password" << 0;
    // The same body with an error status gives the same result. The body takes precedence over the
    // 403, which is therefore not kept in the error.
    QTest::newRow("signed out, 403") << 403 << signedOut << "com.corvalen.Skimlark"
                                     << "Failed to login"
                                     << "Invalid user name or password" << 0;
}

void TestNewsBlurClient::writeFailure() {
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, domain);
    QFETCH(QString, description);
    QFETCH(QString, suggestion);
    QFETCH(int, keptStatus);
    FakeNewsBlur fake;
    fill(fake);
    fake.failRoute("POST", "/reader/rename_folder",
                   body.isEmpty() ? FakeHttpReply::status(status) : FakeHttpReply::json(body, status));
    QVNewsBlurClient client(User, Password, fake.url("/"));
    CompletionWaiter<const QVariant&, const Error&> done;
    // The client has no cookie yet, so a real login runs first and succeeds. In the signed-out
    // rows "Failed to login" therefore comes from the reply to the rename, not from the login
    // route.
    client.renameFolder("Tech", "Gear", "", done.callback());
    QVERIFY(done.wait());
    QCOMPARE(done.calls(), 1);
    QVERIFY(done.get<0>().isNull());
    QCOMPARE(done.get<1>().domain(), domain);
    QCOMPARE(done.get<1>().localizedDescription(), description);
    QCOMPARE(done.get<1>().localizedRecoverySuggestion(), suggestion);
    QCOMPARE(QVKindURLErrorMessage::statusOfError(done.get<1>()), keptStatus);
}

// Supplies main() with the application object, whose event loop delivers the replies and callbacks
// that the tests wait for. The moc file has to be included after it because the Q_OBJECT class is
// defined in this source file and not in a header.
QTEST_MAIN(TestNewsBlurClient)
#include "tst_newsblurclient.moc"
