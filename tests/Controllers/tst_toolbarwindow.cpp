/*
 * Clicks and triggers toolbar controls in a started application and checks what the window, the
 * stored articles and the article page do in answer. Each test slot runs between init, which
 * prepares a settings folder, loopback servers and a seeded store, and cleanup, which takes them
 * down. The slot calls start itself, because some slots need more stored data or settings in place
 * before the launch; several then call readFirstArticle to sync, list and open an article. Much of
 * the work finishes in the event loop, so results are polled, and compared directly where they are
 * due at once.
 */
#include "Account.h"
#include "AppController.h"
#include "ArticlePaneKeys.h"
#include "ArticlePaneLoader.h"
#include "ArticleView/ArticlePageTestSupport.h"
#include "ArticleViewController.h"
#include "BookmarksPanelView.h"
#include "BookmarksPanelViewController.h"
#include "FakeHttpServer.h"
#include "FakeMercuryServer.h"
#include "Feed.h"
#include "FeedStory.h"
#include "MainWindowController.h"
#include "ManagedObjectContext.h"
#include "OutlineRows.h"
#include "PaneTransitions.h"
#include "QVAccountPreferences.h"
#include "QVAnimatedButton.h"
#include "QVBookmarkTableView.h"
#include "QVDataManager.h"
#include "QVMenuHelper.h"
#include "QVSyncManager.h"
#include "QVWebView.h"
#include "SegmentedControl.h"
#include "ServiceFactory.h"
#include "ServicesOutlineViewController.h"
#include "SkimlarkModel.h"
#include "SmartFolderHooks.h"
#include "TemporaryHome.h"
#include "ToolbarController.h"
#include "ToolbarCustomizeDialog.h"
#include "UserDefaults.h"
#include "WindowDriving.h"

#include <QAbstractButton>
#include <QApplication>
#include <QListWidget>
#include <QLocale>
#include <QMainWindow>
#include <QMenu>
#include <QMessageBox>
#include <QSplitter>
#include <QTest>
#include <QThread>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <QWebEngineHistory>
#include <QWebEngineScript>
#include <algorithm>
#include <memory>

namespace {

using TC = ToolbarController;
constexpr int SmartFoldersType = 1;
constexpr int LocalRSSType = 7;
// Milliseconds, so half a minute: for syncs and web pages, which can outlast the five seconds a
// plain QTRY macro allows.
constexpr int Wait = 30000;

// Returns whether the condition came true before the time ran out, so that a caller can hand the
// result to QVERIFY or to SKIM_REQUIRE_SERVICE.
bool waitFor(const std::function<bool()>& condition) {
    return articlepagetest::waitInEventLoop(condition, Wait);
}

// The server's routes, the articles' links and the checks of the browser's URL all take their path
// from here, so they agree: 2 gives /page/2.
QString pagePath(int n) {
    return QStringLiteral("/page/%1").arg(n);
}

// Item n's date, before `now` and on its date, item 1 the newer: the list heads each day's stories and
// the tests read one day's. An hour apart, or closer in the day's first hours.
QDateTime itemDate(const QDateTime& now, int n) {
    // At 14:00 the day is 50400 seconds old and a third of that is 16800, so the step stays 3600
    // and the items fall at 13:00 and 12:00. At 00:30 the day is 1800 seconds old, the step is 600
    // and the items fall at 00:20 and 00:10.
    const qint64 secondsIntoDay = now.time().msecsSinceStartOfDay() / 1000;
    // A third, for two items: the older one goes back two thirds of the time since midnight and so
    // stays on the same date.
    const qint64 step = std::min<qint64>(3600, secondsIntoDay / 3);
    // The date is worked out in local time, as the list's days are, and turned into UTC last
    // because the feed writes it as GMT.
    return now.addSecs(-step * n).toUTC();
}

// Two items whose links are pages of the same server.
QByteArray feedDocument(const FakeHttpServer& server) {
    // Read once for both items, once the day has room for them before now.
    QDateTime now = QDateTime::currentDateTime();
    // Before three whole seconds have passed, secondsIntoDay / 3 is 0 in integer arithmetic and
    // both items would get the same date. From 3000 ms on the step is at least 1.
    while (now.time().msecsSinceStartOfDay() < 3000) {
        QThread::msleep(100);
        now = QDateTime::currentDateTime();
    }
    QByteArray items;
    // The older item comes first in the document, so the newest-first list that the tests rely on
    // has to come from the dates.
    for (int n : {2, 1}) {
        const QString link = server.url(pagePath(n)).toString();
        // The C locale gives English day and month names whatever the language of the system, as
        // an RSS date needs.
        const QString date =
            QLocale::c().toString(itemDate(now, n), QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'"));
        // The link fills both link and guid. Link and date go in through one arg call, which
        // replaces both markers in a single pass, so a percent sign inside the link cannot be
        // taken for a marker.
        items += QStringLiteral("<item><title>Lark %1</title><link>%2</link><guid>%2</guid><pubDate>%3</pubDate>"
                                "<description>Story %1 of the loopback feed.</description></item>")
                     .arg(n)
                     .arg(link, date)
                     .toUtf8();
    }
    return "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Loopback Larks</title>"
           "<link>http://example.com/larks</link>" +
           items + "</channel></rss>";
}

// Returns the first message box on screen, or null. Hidden boxes are passed over, since a closed
// one can stay among the top-level widgets until it is deleted.
QMessageBox* openBox() {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible())
            return box;
    return nullptr;
}

} // namespace

// The toolbar in the running program: the real controller, store, sync scheduler and article pane,
// one built-in feed account whose feed a loopback server serves, and the Mercury fake.
class TestToolbarWindow : public QObject {
    Q_OBJECT

private:
    // Declared first and therefore destroyed last, after the servers, the store and the controller
    // that work with it.
    std::unique_ptr<SettingsFolder> m_dir;
    std::unique_ptr<FakeHttpServer> m_server;
    std::unique_ptr<FakeMercuryServer> m_mercury;
    std::unique_ptr<QVDataManager> m_dataManager;
    // Built on *m_dataManager in start, so it is declared after the data manager and destroyed
    // before it.
    std::shared_ptr<AppController> m_controller;
    // Not owned here: the object belongs to the store's context, and seed sets the pointer anew
    // for each test.
    Feed* m_feed = nullptr;
    // The time, in milliseconds, that the sync button is told in syncButtonSyncsAndTurns. It
    // stands still until that test adds to it, and the test depends on the differences, not on the
    // starting value.
    qint64 m_now = 1000;

    // These shortcuts go through m_controller, which is null until start has made it, so a slot
    // may use them only after that call.
    MainWindowController* window() const { return m_controller->mainWindowController(); }
    TC* toolbar() const { return window()->toolbarController(); }
    BookmarksPanelViewController* list() const { return window()->bookmarksPanel()->bookmarksPanelViewController(); }
    // The cast gives null if the source list's widget is not a tree view.
    QTreeView* outlineView() const { return qobject_cast<QTreeView*>(window()->servicesPanelView()); }
    ArticleViewController* page() const { return window()->articleViewController(); }

    // Saves two accounts and one feed before any controller exists, so that the launch finds them
    // in the store as it would find a user's data.
    void seed() {
        ManagedObjectContext* context = m_dataManager->managedObjectContext();
        auto* smart = context->insertNewObject<Account>(Account::EntityName);
        smart->setServiceType(SmartFoldersType);
        smart->setTitle(QStringLiteral("Smart Folders"));
        smart->setPos(-99);
        auto* account = context->insertNewObject<Account>(Account::EntityName);
        account->setServiceType(LocalRSSType);
        account->setTitle(QStringLiteral("Feeds"));
        account->setIs_expanded(true);
        m_feed = context->insertNewObject<Feed>(Feed::EntityName);
        m_feed->setTitle(QStringLiteral("Loopback Larks"));
        // The folder id carries the feed's address. It points at the loopback server, which must
        // therefore exist before seed runs.
        m_feed->setFolder_id(m_server->url(QStringLiteral("/larks.xml")).toString());
        m_feed->setToOne(QStringLiteral("account"), account);
        QVERIFY(context->save());
    }

    // Makes a controller on the present store and settings and launches it. Whatever a test wants
    // found at launch, such as a second feed or a default, has to be in place before this call. It
    // can be called again once the first program has been ended.
    void start() {
        m_controller = std::make_shared<AppController>(*m_dataManager, UserDefaults::standardUserDefaults());
        // The third delay is one day in milliseconds, far longer than a test lasts, so what it
        // holds back does not come up in the middle of one.
        m_controller->setStartupDelays({0, 0, 24 * 3600 * 1000});
        m_controller->setReachabilityCheck([] { return true; }); // nothing leaves this machine
        // The handler does nothing, so the test process goes on when the controller terminates.
        m_controller->setTerminateHandler([] {});
        m_controller->setupApp();
        m_controller->applicationDidFinishLaunching();
        // The slots check visibility and send mouse clicks, which need a window that is really on
        // screen.
        QVERIFY(QTest::qWaitForWindowExposed(window()->mainWindow()));
        // A request made while a pane change still runs is dropped, which these tests are not about.
        window()->paneTransitions()->setDurationMs(0);
    }

    // Gives the stories in whatever order the relation has them, so callers sort the titles or ask
    // about all stories together.
    QList<Bookmark*> stories() const {
        QList<Bookmark*> found;
        for (ManagedObject* object : m_feed->toMany(QStringLiteral("stories")))
            found << static_cast<Bookmark*>(object);
        return found;
    }

    // Adds an article that is already read: is_archived is the flag by which the tests tell read
    // from unread. Saving is left to the caller.
    void addReadStory(Feed* feed, const QString& title, const QDateTime& added) {
        auto* story = m_dataManager->managedObjectContext()->insertNewObject<FeedStory>(FeedStory::EntityName);
        story->setFeed(feed);
        // Taken from m_feed even when the story goes to another feed, which fits because
        // addReadFeed puts its feed into the same account.
        story->setToOne(QStringLiteral("account"), m_feed->account());
        story->setTitle(title);
        // Encoding the title gives a valid address that differs from title to title: "Quiet story"
        // ends in Quiet%20story.
        story->setUrl(QStringLiteral("http://example.com/read/") + QString::fromLatin1(QUrl::toPercentEncoding(title)));
        story->setDate_added(added);
        // The qualified name runs ManagedObject's own setter even where a derived class overrides
        // it.
        story->ManagedObject::setValueForKey(true, QStringLiteral("is_archived"));
    }

    // A second feed of the account whose one article is read; its server sends nothing new.
    Feed* addReadFeed() {
        // The channel has no items, so a sync brings this feed no unread story. One would keep the
        // feed visible under the read filter and spoil the tests that count on it being fully
        // read.
        m_server->route("GET", "/quiet.xml",
                        FakeHttpReply::text("<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Quiet</title>"
                                            "<link>http://example.com/quiet</link></channel></rss>",
                                            "application/rss+xml"));
        ManagedObjectContext* context = m_dataManager->managedObjectContext();
        auto* quiet = context->insertNewObject<Feed>(Feed::EntityName);
        quiet->setTitle(QStringLiteral("Quiet"));
        quiet->setFolder_id(m_server->url(QStringLiteral("/quiet.xml")).toString());
        quiet->setToOne(QStringLiteral("account"), m_feed->account());
        addReadStory(quiet, QStringLiteral("Quiet story"), QDateTime::currentDateTime().addDays(-1));
        // QVERIFY leaves a function with a bare return, which does not compile in one that returns
        // a value, so a failed save is reported as a warning.
        if (!context->save())
            qWarning("the read feed was not saved");
        return quiet;
    }

    // Clicks the toolbar's button for the control, as the user does.
    void clickToolbarButton(QAction* control) {
        // widgetForAction gives null for an action that is not on the bar, so the check below
        // catches both a missing and a hidden button. The click goes to the widget, so a disabled
        // button ignores it as it would for a user.
        QWidget* button = toolbar()->toolbar()->widgetForAction(control);
        QVERIFY(button && button->isVisible());
        QTest::mouseClick(button, Qt::LeftButton);
    }

    // Syncs the feed, lists it and shows its newest article in the article page.
    void readFirstArticle() {
        // Expects start to have run. The File menu's own Sync item is handed over as the sender of
        // the action.
        QAction* sync = QVMenuHelper::menuItemWithTitle(QStringLiteral("Sync"), QStringLiteral("File"));
        QVERIFY(sync);
        m_controller->performAction(QStringLiteral("startSync"), sync);
        // The server holds the feed back for a while, hence the longer limit.
        QTRY_VERIFY_WITH_TIMEOUT(!m_controller->syncManager()->isSyncing(), Wait);
        // The row is waited for first, because a click on an invalid index would select nothing.
        QTRY_VERIFY(outlineRowOf(window()->servicesOutline(), m_feed).isValid());
        clickRow(outlineView(), outlineRowOf(window()->servicesOutline(), m_feed));
        // Three rows also prove that both articles fell on one date: a second date would bring its
        // own header and make four.
        QTRY_COMPARE(list()->rowCount(), 3); // a day's header, two articles
        // Ends on either outcome, so a pane that fails to load is reported with its error text at
        // once and not as a timeout.
        QVERIFY(waitFor([this] { return window()->articlePane() || !window()->articlePaneError().isEmpty(); }));
        QVERIFY2(window()->articlePane(), qPrintable(window()->articlePaneError()));
        SKIM_REQUIRE_SERVICE(waitFor([this] { return page()->isViewLoaded(); }), "The web engine");
        // Row 0 is the day's header, so row 1 is the newest article, Lark 1, whose link is page 1.
        clickRow(window()->bookmarksPanel()->bookmarksTableView(), list()->index(1, 0));
        QTRY_VERIFY(page()->bookmark());
        // The toolbar follows the article page with some delay. Once Sharing is enabled the
        // article has reached the toolbar too, and the caller may use its controls.
        QTRY_VERIFY(toolbar()->toolbarControl(TC::SharingButton)->isEnabled());
    }

    // The shown article's original page (the server's page 1) in the in-app browser.
    void openOriginal() {
        // Needs an article in the page, so readFirstArticle comes before it.
        window()->articlePane()->keys().viewOriginal();
        QVERIFY(waitFor([this] { return page()->isExternalBrowserVisible(); }));
        // A visible browser may still be on its way to the page. The callers count on page 1 being
        // the first page in its history.
        QVERIFY(waitFor([this] { return page()->externalWebView()->url().path() == pagePath(1); }));
    }

private Q_SLOTS:
    // The temporary home comes first, because the accounts, defaults and store set up after it
    // belong there. The servers come before the defaults and the seeded feed, which contain their
    // addresses.
    void init() {
        m_dir = std::make_unique<SettingsFolder>();
        QVERIFY(useTemporaryHome(*m_dir));
        QVAccountPreferences::resetAccounts();
        m_server = std::make_unique<FakeHttpServer>();
        // The held-back reply keeps a sync running long enough for syncButtonSyncsAndTurns to look
        // at the turning button.
        m_server->route("GET", "/larks.xml",
                        FakeHttpReply::text(feedDocument(*m_server), "application/rss+xml").withDelay(400));
        // Each page links to the next: page 1 has the link to page 2 that
        // backFromTheFirstPageShowsTheArticle clicks. Page 3 points to /page/4, which has no route
        // here.
        for (int n : {1, 2, 3})
            m_server->route("GET", pagePath(n),
                            FakeHttpReply::text(QStringLiteral("<html><body><p>Page %1 <a href=\"%2\">on</a></p>"
                                                               "</body></html>")
                                                    .arg(n)
                                                    .arg(pagePath(n + 1))
                                                    .toUtf8(),
                                                "text/html"));
        m_mercury = std::make_unique<FakeMercuryServer>();
        UserDefaults& defaults = UserDefaults::standardUserDefaults();
        // Written before start makes the controller, so that the readable text is asked of the
        // fake.
        defaults.setObject(m_mercury->baseURL().toString(), QStringLiteral("MercuryBaseURL"));
        defaults.setObject(FakeMercuryServer::APIKey, QStringLiteral("MercuryAPIKey"));
        // The folder name matters: customizedToolbarIsKept opens the same folder a second time to
        // find the same store.
        m_dataManager = std::make_unique<QVDataManager>(QDir(m_dir->path()).filePath(QStringLiteral("files")));
        seed();
    }

    // The program ends first, while its servers and its folder still exist, and the folder goes
    // last.
    void cleanup() {
        QVERIFY(endProgram(m_controller, m_dataManager));
        m_server.reset();
        m_mercury.reset();
        QVAccountPreferences::resetAccounts();
        m_dir.reset();
    }

    void syncButtonSyncsAndTurns() {
        start();
        QToolBar* bar = toolbar()->toolbar();
        QCOMPARE(window()->mainWindow()->toolBarArea(bar), Qt::TopToolBarArea);
        QVERIFY(bar->isVisible());
        QVAnimatedButton* sync = toolbar()->syncToolbarButton();
        QVERIFY(sync->isVisible());
        // Reachable at launch: enabled once the start-up work (favicons) is done.
        QTRY_VERIFY_WITH_TIMEOUT(window()->activityCounter() == 0, Wait);
        QVERIFY(sync->isEnabled());
        // With a clock that stands still between the steps the angles can be compared exactly. It
        // is set before the click, so the turn begins at m_now.
        sync->setClock([this] { return m_now; });
        QTest::mouseClick(sync, Qt::LeftButton);
        // These three checks run straight after the click, without the event loop, so the sync and
        // the animation have to begin within the click itself.
        QVERIFY(m_controller->syncManager()->isSyncing());
        QVERIFY(sync->isAnimating());
        QVERIFY(!sync->isEnabled());
        // A full turn takes 1200 ms: 300 of them give 300 / 1200 * 360 = 90 degrees, and 900 more
        // give 360, which is reported as such and not as 0.
        m_now += 300;
        QCOMPARE(sync->rotationAngle(), 90.0);
        m_now += 900;
        QCOMPARE(sync->rotationAngle(), 360.0);
        QTRY_VERIFY_WITH_TIMEOUT(!m_controller->syncManager()->isSyncing(), Wait);
        // The button learns of the end after the sync manager does, so this is polled as well.
        QTRY_VERIFY(!sync->isAnimating());
        QCOMPARE(sync->rotationAngle(), 0.0);
        QVERIFY(sync->isEnabled());
        QStringList titles;
        for (Bookmark* story : stories())
            titles << story->title();
        // The relation promises no order, so the titles are sorted before they are compared.
        titles.sort();
        QCOMPARE(titles, (QStringList{QStringLiteral("Lark 1"), QStringLiteral("Lark 2")}));
    }

    // The toolbar item numbers are cast to int because QFETCH needs the very type the column was
    // declared with.
    void buttonsReachTheirReceivers_data() {
        QTest::addColumn<int>("item");
        QTest::newRow("focus hides the source list") << int(TC::FocusButton);
        QTest::newRow("mark all as read asks and marks") << int(TC::MarkAllReadButton);
        QTest::newRow("search shows the field") << int(TC::SearchButton);
        QTest::newRow("archive toggles the article") << int(TC::ArchiveButton);
        QTest::newRow("favorite toggles the article") << int(TC::FavoriteButton);
        QTest::newRow("the parser shows the readable text") << int(TC::WebParserButton);
        QTest::newRow("close leaves the browser") << int(TC::CloseButton);
        QTest::newRow("navigation goes back and forward") << int(TC::NavigationButtons);
        QTest::newRow("share opens the sharing menu") << int(TC::SharingButton);
        QTest::newRow("the read filter hides read rows") << int(TC::ReadFilterButton);
        QTest::newRow("tags switch the source list") << int(TC::TagListButton);
    }

    void buttonsReachTheirReceivers() {
        QFETCH(int, item);
        // With this on, marking everything asks first, and the mark-all row waits for that box.
        // With DisplayUnreadItemsOnly off, the read filter starts unchecked and read articles are
        // listed.
        UserDefaults::standardUserDefaults().setBool(true, QStringLiteral("ConfirmMarkAllAsRead"));
        UserDefaults::standardUserDefaults().setBool(false, QStringLiteral("DisplayUnreadItemsOnly"));
        // Added before start, so that the launch finds the feed. The other rows run with the one
        // seeded feed.
        Feed* quiet = item == TC::ReadFilterButton ? addReadFeed() : nullptr;
        start();
        readFirstArticle();
        Bookmark* shown = page()->bookmark();
        QAction* control = toolbar()->toolbarControl(item);
        QVERIFY(control);
        switch (item) {
        case TC::FocusButton:
            control->trigger();
            // The source list is the outer splitter's first pane, and hidden means that its width
            // is 0.
            QTRY_COMPARE(window()->splitViewOuter()->sizes().first(), 0);
            break;
        case TC::MarkAllReadButton: {
            QVERIFY(control->isEnabled());
            control->trigger();
            QMessageBox* box = nullptr;
            // The box is looked up afresh on each try until it is on screen. The inner parentheses
            // mark the assignment as intended.
            QTRY_VERIFY((box = openBox()));
            QCOMPARE(box->text(), QStringLiteral("Are you sure want to mark all items as read?"));
            QStringList answers;
            // The labels are collected along the way, so that a failure lists the answers the box
            // really offered.
            for (QAbstractButton* button : box->buttons()) {
                answers << button->text();
                if (button->text() == QLatin1String("Mark All as Read"))
                    button->click();
            }
            QVERIFY2(answers.contains(QStringLiteral("Mark All as Read")), qPrintable(answers.join(u',')));
            const QList<Bookmark*> all = stories();
            QCOMPARE(all.size(), 2);
            // Read from the stored articles and not from the list, so the command has to reach the
            // store.
            QTRY_VERIFY_WITH_TIMEOUT(std::all_of(all.begin(), all.end(), [](Bookmark* b) { return b->is_archived(); }),
                                     Wait);
            QTRY_VERIFY(!control->isEnabled()); // nothing left to mark
            break;
        }
        case TC::SearchButton: {
            QWidget* search = reinterpret_cast<QWidget*>(window()->bookmarksPanel()->searchView());
            QVERIFY(search->isHidden());
            control->trigger();
            QTRY_VERIFY(search->isVisible());
            break;
        }
        case TC::ArchiveButton:
        case TC::FavoriteButton: {
            // Reads the flag from the article itself, which makes it a check on the button's own
            // state.
            auto flag = [item, shown] { return item == TC::ArchiveButton ? shown->is_archived() : shown->is_favorited(); };
            QTRY_VERIFY(control->isEnabled());
            // The value is taken as found, because the case needs just a change: false must become
            // true, and true false.
            const bool before = flag();
            QCOMPARE(control->isChecked(), before);
            control->trigger();
            QTRY_COMPARE(flag(), !before);
            QTRY_COMPARE(control->isChecked(), !before); // the button follows the article
            break;
        }
        case TC::WebParserButton:
            QVERIFY(!control->isChecked());
            control->trigger();
            // The readable text has to be fetched from the Mercury fake first, so the page needs
            // time to show it.
            QVERIFY(waitFor([this] { return page()->isWebParserContentVisible(); }));
            QTRY_VERIFY(control->isChecked());
            QVERIFY(page()->webParserContent().has_value());
            break;
        case TC::CloseButton:
            // Close belongs to the in-app browser: disabled before the browser opens, enabled
            // while it shows, disabled again afterwards.
            QVERIFY(!control->isEnabled());
            openOriginal();
            QTRY_VERIFY(control->isEnabled());
            control->trigger();
            QVERIFY(waitFor([this] { return !page()->isExternalBrowserVisible(); }));
            QTRY_VERIFY(!control->isEnabled());
            break;
        case TC::NavigationButtons: {
            SegmentedControl* navigation = toolbar()->navigationToolbarSegmentedControl();
            openOriginal();
            page()->externalWebView()->load(m_server->url(pagePath(2)));
            // Back is already enabled on the first page, where it returns to the article. Clicking
            // before page 2 is in the history would therefore leave the browser instead of going
            // to page 1.
            QVERIFY(waitFor([this] { return page()->externalWebView()->history()->canGoBack(); }));
            QTRY_VERIFY(navigation->isEnabledForSegment(0));
            // Segment 0 is Back and segment 1 is Forward: the path goes from /page/2 to /page/1
            // and then to /page/2 again.
            QTest::mouseClick(navigation->segment(0), Qt::LeftButton);
            QVERIFY(waitFor([this] { return page()->externalWebView()->url().path() == pagePath(1); }));
            QTRY_VERIFY(navigation->isEnabledForSegment(1));
            QTest::mouseClick(navigation->segment(1), Qt::LeftButton);
            QVERIFY(waitFor([this] { return page()->externalWebView()->url().path() == pagePath(2); }));
            break;
        }
        case TC::ReadFilterButton: {
            // A read article of the listed feed, stored after the list was made: the filter's reload
            // leaves it out, and lists it once the filter is off again.
            addReadStory(m_feed, QStringLiteral("Lark read"), QDateTime::currentDateTime());
            QVERIFY(m_dataManager->managedObjectContext()->save());
            const QStringList unread{QStringLiteral("Lark 1"), QStringLiteral("Lark 2")};
            QCOMPARE(listedTitles(window()), unread);
            QVERIFY(outlineRowOf(window()->servicesOutline(), quiet).isValid());
            QVERIFY(!control->isChecked());
            clickToolbarButton(control);
            // The quiet feed's one article is read, so the filter drops the whole feed, while
            // m_feed stays for its two unread ones.
            QTRY_VERIFY(!outlineRowOf(window()->servicesOutline(), quiet).isValid());
            QVERIFY(outlineRowOf(window()->servicesOutline(), m_feed).isValid());
            QCOMPARE(listedTitles(window()), unread);
            QTRY_VERIFY(control->isChecked());
            clickToolbarButton(control);
            QTRY_VERIFY(outlineRowOf(window()->servicesOutline(), quiet).isValid());
            QTRY_COMPARE(listedTitles(window()), QStringList(unread) << QStringLiteral("Lark read"));
            QTRY_VERIFY(!control->isChecked());
            break;
        }
        case TC::TagListButton:
            QVERIFY(!window()->servicesOutline()->displayTokens());
            QVERIFY(!control->isChecked());
            clickToolbarButton(control);
            QTRY_VERIFY(window()->servicesOutline()->displayTokens());
            // Tags take the place of the feeds in the same outline, so the feed's row has to go
            // and to return with the second click.
            QTRY_VERIFY(!outlineRowOf(window()->servicesOutline(), m_feed).isValid());
            QTRY_VERIFY(control->isChecked());
            clickToolbarButton(control);
            QTRY_VERIFY(!window()->servicesOutline()->displayTokens());
            QTRY_VERIFY(outlineRowOf(window()->servicesOutline(), m_feed).isValid());
            QTRY_VERIFY(!control->isChecked());
            break;
        case TC::SharingButton: {
            QMenu* sharing = QVMenuHelper::menuForTitle(QStringLiteral("Sharing"));
            QVERIFY(sharing);
            control->trigger();
            QTRY_VERIFY(sharing->isVisible());
            // Closed here so that no popup is left open when cleanup ends the program.
            sharing->close();
            break;
        }
        }
    }

    void readAndStarShowTheArticlesFlag_data() {
        QTest::addColumn<int>("item");
        QTest::newRow("archive") << int(TC::ArchiveButton);
        QTest::newRow("favorite") << int(TC::FavoriteButton);
    }

    // Clicked with no article shown, the read or star button turns over and back: nothing to toggle.
    // With an article it shows the article's flag; once the pane has shown none, the button is off and
    // disabled, and so is the command strip's, made only then.
    void readAndStarShowTheArticlesFlag() {
        QFETCH(int, item);
        UserDefaults::standardUserDefaults().setBool(false, QStringLiteral("DisplayUnreadItemsOnly"));
        Feed* quiet = addReadFeed();
        start();
        QAction* control = toolbar()->toolbarControl(item);
        QVERIFY(control);
        // Packs both properties into two characters, "e-" for enabled and unchecked or "d+" for
        // disabled and checked, so that a failed comparison shows them together.
        const auto state = [](QAction* button) {
            return QString::fromLatin1(button->isEnabled() ? "e" : "d") + (button->isChecked() ? u'+' : u'-');
        };
        QCOMPARE(state(control), QStringLiteral("e-"));
        clickToolbarButton(control);
        // Compared without waiting: the check mark that the click sets has to be taken back within
        // the click.
        QCOMPARE(state(control), QStringLiteral("e-"));
        clickToolbarButton(control);
        QCOMPARE(state(control), QStringLiteral("e-"));

        readFirstArticle();
        Bookmark* shown = page()->bookmark();
        auto flag = [item, shown] { return item == TC::ArchiveButton ? shown->is_archived() : shown->is_favorited(); };
        QTRY_COMPARE(state(control), QStringLiteral("e") + (flag() ? u'+' : u'-'));
        const bool before = flag();
        clickToolbarButton(control);
        QTRY_COMPARE(flag(), !before);
        // The sign is the opposite of the earlier flag: an article that was not flagged goes from
        // "e-" to "e+".
        QTRY_COMPARE(state(control), QStringLiteral("e") + (before ? u'-' : u'+'));

        // A feed of no unread article: the list shows its read one, the pane none.
        clickRow(outlineView(), outlineRowOf(window()->servicesOutline(), quiet));
        QTRY_VERIFY(!page()->bookmark());
        QTRY_COMPARE(state(control), QStringLiteral("d-"));
        clickToolbarButton(control);
        QCOMPARE(state(control), QStringLiteral("d-"));
        QAction* show = QVMenuHelper::menuItemWithTitle(QStringLiteral("Show Command Strip"), QStringLiteral("View"));
        QVERIFY(show);
        // The strip has no control for the item yet. It is made after the article has gone, so it
        // must take its state from the present and cannot have followed the change.
        QVERIFY(!toolbar()->touchBarControl(item));
        // Stands for opening the menu, which brings its items up to date; triggering a disabled
        // action would do nothing.
        Q_EMIT QVMenuHelper::menuForTitle(QStringLiteral("View"))->aboutToShow();
        show->trigger();
        QTRY_VERIFY(toolbar()->commandStrip()->isVisible());
        QAction* twin = toolbar()->touchBarControl(item);
        QVERIFY(twin);
        QCOMPARE(state(twin), QStringLiteral("d-"));
    }

    // The toolbar's Back walks the browser's pages, and from its first one returns to the article,
    // never to a blank pane; with the browser gone Back is off.
    void backFromTheFirstPageShowsTheArticle() {
        start();
        readFirstArticle();
        Bookmark* shown = page()->bookmark();
        SegmentedControl* navigation = toolbar()->navigationToolbarSegmentedControl();
        openOriginal();
        QTRY_VERIFY(navigation->isEnabledForSegment(0));
        // Page 1's link to page 2, clicked.
        QVWebView* browser = page()->externalWebView();
        // The script below reads the link's position and would fail on a page that has no link
        // yet.
        QVERIFY(waitFor([browser] {
            return articlepagetest::evaluate(browser->page(), QStringLiteral("!!document.querySelector('a')"),
                                             QWebEngineScript::MainWorld)
                .toBool();
        }));
        // The middle of the link in page coordinates. They serve as widget coordinates below,
        // which holds at a zoom factor of 1.
        const QVariantList at =
            articlepagetest::evaluate(
                browser->page(),
                QStringLiteral("(function(){var r=document.querySelector('a')"
                               ".getBoundingClientRect();return [r.left+r.width/2,r.top+r.height/2];})()"),
                QWebEngineScript::MainWorld)
                .toList();
        QCOMPARE(at.size(), 2);
        // A web engine view takes its mouse input through a child widget, its focus proxy; a click
        // sent to the view itself would not reach the page.
        QTest::mouseClick(browser->focusProxy(), Qt::LeftButton, Qt::NoModifier,
                          QPoint(at[0].toInt(), at[1].toInt()));
        // The URL changes before the page has finished loading, so both are waited for before Back
        // is clicked.
        QVERIFY(
            waitFor([&] { return browser->url().path() == pagePath(2) && !browser->page()->isLoading(); }));

        QTest::mouseClick(navigation->segment(0), Qt::LeftButton);
        QVERIFY(
            waitFor([&] { return browser->url().path() == pagePath(1) && !browser->page()->isLoading(); }));
        QVERIFY(page()->isExternalBrowserVisible());
        // There is no earlier page now, but Back stays enabled, because the article is the next
        // step back.
        QTRY_VERIFY(navigation->isEnabledForSegment(0));

        QTest::mouseClick(navigation->segment(0), Qt::LeftButton);
        QVERIFY(waitFor(
            [this] { return !page()->isExternalBrowserVisible() && page()->webView()->isVisible(); }));
        // The same object as before, so the article was kept and not opened anew.
        QCOMPARE(page()->bookmark(), shown);
        QTRY_VERIFY(!navigation->isEnabledForSegment(0));
    }

    void commandStripFromTheViewMenu() {
        start();
        QToolBar* strip = toolbar()->commandStrip();
        QVERIFY(!strip->isVisible());
        QAction* show = QVMenuHelper::menuItemWithTitle(QStringLiteral("Show Command Strip"), QStringLiteral("View"));
        QVERIFY(show);
        Q_EMIT QVMenuHelper::menuForTitle(QStringLiteral("View"))->aboutToShow();
        QVERIFY(show->isEnabled());
        show->trigger();
        QTRY_VERIFY(strip->isVisible());
        QCOMPARE(window()->mainWindow()->toolBarArea(strip), Qt::BottomToolBarArea);
        // The item's text is renewed when the menu is about to show, so without this signal it
        // would still read "Show Command Strip".
        Q_EMIT QVMenuHelper::menuForTitle(QStringLiteral("View"))->aboutToShow();
        QCOMPARE(show->text(), QStringLiteral("Hide Command Strip"));
        // Share is not on the strip by default: added while an article shows, it works at once.
        readFirstArticle();
        QStringList layout = toolbar()->commandStripItemIdentifiers();
        layout << TC::identifierForItem(TC::SharingButton);
        toolbar()->setCommandStripItemIdentifiers(layout);
        QAction* share = toolbar()->touchBarControl(TC::SharingButton);
        QVERIFY(share);
        // Not polled: a control made while an article shows has to take its state from that
        // article at once.
        QVERIFY(share->isEnabled());
        QTRY_VERIFY(strip->widgetForAction(share) && strip->widgetForAction(share)->isVisible());
    }

    void customizedToolbarIsKept() {
        start();
        QAction* customize = QVMenuHelper::menuItemWithTitle(QStringLiteral("Customize Toolbar..."), QStringLiteral("View"));
        QVERIFY(customize);
        bool worked = false;
        // The dialog is modal, so trigger below returns only after it has closed. The timer is
        // queued beforehand and fires inside the dialog's own event loop.
        QTimer::singleShot(0, this, [&worked] {
            auto* dialog = qobject_cast<ToolbarCustomizeDialog*>(QApplication::activeModalWidget());
            QVERIFY(dialog);
            const QStringList before = dialog->itemIdentifiers();
            dialog->removeItem(int(before.indexOf(TC::identifierForItem(TC::SearchButton))));
            // Swapping each row with the next carries the first item to the end: A B C becomes B A
            // C and then B C A. The loop stops at the last row, which has no next one.
            for (int row = 0; row + 1 < dialog->chosenList()->count(); ++row)
                dialog->moveItem(row, 1); // sync, first, goes last
            // A failed QVERIFY in the lambda leaves just the lambda, so the slot itself checks
            // this flag after the dialog.
            worked = true;
            dialog->accept();
        });
        Q_EMIT QVMenuHelper::menuForTitle(QStringLiteral("View"))->aboutToShow();
        QVERIFY(customize->isEnabled());
        customize->trigger();
        QVERIFY(worked);
        QStringList expected = TC::toolbarDefaultItemIdentifiers();
        expected.removeAll(TC::identifierForItem(TC::SearchButton));
        // The same two changes made to the default list: search taken out, then the first item
        // moved to the last place.
        expected.move(0, expected.size() - 1);
        QCOMPARE(toolbar()->toolbarItemIdentifiers(), expected);
        // Started again on the same settings and store.
        QVERIFY(endProgram(m_controller, m_dataManager));
        // The store is opened again without seed, so its content comes from the folder. m_feed
        // pointed into the first store and must not be used from here on.
        m_dataManager = std::make_unique<QVDataManager>(QDir(m_dir->path()).filePath(QStringLiteral("files")));
        start();
        QCOMPARE(toolbar()->toolbarItemIdentifiers(), expected);
        const QList<QAction*> shown = toolbar()->toolbar()->actions();
        QCOMPARE(shown.last(), toolbar()->toolbarControl(TC::SyncButton));
        QVERIFY(!shown.contains(toolbar()->toolbarControl(TC::SearchButton)));
    }
};

// The entity classes and services are registered before qExec, whose first init already makes a
// store and inserts objects. The pane's module path is likewise set before any window can load it.
int main(int argc, char** argv) {
    articlepagetest::prepareProcess(); // as the program: shared OpenGL contexts, no sandbox as root
    QApplication app(argc, argv);
    ArticlePaneLoader::setModulePath(QStringLiteral(SKIM_ARTICLEPANE_MODULE));
    SkimlarkModel::registerEntityClasses();
    ServiceFactory::registerWithAccounts();
    SmartFolderHooks::install();
    TestToolbarWindow test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_toolbarwindow.moc"
