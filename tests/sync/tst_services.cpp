/*
 * Checks the sync services and what they do to accounts, folders and feeds, one table row at a
 * time. The tests build their objects in the in-process store that ModelFixture holds, and most
 * get a service from an account of a numbered type through serviceObject(). That depends on
 * initTestCase, which registers the factory with the accounts before the first test runs. From
 * there the tests go two ways: calls on the service that must answer or refuse, and changes to the
 * local store that are read back through the objects' relationships. CountingService replaces the
 * network client where the caching of it is tested.
 */
#include "Bookmark.h"
#include "Feed.h"
#include "FeedStory.h"
#include "FeedFolder.h"
#include "FeedbinService.h"
#include "ModelFixture.h"
#include "PocketService.h"
#include "ServiceBase.h"
#include "ServiceFactory.h"
#include "SmartFolder.h"

#include <QImage>
#include <QtTest>

namespace {

// Expected answers to the six capability questions. The table rows fill it by position, so a new
// or moved member shifts the meaning of the 0s and 1s in each row.
struct Flags {
    bool feed, readLater, bookmark, tag, smartFolder, login;
};

// A service whose client is a stand-in, to see how the base keeps and drops it.
template <class S> class CountingService : public S {
public:
    using S::S;
    // Public so that the test can read it once the client has been asked for and reset.
    int made = 0;

protected:
    // Counts the calls and builds a plain client with no account data, so no keyring is needed.
    // The address is on the local machine, and the test that uses it starts no request.
    std::shared_ptr<AFHTTPClient> makeApiClient(Error*) override {
        ++made;
        return std::make_shared<AFHTTPClient>(QUrl(QStringLiteral("http://127.0.0.1:9/")));
    }
};

// Flattens an account's folders into text so that a whole set can be compared at once. Pocket's
// archive folder, for instance, becomes "Folder|Archives|archive|2". The number goes through its
// own arg() call because the form that takes several arguments accepts strings alone.
QStringList folderRows(Account* a) {
    QStringList rows;
    for (ManagedObject* o : a->toMany("folders"))
        rows.append(QStringLiteral("%1|%2|%3|%4")
                        .arg(o->entity()->name(), o->valueForKey("title").toString(),
                             o->valueForKey("folder_id").toString())
                        .arg(o->valueForKey("pos").toLongLong()));
    // Sorting makes the result independent of the order in which the relationship lists the
    // folders, so expected lists must be written in this same order.
    rows.sort();
    return rows;
}

} // namespace

// Lets Flags travel in a QVariant, which QTest columns need. It has to stand outside the unnamed
// namespace and ahead of the first addColumn or QFETCH that uses the type.
Q_DECLARE_METATYPE(Flags)

class TestServices : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs this once, ahead of the other slots. Accounts made later find their service
    // through this registration.
    void initTestCase() { ServiceFactory::registerWithAccounts(); }
    void serviceTable_data();
    void serviceTable();
    void retiredAndUnknownServicesHaveNone_data();
    void retiredAndUnknownServicesHaveNone();
    void defaultFolders_data();
    void defaultFolders();
    void starterSmartFolders();
    void operationsNotOfferedAreRefused_data();
    void operationsNotOfferedAreRefused();
    void apiClientKeptUntilReset_data();
    void apiClientKeptUntilReset();
    void localFolderCreatedOrRenamed_data();
    void localFolderCreatedOrRenamed();
    void feedMovedOnlyIntoFeedFolders_data();
    void feedMovedOnlyIntoFeedFolders();
    void feedDeletedFromLocalStore();
};

// The numbers are the account types as passed to ModelFixture::account. 3 and 5 have no row here;
// they are covered as "obsolete" in the next test.
void TestServices::serviceTable_data() {
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("icon");
    QTest::addColumn<Flags>("flags");
    //                                                                       feed readL bookm tag  smart login
    QTest::newRow("smart folders") << 0 << "Smart Folder"
                                   << "smartFoldersTemplate" << Flags{0, 0, 0, 0, 1, 0};
    QTest::newRow("instapaper") << 1 << "Instapaper"
                                << "instapaperTemplate" << Flags{0, 1, 0, 0, 0, 1};
    // Read by position, {0, 1, 0, 1, 0, 1} says: no feeds, read later, no bookmarks, tags, no
    // smart folders, needs a login.
    QTest::newRow("pocket") << 2 << "Pocket"
                            << "pocketTemplate" << Flags{0, 1, 0, 1, 0, 1};
    QTest::newRow("pinboard") << 4 << "Pinboard"
                              << "pinboardTemplate" << Flags{0, 0, 1, 1, 0, 1};
    QTest::newRow("newsblur") << 6 << "NewsBlur"
                              << "newsBlurTemplate" << Flags{1, 0, 0, 0, 0, 1};
    // Feeds without a login: like the smart folders row, this one reaches the check at the end
    // that there is no client.
    QTest::newRow("localrss") << 7 << "Built-in RSS Reader"
                              << "localRSSTemplate" << Flags{1, 0, 0, 0, 0, 0};
    QTest::newRow("fever") << 8 << "Fever"
                           << "feverTemplate" << Flags{1, 0, 0, 0, 0, 1};
    QTest::newRow("feedwrangler") << 9 << "Feed Wrangler"
                                  << "feedWranglerTemplate" << Flags{1, 0, 0, 0, 0, 1};
    QTest::newRow("feedbin") << 10 << "Feedbin"
                             << "feedbinTemplate" << Flags{1, 0, 0, 0, 0, 1};
    QTest::newRow("feedly") << 11 << "Feedly"
                            << "feedlyTemplate" << Flags{1, 0, 0, 0, 0, 1};
}

// Asks the service object for its names and icon, then asks the account the same kind of questions
// by key. Both routes have to agree with the row.
void TestServices::serviceTable() {
    QFETCH(int, type);
    QFETCH(QString, name);
    QFETCH(QString, icon);
    QFETCH(Flags, flags);
    ModelFixture f;
    Account* a = f.account(type, "table");
    Service* s = a->serviceObject();
    QVERIFY(s);
    QCOMPARE(s->account(), a);
    QCOMPARE(s->descriptionName(), name);
    QCOMPARE(s->serviceIconName(), icon);
    // The named image ships with the program.
    const QImage image = dynamic_cast<ServiceBase*>(s)->serviceIcon();
    // A missing image fails here with its name, before the size check could report a less helpful
    // mismatch.
    QVERIFY2(!image.isNull(), qPrintable(icon));
    QCOMPARE(image.size(), QSize(32, 32));
    // Asked of the account, as predicates and panes do.
    const QList<QPair<const char*, bool>> expected{{"isFeedService", flags.feed},
                                                   {"isReadLaterService", flags.readLater},
                                                   {"isBookmarkService", flags.bookmark},
                                                   {"isTagAccount", flags.tag},
                                                   {"isSmartFolderAccount", flags.smartFolder},
                                                   {"canLogin", flags.login}};
    // The key is the failure message, as all six checks share one source line. The first wrong
    // answer ends the row.
    for (const auto& [key, value] : expected)
        QVERIFY2(a->valueForKey(key) == QVariant(value), key);
    // The same name as above, this time through the account's key lookup instead of the service.
    QCOMPARE(a->valueForKey("descriptionName").toString(), name);
    // The services that log in have clients (made from the keyring: tst_serviceclients).
    if (!flags.login)
        QVERIFY(!a->apiClient());
}

// The logged column says whether a warning is expected: an unknown name gives one, while the two
// retired names are accepted in silence.
void TestServices::retiredAndUnknownServicesHaveNone_data() {
    QTest::addColumn<QString>("service");
    QTest::addColumn<bool>("logged");
    QTest::newRow("obsolete (3, 5, 999)") << "obsolete" << false;
    QTest::newRow("readability") << "readability" << false;
    QTest::newRow("unknown name") << "myspace" << true;
}

// An account whose service name has no implementation must still work as an object: it has no
// service and gets no default folders.
void TestServices::retiredAndUnknownServicesHaveNone() {
    QFETCH(QString, service);
    QFETCH(bool, logged);
    ModelFixture f;
    // Inserted directly because the row gives a service name, while the fixture's account() takes
    // a type number.
    auto* a = f.main->insertNewObject<Account>(Account::EntityName);
    if (logged)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Invalid service type"));
    // The expected warning has to be announced before this line and the factory call, since Qt
    // Test matches messages as they arrive. An announced message that never comes fails the row.
    a->setService(service);
    // This condition binds just the row with logged set. For the retired names the check on
    // serviceObject() below decides.
    QVERIFY(!ServiceFactory::createServiceForAccount(a) || !logged);
    QVERIFY(!a->serviceObject());
    QVERIFY(a->toMany("folders").isEmpty());
}

// Expected rows follow the plain string sort of folderRows, not the pos order. Pocket's Unread has
// pos 0 yet stands after Images, which has pos 5.
void TestServices::defaultFolders_data() {
    QTest::addColumn<int>("type");
    QTest::addColumn<QStringList>("folders"); // entity|title|folder id|pos, sorted
    QTest::newRow("pocket") << 2 << QStringList{"Folder|Archives|archive|2",  "Folder|Articles|article|3",
                                                "Folder|Favorites|starred|1", "Folder|Images|image|5",
                                                "Folder|Unread|unread|0",     "Folder|Videos|video|4"};
    // Negative positions still count upwards: Unread at -3 comes first, then Favorited at -2 and
    // Archives at -1.
    QTest::newRow("instapaper") << 1
                                << QStringList{"Folder|Archives|archive|-1", "Folder|Favorited|starred|-2",
                                               "Folder|Unread|unread|-3"};
    QTest::newRow("pinboard") << 4
                              << QStringList{"Folder|Archives|archive|1", "Folder|Private|private|2",
                                             "Folder|Shared|shared|3", "Folder|Unread|unread|0"};
    QTest::newRow("fever") << 8 << QStringList{"FeedFolder|Sparks|sparks|-9"};
    // "RSS" sorts before "Read" because the comparison is case sensitive and a capital S comes
    // before a small e.
    QTest::newRow("smart folders") << 0
                                   << QStringList{"SmartFolder|RSS News|smart-folder|1",
                                                  "SmartFolder|RSS Starred|smart-folder|2",
                                                  "SmartFolder|Read Later|smart-folder|0"};
    // These feed services start with no folders at all. Their row names come from the account's
    // own type table.
    for (int type : {6, 7, 9, 10, 11})
        QTest::newRow(qPrintable(Account::serviceNameWithType(type))) << type << QStringList{};
}

// The folders have to exist as soon as the account is made, so they are compared before the save.
// The save then shows that the store accepts them.
void TestServices::defaultFolders() {
    QFETCH(int, type);
    QFETCH(QStringList, folders);
    ModelFixture f;
    Account* a = f.account(type, "folders");
    QCOMPARE(folderRows(a), folders);
    QVERIFY(f.main->save());
    // The special-folder lookups find them.
    if (type == 2) {
        // Pocket's starred folder carries the title "Favorites". It has no private folder, and
        // that lookup must give null instead of some other folder.
        QCOMPARE(a->favoriteFolder()->title(), QStringLiteral("Favorites"));
        QVERIFY(!a->privateFolder());
    }
}

// Shows that the three starter folders pick items by kind and state across accounts. One item is
// made for each folder, and each must be matched by that folder alone.
void TestServices::starterSmartFolders() {
    ModelFixture f;
    Account* smart = f.account(0, "");
    Account* feedbin = f.account(10, "reader");
    Account* fever = f.account(8, "reader");
    Account* pocket = f.account(2, "reader");
    QVERIFY(f.main->save());
    // Makes a story or a bookmark through the same Bookmark pointer. Naming ManagedObject in the
    // calls turns off virtual dispatch, so the two flags are stored without running an override in
    // a derived class.
    auto item = [&](Account* a, const QString& entity, bool read, bool starred) {
        auto* b = dynamic_cast<Bookmark*>(f.main->insertNewObjectForEntityForName(entity));
        b->setToOne("account", a);
        b->ManagedObject::setValueForKey(read, "is_archived");
        b->ManagedObject::setValueForKey(starred, "is_favorited");
        return b;
    };
    Bookmark* unreadStory = item(feedbin, "FeedStory", false, false);
    // Read as well as starred, so it may match RSS Starred but not RSS News. The unread story
    // above is the reverse case.
    Bookmark* starredStory = item(fever, "FeedStory", true, true);
    Bookmark* readLater = item(pocket, "Bookmark", false, false);
    // The read-later item is told apart by its place in Pocket's unread folder as well as by its
    // flags.
    readLater->addToMany("folders", pocket->unreadFolder());
    // Must happen before the fresh context is used, which reads from the store and cannot see
    // unsaved objects of the first context.
    QVERIFY(f.main->save());

    // Read back from the store, so the predicates are the archived ones.
    ManagedObjectContext fresh(ManagedObjectContext::ConcurrencyType::MainQueue);
    fresh.setPersistentStoreCoordinator(f.coordinator.get());
    FetchRequest request(SmartFolder::EntityName);
    // Ascending pos fixes the order of the summary: Read Later 0, RSS News 1, RSS Starred 2.
    request.setSortDescriptors({{"pos", true}});
    QStringList summary;
    for (ManagedObject* o : fresh.executeFetchRequest(request)) {
        auto* folder = dynamic_cast<SmartFolder*>(o);
        QVERIFY(folder->predicate());
        // Compared by object ID because the two contexts hold separate instances of the same
        // account.
        QCOMPARE(folder->toOne("account")->objectID(), smart->objectID());
        QStringList matches;
        // Each item is looked up by ID in the fresh context, so predicate and item belong to the
        // same one. Only the first pair names its type; the others convert to it.
        for (auto [b, label] : {std::pair{unreadStory, "unread story"},
                                {starredStory, "starred story"},
                                {readLater, "read later"}})
            if (folder->predicate()->evaluate(fresh.objectWithID(b->objectID())))
                matches.append(label);
        summary.append(QStringLiteral("%1 badge=%2 notify=%3: %4")
                           .arg(folder->title())
                           .arg(folder->badgeIndex())
                           .arg(folder->showNotification())
                           .arg(matches.join(", ")));
    }
    QCOMPARE(summary, (QStringList{"Read Later badge=1 notify=0: read later",
                                   "RSS News badge=1 notify=1: unread story",
                                   "RSS Starred badge=1 notify=0: starred story"}));
}

void TestServices::operationsNotOfferedAreRefused_data() {
    QTest::addColumn<int>("type");
    // Picks the call in the test below. A name the test does not list falls through to adding a
    // bookmark.
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("title");
    // What the service offers reaches its client (tst_serviceclients); the rest is refused.
    QTest::newRow("feedbin rename folder") << 10 << "renameFolder"
                                           << "Failed to rename folder";
    QTest::newRow("feed wrangler move feed") << 9 << "moveFeed"
                                             << "Failed to move feed";
    QTest::newRow("fever delete feed") << 8 << "deleteFeed"
                                       << "Failed to delete feed";
    QTest::newRow("feedly add folder") << 11 << "addFolder"
                                       << "Failed to add folder";
    QTest::newRow("fever add feed") << 8 << "addFeed"
                                    << "Failed to add feed";
    QTest::newRow("fever add folder") << 8 << "addFolder"
                                      << "Failed to add folder";
    QTest::newRow("feed wrangler rename folder") << 9 << "renameFolder"
                                                 << "Failed to rename folder";
    // The one title here that starts with the service's name, so the exact text matters.
    QTest::newRow("newsblur add bookmark") << 6 << "addBookmark"
                                           << "NewsBlur: Failed to add bookmark";
    QTest::newRow("smart folders add feed") << 0 << "addFeed"
                                            << "Failed to add feed";
}

// A refused operation must report through its callback, later and on the main thread, with a fixed
// code and title, and must leave the store as it was.
void TestServices::operationsNotOfferedAreRefused() {
    QFETCH(int, type);
    QFETCH(QString, operation);
    QFETCH(QString, title);
    ModelFixture f;
    Account* a = f.account(type, "offline");
    // Folder and feed are saved before the call, so that hasChanges() at the end can speak for the
    // refused operation alone.
    FeedFolder* folder = a->addFeedFolderWithTitle("F", 0, "feed-folder");
    auto* feed = f.main->insertNewObject<Feed>(Feed::EntityName);
    a->addToMany("folders", feed);
    QVERIFY(f.main->save());
    int calls = 0;
    Error error;
    // A failed QVERIFY in here leaves the lambda only, not the test. The count then stays at 0 and
    // the wait below fails too.
    auto done = [&](const Error& e) {
        QVERIFY(DispatchQueue::isMainThread());
        ++calls;
        error = e;
    };
    Service* s = a->serviceObject();
    // Adding and renaming a folder share one call: a null folder asks for a new one, an existing
    // folder for a rename.
    if (operation == "addFeed")
        s->addFeedWithUrl("http://example.com/feed", folder, done);
    else if (operation == "deleteFeed")
        s->deleteFeed(feed, done);
    else if (operation == "moveFeed")
        s->moveFeed(feed, folder, done);
    else if (operation == "addFolder" || operation == "renameFolder")
        s->addOrRenameFolder("New", operation == "renameFolder" ? folder : nullptr,
                             [&](FeedFolder* made, const Error& e) {
                                 // A refusal must not hand back a folder. The error then goes
                                 // through done, so it meets the same checks as the others.
                                 QVERIFY(!made);
                                 done(e);
                             });
    else
        s->addBookmarkWithUrl("http://example.com/a", "A", "", done);
    QCOMPARE(calls, 0); // never before the caller's turn ends
    // Runs the event loop until the callback arrives or the wait times out; without it the queued
    // answer would never be delivered.
    QTRY_COMPARE(calls, 1);
    QCOMPARE(error.code(), Service::UnsupportedErrorCode);
    QCOMPARE(error.localizedDescription(), title);
    QVERIFY(!error.localizedRecoverySuggestion().isEmpty());
    // Nothing changed locally.
    QVERIFY(!f.main->hasChanges());
}

// width is the expected number of requests the client may run at once: 1 for Feedbin, 5 for
// Pocket.
void TestServices::apiClientKeptUntilReset_data() {
    QTest::addColumn<bool>("pocket");
    QTest::addColumn<int>("width");
    QTest::newRow("feedbin") << false << 1;
    QTest::newRow("pocket") << true << 5;
}

// Three requests for a client with one reset between them must build two: one shared by the first
// two requests and one after the reset.
void TestServices::apiClientKeptUntilReset() {
    QFETCH(bool, pocket);
    QFETCH(int, width);
    ModelFixture f;
    Account* a = f.account(pocket ? 2 : 10, "client");
    // Built by hand around the account, since the account's own service would not be the counting
    // subclass.
    std::unique_ptr<ServiceBase> s;
    if (pocket)
        s = std::make_unique<CountingService<PocketService>>(a);
    else
        s = std::make_unique<CountingService<FeedbinService>>(a);
    AFHTTPClient* first = s->apiClient();
    QVERIFY(first);
    QCOMPARE(s->apiClient(), first);
    // The replacement client is made alike for both services and sets no width, so the differing
    // widths show that the service applies its own.
    QCOMPARE(first->operationQueue().maxConcurrentOperationCount(), width);
    // After this, first may point to a destroyed client and must not be used.
    s->resetApiClient();
    QVERIFY(s->apiClient());
    // The counter belongs to the template, so the pointer is cast back to the type chosen above.
    // Counting is surer than comparing addresses, as a new client may land where the old one was.
    const int made = pocket ? static_cast<CountingService<PocketService>*>(s.get())->made
                            : static_cast<CountingService<FeedbinService>*>(s.get())->made;
    QCOMPARE(made, 2);
}

// A null existing title means that there is no folder yet. NewsBlur titles are paths joined with "
// - ", and a rename replaces the last part: "A - B" given "C" becomes "A - C".
void TestServices::localFolderCreatedOrRenamed_data() {
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("existing");
    QTest::addColumn<QString>("given");
    QTest::addColumn<QString>("title");
    QTest::newRow("new folder") << 10 << QString() << "News"
                                << "News";
    QTest::newRow("new NewsBlur folder") << 6 << QString() << "News"
                                         << "News";
    QTest::newRow("feedbin rename takes the plain title") << 10 << "A - B"
                                                          << "C"
                                                          << "C";
    QTest::newRow("newsblur rename keeps the path") << 6 << "A - B"
                                                    << "C"
                                                    << "A - C";
    QTest::newRow("newsblur top-level rename") << 6 << "B"
                                               << "C"
                                               << "C";
}

// With a folder, the same object must come back under its new title; without one, a new folder is
// made in the account.
void TestServices::localFolderCreatedOrRenamed() {
    QFETCH(int, type);
    QFETCH(QString, existing);
    QFETCH(QString, given);
    QFETCH(QString, title);
    ModelFixture f;
    Account* a = f.account(type, "folders");
    FeedFolder* folder = existing.isNull() ? nullptr : a->addFeedFolderWithTitle(existing, 0, "feed-folder");
    auto* s = dynamic_cast<FeedService*>(a->serviceObject());
    QVERIFY(s);
    FeedFolder* result = s->createOrRenameLocalFolder(folder, given);
    QVERIFY(result);
    if (folder)
        QCOMPARE(result, folder);
    QCOMPARE(result->title(), title);
    // New and renamed folders alike carry this fixed id, so it cannot tell two of them apart.
    QCOMPARE(result->folder_id(), QStringLiteral("feed-folder"));
    QCOMPARE(result->account(), a);
}

// The target is an entity name, and a null string stands for no target at all.
void TestServices::feedMovedOnlyIntoFeedFolders_data() {
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("filed");
    QTest::newRow("feed folder") << "FeedFolder" << true;
    QTest::newRow("plain folder") << "Folder" << false;
    QTest::newRow("another feed") << "Feed" << false;
    QTest::newRow("none") << QString() << false;
}

// The feed leaves its old folder in every row. If the target is not a feed folder, it ends up in
// none instead of staying where it was.
void TestServices::feedMovedOnlyIntoFeedFolders() {
    QFETCH(QString, target);
    QFETCH(bool, filed);
    ModelFixture f;
    Account* a = f.account(7, "");
    auto* feed = f.main->insertNewObject<Feed>(Feed::EntityName);
    a->addToMany("folders", feed);
    FeedFolder* old = a->addFeedFolderWithTitle("Old", 0, "feed-folder");
    // The feed and its story are both linked to the old folder, so that a move that updates just
    // one of them is caught.
    feed->addToMany("feedFolders", old);
    auto* story = f.main->insertNewObject<FeedStory>(FeedStory::EntityName);
    story->setFeed(feed);
    story->addToMany("folders", old);
    Folder* to =
        target.isNull() ? nullptr : dynamic_cast<Folder*>(f.main->insertNewObjectForEntityForName(target));
    dynamic_cast<FeedService*>(a->serviceObject())->moveFeedInLocalStore(feed, to);
    const QList<ManagedObject*> folders = feed->toMany("feedFolders");
    QCOMPARE(folders.size(), filed ? 1 : 0);
    if (filed)
        QCOMPARE(folders.first(), to);
    // The stories go with their feed: the folder they left no longer lists them, the new one does.
    QCOMPARE(story->toMany("folders"), folders);
}

// Deleting must reach the store without a save by the caller: the object can no longer be found by
// ID and the context has no pending changes.
void TestServices::feedDeletedFromLocalStore() {
    ModelFixture f;
    Account* a = f.account(7, "");
    auto* feed = f.main->insertNewObject<Feed>(Feed::EntityName);
    a->addToMany("folders", feed);
    QVERIFY(f.main->save());
    // Copied while the feed still exists, because the lookup after the deletion needs it.
    const ManagedObjectID id = feed->objectID();
    auto* s = dynamic_cast<FeedService*>(a->serviceObject());
    s->deleteFeedFromLocalStore(feed);
    QVERIFY(!f.main->existingObjectWithID(id));
    QVERIFY(!f.main->hasChanges());
    QVERIFY(a->toMany("folders").isEmpty());
    s->deleteFeedFromLocalStore(feed); // already gone: ignored
}

// Starts a core application without a GUI, which is enough because QImage needs no window system.
// The moc include below is required since the Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(TestServices)
#include "tst_services.moc"
