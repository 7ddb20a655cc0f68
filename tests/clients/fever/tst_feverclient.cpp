/*
 * Drives a QVFeverClient against a FakeFever server and checks both sides: what the client hands
 * back and which HTTP request the server received. Most tests come as a pair, where the _data
 * function fills a table with closures and expected values and the test of the same name plays one
 * row. The server starts without content, so tests that need groups, feeds or items call fill()
 * before the client call. Reads and refresh return their value at once and report through an Error
 * pointer, while login and marks report through a completion that CompletionWaiter waits for. Each
 * test builds its own server and client, so no state passes from one row to the next.
 */
#include "CompletionWaiter.h"
#include "FakeFever.h"
#include "QVFeverClient.h"

#include <QTest>

using Read = std::function<QVariant(QVFeverClient&, Error*)>;
using Write = std::function<void(QVFeverClient&, QVFeverClient::Completion)>;
// Makes the closure types known to Qt's meta-type system, so that addColumn() can store them in a
// test table and QFETCH can take them out again. The macro has to stand at global scope, outside
// the unnamed namespace below.
Q_DECLARE_METATYPE(Read)
Q_DECLARE_METATYPE(Write)

namespace {

// AliceKey below is a fixed digest of this name and password, so a change to either constant needs
// a new digest too.
const QString User = QStringLiteral("alice");
const QString Password = QStringLiteral("s3cret");
// MD5 of "alice:s3cret".
const QString AliceKey = QStringLiteral("8861c3242302e22691326ee9719aee4a");

// Groups 1-2, feeds 11-12, items 1..120 of feed 11; items above 100 unread, every 25th saved.
void fill(FakeFever& fake) {
    // The two groups and two feeds are what the rows "groups" and "feeds" in reads_data() count,
    // so adding one here changes those expectations.
    fake.addGroup(1, "Tech");
    fake.addGroup(2, "News");
    fake.addFeed(11, "Eleven");
    fake.addFeed(12, "Twelve");
    // The bounds decide several expected values: unread ids are 101 to 120, saved ids are 25, 50,
    // 75 and 100 (125 would lie past the end), and paging by 50 gives 50, 50 and 20. Item 100 is
    // both read and saved and item 101 is neither, which marks_data() relies on.
    for (int i = 1; i <= 120; ++i)
        fake.addItem({i, 11, QStringLiteral("Item %1").arg(i), i <= 100, i % 25 == 0});
}

} // namespace

// Qt Test finds the private slots through the meta-object and runs them in declaration order. A
// slot ending in _data is not a test itself: it runs first and its rows are passed one by one to
// the slot without the suffix, so the two names must stay in step.
class TestFeverClient : public QObject {
    Q_OBJECT

private slots:
    void reads_data();
    void reads();
    void refusedKeyKeepsReplyAndFails_data();
    void refusedKeyKeepsReplyAndFails();
    void transportFailureTitles_data();
    void transportFailureTitles();
    void apiKeyFollowsCredentials_data();
    void apiKeyFollowsCredentials();
    void itemsPageBySinceId();
    void login_data();
    void login();
    void refreshSendsNoKeyAndLeavesJsonReads();
    void marks_data();
    void marks();
    void markFailures_data();
    void markFailures();
};

// The type of "expected" selects the comparison in reads(): an int is the length of the list found
// under "member", while a string must equal the member's value exactly.
void TestFeverClient::reads_data() {
    QTest::addColumn<Read>("call");
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("member");
    QTest::addColumn<QVariant>("expected");

    QTest::newRow("groups") << Read([](QVFeverClient& c, Error* e) { return c.getGroups(e); }) << "api&groups"
                            << "groups" << QVariant(2);
    QTest::newRow("feeds") << Read([](QVFeverClient& c, Error* e) { return c.getFeeds(e); }) << "api&feeds"
                           << "feeds" << QVariant(2);
    // The given id itself is excluded: since 110 yields items 111 to 120, which makes 10.
    QTest::newRow("items since") << Read([](QVFeverClient& c, Error* e) {
        return c.getStoriesSinceId(110, e);
    }) << "api&items&since_id=110"
                                 << "items" << QVariant(10);
    // The id list mixes numbers and a string on purpose; both kinds must end up in the same
    // comma-separated with_ids value.
    QTest::newRow("items by id") << Read([](QVFeverClient& c, Error* e) {
        return c.getStoriesWithIds({1, "2", 3}, e);
    }) << "api&items&with_ids=1,2,3"
                                 << "items" << QVariant(3);
    // Ids come back as one comma-separated string and not as a list, so this row and the next
    // compare text, order included.
    QTest::newRow("unread ids") << Read([](QVFeverClient& c, Error* e) { return c.getUnreadStoryIds(e); })
                                << "api&unread_item_ids"
                                << "unread_item_ids"
                                << QVariant(
                                       "101,102,103,104,105,106,107,108,109,110,111,112,113,114,115,116,117,"
                                       "118,119,120");
    QTest::newRow("saved ids") << Read([](QVFeverClient& c, Error* e) { return c.getFavoriteStoryIds(e); })
                               << "api&saved_item_ids"
                               << "saved_item_ids" << QVariant("25,50,75,100");
    // Three different numbers are used so that swapped arguments would show up in the query
    // string. The server holds no links, hence the expected length of 0.
    QTest::newRow("hot links") << Read([](QVFeverClient& c, Error* e) {
        return c.getHotLinksOffset(0, 7, 2, e);
    }) << "api&links&offset=0&range=7&page=2"
                               << "links" << QVariant(0);
}

void TestFeverClient::reads() {
    QFETCH(Read, call);
    QFETCH(QString, query);
    QFETCH(QString, member);
    QFETCH(QVariant, expected);
    FakeFever fake(User, Password);
    fill(fake);
    QVFeverClient client(fake.endpoint(), User, Password);

    Error error;
    // An error reply would also turn into a map here, so the error is checked before the content.
    const QVariantMap reply = call(client, &error).toMap();
    QVERIFY2(!error, qPrintable(error.debugDescription()));
    const QVariant value = reply.value(member);
    if (expected.typeId() == QMetaType::Int)
        QCOMPARE(value.toList().size(), expected.toInt());
    else
        QCOMPARE(value, expected);

    // One read costs exactly one request: the key travels with it, and no login goes out
    // beforehand.
    QCOMPARE(fake.requestCount(), 1);
    const FakeHttpRequest request = fake.requests().first();
    QCOMPARE(request.method, QByteArray("POST"));
    QCOMPARE(request.path, FakeFever::EndpointPath);
    // What is being asked for stands in the URL query, while the body checked below carries the
    // key and nothing else.
    QCOMPARE(request.rawQuery, query);
    QCOMPARE(request.header("Content-Type"), QByteArray("application/x-www-form-urlencoded; charset=utf-8"));
    QCOMPARE(request.body, "api_key=" + AliceKey.toLatin1());
    QCOMPARE(request.header("Accept"), QByteArray("text/json"));
}

// One row for each kind of answer: a list of groups, a page of items and an id string.
void TestFeverClient::refusedKeyKeepsReplyAndFails_data() {
    QTest::addColumn<Read>("call");
    QTest::newRow("groups") << Read([](QVFeverClient& c, Error* e) { return c.getGroups(e); });
    QTest::newRow("items") << Read([](QVFeverClient& c, Error* e) { return c.getStoriesSinceId(0, e); });
    QTest::newRow("unread") << Read([](QVFeverClient& c, Error* e) { return c.getUnreadStoryIds(e); });
}

void TestFeverClient::refusedKeyKeepsReplyAndFails() {
    QFETCH(Read, call);
    FakeFever fake(User, Password);
    fill(fake);
    // The right name with another password gives a different digest, so the server does not accept
    // the key.
    QVFeverClient client(fake.endpoint(), User, QStringLiteral("other"));
    Error error;
    // A refused key still leaves the decoded reply in the caller's hands, with the error set
    // beside it. Login and marks differ here: they hand over a null result when the key is
    // refused.
    const QVariantMap reply = call(client, &error).toMap();
    QCOMPARE(reply.value("auth").toInt(), 0);
    QCOMPARE(error.domain(), QStringLiteral("com.corvalen.Skimlark"));
    QCOMPARE(error.code(), 100);
    QCOMPARE(error.localizedDescription(), QStringLiteral("Failed to login"));
    QCOMPARE(error.localizedRecoverySuggestion(), QStringLiteral("Invalid user name or password"));
}

// Titles are matched word for word. Several reads share one, so a title alone does not tell which
// read failed.
void TestFeverClient::transportFailureTitles_data() {
    QTest::addColumn<Read>("call");
    QTest::addColumn<QString>("title");
    QTest::newRow("groups") << Read([](QVFeverClient& c, Error* e) { return c.getGroups(e); })
                            << "Failed to fetch groups";
    QTest::newRow("feeds") << Read([](QVFeverClient& c, Error* e) { return c.getFeeds(e); })
                           << "Failed to fetch entries";
    QTest::newRow("items by id") << Read([](QVFeverClient& c, Error* e) {
        return c.getStoriesWithIds({4}, e);
    }) << "Failed to fetch entries";
    QTest::newRow("saved") << Read([](QVFeverClient& c, Error* e) { return c.getFavoriteStoryIds(e); })
                           << "Failed to fetch unread entries";
    QTest::newRow("links") << Read([](QVFeverClient& c, Error* e) { return c.getHotLinksOffset(1, 2, 3, e); })
                           << "Failed to fetch unread entries";
}

void TestFeverClient::transportFailureTitles() {
    QFETCH(Read, call);
    QFETCH(QString, title);
    FakeFever fake(User, Password);
    // The route is replaced as a whole, so the key is never judged and fill() is not needed.
    fake.failRoute("POST", FakeFever::EndpointPath, FakeHttpReply::status(502));
    QVFeverClient client(fake.endpoint(), User, Password);
    Error error;
    // With an HTTP failure there is no reply to keep, so the result is null, unlike the reply that
    // survives a refused key.
    QVERIFY(call(client, &error).isNull());
    QCOMPARE(error.localizedDescription(), title);
    // The error carries this fixed code and not the HTTP status 502.
    QCOMPARE(error.code(), -1011);
}

void TestFeverClient::apiKeyFollowsCredentials_data() {
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("key");
    QTest::newRow("alice") << User << Password << AliceKey;
    QTest::newRow("other password") << User << "other"
                                    << "63813c5906eae5b7d9ae9cf3d79595d8";
    // A digest works on bytes, so this row pins the encoding the client applies to the name before
    // hashing.
    QTest::newRow("non-ASCII name") << QStringLiteral("zoë") << "pw"
                                    << "c0e28369ed7187fd3cbb51709b4967de";
}

void TestFeverClient::apiKeyFollowsCredentials() {
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(QString, key);
    FakeFever fake(user, password);
    // The endpoint as a user types it, without the final slash: its path stays.
    QVFeverClient client(fake.url("/fever"), user, password);
    // The key is available before the first request, since it depends on nothing but the
    // credentials.
    QCOMPARE(client.apiKey(), key);
    QCOMPARE(client.defaultParameters(), (QVariantMap{{"api_key", key}}));
    Error error;
    client.getGroups(&error);
    client.getFeeds(&error);
    QVERIFY(!error);
    // Two different reads were made, so this also shows that the second one still carries the key
    // and reaches the same path.
    for (const FakeHttpRequest& request : fake.requests()) {
        QCOMPARE(request.path, FakeFever::EndpointPath);
        QCOMPARE(request.form().queryItemValue("api_key"), key);
    }
}

// Walks through the items as a caller would, passing the last id of one page as the start of the
// next: 0 gives 1 to 50, 50 gives 51 to 100, 100 gives 101 to 120, and 120 gives an empty page.
void TestFeverClient::itemsPageBySinceId() {
    FakeFever fake(User, Password);
    fill(fake);
    QVFeverClient client(fake.endpoint(), User, Password);
    QList<int> sizes;
    quint64 since = 0;
    for (;;) {
        Error error;
        const QVariantList items = client.getStoriesSinceId(since, &error).toMap().value("items").toList();
        QVERIFY(!error);
        // Only an empty page ends the walk. The short third page of 20 does not, so a fourth
        // request is made.
        if (items.isEmpty())
            break;
        sizes << int(items.size());
        // Taking the last item relies on ascending ids within a page; otherwise the next page
        // would repeat or skip items.
        since = items.last().toMap().value("id").toULongLong();
        // Keeps the loop finite: if the id stopped advancing, the same page would come back
        // forever, so the test fails at the tenth page.
        QVERIFY(sizes.size() < 10);
    }
    QCOMPARE(sizes, (QList<int>{50, 50, 20}));
    QCOMPARE(since, quint64(120));
}

// An empty "reply" leaves the server to answer by itself, "500" stands for that HTTP status, and
// other text is sent as the JSON body. An empty "suggestion" means that the login succeeds.
void TestFeverClient::login_data() {
    QTest::addColumn<QString>("password");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("suggestion");
    QTest::newRow("accepted") << Password << QByteArray() << QString();
    QTest::newRow("wrong password") << "nope" << QByteArray() << "Invalid user name or password";
    // A well-formed reply without "auth" must count as a refusal, even though the password is
    // right.
    QTest::newRow("no auth member") << Password << QByteArray(R"({"api_version":3})")
                                    << "Invalid user name or password";
    QTest::newRow("auth false") << Password << QByteArray(R"({"api_version":3,"auth":false})")
                                << "Invalid user name or password";
    QTest::newRow("server error") << Password << QByteArray("500")
                                  << "The response received from the server for "
                                     "request could not be processed. It may be "
                                     "caused by an exception in the server.";
}

void TestFeverClient::login() {
    QFETCH(QString, password);
    QFETCH(QByteArray, reply);
    QFETCH(QString, suggestion);
    FakeFever fake(User, Password);
    // The marker has to be tested first, because it is not empty either and would otherwise be
    // sent as JSON.
    if (reply == "500")
        fake.failRoute("POST", FakeFever::EndpointPath, FakeHttpReply::status(500));
    else if (!reply.isEmpty())
        fake.failRoute("POST", FakeFever::EndpointPath, FakeHttpReply::json(reply));
    QVFeverClient client(fake.endpoint(), User, password);
    // The template arguments mirror the completion's parameters, so get<0>() is the result and
    // get<1>() the error.
    CompletionWaiter<const QVariant&, const Error&> done;
    client.login(done.callback());
    QVERIFY(done.wait());
    // Checked after the wait: a completion must fire once, not once for the reply and again for
    // the error.
    QCOMPARE(done.calls(), 1);
    QVERIFY(done.allOnMainThread());
    if (suggestion.isEmpty()) {
        QVERIFY(!done.get<1>());
        QCOMPARE(done.get<0>().toMap().value("auth").toInt(), 1);
    } else {
        QVERIFY(done.get<0>().isNull());
        QCOMPARE(done.get<1>().localizedDescription(), QStringLiteral("Failed to login"));
        QCOMPARE(done.get<1>().localizedRecoverySuggestion(), suggestion);
    }
    QCOMPARE(fake.requests().first().rawQuery, QStringLiteral("api"));
}

// A refresh is a bare GET whose answer is not decoded as JSON, so the test follows it with a read
// to show that the client's decoding is unaffected, after a success and after a failure alike.
void TestFeverClient::refreshSendsNoKeyAndLeavesJsonReads() {
    FakeFever fake(User, Password);
    fill(fake);
    QVFeverClient client(fake.endpoint(), User, Password);
    Error error;
    QVERIFY(client.refreshOnServer(&error));
    QVERIFY(!error);
    QCOMPARE(fake.refreshCount(), 1);
    const FakeHttpRequest request = fake.requests().first();
    QCOMPARE(request.method, QByteArray("GET"));
    QCOMPARE(request.rawQuery, QStringLiteral("refresh"));
    QVERIFY(request.body.isEmpty());
    // Reads after it decode JSON again.
    QCOMPARE(client.getGroups(&error).toMap().value("groups").toList().size(), 2);

    // Only GET is made to fail. The read below uses POST on the same path and still gets its two
    // groups.
    fake.failRoute("GET", FakeFever::EndpointPath, FakeHttpReply::status(504));
    QVERIFY(!client.refreshOnServer(&error));
    QCOMPARE(error.localizedDescription(), QStringLiteral("Failed to refresh on server"));
    QCOMPARE(client.getGroups(&error).toMap().value("groups").toList().size(), 2);
}

// "read" and "saved" give the full state of the item afterwards, so a row also proves that the
// other flag stays as it was. Marking 101 as read, for example, must end in read but not saved.
void TestFeverClient::marks_data() {
    QTest::addColumn<Write>("call");
    QTest::addColumn<QString>("as");
    QTest::addColumn<bool>("read");
    QTest::addColumn<bool>("saved");
    // Item 100 starts read and saved, item 101 unread and not saved.
    QTest::newRow("read") << Write([](auto& c, auto done) { c.markStoryReaded(101, true, done); }) << "read"
                          << true << false;
    QTest::newRow("unread") << Write([](auto& c, auto done) { c.markStoryReaded(100, false, done); })
                            << "unread" << false << true;
    QTest::newRow("saved") << Write([](auto& c, auto done) { c.markStoryStarred(101, true, done); })
                           << "saved" << false << true;
    QTest::newRow("unsaved") << Write([](auto& c, auto done) { c.markStoryStarred(100, false, done); })
                             << "unsaved" << true << false;
}

void TestFeverClient::marks() {
    QFETCH(Write, call);
    QFETCH(QString, as);
    QFETCH(bool, read);
    QFETCH(bool, saved);
    FakeFever fake(User, Password);
    fill(fake);
    QVFeverClient client(fake.endpoint(), User, Password);
    CompletionWaiter<const QVariant&, const Error&> done;
    call(client, done.callback());
    QVERIFY(done.wait());
    QCOMPARE(done.calls(), 1);
    QVERIFY(!done.get<1>());
    QCOMPARE(done.get<0>().toMap().value("auth").toInt(), 1);
    const FakeHttpRequest request = fake.requests().first();
    // Unlike a read, a mark puts its whole instruction in the form body and leaves the query at
    // plain "api".
    QCOMPARE(request.rawQuery, QStringLiteral("api"));
    const QUrlQuery form = request.form();
    QCOMPARE(form.queryItemValue("api_key"), AliceKey);
    QCOMPARE(form.queryItemValue("mark"), QStringLiteral("item"));
    QCOMPARE(form.queryItemValue("as"), as);
    // The id is taken from the request the client sent, so the state is looked up for the item the
    // server was told to change.
    const qint64 id = form.queryItemValue("id").toLongLong();
    QCOMPARE(fake.item(id).read, read);
    QCOMPARE(fake.item(id).saved, saved);
}

// A status of 0 means that no failure is injected and the server judges the key itself. The two
// kinds of failure differ in error domain as well as in text.
void TestFeverClient::markFailures_data() {
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("domain");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("suggestion");
    QTest::newRow("refused key") << "wrong" << 0 << "com.corvalen.Skimlark"
                                 << "Failed to login"
                                 << "Invalid user name or password";
    QTest::newRow("server error") << Password << 500 << "com.corvalen.com"
                                  << "Failed to mark item"
                                  << "An unknown error has occurred on the remote server";
}

void TestFeverClient::markFailures() {
    QFETCH(QString, password);
    QFETCH(int, status);
    QFETCH(QString, domain);
    QFETCH(QString, title);
    QFETCH(QString, suggestion);
    FakeFever fake(User, Password);
    fill(fake);
    if (status)
        fake.failRoute("POST", FakeFever::EndpointPath, FakeHttpReply::status(status));
    QVFeverClient client(fake.endpoint(), User, password);
    CompletionWaiter<const QVariant&, const Error&> done;
    client.markStoryReaded(101, true, done.callback());
    QVERIFY(done.wait());
    QCOMPARE(done.calls(), 1);
    QVERIFY(done.get<0>().isNull());
    QCOMPARE(done.get<1>().domain(), domain);
    QCOMPARE(done.get<1>().localizedDescription(), title);
    QCOMPARE(done.get<1>().localizedRecoverySuggestion(), suggestion);
    // Item 101 starts unread, so this shows that the failed mark changed nothing on the server.
    QVERIFY(!fake.item(101).read);
}

// Supplies main() with the application object whose event loop delivers the completions. The moc
// include after it is needed because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestFeverClient)
#include "tst_feverclient.moc"
