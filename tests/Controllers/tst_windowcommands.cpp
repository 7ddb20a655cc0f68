/*
 * Runs the whole program in one process against a temporary home, steering it through its menus,
 * clicks and drops, and reads the results back from the models, the store and the widgets. A test
 * calls start(), which seeds the store, builds the controller and shows the main window; the small
 * lookup helpers then turn seeded objects into rows, clicks and lists of articles. The members
 * hold that one running program and the seeded objects, so they mean something only between
 * start() and cleanup(). Much of the program answers through the event loop, so checks poll with a
 * timeout where an effect may come late and compare directly where it must be immediate.
 */
#include "Account.h"
#include "AccountsPreferencesViewController.h"
#include "AppController.h"
#include "ArticlePaneLoader.h"
#include "ArticleView/ArticlePageTestSupport.h"
#include "ArticleViewController.h"
#include "ArticleViewControllerDelegate.h"
#include "BookmarksPanelView.h"
#include "BookmarksPanelViewController.h"
#include "FakeHttpServer.h"
#include "FakeXdgOpen.h"
#include "Feed.h"
#include "FeedFolder.h"
#include "FeedStory.h"
#include "MainWindowController.h"
#include "ContextNotification.h"
#include "ManagedObjectContext.h"
#include "MenuTags.h"
#include "OutlineRows.h"
#include "PreferencesWindowController.h"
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

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QPrintDialog>
#include <QPrinter>
#include <QScopeGuard>
#include <QAbstractButton>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <functional>
#include <memory>

namespace {

// Upper bound in milliseconds for the long waits. They end as soon as their condition holds, so a
// large value costs time only when a test fails.
constexpr int Wait = 30000;

// A menu item as the user reaches it: its menu opens (the items are validated then).
QAction* openMenuItem(const QString& menu, int tag) {
    QMenu* bar = QVMenuHelper::menuForTitle(menu);
    if (!bar)
        return nullptr;
    // Emitted by hand, so no popup appears and nothing blocks. The returned item's enabled state,
    // check mark and text are as of this moment; a test that changes something has to call this
    // again before it reads them.
    Q_EMIT bar->aboutToShow();
    // Looks at the menu's direct items and takes the first with the tag; submenus are not
    // searched. Null means no menu or no such item.
    for (QAction* item : bar->actions())
        if (menutags::tag(item) == tag)
            return item;
    return nullptr;
}

// Lookup by title, for items whose text stays put. The read and star marks in the Item menu change
// their text with the selection, so the tests reach those by tag.
QAction* openMenuItem(const QString& menu, const QString& title) {
    QMenu* bar = QVMenuHelper::menuForTitle(menu);
    if (!bar)
        return nullptr;
    Q_EMIT bar->aboutToShow();
    return QVMenuHelper::menuItemWithTitle(title, menu);
}

} // namespace

// The main window's commands as the user reaches them through the shown window's menus: the source
// list's switches and sorting, the article list's marks, printing and help, and the accounts pane's
// effect on the shown list.
class TestWindowCommands : public QObject {
    Q_OBJECT

private:
    // Declared first and so destroyed last: the data manager's files lie inside this folder.
    // cleanup() keeps the same order.
    std::unique_ptr<SettingsFolder> m_dir;
    std::unique_ptr<QVDataManager> m_dataManager;
    std::shared_ptr<AppController> m_controller;
    // Plain pointers to objects inserted into the data manager's context, not owned here. seed()
    // sets them afresh for each test, so none may be carried from one test to the next.
    Account* m_account = nullptr;
    FeedFolder* m_folder = nullptr;
    Feed* m_beta = nullptr;
    Feed* m_alpha = nullptr;
    FeedStory* m_unread = nullptr;
    FeedStory* m_read = nullptr;

    MainWindowController* window() const { return m_controller->mainWindowController(); }
    ServicesOutlineViewController* outline() const { return window()->servicesOutline(); }
    QTreeView* outlineView() const { return qobject_cast<QTreeView*>(window()->servicesPanelView()); }
    BookmarksPanelViewController* list() const {
        return window()->bookmarksPanel()->bookmarksPanelViewController();
    }

    // Adds the feed to the account in either case and to the folder as well if one is given. Gamma
    // is therefore in both relations, yet the source list is expected to show it beneath its
    // folder and not among the account's own rows.
    Feed* feed(const QString& title, qint64 pos, FeedFolder* folder = nullptr) {
        ManagedObjectContext* context = m_dataManager->managedObjectContext();
        auto* f = context->insertNewObject<Feed>(Feed::EntityName);
        f->setTitle(title);
        f->setPos(pos);
        // A loopback address, so even an attempt to fetch the feed stays on this machine.
        f->setFolder_id(QStringLiteral("http://127.0.0.1:9/%1.xml").arg(title));
        m_account->addToMany(QStringLiteral("folders"), f);
        if (folder)
            folder->addToMany(QStringLiteral("feeds"), f);
        return f;
    }

    FeedStory* story(Feed* in, const QString& title, bool read, int hoursAgo) {
        auto* s = m_dataManager->managedObjectContext()->insertNewObject<FeedStory>(FeedStory::EntityName);
        s->setFeed(in);
        s->setToOne(QStringLiteral("account"), m_account);
        s->setTitle(title);
        s->setUrl(QStringLiteral("http://127.0.0.1:9/%1").arg(title));
        // The seeded ages are 1 and 30 hours, that is 3600 and 108000 seconds back. The 29 hours
        // between them put the two stories on different calendar days at whatever time the test
        // runs.
        s->setDate_added(QDateTime::currentDateTime().addSecs(-3600 * hoursAgo));
        s->setHtml(QStringLiteral("<p>%1 of the test feed.</p>").arg(title));
        // The read mark is stored as is_archived; the tests below check that flag when they speak
        // of read and unread.
        s->setIs_archived(read);
        return s;
    }

    // The smart-folders account and a built-in feed account holding a folder with one feed and two
    // feeds of its own, listed out of title order ("Beta" before "Alpha"). Alpha has an unread and
    // a read, starred story, a day apart.
    void seed() {
        ManagedObjectContext* context = m_dataManager->managedObjectContext();
        auto* smart = context->insertNewObject<Account>(Account::EntityName);
        smart->setServiceType(0);
        smart->setTitle(QStringLiteral("Smart Folders"));
        smart->setPos(-99);
        m_account = context->insertNewObject<Account>(Account::EntityName);
        m_account->setServiceType(7);
        m_account->setTitle(QStringLiteral("Feeds"));
        m_account->setPos(1);
        m_account->setIs_expanded(true);
        m_folder = context->insertNewObject<FeedFolder>(FeedFolder::EntityName);
        m_folder->setTitle(QStringLiteral("Sources"));
        m_folder->setFolder_id(QStringLiteral("sources"));
        // Positions count among siblings: the folder has 0, Beta 1 and Alpha 2 within the account,
        // while Gamma starts again at 0 inside the folder.
        m_folder->setPos(0);
        m_account->addToMany(QStringLiteral("folders"), m_folder);
        feed(QStringLiteral("Gamma"), 0, m_folder);
        m_beta = feed(QStringLiteral("Beta"), 1);
        m_alpha = feed(QStringLiteral("Alpha"), 2);
        m_unread = story(m_alpha, QStringLiteral("Unread light"), false, 1);
        m_read = story(m_alpha, QStringLiteral("Read light"), true, 30);
        m_read->setIs_favorited(true);
        QVERIFY(context->save());
    }

    // The store is filled before the controller exists, so the window comes up with the seeded
    // accounts already there. Every test that needs a window starts here, and changes to settings
    // made after this call reach a running program.
    void start() {
        seed();
        m_controller = quietController(*m_dataManager);
        m_controller->setupApp();
        // The replaced factory builds no sync operation for any account, which keeps syncing from
        // altering the seeded stories during a test.
        m_controller->syncManager()->setOperationFactory([](Account*) { return nullptr; });
        // The tests send clicks to positions in the window's views, so the window has to be on
        // screen before any of them goes on.
        QVERIFY(QTest::qWaitForWindowExposed(window()->mainWindow()));
    }

    QModelIndex rowOf(const ManagedObject* object) const { return outlineRowOf(outline(), object); }

    // Reads the titles through the model, so the order is the one the source list shows and not
    // the one in the store. An invalid parent row would yield the top-level rows instead.
    QStringList childTitles(const ManagedObject* parent) const {
        QStringList titles;
        const QModelIndex row = rowOf(parent);
        for (int r = 0; r < outline()->rowCount(row); ++r)
            titles.append(outline()->index(r, 0, row).data().toString());
        return titles;
    }

    // Clicks the feed in the source list and waits for its articles.
    bool showFeed(Feed* feed, int count) {
        // The count is what tells that the feed's articles have arrived, so the caller must pass
        // the number it expects: 2 for Alpha, or 1 while read items are hidden. A list that
        // already has that many articles ends the wait at once.
        clickRow(outlineView(), rowOf(feed));
        return QTest::qWaitFor([&] { return articles().size() == count; }, Wait);
    }

    // The articles the list shows, in order.
    QList<Bookmark*> articles() const {
        // Group headings are rows of the same model; they are skipped so that sizes and
        // comparisons deal with articles alone.
        QList<Bookmark*> shown;
        for (int r = 0; r < list()->rowCount(); ++r)
            if (!list()->isGroupRow(r))
                shown.append(list()->bookmarkAtRow(r));
        return shown;
    }

    // Gives the model row, headings included, which differs from the position in articles(): below
    // a single heading the first article is row 1 but index 0 there. -1 means that the list does
    // not show the article, for example because it is filtered out.
    int rowOfArticle(Bookmark* bookmark) const {
        for (int r = 0; r < list()->rowCount(); ++r)
            if (!list()->isGroupRow(r) && list()->bookmarkAtRow(r) == bookmark)
                return r;
        return -1;
    }

    bool clickArticle(Bookmark* bookmark) {
        const int row = rowOfArticle(bookmark);
        if (row < 0)
            return false;
        clickRow(window()->bookmarksPanel()->bookmarksTableView(), list()->index(row, 0));
        // Succeeds only when the clicked article is the whole selection, so a selection that kept
        // an earlier article does not count.
        return QTest::qWaitFor([&] { return list()->selectedObjects() == QList<Bookmark*>{bookmark}; }, Wait);
    }

    // Zero means that the list is shown ungrouped.
    int groupRows() const {
        int count = 0;
        for (int r = 0; r < list()->rowCount(); ++r)
            count += list()->isGroupRow(r) ? 1 : 0;
        return count;
    }

    // Opens the source list's context menu on the row and hands the shown menu to `use`.
    void withContextMenu(const QModelIndex& row, const std::function<void(QMenu*)>& use) {
        bool used = false;
        // Queued before the event is sent, because sendEvent() below stays inside the menu's own
        // event loop until the menu closes. The callback runs in that loop, uses the popup and
        // closes it, which lets sendEvent() return.
        QTimer::singleShot(0, this, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (menu) {
                use(menu);
                used = true;
                menu->close();
            }
        });
        // Scrolled into view first: visualRect() is in viewport coordinates, and the centre of a
        // row scrolled out of sight would lie outside the viewport.
        outlineView()->scrollTo(row);
        const QPoint position = outlineView()->visualRect(row).center();
        // An item view takes its context menu events through the viewport, so the event is sent
        // there with a position in viewport coordinates; the global position is the same point on
        // the screen.
        QContextMenuEvent event(QContextMenuEvent::Mouse, position,
                                outlineView()->viewport()->mapToGlobal(position));
        QApplication::sendEvent(outlineView()->viewport(), &event);
        // Fails if no menu was open when the callback ran; otherwise a test could pass without
        // having looked at a menu.
        QVERIFY(used);
    }

private Q_SLOTS:
    // Runs before each test function and each data row. The home is redirected before the accounts
    // are reset and the data manager is made, so both work in the temporary folder.
    void init() {
        m_dir = std::make_unique<SettingsFolder>();
        QVERIFY(m_dir->isValid());
        QVERIFY(useTemporaryHome(*m_dir));
        QVAccountPreferences::resetAccounts();
        m_dataManager =
            std::make_unique<QVDataManager>(QDir(m_dir->path()).filePath(QStringLiteral("files")));
    }

    // The program ends before the folder goes, since its store is in there. The account
    // preferences are reached through static functions and would outlast the test, hence the
    // second reset.
    void cleanup() {
        QVERIFY(endProgram(m_controller, m_dataManager));
        QVAccountPreferences::resetAccounts();
        m_dir.reset();
    }

    // View > Hide Read Items and View > Show Folder List / Show Tag List reach the source list:
    // enabled, checked as the list shows, and acting on it.
    void viewMenuSwitchesTheSourceList() {
        start();
        QVERIFY(showFeed(m_alpha, 2));
        QAction* hideRead = openMenuItem(QStringLiteral("View"), 304);
        QVERIFY(hideRead);
        QVERIFY(hideRead->isEnabled());
        QVERIFY(!hideRead->isChecked());
        // Triggering flips the stored setting at once, which is checked directly; the list follows
        // through the event loop and is therefore polled. It goes from two articles to the unread
        // one and, after the second trigger, back to two.
        hideRead->trigger();
        QVERIFY(UserDefaults::standardUserDefaults().boolForKey(QStringLiteral("DisplayUnreadItemsOnly")));
        QTRY_COMPARE(articles(), QList<Bookmark*>{m_unread});
        // Opened again because the check mark is brought up to date when the menu opens.
        hideRead = openMenuItem(QStringLiteral("View"), 304);
        QVERIFY(hideRead->isChecked());
        hideRead->trigger();
        QTRY_COMPARE(articles().size(), 2);

        QAction* folders = openMenuItem(QStringLiteral("View"), 302);
        QAction* tags = openMenuItem(QStringLiteral("View"), 303);
        QVERIFY(folders && tags);
        QVERIFY(folders->isEnabled() && tags->isEnabled());
        QVERIFY(folders->isChecked());
        QVERIFY(!tags->isChecked());
        tags->trigger();
        QVERIFY(outline()->displayTokens());
        // Opened just to validate its items again; the two actions found before are still the
        // menu's own, so their new check marks can be read from them.
        openMenuItem(QStringLiteral("View"), 302);
        QVERIFY(!folders->isChecked());
        QVERIFY(tags->isChecked());
        folders->trigger();
        QVERIFY(!outline()->displayTokens());
        // With the folder list back, the feed has a row in the source list again.
        QVERIFY(rowOf(m_alpha).isValid());
    }

    // Folder > Sort Alphabetically in the source list's context menu: offered for a plain feed
    // folder or a feed account, not for a feed or the smart-folders account.
    void sortAlphabeticallyFollowsWhatTheMenuIsFor_data() {
        QTest::addColumn<QString>("row");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("feed account") << "Feeds" << true;
        QTest::newRow("feed folder") << "Sources" << true;
        QTest::newRow("feed") << "Beta" << false;
        QTest::newRow("smart-folders account") << "Smart Folders" << false;
    }

    void sortAlphabeticallyFollowsWhatTheMenuIsFor() {
        QFETCH(QString, row);
        QFETCH(bool, enabled);
        start();
        QModelIndex index;
        // Finds the row by title among the seeded objects, which may sit below the top level. No
        // member holds the smart-folders account, so the loop after this one looks for it in the
        // top-level rows; it does nothing once an index is found.
        for (ManagedObject* object : std::initializer_list<ManagedObject*>{m_account, m_folder, m_beta})
            if (object->valueForKey(QStringLiteral("title")).toString() == row)
                index = rowOf(object);
        for (int r = 0; !index.isValid() && r < outline()->rowCount(); ++r)
            if (outline()->index(r, 0).data().toString() == row)
                index = outline()->index(r, 0);
        QVERIFY(index.isValid());
        // Stays false when the menu has no such item, so a missing item and a disabled one both
        // count as not offered.
        bool shownEnabled = false;
        withContextMenu(index, [&](QMenu* menu) {
            for (QAction* item : menu->actions())
                if (item->text() == QStringLiteral("Sort Alphabetically"))
                    shownEnabled = item->isEnabled();
        });
        QCOMPARE(shownEnabled, enabled);
    }

    // Chosen for the feed account, the account's feeds, out of title order before, are listed by title.
    void sortAlphabeticallySortsTheAccount() {
        start();
        // With Beta at position 1 and Alpha at 2 this starts out false. indexOf() gives -1 for a
        // missing title, which would pass as coming first; the later check that three rows remain
        // rules that out.
        const auto alphaBeforeBeta = [this] {
            const QStringList titles = childTitles(m_account);
            return titles.indexOf(QStringLiteral("Alpha")) < titles.indexOf(QStringLiteral("Beta"));
        };
        QVERIFY(!alphaBeforeBeta());
        withContextMenu(rowOf(m_account), [&](QMenu* menu) {
            for (QAction* item : menu->actions())
                if (item->text() == QStringLiteral("Sort Alphabetically") && item->isEnabled())
                    item->trigger();
        });
        // Polled, as the source list may be rebuilt after the menu has closed.
        QTRY_VERIFY(alphaBeforeBeta());
        // The three rows are the folder, Alpha and Beta. Gamma belongs under the folder and must
        // not surface here through the sort.
        QCOMPARE(childTitles(m_account).size(), 3);
        // From the Folder menu the selected feed folder is what it is for.
        clickRow(outlineView(), rowOf(m_folder));
        QAction* sort = openMenuItem(QStringLiteral("Folder"), 406);
        QVERIFY(sort && sort->isEnabled());
        // The Folder menu acts on the selection, so selecting a plain feed has to turn the same
        // item off.
        clickRow(outlineView(), rowOf(m_beta));
        sort = openMenuItem(QStringLiteral("Folder"), 406);
        QVERIFY(!sort->isEnabled());
    }

    // The Item menu's marks read as the mark they would make: with nothing selected too.
    void itemMenuTitlesFollowTheSelection_data() {
        QTest::addColumn<QString>("select");
        QTest::addColumn<QString>("readTitle");
        QTest::addColumn<QString>("starTitle");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("nothing selected") << ""
                                          << "Mark as Read"
                                          << "Mark as Starred" << false;
        QTest::newRow("read, starred article") << "read"
                                               << "Mark as Unread"
                                               << "Mark as Unstarred" << true;
    }

    void itemMenuTitlesFollowTheSelection() {
        QFETCH(QString, select);
        QFETCH(QString, readTitle);
        QFETCH(QString, starTitle);
        QFETCH(bool, enabled);
        start();
        QVERIFY(showFeed(m_alpha, 2));
        // Any non-empty value clicks the read, starred story. The empty one relies on a newly
        // shown feed having no article selected.
        if (!select.isEmpty())
            QVERIFY(clickArticle(m_read));
        QAction* read = openMenuItem(QStringLiteral("Item"), 504);
        QAction* star = openMenuItem(QStringLiteral("Item"), 503);
        QVERIFY(read && star);
        QCOMPARE(read->text(), readTitle);
        QCOMPARE(star->text(), starTitle);
        QCOMPARE(read->isEnabled(), enabled);
        QCOMPARE(star->isEnabled(), enabled);
    }

    // Item > Mark as Unread, chosen as soon as the article selected in the list has been marked read
    // (while that read mark is still finishing), leaves the article selected and shown, with or
    // without Hide Read Items.
    void markAsUnreadKeepsTheArticleShown_data() {
        QTest::addColumn<bool>("hideRead");
        QTest::newRow("all items") << false;
        QTest::newRow("unread items only") << true;
    }

    void markAsUnreadKeepsTheArticleShown() {
        QFETCH(bool, hideRead);
        start();
        // Set before the feed is shown, so its list is filtered from the start and one article is
        // expected instead of two.
        if (hideRead)
            UserDefaults::standardUserDefaults().setBool(true, QStringLiteral("DisplayUnreadItemsOnly"));
        QVERIFY(showFeed(m_alpha, hideRead ? 1 : 2));
        // The moment the read mark lands in the store, the user asks for Mark as Unread.
        ManagedObjectContext* context = m_dataManager->managedObjectContext();
        bool asked = false;
        // Must be in place before the click below, since selecting the article is what marks it
        // read. The notification comes for other changes too, so the callback waits for this
        // story's flag, and `asked` keeps it to a single request.
        const int observer = context->addObserver(
            ContextNotification::Name::ObjectsDidChange, [&](const ContextNotification&) {
                if (asked || !m_unread->is_archived())
                    return;
                asked = true;
                // Put off to the next turn of the event loop, so the command runs after the
                // context has finished notifying and not in the middle of the change.
                QTimer::singleShot(0, this, [] {
                    QAction* mark = openMenuItem(QStringLiteral("Item"), 504);
                    if (mark && mark->isEnabled())
                        mark->trigger();
                });
            });
        QVERIFY(clickArticle(m_unread));
        QTRY_VERIFY_WITH_TIMEOUT(asked, Wait);
        // The callback refers to the local `asked`, so it must be gone before this function
        // returns.
        context->removeObserver(observer);
        QTRY_VERIFY_WITH_TIMEOUT(!m_unread->is_archived(), Wait);
        // Both marks end; the selection must hold through them.
        articlepagetest::waitInEventLoop([this] { return list()->selectedObjects().isEmpty(); }, 2000);
        QCOMPARE(list()->selectedObjects(), QList<Bookmark*>{m_unread});
        QVERIFY(!m_unread->is_archived());
        const int row = rowOfArticle(m_unread);
        QVERIFY(row >= 0);
        // The model's idea of the selection and the row highlighted in the table are separate
        // states, so both are checked, and then the article in the pane.
        QVERIFY(window()->bookmarksPanel()->bookmarksTableView()->selectionModel()->isRowSelected(row));
        QVERIFY(window()->articlePane());
        QCOMPARE(window()->articlePane()->delegate().bookmark(), m_unread);
        QCOMPARE(openMenuItem(QStringLiteral("Item"), 504)->text(), QStringLiteral("Mark as Read"));
    }

    // File > Print... needs an article in the pane; then it asks in a print dialog and prints the
    // article page, or the in-app browser's page while it shows.
    void printPrintsTheShownPage_data() {
        QTest::addColumn<bool>("inAppBrowser");
        QTest::newRow("article page") << false;
        QTest::newRow("in-app browser") << true;
    }

    void printPrintsTheShownPage() {
        QFETCH(bool, inAppBrowser);
        FakeHttpServer server;
        // The original runs over several pages; the article fits on one.
        QByteArray original = "<html><body>";
        // Paragraphs 0 to 79. The number of printed pages is what later tells the original from
        // the article, so this text has to stay longer than one page.
        for (int i = 0; i < 80; ++i)
            original += "<p>The original page, paragraph " + QByteArray::number(i) + ".</p>";
        original += "</body></html>";
        server.route("GET", QStringLiteral("/original"), FakeHttpReply::text(original, "text/html"));
        start();
        // The server's address is known only at run time, so the seeded address is replaced here,
        // before the article is opened.
        m_unread->setUrl(server.url(QStringLiteral("/original")).toString());
        QVERIFY(showFeed(m_alpha, 2));
        QAction* print = openMenuItem(QStringLiteral("File"), QStringLiteral("Print..."));
        QVERIFY(print);
        QVERIFY(!print->isEnabled());

        // Ends on either outcome, so a pane that cannot be loaded reports its error at once
        // instead of using up the whole timeout.
        QVERIFY(articlepagetest::waitInEventLoop(
            [this] { return window()->articlePane() || !window()->articlePaneError().isEmpty(); }, Wait));
        QVERIFY2(window()->articlePane(), qPrintable(window()->articlePaneError()));
        ArticleViewController* page = window()->articleViewController();
        SKIM_REQUIRE_SERVICE(articlepagetest::waitInEventLoop([page] { return page->isViewLoaded(); }, Wait),
                             "The web engine");
        // Created before the click, so that it is already listening when the article is filled
        // into the page.
        QSignalSpy filled(page, &ArticleViewController::pageFilled);
        QVERIFY(clickArticle(m_unread));
        SKIM_REQUIRE_SERVICE(filled.wait(Wait), "The web engine");
        if (inAppBrowser) {
            QAction* viewOriginal = openMenuItem(QStringLiteral("Item"), 505);
            QVERIFY(viewOriginal && viewOriginal->isEnabled());
            viewOriginal->trigger();
            QVERIFY(page->externalWebView()->isVisible());
            // Paragraph 79 is the last one, so finding it shows that the page's text is complete.
            // The script tests document.body first because it is null early in a load.
            SKIM_REQUIRE_SERVICE(articlepagetest::waitInEventLoop(
                                     [&] {
                                         return articlepagetest::evaluate(
                                                    page->externalWebView()->page(),
                                                    QStringLiteral("document.body ? "
                                                                   "document.body.textContent"
                                                                   " : ''"))
                                             .toString()
                                             .contains(QStringLiteral("paragraph 79"));
                                     },
                                     Wait),
                                 "The web engine");
        }

        // Validated again: the same item was disabled while the pane had no article.
        print = openMenuItem(QStringLiteral("File"), QStringLiteral("Print..."));
        QVERIFY(print->isEnabled());
        print->trigger();
        QPrintDialog* dialog = nullptr;
        // The dialog is looked up anew on each try, as it may appear only after trigger() has
        // returned. Being window-modal, it does not hold up this function.
        QTRY_VERIFY(
            (dialog = window()->mainWindow()->findChild<QPrintDialog*>(QStringLiteral("printDialog"))) &&
            dialog->isVisible());
        QCOMPARE(dialog->windowModality(), Qt::WindowModal);
        // The user picks printing to a file.
        const QString pdf = m_dir->filePath(QStringLiteral("printed.pdf"));
        // Set on the dialog's printer before the dialog is accepted, since accepting it is what
        // starts the printing.
        dialog->printer()->setOutputFormat(QPrinter::PdfFormat);
        dialog->printer()->setOutputFileName(pdf);
        dialog->done(QDialog::Accepted);
        QByteArray printed;
        // The file is written while the event loop runs. Requiring both the PDF header and the end
        // marker keeps a half-written file from being counted.
        SKIM_REQUIRE_SERVICE(articlepagetest::waitInEventLoop(
                                 [&] {
                                     QFile file(pdf);
                                     if (!file.open(QIODevice::ReadOnly))
                                         return false;
                                     printed = file.readAll();
                                     return printed.startsWith("%PDF") && printed.contains("%%EOF");
                                 },
                                 Wait),
                             "The web engine");
        // The character after "/Page" matters: a PDF also has "/Type /Pages" nodes for its page
        // tree. In a file with one page and one such node, counting plain "/Type /Page" would give
        // 2; these four endings give 1.
        const int pages = printed.count("/Type /Page\n") + printed.count("/Type /Page ") +
                          printed.count("/Type /Page>") + printed.count("/Type /Page/");
        // The page count shows which page was printed: the short article fits on one, the 80
        // paragraphs do not.
        if (inAppBrowser)
            QVERIFY2(pages > 1, qPrintable(QString::number(pages)));
        else
            QCOMPARE(pages, 1);
    }

    // Help > Skimlark Help opens the help page the settings name, in the desktop's browser.
    void helpOpensTheHelpPage() {
        start();
        const QUrl help(QStringLiteral("http://127.0.0.1:9/skimlark/help"));
        UserDefaults::standardUserDefaults().setObject(help.toString(), QStringLiteral("HelpPageURL"));
        QTemporaryDir bin;
        QVERIFY(bin.isValid());
        const QByteArray path = qgetenv("PATH");
        // Restores PATH on every way out, including the early return of a failed check. Declared
        // after `bin`, so it runs before that directory is removed.
        const auto restore = qScopeGuard([path] { qputenv("PATH", path); });
        const QString log = bin.filePath(QStringLiteral("opened.log"));
        QVERIFY(installFakeXdgOpen(bin.path(), log, 0, path));
        QAction* item = openMenuItem(QStringLiteral("Help"), QStringLiteral("Skimlark Help"));
        QVERIFY(item);
        QVERIFY(item->isEnabled());
        item->trigger();
        // Gives an empty string until the log exists, which lets the comparison below poll it;
        // trimming drops the line end.
        const auto opened = [&log] {
            QFile file(log);
            return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).trimmed() : QString();
        };
        QTRY_COMPARE_WITH_TIMEOUT(opened(), help.toString(), Wait);
    }

    // A new grouping chosen in Preferences > Accounts regroups the shown list at once.
    void accountsPaneGroupingRegroupsTheList() {
        start();
        QVERIFY(showFeed(m_alpha, 2));
        const int groupedBefore = groupRows();
        // The list must start out grouped, or a change to no grouping would show nothing.
        QVERIFY(groupedBefore > 0);

        QAction* preferencesItem = openMenuItem(QStringLiteral("Edit"), QStringLiteral("Preferences..."));
        QVERIFY(preferencesItem && preferencesItem->isEnabled());
        preferencesItem->trigger();
        auto* pane = dynamic_cast<AccountsPreferencesViewController*>(
            m_controller->preferencesWindowController()->selectedViewController());
        QVERIFY(pane);
        QTableView* table = pane->accountsTableView();
        clickRow(table, table->model()->index(0, 0));
        QCOMPARE(pane->selectedAccount(), m_account);
        auto* group = pane->view()->findChild<QComboBox*>(QStringLiteral("groupPopUp"));
        QVERIFY(group && group->isEnabled());
        QCOMPARE(group->itemText(0), QStringLiteral("None"));
        // If "None" were already chosen, the Home key would change nothing and the test would
        // prove nothing.
        QVERIFY(group->currentIndex() != 0);
        group->setFocus();
        // A key press goes through the combo box as a user's choice does, so it also emits
        // activated(), which setCurrentIndex() would not.
        QTest::keyClick(group, Qt::Key_Home);
        QCOMPARE(group->currentIndex(), 0);
        // Compared directly, without polling: the regrouping has to be done when the key press
        // returns. The two articles must still be listed.
        QCOMPARE(groupRows(), 0);
        QCOMPARE(articles().size(), 2);
    }

    // Reordering the accounts there rebuilds the shown list as well.
    void accountsPaneReorderRebuildsTheList() {
        start();
        QVERIFY(showFeed(m_alpha, 2));
        m_controller->openPreferences();
        auto* pane = dynamic_cast<AccountsPreferencesViewController*>(
            m_controller->preferencesWindowController()->selectedViewController());
        QVERIFY(pane);
        QSignalSpy rebuilt(list(), &QAbstractItemModel::modelReset);
        QAbstractItemModel* accounts = pane->accountsTableView()->model();
        // mimeData() hands ownership to the caller. Dropping at rowCount() with an invalid parent
        // means the gap after the last row, so the first account is moved to the end.
        std::unique_ptr<QMimeData> dragged(accounts->mimeData({accounts->index(0, 0)}));
        QVERIFY(dragged);
        QVERIFY(
            accounts->dropMimeData(dragged.get(), Qt::MoveAction, accounts->rowCount(), 0, QModelIndex()));
        // Counted without a wait, so the list must be reset within the drop itself.
        QVERIFY(rebuilt.count() >= 1);
    }

    // Preferences > Accounts: the row the table highlights and the account whose settings the pane
    // shows are one, when the pane opens and after an account is removed.
    void accountsPaneShowsTheHighlightedAccount() {
        start();
        QAction* preferencesItem = openMenuItem(QStringLiteral("Edit"), QStringLiteral("Preferences..."));
        QVERIFY(preferencesItem && preferencesItem->isEnabled());
        preferencesItem->trigger();
        QMainWindow* preferences = m_controller->preferencesWindowController()->window();
        QVERIFY(QTest::qWaitForWindowExposed(preferences));
        auto* pane = dynamic_cast<AccountsPreferencesViewController*>(
            m_controller->preferencesWindowController()->selectedViewController());
        QVERIFY(pane);
        QTableView* table = pane->accountsTableView();
        auto* title = pane->view()->findChild<QLabel*>(QStringLiteral("accountTitleLabel"));
        auto* settings = pane->view()->findChild<QWidget*>(QStringLiteral("accountSettingsView"));
        QVERIFY(title && settings);
        // Gathers the selected rows and adds the current row if it is not among them. With row 1
        // selected and row 0 current the list is {1, 0}, two highlights, so the check fails. With
        // no row at all, the pane must have no account, disabled settings and the matching label.
        const auto shownAsOne = [&] {
            QList<int> highlighted;
            for (const QModelIndex& index : table->selectionModel()->selectedRows())
                highlighted.append(index.row());
            if (table->currentIndex().isValid() && !highlighted.contains(table->currentIndex().row()))
                highlighted.append(table->currentIndex().row());
            if (highlighted.size() > 1)
                return false;
            Account* account =
                highlighted.isEmpty() ? nullptr : pane->sortedAccounts().value(highlighted.first());
            if (pane->selectedAccount() != account || settings->isEnabled() != (account != nullptr))
                return false;
            return title->text() == (account ? account->title() : QStringLiteral("No account selected"));
        };
        QVERIFY(table->hasFocus());
        QVERIFY(table->currentIndex().isValid());
        QVERIFY(shownAsOne());
        QCOMPARE(pane->selectedAccount(), m_account);

        pane->removeAccount();
        QMessageBox* question = nullptr;
        // removeAccount() has returned by now with its question still open, so the box is looked
        // for until it appears and then answered by its button's text.
        QTRY_VERIFY((question = preferences->findChild<QMessageBox*>()));
        for (QAbstractButton* button : question->buttons())
            if (button->text() == QStringLiteral("Remove"))
                button->click();
        // From here on the removed account's pointer is only compared, never followed.
        QTRY_VERIFY(!m_controller->accounts().contains(m_account));
        QVERIFY(shownAsOne());
        QCOMPARE(pane->selectedAccount(), nullptr);
    }
};

int main(int argc, char** argv) {
    articlepagetest::prepareProcess(); // as the program: shared OpenGL contexts, no sandbox as root
    // Qt wants OpenGL context sharing set before the application object exists, so this cannot
    // move above the call before it.
    QApplication app(argc, argv);
    ArticlePaneLoader::setModulePath(QStringLiteral(SKIM_ARTICLEPANE_MODULE));
    // Entity classes, services and hooks are registered once for the whole process, ahead of the
    // first init(), which already creates a data manager.
    SkimlarkModel::registerEntityClasses();
    ServiceFactory::registerWithAccounts();
    SmartFolderHooks::install();
    TestWindowCommands test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_windowcommands.moc"
