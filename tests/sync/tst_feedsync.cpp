#include "BookmarkImage.h"
#include "Clock.h"
#include "Content.h"
#include "Dispatch.h"
#include "FakeHttpServer.h"
#include "Feed.h"
#include "FeedFolder.h"
#include "FeedStory.h"
#include "FeedSyncOperation.h"
#include "LogCapture.h"
#include "LocalRSSService.h"
#include "QVDebug.h"
#include "RSSEntry.h"
#include "QVSettingsDefaults.h"
#include "QVSyncManager.h"
#include "SettingsFolder.h"
#include "SyncTestSupport.h"
#include "UserDefaults.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QTcpServer>
#include <QTimeZone>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// One entry of a test document: "<base>/<id>" dated `age` days ago. An unlinked one has only a
// guid that is no address, "tag:<id>".
struct Item {
    QString id;
    double age;
    bool linked = true;
};

// One RSS 2.0 document with the items in the order given.
QByteArray rssOf(const QString& title, const QString& base, const QList<Item>& items) {
    QByteArray out = "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>" + title.toUtf8() +
                     "</title><link>http://example.com/site</link>";
    for (const Item& item : items) {
        const QByteArray link = QStringLiteral("%1/%2").arg(base, item.id).toUtf8();
        const QDateTime date = Clock::now().addSecs(qint64(-item.age * 86400));
        out += "<item><title>Story " + item.id.toUtf8() + "</title>" +
               (item.linked ? "<link>" + link + "</link><guid>" + link + "</guid>"
                            : "<guid isPermaLink=\"false\">tag:" + item.id.toUtf8() + "</guid>") +
               "<pubDate>" +
               QLocale::c().toString(date, QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'")).toUtf8() +
               "</pubDate><description>Text</description></item>";
    }
    return out + "</channel></rss>";
}

// Entries "1", "2", ... dated `ages` days ago, in that order.
QByteArray rss(const QString& title, const QString& base, const QList<double>& ages) {
    QList<Item> items;
    for (double age : ages)
        items.append({QString::number(items.size() + 1), age});
    return rssOf(title, base, items);
}

// An item dated `days` ago whose description shows the image.
QByteArray imageItem(const QString& id, int days, const QString& image) {
    return "<item><title>" + id.toUtf8() + "</title><link>http://example.com/i/" + id.toUtf8() +
           "</link><pubDate>" +
           QLocale::c()
               .toString(Clock::now().addDays(-days), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"))
               .toUtf8() +
           "</pubDate><description><![CDATA[<p><img src=\"" + image.toUtf8() +
           "\"></p>]]></description></item>";
}

QByteArray rssOfItems(const QByteArray& title, const QByteArray& items) {
    return "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>" + title + "</title>" + items +
           "</channel></rss>";
}

// The nice value of each thread the shared pool runs its blocks on. Each block holds its thread
// until all have started, so each has a thread of its own; the pool hands blocks to its idle threads
// before it makes new ones, and it runs at least 64 at once, more than it keeps after a refresh.
QList<int> sharedPoolNiceValues() {
    constexpr int Blocks = 64;
    QMutex mutex;
    QList<int> values;
    QSemaphore started, released, ended;
    for (int i = 0; i < Blocks; ++i)
        DispatchQueue::global().async([&] {
            {
                QMutexLocker lock(&mutex);
                values.append(::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())));
            }
            started.release();
            released.acquire();
            ended.release();
        });
    const bool all = started.tryAcquire(Blocks, 30000);
    released.release(Blocks);
    ended.acquire(Blocks);
    if (!all)
        qWarning("the shared pool did not run %d blocks at once", Blocks);
    return all ? values : QList<int>();
}

QByteArray atom(const QString& base) {
    const QString updated = Clock::now().addSecs(-3600).toString(Qt::ISODate);
    return "<?xml version=\"1.0\"?><feed xmlns=\"http://www.w3.org/2005/Atom\"><title>Atom feed</title>"
           "<entry><title>A</title><link href=\"" +
           base.toUtf8() + "/a\"/><id>" + base.toUtf8() + "/a</id><updated>" + updated.toUtf8() +
           "</updated><summary>x</summary></entry></feed>";
}

// An image cache folder of its own while it lives.
struct ImagesFolder {
    QTemporaryDir dir;
    QString previous = Bookmark::imagesDirectory();
    ImagesFolder() { Bookmark::setImagesDirectory(dir.path()); }
    ~ImagesFolder() { Bookmark::setImagesDirectory(previous); }
    QString cached(const QString& url) const { return BookmarkImage(url, dir.path()).cachedFilePath(); }
};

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
            QTest::qFail("the sync did not end", __FILE__, __LINE__);
        return op;
    }
    // An address on loopback where nothing listens.
    QUrl refusingURL() {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost);
        const quint16 port = probe.serverPort();
        probe.close();
        return QUrl(QStringLiteral("http://127.0.0.1:%1/feed.xml").arg(port));
    }
    // Feeds "/<prefix><n>.xml", each with stories dated one and two days ago, served after the delay.
    QList<Feed*> feeds(const QString& prefix, int count, int delayMs = 0) {
        QList<Feed*> made;
        for (int i = 0; i < count; ++i) {
            const QString path = QStringLiteral("/%1%2.xml").arg(prefix).arg(i);
            const QString base = server.url(QStringLiteral("/%1%2").arg(prefix).arg(i)).toString();
            serve(path,
                  FakeHttpReply::text(rss(path, base, {1, 2}), "application/rss+xml").withDelay(delayMs));
            made.append(feed(QStringLiteral("%1 %2").arg(prefix).arg(i, 2, 10, QLatin1Char('0')),
                             server.url(path).toString()));
        }
        return made;
    }
    qint64 storedStories() { return main->countForFetchRequest(FetchRequest(FeedStory::EntityName)); }
    // An old read story of the feed with the HTML, saved.
    FeedStory* oldStory(Feed* f, const QString& id, const QString& html = QString()) {
        auto* s = main->insertNewObject<FeedStory>(FeedStory::EntityName);
        s->setBookmark_id(id);
        s->setToOne(QStringLiteral("account"), account);
        s->setFeed(f);
        s->setDate_added(Clock::now().addDays(-30));
        s->setIs_archived(true);
        if (!html.isNull())
            s->setHtml(html);
        return s;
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
    void initTestCase() {
        // The debug log is on only when the setting was on at its first use; the log tests read it.
        static SettingsFolder settings;
        UserDefaults::setStandardUserDefaultsFile(QDir(settings.path()).filePath(QStringLiteral("s.ini")));
        UserDefaults::standardUserDefaults().setBool(true, QStringLiteral("LogDebugMessages"));
        QVERIFY(QVDebug::isEnabled());
    }
    void cleanup() {
        Clock::setNow({});
        UserDefaults::standardUserDefaults().removeObjectForKey(QStringLiteral("DaysKeepFeedReadItemsIndex"));
    }
    void firstSyncStoresUnreadReadAndNothingPastKeepDate();
    void schedulerRunsTheBuiltInSync();
    void mergeStopsAtFirstKnownEntry_data();
    void mergeStopsAtFirstKnownEntry();
    void mergeTakesEntriesNewestFirst_data();
    void mergeTakesEntriesNewestFirst();
    void failingFeedsFailAlone_data();
    void failingFeedsFailAlone();
    void feedsTakenByFolderThenTitle_data();
    void feedsTakenByFolderThenTitle();
    void feedListingWaitsOnTheWindowAlikeForManyFeeds();
    void feedAddressPasswordNeverLogged();
    void invalidEntryLoggedWithTitleAndGuid();
    void atMostThreeDownloadsAtOnce();
    void oldReadStoriesDeletedSparingStarredAndSelected();
    void cleanUpSparesStoryChangedMeanwhile_data();
    void cleanUpSparesStoryChangedMeanwhile();
    void cancelEndsDownloadsWithoutLateWrites();
    void cancelAfterFirstBatchWritesNothingMore();
    void feedDeletedDuringDownloadIsGone();
    void feedDeletedDuringDownloadLeftOutOfItsBatch();
    void storiesWrittenWhileMainThreadTurnsNoEvents();
    void imagesOfNewUnreadStoriesCached();
    void sharedPoolKeepsTheProcessPriority();
    void cleanUpReleasesCachedImagesOfDeletedStories();
    void storedCopiesOfAnEntryReducedToOne();
    void entryStoredDuringItsDownloadIsKnown();
    void rowsOfAnEntryMatchItsObjectMapping_data();
    void rowsOfAnEntryMatchItsObjectMapping();
    void subscribeRefusesWhatIsNoWebFeed_data();
    void subscribeRefusesWhatIsNoWebFeed();
    void subscribeStoresTypedUrlAndFirstStories();
};

void TestFeedSync::firstSyncStoresUnreadReadAndNothingPastKeepDate() {
    FeedFixture f;
    UserDefaults::standardUserDefaults().setInteger(5,
                                                    QStringLiteral("DaysKeepFeedReadItemsIndex")); // 14 days
    const QString base = f.server.url(QStringLiteral("/a")).toString();
    // Newer than a week: unread; 7 to 14 days: read; 14 days and more: not stored. The last entry
    // comes after the too old one in the document but is newer: it is stored.
    f.serve(QStringLiteral("/a.xml"),
            FakeHttpReply::text(rss("A", base, {1, 6.5, 8, 13, 15, 2}), "application/rss+xml"));
    Feed* feed = f.feed(QStringLiteral("A"), f.server.url(QStringLiteral("/a.xml")).toString());
    auto op = f.sync();
    QVERIFY(op->error().isNull());
    QCOMPARE(f.stories(feed), (QStringList{"1u", "2u", "3r", "4r", "6u"}));
    QTRY_COMPARE(feed->bookmarkCount(), qint64(3));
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
    const QByteArray second = rssOf("B", base, {{"n1", 0.1}, {"n2", 0.2}, {"1", 1}, {"old1", 2}});
    f.serve(QStringLiteral("/b.xml"), FakeHttpReply::text(second, "application/rss+xml"));
    f.sync();
    QCOMPARE(f.stories(feed), expected);
}

void TestFeedSync::mergeTakesEntriesNewestFirst_data() {
    QTest::addColumn<QStringList>("order"); // of the known entries in the document; entry n is n days old
    QTest::newRow("newest first") << QStringList{"1", "2", "3", "4"};
    QTest::newRow("oldest first") << QStringList{"4", "3", "2", "1"};
    QTest::newRow("shuffled") << QStringList{"3", "1", "4", "2"};
}

void TestFeedSync::mergeTakesEntriesNewestFirst() {
    QFETCH(QStringList, order);
    FeedFixture f;
    const QString base = f.server.url(QStringLiteral("/o")).toString();
    QList<Item> items;
    for (const QString& id : order)
        items.append({id, id.toDouble()});
    f.serve(QStringLiteral("/o.xml"), FakeHttpReply::text(rssOf("O", base, items), "application/rss+xml"));
    Feed* feed = f.feed(QStringLiteral("O"), f.server.url(QStringLiteral("/o.xml")).toString());
    f.sync();
    QCOMPARE(f.stories(feed), (QStringList{"1u", "2u", "3u", "4u"}));

    // Three new entries, each newer than every known one: at the start, in the middle, at the end.
    items.insert(2, {QStringLiteral("middle"), 0.2});
    items.prepend({QStringLiteral("start"), 0.1});
    items.append({QStringLiteral("end"), 0.3});
    f.serve(QStringLiteral("/o.xml"), FakeHttpReply::text(rssOf("O", base, items), "application/rss+xml"));
    auto op = f.sync();
    QVERIFY(op->error().isNull());
    QCOMPARE(f.stories(feed), (QStringList{"1u", "2u", "3u", "4u", "endu", "middleu", "startu"}));
}

void TestFeedSync::failingFeedsFailAlone_data() {
    // What each of the feeds "1", "2", "3" serves: "rss" and "atom" are good feeds, the rest fail.
    QTest::addColumn<QStringList>("kinds");
    QTest::newRow("server error") << QStringList{"rss", "500", "atom"};
    QTest::newRow("garbage") << QStringList{"rss", "garbage", "atom"};
    QTest::newRow("html instead of a feed") << QStringList{"rss", "html", "atom"};
    QTest::newRow("refused connection") << QStringList{"rss", "refused", "atom"};
    QTest::newRow("never answers") << QStringList{"rss", "silent", "atom"};
    QTest::newRow("redirect loop") << QStringList{"rss", "loop", "atom"};
    QTest::newRow("endless body") << QStringList{"rss", "endless", "atom"};
    QTest::newRow("all failing") << QStringList{"500", "html", "refused"};
}

void TestFeedSync::failingFeedsFailAlone() {
    QFETCH(QStringList, kinds);
    FeedFixture f;
    // Why each kind fails, as the account shows it.
    const QHash<QString, QString> reasons{
        {"500", "got 500"}, {"html", "Invalid feed"}, {"refused", "Could not connect to the server."}};
    QList<Feed*> feeds;
    QStringList failures;
    for (int i = 0; i < kinds.size(); ++i) {
        const QString& kind = kinds[i];
        const QString path = QStringLiteral("/feed%1.xml").arg(i + 1);
        const QString base = f.server.url(QStringLiteral("/f%1").arg(i + 1)).toString();
        QUrl url = f.server.url(path);
        if (kind == QLatin1String("rss"))
            f.serve(path, FakeHttpReply::text(rss("Ok", base, {1, 2}), "application/rss+xml"));
        else if (kind == QLatin1String("atom"))
            f.serve(path, FakeHttpReply::text(atom(base), "application/atom+xml"));
        else if (kind == QLatin1String("500"))
            f.serve(path, FakeHttpReply::status(500));
        else if (kind == QLatin1String("garbage"))
            f.serve(path, FakeHttpReply::text("\x01\x02 not a feed <<<", "application/rss+xml"));
        else if (kind == QLatin1String("html"))
            f.serve(path, FakeHttpReply::text("<!DOCTYPE html><html><head><title>Home</title></head>"
                                              "<body><p>Welcome</p></body></html>",
                                              "text/html"));
        else if (kind == QLatin1String("refused"))
            url = f.refusingURL();
        else if (kind == QLatin1String("silent"))
            f.serve(path,
                    FakeHttpReply::text(rss("late", base, {1}), "application/rss+xml").withDelay(60000));
        else if (kind == QLatin1String("loop"))
            f.serve(path, FakeHttpReply::status(302).withHeader("Location", url.toEncoded()));
        else if (kind == QLatin1String("endless"))
            f.serve(path,
                    FakeHttpReply::text(QByteArray(64 * 1024, 'x'), "application/rss+xml").withEndlessBody());
        const QString title = QStringLiteral("%1 %2").arg(i + 1).arg(kind);
        feeds.append(f.feed(title, url.toString()));
        if (kind != QLatin1String("rss") && kind != QLatin1String("atom")) {
            failures.append(title);
            QTest::ignoreMessage(QtWarningMsg,
                                 QRegularExpression(QStringLiteral("^Built-in RSS: failed to fetch %1: ")
                                                        .arg(QRegularExpression::escape(url.toString()))));
        }
    }
    auto op = f.sync();
    QVERIFY(op->isFinished());

    // The run ends with an error naming each failed feed (in the feeds' order) and why it failed.
    const Error error = op->error();
    QCOMPARE(error.localizedDescription(),
             QStringLiteral("%1 of 3 feeds could not be updated").arg(failures.size()));
    const QStringList lines = error.localizedRecoverySuggestion().split(u'\n');
    QCOMPARE(lines.size(), failures.size());
    for (int i = 0; i < failures.size(); ++i) {
        QVERIFY2(lines[i].startsWith(failures[i] + QStringLiteral(": ")) &&
                     lines[i].size() > failures[i].size() + 2,
                 qPrintable(lines[i]));
        const QString kind = failures[i].section(u' ', 1);
        if (reasons.contains(kind))
            QVERIFY2(lines[i].contains(reasons[kind]), qPrintable(lines[i]));
    }
    // The good feeds' stories are kept and only they count as updated; the account keeps its schedule
    // while any feed updated, and is not stamped when every feed failed.
    for (int i = 0; i < kinds.size(); ++i) {
        const QStringList expected = kinds[i] == QLatin1String("rss")    ? QStringList{"1u", "2u"}
                                     : kinds[i] == QLatin1String("atom") ? QStringList{"au"}
                                                                         : QStringList();
        QCOMPARE(f.stories(feeds[i]), expected);
        QCOMPARE(feeds[i]->date_updated().isValid(), !expected.isEmpty());
    }
    QCOMPARE(f.account->last_sync().isValid(), failures.size() < kinds.size());
}

// The feeds are downloaded by their folder's title, then their own, both ignoring case (a feed
// without a folder first): the failures, listed in the feeds' order, show it.
void TestFeedSync::feedsTakenByFolderThenTitle_data() {
    QTest::addColumn<QString>("unsavedRename");
    QTest::addColumn<QStringList>("order");
    // "Alpha" and "alpha" collate as one title: their feeds go by their own titles.
    QTest::newRow("as stored") << QString() << QStringList{"able", "Cherry", "Ant", "banana", "apple", "Zed", "Apple"};
    // A change the window has not saved yet orders the sync all the same.
    QTest::newRow("renamed, unsaved") << QStringLiteral("aardvark")
                                      << QStringList{"able", "Cherry", "Ant", "banana", "aardvark", "apple", "Apple"};
}

void TestFeedSync::feedsTakenByFolderThenTitle() {
    QFETCH(QString, unsavedRename);
    QFETCH(QStringList, order);
    FeedFixture f;
    f.serve(QStringLiteral("/gone.xml"), FakeHttpReply::status(500));
    const QString url = f.server.url(QStringLiteral("/gone.xml")).toString();
    QHash<QString, FeedFolder*> folders;
    const QList<QPair<QString, QString>> made{{"beta", "Zed"},   {"Alpha", "banana"}, {"", "Cherry"},
                                              {"beta", "apple"}, {"", "able"},        {"Gamma", "Apple"},
                                              {"alpha", "Ant"}};
    Feed* first = nullptr;
    for (const auto& [folderTitle, title] : made) {
        Feed* feed = f.feed(title, url);
        if (!first)
            first = feed;
        if (folderTitle.isEmpty())
            continue;
        FeedFolder*& folder = folders[folderTitle];
        if (!folder) {
            folder = f.main->insertNewObject<FeedFolder>(FeedFolder::EntityName);
            folder->setTitle(folderTitle);
            folder->setToOne(QStringLiteral("account"), f.account);
        }
        feed->setFeedFolder(folder);
    }
    QVERIFY(f.main->save());
    if (!unsavedRename.isEmpty())
        first->setTitle(unsavedRename);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Built-in RSS: failed to fetch ")));
    for (int i = 1; i < made.size(); ++i)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Built-in RSS: failed to fetch ")));
    auto op = f.sync();
    QStringList taken;
    for (const QString& line : op->error().localizedRecoverySuggestion().split(u'\n'))
        taken.append(line.section(QStringLiteral(": "), 0, 0));
    QCOMPARE(taken, order);
}

void TestFeedSync::feedListingWaitsOnTheWindowAlikeForManyFeeds() {
    // The blocks the window's thread runs for a sync whose feeds are none to download (nothing else
    // comes to it meanwhile): as many for 24 feeds in 8 folders as for 3 in one. Reading the feeds
    // through the window's context took a turn of it for the feeds, their folders and each folder's
    // title.
    auto blocksOfSync = [](int folderCount, int feedCount) {
        FeedFixture f;
        QList<FeedFolder*> folders;
        for (int i = 0; i < folderCount; ++i) {
            auto* folder = f.main->insertNewObject<FeedFolder>(FeedFolder::EntityName);
            folder->setTitle(QStringLiteral("Folder %1").arg(i));
            folder->setToOne(QStringLiteral("account"), f.account);
            folders.append(folder);
        }
        for (int i = 0; i < feedCount; ++i)
            f.feed(QStringLiteral("Feed %1").arg(i), QStringLiteral("file:///feed%1.xml").arg(i))
                ->setFeedFolder(folders.at(i % folderCount));
        if (!f.main->save())
            return -1;
        // The saves' own notices first.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        struct Counter : QObject {
            int blocks = 0;
            bool eventFilter(QObject* watched, QEvent* event) override {
                if (watched == QCoreApplication::instance() && event->type() == QEvent::MetaCall)
                    ++blocks;
                return false;
            }
        } counter;
        QCoreApplication::instance()->installEventFilter(&counter);
        const auto op = f.sync();
        QCoreApplication::instance()->removeEventFilter(&counter);
        return op->error().isNull() && f.account->last_sync().isValid() ? counter.blocks : -1;
    };
    const int few = blocksOfSync(1, 3);
    QVERIFY(few > 0);
    QCOMPARE(blocksOfSync(8, 24), few);
}

void TestFeedSync::feedAddressPasswordNeverLogged() {
    FeedFixture f;
    f.serve(QStringLiteral("/private.xml"), FakeHttpReply::status(500));
    QUrl address = f.server.url(QStringLiteral("/private.xml"));
    address.setUserName(QStringLiteral("user"));
    address.setPassword(QStringLiteral("pw"));
    // No title: the error names the feed by its address.
    f.feed(QString(), address.toString());
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Built-in RSS: failed to fetch ")));
    LogCapture log;
    auto op = f.sync();
    const QString text = log.text();
    QVERIFY2(text.contains(QStringLiteral("failed to fetch http://")), qPrintable(text));
    QVERIFY2(!text.contains(QStringLiteral("pw")), qPrintable(text));
    QVERIFY(op->error());
    QVERIFY(op->error().localizedRecoverySuggestion().contains(QStringLiteral("/private.xml")));
    QVERIFY(!op->error().localizedRecoverySuggestion().contains(QStringLiteral("pw")));
}

void TestFeedSync::invalidEntryLoggedWithTitleAndGuid() {
    FeedFixture f;
    const QString base = f.server.url(QStringLiteral("/v")).toString();
    f.serve(QStringLiteral("/v.xml"),
            FakeHttpReply::text(rssOf("V", base, {{"1", 1}, {"nolink", 2, false}}), "application/rss+xml"));
    Feed* feed = f.feed(QStringLiteral("V"), f.server.url(QStringLiteral("/v.xml")).toString());
    // An entry without an address is skipped, and the log says which one it was.
    QTest::ignoreMessage(QtInfoMsg,
                         QRegularExpression(QStringLiteral(
                             "^Built-in RSS: validation failed for story: .*Story nolink.*tag:nolink")));
    f.sync();
    QCOMPARE(f.stories(feed), QStringList{"1u"});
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

void TestFeedSync::cleanUpSparesStoryChangedMeanwhile_data() {
    QTest::addColumn<QString>("change");
    QTest::newRow("starred") << "star";
    QTest::newRow("marked unread") << "unread";
    QTest::newRow("selected") << "select";
}

void TestFeedSync::cleanUpSparesStoryChangedMeanwhile() {
    QFETCH(QString, change);
    FeedFixture f;
    f.serve(QStringLiteral("/k.xml"),
            FakeHttpReply::text(rss("K", QStringLiteral("http://example.com/k"), {}), "application/rss+xml"));
    Feed* feed = f.feed(QStringLiteral("K"), f.server.url(QStringLiteral("/k.xml")).toString());
    QList<FeedStory*> old;
    for (int i = 0; i < 3; ++i) {
        auto* s = f.main->insertNewObject<FeedStory>(FeedStory::EntityName);
        s->setBookmark_id(QStringLiteral("http://example.com/k/%1").arg(i));
        s->setToOne(QStringLiteral("account"), f.account);
        s->setFeed(feed);
        s->setDate_added(Clock::now().addDays(-30));
        s->setIs_archived(true);
        old.append(s);
    }
    f.account->setLast_sync_keep_index(4);
    QVERIFY(f.main->save());
    const ManagedObjectID keptID = old[1]->objectID();
    // The clean-up asks for the selection before it looks for old stories and again before it is
    // done with them: the user's change falls between, saved on the main context.
    f.delegates->onSelectionAsked = [&](int call) {
        if (call != 2)
            return;
        if (change == QLatin1String("star"))
            old[1]->setIs_favorited(true);
        else if (change == QLatin1String("unread"))
            old[1]->setIs_archived(false);
        else
            f.delegates->selection = {keptID};
        QVERIFY(f.main->save());
    };
    f.sync();
    QVERIFY(f.delegates->selectionAsked >= 2);
    auto* kept = dynamic_cast<FeedStory*>(f.main->existingObjectWithID(keptID));
    QVERIFY(kept);
    QCOMPARE(kept->is_favorited(), change == QLatin1String("star"));
    QCOMPARE(kept->is_archived(), change != QLatin1String("unread"));
    QCOMPARE(f.stories(feed), QStringList{kept->is_archived() ? "1r" : "1u"});
    QVERIFY(!f.main->hasChanges());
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

void TestFeedSync::cancelAfterFirstBatchWritesNothingMore() {
    FeedFixture f;
    const QList<Feed*> feeds = f.feeds(QStringLiteral("g"), 2 * FeedSyncOperation::FeedsPerBatch);
    FeedSyncOperation* running = nullptr;
    qint64 storedAtCancel = -1;
    // The first batch announces itself; the user cancels right then.
    f.delegates->onUpdated = [&] {
        if (storedAtCancel >= 0)
            return;
        running->cancel();
        storedAtCancel = f.storedStories();
    };
    auto op = f.sync([&](FeedSyncOperation& o) { running = &o; });
    QVERIFY(op->isFinished());
    QCOMPARE(storedAtCancel, qint64(2 * FeedSyncOperation::FeedsPerBatch));
    QTest::qWait(300);
    QCOMPARE(f.storedStories(), storedAtCancel);
    int stamped = 0;
    for (Feed* feed : feeds) {
        const int stories = f.stories(feed).size();
        QVERIFY(stories == 0 || stories == 2);
        QCOMPARE(feed->date_updated().isValid(), stories > 0);
        stamped += stories > 0 ? 1 : 0;
    }
    QCOMPARE(stamped, FeedSyncOperation::FeedsPerBatch);
    QCOMPARE(f.delegates->updated.load(), 1);
    QVERIFY(op->error().isNull());
    QVERIFY(!f.account->last_sync().isValid());
    QVERIFY(!f.main->hasChanges());
}

void TestFeedSync::feedDeletedDuringDownloadLeftOutOfItsBatch() {
    FeedFixture f;
    QList<Feed*> feeds;
    for (const QString& name : {QStringLiteral("x"), QStringLiteral("y")}) {
        const QString path = QStringLiteral("/%1.xml").arg(name);
        f.serve(path, FakeHttpReply::text(rss(name, f.server.url("/" + name).toString(), {1, 2}),
                                          "application/rss+xml")
                          .withDelay(500));
        feeds.append(f.feed(name, f.server.url(path).toString()));
    }
    const ManagedObjectID goneID = feeds[0]->objectID();
    f.sync([&](FeedSyncOperation&) {
        QVERIFY(QTest::qWaitFor([&] { return f.server.requests().size() == 2; }, 30000));
        f.main->deleteObject(feeds[0]);
        QVERIFY(f.main->save());
    });
    // The other feed of the same batch is written all the same.
    QVERIFY(!f.main->existingObjectWithID(goneID));
    QCOMPARE(f.stories(feeds[1]), (QStringList{"1u", "2u"}));
    QVERIFY(feeds[1]->date_updated().isValid());
    QCOMPARE(f.storedStories(), qint64(2));
}

void TestFeedSync::storiesWrittenWhileMainThreadTurnsNoEvents() {
    FeedFixture f;
    // Each reply comes well after the main thread has stopped.
    const QList<Feed*> feeds = f.feeds(QStringLiteral("w"), FeedSyncOperation::FeedsPerBatch + 1, 300);
    const qint64 firstBatch = 2 * FeedSyncOperation::FeedsPerBatch;
    std::atomic<qint64> stored{0};
    auto op = f.sync([&](FeedSyncOperation&) {
        QVERIFY(QTest::qWaitFor([&] { return !f.server.requests().isEmpty(); }, 30000));
        // From the first download on the main thread waits on a semaphore and runs nothing, while a
        // thread of the test watches the store: the merge and the first batch's write must get there
        // without the main thread. The batch's announcement then waits for it, so the last feed
        // is not written yet.
        QSemaphore written;
        std::unique_ptr<QThread> watcher(QThread::create([&] {
            QElapsedTimer waited;
            waited.start();
            while (stored < firstBatch && waited.elapsed() < 30000) {
                QThread::msleep(20);
                f.main->readStoredRows([&](BatchReader& reader) {
                    stored = reader.fetch(FetchRequest(FeedStory::EntityName), {}, nullptr).size();
                    return true;
                });
            }
            written.release();
        }));
        watcher->start();
        written.acquire();
        watcher->wait();
    });
    QCOMPARE(stored.load(), firstBatch);
    QVERIFY(op->error().isNull());
    for (Feed* feed : feeds)
        QCOMPARE(f.stories(feed), (QStringList{"1u", "2u"}));
    QVERIFY(f.account->last_sync().isValid());
}

void TestFeedSync::imagesOfNewUnreadStoriesCached() {
    FeedFixture f;
    ImagesFolder images;
    UserDefaults::standardUserDefaults().setInteger(5, QStringLiteral("DaysKeepFeedReadItemsIndex"));
    f.account->preferences()->setValueForKey(true, QStringLiteral("cacheImages"));
    f.server.route("GET", "/new.png", FakeHttpReply::text("\x89PNG new", "image/png"));
    f.server.route("GET", "/old.png", FakeHttpReply::text("\x89PNG old", "image/png"));
    const QString newImage = f.server.url(QStringLiteral("/new.png")).toString();
    const QString oldImage = f.server.url(QStringLiteral("/old.png")).toString();
    // A story of yesterday, unread, and one of ten days ago that the first sync stores read.
    f.serve(QStringLiteral("/i.xml"),
            FakeHttpReply::text(rssOfItems("I", imageItem(QStringLiteral("new"), 1, newImage) +
                                                    imageItem(QStringLiteral("old"), 10, oldImage)),
                                "application/rss+xml"));
    Feed* feed = f.feed(QStringLiteral("I"), f.server.url(QStringLiteral("/i.xml")).toString());
    f.sync();
    QCOMPARE(f.stories(feed), (QStringList{"newu", "oldr"}));
    QTRY_VERIFY(QFile::exists(images.cached(newImage)));
    QVERIFY(!QFile::exists(images.cached(oldImage)));
    for (const FakeHttpRequest& request : f.server.requests())
        QVERIFY(!request.path.endsWith(QLatin1String("/old.png")));
}

// The download threads run at a lower priority, which a thread takes from the one that makes it and
// an unprivileged thread cannot raise again. The shared pool, which runs the window's list loads,
// counts and searches, gets no thread from them nor from one they made: after a refresh whose
// batches start image downloads, each reply handed on to the pool, all its threads run at the
// process's priority.
void TestFeedSync::sharedPoolKeepsTheProcessPriority() {
    FeedFixture f;
    ImagesFolder images;
    f.account->preferences()->setValueForKey(true, QStringLiteral("cacheImages"));
    // A batch's worth of feeds, so that a download thread writes it, with many images each.
    QStringList imageURLs;
    for (int n = 0; n < FeedSyncOperation::FeedsPerBatch; ++n) {
        QByteArray items;
        for (int i = 0; i < 8; ++i) {
            const QString path = QStringLiteral("/img%1-%2.png").arg(n).arg(i);
            f.server.route("GET", path, FakeHttpReply::text("\x89PNG", "image/png"));
            imageURLs.append(f.server.url(path).toString());
            items += imageItem(QStringLiteral("%1-%2").arg(n).arg(i), 1, imageURLs.last());
        }
        const QString feed = QStringLiteral("/p%1.xml").arg(n);
        f.serve(feed, FakeHttpReply::text(rssOfItems("P", items), "application/rss+xml"));
        f.feed(QStringLiteral("P%1").arg(n), f.server.url(feed).toString());
    }
    QVERIFY(f.sync()->error().isNull());
    for (const QString& url : std::as_const(imageURLs))
        QTRY_VERIFY(QFile::exists(images.cached(url)));
    const int processNice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::getpid()));
    const QList<int> nices = sharedPoolNiceValues();
    QVERIFY(!nices.isEmpty());
    QCOMPARE(nices.count(processNice), nices.size());
}

void TestFeedSync::cleanUpReleasesCachedImagesOfDeletedStories() {
    FeedFixture f;
    ImagesFolder images;
    f.serve(QStringLiteral("/r.xml"),
            FakeHttpReply::text(rss("R", QStringLiteral("http://example.com/r"), {}), "application/rss+xml"));
    Feed* feed = f.feed(QStringLiteral("R"), f.server.url(QStringLiteral("/r.xml")).toString());
    // The deleted story's own image goes; the one it shares with a starred story stays.
    const QString own = QStringLiteral("http://example.com/own.png");
    const QString shared = QStringLiteral("http://example.com/shared.png");
    f.oldStory(feed, QStringLiteral("http://example.com/r/gone"),
               QStringLiteral("<img src=\"%1\"><img src=\"%2\">").arg(own, shared));
    f.oldStory(feed, QStringLiteral("http://example.com/r/starred"),
               QStringLiteral("<img src=\"%1\">").arg(shared))
        ->setIs_favorited(true);
    f.account->setLast_sync_keep_index(4);
    QVERIFY(f.main->save());
    for (const QString& url : {own, shared}) {
        QFile file(images.cached(url));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("image");
    }
    f.sync();
    QCOMPARE(f.stories(feed), QStringList{"starredr"});
    QVERIFY(!QFile::exists(images.cached(own)));
    QVERIFY(QFile::exists(images.cached(shared)));
}

void TestFeedSync::storedCopiesOfAnEntryReducedToOne() {
    FeedFixture f;
    const QString base = f.server.url(QStringLiteral("/t")).toString();
    f.serve(QStringLiteral("/t.xml"), FakeHttpReply::text(rss("T", base, {1}), "application/rss+xml"));
    Feed* feed = f.feed(QStringLiteral("T"), f.server.url(QStringLiteral("/t.xml")).toString());
    for (int copy = 0; copy < 3; ++copy) {
        auto* s = f.main->insertNewObject<FeedStory>(FeedStory::EntityName);
        s->setBookmark_id(base + QStringLiteral("/1"));
        s->setToOne(QStringLiteral("account"), f.account);
        s->setFeed(feed);
        s->setDate_added(Clock::now().addDays(-1 - copy));
        s->setIs_archived(false);
    }
    f.account->setLast_sync_keep_index(4);
    QVERIFY(f.main->save());
    f.sync();
    QCOMPARE(f.stories(feed), QStringList{"1u"});
    QCOMPARE(f.storedStories(), qint64(1));
}

void TestFeedSync::entryStoredDuringItsDownloadIsKnown() {
    // The merge asks the store for the feed's copies once the document is in: an entry stored while
    // the feed downloads is known, not stored a second time.
    FeedFixture f;
    const QString base = f.server.url(QStringLiteral("/k")).toString();
    Feed* feed = f.feed(QStringLiteral("K"), f.server.url(QStringLiteral("/k.xml")).toString());
    const FakeHttpReply reply = FakeHttpReply::text(rss("K", base, {1, 2}), "application/rss+xml");
    f.server.route("GET", QStringLiteral("/k.xml"), [&f, feed, base, reply](const FakeHttpRequest&) {
        DispatchQueue::main().sync([&] {
            auto* s = f.main->insertNewObject<FeedStory>(FeedStory::EntityName);
            s->setBookmark_id(base + QStringLiteral("/1"));
            s->setToOne(QStringLiteral("account"), f.account);
            s->setFeed(feed);
            s->setDate_added(Clock::now().addDays(-1));
            s->setIs_archived(true);
            f.main->save();
        });
        return reply;
    });
    f.sync();
    QCOMPARE(f.stories(feed), (QStringList{"1r", "2u"}));
    QCOMPARE(f.storedStories(), qint64(2));
}

void TestFeedSync::rowsOfAnEntryMatchItsObjectMapping_data() {
    QTest::addColumn<QString>("content");
    QTest::addColumn<QString>("summary");
    QTest::addColumn<QString>("author");
    QTest::addColumn<QDateTime>("date");
    const QDateTime now = QDateTime(QDate(2026, 3, 1), QTime(12, 0), QTimeZone::utc());
    QTest::newRow("content and author") << "<p>Body &amp; more</p>"
                                        << "<p>Short</p>"
                                        << "Ann" << now.addDays(-1);
    QTest::newRow("summary only") << QString() << "<p>Short</p>" << QString() << now.addDays(-2);
    QTest::newRow("no text, no date") << QString() << QString() << QString() << QDateTime();
    QTest::newRow("future date") << "x" << QString() << "" << now.addDays(3);
}

void TestFeedSync::rowsOfAnEntryMatchItsObjectMapping() {
    QFETCH(QString, content);
    QFETCH(QString, summary);
    QFETCH(QString, author);
    QFETCH(QDateTime, date);
    Clock::setNow(QDateTime(QDate(2026, 3, 1), QTime(12, 0), QTimeZone::utc()));
    FeedFixture f;
    Feed* feed = f.feed(QStringLiteral("M"), QStringLiteral("http://example.com/m.xml"));
    auto* folder = f.main->insertNewObject<FeedFolder>(FeedFolder::EntityName);
    folder->setToOne(QStringLiteral("account"), f.account);
    feed->setFeedFolder(folder);
    QVERIFY(f.main->save());
    RSSEntry entry;
    entry.setTitle(QStringLiteral("Title"));
    entry.setUrl(QStringLiteral("http://example.com/m/1"));
    entry.setContent(content);
    entry.setSummary(summary);
    entry.setAuthor(author);
    entry.setDate(date);

    auto* mapped = f.main->insertNewObject<FeedStory>(FeedStory::EntityName);
    mapped->setToOne(QStringLiteral("account"), f.account);
    mapped->setFeed(feed);
    mapped->mapFromRSSEntry(entry);
    QVERIFY(f.main->save());
    BatchRequest batch;
    const ManagedObjectID id =
        FeedStory::insertRows(batch, f.main.get(), FeedStory::valuesFromRSSEntry(entry),
                              {f.account->objectID(), feed->objectID(), {folder->objectID()}});
    QVERIFY(f.main->executeBatchRequest(batch));
    auto* written = dynamic_cast<FeedStory*>(f.main->existingObjectWithID(id));
    QVERIFY(written);

    for (const auto& property : mapped->entity()->properties()) {
        if (property.isRelationship)
            continue;
        const QVariant a = mapped->ManagedObject::valueForKey(property.name);
        const QVariant b = written->ManagedObject::valueForKey(property.name);
        QVERIFY2(a == b && a.isValid() == b.isValid(), qPrintable(property.name));
    }
    QCOMPARE(written->html(), mapped->html());
    QCOMPARE(written->html().isNull(), mapped->html().isNull());
    QCOMPARE(written->preview_text(), mapped->preview_text());
    QCOMPARE(written->account(), mapped->account());
    QCOMPARE(written->feed(), feed);
    QCOMPARE(written->content()->toOne(QStringLiteral("bookmark")), static_cast<ManagedObject*>(written));
    QCOMPARE(written->toManyIDs(QStringLiteral("folders")), mapped->toManyIDs(QStringLiteral("folders")));
    QVERIFY(written->toManyIDs(QStringLiteral("folders")).contains(folder->objectID()));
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
