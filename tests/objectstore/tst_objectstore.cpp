/*
 * Drives the object store through its public calls and reads the outcome back from the same
 * context, a child, a fresh context or a reopened SQLite file. Most tests build their own
 * StoreFixture, which supplies the main context, the coordinator and the store. Many ask the same
 * question before and after a save, since unsaved state is answered in memory and saved state by
 * SQL, and the two must agree. Object pointers belong to one context, so ids carry an object over
 * to another context or past a reopening. Private children are used through onWorker or
 * performAndWait, and what reaches the main context later is awaited with the QTRY macros, which
 * keep the event loop turning.
 */
#include "StoreFixture.h"

#include "Dispatch.h"

#include <QAtomicInt>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <thread>
#include <sqlite3.h>

namespace {

// Sorted, so a comparison does not depend on the order in which rows come back. Duplicates stay in
// the list, so a row returned twice still fails the comparison; an object without a title adds an
// empty string. Tests about sort order build their own list instead.
QStringList titles(const QList<ManagedObject*>& objects) {
    QStringList out;
    for (ManagedObject* o : objects)
        out.append(o->valueForKey(QStringLiteral("title")).toString());
    out.sort();
    return out;
}

// Counts the hooks, and optionally adds content to a bookmark on save.
class HookedBookmark : public ManagedObject {
public:
    // Shared by all instances, because the model's factory makes the objects and a test has no
    // other place to count. Counts therefore carry over from one test to the next unless reset()
    // is called before counting starts.
    static inline QAtomicInt awakeInsert, awakeFetch, willSaves, didSaves, prepared, faulted;
    static inline bool addContentOnSave = false;
    static inline bool dropTokensOnSave = false;
    void awakeFromInsert() override { ++awakeInsert; }
    void awakeFromFetch() override { ++awakeFetch; }
    // Runs inside the save and changes the graph itself. A change to the bookmark earns it another
    // pass, so the condition has to turn false by then: on the first pass content is null and one
    // is made, on the second it is found and nothing happens. Without that test each pass would
    // make another Content. Deleted bookmarks get this hook too, and are left alone.
    void willSave() override {
        ++willSaves;
        if (addContentOnSave && !isDeleted() && !toOne(QStringLiteral("content"))) {
            ManagedObject* content =
                managedObjectContext()->insertNewObjectForEntityForName(QStringLiteral("Content"));
            // The value comes first and the key second, here and in every setValueForKey call
            // below: this stores "made on save" under preview_text.
            content->setValueForKey(QStringLiteral("made on save"), QStringLiteral("preview_text"));
            setToOne(QStringLiteral("content"), content);
        }
        if (dropTokensOnSave && !isDeleted())
            for (ManagedObject* token : toMany(QStringLiteral("tokens")))
                managedObjectContext()->deleteObject(token);
    }
    void didSave() override { ++didSaves; }
    void prepareForDeletion() override { ++prepared; }
    void didTurnIntoFault() override { ++faulted; }
    // Clears the two switches along with the counters, so that a switch left on by one test cannot
    // change the saves of the next.
    static void reset() {
        awakeInsert = awakeFetch = willSaves = didSaves = prepared = faulted = 0;
        addContentOnSave = dropTokensOnSave = false;
    }
};

// A key the store does not keep, answered by the class.
class SelectableBookmark : public ManagedObject {
public:
    // The answer follows the title, with case respected: "Selected one" and "Second" give true,
    // "other" gives false. The inner call asks for title, which goes straight to the base class,
    // so the recursion is one level deep.
    QVariant valueForKey(const QString& key) const override {
        if (key == QLatin1String("isSelected"))
            return valueForKey(QStringLiteral("title")).toString().startsWith(QLatin1Char('S'));
        return ManagedObject::valueForKey(key);
    }
    // Has to admit exactly the extra keys that valueForKey answers; a key added to one belongs in
    // the other as well.
    bool hasKey(const QString& key) const override {
        return key == QLatin1String("isSelected") || ManagedObject::hasKey(key);
    }
};

} // namespace

// Qt Test runs these slots in the order they are declared. A slot whose name ends in _data fills a
// table first, and the slot it is named after then runs once per row, reading its columns with
// QFETCH. A test that is defined but not declared as a slot here does not run.
class TestObjectStore : public QObject {
    Q_OBJECT
private slots:
    void inheritanceFetches();
    void relationshipInversesAreKept();
    void manyToManySurvivesSave();
    void deleteRules_data();
    void deleteRules();
    void idsAreValidAcrossContexts();
    void idsFromURIRepresentations_data();
    void idsFromURIRepresentations();
    void childSeesParentsUnsavedState();
    void childSaveAnnouncesInParent();
    void childSaveMergesByProperty();
    void willSaveMayInsertAndDelete();
    void hooksRunAtTheirMoments();
    void changedValuesAndAnnouncements();
    void saveAndRefreshNotifications();
    void forgettingSavedObjects_data();
    void forgettingSavedObjects();
    void changeStampFollowsEveryChange_data();
    void changeStampFollowsEveryChange();
    void observersComeAndGoDuringAPost_data();
    void observersComeAndGoDuringAPost();
    void successiveSavesWriteAndForgetWhatTheyTouched();
    void dataSurvivesReopen();
    void insertedObjectsKeepEveryValue_data();
    void insertedObjectsKeepEveryValue();
    void concurrentChildContexts();
    void childContextsComeAndGoOnWorkers();
    void contextEndsWhileItsBlocksRun();
    void fetchShapes();
    void dictionaryResults();
    void subqueryCountsKeepToTheRelatedKinds_data();
    void subqueryCountsKeepToTheRelatedKinds();
    void transientKeysAreEvaluatedInMemory();
    void inListOfManyIds();
    void selfInListOfIds_data();
    void selfInListOfIds();
    void failedSaveKeepsChanges();
    void contextWithoutStoreReportsIt();
    void prefetchLoadsSetsInOneQueryPerRelationship();
    void prefetchedSetsKeepApartWhenChanged_data();
    void prefetchedSetsKeepApartWhenChanged();
    void toManyCountsAgreeWithTheSets();
    void keptValuesHoldUntilTheNextWrite_data();
    void keptValuesHoldUntilTheNextWrite();
    void notedCountsHoldUntilTheNextWrite();
    void toManyCountsPrefetchedInOneRead_data();
    void toManyCountsPrefetchedInOneRead();
    void conditionedCountsKeepToTheirCondition_data();
    void conditionedCountsKeepToTheirCondition();
    void metadataAndInferredMigration();
    void connectionsKeepNoAllocationStatistics();
};

// One object is made of each of four kinds, plus a feed inside a folder. Asking for Folder gives
// 5, as FeedFolder, Feed and SmartFolder are kinds of it; asking for FeedFolder gives 3, as a Feed
// is a kind of that as well.
void TestObjectStore::inheritanceFetches() {
    StoreFixture f;
    ManagedObject* account = f.insert(f.main.get(), "Account", {{"service", "localrss"}});
    for (const char* entity : {"Folder", "FeedFolder", "Feed", "SmartFolder"})
        f.insert(f.main.get(), entity, {{"title", QString::fromLatin1(entity)}})
            ->setToOne("account", account);
    ManagedObject* inFolder = f.insert(f.main.get(), "Feed", {{"title", "Feed in folder"}});
    inFolder->setToOne("account", account);
    // The folder is looked up by a fetch while nothing has been saved yet, so first() already
    // depends on unsaved objects being found.
    inFolder->addToMany("feedFolders",
                        f.main->executeFetchRequest(fetch("FeedFolder", "title == 'FeedFolder'")).first());
    // The first turn works on unsaved objects, the second on the same objects once they are rows
    // in the store. The expected answers are the same for both.
    for (bool saved : {false, true}) {
        if (saved)
            QVERIFY(f.main->save());
        QCOMPARE(f.main->countForFetchRequest(fetch("Folder")), 5);
        QCOMPARE(titles(f.main->executeFetchRequest(fetch("FeedFolder"))),
                 (QStringList{"Feed", "Feed in folder", "FeedFolder"}));
        // Leaving out the subentities reduces the three results above to the one object that is a
        // plain FeedFolder, for the fetch and for the count alike.
        FetchRequest exact = fetch("FeedFolder");
        exact.setIncludesSubentities(false);
        QCOMPARE(titles(f.main->executeFetchRequest(exact)), QStringList{"FeedFolder"});
        QCOMPARE(f.main->countForFetchRequest(exact), 1);
        // The source list's folder query: plain folders and the feeds outside any folder.
        const auto top = f.main->executeFetchRequest(fetch(
            "Folder",
            "account == %@ AND ((entity.name IN %@) OR (entity.name == %@ AND feedFolders.@count == 0))",
            {kvc::wrap(account), QVariantList{"FeedFolder", "Folder", "SmartFolder"}, "Feed"}));
        // "Feed in folder" drops out, because it is a Feed whose feedFolders count is 1. "Feed"
        // has none and passes by the second half of the condition, the other three pass by their
        // entity name.
        QCOMPARE(titles(top), (QStringList{"Feed", "FeedFolder", "Folder", "SmartFolder"}));
    }
    // A fresh context reads the kinds back from SQLite.
    ManagedObjectContext fresh(ManagedObjectContext::ConcurrencyType::MainQueue);
    fresh.setPersistentStoreCoordinator(f.coordinator.get());
    // Each title was set to the name of the object's kind, except for "Feed in folder", which is a
    // Feed. The title therefore tells which entity the row has to come back as, even though the
    // request only named Folder.
    for (ManagedObject* o : fresh.executeFetchRequest(fetch("Folder")))
        QCOMPARE(o->entity()->name(), o->valueForKey("title").toString().startsWith("Feed in")
                                          ? QString("Feed")
                                          : o->valueForKey("title").toString());
}

// Sets one side of a relationship and reads the other, in one context and without a save. Moving b
// from a1 to a2 has to empty a1's set, and taking b out of a2's set has to clear b's own account.
void TestObjectStore::relationshipInversesAreKept() {
    StoreFixture f;
    ManagedObject* a1 = f.insert(f.main.get(), "Account");
    ManagedObject* a2 = f.insert(f.main.get(), "Account");
    ManagedObject* b = f.insert(f.main.get(), "Bookmark");
    b->setToOne("account", a1);
    QCOMPARE(a1->toMany("bookmarks"), QList<ManagedObject*>{b});
    b->setToOne("account", a2);
    QVERIFY(a1->toMany("bookmarks").isEmpty());
    QCOMPARE(a2->toMany("bookmarks"), QList<ManagedObject*>{b});
    a2->removeFromMany("bookmarks", b);
    QCOMPARE(b->toOne("account"), nullptr);
    // One-to-one: giving the content to another bookmark takes it from the first.
    ManagedObject* content = f.insert(f.main.get(), "Content");
    ManagedObject* b2 = f.insert(f.main.get(), "Bookmark");
    b->setToOne("content", content);
    b2->setToOne("content", content);
    QCOMPARE(b->toOne("content"), nullptr);
    QCOMPARE(content->toOne("bookmark"), b2);
    // Many-to-many from either side.
    ManagedObject* folder = f.insert(f.main.get(), "Folder");
    ManagedObject* feed = f.insert(f.main.get(), "Feed");
    ManagedObject* feedFolder = f.insert(f.main.get(), "FeedFolder");
    b->addToMany("folders", folder);
    b2->addToMany("folders", feed); // a feed is a folder too
    folder->addToMany("bookmarks", b2);
    // folder got b from the bookmark's side and b2 from its own, which makes 2. b2 is in feed and
    // in folder, which makes 2 as well, one link made from either side.
    QCOMPARE(folder->toManyCount("bookmarks"), 2);
    QCOMPARE(b2->toManyCount("folders"), 2);
    feedFolder->addToMany("feeds", feed);
    QCOMPARE(feed->toMany("feedFolders"), QList<ManagedObject*>{feedFolder});
    // Replacing the whole set with an empty one must unlink the other side just as removing the
    // members one by one would.
    feed->setToMany("feedFolders", {});
    QVERIFY(feedFolder->toMany("feeds").isEmpty());
}

// Links are made from the bookmark and one is cut from the token, in two separate saves. After the
// reopening only the link from b to t2 may be left, while t1 is still stored as a token without
// bookmarks, which is the 1 that the @count query finds.
void TestObjectStore::manyToManySurvivesSave() {
    StoreFixture f(false);
    ManagedObject* b = f.insert(f.main.get(), "Bookmark", {{"title", "b"}});
    ManagedObject* t1 = f.insert(f.main.get(), "Token", {{"title", "t1"}});
    ManagedObject* t2 = f.insert(f.main.get(), "Token", {{"title", "t2"}});
    b->addToMany("tokens", t1);
    b->addToMany("tokens", t2);
    QVERIFY(f.main->save());
    t1->removeFromMany("bookmarks", b);
    QVERIFY(f.main->save());
    f.open();
    const auto bookmarks = f.main->executeFetchRequest(fetch("Bookmark"));
    QCOMPARE(bookmarks.size(), 1);
    QCOMPARE(titles(bookmarks.first()->toMany("tokens")), QStringList{"t2"});
    QCOMPARE(f.main->countForFetchRequest(fetch("Token", "bookmarks.@count == 0")), 1);
    QCOMPARE(f.main->countForFetchRequest(fetch("Bookmark", "ANY tokens.title == 't2'")), 1);
}

// Entities under "gone" must have no row left after the deletion, those under "kept" at least one.
// A count takes in the kinds below an entity, so "Folder" in the account row covers the Feed too,
// and in the feed row it is kept because the plain Folder is still there.
void TestObjectStore::deleteRules_data() {
    QTest::addColumn<QString>("deleted");
    QTest::addColumn<QStringList>("gone");
    QTest::addColumn<QStringList>("kept");
    QTest::newRow("account cascades")
        << "Account" << QStringList{"Account",          "Folder",  "Bookmark",     "Token",
                                    "OfflineOperation", "Content", "FeedEnclosure"}
        << QStringList{};
    QTest::newRow("feed cascades to stories")
        << "Feed" << QStringList{"Bookmark", "Content", "FeedEnclosure"}
        << QStringList{"Account", "Folder", "Token", "OfflineOperation"};
    QTest::newRow("bookmark cascades to content")
        << "Bookmark" << QStringList{"Bookmark", "Content", "FeedEnclosure"}
        << QStringList{"Account", "Folder", "Feed", "Token"};
    QTest::newRow("folder leaves its bookmarks")
        << "Folder" << QStringList{} << QStringList{"Account", "Bookmark", "Content", "Token", "Feed"};
    QTest::newRow("token leaves its bookmarks")
        << "Token" << QStringList{} << QStringList{"Account", "Bookmark", "Folder", "Content"};
}

// One object of each kind is tied to a single story and saved. The object named by the row is then
// deleted, and the counting happens after a reopening, so the rules are judged by what was written
// and not by what the context remembers.
void TestObjectStore::deleteRules() {
    QFETCH(QString, deleted);
    QFETCH(QStringList, gone);
    QFETCH(QStringList, kept);
    StoreFixture f(false);
    ManagedObjectContext* c = f.main.get();
    ManagedObject* account = f.insert(c, "Account");
    ManagedObject* folder = f.insert(c, "Folder");
    ManagedObject* feed = f.insert(c, "Feed");
    ManagedObject* token = f.insert(c, "Token");
    ManagedObject* op = f.insert(c, "OfflineOperation");
    ManagedObject* story = f.insert(c, "FeedStory");
    ManagedObject* content = f.insert(c, "Content");
    ManagedObject* enclosure = f.insert(c, "FeedEnclosure");
    for (ManagedObject* o : {folder, feed, token, op, story})
        o->setToOne("account", account);
    story->setToOne("feed", feed);
    story->setToOne("content", content);
    story->addToMany("folders", folder);
    story->addToMany("tokens", token);
    enclosure->setToOne("feedstory", story);
    QVERIFY(c->save());
    // "Bookmark" stands for the story, which is a FeedStory and so a kind of Bookmark. A name used
    // in the "deleted" column must be a key here, since value() gives a null pointer for one it
    // does not find.
    const QHash<QString, ManagedObject*> byEntity{
        {"Account", account}, {"Folder", folder}, {"Feed", feed}, {"Token", token}, {"Bookmark", story}};
    c->deleteObject(byEntity.value(deleted));
    QVERIFY(c->hasChanges());
    QVERIFY(c->save());
    f.open(); // read back from the file
    for (const QString& entity : gone)
        QCOMPARE(f.main->countForFetchRequest(fetch(entity)), 0);
    for (const QString& entity : kept)
        QVERIFY2(f.main->countForFetchRequest(fetch(entity)) > 0, qPrintable(entity));
    // Folders and tokens go without their bookmarks, but the link must go with them: the story
    // read back has an empty set on that side. first() can be called because the loop above has
    // just confirmed that Bookmark rows remain for both cases.
    if (deleted == "Folder" || deleted == "Token") {
        ManagedObject* b = f.main->executeFetchRequest(fetch("Bookmark")).first();
        QVERIFY(b->toMany(deleted == "Folder" ? "folders" : "tokens").isEmpty());
    }
}

// An id is taken before the first save and has to lead to the same object afterwards, also after a
// trip through its URI text. Inside one context it gives the same pointer each time, in a child it
// gives a different object with the same entity and values.
void TestObjectStore::idsAreValidAcrossContexts() {
    StoreFixture f;
    ManagedObject* b = f.insert(f.main.get(), "FeedStory", {{"title", "one"}});
    const ManagedObjectID id = b->objectID();
    QVERIFY(!id.isNull());
    QVERIFY(f.main->save());
    QCOMPARE(b->objectID(), id); // permanent from insert
    QCOMPARE(f.main->objectWithID(id), b);
    QCOMPARE(f.main->existingObjectWithID(id), b);
    QCOMPARE(f.main->objectWithID(f.coordinator->managedObjectIDForURIRepresentation(id.uriRepresentation())),
             b);
    auto child = f.child();
    onWorker(child.get(), [&] {
        ManagedObject* inChild = child->existingObjectWithID(id);
        QVERIFY(inChild && inChild != b);
        QCOMPARE(inChild->entity()->name(), QString("FeedStory"));
        QCOMPARE(inChild->valueForKey("title").toString(), QString("one"));
        QCOMPARE(child->objectWithID(id), inChild);
    });
    // This deletion is not saved. The context must already answer for its unsaved state, with no
    // object and an error, although the row is still in the store.
    f.main->deleteObject(b);
    Error error;
    QCOMPARE(f.main->existingObjectWithID(id, &error), nullptr);
    QCOMPARE(error.code(), 133000);
    onWorker(child.get(), [&] {
        // A fresh child does not see the row its parent deleted.
        auto other = f.child();
        // The result is carried out of the block and compared outside it, because QCOMPARE returns
        // from the function it stands in, which inside the block would be the inner lambda only.
        ManagedObject* gone = nullptr;
        other->performAndWait([&] { gone = other->existingObjectWithID(id); });
        QCOMPARE(gone, nullptr);
    });
}

// Each row gives a text and the entity and row number expected from it; rows with an empty entity
// expect a null id.
void TestObjectStore::idsFromURIRepresentations_data() {
    QTest::addColumn<QString>("uri");
    QTest::addColumn<QString>("entity"); // empty: no id
    QTest::addColumn<qint64>("row");
    QTest::newRow("feed") << "x-skimlark://Feed/p12"
                          << "Feed" << qint64(12);
    // This number does not fit in 32 bits, so the row has to be carried as 64 bits all the way
    // from the text to rowId() and back.
    QTest::newRow("story") << "x-skimlark://FeedStory/p9000000000"
                           << "FeedStory" << qint64(9000000000);
    QTest::newRow("unknown entity") << "x-skimlark://Article/p1"
                                    << "" << qint64(0);
    // Entity names are matched with case respected: "feed" does not find Feed.
    QTest::newRow("entity in other case") << "x-skimlark://feed/p1"
                                          << "" << qint64(0);
    // Zero has the form of a row number but is refused, so ids start from row 1.
    QTest::newRow("row zero") << "x-skimlark://Feed/p0"
                              << "" << qint64(0);
    QTest::newRow("row not a number") << "x-skimlark://Feed/p12x"
                                      << "" << qint64(0);
    // The number is above 9223372036854775807, the largest qint64. It has to be refused as a
    // failed conversion, not cut down to some other row.
    QTest::newRow("row out of range") << "x-skimlark://Feed/p99999999999999999999"
                                      << "" << qint64(0);
    QTest::newRow("other scheme") << "https://Feed/p12"
                                  << "" << qint64(0);
    QTest::newRow("empty") << ""
                           << "" << qint64(0);
}

void TestObjectStore::idsFromURIRepresentations() {
    QFETCH(QString, uri);
    QFETCH(QString, entity);
    QFETCH(qint64, row);
    // No store is added to this coordinator: turning text into an id takes the model alone, which
    // knows the entity names.
    PersistentStoreCoordinator coordinator(SkimlarkModel::sharedModel());
    const ManagedObjectID id = coordinator.managedObjectIDForURIRepresentation(uri);
    // Either both sides say there is no id, or the parts are compared. Writing the id out again
    // must give the very text it was read from.
    QCOMPARE(id.isNull(), entity.isEmpty());
    if (!id.isNull()) {
        QCOMPARE(id.entity()->name(), entity);
        QCOMPARE(id.rowId(), row);
        QCOMPARE(id.uriRepresentation(), uri);
    }
}

// On top of two saved bookmarks the main context holds three unsaved changes: a rename, a deletion
// and an insertion. A child must answer from that state and not from the store, for fetches,
// counts, single objects and to-many sets alike.
void TestObjectStore::childSeesParentsUnsavedState() {
    StoreFixture f;
    ManagedObject* account = f.insert(f.main.get(), "Account");
    ManagedObject* kept = f.insert(f.main.get(), "Bookmark", {{"title", "kept"}});
    ManagedObject* doomed = f.insert(f.main.get(), "Bookmark", {{"title", "doomed"}});
    kept->setToOne("account", account);
    doomed->setToOne("account", account);
    QVERIFY(f.main->save());
    kept->setValueForKey("renamed", "title");
    f.main->deleteObject(doomed);
    f.insert(f.main.get(), "Bookmark", {{"title", "new"}})->setToOne("account", account);
    const ManagedObjectID accountID = account->objectID(), keptID = kept->objectID(),
                          doomedID = doomed->objectID();
    auto child = f.child();
    onWorker(child.get(), [&] {
        QCOMPARE(titles(child->executeFetchRequest(fetch("Bookmark"))), (QStringList{"new", "renamed"}));
        QCOMPARE(child->countForFetchRequest(fetch("Bookmark", "title == 'renamed'")), 1);
        // The stored row still says "kept" at this point, so a condition matched by SQL alone
        // would find it. The parent's unsaved rename has to win over the stored value.
        QCOMPARE(child->countForFetchRequest(fetch("Bookmark", "title == 'kept'")), 0);
        QCOMPARE(child->objectWithID(keptID)->valueForKey("title").toString(), QString("renamed"));
        QCOMPARE(child->existingObjectWithID(doomedID), nullptr);
        ManagedObject* a = child->objectWithID(accountID);
        QCOMPARE(titles(a->toMany("bookmarks")), (QStringList{"new", "renamed"}));
        // The child's own unsaved change is laid over the parent's.
        child->objectWithID(keptID)->setValueForKey("child title", "title");
        QCOMPARE(titles(child->executeFetchRequest(fetch("Bookmark", "title BEGINSWITH 'child'"))),
                 QStringList{"child title"});
    });
    // The child was not saved, so its "child title" has stayed in the child and the parent's
    // object still has its own value.
    QCOMPARE(kept->valueForKey("title").toString(), QString("renamed"));
}

// A child's save goes to its parent, not to the file. Here it brings an insertion, an update and a
// deletion into the main context as unsaved changes, announced there for the context as a whole
// and per key, and it takes the main context's own save to write them.
void TestObjectStore::childSaveAnnouncesInParent() {
    StoreFixture f(false);
    ManagedObject* account = f.insert(f.main.get(), "Account", {{"title", "A"}});
    ManagedObject* doomed = f.insert(f.main.get(), "Bookmark", {{"title", "doomed"}});
    doomed->setToOne("account", account);
    QVERIFY(f.main->save());
    QList<ContextNotification> seen;
    bool onMainThread = true;
    f.main->addObserver(ContextNotification::Name::ObjectsDidChange, [&](const ContextNotification& n) {
        onMainThread = onMainThread && QThread::currentThread() == qApp->thread();
        seen.append(n);
    });
    QStringList heard; // key-value announcements in the parent, for what the child's save changed
    for (const char* key : {"title", "bookmarks"})
        f.main->observerRegistry().addObserver(account, key,
                                               [&heard, key](const KeyValueChange&) { heard.append(key); });
    auto child = f.child();
    bool onChildQueue = false;
    // An observer is called where its context lives: this one on the child's queue, the one above
    // on the main thread.
    child->addObserver(ContextNotification::Name::ObjectsDidChange,
                       [&](const ContextNotification&) { onChildQueue = child->queue().isCurrent(); });
    ManagedObjectID insertedID;
    const ManagedObjectID doomedID = doomed->objectID();
    onWorker(child.get(), [&] {
        ManagedObject* a = child->objectWithID(account->objectID());
        ManagedObject* b = f.insert(child.get(), "Bookmark", {{"title", "from child"}});
        b->setToOne("account", a);
        a->setValueForKey("A2", "title");
        child->deleteObject(child->objectWithID(doomedID));
        insertedID = b->objectID();
        Error error;
        QVERIFY(child->save(&error));
        QVERIFY(!child->hasChanges());
    });
    QVERIFY(onChildQueue);
    // The announcement can arrive through the event loop after the child's save has returned, so
    // it is waited for. The checks below use seen.last() and need at least one entry.
    QTRY_VERIFY(!seen.isEmpty());
    QVERIFY(onMainThread);
    // objectRegisteredForID only looks among the objects the context already holds. Finding one
    // here shows that the child's save itself brought the object into the parent, without a fetch.
    ManagedObject* inserted = f.main->objectRegisteredForID(insertedID);
    QVERIFY(inserted);
    QVERIFY(seen.last().inserted.contains(inserted));
    QVERIFY(seen.last().updated.contains(account));
    QVERIFY(seen.last().deleted.contains(doomed));
    heard.sort();
    // The account lost one bookmark and gained another in the child, yet "bookmarks" is heard
    // once, not twice. The list is sorted first because the order of the two keys is not part of
    // what is checked.
    QCOMPARE(heard, (QStringList{"bookmarks", "title"}));
    QCOMPARE(account->valueForKey("title").toString(), QString("A2"));
    QCOMPARE(account->toMany("bookmarks"), QList<ManagedObject*>{inserted});
    // The merged changes count as the parent's own and still have to be saved; the reopening below
    // would lose them otherwise.
    QVERIFY(f.main->hasChanges());
    QVERIFY(f.main->save());
    f.open();
    QCOMPARE(titles(f.main->executeFetchRequest(fetch("Bookmark", "account.title == 'A2'"))),
             QStringList{"from child"});
}

// Three properties cover the three cases of a merge: title is changed in the child, url in the
// parent and tags in both. The parent's object must end up with a mix of both sides, decided
// property by property and not object by object.
void TestObjectStore::childSaveMergesByProperty() {
    StoreFixture f;
    ManagedObject* b = f.insert(f.main.get(), "Bookmark", {{"title", "t0"}, {"url", "u0"}, {"tags", "x"}});
    QVERIFY(f.main->save());
    auto child = f.child();
    const ManagedObjectID id = b->objectID();
    // Reading the title first gives the child the values from before the parent's changes. Its
    // save must then not carry the old "u0" back over the parent's "main url".
    onWorker(child.get(),
             [&] { child->objectWithID(id)->valueForKey("title"); }); // the child has read the row
    b->setValueForKey("main url", "url");
    b->setValueForKey("main tags", "tags");
    onWorker(child.get(), [&] {
        ManagedObject* mine = child->objectWithID(id);
        mine->setValueForKey("child title", "title");
        mine->setValueForKey("child tags", "tags");
        QVERIFY(child->save());
    });
    QCOMPARE(b->valueForKey("title").toString(), QString("child title")); // changed only in the child
    QCOMPARE(b->valueForKey("url").toString(), QString("main url"));      // changed only in the parent
    QCOMPARE(b->valueForKey("tags").toString(), QString("child tags"));   // both: the child's save wins
    // The title came from the child, but it differs from the stored row, so the parent now lists
    // it among its own changes along with the two it set itself.
    QCOMPARE(b->changedValues().keys(), (QStringList{"tags", "title", "url"}));
}

// Hooks that change the graph in the middle of a save: first one that inserts a related object,
// then one that deletes related objects. In both parts the file is reopened to see that the hook's
// work was written by the save that called it.
void TestObjectStore::willSaveMayInsertAndDelete() {
    auto model = SkimlarkModel::makeModel();
    // The factory is set on a model made for this test, before any Bookmark exists, so every
    // bookmark of the fixture is a HookedBookmark. entity() hands out a const pointer, hence the
    // cast.
    const_cast<EntityDescription*>(model->entity("Bookmark"))->setFactory([] { return new HookedBookmark; });
    StoreFixture f(false, model);
    HookedBookmark::reset();
    HookedBookmark::addContentOnSave = true;
    f.insert(f.main.get(), "Bookmark", {{"title", "b"}});
    QVERIFY(f.main->save());
    // The hook's change of the bookmark brought it a second pass, which found the content there.
    QCOMPARE(HookedBookmark::willSaves.loadRelaxed(), 2);
    f.open();
    auto bookmarks = f.main->executeFetchRequest(fetch("Bookmark"));
    QCOMPARE(bookmarks.size(), 1);
    ManagedObject* content = bookmarks.first()->toOne("content");
    QVERIFY(content);
    QCOMPARE(content->valueForKey("preview_text").toString(), QString("made on save"));

    // A hook may delete as well: the deletion and what it unlinks are written in the same save.
    HookedBookmark::reset();
    // reset() has turned the first switch off, so this save only stores the token and its link.
    // The second switch goes on afterwards, so that the hook deletes a token that is already a row
    // in the file.
    bookmarks.first()->addToMany("tokens", f.insert(f.main.get(), "Token", {{"title", "t"}}));
    QVERIFY(f.main->save());
    HookedBookmark::dropTokensOnSave = true;
    // A change is needed for the hook to be called at all: a save with nothing to save runs none.
    bookmarks.first()->setValueForKey("renamed", "title");
    QVERIFY(f.main->save());
    QVERIFY(!f.main->hasChanges());
    f.open();
    QCOMPARE(f.main->countForFetchRequest(fetch("Token")), 0);
    bookmarks = f.main->executeFetchRequest(fetch("Bookmark"));
    QCOMPARE(bookmarks.first()->valueForKey("title").toString(), QString("renamed"));
    QVERIFY(bookmarks.first()->toMany("tokens").isEmpty());
    // Leaves both switches off for the tests that come after.
    HookedBookmark::reset();
}

// Walks one bookmark through insertion, save, refresh, reading and deletion, and checks after each
// step that its hook has run exactly once. Since the counters are not cleared in between, a hook
// that ran a second time at a later step would only show where its counter is looked at again, as
// willSaves is at the end.
void TestObjectStore::hooksRunAtTheirMoments() {
    auto model = SkimlarkModel::makeModel();
    const_cast<EntityDescription*>(model->entity("Bookmark"))->setFactory([] { return new HookedBookmark; });
    StoreFixture f(false, model);
    HookedBookmark::reset();
    ManagedObject* b = f.insert(f.main.get(), "Bookmark", {{"title", "b"}});
    QVERIFY(dynamic_cast<HookedBookmark*>(b));
    QCOMPARE(HookedBookmark::awakeInsert.loadRelaxed(), 1);
    QVERIFY(f.main->save());
    QCOMPARE(HookedBookmark::willSaves.loadRelaxed(), 1);
    QCOMPARE(HookedBookmark::didSaves.loadRelaxed(), 1);
    // With false the object gives up its values and becomes a fault, which is what
    // didTurnIntoFault reports. The object itself stays registered, and the same pointer is read
    // again below.
    f.main->refreshObject(b, false);
    QVERIFY(b->isFault());
    QCOMPARE(HookedBookmark::faulted.loadRelaxed(), 1);
    QCOMPARE(b->valueForKey("title").toString(), QString("b")); // fires the fault
    QCOMPARE(HookedBookmark::awakeFetch.loadRelaxed(), 1);
    f.main->deleteObject(b);
    QCOMPARE(HookedBookmark::prepared.loadRelaxed(), 1);
    QVERIFY(b->isDeleted());
    QVERIFY(f.main->save());
    // Saving with nothing to save runs no hooks.
    QVERIFY(f.main->save());
    // One call came from the save of the insertion and one from the save of the deletion; the last
    // save added none.
    QCOMPARE(HookedBookmark::willSaves.loadRelaxed(), 2);
}

// Follows a saved object through its changes: first what it says about itself, then what observers
// of a single key hear at once, and last what the context announces as a whole.
void TestObjectStore::changedValuesAndAnnouncements() {
    StoreFixture f;
    ManagedObject* b = f.insert(f.main.get(), "Bookmark", {{"title", "old"}, {"is_archived", false}});
    QVERIFY(b->isInserted() && b->hasChanges() && f.main->hasChanges());
    QVERIFY(f.main->save());
    QVERIFY(!b->hasChanges() && !f.main->hasChanges() && b->changedValues().isEmpty());
    QStringList heard;
    // The final argument asks for a call before the change as well. One change of the title
    // therefore gives "will" and then "did".
    f.main->observerRegistry().addObserver(
        b, "title", [&](const KeyValueChange& c) { heard.append(c.prior ? "will" : "did"); }, true);
    QList<SetMutation> mutations;
    ManagedObject* folder = f.insert(f.main.get(), "Folder");
    f.main->observerRegistry().addObserver(folder, "bookmarks",
                                           [&](const KeyValueChange& c) { mutations.append(c.mutation); });
    b->setValueForKey("new", "title");
    b->setValueForKey(true, "is_archived");
    // is_archived was set too, but an observer of title hears nothing of it.
    QCOMPARE(heard, (QStringList{"will", "did"}));
    QCOMPARE(b->changedValues().keys(), (QStringList{"is_archived", "title"}));
    QVERIFY(b->isUpdated());
    // Committed values are those of the last save, so this still gives "old" while the object
    // itself already answers "new".
    QCOMPARE(b->committedValuesForKeys({"title"}).value("title").toString(), QString("old"));
    b->addToMany("folders", folder);
    // The folder was added on the bookmark's side only. The folder's observer hears of it all the
    // same, as a union, since the inverse set has gained a member.
    QCOMPARE(mutations, QList<SetMutation>{SetMutation::Union});
    QVERIFY(b->changedValues().contains("folders"));
    bool announced = false;
    f.main->addObserver(ContextNotification::Name::ObjectsDidChange, [&](const ContextNotification& n) {
        announced = n.updated.contains(b) && n.inserted.contains(folder);
    });
    // The observer was added after the changes were made and still hears of them, because the
    // context gathers changes and announces them later, once the event loop runs.
    QTRY_VERIFY(announced);
}

// Checks the two save notifications and their contents, then the difference between the two ways
// of refreshing an object that has unsaved changes.
void TestObjectStore::saveAndRefreshNotifications() {
    StoreFixture f;
    ManagedObject* kept = f.insert(f.main.get(), "Token", {{"title", "kept"}});
    ManagedObject* gone = f.insert(f.main.get(), "Token", {{"title", "gone"}});
    QVERIFY(f.main->save());
    QStringList order;
    ContextNotification didSave;
    f.main->addObserver(ContextNotification::Name::WillSave,
                        [&](const ContextNotification&) { order.append("will"); });
    f.main->addObserver(ContextNotification::Name::DidSave, [&](const ContextNotification& n) {
        order.append("did");
        didSave = n;
    });
    kept->setValueForKey("renamed", "title");
    f.main->deleteObject(gone);
    ManagedObject* added = f.insert(f.main.get(), "Token");
    QVERIFY(f.main->save());
    QCOMPARE(order, (QStringList{"will", "did"}));
    // Each object must be in one set only: the new token under inserted, the renamed one under
    // updated, the deleted one under deleted. The notification was copied in the observer, so the
    // sets can be compared after the save is over.
    QCOMPARE(didSave.inserted, QSet<ManagedObject*>{added});
    QCOMPARE(didSave.updated, QSet<ManagedObject*>{kept});
    QCOMPARE(didSave.deleted, QSet<ManagedObject*>{gone});
    QVERIFY(gone->isDeleted());
    // Once its deletion is saved, the context drops the object from its registry and the id no
    // longer finds it.
    QCOMPARE(f.main->objectRegisteredForID(gone->objectID()), nullptr);

    // The sets are added up over all announcements, since the two refreshes below may be announced
    // together or apart.
    QSet<ManagedObject*> refreshed;
    f.main->addObserver(ContextNotification::Name::ObjectsDidChange,
                        [&](const ContextNotification& n) { refreshed += n.refreshed; });
    // The store holds "renamed" at this point. Refreshing with true must leave "unsaved" in place,
    // refreshing with false must forget it, so that the next read brings "renamed" back from the
    // store and leaves nothing to save.
    kept->setValueForKey("unsaved", "title");
    f.main->refreshObject(kept, true); // keeps the unsaved change
    QCOMPARE(kept->valueForKey("title").toString(), QString("unsaved"));
    f.main->refreshObject(kept, false); // drops it
    QVERIFY(kept->isFault());
    QCOMPARE(kept->valueForKey("title").toString(), QString("renamed"));
    QVERIFY(!f.main->hasChanges());
    QTRY_COMPARE(refreshed, QSet<ManagedObject*>{kept});
}

// Only saved objects without changes are let go; whatever the context still has to save stays, and
// pending announcements go out while their objects are there.
void TestObjectStore::forgettingSavedObjects_data() {
    // Each row puts the token into one state before the context is asked to forget it. Besides
    // unsaved changes, a registered key-value observer also holds an object in the context.
    QTest::addColumn<QString>("state");
    QTest::addColumn<bool>("forgotten");
    QTest::newRow("saved") << "saved" << true;
    QTest::newRow("saved, a fault") << "fault" << true;
    QTest::newRow("changed since the save") << "changed" << false;
    QTest::newRow("inserted, not saved") << "inserted" << false;
    QTest::newRow("deleted, not saved") << "deleted" << false;
    QTest::newRow("observed") << "observed" << false;
}

// Brings one token into the state of the row, asks for it to be forgotten, and checks the count
// returned, the announcements, and what is registered afterwards. A second token that was not
// asked for must stay in every case.
void TestObjectStore::forgettingSavedObjects() {
    QFETCH(QString, state);
    QFETCH(bool, forgotten);
    StoreFixture f;
    ManagedObject* object = f.insert(f.main.get(), "Token", {{"title", "stored"}});
    ManagedObject* other = f.insert(f.main.get(), "Token", {{"title", "other"}});
    if (state != "inserted")
        QVERIFY(f.main->save());
    if (state == "fault")
        f.main->refreshObject(object, false);
    else if (state == "changed")
        object->setValueForKey("unsaved", "title");
    else if (state == "deleted")
        f.main->deleteObject(object);
    // The token is kept so that the observer can be removed at the end; states without an observer
    // use 0.
    const int token = state == "observed"
                          ? f.main->observerRegistry().addObserver(object, "title", [](const KeyValueChange&) {})
                          : 0;
    const ManagedObjectID id = object->objectID();
    QSet<ManagedObject*> announced;
    f.main->addObserver(ContextNotification::Name::ObjectsDidChange, [&](const ContextNotification& n) {
        for (const QSet<ManagedObject*>* set : {&n.inserted, &n.updated, &n.deleted, &n.refreshed})
            for (ManagedObject* o : *set)
                announced.insert(o);
    });
    // True for the states that have something unannounced when the call comes: the refresh for the
    // fault, and the insertion, change or deletion for the other three. The observer was only
    // added above, so in the other two states the save's changes do not reach it.
    const bool pending = state != "saved" && state != "observed";
    // The null id in the list is passed over and not counted. The next check follows without
    // waiting, so the outstanding announcements have to go out within this call.
    QCOMPARE(f.main->forgetSavedObjects({id, ManagedObjectID()}), forgotten ? 1 : 0);
    // What was pending went out before the object did.
    QCOMPARE(announced.contains(object), pending);
    QCOMPARE(f.main->objectRegisteredForID(id) == nullptr, forgotten);
    QCOMPARE(f.main->objectRegisteredForID(other->objectID()), other);
    if (!forgotten) {
        // The changed, inserted and deleted tokens still have something to save, while the
        // observed one was held back by its observer alone.
        QCOMPARE(f.main->hasChanges(), state != "observed");
        f.main->observerRegistry().removeObserver(token);
        return;
    }
    // Asked again, the id is a new fault over the stored row.
    ManagedObject* again = f.main->objectWithID(id);
    QVERIFY(again->isFault());
    QCOMPARE(again->valueForKey("title").toString(), QString("stored"));
    QVERIFY(!f.main->hasChanges());
}

// A hierarchy's change stamp moves at once with every way the values held of it change, that of
// some keys only when one of them does or a whole object changes; neither moves while the values
// are only read (a fault fired among them) or another hierarchy changes.
void TestObjectStore::changeStampFollowsEveryChange_data() {
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("anyKey");     // the hierarchy's stamp moved
    QTest::addColumn<bool>("namedKeys");  // that of a folder's title and feeds moved
    QTest::newRow("title set") << "title" << true << true;
    QTest::newRow("another key set") << "expanded" << true << false;
    QTest::newRow("member added") << "add" << true << true;
    QTest::newRow("inserted") << "insert" << true << true;
    QTest::newRow("deleted") << "delete" << true << true;
    QTest::newRow("refreshed") << "refresh" << true << true;
    QTest::newRow("title saved by a child") << "child" << true << true;
    QTest::newRow("title written by a batch") << "batch title" << true << true;
    QTest::newRow("another key written by a batch") << "batch expanded" << true << false;
    QTest::newRow("forgotten") << "forget" << true << true;
    QTest::newRow("only read") << "read" << false << false;
    QTest::newRow("another hierarchy changed and saved") << "other" << false << false;
}

// Makes a single change per row and compares three stamps with the value from before: that of the
// folder's hierarchy, that of its title and feeds, and that of the whole context. Feeds belong to
// the same hierarchy as the FeedFolder, so inserting one moves its stamp too.
void TestObjectStore::changeStampFollowsEveryChange() {
    QFETCH(QString, change);
    QFETCH(bool, anyKey);
    QFETCH(bool, namedKeys);
    StoreFixture f;
    ManagedObject* folder = f.insert(f.main.get(), "FeedFolder", {{"title", "Tech"}});
    ManagedObject* feed = f.insert(f.main.get(), "Feed", {{"title", "Alpha"}});
    ManagedObject* loose = f.insert(f.main.get(), "Feed", {{"title", "Gamma"}});
    ManagedObject* token = f.insert(f.main.get(), "Token", {{"title", "tag"}});
    folder->addToMany("feeds", feed);
    QVERIFY(f.main->save());
    f.main->refreshObject(feed, false); // a fault, to be read again
    const EntityDescription* entity = folder->entity();
    const QStringList keys{"title", "feeds"};
    const quint64 before = f.main->changeStamp();
    // All three comparisons at the end use this one number. It must not lie below the hierarchy's
    // stamp to begin with, or "greater than before" would be true without a change.
    QVERIFY(f.main->changeStampOf(entity) <= before);
    // Runs the batch on a plain thread, outside any context's queue, and joins it before going on.
    // The loaded folder takes over the new value later, through the event loop, which is why the
    // callers wait with a QTRY macro.
    const auto batch = [&](const QVariantMap& values) {
        BatchRequest write;
        write.update({"FeedFolder", {}, {folder->objectID()}, values});
        std::thread worker([&] { QVERIFY(f.main->executeBatchRequest(write)); });
        worker.join();
    };

    if (change == "title") {
        folder->setValueForKey("Science", "title");
    } else if (change == "expanded") {
        folder->setValueForKey(true, "is_expanded");
    } else if (change == "add") {
        folder->addToMany("feeds", loose);
    } else if (change == "insert") {
        f.insert(f.main.get(), "Feed");
    } else if (change == "delete") {
        f.main->deleteObject(folder);
    } else if (change == "refresh") {
        f.main->refreshObject(folder, false);
    } else if (change == "child") {
        auto child = f.child();
        onWorker(child.get(), [&] {
            child->existingObjectWithID(folder->objectID())->setValueForKey("Science", "title");
            QVERIFY(child->save());
        });
    } else if (change == "batch title") {
        batch({{"title", "Science"}});
        // Waiting for the new title makes sure that the batch has reached the loaded object before
        // the stamps are compared below.
        QTRY_COMPARE(folder->valueForKey("title").toString(), QString("Science"));
    } else if (change == "batch expanded") {
        batch({{"is_expanded", true}});
        QTRY_VERIFY(folder->valueForKey("is_expanded").toBool());
    } else if (change == "forget") {
        QCOMPARE(f.main->forgetSavedObjects({folder->objectID()}), 1);
    } else if (change == "read") {
        // Reading comes in three forms: firing the fault made above, walking a relationship and
        // running a fetch. None of them changes a value, so no stamp may move.
        QCOMPARE(feed->valueForKey("title").toString(), QString("Alpha"));
        QCOMPARE(folder->toMany("feeds").size(), 1);
        QCOMPARE(f.main->executeFetchRequest(fetch("Feed")).size(), 2);
    } else if (change == "other") {
        // Tokens are a hierarchy of their own. Changing, inserting, deleting and saving there must
        // leave the folder's two stamps where they were.
        token->setValueForKey("tag 2", "title");
        f.main->deleteObject(f.insert(f.main.get(), "Token"));
        QVERIFY(f.main->save());
    }
    QCOMPARE(f.main->changeStampOf(entity) > before, anyKey);
    QCOMPARE(f.main->changeStampOf(entity, keys) > before, namedKeys);
    // The context's own stamp covers all hierarchies, so it also moves in the row where only
    // tokens change.
    QCOMPARE(f.main->changeStamp() > before, anyKey || change == "other");
}

// Observers in order first, second, third; during the first post the second one acts. Counts are of
// calls over two posts (fourth: one the second adds).
void TestObjectStore::observersComeAndGoDuringAPost_data() {
    // The four numbers belong to the first, second and third observer and to the added one, in
    // that order.
    QTest::addColumn<QString>("action");
    QTest::addColumn<QList<int>>("calls");
    QTest::newRow("removes itself") << "itself" << QList<int>{2, 1, 2, 0};
    // The third is removed in the first post before its turn comes, so it is not called even once.
    QTest::newRow("removes a later one") << "later" << QList<int>{2, 2, 0, 0};
    // The first has already been called when it is removed in the first post, which leaves it at
    // 1.
    QTest::newRow("removes an earlier one") << "earlier" << QList<int>{1, 2, 2, 0};
    QTest::newRow("adds one, called from the next post on") << "add" << QList<int>{2, 2, 2, 1};
    // The post inside reaches the third before the outer one does, and not the second any more.
    QTest::newRow("removes itself, then posts again") << "itself, nested" << QList<int>{3, 1, 3, 0};
}

void TestObjectStore::observersComeAndGoDuringAPost() {
    QFETCH(QString, action);
    QFETCH(QList<int>, calls);
    StoreFixture f;
    ManagedObjectContext* c = f.main.get();
    QList<int> counted(4, 0);
    QStringList log;
    int tokens[4] = {};
    // Makes an observer that counts its calls under its own index. The one with index 1 acts on
    // its first call only, so neither the post it starts itself nor the second round repeats the
    // action.
    const auto observe = [&](int which) {
        return [&, which, name = QStringLiteral("observer %1").arg(which)](const ContextNotification&) {
            ++counted[which];
            if (which == 1 && counted[which] == 1) {
                if (action.startsWith("itself"))
                    c->removeObserver(tokens[1]);
                else if (action == "later")
                    c->removeObserver(tokens[2]);
                else if (action == "earlier")
                    c->removeObserver(tokens[0]);
                else if (action == "add")
                    tokens[3] = c->addObserver(ContextNotification::Name::ObjectsDidChange,
                                               [&](const auto&) { ++counted[3]; });
                if (action.endsWith("nested")) {
                    // The insertion gives the inner post something to announce, as a context
                    // without pending changes has nothing to tell its observers.
                    f.insert(c, "Token");
                    c->processPendingChanges();
                }
            }
            // What the observer holds outlives its removal while it runs.
            log.append(name);
        };
    };
    for (int i = 0; i < 3; ++i)
        tokens[i] = c->addObserver(ContextNotification::Name::ObjectsDidChange, observe(i));
    // Each round inserts a token and has it announced at once, without waiting for the event loop,
    // so the order of calls is the same in every run.
    for (int post = 0; post < 2; ++post) {
        f.insert(c, "Token");
        c->processPendingChanges();
    }
    QCOMPARE(counted, calls);
    // The added observer only counts and does not write to the log, so the log has as many entries
    // as the first three have calls.
    QCOMPARE(log.size(), calls.at(0) + calls.at(1) + calls.at(2));
    QVERIFY(log.contains("observer 1"));
    // Removed observers stay removed once the posts are over; removing one twice is harmless.
    for (int token : tokens)
        c->removeObserver(token);
    c->removeObserver(tokens[1]);
    f.insert(c, "Token");
    c->processPendingChanges();
    QCOMPARE(counted, calls);
}

// Each save writes and announces what changed since the one before, and lets go of exactly the objects
// it deleted (inserted ones dropped before any save included); a save that failed leaves its deleted
// objects to the next one.
void TestObjectStore::successiveSavesWriteAndForgetWhatTheyTouched() {
    // Four rounds on the same context: an update with a deletion, an update alone, a save that
    // fails, and the save after it. Each looks at the sets in the notification, at what is still
    // registered and at the rows in the file.
    StoreFixture f(false);
    ManagedObjectContext* c = f.main.get();
    ManagedObject* a = f.insert(c, "Token", {{"title", "a"}});
    ManagedObject* b = f.insert(c, "Token", {{"title", "b"}});
    ManagedObject* d = f.insert(c, "Token", {{"title", "d"}});
    QVERIFY(c->save());
    ContextNotification saved;
    c->addObserver(ContextNotification::Name::DidSave, [&](const ContextNotification& n) { saved = n; });
    // Reads with a new context on the same coordinator, so the titles come from the store and not
    // from the objects that c holds.
    const auto stored = [&] {
        ManagedObjectContext reader(ManagedObjectContext::ConcurrencyType::MainQueue);
        reader.setPersistentStoreCoordinator(f.coordinator.get());
        return titles(reader.executeFetchRequest(FetchRequest("Token")));
    };

    a->setValueForKey("a1", "title");
    c->deleteObject(b);
    // Inserted and deleted between two saves, this token was not stored at any time. It must
    // appear in none of the three sets and leave no row, and it must still be dropped from the
    // registry.
    ManagedObject* never = f.insert(c, "Token", {{"title", "never"}});
    const ManagedObjectID neverID = never->objectID();
    c->deleteObject(never);
    QVERIFY(c->save());
    QCOMPARE(saved.updated, QSet<ManagedObject*>{a});
    QCOMPARE(saved.deleted, QSet<ManagedObject*>{b});
    QVERIFY(saved.inserted.isEmpty());
    QCOMPARE(c->objectRegisteredForID(b->objectID()), nullptr);
    QCOMPARE(c->objectRegisteredForID(neverID), nullptr);
    QCOMPARE(c->objectRegisteredForID(a->objectID()), a);
    QCOMPARE(stored(), (QStringList{"a1", "d"}));

    a->setValueForKey("a2", "title");
    QVERIFY(c->save());
    QCOMPARE(saved.updated, QSet<ManagedObject*>{a});
    // b was deleted by the previous save and must not be announced a second time.
    QVERIFY(saved.deleted.isEmpty());
    QVERIFY(!a->hasChanges());
    QCOMPARE(stored(), (QStringList{"a2", "d"}));

    // The delete fails with the table gone; the object stays registered until a save writes it.
    c->deleteObject(d);
    // A second connection to the same file renames the table, so that the save's statements fail,
    // and later gives it its name back, so that the next save can go through.
    sqlite3* other = nullptr;
    QCOMPARE(sqlite3_open(f.path().toUtf8().constData(), &other), SQLITE_OK);
    QCOMPARE(sqlite3_exec(other, "ALTER TABLE Token RENAME TO Held", nullptr, nullptr, nullptr), SQLITE_OK);
    QVERIFY(!c->save());
    QCOMPARE(c->objectRegisteredForID(d->objectID()), d);
    QCOMPARE(sqlite3_exec(other, "ALTER TABLE Held RENAME TO Token", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
    // A further change is made while the failed deletion is still waiting. The next save has to
    // write both, and only then is d let go.
    a->setValueForKey("a3", "title");
    QVERIFY(c->save());
    QCOMPARE(saved.updated, QSet<ManagedObject*>{a});
    QCOMPARE(saved.deleted, QSet<ManagedObject*>{d});
    QCOMPARE(c->objectRegisteredForID(d->objectID()), nullptr);
    QCOMPARE(stored(), QStringList{"a3"});
}

// Objects inserted one after another, each given some of its values (more, fewer or none, before the
// next is inserted or after all are): each object reads back what it was given and its defaults
// elsewhere, before the save, after it and from the store.
void TestObjectStore::insertedObjectsKeepEveryValue_data() {
    // A count of 0 leaves an object with its defaults only. The rows vary how the numbers follow
    // one another, because consecutive inserts with different sets of values must not take over
    // values from their neighbours.
    QTest::addColumn<QList<int>>("counts"); // values given to each object in turn: -1 an Account
    QTest::addColumn<bool>("afterAll");     // values given once all are inserted
    QTest::newRow("as many each") << QList<int>{6, 6, 6} << false;
    QTest::newRow("more than the one before") << QList<int>{1, 3, 8, 8} << false;
    QTest::newRow("fewer than the one before") << QList<int>{8, 2, 0, 5} << false;
    QTest::newRow("another entity between") << QList<int>{4, -1, 8, -1, 2} << false;
    QTest::newRow("values after all are inserted") << QList<int>{2, 8, 0, 5} << true;
}

void TestObjectStore::insertedObjectsKeepEveryValue() {
    QFETCH(QList<int>, counts);
    QFETCH(bool, afterAll);
    StoreFixture f(false);
    const QDateTime added = QDateTime::fromString("2024-03-01T10:20:30Z", Qt::ISODate);
    // Takes the first values in key order, as a QVariantMap is sorted by key: a count of 3 gives
    // author, bookmark_id and date_added, a count of 8 gives all. Most values contain the object's
    // number, so one that ended up on the wrong object is noticed.
    const auto given = [&](int object) {
        const QVariantMap all{{"bookmark_id", QString("id-%1").arg(object)},
                              {"title", QString("title %1").arg(object)},
                              {"date_added", added.addSecs(object)},
                              {"is_archived", true},
                              {"url", QString("https://example.org/%1").arg(object)},
                              {"progress", 0.25 * object},
                              {"tags", "a,b"},
                              {"author", QString("author %1").arg(object)}};
        QVariantMap some;
        for (auto it = all.cbegin(); it != all.cend() && some.size() < counts.at(object); ++it)
            some.insert(it.key(), it.value());
        return some;
    };
    const auto set = [](ManagedObject* o, const QVariantMap& values) {
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            o->setValueForKey(it.value(), it.key());
    };
    // Compares an object with what it was given. Where a key was left out, progress must be 0,
    // is_archived false, and the others must have no value at all; is_favorited is not given to
    // any object and must be false.
    const auto check = [&](ManagedObject* o, int object) {
        const QVariantMap values = given(object);
        QCOMPARE(o->valueForKey("progress").toDouble(), values.value("progress", 0.0).toDouble());
        QCOMPARE(o->valueForKey("is_archived"), values.value("is_archived", false));
        QCOMPARE(o->valueForKey("is_favorited"), QVariant(false));
        for (const char* key : {"bookmark_id", "title", "date_added", "url", "tags", "author"})
            QCOMPARE(o->valueForKey(key), values.value(key));
    };
    QList<ManagedObject*> objects;
    for (int object = 0; object < counts.size(); ++object) {
        // An Account is inserted between the stories in place of one. The null pointer keeps its
        // place in the list, so that positions in objects, ids and counts go on matching.
        if (counts.at(object) < 0) {
            f.insert(f.main.get(), "Account", {{"service", "localrss"}, {"title", "an account"}});
            objects.append(nullptr);
            continue;
        }
        objects.append(f.insert(f.main.get(), "FeedStory"));
        if (!afterAll)
            set(objects.last(), given(object));
    }
    for (int object = 0; afterAll && object < counts.size(); ++object)
        if (objects.at(object))
            set(objects.at(object), given(object));
    QList<ManagedObjectID> ids;
    // The ids are collected while the objects are there, since after the reopening they are the
    // only way to find the same rows again.
    for (int object = 0; object < counts.size(); ++object) {
        ids.append(objects.at(object) ? objects.at(object)->objectID() : ManagedObjectID());
        if (objects.at(object))
            check(objects.at(object), object);
    }
    // A QCOMPARE that fails inside check only leaves that lambda, so the test has to stop itself
    // here.
    QVERIFY(!QTest::currentTestFailed());
    QVERIFY(f.main->save());
    for (int object = 0; object < counts.size(); ++object)
        if (objects.at(object))
            check(objects.at(object), object);
    QVERIFY(!QTest::currentTestFailed());
    f.open();
    // The third check reads through a new context on the reopened file; null ids mark the places
    // of the accounts.
    for (int object = 0; object < counts.size(); ++object)
        if (!ids.at(object).isNull())
            check(f.main->existingObjectWithID(ids.at(object)), object);
    // The number of -1 entries in the row: 2 for "another entity between", 0 for the others.
    QCOMPARE(f.main->countForFetchRequest(fetch("Account")), qint64(counts.count(-1)));
}

void TestObjectStore::keptValuesHoldUntilTheNextWrite_data() {
    QTest::addColumn<QString>("written");
    QTest::newRow("nothing written") << "";
    QTest::newRow("written before the close") << "before";
    QTest::newRow("written after the open") << "after";
    // The close records the ids handed out, and changes no counted row.
    QTest::newRow("an id handed out and unused before the close") << "id";
}

// The store can keep a value with the file that holds until the next write, and it keeps to-many
// counts in the same way. The test closes and reopens the store twice, with a write before the
// close, after the open or not at all, and looks at both.
void TestObjectStore::keptValuesHoldUntilTheNextWrite() {
    QFETCH(QString, written);
    StoreFixture f(false);
    ManagedObject* folder = f.insert(f.main.get(), "Folder", {{"title", "folder"}});
    for (int i = 0; i < 3; ++i)
        folder->addToMany("bookmarks",
                          f.insert(f.main.get(), "FeedStory", {{"title", QString("s%1").arg(i)}}));
    QVERIFY(f.main->save());
    const ManagedObjectID folderID = folder->objectID();
    // A context that has loaded nothing, so the count cannot come from a set it already holds and
    // has to be asked of the store.
    auto fresh = [&] {
        auto c = std::make_unique<ManagedObjectContext>(ManagedObjectContext::ConcurrencyType::MainQueue);
        c->setPersistentStoreCoordinator(f.coordinator.get());
        return c;
    };
    // The folder is looked up by id each time, as reopen() replaces the main context and every
    // pointer from before is gone.
    auto addStory = [&] {
        f.main->objectWithID(folderID)->addToMany("bookmarks", f.insert(f.main.get(), "FeedStory"));
        QVERIFY(f.main->save());
    };
    auto reopen = [&] { // closed first: the close keeps what the open reads
        f.main.reset();
        f.coordinator.reset();
        f.open();
    };
    QCOMPARE(fresh()->objectWithID(folderID)->toManyCount("bookmarks"), 3);
    QVERIFY(f.store->keepUntilNextWrite("value", "kept bytes"));
    QCOMPARE(f.store->keptValue("value"), QByteArray("kept bytes"));
    // Stays 0 unless this row asks for an id. In that case a story is inserted and then lost
    // unsaved with its context, so its id is handed out although no row will ever carry it.
    qint64 handedOut = 0;
    if (written == "before")
        addStory();
    else if (written == "id")
        handedOut = f.insert(f.main.get(), "FeedStory")->objectID().rowId();
    reopen();
    if (written == "after")
        addStory();
    // Only a saved story counts as a write; handing out an id does not.
    const bool holds = written != "before" && written != "after";
    QCOMPARE(f.store->keptValue("value"), holds ? QByteArray("kept bytes") : QByteArray());
    // Three stories were there at the start. In the rows with a write addStory has added a fourth,
    // and a count kept from before would still say 3.
    QCOMPARE(fresh()->objectWithID(folderID)->toManyCount("bookmarks"), holds ? 3 : 4);
    // The new story is not saved either, so it does not count as a write and the value must still
    // be there after the second reopening.
    if (handedOut) // never handed out again, all the same
        QVERIFY(f.insert(f.main.get(), "FeedStory")->objectID().rowId() > handedOut);
    // A write drops kept values from the file as well, in its own transaction.
    reopen();
    QCOMPARE(f.store->keptValue("value"), holds ? QByteArray("kept bytes") : QByteArray());
    QCOMPARE(PersistentStore::metadataForPersistentStoreAtPath(f.path(), nullptr).contains("kept:value"),
             holds);
}

// Notes a count that is not true, then asks for it in different ways. The store really holds 3
// members, so an answer of 7 can only come from the note and an answer of 3 only from reading.
void TestObjectStore::notedCountsHoldUntilTheNextWrite() {
    StoreFixture f;
    ManagedObject* folder = f.insert(f.main.get(), "Folder", {{"title", "folder"}});
    for (int i = 0; i < 3; ++i)
        folder->addToMany("bookmarks", f.insert(f.main.get(), "FeedStory"));
    QVERIFY(f.main->save());
    const ManagedObjectID folderID = folder->objectID();
    // A reference into the entity's own list of properties, found by the index of the
    // relationship; it stays good as long as the model does.
    const auto& members =
        folderID.entity()->properties().at(folderID.entity()->indexOfProperty(u"bookmarks"));
    auto counted = [&] { // as a context that has not read the set counts it
        auto c = std::make_unique<ManagedObjectContext>(ManagedObjectContext::ConcurrencyType::MainQueue);
        c->setPersistentStoreCoordinator(f.coordinator.get());
        return c->objectWithID(folderID)->toManyCount("bookmarks");
    };
    // A noted count stands for the store's without a read until a write; a count made again reads
    // and leaves it standing.
    const quint64 stamp = f.store->writeStamp();
    // The stamp says which state of the store the count belongs to. It was taken after the save
    // above, and no write has come since, so the note is accepted.
    f.store->noteRelatedCount(folderID, members, 7, stamp);
    QCOMPARE(counted(), 7);
    qint64 again = -1;
    QVERIFY(f.store->relatedCount(folderID, members, &again, nullptr, {}, true));
    QCOMPARE(again, 3);
    QCOMPARE(counted(), 7);
    f.main->objectWithID(folderID)->addToMany("bookmarks", f.insert(f.main.get(), "FeedStory"));
    QVERIFY(f.main->save());
    // The saved story makes the note void, and the count is read again: 3 members and the new one.
    QCOMPARE(counted(), 4);
    // One noted with a stamp a write has passed is not kept.
    f.store->noteRelatedCount(folderID, members, 7, stamp);
    QCOMPARE(counted(), 4);
}

// Owners' to-many sizes counted at once: one read for all, then each count as the store holds it
// (none for an owner with no member) without another read, until a write.
void TestObjectStore::toManyCountsPrefetchedInOneRead_data() {
    // The four columns name the owner, its to-many relationship, the kind of its members, and the
    // members' relationship back to the owner.
    QTest::addColumn<QString>("owner");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("member");
    QTest::addColumn<QString>("inverse");
    QTest::newRow("many-to-many") << "Feed"
                                  << "feedFolders"
                                  << "FeedFolder"
                                  << "feeds";
    QTest::newRow("one-to-many") << "Feed"
                                 << "stories"
                                 << "FeedStory"
                                 << "feed";
}

// Counts the SELECTs of the store to show that asking for the sizes of many owners' sets takes one
// read, and that neither asking again nor the counts themselves cost another.
void TestObjectStore::toManyCountsPrefetchedInOneRead() {
    QFETCH(QString, owner);
    QFETCH(QString, key);
    QFETCH(QString, member);
    QFETCH(QString, inverse);
    StoreFixture f;
    // Links from the member's side, where the inverse may hold many owners or just one depending
    // on the row, so the same helper serves both kinds of relationship.
    const auto addMember = [&](ManagedObject* o) {
        ManagedObject* related = f.insert(f.main.get(), member);
        if (related->entity()->property(inverse)->isToMany())
            related->addToMany(inverse, o);
        else
            related->setToOne(inverse, o);
    };
    QList<ManagedObjectID> owners;
    // Owner number i gets i members, so the expected counts are 0, 1, 2 and 3, and the first owner
    // covers the empty set.
    for (int i = 0; i < 4; ++i) {
        ManagedObject* o = f.insert(f.main.get(), owner, {{"title", QString::number(i)}});
        for (int m = 0; m < i; ++m)
            addMember(o);
        owners.append(o->objectID());
    }
    QVERIFY(f.main->save());
    auto c = std::make_unique<ManagedObjectContext>(ManagedObjectContext::ConcurrencyType::MainQueue);
    c->setPersistentStoreCoordinator(f.coordinator.get());
    QList<ManagedObject*> objects;
    // The owners are loaded before the SELECTs are counted, so that reading the objects themselves
    // does not add to the number.
    for (const ManagedObjectID& id : owners)
        objects.append(c->existingObjectWithID(id));
    quint64 reads = f.store->selectCount();
    c->prefetchToManyCounts(objects, key);
    QCOMPARE(f.store->selectCount(), reads + 1);
    for (int i = 0; i < objects.size(); ++i)
        QCOMPARE(objects.at(i)->toManyCount(key), i);
    // Counted already: neither asked again nor read again.
    c->prefetchToManyCounts(objects, key);
    QCOMPARE(f.store->selectCount(), reads + 1);

    // A write: the counts are read anew, and hold what it changed.
    addMember(f.main->objectWithID(owners.last()));
    QVERIFY(f.main->save());
    reads = f.store->selectCount();
    c->prefetchToManyCounts(objects, key);
    // One read again brings all four counts up to date after the write. The last owner goes from 3
    // to 4, the first stays at 0.
    QCOMPARE(f.store->selectCount(), reads + 1);
    QCOMPARE(objects.last()->toManyCount(key), 4);
    QCOMPARE(objects.first()->toManyCount(key), 0);
    QCOMPARE(f.store->selectCount(), reads + 1);
}

// Stores values of different types and reads them from the reopened file, together with a
// relationship, attributes that were left at their defaults and the numbering of new ids.
void TestObjectStore::dataSurvivesReopen() {
    StoreFixture f(false);
    // The quarter of a second matters: the date has to come back with its milliseconds.
    const QDateTime added = QDateTime::fromString("2024-03-01T10:20:30.250Z", Qt::ISODateWithMs);
    ManagedObject* a = f.insert(f.main.get(), "Account", {{"service", "feedly"}, {"pos", 7}});
    ManagedObject* s = f.insert(f.main.get(), "FeedStory",
                                {{"title", QString::fromUtf8("Ünïcode ☃")},
                                 {"date_added", added},
                                 {"is_favorited", true},
                                 {"progress", 0.625},
                                 {"author", "me"}});
    s->setToOne("account", a);
    f.insert(f.main.get(), "SmartFolder", {{"predicate", "archived predicate text"}, {"badgeIndex", 2}});
    QVERIFY(f.main->save());
    const ManagedObjectID storyID = s->objectID();
    f.open();
    ManagedObject* story = f.main->existingObjectWithID(storyID);
    QVERIFY(story);
    QCOMPARE(story->entity()->name(), QString("FeedStory"));
    QCOMPARE(story->valueForKey("title").toString(), QString::fromUtf8("Ünïcode ☃"));
    QCOMPARE(story->valueForKey("date_added").toDateTime(), added);
    QCOMPARE(story->valueForKey("is_favorited"), QVariant(true));
    // 0.625 is five eighths and has an exact binary form, so it can be compared directly after its
    // trip through the file.
    QCOMPARE(story->valueForKey("progress").toDouble(), 0.625);
    // is_archived was not set and comes back as its default, false. url has no default and comes
    // back without a value, not as an empty string.
    QCOMPARE(story->valueForKey("is_archived"), QVariant(false));
    QVERIFY(!story->valueForKey("url").isValid());
    QCOMPARE(story->toOne("account")->valueForKey("pos").toLongLong(), 7);
    QCOMPARE(f.main->executeFetchRequest(fetch("SmartFolder")).first()->valueForKey("predicate").toString(),
             QString("archived predicate text"));
    // Ids continue after the stored ones.
    QVERIFY(f.insert(f.main.get(), "Bookmark")->objectID().rowId() > storyID.rowId());
}

// Four children, each fed by three blocks on a concurrent queue, insert 4 x 3 x 50 = 600 bookmarks
// that all point to one account. Neither an object nor a link to the shared account may be lost on
// the way through the main context into the file.
void TestObjectStore::concurrentChildContexts() {
    StoreFixture f(false);
    ManagedObject* account = f.insert(f.main.get(), "Account");
    QVERIFY(f.main->save());
    const ManagedObjectID accountID = account->objectID();
    constexpr int Workers = 4, PerWorker = 150;
    QAtomicInt finished;
    std::vector<std::unique_ptr<ManagedObjectContext>> children;
    for (int w = 0; w < Workers; ++w)
        children.push_back(f.child());
    DispatchQueue downloads("test.downloads", DispatchQueue::Kind::Concurrent);
    for (int w = 0; w < Workers; ++w) {
        // The blocks take a plain pointer. The children vector owns the contexts and lives to the
        // end of the test, and the wait for all twelve blocks comes before that.
        ManagedObjectContext* child = children.at(w).get();
        // Several threads feed one private context through performAndWait, as the feed sync does.
        for (int part = 0; part < 3; ++part)
            downloads.async([=, &finished] {
                // The three blocks of a child may run on three threads at a time, but
                // performAndWait lets them into the context one after the other.
                child->performAndWait([&] {
                    ManagedObject* a = child->objectWithID(accountID);
                    for (int i = 0; i < PerWorker / 3; ++i) {
                        ManagedObject* b = child->insertNewObjectForEntityForName("Bookmark");
                        b->setValueForKey(QStringLiteral("w%1p%2i%3").arg(w).arg(part).arg(i), "bookmark_id");
                        b->setToOne("account", a);
                    }
                    QVERIFY(child->save());
                });
                // Raised once performAndWait has returned, so the count only takes in blocks whose
                // save is over.
                ++finished;
            });
    }
    QTRY_COMPARE_WITH_TIMEOUT(finished.loadAcquire(), Workers * 3, 20000);
    // The account was loaded in the main context before the children started; its set must have
    // followed all twelve saves.
    QCOMPARE(account->toManyCount("bookmarks"), Workers * PerWorker);
    QVERIFY(f.main->save());
    f.open();
    QCOMPARE(f.main->countForFetchRequest(fetch("Bookmark", "account != nil")), Workers * PerWorker);
}

// Thirty children of the same parent are made, saved and dropped on worker threads, many at the
// same time. Each leaves one insertion in the main context, and none may be missing.
void TestObjectStore::childContextsComeAndGoOnWorkers() {
    StoreFixture f;
    QAtomicInt saved;
    DispatchQueue syncs("test.syncs", DispatchQueue::Kind::Concurrent);
    constexpr int Operations = 30;
    for (int n = 0; n < Operations; ++n)
        syncs.async([&, n] {
            // The life of a sync operation: its own child context, a save, and gone.
            auto child = f.child();
            child->performAndWait([&] {
                f.insert(child.get(), "OfflineOperation", {{"type", n}});
                if (child->save())
                    ++saved;
            });
            child->perform([] {}); // something still queued when the context ends
        });
    QTRY_COMPARE_WITH_TIMEOUT(saved.loadAcquire(), Operations, 20000);
    // The saves are done by now, but their objects may only appear in the main context once the
    // event loop has run, so this is waited for too.
    QTRY_COMPARE(f.main->insertedObjects().size(), Operations);
    QVERIFY(f.main->save());
    QCOMPARE(f.main->countForFetchRequest(fetch("OfflineOperation")), Operations);
}

// A context may be dropped on one thread while its queue is running or about to run its blocks on
// another. The drop does not wait: the block under way finishes, the blocks queued behind it never
// run, and the context ends on its queue after that block; none runs once the context is gone.
void TestObjectStore::contextEndsWhileItsBlocksRun() {
    StoreFixture f;
    constexpr int Contexts = 200;
    // Held by shared pointers, because the blocks and the observers may outlast the loop turn that
    // made them.
    auto ranAfterEnd = std::make_shared<QAtomicInt>();
    auto ended = std::make_shared<QAtomicInt>();
    QList<std::shared_ptr<QAtomicInt>> startedAfterDrop;
    for (int n = 0; n < Contexts; ++n) {
        auto child = f.child();
        auto dropped = std::make_shared<QAtomicInt>();
        auto gone = std::make_shared<QAtomicInt>();
        auto late = std::make_shared<QAtomicInt>();
        startedAfterDrop.append(late);
        // Let go of with the context's observers: marks the moment the context really ends.
        std::shared_ptr<void> marker(nullptr, [gone, ended](void*) {
            gone->storeRelease(1);
            ended->ref();
        });
        child->addObserver(ContextNotification::Name::DidSave, [marker](const ContextNotification&) {});
        // From here on the observer holds the only reference to the marker. Its deleter therefore
        // runs when the context lets go of its observers, which marks the end.
        marker.reset();
        for (int i = 0; i < 3; ++i)
            child->perform([&f, c = child.get(), dropped, gone, late, ranAfterEnd] {
                if (gone->loadAcquire())
                    ranAfterEnd->ref();
                // Counts the blocks that start after the drop was noted. A block the queue had
                // already picked up may still come to this line afterwards, which is why one is
                // allowed for each context.
                if (dropped->loadAcquire())
                    late->ref();
                f.insert(c, "OfflineOperation");
            });
        // Takes away the owner while up to three blocks may still be waiting. Those blocks use the
        // plain pointer c, so they must not run once the context has ended.
        child.reset();
        dropped->storeRelease(1);
    }
    // Waiting until all contexts have ended makes the counters final; looked at earlier, they
    // could still rise.
    QTRY_COMPARE_WITH_TIMEOUT(ended->loadAcquire(), Contexts, 20000);
    QCOMPARE(ranAfterEnd->loadAcquire(), 0);
    for (const auto& late : std::as_const(startedAfterDrop))
        QVERIFY(late->loadAcquire() <= 1); // only the block under way at the drop
}

void TestObjectStore::fetchShapes() {
    StoreFixture f;
    const QStringList names{"delta", "Alpha", "charlie", "Bravo", "echo"};
    for (int i = 0; i < names.size(); ++i)
        f.insert(f.main.get(), "Bookmark", {{"title", names.at(i)}, {"progress", double(i % 2)}});
    // Takes the context as an argument so that the same checks run on the main context and, on its
    // own queue, on a child.
    const auto shapes = [](ManagedObjectContext* c) {
        FetchRequest r = fetch("Bookmark");
        r.setSortDescriptors({{"title", true, true}});
        QStringList order;
        for (ManagedObject* o : c->executeFetchRequest(r))
            order.append(o->valueForKey("title").toString());
        QCOMPARE(order, (QStringList{"Alpha", "Bravo", "charlie", "delta", "echo"}));
        // Highest progress first, then by title, gives Alpha, Bravo, charlie, delta, echo, as
        // Alpha and Bravo have 1 and the rest 0. Skipping one and taking two leaves Bravo and
        // charlie.
        r.setSortDescriptors({{"progress", false}, {"title", true}});
        r.setFetchLimit(2);
        r.setFetchOffset(1);
        order.clear();
        for (ManagedObject* o : c->executeFetchRequest(r))
            order.append(o->valueForKey("title").toString());
        QCOMPARE(order, (QStringList{"Bravo", "charlie"}));
        // The count keeps to the window as well: 2, not the 5 that match.
        QCOMPARE(c->countForFetchRequest(r), 2);
        // With properties named, each result is a map with just those keys; the sort by progress
        // still applies although progress is not among them.
        r.setPropertiesToFetch({QString("title")});
        QCOMPARE(c->executeFetchRequestForDictionaries(r),
                 (QList<QVariantMap>{{{"title", "Bravo"}}, {{"title", "charlie"}}}));
    };
    // Unsaved rows are windowed in memory, saved ones by SQL; a child gets the parent's rows whole.
    for (bool saved : {false, true}) {
        if (saved)
            QVERIFY(f.main->save());
        shapes(f.main.get());
        auto child = f.child();
        onWorker(child.get(), [&] { shapes(child.get()); });
    }
}

// Asks for dictionaries in three shapes: plain values, one maximum over all matches, and a count
// per object.
void TestObjectStore::dictionaryResults() {
    StoreFixture f;
    ManagedObject* account = f.insert(f.main.get(), "Account");
    ManagedObject* feed1 = f.insert(f.main.get(), "Feed");
    ManagedObject* feed2 = f.insert(f.main.get(), "Feed");
    const QDateTime base = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
    for (int i = 0; i < 5; ++i) {
        ManagedObject* s = f.insert(f.main.get(), "FeedStory",
                                    {{"bookmark_id", QString::number(i * 5)},
                                     {"is_archived", i == 0},
                                     {"date_updated", base.addDays(i)}});
        // Stories 0, 1 and 2 belong to the first feed, 3 and 4 to the second. Only story 0 is
        // archived, so both feeds are left with two unread stories.
        s->setToOne("feed", i < 3 ? feed1 : feed2);
        s->setToOne("account", account);
    }
    FetchRequest ids = fetch("Bookmark", "account == %@", {kvc::wrap(account)});
    ids.setPropertiesToFetch({QString("bookmark_id")});
    ids.setSortDescriptors({{"bookmark_id", true}});
    // A maximum over the whole result gives a single row. The dates are one day apart from story 0
    // to story 4, so it must be the base plus four days.
    FetchRequest latest = fetch("Bookmark", "account == %@", {kvc::wrap(account)});
    latest.setPropertiesToFetch(
        {ExpressionDescription{"result", Expression::function("max:", {Expression::keyPath("date_updated")}),
                               QMetaType::QDateTime}});
    // The predicate is parsed only to get at a part of it: its left side is the count, and the
    // collection of that is the SUBQUERY, which is handed to count: here. The comparison with 0 is
    // not used.
    FetchRequest unread = fetch("Feed");
    unread.setPropertiesToFetch(
        {ExpressionDescription{"feed", Expression::evaluatedObject(), 0},
         ExpressionDescription{
             "bookmarkCount",
             Expression::function(
                 "count:",
                 {Predicate::parse("SUBQUERY(stories, $story, $story.is_archived == NO).@count == 0")
                      ->leftExpression()
                      ->collection()}),
             QMetaType::LongLong}});
    // Pending changes take the in-memory path, saved ones the SQL path: both must agree.
    for (bool saved : {false, true}) {
        if (saved)
            QVERIFY(f.main->save());
        const auto idRows = f.main->executeFetchRequestForDictionaries(ids);
        QCOMPARE(idRows.size(), 5);
        // The ids are the texts 0, 5, 10, 15 and 20. Sorted as text or as numbers, "0" comes
        // first, and a row must hold no key but the one asked for.
        QCOMPARE(idRows.first(), (QVariantMap{{"bookmark_id", "0"}}));
        const auto max = f.main->executeFetchRequestForDictionaries(latest);
        QCOMPARE(max.size(), 1);
        QCOMPARE(max.first().value("result").toDateTime(), base.addDays(4));
        // The expression for the object itself comes back as its id, which serves as the key here.
        QHash<ManagedObjectID, qint64> counts;
        for (const QVariantMap& row : f.main->executeFetchRequestForDictionaries(unread))
            counts.insert(row.value("feed").value<ManagedObjectID>(),
                          row.value("bookmarkCount").toLongLong());
        QCOMPARE(counts.value(feed1->objectID()), 2);
        QCOMPARE(counts.value(feed2->objectID()), 2);
    }
}

void TestObjectStore::subqueryCountsKeepToTheRelatedKinds_data() {
    QTest::addColumn<QString>("relationship");
    QTest::addColumn<int>("ripe");
    // Apples and pears keep their shelf in one column; plums alone fill theirs.
    QTest::newRow("column shared with a sibling kind") << "apples" << 2;
    QTest::newRow("the sibling's own count") << "pears" << 1;
    QTest::newRow("column of one kind only") << "plums" << 3;
}

// Builds a small model of its own, where three kinds below Fruit are related to a shelf, two of
// them by a relationship of the same name. Counting the members of one relationship must leave out
// the members of the others.
void TestObjectStore::subqueryCountsKeepToTheRelatedKinds() {
    QFETCH(QString, relationship);
    QFETCH(int, ripe);
    auto model = std::make_shared<ManagedObjectModel>();
    model->addEntity("Shelf", {}, {},
                     {{"apples", "Apple", "shelf", true},
                      {"pears", "Pear", "shelf", true},
                      {"plums", "Plum", "crate", true}});
    model->addEntity("Fruit", {}, {{"ripe", AttributeType::Boolean, {}}}, {});
    model->addEntity("Apple", "Fruit", {}, {{"shelf", "Shelf", "apples"}});
    model->addEntity("Pear", "Fruit", {}, {{"shelf", "Shelf", "pears"}});
    model->addEntity("Plum", "Fruit", {}, {{"crate", "Shelf", "plums"}});
    // The model is finished before the fixture opens a store with it; all entities have to be
    // added by then, as the relationships name one another.
    model->finish();
    StoreFixture f(false, model);
    ManagedObject* shelf = f.insert(f.main.get(), "Shelf");
    // entity, ripe, related through
    const QList<std::tuple<const char*, bool, const char*>> fruits{
        {"Apple", true, "shelf"}, {"Apple", true, "shelf"}, {"Apple", false, "shelf"},
        {"Pear", true, "shelf"},  {"Pear", false, "shelf"}, {"Plum", true, "crate"},
        {"Plum", true, "crate"},  {"Plum", true, "crate"},  {"Plum", false, "crate"}};
    for (const auto& [entity, isRipe, key] : fruits)
        f.insert(f.main.get(), entity, {{"ripe", isRipe}})->setToOne(key, shelf);
    FetchRequest counts = fetch("Shelf");
    counts.setPropertiesToFetch({ExpressionDescription{
        "ripe",
        Expression::function(
            "count:",
            {Predicate::parse(QString("SUBQUERY(%1, $f, $f.ripe == YES).@count == 0").arg(relationship))
                 ->leftExpression()
                 ->collection()}),
        QMetaType::LongLong}});
    // The same count used as a condition: for apples it reads SUBQUERY(apples, $f, $f.ripe ==
    // YES).@count == 2 and has to match the one shelf there is.
    const QString matching =
        QString("SUBQUERY(%1, $f, $f.ripe == YES).@count == %2").arg(relationship).arg(ripe);
    // The unsaved state is counted in memory, the saved one in SQL: both must agree.
    for (bool saved : {false, true}) {
        if (saved)
            QVERIFY(f.main->save());
        const QList<QVariantMap> rows = f.main->executeFetchRequestForDictionaries(counts);
        QCOMPARE(rows.size(), 1);
        // Two apples and one pear are ripe. A count that took both kinds from their common column
        // would give 3 for either of them.
        QCOMPARE(rows.first().value("ripe").toLongLong(), qint64(ripe));
        QCOMPARE(f.main->countForFetchRequest(fetch("Shelf", matching)), 1);
    }
}

// isSelected is answered by the class and has no column, so SQL cannot decide on it. Conditions
// that mix it with a stored key still have to give the right objects, in the main context and in a
// child.
void TestObjectStore::transientKeysAreEvaluatedInMemory() {
    auto model = SkimlarkModel::makeModel();
    const_cast<EntityDescription*>(model->entity("Bookmark"))->setFactory([] {
        return new SelectableBookmark;
    });
    StoreFixture f(false, model);
    // Archived are "Selected one" and "Second", the same two that count as selected; "other" is
    // neither.
    for (const char* t : {"Selected one", "other", "Second"})
        f.insert(f.main.get(), "Bookmark", {{"title", t}, {"is_archived", QByteArray(t) != "other"}});
    QVERIFY(f.main->save());
    f.open();
    auto r = fetch("Bookmark", "is_archived == YES AND isSelected == YES");
    QCOMPARE(titles(f.main->executeFetchRequest(r)), (QStringList{"Second", "Selected one"}));
    // With OR, the stored half alone must not narrow the rows, as an object may match by the other
    // half. Here "other" matches by both and is counted once.
    QCOMPARE(f.main->countForFetchRequest(fetch("Bookmark", "isSelected == NO OR is_archived == NO")), 1);
    auto child = f.child();
    onWorker(child.get(),
             [&] { QCOMPARE(child->countForFetchRequest(fetch("Bookmark", "isSelected == YES")), 2); });
}

void TestObjectStore::inListOfManyIds() {
    StoreFixture f;
    ManagedObject* account = f.insert(f.main.get(), "Account");
    for (int i = 0; i < 12000; ++i)
        f.insert(f.main.get(), "Bookmark", {{"bookmark_id", QString::number(i)}})
            ->setToOne("account", account);
    QVERIFY(f.main->save());
    QVariantList wanted;
    // The wanted ids are the even numbers from 0 to 19998, while the bookmarks only go up to
    // 11999. The even ones among them are 6000; the remaining 4000 values find nothing.
    for (int i = 0; i < 10000; ++i)
        wanted.append(QString::number(i * 2));
    const auto found = f.main->executeFetchRequest(
        fetch("Bookmark", "account == %@ AND bookmark_id IN %@", {kvc::wrap(account), wanted}));
    QCOMPARE(found.size(), 6000);
    for (ManagedObject* o : found)
        QCOMPARE(o->valueForKey("bookmark_id").toInt() % 2, 0);
}

void TestObjectStore::selfInListOfIds_data() {
    QTest::addColumn<bool>("pending");
    QTest::addColumn<bool>("fromChild");
    QTest::newRow("saved, main context") << false << false;
    QTest::newRow("saved, child context") << false << true;
    // Changed objects are matched in memory, where the ids must still name them.
    QTest::newRow("changed, main context") << true << false;
    QTest::newRow("changed in the parent, child context") << true << true;
}

// The same condition is matched by SQL for saved rows and in memory for changed ones, from the
// main context or through a child. The ids of the first and third bookmark are given, so the
// second must stay out.
void TestObjectStore::selfInListOfIds() {
    QFETCH(bool, pending);
    QFETCH(bool, fromChild);
    StoreFixture f;
    QList<ManagedObject*> bookmarks;
    for (const char* title : {"a", "b", "c"})
        bookmarks.append(f.insert(f.main.get(), "Bookmark", {{"title", title}}));
    QVERIFY(f.main->save());
    // Adding a quote mark to each title leaves all three with unsaved changes, and the expected
    // titles show that the changed values are returned.
    if (pending)
        for (ManagedObject* b : bookmarks)
            b->setValueForKey(b->valueForKey("title").toString() + "'", "title");
    const QVariantList wanted{QVariant::fromValue(bookmarks.at(0)->objectID()),
                              QVariant::fromValue(bookmarks.at(2)->objectID())};
    const QStringList expected = pending ? QStringList{"a'", "c'"} : QStringList{"a", "c"};
    if (!fromChild) {
        // The arguments are a list with one element per %@. The ids are a list themselves and have
        // to be wrapped as a single element, or each id would be taken as an argument of its own.
        QCOMPARE(titles(f.main->executeFetchRequest(fetch("Bookmark", "SELF IN %@", QVariantList{QVariant(wanted)}))), expected);
        return;
    }
    auto child = f.child();
    onWorker(child.get(), [&] {
        QCOMPARE(titles(child->executeFetchRequest(fetch("Bookmark", "SELF IN %@", QVariantList{QVariant(wanted)}))), expected);
    });
}

// A save that fails must report the error and lose nothing: the new token is still there as
// inserted, and the same save succeeds once the cause is gone.
void TestObjectStore::failedSaveKeepsChanges() {
    StoreFixture f(false);
    f.insert(f.main.get(), "Token", {{"title", "kept"}});
    QVERIFY(f.main->save());
    ManagedObject* t = f.insert(f.main.get(), "Token", {{"title", "pending"}});
    // A second connection to the same file drops the table behind the store's back, so the INSERT
    // has nowhere to go.
    sqlite3* other = nullptr;
    QCOMPARE(sqlite3_open(f.path().toUtf8().constData(), &other), SQLITE_OK);
    QCOMPARE(sqlite3_exec(other, "DROP TABLE Token", nullptr, nullptr, nullptr), SQLITE_OK);
    Error error;
    QVERIFY(!f.main->save(&error));
    QCOMPARE(error.domain(), PersistentStore::SQLiteErrorDomain);
    QVERIFY(f.main->hasChanges());
    QVERIFY(t->isInserted());
    // The table is made again by hand and has to offer every column the store writes for a Token.
    // If the entity gains an attribute, this statement needs it too. The row saved at the
    // beginning went with the old table and is not expected back.
    QCOMPARE(sqlite3_exec(other,
                          "CREATE TABLE Token (id INTEGER PRIMARY KEY, kind INTEGER NOT NULL, title TEXT, "
                          "account_ref INTEGER)",
                          nullptr, nullptr, nullptr),
             SQLITE_OK);
    sqlite3_close(other);
    QVERIFY(f.main->save(&error));
    QVERIFY(!f.main->hasChanges());
}

// To-many sets by owner title and key, read from each object (loading them where needed).
using SetsByTitle = QHash<QString, QSet<ManagedObjectID>>;
// Entries are named like "f3.bookmarks". Keys that an entity does not have are skipped, so a plain
// Folder gives no "stories" entry. Titles must differ between objects, as a second one with the
// same title would replace the first.
SetsByTitle setsOf(const QList<ManagedObject*>& objects, const QStringList& keys) {
    SetsByTitle out;
    for (ManagedObject* o : objects)
        for (const QString& key : keys)
            if (o->entity()->property(key))
                out.insert(o->valueForKey("title").toString() + QLatin1Char('.') + key, o->toManyIDs(key));
    return out;
}

// A to-many's count, asked before its members are read, is taken from the store: it must agree with
// the members read afterwards, and with this context's and its parent's unsaved changes.
void TestObjectStore::toManyCountsAgreeWithTheSets() {
    StoreFixture f;
    ManagedObject* folder = f.insert(f.main.get(), "Folder", {{"title", "folder"}});
    ManagedObject* feed = f.insert(f.main.get(), "Feed", {{"title", "feed"}});
    QList<ManagedObject*> stories;
    for (int i = 0; i < 6; ++i) {
        ManagedObject* b = f.insert(f.main.get(), "FeedStory", {{"title", QString("s%1").arg(i)}});
        folder->addToMany("bookmarks", b); // many-to-many
        if (i < 4)
            b->setToOne("feed", feed); // one-to-many
        stories.append(b);
    }
    QVERIFY(f.main->save());
    const ManagedObjectID folderID = folder->objectID(), feedID = feed->objectID();
    const ManagedObjectID firstStory = stories.first()->objectID();

    // Counted in a fresh context, then read: the same numbers.
    auto fresh = [&] {
        auto c = std::make_unique<ManagedObjectContext>(ManagedObjectContext::ConcurrencyType::MainQueue);
        c->setPersistentStoreCoordinator(f.coordinator.get());
        return c;
    };
    auto c = fresh();
    QCOMPARE(c->objectWithID(folderID)->toManyCount("bookmarks"), 6);
    QCOMPARE(c->objectWithID(feedID)->toManyCount("stories"), 4);
    QCOMPARE(c->objectWithID(folderID)->toManyIDs("bookmarks").size(), 6);
    QCOMPARE(c->objectWithID(feedID)->toManyIDs("stories").size(), 4);
    // Counted again with nothing written since: the store keeps the counts (badges ask at every
    // paint); the writes below make it count anew.
    c = fresh();
    // Both objects are looked up before the SELECTs are counted, so the counter only sees what the
    // two counts cost.
    ManagedObject* again[] = {c->objectWithID(folderID), c->objectWithID(feedID)};
    const quint64 asked = f.coordinator->firstStore()->selectCount();
    QCOMPARE(again[0]->toManyCount("bookmarks"), 6);
    QCOMPARE(again[1]->toManyCount("stories"), 4);
    QCOMPARE(f.coordinator->firstStore()->selectCount(), asked);

    // Unsaved changes made from the other side count at once.
    c = fresh();
    // This context is replaced further down without being saved, so its changes do not reach the
    // store and the parts below start from the six stored stories.
    ManagedObject* added = f.insert(c.get(), "FeedStory", {{"title", "new"}});
    added->addToMany("folders", c->objectWithID(folderID));
    added->setToOne("feed", c->objectWithID(feedID));
    c->deleteObject(c->objectWithID(firstStory));
    // The new story adds one to each set, and the deleted first story, which was in both, takes
    // one away: still 6 and 4. The stored numbers are the same, but the members are not.
    QCOMPARE(c->objectWithID(folderID)->toManyCount("bookmarks"), 6);
    QCOMPARE(c->objectWithID(feedID)->toManyCount("stories"), 4);

    // A child counts its parent's unsaved state.
    ManagedObject* unsaved = f.insert(f.main.get(), "FeedStory", {{"title", "parent's"}});
    unsaved->addToMany("folders", folder);
    auto child = f.child();
    int inChild = -1;
    onWorker(child.get(), [&] { inChild = child->objectWithID(folderID)->toManyCount("bookmarks"); });
    // The store holds 6 and the parent has one more that is not saved; a child that asked the
    // store alone would say 6.
    QCOMPARE(inChild, 7);
    // The child goes and the unsaved story is deleted, so that the save below writes the deletion
    // of one stored story and nothing else that counts.
    child.reset();
    f.main->deleteObject(unsaved);

    // A deletion saved elsewhere: a context that had not read the set counts what is left.
    f.main->deleteObject(stories.at(1));
    QVERIFY(f.main->save());
    c = fresh();
    // The deleted story was in the folder and among the feed's four, so both counts fall by one.
    QCOMPARE(c->objectWithID(folderID)->toManyCount("bookmarks"), 5);
    QCOMPARE(c->objectWithID(feedID)->toManyCount("stories"), 3);
    QCOMPARE(c->objectWithID(folderID)->toManyIDs("bookmarks").size(), 5);
}

// A folder's members counted in the store under a condition: each condition counts its own (two
// conditions on ids print alike), one asked again with nothing written is not counted again, and
// an unsaved change in the members' hierarchy, and only there, leaves the count to the caller.
void TestObjectStore::conditionedCountsKeepToTheirCondition_data() {
    // An expected -1 means that the store's count cannot be used because of unsaved changes, and
    // the caller has to count by itself.
    QTest::addColumn<QString>("change"); // unsaved when counting
    QTest::addColumn<qint64>("ofFirst");
    QTest::addColumn<qint64>("ofSecond");
    QTest::newRow("none") << "" << qint64(4) << qint64(2);
    QTest::newRow("a member changed") << "member" << qint64(-1) << qint64(-1);
    // Refreshing without keeping the change takes it back, so nothing stands between the store and
    // the count any more.
    QTest::newRow("a member changed, then dropped") << "member dropped" << qint64(4) << qint64(2);
    QTest::newRow("a member deleted") << "member deleted" << qint64(-1) << qint64(-1);
    QTest::newRow("an account renamed") << "account" << qint64(4) << qint64(2);
}

void TestObjectStore::conditionedCountsKeepToTheirCondition() {
    QFETCH(QString, change);
    QFETCH(qint64, ofFirst);
    QFETCH(qint64, ofSecond);
    StoreFixture f;
    ManagedObject* folder = f.insert(f.main.get(), "Folder", {{"title", "folder"}});
    ManagedObject* accounts[] = {f.insert(f.main.get(), "Account", {{"title", "first"}}),
                                 f.insert(f.main.get(), "Account", {{"title", "second"}})};
    QList<ManagedObjectID> members;
    for (int i = 0; i < 6; ++i) {
        ManagedObject* b = f.insert(f.main.get(), "Bookmark", {{"title", QString("b%1").arg(i)}});
        folder->addToMany("bookmarks", b);
        // The first four bookmarks belong to the first account and the other two to the second,
        // which gives the 4 and 2 of the table.
        b->setToOne("account", accounts[i < 4 ? 0 : 1]);
        members.append(b->objectID());
    }
    QVERIFY(f.main->save());

    ManagedObjectContext c(ManagedObjectContext::ConcurrencyType::MainQueue);
    c.setPersistentStoreCoordinator(f.coordinator.get());
    ManagedObject* counted = c.objectWithID(folder->objectID());
    if (change.startsWith("member")) {
        ManagedObject* member = c.objectWithID(members.first());
        if (change == "member deleted")
            c.deleteObject(member);
        else
            member->setValueForKey("changed", "title");
        if (change == "member dropped")
            c.refreshObject(member, false);
    } else if (change == "account") {
        c.objectWithID(accounts[0]->objectID())->setValueForKey("renamed", "title");
    }
    // The two conditions differ only in the id passed in. A count remembered by the text of its
    // condition would give the second one the first one's number.
    const PredicatePtr first =
        Predicate::parse("account == %@", {QVariant::fromValue(accounts[0]->objectID())});
    const PredicatePtr second =
        Predicate::parse("account == %@", {QVariant::fromValue(accounts[1]->objectID())});
    QCOMPARE(counted->storedToManyCount("bookmarks", first), ofFirst);
    QCOMPARE(counted->storedToManyCount("bookmarks", second), ofSecond);
    const quint64 asked = f.store->selectCount();
    QCOMPARE(counted->storedToManyCount("bookmarks", first), ofFirst);
    // No SELECT may run in any of the rows: either the count was kept from the first time, or it
    // is refused before the store is read.
    QCOMPARE(f.store->selectCount(), asked);
}

// Prefetching reads a to-many for the whole result at once: the sets equal those loaded object by
// object, and the number of queries does not grow with the number of objects.
void TestObjectStore::prefetchLoadsSetsInOneQueryPerRelationship() {
    StoreFixture f;
    QList<ManagedObject*> folders;
    // Even numbers are plain folders and odd ones feeds, 15 of each. Only the feeds have stories.
    for (int i = 0; i < 30; ++i)
        folders.append(f.insert(f.main.get(), i % 2 ? "Feed" : "Folder", {{"title", QString("f%1").arg(i)}}));
    for (int i = 0; i < 100; ++i) {
        ManagedObject* b = f.insert(f.main.get(), "FeedStory", {{"title", QString("b%1").arg(i)}});
        // Folders 25 to 29 keep empty sets.
        folders.at(i % 25)->addToMany("bookmarks", b);
        // For f3 the line above gives the stories 3, 28, 53 and 78, and this one 4, 29, 54 and 79,
        // which makes the 8 checked below. For f0 both lines pick the same stories, and adding a
        // member twice leaves it in the set once.
        folders.at(i * 7 % 25)->addToMany("bookmarks", b);
        // The index is always odd, from 1 to 23, so it is always a feed. f3 gets the stories whose
        // number leaves 1 when divided by 12: 1, 13 and so on up to 97, which are 9.
        b->setToOne("feed", folders.at(i % 12 * 2 + 1));
    }
    QVERIFY(f.main->save());
    const QStringList keys{"bookmarks", "stories"};
    const auto context = [&] {
        auto c = std::make_unique<ManagedObjectContext>(ManagedObjectContext::ConcurrencyType::MainQueue);
        c->setPersistentStoreCoordinator(f.coordinator.get());
        return c;
    };
    // The sets to compare with are loaded one object at a time, in a context of their own and
    // without prefetching.
    const SetsByTitle expected = setsOf(context()->executeFetchRequest(fetch("Folder")), keys);
    // 30 folders and feeds with "bookmarks", and 15 feeds with "stories" as well.
    QCOMPARE(expected.size(), 45);
    QCOMPARE(expected.value("f3.bookmarks").size(), 8);
    QCOMPARE(expected.value("f3.stories").size(), 9);
    QVERIFY(expected.value("f27.bookmarks").isEmpty());

    QList<quint64> queries;
    // The first turn fetches two objects and the second all thirty. The number of queries is noted
    // for each and must come out the same.
    for (const QVariant& titles : {QVariant(QVariantList{"f1", "f2"}), QVariant()}) {
        auto c = context();
        FetchRequest request = titles.isValid() ? fetch("Folder", "title IN %@", {titles}) : fetch("Folder");
        request.setRelationshipKeyPathsForPrefetching(keys);
        const quint64 before = f.store->selectCount();
        const QList<ManagedObject*> found = c->executeFetchRequest(request);
        queries.append(f.store->selectCount() - before);
        const SetsByTitle sets = setsOf(found, keys);
        QCOMPARE(f.store->selectCount() - before, queries.last()); // nothing left to load
        for (auto it = sets.cbegin(); it != sets.cend(); ++it)
            QCOMPARE(it.value(), expected.value(it.key()));
        // f1 is a feed and gives two entries, f2 is a plain folder and gives one.
        QCOMPARE(sets.size(), titles.isValid() ? 3 : expected.size());
    }
    QCOMPARE(queries.first(), queries.last());

    // Through a child: the parent's loaded, unsaved set and the store's sets for the rest.
    auto parent = context();
    ManagedObject* f3 = parent->executeFetchRequest(fetch("Folder", "title == 'f3'")).value(0);
    QVERIFY(f3);
    ManagedObject* added = f.insert(parent.get(), "Bookmark", {{"title", "unsaved"}});
    // The parent now holds a changed set for f3 that the store does not know. The child must get
    // that one for f3 and the stored sets for the other objects.
    f3->addToMany("bookmarks", added);
    SetsByTitle wanted = expected;
    wanted["f3.bookmarks"].insert(added->objectID());
    // Made by hand because its parent is the context above and not the fixture's main one. It is
    // declared after the parent and so ends before it.
    auto child = std::make_unique<ManagedObjectContext>(ManagedObjectContext::ConcurrencyType::PrivateQueue);
    child->setParentContext(parent.get());
    SetsByTitle throughChild;
    onWorker(child.get(), [&] {
        FetchRequest request = fetch("Folder");
        request.setRelationshipKeyPathsForPrefetching(keys);
        const QList<ManagedObject*> found = child->executeFetchRequest(request);
        // Taken after the fetch: reading the sets afterwards must not need another query, although
        // they came through the parent.
        const quint64 loaded = f.store->selectCount();
        throughChild = setsOf(found, keys);
        QCOMPARE(f.store->selectCount(), loaded);
    });
    QCOMPARE(throughChild, wanted);
}

// Owners with the same single member (feeds in one folder) are read with the member sets of the
// others: exactly their members, of their own kinds, and a change to one owner's set leaves the
// others' sets and its own committed set as they were.
void TestObjectStore::prefetchedSetsKeepApartWhenChanged_data() {
    // The owner's entity, the to-many and the members' entity.
    QTest::addColumn<QStringList>("relationship");
    // Tells whether a member may have several owners, which decides how the links are laid out and
    // whether two owners can share a set.
    QTest::addColumn<bool>("manyToMany");
    QTest::newRow("feeds' folders") << QStringList{"Feed", "feedFolders", "FeedFolder"} << true;
    QTest::newRow("folders' feeds") << QStringList{"FeedFolder", "feeds", "Feed"} << true;
    QTest::newRow("tokens of stories") << QStringList{"FeedStory", "tokens", "Token"} << true;
    // The relationship leads to Folder, and its members here are Feeds, a kind below it. Their ids
    // must name Feed, not the entity the relationship is declared with.
    QTest::newRow("folders of a kind below") << QStringList{"Bookmark", "folders", "Feed"} << true;
    QTest::newRow("an account's tokens") << QStringList{"Account", "tokens", "Token"} << false;
    QTest::newRow("a feed's stories") << QStringList{"Feed", "stories", "FeedStory"} << false;
}

// Five owners are linked to members so that some have one, one has two and one has none. The sets
// are prefetched together, then the second owner's set is changed, and the others must be as
// before, in the context and after a save.
void TestObjectStore::prefetchedSetsKeepApartWhenChanged() {
    QFETCH(QStringList, relationship);
    QFETCH(bool, manyToMany);
    const QString& owner = relationship.at(0);
    const QString& key = relationship.at(1);
    const QString& member = relationship.at(2);
    StoreFixture f;
    QList<ManagedObjectID> owners, members;
    for (int i = 0; i < 5; ++i)
        owners.append(f.insert(f.main.get(), owner)->objectID());
    for (int i = 0; i < 5; ++i)
        members.append(f.insert(f.main.get(), member)->objectID());
    // A member of a to-one inverse has one owner: there the first two owners hold one member each.
    const QList<QList<int>> links = manyToMany ? QList<QList<int>>{{0}, {0}, {0, 1}, {}, {2}}
                                               : QList<QList<int>>{{0}, {3}, {1, 4}, {}, {2}};
    QList<QSet<ManagedObjectID>> expected;
    for (int i = 0; i < owners.size(); ++i) {
        expected.append(QSet<ManagedObjectID>());
        // The numbers are positions in members. With many-to-many, owners 0 and 1 both hold member
        // 0; otherwise they hold members 0 and 3, and member 4 belongs to owner 2.
        for (int m : links.at(i)) {
            f.main->objectWithID(owners.at(i))->addToMany(key, f.main->objectWithID(members.at(m)));
            expected.last().insert(members.at(m));
        }
    }
    QVERIFY(f.main->save());

    // The owners' sets as the fetch read them, each owner's own set read again for nothing.
    const auto read = [&](ManagedObjectContext* c, qsizetype* fetched, quint64* readAfter) {
        FetchRequest request(owner);
        request.setRelationshipKeyPathsForPrefetching({key});
        // The result can hold more than the owners: a fetch for FeedFolder also brings back Feeds,
        // which are the members in one of the rows. That is why only owners are counted from it.
        const QList<ManagedObject*> found = c->executeFetchRequest(request);
        *fetched = std::count_if(owners.cbegin(), owners.cend(), [&](const ManagedObjectID& id) {
            return found.contains(c->objectWithID(id));
        });
        // Taken after the fetch, so the difference is what reading the sets still costs; with
        // prefetching it must be 0.
        const quint64 before = f.store->selectCount();
        QList<QSet<ManagedObjectID>> sets;
        for (const ManagedObjectID& id : owners)
            sets.append(c->objectWithID(id)->toManyIDs(key));
        *readAfter = f.store->selectCount() - before;
        return sets;
    };
    ManagedObjectContext c(ManagedObjectContext::ConcurrencyType::MainQueue);
    c.setPersistentStoreCoordinator(f.coordinator.get());
    qsizetype fetched = 0;
    quint64 readAfter = 0;
    const QList<QSet<ManagedObjectID>> sets = read(&c, &fetched, &readAfter);
    QCOMPARE(fetched, owners.size());
    QCOMPARE(readAfter, quint64(0));
    QCOMPARE(sets, expected);
    for (const QSet<ManagedObjectID>& set : sets)
        for (const ManagedObjectID& id : set)
            QCOMPARE(id.entity()->name(), member);

    ManagedObject* first = c.objectWithID(owners.at(0));
    ManagedObject* second = c.objectWithID(owners.at(1));
    // QSet shares its data between copies, so equal addresses of the first element mean that both
    // owners use one set. This only applies where owners 0 and 1 have the same single member,
    // which a to-one inverse rules out.
    if (manyToMany) {
        // One set for both, as a copy of it would be.
        QCOMPARE(&*first->toManyIDs(key).cbegin(), &*second->toManyIDs(key).cbegin());
    }
    // The second owner swaps its only member for member 4. If it shares its set with the first
    // owner, it has to part from it here, or the first would change along with it.
    second->addToMany(key, c.objectWithID(members.at(4)));
    second->removeFromMany(key, c.objectWithID(members.at(links.at(1).first())));
    QCOMPARE(first->toManyIDs(key), expected.at(0));
    QVERIFY(!first->hasChanges());
    QCOMPARE(second->toManyIDs(key), QSet<ManagedObjectID>{members.at(4)});
    // The change has to be measured against the owner's own committed set; had that been altered
    // together with the current one, there would be no difference to save.
    QVERIFY(second->changedValues().contains(key));
    QVERIFY(c.save());

    ManagedObjectContext again(ManagedObjectContext::ConcurrencyType::MainQueue);
    again.setPersistentStoreCoordinator(f.coordinator.get());
    // A fresh context prefetches the sets again, now from the saved rows, and must find the swap
    // and nothing else changed.
    expected[1] = {members.at(4)};
    if (!manyToMany)
        expected[2].remove(members.at(4)); // a to-one inverse moves the member
    QCOMPARE(read(&again, &fetched, &readAfter), expected);
    QCOMPARE(readAfter, quint64(0));
}

// A coordinator whose store was never added: fetches fail with an error instead of rows.
void TestObjectStore::contextWithoutStoreReportsIt() {
    PersistentStoreCoordinator coordinator(SkimlarkModel::makeModel());
    ManagedObjectContext main(ManagedObjectContext::ConcurrencyType::MainQueue);
    main.setPersistentStoreCoordinator(&coordinator);
    // Without a store there is nothing to give the new object an id, so no object is returned.
    QVERIFY(!main.insertNewObjectForEntityForName("Bookmark"));
    Error error;
    QVERIFY(main.executeFetchRequest(fetch("Bookmark", "title != nil"), &error).isEmpty());
    QCOMPARE(error.domain(), Error::CocoaErrorDomain);
    QCOMPARE(error.code(), 134060);
    // -1 sets a failed count apart from a count that found nothing, which would be 0.
    QCOMPARE(main.countForFetchRequest(fetch("Bookmark", "title != nil")), -1);
    // Nothing was inserted, so there is nothing to write and the save succeeds even without a
    // store.
    QVERIFY(main.save());
}

// Stores a file with one model and then tries others on it. Adding an attribute can be migrated
// when the store is opened; taking one away or changing the order of entities makes a model
// incompatible.
void TestObjectStore::metadataAndInferredMigration() {
    QTemporaryDir dir;
    const QString path = dir.filePath("store.sqlite");
    auto v1 = std::make_shared<ManagedObjectModel>();
    v1->addEntity("Thing", {}, {{"a", AttributeType::String, {}}}, {});
    v1->setVersionIdentifier("1");
    v1->finish();
    auto v2 = std::make_shared<ManagedObjectModel>();
    // Differs from the first model by one more attribute, which has 5 as its default.
    v2->addEntity("Thing", {}, {{"a", AttributeType::String, {}}, {"b", AttributeType::Integer, 5}}, {});
    v2->setVersionIdentifier("2");
    v2->finish();
    auto v3 = std::make_shared<ManagedObjectModel>();
    // Lacks the attribute "a", which the file has values for, so opening with this model must be
    // refused.
    v3->addEntity("Thing", {}, {{"b", AttributeType::Integer, {}}}, {});
    v3->finish();
    auto renumbered = std::make_shared<ManagedObjectModel>();
    // Thing is the same as in the first model, but Other now comes before it. Compatibility
    // therefore depends on an entity's place in the model, not on its name and attributes alone.
    renumbered->addEntity("Other", {}, {}, {});
    renumbered->addEntity("Thing", {}, {{"a", AttributeType::String, {}}}, {});
    renumbered->finish();
    {
        PersistentStoreCoordinator c(v1);
        QVERIFY(c.addPersistentStoreWithType(PersistentStore::SQLiteStoreType, path, nullptr));
        ManagedObjectContext m(ManagedObjectContext::ConcurrencyType::MainQueue);
        m.setPersistentStoreCoordinator(&c);
        m.insertNewObjectForEntityForName("Thing")->setValueForKey("kept", "a");
        QVERIFY(m.save());
    }
    Error error;
    // Read straight from the file while no coordinator has it open: the one in the block above has
    // gone with its scope.
    const QVariantMap metadata = PersistentStore::metadataForPersistentStoreAtPath(path, &error);
    QCOMPARE(metadata.value(PersistentStore::ModelVersionHashKey).toString(), v1->versionHash());
    QCOMPARE(metadata.value(PersistentStore::ModelVersionIdentifierKey).toString(), QString("1"));
    QVERIFY(PersistentStore::isModelCompatibleWithMetadata(*v2, metadata));
    QVERIFY(!PersistentStore::isModelCompatibleWithMetadata(*v3, metadata));
    QVERIFY(!PersistentStore::isModelCompatibleWithMetadata(*renumbered, metadata));
    QVERIFY(PersistentStore::metadataForPersistentStoreAtPath(dir.filePath("none"), &error).isEmpty());
    QCOMPARE(error.code(), 260);
    {
        PersistentStoreCoordinator c(v3);
        QVERIFY(!c.addPersistentStoreWithType(PersistentStore::SQLiteStoreType, path, &error));
        QCOMPARE(error.code(), 134100);
    }
    // The attempt with the third model came first and failed. It must have left the file alone,
    // since this model now finds the row as the first one wrote it.
    PersistentStoreCoordinator c(v2);
    QVERIFY(c.addPersistentStoreWithType(PersistentStore::SQLiteStoreType, path, &error));
    ManagedObjectContext m(ManagedObjectContext::ConcurrencyType::MainQueue);
    m.setPersistentStoreCoordinator(&c);
    const auto things = m.executeFetchRequest(FetchRequest("Thing"));
    QCOMPARE(things.size(), 1);
    QCOMPARE(things.first()->valueForKey("a").toString(), QString("kept"));
    // The migrated row has no value for the new attribute. The default of 5 belongs to new objects
    // and is not filled in for rows that already exist.
    QVERIFY(!things.first()->valueForKey("b").isValid());
    // After the migration the file names the new model, so the next opening with it starts from a
    // matching version.
    QCOMPARE(PersistentStore::metadataForPersistentStoreAtPath(path, nullptr)
                 .value(PersistentStore::ModelVersionHashKey),
             QVariant(v2->versionHash()));
}

// With SQLite's allocation statistics every allocation of every connection takes one lock of the
// whole process: a sync's writer waited on the window's reads for it.
void TestObjectStore::connectionsKeepNoAllocationStatistics() {
    // The save and the fetch make SQLite allocate memory, and the connection is still open at the
    // check. sqlite3_memory_used can then only give 0 if the statistics are off. The setting holds
    // for the whole process and has to be made before SQLite initializes, so it must come ahead of
    // the first connection.
    StoreFixture f(false);
    f.insert(f.main.get(), "Account", {{"service", "feedly"}});
    QVERIFY(f.main->save());
    QCOMPARE(f.main->countForFetchRequest(fetch("Account")), 1);
    QCOMPARE(sqlite3_memory_used(), sqlite3_int64(0));
}

// Supplies main() with an application object, whose event loop the main-queue contexts and the
// QTRY macros rely on. The include after it brings in the moc output, needed because a class with
// Q_OBJECT is defined in this source and not in a header.
QTEST_MAIN(TestObjectStore)
#include "tst_objectstore.moc"
