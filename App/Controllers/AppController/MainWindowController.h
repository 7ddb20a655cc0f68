#pragma once

#include "ArticlePane.h"
#include "BookmarksPanelView.h"
#include "CommandTarget.h"
#include "NotificationCenter.h"
#include "PaneTransitions.h"
#include "SubscriptionWindowControllerDelegate.h"
#include "SyncDelegates.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QPalette>
#include <functional>
#include <optional>
#include <memory>

class Account;
class ArticleTagsBar;
class ArticleViewController;
class Bookmark;
class ServicesPanelViewController;
class SharingMenu;
class PaneSharing;
class Folder;
class ItemNavigation;
class QVMainView;
class MainWindowPaneLayout;
class ManagedObjectContext;
class SubscriptionWindowController;
class ToolbarController;
class WindowToolbarHost;
class QMainWindow;
class QMenuBar;
#include <QProgressBar>
class QSplitter;
#include "ServicesOutlineViewController.h"
#include <QWidget>
class UserDefaults;

// Owns the main window: the menu bar, the two split views with the three panes (the source list,
// and placeholders until the article list and view exist), the theme's palette, the saved frame and divider
// positions, and the toolbar whose sync buttons the sync scheduler turns. Menu actions it does not
// answer go on to the first pane that does (source list, article list, article view). Main thread only.
class MainWindowController : public QObject,
                             public CommandTarget,
                             public MainWindowControllerDelegate,
                             public SubscriptionWindowControllerDelegate {
    Q_OBJECT
public:
    // Settings keys of the saved layout.
    static inline const QString WindowFrameKey = QStringLiteral("MainWindowFrame");
    static inline const QString SplitViewOuterStateKey = QStringLiteral("SplitViewOuterState");
    static inline const QString SplitViewInnerStateKey = QStringLiteral("SplitViewInnerState");

    // Takes the menu bar into the window.
    MainWindowController(const QList<Account*>& accounts, QMenuBar* menuBar, UserDefaults& defaults);
    ~MainWindowController() override;

    QMainWindow* mainWindow() const;
    QSplitter* splitViewOuter() const;
    QSplitter* splitViewInner() const;
    // The source list: its outline view and the model over the accounts' tree.
    QWidget* servicesPanelView() const { return m_servicesPanelView; }
    ServicesOutlineViewController* servicesOutline() const { return m_servicesOutline; }
    ServicesPanelViewController* servicesPanel() const { return m_servicesPanel; }
    QWidget* bookmarksPanelView() const { return m_bookmarksPanelView; }
    // The article list pane (search bar, table, list model).
    BookmarksPanelView* bookmarksPanel() const { return m_bookmarksPanel; }
    // Holds the article pane once it is made, or the message saying why it could not be.
    QWidget* articleView() const { return m_articleView; }
    // The article pane: the article list hands it the selected article (null: none). Made with its
    // module when the window first goes idle on screen, or sooner for an article; null until then
    // and when the module could not be loaded (articlePaneError says why).
    ArticlePane* articlePane() const { return m_articlePane.get(); }
    // Over the article, made with the pane.
    ArticleTagsBar* tagsBar() const { return m_tagsBar; }
    ArticleViewController* articleViewController() const;
    const QString& articlePaneError() const { return m_articlePaneError; }
    void showBookmark(Bookmark* bookmark);
    MainWindowPaneLayout* paneLayout() const { return m_paneLayout.get(); }
    // The animated changes of the panes: the in-app browser, the folders pane, focus mode.
    PaneTransitions* paneTransitions() const { return m_transitions.get(); }
    // Next/Previous Item and Folder across both lists.
    ItemNavigation* navigation() const { return m_navigation.get(); }
    // The window's own keys (browser, original page, reading with Space).
    QVMainView* mainView() const { return m_mainView.get(); }
    const QList<Account*>& accounts() const { return m_accounts; }

    // Restores the saved frame and dividers, repairs them and shows the window in front.
    void showWindow();
    // Writes the window frame and both divider states to the settings.
    void saveWindowState();
    // Asked when the user closes the window; false keeps it open (the shut-down path decides).
    void setCloseHandler(std::function<bool()> handler) { m_closeHandler = std::move(handler); }
    // Runs an account's sync after a delay in seconds (main queue).
    void setSyncAccountHandler(std::function<void(Account*)> handler) { m_syncAccount = std::move(handler); }
    void syncAccount(Account* account, double afterDelay);

    // MainWindowControllerDelegate
    void startSyncProgressIndicator() override;
    void stopSyncProgressIndicator() override;
    QList<ManagedObjectID> selectedBookmarks() override;
    qint64 activityCounter() const { return m_activityCounter; }
    // The window's toolbar and command strip; their sync buttons turn while the count is above 0.
    ToolbarController* toolbarController() const { return m_toolbarController.get(); }
    // Where toolbar buttons send their actions: the top of the chain (the application controller).
    void setCommandChain(CommandTarget* chain);

    // CommandTarget: the panes that answer menu actions (none of the placeholders does).
    bool respondsToAction(const QString& action) const override;
    bool validateMenuItem(QAction* item) override;
    void performAction(const QString& action, QAction* sender) override;

    // Subscribing: the sheet over the store's accounts with the source list's selection and the
    // address (may be null); without an account that takes feeds the user is told so instead.
    void setManagedObjectContext(ManagedObjectContext* context) { m_managedObjectContext = context; }
    void addSubscriptionForUrl(const QString& url);
    SubscriptionWindowController* subscriptionWindowController() const {
        return m_subscriptionWindowController.get();
    }
    Account* selectedAccount() const;
    Folder* selectedFolder() const;
    // SubscriptionWindowControllerDelegate
    void subscriptionWindow(SubscriptionWindowController* controller, Account* account) override;

    // Re-reads the theme: palette, divider colours, pane backgrounds, the window cross-fading from
    // its old look to the new.
    void themeChanged();
    void applyColorTheme();
    // Gives the application the theme's palette: a dark one for dark themes, the desktop's otherwise.
    void setupWindowColor();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    void releaseFreedMemoryOnce();

private:
    void setupControllers();
    void setupArticleView();
    void prepareWindowForWebViews();
    void scheduleArticleViewLoad();
    // Lets the start's freed memory go once the article pane's first page has loaded.
    void releaseMemoryOnceViewLoaded();
    // Loads the pane's module and puts the pane in the window (once); false when it can't.
    bool makeArticlePane();
    void setArticleTextOfBackgroundView(const QString& text);
    void setArticleSearchKeyword(const QString& keyword);
    void setupBookmarksPanel();
    void connectArticleListToArticleView();
    void applyPaneBackgrounds();
    void setupToolbar();
    void openShareMenu(QAction* sender);
    CommandTarget* paneForAction(const QString& action) const;
    // Validates or runs a navigation command; false for any other action.
    bool validateNavigation(const QString& action, bool* enabled) const;
    bool performNavigation(const QString& action);

    QList<Account*> m_accounts;
    UserDefaults& m_defaults;
    std::unique_ptr<QMainWindow> m_window;
    QPointer<QWidget> m_servicesPanelView;
    QPointer<ServicesOutlineViewController> m_servicesOutline;
    QPointer<QWidget> m_bookmarksPanelView;
    QPointer<QWidget> m_articleView;
    QPointer<BookmarksPanelView> m_bookmarksPanel;
    ServicesPanelViewController* m_servicesPanel = nullptr;
    std::unique_ptr<MainWindowPaneLayout> m_paneLayout;
    std::unique_ptr<PaneTransitions> m_transitions;
    std::unique_ptr<ItemNavigation> m_navigation;
    std::unique_ptr<QVMainView> m_mainView;
    // Goes before the window: its web pages must end before their profile, and the window after.
    std::unique_ptr<ArticlePane> m_articlePane;
    QString m_articlePaneError;
    ArticleTagsBar* m_tagsBar = nullptr; // in the article pane's place, owned by it
    // What the article list said before the pane was made, handed over when it is.
    std::optional<QString> m_pendingTextOfBackgroundView;
    QString m_pendingSearchKeyword;
    // Source list, article list, article view, as the panes land.
    QList<CommandTarget*> m_paneTargets;
    qint64 m_activityCounter = 0;
    std::function<bool()> m_closeHandler;
    std::function<void(Account*)> m_syncAccount;
    QList<NotificationCenter::Token> m_observers;
    QPalette m_desktopPalette;
    ManagedObjectContext* m_managedObjectContext = nullptr;
    std::unique_ptr<SubscriptionWindowController> m_subscriptionWindowController;
    std::unique_ptr<WindowToolbarHost> m_toolbarHost;
    std::unique_ptr<ToolbarController> m_toolbarController;
    // The Sharing menu's items, answered after the panes.
    std::unique_ptr<SharingMenu> m_sharingMenu;
    // Shares from the article pane: its context menu's submenu and the Sharing menu's items.
    std::unique_ptr<PaneSharing> m_paneSharing;
};
