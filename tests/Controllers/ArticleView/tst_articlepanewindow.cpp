/*
 * Drives the whole main window with the article pane loaded from a module, using menu items and
 * mouse clicks as a user would. The Window struct builds a store with one feed and one story, then
 * the window and its menu, and clickStory selects that story through both lists. Each test sets
 * the module path before showing the window, because the pane is made only afterwards, and then
 * waits for either a pane or an error text. The tests cover reading an article and its original
 * page, the browser and focus mode animations, and a module that cannot be found.
 */
#include "ArticlePageTestSupport.h"
#include "ArticlePaneLoader.h"
#include "ArticleViewControllerDelegate.h"
#include "BookmarksPanelView.h"
#include "BookmarksPanelViewController.h"
#include "FakeHttpServer.h"
#include "FeedStory.h"
#include "HTMLText.h"
#include "MainMenu.h"
#include "MainWindowController.h"
#include "MenuTags.h"
#include "PaneTransitions.h"
#include "QVBookmarkTableView.h"
#include "ServicesOutlineViewController.h"
#include "TestServices.h"
#include "../SourceList/SourceListFixture.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QSplitter>
#include <QTimer>
#include <QTreeView>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineView>
#include <memory>
#include <optional>
#include <unistd.h>

namespace {

// The script's value as text; the answer may come after the wait has given up, so it goes to
// shared state rather than to this frame.
QString pageText(QWebEngineView* view, const QString& script) {
    // The optional tells "not answered yet" from an answer that is itself empty.
    auto answer = std::make_shared<std::optional<QVariant>>();
    view->page()->runJavaScript(script, QWebEngineScript::MainWorld,
                                [answer](const QVariant& v) { *answer = v; });
    if (!QTest::qWaitFor([&] { return answer->has_value(); }, 20000))
        return QStringLiteral("<no answer>");
    // A script that throws, for example because an element is not there yet, gives an invalid
    // value and so an empty string. Callers can poll on that.
    return (*answer)->toString();
}

// The menu is found by object name and must exist, since the result of findChild is used
// unchecked. Only its direct items are searched, not those of submenus. The result is null when no
// item has the tag.
QAction* menuItem(QMenuBar* menuBar, const QString& menu, int tag) {
    for (QAction* item : menuBar->findChild<QMenu*>(menu)->actions())
        if (menutags::tag(item) == tag)
            return item;
    return nullptr;
}

} // namespace

// The article pane in the real main window, made from the real module through the program's loader
// once the window is on screen: the article picked in the source list and the article list shows in
// its page, and its menu commands answer. Without the module the pane says why and the rest works.
class TestArticlePaneWindow : public QObject {
    Q_OBJECT

    struct Window {
        // Members are built in this order and destroyed in reverse. The store comes first because
        // the account, the feed and the path of the settings file are taken from it.
        SourceListFixture store;
        Account* account = store.feedAccount();
        Feed* feed = store.feed(account, QStringLiteral("Field notes"));
        FeedStory* story = nullptr;
        UserDefaults defaults{store.dir.filePath(QStringLiteral("window.ini"))};
        QMenuBar* menuBar = new QMenuBar;
        std::unique_ptr<MainWindowController> window;
        // Holds a plain pointer to the window controller, so it is declared after it and goes away
        // before it.
        std::unique_ptr<MainMenu> menu;

        // The story is complete before the window controller is made, so the lists find it on
        // their first load.
        explicit Window(const QUrl& storyUrl) {
            story = store.main->insertNewObject<FeedStory>(FeedStory::EntityName);
            story->setFeed(feed);
            story->setToOne(QStringLiteral("account"), account);
            // The markup is deliberate: the article test expects the page to show "Larks return".
            story->setTitle(QStringLiteral("Larks <em>return</em>"));
            story->setUrl(storyUrl.toString());
            story->setDate_added(QDateTime::currentDateTime());
            story->setHtml(QStringLiteral("<p>They sing as they climb.</p>"));
            window = std::make_unique<MainWindowController>(QList<Account*>{account}, menuBar, defaults);
            menu = std::make_unique<MainMenu>(menuBar, window.get());
            // menuItem finds entries by these tags, so they are set once the menu has been built.
            menutags::setupMenuTags();
        }

        // The feed in the source list, then the story in the article list, as clicks would.
        bool clickStory() {
            ServicesOutlineViewController* outline = window->servicesOutline();
            // A std::function, because the lambda has to call itself to search the tree depth
            // first. A row matches when the object pointer in its data is that of the feed. An
            // invalid index means not found.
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
            if (!feedRow.isValid())
                return false;
            auto* outlineView = qobject_cast<QTreeView*>(window->servicesPanelView());
            // Replaces the selection with the whole row, which makes the article list load this
            // feed.
            outlineView->selectionModel()->setCurrentIndex(feedRow, QItemSelectionModel::ClearAndSelect |
                                                                        QItemSelectionModel::Rows);
            BookmarksPanelViewController* list = window->bookmarksPanel()->bookmarksPanelViewController();
            // Two rows are the least that can hold a group heading and the story below it.
            if (!QTest::qWaitFor([&] { return list->rowCount() >= 2; }, 20000))
                return false;
            int articleRow = -1;
            // Keeps the last row that is not a heading. With a single story in the store that is
            // the story.
            for (int r = 0; r < list->rowCount(); ++r)
                if (!list->isGroupRow(r))
                    articleRow = r;
            if (articleRow < 0)
                return false;
            QVBookmarkTableView* table = window->bookmarksPanel()->bookmarksTableView();
            // visualRect is in viewport coordinates, so the click must go to the viewport and not
            // to the table.
            QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier,
                              table->visualRect(list->index(articleRow, 0)).center());
            // The selection must be exactly this one story, and it may take some turns of the
            // event loop to get there.
            return QTest::qWaitFor([&] { return list->selectedObjects() == QList<Bookmark*>{story}; }, 5000);
        }
    };

private Q_SLOTS:
    // Runs after each test function, so a path set by one test does not reach the next.
    void cleanup() { ArticlePaneLoader::setModulePath(QString()); }

    void articleShowsInTheWindow() {
        FakeHttpServer server;
        // Served for View Original, which opens the story's own address in the second web view.
        server.route("GET", QStringLiteral("/larks"),
                     FakeHttpReply::text(QByteArrayLiteral("<html><body><p id='original'>The original"
                                                           "</p></body></html>"),
                                         QByteArrayLiteral("text/html")));
        ArticlePaneLoader::setModulePath(QStringLiteral(SKIM_ARTICLEPANE_MODULE));
        Window w(server.url(QStringLiteral("/larks")));
        MainWindowController& window = *w.window;
        // Nothing of the pane exists until the window is on screen; its place does.
        QVERIFY(!window.articlePane());
        QVERIFY(window.articleView());
        QCOMPARE(window.splitViewInner()->widget(1), window.articleView());

        window.showWindow();
        // Also stops at an error, so a failed load is reported with its reason below instead of as
        // a timeout.
        QVERIFY(articlepagetest::waitInEventLoop(
            [&] { return window.articlePane() || !window.articlePaneError().isEmpty(); }, 20000));
        ArticlePane* pane = window.articlePane();
        QVERIFY2(pane, qPrintable(window.articlePaneError()));
        SKIM_REQUIRE_SERVICE(articlepagetest::waitInEventLoop([&] { return pane->isViewLoaded(); }, 20000),
                             "The web engine");
        QVERIFY(window.articleView()->isAncestorOf(pane->view()));
        // Both web views are looked up by object name, which works only now that the pane has
        // loaded its view.
        auto* webView = window.articleView()->findChild<QWebEngineView*>(QStringLiteral("webView"));
        auto* externalWebView =
            window.articleView()->findChild<QWebEngineView*>(QStringLiteral("externalWebView"));
        QVERIFY(webView && externalWebView);

        QVERIFY(w.clickStory());
        QCOMPARE(pane->delegate().bookmark(), w.story);
        // Until the article is filled in, the element is missing or empty and pageText gives an
        // empty string, which the wait below relies on.
        const QString titleScript = QStringLiteral("document.getElementById('ir_article_title').textContent");
        // The page shows the title as plain text, its markup removed.
        const QString shownTitle = html::titleText(w.story->title());
        QCOMPARE(shownTitle, QStringLiteral("Larks return"));
        SKIM_REQUIRE_SERVICE(articlepagetest::waitInEventLoop(
                                 [&] { return !pageText(webView, titleScript).isEmpty(); }, 30000),
                             "The web engine");
        QTRY_COMPARE_WITH_TIMEOUT(pageText(webView, titleScript), shownTitle, 10000);
        QVERIFY(pageText(webView, QStringLiteral("document.body.textContent"))
                    .contains(QStringLiteral("They sing as they climb.")));
        QVERIFY(webView->isVisible());

        // View > View Original and View > Close Browser go through the window's command chain to the pane.
        QAction* viewOriginal = menuItem(w.menuBar, QStringLiteral("Item"), 505);
        QAction* close = menuItem(w.menuBar, QStringLiteral("View"), 305);
        QVERIFY(viewOriginal && close);
        QCOMPARE(close->text(), QStringLiteral("Close Browser"));
        // Menu states are not refreshed by themselves here, as no menu is opened. Each check of
        // enabled or text therefore follows a validateAll.
        w.menu->validateAll();
        QVERIFY(viewOriginal->isEnabled());
        // Nothing is open in the browser view yet, so there is nothing to close.
        QVERIFY(!close->isEnabled());
        viewOriginal->trigger();
        // The view shows at once, while its page still has to arrive from the server; hence the
        // wait that follows.
        QVERIFY(externalWebView->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(
            pageText(externalWebView, QStringLiteral("document.body.textContent")).contains(u"The original"),
            30000);
        w.menu->validateAll();
        QVERIFY(close->isEnabled());
        close->trigger();
        QVERIFY(!externalWebView->isVisible());
        QVERIFY(webView->isVisible());
    }

    // The window animates the pane's browser: with the setting on, View Original widens the browser
    // over the folders pane and Close Browser brings both back; View > Enter Focus Mode leaves the
    // article pane alone on screen and its item then reads "Exit Focus Mode".
    void browserAndFocusModeGoThroughTheWindowsTransitions() {
        FakeHttpServer server;
        server.route("GET", QStringLiteral("/larks"),
                     FakeHttpReply::text(QByteArrayLiteral("<html><body><p>The original</p></body></html>"),
                                         QByteArrayLiteral("text/html")));
        ArticlePaneLoader::setModulePath(QStringLiteral(SKIM_ARTICLEPANE_MODULE));
        Window w(server.url(QStringLiteral("/larks")));
        // Must be set before View Original is triggered, as it decides whether the browser also
        // takes the room of the folders pane.
        w.defaults.setBool(true, QStringLiteral("AutoExpandExternalBrowser"));
        MainWindowController& window = *w.window;
        PaneTransitions* transitions = window.paneTransitions();
        window.showWindow();
        // Qt reports a focus widget only for an active window, so the focus checks below need
        // this.
        QVERIFY(QTest::qWaitForWindowActive(window.mainWindow()));
        QVERIFY(articlepagetest::waitInEventLoop(
            [&] { return window.articlePane() || !window.articlePaneError().isEmpty(); }, 20000));
        ArticlePane* pane = window.articlePane();
        QVERIFY2(pane, qPrintable(window.articlePaneError()));
        SKIM_REQUIRE_SERVICE(articlepagetest::waitInEventLoop([&] { return pane->isViewLoaded(); }, 20000),
                             "The web engine");
        QWidget* webView = pane->webView(ArticlePane::WebView::Article);
        QWidget* externalWebView = pane->webView(ArticlePane::WebView::Browser);
        QVERIFY(w.clickStory());
        // A transition is over when the flag is down and no overlay widget is left in the window.
        // Checking sooner would read a layout halfway through.
        const auto settled = [&] {
            return !transitions->isAnimatingFocusMode() &&
                   !window.mainWindow()->findChild<TransitionOverlay*>();
        };
        // The focus may sit on a child inside a web view, so descendants count as well.
        const auto focusIn = [](QWidget* view) {
            QWidget* focus = QApplication::focusWidget();
            return focus && (focus == view || view->isAncestorOf(focus));
        };

        // The page takes the selected story a turn after the list does.
        QAction* viewOriginal = menuItem(w.menuBar, QStringLiteral("Item"), 505);
        QVERIFY(articlepagetest::waitInEventLoop(
            [&] {
                // Validated again on each poll, since the item's enabled state changes only then.
                w.menu->validateAll();
                return viewOriginal->isEnabled();
            },
            10000));
        viewOriginal->trigger();
        // Read without a wait: the animation must start within the trigger itself.
        QVERIFY(transitions->isAnimatingFocusMode());
        // isHidden() tells only whether the view itself was hidden. isVisible() depends on the
        // ancestors too and is left until the transition is over.
        QVERIFY(!externalWebView->isHidden());
        QVERIFY(articlepagetest::waitInEventLoop(settled, 5000));
        QVERIFY(externalWebView->isVisible());
        QVERIFY(window.servicesPanelView()->isHidden());
        QVERIFY(!transitions->isFoldersVisible());
        QVERIFY(focusIn(externalWebView));
        QAction* close = menuItem(w.menuBar, QStringLiteral("View"), 305);
        w.menu->validateAll();
        close->trigger();
        // The article view is back at once, before the animation ends; the folders pane is checked
        // only after it.
        QVERIFY(webView->isVisible());
        QVERIFY(!externalWebView->isVisible());
        QVERIFY(articlepagetest::waitInEventLoop(settled, 5000));
        QVERIFY(window.servicesPanelView()->isVisible());
        QVERIFY(transitions->isFoldersVisible());
        // Closing the browser hands the focus back to the article list.
        QVERIFY(focusIn(window.bookmarksPanel()->bookmarksTableView()));

        QAction* focusMode = menuItem(w.menuBar, QStringLiteral("View"), 301);
        QVERIFY(focusMode);
        // Measured before focus mode is entered, so that leaving it can be checked to restore the
        // same width.
        const int sourceListWidth = window.servicesPanelView()->width();
        w.menu->validateAll();
        QVERIFY(focusMode->isEnabled());
        QCOMPARE(focusMode->text(), QStringLiteral("Enter Focus Mode"));
        focusMode->trigger();
        QVERIFY(articlepagetest::waitInEventLoop(settled, 5000));
        QVERIFY(transitions->isFocusMode());
        QVERIFY(window.servicesPanelView()->isHidden());
        QVERIFY(window.bookmarksPanelView()->isHidden());
        QVERIFY(focusIn(webView));
        w.menu->validateAll();
        QCOMPARE(focusMode->text(), QStringLiteral("Exit Focus Mode"));
        // The same item leaves focus mode again, so the test needs no second action.
        focusMode->trigger();
        QVERIFY(articlepagetest::waitInEventLoop(settled, 5000));
        QVERIFY(!transitions->isFocusMode());
        QVERIFY(window.bookmarksPanelView()->isVisible());
        QCOMPARE(window.servicesPanelView()->width(), sourceListWidth);
        w.menu->validateAll();
        QCOMPARE(focusMode->text(), QStringLiteral("Enter Focus Mode"));
    }

    void missingModuleLeavesAMessage() {
        // The folder does not exist, so the load fails. The path must turn up both in the label
        // and in articlePaneError().
        const QString missing = QDir::temp().filePath(QStringLiteral("no-such-dir/skimlark-articlepane.so"));
        ArticlePaneLoader::setModulePath(missing);
        // No server is started, because this test never opens the story's address in the browser
        // view.
        Window w(QUrl(QStringLiteral("http://127.0.0.1:9/larks")));
        MainWindowController& window = *w.window;
        window.showWindow();
        QLabel* message = nullptr;
        QVERIFY(articlepagetest::waitInEventLoop(
            [&] {
                // Looked up afresh on each poll, because the label appears only after the load has
                // failed.
                message = window.articleView()->findChild<QLabel*>(QStringLiteral("articlePaneError"));
                return message && message->isVisible();
            },
            20000));
        QVERIFY2(message->text().contains(missing), qPrintable(message->text()));
        QVERIFY(message->text().contains(QStringLiteral("could not be loaded")));
        QVERIFY(!window.articlePane());
        QVERIFY(!window.articleViewController());
        QVERIFY(window.articlePaneError().contains(missing));

        // The source list and the article list go on working; picking an article makes no second try.
        QVERIFY(w.clickStory());
        QVERIFY(!window.articlePane());
        // A second attempt that failed would have left a second label.
        QCOMPARE(window.articleView()->findChildren<QLabel*>(QStringLiteral("articlePaneError")).size(), 1);
        // The pane's commands have no one to answer them; the window's own still do.
        QAction* viewOriginal = menuItem(w.menuBar, QStringLiteral("Item"), 505);
        QVERIFY(viewOriginal);
        w.menu->validateAll();
        QVERIFY(!viewOriginal->isEnabled());
        // Asks the window itself, so the answer does not depend on the missing pane.
        QVERIFY(window.respondsToAction(QStringLiteral("addSubscription")));
        QVERIFY(window.mainWindow()->isVisible());
    }
};

// Written out in place of QTEST_MAIN, because the environment variable and the attribute must both
// be set before QApplication is built. The web engine arrives only later with the module, which
// would be too late to ask for shared contexts.
int main(int argc, char** argv) {
    // As the program: shared OpenGL contexts asked for before the application, no sandbox as root.
    if (geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    TestArticlePaneWindow t;
    return QTest::qExec(&t, argc, argv);
}
#include "tst_articlepanewindow.moc"
