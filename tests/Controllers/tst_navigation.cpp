/*
 * Checks the menu's next and previous commands for items and folders on a real main window,
 * reading back selection, focus and scrolling. The fixture fixes the clock, seeds accounts and
 * stories and saves them, then builds the menu and the window and joins the two through the
 * command chain. A test selects a source and perhaps an article, validates the menu, triggers an
 * action and compares what the outline and the table show. A delegate that passes the selection on
 * late covers a list that fills after its source was chosen.
 */
#include "Account.h"
#include "BookmarksPanelView.h"
#include "BookmarksPanelViewController.h"
#include "Clock.h"
#include "Feed.h"
#include "FeedStory.h"
#include "ItemNavigation.h"
#include "MainMenu.h"
#include "MainWindowController.h"
#include "MenuTags.h"
#include "QVAccountPreferences.h"
#include "QVBookmarkTableView.h"
#include "ServicesOutlineViewController.h"
#include "ServicesOutlineViewControllerDelegate.h"
#include "ServicesPanelViewController.h"
#include "SourceList/SourceListFixture.h"

#include <QAction>
#include <QApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QScopeGuard>
#include <QTimer>
#include <QTreeView>
#include <QtTest>

namespace {

// Story dates are counted back from this moment, so their order does not depend on when the tests
// run.
QDateTime fixedNow() {
    return QDateTime(QDate(2026, 5, 20), QTime(12, 0));
}

constexpr int EmptyFeeds = 20;

// The main window over two feed accounts, both open:
//   Feeds:  Alpha (Alpha one, Alpha two), Quiet (none), Beta (Beta one), Empty01..Empty20 (none)
//   More:   Gamma (Gamma one)
// The empty feeds push the second account's row out of the source list's sight.
struct NavigationFixture : SourceListFixture {
    // The order matters: the clock is fixed before stories are dated, the store is saved before
    // the window is built on the accounts, and rows are expanded once the window is shown. With
    // tags set, the store holds one tag account instead of the two feed accounts.
    explicit NavigationFixture(bool tags = false) {
        Clock::setNow(fixedNow());
        if (tags) {
            pinboard = account(4, QStringLiteral("tags"));
            pinboard->setTitle(QStringLiteral("Pinboard"));
            pinboard->preferences()->setValueForKey(qint64(0), QStringLiteral("groupIndex"));
            // The number is how many articles carry the tag: the tag test expects 2 rows for linux
            // and 1 for news.
            token(pinboard, QStringLiteral("linux"), 2);
            token(pinboard, QStringLiteral("news"), 1);
            accounts = {pinboard};
        } else {
            Account* feeds = feedAccount(QStringLiteral("Feeds"));
            Account* more = feedAccount(QStringLiteral("More"));
            // The cases rely on this account's rows coming after those of Feeds, so that Gamma is
            // the last row of the outline.
            more->setPos(1);
            for (Account* a : {feeds, more}) {
                a->setIs_expanded(true);
                a->preferences()->setValueForKey(qint64(0), QStringLiteral("groupIndex"));
                a->preferences()->setValueForKey(qint64(0), QStringLiteral("sortIndex")); // newest first
            }
            Feed* alpha = feed(feeds, QStringLiteral("Alpha"), 0);
            // One hour ago is 11:00 and two hours ago is 10:00. With the newest first, "Alpha one"
            // is therefore the first row and "Alpha two" the last.
            story(alpha, QStringLiteral("Alpha one"), 1);
            story(alpha, QStringLiteral("Alpha two"), 2);
            feed(feeds, QStringLiteral("Quiet"), 1);
            story(feed(feeds, QStringLiteral("Beta"), 2), QStringLiteral("Beta one"), 1);
            // Positions go on from Beta's 2: Empty01 gets 3 and Empty20 gets 22. The number is
            // padded to two digits.
            for (int i = 1; i <= EmptyFeeds; ++i)
                feed(feeds, QStringLiteral("Empty%1").arg(i, 2, 10, QLatin1Char('0')), 2 + i);
            story(feed(more, QStringLiteral("Gamma"), 0), QStringLiteral("Gamma one"), 1);
            accounts = {feeds, more};
        }
        // QVERIFY would only return from the constructor and let the test go on with a null
        // window, so a failure here ends the process.
        if (!save())
            qFatal("seed");
        menu = std::make_unique<MainMenu>(menuBar, nullptr);
        menutags::setupMenuTags();
        window = std::make_unique<MainWindowController>(accounts, menuBar, UserDefaults::standardUserDefaults());
        if (tags)
            window->servicesOutline()->setDisplayTokens(true);
        // The chain starts at the window, so this has to wait until the window exists. The
        // commands are validated and carried out through it.
        menu->setCommandChain(window.get());
        window->showWindow();
        // QApplication::focusWidget() reports a widget only while a window of the program is
        // active, and the tests compare it.
        if (!QTest::qWaitForWindowActive(window->mainWindow()))
            qFatal("window");
        // The small height keeps the twenty empty feeds from fitting in view together with the
        // second account.
        window->mainWindow()->resize(900, 500);
        outlineView()->expandAll();
    }
    // The menu goes first because its command chain points at the window. Left to the members' own
    // destruction, the window would go first, as it is declared last. The clock is process-wide,
    // so the fixed time is taken back for the next test.
    ~NavigationFixture() {
        menu.reset();
        window.reset();
        Clock::setNow(QDateTime());
    }

    // The feed must already belong to an account, since the story takes its account from there.
    // Two hours ago, for example, becomes -7200 seconds from noon, which is 10:00.
    void story(Feed* f, const QString& title, qint64 hoursAgo) {
        auto* s = main->insertNewObject<FeedStory>(FeedStory::EntityName);
        s->setFeed(f);
        s->setToOne(QStringLiteral("account"), f->account());
        s->setTitle(title);
        s->setUrl(QStringLiteral("https://example.test/%1").arg(title));
        s->setDate_added(fixedNow().addSecs(-3600 * hoursAgo));
    }

    QTreeView* outlineView() const { return qobject_cast<QTreeView*>(window->servicesPanelView()); }
    QVBookmarkTableView* table() const { return window->bookmarksPanel()->bookmarksTableView(); }
    BookmarksPanelViewController* list() const { return window->bookmarksPanel()->bookmarksPanelViewController(); }
    ItemNavigation* navigation() const { return window->navigation(); }

    // Gives the first shown row with this title, so titles have to be unique across accounts. An
    // unknown title gives an invalid index.
    QModelIndex sourceRow(const QString& title) const {
        for (const QModelIndex& row : navigation()->shownRows())
            if (row.data().toString() == title)
                return row;
        return {};
    }
    // The source row selected as a click would, then the article of that title (none: empty).
    void select(const QString& source, const QString& item) {
        // With no source the item is ignored too, and the window stays as it was after start-up.
        if (source.isEmpty())
            return;
        const QModelIndex row = sourceRow(source);
        // A failure returns from this helper alone. It is recorded against the running test, but
        // the caller carries on.
        QVERIFY2(row.isValid(), qPrintable(source));
        // Moves the current row and the selection together; ClearAndSelect drops the source
        // selected before.
        outlineView()->selectionModel()->setCurrentIndex(row, QItemSelectionModel::ClearAndSelect |
                                                                  QItemSelectionModel::Rows);
        if (item.isEmpty())
            return;
        // Reads the list straight after the source changed, without running the event loop. It
        // therefore needs a delegate that fills the list at once, and the deferring one may be
        // installed only after this call.
        for (int r = 0; r < list()->rowCount(); ++r)
            if (Bookmark* b = list()->bookmarkAtRow(r); b && b->title() == item)
                table()->selectRowIndexes({r});
        // Also catches a title that is not in the list, since the loop above would then have
        // selected nothing.
        QCOMPARE(selectedItem(), item);
    }
    QString selectedSource() const {
        const QModelIndexList rows = outlineView()->selectionModel()->selectedRows();
        return rows.isEmpty() ? QString() : rows.first().data().toString();
    }
    // Empty means that no row or more than one row is selected; a title is returned for exactly
    // one.
    QString selectedItem() const {
        const QList<int> rows = table()->selectedRowIndexes();
        Bookmark* b = rows.size() == 1 ? list()->bookmarkAtRow(rows.first()) : nullptr;
        return b ? b->title() : QString();
    }
    // Looks at the direct entries of the top-level menus and does not go down into submenus.
    // Callers use the result without a null check, so the action name has to be one the menu
    // holds.
    QAction* item(const QString& action) const {
        for (QAction* top : menuBar->actions())
            if (top->menu())
                for (QAction* i : top->menu()->actions())
                    if (MainMenu::actionName(i) == action)
                        return i;
        return nullptr;
    }
    // The menu item as the menu shows it when opened.
    bool enabled(const QString& action) {
        // The enabled state is worked out during validation. Without this call the action would
        // still show the state from an earlier selection.
        menu->validateAll();
        return item(action)->isEnabled();
    }

    QMenuBar* menuBar = new QMenuBar; // the window takes it
    Account* pinboard = nullptr;
    QList<Account*> accounts;
    std::unique_ptr<MainMenu> menu;
    std::unique_ptr<MainWindowController> window;
};

// Hands the outline's selection on to the source-list panel one turn of the event loop later, as
// a list that fills asynchronously would.
class DeferringDelegate : public ServicesOutlineViewControllerDelegate {
public:
    // Keeps a plain pointer, so the panel has to outlive this object and any call still waiting in
    // the event loop.
    explicit DeferringDelegate(ServicesOutlineViewControllerDelegate* panel) : m_panel(panel) {}
    void shouldSelectFirstBookmarkIfNoSelection(ServicesOutlineViewController* c) override {
        m_panel->shouldSelectFirstBookmarkIfNoSelection(c);
    }
    void shouldOpenSmartFolderEditor(ServicesOutlineViewController* c) override {
        m_panel->shouldOpenSmartFolderEditor(c);
    }
    void selectionDidChanged(int direction) override {
        // The lambda holds the panel and the direction rather than this object, so a call still
        // queued does not depend on the delegate being alive.
        QTimer::singleShot(0, [panel = m_panel, direction] { panel->selectionDidChanged(direction); });
    }
    void addBookmarks(const QStringList& b, Folder* f) override { m_panel->addBookmarks(b, f); }
    bool hasBookmarkItem() override { return m_panel->hasBookmarkItem(); }

private:
    ServicesOutlineViewControllerDelegate* m_panel;
};

} // namespace

// Each test function builds its own fixture, and so does each data row: no selection or focus
// carries over between cases.
class TestNavigation : public QObject {
    Q_OBJECT

private slots:
    void commands_data();
    void commands();
    void accountRowOutOfSightIsPassed();
    void tagRowsAreFoldersWithoutItems();
    void listFilledLaterIsReadOnceFilled_data();
    void listFilledLaterIsReadOnceFilled();
};

void TestNavigation::commands_data() {
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("command");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QString>("sourceAfter");
    QTest::addColumn<QString>("itemAfter");
    QTest::addColumn<QString>("focus"); // "list", "outline", or "" when the command did nothing
    // True when the command moves within the list already shown. A move to another source, or a
    // command that does nothing, leaves no animation running.
    QTest::addColumn<bool>("animated");

    const QString next = QStringLiteral("nextItem"), previous = QStringLiteral("previousItem");
    const QString nextFolder = QStringLiteral("nextFolder"), previousFolder = QStringLiteral("previousFolder");
    // clang-format off
    QTest::newRow("next item in the list") << "Alpha" << "Alpha one" << next
        << true << "Alpha" << "Alpha two" << "list" << true;
    QTest::newRow("next item with none selected in the list") << "Alpha" << "" << next
        << true << "Alpha" << "Alpha one" << "list" << true;
    // "Alpha two" is Alpha's last item. Quiet has nothing to read and is passed over, so the first
    // item of Beta is taken.
    QTest::newRow("next item past a feed's end skips a zero count") << "Alpha" << "Alpha two" << next
        << true << "Beta" << "Beta one" << "list" << false;
    // Between Beta and Gamma lie twenty empty feeds and the account row of More, all passed in one
    // step.
    QTest::newRow("next item skips empty feeds and the next account's row") << "Beta" << "Beta one" << next
        << true << "Gamma" << "Gamma one" << "list" << false;
    // There is no wrapping round to Alpha: the command is disabled and both selections stay.
    QTest::newRow("next item on the last item of the last source") << "Gamma" << "Gamma one" << next
        << false << "Gamma" << "Gamma one" << "" << false;
    QTest::newRow("next item from a zero-count feed") << "Quiet" << "" << next
        << true << "Beta" << "Beta one" << "list" << false;
    QTest::newRow("previous item in the list") << "Alpha" << "Alpha two" << previous
        << true << "Alpha" << "Alpha one" << "list" << true;
    // Going backwards enters a source from its end, so this lands on "Alpha two" and not on "Alpha
    // one".
    QTest::newRow("previous item before a feed's start takes the last item there") << "Beta" << "Beta one"
        << previous << true << "Alpha" << "Alpha two" << "list" << false;
    QTest::newRow("previous item across an account's row") << "Gamma" << "Gamma one" << previous
        << true << "Beta" << "Beta one" << "list" << false;
    QTest::newRow("previous item on the first item of the first source") << "Alpha" << "Alpha one" << previous
        << false << "Alpha" << "Alpha one" << "" << false;
    QTest::newRow("no source selected: nothing to read") << "" << "" << next
        << false << "" << "" << "" << false;
    // Folder commands do stop at a feed without items. They select no article and put the focus in
    // the outline.
    QTest::newRow("next folder takes a zero-count feed") << "Alpha" << "Alpha one" << nextFolder
        << true << "Quiet" << "" << "outline" << false;
    QTest::newRow("next folder with nothing selected: the first folder") << "" << "" << nextFolder
        << true << "Alpha" << "" << "outline" << false;
    QTest::newRow("next folder on the last row") << "Gamma" << "" << nextFolder
        << false << "Gamma" << "" << "" << false;
    // The row directly above Gamma is the account More; the nearest folder above that is Empty20,
    // the last feed of the first account.
    QTest::newRow("previous folder skips the account's row") << "Gamma" << "" << previousFolder
        << true << "Empty20" << "" << "outline" << false;
    // The account row of Feeds is still above Alpha, but it does not count as a folder.
    QTest::newRow("previous folder on the first folder") << "Alpha" << "" << previousFolder
        << false << "Alpha" << "" << "" << false;
    // clang-format on
}

void TestNavigation::commands() {
    QFETCH(QString, source);
    QFETCH(QString, item);
    QFETCH(QString, command);
    QFETCH(bool, enabled);
    QFETCH(QString, sourceAfter);
    QFETCH(QString, itemAfter);
    QFETCH(QString, focus);
    QFETCH(bool, animated);
    NavigationFixture f;
    f.select(source, item);
    // Somewhere neither list is: the focus shows where the command put it.
    f.window->mainWindow()->menuBar()->setFocus();
    // Whatever holds the focus now must still hold it after a command that does nothing.
    QWidget* before = QApplication::focusWidget();

    QCOMPARE(f.enabled(command), enabled);
    // Triggered even when disabled: those rows check that selection and focus then stay as they
    // were.
    f.item(command)->trigger();

    QCOMPARE(f.selectedSource(), sourceAfter);
    QCOMPARE(f.selectedItem(), itemAfter);
    QWidget* expectedFocus = focus == u"list"      ? static_cast<QWidget*>(f.table())
                             : focus == u"outline" ? static_cast<QWidget*>(f.outlineView())
                                                   : before;
    QCOMPARE(QApplication::focusWidget(), expectedFocus);
    // Read straight after the trigger, before the event loop could bring the animation to its end.
    QCOMPARE(f.table()->isScrollAnimating(), animated);
    // The selected row is where the list was scrolled to.
    if (!itemAfter.isEmpty() && !animated) {
        // An animated scroll has not arrived yet, so only jumps are checked. Taking the first
        // selected row is sound because a non-empty title means exactly one row is selected.
        const QRect row = f.table()->visualRect(f.list()->index(f.table()->selectedRowIndexes().first(), 0));
        QVERIFY(f.table()->viewport()->rect().intersects(row));
    }
}

// Shows that a step across an account row does not depend on that row being in the visible part of
// the outline.
void TestNavigation::accountRowOutOfSightIsPassed() {
    NavigationFixture f;
    f.select(QStringLiteral("Empty20"), QString());
    QTreeView* outline = f.outlineView();
    const QModelIndex more = f.sourceRow(QStringLiteral("More"));
    QVERIFY(more.data(ServicesOutlineViewController::IsAccountRowRole).toBool());
    // Selecting Empty20 may have scrolled the outline down. This scrolls back to the top and
    // leaves the selection alone.
    outline->scrollTo(f.sourceRow(QStringLiteral("Alpha")), QAbstractItemView::PositionAtTop);
    // Guards the set-up: in an outline tall enough to show everything, the test would prove
    // nothing.
    QVERIFY(!outline->viewport()->rect().intersects(outline->visualRect(more)));

    QVERIFY(f.enabled(QStringLiteral("nextFolder")));
    f.item(QStringLiteral("nextFolder"))->trigger();
    QCOMPARE(f.selectedSource(), QStringLiteral("Gamma"));
    // Scrolled to: the new row is in sight.
    QVERIFY(outline->viewport()->rect().intersects(outline->visualRect(f.sourceRow(QStringLiteral("Gamma")))));
    // Gamma is the last row, so only the way back is left.
    QVERIFY(!f.enabled(QStringLiteral("nextFolder")));
    QVERIFY(f.enabled(QStringLiteral("previousFolder")));
}

void TestNavigation::tagRowsAreFoldersWithoutItems() {
    NavigationFixture f(true);
    QCOMPARE(f.navigation()->shownRows().size(), 3); // Pinboard, linux, news
    f.select(QStringLiteral("linux"), QString());
    QCOMPARE(f.list()->rowCount(), 2);
    // Row 1 is the last of the two, so a next item could only come from another tag.
    f.table()->selectRowIndexes({1});
    // The tag lists its items, but item navigation does not move on to another tag.
    QVERIFY(!f.enabled(QStringLiteral("nextItem")));
    // Row 0 of the same list is still above the selected one.
    QVERIFY(f.enabled(QStringLiteral("previousItem")));
    QVERIFY(f.enabled(QStringLiteral("nextFolder")));
    QVERIFY(!f.enabled(QStringLiteral("previousFolder"))); // only the account's row is above
    f.item(QStringLiteral("nextFolder"))->trigger();
    QCOMPARE(f.selectedSource(), QStringLiteral("news"));
    QCOMPARE(f.list()->rowCount(), 1);
    QVERIFY(f.enabled(QStringLiteral("previousFolder")));
}

// One case for each direction, both leaving the current source: forwards the first item is
// expected, backwards the last.
void TestNavigation::listFilledLaterIsReadOnceFilled_data() {
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("sourceAfter");
    QTest::addColumn<QString>("itemAfter");
    QTest::newRow("next") << "Alpha" << "Alpha two" << "nextItem" << "Beta" << "Beta one";
    QTest::newRow("previous") << "Beta" << "Beta one" << "previousItem" << "Alpha" << "Alpha two";
}

void TestNavigation::listFilledLaterIsReadOnceFilled() {
    QFETCH(QString, source);
    QFETCH(QString, item);
    QFETCH(QString, command);
    QFETCH(QString, sourceAfter);
    QFETCH(QString, itemAfter);
    NavigationFixture f;
    f.select(source, item);
    ServicesPanelViewController* panel = f.window->servicesPanel();
    // Installed after select(), which needs the list to fill at once.
    DeferringDelegate deferring(panel);
    f.window->servicesOutline()->setDelegate(&deferring);
    // A failed check returns early, so the panel is put back by a guard. Declared last, the guard
    // runs before the local delegate and the window are destroyed.
    const auto restore = qScopeGuard([&] { f.window->servicesOutline()->setDelegate(panel); });

    QVERIFY(f.enabled(command));
    f.item(command)->trigger();
    QCOMPARE(f.selectedSource(), sourceAfter);
    // The outline has moved on while the list still shows the old source, which proves that the
    // hand-over is pending. The wait that follows runs the event loop and lets it through.
    QCOMPARE(f.list()->selectedFolder()->valueForKey(QStringLiteral("title")).toString(), source);
    // Once the list shows the new source, its first (or last) item is selected there.
    QTRY_COMPARE(f.selectedItem(), itemAfter);
    QCOMPARE(QApplication::focusWidget(), f.table());
}

QTEST_MAIN(TestNavigation)
#include "tst_navigation.moc"
