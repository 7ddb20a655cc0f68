#include "ActionTestSupport.h"
#include "Clock.h"
#include "CompletionWaiter.h"
#include "FakeNewsBlur.h"
#include "Feed.h"
#include "FeedFolder.h"
#include "FeedStory.h"
#include "NewsBlurService.h"
#include "NewsBlurSyncOperation.h"
#include "OfflineOperation.h"
#include "QVNewsBlurClient.h"
#include "SyncTestSupport.h"
#include "UserDefaults.h"

// A NewsBlur account synced from the loopback fake: flat folders become folders, hash lists decide
// the read and star state, stories come by hash and by river page, the run signs in once, and
// replies of a signed-out session change nothing.
template <> inline std::shared_ptr<AFHTTPClient> LoopbackService<NewsBlurService>::makeApiClient(Error*) {
    return std::make_shared<QVNewsBlurClient>(QStringLiteral("u"), QStringLiteral("p"), m_base);
}

namespace {

using Story = FakeNewsBlur::Story;

QDateTime ago(double days) {
    return QDateTime::currentDateTimeUtc().addSecs(qint64(-days * 86400));
}

Story story(const QString& hash, qint64 feed, double ageDays, bool read, bool starred = false) {
    return {hash, QStringLiteral("id-") + hash, feed, QStringLiteral("Story ") + hash, read, starred, ago(ageDays),
            QStringLiteral("<p>Body of %1</p>").arg(hash)};
}

struct NewsBlurFixture : ModelFixture {
    FakeNewsBlur fake;
    Account* account = nullptr;
    std::shared_ptr<RecordingDelegates> delegates = std::make_shared<RecordingDelegates>();
    bool reachable = true;

    explicit NewsBlurFixture(int keepIndex = 7) {
        fake.addAccount(QStringLiteral("u"), QStringLiteral("p"));
        const QUrl base = fake.url(QStringLiteral("/"));
        UserDefaults::standardUserDefaults().setObject(base.toString(), QVNewsBlurClient::EndpointKey);
        UserDefaults::standardUserDefaults().setInteger(keepIndex, QStringLiteral("DaysKeepFeedReadItemsIndex"));
        routeToLoopback<NewsBlurService>(6, base);
        BookmarkActions::setReachabilityCheck([this] { return reachable; });
        account = ModelFixture::account(6, QStringLiteral("u"));
        main->save();
    }
    ~NewsBlurFixture() {
        BookmarkActions::setReachabilityCheck({});
        ServiceFactory::registerWithAccounts();
    }

    Error sync() { return runSync(std::make_shared<NewsBlurSyncOperation>(account), delegates); }
    void syncOk() {
        const Error error = sync();
        QVERIFY2(error.isNull(), qPrintable(error.debugDescription()));
    }

    QList<FeedStory*> stories() const {
        QList<FeedStory*> out;
        for (ManagedObject* o : storiesOf(main.get(), account))
            out.append(static_cast<FeedStory*>(o));
        return out;
    }
    FeedStory* story(const QString& hash) const {
        for (FeedStory* s : stories())
            if (s->bookmark_hash() == hash)
                return s;
        return nullptr;
    }
    QStringList hashes() const {
        QStringList out;
        for (FeedStory* s : stories())
            out.append(s->bookmark_hash());
        out.sort();
        return out;
    }
    QList<Feed*> feeds() const {
        QList<Feed*> out;
        for (ManagedObject* o : account->feeds())
            if (!o->isDeleted())
                out.append(static_cast<Feed*>(o));
        return out;
    }
    Feed* feed(const QString& feedId) const {
        for (Feed* f : feeds())
            if (f->folder_id() == feedId)
                return f;
        return nullptr;
    }
    QStringList folderTitles() const {
        QStringList out;
        for (ManagedObject* o : account->toMany(QStringLiteral("folders")))
            if (!o->isDeleted() && o->entity()->name() == FeedFolder::EntityName)
                out.append(static_cast<FeedFolder*>(o)->title());
        out.sort();
        return out;
    }
    // "id: folders" of each feed, sorted.
    QStringList feedLines() const {
        QStringList listed;
        for (Feed* feed : feeds())
            listed.append(feed->folder_id() + QStringLiteral(": ") + foldersOf(feed->folder_id()).join(u','));
        listed.sort();
        return listed;
    }
    QStringList foldersOf(const QString& feedId) const {
        QStringList out;
        if (Feed* f = feed(feedId))
            for (ManagedObject* folder : f->feedFolders())
                out.append(static_cast<FeedFolder*>(folder)->title());
        out.sort();
        return out;
    }
    // Hash counts of the story requests by hash, in order.
    QList<int> hashRequests() const {
        QList<int> out;
        for (const FakeHttpRequest& r : fake.requests())
            if (r.path == u"/reader/river_stories" && r.query.hasQueryItem(QStringLiteral("h")))
                out.append(int(r.query.allQueryItemValues(QStringLiteral("h")).size()));
        return out;
    }
    int riverPages() const {
        int n = 0;
        for (const FakeHttpRequest& r : fake.requests())
            n += r.path == u"/reader/river_stories" && r.query.hasQueryItem(QStringLiteral("page"));
        return n;
    }
    // A read story stored long ago (by `ageDays`) in feed 1: what a good run deletes when it is
    // older than the keep date.
    FeedStory* addStoredReadStory(const QString& hash, double ageDays) {
        auto* s = main->insertNewObject<FeedStory>(FeedStory::EntityName);
        s->setToOne(QStringLiteral("account"), account);
        s->setFeed(feed(QStringLiteral("1")));
        s->setBookmark_id(QStringLiteral("id-") + hash);
        s->setBookmark_hash(hash);
        s->setDate_added(ago(ageDays));
        s->setIs_archived(true);
        s->setIs_favorited(false);
        main->save();
        return s;
    }
    qint64 storedCount() const { return storyCount(main.get(), account); }
    int offlineOperations() const {
        int n = 0;
        for (ManagedObject* o : account->toMany(QStringLiteral("offlineOperations")))
            n += !o->isDeleted();
        return n;
    }
};

// Feed 1 at the top level, feed 2 in "News" and "News - Local", feed 3 in "Tech"; a folder titled
// like feed 1. Stories: a unread, b starred and read, c read, d unread and starred.
void seedSmall(FakeNewsBlur& fake) {
    fake.addFeed(1, QStringLiteral("Loose"), QString());
    fake.addFeed(2, QStringLiteral("Harbour"), QStringLiteral("News"));
    fake.addFeed(2, QStringLiteral("Harbour"), QStringLiteral("News - Local"));
    fake.addFeed(3, QStringLiteral("Circuits"), QStringLiteral("Tech"));
    fake.addFolder(QStringLiteral("Loose"));
    fake.addStory(story(QStringLiteral("1:a"), 1, 0.5, false));
    fake.addStory(story(QStringLiteral("2:b"), 2, 1, true, true));
    fake.addStory(story(QStringLiteral("2:c"), 2, 2, true));
    fake.addStory(story(QStringLiteral("3:d"), 3, 3, false, true));
}

} // namespace

class TestNewsBlurSync : public QObject {
    Q_OBJECT
private slots:
    void foldersFeedsAndStoriesFollowFake();
    void storedStoryMadeUnreadWithoutFetch();
    void missingUnreadFetchedInChunks();
    void readPagingStops_data();
    void readPagingStops();
    void keepIndexBoundsWindowAndDeletion_data();
    void keepIndexBoundsWindowAndDeletion();
    void storyWithoutIdSkipped();
    void olderStorySortedFirstKeepsNewerOnes();
    void readPageKeepsStoryUnread();
    void signInOncePerRun_data();
    void signInOncePerRun();
    void signedOutHashReplyChangesNothing_data();
    void signedOutHashReplyChangesNothing();
    void foldersReplyWithoutListsDeletesNothing();
    void unreadableFeedIdsDeleteNothing_data();
    void unreadableFeedIdsDeleteNothing();
    void partlyUnreadableFeedIdsDeleteNothing_data();
    void partlyUnreadableFeedIdsDeleteNothing();
    void repeatedFeedIdMakesOneFeed_data();
    void repeatedFeedIdMakesOneFeed();
    void duplicatesRemovedPerFeed();
    void repeatedRiverPageEndsRun();
    void subscribe_data();
    void subscribe();
    void failedReplayKeepsChangeForNextSync_data();
    void failedReplayKeepsChangeForNextSync();
};

void TestNewsBlurSync::foldersFeedsAndStoriesFollowFake() {
    NewsBlurFixture f;
    seedSmall(f.fake);
    f.syncOk();
    QCOMPARE(f.folderTitles(), (QStringList{"Loose", "News", "News - Local", "Tech"}));
    // A feed in two folders belongs to both; a top-level one to none; a folder titled like a feed
    // leaves the feed alone.
    QCOMPARE(f.foldersOf("2"), (QStringList{"News", "News - Local"}));
    QCOMPARE(f.foldersOf("1"), QStringList());
    QCOMPARE(f.foldersOf("3"), QStringList{"Tech"});
    QCOMPARE(f.feed("1")->title(), QStringLiteral("Loose"));
    QCOMPARE(f.feed("1")->feed_link(), QStringLiteral("https://feed1.example.com/"));
    QCOMPARE(f.hashes(), (QStringList{"1:a", "2:b", "2:c", "3:d"}));
    const QList<std::tuple<QString, bool, bool, QString>> flags{
        {"1:a", false, false, "1"}, {"2:b", true, true, "2"}, {"2:c", true, false, "2"}, {"3:d", false, true, "3"}};
    for (const auto& [hash, archived, favorited, feedId] : flags) {
        FeedStory* s = f.story(hash);
        QCOMPARE(s->is_archived(), archived);
        QCOMPARE(s->is_favorited(), favorited);
        QCOMPARE(s->bookmark_id(), QStringLiteral("id-") + hash);
        QCOMPARE(s->title(), QStringLiteral("Story ") + hash);
        QCOMPARE(s->feed()->folder_id(), feedId);
    }
    // Dates are read as GMT, to the second.
    const FakeNewsBlur::Story a = f.fake.story(QStringLiteral("id-1:a"));
    QCOMPARE(f.story("1:a")->date_added().toSecsSinceEpoch(), a.date.toSecsSinceEpoch());
    QVERIFY(f.account->last_sync().isValid());

    // The service changes: feed 3 goes, feed 1 moves into "Tech", "News - Local" empties, a read
    // turns unread and a star goes.
    f.fake.removeFeed(3);
    f.fake.removeFeed(1);
    f.fake.addFeed(1, QStringLiteral("Loose"), QStringLiteral("Tech"));
    f.fake.removeFeed(2);
    f.fake.addFeed(2, QStringLiteral("Harbour"), QStringLiteral("News"));
    Completions unread;
    BookmarkActions::markBookmarks({f.story("2:c")}, f.account, false, unread.make());
    QVERIFY(unread.waitFor());
    QVERIFY(unread.error.isNull());
    QVERIFY(!f.fake.story(QStringLiteral("id-2:c")).read);
    Completions unstar;
    BookmarkActions::markBookmarkFavorited(f.story("2:b"), false, unstar.make());
    QVERIFY(unstar.waitFor());
    QVERIFY(f.main->save());
    f.syncOk();
    QVERIFY(!f.feed("3"));
    QCOMPARE(f.foldersOf("1"), QStringList{"Tech"});
    QCOMPARE(f.foldersOf("2"), QStringList{"News"});
    QVERIFY(!f.story("3:d")); // went with its feed
    QVERIFY(!f.story("2:c")->is_archived());
    QVERIFY(!f.story("2:b")->is_favorited());
}

void TestNewsBlurSync::storedStoryMadeUnreadWithoutFetch() {
    NewsBlurFixture f;
    seedSmall(f.fake);
    f.syncOk();
    // Read here without telling the service: the next run finds its hash among the unread ones.
    f.story("1:a")->setIs_archived(true);
    QVERIFY(f.main->save());
    f.fake.clearRequests();
    f.syncOk();
    QVERIFY(!f.story("1:a")->is_archived());
    QCOMPARE(f.hashRequests(), QList<int>());
}

void TestNewsBlurSync::missingUnreadFetchedInChunks() {
    NewsBlurFixture f;
    f.fake.setRiverPageSize(100);
    f.fake.addFeed(1, QStringLiteral("Loose"), QString());
    for (int i = 0; i < 1234; ++i)
        f.fake.addStory(story(QStringLiteral("1:%1").arg(i, 5, 10, QLatin1Char('0')), 1, 0.1, false));
    QList<qint64> stores;
    f.delegates->onUpdated = [&] {
        const qint64 count = f.storedCount();
        if (count > 0 && (stores.isEmpty() || stores.last() != count))
            stores.append(count);
    };
    f.syncOk();
    QList<int> expected(24, 50);
    expected.append(34);
    QCOMPARE(f.hashRequests(), expected);
    QCOMPARE(stores, (QList<qint64>{500, 1000, 1234}));
}

void TestNewsBlurSync::readPagingStops_data() {
    QTest::addColumn<int>("recent");   // read stories of the last days
    QTest::addColumn<int>("old");      // read stories older than a week
    QTest::addColumn<int>("later");    // read stories added after a first run (0: one run)
    QTest::addColumn<int>("pages");    // river pages the (last) run asks for
    QTest::addColumn<int>("stored");
    // Pages of 100: the run stores after every fifth page.
    QTest::newRow("old story in the first store") << 450 << 200 << 0 << 5 << 450;
    QTest::newRow("nothing known, up to the empty page") << 1200 << 0 << 0 << 13 << 1200;
    QTest::newRow("known read story in the first store") << 700 << 0 << 300 << 5 << 1000;
}

void TestNewsBlurSync::readPagingStops() {
    QFETCH(int, recent);
    QFETCH(int, old);
    QFETCH(int, later);
    QFETCH(int, pages);
    QFETCH(int, stored);
    NewsBlurFixture f;
    f.fake.setRiverPageSize(100);
    f.fake.addFeed(1, QStringLiteral("Loose"), QString());
    // Newest first: recent ones between 1 and 5 days old, old ones 10 days and more.
    for (int i = 0; i < recent; ++i)
        f.fake.addStory(story(QStringLiteral("1:r%1").arg(i, 4, 10, QLatin1Char('0')), 1, 1 + i * 0.003, true));
    for (int i = 0; i < old; ++i)
        f.fake.addStory(story(QStringLiteral("1:o%1").arg(i, 4, 10, QLatin1Char('0')), 1, 10 + i * 0.01, true));
    if (later) {
        f.syncOk();
        for (int i = 0; i < later; ++i)
            f.fake.addStory(story(QStringLiteral("1:n%1").arg(i, 4, 10, QLatin1Char('0')), 1, 0.5 - i * 0.001, true));
        f.fake.clearRequests();
    }
    f.syncOk();
    QCOMPARE(f.riverPages(), pages);
    QCOMPARE(f.storedCount(), qint64(stored));
}

void TestNewsBlurSync::keepIndexBoundsWindowAndDeletion_data() {
    QTest::addColumn<int>("keepIndex");
    QTest::addColumn<bool>("threeDaysStored"); // a read story of three days ago, new to the store
    QTest::addColumn<bool>("thirtyDaysKept");  // a stored read story of thirty days ago
    // 70 days: the window still ends a week back, deletion takes only what is older than 70 days.
    QTest::newRow("keep 70 days") << 7 << true << true;
    QTest::newRow("keep one day") << 1 << false << false;
}

void TestNewsBlurSync::keepIndexBoundsWindowAndDeletion() {
    QFETCH(int, keepIndex);
    QFETCH(bool, threeDaysStored);
    QFETCH(bool, thirtyDaysKept);
    NewsBlurFixture f(keepIndex);
    f.fake.addFeed(1, QStringLiteral("Loose"), QString());
    f.fake.addStory(story(QStringLiteral("1:h"), 1, 0.2, true));
    f.fake.addStory(story(QStringLiteral("1:3"), 1, 3, true));
    f.fake.addStory(story(QStringLiteral("1:9"), 1, 9, true)); // outside every window
    f.syncOk();
    f.addStoredReadStory(QStringLiteral("1:30"), 30);
    f.syncOk();
    QVERIFY(f.story("1:h"));
    QCOMPARE(bool(f.story("1:3")), threeDaysStored);
    QVERIFY(!f.story("1:9"));
    QCOMPARE(bool(f.story("1:30")), thirtyDaysKept);
}

void TestNewsBlurSync::storyWithoutIdSkipped() {
    NewsBlurFixture f;
    f.fake.addFeed(1, QStringLiteral("Loose"), QString());
    f.fake.addStory(story(QStringLiteral("1:a"), 1, 0.1, false));
    Story noId = story(QStringLiteral("1:b"), 1, 0.1, false);
    noId.storyId.clear();
    f.fake.addStory(noId);
    f.fake.addStory(story(QStringLiteral("1:c"), 1, 0.1, false));
    f.syncOk();
    // The stories around it are stored with their own values.
    QCOMPARE(f.hashes(), (QStringList{"1:a", "1:c"}));
    QCOMPARE(f.story("1:c")->bookmark_id(), QStringLiteral("id-1:c"));
    QCOMPARE(f.story("1:c")->title(), QStringLiteral("Story 1:c"));
}

void TestNewsBlurSync::olderStorySortedFirstKeepsNewerOnes() {
    NewsBlurFixture f;
    f.fake.addFeed(1, QStringLiteral("Loose"), QString());
    // One page, newest first: "1:z" and "1:y" are new, "1:a" is older than the window but sorts
    // first by hash.
    f.fake.addStory(story(QStringLiteral("1:z"), 1, 0.1, true));
    f.fake.addStory(story(QStringLiteral("1:y"), 1, 0.2, true));
    f.fake.addStory(story(QStringLiteral("1:a"), 1, 12, true));
    f.syncOk();
    QCOMPARE(f.hashes(), (QStringList{"1:y", "1:z"}));
}

// A story unread on the service that the unread list did not name yet is stored from a read page
// as the page has it.
void TestNewsBlurSync::readPageKeepsStoryUnread() {
    NewsBlurFixture f;
    f.fake.addFeed(1, QStringLiteral("Loose"), QString());
    f.fake.addStory(story(QStringLiteral("1:u"), 1, 0.1, false));
    f.fake.addStory(story(QStringLiteral("1:r"), 1, 0.2, true));
    f.fake.failNthCall("GET", QStringLiteral("/reader/unread_story_hashes"), 1,
                       FakeService::jsonReply(QJsonObject{{"authenticated", true},
                                                          {"unread_feed_story_hashes", QJsonObject()}}));
    f.syncOk();
    QVERIFY(!f.story("1:u")->is_archived());
    QVERIFY(f.story("1:r")->is_archived());
}

void TestNewsBlurSync::signInOncePerRun_data() {
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("queued"); // an offline change waits for the run
    QTest::newRow("plain run") << "p" << false;
    QTest::newRow("run with replay") << "p" << true;
    QTest::newRow("wrong password") << "other" << true;
}

void TestNewsBlurSync::signInOncePerRun() {
    QFETCH(QString, password);
    QFETCH(bool, queued);
    NewsBlurFixture f;
    seedSmall(f.fake);
    f.syncOk();
    if (queued) {
        f.reachable = false;
        Completions read;
        BookmarkActions::markBookmarks({f.story("1:a")}, f.account, true, read.make());
        QVERIFY(read.waitFor());
        QCOMPARE(f.offlineOperations(), 1);
        f.reachable = true;
    }
    const QDateTime stamped = f.account->last_sync();
    f.fake.addAccount(QStringLiteral("u"), password);
    f.fake.clearRequests();
    const int loginsBefore = f.fake.loginCount();
    const Error error = f.sync();
    QCOMPARE(f.fake.requestCount(QStringLiteral("/api/login")), 1);
    if (password != u"p") {
        QCOMPARE(error.localizedDescription(), QStringLiteral("Failed to login"));
        // Nothing after the sign-in: no replay, no reads, no stamps.
        QCOMPARE(f.fake.requests().last().path, QStringLiteral("/api/login"));
        QCOMPARE(f.offlineOperations(), 1);
        QCOMPARE(f.account->last_sync(), stamped);
        QVERIFY(!f.fake.story(QStringLiteral("id-1:a")).read);
        return;
    }
    QVERIFY2(error.isNull(), qPrintable(error.debugDescription()));
    QCOMPARE(f.fake.loginCount(), loginsBefore + 1);
    // Every call of the run, the replay's included, went out under that one login.
    const QStringList actions = f.fake.actions();
    QVERIFY(!actions.isEmpty());
    for (const QString& action : actions)
        QVERIFY2(action.startsWith(QStringLiteral("u ")), qPrintable(action));
    QCOMPARE(f.offlineOperations(), 0);
    QCOMPARE(f.fake.story(QStringLiteral("id-1:a")).read, queued);
    QCOMPARE(f.story("1:a")->is_archived(), queued);
}

void TestNewsBlurSync::signedOutHashReplyChangesNothing_data() {
    QTest::addColumn<QString>("route");
    QTest::addColumn<bool>("expire");    // the session runs out instead of one reply failing
    QTest::addColumn<bool>("newUnread"); // a new unread story makes the unread pass fetch by hash
    QTest::addColumn<bool>("unreadDone"); // the passes before the failing reply went through
    QTest::addColumn<bool>("starredDone");
    QTest::newRow("unread hashes, session expired")
        << "/reader/unread_story_hashes" << true << false << false << false;
    QTest::newRow("unread hashes") << "/reader/unread_story_hashes" << false << false << false << false;
    QTest::newRow("starred hashes") << "/reader/starred_story_hashes" << false << false << true << false;
    QTest::newRow("stories by hash") << "/reader/river_stories" << false << true << false << false;
    QTest::newRow("read page") << "/reader/river_stories" << false << false << true << true;
}

void TestNewsBlurSync::signedOutHashReplyChangesNothing() {
    QFETCH(QString, route);
    QFETCH(bool, expire);
    QFETCH(bool, newUnread);
    QFETCH(bool, unreadDone);
    QFETCH(bool, starredDone);
    NewsBlurFixture f;
    seedSmall(f.fake);
    f.syncOk();
    f.addStoredReadStory(QStringLiteral("1:old"), 100);
    // Read and unstarred on the service: a pass that went through marks them so here.
    f.fake.setRead(QStringLiteral("id-1:a"), true);
    f.fake.setStarred(QStringLiteral("id-3:d"), false);
    if (newUnread)
        f.fake.addStory(story(QStringLiteral("1:new"), 1, 0.1, false));
    const QDateTime stamped = f.account->last_sync();
    const QJsonObject signedOut{{"authenticated", false}, {"result", "ok"}};
    if (expire)
        f.fake.expireSessionsAfter(2); // the feeds and the refresh go through
    else
        f.fake.failNthCall("GET", route, 1, FakeService::jsonReply(signedOut));
    const Error error = f.sync();
    QCOMPARE(error.domain(), QStringLiteral("QVSyncOperationErrorDomain"));
    QCOMPARE(f.fake.requests().last().path, route);
    // The failed pass marked nothing read or unstarred; nothing deleted, nothing stamped.
    QCOMPARE(f.story("1:a")->is_archived(), unreadDone);
    QVERIFY(!f.story("3:d")->is_archived());
    QVERIFY(f.story("2:b")->is_favorited());
    QCOMPARE(f.story("3:d")->is_favorited(), !starredDone);
    QVERIFY(f.story("1:old"));
    QCOMPARE(f.account->last_sync(), stamped);
}

void TestNewsBlurSync::foldersReplyWithoutListsDeletesNothing() {
    NewsBlurFixture f;
    seedSmall(f.fake);
    f.syncOk();
    const QStringList hashes = f.hashes();
    f.fake.failNthCall("GET", QStringLiteral("/reader/feeds"), 1,
                       FakeService::jsonReply(QJsonObject{{"authenticated", false}, {"result", "ok"}}));
    const Error error = f.sync();
    QCOMPARE(error.localizedDescription(), QStringLiteral("Unable to synchronize folders"));
    QCOMPARE(f.feeds().size(), 3);
    QCOMPARE(f.folderTitles(), (QStringList{"Loose", "News", "News - Local", "Tech"}));
    QCOMPARE(f.hashes(), hashes);
}

// Folder lists none of whose feed ids can be read: nothing is deleted, and the run ends with an
// error.
void TestNewsBlurSync::unreadableFeedIdsDeleteNothing_data() {
    QTest::addColumn<QByteArray>("flatFolders");
    QTest::newRow("ids as objects") << QByteArray(R"({" ":[{"id":1}],"Tech":[{"id":3}]})");
    QTest::newRow("folders that are no lists") << QByteArray(R"({" ":"1,2","Tech":{"id":3}})");
}

void TestNewsBlurSync::unreadableFeedIdsDeleteNothing() {
    QFETCH(QByteArray, flatFolders);
    NewsBlurFixture f;
    seedSmall(f.fake);
    f.syncOk();
    const QStringList hashes = f.hashes();
    f.fake.failNthCall(
        "GET", QStringLiteral("/reader/feeds"), 1,
        FakeHttpReply::json(R"({"authenticated":true,"result":"ok","feeds":{},"flat_folders":)" +
                            flatFolders + '}'));
    const Error error = f.sync();
    QCOMPARE(error.localizedDescription(), QStringLiteral("Unable to synchronize folders"));
    QCOMPARE(f.feeds().size(), 3);
    QCOMPARE(f.folderTitles(), (QStringList{"Loose", "News", "News - Local", "Tech"}));
    QCOMPARE(f.hashes(), hashes);
}

// Folder lists with feed ids that cannot be read among readable ones (or a folder that is no list):
// what can be read is taken, nothing is deleted (not a folder, not a feed, not a feed's place in a
// folder), the run succeeds.
void TestNewsBlurSync::partlyUnreadableFeedIdsDeleteNothing_data() {
    QTest::addColumn<QByteArray>("flatFolders");
    QTest::addColumn<QStringList>("folders");
    QTest::addColumn<QStringList>("feeds"); // "id: folders"
    QTest::newRow("one id null") << QByteArray(R"({" ":[1,null,4],"Tech":[3],"Later":[3]})")
                                 << QStringList{"Later", "Loose", "News", "News - Local", "Tech"}
                                 << QStringList{"1: ", "2: News,News - Local", "3: Later,Tech", "4: "};
    QTest::newRow("a folder that is no list")
        << QByteArray(R"({" ":"1,2","Tech":[3,4]})") << QStringList{"Loose", "News", "News - Local", "Tech"}
        << QStringList{"1: ", "2: News,News - Local", "3: Tech", "4: Tech"};
}

void TestNewsBlurSync::partlyUnreadableFeedIdsDeleteNothing() {
    QFETCH(QByteArray, flatFolders);
    QFETCH(QStringList, folders);
    QFETCH(QStringList, feeds);
    NewsBlurFixture f;
    seedSmall(f.fake);
    f.syncOk();
    const QDateTime firstSync = f.account->last_sync();
    const QStringList hashes = f.hashes();
    f.fake.failNthCall(
        "GET", QStringLiteral("/reader/feeds"), 1,
        FakeHttpReply::json(R"({"authenticated":true,"result":"ok","feeds":{)"
                            R"("1":{"feed_title":"Loose"},"3":{"feed_title":"Circuits"},)"
                            R"("4":{"feed_title":"New","feed_address":"https://new.example/rss"}},)"
                            R"("flat_folders":)" +
                            flatFolders + '}'));
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("^NewsBlur: folders: .* cannot be read: 1$")));
    const Error error = f.sync();
    QVERIFY2(error.isNull(), qPrintable(error.debugDescription()));
    QCOMPARE(f.folderTitles(), folders);
    QCOMPARE(f.feedLines(), feeds);
    QCOMPARE(f.hashes(), hashes);
    QVERIFY(f.account->last_sync() > firstSync);
}

// Folder lists that name one feed twice, in one folder and across two: the account has one feed of
// that id, on the first sync and on a later one.
void TestNewsBlurSync::repeatedFeedIdMakesOneFeed_data() {
    addFirstAndLaterSyncRows();
}

void TestNewsBlurSync::repeatedFeedIdMakesOneFeed() {
    QFETCH(bool, syncedBefore);
    NewsBlurFixture f;
    seedSmall(f.fake);
    if (syncedBefore)
        f.syncOk();
    f.fake.failNthCall("GET", QStringLiteral("/reader/feeds"), 1,
                       FakeHttpReply::json(R"({"authenticated":true,"result":"ok","feeds":{)"
                                           R"("1":{"feed_title":"Loose"},"2":{"feed_title":"Harbour"},)"
                                           R"("3":{"feed_title":"Circuits"}},"flat_folders":)"
                                           R"({" ":[1,1],"News":[2,2],"News - Local":[2],"Tech":[3]}})"));
    const Error error = f.sync();
    QVERIFY2(error.isNull(), qPrintable(error.debugDescription()));
    QCOMPARE(f.feedLines(), (QStringList{"1: ", "2: News,News - Local", "3: Tech"}));
}

// Copies of one story in one feed are cut to one on every run, whether or not a pass reads the hash.
void TestNewsBlurSync::duplicatesRemovedPerFeed() {
    NewsBlurFixture f;
    seedSmall(f.fake);
    f.syncOk();
    // Known to no pass: "9:x" three times in one feed and once in another, "9:y" twice in one.
    Feed* loose = f.feed(QStringLiteral("1"));
    Feed* circuits = f.feed(QStringLiteral("3"));
    storeStoryCopies(f.main.get(), f.account,
                     {{"9:x", loose},
                      {"9:x", loose},
                      {"9:x", loose},
                      {"9:x", circuits},
                      {"9:y", circuits},
                      {"9:y", circuits}});
    f.syncOk();
    const QMap<QString, QStringList> feedsOfHash =
        feedsOfStories(f.main.get(), f.account, QStringLiteral("bookmark_hash"));
    QCOMPARE(feedsOfHash.value("9:x"), (QStringList{"1", "3"}));
    QCOMPARE(feedsOfHash.value("9:y"), QStringList{"3"});
    QCOMPARE(feedsOfHash.value("3:d"), QStringList{"3"});
}

// A server that answers every river page with the first: the run ends with an error on the second.
void TestNewsBlurSync::repeatedRiverPageEndsRun() {
    NewsBlurFixture f;
    seedSmall(f.fake);
    const QByteArray page = QStringLiteral(R"({"authenticated":true,"result":"ok","stories":[)"
                                           R"({"story_hash":"1:zz","id":"id-1:zz","story_feed_id":1,)"
                                           R"("story_title":"Again","story_date":"%1","read_status":1}]})")
                                .arg(QDateTime::currentDateTimeUtc().addSecs(-3600).toString(
                                    QStringLiteral("yyyy-MM-dd HH:mm:ss")))
                                .toUtf8();
    const auto riverPage = [](const FakeHttpRequest& r) {
        return r.query.hasQueryItem(QStringLiteral("page"));
    };
    for (int n = 1; n <= 5; ++n)
        f.fake.failNthCall("GET", QStringLiteral("/reader/river_stories"), n, FakeHttpReply::json(page),
                           riverPage);
    const Error error = f.sync();
    QVERIFY(!error.isNull());
    QCOMPARE(f.riverPages(), 2);
}

void TestNewsBlurSync::subscribe_data() {
    QTest::addColumn<QString>("storedIn");  // where feed 903 is stored before: a folder, "" top level, "-" none
    QTest::addColumn<QString>("target");    // the folder subscribed into, "" for the top level
    QTest::addColumn<bool>("replyHasFeed");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QStringList>("after"); // the folders of every stored feed 903 ("" top level)
    QTest::newRow("new, into a folder") << "-" << "News" << true << QString() << QStringList{"News"};
    QTest::newRow("new, at the top level") << "-" << "" << true << QString() << QStringList{""};
    QTest::newRow("already in that folder") << "News" << "News" << true << QString() << QStringList{"News"};
    QTest::newRow("top level looks only at feeds without folder")
        << "News" << "" << true << QString() << QStringList{"", "News"};
    QTest::newRow("reply without a feed") << "-" << "News" << false << "Failed to fetch feed" << QStringList();
}

// The service is asked first; the feed it answers with is stored once per folder.
void TestNewsBlurSync::subscribe() {
    QFETCH(QString, storedIn);
    QFETCH(QString, target);
    QFETCH(bool, replyHasFeed);
    QFETCH(QString, error);
    QFETCH(QStringList, after);
    NewsBlurFixture f;
    seedSmall(f.fake); // three feeds: the fake numbers the next one 903
    f.syncOk();
    const auto folderNamed = [&](const QString& title) -> FeedFolder* {
        for (ManagedObject* o : f.account->toMany(QStringLiteral("folders")))
            if (o->entity()->name() == FeedFolder::EntityName && static_cast<FeedFolder*>(o)->title() == title)
                return static_cast<FeedFolder*>(o);
        return nullptr;
    };
    if (storedIn != u"-")
        FeedService::insertLocalFeed(f.account, QStringLiteral("903"), folderNamed(storedIn));
    QVERIFY(f.main->save());
    f.fake.setAddUrlWithoutFeed(!replyHasFeed);
    CompletionWaiter<Error> done;
    f.account->serviceObject()->addFeedWithUrl(QStringLiteral("https://new.example/feed"), folderNamed(target),
                                               done.callback());
    QVERIFY(done.wait());
    QCOMPARE(done.calls(), 1);
    const Error got = done.get<0>();
    QCOMPARE(got.isNull() ? QString() : got.localizedDescription(), error);
    QStringList folders;
    for (Feed* feed : f.feeds())
        if (feed->folder_id() == u"903")
            folders.append(feed->feedFolders().isEmpty()
                               ? QString()
                               : static_cast<FeedFolder*>(feed->feedFolders().first())->title());
    folders.sort();
    QCOMPARE(folders, after);
}

void TestNewsBlurSync::failedReplayKeepsChangeForNextSync_data() {
    QTest::addColumn<bool>("star"); // else: mark read
    QTest::newRow("star") << true;
    QTest::newRow("read") << false;
}

// The passes know stories by hash, the queue by story id: a change whose replay failed keeps the
// story's state here through the passes, though the service still lists it the old way, until the
// next run sends it.
void TestNewsBlurSync::failedReplayKeepsChangeForNextSync() {
    QFETCH(bool, star);
    NewsBlurFixture f;
    seedSmall(f.fake);
    f.syncOk();
    f.reachable = false;
    Completions done;
    if (star) {
        BookmarkActions::markBookmarkFavorited(f.story("1:a"), true, done.make());
    } else {
        f.story("1:a")->setIs_archived(true); // as the window does when it sends the mark
        BookmarkActions::markBookmarks({f.story("1:a")}, f.account, true, done.make());
    }
    QVERIFY(done.waitFor());
    QVERIFY(f.main->save());
    QCOMPARE(f.offlineOperations(), 1);
    f.reachable = true;
    const QString route = star ? QStringLiteral("/reader/mark_story_as_starred") : QStringLiteral("/reader/mark_story_as_read");
    f.fake.failNthCall("POST", route, 1, FakeHttpReply::status(500));
    const auto changedOnService = [&] {
        const FakeNewsBlur::Story s = f.fake.story(QStringLiteral("id-1:a"));
        return star ? s.starred : s.read;
    };
    const auto changedHere = [&] { return star ? f.story("1:a")->is_favorited() : f.story("1:a")->is_archived(); };

    f.syncOk();
    QVERIFY(!changedOnService());
    QVERIFY(changedHere());
    QCOMPARE(f.offlineOperations(), 1);

    f.syncOk();
    QVERIFY(changedOnService());
    QVERIFY(changedHere());
    QCOMPARE(f.offlineOperations(), 0);
}

QTEST_MAIN(TestNewsBlurSync)
#include "tst_newsblursync.moc"
