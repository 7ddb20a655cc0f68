#include "BookmarksPanelViewControllerDelegate.h"
#include "MenuTags.h"
#include "NotificationCenter.h"
#include "QVMenuHelper.h"
#include "ServicesOutlineViewController.h"
#include "ServicesPanelViewController.h"
#include "SourceListFixture.h"
#include "UserDefaults.h"

#include <QMenu>
#include <QMenuBar>
#include <QTreeView>
#include <QtTest>

namespace {

// The article list as the panel drives it: every call, in order.
struct RecordingList : BookmarksPanelViewControllerDelegate {
    void selectFolder(ManagedObject* folder, bool animated, const QString& subtype) override {
        const QString title =
            folder ? folder->valueForKey(QStringLiteral("title")).toString() : QStringLiteral("null");
        calls.append(QStringLiteral("select %1 %2 %3").arg(title).arg(animated).arg(subtype).trimmed());
    }
    void selectFirstIfNoSelection() override { calls.append(QStringLiteral("first")); }
    void prepareTableSections() override {}
    void clearSelectionFlagFromBookmarksNotSelected() override { calls.append(QStringLiteral("clear")); }
    void tableViewDidDoubleClicked(QObject*) override {}
    void markItemsIsArchived(const QList<Bookmark*>&, bool, std::function<void()>) override {}
    void markItemsIsFavorited(const QList<Bookmark*>&, bool) override {}
    void markItemsIsShared(const QList<Bookmark*>&, bool) override {}
    bool hasBookmarkItem() override { return false; }
    QStringList calls;
};

// Counts the posts of one notification while alive.
struct PostCounter {
    explicit PostCounter(const QString& name) {
        token = NotificationCenter::defaultCenter().addObserver(name, nullptr, nullptr,
                                                                [this](const Notification& n) {
                                                                    ++count;
                                                                    objects.append(n.object());
                                                                });
    }
    ~PostCounter() { NotificationCenter::defaultCenter().removeObserver(token); }
    NotificationCenter::Token token;
    int count = 0;
    QVariantList objects;
};

// Feeds (row 0, an account row), Inbox (1), feed Quiet (2), feed Silent (3).
struct Pane {
    explicit Pane(SourceListFixture& f) {
        Account* a = f.feedAccount();
        a->setIs_expanded(true);
        a->addFolderWithTitle(QStringLiteral("Inbox"), 0, QStringLiteral("inbox"));
        f.feed(a, QStringLiteral("Quiet"), 1);
        f.feed(a, QStringLiteral("Silent"), 2);
        QVERIFY(f.save());
        account = a;
        outline = std::make_unique<ServicesOutlineViewController>(&view, false, false, QList<Account*>{a});
        view.expandAll();
    }
    void makePanel() {
        panel = std::make_unique<ServicesPanelViewController>(outline.get(), &list, nullptr,
                                                              UserDefaults::standardUserDefaults());
    }
    void select(int row) {
        QModelIndex index = outline->index(0, 0);
        for (int r = 0; r < row; ++r)
            index = view.indexBelow(index);
        view.selectionModel()->select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    QString selectedTitle() const {
        QVServicesTreeNode* node = outline->selectedNode();
        return node ? node->representedObject()->valueForKey(QStringLiteral("title")).toString() : QString();
    }
    Account* account = nullptr;
    QTreeView view;
    std::unique_ptr<ServicesOutlineViewController> outline;
    RecordingList list;
    std::unique_ptr<ServicesPanelViewController> panel;
};

} // namespace

class TestServicesPanel : public QObject {
    Q_OBJECT
private slots:
    void restoreSelection_data();
    void restoreSelection();
    void selectionDirection_data();
    void selectionDirection();
    void unreadFilterToggledTwice();
    void reloadWithNothingSelected();
    void batchReportsShareAReload();
    void tokenDisplayToggle();
    void contextMenuCopiesFolderMenu();
};

void TestServicesPanel::restoreSelection_data() {
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<QString>("selected");
    QTest::addColumn<QStringList>("calls");
    QTest::newRow("no value") << QVariant() << QString() << QStringList();
    QTest::newRow("account row") << QVariant(0) << QString() << QStringList();
    QTest::newRow("beyond last row") << QVariant(4) << QString() << QStringList();
    QTest::newRow("none selected") << QVariant(-1) << QString() << QStringList();
    QTest::newRow("feed row") << QVariant(2) << QStringLiteral("Quiet") << QStringList{"select Quiet 0"};
}

void TestServicesPanel::restoreSelection() {
    QFETCH(QVariant, stored);
    QFETCH(QString, selected);
    QFETCH(QStringList, calls);
    SourceListFixture f;
    Pane pane(f);
    UserDefaults::standardUserDefaults().setObject(stored, QStringLiteral("FolderSelectionIndex"));
    pane.makePanel();
    // The row is chosen only after the current pass of the event loop.
    QVERIFY(!pane.outline->selectedNode());
    QCoreApplication::processEvents();
    QCOMPARE(pane.selectedTitle(), selected);
    QCOMPARE(pane.list.calls, calls);
}

void TestServicesPanel::selectionDirection_data() {
    QTest::addColumn<int>("direction");
    QTest::addColumn<QString>("call");
    QTest::newRow("0") << 0 << QStringLiteral("select Silent 0");
    QTest::newRow("1") << 1 << QStringLiteral("select Silent 1 fromLeft");
    QTest::newRow("2") << 2 << QStringLiteral("select Silent 1 fromRight");
    QTest::newRow("-1") << -1 << QStringLiteral("select Silent 1 fromRight");
}

void TestServicesPanel::selectionDirection() {
    QFETCH(int, direction);
    QFETCH(QString, call);
    SourceListFixture f;
    Pane pane(f);
    pane.makePanel();
    pane.select(3);
    pane.list.calls.clear();
    pane.panel->selectionDidChanged(direction);
    QCOMPARE(pane.list.calls, QStringList{call});
}

void TestServicesPanel::unreadFilterToggledTwice() {
    SourceListFixture f;
    Pane pane(f);
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    defaults.setBool(false, QStringLiteral("DisplayUnreadItemsOnly"));
    pane.makePanel();
    pane.select(2);
    // Moving down from nothing is not animated; moving down from a row slides in from the left.
    pane.select(3);
    QCOMPARE(pane.list.calls, (QStringList{"select Quiet 0", "select Silent 1 fromLeft"}));
    pane.select(2);
    QCOMPARE(pane.list.calls.last(), QStringLiteral("select Quiet 1 fromRight"));
    pane.list.calls.clear();

    pane.panel->toggleUnreadFilter();
    QVERIFY(defaults.boolForKey(QStringLiteral("DisplayUnreadItemsOnly")));
    QVERIFY(pane.outline->displayUnreadItemsOnly());
    QCOMPARE(pane.list.calls, (QStringList{"clear", "select Quiet 0"}));

    pane.list.calls.clear();
    pane.panel->toggleUnreadFilter();
    QVERIFY(!defaults.boolForKey(QStringLiteral("DisplayUnreadItemsOnly")));
    QVERIFY(!pane.outline->displayUnreadItemsOnly());
    QCOMPARE(pane.list.calls, (QStringList{"clear", "select Quiet 0"}));
    QCOMPARE(pane.selectedTitle(), QStringLiteral("Quiet"));
}

void TestServicesPanel::reloadWithNothingSelected() {
    SourceListFixture f;
    Pane pane(f);
    pane.makePanel();
    Account* a = pane.account;
    f.feed(a, QStringLiteral("Loud"), 3);
    QVERIFY(f.save());
    {
        PostCounter dock(QStringLiteral("QVDockIconNeedsUpdateNotification"));
        pane.panel->reloadAccount(a);
        QCOMPARE(pane.list.calls, QStringList{"select null 0"});
        QCOMPARE(dock.count, 1);
        QCOMPARE(dock.objects.first(), QVariant());
        QCOMPARE(pane.outline->rowCount(pane.outline->index(0, 0)), 4);
    }
    pane.list.calls.clear();
    pane.select(4);
    pane.list.calls.clear();
    PostCounter dock(QStringLiteral("QVDockIconNeedsUpdateNotification"));
    pane.panel->reloadAccounts();
    QCOMPARE(pane.list.calls, QStringList{"select Loud 0"});
    QCOMPARE(dock.count, 1);
}

// A sync reports every batch: the first report reloads the account's rows at once, the ones that
// follow it closely share one reload, made for each account still listed.
void TestServicesPanel::batchReportsShareAReload() {
    SourceListFixture f;
    Pane pane(f);
    Account* a = pane.account;
    Account* b = f.feedAccount(QStringLiteral("More"));
    b->setPos(1);
    QVERIFY(f.save());
    pane.outline->addAccount(b);
    pane.makePanel();
    // The rows under the account's row; -1 when it has none.
    const auto feedsOf = [&](Account* account) {
        for (int r = 0; r < pane.outline->rowCount(); ++r) {
            const QModelIndex row = pane.outline->index(r, 0);
            if (pane.outline->nodeForIndex(row)->representedObject() == account)
                return pane.outline->rowCount(row);
        }
        return -1;
    };
    QCOMPARE(feedsOf(a), 3);
    QCOMPARE(feedsOf(b), 0);
    PostCounter dock(QStringLiteral("QVDockIconNeedsUpdateNotification"));

    f.feed(a, QStringLiteral("Loud"), 3);
    QVERIFY(f.save());
    pane.panel->reloadAccountRows(a);
    QCOMPARE(feedsOf(a), 4);
    QCOMPARE(dock.count, 1);

    // No turn of the event loop between these reports and the first: they wait for its end.
    f.feed(a, QStringLiteral("Louder"), 4);
    f.feed(b, QStringLiteral("Elsewhere"), 0);
    QVERIFY(f.save());
    pane.panel->reloadAccountRows(a);
    pane.panel->reloadAccountRows(b);
    pane.panel->reloadAccountRows(a);
    QCOMPARE(feedsOf(a), 4);
    QCOMPARE(feedsOf(b), 0);
    QCOMPARE(dock.count, 1);
    QTRY_COMPARE(dock.count, 2);
    QCOMPARE(feedsOf(a), 5);
    QCOMPARE(feedsOf(b), 1);
    QVERIFY(pane.list.calls.isEmpty());

    // A sync's end has the waiting reports answered then.
    f.feed(b, QStringLiteral("Beyond"), 1);
    QVERIFY(f.save());
    pane.panel->reloadAccountRows(b);
    QCOMPARE(feedsOf(b), 1);
    pane.panel->reloadWaitingAccountRows();
    QCOMPARE(feedsOf(b), 2);
    QCOMPARE(dock.count, 3);

    // An account removed while its report waits is not reloaded: the other one is.
    f.feed(a, QStringLiteral("Loudest"), 5);
    f.feed(b, QStringLiteral("Further"), 2);
    QVERIFY(f.save());
    pane.panel->reloadAccountRows(a);
    pane.panel->reloadAccountRows(b);
    QCOMPARE(dock.count, 3);
    pane.panel->removeAccount(a);
    QTRY_COMPARE(dock.count, 4);
    QCOMPARE(feedsOf(a), -1);
    QCOMPARE(feedsOf(b), 3);
}

void TestServicesPanel::tokenDisplayToggle() {
    SourceListFixture f;
    Pane pane(f);
    pane.makePanel();
    PostCounter changed(QStringLiteral("QVTokenDisplayDidChangedNotification"));
    pane.panel->toggleTokenDisplay();
    QVERIFY(pane.outline->displayTokens());
    pane.panel->toggleTokenDisplay();
    QVERIFY(!pane.outline->displayTokens());
    QCOMPARE(changed.count, 2);
    QCOMPARE(changed.objects.first(), Notification::pointer(pane.outline.get()));
}

void TestServicesPanel::contextMenuCopiesFolderMenu() {
    SourceListFixture f;
    QMenuBar bar;
    QMenu* folder = bar.addMenu(QStringLiteral("&Folder"));
    // An item of another pane: its copy stands for it.
    QAction* sort = folder->addAction(QStringLiteral("Mark All as Read..."));
    sort->setProperty("skimlarkAction", QStringLiteral("markAllAsRead"));
    menutags::setTag(sort, 42);
    folder->addSeparator();
    QAction* edit = folder->addAction(QStringLiteral("Edit Folder..."));
    edit->setEnabled(false);
    QVMenuHelper::setMainMenu(&bar);
    Pane pane(f);
    pane.makePanel();
    QVMenuHelper::setMainMenu(nullptr);

    QCOMPARE(pane.panel->folderMenu(), folder);
    QMenu* copy = pane.panel->contextualMenu();
    QVERIFY(copy && copy != folder);
    QCOMPARE(pane.view.contextMenuPolicy(), Qt::CustomContextMenu);
    const QList<QAction*> items = copy->actions();
    QCOMPARE(items.size(), 3);
    QVERIFY(items[0] != sort);
    QCOMPARE(items[0]->text(), sort->text());
    QCOMPARE(items[0]->property("skimlarkAction").toString(), QStringLiteral("markAllAsRead"));
    QCOMPARE(menutags::tag(items[0]), 42);
    QVERIFY(items[1]->isSeparator());

    QSignalSpy sorted(sort, &QAction::triggered);
    QSignalSpy edited(edit, &QAction::triggered);
    items[0]->trigger();
    items[2]->trigger(); // the original is disabled: nothing runs
    QCOMPARE(sorted.count(), 1);
    QCOMPARE(edited.count(), 0);
}

QTEST_MAIN(TestServicesPanel)
#include "tst_servicespanel.moc"
