#include "ActionTestSupport.h"
#include "Clock.h"
#include "OfflineOperation.h"
#include "OfflineOperationQueue.h"
#include "SyncTestSupport.h"

#include <QTimeZone>

// Offline changes queued by the actions and replayed by a sync worker in its child context: opposite
// changes cancel, replay order by type then age, failures without an answer stay queued, refused
// changes and gone articles are dropped.
class TestOfflineQueue : public QObject {
    Q_OBJECT
private slots:
    void cleanup() { Clock::setNow({}); }
    void queueing_data();
    void queueing();
    void replayOrderAndClearing();
    void failedReplayStaysQueued();
    void refusedChangeDropped_data();
    void refusedChangeDropped();
    void eachReadClearedByItsOwnCall_data();
    void eachReadClearedByItsOwnCall();
    void goneArticlesAndDeletes();
    void unreachableDuringReplayStillSends();
    void nothingPendingSendsNothing();

private:
    static void replay(ActionFixture& f, Account* account);
    // A Fever account with the articles "1", "2" and "3", saved.
    static Account* feverWithThree(ActionFixture& f, QList<Bookmark*>& items);
    static QStringList pending(Account* account);
};

void TestOfflineQueue::replay(ActionFixture& f, Account* account) {
    auto op = std::make_shared<ScriptedSyncOperation>(account, [](ScriptedSyncOperation& o) {
        QVERIFY(o.setupManagedObjectContext());
        OfflineOperationQueue::processOfflineOperations(o.account());
        o.saveContext();
        o.completeOperation();
    });
    OperationQueue queue;
    QVERIFY(runToEnd(op, queue));
    Q_UNUSED(f);
}

Account* TestOfflineQueue::feverWithThree(ActionFixture& f, QList<Bookmark*>& items) {
    Account* a = f.account(8, QStringLiteral("u"));
    for (const char* id : {"1", "2", "3"})
        items.append(f.bookmark(a, QString::fromLatin1(id)));
    f.main->save();
    return a;
}

QStringList TestOfflineQueue::pending(Account* account) {
    QStringList out;
    for (ManagedObject* o : account->toMany(QStringLiteral("offlineOperations"))) {
        auto* op = dynamic_cast<OfflineOperation*>(o);
        out.append(QStringLiteral("%1 %2").arg(op->type()).arg(op->bookmark_id()));
    }
    out.sort();
    return out;
}

void TestOfflineQueue::queueing_data() {
    QTest::addColumn<QStringList>("actions"); // "read"/"unread"/"star"/"unstar"
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("read then unread cancel") << QStringList{"read", "unread"} << QStringList();
    QTest::newRow("star then unstar cancel") << QStringList{"star", "unstar"} << QStringList();
    QTest::newRow("star twice, one operation") << QStringList{"star", "star"} << QStringList{"1 7"};
    QTest::newRow("read, unread, read") << QStringList{"read", "unread", "read"} << QStringList{"3 7"};
    QTest::newRow("read and star") << QStringList{"read", "star"} << QStringList{"1 7", "3 7"};
}

void TestOfflineQueue::queueing() {
    QFETCH(QStringList, actions);
    QFETCH(QStringList, expected);
    ActionFixture f;
    f.reachable = false;
    Account* a = f.account(8, QStringLiteral("u"));
    Bookmark* b = f.bookmark(a, QStringLiteral("7"));
    QVERIFY(f.main->save());
    Completions done;
    for (const QString& action : actions) {
        if (action == QLatin1String("read") || action == QLatin1String("unread"))
            BookmarkActions::markBookmarks({b}, a, action == QLatin1String("read"), done.make());
        else
            BookmarkActions::markBookmarkFavorited(b, action == QLatin1String("star"), done.make());
    }
    QCOMPARE(done.calls, actions.size());
    QCOMPARE(pending(a), expected);
    replay(f, a);
    // What is left is sent at the next sync, and nothing for changes that cancelled out.
    QCOMPARE(f.server.requests().size(), expected.size());
    QCOMPARE(pending(a), QStringList());
}

void TestOfflineQueue::replayOrderAndClearing() {
    ActionFixture f;
    QList<Bookmark*> items;
    Account* a = feverWithThree(f, items);
    Bookmark *one = items[0], *two = items[1], *three = items[2];
    f.reachable = false;
    const QDateTime t0(QDate(2026, 3, 1), QTime(8, 0), QTimeZone::utc());
    Completions done;
    Clock::setNow(t0);
    BookmarkActions::markBookmarkFavorited(one, false, done.make()); // unstar, oldest
    Clock::setNow(t0.addSecs(20));
    BookmarkActions::markBookmarks({three}, a, true, done.make());
    Clock::setNow(t0.addSecs(10));
    BookmarkActions::markBookmarks({two}, a, true, done.make());
    Clock::setNow({});
    QCOMPARE(pending(a), (QStringList{"2 1", "3 2", "3 3"}));
    f.reachable = true;
    replay(f, a);
    // Reads first (oldest first, in one batch), then the unstar.
    QCOMPARE(f.sent(), (QStringList{"POST /fever/ read 2", "POST /fever/ read 3", "POST /fever/ unsaved 1"}));
    QCOMPARE(pending(a), QStringList());
}

void TestOfflineQueue::failedReplayStaysQueued() {
    ActionFixture f;
    QList<Bookmark*> items;
    Account* a = feverWithThree(f, items);
    Bookmark *one = items[0], *two = items[1], *three = items[2];
    f.reachable = false;
    Completions done;
    BookmarkActions::markBookmarks({one, two}, a, true, done.make());
    BookmarkActions::markBookmarkFavorited(two, true, done.make());
    BookmarkActions::markBookmarkFavorited(three, true, done.make());
    f.reachable = true;
    f.failingIds = {QStringLiteral("2")};
    replay(f, a);
    // Each call clears its own article's operation: of the reads and of the stars only the failed
    // ones are kept.
    QCOMPARE(pending(a), (QStringList{"1 2", "3 2"}));
    f.failingIds.clear();
    replay(f, a);
    QCOMPARE(pending(a), QStringList());
}

void TestOfflineQueue::refusedChangeDropped_data() {
    QTest::addColumn<int>("service");
    QTest::addColumn<QString>("change"); // "read", "star" or "delete"
    QTest::addColumn<int>("status");     // 0: nothing listens
    QTest::addColumn<bool>("kept");
    QTest::newRow("Fever star, nothing listens") << 8 << "star" << 0 << true;
    QTest::newRow("Fever star, not found") << 8 << "star" << 404 << false;
    QTest::newRow("Fever read, forbidden") << 8 << "read" << 403 << false;
    QTest::newRow("Fever star, server error") << 8 << "star" << 500 << true;
    QTest::newRow("Fever read, unavailable") << 8 << "read" << 503 << true;
    QTest::newRow("Feedbin read, bad request") << 10 << "read" << 400 << false;
    QTest::newRow("Feedbin star, gone") << 10 << "star" << 410 << false;
    QTest::newRow("Feedbin star, bad gateway") << 10 << "star" << 502 << true;
    QTest::newRow("Feedbin read, login lapsed") << 10 << "read" << 401 << true;
    QTest::newRow("Fever star, timed out") << 8 << "star" << 408 << true;
    QTest::newRow("Feedbin star, too many requests") << 10 << "star" << 429 << true;
    QTest::newRow("Pinboard read, not allowed") << 4 << "read" << 405 << false;
    QTest::newRow("Pinboard delete, not found") << 4 << "delete" << 404 << false;
    QTest::newRow("Pinboard delete, server error") << 4 << "delete" << 500 << true;
}

// A change the service refuses (4xx) is dropped at the replay, and the user's local change stays
// as it is; one it could not answer (5xx) stays queued for the next sync.
void TestOfflineQueue::refusedChangeDropped() {
    QFETCH(int, service);
    QFETCH(QString, change);
    QFETCH(int, status);
    QFETCH(bool, kept);
    ActionFixture f;
    if (!status)
        routeToLoopback<FeverService>(
            8, QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(FakeHttpServer::closedPort())));
    Account* a = f.account(service, QStringLiteral("u"));
    Bookmark* b = f.bookmark(a, QStringLiteral("1"));
    QVERIFY(f.main->save());
    f.reachable = false;
    Completions done;
    // As the window does: the local change first, then the action.
    if (change == u"read") {
        b->setIs_archived(true);
        BookmarkActions::markBookmarks({b}, a, true, done.make());
    } else if (change == u"star") {
        b->setIs_favorited(true);
        BookmarkActions::markBookmarkFavorited(b, true, done.make());
    } else {
        BookmarkActions::deleteBookmarkWithId(b->url(), a, done.make());
    }
    QVERIFY(done.waitFor());
    QVERIFY(f.main->save());
    QCOMPARE(pending(a).size(), 1);
    f.reachable = true;
    f.failingIds = {QStringLiteral("1")};
    f.failingStatus = status;
    replay(f, a);
    const int answered = status ? 1 : 0;
    QCOMPARE(f.server.requestCount(), answered);
    QCOMPARE(pending(a).size(), kept ? 1 : 0);
    QCOMPARE(b->is_archived(), change == u"read");
    QCOMPARE(b->is_favorited(), change == u"star");
    // Only a change kept is sent again.
    f.server.clearRequests();
    replay(f, a);
    QCOMPARE(f.server.requestCount(), kept ? answered : 0);
    QCOMPARE(pending(a).size(), kept ? 1 : 0);
}

void TestOfflineQueue::eachReadClearedByItsOwnCall_data() {
    QTest::addColumn<int>("service");
    QTest::addColumn<QString>("sentAgain");
    QTest::newRow("Fever") << 8 << "POST /fever/ read 2";
    QTest::newRow("Pinboard") << 4 << "GET /v1/posts/add http://example.com/2";
}

// With one call per article, a failed call keeps only its own article's mark queued: the next
// replay sends that one alone, not again the marks the server took (which another device may
// have changed since).
void TestOfflineQueue::eachReadClearedByItsOwnCall() {
    QFETCH(int, service);
    QFETCH(QString, sentAgain);
    ActionFixture f;
    Account* a = f.account(service, QStringLiteral("u"));
    QList<Bookmark*> items;
    for (const char* id : {"1", "2", "3"})
        items.append(f.bookmark(a, QString::fromLatin1(id)));
    QVERIFY(f.main->save());
    f.reachable = false;
    Completions done;
    BookmarkActions::markBookmarks(items, a, true, done.make());
    QCOMPARE(pending(a), (QStringList{"3 1", "3 2", "3 3"}));
    f.reachable = true;
    f.failingIds = {QStringLiteral("2")};
    replay(f, a);
    QCOMPARE(f.server.requestCount(), 3);
    QCOMPARE(pending(a), QStringList{"3 2"});
    f.failingIds.clear();
    f.server.clearRequests();
    replay(f, a);
    QCOMPARE(f.sent(), QStringList{sentAgain});
    QCOMPARE(pending(a), QStringList());
}

void TestOfflineQueue::goneArticlesAndDeletes() {
    ActionFixture f;
    Account* a = f.account(4, QStringLiteral("u"));
    Bookmark* kept = f.bookmark(a, QStringLiteral("h1"), QStringLiteral("http://example.com/kept"));
    QVERIFY(f.main->save());
    f.reachable = false;
    Completions done;
    BookmarkActions::deleteBookmarkWithId(QStringLiteral("http://example.com/gone"), a, done.make());
    BookmarkActions::markBookmarks({kept}, a, true, done.make());
    // An article deleted locally since: its mark is dropped without a call.
    f.main->deleteObject(kept);
    QVERIFY(f.main->save());
    f.reachable = true;
    replay(f, a);
    QCOMPARE(f.sent(), QStringList{"GET /v1/posts/delete http://example.com/gone"});
    QCOMPARE(pending(a), QStringList());
}

void TestOfflineQueue::unreachableDuringReplayStillSends() {
    ActionFixture f;
    Account* a = f.account(8, QStringLiteral("u"));
    Bookmark* one = f.bookmark(a, QStringLiteral("1"));
    QVERIFY(f.main->save());
    f.reachable = false;
    Completions done;
    BookmarkActions::markBookmarkFavorited(one, true, done.make());
    // Still unreachable by the check during the replay: the call is made, not queued again.
    replay(f, a);
    QCOMPARE(f.sent(), QStringList{"POST /fever/ saved 1"});
    QCOMPARE(pending(a), QStringList());
    // Outside the replay the offline branch is back.
    BookmarkActions::markBookmarkFavorited(one, false, done.make());
    QCOMPARE(pending(a), QStringList{"2 1"});
}

void TestOfflineQueue::nothingPendingSendsNothing() {
    ActionFixture f;
    Account* a = f.account(8, QStringLiteral("u"));
    f.bookmark(a, QStringLiteral("1"));
    QVERIFY(f.main->save());
    replay(f, a);
    QVERIFY(f.server.requests().isEmpty());
}

QTEST_GUILESS_MAIN(TestOfflineQueue)
#include "tst_offlinequeue.moc"
