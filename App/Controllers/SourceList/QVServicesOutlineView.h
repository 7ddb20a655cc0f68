#pragma once

#include <QPersistentModelIndex>
#include <QPointer>
#include <QTreeView>

class ManagedObject;
#include <QMenu>
class QVFaviconProvider;
class QVServicesRowDelegate;

// The source list's outline: rows painted by the source-list cells, the selection drawn by focus,
// a dashed frame while it is empty, the context menu's selection rules, Ctrl+arrow expansion and a
// sliding reload. `itemForMenu` is what the folder commands act on: the row the context menu was
// opened on, else the first selected row.
class QVServicesOutlineView : public QTreeView {
    Q_OBJECT
public:
    // The favicon provider may be null: the view then makes its own.
    explicit QVServicesOutlineView(QVFaviconProvider* favicons = nullptr, QWidget* parent = nullptr);

    static constexpr int ReloadSlideMs = 300;

    void setSelectionModel(QItemSelectionModel* selectionModel) override;

    QVServicesRowDelegate* rowDelegate() const { return m_rowDelegate; }
    QModelIndex itemForMenuIndex() const { return m_itemForMenu; }
    ManagedObject* itemForMenu() const;

    // The context menu the outline opens on its rows.
    void setOutlineMenu(QMenu* menu) { m_menu = menu; }
    QMenu* outlineMenu() const { return m_menu; }
    // What a right click at `position` (viewport coordinates) does before the menu opens: the row
    // under it becomes itemForMenu and, unless it is selected or an account row, the selection;
    // "Previous Folder" and "Next Folder" are hidden. Answers the menu, or null over empty space.
    QMenu* menuForPosition(const QPoint& position);

    // Ctrl+Right: expands the selected row when it can. Ctrl+Left: a leaf selects its parent row
    // (not an account row), an expanded row collapses.
    bool expandNodeIfPossible();
    bool collapseNodeIfPossible();

    // Runs the reload, then slides the old rows out towards the side opposite `fromRight`'s.
    void reloadData(bool fromRight, const std::function<void()>& reload);

signals:
    void rightArrowPressed();

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void drawBranches(QPainter* painter, const QRect& rect, const QModelIndex& index) const override;

private:
    bool isGroupRow(const QModelIndex& index) const;
    void selectOnly(const QModelIndex& index);
    void redrawSelectedRow();

    QVServicesRowDelegate* m_rowDelegate = nullptr;
    QPersistentModelIndex m_itemForMenu;
    QPointer<QMenu> m_menu;
};
