/*
 * Runs the sync operation base class on an OperationQueue, with a short script as the body of each
 * sync, and tests the operation factory and the network probe on their own. A test builds accounts
 * and bookmarks in the main context and saves them; the script sets up a child context, works on
 * that context's own copies and ends with completeOperation(). Results are then read back from the
 * main context, which gets them when the child is saved. One fake article server serves all tests,
 * because the shared client reads its address only once.
 */
#include "Bookmark.h"
#include "FakeHttpServer.h"
#include "FakePocketArticleViewServer.h"
#include "QVNetworkStatus.h"
#include "SyncOperationFactory.h"
#include "SyncTestSupport.h"

#include <QtTest>

// The sync operation base: child context, saves and what the controller hears, cancellation,
// the shared helpers (existing ids, duplicates, article downloads), the factory and the probe.
class TestSyncOperation : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void runsOnSyncPoolInChildContext();
    void poolThreadsEndAndStartAgain();
    void completionTellsControllerOnlyAfterChanges_data();
    void completionTellsControllerOnlyAfterChanges();
    void saveContextWithoutChangesIsSilent();
    void accountGoneEndsWithError_data();
    void accountGoneEndsWithError();
    void findExistingBookmarksForIds_data();
    void findExistingBookmarksForIds();
    void duplicatesKeepTheFirst();
    void downloadArticles_data();
    void downloadArticles();
    void factoryGivesNoOperationWithoutSync_data();
    void factoryGivesNoOperationWithoutSync();
    void factoryGivesTheServicesSync_data();
    void factoryGivesTheServicesSync();
    void probe_data();
    void probe();

private:
    std::unique_ptr<FakePocketArticleViewServer> m_articleView;
};

void TestSyncOperation::initTestCase() {
    m_articleView = std::make_unique<FakePocketArticleViewServer>();
    // Slow enough that a download started after another's reply could not hide among its requests.
    m_articleView->setReplyDelay(200);
}

// Inserts into the main context without saving; the callers save before the operation runs.
// Without a title the id is used, so a bookmark with id "y" is also titled "y".
Bookmark* addBookmark(ModelFixture& f, Account* a, const QString& id, bool read, const QString& title = {}) {
    auto* b = f.main->insertNewObject<Bookmark>(Bookmark::EntityName);
    b->setBookmark_id(id);
    b->setTitle(title.isEmpty() ? id : title);
    b->setToOne(QStringLiteral("account"), a);
    b->setIs_archived(read);
    return b;
}

void TestSyncOperation::runsOnSyncPoolInChildContext() {
    ModelFixture f;
    Account* a = f.account(7);
    QVERIFY(f.main->save());
    ManagedObjectContext* child = nullptr;
    Account* working = nullptr;
    // The script runs off the main thread and only notes the pointers; they are compared below
    // once the run is over.
    auto op = std::make_shared<ScriptedSyncOperation>(a, [&](ScriptedSyncOperation& o) {
        QVERIFY(o.setupManagedObjectContext());
        child = o.moc();
        working = o.account();
        o.completeOperation();
    });
    OperationQueue queue;
    QVERIFY(runToEnd(op, queue));
    QVERIFY(!op->ranOnMainThread);
    // The full class name is ScriptedSyncOperation, and its first 15 characters are what remains.
    QCOMPARE(op->threadName, QStringLiteral("ScriptedSyncOpe")); // the system keeps 15 bytes
    QVERIFY(child && child != f.main.get());
    QCOMPARE(child->parentContext(), f.main.get());
    // The working account is another object than the one passed in but has the same object ID: the
    // same record seen through the child context. The operation still hands out the original for
    // callers on the main side.
    QVERIFY(working && working != a);
    QCOMPARE(working->objectID(), a->objectID());
    QCOMPARE(op->originalAccount(), a);
}

// How many threads of this process have that name.
int threadsNamed(const QString& name) {
    int n = 0;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
        if (comm.open(QIODevice::ReadOnly) && QString::fromLatin1(comm.readAll().trimmed()) == name)
            ++n;
    }
    return n;
}

// Idle sync threads end and the pool starts them again, among them threads made by the thread of
// the sync before (a sync that ends starts the next account's): each run names the thread it runs on
// after itself, and the thread has its own name back once the run is over.
void TestSyncOperation::poolThreadsEndAndStartAgain() {
    ModelFixture f;
    Account* a = f.account(7);
    QVERIFY(f.main->save());
    const int expiryMs = 50;
    // The timeout is shared by the whole process, so it is set to 30000 ms again at the end for
    // the tests that follow.
    SyncOperation::setPoolExpiryTimeout(expiryMs);
    OperationQueue queue;
    // Width 1 makes the second operation wait for the first, so it is started as the first one
    // ends. A thread created at that moment inherits its creator's name, which is the case this
    // test is after.
    queue.setMaxConcurrentOperationCount(1);
    for (int round = 0; round < 8; ++round) {
        QList<std::shared_ptr<ScriptedSyncOperation>> ops;
        for (int i = 0; i < 2; ++i) {
            ops.append(std::make_shared<ScriptedSyncOperation>(
                a, [](ScriptedSyncOperation& o) { o.completeOperation(); }));
            queue.addOperation(ops.last());
        }
        QVERIFY(
            QTest::qWaitFor([&] { return ops.first()->isFinished() && ops.last()->isFinished(); }, 20000));
        for (const auto& op : std::as_const(ops)) {
            QCOMPARE(op->threadName, QStringLiteral("ScriptedSyncOpe"));
            QVERIFY(!op->ranOnMainThread);
        }
        // Retried and not checked once, because an operation can already count as finished a
        // moment before its thread has its own name back.
        QTRY_COMPARE(threadsNamed(QStringLiteral("ScriptedSyncOpe")), 0);
        // Longer than the expiry: the threads end before the next round.
        QTest::qWait(expiryMs * 4);
    }
    SyncOperation::setPoolExpiryTimeout(30000);
}

void TestSyncOperation::completionTellsControllerOnlyAfterChanges_data() {
    QTest::addColumn<bool>("change");
    QTest::newRow("unchanged") << false;
    QTest::newRow("changed") << true;
}

void TestSyncOperation::completionTellsControllerOnlyAfterChanges() {
    QFETCH(bool, change);
    ModelFixture f;
    Account* a = f.account(7);
    QVERIFY(f.main->save());
    auto delegates = std::make_shared<RecordingDelegates>();
    QString titleSeenByController;
    // Reads the title from the main context's object at the moment of the call, which shows
    // whether the change had arrived there by then.
    delegates->onCompleted = [&] { titleSeenByController = a->title(); };
    auto op = std::make_shared<ScriptedSyncOperation>(a, [&](ScriptedSyncOperation& o) {
        QVERIFY(o.setupManagedObjectContext());
        // The child context's objects are touched inside performAndWait(), as the script itself
        // runs on a pool thread.
        if (change)
            o.moc()->performAndWait([&] { o.account()->setTitle(QStringLiteral("Renamed")); });
        o.completeOperation();
    });
    op->setAppControllerDelegate(delegates);
    OperationQueue queue;
    QVERIFY(runToEnd(op, queue));
    QCOMPARE(delegates->completed.load(), change ? 1 : 0);
    // The script never calls saveContext(), so the only save is the one at completion and no
    // update is reported on the way.
    QCOMPARE(delegates->updated.load(), 0);
    if (change) {
        // The main context was saved before the controller heard of it.
        QCOMPARE(titleSeenByController, QStringLiteral("Renamed"));
        QVERIFY(!f.main->hasChanges());
    }
    QVERIFY(op->error().isNull());
}

void TestSyncOperation::saveContextWithoutChangesIsSilent() {
    ModelFixture f;
    Account* a = f.account(7);
    QVERIFY(f.main->save());
    auto delegates = std::make_shared<RecordingDelegates>();
    int afterFirst = -1;
    auto op = std::make_shared<ScriptedSyncOperation>(a, [&](ScriptedSyncOperation& o) {
        QVERIFY(o.setupManagedObjectContext());
        // Nothing has changed yet, so this save must not reach the delegate. The count is noted
        // inside the script, before the second save raises it to 1.
        o.saveContext();
        afterFirst = delegates->updated;
        o.moc()->performAndWait([&] { o.account()->setTitle(QStringLiteral("Renamed")); });
        o.saveContext();
        o.completeOperation();
    });
    op->setAppControllerDelegate(delegates);
    OperationQueue queue;
    QVERIFY(runToEnd(op, queue));
    QCOMPARE(afterFirst, 0);
    QCOMPARE(delegates->updated.load(), 1);
    // The second saveContext() took the only change with it, so completion finds nothing to save
    // and does not report.
    QCOMPARE(delegates->completed.load(), 0); // nothing left at the end
    QCOMPARE(a->title(), QStringLiteral("Renamed"));
}

void TestSyncOperation::accountGoneEndsWithError_data() {
    QTest::addColumn<bool>("cancelled");
    QTest::newRow("deleted account") << false;
    QTest::newRow("deleted and cancelled") << true;
}

void TestSyncOperation::accountGoneEndsWithError() {
    QFETCH(bool, cancelled);
    ModelFixture f;
    Account* a = f.account(7);
    QVERIFY(f.main->save());
    // Deleted before the operation is built, so the operation starts with an account that its
    // child context can no longer find.
    f.main->deleteObject(a);
    // Starts as true, so the check for false passes only if the script ran and the set-up really
    // failed.
    bool setUp = true;
    ScriptedSyncOperation* raw = nullptr;
    auto op = std::make_shared<ScriptedSyncOperation>(a, [&](ScriptedSyncOperation& o) {
        if (cancelled)
            o.cancel();
        setUp = o.setupManagedObjectContext();
        // The operation has to complete even when the set-up fails, or the queue would wait for it
        // without end.
        if (!setUp)
            o.completeOperation();
    });
    raw = op.get();
    Q_UNUSED(raw);
    OperationQueue queue;
    QVERIFY(runToEnd(op, queue));
    QVERIFY(!setUp);
    // A missing account is reported as an error, except when the sync was cancelled: then it ends
    // quietly.
    QCOMPARE(op->error().isNull(), cancelled);
}

void TestSyncOperation::findExistingBookmarksForIds_data() {
    QTest::addColumn<bool>("unread");
    QTest::addColumn<bool>("favorited");
    QTest::newRow("unread ids") << true << false;
    QTest::newRow("starred ids") << false << true;
    QTest::newRow("plain lookup") << false << false;
}

void TestSyncOperation::findExistingBookmarksForIds() {
    QFETCH(bool, unread);
    QFETCH(bool, favorited);
    ModelFixture f;
    Account* a = f.account(10, QStringLiteral("u"));
    Account* other = f.account(10, QStringLiteral("v"));
    // Stored as read and not starred, so each row shows what the lookup changed: asking for unread
    // ids clears the archived flag, asking for starred ids sets the favorite flag, and the plain
    // lookup leaves both alone.
    Bookmark* two = addBookmark(f, a, QStringLiteral("2"), true);
    addBookmark(f, other, QStringLiteral("3"), true); // another account's: not found
    QVERIFY(f.main->save());
    // The second id is a number while the stored id is the text "2", and they still match. The
    // list is changed in place: found ids are taken out, so "1" and "3" remain as the ones the
    // account does not have yet.
    QVariantList ids{QStringLiteral("1"), 2, QStringLiteral("3")};
    QStringList foundIds;
    auto op = std::make_shared<ScriptedSyncOperation>(a, [&](ScriptedSyncOperation& o) {
        QVERIFY(o.setupManagedObjectContext());
        for (ManagedObject* b :
             o.findExistingBookmarksForIds(ids, unread, favorited, QStringLiteral("bookmark_id")))
            foundIds.append(b->valueForKey(QStringLiteral("bookmark_id")).toString());
        // Carries the changed flags into the main context, where the bookmark is checked at the
        // end.
        o.saveContext();
        o.completeOperation();
    });
    OperationQueue queue;
    QVERIFY(runToEnd(op, queue));
    QCOMPARE(foundIds, QStringList{QStringLiteral("2")});
    QCOMPARE(ids, (QVariantList{QStringLiteral("1"), QStringLiteral("3")}));
    QCOMPARE(two->is_archived(), !unread);
    QCOMPARE(two->is_favorited(), favorited);
}

void TestSyncOperation::duplicatesKeepTheFirst() {
    ModelFixture f;
    Account* a = f.account(10, QStringLiteral("u"));
    Bookmark* first = addBookmark(f, a, QStringLiteral("x"), false, QStringLiteral("first"));
    Bookmark* second = addBookmark(f, a, QStringLiteral("x"), false, QStringLiteral("second"));
    Bookmark* third = addBookmark(f, a, QStringLiteral("x"), false, QStringLiteral("third"));
    Bookmark* unique = addBookmark(f, a, QStringLiteral("y"), false);
    QVERIFY(f.main->save());
    QStringList kept;
    auto op = std::make_shared<ScriptedSyncOperation>(a, [&](ScriptedSyncOperation& o) {
        QVERIFY(o.setupManagedObjectContext());
        QList<ManagedObject*> items;
        o.moc()->performAndWait([&] {
            // The unique bookmark sits between the copies, so duplicates need not be neighbours.
            // Each object is looked up again by its ID because the script may work only with the
            // child context's own instances.
            for (Bookmark* b : {first, unique, second, third})
                items.append(o.moc()->objectWithID(b->objectID()));
        });
        // Deletes the later copies from the context and also takes them out of the list: first, y,
        // second, third becomes first, y, with the order kept.
        o.findAndDeleteDuplicatesInContainer(items, QStringLiteral("bookmark_id"));
        o.moc()->performAndWait([&] {
            for (ManagedObject* b : items)
                kept.append(b->valueForKey(QStringLiteral("title")).toString());
        });
        o.saveContext();
        o.completeOperation();
    });
    OperationQueue queue;
    QVERIFY(runToEnd(op, queue));
    QCOMPARE(kept, (QStringList{QStringLiteral("first"), QStringLiteral("y")}));
    QVERIFY(f.main->existingObjectWithID(first->objectID()));
    QVERIFY(f.main->existingObjectWithID(unique->objectID()));
    // The deletions were made in the child context; after its save the copies are gone from the
    // main one too.
    QVERIFY(!f.main->existingObjectWithID(second->objectID()));
    QVERIFY(!f.main->existingObjectWithID(third->objectID()));
}

void TestSyncOperation::downloadArticles_data() {
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("cancelAtStart");  // the download whose start cancels the sync; 0: none
    QTest::addColumn<QList<int>>("applied"); // times each bookmark's text was applied
    QTest::addColumn<int>("requestsAtFirstApply");
    // Downloads that have started are finished and applied even after a cancel; the cancel only
    // stops further ones. With three bookmarks and a cancel at the second start, the first two get
    // their text, the third is never requested, and two requests are seen. In the row without a
    // cancel, two requests at the first apply show that the second download did not wait for the
    // first reply.
    QTest::newRow("nothing to download") << 0 << 0 << QList<int>{} << 0;
    QTest::newRow("two side by side") << 2 << 0 << QList<int>{1, 1} << 2;
    QTest::newRow("cancelled at the first start") << 3 << 1 << QList<int>{1, 0, 0} << 1;
    QTest::newRow("cancelled at the second start") << 3 << 2 << QList<int>{1, 1, 0} << 2;
}

void TestSyncOperation::downloadArticles() {
    QFETCH(int, count);
    QFETCH(int, cancelAtStart);
    QFETCH(QList<int>, applied);
    QFETCH(int, requestsAtFirstApply);
    ModelFixture f;
    // The shared article-view client reads these once, on first use.
    UserDefaults::standardUserDefaults().setObject(m_articleView->baseURL().toString(),
                                                   QStringLiteral("PocketArticleViewBaseURL"));
    UserDefaults::standardUserDefaults().setObject(FakePocketArticleViewServer::APIKey,
                                                   QStringLiteral("PocketArticleViewAPIKey"));
    Account* a = f.account(2, QStringLiteral("u"));
    QList<Bookmark*> stored;
    for (int i = 0; i < count; ++i) {
        // The row's name is part of the address, so no two rows share an article.
        const QString url =
            QStringLiteral("http://example.org/download/%1/%2").arg(QTest::currentDataTag()).arg(i);
        m_articleView->setArticle(
            url, FakePocketArticleViewServer::articleJson(QStringLiteral("Title %1").arg(i),
                                                          QStringLiteral("<p>Text %1</p>").arg(i)));
        Bookmark* b = addBookmark(f, a, QString::number(i), false);
        b->setUrl(url);
        stored.append(b);
    }
    QVERIFY(f.main->save());
    // The server lives as long as the test class, so each row counts its requests from here.
    const int before = m_articleView->server().requestCount();
    QList<int> appliedTimes(count, 0);
    std::atomic<int> requestsSeenAtFirstApply{0};
    std::atomic<bool> appliedOnMainThread{false};
    int starts = 0;
    int appliedWhenReturned = -1;
    std::shared_ptr<ScriptedSyncOperation> op;
    op = std::make_shared<ScriptedSyncOperation>(a, [&](ScriptedSyncOperation& o) {
        QVERIFY(o.setupManagedObjectContext());
        QList<Bookmark*> items;
        o.moc()->performAndWait([&] {
            for (int i = 0; i < count; ++i) {
                auto* b = dynamic_cast<Bookmark*>(o.moc()->objectWithID(stored[i]->objectID()));
                items.append(b);
                auto& registry = o.moc()->observerRegistry();
                // The row number and the bookmark pointer are copied into the handlers, since both
                // belong to the loop and the handlers run later, inside downloadArticles(). The
                // rest is captured by reference and outlives that call.
                registry.addObserver(b, QStringLiteral("html"), [&, i](const KeyValueChange&) {
                    if (DispatchQueue::isMainThread())
                        appliedOnMainThread = true;
                    // The sum is taken before this apply is counted, so it is zero only for the
                    // first one and the request count is noted just once.
                    if (std::accumulate(appliedTimes.begin(), appliedTimes.end(), 0) == 0)
                        requestsSeenAtFirstApply = m_articleView->server().requestCount() - before;
                    ++appliedTimes[i];
                });
                registry.addObserver(b, QStringLiteral("isLoading"), [&, b](const KeyValueChange&) {
                    // The handler also runs when loading ends, and the first condition keeps those
                    // calls out of the count. The count is at least 1 when compared, so 0 in the
                    // row never cancels.
                    if (b->isLoading() && ++starts == cancelAtStart)
                        o.cancel();
                });
            }
        });
        o.downloadArticles(items);
        // Noted right after the call. Its match with the final sum shows that downloadArticles()
        // returns only when its last download has been applied.
        appliedWhenReturned = std::accumulate(appliedTimes.begin(), appliedTimes.end(), 0);
        o.saveContext();
        o.completeOperation();
    });
    OperationQueue queue;
    QVERIFY(runToEnd(op, queue));
    // Nothing arrives or is applied once the call has returned.
    QTest::qWait(400);
    QCOMPARE(appliedTimes, applied);
    QCOMPARE(appliedWhenReturned, std::accumulate(applied.begin(), applied.end(), 0));
    // Each applied bookmark cost one request and the others none: for 1, 1, 0 the difference is 2.
    QCOMPARE(m_articleView->server().requestCount() - before, int(applied.count(1)));
    QCOMPARE(requestsSeenAtFirstApply.load(), requestsAtFirstApply);
    QVERIFY(!appliedOnMainThread);
    for (int i = 0; i < count; ++i)
        QCOMPARE(stored[i]->html(), applied[i] ? QStringLiteral("<p>Text %1</p>").arg(i) : QString());
}

void TestSyncOperation::factoryGivesNoOperationWithoutSync_data() {
    QTest::addColumn<int>("type");
    QTest::newRow("smart folders") << 0;
    QTest::newRow("retired 3") << 3;
    QTest::newRow("retired 5") << 5;
}

// A null result is the factory's way of saying that there is nothing to sync, and a null account
// gives the same.
void TestSyncOperation::factoryGivesNoOperationWithoutSync() {
    QFETCH(int, type);
    ModelFixture f;
    Account* a = f.account(type, QStringLiteral("u"));
    QVERIFY(!SyncOperationFactory::createSyncOperationForAccount(a));
    QVERIFY(!SyncOperationFactory::createSyncOperationForAccount(nullptr));
}

void TestSyncOperation::factoryGivesTheServicesSync_data() {
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("operation");
    QTest::newRow("built-in feeds") << 7 << "FeedSyncOperation";
    QTest::newRow("feedbin") << 10 << "FeedbinSyncOperation";
    QTest::newRow("pocket") << 2 << "PocketSyncOperation";
    QTest::newRow("pinboard") << 4 << "PinboardSyncOperation";
    QTest::newRow("instapaper") << 1 << "InstapaperSyncOperation";
    QTest::newRow("feedly") << 11 << "FeedlySyncOperation";
    QTest::newRow("feed wrangler") << 9 << "FeedWranglerSyncOperation";
    QTest::newRow("newsblur") << 6 << "NewsBlurSyncOperation";
    QTest::newRow("fever") << 8 << "FeverSyncOperation";
}

// The class name is compared as text, so this test needs none of the operation headers. The
// operation must also keep the very account it was made for.
void TestSyncOperation::factoryGivesTheServicesSync() {
    QFETCH(int, type);
    QFETCH(QString, operation);
    ModelFixture f;
    Account* a = f.account(type, QStringLiteral("u"));
    const std::shared_ptr<SyncOperation> made = SyncOperationFactory::createSyncOperationForAccount(a);
    QVERIFY(made);
    QCOMPARE(made->className(), operation);
    QCOMPARE(made->originalAccount(), a);
}

// Reachable means that the server answered, whatever the status: 500 counts as a yes. Only a
// connection that fails or is cut before the reply is a no, and a null address is a yes without
// asking.
void TestSyncOperation::probe_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("reachable");
    QTest::newRow("null url, no request") << "null" << true;
    QTest::newRow("ok") << "ok" << true;
    QTest::newRow("server error counts as reachable") << "500" << true;
    QTest::newRow("connection cut") << "cut" << false;
    QTest::newRow("nothing listening") << "closed" << false;
}

void TestSyncOperation::probe() {
    QFETCH(QString, kind);
    QFETCH(bool, reachable);
    FakeHttpServer server;
    server.route("GET", QStringLiteral("/"), FakeHttpReply::text("ok", "text/plain"));
    server.route("GET", QStringLiteral("/500/"), FakeHttpReply::status(500));
    server.route("GET", QStringLiteral("/cut/"),
                 FakeHttpReply::status(200).withCut(FakeHttpReply::Cut::BeforeResponse));
    QUrl url;
    if (kind == QLatin1String("ok"))
        url = server.url(QStringLiteral("/"));
    else if (kind == QLatin1String("500"))
        url = server.url(QStringLiteral("/500/"));
    else if (kind == QLatin1String("cut"))
        url = server.url(QStringLiteral("/cut/"));
    else if (kind == QLatin1String("closed"))
        url = QUrl(QStringLiteral("http://127.0.0.1:9/"));
    // Starts as the opposite of what is expected, so an answer that was never written fails the
    // comparison.
    bool answer = !reachable;
    Error error;
    DispatchQueue worker(QStringLiteral("probe"));
    std::atomic<bool> done{false};
    // The probe hands back its answer as a return value and so holds its thread until it knows. On
    // a worker queue it leaves the main thread free to process events.
    worker.async([&] {
        answer = QVNetworkStatus::isNetworkEndpointReachable(url, &error);
        // Set last. The main thread reads the answer and the error only after it has seen this
        // atomic flag, so both are complete by then.
        done = true;
    });
    QVERIFY(QTest::qWaitFor([&] { return done.load(); }, 60000));
    QCOMPARE(answer, reachable);
    // The error is filled exactly when the answer is no; a 500 reply leaves it null.
    QCOMPARE(error.isNull(), reachable);
    // A null address must cause no request at all. In the closed case the request never goes to
    // the fake server, so there is nothing to compare; in the others the path asked for must be
    // that of the address, "/500/" for example.
    if (kind == QLatin1String("null"))
        QCOMPARE(server.requests().size(), 0);
    else if (kind != QLatin1String("closed"))
        QCOMPARE(server.requests().last().path, url.path());
}

QTEST_GUILESS_MAIN(TestSyncOperation)
#include "tst_syncoperation.moc"
