// Refresh of feeds served on loopback by the built-in account's sync, each run in a child process
// of its own (so its peak resident memory is its own), against newsboat on the same feeds:
// - 500 feeds of 50 entries into a fresh store (cold), then again with nothing changed (warm);
// - 2,000 feeds of 50 entries, cold;
// - 200 feeds of 500 entries into an empty store with the window's model side attached (the source
//   outline and the article list observing the main context), offscreen: peak memory;
// - how long a 10 ms timer on our main thread waited beyond its interval during the cold 500x50 run.
// Every child's end is checked (exit status, signal, time limit) and so is its work (each feed
// fetched; our store holding every entry): a measure whose run failed prints no figure.
#include "Account.h"
#include "BookmarksPanelView.h"
#include "BookmarksPanelViewController.h"
#include "ChildProcess.h"
#include "FakeHttpServer.h"
#include "Feed.h"
#include "FeedStory.h"
#include "FeedSyncOperation.h"
#include "ManagedObjectContext.h"
#include "OperationQueue.h"
#include "PersistentStoreCoordinator.h"
#include "QVSettingsDefaults.h"
#include "ServiceFactory.h"
#include "ServicesOutlineViewController.h"
#include "SkimlarkModel.h"
#include "UserDefaults.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHBoxLayout>
#include <QLocale>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>
#include <algorithm>
#include <cstdio>
#include <optional>

namespace {

using benchchild::Measure;
using benchchild::Run;

// Feeds of one size, served under /<name>/feed/<n>.xml.
struct FeedSet {
    const char* name;
    int feeds;
    int entries;
};
constexpr FeedSet Regular{"regular", 500, 50};
constexpr FeedSet Many{"many", 2000, 50};
constexpr FeedSet Long{"long", 200, 500};

// The longest a child may take before it is killed and its measures dropped.
constexpr int TimeLimitS = 240;
// The budget of the main thread's longest stall.
constexpr double MainBlockBudgetMs = 50;

QByteArray document(const FeedSet& set, int feed, quint16 port) {
    QByteArray out = "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Feed " +
                     QByteArray::number(feed) + "</title><link>http://127.0.0.1/</link>";
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (int n = 0; n < set.entries; ++n) {
        const QByteArray link = "http://127.0.0.1:" + QByteArray::number(port) + "/story/" + set.name + "/" +
                                QByteArray::number(feed) + "/" + QByteArray::number(n);
        const QDateTime date = now.addSecs(-qint64(n + 1) * (6 * 86400 / (set.entries + 1)));
        out += "<item><title>Story " + QByteArray::number(n) + "</title><link>" + link + "</link><guid>" +
               link + "</guid><pubDate>" +
               QLocale::c().toString(date, QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'")).toUtf8() +
               "</pubDate><description>&lt;p&gt;" + QByteArray(400, 'x') + "&lt;/p&gt;</description></item>";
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

// ---- the parent: children started by a launcher, and how they ended checked

// How a child ended, as its launcher saw it.
// Serves every feed set, each feed's document made once.
class Feeds {
public:
    Feeds() {
        for (const FeedSet& set : {Regular, Many, Long}) {
            QList<QByteArray> documents;
            for (int i = 0; i < set.feeds; ++i)
                documents.append(document(set, i, m_server.port()));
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
};

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsSet("SKIM_REFRESH_WINDOW")) {
        QApplication app(argc, argv);
        return runOurs();
    }
    if (qEnvironmentVariableIsSet("SKIM_REFRESH_STORE")) {
        QCoreApplication app(argc, argv);
        return runOurs();
    }
    benchchild::startLauncher();
    QCoreApplication app(argc, argv);

    if (std::system("command -v newsboat >/dev/null 2>&1") != 0)
        std::system("DEBIAN_FRONTEND=noninteractive apt-get install -y newsboat >/dev/null 2>&1");

    Feeds feeds;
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
        Run run = benchchild::spawn(label,
                                    {QStringLiteral("newsboat"), QStringLiteral("-u"), urls.fileName(),
                                     QStringLiteral("-c"), base + QStringLiteral(".cache.db"),
                                     QStringLiteral("-C"), config.fileName(), QStringLiteral("-x"),
                                     QStringLiteral("reload")},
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
    benchchild::stopLauncher();

    const QList<Measure> measures{
        {"refresh_500x50_cold_s", oursCold.seconds, theirsCold.seconds, {&oursCold, &theirsCold}},
        {"refresh_500x50_warm_s", oursWarm.seconds, theirsWarm.seconds, {&oursWarm, &theirsWarm}},
        {"refresh_500x50_peak_rss_mb",
         std::max(oursCold.peakMB, oursWarm.peakMB),
         std::max(theirsCold.peakMB, theirsWarm.peakMB),
         {&oursCold, &oursWarm, &theirsCold, &theirsWarm}},
        {"refresh_2000x50_cold_s", oursMany.seconds, theirsMany.seconds, {&oursMany, &theirsMany}},
        {"refresh_app_200x500_peak_rss_mb", oursWindow.peakMB, theirsLong.peakMB, {&oursWindow, &theirsLong}},
        {"refresh_main_block_ms",
         oursCold.values.value("main_block_ms").toDouble(),
         MainBlockBudgetMs,
         {&oursCold}},
    };
    return benchchild::printMeasures(measures);
}
