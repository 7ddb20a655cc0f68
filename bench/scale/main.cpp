// The program on stores of 10,000, 100,000 and 1,000,000 stories (feeds of 500 stories in 20
// folders, half the feeds in the first, every story unread, and a feed of 3), each made once and
// kept in the benchmarks' cache folder. On a copy of each store the program itself (its controller
// and main window, on a private X display where Xvfb can be started, offscreen otherwise) is driven
// as a user would, through the source list's rows, the main menu's commands, the questions' buttons
// and the search field's keys, in two children:
// - work on a few stories: a 500-story feed selected until its first screen is drawn, an article
//   clicked until its page is drawn (the median of five each), Mark All as Read on the 3-story
//   feed until its badge is cleared, Sync until its first request reaches a loopback server, and
//   Quit until the store is closed;
// - work on every story: "RSS News" (every story) selected until its first screen is drawn, Search
//   Articles typed until the results are listed, Mark All as Read on it until its badge is cleared,
//   and the first folder (half the feeds) deleted until its row leaves the source list; the
//   resident memory before and after.
// The program's start until its window is drawn and idle is timed on its own (the median of three).
// A 10 ms timer on the window's thread notes the longest wait of each step. A step is given a time
// limit: one that does not end within it counts at the limit and is said to be capped.
//
// "bench_scale --build-only DIR STORIES" only makes a store of about that many stories in DIR, to
// start the program on: DIR is its data folder ("Skimlark" below XDG_DATA_HOME).
#include "Account.h"
#include "AppController.h"
#include "ArticlePaneLoader.h"
#include "BookmarksPanelView.h"
#include "BookmarksPanelViewController.h"
#include "ChildProcess.h"
#include "FakeHttpServer.h"
#include "Feed.h"
#include "FeedFolder.h"
#include "MainWindowController.h"
#include "ManagedObjectContext.h"
#include "ProgramWindow.h"
#include "QVDataManager.h"
#include "QVBookmarkTableView.h"
#include "QVSearchView.h"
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
#include <QKeyEvent>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTreeView>
#include <QWindow>
#include <algorithm>
#include <atomic>
#include <optional>
#include <cstdio>
#include <unistd.h>

using namespace programwindow;

namespace {

const QList<qint64> Sizes{10000, 100000, 1000000};
// How long a step may take before it counts as capped; SKIM_SCALE_STEP_LIMIT_S changes it.
int stepLimitS() {
    const int set = qEnvironmentVariableIntValue("SKIM_SCALE_STEP_LIMIT_S");
    return set > 0 ? set : 120;
}
constexpr int Repeats = 5;
constexpr int StartRuns = 3;
constexpr int TypingIntervalMs = 120;

double median(QList<double> values) {
    if (values.isEmpty())
        return -1;
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

// ---- the child: the program on a copy of a store

template <class T> T* fetchOne(ManagedObjectContext* context, const QString& entity, const QString& title) {
    FetchRequest request(entity);
    request.setPredicate(Predicate::parse(QStringLiteral("title == %@"), {title}));
    const QList<ManagedObject*> found = context->executeFetchRequest(request);
    return found.isEmpty() ? nullptr : dynamic_cast<T*>(found.first());
}

// Paints of a widget, noted with whether the window showed what a step waits for as it painted.
class PaintWatch : public QObject {
public:
    PaintWatch(QWidget* widget, std::function<bool()> shows) : m_widget(widget), m_shows(std::move(shows)) {
        widget->installEventFilter(this);
    }
    ~PaintWatch() override {
        if (m_widget)
            m_widget->removeEventFilter(this);
    }
    bool painted() const { return m_painted; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && m_shows())
            m_painted = true;
        return QObject::eventFilter(watched, event);
    }

private:
    QPointer<QWidget> m_widget;
    std::function<bool()> m_shows;
    bool m_painted = false;
};

// The first request of a sync reaching the feeds' server.
std::atomic<bool> s_requested{false};

// Runs the steps and prints "<step>_s", "<step>_wait_ms" and, for a step past its limit,
// "<step>_capped" lines.
class Steps {
public:
    struct Time {
        double seconds = 0;
        double waitMs = 0;
        bool capped = false;
    };
    // Times one step: `act` starts it (the user's click or key, after whatever set it up; it may
    // start the clock again with restart()), and the step is over once `done` holds, looked at every
    // `pollMs`. Past the limit, the step counts at the limit and as capped. Null when it could not be
    // started.
    std::optional<Time> time(const char* name, const std::function<bool()>& act,
                             const std::function<bool()>& done, int pollMs = 2) {
        restart();
        if (!act()) {
            std::fprintf(stderr, "%s: could not be started\n", name);
            std::printf("%s_failed=1\n", name);
            return std::nullopt;
        }
        const bool ended = waitUntil(done, stepLimitS() * 1000, pollMs);
        return Time{ended ? m_clock.nsecsElapsed() / 1e9 : stepLimitS(), m_probe.longestMs(), !ended};
    }
    bool run(const char* name, const std::function<bool()>& act, const std::function<bool()>& done,
             int pollMs = 2) {
        const std::optional<Time> t = time(name, act, done, pollMs);
        if (t)
            note(name, *t);
        return t && !t->capped;
    }
    // A step repeated: the median time and the longest wait of all.
    static void noteRepeated(const char* name, const QList<Time>& times) {
        Time all;
        QList<double> seconds;
        for (const Time& t : times) {
            seconds.append(t.seconds);
            all.waitMs = std::max(all.waitMs, t.waitMs);
            all.capped = all.capped || t.capped;
        }
        all.seconds = median(seconds);
        note(name, all);
    }
    void restart() {
        m_probe.reset();
        m_clock.start();
    }

    // Runs the event loop until `done` holds, looking every `pollMs`.
    static bool waitUntil(const std::function<bool()>& done, int timeoutMs, int pollMs) {
        QElapsedTimer timer;
        timer.start();
        while (!done()) {
            if (timer.elapsed() > timeoutMs)
                return false;
            QEventLoop loop;
            QTimer::singleShot(pollMs, Qt::PreciseTimer, &loop, &QEventLoop::quit);
            loop.exec();
        }
        return true;
    }

private:
    static void note(const char* name, const Time& t) {
        std::printf("%s_s=%.4f\n%s_wait_ms=%.1f\n", name, t.seconds, name, t.waitMs);
        if (t.capped)
            std::printf("%s_capped=1\n", name);
        std::fflush(stdout);
    }

    WaitProbe m_probe;
    QElapsedTimer m_clock;
};

struct Program {
    std::unique_ptr<QVDataManager> data;
    std::shared_ptr<AppController> controller;
    MainWindowController* window = nullptr;
    ManagedObjectContext* context = nullptr;
    bool terminated = false;

    QTreeView* sourceList() const { return qobject_cast<QTreeView*>(window->servicesPanelView()); }
    BookmarksPanelViewController* list() const {
        return window->bookmarksPanel()->bookmarksPanelViewController();
    }
    QAbstractItemView* table() const { return window->bookmarksPanel()->bookmarksTableView(); }
    QString badge(const ManagedObject* object) const {
        const QModelIndex row = rowOf(sourceList()->model(), object);
        return row.data(ServicesOutlineViewController::BadgeTextRole).toString();
    }
    // The source's articles listed and painted: the list shows the source with some rows.
    bool shows(const ManagedObject* source) const {
        return list()->selectedFolder() == source && list()->rowCount() > 0;
    }
};

// Opens the store of the data folder `files` as the program does and shows its window; the feeds
// answer at `server` when one is given.
bool startProgram(Program& p, const QString& home, const QString& server) {
    UserDefaults::setStandardUserDefaultsFile(home + QStringLiteral("/Skimlark.ini"));
    QVSettingsDefaults::registerUserDefaults(UserDefaults::standardUserDefaults());
    // Read stories are kept 70 days: the store's stories, dated back from the day it was made, stay.
    UserDefaults::standardUserDefaults().setInteger(7, QStringLiteral("DaysKeepFeedReadItemsIndex"));
    SkimlarkModel::registerEntityClasses();
    ServiceFactory::registerWithAccounts();
    SmartFolderHooks::install();
    ArticlePaneLoader::setModulePath(QStringLiteral(SKIM_ARTICLEPANE_MODULE));
    p.data = std::make_unique<QVDataManager>(home + QStringLiteral("/files"));
    p.context = p.data->managedObjectContext();
    if (!server.isEmpty()) {
        QString message;
        if (!scalestore::pointFeedsAt(p.context, server, &message)) {
            std::fprintf(stderr, "%s\n", qPrintable(message));
            return false;
        }
    }
    p.controller = std::make_shared<AppController>(*p.data, UserDefaults::standardUserDefaults());
    // The feeds are on this machine.
    p.controller->setReachabilityCheck([] { return true; });
    // No sync on start, nor the question whether to be the feed reader: the steps run in a quiet
    // window, each command the only work.
    p.controller->setStartupDelays({1000, 1 << 30, 1 << 30});
    p.controller->setTerminateHandler([&p] { p.terminated = true; });
    p.controller->setupApp();
    p.controller->applicationDidFinishLaunching();
    p.window = p.controller->mainWindowController();
    if (!p.window || !waitFor(
                         [&] {
                             const QWindow* handle = p.window->mainWindow()->windowHandle();
                             return handle && handle->isExposed();
                         },
                         600000)) {
        std::fprintf(stderr, "the window was never shown\n");
        return false;
    }
    settle(60000);
    return true;
}

// Selects the source by a click on its row; over once its articles are listed and painted.
std::optional<Steps::Time> selectSource(Steps& steps, Program& p, const char* name, ManagedObject* source) {
    QTreeView* view = p.sourceList();
    const QModelIndex row = rowOf(view->model(), source);
    if (!row.isValid())
        return std::nullopt;
    for (QModelIndex up = row.parent(); up.isValid(); up = up.parent())
        view->expand(up);
    view->scrollTo(row);
    settle();
    PaintWatch watch(p.table()->viewport(), [&] { return p.shows(source); });
    return steps.time(
        name, [&] { return clickSourceRow(view, source); }, [&] { return watch.painted(); });
}

// The main menu's command, answered with `button` when it asks a question: the time runs from the
// answer, or from the command when it asks nothing.
bool command(Steps& steps, const char* name, const QString& action, const QString& button,
             const std::function<bool()>& done) {
    return steps.run(
        name,
        [&] {
            if (!trigger(menuItem(action))) {
                std::fprintf(stderr, "%s: the menu's \"%s\" is disabled\n", name, qPrintable(action));
                return false;
            }
            if (button.isEmpty())
                return true;
            QMessageBox* box = nullptr;
            if (!waitFor([&] { return (box = openQuestion()) != nullptr; }, 10000))
                return false;
            steps.restart();
            return press(box, button);
        },
        done);
}

// Work on a few stories.
int runFew(Program& p, qint64 stories) {
    const scalestore::Shape shape = scalestore::scaleShape(stories);
    Steps steps;

    // 500-story feeds of later folders, one after the other.
    QList<Steps::Time> times;
    for (int i = 0; i < Repeats; ++i) {
        auto* feed = fetchOne<Feed>(p.context, Feed::EntityName,
                                    scalestore::feedTitle((shape.firstFolderFeeds + i) % shape.feeds));
        const std::optional<Steps::Time> t =
            feed ? selectSource(steps, p, "select_feed", feed) : std::nullopt;
        if (!t)
            return 3;
        times.append(*t);
    }
    Steps::noteRepeated("select_feed", times);

    // Articles of the last one clicked in the list, the first with the article pane hidden.
    settle();
    ArticlePage page(p.window);
    times.clear();
    for (int i = 0, row = 1; i < Repeats; ++i, row += 2) {
        while (row < p.list()->rowCount() && p.list()->isGroupRow(row))
            ++row;
        if (row >= p.list()->rowCount())
            return 4;
        const QModelIndex index = p.list()->index(row, 0);
        p.table()->scrollTo(index);
        const QPoint at = p.table()->visualRect(index).center();
        settle();
        page.arm();
        const std::optional<Steps::Time> t = steps.time(
            "click_article",
            [&] {
                click(p.table()->viewport(), at);
                return true;
            },
            [&] { return page.drawn(); }, 10);
        if (!t)
            return 4;
        times.append(*t);
    }
    Steps::noteRepeated("click_article", times);

    // Mark All as Read on the 3-story feed.
    auto* small = fetchOne<Feed>(p.context, Feed::EntityName, scalestore::smallFeedTitle());
    if (!small || !selectSource(steps, p, "select_small_feed", small))
        return 5;
    settle();
    if (p.badge(small).isEmpty())
        std::fprintf(stderr, "the small feed shows no badge to clear\n");
    command(steps, "feed_mark_all_read", QStringLiteral("markAllAsRead"), QStringLiteral("Mark All as Read"),
            [&] { return p.badge(small).isEmpty(); });

    // Sync: the first request reaching the feeds' server. Its end is not timed, but waited for
    // (up to the limit) before the quit.
    settle();
    command(steps, "sync_first_request", QStringLiteral("startSync"), QString(),
            [] { return s_requested.load(); });
    Steps::waitUntil([&] { return !p.controller->syncManager()->isSyncing(); }, stepLimitS() * 1000, 20);
    settle();

    // Quit: until the controller has let go and the store is closed, as the program ends.
    bool closed = false;
    steps.run(
        "quit", [&] { return trigger(menuItem(QStringLiteral("terminate"))); },
        [&] {
            if (!p.terminated)
                return false;
            p.controller.reset();
            closed = p.data->close();
            return true;
        });
    std::printf("closed=%d\n", closed ? 1 : 0);
    std::fflush(stdout);
    return 0;
}

// Work on every story.
int runWide(Program& p, qint64 stories) {
    const scalestore::Shape shape = scalestore::scaleShape(stories);
    Steps steps;
    auto* news = fetchOne<SmartFolder>(p.context, SmartFolder::EntityName, QStringLiteral("RSS News"));
    auto* first = fetchOne<FeedFolder>(p.context, FeedFolder::EntityName, scalestore::folderTitle(0));
    if (!news || !first)
        return 3;
    settle();
    std::printf("memory_before_mb=%.1f\n", residentMB());

    if (const std::optional<Steps::Time> t = selectSource(steps, p, "open_big_folder", news))
        Steps::noteRepeated("open_big_folder", {*t});

    // Search Articles: the word typed into the field, a key as often as a quick typist's, each let
    // in when the window takes it.
    settle();
    BookmarksPanelView* pane = p.window->bookmarksPanel();
    QLineEdit* field = pane->searchView()->searchField();
    if (!trigger(menuItem(QStringLiteral("toggleSearchField"))) ||
        !waitFor([&] { return field->hasFocus() && !pane->isSearchViewAnimating(); }, stepLimitS() * 1000))
        return 4;
    settle();
    const QString word = scalestore::searchWord();
    const qint64 matches = qint64(shape.feeds) * shape.storiesPerFeed / 100;
    int typed = 0;
    QTimer typing;
    auto typeNext = [&] {
        if (typed >= word.size())
            return;
        const QChar c = word.at(typed++);
        for (QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
            QKeyEvent key(type, Qt::Key_A + (c.unicode() - u'a'), Qt::NoModifier, QString(c));
            QApplication::sendEvent(field, &key);
        }
    };
    QObject::connect(&typing, &QTimer::timeout, typeNext);
    auto listed = [&] {
        BookmarksPanelViewController* list = p.list();
        if (typed < word.size() || list->hasPendingChanges() || list->rowCount() < matches ||
            list->rowCount() > matches * 2 + 1000)
            return false;
        const auto& rows = list->tableContents();
        return std::count_if(rows.begin(), rows.end(), [](const auto& r) { return r.bookmark != nullptr; }) ==
               matches;
    };
    steps.run(
        "search",
        [&] {
            typeNext();
            typing.start(TypingIntervalMs);
            return true;
        },
        listed, 5);
    typing.stop();
    // Closed again, not timed.
    trigger(menuItem(QStringLiteral("toggleSearchField")));
    Steps::waitUntil([&] { return !pane->isSearchViewAnimating() && !p.list()->hasPendingChanges(); },
                     stepLimitS() * 1000, 20);
    settle();

    if (p.badge(news).isEmpty())
        std::fprintf(stderr, "\"RSS News\" shows no badge to clear\n");
    command(steps, "folder_mark_all_read", QStringLiteral("markAllAsRead"),
            QStringLiteral("Mark All as Read"), [&] { return p.badge(news).isEmpty(); });
    settle();

    // The first folder deleted: selected, then Folder > Delete answered with OK.
    QTreeView* view = p.sourceList();
    if (!selectSource(steps, p, "select_first_folder", first))
        return 5;
    settle();
    command(steps, "delete_folder", QStringLiteral("deleteFolder"), QStringLiteral("OK"),
            [&] { return !rowOf(view->model(), first).isValid(); });

    // Memory once the window is idle again.
    settle(stepLimitS() * 1000);
    std::printf("memory_after_mb=%.1f\n", residentMB());
    std::fflush(stdout);
    // Not timed: the process ends without the shut-down path (a capped step may still run).
    std::_Exit(0);
}

int runChild(const QByteArray& kind) {
    const QString home = qEnvironmentVariable("SKIM_SCALE_HOME");
    const qint64 stories = qEnvironmentVariable("SKIM_SCALE_STORIES").toLongLong();
    Program p;
    if (kind == "few") {
        FakeHttpServer server;
        // Every feed answers with no new story.
        const QByteArray empty = "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Feed</title>"
                                 "<link>http://127.0.0.1/</link></channel></rss>";
        server.route("GET", QStringLiteral("/feed/*"), [&](const FakeHttpRequest&) {
            s_requested = true;
            return FakeHttpReply::text(empty, "application/rss+xml");
        });
        if (!startProgram(p, home, server.url(QStringLiteral("/")).toString().chopped(1)))
            return 2;
        return runFew(p, stories);
    }
    if (!startProgram(p, home, QString()))
        return 2;
    return runWide(p, stories);
}

// ---- the parent

struct SizeRuns {
    qint64 stories = 0;
    benchchild::Run few, wide, start;
};

QString cachedStoreInChild(qint64 stories) {
    const QString self = QCoreApplication::applicationFilePath();
    const benchchild::Run made =
        benchchild::spawn("the store", {self}, {QStringLiteral("SKIM_SCALE_MAKE=%1").arg(stories)}, 6 * 3600);
    QString message;
    const QString folder =
        made.ok() ? scalestore::cachedStore(scalestore::scaleShape(stories), &message) : QString();
    if (folder.isEmpty())
        std::fprintf(stderr, "no store of %lld stories: %s\n", static_cast<long long>(stories),
                     qPrintable(made.ok() ? message : made.failure));
    return folder;
}

benchchild::Run runDriver(const char* label, const char* kind, qint64 stories, const QString& store,
                          const QStringList& display) {
    QTemporaryDir home;
    benchchild::Run run;
    run.label = label;
    if (!scalestore::copyStore(store, home.filePath(QStringLiteral("files")))) {
        run.fail(QStringLiteral("the store could not be copied"));
        return run;
    }
    QStringList env = scalestore::programHome(home.path(), QString());
    env << QStringLiteral("SKIM_SCALE_CHILD=") + QLatin1String(kind)
        << QStringLiteral("SKIM_SCALE_HOME=") + home.path()
        << QStringLiteral("SKIM_SCALE_STORIES=%1").arg(stories);
    env << (display.isEmpty() ? QStringList{QStringLiteral("QT_QPA_PLATFORM=offscreen")} : display);
    // Every step within its limit, and the start and the end around them.
    const int limit = stepLimitS() * 20 + 900;
    return benchchild::spawn(label, {QCoreApplication::applicationFilePath()}, env, limit);
}

// The real program started on a copy of the store until its window is drawn and idle; the median.
benchchild::Run timeStart(qint64 stories, const QString& store) {
    benchchild::Run run;
    run.label = "the start";
    QTemporaryDir home;
    QStringList env = scalestore::programHome(home.path(), store);
    if (env.isEmpty()) {
        run.fail(QStringLiteral("the store could not be copied"));
        return run;
    }
    env << QStringLiteral("QT_QPA_PLATFORM=offscreen") << QStringLiteral("SKIMLARK_STARTUP_PROBE=1");
    QList<double> seconds;
    // One uncounted first: the libraries and the store file in the page cache.
    for (int i = 0; i <= StartRuns; ++i) {
        const benchchild::LineRun started =
            benchchild::runUntilLine(SKIMLARK_BINARY, "skimlark: started", env, stepLimitS() * 1000);
        if (!started.ok()) {
            run.fail(QStringLiteral("the program did not report its start (status %1)").arg(started.status));
            return run;
        }
        if (i > 0)
            seconds.append(started.seconds);
    }
    run.values.insert("start_idle_s", QByteArray::number(median(seconds), 'f', 4));
    std::fprintf(stderr, "the start on %lld stories: %.2f s\n", static_cast<long long>(stories),
                 median(seconds));
    return run;
}

int buildOnly(const QString& folder, qint64 stories) {
    const scalestore::Shape shape = scalestore::scaleShape(stories);
    QElapsedTimer timer;
    timer.start();
    QString message;
    if (!scalestore::ensureStore(folder, shape, &message)) {
        std::fprintf(stderr, "scale benchmark: %s\n", qPrintable(message));
        return 2;
    }
    std::printf(
        "a store of %lld stories (%d feeds of %d in %d folders, a feed of %d) in %s, made in %.1f s\n",
        static_cast<long long>(shape.stories()), shape.feeds, shape.storiesPerFeed, shape.folders,
        shape.smallFeedStories, qPrintable(folder), timer.elapsed() / 1000.0);
    return 0;
}

double value(const benchchild::Run& run, const char* key) {
    return run.values.value(key, "-1").toDouble();
}

} // namespace

int main(int argc, char** argv) {
    if (const QByteArray kind = qgetenv("SKIM_SCALE_CHILD"); !kind.isEmpty()) {
        // As the program starts: the article pane's web engine shares OpenGL contexts.
        if (geteuid() == 0)
            qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
        QApplication app(argc, argv);
        return runChild(kind);
    }
    if (qEnvironmentVariableIsSet("SKIM_SCALE_MAKE")) {
        QCoreApplication app(argc, argv);
        QString message;
        if (scalestore::cachedStore(
                scalestore::scaleShape(qEnvironmentVariable("SKIM_SCALE_MAKE").toLongLong()), &message)
                .isEmpty()) {
            std::fprintf(stderr, "%s\n", qPrintable(message));
            return 2;
        }
        return 0;
    }
    if (argc == 4 && QByteArray(argv[1]) == "--build-only") {
        QCoreApplication app(argc, argv);
        return buildOnly(QString::fromLocal8Bit(argv[2]), QByteArray(argv[3]).toLongLong());
    }
    if (argc != 1) {
        std::fprintf(stderr, "usage: bench_scale [--build-only DIR STORIES]\n");
        return 2;
    }
    benchchild::startLauncher();
    QCoreApplication app(argc, argv);
    QList<qint64> sizes = Sizes;
    // SKIM_SCALE_SIZES="10000,100000": fewer stores, for trying the benchmark out.
    if (qEnvironmentVariableIsSet("SKIM_SCALE_SIZES")) {
        sizes.clear();
        for (const QString& n : qEnvironmentVariable("SKIM_SCALE_SIZES").split(u','))
            sizes.append(n.toLongLong());
    }
    std::printf("each step's limit: %d s\n", stepLimitS());
    QList<SizeRuns> runs;
    {
        const XServer x;
        if (x.display().isEmpty())
            std::fprintf(stderr, "Xvfb could not be started: the window runs offscreen\n");
        for (qint64 stories : sizes) {
            SizeRuns r;
            r.stories = stories;
            QElapsedTimer made;
            made.start();
            const QString store = cachedStoreInChild(stories);
            std::printf("store of %lld stories ready in %.1f s (%s)\n", static_cast<long long>(stories),
                        made.elapsed() / 1000.0, qPrintable(store));
            std::fflush(stdout);
            if (store.isEmpty()) {
                r.few.fail(QStringLiteral("no store"));
                r.wide.fail(QStringLiteral("no store"));
                r.start.fail(QStringLiteral("no store"));
            } else {
                r.start = timeStart(stories, store);
                r.few = runDriver("few stories", "few", stories, store, x.environment());
                r.wide = runDriver("every story", "wide", stories, store, x.environment());
            }
            runs.append(r);
        }
    }
    benchchild::stopLauncher();

    // Each size's figures, then the lines.
    const QList<QByteArray> steps{
        "select_feed",     "click_article", "feed_mark_all_read",   "sync_first_request", "quit",
        "open_big_folder", "search",        "folder_mark_all_read", "delete_folder"};
    QStringList capped;
    for (const SizeRuns& r : runs) {
        std::printf("%lld stories: start %.3f s", static_cast<long long>(r.stories),
                    value(r.start, "start_idle_s"));
        for (const QByteArray& step : steps) {
            const benchchild::Run& run = r.few.values.contains(step + "_s") ? r.few : r.wide;
            std::printf(", %s %.3f s (wait %.0f ms)", step.constData(), value(run, (step + "_s").constData()),
                        value(run, (step + "_wait_ms").constData()));
            if (run.values.contains(step + "_capped"))
                capped.append(
                    QStringLiteral("%1 on %2 stories").arg(QString::fromLatin1(step)).arg(r.stories));
        }
        std::printf("; memory %.0f MB before the steps on every story, %.0f MB after\n",
                    value(r.wide, "memory_before_mb"), value(r.wide, "memory_after_mb"));
    }
    if (!capped.isEmpty())
        std::printf("capped at the %d s limit (the figure is the limit): %s\n", stepLimitS(),
                    qPrintable(capped.join(QStringLiteral(", "))));
    std::fflush(stdout);

    auto size = [&](qint64 stories) -> const SizeRuns* {
        for (const SizeRuns& r : runs)
            if (r.stories == stories)
                return &r;
        return nullptr;
    };
    const SizeRuns* big = size(1000000);
    const SizeRuns* small = size(10000);
    const SizeRuns* middle = size(100000);
    if (!big || !small || !middle) {
        std::fprintf(stderr, "the lines need the stores of 10,000, 100,000 and 1,000,000 stories\n");
        return 1;
    }
    QList<benchchild::Measure> measures;
    auto few = [&](const char* name, const char* key) {
        const QByteArray k = QByteArray(key) + "_s";
        measures.append({name, value(big->few, k), value(small->few, k), {&big->few, &small->few}});
    };
    auto wide = [&](const char* name, const char* key) {
        const QByteArray k = QByteArray(key) + "_s";
        measures.append({name, value(big->wide, k), value(middle->wide, k), {&big->wide, &middle->wide}});
    };
    few("scale_feed_mark_all_read_s", "feed_mark_all_read");
    few("scale_select_feed_s", "select_feed");
    few("scale_click_article_s", "click_article");
    few("scale_sync_first_request_s", "sync_first_request");
    few("scale_quit_s", "quit");
    measures.append({"scale_start_idle_s",
                     value(big->start, "start_idle_s"),
                     value(small->start, "start_idle_s"),
                     {&big->start, &small->start}});
    wide("scale_search_s", "search");
    wide("scale_folder_mark_all_read_s", "folder_mark_all_read");
    wide("scale_delete_folder_s", "delete_folder");
    wide("scale_open_big_folder_s", "open_big_folder");
    double longest = 0;
    for (const benchchild::Run* run : {&big->few, &big->wide})
        for (auto it = run->values.cbegin(); it != run->values.cend(); ++it)
            if (it.key().endsWith("_wait_ms"))
                longest = std::max(longest, it.value().toDouble());
    measures.append({"scale_longest_wait_ms", longest, 50, {&big->few, &big->wide}});
    measures.append({"scale_memory_kept_mb",
                     value(big->wide, "memory_after_mb") - value(big->wide, "memory_before_mb"),
                     100,
                     {&big->wide}});
    return benchchild::printMeasures(measures);
}
