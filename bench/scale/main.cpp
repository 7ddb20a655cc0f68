// The program on stores of 10,000, 100,000 and 1,000,000 stories (feeds of 500 stories in 20
// folders, half the feeds in the first, every story unread, and a feed of 3), each made once and
// kept in the benchmarks' cache folder. On a copy of each store the program itself (its controller
// and main window, on a private X display where Xvfb can be started, offscreen otherwise) is driven
// as a user would, through the source list's rows, the main menu's commands, the questions' buttons,
// the search field's keys and the smart folder editor's fields, each group of steps on a program of
// its own:
// - work on a few stories: a 500-story feed selected until its first screen is drawn, an article
//   clicked until its page is drawn (the median of five each in a program), Mark All as Read on the
//   3-story feed until its badge is cleared (once a program, the median of nine programs), Sync
//   until its first request reaches a loopback server, and Quit until the store is closed (each once
//   a program); each the median of three programs (of every time they took); against the same on
//   10,000 stories;
// - work on every story: "RSS News" (every story) selected until its first screen is drawn, Search
//   Articles typed until the results are listed (timed from the last key), Mark All as Read on it
//   until its badge is cleared, the first folder (half the feeds) deleted until its row leaves the
//   source list, a smart folder "Read is No" saved through its editor while "RSS News" is shown and
//   a folder of every story, each read, selected (each until the list has settled and the window is
//   idle), with the resident memory before and after each; against the same on 100,000 stories;
// - on the largest store alone: the resident memory kept once "RSS News" was shown to its last row
//   and a 500-story feed selected after it; articles clicked with "RSS News" shown during a refresh
//   that brings 30 new stories a feed, against the same clicks idle; Sync's first request with "RSS
//   News" shown against the same with a 500-story feed shown.
// Each once a program, the median of three programs, unless said otherwise.
// The program's start until its window is drawn and idle is timed on its own (the median of five);
// the starts, and each group's programs, take the stores in turn.
// A 10 ms timer on the window's thread notes the longest wait of each step, less the time the
// benchmark spends there itself looking whether the step is over; it goes on after what the user
// waits for has come until the list has settled (no load running, nothing noted waiting to be
// placed) and the window is idle, and so does the memory figure. Each step has a time limit: one
// that does not end within it counts at the limit, is said to be capped, and ends its program; one
// whose list does not settle within it fails.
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
#include <QComboBox>
#include <QDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QMainWindow>
#include <QMap>
#include <QMessageBox>
#include <QPersistentModelIndex>
#include <QTemporaryDir>
#include <QTreeView>
#include <QWindow>
#include <algorithm>
#include <atomic>
#include <numeric>
#include <chrono>
#include <list>
#include <memory>
#include <thread>
#include <optional>
#include <vector>
#include <cstdio>
#include <ctime>
#include <unistd.h>

using namespace programwindow;

namespace {

const QList<qint64> Sizes{10000, 100000, 1000000};
// How long a step may take on the smaller stores before it counts as capped (at this figure); on the
// largest one a step may take its aim's multiple of its time on the smaller one and a little more,
// so that a capped step still reads as past its aim (its list's settling after it, as much more as
// the store is larger), and at least the floor. SKIM_SCALE_STEP_LIMIT_S sets both.
int baseLimitS() {
    const int set = qEnvironmentVariableIntValue("SKIM_SCALE_STEP_LIMIT_S");
    return set > 0 ? set : 120;
}
int floorLimitS() {
    const int set = qEnvironmentVariableIntValue("SKIM_SCALE_STEP_LIMIT_S");
    return set > 0 ? set : 30;
}
// A step whose time is no line has this long on every store, so that what it leads to comes.
constexpr int UnaimedLimitS = 300;
// The limit of a step in this child, from "SKIM_SCALE_LIMITS" ("step=seconds,..."); what only sets a
// step up (a source selected first) has an hour.
double stepLimitS(const char* step) {
    for (const QString& pair : qEnvironmentVariable("SKIM_SCALE_LIMITS").split(u',', Qt::SkipEmptyParts))
        if (pair.section(u'=', 0, 0) == QLatin1String(step))
            return pair.section(u'=', 1).toDouble();
    return 3600;
}
// SKIM_SCALE_ONLY="save_smart,all_read": only those groups of steps ("start" for the starts,
// "clicks-500k" for the refresh benchmark's clicks), for trying the benchmark out.
bool chosen(const char* part) {
    const QString only = qEnvironmentVariable("SKIM_SCALE_ONLY");
    return only.isEmpty() || only.split(u',').contains(QLatin1String(part));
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

// Runs the steps and prints "<step>_s", "<step>_wait_ms", "<step>_settled_s" and, for a step past its
// limit, "<step>_capped" lines. A step past its limit ends the process: a watch on a thread of its own
// prints its lines then, since the window's thread may be held for longer still.
class Steps {
public:
    struct Time {
        double seconds = 0;
        double waitMs = 0;
        bool capped = false;
        // Until the list had nothing left to place and the window was idle.
        double settledSeconds = 0;
        // The window thread's time on the processor over the step (as far as it is timed).
        double cpuSeconds = 0;
    };
    // Where a step's time ends: at what the user waits for (a screen drawn, a badge cleared), or once
    // the list has settled and the window is idle after it.
    enum class Until { Shown, Settled };
    Steps() : m_watch([this] { watch(); }) { m_clock.start(); }
    ~Steps() {
        m_ending = true;
        m_watch.join();
    }

    // Whether the shown list has settled (no load running, nothing waiting to be placed): null when
    // it has, else what keeps it from it. A step goes on after its visible end until it has and the
    // window is idle: the tail of a store-wide step holds the window too, and its waits and memory
    // count. A step that ends with what the user waits for and whose list does not settle within
    // its limit fails.
    void setSettled(std::function<const char*()> unsettled) { m_unsettled = std::move(unsettled); }

    // Times one step: `act` starts it (the user's click or key, after whatever set it up; it may
    // start the clock again with restart() or restartClock()), and the step is over once `done`
    // holds, looked at every `pollMs`. Null when it could not be started.
    std::optional<Time> time(const char* name, const std::function<bool()>& act,
                             const std::function<bool()>& done, int pollMs = 2, Until until = Until::Shown) {
        m_name = name;
        m_limitNs = qint64(stepLimitS(name) * 1e9);
        m_shownNs = -1;
        m_untilShown = until == Until::Shown;
        restart();
        m_timing = true;
        const qint64 cpuStart = threadCpuNs();
        if (!act()) {
            m_timing = false;
            std::fprintf(stderr, "%s: could not be started\n", name);
            std::printf("%s_failed=1\n", name);
            return std::nullopt;
        }
        waitUntil([&] { return look(done); }, pollMs);
        const qint64 marked = m_endNs;
        const qint64 shownNs = marked >= 0 ? marked : elapsedNs();
        m_shownNs = shownNs;
        const qint64 shownCpuNs = threadCpuNs();
        qint64 settledCpuNs = shownCpuNs;
        const qint64 settledNs = waitSettled(pollMs, &settledCpuNs);
        m_timing = false;
        const bool shown = until == Until::Shown;
        return Time{(shown ? shownNs : settledNs) / 1e9, m_probe.longestMs(), false, settledNs / 1e9,
                    ((shown ? shownCpuNs : settledCpuNs) - cpuStart) / 1e9};
    }
    bool run(const char* name, const std::function<bool()>& act, const std::function<bool()>& done,
             int pollMs = 2, Until until = Until::Shown) {
        const std::optional<Time> t = time(name, act, done, pollMs, until);
        if (t)
            note(name, *t);
        return t.has_value();
    }
    // A step repeated: the median time and the longest wait of all, and each time.
    static void noteRepeated(const char* name, const QList<Time>& times) {
        Time all;
        QList<double> seconds, settled, cpu;
        QByteArray samples;
        for (const Time& t : times) {
            seconds.append(t.seconds);
            settled.append(t.settledSeconds);
            cpu.append(t.cpuSeconds);
            all.waitMs = std::max(all.waitMs, t.waitMs);
            samples += (samples.isEmpty() ? "" : ",") + QByteArray::number(t.seconds, 'f', 4);
        }
        all.seconds = median(seconds);
        all.settledSeconds = median(settled);
        all.cpuSeconds = median(cpu);
        note(name, all);
        std::printf("%s_samples=%s\n", name, samples.constData());
        std::fflush(stdout);
    }
    // The clock and the longest wait start again.
    void restart() {
        m_probe.reset();
        restartClock();
    }
    // The clock alone starts again: the waits before still count.
    void restartClock() {
        m_endNs = -1;
        m_startNs = m_clock.nsecsElapsed();
    }
    // The step ended now, though it is seen only at the next look: a step of 10 ms would otherwise
    // be measured with up to a look's interval on top.
    void markEnd() {
        qint64 none = -1;
        m_endNs.compare_exchange_strong(none, elapsedNs());
    }
    // Time the benchmark itself just spent on the window's thread, left out of the wait going on.
    void discount(qint64 ns) { m_probe.discount(ns); }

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
        std::printf("%s_s=%.4f\n%s_wait_ms=%.1f\n%s_settled_s=%.4f\n%s_cpu_s=%.4f\n", name, t.seconds, name,
                    t.waitMs, name, t.settledSeconds, name, t.cpuSeconds);
        if (t.capped)
            std::printf("%s_capped=1\n", name);
        std::fflush(stdout);
    }

    qint64 elapsedNs() const { return m_clock.nsecsElapsed() - m_startNs; }

    // The look at whether the step is over is the benchmark's work, not the program's wait.
    bool look(const std::function<bool()>& over) {
        QElapsedTimer look;
        look.start();
        const bool is = over();
        m_probe.discount(look.nsecsElapsed());
        return is;
    }

    // Waits, the probe running, until the list has settled and the window has been idle a while;
    // when that began, and the window thread's processor time then in `cpuNs`.
    qint64 waitSettled(int pollMs, qint64* cpuNs) {
        if (!m_unsettled)
            return elapsedNs();
        IdleWatch idle;
        waitUntil(
            [&] {
                const qint64 since = idle.sinceNs();
                const bool over = idle.look(look([&] {
                                                m_notSettled = m_unsettled();
                                                return m_notSettled == nullptr;
                                            }),
                                            elapsedNs());
                if (idle.sinceNs() != since)
                    *cpuNs = threadCpuNs();
                return over;
            },
            pollMs);
        return idle.sinceNs();
    }

    // This thread's (the window's) time on the processor.
    static qint64 threadCpuNs() {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return qint64(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
    }

    void watch() {
        while (!m_ending) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (!m_timing || elapsedNs() < m_limitNs)
                continue;
            const double limit = m_limitNs / 1e9;
            const qint64 shown = m_shownNs;
            if (shown >= 0 && m_untilShown) {
                // What the user waited for came; the list never settled after it.
                note(m_name, {shown / 1e9, m_probe.longestMsSoFar(), false, limit, -1});
                const char* why = m_notSettled;
                std::printf("%s_unsettled=1\n", m_name);
                std::fprintf(stderr, "%s: the list had not settled %.0f s after it (%s)\n", m_name, limit,
                             why ? why : "the window held");
                std::fflush(stdout);
                std::fflush(stderr);
                std::_Exit(7);
            }
            note(m_name, {limit, m_probe.longestMsSoFar(), true, limit, -1});
            std::_Exit(0);
        }
    }

    WaitProbe m_probe;
    std::function<const char*()> m_unsettled;
    // Past the step's visible end: when it was, whether that is where its time ends, and what kept
    // the list from settling at the last look.
    std::atomic<qint64> m_shownNs{-1};
    std::atomic<bool> m_untilShown{true};
    std::atomic<const char*> m_notSettled{nullptr};
    // Runs from the start; a step's clock from m_startNs on it (read by the watch as well).
    QElapsedTimer m_clock;
    std::atomic<qint64> m_startNs{0};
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
    // Null once no load runs and nothing noted waits to be placed; else what keeps the list from it.
    const char* unsettled() const {
        return list()->isLoading()           ? "its load still running"
               : list()->hasPendingChanges() ? "changes noted and not placed"
                                             : nullptr;
    }
};

// "<name>_before_mb", "<name>_after_mb" (now) and "<name>_kept_mb", resident memory.
void printMemory(const char* name, double beforeMB) {
    const double after = residentMB();
    std::printf("%s_before_mb=%.1f\n%s_after_mb=%.1f\n%s_kept_mb=%.1f\n", name, beforeMB, name, after, name,
                after - beforeMB);
    std::fflush(stdout);
}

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

// Selects the source by a click on its row; over once its articles are listed and painted (or, with
// Until::Settled, once the list has settled after it and the window is idle).
std::optional<Steps::Time> selectSource(Steps& steps, Program& p, const char* name, ManagedObject* source,
                                        Steps::Until until = Steps::Until::Shown) {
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
        [&] { return watch.painted(); }, 2, until);
}

// The main menu's command, answered with `button` when it asks a question: the time runs from the
// answer, or from the command when it asks nothing.
std::optional<Steps::Time> timeCommand(Steps& steps, const char* name, const QString& action,
                                       const QString& button, const std::function<bool()>& done) {
    return steps.time(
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

// The same, its time noted.
bool command(Steps& steps, const char* name, const QString& action, const QString& button,
             const std::function<bool()>& done) {
    const std::optional<Steps::Time> t = timeCommand(steps, name, action, button, done);
    if (t)
        Steps::noteRepeated(name, {*t});
    return t.has_value();
}

// The steps, each group of them on a program of its own: one past its limit ends its program.
struct Group {
    const char* name;
    QList<QByteArray> steps;
    bool everyStory;
    // Programs on each store, when not programsPerGroup().
    int programs = 0;
};
// Each group is timed on several programs: a single time of 10 to 20 ms moves by a quarter from one
// run to the next, and so does a store-wide step on a million stories (a mark of 3.5 s took 4.3 to
// 6.7 s on the same code). So do the clicks' medians, though each program clicks several times: on
// two cores, 16 to 28 ms from one program to the next.
// SKIM_SCALE_PROGRAMS sets another count, for trying the benchmark out.
int programsPerGroup() {
    const int set = qEnvironmentVariableIntValue("SKIM_SCALE_PROGRAMS");
    return set > 0 ? set : 3;
}
const QList<Group> Groups{
    {"browse", {"select_feed", "click_article"}, false},
    // A step of a few milliseconds: the median of three would be lost in its noise.
    {"feed_mark", {"feed_mark_all_read"}, false, 9},
    {"sync", {"sync_first_request"}, false},
    {"quit", {"quit"}, false},
    {"open", {"open_big_folder"}, true},
    {"search", {"search"}, true},
    {"folder_mark", {"folder_mark_all_read"}, true},
    {"delete", {"delete_folder"}, true},
    {"save_smart", {"save_smart_folder"}, true},
    {"all_read", {"all_read_folder"}, true},
    {"leave", {"show_big_folder", "leave_big_folder"}, true},
    {"big_clicks", {"big_shown_idle_clicks", "big_shown_refresh_clicks"}, true},
    {"sync_feed_shown", {"sync_feed_shown"}, true},
    {"sync_big_shown", {"sync_big_shown"}, true},
};
// What a step may take on the largest store, as a multiple of its time on the smaller one; none
// for a step whose time is no line (what it leads to is: the memory after it, clicks during it).
double aim(const QByteArray& step) {
    if (step == "open_big_folder")
        return 3;
    if (step == "show_big_folder" || step == "leave_big_folder" || step.startsWith("big_shown_"))
        return 0;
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
    if (p.badge(small).isEmpty()) {
        std::fprintf(stderr, "the small feed shows no badge to clear\n");
        return 5;
    }
    return command(steps, "feed_mark_all_read", QStringLiteral("markAllAsRead"),
                   QStringLiteral("Mark All as Read"), [&] { return p.badge(small).isEmpty(); })
               ? 0
               : 4;
}

// Sync, until its first request reaches the feeds' server.
int sync(Steps& steps, const char* name = "sync_first_request") {
    return command(steps, name, QStringLiteral("startSync"), QString(), [] { return s_requested.load(); })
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
// each let in when the window takes it, timed from the last key until the stories holding it are
// listed; every key's echo is in the longest wait.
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
        if (typed == word.size())
            steps.restartClock();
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
    return steps.run(
               "search",
               [&] {
                   typeNext();
                   typing.start(TypingIntervalMs);
                   return true;
               },
               listed, 5)
               ? 0
               : 5;
}

// A key pressed and let go in the widget, as typed.
void typeText(QWidget* widget, const QString& text) {
    for (const QChar c : text)
        for (QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
            QKeyEvent key(type, c.toUpper().unicode(), c.isUpper() ? Qt::ShiftModifier : Qt::NoModifier,
                          QString(c));
            QApplication::sendEvent(widget, &key);
        }
}

// The item of that text chosen in the pop-up as the mouse does: opened, the item clicked. The box
// may be gone after (a rule's line is made anew when its field changes).
bool choose(QComboBox* box, const QString& text) {
    const int index = box->findText(text);
    if (index < 0)
        return false;
    box->showPopup();
    const QPointer<QAbstractItemView> view = box->view();
    if (!waitFor([&] { return view->isVisible(); }, 10000))
        return false;
    // An open pop-up lets no click go through for a double-click's interval.
    waitFor([] { return false; }, QApplication::doubleClickInterval() + 100);
    const QModelIndex item = view->model()->index(index, box->modelColumn(), box->rootModelIndex());
    view->scrollTo(item);
    // Where the item shows: a row may reach past a narrow pop-up.
    click(view->viewport(), view->visualRect(item).intersected(view->viewport()->rect()).center());
    return waitFor([&] { return !view || !view->isVisible(); }, 10000);
}

// File > Add Smart Folder, its title typed and one rule, "<field> is <value>", chosen in the rule
// editor's pop-ups; the editor's panel, ready to be saved, or null (saying why).
QDialog* fillSmartFolder(const QString& title, const QString& field, const QString& value) {
    QDialog* panel = nullptr;
    if (!trigger(menuItem(QStringLiteral("addSmartFolder"))) ||
        !waitFor(
            [&] {
                for (QWidget* w : QApplication::topLevelWidgets())
                    if (w->objectName() == QLatin1String("smartFolderPanel") && w->isVisible())
                        panel = qobject_cast<QDialog*>(w);
                return panel != nullptr;
            },
            60000)) {
        std::fprintf(stderr, "the smart folder editor did not open\n");
        return nullptr;
    }
    settle();
    auto* name = panel->findChild<QLineEdit*>(QStringLiteral("titleTextField"));
    if (!name)
        return nullptr;
    typeText(name, title);
    auto popUp = [&](const char* which) { return panel->findChild<QComboBox*>(QLatin1String(which)); };
    if (!popUp("fieldPopUp") || !choose(popUp("fieldPopUp"), field)) {
        std::fprintf(stderr, "the rule's field \"%s\" could not be chosen\n", qPrintable(field));
        return nullptr;
    }
    // The line made anew for the field, its old one deleted once the loop turns.
    settle();
    if (!popUp("choicePopUp") || !choose(popUp("choicePopUp"), value)) {
        std::fprintf(stderr, "the rule's value \"%s\" could not be chosen\n", qPrintable(value));
        return nullptr;
    }
    settle();
    if (name->text() != title || popUp("fieldPopUp")->currentText() != field ||
        popUp("choicePopUp")->currentText() != value) {
        std::fprintf(stderr, "the editor shows \"%s\", %s is %s\n", qPrintable(name->text()),
                     qPrintable(popUp("fieldPopUp")->currentText()),
                     qPrintable(popUp("choicePopUp")->currentText()));
        return nullptr;
    }
    return panel;
}

// The editor's Save clicked: false, saying so, when the click left the editor open.
bool clickSave(QDialog* panel) {
    auto* save = panel->findChild<QPushButton*>(QStringLiteral("saveButton"));
    if (!save || !save->isEnabled())
        return false;
    click(save, save->rect().center());
    if (panel->isVisible()) {
        std::fprintf(stderr, "the click on Save left the smart folder editor open\n");
        return false;
    }
    return true;
}

// A smart folder of one rule made through the editor and saved, untimed; null when it could not.
SmartFolder* addSmartFolder(Steps& steps, Program& p, const char* name, const QString& title,
                            const QString& field, const QString& value) {
    QDialog* panel = fillSmartFolder(title, field, value);
    if (!panel || !steps.time(
                      name, [&] { return clickSave(panel); }, [] { return true; }))
        return nullptr;
    return fetchOne<SmartFolder>(p.context, SmartFolder::EntityName, title);
}

// "Read is No" saved through the editor while "RSS News" (every story) is shown, until the shown
// list has settled and the window is idle.
int saveSmartFolder(Steps& steps, Program& p, SmartFolder* news) {
    if (!selectSource(steps, p, "select_news", news))
        return 4;
    settle(600000);
    const QString title = QStringLiteral("Unread Stories");
    QDialog* panel = fillSmartFolder(title, QStringLiteral("Read"), QStringLiteral("No"));
    if (!panel)
        return 5;
    const double before = residentMB();
    if (!steps.run(
            "save_smart_folder", [&] { return clickSave(panel); }, [] { return true; }, 2,
            Steps::Until::Settled))
        return 5;
    if (!fetchOne<SmartFolder>(p.context, SmartFolder::EntityName, title)) {
        std::fprintf(stderr, "the smart folder was not saved\n");
        return 5;
    }
    settle(600000);
    printMemory("memory", before);
    return 0;
}

// A 500-story feed of the second folder.
Feed* laterFeed(Program& p, const scalestore::Shape& shape) {
    return fetchOne<Feed>(p.context, Feed::EntityName,
                          scalestore::feedTitle(shape.firstFolderFeeds % shape.feeds));
}

// The source selected until its list has settled and the window is idle, its time noted; null,
// saying so, when the list then holds other than each of its `stories` (headers aside).
std::optional<Steps::Time> showWhole(Steps& steps, Program& p, const char* name, ManagedObject* source,
                                     qint64 stories) {
    const std::optional<Steps::Time> t = selectSource(steps, p, name, source, Steps::Until::Settled);
    if (!t)
        return t;
    Steps::noteRepeated(name, {*t});
    const qint64 listed = p.list()->rowCount() - p.list()->groupRows().size();
    if (listed == stories)
        return t;
    std::fprintf(stderr, "%s: the list holds %lld of its %lld stories\n", name,
                 static_cast<long long>(listed), static_cast<long long>(stories));
    return std::nullopt;
}

// A folder of every story, each read, selected (another source shown before), until every row is
// placed and the window is idle; with the window thread's time on the processor. Set up untimed: a
// smart folder "Read is Yes" made while a 500-story feed is shown, then every story marked read in
// "RSS News".
int allReadFolder(Steps& steps, Program& p, const scalestore::Shape& shape, SmartFolder* news) {
    Feed* feed = laterFeed(p, shape);
    if (!feed || !selectSource(steps, p, "select_feed", feed))
        return 4;
    settle(600000);
    SmartFolder* read = addSmartFolder(steps, p, "add_read_folder", QStringLiteral("Read Stories"),
                                       QStringLiteral("Read"), QStringLiteral("Yes"));
    if (!read)
        return 5;
    if (!selectSource(steps, p, "select_news", news, Steps::Until::Settled) ||
        !timeCommand(steps, "mark_everything_read", QStringLiteral("markAllAsRead"),
                     QStringLiteral("Mark All as Read"), [&] { return p.badge(news).isEmpty(); }) ||
        !selectSource(steps, p, "select_feed", feed, Steps::Until::Settled))
        return 5;
    settle(600000);
    const double before = residentMB();
    if (!showWhole(steps, p, "all_read_folder", read, shape.stories()))
        return 5;
    settle(600000);
    printMemory("memory", before);
    return 0;
}

// "RSS News" (every story) shown to its last row, then a 500-story feed selected until it is shown,
// the list has settled and the window is idle: the resident memory then, less the memory before
// "RSS News" was selected (the feed shown then as well).
int leaveBigFolder(Steps& steps, Program& p, const scalestore::Shape& shape, SmartFolder* news) {
    Feed* feed = laterFeed(p, shape);
    if (!feed || !selectSource(steps, p, "select_feed", feed))
        return 4;
    settle(600000);
    const double before = residentMB();
    if (!showWhole(steps, p, "show_big_folder", news, shape.stories()))
        return 5;
    p.table()->scrollToBottom();
    settle(600000);
    const std::optional<Steps::Time> left = selectSource(steps, p, "leave_big_folder", feed);
    if (!left)
        return 5;
    Steps::noteRepeated("leave_big_folder", {*left});
    settle(600000);
    printMemory("leave_big_folder_memory", before);
    return 0;
}

// With "RSS News" (every story) shown, articles clicked until each one's page is drawn: idle, then
// during refreshes that bring 30 new stories a feed (another one started when one has ended before
// every click was made), the step going on until the refresh has ended. "<step>_page_ms" the median
// click, with each in "<step>_page_samples"; "<step>_lost" the clicks lost (made again, left out).
constexpr int BigShownClicks = 5;
int clickBigShown(Steps& steps, Program& p, SmartFolder* news) {
    if (!selectSource(steps, p, "select_news", news, Steps::Until::Settled))
        return 4;
    settle(600000);
    auto syncing = [&p] { return p.controller->syncManager()->isSyncing(); };
    auto looked = [&steps](qint64 ns) { steps.discount(ns); };
    for (const bool refresh : {false, true}) {
        const char* name = refresh ? "big_shown_refresh_clicks" : "big_shown_idle_clicks";
        ArticleClicks clicks(p.window, BigShownClicks, syncing, refresh, looked);
        int refreshes = 0;
        // A refresh again while clicks are missing; on a timer of its own, so that its start counts
        // as the program's work.
        QTimer again;
        QObject::connect(&again, &QTimer::timeout, [&] {
            if (refresh && !syncing() && !clicks.complete() && trigger(menuItem(QStringLiteral("startSync"))))
                ++refreshes;
        });
        again.start(50);
        const std::optional<Steps::Time> t = steps.time(
            name,
            [&] {
                if (!refresh) {
                    clicks.clickNow();
                    return true;
                }
                ++refreshes;
                return trigger(menuItem(QStringLiteral("startSync")));
            },
            // Over once the refresh has ended too: its waits count. A page awaited for a minute never
            // comes: finish() says so.
            [&] { return (clicks.complete() && !syncing()) || clicks.awaitedMs() > 60000; }, 10);
        again.stop();
        if (!t || !clicks.finish())
            return 5;
        Steps::noteRepeated(name, {*t});
        QByteArray samples;
        for (double ms : clicks.times())
            samples += (samples.isEmpty() ? "" : ",") + QByteArray::number(ms, 'f', 1);
        std::printf("%s_page_ms=%.1f\n%s_page_samples=%s\n%s_lost=%d\n%s_refreshes=%d\n", name,
                    clicks.medianMs(), name, samples.constData(), name, clicks.lost(), name, refreshes);
        std::fflush(stdout);
        if (!waitFor([&] { return !syncing(); }, 3600000))
            return 6;
        settle(600000);
    }
    return 0;
}

// Sync with the source shown, until its first request reaches the feeds' server.
int syncShown(Steps& steps, Program& p, const char* name, ManagedObject* source) {
    if (!source || !selectSource(steps, p, "select_shown", source, Steps::Until::Settled))
        return 4;
    settle(600000);
    return sync(steps, name);
}

// 30 new stories of the feed whose address ends in "<feed>.xml", new ones at each request.
QByteArray newStories(const QString& path) {
    static std::atomic<int> requests{0};
    const int request = requests++;
    const QString feed = path.section(u'/', -1).chopped(4);
    QByteArray out = "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Feed " + feed.toUtf8() +
                     "</title><link>http://127.0.0.1/</link>";
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (int i = 0; i < 30; ++i) {
        const QByteArray link = "http://127.0.0.1/new/" + feed.toUtf8() + "/" + QByteArray::number(request) +
                                "/" + QByteArray::number(i);
        const QByteArray date =
            QLocale::c()
                .toString(now.addSecs(-i * 60), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"))
                .toUtf8();
        // Each its own title and text: an article's page must differ from the one shown before.
        const QByteArray title = "New story " + QByteArray::number(i) + " of feed " + feed.toUtf8() +
                                 ", request " + QByteArray::number(request);
        out += "<item><title>" + title + "</title><link>" + link + "</link><guid>" + link +
               "</guid><pubDate>" + date + "</pubDate><description>&lt;p&gt;" + title +
               ", brought by a refresh.&lt;/p&gt;</description></item>";
    }
    return out + "</channel></rss>";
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
    // With "RSS News" shown and clicked during refreshes: 30 new stories a feed at each request.
    const bool bringsNew = kind == "big_clicks";
    server.route("GET", QStringLiteral("/feed/*"), [&](const FakeHttpRequest& request) {
        if (!bringsNew)
            steps.markEnd();
        s_requested = true;
        return FakeHttpReply::text(bringsNew ? newStories(request.path) : empty, "application/rss+xml");
    });
    const bool syncs = kind == "sync" || kind.startsWith("sync_") || bringsNew;
    if (!startProgram(p, home, syncs ? server.url(QStringLiteral("/")).toString().chopped(1) : QString()))
        return 2;
    if (kind != "quit")
        steps.setSettled([&p] { return p.unsettled(); });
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
        if (kind == "save_smart")
            std::_Exit(saveSmartFolder(steps, p, news));
        if (kind == "all_read")
            std::_Exit(allReadFolder(steps, p, shape, news));
        if (kind == "leave")
            std::_Exit(leaveBigFolder(steps, p, shape, news));
        if (kind == "big_clicks")
            std::_Exit(clickBigShown(steps, p, news));
        if (kind == "sync_feed_shown")
            std::_Exit(syncShown(steps, p, "sync_feed_shown", laterFeed(p, shape)));
        if (kind == "sync_big_shown")
            std::_Exit(syncShown(steps, p, "sync_big_shown", news));
        // Memory before the step, its source shown.
        double before = residentMB();
        if (kind == "open") {
            const std::optional<Steps::Time> t = selectSource(steps, p, "open_big_folder", news);
            if (!t)
                return 4;
            Steps::noteRepeated("open_big_folder", {*t});
        } else if (kind == "search" || kind == "folder_mark") {
            if (!selectSource(steps, p, "select_news", news))
                return 4;
            settle(600000);
            before = residentMB();
            if (kind == "search") {
                status = search(steps, p, shape);
            } else if (p.badge(news).isEmpty()) {
                std::fprintf(stderr, "\"RSS News\" shows no badge to clear\n");
                status = 5;
            } else if (!command(steps, "folder_mark_all_read", QStringLiteral("markAllAsRead"),
                                QStringLiteral("Mark All as Read"),
                                [&] { return p.badge(news).isEmpty(); })) {
                status = 5;
            }
        } else if (kind == "delete") {
            // Selected, then Folder > Delete answered with OK, until its row leaves the source list.
            if (!selectSource(steps, p, "select_first_folder", first))
                return 4;
            settle(600000);
            before = residentMB();
            if (!command(steps, "delete_folder", QStringLiteral("deleteFolder"), QStringLiteral("OK"),
                         [&] { return !p.row(first).isValid(); }))
                status = 5;
        }
        // Memory once the window is idle again; each step ran on until the list had settled.
        settle(600000);
        printMemory("memory", before);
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
    // The steps within their limits; the start and what sets a step up (a folder opened, every story
    // marked read) untimed.
    return benchchild::spawn(group.name, {QCoreApplication::applicationFilePath()}, env,
                             int(total) + (group.everyStory ? 5400 : 1800));
}

// A group's runs on several programs as one: a step repeated in each takes the median of all its
// times, a step once a program and each memory figure the median of the programs, each wait the
// longest, lost clicks their sum; a failed run stands for them all.
benchchild::Run combinedRuns(const QList<benchchild::Run>& runs) {
    for (const benchchild::Run& r : runs)
        if (!r.ok() || runs.size() == 1)
            return r;
    benchchild::Run all = runs.first();
    for (auto it = all.values.begin(); it != all.values.end(); ++it) {
        const QByteArray& key = it.key();
        const qsizetype unit = key.endsWith("_s") ? 2 : key.endsWith("_ms") || key.endsWith("_mb") ? 3 : 0;
        QList<double> each;
        for (const benchchild::Run& r : runs) {
            const QByteArray samples = unit ? r.values.value(key.chopped(unit) + "_samples") : QByteArray();
            if (samples.isEmpty())
                each.append(r.values.value(key).toDouble());
            else
                for (const QByteArray& sample : samples.split(','))
                    each.append(sample.toDouble());
        }
        if (unit)
            it.value() = QByteArray::number(median(each), 'f', 4);
        if (key.endsWith("_wait_ms") || key.endsWith("_capped"))
            it.value() = QByteArray::number(*std::max_element(each.cbegin(), each.cend()), 'f', 1);
        else if (key.endsWith("_lost"))
            it.value() = QByteArray::number(std::accumulate(each.cbegin(), each.cend(), 0.0), 'f', 0);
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
    // SKIM_SCALE_SIZES="1000,10000,100000": other stores, for trying the benchmark out; the lines then
    // come from three of them, the smallest, the middle and the largest standing for 10,000, 100,000
    // and 1,000,000 stories.
    if (qEnvironmentVariableIsSet("SKIM_SCALE_SIZES")) {
        sizes.clear();
        for (const QString& n : qEnvironmentVariable("SKIM_SCALE_SIZES").split(u','))
            sizes.append(n.toLongLong());
        std::sort(sizes.begin(), sizes.end());
    }
    const qint64 largest = sizes.constLast(), smallSize = sizes.constFirst(),
                 middleSize = sizes.value(1, smallSize);
    std::printf(
        "each step's limit: %d s on the smaller stores; on the largest, its aim's multiple of its time "
        "on the smaller one or, until its list has settled, as many times that time as the store is "
        "larger (and a twentieth more), at least %d s; %d s for a step whose time is no line\n",
        baseLimitS(), floorLimitS(), UnaimedLimitS);
    std::fflush(stdout);
    // Per store: the start, and each step's run (its group's) and figures.
    struct Figures {
        benchchild::Run start;
        QList<benchchild::Run> groups;
        // The run that has the figure, else the failed run of the group whose step it is; null when
        // neither is there.
        const benchchild::Run* runOf(const QByteArray& key) const {
            if (start.values.contains(key))
                return &start;
            for (const benchchild::Run& r : groups)
                if (r.values.contains(key))
                    return &r;
            for (const Group& g : Groups)
                for (const QByteArray& step : g.steps)
                    if (key.startsWith(step))
                        for (const benchchild::Run& r : groups)
                            if (r.label == g.name && !r.ok())
                                return &r;
            return nullptr;
        }
        double value(const QByteArray& key) const {
            const benchchild::Run* r = runOf(key);
            return r ? r->values.value(key, "-1").toDouble() : -1;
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
        const QHash<qint64, benchchild::Run> starts =
            chosen("start") ? timeStarts(stores) : QHash<qint64, benchchild::Run>();
        for (auto it = stores.cbegin(); it != stores.cend(); ++it)
            figures[it.key()].start = starts.value(it.key());
        // A group's programs are taken in rounds over the stores, the smallest first: the machine
        // drifts over minutes, and programs on one store taken minutes before those on another
        // compared that drift (a store-wide step on a million stories moved by half between runs).
        for (const Group& group : Groups) {
            if (!chosen(group.name))
                continue;
            QHash<qint64, QList<benchchild::Run>> runs;
            for (int round = 0; round < (group.programs > 0 ? group.programs : programsPerGroup()); ++round)
                for (auto it = stores.cbegin(); it != stores.cend(); ++it) {
                    const qint64 stories = it.key();
                    QList<benchchild::Run>& done = runs[stories];
                    if (!done.isEmpty() && !done.constLast().ok())
                        continue;
                    QHash<QByteArray, double> limits;
                    for (const QByteArray& step : group.steps) {
                        if (aim(step) <= 0) {
                            limits.insert(step, UnaimedLimitS);
                            continue;
                        }
                        limits.insert(step, baseLimitS());
                        const qint64 smaller = group.everyStory ? middleSize : smallSize;
                        if (stories == largest && smaller != stories && !runs.value(smaller).isEmpty()) {
                            // What the user waits for may take its aim's multiple of its time there; the
                            // list's settling after it, which the limit counts as well, as many times
                            // its time there as the store is larger.
                            const benchchild::Run before = combinedRuns(runs.value(smaller));
                            const double shown = before.values.value(step + "_s", "-1").toDouble();
                            const double settled = before.values.value(step + "_settled_s", "-1").toDouble();
                            const double limit = 1.05 * std::max(aim(step) * shown,
                                                                 double(stories) / double(smaller) * settled);
                            if (shown > 0)
                                limits.insert(step, std::max<double>(floorLimitS(), limit));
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
    benchchild::Run clicks;
    clicks.label = "the refresh benchmark's clicks with 500,000 stories stored";
    if (chosen("clicks-500k"))
        clicks = benchchild::spawn(clicks.label,
                                   {QCoreApplication::applicationDirPath() + QStringLiteral("/bench_refresh"),
                                    QStringLiteral("clicks-500k")},
                                   {}, 4 * 3600);
    else
        clicks.fail(QStringLiteral("not run"));
    benchchild::stopLauncher();

    // Each store's figures, then the lines.
    QStringList capped;
    for (qint64 stories : sizes) {
        const Figures& f = figures[stories];
        std::printf("%lld stories: start %.3f s", static_cast<long long>(stories), f.value("start_idle_s"));
        for (const Group& group : Groups)
            for (const QByteArray& step : group.steps) {
                if (!f.runOf(step + "_s"))
                    continue;
                std::printf(", %s %.3f s (settled %.3f s, wait %.0f ms)", step.constData(),
                            f.value(step + "_s"), f.value(step + "_settled_s"), f.value(step + "_wait_ms"));
                if (f.value(step + "_capped") > 0)
                    capped.append(
                        QStringLiteral("%1 on %2 stories").arg(QString::fromLatin1(step)).arg(stories));
            }
        std::printf("\n");
        for (const benchchild::Run& r : f.groups)
            for (auto it = r.values.cbegin(); it != r.values.cend(); ++it)
                if (it.key().endsWith("memory_kept_mb")) {
                    const QByteArray memory = it.key().chopped(8);
                    std::printf("  %s: %s %.0f MB before, %.0f MB after, %.0f MB kept (medians)\n", r.label,
                                memory.constData(), r.values.value(memory + "_before_mb").toDouble(),
                                r.values.value(memory + "_after_mb").toDouble(), it.value().toDouble());
                }
    }
    if (!capped.isEmpty())
        std::printf(
            "capped (the figure is the step's limit, its program ended there; the ratio is at least the one "
            "shown): %s\n",
            qPrintable(capped.join(QStringLiteral(", "))));
    std::fflush(stdout);

    if (sizes.size() != 3) {
        std::fprintf(stderr, "the lines need three stores (10,000, 100,000 and 1,000,000 stories)\n");
        return 1;
    }
    if (sizes != Sizes)
        std::printf("trying out: the lines below come from stores of %lld, %lld and %lld stories, not the "
                    "benchmark's\n",
                    static_cast<long long>(smallSize), static_cast<long long>(middleSize),
                    static_cast<long long>(largest));
    const Figures& big = figures[largest];
    const Figures& small = figures[smallSize];
    const Figures& middle = figures[middleSize];
    // A figure no run has (its step never happened) fails its line.
    std::list<benchchild::Run> absent;
    auto runOf = [&](const Figures& f, const QByteArray& key) {
        if (const benchchild::Run* r = f.runOf(key))
            return r;
        benchchild::Run& none = absent.emplace_back();
        none.label = "a step";
        none.fail(QStringLiteral("no %1").arg(QString::fromLatin1(key)));
        // A step capped at its limit ended its program before the figure came.
        for (const benchchild::Run& r : f.groups)
            for (auto it = r.values.cbegin(); it != r.values.cend(); ++it)
                if (it.key().endsWith("_capped") && key.startsWith(it.key().chopped(7)))
                    none.failure += QStringLiteral(": %1 was capped at its limit")
                                        .arg(QString::fromLatin1(it.key().chopped(7)));
        return static_cast<const benchchild::Run*>(&none);
    };
    QList<benchchild::Measure> measures;
    // Two figures, each from its own run.
    auto pair = [&](const char* name, const Figures& ours, const QByteArray& oursKey, const Figures& base,
                    const QByteArray& baseKey) {
        measures.append(
            {name, ours.value(oursKey), base.value(baseKey), {runOf(ours, oursKey), runOf(base, baseKey)}});
    };
    auto line = [&](const char* name, const QByteArray& step) {
        pair(name, big, step + "_s", aim(step) > 1.5 ? middle : small, step + "_s");
    };
    line("scale_feed_mark_all_read_s", "feed_mark_all_read");
    line("scale_select_feed_s", "select_feed");
    line("scale_click_article_s", "click_article");
    line("scale_sync_first_request_s", "sync_first_request");
    line("scale_quit_s", "quit");
    pair("scale_start_idle_s", big, "start_idle_s", small, "start_idle_s");
    line("scale_search_s", "search");
    line("scale_folder_mark_all_read_s", "folder_mark_all_read");
    line("scale_delete_folder_s", "delete_folder");
    line("scale_open_big_folder_s", "open_big_folder");
    line("scale_save_smart_folder_s", "save_smart_folder");
    line("scale_all_read_folder_s", "all_read_folder");
    pair("scale_all_read_folder_cpu_s", big, "all_read_folder_cpu_s", middle, "all_read_folder_cpu_s");
    {
        const QByteArray kept = "leave_big_folder_memory_kept_mb";
        measures.append({"scale_leave_big_folder_memory_kept_mb", big.value(kept), 100, {runOf(big, kept)}});
    }
    {
        // Clicks during the refreshes against the same clicks idle, in the same programs.
        const QByteArray during = "big_shown_refresh_clicks_page_ms", idle = "big_shown_idle_clicks_page_ms",
                         lost = "big_shown_refresh_clicks_lost";
        const benchchild::Run* clicked = runOf(big, during);
        measures += benchchild::clickMeasures(
            "scale_refresh_click_big_shown", "scale_refresh_click_big_shown_lost", big.value(during),
            big.value(idle), {clicked, runOf(big, idle)}, clicked->values.value(lost));
    }
    pair("scale_sync_first_request_big_shown_s", big, "sync_big_shown_s", big, "sync_feed_shown_s");
    // Over every step on the largest store; the memory kept by the worst of the steps on every story
    // (a capped one, ended early, has none).
    double longest = 0, kept = -1e9;
    QList<const benchchild::Run*> bigRuns;
    for (const benchchild::Run& r : big.groups) {
        bigRuns.append(&r);
        for (auto it = r.values.cbegin(); it != r.values.cend(); ++it)
            if (it.key().endsWith("_wait_ms"))
                longest = std::max(longest, it.value().toDouble());
        if (r.values.contains("memory_kept_mb"))
            kept = std::max(kept, r.values.value("memory_kept_mb").toDouble());
    }
    measures.append({"scale_longest_wait_ms", longest, 50, bigRuns});
    measures.append({"scale_memory_kept_mb", kept, 100, bigRuns});
    measures += benchchild::clickMeasures("refresh_window_click_page_500k", "click_500k_refresh_lost",
                                          clicks.values.value("click_500k_refresh_ms").toDouble(),
                                          clicks.values.value("click_500k_idle_ms").toDouble(), {&clicks},
                                          clicks.values.value("click_500k_refresh_lost"));
    return benchchild::printMeasures(measures);
}
