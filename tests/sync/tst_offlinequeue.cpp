#include "ActionTestSupport.h"
#include "Clock.h"
#include "FakeFever.h"
#include "FakeNewsBlur.h"
#include "FeedWranglerService.h"
#include "FeverSyncOperation.h"
#include "LogCapture.h"
#include "NewsBlurService.h"
#include "NewsBlurSyncOperation.h"
#include "OfflineOperation.h"
#include "OfflineOperationQueue.h"
#include "QVFeedWranglerClient.h"
#include "QVNewsBlurClient.h"
#include "SyncTestSupport.h"
#include "UserDefaults.h"

#include <QJsonObject>
#include <QTimeZone>

template <> inline std::shared_ptr<AFHTTPClient> LoopbackService<NewsBlurService>::makeApiClient(Error*) {
    return std::make_shared<QVNewsBlurClient>(QStringLiteral("u"), QStringLiteral("p"), m_base);
}
template <> inline std::shared_ptr<AFHTTPClient> LoopbackService<FeedWranglerService>::makeApiClient(Error*) {
    return std::make_shared<QVFeedWranglerClient>(QStringLiteral("token"), m_base);
}

namespace {

// A feed service's fake holding one unread story, and an account for it here: Fever or NewsBlur.
struct ServiceFixture : ModelFixture {
    std::unique_ptr<FakeFever> fever;
    std::unique_ptr<FakeNewsBlur> newsblur;
    Account* account = nullptr;
    bool reachable = true;
    std::shared_ptr<RecordingDelegates> delegates = std::make_shared<RecordingDelegates>();

    explicit ServiceFixture(int service) {
        UserDefaults::standardUserDefaults().setInteger(4, QStringLiteral("DaysKeepFeedReadItemsIndex"));
        BookmarkActions::setReachabilityCheck([this] { return reachable; });
        if (service == Account::Fever) {
            fever = std::make_unique<FakeFever>(QStringLiteral("u"), QStringLiteral("p"));
            fever->addFeed(11, QStringLiteral("Tech"));
            fever->addItem({1, 11, QStringLiteral("Item 1"), false, false, 0, QStringLiteral("<p>Body</p>"),
                            QStringLiteral("https://example.com/1")});
            routeToLoopback<FeverService>(service, fever->url());
        } else {
            newsblur = std::make_unique<FakeNewsBlur>();
            newsblur->addAccount(QStringLiteral("u"), QStringLiteral("p"));
            newsblur->addFeed(1, QStringLiteral("Loose"), QString());
            newsblur->addStory(
                {QStringLiteral("1:a"), QStringLiteral("id-1:a"), 1, QStringLiteral("Story 1:a"), false,
                 false, QDateTime::currentDateTimeUtc().addSecs(-3600), QStringLiteral("<p>Body</p>")});
            UserDefaults::standardUserDefaults().setObject(newsblur->url().toString(),
                                                           QVNewsBlurClient::EndpointKey);
            routeToLoopback<NewsBlurService>(service, newsblur->url());
        }
        account = ModelFixture::account(service, QStringLiteral("u"));
        if (fever)
            account->setApi_endpoint(fever->endpoint().toString());
        main->save();
    }
    ~ServiceFixture() {
        BookmarkActions::setReachabilityCheck({});
        ServiceFactory::registerWithAccounts();
    }

    FakeService& fake() { return fever ? static_cast<FakeService&>(*fever) : *newsblur; }
    QString markPath() const {
        return fever ? FakeFever::EndpointPath : QStringLiteral("/reader/mark_story_as_read");
    }
    // The next mark call (and only that one) gets the reply.
    void failNextMark(const FakeHttpReply& reply) {
        fake().failNthCall("POST", markPath(), 1, reply, [](const FakeHttpRequest& r) {
            return r.path != FakeFever::EndpointPath || r.form().hasQueryItem(QStringLiteral("mark"));
        });
    }
    bool readOnServer() const {
        return fever ? fever->item(1).read : newsblur->story(QStringLiteral("id-1:a")).read;
    }
    FeedStory* story() const {
        const QString id = fever ? QStringLiteral("1") : QStringLiteral("id-1:a");
        for (ManagedObject* o : storiesOf(main.get(), account))
            if (auto* s = static_cast<FeedStory*>(o); s->bookmark_id() == id)
                return s;
        return nullptr;
    }
    int pending() const {
        int n = 0;
        for (ManagedObject* o : account->toMany(QStringLiteral("offlineOperations")))
            n += !o->isDeleted();
        return n;
    }
    Error sync() {
        if (fever)
            return runSync(std::make_shared<FeverSyncOperation>(account), delegates);
        return runSync(std::make_shared<NewsBlurSyncOperation>(account), delegates);
    }
};

} // namespace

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
    void keptUnlessTheServiceRefusedIt_data();
    void keptUnlessTheServiceRefusedIt();
    void unrefusedFailureGivenUpAfterItsSyncs_data();
    void unrefusedFailureGivenUpAfterItsSyncs();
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
    QTest::addColumn<int>("status");     // 0: nothing listens; 200: Pinboard's refusal in the reply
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
    QTest::newRow("Pinboard delete, refused in the reply") << 4 << "delete" << 200 << false;
}

// A change the service refuses (4xx, or a refusal in its reply) is dropped at the replay, and the
// user's local change stays as it is; one it could not answer (5xx) stays queued for the next sync.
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
    if (status == 200)
        f.failingBody = R"({"result_code":"item not found"})";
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

void TestOfflineQueue::keptUnlessTheServiceRefusedIt_data() {
    QTest::addColumn<int>("service");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("kept");
    for (const std::pair<int, const char*>& each : {std::pair{8, "Fever"}, std::pair{6, "NewsBlur"}}) {
        const auto row = [service = each.first, name = each.second](const char* answer, bool kept) {
            QTest::addRow("%s, %s", name, answer) << service << QString::fromLatin1(answer) << kept;
        };
        row("login refused", true);
        row("portal page", true);
        row("redirect to a portal", true);
        row("proxy login", true);
        row("unreadable reply", true);
        row("TLS failure", true);
        row("redirect loop", true);
        row("forbidden", false);
        row("not found", false);
    }
    QTest::newRow("NewsBlur, login refused with 403") << 6 << "login refused, 403" << true;
}

// The user marks a story read offline; the next sync's replay meets an answer that is no refusal of
// the change by the service (a refused login, a page or redirect that is not the service's, an
// error without a status) and keeps it; the sync after meets the healthy server and sends it. A
// change the service refused is dropped, and the story follows the server again.
void TestOfflineQueue::keptUnlessTheServiceRefusedIt() {
    QFETCH(int, service);
    QFETCH(QString, answer);
    QFETCH(bool, kept);
    ServiceFixture f(service);
    const Error first = f.sync();
    QVERIFY2(first.isNull(), qPrintable(first.debugDescription()));
    QVERIFY(f.story() && !f.story()->is_archived());
    f.reachable = false;
    Completions done;
    f.story()->setIs_archived(true); // as the window does before it tells the service
    BookmarkActions::markBookmarks({f.story()}, f.account, true, done.make());
    QVERIFY(done.waitFor());
    QVERIFY(f.main->save());
    QCOMPARE(f.pending(), 1);
    f.reachable = true;

    const QByteArray portal = "<html><body>Sign in to the hotel network</body></html>";
    f.fake().server().route("*", QStringLiteral("/portal"), FakeHttpReply::text(portal, "text/html"));
    f.fake().server().route(
        "*", QStringLiteral("/loop"),
        FakeHttpReply::status(302).withHeader("Location", f.fake().url(QStringLiteral("/loop")).toEncoded()));
    std::optional<FakeHttpServer> tls;
    const auto redirectTo = [](const QUrl& url) {
        return FakeHttpReply::status(302).withHeader("Location", url.toEncoded());
    };
    const QJsonObject signedOut{{"authenticated", false}, {"result", "error"}, {"message", "Not logged in"}};
    FakeHttpReply reply;
    if (answer == u"login refused")
        reply = f.fever ? FakeHttpReply::json(R"({"api_version":3,"auth":0})")
                        : FakeService::jsonReply(signedOut);
    else if (answer == u"login refused, 403")
        reply = FakeService::jsonReply(signedOut, 403);
    else if (answer == u"portal page")
        reply = FakeHttpReply::text(portal, "text/html");
    else if (answer == u"redirect to a portal")
        reply = redirectTo(f.fake().url(QStringLiteral("/portal")));
    else if (answer == u"proxy login")
        reply = FakeHttpReply::status(407).withHeader("Proxy-Authenticate", R"(Basic realm="proxy")");
    else if (answer == u"unreadable reply")
        reply = FakeHttpReply::json(R"({"auth":1,"res)");
    else if (answer == u"TLS failure")
        reply = redirectTo(tls.emplace(FakeHttpServer::Tls::SelfSigned).url(f.markPath()));
    else if (answer == u"redirect loop")
        reply = redirectTo(f.fake().url(QStringLiteral("/loop")));
    else if (answer == u"forbidden")
        reply = FakeHttpReply::status(403, "Forbidden");
    else
        reply = FakeHttpReply::status(404, "Not Found");
    f.failNextMark(reply);
    f.sync();
    QVERIFY(!f.readOnServer());
    QCOMPARE(f.pending(), kept ? 1 : 0);
    if (kept)
        QVERIFY(f.story()->is_archived());

    const Error healthy = f.sync();
    QVERIFY2(healthy.isNull(), qPrintable(healthy.debugDescription()));
    QCOMPARE(f.readOnServer(), kept);
    QCOMPARE(f.story()->is_archived(), kept);
    QCOMPARE(f.pending(), 0);
}

void TestOfflineQueue::unrefusedFailureGivenUpAfterItsSyncs_data() {
    QTest::addColumn<QString>("answer"); // what the star's call gets at every sync
    QTest::addColumn<int>("syncs");
    QTest::addColumn<int>("days"); // from the first of them to the last
    QTest::addColumn<bool>("kept");
    QTest::newRow("refused, 20 syncs over 6 days") << "refused" << 20 << 6 << true;
    QTest::newRow("refused, 19 syncs over 30 days") << "refused" << 19 << 30 << true;
    QTest::newRow("refused, 20 syncs over 7 days") << "refused" << 20 << 7 << false;
    QTest::newRow("server error, 20 syncs over 7 days") << "server error" << 20 << 7 << true;
    QTest::newRow("rate limit, 20 syncs over 7 days") << "rate limit" << 20 << 7 << true;
    QTest::newRow("login lapsed, 20 syncs over 7 days") << "login lapsed" << 20 << 7 << true;
    QTest::newRow("portal page, 20 syncs over 7 days") << "portal page" << 20 << 7 << true;
    QTest::newRow("connection cut, 20 syncs over 7 days") << "connection cut" << 20 << 7 << true;
}

// Feed Wrangler answers a call it refuses with a 200 and an error record, which the client cannot
// tell from a failure that passes: such a change is sent again at each sync until it failed at 20
// of them over at least 7 days, then dropped with a line in the log; the local star stays. The count
// is kept with the queued change in the store. A failure of the way to the service (none counted)
// keeps the change queued however long it lasts.
void TestOfflineQueue::unrefusedFailureGivenUpAfterItsSyncs() {
    QFETCH(QString, answer);
    QFETCH(int, syncs);
    QFETCH(int, days);
    QFETCH(bool, kept);
    ActionFixture f;
    routeToLoopback<FeedWranglerService>(9, f.server.url(QStringLiteral("/")));
    Account* a = f.account(9, QStringLiteral("u"));
    Bookmark* b = f.bookmark(a, QStringLiteral("7001"));
    QVERIFY(f.main->save());
    f.reachable = false;
    Completions done;
    b->setIs_favorited(true);
    BookmarkActions::markBookmarkFavorited(b, true, done.make());
    QVERIFY(done.waitFor());
    QVERIFY(f.main->save());
    f.reachable = true;

    FakeHttpReply reply = FakeHttpReply::json(R"({"result":"error","error":"No such feed item"})");
    if (answer == u"server error")
        reply = FakeHttpReply::status(503);
    else if (answer == u"rate limit")
        reply = FakeHttpReply::status(429);
    else if (answer == u"login lapsed")
        reply = FakeHttpReply::status(401);
    else if (answer == u"portal page")
        reply = FakeHttpReply::text("<html><body>Sign in to the hotel network</body></html>", "text/html");
    else if (answer == u"connection cut")
        reply = FakeHttpReply::status(200).withCut(FakeHttpReply::Cut::BeforeResponse);
    f.server.route("POST", QStringLiteral("/api/v2/feed_items/update"), reply);
    LogCapture log;
    const QDateTime first(QDate(2026, 3, 1), QTime(8, 0), QTimeZone::utc());
    for (int sync = 0; sync < syncs; ++sync) {
        Clock::setNow(first.addSecs(qint64(days) * 86400 * sync / (syncs - 1)));
        replay(f, a);
    }
    // At least once each: the network layer may send a call again on a cut connection.
    QVERIFY(f.server.requestCount() >= syncs);
    QCOMPARE(pending(a).size(), kept ? 1 : 0);
    QCOMPARE(log.text().contains(QStringLiteral("Dropped a queued change")), !kept);
    QVERIFY(b->is_favorited());
    // As the store holds it once the window's context is saved: another context reads it there.
    QVERIFY(f.main->save());
    ManagedObjectContext reader(ManagedObjectContext::ConcurrencyType::MainQueue);
    reader.setPersistentStoreCoordinator(f.coordinator.get());
    const QList<ManagedObject*> stored =
        reader.executeFetchRequest(FetchRequest(OfflineOperation::EntityName));
    QCOMPARE(stored.size(), kept ? 1 : 0);
    if (kept) {
        const auto* operation = static_cast<OfflineOperation*>(stored.first());
        const bool counted = answer == u"refused";
        QCOMPARE(operation->failed_syncs(), counted ? syncs : 0);
        QCOMPARE(operation->first_failed_at(), counted ? first : QDateTime());
    }
    f.server.clearRequests();
    replay(f, a);
    QCOMPARE(f.server.requestCount() > 0, kept);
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
