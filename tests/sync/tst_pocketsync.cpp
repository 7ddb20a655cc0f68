/*
 * Runs the sync operation made for a Pocket account against fake servers, then checks which
 * requests went out, what was stored and which start time is left for the next sync. The tests
 * build a PocketFixture on one shared article-view fake, sign in, put items on the Pocket fake or
 * in the store, and sync. PocketFixture::sync() replaces op and empties the Pocket request log, so
 * both describe the latest run, while article-view requests add up over the fixture's life. A true
 * result from sync() says that the run ended, not that it succeeded, so the tests check
 * op->error() separately.
 */
#include "Bookmark.h"
#include "BookmarkActions.h"
#include "Content.h"
#include "FakePocketArticleViewServer.h"
#include "FakePocketServer.h"
#include "Folder.h"
#include "PocketSyncOperation.h"
#include "SyncOperationFactory.h"
#include "SyncTestSupport.h"
#include "TestServices.h"
#include "UserDefaults.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <clocale>

namespace {

using Item = FakePocketServer::Item;

// Takes the key first, the reverse of setObject(). The values go into the shared defaults and
// outlast the fixture, so the next fixture has to write its own.
void setSetting(const QString& key, const QString& value) {
    UserDefaults::standardUserDefaults().setObject(value, key);
}

// An item of the fake, added `age` seconds before its clock and not changed since.
Item item(const QString& id, int status, qint64 age, qint64 clock) {
    Item made;
    made.id = id;
    // The id is part of the URL, so items with different ids can be told apart by
    // textRequestsFor().
    made.url = QStringLiteral("http://example.org/pocket/%1").arg(id);
    made.title = QStringLiteral("Item %1").arg(id);
    made.status = status;
    // With a clock of 10000 and an age of 600, both times are 9400. Tests choose the age against
    // last_sync to place an item before or after the start of an incremental sync.
    made.timeAdded = clock - age;
    made.timeUpdated = clock - age;
    made.html = QStringLiteral("<div><p>Text of %1</p></div>").arg(id);
    return made;
}

// Whole seconds in UTC, the form in which the tests expect last_sync after a finished run.
QDateTime secondsAt(qint64 seconds) {
    return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC);
}

// A Pocket account signed in to the fakes, synced by the operation the factory makes for it.
struct PocketFixture : ModelFixture {
    std::shared_ptr<FakePocketServer> pocket = std::make_shared<FakePocketServer>();
    // Borrowed from the test class and shared by successive fixtures, so what a fixture changes on
    // it must be undone.
    FakePocketArticleViewServer& view;
    Account* account = nullptr;
    std::shared_ptr<RecordingDelegates> delegates = std::make_shared<RecordingDelegates>();
    // Kept after the run so that tests can still read its error, its forced flag and its context.
    std::shared_ptr<SyncOperation> op;

    explicit PocketFixture(FakePocketArticleViewServer& articleView) : view(articleView) {
        setSetting("PocketBaseURL", pocket->baseURL().toString());
        setSetting("PocketConsumerKey", FakePocketServer::ConsumerKey);
        // The shared article-view client reads these once, on first use.
        setSetting("PocketArticleViewBaseURL", view.baseURL().toString());
        setSetting("PocketArticleViewAPIKey", FakePocketArticleViewServer::APIKey);
        // The closure copies the shared pointer and not the fixture's address, so the Pocket fake
        // stays alive for as long as this text source is installed.
        view.setTextSource([fake = pocket](const QString& url) { return fake->articleFor(url); });
        // The server outlives the fixtures, so without this the request counts would include those
        // of earlier tests.
        view.server().clearRequests();
        pocket->clear();
        // The qualified name is needed because the member named account hides the base class
        // function.
        account = ModelFixture::account(2, FakePocketServer::Username);
    }
    // Drops the closure and with it the hold on this fixture's Pocket fake, which the longer-lived
    // view would otherwise keep.
    ~PocketFixture() { view.setTextSource({}); }

    // Stores the credential; false without a keyring.
    bool signIn() { return account->setTokenSecret(FakePocketServer::AccessToken) && main->save(); }

    // Runs one sync to its end and returns false if the factory made no operation or one of
    // another class. Passing false does not rule out a forced run: fullSyncPagesByState() does so
    // for an account with no last sync and finds isForced() true.
    bool sync(bool forced = false) {
        op = SyncOperationFactory::createSyncOperationForAccount(account);
        if (!op || op->className() != u"PocketSyncOperation")
            return false;
        op->setIsForced(forced);
        op->setAppControllerDelegate(delegates);
        OperationQueue queue;
        // Cleared just before the run, so listRequests() leaves out requests from earlier syncs or
        // from actions the test carried out itself.
        pocket->clearRequests();
        return runToEnd(op, queue);
    }

    // Looks in the main context and returns null when the account has no such bookmark. The
    // account is part of the predicate, so an equal id under another account does not match.
    Bookmark* stored(const QString& id) const {
        FetchRequest request(Bookmark::EntityName);
        request.setPredicate(Predicate::parse(QStringLiteral("account == %@ AND bookmark_id == %@"),
                                              {kvc::wrap(account), id}));
        const QList<ManagedObject*> found = main->executeFetchRequest(request);
        return found.isEmpty() ? nullptr : dynamic_cast<Bookmark*>(found.first());
    }
    QStringList storedIds() const {
        FetchRequest request(Bookmark::EntityName);
        request.setPredicate(Predicate::parse(QStringLiteral("account == %@"), {kvc::wrap(account)}));
        QStringList ids;
        for (ManagedObject* o : main->executeFetchRequest(request))
            ids.append(dynamic_cast<Bookmark*>(o)->bookmark_id());
        // Sorting makes comparisons independent of fetch order. It is string order, so "10" comes
        // before "9" and expected lists must be written that way.
        ids.sort();
        return ids;
    }
    // Unread items with these ids (in order) on the fake, all brought in by a first sync.
    bool syncedWith(const QStringList& ids) {
        const qint64 now = pocket->clock();
        for (const QString& id : ids)
            pocket->putItem(item(id, 0, 600, now));
        return sync() && op->error().isNull() && storedIds() == ids;
    }
    // A bookmark stored as an earlier sync left it.
    Bookmark* addStored(const Item& from, const QString& html = QString()) {
        auto* b = main->insertNewObject<Bookmark>(Bookmark::EntityName);
        b->setToOne(QStringLiteral("account"), account);
        b->setBookmark_id(from.id);
        b->setUrl(from.url);
        b->setTitle(from.title);
        b->setDate_updated(secondsAt(from.timeUpdated));
        b->setIs_archived(false);
        // A null string leaves the text unset, which stands for a bookmark whose text never
        // arrived. An empty but non-null string would be stored.
        if (!html.isNull())
            b->setHtml(html);
        return b;
    }
    // The bodies of the list requests of the last sync.
    QList<QVariantMap> listRequests() const {
        QList<QVariantMap> out;
        for (const FakeHttpRequest& r : pocket->requests())
            if (r.path == u"/v3/get")
                out.append(FakePocketServer::body(r));
        return out;
    }
    // Counts since the fixture was built, not since the last sync. The form value is fully
    // decoded, so percent-encoding in the request does not hide a match.
    int textRequestsFor(const QString& url) const {
        int count = 0;
        for (const FakeHttpRequest& r : view.server().requests())
            count += r.form().queryItemValue("url", QUrl::FullyDecoded) == url;
        return count;
    }
};

} // namespace

// Pocket's sync against the loopback fakes: full passes by state, the incremental "since", deletions,
// texts, and the time the next sync starts from.
class TestPocketSync : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void fullSyncPagesByState_data();
    void fullSyncPagesByState();
    void repeatedFullPageEndsRun();
    void sinceRounding_data();
    void sinceRounding();
    void statusTwoDeletes_data();
    void statusTwoDeletes();
    void textsDownloadedAgainOnlyWhenForced_data();
    void textsDownloadedAgainOnlyWhenForced();
    void unchangedItemsAreLeftAlone();
    void interruptedFullSyncLeavesNoLastSync_data();
    void interruptedFullSyncLeavesNoLastSync();
    void cancelledIncrementalKeepsItsStart();
    void deletionBeforeForcedSyncReachesNextIncremental();
    void archiveThroughActionsShowsInNextIncremental();
    void offlineDeleteIsSentBeforeTheList();
    void seededAccountSyncsWhole();

private:
    std::unique_ptr<FakePocketArticleViewServer> m_view;
};

void TestPocketSync::initTestCase() {
    // One server serves the whole run: the article-view client reads its address once, so with a
    // server per test later tests would still call the first one.
    m_view = std::make_unique<FakePocketArticleViewServer>();
}

void TestPocketSync::fullSyncPagesByState_data() {
    QTest::addColumn<int>("unread");
    QTest::addColumn<int>("archived");
    QTest::addColumn<QStringList>("pages"); // "state offset"
    // The 120 unread items make pages of 50, 50 and 20. The last is under the page size of 50, so
    // that pass ends and the archive starts again at offset 0.
    QTest::newRow("a short last page")
        << 120 << 30 << QStringList{"unread 0", "unread 50", "unread 100", "archive 0"};
    // The service answers "list": [] when a page is past the end.
    QTest::newRow("full pages, then an empty list")
        << 100 << 0 << QStringList{"unread 0", "unread 50", "unread 100", "archive 0"};
    // Both states are still asked for once, since an empty first page is the only way to learn
    // that there is nothing.
    QTest::newRow("an empty account") << 0 << 0 << QStringList{"unread 0", "archive 0"};
}

void TestPocketSync::fullSyncPagesByState() {
    QFETCH(int, unread);
    QFETCH(int, archived);
    QFETCH(QStringList, pages);
    SKIM_REQUIRE_SECRET_SERVICE();
    PocketFixture f(*m_view);
    QVERIFY(f.signIn());
    const qint64 now = f.pocket->clock();
    // With 120 unread and 30 archived, ids 1000 to 1119 are unread and 1120 to 1149 archived. Ages
    // differ by a second, so no two items share a time.
    for (int n = 0; n < unread + archived; ++n)
        f.pocket->putItem(item(QString::number(1000 + n), n < unread ? 0 : 1, n + 10, now));

    QVERIFY(f.sync());
    QVERIFY2(f.op->error().isNull(), qPrintable(f.op->error().debugDescription()));
    // The account had no last sync, so the run counts as forced although sync() was called without
    // asking for that.
    QVERIFY(f.op->isForced());

    // Once a page is saved its articles are no longer held in the sync's own context, nor their texts
    // in the main one (those below are read again from the store).
    const auto registered = [](ManagedObjectContext* context, const QString& entity, bool loadedOnly) {
        int count = 0;
        // Runs on the context's own queue and waits, so the count is complete, and the captured
        // locals are still alive, when the lambda returns.
        context->performAndWait([&] {
            for (ManagedObject* o : context->registeredObjects())
                count += o->isKindOfEntity(entity) && (!loadedOnly || !o->isFault());
        });
        return count;
    };
    // The counts below would say nothing about the sync's own context if it were the main one.
    QVERIFY(f.op->moc() != f.main.get());
    QCOMPARE(registered(f.op->moc(), Bookmark::EntityName, false), 0);
    QCOMPARE(registered(f.op->moc(), Content::EntityName, false), 0);
    QCOMPARE(registered(f.main.get(), Content::EntityName, true), 0);
    QStringList asked;
    for (const QVariantMap& body : f.listRequests()) {
        asked.append(body.value("state").toString() + ' ' + body.value("offset").toString());
        QCOMPARE(body.value("count").toString(), QStringLiteral("50"));
        QCOMPARE(body.value("detailType").toString(), QStringLiteral("complete"));
        QVERIFY(!body.contains("since"));
    }
    QCOMPARE(asked, pages);
    QCOMPARE(f.storedIds().size(), unread + archived);
    // Every seventh item is a sample that still covers both states: with 120 unread, n = 119 is
    // the last unread one checked and n = 126 the first archived one.
    for (int n = 0; n < unread + archived; n += 7) {
        Bookmark* b = f.stored(QString::number(1000 + n));
        QVERIFY(b);
        QCOMPARE(b->is_archived(), n >= unread);
        QCOMPARE(b->isInFolder(f.account->archiveFolder()), n >= unread);
        QCOMPARE(b->isInFolder(f.account->unreadFolder()), n < unread);
        QCOMPARE(b->html(), f.pocket->item(b->bookmark_id())->html);
    }
    // One text request per item in total, so none was fetched twice.
    QCOMPARE(f.view.server().requestCount(), unread + archived);
    // The start comes from the server's time. The value was read before the run, so this
    // comparison needs the fake's clock to stand still meanwhile.
    QCOMPARE(f.account->last_sync(), secondsAt(now));
}

// A server that answers every page of a full pass with the first: the run ends with an error on the
// second, and stamps no start for the next sync.
void TestPocketSync::repeatedFullPageEndsRun() {
    SKIM_REQUIRE_SECRET_SERVICE();
    PocketFixture f(*m_view);
    QVERIFY(f.signIn());
    QJsonObject list;
    // Exactly a full page: a shorter list would end the pass normally and the repeat would never
    // be asked for.
    for (int n = 0; n < 50; ++n) {
        const QString id = QString::number(1000 + n);
        list.insert(id, QJsonObject{{"item_id", id}, {"status", "0"}});
    }
    // A well-formed reply with a success status, so the error checked below comes from the
    // repetition and not from a failed request.
    const FakeHttpReply page = FakeService::jsonReply(
        QJsonObject{{"status", 1}, {"complete", 1}, {"list", list}, {"since", f.pocket->clock()}});
    const auto unreadPass = [](const FakeHttpRequest& r) {
        return FakePocketServer::body(r).value("state").toString() == u"unread";
    };
    // Five replies are prepared though two should be used. A run that failed to notice the repeat
    // would fetch more of them and push the page count past 2.
    for (int n = 1; n <= 5; ++n)
        f.pocket->failNthCall("POST", QStringLiteral("/v3/get"), n, page, unreadPass);
    QVERIFY(f.sync());
    QVERIFY(!f.op->error().isNull());
    int unreadPages = 0;
    for (const QVariantMap& body : f.listRequests())
        unreadPages += body.value("state").toString() == u"unread";
    // Offset 0 is accepted; the next request brings the same 50 ids again and ends the run.
    QCOMPARE(unreadPages, 2);
    QVERIFY(!f.account->last_sync().isValid());
}

void TestPocketSync::sinceRounding_data() {
    QTest::addColumn<int>("milliseconds");
    QTest::addColumn<int>("added");
    // The expected values amount to rounding to the nearest second and adding one: N.4 rounds to N
    // and gives N+1, while N.6 rounds to N+1 and gives N+2.
    QTest::newRow("N.4 gives N+1") << 400 << 1;
    QTest::newRow("N.6 gives N+2") << 600 << 2;
    QTest::newRow("N gives N+1") << 0 << 1;
}

void TestPocketSync::sinceRounding() {
    QFETCH(int, milliseconds);
    QFETCH(int, added);
    SKIM_REQUIRE_SECRET_SERVICE();
    // A comma for a decimal point, as far as this system's locales go.
    const QLocale previous;
    // Qt's default locale and the C library's are separate settings, and either could put a comma
    // into a formatted number, so both are switched.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // The first name the system knows wins. If none is installed, setlocale() changes nothing and
    // the test goes on with Qt's locale alone.
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE"})
        if (std::setlocale(LC_NUMERIC, name))
            break;
    // Both locales are process-wide. The guard also runs when a failed check returns early, so
    // later tests do not inherit them.
    auto restore = qScopeGuard([&] {
        QLocale::setDefault(previous);
        std::setlocale(LC_NUMERIC, "C");
    });
    PocketFixture f(*m_view);
    QVERIFY(f.signIn());
    const qint64 n = f.pocket->clock() - 3600;
    const QDateTime lastSync = QDateTime::fromMSecsSinceEpoch(n * 1000 + milliseconds, Qt::UTC);
    const QString expected = QString::number(n + added);
    // Checks the conversion by itself first; the request below then shows that the sync really
    // sends that value.
    QCOMPARE(PocketSyncOperation::sinceParameter(lastSync), expected);
    f.account->setLast_sync(lastSync);
    QVERIFY(f.main->save());
    QVERIFY(f.sync());
    QVERIFY(f.op->error().isNull());
    const QList<QVariantMap> asked = f.listRequests();
    QCOMPARE(asked.size(), 1);
    QCOMPARE(asked.first().value("since").toString(), expected);
    QVERIFY(!asked.first().contains("state"));
    // The reply's own time is the next start.
    QCOMPARE(f.account->last_sync(), secondsAt(f.pocket->clock()));
}

void TestPocketSync::statusTwoDeletes_data() {
    QTest::addColumn<bool>("storedHere");
    QTest::newRow("a stored item is deleted") << true;
    QTest::newRow("an unknown one is ignored") << false;
}

void TestPocketSync::statusTwoDeletes() {
    QFETCH(bool, storedHere);
    SKIM_REQUIRE_SECRET_SERVICE();
    PocketFixture f(*m_view);
    QVERIFY(f.signIn());
    const qint64 now = f.pocket->clock();
    const Item gone = item("7", 0, 600, now);
    const Item kept = item("9", 0, 600, now);
    f.pocket->putItem(gone);
    f.pocket->putItem(kept);
    if (storedHere)
        f.addStored(gone, "<p>Stored</p>");
    f.addStored(kept, "<p>Stored</p>");
    // Both items were last changed 600 seconds ago, before this start, so the deletion below is
    // the only change after the stored copies were made.
    f.account->setLast_sync(secondsAt(now - 60));
    QVERIFY(f.main->save());
    f.pocket->deleteItem("7");

    QVERIFY(f.sync());
    QVERIFY(f.op->error().isNull());
    QCOMPARE(f.storedIds(), QStringList{"9"});
    QCOMPARE(f.stored("9")->html(), QStringLiteral("<p>Stored</p>"));
    // Neither the deleted item, stored or not, nor the untouched one leads to a text request.
    QCOMPARE(f.view.server().requestCount(), 0);
}

void TestPocketSync::textsDownloadedAgainOnlyWhenForced_data() {
    QTest::addColumn<bool>("forced");
    QTest::addColumn<bool>("hadText");
    QTest::addColumn<bool>("downloaded");
    QTest::newRow("incremental keeps a stored text") << false << true << false;
    QTest::newRow("incremental fetches a missing text") << false << false << true;
    QTest::newRow("forced fetches every text again") << true << true << true;
}

void TestPocketSync::textsDownloadedAgainOnlyWhenForced() {
    QFETCH(bool, forced);
    QFETCH(bool, hadText);
    QFETCH(bool, downloaded);
    SKIM_REQUIRE_SECRET_SERVICE();
    PocketFixture f(*m_view);
    QVERIFY(f.signIn());
    const qint64 now = f.pocket->clock();
    const Item changed = item("5", 0, 600, now);
    f.pocket->putItem(changed);
    f.addStored(changed, hadText ? QStringLiteral("<p>Stored</p>") : QString());
    f.account->setLast_sync(secondsAt(now - 60));
    QVERIFY(f.main->save());
    // Changed after the stored copy was made, so the incremental rows have something to pick up.
    // The favorite flag later proves that the item was processed even where its text was kept.
    f.pocket->updateItem("5", [](Item& i) {
        i.title = QStringLiteral("Renamed");
        i.favorite = true;
    });

    QVERIFY(f.sync(forced));
    QVERIFY(f.op->error().isNull());
    Bookmark* b = f.stored("5");
    QVERIFY(b);
    QVERIFY(b->is_favorited());
    QCOMPARE(f.textRequestsFor(changed.url), downloaded ? 1 : 0);
    QCOMPARE(b->html(), downloaded ? changed.html : QStringLiteral("<p>Stored</p>"));
}

// Items the reply repeats as they are stored, text included, are not written again.
void TestPocketSync::unchangedItemsAreLeftAlone() {
    SKIM_REQUIRE_SECRET_SERVICE();
    PocketFixture f(*m_view);
    QVERIFY(f.signIn());
    const qint64 now = f.pocket->clock();
    // Changed 30 seconds ago while the last sync lies 600 back, so the reply includes the item
    // although the stored copy already matches it.
    const Item same = item("s", 0, 30, now);
    f.pocket->putItem(same);
    // Differs on purpose from the server's "Item s": if the sync wrote the item again, this title
    // would be lost.
    f.addStored(same, "<p>Stored</p>")->setTitle(QStringLiteral("Kept here"));
    f.account->setLast_sync(secondsAt(now - 600));
    QVERIFY(f.main->save());

    QVERIFY(f.sync());
    QVERIFY(f.op->error().isNull());
    QCOMPARE(f.stored("s")->title(), QStringLiteral("Kept here"));
    QCOMPARE(f.view.server().requestCount(), 0);
    // Only the account's new start time was saved.
    QCOMPARE(f.delegates->updated.load(), 1);
    QCOMPARE(f.account->last_sync(), secondsAt(now));
}

void TestPocketSync::interruptedFullSyncLeavesNoLastSync_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("stored");
    QTest::addColumn<bool>("failed");
    // Of 60 unread items the first page brings 50, and a cancelled run reports no error.
    QTest::newRow("cancelled after the first page") << "cancel" << 50 << false;
    // The first unread page gives 50 and the archive 10, so 60 stored items show that the archive
    // pass still runs after the unread pass has failed.
    QTest::newRow("second unread page fails") << "fail 2" << 60 << true;
    // The third list request is the archive's, after unread offsets 0 and 50. All 60 unread items
    // are in by then and the 10 archived ones are missing.
    QTest::newRow("archive page fails") << "fail 3" << 60 << true;
}

void TestPocketSync::interruptedFullSyncLeavesNoLastSync() {
    QFETCH(QString, how);
    QFETCH(int, stored);
    QFETCH(bool, failed);
    SKIM_REQUIRE_SECRET_SERVICE();
    PocketFixture f(*m_view);
    QVERIFY(f.signIn());
    const qint64 now = f.pocket->clock();
    for (int n = 0; n < 70; ++n)
        f.pocket->putItem(item(QString::number(2000 + n), n < 60 ? 0 : 1, n + 10, now));
    // The cancel comes from inside the update callback, while the run is still going on. For the
    // other rows the number after the space says which list request gets the 503.
    if (how == u"cancel")
        f.delegates->onUpdated = [&] { f.op->cancel(); };
    else
        f.pocket->failNthCall("POST", "/v3/get", how.section(' ', 1).toInt(), FakeHttpReply::status(503));

    QVERIFY(f.sync());
    QCOMPARE(!f.op->error().isNull(), failed);
    // Pages that came are kept; the next sync is a full one again.
    QCOMPARE(f.storedIds().size(), stored);
    QVERIFY(!f.account->last_sync().isValid());
}

void TestPocketSync::cancelledIncrementalKeepsItsStart() {
    SKIM_REQUIRE_SECRET_SERVICE();
    PocketFixture f(*m_view);
    QVERIFY(f.signIn());
    const qint64 now = f.pocket->clock();
    const QDateTime start = secondsAt(now - 60);
    f.pocket->putItem(item("x", 0, 0, now));
    f.account->setLast_sync(start);
    QVERIFY(f.main->save());
    // Holds the text reply back for 300 ms, which leaves time to cancel while the request is still
    // open. The server is shared, so the guard below resets the delay.
    f.view.setReplyDelay(300);
    auto quick = qScopeGuard([&] { f.view.setReplyDelay(0); });
    // Queued by hand because sync() returns only after the run has ended, too late to cancel it.
    f.op = SyncOperationFactory::createSyncOperationForAccount(f.account);
    OperationQueue queue;
    queue.addOperation(f.op);
    // A text request shows that the list has been read, so the cancel below hits the text stage.
    QTRY_COMPARE_WITH_TIMEOUT(f.view.server().requestCount(), 1, 20000);
    f.op->cancel();
    QTRY_VERIFY_WITH_TIMEOUT(f.op->isFinished(), 20000);
    // The article itself was saved before its text was asked for, so cancelling does not lose it.
    QVERIFY(f.stored("x"));
    QCOMPARE(f.account->last_sync(), start);

    QVERIFY(f.sync());
    // The start is now - 60, so the repeated request asks since now - 59, as if the cancelled run
    // had not happened.
    QCOMPARE(f.listRequests().first().value("since").toString(), PocketSyncOperation::sinceParameter(start));
    QCOMPARE(f.account->last_sync(), secondsAt(now));
}

// Full passes list by state and never show deletions: only the next incremental sync, asking from
// before the forced run, learns of an item deleted in between.
void TestPocketSync::deletionBeforeForcedSyncReachesNextIncremental() {
    SKIM_REQUIRE_SECRET_SERVICE();
    PocketFixture f(*m_view);
    QVERIFY(f.signIn());
    const qint64 now = f.pocket->clock();
    QVERIFY(f.syncedWith({"a", "b", "c"}));
    const QDateTime firstSync = f.account->last_sync();
    QCOMPARE(firstSync, secondsAt(now));

    f.pocket->deleteItem("b");
    QVERIFY(f.sync(true));
    QVERIFY(f.op->error().isNull());
    // The extra parentheses keep the commas inside the braces from being read as separators of
    // macro arguments.
    QCOMPARE(f.storedIds(), (QStringList{"a", "b", "c"}));
    // A forced run leaves an existing start alone. Were it moved past the deletion, the next
    // incremental sync would not hear of it and "b" would stay stored.
    QCOMPARE(f.account->last_sync(), firstSync);

    QVERIFY(f.sync());
    QVERIFY(f.op->error().isNull());
    QCOMPARE(f.storedIds(), (QStringList{"a", "c"}));
}

void TestPocketSync::archiveThroughActionsShowsInNextIncremental() {
    SKIM_REQUIRE_SECRET_SERVICE();
    PocketFixture f(*m_view);
    QVERIFY(f.signIn());
    QVERIFY(f.syncedWith({"a", "b"}));
    Bookmark* a = f.stored("a");
    QVERIFY(a && !a->is_archived());

    // The check is global to BookmarkActions, so the guard below takes it out again however the
    // test ends.
    BookmarkActions::setReachabilityCheck([] { return true; });
    auto online = qScopeGuard([] { BookmarkActions::setReachabilityCheck({}); });
    // Empty until the callback runs, which separates "not finished yet" from "finished with a null
    // error".
    std::optional<Error> done;
    BookmarkActions::markBookmarks({a}, f.account, true, [&](const Error& e) { done = e; });
    QTRY_VERIFY_WITH_TIMEOUT(done.has_value(), 20000);
    QVERIFY(done->isNull());
    // Confirms that the service has the change before the sync, so the list that follows can
    // report it.
    QCOMPARE(f.pocket->item("a")->status, 1);

    QVERIFY(f.sync());
    QVERIFY(f.op->error().isNull());
    QCOMPARE(f.listRequests().size(), 1);
    QVERIFY(f.listRequests().first().contains("since"));
    QVERIFY(a->is_archived());
    QVERIFY(a->isInFolder(f.account->archiveFolder()));
    QVERIFY(!a->isInFolder(f.account->unreadFolder()));
    QVERIFY(!f.stored("b")->is_archived());
}

// An article deleted while offline is deleted on the service by the next sync, before its list is
// read, so it does not come back.
void TestPocketSync::offlineDeleteIsSentBeforeTheList() {
    SKIM_REQUIRE_SECRET_SERVICE();
    PocketFixture f(*m_view);
    QVERIFY(f.signIn());
    QVERIFY(f.syncedWith({"a", "b"}));

    // Captured by reference, so assigning to it later switches the connection on. It is declared
    // before the guard and so outlives the installed check.
    bool online = false;
    BookmarkActions::setReachabilityCheck([&online] { return online; });
    auto reset = qScopeGuard([] { BookmarkActions::setReachabilityCheck({}); });
    std::optional<Error> queued;
    BookmarkActions::deleteBookmarkWithId("a", f.account, [&](const Error& e) { queued = e; });
    QTRY_VERIFY_WITH_TIMEOUT(queued.has_value(), 20000);
    // Queuing the deletion while offline counts as success and gives no error.
    QVERIFY(queued->isNull());
    f.main->deleteObject(f.stored("a"));
    QVERIFY(f.main->save());
    // Still unread on the service, which proves that nothing was sent while offline.
    QCOMPARE(f.pocket->item("a")->status, 0);

    online = true;
    QVERIFY(f.sync());
    QVERIFY(f.op->error().isNull());
    QCOMPARE(f.pocket->item("a")->status, 2);
    QCOMPARE(f.storedIds(), QStringList{"b"});
    // Once sent, the queued operation is removed, so a later sync does not send it again.
    QVERIFY(f.account->toMany(QStringLiteral("offlineOperations")).isEmpty());
    // The delete went out before the list was asked for.
    QStringList paths;
    for (const FakeHttpRequest& r : f.pocket->requests())
        if (r.method == "POST")
            paths.append(r.path);
    QCOMPARE(paths, (QStringList{"/v3/send", "/v3/get"}));
}

// The generator's account, as the benchmark uses it: every item stored in its folders, with its text,
// and a second sync with nothing changed asks once and changes nothing.
void TestPocketSync::seededAccountSyncsWhole() {
    SKIM_REQUIRE_SECRET_SERVICE();
    PocketFixture f(*m_view);
    QVERIFY(f.signIn());
    f.pocket->seed(230, 7);
    const QList<Item> items = f.pocket->items();
    QVERIFY(f.sync());
    QVERIFY(f.op->error().isNull());
    QCOMPARE(f.storedIds().size(), items.size());
    int starred = 0, archived = 0, videos = 0;
    for (const Item& i : items) {
        Bookmark* b = f.stored(i.id);
        QVERIFY(b);
        // The folder tests return bools, which add 0 or 1, giving totals to compare with the
        // server's items below.
        starred += b->isInFolder(f.account->favoriteFolder());
        archived += b->isInFolder(f.account->archiveFolder());
        videos += b->isInFolder(f.account->videoFolder());
        QCOMPARE(b->is_favorited(), i.favorite);
        QCOMPARE(b->tagsArray(), i.tags);
        QCOMPARE(b->html(), i.html);
    }
    QCOMPARE(starred,
             int(std::count_if(items.cbegin(), items.cend(), [](const Item& i) { return i.favorite; })));
    QCOMPARE(archived,
             int(std::count_if(items.cbegin(), items.cend(), [](const Item& i) { return i.status == 1; })));
    QCOMPARE(videos,
             int(std::count_if(items.cbegin(), items.cend(), [](const Item& i) { return i.hasVideo == 2; })));
    // Without this, a seed that made no such items would let the comparisons above pass as 0 == 0.
    QVERIFY(starred > 0 && archived > 0 && videos > 0);

    // Both counters run on over syncs, so they are noted here and must be unchanged after the
    // second one.
    const int updates = f.delegates->updated;
    const int texts = f.view.server().requestCount();
    QVERIFY(f.sync());
    QCOMPARE(f.listRequests().size(), 1);
    // Not even a new start time is reported here, unlike in unchangedItemsAreLeftAlone(), where
    // the start moves from now - 600 to now.
    QCOMPARE(f.delegates->updated.load(), updates);
    QCOMPARE(f.view.server().requestCount(), texts);
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc include after it is
// required because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestPocketSync)
#include "tst_pocketsync.moc"
