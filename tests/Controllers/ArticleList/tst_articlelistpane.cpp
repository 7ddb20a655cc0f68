#include "Account.h"
#include "BookmarkActions.h"
#include "BookmarkCellLayout.h"
#include "BookmarkCellValueCache.h"
#include "BookmarkItemDelegate.h"
#include "BookmarksPanelView.h"
#include "BookmarksPanelViewController.h"
#include "Clock.h"
#include "FakeHttpServer.h"
#include "Feed.h"
#include "FeedStory.h"
#include "FontLineHeight.h"
#include "MainMenu.h"
#include "MainWindowController.h"
#include "MenuTags.h"
#include "NotificationCenter.h"
#include "PersistentStore.h"
#include "PersistentStoreCoordinator.h"
#include "QVAccountPreferences.h"
#include "QVBookmarkTableView.h"
#include "QVColorThemeManager.h"
#include "QVFaviconImageLoader.h"
#include "QVFaviconProvider.h"
#include "QVSearchView.h"
#include "ServicesOutlineViewController.h"
#include "ServicesPanelViewController.h"
#include "../SourceList/SourceListFixture.h"

#include <QAbstractItemModelTester>
#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTreeView>
#include <QtTest>
#include <atomic>
#include <thread>

namespace {

// Noon of a fixed local day, so the date sections do not depend on when the test runs.
QDateTime fixedNow() {
    return QDateTime(QDate(2026, 5, 20), QTime(12, 0));
}

// The main window over a seeded store: the feed account with the feeds Alpha (two stories today,
// one three days ago) and Beta (one story today).
struct PaneFixture : SourceListFixture {
    PaneFixture() {
        Clock::setNow(fixedNow());
        BookmarkActions::setReachabilityCheck([] { return true; });
        UserDefaults& d = UserDefaults::standardUserDefaults();
        d.setBool(true, QStringLiteral("AutoMarkOnSelection"));
        d.setInteger(1, QStringLiteral("BookmarkListFontSize"));
        d.setInteger(1, QStringLiteral("BookmarkListHeight"));
        d.setBool(true, QStringLiteral("ShowFavicons"));
        account = feedAccount();
        account->setIs_expanded(true);
        account->preferences()->setValueForKey(qint64(2), QStringLiteral("groupIndex")); // by date
        account->preferences()->setValueForKey(qint64(0), QStringLiteral("sortIndex"));  // newest first
        alpha = feed(account, QStringLiteral("Alpha"), 0);
        beta = feed(account, QStringLiteral("Beta"), 1);
        a1 = story(alpha, QStringLiteral("Alpha one"), 1, QStringLiteral("https://alpha.example/one"));
        a2 = story(alpha, QStringLiteral("Alpha two"), 2, QStringLiteral("file:///etc/passwd"));
        a3 = story(alpha, QStringLiteral("Alpha old"), 72, QStringLiteral("http://alpha.example/old"));
        b1 = story(beta, QStringLiteral("Caf\u00e9 news"), 1, QStringLiteral("https://beta.example/cafe"));
        if (!save())
            qFatal("seed");
        // As the application builds them: the menu and its tags first, then the window.
        menu = std::make_unique<MainMenu>(menuBar, nullptr);
        menutags::setupMenuTags();
        window = std::make_unique<MainWindowController>(QList<Account*>{account}, menuBar,
                                                        UserDefaults::standardUserDefaults());
        menu->setCommandChain(window.get());
        menu->validateAll();
        window->showWindow();
        if (!QTest::qWaitForWindowExposed(window->mainWindow()))
            qFatal("window");
        pane()->setOpenURLHandler([this](const QUrl& url) { opened.append(url); });
    }
    ~PaneFixture() {
        // Read marks still on the list's worker use the main context.
        if (!waitForMarks())
            QTest::qFail("read marks were still being written", __FILE__, __LINE__);
        menu.reset();
        window.reset();
        Clock::setNow(QDateTime());
        BookmarkActions::setReachabilityCheck(nullptr);
    }

    FeedStory* story(Feed* f, const QString& title, qint64 hoursAgo, const QString& url) {
        auto* s = main->insertNewObject<FeedStory>(FeedStory::EntityName);
        s->setFeed(f);
        s->setToOne(QStringLiteral("account"), account);
        s->setTitle(title);
        s->setUrl(url);
        s->setDate_added(fixedNow().addSecs(-3600 * hoursAgo));
        return s;
    }

    // Waits until the read marks queued so far are stored.
    bool waitForMarks() {
        auto done = std::make_shared<std::atomic<bool>>(false);
        list()->networkOperationQueue().async([done] { *done = true; });
        const bool ended = QTest::qWaitFor([&] { return done->load(); }, 30000);
        QCoreApplication::processEvents();
        return ended;
    }

    BookmarksPanelView* pane() const { return window->bookmarksPanel(); }
    QVBookmarkTableView* table() const { return pane()->bookmarksTableView(); }
    BookmarksPanelViewController* list() const { return pane()->bookmarksPanelViewController(); }
    QTreeView* outlineView() const { return qobject_cast<QTreeView*>(window->servicesPanelView()); }

    // Selects the source's row in the outline as a click would.
    void selectSource(ManagedObject* source) {
        ServicesOutlineViewController* outline = window->servicesOutline();
        std::function<QModelIndex(const QModelIndex&)> find = [&](const QModelIndex& parent) {
            for (int r = 0; r < outline->rowCount(parent); ++r) {
                const QModelIndex i = outline->index(r, 0, parent);
                if (i.data(ServicesOutlineViewController::RepresentedObjectRole).value<quintptr>() ==
                    quintptr(source))
                    return i;
                if (const QModelIndex found = find(i); found.isValid())
                    return found;
            }
            return QModelIndex();
        };
        const QModelIndex index = find(QModelIndex());
        QVERIFY(index.isValid());
        outlineView()->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect |
                                                                    QItemSelectionModel::Rows);
    }

    void click(int row, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        const QRect rect = table()->visualRect(list()->index(row, 0));
        QTest::mouseClick(table()->viewport(), Qt::LeftButton, modifiers, rect.center());
    }

    QStringList rowTexts() const {
        QStringList out;
        for (int r = 0; r < list()->rowCount(); ++r)
            out.append(list()->isGroupRow(r)
                           ? QStringLiteral("[%1]").arg(list()->data(list()->index(r, 0)).toString())
                           : list()->bookmarkAtRow(r)->title());
        return out;
    }

    PersistentStore* store() const { return coordinator->firstStore(); }

    QMenuBar* menuBar = new QMenuBar; // the window takes it
    Account* account;
    Feed *alpha, *beta;
    FeedStory *a1, *a2, *a3, *b1;
    std::unique_ptr<MainWindowController> window;
    std::unique_ptr<MainMenu> menu;
    QList<QUrl> opened;
};

QAction* findMenuItem(QMenuBar* bar, const std::function<bool(QAction*)>& matches) {
    for (QAction* top : bar->actions())
        if (top->menu())
            for (QAction* item : top->menu()->actions())
                if (matches(item))
                    return item;
    return nullptr;
}

QAction* menuItem(QMenuBar* bar, const QString& title) {
    return findMenuItem(bar, [&](QAction* item) { return item->text() == title; });
}

QAction* menuItemForAction(QMenuBar* bar, const QString& action) {
    return findMenuItem(bar, [&](QAction* item) { return MainMenu::actionName(item) == action; });
}

} // namespace

class TestArticleListPane : public QObject {
    Q_OBJECT

private slots:
    void selectingSourcesFillsTheListAndReadsAnArticle();
    void multipleSelectionAndItsSnapshot();
    void syncChangesReachTheShownList();
    void nextAndPreviousSkipHeaders();
    void restoreSelection_data();
    void restoreSelection();
    void rowHeightsFollowTheLineHeights_data();
    void rowHeightsFollowTheLineHeights();
    void rowsListedInPassesTakeTheirHeights();
    void aClickLeavesNothingPending_data();
    void aClickLeavesNothingPending();
    void onlyAChangeOfSourcePaintsTheRowsItSlidesAway();
    void manyNewRowsTakeTheirHeights_data();
    void manyNewRowsTakeTheirHeights();
    void paintingNeverReadsTheStore();
    void paintedCellsFollowASync();
    void scrollingALongListKeepsFewCellsAndReadsLittle();
    void arrivingFaviconsReplaceThePlaceholder();
    void keysMoveBetweenThePanes();
    void contextMenuActsOnTheClickedArticle();
    void doubleClickOpensOnlyWebAddresses_data();
    void doubleClickOpensOnlyWebAddresses();
    void searchArticlesShortcutShowsTheSearchBar();
    void listCommandsGoThroughThePane();
    void markAllAsReadKeepsTheSourceListsNodes_data();
    void markAllAsReadKeepsTheSourceListsNodes();
};

void TestArticleListPane::selectingSourcesFillsTheListAndReadsAnArticle() {
    PaneFixture f;
    QAbstractItemModelTester tester(f.list(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    QList<Bookmark*> shown, signalled;
    f.pane()->setArticleSelectionHandler([&](Bookmark* b) { shown.append(b); });
    QObject::connect(f.pane(), &BookmarksPanelView::bookmarkSelectionChanged, f.pane(),
                     [&](Bookmark* b) { signalled.append(b); });
    QCOMPARE(f.window->bookmarksPanelView()->objectName(), QStringLiteral("bookmarksPanelView"));
    QCOMPARE(f.table()->focusPolicy(), Qt::NoFocus); // empty: not in the key-view loop

    f.selectSource(f.alpha);
    QCOMPARE(f.list()->selectedFolder(), f.alpha);
    QCOMPARE(f.rowTexts(),
             (QStringList{QStringLiteral("[Today]"), QStringLiteral("Alpha one"), QStringLiteral("Alpha two"),
                          QStringLiteral("[3 days ago]"), QStringLiteral("Alpha old")}));
    QCOMPARE(f.table()->focusPolicy(), Qt::StrongFocus);
    QCOMPARE(f.pane()->searchView()->searchField()->placeholderText(), QStringLiteral("Search in Alpha"));

    // A click on a header selects nothing.
    f.click(0);
    QVERIFY(f.table()->selectedRowIndexes().isEmpty());
    QVERIFY(f.window->selectedBookmarks().isEmpty());

    f.click(2);
    QCOMPARE(f.table()->selectedRowIndexes(), QList<int>{2});
    QVERIFY(f.waitForMarks());
    QCOMPARE(f.table()->selectedRowIndexes(), QList<int>{2});
    QVERIFY(f.a2->is_archived());
    QCOMPARE(f.alpha->bookmarkCount(), 2); // the source list's unread count, counted once
    QVERIFY(f.a2->isSelected());
    QVERIFY(!f.a1->is_archived());
    QCOMPARE(shown.last(), f.a2);
    QCOMPARE(f.window->selectedBookmarks(), QList<ManagedObjectID>{f.a2->objectID()});
    // Stored, not only in memory.
    QVERIFY(!f.main->hasChanges());

    // Another source replaces the rows and clears the selection.
    f.selectSource(f.beta);
    QCOMPARE(f.rowTexts(), (QStringList{QStringLiteral("[Today]"), QStringLiteral("Caf\u00e9 news")}));
    QVERIFY(f.table()->selectedRowIndexes().isEmpty());
    QVERIFY(f.window->selectedBookmarks().isEmpty());
    QCOMPARE(shown.last(), nullptr);

    // Without the setting an article is shown but stays unread.
    UserDefaults::standardUserDefaults().setBool(false, QStringLiteral("AutoMarkOnSelection"));
    f.click(1);
    QCOMPARE(shown.last(), f.b1);
    QVERIFY(!f.b1->is_archived());
    QCOMPARE(signalled, shown);
}

void TestArticleListPane::multipleSelectionAndItsSnapshot() {
    PaneFixture f;
    QSignalSpy background(f.pane(), &BookmarksPanelView::textOfBackgroundViewChanged);
    f.selectSource(f.alpha);
    f.click(1);
    f.click(4, Qt::ShiftModifier); // across the "3 days ago" header
    QCOMPARE(f.table()->selectedRowIndexes(), (QList<int>{1, 2, 4}));
    QCOMPARE(background.last().at(0).toString(), QStringLiteral("3 items selected"));
    f.click(2, Qt::ControlModifier);
    QCOMPARE(f.table()->selectedRowIndexes(), (QList<int>{1, 4}));
    QVERIFY(f.a1->isSelected() && f.a3->isSelected());

    // A sync worker reads the selection while the main thread is busy (here: waiting for it).
    QList<ManagedObjectID> seen;
    std::thread worker([&] { seen = f.window->selectedBookmarks(); });
    worker.join();
    QCOMPARE(QSet<ManagedObjectID>(seen.begin(), seen.end()),
             (QSet<ManagedObjectID>{f.a1->objectID(), f.a3->objectID()}));

    f.table()->clearSelection();
    QCOMPARE(background.last().at(0).toString(), QStringLiteral("No item selected"));

    // A new order rebuilds the rows; the table selects the same article again and the snapshot
    // agrees with it.
    f.click(1);
    QCOMPARE(f.window->selectedBookmarks().size(), 1);
    f.account->preferences()->setValueForKey(qint64(0), QStringLiteral("groupIndex"));
    f.list()->refreshSections();
    QCOMPARE(f.table()->selectedRowIndexes(), QList<int>{f.list()->rowOfBookmark(f.a1)});
    QCOMPARE(f.window->selectedBookmarks(), QList<ManagedObjectID>{f.a1->objectID()});

    // Another source drops the selection, in the table and in the snapshot.
    f.selectSource(f.beta);
    QVERIFY(f.table()->selectedRowIndexes().isEmpty());
    QVERIFY(f.window->selectedBookmarks().isEmpty());
    QCOMPARE(background.last().at(0).toString(), QStringLiteral("No item selected"));
}

void TestArticleListPane::syncChangesReachTheShownList() {
    PaneFixture f;
    QAbstractItemModelTester tester(f.list(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    f.selectSource(f.alpha);
    f.click(2); // Alpha two, kept selected through the update
    QSignalSpy resets(f.list(), &QAbstractItemModel::modelReset);
    QSignalSpy inserts(f.list(), &QAbstractItemModel::rowsInserted);

    // As a sync does: a child context on a worker adds a story and retitles one, then saves.
    const ManagedObjectID alphaID = f.alpha->objectID(), oneID = f.a1->objectID(), oldID = f.a3->objectID();
    auto child = f.child();
    QVERIFY(ModelFixture::inChild(child.get(), [&] {
        auto* feed = dynamic_cast<Feed*>(child->objectWithID(alphaID));
        auto* fresh = child->insertNewObject<FeedStory>(FeedStory::EntityName);
        fresh->setFeed(feed);
        fresh->setToOne(QStringLiteral("account"), feed->account());
        fresh->setTitle(QStringLiteral("Alpha fresh"));
        fresh->setDate_added(fixedNow().addSecs(-60));
        dynamic_cast<Bookmark*>(child->objectWithID(oneID))->setTitle(QStringLiteral("Alpha first"));
        child->deleteObject(child->objectWithID(oldID));
        QVERIFY(child->save());
    }));
    QTRY_COMPARE(f.rowTexts(), (QStringList{QStringLiteral("[Today]"), QStringLiteral("Alpha fresh"),
                                            QStringLiteral("Alpha first"), QStringLiteral("Alpha two")}));
    QCOMPARE(resets.count(), 0); // row by row, not rebuilt
    QVERIFY(inserts.count() >= 1);
    QCOMPARE(f.table()->selectedRowIndexes(), QList<int>{3});
    QCOMPARE(f.window->selectedBookmarks(), QList<ManagedObjectID>{f.a2->objectID()});
}

void TestArticleListPane::nextAndPreviousSkipHeaders() {
    PaneFixture f;
    f.selectSource(f.alpha); // [Today] one two [3 days ago] old
    QVBookmarkTableView* t = f.table();
    QVERIFY(!t->canSelectPreviousRow() || t->selectedRowIndexes().isEmpty());
    QCOMPARE(t->selectNextRow(), 1); // from no selection: the first article after the header
    QCOMPARE(t->selectNextRow(), 2);
    QCOMPARE(t->selectNextRow(), 4);
    QVERIFY(!t->canSelectNextRow());
    QCOMPARE(t->selectNextRow(), int(QVBookmarkTableView::NotFound));
    QCOMPARE(t->selectedRowIndexes(), QList<int>{4});
    QCOMPARE(t->selectPreviousRow(), 2);
    QCOMPARE(t->selectPreviousRow(), 1);
    QCOMPARE(t->selectPreviousRow(), int(QVBookmarkTableView::NotFound)); // row 0 is a header
    QCOMPARE(t->selectedRowIndexes(), QList<int>{1});

    // The menu's Next Item and the arrow keys take the same path past the header.
    QAction* next = menuItem(f.menuBar, QStringLiteral("Next Item"));
    QVERIFY(next);
    f.window->performAction(QStringLiteral("nextItem"), next);
    QCOMPARE(t->selectedRowIndexes(), QList<int>{2});
    t->setFocus();
    QTest::keyClick(t, Qt::Key_Down);
    QCOMPARE(t->selectedRowIndexes(), QList<int>{4});
    QTest::keyClick(t, Qt::Key_Up);
    QCOMPARE(t->selectedRowIndexes(), QList<int>{2});
    QVERIFY(f.window->validateMenuItem(next));
    f.window->performAction(QStringLiteral("nextItem"), next);
    QCOMPARE(t->selectedRowIndexes(), QList<int>{4});
    // Past Alpha's last article Next Item carries on in Beta, the last source.
    QVERIFY(f.window->validateMenuItem(next));
    f.window->performAction(QStringLiteral("nextItem"), next);
    QCOMPARE(f.list()->selectedFolder(), f.beta);
    QVERIFY(!f.window->validateMenuItem(next));
}

void TestArticleListPane::restoreSelection_data() {
    QTest::addColumn<bool>("beta");
    QTest::addColumn<bool>("grouped");
    QTest::addColumn<QList<int>>("saved");
    QTest::addColumn<int>("expected");
    // Alpha grouped: [Today] one two [3 days ago] old; ungrouped: one two old. Beta ungrouped: its
    // only article is row 0.
    QTest::newRow("nothing saved: first article") << false << true << QList<int>{} << 1;
    QTest::newRow("saved header: the article below") << false << true << QList<int>{3} << 4;
    QTest::newRow("saved row gone: the last article") << false << true << QList<int>{7} << 4;
    QTest::newRow("ungrouped, saved row kept") << false << false << QList<int>{1, 2} << 1;
    QTest::newRow("ungrouped, saved row gone") << false << false << QList<int>{5} << 2;
    QTest::newRow("only article at row 0") << true << false << QList<int>{1} << 0;
}

void TestArticleListPane::restoreSelection() {
    QFETCH(bool, beta);
    QFETCH(bool, grouped);
    QFETCH(QList<int>, saved);
    QFETCH(int, expected);
    PaneFixture f;
    f.account->preferences()->setValueForKey(qint64(grouped ? 2 : 0), QStringLiteral("groupIndex"));
    f.selectSource(beta ? static_cast<ManagedObject*>(f.beta) : f.alpha);
    QVBookmarkTableView* t = f.table();
    t->saveSelection(saved);
    t->saveSelection(QList<int>{}); // an empty selection keeps what was saved
    t->restoreSelection();
    QCOMPARE(t->selectedRowIndexes(), QList<int>{expected});
    // With a selection in place nothing changes.
    t->saveSelection(QList<int>{0});
    t->restoreSelection();
    QCOMPARE(t->selectedRowIndexes(), QList<int>{expected});
}

void TestArticleListPane::rowHeightsFollowTheLineHeights_data() {
    QTest::addColumn<int>("fontSize");
    QTest::addColumn<int>("listHeight");
    QTest::newRow("small, title only") << 0 << 0;
    QTest::newRow("default, one preview line") << 1 << 1;
    QTest::newRow("large, two preview lines") << 4 << 2;
    QTest::newRow("out of range font size") << 7 << 3;
}

void TestArticleListPane::rowHeightsFollowTheLineHeights() {
    QFETCH(int, fontSize);
    QFETCH(int, listHeight);
    PaneFixture f;
    f.selectSource(f.alpha);
    UserDefaults& d = UserDefaults::standardUserDefaults();
    d.setInteger(fontSize, QStringLiteral("BookmarkListFontSize"));
    d.setInteger(listHeight, QStringLiteral("BookmarkListHeight"));
    // The appearance preferences announce the change.
    NotificationCenter::defaultCenter().postNotificationName(
        QStringLiteral("QVAppearanceChangedNotification"));
    const int T = fontlineheight::lineHeightForFont(fontlineheight::bookmarkListTitleFont(fontSize));
    const int M = fontlineheight::lineHeightForFont(fontlineheight::bookmarkListMetaFont(fontSize));
    const int article = listHeight == 0 ? M + T + 12 : (listHeight + 1) * M + T + 18;
    const int header = 2 * (T / 2 + 1) + 6;
    const QList<int> expected{header, article, article, header, article};
    const auto heights = [&f] {
        QList<int> out;
        for (int r = 0; r < f.list()->rowCount(); ++r)
            out.append(f.table()->rowHeight(r));
        return out;
    };
    QTRY_COMPARE(heights(), expected);
    QCOMPARE(f.pane()->itemDelegate()->style().titleLineHeight, T);
    // Rows inserted later take the same heights.
    f.story(f.alpha, QStringLiteral("Alpha new"), 0, QString());
    f.list()->refreshSections();
    QCOMPARE(f.table()->rowHeight(f.list()->rowOfBookmark(f.a1) - 1), article);
    QCOMPARE(f.table()->rowHeight(0), header);
}

// A sync's many new rows go in with one layout change: new articles and new day headers still
// take their own heights.
void TestArticleListPane::manyNewRowsTakeTheirHeights_data() {
    QTest::addColumn<bool>("startsEmpty");
    QTest::newRow("list with rows") << false;
    QTest::newRow("list that started empty") << true;
}

void TestArticleListPane::manyNewRowsTakeTheirHeights() {
    QFETCH(bool, startsEmpty);
    PaneFixture f;
    Feed* source = f.alpha;
    if (startsEmpty) {
        source = f.feed(f.account, QStringLiteral("Gamma"), 2);
        QVERIFY(f.main->save());
        f.window->servicesOutline()->reloadNodes();
    }
    f.selectSource(source);
    QTRY_VERIFY(f.list()->selectedFolder() == source);
    QCOMPARE(f.list()->rowCount() == 0, startsEmpty);
    for (int i = 0; i < 100; ++i)
        f.story(source, QStringLiteral("Story %1").arg(i), 24 * (i % 20) + 1, QString());
    QSignalSpy inserts(f.list(), &QAbstractItemModel::rowsInserted);
    f.list()->refreshSections();
    QCOMPARE(inserts.count(), 0); // one layout change
    QVERIFY(f.list()->rowCount() > 100);
    QVBookmarkTableView* t = f.table();
    int headers = 0;
    for (int r = 0; r < f.list()->rowCount(); ++r) {
        headers += f.list()->isGroupRow(r) ? 1 : 0;
        QCOMPARE(t->rowHeight(r), f.list()->index(r, 0).data(Qt::SizeHintRole).toSize().height());
    }
    QVERIFY(headers >= 3);
    QVERIFY(t->rowHeight(0) != t->rowHeight(1));
}

// A large source's rows come in passes into a list that showed no article yet: each still takes
// its own height, not the header's default.
void TestArticleListPane::rowsListedInPassesTakeTheirHeights() {
    PaneFixture f;
    BookmarksPanelViewController::setLoadInPasses(1, 2);
    f.selectSource(f.alpha);
    QTRY_VERIFY(f.list()->selectedFolder() == f.alpha);
    QTRY_VERIFY(!f.list()->isLoading() && !f.list()->hasPendingChanges());
    BookmarksPanelViewController::setLoadInPasses(BookmarksPanelViewController::DefaultLoadFromArticles, 0);
    QVERIFY(f.list()->rowCount() > 2);
    QVBookmarkTableView* t = f.table();
    for (int r = 0; r < f.list()->rowCount(); ++r)
        QCOMPARE(t->rowHeight(r), f.list()->index(r, 0).data(Qt::SizeHintRole).toSize().height());
}

void TestArticleListPane::aClickLeavesNothingPending_data() {
    QTest::addColumn<bool>("autoMark");
    QTest::addColumn<bool>("inPasses");
    QTest::newRow("marked read") << true << false;
    QTest::newRow("left unread") << false << false;
    QTest::newRow("left unread, listed in passes") << false << true;
}

// The selection a click makes is placed by a pass of its own, whether or not a read mark follows:
// nothing is left waiting once the window is idle.
void TestArticleListPane::aClickLeavesNothingPending() {
    QFETCH(bool, autoMark);
    QFETCH(bool, inPasses);
    PaneFixture f;
    UserDefaults::standardUserDefaults().setBool(autoMark, QStringLiteral("AutoMarkOnSelection"));
    if (inPasses)
        BookmarksPanelViewController::setLoadInPasses(1, 2);
    f.selectSource(f.alpha);
    QTRY_VERIFY(f.list()->selectedFolder() == f.alpha && !f.list()->hasPendingChanges());
    for (int row : {1, 2, 4}) {
        f.click(row);
        QCOMPARE(f.list()->selectedObjects(), QList<Bookmark*>{f.list()->bookmarkAtRow(row)});
        QVERIFY(f.waitForMarks());
        QTRY_VERIFY(!f.list()->hasPendingChanges());
        QCOMPARE(f.list()->bookmarkAtRow(row)->is_archived(), autoMark);
    }
    BookmarksPanelViewController::setLoadInPasses(BookmarksPanelViewController::DefaultLoadFromArticles, 0);
    UserDefaults::standardUserDefaults().setBool(true, QStringLiteral("AutoMarkOnSelection"));
}

// Counts the paint events a widget gets.
class PaintCount : public QObject {
public:
    explicit PaintCount(QWidget* widget) { widget->installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            ++paints;
        return QObject::eventFilter(watched, event);
    }
};

// A change of source slides the rows it replaces away, painted as they were; a search of a large
// source, which rebuilds the rows at each key, paints none of them at the key.
void TestArticleListPane::onlyAChangeOfSourcePaintsTheRowsItSlidesAway() {
    PaneFixture f;
    BookmarksPanelViewController::setLoadInPasses(1, 2);
    f.selectSource(f.alpha);
    QTRY_VERIFY(f.list()->selectedFolder() == f.alpha && !f.list()->hasPendingChanges());
    QCOMPARE(f.list()->rowCount(), 5);
    QWidget* viewport = f.table()->viewport();
    QTRY_VERIFY(!viewport->findChild<QLabel*>()); // the slide into Alpha is over

    PaintCount count(viewport);
    QLineEdit* field = f.pane()->searchView()->searchField();
    f.list()->setIsFilteredBySearch(true);
    for (const QString& text : {QStringLiteral("a"), QStringLiteral("al"), QStringLiteral("alpha o")}) {
        field->setText(text);
        QCOMPARE(count.paints, 0); // no paint inside the key's handling
        QVERIFY(!viewport->findChild<QLabel*>());
    }
    QTRY_VERIFY(!f.list()->hasPendingChanges());
    QCOMPARE(f.rowTexts(), (QStringList{QStringLiteral("[Today]"), QStringLiteral("Alpha one"),
                                        QStringLiteral("[3 days ago]"), QStringLiteral("Alpha old")}));

    // Another source: the rows shown a moment ago slide away over the new ones.
    count.paints = 0;
    f.selectSource(f.beta);
    QVERIFY(count.paints > 0);
    QVERIFY(viewport->findChild<QLabel*>());
    BookmarksPanelViewController::setLoadInPasses(BookmarksPanelViewController::DefaultLoadFromArticles, 0);
}

void TestArticleListPane::paintingNeverReadsTheStore() {
    PaneFixture f;
    f.selectSource(f.alpha);
    f.table()->viewport()->repaint(); // the visible rows are read once, before their cells paint
    BookmarkCellValueCache* cache = f.pane()->cellValueCache();
    QCOMPARE(cache->count(), f.list()->rowCount());
    // Every article becomes a fault again: any read of its values now goes to the store.
    for (Bookmark* b :
         {static_cast<Bookmark*>(f.a1), static_cast<Bookmark*>(f.a2), static_cast<Bookmark*>(f.a3)})
        f.main->refreshObject(b, false);
    const quint64 before = f.store()->selectCount();

    QImage image(f.table()->viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    BookmarkItemDelegate* delegate = f.pane()->itemDelegate();
    for (int r = 0; r < f.list()->rowCount(); ++r) {
        QStyleOptionViewItem option;
        option.rect = f.table()->visualRect(f.list()->index(r, 0));
        option.state = r == 1 ? QStyle::State_Selected : QStyle::State_None;
        delegate->paint(&painter, option, f.list()->index(r, 0));
    }
    f.table()->viewport()->repaint();
    QCOMPARE(f.store()->selectCount(), before);

    // A row never prepared paints its background only, still without the store.
    cache->clear();
    QStyleOptionViewItem option;
    option.rect = QRect(0, 0, 300, 60);
    delegate->paint(&painter, option, f.list()->index(1, 0));
    QCOMPARE(f.store()->selectCount(), before);
    QCOMPARE(cache->count(), 0);

    // The check above is real: reading the values the old way does ask the store.
    BookmarksPanelViewController::cellValueForBookmark(f.a1, Clock::now());
    QVERIFY(f.store()->selectCount() > before);
}

// A sync that retitles, stars and re-describes a shown article and deletes another: the painted
// cells show the new values and none is kept for the deleted row.
void TestArticleListPane::paintedCellsFollowASync() {
    PaneFixture f;
    f.selectSource(f.alpha);
    f.table()->viewport()->repaint();
    BookmarkCellValueCache* cache = f.pane()->cellValueCache();
    QCOMPARE(cache->count(), f.list()->rowCount());
    QCOMPARE(cache->entryForRow(f.list()->rowOfBookmark(f.a1))->value.title, QStringLiteral("Alpha one"));

    const ManagedObjectID oneID = f.a1->objectID(), twoID = f.a2->objectID();
    auto child = f.child();
    QVERIFY(ModelFixture::inChild(child.get(), [&] {
        auto* one = dynamic_cast<Bookmark*>(child->objectWithID(oneID));
        one->setTitle(QStringLiteral("Alpha one, updated"));
        one->ManagedObject::setValueForKey(true, QStringLiteral("is_favorited"));
        one->setPreview_text(QStringLiteral("Fresh preview"));
        child->deleteObject(child->objectWithID(twoID));
        QVERIFY(child->save());
    }));
    QTRY_COMPARE(f.list()->rowOfBookmark(f.a2), -1);
    f.table()->viewport()->repaint();
    QCOMPARE(cache->count(), f.list()->rowCount());
    const BookmarkCellValueCache::Entry* one = cache->entryForRow(f.list()->rowOfBookmark(f.a1));
    QVERIFY(one);
    QCOMPARE(one->value.title, QStringLiteral("Alpha one, updated"));
    QVERIFY(one->value.starred);
    QCOMPARE(one->value.preview, QStringLiteral("Fresh preview"));
}

// Scrolling through a list far longer than a screen, a screen at a time: every painted row shows its
// own article's texts (previews read for the rows around the ones shown, the bodies not loaded), the
// store is asked once every many rows, and the cells kept stay few.
void TestArticleListPane::scrollingALongListKeepsFewCellsAndReadsLittle() {
    PaneFixture f;
    const int stories = BookmarkCellValueCache::MaximumEntries + 300;
    QHash<Bookmark*, QString> previews;
    for (int i = 0; i < stories; ++i) {
        FeedStory* s = f.story(f.beta, QStringLiteral("Beta %1").arg(i), 4 + i, QString());
        if (i % 4 != 0) {
            // Accented and wider characters too: the list keeps its copy in another encoding.
            previews.insert(s, QStringLiteral("Preview \u00e9\u4e2d\U0001F600 %1").arg(i));
            s->setPreview_text(previews.value(s));
        }
    }
    QVERIFY(f.save());
    for (ManagedObject* o : f.main->registeredObjects())
        if (o->isEntity(QStringLiteral("Content")))
            f.main->refreshObject(o, false);
    f.selectSource(f.beta);
    f.table()->viewport()->repaint();
    // The feed's count taken again after the save is not the scrolling's doing.
    QCoreApplication::processEvents();
    const quint64 before = f.store()->selectCount();
    BookmarkCellValueCache* cache = f.pane()->cellValueCache();
    QScrollBar* bar = f.table()->verticalScrollBar();
    QCOMPARE(f.list()->rowCount() - int(f.list()->tableSections().size()), stories + 1); // and Café news
    QTRY_VERIFY(bar->maximum() > 0);
    int checked = 0;
    for (int value = 0; value <= bar->maximum() + bar->pageStep(); value += bar->pageStep()) {
        bar->setValue(value);
        f.table()->viewport()->repaint();
        QVERIFY(cache->count() <= BookmarkCellValueCache::MaximumEntries);
        const int row = f.table()->rowAt(f.table()->viewport()->height() / 2);
        if (Bookmark* b = f.list()->bookmarkAtRow(row)) {
            const BookmarkCellValueCache::Entry* entry = cache->entryForRow(row);
            QVERIFY(entry);
            QCOMPARE(entry->value.title, b->title());
            QCOMPARE(entry->value.preview, previews.value(b));
            ++checked;
        }
    }
    QVERIFY(checked > stories / 20);
    QCOMPARE(f.list()->bookmarkAtRow(f.list()->rowCount() - 1)->title(),
             QStringLiteral("Beta %1").arg(stories - 1));
    QVERIFY2(f.store()->selectCount() - before <= quint64(stories / 50),
             qPrintable(QStringLiteral("%1 reads").arg(f.store()->selectCount() - before)));
}

void TestArticleListPane::arrivingFaviconsReplaceThePlaceholder() {
    SourceListFixture f;
    Clock::setNow(fixedNow());
    FakeHttpServer server;
    QImage red(16, 16, QImage::Format_ARGB32);
    red.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    red.save(&buffer, "PNG");
    server.route("GET", "/", FakeHttpReply::text("<html></html>", "text/html"));
    server.route("GET", "/favicon.ico", FakeHttpReply::text(png, "image/png"));
    QTemporaryDir folder;
    QVERIFY(QDir(folder.path()).mkpath(QStringLiteral("favicon")));
    UserDefaults settings(folder.filePath(QStringLiteral("settings.ini")));
    settings.registerDefaults({{QStringLiteral("Favicons"), QVariantMap()}});
    QVFaviconImageLoader loader(folder.path(), settings, std::make_shared<QVFaviconCache>());
    QVFaviconProvider provider(&loader);

    Account* account = f.feedAccount();
    Feed* site = f.feed(account, QStringLiteral("Site"), 0);
    site->setFeed_link(server.url(QStringLiteral("/feed.xml")).toString());
    Feed* bare = f.feed(account, QStringLiteral("Bare"), 1); // no address: nothing to fetch
    QList<FeedStory*> stories;
    for (Feed* feed : {site, bare}) {
        auto* s = f.main->insertNewObject<FeedStory>(FeedStory::EntityName);
        s->setFeed(feed);
        s->setToOne(QStringLiteral("account"), account);
        s->setTitle(feed->title());
        s->setDate_added(fixedNow());
        stories.append(s);
    }
    BookmarksPanelViewController list(f.main.get());
    BookmarkCellValueCache cache(&list, &provider);
    QSignalSpy repaints(&cache, &BookmarkCellValueCache::rowsNeedDisplay);
    list.setSelectedFolder(site);
    cache.prepareRows(0, list.rowCount() - 1);
    const int row = list.rowOfBookmark(stories.first());
    QVERIFY(row > 0);
    const QImage placeholder = QVFaviconProvider::placeholderFavicon(QStringLiteral("defaultFaviconRSS"));
    QCOMPARE(cache.entryForRow(row)->value.favicon, placeholder);

    QTRY_VERIFY_WITH_TIMEOUT(repaints.size() > 0, 10000);
    const QImage icon = cache.entryForRow(row)->value.favicon;
    QCOMPARE(icon.size(), QSize(22, 22));
    QCOMPARE(icon.pixelColor(11, 11), QColor(Qt::red));
    QCOMPARE(server.requestCount(), 2); // the page, then /favicon.ico

    // A source whose feed has no address keeps its placeholder and asks nobody.
    list.setSelectedFolder(bare);
    cache.prepareRows(0, list.rowCount() - 1);
    QCOMPARE(cache.entryForRow(list.rowOfBookmark(stories.last()))->value.favicon, placeholder);
    QCOMPARE(server.requestCount(), 2);

    // After a theme change the rows are framed again, in the new border colour.
    list.setSelectedFolder(site);
    cache.prepareRows(0, list.rowCount() - 1);
    const int siteRow = list.rowOfBookmark(stories.first());
    const QColor before = cache.entryForRow(siteRow)->value.favicon.pixelColor(0, 11);
    QVColorThemeManager& themes = QVColorThemeManager::sharedManager();
    const qint64 theme =
        UserDefaults::standardUserDefaults().integerForKey(QStringLiteral("ArticleThemeIndex"));
    UserDefaults::standardUserDefaults().setInteger(theme == 1 ? 0 : 1, QStringLiteral("ArticleThemeIndex"));
    themes.resetColorTheme();
    const QColor border = themes.colorForKey(QStringLiteral("icon-border-color"), QStringLiteral("Sidebar"));
    QVERIFY(border.rgb() != before.rgb());
    QVERIFY(!cache.entryForRow(siteRow));
    cache.prepareRows(0, list.rowCount() - 1);
    QCOMPARE(cache.entryForRow(siteRow)->value.favicon.pixelColor(0, 11).rgb(), border.rgb());
    QCOMPARE(cache.entryForRow(siteRow)->value.favicon.pixelColor(11, 11), QColor(Qt::red));
    QCOMPARE(server.requestCount(), 2);
    UserDefaults::standardUserDefaults().setInteger(theme, QStringLiteral("ArticleThemeIndex"));
    themes.resetColorTheme();
    Clock::setNow(QDateTime());
}

void TestArticleListPane::keysMoveBetweenThePanes() {
    PaneFixture f;
    f.selectSource(f.alpha);
    QTreeView* outline = f.outlineView();
    outline->setFocus();
    QTRY_VERIFY(outline->hasFocus());
    QTest::keyClick(outline, Qt::Key_Right);
    QCOMPARE(f.table()->selectedRowIndexes(), QList<int>{1});
    QTRY_VERIFY(f.table()->hasFocus());
    QTest::keyClick(f.table(), Qt::Key_Right);
    QTRY_VERIFY(f.window->articleView()->hasFocus());
    f.table()->setFocus();
    QTRY_VERIFY(f.table()->hasFocus());
    QTest::keyClick(f.table(), Qt::Key_Left);
    QTRY_VERIFY(outline->hasFocus());
    QCOMPARE(f.table()->selectedRowIndexes(), QList<int>{1}); // focus moves, the selection stays
}

void TestArticleListPane::contextMenuActsOnTheClickedArticle() {
    PaneFixture f;
    f.account->preferences()->setValueForKey(qint64(0), QStringLiteral("groupIndex")); // one two old
    f.selectSource(f.alpha);
    // The pane's own menu is the list's: its article commands.
    QMenu* listMenu = f.table()->menu();
    QVERIFY(listMenu);
    QStringList titles;
    for (QAction* item : listMenu->actions())
        if (!item->isSeparator())
            titles.append(item->text());
    QCOMPARE(titles,
             (QStringList{QStringLiteral("Mark as Read"), QStringLiteral("Mark as Starred"),
                          QStringLiteral("Mark All as Read..."), QStringLiteral("Delete"),
                          QStringLiteral("Redownload Article"), QStringLiteral("Remove local content"),
                          QStringLiteral("Clear Read Items")}));
    QMenu menu;
    menu.addAction(QStringLiteral("Mark as Read"));
    f.table()->setMenu(&menu);
    const auto rightClick = [&](int row) {
        const QPoint at = f.table()->visualRect(f.list()->index(row, 0)).center();
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, f.table()->viewport()->mapToGlobal(at));
        QApplication::sendEvent(f.table()->viewport(), &event);
        const bool shown = menu.isVisible();
        menu.hide();
        return shown;
    };
    QVERIFY(rightClick(0)); // the first row of an ungrouped list
    QCOMPARE(f.table()->selectedRowIndexes(), QList<int>{0});
    f.click(1, Qt::ControlModifier);
    QVERIFY(rightClick(1)); // on a selected row: the multiple selection stays
    QCOMPARE(f.table()->selectedRowIndexes(), (QList<int>{0, 1}));
    QVERIFY(rightClick(2));
    QCOMPARE(f.table()->selectedRowIndexes(), QList<int>{2});

    f.account->preferences()->setValueForKey(qint64(2), QStringLiteral("groupIndex"));
    f.list()->refreshSections(); // [Today] one two [3 days ago] old
    f.click(1);
    QVERIFY(rightClick(3)); // a header leaves the selection alone
    QCOMPARE(f.table()->selectedRowIndexes(), QList<int>{1});
}

void TestArticleListPane::doubleClickOpensOnlyWebAddresses_data() {
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("opened");
    QTest::newRow("https") << 1 << QStringLiteral("https://alpha.example/one");
    QTest::newRow("file address stays closed") << 2 << QString();
    QTest::newRow("http") << 4 << QStringLiteral("http://alpha.example/old");
    QTest::newRow("header row") << 0 << QString();
}

void TestArticleListPane::doubleClickOpensOnlyWebAddresses() {
    QFETCH(int, row);
    QFETCH(QString, opened);
    PaneFixture f;
    f.selectSource(f.alpha);
    const QPoint at = f.table()->visualRect(f.list()->index(row, 0)).center();
    QTest::mouseClick(f.table()->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseDClick(f.table()->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    QCOMPARE(f.opened, opened.isEmpty() ? QList<QUrl>{} : QList<QUrl>{QUrl(opened)});
}

void TestArticleListPane::searchArticlesShortcutShowsTheSearchBar() {
    PaneFixture f;
    f.story(f.beta, QStringLiteral("Beta plain"), 5, QString());
    f.selectSource(f.beta);
    QAction* search = menuItem(f.menuBar, QStringLiteral("Search Articles"));
    QVERIFY(search);
    QCOMPARE(search->shortcut(), QKeySequence(QStringLiteral("Ctrl+Shift+F")));
    QVERIFY(f.window->validateMenuItem(search));
    f.window->mainWindow()->activateWindow();
    QTest::keyClick(f.window->mainWindow(), Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier);
    QVERIFY(f.pane()->isSearchViewAnimating());
    search->trigger(); // ignored while the bar slides
    QTRY_VERIFY(!f.pane()->isSearchViewAnimating());
    QVERIFY(f.pane()->searchView()->isVisible());
    QTRY_VERIFY(f.pane()->searchView()->searchField()->hasFocus());

    // Case and accents do not matter.
    QTest::keyClicks(f.pane()->searchView()->searchField(), QStringLiteral("CAFE"));
    QCOMPARE(f.rowTexts(), (QStringList{QStringLiteral("[Today]"), QStringLiteral("Caf\u00e9 news")}));
    f.pane()->searchView()->searchField()->setText(QStringLiteral("nothing like it"));
    QCOMPARE(f.list()->rowCount(), 0);

    // Hiding the bar empties the field and brings every article back.
    search->trigger();
    QTRY_VERIFY(!f.pane()->isSearchViewAnimating());
    QVERIFY(!f.pane()->searchView()->isVisible());
    QVERIFY(f.pane()->searchView()->searchField()->text().isEmpty());
    QCOMPARE(f.list()->rowCount(), 3);
}

// The main menu's article commands reach the list through the window and the pane, validated by
// the list; the pane keeps its own.
void TestArticleListPane::listCommandsGoThroughThePane() {
    PaneFixture f;
    UserDefaults::standardUserDefaults().setBool(false, QStringLiteral("AutoMarkOnSelection"));
    UserDefaults::standardUserDefaults().setBool(false, QStringLiteral("ConfirmMarkAllAsRead"));
    f.selectSource(f.alpha);
    f.click(1);
    QVERIFY(!f.a1->is_archived());
    QAction* toggle = menuItemForAction(f.menuBar, QStringLiteral("toggleArchived"));
    QVERIFY(toggle);
    QVERIFY(f.window->respondsToAction(QStringLiteral("toggleArchived")));
    QVERIFY(f.window->validateMenuItem(toggle));
    QCOMPARE(toggle->text(), QStringLiteral("Mark as Read"));
    f.window->performAction(QStringLiteral("toggleArchived"), toggle);
    QVERIFY(f.waitForMarks());
    QVERIFY(f.a1->is_archived());
    QVERIFY(!f.a2->is_archived());
    QCOMPARE(f.table()->selectedRowIndexes(), QList<int>{1}); // the marked article stays selected
    QVERIFY(f.window->validateMenuItem(toggle));
    QCOMPARE(toggle->text(), QStringLiteral("Mark as Unread"));

    // Mark All as Read marks the rest of the source.
    QAction* all = menuItemForAction(f.menuBar, QStringLiteral("markAllAsRead"));
    QVERIFY(all);
    QVERIFY(f.window->validateMenuItem(all));
    f.window->performAction(QStringLiteral("markAllAsRead"), all);
    QVERIFY(f.waitForMarks());
    QVERIFY(f.a1->is_archived() && f.a2->is_archived() && f.a3->is_archived());
    QVERIFY(!f.b1->is_archived());
    QVERIFY(!f.window->validateMenuItem(all));

    // The search field's menu is validated by the list too.
    f.list()->setSearchIndex(2);
    emit f.pane()->searchView()->searchMenu()->aboutToShow();
    const QList<QAction*> fields = f.pane()->searchView()->searchMenu()->actions();
    QVERIFY(fields.at(2)->isChecked() && fields.at(2)->isEnabled());
    QVERIFY(!fields.at(0)->isChecked());
}

void TestArticleListPane::markAllAsReadKeepsTheSourceListsNodes_data() {
    QTest::addColumn<bool>("unreadOnly");
    QTest::addColumn<QStringList>("after");
    QTest::newRow("every source") << false
                                  << QStringList{"Feeds",    "  Alpha (3)", "  Beta (1)",   "  Open",
                                                 "    Gamma", "    Delta",  "  Closed (1)"};
    // The marked folder stays while selected; its feeds, read now, leave.
    QTest::newRow("unread sources only")
        << true << QStringList{"Feeds", "  Alpha (3)", "  Beta (1)", "  Open", "  Closed (1)"};
}

// Read marks move counts, not sources: the source list follows them over the nodes it has, and a
// closed folder's feeds are left alone. Rebuilt, the tree read every folder and feed of the account
// again, which thousands of feeds felt after a mark of three stories.
void TestArticleListPane::markAllAsReadKeepsTheSourceListsNodes() {
    QFETCH(bool, unreadOnly);
    QFETCH(QStringList, after);
    PaneFixture f;
    UserDefaults& d = UserDefaults::standardUserDefaults();
    d.setBool(false, QStringLiteral("AutoMarkOnSelection"));
    d.setBool(false, QStringLiteral("ConfirmMarkAllAsRead"));
    d.setInteger(1, QStringLiteral("BookmarkCountDisplayIndex"));
    FeedFolder* open = f.account->addFeedFolderWithTitle(QStringLiteral("Open"), 2, QStringLiteral("open"));
    open->setIs_expanded(true);
    FeedFolder* closed =
        f.account->addFeedFolderWithTitle(QStringLiteral("Closed"), 3, QStringLiteral("closed"));
    f.story(f.feed(f.account, QStringLiteral("Gamma"), 0, open), QStringLiteral("Gamma one"), 1,
            QStringLiteral("https://gamma.example/one"));
    f.story(f.feed(f.account, QStringLiteral("Delta"), 1, open), QStringLiteral("Delta one"), 1,
            QStringLiteral("https://delta.example/one"));
    f.story(f.feed(f.account, QStringLiteral("Epsilon"), 0, closed), QStringLiteral("Epsilon one"), 1,
            QStringLiteral("https://epsilon.example/one"));
    QVERIFY(f.save());
    ServicesOutlineViewController* outline = f.window->servicesOutline();
    // Each shown row, indented by depth, with its badge and its node.
    struct Row {
        QString text;
        QString badge;
        QModelIndex index;
    };
    const auto shown = [&] {
        QList<Row> out;
        std::function<void(const QModelIndex&, int)> walk = [&](const QModelIndex& parent, int depth) {
            for (int r = 0; r < outline->rowCount(parent); ++r) {
                const QModelIndex i = outline->index(r, 0, parent);
                out.append({QString(depth * 2, u' ') + i.data().toString(),
                            i.data(ServicesOutlineViewController::BadgeTextRole).toString(), i});
                if (f.outlineView()->isExpanded(i))
                    walk(i, depth + 1);
            }
        };
        walk(QModelIndex(), 0);
        return out;
    };
    const auto rows = [&] {
        QStringList out;
        for (const Row& row : shown())
            out.append(row.text + (row.badge.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(row.badge)));
        return out;
    };
    const auto nodes = [&] {
        QHash<QString, void*> out;
        for (const Row& row : shown())
            out.insert(row.text, row.index.internalPointer());
        return out;
    };
    outline->reloadNodes();
    // The new feeds are counted over the turns after the save.
    const QStringList before{"Feeds",         "  Alpha (3)",   "  Beta (1)",  "  Open (2)",
                             "    Gamma (1)", "    Delta (1)", "  Closed (1)"};
    QTRY_COMPARE_WITH_TIMEOUT(rows(), before, 10000);
    if (unreadOnly)
        f.window->servicesPanel()->toggleUnreadFilter();
    QCOMPARE(outline->listsUnreadOnly(), unreadOnly);
    f.selectSource(open);
    QTRY_COMPARE(f.list()->rowCount(), 3); // a date group and the two stories
    QCOMPARE(rows(), before);

    // The parents of the rows told to paint again.
    QStringList repaintedUnder;
    QObject listening; // goes before the list it fills
    connect(outline, &QAbstractItemModel::dataChanged, &listening, [&](const QModelIndex& from) {
        if (from.parent().isValid())
            repaintedUnder.append(from.parent().data().toString());
    });
    const QHash<QString, void*> nodesBefore = nodes();
    f.window->performAction(QStringLiteral("markAllAsRead"),
                            menuItemForAction(f.menuBar, QStringLiteral("markAllAsRead")));
    QVERIFY(f.waitForMarks());
    QTRY_COMPARE_WITH_TIMEOUT(rows(), after, 10000);
    // The rows still shown are the nodes shown before.
    const QHash<QString, void*> nodesAfter = nodes();
    for (auto it = nodesAfter.cbegin(); it != nodesAfter.cend(); ++it)
        QCOMPARE(it.value(), nodesBefore.value(it.key()));
    // The closed folder's feeds are not shown and not painted again: a reload of the tree walked
    // every folder's feeds. The unread filter works out each folder's unread rows again, and says so.
    if (!unreadOnly)
        QVERIFY2(!repaintedUnder.contains(QStringLiteral("Closed")), qPrintable(repaintedUnder.join(u',')));
}

QTEST_MAIN(TestArticleListPane)
#include "tst_articlelistpane.moc"
