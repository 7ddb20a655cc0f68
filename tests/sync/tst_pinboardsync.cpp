/*
 * Runs real Pinboard sync operations against loopback fakes of the bookmark service and the text
 * service, then checks what the main context holds. A test builds a PinboardFixture, which points
 * the settings and the process-wide service factory at the fakes and makes one account. It then
 * edits the fake's posts, runs sync() and compares summary() lines with the expected ones. Most
 * tests call firstSync() before the edits: it leaves a known set of bookmarks, a known stamp and
 * an update counter at zero, so whatever differs afterwards comes from the sync under test.
 */
#include "Bookmark.h"
#include "BookmarkActions.h"
#include "Clock.h"
#include "CompletionWaiter.h"
#include "Content.h"
#include "FakeMercuryServer.h"
#include "FakePinboardServer.h"
#include "Folder.h"
#include "OfflineOperation.h"
#include "PinboardService.h"
#include "PinboardSyncOperation.h"
#include "QVPinboardClient.h"
#include "SyncOperationFactory.h"
#include "SyncTestSupport.h"
#include "Token.h"
#include "UserDefaults.h"

#include <QJsonDocument>
#include <QTimeZone>

namespace {

// A Pinboard service whose client talks to the fake with the fake's token (no keyring).
class FakeBackedPinboardService : public PinboardService {
public:
    FakeBackedPinboardService(Account* account, QUrl base)
        : PinboardService(account), m_base(std::move(base)) {}

protected:
    std::shared_ptr<AFHTTPClient> makeApiClient(Error*) override {
        return QVPinboardClient::initWithUsernameApiToken(m_base, FakePinboardServer::Username,
                                                          FakePinboardServer::Token);
    }

private:
    QUrl m_base;
};

// Tests compare last_sync() with this moment: equal means a later run left no stamp, greater means
// it did. Later runs take the time after firstSync() has cleared the set clock, so the "greater"
// checks need the machine's clock to be past this date.
const QDateTime FirstSync(QDate(2026, 3, 1), QTime(9, 0), QTimeZone::utc());

// The texts' service: one for the whole run, as the program's text client reads its address once.
std::unique_ptr<FakeMercuryServer> sharedMercury;

// A Pinboard account with its default folders whose service is the fake, synced by real operations.
struct PinboardFixture : ModelFixture {
    FakePinboardServer fake;
    // Bound when the fixture is built, so initTestCase() must have made the server by then. Its
    // request log and articles carry over from one test to the next.
    FakeMercuryServer& mercury = *sharedMercury;
    Account* account = nullptr;
    std::shared_ptr<RecordingDelegates> delegates = std::make_shared<RecordingDelegates>();

    // The settings and the factory are in place before the account exists, so the account gets the
    // fake-backed service whenever it first asks for one, here already for createDefaultFolders().
    PinboardFixture() {
        UserDefaults& settings = UserDefaults::standardUserDefaults();
        settings.setObject(fake.baseURL().toString(), QStringLiteral("PinboardBaseURL"));
        settings.setObject(mercury.baseURL().toString(), QStringLiteral("MercuryBaseURL"));
        settings.setObject(FakeMercuryServer::APIKey, QStringLiteral("MercuryAPIKey"));
        const QUrl base = fake.baseURL();
        // The factory is global and may be called at any time until it is replaced, so it holds
        // its own copy of the address and no reference to the fixture.
        Account::setServiceFactory([base](Account* a) -> std::unique_ptr<Service> {
            if (a->serviceType() == 4)
                return std::make_unique<FakeBackedPinboardService>(a, base);
            return ServiceFactory::createServiceForAccount(a);
        });
        account = ModelFixture::account(4, FakePinboardServer::Username);
        account->serviceObject()->createDefaultFolders();
        // A QVERIFY here would only return from the constructor and let the test go on with a
        // half-made account; qFatal ends the run instead.
        if (!main->save())
            qFatal("account not saved");
    }
    // Puts back what is shared by the whole process: the clock, the reachability check and the
    // service factory. The check set in offlineChangesReplayedBeforeList() refers to a local
    // variable of that test, so it must not stay installed after it.
    ~PinboardFixture() {
        Clock::setNow(QDateTime());
        BookmarkActions::setReachabilityCheck({});
        ServiceFactory::registerWithAccounts();
    }

    // Runs one sync to its end while still processing events, for at most two minutes. It does not
    // judge the outcome: a failed or cancelled run is returned like a good one, and the caller has
    // to look at op->error(). beforeStart is called once the delegates are set and before the
    // operation is queued, so a caller can keep hold of it before any work begins.
    std::shared_ptr<PinboardSyncOperation>
    sync(const std::function<void(const std::shared_ptr<PinboardSyncOperation>&)>& beforeStart = {}) {
        // The factory returns the general operation type; the cast gives null for another class as
        // well as for no operation, and the tests can do nothing useful with either.
        auto op = std::dynamic_pointer_cast<PinboardSyncOperation>(
            SyncOperationFactory::createSyncOperationForAccount(account));
        if (!op)
            qFatal("no Pinboard sync");
        op->setAppControllerDelegate(delegates);
        op->setMainWindowControllerDelegate(delegates);
        if (beforeStart)
            beforeStart(op);
        OperationQueue queue;
        queue.addOperation(op);
        if (!QTest::qWaitFor([&] { return op->isFinished(); }, 120000))
            QTest::qFail("the sync did not end", __FILE__, __LINE__);
        return op;
    }
    // A first sync at FirstSync, so a later stamp shows.
    bool firstSync() {
        Clock::setNow(FirstSync);
        const auto op = sync();
        Clock::setNow(QDateTime());
        // Forgets the announcements of this run, so that a test can count those of its next sync
        // from zero.
        delegates->updated = 0;
        return !op->error();
    }
    qint64 bookmarkCount() { return main->countForFetchRequest(FetchRequest(Bookmark::EntityName)); }
    // Null when the post is not stored, which tests also use to check that a bookmark is absent.
    Bookmark* bookmark(const QString& href) {
        return account->findBookmarkWithId(FakePinboardServer::hashOf(href));
    }
    // One line per stored bookmark, by URL: path, title, flags (r read, s shared), folders, tags,
    // preview text.
    QStringList summary() {
        QStringList lines;
        for (ManagedObject* o : account->toMany(QStringLiteral("bookmarks"))) {
            auto* b = static_cast<Bookmark*>(o);
            QStringList folders;
            for (ManagedObject* f : b->toMany(QStringLiteral("folders")))
                folders.append(static_cast<Folder*>(f)->folder_id());
            // Folder identifiers and finished lines are sorted because the order in which a
            // relationship lists its objects is not what is tested. Tags are left in their stored
            // order.
            folders.sort();
            // For example "/c|C|s|shared,unread||" is path "/c", title "C", shared and not read,
            // in two folders, with no tags and no preview. QUrl::path() decodes percent escapes,
            // so "/d%C3%A9j%C3%A0" shows as "/déjà". Tests split these lines at "|", so no title
            // or tag used here may contain one.
            lines.append(QStringList{QUrl(b->url()).path(), b->title(),
                                     QString(b->is_archived() ? "r" : "") + (b->is_shared() ? "s" : ""),
                                     folders.join(u','), b->tags(), b->preview_text()}
                             .join(u'|'));
        }
        lines.sort();
        return lines;
    }
};

// Posts "/a", "/b", "/c": one read, one shared, tags on two.
void threePosts(FakePinboardServer& fake) {
    // Only what matters is named: a post given neither "toread" nor "shared" counts as unread and
    // private, as the line for "/a" in ThreeStored shows.
    fake.addPost({{"href", "http://example.com/a"},
                  {"description", "A"},
                  {"extended", "About a"},
                  {"tags", "qt cooking"}});
    fake.addPost({{"href", "http://example.com/b"}, {"description", "B"}, {"toread", "no"}, {"tags", "qt"}});
    fake.addPost({{"href", "http://example.com/c"}, {"description", "C"}, {"shared", "yes"}});
}

// Ordered by path as summary() sorts them, and tests rely on the positions: [0] is "/a", [1] is
// "/b", [2] is "/c". Each bookmark is in exactly two folders, one of unread and archive and one of
// private and shared.
const QStringList ThreeStored{"/a|A||private,unread|qt,cooking|About a", "/b|B|r|archive,private|qt|",
                              "/c|C|s|shared,unread||"};

using Change = std::function<void(FakePinboardServer&)>;

} // namespace

// Lets a function travel through a QTest data column, so each row can bring its own edit of the
// fake.
Q_DECLARE_METATYPE(Change)

// The Pinboard sync against the loopback fake: matching by hash, writes in batches of 500, the
// offline replay before the list, failures that change nothing.
class TestPinboardSync : public QObject {
    Q_OBJECT

private slots:
    // Made here and not as a global object, so that it is built after the application object of
    // QTEST_MAIN and, through cleanupTestCase(), gone before it.
    void initTestCase() { sharedMercury = std::make_unique<FakeMercuryServer>(); }
    void cleanupTestCase() { sharedMercury.reset(); }
    void factoryMakesPinboardSync();
    void firstSyncStoresPosts();
    void changesOnService_data();
    void changesOnService();
    void unchangedPostIsNotRewritten();
    void newPostsSavedEvery500();
    void cancel_data();
    void cancel();
    void offlineChangesReplayedBeforeList();
    void failedListChangesNothing_data();
    void failedListChangesNothing();
    void partlyUnreadableListDeletesNothing_data();
    void partlyUnreadableListDeletesNothing();
    void newBookmarksTextsDownloaded();
    void savedPagesLeaveTheContexts_data();
    void savedPagesLeaveTheContexts();
    void addedBookmarkStored_data();
    void addedBookmarkStored();
    void seededAccount();
};

void TestPinboardSync::factoryMakesPinboardSync() {
    PinboardFixture f;
    const auto op = SyncOperationFactory::createSyncOperationForAccount(f.account);
    QVERIFY(op);
    QCOMPARE(op->className(), QStringLiteral("PinboardSyncOperation"));
}

// Rows written without objects must read as the object mapping stores them: folders, tokens, flags.
void TestPinboardSync::firstSyncStoresPosts() {
    PinboardFixture f;
    threePosts(f.fake);
    // Three edge cases in one post. The blank description gives way to the address as title, still
    // percent-encoded. The path has escaped letters. The tag "Qt" keeps its case on the bookmark
    // but has to join the token "qt" of the other posts.
    f.fake.addPost({{"href", "http://example.com/d%C3%A9j%C3%A0"}, {"description", "   "}, {"tags", "Qt"}});
    QVERIFY(f.firstSync());
    QCOMPARE(f.summary(),
             ThreeStored + QStringList{"/déjà|http://example.com/d%C3%A9j%C3%A0||private,unread|Qt|"});
    QCOMPARE(f.account->last_sync(), FirstSync);

    // Each stored bookmark equals the post mapped by the object mapper in a context of its own. That
    // context is a worker's: it is used on its queue only, since its change notices run there.
    const QList<QVariantMap> posts = f.fake.posts();
    const QStringList keys{"bookmark_id", "bookmark_hash", "title",       "url",       "tags",
                           "date_added",  "date_updated",  "is_archived", "is_shared", "preview_text"};
    QList<QVariantMap> mapped;
    // The values are copied out as plain variants inside the queue, so the comparison below
    // touches no object of this context. The mapped bookmarks must not reach the main context
    // either, or the count of 4 further down would be wrong.
    auto scratch = f.child();
    const ManagedObjectID accountID = f.account->objectID();
    QVERIFY(ModelFixture::inChild(scratch.get(), [&] {
        for (const QVariantMap& post : posts) {
            auto* b = scratch->insertNewObject<Bookmark>(Bookmark::EntityName);
            // An object belongs to one context, so the account is looked up here by its ID;
            // f.account is the main context's.
            b->setToOne(QStringLiteral("account"), scratch->objectWithID(accountID));
            b->mapFromPinboardDictionary(post);
            QVariantMap values;
            for (const QString& key : keys)
                values.insert(key, b->valueForKey(key));
            mapped.append(values);
        }
    }));
    QCOMPARE(mapped.size(), posts.size());
    for (int i = 0; i < posts.size(); ++i) {
        Bookmark* stored = f.bookmark(posts.at(i).value("href").toString());
        QVERIFY(stored);
        for (const QString& key : keys)
            QCOMPARE(stored->valueForKey(key), mapped.at(i).value(key));
    }
    // Flags are stored values, so predicates over them find every bookmark.
    FetchRequest plain(Bookmark::EntityName);
    plain.setPredicate(
        Predicate::parse(QStringLiteral("account == %@ AND is_favorited == NO"), {kvc::wrap(f.account)}));
    // Three posts from threePosts() and "/déjà". A bookmark stored without a value for the flag
    // would not match "== NO" and the count would fall short.
    QCOMPARE(f.main->countForFetchRequest(plain), qint64(4));
    // One token per tag, whatever its case, shared by the bookmarks that carry it.
    QMap<QString, qint64> tokens;
    for (ManagedObject* t : f.account->toMany(QStringLiteral("tokens")))
        tokens.insert(static_cast<Token*>(t)->title(), static_cast<Token*>(t)->bookmarkCount());
    // "qt" is carried by "/a", "/b" and, written "Qt", by "/déjà"; "cooking" by "/a" alone. "/c"
    // has no tags and adds nothing.
    QCOMPARE(tokens, (QMap<QString, qint64>{{"cooking", 1}, {"qt", 3}}));
}

void TestPinboardSync::changesOnService_data() {
    QTest::addColumn<Change>("change");
    QTest::addColumn<QStringList>("stored");
    QTest::newRow("unchanged list") << Change([](FakePinboardServer&) {}) << ThreeStored;
    QTest::newRow("post gone leaves its folders")
        << Change([](FakePinboardServer& s) { s.removePost("http://example.com/b"); })
        << QStringList{ThreeStored[0], ThreeStored[2]};
    QTest::newRow("post read and retitled") << Change([](FakePinboardServer& s) {
        s.changePost("http://example.com/a", {{"toread", "no"}, {"description", "A2"}, {"tags", "qt"}});
    }) << QStringList{"/a|A2|r|archive,private|qt|About a", ThreeStored[1], ThreeStored[2]};
    // One sync has to update "/c" and insert "/f", and both need a token that does not exist yet.
    // They must end up sharing it: changesOnService() fails if there are two tokens titled
    // "fresh".
    QTest::newRow("changed and new post share a new tag")
        << Change([](FakePinboardServer& s) {
               s.changePost("http://example.com/c", {{"tags", "fresh"}});
               s.addPost({{"href", "http://example.com/f"}, {"description", "F"}, {"tags", "fresh"}});
           })
        << QStringList{ThreeStored[0], ThreeStored[1], "/c|C|s|shared,unread|fresh|",
                       "/f|F||private,unread|fresh|"};
    QTest::newRow("new post") << Change([](FakePinboardServer& s) {
        s.addPost({{"href", "http://example.com/e"}, {"description", "E"}, {"extended", "x"}});
    }) << ThreeStored + QStringList{"/e|E||private,unread||x"};
}

void TestPinboardSync::changesOnService() {
    QFETCH(Change, change);
    QFETCH(QStringList, stored);
    PinboardFixture f;
    threePosts(f.fake);
    QVERIFY(f.firstSync());
    change(f.fake);
    const auto op = f.sync();
    QVERIFY2(!op->error(), qPrintable(op->error().debugDescription()));
    QCOMPARE(f.summary(), stored);
    QCOMPARE(f.bookmarkCount(), qint64(stored.size()));
    QVERIFY(f.account->last_sync() > FirstSync);
    // The folders list exactly the stored bookmarks.
    qint64 listed = 0;
    for (ManagedObject* folder : f.account->toMany(QStringLiteral("folders")))
        listed += folder->toManyCount(QStringLiteral("bookmarks"));
    // Two folders for each bookmark: 6 for the unchanged three, 4 once "/b" is gone. A new
    // bookmark missing from a folder, or a link left in the wrong one after a flag changed, shifts
    // the sum.
    QCOMPARE(listed, qint64(2 * stored.size()));
    // One token per tag, carried by every bookmark with that tag.
    QMap<QString, qint64> carried;
    for (ManagedObject* t : f.account->toMany(QStringLiteral("tokens"))) {
        // A second token with the same title would otherwise overwrite the first in the map and go
        // unnoticed.
        QVERIFY(!carried.contains(static_cast<Token*>(t)->title()));
        carried.insert(static_cast<Token*>(t)->title(), static_cast<Token*>(t)->bookmarkCount());
    }
    // Field 4, counted from 0, holds the tags. Each tag takes one from its token's count, and all
    // counts must end at 0. For the unchanged list "qt" goes 2, 1, 0 and "cooking" 1, 0. A tag
    // without a token starts at 0 and fails at -1; a token linked to too many bookmarks stays
    // above 0. A token whose last bookmark lost the tag may remain, with a count of 0.
    for (const QString& line : stored)
        for (const QString& tag : line.section(u'|', 4, 4).split(u',', Qt::SkipEmptyParts))
            QVERIFY2(--carried[tag.toLower()] >= 0, qPrintable(tag));
    for (auto it = carried.cbegin(); it != carried.cend(); ++it)
        QCOMPARE(it.value(), qint64(0));
}

// A post whose change marker is the stored one is not mapped again: the only write is the stamp.
void TestPinboardSync::unchangedPostIsNotRewritten() {
    PinboardFixture f;
    threePosts(f.fake);
    QVERIFY(f.firstSync());
    // A title the service does not know. Mapping the post again would put "A" back, so its
    // survival shows that the post was skipped.
    f.bookmark("http://example.com/a")->setTitle(QStringLiteral("Kept"));
    QVERIFY(f.main->save());
    const auto op = f.sync();
    QVERIFY(!op->error());
    QCOMPARE(f.bookmark("http://example.com/a")->title(), QStringLiteral("Kept"));
    QCOMPARE(f.delegates->updated.load(), 1);
}

void TestPinboardSync::newPostsSavedEvery500() {
    PinboardFixture f;
    // Two full batches and one post over, so both the regular saves and the last, short one are
    // seen. There is no first sync: every post is new.
    f.fake.seed(1001, 7);
    QList<qint64> seen; // stored bookmarks at each announcement, repeats folded
    f.delegates->onUpdated = [&] {
        const qint64 count = f.bookmarkCount();
        if (seen.isEmpty() || seen.last() != count)
            seen.append(count);
    };
    const auto op = f.sync();
    QVERIFY2(!op->error(), qPrintable(op->error().debugDescription()));
    QCOMPARE(seen, (QList<qint64>{500, 1000, 1001}));
}

void TestPinboardSync::cancel_data() {
    QTest::addColumn<bool>("duringInserts");
    QTest::addColumn<qint64>("stored");
    // Cancelled while the list is answered: matching stops at its first check.
    QTest::newRow("during matching") << false << qint64(3);
    // Cancelled at the first save of new bookmarks: the batch running at the next check is still
    // written.
    QTest::newRow("during inserts") << true << qint64(3 + 1000);
}

// The service has lost "/c", changed "/a" and gained 1200 posts, so a run that went on would
// delete, update and insert. Each row cancels at a different step and checks which of the three
// took place.
void TestPinboardSync::cancel() {
    QFETCH(bool, duringInserts);
    QFETCH(qint64, stored);
    PinboardFixture f;
    threePosts(f.fake);
    QVERIFY(f.firstSync());
    f.fake.removePost("http://example.com/c");
    f.fake.changePost("http://example.com/a", {{"description", "A2"}});
    f.fake.seed(1200, 3);
    std::shared_ptr<PinboardSyncOperation> running;
    if (duringInserts)
        f.delegates->onUpdated = [&] {
            // Announcements made while the count is still 3, such as that of the changed "/a", do
            // not cancel. The first batch brings it to 503 and cancels; the second is still
            // written, giving 1003, and the last 200 posts are not.
            if (f.bookmarkCount() > 3)
                running->cancel();
        };
    else
        f.fake.server().route("GET", "/v1/posts/all", [&](const FakeHttpRequest&) {
            // The answer that follows is a complete, valid list, so it is the cancellation that
            // stops the run and not a failed call.
            running->cancel();
            QVariantList posts;
            for (const QVariantMap& p : f.fake.posts())
                posts.append(p);
            return FakeHttpReply::json(QJsonDocument::fromVariant(posts).toJson());
        });
    // The callbacks above use "running", so it has to be set before the operation is queued.
    const auto op = f.sync([&](const std::shared_ptr<PinboardSyncOperation>& o) { running = o; });
    QVERIFY(op->isCancelled());
    QCOMPARE(f.bookmarkCount(), stored);
    QVERIFY(f.bookmark("http://example.com/c")); // nothing deleted
    QCOMPARE(f.account->last_sync(), FirstSync);
    // Changed posts are saved before new ones are inserted: a run cancelled during the inserts has
    // already stored "A2", one cancelled during matching has stored nothing.
    QCOMPARE(f.bookmark("http://example.com/a")->title(), QString(duringInserts ? "A2" : "A"));
}

// Offline, the article list deletes one bookmark and marks another read; the sync that replays
// both must end with them deleted and read, not brought back by the list.
void TestPinboardSync::offlineChangesReplayedBeforeList() {
    PinboardFixture f;
    threePosts(f.fake);
    QVERIFY(f.firstSync());
    bool reachable = false;
    BookmarkActions::setReachabilityCheck([&] { return reachable; });
    Bookmark* a = f.bookmark("http://example.com/a");
    Bookmark* c = f.bookmark("http://example.com/c");
    int completions = 0;
    // The address is read from the bookmark before the bookmark is deleted locally; the queued
    // change has to carry it, as nothing else will name the post at the replay.
    BookmarkActions::deleteBookmarkWithId(a->url(), f.account, [&](const Error&) { ++completions; });
    f.main->deleteObject(a);
    c->setIs_archived(true);
    BookmarkActions::markBookmarks({c}, f.account, true, [&](const Error&) { ++completions; });
    QVERIFY(f.main->save());
    QTRY_COMPARE(completions, 2);
    QCOMPARE(f.account->toManyCount(QStringLiteral("offlineOperations")), qint64(2));
    reachable = true;
    // Empties the request log, so the paths compared below are those of the second sync alone.
    f.fake.clearRequests();

    const auto op = f.sync();
    QVERIFY2(!op->error(), qPrintable(op->error().debugDescription()));
    QVERIFY(!f.fake.post("http://example.com/a"));
    QCOMPARE(f.fake.post("http://example.com/c")->value("toread").toString(), QStringLiteral("no"));
    QStringList paths;
    for (const FakeHttpRequest& r : f.fake.requests())
        paths.append(r.path);
    // The mark is sent before the delete although it was queued after it, because the replay goes
    // by kind of change first. The list has to come last: fetched earlier, it would still name
    // "/a" and still give "/c" as unread.
    QCOMPARE(paths, (QStringList{"/", "/v1/posts/add", "/v1/posts/delete", "/v1/posts/all"}));
    QCOMPARE(f.summary(), (QStringList{ThreeStored[1], "/c|C|rs|archive,shared||"}));
    QCOMPARE(f.account->toManyCount(QStringLiteral("offlineOperations")), qint64(0));
}

void TestPinboardSync::failedListChangesNothing_data() {
    QTest::addColumn<Change>("failure");
    // Left empty where the test asks only that there is an error, whatever its text.
    QTest::addColumn<QString>("title");
    QTest::newRow("{} answer") << Change([](FakePinboardServer& s) { s.setListBody("{}"); })
                               << "Pinboard: Failed to get bookmarks";
    // The post inside is well formed but the answer is not a list. Read as an empty list, such an
    // answer would delete all stored bookmarks.
    QTest::newRow("object holding posts") << Change([](FakePinboardServer& s) {
        s.setListBody(R"({"posts":[{"hash":"x","href":"http://example.com/x"}]})");
    }) << "Pinboard: Failed to get bookmarks";
    QTest::newRow("unreadable answer") << Change([](FakePinboardServer& s) { s.setListBody("42"); }) << "";
    QTest::newRow("list of numbers") << Change([](FakePinboardServer& s) { s.setListBody("[1,2,3]"); })
                                     << "Pinboard: Failed to get bookmarks";
    QTest::newRow("list of an error")
        << Change([](FakePinboardServer& s) { s.setListBody(R"([{"result_code":"something went wrong"}])"); })
        << "Pinboard: Failed to get bookmarks";
    QTest::newRow("refused token") << Change([](FakePinboardServer& s) { s.setRefusingAll(true); })
                                   << "Pinboard: Failed to get bookmarks";
    QTest::newRow("too many requests") << Change([](FakePinboardServer& s) { s.setTooManyRequests(1); })
                                       << "Pinboard: Failed to get bookmarks";
    QTest::newRow("second list call fails") << Change([](FakePinboardServer& s) {
        s.failCall("/v1/posts/all", 2, FakeHttpReply::status(500, "Internal Server Error"));
    }) << "Pinboard: Failed to get bookmarks";
    // The fixture's client keeps the address it was built with, so this row acts through the
    // address the sync takes from the settings. The next fixture writes that setting anew.
    QTest::newRow("unreachable") << Change([](FakePinboardServer&) {
        UserDefaults::standardUserDefaults().setObject(
            QStringLiteral("http://127.0.0.1:%1/").arg(FakeHttpServer::closedPort()),
            QStringLiteral("PinboardBaseURL"));
    }) << "";
}

void TestPinboardSync::failedListChangesNothing() {
    QFETCH(Change, failure);
    QFETCH(QString, title);
    PinboardFixture f;
    threePosts(f.fake);
    QVERIFY(f.firstSync());
    // Both edits would show if any list were applied: "/b" would disappear and "/new" would be
    // added. Without them, a run that wrongly went on could look like one that changed nothing.
    f.fake.removePost("http://example.com/b");
    f.fake.addPost({{"href", "http://example.com/new"}});
    failure(f.fake);
    const auto op = f.sync();
    QVERIFY(op->error());
    if (!title.isEmpty())
        QCOMPARE(op->error().localizedDescription(), title);
    QCOMPARE(f.summary(), ThreeStored);
    QCOMPARE(f.account->last_sync(), FirstSync);
}

void TestPinboardSync::partlyUnreadableListDeletesNothing_data() {
    QTest::addColumn<QVariant>("unreadable");
    // It has the address of the stored "/b", but posts are matched by hash, so it cannot be tied
    // to that bookmark.
    QTest::newRow("post without hash")
        << QVariant(QVariantMap{{"href", "http://example.com/b"}, {"description", "B"}});
    QTest::newRow("number") << QVariant(7);
    QTest::newRow("post with empty hash")
        << QVariant(QVariantMap{{"hash", ""}, {"href", "http://example.com/z"}});
}

// A list with a post that cannot be read (here in place of "/b") is not known to be whole: the
// readable posts are taken, nothing is deleted, the run succeeds.
void TestPinboardSync::partlyUnreadableListDeletesNothing() {
    QFETCH(QVariant, unreadable);
    PinboardFixture f;
    threePosts(f.fake);
    QVERIFY(f.firstSync());
    f.fake.removePost("http://example.com/b");
    f.fake.changePost("http://example.com/a", {{"toread", "no"}, {"description", "A2"}, {"tags", "qt"}});
    f.fake.addPost({{"href", "http://example.com/e"}, {"description", "E"}, {"extended", "x"}});
    QVariantList list;
    for (const QVariantMap& post : f.fake.posts())
        list.append(post);
    list.insert(1, unreadable);
    f.fake.setListBody(QJsonDocument::fromVariant(list).toJson());
    // Also a check: QTest fails the test if this exact message does not arrive, so the count of
    // skipped posts must be 1.
    QTest::ignoreMessage(QtWarningMsg, "Pinboard: skipped bookmarks that cannot be read: 1");
    const auto op = f.sync();
    QVERIFY2(!op->error(), qPrintable(op->error().debugDescription()));
    QCOMPARE(f.summary(), (QStringList{"/a|A2|r|archive,private|qt|About a", ThreeStored[1], ThreeStored[2],
                                       "/e|E||private,unread||x"}));
    // The skipped post does not make the run a failure, so the stamp moves.
    QVERIFY(f.account->last_sync() > FirstSync);

    // Once the list is whole again, what it no longer names goes.
    f.fake.setListBody({});
    QVERIFY(!f.sync()->error());
    QCOMPARE(f.summary(),
             (QStringList{"/a|A2|r|archive,private|qt|About a", ThreeStored[2], "/e|E||private,unread||x"}));
}

// Only bookmarks the sync stored have their texts downloaded, and what arrives is kept.
void TestPinboardSync::newBookmarksTextsDownloaded() {
    PinboardFixture f;
    threePosts(f.fake);
    f.mercury.setArticle(QStringLiteral("http://example.com/e"),
                         R"({"title":"E","content":"<p>Text of e</p>","url":"http://example.com/e"})");
    // Gives the paths of the pages whose texts were asked for since the last call and then empties
    // the log, so that each call speaks for one sync.
    auto asked = [&] {
        QStringList pages;
        for (const FakeHttpRequest& r : f.mercury.server().requests())
            pages.append(QUrl(r.query.queryItemValue(QStringLiteral("url"), QUrl::FullyDecoded)).path());
        pages.sort();
        f.mercury.server().clearRequests();
        return pages;
    };
    // The server is shared by the whole run and may still hold requests from earlier tests.
    f.mercury.server().clearRequests();
    QVERIFY(f.firstSync());
    QCOMPARE(asked(), (QStringList{"/a", "/b", "/c"}));
    f.fake.addPost({{"href", "http://example.com/e"}});
    QVERIFY(!f.sync()->error());
    QCOMPARE(asked(), QStringList{"/e"});
    // The text is there as soon as sync() returns, so downloading and saving it is part of the
    // operation and not something that follows it.
    QVERIFY(f.bookmark("http://example.com/e")->html().contains(QStringLiteral("Text of e")));
    QCOMPARE(f.bookmark("http://example.com/a")->preview_text(), QStringLiteral("About a"));
}

// Bookmarks and their texts are not kept once saved: the sync's context lets them go and the main
// context keeps the texts as faults only, so a long list is never held whole.
void TestPinboardSync::savedPagesLeaveTheContexts_data() {
    QTest::addColumn<Change>("change");
    QTest::newRow("new posts, texts downloaded") << Change([](FakePinboardServer& s) {
        s.addPost({{"href", "http://example.com/e"}, {"description", "E"}, {"extended", "About e"}});
        s.seed(3, 5);
    });
    QTest::newRow("changed posts") << Change([](FakePinboardServer& s) {
        s.changePost("http://example.com/a", {{"description", "A2"}, {"extended", "More on a"}});
        s.changePost("http://example.com/c", {{"toread", "no"}});
    });
}

void TestPinboardSync::savedPagesLeaveTheContexts() {
    QFETCH(Change, change);
    PinboardFixture f;
    threePosts(f.fake);
    QVERIFY(f.firstSync());
    change(f.fake);
    const qint64 before = f.bookmarkCount();
    const auto op = f.sync();
    QVERIFY2(!op->error(), qPrintable(op->error().debugDescription()));
    // Limited to the two entities whose number grows with the list. Accounts, folders and tokens
    // may stay registered.
    const auto isArticle = [](const ManagedObject* o) {
        return o->isKindOfEntity(Bookmark::EntityName) || o->isKindOfEntity(Content::EntityName);
    };
    QStringList heldBySync, loadedInMain;
    // The context belongs to the sync's own queue, so its objects are listed there and only their
    // identifiers, as strings, are taken out.
    op->moc()->performAndWait([&] {
        for (const ManagedObject* o : op->moc()->registeredObjects())
            if (isArticle(o))
                heldBySync.append(o->objectID().uriRepresentation());
    });
    // The windows may read a bookmark again when told it changed; the texts stay in the store.
    for (const ManagedObject* o : f.main->registeredObjects())
        if (o->isKindOfEntity(Content::EntityName) && !o->isFault())
            loadedInMain.append(o->objectID().uriRepresentation());
    // These two checks come before the reads below, since summary() and html() load bookmarks and
    // texts into the main context themselves.
    QCOMPARE(heldBySync, QStringList());
    QCOMPARE(loadedInMain, QStringList());
    // What was let go reads back from the store as the sync wrote it.
    QVERIFY(f.bookmarkCount() >= before);
    QCOMPARE(f.summary().size(), int(f.bookmarkCount()));
    // The title tells which row is running: "A2" exists only after "changed posts", and "/e" only
    // after "new posts, texts downloaded".
    if (Bookmark* a = f.bookmark("http://example.com/a"); a->title() == QLatin1String("A2"))
        QCOMPARE(a->preview_text(), QStringLiteral("More on a"));
    if (Bookmark* e = f.bookmark("http://example.com/e"))
        QVERIFY(!e->html().isEmpty());
}

void TestPinboardSync::addedBookmarkStored_data() {
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("sentTitle");
    QTest::addColumn<bool>("lookUpFails");
    QTest::newRow("empty title sends the address") << ""
                                                   << "http://example.com/n" << false;
    QTest::newRow("title") << "Named"
                           << "Named" << false;
    QTest::newRow("the service's copy cannot be read") << "Named"
                                                       << "Named" << true;
}

void TestPinboardSync::addedBookmarkStored() {
    QFETCH(QString, title);
    QFETCH(QString, sentTitle);
    QFETCH(bool, lookUpFails);
    PinboardFixture f;
    // After adding a post, the service object reads it back and stores that copy. Here the add
    // succeeds and the read fails: the caller must get an error and no bookmark may be stored,
    // although the post is on the service.
    if (lookUpFails)
        f.fake.failRoute("GET", "/v1/posts/get", FakeHttpReply::status(500, "Internal Server Error"));
    CompletionWaiter<Error> done;
    f.account->serviceObject()->addBookmarkWithUrl("http://example.com/n", title, "Notes", done.callback());
    QVERIFY(done.wait());
    QCOMPARE(done.calls(), 1);
    const FakeHttpRequest add = f.fake.requests().at(0);
    QCOMPARE(add.path, QStringLiteral("/v1/posts/add"));
    QCOMPARE(add.query.queryItemValue("description", QUrl::FullyDecoded), sentTitle);
    QCOMPARE(add.query.queryItemValue("extended", QUrl::FullyDecoded), QStringLiteral("Notes"));
    QCOMPARE(f.fake.requests().at(1).path, QStringLiteral("/v1/posts/get"));
    Bookmark* stored = f.bookmark("http://example.com/n");
    if (lookUpFails) {
        QVERIFY(done.get<0>());
        QVERIFY(!stored);
        return;
    }
    QVERIFY2(done.get<0>().isNull(), qPrintable(done.get<0>().debugDescription()));
    QVERIFY(stored);
    QCOMPARE(stored->title(), sentTitle);
    QCOMPARE(stored->preview_text(), QStringLiteral("Notes"));
    // The bookmark is already saved when the completion is called; the caller has nothing left to
    // save.
    QVERIFY(!f.main->hasChanges());
    // The next sync finds it stored and unchanged.
    f.delegates->updated = 0;
    QVERIFY(!f.sync()->error());
    QCOMPARE(f.bookmarkCount(), qint64(1));
    // Just the stamp, as in unchangedPostIsNotRewritten(): the bookmark was stored with the change
    // marker the list gives, so it is not written again.
    QCOMPARE(f.delegates->updated.load(), 1);
}

// The generated account is the same for the same seed, and every post has what the sync needs.
void TestPinboardSync::seededAccount() {
    FakePinboardServer one, two;
    one.seed(50, 11);
    two.seed(50, 11);
    QCOMPARE(int(one.posts().size()), 50);
    QSet<QString> hashes;
    for (int i = 0; i < 50; ++i) {
        QVariantMap a = one.posts().at(i), b = two.posts().at(i);
        QVERIFY(Bookmark::isValidForPinboardMapping(a));
        hashes.insert(a.value("hash").toString());
        // Pinboard's change marker is left out of the comparison: the same seed need not give the
        // same marker on two servers.
        a.remove("meta");
        b.remove("meta");
        QCOMPARE(a, b);
    }
    // No two posts share a hash. Posts are matched by hash, so a repeated one would make a seeded
    // account store fewer bookmarks than asked for and upset tests that count them.
    QCOMPARE(hashes.size(), 50);
    // Their texts: about the size asked for, the same for the same page, another for another.
    const QString page = one.posts().first().value("href").toString();
    const QString text = FakeMercuryServer::generatedText(page, 2000);
    QVERIFY2(text.size() >= 1990 && text.size() <= 2010, qPrintable(QString::number(text.size())));
    QCOMPARE(FakeMercuryServer::generatedText(page, 2000), text);
    QVERIFY(FakeMercuryServer::generatedText(one.posts().last().value("href").toString(), 2000) != text);
}

QTEST_MAIN(TestPinboardSync)
#include "tst_pinboardsync.moc"
