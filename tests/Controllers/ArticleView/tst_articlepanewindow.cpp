#include "ArticlePageTestSupport.h"
#include "ArticleViewController.h"
#include "FeedStory.h"
#include "MainMenu.h"
#include "MainWindowController.h"
#include "MenuTags.h"
#include "../SourceList/SourceListFixture.h"

#include <QAction>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>

// The article pane in the real main window: made with the window, its web views only once the
// window is on screen, and an article handed to the window shows in the page.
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
        SKIM_REQUIRE_SERVICE(QTest::qWaitFor([&] { return pane->isViewLoaded(); }, 20000), "The web engine");
        QVERIFY(pane->view()->isAncestorOf(pane->webView()));

        QSignalSpy filled(pane, &ArticleViewController::pageFilled);
        window.showBookmark(story);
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
