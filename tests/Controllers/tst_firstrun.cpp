#include "Account.h"
#include "AppController.h"
#include "ArticleView/ArticlePageTestSupport.h"
#include "ArticlePaneLoader.h"
#include "ArticleViewController.h"
#include "BookmarksPanelView.h"
#include "BookmarksPanelViewController.h"
#include "CNBaseView.h"
#include "FakeHttpServer.h"
#include "Feed.h"
#include "FeedStory.h"
#include "MainWindowController.h"
#include "OutlineRows.h"
#include "ManagedObjectContext.h"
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
#include "SubscriptionWindowController.h"
#include "TemporaryHome.h"
#include "UserDefaults.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QEventLoop>
#include <QLocale>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <QtMath>
#include <functional>
#include <memory>

namespace {

constexpr int LocalRSSType = 7;
constexpr int Wait = 30000;

// Three items, newest first in the document, dated the last hours (older ones would fall out of
// the account's keep period).
QByteArray feedDocument() {
    QByteArray items;
    const QStringList titles{QStringLiteral("Third light"), QStringLiteral("Second light"),
                             QStringLiteral("First light")};
    for (int i = 0; i < titles.size(); ++i) {
        const QString link = QStringLiteral("http://example.com/times/%1").arg(3 - i);
        const QString date = QLocale::c().toString(QDateTime::currentDateTimeUtc().addSecs(-3600 * (i + 1)),
                                                   QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'"));
        items += QStringLiteral("<item><title>%1</title><link>%2</link><guid>%2</guid><pubDate>%3</pubDate>"
                                "<description>Story %4 of the loopback feed.</description></item>")
                     .arg(titles.at(i), link, date)
                     .arg(3 - i)
                     .toUtf8();
    }
    return "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Loopback Times</title>"
           "<link>http://example.com/times</link>" +
           items + "</channel></rss>";
}

// Opens a menu as the user does (its items are validated then) and picks an item.
bool chooseMenuItem(const QString& menu, const QString& title) {
    QAction* item = QVMenuHelper::menuItemWithTitle(title, menu);
    if (!item)
        return false;
    Q_EMIT QVMenuHelper::menuForTitle(menu)->aboutToShow();
    if (!item->isEnabled())
        return false;
    item->trigger();
    return true;
}

bool waitInEventLoop(const std::function<bool()>& condition) {
    return articlepagetest::waitInEventLoop(condition, Wait);
}

// Something other than the background is painted below the placeholder's icon.
bool textDrawnUnderIcon(CNBaseView* view) {
    const QImage image = view->grab().toImage();
    const double iconBottom =
        (view->height() + view->icon().deviceIndependentSize().height()) / 2.0 - view->iconVerticalOffset();
    const QRgb background = image.pixel(0, image.height() - 1);
    for (int y = qCeil(iconBottom) + 1; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != background)
                return true;
    return false;
}

} // namespace

// A new user's first road through the program: from an empty store, the launch sheet enables the
// built-in feed account, File > Add Feed Subscription... subscribes to a feed on a loopback server,
// File > Sync refreshes it, and the feed's articles are listed and read in the article page.
class TestFirstRun : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<SettingsFolder> m_dir;
    std::unique_ptr<FakeHttpServer> m_server;
    std::unique_ptr<QVDataManager> m_dataManager;
    std::shared_ptr<AppController> m_controller;

    MainWindowController* window() const { return m_controller->mainWindowController(); }
    QTreeView* outlineView() const { return qobject_cast<QTreeView*>(window()->servicesPanelView()); }
    ServicesOutlineViewController* outline() const { return window()->servicesOutline(); }

    QModelIndex rowOf(const ManagedObject* object) const { return outlineRowOf(outline(), object); }

    qint64 unreadShown(const ManagedObject* object) const {
        return rowOf(object).data(ServicesOutlineViewController::BookmarkCountRole).toLongLong();
    }

    QList<Account*> feedAccounts() {
        QList<Account*> found;
        for (Account* account : m_controller->accounts())
            if (account->serviceType() == LocalRSSType)
                found.append(account);
        return found;
    }

    // The article rows of the list, section headers left out.
    QList<int> articleRows() const {
        BookmarksPanelViewController* list = window()->bookmarksPanel()->bookmarksPanelViewController();
        QList<int> rows;
        for (int r = 0; r < list->rowCount(); ++r)
            if (!list->isGroupRow(r))
                rows.append(r);
        return rows;
    }

private Q_SLOTS:
    void init() {
        m_dir = std::make_unique<SettingsFolder>();
        QVERIFY(m_dir->isValid());
        QVERIFY(useTemporaryHome(*m_dir));
        QVAccountPreferences::resetAccounts();
        m_server = std::make_unique<FakeHttpServer>();
        m_server->route("GET", "/times.xml", FakeHttpReply::text(feedDocument(), "application/rss+xml"));
        m_dataManager =
            std::make_unique<QVDataManager>(QDir(m_dir->path()).filePath(QStringLiteral("files")));
    }

    void cleanup() {
        QVERIFY(endProgram(m_controller, m_dataManager));
        m_server.reset();
        QVAccountPreferences::resetAccounts();
        m_dir.reset();
    }

    void emptyStartToReadingAFeed() {
        // As the program starts, with the network taken as reachable and the default feed reader
        // question kept away (it would sit on the window as a second sheet).
        m_controller = std::make_shared<AppController>(*m_dataManager, UserDefaults::standardUserDefaults());
        m_controller->setStartupDelays({0, 0, 24 * 3600 * 1000});
        m_controller->setReachabilityCheck([] { return true; });
        m_controller->setTerminateHandler([] {});
        m_controller->setupApp();
        m_controller->applicationDidFinishLaunching();
        QVERIFY(QTest::qWaitForWindowExposed(window()->mainWindow()));
        QVERIFY(feedAccounts().isEmpty());

        // The launch sheet: Built-in RSS, Enable.
        QDialog* sheet = nullptr;
        QTRY_VERIFY((sheet = m_controller->addAccountPanel()) && sheet->isVisible());
        QCOMPARE(sheet->parentWidget(), window()->mainWindow());
        auto* builtIn = sheet->findChild<QAbstractButton*>(QStringLiteral("localRSSTemplate"));
        QVERIFY(builtIn);
        QTest::mouseClick(builtIn, Qt::LeftButton);
        auto* enable = sheet->findChild<QPushButton*>(QStringLiteral("loginButton"));
        QVERIFY(enable);
        QCOMPARE(enable->text(), QStringLiteral("Enable"));
        QTest::mouseClick(enable, Qt::LeftButton);
        QTRY_VERIFY(!sheet->isVisible());
        QCOMPARE(feedAccounts().size(), 1);
        Account* account = feedAccounts().first();
        QVERIFY(rowOf(account).isValid());
        QVERIFY(rowOf(account).data(ServicesOutlineViewController::IsAccountRowRole).toBool());

        // File > Add Feed Subscription...: the address typed, Add pressed.
        QVERIFY(chooseMenuItem(QStringLiteral("File"), QStringLiteral("Add Feed Subscription...")));
        SubscriptionWindowController* subscribe = window()->subscriptionWindowController();
        QVERIFY(subscribe);
        QTRY_VERIFY(subscribe->window()->isVisible());
        QCOMPARE(subscribe->selectedAccount(), account);
        const QString address = m_server->url(QStringLiteral("/times.xml")).toString();
        QTest::keyClicks(subscribe->urlTextField(), address);
        QTest::mouseClick(subscribe->acceptButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(
            !subscribe->window()->isVisible() || !subscribe->errorTextField()->isHidden(), Wait);
        QVERIFY2(subscribe->errorTextField()->isHidden(), qPrintable(subscribe->errorTextField()->text()));
        QCOMPARE(account->feeds().size(), 1);
        auto* feed = static_cast<Feed*>(account->feeds().first());
        QCOMPARE(feed->title(), QStringLiteral("Loopback Times"));
        QCOMPARE(feed->folder_id(), address);

        // File > Sync refreshes it against the server; nothing is listed twice.
        const int fetchesBefore = m_server->requests().size();
        QVERIFY(chooseMenuItem(QStringLiteral("File"), QStringLiteral("Sync")));
        QTRY_VERIFY_WITH_TIMEOUT(!m_controller->syncManager()->isSyncing(), Wait);
        QVERIFY(m_server->requests().size() > fetchesBefore);
        QVERIFY2(!account->hasError(), qPrintable(account->syncErrorDescription()));

        // The feed's row below the account with its unread count.
        if (!outlineView()->isExpanded(rowOf(account))) {
            clickRow(outlineView(), rowOf(account));
            QTest::keyClick(outlineView(), Qt::Key_Plus);
        }
        QTRY_VERIFY(rowOf(feed).isValid());
        QVERIFY(outlineView()->isExpanded(rowOf(account)));
        QCOMPARE(rowOf(feed).data().toString(), QStringLiteral("Loopback Times"));
        QTRY_COMPARE(unreadShown(feed), qint64(3));

        // Selecting the feed lists its three articles, newest first.
        clickRow(outlineView(), rowOf(feed));
        BookmarksPanelView* pane = window()->bookmarksPanel();
        BookmarksPanelViewController* list = pane->bookmarksPanelViewController();
        QTRY_COMPARE(articleRows().size(), 3);
        QStringList titles;
        for (int row : articleRows())
            titles.append(list->bookmarkAtRow(row)->title());
        QCOMPARE(titles, (QStringList{QStringLiteral("Third light"), QStringLiteral("Second light"),
                                      QStringLiteral("First light")}));

        // Clicking the first one shows it in the article page and marks it read: the feed's count
        // drops to 2.
        // The pane comes from its module once the window has gone idle on screen.
        QVERIFY(waitInEventLoop(
            [this] { return window()->articlePane() || !window()->articlePaneError().isEmpty(); }));
        QVERIFY2(window()->articlePane(), qPrintable(window()->articlePaneError()));
        ArticleViewController* page = window()->articleViewController();
        QVERIFY(page);
        SKIM_REQUIRE_SERVICE(waitInEventLoop([page] { return page->isViewLoaded(); }), "The web engine");
        // With no article chosen yet, the pane shows its icon with the line under it.
        CNBaseView* empty = page->articleBackgroundView();
        // The pane may still be coming in when its module has loaded.
        QTRY_VERIFY_WITH_TIMEOUT(empty->isVisible(), 10000);
        QVERIFY(!page->webView()->isVisible());
        QCOMPARE(empty->text(), QStringLiteral("No item selected"));
        QVERIFY(!empty->icon().isNull());
        QVERIFY(textDrawnUnderIcon(empty));
        QSignalSpy filled(page, &ArticleViewController::pageFilled);
        Bookmark* first = list->bookmarkAtRow(articleRows().first());
        QVERIFY(!first->is_archived());
        clickRow(pane->bookmarksTableView(), list->index(articleRows().first(), 0));
        SKIM_REQUIRE_SERVICE(filled.wait(Wait), "The web engine");
        QCOMPARE(page->bookmark(), first);
        QVERIFY(page->webView()->isVisible());
        QCOMPARE(articlepagetest::evaluate(
                     page->webView()->page(),
                     QStringLiteral("document.getElementById('ir_article_title').textContent"))
                     .toString(),
                 QStringLiteral("Third light"));
        QVERIFY(
            articlepagetest::evaluate(page->webView()->page(), QStringLiteral("document.body.textContent"))
                .toString()
                .contains(QStringLiteral("Story 3 of the loopback feed.")));
        QTRY_COMPARE(list->selectedObjects(), QList<Bookmark*>{first});
        QTRY_VERIFY_WITH_TIMEOUT(first->is_archived(), Wait);
        QTRY_COMPARE(unreadShown(feed), qint64(2));
        QCOMPARE(articleRows().size(), 3); // read articles stay listed
    }
};

int main(int argc, char** argv) {
    articlepagetest::prepareProcess(); // as the program: shared OpenGL contexts, no sandbox as root
    QApplication app(argc, argv);
    ArticlePaneLoader::setModulePath(QStringLiteral(SKIM_ARTICLEPANE_MODULE));
    SkimlarkModel::registerEntityClasses();
    ServiceFactory::registerWithAccounts();
    SmartFolderHooks::install();
    TestFirstRun test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_firstrun.moc"
