/*
 * Runs the application controller over a temporary store and settings file and checks start-up,
 * syncing, quitting, the window's layout, the menus and OPML import. A test that needs accounts
 * calls seed() first; start() then builds the controller, replaces its reachability check,
 * terminate handler and sync operations, and runs the set-up. Tests that need other delays, or a
 * look at the time before set-up, build the controller themselves. Delayed steps run only when a
 * test returns to the event loop, so a check made before that sees the state at the call.
 */
#include "Account.h"
#include "AppController.h"
#include "BookmarksPanelView.h"
#include "BookmarksPanelViewController.h"
#include "Feed.h"
#include "FeedStory.h"
#include "FetchRequest.h"
#include "MainMenu.h"
#include "MainWindowController.h"
#include "QVAnimatedButton.h"
#include "ToolbarController.h"
#include <QProgressBar>
#include <QStatusBar>
#include "ManagedObjectContext.h"
#include "MenuTags.h"
#include "OutlineRows.h"
#include "ProgressViewController.h"
#include "QVAccountPreferences.h"
#include "QVDataManager.h"
#include "QVMenuHelper.h"
#include "QVSettingsDefaults.h"
#include "QVSyncManager.h"
#include "ServicesOutlineViewController.h"
#include "ServiceFactory.h"
#include "ShortcutKeyCodes.h"
#include "SkimlarkModel.h"
#include "GatedSyncOperation.h"
#include "LongFeed.h"
#include "SyncOperation.h"
#include "TemporaryHome.h"
#include "UserDefaults.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSplitter>
#include <QTest>
#include <QSemaphore>
#include <QTimer>
#include <QTreeView>
#include <QWindow>
#include <memory>

namespace {

constexpr int SmartFoldersType = 0;
constexpr int PocketType = 1;
constexpr int LocalRSSType = 7;
// Start-up must delete stored accounts of this type; setupStepsRunInOrder seeds one and finds it
// gone.
constexpr int ObsoleteType = 999;

// syncOnStart is ignored for the smart folders and for ObsoleteType, which get no preferences from
// seed().
struct SeedAccount {
    int type;
    QString title;
    bool syncOnStart = false;
};

} // namespace

// Each test starts the application controller over its own store folder and settings file.
class TestAppController : public QObject {
    Q_OBJECT

private:
    // Declared in order of need: as members end in reverse, the controller goes before the data
    // manager it was built on, and the folder with the store's files goes last.
    std::unique_ptr<SettingsFolder> m_dir;
    std::unique_ptr<QVDataManager> m_dataManager;
    std::shared_ptr<AppController> m_controller;
    // The accounts in the order their syncs were asked for. They belong to the data manager's
    // context, so the pointers are of use only within one test.
    QList<Account*> m_syncRequests;

    QString filesFolder() const { return QDir(m_dir->path()).filePath(QStringLiteral("files")); }

    UserDefaults& defaults() { return UserDefaults::standardUserDefaults(); }

    // Accounts stored before the program starts.
    void seed(const QList<SeedAccount>& accounts) {
        ManagedObjectContext* context = m_dataManager->managedObjectContext();
        // Smart folders keep -99 and take no number, so smart folders, feeds and Pocket get -99, 0
        // and 1.
        qint64 pos = 0;
        for (const SeedAccount& seed : accounts) {
            auto* account = context->insertNewObject<Account>(Account::EntityName);
            account->setServiceType(seed.type);
            account->setTitle(seed.title);
            account->setPos(seed.type == SmartFoldersType ? -99 : pos++);
            if (seed.type != ObsoleteType && seed.type != SmartFoldersType) {
                // The whole map is read, changed in one key and written back, so the account's
                // other preferences stay.
                QVariantMap preferences = account->preferences()->preferences();
                preferences.insert(QStringLiteral("syncOnStart"), seed.syncOnStart);
                account->preferences()->setPreferences(preferences);
            }
        }
        Error error;
        QVERIFY2(context->save(&error), qPrintable(error.debugDescription()));
    }

    // Starts the program's controller with no delays and syncs that only record their account.
    AppController& start() {
        m_controller = std::make_shared<AppController>(*m_dataManager, defaults());
        // The delays, the check and the handler are set before setupApp() so that no start-up step
        // can use the real ones.
        m_controller->setStartupDelays({0, 0});
        m_controller->setReachabilityCheck([] { return true; });
        m_controller->setTerminateHandler([] {});
        m_controller->setupApp();
        // Still in time for the sync on start: even with a delay of 0 that step waits for the
        // event loop.
        m_controller->syncManager()->setOperationFactory(
            [this](Account* account) -> std::shared_ptr<SyncOperation> {
                m_syncRequests.append(account);
                return nullptr;
            });
        return *m_controller;
    }

    // A feed of the built-in feed account (shown expanded) with that many stories, saved.
    Feed* seedFeed(int stories) {
        return seedLongFeed(m_dataManager->managedObjectContext(),
                            QStringLiteral("http://127.0.0.1:9/long.xml"), stories);
    }

    static QStringList titles(const QList<Account*>& accounts) {
        QStringList list;
        for (const Account* account : accounts)
            list.append(account->title());
        // Sorted, so the comparisons do not depend on the order in which accounts are fetched or
        // synced.
        list.sort();
        return list;
    }

    static QMessageBox* quitQuestion() {
        // Only a visible box counts: one that was answered may exist a while longer, hidden, until
        // it is deleted.
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible())
                return box;
        return nullptr;
    }

    // Every save fails, as with a full disk.
    static void failSaves(AppController& app) {
        // Both halves of the handler's contract are kept: it fills in the error and returns false.
        app.setSaveHandler([](Error* error) {
            *error = Error(QStringLiteral("NSCocoaErrorDomain"), 134030, {});
            return false;
        });
    }

    static void click(QMessageBox* box, const QString& title) {
        for (QAbstractButton* button : box->buttons())
            if (button->text() == title) {
                // Returns right after the click, since answering can close the box and the loop
                // must not touch its buttons again.
                button->click();
                return;
            }
        QFAIL(qPrintable(QStringLiteral("no button ") + title));
    }

private Q_SLOTS:
    void init() {
        // The folder comes first because the home and the store's path are both taken from it.
        // Account settings are reset before the new data manager is made, so none of the last
        // test's are left.
        m_dir = std::make_unique<SettingsFolder>();
        QVERIFY(m_dir->isValid());
        QVERIFY(useTemporaryHome(*m_dir));
        QVAccountPreferences::resetAccounts();
        m_dataManager = std::make_unique<QVDataManager>(filesFolder());
        m_syncRequests.clear();
    }

    void cleanup() {
        // The controller and the data manager have to be gone before the folder that holds the
        // store is deleted.
        QVERIFY(endProgram(m_controller, m_dataManager));
        QVAccountPreferences::resetAccounts();
        m_dir.reset();
    }

    void firstLaunchCreatesSmartFoldersAccount() {
        AppController& app = start();
        // Nothing was seeded, so set-up itself must have made this account.
        Account* smart = Account::smartFoldersAccount(app.managedObjectContext());
        QVERIFY(smart);
        QCOMPARE(smart->title(), QStringLiteral("Smart Folders"));
        QCOMPARE(smart->pos(), -99);
        QVERIFY(smart->is_expanded());
        QVERIFY(!smart->managedObjectContext()->hasChanges()); // saved
        QCOMPARE(app.accounts().size(), 1);
        // Fewer than two accounts: the add-account panel, no sync on start, but the timer runs.
        QVERIFY(app.addAccountPanel());
        QVERIFY(app.addAccountPanel()->isVisible());
        QTRY_VERIFY(app.syncManager()->timer() && app.syncManager()->timer()->isActive());
        QVERIFY(m_syncRequests.isEmpty());

        // A second start finds the account and makes no other.
        m_controller.reset();
        // The same data manager serves both controllers, so the account made by the first is there
        // for the second.
        AppController& again = start();
        QCOMPARE(again.accounts().size(), 1);
    }

    void setupStepsRunInOrder() {
        // A retired account among the stored ones.
        seed({{SmartFoldersType, QStringLiteral("Smart Folders")},
              {ObsoleteType, QStringLiteral("Retired")},
              {LocalRSSType, QStringLiteral("Feeds")}});
        AppController& app = start();

        for (const char* folder : {"favicon", "images", "services"})
            QVERIFY2(QFileInfo(QDir(filesFolder()).filePath(QString::fromLatin1(folder))).isDir(), folder);
        // The retired account is gone from the store before the window was given the accounts.
        QCOMPARE(titles(app.accounts()),
                 (QStringList{QStringLiteral("Feeds"), QStringLiteral("Smart Folders")}));
        QCOMPARE(titles(app.mainWindowController()->accounts()), titles(app.accounts()));
        FetchRequest all(Account::EntityName);
        // Counted by a fetch as well: of the three seeded accounts two are left.
        QCOMPARE(app.managedObjectContext()->countForFetchRequest(all), 2);
        // Its settings went with it.
        for (const QString& identifier :
             defaults().dictionaryForKey(QVAccountPreferences::AccountsKey).keys())
            QVERIFY2(!identifier.contains(QStringLiteral("obsolete")), qPrintable(identifier));
        // The defaults were registered before the menus got their shortcuts and tags.
        QAction* sync = QVMenuHelper::menuItemWithTag(101, QStringLiteral("File"));
        QVERIFY(sync);
        const QKeySequence expected = shortcutkeys::keySequenceForShortcut(
            QVSettingsDefaults::defaultShortcuts().value(QStringLiteral("sync")).toMap());
        // Without this check two empty sequences would compare equal and a missing default would
        // pass.
        QVERIFY(!expected.isEmpty());
        QCOMPARE(sync->shortcut(), expected);
        // The window shows once everything is in place.
        QVERIFY(app.mainWindowController()->mainWindow()->isVisible());
        QVERIFY(app.isSetupFinished());
        // Two accounts remain after the removal, which is enough to keep the add-account panel
        // away.
        QVERIFY(!app.addAccountPanel());
    }

    void syncOnStart_data() {
        QTest::addColumn<QList<bool>>("syncOnStart");
        QTest::addColumn<QStringList>("synced");
        QTest::newRow("one opted in") << QList<bool>{true, false} << QStringList{QStringLiteral("Account 0")};
        QTest::newRow("both") << QList<bool>{true, true}
                              << QStringList{QStringLiteral("Account 0"), QStringLiteral("Account 1")};
        QTest::newRow("none") << QList<bool>{false, false} << QStringList{};
    }

    void syncOnStart() {
        QFETCH(QList<bool>, syncOnStart);
        QFETCH(QStringList, synced);
        QList<SeedAccount> accounts{{SmartFoldersType, QStringLiteral("Smart Folders")}};
        // The first account is the built-in feed one and the next is Pocket, so {true, false}
        // seeds "Account 0" to sync and "Account 1" not to.
        for (qsizetype i = 0; i < syncOnStart.size(); ++i)
            accounts.append(
                {i == 0 ? LocalRSSType : PocketType, QStringLiteral("Account %1").arg(i), syncOnStart[i]});
        seed(accounts);
        AppController& app = start();
        QVERIFY(!app.addAccountPanel());
        QVERIFY(m_syncRequests.isEmpty()); // only after the delay
        // The active timer shows that the start-up sync step has run. Comparing earlier would let
        // the row that expects no sync pass for nothing.
        QTRY_VERIFY(app.syncManager()->timer() && app.syncManager()->timer()->isActive());
        QCOMPARE(titles(m_syncRequests), synced);
    }

    void urlsBeforeSetupWait() {
        // start() would run the set-up at once, so the controller is built here and the spy
        // connected before the URL is handed over.
        m_controller = std::make_shared<AppController>(*m_dataManager, defaults());
        m_controller->setStartupDelays({0, 0});
        QSignalSpy opened(m_controller.get(), &AppController::urlOpened);
        const QUrl url(QStringLiteral("feed://example.org/rss.xml"));
        m_controller->handleOpenURL(url);
        QCOMPARE(opened.size(), 0);
        m_controller->setupApp();
        // The URL is delivered within setupApp() itself, without a turn of the test's event loop.
        QCOMPARE(opened.size(), 1);
        QCOMPARE(opened.at(0).at(0).toUrl(), url);
    }

    void quitAfterFailedSave_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("terminated");
        QTest::newRow("quit anyway") << QStringLiteral("Quit anyway") << true;
        QTest::newRow("cancel") << QStringLiteral("Cancel") << false;
    }

    void quitAfterFailedSave() {
        QFETCH(QString, button);
        QFETCH(bool, terminated);
        AppController& app = start();
        int terminations = 0;
        app.setTerminateHandler([&terminations] { ++terminations; });
        failSaves(app);
        // An unsaved change, so that quitting has something to save and the save can fail.
        Account::smartFoldersAccount(app.managedObjectContext())->setTitle(QStringLiteral("Changed"));

        app.terminate();
        QMessageBox* box = nullptr;
        QTRY_VERIFY((box = quitQuestion()) != nullptr);
        QCOMPARE(box->text(), QStringLiteral("Could not save changes while quitting. Quit anyway?"));
        QCOMPARE(box->informativeText(),
                 QStringLiteral(
                     "Quitting now will lose any changes you have made since the last successful save"));
        // The handler may not run while the question is open, only as a result of the answer.
        QCOMPARE(terminations, 0);
        click(box, button);
        QCOMPARE(terminations, terminated ? 1 : 0);
        QCOMPARE(app.isTerminating(), terminated);
        // True for both answers: the failed save leaves the change pending.
        QVERIFY(app.managedObjectContext()->hasChanges());
    }

    void quitSavesAndEnds() {
        AppController& app = start();
        int terminations = 0;
        app.setTerminateHandler([&terminations] { ++terminations; });
        Account::smartFoldersAccount(app.managedObjectContext())->setTitle(QStringLiteral("Renamed"));
        // Closing the window takes the same path.
        QVERIFY(!app.mainWindowController()->mainWindow()->close());
        // The window refuses to close by itself, hence false above; the quit it starts has already
        // called the handler when close() returns.
        QCOMPARE(terminations, 1);
        QVERIFY(!app.managedObjectContext()->hasChanges());
        QVERIFY(!quitQuestion());
        QVERIFY(!defaults().objectForKey(MainWindowController::WindowFrameKey).toByteArray().isEmpty());
    }

    // Quitting stops the article list filling a long source a pass at a time (each pass holds the
    // window's thread) and saves as before; a cancelled quit lets the list fill on.
    void quitStopsTheListFilling_data() {
        QTest::addColumn<bool>("saves");
        QTest::newRow("quit") << true;
        QTest::newRow("quit cancelled") << false;
    }

    void quitStopsTheListFilling() {
        QFETCH(bool, saves);
        constexpr int Stories = 40;
        seed({{SmartFoldersType, QStringLiteral("Smart Folders")}});
        Feed* feed = seedFeed(Stories);
        QVERIFY(feed);
        // These values are static and hold for every list in the process. With them the 40 stories
        // arrive in several passes, which leaves time to quit halfway.
        BookmarksPanelViewController::setLoadInPasses(1, 3);
        // Runs on every way out, a failed check included, so later tests get the defaults back.
        const auto restore = qScopeGuard([] {
            BookmarksPanelViewController::setLoadInPasses(
                BookmarksPanelViewController::DefaultLoadFromArticles, 0);
        });
        AppController& app = start();
        int terminations = 0;
        app.setTerminateHandler([&terminations] { ++terminations; });
        // Only after start(), so that start-up can still save the store.
        if (!saves)
            failSaves(app);
        MainWindowController* window = app.mainWindowController();
        QVERIFY(QTest::qWaitForWindowExposed(window->mainWindow()));
        BookmarksPanelViewController* list = window->bookmarksPanel()->bookmarksPanelViewController();
        auto* outlineView = qobject_cast<QAbstractItemView*>(window->servicesPanelView());
        QSignalSpy arrived(list, &BookmarksPanelViewController::loadedRowsArrived);
        clickRow(outlineView, outlineRowOf(window->servicesOutline(), feed));
        QCOMPARE(list->selectedFolder(), feed);
        QVERIFY(list->isLoading());
        // The rows in place just before quitting; the count must stay at this.
        const int shown = list->rowCount();
        Account::smartFoldersAccount(app.managedObjectContext())->setTitle(QStringLiteral("Renamed"));

        app.terminate();
        // Signals from before the quit are dropped, so the wait below ends only on rows that
        // arrived after it.
        arrived.clear();
        // The worker has handed over rows: neither the window's passes nor one more place them.
        QTRY_VERIFY(!arrived.isEmpty());
        // Asks for one more pass by hand. It must place no row and report no more work, although
        // rows are still waiting.
        const bool more = list->refreshChangedSections();
        QCOMPARE(list->rowCount(), shown);
        QVERIFY(!more);
        QVERIFY(list->hasPendingChanges());
        if (saves) {
            QCOMPARE(terminations, 1);
            QVERIFY(!app.managedObjectContext()->hasChanges());
            QVERIFY(!defaults().objectForKey(MainWindowController::WindowFrameKey).toByteArray().isEmpty());
            return;
        }
        QMessageBox* box = nullptr;
        QTRY_VERIFY((box = quitQuestion()) != nullptr);
        click(box, QStringLiteral("Cancel"));
        QCOMPARE(terminations, 0);
        QVERIFY(app.managedObjectContext()->hasChanges());
        // After Cancel the list goes on by itself until nothing is pending.
        QTRY_VERIFY(!list->hasPendingChanges());
        int articles = 0;
        // Group rows are left out, so the sum is the 40 seeded stories.
        for (int row = 0; row < list->rowCount(); ++row)
            articles += list->isGroupRow(row) ? 0 : 1;
        QCOMPARE(articles, Stories);
    }

    void quitWaitsForRunningSyncs() {
        seed({{SmartFoldersType, QStringLiteral("Smart Folders")},
              {LocalRSSType, QStringLiteral("Feeds"), true}});
        AppController& app = start();
        // Holds the sync open until release(), so the test decides when it ends. Factory and test
        // share the semaphore, and it lives as long as either.
        auto gate = std::make_shared<QSemaphore>();
        // Replaces the recording factory from start() before the sync on start has run.
        app.syncManager()->setOperationFactory(
            [gate](Account* account) { return std::make_shared<GatedSyncOperation>(account, gate); });
        int terminations = 0;
        app.setTerminateHandler([&terminations] { ++terminations; });
        QTRY_VERIFY(app.syncManager()->isSyncing());
        QVERIFY(app.mainWindowController()->toolbarController()->syncToolbarButton()->isAnimating());

        app.terminate();
        // The GUI thread goes on while the sync runs; the process ends only after it.
        QTest::qWait(50);
        QCOMPARE(terminations, 0);
        QVERIFY(app.isTerminating());
        // One permit is enough for the one account that syncs.
        gate->release();
        QTRY_COMPARE(terminations, 1);
        QVERIFY(!app.syncManager()->isSyncing());
    }

    // Making the window asks nothing its first frame does not need: whether the network can be
    // reached (asking loads the system's network plugins) is asked once the shown window has painted,
    // and the sync button then follows the answer; the article font keeps the settings' own default
    // (the page and the Reading pane look its family up among the installed fonts when they use it).
    void startUpAsksOnlyWhatTheFirstFrameNeeds_data() {
        QTest::addColumn<bool>("reachable");
        QTest::newRow("reachable") << true;
        QTest::newRow("not reachable") << false;
    }
    void startUpAsksOnlyWhatTheFirstFrameNeeds() {
        QFETCH(bool, reachable);
        seed({{SmartFoldersType, QStringLiteral("Smart Folders")}, {LocalRSSType, QStringLiteral("Feeds")}});
        // Built here because start() sets delays of 0 and a check that always says yes.
        m_controller = std::make_shared<AppController>(*m_dataManager, defaults());
        // The timed reachability step stays out of the way: the shown window alone brings the answer.
        m_controller->setStartupDelays({600000, 600000, 600000});
        int asked = 0;
        m_controller->setReachabilityCheck([&asked, reachable] {
            ++asked;
            return reachable;
        });
        m_controller->setTerminateHandler([] {});
        m_controller->setupApp();
        m_controller->applicationDidFinishLaunching();
        // Set-up and launch have both returned and must not have asked by now.
        QCOMPARE(asked, 0);
        QCOMPARE(defaults().stringForKey(QStringLiteral("ArticleFontFamily")),
                 QVSettingsDefaults::defaultValues().value(QStringLiteral("ArticleFontFamily")).toString());
        MainWindowController* window = m_controller->mainWindowController();
        QVERIFY(window);
        QTRY_VERIFY_WITH_TIMEOUT(
            window->mainWindow()->windowHandle() && window->mainWindow()->windowHandle()->isExposed(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(asked > 0, 10000);
        // The enabled state may follow the answer a little later, so it is awaited and not
        // compared at once.
        QTRY_COMPARE(window->toolbarController()->syncToolbarButton()->isEnabled(), reachable);
    }

    void startSyncLeavesRunningSyncAlone() {
        seed({{SmartFoldersType, QStringLiteral("Smart Folders")},
              {LocalRSSType, QStringLiteral("Feeds"), true},
              {PocketType, QStringLiteral("Pocket"), true}});
        m_controller = std::make_shared<AppController>(*m_dataManager, defaults());
        // The second delay keeps the sync on start back long enough for the sync asked for by hand
        // below to begin first.
        m_controller->setStartupDelays({0, 300});
        m_controller->setReachabilityCheck([] { return true; });
        m_controller->setTerminateHandler([] {});
        m_controller->setupApp();
        auto gate = std::make_shared<QSemaphore>();
        // Notes the request as start() does, but its operation stays running until the gate opens.
        m_controller->syncManager()->setOperationFactory([this, gate](Account* account) {
            m_syncRequests.append(account);
            return std::make_shared<GatedSyncOperation>(account, gate);
        });
        // As an OPML import just after launch: the built-in account syncs before the start-up step.
        Account* feeds = Account::localRSSAccount(m_controller->managedObjectContext());
        m_controller->syncAccount(feeds);
        QCOMPARE(titles(m_syncRequests), QStringList{QStringLiteral("Feeds")});
        // Once the timer exists, the start-up step has passed with the feed sync still held.
        QTRY_VERIFY(m_controller->syncManager()->timer());
        // More permits than the two syncs need, so neither stays waiting.
        gate->release(10);
        QTRY_VERIFY(!m_controller->syncManager()->isSyncing());
        // The other account synced on start; the running one was not run a second time.
        QCOMPARE(titles(m_syncRequests), (QStringList{QStringLiteral("Feeds"), QStringLiteral("Pocket")}));
    }

    void windowHoldsPanesAtTheirMinimums() {
        seed({{SmartFoldersType, QStringLiteral("Smart Folders")},
              {LocalRSSType, QStringLiteral("Feeds")},
              {PocketType, QStringLiteral("Pocket")}});
        AppController& app = start();
        MainWindowController* window = app.mainWindowController();
        QVERIFY(QTest::qWaitForWindowExposed(window->mainWindow()));
        QSplitter* outer = window->splitViewOuter();
        QSplitter* inner = window->splitViewInner();
        QCOMPARE(outer->count(), 2);
        QCOMPARE(inner->count(), 2);
        QCOMPARE(outer->widget(0), window->servicesPanelView());
        QCOMPARE(outer->widget(1), inner);
        QCOMPARE(inner->widget(0), window->bookmarksPanelView());
        QCOMPARE(inner->widget(1), window->articleView());
        // The splitters may settle only after the window is exposed, so the first width is
        // awaited; the others are then compared directly.
        QTRY_VERIFY(window->servicesPanelView()->width() >= 150);
        QVERIFY(window->bookmarksPanelView()->width() >= 250);
        QVERIFY(window->articleView()->width() >= 350);
        QCOMPARE(window->mainWindow()->menuBar(), app.mainMenu()->menuBar());
        // The source list holds one row per account, in their order, and the accounts' folders.
        ServicesOutlineViewController* outline = window->servicesOutline();
        QVERIFY(outline);
        QCOMPARE(static_cast<QTreeView*>(window->servicesPanelView())->model(), outline);
        QStringList rows;
        for (int row = 0; row < outline->rowCount(); ++row) {
            const QModelIndex index = outline->index(row, 0);
            QVERIFY(outline->data(index, ServicesOutlineViewController::IsAccountRowRole).toBool());
            // Compared in capitals, so the test does not depend on the case the list shows.
            rows.append(index.data().toString().toUpper());
        }
        QCOMPARE(rows, (QStringList{QStringLiteral("SMART FOLDERS"), QStringLiteral("FEEDS"),
                                    QStringLiteral("POCKET")}));
        const QModelIndex pocket = outline->index(2, 0);
        // The Pocket account has folder rows of its own, and a folder row must answer for its
        // bookmark count.
        QVERIFY(outline->rowCount(pocket) >= 1);
        QVERIFY(outline->data(outline->index(0, 0, pocket), ServicesOutlineViewController::BookmarkCountRole)
                    .isValid());
    }

    void layoutComesBackAfterRestart() {
        AppController& app = start();
        MainWindowController* window = app.mainWindowController();
        QVERIFY(QTest::qWaitForWindowExposed(window->mainWindow()));
        window->mainWindow()->resize(1200, 700);
        // The window system applies the size later, so the test waits for it before it measures
        // the splitter.
        QTRY_COMPARE(window->mainWindow()->width(), 1200);
        // The two sizes keep their sum, so the splitter has nothing to stretch: a total of 1190 is
        // split into 260 and 930.
        const int total = window->splitViewOuter()->sizes().at(0) + window->splitViewOuter()->sizes().at(1);
        window->splitViewOuter()->setSizes({260, total - 260});
        // Dropping the controller is not a quit, so the state is saved by hand.
        window->saveWindowState();
        m_controller.reset();

        AppController& again = start();
        MainWindowController* restored = again.mainWindowController();
        QVERIFY(QTest::qWaitForWindowExposed(restored->mainWindow()));
        QTRY_COMPARE(restored->mainWindow()->width(), 1200);
        QTRY_COMPARE(restored->splitViewOuter()->sizes().at(0), 260);
    }

    void menuHoldsEveryTaggedItem_data() {
        QTest::addColumn<QString>("menu");
        QTest::addColumn<QString>("item");
        QTest::addColumn<int>("tag");
        // One row per entry of the tag table, so a new entry is tested without a change here.
        for (const menutags::MenuTag& row : menutags::menuTags())
            QTest::addRow("%s %s", qPrintable(row.menu), qPrintable(row.item))
                << row.menu << row.item << row.tag;
    }

    void menuHoldsEveryTaggedItem() {
        QFETCH(QString, menu);
        QFETCH(QString, item);
        QFETCH(int, tag);
        start();
        QAction* action = QVMenuHelper::menuItemWithTitle(item, menu);
        QVERIFY(action);
        QCOMPARE(menutags::tag(action), tag);
        // The way back from tag to title must lead to the same item, so the tag may not find
        // another title in that menu.
        QCOMPARE(QVMenuHelper::menuItemWithTag(tag, menu)->text(), item);
    }

    void menuValidation() {
        AppController& app = start();
        bool reachable = false;
        // Takes the place of the check from start(), and reads the variable anew at each call.
        app.setReachabilityCheck([&reachable] { return reachable; });
        QMenu* file = QVMenuHelper::menuForTitle(QStringLiteral("File"));
        QAction* sync = QVMenuHelper::menuItemWithTag(101, QStringLiteral("File"));
        // Validation hangs on this signal; sending it updates the items without opening a menu.
        Q_EMIT file->aboutToShow();
        QVERIFY(!sync->isEnabled());
        reachable = true;
        Q_EMIT file->aboutToShow();
        QVERIFY(sync->isEnabled());
        // Commands of panes that do not exist yet stay off.
        QMenu* item = QVMenuHelper::menuForTitle(QStringLiteral("Item"));
        Q_EMIT item->aboutToShow();
        QVERIFY(!QVMenuHelper::menuItemWithTag(504, QStringLiteral("Item"))->isEnabled());
        // A trigger that validation no longer allows does nothing.
        reachable = false;
        // The item is still enabled from the last validation, so the trigger goes through and must
        // be refused by a new check, which also disables the item.
        sync->trigger();
        QVERIFY(m_syncRequests.isEmpty());
        QVERIFY(!sync->isEnabled());
    }

    void opmlNeedsBuiltInAccount_data() {
        QTest::addColumn<int>("type"); // the one account besides the smart folders
        QTest::addColumn<bool>("enabled");
        QTest::newRow("built-in feeds") << LocalRSSType << true;
        QTest::newRow("web service only") << PocketType << false;
    }

    void opmlNeedsBuiltInAccount() {
        QFETCH(int, type);
        QFETCH(bool, enabled);
        seed({{SmartFoldersType, QStringLiteral("Smart Folders")}, {type, QStringLiteral("Account")}});
        AppController& app = start();
        QMenu* file = QVMenuHelper::menuForTitle(QStringLiteral("File"));
        QAction* import = QVMenuHelper::menuItemWithTag(104, QStringLiteral("File"));
        QAction* exportItem = QVMenuHelper::menuItemWithTag(105, QStringLiteral("File"));
        Q_EMIT file->aboutToShow();
        QCOMPARE(import->isEnabled(), enabled);
        QCOMPARE(exportItem->isEnabled(), enabled);
        import->trigger();
        // Null when no panel was made, as happens when the trigger is refused.
        auto* panel =
            app.mainWindowController()->mainWindow()->findChild<QDialog*>(QStringLiteral("opmlImportPanel"));
        QCOMPARE(panel && panel->isVisible(), enabled);
        if (panel) {
            // The enabled row ends here, with the panel closed and no file chosen.
            panel->reject();
            return;
        }
        // Once a built-in account exists, the items come on.
        auto* feeds = app.managedObjectContext()->insertNewObject<Account>(Account::EntityName);
        feeds->setServiceType(LocalRSSType);
        feeds->setTitle(QStringLiteral("Feeds"));
        // The new account is not saved, yet validation has to count it.
        Q_EMIT file->aboutToShow();
        QVERIFY(import->isEnabled());
        QVERIFY(exportItem->isEnabled());
    }

    void opmlImportRunsOffTheGuiThread_data() {
        QTest::addColumn<bool>("cancel"); // Cancel on the panel once it shows a count
        QTest::newRow("whole file") << false;
        QTest::newRow("cancelled") << true;
    }

    void opmlImportRunsOffTheGuiThread() {
        QFETCH(bool, cancel); // on the panel, before anything was imported
        seed({{SmartFoldersType, QStringLiteral("Smart Folders")}, {LocalRSSType, QStringLiteral("Feeds")}});
        AppController& app = start();
        // 2,000 feeds in 20 folders; each address once.
        constexpr int Feeds = 2000;
        QByteArray opml = "<?xml version=\"1.0\"?><opml version=\"1.0\"><body>";
        for (int folder = 0; folder < 20; ++folder) {
            opml += "<outline text=\"Folder " + QByteArray::number(folder) + "\">";
            for (int i = 0; i < Feeds / 20; ++i) {
                // Runs from 0 to 1999 over all folders: folder 3, feed 7 gives 307, used in both
                // title and address.
                const QByteArray n = QByteArray::number(folder * (Feeds / 20) + i);
                opml += "<outline type=\"rss\" text=\"Feed " + n + "\" xmlUrl=\"https://f" + n +
                        ".example/feed\"/>";
            }
            opml += "</outline>";
        }
        opml += "</body></opml>";
        const QString path = QDir(m_dir->path()).filePath(QStringLiteral("big.opml"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(opml) == opml.size());
        // Closing writes out the buffer, so the import reads the whole file.
        file.close();

        bool cancelled = false;
        app.importOPMLFromURL(QUrl::fromLocalFile(path));
        // The panel must be there as soon as the import call returns, while the work goes on
        // elsewhere.
        ProgressViewController* panel = app.opmlProgressViewController();
        QVERIFY(panel);
        QVERIFY(panel->progressPanel()->isVisible());
        QVERIFY(panel->cancelButton() && panel->cancelButton()->isVisible());
        // Every message the import puts on the panel, with the feeds the window's store held when it
        // came: counts that reach the panel before any feed does show the window answering while the
        // import runs.
        QStringList messages{panel->progressMessage()->text()};
        // Kept in step with messages: the entry at an index is the number of feeds stored when
        // that message came. The first pair stands for the text already shown.
        QList<qsizetype> storedAtMessage{0};
        FetchRequest storedFeeds(QStringLiteral("Feed"));
        const QMetaObject::Connection watch =
            connect(panel, &ProgressViewController::messageChanged, this, [&](const QString& message) {
                messages << message;
                storedAtMessage << app.managedObjectContext()->countForFetchRequest(storedFeeds);
            });
        // The click is made before the test returns to the event loop, right after the panel has
        // appeared.
        if (cancel) {
            cancelled = true;
            QTest::mouseClick(panel->cancelButton(), Qt::LeftButton);
        }
        // The panel goes once the import has ended.
        QVERIFY(QTest::qWaitFor([&] { return !app.opmlProgressViewController(); }, 60000));
        // The handler writes to locals of this function, so it is cut off once the waiting is
        // over.
        disconnect(watch);

        FetchRequest feeds(QStringLiteral("Feed"));
        const QList<ManagedObject*> stored = app.managedObjectContext()->executeFetchRequest(feeds);
        // A set drops duplicates, so 2000 entries mean that no two feeds share an address.
        QSet<QString> addresses;
        for (ManagedObject* feed : stored)
            addresses.insert(feed->valueForKey(QStringLiteral("folder_id")).toString());
        FetchRequest folders(QStringLiteral("FeedFolder"));
        // Leaves out entities derived from FeedFolder, so only the folders themselves are counted.
        folders.setIncludesSubentities(false);
        if (cancel) {
            QVERIFY(cancelled);
            // Nothing of a cancelled import stays, and nothing was synced for it.
            QCOMPARE(stored.size(), 0);
            QCOMPARE(app.managedObjectContext()->countForFetchRequest(folders), 0);
            QVERIFY(m_syncRequests.isEmpty());
        } else {
            QCOMPARE(stored.size(), Feeds);
            QCOMPARE(addresses.size(), Feeds);
            QCOMPARE(app.managedObjectContext()->countForFetchRequest(folders), 20);
            // "Importing OPML...", a count every hundred feeds while the work went on, the last count.
            QStringList expected{QStringLiteral("Importing OPML...")};
            // Counts go through the locale, so 1000 may read "1,000"; the panel's text is compared
            // in the same form.
            for (int count = 100; count <= Feeds; count += 100)
                expected << QStringLiteral("Importing OPML... %1 feeds").arg(QLocale().toString(count));
            // The closing message repeats the last count: one opening text, 20 counts and this one
            // make 22 messages.
            expected << expected.last();
            QCOMPARE(messages, expected);
            // All but the last message must have come with no feed stored: 21 zeros. Only the last
            // may come after the feeds are in the store.
            QCOMPARE(storedAtMessage.mid(0, messages.size() - 1), QList<qsizetype>(messages.size() - 1, 0));
            QVERIFY(!app.managedObjectContext()->hasChanges()); // saved
            QCOMPARE(titles(m_syncRequests), QStringList{QStringLiteral("Feeds")});
        }
    }

    void syncIndicator_data() {
        QTest::addColumn<QString>("steps"); // s = start, p = stop
        QTest::addColumn<qint64>("counter");
        QTest::addColumn<bool>("running");
        // The counter goes 1, 2, 1: each start needs its own stop, so one stop is not enough to
        // end the animation.
        QTest::newRow("two starts, one stop") << QStringLiteral("ssp") << qint64(1) << true;
        QTest::newRow("two starts, two stops") << QStringLiteral("sspp") << qint64(0) << false;
        QTest::newRow("stop without start") << QStringLiteral("p") << qint64(0) << false;
        // The early stop must not take the counter to -1, or the start would bring it only to 0
        // and nothing would animate.
        QTest::newRow("stop, then start") << QStringLiteral("ps") << qint64(1) << true;
    }

    void syncIndicator() {
        QFETCH(QString, steps);
        QFETCH(qint64, counter);
        QFETCH(bool, running);
        MainWindowController* window = start().mainWindowController();
        ToolbarController* toolbar = window->toolbarController();
        toolbar->setCommandStripVisible(true); // makes the strip's sync button too
        for (QChar step : steps) {
            if (step == QLatin1Char('s'))
                window->startSyncProgressIndicator();
            else
                window->stopSyncProgressIndicator();
        }
        QCOMPARE(window->activityCounter(), counter);
        // Both buttons, in the toolbar and in the strip, follow the one counter.
        QCOMPARE(toolbar->syncToolbarButton()->isAnimating(), running);
        QCOMPARE(toolbar->syncTouchBarButton()->isAnimating(), running);
        QVERIFY(!window->mainWindow()->statusBar()->findChild<QProgressBar*>()); // no status-bar indicator left
    }
};

// A main of its own instead of QTEST_MAIN, because the entity classes and the services are
// registered before any test opens a store or creates an account.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    SkimlarkModel::registerEntityClasses();
    ServiceFactory::registerWithAccounts();
    TestAppController test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_appcontroller.moc"
