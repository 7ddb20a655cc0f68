#include "ActionTestSupport.h"
#include "Clock.h"
#include "FakeFever.h"
#include "Feed.h"
#include "FeedFolder.h"
#include "FeedStory.h"
#include "FeverSyncOperation.h"
#include "SyncTestSupport.h"
#include "UserDefaults.h"

// A Fever account synced from the loopback fake: groups, feeds and sparks follow the server, id
// texts are read as the server writes them, the newer-items walk ends and resumes where it should,
// a cancel during the server refresh touches nothing, and replies the sync cannot read empty nothing.
namespace {

using Call = FakeFever::Call;

qint64 hoursAgo(double hours) {
    return QDateTime::currentSecsSinceEpoch() - qint64(hours * 3600);
}

FakeFever::Item item(qint64 id, qint64 feed, bool read, bool saved = false, double ageHours = 1) {
    return {id, feed, QStringLiteral("Item %1").arg(id), read, saved, hoursAgo(ageHours),
            QStringLiteral("<p>Body %1</p>").arg(id), QStringLiteral("https://example.com/%1").arg(id)};
}

// A fetch by id that brings the item with these flags (the server's copy may say otherwise).
FakeHttpReply fetchedItem(qint64 id, qint64 feed, bool read, bool saved) {
    return FakeHttpReply::json(
        QStringLiteral(R"({"api_version":3,"auth":1,"items":[{"id":%1,"feed_id":%2,)"
                       R"("title":"Item %1","html":"<p>x</p>","url":"https://example.com/%1",)"
                       R"("is_read":%3,"is_saved":%4,"created_on_time":%5}]})")
            .arg(id)
            .arg(feed)
            .arg(int(read))
            .arg(int(saved))
            .arg(hoursAgo(1))
            .toUtf8());
}

bool isFetchById(const FakeHttpRequest& r) {
    return r.query.hasQueryItem(QStringLiteral("with_ids"));
}

// Groups 1 "News" and 2 "Home"; feeds 11 (News), 12 (News and Home), 13 (no group), 16 (a spark,
// listed under News too); items 1-8 over them.
void seedSmall(FakeFever& fake) {
    fake.addGroup(1, QStringLiteral("News"));
    fake.addGroup(2, QStringLiteral("Home"));
    fake.addFeed({11, QStringLiteral("Tech"), QStringLiteral("https://tech.example.com/feed"),
                  QStringLiteral("https://tech.example.com/"), false});
    fake.addFeed({12, QStringLiteral("Cooking"), QStringLiteral("https://cook.example.com/feed"), {}, false});
    fake.addFeed({13, QStringLiteral("Loose"), QStringLiteral("https://loose.example.com/feed"), {}, false});
    fake.addFeed({16, QStringLiteral("Sparkly"), QStringLiteral("https://spark.example.com/feed"), {}, true});
    fake.addFeedToGroup(11, 1);
    fake.addFeedToGroup(12, 1);
    fake.addFeedToGroup(12, 2);
    fake.addFeedToGroup(16, 1);
    fake.addItem(item(1, 11, false));
    fake.addItem(item(2, 12, false, true));
    fake.addItem(item(3, 11, true));             // read, recent
    fake.addItem(item(4, 13, true, true, 900));  // read and saved, old
    fake.addItem(item(5, 11, true, false, 500)); // read, older than the week: never stored
    fake.addItem(item(6, 13, false));
    fake.addItem(item(7, 16, false));            // of the spark
    fake.addItem(item(8, 16, true));
}

struct FeverFixture : ModelFixture {
    FakeFever fake;
    Account* account = nullptr;
    std::shared_ptr<RecordingDelegates> delegates = std::make_shared<RecordingDelegates>();
    std::shared_ptr<FeverSyncOperation> op;

    bool reachable = true;

    explicit FeverFixture(const QString& password = QStringLiteral("p")) : fake(QStringLiteral("u"), password) {
        BookmarkActions::setReachabilityCheck([this] { return reachable; });
        const QUrl base = fake.url(QStringLiteral("/"));
        UserDefaults::standardUserDefaults().setInteger(4, QStringLiteral("DaysKeepFeedReadItemsIndex"));
        routeToLoopback<FeverService>(Account::Fever, base);
        account = ModelFixture::account(Account::Fever, QStringLiteral("u"));
        account->setApi_endpoint(fake.endpoint().toString());
        main->save();
    }
    ~FeverFixture() {
        BookmarkActions::setReachabilityCheck({});
        ServiceFactory::registerWithAccounts();
    }
    int offlineOperations() const {
        int n = 0;
        for (ManagedObject* o : account->toMany(QStringLiteral("offlineOperations")))
            n += !o->isDeleted();
        return n;
    }

    void setPreference(const QString& key, const QVariant& value) {
        account->preferences()->setValueForKey(value, key);
    }
    std::shared_ptr<FeverSyncOperation> start() {
        op = std::make_shared<FeverSyncOperation>(account);
        op->setAppControllerDelegate(delegates);
        op->setMainWindowControllerDelegate(delegates);
        return op;
    }
    Error sync() { return runSync(start(), delegates); }

    QList<FeedStory*> stories() const {
        QList<FeedStory*> out;
        for (ManagedObject* o : storiesOf(main.get(), account))
            out.append(static_cast<FeedStory*>(o));
        return out;
    }
    FeedStory* story(qint64 id) const {
        for (FeedStory* s : stories())
            if (s->bookmark_id() == QString::number(id))
                return s;
        return nullptr;
    }
    QList<qint64> storyIds() const {
        QList<qint64> out;
        for (FeedStory* s : stories())
            out.append(s->bookmark_id().toLongLong());
        std::sort(out.begin(), out.end());
        return out;
    }
    QList<Feed*> feeds() const {
        QList<Feed*> out;
        for (ManagedObject* o : account->feeds())
            if (!o->isDeleted())
                out.append(static_cast<Feed*>(o));
        return out;
    }
    Feed* feed(qint64 feedId) const {
        for (Feed* f : feeds())
            if (f->folder_id() == QString::number(feedId))
                return f;
        return nullptr;
    }
    QList<FeedFolder*> folderObjects() const {
        QList<FeedFolder*> out;
        for (ManagedObject* o : account->toMany(QStringLiteral("folders")))
            if (!o->isDeleted() && o->entity()->name() == FeedFolder::EntityName)
                out.append(static_cast<FeedFolder*>(o));
        return out;
    }
    // "title=folder_id" of the account's feed folders, sorted.
    QStringList folders() const {
        QStringList out;
        for (FeedFolder* folder : folderObjects())
            out.append(folder->title() + u'=' + folder->folder_id());
        out.sort();
        return out;
    }
    // Titles of the folders holding the feed, sorted.
    QStringList foldersOf(qint64 feedId) const {
        QStringList out;
        if (Feed* f = feed(feedId))
            for (ManagedObject* folder : f->feedFolders())
                out.append(static_cast<FeedFolder*>(folder)->title());
        out.sort();
        return out;
    }
    // "id title: folders" of each feed, sorted.
    QStringList feedLines() const {
        QStringList out;
        for (Feed* feed : feeds())
            out.append(QStringLiteral("%1 %2: %3")
                           .arg(feed->folder_id(), feed->title(), foldersOf(feed->folder_id().toLongLong()).join(u',')));
        out.sort();
        return out;
    }
    // The query of each API request ("api&items&since_id=0"), "refresh" for the refresh.
    QStringList sent() const {
        QStringList out;
        for (const FakeHttpRequest& r : fake.requests())
            out.append(QUrl::fromPercentEncoding(r.rawQuery.toLatin1()));
        return out;
    }
    QStringList sinceRequests() const {
        QStringList out;
        for (const QString& query : sent())
            if (query.contains(QLatin1String("since_id=")))
                out.append(query.section(u'=', 1));
        return out;
    }
    QString savedSinceId() const {
        return account->preferences()->valueForKey(FeverSyncOperation::SinceIdKey).toString();
    }
};

// The store against the fake: feeds as the server lists them (sparks as asked), every unread or
// saved item of a stored feed stored, every stored story with the server's flags.
void verifyMatchesFake(const FeverFixture& f, bool sparks) {
    QSet<qint64> feedIds;
    for (const FakeFever::Feed& feed : f.fake.feeds())
        if (sparks || !feed.isSpark)
            feedIds.insert(feed.id);
    QList<qint64> stored;
    for (Feed* feed : f.feeds())
        stored.append(feed->folder_id().toLongLong());
    std::sort(stored.begin(), stored.end());
    QList<qint64> expected(feedIds.begin(), feedIds.end());
    std::sort(expected.begin(), expected.end());
    QCOMPARE(stored, expected);
    QHash<qint64, FakeFever::Item> items;
    for (const FakeFever::Item& i : f.fake.items()) {
        items.insert(i.id, i);
        if (feedIds.contains(i.feedId) && (!i.read || i.saved))
            QVERIFY2(f.story(i.id), qPrintable(QStringLiteral("item %1 not stored").arg(i.id)));
    }
    for (FeedStory* s : f.stories()) {
        const qint64 id = s->bookmark_id().toLongLong();
        QVERIFY2(items.contains(id), qPrintable(s->bookmark_id()));
        QCOMPARE(s->feed()->folder_id(), QString::number(items.value(id).feedId));
        QCOMPARE(s->title(), items.value(id).title);
        QVERIFY2(s->is_archived() == items.value(id).read, qPrintable(s->bookmark_id()));
        QVERIFY2(s->is_favorited() == items.value(id).saved, qPrintable(s->bookmark_id()));
    }
}

} // namespace

Q_DECLARE_METATYPE(FakeFever::Call)

class TestFeverSync : public QObject {
    Q_OBJECT
private slots:
    void cleanup() { Clock::setNow({}); }
    void foldersFollowGroupsAndFixedOnesSurvive();
    void sparksFollowThePreference();
    void idTexts_data();
    void idTexts();
    void walkStartAndWindow_data();
    void walkStartAndWindow();
    void cancelDuringSlowRefreshTouchesNothing();
    void refreshFailureDoesNotStopTheRun();
    void walkOrders_data();
    void walkOrders();
    void wrongApiKeyFailsToLogin();
    void missingLists_data();
    void missingLists();
    void failedWalkResumedNextRun();
    void unreadableListItems_data();
    void unreadableListItems();
    void partlyUnreadableListsDeleteNothing_data();
    void partlyUnreadableListsDeleteNothing();
    void repeatedFeedIdMakesOneFeed_data();
    void repeatedFeedIdMakesOneFeed();
    void failedFolderRequestStillStoresUnread_data();
    void failedFolderRequestStillStoresUnread();
    void newStoryTakesItsOwnFlags();
    void storedStoryTakesFlagsFromWalk();
    void offlineChangesReplayedFirst_data();
    void offlineChangesReplayedFirst();
};

void TestFeverSync::foldersFollowGroupsAndFixedOnesSurvive() {
    FeverFixture f;
    // A new account holds Sparks only, first in the list.
    QCOMPARE(f.folders(), QStringList{"Sparks=sparks"});
    QCOMPARE(f.folderObjects().first()->pos(), qint64(-9));
    f.account->addFeedFolderWithTitle(QStringLiteral("Hot"), -8, QStringLiteral("hot"));
    QVERIFY(f.main->save());
    seedSmall(f.fake);

    const Error first = f.sync();
    QVERIFY2(first.isNull(), qPrintable(first.debugDescription()));
    QCOMPARE(f.folders(), (QStringList{"Home=2", "Hot=hot", "News=1", "Sparks=sparks"}));
    verifyMatchesFake(f, false);
    QCOMPARE(f.foldersOf(11), QStringList{"News"});
    QCOMPARE(f.foldersOf(12), (QStringList{"Home", "News"})); // a feed in two groups
    QCOMPARE(f.foldersOf(13), QStringList());                 // in none
    QCOMPARE(f.feed(11)->feed_link(), QStringLiteral("https://tech.example.com/"));
    QCOMPARE(f.feed(12)->feed_link(), QStringLiteral("https://cook.example.com/feed"));
    QCOMPARE(f.storyIds(), (QList<qint64>{1, 2, 3, 4, 6}));
    QVERIFY(f.account->last_sync().isValid());

    // A group goes, a feed moves, a feed goes with its stories, items change state.
    f.fake.removeGroup(2);
    f.fake.addGroup(3, QStringLiteral("Later"));
    f.fake.addFeedToGroup(13, 3);
    f.fake.removeFeed(11);
    f.fake.setRead(6, true);
    f.fake.setSaved(4, false);
    f.fake.setRead(3, false);
    QVERIFY(f.sync().isNull());
    QCOMPARE(f.folders(), (QStringList{"Hot=hot", "Later=3", "News=1", "Sparks=sparks"}));
    QCOMPARE(f.foldersOf(12), QStringList{"News"});
    QCOMPARE(f.foldersOf(13), QStringList{"Later"});
    QVERIFY(!f.feed(11));
    verifyMatchesFake(f, false);
    // 1 and 3 went with feed 11; 4, old and read, was kept by its star only.
    QCOMPARE(f.storyIds(), (QList<qint64>{2, 6}));
}

void TestFeverSync::sparksFollowThePreference() {
    FeverFixture f;
    seedSmall(f.fake);
    f.setPreference(QStringLiteral("syncFeverSparks"), true);
    QVERIFY(f.sync().isNull());
    verifyMatchesFake(f, true);
    // Listed under News as well, a spark sits in Sparks only.
    QCOMPARE(f.foldersOf(16), QStringList{"Sparks"});
    QVERIFY(f.story(7));

    f.setPreference(QStringLiteral("syncFeverSparks"), false);
    QVERIFY(f.sync().isNull());
    verifyMatchesFake(f, false);
    QVERIFY(!f.feed(16));
    QVERIFY(!f.story(7));
    QVERIFY(f.folders().contains(QStringLiteral("Sparks=sparks")));

    // Without a Sparks folder a spark is kept, in no folder, whatever the preference.
    for (ManagedObject* o : f.account->toMany(QStringLiteral("folders")))
        if (static_cast<Folder*>(o)->folder_id() == u"sparks")
            f.account->managedObjectContext()->deleteObject(o);
    QVERIFY(f.account->managedObjectContext()->save());
    QVERIFY(f.sync().isNull());
    QVERIFY(f.feed(16));
    QCOMPARE(f.foldersOf(16), QStringList{});
}

void TestFeverSync::idTexts_data() {
    QTest::addColumn<bool>("trailingComma");
    QTest::newRow("plain") << false;
    QTest::newRow("trailing comma") << true;
}

void TestFeverSync::idTexts() {
    QFETCH(bool, trailingComma);
    FeverFixture f;
    seedSmall(f.fake);
    for (int i = 0; i < 60; ++i) // two chunks of missing unread items
        f.fake.addItem(item(100 + i, 12, false, i % 7 == 0));
    f.fake.setTrailingComma(trailingComma);
    QVERIFY(f.sync().isNull());
    verifyMatchesFake(f, false);
    QList<int> chunks;
    for (const QString& query : f.sent()) {
        if (!query.contains(QLatin1String("with_ids=")))
            continue;
        const QStringList ids = query.section(u'=', 1).split(u',');
        QVERIFY2(!ids.contains(QString()), qPrintable(query));
        chunks.append(int(ids.size()));
    }
    QCOMPARE(chunks, (QList<int>{50, 14, 1})); // the unread ones, then saved item 4

    // Every item read on the server: the unread text is empty and every stored story turns read.
    for (const FakeFever::Item& i : f.fake.items())
        f.fake.setRead(i.id, true);
    QVERIFY(f.sync().isNull());
    QVERIFY(!f.stories().isEmpty());
    for (FeedStory* s : f.stories())
        QVERIFY2(s->is_archived(), qPrintable(s->bookmark_id()));
    verifyMatchesFake(f, false);
}

void TestFeverSync::walkStartAndWindow_data() {
    QTest::addColumn<int>("secondKeepIndex");
    QTest::addColumn<bool>("storiesGone");
    QTest::addColumn<QString>("secondWalkStart");
    QTest::addColumn<QList<qint64>>("storedAfterSecond");
    // The keep date (a day) is later than a week ago: only item 1 is new enough.
    QTest::newRow("same keep period") << 1 << false << "3" << QList<qint64>{1};
    // Four weeks: the walk starts over, and a week ago bounds it.
    QTest::newRow("keep period grew") << 6 << false << "0" << QList<qint64>{1, 2};
    // The store lost the account's stories, the settings kept the since_id: the walk starts over.
    QTest::newRow("no stories stored") << 1 << true << "0" << QList<qint64>{1};
}

void TestFeverSync::walkStartAndWindow() {
    QFETCH(int, secondKeepIndex);
    QFETCH(bool, storiesGone);
    QFETCH(QString, secondWalkStart);
    QFETCH(QList<qint64>, storedAfterSecond);
    FeverFixture f;
    f.fake.addFeed(11, QStringLiteral("Tech"));
    f.fake.addItem(item(1, 11, true, false, 12));      // half a day
    f.fake.addItem(item(2, 11, true, false, 3 * 24));  // three days
    f.fake.addItem(item(3, 11, true, false, 10 * 24)); // ten days
    UserDefaults::standardUserDefaults().setInteger(1, QStringLiteral("DaysKeepFeedReadItemsIndex"));
    QVERIFY(f.sync().isNull());
    QCOMPARE(f.sinceRequests(), QStringList{"0"});
    QCOMPARE(f.savedSinceId(), QStringLiteral("3"));
    QCOMPARE(f.storyIds(), QList<qint64>{1});

    UserDefaults::standardUserDefaults().setInteger(secondKeepIndex, QStringLiteral("DaysKeepFeedReadItemsIndex"));
    if (storiesGone) {
        for (FeedStory* s : f.stories())
            f.main->deleteObject(s);
        QVERIFY(f.main->save());
    }
    f.fake.clearRequests();
    QVERIFY(f.sync().isNull());
    QCOMPARE(f.sinceRequests().value(0), secondWalkStart);
    QCOMPARE(f.storyIds(), storedAfterSecond);
    QCOMPARE(f.savedSinceId(), QStringLiteral("3"));
}

void TestFeverSync::cancelDuringSlowRefreshTouchesNothing() {
    FeverFixture f;
    seedSmall(f.fake);
    f.setPreference(QStringLiteral("refreshOnFeverServer"), true);
    f.fake.setRefreshDelay(60000);
    const QStringList foldersBefore = f.folders();
    OperationQueue queue;
    queue.addOperation(f.start());
    QVERIFY(QTest::qWaitFor([&] { return f.fake.refreshCount() == 1; }, 20000));
    f.op->cancel();
    // Well before the server answers.
    QVERIFY(QTest::qWaitFor([&] { return f.op->isFinished(); }, 10000));
    QVERIFY(f.op->error().isNull());
    QCOMPARE(f.sent().filter(QStringLiteral("api")), QStringList());
    QCOMPARE(f.feeds().size(), 0);
    QCOMPARE(f.folders(), foldersBefore);
    QCOMPARE(f.stories().size(), 0);
    QVERIFY(!f.account->last_sync().isValid());
}

void TestFeverSync::refreshFailureDoesNotStopTheRun() {
    FeverFixture f;
    seedSmall(f.fake);
    f.setPreference(QStringLiteral("refreshOnFeverServer"), true);
    f.fake.failNthApiCall(Call::Refresh, 1, FakeHttpReply::status(500));
    QVERIFY(f.sync().isNull());
    const QStringList sent = f.sent();
    QVERIFY(sent.contains(QStringLiteral("refresh")));
    QVERIFY(sent.indexOf(QStringLiteral("refresh")) < sent.indexOf(QStringLiteral("api&groups")));
    verifyMatchesFake(f, false);
    // Without the preference no refresh is asked for.
    f.setPreference(QStringLiteral("refreshOnFeverServer"), false);
    f.fake.clearRequests();
    QVERIFY(f.sync().isNull());
    QVERIFY(!f.sent().contains(QStringLiteral("refresh")));
}

void TestFeverSync::walkOrders_data() {
    QTest::addColumn<QString>("knob");
    QTest::addColumn<qint64>("firstId");
    QTest::addColumn<int>("walkRequests");
    QTest::addColumn<int>("stored");
    QTest::newRow("ascending") << "" << qint64(1) << 3 << 120;
    QTest::newRow("newest first") << "descending" << qint64(1) << 3 << 120;
    QTest::newRow("ids above 2^32") << "" << qint64(5000000000) << 3 << 120;
    // The server answers the first page whatever it is asked: the walk ends on its second reply.
    QTest::newRow("repeating") << "repeating" << qint64(1) << 2 << 50;
}

void TestFeverSync::walkOrders() {
    QFETCH(QString, knob);
    QFETCH(qint64, firstId);
    QFETCH(int, walkRequests);
    QFETCH(int, stored);
    FeverFixture f;
    f.fake.addFeed(11, QStringLiteral("Tech"));
    for (int i = 0; i < 120; ++i)
        f.fake.addItem(item(firstId + i, 11, true));
    f.fake.setSinceDescending(knob == u"descending");
    f.fake.setSinceRepeating(knob == u"repeating");
    QVERIFY(f.sync().isNull());
    QCOMPARE(f.sinceRequests().size(), walkRequests);
    QCOMPARE(f.stories().size(), stored);
    QCOMPARE(f.savedSinceId(), QString::number(firstId + stored - 1));
    // The next run asks once, from there, and finds nothing new.
    f.fake.clearRequests();
    QVERIFY(f.sync().isNull());
    QCOMPARE(f.sinceRequests(), QStringList{QString::number(firstId + stored - 1)});
}

void TestFeverSync::wrongApiKeyFailsToLogin() {
    FeverFixture f(QStringLiteral("not the password"));
    seedSmall(f.fake);
    const Error error = f.sync();
    QCOMPARE(error.localizedDescription(), QStringLiteral("Failed to login"));
    // A refused login fails each request as it comes: the unread ids are still asked for.
    QCOMPARE(f.sent().filter(QStringLiteral("api")), (QStringList{"api&groups", "api&unread_item_ids"}));
    QCOMPARE(f.feeds().size(), 0);
    QCOMPARE(f.folders(), QStringList{"Sparks=sparks"});
    QVERIFY(!f.account->last_sync().isValid());
}

void TestFeverSync::missingLists_data() {
    QTest::addColumn<Call>("dropped");
    QTest::newRow("groups") << Call::Groups;
    QTest::newRow("feeds") << Call::Feeds;
}

void TestFeverSync::missingLists() {
    QFETCH(Call, dropped);
    FeverFixture f;
    seedSmall(f.fake);
    QVERIFY(f.sync().isNull());
    const QStringList folders = f.folders();
    const QList<qint64> stories = f.storyIds();
    QVERIFY(f.story(4) && f.story(4)->is_favorited());
    f.fake.dropList(dropped);
    const Error error = f.sync();
    QCOMPARE(error.localizedDescription(), QStringLiteral("Unable to synchronize folders"));
    QCOMPARE(f.feeds().size(), 3);
    QCOMPARE(f.folders(), folders);
    QCOMPARE(f.storyIds(), stories);
    QVERIFY(f.story(4)->is_favorited());
}

// A list whose items cannot be read: nothing is deleted, and the run ends with an error.
void TestFeverSync::unreadableListItems_data() {
    QTest::addColumn<Call>("call");
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("groups of numbers")
        << Call::Groups << QByteArray(R"({"api_version":3,"auth":1,"groups":[1,2],"feeds_groups":[]})");
    QTest::newRow("groups of an error")
        << Call::Groups
        << QByteArray(
               R"({"api_version":3,"auth":1,"groups":[{"status":500,"error":"maintenance"}],"feeds_groups":[]})");
    QTest::newRow("feeds of numbers")
        << Call::Feeds << QByteArray(R"({"api_version":3,"auth":1,"feeds":[11,12]})");
}

void TestFeverSync::unreadableListItems() {
    QFETCH(Call, call);
    QFETCH(QByteArray, body);
    FeverFixture f;
    seedSmall(f.fake);
    QVERIFY(f.sync().isNull());
    const QStringList folders = f.folders();
    const QList<qint64> stories = f.storyIds();
    f.fake.failNthApiCall(call, 1, FakeHttpReply::json(body));
    const Error error = f.sync();
    QVERIFY(!error.isNull());
    QCOMPARE(f.feeds().size(), 3);
    QCOMPARE(f.folders(), folders);
    QCOMPARE(f.storyIds(), stories);
    QVERIFY(f.story(4)->is_favorited());
}

// Lists with an item that cannot be read among readable ones: what can be read is taken, nothing
// is deleted (not a folder, not a feed, not a feed's place in a folder), the run succeeds.
void TestFeverSync::partlyUnreadableListsDeleteNothing_data() {
    QTest::addColumn<Call>("call");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QStringList>("folders");
    QTest::addColumn<QStringList>("feeds"); // "id title: folders"
    const QStringList seeded{"Home=2", "News=1", "Sparks=sparks"};
    QTest::newRow("a group without id")
        << Call::Groups
        << QByteArray(R"({"api_version":3,"auth":1,"groups":[{"id":1,"title":"News 2"},{"title":"x"},)"
                      R"({"id":3,"title":"Later"}],"feeds_groups":[{"group_id":1,"feed_ids":"11,12,16"},)"
                      R"({"group_id":3,"feed_ids":"13"}]})")
        << QStringList{"Home=2", "Later=3", "News 2=1", "Sparks=sparks"}
        << QStringList{"11 Tech: News 2", "12 Cooking: Home,News 2", "13 Loose: Later"};
    QTest::newRow("a feeds_groups entry without group id")
        << Call::Groups
        << QByteArray(
               R"({"api_version":3,"auth":1,"groups":[{"id":1,"title":"News"},{"id":2,"title":"Home"}],)"
               R"("feeds_groups":[{"feed_ids":"11"},{"group_id":2,"feed_ids":"12,13"}]})")
        << seeded << QStringList{"11 Tech: News", "12 Cooking: Home,News", "13 Loose: Home"};
    QTest::newRow("a feed without id")
        << Call::Feeds
        << QByteArray(R"({"api_version":3,"auth":1,"feeds":[{"id":11,"title":"Tech 2"},{"title":"x"},)"
                      R"({"id":14,"title":"New"}]})")
        << seeded << QStringList{"11 Tech 2: News", "12 Cooking: Home,News", "13 Loose: ", "14 New: "};
    // A group's own list of feeds: its feeds stay in it; the other groups follow theirs.
    QTest::newRow("a group's feed ids not text")
        << Call::Groups
        << QByteArray(
               R"({"api_version":3,"auth":1,"groups":[{"id":1,"title":"News"},{"id":2,"title":"Home"}],)"
               R"("feeds_groups":[{"group_id":1,"feed_ids":[11,12,16]},{"group_id":2,"feed_ids":"13"}]})")
        << seeded << QStringList{"11 Tech: News", "12 Cooking: News", "13 Loose: Home"};
}

void TestFeverSync::partlyUnreadableListsDeleteNothing() {
    QFETCH(Call, call);
    QFETCH(QByteArray, body);
    QFETCH(QStringList, folders);
    QFETCH(QStringList, feeds);
    FeverFixture f;
    seedSmall(f.fake);
    QVERIFY(f.sync().isNull());
    const QDateTime firstSync = f.account->last_sync();
    const QList<qint64> stories = f.storyIds();
    f.fake.failNthApiCall(call, 1, FakeHttpReply::json(body));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Fever: .* cannot be read: 1$")));
    const Error error = f.sync();
    QVERIFY2(error.isNull(), qPrintable(error.debugDescription()));
    QCOMPARE(f.folders(), folders);
    QCOMPARE(f.feedLines(), feeds);
    QCOMPARE(f.storyIds(), stories);
    QVERIFY(f.account->last_sync() > firstSync);
}

// A feeds reply that lists one feed twice: the account has one feed of that id, as its first
// listing says, on the first sync and on a later one.
void TestFeverSync::repeatedFeedIdMakesOneFeed_data() {
    addFirstAndLaterSyncRows();
}

void TestFeverSync::repeatedFeedIdMakesOneFeed() {
    QFETCH(bool, syncedBefore);
    FeverFixture f;
    seedSmall(f.fake);
    if (syncedBefore)
        QVERIFY(f.sync().isNull());
    f.fake.failNthApiCall(
        Call::Feeds, 1,
        FakeHttpReply::json(R"({"api_version":3,"auth":1,"feeds":[{"id":11,"title":"Tech"},)"
                            R"({"id":12,"title":"Cooking"},{"id":11,"title":"Tech again"},{"id":13,"title":"Loose"}]})"));
    const Error error = f.sync();
    QVERIFY2(error.isNull(), qPrintable(error.debugDescription()));
    QCOMPARE(f.feedLines(), (QStringList{"11 Tech: News", "12 Cooking: Home,News", "13 Loose: "}));
}

// A groups or feeds request that fails still lets the run store the unread items, without marking
// any other story read; nothing else runs, and the request's failure is the run's.
void TestFeverSync::failedFolderRequestStillStoresUnread_data() {
    QTest::addColumn<Call>("call");
    QTest::addColumn<QStringList>("folders");
    QTest::newRow("groups") << Call::Groups << QStringList{"Home=2", "News=1", "Sparks=sparks"};
    // The folders the groups made stay; none is deleted without the feeds.
    QTest::newRow("feeds") << Call::Feeds << QStringList{"Home=2", "Later=3", "News=1", "Sparks=sparks"};
}

void TestFeverSync::failedFolderRequestStillStoresUnread() {
    QFETCH(Call, call);
    QFETCH(QStringList, folders);
    FeverFixture f;
    seedSmall(f.fake);
    QVERIFY(f.sync().isNull());
    const QDateTime firstSync = f.account->last_sync();
    f.fake.removeGroup(2);
    f.fake.addGroup(3, QStringLiteral("Later"));
    f.fake.addItem(item(9, 11, false));
    f.fake.setRead(6, true);
    f.fake.setSaved(2, false);
    f.fake.failNthApiCall(call, 1, FakeHttpReply::status(500));
    f.fake.clearRequests();
    const Error error = f.sync();
    QVERIFY(!error.isNull());
    QCOMPARE(f.folders(), folders);
    QCOMPARE(f.feeds().size(), 3);
    QVERIFY(f.story(9));
    QVERIFY(!f.story(9)->is_archived());
    // Nothing marked read or unstarred, and no later step asked for.
    QVERIFY(!f.story(6)->is_archived());
    QVERIFY(f.story(2)->is_favorited());
    QCOMPARE(f.sent().filter(QStringLiteral("saved_item_ids")), QStringList());
    QCOMPARE(f.sinceRequests(), QStringList());
    QCOMPARE(f.account->last_sync(), firstSync);
}

// An item changed between the id list and its fetch is stored with its own flags, whichever pass
// brought it.
void TestFeverSync::newStoryTakesItsOwnFlags() {
    FeverFixture f;
    seedSmall(f.fake);
    // Item 1, listed unread, was read by the time the unread pass fetched it; item 4, listed saved
    // and read, was made unread by the time the starred pass fetched it.
    f.fake.failNthCall("POST", FakeFever::EndpointPath, 1, fetchedItem(1, 11, true, false), isFetchById);
    f.fake.failNthCall("POST", FakeFever::EndpointPath, 2, fetchedItem(4, 13, false, true), isFetchById);
    // The walk would bring both again with the server's state: failing, it leaves the passes' work.
    f.fake.failNthApiCall(Call::ItemsSinceId, 1, FakeHttpReply::status(500));
    f.sync();
    QVERIFY(f.story(1));
    QVERIFY(f.story(1)->is_archived());
    QVERIFY(f.story(4));
    QVERIFY(!f.story(4)->is_archived());
    QVERIFY(f.story(4)->is_favorited());
}

// A story the id passes stored comes back in the walk, and takes the item's state as the walk
// brings it, either way.
void TestFeverSync::storedStoryTakesFlagsFromWalk() {
    FeverFixture f;
    seedSmall(f.fake);
    QVERIFY(f.sync().isNull());
    f.fake.addItem(item(9, 11, false));       // unread
    f.fake.addItem(item(10, 11, true, true)); // read and saved
    // By the passes' fetches 9 was read and saved, 10 unread and not saved; by the walk, as listed.
    f.fake.failNthCall("POST", FakeFever::EndpointPath, 1, fetchedItem(9, 11, true, true), isFetchById);
    f.fake.failNthCall("POST", FakeFever::EndpointPath, 2, fetchedItem(10, 11, false, false), isFetchById);
    QVERIFY(f.sync().isNull());
    QVERIFY(f.story(9) && f.story(10));
    QVERIFY(!f.story(9)->is_archived());
    QVERIFY(!f.story(9)->is_favorited());
    QVERIFY(f.story(10)->is_archived());
    QVERIFY(f.story(10)->is_favorited());
    verifyMatchesFake(f, false);
}

void TestFeverSync::failedWalkResumedNextRun() {
    FeverFixture f;
    f.fake.addFeed(11, QStringLiteral("Tech"));
    for (int id = 1; id <= 10; ++id)
        f.fake.addItem(item(id, 11, true));
    QVERIFY(f.sync().isNull());
    QCOMPARE(f.savedSinceId(), QStringLiteral("10"));
    // 200 read items, then 5 unread ones with higher ids, which the unread step stores first.
    for (int id = 11; id <= 210; ++id)
        f.fake.addItem(item(id, 11, true));
    for (int id = 211; id <= 215; ++id)
        f.fake.addItem(item(id, 11, false));
    f.fake.failNthApiCall(Call::ItemsSinceId, 3, FakeHttpReply::status(500));
    QVERIFY(!f.sync().isNull());
    QVERIFY(f.story(215));
    QCOMPARE(f.savedSinceId(), QStringLiteral("10"));

    f.fake.clearRequests();
    QVERIFY(f.sync().isNull());
    QCOMPARE(f.sinceRequests().value(0), QStringLiteral("10"));
    QList<qint64> all;
    for (qint64 id = 1; id <= 215; ++id)
        all.append(id);
    QCOMPARE(f.storyIds(), all);
    QCOMPARE(f.savedSinceId(), QStringLiteral("215"));
    verifyMatchesFake(f, false);
}

void TestFeverSync::offlineChangesReplayedFirst_data() {
    QTest::addColumn<bool>("replayFails");
    QTest::newRow("replayed") << false;
    QTest::newRow("replay fails") << true;
}

void TestFeverSync::offlineChangesReplayedFirst() {
    QFETCH(bool, replayFails);
    FeverFixture f;
    seedSmall(f.fake);
    QVERIFY(f.sync().isNull());
    FeedStory* story = f.story(6);
    QVERIFY(story && !story->is_archived() && !story->is_favorited());
    f.reachable = false;
    Completions read, star;
    story->setIs_archived(true); // as the window does before it tells the service
    BookmarkActions::markBookmarks({story}, f.account, true, read.make());
    BookmarkActions::markBookmarkFavorited(story, true, star.make());
    QVERIFY(read.waitFor() && star.waitFor());
    QCOMPARE(f.offlineOperations(), 2);
    QVERIFY(f.main->save());
    f.reachable = true;
    if (replayFails)
        f.fake.failNthApiCall(Call::Mark, 1, FakeHttpReply::status(500));
    f.fake.clearRequests();

    QVERIFY(f.sync().isNull());
    const QStringList sent = f.sent();
    QVERIFY2(sent.indexOf(QStringLiteral("api")) >= 0, qPrintable(sent.join(u'\n')));
    QVERIFY(sent.indexOf(QStringLiteral("api")) < sent.indexOf(QStringLiteral("api&groups")));
    // The changes the server took show there; a failed one (the read mark, sent first) stays
    // queued, and the id passes leave the story as the user left it.
    QCOMPARE(f.fake.item(6).read, !replayFails);
    QVERIFY(f.fake.item(6).saved);
    QCOMPARE(f.offlineOperations(), replayFails ? 1 : 0);
    QVERIFY(f.story(6)->is_archived());
    QVERIFY(f.story(6)->is_favorited());

    QVERIFY(f.sync().isNull());
    QVERIFY(f.fake.item(6).read);
    QCOMPARE(f.offlineOperations(), 0);
    verifyMatchesFake(f, false);
}

QTEST_MAIN(TestFeverSync)
#include "tst_feversync.moc"
