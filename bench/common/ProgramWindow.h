#pragma once

#include <QElapsedTimer>
#include <QImage>
#include <QModelIndex>
#include <QPoint>
#include <QRgb>
#include <QTimer>
#include <atomic>
#include <functional>
#include <optional>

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

} // namespace programwindow
