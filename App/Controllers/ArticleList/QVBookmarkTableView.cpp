/*
 * Shows articles and group headers from a model and keeps row heights, focus and selection in step
 * with it. The model's signals lead to the height code, which first sets the vertical header's
 * default size from an article and then sizes the group rows one by one. The selections its own
 * methods make go through selectRowIndexes, which leaves out rows that can't be selected. Saved
 * row numbers let restoreSelection choose a row again once the selection is lost. Keys can pass to
 * neighbouring views, and painting has the cache prepare the visible rows first.
 */
#include "QVBookmarkTableView.h"

#include "AppImages.h"
#include "BookmarkCellValueCache.h"
#include "BookmarksPanelViewController.h"
#include "BookmarksPanelViewControllerDelegate.h"
#include "QVColorThemeManager.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDrag>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QVariantAnimation>

namespace {

constexpr int ScrollAnimationMs = 200;

// A null model or a row out of range counts as no group row, since an invalid index yields an
// empty value.
bool isGroupRow(const QAbstractItemModel* model, int row) {
    return model && model->index(row, 0).data(BookmarksPanelViewController::IsGroupRowRole).toBool();
}

} // namespace

QVBookmarkTableView::QVBookmarkTableView(QWidget* parent) : QTableView(parent) {
    setObjectName(QStringLiteral("bookmarksTableView"));
    horizontalHeader()->hide();
    horizontalHeader()->setStretchLastSection(true);
    verticalHeader()->hide();
    verticalHeader()->setMinimumSectionSize(1);
    // Fixed stops the user from dragging row borders; setRowHeight still works, so the heights
    // come from this code alone.
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    setShowGrid(false);
    setFrameShape(QFrame::NoFrame);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setWordWrap(false);
    // Articles are dragged onto the source list's folders.
    setDragDropMode(QAbstractItemView::DragOnly);
    setTabKeyNavigation(false);
    setFocusPolicy(Qt::NoFocus); // until there are rows
    // The signal reports later changes only, so the current theme is applied once here.
    setupTheme();
    connect(&QVColorThemeManager::sharedManager(), &QVColorThemeManager::colorThemeDidChange, this,
            &QVBookmarkTableView::setupTheme);
}

QVBookmarkTableView::~QVBookmarkTableView() = default;

void QVBookmarkTableView::setModel(QAbstractItemModel* newModel) {
    // The former model may live on, and its signals would otherwise keep resizing rows that now
    // belong to another model.
    for (const QMetaObject::Connection& c : m_modelConnections)
        disconnect(c);
    m_modelConnections.clear();
    // The base class connects its own slots first. Qt calls slots in the order they were
    // connected, so the header already knows the new rows when the lambdas below set their
    // heights.
    QTableView::setModel(newModel);
    if (newModel) {
        m_modelConnections = {
            connect(newModel, &QAbstractItemModel::modelReset, this, [this] { rowsChanged(); }),
            connect(newModel, &QAbstractItemModel::rowsInserted, this,
                    [this](const QModelIndex&, int first, int last) {
                        // Rows that come in passes may bring the list's first article.
                        setArticleHeight();
                        // Comes after setArticleHeight, because article rows are given the default
                        // size that call may just have changed.
                        updateRowHeights(first, last);
                        updateFocusPolicy();
                    }),
            connect(newModel, &QAbstractItemModel::rowsRemoved, this, [this] { updateFocusPolicy(); }),
            connect(newModel, &QAbstractItemModel::layoutChanged, this, [this] { layoutDidChange(); }),
            connect(newModel, &QAbstractItemModel::dataChanged, this,
                    [this](const QModelIndex&, const QModelIndex&, const QList<int>& roles) {
                        // Changes that name other roles can't alter a height, and the base view
                        // repaints them itself, so a walk over all rows is spared.
                        if (roles.contains(Qt::SizeHintRole))
                            rowsChanged();
                    }),
        };
    }
    // Runs for a null model too, where it only takes the focus away from the table.
    rowsChanged();
}

// Article rows take the header's default size; only the few header rows are sized one by one.
void QVBookmarkTableView::updateFocusPolicy() {
    setFocusPolicy(model() && model()->rowCount() > 0 ? Qt::StrongFocus : Qt::NoFocus);
}

// The full pass, whose cost grows with the number of rows: for resets, new models and changed size
// hints. Smaller changes have cheaper paths.
void QVBookmarkTableView::rowsChanged() {
    QAbstractItemModel* m = model();
    updateFocusPolicy();
    if (!m)
        return;
    setArticleHeight();
    updateRowHeights(0, m->rowCount() - 1);
    viewport()->update();
}

// The header's default size is the articles' height: taken from the first article row.
void QVBookmarkTableView::setArticleHeight() {
    const QAbstractItemModel* m = model();
    const int rows = m ? m->rowCount() : 0;
    int articleHeight = 0;
    // The search ends at the first article that reports a height, so it usually passes just the
    // headers above it. If there is none, the default stays as it was.
    for (int row = 0; row < rows && articleHeight == 0; ++row)
        if (!isGroupRow(m, row))
            articleHeight = m->index(row, 0).data(Qt::SizeHintRole).toSize().height();
    // A new default resizes the rows already there, so it is set only when it differs.
    if (articleHeight > 0 && verticalHeader()->defaultSectionSize() != articleHeight)
        verticalHeader()->setDefaultSectionSize(articleHeight);
}

// Many new rows come in with one layout change. The header moves the heights it holds along with
// their rows, so only the headers (new ones come in at the article height) are sized, not every
// row of a long list after each batch of a sync.
void QVBookmarkTableView::layoutDidChange() {
    // Only this model class can name its group rows directly; with another model each row has to
    // be looked at.
    const auto* list = qobject_cast<const BookmarksPanelViewController*>(model());
    if (!list) {
        rowsChanged();
        return;
    }
    updateFocusPolicy();
    // Must precede the loop: a changed default also resizes the headers, which then get their own
    // height back.
    setArticleHeight();
    for (int row : list->groupRows())
        updateRowHeights(row, row);
    viewport()->update();
}

void QVBookmarkTableView::updateRowHeights(int first, int last) {
    QAbstractItemModel* m = model();
    if (!m)
        return;
    const int standard = verticalHeader()->defaultSectionSize();
    // The range is clipped to the model's rows. An empty model asks for rows 0 to -1, and the loop
    // does nothing.
    for (int row = std::max(first, 0); row <= last && row < m->rowCount(); ++row) {
        const int height =
            isGroupRow(m, row) ? m->index(row, 0).data(Qt::SizeHintRole).toSize().height() : standard;
        // With a default of 60, a header hinting 24 is set to 24 and an article already at 60 is
        // left alone. A hint without a height leaves the row as it is.
        if (height > 0 && rowHeight(row) != height)
            setRowHeight(row, height);
    }
}

// A row out of range is simply not selectable, so callers may pass row numbers that the model no
// longer has.
bool QVBookmarkTableView::isRowSelectable(int row) const {
    const QAbstractItemModel* m = model();
    return m && row >= 0 && row < m->rowCount() && m->flags(m->index(row, 0)).testFlag(Qt::ItemIsSelectable);
}

void QVBookmarkTableView::scrollRowToVisible(int row, bool animated) {
    if (!model() || row < 0 || row >= model()->rowCount())
        return;
    // The scroll bar counts in pixels because of ScrollPerPixel, so the row's place in the
    // viewport is turned into its place in the whole content.
    const int rowTop = rowViewportPosition(row) + verticalOffset();
    // Centres the row. At 1000 with a height of 60 in a viewport of 600, the target is 1000 + (60
    // - 600) / 2 = 730. Rows near the top stop at 0, and the bar itself limits the far end.
    const int target = std::max(0, rowTop + (rowHeight(row) - viewport()->height()) / 2);
    QScrollBar* bar = verticalScrollBar();
    // Stopped even before a jump without animation; a running one would go on moving the bar away
    // from the new target.
    if (m_scrollAnimation)
        m_scrollAnimation->stop();
    if (!animated) {
        bar->setValue(target);
        return;
    }
    auto* animation = new QVariantAnimation(this);
    animation->setStartValue(bar->value());
    animation->setEndValue(target);
    animation->setDuration(ScrollAnimationMs);
    animation->setEasingCurve(QEasingCurve::InOutQuad);
    connect(animation, &QVariantAnimation::valueChanged, bar,
            [bar](const QVariant& value) { bar->setValue(value.toInt()); });
    m_scrollAnimation = animation;
    // The animation deletes itself when it ends or is stopped, so nothing here frees it.
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

bool QVBookmarkTableView::isScrollAnimating() const {
    return m_scrollAnimation && m_scrollAnimation->state() == QAbstractAnimation::Running;
}

void QVBookmarkTableView::selectRowIndexes(const QList<int>& rows, bool) {
    QItemSelectionModel* selection = selectionModel();
    if (!selection || !model())
        return;
    QItemSelection items;
    for (int row : rows)
        if (isRowSelectable(row))
            items.select(model()->index(row, 0), model()->index(row, 0));
    // One call replaces the whole selection, and the Rows flag widens each first-column index to
    // its full row. An empty list clears the selection.
    selection->select(items, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // NoUpdate moves the current index without touching the rows just selected. The next and
    // previous commands then start from this row.
    if (!rows.isEmpty() && isRowSelectable(rows.last()))
        selection->setCurrentIndex(model()->index(rows.last(), 0), QItemSelectionModel::NoUpdate);
}

QList<int> QVBookmarkTableView::selectedRowIndexes() const {
    QList<int> rows;
    if (!selectionModel())
        return rows;
    for (const QModelIndex& index : selectionModel()->selectedRows())
        rows.append(index.row());
    // The selection model promises no row order, and callers need the rows from top to bottom.
    std::sort(rows.begin(), rows.end());
    return rows;
}

void QVBookmarkTableView::saveSelection() {
    saveSelection(selectedRowIndexes());
}

void QVBookmarkTableView::saveSelection(const QList<int>& rows) {
    // An empty selection is not stored, so the last real one survives a reload that clears the
    // table. The stored rows are sorted, which lets restoreSelection take the first as the
    // topmost.
    if (!rows.isEmpty() && rows != m_savedIndexSet) {
        m_savedIndexSet = rows;
        std::sort(m_savedIndexSet.begin(), m_savedIndexSet.end());
    }
}

void QVBookmarkTableView::restoreSelection() {
    const int n = model() ? model()->rowCount() : 0;
    // A selection that already exists wins over the saved one.
    if (n == 0 || !selectedRowIndexes().isEmpty())
        return;
    // Only one row is restored, by position and not by article. With 4 and 7 saved and ten rows,
    // row 4 is chosen, or row 5 if 4 is a header; with three rows left, the search goes up from
    // row 2.
    const int f = m_savedIndexSet.isEmpty() ? 0 : m_savedIndexSet.first();
    if (f < n) {
        for (int row = f; row < n; ++row)
            if (isRowSelectable(row)) {
                selectRowIndexes({row});
                return;
            }
        return;
    }
    // The saved row is gone: the nearest article above it, the first row included.
    for (int row = n - 1; row >= 0; --row)
        if (isRowSelectable(row)) {
            selectRowIndexes({row});
            return;
        }
}

bool QVBookmarkTableView::selectFirstIfNoSelection() {
    if (!selectedRowIndexes().isEmpty())
        return true;
    // Without a selection the next row is the first article, so the result is false only when the
    // list has no article to offer.
    return selectNextRow() != NotFound;
}

// The row the next and previous commands start from: the current row when it is selected, else
// the last selected one, else none.
static int selectedRowOf(const QVBookmarkTableView* table) {
    const QList<int> rows = table->selectedRowIndexes();
    if (rows.isEmpty())
        return -1;
    const int current = table->currentIndex().row();
    return rows.contains(current) ? current : rows.last();
}

int QVBookmarkTableView::nextSelectableRow() const {
    const int n = model() ? model()->rowCount() : 0;
    // No selection gives -1, so the scan below begins at row 0. With three rows and row 2
    // selected, s + 1 reaches 3 and there is no next row.
    const int s = selectedRowOf(this);
    if (n == 0 || s + 1 >= n)
        return NotFound;
    for (int row = s + 1; row < n; ++row)
        if (!isGroupRow(model(), row))
            return row;
    return NotFound;
}

int QVBookmarkTableView::previousSelectableRow() const {
    const int n = model() ? model()->rowCount() : 0;
    if (n == 0)
        return NotFound;
    const int s = selectedRowOf(this);
    // Without a selection the scan starts past the end, so the previous command picks the last
    // article. From row 0 there is nothing above.
    const int start = s < 0 ? n : s;
    if (start < 1)
        return NotFound;
    for (int row = start - 1; row >= 0; --row)
        if (!isGroupRow(model(), row))
            return row;
    return NotFound;
}

bool QVBookmarkTableView::canSelectNextRow() const {
    // Uses the same search as selectNextRow, so the answer and the move can't disagree.
    return nextSelectableRow() != NotFound;
}

int QVBookmarkTableView::selectNextRow() {
    const int row = nextSelectableRow();
    if (row != NotFound)
        selectRowIndexes({row});
    return row;
}

bool QVBookmarkTableView::canSelectPreviousRow() const {
    return previousSelectableRow() != NotFound;
}

int QVBookmarkTableView::selectPreviousRow() {
    const int row = previousSelectableRow();
    if (row != NotFound)
        selectRowIndexes({row});
    return row;
}

void QVBookmarkTableView::setupTheme() {
    const QColor background = QVColorThemeManager::sharedManager().colorForKey(
        QStringLiteral("background-color"), QStringLiteral("BookmarkList"));
    QPalette p = palette();
    // A theme without this colour leaves the palette as it is.
    if (background.isValid()) {
        p.setColor(QPalette::Base, background);
        p.setColor(QPalette::Window, background);
    }
    setPalette(p);
    viewport()->setAutoFillBackground(true);
    viewport()->update();
}

QWidget* QVBookmarkTableView::keyView(bool next) const {
    // A function set from outside decides alone, even when it returns null; the focus chain is
    // walked only without one.
    if (m_keyViews)
        return m_keyViews(const_cast<QVBookmarkTableView*>(this), next);
    QWidget* w = next ? nextInFocusChain() : previousInFocusChain();
    // The chain is a ring, so coming back to the table means no view was found. The table's own
    // children are passed over, or the focus would stay inside it.
    while (w && w != this) {
        if (w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus) &&
            w->window() == window() && !isAncestorOf(w))
            return w;
        w = next ? w->nextInFocusChain() : w->previousInFocusChain();
    }
    return nullptr;
}

void QVBookmarkTableView::keyPressEvent(QKeyEvent* event) {
    // On macOS the arrow keys carry the keypad modifier, so it is ignored here; otherwise plain
    // arrows would not match.
    const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if (plain && event->key() == Qt::Key_Space) {
        event->ignore(); // the parent pages through the article
        return;
    }
    if (plain && event->key() == Qt::Key_Right) {
        if (QWidget* next = keyView(true)) {
            // The next view gets a copy of the key, so Right acts there at once and does not
            // merely move the focus.
            QKeyEvent copy(event->type(), event->key(), event->modifiers(), event->text());
            QApplication::sendEvent(next, &copy);
            // What the key did there may have put another view in its place (the in-app browser
            // over the article's page): the focus goes to the next view as the window is now.
            if (QWidget* now = keyView(true))
                now->setFocus(Qt::TabFocusReason);
        }
        return;
    }
    if (plain && event->key() == Qt::Key_Left) {
        if (QWidget* previous = keyView(false))
            previous->setFocus(Qt::BacktabFocusReason);
        // Left and Right end here even without a neighbouring view, so the base view never uses
        // them to move the current cell.
        return;
    }
    QTableView::keyPressEvent(event);
}

void QVBookmarkTableView::paintEvent(QPaintEvent* event) {
    QAbstractItemModel* m = model();
    const int rows = m ? m->rowCount() : 0;
    if (rows == 0) {
        // The base paints the empty background first, and the dashed frame goes on top.
        QTableView::paintEvent(event);
        QPainter painter(viewport());
        painter.setRenderHint(QPainter::Antialiasing);
        QPen pen(QVColorThemeManager::sharedManager().colorForKey(QStringLiteral("divider-color"),
                                                                  QStringLiteral("SplitViewInner")));
        pen.setWidthF(0.5);
        pen.setDashPattern({4 / 0.5, 2 / 0.5}); // 4 points on, 2 off, in pen widths
        painter.setPen(pen);
        painter.drawRoundedRect(QRectF(viewport()->rect()).adjusted(10, 10, -10, -10), 5, 5);
        return;
    }
    // The rows about to be painted are read now, so the cell paints only draw.
    if (m_cache) {
        const int first = rowAt(event->rect().top());
        int last = rowAt(event->rect().bottom());
        // rowAt gives -1 below the last row. A bottom edge there means the rows run out inside the
        // area, so the last row is the end; a top edge there means no row needs painting.
        if (last < 0)
            last = rows - 1;
        if (first >= 0)
            m_cache->prepareRows(first, last);
    }
    QTableView::paintEvent(event);
}

void QVBookmarkTableView::mouseDoubleClickEvent(QMouseEvent* event) {
    QTableView::mouseDoubleClickEvent(event);
    // A double click below the rows stops at the base view.
    if (indexAt(event->position().toPoint()).isValid() && m_bookmarksDelegate)
        m_bookmarksDelegate->tableViewDidDoubleClicked(this);
}

void QVBookmarkTableView::contextMenuEvent(QContextMenuEvent* event) {
    setFocus(Qt::PopupFocusReason);
    const int row = rowAt(event->pos().y());
    // A click inside the selection keeps it, so the menu opens with all chosen rows still
    // selected. A click on another article selects that one alone, and one on a header or on empty
    // space changes nothing.
    if (row >= 0 && !selectedRowIndexes().contains(row) && isRowSelectable(row))
        selectRowIndexes({row});
    if (m_menu)
        m_menu->popup(event->globalPos());
}

// Drags.

QPixmap QVBookmarkTableView::dragImageForRows(int rows) {
    return QPixmap::fromImage(
        AppImages::image(rows > 1 ? QStringLiteral("bookmarks") : QStringLiteral("bookmark")));
}

void QVBookmarkTableView::startDrag(Qt::DropActions) {
    QModelIndexList rows;
    // Selected rows that the model does not allow to be dragged are left out, and with none left
    // no drag begins.
    for (const QModelIndex& index : selectionModel() ? selectionModel()->selectedRows() : QModelIndexList())
        if (model()->flags(index) & Qt::ItemIsDragEnabled)
            rows.append(index);
    QMimeData* data = rows.isEmpty() ? nullptr : model()->mimeData(rows);
    if (!data)
        return;
    auto* drag = new QDrag(this);
    // The drag takes ownership of the data.
    drag->setMimeData(data);
    const QPixmap image = dragImageForRows(int(rows.size()));
    drag->setPixmap(image);
    // The pointer holds the image at its centre: 16, 16 for an image of 32 by 32.
    drag->setHotSpot(QPoint(image.width() / 2, image.height() / 2));
    // Only copying is offered, whatever actions the view passed in, so a drop never asks for the
    // rows to be removed here. The call returns once the drag has ended.
    drag->exec(Qt::CopyAction, Qt::CopyAction);
}
