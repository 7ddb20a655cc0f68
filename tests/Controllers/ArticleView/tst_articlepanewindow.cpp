#include "ArticlePageTestSupport.h"
#include "ArticleViewController.h"
#include "BookmarksPanelView.h"
#include "BookmarksPanelViewController.h"
#include "FeedStory.h"
#include "MainMenu.h"
#include "MainWindowController.h"
#include "MenuTags.h"
#include "QVBookmarkTableView.h"
#include "ServicesOutlineViewController.h"
#include "../SourceList/SourceListFixture.h"

#include <QAction>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTreeView>

// The article pane in the real main window: made with the window, its web views only once the
// window is on screen, and the article picked in the source list and the article list shows in the page.
class TestArticlePaneWindow : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void articleShowsInTheWindow() {
        SourceListFixture store;
        Account* account = store.feedAccount();
        Feed* feed = store.feed(account, QStringLiteral("Field notes"));
        auto* story = store.main->insertNewObject<FeedStory>(FeedStory::EntityName);
        story->setFeed(feed);
        story->setToOne(QStringLiteral("account"), account);
        story->setTitle(QStringLiteral("Larks <em>return</em>"));
        story->setUrl(QStringLiteral("https://example.com/larks"));
        story->setDate_added(QDateTime::currentDateTime());
        story->setHtml(QStringLiteral("<p>They sing as they climb.</p>"));

        UserDefaults defaults(store.dir.filePath(QStringLiteral("window.ini")));
        auto* menuBar = new QMenuBar;
        MainWindowController window({account}, menuBar, defaults);
        MainMenu menu(menuBar, &window);
        menutags::setupMenuTags();
        ArticleViewController* pane = window.articleViewController();
        QVERIFY(pane);
        QCOMPARE(window.articleView(), pane->view());
        QCOMPARE(window.mainWindow()->findChild<QWidget*>(QStringLiteral("articleView")), pane->view());
        QVERIFY(!pane->isViewLoaded());

        window.showWindow();
        SKIM_REQUIRE_SERVICE(articlepagetest::waitInEventLoop([&] { return pane->isViewLoaded(); }, 20000),
                             "The web engine");
        QVERIFY(pane->view()->isAncestorOf(pane->webView()));

        // The feed in the source list, then its article in the list, as clicks would.
        ServicesOutlineViewController* outline = window.servicesOutline();
        std::function<QModelIndex(const QModelIndex&)> find = [&](const QModelIndex& parent) {
            for (int r = 0; r < outline->rowCount(parent); ++r) {
                const QModelIndex i = outline->index(r, 0, parent);
                if (i.data(ServicesOutlineViewController::RepresentedObjectRole).value<quintptr>() ==
                    quintptr(feed))
                    return i;
                if (const QModelIndex found = find(i); found.isValid())
                    return found;
            }
            return QModelIndex();
        };
        const QModelIndex feedRow = find(QModelIndex());
        QVERIFY(feedRow.isValid());
        auto* outlineView = qobject_cast<QTreeView*>(window.servicesPanelView());
        outlineView->selectionModel()->setCurrentIndex(feedRow, QItemSelectionModel::ClearAndSelect |
                                                                    QItemSelectionModel::Rows);
        BookmarksPanelViewController* list = window.bookmarksPanel()->bookmarksPanelViewController();
        QTRY_VERIFY_WITH_TIMEOUT(list->rowCount() >= 2, 20000);
        int articleRow = -1;
        for (int r = 0; r < list->rowCount(); ++r)
            if (!list->isGroupRow(r))
                articleRow = r;
        QVERIFY(articleRow >= 0);
        QSignalSpy filled(pane, &ArticleViewController::pageFilled);
        QVBookmarkTableView* table = window.bookmarksPanel()->bookmarksTableView();
        QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier,
                          table->visualRect(list->index(articleRow, 0)).center());
        SKIM_REQUIRE_SERVICE(filled.wait(30000), "The web engine");
        QCOMPARE(pane->bookmark(), story);
        QCOMPARE(articlepagetest::evaluate(
                     pane->webView()->page(),
                     QStringLiteral("document.getElementById('ir_article_title').textContent"))
                     .toString(),
                 story->title());
        QVERIFY(pane->webView()->isVisible());

        // View > Close Browser goes through the window's command chain to the pane.
        QAction* close = nullptr;
        for (QAction* item : menuBar->findChild<QMenu*>(QStringLiteral("View"))->actions())
            if (item->text() == u"Close Browser")
                close = item;
        QVERIFY(close);
        QCOMPARE(menutags::tag(close), 305);
        menu.validateAll();
        QVERIFY(!close->isEnabled());
        pane->showExternalBrowser();
        menu.validateAll();
        QVERIFY(close->isEnabled());
        close->trigger();
        QVERIFY(!pane->isExternalBrowserVisible());
        QVERIFY(pane->webView()->isVisible());
    }
};

int main(int argc, char** argv) {
    articlepagetest::prepareProcess();
    QApplication app(argc, argv);
    TestArticlePaneWindow t;
    return QTest::qExec(&t, argc, argv);
}
#include "tst_articlepanewindow.moc"
