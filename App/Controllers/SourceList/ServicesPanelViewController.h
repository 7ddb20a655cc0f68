#pragma once

#include "CommandTarget.h"
#include "FolderEditorViewController.h"
#include "ManagedObjectID.h"
#include "SmartFolderEditorViewController.h"
#include "ServicesOutlineViewControllerDelegate.h"
#include "ServicesPanelViewControllerDelegate.h"

#include <QMenu>
#include <QObject>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QTimer>
#include <functional>

class Account;
class BookmarksPanelViewControllerDelegate;
class Bookmark;
class MainWindowControllerDelegate;
class ManagedObject;

class QPoint;
class QVServicesTreeNode;
class QWidget;
class ServicesOutlineViewController;
class UserDefaults;

// The left pane's controller: passes the outline's selection to the article list (a new source
// slides in from the side it came from), reloads accounts for the other panes, holds the unread and
// folders/tags switches and gives the outline the Folder menu as its context menu. The outline, its
// view and the list belong to the window; this only links them. In the window's command chain it
// answers the switches and the sorting before the article list is asked.
class ServicesPanelViewController : public QObject,
                                    public CommandTarget,
                                    public ServicesOutlineViewControllerDelegate,
                                    public ServicesPanelViewControllerDelegate,
                                    public FolderEditorViewControllerDelegate,
                                    public SmartFolderEditorViewControllerDelegate {
    Q_OBJECT
public:
    // Schedules restoreSelection for the next pass of the event loop, when the outline has its rows.
    ServicesPanelViewController(ServicesOutlineViewController* outline,
                                BookmarksPanelViewControllerDelegate* list, QWidget* listView,
                                UserDefaults& defaults, QObject* parent = nullptr);
    ~ServicesPanelViewController() override;

    ServicesOutlineViewController* foldersOutlineViewController() const { return m_outline; }
    QVServicesTreeNode* selectedNode() const;
    QMenu* folderMenu() const { return m_folderMenu; }
    QMenu* contextualMenu() const { return m_contextualMenu; }

    // Selects the stored outline row, unless there is none or it is not selectable.
    void restoreSelection();

    void addAccount(Account* account);
    void removeAccount(Account* account);
    void reorderAccounts();

    void reloadAccount(Account* account) override;
    // The account's rows and the dock badge after a sync's batch; the article list follows the
    // batch's changes itself, so the shown source is not shown again.
    // Reports that come within 200 ms after such a reload are answered together at the end of it,
    // or when a sync ends.
    void reloadAccountRows(Account* account);
    void reloadWaitingAccountRows();
    void reloadAccounts() override;
    // After read marks: the rows' counts, the unread filter, the shown source and the dock badge;
    // the rows' folders and feeds are not read again.
    void reloadAccountCounts();

    void toggleUnreadFilter();
    void changeUnreadFilter();
    void toggleTokenDisplay();
    // Sorts the children of the account or feed folder the context menu was opened for (else of
    // the selected row) by title.
    void rearrangeItemsAlphabetically();

    // editor sheets: each opened editor replaces the one held before; this pane is its delegate.
    void addFolder();       // a new folder in the account the menu is for
    void editFolder();      // renames the feed folder or feed the menu is for
    void addSmartFolder();  // a new smart folder of the smart-folders account
    void editSmartFolder(); // the smart folder the menu is for
    FolderEditorViewController* currentFolderEditor() const { return m_folderEditor; }
    SmartFolderEditorViewController* currentSmartFolderEditor() const { return m_smartFolderEditor; }
    void folderEditor(FolderEditorViewController* editor, FeedFolder* folder) override;
    void smartFolderEditor(SmartFolderEditorViewController* editor, SmartFolder* smartFolder) override;

    void shouldSelectFirstBookmarkIfNoSelection(ServicesOutlineViewController* controller) override;
    void shouldOpenSmartFolderEditor(ServicesOutlineViewController*) override { editSmartFolder(); }
    void selectionDidChanged(int direction) override;
    // Articles dropped on a folder (ServicesPanelDrops.cpp): marked read, starred, shared or
    // unshared, unread, moved between Instapaper folders, or copied into the folder's account.
    void addBookmarks(const QStringList& uris, Folder* folder) override;
    // The window's sync indicator and its delayed sync of one account, for the copies of a drop.
    void setDropWindow(MainWindowControllerDelegate* indicator, std::function<void(Account*, double)> syncAccount) {
        m_dropIndicator = indicator;
        m_syncAccountAfterDelay = std::move(syncAccount);
    }
    bool hasBookmarkItem() override;

    // What the folder commands act on: the row the context menu was opened on, else the selected one.
    ManagedObject* itemForMenu() const;
    // That object if it is an account, else its account.
    Account* accountForMenu() const;

    // Whether the internet can be reached now; Reachability's answer unless set.
    void setReachabilityCheck(std::function<bool()> check) { m_isReachable = std::move(check); }
    // Cancels an account's sync and calls back once none runs (the application controller's).
    using SyncCanceller = std::function<void(Account*, std::function<void()> onComplete)>;
    void setSyncCanceller(SyncCanceller canceller) { m_cancelSync = std::move(canceller); }

    // Delete: a feed folder or feed (deleteFeedFolder) or a smart folder (deleteSmartFolder) of the
    // selected row, each after a confirmation.
    void deleteFolder();
    void deleteFeedFolder();
    void deleteSmartFolder();

    // CommandTarget: the View menu's switches (with their check marks) and the Folder menu.
    bool respondsToAction(const QString& action) const override;
    bool validateMenuItem(QAction* item) override;
    void performAction(const QString& action, QAction* sender) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    ManagedObject* selectedSource() const;
    void showSelectedSource();
    void updateDockBadge();
    void selectRow(const QModelIndex& index);
    void setUpContextualMenu();
    void showContextualMenu(const QPoint& position);
    void validateContextualMenu();
    // Items of the context menu that this pane validates and runs itself; the others stand for
    // their Folder menu originals.
    bool isOwnContextualItem(const QAction* item) const;
    bool isReachable() const;
    QWidget* window() const;

    void reloadRowsOf(const QList<Account*>& accounts);

    QPointer<ServicesOutlineViewController> m_outline;
    BookmarksPanelViewControllerDelegate* m_list;
    QPointer<QWidget> m_listView;
    UserDefaults& m_defaults;
    QPointer<QMenu> m_folderMenu;
    QPointer<QMenu> m_contextualMenu;
    QPersistentModelIndex m_menuRow; // the row the context menu was opened on
    ManagedObjectID m_folderListSelection; // selected in the folder list when the tags took its place
    QPointer<FolderEditorViewController> m_folderEditor;
    QPointer<SmartFolderEditorViewController> m_smartFolderEditor;
    std::function<bool()> m_isReachable;
    SyncCanceller m_cancelSync;
    void copyBookmarks(const QList<Bookmark*>& bookmarks, Folder* folder);
    MainWindowControllerDelegate* m_dropIndicator = nullptr;
    std::function<void(Account*, double)> m_syncAccountAfterDelay;
    // Accounts reported while m_rowsReload runs, reloaded when it ends.
    QList<Account*> m_rowsToReload;
    QTimer m_rowsReload;
};
