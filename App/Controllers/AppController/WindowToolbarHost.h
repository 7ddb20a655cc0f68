#pragma once

#include "ToolbarController.h"

#include <QPointer>

class Bookmark;
class CommandTarget;
class MainWindowController;
class ManagedObjectContext;
class UserDefaults;

// The main window as its toolbar sees it: the panes' state read at the moment a rule runs, the
// command chain, and the pane changes passed on to the toolbar by the names its rules know.
class WindowToolbarHost : public ToolbarHost {
public:
    WindowToolbarHost(MainWindowController& window, UserDefaults& defaults);
    ~WindowToolbarHost() override;

    void setToolbarController(ToolbarController* toolbar) { m_toolbar = toolbar; }
    // The top of the command chain (the application controller); the window itself without one.
    void setCommandChain(CommandTarget* chain) { m_chain = chain; }
    // A pane reported a change by name; "bookmark" brings its dependent keys along.
    void paneStateChanged(const QString& key);

    void sendAction(const QString& action, QAction* sender) override;
    bool isDisplayTokens(const void* sourceList) const override;
    bool displayUnreadItemsOnly() const override;
    bool canMarkAllAsRead() const override;
    bool hasShownBookmark() const override;
    bool isShownBookmarkArchived() const override;
    bool isShownBookmarkFavorited() const override;
    bool canArchive() const override;
    bool canFavorite() const override;
    bool isBrowserHidden() const override;
    bool canGoBack() const override;
    bool canGoForward() const override;
    void goBack() override;
    void goForward() override;

private:
    Bookmark* shownBookmark() const;
    // Follows the shown article's archived and favorited flags.
    void observeShownBookmark();
    void stopObservingBookmark();

    MainWindowController& m_window;
    UserDefaults& m_defaults;
    QPointer<ToolbarController> m_toolbar;
    CommandTarget* m_chain = nullptr;
    Bookmark* m_observed = nullptr;
    ManagedObjectContext* m_observedContext = nullptr;
    QList<int> m_bookmarkTokens;
};
