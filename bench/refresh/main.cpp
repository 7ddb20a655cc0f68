// Refresh of feeds served on loopback by the built-in account's sync, each run in a child process
// of its own (so its peak resident memory is its own), against newsboat on the same feeds:
// - 500 feeds of 50 entries into a fresh store (cold), then again with nothing changed (warm);
// - 2,000 feeds of 50 entries, cold;
// - 200 feeds of 500 entries (items shaped like real ones, about 1.2 KB each) into an empty store with the
// window's model side attached (the source
//   outline and the article list observing the main context), offscreen: peak memory;
// - how long a 10 ms timer on our main thread waited beyond its interval during the cold 500x50 run;
// - the program itself (its controller and main window, offscreen, an empty profile with the built-in
//   account) importing the 200x500 feeds as OPML and refreshing them with "RSS News" shown in the
//   article list and the article pane made: seconds until every story is stored and the program is
//   idle, the longest stall of a 10 ms timer on the window's thread, the peak resident memory of its
//   process tree (the web engine's processes with it) against a desktop reader's on the same feeds, and
//   the store's size on disk against a bare SQLite table of the same stories and, the program still
//   running, against the feeds' bytes;
// - the program's same refresh twice more, on a private X display (Xvfb) where one can be started,
//   nine articles clicked one after the other while it runs (from its first listed rows on) and once
//   it has ended: the median of the milliseconds from a click to the article's own page drawn in the
//   article pane, against the clicks made idle; and the same two again with 500,000 read stories of
//   1,000 more feeds (answering with nothing new) stored before, the store made once and kept in the
//   benchmarks' cache folder. Beside each, the clicks lost during the refresh (the list read again
//   took the article's selection before its page came: made again, left out of the median); the
//   click line holds only when none was.
// Every child's end is checked (exit status, signal, time limit) and so is its work (each feed
// fetched; our store holding every entry): a measure whose run failed prints no figure.
#include "Account.h"
#include "AppController.h"
#include "ArticlePaneLoader.h"
#include "BookmarksPanelView.h"
#include "BookmarksPanelViewController.h"
#include "ChildProcess.h"
#include "DisplayOpenGL.h"
#include "FakeHttpServer.h"
#include "FreedMemory.h"
#include "Feed.h"
#include "FeedStory.h"
#include "FeedSyncOperation.h"
#include "MainWindowController.h"
#include "ManagedObjectContext.h"
#include "OperationQueue.h"
#include "ProgramWindow.h"
#include "PersistentStoreCoordinator.h"
#include "QVBookmarkTableView.h"
#include "QVDataManager.h"
#include "QVFeedMapper.h"
#include "QVSettingsDefaults.h"
#include "QVSyncManager.h"
#include "ScaleStore.h"
#include "ServiceFactory.h"
#include "ServicesOutlineViewController.h"
#include "SkimlarkModel.h"
#include "SmartFolder.h"
#include "SmartFolderHooks.h"
#include "UserDefaults.h"
#include "XServer.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImage>
#include <QLocale>
#include <QMainWindow>
#include <QMouseEvent>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>
#include <QWindow>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <functional>
#include <optional>
#include <random>
#include <sqlite3.h>
#include <unistd.h>

namespace {

using benchchild::Measure;
using benchchild::Run;
using programwindow::rowOf;
using programwindow::waitFor;

// Feeds of one size, served under /<name>/feed/<n>.xml.
struct FeedSet {
    const char* name;
    int feeds;
    int entries;
    // Items shaped like real ones (see realItem), else a short title and 400 bytes of description.
    bool realItems = false;
};
constexpr FeedSet Regular{"regular", 500, 50};
constexpr FeedSet Many{"many", 2000, 50};
constexpr FeedSet Long{"long", 200, 500, true};

// The longest a child may take before it is killed and its measures dropped.
constexpr int TimeLimitS = 240;
// The same with half a million stories stored before.
constexpr int StoredTimeLimitS = 900;
constexpr qint64 StoredStories = 500000;
// Articles clicked in a run, during the refresh or idle.
constexpr int ClicksPerRun = 9;
// The budget of the main thread's longest stall.
constexpr double MainBlockBudgetMs = 50;
// The peak resident memory of a desktop feed reader's process tree during the 200x500 refresh.
constexpr double PeerPeakMB = 480;

// What real feeds' items weigh on average, title, link and description: 200x500 of them are about
// 123 MB of feed text.
constexpr int RealItemBytes = 1230;

// An item shaped like a real one, about RealItemBytes long: a headline of common words, an address
// carrying it, and paragraphs of escaped HTML with a link in them, the words drawn at random (the same
// for the same story) so that no two stories read alike.
QByteArray realItem(const QByteArray& link, int n, const QByteArray& date, std::minstd_rand& random) {
    static const QList<QByteArray> words =
        QByteArray("the of and to in a is that for it as was with be by on not he this are or his from at "
                   "which but have an they you were her she there been one all we their has would when "
                   "what more about will if no out so said who them some could him into its then two time "
                   "only new other people year city council report market water school health police "
                   "government company season players team project research study university energy "
                   "climate election minister court judge record price workers families children music "
                   "film festival weather storm bridge railway station hospital doctors patients budget "
                   "million percent increase decision announced according however during against between "
                   "through after before because another several number public service local national")
            .split(' ');
    auto word = [&] { return words.at(int(random() % words.size())); };
    auto sentence = [&](int count) {
        QByteArray out = word();
        out[0] = char(std::toupper(out[0]));
        for (int i = 1; i < count; ++i)
            out += ' ' + word();
        return out;
    };
    const QByteArray title = "Story " + QByteArray::number(n) + ": " + sentence(6 + int(random() % 5));
    QByteArray slug;
    for (const QByteArray& w : title.split(' ').mid(2, 5))
        slug += (slug.isEmpty() ? "" : "-") + w.toLower();
    const QByteArray address = link + "/" + slug;
    QByteArray item = "<item><title>" + title + "</title><link>" + address + "</link><guid>" + address +
                      "</guid><pubDate>" + date + "</pubDate><description></description></item>";
    QByteArray description;
    for (int paragraph = 0; item.size() + description.size() < RealItemBytes; ++paragraph) {
        description += "&lt;p&gt;";
        if (paragraph == 1)
            description += "&lt;a href=&quot;" + address + "&quot;&gt;" + sentence(3) + "&lt;/a&gt; ";
        for (int s = 0; s < 3 && item.size() + description.size() < RealItemBytes; ++s)
            description += sentence(8 + int(random() % 10)) + ". ";
        description += "&lt;/p&gt;";
    }
    return item.insert(item.indexOf("</description>"), description);
}

QByteArray document(const FeedSet& set, int feed, quint16 port) {
    QByteArray out = "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Feed " +
                     QByteArray::number(feed) + "</title><link>http://127.0.0.1/</link>";
    const QDateTime now = QDateTime::currentDateTimeUtc();
    std::minstd_rand random(feed + 1);
    for (int n = 0; n < set.entries; ++n) {
        const QByteArray link = "http://127.0.0.1:" + QByteArray::number(port) + "/story/" + set.name + "/" +
                                QByteArray::number(feed) + "/" + QByteArray::number(n);
        const QDateTime date = now.addSecs(-qint64(n + 1) * (6 * 86400 / (set.entries + 1)));
        const QByteArray pubDate =
            QLocale::c().toString(date, QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'")).toUtf8();
        if (set.realItems) {
            out += realItem(link, n, pubDate, random);
            continue;
        }
        out += "<item><title>Story " + QByteArray::number(n) + "</title><link>" + link + "</link><guid>" +
               link + "</guid><pubDate>" + pubDate + "</pubDate><description>&lt;p&gt;" +
               QByteArray(400, 'x') + "&lt;/p&gt;</description></item>";
    }
    return out + "</channel></rss>";
}

QString feedPath(const FeedSet& set, int feed) {
    return QStringLiteral("/%1/feed/%2.xml").arg(QLatin1String(set.name)).arg(feed);
}

// ---- the child: our refresh in this process

// The window's model side as the program attaches it: the source outline over the account and the
// article list showing the first feed, both following the main context's changes; shown offscreen.
struct WindowModels {
    QWidget window;
    QTreeView* outline = new QTreeView;
    ServicesOutlineViewController outlineModel;
    BookmarksPanelView* list;

    WindowModels(ManagedObjectContext* context, Account* account, Feed* shown)
        : outlineModel(outline, false, false, {account}), list(new BookmarksPanelView(context)) {
        auto* layout = new QHBoxLayout(&window);
        layout->addWidget(outline);
        layout->addWidget(list, 1);
        outline->expandAll();
        list->bookmarksPanelViewController()->setSelectedFolder(shown);
        window.resize(1200, 800);
        window.show();
    }
};

// The store folder, the feeds' address prefix and count come in the environment; prints
// "key=value" lines: the refresh's seconds, the main thread's longest stall, the stories stored.
int runOurs() {
    const QString dir = qEnvironmentVariable("SKIM_REFRESH_STORE");
    const QString prefix = qEnvironmentVariable("SKIM_REFRESH_PREFIX");
    const int feeds = qEnvironmentVariableIntValue("SKIM_REFRESH_FEEDS");
    UserDefaults::setStandardUserDefaultsFile(dir + QStringLiteral("/Skimlark.ini"));
    QVSettingsDefaults::registerUserDefaults(UserDefaults::standardUserDefaults());
    auto model = SkimlarkModel::makeModel();
    SkimlarkModel::installEntityClasses(*model);
    ServiceFactory::registerWithAccounts();
    PersistentStoreCoordinator coordinator(model);
    Error error;
    if (!coordinator.addPersistentStoreWithType(PersistentStore::SQLiteStoreType,
                                                dir + QStringLiteral("/store"), &error))
        return 2;
    ManagedObjectContext main(ManagedObjectContext::ConcurrencyType::MainQueue);
    main.setPersistentStoreCoordinator(&coordinator);
    Account* account = Account::localRSSAccount(&main);
    if (!account) {
        account = main.insertNewObject<Account>(Account::EntityName);
        account->setTitle(QStringLiteral("Feeds"));
        account->setServiceType(7);
        for (int i = 0; i < feeds; ++i) {
            auto* feed = main.insertNewObject<Feed>(Feed::EntityName);
            feed->setTitle(QStringLiteral("Feed %1").arg(i));
            feed->setFolder_id(prefix + QStringLiteral("%1.xml").arg(i));
            feed->setToOne(QStringLiteral("account"), account);
        }
        main.save();
    }
    std::optional<WindowModels> window;
    if (qEnvironmentVariableIsSet("SKIM_REFRESH_WINDOW")) {
        FetchRequest first(Feed::EntityName);
        first.setPredicate(
            Predicate::parse(QStringLiteral("folder_id == %@"), {prefix + QStringLiteral("0.xml")}));
        const QList<ManagedObject*> shown = main.executeFetchRequest(first);
        window.emplace(&main, account, shown.isEmpty() ? nullptr : dynamic_cast<Feed*>(shown.first()));
    }

    QElapsedTimer timer;
    timer.start();
    auto op = std::make_shared<FeedSyncOperation>(account);
    OperationQueue queue;
    queue.addOperation(op);
    // Block in the event loop (the sync hops onto this thread); a 10 ms timer looks for the end and
    // notes how late it comes: the longest the main thread was kept from its events.
    QEventLoop loop;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    constexpr qint64 IntervalNs = 10'000'000;
    qint64 lastTickNs = 0, longestStallNs = 0;
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        const qint64 nowNs = timer.nsecsElapsed();
        longestStallNs = std::max(longestStallNs, nowNs - lastTickNs - IntervalNs);
        lastTickNs = nowNs;
        if (op->isFinished())
            loop.quit();
    });
    tick.start(10);
    loop.exec();
    std::printf("seconds=%.3f\nmain_block_ms=%.1f\n", timer.elapsed() / 1000.0, longestStallNs / 1e6);
    std::printf("stories=%lld\n",
                static_cast<long long>(main.countForFetchRequest(FetchRequest(FeedStory::EntityName))));
    if (!op->error().isNull())
        std::printf("error=%s\n", qPrintable(op->error().localizedDescription()));
    if (window) {
        // The list's last update after the final save.
        QCoreApplication::processEvents();
        const auto& rows = window->list->bookmarksPanelViewController()->tableContents();
        std::printf("listed=%lld\n",
                    static_cast<long long>(std::count_if(
                        rows.begin(), rows.end(), [](const auto& row) { return row.bookmark != nullptr; })));
    }
    std::fflush(stdout);
    // Ends as the program does when it quits: the window and the sync (and its child context) let
    // go of, and that context ended, before the main context and the store go.
    window.reset();
    op.reset();
    return ManagedObjectContext::waitForChildContexts(10000) ? 0 : 4;
}

// The size of every file of the store: the store file, its write-ahead log and the log's index (the
// program's data folder holds them side by side); in MB.
double storeFilesMB(const QString& storeFile) {
    qint64 bytes = 0;
    for (const char* suffix : {"", "-wal", "-shm", "-journal"})
        bytes += QFileInfo(storeFile + QLatin1String(suffix)).size();
    return bytes / 1e6;
}

// ---- the child: the program itself

// The profile folder, the OPML file and the stories expected come in the environment (the XDG
// folders too); prints "key=value" lines: the refresh's seconds, the longest stall, the stories
// stored and listed.
int runProgram() {
    const QString home = qEnvironmentVariable("SKIM_REFRESH_APP");
    const QString opml = qEnvironmentVariable("SKIM_REFRESH_OPML");
    const qint64 expected = qEnvironmentVariable("SKIM_REFRESH_STORIES").toLongLong();
    // Stories stored before, all read: their feeds answer at this address with nothing new.
    const qint64 stored = qEnvironmentVariable("SKIM_REFRESH_STORED").toLongLong();
    const int timeLimitS = qEnvironmentVariableIntValue("SKIM_REFRESH_LIMIT_S");
    const QString storedFeeds = qEnvironmentVariable("SKIM_REFRESH_STORED_FEEDS");
    UserDefaults::setStandardUserDefaultsFile(home + QStringLiteral("/Skimlark.ini"));
    // Read stories are kept 70 days: the stored ones, dated back from the day their store was made,
    // stay.
    if (stored > 0)
        UserDefaults::standardUserDefaults().setInteger(7, QStringLiteral("DaysKeepFeedReadItemsIndex"));
    SkimlarkModel::registerEntityClasses();
    ServiceFactory::registerWithAccounts();
    SmartFolderHooks::install();
    ArticlePaneLoader::setModulePath(QStringLiteral(SKIM_ARTICLEPANE_MODULE));
    auto data = std::make_unique<QVDataManager>(home + QStringLiteral("/files"));
    ManagedObjectContext* context = data->managedObjectContext();
    if (stored > 0) {
        QString message;
        if (!scalestore::pointFeedsAt(context, storedFeeds, &message))
            return 2;
    } else {
        // As a first launch and the launch sheet leave an empty profile: the smart folders and the
        // built-in account.
        for (int type : {0, 7}) {
            auto* account = context->insertNewObject<Account>(Account::EntityName);
            account->setServiceType(type);
            account->setTitle(type == 0 ? QStringLiteral("Smart Folders") : QStringLiteral("Feeds"));
            account->setPos(type == 0 ? -99 : 1);
        }
        if (!context->save())
            return 2;
    }
    auto controller = std::make_shared<AppController>(*data, UserDefaults::standardUserDefaults());
    controller->setTerminateHandler([] {});
    controller->setupApp();
    controller->applicationDidFinishLaunching();
    MainWindowController* window = controller->mainWindowController();
    if (!window || !waitFor(
                       [&] {
                           const QWindow* handle = window->mainWindow()->windowHandle();
                           return handle && handle->isExposed();
                       },
                       30000))
        return 3;
    FetchRequest news(SmartFolder::EntityName);
    news.setPredicate(Predicate::parse(QStringLiteral("title == %@"), {QStringLiteral("RSS News")}));
    const QList<ManagedObject*> found = context->executeFetchRequest(news);
    auto* view = qobject_cast<QTreeView*>(window->servicesPanelView());
    const QModelIndex row = found.isEmpty() || !view ? QModelIndex() : rowOf(view->model(), found.first());
    if (!row.isValid())
        return 5;
    view->setCurrentIndex(row);
    BookmarksPanelViewController* list = window->bookmarksPanel()->bookmarksPanelViewController();
    if (!waitFor([&] { return list->selectedFolder() == found.first(); }, 30000))
        return 6;
    if (!waitFor([&] { return window->articlePane() || !window->articlePaneError().isEmpty(); }, 60000) ||
        !window->articlePane()) {
        std::fprintf(stderr, "no article pane: %s\n", qPrintable(window->articlePaneError()));
        return 7;
    }

    // The window's start-up (first paints, the web view coming up) is over before the refresh: its
    // 20 ms waits have come back on time for a third of a second.
    {
        QElapsedTimer settle, since;
        settle.start();
        since.start();
        qint64 last = 0;
        waitFor(
            [&] {
                const qint64 now = settle.nsecsElapsed();
                if (now - last > 35'000'000)
                    since.restart();
                last = now;
                return since.elapsed() >= 330;
            },
            10000);
    }

    // "refresh" or "idle": an article clicked while the refresh runs or once it has ended.
    std::optional<programwindow::ArticleClicks> click;
    if (const QByteArray when = qgetenv("SKIM_REFRESH_CLICK"); !when.isEmpty())
        click.emplace(
            window, ClicksPerRun, [&] { return controller->syncManager()->isSyncing(); }, when == "refresh");
    QElapsedTimer timer;
    timer.start();
    controller->importOPMLFromURL(QUrl::fromLocalFile(opml));
    // A 10 ms timer notes how late it comes (the longest the window's thread was kept from its
    // events) and looks for the end: every story stored, no sync running, nothing left queued.
    QEventLoop loop;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    constexpr qint64 IntervalNs = 10'000'000;
    qint64 lastTickNs = 0, longestStallNs = 0, lastCountNs = 0, stories = 0;
    // Each stall noted with its time, into the file named, when one is.
    FILE* stallLog = qEnvironmentVariableIsSet("SKIM_REFRESH_STALLS")
                         ? std::fopen(qgetenv("SKIM_REFRESH_STALLS").constData(), "w")
                         : nullptr;
    if (stallLog) {
        // The refresh's start on the monotonic clock, to line the stalls up with a profile
        // ("perf record -k CLOCK_MONOTONIC").
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        std::fprintf(stallLog, "start %.6f s\n",
                     double(now.tv_sec) + now.tv_nsec / 1e9 - timer.nsecsElapsed() / 1e9);
    }
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        const qint64 nowNs = timer.nsecsElapsed();
        longestStallNs = std::max(longestStallNs, nowNs - lastTickNs - IntervalNs);
        if (nowNs - lastTickNs - IntervalNs > 25'000'000 && stallLog)
            std::fprintf(stallLog, "stall %.0f ms at %.2f s\n", (nowNs - lastTickNs - IntervalNs) / 1e6,
                         nowNs / 1e9);
        lastTickNs = nowNs;
        const bool pastLimit = nowNs > qint64(timeLimitS - 20) * 1'000'000'000;
        // The list may read the source again after the last save: its rows are counted once it has.
        const bool busy =
            controller->syncManager()->isSyncing() || list->hasPendingChanges() || list->isLoading();
        if (busy && pastLimit) {
            std::printf("unsettled=%s\n", controller->syncManager()->isSyncing() ? "syncing"
                                          : list->isLoading()                    ? "list loading"
                                                                                 : "list changes pending");
            loop.quit();
            return;
        }
        if (nowNs - lastCountNs < 250'000'000 || busy)
            return;
        lastCountNs = nowNs;
        stories = context->countForFetchRequest(FetchRequest(FeedStory::EntityName)) - stored;
        if (stories >= expected || pastLimit)
            loop.quit();
    });
    tick.start(10);
    loop.exec();
    // Counting every story each quarter second would hold the idle clicks.
    tick.stop();
    QCoreApplication::processEvents();
    if (click) {
        if (!click->finish())
            return 8;
        std::printf("click_ms=%.1f\nclicks=%lld\nclick_refresh_running=%d\nclicks_lost=%d\n",
                    click->medianMs(), static_cast<long long>(click->times().size()),
                    click->drawnWhileRefreshing() ? 1 : 0, click->lost());
    }
    std::printf("seconds=%.3f\nstall_ms=%.1f\nstories=%lld\n", timer.elapsed() / 1000.0, longestStallNs / 1e6,
                static_cast<long long>(stories));
    const auto& rows = list->tableContents();
    std::printf("listed=%lld\n",
                static_cast<long long>(std::count_if(rows.begin(), rows.end(),
                                                     [](const auto& r) { return r.bookmark != nullptr; })));
    std::printf("unsaved=%d\n", context->hasChanges() ? 1 : 0);
    std::printf("store_running_mb=%.1f\n", storeFilesMB(data->storeURL()));
    // SKIM_REFRESH_KEEP=<folder>: the store's files as they are now copied there, to look into after.
    if (const QString keep = qEnvironmentVariable("SKIM_REFRESH_KEEP"); !keep.isEmpty()) {
        QDir().mkpath(keep);
        for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
            const QString file = data->storeURL() + QLatin1String(suffix);
            std::printf("store_file%s_mb=%.1f\n", suffix, QFileInfo(file).size() / 1e6);
            QFile::copy(file, keep + QStringLiteral("/Skimlark.storedata") + QLatin1String(suffix));
        }
    }
    if (stallLog)
        std::fclose(stallLog);
    std::fflush(stdout);
    // Quits as the program does: the controller first, then the store closes with its journal
    // written back.
    controller.reset();
    const bool closed = data->close();
    data.reset();
    return closed ? 0 : 4;
}

// The same stories in one bare SQLite table (title, link, guid, author, dates, summary and content,
// one row each) as the feed parser reads them; its size on disk in MB, or -1.
double bareStoreMB(const QList<QByteArray>& documents, const QString& path) {
    sqlite3* db = nullptr;
    if (sqlite3_open(path.toUtf8().constData(), &db) != SQLITE_OK)
        return -1;
    sqlite3_exec(db,
                 "CREATE TABLE story (id INTEGER PRIMARY KEY, title TEXT, link TEXT, guid TEXT, author TEXT, "
                 "published REAL, updated REAL, summary TEXT, content TEXT); BEGIN",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO story VALUES (NULL, ?, ?, ?, ?, ?, ?, ?, ?)", -1, &insert, nullptr);
    const double now = QDateTime::currentSecsSinceEpoch();
    for (const QByteArray& document : documents) {
        const std::optional<RSSFeed> feed =
            QVFeedMapper::feedFromData(document, QUrl(QStringLiteral("http://127.0.0.1/")));
        for (const RSSEntry& entry : feed ? feed->articles() : QList<RSSEntry>()) {
            int i = 0;
            for (const QString* text : {&entry.title(), &entry.url(), &entry.uid(), &entry.author()}) {
                const QByteArray utf8 = text->toUtf8();
                sqlite3_bind_text(insert, ++i, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
            }
            sqlite3_bind_double(insert, ++i, entry.date().toMSecsSinceEpoch() / 1000.0);
            sqlite3_bind_double(insert, ++i, now);
            for (const QString* text : {&entry.summary(), &entry.content()}) {
                const QByteArray utf8 = text->toUtf8();
                sqlite3_bind_text(insert, ++i, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
            }
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
    }
    sqlite3_finalize(insert);
    const bool ok = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok ? QFileInfo(path).size() / 1e6 : -1;
}

// ---- the parent: children started by a launcher, and how they ended checked

// How a child ended, as its launcher saw it.
// Serves every feed set, each feed's document made once.
class Feeds {
public:
    explicit Feeds(const QList<FeedSet>& sets) {
        m_server.route("GET", QStringLiteral("/feed/*"),
                       FakeHttpReply::text("<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Feed"
                                           "</title><link>http://127.0.0.1/</link></channel></rss>",
                                           "application/rss+xml"));
        for (const FeedSet& set : sets) {
            QList<QByteArray> documents;
            for (int i = 0; i < set.feeds; ++i)
                documents.append(document(set, i, m_server.port()));
            m_documents.insert(QLatin1String(set.name), documents);
            const QString base = QStringLiteral("/%1/feed/").arg(QLatin1String(set.name));
            m_server.route("GET", base + QLatin1Char('*'), [documents, base](const FakeHttpRequest& r) {
                bool ok = false;
                const int n = r.path.mid(base.size()).chopped(4).toInt(&ok);
                if (!ok || n < 0 || n >= documents.size())
                    return FakeHttpReply::status(404, "Not Found");
                return FakeHttpReply::text(documents.at(n), "application/rss+xml");
            });
        }
    }
    // The feeds of a store made before (ScaleStore), each answering with nothing new.
    QString storedFeedsBase() const { return m_server.url(QStringLiteral("/")).toString().chopped(1); }
    const QList<QByteArray> documents(const FeedSet& set) const {
        return m_documents.value(QLatin1String(set.name));
    }
    // The bytes of the set's feeds, in MB.
    double servedMB(const FeedSet& set) const {
        qint64 bytes = 0;
        for (const QByteArray& document : documents(set))
            bytes += document.size();
        return bytes / 1e6;
    }
    QString prefix(const FeedSet& set) const {
        return m_server.url(QStringLiteral("/%1/feed/").arg(QLatin1String(set.name))).toString();
    }
    // Clears the record of requests before a run.
    void startRun() { m_server.clearRequests(); }
    // A run counts only if it asked for every feed of the set.
    void checkEveryFeedFetched(const FeedSet& set, Run& run) const {
        QSet<QString> fetched;
        for (const FakeHttpRequest& r : m_server.requests())
            fetched.insert(r.path);
        int missing = 0;
        for (int i = 0; i < set.feeds; ++i)
            missing += fetched.contains(feedPath(set, i)) ? 0 : 1;
        if (missing > 0)
            run.fail(QStringLiteral("%1 of %2 feeds were never fetched").arg(missing).arg(set.feeds));
    }

private:
    FakeHttpServer m_server;
    QHash<QString, QList<QByteArray>> m_documents;
};

// The program in a child of its own over an empty profile in `profile`, the set's feeds imported
// from an OPML file; its run and the size of its store afterwards.
struct ProgramRun {
    Run run;
    double storeMB = 0; // the larger of the two below
    double storeRunningMB = 0, storeEndedMB = 0;
};
ProgramRun runProgramChild(const FeedSet& set, Feeds& feeds, const QString& profile,
                           const QStringList& extraEnv = {}, int timeLimitS = TimeLimitS) {
    ProgramRun out;
    const QString self = QCoreApplication::applicationFilePath();
    QStringList env = extraEnv;
    env << QStringList{QStringLiteral("SKIM_REFRESH_LIMIT_S=%1").arg(timeLimitS),
                       QStringLiteral("SKIM_REFRESH_APP=") + profile,
                       QStringLiteral("SKIM_REFRESH_OPML=") + profile + QStringLiteral("/feeds.opml"),
                       QStringLiteral("SKIM_REFRESH_STORIES=") +
                           QString::number(qint64(set.feeds) * set.entries)}
        << scalestore::programHome(profile, QString());
    if (extraEnv.filter(QRegularExpression(QStringLiteral("^QT_QPA_PLATFORM="))).isEmpty())
        env << QStringLiteral("QT_QPA_PLATFORM=offscreen");
    {
        QFile opml(profile + QStringLiteral("/feeds.opml"));
        if (opml.open(QIODevice::WriteOnly)) {
            opml.write(
                "<?xml version=\"1.0\"?><opml version=\"1.0\"><head><title>Feeds</title></head><body>");
            for (int i = 0; i < set.feeds; ++i)
                opml.write("<outline type=\"rss\" text=\"Feed " + QByteArray::number(i) + "\" xmlUrl=\"" +
                           feeds.prefix(set).toUtf8() + QByteArray::number(i) + ".xml\"/>");
            opml.write("</body></opml>");
        }
    }
    feeds.startRun();
    // SKIM_REFRESH_WRAPPER="heaptrack" or "perf record -g" runs the program under that tool.
    QStringList command = qEnvironmentVariable("SKIM_REFRESH_WRAPPER").split(u' ', Qt::SkipEmptyParts);
    command.append(self);
    out.run = benchchild::spawn("the program, cold", command, env, timeLimitS, true);
    feeds.checkEveryFeedFetched(set, out.run);
    if (out.run.values.contains("unsettled"))
        out.run.fail(QStringLiteral("the window never settled: ") +
                     QString::fromLatin1(out.run.values.value("unsettled")));
    if (out.run.values.value("stories").toLongLong() != qint64(set.feeds) * set.entries)
        out.run.fail(QStringLiteral("%1 stories stored")
                         .arg(QString::fromLatin1(out.run.values.value("stories", "no count"))));
    if (out.run.values.value("listed").toLongLong() != qint64(set.feeds) * set.entries)
        out.run.fail(QStringLiteral("\"RSS News\" lists %1 stories")
                         .arg(QString::fromLatin1(out.run.values.value("listed", "none"))));
    // The store's files while the program still ran (the refresh over) and once it had ended.
    out.storeRunningMB = out.run.values.value("store_running_mb").toDouble();
    out.storeEndedMB = storeFilesMB(profile + QStringLiteral("/files/Skimlark.storedata"));
    out.storeMB = std::max(out.storeRunningMB, out.storeEndedMB);
    return out;
}

// The store the refresh also runs on: half a million stories of 1,000 feeds, all read.
scalestore::Shape storedShape() {
    scalestore::Shape shape = scalestore::scaleShape(StoredStories);
    shape.unreadEvery = 0;
    return shape;
}

// The program's 200x500 refresh again, on the X display given (offscreen without one), an article
// clicked while it runs (`when` "refresh") or once it has ended ("idle"); its "click_ms" is checked.
// With `stored` stories already in the store of the data folder `store` (all read; their feeds
// answer with nothing new), copied into the profile first.
Run runClickChild(Feeds& feeds, const QString& profile, const char* when, const QStringList& display,
                  const QString& store = {}, qint64 stored = 0) {
    QStringList env{QStringLiteral("SKIM_REFRESH_CLICK=") + QLatin1String(when)};
    env << display;
    int timeLimitS = TimeLimitS;
    if (stored > 0) {
        if (!scalestore::copyStore(store, profile + QStringLiteral("/files"))) {
            Run run;
            run.label = "the program";
            run.fail(QStringLiteral("the store could not be copied"));
            return run;
        }
        env << QStringLiteral("SKIM_REFRESH_STORED=%1").arg(stored)
            << QStringLiteral("SKIM_REFRESH_STORED_FEEDS=") + feeds.storedFeedsBase();
        timeLimitS = StoredTimeLimitS;
    }
    Run run = runProgramChild(Long, feeds, profile, env, timeLimitS).run;
    if (run.values.value("click_ms").toDouble() <= 0)
        run.fail(QStringLiteral("no time from the click to the article's page"));
    if (!run.ok())
        std::fprintf(stderr, "the clicks (%s, %lld stored): %s\n", when, static_cast<long long>(stored),
                     qPrintable(run.failure));
    return run;
}

// The clicks during the 200x500 refresh and once it has ended, on an empty profile and with 500,000
// read stories stored before (the store made once in a child and kept), on a private X display.
struct Clicks {
    Run refreshing, idle, storedRefreshing, storedIdle;
    // Each beside the clicks lost during its refresh.
    QList<Measure> measures() const {
        return benchchild::clickMeasures("refresh_window_click_page_ms", "click_refresh_lost",
                                         refreshing.values.value("click_ms").toDouble(),
                                         idle.values.value("click_ms").toDouble(), {&refreshing, &idle},
                                         refreshing.values.value("clicks_lost")) +
               benchchild::clickMeasures("refresh_window_click_page_500k", "click_500k_refresh_lost",
                                         storedRefreshing.values.value("click_ms").toDouble(),
                                         storedIdle.values.value("click_ms").toDouble(),
                                         {&storedRefreshing, &storedIdle},
                                         storedRefreshing.values.value("clicks_lost"));
    }
};
// With `storedOnly`, only the two with 500,000 stories stored.
Clicks runClicks(Feeds& feeds, const QTemporaryDir& dir, bool storedOnly = false) {
    Clicks out;
    const Run made =
        benchchild::spawn("the store of 500,000 stories", {QCoreApplication::applicationFilePath()},
                          {QStringLiteral("SKIM_REFRESH_MAKE_STORE=1")}, 6 * 3600);
    QString message;
    const QString stored = made.ok() ? scalestore::cachedStore(storedShape(), &message) : QString();
    const XServer x;
    if (x.display().isEmpty())
        std::fprintf(stderr, "Xvfb could not be started: the clicks are timed offscreen\n");
    if (!storedOnly) {
        out.refreshing =
            runClickChild(feeds, dir.filePath(QStringLiteral("click-refresh")), "refresh", x.environment());
        out.idle = runClickChild(feeds, dir.filePath(QStringLiteral("click-idle")), "idle", x.environment());
    }
    if (stored.isEmpty()) {
        out.storedRefreshing.fail(QStringLiteral("no store of 500,000 stories: ") + message + made.failure);
        return out;
    }
    const qint64 count = storedShape().stories();
    out.storedRefreshing = runClickChild(feeds, dir.filePath(QStringLiteral("click-refresh-stored")),
                                         "refresh", x.environment(), stored, count);
    out.storedIdle = runClickChild(feeds, dir.filePath(QStringLiteral("click-idle-stored")), "idle",
                                   x.environment(), stored, count);
    return out;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsSet("SKIM_REFRESH_APP")) {
        // As the program starts: OpenGL where the display draws it on its hardware, shared with the
        // article pane's web engine.
        limitHeapArenas();
        if (geteuid() == 0)
            qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
        displaygraphics::chooseOpenGL();
        QApplication app(argc, argv);
        return runProgram();
    }
    if (qEnvironmentVariableIsSet("SKIM_REFRESH_WINDOW")) {
        QApplication app(argc, argv);
        return runOurs();
    }
    if (qEnvironmentVariableIsSet("SKIM_REFRESH_MAKE_STORE")) {
        QCoreApplication app(argc, argv);
        QString message;
        if (scalestore::cachedStore(storedShape(), &message).isEmpty()) {
            std::fprintf(stderr, "%s\n", qPrintable(message));
            return 2;
        }
        return 0;
    }
    if (qEnvironmentVariableIsSet("SKIM_REFRESH_STORE")) {
        QCoreApplication app(argc, argv);
        return runOurs();
    }
    benchchild::startLauncher();
    QCoreApplication app(argc, argv);
    // "bench_refresh program FEEDS ENTRIES": the program's run alone, at that size, its items shaped like
    // real ones (for profiling).
    if (argc == 4 && QByteArray(argv[1]) == "program") {
        static const QByteArray name = "custom";
        const FeedSet set{name.constData(), QByteArray(argv[2]).toInt(), QByteArray(argv[3]).toInt(), true};
        Feeds feeds({set});
        QTemporaryDir dir;
        const ProgramRun program = runProgramChild(set, feeds, dir.filePath(QStringLiteral("program")));
        for (auto it = program.run.values.cbegin(); it != program.run.values.cend(); ++it)
            std::printf("%s=%s\n", it.key().constData(), it.value().constData());
        std::printf(
            "peak_mb=%.1f\ntree_peak_mb=%.1f\nstore_mb=%.1f\nstore_running_mb=%.1f\nfeeds_mb=%.1f\n%s\n",
            program.run.peakMB, program.run.treePeakMB, program.storeMB, program.storeRunningMB,
            feeds.servedMB(set), qPrintable(program.run.failure));
        benchchild::stopLauncher();
        return program.run.ok() ? 0 : 1;
    }

    // "bench_refresh clicks": the click measures alone.
    if (argc == 2 && QByteArray(argv[1]) == "clicks") {
        Feeds feeds({Long});
        QTemporaryDir dir;
        const Clicks clicks = runClicks(feeds, dir);
        benchchild::stopLauncher();
        return benchchild::printMeasures(clicks.measures());
    }

    // "bench_refresh clicks-500k": the two with 500,000 stories stored, as "key=value" lines (the
    // scale benchmark prints their line); the status is 1 when either failed.
    if (argc == 2 && QByteArray(argv[1]) == "clicks-500k") {
        Feeds feeds({Long});
        QTemporaryDir dir;
        const Clicks clicks = runClicks(feeds, dir, true);
        benchchild::stopLauncher();
        for (const Run* run : {&clicks.storedRefreshing, &clicks.storedIdle})
            if (!run->ok())
                std::fprintf(stderr, "%s\n", qPrintable(run->failure));
        std::printf("click_500k_refresh_ms=%s\nclick_500k_idle_ms=%s\nclick_500k_refresh_lost=%s\n",
                    clicks.storedRefreshing.values.value("click_ms").constData(),
                    clicks.storedIdle.values.value("click_ms").constData(),
                    clicks.storedRefreshing.values.value("clicks_lost").constData());
        return clicks.storedRefreshing.ok() && clicks.storedIdle.ok() ? 0 : 1;
    }

    if (std::system("command -v newsboat >/dev/null 2>&1") != 0)
        std::system("DEBIAN_FRONTEND=noninteractive apt-get install -y newsboat >/dev/null 2>&1");

    Feeds feeds({Regular, Many, Long});
    QTemporaryDir dir;
    const QString self = QCoreApplication::applicationFilePath();
    // Ours, in a store folder of the set's own; a cold run expects every entry stored, and so does a
    // warm one (nothing changed).
    auto ours = [&](const char* label, const FeedSet& set, bool window) {
        const QString store = dir.filePath(QStringLiteral("ours-") + QLatin1String(set.name));
        QDir().mkpath(store);
        QStringList env{QStringLiteral("SKIM_REFRESH_STORE=") + store,
                        QStringLiteral("SKIM_REFRESH_PREFIX=") + feeds.prefix(set),
                        QStringLiteral("SKIM_REFRESH_FEEDS=") + QString::number(set.feeds)};
        if (window)
            env << QStringLiteral("SKIM_REFRESH_WINDOW=1") << QStringLiteral("QT_QPA_PLATFORM=offscreen");
        feeds.startRun();
        Run run = benchchild::spawn(label, {self}, env, TimeLimitS);
        feeds.checkEveryFeedFetched(set, run);
        if (run.values.contains("error"))
            run.fail(QStringLiteral("the sync ended with an error: ") +
                     QString::fromUtf8(run.values.value("error")));
        const qint64 expected = qint64(set.feeds) * set.entries;
        if (run.values.value("stories").toLongLong() != expected)
            run.fail(QStringLiteral("%1 stories stored, %2 expected")
                         .arg(QString::fromLatin1(run.values.value("stories", "no count")))
                         .arg(expected));
        if (window && run.values.value("listed").toInt() != set.entries)
            run.fail(QStringLiteral("the article list shows %1 of the first feed's %2 stories")
                         .arg(QString::fromLatin1(run.values.value("listed", "none")))
                         .arg(set.entries));
        return run;
    };
    // Newsboat with three download threads, as our sync has, and a cache of the set's own.
    auto theirs = [&](const char* label, const FeedSet& set) {
        const QString base = dir.filePath(QStringLiteral("newsboat-") + QLatin1String(set.name));
        QFile urls(base + QStringLiteral(".urls")), config(base + QStringLiteral(".config"));
        if (!urls.exists() && urls.open(QIODevice::WriteOnly)) {
            for (int i = 0; i < set.feeds; ++i)
                urls.write(feeds.prefix(set).toUtf8() + QByteArray::number(i) + ".xml\n");
            urls.close();
        }
        if (!config.exists() && config.open(QIODevice::WriteOnly)) {
            config.write("reload-threads 3\n");
            config.close();
        }
        feeds.startRun();
        Run run =
            benchchild::spawn(label,
                              {QStringLiteral("newsboat"), QStringLiteral("-u"), urls.fileName(),
                               QStringLiteral("-c"), base + QStringLiteral(".cache.db"), QStringLiteral("-C"),
                               config.fileName(), QStringLiteral("-x"), QStringLiteral("reload")},
                              {}, TimeLimitS);
        feeds.checkEveryFeedFetched(set, run);
        return run;
    };

    const Run oursCold = ours("ours 500x50 cold", Regular, false);
    const Run oursWarm = ours("ours 500x50 warm", Regular, false);
    const Run theirsCold = theirs("newsboat 500x50 cold", Regular);
    const Run theirsWarm = theirs("newsboat 500x50 warm", Regular);
    const Run oursMany = ours("ours 2000x50 cold", Many, false);
    const Run theirsMany = theirs("newsboat 2000x50 cold", Many);
    const Run oursWindow = ours("ours with the window's models 200x500 cold", Long, true);
    const Run theirsLong = theirs("newsboat 200x500 cold", Long);
    const ProgramRun program = runProgramChild(Long, feeds, dir.filePath(QStringLiteral("program")));
    const Run& oursProgram = program.run;
    const double storeMB = program.storeMB;
    std::printf("store files: %.1f MB while the program ran, %.1f MB after it ended\n",
                program.storeRunningMB, program.storeEndedMB);
    const Clicks clicks = runClicks(feeds, dir);
    Run bare;
    const double bareMB = bareStoreMB(feeds.documents(Long), dir.filePath(QStringLiteral("bare.sqlite")));
    if (bareMB <= 0)
        bare.fail(QStringLiteral("the bare table could not be written"));
    benchchild::stopLauncher();

    const QList<Measure> measures =
        QList<Measure>{
            {"refresh_500x50_cold_s", oursCold.seconds, theirsCold.seconds, {&oursCold, &theirsCold}},
            {"refresh_500x50_warm_s", oursWarm.seconds, theirsWarm.seconds, {&oursWarm, &theirsWarm}},
            {"refresh_500x50_peak_rss_mb",
             std::max(oursCold.peakMB, oursWarm.peakMB),
             std::max(theirsCold.peakMB, theirsWarm.peakMB),
             {&oursCold, &oursWarm, &theirsCold, &theirsWarm}},
            {"refresh_2000x50_cold_s", oursMany.seconds, theirsMany.seconds, {&oursMany, &theirsMany}},
            {"refresh_app_200x500_peak_rss_mb",
             oursWindow.peakMB,
             theirsLong.peakMB,
             {&oursWindow, &theirsLong}},
            {"refresh_main_block_ms",
             oursCold.values.value("main_block_ms").toDouble(),
             MainBlockBudgetMs,
             {&oursCold}},
            {"refresh_window_200x500_s",
             oursProgram.values.value("seconds").toDouble(),
             theirsLong.seconds,
             {&oursProgram, &theirsLong}},
            {"refresh_window_stall_ms",
             oursProgram.values.value("stall_ms").toDouble(),
             MainBlockBudgetMs,
             {&oursProgram}},
            {"store_100k_mb", storeMB, bareMB, {&oursProgram, &bare}},
            // Against a reader of desktop size on the same feeds: its process tree's peak in MB.
            {"refresh_window_peak_rss_mb", oursProgram.treePeakMB, PeerPeakMB, {&oursProgram}},
            {"refresh_window_store_mb", program.storeRunningMB, feeds.servedMB(Long), {&oursProgram}},
        } +
        clicks.measures();
    return benchchild::printMeasures(measures);
}
