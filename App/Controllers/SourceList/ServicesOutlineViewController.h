#pragma once

#include "QVServicesTreeNode.h"

#include <QAbstractItemModel>
#include <QHash>
#include <QPointer>
#include <QTreeView>
#include <functional>

class Account;
class Feed;
class Folder;
class ManagedObjectContext;
class ServicesOutlineViewControllerDelegate;

// The source outline: the item model of the source list over a QVServicesTreeNode tree. A refresh
// builds a fresh tree and merges it into the shown one as row moves, removals and insertions, so
// the view keeps its selection and expansion. While only unread sources are listed, a node's rows
// are its cached unread children; the root's rows (the accounts) are never filtered.
class ServicesOutlineViewController : public QAbstractItemModel {
    Q_OBJECT
public:
    enum Role {
        RepresentedObjectRole = Qt::UserRole + 1, // ManagedObject* as quintptr
        IsAccountRowRole,                         // the row is an account's group row
        BookmarkCountRole,                        // qint64
        SyncErrorRole,                            // the account's sync Error, invalid after a good sync
        IconNameRole,                             // the template image's name
        FaviconURLRole,                           // a feed's address, whose site's favicon it shows
        BadgeTextRole,                            // the unread badge's text, "" while it is hidden
    };

    // `outlineView` may be null (the model alone); given, the controller becomes its model and
    // follows its selection and expansion.
    ServicesOutlineViewController(QTreeView* outlineView, bool displayUnreadItemsOnly, bool displayTokens,
                                  const QList<Account*>& accounts, QObject* parent = nullptr);
    ~ServicesOutlineViewController() override;

    QTreeView* outlineView() const { return m_outlineView; }
    QList<Account*> accounts() const { return m_accounts; }
    QVServicesTreeNode* rootNode() const { return m_rootNode.get(); }
    ServicesOutlineViewControllerDelegate* delegate() const { return m_delegate; }
    void setDelegate(ServicesOutlineViewControllerDelegate* delegate) { m_delegate = delegate; }
    QVServicesTreeNode* selectedNode() const { return m_selectedNode.get(); }
    int selectedRow() const { return m_selectedRow; }

    void addAccount(Account* account);
    void removeAccount(Account* account);
    void reorderAccounts();
    void reloadNodesOfAccount(Account* account);
    void reloadNodes();
    // Counts moved but no source came or went (read marks): the unread filter is applied again and
    // the shown rows are painted again, over the tree as it is. A full reload reads every
    // folder and feed of the accounts again, which a store of thousands of feeds feels.
    void reloadCounts();

    bool displayUnreadItemsOnly() const { return m_displayUnreadItemsOnly; }
    void setDisplayUnreadItemsOnly(bool displayUnreadItemsOnly);
    bool displayTokens() const { return m_displayTokens; }
    void setDisplayTokens(bool displayTokens);

    void manageSelectionForOutlineView();
    void editSmartFolder();
    void rightArrowPressed();

    // The node behind an index (the root for an invalid one) and back.
    QVServicesTreeNode* nodeForIndex(const QModelIndex& index) const;
    QModelIndex indexForNode(QVServicesTreeNode* node) const;
    bool isItemExpandable(QVServicesTreeNode* node) const;
    // Only folders with unread items are listed (the filter is on and not lifted for a drag).
    bool listsUnreadOnly() const { return m_displayUnreadItemsOnly && !m_tmpShowAllFolders; }
    static bool isAccountNode(const QVServicesTreeNode* node);
    // A source's title as its row shows it (sourcetitle::shown).
    static QString titleShown(const ManagedObject* source);

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    bool hasChildren(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // Drag and drop (ServicesOutlineDragDrop.cpp). A drag carries one smart folder, feed or feed
    // folder; drops take articles on folders, smart folders between the smart-folder account's
    // rows, feeds on a feed folder or account and feed folders on their account. Every drop copies.
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    Qt::DropActions supportedDragActions() const override { return Qt::CopyAction; }
    Qt::DropActions supportedDropActions() const override { return Qt::CopyAction; }
    bool canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                         const QModelIndex& parent) const override;
    bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                      const QModelIndex& parent) override;
    // `childIndex` -1 is a drop on the target's row itself.
    bool validateDrop(const QMimeData* data, QVServicesTreeNode* target, int childIndex) const;
    bool acceptDrop(const QMimeData* data, QVServicesTreeNode* target, int childIndex);
    // The drag of the node's row, from the moment the pointer left the press until QDrag::exec
    // returns; false when the row cannot be dragged.
    bool startDrag(const QModelIndex& index);
    // The read folders show while a feed or feed folder is dragged under the unread filter.
    void showAllFoldersTemporary();
    void outlineViewDragDidFinished();
    bool isShowingAllFoldersTemporarily() const { return m_tmpShowAllFolders; }
    // How the delays of the temporary show-all run (QTimer::singleShot unless set).
    using Scheduler = std::function<void(int milliseconds, std::function<void()> work)>;
    void setDragScheduler(Scheduler scheduler) { m_dragScheduler = std::move(scheduler); }
    // Renumber `pos`: a feed among the feeds of a feed folder or the children of an account, a
    // smart folder or feed folder among its account's folders. Position -1 (or past the end) is last.
    static void reindexPositionsOfFolder(ManagedObject* container, Feed* sourceFeed, qint64 position);
    static void reindexPositionsOfSourceFolder(Folder* sourceFolder, qint64 position);

signals:
    void displayTokensChanged(bool displayTokens);

private:
    QList<QVServicesTreeNode::Ptr> shownChildren(QVServicesTreeNode* node) const;
    void outlineViewSelectionDidChange();
    void outlineViewItemExpansionChanged(const QModelIndex& index, bool expanded);
    int flatRowOfIndex(const QModelIndex& index) const;
    bool isShownExpanded(QVServicesTreeNode* node) const;
    void expandIfStoredExpanded(QVServicesTreeNode* node);
    void expandStoredExpandedItems(QVServicesTreeNode* node);
    void resetRoot();

    void reloadNode(const QVServicesTreeNode::Ptr& newNode, QVServicesTreeNode* oldNode, bool isVisible);
    void reloadUnreadNode(QVServicesTreeNode* node);
    void removeReadNodes(QVServicesTreeNode* node);
    void insertReadNodes(QVServicesTreeNode* node);
    // Removes and inserts rows of a node's shown list, range by range, with the model's signals.
    void removeRows(QVServicesTreeNode* node, const QVServicesTreeNode::IndexSet& indexes, bool isVisible,
                    const std::function<void(int first, int last)>& change);
    void insertRows(QVServicesTreeNode* node, const QVServicesTreeNode::IndexSet& indexes, bool isVisible,
                    const std::function<void(int first, int last)>& change);
    void childrenChanged(QVServicesTreeNode* node);
    // Counts come from the objects when painted: after changes of stories or folders (a sync's save
    // merged in, say) every shown row is painted again, once per turn of the event loop.
    void observeContextOf(Account* account);
    void countsChanged(QVServicesTreeNode* node);
    void scheduleCountsRefresh();
    // A sync's error lives on the account, outside the store: its row is announced when it changes.
    void observeSyncErrorOf(Account* account);
    void stopObservingSyncErrorOf(Account* account);
    void syncErrorChanged(Account* account);
    void reloadShownNodesOfAccount(Account* account);
    void setUpDragAndDrop();
    Qt::ItemFlags dragDropFlags(QVServicesTreeNode* node) const;
    ManagedObjectContext* mainContext() const;
    void schedule(int milliseconds, std::function<void()> work);

    QPointer<QTreeView> m_outlineView;
    QList<Account*> m_accounts;
    QVServicesTreeNode::Ptr m_rootNode;
    ServicesOutlineViewControllerDelegate* m_delegate = nullptr;
    QVServicesTreeNode::Ptr m_selectedNode;
    bool m_displayUnreadItemsOnly = false;
    bool m_displayTokens = false;
    bool m_tmpShowAllFolders = false;
    int m_selectedRow = -1;
    QHash<ManagedObjectContext*, int> m_contextObservers;
    QHash<Account*, QPair<ManagedObjectContext*, int>> m_syncErrorObservers;
    QList<quint64> m_recountObservers; // NotificationCenter tokens
    bool m_countsRefreshScheduled = false;
    Scheduler m_dragScheduler;
    bool m_dragActive = false; // a feed or feed folder is being dragged
    bool m_reloading = false;
    bool m_reloadAgain = false;
};
