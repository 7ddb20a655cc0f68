/*
 * Turns next and previous commands into selection changes, first inside the article list and then
 * across the rows of the source outline. Each command drops whatever an earlier one left waiting,
 * searches the outline's shown rows with one directional scan and selects the row it finds. When
 * the list fills later than the outline's selection changes, the list model's reset signal carries
 * the interrupted step on, provided that no newer command ran and the same source is still the
 * list's.
 */
#include "ItemNavigation.h"

#include "BookmarksPanelViewController.h"
#include "Folder.h"
#include "QVBookmarkTableView.h"
#include "ServicesOutlineViewController.h"

#include <QItemSelectionModel>
#include <QTreeView>

ItemNavigation::ItemNavigation(QTreeView* outlineView, QVBookmarkTableView* tableView,
                               BookmarksPanelViewController* list)
    : m_outlineView(outlineView), m_tableView(tableView), m_list(list) {}

// The waiting connection's lambda captures this object but has the list as its context, so it
// would stay connected after the navigator is gone unless it is cut here.
ItemNavigation::~ItemNavigation() {
    QObject::disconnect(m_pendingFill);
}

QList<QModelIndex> ItemNavigation::shownRows() const {
    QList<QModelIndex> rows;
    const QAbstractItemModel* model = m_outlineView ? m_outlineView->model() : nullptr;
    if (!model)
        return rows;
    // indexBelow() follows the view rather than the model, so children of a collapsed row are left
    // out. An empty model gives an invalid first index and an empty result.
    for (QModelIndex index = model->index(0, 0); index.isValid(); index = m_outlineView->indexBelow(index))
        rows.append(index);
    return rows;
}

int ItemNavigation::selectedRow(const QList<QModelIndex>& rows) const {
    if (!m_outlineView || !m_outlineView->selectionModel())
        return -1;
    const QModelIndexList selected = m_outlineView->selectionModel()->selectedRows();
    // The answer is also -1 when something is selected but its row is not among the given ones.
    return selected.isEmpty() ? -1 : int(rows.indexOf(selected.first()));
}

bool ItemNavigation::isRowWithItems(const QModelIndex& row) {
    auto* object = reinterpret_cast<ManagedObject*>(
        row.data(ServicesOutlineViewController::RepresentedObjectRole).value<quintptr>());
    // The cast keeps out rows without an object and objects that are no folders, whatever count
    // they carry.
    return dynamic_cast<Folder*>(object) &&
           row.data(ServicesOutlineViewController::BookmarkCountRole).toLongLong() != 0;
}

bool ItemNavigation::isFolderRow(const QModelIndex& row) {
    return row.isValid() && !row.data(ServicesOutlineViewController::IsAccountRowRole).toBool();
}

int ItemNavigation::findRow(const QList<QModelIndex>& rows, int from, bool forward,
                            bool (*test)(const QModelIndex&)) {
    // With three rows, from = -1 going forward starts at row 0, while from = 2 starts at 3 and
    // gives -1 at once. Going backward from row 0 gives -1 as well.
    for (int row = forward ? from + 1 : from - 1; row >= 0 && row < rows.size(); row += forward ? 1 : -1)
        if (test(rows[row]))
            return row;
    return -1;
}

bool ItemNavigation::hasNextBookmark() const {
    if (m_tableView && m_tableView->canSelectNextRow())
        return true;
    const QList<QModelIndex> rows = shownRows();
    const int selected = selectedRow(rows);
    // Without a selected source there is no place to carry on from, so only the list itself can
    // offer a next item.
    return selected >= 0 && findRow(rows, selected, true, isRowWithItems) >= 0;
}

bool ItemNavigation::hasPreviousBookmark() const {
    if (m_tableView && m_tableView->canSelectPreviousRow())
        return true;
    const QList<QModelIndex> rows = shownRows();
    const int selected = selectedRow(rows);
    return selected > 0 && findRow(rows, selected, false, isRowWithItems) >= 0;
}

bool ItemNavigation::hasNextFolder() const {
    const QList<QModelIndex> rows = shownRows();
    // Folder navigation does work without a selection: selectedRow() gives -1 and the scan then
    // begins at the first row.
    return findRow(rows, selectedRow(rows), true, isFolderRow) >= 0;
}

bool ItemNavigation::hasPreviousFolder() const {
    const QList<QModelIndex> rows = shownRows();
    const int selected = selectedRow(rows);
    return selected > 0 && findRow(rows, selected, false, isFolderRow) >= 0;
}

void ItemNavigation::selectSourceRow(const QModelIndex& row) {
    m_outlineView->selectionModel()->setCurrentIndex(row, QItemSelectionModel::ClearAndSelect |
                                                              QItemSelectionModel::Rows);
    m_outlineView->scrollTo(row);
}

bool ItemNavigation::continueInList(bool forward, bool animated) {
    if (!m_tableView)
        return false;
    const int row = forward ? m_tableView->selectNextRow() : m_tableView->selectPreviousRow();
    if (row == QVBookmarkTableView::NotFound)
        return false;
    m_tableView->scrollRowToVisible(row, animated);
    m_tableView->setFocus(Qt::OtherFocusReason);
    return true;
}

void ItemNavigation::selectBookmark(bool forward) {
    // This comes before every check, so even a command that finds nothing to select cancels a
    // continuation still waiting.
    ++m_generation;
    QObject::disconnect(m_pendingFill);
    if (!m_tableView || !m_list || !(forward ? hasNextBookmark() : hasPreviousBookmark()))
        return;
    if (continueInList(forward, true))
        return;
    const QList<QModelIndex> rows = shownRows();
    const int selected = selectedRow(rows);
    const int target = selected < 0 ? -1 : findRow(rows, selected, forward, isRowWithItems);
    if (target < 0)
        return;
    // Selecting the row can set off changes in the outline's model; a persistent index keeps
    // following the row, and the object is read before that happens.
    const QPersistentModelIndex source(rows[target]);
    const quintptr object = source.data(ServicesOutlineViewController::RepresentedObjectRole).value<quintptr>();
    selectSourceRow(source);
    // The list reads its rows only once it shows the new source; should that come later, the
    // navigation carries on from there.
    if (quintptr(m_list->selectedFolder()) == object) {
        continueInList(forward, false);
        return;
    }
    const quint64 generation = m_generation;
    m_pendingFill = QObject::connect(m_list, &QAbstractItemModel::modelReset, m_list, [this, generation, object,
                                                                                       forward] {
        // A reset for another source is passed over and the connection stays, waiting for the one
        // that brings the wanted source.
        if (generation != m_generation || quintptr(m_list->selectedFolder()) != object)
            return;
        QObject::disconnect(m_pendingFill);
        continueInList(forward, false);
    });
}

void ItemNavigation::selectFolder(bool forward) {
    ++m_generation;
    QObject::disconnect(m_pendingFill);
    if (!m_outlineView || !(forward ? hasNextFolder() : hasPreviousFolder()))
        return;
    const QList<QModelIndex> rows = shownRows();
    const int target = findRow(rows, selectedRow(rows), forward, isFolderRow);
    if (target < 0)
        return;
    selectSourceRow(rows[target]);
    m_outlineView->setFocus(Qt::OtherFocusReason);
}
