/*
 * Exercises batch writes and stored-row reads end to end. A fixture store is filled by saves or by
 * a batch, then a BatchRequest runs, mostly on a worker thread, and the outcome is checked in the
 * returned BatchResult, in what the contexts' observers heard and in the tables by plain SQL.
 * Merges reach the contexts through the main queue, so a test must wait with a QTRY macro or
 * drainMainQueue() before it looks at what a context heard. A slot ending in _data supplies the
 * rows for the slot of the same name, which Qt Test runs once per row.
 */
#include "Bookmark.h"
#include "KeyValueCoding.h"
#include "StoreFixture.h"

#include <QtTest>
#include <future>
#include <sqlite3.h>
#include <thread>

// Batches write rows without objects on the store's writer connection; every context then hears of
// them as after a save.
class TestBatchRequest : public QObject {
    Q_OBJECT
private slots:
    void mergesIntoContexts_data();
    void mergesIntoContexts();
    void deleteRulesApply_data();
    void deleteRulesApply();
    void deletePredicateSparesNewRows_data();
    void deletePredicateSparesNewRows();
    void relationshipChangesReachBothEnds_data();
    void relationshipChangesReachBothEnds();
    void unsavedChangesFollowTheMergePolicy_data();
    void unsavedChangesFollowTheMergePolicy();
    void knownChangesMergeWithoutReading_data();
    void knownChangesMergeWithoutReading();
    void failedBatchWritesNothing_data();
    void failedBatchWritesNothing();
    void workerBatchNeverTakesTheMainLock();
    void readStoredRowsSeesCommittedRows_data();
    void readStoredRowsSeesCommittedRows();
    void readStoredRowsGivesTheAskedValues_data();
    void readStoredRowsGivesTheAskedValues();
    void readStoredRowsOneAtATime();
    void readStoredRowsGiveEachKindOfValueInTheKeysOrder();
    void readStoredRowsPassesOverUnwantedRows();
    void readStoredRowsGivesToManySets_data();
    void readStoredRowsGivesToManySets();
    void readStoredRowsGivesEachGroupsFirstRows_data();
    void readStoredRowsGivesEachGroupsFirstRows();
    void rowIdsAreNeverReused();
    void updateWritesTheSelectedRowsOnly_data();
    void updateWritesTheSelectedRowsOnly();
    void updateOfFolderMembersWritesThemOnly_data();
    void updateOfFolderMembersWritesThemOnly();
    void largeUpdateKeepsTheIndexes_data();
    void largeUpdateKeepsTheIndexes();
    void rowIdSetAnswersInAnyOrder_data();
    void rowIdSetAnswersInAnyOrder();
    void rowsKeepTextsOnlyAsStored_data();
    void rowsKeepTextsOnlyAsStored();
    void appendedBatchesWriteAsOne();
};

namespace {

// What the objects-did-change notifications of batches told a context: the objects it holds, and
// every id the batch wrote.
struct Heard {
    // Ids rather than object pointers, so that a later comparison does not depend on the objects
    // still being registered in the context.
    QSet<ManagedObjectID> inserted, updated, deleted;
    // Kept as lists, unlike the sets above, so that a test can compare them with the lists in
    // BatchResult, order and repeats included.
    QList<ManagedObjectID> insertedIDs, updatedIDs, deletedIDs;
    // Grows by one per batch notification. The tests expect exactly one for a batch that commits
    // and none for one that fails or is refused.
    int notifications = 0;
};

// The observer keeps the bare pointer, so the Heard must stay alive as long as the context can
// still notify, or until removeObserver() is called with the token returned here. For a
// private-queue context, call this through on(), so that the observer is added on the context's
// own queue.
int listen(ManagedObjectContext* context, Heard* heard) {
    return context->addObserver(ContextNotification::Name::ObjectsDidChange, [heard](const ContextNotification& n) {
        // The test's own edits and saves are passed over here, so the counts speak of batches
        // alone.
        if (!n.fromBatch)
            return;
        ++heard->notifications;
        // The id lists are added up over notifications and not replaced, so a batch that wrongly
        // notified twice would show up as repeated ids as well as in the count.
        heard->insertedIDs += n.insertedIDs;
        heard->updatedIDs += n.updatedIDs;
        heard->deletedIDs += n.deletedIDs;
        for (ManagedObject* o : n.inserted)
            heard->inserted.insert(o->objectID());
        for (ManagedObject* o : n.updated)
            heard->updated.insert(o->objectID());
        for (ManagedObject* o : n.deleted)
            heard->deleted.insert(o->objectID());
    });
}

// Lets the main queue run what was queued on it so far (the merges of a batch run on the calling
// thread are queued before this returns).
void drainMainQueue() {
    // The main queue runs its blocks in order, so once this block has run, those queued before it
    // have run too. The flag is shared because the block may still be waiting when a timed-out
    // wait leaves this function.
    auto done = std::make_shared<QAtomicInt>();
    DispatchQueue::main().async([done] { done->storeRelease(1); });
    QTRY_VERIFY_WITH_TIMEOUT(done->loadAcquire(), 20000);
}

// Runs the batch on a thread of its own, as a sync does, and waits for it (never for the main queue).
bool runOnWorker(ManagedObjectContext* context, const BatchRequest& request, BatchResult* result = nullptr,
                 Error* error = nullptr) {
    // join() blocks the main thread without serving its queue, so a batch that needed the main
    // queue in order to finish would hang here. It also means that the merges are still waiting in
    // the queue when this returns. The thread may refer to the locals because it ends before they
    // do.
    bool ok = false;
    std::thread worker([&] { ok = context->executeBatchRequest(request, result, error); });
    worker.join();
    return ok;
}

// A fresh main context over the same store: nothing registered.
void replaceMainContext(StoreFixture& f) {
    // Assigning the new context destroys the old one with the objects registered in it, so callers
    // must carry ids over, not object pointers. The coordinator and the store stay, unlike in
    // StoreFixture::open(), and so an in-memory store keeps its rows.
    f.main = std::make_unique<ManagedObjectContext>(ManagedObjectContext::ConcurrencyType::MainQueue);
    f.main->setPersistentStoreCoordinator(f.coordinator.get());
    f.main->setMergePolicy(ManagedObjectContext::MergePolicy::MergeByPropertyStoreTrump);
}

// Runs the body on the context's queue: inline for the main context, else with the main queue served
// meanwhile (a child reads through the main context).
template <class F> void on(ManagedObjectContext* context, F body) {
    // Tests run on the main thread, so the main context can be used directly. A private-queue
    // context has to be entered through perform(), and blocking the main thread meanwhile would
    // stall a child whose reads pass through the main context.
    if (context->concurrencyType() == ManagedObjectContext::ConcurrencyType::MainQueue)
        body();
    else
        onWorker(context, body);
}

qint64 countIn(ManagedObjectContext* context, const FetchRequest& request) {
    // Stays at -1 if the body never ran, so a wait that timed out is not mistaken for a count of
    // zero.
    qint64 n = -1;
    on(context, [&] { n = context->countForFetchRequest(request); });
    return n;
}

QStringList titlesIn(ManagedObjectContext* context, const FetchRequest& request) {
    QStringList titles;
    // The objects belong to the context's queue, so their titles are copied out as strings inside
    // the body and no object leaves it.
    on(context, [&] {
        for (ManagedObject* o : context->executeFetchRequest(request))
            titles.append(o->valueForKey("title").toString());
    });
    // The requests passed in carry no sort descriptors, so the titles are sorted here to make a
    // comparison independent of the order of the rows.
    titles.sort();
    return titles;
}

// A saved feed with one story of that title; returns the story.
ManagedObject* savedStory(StoreFixture& f, const QString& title) {
    ManagedObject* feed = f.insert(f.main.get(), "Feed", {{"title", "feed"}});
    ManagedObject* story = f.insert(f.main.get(), "FeedStory", {{"title", title}});
    story->setToOne("feed", feed);
    // A null result means that the save failed; each caller checks for it with QVERIFY before
    // using the story.
    return f.main->save() ? story : nullptr;
}

qint64 scalar(PersistentStore* store, const QString& sql) {
    // Reads the first column of the result as an integer, straight from the table and past the
    // contexts. It stays at -1 when the statement yields no row, which no expected count equals.
    // With several rows the last one would win, so pass a statement that gives a single row.
    qint64 out = -1;
    store->select(sql, {}, [&](sqlite3_stmt* s) { out = sqlite3_column_int64(s, 0); }, nullptr);
    return out;
}

} // namespace

// Each kind of write reaches an object of the main context whether it is loaded, a fault or not
// registered at all, and the main context's and a child's fetches and counts see the stored rows.
void TestBatchRequest::mergesIntoContexts_data() {
    // Two kinds of store, three writes and three states of the target object give 18 rows.
    QTest::addColumn<bool>("inMemory");
    QTest::addColumn<QString>("write");
    QTest::addColumn<QString>("registered");
    for (bool inMemory : {true, false})
        for (const char* write : {"insert", "update", "delete"})
            for (const char* registered : {"loaded", "fault", "none"})
                QTest::addRow("%s %s %s", inMemory ? "memory" : "file", write, registered)
                    << inMemory << QString(write) << QString(registered);
}

void TestBatchRequest::mergesIntoContexts() {
    QFETCH(bool, inMemory);
    QFETCH(QString, write);
    QFETCH(QString, registered);
    StoreFixture f(inMemory);
    ManagedObject* story = savedStory(f, "old");
    QVERIFY(story);
    // Taken by value now, because replaceMainContext() below destroys the context that owns the
    // story; from there on the test works with ids.
    const ManagedObjectID feedID = story->toOneObjectID("feed"), storyID = story->objectID();
    // The object the batch reaches: the story, or for an insert the feed the new story joins.
    const ManagedObjectID target = write == "insert" ? feedID : storyID;
    if (registered == "none") {
        replaceMainContext(f);
    } else {
        // The save registered the feed and the story here, so the lookup finds the target without
        // reading the store.
        ManagedObject* o = f.main->objectRegisteredForID(target);
        if (write == "insert")
            QCOMPARE(o->toManyIDs("stories").size(), 1); // loaded, to be read again
        // Turns the object back into a fault, dropping its loaded values; the check below confirms
        // that this happened in the fault case and in no other.
        if (registered == "fault")
            f.main->refreshObject(o, false);
        QCOMPARE(o->isFault(), registered == "fault");
    }
    auto child = f.child();
    QCOMPARE(countIn(child.get(), fetch("FeedStory")), 1);
    // The child holds the object loaded, read through the main context.
    ManagedObject* childObject = nullptr;
    // childObject belongs to the child's queue: the pointer is kept outside, but it is used again
    // only inside on(). Reading the title makes sure that its values are loaded before the batch
    // changes them.
    on(child.get(), [&] {
        childObject = child->existingObjectWithID(target);
        childObject->valueForKey("title");
    });
    Heard heard, childHeard;
    // Observers are added after the setup, so that the batch is the one thing they can report.
    listen(f.main.get(), &heard);
    on(child.get(), [&] { listen(child.get(), &childHeard); });

    BatchRequest batch;
    ManagedObjectID inserted;
    if (write == "insert") {
        // The id is reserved before any row exists, which lets the test name the new story in the
        // insert and look for it in the result and the notification afterwards.
        inserted = BatchRequest::newObjectID(f.main.get(), "FeedStory");
        batch.insert(inserted, {{"title", "new"}, {"feed", QVariant::fromValue(feedID)}});
    } else if (write == "update") {
        // An update's parts are the entity, a predicate, a list of ids and the values to write.
        // The tests select rows either by the predicate or by the ids and leave the other one
        // empty.
        batch.update({"FeedStory", Predicate::parse("title == %@", {"old"}), {}, {{"title", "new"}}});
    } else {
        // A delete has a fetch request and a list of ids. Here the request selects through the
        // to-one "feed", and an object is passed to a predicate as its id wrapped in a QVariant.
        batch.remove({fetch("FeedStory", "feed == %@", {QVariant::fromValue(feedID)}), {}});
    }
    BatchResult result;
    Error error;
    // When this returns, the rows are committed but the main queue has not yet been served, so the
    // contexts have still to merge.
    QVERIFY(runOnWorker(f.main.get(), batch, &result, &error));
    QVERIFY(!error);
    QCOMPARE(result.inserted, write == "insert" ? QList<ManagedObjectID>{inserted} : QList<ManagedObjectID>{});
    QCOMPARE(result.deleted, write == "delete" ? QList<ManagedObjectID>{storyID} : QList<ManagedObjectID>{});
    // The story's feed gains or loses a member: it counts as updated, as in a save.
    const QSet<ManagedObjectID> updated(result.updated.cbegin(), result.updated.cend());
    // Compared as sets because the order of the updated ids is not part of what is tested. A
    // changed title touches the story alone, while an insert or a delete changes the feed's set of
    // stories, so there the feed is the one id reported.
    QCOMPARE(updated, write == "update" ? QSet<ManagedObjectID>{storyID} : QSet<ManagedObjectID>{feedID});

    // The child hears after the main context.
    QTRY_COMPARE_WITH_TIMEOUT(childHeard.notifications, 1, 20000);
    // Needs no wait of its own: the main context is told before the child, and the child's
    // notification has just been counted.
    QCOMPARE(heard.notifications, 1);
    QCOMPARE(heard.insertedIDs, result.inserted);
    QCOMPARE(heard.updatedIDs, result.updated);
    QCOMPARE(heard.deletedIDs, result.deleted);
    QCOMPARE(childHeard.updatedIDs, result.updated);
    // The child holds the target in all three cases. With "none" the main context does not, even
    // though the child read the object through it, which is what the checks on "known" below rely
    // on.
    const bool known = registered != "none";
    if (write == "insert") {
        // New rows stay ids until somebody asks for them.
        QVERIFY(heard.inserted.isEmpty());
        QVERIFY(!f.main->objectRegisteredForID(inserted));
        // The id lists name the feed in each case, but the object sets hold registered objects
        // only, so the feed appears here just when the main context had it.
        QCOMPARE(heard.updated.contains(feedID), known);
        ManagedObject* o = f.main->existingObjectWithID(inserted);
        QVERIFY(o);
        QCOMPARE(o->valueForKey("title").toString(), "new");
        // The set was loaded with one story before the batch; finding two now shows that the merge
        // made the feed read it again.
        if (known)
            QCOMPARE(f.main->objectRegisteredForID(feedID)->toManyIDs("stories").size(), 2);
    } else if (write == "update") {
        QCOMPARE(heard.updated, known ? QSet<ManagedObjectID>{storyID} : QSet<ManagedObjectID>{});
        ManagedObject* o = f.main->objectRegisteredForID(storyID);
        QCOMPARE(o != nullptr, known);
        if (o) {
            QCOMPARE(o->isFault(), registered == "fault"); // faults stay faults
            QVERIFY(!o->hasChanges());
        }
        QCOMPARE(f.main->existingObjectWithID(storyID)->valueForKey("title").toString(), "new");
        // Values are collected on the child's queue and checked out here, because a failing
        // QVERIFY inside the lambda would leave the lambda and not the test. The fault state is
        // noted before the title is read, since reading a value would load a fault and hide the
        // answer.
        bool childFault = true;
        QString childTitle;
        on(child.get(), [&] {
            childFault = childObject->isFault();
            childTitle = childObject->valueForKey("title").toString();
        });
        QVERIFY(!childFault);
        QCOMPARE(childTitle, "new");
    } else {
        QCOMPARE(heard.deleted, known ? QSet<ManagedObjectID>{storyID} : QSet<ManagedObjectID>{});
        QVERIFY(!f.main->objectRegisteredForID(storyID));
        QVERIFY(!f.main->existingObjectWithID(storyID));
        QVERIFY(!f.main->hasChanges());
        // The child loaded the story in each of the three cases, so unlike the main context it has
        // an object to report even with "none".
        QCOMPARE(childHeard.deleted, QSet<ManagedObjectID>{storyID});
        bool childHolds = true;
        on(child.get(), [&] { childHolds = child->objectRegisteredForID(storyID) != nullptr; });
        QVERIFY(!childHolds);
    }
    const QStringList expected = write == "insert"   ? QStringList{"new", "old"}
                                 : write == "update" ? QStringList{"new"}
                                                     : QStringList{};
    QCOMPARE(titlesIn(f.main.get(), fetch("FeedStory")), expected);
    QCOMPARE(titlesIn(child.get(), fetch("FeedStory")), expected);
    // Counted through the feed: an insert joins the new story to the old one and gives 2, an
    // update leaves 1, and a delete leaves 0.
    const qint64 stories = write == "insert" ? 2 : write == "update" ? 1 : 0;
    QCOMPARE(countIn(f.main.get(), fetch("FeedStory", "feed == %@", {QVariant::fromValue(feedID)})), stories);
    QCOMPARE(countIn(child.get(), fetch("FeedStory", "feed == %@", {QVariant::fromValue(feedID)})), stories);
    qint64 childSetSize = -1;
    // Asks the feed object for its set instead of fetching stories, so a stale set held by the
    // child would show even though the counts above are right.
    on(child.get(), [&] { childSetSize = child->existingObjectWithID(feedID)->toManyIDs("stories").size(); });
    QCOMPARE(childSetSize, stories);
    QVERIFY(f.main->save()); // nothing left over that would write again
}

// Deleting follows the model's rules: cascades go down to contents and enclosures, to-one
// references to deleted rows become nil, join rows go; every affected object is reported.
void TestBatchRequest::deleteRulesApply_data() {
    QTest::addColumn<QString>("deleted");
    QTest::addColumn<QStringList>("gone");     // entities whose rows all go
    QTest::addColumn<QStringList>("nullified"); // "Entity.key" left nil
    QTest::addColumn<QStringList>("updated");   // entities of the objects reported updated
    QTest::addColumn<bool>("valuesWritten");    // a value of an updated row was written
    // The delete goes from the feed to its story and from there to the story's content and
    // enclosure. The folder and the token survive but lose a member, so they are reported as
    // updated.
    QTest::newRow("feed cascades") << "Feed" << QStringList{"Feed", "FeedStory", "Content", "FeedEnclosure"}
                                   << QStringList{} << QStringList{"FeedFolder", "Token"} << true;
    QTest::newRow("story cascades") << "FeedStory" << QStringList{"FeedStory", "Content", "FeedEnclosure"}
                                    << QStringList{} << QStringList{"Feed", "FeedFolder", "Token"} << true;
    // The story stays and its reference to the content is cleared. That reference is a column of
    // the story's own row, so a value was written.
    QTest::newRow("content nullifies")
        << "Content" << QStringList{"Content"} << QStringList{"FeedStory.content"} << QStringList{"FeedStory"}
        << true;
    // A token is tied to its stories by join rows alone. Removing those changes no column of the
    // story, so the story counts as updated while valuesWritten stays false.
    QTest::newRow("token leaves pairs")
        << "Token" << QStringList{"Token"} << QStringList{} << QStringList{"FeedStory"} << false;
    QTest::newRow("folder leaves pairs") << "FeedFolder" << QStringList{"FeedFolder"} << QStringList{}
                                         << QStringList{"Feed", "FeedStory"} << false;
}

void TestBatchRequest::deleteRulesApply() {
    QFETCH(QString, deleted);
    QFETCH(QStringList, gone);
    QFETCH(QStringList, nullified);
    QFETCH(QStringList, updated);
    QFETCH(bool, valuesWritten);
    StoreFixture f(false);
    // One object of each of six entities, linked so that each delete rule has something to act on:
    // the folder holds the feed and the story, the feed owns the story, the story owns its content
    // and enclosure, and the token marks the story.
    ManagedObject* folder = f.insert(f.main.get(), "FeedFolder", {{"title", "folder"}});
    ManagedObject* feed = f.insert(f.main.get(), "Feed", {{"title", "feed"}});
    folder->addToMany("feeds", feed);
    ManagedObject* story = f.insert(f.main.get(), "FeedStory", {{"title", "story"}});
    story->setToOne("feed", feed);
    folder->addToMany("bookmarks", story);
    ManagedObject* content = f.insert(f.main.get(), "Content", {{"html", "<p>"}});
    story->setToOne("content", content);
    ManagedObject* enclosure = f.insert(f.main.get(), "FeedEnclosure", {{"url", "a.mp3"}});
    story->addToMany("enclosures", enclosure);
    ManagedObject* token = f.insert(f.main.get(), "Token", {{"title", "token"}});
    token->addToMany("bookmarks", story);
    QVERIFY(f.main->save());
    // Keyed by entity name, which is enough because the test makes just one object of each entity.
    QHash<QString, ManagedObjectID> ids;
    for (ManagedObject* o : {folder, feed, story, content, enclosure, token})
        ids.insert(o->entity()->name(), o->objectID());

    Heard heard;
    listen(f.main.get(), &heard);
    BatchRequest batch;
    // With an empty fetch request, the id list alone says what to delete.
    batch.remove({FetchRequest(), {ids.value(deleted)}});
    BatchResult result;
    QVERIFY(runOnWorker(f.main.get(), batch, &result));
    QSet<QString> deletedEntities, updatedEntities;
    for (const ManagedObjectID& id : std::as_const(result.deleted))
        deletedEntities.insert(id.entity()->name());
    for (const ManagedObjectID& id : std::as_const(result.updated))
        updatedEntities.insert(id.entity()->name());
    // Entity names stand in for ids: with one object per entity they say the same, and a failure
    // is easier to read.
    QCOMPARE(deletedEntities, QSet<QString>(gone.cbegin(), gone.cend()));
    QCOMPARE(updatedEntities, QSet<QString>(updated.cbegin(), updated.cend()));
    QCOMPARE(result.valuesWritten, valuesWritten);
    QTRY_COMPARE_WITH_TIMEOUT(heard.notifications, 1, 20000);
    // The main context made all six objects and still holds them, so the objects it heard about
    // must match the ids in the result completely.
    QCOMPARE(heard.deleted, QSet<ManagedObjectID>(result.deleted.cbegin(), result.deleted.cend()));
    QCOMPARE(heard.updated, QSet<ManagedObjectID>(result.updated.cbegin(), result.updated.cend()));
    for (auto it = ids.cbegin(); it != ids.cend(); ++it) {
        const bool isGone = gone.contains(it.key());
        // A deleted object must be unregistered and a surviving one must still be there, whether
        // or not the batch updated it.
        QCOMPARE(f.main->objectRegisteredForID(it.value()) == nullptr, isGone);
        // Looks up the row by id in the entity's own table, so the answer is 1 for a row that
        // stayed and 0 for one that went.
        QCOMPARE(scalar(f.store, QStringLiteral("SELECT COUNT(*) FROM %1 WHERE id = %2")
                                     .arg(it.value().entity()->tableName())
                                     .arg(it.value().rowId())),
                 isGone ? 0 : 1);
    }
    for (const QString& path : nullified) {
        // "FeedStory.content" splits into the entity name, which finds the id, and the key to read
        // on that object.
        const QStringList parts = path.split('.');
        ManagedObject* o = f.main->objectRegisteredForID(ids.value(parts[0]));
        // An unset to-one reads as an invalid QVariant. The object must not count as changed, or
        // the next save would write again what the batch has already stored.
        QVERIFY(!o->valueForKey(parts[1]).isValid());
        QVERIFY(!o->hasChanges());
    }
    // No join row or reference names a deleted row.
    for (const auto& join : f.model->joinTables())
        QCOMPARE(scalar(f.store, QStringLiteral("SELECT COUNT(*) FROM %1 WHERE a NOT IN (SELECT id FROM %2) OR b "
                                                "NOT IN (SELECT id FROM %3)")
                                     .arg(join.name, join.firstRoot->name(), join.secondRoot->name())),
                 0);
    // An unset to-one is NULL and passes. What is counted is a reference whose id has no row in
    // the destination's table.
    for (const EntityDescription* e : f.model->entities())
        for (const auto& p : e->properties())
            if (p.isToOne())
                QCOMPARE(scalar(f.store, QStringLiteral("SELECT COUNT(*) FROM %1 WHERE %2 IS NOT NULL AND %2 NOT IN "
                                                        "(SELECT id FROM %3)")
                                             .arg(e->tableName(), PersistentStore::quoted(p.column),
                                                  p.destination->tableName())),
                         0);
    // The objects still there read their relationships again.
    if (!gone.contains("FeedFolder"))
        QCOMPARE(folder->toManyIDs("bookmarks").size(), gone.contains("FeedStory") ? 0 : 1);
    // The guard matters: the object of a deleted row has been unregistered, so its pointer may be
    // used only where the entity is not among those gone. The sets were made before the batch, so
    // a size of 0 shows that the deleted story was dropped from them.
    if (!gone.contains("Token"))
        QCOMPARE(token->toManyIDs("bookmarks").size(), gone.contains("FeedStory") ? 0 : 1);
    if (!gone.contains("Feed"))
        QCOMPARE(feed->toManyIDs("stories").size(), gone.contains("FeedStory") ? 0 : 1);
    QVERIFY(f.main->save());
}

// A batch that inserts and deletes by predicate: the delete looks only at the rows stored before the
// batch, so a new row it matches stays; a new row under a row the batch deletes goes with it.
void TestBatchRequest::deletePredicateSparesNewRows_data() {
    QTest::addColumn<QString>("entity");
    QTest::addColumn<QString>("predicate"); // %@: the saved feed
    QTest::addColumn<QStringList>("left");  // titles of the stories left
    // The predicate matches the old story and the new one alike, yet the new one stays, because
    // the delete selects among the rows stored before the batch.
    QTest::newRow("stories of the feed") << "FeedStory"
                                         << "feed == %@" << QStringList{"new"};
    QTest::newRow("every story") << "FeedStory"
                                 << "TRUEPREDICATE" << QStringList{"new"};
    // Here the new story does go: the delete selects the stored feed, and the cascade takes the
    // stories under it, including the one this batch has just inserted.
    QTest::newRow("the feed, cascading") << "Feed"
                                         << "SELF == %@" << QStringList{};
}

void TestBatchRequest::deletePredicateSparesNewRows() {
    QFETCH(QString, entity);
    QFETCH(QString, predicate);
    QFETCH(QStringList, left);
    StoreFixture f;
    ManagedObject* old = savedStory(f, "old");
    QVERIFY(old);
    const ManagedObjectID feedID = old->toOneObjectID("feed"), oldID = old->objectID();
    BatchRequest batch;
    const ManagedObjectID added = BatchRequest::newObjectID(f.main.get(), "FeedStory");
    batch.insert(added, {{"title", "new"}, {"feed", QVariant::fromValue(feedID)}});
    // The argument list has to match the placeholders: one id for %@, none for TRUEPREDICATE.
    const QVariantList arguments =
        predicate.contains("%@") ? QVariantList{QVariant::fromValue(feedID)} : QVariantList{};
    batch.remove({fetch(entity, predicate, arguments), {}});
    BatchResult result;
    QVERIFY(runOnWorker(f.main.get(), batch, &result));
    // A new row that falls to the cascade is reported neither as inserted nor as deleted, since
    // outside the batch it never existed.
    QCOMPARE(result.inserted, left.isEmpty() ? QList<ManagedObjectID>{} : QList<ManagedObjectID>{added});
    QVERIFY(result.deleted.contains(oldID));
    QVERIFY(!result.deleted.contains(added));
    // The merges are queued by now; without letting them run, the fetch below could meet a context
    // that has not heard of the batch.
    drainMainQueue();
    QCOMPARE(titlesIn(f.main.get(), fetch("FeedStory")), left);
    // Counts the whole table of the story's entity. The fixture holds no other rows there, so the
    // count equals the number of stories left.
    QCOMPARE(scalar(f.store, QStringLiteral("SELECT COUNT(*) FROM %1").arg(oldID.entity()->tableName())),
             qint64(left.size()));
    QVERIFY(f.main->save());
}

// A relationship a batch changes reaches both ends: the objects at either end count as updated and
// read their loaded sets again.
void TestBatchRequest::relationshipChangesReachBothEnds_data() {
    QTest::addColumn<QString>("change");
    // Pairs move no stored value of either end; a to-one is a value of the row that holds it.
    QTest::addColumn<bool>("valuesWritten");
    // A pair lives in a join table and not in a column of the folder or the feed, so both ends are
    // updated with valuesWritten false.
    QTest::newRow("pair related") << "pair" << false;
    QTest::newRow("pair related twice") << "pair twice" << false;
    QTest::newRow("to-one moved") << "moved" << true;
    QTest::newRow("to-one moved, rows by a predicate") << "moved by predicate" << true;
}

void TestBatchRequest::relationshipChangesReachBothEnds() {
    QFETCH(QString, change);
    QFETCH(bool, valuesWritten);
    StoreFixture f(false);
    ManagedObject* folder = f.insert(f.main.get(), "FeedFolder", {{"title", "folder"}});
    ManagedObject* feed = f.insert(f.main.get(), "Feed", {{"title", "feed"}});
    ManagedObject* other = f.insert(f.main.get(), "Feed", {{"title", "other"}});
    ManagedObject* story = f.insert(f.main.get(), "FeedStory", {{"title", "story"}});
    story->setToOne("feed", feed);
    QVERIFY(f.main->save());
    // These reads load the three sets while they are still empty. The checks after the batch then
    // show that loaded sets are read again and not merely read for the first time.
    QVERIFY(folder->toManyIDs("feeds").isEmpty());
    QVERIFY(feed->toManyIDs("feedFolders").isEmpty());
    QCOMPARE(other->toManyIDs("stories").size(), 0);
    BatchRequest batch;
    QSet<ManagedObjectID> expected;
    if (change.startsWith("pair")) {
        batch.relate(feed->objectID(), "feedFolders", folder->objectID());
        if (change == "pair twice") // the other side names the same pair
            batch.relate(folder->objectID(), "feeds", feed->objectID());
        expected = {folder->objectID(), feed->objectID()};
    } else if (change == "moved") {
        batch.update({"FeedStory", {}, {story->objectID()}, {{"feed", QVariant::fromValue(other->objectID())}}});
        // The batch names the story and the new feed. The feed the story leaves has to be reported
        // too, so the reference held before the write must be known.
        expected = {story->objectID(), feed->objectID(), other->objectID()};
    } else {
        // The same move as above, but the row is found through the relationship that the update
        // itself changes: the predicate has to be answered from the old value of "feed" for the
        // story to match.
        batch.update({"FeedStory", Predicate::parse("feed.title == 'feed'"), {}, {{"feed", QVariant::fromValue(other->objectID())}}});
        expected = {story->objectID(), feed->objectID(), other->objectID()};
    }
    Heard heard;
    listen(f.main.get(), &heard);
    BatchResult result;
    QVERIFY(runOnWorker(f.main.get(), batch, &result));
    // Compared as sets; for "pair twice" this shows that naming the pair from both sides still
    // gives just the folder and the feed.
    QCOMPARE(QSet<ManagedObjectID>(result.updated.cbegin(), result.updated.cend()), expected);
    QCOMPARE(result.valuesWritten, valuesWritten);
    QTRY_COMPARE_WITH_TIMEOUT(heard.notifications, 1, 20000);
    QCOMPARE(heard.updated, expected);
    if (change.startsWith("pair")) {
        QCOMPARE(folder->toManyIDs("feeds"), QSet<ManagedObjectID>{feed->objectID()});
        QCOMPARE(feed->toManyIDs("feedFolders"), QSet<ManagedObjectID>{folder->objectID()});
        // Exactly one join row, also when the pair was named twice, once from each side.
        QCOMPARE(scalar(f.store, "SELECT COUNT(*) FROM " + folder->entity()->property("feeds")->joinTable), 1);
    } else {
        QCOMPARE(story->toOneObjectID("feed"), other->objectID());
        QVERIFY(feed->toManyIDs("stories").isEmpty());
        QCOMPARE(other->toManyIDs("stories"), QSet<ManagedObjectID>{story->objectID()});
    }
    // What came from the batch is already stored, so merging it must not leave the context with
    // something to save.
    QVERIFY(!f.main->hasChanges());
}

// A loaded object with unsaved changes keeps them where the context's policy says its own changes
// win, and takes the stored value where the store's win; values it did not change are re-read.
void TestBatchRequest::unsavedChangesFollowTheMergePolicy_data() {
    QTest::addColumn<bool>("storeTrump");
    QTest::newRow("store trump") << true;
    QTest::newRow("object trump") << false;
}

void TestBatchRequest::unsavedChangesFollowTheMergePolicy() {
    QFETCH(bool, storeTrump);
    StoreFixture f;
    f.main->setMergePolicy(storeTrump ? ManagedObjectContext::MergePolicy::MergeByPropertyStoreTrump
                                      : ManagedObjectContext::MergePolicy::MergeByPropertyObjectTrump);
    ManagedObject* story = f.insert(f.main.get(), "FeedStory", {{"title", "stored"}, {"author", "a"}});
    // Numbers the batch writes are merged without the row, under the same policy.
    ManagedObject* folder = f.insert(f.main.get(), "Folder", {{"title", "f"}, {"pos", 1}});
    ManagedObject* other = f.insert(f.main.get(), "Folder", {{"title", "g"}, {"pos", 7}});
    QVERIFY(f.main->save());
    // The folder now has three values in play: 1 stored, 2 unsaved here and 3 about to be written
    // by the batch. The other folder has no unsaved change and serves as the comparison.
    folder->setValueForKey(2, "pos");
    BatchRequest numbers;
    numbers.update({"Folder", {}, {folder->objectID(), other->objectID()}, {{"pos", 3}}});
    Heard numbered;
    const int token = listen(f.main.get(), &numbered);
    // Run on the main thread this time. The merge still arrives through the main queue, hence the
    // wait on the next line.
    QVERIFY(f.main->executeBatchRequest(numbers));
    QTRY_COMPARE_WITH_TIMEOUT(numbered.notifications, 1, 20000);
    // Removed before the next batch, so that it is heard by the second observer alone.
    f.main->removeObserver(token);
    // Store trump gives up the unsaved 2 for the stored 3; object trump keeps 2. The folder
    // without a change of its own takes 3 either way.
    QCOMPARE(folder->valueForKey("pos").toLongLong(), storeTrump ? 3 : 2);
    QCOMPARE(other->valueForKey("pos").toLongLong(), 3);
    // Where the object wins, its 2 is still unsaved, so the object stays changed and the save
    // below writes 2 over the batch's 3.
    QCOMPARE(folder->hasChanges(), !storeTrump);
    QVERIFY(!other->hasChanges());
    QVERIFY(f.main->save());
    QCOMPARE(scalar(f.store, QStringLiteral("SELECT pos FROM Folder WHERE id = %1").arg(folder->objectID().rowId())),
             storeTrump ? 3 : 2);
    // Only the title is in conflict here. The batch also writes the author and is_opened, which
    // this object has not touched, so under both policies those two must come from the store.
    story->setValueForKey("mine", "title");
    BatchRequest batch;
    batch.update({"FeedStory", {}, {story->objectID()}, {{"title", "theirs"}, {"author", "b"}, {"is_opened", true}}});
    Heard heard;
    listen(f.main.get(), &heard);
    QVERIFY(f.main->executeBatchRequest(batch));
    QTRY_COMPARE_WITH_TIMEOUT(heard.notifications, 1, 20000);
    QCOMPARE(story->valueForKey("title").toString(), storeTrump ? "theirs" : "mine");
    QCOMPARE(story->valueForKey("author").toString(), "b");
    QCOMPARE(story->valueForKey("is_opened").toBool(), true);
    QCOMPARE(story->hasChanges(), !storeTrump);
    QVERIFY(f.main->save());
    // SQL answers the comparison with 1 or 0, which lets scalar() check a text. Rows of FeedStory
    // are found in the Bookmark table.
    QCOMPARE(scalar(f.store, QStringLiteral("SELECT title = '%1' FROM Bookmark WHERE id = %2")
                                 .arg(storeTrump ? "theirs" : "mine")
                                 .arg(story->objectID().rowId())),
             1);
}

// A batch that says what it changed (flags it wrote, to-many sets) brings the loaded objects of
// the main context and of a child up to date without reading their rows again: a store-wide mark
// re-read every row the window held.
void TestBatchRequest::knownChangesMergeWithoutReading_data() {
    QTest::addColumn<QString>("write");
    // Both flags are written as constants, so the loaded objects can be brought up to date from
    // the batch itself.
    QTest::newRow("flags") << "flags";
    // The rows found through the feed's index by date, the newest (the first row) last.
    QTest::newRow("flags, found by date") << "flags by date";
    // Two updates of the same rows: each row is updated once, with what both wrote.
    QTest::newRow("flags, twice") << "flags twice";
    QTest::newRow("pairs") << "pairs";
}

void TestBatchRequest::knownChangesMergeWithoutReading() {
    QFETCH(QString, write);
    StoreFixture f;
    ManagedObject* folder = f.insert(f.main.get(), "Folder", {{"title", "folder"}});
    ManagedObject* feed = f.insert(f.main.get(), "Feed", {{"title", "feed"}});
    const QDateTime newest = QDateTime(QDate(2026, 1, 1), QTime(12, 0)).toUTC();
    QList<ManagedObject*> stories;
    for (const char* title : {"a", "b", "c"}) {
        // The dates step back a day per story: "a" gets the newest, "b" one day earlier and "c"
        // two, because the list holds 0, 1 and then 2 stories when each date is worked out.
        ManagedObject* s = f.insert(f.main.get(), "FeedStory",
                                    {{"title", title}, {"date_added", newest.addDays(-stories.size())}});
        s->setToOne("feed", feed);
        folder->addToMany("bookmarks", s);
        stories.append(s);
    }
    QVERIFY(f.main->save());
    // Loaded with their folders, but the last one, a fault.
    for (ManagedObject* s : std::as_const(stories))
        QCOMPARE(s->toManyIDs("folders").size(), 1);
    // Drops the values of story "c", so the merge meets two loaded objects and one fault in the
    // same batch.
    f.main->refreshObject(stories.last(), false);
    auto child = f.child();
    ManagedObject* childStory = nullptr;
    // Loads both the values and the set of folders in the child, since the flag cases change the
    // former and the pair case the latter.
    on(child.get(), [&] {
        childStory = child->existingObjectWithID(stories.first()->objectID());
        childStory->valueForKey("title");
        childStory->toManyIDs("folders");
    });
    Heard heard, childHeard;
    listen(f.main.get(), &heard);
    on(child.get(), [&] { listen(child.get(), &childHeard); });

    BatchRequest batch;
    const bool flags = write.startsWith("flags");
    if (write == "flags") {
        batch.update({"FeedStory", Predicate::parse("is_archived == NO"), {}, {{"is_archived", true}, {"is_opened", 1}}});
    } else if (write == "flags by date") {
        // The bound lies a year before the newest date and the stories span three days, so all
        // three match; the condition is there for the way the rows are found, not to narrow them.
        batch.update({"FeedStory",
                      Predicate::parse("feed == %@ AND date_added > %@",
                                       {QVariant::fromValue(feed->objectID()), newest.addYears(-1)}),
                      {},
                      {{"is_archived", true}, {"is_opened", 1}}});
    } else if (write == "flags twice") {
        // Both predicates select the same three rows. The result must still name each row once,
        // and the objects must end up with both flags.
        batch.update({"FeedStory", Predicate::parse("is_archived == NO"), {}, {{"is_archived", true}}});
        batch.update({"FeedStory", Predicate::parse("title != 'x'"), {}, {{"is_opened", 1}}});
    } else {
        // Deleting the folder removes its join rows, so each story loses a member of its "folders"
        // set without a change to its own row.
        batch.remove({FetchRequest(), {folder->objectID()}});
    }
    BatchResult result;
    QVERIFY(runOnWorker(f.main.get(), batch, &result));
    // Each row once: an updated row (flags) or one that lost its folder (pairs).
    QCOMPARE(QSet<ManagedObjectID>(result.updated.cbegin(), result.updated.cend()).size(), result.updated.size());
    for (ManagedObject* s : std::as_const(stories))
        QVERIFY(result.updated.contains(s->objectID()));
    // Taken after the batch has committed and before the main queue is served, so the batch's own
    // selects are left out and those made by the merges would be counted.
    const quint64 selects = f.store->selectCount();
    QTRY_COMPARE_WITH_TIMEOUT(childHeard.notifications, 1, 20000);
    QCOMPARE(heard.notifications, 1);
    // An unchanged count means that both contexts merged without one select on the store.
    QCOMPARE(f.store->selectCount(), selects);

    for (ManagedObject* s : std::as_const(stories))
        QVERIFY(heard.updated.contains(s->objectID()));
    // Has to come before the loop below, which reads values and thereby loads the fault.
    QVERIFY(stories.last()->isFault());
    bool childFlag = false;
    qsizetype childFolders = -1;
    for (ManagedObject* s : std::as_const(stories)) {
        QVERIFY(!s->hasChanges());
        // Story "c" is read from the store here, the other two answer from what was merged, and
        // all three must agree.
        QCOMPARE(s->valueForKey("is_archived").toBool(), flags);
        QCOMPARE(s->valueForKey("is_opened").toBool(), flags);
        // The flag cases leave the set of one folder alone; in the pair case the only folder is
        // gone.
        QCOMPARE(s->toManyIDs("folders").size(), flags ? 1 : 0);
    }
    on(child.get(), [&] {
        childFlag = childStory->valueForKey("is_archived").toBool();
        childFolders = childStory->toManyIDs("folders").size();
    });
    QCOMPARE(childFlag, flags);
    QCOMPARE(childFolders, flags ? 1 : 0);
    QCOMPARE(countIn(f.main.get(), fetch("FeedStory", "is_archived == YES")), flags ? 3 : 0);
    QVERIFY(!f.main->hasChanges());
}

// A batch that fails or is refused writes nothing and tells no context anything.
void TestBatchRequest::failedBatchWritesNothing_data() {
    QTest::addColumn<bool>("inMemory");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("hasError");
    // Five ways to fail on each of the two kinds of store give ten rows.
    for (bool inMemory : {true, false}) {
        const char* kind = inMemory ? "memory" : "file";
        // A precondition that says no is a refusal and not a failure: the call returns false but
        // leaves the error empty.
        QTest::addRow("%s precondition false", kind) << inMemory << "precondition" << false;
        QTest::addRow("%s row id taken", kind) << inMemory << "duplicate" << true;
        QTest::addRow("%s unknown key", kind) << inMemory << "key" << true;
        QTest::addRow("%s predicate not for the store", kind) << inMemory << "predicate" << true;
        QTest::addRow("%s no such relationship", kind) << inMemory << "pair" << true;
    }
}

void TestBatchRequest::failedBatchWritesNothing() {
    QFETCH(bool, inMemory);
    QFETCH(QString, fault);
    QFETCH(bool, hasError);
    StoreFixture f(inMemory);
    ManagedObject* story = savedStory(f, "kept");
    QVERIFY(story);
    // Kept for its id, which the batches below name in the insert, in the precondition and in the
    // pair.
    ManagedObject* feed = story->toOne("feed");
    Heard heard;
    listen(f.main.get(), &heard);

    BatchRequest batch;
    // Each batch writes first, then meets its fault, so a rollback is what keeps the store as it was.
    const ManagedObjectID fresh = BatchRequest::newObjectID(f.main.get(), "FeedStory");
    batch.insert(fresh, {{"title", "new"}, {"feed", QVariant::fromValue(feed->objectID())}});
    // A change to a row that already exists, so that the rollback has to restore an old value as
    // well as remove a new row.
    batch.update({"FeedStory", {}, {story->objectID()}, {{"title", "changed"}}});
    if (fault == "precondition") {
        batch.remove({fetch("Feed"), {}});
        batch.precondition = [&](BatchReader& reader) {
            return !reader.exists(feed->objectID()); // the feed is there: refused
        };
    } else if (fault == "duplicate") {
        // The story's row id is already in use, so this second insert cannot be stored.
        batch.insert(story->objectID(), {{"title", "twin"}});
    } else if (fault == "key") {
        // Qt Test fails a test whose expected message never comes, so this both silences the
        // warning and checks that it is given.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("no attribute or to-one \"nonsense\""));
        batch.insert(BatchRequest::newObjectID(f.main.get(), "Token"), {{"nonsense", 1}});
    } else if (fault == "predicate") {
        batch.remove({fetch("Feed", "unreadCount > %@", {0}), {}}); // no stored key
    } else {
        // "stories" is the other end of a story's to-one "feed". It has no join table, so it
        // cannot be written as a pair.
        batch.relate(feed->objectID(), "stories", story->objectID());
    }
    BatchResult result;
    Error error;
    QVERIFY(!runOnWorker(f.main.get(), batch, &result, &error));
    QCOMPARE(bool(error), hasError);
    // Without this the check below would prove nothing: a notification sent by mistake would still
    // be waiting in the queue.
    drainMainQueue();
    QCOMPARE(heard.notifications, 0);
    QCOMPARE(titlesIn(f.main.get(), fetch("FeedStory")), QStringList{"kept"});
    // One row is the kept story; a second would be the insert that should have been rolled back.
    // The feed is the single row of Folder, and Token stays empty although the unknown-key batch
    // inserts into it.
    QCOMPARE(scalar(f.store, "SELECT COUNT(*) FROM Bookmark"), 1);
    QCOMPARE(scalar(f.store, "SELECT COUNT(*) FROM Folder"), 1);
    QCOMPARE(scalar(f.store, "SELECT COUNT(*) FROM Token"), 0);
    QVERIFY(!f.main->objectRegisteredForID(fresh));
    // The store takes the next batch.
    BatchRequest next;
    // Shows that the failure left no transaction open on the writer connection.
    next.insert(BatchRequest::newObjectID(f.main.get(), "Token"), {{"title", "next"}});
    QVERIFY(runOnWorker(f.main.get(), next));
    QCOMPARE(scalar(f.store, "SELECT COUNT(*) FROM Token"), 1);
}

// A batch from a worker thread commits while the main thread is in the middle of a read on the main
// connection (holding its lock): it never needs that lock, and its reads go through a reader.
void TestBatchRequest::workerBatchNeverTakesTheMainLock() {
    // A store in a file and one committed token, so that the select below has a row for which to
    // call back.
    StoreFixture f(false);
    f.insert(f.main.get(), "Token", {{"title", "first"}});
    QVERIFY(f.main->save());
    std::future<QStringList> worker;
    bool finished = false;
    // The callback runs with the main connection's lock held and its read open.
    QVERIFY(f.store->select(
        "SELECT title FROM Token", {},
        [&](sqlite3_stmt*) {
            // The callback runs once per row, and the worker must be started just once, whatever
            // the number of rows.
            if (worker.valid())
                return;
            // The launch policy is needed: without it the task might be put off until get() is
            // called, which would be after the read has ended.
            worker = std::async(std::launch::async, [&] {
                BatchRequest batch;
                batch.insert(BatchRequest::newObjectID(f.main.get(), "Token"), {{"title", "second"}});
                QStringList titles;
                // A failed batch gives an empty list, which the comparison with two titles then
                // reports.
                if (!f.main->executeBatchRequest(batch))
                    return titles;
                f.main->readStoredRows([&](BatchReader& reader) {
                    FetchRequest r("Token");
                    r.setSortDescriptors({{"title", true}});
                    for (const QVariantMap& row : reader.fetch(r, {"title"}, nullptr))
                        titles.append(row.value("title").toString());
                    return true;
                });
                return titles;
            });
            // Waits inside the callback, with the read still open. If the batch needed the main
            // connection's lock, neither side could go on, and the wait would end after 20 seconds
            // with "finished" false instead of hanging the test.
            finished = worker.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
        },
        nullptr));
    QVERIFY(finished);
    // The worker's own read already finds "second", so the reader connection sees what the writer
    // has just committed.
    QCOMPARE(worker.get(), (QStringList{"first", "second"}));
    QCOMPARE(titlesIn(f.main.get(), fetch("Token")), (QStringList{"first", "second"}));
}

// readStoredRows answers from committed rows only: predicate, sort and limit applied, to-one values
// as ids, no context's unsaved changes, on the main thread and on a worker.
void TestBatchRequest::readStoredRowsSeesCommittedRows_data() {
    QTest::addColumn<bool>("inMemory");
    QTest::addColumn<bool>("onWorker");
    // Two kinds of store on two kinds of thread give four rows.
    for (bool inMemory : {true, false})
        for (bool onWorker : {false, true})
            QTest::addRow("%s %s", inMemory ? "memory" : "file", onWorker ? "worker" : "main thread")
                << inMemory << onWorker;
}

void TestBatchRequest::readStoredRowsSeesCommittedRows() {
    QFETCH(bool, inMemory);
    QFETCH(bool, onWorker);
    StoreFixture f(inMemory);
    ManagedObject* feed = f.insert(f.main.get(), "Feed", {{"title", "feed"}});
    // Inserted out of order, so that the order of the rows cannot pass for the requested sort.
    for (const char* title : {"c", "a", "d", "b"})
        f.insert(f.main.get(), "FeedStory", {{"title", title}})->setToOne("feed", feed);
    f.insert(f.main.get(), "Bookmark", {{"title", "plain"}});
    QVERIFY(f.main->save());
    // Two unsaved changes, a new story in the feed and a new title for the feed, which a read of
    // committed rows must not show.
    f.insert(f.main.get(), "FeedStory", {{"title", "unsaved"}})->setToOne("feed", feed);
    f.main->objectRegisteredForID(feed->objectID())->setValueForKey("renamed", "title");

    QList<QVariantMap> rows;
    bool feedExists = false, unsavedExists = true;
    Error error;
    // The unsaved story is the context's one inserted object at this point, so the first element
    // is the right one.
    const ManagedObjectID unsaved = (*f.main->insertedObjects().begin())->objectID();
    auto read = [&] {
        return f.main->readStoredRows([&](BatchReader& reader) {
            feedExists = reader.exists(feed->objectID());
            unsavedExists = reader.exists(unsaved);
            // Of "a", "b", "c" and "d" the predicate drops "d"; sorted downwards and cut to two,
            // that leaves "c" and "b". The unsaved story would sort before "c", so reading it by
            // mistake would change the answer.
            FetchRequest r = fetch("FeedStory", "feed == %@ AND title != %@", {QVariant::fromValue(feed->objectID()), "d"});
            r.setSortDescriptors({{"title", false}});
            r.setFetchLimit(2);
            rows = reader.fetch(r, {"title", "feed"}, &error);
            // What the body returns becomes the result of readStoredRows(), so a failed fetch
            // makes the whole read fail.
            return !error;
        });
    };
    bool ok = false;
    if (onWorker) {
        // The main thread just waits in join(), so the read has to manage without the main queue.
        std::thread worker([&] { ok = read(); });
        worker.join();
    } else {
        ok = read();
    }
    QVERIFY(ok);
    QVERIFY(feedExists);
    QVERIFY(!unsavedExists);
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows[0].value("title").toString(), "c");
    QCOMPARE(rows[1].value("title").toString(), "b");
    for (const QVariantMap& row : std::as_const(rows)) {
        // A to-one comes as the id of the related object, and the row's own id is under "objectID"
        // although it was not among the keys asked for.
        QCOMPARE(row.value("feed").value<ManagedObjectID>(), feed->objectID());
        QCOMPARE(row.value("objectID").value<ManagedObjectID>().entity()->name(), "FeedStory");
    }
    // A key the entity lacks is an error, not a silent nil.
    QVERIFY(!f.main->readStoredRows([&](BatchReader& reader) {
        Error e;
        reader.fetch(FetchRequest("Feed"), {"nonsense"}, &e);
        return !e;
    }));
}

void TestBatchRequest::readStoredRowsGivesTheAskedValues_data() {
    QTest::addColumn<QString>("entity");
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QList<QVariantMap>>("expected"); // by title, without the ids
    QTest::addRow("attributes of the entity") << "Bookmark" << QStringList{"title", "url"}
                                              << QList<QVariantMap>{{{"title", "plain"}, {"url", "https://b"}},
                                                                    {{"title", "story"}, {"url", "https://a"}}};
    // The author belongs to FeedStory. For the plain bookmark the key is left out of the map
    // altogether, so the expected map has the title alone.
    QTest::addRow("an attribute of a subentity")
        << "Bookmark" << QStringList{"author", "title"}
        << QList<QVariantMap>{{{"title", "plain"}}, {{"title", "story"}, {"author", "ann"}}};
    // With no keys each row still carries its id. The test takes the id out before comparing,
    // which leaves two empty maps.
    QTest::addRow("the ids alone") << "Bookmark" << QStringList{} << QList<QVariantMap>{{}, {}};
    QTest::addRow("the subentity alone") << "FeedStory" << QStringList{"is_archived", "author"}
                                         << QList<QVariantMap>{{{"is_archived", true}, {"author", "ann"}}};
}

void TestBatchRequest::readStoredRowsGivesTheAskedValues() {
    QFETCH(QString, entity);
    QFETCH(QStringList, keys);
    QFETCH(QList<QVariantMap>, expected);
    StoreFixture f(false);
    f.insert(f.main.get(), "FeedStory", {{"title", "story"}, {"url", "https://a"}, {"author", "ann"},
                                         {"is_archived", true}});
    f.insert(f.main.get(), "Bookmark", {{"title", "plain"}, {"url", "https://b"}});
    QVERIFY(f.main->save());
    QList<QVariantMap> rows;
    Error error;
    QVERIFY(f.main->readStoredRows([&](BatchReader& reader) {
        FetchRequest r(entity);
        // The sort key need not be among the keys asked for: the rows come by title even where the
        // title is not returned.
        r.setSortDescriptors({{"title", true}});
        rows = reader.fetch(r, keys, &error);
        return !error;
    }));
    QCOMPARE(rows.size(), expected.size());
    for (qsizetype i = 0; i < rows.size(); ++i) {
        // take() removes the id while checking it, so what is left of the row can be compared with
        // the expected values exactly.
        QVERIFY(!rows[i].take("objectID").value<ManagedObjectID>().isNull());
        QCOMPARE(rows[i], expected[i]);
    }
}

// A read a row at a time gives the rows in the fetch's order with the asked values, and ends, as a
// success, when its callback says so or when its stop is set.
void TestBatchRequest::readStoredRowsOneAtATime() {
    StoreFixture f(false);
    for (const char* title : {"d", "b", "e", "a", "c"})
        f.insert(f.main.get(), "Token", {{"title", title}});
    QVERIFY(f.main->save());
    FetchRequest request("Token");
    request.setSortDescriptors({{"title", true}});
    // Gives back the titles read. upTo is the number of rows after which the callback ends the
    // read, and stopped presets the flag passed as the read's stop.
    const auto read = [&](int upTo, bool stopped) {
        QStringList titles;
        std::atomic<bool> stop{stopped};
        Error error;
        const bool ok = f.main->readStoredRows([&](BatchReader& reader) {
            return reader.fetchEach(
                request, {"title", "account"},
                [&](const ManagedObjectID& id, const QVariantList& values) {
                    // No token here has an account, so the second value must be invalid. A wrong
                    // row ends the read early, which leaves the list too short for the comparison.
                    if (id.isNull() || values.size() != 2 || values.at(1).isValid())
                        return false;
                    titles.append(values.at(0).toString());
                    // With upTo at 2, "a" makes the size 1 and the read goes on; "b" makes it 2,
                    // the answer is false, and "c" is never given.
                    return titles.size() < upTo;
                },
                &error, &stop);
        });
        // A failure is given a title of its own, because an empty list is the right answer when
        // the stop is set beforehand.
        return ok && !error ? titles : QStringList{QStringLiteral("failed")};
    };
    QCOMPARE(read(10, false), (QStringList{"a", "b", "c", "d", "e"}));
    QCOMPARE(read(2, false), (QStringList{"a", "b"}));
    QCOMPARE(read(10, true), QStringList());
}

// Each value comes as its kind in the place of its key, whatever the model's order of the keys: a
// to-one as the related object's id (null when unset), a date, a number, a flag; a key the row's
// entity lacks is null.
void TestBatchRequest::readStoredRowsGiveEachKindOfValueInTheKeysOrder() {
    StoreFixture f(false);
    // The odd 123 milliseconds show whether the time is stored and read back with its fraction of
    // a second.
    const QDateTime added = QDateTime::fromMSecsSinceEpoch(1700000000123, Qt::UTC);
    ManagedObject* feed = f.insert(f.main.get(), "Feed", {{"title", "feed"}});
    ManagedObject* story = f.insert(f.main.get(), "FeedStory",
                                    {{"title", "a story"},
                                     {"date_added", added},
                                     {"progress", 0.25},
                                     {"is_archived", true},
                                     {"author", "ann"}});
    // Set through the generic setter, so the related object has to be wrapped as a QVariant first.
    story->setValueForKey(kvc::wrap(feed), QStringLiteral("feed"));
    f.insert(f.main.get(), "Bookmark", {{"title", "b plain"}, {"is_archived", false}});
    f.insert(f.main.get(), "FeedStory", {{"title", "c orphan"}});
    QVERIFY(f.main->save());
    FetchRequest request("Bookmark");
    request.setSortDescriptors({{"title", true}});
    // An order unlike the one in which the values were set above, so that values given in some
    // other order would land in the wrong place.
    const QStringList keys{"author", "progress", "feed", "is_archived", "date_added", "title"};
    QList<QVariantList> rows;
    Error error;
    QVERIFY(f.main->readStoredRows([&](BatchReader& reader) {
        return reader.fetchEach(
            request, keys,
            [&](const ManagedObjectID&, const QVariantList& values) {
                rows.append(values);
                return true;
            },
            &error);
    }));
    QVERIFY(!error);
    QCOMPARE(rows.size(), 3);
    for (const QVariantList& row : std::as_const(rows))
        QCOMPARE(row.size(), keys.size());
    // The story with all values set: each index below is the position of a key in the list asked
    // for, such as 2 for "feed".
    const QVariantList& a = rows.at(0);
    QCOMPARE(a.at(0).toString(), QStringLiteral("ann"));
    QCOMPARE(a.at(1).toDouble(), 0.25);
    QCOMPARE(a.at(2).value<ManagedObjectID>(), feed->objectID());
    QCOMPARE(a.at(3).toBool(), true);
    QCOMPARE(a.at(4).toDateTime(), added);
    QCOMPARE(a.at(5).toString(), QStringLiteral("a story"));
    // A plain bookmark has neither author nor feed, and this one has no date. These places hold
    // invalid values, so the later ones keep their positions.
    const QVariantList& b = rows.at(1);
    QVERIFY(!b.at(0).isValid());
    QVERIFY(!b.at(2).isValid());
    // The type is checked as well, since a 0 read as a number would also convert to false.
    QCOMPARE(b.at(3).metaType(), QMetaType::fromType<bool>());
    QCOMPARE(b.at(3).toBool(), false);
    QVERIFY(!b.at(4).isValid());
    QCOMPARE(b.at(5).toString(), QStringLiteral("b plain"));
    // A story without a feed or an author: its entity has the keys, but they are unset, and the
    // result is the same null as for a key that the entity lacks.
    const QVariantList& c = rows.at(2);
    QVERIFY(!c.at(0).isValid());
    QVERIFY(!c.at(2).isValid());
    QCOMPARE(c.at(5).toString(), QStringLiteral("c orphan"));
}

// A read that passes over rows by their ids asks about each row, in the fetch's order, before it gives
// that row's values, and gives the values of the rows it wanted alone.
void TestBatchRequest::readStoredRowsPassesOverUnwantedRows() {
    StoreFixture f(false);
    // Lets the callbacks, which are given ids, be checked against titles. The ids are taken before
    // the save and must still name the same rows after it.
    QHash<ManagedObjectID, QString> titleOf;
    for (const char* title : {"d", "b", "e", "a", "c"})
        titleOf.insert(f.insert(f.main.get(), "Token", {{"title", title}})->objectID(), title);
    QVERIFY(f.main->save());
    FetchRequest request("Token");
    request.setSortDescriptors({{"title", true}});
    QStringList calls;
    Error error;
    QVERIFY(f.main->readStoredRows([&](BatchReader& reader) {
        // The first callback decides by the id whether the row is wanted, and the second receives
        // the values of the wanted rows.
        return reader.fetchEachWanted(
            request, {"title"},
            [&](const ManagedObjectID& id) {
                // The question mark tells a question about a row from the delivery of its values,
                // so one list records the order of both kinds of call.
                calls.append(u'?' + titleOf.value(id));
                return titleOf.value(id) != u"b" && titleOf.value(id) != u"d";
            },
            [&](const ManagedObjectID& id, const QVariantList& values) {
                calls.append(values.value(0).toString() == titleOf.value(id) ? values.value(0).toString()
                                                                              : QStringLiteral("wrong"));
                // Ends the read at "c", so "d" and "e" are not even asked about.
                return titleOf.value(id) != u"c";
            },
            &error);
    }));
    QVERIFY(!error);
    // "b" is asked about and turned down, so no delivery follows it; each of "a" and "c" is
    // delivered straight after its question.
    QCOMPARE(calls, (QStringList{"?a", "a", "?b", "?c", "c"}));
}

void TestBatchRequest::readStoredRowsGivesToManySets_data() {
    QTest::addColumn<bool>("rowPairs"); // read as pairs of row ids rather than sets
    QTest::addColumn<QStringList>("owners");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QStringList>("sets"); // "owner:member,member" sorted; "refused" when it fails
    // The same five cases are run through related() and through relatedRowIDs(), with the same
    // answers expected.
    for (const bool rowPairs : {false, true}) {
        const char* as = rowPairs ? "row pairs" : "sets";
        QTest::addRow("many-to-many, %s", as) << rowPairs << QStringList{"f1", "f2"} << "feeds"
                                              << QStringList{"f1:x,y", "f2:y"};
        // "z" is in no folder, so it has no entry in the answer, not one with an empty set.
        QTest::addRow("the other end, %s", as) << rowPairs << QStringList{"x", "y", "z"} << "feedFolders"
                                               << QStringList{"x:f1", "y:f1,f2"};
        // Folders and feeds alike come back under "folders", so the members may be of more than
        // one entity.
        QTest::addRow("one-to-many, %s", as) << rowPairs << QStringList{"account"} << "folders"
                                             << QStringList{"account:f1,f2,x,y,z"};
        QTest::addRow("no owners, %s", as) << rowPairs << QStringList{} << "feeds" << QStringList{};
        QTest::addRow("an attribute, %s", as) << rowPairs << QStringList{"x"} << "title" << QStringList{"refused"};
    }
}

// Read on a worker, through a reader connection of its own.
void TestBatchRequest::readStoredRowsGivesToManySets() {
    QFETCH(bool, rowPairs);
    QFETCH(QStringList, owners);
    QFETCH(QString, key);
    QFETCH(QStringList, sets);
    StoreFixture f(false);
    QHash<QString, ManagedObject*> named;
    named.insert("account", f.insert(f.main.get(), "Account", {{"title", "account"}}));
    for (const char* name : {"f1", "f2"})
        named.insert(name, f.insert(f.main.get(), "FeedFolder", {{"title", name}}));
    for (const char* name : {"x", "y", "z"})
        named.insert(name, f.insert(f.main.get(), "Feed", {{"title", name}}));
    for (const char* name : {"f1", "f2", "x", "y", "z"})
        named.value(name)->setToOne("account", named.value("account"));
    // "x" goes into f1 alone and "y" into both folders, which gives each side of the relationship
    // one owner with two members. "z" stays out.
    named.value("x")->addToMany("feedFolders", named.value("f1"));
    for (const char* folder : {"f1", "f2"})
        named.value("y")->addToMany("feedFolders", named.value(folder));
    QVERIFY(f.main->save());
    QHash<ManagedObjectID, QString> names;
    QList<ManagedObjectID> ids;
    for (auto it = named.cbegin(); it != named.cend(); ++it)
        names.insert(it.value()->objectID(), it.key());
    for (const QString& owner : owners)
        ids.append(named.value(owner)->objectID());
    // The members, all of the folders' hierarchy, by row.
    QHash<qint64, ManagedObjectID> memberOfRow;
    for (const char* name : {"f1", "f2", "x", "y", "z"})
        memberOfRow.insert(named.value(name)->objectID().rowId(), named.value(name)->objectID());
    const QStringList read = std::async(std::launch::async, [&] {
                                 // Each run fills either the sets or the pairs; the other one
                                 // stays empty.
                                 RelatedSets related;
                                 QList<QPair<qint64, qint64>> pairs;
                                 Error error;
                                 if (!f.main->readStoredRows(
                                         [&](BatchReader& reader) {
                                             return rowPairs ? reader.relatedRowIDs(ids, key, &pairs, &error)
                                                             : reader.related(ids, key, &related, &error);
                                         },
                                         &error) ||
                                     error)
                                     return QStringList{"refused"};
                                 for (const auto& [owner, member] : std::as_const(pairs)) {
                                     // An owner that was not asked for is put under a null id.
                                     // That has no name, so it shows in the output as an entry the
                                     // comparison rejects.
                                     const auto of = std::find_if(ids.cbegin(), ids.cend(), [&](const auto& id) {
                                         return id.rowId() == owner;
                                     });
                                     related[of == ids.cend() ? ManagedObjectID() : *of].insert(memberOfRow.value(member));
                                 }
                                 QStringList out;
                                 for (auto it = related.cbegin(); it != related.cend(); ++it) {
                                     QStringList members;
                                     for (const ManagedObjectID& id : it.value())
                                         members.append(names.value(id));
                                     members.sort();
                                     out.append(names.value(it.key()) + u':' + members.join(u','));
                                 }
                                 // Hashes and sets have no fixed order, so the members of each
                                 // owner and then the owners are sorted before comparing.
                                 out.sort();
                                 return out;
                             }).get();
    QCOMPARE(read, sets);
}

void TestBatchRequest::readStoredRowsGivesEachGroupsFirstRows_data() {
    QTest::addColumn<QStringList>("groups");
    QTest::addColumn<QString>("groupKey");
    QTest::addColumn<int>("perGroup");
    QTest::addColumn<QString>("predicate");
    QTest::addColumn<bool>("ascending");
    QTest::addColumn<QStringList>("titles"); // sorted; "refused" when it fails
    const QStringList feeds{"a", "b", "c"};
    // The days are part of the titles: feed "a" has days 1 to 5 and gives a4 and a5, "b" has 1 to
    // 3 and gives b2 and b3, and "c" has no stories and adds nothing.
    QTest::newRow("newest two of each") << feeds << "feed" << 2 << "" << false << QStringList{"a4", "a5", "b2", "b3"};
    QTest::newRow("oldest of each") << feeds << "feed" << 1 << "" << true << QStringList{"a1", "b1"};
    // a5 and b2 are archived and fall out before the rows are counted, so the next ones move up:
    // a3 and a4, b1 and b3.
    QTest::newRow("those the predicate keeps")
        << feeds << "feed" << 2 << "is_archived == NO" << false << QStringList{"a3", "a4", "b1", "b3"};
    // Asking for nine of a group of three gives the three, and no error.
    QTest::newRow("more than a group holds")
        << QStringList{"b"} << "feed" << 9 << "" << false << QStringList{"b1", "b2", "b3"};
    QTest::newRow("no groups") << QStringList{} << "feed" << 2 << "" << false << QStringList{};
    QTest::newRow("an attribute") << feeds << "title" << 2 << "" << false << QStringList{"refused"};
}

// The first rows of each group in the request's order, in one statement whatever the number of
// groups, on a worker's reader connection; stories of other feeds and of none are left out.
void TestBatchRequest::readStoredRowsGivesEachGroupsFirstRows() {
    QFETCH(QStringList, groups);
    QFETCH(QString, groupKey);
    QFETCH(int, perGroup);
    QFETCH(QString, predicate);
    QFETCH(bool, ascending);
    QFETCH(QStringList, titles);
    StoreFixture f(false);
    QHash<QString, ManagedObject*> feeds;
    // Feed "d" is made but never asked for; its story and the one without a feed have the latest
    // dates, so they would come first if the groups were not kept apart.
    for (const char* name : {"a", "b", "c", "d"})
        feeds.insert(name, f.insert(f.main.get(), "Feed", {{"title", name}}));
    const QDateTime base = QDateTime(QDate(2026, 1, 1), QTime(12, 0)).toUTC();
    // Dates out of the order of the rows, so that the rows' order does not give the answer.
    const QList<std::tuple<const char*, const char*, int, bool>> stories{
        {"a3", "a", 3, false}, {"a1", "a", 1, false}, {"a5", "a", 5, true}, {"a2", "a", 2, false},
        {"a4", "a", 4, false}, {"b2", "b", 2, true},  {"b3", "b", 3, false}, {"b1", "b", 1, false},
        {"d1", "d", 9, false}, {"none", "", 8, false}};
    for (const auto& [title, feed, day, archived] : stories) {
        ManagedObject* story = f.insert(f.main.get(), "FeedStory",
                                        {{"title", title}, {"date_added", base.addDays(day)}, {"is_archived", archived}});
        // An empty feed name marks the story that belongs to no feed.
        if (*feed)
            story->setToOne("feed", feeds.value(feed));
    }
    QVERIFY(f.main->save());
    FetchRequest request("FeedStory");
    if (!predicate.isEmpty())
        request.setPredicate(Predicate::parse(predicate));
    request.setSortDescriptors({{"date_added", ascending}});
    QList<ManagedObjectID> ids;
    for (const QString& group : groups)
        ids.append(feeds.value(group)->objectID());
    // Noted just before the read, so the difference below covers that read and none of the setup.
    const quint64 selects = f.store->selectCount();
    const QStringList read = std::async(std::launch::async, [&] {
                                 QStringList out;
                                 Error error;
                                 if (!f.main->readStoredRows(
                                         [&](BatchReader& reader) {
                                             return reader.fetchFirstOfEach(
                                                 request, groupKey, ids, perGroup, {"title"},
                                                 [&](const ManagedObjectID& id, const QVariantList& values) {
                                                     // Returning false ends the read early, so a null id
                                                     // or a wrong number of values shows up as titles
                                                     // absent from the answer.
                                                     if (id.isNull() || values.size() != 1)
                                                         return false;
                                                     out.append(values.at(0).toString());
                                                     return true;
                                                 },
                                                 &error);
                                         },
                                         &error) ||
                                     error)
                                     return QStringList{"refused"};
                                 // The request orders the rows by date, but the test compares
                                 // titles as a sorted list, so it says nothing of the order in
                                 // which the groups come.
                                 out.sort();
                                 return out;
                             }).get();
    QCOMPARE(read, titles);
    if (!ids.isEmpty() && titles != QStringList{"refused"})
        QCOMPARE(f.store->selectCount() - selects, quint64(1));
}

// Row ids a batch took are never handed out again, whichever connection wrote last, after reopening.
void TestBatchRequest::rowIdsAreNeverReused() {
    // In a file, because the test reopens the store and the numbering has to carry over.
    StoreFixture f(false);
    // Holds each row id handed out in all rounds, whether or not a row was ever stored under it.
    QList<qint64> handedOut;
    for (int round = 0; round < 3; ++round) {
        BatchRequest batch;
        const ManagedObjectID id = BatchRequest::newObjectID(f.main.get(), "Token");
        // Noted when it is handed out and not when it is stored: reserving an id is enough to use
        // it up.
        handedOut.append(id.rowId());
        batch.insert(id, {{"title", "batch"}});
        QVERIFY(runOnWorker(f.main.get(), batch));
        handedOut.append(BatchRequest::newObjectID(f.main.get(), "Token").rowId()); // never used
        // This one is written by a save, not by a batch, so both ways of writing take ids from the
        // same numbering in turn.
        ManagedObject* saved = f.insert(f.main.get(), "Token", {{"title", "saved"}});
        handedOut.append(saved->objectID().rowId());
        QVERIFY(f.main->save());
        // The last row goes, so the table's highest id is lower than what was handed out.
        BatchRequest remove;
        remove.remove({fetch("Token", "title == %@", {"saved"}), {}});
        remove.insert(BatchRequest::newObjectID(f.main.get(), "Token"), {{"title", "gone"}});
        remove.remove({fetch("Token", "title == %@", {"gone"}), {}});
        QVERIFY(runOnWorker(f.main.get(), remove));
        // Reserved last and left unused, so no row in the table tells that this number has been
        // taken.
        handedOut.append(BatchRequest::newObjectID(f.main.get(), "Token").rowId());
        // Builds a new coordinator and context over the same file, so a counter kept only in the
        // old ones would be lost. The pointer to the saved object is dead from here on.
        f.open();
        const qint64 next = f.insert(f.main.get(), "Token")->objectID().rowId();
        // Compared with the highest id of all rounds so far, and not just with the last, so the
        // numbers must keep rising across each reopening.
        QVERIFY2(next > *std::max_element(handedOut.cbegin(), handedOut.cend()), qPrintable(QString::number(next)));
        handedOut.append(next);
        QVERIFY(f.main->save());
    }
}

// An update of many rows (most of the table: it is walked) or of fewer (looked up one by one) writes
// the rows its predicate or ids select, of its entity and those below it, and no other. The table
// holds 1000 stories ("s0000"...) and 200 plain bookmarks ("b0000"...).
void TestBatchRequest::updateWritesTheSelectedRowsOnly_data() {
    QTest::addColumn<bool>("inMemory");
    QTest::addColumn<QString>("entity");
    QTest::addColumn<QString>("predicate"); // or, when "ids", the ids of those `marked`
    QTest::addColumn<QString>("marked");    // the rows of the entity the update selects
    for (bool inMemory : {false, true}) {
        const QString store = inMemory ? QStringLiteral(", in memory") : QString();
        // Each case runs on both kinds of store; "title != 'x'" matches all 1200 rows, as no title
        // is "x".
        QTest::newRow(qPrintable("every row" + store)) << inMemory << "Bookmark"
                                                       << "title != 'x'"
                                                       << "title != 'x'";
        QTest::newRow(qPrintable("every story" + store)) << inMemory << "FeedStory"
                                                         << "title != 'x'"
                                                         << "title != 'x'";
        QTest::newRow(qPrintable("most stories" + store)) << inMemory << "FeedStory"
                                                          << "title < 's0900'"
                                                          << "title < 's0900'";
        // Titles beginning with "b" sort before "s0800", so this takes the 200 bookmarks and 800
        // stories, 1000 of the 1200 rows.
        QTest::newRow(qPrintable("most rows, by ids" + store)) << inMemory << "Bookmark"
                                                               << "ids"
                                                               << "title < 's0800'";
        // The 500 stories with an odd number and all 200 bookmarks: 700 rows, with gaps all
        // through the stories, so neighbours of a selected row must be left alone.
        QTest::newRow(qPrintable("most rows, every other one" + store))
            << inMemory << "Bookmark"
            << "ids"
            << "title ENDSWITH '1' OR title ENDSWITH '3' OR title ENDSWITH '5' OR "
               "title ENDSWITH '7' OR title ENDSWITH '9' OR title BEGINSWITH 'b'";
        // 280 of the 1200 rows in the table.
        QTest::newRow(qPrintable("a quarter of the rows" + store)) << inMemory << "FeedStory"
                                                                   << "title < 's0280'"
                                                                   << "title < 's0280'";
        QTest::newRow(qPrintable("a few rows, by ids" + store)) << inMemory << "Bookmark"
                                                                << "ids"
                                                                << "title IN {'s0007', 'b0001', 'b0199'}";
        QTest::newRow(qPrintable("no row" + store)) << inMemory << "FeedStory"
                                                    << "title == 'x'"
                                                    << "title == 'x'";
    }
}

void TestBatchRequest::updateWritesTheSelectedRowsOnly() {
    QFETCH(bool, inMemory);
    QFETCH(QString, entity);
    QFETCH(QString, predicate);
    QFETCH(QString, marked);
    StoreFixture f(inMemory);
    BatchRequest rows;
    for (int i = 0; i < 1200; ++i) {
        // Rows 0 to 999 become "s0000" to "s0999" and rows 1000 to 1199 become "b0000" to "b0199";
        // the padding to four digits makes text order the same as number order.
        const bool story = i < 1000;
        rows.insert(BatchRequest::newObjectID(f.main.get(), story ? "FeedStory" : "Bookmark"),
                    {{"title", QStringLiteral("%1%2")
                                   .arg(story ? 's' : 'b')
                                   .arg(story ? i : i - 1000, 4, 10, QLatin1Char('0'))},
                     {"is_archived", false}});
    }
    QVERIFY(runOnWorker(f.main.get(), rows));
    // Read from the store before the update runs, so the expected rows do not depend on the write
    // being tested.
    QStringList expected;
    QList<ManagedObjectID> ids;
    Error error;
    QVERIFY(f.main->readStoredRows(
        [&](BatchReader& reader) {
            for (const QVariantMap& row : reader.fetch(fetch(entity, marked), {"title"}, &error)) {
                expected.append(row.value("title").toString());
                ids.append(row.value("objectID").value<ManagedObjectID>());
            }
            return true;
        },
        &error));
    expected.sort();
    BatchRequest update;
    if (predicate == "ids")
        update.update({entity, {}, ids, {{"is_archived", true}}});
    else
        update.update({entity, Predicate::parse(predicate), {}, {{"is_archived", true}}});
    QVERIFY(runOnWorker(f.main.get(), update));
    // Asked of Bookmark, which takes in the stories, even when the update is for stories alone. A
    // bookmark written by mistake would therefore appear in the list.
    QCOMPARE(titlesIn(f.main.get(), fetch("Bookmark", "is_archived == YES")), expected);
    // The flag was stored as false for all rows, so those not updated must still match NO.
    QCOMPARE(countIn(f.main.get(), fetch("Bookmark", "is_archived == NO")), qint64(1200 - expected.size()));
}

// An update whose predicate names a folder's members ("ANY folders == folder", alone, among other
// parts, nested, or where it does not decide alone) writes those rows of the entity and no other.
void TestBatchRequest::updateOfFolderMembersWritesThemOnly_data() {
    QTest::addColumn<QString>("entity");
    QTest::addColumn<QString>("predicate"); // %1 and %2 the folders
    QTest::addColumn<int>("marked");
    // Rows i < 1000 are stories, the rest bookmarks; every third is in the first folder, every
    // fifth in the second, and the odd ones are read.
    QTest::newRow("a folder's members") << "Bookmark" << "ANY folders == %1" << 400;
    // Every third row from 0 to 999 makes 334 stories; the other 66 members are plain bookmarks,
    // which an update of FeedStory must pass over.
    QTest::newRow("a folder's stories") << "FeedStory" << "ANY folders == %1" << 334;
    // Unarchived members are the multiples of 6: 100 among the stories below s0600, and 33 among
    // the bookmarks, all of whose titles sort before "s". Together that is 133.
    QTest::newRow("unread members, nested")
        << "Bookmark" << "(ANY folders == %1 AND is_archived != YES) AND title < 's0600'" << 133;
    // A row in both folders is a multiple of 15, and there are 80 of those below 1200.
    QTest::newRow("members of both folders") << "Bookmark" << "ANY folders == %1 AND ANY folders == %2" << 80;
    // b0001 is row 1001, which is not a multiple of 3. It is therefore no member and adds one to
    // the 400, so the folder's members alone do not decide the answer.
    QTest::newRow("members or one more") << "Bookmark" << "ANY folders == %1 OR title == 'b0001'" << 401;
    QTest::newRow("members not in the other")
        << "Bookmark" << "ANY folders == %1 AND NOT (ANY folders == %2)" << 320;
    QTest::newRow("a folder without members") << "Bookmark" << "ANY folders == %3" << 0;
    // The placeholder stands for an account, which cannot be a folder of any row, so nothing may
    // match, even if its row number equals that of a folder.
    QTest::newRow("another hierarchy's object") << "Bookmark" << "ANY folders == %4" << 0;
}

void TestBatchRequest::updateOfFolderMembersWritesThemOnly() {
    QFETCH(QString, entity);
    QFETCH(QString, predicate);
    QFETCH(int, marked);
    StoreFixture f(false);
    BatchRequest rows;
    QList<ManagedObjectID> folders;
    for (int i = 0; i < 3; ++i)
        folders.append(BatchRequest::newObjectID(f.main.get(), "FeedFolder"));
    for (const ManagedObjectID& folder : std::as_const(folders))
        rows.insert(folder, {{"title", "folder"}});
    const ManagedObjectID account = BatchRequest::newObjectID(f.main.get(), "Account");
    rows.insert(account, {{"title", "account"}});
    for (int i = 0; i < 1200; ++i) {
        const bool story = i < 1000;
        const ManagedObjectID id = BatchRequest::newObjectID(f.main.get(), story ? "FeedStory" : "Bookmark");
        rows.insert(id, {{"title", QStringLiteral("%1%2")
                                       .arg(story ? 's' : 'b')
                                       .arg(story ? i : i - 1000, 4, 10, QLatin1Char('0'))},
                         {"is_archived", i % 2 == 1}});
        // Pairs are named from the folder's side and go into the same batch as the rows they join;
        // row 0 and every multiple of 15 join both folders.
        if (i % 3 == 0)
            rows.relate(folders.at(0), "bookmarks", id);
        if (i % 5 == 0)
            rows.relate(folders.at(1), "bookmarks", id);
    }
    QVERIFY(runOnWorker(f.main.get(), rows));
    // The numbered marks become plain placeholders, and the loop below collects one argument for
    // each in the order they occur. "%1 ... %2" thus becomes "%@ ... %@" with the first and the
    // second folder.
    const QString format = QString(predicate).replace(QRegularExpression("%[1-4]"), "%@");
    QVariantList args;
    for (qsizetype at = predicate.indexOf(u'%'); at >= 0; at = predicate.indexOf(u'%', at + 1)) {
        // Digits 1 to 3 choose a folder, counted from one; 4 chooses the account.
        const int n = predicate.at(at + 1).digitValue();
        args.append(QVariant::fromValue(n == 4 ? account : folders.at(n - 1)));
    }
    // What the same predicate selects as a fetch reads it.
    const FetchRequest selecting = fetch(entity, format, args);
    QStringList expected = titlesIn(f.main.get(), selecting);
    // The counts in the data were worked out by hand, so this checks the fetch before it is used
    // to judge the update.
    QCOMPARE(expected.size(), marked);
    BatchRequest update;
    update.update({entity, Predicate::parse(format, args), {}, {{"is_favorited", true}}});
    QVERIFY(runOnWorker(f.main.get(), update));
    QCOMPARE(titlesIn(f.main.get(), fetch("Bookmark", "is_favorited == YES")), expected);
    // The rows were inserted without is_favorited, so the rest is asked for as "!= YES" and not as
    // "== NO".
    QCOMPARE(countIn(f.main.get(), fetch("Bookmark", "is_favorited != YES")), qint64(1200 - marked));
}

// The store's indexes, by name with their statements, and whether SQLite finds the file sound.
QMap<QString, QString> storeIndexes(const QString& path, QString* integrity) {
    // Opens a read-only connection of its own, so it sees the file as committed and nothing that
    // the store's own connections keep to themselves.
    sqlite3* db = nullptr;
    QMap<QString, QString> indexes;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
        return indexes;
    sqlite3_stmt* s = nullptr;
    // SQLite records no statement for the indexes it makes by itself for UNIQUE and PRIMARY KEY,
    // so those are left out.
    sqlite3_prepare_v2(db, "SELECT name, sql FROM sqlite_schema WHERE type = 'index' AND sql IS NOT NULL", -1, &s,
                       nullptr);
    // The statement stays null when it could not be prepared; the loop is then skipped, and
    // finalizing a null statement does nothing.
    while (s && sqlite3_step(s) == SQLITE_ROW)
        indexes.insert(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s, 0))),
                       QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s, 1))));
    sqlite3_finalize(s);
    // Gives a single row "ok" when nothing is found, otherwise a row for each problem, such as a
    // table row that an index does not hold.
    sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &s, nullptr);
    QStringList found;
    while (s && sqlite3_step(s) == SQLITE_ROW)
        found.append(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s, 0))));
    sqlite3_finalize(s);
    sqlite3_close(db);
    *integrity = found.join(u'\n');
    return indexes;
}

// An update of most of a large table (where the indexes on what it sets are made anew) leaves every
// index as it was made, holding the rows' new values; one whose batch fails after it leaves the
// store as it was.
void TestBatchRequest::largeUpdateKeepsTheIndexes_data() {
    QTest::addColumn<int>("updated"); // of the 12,000 stories, those with the lowest titles
    QTest::addColumn<bool>("failsAfter");
    QTest::newRow("every story") << 12000 << false;
    QTest::newRow("most stories") << 10000 << false;
    // The update succeeds and the batch fails at a later step, so both the rows and the indexes
    // have to return to how they were.
    QTest::newRow("every story, the batch failing after") << 12000 << true;
    QTest::newRow("a few stories") << 100 << false;
}

void TestBatchRequest::largeUpdateKeepsTheIndexes() {
    QFETCH(int, updated);
    QFETCH(bool, failsAfter);
    constexpr int Stories = 12000;
    StoreFixture f(false);
    // Serves as story number 0 and brings the feed; the batch below adds numbers 1 to 11999 to the
    // same feed, which makes 12000.
    ManagedObject* story = savedStory(f, "s00000");
    QVERIFY(story);
    // Stores the flag as false explicitly, as the batch does for the others, so that this row is
    // counted with them under "== NO".
    story->setValueForKey(false, "is_archived");
    QVERIFY(f.main->save());
    const ManagedObjectID feed = story->toOne("feed")->objectID();
    BatchRequest rows;
    for (int i = 1; i < Stories; ++i)
        rows.insert(BatchRequest::newObjectID(f.main.get(), "FeedStory"),
                    {{"title", QStringLiteral("s%1").arg(i, 5, 10, QLatin1Char('0'))},
                     {"is_archived", false},
                     {"feed", QVariant::fromValue(feed)}});
    QVERIFY(runOnWorker(f.main.get(), rows));
    QString integrity;
    const QMap<QString, QString> before = storeIndexes(f.path(), &integrity);
    // Guards the comparison below: two empty maps would be equal too, for instance if the file
    // could not be opened.
    QVERIFY(before.contains("Bookmark_feed_is_archived"));
    BatchRequest update;
    // Titles have five digits, so text order is number order: 100 gives "title < 's00100'" and
    // selects s00000 to s00099, while 12000 lies above the last title and selects them all.
    update.update({"FeedStory",
                   Predicate::parse("title < %@", {QStringLiteral("s%1").arg(updated, 5, 10, QLatin1Char('0'))}),
                   {},
                   {{"is_archived", true}}});
    // A key that FeedStory lacks makes the batch fail after the large update has been carried out.
    if (failsAfter)
        update.update({"FeedStory", {}, {story->objectID()}, {{"nonsense", 1}}});
    QCOMPARE(runOnWorker(f.main.get(), update), !failsAfter);
    // Compares names and statements, so an index that was left out or made again in another form
    // would show. The integrity check covers what the indexes hold.
    QCOMPARE(storeIndexes(f.path(), &integrity), before);
    QCOMPARE(integrity, QStringLiteral("ok"));
    const qint64 archived = failsAfter ? 0 : updated;
    QCOMPARE(countIn(f.main.get(), fetch("FeedStory", "is_archived == YES")), archived);
    // The two counts must add up to all the stories, so a row lost or found twice would show in
    // one of them.
    QCOMPARE(countIn(f.main.get(), fetch("FeedStory", "is_archived == NO")), Stories - archived);
    // Goes from the feed to its archived stories, so the same number is reached by a path other
    // than the flag alone.
    QCOMPARE(countIn(f.main.get(), fetch("FeedStory", "feed.title == 'feed' AND is_archived == YES")), archived);
}

// A set of row ids answers whether it holds an id whatever the order it is asked in: ascending as a
// walk asks, walked again, backwards, or at random.
void TestBatchRequest::rowIdSetAnswersInAnyOrder_data() {
    QTest::addColumn<QList<qlonglong>>("ids");
    QTest::addColumn<QList<qlonglong>>("asked");
    // Has neighbours (3 and 4, 20 to 22) as well as ids that stand alone (9 and 40), with gaps
    // between them.
    const QList<qlonglong> some{3, 4, 9, 20, 21, 22, 40};
    QList<qlonglong> ascending;
    // Runs from below the smallest id to above the largest, so that both ends of the set are
    // passed.
    for (qlonglong id = 0; id <= 45; ++id)
        ascending.append(id);
    QList<qlonglong> descending(ascending.crbegin(), ascending.crend());
    QTest::newRow("ascending") << some << ascending;
    QTest::newRow("ascending twice") << some << ascending + ascending;
    QTest::newRow("descending") << some << descending;
    // Climbs to 40 and then falls back to 1, and later from 41 to 2, so a search that simply went
    // on from its last place would give wrong answers.
    QTest::newRow("every third, then the rest")
        << some << QList<qlonglong>{0, 3, 6, 9, 21, 40, 1, 4, 20, 22, 41, 2, 5};
    QTest::newRow("the same id again") << some << QList<qlonglong>{9, 9, 4, 4, 22, 22, 21};
    QTest::newRow("beyond either end") << some << QList<qlonglong>{-5, 100, 2, 41, 3, 40};
    // The set must put its ids in order and cope with repeats itself, as a caller may pass them as
    // they come.
    QTest::newRow("ids given twice and unsorted") << QList<qlonglong>{22, 3, 9, 3, 40, 22} << ascending;
    QTest::newRow("no ids") << QList<qlonglong>{} << QList<qlonglong>{0, 1, 3};
}

void TestBatchRequest::rowIdSetAnswersInAnyOrder() {
    QFETCH(QList<qlonglong>, ids);
    QFETCH(QList<qlonglong>, asked);
    const PersistentStore::RowIdSet set(std::vector<qint64>(ids.cbegin(), ids.cend()));
    QString answers, expected;
    // One set answers all the questions in turn, because an answer could depend on where the one
    // before it ended.
    for (const qlonglong id : std::as_const(asked)) {
        // One letter per question, so a failure shows at which place in the sequence the answer
        // went wrong.
        answers += set.contains(id) ? u'y' : u'n';
        expected += ids.contains(id) ? u'y' : u'n';
    }
    QCOMPARE(answers, expected);
}

// A row keeps its texts in the form the store writes them, or as the mark of a text derived from
// another: none of the caller's strings stays shared with the batch, and every text reads back as given.
void TestBatchRequest::rowsKeepTextsOnlyAsStored_data() {
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("preview");
    // Has accented letters, an entity and tags, so that both the stored encoding and the cutting
    // of a preview from the text are put to use.
    const QString html = QStringLiteral("<p>Caf\u00e9 &amp; <b>cr\u00e8me</b></p>").repeated(50);
    // The preview is exactly what the program derives from this html, which is the case where the
    // row may keep a mark in place of the text.
    QTest::newRow("preview cut from the html") << html << Bookmark::previewTextFromHtml(html);
    QTest::newRow("preview of its own") << html << QStringLiteral("A description \u00e0 part");
    // A null string, which the test later tells apart from an empty one.
    QTest::newRow("no preview") << html << QString();
}

void TestBatchRequest::rowsKeepTextsOnlyAsStored() {
    QFETCH(QString, html);
    QFETCH(QString, preview);
    StoreFixture f(false);
    const ManagedObjectID story = BatchRequest::newObjectID(f.main.get(), "FeedStory");
    const ManagedObjectID content = BatchRequest::newObjectID(f.main.get(), "Content");
    // Texts of their own, so that a reference the batch keeps shows.
    QString title = QStringLiteral("Title \u00e9t\u00e9 ") + QString::number(42);
    // Together with detach() this gives the variable a buffer of its own. A plain copy would share
    // its buffer with html, and the isDetached() check below would fail whatever the batch did.
    QString text = html + QString();
    text.detach();
    QString own;
    if (!preview.isNull()) {
        own = preview + QString();
        own.detach();
    }
    BatchRequest batch;
    // The story names the content before its row is inserted, and the content names the story in
    // return; ids reserved beforehand make that possible.
    batch.insert(story, {{"title", title}, {"content", QVariant::fromValue(content)}});
    batch.insert(content, {{"html", text},
                           {"preview_text", own.isNull() ? QVariant() : QVariant(own)},
                           {"bookmark", QVariant::fromValue(story)}});
    // Qt strings share their buffer when copied. Being detached after the inserts means that
    // nobody else holds the buffer, so the batch has kept no copy of the caller's string.
    QVERIFY(title.isDetached());
    QVERIFY(text.isDetached());
    QVERIFY(own.isNull() || own.isDetached());
    QVERIFY(runOnWorker(f.main.get(), batch));
    ManagedObject* stored = f.main->existingObjectWithID(content);
    QVERIFY(stored);
    QCOMPARE(stored->valueForKey("html").toString(), html);
    QCOMPARE(stored->valueForKey("preview_text").toString(), preview);
    // A null string compares equal to an empty one in the line above, so whether the value is
    // unset needs a check of its own.
    QCOMPARE(stored->valueForKey("preview_text").isNull(), preview.isNull());
    QCOMPARE(f.main->existingObjectWithID(story)->valueForKey("title").toString(), title);
}

// Batches appended to one write as that one: every row, pair, update and delete of each, in order.
void TestBatchRequest::appendedBatchesWriteAsOne() {
    StoreFixture f(false);
    ManagedObject* old = savedStory(f, "old");
    QVERIFY(old);
    const ManagedObjectID oldID = old->objectID(), feedID = old->toOneObjectID("feed");
    ManagedObject* folder = f.insert(f.main.get(), "Folder", {{"title", "folder"}});
    // The folder is saved beforehand, so the pair in the first batch joins a new row to a stored
    // one.
    QVERIFY(f.main->save());
    const ManagedObjectID folderID = folder->objectID();
    BatchRequest first, second, empty;
    const ManagedObjectID a = BatchRequest::newObjectID(f.main.get(), "FeedStory");
    const ManagedObjectID b = BatchRequest::newObjectID(f.main.get(), "FeedStory");
    first.insert(a, {{"title", "a"}, {"feed", QVariant::fromValue(feedID)}});
    first.relate(a, "folders", folderID);
    // The old story was stored before the batch, so a delete by predicate finds it.
    first.remove({fetch("FeedStory", "title == %@", {"old"}), {}});
    second.insert(b, {{"title", "b"}, {"feed", QVariant::fromValue(feedID)}});
    // Selects a story that the first batch inserts, so it matches only if the joined batch writes
    // its inserts before this update looks for rows.
    second.update({"FeedStory", Predicate::parse("title == %@", {"a"}), {}, {{"is_archived", true}}});
    BatchRequest batch;
    batch.append(first);
    // Appending a batch with nothing in it must leave the other steps as they are.
    batch.append(empty);
    batch.append(second);
    QCOMPARE(batch.inserts().size(), 2);
    QCOMPARE(first.inserts().size(), 1); // the appended ones stay as they were
    BatchResult result;
    QVERIFY(runOnWorker(f.main.get(), batch, &result));
    drainMainQueue();
    // Compared as a list: the ids come in the order in which the batches were appended.
    QCOMPARE(result.inserted, (QList<ManagedObjectID>{a, b}));
    QCOMPARE(result.deleted, QList<ManagedObjectID>{oldID});
    QCOMPARE(titlesIn(f.main.get(), fetch("FeedStory")), (QStringList{"a", "b"}));
    QCOMPARE(titlesIn(f.main.get(), fetch("FeedStory", "is_archived == YES")), QStringList{"a"});
    // Story "b" was never related to the folder, so the set holds "a" alone.
    QCOMPARE(f.main->existingObjectWithID(folderID)->toManyIDs("bookmarks"), QSet<ManagedObjectID>{a});
}

// The class with Q_OBJECT is defined in this source file and not in a header, so its generated moc
// code has to be included after it in the same unit.
QTEST_MAIN(TestBatchRequest)
#include "tst_batchrequest.moc"
