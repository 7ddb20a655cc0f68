#include "ProgramWindow.h"

#include "ArticlePane.h"
#include "BookmarksPanelView.h"
#include "BookmarksPanelViewController.h"
#include "MainWindowController.h"
#include "ManagedObject.h"
#include "QVBookmarkTableView.h"
#include "QVColorThemeManager.h"
#include "QVMenuHelper.h"
#include "ServicesOutlineViewController.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QTreeView>
#include <cstdio>
#include <unistd.h>

namespace programwindow {

bool waitFor(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    // A loop of its own each turn: work posted to run once the loop turns (the article pane's
    // making) runs as under the program's own loop.
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QEventLoop loop;
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

void settle(int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    IdleWatch idle;
    waitFor([&] { return idle.look(true, clock.nsecsElapsed()); }, timeoutMs);
}

bool IdleWatch::look(bool ready, qint64 nowNs) {
    if (m_lastNs >= 0 && nowNs - m_lastNs > LateNs)
        m_sinceNs = -1;
    m_lastNs = nowNs;
    if (!ready) {
        m_sinceNs = -1;
        return false;
    }
    if (m_sinceNs < 0)
        m_sinceNs = nowNs;
    return nowNs - m_sinceNs >= WhileNs;
}

QModelIndex rowOf(QAbstractItemModel* model, const ManagedObject* object, const QModelIndex& parent) {
    for (int r = 0; r < model->rowCount(parent); ++r) {
        const QModelIndex index = model->index(r, 0, parent);
        if (index.data(ServicesOutlineViewController::RepresentedObjectRole).value<quintptr>() ==
            quintptr(object))
            return index;
        if (const QModelIndex found = rowOf(model, object, index); found.isValid())
            return found;
    }
    return {};
}

void click(QWidget* widget, const QPoint& at) {
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QMouseEvent event(type, at, widget->mapToGlobal(at), Qt::LeftButton,
                          type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(widget, &event);
    }
}

bool clickSourceRow(QTreeView* view, const ManagedObject* object) {
    const QModelIndex row = rowOf(view->model(), object);
    if (!row.isValid())
        return false;
    for (QModelIndex up = row.parent(); up.isValid(); up = up.parent())
        view->expand(up);
    view->scrollTo(row);
    const QRect rect = view->visualRect(row);
    if (rect.isEmpty())
        return false;
    click(view->viewport(), rect.center());
    return true;
}

QAction* menuItem(const QString& action) {
    QMenuBar* bar = QVMenuHelper::mainMenu();
    if (!bar)
        return nullptr;
    for (QMenu* menu : bar->findChildren<QMenu*>())
        for (QAction* item : menu->actions())
            if (item->property("skimlarkAction").toString() == action)
                return item;
    return nullptr;
}

bool trigger(QAction* item) {
    if (!item)
        return false;
    // As its menu opens: the items are validated.
    for (QObject* up = item->parent(); up; up = up->parent())
        if (auto* menu = qobject_cast<QMenu*>(up)) {
            emit menu->aboutToShow();
            break;
        }
    if (!item->isEnabled())
        return false;
    item->trigger();
    return true;
}

QMessageBox* openQuestion() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
            return box;
    for (QWidget* w : QApplication::allWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
            return box;
    return nullptr;
}

bool press(QMessageBox* box, const QString& buttonText) {
    for (QAbstractButton* button : box->buttons())
        if (button->text() == buttonText) {
            button->click();
            return true;
        }
    return false;
}

double residentMB() {
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields.at(1).toLongLong() * double(sysconf(_SC_PAGESIZE)) / 1e6 : -1;
}

WaitProbe::WaitProbe() {
    m_tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_tick, &QTimer::timeout, [this] {
        const qint64 now = m_clock.nsecsElapsed();
        m_longestNs = std::max(m_longestNs.load(), now - m_lastNs - 10'000'000);
        m_lastNs = now;
    });
    m_clock.start();
    m_tick.start(10);
}

double WaitProbe::longestMsSoFar() const {
    return std::max(m_longestNs.load(), m_clock.nsecsElapsed() - m_lastNs.load() - 10'000'000) / 1e6;
}

void WaitProbe::reset() {
    m_lastNs = m_clock.nsecsElapsed();
    m_longestNs = 0;
}

namespace {

// The colour the theme gives an article's title, from its style sheet.
std::optional<QRgb> titleColour() {
    const QUrl css = QVColorThemeManager::sharedManager().cssURL();
    QFile file(css.scheme() == QLatin1String("qrc") ? QLatin1Char(':') + css.path() : css.toLocalFile());
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("#ir_article_title\\s*\\{[^}]*?[^-]color:\\s*(#[0-9a-fA-F]{6})"))
            .match(QString::fromUtf8(file.readAll()));
    if (!match.hasMatch())
        return std::nullopt;
    return QColor(match.captured(1)).rgb();
}

} // namespace

ArticlePage::ArticlePage(MainWindowController* window) : m_window(window), m_titleColour(titleColour()) {
    if (!m_titleColour)
        std::fprintf(stderr, "the theme names no colour of the article's title: a page counts as drawn once "
                             "it differs from the one before\n");
}

QImage ArticlePage::grab() const {
    ArticlePane* pane = m_window->articlePane();
    QWidget* view = pane ? pane->webView(ArticlePane::WebView::Article) : nullptr;
    if (!view || !view->isVisible())
        return {};
    // Null for a grab of one colour.
    return pane->snapshotOfWebView(ArticlePane::WebView::Article)
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

void ArticlePage::arm() {
    m_before = grab();
}

void ArticlePage::armWhenSteady() {
    // A page still being drawn when the click came differed from itself at the first look and
    // counted as the new page, drawn at once.
    m_before = grab();
    for (int i = 0; i < 50; ++i) {
        waitFor([] { return false; }, 60);
        QImage again = grab();
        if (again == m_before)
            break;
        m_before = std::move(again);
    }
}

bool ArticlePage::armIfSteady() {
    QImage now = grab();
    const bool steady = m_looked && now == m_lastLook;
    m_lastLook = std::move(now);
    m_looked = !steady;
    if (steady)
        m_before = m_lastLook;
    return steady;
}

bool ArticlePage::drawn() const {
    const QImage now = grab();
    if (now.isNull() || now == m_before)
        return false;
    if (!m_titleColour)
        return true;
    // The title's strokes: a few dozen pixels of exactly its colour (its edges are blended). Two
    // articles may share a title, so only the whole page tells them apart.
    const QRgb title = *m_titleColour & 0xffffff;
    int found = 0;
    for (int y = 0; y < now.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(now.constScanLine(y));
        for (int x = 0; x < now.width(); ++x)
            if ((line[x] & 0xffffff) == title && ++found >= 40)
                return true;
    }
    return false;
}

ArticleClicks::ArticleClicks(MainWindowController* window, int clicks, std::function<bool()> working,
                             bool duringWork, std::function<void(qint64)> looked)
    : m_window(window), m_clicks(clicks), m_page(window), m_working(std::move(working)),
      m_duringWork(duringWork), m_looked(std::move(looked)) {
    m_poll.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_poll, &QTimer::timeout, [this] { poll(); });
    m_poll.start(10);
}

ArticleClicks::~ArticleClicks() = default;

bool ArticleClicks::complete() const {
    return !m_clock.isValid() && (m_times.size() >= m_clicks || m_noneLeft);
}

bool ArticleClicks::finish() {
    if (!m_duringWork) {
        clickNow();
        waitFor([this] { return m_times.size() >= m_clicks || m_noneLeft; }, 60000 * m_clicks);
    }
    if (!waitFor([this] { return !m_clock.isValid(); }, 60000)) {
        std::fprintf(stderr, "the clicked article's page was never drawn (%d clicks lost before)\n", m_lost);
        return false;
    }
    if (m_times.size() < m_clicks) {
        std::fprintf(stderr, "%lld of %d articles were clicked\n", static_cast<long long>(m_times.size()),
                     m_clicks);
        // What the list held then, to tell a short list from clicks lost on the way.
        std::fprintf(stderr, "the list had %d rows, %s, %d clicks lost\n", list()->rowCount(),
                     list()->isLoading()           ? "still loading"
                     : list()->hasPendingChanges() ? "changes pending"
                                                   : "settled",
                     m_lost);
        return false;
    }
    return true;
}

double ArticleClicks::medianMs() const {
    QList<double> sorted = m_times;
    std::sort(sorted.begin(), sorted.end());
    return sorted.isEmpty() ? -1 : sorted.at(sorted.size() / 2);
}

BookmarksPanelViewController* ArticleClicks::list() const {
    return m_window->bookmarksPanel()->bookmarksPanelViewController();
}

void ArticleClicks::poll() {
    // How often the page is looked at for being steady before a click.
    constexpr qint64 LookNs = 30'000'000;
    QElapsedTimer look;
    look.start();
    // The looks' time is told, the clicks' (the program's own work) not.
    auto looked = [&] {
        if (m_looked)
            m_looked(look.nsecsElapsed());
    };
    if (m_clock.isValid() && !list()->selectedObjects().contains(m_target)) {
        // The list was read again and its selection went before the page came: the click was
        // lost, not slow. Counted, and made again.
        ++m_lost;
        m_clock.invalidate();
    }
    if (m_clock.isValid()) {
        if (!m_page.drawn())
            return looked();
        m_times.append(m_clock.nsecsElapsed() / 1e6);
        m_drawnWhileRefreshing = m_drawnWhileRefreshing && m_working && m_working();
        m_clock.invalidate();
        m_sinceLook.start();
    }
    const bool wanted = m_times.size() < m_clicks && (m_duringWork ? m_working() : m_idle);
    if (!wanted || (m_sinceLook.isValid() && m_sinceLook.nsecsElapsed() < LookNs))
        return looked();
    const int row = nextRow();
    // The work lists more as it goes; once it has ended there are no more. A list read again
    // has none for a moment: its rows come with the load.
    m_noneLeft = row < 0 && !list()->isLoading() && !list()->hasPendingChanges();
    if (row < 0)
        return looked();
    m_sinceLook.start();
    const bool steady = m_page.armIfSteady();
    looked();
    if (steady)
        click(row);
}

int ArticleClicks::nextRow() const {
    // The row after the last one clicked, or the first, skipping headers and articles clicked
    // before (a list read again moves rows); -1 when none is left.
    BookmarksPanelViewController* rows = list();
    const int count = rows->rowCount();
    for (int i = 0; i < count; ++i) {
        const int row = (m_row + 2 + i) % count;
        if (rows->isGroupRow(row))
            continue;
        if (Bookmark* b = rows->bookmarkAtRow(row); b && !m_clicked.contains(b->objectID()))
            return row;
    }
    return -1;
}

void ArticleClicks::click(int row) {
    // As the mouse does, the clock running from the click.
    BookmarksPanelViewController* rows = list();
    m_row = row;
    m_target = rows->bookmarkAtRow(row);
    m_clicked.insert(m_target->objectID());
    QAbstractItemView* table = m_window->bookmarksPanel()->bookmarksTableView();
    const QModelIndex index = rows->index(row, 0);
    table->scrollTo(index);
    m_clock.start();
    programwindow::click(table->viewport(), table->visualRect(index).center());
}

} // namespace programwindow
