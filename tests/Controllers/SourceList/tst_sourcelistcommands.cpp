/*
 * Exercises the commands a source list offers on accounts, folders, feeds and smart folders,
 * driving a real outline and panel through Qt's test framework. Menus stands in for the
 * application's main menu, Sources fills a fixture with accounts and puts an outline and a panel
 * on them, and RecordingList notes what the panel tells the article list. A test selects or
 * right-clicks a row, validates or performs a command by its tag or action name, answers the
 * message box, then checks the outline, the context and the recorder. The tests declare the
 * fixture, then Menus, then the controllers, so the main menu is set while a panel lives and is
 * cleared after it.
 */
#include "BookmarksPanelViewControllerDelegate.h"
#include "MenuTags.h"
#include "QVMenuHelper.h"
#include "QVServicesOutlineView.h"
#include "ServicesOutlineViewController.h"
#include "ServicesPanelViewController.h"
#include "SourceListFixture.h"
#include "UserDefaults.h"

#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QtTest>

namespace {

// Stands in for the article list. The panel talks to it through the delegate interface; three of
// the calls leave a trace for the tests and the others do nothing.
struct RecordingList : BookmarksPanelViewControllerDelegate {
    void selectFolder(ManagedObject*, bool, const QString&) override { ++reloads; }
    void selectFirstIfNoSelection() override {}
    void prepareTableSections() override {}
    void clearSelectionFlagFromBookmarksNotSelected() override {}
    void tableViewDidDoubleClicked(QObject*) override {}
    void markItemsIsArchived(const QList<Bookmark*>&, bool, std::function<void()>) override {}
    void markItemsIsFavorited(const QList<Bookmark*>&, bool) override {}
    void markItemsIsShared(const QList<Bookmark*>&, bool) override {}
    bool hasBookmarkItem() override { return false; }
    void sourceDeletionStarted(ManagedObject* source) override { going.append(source); }
    void sourceDeletionEnded() override { ++deletionsEnded; }
    // Counts selectFolder calls whatever their arguments, so a test takes the number beforehand
    // and looks for a rise rather than a fixed total.
    int reloads = 0;
    // Sources announced as about to be deleted, in call order. The objects may be gone by the time
    // a test looks, so the pointers serve for comparison by address and must not be followed.
    QList<ManagedObject*> going;
    int deletionsEnded = 0;
};

// The main menu's View and Folder menus as the application tags them.
struct Menus {
    // Builds the bar and then registers it as the main menu, so whoever asks QVMenuHelper for it
    // finds the items already tagged. Tag 103 is used twice, under File and under Folder, and the
    // validation test relies on the two being treated differently.
    Menus() {
        QMenu* view = bar.addMenu(QStringLiteral("View"));
        add(view, "Show Folder List", "toggleTokenDisplay", 302);
        add(view, "Show Tag List", "toggleTokenDisplay", 303);
        add(view, "Hide Read Items", "toggleUnreadFilter", 304);
        QMenu* file = bar.addMenu(QStringLiteral("File"));
        add(file, "Add Smart Folder...", "addSmartFolder", 103);
        folder = bar.addMenu(QStringLiteral("Folder"));
        add(folder, "Mark All as Read...", "markAllAsRead", 401);
        add(folder, "Add Feed Subscription...", "addSubscription", 102);
        add(folder, "Add Smart Folder...", "addSmartFolder", 103);
        add(folder, "Edit Folder...", "editFolder", 403);
        folder->addSeparator();
        add(folder, "Previous Folder", "previousFolder", 404);
        add(folder, "Next Folder", "nextFolder", 405);
        folder->addSeparator();
        add(folder, "Sort Alphabetically", "sortAlphabetically", 406);
        add(folder, "Delete", "deleteFolder", 407);
        QVMenuHelper::setMainMenu(&bar);
    }
    // The bar is a member and dies with this object, so the global pointer to it has to be cleared
    // first.
    ~Menus() { QVMenuHelper::setMainMenu(nullptr); }
    // Gives an item the three things the commands go by: its title, its action name as a property
    // and its tag. It is also filed under menu title and tag, for example "View 302"; the tag
    // alone would not do, as "File 103" and "Folder 103" are separate items.
    QAction* add(QMenu* menu, const char* title, const char* action, int tag) {
        QAction* item = menu->addAction(QString::fromLatin1(title));
        item->setProperty("skimlarkAction", QString::fromLatin1(action));
        menutags::setTag(item, tag);
        items[QStringLiteral("%1 %2").arg(menu->title()).arg(tag)] = item;
        return item;
    }
    // Owns the menus and through them the actions, so folder and the pointers in items are valid
    // just as long as this bar is.
    QMenuBar bar;
    QMenu* folder = nullptr;
    QHash<QString, QAction*> items;
};

// Returns the first direct item of the menu with the tag, or null when there is none; submenus are
// not searched.
QAction* itemWithTag(QMenu* menu, int tag) {
    for (QAction* item : menu->actions())
        if (menutags::tag(item) == tag)
            return item;
    return nullptr;
}

// An account of every kind the folder commands tell apart, each with a feed folder holding a feed:
// Smart (Recent), Feeds (Tech/Alpha, a smart stream All), NewsBlur (News/Wire), Feedbin (Bin/Binned),
// Wrangler (Wrang/Wrung), Feedly (Ly/Lyfeed), Fever (Group/Hot).
struct Sources {
    // Creates and saves the accounts before the outline is built from them, then hangs the panel
    // on the outline. The two hooks at the end replace the network check and the sync cancel with
    // ones the test controls.
    explicit Sources(SourceListFixture& f) : fixture(f) {
        Account* smart = named(f.account(Account::SmartFolders), "Smart");
        f.smartFolder(smart, QStringLiteral("Recent"));
        // Three smart folders give this one a neighbour on both sides, which
        // smartFolderDeletedWithoutSyncWait needs to tell that the right row was removed.
        f.smartFolder(smart, QStringLiteral("Older"), 1);
        f.smartFolder(smart, QStringLiteral("Oldest"), 2);
        Account* feeds = withFolder(Account::LocalRSS, "Feeds", "Tech", "Alpha");
        // Position 5 puts the smart stream after Tech, which withFolder places at 0, so the
        // account starts out of alphabetical order and a sort has something to change.
        feeds->addFeedFolderWithTitle(QStringLiteral("All"), 5, QStringLiteral("smart-stream"));
        withFolder(Account::NewsBlur, "NewsBlur", "News", "Wire");
        withFolder(Account::Feedbin, "Feedbin", "Bin", "Binned");
        withFolder(Account::FeedWrangler, "Wrangler", "Wrang", "Wrung");
        withFolder(Account::Feedly, "Feedly", "Ly", "Lyfeed");
        withFolder(Account::Fever, "Fever", "Group", "Hot");
        QVERIFY(f.save());
        outline = std::make_unique<ServicesOutlineViewController>(&view, false, false, accounts);
        // Right clicks are aimed at the middle of a row's visual rectangle, so the rows must be
        // expanded and fit in the view. The height also leaves empty space near the bottom, where
        // one test expects no menu.
        view.resize(400, 900);
        view.expandAll();
        panel = std::make_unique<ServicesPanelViewController>(outline.get(), &list, nullptr,
                                                              UserDefaults::standardUserDefaults());
        // Reads the flag when the panel asks, not when the hook is set, so a test can go offline
        // after construction.
        panel->setReachabilityCheck([this] { return reachable; });
        // Notes which account was to stop syncing and keeps the completion instead of calling it.
        // The panel thus stays in the state of waiting for the sync until the test runs
        // pendingCancel. A second request would replace the completion that is held.
        panel->setSyncCanceller([this](Account* account, std::function<void()> onComplete) {
            cancelled.append(account->title());
            pendingCancel = std::move(onComplete);
        });
    }
    // Titles the account and adds it to the list the outline is built from, so accounts must pass
    // through here before the outline is made.
    Account* named(Account* account, const char* title) {
        account->setTitle(QString::fromLatin1(title));
        account->setIs_expanded(true);
        accounts.append(account);
        return account;
    }
    // Adds an account with one folder at position 0 and one feed inside it. The folder's
    // identifier comes from its title: "Tech" becomes "folder-Tech".
    Account* withFolder(int type, const char* title, const char* folder, const char* feed) {
        Account* account = named(fixture.account(type), title);
        FeedFolder* group = account->addFeedFolderWithTitle(QString::fromLatin1(folder), 0,
                                                            QStringLiteral("folder-%1").arg(folder));
        group->setIs_expanded(true);
        fixture.feed(account, QString::fromLatin1(feed), 0, group);
        return account;
    }
    // Walks the titles one level at a time from the invisible root: "Feeds/Tech/Alpha" looks for
    // Feeds at the top, Tech below it, then Alpha. A missing part ends the walk with an invalid
    // index. Among siblings with the same title the last one is taken, since the loop does not
    // stop at a match, so test titles should differ within a level.
    QModelIndex find(const QString& path) const {
        QModelIndex at;
        for (const QString& part : path.split(QLatin1Char('/'))) {
            QModelIndex next;
            for (int r = 0; r < outline->rowCount(at); ++r)
                if (outline->index(r, 0, at).data().toString() == part)
                    next = outline->index(r, 0, at);
            if (!next.isValid())
                return QModelIndex();
            at = next;
        }
        return at;
    }
    // Replaces the whole selection through the view's selection model, so the controllers hear of
    // it by the same signals as for a user's choice.
    void select(const QString& path) {
        const QModelIndex index = find(path);
        QVERIFY2(index.isValid(), qPrintable(path));
        view.selectionModel()->select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    // A right click on the row, as the outline opens its menu; then the menu validates as it shows.
    QMenu* openContextMenu(const QString& path) {
        // The index is looked up anew from the path, since indexes kept from before a reload may
        // no longer be valid. Both a missing row and a refused menu come back as null.
        const QModelIndex index = find(path);
        if (!index.isValid())
            return nullptr;
        QMenu* menu = view.menuForPosition(view.visualRect(index).center());
        // The menu is never popped up here, so the signal Qt sends before showing one is emitted
        // by hand; without it the items would not be validated for the clicked row.
        if (menu)
            emit menu->aboutToShow();
        return menu;
    }
    // The role carries the object's address as a number. For a path that is not in the outline the
    // data is empty, the number is 0 and the result is null.
    ManagedObject* object(const QString& path) const {
        return reinterpret_cast<ManagedObject*>(
            find(path).data(ServicesOutlineViewController::RepresentedObjectRole).value<quintptr>());
    }

    SourceListFixture& fixture;
    QList<Account*> accounts;
    // Declaration order matters from here on: members are destroyed in reverse, so the panel goes
    // before the list and the outline it points to, and the outline goes before its view.
    QVServicesOutlineView view;
    std::unique_ptr<ServicesOutlineViewController> outline;
    RecordingList list;
    std::unique_ptr<ServicesPanelViewController> panel;
    bool reachable = true;
    QStringList cancelled;
    // Empty until the panel asks for a sync to be cancelled; calling it plays the moment the sync
    // has stopped.
    std::function<void()> pendingCancel;
};

// Finds a message box that is on screen now. Visibility is checked because a closed box can still
// be among the top-level widgets until it is destroyed.
QMessageBox* shownBox() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
            return box;
    return nullptr;
}

// Waits for a box, insists on its exact text and clicks the button with the given label. Callers
// start the command first and call this afterwards, so it works with boxes that open without
// blocking. It returns true once no box is visible any more; a wrong text or a missing button
// gives false and leaves the box open.
bool answer(const QString& expectedText, const QString& button) {
    QMessageBox* box = nullptr;
    if (!QTest::qWaitFor([&] { return (box = shownBox()) != nullptr; }))
        return false;
    if (box->text() != expectedText) {
        qWarning("box says %s", qPrintable(box->text()));
        return false;
    }
    for (QAbstractButton* b : box->buttons())
        if (b->text() == button) {
            b->click();
            return QTest::qWaitFor([&] { return shownBox() == nullptr; });
        }
    return false;
}

// Takes an id rather than a pointer, as the object may already be destroyed. An object that still
// resolves but is marked deleted counts as gone too.
bool isGone(ManagedObjectContext* context, const ManagedObjectID& id) {
    ManagedObject* o = context->existingObjectWithID(id);
    return !o || o->isDeleted();
}

} // namespace

// Qt Test runs the private slots, and a slot ending in _data supplies the rows for the one it is
// named after. The test slots build their own fixture, so rows and tests do not share accounts.
class TestSourceListCommands : public QObject {
    Q_OBJECT
private slots:
    void validation_data();
    void validation();
    void viewItemsCarryCheckMarks_data();
    void viewItemsCarryCheckMarks();
    void contextCopyActsOnTheClickedRow();
    void accountForMenu_data();
    void accountForMenu();
    void deleteWaitsForTheSyncCancel_data();
    void deleteWaitsForTheSyncCancel();
    void deleteAskedAndCancelled();
    void smartFolderDeletedWithoutSyncWait();
    void deletedFolderFeedsTakeTheTopLevelPlace_data();
    void deletedFolderFeedsTakeTheTopLevelPlace();
};

// Each row gives a source, a way to reach the menu, the network state and the item expected after
// validation. A disabled item is expected to carry the title and action it has in Menus: tag 403
// reads "Rename Folder..." on Feeds/Tech when online, but falls back to "Edit Folder..." when
// offline.
void TestSourceListCommands::validation_data() {
    QTest::addColumn<QString>("subject"); // the outline row the menu is for
    QTest::addColumn<bool>("contextual"); // the context menu (a right click) or the Folder menu (a selection)
    QTest::addColumn<bool>("reachable");
    QTest::addColumn<int>("tag");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("action");

    // The values are streamed in the order of the columns above, and Qt Test checks their types
    // against them, so a new column needs its place in both.
    const auto row = [](const char* name, const char* subject, bool contextual, bool reachable, int tag,
                        bool enabled, const char* title, const char* action) {
        QTest::newRow(name) << QString::fromLatin1(subject) << contextual << reachable << tag << enabled
                            << QString::fromLatin1(title) << QString::fromLatin1(action);
    };
    // Edit
    row("edit smart folder", "Smart/Recent", true, true, 403, true, "Edit Smart Folder...", "editSmartFolder");
    // Smart folders are edited, deleted and added without a network, unlike the folders of feed
    // accounts.
    row("edit smart folder offline", "Smart/Recent", false, false, 403, true, "Edit Smart Folder...",
        "editSmartFolder");
    row("rename built-in folder", "Feeds/Tech", true, true, 403, true, "Rename Folder...", "editFolder");
    // Renaming a folder needs the network even in the built-in account, while renaming one of its
    // feeds, further down, does not.
    row("rename built-in folder offline", "Feeds/Tech", false, false, 403, false, "Edit Folder...", "editFolder");
    row("rename NewsBlur folder offline", "NewsBlur/News", true, false, 403, false, "Edit Folder...", "editFolder");
    row("rename Feedly folder", "Feedly/Ly", false, true, 403, true, "Rename Folder...", "editFolder");
    // The kind of service decides here, not the connection: these rows are online and still refuse
    // the rename.
    row("no rename of Feedbin folder", "Feedbin/Bin", true, true, 403, false, "Edit Folder...", "editFolder");
    row("no rename of Feed Wrangler folder", "Wrangler/Wrang", true, true, 403, false, "Edit Folder...",
        "editFolder");
    row("rename built-in feed offline", "Feeds/Tech/Alpha", true, false, 403, true, "Rename Feed...", "editFolder");
    row("no rename of NewsBlur feed", "NewsBlur/News/Wire", true, true, 403, false, "Edit Folder...", "editFolder");
    row("no edit of smart stream", "Feeds/All", false, true, 403, false, "Edit Folder...", "editFolder");
    row("no edit of account", "Feeds", true, true, 403, false, "Edit Folder...", "editFolder");
    row("no edit in Fever", "Fever/Group", true, true, 403, false, "Edit Folder...", "editFolder");
    // Previous and Next Folder are not the source list's
    row("previous folder in Folder menu", "Feeds/Tech", false, true, 404, false, "Previous Folder",
        "previousFolder");
    row("next folder in Folder menu", "Feeds/Tech", false, true, 405, false, "Next Folder", "nextFolder");
    // Sort
    row("sort feed folder", "Feeds/Tech", false, true, 406, true, "Sort Alphabetically", "sortAlphabetically");
    row("sort feed account", "Feeds", true, true, 406, true, "Sort Alphabetically", "sortAlphabetically");
    // Sorting is offered offline as well, and for Fever too, where editing, adding and deleting
    // are refused. What matters is that the row is a feed account or one of its folders.
    row("sort offline", "NewsBlur/News", true, false, 406, true, "Sort Alphabetically", "sortAlphabetically");
    row("sort Fever folder", "Fever/Group", true, true, 406, true, "Sort Alphabetically", "sortAlphabetically");
    row("sort Fever account", "Fever", true, true, 406, true, "Sort Alphabetically", "sortAlphabetically");
    row("no sort of Fever feed", "Fever/Group/Hot", true, true, 406, false, "Sort Alphabetically",
        "sortAlphabetically");
    row("no sort of feed", "Feeds/Tech/Alpha", false, true, 406, false, "Sort Alphabetically",
        "sortAlphabetically");
    row("no sort of smart folder", "Smart/Recent", true, true, 406, false, "Sort Alphabetically",
        "sortAlphabetically");
    row("no sort of smart-folder account", "Smart", true, true, 406, false, "Sort Alphabetically",
        "sortAlphabetically");
    // Delete
    row("delete smart folder offline", "Smart/Recent", true, false, 407, true, "Delete", "deleteFolder");
    row("delete built-in folder", "Feeds/Tech", false, true, 407, true, "Delete", "deleteFolder");
    row("no delete of built-in folder offline", "Feeds/Tech", true, false, 407, false, "Delete", "deleteFolder");
    row("delete NewsBlur folder", "NewsBlur/News", true, true, 407, true, "Delete", "deleteFolder");
    // Feedly refuses to delete a folder but allows it for the feed inside, so the rule depends on
    // the kind of row as well as on the service.
    row("no delete of Feedly folder", "Feedly/Ly", true, true, 407, false, "Delete", "deleteFolder");
    row("delete Feedly feed", "Feedly/Ly/Lyfeed", true, true, 407, true, "Delete", "deleteFolder");
    row("no delete of Feedbin folder", "Feedbin/Bin", true, true, 407, false, "Delete", "deleteFolder");
    row("no delete of Feed Wrangler folder", "Wrangler/Wrang", false, true, 407, false, "Delete", "deleteFolder");
    row("no delete of Fever feed", "Fever/Group/Hot", true, true, 407, false, "Delete", "deleteFolder");
    row("no delete of account", "Feeds", true, true, 407, false, "Delete", "deleteFolder");
    row("no delete of smart stream", "Feeds/All", true, true, 407, false, "Delete", "deleteFolder");
    // Add
    row("add smart folder on its account", "Smart", true, true, 103, true, "Add Smart Folder...", "addSmartFolder");
    row("add smart folder offline", "Smart/Recent", true, false, 103, true, "Add Smart Folder...",
        "addSmartFolder");
    // On a feed account the same item turns into another command: tag 103 gets the title "Add
    // Folder..." and the action addFolder. A folder or feed row stands for its account here.
    row("add folder on built-in account", "Feeds", true, true, 103, true, "Add Folder...", "addFolder");
    row("add folder beside built-in folder", "Feeds/Tech", false, true, 103, true, "Add Folder...", "addFolder");
    row("add folder beside NewsBlur feed", "NewsBlur/News/Wire", true, true, 103, true, "Add Folder...",
        "addFolder");
    row("no add offline", "Feeds/Tech", true, false, 103, false, "Add Smart Folder...", "addSmartFolder");
    row("no add in Feedbin", "Feedbin/Bin", true, true, 103, false, "Add Smart Folder...", "addSmartFolder");
    row("no add in Fever", "Fever", true, true, 103, false, "Add Smart Folder...", "addSmartFolder");
    // Add Feed Subscription looks only at the accounts
    row("subscribe from Fever feed", "Fever/Group/Hot", true, true, 102, true, "Add Feed Subscription...",
        "addSubscription");
}

// Runs a row through one of two paths. The context menu validates itself as it opens, while the
// Folder menu's item is validated by hand after a selection; the checks that follow are the same
// for both.
void TestSourceListCommands::validation() {
    QFETCH(QString, subject);
    QFETCH(bool, contextual);
    QFETCH(bool, reachable);
    QFETCH(int, tag);
    QFETCH(bool, enabled);
    QFETCH(QString, title);
    QFETCH(QString, action);
    SourceListFixture f;
    Menus menus;
    Sources sources(f);
    // Must be set before the menu opens or the item is validated, as the hook reads it then.
    sources.reachable = reachable;
    QAction* item = nullptr;
    if (contextual) {
        QMenu* menu = sources.openContextMenu(subject);
        QVERIFY(menu);
        QCOMPARE(menu, sources.panel->contextualMenu());
        // The panel must already hold the clicked object, since validation and the commands work
        // on itemForMenu.
        QCOMPARE(sources.panel->itemForMenu(), sources.object(subject));
        item = itemWithTag(menu, tag);
        QVERIFY(item);
    } else {
        sources.select(subject);
        QCOMPARE(sources.panel->itemForMenu(), sources.object(subject));
        item = itemWithTag(menus.folder, tag);
        QVERIFY(item);
        // validateMenuItem returns just the enabled state, which the caller has to apply; a
        // changed title or action is expected on the item itself.
        item->setEnabled(sources.panel->validateMenuItem(item));
    }
    QCOMPARE(item->isEnabled(), enabled);
    QCOMPARE(item->text(), title);
    QCOMPARE(CommandTarget::actionName(item), action);
    // Previous and Next Folder show only in the Folder menu.
    QCOMPARE(item->isVisible(), !(contextual && (tag == 404 || tag == 405)));
    // The File menu's copy of Add Smart Folder keeps its title and action whatever the row.
    QAction* fileItem = menus.items.value(QStringLiteral("File 103"));
    // The result must be true even where the Folder menu's copy is disabled, as for Feedbin/Bin or
    // offline. The item has the same tag 103, so the tag alone cannot tell validation which rule
    // applies.
    QVERIFY(sources.panel->validateMenuItem(fileItem));
    QCOMPARE(fileItem->text(), QStringLiteral("Add Smart Folder..."));
    QCOMPARE(CommandTarget::actionName(fileItem), QStringLiteral("addSmartFolder"));
}

void TestSourceListCommands::viewItemsCarryCheckMarks_data() {
    QTest::addColumn<bool>("tags");
    QTest::addColumn<bool>("unreadOnly");
    QTest::newRow("folders, everything") << false << false;
    QTest::newRow("folders, unread only") << false << true;
    QTest::newRow("tags, everything") << true << false;
    QTest::newRow("tags, unread only") << true << true;
}

// Switches the two view settings through the panel and checks that the outline follows and that
// validation puts the marks on the View menu's items.
void TestSourceListCommands::viewItemsCarryCheckMarks() {
    QFETCH(bool, tags);
    QFETCH(bool, unreadOnly);
    SourceListFixture f;
    Menus menus;
    Sources sources(f);
    // The setting lives in the shared standard defaults and the command below toggles it, so it
    // has to start at a known value; a leftover true would be switched off instead of on.
    UserDefaults::standardUserDefaults().setBool(false, QStringLiteral("DisplayUnreadItemsOnly"));
    // Reached through the items themselves, as the View menu runs them.
    if (tags)
        sources.panel->performAction(QStringLiteral("toggleTokenDisplay"), menus.items.value("View 303"));
    if (unreadOnly)
        sources.panel->performAction(QStringLiteral("toggleUnreadFilter"), menus.items.value("View 304"));
    QCOMPARE(sources.outline->displayTokens(), tags);
    QCOMPARE(sources.outline->displayUnreadItemsOnly(), unreadOnly);
    // Items 302 and 303 are a pair of which exactly one is checked: with tags shown 302 is off and
    // 303 on. Item 304 follows the unread filter independently of them.
    const QList<QPair<int, bool>> marks = {{302, !tags}, {303, tags}, {304, unreadOnly}};
    for (const auto& [tag, checked] : marks) {
        QAction* item = menus.items.value(QStringLiteral("View %1").arg(tag));
        // The items were created as plain actions, which Qt leaves uncheckable, so both the
        // ability to be checked and the mark have to come from the panel.
        QVERIFY(sources.panel->validateMenuItem(item));
        QVERIFY(item->isCheckable());
        QCOMPARE(item->isChecked(), checked);
    }
}

// Shows that a command from the context menu works on the clicked row, although another row is
// selected and the Folder menu holds an item with the same tag.
void TestSourceListCommands::contextCopyActsOnTheClickedRow() {
    SourceListFixture f;
    Menus menus;
    Sources sources(f);
    Account* feeds = static_cast<Account*>(sources.object(QStringLiteral("Feeds")));
    // Position 9 places Amber last, giving Tech 0, All 5, Amber 9. Sorting by title has to move
    // Tech from the front to the end.
    feeds->addFeedFolderWithTitle(QStringLiteral("Amber"), 9, QStringLiteral("folder-amber"));
    // The folder was added after the outline had been built, so the account's rows must be
    // reloaded to show it.
    sources.outline->reloadNodesOfAccount(feeds);
    sources.select(QStringLiteral("Feeds/Tech/Alpha"));
    const auto titles = [&] {
        QStringList out;
        const QModelIndex account = sources.find(QStringLiteral("Feeds"));
        for (int r = 0; r < sources.outline->rowCount(account); ++r)
            out.append(sources.outline->index(r, 0, account).data().toString());
        return out;
    };
    QCOMPARE(titles(), (QStringList{"Tech", "All", "Amber"}));

    // A right click on the account row keeps the feed selected but the menu is for the account.
    QMenu* menu = sources.openContextMenu(QStringLiteral("Feeds"));
    QVERIFY(menu);
    QCOMPARE(sources.outline->selectedNode()->representedObject(), sources.object("Feeds/Tech/Alpha"));
    // Sorting is disabled for the selected feed, so an enabled item here means it was validated
    // for the account that was clicked.
    QAction* sort = itemWithTag(menu, 406);
    QVERIFY(sort->isEnabled());
    // Only the copy is enabled for the account: the Folder menu's own item (for the feed) is not run.
    QSignalSpy original(itemWithTag(menus.folder, 406), &QAction::triggered);
    sort->trigger();
    QCOMPARE(original.count(), 0);
    QCOMPARE(titles(), (QStringList{"All", "Amber", "Tech"}));

    // A right click on another folder row selects it.
    QVERIFY(sources.openContextMenu(QStringLiteral("NewsBlur/News")));
    QCOMPARE(sources.outline->selectedNode()->representedObject(), sources.object("NewsBlur/News"));
    // Over empty space no menu opens.
    QVERIFY(!sources.view.menuForPosition(QPoint(5, sources.view.height() - 2)));
}

void TestSourceListCommands::accountForMenu_data() {
    QTest::addColumn<QString>("clicked");
    QTest::addColumn<QString>("account");
    QTest::newRow("account row") << "NewsBlur" << "NewsBlur";
    QTest::newRow("feed folder") << "Feeds/Tech" << "Feeds";
    QTest::newRow("feed") << "Feedly/Ly/Lyfeed" << "Feedly";
    QTest::newRow("smart folder") << "Smart/Recent" << "Smart";
}

// The selection starts on a Fever feed and no data row expects Fever, so an account taken from the
// old selection instead of the clicked row would fail in all four cases.
void TestSourceListCommands::accountForMenu() {
    QFETCH(QString, clicked);
    QFETCH(QString, account);
    SourceListFixture f;
    Menus menus;
    Sources sources(f);
    sources.select(QStringLiteral("Fever/Group/Hot"));
    QVERIFY(sources.openContextMenu(clicked));
    QVERIFY(sources.panel->accountForMenu());
    QCOMPARE(sources.panel->accountForMenu()->title(), account);
}

void TestSourceListCommands::deleteWaitsForTheSyncCancel_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("account");
    QTest::addColumn<bool>("deleted");
    QTest::addColumn<QString>("error"); // the alert's title after the deletion, empty for none
    QTest::newRow("built-in folder") << "Feeds/Tech" << "Feeds" << true << QString();
    QTest::newRow("built-in feed") << "Feeds/Tech/Alpha" << "Feeds" << true << QString();
    // The menu would disable this command for a Feedbin folder, but the test performs it directly
    // and so reaches the failure path: the sync is cancelled, the deletion is refused, an alert
    // appears and the folder stays.
    QTest::newRow("service that keeps its folders") << "Feedbin/Bin" << "Feedbin" << false
                                                    << "Failed to delete folder";
}

// Follows a deletion through its stages: the question, the request to cancel the sync, the wait,
// the deletion itself and the notices to the article list. The order is the point, so the state is
// checked between the stages.
void TestSourceListCommands::deleteWaitsForTheSyncCancel() {
    QFETCH(QString, path);
    QFETCH(QString, account);
    QFETCH(bool, deleted);
    QFETCH(QString, error);
    SourceListFixture f;
    Menus menus;
    Sources sources(f);
    sources.view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&sources.view));
    sources.select(path);
    ManagedObject* target = sources.object(path);
    // The id and the title are read while the object surely exists; after the deletion the target
    // pointer serves for comparison alone.
    const ManagedObjectID id = target->objectID();
    const QString title = target->valueForKey(QStringLiteral("title")).toString();

    sources.panel->performAction(QStringLiteral("deleteFolder"), itemWithTag(menus.folder, 407));
    QVERIFY(answer(QStringLiteral("Are you sure want to delete: '%1'?").arg(title), QStringLiteral("OK")));
    // The account's sync is cancelled first; nothing is deleted until it has stopped.
    QCOMPARE(sources.cancelled, QStringList{account});
    QVERIFY(sources.pendingCancel);
    // Lets queued work run, so that a deletion which did not wait for the sync would show up in
    // the next check.
    QCoreApplication::processEvents();
    QVERIFY(!isGone(f.main.get(), id));
    // Taken this late because earlier steps such as the selection may have reloaded the list
    // already.
    const int reloadsBefore = sources.list.reloads;
    QVERIFY(sources.list.going.isEmpty());

    // From here the panel may delete. The announcement is checked right after the call without
    // waiting, so it has to be made before the completion returns.
    sources.pendingCancel();
    // The article list stops reading the source as the deletion starts, and hears when it has ended.
    QCOMPARE(sources.list.going, QList<ManagedObject*>{target});
    if (!error.isEmpty())
        QVERIFY(answer(error, QStringLiteral("OK")));
    // Polls, as the deletion may finish in a later event. Where the object is to stay, this passes
    // at once, and the waits for the reload and the end notice below make sure the attempt is over
    // before the row is checked.
    QTRY_COMPARE(isGone(f.main.get(), id), deleted);
    // The source list is reloaded whether or not the deletion worked.
    QTRY_VERIFY(sources.list.reloads > reloadsBefore);
    QTRY_COMPARE(sources.list.deletionsEnded, 1);
    QCOMPARE(sources.find(path).isValid(), !deleted);
}

// Refusing the question must leave everything as it was: the folder stays and the account's sync
// is not even asked to stop.
void TestSourceListCommands::deleteAskedAndCancelled() {
    SourceListFixture f;
    Menus menus;
    Sources sources(f);
    sources.select(QStringLiteral("Feeds/Tech"));
    const ManagedObjectID id = sources.object(QStringLiteral("Feeds/Tech"))->objectID();
    sources.panel->deleteFolder();
    QVERIFY(answer(QStringLiteral("Are you sure want to delete: 'Tech'?"), QStringLiteral("Cancel")));
    QCoreApplication::processEvents();
    QVERIFY(sources.cancelled.isEmpty());
    QVERIFY(!isGone(f.main.get(), id));
}

// A smart folder is deleted while offline and without a sync being cancelled, so the result is
// checked directly after the box closes instead of being waited for.
void TestSourceListCommands::smartFolderDeletedWithoutSyncWait() {
    SourceListFixture f;
    Menus menus;
    Sources sources(f);
    const auto smartRows = [&] {
        QStringList titles;
        const QModelIndex account = sources.find(QStringLiteral("Smart"));
        for (int r = 0; r < sources.outline->rowCount(account); ++r)
            titles.append(sources.outline->index(r, 0, account).data().toString());
        return titles;
    };
    QStringList rowsLeft = smartRows();
    // Makes sure the folder is neither first nor last: in Recent, Older, Oldest it has index 1,
    // which is above 0 and below 2. Removing a neighbour by mistake then changes the remaining
    // rows visibly.
    QVERIFY2(rowsLeft.indexOf(QStringLiteral("Older")) > 0 &&
                 rowsLeft.indexOf(QStringLiteral("Older")) < rowsLeft.size() - 1,
             qPrintable(rowsLeft.join(u',')));
    rowsLeft.removeAll(QStringLiteral("Older"));
    sources.select(QStringLiteral("Smart/Older"));
    Account* smart = static_cast<Account*>(sources.object(QStringLiteral("Smart")));
    ManagedObject* older = sources.object(QStringLiteral("Smart/Older"));
    const ManagedObjectID id = older->objectID();
    // Set before validation and the command, so both must work without a network.
    sources.reachable = false;
    QAction* item = itemWithTag(menus.folder, 407);
    QVERIFY(sources.panel->validateMenuItem(item));
    sources.panel->performAction(CommandTarget::actionName(item), item);
    QVERIFY(answer(QStringLiteral("Are you sure want to delete the smart folder: 'Older'?"),
                   QStringLiteral("OK")));
    QVERIFY(sources.cancelled.isEmpty());
    QVERIFY(isGone(f.main.get(), id));
    // The account's relationship has to drop the folder as well, or a list rebuilt from it would
    // still meet the deleted object. The pointer is only compared.
    QVERIFY(!smart->toMany(QStringLiteral("folders")).contains(older));
    // Only that row leaves the list.
    QCOMPARE(smartRows(), rowsLeft);
}

// Uses different starting positions to show that feeds leaving Bench do not bring their places 0,
// 1 and 2 along. In the second row Café has position 1, so a feed 002 that kept its 2 would come
// after it; the expected order has it before.
void TestSourceListCommands::deletedFolderFeedsTakeTheTopLevelPlace_data() {
    QTest::addColumn<QList<int>>("feedPositions"); // of the top-level feeds "Café & bar", "Three Stories"
    QTest::addColumn<int>("folderPosition");       // of the deleted folder "Bench" ("Second" is at 0)
    QTest::addColumn<QString>("shared");           // a feed of Bench that Second holds too
    QTest::addColumn<QStringList>("rows");         // the account's rows once Bench is gone
    const QString cafe = QStringLiteral("Café & bar");
    QTest::newRow("feeds added at the top level")
        << QList<int>{0, 0} << 0 << QString()
        << QStringList{"Second", "Bench feed 000", "Bench feed 001", "Bench feed 002", cafe, "Three Stories"};
    QTest::newRow("top level ordered by hand")
        << QList<int>{1, 2} << 3 << QString()
        << QStringList{"Second", "Bench feed 000", "Bench feed 001", "Bench feed 002", cafe, "Three Stories"};
    QTest::newRow("a feed kept by another folder stays in it")
        << QList<int>{0, 0} << 0 << QStringLiteral("Bench feed 001")
        << QStringList{"Second", "Bench feed 000", "Bench feed 002", cafe, "Three Stories"};
}

// The feeds of a deleted folder take the places of feeds added at the account's top level, not
// their places in the folder: the list shows them so, and so does a list read afresh from the store.
void TestSourceListCommands::deletedFolderFeedsTakeTheTopLevelPlace() {
    QFETCH(QList<int>, feedPositions);
    QFETCH(int, folderPosition);
    QFETCH(QString, shared);
    QFETCH(QStringList, rows);
    SourceListFixture f;
    Menus menus;
    Account* account = f.feedAccount();
    account->setIs_expanded(true);
    f.feed(account, QStringLiteral("Café & bar"), feedPositions[0]);
    f.feed(account, QStringLiteral("Three Stories"), feedPositions[1]);
    FeedFolder* bench = account->addFeedFolderWithTitle(QStringLiteral("Bench"), folderPosition,
                                                        QStringLiteral("folder-bench"));
    FeedFolder* second =
        account->addFeedFolderWithTitle(QStringLiteral("Second"), 0, QStringLiteral("folder-second"));
    second->setIs_expanded(true);
    // Numbers are padded to three digits, so i = 1 gives "Bench feed 001". In both folders a
    // feed's position equals its number.
    for (int i = 0; i < 3; ++i) {
        const QString number = QStringLiteral("%1").arg(i, 3, 10, QLatin1Char('0'));
        Feed* feed = f.feed(account, QStringLiteral("Bench feed ") + number, i, bench);
        // The shared feed joins Second without leaving Bench, so it still has a folder once Bench
        // is deleted and must not appear at the top level.
        if (feed->title() == shared)
            second->addToMany(QStringLiteral("feeds"), feed);
        f.feed(account, QStringLiteral("Second feed ") + number, i, second);
    }
    QVERIFY(f.save());
    QVServicesOutlineView view;
    ServicesOutlineViewController outline(&view, false, false, {account});
    view.expandAll();
    RecordingList list;
    ServicesPanelViewController panel(&outline, &list, nullptr, UserDefaults::standardUserDefaults());
    panel.setReachabilityCheck([] { return true; });
    const auto titles = [](const ServicesOutlineViewController& shown, const QModelIndex& parent) {
        QStringList out;
        for (int r = 0; r < shown.rowCount(parent); ++r)
            out.append(shown.index(r, 0, parent).data().toString());
        return out;
    };
    // Looks a title up among the rows of the first account, which is the only one in these
    // outlines, and takes the outline as a parameter so the same check works on the one read
    // afresh.
    const auto rowOf = [&](const ServicesOutlineViewController& shown, const QString& title) {
        const QModelIndex top = shown.index(0, 0);
        return shown.index(int(titles(shown, top).indexOf(title)), 0, top);
    };
    // Remembers the order inside Second before the deletion. In the shared case it includes Bench
    // feed 001, whose place there must not change when the other feeds are moved.
    const QStringList secondRows = titles(outline, rowOf(outline, QStringLiteral("Second")));

    view.selectionModel()->select(rowOf(outline, QStringLiteral("Bench")),
                                  QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    panel.performAction(QStringLiteral("deleteFolder"), itemWithTag(menus.folder, 407));
    QVERIFY(answer(QStringLiteral("Are you sure want to delete: 'Bench'?"), QStringLiteral("OK")));
    // The end notice is awaited before the rows are read, since they may still change while the
    // deletion is running.
    QTRY_COMPARE(list.deletionsEnded, 1);
    QCOMPARE(titles(outline, outline.index(0, 0)), rows);
    QCOMPARE(titles(outline, rowOf(outline, QStringLiteral("Second"))), secondRows);

    // As a start reads them.
    ManagedObjectContext fresh(ManagedObjectContext::ConcurrencyType::MainQueue);
    // A second context on the same coordinator has objects of its own and sees what was saved, not
    // what the first context merely holds in memory. It thus shows whether the new positions
    // reached the store.
    fresh.setPersistentStoreCoordinator(f.coordinator.get());
    auto* stored = dynamic_cast<Account*>(fresh.existingObjectWithID(account->objectID()));
    QVERIFY(stored);
    QVServicesOutlineView freshView;
    ServicesOutlineViewController started(&freshView, false, false, {stored});
    QCOMPARE(titles(started, started.index(0, 0)), rows);
    QCOMPARE(titles(started, rowOf(started, QStringLiteral("Second"))), secondRows);
}

// Supplies main with an application object, which the widgets here need. The moc output is
// included below because the class with Q_OBJECT is defined in this source and not in a header.
QTEST_MAIN(TestSourceListCommands)
#include "tst_sourcelistcommands.moc"
