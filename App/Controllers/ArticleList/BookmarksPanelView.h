#pragma once

#include "CommandTarget.h"
#include "NotificationCenter.h"

#include <QList>
#include <QPixmap>
#include <QPointer>
#include <QUrl>
#include <QWidget>
#include <functional>

class Bookmark;
class BookmarkCellValueCache;
class BookmarkItemDelegate;
class BookmarksPanelViewController;
class ManagedObject;
class ManagedObjectContext;
class QVBookmarkTableView;
class QVFaviconProvider;
class QVSearchView;
class QVariantAnimation;

// The middle pane of the main window: the search bar above the article table, over the list
// (BookmarksPanelViewController), which the source list drives and which answers the article
// commands. The pane reports the table's selection to the list and shows what the list asks for:
// the article for the article pane (bookmarkSelectionChanged), the slide of a new source, a
// selection, the browser for the shown article. Answers toggleSearchField itself and passes every
// other command to the list. Main thread only.
class BookmarksPanelView : public QWidget, public CommandTarget {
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

    // Opens an address in the default browser; replaceable for tests. Only http and https get here.
    void setOpenURLHandler(std::function<void(const QUrl&)> handler) { m_openURL = std::move(handler); }

    // The article pane's hook: called with the one selected article, or null for none or several.
    void setArticleSelectionHandler(std::function<void(Bookmark*)> handler) {
        m_selectionHandler = std::move(handler);
    }

    // Shows or hides the search bar (ignored while it slides); hiding it clears the search.
    void toggleSearchField();
    bool isSearchViewAnimating() const { return m_isSearchViewAnimating; }

    // CommandTarget
    bool respondsToAction(const QString& action) const override;
    bool validateMenuItem(QAction* item) override;
    void performAction(const QString& action, QAction* sender) override;

signals:
    // The article the article pane shows: the one selected article, or null.
    void bookmarkSelectionChanged(Bookmark* bookmark);
    // What the article pane shows while it has no article: "%1 items selected" or "No item selected".
    void textOfBackgroundViewChanged(const QString& text);
    // The search text the article pane highlights; empty clears it.
    void searchKeywordDidChange(const QString& keyword);

private:
    bool isOwnAction(const QString& action) const;
    void tableSelectionDidChange();
    void selectBookmarks(const QList<Bookmark*>& bookmarks);
    void showBookmark(Bookmark* bookmark);
    void openShownBookmarkInBrowser();
    void sourceDidChange();
    void doSearch(const QString& text);
    void validateSearchMenu();
    void animateFolderChange(const QString& type, const QString& subtype);
    void observeContext(ManagedObjectContext* context);
    void schedulePendingRows();

    BookmarksPanelViewController* m_controller = nullptr;
    QVFaviconProvider* m_favicons = nullptr;
    BookmarkCellValueCache* m_cache = nullptr;
    BookmarkItemDelegate* m_itemDelegate = nullptr;
    QVBookmarkTableView* m_tableView = nullptr;
    QVSearchView* m_searchView = nullptr;
    QPointer<QVariantAnimation> m_searchAnimation;
    bool m_isSearchViewAnimating = false;
    bool m_searchShown = false;
    // Set while the pane selects what the list asked for: that is no selection by the user.
    bool m_isSelectingForList = false;
    // The rows as they were painted before the list was rebuilt, for the slide to the new source.
    QPixmap m_rowsBeforeChange;
    ManagedObject* m_shownFolder = nullptr;
    std::function<void(const QUrl&)> m_openURL;
    std::function<void(Bookmark*)> m_selectionHandler;
    ManagedObjectContext* m_observedContext = nullptr;
    int m_contextObserver = 0;
    bool m_refreshScheduled = false;
    QList<NotificationCenter::Token> m_observers;
};
