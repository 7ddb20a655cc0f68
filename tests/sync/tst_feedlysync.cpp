/*
 * Runs the Feedly sync operation against a fake Feedly service and checks what ends up in the
 * store and what the service was asked. A test fills the fake, runs a sync through FeedlyFixture,
 * then compares snapshots of the store, taken as string maps, with literal values or with the
 * fake's own view. Failures and odd replies are planted in the fake before the sync they are meant
 * for, and its request log is cleared where a test looks at one run alone. The fixture writes the
 * service address and client secret to the shared user defaults and the tokens to the keyring, and
 * the reachability check in BookmarkActions is shared by the whole process.
 */
#include "BookmarkActions.h"
#include "CompletionWaiter.h"
#include "FakeFeedly.h"
#include "Feed.h"
#include "FeedFolder.h"
#include "FeedStory.h"
#include "FeedlySyncOperation.h"
#include "FetchRequest.h"
#include "KeyValueCoding.h"
#include "KSKeychain.h"
#include "OfflineOperation.h"
#include "QVFeedlyClient.h"
#include "Service.h"
#include "SyncOperationFactory.h"
#include "SyncTestSupport.h"
#include "TestServices.h"
#include "UserDefaults.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using Route = FakeFeedly::Route;
// Route values travel through QtTest data columns, which need a registered metatype. The macro has
// to stand outside any namespace, so it comes before the anonymous one.
Q_DECLARE_METATYPE(FakeFeedly::Route)

namespace {

// The fake is built with this value and the fixture stores the same one in the user defaults for
// the client, so the two sides agree.
const QString Secret = QStringLiteral("QWX7PL3RZ9NKTV4MBYCS2HDJ");
const QString Tech = FakeFeedly::categoryId(QStringLiteral("tech"));
const QString News = FakeFeedly::categoryId(QStringLiteral("news"));
// fillSmallAccount() labels this category "Pinned", yet the store is expected to call it "Must
// Read"; see fakeFolders().
const QString Must = FakeFeedly::categoryId(QStringLiteral("global.must"));
const QString FeedA = QStringLiteral("feed/https://a.example/rss");
const QString FeedB = QStringLiteral("feed/https://b.example/atom");
// The upper-case prefix checks that "feed/" is cut in any letter case. The id itself is stored as
// the service wrote it, so feeds() still lists it with "FEED/".
const QString FeedC = QStringLiteral("FEED/https://www.harbour.example/news.xml");

FakeHttpReply serverError() {
    return FakeService::jsonReply(QJsonObject{{"errorCode", 500}, {"errorMessage", "boom"}}, 500);
}

// The cast comes before the multiplication because an int would overflow: 400 days are 576,000
// minutes, or 34,560,000,000 ms, far above the int limit of 2,147,483,647.
qint64 minutesAgo(int minutes) {
    return QDateTime::currentMSecsSinceEpoch() - qint64(minutes) * 60000;
}

// An entry of `feed` published `age` minutes ago; read ones were read just now.
FakeFeedly::Entry entry(const QString& id, const QString& feed, bool read, bool saved, int age = 30) {
    FakeFeedly::Entry e;
    e.id = id;
    e.streamId = feed;
    e.title = QStringLiteral("Story %1").arg(id);
    // JSON numbers are doubles. Today's millisecond times are far below 2^53, so they are held
    // exactly.
    e.published = double(minutesAgo(age));
    e.updated = e.published;
    e.html = QStringLiteral("<p>%1</p>").arg(id);
    e.url = QStringLiteral("https://stories.example/%1").arg(id);
    e.read = read;
    e.saved = saved;
    // The time of reading is separate from the time of publishing. An entry ten days old can thus
    // have been read just now, which readEntriesOlderThanTheWindowStayOut relies on.
    e.readAtMs = read ? QDateTime::currentMSecsSinceEpoch() : 0;
    return e;
}

// A story's state in the store: "r" read, "u" unread, "*" starred.
QString state(bool archived, bool favorited) {
    // Gives one of "r", "r*", "u" or "u*", so a failed comparison shows both flags at once.
    return QString(archived ? u'r' : u'u') + (favorited ? QStringLiteral("*") : QString());
}

// A Feedly account in a fresh store whose tokens the keyring holds, synced from a fake.
struct FeedlyFixture {
    ModelFixture f;
    FakeFeedly fake{QVFeedlyClient::ClientId, Secret, QVFeedlyClient::redirectURL()};
    // A plain pointer to an object registered in f.main; it is usable for as long as that context
    // lives.
    Account* account = nullptr;
    std::shared_ptr<RecordingDelegates> delegates = std::make_shared<RecordingDelegates>();
    QString accessToken;

    // The default expiry of 20 days is well beyond the last day before expiry, in which the token
    // is checked before every call. Tests about renewal pass one hour instead.
    explicit FeedlyFixture(const QDateTime& expire = QDateTime::currentDateTimeUtc().addDays(20)) {
        // On disk, as the program keeps it: the store answers the sync's reads with queries.
        f.main.reset();
        // The old context was dropped first, so none is left attached to the coordinator being
        // replaced here.
        f.coordinator = std::make_unique<PersistentStoreCoordinator>(f.model);
        Error error;
        if (!f.coordinator->addPersistentStoreWithType(PersistentStore::SQLiteStoreType,
                                                       QDir(f.dir.path()).filePath("store.sqlite"), &error))
            qFatal("store: %s", qPrintable(error.debugDescription()));
        // The new context is made after the store was added, so its first fetch already finds the
        // SQLite file behind it.
        f.main = std::make_unique<ManagedObjectContext>(ManagedObjectContext::ConcurrencyType::MainQueue);
        f.main->setPersistentStoreCoordinator(f.coordinator.get());
        // The sync writes the same rows that tests change through f.main. When a save here
        // conflicts with the store, the stored value wins, property by property.
        f.main->setMergePolicy(ManagedObjectContext::MergePolicy::MergeByPropertyStoreTrump);
        // Sends the client to the fake instead of the real service. These defaults outlive the
        // fixture, so each new fixture overwrites them with the address of its own fake.
        UserDefaults::standardUserDefaults().setObject(fake.url("/").toString(), QVFeedlyClient::EndpointKey);
        UserDefaults::standardUserDefaults().setObject(Secret, QVFeedlyClient::ClientSecretKey);
        // The same number, 11, for which factoryMakesTheFeedlySync expects a FeedlySyncOperation.
        account = f.account(11, QStringLiteral("reader@example.com"));
        // The access token is kept as the account's token secret and the refresh token as its
        // token. tokenRenewedMidSyncIsKept reads both back from the keyring, the second under an
        // item name with a suffix.
        accessToken = fake.issueAccessToken();
        if (!account->setTokenSecret(accessToken) || !account->setToken(FakeFeedly::RefreshToken))
            qWarning("the keyring took no tokens");
        account->setToken_expire(expire);
        // Without this save the account would exist only in f.main, and other contexts on the same
        // coordinator could not load its row.
        f.main->save();
    }
    // A destructor body runs before the members are destroyed, so the context and its coordinator
    // are still there for the delete and the save.
    ~FeedlyFixture() {
        f.main->deleteObject(account);
        f.main->save();
    }

    // The small account: three categories, three subscriptions (one without a title), stories.
    void fillSmallAccount() {
        fake.addCategory(Tech, "Tech");
        fake.addCategory(News, "News");
        fake.addCategory(Must, "Pinned");
        fake.addSubscription({FeedA, "Alpha", {{Tech, "Tech"}, {Must, "Pinned"}}, "https://a.example/"});
        fake.addSubscription({FeedB, "Beta", {{News, "News"}}, {}});
        // Without a title, this feed gets its name from the website's host. Its category is not
        // among those added above, so the feed is expected to end up in no folder.
        fake.addSubscription({FeedC, {}, {{"user/u-42/category/unknown", "Gone"}}, "https://www.harbour.example/"});
        // The five entries cover all four states: e01 and e05 are "u", e02 is "u*", e03 is "r" and
        // e04 is "r*". Most expected values below start from these.
        fake.addEntry(entry("e01", FeedA, false, false));
        fake.addEntry(entry("e02", FeedA, false, true));
        fake.addEntry(entry("e03", FeedB, true, false));
        fake.addEntry(entry("e04", FeedB, true, true));
        fake.addEntry(entry("e05", FeedC, false, false));
    }

    // Makes a new operation and a new queue for each run, so a test can sync several times in a
    // row with nothing but the store, the defaults and the fake carrying over. A null error means
    // success; a run that does not end in time comes back as an error of the domain "test".
    Error sync() {
        auto op = std::make_shared<FeedlySyncOperation>(account);
        // The same recording object serves as both delegates. Through it a test sets the selected
        // stories or counts the update calls.
        op->setMainWindowControllerDelegate(delegates);
        op->setAppControllerDelegate(delegates);
        OperationQueue queue;
        if (!runToEnd(op, queue))
            return Error::make("test", 1, "the sync did not end");
        if (op->error())
            qInfo("sync ended with: %s", qPrintable(op->error().debugDescription()));
        return op->error();
    }

    // Stars the story while the service cannot be reached: the star waits in the offline queue.
    bool starOffline(FeedStory* story) {
        // The check is global, so it has to be set back before returning. There is no early return
        // between the two calls, which keeps a failed wait from leaving the service unreachable
        // for the following sync.
        BookmarkActions::setReachabilityCheck([] { return false; });
        // The flag on the story is set by the caller; the action called next takes care of passing
        // the change on.
        story->setIs_favorited(true);
        CompletionWaiter<Error> done;
        BookmarkActions::markBookmarkFavorited(story, true, done.callback());
        // The save runs only if the callback came. It puts the star and the queued operation into
        // the store, where the next sync has to find them.
        const bool queued = done.wait() && f.main->save();
        BookmarkActions::setReachabilityCheck([] { return true; });
        return queued;
    }
    // Fetches the account's objects of one entity through f.main, in no promised order. With
    // subentities off, rows of entities derived from the named one are left out; the cast drops
    // whatever is not a T.
    template <class T> QList<T*> fetch(const QString& entity, bool subentities = true) const {
        FetchRequest request(entity);
        request.setIncludesSubentities(subentities);
        request.setPredicate(Predicate::parse("account == %@", {kvc::wrap(account)}));
        QList<T*> out;
        for (ManagedObject* o : f.main->executeFetchRequest(request))
            if (auto* t = dynamic_cast<T*>(o))
                out.append(t);
        return out;
    }
    // bookmark id -> state
    QMap<QString, QString> stories() const {
        // The map is keyed by story id, so copies of one story, in the same feed or in others,
        // collapse into a single entry. Tests that count copies use feedsOfStories() instead.
        QMap<QString, QString> out;
        for (ManagedObject* o : storiesOf(f.main.get(), account))
            if (auto* s = dynamic_cast<FeedStory*>(o))
                out.insert(s->bookmark_id(), state(s->is_archived(), s->is_favorited()));
        return out;
    }
    // Returns the first story with this id, or null. A sync may delete the stored story, so tests
    // look it up again after a run when its presence is in question.
    FeedStory* story(const QString& id) const {
        for (ManagedObject* o : storiesOf(f.main.get(), account))
            if (auto* s = dynamic_cast<FeedStory*>(o); s && s->bookmark_id() == id)
                return s;
        return nullptr;
    }
    // category id -> title
    QMap<QString, QString> folders() const {
        QMap<QString, QString> out;
        for (FeedFolder* folder : fetch<FeedFolder>(FeedFolder::EntityName, false))
            out.insert(folder->ext_id(), folder->title());
        return out;
    }
    // subscription id -> "title <link> [category ids]"
    QMap<QString, QString> feeds() const {
        QMap<QString, QString> out;
        for (Feed* feed : fetch<Feed>(Feed::EntityName)) {
            QStringList in;
            for (ManagedObject* folder : feed->feedFolders())
                in << static_cast<FeedFolder*>(folder)->ext_id();
            // The folders of a feed come in no fixed order. Sorting makes the line comparable, and
            // it is why the expected texts name Must before Tech.
            in.sort();
            out.insert(feed->folder_id(),
                       QStringLiteral("%1 <%2> [%3]").arg(feed->title(), feed->feed_link(), in.join(u' ')));
        }
        return out;
    }
    // Null when the feed is not stored; failingRoutes uses that to tell "gone" from "kept".
    Feed* feed(const QString& id) const {
        for (Feed* feed : fetch<Feed>(Feed::EntityName))
            if (feed->folder_id() == id)
                return feed;
        return nullptr;
    }
    FeedFolder* folder(const QString& id) const {
        for (FeedFolder* folder : fetch<FeedFolder>(FeedFolder::EntityName, false))
            if (folder->ext_id() == id)
                return folder;
        return nullptr;
    }
    // The fake's view of the same: what a store matching it holds.
    QMap<QString, QString> fakeFolders() const {
        // The "global.must" category gets the title "Must Read" whatever label the service gives
        // it. The other titles are taken over as they are.
        QMap<QString, QString> out = fake.categories();
        for (auto it = out.begin(); it != out.end(); ++it)
            if (it.key().endsWith("global.must"))
                it.value() = "Must Read";
        return out;
    }
    // Covers just the ids given. Compared with stories(), it also reveals a surplus story in the
    // store, since the two maps would then differ in size.
    QMap<QString, QString> fakeStories(const QStringList& ids) const {
        QMap<QString, QString> out;
        for (const QString& id : ids) {
            const FakeFeedly::Entry e = fake.entry(id);
            out.insert(id, state(e.read, e.saved));
        }
        return out;
    }
    // Gives the request bodies for Entries and the raw queries for any other route. Unread,
    // starred and read ids share one path, so asking for one of them returns the queries of all
    // three; callers that need a single list filter by stream name.
    QStringList sent(Route route) const {
        QStringList out;
        const QString path = route == Route::Entries ? "/v3/entries/.mget" : "/v3/streams/ids";
        for (const FakeHttpRequest& r : fake.requests())
            if (r.path == path)
                out << (route == Route::Entries ? QString::fromUtf8(r.body) : r.rawQuery);
        return out;
    }
};

} // namespace

// QtTest runs a slot ending in _data first and then the slot of the same name once for each row it
// added. init() runs before every one of those runs.
class TestFeedlySync : public QObject {
    Q_OBJECT

private slots:
    void init();
    void factoryMakesTheFeedlySync();
    void feedTitles_data();
    void feedTitles();
    void feedIdsLoseOnlyTheirPrefix_data();
    void feedIdsLoseOnlyTheirPrefix();
    void firstAndSecondSyncMatchTheService();
    void entryDates_data();
    void entryDates();
    void articleActionReachesServiceAndSurvives_data();
    void articleActionReachesServiceAndSurvives();
    void offlineStarIsReplayedFirst_data();
    void offlineStarIsReplayedFirst();
    void queuedChangeOutlivesAFailedRenewal_data();
    void queuedChangeOutlivesAFailedRenewal();
    void failingRoutes_data();
    void failingRoutes();
    void repliesThatAreNoList_data();
    void repliesThatAreNoList();
    void unreadableListItems_data();
    void unreadableListItems();
    void partlyUnreadableListsDeleteNothing_data();
    void partlyUnreadableListsDeleteNothing();
    void repeatedFeedIdMakesOneFeed_data();
    void repeatedFeedIdMakesOneFeed();
    void repeatedIdPageEndsRun();
    void idListsAreReadToTheirEnd_data();
    void idListsAreReadToTheirEnd();
    void entriesComeInChunksOfHundred();
    void seededAccountComesWhole();
    void readWindowCatchesUpAfterAFailedRun();
    void readEntriesOlderThanTheWindowStayOut();
    void oldStories_data();
    void oldStories();
    void duplicatesRemovedPerFeed();
    void tokenRenewedMidSyncIsKept();
    void serviceEditsReachTheStoreOnlyWhenAccepted_data();
    void serviceEditsReachTheStoreOnlyWhenAccepted();
};

// Replaces the network check with a fixed yes, so results do not depend on whether the machine is
// online.
void TestFeedlySync::init() {
    BookmarkActions::setReachabilityCheck([] { return true; });
}

// Nothing is synced here, so a bare ModelFixture is enough and no keyring is needed.
void TestFeedlySync::factoryMakesTheFeedlySync() {
    ModelFixture f;
    Account* a = f.account(11, "reader@example.com");
    const auto op = SyncOperationFactory::createSyncOperationForAccount(a);
    QVERIFY(op);
    QCOMPARE(op->className(), QStringLiteral("FeedlySyncOperation"));
}

void TestFeedlySync::feedTitles_data() {
    QTest::addColumn<QVariantMap>("subscription");
    QTest::addColumn<QString>("title");
    QTest::newRow("its title") << QVariantMap{{"id", "feed/https://x.example/"}, {"title", "Named"}} << "Named";
    // The presence of the key counts, not its content: the website could supply "y" here, but the
    // empty title stands.
    QTest::newRow("an empty title stays empty")
        << QVariantMap{{"id", "feed/https://x.example/"}, {"title", ""}, {"website", "https://www.y.example/"}}
        << "";
    QTest::newRow("www.name.com gives name")
        << QVariantMap{{"id", "feed/https://x.example/"}, {"website", "https://www.name.com/blog"}} << "name";
    QTest::newRow("two labels give the first")
        << QVariantMap{{"id", "feed/https://x.example/"}, {"website", "https://name.com/"}} << "name";
    QTest::newRow("one label is the host")
        << QVariantMap{{"id", "feed/https://x.example/"}, {"website", "http://localhost/"}} << "localhost";
    QTest::newRow("without website: the feed's host")
        << QVariantMap{{"id", "Feed/https://news.paper.example/rss"}} << "paper";
    QTest::newRow("no host: empty") << QVariantMap{{"id", "feed/not a url"}} << "";
}

void TestFeedlySync::feedTitles() {
    QFETCH(QVariantMap, subscription);
    QFETCH(QString, title);
    const QString got = FeedlySyncOperation::feedTitleFromJson(subscription);
    QCOMPARE(got, title);
    // QString compares a null string equal to an empty one, so the line above would accept either.
    // This one insists on an empty string that is not null.
    QVERIFY(!got.isNull());
}

void TestFeedlySync::feedIdsLoseOnlyTheirPrefix_data() {
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("link");
    QTest::newRow("feed/") << "feed/https://a.example/rss" << "https://a.example/rss";
    QTest::newRow("any case") << "FeEd/https://a.example/rss" << "https://a.example/rss";
    // The prefix is cut at the start only, and all five characters with the slash must match:
    // "feedly/x" shares just the first four, and "feed" is shorter than the prefix.
    QTest::newRow("prefix elsewhere stays") << "https://a.example/feed/rss" << "https://a.example/feed/rss";
    QTest::newRow("feedly/ is no prefix") << "feedly/x" << "feedly/x";
    QTest::newRow("short id") << "feed" << "feed";
}

void TestFeedlySync::feedIdsLoseOnlyTheirPrefix() {
    QFETCH(QString, id);
    QFETCH(QString, link);
    QCOMPARE(FeedlySyncOperation::strippedFeedId(id), link);
}

// A first sync brings the account in; after the service changed, a second leaves the store as
// the service holds it.
void TestFeedlySync::firstAndSecondSyncMatchTheService() {
    // The fixture puts its tokens into the keyring, so this check has to come before the fixture
    // is built.
    SKIM_REQUIRE_SECRET_SERVICE();
    FeedlyFixture x;
    x.fillSmallAccount();
    QVERIFY2(x.sync().isNull(), "first sync");
    QCOMPARE(x.folders(), x.fakeFolders());
    QCOMPARE(x.folders().value(Must), "Must Read");
    // Alpha links to its website. Beta has none, so its link is the feed id without the prefix.
    // The third feed is named after the middle label of its host, and its unknown category leaves
    // the brackets empty.
    QCOMPARE(x.feeds(), (QMap<QString, QString>{
                            {FeedA, QStringLiteral("Alpha <https://a.example/> [%1 %2]").arg(Must, Tech)},
                            {FeedB, QStringLiteral("Beta <https://b.example/atom> [%1]").arg(News)},
                            {FeedC, "harbour <https://www.harbour.example/> []"},
                        }));
    QCOMPARE(x.stories(), x.fakeStories({"e01", "e02", "e03", "e04", "e05"}));
    // The account gets its stamp when a run succeeds; failingRoutes checks that a failed run
    // leaves it alone.
    QVERIFY(x.account->last_sync().isValid());
    QCOMPARE(x.story("e01")->feed(), x.feed(FeedA));

    // The service changes: a category renamed, one gone, a feed moved, one gone, one new,
    // entries read, unread, starred and unstarred, a new one.
    x.fake.addCategory(Tech, "Technology");
    x.fake.removeCategory(News);
    // Adding a subscription under a known id replaces it. Beta leaves News, which is gone, and
    // joins Tech under its new name.
    x.fake.addSubscription({FeedB, "Beta", {{Tech, "Technology"}}, {}});
    x.fake.addSubscription({"feed/https://d.example/rss", "Delta", {}, {}});
    // The arguments are read, then starred: e01 goes from "u" to "r*", e02 from "u*" to "u" and
    // e03 from "r" to "u". e04 stays "r*" to show that an unchanged story is left as it was.
    x.fake.setEntryState("e01", true, true);
    x.fake.setEntryState("e02", false, false);
    x.fake.setEntryState("e03", false, false);
    x.fake.addEntry(entry("e06", "feed/https://d.example/rss", false, false));
    x.fake.removeSubscription(FeedC);
    QVERIFY2(x.sync().isNull(), "second sync");
    QCOMPARE(x.folders(), x.fakeFolders());
    QVERIFY(!x.folder(News));
    QCOMPARE(x.folder(Tech)->title(), "Technology");
    QCOMPARE(x.feeds(), (QMap<QString, QString>{
                            {FeedA, QStringLiteral("Alpha <https://a.example/> [%1 %2]").arg(Must, Tech)},
                            {FeedB, QStringLiteral("Beta <https://b.example/atom> [%1]").arg(Tech)},
                            {"feed/https://d.example/rss", "Delta <https://d.example/rss> []"},
                        }));
    // e05 went with its feed.
    QCOMPARE(x.stories(), x.fakeStories({"e01", "e02", "e03", "e04", "e06"}));
}

void TestFeedlySync::entryDates_data() {
    QTest::addColumn<QJsonValue>("published");
    QTest::addColumn<QJsonValue>("crawled");
    QTest::addColumn<qint64>("expected"); // ms; 0: about now
    // Dividing and multiplying by 1000 cuts the milliseconds, so 1,700,000,123,456 becomes
    // 1,700,000,123,000. The exact comparison then does not depend on the store keeping fractions
    // of a second. The two times lie 45 minutes apart, so taking the wrong one shows.
    const qint64 crawled = minutesAgo(90) / 1000 * 1000;
    const qint64 published = minutesAgo(45) / 1000 * 1000;
    QTest::newRow("published") << QJsonValue(double(published)) << QJsonValue(double(crawled)) << published;
    QTest::newRow("published as text") << QJsonValue(QString::number(published)) << QJsonValue() << published;
    // Both dates may come as a number or as text; the zero rows test each form in both fields.
    QTest::newRow("\"0\" takes crawled") << QJsonValue("0") << QJsonValue(double(crawled)) << crawled;
    QTest::newRow("0 takes crawled") << QJsonValue(0) << QJsonValue(QString::number(crawled)) << crawled;
    // A missing date is treated differently from a zero one: the story gets the time of the sync
    // although "crawled" is given.
    QTest::newRow("no published: now") << QJsonValue(QJsonValue::Undefined) << QJsonValue(double(crawled))
                                       << qint64(0);
}

// A story's date: "published", or "crawled" where "published" is "0"; now without either.
void TestFeedlySync::entryDates() {
    SKIM_REQUIRE_SECRET_SERVICE();
    QFETCH(QJsonValue, published);
    QFETCH(QJsonValue, crawled);
    QFETCH(qint64, expected);
    FeedlyFixture x;
    x.fake.addSubscription({FeedA, "Alpha", {}, {}});
    FakeFeedly::Entry e = entry("dated", FeedA, false, false);
    e.published = published;
    // A default QJsonValue is null, which JSON would carry as a value. Undefined stands for a
    // field that is absent.
    e.crawled = crawled.isNull() ? QJsonValue(QJsonValue::Undefined) : crawled;
    x.fake.addEntry(e);
    // Taken before the sync to bound "now" from below. The second of slack in the check allows for
    // a stored date cut to whole seconds.
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    QVERIFY(x.sync().isNull());
    FeedStory* story = x.story("dated");
    QVERIFY(story);
    const qint64 got = story->date_added().toMSecsSinceEpoch();
    if (expected)
        QCOMPARE(got, expected);
    else
        QVERIFY2(got >= before - 1000 && got <= QDateTime::currentMSecsSinceEpoch(), qPrintable(QString::number(got)));
}

void TestFeedlySync::articleActionReachesServiceAndSurvives_data() {
    // Each row starts from the small account: e01 is "u", e03 is "r" and e04 is "r*". Starring e01
    // must leave it unread, and unstarring e04 must leave it read.
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("after"); // the story's state, on both sides
    QTest::newRow("read") << "e01" << "read" << "r";
    QTest::newRow("unread") << "e03" << "unread" << "u";
    QTest::newRow("star") << "e01" << "star" << "u*";
    QTest::newRow("unstar") << "e04" << "unstar" << "r";
}

void TestFeedlySync::articleActionReachesServiceAndSurvives() {
    SKIM_REQUIRE_SECRET_SERVICE();
    QFETCH(QString, id);
    QFETCH(QString, action);
    QFETCH(QString, after);
    FeedlyFixture x;
    x.fillSmallAccount();
    QVERIFY(x.sync().isNull());
    FeedStory* story = x.story(id);
    QVERIFY(story);
    CompletionWaiter<Error> done;
    // The test changes the story first and then calls the action with the same value. The action's
    // callback brings the error, null on success.
    if (action == "read" || action == "unread") {
        story->setIs_archived(action == "read");
        BookmarkActions::markBookmarks({story}, x.account, action == "read", done.callback());
    } else {
        story->setIs_favorited(action == "star");
        BookmarkActions::markBookmarkFavorited(story, action == "star", done.callback());
    }
    QVERIFY(done.wait());
    QVERIFY2(done.get<0>().isNull(), qPrintable(done.get<0>().debugDescription()));
    QVERIFY(x.f.main->save());
    // Read only after the callback has come, because before that the request may still be on its
    // way.
    const FakeFeedly::Entry remote = x.fake.entry(id);
    QCOMPARE(state(remote.read, remote.saved), after);
    // This sync reads the service's lists again; had the change not reached them, it would be
    // undone in the store here.
    QVERIFY(x.sync().isNull());
    QCOMPARE(x.stories().value(id), after);
}

void TestFeedlySync::offlineStarIsReplayedFirst_data() {
    QTest::addColumn<bool>("replayFails");
    QTest::newRow("replayed, then the saved list has it") << false;
    QTest::newRow("replay refused: kept starred and queued") << true;
}

// A star given offline goes out before the sync reads the saved list; when it cannot go out, the
// story stays starred and stored, and the next sync sends it.
void TestFeedlySync::offlineStarIsReplayedFirst() {
    SKIM_REQUIRE_SECRET_SERVICE();
    QFETCH(bool, replayFails);
    FeedlyFixture x;
    x.fillSmallAccount();
    // Old enough to be deleted were it read and unstarred.
    FakeFeedly::Entry old = entry("old", FeedA, true, false, 60 * 24 * 400);
    // Clears the reading time that entry() set to now, so the entry was both published and read
    // long ago.
    old.readAtMs = 0;
    x.fake.addEntry(old);
    x.fake.setEntryState("e01", true, false);
    QVERIFY(x.sync().isNull());
    // The entry lies 400 days back, outside what a first sync brings in.
    QVERIFY(!x.story("old"));
    // Stored read and old: a story the deletion would take.
    x.fake.setEntryState("e01", true, false);
    FeedStory* story = x.story("e01");
    QVERIFY(story);
    // Read and two years old, e01 would be deleted by the next sync; now only its star protects
    // it.
    story->setDate_added(QDateTime::currentDateTimeUtc().addYears(-2));
    QVERIFY(x.f.main->save());

    QVERIFY(x.starOffline(story));
    // The star must not have reached the fake yet, otherwise the checks on the replay below would
    // prove nothing.
    QVERIFY(!x.fake.entry("e01").saved);

    // With an empty log, the positions found below belong to the next sync alone.
    x.fake.clearRequests();
    if (replayFails)
        x.fake.failCall(Route::SavedTag, 1, serverError());
    // The run succeeds in both rows: a replay the service answers with a 500 leaves the star in
    // the queue but does not fail the sync.
    QVERIFY(x.sync().isNull());
    const QList<FakeHttpRequest> requests = x.fake.requests();
    // -1 means not seen. The check after the loop therefore fails when either request is missing,
    // not just when they come in the wrong order.
    qsizetype tagAt = -1, idsAt = -1;
    for (qsizetype i = 0; i < requests.size(); ++i) {
        if (requests[i].path.startsWith("/v3/tags/") && tagAt < 0)
            tagAt = i;
        if (requests[i].path == "/v3/streams/ids" && idsAt < 0)
            idsAt = i;
    }
    QVERIFY(tagAt >= 0 && idsAt > tagAt);
    QCOMPARE(x.fake.entry("e01").saved, !replayFails);
    QVERIFY(x.story("e01"));
    // In the failing row the saved list lacks e01, so the queued star alone keeps the story from
    // being unstarred and then deleted as old and read.
    QCOMPARE(x.stories().value("e01"), "r*");
    QCOMPARE(x.account->toMany("offlineOperations").size(), replayFails ? 1 : 0);

    // The planted failure covered one call, so this time the star goes out and the queue empties.
    QVERIFY(x.sync().isNull());
    QVERIFY(x.fake.entry("e01").saved);
    QCOMPARE(x.stories().value("e01"), "r*");
    QCOMPARE(x.account->toMany("offlineOperations").size(), 0);
}

void TestFeedlySync::queuedChangeOutlivesAFailedRenewal_data() {
    QTest::addColumn<bool>("renewalFails"); // else the renewal works and the star call fails
    QTest::addColumn<int>("status");        // 0: the connection closes without an answer
    QTest::addColumn<bool>("kept");
    QTest::newRow("renewal unavailable") << true << 503 << true;
    QTest::newRow("renewal server error") << true << 500 << true;
    QTest::newRow("renewal unauthorized") << true << 401 << true;
    QTest::newRow("renewal connection lost") << true << 0 << true;
    // The dividing line for the star call itself: 400 and 404 are refusals and drop the queued
    // star, while 503 says nothing about the star and keeps it.
    QTest::newRow("star refused") << false << 400 << false;
    QTest::newRow("star not found") << false << 404 << false;
    QTest::newRow("star unavailable") << false << 503 << true;
}

// The access token lapsed while a star waited offline. A renewal that could not be done refuses
// nothing: the star stays queued and the next sync sends it. Only a star the service refuses is
// dropped.
void TestFeedlySync::queuedChangeOutlivesAFailedRenewal() {
    SKIM_REQUIRE_SECRET_SERVICE();
    QFETCH(bool, renewalFails);
    QFETCH(int, status);
    QFETCH(bool, kept);
    FeedlyFixture x(QDateTime::currentDateTimeUtc().addSecs(3600)); // checked before every call
    x.fillSmallAccount();
    QVERIFY(x.sync().isNull());
    FeedStory* story = x.story("e01");
    QVERIFY(story);
    QVERIFY(x.starOffline(story));
    QCOMPARE(x.account->toMany("offlineOperations").size(), 1);

    // The fake stops accepting the token although the account's own expiry still lies an hour
    // ahead. The client has to learn from the service that it needs a new one.
    x.fake.expireAccessTokens();
    // A status of 0 cuts the connection before any response is written, so the client sees a
    // network error and no status code.
    const FakeHttpReply reply = status
                                    ? FakeService::jsonReply(QJsonObject{{"errorCode", status}}, status)
                                    : FakeHttpReply::status(200).withCut(FakeHttpReply::Cut::BeforeResponse);
    // A failure set with failRoute stays until clearFailures(), so repeated renewals fail too. One
    // set with failCall hits a single numbered call.
    if (renewalFails)
        x.fake.failRoute("POST", "/v3/auth/token", reply);
    else
        x.fake.failCall(Route::SavedTag, 1, reply);
    const int grants = x.fake.tokenGrants();
    x.fake.clearRequests();
    // A failed renewal ends the run with an error. A failed star call does not, whether the star
    // is dropped or kept.
    QCOMPARE(x.sync().isNull(), !renewalFails);
    // A working renewal happens once: the new token then serves the rest of the run.
    QCOMPARE(x.fake.tokenGrants(), grants + (renewalFails ? 0 : 1));
    QVERIFY(!x.fake.entry("e01").saved);
    QCOMPARE(x.account->toMany("offlineOperations").size(), kept ? 1 : 0);

    // Once the service answers again, a kept star goes out; a dropped one is not sent again.
    x.fake.clearFailures();
    // Both queues end up empty, but for different reasons: a kept star has now been sent, while a
    // dropped one is absent from the service as well.
    QVERIFY(x.sync().isNull());
    QCOMPARE(x.fake.entry("e01").saved, kept);
    QCOMPARE(x.account->toMany("offlineOperations").size(), 0);
}

void TestFeedlySync::failingRoutes_data() {
    QTest::addColumn<Route>("route");
    QTest::addColumn<int>("nth");
    QTest::addColumn<QString>("expected"); // e01 e02 state, "gone"/"kept" feed C, "new"/"-" e07
    QTest::addColumn<QList<Route>>("notCalled");
    // Before the failing run the service made e01 read, unstarred e02, dropped feed C and added
    // e07 (unread), e08 (read and starred) and e09 (read); an old read story waits for deletion.
    QTest::newRow("categories") << Route::Categories << 1 << "u u* kept -"
                                << QList<Route>{Route::Subscriptions, Route::UnreadIds, Route::ReadIds};
    QTest::newRow("subscriptions") << Route::Subscriptions << 1 << "u u* kept -"
                                   << QList<Route>{Route::UnreadIds, Route::StarredIds, Route::ReadIds};
    QTest::newRow("unread ids") << Route::UnreadIds << 1 << "u u* gone -"
                                << QList<Route>{Route::Entries, Route::StarredIds, Route::ReadIds};
    // Each of the three passes misses exactly one stored entry, e07, e08 and then e09, and so
    // sends one entries request. The first, second and third call on this route thus belong to the
    // unread, starred and read pass. e01 stays "u" here because nothing is marked read until the
    // missing unread entries have arrived.
    QTest::newRow("unread entries") << Route::Entries << 1 << "u u* gone -"
                                    << QList<Route>{Route::StarredIds, Route::ReadIds};
    // The unread pass is complete, so e01 is "r" and e07 is stored; e02 keeps its star because the
    // starred list could not be read.
    QTest::newRow("starred ids") << Route::StarredIds << 1 << "r u* gone new" << QList<Route>{Route::ReadIds};
    QTest::newRow("starred entries") << Route::Entries << 2 << "r u* gone new" << QList<Route>{Route::ReadIds};
    QTest::newRow("read ids") << Route::ReadIds << 1 << "r u gone new" << QList<Route>{};
    QTest::newRow("read entries") << Route::Entries << 3 << "r u gone new" << QList<Route>{};
}

// A failed call keeps its error and ends the run there: what was saved before stays, nothing is
// marked after a failed part, nothing is deleted and the account is not stamped.
void TestFeedlySync::failingRoutes() {
    SKIM_REQUIRE_SECRET_SERVICE();
    QFETCH(Route, route);
    QFETCH(int, nth);
    QFETCH(QString, expected);
    QFETCH(QList<Route>, notCalled);
    FeedlyFixture x;
    x.fillSmallAccount();
    QVERIFY(x.sync().isNull());
    // Put straight into the store, since a sync would not bring in a story this old. Read,
    // unstarred and two years old, it would be deleted by a run that reached its end.
    FeedStory* old = x.f.main->insertNewObject<FeedStory>(FeedStory::EntityName);
    old->setToOne("account", x.account);
    old->setFeed(x.feed(FeedA));
    old->setBookmark_id("old");
    old->setIs_archived(true);
    old->setDate_added(QDateTime::currentDateTimeUtc().addYears(-2));
    // Three days back, so a stamp set by the failing run could not be mistaken for it.
    const QDateTime stamped = QDateTime::currentDateTimeUtc().addDays(-3);
    x.account->setLast_sync(stamped);
    QVERIFY(x.f.main->save());

    x.fake.setEntryState("e01", true, false);
    x.fake.setEntryState("e02", false, false);
    x.fake.removeSubscription(FeedC);
    x.fake.addEntry(entry("e07", FeedA, false, false));
    x.fake.addEntry(entry("e08", FeedA, true, true));
    x.fake.addEntry(entry("e09", FeedA, true, false));
    x.fake.addCategory(FakeFeedly::categoryId("added"), "Added");
    // The call number counts from here: the first sync already used these routes, and 1 still
    // means the next call.
    x.fake.failCall(route, nth, serverError());
    x.fake.clearRequests();
    // Call counts are compared before and after, so the calls made by the first sync do not
    // matter.
    QList<int> before;
    for (Route r : notCalled)
        before << x.fake.calls(r);

    const Error error = x.sync();
    QVERIFY(!error.isNull());
    // The error of the failed call comes through as it is. The operation's own domain is for
    // replies that arrived but made no sense, as in repliesThatAreNoList.
    QVERIFY(error.domain() != QStringLiteral("QVSyncOperationErrorDomain"));
    const QMap<QString, QString> stories = x.stories();
    // Builds the same text as the data rows, for example "r u* gone new" when the starred ids
    // fail.
    const QString got = QStringList{stories.value("e01"), stories.value("e02"),
                                    x.feed(FeedC) ? "kept" : "gone", stories.contains("e07") ? "new" : "-"}
                            .join(u' ');
    QCOMPARE(got, expected);
    QVERIFY2(stories.contains("old"), "nothing deleted");
    QCOMPARE(x.account->last_sync(), stamped);
    for (qsizetype i = 0; i < notCalled.size(); ++i)
        QCOMPARE(x.fake.calls(notCalled[i]), before[i]);
    // Folders are saved as soon as they are read.
    QCOMPARE(x.folders().contains(FakeFeedly::categoryId("added")), route != Route::Categories);
}

void TestFeedlySync::repliesThatAreNoList_data() {
    QTest::addColumn<Route>("route");
    QTest::addColumn<bool>("foldersError");
    QTest::addColumn<QString>("expected"); // e01 e02 after the service read e01 and unstarred e02
    // Only the categories reply ends the run, so neither story changes. In the other rows the run
    // goes on and just the step that needed the list is left out: without unread ids e01 stays
    // unread, without starred ids e02 stays starred.
    QTest::newRow("categories: folders error") << Route::Categories << true << "u u*";
    QTest::newRow("subscriptions: feeds kept") << Route::Subscriptions << false << "r u";
    QTest::newRow("unread ids: none marked read") << Route::UnreadIds << false << "u u";
    QTest::newRow("starred ids: none unstarred") << Route::StarredIds << false << "r u*";
}

// A reply whose list is something else is never taken as an empty list.
void TestFeedlySync::repliesThatAreNoList() {
    SKIM_REQUIRE_SECRET_SERVICE();
    QFETCH(Route, route);
    QFETCH(bool, foldersError);
    QFETCH(QString, expected);
    FeedlyFixture x;
    x.fillSmallAccount();
    QVERIFY(x.sync().isNull());
    const QMap<QString, QString> folders = x.folders();
    const QMap<QString, QString> feeds = x.feeds();
    x.fake.setEntryState("e01", true, false);
    x.fake.setEntryState("e02", false, false);
    x.fake.answerNonList(route);

    const Error error = x.sync();
    if (foldersError) {
        // The service gave no error of its own here, so the operation supplies a general one.
        QCOMPARE(error.domain(), QStringLiteral("QVSyncOperationErrorDomain"));
        QCOMPARE(error.code(), 0);
        QCOMPARE(error.localizedDescription(), QStringLiteral("Unable to synchronize folders"));
    } else {
        QVERIFY2(error.isNull(), qPrintable(error.debugDescription()));
    }
    // Folders and feeds are the same in every row. Had the subscriptions reply been taken as an
    // empty list, all feeds would have been deleted.
    QCOMPARE(x.folders(), folders);
    QCOMPARE(x.feeds(), feeds);
    const QMap<QString, QString> stories = x.stories();
    QCOMPARE(stories.value("e01") + u' ' + stories.value("e02"), expected);
    QCOMPARE(stories.size(), 5);
}

// A list whose items cannot be read: nothing is deleted or marked, and the run ends with an error.
void TestFeedlySync::unreadableListItems_data() {
    // Unlike in repliesThatAreNoList, each reply does hold a list, but not one item in it is
    // usable. That counts as a failure for subscriptions and unread ids too, where a reply without
    // a list would be passed over.
    QTest::addColumn<Route>("route");
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("categories of numbers") << Route::Categories << QByteArray("[1,2]");
    QTest::newRow("subscriptions of an error")
        << Route::Subscriptions << QByteArray(R"([{"status":500,"error":"maintenance"}])");
    QTest::newRow("unread ids of objects") << Route::UnreadIds << QByteArray(R"({"ids":[{"id":"e01"}]})");
}

void TestFeedlySync::unreadableListItems() {
    SKIM_REQUIRE_SECRET_SERVICE();
    QFETCH(Route, route);
    QFETCH(QByteArray, body);
    FeedlyFixture x;
    x.fillSmallAccount();
    QVERIFY(x.sync().isNull());
    const QMap<QString, QString> folders = x.folders();
    const QMap<QString, QString> feeds = x.feeds();
    const QMap<QString, QString> stories = x.stories();
    // failCall() sends any reply in place of the fake's own, so an ordinary JSON answer with odd
    // content can be planted as well as an error.
    x.fake.failCall(route, 1, FakeHttpReply::json(body));
    QVERIFY(!x.sync().isNull());
    QCOMPARE(x.folders(), folders);
    QCOMPARE(x.feeds(), feeds);
    QCOMPARE(x.stories(), stories);
}

// Lists the run mirrors with an item that cannot be read among readable ones: what can be read is
// taken, nothing is deleted (not a folder, not a feed, not a feed's place in a folder), the run
// succeeds. The changes are against the small account as first synced.
void TestFeedlySync::partlyUnreadableListsDeleteNothing_data() {
    QTest::addColumn<Route>("route");
    QTest::addColumn<QVariantList>("list");
    QTest::addColumn<QVariantMap>("folderChanges");
    QTest::addColumn<QVariantMap>("feedChanges");
    const QString later = FakeFeedly::categoryId(QStringLiteral("later"));
    // News and Must are missing from this list, and with every item readable they would be
    // deleted. The item without an id might have been either of them, so both stay, while Tech is
    // renamed and "later" is added.
    QTest::newRow("a category without id")
        << Route::Categories
        << QVariantList{QVariantMap{{"id", Tech}, {"label", "Tech 2"}}, QVariantMap{{"label", "x"}},
                        QVariantMap{{"id", later}, {"label", "Later"}}}
        << QVariantMap{{Tech, "Tech 2"}, {later, "Later"}} << QVariantMap{};
    const QString feedD = QStringLiteral("feed/https://d.example/rss");
    // Alpha is listed under Tech alone but keeps its place in Must, and the feeds missing from the
    // list stay. A new title, a new feed and that feed's folder are still taken over.
    QTest::newRow("a subscription without id")
        << Route::Subscriptions
        << QVariantList{QVariantMap{{"id", FeedA},
                                    {"title", "Alpha 2"},
                                    {"website", "https://a.example/"},
                                    {"categories", QVariantList{QVariantMap{{"id", Tech}}}}},
                        QVariantMap{{"title", "x"}},
                        QVariantMap{{"id", feedD},
                                    {"title", "Delta"},
                                    {"categories", QVariantList{QVariantMap{{"id", News}}}}}}
        << QVariantMap{}
        << QVariantMap{{FeedA, QStringLiteral("Alpha 2 <https://a.example/> [%1 %2]").arg(Must, Tech)},
                       {feedD, QStringLiteral("Delta <https://d.example/rss> [%1]").arg(News)}};
    // A subscription's own categories: Alpha stays in its folders; Beta still moves.
    const auto subscriptions = [](const QVariant& alphaCategories) {
        // The list itself is complete here and only Alpha's categories vary, so the doubt is
        // confined to that one feed. Beta has readable categories and moves from News to Tech as
        // usual.
        return QVariantList{QVariantMap{{"id", FeedA},
                                        {"title", "Alpha"},
                                        {"website", "https://a.example/"},
                                        {"categories", alphaCategories}},
                            QVariantMap{{"id", FeedB},
                                        {"title", "Beta"},
                                        {"categories", QVariantList{QVariantMap{{"id", Tech}}}}},
                            QVariantMap{{"id", FeedC},
                                        {"website", "https://www.harbour.example/"},
                                        {"categories", QVariantList{QVariantMap{{"id", "user/u-42/category/unknown"}}}}}};
    };
    const QVariantMap betaMoved{{FeedB, QStringLiteral("Beta <https://b.example/atom> [%1]").arg(Tech)}};
    // Passes the category id as a plain string where a list belongs.
    QTest::newRow("a subscription's categories not a list")
        << Route::Subscriptions << subscriptions(Tech) << QVariantMap{} << betaMoved;
    QTest::newRow("a subscription's category without id")
        << Route::Subscriptions << subscriptions(QVariantList{QVariantMap{{"label", "Tech"}}, QVariantMap{{"id", Must}}})
        << QVariantMap{} << betaMoved;
}

void TestFeedlySync::partlyUnreadableListsDeleteNothing() {
    SKIM_REQUIRE_SECRET_SERVICE();
    QFETCH(Route, route);
    QFETCH(QVariantList, list);
    QFETCH(QVariantMap, folderChanges);
    QFETCH(QVariantMap, feedChanges);
    FeedlyFixture x;
    x.fillSmallAccount();
    QVERIFY(x.sync().isNull());
    const QDateTime firstSync = x.account->last_sync();
    QMap<QString, QString> folders = x.folders();
    QMap<QString, QString> feeds = x.feeds();
    const QMap<QString, QString> stories = x.stories();
    // The expected maps start from the store after the first sync; insert() replaces a changed
    // line or adds a new one, so whatever a row does not name must stay as it was.
    for (auto it = folderChanges.cbegin(); it != folderChanges.cend(); ++it)
        folders.insert(it.key(), it.value().toString());
    for (auto it = feedChanges.cbegin(); it != feedChanges.cend(); ++it)
        feeds.insert(it.key(), it.value().toString());
    x.fake.failCall(route, 1, FakeHttpReply::json(QJsonDocument::fromVariant(list).toJson()));
    // QtTest also fails the test if this warning does not come, so the line has to stand before
    // the sync. The 1 at the end is the number of unreadable items.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Feedly: .* cannot be read: 1$")));
    const Error error = x.sync();
    QVERIFY2(error.isNull(), qPrintable(error.debugDescription()));
    QCOMPARE(x.folders(), folders);
    QCOMPARE(x.feeds(), feeds);
    QCOMPARE(x.stories(), stories);
    // Skipping an item does not make the run a failure, so the account is stamped anew.
    QVERIFY(x.account->last_sync() > firstSync);
}

// A server that answers every continuation with the same ids under a new continuation: the run
// ends with an error on the second page.
// A subscriptions reply that lists one feed twice: the account has one feed of that id, as its first
// listing says, on the first sync and on a later one.
void TestFeedlySync::repeatedFeedIdMakesOneFeed_data() {
    // The shared rows supply the column syncedBefore, which decides whether the feeds are already
    // stored when the doubled list arrives.
    addFirstAndLaterSyncRows();
}

void TestFeedlySync::repeatedFeedIdMakesOneFeed() {
    SKIM_REQUIRE_SECRET_SERVICE();
    QFETCH(bool, syncedBefore);
    FeedlyFixture x;
    x.fillSmallAccount();
    if (syncedBefore)
        QVERIFY(x.sync().isNull());
    const QVariantMap alpha{{"id", FeedA},
                            {"title", "Alpha"},
                            {"website", "https://a.example/"},
                            {"categories", QVariantList{QVariantMap{{"id", Tech}}, QVariantMap{{"id", Must}}}}};
    // Same id, but another title and folder. If the later listing won, the feed would read "Alpha
    // again" in News.
    QVariantMap again = alpha;
    again.insert("title", "Alpha again");
    again.insert("categories", QVariantList{QVariantMap{{"id", News}}});
    // Each item can be read, so the list counts in full: the third feed of the small account is
    // left out and goes, and Beta's empty category list takes it out of News. An unreadable one
    // would have left it there.
    const QVariantList list{alpha, QVariantMap{{"id", FeedB}, {"title", "Beta"}, {"categories", QVariantList{}}},
                            again};
    x.fake.failCall(Route::Subscriptions, 1, FakeHttpReply::json(QJsonDocument::fromVariant(list).toJson()));
    const Error error = x.sync();
    QVERIFY2(error.isNull(), qPrintable(error.debugDescription()));
    // Counted with fetch() because feeds() is keyed by id and would hide a second copy.
    QCOMPARE(x.fetch<Feed>(Feed::EntityName).size(), 2);
    QCOMPARE(x.feeds(), (QMap<QString, QString>{
                            {FeedA, QStringLiteral("Alpha <https://a.example/> [%1 %2]").arg(Must, Tech)},
                            {FeedB, QStringLiteral("Beta <https://b.example/atom> []")},
                        }));
}

void TestFeedlySync::repeatedIdPageEndsRun() {
    SKIM_REQUIRE_SECRET_SERVICE();
    FeedlyFixture x;
    x.fillSmallAccount();
    // Each page carries a new continuation, so that value alone would never show the loop; the
    // repeated ids do. Five pages are planted so that a run that does not stop at the second would
    // be seen asking for more.
    for (int n = 1; n <= 5; ++n)
        x.fake.failCall(
            Route::UnreadIds, n,
            FakeHttpReply::json(
                QStringLiteral(R"({"ids":["e01","e02"],"continuation":"next-%1"})").arg(n).toUtf8()));
    QVERIFY(!x.sync().isNull());
    // sent() covers all three id lists, so the 2 also shows that neither starred nor read ids were
    // asked for after the failure.
    QCOMPARE(x.sent(Route::UnreadIds).size(), 2);
    // The account had never been synced, so a stamp here could only come from the failed run.
    QVERIFY(!x.account->last_sync().isValid());
}

void TestFeedlySync::idListsAreReadToTheirEnd_data() {
    QTest::addColumn<bool>("starred");
    QTest::newRow("12,000 unread ids in two parts") << false;
    QTest::newRow("10,050 saved ids in two parts") << true;
}

// Past 10,000 ids the service answers with a continuation: the rest is asked for, so nothing past
// the first part is marked read or unstarred.
void TestFeedlySync::idListsAreReadToTheirEnd() {
    SKIM_REQUIRE_SECRET_SERVICE();
    QFETCH(bool, starred);
    // Both counts pass the limit of 10,000 ids for one reply: 12,000 leave 2,000 for the second
    // part, 10,050 leave 50.
    const int count = starred ? 10050 : 12000;
    FeedlyFixture x;
    x.fake.addSubscription({FeedA, "Alpha", {}, {}});
    for (int i = 0; i < count; ++i)
        x.fake.addEntry(entry(QStringLiteral("n%1").arg(i, 5, 10, QChar(u'0')), FeedA, starred, starred));
    QVERIFY(x.sync().isNull());
    QMap<QString, QString> stories = x.stories();
    QCOMPARE(stories.size(), count);
    QCOMPARE(stories.values().count(starred ? "r*" : "u"), count);
    const QString stream = starred ? "global.saved" : "global.all";
    // The starred entries are also read, so other id lists may be long as well. Filtering by
    // stream name counts the continuations of the list under test.
    const auto continued = [&] {
        QStringList out;
        for (const QString& query : x.sent(Route::UnreadIds))
            if (query.contains(stream) && query.contains("continuation="))
                out << query;
        return out;
    };
    QCOMPARE(continued().size(), 1);

    x.fake.clearRequests();
    // The second sync compares stored stories with the lists. If it stopped after the first part,
    // the ids beyond 10,000 would count as read or unstarred and the totals below would drop.
    QVERIFY(x.sync().isNull());
    stories = x.stories();
    QCOMPARE(stories.values().count(starred ? "r*" : "u"), count);
    QCOMPARE(continued().size(), 1);
    QVERIFY2(x.sent(Route::Entries).isEmpty(), "stored entries are not fetched again");
}

// 1,234 missing entries: 13 requests, 12 of 100 ids and one of 34.
void TestFeedlySync::entriesComeInChunksOfHundred() {
    SKIM_REQUIRE_SECRET_SERVICE();
    FeedlyFixture x;
    x.fake.addSubscription({FeedA, "Alpha", {}, {}});
    for (int i = 0; i < 1234; ++i)
        x.fake.addEntry(entry(QStringLiteral("c%1").arg(i, 4, 10, QChar(u'0')), FeedA, false, false));
    int saves = 0;
    // Called each time the sync reports an update; the count is checked at the end of the test.
    x.delegates->onUpdated = [&] { ++saves; };
    QVERIFY(x.sync().isNull());
    // The ids are counted from the JSON body of each request, in the order they were sent, which
    // is why the last one must hold the remaining 34.
    QList<int> sizes;
    for (const QString& body : x.sent(Route::Entries))
        sizes << QJsonDocument::fromJson(body.toUtf8()).object().value("ids").toArray().size();
    QCOMPARE(sizes.size(), 13);
    QCOMPARE(sizes.count(100), 12);
    QCOMPARE(sizes.last(), 34);
    QCOMPARE(x.stories().size(), 1234);
    // The stories have to show up in steps while the run goes on, not in one update at its end.
    QVERIFY(saves >= 3);
}

// The generated account the benchmark syncs: every entry is stored with the service's state,
// and a second run fetches no entry again.
void TestFeedlySync::seededAccountComesWhole() {
    SKIM_REQUIRE_SECRET_SERVICE();
    FeedlyFixture x;
    // The figures checked below, 20 folders, 300 feeds and 8,000 unread entries, belong to these
    // two arguments; changing either may call for new ones.
    x.fake.seed(10000, 7);
    QVERIFY(x.sync().isNull());
    QCOMPARE(x.folders().size(), 20);
    QCOMPARE(x.feeds().size(), 300);
    QMap<QString, QString> expected;
    for (const FakeFeedly::Entry& e : x.fake.entries())
        expected.insert(e.id, state(e.read, e.saved));
    QCOMPARE(x.stories(), expected);
    // Starred and unstarred unread entries are counted together. This guards the generated data
    // itself, since the comparison above would also hold for an account of another mix.
    QCOMPARE(expected.values().count("u") + expected.values().count("u*"), 8000);
    x.fake.clearRequests();
    QVERIFY(x.sync().isNull());
    QVERIFY(x.sent(Route::Entries).isEmpty());
    QCOMPARE(x.stories(), expected);
}

// A run that stored new unread stories and then failed reading the read ones: the next run's
// window still reaches back to the last good sync, so the read entries in between are stored.
void TestFeedlySync::readWindowCatchesUpAfterAFailedRun() {
    SKIM_REQUIRE_SECRET_SERVICE();
    FeedlyFixture x;
    x.fake.addSubscription({FeedA, "Alpha", {}, {}});
    x.fake.addEntry(entry("first", FeedA, false, false, 300));
    QVERIFY(x.sync().isNull());
    // Moves the last good sync four hours back, which puts "missed", published two hours ago,
    // between that sync and now.
    x.account->setLast_sync(QDateTime::currentDateTimeUtc().addSecs(-4 * 3600));
    QVERIFY(x.f.main->save());
    // Since then: one entry read (published 2 h ago), one unread newer one.
    x.fake.addEntry(entry("missed", FeedA, true, false, 120));
    x.fake.addEntry(entry("fresh", FeedA, false, false, 10));
    // By this point of the run "fresh" has been stored. A window starting at the newest stored
    // story would begin ten minutes ago and lose "missed" for good.
    x.fake.failCall(Route::ReadIds, 1, serverError());
    QVERIFY(!x.sync().isNull());
    QVERIFY(x.story("fresh"));
    QVERIFY(!x.story("missed"));
    QVERIFY(x.sync().isNull());
    QCOMPARE(x.stories().value("missed"), "r");
}

// Read entries come back from the start of the read window; one published before it is not stored
// even though it was read within it.
void TestFeedlySync::readEntriesOlderThanTheWindowStayOut() {
    SKIM_REQUIRE_SECRET_SERVICE();
    FeedlyFixture x;
    // Read stories are kept two weeks; the window reaches back one.
    UserDefaults::standardUserDefaults().setObject(qint64(5), "DaysKeepFeedReadItemsIndex");
    x.fake.addSubscription({FeedA, "Alpha", {}, {}});
    x.fake.addEntry(entry("recent", FeedA, true, false, 60));
    // Ten days lie between the one week of the window and the two weeks that read stories are
    // kept. It is the window, not the deletion of old stories, that keeps this one out.
    x.fake.addEntry(entry("ancient", FeedA, true, false, 60 * 24 * 10));
    QVERIFY(x.sync().isNull());
    QCOMPARE(x.stories(), (QMap<QString, QString>{{"recent", "r"}}));
    const QStringList asked = x.sent(Route::ReadIds);
    QVERIFY(std::any_of(asked.begin(), asked.end(), [](const QString& q) { return q.contains("global.read"); }));
    QCOMPARE(x.fake.calls(Route::Entries), 1);
}

void TestFeedlySync::oldStories_data() {
    QTest::addColumn<QString>("id");
    QTest::addColumn<bool>("selected");
    QTest::addColumn<bool>("kept");
    QTest::newRow("read: deleted") << "e03" << false << false;
    QTest::newRow("read and starred: kept") << "e04" << false << true;
    QTest::newRow("read and selected: kept") << "e03" << true << true;
    QTest::newRow("unread: kept") << "e01" << false << true;
}

// Stories added before the keep date go once read, unless starred or selected in the window.
void TestFeedlySync::oldStories() {
    SKIM_REQUIRE_SECRET_SERVICE();
    QFETCH(QString, id);
    QFETCH(bool, selected);
    QFETCH(bool, kept);
    FeedlyFixture x;
    x.fillSmallAccount();
    QVERIFY(x.sync().isNull());
    FeedStory* story = x.story(id);
    QVERIFY(story);
    // All rows get the same old date, so the outcome depends only on whether the story is read,
    // starred or selected.
    story->setDate_added(QDateTime::currentDateTimeUtc().addYears(-2));
    QVERIFY(x.f.main->save());
    // The sync learns the selection through the delegate, as object ids, because the story object
    // belongs to f.main.
    if (selected)
        x.delegates->selection = {story->objectID()};
    QVERIFY(x.sync().isNull());
    QCOMPARE(x.story(id) != nullptr, kept);
    // The total shows that the other four stories, whose dates are recent, are left alone.
    QCOMPARE(x.stories().size(), kept ? 5 : 4);
}

// The service stops taking the access token in the middle of a sync: the client renews it, the
// sync goes on, and the new token is in the keyring and its expiry in the store.
// Copies of one story in one feed are cut to one on every run, whether or not a pass reads the id.
void TestFeedlySync::duplicatesRemovedPerFeed() {
    SKIM_REQUIRE_SECRET_SERVICE();
    FeedlyFixture x;
    x.fillSmallAccount();
    QVERIFY(x.sync().isNull());
    // Known to no pass: "x1" three times in one feed and once in another, "x2" twice in one.
    Feed* a = x.feed(FeedA);
    Feed* b = x.feed(FeedB);
    // Stored directly under ids the service does not know, so no list of the sync mentions them
    // and the cleanup has to find the copies by itself.
    storeStoryCopies(x.f.main.get(), x.account,
                     {{"x1", a}, {"x1", a}, {"x1", a}, {"x1", b}, {"x2", b}, {"x2", b}});
    QVERIFY(x.sync().isNull());
    // Lists a feed for each stored copy, where stories() would show an id just once.
    const QMap<QString, QStringList> feedsOfStory = feedsOfStories(x.f.main.get(), x.account);
    QStringList both{FeedA, FeedB};
    both.sort();
    // The same id in two feeds is not a duplicate: of the four copies of "x1", one stays in each
    // feed.
    QCOMPARE(feedsOfStory.value("x1"), both);
    QCOMPARE(feedsOfStory.value("x2"), QStringList{FeedB});
    QCOMPARE(feedsOfStory.value("e02"), QStringList{FeedA});
}

void TestFeedlySync::tokenRenewedMidSyncIsKept() {
    SKIM_REQUIRE_SECRET_SERVICE();
    const QDateTime soon = QDateTime::currentDateTimeUtc().addSecs(3600);
    FeedlyFixture x(soon); // within a day of expiry: checked before every call
    x.fillSmallAccount();
    // The first categories call still works and the token lapses right after it, so the next
    // request runs into the refusal in the middle of the run.
    x.fake.expireTokensAfterCall(Route::Categories, 1);
    QVERIFY2(x.sync().isNull(), "sync with a renewal");
    // One grant for the whole run: later calls use the renewed token and do not ask for another.
    QCOMPARE(x.fake.tokenGrants(), 1);
    QCOMPARE(x.stories().size(), 5);
    const QString item = x.account->uniqueIdentifier();
    const QString kept = KSKeychain::passwordForService(Account::KeychainService, item);
    QVERIFY(kept.startsWith("access-"));
    QVERIFY(kept != x.accessToken);
    QCOMPARE(KSKeychain::passwordForService(Account::KeychainService, item + Account::TokenItemSuffix),
             FakeFeedly::RefreshToken);
    // The new expiry is more than a day past the old one, so the account leaves the period in
    // which every call is preceded by a check.
    QVERIFY(x.account->token_expire() > soon.addDays(1));
    // What a new start reads: the store's row.
    auto reader = x.f.child();
    QDateTime stored;
    // Reads through another context, because f.main could show a value that was set in memory and
    // not saved.
    QVERIFY(ModelFixture::inChild(reader.get(), [&] {
        stored = dynamic_cast<Account*>(reader->objectWithID(x.account->objectID()))->token_expire();
    }));
    QCOMPARE(stored, x.account->token_expire());
    // And the renewed token is the one the next sync uses.
    x.fake.clearRequests();
    QVERIFY(x.sync().isNull());
    QCOMPARE(x.fake.tokenGrants(), 1);
    QStringList sentTokens;
    for (const FakeHttpRequest& r : x.fake.requests())
        if (r.hasHeader("Authorization"))
            sentTokens << QString::fromLatin1(r.header("Authorization"));
    // If all requests carried the same token, one entry is left. It must be the one now in the
    // keyring, not the one the fixture issued.
    sentTokens.removeDuplicates();
    QCOMPARE(sentTokens, QStringList{"OAuth " + kept});
}

void TestFeedlySync::serviceEditsReachTheStoreOnlyWhenAccepted_data() {
    QTest::addColumn<QString>("edit");
    QTest::addColumn<bool>("refused");
    QTest::addColumn<QString>("after"); // feed A's line, or the Tech folder's title for a rename
    const QString a = QStringLiteral("Alpha <https://a.example/> [%1 %2]").arg(Must, Tech);
    // A deleted feed has no line in feeds(), and QMap::value() then gives an empty string.
    QTest::newRow("delete") << "delete" << false << "";
    QTest::newRow("delete refused") << "delete" << true << a;
    // A move replaces all folders of the feed: it leaves both Must and Tech and is then in News
    // alone.
    QTest::newRow("move") << "move" << false << QStringLiteral("Alpha <https://a.example/> [%1]").arg(News);
    QTest::newRow("move refused") << "move" << true << a;
    QTest::newRow("rename") << "rename" << false << "Gadgets";
    QTest::newRow("rename refused") << "rename" << true << "Tech";
}

// Subscription edits go to the service first; the store follows only what it took, and the next
// sync agrees.
void TestFeedlySync::serviceEditsReachTheStoreOnlyWhenAccepted() {
    SKIM_REQUIRE_SECRET_SERVICE();
    QFETCH(QString, edit);
    QFETCH(bool, refused);
    QFETCH(QString, after);
    FeedlyFixture x;
    x.fillSmallAccount();
    QVERIFY(x.sync().isNull());
    // The refusal is planted for any method on the path the edit uses. Delete and rename address
    // one item below the path, while a move goes to the subscriptions path itself.
    if (refused)
        x.fake.failRoute("*", edit == "rename" ? "/v3/categories/*"
                              : edit == "delete" ? "/v3/subscriptions/*"
                                                 : "/v3/subscriptions",
                         FakeService::jsonReply(QJsonObject{{"errorCode", 400}, {"message", "refused"}}, 400));
    Service* service = x.account->serviceObject();
    Error error;
    if (edit == "rename") {
        // This callback has two arguments, the folder and the error, so the error is at index 1;
        // for the other two edits it is at index 0.
        CompletionWaiter<FeedFolder*, Error> done;
        service->addOrRenameFolder("Gadgets", x.folder(Tech), done.callback());
        QVERIFY(done.wait());
        error = done.get<1>();
        QCOMPARE(x.fake.categories().value(Tech), refused ? "Tech" : "Gadgets");
    } else {
        CompletionWaiter<Error> done;
        if (edit == "delete")
            service->deleteFeed(x.feed(FeedA), done.callback());
        else
            service->moveFeed(x.feed(FeedA), x.folder(News), done.callback());
        QVERIFY(done.wait());
        error = done.get<0>();
    }
    QCOMPARE(error.isNull(), !refused);
    // Reads the store anew at each call, so the same check serves right after the edit and again
    // after the sync.
    const auto current = [&] { return edit == "rename" ? x.folders().value(Tech) : x.feeds().value(FeedA); };
    QCOMPARE(current(), after);
    x.fake.clearFailures();
    // Without the planted failure the sync mirrors the service fully. An edit made in the store
    // alone would be undone here, and one missing from it would turn up.
    QVERIFY(x.sync().isNull());
    QCOMPARE(current(), after);
}

// The class with Q_OBJECT is defined in a source file and not in a header, so the code moc
// generates for it has to be included below the class.
QTEST_MAIN(TestFeedlySync)
#include "tst_feedlysync.moc"
