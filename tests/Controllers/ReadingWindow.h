#pragma once

#include "ArticleView/ArticlePageTestSupport.h"
#include "ArticleViewController.h"
#include "BookmarksPanelView.h"
#include "BookmarksPanelViewController.h"
#include "FakeHttpServer.h"
#include "FeedStory.h"
#include "MainMenu.h"
#include "MainWindowController.h"
#include "MenuTags.h"
#include "PaneTransitions.h"
#include "QVBookmarkTableView.h"
#include "QVWebView.h"
#include "SourceList/SourceListFixture.h"

#include <QMainWindow>
#include <QMenuBar>
#include <QTreeView>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QtTest>
#include <atomic>
#include <memory>

// Filler text for a seeded article: many paragraphs make a page that scrolls.
inline QString fillerParagraphs(int count) {
    QString html;
    for (int i = 0; i < count; ++i)
        html += QStringLiteral("<p>Paragraph %1 of the larks' long climb into the morning air.</p>").arg(i);
    return html;
}

// The real main window with its menu and the article pane from the real module, over one feed account
// whose stories the test adds before open(). The window's pane changes run at once.
struct ReadingWindow {
    SourceListFixture store;
    FakeHttpServer server;
    Account* account = nullptr;
    QMenuBar* menuBar = new QMenuBar;
    std::unique_ptr<MainMenu> menu;
    std::unique_ptr<MainWindowController> window;
    QHash<QString, FeedStory*> stories;
    // The article page has been filled since its article last changed or its page last started
    // loading: until then it can still show the article before, or a template on its way out.
    bool pageFilled = false;
    QPointer<ArticleViewController> watched;

    ReadingWindow() {
        account = store.feedAccount();
        account->setIs_expanded(true);
        account->preferences()->setValueForKey(qint64(0), QStringLiteral("groupIndex"));
        account->preferences()->setValueForKey(qint64(0), QStringLiteral("sortIndex"));
    }
    ~ReadingWindow() { close(); }

    // A story of the feed, `minutesOld` old, whose original is `url`.
    FeedStory* addStory(Feed* feed, const QString& title, const QUrl& url, int minutesOld, int paragraphs) {
        auto* story = store.main->insertNewObject<FeedStory>(FeedStory::EntityName);
        story->setFeed(feed);
        story->setToOne(QStringLiteral("account"), account);
        story->setTitle(title);
        story->setUrl(url.toString());
        story->setDate_added(QDateTime::currentDateTime().addSecs(-60 * minutesOld));
        story->setHtml(fillerParagraphs(paragraphs));
        stories.insert(title, story);
        return story;
    }
    // Saves what was seeded and shows the window.
    void open(UserDefaults& defaults) {
        if (!store.save())
            qFatal("seed");
        menu = std::make_unique<MainMenu>(menuBar, nullptr);
        menutags::setupMenuTags();
        window = std::make_unique<MainWindowController>(QList<Account*>{account}, menuBar, defaults);
        menu->setCommandChain(window.get());
        // A request made while a pane change still runs is dropped, which these tests are not about.
        window->paneTransitions()->setDurationMs(0);
        window->showWindow();
        if (!QTest::qWaitForWindowActive(window->mainWindow()))
            qFatal("window");
    }
    // The pane is made with the first article shown or a little after the window: what it filled
    // before it was watched is taken as filled.
    void watchArticlePage() {
        ArticleViewController* shown = controller();
        if (!shown || shown == watched)
            return;
        watched = shown;
        pageFilled = true;
        // The page exists once an article has been shown.
        const auto watchLoads = [this, shown] {
            QVWebView* view = shown->webView();
            if (!view || view->property("watched").toBool())
                return;
            view->setProperty("watched", true);
            QObject::connect(view->page(), &QWebEnginePage::loadStarted, shown,
                             [this] { pageFilled = false; });
        };
        watchLoads();
        QObject::connect(shown, &ArticleViewController::bookmarkChanged, shown, [this, watchLoads] {
            pageFilled = false;
            watchLoads();
        });
        QObject::connect(shown, &ArticleViewController::pageFilled, shown, [this](QVWebView* view) {
            if (view == articleView())
                pageFilled = true;
        });
    }
    // Ends the window; the settings it was given must outlive this.
    void close() {
        if (!window)
            return;
        // Read marks still on the list's worker use the store.
        readMarksDone();
        menu.reset();
        window.reset();
    }

    QTreeView* outlineView() const { return qobject_cast<QTreeView*>(window->servicesPanelView()); }
    QVBookmarkTableView* table() const { return window->bookmarksPanel()->bookmarksTableView(); }
    BookmarksPanelViewController* list() const {
        return window->bookmarksPanel()->bookmarksPanelViewController();
    }
    ArticleViewController* controller() const { return window->articleViewController(); }
    QVWebView* articleView() const { return controller() ? controller()->webView() : nullptr; }
    QVWebView* browserView() const { return controller() ? controller()->externalWebView() : nullptr; }

    bool readMarksDone() {
        auto marked = std::make_shared<std::atomic<bool>>(false);
        list()->networkOperationQueue().async([marked] { *marked = true; });
        return articlepagetest::waitInEventLoop([&] { return marked->load(); }, 30000);
    }
    static QString pageTitle(QWebEngineView* view) {
        return articlepagetest::evaluate(view->page(),
                                         QStringLiteral("(document.getElementById('ir_article_title') || "
                                                        "{}).textContent || ''"))
            .toString();
    }
    // The view's cached size is the document's (it reports a new one a little after a fill).
    static bool hasReportedItsSize(QWebEngineView* view) {
        const double height =
            articlepagetest::evaluate(view->page(), QStringLiteral("document.documentElement.scrollHeight"),
                                      QWebEngineScript::MainWorld)
                .toDouble();
        return height > 0 && qAbs(view->page()->contentsSize().height() - height) < 1.0;
    }
    // The article's page is up with its size reported.
    bool pageShows(const QString& title) {
        watchArticlePage();
        return articlepagetest::waitInEventLoop(
            [&] {
                return pageFilled && articleView() && articleView()->isVisible() &&
                       pageTitle(articleView()) == title && hasReportedItsSize(articleView());
            },
            30000);
    }
    static double scrollY(QWebEngineView* view) { return view->page()->scrollPosition().y(); }
    // The furthest the page scrolls, in its pixels.
    static double scrollRange(QWebEngineView* view) {
        const double zoom = view->page()->zoomFactor();
        return view->page()->contentsSize().height() - view->height() / zoom;
    }
};
