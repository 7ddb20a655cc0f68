/*
 * Tests the source list's model over a real store, mostly with a tree view attached. A typical
 * test seeds a SourceListFixture, builds an Outline on its accounts, changes the stored objects,
 * lets the controller reload, and compares the rows as paths together with the signals the model
 * sent. The signals matter as much as the rows: a merge has to announce small inserts, removes and
 * moves, so that the view keeps its selection and expansion. Other tests cover the icons, counts,
 * theme colours and error marker of the rows and how many statements the store is asked.
 */
#include "QVColorThemeManager.h"
#include "QVServicesCellView.h"
#include "ServicesOutlineViewController.h"
#include "ServicesOutlineViewControllerDelegate.h"
#include "SourceListFixture.h"
#include "FeedStory.h"
#include "QVSyncManager.h"
#include "SyncOperation.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QMessageBox>
#include <QMouseEvent>
#include <QTextDocument>
#include <QToolTip>
#include <QTreeView>
#include <QtTest>

namespace {

// Walks up the parents and puts each title in front, giving for example "Feeds/Tech/Alpha". An
// invalid index stands for the top of the tree and becomes "<root>".
QString pathOf(const QModelIndex& index) {
    QStringList parts;
    for (QModelIndex i = index; i.isValid(); i = i.parent())
        parts.prepend(i.data().toString());
    return parts.isEmpty() ? QStringLiteral("<root>") : parts.join(QLatin1Char('/'));
}

// Every row the model answers, as paths, depth first.
QStringList dump(const QAbstractItemModel& model, const QModelIndex& parent = QModelIndex()) {
    // Asks the model and not the view, so the rows of closed folders are listed too, and asking
    // for them may make the model build them.
    QStringList out;
    for (int r = 0; r < model.rowCount(parent); ++r) {
        const QModelIndex child = model.index(r, 0, parent);
        out.append(pathOf(child));
        out += dump(model, child);
    }
    return out;
}

// The structural changes a model announces, in order.
struct ChangeLog {
    // The connections capture this and have no context object, so the log must stay where it is
    // and the model must announce nothing once the log is gone.
    explicit ChangeLog(QAbstractItemModel* model) {
        QObject::connect(model, &QAbstractItemModel::rowsInserted,
                         [this](const QModelIndex& p, int first, int last) {
                             // The parent's path is taken when the signal arrives, so it shows the
                             // titles as they are after the change.
                             events.append(QStringLiteral("insert %1 %2").arg(pathOf(p), range(first, last)));
                         });
        QObject::connect(model, &QAbstractItemModel::rowsRemoved,
                         [this](const QModelIndex& p, int first, int last) {
                             events.append(QStringLiteral("remove %1 %2").arg(pathOf(p), range(first, last)));
                         });
        // Qt counts a move's destination before the row is taken out: the second row going to the
        // top reads "1->0", the first going below the second "0->2". The last moved row and the
        // new parent are left out of the text.
        QObject::connect(model, &QAbstractItemModel::rowsMoved,
                         [this](const QModelIndex& p, int first, int, const QModelIndex&, int row) {
                             events.append(
                                 QStringLiteral("move %1 %2->%3").arg(pathOf(p)).arg(first).arg(row));
                         });
        QObject::connect(model, &QAbstractItemModel::modelReset,
                         [this] { events.append(QStringLiteral("reset")); });
        // A layout change or a reset would also bring the rows up to date, but shows up here as an
        // event that the expected lists do not have.
        QObject::connect(model, &QAbstractItemModel::layoutChanged,
                         [this] { events.append(QStringLiteral("layout")); });
    }
    // One row gives "1", several give "1-3".
    static QString range(int first, int last) {
        return first == last ? QString::number(first) : QStringLiteral("%1-%2").arg(first).arg(last);
    }
    QStringList events;
};

// Keeps the direction of each selection change, so a test can see both how often and with what
// value the controller reported one. The other callbacks do nothing.
struct RecordingDelegate : ServicesOutlineViewControllerDelegate {
    void shouldSelectFirstBookmarkIfNoSelection(ServicesOutlineViewController*) override {}
    void shouldOpenSmartFolderEditor(ServicesOutlineViewController*) override {}
    void selectionDidChanged(int direction) override { directions.append(direction); }
    void addBookmarks(const QStringList&, Folder*) override {}
    bool hasBookmarkItem() override { return false; }
    QList<int> directions;
};

// A source outline over a view, checked by the model tester throughout.
struct Outline {
    // The tester is attached before the view expands, so it checks the model from the first rows
    // on. Expanding opens the feed folders as well, which a test of closed folders must avoid.
    Outline(const QList<Account*>& accounts, bool unreadOnly = false)
        : controller(&view, unreadOnly, false, accounts),
          tester(&controller, QAbstractItemModelTester::FailureReportingMode::QtTest) {
        controller.setDelegate(&delegate);
        view.resize(300, 600);
        view.expandAll();
    }
    // Needed by the tests that paint, click or ask for tooltips.
    bool show() {
        view.show();
        return QTest::qWaitForWindowExposed(&view);
    }
    // Goes down one level for each part of the path. A title with a slash cannot be found this
    // way, and among rows of the same title the last one wins. A part that is missing gives an
    // invalid index.
    QModelIndex find(const QString& path) const {
        const QStringList parts = path.split(QLatin1Char('/'));
        QModelIndex at;
        for (const QString& part : parts) {
            QModelIndex next;
            for (int r = 0; r < controller.rowCount(at); ++r)
                if (controller.index(r, 0, at).data().toString() == part)
                    next = controller.index(r, 0, at);
            if (!next.isValid())
                return QModelIndex();
            at = next;
        }
        return at;
    }
    // Selects through the view's selection model, as a click would, so the controller takes its
    // normal way. A failed check leaves just this function; the calling test runs on.
    void select(const QString& path) {
        const QModelIndex index = find(path);
        QVERIFY2(index.isValid(), qPrintable(path));
        view.selectionModel()->select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    // The order of the members matters: the controller is built on the view and the tester on the
    // controller, and they are destroyed the other way round.
    QTreeView view;
    ServicesOutlineViewController controller;
    QAbstractItemModelTester tester;
    RecordingDelegate delegate;
};

// Feeds: folders One (pos 0) and Two (pos 1), feed folder Tech (pos 2) with Alpha and Gamma.
struct Seed {
    // Builds the objects without saving them. The expanded flags are set here, so they are stored
    // with the first save.
    explicit Seed(SourceListFixture& f) {
        account = f.feedAccount();
        account->setIs_expanded(true);
        one = account->addFolderWithTitle(QStringLiteral("One"), 0, QStringLiteral("1"));
        two = account->addFolderWithTitle(QStringLiteral("Two"), 1, QStringLiteral("2"));
        tech = account->addFeedFolderWithTitle(QStringLiteral("Tech"), 2, QStringLiteral("feed-folder"));
        tech->setIs_expanded(true);
        alpha = f.feed(account, QStringLiteral("Alpha"), 0, tech);
        gamma = f.feed(account, QStringLiteral("Gamma"), 1, tech);
    }
    // The pointers belong to the fixture's context, so a seed must not be used after its fixture.
    Account* account;
    Folder* one;
    Folder* two;
    FeedFolder* tech;
    Feed* alpha;
    Feed* gamma;
};

// One change of the seeded sources, as the merge tests name them.
void applyChange(SourceListFixture& f, Seed& seed, const QString& change) {
    // Alpha renamed and moved to Gamma's position: it passes Gamma.
    const auto renameAlpha = [](ManagedObject* alpha) {
        // Position 1 is also Gamma's, so the title decides: Gamma comes before Zulu and the two
        // change places. Changing just one of the values would leave Alpha in front.
        alpha->setValueForKey(1, QStringLiteral("pos"));
        alpha->setValueForKey(QStringLiteral("Zulu"), QStringLiteral("title"));
    };
    if (change == QLatin1String("addFeed")) {
        // Beta shares position 0 with Alpha and follows it by title, so it lands in row 1, between
        // Alpha and Gamma.
        f.feed(seed.account, QStringLiteral("Beta"), 0, seed.tech);
    } else if (change == QLatin1String("deleteFeed")) {
        f.main->deleteObject(seed.gamma);
    } else if (change == QLatin1String("swapFolders")) {
        // One and Two change places with one move of the second row, not with a remove and an
        // insert.
        seed.one->setPos(1);
        seed.two->setPos(0);
    } else if (change == QLatin1String("swapFeeds")) {
        seed.alpha->setPos(1);
        seed.gamma->setPos(0);
    } else if (change == QLatin1String("feedOutOfFolder")) {
        // The feed stays among the account's folders, so leaving Tech makes it a row of the
        // account. Position 5 puts it behind Tech, in row 3.
        seed.tech->removeFromMany(QStringLiteral("feeds"), seed.alpha);
        seed.alpha->setPos(5);
    } else if (change == QLatin1String("renameFeed")) {
        renameAlpha(seed.alpha);
    } else if (change == QLatin1String("renameFolder")) {
        seed.two->setTitle(QStringLiteral("Second"));
    } else if (change == QLatin1String("addFolder")) {
        // The folder comes with a feed inside, but one insert is expected: the feed's row arrives
        // with its parent.
        FeedFolder* zoo =
            seed.account->addFeedFolderWithTitle(QStringLiteral("Zoo"), 3, QStringLiteral("zoo"));
        f.feed(seed.account, QStringLiteral("Zebra"), 0, zoo);
    } else if (change == QLatin1String("renameInChild")) {
        // As a sync saves into the shown context.
        auto child = f.child();
        // Objects belong to one context, so the child looks Alpha up by its id and does not use
        // the seed's pointer.
        const ManagedObjectID alphaID = seed.alpha->objectID();
        // A QVERIFY inside the lambda leaves the lambda alone, and one in this function leaves
        // just this function. That is why the test asks currentTestFailed() after the call.
        QVERIFY(ModelFixture::inChild(child.get(), [&] {
            renameAlpha(child->existingObjectWithID(alphaID));
            QVERIFY(child->save());
        }));
    } else if (change == QLatin1String("renameAndRefresh")) {
        // Written to the store by another context; the shown one reads it again.
        ManagedObjectContext other(ManagedObjectContext::ConcurrencyType::MainQueue);
        // Sharing the coordinator makes this context a sibling of the shown one and not its child:
        // its save goes to the store, and the shown context learns of it by the refresh.
        other.setPersistentStoreCoordinator(f.coordinator.get());
        renameAlpha(other.existingObjectWithID(seed.alpha->objectID()));
        QVERIFY(other.save());
        f.main->refreshObject(seed.alpha, false);
    }
}

// A sync that does nothing but end, with the error it is given (none for a good run).
class EndingSync : public SyncOperation {
public:
    EndingSync(Account* account, const Error& error) : SyncOperation(account), m_error(error) {}
    QString className() const override { return QStringLiteral("EndingSync"); }

protected:
    void syncMain() override {
        // The error is set before the operation completes, so whoever looks at it when the run
        // ends finds it there.
        if (m_error)
            setError(m_error);
        completeOperation();
    }

private:
    Error m_error;
};

} // namespace

// Each test builds its own store and outline, so they do not lean on each other's rows.
class TestServicesOutline : public QObject {
    Q_OBJECT
private slots:
    void mergeAfterChange_data();
    void mergeAfterChange();
    void adoptedNodesBelongToTheLiveTree();
    void unreadFilterKeepsTheSelectedRow();
    void unreadFilterInsideFeedFolders();
    void tagsReplaceFolders();
    void accountsAddedAndRemoved();
    void expansionIsStored();
    void accountRows();
    void closedFolderArrowsNeedNoRows();
    void everyKindOfRowHasItsIcon_data();
    void everyKindOfRowHasItsIcon();
    void insertionUnderACollapsedAccount();
    void rowBackgroundFollowsTheTheme_data();
    void rowBackgroundFollowsTheTheme();
    void errorMarkerShowsTheSyncError();
    void errorMarkerFollowsTheSyncAtOnce_data();
    void errorMarkerFollowsTheSyncAtOnce();
    void storeReadAfreshInFewStatements();
    void countsFollowMergedSaves_data();
    void countsFollowMergedSaves();
    void selectingClearsItsArticlesSelectionMarks();
};

// Each change merged by a reload; and between two selections, whose first reload found the rows
// current (the next one must not take them as current still, however the change reached the shown
// context).
void TestServicesOutline::mergeAfterChange_data() {
    // The events column lists the exact signals in order, so an extra signal fails a row just as a
    // missing one does. A change that does not move rows expects an empty list.
    QTest::addColumn<QString>("change");
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<bool>("betweenSelections");
    // When Alpha leaves Tech, the insert at the top level comes before the remove from the folder.
    // For a moment the feed has two rows; the test pins this order.
    const QList<std::tuple<const char*, QString, QStringList>> rows{
        {"added feed is one insert at its sorted row", "addFeed", {"insert Feeds/Tech 1"}},
        {"deleted feed is one remove", "deleteFeed", {"remove Feeds/Tech 1"}},
        {"pos swap of two folders is one move", "swapFolders", {"move Feeds 1->0"}},
        {"pos swap of two feeds is one move", "swapFeeds", {"move Feeds/Tech 1->0"}},
        {"feed moved to the top level", "feedOutOfFolder", {"insert Feeds 3", "remove Feeds/Tech 0"}},
        {"new feed folder with its feed", "addFolder", {"insert Feeds 3"}},
        {"renamed feed passes its sibling of the same position", "renameFeed", {"move Feeds/Tech 1->0"}},
        {"feed renamed by a sync's save", "renameInChild", {"move Feeds/Tech 1->0"}},
        {"feed renamed in the store, then read again", "renameAndRefresh", {"move Feeds/Tech 1->0"}},
        {"renamed folder keeps its row", "renameFolder", {}},
        {"nothing changed", "none", {}},
    };
    // Each of the eleven changes runs twice, once merged by a direct reload and once by a
    // selection, which makes 22 rows.
    for (const bool betweenSelections : {false, true})
        for (const auto& [name, change, events] : rows)
            QTest::addRow("%s%s", name, betweenSelections ? ", between selections" : "")
                << change << events << betweenSelections;
}

void TestServicesOutline::mergeAfterChange() {
    QFETCH(QString, change);
    QFETCH(QStringList, events);
    QFETCH(bool, betweenSelections);
    SourceListFixture f;
    Seed seed(f);
    QVERIFY(f.save());
    Outline outline({seed.account});
    // Done before the log is attached, so that what this first selection's reload announces is not
    // counted.
    if (betweenSelections)
        outline.select(QStringLiteral("Feeds/Two"));
    ChangeLog log(&outline.controller);

    applyChange(f, seed, change);
    // applyChange() can fail in a check of its own and simply return; without this line the test
    // would go on with a change half made.
    QVERIFY(!QTest::currentTestFailed());
    QVERIFY(f.save());
    if (betweenSelections) {
        // There is no call to reload in this branch: the selection itself has to bring the rows up
        // to date and still select the right folder.
        outline.select(QStringLiteral("Feeds/One"));
        QCOMPARE(outline.controller.selectedNode()->representedObject(), seed.one);
    } else {
        outline.controller.reloadNodesOfAccount(seed.account);
    }

    QCOMPARE(log.events, events);
    // A second controller, without a view, builds its tree from nothing. The merged tree has to
    // equal it, which catches rows that the expected events would not show.
    ServicesOutlineViewController fresh(nullptr, false, false, {seed.account});
    QCOMPARE(dump(outline.controller), dump(fresh));
}

void TestServicesOutline::adoptedNodesBelongToTheLiveTree() {
    SourceListFixture f;
    Seed seed(f);
    QVERIFY(f.save());
    Outline outline({seed.account});
    // Added after the outline was built, so the folder's node is made by the reload and then put
    // into the shown tree.
    FeedFolder* zoo = seed.account->addFeedFolderWithTitle(QStringLiteral("Zoo"), 3, QStringLiteral("zoo"));
    zoo->setIs_expanded(true);
    f.feed(seed.account, QStringLiteral("Zebra"), 0, zoo);
    QVERIFY(f.save());
    outline.controller.reloadNodesOfAccount(seed.account);

    const QModelIndex zooIndex = outline.find(QStringLiteral("Feeds/Zoo"));
    QVERIFY(zooIndex.isValid());
    QVServicesTreeNode* zooNode = outline.controller.nodeForIndex(zooIndex);
    QVServicesTreeNode* accountNode = outline.controller.nodeForIndex(outline.find(QStringLiteral("Feeds")));
    // Compares pointers: the new folder must hang below the very node the account row uses, and
    // that one below the shown root. A node still pointing to a tree made for the comparison would
    // fail here.
    QCOMPARE(zooNode->parentNode(), accountNode);
    QCOMPARE(accountNode->parentNode(), outline.controller.rootNode());
    // The stored expansion of an inserted folder is restored.
    QVERIFY(outline.view.isExpanded(zooIndex));

    // The adopted folder keeps working as part of the shown tree.
    ChangeLog log(&outline.controller);
    // Yak has the same position as Zebra and comes first by title, hence the insert at row 0
    // inside the folder.
    f.feed(seed.account, QStringLiteral("Yak"), 0, zoo);
    QVERIFY(f.save());
    outline.controller.reloadNodesOfAccount(seed.account);
    QCOMPARE(log.events, (QStringList{"insert Feeds/Zoo 0"}));
    const QModelIndex yak = outline.find(QStringLiteral("Feeds/Zoo/Yak"));
    QVERIFY(yak.isValid());
    QCOMPARE(yak.parent(), zooIndex);
}

void TestServicesOutline::unreadFilterKeepsTheSelectedRow() {
    SourceListFixture f;
    Account* a = f.feedAccount();
    a->setIs_expanded(true);
    // Four rows under the account: Inbox, the feeds Quiet and Silent without articles, and Stream,
    // which gets one unread bookmark below.
    a->addFolderWithTitle(QStringLiteral("Inbox"), 0, QStringLiteral("inbox"));
    f.feed(a, QStringLiteral("Quiet"), 1);
    f.feed(a, QStringLiteral("Silent"), 2);
    FeedFolder* stream =
        a->addFeedFolderWithTitle(QStringLiteral("Stream"), 3, QStringLiteral("smart-stream"));
    f.file(a, stream, 1);
    QVERIFY(f.save());
    Outline outline({a});
    const QStringList all = dump(outline.controller);
    QCOMPARE(all, (QStringList{"Feeds", "Feeds/Inbox", "Feeds/Quiet", "Feeds/Silent", "Feeds/Stream"}));

    outline.select(QStringLiteral("Feeds/Quiet"));
    QCOMPARE(outline.delegate.directions, (QList<int>{0}));
    // The stored index counts the view's rows, the account's included: Feeds is 0, Inbox 1 and
    // Quiet 2. After the later move to Inbox it is 1.
    QCOMPARE(UserDefaults::standardUserDefaults().integerForKey(QStringLiteral("FolderSelectionIndex")), 2);

    ChangeLog log(&outline.controller);
    outline.controller.setDisplayUnreadItemsOnly(true);
    // Neither Quiet nor Silent has anything unread, but Quiet is selected and stays, so just
    // Silent's row 2 goes. Inbox is an ordinary folder and stays although it is empty.
    QCOMPARE(log.events, (QStringList{"remove Feeds 2"}));
    QCOMPARE(dump(outline.controller), (QStringList{"Feeds", "Feeds/Inbox", "Feeds/Quiet", "Feeds/Stream"}));

    // The stream's last unread item is read during a sync.
    log.events.clear();
    for (ManagedObject* b : stream->toMany(QStringLiteral("bookmarks")))
        b->ManagedObject::setValueForKey(true, QStringLiteral("is_archived"));
    QVERIFY(f.save());
    outline.controller.reloadNodesOfAccount(a);
    // Stream moved up to row 2 when Silent left. With its one bookmark archived it has nothing
    // unread and goes too.
    QCOMPARE(log.events, (QStringList{"remove Feeds 2"}));

    // Moving the selection lets the feed that stayed only for it go.
    log.events.clear();
    // The selection alone starts the reload that drops Quiet from row 1.
    outline.select(QStringLiteral("Feeds/Inbox"));
    QCOMPARE(log.events, (QStringList{"remove Feeds 1"}));
    QCOMPARE(dump(outline.controller), (QStringList{"Feeds", "Feeds/Inbox"}));
    // The first selection reported 0, the move from Quiet up to Inbox 2.
    QCOMPARE(outline.delegate.directions, (QList<int>{0, 2}));
    // A row was removed while the selection changed, so the test checks that the view ended with
    // one selected row and that it is the right one.
    const QModelIndexList selected = outline.view.selectionModel()->selectedRows();
    QCOMPARE(selected.size(), 1);
    QCOMPARE(pathOf(selected.first()), QStringLiteral("Feeds/Inbox"));
    QCOMPARE(UserDefaults::standardUserDefaults().integerForKey(QStringLiteral("FolderSelectionIndex")), 1);

    // Selecting the same row again changes nothing.
    log.events.clear();
    outline.controller.manageSelectionForOutlineView();
    QVERIFY(log.events.isEmpty());

    outline.controller.setDisplayUnreadItemsOnly(false);
    // The rows come back one at a time from the top, and each number already counts the ones
    // before it: Quiet at 1, Silent at 2, Stream at 3.
    QCOMPARE(log.events, (QStringList{"insert Feeds 1", "insert Feeds 2", "insert Feeds 3"}));
    QCOMPARE(dump(outline.controller), all);
    QCOMPARE(pathOf(outline.view.selectionModel()->selectedRows().value(0)), QStringLiteral("Feeds/Inbox"));
}

void TestServicesOutline::unreadFilterInsideFeedFolders() {
    SourceListFixture f;
    Seed seed(f);
    QVERIFY(f.save());
    Outline outline({seed.account});
    // Neither feed in Tech has an article, so the selection is the one reason for Alpha and its
    // folder to stay.
    outline.select(QStringLiteral("Feeds/Tech/Alpha"));
    ChangeLog log(&outline.controller);
    outline.controller.setDisplayUnreadItemsOnly(true);
    // The folder stays for its selected feed; its other feed has nothing unread.
    QCOMPARE(log.events, (QStringList{"remove Feeds/Tech 1"}));
    QCOMPARE(dump(outline.controller),
             (QStringList{"Feeds", "Feeds/One", "Feeds/Two", "Feeds/Tech", "Feeds/Tech/Alpha"}));

    log.events.clear();
    outline.select(QStringLiteral("Feeds/One"));
    // With Alpha no longer selected nothing in Tech is unread, and the folder goes as one row, its
    // feed with it.
    QCOMPARE(log.events, (QStringList{"remove Feeds 2"}));
    QCOMPARE(dump(outline.controller), (QStringList{"Feeds", "Feeds/One", "Feeds/Two"}));

    log.events.clear();
    outline.controller.setDisplayUnreadItemsOnly(false);
    ServicesOutlineViewController fresh(nullptr, false, false, {seed.account});
    QCOMPARE(dump(outline.controller), dump(fresh));
    // The folder's row was removed and inserted again, so the view had forgotten that it was open.
    // The expansion has to come back from what is stored with the folder.
    QVERIFY(outline.view.isExpanded(outline.find(QStringLiteral("Feeds/Tech"))));
}

void TestServicesOutline::tagsReplaceFolders() {
    SourceListFixture f;
    Seed seed(f);
    // A second account, of a service with tags, placed after the feed reader by its position.
    Account* pinboard = f.account(4, QStringLiteral("outline-tags"));
    pinboard->setTitle(QStringLiteral("Pins"));
    pinboard->setPos(1);
    f.token(pinboard, QStringLiteral("linux"), 1);
    QVERIFY(f.save());
    Outline outline({seed.account, pinboard});
    QSignalSpy announced(&outline.controller, &ServicesOutlineViewController::displayTokensChanged);
    outline.controller.setDisplayTokens(true);
    QCOMPARE(announced.size(), 1);
    // The feed reader has no tags, so its account row disappears as well.
    QCOMPARE(dump(outline.controller), (QStringList{"Pins", "Pins/linux"}));
    // An account added while tags are shown waits until they are switched off.
    Account* later = f.feedAccount(QStringLiteral("Later"));
    later->setPos(2);
    outline.controller.addAccount(later);
    // The count stays at Pins alone, and the account added meanwhile appears below as the third
    // row.
    QCOMPARE(outline.controller.rowCount(), 1);
    outline.controller.setDisplayTokens(false);
    QCOMPARE(outline.controller.rowCount(), 3);
    QVERIFY(!dump(outline.controller).contains(QStringLiteral("Pins/linux")));
}

void TestServicesOutline::accountsAddedAndRemoved() {
    SourceListFixture f;
    Account* feeds = f.feedAccount();
    feeds->setPos(0);
    feeds->addFolderWithTitle(QStringLiteral("Inbox"), 0, QStringLiteral("inbox"));
    Account* later = f.feedAccount(QStringLiteral("Later"));
    later->setPos(1);
    later->addFolderWithTitle(QStringLiteral("Box"), 0, QStringLiteral("box"));
    Account* early = f.feedAccount(QStringLiteral("Early"));
    // The position -1 sorts before the 0 of the account that is already shown, so this account,
    // though added last, goes to the top.
    early->setPos(-1);
    QVERIFY(f.save());
    Outline outline({feeds});
    ChangeLog log(&outline.controller);
    outline.controller.addAccount(later);
    outline.controller.addAccount(early);
    // Later has position 1 and goes behind Feeds at row 1; Early then goes in front at row 0.
    QCOMPARE(log.events, (QStringList{"insert <root> 1", "insert <root> 0"}));
    QCOMPARE(dump(outline.controller), (QStringList{"Early", "Feeds", "Feeds/Inbox", "Later", "Later/Box"}));
    // The test does not set this account's expansion; its row has to come up open.
    QVERIFY(outline.view.isExpanded(outline.find(QStringLiteral("Later"))));
    log.events.clear();
    outline.controller.removeAccount(feeds);
    QCOMPARE(log.events, (QStringList{"remove <root> 1"}));
    // accounts() answers in the order of adding, while the rows follow the positions: Early is
    // shown first but listed last.
    QCOMPARE(outline.controller.accounts(), (QList<Account*>{later, early}));
    // A removed account is no longer refreshed.
    outline.controller.reloadNodesOfAccount(feeds);
    // The one event is the removal from before; the reload must add none.
    QCOMPARE(log.events.size(), 1);
}

void TestServicesOutline::expansionIsStored() {
    SourceListFixture f;
    Seed seed(f);
    QVERIFY(f.save());
    Outline outline({seed.account});
    // Collapses through the view, as the user's click on the arrow would, and expects the folder's
    // stored flag to follow.
    outline.view.collapse(outline.find(QStringLiteral("Feeds/Tech")));
    QVERIFY(!seed.tech->is_expanded());
    // No unsaved changes are left, so the new state was written at once and does not wait for some
    // later save.
    QVERIFY(!f.main->hasChanges());
    outline.view.collapse(outline.find(QStringLiteral("Feeds")));
    QVERIFY(!seed.account->is_expanded());
    outline.view.expand(outline.find(QStringLiteral("Feeds")));
    QVERIFY(seed.account->is_expanded());
    QVERIFY(!f.main->hasChanges());
}

void TestServicesOutline::accountRows() {
    SourceListFixture f;
    Seed seed(f);
    FeedFolder* stream = seed.account->addFeedFolderWithTitle(QStringLiteral("Stream"), 9, "smart-stream");
    // Three unread and one read, so the count role has to answer 3 and not 4.
    f.file(seed.account, stream, 3, 1);
    QVERIFY(f.save());
    Outline outline({seed.account});
    const QModelIndex account = outline.find(QStringLiteral("Feeds"));
    QVERIFY(account.data(ServicesOutlineViewController::IsAccountRowRole).toBool());
    // An account row is a heading: it is taller than the others, 40 against 30, and cannot be
    // selected.
    QVERIFY(!(outline.controller.flags(account) & Qt::ItemIsSelectable));
    QCOMPARE(account.data(Qt::SizeHintRole).toSize().height(), 40);
    const QModelIndex streamIndex = outline.find(QStringLiteral("Feeds/Stream"));
    QVERIFY(outline.controller.flags(streamIndex) & Qt::ItemIsSelectable);
    QCOMPARE(streamIndex.data(Qt::SizeHintRole).toSize().height(), 30);
    QCOMPARE(streamIndex.data(ServicesOutlineViewController::BookmarkCountRole).toLongLong(), 3);
    // A smart stream cannot be expanded; a feed folder can.
    QVERIFY(!outline.controller.hasChildren(streamIndex));
    QVERIFY(outline.controller.hasChildren(outline.find(QStringLiteral("Feeds/Tech"))));
    // Without a sync error the role answers an invalid value, which is how a row says that it has
    // no marker.
    QVERIFY(!account.data(ServicesOutlineViewController::SyncErrorRole).isValid());

    // The built-in reader's folders are named by the user: shown as typed, entities and all (a
    // service's folder titles are read as a feed's, tst_sourcelistviews).
    seed.account->addFeedFolderWithTitle(QStringLiteral("Tech &amp; Science"), 10, "tech-science");
    seed.account->addFeedFolderWithTitle(QStringLiteral("Escaped &amp;amp; kept"), 11, "escaped");
    QVERIFY(f.save());
    outline.controller.reloadNodesOfAccount(seed.account);
    // The path uses the escaped text, so find() succeeds only if the model hands the title on
    // unchanged.
    QVERIFY(outline.find(QStringLiteral("Feeds/Tech &amp; Science")).isValid());
    QVERIFY(outline.find(QStringLiteral("Feeds/Escaped &amp;amp; kept")).isValid());
}

// The window's first layout asks every closed folder whether it has rows, for its arrow: answered
// from its feeds, its rows are made when it opens.
void TestServicesOutline::closedFolderArrowsNeedNoRows() {
    SourceListFixture f;
    Seed seed(f);
    // Stored as closed, so that nothing restores the expansion and opens the folder when the view
    // is set up.
    seed.tech->setIs_expanded(false);
    seed.account->addFeedFolderWithTitle(QStringLiteral("Empty"), 3, QStringLiteral("empty"));
    QVERIFY(f.save());
    // A plain view instead of an Outline, whose constructor expands the tree and would build the
    // very rows that must not exist here.
    QTreeView view;
    ServicesOutlineViewController controller(&view, false, false, {seed.account});
    view.resize(300, 600);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QModelIndex tech, empty;
    const QModelIndex feeds = controller.index(0, 0, QModelIndex());
    // The loop reads just the rows directly under the account; going deeper would build the closed
    // folder's rows and spoil the test.
    for (int r = 0; r < controller.rowCount(feeds); ++r) {
        const QModelIndex row = controller.index(r, 0, feeds);
        if (row.data().toString() == QLatin1String("Tech"))
            tech = row;
        else if (row.data().toString() == QLatin1String("Empty"))
            empty = row;
    }
    QVERIFY(tech.isValid() && empty.isValid());
    QVERIFY(!view.isExpanded(tech));
    QVERIFY(controller.hasChildren(tech));
    // An empty folder has to answer that it has no children, so that it shows no arrow leading to
    // nothing.
    QVERIFY(!controller.hasChildren(empty));
    // The index carries its tree node as internal pointer, and the node tells whether its children
    // have been made.
    QVERIFY(!static_cast<QVServicesTreeNode*>(tech.internalPointer())->hasBuiltChildNodes());
    // Nor does a reload (a selection's): the feeds come when the folder opens, those added meanwhile too.
    f.feed(seed.account, QStringLiteral("Beta"), 0, seed.tech);
    controller.reloadNodes();
    QVERIFY(!static_cast<QVServicesTreeNode*>(tech.internalPointer())->hasBuiltChildNodes());
    view.expand(tech);
    // Alpha, Beta and Gamma: the feed added while the folder was closed is there on opening, in
    // its sorted place.
    QCOMPARE(controller.rowCount(tech), 3);
    QCOMPARE(controller.index(0, 0, tech).data().toString(), QStringLiteral("Alpha"));
    QCOMPARE(controller.index(1, 0, tech).data().toString(), QStringLiteral("Beta"));
    QCOMPARE(controller.rowCount(empty), 0);
}

void TestServicesOutline::everyKindOfRowHasItsIcon_data() {
    // The kind chooses which object is made for the row. For an account the id is its service type
    // written as text.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("id"); // folder id, or the account's service type
    QTest::addColumn<QString>("icon");
    // These folder ids have an icon of their own, named after them: "hot" has to give
    // "hotTemplate".
    for (const char* id :
         {"unread", "archive", "starred", "article", "image", "video", "shared", "private", "hot", "sparks"})
        QTest::addRow("folder %s", id) << "folder" << id << QStringLiteral("%1Template").arg(id);
    QTest::newRow("folder of the user") << "folder"
                                        << "inbox"
                                        << "folderTemplate";
    QTest::newRow("feed folder") << "feedFolder"
                                 << "feed-folder"
                                 << "folderTemplate";
    QTest::newRow("smart stream") << "feedFolder"
                                  << "smart-stream"
                                  << "smart-streamTemplate";
    QTest::newRow("feed") << "feed" << QString() << "defaultFaviconRSS";
    QTest::newRow("smart folder") << "smartFolder" << QString() << "smartFolderTemplate";
    QTest::newRow("tag") << "tag" << QString() << "tagTemplate";
    // Each number is a service type as the account stores it, with the icon of its row.
    const QList<QPair<int, const char*>> services{{0, "smartFoldersTemplate"}, {1, "instapaperTemplate"},
                                                  {2, "pocketTemplate"},       {4, "pinboardTemplate"},
                                                  {6, "newsBlurTemplate"},     {7, "localRSSTemplate"},
                                                  {8, "feverTemplate"},        {9, "feedWranglerTemplate"},
                                                  {10, "feedbinTemplate"},     {11, "feedlyTemplate"}};
    for (const auto& [type, icon] : services)
        QTest::addRow("account of type %d", type) << "account" << QString::number(type) << icon;
}

void TestServicesOutline::everyKindOfRowHasItsIcon() {
    QFETCH(QString, kind);
    QFETCH(QString, id);
    QFETCH(QString, icon);
    SourceListFixture f;
    // An account row is tested with its own service type, a tag with type 4, and the other kinds
    // under the built-in feed reader.
    Account* account = kind == u"account" ? f.account(id.toInt(), QStringLiteral("icons"))
                       : kind == u"tag"   ? f.account(4, QStringLiteral("icons"))
                                          : f.feedAccount();
    account->setTitle(QStringLiteral("Owner"));
    account->setIs_expanded(true);
    // A Fever account lists its sparks only when it syncs them.
    if (id == u"sparks")
        account->preferences()->setValueForKey(true, QStringLiteral("syncFeverSparks"));
    if (kind == u"folder")
        account->addFolderWithTitle(QStringLiteral("Row"), 0, id);
    else if (kind == u"feedFolder")
        account->addFeedFolderWithTitle(QStringLiteral("Row"), 0, id);
    else if (kind == u"feed")
        f.feed(account, QStringLiteral("Row"));
    else if (kind == u"smartFolder")
        f.smartFolder(account, QStringLiteral("Row"));
    else if (kind == u"tag")
        f.token(account, QStringLiteral("Row"), 1);
    QVERIFY(f.save());
    Outline outline({account});
    // A tag has a row only while tags are shown, so without this switch "Owner/Row" would not be
    // found.
    if (kind == u"tag")
        outline.controller.setDisplayTokens(true);
    const QModelIndex row =
        outline.find(kind == u"account" ? QStringLiteral("Owner") : QStringLiteral("Owner/Row"));
    QVERIFY(row.isValid());
    QCOMPARE(row.data(ServicesOutlineViewController::IconNameRole).toString(), icon);
    // The name alone proves little: a missing image would still have one. So the icon is also
    // taken from the model and drawn.
    const QIcon shown = row.data(Qt::DecorationRole).value<QIcon>();
    QVERIFY2(!shown.isNull(), qPrintable(icon));
    const QImage image = shown.pixmap(QSize(32, 32)).toImage();
    QCOMPARE(image.size(), QSize(32, 32));
    // Drawn, not blank.
    bool inked = false;
    // One pixel that is not fully transparent is enough, and both loops stop at the first.
    for (int y = 0; y < image.height() && !inked; ++y)
        for (int x = 0; x < image.width() && !inked; ++x)
            inked = qAlpha(image.pixel(x, y)) > 0;
    QVERIFY(inked);
}

void TestServicesOutline::insertionUnderACollapsedAccount() {
    SourceListFixture f;
    Seed seed(f);
    QVERIFY(f.save());
    Outline outline({seed.account});
    const QModelIndex account = outline.find(QStringLiteral("Feeds"));
    // Collapsed before the log and the spy are attached, so what they record comes from the reload
    // alone.
    outline.view.collapse(account);
    ChangeLog log(&outline.controller);
    QSignalSpy changed(&outline.controller, &QAbstractItemModel::dataChanged);
    FeedFolder* zoo = seed.account->addFeedFolderWithTitle(QStringLiteral("Zoo"), 3, QStringLiteral("zoo"));
    // Stored as expanded although its account is closed: restoring this carelessly could open rows
    // the user has closed.
    zoo->setIs_expanded(true);
    QVERIFY(f.save());
    outline.controller.reloadNodesOfAccount(seed.account);
    QCOMPARE(log.events, (QStringList{"insert Feeds 3"}));
    // The account row is redrawn; nothing is expanded behind the user's back.
    const bool accountRedrawn = std::any_of(changed.begin(), changed.end(), [&](const QList<QVariant>& args) {
        // Looks for a change signal that starts at the account row; signals for other rows are
        // passed over.
        return args.at(0).toModelIndex() == account;
    });
    QVERIFY(accountRedrawn);
    QVERIFY(!outline.view.isExpanded(account));
    QVERIFY(!outline.view.isExpanded(outline.find(QStringLiteral("Feeds/Zoo"))));
}

void TestServicesOutline::rowBackgroundFollowsTheTheme_data() {
    QTest::addColumn<int>("themeIndex");
    QTest::newRow("Light") << 0;
    QTest::newRow("Dark") << 1;
}

void TestServicesOutline::rowBackgroundFollowsTheTheme() {
    QFETCH(int, themeIndex);
    SourceListFixture f;
    Seed seed(f);
    QVERIFY(f.save());
    Outline outline({seed.account});
    QVERIFY(outline.show());
    // The theme manager takes its theme from this setting, so the reset has to follow the write
    // for the new colour to be used.
    UserDefaults::standardUserDefaults().setInteger(themeIndex, QStringLiteral("ArticleThemeIndex"));
    QVColorThemeManager::sharedManager().resetColorTheme();
    const QColor background = QVColorThemeManager::sharedManager().colorForKey("background-color", "Sidebar");
    QVERIFY(background.isValid());
    const QImage image = outline.view.viewport()->grab().toImage();
    for (const QString& path : {QStringLiteral("Feeds"), QStringLiteral("Feeds/One")}) {
        const QRect rect = outline.view.visualRect(outline.find(path));
        // Samples a point 2 pixels inside the row's corner, clear of icon and title. An account
        // row and an ordinary row are both checked, as they differ in look.
        QCOMPARE(image.pixelColor(rect.left() + 2, rect.top() + 2).rgb(), background.rgb());
    }
}

void TestServicesOutline::errorMarkerShowsTheSyncError() {
    SourceListFixture f;
    Seed seed(f);
    QVERIFY(f.save());
    Outline outline({seed.account});
    QVERIFY(outline.show());
    const QModelIndex account = outline.find(QStringLiteral("Feeds"));
    const QRect rect = outline.view.visualRect(account);
    // Sends the viewport a tooltip event directly instead of waiting for the pointer to rest, and
    // answers the tip that appears as plain text, or an empty text if none does.
    auto tooltipAt = [&](const QPoint& pos) {
        QToolTip::hideText(); // fades out: wait until it is gone
        // A tip that will not go away gives a text of its own, so a check for "no tooltip" fails
        // rather than reading the old tip.
        if (!QTest::qWaitFor([] { return !QToolTip::isVisible(); }))
            return QStringLiteral("<tooltip stays>");
        QHelpEvent help(QEvent::ToolTip, pos, outline.view.viewport()->mapToGlobal(pos));
        QApplication::sendEvent(outline.view.viewport(), &help);
        // The tip is rich text; read through a document, its escaped characters come out as the
        // user sees them. "Tech <News>" survives only if it was escaped, as otherwise <News> would
        // be taken for a tag.
        QTextDocument shown;
        shown.setHtml(QToolTip::isVisible() ? QToolTip::text() : QString());
        return shown.toPlainText();
    };

    // Without an error a click on the marker's place does nothing, nor does hovering it.
    const QPoint marker = QVServicesHeaderCellView::errorMarkerRect(rect).center();
    // Clicked before an error is set, to show that the marker's place is dead while there is no
    // marker.
    QTest::mouseClick(outline.view.viewport(), Qt::LeftButton, {}, marker);
    for (QWidget* w : QApplication::topLevelWidgets())
        QVERIFY(!qobject_cast<QMessageBox*>(w) || !w->isVisible());
    QVERIFY(tooltipAt(marker).isEmpty());

    // A built-in reader's run in which feeds failed: the marker's tooltip names them and why.
    const QString details = QStringLiteral("Tech <News>: Expected status code in (200-299), got 500\n"
                                           "Local: Could not connect to the server.");
    // Set directly on the account; the row answers it at once through its role, without a reload.
    seed.account->setSyncError(Error::make(QStringLiteral("com.corvalen.Skimlark"), 100,
                                           QStringLiteral("2 of 3 feeds could not be updated"), details));
    QVERIFY(account.data(ServicesOutlineViewController::SyncErrorRole).isValid());
    const QString tip = tooltipAt(marker);
    QVERIFY2(tip.contains(QStringLiteral("2 of 3 feeds could not be updated")), qPrintable(tip));
    // Checked line by line, so that the way the tip breaks its lines does not matter.
    for (const QString& line : details.split(u'\n'))
        QVERIFY2(tip.contains(line), qPrintable(tip));
    // Only the marker explains the error; the title part of the row does not.
    QVERIFY(tooltipAt(QPoint(rect.left() + 30, rect.center().y())).isEmpty());

    // The click returns while the message box is open, so the box is searched for among the
    // top-level windows.
    QTest::mouseClick(outline.view.viewport(), Qt::LeftButton, {}, marker);
    QMessageBox* box = nullptr;
    QVERIFY(QTest::qWaitFor([&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* b = qobject_cast<QMessageBox*>(w); b && b->isVisible())
                box = b;
        return box != nullptr;
    }));
    QCOMPARE(box->text(), QStringLiteral("2 of 3 feeds could not be updated"));
    QCOMPARE(box->informativeText(), details);
    QCOMPARE(box->buttons().size(), 1);
    // Closed here so that it does not stay on screen for the tests that follow.
    box->close();
}

void TestServicesOutline::errorMarkerFollowsTheSyncAtOnce_data() {
    QTest::addColumn<QString>("before"); // the account's error before the run; empty for none
    QTest::addColumn<QString>("after");  // the error the run ends with; empty for a good run
    QTest::newRow("a failed run sets the marker") << QString() << "2 of 5 feeds could not be updated";
    QTest::newRow("a good run clears it") << "2 of 5 feeds could not be updated" << QString();
    QTest::newRow("another failure replaces it") << "Could not connect to the server."
                                                 << "2 of 5 feeds could not be updated";
}

void TestServicesOutline::errorMarkerFollowsTheSyncAtOnce() {
    QFETCH(QString, before);
    QFETCH(QString, after);
    const auto error = [](const QString& text) {
        return text.isEmpty() ? Error() : Error::make(QStringLiteral("com.corvalen.Skimlark"), 100, text);
    };
    SourceListFixture f;
    Seed seed(f);
    // The earlier error is in place before the outline is built, so the row starts with the marker
    // of the "before" column.
    seed.account->setSyncError(error(before));
    QVERIFY(f.save());
    Outline outline({seed.account});
    QVERIFY(outline.show());
    const QModelIndex account = outline.find(QStringLiteral("Feeds"));
    const QRect marker = QVServicesHeaderCellView::errorMarkerRect(outline.view.visualRect(account));
    // Reads the row through its index, as the view does, so the test compares what is shown and
    // not what the account holds.
    const auto shownError = [&] {
        const QVariant shown = account.data(ServicesOutlineViewController::SyncErrorRole);
        return shown.isValid() ? shown.value<Error>().localizedDescription() : QString();
    };
    QCOMPARE(shownError(), before);

    // What the row says each time the view is told to redraw it, and each time its marker is painted.
    QStringList announced, painted;
    // Keeps the signals whose rows include the account and whose roles include the sync error. An
    // empty role list means that anything may have changed, so it counts too.
    connect(&outline.controller, &QAbstractItemModel::dataChanged,
            [&](const QModelIndex& from, const QModelIndex& to, const QList<int>& roles) {
                if (from.parent() == account.parent() && from.row() <= account.row() &&
                    account.row() <= to.row() &&
                    (roles.isEmpty() || roles.contains(ServicesOutlineViewController::SyncErrorRole)))
                    announced.append(shownError());
            });
    struct PaintWatch : QObject {
        std::function<void(const QRegion&)> onPaint;
        // Answers false, so the viewport still paints as usual after the watcher has looked.
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Paint)
                onPaint(static_cast<QPaintEvent*>(event)->region());
            return false;
        }
    } watch;
    // Assigned before the filter is installed, because the filter calls it on the first paint.
    // Paints that miss the marker are left out, so a redraw elsewhere does not count.
    watch.onPaint = [&](const QRegion& region) {
        if (region.intersects(marker))
            painted.append(shownError());
    };
    outline.view.viewport()->installEventFilter(&watch);

    // The run ends through the sync manager, as in the program; no pointer or key event follows.
    QVSyncManager manager;
    // The manager needs a context, a network that counts as reachable, and a factory for its
    // operations before it is asked to sync. The factory hands out operations that just end with
    // the chosen error.
    manager.setManagedObjectContext(f.main.get());
    manager.setReachabilityCheck([] { return true; });
    const Error ending = error(after);
    manager.setOperationFactory([&](Account* a) -> std::shared_ptr<SyncOperation> {
        return std::make_shared<EndingSync>(a, ending);
    });
    manager.syncAccounts({seed.account});
    // Waits with the event loop running, so that what the end of the run sends to this thread is
    // delivered. The queue is then waited for as well, before the locals used by the factory go.
    QVERIFY(QTest::qWaitFor([&] { return !seed.account->isSyncing(); }, 30000));
    manager.syncQueue().waitUntilAllOperationsAreFinished();

    QCOMPARE(shownError(), after);
    QVERIFY2(!announced.isEmpty(), "the account row's change was not announced");
    // In-between signals may come; what counts is that the last one already finds the new error in
    // the row.
    QCOMPARE(announced.last(), after);
    // Painting follows later from the event loop, so this check is repeated. The collected texts
    // are printed if it fails.
    QTRY_VERIFY2(painted.contains(after), qPrintable(painted.join(u'|')));
    outline.view.viewport()->removeEventFilter(&watch);
}

void TestServicesOutline::storeReadAfreshInFewStatements() {
    // Every object a fault and the counts not taken yet, as at a start: the outline shows each row
    // with its unread count, and reads no more statements for many feeds than for a few.
    QList<quint64> reads;
    // The size is both the number of folders and of feeds in each: 1, 9 and 36 feeds. If a
    // statement were needed for each feed, the three counts would grow apart.
    for (int size : {1, 3, 6}) {
        SourceListFixture f;
        Account* account = f.feedAccount();
        account->setIs_expanded(true);
        // The account row itself shows no count, so it is expected with 0.
        QStringList expected{QStringLiteral("Feeds 0")};
        auto addStories = [&](Feed* feed, int unread) {
            // Runs once more than `unread`: for 2, stories 0 and 1 stay unread and story 2 is
            // read. Even a feed with nothing unread so has a story that must not be counted.
            for (int n = 0; n <= unread; ++n) { // and one read
                auto* story = f.main->insertNewObject<Bookmark>(QStringLiteral("FeedStory"));
                story->setToOne(QStringLiteral("feed"), feed);
                story->ManagedObject::setValueForKey(n == unread, QStringLiteral("is_archived"));
            }
        };
        for (int i = 0; i < size; ++i) {
            const QString title = QStringLiteral("Folder %1").arg(i);
            FeedFolder* folder =
                account->addFeedFolderWithTitle(title, i, QStringLiteral("folder-%1").arg(i));
            QStringList feeds;
            int sum = 0;
            for (int j = 0; j < size; ++j) {
                const QString feedTitle = QStringLiteral("Feed %1.%2").arg(i).arg(j);
                // Feed j of folder i gets i + j unread stories. With size 3, folder 1 has 1, 2 and
                // 3, so its own row has to show 6.
                addStories(f.feed(account, feedTitle, j, folder), i + j);
                feeds.append(QStringLiteral("Feeds/%1/%2 %3").arg(title, feedTitle).arg(i + j));
                sum += i + j;
            }
            // The folder's line goes in before its feeds, as the walk below meets a parent before
            // its children; the sum is known only after the inner loop.
            expected.append(QStringLiteral("Feeds/%1 %2").arg(title).arg(sum));
            expected += feeds;
        }
        addStories(f.feed(account, QStringLiteral("Loose"), size), 2);
        expected.append(QStringLiteral("Feeds/Loose 2"));
        QVERIFY(f.save());

        // A new context on the same coordinator holds no objects yet, so what the outline shows
        // has to be read from the store.
        ManagedObjectContext fresh(ManagedObjectContext::ConcurrencyType::MainQueue);
        fresh.setPersistentStoreCoordinator(f.coordinator.get());
        // The counts are kept for accounts in general and not in a context, so the new context
        // alone would not make them be taken again.
        Account::dropUnreadFeedCounts();
        auto* again = dynamic_cast<Account*>(fresh.existingObjectWithID(account->objectID()));
        QVERIFY(again);
        // Taken after the account has been looked up, so that this lookup is not charged to the
        // outline.
        const quint64 before = f.coordinator->firstStore()->selectCount();
        Outline outline({again});
        QStringList shown;
        // Asks for the title and the count of each row, which is what drawing the outline would
        // need.
        std::function<void(const QModelIndex&)> walk = [&](const QModelIndex& parent) {
            for (int r = 0; r < outline.controller.rowCount(parent); ++r) {
                const QModelIndex row = outline.controller.index(r, 0, parent);
                shown.append(
                    QStringLiteral("%1 %2")
                        .arg(pathOf(row))
                        .arg(row.data(ServicesOutlineViewController::BookmarkCountRole).toLongLong()));
                walk(row);
            }
        };
        walk(QModelIndex());
        reads.append(f.coordinator->firstStore()->selectCount() - before);
        QCOMPARE(shown, expected);
    }
    // Compared with each other and not with a fixed number: the rule is that the count does not
    // depend on how many feeds there are.
    QCOMPARE(reads.at(1), reads.at(0));
    QCOMPARE(reads.at(2), reads.at(0));
}

void TestServicesOutline::countsFollowMergedSaves_data() {
    // Gamma starts with three unread stories and Alpha with none; the expected counts are those
    // after the save.
    QTest::addColumn<int>("added");            // new unread stories of Alpha
    QTest::addColumn<bool>("read");            // one of Gamma's unread stories read
    QTest::addColumn<bool>("deleted");         // one of Gamma's unread stories deleted
    QTest::addColumn<QList<qint64>>("counts"); // Alpha, Gamma, Tech, RSS News
    QTest::newRow("adds") << 3 << false << false << QList<qint64>{3, 3, 6, 6};
    QTest::newRow("reads") << 0 << true << false << QList<qint64>{0, 2, 2, 2};
    QTest::newRow("deletes") << 0 << false << true << QList<qint64>{0, 2, 2, 2};
    // Alpha gains 3, Gamma loses one read and one deleted of its 3 and keeps 1, so the folder and
    // the smart folder both show 4.
    QTest::newRow("adds, reads and deletes") << 3 << true << true << QList<qint64>{3, 1, 4, 4};
}

void TestServicesOutline::countsFollowMergedSaves() {
    QFETCH(int, added);
    QFETCH(bool, read);
    QFETCH(bool, deleted);
    QFETCH(QList<qint64>, counts);
    SourceListFixture f;
    Seed seed(f);
    Account* smart = f.account(0); // with its starter smart folders, "RSS News" among them
    smart->setTitle(QStringLiteral("Smart Folders"));
    smart->setIs_expanded(true);
    // Takes the context as a parameter, because the same helper seeds the shown context and later
    // adds stories in the sync's own. The account and feed passed in must belong to that context.
    auto story = [](ManagedObjectContext* context, Account* account, Feed* feed, bool isRead) {
        auto* b = context->insertNewObject<Bookmark>(FeedStory::EntityName);
        b->setToOne(QStringLiteral("account"), account);
        b->setToOne(QStringLiteral("feed"), feed);
        b->setValueForKey(isRead, QStringLiteral("is_archived")); // as a sync maps it
        return b;
    };
    // Gamma: three unread stories and one read.
    QList<ManagedObjectID> unread;
    for (int i = 0; i < 3; ++i)
        unread.append(story(f.main.get(), seed.account, seed.gamma, false)->objectID());
    story(f.main.get(), seed.account, seed.gamma, true);
    QVERIFY(f.save());

    Outline outline({smart, seed.account});
    QVERIFY(outline.show());
    const QStringList paths{QStringLiteral("Feeds/Tech/Alpha"), QStringLiteral("Feeds/Tech/Gamma"),
                            QStringLiteral("Feeds/Tech"), QStringLiteral("Smart Folders/RSS News")};
    auto shownCounts = [&] {
        QList<qint64> out;
        for (const QString& path : paths)
            out.append(
                outline.find(path).data(ServicesOutlineViewController::BookmarkCountRole).toLongLong());
        return out;
    };
    // Checked before the sync, so the counts are known to be taken already. What follows tests
    // that they are updated and not that they are read for the first time.
    QCOMPARE(shownCounts(), (QList<qint64>{0, 3, 3, 3}));
    // The rows the view is told to paint again.
    QSet<QString> repainted;
    connect(&outline.controller, &QAbstractItemModel::dataChanged,
            [&](const QModelIndex& from, const QModelIndex& to) {
                // A signal may cover several rows of one parent, so each row in its range is
                // noted.
                for (int r = from.row(); r <= to.row(); ++r)
                    repainted.insert(pathOf(from.siblingAtRow(r)));
            });

    // The sync: its own context on a worker, saved into the shown one.
    auto child = f.child();
    child->setMergePolicy(ManagedObjectContext::MergePolicy::MergeByPropertyObjectTrump);
    // Ids are taken here because the worker must use the child's own objects and not those of the
    // shown context.
    const ManagedObjectID accountID = seed.account->objectID(), alphaID = seed.alpha->objectID();
    QVERIFY(ModelFixture::inChild(child.get(), [&] {
        auto* account = dynamic_cast<Account*>(child->existingObjectWithID(accountID));
        auto* alpha = dynamic_cast<Feed*>(child->existingObjectWithID(alphaID));
        for (int i = 0; i < added; ++i)
            story(child.get(), account, alpha, false);
        // Reads the first unread story and deletes the second, so the row that does both changes
        // two different stories.
        if (read)
            child->existingObjectWithID(unread.at(0))->setValueForKey(true, QStringLiteral("is_archived"));
        if (deleted)
            child->deleteObject(child->existingObjectWithID(unread.at(1)));
        // Saved as a sync saves: into the shown context, which then writes the store.
        Error error;
        QVERIFY2(child->save(&error), qPrintable(error.debugDescription()));
        // The shown context is saved on its own thread, and the worker waits for it, so both saves
        // are done when the block ends.
        f.main->performAndWait([&] { QVERIFY2(f.main->save(&error), qPrintable(error.debugDescription())); });
    }));
    // The rows may catch up a little after the save, so the counts are asked for until they match.
    QTRY_COMPARE(shownCounts(), counts);
    // Right counts are not enough: the view must also be told. The check covers all four rows,
    // even Gamma in the "adds" row, where its count stays 3.
    for (const QString& path : paths)
        QTRY_VERIFY2(repainted.contains(path), qPrintable(path));
}

// Selecting a source clears the selection marks of its articles, those of other sources stay; the
// marks are looked for on the articles the context holds, so none of the source's others is made.
void TestServicesOutline::selectingClearsItsArticlesSelectionMarks() {
    SourceListFixture f;
    Account* a = f.feedAccount();
    a->setIs_expanded(true);
    Folder* inbox = a->addFolderWithTitle(QStringLiteral("Inbox"), 0, QStringLiteral("inbox"));
    Folder* later = a->addFolderWithTitle(QStringLiteral("Later"), 1, QStringLiteral("later"));
    Feed* quiet = f.feed(a, QStringLiteral("Quiet"), 2);
    // Thirty articles, well over the margin of 10 allowed further down, so making them all on
    // selection would be noticed.
    f.file(a, inbox, 30);
    f.file(a, later, 2);
    for (int i = 0; i < 3; ++i) {
        auto* s = f.main->insertNewObject<FeedStory>(FeedStory::EntityName);
        // A feed holds its articles through stories, not through bookmarks as folders do, so both
        // kinds of source are covered.
        s->setFeed(quiet);
        s->setToOne(QStringLiteral("account"), a);
    }
    QVERIFY(f.save());
    ManagedObjectContext fresh(ManagedObjectContext::ConcurrencyType::MainQueue);
    fresh.setPersistentStoreCoordinator(f.coordinator.get());
    // Takes one article id from the source's relationship, whichever comes first, and answers the
    // new context's object for it. The source must have at least one article. The object is
    // registered there, so the outline can find its mark.
    const auto one = [&](ManagedObject* source, const QString& key) {
        return static_cast<Bookmark*>(fresh.objectWithID(*source->toManyIDs(key).cbegin()));
    };
    Bookmark* inInbox = one(inbox, QStringLiteral("bookmarks"));
    Bookmark* inLater = one(later, QStringLiteral("bookmarks"));
    Bookmark* inQuiet = one(quiet, QStringLiteral("stories"));
    // The marks are set on the new context's objects, the same ones that the outline works with.
    for (Bookmark* b : {inInbox, inLater, inQuiet})
        b->setIsSelected(true);
    Outline outline({static_cast<Account*>(fresh.objectWithID(a->objectID()))});
    // Counted after the outline has been built, so its own accounts and folders are already
    // included.
    const qsizetype held = fresh.registeredObjects().size();

    outline.select(QStringLiteral("Feeds/Inbox"));
    QVERIFY(!inInbox->isSelected());
    QVERIFY(inLater->isSelected());
    QVERIFY(inQuiet->isSelected());
    // Selecting may register a few objects, but not the other 29 articles of the folder.
    QVERIFY(fresh.registeredObjects().size() < held + 10);
    outline.select(QStringLiteral("Feeds/Quiet"));
    QVERIFY(!inQuiet->isSelected());
    // Still marked after both selections, since its folder was not selected in this test.
    QVERIFY(inLater->isSelected());
}

QTEST_MAIN(TestServicesOutline)
#include "tst_servicesoutline.moc"
