/*
 * Starts the whole program in a temporary home where a fake xdg-open logs the address it is given
 * and then fails, and checks the alert that follows. For each case, init() sets up the folder, the
 * PATH, a store with one feed and one story, and the controller, in that order; cleanup() takes
 * them down again. The tests choose menu items, double-click the article or start a sign-in. They
 * then compare the alert with the expected words and with the address in the log.
 */
#include "Account.h"
#include "AccountsPreferencesViewController.h"
#include "AppController.h"
#include "ArticlePaneLoader.h"
#include "ArticleView/ArticlePageTestSupport.h"
#include "BookmarksPanelView.h"
#include "BookmarksPanelViewController.h"
#include "FakeXdgOpen.h"
#include "Feed.h"
#include "FeedStory.h"
#include "MainWindowController.h"
#include "ManagedObjectContext.h"
#include "MenuTags.h"
#include "OutlineRows.h"
#include "PreferencesWindowController.h"
#include "QuietController.h"
#include "QVAccountPreferences.h"
#include "QVBookmarkTableView.h"
#include "QVDataManager.h"
#include "QVMenuHelper.h"
#include "ServiceFactory.h"
#include "ServicesOutlineViewController.h"
#include "SkimlarkModel.h"
#include "SmartFolderHooks.h"
#include "TabBar.h"
#include "TemporaryHome.h"
#include "UserDefaults.h"
#include "WindowDriving.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

namespace {

// Both addresses point at the local machine, so nothing here depends on a network.
const QString StoryURL = QStringLiteral("http://127.0.0.1:9/larks/morning");
const QString HelpURL = QStringLiteral("http://127.0.0.1:9/help/index.html");

// A message box is a top-level window even when it has a parent, so this list is where to find it.
// Hidden boxes are passed over, and null means no alert is up yet, which lets the tests poll.
QMessageBox* shownAlert() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
            return box;
    return nullptr;
}

} // namespace

// A desktop with no browser and no mail program: xdg-open is there but can open nothing. The
// commands that hand an address to the desktop say so in an alert, with the address to copy.
class TestNoBrowserWindow : public QObject {
    Q_OBJECT

    std::unique_ptr<SettingsFolder> m_dir;
    std::unique_ptr<QVDataManager> m_dataManager;
    std::shared_ptr<AppController> m_controller;
    // Belongs to the data manager's context, so the pointer is good from init() until cleanup()
    // ends the program.
    FeedStory* m_story = nullptr;
    // The PATH from before the first test, used to build each test's own PATH and to restore it.
    QByteArray m_path;

    MainWindowController* window() const { return m_controller->mainWindowController(); }
    // Everything the fake xdg-open has logged in this test. Empty when it has not run, as the log
    // then cannot be opened. The file name has to match the one given to installFakeXdgOpen().
    QString opened() const {
        QFile log(QDir(m_dir->path()).filePath(QStringLiteral("opened.log")));
        return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
    }

    // The story shown, as a click in the source list and the article list shows it.
    bool showStory() {
        ServicesOutlineViewController* outline = window()->servicesOutline();
        // Smart Folders has position -99 and Feeds has 1, so Feeds is the second top-level row.
        const QModelIndex accountRow = outline->index(1, 0);
        for (int r = 0; r < outline->rowCount(accountRow); ++r)
            if (outline->index(r, 0, accountRow).data().toString() == QLatin1String("Larks"))
                clickRow(qobject_cast<QAbstractItemView*>(window()->servicesPanelView()),
                         outline->index(r, 0, accountRow));
        BookmarksPanelViewController* list = window()->bookmarksPanel()->bookmarksPanelViewController();
        int row = -1;
        // The list may fill some time after the click. The condition stores the row as it looks,
        // so the row is valid once the wait succeeds.
        if (!QTest::qWaitFor([&] { return (row = list->rowOfBookmark(m_story)) >= 0; }, 10000))
            return false;
        window()->bookmarksPanel()->bookmarksTableView()->selectRowIndexes({row});
        // The commands act on the selected article, so this waits until the list reports exactly
        // this story.
        return QTest::qWaitFor([&] { return list->selectedObjects() == QList<Bookmark*>{m_story}; }, 5000);
    }

private Q_SLOTS:
    // Read once, before init() changes it, so that the fake folders do not pile up in PATH from
    // test to test.
    void initTestCase() { m_path = qgetenv("PATH"); }

    // The temporary home and the fake xdg-open come first, so that the store, the settings and the
    // controller made afterwards already find them in place.
    void init() {
        m_dir = std::make_unique<SettingsFolder>();
        QVERIFY(m_dir->isValid());
        QVERIFY(useTemporaryHome(*m_dir));
        // The desktop's xdg-open when nothing is set up: it says so on its error output and ends with 3.
        QVERIFY(installFakeXdgOpen(m_dir->path(), QDir(m_dir->path()).filePath(QStringLiteral("opened.log")),
                                   3, m_path));

        // Reset here and again in cleanup(), so that no account preferences pass from one test's
        // store to the next.
        QVAccountPreferences::resetAccounts();
        m_dataManager =
            std::make_unique<QVDataManager>(QDir(m_dir->path()).filePath(QStringLiteral("files")));
        ManagedObjectContext* context = m_dataManager->managedObjectContext();
        auto* smart = context->insertNewObject<Account>(Account::EntityName);
        smart->setTitle(QStringLiteral("Smart Folders"));
        smart->setServiceType(Account::SmartFolders);
        // Sorts ahead of the feed account; showStory() counts on that when it takes row 1.
        smart->setPos(-99);
        auto* account = context->insertNewObject<Account>(Account::EntityName);
        account->setTitle(QStringLiteral("Feeds"));
        account->setServiceType(Account::LocalRSS);
        account->setPos(1);
        account->setIs_expanded(true);
        auto* feed = context->insertNewObject<Feed>(Feed::EntityName);
        feed->setTitle(QStringLiteral("Larks"));
        feed->setPos(0);
        feed->setFolder_id(QStringLiteral("http://127.0.0.1:9/larks.xml"));
        account->addToMany(QStringLiteral("folders"), feed);
        m_story = context->insertNewObject<FeedStory>(FeedStory::EntityName);
        // The story is tied to its feed and, separately, to the account.
        m_story->setFeed(feed);
        m_story->setToOne(QStringLiteral("account"), account);
        m_story->setTitle(QStringLiteral("Morning song"));
        m_story->setUrl(StoryURL);
        m_story->setDate_added(QDateTime::currentDateTime().addSecs(-600));
        m_story->setHtml(QStringLiteral("<p>The lark sings at dawn.</p>"));
        // Saved before the controller starts, so that the program finds the accounts in the store
        // as it would on a normal launch.
        QVERIFY(context->save());

        // Sets the address the Help command is expected to open, before the controller is made.
        UserDefaults::standardUserDefaults().setObject(HelpURL, QStringLiteral("HelpPageURL"));
        m_controller = quietController(*m_dataManager);
        m_controller->setupApp();
        m_controller->applicationDidFinishLaunching();
        QVERIFY(QTest::qWaitForWindowExposed(window()->mainWindow()));
    }

    void cleanup() {
        // The tests leave their alert open, and a failed check may do so as well. It is closed
        // before the program is ended.
        if (QMessageBox* box = shownAlert())
            box->done(0);
        QVERIFY(endProgram(m_controller, m_dataManager));
        QVAccountPreferences::resetAccounts();
        qputenv("PATH", m_path);
        // The folder goes last, after the program and the store that keep their files in it.
        m_dir.reset();
    }

    // Each command through the window's menu: the alert names what is missing and shows the
    // address, selectable.
    void commandsSayWhatIsMissing_data() {
        QTest::addColumn<QString>("menu");
        QTest::addColumn<QString>("item");
        QTest::addColumn<bool>("needsStory");
        QTest::addColumn<QString>("missing");
        QTest::addColumn<QString>("address");
        // Help works without an article, so this row skips showStory().
        QTest::newRow("Help") << "Help"
                              << "Skimlark Help" << false << "No web browser is set up on this desktop"
                              << HelpURL;
        QTest::newRow("Open in Default Browser")
            << "Item"
            << "Open in Default Browser" << true << "No web browser is set up on this desktop" << StoryURL;
        // The same address as in the row above, reached through another menu.
        QTest::newRow("Open in Browser")
            << "Sharing"
            << "Open in Browser" << true << "No web browser is set up on this desktop" << StoryURL;
        // The link has no recipient, and the space in "Morning song" is written as %20. The
        // address is compared as a beginning only, so text may follow the subject.
        QTest::newRow("E-mail Link") << "Sharing"
                                     << "E-mail Link..." << true
                                     << "No e-mail program is set up on this desktop"
                                     << "mailto:?subject=Morning%20song";
    }

    void commandsSayWhatIsMissing() {
        QFETCH(QString, menu);
        QFETCH(QString, item);
        QFETCH(bool, needsStory);
        QFETCH(QString, missing);
        QFETCH(QString, address);
        if (needsStory)
            QVERIFY(showStory());
        window()->mainWindow()->activateWindow();
        QVERIFY(chooseMenuItem(menu, item));
        QMessageBox* alert = nullptr;
        // xdg-open is a separate process and the alert can come only after it has failed. The wait
        // keeps the event loop running meanwhile.
        QVERIFY(QTest::qWaitFor([&] { return (alert = shownAlert()) != nullptr; }, 20000));
        // Shows that the address really was handed to xdg-open before the alert was raised.
        QVERIFY(opened().startsWith(address));
        QCOMPARE(alert->text(), missing);
        QVERIFY2(alert->informativeText().contains(address), qPrintable(alert->informativeText()));
        // These are the words of xdg-open itself, so the alert has to pass on its error output.
        QVERIFY(alert->informativeText().contains(QStringLiteral("no method available")));
        // The object name Qt gives the label of the informative text. The label exists only once
        // such text is set, hence the check for null.
        auto* details = alert->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
        QVERIFY(details);
        QVERIFY(details->textInteractionFlags() & Qt::TextSelectableByMouse);
        // With the main window as its parent, the alert stays above it.
        QCOMPARE(alert->parentWidget(), window()->mainWindow());
    }

    // A double-click on an article opens it in the browser: none is set up, and the alert says so.
    void doubleClickedArticleSaysWhatIsMissing() {
        QVERIFY(showStory());
        window()->mainWindow()->activateWindow();
        QVBookmarkTableView* table = window()->bookmarksPanel()->bookmarksTableView();
        const int row = window()->bookmarksPanel()->bookmarksPanelViewController()->rowOfBookmark(m_story);
        QVERIFY(row >= 0);
        // visualRect() is in viewport coordinates, so the double-click goes to the viewport and
        // not to the table itself.
        const QPoint at = table->visualRect(table->model()->index(row, 0)).center();
        QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, at);
        QMessageBox* alert = nullptr;
        QVERIFY(QTest::qWaitFor([&] { return (alert = shownAlert()) != nullptr; }, 20000));
        QVERIFY(opened().startsWith(StoryURL));
        QCOMPARE(alert->text(), QStringLiteral("No web browser is set up on this desktop"));
        QVERIFY2(alert->informativeText().contains(StoryURL), qPrintable(alert->informativeText()));
    }

    // Logging in to Feedly from Preferences > Accounts: the sign-in page cannot open, and the alert
    // gives its address to open by hand.
    void signInGivesTheAddress() {
        window()->mainWindow()->activateWindow();
        QVERIFY(chooseMenuItem(QStringLiteral("Edit"), QStringLiteral("Preferences...")));
        PreferencesWindowController* preferences = m_controller->preferencesWindowController();
        preferences->toolbarItem(QStringLiteral("AccountsPreferences"))->trigger();
        // Null if triggering the toolbar item did not bring up the accounts pane.
        auto* pane = dynamic_cast<AccountsPreferencesViewController*>(preferences->selectedViewController());
        QVERIFY(pane);
        QVERIFY(QTest::qWaitForWindowExposed(preferences->window()));
        QTest::mouseClick(pane->view()->findChild<QPushButton*>(QStringLiteral("addAccountButton")),
                          Qt::LeftButton);
        QVERIFY(pane->addAccountWindow() && QTest::qWaitForWindowExposed(pane->addAccountWindow()));
        // The service has to be picked first: the login button that is clicked next acts on that
        // choice.
        QTest::mouseClick(pane->tabBar()->findChild<QToolButton*>(QStringLiteral("feedlyTemplate")),
                          Qt::LeftButton);
        QTest::mouseClick(pane->loginButton(), Qt::LeftButton);
        QMessageBox* alert = nullptr;
        QVERIFY(QTest::qWaitFor([&] { return (alert = shownAlert()) != nullptr; }, 20000));
        // The sign-in address is not known beforehand. It is taken from the log, without its line
        // end, and then looked for in the alert.
        const QString page = opened().trimmed();
        // Also rules out an empty log, for which the contains() check below would succeed with any
        // text.
        QVERIFY(page.startsWith(QStringLiteral("http")));
        QCOMPARE(alert->text(), QStringLiteral("No web browser is set up on this desktop"));
        QVERIFY(alert->informativeText().startsWith(
            QStringLiteral("To sign in, open this address in a web browser by hand:")));
        QVERIFY(alert->informativeText().contains(page));
        auto* details = alert->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
        QVERIFY(details && (details->textInteractionFlags() & Qt::TextSelectableByMouse));
        pane->closeAddAccount();
    }
};

// Written out instead of using QTEST_MAIN, because prepareProcess() has to run before the
// QApplication is made. The entity classes and services are registered before the tests run, since
// init() creates accounts and feeds. The test object is destroyed before the application.
int main(int argc, char** argv) {
    articlepagetest::prepareProcess();
    QApplication app(argc, argv);
    ArticlePaneLoader::setModulePath(QStringLiteral(SKIM_ARTICLEPANE_MODULE));
    SkimlarkModel::registerEntityClasses();
    ServiceFactory::registerWithAccounts();
    SmartFolderHooks::install();
    TestNoBrowserWindow test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_nobrowserwindow.moc"
