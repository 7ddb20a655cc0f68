#include "ActionTestSupport.h"
#include "Clock.h"
#include "FakeFeedbin.h"
#include "Feed.h"
#include "FeedFolder.h"
#include "FeedStory.h"
#include "FeedbinSyncOperation.h"
#include "OfflineOperation.h"
#include "QVDataManager.h"
#include "SyncTestSupport.h"
#include "UserDefaults.h"

#include <QScopeGuard>
#include <QSemaphore>

// A Feedbin account synced from the loopback fake: the store follows the fake across syncs,
// article actions and queued offline changes reach it and survive, a failing call ends the run
// keeping what was saved, and replies the sync cannot read empty nothing.
namespace {

// The fake's account: feeds 101 (folder "News", a site link), 102 (folders "News" and "Home") and
// 103 (no folder); entries 1-6 over them.
void seedSmall(FakeFeedbin& fake) {
    const QDateTime now = QDateTime::currentDateTimeUtc();
    fake.addSubscription(101, QStringLiteral("Tech"), QStringLiteral("https://tech.example.com/feed"),
                         QStringLiteral("https://tech.example.com/"));
    fake.addSubscription(102, QStringLiteral("Cooking"), QStringLiteral("https://cook.example.com/feed"));
    fake.addSubscription(103, QStringLiteral("Loose"), QStringLiteral("https://loose.example.com/feed"));
    fake.addTagging(101, QStringLiteral("News"));
    fake.addTagging(102, QStringLiteral("News"));
    fake.addTagging(102, QStringLiteral("Home"));
    const auto add = [&](qint64 id, qint64 feed, double ageDays, bool unread, bool starred) {
        fake.addEntry({id, feed, QStringLiteral("Story %1").arg(id), now.addSecs(qint64(-ageDays * 86400)), {},
                       QStringLiteral("<p>Body %1</p>").arg(id), {}},
                      unread, starred);
    };
    add(1, 101, 0.5, true, false);
    add(2, 102, 1, true, true);
    add(3, 101, 1, false, false);  // read, inside the window
    add(4, 103, 30, false, true);  // read and starred, old
    add(5, 101, 20, false, false); // read, outside the window: never stored
    add(6, 103, 0.2, true, false);
}

struct FeedbinFixture : ModelFixture {
    FakeFeedbin fake{QStringLiteral("u"), QStringLiteral("p")};
    Account* account = nullptr;
    std::shared_ptr<RecordingDelegates> delegates = std::make_shared<RecordingDelegates>();
    bool reachable = true;

    FeedbinFixture() {
        const QUrl base = fake.url(QStringLiteral("/"));
        UserDefaults::standardUserDefaults().setObject(base.toString(), QVFeedbinClient::EndpointKey);
        UserDefaults::standardUserDefaults().setInteger(4, QStringLiteral("DaysKeepFeedReadItemsIndex"));
        routeToLoopback<FeedbinService>(10, base);
        BookmarkActions::setReachabilityCheck([this] { return reachable; });
        account = ModelFixture::account(10, QStringLiteral("u"));
        main->save();
    }
    ~FeedbinFixture() {
        BookmarkActions::setReachabilityCheck({});
        ServiceFactory::registerWithAccounts();
    }

    Error sync() { return runSync(std::make_shared<FeedbinSyncOperation>(account), delegates); }

    QList<FeedStory*> stories() const {
        QList<FeedStory*> out;
        for (ManagedObject* o : storiesOf(main.get(), account))
            out.append(static_cast<FeedStory*>(o));
        return out;
    }
    FeedStory* story(const QString& id) const {
        const QList<FeedStory*> all = stories();
        const auto found = std::find_if(all.begin(), all.end(), [&](FeedStory* s) { return s->bookmark_id() == id; });
        return found == all.end() ? nullptr : *found;
    }
    QStringList storyIds() const {
        QStringList out;
        for (FeedStory* s : stories())
            out.append(s->bookmark_id());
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
        const QList<Feed*> all = feeds();
        const auto found = std::find_if(all.begin(), all.end(), [&](Feed* f) { return f->folder_id() == feedId; });
        return found == all.end() ? nullptr : *found;
    }
    // Titles of the account's feed folders, sorted.
    QStringList folders() const {
        QStringList out;
        for (ManagedObject* o : account->toMany(QStringLiteral("folders")))
            if (!o->isDeleted() && o->entity()->name() == FeedFolder::EntityName)
                out.append(static_cast<FeedFolder*>(o)->title());
        out.sort();
        return out;
    }
    // "id title: folders" of each feed, sorted.
    QStringList feedLines() const {
        QStringList out;
        for (Feed* feed : feeds()) {
            QStringList in;
            for (ManagedObject* folder : feed->feedFolders())
                in.append(static_cast<FeedFolder*>(folder)->title());
            in.sort();
            out.append(QStringLiteral("%1 %2: %3").arg(feed->folder_id(), feed->title(), in.join(u',')));
        }
        out.sort();
        return out;
    }
    qint64 storedCount() const { return storyCount(main.get(), account); }
    int offlineOperations() const {
        int n = 0;
        for (ManagedObject* o : account->toMany(QStringLiteral("offlineOperations")))
            n += !o->isDeleted();
        return n;
    }
    // Method and path of each request the fake saw, with "?read" for read-entry pages.
    QStringList sent() const {
        QStringList out;
        for (const FakeHttpRequest& r : fake.requests())
            out.append(QString::fromLatin1(r.method) + u' ' + r.path +
                       (r.query.hasQueryItem(QStringLiteral("read")) ? QStringLiteral("?read") : QString()));
        return out;
    }
    // A read story of feed 101 added long ago: what a good run deletes unless starred or selected.
    FeedStory* addOldReadStory(const QString& id, bool starred = false) {
        auto* s = main->insertNewObject<FeedStory>(FeedStory::EntityName);
        s->setToOne(QStringLiteral("account"), account);
        s->setFeed(feed(QStringLiteral("101")));
        s->setBookmark_id(id);
        s->setDate_added(Clock::now().addDays(-40));
        s->setIs_archived(true);
        s->setIs_favorited(starred);
        main->save();
        return s;
    }
};

// The store against the fake: feeds and their folders as the subscriptions and taggings say, every
// unread or starred entry of a subscribed feed stored with its flags, every stored story known to
// the fake with the fake's flags, and the read entries of the last two days stored.
void verifyMatchesFake(const FeedbinFixture& f) {
    QSet<qint64> subscribed;
    for (qint64 id : f.fake.feedIds())
        subscribed.insert(id);
    QStringList feedIds;
    for (Feed* feed : f.feeds())
        feedIds.append(feed->folder_id());
    feedIds.sort();
    QStringList expectedFeeds;
    for (qint64 id : subscribed)
        expectedFeeds.append(QString::number(id));
    expectedFeeds.sort();
    QCOMPARE(feedIds, expectedFeeds);

    QHash<qint64, QStringList> tagsOfFeed;
    QSet<QString> tagNames;
    for (const auto& [feedId, name] : f.fake.taggings()) {
        tagsOfFeed[feedId].append(name);
        tagNames.insert(name);
    }
    QStringList names(tagNames.begin(), tagNames.end());
    names.sort();
    QCOMPARE(f.folders(), names);
    for (Feed* feed : f.feeds()) {
        QStringList stored;
        for (ManagedObject* folder : feed->feedFolders())
            stored.append(static_cast<FeedFolder*>(folder)->title());
        stored.sort();
        QStringList wanted = tagsOfFeed.value(feed->folder_id().toLongLong());
        wanted.sort();
        QCOMPARE(stored, wanted);
    }

    const QSet<qint64> unread = f.fake.unreadIds();
    const QSet<qint64> starred = f.fake.starredIds();
    const QDateTime recent = QDateTime::currentDateTimeUtc().addDays(-2);
    QHash<QString, FakeFeedbin::Entry> entries;
    for (const FakeFeedbin::Entry& e : f.fake.entryList()) {
        entries.insert(QString::number(e.id), e);
        const bool wanted = subscribed.contains(e.feedId) &&
                            (unread.contains(e.id) || starred.contains(e.id) || e.createdAt > recent);
        if (wanted)
            QVERIFY2(f.story(QString::number(e.id)), qPrintable(QStringLiteral("entry %1 not stored").arg(e.id)));
    }
    for (FeedStory* s : f.stories()) {
        QVERIFY2(entries.contains(s->bookmark_id()), qPrintable(s->bookmark_id()));
        const FakeFeedbin::Entry e = entries.value(s->bookmark_id());
        QVERIFY(subscribed.contains(e.feedId));
        QCOMPARE(s->feed()->folder_id(), QString::number(e.feedId));
        QCOMPARE(s->title(), e.title);
        QVERIFY2(s->is_archived() != unread.contains(e.id), qPrintable(s->bookmark_id()));
        QVERIFY2(s->is_favorited() == starred.contains(e.id), qPrintable(s->bookmark_id()));
    }
    // Each feed's unread count follows its stories, though they were written as rows.
    for (Feed* feed : f.feeds()) {
        qint64 unreadStories = 0;
        for (FeedStory* s : f.stories())
            unreadStories += s->feed() == feed && !s->is_archived();
        QTRY_COMPARE(feed->bookmarkCount(), unreadStories);
    }
}

} // namespace

class TestFeedbinSync : public QObject {
    Q_OBJECT
private slots:
    void cleanup() { Clock::setNow({}); }
    void firstAndSecondSyncMatchFake();
    void articleActionsReachFakeAndSurvive();
    void offlineStarReplayedFirst();
    void failedReplayKeepsStarForNextSync();
    void oldStarredAndSelectedKept();
    void failingRoutes_data();
    void failingRoutes();
    void missingUnreadFetchedInChunks();
    void unreadableFolderReplies_data();
    void unreadableFolderReplies();
    void readsMissedByFailedRunFetchedNext();
    void unreadableListItems_data();
    void unreadableListItems();
    void partlyUnreadableListsDeleteNothing_data();
    void partlyUnreadableListsDeleteNothing();
    void repeatedFeedIdMakesOneFeed_data();
    void repeatedFeedIdMakesOneFeed();
    void repeatedReadPageEndsRun();
    void duplicatesRemovedPerFeed();
    void quitWhileProbing();
};

void TestFeedbinSync::firstAndSecondSyncMatchFake() {
    FeedbinFixture f;
    seedSmall(f.fake);
    const Error first = f.sync();
    QVERIFY2(first.isNull(), qPrintable(first.debugDescription()));
    verifyMatchesFake(f);
    QCOMPARE(f.storyIds(), (QStringList{"1", "2", "3", "4", "6"}));
    QCOMPARE(f.feed(QStringLiteral("101"))->feed_link(), QStringLiteral("https://tech.example.com/"));
    QCOMPARE(f.feed(QStringLiteral("102"))->feed_link(), QStringLiteral("https://cook.example.com/feed"));
    QVERIFY(f.account->last_sync().isValid());
    const QString techSubscription = f.feed(QStringLiteral("101"))->ext_id();
    QVERIFY(!techSubscription.isEmpty());

    // The fake changes: a feed goes (its stories with it), one comes in a new folder, a folder goes,
    // a feed is subscribed again under a new subscription id, entries are read, unread, starred.
    f.fake.removeSubscription(102);
    f.fake.removeSubscription(101);
    f.fake.addSubscription(101, QStringLiteral("Tech news"), QStringLiteral("https://tech.example.com/feed"));
    f.fake.removeTaggings(QStringLiteral("Home"));
    f.fake.addSubscription(104, QStringLiteral("Later"), QStringLiteral("https://later.example.com/feed"));
    f.fake.addTagging(104, QStringLiteral("Later"));
    f.fake.addEntry({7, 104, QStringLiteral("Story 7"), QDateTime::currentDateTimeUtc().addSecs(-600), {}, {}, {}},
                    true, false);
    f.fake.setUnread(1, false);
    f.fake.setUnread(3, true);
    f.fake.setStarred(6, true);
    f.fake.setStarred(4, false);
    const Error second = f.sync();
    QVERIFY2(second.isNull(), qPrintable(second.debugDescription()));
    verifyMatchesFake(f);
    // Story 4, old and read, was kept by its star only: unstarred, it is deleted.
    QCOMPARE(f.storyIds().join(u' '), QStringLiteral("1 3 6 7"));
    QCOMPARE(f.feed(QStringLiteral("101"))->title(), QStringLiteral("Tech news"));
    // A feed the sync already had keeps its subscription id.
    QCOMPARE(f.feed(QStringLiteral("101"))->ext_id(), techSubscription);
}

void TestFeedbinSync::articleActionsReachFakeAndSurvive() {
    FeedbinFixture f;
    seedSmall(f.fake);
    QVERIFY(f.sync().isNull());
    FeedStory* story = f.story(QStringLiteral("1"));
    QVERIFY(story && !story->is_archived() && !story->is_favorited());
    Completions read, star;
    BookmarkActions::markBookmarks({story}, f.account, true, read.make());
    QVERIFY(read.waitFor());
    BookmarkActions::markBookmarkFavorited(story, true, star.make());
    QVERIFY(star.waitFor());
    QVERIFY(read.error.isNull() && star.error.isNull());
    QVERIFY(!f.fake.unreadIds().contains(1));
    QVERIFY(f.fake.starredIds().contains(1));
    QVERIFY(f.main->save());

    QVERIFY(f.sync().isNull());
    story = f.story(QStringLiteral("1"));
    QVERIFY(story);
    QVERIFY(story->is_archived());
    QVERIFY(story->is_favorited());
    verifyMatchesFake(f);
}

void TestFeedbinSync::offlineStarReplayedFirst() {
    FeedbinFixture f;
    seedSmall(f.fake);
    QVERIFY(f.sync().isNull());
    f.reachable = false;
    Completions star;
    BookmarkActions::markBookmarkFavorited(f.story(QStringLiteral("6")), true, star.make());
    QVERIFY(star.waitFor());
    QCOMPARE(f.offlineOperations(), 1);
    f.reachable = true;
    f.fake.clearRequests();

    QVERIFY(f.sync().isNull());
    const QStringList sent = f.sent();
    const qsizetype starCall = sent.indexOf(QStringLiteral("POST /v2/starred_entries.json"));
    QVERIFY2(starCall >= 0, qPrintable(sent.join(u'\n')));
    QVERIFY(starCall < sent.indexOf(QStringLiteral("GET /v2/taggings.json")));
    QVERIFY(f.fake.starredIds().contains(6));
    QVERIFY(f.story(QStringLiteral("6"))->is_favorited());
    QCOMPARE(f.offlineOperations(), 0);
}

void TestFeedbinSync::failedReplayKeepsStarForNextSync() {
    FeedbinFixture f;
    seedSmall(f.fake);
    QVERIFY(f.sync().isNull());
    f.reachable = false;
    Completions star;
    BookmarkActions::markBookmarkFavorited(f.story(QStringLiteral("6")), true, star.make());
    QVERIFY(star.waitFor());
    f.reachable = true;
    f.fake.failNthCall("POST", QStringLiteral("/v2/starred_entries.json"), 1, FakeHttpReply::status(500));

    // The replay fails: the star stays queued, and this run's starred pass leaves it alone.
    QVERIFY(f.sync().isNull());
    QVERIFY(!f.fake.starredIds().contains(6));
    QVERIFY(f.story(QStringLiteral("6")));
    QVERIFY(f.story(QStringLiteral("6"))->is_favorited());
    QCOMPARE(f.offlineOperations(), 1);

    // The next one sends it.
    QVERIFY(f.sync().isNull());
    QVERIFY(f.fake.starredIds().contains(6));
    QVERIFY(f.story(QStringLiteral("6"))->is_favorited());
    QCOMPARE(f.offlineOperations(), 0);
}

void TestFeedbinSync::oldStarredAndSelectedKept() {
    FeedbinFixture f;
    seedSmall(f.fake);
    QVERIFY(f.sync().isNull());
    f.fake.setStarred(901, true); // starred on the service too, so the starred pass keeps it
    f.addOldReadStory(QStringLiteral("900"));
    f.addOldReadStory(QStringLiteral("901"), true);
    f.delegates->selection = {f.addOldReadStory(QStringLiteral("902"))->objectID()};
    QVERIFY(f.sync().isNull());
    QVERIFY(!f.story(QStringLiteral("900")));
    QVERIFY(f.story(QStringLiteral("901")));
    QVERIFY(f.story(QStringLiteral("902")));
}

void TestFeedbinSync::failingRoutes_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("nth");              // 0: every call
    QTest::addColumn<int>("requestsAfterProbe"); // the failing one is the run's last
    QTest::addColumn<bool>("unreadPassDone");
    QTest::addColumn<bool>("foldersDone");
    QTest::newRow("taggings") << "/v2/taggings.json" << 0 << 1 << false << false;
    QTest::newRow("subscriptions") << "/v2/subscriptions.json" << 0 << 2 << false << true;
    QTest::newRow("unread ids") << "/v2/unread_entries.json" << 0 << 3 << false << true;
    QTest::newRow("second entries chunk") << "/v2/entries.json" << 2 << 5 << false << true;
    QTest::newRow("starred ids") << "/v2/starred_entries.json" << 0 << 7 << true << true;
    QTest::newRow("first read page") << "/v2/entries.json" << 4 << 8 << true << true;
}

void TestFeedbinSync::failingRoutes() {
    QFETCH(QString, path);
    QFETCH(int, nth);
    QFETCH(int, requestsAfterProbe);
    QFETCH(bool, unreadPassDone);
    QFETCH(bool, foldersDone);
    FeedbinFixture f;
    seedSmall(f.fake);
    QVERIFY(f.sync().isNull());
    const QDateTime stamped = f.account->last_sync();
    f.addOldReadStory(QStringLiteral("900"));
    // The folders changed too: one gone, one new.
    f.fake.removeTaggings(QStringLiteral("Home"));
    f.fake.addTagging(103, QStringLiteral("Later"));
    // Since then: story 1 was read elsewhere, 120 new unread entries came (three chunks).
    f.fake.setUnread(1, false);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (int i = 0; i < 120; ++i)
        f.fake.addEntry({2000 + i, 101, QStringLiteral("New %1").arg(i), now.addSecs(-60 - i), {}, {}, {}}, true,
                        false);
    const FakeHttpReply failure = FakeHttpReply::status(500, "down");
    if (nth)
        f.fake.failNthCall("GET", path, nth, failure);
    else
        f.fake.failRoute("GET", path, failure);
    f.fake.clearRequests();

    const Error error = f.sync();
    QVERIFY(!error.isNull());
    QCOMPARE(f.account->last_sync(), stamped); // nothing stamped
    QVERIFY(f.story(QStringLiteral("900")));   // nothing deleted
    // Later steps are skipped: the failing request is the last one sent.
    const QStringList sent = f.sent();
    QCOMPARE(sent.size(), requestsAfterProbe + 1);
    QVERIFY2(sent.last().section(u'?', 0, 0) == QStringLiteral("GET ") + path, qPrintable(sent.join(u'\n')));
    // The unread pass either went through, saved and marked, or marked nothing.
    QCOMPARE(f.story(QStringLiteral("1"))->is_archived(), unreadPassDone);
    QCOMPARE(bool(f.story(QStringLiteral("2119"))), unreadPassDone);
    // Feeds and folders saved before the failure stay: the folders once the taggings came.
    QCOMPARE(f.feeds().size(), 3);
    const QStringList folders = foldersDone ? QStringList{"Later", "News"} : QStringList{"Home", "News"};
    QCOMPARE(f.folders(), folders);
}

void TestFeedbinSync::missingUnreadFetchedInChunks() {
    FeedbinFixture f;
    f.fake.addSubscription(101, QStringLiteral("Tech"), QStringLiteral("https://tech.example.com/feed"));
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (int i = 0; i < 1234; ++i)
        f.fake.addEntry({10000 + i, 101, QStringLiteral("S%1").arg(i), now.addSecs(-60 - i), {}, {}, {}}, true, false);
    QList<qint64> merges;
    f.delegates->onUpdated = [&] {
        const qint64 count = f.storedCount();
        if (count > 0 && (merges.isEmpty() || merges.last() != count))
            merges.append(count);
    };
    QVERIFY(f.sync().isNull());
    QList<int> sizes;
    for (const FakeHttpRequest& r : f.fake.requests())
        if (r.path == u"/v2/entries.json" && r.query.hasQueryItem(QStringLiteral("ids")))
            sizes.append(int(r.query.queryItemValue(QStringLiteral("ids"), QUrl::FullyDecoded).split(u',').size()));
    QList<int> expected(24, 50);
    expected.append(34);
    QCOMPARE(sizes, expected);
    QCOMPARE(merges, (QList<qint64>{500, 1000, 1234}));
}

void TestFeedbinSync::unreadableFolderReplies_data() {
    QTest::addColumn<QString>("path");
    QTest::newRow("taggings") << "/v2/taggings.json";
    QTest::newRow("subscriptions") << "/v2/subscriptions.json";
}

void TestFeedbinSync::unreadableFolderReplies() {
    QFETCH(QString, path);
    FeedbinFixture f;
    seedSmall(f.fake);
    QVERIFY(f.sync().isNull());
    const QStringList stories = f.storyIds();
    f.fake.answerNonList(path);
    const Error error = f.sync();
    QCOMPARE(error.domain(), QStringLiteral("QVSyncOperationErrorDomain"));
    QCOMPARE(error.code(), 0);
    QCOMPARE(error.localizedDescription(), QStringLiteral("Unable to synchronize folders"));
    // Every feed, folder and story is still there.
    QCOMPARE(f.feeds().size(), 3);
    QCOMPARE(f.folders(), (QStringList{"Home", "News"}));
    QCOMPARE(f.storyIds(), stories);
}

void TestFeedbinSync::readsMissedByFailedRunFetchedNext() {
    FeedbinFixture f;
    seedSmall(f.fake);
    const QDateTime realNow = QDateTime::currentDateTimeUtc();
    Clock::setNow(realNow.addSecs(-2 * 3600));
    QVERIFY(f.sync().isNull());
    Clock::setNow({});
    // Read elsewhere an hour ago; a new unread entry ten minutes ago.
    f.fake.addEntry({50, 101, QStringLiteral("Read meanwhile"), realNow.addSecs(-3600), {}, {}, {}}, false, false);
    f.fake.addEntry({51, 101, QStringLiteral("New"), realNow.addSecs(-600), {}, {}, {}}, true, false);
    // The one entries call for id 51 goes through; the read page after it fails.
    f.fake.failNthCall("GET", QStringLiteral("/v2/entries.json"), 2, FakeHttpReply::status(500));
    QVERIFY(!f.sync().isNull());
    QVERIFY(f.story(QStringLiteral("51")));
    QVERIFY(!f.story(QStringLiteral("50")));
    // The next run's window reaches back to the last good sync.
    QVERIFY(f.sync().isNull());
    QVERIFY(f.story(QStringLiteral("50")));
    QVERIFY(f.story(QStringLiteral("50"))->is_archived());
}

// A list the run marks by with an item that cannot be read, or one the run mirrors with none that
// can: nothing is deleted or marked, and the run ends with an error.
void TestFeedbinSync::unreadableListItems_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("subscriptions of numbers") << "/v2/subscriptions.json" << QByteArray("[101,102]");
    QTest::newRow("subscriptions of an error")
        << "/v2/subscriptions.json" << QByteArray(R"([{"status":500,"error":"maintenance"}])");
    QTest::newRow("taggings of numbers") << "/v2/taggings.json" << QByteArray("[1,2]");
    QTest::newRow("unread ids of objects")
        << "/v2/unread_entries.json" << QByteArray(R"([{"id":1},{"id":2}])");
    QTest::newRow("starred ids, one an object")
        << "/v2/starred_entries.json" << QByteArray(R"([2,{"id":4}])");
}

void TestFeedbinSync::unreadableListItems() {
    QFETCH(QString, path);
    QFETCH(QByteArray, body);
    FeedbinFixture f;
    seedSmall(f.fake);
    QVERIFY(f.sync().isNull());
    const QStringList stories = f.storyIds();
    QMap<QString, bool> unread, starred;
    for (FeedStory* s : f.stories()) {
        unread.insert(s->bookmark_id(), !s->is_archived());
        starred.insert(s->bookmark_id(), s->is_favorited());
    }
    f.fake.failRoute("GET", path, FakeHttpReply::json(body));
    const Error error = f.sync();
    QVERIFY(!error.isNull());
    QCOMPARE(f.feeds().size(), 3);
    QCOMPARE(f.folders(), (QStringList{"Home", "News"}));
    QCOMPARE(f.storyIds(), stories);
    for (FeedStory* s : f.stories()) {
        QCOMPARE(!s->is_archived(), unread.value(s->bookmark_id()));
        QCOMPARE(s->is_favorited(), starred.value(s->bookmark_id()));
    }
}

// Lists the run mirrors with an item that cannot be read among readable ones: what can be read is
// taken, nothing is deleted (not a folder, not a feed, not a feed's place in a folder), the run
// succeeds.
void TestFeedbinSync::partlyUnreadableListsDeleteNothing_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QStringList>("folders");
    QTest::addColumn<QStringList>("feeds"); // "id title: folders"
    QTest::newRow("a subscription without feed")
        << "/v2/subscriptions.json"
        << QByteArray(R"([{"id":1,"feed_id":101,"title":"Tech 2"},{"id":2,"title":"x"},)"
                      R"({"id":4,"feed_id":104,"title":"New","feed_url":"https://new.example.com/feed"}])")
        << QStringList{"Home", "News"}
        << QStringList{"101 Tech 2: News", "102 Cooking: Home,News", "103 Loose: ", "104 New: "};
    QTest::newRow("a tagging without feed")
        << "/v2/taggings.json"
        << QByteArray(R"([{"id":1,"feed_id":101,"name":"News"},{"id":2,"name":"Home"},)"
                      R"({"id":3,"feed_id":103,"name":"Later"}])")
        << QStringList{"Home", "Later", "News"}
        << QStringList{"101 Tech: News", "102 Cooking: Home,News", "103 Loose: Later"};
}

void TestFeedbinSync::partlyUnreadableListsDeleteNothing() {
    QFETCH(QString, path);
    QFETCH(QByteArray, body);
    QFETCH(QStringList, folders);
    QFETCH(QStringList, feeds);
    FeedbinFixture f;
    seedSmall(f.fake);
    QVERIFY(f.sync().isNull());
    const QDateTime firstSync = f.account->last_sync();
    const QStringList stories = f.storyIds();
    f.fake.failRoute("GET", path, FakeHttpReply::json(body));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Feedbin: .* cannot be read: 1$")));
    const Error error = f.sync();
    QVERIFY2(error.isNull(), qPrintable(error.debugDescription()));
    QCOMPARE(f.folders(), folders);
    QCOMPARE(f.feedLines(), feeds);
    QCOMPARE(f.storyIds(), stories);
    QVERIFY(f.account->last_sync() > firstSync);
}

// A subscriptions reply that lists one feed twice: the account has one feed of that id, as its first
// listing says, on the first sync and on a later one.
void TestFeedbinSync::repeatedFeedIdMakesOneFeed_data() {
    addFirstAndLaterSyncRows();
}

void TestFeedbinSync::repeatedFeedIdMakesOneFeed() {
    QFETCH(bool, syncedBefore);
    FeedbinFixture f;
    seedSmall(f.fake);
    if (syncedBefore)
        QVERIFY(f.sync().isNull());
    f.fake.failRoute("GET", QStringLiteral("/v2/subscriptions.json"),
                     FakeHttpReply::json(R"([{"id":1,"feed_id":101,"title":"Tech"},{"id":2,"feed_id":102,)"
                                         R"("title":"Cooking"},{"id":5,"feed_id":101,"title":"Tech again"},)"
                                         R"({"id":3,"feed_id":103,"title":"Loose"}])"));
    const Error error = f.sync();
    QVERIFY2(error.isNull(), qPrintable(error.debugDescription()));
    QCOMPARE(f.feedLines(), (QStringList{"101 Tech: News", "102 Cooking: Home,News", "103 Loose: "}));
}

// A server that answers every read page with the first: the run ends with an error on the second.
void TestFeedbinSync::repeatedReadPageEndsRun() {
    FeedbinFixture f;
    seedSmall(f.fake);
    const auto readPage = [](const FakeHttpRequest& r) {
        return r.query.hasQueryItem(QStringLiteral("read"));
    };
    for (int n = 1; n <= 50; ++n)
        f.fake.failNthCall("GET", QStringLiteral("/v2/entries.json"), n,
                           FakeHttpReply::json(R"([{"id":3,"feed_id":101,"title":"Story 3"}])"), readPage);
    const Error error = f.sync();
    QVERIFY(!error.isNull());
    QCOMPARE(f.sent().filter(QStringLiteral("?read")).size(), 2);
    QVERIFY(!f.account->last_sync().isValid());
}

// Copies of one story in one feed are cut to one on every run, whether or not a pass reads the id.
void TestFeedbinSync::duplicatesRemovedPerFeed() {
    FeedbinFixture f;
    seedSmall(f.fake);
    QVERIFY(f.sync().isNull());
    Feed* tech = f.feed(QStringLiteral("101"));
    Feed* loose = f.feed(QStringLiteral("103"));
    // 800 is known to no pass; 801 twice in one feed and once in another.
    storeStoryCopies(
        f.main.get(), f.account,
        {{"800", tech}, {"800", tech}, {"800", tech}, {"801", tech}, {"801", tech}, {"801", loose}});
    QVERIFY(f.sync().isNull());
    const QMap<QString, QStringList> feedsOfStory = feedsOfStories(f.main.get(), f.account);
    QCOMPARE(feedsOfStory.value(QStringLiteral("800")), QStringList{"101"});
    QCOMPARE(feedsOfStory.value(QStringLiteral("801")), (QStringList{"101", "103"}));
    QCOMPARE(feedsOfStory.value(QStringLiteral("1")), QStringList{"101"});
}

QTEST_MAIN(TestFeedbinSync)
// Quitting while the sync still waits for its probe: the cancel reaches the probe, the store is closed
// only after the sync has ended, and the probe's late answer finds nothing freed.
void TestFeedbinSync::quitWhileProbing() {
    FeedbinFixture f;
    // The probe's answer is held until the test lets it go, after the quit.
    auto answerProbe = std::make_shared<QSemaphore>();
    f.fake.server().route("GET", QStringLiteral("/"), [answerProbe](const FakeHttpRequest&) {
        answerProbe->tryAcquire(1, 60000);
        return FakeHttpReply::status(200, "up");
    });
    const auto letProbeGo = qScopeGuard([answerProbe] { answerProbe->release(); });
    QTemporaryDir folder;
    SkimlarkModel::registerEntityClasses();
    QVDataManager manager(folder.path());
    manager.setUsesInMemoryStore(true);
    Account* account = f.ModelFixture::account(10, QStringLiteral("u"), manager.managedObjectContext());
    QVERIFY(manager.managedObjectContext()->save());
    auto op = std::make_shared<FeedbinSyncOperation>(account);
    op->setAppControllerDelegate(f.delegates);
    OperationQueue queue;
    queue.addOperation(op);
    // The probe is in flight once the server has it; its answer is held back.
    QTRY_VERIFY_WITH_TIMEOUT(f.sent().contains(QStringLiteral("GET /")), 20000);
    QVERIFY(!op->isFinished());
    queue.cancelAllOperations();
    QVERIFY(manager.close());
    QVERIFY(op->isFinished());
    QVERIFY(op->error().isNull()); // a cancelled sync shows nothing
    QCOMPARE(f.delegates->completed.load(), 0);
    answerProbe->release();
    QTest::qWait(500); // the late answer comes to a cancelled sync
    QCOMPARE(f.sent(), QStringList{QStringLiteral("GET /")});
}

#include "tst_feedbinsync.moc"
