/*
 * Calls the BookmarkActions functions against a loopback server and checks what comes back and
 * what was sent. Each network test sets up a fixture, an account picked by its numeric service
 * type and a few bookmarks, then hands the action a Completions recorder. Afterwards it compares
 * the number of callbacks, their error, the requests the server logged and the local flags or
 * queued operations. Tests driven by tables name the action as a string, which runAction turns
 * into a call. The last test needs no server: it builds nested errors and asks the two classifying
 * functions about them.
 */
#include "ActionTestSupport.h"
#include "ErrorChains.h"
#include "OfflineOperation.h"
#include "OfflineOperationQueue.h"
#include "Folder.h"

// The article actions against loopback services: one completion per call whatever happens, the
// first error of several, the offline branch only for services with a remote call.
class TestBookmarkActions : public QObject {
    Q_OBJECT
private slots:
    void perArticleReadMarksCompleteOnceWithFirstError();
    void oneCallForAllIdsOnListServices();
    // Qt Test fills the table from the slot with the _data suffix and runs its partner once per
    // row, so the two names must be changed together.
    void nothingToSend_data();
    void nothingToSend();
    void offlineBranch_data();
    void offlineBranch();
    void missingClientSaysNotSupported_data();
    void missingClientSaysNotSupported();
    void starOnlineSetsFlag();
    void shareAndDeleteOnPinboard();
    void moveToUnreadSendsUnreadMark();
    void errorsReadThroughTheirWrappers_data();
    void errorsReadThroughTheirWrappers();
};

namespace {

// Runs one action by name on the bookmark (a second one of the account joins read marks).
void runAction(const QString& action, ActionFixture& f, Account* a, Bookmark* b,
               BookmarkActions::Completion done) {
    // The last branch takes every name not listed, "move" among them, so a misspelt action in a
    // table runs a move to the archive folder. The delete passes the fixed id "1", which is the id
    // the callers give their bookmark.
    if (action == QLatin1String("read"))
        BookmarkActions::markBookmarks({b, f.bookmark(a, QStringLiteral("2"))}, a, true, std::move(done));
    else if (action == QLatin1String("empty"))
        BookmarkActions::markBookmarks({}, a, true, std::move(done));
    else if (action == QLatin1String("star"))
        BookmarkActions::markBookmarkFavorited(b, true, std::move(done));
    else if (action == QLatin1String("share"))
        BookmarkActions::markBookmarkShared(b, true, std::move(done));
    else if (action == QLatin1String("delete"))
        BookmarkActions::deleteBookmarkWithId(QStringLiteral("1"), a, std::move(done));
    else if (action == QLatin1String("tags"))
        BookmarkActions::updateTagsOfBookmark(b, std::move(done));
    else if (action == QLatin1String("progress"))
        BookmarkActions::updateBookmark(b, 0.5f, std::move(done));
    else
        BookmarkActions::moveBookmark(b, a->archiveFolder(), std::move(done));
}

} // namespace

// Fever gets one request per article, so three replies have to be folded into a single completion.
void TestBookmarkActions::perArticleReadMarksCompleteOnceWithFirstError() {
    ActionFixture f;
    Account* fever = f.account(8, QStringLiteral("u"));
    QList<Bookmark*> items{f.bookmark(fever, QStringLiteral("1")), f.bookmark(fever, QStringLiteral("2")),
                           f.bookmark(fever, QStringLiteral("3"))};
    // Only the middle article fails. The sorted list at the end still holds "read 3", so one
    // refusal must not keep the other marks from being sent.
    f.failingIds = {QStringLiteral("2")};
    Completions done;
    BookmarkActions::markBookmarks(items, fever, true, done.make());
    QVERIFY(done.waitFor());
    // Item 1 answers last: the completion came after all three replies.
    QCOMPARE(f.server.requests().size(), 3);
    QCOMPARE(done.calls, 1);
    QVERIFY(done.error);
    // Turning the event loop once more gives a surplus completion the chance to arrive; the count
    // is compared before and after.
    QCoreApplication::processEvents();
    QCOMPARE(done.calls, 1);
    QStringList sent = f.sent();
    // The order in which the requests reach the server is not part of the check.
    sent.sort();
    QCOMPARE(sent, (QStringList{QStringLiteral("POST /fever/ read 1"), QStringLiteral("POST /fever/ read 2"),
                                QStringLiteral("POST /fever/ read 3")}));
}

// Feedbin takes the ids together: marking as read is one DELETE on the unread entries, with both
// ids in its body. Neither "11" nor "12" contains the other, so each check stands for its own
// article.
void TestBookmarkActions::oneCallForAllIdsOnListServices() {
    ActionFixture f;
    Account* feedbin = f.account(10, QStringLiteral("u"));
    QList<Bookmark*> items{f.bookmark(feedbin, QStringLiteral("11")),
                           f.bookmark(feedbin, QStringLiteral("12"))};
    Completions done;
    BookmarkActions::markBookmarks(items, feedbin, true, done.make());
    QVERIFY(done.waitFor());
    QVERIFY(!done.error);
    QCOMPARE(f.sent(), QStringList{QStringLiteral("DELETE /v2/unread_entries.json")});
    QVERIFY(f.server.requests().first().body.contains("11"));
    QVERIFY(f.server.requests().first().body.contains("12"));
}

void TestBookmarkActions::nothingToSend_data() {
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("action");
    QTest::newRow("built-in read") << 7 << "read";
    // Fever does send read marks when given articles, so in this row it is the empty list alone
    // that keeps the server idle.
    QTest::newRow("empty list") << 8 << "empty";
    QTest::newRow("pinboard star") << 4 << "star";
    QTest::newRow("pocket share") << 2 << "share";
    QTest::newRow("built-in delete") << 7 << "delete";
    QTest::newRow("feedbin tags") << 10 << "tags";
    QTest::newRow("pocket progress") << 2 << "progress";
}

void TestBookmarkActions::nothingToSend() {
    QFETCH(int, type);
    QFETCH(QString, action);
    ActionFixture f;
    Account* a = f.account(type, QStringLiteral("u"));
    Bookmark* b = f.bookmark(a, QStringLiteral("1"));
    Completions done;
    // There is no waitFor() after this call on purpose: the completion has to run before the
    // action returns, and waiting would let a late one pass.
    runAction(action, f, a, b, done.make());
    // Completed at once, with no request.
    QCOMPARE(done.calls, 1);
    QVERIFY(!done.error);
    QVERIFY(f.server.requests().isEmpty());
    // The service is not told, yet the local flag must still change.
    if (action == QLatin1String("star"))
        QVERIFY(b->is_favorited());
    if (action == QLatin1String("share"))
        QVERIFY(b->is_shared());
}

// The last column lists the types of the operations expected in the account's offline queue, one
// per article: two articles marked read give {3, 3}. The rows with an empty list pair a service
// and an action that send nothing online either, so being offline must leave no operation behind.
void TestBookmarkActions::offlineBranch_data() {
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QList<int>>("queued");
    QTest::newRow("fever read, two items") << 8 << "read" << QList<int>{3, 3};
    QTest::newRow("fever star") << 8 << "star" << QList<int>{1};
    QTest::newRow("pinboard delete") << 4 << "delete" << QList<int>{99};
    QTest::newRow("built-in read: nothing queued") << 7 << "read" << QList<int>{};
    QTest::newRow("built-in star: nothing queued") << 7 << "star" << QList<int>{};
    QTest::newRow("pinboard star: nothing queued") << 4 << "star" << QList<int>{};
}

void TestBookmarkActions::offlineBranch() {
    QFETCH(int, type);
    QFETCH(QString, action);
    QFETCH(QList<int>, queued);
    ActionFixture f;
    f.reachable = false;
    Account* a = f.account(type, QStringLiteral("u"));
    Bookmark* b = f.bookmark(a, QStringLiteral("1"));
    Bookmark* c = f.bookmark(a, QStringLiteral("2"));
    // With everything saved here, the later hasChanges() check speaks only of what the action
    // itself left pending.
    QVERIFY(f.main->save());
    Completions done;
    // runAction is not used because the delete here goes by the bookmark's url instead of the id
    // "1", and the read marks need the second bookmark that was already saved.
    if (action == QLatin1String("read"))
        BookmarkActions::markBookmarks({b, c}, a, true, done.make());
    else if (action == QLatin1String("star"))
        BookmarkActions::markBookmarkFavorited(b, true, done.make());
    else
        BookmarkActions::deleteBookmarkWithId(b->url(), a, done.make());
    QCOMPARE(done.calls, 1);
    QVERIFY(!done.error);
    QVERIFY(f.server.requests().isEmpty());
    QList<int> types;
    for (ManagedObject* o : a->toMany(QStringLiteral("offlineOperations")))
        types.append(dynamic_cast<OfflineOperation*>(o)->type());
    QCOMPARE(types, queued);
    // Queued and saved; the offline star leaves the flag to the caller.
    if (!queued.isEmpty())
        QVERIFY(!f.main->hasChanges());
    if (type == 8 && action == QLatin1String("star"))
        QVERIFY(!b->is_favorited());
    // The queued delete must hold the very value the action was called with, here the url, in its
    // bookmark_id.
    if (action == QLatin1String("delete"))
        QCOMPARE(dynamic_cast<OfflineOperation*>(a->toMany(QStringLiteral("offlineOperations")).first())
                     ->bookmark_id(),
                 b->url());
}

// Pocket progress is absent because that pair sends nothing and succeeds, as nothingToSend checks;
// Instapaper progress does need a client and so belongs here.
void TestBookmarkActions::missingClientSaysNotSupported_data() {
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("action");
    QTest::newRow("instapaper read") << 1 << "read";
    QTest::newRow("pocket star") << 2 << "star";
    QTest::newRow("pocket delete") << 2 << "delete";
    QTest::newRow("pocket tags") << 2 << "tags";
    QTest::newRow("instapaper progress") << 1 << "progress";
    QTest::newRow("instapaper move") << 1 << "move";
}

void TestBookmarkActions::missingClientSaysNotSupported() {
    QFETCH(int, type);
    QFETCH(QString, action);
    ActionFixture f;
    Account* a = f.account(type, QStringLiteral("u"));
    Bookmark* b = f.bookmark(a, QStringLiteral("1"));
    Completions done;
    runAction(action, f, a, b, done.make());
    // Unlike the cases with nothing to send, this completion may come after the call has returned,
    // so the test waits, then turns the loop again to catch a second one.
    QVERIFY(done.waitFor());
    QCoreApplication::processEvents();
    QCOMPARE(done.calls, 1);
    QCOMPARE(done.error.code(), Service::UnsupportedErrorCode);
}

void TestBookmarkActions::starOnlineSetsFlag() {
    ActionFixture f;
    Account* fever = f.account(8, QStringLiteral("u"));
    Bookmark* b = f.bookmark(fever, QStringLiteral("5"));
    Completions done;
    BookmarkActions::markBookmarkFavorited(b, true, done.make());
    // Checked before waiting: online, the action sets the flag itself without holding out for the
    // reply, whereas offline it leaves it alone.
    QVERIFY(b->is_favorited());
    QVERIFY(done.waitFor());
    QVERIFY(!done.error);
    QCOMPARE(f.sent(), QStringList{QStringLiteral("POST /fever/ saved 5")});
}

void TestBookmarkActions::shareAndDeleteOnPinboard() {
    ActionFixture f;
    Account* pinboard = f.account(4, QStringLiteral("u"));
    // The id and the url differ so that the requests show which of them Pinboard is sent: both
    // calls name the article by its url.
    Bookmark* b = f.bookmark(pinboard, QStringLiteral("h1"), QStringLiteral("http://example.com/page"));
    Completions shared, deleted;
    BookmarkActions::markBookmarkShared(b, true, shared.make());
    QVERIFY(b->is_shared());
    // The share has to finish before the delete starts, since the two requests are compared in
    // order below.
    QVERIFY(shared.waitFor());
    BookmarkActions::deleteBookmarkWithId(b->url(), pinboard, deleted.make());
    QVERIFY(deleted.waitFor());
    QVERIFY(!shared.error && !deleted.error);
    QCOMPARE(f.sent(), (QStringList{QStringLiteral("GET /v1/posts/add http://example.com/page"),
                                    QStringLiteral("GET /v1/posts/delete http://example.com/page")}));
    QCOMPARE(f.server.requests().first().query.queryItemValue(QStringLiteral("shared")),
             QStringLiteral("yes"));
}

void TestBookmarkActions::moveToUnreadSendsUnreadMark() {
    ActionFixture f;
    Account* instapaper = f.account(1, QStringLiteral("u"));
    Bookmark* b = f.bookmark(instapaper, QStringLiteral("9"));
    // The bookmark starts archived both by folder and by flag, and the move has to undo both.
    b->addToMany(QStringLiteral("folders"), instapaper->archiveFolder());
    b->setIs_archived(true);
    Completions done;
    BookmarkActions::moveBookmark(b, instapaper->unreadFolder(), done.make());
    // These local changes are checked before the completion is awaited: they belong to the call
    // itself and do not depend on the service's answer.
    QVERIFY(!b->is_archived());
    QVERIFY(b->isInFolder(instapaper->unreadFolder()));
    QVERIFY(!b->isInFolder(instapaper->archiveFolder()));
    QVERIFY(done.waitFor());
    // Instapaper has no client yet: the unread mark (not a move) is what failed.
    QCOMPARE(done.error.localizedDescription(), QStringLiteral("Failed to mark items as read"));
}

// Each chain entry is a kind and a number. Unreachable is the narrower answer: it holds just for
// the "not connected" and "timed out" codes, and those rows are retryable too. Retryable is false
// only where the service has turned the call down for good: status 404, status 403 or a refusal
// inside the reply.
void TestBookmarkActions::errorsReadThroughTheirWrappers_data() {
    QTest::addColumn<QStringList>("chain"); // outermost first
    QTest::addColumn<bool>("unreachable");
    QTest::addColumn<bool>("retryable");
    QTest::newRow("not connected") << QStringList{"url:-1009"} << true << true;
    QTest::newRow("not connected, wrapped") << QStringList{"client:1", "url:-1009"} << true << true;
    QTest::newRow("timed out, two wraps deep")
        << QStringList{"client:1", "client:2", "url:-1001"} << true << true;
    QTest::newRow("cancelled, wrapped") << QStringList{"client:1", "url:-999"} << false << true;
    // Without a status nothing says the service refused the call: it may go through later.
    QTest::newRow("other URL error, wrapped") << QStringList{"client:1", "url:-1100"} << false << true;
    QTest::newRow("TLS failure, wrapped") << QStringList{"client:1", "url:-1202"} << false << true;
    QTest::newRow("redirect loop") << QStringList{"url:-1007"} << false << true;
    // A status alone does not rule out a retry: 503, 401 and 407 can pass once the service is back
    // or the login is renewed.
    QTest::newRow("unavailable, wrapped") << QStringList{"client:1", "status:503"} << false << true;
    QTest::newRow("login lapsed, wrapped") << QStringList{"client:1", "status:401"} << false << true;
    QTest::newRow("proxy login, wrapped") << QStringList{"client:1", "status:407"} << false << true;
    QTest::newRow("not found, wrapped") << QStringList{"client:1", "status:404"} << false << false;
    QTest::newRow("forbidden") << QStringList{"status:403"} << false << false;
    QTest::newRow("client's own") << QStringList{"client:1"} << false << true;
    QTest::newRow("refused in the reply, wrapped")
        << QStringList{"client:1", "refused:100"} << false << false;
}

// Clients wrap the transport error in one of their own: what decides is found at any depth.
void TestBookmarkActions::errorsReadThroughTheirWrappers() {
    QFETCH(QStringList, chain);
    QFETCH(bool, unreachable);
    QFETCH(bool, retryable);
    // For {"client:1", "client:2", "url:-1001"} the outermost error is the client's 1 and the
    // timeout lies two levels down, so a look at the outer code alone would miss it.
    const Error error = errorChain(chain);
    QCOMPARE(BookmarkActions::isUnreachableError(error), unreachable);
    QCOMPARE(BookmarkActions::isRetryableError(error), retryable);
}

// The loopback replies need an event loop but no window system, so the variant without a GUI is
// enough. The moc include has to follow because the Q_OBJECT class is declared in this source
// file.
QTEST_GUILESS_MAIN(TestBookmarkActions)
#include "tst_bookmarkactions.moc"
