/*
 * Drives the application controller's preferences window and add-account sheet through real menu
 * items, buttons and tables, inside a temporary home folder. init() prepares the folder and the
 * data manager; a test then calls seed() if it wants stored accounts, and start() to build and set
 * up the controller, so the accounts are already saved when setup runs. Results are read back from
 * the controller's account list, the source list's row count and the managed object context.
 * cleanup() hands the controller and the data manager to endProgram() before the folder goes.
 */
#include "Account.h"
#include "AccountsPreferencesViewController.h"
#include "AppController.h"
#include "FetchRequest.h"
#include "MainWindowController.h"
#include "ManagedObjectContext.h"
#include "QVAccountPreferences.h"
#include "QVDataManager.h"
#include "QVMenuHelper.h"
#include "QVSyncManager.h"
#include "PreferencesWindowController.h"
#include "ServiceFactory.h"
#include "ServicesOutlineViewController.h"
#include "SkimlarkModel.h"
#include "SyncOperation.h"
#include "../TemporaryHome.h"
#include "UserDefaults.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMessageBox>
#include <QTableView>
#include <QTest>
#include <memory>

// The preferences window and the add-account sheet as the application controller makes them.
class TestPreferencesApp : public QObject {
    Q_OBJECT

private:
    // Declared first so that it is destroyed last: members go in reverse order, and the data
    // manager's files lie inside this folder.
    std::unique_ptr<SettingsFolder> m_dir;
    std::unique_ptr<QVDataManager> m_dataManager;
    std::shared_ptr<AppController> m_controller;

    // Saves one account for each pair, in list order. Type 0 takes the fixed position -99 and does
    // not use up a number, so types 0, 7, 7 get the positions -99, 1 and 2.
    void seed(const QList<std::pair<int, QString>>& accounts) {
        ManagedObjectContext* context = m_dataManager->managedObjectContext();
        qint64 pos = 1;
        for (const auto& [type, title] : accounts) {
            auto* account = context->insertNewObject<Account>(Account::EntityName);
            account->setServiceType(type);
            account->setTitle(title);
            account->setPos(type == 0 ? -99 : pos++);
        }
        QVERIFY(context->save());
    }

    // The delays, the reachability answer and the terminate handler are set before setupApp(), so
    // that setup already runs with them. The reference returned is good until cleanup() ends the
    // controller.
    AppController& start() {
        m_controller = std::make_shared<AppController>(*m_dataManager, UserDefaults::standardUserDefaults());
        m_controller->setStartupDelays({0, 0});
        m_controller->setReachabilityCheck([] { return true; });
        m_controller->setTerminateHandler([] {});
        m_controller->setupApp();
        // Yields a null operation whatever the account, so this factory builds no sync work during
        // the tests.
        m_controller->syncManager()->setOperationFactory([](Account*) { return nullptr; });
        return *m_controller;
    }

private Q_SLOTS:
    void init() {
        m_dir = std::make_unique<SettingsFolder>();
        // The home is switched before the accounts are reset and the data manager is made, so that
        // both steps already run with the temporary one.
        QVERIFY(useTemporaryHome(*m_dir));
        // The account preferences are reached through a static call and not through an object made
        // here, so they are reset before and after each test to keep one test from seeing
        // another's accounts.
        QVAccountPreferences::resetAccounts();
        m_dataManager =
            std::make_unique<QVDataManager>(QDir(m_dir->path()).filePath(QStringLiteral("files")));
    }

    void cleanup() {
        // Runs first, while the folder with the data manager's files still exists.
        QVERIFY(endProgram(m_controller, m_dataManager));
        QVAccountPreferences::resetAccounts();
        m_dir.reset();
    }

    void menuOpensThePanesInOrder() {
        seed({{0, QStringLiteral("Smart Folders")},
              {7, QStringLiteral("Feeds")},
              {7, QStringLiteral("More")}});
        AppController& app = start();
        QAction* item =
            QVMenuHelper::menuItemWithTitle(QStringLiteral("Preferences..."), QStringLiteral("Edit"));
        QVERIFY(item);
        QCOMPARE(item->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Comma));
        // No menu is really opened here, so the signal that Qt sends just before showing one is
        // emitted by hand; the item's enabled state is checked after it.
        Q_EMIT QVMenuHelper::menuForTitle(QStringLiteral("Edit"))->aboutToShow();
        QVERIFY(item->isEnabled());
        item->trigger();

        PreferencesWindowController* preferences = app.preferencesWindowController();
        QVERIFY(preferences->window()->isVisible());
        QCOMPARE(preferences->window()->windowTitle(), QStringLiteral("Preferences"));
        QCOMPARE(preferences->toolbarItemIdentifiers(),
                 (QStringList{QStringLiteral("AccountsPreferences"), QStringLiteral("SyncPreferences"),
                              QStringLiteral("GeneralPreferences"), QStringLiteral("AppearancePreferences"),
                              QStringLiteral("ReadingPreferences"), QStringLiteral("SharingPreferences"),
                              QStringLiteral("ShortcutPreferences"), QStringLiteral("ImagePreferences")}));
        QCOMPARE(preferences->selectedViewController()->identifier(), QStringLiteral("AccountsPreferences"));
        auto* pane = dynamic_cast<AccountsPreferencesViewController*>(preferences->selectedViewController());
        QVERIFY(pane);
        // Three accounts were seeded but two rows are expected: the type 0 account is not listed.
        QCOMPARE(pane->accountsTableView()->model()->rowCount(), 2);
        // Another pane shows in its place, then the window comes back the same.
        preferences->toolbarItem(QStringLiteral("GeneralPreferences"))->trigger();
        QCOMPARE(preferences->selectedViewController()->identifier(), QStringLiteral("GeneralPreferences"));
        // The pointer is kept across close() and compared after reopening, so closing must hide
        // the window and not delete it.
        QMainWindow* window = preferences->window();
        window->close();
        item->trigger();
        QCOMPARE(app.preferencesWindowController()->window(), window);
        QVERIFY(window->isVisible());
        QCOMPARE(preferences->selectedViewController()->identifier(), QStringLiteral("GeneralPreferences"));
    }

    void firstLaunchSheetSitsOnTheMainWindow() {
        AppController& app = start();
        QDialog* sheet = app.addAccountPanel();
        QVERIFY(sheet);
        // No accounts were seeded and nothing asked for the sheet, so start() alone must have
        // brought it up.
        QVERIFY(sheet->isVisible());
        QCOMPARE(sheet->parentWidget(), app.mainWindowController()->mainWindow());
        QCOMPARE(sheet->windowModality(), Qt::WindowModal);
        QVERIFY(sheet->findChild<QLineEdit*>(QStringLiteral("instapaperUsernameTextField")));
    }

    // The sheet's Enable runs the real flows: the built-in account joins the application's list
    // and the source list, and the sheet closes; a second Enable is refused with the flows' message.
    void launchSheetEnablesTheBuiltInAccount() {
        AppController& app = start();
        QDialog* sheet = app.addAccountPanel();
        QVERIFY(sheet && sheet->isVisible());
        // Counts afresh at each call, so the same lambda serves before the first Enable, after it
        // and after the refused one.
        const auto countFeedAccounts = [&app] {
            int count = 0;
            for (Account* account : app.accounts())
                count += account->serviceType() == 7 ? 1 : 0;
            return count;
        };
        QCOMPARE(countFeedAccounts(), 0);
        // Only the difference matters later, so the test does not depend on which other rows the
        // source list holds.
        const int rowsBefore = app.mainWindowController()->servicesOutline()->rowCount();

        QPushButton* enable = sheet->findChild<QPushButton*>(QStringLiteral("loginButton"));
        QVERIFY(enable);
        // Choose the built-in tab through the sheet's own tab button.
        auto* builtInTab = sheet->findChild<QAbstractButton*>(QStringLiteral("localRSSTemplate"));
        QVERIFY(builtInTab);
        builtInTab->click();
        QCOMPARE(enable->text(), QStringLiteral("Enable"));
        enable->click();
        // The sheet may close only after events have run, so this polls instead of checking once.
        // The two checks below rely on the flow having finished.
        QTRY_VERIFY(!sheet->isVisible());
        QCOMPARE(countFeedAccounts(), 1);
        QCOMPARE(app.mainWindowController()->servicesOutline()->rowCount(), rowsBefore + 1);

        app.displayAddAccountPanel();
        // Fetched again instead of reusing the old pointer, so the test holds whether or not the
        // controller makes a new sheet.
        sheet = app.addAccountPanel();
        QTRY_VERIFY(sheet->isVisible());
        sheet->findChild<QAbstractButton*>(QStringLiteral("localRSSTemplate"))->click();
        sheet->findChild<QPushButton*>(QStringLiteral("loginButton"))->click();
        QLabel* error = sheet->findChild<QLabel*>(QStringLiteral("errorTextField"));
        QVERIFY(error);
        QTRY_COMPARE(error->text(), QStringLiteral("This account has been already added to Skimlark."));
        QCOMPARE(countFeedAccounts(), 1);
    }

    void paneChangesReachTheApplication() {
        seed({{0, QStringLiteral("Smart Folders")},
              {7, QStringLiteral("Feeds")},
              {7, QStringLiteral("More")}});
        AppController& app = start();
        ServicesOutlineViewController* outline = app.mainWindowController()->servicesOutline();
        const int shownAccounts = outline->rowCount();
        app.openPreferences();
        auto* pane = dynamic_cast<AccountsPreferencesViewController*>(
            app.preferencesWindowController()->viewControllerForIdentifier(
                QStringLiteral("AccountsPreferences")));
        // "Feeds" was seeded at position 1 and "More" at 2, so it comes first here and is the
        // account in table row 0, selected below.
        Account* feeds = pane->sortedAccounts().first();
        QCOMPARE(feeds->title(), QStringLiteral("Feeds"));
        pane->accountsTableView()->selectRow(0);
        pane->removeAccount();
        QMessageBox* question = nullptr;
        // The question may appear only after events have run. The assignment sits inside the
        // polled condition, so the pointer left over is the one from the successful try.
        QTRY_VERIFY((question = app.preferencesWindowController()->window()->findChild<QMessageBox*>()));
        for (QAbstractButton* button : question->buttons())
            if (button->text() == QStringLiteral("Remove"))
                button->click();
        // Compares addresses only, so the check does not read the removed account.
        QVERIFY(!app.accounts().contains(feeds));
        QCOMPARE(outline->rowCount(), shownAccounts - 1);
        FetchRequest accounts(Account::EntityName);
        QTRY_COMPARE(app.managedObjectContext()->countForFetchRequest(accounts), 2);
        // "More" was seeded at position 2 and must move up to 1 once "Feeds" is gone, so the
        // positions close the gap.
        QTRY_COMPARE(pane->sortedAccounts().first()->pos(), 1);
        QCOMPARE(outline->rowCount(), shownAccounts - 1);
    }
};

// Written out instead of using QTEST_MAIN because the entity classes and services are registered
// before the first test; seed() inserts accounts by entity name. The QApplication comes first, as
// widgets need it.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    SkimlarkModel::registerEntityClasses();
    ServiceFactory::registerWithAccounts();
    TestPreferencesApp test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_preferencesapp.moc"
