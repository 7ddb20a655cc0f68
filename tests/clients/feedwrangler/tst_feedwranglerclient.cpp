/*
 * Checks a Feed Wrangler client against a fake server, looking both at what the client sends and
 * at what it hands back. Table functions supply rows with a call, the expected request and the
 * expected outcome; the matching test builds a fake, points a client at it through fake.url and
 * runs the call. Reads return their result directly and report through an Error pointer, while
 * authentication and the writes finish through a callback that must be waited for before the
 * results are checked. Tests share no fake and no client, but the user defaults file outlasts a
 * test, so the test that changes it switches to another file at its end.
 */
#include "CompletionWaiter.h"
#include "FakeFeedWrangler.h"
#include "QVFeedWranglerClient.h"
#include "SettingsFolder.h"
#include "UserDefaults.h"

#include <QTest>

using Read = std::function<QVariant(QVFeedWranglerClient&, Error*)>;
using Write = std::function<void(QVFeedWranglerClient&, QVFeedWranglerClient::Completion)>;
// Both aliases are declared as metatypes so that addColumn and QFETCH can carry a callable as a
// table cell.
Q_DECLARE_METATYPE(Read)
Q_DECLARE_METATYPE(Write)

namespace {

// The @ must appear as %40 in the query, which authenticate() checks.
const QString Email = QStringLiteral("reader@example.com");
// The space and the ampersand are there to exercise escaping: an unescaped & would split the
// password into two query items and break the comparison in authenticate().
const QString Password = QStringLiteral("pa ss&word");
// Besides being the key the fakes are built with, this must equal the client's default key when
// nothing is stored, as settingsGiveClientKeyAndEndpoint() checks.
const QString ClientKey = QStringLiteral("9c4e1a7b3d8f2e6a0b5c9d1f4a7e3b82");
const QString Token = FakeFeedWrangler::AccessToken;

// Feeds 1-2; items 1..30 of feed 1, ids up to 10 read, every third starred; stream 9 holds 4 and 5.
void fill(FakeFeedWrangler& fake) {
    fake.addFeed(1, "One", "https://one.example/feed");
    fake.addFeed(2, "Two", "https://two.example/feed");
    // The counts in reads_data() follow from this loop: items 11 to 30 are unread, giving 20, and
    // the multiples of three are starred, giving 10. Item 12, for example, is unread and starred.
    // Thirty items fit within one page of 100 or 1000, so later pages are expected to be empty.
    // Changing the range or either condition means changing those rows, and the item flags in
    // writes_data(), too.
    for (int i = 1; i <= 30; ++i)
        fake.addItem({i, 1, QStringLiteral("Item %1").arg(i), i <= 10, i % 3 == 0});
    fake.addStream(9, "Nine", {4, 5});
}

// Splits a query or form body at & and sorts the pieces, so two requests compare equal whatever
// their parameter order. Nothing is decoded, so a wrongly escaped value still shows up as a
// difference.
QStringList sortedItems(const QString& encoded) {
    QStringList items = encoded.split(u'&', Qt::SkipEmptyParts);
    items.sort();
    return items;
}

// A POST carries its parameters in the body and other methods carry them in the query string, so
// one comparison serves both kinds of row.
QStringList parametersOf(const FakeHttpRequest& request) {
    return sortedItems(request.method == "POST" ? QString::fromLatin1(request.body) : request.rawQuery);
}

// Adds the two parameters expected on calls made with a token, then sorts again because the
// additions land at the end. An empty token still yields the item "access_token=", which means the
// parameter must be sent even when it has no value.
QStringList withDefaults(QStringList items, const QString& token = Token) {
    items << "format=json"
          << "access_token=" + token;
    items.sort();
    return items;
}

} // namespace

// Qt Test runs the private slots as test functions, except that a slot ending in _data only fills
// the table for its namesake, which then runs once per row. Renaming a test therefore means
// renaming its _data slot as well.
class TestFeedWranglerClient : public QObject {
    Q_OBJECT

private slots:
    void authenticate_data();
    void authenticate();
    void settingsGiveClientKeyAndEndpoint();
    void reads_data();
    void reads();
    void readErrors_data();
    void readErrors();
    void readsBeforeAuthorizationSendEmptyToken();
    void noIdsNoRequest();
    void writes_data();
    void writes();
    void writeErrors_data();
    void writeErrors();
    void unmarkingSeveralEndsOnceAfterTheLastReply_data();
    void unmarkingSeveralEndsOnceAfterTheLastReply();
};

// A failStatus of 0 means no failure is injected, and an empty domain marks the row that must
// succeed.
void TestFeedWranglerClient::authenticate_data() {
    QTest::addColumn<QString>("password");
    QTest::addColumn<QByteArray>("failBody");
    QTest::addColumn<int>("failStatus");
    QTest::addColumn<QString>("domain");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("suggestion");
    QTest::newRow("accepted") << Password << QByteArray() << 0 << QString() << 0 << QString();
    // The request itself goes through here and the refusal comes in the reply, so the expected
    // code is 100 rather than the -1011 of the HTTP failures.
    QTest::newRow("refused") << "wrong" << QByteArray() << 0 << "com.corvalen.Skimlark.FeedWranglerClient"
                             << 100 << "Invalid email or password";
    QTest::newRow("HTTP failure with message")
        << Password << QByteArray(R"({"result":"error","error":"Down for maintenance"})") << 503
        << "AFNetworkingErrorDomain" << -1011 << "Down for maintenance";
    // The body is not JSON, so there is no server message to pass on and the general text is
    // expected instead.
    QTest::newRow("HTTP failure without message")
        << Password << QByteArray("<html>oops</html>") << 500 << "com.corvalen.com" << -1011
        << "An unknown error has occurred on the remote server";
}

void TestFeedWranglerClient::authenticate() {
    QFETCH(QString, password);
    QFETCH(QByteArray, failBody);
    QFETCH(int, failStatus);
    QFETCH(QString, domain);
    QFETCH(int, code);
    QFETCH(QString, suggestion);
    FakeFeedWrangler fake(Email, Password, ClientKey);
    // The failing route has to be in place before the request is sent; in the other rows the fake
    // answers by itself.
    if (failStatus)
        fake.failRoute("GET", "/api/v2/users/authorize", FakeHttpReply::json(failBody, failStatus));
    // The client gets the password of the row while the fake keeps the right one, and that
    // mismatch is what makes the "refused" row fail.
    QVFeedWranglerClient client(Email, password, ClientKey, fake.url("/"));

    CompletionWaiter<const QString&, const Error&> done;
    client.authenticate(done.callback());
    QVERIFY(done.wait());
    QCOMPARE(done.calls(), 1);
    QVERIFY(done.allOnMainThread());
    const FakeHttpRequest request = fake.requests().first();
    QCOMPARE(request.path, QStringLiteral("/api/v2/users/authorize"));
    // The expected string is sorted the same way as the actual query. The password is encoded from
    // the row, so "pa ss&word" must arrive as pa%20ss%26word.
    QCOMPARE(sortedItems(request.rawQuery),
             sortedItems("client_key=" + ClientKey +
                         "&email=reader%40example.com&password=" + QUrl::toPercentEncoding(password)));
    // On success the token must reach both the callback and the client, where later calls take it
    // from. The return keeps the error checks below for the failing rows.
    if (domain.isEmpty()) {
        QVERIFY(!done.get<1>());
        QCOMPARE(done.get<0>(), Token);
        QCOMPARE(client.accessToken(), Token);
        return;
    }
    // A failed login must hand over a null string and leave the client without a token.
    QVERIFY(done.get<0>().isNull());
    QVERIFY(client.accessToken().isEmpty());
    const Error& error = done.get<1>();
    QCOMPARE(error.localizedDescription(), QStringLiteral("Failed to authenticate"));
    QCOMPARE(error.domain(), domain);
    QCOMPARE(error.code(), code);
    QCOMPARE(error.localizedRecoverySuggestion(), suggestion);
}

void TestFeedWranglerClient::settingsGiveClientKeyAndEndpoint() {
    SettingsFolder dir;
    // Pointing the defaults at a file in the test's own folder keeps stored settings out of the
    // next two checks, which expect the defaults for key and address.
    UserDefaults::setStandardUserDefaultsFile(dir.filePath("settings.ini"));
    QCOMPARE(QVFeedWranglerClient::defaultClientKey(), ClientKey);
    QCOMPARE(QVFeedWranglerClient::defaultBaseURL(), QUrl("https://feedwrangler.net"));

    // This fake is built with a key other than the default, so the client has to be given the
    // stored one.
    FakeFeedWrangler fake(Email, Password, "other-key");
    UserDefaults::standardUserDefaults().setObject(QStringLiteral("other-key"),
                                                   QVFeedWranglerClient::ClientKeyKey);
    // The endpoint must be stored before the login below, because that client is built without an
    // address; with nothing stored, the default is the public one checked above.
    UserDefaults::standardUserDefaults().setObject(fake.url("/").toString(),
                                                   QVFeedWranglerClient::EndpointKey);
    QVFeedWranglerClient client(Email, Password, QVFeedWranglerClient::defaultClientKey());
    CompletionWaiter<const QString&, const Error&> done;
    client.authenticate(done.callback());
    QVERIFY(done.wait());
    QCOMPARE(done.get<0>(), Token);
    // Switches to a file with no stored values, so the changed key and endpoint do not carry over
    // into tests that run later.
    UserDefaults::setStandardUserDefaultsFile(dir.filePath("none.ini"));
}

// The member column names the list in the reply whose length must equal count. The parameters
// column leaves out the format and token, which withDefaults() adds.
void TestFeedWranglerClient::reads_data() {
    QTest::addColumn<Read>("call");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QStringList>("parameters");
    QTest::addColumn<QString>("member");
    QTest::addColumn<int>("count");

    QTest::newRow("subscriptions") << Read([](auto& c, Error* e) { return c.getFeeds(e); })
                                   << "/api/v2/subscriptions/list" << QStringList() << "feeds" << 2;
    // Page 0 and page 1 would both be the start of the list: pages count from 1, yet page 0 must
    // give offset 0 and not a negative one.
    QTest::newRow("unread items, page 0")
        << Read([](auto& c, Error* e) { return c.getStoriesReadStatus(false, 0, e); })
        << "/api/v2/feed_items/list" << QStringList{"limit=100", "offset=0", "read=false"} << "feed_items"
        << 20;
    // With 100 items to a page, page 2 starts at (2 - 1) * 100 = 100. Only ten items are read, so
    // nothing is left there.
    QTest::newRow("read items, page 2")
        << Read([](auto& c, Error* e) { return c.getStoriesReadStatus(true, 2, e); })
        << "/api/v2/feed_items/list" << QStringList{"limit=100", "offset=100", "read=true"} << "feed_items"
        << 0;
    QTest::newRow("unread ids, page 1")
        << Read([](auto& c, Error* e) { return c.getUnreadStoryIdsOnPage(1, e); })
        << "/api/v2/feed_items/list_ids" << QStringList{"limit=1000", "offset=0", "read=false"}
        << "feed_items" << 20;
    // Id lists use pages of 1000, so page 3 starts at (3 - 1) * 1000 = 2000, past the 20 unread
    // items.
    QTest::newRow("unread ids, page 3")
        << Read([](auto& c, Error* e) { return c.getUnreadStoryIdsOnPage(3, e); })
        << "/api/v2/feed_items/list_ids" << QStringList{"limit=1000", "offset=2000", "read=false"}
        << "feed_items" << 0;
    QTest::newRow("starred ids") << Read([](auto& c, Error* e) { return c.getStarredStoryIdsOnPage(1, e); })
                                 << "/api/v2/feed_items/list_ids"
                                 << QStringList{"limit=1000", "offset=0", "starred=true"} << "feed_items"
                                 << 10;
    // Ids may be numbers or strings and are joined by commas, escaped as %2C. Id 99 does not exist
    // and is left out of the reply without an error, so three ids give two items.
    QTest::newRow("items by id") << Read([](auto& c, Error* e) {
        return c.getEntriesWithIds({3, "4", 99}, e);
    }) << "/api/v2/feed_items/get"
                                 << QStringList{"feed_item_ids=3%2C4%2C99"} << "feed_items" << 2;
    QTest::newRow("streams") << Read([](auto& c, Error* e) { return c.getListOfStreams(e); })
                             << "/api/v2/streams/list" << QStringList() << "streams" << 1;
    QTest::newRow("stream items") << Read([](auto& c, Error* e) { return c.getItemIdsOfStream(9, e); })
                                  << "/api/v2/streams/stream_item_ids" << QStringList{"stream_id=9"}
                                  << "feed_items" << 2;
}

void TestFeedWranglerClient::reads() {
    QFETCH(Read, call);
    QFETCH(QString, path);
    QFETCH(QStringList, parameters);
    QFETCH(QString, member);
    QFETCH(int, count);
    FakeFeedWrangler fake(Email, Password, ClientKey);
    fill(fake);
    // Building the client from a token skips the login, which is why exactly one request is
    // expected below.
    QVFeedWranglerClient client(Token, fake.url("/"));
    Error error;
    const QVariantMap reply = call(client, &error).toMap();
    QVERIFY2(!error, qPrintable(error.localizedRecoverySuggestion()));
    QCOMPARE(reply.value(member).toList().size(), count);
    QCOMPARE(fake.requestCount(), 1);
    const FakeHttpRequest request = fake.requests().first();
    QCOMPARE(request.method, QByteArray("GET"));
    QCOMPARE(request.path, path);
    QCOMPARE(parametersOf(request), withDefaults(parameters));
    QCOMPARE(request.header("Accept"), QByteArray("text/json"));
}

// A status of 0 means the fake refuses the call in its reply; any other status is forced as an
// HTTP failure. Rows with a status leave the suggestion empty because readErrors() does not
// compare it for them.
void TestFeedWranglerClient::readErrors_data() {
    QTest::addColumn<Read>("call");
    QTest::addColumn<QString>("token");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("suggestion");
    QTest::newRow("refused token") << Read([](auto& c, Error* e) { return c.getFeeds(e); }) << "stale" << 0
                                   << "Failed to fetch subscriptions"
                                   << "Invalid access token";
    QTest::newRow("ids, refused token")
        << Read([](auto& c, Error* e) { return c.getUnreadStoryIdsOnPage(1, e); }) << "stale" << 0
        << "Failed to fetch subscriptions"
        << "Invalid access token";
    QTest::newRow("ids, HTTP failure")
        << Read([](auto& c, Error* e) { return c.getStarredStoryIdsOnPage(1, e); }) << Token << 500
        << "Failed to fetch unread ids" << QString();
    // fill() adds only stream 9, so asking for 4 is refused although the token is valid.
    QTest::newRow("unknown stream") << Read([](auto& c, Error* e) { return c.getItemIdsOfStream(4, e); })
                                    << Token << 0 << "Failed to fetch feed_item_ids of streams"
                                    << "No such stream";
    QTest::newRow("items, HTTP failure")
        << Read([](auto& c, Error* e) { return c.getEntriesWithIds({1}, e); }) << Token << 404
        << "Failed to fetch entries with ids" << QString();
}

void TestFeedWranglerClient::readErrors() {
    QFETCH(Read, call);
    QFETCH(QString, token);
    QFETCH(int, status);
    QFETCH(QString, title);
    QFETCH(QString, suggestion);
    FakeFeedWrangler fake(Email, Password, ClientKey);
    fill(fake);
    // These are the two paths used by the rows that carry a status. A new row with a status on
    // another path needs that path added here, or its call will not fail.
    for (const char* path : {"/api/v2/feed_items/list_ids", "/api/v2/feed_items/get"})
        if (status)
            fake.failRoute("*", path, FakeHttpReply::status(status));
    QVFeedWranglerClient client(token, fake.url("/"));
    Error error;
    QVERIFY(call(client, &error).isNull());
    QCOMPARE(error.localizedDescription(), title);
    if (status) {
        QCOMPARE(error.code(), -1011);
    } else {
        QCOMPARE(error.domain(), QStringLiteral("com.corvalen.Skimlark.FeedWranglerClient"));
        QCOMPARE(error.code(), 100);
        QCOMPARE(error.localizedRecoverySuggestion(), suggestion);
    }
}

// A client that has credentials but has not logged in does not log in on its own: its first
// request is the read itself, with an empty token, and the refusal comes back as an ordinary
// error.
void TestFeedWranglerClient::readsBeforeAuthorizationSendEmptyToken() {
    FakeFeedWrangler fake(Email, Password, ClientKey);
    QVFeedWranglerClient client(Email, Password, ClientKey, fake.url("/"));
    Error error;
    QVERIFY(client.getListOfStreams(&error).isNull());
    QCOMPARE(error.localizedRecoverySuggestion(), QStringLiteral("Invalid access token"));
    QCOMPARE(parametersOf(fake.requests().first()), withDefaults({}, QString()));
}

void TestFeedWranglerClient::noIdsNoRequest() {
    FakeFeedWrangler fake(Email, Password, ClientKey);
    QVFeedWranglerClient client(Token, fake.url("/"));
    Error error;
    // An empty id list gives a null result just as a failure does, so callers have to look at the
    // error to tell the two apart.
    QVERIFY(client.getEntriesWithIds({}, &error).isNull());
    QVERIFY(!error);
    QCOMPARE(fake.requestCount(), 0);
}

// An item of 0 means the row has no item to inspect, and its read and starred values are then
// ignored. Otherwise they give the state expected after the call, including the flag that the call
// must leave alone.
void TestFeedWranglerClient::writes_data() {
    QTest::addColumn<Write>("call");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QStringList>("parameters");
    QTest::addColumn<qint64>("item");
    QTest::addColumn<bool>("read");
    QTest::addColumn<bool>("starred");

    // Item 12 starts unread and starred, item 10 read and not starred.
    QTest::newRow("mark several read") << Write([](auto& c, auto done) {
        c.markStories({11, 12}, true, done);
    }) << QByteArray("POST") << "/api/v2/feed_items/mark_all_read"
                                       << QStringList{"feed_item_ids=11%2C12"} << qint64(12) << true << true;
    QTest::newRow("read") << Write([](auto& c, auto done) { c.markStoryReaded(12, true, done); })
                          << QByteArray("POST") << "/api/v2/feed_items/update"
                          << QStringList{"feed_item_id=12", "read=true"} << qint64(12) << true << true;
    QTest::newRow("unread") << Write([](auto& c, auto done) { c.markStoryReaded(10, false, done); })
                            << QByteArray("POST") << "/api/v2/feed_items/update"
                            << QStringList{"feed_item_id=10", "read=false"} << qint64(10) << false << false;
    QTest::newRow("star") << Write([](auto& c, auto done) { c.markStoryStarred(10, true, done); })
                          << QByteArray("POST") << "/api/v2/feed_items/update"
                          << QStringList{"feed_item_id=10", "starred=true"} << qint64(10) << true << true;
    QTest::newRow("unstar") << Write([](auto& c, auto done) { c.markStoryStarred(12, false, done); })
                            << QByteArray("POST") << "/api/v2/feed_items/update"
                            << QStringList{"feed_item_id=12", "starred=false"} << qint64(12) << false
                            << false;
    // The address is escaped as a whole, so its own ? and = stay inside feed_url instead of being
    // taken for parameters of the request.
    QTest::newRow("add feed") << Write([](auto& c, auto done) {
        c.addFeedWithUrl("https://n.example/f?x=1", done);
    }) << QByteArray("GET") << "/api/v2/subscriptions/add_feed_and_wait"
                              << QStringList{"choose_first=true",
                                             "feed_url=https%3A%2F%2Fn.example%2Ff%3Fx%3D1"}
                              << qint64(0) << false << false;
    QTest::newRow("delete feed") << Write([](auto& c, auto done) { c.deleteFeed(2, done); })
                                 << QByteArray("GET") << "/api/v2/subscriptions/remove_feed"
                                 << QStringList{"feed_id=2"} << qint64(0) << false << false;
    // This is a fetch, but it reports through a completion and so belongs in this table. Page 2
    // again means offset 100.
    QTest::newRow("items of feed, page 2")
        << Write([](auto& c, auto done) { c.getStoriesForFeed(1, 2, done); }) << QByteArray("GET")
        << "/api/v2/feed_items/list" << QStringList{"feed_id=1", "limit=100", "offset=100"} << qint64(0)
        << false << false;
}

void TestFeedWranglerClient::writes() {
    QFETCH(Write, call);
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    QFETCH(QStringList, parameters);
    QFETCH(qint64, item);
    QFETCH(bool, read);
    QFETCH(bool, starred);
    FakeFeedWrangler fake(Email, Password, ClientKey);
    fill(fake);
    QVFeedWranglerClient client(Token, fake.url("/"));
    CompletionWaiter<const QVariant&, const Error&> done;
    call(client, done.callback());
    QVERIFY(done.wait());
    // The completion must fire exactly once and on the main thread, so that callers can touch
    // their own state in it without locking.
    QCOMPARE(done.calls(), 1);
    QVERIFY(done.allOnMainThread());
    QVERIFY2(!done.get<1>(), qPrintable(done.get<1>().localizedRecoverySuggestion()));
    QCOMPARE(done.get<0>().toMap().value("result").toString(), QStringLiteral("success"));
    QCOMPARE(fake.requestCount(), 1);
    const FakeHttpRequest request = fake.requests().first();
    QCOMPARE(request.method, method);
    QCOMPARE(request.path, path);
    QCOMPARE(parametersOf(request), withDefaults(parameters));
    // Looks at the fake's own data, which shows that the change took effect and was not merely
    // acknowledged.
    if (item) {
        QCOMPARE(fake.item(item).read, read);
        QCOMPARE(fake.item(item).starred, starred);
    }
    // fill() starts with feeds 1 and 2, so adding one makes three, and removing feed 2 below
    // leaves only feed 1.
    if (path.endsWith("add_feed_and_wait"))
        QCOMPARE(fake.feedIds().size(), 3);
    if (path.endsWith("remove_feed"))
        QCOMPARE(fake.feedIds(), QList<qint64>{1});
}

void TestFeedWranglerClient::writeErrors_data() {
    QTest::addColumn<Write>("call");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("domain");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("suggestion");
    QTest::newRow("unknown feed") << Write([](auto& c, auto done) { c.deleteFeed(7, done); }) << 0
                                  << QByteArray() << "com.corvalen.Skimlark.FeedWranglerClient"
                                  << "Failed to delete subscription"
                                  << "You are not subscribed to that feed";
    QTest::newRow("no feed there") << Write([](auto& c, auto done) { c.addFeedWithUrl("nowhere", done); })
                                   << 0 << QByteArray() << "com.corvalen.Skimlark.FeedWranglerClient"
                                   << "Failed to update feed item"
                                   << "Could not find a feed at that address";
    // The body is empty, so the general text is expected, as for the login failure without a
    // message.
    QTest::newRow("mark, HTTP failure") << Write([](auto& c, auto done) { c.markStoryReaded(3, true, done); })
                                        << 500 << QByteArray() << "com.corvalen.com"
                                        << "Failed to mark item"
                                        << "An unknown error has occurred on the remote server";
    // For status 429 the text belonging to the status wins over the "Slow down" in the body. The
    // next row, with status 500, expects the body's message instead.
    QTest::newRow("add, HTTP failure")
        << Write([](auto& c, auto done) { c.addFeedWithUrl("https://a.b/", done); }) << 429
        << QByteArray(R"({"result":"error","error":"Slow down"})") << "com.corvalen.com"
        << "Failed to add feed"
        << "Too many requests";
    QTest::newRow("feed items, HTTP failure with message")
        << Write([](auto& c, auto done) { c.getStoriesForFeed(1, 1, done); }) << 500
        << QByteArray(R"({"result":"error","error":"Feed is being rebuilt"})") << "AFNetworkingErrorDomain"
        << "Failed to fetch items for feed"
        << "Feed is being rebuilt";
}

void TestFeedWranglerClient::writeErrors() {
    QFETCH(Write, call);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, domain);
    QFETCH(QString, title);
    QFETCH(QString, suggestion);
    FakeFeedWrangler fake(Email, Password, ClientKey);
    fill(fake);
    // As in readErrors(), only paths listed here can be made to fail, so a new row with a status
    // may need its path added.
    for (const char* path :
         {"/api/v2/feed_items/update", "/api/v2/subscriptions/add_feed_and_wait", "/api/v2/feed_items/list"})
        if (status)
            fake.failRoute("*", path, FakeHttpReply::json(body, status));
    QVFeedWranglerClient client(Token, fake.url("/"));
    CompletionWaiter<const QVariant&, const Error&> done;
    call(client, done.callback());
    QVERIFY(done.wait());
    QCOMPARE(done.calls(), 1);
    QVERIFY(done.get<0>().isNull());
    QCOMPARE(done.get<1>().domain(), domain);
    QCOMPARE(done.get<1>().localizedDescription(), title);
    QCOMPARE(done.get<1>().localizedRecoverySuggestion(), suggestion);
}

void TestFeedWranglerClient::unmarkingSeveralEndsOnceAfterTheLastReply_data() {
    QTest::addColumn<QVariantList>("ids");
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QList<qint64>>("unreadAfter");
    QTest::newRow("all go") << QVariantList{1, 2, 3} << QString() << QList<qint64>{1, 2, 3};
    // Item 77 does not exist, since the ids end at 30. Its failure must not stop item 3 from being
    // unmarked, and it is the error reported at the end.
    QTest::newRow("second fails") << QVariantList{1, 77, 3} << "No such feed item" << QList<qint64>{1, 3};
    // Even with nothing to send, the completion has to fire, or a caller waiting for it would
    // hang.
    QTest::newRow("empty list") << QVariantList{} << QString() << QList<qint64>{};
}

void TestFeedWranglerClient::unmarkingSeveralEndsOnceAfterTheLastReply() {
    QFETCH(QVariantList, ids);
    QFETCH(QString, failure);
    QFETCH(QList<qint64>, unreadAfter);
    FakeFeedWrangler fake(Email, Password, ClientKey);
    fill(fake);
    QVFeedWranglerClient client(Token, fake.url("/"));
    CompletionWaiter<const QVariant&, const Error&> done;
    // Unmarking takes one request per id, unlike marking as read, where writes_data() expects a
    // single request for the whole list. The client therefore has to gather several replies into
    // one completion.
    client.markStories(ids, false, done.callback());
    QVERIFY(done.wait());
    QCOMPARE(done.calls(), 1);
    QVERIFY(done.allOnMainThread());
    // Every request went out and was answered before the completion.
    QCOMPARE(fake.requestCount(), ids.size());
    if (failure.isEmpty()) {
        QVERIFY(!done.get<1>());
        // A null result without an error is expected only for the empty list, where no reply
        // exists to pass on.
        QCOMPARE(done.get<0>().isNull(), ids.isEmpty());
    } else {
        QVERIFY(done.get<0>().isNull());
        QCOMPARE(done.get<1>().localizedRecoverySuggestion(), failure);
    }
    // Items 1 to 3 start out read, so finding them unread proves that their requests took effect,
    // even in the row where another id failed.
    for (qint64 id : unreadAfter)
        QVERIFY(!fake.item(id).read);
}

// Supplies main() with an application object, which the event-driven replies rely on. The moc
// include that follows is needed because the Q_OBJECT class is declared in a .cpp file.
QTEST_MAIN(TestFeedWranglerClient)
#include "tst_feedwranglerclient.moc"
