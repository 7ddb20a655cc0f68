#pragma once

#include <QList>
#include <QModelIndex>
#include <QPointer>

class BookmarksPanelViewController;
class QTreeView;
class QVBookmarkTableView;

// Moves the selection through the article list and the source list for Next/Previous Item and
// Next/Previous Folder (and the main view's Space). Item navigation does not stop at the end of a
// list: it carries on at the next (or previous) source row that lists something, so every source
// can be read with one key. Account rows are never selected; a row's kind comes from the outline's
// model, so rows out of sight count as what they are. Main thread only.
class ItemNavigation {
public:
    ItemNavigation(QTreeView* outlineView, QVBookmarkTableView* tableView, BookmarksPanelViewController* list);
    ~ItemNavigation();

    bool hasNextBookmark() const;
    bool hasPreviousBookmark() const;
    void selectNextBookmark() { selectBookmark(true); }
    void selectPreviousBookmark() { selectBookmark(false); }

    bool hasNextFolder() const;
    bool hasPreviousFolder() const;
    void selectNextFolder() { selectFolder(true); }
    void selectPreviousFolder() { selectFolder(false); }

    // The outline's shown rows, top to bottom, and the selected one's place among them (-1: none).
    QList<QModelIndex> shownRows() const;
    int selectedRow(const QList<QModelIndex>& rows) const;
    // A source row whose folder (of any kind) has a count that is not zero.
    static bool isRowWithItems(const QModelIndex& row);
    // Any row but an account's.
    static bool isFolderRow(const QModelIndex& row);

private:
    void selectBookmark(bool forward);
    void selectFolder(bool forward);
    // The first row from `from` (excluded) in the direction that passes the test, or -1.
    static int findRow(const QList<QModelIndex>& rows, int from, bool forward, bool (*test)(const QModelIndex&));
    void selectSourceRow(const QModelIndex& row);
    // Asks the filled list for its next or previous row and shows it; false when there is none.
    bool continueInList(bool forward, bool animated);

    QPointer<QTreeView> m_outlineView;
    QPointer<QVBookmarkTableView> m_tableView;
    QPointer<BookmarksPanelViewController> m_list;
    // Bumped by each command: a continuation waiting for a fill is dropped once a newer one runs.
    quint64 m_generation = 0;
    QMetaObject::Connection m_pendingFill;
};
