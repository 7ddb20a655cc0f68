#include "QVServicesOutlineView.h"

#include "MenuTags.h"
#include "QVFaviconProvider.h"
#include "QVServicesCellView.h"
#include "ServicesOutlineViewController.h"
#include "SnapshotLayer.h"
#include "ViewAdditions.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QPropertyAnimation>

namespace {

constexpr int PreviousFolderTag = 404;
constexpr int NextFolderTag = 405;

} // namespace

QVServicesOutlineView::QVServicesOutlineView(QVFaviconProvider* favicons, QWidget* parent) : QTreeView(parent) {
    if (!favicons)
        favicons = new QVFaviconProvider(nullptr, this);
    m_rowDelegate = new QVServicesRowDelegate(favicons, this);
    setItemDelegate(m_rowDelegate);
    setHeaderHidden(true);
    setFrameShape(QFrame::NoFrame);
    // Account rows carry their own disclosure triangle at the right edge.
    setRootIsDecorated(false);
}

void QVServicesOutlineView::setSelectionModel(QItemSelectionModel* selectionModel) {
    QTreeView::setSelectionModel(selectionModel);
    if (!selectionModel)
        return;
    connect(selectionModel, &QItemSelectionModel::selectionChanged, this, [this, selectionModel] {
        const QModelIndexList rows = selectionModel->selectedRows();
        if (!rows.isEmpty())
            m_itemForMenu = rows.first();
    });
}

ManagedObject* QVServicesOutlineView::itemForMenu() const {
    if (!m_itemForMenu.isValid())
        return nullptr;
    return reinterpret_cast<ManagedObject*>(
        m_itemForMenu.data(ServicesOutlineViewController::RepresentedObjectRole).value<quintptr>());
}

bool QVServicesOutlineView::isGroupRow(const QModelIndex& index) const {
    return index.data(ServicesOutlineViewController::IsAccountRowRole).toBool();
}

void QVServicesOutlineView::selectOnly(const QModelIndex& index) {
    selectionModel()->select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
}

QMenu* QVServicesOutlineView::menuForPosition(const QPoint& position) {
    setFocus(Qt::PopupFocusReason);
    const QModelIndex index = indexAt(position);
    if (!index.isValid())
        return nullptr;
    m_itemForMenu = index;
    if (!selectionModel()->isRowSelected(index.row(), index.parent()) && !isGroupRow(index))
        selectOnly(index);
    // The selection change made the selected row the subject; the clicked row is.
    m_itemForMenu = index;
    if (m_menu)
        for (QAction* item : m_menu->actions()) {
            const int tag = menutags::tag(item);
            if (tag == PreviousFolderTag || tag == NextFolderTag)
                item->setVisible(false);
        }
    return m_menu;
}

void QVServicesOutlineView::contextMenuEvent(QContextMenuEvent* event) {
    if (QMenu* menu = menuForPosition(event->pos()))
        menu->exec(event->globalPos());
    event->accept();
}

bool QVServicesOutlineView::expandNodeIfPossible() {
    const QModelIndex index = currentIndex().isValid() ? currentIndex() : selectionModel()->selectedRows().value(0);
    if (!index.isValid() || isGroupRow(index) || !model()->hasChildren(index) || isExpanded(index))
        return false;
    expand(index);
    return true;
}

bool QVServicesOutlineView::collapseNodeIfPossible() {
    const QModelIndex index = currentIndex().isValid() ? currentIndex() : selectionModel()->selectedRows().value(0);
    if (!index.isValid())
        return false;
    const bool leaf = !model()->hasChildren(index);
    if (!leaf && isExpanded(index)) {
        collapse(index);
    } else if (leaf) {
        const QModelIndex parent = index.parent();
        if (parent.isValid() && !isGroupRow(parent))
            selectOnly(parent);
    }
    return false;
}

void QVServicesOutlineView::keyPressEvent(QKeyEvent* event) {
    const bool command = event->modifiers() & Qt::ControlModifier;
    if (event->key() == Qt::Key_Right) {
        if (command)
            expandNodeIfPossible();
        else
            emit rightArrowPressed();
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_Left) {
        if (command)
            collapseNodeIfPossible();
        event->accept();
        return;
    }
    QTreeView::keyPressEvent(event);
}

void QVServicesOutlineView::paintEvent(QPaintEvent* event) {
    QTreeView::paintEvent(event);
    if (model() && model()->rowCount() > 0)
        return;
    QPainter painter(viewport());
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(QColor(0, 0, 0, qRound(0.4 * 255)));
    pen.setWidthF(0.5);
    pen.setDashPattern({4, 2});
    painter.setPen(pen);
    painter.drawRoundedRect(QRectF(viewport()->rect()).adjusted(10, 10, -10, -10), 5, 5);
}

void QVServicesOutlineView::redrawSelectedRow() {
    if (!selectionModel())
        return;
    for (const QModelIndex& index : selectionModel()->selectedRows())
        viewport()->update(visualRect(index).adjusted(-indentation() * 4, 0, width(), 0));
}

void QVServicesOutlineView::focusInEvent(QFocusEvent* event) {
    redrawSelectedRow();
    QTreeView::focusInEvent(event);
}

void QVServicesOutlineView::focusOutEvent(QFocusEvent* event) {
    redrawSelectedRow();
    QTreeView::focusOutEvent(event);
}

void QVServicesOutlineView::drawBranches(QPainter* painter, const QRect& rect, const QModelIndex& index) const {
    // The branch area belongs to the row: its background or selection runs under the triangle too.
    const bool selected = selectionModel() && selectionModel()->isSelected(index);
    servicescells::drawRowBackground(painter, rect, selected, hasFocus() && window()->isActiveWindow(),
                                     palette());
    QTreeView::drawBranches(painter, rect, index);
}

void QVServicesOutlineView::reloadData(bool fromRight, const std::function<void()>& reload) {
    QWidget* pane = viewport();
    SnapshotLayer* before = isVisible() && pane->width() > 0 ? viewadditions::layerFromContents(pane) : nullptr;
    if (reload)
        reload();
    if (!before)
        return;
    before->setParent(pane);
    before->setGeometry(pane->rect());
    before->show();
    // The old rows are pushed out as the new ones come in from the other side.
    auto* slide = new QPropertyAnimation(before, "pos", before);
    slide->setDuration(ReloadSlideMs);
    slide->setEasingCurve(viewadditions::easeInEaseOut());
    slide->setStartValue(QPoint(0, 0));
    slide->setEndValue(QPoint(fromRight ? -pane->width() : pane->width(), 0));
    connect(slide, &QPropertyAnimation::finished, before, &QObject::deleteLater);
    slide->start(QAbstractAnimation::DeleteWhenStopped);
}
