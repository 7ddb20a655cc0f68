/*
 * Drives QVFeedbinClient against a FakeFeedbin created inside the test, and compares both sides of
 * an exchange: what the caller gets back and what the fake recorded as sent. Reads are blocking
 * calls that return a QVariant and fill an Error slot, while writes report through a completion
 * that a CompletionWaiter waits for. Client calls are kept as std::function values in QTest
 * tables, so one test body can run many methods. The order in a body matters: the fake is filled
 * before the call, and its requests and state are inspected after the call has returned or the
 * waiter has been satisfied.
 */
#include "CompletionWaiter.h"
#include "FakeFeedbin.h"
#include "QVFeedbinClient.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>
#include <QTimeZone>

using Read = std::function<QVariant(QVFeedbinClient&, Error*)>;
using Write = std::function<void(QVFeedbinClient&, QVFeedbinClient::Completion)>;
// QTest keeps table cells by their meta type, so both std::function aliases are declared here to
// let lambdas be stored as columns and taken out again by QFETCH.
Q_DECLARE_METATYPE(Read)
Q_DECLARE_METATYPE(Write)

namespace {

const QString User = QStringLiteral("reader@example.com");
// The colon inside the password is a case of its own: Basic credentials are joined as
// user:password, and just the first colon separates the two parts.
const QString Password = QStringLiteral("p4ss:word");

// Times are built in UTC, so the dates of entries and the expected `since` text do not depend on
// the time zone of the machine.
QDateTime at(int day, int hour) {
    return QDateTime(QDate(2026, 3, day), QTime(hour, 0), Qt::UTC);
}

// 120 entries of feed 7: ids 1..120, created an hour apart from March 1st; odd ids unread, every
// tenth starred.
void addEntries(FakeFeedbin& fake) {
    // Entry 1 is created at 01:00 on March 1st and entry 120 at 00:00 on March 6th. This gives 60
    // unread ids, 60 read ones and 12 starred ones, numbers that the tables below rely on. Starred
    // ids are even, so none of them is unread.
    for (int i = 1; i <= 120; ++i)
        fake.addEntry({i, 7, QStringLiteral("Entry %1").arg(i), at(1, 0).addSecs(3600 * i)}, i % 2 == 1,
                      i % 10 == 0);
}

// Sorting lets a comparison ignore the order in which the client appends its parameters, while the
// percent encoding stays as sent and is still compared. Expected lists must therefore be written
// in sorted order. An empty query gives an empty list, because empty parts are skipped.
QStringList sortedQueryItems(const FakeHttpRequest& request) {
    QStringList items = request.rawQuery.split(u'&', Qt::SkipEmptyParts);
    items.sort();
    return items;
}

} // namespace

// QTest runs the private slots; a slot ending in _data fills the table for the slot of the same
// name, which then runs once per row. The class has no fields, so a test builds its own fake and
// client and leaves nothing behind for the next.
class TestFeedbinClient : public QObject {
    Q_OBJECT

private slots:
    void reads_data();
    void reads();
    void readFailuresCarryTheirTitle_data();
    void readFailuresCarryTheirTitle();
    void pagingEndsAtNotFound();
    void authenticateHandsOnEmptyText();
    void marks_data();
    void marks();
    void markFailureCarriesTitle();
    void addAndDeleteSubscription();
    void moveFeed_data();
    void moveFeed();
};

// `count` is the number of elements in the returned list; `path` and `query` describe the one
// request the read may send.
void TestFeedbinClient::reads_data() {
    QTest::addColumn<Read>("call");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QStringList>("query");
    QTest::addColumn<int>("count");

    QTest::newRow("subscriptions") << Read([](QVFeedbinClient& c, Error* e) { return c.getFeeds(e); })
                                   << "/v2/subscriptions.json" << QStringList() << 2;
    QTest::newRow("taggings") << Read([](QVFeedbinClient& c, Error* e) { return c.getTags(e); })
                              << "/v2/taggings.json" << QStringList() << 1;
    QTest::newRow("unread ids") << Read([](QVFeedbinClient& c, Error* e) { return c.getUnreadEntryIds(e); })
                                << "/v2/unread_entries.json" << QStringList() << 60;
    QTest::newRow("starred ids") << Read([](QVFeedbinClient& c, Error* e) { return c.getStarredEntryIds(e); })
                                 << "/v2/starred_entries.json" << QStringList() << 12;
    // Ids may be given as numbers or strings; both end up in one parameter, joined by commas that
    // are sent as %2C. The fake knows ids 1 to 120, so 200 is missing and three requested ids
    // bring back two entries.
    QTest::newRow("entries by id") << Read([](QVFeedbinClient& c, Error* e) {
        return c.getEntriesWithIds({3, "5", 200}, 1, e);
    }) << "/v2/entries.json" << QStringList{"ids=3%2C5%2C200", "page=1", "per_page=50"}
                                   << 2;
    // An empty id list drops the `ids` parameter instead of sending it empty, so the call pages
    // through all 120 entries, and page 2 is a full 50.
    QTest::newRow("entries, empty id list")
        << Read([](QVFeedbinClient& c, Error* e) { return c.getEntriesWithIds({}, 2, e); })
        << "/v2/entries.json" << QStringList{"page=2", "per_page=50"} << 50;
    // A null date drops `since`. 60 entries are read, so the first page is full at 50.
    QTest::newRow("read entries, no date")
        << Read([](QVFeedbinClient& c, Error* e) { return c.getReadEntriesSince({}, 1, e); })
        << "/v2/entries.json" << QStringList{"page=1", "per_page=50", "read=true"} << 50;
    // 250 ms is written with seven decimals, as .2500000. Entry 96 was created at exactly 00:00:00
    // on March 5th and falls just before that time; of entries 97 to 120 the 12 even ones are
    // read.
    QTest::newRow("read entries since")
        << Read([](QVFeedbinClient& c, Error* e) {
               return c.getReadEntriesSince(at(5, 0).addMSecs(250), 1, e);
           })
        << "/v2/entries.json"
        << QStringList{"page=1", "per_page=50", "read=true", "since=2026-03-05T00%3A00%3A00.2500000Z"} << 12;
}

// Runs one row: a read must succeed with exactly one bodyless GET. The error is checked before the
// size, so a failed call prints its description rather than a wrong count.
void TestFeedbinClient::reads() {
    QFETCH(Read, call);
    QFETCH(QString, path);
    QFETCH(QStringList, query);
    QFETCH(int, count);
    FakeFeedbin fake(User, Password);
    fake.addSubscription(7, "Seven", "https://seven.example/feed");
    fake.addSubscription(8, "Eight", "https://eight.example/feed");
    fake.addTagging(7, "Tech");
    addEntries(fake);
    // The base URL ends in a slash, yet the compared paths hold a single slash before v2, so
    // joining the two must not double it.
    QVFeedbinClient client(User, Password, fake.url("/"));

    Error error;
    const QVariant reply = call(client, &error);
    QVERIFY2(!error, qPrintable(error.debugDescription()));
    // A null reply would convert to an empty list. As all rows expect at least one element, this
    // comparison rules out null as well.
    QCOMPARE(reply.toList().size(), count);
    QCOMPARE(fake.requestCount(), 1);
    const FakeHttpRequest request = fake.requests().first();
    QCOMPARE(request.method, QByteArray("GET"));
    QCOMPARE(request.path, path);
    QCOMPARE(sortedQueryItems(request), query);
    QCOMPARE(request.header("Accept"), QByteArray("text/json"));
    QVERIFY(request.body.isEmpty());
}

// Subscriptions and tags have titles of their own; the id list, the entries by id and the read
// entries share one.
void TestFeedbinClient::readFailuresCarryTheirTitle_data() {
    QTest::addColumn<Read>("call");
    QTest::addColumn<QString>("title");
    QTest::newRow("subscriptions") << Read([](QVFeedbinClient& c, Error* e) { return c.getFeeds(e); })
                                   << "Failed to fetch subscriptions";
    QTest::newRow("tags") << Read([](QVFeedbinClient& c, Error* e) { return c.getTags(e); })
                          << "Failed to fetch tags";
    QTest::newRow("unread") << Read([](QVFeedbinClient& c, Error* e) { return c.getUnreadEntryIds(e); })
                            << "Failed to fetch entries";
    QTest::newRow("entries") << Read([](QVFeedbinClient& c, Error* e) {
        return c.getEntriesWithIds({1}, 1, e);
    }) << "Failed to fetch entries";
    QTest::newRow("read entries") << Read([](QVFeedbinClient& c, Error* e) {
        return c.getReadEntriesSince({}, 1, e);
    }) << "Failed to fetch entries";
}

// The title tells which kind of read failed, while the code is the same -1011 in all rows. The
// reply is null, so a caller can tell a failure from an empty list.
void TestFeedbinClient::readFailuresCarryTheirTitle() {
    QFETCH(Read, call);
    QFETCH(QString, title);
    FakeFeedbin fake(User, Password);
    addEntries(fake);
    // The entries exist, so in the entry rows a null reply comes from the wrong password and not
    // from a lack of data.
    QVFeedbinClient client(User, QStringLiteral("wrong"), fake.url("/"));
    Error error;
    QVERIFY(call(client, &error).isNull());
    QCOMPARE(error.localizedDescription(), title);
    QCOMPARE(error.code(), -1011);
    QVERIFY(!error.localizedRecoverySuggestion().isEmpty());
    // A null error slot is allowed.
    QVERIFY(call(client, nullptr).isNull());
}

// A page past the end is answered with 404, which the client turns into a null reply without an
// error. A paging caller has to look at both: null without an error means the end, null with an
// error means a failure.
void TestFeedbinClient::pagingEndsAtNotFound() {
    FakeFeedbin fake(User, Password);
    addEntries(fake);
    QVFeedbinClient client(User, Password, fake.url("/"));
    QList<int> sizes;
    // The loop has no bound of its own. With 60 read entries it collects 50, then 10, and leaves
    // on the null reply for page 3.
    for (int page = 1;; ++page) {
        Error error;
        const QVariant reply = client.getReadEntriesSince({}, page, &error);
        QVERIFY2(!error, qPrintable(error.debugDescription()));
        if (reply.isNull())
            break;
        sizes << int(reply.toList().size());
        // Stops the test if the client never reports the end; without it, such a client would keep
        // the loop running.
        QVERIFY(page < 10);
    }
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    QCOMPARE(sizes, (QList<int>{50, 10}));

    // The three calls below share this slot. The failing one comes last, because the checks before
    // it need the slot to be still clear.
    Error error;
    // All 120 entries fill pages of 50, 50 and 20, so page 4 is the first one that is certainly
    // past the end.
    QVERIFY(client.getEntriesWithIds({}, 4, &error).isNull());
    QVERIFY(!error);
    // A 404 that carries a body still ends the read entries with nothing.
    fake.failRoute("GET", "/v2/entries.json", FakeService::jsonReply(QJsonObject{{"status", 404}}, 404));
    QVERIFY(client.getReadEntriesSince({}, 3, &error).isNull());
    QVERIFY(!error);
    // Any other status is a failure.
    fake.failRoute("GET", "/v2/entries.json", FakeHttpReply::status(500));
    // Page 1 has entries, so null here can come from the 500 alone; this reply must also take the
    // place of the 404 set for the same route above.
    QVERIFY(client.getEntriesWithIds({}, 1, &error).isNull());
    QCOMPARE(error.localizedDescription(), QStringLiteral("Failed to fetch entries"));
}

// The client has no separate login request: it fetches the subscriptions, and the credentials
// count as accepted if that works. Success hands on an empty string, so the outcome has to be read
// from the Error and not from the text.
void TestFeedbinClient::authenticateHandsOnEmptyText() {
    FakeFeedbin fake(User, Password);
    fake.addSubscription(7, "Seven", "https://seven.example/feed");
    {
        // The inner scope lets the client with the wrong password and its waiter reuse the same
        // names below, with a fresh call count.
        QVFeedbinClient client(User, Password, fake.url("/"));
        CompletionWaiter<const QVariant&, const Error&> done;
        client.authenticate(done.callback());
        QVERIFY(done.wait());
        QCOMPARE(done.calls(), 1);
        QVERIFY(done.allOnMainThread());
        // An invalid variant also converts to an empty string, so the type is compared before the
        // text.
        QCOMPARE(done.get<0>().typeId(), QMetaType::QString);
        QCOMPARE(done.get<0>().toString(), QString());
        QVERIFY(!done.get<1>());
        const FakeHttpRequest request = fake.requests().last();
        QCOMPARE(request.path, QStringLiteral("/v2/subscriptions.json"));
        // The expected header encodes the joined text, with the password's own colon left as it
        // is.
        QCOMPARE(request.header("Authorization"),
                 "Basic " + QByteArray("reader@example.com:p4ss:word").toBase64());
    }
    QVFeedbinClient client(User, QStringLiteral("nope"), fake.url("/"));
    CompletionWaiter<const QVariant&, const Error&> done;
    client.authenticate(done.callback());
    QVERIFY(done.wait());
    QCOMPARE(done.calls(), 1);
    QVERIFY(done.get<0>().isNull());
    QCOMPARE(done.get<1>().localizedDescription(), QStringLiteral("Authentication failed"));
}

// A row pairs a marking call with the request it must send and with both id sets the fake must
// hold afterwards. The set that the call should leave alone is listed too, so a write to the wrong
// collection shows up.
void TestFeedbinClient::marks_data() {
    QTest::addColumn<Write>("call");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QList<qint64>>("unread");
    QTest::addColumn<QList<qint64>>("starred");

    // The fake starts with 1 and 3 unread and 10 starred.
    const QList<qint64> unread{1, 3};
    const QList<qint64> starred{10};
    // Marking as read is a removal: DELETE takes ids out of the unread collection and POST puts
    // them in. Removing 1 and 3 leaves it empty.
    QTest::newRow("several read") << Write([](auto& c, auto done) {
        c.markStories({1, 3}, true, done);
    }) << QByteArray("DELETE") << "/v2/unread_entries.json"
                                  << QByteArray(R"({"unread_entries":[1,3]})") << QList<qint64>{} << starred;
    // Expected ids are in ascending order because marks() sorts what the fake holds: 1 and 3
    // joined by 2 and 4 give 1, 2, 3, 4.
    QTest::newRow("several unread") << Write([](auto& c, auto done) {
        c.markStories({2, 4}, false, done);
    }) << QByteArray("POST") << "/v2/unread_entries.json"
                                    << QByteArray(R"({"unread_entries":[2,4]})") << QList<qint64>{1, 2, 3, 4}
                                    << starred;
    QTest::newRow("one read") << Write([](auto& c, auto done) { c.markStoryReaded(3, true, done); })
                              << QByteArray("DELETE") << "/v2/unread_entries.json"
                              << QByteArray(R"({"unread_entries":[3]})") << QList<qint64>{1} << starred;
    QTest::newRow("one unread") << Write([](auto& c, auto done) { c.markStoryReaded(6, false, done); })
                                << QByteArray("POST") << "/v2/unread_entries.json"
                                << QByteArray(R"({"unread_entries":[6]})") << QList<qint64>{1, 3, 6}
                                << starred;
    // The flag works the other way round from the read calls: true adds to the starred collection
    // and sends POST, whereas true for "read" sends DELETE.
    QTest::newRow("star") << Write([](auto& c, auto done) { c.markStoryStarred(4, true, done); })
                          << QByteArray("POST") << "/v2/starred_entries.json"
                          << QByteArray(R"({"starred_entries":[4]})") << unread << QList<qint64>{4, 10};
    QTest::newRow("unstar") << Write([](auto& c, auto done) { c.markStoryStarred(10, false, done); })
                            << QByteArray("DELETE") << "/v2/starred_entries.json"
                            << QByteArray(R"({"starred_entries":[10]})") << unread << QList<qint64>{};
    // This pair takes no flag but sends the same requests as markStories(); the two differ in the
    // title of a failure, see markFailureCarriesTitle().
    QTest::newRow("as read") << Write([](auto& c, auto done) { c.markStoriesAsRead({1}, done); })
                             << QByteArray("DELETE") << "/v2/unread_entries.json"
                             << QByteArray(R"({"unread_entries":[1]})") << QList<qint64>{3} << starred;
    QTest::newRow("as unread") << Write([](auto& c, auto done) { c.markStoriesAsUnread({8}, done); })
                               << QByteArray("POST") << "/v2/unread_entries.json"
                               << QByteArray(R"({"unread_entries":[8]})") << QList<qint64>{1, 3, 8}
                               << starred;
}

void TestFeedbinClient::marks() {
    QFETCH(Write, call);
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    QFETCH(QByteArray, body);
    QFETCH(QList<qint64>, unread);
    QFETCH(QList<qint64>, starred);
    FakeFeedbin fake(User, Password);
    // Must agree with the sets that marks_data() starts from; a change here changes the expected
    // ids of the rows.
    for (int i = 1; i <= 10; ++i)
        fake.addEntry({i, 7, "e", at(2, 0)}, i == 1 || i == 3, i == 10);
    QVFeedbinClient client(User, Password, fake.url("/"));

    CompletionWaiter<const QVariant&, const Error&> done;
    call(client, done.callback());
    QVERIFY(done.wait());
    QCOMPARE(done.calls(), 1);
    QVERIFY(done.allOnMainThread());
    QVERIFY2(!done.get<1>(), qPrintable(done.get<1>().debugDescription()));
    QVERIFY(done.get<0>().canConvert<QVariantList>());

    QCOMPARE(fake.requestCount(), 1);
    const FakeHttpRequest request = fake.requests().first();
    QCOMPARE(request.method, method);
    QCOMPARE(request.path, path);
    // The ids travel in the body, for DELETE as well, so nothing may appear in the query.
    QVERIFY(request.rawQuery.isEmpty());
    QCOMPARE(request.header("Content-Type"), QByteArray("application/json; charset=utf-8"));
    QCOMPARE(request.body, body);
    // The fake hands out a QSet, which has no fixed order; sorting makes the comparison
    // repeatable.
    const auto sorted = [](const QSet<qint64>& set) {
        QList<qint64> list(set.begin(), set.end());
        std::sort(list.begin(), list.end());
        return list;
    };
    QCOMPARE(sorted(fake.unreadIds()), unread);
    QCOMPARE(sorted(fake.starredIds()), starred);
}

// Both calls send the same kind of request but report different titles: markStories() says "entry"
// although it takes a list, markStoriesAsRead() says "entries".
void TestFeedbinClient::markFailureCarriesTitle() {
    FakeFeedbin fake(User, Password);
    fake.failRoute("*", "/v2/unread_entries.json", FakeHttpReply::status(503));
    QVFeedbinClient client(User, Password, fake.url("/"));
    for (const auto& [mark, title] : QList<QPair<Write, QString>>{
             {[](auto&c, auto done) { c.markStories({1}, true, done); }, "Failed to mark entry"},
             {[](auto&c, auto done) { c.markStoriesAsRead({1}, done); }, "Failed to mark entries"}}) {
        // A new waiter for each pass, since calls() has to be 1 for each of the two calls.
        CompletionWaiter<const QVariant&, const Error&> done;
        mark(client, done.callback());
        QVERIFY(done.wait());
        QCOMPARE(done.calls(), 1);
        QVERIFY(done.get<0>().isNull());
        QCOMPARE(done.get<1>().localizedDescription(), title);
    }
}

// The steps build on one another: the id in the reply to the first call is the one deleted next,
// and then deleted once more.
void TestFeedbinClient::addAndDeleteSubscription() {
    FakeFeedbin fake(User, Password);
    QVFeedbinClient client(User, Password, fake.url("/"));
    CompletionWaiter<const QVariant&, const Error&> added;
    client.addFeedWithUrl("https://new.example/rss?a=1&b=2", added.callback());
    QVERIFY(added.wait());
    QVERIFY(!added.get<1>());
    const qint64 id = added.get<0>().toMap().value("id").toLongLong();
    QCOMPARE(fake.subscriptionIds(), QList<qint64>{id});
    // Inside JSON the feed address stays as given; its '?', '=' and '&' are not percent encoded as
    // they would be in a query.
    const QByteArray addBody = R"({"feed_url":"https://new.example/rss?a=1&b=2"})";
    QCOMPARE(fake.requests().last().body, addBody);

    CompletionWaiter<const QVariant&, const Error&> deleted;
    client.deleteFeed(id, deleted.callback());
    QVERIFY(deleted.wait());
    QVERIFY(!deleted.get<1>());
    QVERIFY(fake.subscriptionIds().isEmpty());
    QCOMPARE(fake.requests().last().method, QByteArray("DELETE"));
    QCOMPARE(fake.requests().last().path, QStringLiteral("/v2/subscriptions/%1.json").arg(id));

    // A repeated delete is reported as a failure, not accepted as already done.
    CompletionWaiter<const QVariant&, const Error&> again;
    client.deleteFeed(id, again.callback());
    QVERIFY(again.wait());
    QCOMPARE(again.get<1>().localizedDescription(), QStringLiteral("Failed to delete subscription"));
}

// A move is a chain of requests: read the taggings, delete those of the feed one by one, then post
// the new one if a folder is given. `sent` lists them in order, with tagging ids shown as '*'
// because a row cannot know them.
void TestFeedbinClient::moveFeed_data() {
    QTest::addColumn<QString>("folder");
    QTest::addColumn<bool>("withTaggings");
    QTest::addColumn<QByteArray>("failMethod");
    QTest::addColumn<QString>("failPath");
    QTest::addColumn<QStringList>("sent");
    QTest::addColumn<QStringList>("foldersAfter");
    QTest::addColumn<bool>("fails");

    QTest::newRow("into a folder") << "Tech" << true << QByteArray() << QString()
                                   << QStringList{"GET taggings.json", "DELETE taggings/*",
                                                  "DELETE taggings/*", "POST taggings.json"}
                                   << QStringList{"Tech"} << false;
    // A null folder means the top level, so the chain ends after the deletions and nothing is
    // posted.
    QTest::newRow("to top level") << QString() << true << QByteArray() << QString()
                                  << QStringList{"GET taggings.json", "DELETE taggings/*",
                                                 "DELETE taggings/*"}
                                  << QStringList{} << false;
    QTest::newRow("no taggings, top level") << QString() << false << QByteArray() << QString()
                                            << QStringList{"GET taggings.json"} << QStringList{} << false;
    QTest::newRow("no taggings, into folder")
        << "News" << false << QByteArray() << QString()
        << QStringList{"GET taggings.json", "POST taggings.json"} << QStringList{"News"} << false;
    // The first refused DELETE ends the chain: the second is not sent and no new tagging is
    // posted, so the feed keeps both old folders.
    QTest::newRow("old tagging stays")
        << "Tech" << true << QByteArray("DELETE") << "/v2/taggings/*"
        << QStringList{"GET taggings.json", "DELETE taggings/*"} << QStringList{"Old", "Older"} << true;
    // If the taggings cannot be read, the client does not know what to remove and must not change
    // anything.
    QTest::newRow("taggings unreadable")
        << "Tech" << true << QByteArray("GET") << "/v2/taggings.json" << QStringList{"GET taggings.json"}
        << QStringList{"Old", "Older"} << true;
    // With no old tagging to delete, the POST follows the GET at once, and its failure becomes the
    // failure of the whole move.
    QTest::newRow("new tagging refused")
        << "Tech" << false << QByteArray("POST") << "/v2/taggings.json"
        << QStringList{"GET taggings.json", "POST taggings.json"} << QStringList{} << true;
}

void TestFeedbinClient::moveFeed() {
    QFETCH(QString, folder);
    QFETCH(bool, withTaggings);
    QFETCH(QByteArray, failMethod);
    QFETCH(QString, failPath);
    QFETCH(QStringList, sent);
    QFETCH(QStringList, foldersAfter);
    QFETCH(bool, fails);
    FakeFeedbin fake(User, Password);
    if (withTaggings) {
        fake.addTagging(7, "Old");
        fake.addTagging(7, "Older");
    }
    // A tagging of another feed, which the move must leave alone. A client that deleted it too
    // would send one DELETE more than `sent` lists.
    fake.addTagging(9, "Other feed");
    if (!failMethod.isEmpty())
        fake.failRoute(failMethod, failPath, FakeHttpReply::status(500));
    QVFeedbinClient client(User, Password, fake.url("/"));

    CompletionWaiter<const QVariant&, const Error&> done;
    client.moveFeed("7", folder, done.callback());
    QVERIFY(done.wait());
    QCOMPARE(done.calls(), 1);
    QVERIFY(done.allOnMainThread());
    QCOMPARE(bool(done.get<1>()), fails);
    // A move to the top level creates nothing, so it hands on null just like a failure; the Error
    // tells them apart. A move into a folder hands on the new tagging.
    if (fails || folder.isNull())
        QVERIFY(done.get<0>().isNull());
    else
        QCOMPARE(done.get<0>().toMap().value("name").toString(), folder);

    QStringList requests;
    for (const FakeHttpRequest& r : fake.requests())
        requests << QString::fromLatin1(r.method) + u' ' +
                        (r.path.startsWith("/v2/taggings/") ? QStringLiteral("taggings/*") : r.path.mid(4));
    QCOMPARE(requests, sent);
    QStringList folders;
    for (const auto& [feed, name] : fake.taggings())
        if (feed == 7)
            folders << name;
    QCOMPARE(folders, foldersAfter);
    // feed_id is a quoted string because the id is handed to moveFeed() as the text "7" and sent
    // in that form.
    const QByteArray taggingBody = R"({"feed_id":"7","name":"Tech"})";
    if (folder == u"Tech" && !fails)
        QCOMPARE(fake.requests().last().body, taggingBody);
}

// The Q_OBJECT class is defined in this .cpp file, so its generated meta-object code has to be
// included below; without it the program would not link.
QTEST_MAIN(TestFeedbinClient)
#include "tst_feedbinclient.moc"
