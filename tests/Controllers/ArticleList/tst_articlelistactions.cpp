/*
 * Runs the article list's commands against a small store built for each case: read, star and share
 * marks, mark all, delete, clear, fetch again and drag. A case inserts its objects through
 * ActionFixture, calls show(), which saves them and puts a list on the chosen source, then
 * select() and the command. Marks run on the list's operation queue and end on the main thread, so
 * waitForMarks() comes before results are read. Checks then cover the objects, the store's counts,
 * the waiting offline operations, the rows and the progress calls. Clock, reachability check,
 * service factory and pass sizes are set process-wide, so whatever changes them puts them back.
 */
#include "../SourceList/SourceListFixture.h"
#include "BatchRequest.h"
#include "BookmarkActions.h"
#include "BookmarksPanelViewController.h"
#include "Clock.h"
#include "EntityKind.h"
#include "Folder.h"
#include "FeedStory.h"
#include "MainMenu.h"
#include "MenuTags.h"
#include "NotificationCenter.h"
#include "OfflineOperation.h"
#include "PinboardService.h"
#include "QVPinboardClient.h"
#include "FakeHttpServer.h"
#include "ServiceFactory.h"
#include "SyncDelegates.h"

#include <QAbstractButton>
#include <QAbstractItemModelTester>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QSemaphore>
#include <QSignalSpy>
#include <QThread>
#include <QtTest>
#include <atomic>

namespace {

// A Pinboard service whose server is down: nothing listens where its client calls.
class UnreachablePinboard : public PinboardService {
public:
    using PinboardService::PinboardService;

protected:
    // Only the client is replaced: the rest of the sending path is the inherited PinboardService,
    // so a mark fails there at the connection, as with a real outage. The Error argument is left
    // untouched, because the failure comes when a request is sent and not while the client is
    // made.
    std::shared_ptr<AFHTTPClient> makeApiClient(Error*) override {
        return QVPinboardClient::initWithUsernameApiToken(
            QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(FakeHttpServer::closedPort())),
            QStringLiteral("u"), QStringLiteral("t"));
    }
};

// Noon is local time and only then turned into UTC. Dates a few hours back therefore stay on the
// same local day in whatever zone the tests run: one hour earlier is 11:00 on 20 May, 72 hours
// earlier falls on 17 May.
QDateTime fixedNow() {
    return QDateTime(QDate(2026, 5, 20), QTime(12, 0)).toUTC();
}

// The window's progress indicator as the list drives it.
struct Progress : MainWindowControllerDelegate {
    // Starts less stops. Cases expect 0 at their end; a forgotten stop leaves 1 and a stop too
    // many gives -1.
    int running = 0;
    // Goes up only, which tells an indicator that ran and stopped from one that was never started;
    // running is 0 in both.
    int starts = 0;
    void startSyncProgressIndicator() override {
        ++running;
        ++starts;
    }
    void stopSyncProgressIndicator() override { --running; }
    // The delegate interface asks for this. The cases hand their selection straight to the list
    // through select(), so there is nothing to report here.
    QList<ManagedObjectID> selectedBookmarks() override { return {}; }
};

// Holds what a case needs for its whole run. It extends the source list's fixture, whose context,
// coordinator and account helpers the methods below build on.
struct ActionFixture : SourceListFixture {
    ActionFixture() {
        Clock::setNow(fixedNow());
        // The lambda reads the member at each call, so a case may change reachable at any time
        // after construction. It also holds this, which is why the destructor has to take the
        // check back.
        BookmarkActions::setReachabilityCheck([this] { return reachable; });
    }
    // A failed QVERIFY returns from a case early, possibly with marks still queued. Waiting here
    // first keeps the worker from using a list, context or reachability check that is already
    // gone; a wait that times out is recorded as a failure of the case.
    ~ActionFixture() {
        if (list && !waitForMarks())
            QTest::qFail("read marks were still being written", __FILE__, __LINE__);
        // The list goes while the base class's context, which it was made with, still lives: base
        // members are destroyed only after this body has ended.
        list.reset();
        BookmarkActions::setReachabilityCheck({});
        Clock::setNow(QDateTime());
    }

    // The title doubles as the bookmark id, and the date counts back from the fixed time. The
    // story is only inserted here; show() or save() stores it.
    FeedStory* story(Feed* feed, const QString& title, bool read = false, qint64 hoursAgo = 1) {
        auto* s = main->insertNewObject<FeedStory>(FeedStory::EntityName);
        s->setFeed(feed);
        s->setToOne(QStringLiteral("account"), feed->account());
        s->setTitle(title);
        s->setBookmark_id(title);
        s->setDate_added(fixedNow().addSecs(-3600 * hoursAgo));
        // The qualified name calls the base class's setter even where a subclass overrides it, so
        // the starting state is written plainly by its key.
        s->ManagedObject::setValueForKey(read, QStringLiteral("is_archived"));
        return s;
    }
    Bookmark* bookmark(Account* account, ManagedObject* folder, const QString& title, bool read = false) {
        auto* b = main->insertNewObject<Bookmark>(Bookmark::EntityName);
        b->setToOne(QStringLiteral("account"), account);
        b->setTitle(title);
        b->setBookmark_id(QStringLiteral("id-") + title);
        b->setUrl(QStringLiteral("https://example.org/") + title);
        b->setDate_added(fixedNow().addSecs(-3600));
        b->ManagedObject::setValueForKey(read, QStringLiteral("is_archived"));
        if (folder)
            folder->addToMany(QStringLiteral("bookmarks"), b);
        return b;
    }
    // One string serves as title and id. The folder is tied to its account from the account's
    // side, through the to-many relation.
    Folder* folder(Account* account, const QString& folderId) {
        auto* f = main->insertNewObject<Folder>(QStringLiteral("Folder"));
        f->setTitle(folderId);
        f->setFolder_id(folderId);
        account->addToMany(QStringLiteral("folders"), f);
        return f;
    }
    // Not grouped, by title: rows are the articles in title order.
    Account* rss() {
        Account* a = feedAccount();
        a->preferences()->setValueForKey(qint64(0), QStringLiteral("groupIndex"));
        a->preferences()->setValueForKey(qint64(2), QStringLiteral("sortIndex"));
        return a;
    }
    // Gives the list the same settings as rss(). The type becomes part of the user name, so
    // accounts of two types in one case differ: types 0 and 1 give "user0" and "user1".
    Account* service(int type) {
        Account* a = account(type, QStringLiteral("user%1").arg(type));
        a->preferences()->setValueForKey(qint64(0), QStringLiteral("groupIndex"));
        a->preferences()->setValueForKey(qint64(2), QStringLiteral("sortIndex"));
        return a;
    }

    // Saves before the list exists, so that everything inserted so far is in the store when the
    // list and its worker look for it; without that no case can go on, hence qFatal. The fixture
    // owns the list, and the reference holds until the next show() or the fixture's end. Settings
    // and pass sizes that shape the first listing must be set before this call. A null source is
    // allowed.
    BookmarksPanelViewController& show(ManagedObject* source) {
        if (!save())
            qFatal("save failed");
        list = std::make_unique<BookmarksPanelViewController>(main.get());
        list->setMainWindowControllerDelegate(&progress);
        list->setSelectedFolder(source);
        return *list;
    }
    // Stands in for the table view, which reports its whole new selection each time: the items
    // given replace the earlier ones, and an empty list deselects.
    void select(const QList<Bookmark*>& items) { list->tableViewSelectionDidChange(items); }

    // Every bulk mark queued so far has ended and its main-queue completions have run.
    bool waitForMarks() {
        // Shared between this function and the block: after a timeout the block may still run, and
        // it must then write to memory that has not gone with this stack frame.
        auto done = std::make_shared<std::atomic<bool>>(false);
        // A marker put behind the marks. The queue takes its blocks one after another, so once
        // this one has run, those queued earlier have ended.
        list->networkOperationQueue().async([done] { *done = true; });
        // qWaitFor keeps the event loop turning. Blocking instead would stall a worker that hands
        // part of its mark to the main thread.
        const bool ended = QTest::qWaitFor([&] { return done->load(); }, 30000);
        // Completions posted to the main thread just before the marker ran may still sit in its
        // event queue; one more turn delivers them.
        QCoreApplication::processEvents();
        return ended;
    }

    // Runs the list's passes until it has placed every row and change.
    static bool settle(BookmarksPanelViewController& list) {
        return QTest::qWaitFor(
            [&] {
                // Changes are placed by hand, so the wait does not depend on when the list would
                // do it. One refresh need not be the last: both conditions are asked again after
                // it, and the loop goes on while either holds.
                if (list.hasPendingChanges())
                    list.refreshChangedSections();
                return !list.isLoading() && !list.hasPendingChanges();
            },
            60000);
    }
    // The account's offline operations as "bookmark id, type".
    static QStringList queuedOperations(Account* account) {
        // Entries look like "id-a 3", where 3 is the type a read mark queues in these cases. They
        // come in the relation's order, unsorted.
        QStringList queued;
        for (ManagedObject* o : account->toMany(QStringLiteral("offlineOperations")))
            queued.append(QStringLiteral("%1 %2")
                              .arg(dynamic_cast<OfflineOperation*>(o)->bookmark_id())
                              .arg(dynamic_cast<OfflineOperation*>(o)->type()));
        return queued;
    }
    // Counts by a fetch, so stories the context has made no object of are included. A service's
    // plain bookmarks are not, as the request names the FeedStory entity.
    qint64 unreadStories() {
        FetchRequest unread(FeedStory::EntityName);
        unread.setPredicate(Predicate::parse(QStringLiteral("is_archived == NO")));
        return main->countForFetchRequest(unread);
    }

    // The answer to the list's question whether the network is up. When false, marks and deletes
    // for a service account are kept as offline operations.
    bool reachable = true;
    // The list keeps this object's address, so it has to outlive the list; being declared first,
    // it is destroyed after it.
    Progress progress;
    std::unique_ptr<BookmarksPanelViewController> list;
};

// The caller owns the returned action, which has no parent. Its command name travels in the
// property, the only place validateMenuItem() can get it from, and the neutral text "item" makes a
// title set by validation show up.
QAction* menuItem(const QString& action, int tag = 0) {
    auto* item = new QAction(QStringLiteral("item"));
    item->setProperty("skimlarkAction", action);
    if (tag)
        menutags::setTag(item, tag);
    return item;
}

// The commands open their box and return while it is still on the screen, so a case has to look
// for it among the top-level widgets. The visibility test passes over a box that was answered but
// is not yet deleted. Null means that nothing is being asked.
QMessageBox* openBox() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
            return box;
    return nullptr;
}

// Buttons are found by their text; a title that matches none clicks nothing and leaves the box
// open. deleteLater() normally waits for control to return to the event loop, so the deletions are
// sent here by hand. The box pointer must not be used afterwards.
void press(QMessageBox* box, const QString& title) {
    for (QAbstractButton* button : box->buttons())
        if (button->text() == title)
            button->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Rows for which bookmarkAtRow() gives null, as group headers do, are passed over, so the result
// holds the articles alone, in row order.
QStringList listedTitles(const BookmarksPanelViewController& list) {
    QStringList out;
    for (int row = 0; row < list.rowCount(); ++row)
        if (Bookmark* b = list.bookmarkAtRow(row))
            out.append(b->title());
    return out;
}

} // namespace

// QtTest runs each private slot as a case, once for every row of the slot with the same name and
// _data at its end. Every case makes its own ActionFixture, so rows share no objects.
class TestArticleListActions : public QObject {
    Q_OBJECT
private slots:
    // Enabling and titles of the list's menu items for the selections and sources that decide them.
    void validateMenuItem_data() {
        // These phrases steer the setup: validateMenuItem() matches them whole, by their start
        // ("unread only", "pinboard") or by their end ("flagged read item"). Rewording one changes
        // what is built, and an unknown phrase falls through to the plain feed with two stories,
        // both selected.
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<QString>("action");
        QTest::addColumn<int>("tag");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("title"); // empty: not checked

        const auto row = [](const char* scenario, const char* action, bool enabled, const char* title = "",
                            int tag = 0) {
            // The tag joins the label only when it is not 0, which keeps the two switchSearchField
            // rows of the Instapaper folder apart: one ends in 4, the other in 1.
            QTest::addRow("%s: %s%s", scenario, action, tag ? qPrintable(QStringLiteral(" %1").arg(tag)) : "")
                << QString::fromLatin1(scenario) << QString::fromLatin1(action) << tag << enabled
                << QString::fromLatin1(title);
        };
        // Without a selection the item commands are off but still get the title they have for an
        // unread, unstarred item. Mark All goes by the source and stays on.
        row("nothing selected", "toggleArchived", false, "Mark as Read");
        row("nothing selected", "toggleFavorited", false, "Mark as Starred");
        row("nothing selected", "markAllAsRead", true);
        row("nothing selected", "deleteBookmark", false);
        row("nothing selected", "redownloadArticle", false);
        row("nothing selected", "removeLocalContent", false);
        row("nothing selected", "clearReadItems", false);
        row("one unread story", "toggleArchived", true, "Mark as Read");
        row("one unread story", "toggleFavorited", true, "Mark as Starred");
        // A feed's story can be neither deleted nor fetched again, while the Instapaper rows below
        // expect both commands on for a saved item.
        row("one unread story", "deleteBookmark", false);
        row("one unread story", "redownloadArticle", false);
        row("read and unread", "toggleArchived", true, "Mark as Read");
        row("all read", "toggleArchived", true, "Mark as Unread");
        row("all read", "markAllAsRead", false);
        row("starred and unstarred", "toggleFavorited", true, "Mark as Starred");
        row("all starred", "toggleFavorited", true, "Mark as Unstarred");
        row("empty source", "markAllAsRead", false);
        row("empty source", "toggleArchived", false);
        row("no source", "markAllAsRead", false);
        row("no source", "deleteBookmark", false);
        // Off although the folder holds two unread items: here the kind of source decides, not
        // what is left to read.
        row("instapaper folder", "markAllAsRead", false);
        row("instapaper folder", "deleteBookmark", true);
        row("instapaper folder", "redownloadArticle", true);
        row("instapaper folder", "toggleFavorited", true, "Mark as Starred");
        row("instapaper folder", "switchSearchField", false, "", 4);
        row("instapaper folder", "switchSearchField", true, "", 1);
        row("instapaper folder, offline", "redownloadArticle", false);
        // Starring is off for this service, yet the title is still set. The command that removes
        // stored text depends on the selected item having any.
        row("pinboard with stored text", "toggleFavorited", false, "Mark as Starred");
        row("pinboard with stored text", "removeLocalContent", true);
        row("pinboard with stored text", "deleteBookmark", true);
        row("pinboard without stored text", "removeLocalContent", false);
        // The smart folder's members belong to an Instapaper account, whose own folder refuses
        // Mark All; listed through a smart folder they can be marked.
        row("read later smart folder", "markAllAsRead", true);
        row("read later smart folder", "deleteBookmark", true);
        row("read later smart folder", "clearReadItems", false);
        // Clearing needs a read item with its flag set and, besides, a smart folder or a list of
        // unread items only. The same flagged story in a list of all items leaves the command off.
        row("smart folder with a flagged read item", "clearReadItems", true);
        row("unread only, flagged read item", "clearReadItems", true);
        row("unread only, nothing flagged", "clearReadItems", false);
        row("all items, flagged read item", "clearReadItems", false);
        row("tag of a feed account", "markAllAsRead", true);
        row("one unread story", "switchSearchField", true, "", 4);
        // A command name the list does not know is answered with off.
        row("one unread story", "someoneElsesAction", false);
    }
    void validateMenuItem() {
        QFETCH(QString, scenario);
        QFETCH(QString, action);
        QFETCH(int, tag);
        QFETCH(bool, enabled);
        QFETCH(QString, title);
        ActionFixture f;
        const auto is = [&](const char* name) { return scenario == QLatin1String(name); };

        if (is("instapaper folder") || is("instapaper folder, offline") || is("pinboard with stored text") ||
            is("pinboard without stored text")) {
            // Type 4 is the account behind the Pinboard rows, type 1 the one behind the Instapaper
            // rows.
            const bool pinboard = scenario.startsWith(QLatin1String("pinboard"));
            Account* account = f.service(pinboard ? 4 : 1);
            Folder* folder = f.folder(account, QStringLiteral("unread"));
            Bookmark* item = f.bookmark(account, folder, QStringLiteral("item"));
            f.bookmark(account, folder, QStringLiteral("other"));
            if (is("pinboard with stored text"))
                item->setHtml(QStringLiteral("<p>Stored</p>"));
            f.reachable = !is("instapaper folder, offline");
            f.show(folder);
            f.select({item});
        } else if (is("read later smart folder") || is("smart folder with a flagged read item")) {
            Account* smart = f.service(0);
            Account* reader = f.service(1);
            Bookmark* item =
                f.bookmark(reader, f.folder(reader, QStringLiteral("unread")), QStringLiteral("item"));
            // In no folder, so the smart folder reaches this read item only through its predicate.
            Bookmark* read = f.bookmark(reader, nullptr, QStringLiteral("read"), true);
            SmartFolder* folder = f.smartFolder(smart, QStringLiteral("Read Later"));
            // Matches any title but 'none', so the unread and the read bookmark both become
            // members once the content is rearranged.
            folder->setPredicate(Predicate::parse(QStringLiteral("title != 'none'")));
            QVERIFY(f.save());
            folder->rearrangeContent();
            if (is("smart folder with a flagged read item"))
                read->setIsSelected(true);
            f.show(folder);
            f.select({item});
        } else if (is("tag of a feed account")) {
            f.show(f.token(f.rss(), QStringLiteral("news"), 1, 1));
        } else if (is("no source")) {
            f.show(nullptr);
        } else {
            Account* account = f.rss();
            Feed* feed = f.feed(account, QStringLiteral("Alpha"));
            if (is("empty source")) {
                f.show(feed);
            } else {
                const bool allRead = is("all read");
                // Story a is read in "all read" and in "read and unread", story b in "all read"
                // alone. The mixed row thus has a read and b unread, and one unread item is enough
                // for the title "Mark as Read".
                FeedStory* a = f.story(feed, QStringLiteral("a"), allRead || is("read and unread"));
                FeedStory* b = f.story(feed, QStringLiteral("b"), allRead);
                // The stars follow the same pattern: a has one in both starred rows, b only in
                // "all starred".
                a->setIs_favorited(is("starred and unstarred") || is("all starred"));
                b->setIs_favorited(is("all starred"));
                const bool unreadOnly = scenario.startsWith(QLatin1String("unread only"));
                // Written in both directions and before show(), because the list decides by this
                // setting which stories it takes in.
                UserDefaults::standardUserDefaults().setBool(unreadOnly,
                                                             QStringLiteral("DisplayUnreadItemsOnly"));
                if (scenario.endsWith(QLatin1String("flagged read item"))) {
                    // Read and flagged but left out of the selection made below, so only its flag
                    // can turn clearing on.
                    FeedStory* flagged = f.story(feed, QStringLiteral("c"), true);
                    flagged->setIsSelected(true);
                }
                f.show(feed);
                // Where one story is selected it is b, which is unread in all of these rows. The
                // other rows select both stories, except "nothing selected", which leaves the
                // selection empty.
                if (is("one unread story") || scenario.startsWith(QLatin1String("unread only")) ||
                    is("all items, flagged read item"))
                    f.select({b});
                else if (!is("nothing selected"))
                    f.select({a, b});
            }
        }

        std::unique_ptr<QAction> item(menuItem(action, tag));
        QCOMPARE(f.list->validateMenuItem(item.get()), enabled);
        if (!title.isEmpty())
            QCOMPARE(item->text(), title);
        // This command is hidden, not merely greyed out, when it does not apply, so visibility has
        // to follow the expected state.
        if (action == QLatin1String("removeLocalContent"))
            QCOMPARE(item->isVisible(), enabled);
    }

    // Searching the tags of an Instapaper folder falls back to every field, and the check mark
    // moves to the first item.
    void instapaperTagSearchFallsBack() {
        ActionFixture f;
        Account* account = f.service(1);
        Folder* folder = f.folder(account, QStringLiteral("unread"));
        f.bookmark(account, folder, QStringLiteral("item"));
        f.show(folder);
        // The index is accepted as it is; the fall back to 0 happens later, while the item for the
        // tag search is being validated.
        f.list->setSearchIndex(4);
        QMenu menu;
        QList<QAction*> items;
        for (int tag = 0; tag <= 4; ++tag) {
            QAction* item = menuItem(QStringLiteral("switchSearchField"), tag);
            // The items need a common menu, since validating one of them moves the check mark to
            // another. The menu also owns them, so the bare pointers are not deleted by hand.
            item->setParent(&menu);
            menu.addAction(item);
            items.append(item);
        }
        // Has to be the first item validated: this call is what resets the search index that the
        // next lines read.
        QVERIFY(!f.list->validateMenuItem(items.at(4)));
        QCOMPARE(f.list->searchIndex(), 0);
        QVERIFY(items.at(0)->isChecked());
        QVERIFY(!items.at(4)->isChecked());
        // Another field stays available but unchecked, as the index is now 0.
        QVERIFY(f.list->validateMenuItem(items.at(2)));
        QVERIFY(!items.at(2)->isChecked());
    }

    // The main menu's items reach the list by their action names, and its titles follow.
    void answersTheMainMenu() {
        ActionFixture f;
        Feed* feed = f.feed(f.rss(), QStringLiteral("Alpha"));
        FeedStory* a = f.story(feed, QStringLiteral("a"), true);
        f.show(feed);
        f.select({a});
        QMenuBar bar;
        MainMenu menu(&bar, f.list.get());
        // Takes the place of the user opening the menus, which is when titles and states are
        // usually brought up to date.
        menu.validateAll();
        QMenu* items = bar.findChild<QMenu*>(QStringLiteral("Item"));
        QVERIFY(items);
        QStringList titles;
        // Only enabled items are gathered. For one read, unstarred story of a feed these are the
        // two marks, in menu order.
        for (QAction* item : items->actions())
            if (!item->isSeparator() && item->isEnabled())
                titles.append(item->text());
        QCOMPARE(titles, (QStringList{"Mark as Starred", "Mark as Unread"}));
        QMenu* folderMenu = bar.findChild<QMenu*>(QStringLiteral("Folder"));
        QAction* markAll = folderMenu->actions().first();
        QCOMPARE(markAll->text(), QStringLiteral("Mark All as Read..."));
        QVERIFY(!markAll->isEnabled()); // all read
    }

    // Read and star toggles: any unread (unstarred) item in the selection makes it a read (star)
    // mark of all, else all go back.
    void toggles_data() {
        // firstOn and secondOn are the marks before the command, result is what both items must
        // have after it. For the toggles, true and false give true, and only true and true give
        // false.
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("firstOn");
        QTest::addColumn<bool>("secondOn");
        QTest::addColumn<bool>("result");
        QTest::newRow("read: mixed marks both read") << "toggleArchived" << true << false << true;
        QTest::newRow("read: both read go unread") << "toggleArchived" << true << true << false;
        QTest::newRow("read: both unread go read") << "toggleArchived" << false << false << true;
        QTest::newRow("star: mixed stars both") << "toggleFavorited" << false << true << true;
        QTest::newRow("star: both starred go unstarred") << "toggleFavorited" << true << true << false;
        // Sharing is not toggled here: the case passes the wanted state, so the mixed pair ends up
        // shared.
        QTest::newRow("share: marks both shared") << "share" << false << true << true;
    }
    void toggles() {
        QFETCH(QString, command);
        QFETCH(bool, firstOn);
        QFETCH(bool, secondOn);
        QFETCH(bool, result);
        const bool read = command == QLatin1String("toggleArchived");
        const bool share = command == QLatin1String("share");
        const QString key = read    ? QStringLiteral("is_archived")
                            : share ? QStringLiteral("is_shared")
                                    : QStringLiteral("is_favorited");
        ActionFixture f;
        Feed* feed = f.feed(f.rss(), QStringLiteral("Alpha"));
        FeedStory* a = f.story(feed, QStringLiteral("a"));
        FeedStory* b = f.story(feed, QStringLiteral("b"));
        // Listed but not selected. It has to stay unmarked, which shows that the command keeps to
        // its selection.
        FeedStory* untouched = f.story(feed, QStringLiteral("c"));
        a->ManagedObject::setValueForKey(firstOn, key);
        b->ManagedObject::setValueForKey(secondOn, key);
        BookmarksPanelViewController& list = f.show(feed);
        f.select({a, b});

        if (share) {
            list.markItemsIsShared({a, b}, true);
        } else {
            // Validates before performing, as a menu does, so the command is also known to be
            // enabled for this selection.
            std::unique_ptr<QAction> item(menuItem(command));
            QVERIFY(list.validateMenuItem(item.get()));
            list.performAction(command, item.get());
        }
        QVERIFY(f.waitForMarks());
        QCOMPARE(a->valueForKey(key).toBool(), result);
        QCOMPARE(b->valueForKey(key).toBool(), result);
        QCOMPARE(untouched->valueForKey(key).toBool(), false);
        // Saved: a fresh context reads the marks from the store.
        QVERIFY(!f.main->hasChanges());
        QCOMPARE(f.progress.running, 0);
        QVERIFY(f.progress.starts > 0);
        // A multiple selection flags its items, so an unread-only list keeps them.
        QVERIFY(a->isSelected() && b->isSelected());
        // The mark leaves both items selected.
        QCOMPARE(list.selectedObjects().size(), 2);
    }

    // A bulk mark skips an item that is gone from the store and still marks the items after it.
    void bulkMarkSkipsMissingItems() {
        ActionFixture f;
        Account* account = f.rss();
        Feed* feed = f.feed(account, QStringLiteral("Alpha"));
        Feed* other = f.feed(f.rss(), QStringLiteral("Beta"));
        FeedStory* first = f.story(feed, QStringLiteral("a"));
        FeedStory* gone = f.story(feed, QStringLiteral("b"));
        FeedStory* last = f.story(feed, QStringLiteral("c"));
        FeedStory* elsewhere = f.story(other, QStringLiteral("d"));
        BookmarksPanelViewController& list = f.show(feed);

        // The worker is busy with an earlier mark while the item is deleted (a sync, the user).
        QSemaphore gate;
        // The semaphore starts empty, so this block holds the queue until release() below.
        // Whatever is queued meanwhile cannot start.
        list.networkOperationQueue().async([&gate] { gate.acquire(); });
        bool completed = false;
        // The list shows only Alpha, but the fourth item is from Beta: the mark goes by the items
        // it is given, not by the rows. The missing one stands in the middle, so stopping there
        // would leave the last two unread.
        list.markItemsIsArchived({first, gone, last, elsewhere}, true, [&] { completed = true; });
        // Deleted and saved while the mark still waits behind the gate, so the worker finds the
        // store without this item when its turn comes.
        f.main->deleteObject(gone);
        QVERIFY(f.save());
        gate.release();
        QVERIFY(f.waitForMarks());
        QVERIFY(completed);
        QVERIFY(first->is_archived());
        QVERIFY(last->is_archived());
        QVERIFY(elsewhere->is_archived());
        // The deleted story gets neither the mark nor the flag that the three others receive.
        QVERIFY(!gone->is_archived());
        QVERIFY(!gone->isSelected());
        QVERIFY(first->isSelected() && last->isSelected() && elsewhere->isSelected());
        QCOMPARE(f.progress.running, 0);

        // A second context on the same coordinator holds none of these objects yet, so its answers
        // come from the store and not from the window's copies.
        auto reader =
            std::make_unique<ManagedObjectContext>(ManagedObjectContext::ConcurrencyType::MainQueue);
        reader->setPersistentStoreCoordinator(f.coordinator.get());
        for (FeedStory* s : {first, last, elsewhere})
            QVERIFY(dynamic_cast<Bookmark*>(reader->existingObjectWithID(s->objectID()))->is_archived());
    }

    // A mark that ends after the user moved on (another article, another source) leaves that newer
    // selection, and the article shown, as they are.
    void lateMarkKeepsANewerSelection_data() {
        QTest::addColumn<bool>("otherSource");
        QTest::newRow("another article") << false;
        QTest::newRow("another source") << true;
    }
    void lateMarkKeepsANewerSelection() {
        QFETCH(bool, otherSource);
        ActionFixture f;
        Account* account = f.rss();
        Feed* feed = f.feed(account, QStringLiteral("Alpha"));
        Feed* other = f.feed(account, QStringLiteral("Beta"));
        FeedStory* a = f.story(feed, QStringLiteral("a"));
        FeedStory* b = f.story(feed, QStringLiteral("b"));
        FeedStory* c = f.story(other, QStringLiteral("c"));
        BookmarksPanelViewController& list = f.show(feed);
        f.select({a});

        QSemaphore gate;
        list.networkOperationQueue().async([&gate] { gate.acquire(); });
        // Queued behind the gate. The selection made next is therefore surely newer than this
        // mark's end.
        list.markItemsIsArchived({a}, true, nullptr);
        if (otherSource)
            list.selectFolder(other, false, QString());
        f.select({otherSource ? c : b});
        gate.release();
        QVERIFY(f.waitForMarks());
        // The mark itself must still land, although its item is no longer the one selected.
        QVERIFY(a->is_archived());
        QCOMPARE(list.selectedObjects(), QList<Bookmark*>{otherSource ? c : b});
        QCOMPARE(list.shownBookmark(), otherSource ? c : b);
    }

    // A read-later account offline: the read marks wait as offline operations.
    void bulkMarkQueuesOfflineOperations() {
        ActionFixture f;
        Account* account = f.service(1);
        Folder* folder = f.folder(account, QStringLiteral("unread"));
        Bookmark* a = f.bookmark(account, folder, QStringLiteral("a"));
        // Read from the start, so marking it changes nothing and leaves nothing to tell the
        // service.
        Bookmark* b = f.bookmark(account, folder, QStringLiteral("b"), true);
        f.reachable = false;
        BookmarksPanelViewController& list = f.show(folder);
        list.markItemsIsArchived({a, b}, true, nullptr);
        QVERIFY(f.waitForMarks());
        QVERIFY(a->is_archived());
        QStringList queued;
        for (ManagedObject* o : account->toMany(QStringLiteral("offlineOperations")))
            queued.append(QStringLiteral("%1 %2")
                              .arg(dynamic_cast<OfflineOperation*>(o)->bookmark_id())
                              .arg(dynamic_cast<OfflineOperation*>(o)->type()));
        // Only the item whose mark changed goes to the service.
        QCOMPARE(queued, QStringList{"id-a 3"});
    }

    // Online, but the service cannot be reached: the marks the worker sent wait as offline
    // operations for the next sync.
    void bulkMarkQueuesWhenServiceUnreachable() {
        ActionFixture f;
        // Type 4 accounts get the unreachable service and all others the usual one. It is set
        // before the account is made, so the account's service comes from here. The reachability
        // check still says yes, which makes the worker try to send instead of queueing at once.
        Account::setServiceFactory([](Account* a) -> std::unique_ptr<Service> {
            if (a->serviceType() == 4)
                return std::make_unique<UnreachablePinboard>(a);
            return ServiceFactory::createServiceForAccount(a);
        });
        Account* account = f.service(4);
        Bookmark* a = f.bookmark(account, nullptr, QStringLiteral("a"));
        Bookmark* b = f.bookmark(account, nullptr, QStringLiteral("b"));
        BookmarksPanelViewController& list = f.show(account);
        list.markItemsIsArchived({a, b}, true, nullptr);
        QVERIFY(f.waitForMarks());
        QStringList queued;
        for (ManagedObject* o : account->toMany(QStringLiteral("offlineOperations")))
            queued.append(QStringLiteral("%1 %2")
                              .arg(dynamic_cast<OfflineOperation*>(o)->bookmark_id())
                              .arg(dynamic_cast<OfflineOperation*>(o)->type()));
        // The order in which the two operations were queued is not part of the check.
        queued.sort();
        // Put back before the comparison: a failing QCOMPARE returns at once and would leave the
        // unreachable service to the cases that follow.
        ServiceFactory::registerWithAccounts();
        QCOMPARE(queued, (QStringList{"id-a 3", "id-b 3"}));
    }

    void markAllAsRead_data() {
        QTest::addColumn<bool>("confirm");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("marked");
        QTest::newRow("confirmed") << true << "Mark All as Read" << true;
        QTest::newRow("cancelled") << true << "Cancel" << false;
        // No box opens in this row, so it has no answer to press, and the items are marked
        // straight away.
        QTest::newRow("not asked") << false << QString() << true;
    }
    void markAllAsRead() {
        QFETCH(bool, confirm);
        QFETCH(QString, answer);
        QFETCH(bool, marked);
        ActionFixture f; // a settings file of its own
        UserDefaults::standardUserDefaults().setBool(confirm, QStringLiteral("ConfirmMarkAllAsRead"));
        // Keeps the story "old", which is already read, out of the list from the start; only a and
        // b are rows.
        UserDefaults::standardUserDefaults().setBool(true, QStringLiteral("DisplayUnreadItemsOnly"));
        Feed* feed = f.feed(f.rss(), QStringLiteral("Alpha"));
        FeedStory* a = f.story(feed, QStringLiteral("a"));
        FeedStory* b = f.story(feed, QStringLiteral("b"));
        f.story(feed, QStringLiteral("old"), true);
        BookmarksPanelViewController& list = f.show(feed);
        // Checks the model's signals and indexes at every change and fails the case if rows are
        // removed without proper notice.
        QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy canMarkAll(&list, &BookmarksPanelViewController::canMarkAllAsReadChanged);
        QVERIFY(list.canMarkAllAsRead());
        QCOMPARE(listedTitles(list), (QStringList{"a", "b"}));

        // Returns while the question is still open, so nothing may be marked before the answer.
        // Without confirmation the mark is queued by this call itself.
        list.markAllAsRead();
        QMessageBox* box = openBox();
        QCOMPARE(box != nullptr, confirm);
        if (box) {
            QCOMPARE(box->text(), QStringLiteral("Are you sure want to mark all items as read?"));
            QCOMPARE(box->informativeText(),
                     QStringLiteral("This will mark all items as read in the selected folder and bookmarks "
                                    "will be moved into the Archive folder."));
            press(box, answer);
        }
        QVERIFY(!openBox());
        QVERIFY(f.waitForMarks());
        QCOMPARE(a->is_archived(), marked);
        QCOMPARE(b->is_archived(), marked);
        // The newly read items leave the unread-only list once their flags are cleared.
        QCOMPARE(listedTitles(list), marked ? QStringList{} : (QStringList{"a", "b"}));
        QCOMPARE(list.canMarkAllAsRead(), !marked);
        // The signal comes once, when the last unread item is gone, and not once for each item.
        // Cancelling sends none.
        QCOMPARE(canMarkAll.count(), marked ? 1 : 0);
        if (marked)
            QCOMPARE(canMarkAll.first().first().toBool(), false);
    }

    // A feed account's articles are marked read in the store in one write: the articles, the
    // feeds', folder's and smart folder's counts show it as marking them one by one did, and the
    // window's context is left with nothing to save (no smart folder's members read into it).
    void markAllAsReadInStore_data() {
        // unreadAfter names the stories that must still be unread. Before the command these are
        // a1, a2, b1 and g1; a3 is read already. Marking the feed Alpha leaves b1 and g1, the
        // folder leaves g1, the smart folder nothing.
        QTest::addColumn<QString>("source");
        QTest::addColumn<QStringList>("unreadAfter");
        QTest::newRow("feed") << "feed" << QStringList{"b1", "g1"};
        QTest::newRow("folder") << "folder" << QStringList{"g1"};
        QTest::newRow("smart folder") << "smart" << QStringList{};
    }
    void markAllAsReadInStore() {
        QFETCH(QString, source);
        QFETCH(QStringList, unreadAfter);
        ActionFixture f;
        UserDefaults::standardUserDefaults().setBool(false, QStringLiteral("ConfirmMarkAllAsRead"));
        Account* account = f.rss();
        auto* folder = f.main->insertNewObject<FeedFolder>(FeedFolder::EntityName);
        folder->setTitle(QStringLiteral("Folder"));
        account->addToMany(QStringLiteral("folders"), folder);
        Feed* alpha = f.feed(account, QStringLiteral("Alpha"), 0, folder);
        Feed* beta = f.feed(account, QStringLiteral("Beta"), 1, folder);
        // Gamma stands outside the folder, so its story shows whether the mark reaches beyond its
        // source.
        Feed* gamma = f.feed(account, QStringLiteral("Gamma"), 2);
        QList<FeedStory*> stories{f.story(alpha, QStringLiteral("a1")), f.story(alpha, QStringLiteral("a2")),
                                  f.story(alpha, QStringLiteral("a3"), true), f.story(beta, QStringLiteral("b1")),
                                  f.story(gamma, QStringLiteral("g1"))};
        for (FeedStory* s : std::as_const(stories))
            if (s->feed() != gamma) // the folder lists the stories of its feeds
                folder->addToMany(QStringLiteral("bookmarks"), s);
        SmartFolder* smart = f.smartFolder(f.account(0), QStringLiteral("Unread"));
        QVERIFY(smart->setPredicate(Predicate::parse(QStringLiteral("is_archived == NO"))));
        QVERIFY(f.save());
        // The members are gathered and saved before the command, so a later change in the window's
        // context can only come from the mark. Four unread stories give the count of 4.
        smart->rearrangeContent();
        QVERIFY(f.save());
        QCOMPARE(smart->bookmarkCount(), qint64(4));

        // The casts give the branches of the conditional one common pointer type, which the
        // sibling classes do not have by themselves.
        ManagedObject* shown = source == QLatin1String("feed")     ? static_cast<ManagedObject*>(alpha)
                               : source == QLatin1String("folder") ? static_cast<ManagedObject*>(folder)
                                                                   : smart;
        BookmarksPanelViewController& list = f.show(shown);
        QVERIFY(list.canMarkAllAsRead());
        // The smart folder's members are kept by the store: the window's context never rewrites them.
        int smartFolderSaves = 0;
        // Counts the saves of the window's context that carry the smart folder among the updated
        // objects; the mark must cause none.
        const int token = f.main->addObserver(ContextNotification::Name::DidSave, [&](const ContextNotification& n) {
            smartFolderSaves += n.updated.contains(smart) ? 1 : 0;
        });
        list.markAllAsRead();
        QVERIFY(f.waitForMarks());
        // The observer writes to a local variable, so it is removed once the marks have ended and
        // before the case leaves its scope.
        f.main->removeObserver(token);
        QCOMPARE(smartFolderSaves, 0);

        for (FeedStory* s : std::as_const(stories))
            QCOMPARE(s->is_archived(), !unreadAfter.contains(s->title()));
        FetchRequest unread(FeedStory::EntityName);
        unread.setPredicate(Predicate::parse(QStringLiteral("is_archived == NO")));
        QCOMPARE(f.main->countForFetchRequest(unread), qint64(unreadAfter.size()));
        // Says how many of the given titles should still be unread. With the source "feed", the
        // folder's a1, a2 and b1 give 1, for b1.
        const auto unreadOf = [&](const QStringList& titles) {
            return qint64(std::count_if(titles.cbegin(), titles.cend(),
                                        [&](const QString& t) { return unreadAfter.contains(t); }));
        };
        // The feeds' counts may follow the mark a little later, so these comparisons are tried
        // again while the event loop turns.
        QTRY_COMPARE(alpha->bookmarkCount(), unreadOf({"a1", "a2"}));
        QTRY_COMPARE(beta->bookmarkCount(), unreadOf({"b1"}));
        QTRY_COMPARE(gamma->bookmarkCount(), unreadOf({"g1"}));
        QCOMPARE(folder->unreadCount(), unreadOf({"a1", "a2", "b1"}));
        QCOMPARE(smart->bookmarkCount(), qint64(unreadAfter.size()));
        QVERIFY(!f.main->hasChanges());
        QCOMPARE(f.progress.running, 0);
    }

    // More items than the mark's worker hands the window's thread at a time: every one is marked
    // as a few are, the list of an unread smart folder ends empty with none kept selected, and the
    // feeds' and the folder's counts come to nought.
    // Many items, listed at once or (a large source) in passes from the store.
    void markAllAsReadOfManyItems_data() {
        QTest::addColumn<bool>("inPasses");
        QTest::newRow("listed at once") << false;
        QTest::newRow("listed in passes") << true;
    }
    void markAllAsReadOfManyItems() {
        QFETCH(bool, inPasses);
        ActionFixture f;
        UserDefaults::standardUserDefaults().setBool(false, QStringLiteral("ConfirmMarkAllAsRead"));
        Account* account = f.rss();
        Feed* alpha = f.feed(account, QStringLiteral("Alpha"), 0);
        Feed* beta = f.feed(account, QStringLiteral("Beta"), 1);
        QList<FeedStory*> stories;
        // Every third story, from s0 on, goes to Beta: 4001 of them, and 8000 to Alpha. Story s7
        // is read beforehand, which leaves the 12000 unread ones expected below.
        for (int i = 0; i < 12001; ++i)
            stories.append(f.story(i % 3 ? alpha : beta, QStringLiteral("s%1").arg(i), i == 7));
        SmartFolder* smart = f.smartFolder(f.account(0), QStringLiteral("Unread"));
        QVERIFY(smart->setPredicate(Predicate::parse(QStringLiteral("is_archived == NO"))));
        QVERIFY(f.save());
        smart->rearrangeContent();
        QVERIFY(f.save());
        QCOMPARE(smart->bookmarkCount(), qint64(12000));

        // Selected in the source list, as the window shows it.
        smart->setIsSelected(true);
        // With 20000 as the first figure the 12000 articles are listed at once, with 1 they come
        // in passes; isLoading() right after show() tells which way was taken. It has to be set
        // before show(), where the loading starts.
        BookmarksPanelViewController::setLoadInPasses(inPasses ? 1 : 20000, inPasses ? 3000 : 0);
        BookmarksPanelViewController& list = f.show(smart);
        QCOMPARE(list.isLoading(), inPasses);
        QVERIFY(f.settle(list));
        // These sizes hold for every list made later, so the ones that list at once return as soon
        // as this list is complete.
        BookmarksPanelViewController::setLoadInPasses(20000, 0);
        QCOMPARE(listedTitles(list).size(), 12000);
        list.markAllAsRead();
        QVERIFY(f.waitForMarks());
        // Looks at each story, since a total alone would not show one that kept its selection flag
        // after being marked.
        for (FeedStory* s : std::as_const(stories)) {
            QVERIFY(s->is_archived());
            QVERIFY(!s->isSelected());
        }
        QCOMPARE(f.unreadStories(), qint64(0));
        QTRY_COMPARE(alpha->bookmarkCount(), qint64(0));
        QTRY_COMPARE(beta->bookmarkCount(), qint64(0));
        QCOMPARE(smart->bookmarkCount(), qint64(0));
        QVERIFY(listedTitles(list).isEmpty());
        QVERIFY(!list.canMarkAllAsRead());
        QVERIFY(!f.main->hasChanges());
        QCOMPARE(f.progress.running, 0);
    }

    // Mark All as Read on a large source whose list is still coming in passes from the store (no
    // row placed yet): every stored article of it is read, the counts come to nought, a read-later
    // service's articles among them still wait as offline operations, the list ends empty, and
    // the window's context has made no object of the articles it never listed.
    void markAllAsReadWhileListLoads_data() {
        // The feed row relies on the unread-only setting to empty its list, the smart folder row
        // on its predicate, which a read article no longer meets.
        QTest::addColumn<bool>("smartFolder");
        QTest::newRow("feed, unread only") << false;
        QTest::newRow("smart folder with a read-later service") << true;
    }
    void markAllAsReadWhileListLoads() {
        QFETCH(bool, smartFolder);
        ActionFixture f;
        UserDefaults::standardUserDefaults().setBool(false, QStringLiteral("ConfirmMarkAllAsRead"));
        UserDefaults::standardUserDefaults().setBool(true, QStringLiteral("DisplayUnreadItemsOnly"));
        Account* account = f.rss();
        Feed* alpha = f.feed(account, QStringLiteral("Alpha"), 0);
        Feed* beta = f.feed(account, QStringLiteral("Beta"), 1);
        Account* service = f.service(1);
        Folder* unreadFolder = f.folder(service, QStringLiteral("unread"));
        // The one bookmark here for which a read mark has to reach a service. Its neighbour s2 is
        // read already and must not queue anything.
        f.bookmark(service, unreadFolder, QStringLiteral("s1"));
        f.bookmark(service, unreadFolder, QStringLiteral("s2"), true);
        SmartFolder* smart = f.smartFolder(f.account(0), QStringLiteral("Unread"));
        QVERIFY(smart->setPredicate(Predicate::parse(QStringLiteral("is_archived == NO"))));
        QVERIFY(f.save());
        // At this point s1 is the only member. The stories follow through the batch, and the count
        // checked later shows that the smart folder took them in.
        smart->rearrangeContent();
        QVERIFY(f.save());
        // Stored without objects in the window's context, as a large store's are.
        BatchRequest batch;
        for (int i = 0; i < 300; ++i) {
            // Indexes divisible by three go to Beta, 100 in all, and 200 go to Alpha. Number 7 is
            // one of Alpha's and read already, so 299 stories are unread, or 300 articles together
            // with s1.
            Feed* feed = i % 3 ? alpha : beta;
            // Relations are given as object ids, so no story object has to exist. The titles are
            // padded to three digits to make title order the same as number order: s007 comes
            // before s010.
            batch.insert(BatchRequest::newObjectID(f.main.get(), FeedStory::EntityName),
                         {{QStringLiteral("feed"), QVariant::fromValue(feed->objectID())},
                          {QStringLiteral("account"), QVariant::fromValue(account->objectID())},
                          {QStringLiteral("title"), QStringLiteral("s%1").arg(i, 3, 10, QLatin1Char('0'))},
                          {QStringLiteral("bookmark_id"), QStringLiteral("b%1").arg(i)},
                          {QStringLiteral("date_added"), fixedNow().addSecs(-60 * i)},
                          {QStringLiteral("is_archived"), i == 7}});
        }
        QVERIFY(f.main->executeBatchRequest(batch));
        // Counts the story objects the window's context holds. It must be 0 before the list opens;
        // otherwise the later bounds would prove nothing.
        const auto storiesHeld = [&] {
            const QList<ManagedObject*> held = f.main->registeredObjects();
            return std::count_if(held.cbegin(), held.cend(),
                                 [](ManagedObject* o) { return entitykind::isExactly(o, EntityKind::FeedStory); });
        };
        QCOMPARE(storiesHeld(), 0);
        // Every story but one unread, and the service's unread bookmark.
        QTRY_COMPARE(smart->bookmarkCount(), qint64(300));

        // Offline, so the read mark of s1 has to wait in the account's queue, where it can be
        // checked.
        f.reachable = false;
        smart->setIsSelected(smartFolder);
        // The smallest sizes make the loading slow enough to be caught halfway, with hundreds of
        // articles still to come.
        BookmarksPanelViewController::setLoadInPasses(1, 1);
        BookmarksPanelViewController& list = f.show(smartFolder ? static_cast<ManagedObject*>(smart) : alpha);
        // A pass or two placed, the rest still to come.
        QVERIFY(QTest::qWaitFor([&] {
            // Places what has arrived so far; the wait ends at two rows or more, long before the
            // whole source is listed.
            list.refreshChangedSections();
            return listedTitles(list).size() >= 2;
        }));
        QVERIFY(list.isLoading());
        // Upper bound for the story objects in the context, both now and after the command: one
        // more than the rows listed would mean that an article was read in just to be marked.
        const qsizetype listed = listedTitles(list).size();
        QVERIFY(storiesHeld() <= listed);
        list.markAllAsRead();
        QVERIFY(f.waitForMarks());
        // Passes still under way when the mark was made must end as well, and they may not bring
        // back articles that are read by now.
        QVERIFY(f.settle(list));
        BookmarksPanelViewController::setLoadInPasses(20000, 0);

        // With Alpha as the source Beta's 100 stories stay unread. The smart folder then counts
        // 101, those and the bookmark s1.
        QCOMPARE(f.unreadStories(), smartFolder ? qint64(0) : qint64(100));
        QTRY_COMPARE(alpha->bookmarkCount(), qint64(0));
        QTRY_COMPARE(beta->bookmarkCount(), smartFolder ? qint64(0) : qint64(100));
        QCOMPARE(smart->bookmarkCount(), smartFolder ? qint64(0) : qint64(101));
        QCOMPARE(f.queuedOperations(service), smartFolder ? QStringList{"id-s1 3"} : QStringList{});
        QVERIFY(listedTitles(list).isEmpty());
        QVERIFY(!list.canMarkAllAsRead());
        QVERIFY(storiesHeld() <= listed);
        // Only the store wrote (the service's offline operations wait in the context for its save).
        QCOMPARE(f.main->hasChanges(), smartFolder);
        QCOMPARE(f.progress.running, 0);
    }

    void deleteBookmark_data() {
        QTest::addColumn<int>("serviceType");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("informative");
        QTest::addColumn<QStringList>("queued");
        // Of the items a, b and c the first count ones are selected and deleted. The title and the
        // text change between singular and plural, and queued holds what identifies each item to
        // its service.
        QTest::newRow("instapaper, two, by id")
            << 1 << 2 << "OK"
            << "Delete bookmarks?"
            << "Are you sure want to delete 2 bookmarks?" << QStringList{"id-a", "id-b"};
        QTest::newRow("pinboard, one, by address")
            << 4 << 1 << "OK"
            << "Delete bookmark?"
            << "Are you sure want to delete the bookmark?" << QStringList{"https://example.org/a"};
        QTest::newRow("cancelled") << 1 << 2 << "Cancel"
                                   << "Delete bookmarks?"
                                   << "Are you sure want to delete 2 bookmarks?" << QStringList{};
    }
    void deleteBookmark() {
        QFETCH(int, serviceType);
        QFETCH(int, count);
        QFETCH(QString, answer);
        QFETCH(QString, message);
        QFETCH(QString, informative);
        QFETCH(QStringList, queued);
        ActionFixture f;
        UserDefaults::standardUserDefaults().setBool(true, QStringLiteral("ConfirmBookmarkDelete"));
        Account* account = f.service(serviceType);
        Folder* folder = f.folder(account, QStringLiteral("unread"));
        QList<Bookmark*> items{f.bookmark(account, folder, QStringLiteral("a")),
                               f.bookmark(account, folder, QStringLiteral("b")),
                               f.bookmark(account, folder, QStringLiteral("c"))};
        f.reachable = false; // the deletes wait as offline operations
        BookmarksPanelViewController& list = f.show(folder);
        QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::QtTest);
        f.select(items.mid(0, count));
        int dockUpdates = 0;
        // Every delete that goes through posts one request for a new dock icon count, whatever the
        // number of items; a cancelled one posts none.
        const auto token = NotificationCenter::defaultCenter().addObserver(
            QStringLiteral("QVDockIconNeedsUpdateNotification"), nullptr, nullptr,
            [&](const Notification&) { ++dockUpdates; });
        // The selected rows are neighbours, so they must leave in a single removal even when there
        // are two.
        QSignalSpy removed(&list, &QAbstractItemModel::rowsRemoved);

        list.deleteBookmark();
        QMessageBox* box = openBox();
        QVERIFY(box);
        QCOMPARE(box->text(), message);
        QCOMPARE(box->informativeText(), informative);
        press(box, answer);
        // Lets whatever the answer has posted to the main thread run before the rows and the store
        // are checked.
        QCoreApplication::processEvents();
        NotificationCenter::defaultCenter().removeObserver(token);

        const bool deleted = answer == QLatin1String("OK");
        // The rows expected to stay: deleting two leaves "c", deleting one leaves "b" and "c", and
        // cancelling leaves all three.
        QStringList left{"a", "b", "c"};
        if (deleted)
            left = left.mid(count);
        QCOMPARE(listedTitles(list), left);
        QCOMPARE(removed.count(), deleted ? 1 : 0);
        // A deleted object is no longer found under its id, so null is right for the first count
        // items and wrong for the others.
        for (int i = 0; i < 3; ++i)
            QCOMPARE(f.main->existingObjectWithID(items.at(i)->objectID()) == nullptr, deleted && i < count);
        QStringList ids;
        for (ManagedObject* o : account->toMany(QStringLiteral("offlineOperations"))) {
            auto* op = dynamic_cast<OfflineOperation*>(o);
            QCOMPARE(op->type(), int(Account::Delete));
            ids.append(op->bookmark_id());
        }
        ids.sort();
        QCOMPARE(ids, queued);
        QCOMPARE(dockUpdates, deleted ? 1 : 0);
        QCOMPARE(f.progress.running, 0);
        // Deleting empties the selection, while cancelling leaves it as it was.
        QCOMPARE(list.selectedObjects().isEmpty(), deleted);
        QVERIFY(!f.main->hasChanges());
    }

    // Clearing read items lets the read items go that only their flag kept in an unread-only list.
    void clearReadItems() {
        ActionFixture f;
        UserDefaults::standardUserDefaults().setBool(true, QStringLiteral("DisplayUnreadItemsOnly"));
        Feed* feed = f.feed(f.rss(), QStringLiteral("Alpha"));
        // Read like "old" below, but flagged before the list opens, which is why it is listed and
        // "old" is not.
        FeedStory* kept = f.story(feed, QStringLiteral("a"), true);
        FeedStory* unread = f.story(feed, QStringLiteral("b"));
        f.story(feed, QStringLiteral("old"), true);
        kept->setIsSelected(true);
        BookmarksPanelViewController& list = f.show(feed);
        QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(listedTitles(list), (QStringList{"a", "b"}));
        QVERIFY(list.canClearReadItems());
        std::unique_ptr<QAction> item(menuItem(QStringLiteral("clearReadItems")));
        list.performAction(QStringLiteral("clearReadItems"), item.get());
        QCOMPARE(listedTitles(list), QStringList{"b"});
        QVERIFY(!kept->isSelected());
        QVERIFY(!list.canClearReadItems());

        // Reading the selected item keeps it listed until the next clear.
        f.select({unread});
        // The item turns read while it is selected. Its flag holds it in the list, so the refresh
        // below must still find it.
        list.toggleArchived();
        QVERIFY(f.waitForMarks());
        list.refreshSections();
        QCOMPARE(listedTitles(list), QStringList{"b"});
        QVERIFY(list.canClearReadItems());
        // Called directly this time, with the item still selected: clearing takes it out all the
        // same and leaves the list empty.
        list.clearReadItems();
        QCOMPARE(listedTitles(list), QStringList{});
    }

    // Selection drives the article pane: one article is shown (a feed story marked read when asked
    // to), several are counted and flagged.
    void selectionChange() {
        ActionFixture f;
        UserDefaults::standardUserDefaults().setBool(true, QStringLiteral("AutoMarkOnSelection"));
        Feed* feed = f.feed(f.rss(), QStringLiteral("Alpha"));
        FeedStory* a = f.story(feed, QStringLiteral("a"));
        FeedStory* b = f.story(feed, QStringLiteral("b"));
        Account* reader = f.service(1);
        Folder* folder = f.folder(reader, QStringLiteral("unread"));
        Bookmark* saved = f.bookmark(reader, folder, QStringLiteral("saved"));
        BookmarksPanelViewController& list = f.show(feed);
        QSignalSpy shown(&list, &BookmarksPanelViewController::bookmarkToShowChanged);
        QSignalSpy text(&list, &BookmarksPanelViewController::backgroundTextChanged);

        f.select({a, b});
        // With several items selected no single article is shown; a null bookmark goes to the
        // pane, and the text gives the number.
        QCOMPARE(shown.last().first().value<Bookmark*>(), nullptr);
        QCOMPARE(text.last().first().toString(), QStringLiteral("2 items selected"));
        QVERIFY(a->isSelected() && b->isSelected());

        f.select({a});
        // Marking on selection goes through the same queue as the commands, so the read state is
        // certain only after this wait.
        QVERIFY(f.waitForMarks());
        QCOMPARE(list.shownBookmark(), a);
        QVERIFY(a->is_archived());
        QVERIFY(!b->is_archived());

        // The view's echo of the same selection does not show the article again.
        const int shows = int(shown.count());
        f.select({a});
        QCOMPARE(shown.count(), shows);

        f.select({});
        QCOMPARE(text.last().first().toString(), QStringLiteral("No item selected"));

        // Read-later items are not marked by selecting them.
        list.setSelectedFolder(folder);
        // The setting is still on here, but it concerns feed stories; the saved item is shown and
        // stays unread.
        f.select({saved});
        QVERIFY(f.waitForMarks());
        QCOMPARE(list.shownBookmark(), saved);
        QVERIFY(!saved->is_archived());

        // A new source clears the selection and the pane.
        list.setSelectedFolder(feed);
        QVERIFY(list.selectedObjects().isEmpty());
        QCOMPARE(list.shownBookmark(), nullptr);
        // Takes the first row in title order, a, although that story is read by now.
        list.selectFirstIfNoSelection();
        QCOMPARE(list.selectedObjects(), QList<Bookmark*>{a});
    }

    // Workers read the selection from a published snapshot, so a sync that asks while the main
    // thread waits on it does not stall.
    void selectionSnapshotFromWorker() {
        ActionFixture f;
        Feed* feed = f.feed(f.rss(), QStringLiteral("Alpha"));
        FeedStory* a = f.story(feed, QStringLiteral("a"));
        FeedStory* b = f.story(feed, QStringLiteral("b"));
        BookmarksPanelViewController& list = f.show(feed);
        f.select({a, b});

        // Written by the worker before it releases the semaphore and read here only after the
        // acquire, which puts the two in order without a lock.
        QList<ManagedObjectID> seen;
        QSemaphore answered;
        // If the snapshot had to be fetched from the main thread, the worker would wait for a
        // thread that is itself waiting, and the acquire below would run out after 20 seconds.
        std::unique_ptr<QThread> worker(QThread::create([&] {
            seen = list.selectedObjectIDsSnapshot();
            answered.release();
        }));
        worker->start();
        // The main thread waits without turning its event loop.
        QVERIFY(answered.tryAcquire(1, 20000));
        // The thread must have finished before its object is destroyed at the end of the scope.
        worker->wait();
        QCOMPARE(seen, (QList<ManagedObjectID>{a->objectID(), b->objectID()}));

        list.setSelectedFolder(f.feed(f.rss(), QStringLiteral("Beta")));
        QVERIFY(list.selectedObjectIDsSnapshot().isEmpty());
    }

    void contextualMenu() {
        ActionFixture f;
        Account* account = f.service(1);
        Folder* folder = f.folder(account, QStringLiteral("unread"));
        Bookmark* a = f.bookmark(account, folder, QStringLiteral("a"));
        Bookmark* b = f.bookmark(account, folder, QStringLiteral("b"), true);
        f.reachable = false;
        BookmarksPanelViewController& list = f.show(folder);
        f.select({a, b});
        std::unique_ptr<QMenu> menu(list.makeContextualMenu(nullptr));
        // Stands in for opening the menu: the items get their titles and states on this signal, so
        // without it they would show an outdated state.
        emit menu->aboutToShow();
        QStringList shown;
        for (QAction* item : menu->actions())
            if (!item->isSeparator() && item->isVisible())
                shown.append(QStringLiteral("%1%2").arg(item->text(), item->isEnabled() ? "" : " (off)"));
        // Mark All is off because of the Instapaper folder, fetching again because the network is
        // down, and clearing because nothing flagged is read. A hidden item, such as the one for
        // removing stored text, would not be in this list at all.
        QCOMPARE(shown, (QStringList{"Mark as Read", "Mark as Starred", "Mark All as Read... (off)", "Delete",
                                     "Redownload Article (off)", "Clear Read Items (off)"}));
        // Triggering runs the command.
        menu->actions().first()->trigger();
        QVERIFY(f.waitForMarks());
        QVERIFY(a->is_archived() && b->is_archived());
        // Both items are read now. The title changes when the menu is about to show again, not
        // when the mark ends.
        emit menu->aboutToShow();
        QCOMPARE(menu->actions().first()->text(), QStringLiteral("Mark as Unread"));
    }

    void dragCarriesObjectURIs() {
        ActionFixture f;
        Account* account = f.rss();
        // Groups the rows, which puts a header in row 0 and the two stories in rows 1 and 2.
        account->preferences()->setValueForKey(qint64(2), QStringLiteral("groupIndex"));
        Feed* feed = f.feed(account, QStringLiteral("Alpha"));
        FeedStory* a = f.story(feed, QStringLiteral("a"));
        FeedStory* b = f.story(feed, QStringLiteral("b"));
        BookmarksPanelViewController& list = f.show(feed);
        QVERIFY(list.isGroupRow(0));
        QCOMPARE(list.mimeTypes(), QStringList{"QVBookmarkIndexPasteBoardType"});
        QVERIFY(list.flags(list.index(1, 0)).testFlag(Qt::ItemIsDragEnabled));

        // The header goes along with the stories, as when a selection spans it, and must add no
        // entry of its own.
        std::unique_ptr<QMimeData> data(
            list.mimeData({list.index(0, 0), list.index(1, 0), list.index(2, 0)}));
        QVERIFY(data);
        QStringList texts = BookmarksPanelViewController::bookmarkURIsFromMimeData(data.get());
        texts.sort();
        QStringList expected{a->objectID().uriRepresentation(), b->objectID().uriRepresentation()};
        expected.sort();
        QCOMPARE(texts, expected);
        // The way back: a receiver can turn the dragged text into the object's id again through
        // the coordinator.
        QCOMPARE(f.coordinator->managedObjectIDForURIRepresentation(texts.first()), a->objectID());
        // A header alone is no drag.
        QVERIFY(!list.mimeData({list.index(0, 0)}));
    }

    // Fetching the text again: an error is shown under the account's title, progress stops after
    // the last reply, and the pane reloads its article.
    void redownloadReportsErrors() {
        ActionFixture f;
        Account* account = f.service(7); // no download service: every fetch fails
        account->setTitle(QStringLiteral("Home"));
        Folder* folder = f.folder(account, QStringLiteral("unread"));
        Bookmark* a = f.bookmark(account, folder, QStringLiteral("a"));
        BookmarksPanelViewController& list = f.show(folder);
        f.select({a});
        QSignalSpy reloaded(&list, &BookmarksPanelViewController::articleDidReload);
        list.redownloadArticle();
        // One start for the fetch just begun. The event loop has not turned since, so no reply can
        // have stopped it yet.
        QCOMPARE(f.progress.running, 1);
        QVERIFY(QTest::qWaitFor([&] { return openBox() != nullptr; }, 20000));
        QMessageBox* box = openBox();
        QCOMPARE(box->text(), QStringLiteral("Home: Failed to fetch the article"));
        press(box, QStringLiteral("OK"));
        QCOMPARE(f.progress.running, 0);
        // The pane reloads its article once even though the fetch failed.
        QCOMPARE(reloaded.count(), 1);
    }

    void removeCachedVersion() {
        ActionFixture f;
        Account* account = f.service(4);
        Folder* folder = f.folder(account, QStringLiteral("unread"));
        Bookmark* a = f.bookmark(account, folder, QStringLiteral("a"));
        a->setHtml(QStringLiteral("<p>Stored</p>"));
        BookmarksPanelViewController& list = f.show(folder);
        f.select({a});
        QSignalSpy reloaded(&list, &BookmarksPanelViewController::articleDidReload);
        // Drops the stored text at once, without asking. The item then has nothing left to remove,
        // and the open article is reloaded to match.
        list.removeCachedVersion();
        QVERIFY(a->html().isEmpty());
        QVERIFY(!a->canRemoveStrippedVersion());
        QCOMPARE(reloaded.count(), 1);
    }

    // A story re-dated by a sync moves to its new day's section.
    void sectionDateFollowsDateAdded() {
        ActionFixture f;
        Account* account = f.rss();
        account->preferences()->setValueForKey(qint64(2), QStringLiteral("groupIndex"));
        Feed* feed = f.feed(account, QStringLiteral("Alpha"));
        // 72 hours back, so it lies three days before "fresh" and gets a section of its own.
        FeedStory* s = f.story(feed, QStringLiteral("moved"), false, 72);
        f.story(feed, QStringLiteral("fresh"), false, 1);
        BookmarksPanelViewController& list = f.show(feed);
        QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::QtTest);
        const QDateTime oldBucket = s->sectionDate();
        // Two headers and two stories. After the move both stories share one header, which gives 3
        // rows.
        QCOMPARE(list.rowCount(), 4);

        auto child = f.child();
        // The id is read here because an object belongs to its own context; the child looks the
        // story up again by this id.
        const ManagedObjectID id = s->objectID();
        bool saved = false;
        QVERIFY(ModelFixture::inChild(child.get(), [&] {
            // Now a minute old, which puts the story on the fixed day. The change reaches the
            // window's object through the child's save, as a sync's would.
            dynamic_cast<FeedStory*>(child->objectWithID(id))->setDate_added(fixedNow().addSecs(-60));
            saved = child->save();
        }));
        QVERIFY(saved);
        QVERIFY(s->sectionDate() > oldBucket);
        list.refreshSections();
        QCOMPARE(list.rowCount(), 3);
        QCOMPARE(list.data(list.index(0, 0)).toString(), QStringLiteral("Today"));

        // Set directly this time. The fixed time is in UTC, so three days are exactly the first 72
        // hours, and the section date must come out the same as before.
        s->setDate_added(fixedNow().addDays(-3));
        QCOMPARE(s->sectionDate(), oldBucket);
    }
};

// A full QApplication is needed, because the cases open message boxes, menus and a menu bar.
// qExec() returns the number of failures, so the process ends with 0 only when all cases pass.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    TestArticleListActions test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_articlelistactions.moc"
