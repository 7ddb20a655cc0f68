#pragma once

#include "ManagedObjectID.h"

#include <QElapsedTimer>
#include <QImage>
#include <QModelIndex>
#include <QPoint>
#include <QRgb>
#include <QSet>
#include <QTimer>
#include <atomic>
#include <functional>
#include <optional>

class Bookmark;
class BookmarksPanelViewController;
class ManagedObject;
class MainWindowController;
class QAbstractItemModel;
class QAction;
class QMessageBox;
class QTreeView;
class QWidget;

// Driving the program's own window in a benchmark as a user would: clicks, menu commands, answers to
// its questions, and what shows when a command is done.
namespace programwindow {

// Runs the event loop until `done` holds or the time runs out; false then.
bool waitFor(const std::function<bool()>& done, int timeoutMs);
// Waits until the event loop's 20 ms waits have come back on time for a third of a second (the
// window's start-up or a command's tail is over), at most `timeoutMs`.
void settle(int timeoutMs = 10000);

// Whether the window has been idle a while, from looks at it as the event loop turns: a look that
// comes late (the window's thread was held in between) or finds the work not done starts the while
// again.
class IdleWatch {
public:
    static constexpr qint64 LateNs = 35'000'000;
    static constexpr qint64 WhileNs = 330'000'000;
    // A look at `nowNs` (any steady clock), `ready` when the work looked for is done; true once it
    // has been done, and the window idle, for the while.
    bool look(bool ready, qint64 nowNs);
    // When the idle while began; -1 while it has not.
    qint64 sinceNs() const { return m_sinceNs; }

private:
    qint64 m_lastNs = -1;
    qint64 m_sinceNs = -1;
};

// The source list's row of `object` below `parent`, or an invalid index.
QModelIndex rowOf(QAbstractItemModel* model, const ManagedObject* object, const QModelIndex& parent = {});
// Clicks the source list's row as the mouse does (its folder expanded and the row scrolled to first).
bool clickSourceRow(QTreeView* view, const ManagedObject* object);
// A left click at `at` in `widget`, press and release.
void click(QWidget* widget, const QPoint& at);

// The main menu's item of that action ("markAllAsRead", "startSync"), or null.
QAction* menuItem(const QString& action);
// Validates the item as its menu does when it opens and triggers it; false when it is disabled.
bool trigger(QAction* item);
// The question box open now, or null.
QMessageBox* openQuestion();
// Presses the box's button of that text; false when it has none.
bool press(QMessageBox* box, const QString& buttonText);

// Resident memory of this process, in MB.
double residentMB();

// The longest the window's thread was kept from its events: a 10 ms timer notes how late each of
// its ticks comes, from start() or the last reset.
class WaitProbe {
public:
    WaitProbe();
    void reset();
    double longestMs() const { return m_longestNs / 1e6; }
    // The same from another thread while the window's thread may be held: the wait still going on
    // counts as well.
    double longestMsSoFar() const;
    // Leaves out of the wait going on the time the benchmark itself just spent on the window's
    // thread (looking whether a step is over: a grab of the article's page takes tens of ms).
    void discount(qint64 ns) { m_lastNs += ns; }

private:
    QTimer m_tick;
    QElapsedTimer m_clock;
    std::atomic<qint64> m_lastNs{0};
    std::atomic<qint64> m_longestNs{0};
};

// Whether the article pane draws the article clicked since arm(): its web view grabs as a page that
// differs from what it showed at the click and holds the article title's own colour (a blank page,
// one colour or the page template without its article, does not).
class ArticlePage {
public:
    explicit ArticlePage(MainWindowController* window);
    // Notes what the pane shows now, before a click.
    void arm();
    // The same once the page has stopped changing; it turns the event loop, so not from a handler
    // the loop may call again.
    void armWhenSteady();
    // One look of the same, for a timer's handler (it does not turn the event loop): true, and
    // armed, once the pane shows what it showed at the look before.
    bool armIfSteady();
    bool drawn() const;

private:
    QImage grab() const;

    MainWindowController* m_window;
    std::optional<QRgb> m_titleColour;
    QImage m_before;
    QImage m_lastLook;
    bool m_looked = false;
};

// Articles clicked in the list, one after the other, the first with none shown before (the article
// pane's page comes from hidden, as for the first article read): while some work runs (a refresh),
// from its first listed rows on, or once clickNow() is called. Each from the click to the article's
// own page drawn (ArticlePage: not blank, not what the pane showed at the click, its title painted);
// the median counts. A click comes once the page before has stopped changing (a page still being
// drawn would differ from itself at once and count as drawn), and no later: a list read again
// during a refresh shows fewer rows for a while, and a refresh of a few seconds left no time for
// clicks spread out by the rows listed. A click whose article leaves the selection before its page
// comes (the list was read again) is lost: counted, and made again on another article.
class ArticleClicks {
public:
    // `clicks` articles, while `working` holds with `duringWork`; `looked` is told the time each look
    // at the page or the list took on the window's thread (the benchmark's, not the program's).
    ArticleClicks(MainWindowController* window, int clicks, std::function<bool()> working, bool duringWork,
                  std::function<void(qint64)> looked = {});
    ~ArticleClicks();
    // The clicks not made during work start now.
    void clickNow() { m_idle = true; }
    // Every click made (or no article left to click) and no page awaited.
    bool complete() const;
    // How long the page of the last click has been awaited; 0 when none is.
    qint64 awaitedMs() const { return m_clock.isValid() ? m_clock.elapsed() : 0; }
    // Clicks now unless it clicks during work, and waits until complete; false, saying why, when too
    // few articles were clicked or a page never came.
    bool finish();
    // Each click's milliseconds, in order, and their median.
    const QList<double>& times() const { return m_times; }
    double medianMs() const;
    int lost() const { return m_lost; }
    // Whether the work still ran when every page was drawn.
    bool drawnWhileRefreshing() const { return m_drawnWhileRefreshing; }

private:
    BookmarksPanelViewController* list() const;
    void poll();
    int nextRow() const;
    void click(int row);

    MainWindowController* m_window;
    int m_clicks;
    ArticlePage m_page;
    std::function<bool()> m_working;
    bool m_duringWork;
    std::function<void(qint64)> m_looked;
    bool m_idle = false, m_noneLeft = false;
    QTimer m_poll;
    QElapsedTimer m_clock;     // runs from a click until its page is drawn
    QElapsedTimer m_sinceLook; // from the last look at the page before a click
    int m_row = 1;
    QSet<ManagedObjectID> m_clicked;
    Bookmark* m_target = nullptr; // the article of the click waiting for its page
    int m_lost = 0;
    QList<double> m_times;
    bool m_drawnWhileRefreshing = true;
};

} // namespace programwindow
