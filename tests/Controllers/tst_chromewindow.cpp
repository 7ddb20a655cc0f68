#include "ArticlePaneLoader.h"
#include "ReadingWindow.h"
#include "ArticleView/ArticlePageTestSupport.h"
#include "ArticleViewController.h"
#include "BookmarksPanelView.h"
#include "BookmarksPanelViewController.h"
#include "FakeHttpServer.h"
#include "FakeMercuryServer.h"
#include "FeedStory.h"
#include "MainMenu.h"
#include "MainWindowController.h"
#include "MenuTags.h"
#include "PaneTransitions.h"
#include "QVBookmarkTableView.h"
#include "QVSearchView.h"
#include "QVSettingsDefaults.h"
#include "QVWebView.h"
#include "ServicesOutlineViewController.h"
#include "SourceList/SourceListFixture.h"
#include "TestServices.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTextLayout>
#include <QTreeView>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QtTest>
#include <algorithm>
#include <atomic>
#include <memory>

namespace {

const QString RightKeyBehavior = QStringLiteral("RightKeyBehaviorIndex");

// The lines a word-wrapped plain-text label paints its text in, at its width.
QStringList linesOf(const QLabel* label) {
    QTextLayout layout(label->text(), label->font());
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(label->contentsRect().width());
        lines << label->text().mid(line.textStart(), line.textLength());
    }
    layout.endLayout();
    return lines;
}

bool hasFocusIn(QWidget* view) {
    QWidget* focus = QApplication::focusWidget();
    return view && focus && (focus == view || view->isAncestorOf(focus));
}

// The real window with the article pane from the real module, over one feed account with two feeds
// of three articles each (newest first, as the list shows them); the first of each is long.
struct ChromeWindow : ReadingWindow {
    // The window's settings, in the store's own folder rather than the user's.
    UserDefaults defaults{store.dir.filePath(QStringLiteral("window.ini"))};
    FakeMercuryServer mercury;
    QList<Feed*> feeds;

    static const QStringList& feedTitles() {
        static const QStringList titles = {QStringLiteral("Larks"), QStringLiteral("Swifts")};
        return titles;
    }
    static QStringList articleTitles(const QString& feed) {
        return {feed + QStringLiteral(" one"), feed + QStringLiteral(" two"),
                feed + QStringLiteral(" three")};
    }

    ChromeWindow() {
        // Every article's address holds a "j": a search for it keeps the whole list.
        // Its links lead to a port where nothing listens and to two pages not found, one answered
        // with the server's own page and one with nothing.
        server.route(
            "GET", QStringLiteral("/journal"),
            FakeHttpReply::text(QStringLiteral("<html><body><p id='original'>The original</p>"
                                               "<p><a id='gone' href='http://127.0.0.1:%1/gone'>gone</a></p>"
                                               "<p><a id='far' href='http://127.0.0.1:%1/2026/12/15/"
                                               "the-larks-are-back-on-the-cliffs.html'>far</a></p>"
                                               "<p><a id='missing' href='/missing'>missing</a></p>"
                                               "<p><a id='void' href='/void'>void</a></p>"
                                               "</body></html>")
                                    .arg(FakeHttpServer::closedPort())
                                    .toUtf8(),
                                "text/html"));
        server.route("GET", QStringLiteral("/missing"),
                     FakeHttpReply::text("<html><body><p id='notfound'>Nothing here</p></body></html>",
                                         "text/html", 404));
        server.route("GET", QStringLiteral("/void"), FakeHttpReply::status(404));
        mercury.setArticle(
            server.url(QStringLiteral("/journal")).toString(),
            R"({"title":"Journal","domain":"127.0.0.1","content":"<p>The readable journal</p>"})");
        UserDefaults::standardUserDefaults().setObject(mercury.baseURL().toString(),
                                                       QStringLiteral("MercuryBaseURL"));
        UserDefaults::standardUserDefaults().setObject(FakeMercuryServer::APIKey,
                                                       QStringLiteral("MercuryAPIKey"));
        QVSettingsDefaults::registerUserDefaults(defaults);
        int age = 0;
        for (const QString& feedTitle : feedTitles()) {
            Feed* feed = store.feed(account, feedTitle, feeds.size());
            feeds.append(feed);
            for (const QString& title : articleTitles(feedTitle))
                addStory(feed, title, server.url(QStringLiteral("/journal")), ++age,
                         title.endsWith(u" one") ? 80 : 1);
        }
        open(defaults);
    }
    // The window ends before the settings it reads.
    ~ChromeWindow() { close(); }

    PaneTransitions* transitions() const { return window->paneTransitions(); }

    QAction* menuItem(const QString& menuTitle, int tag) const {
        for (QAction* item : menuBar->findChild<QMenu*>(menuTitle)->actions())
            if (menutags::tag(item) == tag)
                return item;
        return nullptr;
    }
    QAction* menuItem(const QString& menuTitle, const QString& text) const {
        for (QAction* item : menuBar->findChild<QMenu*>(menuTitle)->actions())
            if (item->text() == text)
                return item;
        return nullptr;
    }

    // The rows of the source list as shown, top to bottom.
    QList<QModelIndex> shownSourceRows() const {
        QList<QModelIndex> rows;
        for (QModelIndex i = outlineView()->model()->index(0, 0); i.isValid();
             i = outlineView()->indexBelow(i))
            rows.append(i);
        return rows;
    }
    QModelIndex sourceRow(const ManagedObject* object) const {
        for (const QModelIndex& row : shownSourceRows())
            if (row.data(ServicesOutlineViewController::RepresentedObjectRole).value<quintptr>() ==
                quintptr(object))
                return row;
        return {};
    }
    QModelIndexList selectedSourceRows() const { return outlineView()->selectionModel()->selectedRows(); }
    // The single selected source row's object, or null (none, several, or an account row).
    const ManagedObject* selectedSource() const {
        const QModelIndexList rows = selectedSourceRows();
        if (rows.size() != 1 || rows.first().data(ServicesOutlineViewController::IsAccountRowRole).toBool())
            return nullptr;
        return reinterpret_cast<const ManagedObject*>(
            rows.first().data(ServicesOutlineViewController::RepresentedObjectRole).value<quintptr>());
    }
    void selectSource(const ManagedObject* object) {
        outlineView()->selectionModel()->setCurrentIndex(
            sourceRow(object), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    QString selectedItem() const {
        const QList<Bookmark*> selected = list()->selectedObjects();
        return selected.size() == 1 ? selected.first()->title() : QString();
    }
    // The story in the article list, as a click would; true once its page is filled.
    bool show(const QString& title) {
        FeedStory* story = stories.value(title);
        selectSource(story->feed());
        const int row = list()->rowOfBookmark(story);
        // Each way out says which step failed.
        if (row < 0) {
            qWarning("\"%s\" is not in the list", qPrintable(title));
            return false;
        }
        table()->selectRowIndexes({row});
        table()->setFocus();
        // The read mark of the selection ends first: its end may fill the page again.
        if (!readMarksDone()) {
            qWarning("the read marks did not end");
            return false;
        }
        if (!pageShows(title)) {
            qWarning("the page shows \"%s\", not \"%s\"",
                     articleView() ? qPrintable(pageTitle(articleView())) : "no page", qPrintable(title));
            return false;
        }
        return true;
    }
    QString browserText() const {
        return articlepagetest::evaluate(browserView()->page(),
                                         QStringLiteral("document.body ? document.body.textContent : ''"),
                                         QWebEngineScript::MainWorld)
            .toString();
    }
    bool settled() const {
        return !transitions()->isAnimatingFocusMode() &&
               !window->mainWindow()->findChild<TransitionOverlay*>();
    }
    // Space where the keys are now, as the user presses it.
    void pressSpace() {
        QWidget* target = QApplication::focusWidget();
        QTest::keyClick(target ? target : table(), Qt::Key_Space);
    }
};

} // namespace

// The window's chrome end to end over the real article pane: reading on with the space bar across
// feeds, focus mode and the folders pane, the in-app browser's transition, folder navigation from the
// menu, and typing into the search field.
class TestChromeWindow : public QObject {
    Q_OBJECT

    std::unique_ptr<ChromeWindow> w;

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void spaceReadsThroughTheFeeds();
    void focusModeHidesTheSourceList();
    void rightArrowFollowsTheSetting_data();
    void rightArrowFollowsTheSetting();
    void leftArrowInFocusMode_data();
    void leftArrowInFocusMode();
    void rightArrowInTheListActsInThePage_data();
    void rightArrowInTheListActsInThePage();
    void viewOriginalLeavesNoOverlay();
    void failedLinkInTheBrowserShowsAnAlert_data();
    void failedLinkInTheBrowserShowsAnAlert();
    void serversErrorPageShowsWithoutAnAlert();
    void readableTextFadesInAndOut();
    void nextFolderMovesThroughTheFolders();
    void typingInTheSearchFieldStaysTyping();
};

void TestChromeWindow::initTestCase() {
    ArticlePaneLoader::setModulePath(QStringLiteral(SKIM_ARTICLEPANE_MODULE));
    w = std::make_unique<ChromeWindow>();
    QVERIFY(w->window->mainView());
    SKIM_REQUIRE_SERVICE(w->show(QStringLiteral("Larks one")), "The web engine");
}

// Each test starts from the article on screen with the list and the folders pane shown.
void TestChromeWindow::init() {
    w->transitions()->setDurationMs(0);
    w->defaults.setInteger(0, RightKeyBehavior);
    w->defaults.setBool(true, panetransitions::AutoExpandExternalBrowserKey);
    if (w->transitions()->isFocusMode())
        w->transitions()->toggleFocusMode();
    if (w->controller()->isExternalBrowserVisible())
        w->controller()->closeExternalBrowser();
    if (!w->transitions()->isFoldersVisible())
        w->transitions()->showFoldersPane();
    QVERIFY(articlepagetest::waitInEventLoop([&] { return w->settled(); }, 10000));
    QVERIFY(w->window->servicesPanelView()->isVisible());
}

void TestChromeWindow::cleanupTestCase() {
    w.reset();
    ArticlePaneLoader::setModulePath(QString());
}

void TestChromeWindow::spaceReadsThroughTheFeeds() {
    QVERIFY(w->show(QStringLiteral("Larks one")));
    QCOMPARE(w->selectedSource(), w->feeds.at(0));
    QWebEngineView* view = w->articleView();
    const double range = ChromeWindow::scrollRange(view);
    QVERIFY2(range > view->height(), "the first article takes more than two pages");
    QCOMPARE(ChromeWindow::scrollY(view), 0.0);

    // A page at a time down to its end, on the same article.
    int pages = 0;
    while (ChromeWindow::scrollY(view) < range - 1.0) {
        QVERIFY(++pages < 40);
        const double before = ChromeWindow::scrollY(view);
        w->pressSpace();
        QVERIFY(articlepagetest::waitInEventLoop(
            [&] {
                const double y = ChromeWindow::scrollY(view);
                return y - before > view->height() / 2.0 || y >= range - 1.0;
            },
            10000));
        QCOMPARE(w->selectedItem(), QStringLiteral("Larks one"));
        QCOMPARE(w->selectedSource(), w->feeds.at(0));
    }
    QVERIFY(pages >= 2);

    // From the end, the next article; after the feed's last, the next feed's first.
    const struct {
        QString item;
        Feed* feed;
    } next[] = {{QStringLiteral("Larks two"), w->feeds.at(0)},
                {QStringLiteral("Larks three"), w->feeds.at(0)},
                {QStringLiteral("Swifts one"), w->feeds.at(1)}};
    for (const auto& step : next) {
        w->pressSpace();
        QVERIFY2(articlepagetest::waitInEventLoop([&] { return w->selectedItem() == step.item; }, 10000),
                 qPrintable(QStringLiteral("%1 after Space, not %2").arg(step.item, w->selectedItem())));
        QVERIFY(w->readMarksDone());
        QVERIFY(w->pageShows(step.item));
        QCOMPARE(w->selectedSource(), step.feed);
        QCOMPARE(w->selectedSourceRows().size(), 1);
        QVERIFY(
            !w->selectedSourceRows().first().data(ServicesOutlineViewController::IsAccountRowRole).toBool());
    }
    QCOMPARE(ChromeWindow::scrollY(view), 0.0);
}

void TestChromeWindow::focusModeHidesTheSourceList() {
    QVERIFY(w->show(QStringLiteral("Larks two")));
    QWidget* sourceList = w->window->servicesPanelView();
    const int width = sourceList->width();
    QVERIFY(width > 0);
    QAction* focusMode = w->menuItem(QStringLiteral("View"), 301);
    QVERIFY(focusMode);
    w->menu->validateAll();
    QVERIFY(focusMode->isEnabled());
    QCOMPARE(focusMode->text(), QStringLiteral("Enter Focus Mode"));

    focusMode->trigger();
    QVERIFY(articlepagetest::waitInEventLoop([&] { return w->settled(); }, 10000));
    QVERIFY(w->transitions()->isFocusMode());
    QVERIFY(sourceList->isHidden());
    QVERIFY(w->articleView()->isVisible());
    w->menu->validateAll();
    QCOMPARE(focusMode->text(), QStringLiteral("Exit Focus Mode"));
    QVERIFY(focusMode->isEnabled());

    focusMode->trigger();
    QVERIFY(articlepagetest::waitInEventLoop([&] { return w->settled(); }, 10000));
    QVERIFY(!w->transitions()->isFocusMode());
    QVERIFY(sourceList->isVisible());
    QCOMPARE(sourceList->width(), width);
    w->menu->validateAll();
    QCOMPARE(focusMode->text(), QStringLiteral("Enter Focus Mode"));
    QCOMPARE(w->selectedItem(), QStringLiteral("Larks two"));
}

void TestChromeWindow::rightArrowFollowsTheSetting_data() {
    QTest::addColumn<int>("behavior");
    QTest::addColumn<bool>("foldersHidden");
    QTest::addColumn<QString>("shown");
    QTest::newRow("0: the original in place") << 0 << false << QStringLiteral("The original");
    QTest::newRow("1: the readable text widened over the folders")
        << 1 << true << QStringLiteral("The readable journal");
}

// Right in the article's page opens the original, or with the setting at 1 the item's readable text
// with the folders pane gone, even with the browser not set to widen by itself.
void TestChromeWindow::rightArrowFollowsTheSetting() {
    QFETCH(int, behavior);
    QFETCH(bool, foldersHidden);
    QFETCH(QString, shown);
    QVERIFY(w->show(QStringLiteral("Larks two")));
    QWidget* sourceList = w->window->servicesPanelView();
    const int width = sourceList->width();
    w->defaults.setBool(false, panetransitions::AutoExpandExternalBrowserKey);
    w->defaults.setInteger(behavior, RightKeyBehavior);
    w->server.clearRequests();
    QWidget* page = w->articleView()->focusProxy();
    QVERIFY(page);
    page->setFocus();
    QTest::keyClick(page, Qt::Key_Right);
    QVERIFY(articlepagetest::waitInEventLoop(
        [&] { return w->settled() && w->browserView()->isVisible() && !w->articleView()->isVisible(); },
        30000));
    QCOMPARE(sourceList->isHidden(), foldersHidden);
    QCOMPARE(w->transitions()->isFoldersVisible(), !foldersHidden);
    QCOMPARE(w->controller()->externalBrowserURL(), w->server.url(QStringLiteral("/journal")));
    QVERIFY2(articlepagetest::waitInEventLoop([&] { return w->browserText().contains(shown); }, 30000),
             qPrintable(w->browserText().left(200)));
    // The readable text comes from the extraction service alone.
    QCOMPARE(w->server.requestCount() > 0, behavior == 0);

    // Closing the browser brings the folders pane back as it was.
    w->controller()->closeExternalBrowser();
    QVERIFY(articlepagetest::waitInEventLoop(
        [&] { return w->settled() && w->articleView()->isVisible() && sourceList->isVisible(); }, 30000));
    QVERIFY(w->transitions()->isFoldersVisible());
    QCOMPARE(sourceList->width(), width);
}

void TestChromeWindow::leftArrowInFocusMode_data() {
    QTest::addColumn<bool>("browsing"); // Left in the in-app browser's page, else in the article's
    QTest::addColumn<int>("durationMs");
    QTest::newRow("article: back to the list") << false << 0;
    QTest::newRow("article: back to the list, the panes sliding in")
        << false << panetransitions::DefaultDurationMs;
    QTest::newRow("browser: stays in the browser") << true << panetransitions::DefaultDurationMs;
}

// Left in focus mode brings the panes back; from the article's page the keys go on to the view
// before it, the article list, and stay there once the panes are in.
void TestChromeWindow::leftArrowInFocusMode() {
    QFETCH(bool, browsing);
    QFETCH(int, durationMs);
    QVERIFY(w->show(QStringLiteral("Larks two")));
    if (browsing) {
        w->controller()->viewOriginal();
        QVERIFY(articlepagetest::waitInEventLoop([&] { return w->settled() && w->browserView()->isVisible(); },
                                                 30000));
    }
    QAction* focusMode = w->menuItem(QStringLiteral("View"), 301);
    QVERIFY(focusMode);
    w->menu->validateAll();
    focusMode->trigger();
    QVERIFY(articlepagetest::waitInEventLoop([&] { return w->settled(); }, 10000));
    QVERIFY(w->transitions()->isFocusMode());
    QVERIFY(!w->table()->isVisible());
    w->transitions()->setDurationMs(durationMs);
    QWidget* page = (browsing ? w->browserView() : w->articleView())->focusProxy();
    QVERIFY(page);
    page->setFocus();
    QTRY_VERIFY(page->hasFocus());

    QTest::keyClick(page, Qt::Key_Left);
    QVERIFY(articlepagetest::waitInEventLoop(
        [&] { return w->settled() && !w->transitions()->isFocusMode(); }, 10000));
    QVERIFY(w->table()->isVisible());
    QCOMPARE(w->browserView()->isVisible(), browsing);
    QCOMPARE(w->articleView()->isVisible(), !browsing);
    QVERIFY(hasFocusIn(browsing ? static_cast<QWidget*>(w->browserView()) : w->table()));
    QCOMPARE(w->selectedItem(), QStringLiteral("Larks two"));
}

void TestChromeWindow::rightArrowInTheListActsInThePage_data() {
    QTest::addColumn<int>("behavior");
    QTest::addColumn<QString>("shown"); // in the browser; empty: the browser stays away
    QTest::addColumn<bool>("foldersHidden");
    QTest::newRow("0: the original") << 0 << QStringLiteral("The original") << false;
    QTest::newRow("1: the readable text") << 1 << QStringLiteral("The readable journal") << true;
    QTest::newRow("2: nothing") << 2 << QString() << false;
}

// Right in the article list is handed to the article's page, which acts on it as with the focus
// of its own, and the focus follows it there (to the browser where that took the page's place).
// Left comes back to the list, and its arrows move the selection again.
void TestChromeWindow::rightArrowInTheListActsInThePage() {
    QFETCH(int, behavior);
    QFETCH(QString, shown);
    QFETCH(bool, foldersHidden);
    w->defaults.setBool(false, panetransitions::AutoExpandExternalBrowserKey);
    w->defaults.setInteger(behavior, RightKeyBehavior);
    QVERIFY(w->show(QStringLiteral("Larks two")));
    QTableView* list = w->table();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualRect(w->list()->index(list->currentIndex().row(), 0)).center());
    QTRY_VERIFY(list->hasFocus());
    w->server.clearRequests();

    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
    // Typed here, outside the event loop, the key's transition ends within it: what the transition
    // let go is deleted now, as the event loop would once back from the key.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const bool browsing = !shown.isEmpty();
    QVERIFY(articlepagetest::waitInEventLoop(
        [&] { return w->settled() && w->browserView()->isVisible() == browsing; }, 30000));
    QCOMPARE(w->window->servicesPanelView()->isHidden(), foldersHidden);
    QWidget* page = browsing ? static_cast<QWidget*>(w->browserView()) : w->articleView();
    QVERIFY(page->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(hasFocusIn(page), 10000);
    if (browsing) {
        QCOMPARE(w->controller()->externalBrowserURL(), w->server.url(QStringLiteral("/journal")));
        QVERIFY2(articlepagetest::waitInEventLoop([&] { return w->browserText().contains(shown); }, 30000),
                 qPrintable(w->browserText().left(200)));
    }
    QCOMPARE(w->server.requestCount() > 0, behavior == 0);
    QCOMPARE(w->selectedItem(), QStringLiteral("Larks two"));

    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Left);
    QVERIFY(articlepagetest::waitInEventLoop(
        [&] { return w->settled() && w->articleView()->isVisible() && hasFocusIn(list); }, 30000));
    QVERIFY(w->window->servicesPanelView()->isVisible());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    QCOMPARE(w->selectedItem(), QStringLiteral("Larks three"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
    QCOMPARE(w->selectedItem(), QStringLiteral("Larks two"));
    QVERIFY(hasFocusIn(list));
}

// The browser's coming runs a real transition here: its overlay goes with it and the keys are left
// in the browser.
void TestChromeWindow::viewOriginalLeavesNoOverlay() {
    QVERIFY(w->show(QStringLiteral("Larks three")));
    w->transitions()->setDurationMs(panetransitions::DefaultDurationMs);
    QAction* viewOriginal = w->menuItem(QStringLiteral("Item"), 505);
    QVERIFY(viewOriginal);
    w->menu->validateAll();
    QVERIFY(viewOriginal->isEnabled());

    viewOriginal->trigger();
    QVERIFY(w->window->mainWindow()->findChild<TransitionOverlay*>());
    QVERIFY(articlepagetest::waitInEventLoop([&] { return w->settled(); }, 10000));
    QVERIFY(w->browserView()->isVisible());
    QVERIFY(!w->articleView()->isVisible());
    QVERIFY(w->window->mainWindow()->findChildren<TransitionOverlay*>().isEmpty());
    QVERIFY(articlepagetest::waitInEventLoop([&] { return hasFocusIn(w->browserView()); }, 10000));
    QVERIFY(articlepagetest::waitInEventLoop(
        [&] {
            return articlepagetest::evaluate(w->browserView()->page(),
                                             QStringLiteral("document.body ? document.body.textContent : ''"),
                                             QWebEngineScript::MainWorld)
                .toString()
                .contains(u"The original");
        },
        30000));

    QWidget* focus = QApplication::focusWidget();
    QVERIFY(focus);
    QTest::keyClick(focus, Qt::Key_Escape);
    QVERIFY(articlepagetest::waitInEventLoop(
        [&] { return w->settled() && w->articleView()->isVisible() && !w->browserView()->isVisible(); },
        10000));
    QVERIFY(w->window->mainWindow()->findChildren<TransitionOverlay*>().isEmpty());
    QCOMPARE(w->selectedItem(), QStringLiteral("Larks three"));
    QCOMPARE(ChromeWindow::pageTitle(w->articleView()), QStringLiteral("Larks three"));
}

// Clicks the link of the browsed page, the original of the article, as the user does; its address,
// empty when it could not be clicked.
static QString clickLinkOfTheOriginal(ChromeWindow& w, const QString& id) {
    if (!w.show(QStringLiteral("Larks two")))
        return {};
    QAction* viewOriginal = w.menuItem(QStringLiteral("Item"), 505);
    w.menu->validateAll();
    viewOriginal->trigger();
    QWebEnginePage* page = w.browserView()->page();
    const QString find = QStringLiteral("document.getElementById('%1')").arg(id);
    if (!articlepagetest::waitInEventLoop(
            [&] {
                return w.settled() && w.browserView()->isVisible() &&
                       articlepagetest::evaluate(page, QStringLiteral("!!") + find,
                                                 QWebEngineScript::MainWorld)
                           .toBool();
            },
            30000))
        return {};
    const QVariantList at =
        articlepagetest::evaluate(page,
                                  QStringLiteral("(function(){var r=%1.getBoundingClientRect();return "
                                                 "[r.left+r.width/2,r.top+r.height/2];})()")
                                      .arg(find),
                                  QWebEngineScript::MainWorld)
            .toList();
    const QString address =
        articlepagetest::evaluate(page, find + QStringLiteral(".href"), QWebEngineScript::MainWorld)
            .toString();
    if (at.size() != 2)
        return {};
    QTest::mouseClick(w.browserView()->focusProxy(), Qt::LeftButton, Qt::NoModifier,
                      QPoint(at[0].toInt(), at[1].toInt()));
    return address;
}

void TestChromeWindow::failedLinkInTheBrowserShowsAnAlert_data() {
    QTest::addColumn<QString>("link");
    QTest::newRow("nothing listens there") << QStringLiteral("gone");
    QTest::newRow("nothing listens at an address of an ordinary length") << QStringLiteral("far");
    QTest::newRow("not found, answered with nothing") << QStringLiteral("void");
}

// A link of the browsed page that loads nothing ends in the window's alert, which says in plain text
// what failed and names the address, over the page the link was on (not the engine's error page);
// OK closes it.
void TestChromeWindow::failedLinkInTheBrowserShowsAnAlert() {
    QFETCH(QString, link);
    const QString address = clickLinkOfTheOriginal(*w, link);
    QVERIFY(address.startsWith(QLatin1String("http://127.0.0.1:")));

    const auto shownAlerts = [&] {
        QList<QMessageBox*> shown;
        for (QMessageBox* box : w->window->mainWindow()->findChildren<QMessageBox*>())
            if (box->isVisible())
                shown.append(box);
        return shown;
    };
    QVERIFY(articlepagetest::waitInEventLoop([&] { return !shownAlerts().isEmpty(); }, 30000));
    QWebEngineView* browser = w->browserView();
    const QUrl before = w->server.url(QStringLiteral("/journal"));
    QVERIFY2(articlepagetest::waitInEventLoop(
                 [&] {
                     return browser->url() == before && !browser->page()->isLoading() &&
                            w->browserText().contains(u"The original");
                 },
                 30000),
             qPrintable(browser->url().toString() + u' ' + browser->title()));
    const QList<QMessageBox*> alerts = shownAlerts();
    QCOMPARE(alerts.size(), 1);
    QMessageBox* alert = alerts.first();
    QCOMPARE(alert->text(), QStringLiteral("Failed to load page"));
    const QString informative = alert->informativeText();
    QVERIFY2(informative.contains(address), qPrintable(informative));
    QVERIFY2(!informative.contains(u'<') && !informative.contains(QLatin1String("net::")),
             qPrintable(informative));
    QCOMPARE(alert->textFormat(), Qt::PlainText);
    // The box is wide enough for the address on one line, and no wider than the screen.
    const QLabel* label = alert->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
    QVERIFY(label && label->isVisible());
    const QStringList lines = linesOf(label);
    QVERIFY2(std::any_of(lines.begin(), lines.end(), [&](const QString& line) { return line.contains(address); }),
             qPrintable(lines.join(u'|')));
    QVERIFY(alert->frameGeometry().width() <= alert->screen()->availableGeometry().width());
    QCOMPARE(alert->buttons().size(), 1);
    QCOMPARE(alert->buttons().first()->text(), QStringLiteral("OK"));
    QTest::mouseClick(alert->buttons().first(), Qt::LeftButton);
    QVERIFY(!alert->isVisible());
    // One alert for the one failure.
    for (QMessageBox* box : w->window->mainWindow()->findChildren<QMessageBox*>())
        QVERIFY(!box->isVisible());
    QVERIFY(w->browserView()->isVisible());
    // The window takes the keys again for the tests after this one.
    w->window->mainWindow()->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(w->window->mainWindow()));
}

// A page the server sends with its "not found" is shown in the browser as it is, with no alert.
void TestChromeWindow::serversErrorPageShowsWithoutAnAlert() {
    QCOMPARE(clickLinkOfTheOriginal(*w, QStringLiteral("missing")),
             w->server.url(QStringLiteral("/missing")).toString());
    QWebEngineView* browser = w->browserView();
    QVERIFY(articlepagetest::waitInEventLoop(
        [&] {
            return browser->url() == w->server.url(QStringLiteral("/missing")) &&
                   !browser->page()->isLoading() &&
                   articlepagetest::evaluate(browser->page(),
                                             QStringLiteral("document.body ? document.body.innerText : ''"),
                                             QWebEngineScript::MainWorld)
                           .toString()
                           .trimmed() == QStringLiteral("Nothing here");
        },
        30000));
    // The failure was told before the page finished: any alert would be up by now.
    for (QMessageBox* box : w->window->mainWindow()->findChildren<QMessageBox*>())
        QVERIFY2(!box->isVisible(), qPrintable(box->informativeText()));
    QVERIFY(browser->isVisible());
}

// The Item menu's readable-text switch fades the article page to its readable text and back: a
// picture of the old page covers it while the new one fades in, then the page shows the new text.
void TestChromeWindow::readableTextFadesInAndOut() {
    QVERIFY(w->show(QStringLiteral("Larks two")));
    QVWebView* view = w->articleView();
    QSignalSpy faded(view, &QVWebView::transitionFinished);
    QAction* readable = w->menuItem(QStringLiteral("Item"), 507);
    QVERIFY(readable);
    const auto readableText = [&] {
        return articlepagetest::evaluate(view->page(),
                                         QStringLiteral("(document.getElementById('ir_text_content') "
                                                        "|| {}).textContent || ''"))
            .toString()
            .trimmed();
    };
    const auto pictures = [&](bool shownOnly) {
        int count = 0;
        for (const char* name : {QVWebView::OriginalImageViewName, QVWebView::UpdatedImageViewName})
            for (QWidget* picture : view->parentWidget()->findChildren<QWidget*>(QLatin1String(name)))
                count += !shownOnly || picture->isVisible() ? 1 : 0;
        return count;
    };
    // As the fade ends both pictures are still there, over the view, on their way out.
    QList<int> picturesAtTheEnd;
    QObject scope;
    connect(view, &QVWebView::transitionFinished, &scope, [&] { picturesAtTheEnd << pictures(false); });
    for (const bool toReadable : {true, false}) {
        w->menu->validateAll();
        QVERIFY(readable->isEnabled());
        const qsizetype before = faded.size();
        readable->trigger();
        QVERIFY(articlepagetest::waitInEventLoop([&] { return faded.size() > before; }, 30000));
        QCOMPARE(faded.size(), before + 1);
        QCOMPARE(picturesAtTheEnd.value(before), 2);
        QCOMPARE(pictures(true), 0);
        QCOMPARE(w->controller()->isWebParserContentVisible(), toReadable);
        if (toReadable)
            QVERIFY(articlepagetest::waitInEventLoop(
                [&] { return readableText() == QStringLiteral("The readable journal"); }, 20000));
        else
            QVERIFY(w->pageShows(QStringLiteral("Larks two")));
        QVERIFY(readableText() != QStringLiteral("The readable journal") || toReadable);
        QVERIFY(view->isVisible());
    }
}

// From the first folder down to the last; in between both Folder items are enabled.
void TestChromeWindow::nextFolderMovesThroughTheFolders() {
    QList<const ManagedObject*> folders;
    for (const QModelIndex& row : w->shownSourceRows())
        if (!row.data(ServicesOutlineViewController::IsAccountRowRole).toBool())
            folders.append(reinterpret_cast<const ManagedObject*>(
                row.data(ServicesOutlineViewController::RepresentedObjectRole).value<quintptr>()));
    QVERIFY(folders.contains(w->feeds.at(0)));
    QVERIFY(folders.indexOf(w->feeds.at(1)) > folders.indexOf(w->feeds.at(0)));
    QAction* previous = w->menuItem(QStringLiteral("Folder"), 404);
    QAction* next = w->menuItem(QStringLiteral("Folder"), 405);
    QVERIFY(previous && next);
    QCOMPARE(previous->text(), QStringLiteral("Previous Folder"));
    QCOMPARE(next->text(), QStringLiteral("Next Folder"));

    w->selectSource(folders.first());
    QCOMPARE(w->selectedSource(), folders.first());
    for (qsizetype i = 1; i < folders.size(); ++i) {
        w->menu->validateAll();
        QVERIFY(next->isEnabled());
        QCOMPARE(previous->isEnabled(), i > 1);
        next->trigger();
        QCOMPARE(w->selectedSource(), folders.at(i));
        QCOMPARE(w->selectedSourceRows().size(), 1);
        w->menu->validateAll();
        QVERIFY(previous->isEnabled());
    }
    QVERIFY(folders.indexOf(w->selectedSource()) == folders.size() - 1);
    w->menu->validateAll();
    QVERIFY(!next->isEnabled());
    // Past the last there is nowhere to go.
    next->trigger();
    QCOMPARE(w->selectedSource(), folders.last());
}

// "j" is Next Item's key and Space reads on; in the search field both are characters.
void TestChromeWindow::typingInTheSearchFieldStaysTyping() {
    QVERIFY(w->show(QStringLiteral("Larks two")));
    QAction* search = w->menuItem(QStringLiteral("View"), QStringLiteral("Search Articles"));
    QVERIFY(search);
    w->menu->validateAll();
    QVERIFY(search->isEnabled());
    QLineEdit* field = w->window->bookmarksPanel()->searchView()->searchField();

    search->trigger();
    QVERIFY(articlepagetest::waitInEventLoop([&] { return field->isVisible() && field->hasFocus(); }, 10000));
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("j "));
    QCOMPARE(field->text(), QStringLiteral("j "));
    QVERIFY(field->hasFocus());
    for (const QString& title : ChromeWindow::articleTitles(QStringLiteral("Larks")))
        QVERIFY(w->list()->rowOfBookmark(w->stories.value(title)) >= 0);
    QCOMPARE(w->selectedItem(), QStringLiteral("Larks two"));
    QCOMPARE(w->selectedSource(), w->feeds.at(0));
    // Under load the page can still be filling here: waited for, it must be the same article.
    QVERIFY(w->pageShows(QStringLiteral("Larks two")));

    search->trigger();
    QVERIFY(articlepagetest::waitInEventLoop([&] { return !field->isVisible(); }, 10000));
}

int main(int argc, char** argv) {
    articlepagetest::prepareProcess();
    QApplication app(argc, argv);
    TestChromeWindow t;
    return QTest::qExec(&t, argc, argv);
}
#include "tst_chromewindow.moc"
