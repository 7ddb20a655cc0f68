#include "ArticlePaneKeys.h"
#include "ArticlePaneLoader.h"
#include "ReadingWindow.h"
#include "ArticleView/ArticlePageTestSupport.h"
#include "ArticleViewController.h"
#include "BookmarksPanelView.h"
#include "BookmarksPanelViewController.h"
#include "FakeHttpServer.h"
#include "FeedStory.h"
#include "MainMenu.h"
#include "MainWindowController.h"
#include "PaneTransitions.h"
#include "MenuTags.h"
#include "QVBottomToolbar.h"
#include "QVBookmarkTableView.h"
#include "QVSearchView.h"
#include "QVSettingsDefaults.h"
#include "QVWebView.h"
#include "ServicesOutlineViewController.h"
#include "SourceList/SourceListFixture.h"
#include "TestServices.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QSignalSpy>
#include <QTreeView>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QtTest>
#include <atomic>
#include <memory>

namespace {

const QByteArray OriginalPage =
    QByteArrayLiteral("<html><body><p>The original</p><input id='field' type='text'>"
                      "<div style='height:5000px'></div></body></html>");

// The real window with the article pane from the real module, over one feed account:
//   Before (Before one), Reading (Long, Short), Other (Other one).
struct KeysWindow : ReadingWindow {
    QHash<QString, Feed*> feeds;

    KeysWindow() {
        server.route("GET", QStringLiteral("/original"), FakeHttpReply::text(OriginalPage, "text/html"));
        QVSettingsDefaults::registerUserDefaults(UserDefaults::standardUserDefaults());
        const struct {
            const char* feed;
            const char* title;
            int paragraphs;
        } rows[] = {{"Before", "Before one", 1},
                    {"Reading", "Long", 300},
                    {"Reading", "Short", 1},
                    {"Other", "Other one", 1}};
        int age = 0;
        for (const auto& row : rows) {
            const QString feedTitle = QString::fromLatin1(row.feed);
            if (!feeds.contains(feedTitle))
                feeds.insert(feedTitle, store.feed(account, feedTitle, feeds.size()));
            addStory(feeds.value(feedTitle), QString::fromLatin1(row.title),
                     server.url(QStringLiteral("/original")), ++age, row.paragraphs);
        }
        open(UserDefaults::standardUserDefaults());
    }

    void selectSource(const QString& title) {
        ServicesOutlineViewController* outline = window->servicesOutline();
        const QModelIndex accountRow = outline->index(0, 0);
        for (int r = 0; r < outline->rowCount(accountRow); ++r) {
            const QModelIndex row = outline->index(r, 0, accountRow);
            if (row.data().toString() == title)
                outlineView()->selectionModel()->setCurrentIndex(row, QItemSelectionModel::ClearAndSelect |
                                                                          QItemSelectionModel::Rows);
        }
    }
    // The story in the article list, as a click would; true once its page is filled.
    bool show(const QString& feed, const QString& title) {
        // Each change of the shown article fills the page anew. Until the fill after the last change
        // the page may still hold the one before, of the same title: another source empties the pane
        // and loads its template again before the story comes back.
        bool filled = true;
        QObject watch;
        if (ArticleViewController* pane = controller()) {
            QObject::connect(pane, &ArticleViewController::bookmarkChanged, &watch, [&] { filled = false; });
            QObject::connect(pane, &ArticleViewController::pageFilled, &watch,
                             [&](QVWebView* view) { filled = filled || view == articleView(); });
        }
        selectSource(feed);
        // The list fills from the source's selection, which may come a turn later under load.
        int row = -1;
        if (!articlepagetest::waitInEventLoop(
                [&] { return (row = list()->rowOfBookmark(stories.value(title))) >= 0; }, 30000))
            return false;
        table()->selectRowIndexes({row});
        table()->setFocus();
        // The read mark of the selection ends first: its end may fill the page again.
        return readMarksDone() && articlepagetest::waitInEventLoop([&] { return filled; }, 60000) &&
               pageShows(title);
    }
    QString selectedItem() const {
        const QList<Bookmark*> selected = list()->selectedObjects();
        return selected.size() == 1 ? selected.first()->title() : QString();
    }
    // Asked again until the view reports it: a view just shown again reports late.
    static bool scrollTo(QWebEngineView* view, double y) {
        return articlepagetest::waitInEventLoop(
            [&] {
                articlepagetest::evaluate(view->page(), QStringLiteral("window.scrollTo(0, %1); true").arg(y),
                                          QWebEngineScript::MainWorld);
                return qAbs(scrollY(view) - y) < 1.0;
            },
            30000);
    }
    // Until the page has loaded to its end: focus given to its field while it still loads can go
    // with the rest of the load.
    bool openBrowser() {
        controller()->viewOriginal();
        return articlepagetest::waitInEventLoop(
            [&] {
                return browserView()->isVisible() &&
                       articlepagetest::evaluate(browserView()->page(),
                                                 QStringLiteral("!!document.getElementById('field') && "
                                                                "document.readyState === 'complete'"),
                                                 QWebEngineScript::MainWorld)
                           .toBool();
            },
            30000);
    }
};

} // namespace

// The main window's own keys over the real article pane: the in-app browser's close keys, Return,
// reading on with the space bar, typing that stays typing, and the modifier keys.
class TestMainViewKeys : public QObject {
    Q_OBJECT

    std::unique_ptr<KeysWindow> w;

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void closeKeys_data();
    void closeKeys();
    void returnOpensTheOriginalOnce();
    void space_data();
    void space();
    void spaceWithoutAPageMovesOn();
    void spaceInTheBrowserPagesIt();
    void typingStaysTyping_data();
    void typingStaysTyping();
    void plainShortcutsWaitInDialogs();
    void modifierKeysUpdateTheLinkStrip();
    void arrowsInThePage();
};

void TestMainViewKeys::initTestCase() {
    ArticlePaneLoader::setModulePath(QStringLiteral(SKIM_ARTICLEPANE_MODULE));
    w = std::make_unique<KeysWindow>();
    QVERIFY(w->window->mainView());
    SKIM_REQUIRE_SERVICE(w->show(QStringLiteral("Reading"), QStringLiteral("Long")), "The web engine");
}

void TestMainViewKeys::init() {
    if (w->controller() && w->controller()->isExternalBrowserVisible())
        w->controller()->closeExternalBrowser();
}

void TestMainViewKeys::cleanupTestCase() {
    w.reset();
    ArticlePaneLoader::setModulePath(QString());
}

void TestMainViewKeys::closeKeys_data() {
    QTest::addColumn<QKeySequence>("key");
    QTest::addColumn<bool>("browserShown");
    QTest::newRow("Escape, browser shown") << QKeySequence(Qt::Key_Escape) << true;
    QTest::newRow("Escape, browser hidden") << QKeySequence(Qt::Key_Escape) << false;
    QTest::newRow("Ctrl+W, browser shown") << QKeySequence(Qt::CTRL | Qt::Key_W) << true;
    QTest::newRow("Ctrl+W, browser hidden") << QKeySequence(Qt::CTRL | Qt::Key_W) << false;
}

// With the browser up the key closes it and goes no further; else it goes on to the window's
// shortcuts (a menu item here).
void TestMainViewKeys::closeKeys() {
    QFETCH(QKeySequence, key);
    QFETCH(bool, browserShown);
    QVERIFY(w->show(QStringLiteral("Reading"), QStringLiteral("Long")));
    if (browserShown)
        QVERIFY(w->openBrowser());
    QAction shortcut(key.toString());
    shortcut.setShortcut(key);
    w->window->mainWindow()->addAction(&shortcut);
    QSignalSpy triggered(&shortcut, &QAction::triggered);
    w->table()->setFocus();

    QTest::keySequence(w->table(), key);
    QVERIFY(!w->browserView()->isVisible());
    QVERIFY(w->articleView()->isVisible());
    QCOMPARE(triggered.count(), browserShown ? 0 : 1);
    w->window->mainWindow()->removeAction(&shortcut);
}

void TestMainViewKeys::returnOpensTheOriginalOnce() {
    QVERIFY(w->show(QStringLiteral("Reading"), QStringLiteral("Short")));
    // Not from the search field: there Return belongs to the field.
    QLineEdit* field = w->window->bookmarksPanel()->searchView()->searchField();
    w->window->bookmarksPanel()->searchView()->setVisible(true);
    field->setFocus();
    QTest::keyClick(field, Qt::Key_Return);
    QVERIFY(!w->browserView()->isVisible());
    w->window->bookmarksPanel()->searchView()->setVisible(false);

    w->table()->setFocus();
    QTest::keyClick(w->table(), Qt::Key_Return);
    QVERIFY(w->browserView()->isVisible());
    QCOMPARE(w->controller()->externalBrowserURL(), w->server.url(QStringLiteral("/original")));
    // Again while it shows: nothing here (the browser stays).
    QTest::keyClick(w->table(), Qt::Key_Return);
    QVERIFY(w->browserView()->isVisible());
    QVERIFY(!w->articleView()->isVisible());
}

void TestMainViewKeys::space_data() {
    QTest::addColumn<QString>("article");
    QTest::addColumn<double>("at"); // share of the scroll range; the short article has none
    QTest::addColumn<bool>("shift");
    QTest::addColumn<int>("paged"); // 1 down, -1 up, 0 not at all
    QTest::addColumn<QString>("itemAfter");
    QTest::newRow("long, top: a page down") << "Long" << 0.0 << false << 1 << "Long";
    QTest::newRow("long, middle: a page down") << "Long" << 0.5 << false << 1 << "Long";
    QTest::newRow("long, end: the next item") << "Long" << 1.0 << false << 0 << "Short";
    QTest::newRow("long, top, Shift: the feed before") << "Long" << 0.0 << true << 0 << "Before one";
    QTest::newRow("long, middle, Shift: a page up") << "Long" << 0.5 << true << -1 << "Long";
    QTest::newRow("long, end, Shift: a page up") << "Long" << 1.0 << true << -1 << "Long";
    QTest::newRow("short: the next feed's item") << "Short" << 0.0 << false << 0 << "Other one";
    QTest::newRow("short, Shift: the item before") << "Short" << 0.0 << true << 0 << "Long";
}

void TestMainViewKeys::space() {
    QFETCH(QString, article);
    QFETCH(double, at);
    QFETCH(bool, shift);
    QFETCH(int, paged);
    QFETCH(QString, itemAfter);
    QVERIFY(w->show(QStringLiteral("Reading"), article));
    QWebEngineView* view = w->articleView();
    const double range = KeysWindow::scrollRange(view);
    QCOMPARE(range > 1.0, article == u"Long");
    if (range > 1.0)
        QVERIFY(KeysWindow::scrollTo(view, at * range));
    const double before = KeysWindow::scrollY(view);

    QTest::keyClick(w->table(), Qt::Key_Space, shift ? Qt::ShiftModifier : Qt::NoModifier);
    if (paged) {
        QVERIFY(articlepagetest::waitInEventLoop(
            [&] { return (KeysWindow::scrollY(view) - before) * paged > view->height() / 2.0; }, 30000));
        QCOMPARE(w->selectedItem(), article);
        // The page has the keys now, and the next Space reaches the window from there.
        QVERIFY(view->isAncestorOf(QApplication::focusWidget()));
    } else {
        QCOMPARE(w->selectedItem(), itemAfter);
        QCOMPARE(QApplication::focusWidget(), w->table());
    }
}

void TestMainViewKeys::spaceWithoutAPageMovesOn() {
    w->selectSource(QStringLiteral("Other"));
    QVERIFY(w->list()->selectedObjects().isEmpty());
    QVERIFY(!w->articleView()->isVisible());
    QVERIFY(!w->browserView()->isVisible());
    w->outlineView()->setFocus();
    QTest::keyClick(w->outlineView(), Qt::Key_Space);
    QCOMPARE(w->selectedItem(), QStringLiteral("Other one"));
    QCOMPARE(QApplication::focusWidget(), w->table());
}

// With the in-app browser up, Space pages the browsed page, from the page itself too.
void TestMainViewKeys::spaceInTheBrowserPagesIt() {
    QVERIFY(w->show(QStringLiteral("Reading"), QStringLiteral("Short")));
    QVERIFY(w->openBrowser());
    QWebEngineView* view = w->browserView();
    QVERIFY(articlepagetest::waitInEventLoop([&] { return KeysWindow::hasReportedItsSize(view); }, 10000));
    QVERIFY(KeysWindow::scrollTo(view, 0));
    QWidget* page = view->focusProxy();
    for (QWidget* from : {static_cast<QWidget*>(w->table()), page}) {
        const double before = KeysWindow::scrollY(view);
        from->setFocus();
        QTest::keyClick(from, Qt::Key_Space);
        QVERIFY(articlepagetest::waitInEventLoop(
            [&] { return KeysWindow::scrollY(view) - before > view->height() / 2.0; }, 10000));
        // One page, not the page's own scroll on top of it.
        articlepagetest::waitInEventLoop([] { return false; }, 500);
        QVERIFY(KeysWindow::scrollY(view) - before < view->height() * 1.2);
        QCOMPARE(w->selectedItem(), QStringLiteral("Short"));
        QVERIFY(view->isAncestorOf(QApplication::focusWidget()));
    }
}

void TestMainViewKeys::typingStaysTyping_data() {
    QTest::addColumn<bool>("inPage");
    QTest::newRow("search field") << false;
    QTest::newRow("text input of a page") << true;
}

// "j" is Next Item's shortcut and Space reads on: typed into a field both are characters.
void TestMainViewKeys::typingStaysTyping() {
    QFETCH(bool, inPage);
    QVERIFY(w->show(QStringLiteral("Reading"), QStringLiteral("Short")));
    QCOMPARE(w->menuBar->findChild<QMenu*>(QStringLiteral("Item"))->actions().at(1)->shortcut(),
             QKeySequence(Qt::Key_J));
    QWidget* target = nullptr;
    std::function<QString()> typed;
    if (inPage) {
        QVERIFY(w->openBrowser());
        QWebEngineView* view = w->browserView();
        view->setFocus();
        articlepagetest::evaluate(view->page(),
                                  QStringLiteral("document.getElementById('field').focus(); true"),
                                  QWebEngineScript::MainWorld);
        // The page's focus script tells the window that typing goes on there.
        QVERIFY(articlepagetest::waitInEventLoop(
            [&] {
                return view->property(ArticlePaneKeys::EditingProperty).toBool() &&
                       articlepagetest::evaluate(view->page(),
                                                 QStringLiteral("document.activeElement.id === 'field'"),
                                                 QWebEngineScript::MainWorld)
                           .toBool();
            },
            10000));
        target = view->focusProxy();
        typed = [view] {
            return articlepagetest::evaluate(view->page(),
                                             QStringLiteral("document.getElementById('field').value"),
                                             QWebEngineScript::MainWorld)
                .toString();
        };
    } else {
        QVSearchView* search = w->window->bookmarksPanel()->searchView();
        search->setVisible(true);
        target = search->searchField();
        typed = [field = search->searchField()] { return field->text(); };
    }
    target->setFocus();
    const double scrolled = KeysWindow::scrollY(inPage ? w->browserView() : w->articleView());

    QTest::keyClicks(target, QStringLiteral("j "));
    articlepagetest::waitInEventLoop([&] { return typed() == u"j "; }, 10000);
    QCOMPARE(typed(), QStringLiteral("j "));
    QCOMPARE(w->selectedItem(), QStringLiteral("Short"));
    QCOMPARE(KeysWindow::scrollY(inPage ? w->browserView() : w->articleView()), scrolled);
    QCOMPARE(w->browserView()->isVisible(), inPage);

    if (!inPage) {
        w->window->bookmarksPanel()->searchView()->searchField()->clear();
        w->window->bookmarksPanel()->searchView()->setVisible(false);
    } else {
        // Once the field has lost the focus the page reads on again.
        articlepagetest::evaluate(w->browserView()->page(),
                                  QStringLiteral("document.activeElement.blur(); true"),
                                  QWebEngineScript::MainWorld);
        QVERIFY(articlepagetest::waitInEventLoop(
            [&] { return !w->browserView()->property(ArticlePaneKeys::EditingProperty).toBool(); }, 10000));
    }
}

void TestMainViewKeys::plainShortcutsWaitInDialogs() {
    QVERIFY(w->show(QStringLiteral("Reading"), QStringLiteral("Long")));
    QDialog dialog(w->window->mainWindow());
    auto* button = new QPushButton(QStringLiteral("OK"), &dialog);
    dialog.show();
    dialog.activateWindow();
    QTRY_COMPARE(QApplication::activeWindow(), &dialog);
    button->setFocus();
    QCOMPARE(QApplication::focusWidget(), button);
    QTest::keyClick(button, Qt::Key_J);
    QCOMPARE(w->selectedItem(), QStringLiteral("Long"));
    dialog.close();
    w->window->mainWindow()->activateWindow();
    QTRY_COMPARE(QApplication::activeWindow(), w->window->mainWindow());
    // In the window the same key is Next Item.
    w->table()->setFocus();
    QTest::keyClick(w->table(), Qt::Key_J);
    QCOMPARE(w->selectedItem(), QStringLiteral("Short"));
}

// Right in the article's page opens the original beside it; Left in the browser goes back.
void TestMainViewKeys::arrowsInThePage() {
    QVERIFY(w->show(QStringLiteral("Reading"), QStringLiteral("Short")));
    QWidget* page = w->articleView()->focusProxy();
    QVERIFY(page);
    page->setFocus();
    QTest::keyClick(page, Qt::Key_Right);
    QTRY_VERIFY_WITH_TIMEOUT(w->browserView()->isVisible(), 30000);
    QCOMPARE(w->controller()->externalBrowserURL(), w->server.url(QStringLiteral("/original")));
    QWidget* browsed = w->browserView()->focusProxy();
    QVERIFY(browsed);
    browsed->setFocus();
    QTest::keyClick(browsed, Qt::Key_Left);
    QTRY_VERIFY_WITH_TIMEOUT(!w->browserView()->isVisible() && w->articleView()->isVisible(), 30000);
}

void TestMainViewKeys::modifierKeysUpdateTheLinkStrip() {
    QVERIFY(w->show(QStringLiteral("Reading"), QStringLiteral("Short")));
    ArticleViewController* controller = w->controller();
    controller->setHoverLink(QStringLiteral("https://larks.example/"));
    QVERIFY(controller->bottomToolbar()->isVisible());
    // Out of step, as after a key the window did not see: only the strip's own update brings it back.
    controller->bottomToolbar()->hide();
    QTest::keyPress(w->table(), Qt::Key_Shift);
    QVERIFY(controller->bottomToolbar()->isVisible());
    controller->bottomToolbar()->hide();
    QTest::keyRelease(w->table(), Qt::Key_Shift);
    QVERIFY(controller->bottomToolbar()->isVisible());
    QVERIFY(controller->linkInfoTextField()->text().contains(QStringLiteral("https://larks.example/")));
    controller->setHoverLink(QString());
}

int main(int argc, char** argv) {
    articlepagetest::prepareProcess();
    QApplication app(argc, argv);
    TestMainViewKeys t;
    return QTest::qExec(&t, argc, argv);
}
#include "tst_mainviewkeys.moc"
