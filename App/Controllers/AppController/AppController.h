#pragma once

#include "CommandTarget.h"
#include "Error.h"
#include "NotificationCenter.h"
#include "SyncDelegates.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <functional>
#include <memory>

class AboutWindowController;
class Account;
class MainMenu;
class MainWindowController;
class ManagedObjectContext;
class ProgressViewController;
#include <QDialog>
class QVDataManager;
class QVDockBadge;
class QVSyncManager;
class UserDefaults;
class WindowSheets;

// The application's hub: runs the start-up steps in their fixed order (store migration, support
// folders, the smart-folders account, settings, obsolete accounts, dock badge, menus, main window,
// sync scheduler, the delayed first sync), heads the command chain of the menus, and owns the one
// shut-down path that Quit, closing the window and the session's end all take. Main thread only.
// Held by a shared_ptr: the sync scheduler keeps it as a weak delegate.
class AppController : public QObject,
                      public CommandTarget,
                      public AppControllerDelegate,
                      public std::enable_shared_from_this<AppController> {
    Q_OBJECT
public:
    // The delays after the window shows, in milliseconds.
    struct StartupDelays {
        int reachability = 1000;
        int syncOnStart = 3000;
    };

    AppController(QVDataManager& dataManager, UserDefaults& defaults);
    ~AppController() override;

    void setStartupDelays(const StartupDelays& delays) { m_delays = delays; }
    // Whether the internet can be reached now (Reachability's answer unless set).
    void setReachabilityCheck(std::function<bool()> check);
    // How the main context is saved on quitting, and how the process then ends (tests).
    void setSaveHandler(std::function<bool(Error*)> save) { m_save = std::move(save); }
    void setTerminateHandler(std::function<void()> terminate) { m_terminate = std::move(terminate); }

    // Start-up: migrates the store when needed, then runs the set-up steps.
    void setupApp();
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
    QDialog* addAccountPanel() const { return m_addAccountPanel; }
    AboutWindowController* aboutWindowController() const { return m_aboutWindowController.get(); }

    // A URL handed to the program (command line or a second start). Kept until set-up has
    // finished, then the window comes to the front and urlOpened announces it.
    void handleOpenURL(const QUrl& url);
    // A second start without a URL: the window comes to the front.
    void reopen();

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

    // CommandTarget: the head of the chain; what it does not answer goes to the main window.
    bool respondsToAction(const QString& action) const override;
    bool validateMenuItem(QAction* item) override;
    void performAction(const QString& action, QAction* sender) override;

Q_SIGNALS:
    void urlOpened(const QUrl& url);
    void setupFinished();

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
    void watchSleep();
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
    std::unique_ptr<AboutWindowController> m_aboutWindowController;
    std::unique_ptr<WindowSheets> m_windowSheets;
    QPointer<QDialog> m_addAccountPanel;
    std::function<bool()> m_reachable;
    std::function<bool(Error*)> m_save;
    std::function<void()> m_terminate;
    NotificationCenter::Token m_reachabilityObserver = 0;
    bool m_setupFinished = false;
    bool m_terminating = false;
    QList<QUrl> m_pendingURLs;
};
