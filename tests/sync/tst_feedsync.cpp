#include "Clock.h"
#include "FakeHttpServer.h"
#include "Feed.h"
#include "FeedFolder.h"
#include "FeedStory.h"
#include "FeedSyncOperation.h"
#include "LocalRSSService.h"
#include "QVSettingsDefaults.h"
#include "QVSyncManager.h"
#include "SyncTestSupport.h"
#include "UserDefaults.h"

#include <QElapsedTimer>
#include <QMutex>

namespace {

// One RSS 2.0 document: entries newest first, each "<base>/<n>" dated `ages` days ago.
QByteArray rss(const QString& title, const QString& base, const QList<double>& ages) {
    QByteArray out = "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>" + title.toUtf8() +
                     "</title><link>http://example.com/site</link>";
    int n = 0;
    for (double age : ages) {
        const QString link = QStringLiteral("%1/%2").arg(base).arg(++n);
        const QDateTime date = Clock::now().addSecs(qint64(-age * 86400));
        out += "<item><title>Story " + QByteArray::number(n) + "</title><link>" + link.toUtf8() +
               "</link><guid>" + link.toUtf8() + "</guid><pubDate>" +
               QLocale::c().toString(date, QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'")).toUtf8() +
               "</pubDate><description>Text</description></item>";
    }
    return out + "</channel></rss>";
}

QByteArray atom(const QString& base) {
    const QString updated = Clock::now().addSecs(-3600).toString(Qt::ISODate);
    return "<?xml version=\"1.0\"?><feed xmlns=\"http://www.w3.org/2005/Atom\"><title>Atom feed</title>"
           "<entry><title>A</title><link href=\"" +
           base.toUtf8() + "/a\"/><id>" + base.toUtf8() + "/a</id><updated>" + updated.toUtf8() +
           "</updated><summary>x</summary></entry></feed>";
}

// A built-in account with feeds on the loopback server, run through a sync of its own.
struct FeedFixture : ModelFixture {
    FakeHttpServer server;
    Account* account = nullptr;
    std::shared_ptr<RecordingDelegates> delegates = std::make_shared<RecordingDelegates>();
    QMutex gaugeMutex;
    QList<qint64> arrivals; // ms since start, one per feed request
    QElapsedTimer clock;

    FeedFixture() {
        clock.start();
        // As at start-up: the keep period's default is registered.
        QVSettingsDefaults::registerUserDefaults(UserDefaults::standardUserDefaults());
        FeedSyncOperation::setFeedTimeout(2);
        account = ModelFixture::account(7);
        main->save();
    }
    ~FeedFixture() { FeedSyncOperation::setFeedTimeout(30); }

    Feed* feed(const QString& title, const QString& url) {
        auto* f = main->insertNewObject<Feed>(Feed::EntityName);
        f->setTitle(title);
        f->setFolder_id(url);
        f->setToOne(QStringLiteral("account"), account);
        main->save();
        return f;
    }
    // Serves the document at `path`, noting when each request came in.
    void serve(const QString& path, const FakeHttpReply& reply) {
        server.route("GET", path, [this, reply](const FakeHttpRequest&) {
            QMutexLocker lock(&gaugeMutex);
            arrivals.append(clock.elapsed());
            return reply;
        });
    }
    std::shared_ptr<FeedSyncOperation>
    sync(const std::function<void(FeedSyncOperation&)>& whileRunning = {}) {
        auto op = std::make_shared<FeedSyncOperation>(account);
        op->setAppControllerDelegate(delegates);
        op->setMainWindowControllerDelegate(delegates);
        OperationQueue queue;
        queue.addOperation(op);
        if (whileRunning)
            whileRunning(*op);
        if (!QTest::qWaitFor([&] { return op->isFinished(); }, 60000))
            qWarning("sync did not end");
        return op;
    }
    QStringList stories(Feed* f) {
        QStringList out;
        for (ManagedObject* s : f->stories()) {
            auto* story = dynamic_cast<FeedStory*>(s);
            out.append(story->bookmark_id().section(QLatin1Char('/'), -1) +
                       (story->is_archived() ? "r" : "u"));
        }
        out.sort();
        return out;
    }
};

} // namespace

// The built-in reader's sync against feeds served on loopback: merge rules, first-sync read marks,
// the keep date, clean-up of old read stories, feeds that fail alone, cancellation and deletion
// during a download; and subscribing through the built-in service.
class TestFeedSync : public QObject {
    Q_OBJECT
private slots:
    void cleanup() {
        Clock::setNow({});
        UserDefaults::standardUserDefaults().removeObjectForKey(QStringLiteral("DaysKeepFeedReadItemsIndex"));
    }
    void firstSyncStoresUnreadReadAndNothingPastKeepDate();
    void schedulerRunsTheBuiltInSync();
    void mergeStopsAtFirstKnownEntry_data();
    void mergeStopsAtFirstKnownEntry();
    void failingFeedsFailAlone_data();
    void failingFeedsFailAlone();
    void atMostThreeDownloadsAtOnce();
    void oldReadStoriesDeletedSparingStarredAndSelected();
    void cancelEndsDownloadsWithoutLateWrites();
    void feedDeletedDuringDownloadIsGone();
    void subscribeRefusesWhatIsNoWebFeed_data();
    void subscribeRefusesWhatIsNoWebFeed();
    void subscribeStoresTypedUrlAndFirstStories();
};

void TestFeedSync::firstSyncStoresUnreadReadAndNothingPastKeepDate() {
    FeedFixture f;
    UserDefaults::standardUserDefaults().setInteger(5,
                                                    QStringLiteral("DaysKeepFeedReadItemsIndex")); // 14 days
    const QString base = f.server.url(QStringLiteral("/a")).toString();
    // Newer than a week: unread; 7 to 14 days: read; 14 days and more: not stored, nor anything after.
    f.serve(QStringLiteral("/a.xml"),
            FakeHttpReply::text(rss("A", base, {1, 6.5, 8, 13, 15, 2}), "application/rss+xml"));
    Feed* feed = f.feed(QStringLiteral("A"), f.server.url(QStringLiteral("/a.xml")).toString());
    auto op = f.sync();
    QVERIFY(op->error().isNull());
    QCOMPARE(f.stories(feed), (QStringList{"1u", "2u", "3r", "4r"}));
    QVERIFY(f.account->last_sync().isValid());
    QCOMPARE(f.account->last_sync_keep_index(), 5);
    QVERIFY(feed->date_updated().isValid());
    QVERIFY(!f.main->hasChanges());
}

void TestFeedSync::schedulerRunsTheBuiltInSync() {
    FeedFixture f;
    const QString base = f.server.url(QStringLiteral("/m")).toString();
    f.serve(QStringLiteral("/m.xml"), FakeHttpReply::text(rss("M", base, {1}), "application/rss+xml"));
    Feed* feed = f.feed(QStringLiteral("M"), f.server.url(QStringLiteral("/m.xml")).toString());
    QVSyncManager manager;
    manager.setReachabilityCheck([] { return true; });
    manager.setAppControllerDelegate(f.delegates);
    manager.setMainWindowControllerDelegate(f.delegates);
    manager.syncAccounts({f.account});
    QVERIFY(f.account->isSyncing());
    QVERIFY(QTest::qWaitFor([&] { return !manager.isSyncing(); }, 60000));
    QCOMPARE(f.stories(feed), QStringList{"1u"});
    QVERIFY(f.account->syncError().isNull());
    QCOMPARE(f.delegates->stopped.load(), 1);
    QVERIFY(f.delegates->updated.load() >= 1);
}

void TestFeedSync::mergeStopsAtFirstKnownEntry_data() {
    QTest::addColumn<qint64>("laterKeepIndex");
    QTest::addColumn<QStringList>("expected");
    // The second document has two new entries on top, then 1 (known), then an older new one.
    QTest::newRow("keep period unchanged") << qint64(4) << QStringList{"1u", "n1u", "n2u"};
    QTest::newRow("keep period lengthened") << qint64(6) << QStringList{"1u", "n1u", "n2u", "old1u"};
}

void TestFeedSync::mergeStopsAtFirstKnownEntry() {
    QFETCH(qint64, laterKeepIndex);
    QFETCH(QStringList, expected);
    FeedFixture f;
    const QString base = f.server.url(QStringLiteral("/b")).toString();
    f.serve(QStringLiteral("/b.xml"), FakeHttpReply::text(rss("B", base, {1}), "application/rss+xml"));
    Feed* feed = f.feed(QStringLiteral("B"), f.server.url(QStringLiteral("/b.xml")).toString());
    f.sync();
    QCOMPARE(f.stories(feed), QStringList{"1u"});

    UserDefaults::standardUserDefaults().setInteger(laterKeepIndex,
                                                    QStringLiteral("DaysKeepFeedReadItemsIndex"));
    const QDateTime now = Clock::now();
    auto item = [&](const QString& id, double age) {
        return QStringLiteral("<item><title>%1</title><link>%2/%1</link><pubDate>%3</pubDate></item>")
            .arg(id, base,
                 QLocale::c().toString(now.addSecs(qint64(-age * 86400)),
                                       QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'")))
            .toUtf8();
    };
    const QByteArray second = "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>B</title>" +
                              item("n1", 0.1) + item("n2", 0.2) + item("1", 1) + item("old1", 2) +
                              "</channel></rss>";
    f.serve(QStringLiteral("/b.xml"), FakeHttpReply::text(second, "application/rss+xml"));
    f.sync();
    QCOMPARE(f.stories(feed), expected);
}

void TestFeedSync::failingFeedsFailAlone_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("server error") << "500";
    QTest::newRow("garbage") << "garbage";
    QTest::newRow("never answers") << "silent";
    QTest::newRow("redirect loop") << "loop";
    QTest::newRow("endless body") << "endless";
}

void TestFeedSync::failingFeedsFailAlone() {
    QFETCH(QString, kind);
    FeedFixture f;
    const QString base = f.server.url(QStringLiteral("/ok")).toString();
    f.serve(QStringLiteral("/ok.xml"), FakeHttpReply::text(rss("Ok", base, {1, 2}), "application/rss+xml"));
    f.serve(QStringLiteral("/atom.xml"), FakeHttpReply::text(atom(base), "application/atom+xml"));
    FakeHttpReply bad = FakeHttpReply::status(500);
    if (kind == QLatin1String("garbage"))
        bad = FakeHttpReply::text("\x01\x02 not a feed <<<", "application/rss+xml");
    else if (kind == QLatin1String("silent"))
        bad = FakeHttpReply::text(rss("late", base, {1}), "application/rss+xml").withDelay(60000);
    else if (kind == QLatin1String("loop"))
        bad = FakeHttpReply::status(302).withHeader("Location",
                                                    f.server.url(QStringLiteral("/bad.xml")).toEncoded());
    else if (kind == QLatin1String("endless"))
        bad = FakeHttpReply::text(QByteArray(64 * 1024, 'x'), "application/rss+xml").withEndlessBody();
    f.serve(QStringLiteral("/bad.xml"), bad);
    Feed* good = f.feed(QStringLiteral("1 good"), f.server.url(QStringLiteral("/ok.xml")).toString());
    Feed* broken = f.feed(QStringLiteral("2 broken"), f.server.url(QStringLiteral("/bad.xml")).toString());
    Feed* atomFeed = f.feed(QStringLiteral("3 atom"), f.server.url(QStringLiteral("/atom.xml")).toString());
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("Built-in RSS: failed to fetch .*/bad.xml")));
    auto op = f.sync();
    QVERIFY(op->isFinished());
    QVERIFY(op->error().isNull());
    QCOMPARE(f.stories(good), (QStringList{"1u", "2u"}));
    QCOMPARE(f.stories(atomFeed), QStringList{"au"});
    QVERIFY(f.stories(broken).isEmpty());
    QVERIFY(f.account->last_sync().isValid());
}

void TestFeedSync::atMostThreeDownloadsAtOnce() {
    FeedFixture f;
    QList<Feed*> feeds;
    for (int i = 0; i < 9; ++i) {
        const QString path = QStringLiteral("/f%1.xml").arg(i);
        const QString base = f.server.url(QStringLiteral("/f%1").arg(i)).toString();
        f.serve(path, FakeHttpReply::text(rss(path, base, {1}), "application/rss+xml").withDelay(300));
        feeds.append(f.feed(QStringLiteral("F%1").arg(i), f.server.url(path).toString()));
    }
    f.sync();
    for (Feed* feed : feeds)
        QCOMPARE(f.stories(feed), QStringList{"1u"});
    // Every request is in flight for at least the reply delay, so more than three arriving within a
    // shorter span would mean more than three downloads at once.
    QList<qint64> times = f.arrivals;
    std::sort(times.begin(), times.end());
    QCOMPARE(times.size(), 9);
    for (int i = 0; i + 3 < times.size(); ++i)
        QVERIFY2(times[i + 3] - times[i] >= 250,
                 qPrintable(QStringLiteral("four requests within %1 ms").arg(times[i + 3] - times[i])));
}

void TestFeedSync::oldReadStoriesDeletedSparingStarredAndSelected() {
    FeedFixture f;
    f.serve(QStringLiteral("/c.xml"),
            FakeHttpReply::text(rss("C", QStringLiteral("http://example.com/c"), {}), "application/rss+xml"));
    Feed* feed = f.feed(QStringLiteral("C"), f.server.url(QStringLiteral("/c.xml")).toString());
    const QDateTime old = Clock::now().addDays(-30);
    QList<FeedStory*> made;
    for (int i = 0; i < 1203; ++i) {
        auto* s = f.main->insertNewObject<FeedStory>(FeedStory::EntityName);
        s->setBookmark_id(QStringLiteral("http://example.com/c/%1").arg(i));
        s->setToOne(QStringLiteral("account"), f.account);
        s->setFeed(feed);
        s->setDate_added(i == 1202 ? Clock::now() : old); // the last one is recent
        s->setIs_archived(i != 1201);                     // 1201 is unread
        made.append(s);
    }
    made[0]->setIs_favorited(true);
    QVERIFY(f.main->save());
    f.delegates->selection = {made[1]->objectID()};
    f.account->setLast_sync_keep_index(4);
    f.sync();
    QStringList left;
    for (ManagedObject* s : feed->stories())
        left.append(s->valueForKey(QStringLiteral("bookmark_id")).toString().section(QLatin1Char('/'), -1));
    left.sort();
    QCOMPARE(left, (QStringList{"0", "1", "1201", "1202"}));
}

void TestFeedSync::cancelEndsDownloadsWithoutLateWrites() {
    FeedFixture f;
    const QString base = f.server.url(QStringLiteral("/s")).toString();
    f.serve(QStringLiteral("/s.xml"),
            FakeHttpReply::text(rss("S", base, {1}), "application/rss+xml").withDelay(60000));
    Feed* feed = f.feed(QStringLiteral("S"), f.server.url(QStringLiteral("/s.xml")).toString());
    FeedSyncOperation::setFeedTimeout(120);
    auto op = f.sync([&](FeedSyncOperation& o) {
        QVERIFY(QTest::qWaitFor([&] { return f.server.requests().size() == 1; }, 30000));
        o.cancel();
    });
    // It ended although the reply never came: the download was cancelled and waited for.
    QVERIFY(op->isFinished());
    QVERIFY(op->error().isNull());
    QVERIFY(f.stories(feed).isEmpty());
    QVERIFY(!f.account->last_sync().isValid());
    QVERIFY(!f.main->hasChanges());
}

void TestFeedSync::feedDeletedDuringDownloadIsGone() {
    FeedFixture f;
    const QString base = f.server.url(QStringLiteral("/d")).toString();
    f.serve(QStringLiteral("/d.xml"),
            FakeHttpReply::text(rss("D", base, {1, 2}), "application/rss+xml").withDelay(500));
    Feed* feed = f.feed(QStringLiteral("D"), f.server.url(QStringLiteral("/d.xml")).toString());
    const ManagedObjectID feedID = feed->objectID();
    f.sync([&](FeedSyncOperation&) {
        QVERIFY(QTest::qWaitFor([&] { return f.server.requests().size() == 1; }, 30000));
        f.main->deleteObject(feed);
        QVERIFY(f.main->save());
    });
    QVERIFY(!f.main->existingObjectWithID(feedID));
    FetchRequest request(FeedStory::EntityName);
    QCOMPARE(f.main->countForFetchRequest(request), 0);
}

void TestFeedSync::subscribeRefusesWhatIsNoWebFeed_data() {
    QTest::addColumn<QString>("url");
    QTest::newRow("spaces") << "http://example.com/a feed";
    QTest::newRow("file") << "file:///etc/passwd";
    QTest::newRow("ftp") << "ftp://127.0.0.1/feed.xml";
    QTest::newRow("no scheme") << "example.com/feed";
    QTest::newRow("empty") << "";
}

void TestFeedSync::subscribeRefusesWhatIsNoWebFeed() {
    QFETCH(QString, url);
    FeedFixture f;
    Error error;
    int calls = 0;
    f.account->serviceObject()->addFeedWithUrl(url, nullptr, [&](const Error& e) {
        ++calls;
        error = e;
    });
    QVERIFY(QTest::qWaitFor([&] { return calls == 1; }, 10000));
    QCOMPARE(error.domain(), QStringLiteral("com.corvalen.Skimlark.Account"));
    QCOMPARE(error.code(), 100);
    QCOMPARE(error.localizedRecoverySuggestion(), QStringLiteral("Failed to add subscription: invalid url"));
    QVERIFY(f.account->feeds().isEmpty());
    QVERIFY(f.server.requests().isEmpty());
}

void TestFeedSync::subscribeStoresTypedUrlAndFirstStories() {
    FeedFixture f;
    const QString base = f.server.url(QStringLiteral("/e")).toString();
    f.serve(QStringLiteral("/e.xml"),
            FakeHttpReply::text(rss("Feed E", base, {1, 2}), "application/rss+xml"));
    Service* service = f.account->serviceObject();
    FeedFolder* folder = nullptr;
    service->addOrRenameFolder(QStringLiteral("News"), nullptr,
                               [&](FeedFolder* made, const Error&) { folder = made; });
    QVERIFY(folder);
    service->addOrRenameFolder(QStringLiteral("Renamed"), folder, [](FeedFolder*, const Error&) {});
    QCOMPARE(folder->title(), QStringLiteral("Renamed"));

    const QString typed = f.server.url(QStringLiteral("/e.xml")).toString();
    for (Folder* target : QList<Folder*>{folder, nullptr}) {
        Error error;
        int calls = 0;
        service->addFeedWithUrl(typed, target, [&](const Error& e) {
            ++calls;
            error = e;
        });
        QVERIFY(QTest::qWaitFor([&] { return calls == 1; }, 10000));
        QVERIFY(error.isNull());
    }
    // No duplicate check: two feeds, one in the folder, one at the top level.
    const QList<ManagedObject*> feeds = f.account->feeds();
    QCOMPARE(feeds.size(), 2);
    int inFolder = 0;
    for (ManagedObject* o : feeds) {
        auto* feed = dynamic_cast<Feed*>(o);
        QCOMPARE(feed->folder_id(), typed);
        QCOMPARE(feed->title(), QStringLiteral("Feed E"));
        QCOMPARE(feed->feed_link(), QStringLiteral("http://example.com/site"));
        QCOMPARE(f.stories(feed), (QStringList{"1u", "2u"}));
        inFolder += feed->feedFolder() == folder ? 1 : 0;
    }
    QCOMPARE(inFolder, 1);
}

QTEST_GUILESS_MAIN(TestFeedSync)
#include "tst_feedsync.moc"
