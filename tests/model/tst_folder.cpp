#include "BatchRequest.h"
#include "Bookmark.h"
#include "Feed.h"
#include "FeedFolder.h"
#include "FeedStory.h"
#include "Folder.h"
#include "ModelFixture.h"
#include "Service.h"

#include <QtTest>

namespace {

// A feed of the account filed in `folder`, and a story of it filed there too.
Feed* filedFeed(ModelFixture& f, Account* account, FeedFolder* folder, const QString& title) {
    auto* feed = f.main->insertNewObject<Feed>(Feed::EntityName);
    feed->setTitle(title);
    account->addToMany(QStringLiteral("folders"), feed);
    folder->addToMany(QStringLiteral("feeds"), feed);
    return feed;
}

// A feed account with the folder to delete and one to keep.
std::tuple<Account*, FeedFolder*, FeedFolder*> deletingFolders(ModelFixture& f) {
    Account* a = f.account(7, "deleter");
    return {a, a->addFeedFolderWithTitle("Doomed", 0, "feed-folder"),
            a->addFeedFolderWithTitle("Kept", 1, "feed-folder")};
}

FeedStory* filedStory(ModelFixture& f, Feed* feed, FeedFolder* folder) {
    auto* s = f.main->insertNewObject<FeedStory>(FeedStory::EntityName);
    s->setToOne(QStringLiteral("account"), feed->account());
    s->setFeed(feed);
    folder->addToMany(QStringLiteral("bookmarks"), s);
    return s;
}

Bookmark* bookmark(ModelFixture& f, Account* account, const QString& entity = Bookmark::EntityName) {
    auto* b = dynamic_cast<Bookmark*>(f.main->insertNewObjectForEntityForName(entity));
    b->setToOne("account", account);
    return b;
}

// Counts "bookmarkCount" announcements of an object.
struct Announcements {
    Announcements(ManagedObjectContext* context, KeyValueCoding* object) {
        context->observerRegistry().addObserver(object, "bookmarkCount",
                                                [this](const KeyValueChange&) { ++count; });
    }
    int count = 0;
};

} // namespace

class TestFolder : public QObject {
    Q_OBJECT
private slots:
    void titleComponents_data();
    void titleComponents();
    void badges_data();
    void badges();
    void unreadCountOfStoredMembers_data();
    void unreadCountOfStoredMembers();
    void iconNames_data();
    void iconNames();
    void instapaperHaveString();
    void badgeRefreshFollowsBookmarks_data();
    void badgeRefreshFollowsBookmarks();
    void smartStreamAnnouncesReadChangesOnly();
    void deleteFolder_data();
    void deleteFolder();
    void deleteFolderKeepsItsFeedsAndStories();
    void deleteFolderKeepsTheCounts();
    void positionChangeRefreshesSortedFolders();
};

void TestFolder::titleComponents_data() {
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("last");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("appended");
    QTest::newRow("three parts") << "A - B - C"
                                 << "C"
                                 << "B"
                                 << "A - B"
                                 << "A - B - D";
    QTest::newRow("two parts") << "A - B"
                               << "B"
                               << "A"
                               << "A"
                               << "A - D";
    QTest::newRow("one part") << "A"
                              << "A"
                              << ""
                              << ""
                              << "D";
    QTest::newRow("no title") << QString() << ""
                              << ""
                              << ""
                              << "D";
    QTest::newRow("hyphen without blanks") << "A-B"
                                           << "A-B"
                                           << ""
                                           << ""
                                           << "D";
}

void TestFolder::titleComponents() {
    QFETCH(QString, title);
    QFETCH(QString, last);
    QFETCH(QString, parent);
    QFETCH(QString, path);
    QFETCH(QString, appended);
    ModelFixture f;
    FeedFolder* folder = f.account(10, "paths")->addFeedFolderWithTitle(title, 0, "feed-folder");
    QCOMPARE(folder->titleOfLastComponent(), last);
    QCOMPARE(folder->titleOfParentComponent(), parent);
    QCOMPARE(folder->titlePath(), path);
    QCOMPARE(folder->appendTitleToPath("D"), appended);
    QVERIFY(!folder->titleOfLastComponent().isNull());
}

void TestFolder::badges_data() {
    QTest::addColumn<int>("displayIndex");
    QTest::addColumn<int>("unread");
    QTest::addColumn<int>("read");
    QTest::addColumn<bool>("visible");
    QTest::addColumn<QString>("badge");
    QTest::newRow("shown") << 1 << 3 << 2 << true << "3";
    QTest::newRow("all badges off") << 0 << 3 << 2 << false << "";
    QTest::newRow("nothing unread") << 1 << 0 << 2 << false << "";
}

void TestFolder::badges() {
    QFETCH(int, displayIndex);
    QFETCH(int, unread);
    QFETCH(int, read);
    QFETCH(bool, visible);
    QFETCH(QString, badge);
    ModelFixture f;
    UserDefaults::standardUserDefaults().setInteger(displayIndex, "BookmarkCountDisplayIndex");
    Account* a = f.account(2, "badges");
    Folder* folder = a->addFolderWithTitle("Mine", 9, "42");
    for (int i = 0; i < unread + read; ++i) {
        Bookmark* b = bookmark(f, a);
        b->ManagedObject::setValueForKey(i >= unread, "is_archived");
        folder->addToMany("bookmarks", b);
    }
    QCOMPARE(folder->unreadCount(), unread);
    QCOMPARE(folder->bookmarkCount(), unread + read);
    QCOMPARE(folder->isBadgeVisible(), visible);
    QCOMPARE(folder->badgeValue(), badge);
    QCOMPARE(folder->valueForKey("badgeValue").toString(), badge);
}

// A saved folder's unread count, read without its members, follows what the store and this
// context hold.
void TestFolder::unreadCountOfStoredMembers_data() {
    QTest::addColumn<QString>("change");
    QTest::addColumn<int>("unread");
    QTest::newRow("as stored") << "" << 3;
    QTest::newRow("member marked read, not saved") << "mark member read" << 2;
    QTest::newRow("unread member added, not saved") << "add member" << 4;
    QTest::newRow("other bookmark marked read, not saved") << "mark other read" << 3;
    QTest::newRow("member marked read by a batch") << "batch marks member read" << 2;
}

void TestFolder::unreadCountOfStoredMembers() {
    QFETCH(QString, change);
    QFETCH(int, unread);
    ModelFixture f;
    Account* a = f.account(2, "badges");
    Folder* folder = a->addFolderWithTitle("Mine", 9, "42");
    QList<ManagedObjectID> members;
    for (int i = 0; i < 5; ++i) {
        Bookmark* b = bookmark(f, a);
        b->ManagedObject::setValueForKey(i >= 3, "is_archived");
        folder->addToMany("bookmarks", b);
        members.append(b->objectID());
    }
    const ManagedObjectID other = bookmark(f, a)->objectID();
    QVERIFY(f.main->save());

    // As after a start: the folder read again, no bookmark.
    ManagedObjectContext fresh(ManagedObjectContext::ConcurrencyType::MainQueue);
    fresh.setPersistentStoreCoordinator(f.coordinator.get());
    auto* again = dynamic_cast<Folder*>(fresh.existingObjectWithID(folder->objectID()));
    QVERIFY(again);
    QCOMPARE(again->unreadCount(), 3);
    for (ManagedObject* o : fresh.registeredObjects())
        QVERIFY2(!dynamic_cast<Bookmark*>(o), "a member was read");
    if (change == "mark member read") {
        fresh.existingObjectWithID(members.at(0))->ManagedObject::setValueForKey(true, "is_archived");
    } else if (change == "add member") {
        auto* b = dynamic_cast<Bookmark*>(fresh.insertNewObjectForEntityForName(Bookmark::EntityName));
        again->addToMany("bookmarks", b);
    } else if (change == "mark other read") {
        fresh.existingObjectWithID(other)->ManagedObject::setValueForKey(true, "is_archived");
    } else if (change == "batch marks member read") {
        BatchRequest batch;
        batch.update({Bookmark::EntityName, {}, {members.at(0)}, {{"is_archived", true}}});
        QVERIFY(fresh.executeBatchRequest(batch));
    }
    QCOMPARE(again->unreadCount(), unread);
}

void TestFolder::iconNames_data() {
    QTest::addColumn<QString>("folderId");
    QTest::addColumn<QString>("icon");
    for (const char* id : {"unread", "archive", "starred", "article", "image", "video", "shared", "private",
                           "hot", "sparks", "smart-stream"})
        QTest::newRow(id) << id << QStringLiteral("%1Template").arg(QLatin1String(id));
    QTest::newRow("feed folder") << "feed-folder"
                                 << "folderTemplate";
    QTest::newRow("remote id") << "1234"
                               << "folderTemplate";
}

void TestFolder::iconNames() {
    QFETCH(QString, folderId);
    QFETCH(QString, icon);
    ModelFixture f;
    QCOMPARE(f.account(2, "icons")->addFolderWithTitle("x", 0, folderId)->valueForKey("icon").toString(),
             icon);
}

void TestFolder::instapaperHaveString() {
    ModelFixture f;
    Account* a = f.account(1, "have");
    Folder* unread = a->unreadFolder();
    QCOMPARE(unread->instapaperHaveString(), QString());
    const struct {
        const char* id;
        const char* hash;
        double progress;
        qint64 updated;
    } rows[] = {{"11", "abc", 0.5, 100}, {"12", nullptr, -1.0, 0}, {"13", nullptr, 0.0, -1}};
    for (const auto& r : rows) {
        Bookmark* b = bookmark(f, a);
        b->setBookmark_id(r.id);
        if (r.hash)
            b->setBookmark_hash(r.hash);
        b->setProgress(r.progress);
        if (r.updated >= 0)
            b->setDate_updated(QDateTime::fromSecsSinceEpoch(r.updated, Qt::UTC));
        unread->addToMany("bookmarks", b);
    }
    Bookmark* elsewhere = bookmark(f, a);
    elsewhere->setBookmark_id("99");
    QStringList entries = unread->instapaperHaveString().split(',');
    entries.sort();
    QCOMPARE(entries, (QStringList{"11:abc:0.500000:100", "12", "13:0.000000:0"}));
}

void TestFolder::badgeRefreshFollowsBookmarks_data() {
    QTest::addColumn<QString>("change");
    QTest::addColumn<int>("announced");
    QTest::newRow("own bookmark updated") << "update mine" << 1;
    QTest::newRow("other account's bookmark updated") << "update other" << 0;
    QTest::newRow("own feed story updated") << "update story" << 0;
    QTest::newRow("own bookmark inserted") << "insert mine" << 1;
    QTest::newRow("any bookmark deleted") << "delete other" << 1;
}

void TestFolder::badgeRefreshFollowsBookmarks() {
    QFETCH(QString, change);
    QFETCH(int, announced);
    ModelFixture f;
    Account* mine = f.account(2, "mine");
    Account* other = f.account(4, "other");
    Folder* folder = mine->addFolderWithTitle("Mine", 9, "42");
    Bookmark* own = bookmark(f, mine);
    Bookmark* foreign = bookmark(f, other);
    Bookmark* story = bookmark(f, mine, "FeedStory");
    QVERIFY(f.main->save());
    Announcements seen(f.main.get(), folder);
    if (change == "update mine")
        own->setTitle("t");
    else if (change == "update other")
        foreign->setTitle("t");
    else if (change == "update story")
        story->setTitle("t");
    else if (change == "insert mine")
        bookmark(f, mine);
    else if (change == "delete other")
        f.main->deleteObject(foreign);
    f.main->processPendingChanges();
    QCOMPARE(seen.count, announced);
}

void TestFolder::smartStreamAnnouncesReadChangesOnly() {
    ModelFixture f;
    Account* a = f.account(9, "streams");
    FeedFolder* stream = a->addFeedFolderWithTitle("Search", 0, "smart-stream");
    FeedFolder* otherStream = a->addFeedFolderWithTitle("Other", 0, "smart-stream");
    FeedFolder* plain = a->addFeedFolderWithTitle("Plain", 0, "feed-folder");
    Bookmark* story = bookmark(f, a, "FeedStory");
    stream->addToMany("bookmarks", story);
    plain->addToMany("bookmarks", story);
    QVERIFY(f.main->save());
    Announcements onStream(f.main.get(), stream), onOther(f.main.get(), otherStream),
        onPlain(f.main.get(), plain);
    story->setTitle("renamed");
    f.main->processPendingChanges();
    QCOMPARE(onStream.count, 0);
    story->setIs_archived(true);
    f.main->processPendingChanges();
    QCOMPARE(onStream.count, 1);
    QCOMPARE(onOther.count, 0);
    QCOMPARE(onPlain.count, 0);
    QCOMPARE(stream->bookmarkCount(), 0);
}

void TestFolder::deleteFolder_data() {
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("deleted");
    QTest::newRow("built-in feeds") << 7 << true;
    QTest::newRow("Feedbin") << 10 << false;
    QTest::newRow("Fever") << 8 << false;
}

void TestFolder::deleteFolder() {
    QFETCH(int, type);
    QFETCH(bool, deleted);
    ModelFixture f;
    Account* a = f.account(type, "deleter");
    FeedFolder* folder = a->addFeedFolderWithTitle("Doomed", 0, "feed-folder");
    QVERIFY(f.main->save());
    const ManagedObjectID id = folder->objectID();
    int calls = 0;
    Error error;
    folder->deleteFolder([&](const Error& e) {
        ++calls;
        error = e;
        QVERIFY(DispatchQueue::isMainThread());
    });
    QTRY_COMPARE(calls, 1);
    QTest::qWait(0); // a second completion would arrive on the next turn
    QCOMPARE(calls, 1);
    QCOMPARE(error.isNull(), deleted);
    if (!deleted) {
        QCOMPARE(error.code(), Service::UnsupportedErrorCode);
        QVERIFY(error.localizedRecoverySuggestion().contains("not supported yet"));
    }
    QCOMPARE(f.main->existingObjectWithID(id) == nullptr, deleted);
    QVERIFY(!f.main->hasChanges());
}

void TestFolder::deleteFolderKeepsItsFeedsAndStories() {
    // The folder goes with its pairs, in the store: its feeds move to the top level, its stories
    // stay in their feeds and other folders, and the deleting context never reads them.
    ModelFixture f;
    const auto [a, doomed, kept] = deletingFolders(f);
    QList<Feed*> feeds;
    QList<Bookmark*> stories;
    for (int i = 0; i < 2; ++i) {
        Feed* feed = filedFeed(f, a, doomed, QStringLiteral("Feed %1").arg(i));
        feeds.append(feed);
        for (int n = 0; n < 3; ++n) {
            FeedStory* s = filedStory(f, feed, doomed);
            if (n == 0)
                kept->addToMany(QStringLiteral("bookmarks"), s);
            stories.append(s);
        }
    }
    QVERIFY(f.main->save());
    const ManagedObjectID id = doomed->objectID();

    ManagedObjectContext window(ManagedObjectContext::ConcurrencyType::MainQueue);
    window.setPersistentStoreCoordinator(f.coordinator.get());
    auto* folder = dynamic_cast<FeedFolder*>(window.existingObjectWithID(id));
    QVERIFY(folder);
    int calls = 0;
    folder->deleteFolder([&](const Error& e) {
        QVERIFY(e.isNull());
        ++calls;
    });
    QTRY_COMPARE(calls, 1);
    for (ManagedObject* o : window.registeredObjects())
        QVERIFY2(!o->isKindOfEntity(FeedStory::EntityName), "a story was read to delete its folder");
    QVERIFY(!window.existingObjectWithID(id));
    QVERIFY(!window.hasChanges());

    // Every context hears of it.
    QVERIFY(!f.main->existingObjectWithID(id));
    QVERIFY(!a->toManyIDs(QStringLiteral("folders")).contains(id));
    for (Feed* feed : std::as_const(feeds)) {
        QVERIFY(a->toManyIDs(QStringLiteral("folders")).contains(feed->objectID()));
        QVERIFY(feed->feedFolders().isEmpty());
        QCOMPARE(feed->stories().size(), 3);
    }
    for (qsizetype i = 0; i < stories.size(); ++i) {
        const QSet<ManagedObjectID> folders = stories.at(i)->toManyIDs(QStringLiteral("folders"));
        QVERIFY(!folders.contains(id));
        QCOMPARE(folders.contains(kept->objectID()), i % 3 == 0);
        QVERIFY(!stories.at(i)->hasChanges());
    }
    QCOMPARE(kept->toManyIDs(QStringLiteral("bookmarks")).size(), 2);
    QVERIFY(!f.main->hasChanges());
    QCOMPARE(f.main->countForFetchRequest(FetchRequest(FeedStory::EntityName)), qint64(6));
}

void TestFolder::deleteFolderKeepsTheCounts() {
    // Its stories leave the folder and nothing else moves: no feed is counted again (a count noted
    // here stands), and the feeds and the folder left show what they did.
    ModelFixture f;
    const auto [a, doomed, kept] = deletingFolders(f);
    QList<Feed*> feeds;
    for (int i = 0; i < 2; ++i) {
        FeedFolder* in = i == 0 ? doomed : kept;
        feeds.append(filedFeed(f, a, in, QStringLiteral("Feed %1").arg(i)));
        for (int n = 0; n < 3; ++n)
            filedStory(f, feeds.last(), in)
                ->ManagedObject::setValueForKey(n == 2, QStringLiteral("is_archived"));
    }
    QVERIFY(f.main->save());
    QCOMPARE(kept->bookmarkCount(), 2);
    QCOMPARE(feeds.at(0)->bookmarkCount(), 2);
    Account::setUnreadFeedCount(f.main.get(), feeds.at(0)->objectID(), 7);

    // The completion (the source list built again) has a turn of the event loop of its own after
    // the merge: a timer started as the deletion is merged runs before it.
    bool timerRan = false, timerRanFirst = false;
    const ManagedObjectID doomedID = doomed->objectID();
    const int observer = f.main->addObserver(ContextNotification::Name::ObjectsDidChange,
                                             [&](const ContextNotification& n) {
                                                 if (n.fromBatch && n.deletedIDs.contains(doomedID))
                                                     QTimer::singleShot(0, [&] { timerRan = true; });
                                             });
    int calls = 0;
    doomed->deleteFolder([&](const Error& e) {
        QVERIFY(e.isNull());
        timerRanFirst = timerRan;
        ++calls;
    });
    QTRY_COMPARE(calls, 1);
    f.main->removeObserver(observer);
    QVERIFY(timerRanFirst);
    // What the merge queued behind the completion has its turn too.
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();
        f.main->processPendingChanges();
    }
    QVERIFY(feeds.at(0)->feedFolders().isEmpty());
    QCOMPARE(feeds.at(0)->bookmarkCount(), 7);
    QCOMPARE(feeds.at(1)->bookmarkCount(), 2);
    QCOMPARE(kept->bookmarkCount(), 2);
    QCOMPARE(kept->toManyIDs(QStringLiteral("bookmarks")).size(), 3);
    QVERIFY(!f.main->hasChanges());
}

void TestFolder::positionChangeRefreshesSortedFolders() {
    ModelFixture f;
    Account* a = f.account(2, "order");
    QCOMPARE(a->sortedFolders().first()->valueForKey("title").toString(), QStringLiteral("Unread"));
    Folder* late = a->addFolderWithTitle("Late", 99, "late");
    QVERIFY(!a->sortedFolders().contains(late)); // inserting leaves the cached order alone
    late->setPos(-1);
    QCOMPARE(a->sortedFolders().first(), late);
}

QTEST_GUILESS_MAIN(TestFolder)
#include "tst_folder.moc"
