#include "Clock.h"
#include "Content.h"
#include "FakeHttpServer.h"
#include "Feed.h"
#include "FeedStory.h"
#include "ModelFixture.h"
#include "QVDebug.h"
#include "QVFeedParserClient.h"
#include "RSSFeed.h"

#include <QRegularExpression>
#include <QtTest>
#include <thread>

namespace {

const QDateTime Now = QDateTime::fromString("2026-06-01T12:00:00Z", Qt::ISODate);

qint64 sharedCount(ManagedObjectContext* context, const ManagedObjectID& id) {
    qint64 count = -1;
    Account::unreadFeedCounts(context, [&](QList<QVariantMap>& counts) {
        for (const QVariantMap& c : counts)
            if (c.value("feed").value<ManagedObjectID>() == id)
                count = c.value("bookmarkCount").toLongLong();
    });
    return count;
}

QStringList storyIds(const Feed* feed) {
    QStringList ids;
    for (ManagedObject* s : feed->stories())
        ids.append(s->valueForKey("bookmark_id").toString());
    ids.sort();
    return ids;
}

// An entry "url|hours before now" ("-" for no date; an empty url for none).
RSSEntry entry(const QString& line) {
    const QStringList parts = line.split('|');
    RSSEntry e;
    if (!parts[0].isEmpty())
        e.setUrl(parts[0]);
    e.setTitle("Title of " + parts[0]);
    if (parts.value(1) != "-")
        e.setDate(Now.addSecs(-3600 * parts.value(1).toLongLong()));
    e.setContent("<p>Body of " + parts[0] + "</p>");
    return e;
}

} // namespace

class TestFeed : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void keepPeriod_data();
    void keepPeriod();
    void dateUpdatedMovesOnlyForward_data();
    void dateUpdatedMovesOnlyForward();
    void merge_data();
    void merge();
    void countEntryMadeAndRemovedWithTheFeed();
    void countFollowsBatches_data();
    void countFollowsBatches();
    void faultFeedsFolderFollowsBatch();
    void childCountsFromTheStore();
    void positions();
    void refreshEndToEnd();
};

void TestFeed::initTestCase() {
    // The debug log is on only when the setting was on at its first use.
    static SettingsFolder settings;
    UserDefaults::setStandardUserDefaultsFile(QDir(settings.path()).filePath("s.ini"));
    UserDefaults::standardUserDefaults().setBool(true, "LogDebugMessages");
    QVDebug::logDebugMessage(QStringLiteral("feed tests"));
}

void TestFeed::keepPeriod_data() {
    QTest::addColumn<int>("index");
    QTest::addColumn<qint64>("days");
    const QList<QPair<int, qint64>> table{{1, 1},  {2, 2},   {3, 3}, {4, 7}, {5, 14}, {6, 28},
                                          {7, 70}, {99, 70}, {0, 7}, {8, 7}, {-1, 7}};
    for (const auto& [index, days] : table)
        QTest::addRow("index %d", index) << index << days;
}

void TestFeed::keepPeriod() {
    QFETCH(int, index);
    QFETCH(qint64, days);
    ModelFixture f;
    Clock::setNow(Now);
    UserDefaults::standardUserDefaults().setInteger(index, "DaysKeepFeedReadItemsIndex");
    QCOMPARE(Feed::daysKeepUnreadItems(), index);
    QCOMPARE(Feed::calculateKeepDate(), Now.addSecs(-days * 86400));
    Clock::setNow({});
}

void TestFeed::dateUpdatedMovesOnlyForward_data() {
    QTest::addColumn<int>("storedOffsetMs"); // -1: none stored
    QTest::addColumn<int>("newOffsetMs");
    QTest::addColumn<bool>("replaced");
    QTest::newRow("first date") << -1 << 0 << true;
    QTest::newRow("half a second later kept") << 0 << 500 << false;
    QTest::newRow("exactly a second later kept") << 0 << 1000 << false;
    QTest::newRow("just over a second later") << 0 << 1001 << true;
    QTest::newRow("two seconds later") << 0 << 2000 << true;
    QTest::newRow("earlier kept") << 5000 << 0 << false;
}

void TestFeed::dateUpdatedMovesOnlyForward() {
    QFETCH(int, storedOffsetMs);
    QFETCH(int, newOffsetMs);
    QFETCH(bool, replaced);
    ModelFixture f;
    auto* feed = f.main->insertNewObject<Feed>(Feed::EntityName);
    if (storedOffsetMs >= 0)
        feed->setDate_updated(Now.addMSecs(storedOffsetMs));
    const QDateTime before = feed->date_updated();
    feed->setValueForKey(Now.addMSecs(newOffsetMs), "date_updated");
    QCOMPARE(feed->date_updated(), replaced ? Now.addMSecs(newOffsetMs) : before);
}

void TestFeed::merge_data() {
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QStringList>("stored");
    QTest::addColumn<QStringList>("inserted");
    QTest::addColumn<int>("invalid");
    // Keep index 4: seven days, 168 hours.
    QTest::newRow("all new") << QStringList{"u1|1", "u2|2"} << QStringList{} << QStringList{"u1", "u2"} << 0;
    QTest::newRow("stops at the third, already stored")
        << QStringList{"u1|1", "u2|2", "u3|3", "u4|4"} << QStringList{"u3"} << QStringList{"u1", "u2"} << 0;
    QTest::newRow("old entry skipped, merge goes on")
        << QStringList{"u1|1", "old|200", "u2|2"} << QStringList{} << QStringList{"u1", "u2"} << 0;
    QTest::newRow("stored but old does not stop")
        << QStringList{"old|200", "u1|1"} << QStringList{"old"} << QStringList{"u1"} << 0;
    QTest::newRow("at the keep date not stored")
        << QStringList{"edge|168", "u1|1"} << QStringList{} << QStringList{"u1"} << 0;
    QTest::newRow("no date skipped") << QStringList{"nodate|-", "u1|1"} << QStringList{} << QStringList{"u1"}
                                     << 0;
    QTest::newRow("no URL logged, not stored")
        << QStringList{"u1|1", "|2", "u2|3"} << QStringList{} << QStringList{"u1", "u2"} << 1;
    QTest::newRow("a URL twice in one document stops at the second")
        << QStringList{"u1|1", "u1|2", "u2|3"} << QStringList{} << QStringList{"u1"} << 0;
}

void TestFeed::merge() {
    QFETCH(QStringList, entries);
    QFETCH(QStringList, stored);
    QFETCH(QStringList, inserted);
    QFETCH(int, invalid);
    ModelFixture f;
    UserDefaults::standardUserDefaults().setInteger(4, "DaysKeepFeedReadItemsIndex");
    Clock::setNow(Now);
    Account* a = f.account(7);
    auto* feed = f.main->insertNewObject<Feed>(Feed::EntityName);
    a->addToMany("folders", feed);
    FeedFolder* folder = a->addFeedFolderWithTitle("News", 0, "feed-folder");
    feed->setFeedFolder(folder);
    for (const QString& id : stored) {
        auto* s = f.main->insertNewObject<FeedStory>(FeedStory::EntityName);
        s->setToOne("account", a);
        s->setFeed(feed);
        s->setBookmark_id(id);
        s->ManagedObject::setValueForKey(true, "is_archived");
    }
    QVERIFY(f.main->save());
    const qint64 countBefore = feed->bookmarkCount();

    RSSFeed rss;
    for (const QString& line : entries)
        rss.articles().append(entry(line));
    for (int i = 0; i < invalid; ++i)
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression("^Built-in RSS: validation failed for story: "));
    int calls = 0;
    feed->parseEntriesFromRSSFeed(rss, [&](const Error& error) {
        ++calls;
        QVERIFY(error.isNull());
    });
    QCOMPARE(calls, 1);
    QStringList expected = stored + inserted;
    expected.sort();
    QCOMPARE(storyIds(feed), expected);
    QCOMPARE(feed->bookmarkCount(), countBefore + inserted.size());
    for (ManagedObject* o : feed->stories()) {
        auto* s = static_cast<FeedStory*>(o);
        if (!inserted.contains(s->bookmark_id()))
            continue;
        QCOMPARE(s->account(), a);
        QCOMPARE(s->url(), s->bookmark_id());
        QCOMPARE(s->html(), "<p>Body of " + s->bookmark_id() + "</p>");
        QVERIFY(s->isInFolder(folder));
        QVERIFY(!s->is_archived());
    }
    // The merge leaves saving to its caller.
    QCOMPARE(f.main->hasChanges(), !inserted.isEmpty());
    Clock::setNow({});
}

void TestFeed::countEntryMadeAndRemovedWithTheFeed() {
    ModelFixture f;
    Account* a = f.account(7);
    FeedFolder* folder = a->addFeedFolderWithTitle("News", 0, "feed-folder");
    QVERIFY(f.main->save());
    // The shared counts were built before this feed came.
    QCOMPARE(sharedCount(f.main.get(), folder->objectID()), -1);
    auto* feed = f.main->insertNewObject<Feed>(Feed::EntityName);
    a->addToMany("folders", feed);
    feed->setFeedFolder(folder);
    QVERIFY(f.main->save());
    QCOMPARE(sharedCount(f.main.get(), feed->objectID()), -1);
    QCOMPARE(feed->bookmarkCount(), 0);
    QCOMPARE(sharedCount(f.main.get(), feed->objectID()), 0);
    auto* s = f.main->insertNewObject<FeedStory>(FeedStory::EntityName);
    s->setToOne("account", a);
    s->setFeed(feed);
    s->setIs_archived(false);
    QCOMPARE(folder->bookmarkCount(), 1);
    QCOMPARE(folder->toManyCount("bookmarks"), 1);
    QVERIFY(f.main->save());

    f.main->deleteObject(feed);
    QCOMPARE(sharedCount(f.main.get(), feed->objectID()), -1);
    QCOMPARE(folder->toManyCount("bookmarks"), 0);
    QVERIFY(s->isDeleted());
    QVERIFY(f.main->save());
}

// A batch written straight into the store (as the built-in sync writes stories) is counted as a save
// of the main context is: stories it holds or not, inserted, marked read or deleted.
void TestFeed::countFollowsBatches_data() {
    QTest::addColumn<QString>("write");
    QTest::addColumn<qint64>("count");
    QTest::newRow("unread inserted") << "insert unread" << qint64(5);
    QTest::newRow("read inserted") << "insert read" << qint64(3);
    // More than the store holds feeds: every feed is counted again.
    QTest::newRow("many unread inserted") << "insert many" << qint64(3 + 20001);
    QTest::newRow("held story read") << "archive held" << qint64(2);
    QTest::newRow("unheld story read") << "archive unheld" << qint64(2);
    QTest::newRow("unheld story deleted") << "delete unheld" << qint64(2);
    QTest::newRow("every story deleted") << "delete all" << qint64(0);
}

namespace {
// A feed of the account in its folder "News", with an unread story for each id.
Feed* feedInFolder(ModelFixture& f, Account* a, FeedFolder** folder, const QStringList& storyIds,
                   QList<FeedStory*>* stories = nullptr) {
    *folder = a->addFeedFolderWithTitle("News", 0, "feed-folder");
    auto* feed = f.main->insertNewObject<Feed>(Feed::EntityName);
    a->addToMany("folders", feed);
    feed->setFeedFolder(*folder);
    for (const QString& id : storyIds) {
        auto* s = f.main->insertNewObject<FeedStory>(FeedStory::EntityName);
        s->setToOne("account", a);
        s->setFeed(feed);
        s->setBookmark_id(id);
        if (stories)
            stories->append(s);
    }
    return feed;
}
} // namespace

// A feed that is a fault keeps the count its folder's badge last asked it for: a batch that marks its
// stories read (Mark All as Read on a smart folder) moves the folder's badge all the same.
void TestFeed::faultFeedsFolderFollowsBatch() {
    ModelFixture f;
    FeedFolder* folder = nullptr;
    Feed* feed = feedInFolder(f, f.account(7), &folder, {"s1", "s2", "s3"});
    QVERIFY(f.main->save());
    f.main->refreshObject(feed, false);
    QVERIFY(feed->isFault());
    QCOMPARE(folder->bookmarkCount(), 3);
    QVERIFY(feed->isFault());

    BatchRequest batch;
    batch.update({FeedStory::EntityName,
                  Predicate::parse("feed == %@", {QVariant::fromValue(feed->objectID())}),
                  {},
                  {{"is_archived", true}}});
    bool ok = false;
    std::thread worker([&] { ok = f.main->executeBatchRequest(batch); });
    worker.join();
    QVERIFY(ok);
    QTRY_COMPARE_WITH_TIMEOUT(folder->bookmarkCount(), 0, 20000);
    QCOMPARE(feed->bookmarkCount(), 0);
}

void TestFeed::countFollowsBatches() {
    QFETCH(QString, write);
    QFETCH(qint64, count);
    ModelFixture f;
    FeedFolder* folder = nullptr;
    QList<FeedStory*> made;
    Account* a = f.account(7);
    Feed* feed = feedInFolder(f, a, &folder, {"held"}, &made);
    FeedStory* held = made.first();
    QVERIFY(f.main->save());
    // Two more the main context never holds, written by another context over the store.
    QList<ManagedObjectID> unheld;
    {
        ManagedObjectContext other(ManagedObjectContext::ConcurrencyType::MainQueue);
        other.setPersistentStoreCoordinator(f.coordinator.get());
        for (const char* id : {"unheld-1", "unheld-2"}) {
            ManagedObject* s = other.insertNewObjectForEntityForName(FeedStory::EntityName);
            s->setToOne("account", other.objectWithID(a->objectID()));
            s->setToOne("feed", other.objectWithID(feed->objectID()));
            s->setValueForKey(QString(id), "bookmark_id");
            unheld.append(s->objectID());
        }
        QVERIFY(other.save());
    }
    Account::dropUnreadFeedCounts();
    QCOMPARE(feed->bookmarkCount(), 3);

    BatchRequest batch;
    const QVariant feedID = QVariant::fromValue(feed->objectID());
    QList<ManagedObjectID> inserted;
    if (write.startsWith("insert")) {
        const int n = write == "insert unread" ? 2 : write == "insert many" ? 20001 : 1;
        for (int i = 0; i < n; ++i)
            batch.insert(inserted.emplace_back(BatchRequest::newObjectID(f.main.get(), FeedStory::EntityName)),
                         {{"bookmark_id", QString("new-%1").arg(i)},
                          {"feed", feedID},
                          {"account", QVariant::fromValue(a->objectID())},
                          {"is_archived", write == "insert read"}});
    } else if (write.startsWith("archive")) {
        const ManagedObjectID story = write == "archive held" ? held->objectID() : unheld.first();
        batch.update({FeedStory::EntityName, {}, {story}, {{"is_archived", true}}});
    } else if (write == "delete unheld") {
        batch.remove({FetchRequest(), {unheld.first()}});
    } else {
        FetchRequest stories(FeedStory::EntityName);
        stories.setPredicate(Predicate::parse("feed == %@", {feedID}));
        batch.remove({stories, {}});
    }
    bool ok = false;
    std::thread worker([&] { ok = f.main->executeBatchRequest(batch); });
    worker.join();
    QVERIFY(ok);
    QTRY_COMPARE_WITH_TIMEOUT(feed->bookmarkCount(), count, 20000);
    QVERIFY(!f.main->hasChanges());
    // The count comes from the store: the new stories are not loaded into the window's context for it.
    for (const ManagedObjectID& id : std::as_const(inserted)) {
        const ManagedObject* story = f.main->objectRegisteredForID(id);
        QVERIFY(!story || story->isFault());
    }
}

// A sync's or a mark's context builds the counts from the store: no story is loaded for them, into
// it or into the window's context (each load through the window's thread).
void TestFeed::childCountsFromTheStore() {
    ModelFixture f;
    Account* a = f.account(7);
    QVERIFY(f.main->save());
    // Written by another context over the store: the window's context holds none of them.
    QList<ManagedObjectID> feeds, stories;
    {
        ManagedObjectContext other(ManagedObjectContext::ConcurrencyType::MainQueue);
        other.setPersistentStoreCoordinator(f.coordinator.get());
        for (int unread : {2, 0, 3}) {
            ManagedObject* feed = other.insertNewObjectForEntityForName(Feed::EntityName);
            feed->setToOne("account", other.objectWithID(a->objectID()));
            feeds.append(feed->objectID());
            for (int n = 0; n < 4; ++n) {
                ManagedObject* story = other.insertNewObjectForEntityForName(FeedStory::EntityName);
                story->setToOne("account", other.objectWithID(a->objectID()));
                story->setToOne("feed", feed);
                story->setValueForKey(QString("%1-%2").arg(feeds.size()).arg(n), "bookmark_id");
                story->setValueForKey(n >= unread, "is_archived");
                stories.append(story->objectID());
            }
        }
        QVERIFY(other.save());
    }

    Account::dropUnreadFeedCounts();
    auto child = f.child();
    QList<qint64> counts;
    QStringList loaded;
    QVERIFY(ModelFixture::inChild(child.get(), [&] {
        for (const ManagedObjectID& id : std::as_const(feeds))
            counts.append(dynamic_cast<Feed*>(child->existingObjectWithID(id))->bookmarkCount());
        for (const ManagedObjectID& id : std::as_const(stories))
            if (const ManagedObject* story = child->objectRegisteredForID(id); story && !story->isFault())
                loaded.append(QStringLiteral("child ") + id.uriRepresentation());
    }));
    for (const ManagedObjectID& id : std::as_const(stories))
        if (const ManagedObject* story = f.main->objectRegisteredForID(id); story && !story->isFault())
            loaded.append(QStringLiteral("main ") + id.uriRepresentation());
    QCOMPARE(counts, (QList<qint64>{2, 0, 3}));
    QCOMPARE(loaded, QStringList());
    QCOMPARE(sharedCount(f.main.get(), feeds.last()), 3);
}

void TestFeed::positions() {
    ModelFixture f;
    Account* a = f.account(7);
    a->setPos(3);
    FeedFolder* b = a->addFeedFolderWithTitle("b", 1, "feed-folder");
    FeedFolder* c = a->addFeedFolderWithTitle("C", 1, "feed-folder");
    auto* lone = f.main->insertNewObject<Feed>(Feed::EntityName);
    lone->setTitle("lone");
    lone->setPos(9);
    a->addToMany("folders", lone);
    QList<Feed*> feeds;
    for (const char* title : {"zeta", "Alpha", "beta"}) {
        auto* feed = f.main->insertNewObject<Feed>(Feed::EntityName);
        feed->setTitle(title);
        a->addToMany("folders", feed);
        feed->setFeedFolders({c, b});
        feeds.append(feed);
    }
    feeds[0]->setFeed_link("http://www.example.com/some path/feed?x=1");
    QCOMPARE(feeds[0]->firstFolder(), b); // same pos: title, case-insensitive
    QCOMPARE(feeds[0]->accountPos(), 3);
    QCOMPARE(feeds[1]->feedPos(), 0);
    QCOMPARE(feeds[2]->feedPos(), 1);
    QCOMPARE(feeds[0]->feedPos(), 2);
    QCOMPARE(lone->feedPos(), 9);
    QCOMPARE(feeds[0]->folderPos(), a->sortedFolders().indexOf(b));
    QCOMPARE(lone->folderPos(), a->sortedFolders().indexOf(lone));
    QCOMPARE(feeds[0]->urlDomain(), QString("http://www.example.com"));
    QVERIFY(feeds[0]->URL().isValid());
    QVERIFY(lone->urlDomain().isNull());
    QCOMPARE(lone->valueForKey("bookmarks").toList().size(), 0);
    QCOMPARE(lone->folderTypeIdentifier(), QString("Feed"));
}

void TestFeed::refreshEndToEnd() {
    const QDateTime now = QDateTime::currentDateTimeUtc();
    FakeHttpServer server;
    const QString base = QString("http://127.0.0.1:%1").arg(server.port());
    auto item = [&](const QString& id, qint64 hours, const QString& body) {
        // Story ids are the entry links: relative ones resolved against the feed, or a permalink guid.
        const QString link = id == "2" ? QString("<guid isPermaLink=\"true\">%1/posts/2</guid>").arg(base)
                                       : QString("<link>/posts/%1</link>").arg(id);
        return QString("<item><title>Story %1</title>%4"
                       "<pubDate>%2</pubDate><description><![CDATA[%3]]></description></item>")
            .arg(id, now.addSecs(-3600 * hours).toString(Qt::RFC2822Date), body, link);
    };
    const QString rss = "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Loop</title><link>" +
                        base + "/</link>" + item("1", 1, "<p>First <b>story</b> &amp; more</p>") +
                        item("2", 2, "<p>Second</p>") + item("3", 3, "<p>Third</p>") +
                        item("4", 4, "<p>Fourth</p>") + item("0", 24 * 30, "<p>Old</p>") + "</channel></rss>";
    server.route("GET", "/feed.xml", FakeHttpReply::text(rss.toUtf8(), "application/rss+xml"));

    ModelFixture f;
    UserDefaults::standardUserDefaults().setInteger(4, "DaysKeepFeedReadItemsIndex");
    // A store file this time: the result must survive reopening.
    const QString storePath = QDir(f.dir.path()).filePath("Skimlark.storedata");
    auto open = [&] {
        f.main.reset();
        f.coordinator = std::make_unique<PersistentStoreCoordinator>(f.model);
        Error error;
        QVERIFY2(
            f.coordinator->addPersistentStoreWithType(PersistentStore::SQLiteStoreType, storePath, &error),
            qPrintable(error.debugDescription()));
        f.main = std::make_unique<ManagedObjectContext>(ManagedObjectContext::ConcurrencyType::MainQueue);
        f.main->setPersistentStoreCoordinator(f.coordinator.get());
    };
    open();
    Account* a = f.account(7);
    FeedFolder* folder = a->addFeedFolderWithTitle("News", 0, "feed-folder");
    auto* feed = f.main->insertNewObject<Feed>(Feed::EntityName);
    const QString feedUrl = server.url("/feed.xml").toString();
    feed->setFolder_id(feedUrl);
    feed->setTitle("Loop");
    a->addToMany("folders", feed);
    feed->setFeedFolder(folder);
    // Story 3 came with the last refresh (read); story 4 is older and must not be fetched again.
    auto* known = f.main->insertNewObject<FeedStory>(FeedStory::EntityName);
    known->setToOne("account", a);
    known->setFeed(feed);
    known->setBookmark_id(base + "/posts/3");
    known->ManagedObject::setValueForKey(true, "is_archived");
    QVERIFY(f.main->save());
    QCOMPARE(feed->bookmarkCount(), 0);
    const ManagedObjectID feedID = feed->objectID();

    auto child = f.child();
    Error fetchError;
    bool merged = false;
    QVERIFY(ModelFixture::inChild(child.get(), [&] {
        auto* mine = dynamic_cast<Feed*>(child->existingObjectWithID(feedID));
        QVERIFY(mine);
        QVFeedParserClient client{QUrl(mine->folder_id())};
        const std::optional<RSSFeed> parsed = client.synchronouslyFetchFeed(&fetchError);
        QVERIFY(parsed);
        mine->parseEntriesFromRSSFeed(*parsed, [&](const Error& error) { merged = error.isNull(); });
        QCOMPARE(mine->bookmarkCount(), 2);
        Error error;
        QVERIFY2(child->save(&error), qPrintable(error.debugDescription()));
    }));
    QVERIFY2(fetchError.isNull(), qPrintable(fetchError.debugDescription()));
    QVERIFY(merged);
    QCOMPARE(server.requestCount(), 1);
    // The main context's feed hears of its new stories and reads the shared count again.
    QCoreApplication::processEvents();
    QCOMPARE(feed->bookmarkCount(), 2);
    QVERIFY(f.main->save());
    child.reset();

    open();
    Account::dropUnreadFeedCounts();
    auto* reopened = dynamic_cast<Feed*>(f.main->existingObjectWithID(feedID));
    QVERIFY(reopened);
    QCOMPARE(storyIds(reopened), (QStringList{base + "/posts/1", base + "/posts/2", base + "/posts/3"}));
    QCOMPARE(reopened->bookmarkCount(), 2);
    for (ManagedObject* o : reopened->stories()) {
        auto* s = static_cast<FeedStory*>(o);
        if (s->bookmark_id().endsWith("/3"))
            continue;
        QVERIFY(s->content());
        QCOMPARE(s->url(), s->bookmark_id());
        QVERIFY(s->account());
        QCOMPARE(s->toManyCount("folders"), 1);
        QVERIFY(s->date_added().isValid());
        QVERIFY(s->date_added() > now.addSecs(-3 * 3600));
        if (s->bookmark_id().endsWith("/1")) {
            QCOMPARE(s->title(), QString("Story 1"));
            QCOMPARE(s->html(), QString("<p>First <b>story</b> &amp; more</p>"));
            QCOMPARE(s->preview_text().trimmed(), QString("First story & more"));
        }
    }
}

QTEST_GUILESS_MAIN(TestFeed)
#include "tst_feed.moc"
