// The program on stores of 10,000, 100,000 and 1,000,000 stories (feeds of 500 stories in 20
// folders, half the feeds in the first, every story unread, and a feed of 3), each made once and
// kept in the benchmarks' cache folder. On a copy of each store the program itself (its controller
// and main window, on a private X display where Xvfb can be started, offscreen otherwise) is driven
// as a user would, through the source list's rows, the main menu's commands, the questions' buttons
// and the search field's keys, each group of steps on a program of its own:
// - work on a few stories: a 500-story feed selected until its first screen is drawn, an article
//   clicked until its page is drawn (the median of five each in a program), Mark All as Read on the
//   3-story feed until its badge is cleared, Sync until its first request reaches a loopback server,
//   and Quit until the store is closed (each of these three once a program); each the median of
//   three programs; against the same on 10,000 stories;
// - work on every story: "RSS News" (every story) selected until its first screen is drawn, Search
//   Articles typed until the results are listed, Mark All as Read on it until its badge is cleared,
//   and the first folder (half the feeds) deleted until its row leaves the source list, with the
//   resident memory before and after each (each once a program, the median of three programs);
//   against the same on 100,000 stories.
// The program's start until its window is drawn and idle is timed on its own (the median of five);
// the starts, and each group's programs, take the stores in turn.
// A 10 ms timer on the window's thread notes the longest wait of each step, less the time the
// benchmark spends there itself looking whether the step is over. Each step has a time
// limit: one that does not end within it counts at the limit, is said to be capped, and ends its
// program.
//
// "bench_scale --build-only DIR STORIES" only makes a store of about that many stories in DIR, to
// start the program on: DIR is its data folder ("Skimlark" below XDG_DATA_HOME).
#include "Account.h"
#include "AppController.h"
#include "ArticlePane.h"
#include "ArticlePaneLoader.h"
#include "BookmarksPanelView.h"
#include "BookmarksPanelViewController.h"
#include "ChildProcess.h"
#include "DisplayOpenGL.h"
#include "FakeHttpServer.h"
#include "FreedMemory.h"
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
#include <QMap>
#include <QMessageBox>
#include <QPersistentModelIndex>
#include <QTemporaryDir>
#include <QTreeView>
#include <QWindow>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <optional>
#include <vector>
#include <cstdio>
#include <unistd.h>

using namespace programwindow;

namespace {

const QList<qint64> Sizes{10000, 100000, 1000000};
// How long a step may take on the smaller stores before it counts as capped (at this figure); on the
// largest one a step may take its aim's multiple of its time on the smaller one and a little more,
// so that a capped step still reads as past its aim, and at least the floor. SKIM_SCALE_STEP_LIMIT_S
// sets both.
int baseLimitS() {
    const int set = qEnvironmentVariableIntValue("SKIM_SCALE_STEP_LIMIT_S");
    return set > 0 ? set : 120;
}
int floorLimitS() {
    const int set = qEnvironmentVariableIntValue("SKIM_SCALE_STEP_LIMIT_S");
    return set > 0 ? set : 30;
}
// The limit of a step in this child, from "SKIM_SCALE_LIMITS" ("step=seconds,..."); what only sets a
// step up (a source selected first) has an hour.
double stepLimitS(const char* step) {
    for (const QString& pair : qEnvironmentVariable("SKIM_SCALE_LIMITS").split(u',', Qt::SkipEmptyParts))
        if (pair.section(u'=', 0, 0) == QLatin1String(step))
            return pair.section(u'=', 1).toDouble();
    return 3600;
}
constexpr int Repeats = 5;
constexpr int StartRuns = 5;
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
// "<step>_capped" lines. A step past its limit ends the process: a watch on a thread of its own
// prints its lines then, since the window's thread may be held for longer still.
class Steps {
public:
    struct Time {
        double seconds = 0;
        double waitMs = 0;
        bool capped = false;
    };
    Steps() : m_watch([this] { watch(); }) {}
    ~Steps() {
        m_ending = true;
        m_watch.join();
    }

    // Times one step: `act` starts it (the user's click or key, after whatever set it up; it may
    // start the clock again with restart()), and the step is over once `done` holds, looked at every
    // `pollMs`. Null when it could not be started.
    std::optional<Time> time(const char* name, const std::function<bool()>& act,
                             const std::function<bool()>& done, int pollMs = 2) {
        m_name = name;
        m_limitNs = qint64(stepLimitS(name) * 1e9);
        restart();
        m_timing = true;
        if (!act()) {
            m_timing = false;
            std::fprintf(stderr, "%s: could not be started\n", name);
            std::printf("%s_failed=1\n", name);
            return std::nullopt;
        }
        // The look at whether the step is over is the benchmark's work, not the program's wait.
        waitUntil(
            [&] {
                QElapsedTimer look;
                look.start();
                const bool over = done();
                m_probe.discount(look.nsecsElapsed());
                return over;
            },
            pollMs);
        m_timing = false;
        const qint64 marked = m_endNs;
        return Time{(marked >= 0 ? marked : m_clock.nsecsElapsed()) / 1e9, m_probe.longestMs(), false};
    }
    bool run(const char* name, const std::function<bool()>& act, const std::function<bool()>& done,
             int pollMs = 2) {
        const std::optional<Time> t = time(name, act, done, pollMs);
        if (t)
            note(name, *t);
        return t.has_value();
    }
    // A step repeated: the median time and the longest wait of all.
    static void noteRepeated(const char* name, const QList<Time>& times) {
        Time all;
        QList<double> seconds;
        for (const Time& t : times) {
            seconds.append(t.seconds);
            all.waitMs = std::max(all.waitMs, t.waitMs);
        }
        all.seconds = median(seconds);
        note(name, all);
    }
    void restart() {
        m_probe.reset();
        m_endNs = -1;
        m_clock.start();
    }
    // The step ended now, though it is seen only at the next look: a step of 10 ms would otherwise
    // be measured with up to a look's interval on top.
    void markEnd() {
        qint64 none = -1;
        m_endNs.compare_exchange_strong(none, m_clock.nsecsElapsed());
    }

    // Runs the event loop until `done` holds, looking every `pollMs`.
    static void waitUntil(const std::function<bool()>& done, int pollMs) {
        while (!done()) {
            QEventLoop loop;
            QTimer::singleShot(pollMs, Qt::PreciseTimer, &loop, &QEventLoop::quit);
            loop.exec();
        }
    }

private:
    static void note(const char* name, const Time& t) {
        std::printf("%s_s=%.4f\n%s_wait_ms=%.1f\n", name, t.seconds, name, t.waitMs);
        if (t.capped)
            std::printf("%s_capped=1\n", name);
        std::fflush(stdout);
    }

    void watch() {
        while (!m_ending) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (!m_timing || m_clock.nsecsElapsed() < m_limitNs)
                continue;
            note(m_name, {m_limitNs / 1e9, m_probe.longestMsSoFar(), true});
            std::_Exit(0);
        }
    }

    WaitProbe m_probe;
    QElapsedTimer m_clock;
    const char* m_name = "";
    std::atomic<qint64> m_limitNs{0};
    std::atomic<qint64> m_endNs{-1};
    std::atomic<bool> m_timing{false};
    std::atomic<bool> m_ending{false};
    std::thread m_watch;
};

struct Program {
    std::unique_ptr<QVDataManager> data;
    std::shared_ptr<AppController> controller;
    MainWindowController* window = nullptr;
    ManagedObjectContext* context = nullptr;
    bool terminated = false;
    mutable QHash<const ManagedObject*, QPersistentModelIndex> m_rows;

    QTreeView* sourceList() const { return qobject_cast<QTreeView*>(window->servicesPanelView()); }
    BookmarksPanelViewController* list() const {
        return window->bookmarksPanel()->bookmarksPanelViewController();
    }
    QAbstractItemView* table() const { return window->bookmarksPanel()->bookmarksTableView(); }
    // The source's row, found once and then followed: a walk over every row at each look (every 2 ms,
    // on the window's thread) would grow the steps with the number of feeds.
    QModelIndex row(const ManagedObject* object) const {
        QPersistentModelIndex& kept = m_rows[object];
        if (!kept.isValid() ||
            kept.data(ServicesOutlineViewController::RepresentedObjectRole).value<quintptr>() != quintptr(object))
            kept = rowOf(sourceList()->model(), object);
        return kept;
    }
    QString badge(const ManagedObject* object) const {
        return row(object).data(ServicesOutlineViewController::BadgeTextRole).toString();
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
    // The start's late work comes before the steps: the article pane and its web engine are made
    // a while after the window is idle, and freed memory is handed back once its first page has
    // loaded. Landing inside whichever step ran then, it was counted as that step's wait.
    if (!waitFor([&] { return p.window->articlePane() != nullptr; }, 60000)) {
        std::fprintf(stderr, "the article pane was never made\n");
        return false;
    }
    if (QObject* view = p.window->articlePane()->webView(ArticlePane::WebView::Article)) {
        bool loaded = false;
        auto* marker = new QObject;
        QObject::connect(marker, &QObject::destroyed, [&loaded] { loaded = true; });
        QObject::connect(view, SIGNAL(loadFinished(bool)), marker, SLOT(deleteLater()));
        if (!waitFor([&] { return loaded; }, 60000))
            std::fprintf(stderr, "the article pane's first page never loaded\n");
        if (!loaded)
            delete marker;
    }
    settle(60000);
    return true;
}

// Selects the source by a click on its row; over once its articles are listed and painted.
std::optional<Steps::Time> selectSource(Steps& steps, Program& p, const char* name, ManagedObject* source) {
    QTreeView* view = p.sourceList();
    const QModelIndex found = p.row(source);
    if (!found.isValid())
        return std::nullopt;
    for (QModelIndex up = found.parent(); up.isValid(); up = up.parent())
        view->expand(up);
    view->scrollTo(found);
    settle();
    PaintWatch watch(p.table()->viewport(), [&] { return p.shows(source); });
    return steps.time(
        name,
        [&] {
            const QRect rect = view->visualRect(p.row(source));
            if (rect.isEmpty())
                return false;
            click(view->viewport(), rect.center());
            return true;
        },
        [&] { return watch.painted(); });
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

// The steps, each group of them on a program of its own: one past its limit ends its program.
struct Group {
    const char* name;
    QList<QByteArray> steps;
    bool everyStory;
};
// Each group is timed on several programs: a single time of 10 to 20 ms moves by a quarter from one
// run to the next, and so does a store-wide step on a million stories (a mark of 3.5 s took 4.3 to
// 6.7 s on the same code). So do the clicks' medians, though each program clicks several times: on
// two cores, 16 to 28 ms from one program to the next.
constexpr int ProgramsPerGroup = 3;
const QList<Group> Groups{
    {"browse", {"select_feed", "click_article"}, false},
    {"feed_mark", {"feed_mark_all_read"}, false},
    {"sync", {"sync_first_request"}, false},
    {"quit", {"quit"}, false},
    {"open", {"open_big_folder"}, true},
    {"search", {"search"}, true},
    {"folder_mark", {"folder_mark_all_read"}, true},
    {"delete", {"delete_folder"}, true},
};
// What a step may take on the largest store, as a multiple of its time on the smaller one.
double aim(const QByteArray& step) {
    if (step == "open_big_folder")
        return 3;
    for (const Group& g : Groups)
        if (g.steps.contains(step))
            return g.everyStory ? 10 : 1.5;
    return 1;
}

// 500-story feeds of later folders selected one after the other, then articles of the last one
// clicked in the list, the first with the article pane hidden.
int browse(Steps& steps, Program& p, const scalestore::Shape& shape) {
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
        page.armWhenSteady();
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
    return 0;
}

// Mark All as Read on the 3-story feed, until its badge is cleared.
int markFeed(Steps& steps, Program& p) {
    auto* small = fetchOne<Feed>(p.context, Feed::EntityName, scalestore::smallFeedTitle());
    if (!small || !selectSource(steps, p, "select_small_feed", small))
        return 3;
    settle();
    if (p.badge(small).isEmpty())
        std::fprintf(stderr, "the small feed shows no badge to clear\n");
    return command(steps, "feed_mark_all_read", QStringLiteral("markAllAsRead"),
                   QStringLiteral("Mark All as Read"), [&] { return p.badge(small).isEmpty(); })
               ? 0
               : 4;
}

// Sync, until its first request reaches the feeds' server.
int sync(Steps& steps) {
    return command(steps, "sync_first_request", QStringLiteral("startSync"), QString(),
                   [] { return s_requested.load(); })
               ? 0
               : 3;
}

// Quit, until the controller has let go and the store is closed, as the program does as it ends.
int quit(Steps& steps, Program& p) {
    bool closed = false;
    steps.run(
        "quit", [&] { return trigger(menuItem(QStringLiteral("terminate"))); },
        [&] {
            if (!p.terminated)
                return false;
            p.controller.reset();
            closed = p.data->close(QVDataManager::QuitWaitMs, QVDataManager::Then::ProgramEnds);
            return true;
        });
    std::printf("closed=%d\n", closed ? 1 : 0);
    return closed ? 0 : 3;
}

// Search Articles in "RSS News": the word typed into the field, a key as often as a quick typist's,
// each let in when the window takes it, until the stories holding it are listed.
int search(Steps& steps, Program& p, const scalestore::Shape& shape) {
    BookmarksPanelView* pane = p.window->bookmarksPanel();
    QLineEdit* field = pane->searchView()->searchField();
    if (!trigger(menuItem(QStringLiteral("toggleSearchField"))) ||
        !waitFor([&] { return field->hasFocus() && !pane->isSearchViewAnimating(); }, 60000))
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
    std::printf("memory_before_mb=%.1f\n", residentMB());
    steps.run(
        "search",
        [&] {
            typeNext();
            typing.start(TypingIntervalMs);
            return true;
        },
        listed, 5);
    return 0;
}

int runChild(const QByteArray& kind) {
    const QString home = qEnvironmentVariable("SKIM_SCALE_HOME");
    const scalestore::Shape shape =
        scalestore::scaleShape(qEnvironmentVariable("SKIM_SCALE_STORIES").toLongLong());
    Program p;
    Steps steps;
    // Every feed answers with no new story.
    FakeHttpServer server;
    const QByteArray empty = "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Feed</title>"
                             "<link>http://127.0.0.1/</link></channel></rss>";
    server.route("GET", QStringLiteral("/feed/*"), [&](const FakeHttpRequest&) {
        steps.markEnd();
        s_requested = true;
        return FakeHttpReply::text(empty, "application/rss+xml");
    });
    if (!startProgram(p, home,
                      kind == "sync" ? server.url(QStringLiteral("/")).toString().chopped(1) : QString()))
        return 2;
    int status = 0;
    if (kind == "browse")
        status = browse(steps, p, shape);
    else if (kind == "feed_mark")
        status = markFeed(steps, p);
    else if (kind == "sync")
        status = sync(steps);
    else if (kind == "quit")
        return quit(steps, p);
    else {
        // Work on every story, in "RSS News" (every story) or on the first folder (half the feeds).
        auto* news = fetchOne<SmartFolder>(p.context, SmartFolder::EntityName, QStringLiteral("RSS News"));
        auto* first = fetchOne<FeedFolder>(p.context, FeedFolder::EntityName, scalestore::folderTitle(0));
        if (!news || !first)
            return 3;
        if (kind == "open") {
            std::printf("memory_before_mb=%.1f\n", residentMB());
            const std::optional<Steps::Time> t = selectSource(steps, p, "open_big_folder", news);
            if (!t)
                return 4;
            Steps::noteRepeated("open_big_folder", {*t});
        } else if (kind == "search" || kind == "folder_mark") {
            if (!selectSource(steps, p, "select_news", news))
                return 4;
            settle(600000);
            if (kind == "search") {
                status = search(steps, p, shape);
            } else {
                if (p.badge(news).isEmpty())
                    std::fprintf(stderr, "\"RSS News\" shows no badge to clear\n");
                std::printf("memory_before_mb=%.1f\n", residentMB());
                command(steps, "folder_mark_all_read", QStringLiteral("markAllAsRead"),
                        QStringLiteral("Mark All as Read"), [&] { return p.badge(news).isEmpty(); });
            }
        } else if (kind == "delete") {
            // Selected, then Folder > Delete answered with OK, until its row leaves the source list.
            if (!selectSource(steps, p, "select_first_folder", first))
                return 4;
            settle(600000);
            std::printf("memory_before_mb=%.1f\n", residentMB());
            command(steps, "delete_folder", QStringLiteral("deleteFolder"), QStringLiteral("OK"),
                    [&] { return !p.row(first).isValid(); });
        }
        // Memory once the window is idle again.
        settle(600000);
        std::printf("memory_after_mb=%.1f\n", residentMB());
    }
    std::fflush(stdout);
    // Not timed: the process ends without the shut-down path.
    std::_Exit(status);
}

// ---- the parent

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

// One group of steps on the program over a copy of the store, each step given its limit.
benchchild::Run runGroup(const Group& group, qint64 stories, const QString& store, const QStringList& display,
                         const QHash<QByteArray, double>& limits) {
    QTemporaryDir home;
    benchchild::Run run;
    run.label = group.name;
    if (!scalestore::copyStore(store, home.filePath(QStringLiteral("files")))) {
        run.fail(QStringLiteral("the store could not be copied"));
        return run;
    }
    QStringList env = scalestore::programHome(home.path(), QString());
    QStringList given;
    double total = 0;
    for (const QByteArray& step : group.steps) {
        given.append(QStringLiteral("%1=%2").arg(QString::fromLatin1(step)).arg(limits.value(step)));
        total += limits.value(step) * Repeats;
    }
    env << QStringLiteral("SKIM_SCALE_CHILD=") + QLatin1String(group.name)
        << QStringLiteral("SKIM_SCALE_HOME=") + home.path()
        << QStringLiteral("SKIM_SCALE_STORIES=%1").arg(stories)
        << QStringLiteral("SKIM_SCALE_LIMITS=") + given.join(u',');
    env << (display.isEmpty() ? QStringList{QStringLiteral("QT_QPA_PLATFORM=offscreen")} : display);
    // The steps within their limits; the start and what sets a step up (a folder opened) untimed.
    return benchchild::spawn(group.name, {QCoreApplication::applicationFilePath()}, env, int(total) + 1800);
}

// A group's runs on several programs as one: each time the median, each wait the longest; a failed
// run stands for them all.
benchchild::Run combinedRuns(const QList<benchchild::Run>& runs) {
    for (const benchchild::Run& r : runs)
        if (!r.ok() || runs.size() == 1)
            return r;
    benchchild::Run all = runs.first();
    for (auto it = all.values.begin(); it != all.values.end(); ++it) {
        QList<double> each;
        for (const benchchild::Run& r : runs)
            each.append(r.values.value(it.key()).toDouble());
        if (it.key().endsWith("_s"))
            it.value() = QByteArray::number(median(each), 'f', 4);
        else if (it.key().endsWith("_wait_ms") || it.key().endsWith("_capped"))
            it.value() = QByteArray::number(*std::max_element(each.cbegin(), each.cend()), 'f', 1);
    }
    return all;
}

// The real program started on a copy of each store until its window is drawn and idle, the stores
// taken in turn: the machine's starts drift by a fifth over minutes, and starts on one store taken
// minutes before those on another compared that drift. The median of each store's. Each start is a
// user's next one: the program ran and quit on the copy first (the timed starts end without the
// shut-down path, so each leaves the store as the quit did).
QHash<qint64, benchchild::Run> timeStarts(const QMap<qint64, QString>& stores) {
    QHash<qint64, benchchild::Run> runs;
    QHash<qint64, QStringList> envs;
    std::vector<std::unique_ptr<QTemporaryDir>> homes;
    for (auto it = stores.cbegin(); it != stores.cend(); ++it) {
        benchchild::Run& run = runs[it.key()];
        run.label = "the start";
        homes.push_back(std::make_unique<QTemporaryDir>());
        QStringList env = scalestore::programHome(homes.back()->path(), it.value());
        if (env.isEmpty()) {
            run.fail(QStringLiteral("the store could not be copied"));
            continue;
        }
        env << QStringLiteral("QT_QPA_PLATFORM=offscreen");
        // The quit, in a child that runs the program in-process over the same store folder.
        const QString quitHome = homes.back()->filePath(QStringLiteral("quit"));
        QDir().mkpath(quitHome);
        QFile::link(homes.back()->filePath(QStringLiteral("XDG_DATA_HOME/Skimlark")),
                    quitHome + QStringLiteral("/files"));
        const benchchild::Run quit = benchchild::spawn(
            "the quit before the starts", {QCoreApplication::applicationFilePath()},
            env + QStringList{QStringLiteral("SKIM_SCALE_CHILD=quit"),
                              QStringLiteral("SKIM_SCALE_HOME=") + quitHome,
                              QStringLiteral("SKIM_SCALE_STORIES=%1").arg(it.key()),
                              QStringLiteral("SKIM_SCALE_LIMITS=quit=%1").arg(baseLimitS())},
            1800);
        if (!quit.ok()) {
            run.fail(QStringLiteral("the program did not quit before the starts: ") + quit.failure);
            continue;
        }
        envs.insert(it.key(), env << QStringLiteral("SKIMLARK_STARTUP_PROBE=1"));
    }
    QHash<qint64, QList<double>> seconds;
    // One uncounted first on each: the libraries and the store file in the page cache.
    for (int i = 0; i <= StartRuns; ++i)
        for (auto it = envs.cbegin(); it != envs.cend(); ++it) {
            benchchild::Run& run = runs[it.key()];
            if (!run.ok())
                continue;
            const benchchild::LineRun started =
                benchchild::runUntilLine(SKIMLARK_BINARY, "skimlark: started", it.value(), 600000);
            if (!started.ok())
                run.fail(QStringLiteral("the program did not report its start (status %1)").arg(started.status));
            else if (i > 0)
                seconds[it.key()].append(started.seconds);
        }
    for (auto it = envs.cbegin(); it != envs.cend(); ++it) {
        benchchild::Run& run = runs[it.key()];
        if (!run.ok())
            continue;
        run.values.insert("start_idle_s", QByteArray::number(median(seconds.value(it.key())), 'f', 4));
        std::fprintf(stderr, "the start on %lld stories: %.2f s\n", static_cast<long long>(it.key()),
                     median(seconds.value(it.key())));
    }
    return runs;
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

} // namespace

int main(int argc, char** argv) {
    if (const QByteArray kind = qgetenv("SKIM_SCALE_CHILD"); !kind.isEmpty()) {
        // As the program starts: OpenGL where the display draws it on its hardware, shared with the
        // article pane's web engine.
        limitHeapArenas();
        if (geteuid() == 0)
            qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
        displaygraphics::chooseOpenGL();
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
    const qint64 largest = *std::max_element(sizes.begin(), sizes.end());
    std::printf(
        "each step's limit: %d s on the smaller stores; on the largest, its aim's multiple of its time on "
        "the smaller one (and a twentieth more), at least %d s\n",
        baseLimitS(), floorLimitS());
    std::fflush(stdout);
    // Per store: the start, and each step's run (its group's) and figures.
    struct Figures {
        benchchild::Run start;
        QList<benchchild::Run> groups;
        const benchchild::Run* runOf(const QByteArray& step) const {
            for (const benchchild::Run& r : groups)
                if (r.values.contains(step + "_s") || r.values.contains(step + "_failed"))
                    return &r;
            return nullptr;
        }
        double value(const QByteArray& key) const {
            for (const benchchild::Run& r : groups)
                if (r.values.contains(key))
                    return r.values.value(key).toDouble();
            return start.values.value(key, "-1").toDouble();
        }
    };
    QHash<qint64, Figures> figures;
    {
        const XServer x;
        if (x.display().isEmpty())
            std::fprintf(stderr, "Xvfb could not be started: the window runs offscreen\n");
        QMap<qint64, QString> stores;
        for (qint64 stories : sizes) {
            QElapsedTimer made;
            made.start();
            const QString store = cachedStoreInChild(stories);
            std::printf("store of %lld stories ready in %.1f s (%s)\n", static_cast<long long>(stories),
                        made.elapsed() / 1000.0, qPrintable(store));
            std::fflush(stdout);
            if (store.isEmpty())
                figures[stories].start.fail(QStringLiteral("no store"));
            else
                stores.insert(stories, store);
        }
        const QHash<qint64, benchchild::Run> starts = timeStarts(stores);
        for (auto it = stores.cbegin(); it != stores.cend(); ++it)
            figures[it.key()].start = starts.value(it.key());
        // A group's programs are taken in rounds over the stores, the smallest first: the machine
        // drifts over minutes, and programs on one store taken minutes before those on another
        // compared that drift (a store-wide step on a million stories moved by half between runs).
        for (const Group& group : Groups) {
            QHash<qint64, QList<benchchild::Run>> runs;
            for (int round = 0; round < ProgramsPerGroup; ++round)
                for (auto it = stores.cbegin(); it != stores.cend(); ++it) {
                    const qint64 stories = it.key();
                    QList<benchchild::Run>& done = runs[stories];
                    if (!done.isEmpty() && !done.constLast().ok())
                        continue;
                    QHash<QByteArray, double> limits;
                    for (const QByteArray& step : group.steps) {
                        limits.insert(step, baseLimitS());
                        const qint64 smaller = group.everyStory ? 100000 : 10000;
                        if (stories == largest && smaller != stories && !runs.value(smaller).isEmpty()) {
                            const double before =
                                combinedRuns(runs.value(smaller)).values.value(step + "_s", "-1").toDouble();
                            if (before > 0)
                                limits.insert(step, std::max<double>(floorLimitS(), aim(step) * 1.05 * before));
                        }
                    }
                    done.append(runGroup(group, stories, it.value(), x.environment(), limits));
                }
            for (auto it = runs.cbegin(); it != runs.cend(); ++it)
                figures[it.key()].groups.append(combinedRuns(it.value()));
        }
    }
    // A click during a refresh with 500,000 stories stored against the same click idle, timed by the
    // refresh benchmark, which makes that store and the refresh.
    const benchchild::Run clicks =
        benchchild::spawn("the refresh benchmark's clicks with 500,000 stories stored",
                          {QCoreApplication::applicationDirPath() + QStringLiteral("/bench_refresh"),
                           QStringLiteral("clicks-500k")},
                          {}, 4 * 3600);
    benchchild::stopLauncher();

    // Each store's figures, then the lines.
    QStringList capped;
    for (qint64 stories : sizes) {
        const Figures& f = figures[stories];
        std::printf("%lld stories: start %.3f s", static_cast<long long>(stories), f.value("start_idle_s"));
        for (const Group& group : Groups)
            for (const QByteArray& step : group.steps) {
                std::printf(", %s %.3f s (wait %.0f ms)", step.constData(), f.value(step + "_s"),
                            f.value(step + "_wait_ms"));
                if (f.value(step + "_capped") > 0)
                    capped.append(
                        QStringLiteral("%1 on %2 stories").arg(QString::fromLatin1(step)).arg(stories));
            }
        std::printf("\n");
        for (const Group& group : Groups)
            if (group.everyStory)
                for (const benchchild::Run& r : f.groups)
                    if (r.label == group.name && r.values.contains("memory_after_mb"))
                        std::printf("  %s: memory %.0f MB before, %.0f MB after\n", group.name,
                                    r.values.value("memory_before_mb").toDouble(),
                                    r.values.value("memory_after_mb").toDouble());
    }
    if (!capped.isEmpty())
        std::printf(
            "capped (the figure is the step's limit, its program ended there; the ratio is at least the one "
            "shown): %s\n",
            qPrintable(capped.join(QStringLiteral(", "))));
    std::fflush(stdout);

    if (!figures.contains(1000000) || !figures.contains(100000) || !figures.contains(10000)) {
        std::fprintf(stderr, "the lines need the stores of 10,000, 100,000 and 1,000,000 stories\n");
        return 1;
    }
    const Figures& big = figures[1000000];
    const Figures& small = figures[10000];
    const Figures& middle = figures[100000];
    static benchchild::Run missing;
    missing.label = "a step";
    missing.fail(QStringLiteral("no run"));
    auto runOf = [](const Figures& f, const QByteArray& step) {
        const benchchild::Run* r = f.runOf(step);
        return r ? r : &missing;
    };
    QList<benchchild::Measure> measures;
    auto line = [&](const char* name, const QByteArray& step) {
        const Figures& base = aim(step) > 1.5 ? middle : small;
        measures.append(
            {name, big.value(step + "_s"), base.value(step + "_s"), {runOf(big, step), runOf(base, step)}});
    };
    line("scale_feed_mark_all_read_s", "feed_mark_all_read");
    line("scale_select_feed_s", "select_feed");
    line("scale_click_article_s", "click_article");
    line("scale_sync_first_request_s", "sync_first_request");
    line("scale_quit_s", "quit");
    measures.append({"scale_start_idle_s",
                     big.value("start_idle_s"),
                     small.value("start_idle_s"),
                     {&big.start, &small.start}});
    line("scale_search_s", "search");
    line("scale_folder_mark_all_read_s", "folder_mark_all_read");
    line("scale_delete_folder_s", "delete_folder");
    line("scale_open_big_folder_s", "open_big_folder");
    // Over every step on the largest store; the memory kept by the worst of the steps on every story
    // (a capped one, ended early, has none).
    double longest = 0, kept = -1e9;
    QList<const benchchild::Run*> bigRuns;
    for (const benchchild::Run& r : big.groups) {
        bigRuns.append(&r);
        for (auto it = r.values.cbegin(); it != r.values.cend(); ++it)
            if (it.key().endsWith("_wait_ms"))
                longest = std::max(longest, it.value().toDouble());
        if (r.values.contains("memory_after_mb"))
            kept = std::max(kept, r.values.value("memory_after_mb").toDouble() -
                                      r.values.value("memory_before_mb").toDouble());
    }
    measures.append({"scale_longest_wait_ms", longest, 50, bigRuns});
    measures.append({"scale_memory_kept_mb", kept, 100, bigRuns});
    measures.append({"refresh_window_click_page_500k",
                     clicks.values.value("click_500k_refresh_ms").toDouble(),
                     clicks.values.value("click_500k_idle_ms").toDouble(),
                     {&clicks}});
    return benchchild::printMeasures(measures);
}
