#pragma once

#include "Account.h"
#include "AppController.h"
#include "ArticlePaneLoader.h"
#include "ArticleView/ArticlePageTestSupport.h"
#include "ArticleViewController.h"
#include "Bookmark.h"
#include "BookmarkActions.h"
#include "BookmarksPanelView.h"
#include "BookmarksPanelViewController.h"
#include "MainWindowController.h"
#include "OutlineRows.h"
#include "ManagedObjectContext.h"
#include "QuietController.h"
#include "QVAccountPreferences.h"
#include "QVBookmarkTableView.h"
#include "QVDataManager.h"
#include "QVMenuHelper.h"
#include "QVSyncManager.h"
#include "QVWebView.h"
#include "ServiceFactory.h"
#include "ServicesOutlineViewController.h"
#include "SkimlarkModel.h"
#include "SmartFolderHooks.h"
#include "TemporaryHome.h"
#include "UserDefaults.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QMainWindow>
#include <QMenu>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <atomic>
#include <memory>

// A service's loopback fakes as a window test drives them.
struct ServiceFake {
    virtual ~ServiceFake() = default;
    int type = 0;
    QString username, secret;
    // Points the program's settings at the fakes.
    virtual void configure() = 0;
    // What signing in keeps besides the secret (another token, its expiry); false when the keyring
    // would not take it.
    virtual bool signIn(Account*) { return true; }

protected:
    static void setSetting(const QString& key, const QString& value) {
        UserDefaults::standardUserDefaults().setObject(value, key);
    }
};

// The whole program over a temporary home, driven as a user drives it: the real controller, store,
// sync scheduler and article pane, one stored account syncing from loopback fakes, and the menus,
// the source list and the article list worked through clicks and menu items.
class SyncWindow {
public:
    static constexpr int Wait = 60000;

    // File > Sync, Item > Mark as Favorite, Item > Mark as Read, Edit > Delete.
    enum Tag { SyncTag = 0, FavoriteTag = 503, ReadTag = 504, DeleteTag = 202 };

    SyncWindow() {
        if (!m_dir.isValid() || !useTemporaryHome(m_dir))
            qFatal("no temporary home");
        QVAccountPreferences::resetAccounts();
        m_dataManager = std::make_unique<QVDataManager>(QDir(m_dir.path()).filePath(QStringLiteral("files")));
        auto online = m_online;
        BookmarkActions::setReachabilityCheck([online] { return online->load(); });
    }
    ~SyncWindow() {
        if (m_dataManager)
            end();
        QVAccountPreferences::resetAccounts();
    }

    // Ends the program as quitting does; false when the work using the store did not end.
    bool end() {
        BookmarkActions::setReachabilityCheck({});
        return endProgram(controller, m_dataManager);
    }

    ManagedObjectContext* context() const { return m_dataManager->managedObjectContext(); }

    // A new account of the fake's service as signing in leaves it: titled, positioned, its secrets in
    // the keyring. Null when the keyring would not take them.
    Account* addAccount(ServiceFake& fake) {
        auto* account = context()->insertNewObject<Account>(Account::EntityName);
        account->setTitle(QStringLiteral("Account of %1").arg(fake.username));
        account->setServiceType(fake.type);
        account->setPos(1);
        account->setUsername(fake.username);
        if (!account->setTokenSecret(fake.secret) || !fake.signIn(account) || !context()->save())
            return nullptr;
        return account;
    }

    // Starts the program and waits for its window; no sync starts by itself.
    bool start() {
        auto online = m_online;
        controller = quietController(*m_dataManager, [online] { return online->load(); });
        controller->setupApp();
        controller->applicationDidFinishLaunching();
        if (QTimer* timer = controller->syncManager()->timer())
            timer->stop();
        return QTest::qWaitForWindowExposed(window()->mainWindow());
    }

    void setOnline(bool online) { m_online->store(online); }

    MainWindowController* window() const { return controller->mainWindowController(); }
    QTreeView* outlineView() const { return qobject_cast<QTreeView*>(window()->servicesPanelView()); }
    ServicesOutlineViewController* outline() const { return window()->servicesOutline(); }
    BookmarksPanelViewController* list() const {
        return window()->bookmarksPanel()->bookmarksPanelViewController();
    }

    // Opens the menu as the user does (its items are validated then) and picks the item with that
    // tag, or File > Sync; false when it is missing or disabled.
    bool choose(const QString& menu, int tag) {
        QAction* item = tag == SyncTag ? QVMenuHelper::menuItemWithTitle(QStringLiteral("Sync"), menu)
                                       : QVMenuHelper::menuItemWithTag(tag, menu);
        if (!item)
            return false;
        Q_EMIT QVMenuHelper::menuForTitle(menu)->aboutToShow();
        if (!item->isEnabled())
            return false;
        item->trigger();
        return true;
    }
    // The item's text as the opened menu shows it.
    QString itemText(const QString& menu, int tag) {
        QAction* item = QVMenuHelper::menuItemWithTag(tag, menu);
        if (!item)
            return QString();
        Q_EMIT QVMenuHelper::menuForTitle(menu)->aboutToShow();
        return item->text();
    }

    // File > Sync, waited out; false when it did not start or end.
    bool sync() {
        if (!choose(QStringLiteral("File"), SyncTag) || !controller->syncManager()->isSyncing())
            return false;
        return QTest::qWaitFor([this] { return !controller->syncManager()->isSyncing(); }, Wait);
    }

    QModelIndex rowOf(const ManagedObject* object) const { return outlineRowOf(outline(), object); }
    qint64 countShown(const ManagedObject* object) const {
        return rowOf(object).data(ServicesOutlineViewController::BookmarkCountRole).toLongLong();
    }
    bool errorShown(const Account* account) const {
        return rowOf(account).data(ServicesOutlineViewController::SyncErrorRole).isValid();
    }

    // Opens the rows above it, then clicks the object's row in the source list.
    bool clickRowOf(const ManagedObject* object) {
        const QModelIndex row = rowOf(object);
        if (!row.isValid())
            return false;
        for (QModelIndex above = row.parent(); above.isValid(); above = above.parent())
            outlineView()->expand(above);
        clickRow(outlineView(), row);
        return QTest::qWaitFor([&] { return outlineView()->selectionModel()->isSelected(rowOf(object)); },
                               Wait);
    }

    // The listed bookmarks, section headers left out.
    QList<Bookmark*> listed() const {
        QList<Bookmark*> out;
        for (int r = 0; r < list()->rowCount(); ++r)
            if (!list()->isGroupRow(r))
                out.append(list()->bookmarkAtRow(r));
        return out;
    }
    // Clicks the bookmark's row in the article list; false when it is not listed or not selected.
    bool clickListed(Bookmark* bookmark) {
        for (int r = 0; r < list()->rowCount(); ++r) {
            if (!list()->isGroupRow(r) && list()->bookmarkAtRow(r) == bookmark) {
                clickRow(window()->bookmarksPanel()->bookmarksTableView(), list()->index(r, 0));
                return QTest::qWaitFor(
                    [&] { return list()->selectedObjects() == QList<Bookmark*>{bookmark}; }, Wait);
            }
        }
        return false;
    }

    // The article pane once made from its module; null when it could not be.
    ArticleViewController* page() {
        articlepagetest::waitInEventLoop(
            [this] { return window()->articlePane() || !window()->articlePaneError().isEmpty(); }, Wait);
        return window()->articleViewController();
    }
    static QString pageText(ArticleViewController* page, const QString& script) {
        return articlepagetest::evaluate(page->webView()->page(), script).toString();
    }
    static QString pageTitle(ArticleViewController* page) {
        return pageText(page, QStringLiteral("document.getElementById('ir_article_title').textContent"));
    }
    static QString pageBody(ArticleViewController* page) {
        return pageText(page, QStringLiteral("document.body.textContent"));
    }

    // The open question box, answered with the button of that title; false when none is open.
    static bool answerQuestion(const QString& button) {
        QMessageBox* box = nullptr;
        if (!QTest::qWaitFor(
                [&] {
                    for (QWidget* w : QApplication::topLevelWidgets())
                        if ((box = qobject_cast<QMessageBox*>(w)) && box->isVisible())
                            return true;
                    return false;
                },
                Wait))
            return false;
        for (QAbstractButton* b : box->buttons()) {
            if (b->text() == button) {
                QTest::mouseClick(b, Qt::LeftButton);
                return true;
            }
        }
        return false;
    }

    int offlineOperations(Account* account) const {
        int n = 0;
        for (ManagedObject* o : account->toMany(QStringLiteral("offlineOperations")))
            n += !o->isDeleted();
        return n;
    }

    std::shared_ptr<AppController> controller;

private:
    SettingsFolder m_dir;
    std::unique_ptr<QVDataManager> m_dataManager;
    std::shared_ptr<std::atomic<bool>> m_online = std::make_shared<std::atomic<bool>>(true);
};

// The program's process as the window tests need it: the web engine's settings, the real article
// pane module, the model's classes and the services.
#define SYNCWINDOW_TEST_MAIN(TestClass)                                                                      \
    int main(int argc, char** argv) {                                                                        \
        articlepagetest::prepareProcess();                                                                   \
        QApplication app(argc, argv);                                                                        \
        ArticlePaneLoader::setModulePath(QStringLiteral(SKIM_ARTICLEPANE_MODULE));                           \
        SkimlarkModel::registerEntityClasses();                                                              \
        ServiceFactory::registerWithAccounts();                                                              \
        SmartFolderHooks::install();                                                                         \
        TestClass test;                                                                                      \
        return QTest::qExec(&test, argc, argv);                                                              \
    }
