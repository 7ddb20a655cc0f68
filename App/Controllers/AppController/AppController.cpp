/*
 * Builds the application's objects in order, routes commands, addresses and account changes
 * between them, and ends the process. setupApp migrates the store if needed; runSetupSteps then
 * makes the context, the accounts, the menu, the main window and the sync manager. Addresses and
 * sync requests that arrive earlier are kept until that is done. A command goes to the active
 * preferences window first, then to this class, then to the main window. terminate stops the
 * syncs, saves the context and leaves the event loop, after which exec destroys the controller and
 * closes the data manager.
 */
#include "AppController.h"

#include "AboutWindowController.h"
#include "Account.h"
#include "AccountsPreferencesViewController.h"
#include "ApplicationSupport.h"
#include "BookmarksPanelView.h"
#include "BookmarksPanelViewController.h"
#include "DeferredIconStyle.h"
#include "DesktopOpener.h"
#include "Dispatch.h"
#include "FetchRequest.h"
#include "KeyValueCoding.h"
#include "MainMenu.h"
#include "ToolbarController.h"
#include "ServicesPanelViewController.h"
#include "SharingPreferencesViewController.h"
#include "AddAccountFlows.h"
#include "AddAccountFlowsDelegate.h"
#include "MainWindowController.h"
#include "ManagedObjectContext.h"
#include "MenuTags.h"
#include "OPMLViewController.h"
#include "PreferenceIcons.h"
#include "PreferencesWindowController.h"
#include "StandardPreferencePanes.h"
#include "BookmarkImage.h"
#include "ProgressViewController.h"
#include "QVAccountPreferences.h"
#include "QVDataManager.h"
#include "QVDataMigrationManagerDelegate.h"
#include "QVDebug.h"
#include "QVDockBadge.h"
#include "QVFeedlyClient.h"
#include "QVModalError.h"
#include "QVPocketClient.h"
#include "QVSettingsDefaults.h"
#include "QVSyncManager.h"
#include "RSSQuestionScheduler.h"
#include "RSSQuestionViewController.h"
#include "Reachability.h"
#include "ServicesOutlineViewController.h"
#include "SharingServices.h"
#include "ShortcutPreferencesViewController.h"
#include "UserDefaults.h"
#include "WindowSheets.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAbstractEventDispatcher>
#include <QAction>
#include <QDesktopServices>
#include <QApplication>
#include <QDBusConnection>
#include <QDialog>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>
#include <QWindow>
#include <cstdlib>
#include <utility>

namespace {

// Accounts of this type are deleted from the store at start by deleteObsoleteServices.
constexpr int ObsoleteServiceType = 999;
// The latest the network is watched from, when the main window has not shown by then.
constexpr int ReachabilityWatchLatestMs = 3000;

// The actions this class performs itself. A new one needs an entry in both respondsToAction and
// performAction: without the first, validateMenuItem can refuse its menu item; without the second,
// it falls through to the main window.
const QString StartSyncAction = QStringLiteral("startSync");
const QString AboutAction = QStringLiteral("showAboutWindow");
const QString TerminateAction = QStringLiteral("terminate");
const QString ImportOPMLAction = QStringLiteral("importOPML");
const QString ExportOPMLAction = QStringLiteral("exportOPML");
const QString OpenPreferencesAction = QStringLiteral("openPreferences");
const QString ShowHelpAction = QStringLiteral("showHelp");
const QString HelpPageURLKey = QStringLiteral("HelpPageURL");

// The migration reports progress on its own thread; the panel's bar moves on the main thread, the
// migration waiting for each step. Held by the migration's task, so a controller gone by then is
// simply not told.
class MigrationProgressForwarder : public QVDataMigrationManagerDelegate {
public:
    explicit MigrationProgressForwarder(QPointer<AppController> controller) : m_controller(controller) {}
    void migrationManagerMigrationProgress(QVDataMigrationManager*, float progress) override {
        DispatchQueue::main().sync([this, progress] {
            // The pointer is tested on the main thread, where exec destroys the controller, so the
            // controller cannot go away between the test and the call.
            if (m_controller)
                m_controller->migrationManagerMigrationProgress(progress);
        });
    }

private:
    QPointer<AppController> m_controller;
};

// The main window's article list, or null.
BookmarksPanelViewController* articleList(MainWindowController* window) {
    BookmarksPanelView* panel = window ? window->bookmarksPanel() : nullptr;
    return panel ? panel->bookmarksPanelViewController() : nullptr;
}

// File > Quit, whose shortcut other windows borrow while they have the focus.
QAction* quitMenuItem(MainMenu* menu) {
    if (!menu)
        return nullptr;
    // Looks only at the items directly inside each top-level menu, not into submenus. A top-level
    // entry without a menu counts as an empty one.
    for (QAction* top : menu->menuBar()->actions())
        for (QAction* item : top->menu() ? top->menu()->actions() : QList<QAction*>())
            if (MainMenu::actionName(item) == TerminateAction)
                return item;
    return nullptr;
}

} // namespace

AppController::AppController(QVDataManager& dataManager, UserDefaults& defaults)
    : m_dataManager(dataManager), m_defaults(defaults),
      m_reachable([] { return Reachability::reachabilityForInternetConnection()->isReachable(); }),
      // exit, not quit: quit asks the windows to close first, and the main window's close comes back
      // here and is refused, which would cancel the end
      m_terminate([] { QCoreApplication::exit(0); }), m_openFolder([](const QString& folder) {
          return QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
      }) {
    // The context is read when the save happens, not here: runSetupSteps sets it later.
    // finishTermination therefore checks that there is a context before it calls m_save.
    m_save = [this](Error* error) { return m_managedObjectContext->save(error); };
}

// The failure presenter set in setupApp captures this without a guard, and exec still uses the
// data manager after the controller is gone, so the presenter has to be taken away here.
AppController::~AppController() {
    m_dataManager.setFailurePresenter({});
    if (m_reachabilityObserver)
        NotificationCenter::defaultCenter().removeObserver(m_reachabilityObserver);
    if (m_syncManager)
        m_syncManager->cancelAllSyncOperations();
}

// Runs the event loop and then takes things down in a fixed order: the article list is told first,
// while its window still exists, then the controller goes, and the data manager closes last,
// because the controller works on its context. The data manager comes from outside, so the
// reference taken here outlives the reset. The reset destroys the controller only if the caller's
// pointer is the last shared one; delegates get weak pointers for that reason.
int AppController::exec(std::shared_ptr<AppController>& controller) {
    const int status = QApplication::exec();
    QVDataManager& dataManager = controller->m_dataManager;
    if (BookmarksPanelViewController* list = articleList(controller->m_mainWindowController.get()))
        list->leaveRowsToProgramEnd();
    controller.reset();
    dataManager.close(QVDataManager::QuitWaitMs, QVDataManager::Then::ProgramEnds);
    return status;
}

void AppController::setReachabilityCheck(std::function<bool()> check) {
    m_reachable = std::move(check);
    // A sync manager that exists already gets the new check now; one made later gets it in
    // runSetupSteps.
    if (m_syncManager)
        m_syncManager->setReachabilityCheck(m_reachable);
}

// An empty check function counts as not reachable.
bool AppController::isReachable() const {
    return m_reachable && m_reachable();
}

// Start-up

void AppController::setupApp() {
    // The store is opened from here on; a failure to open it is shown before the process ends.
    m_dataManager.setFailurePresenter([this](const Error& error) { presentStoreError(error); });
    migrateDataStore([this] { runSetupSteps(); });
}

// Without a migration the completion runs before this returns. Otherwise the store is migrated on
// a background queue and the completion runs later on the main thread, so code that needs the
// finished setup must wait for setupFinished. After a failed migration the completion does not
// run: an alert is shown and the process ends with status 1.
void AppController::migrateDataStore(const std::function<void()>& completion) {
    if (!m_dataManager.isMigrationNeeded()) {
        completion();
        return;
    }
    m_progressViewController = std::make_unique<ProgressViewController>(
        QStringLiteral("Performing database migration. Please be patient, it may take a few minutes..."),
        QStringLiteral("Migration in progress"));
    m_progressViewController->showPanel();
    QPointer<AppController> self(this);
    // The task holds the data manager by a plain pointer, so the manager must outlive the
    // migration. The completion captures the controller without a guard and may run only after
    // self has been found alive.
    DispatchQueue::global().async([self, completion, manager = &m_dataManager] {
        Error error;
        MigrationProgressForwarder progress(self);
        const bool migrated = manager->migrate(&error, &progress);
        DispatchQueue::main().sync([self, completion, migrated, error] {
            if (!self)
                return;
            // The panel goes before either outcome is handled, so that it does not stay open
            // beside the main window or the failure alert.
            self->m_progressViewController->closePanel();
            self->m_progressViewController.reset();
            if (migrated) {
                completion();
                return;
            }
            QMessageBox alert(QMessageBox::Warning, QStringLiteral("Skimlark"),
                              QStringLiteral("Database migration failed:"), QMessageBox::NoButton);
            alert.setInformativeText(
                QStringLiteral("%1\n\nPlease follow the instructions at").arg(error.localizedDescription()) +
                QStringLiteral("  https://skimlark.corvalen.com/help#migration-failed"));
            alert.addButton(QStringLiteral("Close"), QMessageBox::AcceptRole);
            alert.exec();
            qWarning("%s", qPrintable(error.localizedDescription()));
            // Ends the process from inside this block without returning to exec, so the teardown
            // there does not run and no setup step touches a store that was not migrated.
            std::exit(1);
        });
    });
}

void AppController::migrationManagerMigrationProgress(float progress) {
    if (m_progressViewController)
        m_progressViewController->setProgressValue(progress);
}

// Shows an error only if it offers recovery options and was raised on the controller's own thread,
// as widgets must not be made on another one. The user's choice is handed to ApplicationSupport as
// the index of the option. This box blocks until it is answered, since the caller has nothing to
// go on with before that.
void AppController::presentStoreError(const Error& error) {
    const QStringList options = error.userInfo().value(Error::LocalizedRecoveryOptionsKey).toStringList();
    if (options.isEmpty() || QThread::currentThread() != thread())
        return;
    QMessageBox alert(QMessageBox::Critical, QStringLiteral("Skimlark"), error.localizedDescription(),
                      QMessageBox::NoButton);
    alert.setInformativeText(error.localizedRecoverySuggestion());
    // Buttons are added in the order of the options, so a button's place here is its option's
    // index: with two options, a click on the second gives 1. The list is still empty while the
    // first button is made, which gives that one the accept role.
    QList<QAbstractButton*> buttons;
    for (const QString& option : options)
        buttons.append(
            alert.addButton(option, buttons.isEmpty() ? QMessageBox::AcceptRole : QMessageBox::RejectRole));
    alert.setDefaultButton(qobject_cast<QPushButton*>(buttons.first()));
    alert.exec();
    // A box that ends without one of these buttons gives -1, and no recovery is tried.
    const int chosen = int(buttons.indexOf(alert.clickedButton()));
    if (chosen >= 0)
        ApplicationSupport(m_dataManager.applicationFilesDirectory(), m_openFolder)
            .attemptRecoveryFromError(error, chosen);
}

// The order matters. The context comes first because the later steps read it; setupMenuTags makes
// the menu before the main window takes its menu bar; the sync manager is made after the window
// because it gets the window as a delegate; watching for sheets and the delayed steps need a
// window that is already there.
void AppController::runSetupSteps() {
    m_managedObjectContext = m_dataManager.managedObjectContext();
    createApplicationSupportFolders();
    createInitialSmartFoldersAccount();
    QVSettingsDefaults::registerUserDefaults(m_defaults);
    deleteObsoleteServices();
    // Runs after the obsolete accounts are gone, so it is given only the accounts that stay.
    QVSettingsDefaults::deleteObsoleteUserDefaultsEntries(m_defaults, accounts());
    // The source list shows every feed's unread count and the smart folders' counts as it first
    // draws: counted in the store on a worker while the window is made (after the accounts woke,
    // which drops the feeds' counts).
    // Counts kept at the last close are shown at once and checked once the window is drawn.
    Account::readBadgeCountsAhead(m_managedObjectContext,
                                  [this](std::function<void()> check) { whenWindowDrawn(std::move(check)); });
    updateDockIconBadge();
    setupMenuTags();

    m_mainWindowController =
        std::make_shared<MainWindowController>(accounts(), m_mainMenu->menuBar(), m_defaults);
    m_mainWindowController->setManagedObjectContext(m_managedObjectContext);
    m_mainWindowController->setCommandChain(this);
    QPointer<AppController> self(this);
    m_mainWindowController->setSyncAccountHandler([self](Account* account) {
        if (self)
            self->syncAccount(account);
    });
    if (ServicesPanelViewController* panel = m_mainWindowController->servicesPanel()) {
        // A folder is deleted only once its account's sync has stopped.
        panel->setSyncCanceller([self](Account* account, std::function<void()> onComplete) {
            if (self)
                self->cancelAndWaitSyncOperationOfAccount(account, std::move(onComplete));
        });
        panel->setReachabilityCheck([self] { return self && self->isReachable(); });
    }
    m_mainWindowController->setCloseHandler([self] {
        if (self)
            self->terminate();
        return false; // the shut-down path ends the process, or the user keeps it running
    });

    m_syncManager = std::make_unique<QVSyncManager>();
    m_syncManager->setManagedObjectContext(m_managedObjectContext);
    m_syncManager->setReachabilityCheck(m_reachable);
    // weak_from_this gives an empty pointer unless a shared_ptr already owns the controller, so
    // these steps cannot be run from the constructor.
    m_syncManager->setAppControllerDelegate(weak_from_this());
    m_syncManager->setMainWindowControllerDelegate(m_mainWindowController);

    m_mainWindowController->showWindow();
    watchSheets();
    scheduleDelayedSteps();

    // Set before the signal goes out, so that a receiver of setupFinished can already open an
    // address or ask for a sync without being put in the queue.
    m_setupFinished = true;
    Q_EMIT setupFinished();
    // The queue is emptied before the loop, so nothing that happens while an address is handled
    // can change the list being walked. The addresses are handled in the order they came.
    const QList<QUrl> pending = std::exchange(m_pendingURLs, {});
    for (const QUrl& url : pending)
        handleOpenURL(url);
    // The request is a flag, not a count: several early requests end in one sync.
    if (std::exchange(m_pendingSyncRequest, false)) {
        // Once the window has shown, like a click on Sync.
        QTimer::singleShot(0, this, [self] {
            if (self)
                self->requestSync();
        });
    }
}

// Starts what follows the first window. The add-account sheet opens at once on a first launch; the
// network update, the feed reader question and the sync on start each wait for their own delay
// from m_delays. The callbacks check that the controller still exists.
void AppController::scheduleDelayedSteps() {
    QPointer<AppController> self(this);
    QTimer::singleShot(m_delays.reachability, this, [self] {
        if (self)
            self->reachabilityChanged();
    });
    // The timer runs from the first session on, so an account added now syncs on its interval;
    // with no account but the smart folders there is nothing to sync on start.
    const bool firstLaunch = accounts().size() < 2;
    // The count includes the smart folders account made during setup. One account therefore means
    // that no service has been added yet, while two mean that there is at least one to sync.
    if (firstLaunch)
        displayAddAccountPanel();
    // Not over the launch sheet: the question waits until no sheet is open.
    rssQuestionScheduler()->schedule(m_delays.rssQuestion, [self] {
        if (self)
            self->showRSSRegistrationPanelIfNeeded();
    });
    QTimer::singleShot(m_delays.syncOnStart, this, [self, firstLaunch] {
        if (!self || !self->m_syncManager)
            return;
        if (!firstLaunch) {
            // An account already syncing (an import made just after launch) is as fresh as this
            // sync would make it; asking again would run the whole sync twice.
            QList<Account*> onStart;
            // Each account decides by its own syncOnStart setting; one without a preferences
            // object counts as switched off.
            for (Account* account : Account::services(self->m_managedObjectContext))
                if (!account->isSyncing() && account->preferences() &&
                    account->preferences()->preferences().value(QStringLiteral("syncOnStart")).toBool())
                    onStart.append(account);
            self->m_syncManager->syncAccounts(onStart);
        }
        self->m_syncManager->startTimer();
    });
}

void AppController::applicationDidFinishLaunching() {
    QPointer<AppController> self(this);
    // The notification is delivered on the main queue because reachabilityChanged changes widgets.
    m_reachabilityObserver = NotificationCenter::defaultCenter().addObserver(
        kReachabilityChangedNotification, QVariant(), &DispatchQueue::main(), [self](const Notification&) {
            if (self)
                self->reachabilityChanged();
        });
    startReachabilityNotifierWhenIdle();
    watchSleep();
}

void AppController::startReachabilityNotifierWhenIdle() {
    // Watching loads the system's network-information plugins, which the first frame does not need:
    // it starts when the loop first has nothing to do with the main window drawn (or after a while,
    // should the window not show). Asking whether the network is reachable loads them too, so the sync
    // button takes the network's state then, not while the window is made.
    auto start = [this] {
        Reachability::reachabilityForInternetConnection()->startNotifier();
        if (m_mainWindowController)
            m_mainWindowController->toolbarController()->setSyncEnabled(isReachable());
        // Set before the kept work runs: if that work calls whenWindowDrawn itself, the new work
        // runs at once instead of landing in a list that is not read again.
        m_windowDrawn = true;
        for (const std::function<void()>& work : std::exchange(m_whenWindowDrawn, {}))
            work();
    };
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    // Without an event dispatcher there is no idle signal to wait for, so the work is done right
    // away.
    if (!dispatcher) {
        start();
        return;
    }
    // Shared by the idle signal and the timer below. Whichever comes first disconnects and clears
    // it; the other finds it empty and returns, so start runs only once even if both fire.
    auto watching = std::make_shared<QMetaObject::Connection>();
    auto startOnce = [this, watching, start] {
        if (!*watching)
            return;
        disconnect(*watching);
        *watching = {};
        // Queued because aboutToBlock is emitted from inside the event dispatcher; start then runs
        // as an ordinary event of the loop.
        QMetaObject::invokeMethod(this, start, Qt::QueuedConnection);
    };
    *watching = connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, [this, startOnce] {
        // A window that has not been shown has no handle, and one not yet on screen is not
        // exposed. In both cases this idle moment is passed over and the next one is tried.
        const QMainWindow* window = m_mainWindowController ? m_mainWindowController->mainWindow() : nullptr;
        const QWindow* handle = window ? window->windowHandle() : nullptr;
        if (handle && handle->isExposed())
            startOnce();
    });
    QTimer::singleShot(ReachabilityWatchLatestMs, this, startOnce);
}

// Runs the work at once if the window has been drawn, and otherwise keeps it until the start
// function above runs it, in the order it was added. The list has no lock, so this is for the main
// thread only.
void AppController::whenWindowDrawn(std::function<void()> work) {
    if (m_windowDrawn)
        work();
    else
        m_whenWindowDrawn.append(std::move(work));
}

void AppController::createApplicationSupportFolders() {
    const ApplicationSupport support(m_dataManager.applicationFilesDirectory());
    // A folder that cannot be made does not stop the start; its error is passed on for display and
    // the setup continues.
    for (const Error& error : support.createApplicationSupportFolders())
        QVModalError::displayError(error, QString());
}

// Adds the smart folders account on the first start with a store; later starts find it and return.
// It must run before the window is made, which takes its accounts from accounts(). A failed save
// is logged, and the setup goes on.
void AppController::createInitialSmartFoldersAccount() {
    if (Account::smartFoldersAccount(m_managedObjectContext))
        return;
    auto* account = m_managedObjectContext->insertNewObject<Account>(Account::EntityName);
    account->setServiceType(Account::SmartFolders);
    account->setTitle(QStringLiteral("Smart Folders"));
    account->setPos(-99);
    account->setIs_expanded(true);
    Error error;
    if (!m_managedObjectContext->save(&error))
        qWarning("Cannot create initial smart folders. Error description: %s",
                 qPrintable(error.localizedDescription()));
    // Before the first fetch there is no need to add it: accounts() then clears the list and fills
    // it from the context.
    if (m_accountsFetched)
        m_accounts.append(account);
}

// Fetches the accounts on first use and then returns the kept list, which addAccount,
// removeAccount and deleteObsoleteServices keep current. The result is a reference to that list,
// so a caller that may add or remove accounts while walking it has to take a copy, as terminate
// does.
const QList<Account*>& AppController::accounts() {
    if (!m_accountsFetched && m_managedObjectContext) {
        Error error;
        const QList<ManagedObject*> objects =
            m_managedObjectContext->executeFetchRequest(FetchRequest(Account::EntityName), &error);
        // After a failed fetch the flag stays unset and the list as it was, so the next call tries
        // again.
        if (error.isNull()) {
            m_accountsFetched = true;
            m_accounts.clear();
            for (ManagedObject* object : objects)
                if (auto* account = dynamic_cast<Account*>(object))
                    m_accounts.append(account);
        }
    }
    return m_accounts;
}

// The accounts are collected first and deleted afterwards, because taking them out of m_accounts
// within the first loop would change the list being walked.
void AppController::deleteObsoleteServices() {
    QList<Account*> obsolete;
    for (Account* account : accounts())
        if (account->serviceType() == ObsoleteServiceType)
            obsolete.append(account);
    if (obsolete.isEmpty())
        return;
    for (Account* account : obsolete) {
        m_managedObjectContext->deleteObject(account);
        m_managedObjectContext->save();
        // Compares pointers only and does not look into the account, which has already been
        // deleted from the context.
        m_accounts.removeAll(account);
    }
}

// The badge object is made on first use with a function that builds the account list when called,
// so accounts added or removed later are taken into account. Further calls only ask it to update.
void AppController::updateDockIconBadge() {
    if (!m_dockBadge) {
        QPointer<AppController> self(this);
        m_dockBadge = std::make_unique<QVDockBadge>([self] {
            QList<DockBadgeAccount> list;
            if (!self || !self->m_managedObjectContext)
                return list;
            ManagedObjectContext* context = self->m_managedObjectContext;
            for (Account* account : self->accounts()) {
                DockBadgeAccount entry;
                entry.showOnDock =
                    account->preferences() &&
                    account->preferences()->preferences().value(QStringLiteral("showOnDock")).toBool();
                // The count is passed as a function, so its request runs only when the badge asks
                // for it. It holds plain pointers to the context and the account and must not be
                // kept beyond either of them.
                entry.unreadCount = [context, account](Error* error) {
                    FetchRequest request(QStringLiteral("Bookmark"));
                    request.setIncludesSubentities(true);
                    request.setPredicate(QVDockBadge::unreadItemsPredicate(kvc::wrap(account)));
                    return context->countForFetchRequest(request, error);
                };
                list.append(entry);
            }
            return list;
        });
    }
    m_dockBadge->updateDockIconBadge();
}

// Has to run before the main window is made, because that is handed this menu's bar. A second call
// keeps the existing menu and only sets up the tags again.
void AppController::setupMenuTags() {
    DeferredIconStyle::install(); // before the menu bar asks the style for its arrows
    if (!m_mainMenu)
        m_mainMenu = std::make_unique<MainMenu>(new QMenuBar, this);
    menutags::setupMenuTags();
}

// The sheet belongs to an accounts pane of its own, kept for later calls and separate from the one
// in the preferences window. Both panes get their handlers from configureAccountsPane, so an
// account is added the same way from either. Without a main window the sheet is given no parent.
void AppController::displayAddAccountPanel() {
    if (!m_addAccountController) {
        m_addAccountController =
            std::make_unique<AccountsPreferencesViewController>(accounts(), m_managedObjectContext);
        configureAccountsPane(m_addAccountController.get());
    }
    m_addAccountController->view();
    m_addAccountController->addAccount(m_mainWindowController ? m_mainWindowController->mainWindow()
                                                              : nullptr);
    if (QLineEdit* field = m_addAccountController->instapaperUsernameTextField())
        field->setFocus();
}

QDialog* AppController::addAccountPanel() const {
    return m_addAccountController ? m_addAccountController->addAccountWindow() : nullptr;
}

// Preferences

PreferencesWindowController* AppController::preferencesWindowController() {
    // The window and its panes are built on first use and kept. The accounts pane goes in first
    // and the others follow in the order of the table below.
    if (m_preferencesWindowController)
        return m_preferencesWindowController.get();
    auto accountsPane =
        std::make_unique<AccountsPreferencesViewController>(accounts(), m_managedObjectContext);
    configureAccountsPane(accountsPane.get());
    std::vector<std::unique_ptr<PreferencesViewController>> panes;
    panes.push_back(std::move(accountsPane));
    // The other panes, each in its place under the identifier the stored selection names.
    const struct {
        const char* identifier;
        const char* label;
        const char* iconName;
        QStyle::StandardPixmap fallback;
    } others[] = {
        {"SyncPreferences", "Syncing", "view-refresh", QStyle::SP_BrowserReload},
        {"GeneralPreferences", "General", "preferences-system", QStyle::SP_ComputerIcon},
        {"AppearancePreferences", "Appearance", "preferences-desktop-theme", QStyle::SP_DesktopIcon},
        {"ReadingPreferences", "Reading", "accessories-text-editor", QStyle::SP_FileDialogDetailedView},
        {"SharingPreferences", "Sharing", "emblem-shared", QStyle::SP_DriveNetIcon},
        {"ShortcutPreferences", "Shortcuts", "preferences-desktop-keyboard", QStyle::SP_FileDialogListView},
        {"ImagePreferences", "Images", "image-x-generic", QStyle::SP_FileIcon},
    };
    for (const auto& pane : others) {
        const QString identifier = QString::fromLatin1(pane.identifier);
        const QIcon icon = preferenceicons::toolbarIcon(QString::fromLatin1(pane.iconName), pane.fallback);
        if (identifier == QLatin1String("ShortcutPreferences")) {
            panes.push_back(std::make_unique<ShortcutPreferencesViewController>(m_defaults, icon));
            continue;
        }
        // makeStandardPreferencePane returns null for an identifier it does not know, such as the
        // sharing pane's, which is then handled below. An entry in the table that neither place
        // knows adds no pane.
        if (auto standard = makeStandardPreferencePane(identifier, icon)) {
            panes.push_back(std::move(standard));
            continue;
        }
        if (identifier == QLatin1String("SharingPreferences"))
            panes.push_back(
                std::make_unique<SharingPreferencesViewController>(SharingServices::sharedClient(), icon));
    }
    m_preferencesWindowController = std::make_unique<PreferencesWindowController>(
        std::move(panes), QStringLiteral("Preferences"), m_defaults);
    return m_preferencesWindowController.get();
}

// Makes one of the five panes that derive from PreferencePane, or returns null, which tells the
// caller to try elsewhere. The general and sync panes get their delegate while the pointer still
// has the concrete type, before it is moved into the base pointer. The icon is set once at the end
// for whichever pane was made.
std::unique_ptr<PreferencesViewController>
AppController::makeStandardPreferencePane(const QString& identifier, const QIcon& icon) {
    std::unique_ptr<PreferencePane> pane;
    if (identifier == QLatin1String("GeneralPreferences")) {
        QPointer<AppController> self(this);
        // The pane asks for the reader through a function, so it gets the controller's current
        // one. If the controller is gone, it gets a new one for the application's own desktop id.
        auto general = std::make_unique<GeneralPreferencesViewController>(m_defaults, [self] {
            return self ? self->defaultFeedReader()
                        : DefaultFeedReader(DefaultFeedReader::applicationDesktopId());
        });
        general->setAppControllerDelegate(weak_from_this());
        pane = std::move(general);
    } else if (identifier == QLatin1String("SyncPreferences")) {
        auto sync = std::make_unique<SyncPreferencesViewController>(m_defaults);
        sync->setAppControllerDelegate(weak_from_this());
        pane = std::move(sync);
    } else if (identifier == QLatin1String("AppearancePreferences")) {
        pane = std::make_unique<AppearancePreferencesViewController>(m_defaults);
    } else if (identifier == QLatin1String("ReadingPreferences")) {
        pane = std::make_unique<ReadingPreferencesViewController>(m_defaults);
    } else if (identifier == QLatin1String("ImagePreferences")) {
        pane = std::make_unique<ImagePreferencesViewController>(
            m_defaults, BookmarkImage::imagesDirectoryIn(m_dataManager.applicationFilesDirectory()));
    }
    if (pane)
        pane->setToolbarItemImage(icon);
    return pane;
}

void AppController::openPreferences() {
    // Quit's shortcut also works while the preferences window has the focus.
    QMainWindow* window = preferencesWindowController()->window();
    // The menu's own action is shared with this window, not copied. The test keeps it from being
    // added again each time the preferences are opened.
    if (QAction* quit = quitMenuItem(m_mainMenu.get()); quit && !window->actions().contains(quit))
        window->addAction(quit);
    preferencesWindowController()->showWindow();
}

// Connects one accounts pane's sheet to the add-account flows: the sheet's part of the flows'
// delegate goes to the pane, the rest to the application controller.
class AccountsPaneFlows final : public AddAccountFlowsDelegate {
public:
    AccountsPaneFlows(AccountsPreferencesViewController* pane, AppController* app,
                      ManagedObjectContext* context)
        : m_pane(pane), m_app(app), m_flows(context, this) {}

    AccountsPreferencesViewController* pane() const { return m_pane; }
    void saveAccount(int serviceType, const AddAccountCredentials& fields, Account* accountToRelogin) {
        m_flows.saveAccount(serviceType, Credentials{fields.username, fields.password, fields.domain},
                            accountToRelogin);
    }

    void updateLoginProgressWithErrorText(const QString& text, bool isVisible) override {
        m_pane->updateLoginProgressWithErrorText(text, isVisible);
    }
    qint64 getLastAccountPos() override { return m_pane->getLastAccountPos(); }
    void closeAddAccount() override { m_pane->closeAddAccount(); }
    void addAccount(Account* account) override {
        if (m_app)
            m_app->addAccount(account);
    }
    void startSync(Account* account) override {
        if (m_app)
            m_app->startSync(account);
    }
    // The sign-in page opens in the desktop's browser; without one an alert gives its address.
    static bool openSignInPage(const QUrl& url) {
        // The result is true even if only the alert was shown, because the user can still open the
        // address by hand and finish the sign-in.
        desktopopener::openURLOrSay(url, desktopopener::Purpose::SignIn);
        return true;
    }
    void setSharedPocketClient(std::weak_ptr<QVPocketClient> client) override {
        // The client gets its opener before the controller is told of it. If the client is already
        // gone, the lock gives null and there is nothing to set.
        if (auto shared = client.lock())
            shared->openURL = &AccountsPaneFlows::openSignInPage;
        if (m_app)
            m_app->setSharedPocketClient(std::move(client));
    }
    void setSharedFeedlyClient(std::weak_ptr<QVFeedlyClient> client) override {
        // This opener is set through the class and not on the client passed in, so it is set even
        // if that client no longer exists.
        QVFeedlyClient::setURLOpener(&AccountsPaneFlows::openSignInPage);
        if (m_app)
            m_app->setSharedFeedlyClient(std::move(client));
    }

private:
    // A plain pointer, so the pane must exist whenever the flows call back; the controller, by
    // contrast, is guarded and simply skipped when gone.
    AccountsPreferencesViewController* m_pane;
    QPointer<AppController> m_app;
    // Declared last so that the pane and the controller are set before the flows are given this
    // object as their delegate.
    AddAccountFlows m_flows;
};

void AppController::configureAccountsPane(AccountsPreferencesViewController* pane) {
    auto flows = std::make_unique<AccountsPaneFlows>(pane, this, m_managedObjectContext);
    AccountsPaneFlows* bridge = flows.get();
    // The vector keeps the bridge alive for the pane's handler, which holds only a plain pointer
    // to it. Moving the unique_ptr, or growing the vector later, does not change the address of
    // the bridge itself.
    m_accountsPaneFlows.push_back(std::move(flows));
    pane->setSaveAccountHandler(
        [bridge](int serviceType, const AddAccountCredentials& fields, Account* accountToRelogin) {
            bridge->saveAccount(serviceType, fields, accountToRelogin);
        });
    pane->setAppControllerDelegate(weak_from_this());
    QPointer<AppController> self(this);
    pane->setReloadAccountHandler([self](Account* account) {
        if (self)
            self->reloadAccount(account);
    });
}

// Gives the preferences window as a command target only while it is the active window; with any
// other window in front, commands go past it. The loaded test comes first so that a window that
// was never opened is not touched.
CommandTarget* AppController::activePreferencesWindow() const {
    if (!m_preferencesWindowController || !m_preferencesWindowController->isWindowLoaded())
        return nullptr;
    return m_preferencesWindowController->window()->isActiveWindow() ? m_preferencesWindowController.get()
                                                                     : nullptr;
}

// Null and accounts already in the list are ignored, so an account reported twice appears once. If
// there is no main window yet, the list alone is enough, because the window is made from
// accounts().
void AppController::addAccount(Account* account) {
    if (!account || m_accounts.contains(account))
        return;
    m_accounts.append(account);
    if (m_mainWindowController && m_mainWindowController->servicesOutline())
        m_mainWindowController->servicesOutline()->addAccount(account);
}

// The kept list drops the account first, so whatever asks for accounts() while the source list
// updates no longer sees it.
void AppController::removeAccount(Account* account) {
    m_accounts.removeAll(account);
    if (m_mainWindowController && m_mainWindowController->servicesOutline())
        m_mainWindowController->servicesOutline()->removeAccount(account);
}

// Syncs this account alone; the overload without arguments takes all accounts but the smart
// folders.
void AppController::startSync(Account* account) {
    syncAccount(account);
}

void AppController::accountsDidReordered() {
    if (m_mainWindowController && m_mainWindowController->servicesOutline())
        m_mainWindowController->servicesOutline()->reorderAccounts();
    bookmarksOrderDidChanged();
}

void AppController::accountDidDeleted() {
    if (m_mainWindowController && m_mainWindowController->servicesOutline())
        m_mainWindowController->servicesOutline()->reloadNodes();
}

void AppController::bookmarksOrderDidChanged() {
    if (BookmarksPanelViewController* list = articleList(m_mainWindowController.get()))
        list->prepareTableSections();
}

void AppController::badgeDisplayDidChanged() {
    // The source list's rows read the count setting as they draw.
    QWidget* sourceList = m_mainWindowController ? m_mainWindowController->servicesPanelView() : nullptr;
    // A scroll area draws its rows on its viewport; updating the outer widget would not redraw
    // them.
    if (auto* rows = qobject_cast<QAbstractScrollArea*>(sourceList))
        rows->viewport()->update();
    else if (sourceList)
        sourceList->update();
    updateDockIconBadge();
}

void AppController::setupConcurrentOperationCount() {
    if (m_syncManager)
        m_syncManager->setupConcurrentOperationCount();
}

void AppController::cancelAndWaitSyncOperationOfAccount(Account* account, std::function<void()> onComplete) {
    // Without a sync manager nothing can be syncing, so the callback runs at once. It must not be
    // left out, since callers such as the folder deletion go on only from there.
    if (m_syncManager)
        m_syncManager->cancelAndWaitSyncOperationOfAccount(account, std::move(onComplete));
    else if (onComplete)
        onComplete();
}

// URLs and reopening

void AppController::handleOpenURL(const QUrl& url) {
    // Addresses can arrive while a migration or the setup is still running. They are kept and
    // passed through this method again at the end of runSetupSteps, so urlOpened is emitted only
    // when they are really handled.
    if (!m_setupFinished) {
        m_pendingURLs.append(url);
        return;
    }
    Q_EMIT urlOpened(url);
    handleURL(url);
}

// Returns whether the address was used. An address of the program's own scheme is a sign-in
// redirect and is given to a client by its host; a feed address brings up the window and adds a
// subscription; other schemes and unknown hosts are refused.
bool AppController::handleURL(const QUrl& url) {
    if (url.scheme() == QLatin1String("skimlark")) {
        const QString host = url.host().toLower();
        const QString path = url.path().toLower();
        bool taken = false;
        // Pocket has two sign-ins under one host. The path /sharing-auth belongs to the sharing
        // target and any other path to the account, so this test has to come before the plain host
        // test.
        if ((host == QLatin1String("pocket") && path == QLatin1String("/sharing-auth")) ||
            host == QLatin1String("buffer")) {
            // A sharing target's browser login: taken only while that login waits for it.
            taken = SharingServices::sharedClient().handleRedirect(url);
        } else if (host == QLatin1String("pocket")) {
            // The account clients are held weakly. A redirect that comes after its client is gone
            // finds null here and ends in the log line below.
            if (const auto client = m_sharedPocketClient.lock())
                taken = client->handleOpenURL(url);
        } else if (host == QLatin1String("feedly")) {
            if (const auto client = m_sharedFeedlyClient.lock())
                taken = client->handleOpenURL(url);
        } else {
            return false;
        }
        // Only the flow in progress takes its own redirect; anything else changes nothing.
        if (!taken)
            qInfo("Dropped a sign-in redirect that no sign-in waits for: %s", qPrintable(host));
        return taken;
    }
    if (url.scheme() == QLatin1String("feed")) {
        reopen();
        if (m_mainWindowController)
            m_mainWindowController->addSubscriptionForUrl(feedAddressFromURL(url));
        return true;
    }
    return false;
}

// Turns a feed address opened from outside into the address to subscribe to. QUrl misreads an
// address nested inside another, so its text is repaired first and normalizedFeedAddress then
// takes the feed scheme off.
QString AppController::feedAddressFromURL(const QUrl& url) {
    QString text = url.toString(QUrl::FullyEncoded);
    // "feed://https://host/path" reads as the host "https" with an empty port, which is written
    // back without its colon; put it back so the address inside is seen.
    const QString host = url.host();
    // Only the nested form meets all these conditions. A real host that happens to be named "http"
    // keeps its text if it has a port, user information or a path with a single slash.
    if ((host == QLatin1String("http") || host == QLatin1String("https")) && url.port() == -1 &&
        url.userInfo().isEmpty() && url.path().startsWith(QLatin1String("//"))) {
        const QString prefix = QStringLiteral("feed://") + host;
        if (text.startsWith(prefix))
            text = prefix + QLatin1Char(':') + text.mid(prefix.size());
    }
    return normalizedFeedAddress(text);
}

QString AppController::normalizedFeedAddress(const QString& text) {
    static const QRegularExpression feedScheme(QStringLiteral("^feed:"));
    static const QRegularExpression leadingSlashes(QStringLiteral("^//"));
    QString address = text;
    address.replace(feedScheme, QString());
    // Decoded before the tests below, so that an inner address written with "https%3A" is
    // recognised as well.
    address = QUrl::fromPercentEncoding(address.toUtf8());
    if (address.startsWith(QLatin1String("//http:")) || address.startsWith(QLatin1String("//https:")))
        address.replace(leadingSlashes, QString());
    else if (address.startsWith(QLatin1String("//")))
        address.prepend(QLatin1String("http:"));
    address.replace(QLatin1Char('+'), QLatin1Char(' '));
    return QUrl::fromPercentEncoding(address.toUtf8());
}

// Before the setup is finished the request is remembered and runs once the window has been shown.
// While offline it is dropped, not put off, so it does not start by itself when the network
// returns.
void AppController::requestSync() {
    if (!m_setupFinished) {
        m_pendingSyncRequest = true;
        return;
    }
    // Like the menu's Sync, which is disabled while offline.
    if (!isReachable()) {
        QVDebug::logDebugMessage(
            QStringLiteral("Sync asked for while the network cannot be reached: ignored"));
        return;
    }
    startSync();
}

// Default feed reader

void AppController::showRSSRegistrationPanelIfNeeded() {
    // The check for the default reader is asynchronous, and the question may then wait for open
    // sheets, so the controller is tested again at each stage. rssRegistrationChecked reports
    // false if no question is needed and true once the panel has been shown.
    QPointer<AppController> self(this);
    m_defaultFeedReader.isDefaultAsync([self](bool isDefault) {
        if (!self)
            return;
        if (isDefault || self->m_defaults.boolForKey(RSSQuestionViewController::DoNotShowAgainKey)) {
            Q_EMIT self->rssRegistrationChecked(false);
            return;
        }
        if (!self->m_rssQuestionViewController) {
            // Copied so that the task on the worker does not reach into the controller, which may
            // be gone by the time it runs.
            const DefaultFeedReader reader = self->m_defaultFeedReader;
            self->m_rssQuestionViewController =
                std::make_unique<RSSQuestionViewController>(self->m_defaults, [reader] {
                    // Errors of the desktop's tool are only logged.
                    DispatchQueue::global().async([reader] {
                        Error error;
                        if (!reader.setAsDefault(&error))
                            qWarning("%s", qPrintable(error.debugDescription()));
                    });
                });
        }
        // A sheet may have opened while the check ran.
        self->rssQuestionScheduler()->askWhenFree([self] {
            if (!self)
                return;
            QWidget* window =
                self->m_mainWindowController ? self->m_mainWindowController->mainWindow() : nullptr;
            self->m_rssQuestionViewController->showPanel(window);
            Q_EMIT self->rssRegistrationChecked(true);
        });
    });
}

RSSQuestionScheduler* AppController::rssQuestionScheduler() {
    if (!m_rssQuestionScheduler) {
        // The scheduler holds the question back while this returns true: when a sheet is open, or
        // from the start of a quit until the user cancels it. It captures this without a guard,
        // which works because the controller owns the scheduler.
        m_rssQuestionScheduler = std::make_unique<RSSQuestionScheduler>([this] {
            return m_terminating ||
                   (m_mainWindowController &&
                    !WindowSheets::openSheets(m_mainWindowController->mainWindow()).isEmpty());
        });
    }
    return m_rssQuestionScheduler.get();
}

// OPML

void AppController::openOPMLImportDialog() {
    QWidget* window = m_mainWindowController ? m_mainWindowController->mainWindow() : nullptr;
    auto* panel = new QFileDialog(window, QStringLiteral("Select an OPML file to import"));
    panel->setObjectName(QStringLiteral("opmlImportPanel"));
    panel->setAcceptMode(QFileDialog::AcceptOpen);
    panel->setFileMode(QFileDialog::ExistingFile);
    panel->setNameFilters({QStringLiteral("OPML files (*.opml *.xml)"), QStringLiteral("All files (*)")});
    panel->setDirectory(QDir::homePath());
    panel->setWindowModality(Qt::WindowModal);
    panel->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<AppController> self(this);
    // open returns at once and the import starts from this signal. A cancelled panel does not emit
    // it, so nothing happens then, and the panel deletes itself in either case.
    connect(panel, &QFileDialog::fileSelected, this, [self](const QString& file) {
        if (self)
            self->importOPMLFromURL(QUrl::fromLocalFile(file));
    });
    panel->open();
}

void AppController::openOPMLExportDialog() {
    QWidget* window = m_mainWindowController ? m_mainWindowController->mainWindow() : nullptr;
    auto* panel = new QFileDialog(window, QStringLiteral("Select a location to export OPML"));
    panel->setObjectName(QStringLiteral("opmlExportPanel"));
    panel->setAcceptMode(QFileDialog::AcceptSave);
    panel->setFileMode(QFileDialog::AnyFile);
    // A name typed without a suffix gets this one: "feeds" is written as "feeds.opml".
    panel->setDefaultSuffix(QStringLiteral("opml"));
    panel->setDirectory(QDir::homePath());
    panel->selectFile(QStringLiteral("Skimlark.opml"));
    panel->setWindowModality(Qt::WindowModal);
    panel->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<AppController> self(this);
    connect(panel, &QFileDialog::fileSelected, this, [self](const QString& file) {
        if (self)
            self->exportOPMLToURL(QUrl::fromLocalFile(file));
    });
    panel->open();
}

void AppController::importOPMLFromURL(const QUrl& url) {
    // A second import is ignored while one runs, because the assignment below would destroy the
    // controller that is still at work. One that has finished is replaced.
    if (m_opmlViewController && m_opmlViewController->isImporting())
        return;
    m_opmlViewController =
        std::make_unique<OPMLViewController>(Account::localRSSAccount(m_managedObjectContext));
    m_opmlViewController->setAppControllerDelegate(weak_from_this());
    m_opmlViewController->runImport(url,
                                    m_mainWindowController ? m_mainWindowController->mainWindow() : nullptr);
}

void AppController::exportOPMLToURL(const QUrl& url) {
    // Unlike the import, the export uses a local object, so runExport must be done with it by the
    // time it returns.
    OPMLViewController opml(Account::localRSSAccount(m_managedObjectContext));
    opml.runExport(url, m_mainWindowController ? m_mainWindowController->mainWindow() : nullptr);
}

ProgressViewController* AppController::opmlProgressViewController() const {
    return m_opmlViewController ? m_opmlViewController->progressSheet() : nullptr;
}

void AppController::opmlImportDidFinishedToAccount(Account* account) {
    if (!account)
        return;
    if (ManagedObjectContext* context = account->managedObjectContext()) {
        Error error;
        // A failed save is only logged; the rows are still reloaded and the sync still starts.
        if (!context->save(&error))
            qWarning("Saving the imported subscriptions failed: %s",
                     qPrintable(error.localizedDescription()));
    }
    // The imported folders and feeds show at once, before the sync fills them.
    reloadAccount(account);
    syncAccount(account);
}

void AppController::reopen() {
    if (!m_mainWindowController)
        return;
    QMainWindow* window = m_mainWindowController->mainWindow();
    // showNormal brings back a hidden or minimised window, which raise alone would not do.
    window->showNormal();
    window->raise();
    window->activateWindow();
}

// Sync

void AppController::syncAccount(Account* account) {
    // Does nothing for a null account or before the sync manager exists, so callers need not check
    // either.
    if (m_syncManager && account)
        m_syncManager->syncAccounts({account});
}

void AppController::startSync() {
    if (!m_syncManager)
        return;
    const QString smartFolders = Account::serviceNameWithType(Account::SmartFolders);
    QList<Account*> list;
    // The smart folders are in the account list but have no service to sync with, so they are left
    // out.
    for (Account* account : accounts())
        if (account->service() != smartFolders)
            list.append(account);
    // Shift is read at this moment: holding it down while giving the command makes the sync a
    // forced one.
    const bool forced = QApplication::keyboardModifiers().testFlag(Qt::ShiftModifier);
    m_syncManager->syncAccounts(list, forced);
}

// Brings the sync state, the toolbar and the article list in line with the network. Besides real
// changes it also runs once after a delay at start, so it must be harmless to call when nothing
// has changed. Losing the network cancels running syncs; getting it back starts none here.
void AppController::reachabilityChanged() {
    if (isReachable()) {
        QVDebug::logDebugMessage(
            QStringLiteral("*** Network status changed: reachable (periodic sync needed)"));
    } else {
        QVDebug::logDebugMessage(QStringLiteral("*** Network status changed: NOT reachable"));
        if (m_syncManager && m_syncManager->isSyncing())
            m_syncManager->cancelAllSyncOperations();
    }
    if (m_mainWindowController)
        m_mainWindowController->toolbarController()->setSyncEnabled(isReachable());
    // The article list's delete command depends on the network.
    if (BookmarksPanelViewController* list = articleList(m_mainWindowController.get()))
        list->networkStatusDidChanged();
}

void AppController::applicationWillSleep() {
    if (m_syncManager && m_syncManager->isSyncing())
        m_syncManager->cancelAllSyncOperations();
}

void AppController::watchSleep() {
    // Without logind (or a system bus) the program simply does not notice sleep.
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected())
        return;
    // The signal carries true before the machine sleeps and false after it wakes. The slot is
    // matched by its text at run time, so a change to the name or parameter of prepareForSleep
    // must be made here too; the compiler would not notice.
    bus.connect(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"), this,
                SLOT(prepareForSleep(bool)));
}

void AppController::prepareForSleep(bool start) {
    if (start) {
        QVDebug::logDebugMessage(QStringLiteral("*** Computer will sleep, disable periodic update"));
        applicationWillSleep();
    } else {
        QVDebug::logDebugMessage(QStringLiteral("*** Computer wake up from sleep"));
        applicationDidWakeFromSleep();
    }
}

void AppController::syncOperationDidUpdateAccount(Account* account) {
    // A batch's articles reach the list through the context; showing the source again would
    // place every listed article a second time.
    if (m_mainWindowController && m_mainWindowController->servicesPanel()) {
        // During a sync only the account's rows are refreshed; the full reload follows in
        // syncOperationDidCompletedForAccount.
        m_mainWindowController->servicesPanel()->reloadAccountRows(account);
        return;
    }
    reloadAccount(account);
}

void AppController::syncOperationDidCompletedForAccount(Account* account) {
    reloadAccount(account);
}

void AppController::reloadAccount(Account* account) {
    // The panel also re-shows the selected source and asks for the dock badge.
    if (m_mainWindowController && m_mainWindowController->servicesPanel()) {
        m_mainWindowController->servicesPanel()->reloadAccount(account);
        return;
    }
    // Without the panel nothing else would ask for a new badge, so the request is posted from
    // here.
    NotificationCenter::defaultCenter().postNotificationName(QVDockBadge::NeedsUpdateNotification);
}

// Shut-down

void AppController::watchSheets() {
    // Needs both the main window and the menu, so runSetupSteps calls it after making them. The
    // handler leads to terminate, the same way out as the menu's Quit and the window's close.
    QPointer<AppController> self(this);
    m_windowSheets = std::make_unique<WindowSheets>(m_mainWindowController->mainWindow(),
                                                    quitMenuItem(m_mainMenu.get()), [self] {
                                                        if (self)
                                                            self->terminate();
                                                    });
}

// Begins the quit and returns; the end comes later through finishTermination. Further calls are
// ignored until a cancelled quit clears m_terminating, so closing the window twice does not start
// two. The filling list, the import and the sheets are stopped first, then the window's state is
// stored, and running syncs are cancelled and waited for last.
void AppController::terminate() {
    if (m_terminating)
        return;
    m_terminating = true;
    // A long list still filling would hold the window's thread a pass at a time until the end.
    if (BookmarksPanelViewController* list = articleList(m_mainWindowController.get()))
        list->setQuitting(true);
    if (m_opmlViewController)
        m_opmlViewController->cancelImport();
    if (m_mainWindowController) {
        WindowSheets::closeSheets(m_mainWindowController->mainWindow());
        // Both are stored before finishTermination looks for unsaved changes, so anything they
        // change in the context is saved with the rest.
        m_mainWindowController->saveWindowState();
        if (ArticlePane* pane = m_mainWindowController->articlePane())
            pane->saveReadingPosition();
    }
    if (!m_syncManager || !m_syncManager->isSyncing()) {
        finishTermination();
        return;
    }
    // Running syncs save into the main context: wait for them (off the GUI thread) before saving.
    const QList<Account*> list = accounts();
    // Counts the accounts still to report: with three accounts the third callback brings it to 0
    // and finishes the quit. Each account must therefore call back exactly once, even if it was
    // not syncing. The counter is a plain int, so the callbacks have to arrive on one thread.
    auto remaining = std::make_shared<int>(list.size());
    QPointer<AppController> self(this);
    auto oneDone = [self, remaining] {
        if (--*remaining == 0 && self)
            self->finishTermination();
    };
    // With no accounts no callback would ever come, and the quit would wait forever.
    if (list.isEmpty()) {
        finishTermination();
        return;
    }
    for (Account* account : list)
        m_syncManager->cancelAndWaitSyncOperationOfAccount(account, oneDone);
}

// Ends the process at once if there is no context yet, as when quitting before the setup, or
// nothing to save. Otherwise the save decides: success ends the process, and failure leaves the
// decision to the user.
void AppController::finishTermination() {
    if (!m_managedObjectContext || !m_managedObjectContext->hasChanges()) {
        m_terminate();
        return;
    }
    Error error;
    if (m_save(&error)) {
        m_terminate();
        return;
    }
    qWarning("Saving on quit failed: %s", qPrintable(error.localizedDescription()));
    askToQuitAfterFailedSave();
}

void AppController::askToQuitAfterFailedSave() {
    QWidget* window = m_mainWindowController ? m_mainWindowController->mainWindow() : nullptr;
    auto* alert = new QMessageBox(QMessageBox::Warning, QStringLiteral("Skimlark"),
                                  QStringLiteral("Could not save changes while quitting. Quit anyway?"),
                                  QMessageBox::NoButton, window);
    alert->setObjectName(QStringLiteral("quitAfterFailedSaveAlert"));
    alert->setInformativeText(
        QStringLiteral("Quitting now will lose any changes you have made since the last successful save"));
    QPushButton* quit = alert->addButton(QStringLiteral("Quit anyway"), QMessageBox::AcceptRole);
    alert->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    alert->setDefaultButton(quit);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    // A window-modal box without a parent would block nothing, so it is then made modal to the
    // whole application.
    alert->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
    QPointer<AppController> self(this);
    connect(alert, &QMessageBox::finished, this, [self, alert, quit] {
        if (!self)
            return;
        // Any way of closing the box other than this button counts as Cancel. The flag is then
        // cleared so that a later quit can run terminate again; the import and the syncs that were
        // cancelled are not started again here.
        if (alert->clickedButton() == quit) {
            self->m_terminate();
        } else {
            self->m_terminating = false; // keeps running with the unsaved changes
            if (BookmarksPanelViewController* list = articleList(self->m_mainWindowController.get()))
                list->setQuitting(false);
        }
    });
    alert->open();
}

// Command chain

bool AppController::respondsToAction(const QString& action) const {
    // Asks in the same order in which performAction hands actions out, so that an action reported
    // as known also finds its target.
    if (CommandTarget* preferences = activePreferencesWindow();
        preferences && preferences->respondsToAction(action))
        return true;
    if (action == StartSyncAction || action == AboutAction || action == ShowHelpAction ||
        action == TerminateAction || action == ImportOPMLAction || action == ExportOPMLAction ||
        action == OpenPreferencesAction)
        return true;
    return m_mainWindowController && m_mainWindowController->respondsToAction(action);
}

bool AppController::validateMenuItem(QAction* item) {
    const QString action = MainMenu::actionName(item);
    // An active preferences window decides alone about the actions it handles; the rules below do
    // not apply to them.
    if (CommandTarget* preferences = activePreferencesWindow();
        preferences && preferences->respondsToAction(action))
        return preferences->validateMenuItem(item);
    // The tag rules have to come before the last line, which would allow these items at any time
    // because this class responds to their actions.
    if (menutags::tag(item) == 101)
        return isReachable();
    // OPML goes into and comes out of the built-in feed account only.
    if (menutags::tag(item) == 104 || menutags::tag(item) == 105)
        return Account::localRSSAccount(m_managedObjectContext) != nullptr;
    if (m_mainWindowController && m_mainWindowController->respondsToAction(action)) {
        // A sheet stands between the user and the window's panes.
        if (!WindowSheets::openSheets(m_mainWindowController->mainWindow()).isEmpty())
            return false;
        return m_mainWindowController->validateMenuItem(item);
    }
    // The actions that this class performs itself get here and are allowed; one that nobody
    // responds to gives false.
    return respondsToAction(action);
}

// Hands the action to the first target that takes it. An action this class does not know goes to
// the main window, or is dropped if there is none. Nothing is validated here, so a caller has to
// ask validateMenuItem beforehand.
void AppController::performAction(const QString& action, QAction* sender) {
    if (CommandTarget* preferences = activePreferencesWindow();
        preferences && preferences->respondsToAction(action)) {
        preferences->performAction(action, sender);
    } else if (action == OpenPreferencesAction) {
        openPreferences();
    } else if (action == StartSyncAction) {
        startSync();
    } else if (action == ShowHelpAction) {
        desktopopener::openURLOrSay(QUrl(m_defaults.stringForKey(HelpPageURLKey)));
    } else if (action == AboutAction) {
        // Made anew each time; the assignment destroys the controller of an about window shown
        // earlier.
        m_aboutWindowController = std::make_unique<AboutWindowController>();
        m_aboutWindowController->showWindow();
    } else if (action == TerminateAction) {
        terminate();
    } else if (action == ImportOPMLAction) {
        openOPMLImportDialog();
    } else if (action == ExportOPMLAction) {
        openOPMLExportDialog();
    } else if (m_mainWindowController) {
        m_mainWindowController->performAction(action, sender);
    }
}
