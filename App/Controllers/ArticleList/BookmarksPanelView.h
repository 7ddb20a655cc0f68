#pragma once

#include "BookmarksPanelViewControllerDelegate.h"
#include "CommandTarget.h"
#include "ManagedObjectID.h"
#include "NotificationCenter.h"

#include <QList>
#include <QMutex>
#include <QPointer>
#include <QUrl>
#include <QWidget>
#include <functional>

class Bookmark;
class BookmarkCellValueCache;
class BookmarkItemDelegate;
class BookmarksPanelViewController;
class ManagedObjectContext;
class MainWindowControllerDelegate;
class QVBookmarkTableView;
class QVFaviconProvider;
class QVSearchView;
class QVariantAnimation;

// The middle pane of the main window: the search bar above the article table, over the list model.
// The source list drives it through BookmarksPanelViewControllerDelegate. Selecting exactly one
// article hands it to the article pane (bookmarkSelectionChanged) and, with "AutoMarkOnSelection",
// marks an unread feed story read; any other selection hands over none with a background text.
// The selected articles' object ids are published as a snapshot that any thread may read.
// Answers toggleSearchField, nextItem and previousItem. Main thread only, except selectedObjectIDs.
class BookmarksPanelView : public QWidget, public BookmarksPanelViewControllerDelegate, public CommandTarget {
    Q_OBJECT
public:
    explicit BookmarksPanelView(ManagedObjectContext* context, QWidget* parent = nullptr);
    ~BookmarksPanelView() override;

    BookmarksPanelViewController* bookmarksPanelViewController() const { return m_controller; }
    QVBookmarkTableView* bookmarksTableView() const { return m_tableView; }
    QVSearchView* searchView() const { return m_searchView; }
    BookmarkCellValueCache* cellValueCache() const { return m_cache; }
    BookmarkItemDelegate* itemDelegate() const { return m_itemDelegate; }
    QVFaviconProvider* faviconProvider() const { return m_favicons; }

    // Weak: start/stopSyncProgressIndicator around the service calls of a read mark.
    void setMainWindowControllerDelegate(MainWindowControllerDelegate* delegate) { m_mainWindow = delegate; }
    // Called after a read mark changed an account's articles (the source list refreshes its counts).
    void setReloadAccountsHandler(std::function<void()> handler) { m_reloadAccounts = std::move(handler); }
    // Opens an address in the default browser; replaceable for tests. Only http and https get here.
    void setOpenURLHandler(std::function<void(const QUrl&)> handler) { m_openURL = std::move(handler); }

    // The article pane's hook: called with the one selected article, or null for none or several.
    void setArticleSelectionHandler(std::function<void(Bookmark*)> handler) {
        m_selectionHandler = std::move(handler);
    }

    // The selected articles, as last published; safe from any thread.
    QList<ManagedObjectID> selectedObjectIDs() const;

    // BookmarksPanelViewControllerDelegate
    void selectFolder(ManagedObject* folder, bool animated, const QString& animationSubtype) override;
    bool selectFirstIfNoSelection() override;
    void prepareTableSections() override;
    void tableViewDidDoubleClicked(QVBookmarkTableView* tableView) override;
    bool hasBookmarkItem() override;

    // Shows or hides the search bar (ignored while it slides); hiding it clears the search.
    void toggleSearchField();
    bool isSearchViewAnimating() const { return m_isSearchViewAnimating; }

    // CommandTarget
    bool respondsToAction(const QString& action) const override;
    bool validateMenuItem(QAction* item) override;
    void performAction(const QString& action, QAction* sender) override;

    // Runs on every selection change of the table; commands that change the selected articles
    // call it again.
    void bookmarkSelectionDidChange();

signals:
    // The article the article pane shows: the one selected article, or null.
    void bookmarkSelectionChanged(Bookmark* bookmark);
    // What the article pane shows while it has no article: "%ld items selected" or "No item selected".
    void textOfBackgroundViewChanged(const QString& text);
    // The search text the article pane highlights; empty clears it.
    void searchKeywordDidChange(const QString& keyword);

private:
    void markItemsRead(const QList<Bookmark*>& items);
    void doSearch(const QString& text);
    void switchSearchField(int tag);
    void validateSearchMenu();
    void animateFolderChange(const QPixmap& before, bool wasEmpty, const QString& subtype);
    void publishSelection(const QList<Bookmark*>& selected);
    void observeContext(ManagedObjectContext* context);

    BookmarksPanelViewController* m_controller = nullptr;
    QVFaviconProvider* m_favicons = nullptr;
    BookmarkCellValueCache* m_cache = nullptr;
    BookmarkItemDelegate* m_itemDelegate = nullptr;
    QVBookmarkTableView* m_tableView = nullptr;
    QVSearchView* m_searchView = nullptr;
    QPointer<QVariantAnimation> m_searchAnimation;
    bool m_isSearchViewAnimating = false;
    bool m_searchShown = false;
    MainWindowControllerDelegate* m_mainWindow = nullptr;
    std::function<void()> m_reloadAccounts;
    std::function<void(const QUrl&)> m_openURL;
    std::function<void(Bookmark*)> m_selectionHandler;
    ManagedObjectID m_shownBookmarkID; // the article the article pane was last given
    ManagedObjectContext* m_observedContext = nullptr;
    int m_contextObserver = 0;
    bool m_refreshScheduled = false;
    QList<NotificationCenter::Token> m_observers;
    mutable QMutex m_snapshotMutex;
    QList<ManagedObjectID> m_selectedObjectIDs;
};
