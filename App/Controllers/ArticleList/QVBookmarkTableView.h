#pragma once

#include "BookmarkCellValueCache.h"

#include <QList>
#include <QMenu>
#include <QPointer>
#include <QPixmap>
#include <QTableView>
#include <functional>

class BookmarksPanelViewControllerDelegate;
class QVariantAnimation;

// The article list's table: one column of painted rows whose heights come from the model. Header
// rows are neither enabled nor selectable, so clicks and arrow keys pass them by; Shift- and
// Ctrl-click extend the selection. Right arrow hands the key to the next pane and focuses it, left
// arrow focuses the previous one, space goes to the parent. An empty table takes no focus and
// shows a dashed outline. Main thread only.
class QVBookmarkTableView : public QTableView {
    Q_OBJECT
public:
    static constexpr int NotFound = -1;

    explicit QVBookmarkTableView(QWidget* parent = nullptr);
    ~QVBookmarkTableView() override;

    void setModel(QAbstractItemModel* model) override;
    void setBookmarksDelegate(BookmarksPanelViewControllerDelegate* delegate) {
        m_bookmarksDelegate = delegate;
    }
    BookmarksPanelViewControllerDelegate* bookmarksDelegate() const { return m_bookmarksDelegate; }
    // The rows' texts and icons; the visible rows are read into it before each paint.
    void setCellValueCache(BookmarkCellValueCache* cache) { m_cache = cache; }
    // The context menu; whoever fills it validates its items.
    void setMenu(QMenu* menu) { m_menu = menu; }
    QMenu* menu() const { return m_menu; }

    // Centres the row vertically (the top clamps at 0).
    void scrollRowToVisible(int row, bool animated);
    bool isScrollAnimating() const;
    // Replaces the selection with these rows; the extend flag is not honoured.
    void selectRowIndexes(const QList<int>& rows, bool byExtendingSelection = false);
    QList<int> selectedRowIndexes() const;
    bool isRowSelectable(int row) const;

    // The selection as it was before a command changed the rows; an empty one keeps the last.
    void saveSelection();
    void saveSelection(const QList<int>& rows);
    QList<int> savedIndexSet() const { return m_savedIndexSet; }
    // Selects the saved row again, or the nearest article when it is gone (row 0 included).
    void restoreSelection();
    bool selectFirstIfNoSelection();
    bool canSelectNextRow() const;
    int selectNextRow();
    bool canSelectPreviousRow() const;
    int selectPreviousRow();

    // Reads the theme's colours again.
    void setupTheme();

    // The view before or after a view in the window's key-view loop that can take the focus now,
    // as the window orders its panes; unset, the widgets' own focus chain.
    using KeyViews = std::function<QWidget*(QWidget* from, bool next)>;
    void setKeyViews(KeyViews keyViews) { m_keyViews = std::move(keyViews); }

    // What a drag of that many rows shows: "bookmark" for one, "bookmarks" for more.
    static QPixmap dragImageForRows(int rows);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    // The drag copies (the rows stay) and shows the article image under the pointer.
    void startDrag(Qt::DropActions supportedActions) override;

private:
    int nextSelectableRow() const;
    int previousSelectableRow() const;
    void rowsChanged();
    void layoutDidChange();
    void setArticleHeight();
    void updateFocusPolicy();
    void updateRowHeights(int first, int last);
    QWidget* keyView(bool next) const;

    QPointer<BookmarkCellValueCache> m_cache;
    QPointer<QMenu> m_menu;
    BookmarksPanelViewControllerDelegate* m_bookmarksDelegate = nullptr;
    QList<int> m_savedIndexSet;
    QList<QMetaObject::Connection> m_modelConnections;
    QPointer<QVariantAnimation> m_scrollAnimation;
    KeyViews m_keyViews;
};
