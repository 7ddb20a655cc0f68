#include "BookmarkActions.h"
#include "Clock.h"
#include "CompletionWaiter.h"
#include "FakeFeedWrangler.h"
#include "Feed.h"
#include "FeedFolder.h"
#include "FeedStory.h"
#include "FeedWranglerService.h"
#include "FeedWranglerSyncOperation.h"
#include "LogCapture.h"
#include "QVDebug.h"
#include "QVFeedWranglerClient.h"
#include "QVSettingsDefaults.h"
#include "SettingsFolder.h"
#include "SyncTestSupport.h"
#include "UserDefaults.h"

#include <QJsonArray>
#include <QJsonObject>


using FakeChange = std::function<void(FakeFeedWrangler&)>;
Q_DECLARE_METATYPE(FakeChange)

namespace {

const QString Email = QStringLiteral("reader@example.com");
const QString Password = QStringLiteral("secret");

// The service with the fake's access token, so no keyring is asked.
class TokenService : public FeedWranglerService {
public:
    using FeedWranglerService::FeedWranglerService;

protected:
    std::shared_ptr<AFHTTPClient> makeApiClient(Error*) override {
        return std::make_shared<QVFeedWranglerClient>(FakeFeedWrangler::AccessToken);
    }
};


qint64 hoursAgo(double hours) {
    return Clock::now().toSecsSinceEpoch() - qint64(hours * 3600);
}

// A Feed Wrangler account on the fake: three feeds, a feed stream over two of them, one over all
// feeds, a search stream, and eight items (two starred, three read within the last day).
struct WranglerFixture : ModelFixture {
    FakeFeedWrangler fake{Email, Password, QVFeedWranglerClient::defaultClientKey()};
    Account* account = nullptr;
    std::shared_ptr<RecordingDelegates> delegates = std::make_shared<RecordingDelegates>();

    WranglerFixture() {
        QVSettingsDefaults::registerUserDefaults(UserDefaults::standardUserDefaults());
        UserDefaults::standardUserDefaults().setObject(fake.url("/").toString(), QVFeedWranglerClient::EndpointKey);
        Account::setServiceFactory([](Account* a) -> std::unique_ptr<Service> {
            if (a->serviceType() == 9)
                return std::make_unique<TokenService>(a);
            return ServiceFactory::createServiceForAccount(a);
        });
        BookmarkActions::setReachabilityCheck([] { return true; });
        account = ModelFixture::account(9, Email);
        main->save();
        fake.addFeed({1, "Harbour Gazette", "https://gazette.example/feed", "https://gazette.example", hoursAgo(1)});
        fake.addFeed({2, "  Hill Walkers\n", "https://walkers.example/rss", {}, hoursAgo(2)});
        fake.addFeed({3, "Kitchen Notes", "https://kitchen.example/atom.xml", "https://kitchen.example", 0});
        fake.setStream({10, "Local", {}, false, {1, 2}});
        fake.setStream({11, "Everything", {}, true, {}});
        fake.setStream({12, "Must Read", "ferry", false, {}});
        const QStringList titles{"Ferry timetable", "Sea wall",     "Ridge path", "Three soups",
                                 "Ferry crew",      "Bread by hand", "Coast map",  "Market hall"};
        for (int i = 0; i < titles.size(); ++i)
            fake.addItem({7001 + i, i % 3 + 1, titles[i], i >= 5, i == 1 || i == 6, hoursAgo(i + 1),
                          QStringLiteral("https://item.example/%1").arg(7001 + i), "<p>Text</p>"});
    }
    ~WranglerFixture() {
        BookmarkActions::setReachabilityCheck({});
        Clock::setNow({});
        ServiceFactory::registerWithAccounts();
    }

    std::shared_ptr<FeedWranglerSyncOperation> sync() {
        auto op = std::make_shared<FeedWranglerSyncOperation>(account);
        runSync(op, delegates);
        return op;
    }

    FeedStory* story(const QString& id) const {
        FetchRequest request(FeedStory::EntityName);
        request.setPredicate(Predicate::parse(QStringLiteral("account == %@ AND bookmark_id == %@"),
                                              {kvc::wrap(account), id}));
        const QList<ManagedObject*> found = main->executeFetchRequest(request);
        return found.isEmpty() ? nullptr : static_cast<FeedStory*>(found.first());
    }
    Feed* feed(const QString& id) const {
        FetchRequest request(Feed::EntityName);
        request.setPredicate(Predicate::parse(QStringLiteral("account == %@ AND folder_id == %@"),
                                              {kvc::wrap(account), id}));
        const QList<ManagedObject*> found = main->executeFetchRequest(request);
        return found.isEmpty() ? nullptr : static_cast<Feed*>(found.first());
    }
    // A read story long past the keep period, stored directly.
    FeedStory* addOldReadStory(const QString& id) {
        auto* s = main->insertNewObject<FeedStory>(FeedStory::EntityName);
        s->setToOne(QStringLiteral("account"), account);
        s->setFeed(feed(QStringLiteral("1")));
        s->setBookmark_id(id);
        s->setTitle(QStringLiteral("Old ") + id);
        s->setIs_archived(true);
        s->setDate_added(Clock::now().addDays(-400));
        main->save();
        return s;
    }

    // Feeds with their folders, stream folders with their kind and stories, and stories with their
    // state, one line each, as the store holds them.
    // Read through a context of its own, so the window's context holds no more objects than before.
    QStringList store() const {
        QStringList lines;
        ManagedObjectContext reader(ManagedObjectContext::ConcurrencyType::MainQueue);
        reader.setPersistentStoreCoordinator(coordinator.get());
        const QVariant owner = QVariant::fromValue(account->objectID());
        FetchRequest folders(FeedFolder::EntityName);
        folders.setPredicate(Predicate::parse(QStringLiteral("account == %@"), {owner}));
        for (ManagedObject* o : reader.executeFetchRequest(folders)) {
            if (auto* f = dynamic_cast<Feed*>(o)) {
                QStringList in;
                for (ManagedObject* folder : f->feedFolders())
                    in << static_cast<FeedFolder*>(folder)->title();
                in.sort();
                lines << QStringLiteral("feed %1 %2 <%3> [%4]").arg(f->folder_id(), f->title(), f->feed_link(),
                                                                     in.join(u','));
                continue;
            }
            auto* folder = static_cast<FeedFolder*>(o);
            QStringList held; // a feed folder's stories are its feeds'
            if (folder->folder_id() == FeedWranglerSyncOperation::SearchStreamFolderId)
                for (ManagedObject* b : folder->toMany(QStringLiteral("bookmarks")))
                    held << static_cast<Bookmark*>(b)->bookmark_id();
            held.sort();
            lines << QStringLiteral("folder %1 %2 %3 [%4]")
                         .arg(folder->ext_id(), folder->folder_id(), folder->title(), held.join(u','));
        }
        FetchRequest stories(FeedStory::EntityName);
        stories.setPredicate(Predicate::parse(QStringLiteral("account == %@"), {owner}));
        stories.setRelationshipKeyPathsForPrefetching({QStringLiteral("feed")});
        for (ManagedObject* o : reader.executeFetchRequest(stories)) {
            auto* s = static_cast<FeedStory*>(o);
            lines << QStringLiteral("story %1 %2%3 feed %4")
                         .arg(s->bookmark_id(), s->is_archived() ? "read" : "unread",
                              s->is_favorited() ? " starred" : "", s->feed() ? s->feed()->folder_id() : "-");
        }
        lines.sort();
        return lines;
    }

    // The same lines as the fake's account should give them: every feed, feed streams with their
    // feeds, search streams with the items stored, unread and starred items and those read after
    // `since`.
    QStringList expected(const QDateTime& since) const {
        QStringList lines;
        const QList<FakeFeedWrangler::Item> items = fake.items();
        const QList<qint64> feedIds = fake.feedIds();
        const QSet<qint64> feeds(feedIds.cbegin(), feedIds.cend());
        QSet<qint64> stored;
        for (const FakeFeedWrangler::Item& item : items) {
            if (!feeds.contains(item.feedId))
                continue;
            if (!item.read || item.starred || item.publishedAt > since.toSecsSinceEpoch()) {
                stored.insert(item.id);
                lines << QStringLiteral("story %1 %2%3 feed %4")
                             .arg(item.id)
                             .arg(item.read ? "read" : "unread", item.starred ? " starred" : "")
                             .arg(item.feedId);
            }
        }
        const QList<FakeFeedWrangler::Stream> streams = fake.streams();
        for (const FakeFeedWrangler::Stream& stream : streams) {
            QStringList held;
            if (!stream.searchTerm.isEmpty())
                for (qint64 id : fake.streamItemIds(stream.id))
                    if (stored.contains(id))
                        held << QString::number(id);
            held.sort();
            lines << QStringLiteral("folder %1 %2 %3 [%4]")
                         .arg(stream.id)
                         .arg(stream.searchTerm.isEmpty() ? "feed-folder" : "smart-stream", stream.title,
                              held.join(u','));
        }
        for (const FakeFeedWrangler::Feed& feed : fake.feeds()) {
            QStringList in;
            for (const FakeFeedWrangler::Stream& stream : streams)
                if (stream.searchTerm.isEmpty() && (stream.allFeeds || stream.feedIds.contains(feed.id)))
                    in << stream.title;
            in.sort();
            // As the service sends them: the title trimmed, the site's address before the feed's.
            lines << QStringLiteral("feed %1 %2 <%3> [%4]")
                         .arg(feed.id)
                         .arg(feed.title.trimmed(), feed.siteUrl.isEmpty() ? feed.feedUrl : feed.siteUrl,
                              in.join(u','));
        }
        lines.sort();
        return lines;
    }

    QList<FakeHttpRequest> requestsTo(const QString& path) const {
        QList<FakeHttpRequest> out;
        for (const FakeHttpRequest& r : fake.requests())
            if (r.path == path)
                out << r;
        return out;
    }
    // Index of the first request to the path in the fake's log, -1 when none.
    int firstRequest(const QString& path) const {
        const QList<FakeHttpRequest> all = fake.requests();
        for (int i = 0; i < all.size(); ++i)
            if (all[i].path == path)
                return i;
        return -1;
    }
};

QDateTime weekAgo() {
    return Clock::now().addSecs(-604800);
}

FakeHttpReply serviceError() {
    return FakeHttpReply::json(R"({"result":"error","error":"Temporarily unavailable"})");
}

// A service whose credentials cannot be read: it makes no client.
class NoClientService : public FeedWranglerService {
public:
    using FeedWranglerService::FeedWranglerService;

protected:
    std::shared_ptr<AFHTTPClient> makeApiClient(Error*) override { return nullptr; }
};

} // namespace

class TestFeedWranglerSync : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void syncsMatchTheFake();
    void generatedAccountSyncsThenStaysStill();
    void articleActionReachesServiceAndSurvivesSync_data();
    void articleActionReachesServiceAndSurvivesSync();
    void offlineStarReplayedFirst_data();
    void offlineStarReplayedFirst();
    void failingRoutes_data();
    void failingRoutes();
    void streams_data();
    void streams();
    void listsThatAreNoListKeepEverything_data();
    void listsThatAreNoListKeepEverything();
    void unreadableListItems_data();
    void unreadableListItems();
    void partlyUnreadableListsDeleteNothing_data();
    void partlyUnreadableListsDeleteNothing();
    void repeatedFeedIdMakesOneFeed_data();
    void repeatedFeedIdMakesOneFeed();
    void repeatedPagesEndRun_data();
    void repeatedPagesEndRun();
    void newStoryTakesItsOwnFlags();
    void idPagesAndChunks_data();
    void idPagesAndChunks();
    void readPass_data();
    void readPass();
    void failedReadPassIsCaughtUpNextRun();
    void withoutClientNothingIsAsked();
    void subscribe_data();
    void subscribe();
};

void TestFeedWranglerSync::initTestCase() {
    // Progress lines are written only when debug logging was on at their first use.
    static SettingsFolder dir;
    UserDefaults::setStandardUserDefaultsFile(dir.filePath("settings.ini"));
    UserDefaults::standardUserDefaults().setBool(true, QStringLiteral("LogDebugMessages"));
    QVERIFY(QVDebug::isEnabled());
}

// A first sync into an empty store and a second after the service changed both leave the store as
// the service holds the account.
void TestFeedWranglerSync::syncsMatchTheFake() {
    WranglerFixture f;
    auto op = f.sync();
    QVERIFY2(op->error().isNull(), qPrintable(op->error().debugDescription()));
    QCOMPARE(f.store(), f.expected(weekAgo()));
    QVERIFY(f.account->last_sync().isValid());
    QCOMPARE(f.store().filter("story").size(), 8);
    QVERIFY(f.store().contains("feed 2 Hill Walkers <https://walkers.example/rss> [Everything,Local]"));

    f.fake.removeFeed(3); // its items stay on the service, but no feed holds them here
    f.fake.addFeed({4, "Bakery", "https://bakery.example/feed", "https://bakery.example", hoursAgo(1)});
    f.fake.addItem({7101, 4, "Ferry bread", false, false, hoursAgo(0.5)});
    f.fake.addItem({7102, 4, "Rye", true, false, hoursAgo(0.2)});
    f.fake.setItemState(7001, true, false);  // read elsewhere
    f.fake.setItemState(7006, false, false); // unread again
    f.fake.setItemState(7002, false, false); // unstarred
    f.fake.setItemState(7005, false, true);  // starred
    f.fake.setStream({10, "Local news", {}, false, {1, 4}});
    f.fake.removeStream(11);
    f.fake.setStream({12, "Must Read", "ferry", false, {}, {{7005, 7101}}}); // 7001 leaves it
    op = f.sync();
    QVERIFY2(op->error().isNull(), qPrintable(op->error().debugDescription()));
    QCOMPARE(f.store(), f.expected(weekAgo()));
    QVERIFY(!f.store().join('\n').contains("feed 3"));
    QVERIFY(f.store().contains("folder 12 smart-stream Must Read [7005,7101]"));
}

// A generated account of 700 items in 20 feeds arrives whole; a second run with nothing changed
// asks for no item by id and changes nothing.
void TestFeedWranglerSync::generatedAccountSyncsThenStaysStill() {
    WranglerFixture f;
    f.fake.seed(700, 11, 20, 3);
    auto op = f.sync();
    QVERIFY2(op->error().isNull(), qPrintable(op->error().debugDescription()));
    const QStringList first = f.store();
    QCOMPARE(first, f.expected(weekAgo()));
    QCOMPARE(first.filter(QRegularExpression("^story ")).size(), 700);
    f.fake.clearRequests();
    const int updates = f.delegates->updated;
    op = f.sync();
    QVERIFY2(op->error().isNull(), qPrintable(op->error().debugDescription()));
    QVERIFY(f.requestsTo("/api/v2/feed_items/get").isEmpty());
    QCOMPARE(f.store(), first);
    // Only the stamp's save reaches the window.
    QCOMPARE(f.delegates->updated - updates, 1);
}

void TestFeedWranglerSync::articleActionReachesServiceAndSurvivesSync_data() {
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("id");
    QTest::newRow("star") << "star" << "7003";
    QTest::newRow("unstar") << "unstar" << "7002";
    QTest::newRow("read") << "read" << "7004";
}

void TestFeedWranglerSync::articleActionReachesServiceAndSurvivesSync() {
    QFETCH(QString, action);
    QFETCH(QString, id);
    WranglerFixture f;
    QVERIFY(f.sync()->error().isNull());
    FeedStory* s = f.story(id);
    QVERIFY(s);
    CompletionWaiter<Error> done;
    if (action == "read") {
        s->setIs_archived(true);
        BookmarkActions::markBookmarks({s}, f.account, true, done.callback());
    } else {
        s->setIs_favorited(action == "star");
        BookmarkActions::markBookmarkFavorited(s, action == "star", done.callback());
    }
    QVERIFY(done.wait());
    QVERIFY(done.get<0>().isNull());
    QVERIFY(f.main->save());
    const FakeFeedWrangler::Item item = f.fake.item(id.toLongLong());
    QCOMPARE(item.read, action == "read");
    QCOMPARE(item.starred, action == "star");

    QVERIFY(f.sync()->error().isNull());
    s = f.story(id);
    QVERIFY(s);
    QCOMPARE(s->is_archived(), action == "read");
    QCOMPARE(s->is_favorited(), action == "star");
    QCOMPARE(f.store(), f.expected(weekAgo()));
}

void TestFeedWranglerSync::offlineStarReplayedFirst_data() {
    QTest::addColumn<bool>("replayFails");
    QTest::newRow("replay goes through") << false;
    QTest::newRow("replay fails: star kept, sent next time") << true;
}

// A star given offline goes out before anything is fetched. When its call fails, the story keeps
// its star and stays stored (even though old and read) until a later replay sends it.
void TestFeedWranglerSync::offlineStarReplayedFirst() {
    QFETCH(bool, replayFails);
    WranglerFixture f;
    QVERIFY(f.sync()->error().isNull());
    FeedStory* old = f.addOldReadStory("6900");
    f.fake.addItem({6900, 1, "Old", true, false, hoursAgo(24 * 400)});

    BookmarkActions::setReachabilityCheck([] { return false; });
    old->setIs_favorited(true);
    CompletionWaiter<Error> done;
    BookmarkActions::markBookmarkFavorited(old, true, done.callback());
    QVERIFY(done.wait());
    BookmarkActions::setReachabilityCheck([] { return true; });
    QVERIFY(f.main->save());
    QCOMPARE(f.account->toMany("offlineOperations").size(), 1);

    if (replayFails)
        f.fake.failNthCall("POST", "/api/v2/feed_items/update", 1, FakeHttpReply::status(500));
    f.fake.clearRequests();
    f.sync();
    const int update = f.firstRequest("/api/v2/feed_items/update");
    QVERIFY(update >= 0);
    QVERIFY(update < f.firstRequest("/api/v2/subscriptions/list"));
    QCOMPARE(f.requestsTo("/api/v2/feed_items/update").first().form().queryItemValue("starred"), "true");
    QCOMPARE(f.fake.item(6900).starred, !replayFails);
    QVERIFY(f.story("6900"));
    QVERIFY(f.story("6900")->is_favorited());
    QCOMPARE(f.account->toMany("offlineOperations").size(), replayFails ? 1 : 0);
    if (!replayFails)
        return;
    QVERIFY(f.sync()->error().isNull());
    QVERIFY(f.fake.item(6900).starred);
    QVERIFY(f.story("6900") && f.story("6900")->is_favorited());
    QCOMPARE(f.account->toMany("offlineOperations").size(), 0);
}

void TestFeedWranglerSync::failingRoutes_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("nth");
    QTest::addColumn<bool>("httpFailure");
    QTest::addColumn<QString>("notAsked");   // a later step's route, never reached
    QTest::addColumn<bool>("readMarked");    // the unread pass went through
    QTest::addColumn<bool>("newStored");     // the new unread items arrived
    QTest::addColumn<bool>("oldDeleted");    // the deletion ran
    QTest::addColumn<QString>("logged");     // the failure's log line
    QTest::newRow("subscriptions") << "/api/v2/subscriptions/list" << 1 << true << "/api/v2/streams/list"
                                   << false << false << false << QStringLiteral("failed fetching feeds.");
    QTest::newRow("streams") << "/api/v2/streams/list" << 1 << false << "/api/v2/feed_items/list_ids" << false
                             << false << false << QStringLiteral("failed fetching list of streams.");
    QTest::newRow("unread ids") << "/api/v2/feed_items/list_ids" << 1 << true << "/api/v2/feed_items/get"
                                << false << false << false << QStringLiteral("failed fetching unread ids.");
    QTest::newRow("second chunk of items") << "/api/v2/feed_items/get" << 2 << false << "/api/v2/feed_items/list"
                                           << false << false << false << QStringLiteral("failed fetching entries with ids. Ids: 20100,");
    QTest::newRow("starred ids") << "/api/v2/feed_items/list_ids" << 2 << false << "/api/v2/feed_items/list"
                                 << true << true << false << QStringLiteral("failed fetching starred ids.");
    QTest::newRow("read items") << "/api/v2/feed_items/list" << 1 << true << "/api/v2/streams/stream_item_ids"
                                << true << true << false << QStringLiteral("failed fetching read stories.");
    QTest::newRow("stream items") << "/api/v2/streams/stream_item_ids" << 1 << false << QString() << true << true
                                  << true << QStringLiteral("failed fetching stream items.");
}

// A failing call is logged and keeps its error, skips every later step and leaves the account
// unstamped; what was saved before stays, nothing is marked after a failed chunk and nothing is
// deleted before the deletion step.
void TestFeedWranglerSync::failingRoutes() {
    QFETCH(QString, path);
    QFETCH(int, nth);
    QFETCH(bool, httpFailure);
    QFETCH(QString, notAsked);
    QFETCH(bool, readMarked);
    QFETCH(bool, newStored);
    QFETCH(bool, oldDeleted);
    QFETCH(QString, logged);
    WranglerFixture f;
    QVERIFY(f.sync()->error().isNull());
    const QDateTime stamped = f.account->last_sync();
    const int before = f.store().filter("story").size();
    f.addOldReadStory("6900");
    f.fake.setItemState(7001, true, false); // read on the service: marked read only by a whole pass
    for (int i = 0; i < 150; ++i)           // two chunks of missing unread items
        f.fake.addItem({20000 + i, 1, QStringLiteral("New %1").arg(i), false, false, hoursAgo(0.1)});
    f.fake.failNthCall("GET", path, nth, httpFailure ? FakeHttpReply::status(500) : serviceError());
    f.fake.clearRequests();
    QTest::qWait(5); // a later stamp would differ

    LogCapture log;
    const auto op = f.sync();
    // The token rides in every query; no line shows it.
    QVERIFY2(log.text().contains("Feed Wrangler: " + logged), qPrintable(log.text()));
    QVERIFY(!log.text().contains(FakeFeedWrangler::AccessToken));
    QVERIFY(!op->error().isNull());
    QCOMPARE(f.account->last_sync(), stamped);
    if (!notAsked.isEmpty())
        QVERIFY2(f.requestsTo(notAsked).isEmpty(), qPrintable(notAsked));
    QCOMPARE(f.story("7001")->is_archived(), readMarked);
    QCOMPARE(f.story("20000") != nullptr, newStored);
    QCOMPARE(f.story("6900") == nullptr, oldDeleted);
    QVERIFY(f.store().filter("story").size() >= before);
    for (const char* id : {"7002", "7003", "7007"})
        QVERIFY(f.story(id));
}

void TestFeedWranglerSync::streams_data() {
    QTest::addColumn<FakeChange>("change");
    QTest::addColumn<QStringList>("folders");
    QTest::addColumn<bool>("sameFolder12");
    QTest::newRow("search stream lists only stored items")
        << FakeChange([](FakeFeedWrangler& fake) { fake.setStream({12, "Must Read", "ferry", false, {}, {{7001, 7005, 9999}}}); })
        << QStringList{"folder 10 feed-folder Local []", "folder 11 feed-folder Everything []",
                       "folder 12 smart-stream Must Read [7001,7005]"}
        << true;
    QTest::newRow("all feeds takes a new feed")
        << FakeChange([](FakeFeedWrangler& fake) { fake.addFeed({4, "Bakery", "https://bakery.example/feed", "https://bakery.example", 0}); })
        << QStringList{"folder 10 feed-folder Local []", "folder 11 feed-folder Everything []",
                       "folder 12 smart-stream Must Read [7001,7005]"}
        << true;
    QTest::newRow("search term cleared: a feed folder anew")
        << FakeChange([](FakeFeedWrangler& fake) { fake.setStream({12, "Must Read", {}, false, {3}}); })
        << QStringList{"folder 10 feed-folder Local []", "folder 11 feed-folder Everything []",
                       "folder 12 feed-folder Must Read []"}
        << false;
    QTest::newRow("search term gained: its feeds leave")
        << FakeChange([](FakeFeedWrangler& fake) { fake.setStream({10, "Local", "walk", false, {1, 2}}); })
        << QStringList{"folder 10 smart-stream Local []", "folder 11 feed-folder Everything []",
                       "folder 12 smart-stream Must Read [7001,7005]"}
        << true;
    QTest::newRow("stream listing no known feed")
        << FakeChange([](FakeFeedWrangler& fake) { fake.setStream({10, "Local", {}, false, {77}}); })
        << QStringList{"folder 10 feed-folder Local []", "folder 11 feed-folder Everything []",
                       "folder 12 smart-stream Must Read [7001,7005]"}
        << true;
    QTest::newRow("stream gone")
        << FakeChange([](FakeFeedWrangler& fake) { fake.removeStream(11); })
        << QStringList{"folder 10 feed-folder Local []", "folder 12 smart-stream Must Read [7001,7005]"} << true;
}

// Streams as folders: kinds, members, and a stream that changes kind getting a new folder.
void TestFeedWranglerSync::streams() {
    QFETCH(FakeChange, change);
    QFETCH(QStringList, folders);
    QFETCH(bool, sameFolder12);
    WranglerFixture f;
    QVERIFY(f.sync()->error().isNull());
    auto folder12 = [&] {
        FetchRequest request(FeedFolder::EntityName);
        request.setIncludesSubentities(false);
        request.setPredicate(Predicate::parse(QStringLiteral("account == %@ AND ext_id == '12'"), {kvc::wrap(f.account)}));
        const QList<ManagedObject*> found = f.main->executeFetchRequest(request);
        return found.size() == 1 ? found.first()->objectID() : ManagedObjectID();
    };
    const ManagedObjectID before = folder12();
    QVERIFY(!before.isNull());
    change(f.fake);
    const auto op = f.sync();
    QVERIFY2(op->error().isNull(), qPrintable(op->error().debugDescription()));
    QCOMPARE(f.store().filter(QRegularExpression("^folder ")), folders);
    QCOMPARE(folder12() == before, sameFolder12);
    QCOMPARE(f.store(), f.expected(weekAgo()));
}

void TestFeedWranglerSync::listsThatAreNoListKeepEverything_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("foldersError");
    QTest::newRow("streams: the folders error") << "/api/v2/streams/list" << true;
    QTest::newRow("subscriptions: the feeds are left alone") << "/api/v2/subscriptions/list" << false;
}

// A reply without its list says nothing of which feeds or folders went: every feed, folder and
// story stays. Streams that are no list end the run with the folders error.
void TestFeedWranglerSync::listsThatAreNoListKeepEverything() {
    QFETCH(QString, path);
    QFETCH(bool, foldersError);
    WranglerFixture f;
    QVERIFY(f.sync()->error().isNull());
    const QStringList before = f.store();
    f.fake.answerNonList(path);
    f.fake.clearRequests();
    const auto op = f.sync();
    QCOMPARE(f.store(), before);
    if (!foldersError) {
        QVERIFY2(op->error().isNull(), qPrintable(op->error().debugDescription()));
        return;
    }
    QCOMPARE(op->error().domain(), QStringLiteral("QVSyncOperationErrorDomain"));
    QCOMPARE(op->error().code(), 0);
    QCOMPARE(op->error().localizedDescription(), QStringLiteral("Unable to synchronize folders"));
    QVERIFY(f.requestsTo("/api/v2/feed_items/list_ids").isEmpty());
}

// A list whose items cannot be read (or, for ids, one item): nothing is deleted or marked, and the
// run ends with an error.
void TestFeedWranglerSync::unreadableListItems_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("feeds of numbers")
        << "/api/v2/subscriptions/list" << QByteArray(R"({"result":"success","error":null,"feeds":[1,2]})");
    QTest::newRow("streams of an error")
        << "/api/v2/streams/list"
        << QByteArray(
               R"({"result":"success","error":null,"streams":[{"status":500,"error":"maintenance"}]})");
    QTest::newRow("ids without ids") << "/api/v2/feed_items/list_ids"
                                     << QByteArray(
                                            R"({"result":"success","error":null,"feed_items":[{"x":1}]})");
}

void TestFeedWranglerSync::unreadableListItems() {
    QFETCH(QString, path);
    QFETCH(QByteArray, body);
    WranglerFixture f;
    QVERIFY(f.sync()->error().isNull());
    const QStringList before = f.store();
    f.fake.failRoute("GET", path, FakeHttpReply::json(body));
    const auto op = f.sync();
    QVERIFY(!op->error().isNull());
    QCOMPARE(f.store(), before);
}

// Lists the run mirrors with an item that cannot be read among readable ones: what can be read is
// taken (feed 1 retitled, something new), nothing is deleted, the run succeeds.
void TestFeedWranglerSync::partlyUnreadableListsDeleteNothing_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QStringList>("changed"); // the lines that differ from the first sync's
    QTest::newRow("a feed without id")
        << "/api/v2/subscriptions/list"
        << QByteArray(R"({"result":"success","error":null,"feeds":[)"
                      R"({"feed_id":1,"title":"Gazette","feed_url":"https://gazette.example/feed",)"
                      R"("site_url":"https://gazette.example"},{"title":"y"},)"
                      R"({"feed_id":4,"title":"New","feed_url":"https://new.example/feed"}]})")
        << QStringList{"feed 1 Gazette <https://gazette.example> [Everything,Local]",
                       "feed 4 New <https://new.example/feed> [Everything]"};
    QTest::newRow("a stream without id")
        << "/api/v2/streams/list"
        << QByteArray(R"({"result":"success","error":null,"streams":[)"
                      R"({"stream_id":10,"title":"Near","search_term":null,"all_feeds":false,)"
                      R"("feeds":[{"feed_id":1},{"feed_id":2}]},{"title":"x"},)"
                      R"({"stream_id":13,"title":"Later","search_term":null,"all_feeds":false,)"
                      R"("feeds":[{"feed_id":3}]}]})")
        << QStringList{"feed 1 Harbour Gazette <https://gazette.example> [Everything,Near]",
                       "feed 2 Hill Walkers <https://walkers.example/rss> [Everything,Near]",
                       "feed 3 Kitchen Notes <https://kitchen.example> [Everything,Later]",
                       "folder 10 feed-folder Near []", "folder 13 feed-folder Later []"};
    // A stream's own list of feeds: the feeds it had stay in it, one it names joins.
    const auto streams = [](const QByteArray& localFeeds) {
        return QByteArray(R"({"result":"success","error":null,"streams":[)"
                          R"({"stream_id":10,"title":"Near","search_term":null,"all_feeds":false,"feeds":)") +
               localFeeds +
               R"(},{"stream_id":11,"title":"Everything","search_term":null,"all_feeds":true,"feeds":[]},)"
               R"({"stream_id":12,"title":"Must Read","search_term":"ferry","all_feeds":false,"feeds":[]}]})";
    };
    QTest::newRow("a stream's feeds not a list")
        << "/api/v2/streams/list" << streams(R"("1,2")")
        << QStringList{"feed 1 Harbour Gazette <https://gazette.example> [Everything,Near]",
                       "feed 2 Hill Walkers <https://walkers.example/rss> [Everything,Near]",
                       "folder 10 feed-folder Near []"};
    QTest::newRow("a stream's feed without id")
        << "/api/v2/streams/list" << streams(R"([{"feed_id":3},{"id":1}])")
        << QStringList{"feed 1 Harbour Gazette <https://gazette.example> [Everything,Near]",
                       "feed 2 Hill Walkers <https://walkers.example/rss> [Everything,Near]",
                       "feed 3 Kitchen Notes <https://kitchen.example> [Everything,Near]",
                       "folder 10 feed-folder Near []"};
}

void TestFeedWranglerSync::partlyUnreadableListsDeleteNothing() {
    QFETCH(QString, path);
    QFETCH(QByteArray, body);
    QFETCH(QStringList, changed);
    WranglerFixture f;
    QVERIFY(f.sync()->error().isNull());
    const QDateTime firstSync = f.account->last_sync();
    const QStringList before = f.store();
    f.fake.failRoute("GET", path, FakeHttpReply::json(body));
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("^Feed Wrangler: .* cannot be read: 1$")));
    const auto op = f.sync();
    QVERIFY2(op->error().isNull(), qPrintable(op->error().debugDescription()));
    // The first sync's lines but for those of what changed, and the changed ones.
    const auto sameThing = [](const QString& a, const QString& b) {
        return a.section(u' ', 0, 1) == b.section(u' ', 0, 1);
    };
    QStringList expected;
    for (const QString& line : before)
        if (std::none_of(changed.cbegin(), changed.cend(),
                         [&](const QString& c) { return sameThing(c, line); }))
            expected.append(line);
    expected += changed;
    expected.sort();
    QCOMPARE(f.store(), expected);
    QVERIFY(f.account->last_sync() > firstSync);
}

// A subscriptions reply that lists one feed twice: the account has one feed of that id, as its first
// listing says, on the first sync and on a later one.
void TestFeedWranglerSync::repeatedFeedIdMakesOneFeed_data() {
    addFirstAndLaterSyncRows();
}

void TestFeedWranglerSync::repeatedFeedIdMakesOneFeed() {
    QFETCH(bool, syncedBefore);
    WranglerFixture f;
    if (syncedBefore)
        QVERIFY(f.sync()->error().isNull());
    f.fake.failRoute("GET", QStringLiteral("/api/v2/subscriptions/list"),
                     FakeHttpReply::json(R"({"result":"success","error":null,"feeds":[)"
                                         R"({"feed_id":1,"title":"Harbour Gazette","site_url":"https://gazette.example"},)"
                                         R"({"feed_id":2,"title":"Hill Walkers","feed_url":"https://walkers.example/rss"},)"
                                         R"({"feed_id":1,"title":"Gazette again","site_url":"https://again.example"},)"
                                         R"({"feed_id":3,"title":"Kitchen Notes","site_url":"https://kitchen.example"}]})"));
    const auto op = f.sync();
    QVERIFY2(op->error().isNull(), qPrintable(op->error().debugDescription()));
    QCOMPARE(f.store().filter(QRegularExpression(QStringLiteral("^feed "))),
             (QStringList{"feed 1 Harbour Gazette <https://gazette.example> [Everything,Local]",
                          "feed 2 Hill Walkers <https://walkers.example/rss> [Everything,Local]",
                          "feed 3 Kitchen Notes <https://kitchen.example> [Everything]"}));
}

// A server that answers every page of a paging loop with the same full page: the run ends with an
// error on the second.
void TestFeedWranglerSync::repeatedPagesEndRun_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("parameter");
    QTest::addColumn<int>("size");
    QTest::newRow("unread ids") << "/api/v2/feed_items/list_ids"
                                << "read" << 1000;
    QTest::newRow("starred ids") << "/api/v2/feed_items/list_ids"
                                 << "starred" << 1000;
    QTest::newRow("read pages") << "/api/v2/feed_items/list"
                                << "read" << 100;
}

void TestFeedWranglerSync::repeatedPagesEndRun() {
    QFETCH(QString, path);
    QFETCH(QString, parameter);
    QFETCH(int, size);
    WranglerFixture f;
    QJsonArray items;
    for (int i = 0; i < size; ++i)
        items.append(QJsonObject{{"feed_item_id", 7001 + i},
                                 {"feed_id", 1},
                                 {"title", QStringLiteral("Again %1").arg(i)},
                                 {"published_at", hoursAgo(1)},
                                 {"read", parameter == u"read"},
                                 {"starred", parameter == u"starred"}});
    const FakeHttpReply page = FakeService::jsonReply(
        QJsonObject{{"result", "success"}, {"error", QJsonValue::Null}, {"feed_items", items}});
    const auto asked = [parameter](const FakeHttpRequest& r) { return r.query.hasQueryItem(parameter); };
    for (int n = 1; n <= 5; ++n)
        f.fake.failNthCall("GET", path, n, page, asked);
    const auto op = f.sync();
    QVERIFY(!op->error().isNull());
    int pages = 0;
    for (const FakeHttpRequest& r : f.requestsTo(path))
        pages += asked(r);
    QCOMPARE(pages, 2);
    QVERIFY(!f.account->last_sync().isValid());
}

// An item changed between the id list and its fetch is stored with its own flags, whichever pass
// brought it.
void TestFeedWranglerSync::newStoryTakesItsOwnFlags() {
    WranglerFixture f;
    const auto fetched = [](qint64 id, bool read, bool starred) {
        const QJsonArray items{QJsonObject{{"feed_item_id", id},
                                           {"feed_id", 1},
                                           {"title", QStringLiteral("Changed %1").arg(id)},
                                           {"body", "<p>Text</p>"},
                                           {"published_at", hoursAgo(1)},
                                           {"read", read},
                                           {"starred", starred}}};
        return FakeService::jsonReply(
            QJsonObject{{"result", "success"}, {"error", QJsonValue::Null}, {"feed_items", items}});
    };
    // 7001, listed unread, was read by the time the unread pass fetched it; 7007, listed starred
    // and read, was made unread by the time the starred pass fetched it.
    const QString get = QStringLiteral("/api/v2/feed_items/get");
    f.fake.failNthCall("GET", get, 1, fetched(7001, true, false));
    f.fake.failNthCall("GET", get, 2, fetched(7007, false, true));
    f.sync();
    QVERIFY(f.story(QStringLiteral("7001")));
    QVERIFY(f.story(QStringLiteral("7001"))->is_archived());
    QVERIFY(f.story(QStringLiteral("7007")));
    QVERIFY(!f.story(QStringLiteral("7007"))->is_archived());
    QVERIFY(f.story(QStringLiteral("7007"))->is_favorited());
}

void TestFeedWranglerSync::idPagesAndChunks_data() {
    QTest::addColumn<int>("unread");
    QTest::addColumn<int>("pages");
    QTest::addColumn<QList<int>>("chunks");
    QTest::newRow("999 ids: one page") << 999 << 1 << QList<int>{100, 100, 100, 100, 100, 100, 100, 100, 100, 99};
    QTest::newRow("1000 ids: the next page is asked for")
        << 1000 << 2 << QList<int>{100, 100, 100, 100, 100, 100, 100, 100, 100, 100};
    QTest::newRow("1234 ids: 13 requests")
        << 1234 << 2 << QList<int>{100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 34};
}

// Unread ids come 1000 a page until a page holds fewer; the missing items come 100 at a time and
// every one is stored.
void TestFeedWranglerSync::idPagesAndChunks() {
    QFETCH(int, unread);
    QFETCH(int, pages);
    QFETCH(QList<int>, chunks);
    WranglerFixture f;
    f.fake.setItemState(7007, true, false); // the one starred item is then an unread one, stored by then
    for (int i = 8; i < unread; ++i) // the fixture's eight items: five unread, three read
        f.fake.addItem({30000 + i, 2, QStringLiteral("Item %1").arg(i), false, false, hoursAgo(3)});
    for (int i = 0; i < 3; ++i)
        f.fake.addItem({40000 + i, 2, QStringLiteral("Unread %1").arg(i), false, false, hoursAgo(3)});
    const auto op = f.sync();
    QVERIFY2(op->error().isNull(), qPrintable(op->error().debugDescription()));
    int unreadPages = 0;
    for (const FakeHttpRequest& r : f.requestsTo("/api/v2/feed_items/list_ids"))
        if (r.query.hasQueryItem("read")) {
            QCOMPARE(r.query.queryItemValue("offset").toInt(), unreadPages * 1000);
            ++unreadPages;
        }
    QCOMPARE(unreadPages, pages);
    QList<int> sizes;
    for (const FakeHttpRequest& r : f.requestsTo("/api/v2/feed_items/get"))
        sizes << r.query.queryItemValue("feed_item_ids", QUrl::FullyDecoded).split(',').size();
    QCOMPARE(sizes, chunks);
    QCOMPARE(f.store().filter(" unread").size(), unread);
    QCOMPARE(f.store(), f.expected(weekAgo()));
}

void TestFeedWranglerSync::readPass_data() {
    QTest::addColumn<QList<double>>("ages"); // hours, of read items with ids 50001, 50002, ...
    QTest::addColumn<int>("pages");
    QTest::addColumn<int>("stored");
    QTest::newRow("7 read items on one page") << QList<double>{1, 2, 3, 4, 5, 6, 7} << 1 << 7;
    QList<double> many;
    for (int i = 0; i < 250; ++i)
        many << 1 + i * 0.1;
    QTest::newRow("250 items on three pages") << many << 3 << 250;
    QList<double> past;
    for (int i = 0; i < 150; ++i)
        past << (i < 120 ? 1 + i * 0.1 : 24 * 10 + i);
    QTest::newRow("page two reaches past the window: paging ends") << past << 2 << 120;
    // Ids out of date order: the oldest item has the lowest id, newer ones come after it by id.
    QTest::newRow("an older item first by id stops nothing newer") << QList<double>{24 * 30, 1, 2} << 1 << 2;
}

// Read items come newest first, 100 a page; the last page, short or reaching past the window
// start, is stored before paging ends; items older than the window are left out.
void TestFeedWranglerSync::readPass() {
    QFETCH(QList<double>, ages);
    QFETCH(int, pages);
    QFETCH(int, stored);
    WranglerFixture f;
    // Only these read items: the fixture's three are made unread.
    for (qint64 id : {7006, 7007, 7008})
        f.fake.setItemState(id, false, id == 7007);
    for (int i = 0; i < ages.size(); ++i)
        f.fake.addItem({50001 + i, 3, QStringLiteral("Read %1").arg(i), true, false, hoursAgo(ages[i])});
    const auto op = f.sync();
    QVERIFY2(op->error().isNull(), qPrintable(op->error().debugDescription()));
    QCOMPARE(f.requestsTo("/api/v2/feed_items/list").size(), pages);
    QCOMPARE(f.store().filter(QRegularExpression("^story 50\\d{3} read")).size(), stored);
    QCOMPARE(f.store(), f.expected(weekAgo()));
}

// A run that stored unread items and then failed on its read pass is followed by one that still
// fetches the reads it missed: the window does not start after them.
void TestFeedWranglerSync::failedReadPassIsCaughtUpNextRun() {
    WranglerFixture f;
    QVERIFY(f.sync()->error().isNull());
    Clock::setNow(Clock::now().addSecs(3 * 3600));
    f.fake.addItem({60001, 1, "Fresh unread", false, false, hoursAgo(0.1)});
    f.fake.addItem({60002, 1, "Read meanwhile", true, false, hoursAgo(2)});
    f.fake.failNthCall("GET", "/api/v2/feed_items/list", 1, FakeHttpReply::status(503));
    QVERIFY(!f.sync()->error().isNull());
    QVERIFY(f.story("60001"));
    QVERIFY(!f.story("60002"));
    Clock::setNow(Clock::now().addSecs(3600));
    const auto op = f.sync();
    Clock::setNow({});
    QVERIFY2(op->error().isNull(), qPrintable(op->error().debugDescription()));
    QVERIFY(f.story("60002"));
    QVERIFY(f.story("60002")->is_archived());
}

// Without a client (credentials unreadable) the run fails before asking the service anything.
void TestFeedWranglerSync::withoutClientNothingIsAsked() {
    WranglerFixture f;
    Account::setServiceFactory([](Account* a) -> std::unique_ptr<Service> {
        return std::make_unique<NoClientService>(a);
    });
    const auto op = f.sync();
    QCOMPARE(op->error().localizedDescription(), QStringLiteral("Failed to fetch subscriptions"));
    for (const FakeHttpRequest& r : f.fake.requests())
        QVERIFY2(!r.path.startsWith("/api/"), qPrintable(r.path));
    QVERIFY(!f.account->last_sync().isValid());
}

void TestFeedWranglerSync::subscribe_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("error");   // the completion's description
    QTest::addColumn<QStringList>("feeds"); // the account's feeds afterwards, "<id>@<folders>"
    QTest::newRow("new feed") << "new" << QString() << QStringList{"1@Local", "503@"};
    QTest::newRow("feed stored already without folders") << "known" << QString() << QStringList{"1@Local", "503@"};
    QTest::newRow("reply without a feed") << "nofeed" << "Failed to fetch feed" << QStringList{"1@Local"};
    QTest::newRow("service object gone before the reply") << "gone" << QString() << QStringList{"1@Local"};
}

// Subscribing asks the service first; the reply's feed is stored once, unless the service object
// that asked is gone by then: its completion still runs once, and nothing is stored.
void TestFeedWranglerSync::subscribe() {
    QFETCH(QString, kind);
    QFETCH(QString, error);
    QFETCH(QStringList, feeds);
    WranglerFixture f;
    FeedFolder* local = f.account->addFeedFolderWithTitle("Local", 0, "feed-folder");
    for (const char* id : {"1", "503"}) {
        if (QByteArray(id) == "503" && kind != "known")
            continue;
        Feed* feed = FeedService::insertLocalFeed(f.account, id, QByteArray(id) == "1" ? local : nullptr);
        feed->setTitle(id);
    }
    QVERIFY(f.main->save());
    if (kind == "nofeed")
        f.fake.failNthCall("GET", "/api/v2/subscriptions/add_feed_and_wait", 1,
                        FakeHttpReply::json(R"({"result":"success","error":null})"));
    CompletionWaiter<Error> done;
    f.account->serviceObject()->addFeedWithUrl("https://new.example/feed", local, done.callback());
    if (kind == "gone")
        f.account->setService(QStringLiteral("feedwrangler")); // a new service object replaces it
    QVERIFY(done.wait());
    QTest::qWait(50);
    QCOMPARE(done.calls(), 1);
    QCOMPARE(done.get<0>().isNull(), error.isEmpty());
    if (!error.isEmpty())
        QCOMPARE(done.get<0>().localizedDescription(), error);
    QCOMPARE(f.fake.feedIds().contains(503), kind != "nofeed"); // the fixture's three feeds, then 503
    QStringList stored;
    FetchRequest request(Feed::EntityName);
    request.setPredicate(Predicate::parse(QStringLiteral("account == %@"), {kvc::wrap(f.account)}));
    for (ManagedObject* o : f.main->executeFetchRequest(request)) {
        QStringList in;
        for (ManagedObject* folder : static_cast<Feed*>(o)->feedFolders())
            in << static_cast<FeedFolder*>(folder)->title();
        stored << static_cast<Feed*>(o)->folder_id() + '@' + in.join(u',');
    }
    stored.sort();
    QCOMPARE(stored, feeds);
}

QTEST_MAIN(TestFeedWranglerSync)
#include "tst_feedwranglersync.moc"
