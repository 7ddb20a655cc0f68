#pragma once

#include "ApplicationSupport.h"
#include "CommandTarget.h"
#include "Error.h"
#include "DefaultFeedReader.h"
#include "NotificationCenter.h"
#include "OPMLAppControllerDelegate.h"
#include "SyncDelegates.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <functional>
#include <memory>
#include <vector>

class AboutWindowController;
class Account;
class AccountsPreferencesViewController;
class MainMenu;
class MainWindowController;
class ManagedObjectContext;
class PreferencesWindowController;
class PreferencesViewController;
class QIcon;
class OPMLViewController;
class ProgressViewController;
#include <QDialog>
class QVDataManager;
class QVDockBadge;
class QVFeedlyClient;
class QVPocketClient;
class QVSyncManager;
class RSSQuestionScheduler;
class RSSQuestionViewController;
class UserDefaults;
class WindowSheets;

// The application's hub: runs the start-up steps in their fixed order (store migration, support
// folders, the smart-folders account, settings, obsolete accounts, dock badge, menus, main window,
// sync scheduler, the delayed first sync), heads the command chain of the menus, and owns the one
// shut-down path that Quit, closing the window and the session's end all take. Main thread only.
// Held by a shared_ptr: the sync scheduler keeps it as a weak delegate.
class AccountsPaneFlows;

class AppController : public QObject,
                      public CommandTarget,
                      public AppControllerDelegate,
                      public OPMLAppControllerDelegate,
                      public std::enable_shared_from_this<AppController> {
    Q_OBJECT
public:
    // The delays after the window shows, in milliseconds.
    struct StartupDelays {
        int reachability = 1000;
        int syncOnStart = 3000;
        int rssQuestion = 5000;
    };

    AppController(QVDataManager& dataManager, UserDefaults& defaults);
    ~AppController() override;
    // The program's run: the event loop until it quits, then the controller goes and the store is
    // closed once the work still using it has ended. Returns the loop's status.
    static int exec(std::shared_ptr<AppController>& controller);

    void setStartupDelays(const StartupDelays& delays) { m_delays = delays; }
    // Whether the internet can be reached now (Reachability's answer unless set).
    void setReachabilityCheck(std::function<bool()> check);
    // How the main context is saved on quitting, and how the process then ends (tests).
    void setSaveHandler(std::function<bool(Error*)> save) { m_save = std::move(save); }
    void setTerminateHandler(std::function<void()> terminate) { m_terminate = std::move(terminate); }

    // Start-up: migrates the store when needed, then runs the set-up steps.
    void setupApp();
    // The panel shown while the store migrates; null before and after.
    ProgressViewController* progressViewController() const { return m_progressViewController.get(); }
    // The migration's progress, 0 to 1, on the panel's bar (main thread).
    void migrationManagerMigrationProgress(float progress);
    // A failure to open the store, shown with its recovery options (the process ends after it);
    // the chosen option goes to the store error recovery.
    void presentStoreError(const Error& error);
    // How a folder is shown in the desktop's file manager (tests); QDesktopServices unless set.
    void setFolderOpener(ApplicationSupport::FolderOpener opener) { m_openFolder = std::move(opener); }
    // After the window shows: reachability and sleep watching.
    void applicationDidFinishLaunching();
    bool isSetupFinished() const { return m_setupFinished; }

    // The set-up steps, in the order setupApp runs them.
    void createApplicationSupportFolders();
    void createInitialSmartFoldersAccount();
    void deleteObsoleteServices();
    void updateDockIconBadge();
    void setupMenuTags();
    void displayAddAccountPanel();

    ManagedObjectContext* managedObjectContext() const { return m_managedObjectContext; }
    // Every account of the store, fetched on first use (again after a failed fetch).
    const QList<Account*>& accounts();
    MainWindowController* mainWindowController() const { return m_mainWindowController.get(); }
    QVSyncManager* syncManager() const { return m_syncManager.get(); }
    MainMenu* mainMenu() const { return m_mainMenu.get(); }
    QVDockBadge* dockBadge() const { return m_dockBadge.get(); }
    // The add-account sheet on the main window, once opened.
    QDialog* addAccountPanel() const;
    AboutWindowController* aboutWindowController() const { return m_aboutWindowController.get(); }

    // A URL handed to the program (command line or a second start). Kept until set-up has
    // finished, then the window comes to the front and urlOpened announces it.
    void handleOpenURL(const QUrl& url);
    // A second start without a URL: the window comes to the front.
    void reopen();
    // A URL once the program runs: "feed" links open the subscribe sheet, "skimlark" OAuth redirects
    // go to the sign-in flow that waits for them. True when something took the URL.
    bool handleURL(const QUrl& url);
    // The feed's address that a "feed" link names.
    static QString feedAddressFromURL(const QUrl& url);
    static QString normalizedFeedAddress(const QString& text);
    // The clients of the Pocket and Feedly sign-ins in progress (null while none waits); the
    // add-account flows set them when the browser opens and clear them when the flow ends.
    // Held weakly: the flow that started the sign-in owns its client.
    std::shared_ptr<QVPocketClient> sharedPocketClient() const { return m_sharedPocketClient.lock(); }
    void setSharedPocketClient(std::weak_ptr<QVPocketClient> client) {
        m_sharedPocketClient = std::move(client);
    }
    std::shared_ptr<QVFeedlyClient> sharedFeedlyClient() const { return m_sharedFeedlyClient.lock(); }
    void setSharedFeedlyClient(std::weak_ptr<QVFeedlyClient> client) {
        m_sharedFeedlyClient = std::move(client);
    }
    // A sync asked for from outside (the launcher's action); waits for the set-up, and is ignored
    // while the network cannot be reached.
    void requestSync();

    // The default feed reader question, asked once the window has been up a while.
    void showRSSRegistrationPanelIfNeeded();
    RSSQuestionViewController* rssQuestionViewController() const { return m_rssQuestionViewController.get(); }
    // Holds the question back while a sheet is open on the main window or the program quits.
    RSSQuestionScheduler* rssQuestionScheduler();
    void setDefaultFeedReader(const DefaultFeedReader& reader) { m_defaultFeedReader = reader; }
    const DefaultFeedReader& defaultFeedReader() const { return m_defaultFeedReader; }

    // OPML: the file dialogs on the main window, then the import into (or the export of) the
    // built-in feed account.
    void openOPMLImportDialog();
    void openOPMLExportDialog();
    // The import runs off the GUI thread behind a progress sheet on the main window with a Cancel
    // button; the export behind the same sheet.
    void importOPMLFromURL(const QUrl& url);
    void exportOPMLToURL(const QUrl& url);
    ProgressViewController* opmlProgressViewController() const;
    // OPMLAppControllerDelegate
    void opmlImportDidFinishedToAccount(Account* account) override;

    // Sync.
    void syncAccount(Account* account);
    void startSync();
    void reachabilityChanged();
    void applicationWillSleep();
    void applicationDidWakeFromSleep() {}

    // The one shut-down path: saves the layout, waits (without blocking) for running syncs to end,
    // saves the store; after a failed save the user decides. Ends the process through the
    // terminate handler, or not at all when the user cancels.
    void terminate();
    bool isTerminating() const { return m_terminating; }

    // AppControllerDelegate
    void syncOperationDidUpdateAccount(Account* account) override;
    void syncOperationDidCompletedForAccount(Account* account) override;

    // Preferences: the window is made on first use and kept.
    void openPreferences();
    PreferencesWindowController* preferencesWindowController();
    // AppControllerDelegate: what the panes ask.
    void addAccount(Account* account) override;
    void removeAccount(Account* account) override;
    void startSync(Account* account) override;
    void accountsDidReordered() override;
    void accountDidDeleted() override;
    void bookmarksOrderDidChanged() override;
    void badgeDisplayDidChanged() override;
    void setupConcurrentOperationCount() override;
    void cancelAndWaitSyncOperationOfAccount(Account* account, std::function<void()> onComplete) override;

    // CommandTarget: the head of the chain; what it does not answer goes to the main window.
    bool respondsToAction(const QString& action) const override;
    bool validateMenuItem(QAction* item) override;
    void performAction(const QString& action, QAction* sender) override;

Q_SIGNALS:
    void urlOpened(const QUrl& url);
    void setupFinished();
    // The default feed reader check ended; `asked` tells whether the question was shown.
    void rssRegistrationChecked(bool asked);

private Q_SLOTS:
    void prepareForSleep(bool start);

private:
    void migrateDataStore(const std::function<void()>& completion);
    void runSetupSteps();
    void scheduleDelayedSteps();
    void finishTermination();
    // The source list shows the account again; the badge follows.
    void reloadAccount(Account* account);
    void askToQuitAfterFailedSave();
    // The settings pane of that identifier; null for a pane this version shows as a placeholder.
    std::unique_ptr<PreferencesViewController> makeStandardPreferencePane(const QString& identifier,
                                                                          const QIcon& icon);
    // Delegates and hooks of an accounts pane (the one in the preferences and the launch one).
    void configureAccountsPane(AccountsPreferencesViewController* pane);
    // The preferences window while it is the active window: it heads the command chain.
    CommandTarget* activePreferencesWindow() const;
    void watchSleep();
    // Starts watching the network once the event loop first runs out of work after launch.
    void startReachabilityNotifierWhenIdle();
    // Runs `work` once the loop first has nothing to do with the main window drawn (at once after).
    void whenWindowDrawn(std::function<void()> work);
    bool isReachable() const;
    // Quit and closing the window still reach the shut-down path while a sheet is open.
    void watchSheets();

    QVDataManager& m_dataManager;
    UserDefaults& m_defaults;
    ManagedObjectContext* m_managedObjectContext = nullptr;
    QList<Account*> m_accounts;
    bool m_accountsFetched = false;
    StartupDelays m_delays;
    std::unique_ptr<MainMenu> m_mainMenu;
    std::shared_ptr<MainWindowController> m_mainWindowController;
    std::unique_ptr<QVSyncManager> m_syncManager;
    std::unique_ptr<QVDockBadge> m_dockBadge;
    std::unique_ptr<ProgressViewController> m_progressViewController;
    // The running OPML import, with its sheet.
    std::unique_ptr<OPMLViewController> m_opmlViewController;
    std::unique_ptr<AboutWindowController> m_aboutWindowController;
    std::unique_ptr<WindowSheets> m_windowSheets;
    std::function<bool()> m_reachable;
    std::function<bool(Error*)> m_save;
    std::function<void()> m_terminate;
    ApplicationSupport::FolderOpener m_openFolder;
    NotificationCenter::Token m_reachabilityObserver = 0;
    QList<std::function<void()>> m_whenWindowDrawn;
    bool m_windowDrawn = false;
    bool m_setupFinished = false;
    bool m_terminating = false;
    QList<QUrl> m_pendingURLs;
    bool m_pendingSyncRequest = false;
    std::weak_ptr<QVPocketClient> m_sharedPocketClient;
    std::weak_ptr<QVFeedlyClient> m_sharedFeedlyClient;
    DefaultFeedReader m_defaultFeedReader{DefaultFeedReader::applicationDesktopId()};
    std::unique_ptr<RSSQuestionViewController> m_rssQuestionViewController;
    std::unique_ptr<RSSQuestionScheduler> m_rssQuestionScheduler;
    // Declared last: they go before the accounts list they read.
    std::unique_ptr<PreferencesWindowController> m_preferencesWindowController;
    std::unique_ptr<AccountsPreferencesViewController> m_addAccountController;
    // The add-account flows of each accounts pane; they go before the panes they report to.
    std::vector<std::unique_ptr<AccountsPaneFlows>> m_accountsPaneFlows;
};
