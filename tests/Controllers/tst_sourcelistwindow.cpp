/*
 * Works the program's main window as a user would, with clicks, keys and menu picks, and checks
 * the result in the source list, the article list and the store. For each test init() builds a
 * temporary home, seeds a store, then starts a controller whose window shows it; cleanup() ends
 * the program before it removes the folder. Rows are found by their shown title through
 * rowTitled(), and a row's object is read from its RepresentedObjectRole. What has to be saved is
 * read back by stored() and storedFolderTitles() in a separate context, so an edit that only
 * reached the program's own context doesn't pass. Effects that arrive through the event loop are
 * awaited with the QTRY macros.
 */
#include "Account.h"
#include "AppController.h"
#include "Bookmark.h"
#include "BookmarkCellValueCache.h"
#include "BookmarksPanelView.h"
#include "BookmarksPanelViewController.h"
#include "FakeHttpServer.h"
#include "QVSearchView.h"
#include "ArticlePane.h"
#include "ArticlePaneLoader.h"
#include "ArticleViewControllerDelegate.h"
#include "ArticleView/ArticlePageTestSupport.h"
#include "QuietController.h"
#include "WindowDriving.h"
#include "Editors/RuleText.h"
#include "EntityKind.h"
#include "Feed.h"
#include "FeedFolder.h"
#include "FeedStory.h"
#include "FolderEditorViewController.h"
#include "MainWindowController.h"
#include "ManagedObjectContext.h"
#include "MenuTags.h"
#include "OutlineRows.h"
#include "Predicate.h"
#include "QVAccountPreferences.h"
#include "QVDataManager.h"
#include "QVMenuHelper.h"
#include "QVServicesOutlineView.h"
#include "QVBookmarkTableView.h"
#include "QVServicesTreeNode.h"
#include "ServiceFactory.h"
#include "ServicesOutlineViewController.h"
#include "ServicesPanelViewController.h"
#include "ShownText.h"
#include "SkimlarkModel.h"
#include "SmartFolder.h"
#include "SmartFolderHooks.h"
#include "SubscriptionWindowController.h"
#include "TemporaryHome.h"
#include "Token.h"
#include "UserDefaults.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QLocale>
#include <QMainWindow>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace {

// The first visible message box, or null. Callers poll it with QTRY_VERIFY until a question comes
// up or has gone; hidden boxes are skipped, since a closed one may still exist.
QMessageBox* shownBox() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
            return box;
    return nullptr;
}

// Presses the button of that title on the box.
bool press(QMessageBox* box, const QString& title) {
    // The title has to match the button's text exactly. False when there is no such button, which
    // the caller turns into a failure.
    for (QAbstractButton* b : box->buttons())
        if (b->text() == title) {
            // The click may close the box, so neither the box nor its button list is touched
            // afterwards.
            QTest::mouseClick(b, Qt::LeftButton);
            return true;
        }
    return false;
}

} // namespace

// The source list's commands in the running program: the real controller, store and window over a
// temporary home holding a built-in feed account with two folders and three feeds.
class TestSourceListWindow : public QObject {
    Q_OBJECT

private:
    // Declared in order of dependence: the controller works on the data manager, whose files lie
    // in the folder. Members are destroyed in reverse, so the same order holds even when cleanup()
    // didn't get to release them.
    std::unique_ptr<SettingsFolder> m_dir;
    std::unique_ptr<QVDataManager> m_dataManager;
    std::shared_ptr<AppController> m_controller;
    // This pointer and the folder and account pointers below refer to objects of the data
    // manager's context. They aren't owned here, and init() sets them anew for each test.
    Account* m_account = nullptr;
    FeedFolder* m_zeta = nullptr;  // Sun (one unread story), Moon (none), in that order
    FeedFolder* m_alpha = nullptr; // Star (one read story)
    Account* m_smart = nullptr;    // the starter smart folders, then Sparks (of the favourites)

    MainWindowController* window() const { return m_controller->mainWindowController(); }
    // Null when the panel's view is of another type; init() checks that once for all tests.
    QVServicesOutlineView* outlineView() const {
        return qobject_cast<QVServicesOutlineView*>(window()->servicesPanelView());
    }
    ServicesOutlineViewController* outline() const { return window()->servicesOutline(); }
    // Searches depth first, each row before its children, and returns the first match, or an
    // invalid index. It asks the model and not the view, so rows under a collapsed parent are
    // found too. "Sun", for example, is reached by way of Feeds and Zeta. The index isn't
    // persistent: after a rename, a sort or a change of list, look the row up again.
    QModelIndex rowTitled(const QString& title, const QModelIndex& parent = QModelIndex()) const {
        for (int r = 0; r < outline()->rowCount(parent); ++r) {
            const QModelIndex index = outline()->index(r, 0, parent);
            if (index.data().toString() == title)
                return index;
            if (const QModelIndex found = rowTitled(title, index); found.isValid())
                return found;
        }
        return QModelIndex();
    }
    // In the model's order, so a comparison with the result tests the sorting as well as the
    // content.
    QStringList childTitles(const QModelIndex& parent) const {
        QStringList titles;
        for (int r = 0; r < outline()->rowCount(parent); ++r)
            titles.append(outline()->index(r, 0, parent).data().toString());
        return titles;
    }

    // Not seeded by init(): the program has to add these itself while starting. Listed in the
    // order shown and returned by value, so callers can append to the list or sort it.
    static QStringList starters() { return {"Read Later", "RSS News", "RSS Starred"}; }
    ServicesPanelViewController* panel() const { return window()->servicesPanel(); }
    // The object as the store holds it, read by a context of its own.
    QVariant stored(const ManagedObject* object, const QString& key) const {
        // A new context has no objects loaded yet, so it takes its values from the store by way of
        // the shared coordinator; changes pending in the program's context don't appear.
        ManagedObjectContext fresh(ManagedObjectContext::ConcurrencyType::MainQueue);
        fresh.setPersistentStoreCoordinator(m_dataManager->persistentStoreCoordinator());
        ManagedObject* o = fresh.existingObjectWithID(object->objectID());
        // An object that is gone or deleted gives an invalid value, which reads as an empty string
        // or as false in the comparisons.
        return o && !o->isDeleted() ? o->valueForKey(key) : QVariant();
    }
    // The titles of the account's folders (not feeds) the store holds, sorted.
    QStringList storedFolderTitles(const Account* account) const {
        ManagedObjectContext fresh(ManagedObjectContext::ConcurrencyType::MainQueue);
        fresh.setPersistentStoreCoordinator(m_dataManager->persistentStoreCoordinator());
        QStringList titles;
        if (ManagedObject* a = fresh.existingObjectWithID(account->objectID()))
            for (ManagedObject* f : a->toMany(QStringLiteral("folders")))
                if (entitykind::isExactly(f, EntityKind::FeedFolder) ||
                    entitykind::isExactly(f, EntityKind::SmartFolder))
                    titles << f->valueForKey(QStringLiteral("title")).toString();
        // Sorted because a relation's order isn't what callers test; they sort their expected
        // titles too.
        titles.sort();
        return titles;
    }

    Feed* addFeed(const QString& title, qint64 pos, FeedFolder* folder, int unread, int read) {
        ManagedObjectContext* context = m_dataManager->managedObjectContext();
        auto* feed = context->insertNewObject<Feed>(Feed::EntityName);
        feed->setTitle(title);
        feed->setPos(pos);
        // A loopback address, like the stories' below, so a refresh of the seeded feeds can't
        // reach beyond this machine.
        feed->setFolder_id(QStringLiteral("http://127.0.0.1:9/%1.xml").arg(title));
        // A feed belongs to two relations: the account's list of all its folders and feeds, and
        // the list of the folder it is shown in.
        m_account->addToMany(QStringLiteral("folders"), feed);
        folder->addToMany(QStringLiteral("feeds"), feed);
        for (int i = 0; i < unread + read; ++i) {
            auto* story = context->insertNewObject<FeedStory>(FeedStory::EntityName);
            story->setFeed(feed);
            story->setToOne(QStringLiteral("account"), m_account);
            story->setTitle(QStringLiteral("%1 story %2").arg(title).arg(i));
            story->setUrl(QStringLiteral("http://127.0.0.1:9/%1/%2").arg(title).arg(i));
            // Each story is a minute older than the one before, so story 0 is a feed's newest.
            story->setDate_added(QDateTime::currentDateTime().addSecs(-60 * (i + 1)));
            // The first `unread` stories stay unread and the rest are marked read: with 1 and 2,
            // story 0 gets false and stories 1 and 2 get true. The qualified call goes straight to
            // the base class's setter, past any override.
            story->ManagedObject::setValueForKey(i >= unread, QStringLiteral("is_archived"));
        }
        return feed;
    }

    // Picks the item (Edit Folder..., 403, retitled for the row) from the row's context menu and
    // saves the name typed into the sheet; the row then shows it.
    void renameFromContextMenu(const QString& row, const QString& item, const QString& typed) {
        // A failed check in here returns from this helper only, so callers have to look at
        // currentTestFailed() before they go on.
        const ContextMenuPick pick = pickFromContextMenu(outlineView(), rowTitled(row), 403);
        QVERIFY2(pick.picked, qPrintable(pick.shownItems.join(u'|')));
        QCOMPARE(pick.pickedTitle, item);
        FolderEditorViewController* editor = nullptr;
        // The sheet opens through the event loop, so the pointer is fetched again on each try
        // until there is one.
        QTRY_VERIFY((editor = panel()->currentFolderEditor()) != nullptr);
        QVERIFY(QTest::qWaitForWindowExposed(editor->folderPanel()));
        // The field starts with the current name; selecting it all makes the typed text replace it
        // instead of adding to it.
        editor->folderNameTextField()->selectAll();
        QTest::keyClicks(editor->folderNameTextField(), typed);
        QTest::mouseClick(editor->saveButton(), Qt::LeftButton);
        QTRY_VERIFY(!editor->folderPanel()->isVisible());
        QTRY_VERIFY(rowTitled(typed).isValid());
    }

    // A read-later account whose one article, "Soup", has the tag "cooking".
    void addTaggedAccount() {
        // Nothing is saved here: init() saves this together with the rest of the seed.
        ManagedObjectContext* context = m_dataManager->managedObjectContext();
        auto* account = context->insertNewObject<Account>(Account::EntityName);
        account->setTitle(QStringLiteral("Kept"));
        account->setServiceType(Account::Pocket);
        account->setPos(2);
        account->setIs_expanded(true);
        auto* cooking = context->insertNewObject<Token>(Token::EntityName);
        cooking->setTitle(QStringLiteral("cooking"));
        cooking->setToOne(QStringLiteral("account"), account);
        auto* soup = dynamic_cast<Bookmark*>(context->insertNewObjectForEntityForName(Bookmark::EntityName));
        soup->setTitle(QStringLiteral("Soup"));
        soup->setUrl(QStringLiteral("http://127.0.0.1:9/soup"));
        soup->setDate_added(QDateTime::currentDateTime().addSecs(-60));
        soup->setToOne(QStringLiteral("account"), account);
        // This link is what makes the article appear under the tag; having the same account isn't
        // enough.
        cooking->addToMany(QStringLiteral("bookmarks"), soup);
    }

private Q_SLOTS:
    void init() {
        // The temporary home comes before any store or setting is touched, so the test can't read
        // or change the user's own.
        m_dir = std::make_unique<SettingsFolder>();
        QVERIFY(m_dir->isValid());
        QVERIFY(useTemporaryHome(*m_dir));
        // Reset here and again in cleanup(), so that a preference set by one test, such as the
        // grouping in feedTitlesFromTheFeedAndRenamed(), doesn't reach the next.
        QVAccountPreferences::resetAccounts();
        m_dataManager =
            std::make_unique<QVDataManager>(QDir(m_dir->path()).filePath(QStringLiteral("files")));
        ManagedObjectContext* context = m_dataManager->managedObjectContext();
        m_smart = context->insertNewObject<Account>(Account::EntityName);
        m_smart->setTitle(QStringLiteral("Smart Folders"));
        m_smart->setServiceType(Account::SmartFolders);
        m_smart->setPos(-99);
        m_smart->setIs_expanded(true);
        auto* sparks = context->insertNewObject<SmartFolder>(SmartFolder::EntityName);
        sparks->setTitle(QStringLiteral("Sparks"));
        // A position that leaves Sparks after the starter folders, the order the wait at the end
        // of init() expects.
        sparks->setPos(5);
        sparks->setFolder_id(QStringLiteral("smart-folder"));
        QVERIFY(sparks->setPredicate(Predicate::parse(QStringLiteral("is_favorited == 1"))));
        m_smart->addToMany(QStringLiteral("folders"), sparks);
        m_account = context->insertNewObject<Account>(Account::EntityName);
        m_account->setTitle(QStringLiteral("Feeds"));
        m_account->setServiceType(7);
        m_account->setPos(1);
        m_account->setIs_expanded(true);
        m_zeta = m_account->addFeedFolderWithTitle(QStringLiteral("Zeta"), 0, QStringLiteral("zeta"));
        m_alpha = m_account->addFeedFolderWithTitle(QStringLiteral("Alpha"), 1, QStringLiteral("alpha"));
        m_zeta->setIs_expanded(true);
        m_alpha->setIs_expanded(true);
        // The last two numbers are the unread and the read stories. Sun ahead of Moon is against
        // the alphabet, so sorting by title has a visible effect. Moon without stories and Star
        // with only a read one are the feeds that hiding read items has to remove.
        addFeed(QStringLiteral("Sun"), 0, m_zeta, 1, 0);
        addFeed(QStringLiteral("Moon"), 1, m_zeta, 0, 0);
        addFeed(QStringLiteral("Star"), 0, m_alpha, 0, 1);
        // The tags' own account only where the tags are shown: the other tests count every article.
        if (QTest::currentTestFunction() == QByteArrayLiteral("backFromTheTagListSelectsTheFolderAgain"))
            addTaggedAccount();
        // Saved before the controller starts, so the program finds the seed in the store as it
        // would on a normal start.
        QVERIFY(context->save());

        // Set before the window is built: with read items hidden, Star would have no row and the
        // wait for it below would time out.
        UserDefaults::standardUserDefaults().setBool(false, QStringLiteral("DisplayUnreadItemsOnly"));
        m_controller = quietController(*m_dataManager);
        // The setup creates what the launch step then uses, and the window is awaited only after
        // both.
        m_controller->setupApp();
        m_controller->applicationDidFinishLaunching();
        QVERIFY(QTest::qWaitForWindowExposed(window()->mainWindow()));
        QVERIFY(outlineView());
        // The tests begin once the seeded feeds and the starter folders are both listed; without
        // these waits a test could change a list that is still being filled.
        QTRY_VERIFY(rowTitled(QStringLiteral("Star")).isValid());
        QTRY_COMPARE(childTitles(rowTitled(QStringLiteral("Smart Folders"))),
                     starters() << QStringLiteral("Sparks"));
    }

    void cleanup() {
        // The program has to end before the folder goes, as its store and settings lie in there.
        QVERIFY(endProgram(m_controller, m_dataManager));
        QVAccountPreferences::resetAccounts();
        m_dir.reset();
    }

    void hideReadItemsShowTagsAndSortThroughTheMenus() {
        // View > Hide Read Items: feeds without unread articles leave the list, and the item is checked.
        QVERIFY(chooseMenuItem(QStringLiteral("View"), QStringLiteral("Hide Read Items")));
        // Once Moon has left, the list has been filtered, so Star and Sun can be checked without
        // another wait. Star goes because its one story is read, Sun stays for its unread one.
        QTRY_VERIFY(!rowTitled(QStringLiteral("Moon")).isValid());
        QVERIFY(!rowTitled(QStringLiteral("Star")).isValid());
        QVERIFY(rowTitled(QStringLiteral("Sun")).isValid());
        QVERIFY(openMenuItem(QStringLiteral("View"), QStringLiteral("Hide Read Items"))->isChecked());
        QVERIFY(chooseMenuItem(QStringLiteral("View"), QStringLiteral("Hide Read Items")));
        QTRY_VERIFY(rowTitled(QStringLiteral("Moon")).isValid());
        QVERIFY(!openMenuItem(QStringLiteral("View"), QStringLiteral("Hide Read Items"))->isChecked());

        // View > Show Tag List, then Show Folder List, each checked while shown.
        QVERIFY(chooseMenuItem(QStringLiteral("View"), QStringLiteral("Show Tag List")));
        // The mode must have changed by the time the menu pick returns, so it is checked without
        // waiting.
        QVERIFY(outline()->displayTokens());
        QVERIFY(!rowTitled(QStringLiteral("Zeta")).isValid());
        QVERIFY(openMenuItem(QStringLiteral("View"), QStringLiteral("Show Tag List"))->isChecked());
        QVERIFY(!openMenuItem(QStringLiteral("View"), QStringLiteral("Show Folder List"))->isChecked());
        QVERIFY(chooseMenuItem(QStringLiteral("View"), QStringLiteral("Show Folder List")));
        QVERIFY(!outline()->displayTokens());
        QTRY_VERIFY(rowTitled(QStringLiteral("Zeta")).isValid());
        QVERIFY(openMenuItem(QStringLiteral("View"), QStringLiteral("Show Folder List"))->isChecked());

        // Folder > Sort Alphabetically on the selected folder: its feeds by title, in the list and the store.
        outlineView()->expandAll();
        const QModelIndex zeta = rowTitled(QStringLiteral("Zeta"));
        clickRow(outlineView(), zeta);
        // The menu command applies to this item, so the selection must have taken effect before
        // the menu is used.
        QTRY_COMPARE(outlineView()->itemForMenu(), static_cast<ManagedObject*>(m_zeta));
        QCOMPARE(childTitles(zeta), (QStringList{"Sun", "Moon"}));
        QVERIFY(chooseMenuItem(QStringLiteral("Folder"), QStringLiteral("Sort Alphabetically")));
        // The row is looked up again, because sorting may have rebuilt the list and made the
        // earlier index stale.
        QTRY_COMPARE(childTitles(rowTitled(QStringLiteral("Zeta"))), (QStringList{"Moon", "Sun"}));
        // Stored: the folder's feeds share one position, so their titles order them.
        for (ManagedObject* feed : m_zeta->toMany(QStringLiteral("feeds")))
            QCOMPARE(feed->valueForKey(QStringLiteral("pos")).toLongLong(), qint64(0));
    }

    void backFromTheTagListSelectsTheFolderAgain_data() {
        QTest::addColumn<QString>("folder"); // selected before the tags; empty: none
        QTest::addColumn<QStringList>("listed");
        QTest::addColumn<QString>("search");
        // For a feed the list holds its own stories, for a folder those of its feeds. In the last
        // row nothing is clicked, so the article list is empty and the search field keeps its
        // general prompt.
        QTest::newRow("a feed") << QStringLiteral("Sun") << QStringList{QStringLiteral("Sun story 0")}
                                << QStringLiteral("Search in Sun");
        QTest::newRow("a folder") << QStringLiteral("Alpha") << QStringList{QStringLiteral("Star story 0")}
                                  << QStringLiteral("Search in Alpha");
        QTest::newRow("none") << QString() << QStringList() << QStringLiteral("Search in selected folder");
    }

    // View > Show Tag List, a tag and its article, then Ctrl+1 back to the folders: the source
    // selected there before is selected again and its articles are listed, not the tag's.
    void backFromTheTagListSelectsTheFolderAgain() {
        QFETCH(QString, folder);
        QFETCH(QStringList, listed);
        QFETCH(QString, search);
        QLineEdit* searchField = window()->bookmarksPanel()->searchView()->searchField();
        if (!folder.isEmpty()) {
            // Waiting for the articles makes sure that the selection has been taken up before the
            // list is switched away from it.
            clickRow(outlineView(), rowTitled(folder));
            QTRY_COMPARE(listedTitles(window()), listed);
        }
        QVERIFY(chooseMenuItem(QStringLiteral("View"), QStringLiteral("Show Tag List")));
        QTRY_VERIFY(rowTitled(QStringLiteral("cooking")).isValid());
        clickRow(outlineView(), rowTitled(QStringLiteral("cooking")));
        // The tag's article differs from every folder's, so stale content on either side of the
        // switch is noticed.
        QTRY_COMPARE(listedTitles(window()), QStringList{QStringLiteral("Soup")});
        QCOMPARE(searchField->placeholderText(), QStringLiteral("Search in cooking"));
        BookmarksPanelViewController* list = window()->bookmarksPanel()->bookmarksPanelViewController();
        // With grouping on, row 0 is a header and the article is row 1; without it the article is
        // row 0.
        const int soup = list->isGroupRow(0) ? 1 : 0;
        clickRow(window()->bookmarksPanel()->bookmarksTableView(), list->index(soup, 0));
        // Empty both when there is no pane and when the pane shows no article, so it can be polled
        // at any time.
        const auto shownArticle = [this]() -> QString {
            ArticlePane* pane = window()->articlePane();
            Bookmark* shown = pane ? pane->delegate().bookmark() : nullptr;
            return shown ? shown->title() : QString();
        };
        QTRY_COMPARE(shownArticle(), QStringLiteral("Soup"));

        // The shortcut is sent to the source list, the view clicked before, and not picked from
        // the menu as in the test above.
        QTest::keyClick(outlineView(), Qt::Key_1, Qt::ControlModifier);
        QTRY_VERIFY(!outline()->displayTokens());
        QTRY_VERIFY(rowTitled(QStringLiteral("Zeta")).isValid());
        // Compared as a whole list, so a second selected row would fail just like a wrong one. The
        // expected index is looked up after the switch, as the folder rows were replaced in
        // between.
        const QModelIndexList selected = outlineView()->selectionModel()->selectedRows();
        if (folder.isEmpty())
            QVERIFY(selected.isEmpty());
        else
            QCOMPARE(selected, QModelIndexList{rowTitled(folder)});
        QTRY_COMPARE(listedTitles(window()), listed);
        QCOMPARE(searchField->placeholderText(), search);
        // Coming back must not leave Soup selected in the article list, nor open in the article
        // pane.
        QVERIFY(list->selectedObjects().isEmpty());
        QTRY_COMPARE(shownArticle(), QString());
    }

    // The folder sheet from a row's context menu: renaming a built-in folder, and adding one to the
    // built-in account from its own row.
    void folderSheetFromTheContextMenu_data() {
        QTest::addColumn<QString>("row");
        QTest::addColumn<QString>("item");
        QTest::addColumn<QString>("shownName");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("folders");
        // The name shown is what the sheet starts with: the present one for a rename, empty for a
        // new folder. The last column is sorted, as storedFolderTitles() returns its titles
        // sorted.
        QTest::newRow("rename a folder") << "Zeta"
                                         << "Rename Folder..."
                                         << "Zeta"
                                         << "Renamed" << QStringList{"Alpha", "Renamed"};
        QTest::newRow("add a folder to the account") << "Feeds"
                                                     << "Add Folder..."
                                                     << ""
                                                     << "Gamma" << QStringList{"Alpha", "Gamma", "Zeta"};
    }

    void folderSheetFromTheContextMenu() {
        QFETCH(QString, row);
        QFETCH(QString, item);
        QFETCH(QString, shownName);
        QFETCH(QString, typed);
        QFETCH(QStringList, folders);
        const QModelIndex index = rowTitled(row);
        QVERIFY(index.isValid());
        // Edit Folder... (403) is retitled for a folder, Add Smart Folder... (103) for an account.
        const ContextMenuPick pick =
            pickFromContextMenu(outlineView(), index, item == "Add Folder..." ? 103 : 403);
        // On failure the message lists the items the menu did show.
        QVERIFY2(pick.picked, qPrintable(pick.shownItems.join(u'|')));
        QCOMPARE(pick.pickedTitle, item);

        FolderEditorViewController* editor = nullptr;
        QTRY_VERIFY((editor = panel()->currentFolderEditor()) != nullptr);
        QVERIFY(QTest::qWaitForWindowExposed(editor->folderPanel()));
        // The sheet has to belong to the main window. Its account is the clicked row itself, or
        // the account that holds the clicked folder.
        QCOMPARE(editor->folderPanel()->parentWidget(), window()->mainWindow());
        QCOMPARE(editor->account(), m_account);
        QCOMPARE(editor->folderNameTextField()->text(), shownName);
        editor->folderNameTextField()->selectAll();
        QTest::keyClicks(editor->folderNameTextField(), typed);
        QTest::mouseClick(editor->saveButton(), Qt::LeftButton);
        QTRY_VERIFY(!editor->folderPanel()->isVisible());

        QTRY_VERIFY(rowTitled(typed).isValid());
        // Renamed or new, the folder sits directly below the account. The old title must be gone
        // after the rename, while the account's own row stays after the addition.
        QCOMPARE(rowTitled(typed).parent(), rowTitled(QStringLiteral("Feeds")));
        QCOMPARE(rowTitled(row).isValid(), row == QStringLiteral("Feeds"));
        QCOMPARE(storedFolderTitles(m_account), folders);
        // Ties the new title to the same object: deleting Zeta and adding a new folder would
        // satisfy the list of titles, but not this.
        if (row == QStringLiteral("Zeta"))
            QCOMPARE(stored(m_zeta, QStringLiteral("title")).toString(), typed);
    }

    // A folder renamed through its context menu to a title holding "&" and a tag shows it whole in
    // its row and in the Folder > Delete question.
    void renamedTitleShownAsTyped() {
        // The "&" could be lost as a shortcut marker and the "<b>" as markup, so one title tests
        // both.
        const QString typed = QStringLiteral("Renamed & <b>One</b>");
        renameFromContextMenu(QStringLiteral("Zeta"), QStringLiteral("Rename Folder..."), typed);
        if (QTest::currentTestFailed())
            return;

        // The row does not look like one titled with the tag taken out.
        m_alpha->setTitle(QStringLiteral("Renamed & One"));
        // Alpha now has the title that the typed one would turn into if its tag were dropped,
        // which gives the painted rows something to differ from.
        QTRY_VERIFY(rowTitled(QStringLiteral("Renamed & One")).isValid());
        // Draws a row with the view's own delegate into an image of fixed size, so the comparison
        // is about what is painted and not about the string the model returns.
        const auto painted = [this](const QModelIndex& row) {
            QStyleOptionViewItem option;
            option.initFrom(outlineView());
            option.rect = QRect(0, 0, 260, 30);
            option.widget = outlineView();
            QImage image(option.rect.size(), QImage::Format_ARGB32);
            image.fill(Qt::white);
            QPainter painter(&image);
            outlineView()->itemDelegate()->paint(&painter, option, row);
            return image;
        };
        QVERIFY(painted(rowTitled(typed)) != painted(rowTitled(QStringLiteral("Renamed & One"))));

        clickRow(outlineView(), rowTitled(typed));
        outlineView()->setFocus();
        QVERIFY(chooseMenuItem(QStringLiteral("Folder"), QStringLiteral("Delete")));
        QMessageBox* box = nullptr;
        QTRY_VERIFY((box = shownBox()) != nullptr);
        // Compares the text as the label shows it, not the string it was given.
        QCOMPARE(shownText(box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))),
                 QStringLiteral("Are you sure want to delete: '%1'?").arg(typed));
        // Cancelled, so the row must still be there afterwards.
        QVERIFY(press(box, QStringLiteral("Cancel")));
        QTRY_VERIFY(!shownBox());
        QVERIFY(rowTitled(typed).isValid());
    }

    // A feed whose titles hold entities and escaped tags, subscribed from a loopback server: its row,
    // its section header and its article's row show them decoded with the tags taken out. Renamed
    // through Rename Feed..., the feed's name shows as typed there and stays the user's in the store.
    void feedTitlesFromTheFeedAndRenamed() {
        // The C locale gives English day and month names whatever the system's language, as a
        // feed's date needs. Ten minutes ago, so the article is recent but not in the future.
        const QString date = QLocale::c().toString(QDateTime::currentDateTimeUtc().addSecs(-600),
                                                   QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"));
        FakeHttpServer server;
        // The markup is escaped once for XML: the parser turns "&lt;b&gt;Daily&lt;/b&gt;" into
        // "<b>Daily</b>", and only then can the tags be taken out, leaving "The Daily". "&eacute;"
        // isn't among XML's five predefined entities, yet has to come out as "é".
        server.route("GET", QStringLiteral("/daily.xml"),
                     FakeHttpReply::text("<?xml version=\"1.0\"?><rss version=\"2.0\"><channel>"
                                         "<title>The &lt;b&gt;Daily&lt;/b&gt;</title>"
                                         "<link>http://example.com/</link><item>"
                                         "<title>Caf&eacute; &amp; &lt;b&gt;bar&lt;/b&gt;</title>"
                                         "<link>http://example.com/1</link><guid>http://example.com/1</guid>"
                                         "<pubDate>" +
                                             date.toUtf8() +
                                             "</pubDate><description>Text</description></item>"
                                             "</channel></rss>",
                                         "application/rss+xml"));
        // Grouping puts a header in row 0 and the article in row 1, the layout that shownFeed()
        // relies on.
        m_account->preferences()->setValueForKey(qint64(1), QStringLiteral("groupIndex")); // by source
        // Subscribed through the sheet that a feed link opens.
        QUrl link = server.url(QStringLiteral("/daily.xml"));
        // Only the scheme changes; the address still leads to the loopback server, which has to be
        // asked over HTTP.
        link.setScheme(QStringLiteral("feed"));
        m_controller->handleOpenURL(link);
        SubscriptionWindowController* sheet = window()->subscriptionWindowController();
        QVERIFY(sheet);
        QVERIFY(QTest::qWaitForWindowExposed(sheet->window()));
        // The built-in account must be preselected, as the test accepts the sheet without choosing
        // one.
        QCOMPARE(sheet->selectedAccount(), m_account);
        QTest::mouseClick(sheet->acceptButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!sheet->window()->isVisible(), 30000);
        QTRY_VERIFY(rowTitled(QStringLiteral("The Daily")).isValid());
        QVERIFY(!rowTitled(QStringLiteral("The <b>Daily</b>")).isValid());
        // The role gives the object's address as a number and the cast checks nothing, so it holds
        // only for a row known to be a feed.
        auto* feed = reinterpret_cast<Feed*>(rowTitled(QStringLiteral("The Daily"))
                                                 .data(ServicesOutlineViewController::RepresentedObjectRole)
                                                 .value<quintptr>());
        QVERIFY(feed);
        // What the article list paints: a header row for the feed, then the article.
        BookmarksPanelViewController* list = window()->bookmarksPanel()->bookmarksPanelViewController();
        BookmarkCellValueCache* cells = window()->bookmarksPanel()->cellValueCache();
        // Shown anew, by way of a feed without articles.
        const auto shownFeed = [&](const QString& site) {
            // Moon has no articles, so the list is empty in between. The wait for two rows can't
            // then be met by rows left from the previous look, which matters after the rename.
            clickRow(outlineView(), rowTitled(QStringLiteral("Moon")));
            QTRY_VERIFY(list->rowCount() == 0);
            clickRow(outlineView(), rowTitled(site));
            QTRY_COMPARE(list->rowCount(), 2);
            // The cell values are waited for separately: a row can exist before its entry does.
            QTRY_VERIFY(cells->entryForRow(0) && cells->entryForRow(1));
            QVERIFY(cells->entryForRow(0)->isSection);
            // The site name is checked in three places, the header, the article's row and the
            // search prompt, since each could go its own way after a rename.
            QCOMPARE(cells->entryForRow(0)->sectionTitle, site);
            QCOMPARE(cells->entryForRow(1)->value.title, QStringLiteral("Café & bar"));
            QCOMPARE(cells->entryForRow(1)->value.site, site);
            QCOMPARE(window()->bookmarksPanel()->searchView()->searchField()->placeholderText(),
                     QStringLiteral("Search in %1").arg(site));
        };
        shownFeed(QStringLiteral("The Daily"));
        if (QTest::currentTestFailed())
            return;

        // If this were decoded like a feed's own title, "<One>" would vanish as a tag. Once the
        // user has named the feed, it must stay.
        const QString typed = QStringLiteral("Renamed & <One>");
        renameFromContextMenu(QStringLiteral("The Daily"), QStringLiteral("Rename Feed..."), typed);
        if (QTest::currentTestFailed())
            return;
        shownFeed(typed);
        if (QTest::currentTestFailed())
            return;
        // The flag marks the title as the user's own, which is what the next test relies on for
        // showing a title unchanged.
        QCOMPARE(stored(feed, QStringLiteral("title")).toString(), typed);
        QCOMPARE(stored(feed, QStringLiteral("is_renamed")).toBool(), true);
    }

    void renameSheetStartsWithTheShownName_data() {
        QTest::addColumn<QString>("row"); // the seeded row given the stored title
        QTest::addColumn<bool>("renamed"); // a feed's, before the sheet
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("shown");
        // Only a title that came from the feed is decoded: "Caf&eacute; &amp; <b>bar</b>" shows as
        // "Café & bar". A renamed feed and a folder carry the user's text, so "R&amp;D <b>" shows
        // exactly as stored.
        QTest::newRow("feed titled by its feed") << "Sun" << false << "Caf&eacute; &amp; <b>bar</b>"
                                                 << "Café & bar";
        QTest::newRow("feed renamed before") << "Sun" << true << "R&amp;D <b>"
                                             << "R&amp;D <b>";
        QTest::newRow("folder") << "Zeta" << false << "R&amp;D <b>"
                                << "R&amp;D <b>";
    }

    // Rename Feed... and Rename Folder... start from the name as its row shows it; saved unchanged,
    // the source keeps its stored title, and a feed is not counted as renamed.
    void renameSheetStartsWithTheShownName() {
        QFETCH(QString, row);
        QFETCH(bool, renamed);
        QFETCH(QString, title);
        QFETCH(QString, shown);
        // Taken as the common base first, because the row may be a feed or a folder; the checked
        // cast below then tells which, giving null for a folder.
        auto* source = reinterpret_cast<Folder*>(
            rowTitled(row).data(ServicesOutlineViewController::RepresentedObjectRole).value<quintptr>());
        QVERIFY(source);
        auto* feed = dynamic_cast<Feed*>(source);
        if (feed)
            feed->setIs_renamed(renamed);
        source->setTitle(title);
        QVERIFY(m_dataManager->managedObjectContext()->save());
        // The row appearing under the shown name is itself the test of how the stored title is
        // displayed.
        QTRY_VERIFY(rowTitled(shown).isValid());

        const ContextMenuPick pick = pickFromContextMenu(outlineView(), rowTitled(shown), 403);
        QVERIFY2(pick.picked, qPrintable(pick.shownItems.join(u'|')));
        QCOMPARE(pick.pickedTitle, feed ? QStringLiteral("Rename Feed...") : QStringLiteral("Rename Folder..."));
        FolderEditorViewController* editor = nullptr;
        QTRY_VERIFY((editor = panel()->currentFolderEditor()) != nullptr);
        QVERIFY(QTest::qWaitForWindowExposed(editor->folderPanel()));
        // The field must hold the shown name and not the stored one, or the user would be given
        // raw entities to edit.
        QCOMPARE(editor->folderNameTextField()->text(), shown);
        QVERIFY(editor->saveButton()->isEnabled());
        QTest::mouseClick(editor->saveButton(), Qt::LeftButton);
        QTRY_VERIFY(!editor->folderPanel()->isVisible());

        // Had the sheet saved its field as it stood, the first row would now hold "Café & bar" in
        // place of its raw title, and the feed would count as renamed without the user having
        // changed anything.
        QCOMPARE(stored(source, QStringLiteral("title")).toString(), title);
        if (feed)
            QCOMPARE(stored(source, QStringLiteral("is_renamed")).toBool(), renamed);
        QVERIFY(rowTitled(shown).isValid());
    }

    // File > Add Smart Folder... makes a smart folder whose row lists exactly its articles, and the
    // Folder menu edits it again with its rule.
    void addASmartFolderAndEditIt() {
        // An article ten days old, which a rule of the last three days leaves out.
        ManagedObjectContext* context = m_dataManager->managedObjectContext();
        auto* old = context->insertNewObject<FeedStory>(FeedStory::EntityName);
        auto* moon = reinterpret_cast<Feed*>(rowTitled(QStringLiteral("Moon"))
                                                 .data(ServicesOutlineViewController::RepresentedObjectRole)
                                                 .value<quintptr>());
        QVERIFY(moon);
        old->setFeed(moon);
        // The account is set besides the feed, as addFeed() does for the seeded stories.
        old->setToOne(QStringLiteral("account"), m_account);
        old->setTitle(QStringLiteral("Moon of old"));
        old->setUrl(QStringLiteral("http://127.0.0.1:9/Moon/old"));
        old->setDate_added(QDateTime::currentDateTime().addDays(-10));
        // Saved before the smart folder is made, so the old article is in the store when the new
        // rule is first applied.
        QVERIFY(context->save());

        QVERIFY(chooseMenuItem(QStringLiteral("File"), QStringLiteral("Add Smart Folder...")));
        SmartFolderEditorViewController* editor = nullptr;
        QTRY_VERIFY((editor = panel()->currentSmartFolderEditor()) != nullptr);
        QVERIFY(QTest::qWaitForWindowExposed(editor->smartFolderPanel()));
        QCOMPARE(editor->smartFolderPanel()->parentWidget(), window()->mainWindow());
        // Fills in the title and a rule on the date added; the rule is read back as text when the
        // folder is edited further down.
        QVERIFY(fillDateAddedRule(editor, QStringLiteral("Recent"), 3));
        QTest::mouseClick(editor->saveButton(), Qt::LeftButton);
        QTRY_VERIFY(!editor->smartFolderPanel()->isVisible());

        // The new folder goes to the end of the list, after Sparks. The same titles are then
        // sorted for the comparison with the store.
        QStringList shown = starters() << QStringLiteral("Sparks") << QStringLiteral("Recent");
        QTRY_COMPARE(childTitles(rowTitled(QStringLiteral("Smart Folders"))), shown);
        shown.sort();
        QCOMPARE(storedFolderTitles(m_smart), shown);

        const QModelIndex recent = rowTitled(QStringLiteral("Recent"));
        clickRow(outlineView(), recent);
        // The two seeded stories are about a minute old and match. Star's is read and Sun's
        // unread, so the rule must not look at that; "Moon of old" is ten days old and stays out.
        QTRY_COMPARE(listedTitles(window()), (QStringList{"Star story 0", "Sun story 0"}));

        // Folder > Edit Smart Folder... from the window's menu bar, the row still selected.
        outlineView()->setFocus();
        QVERIFY(chooseMenuItem(QStringLiteral("Folder"), QStringLiteral("Edit Smart Folder...")));
        SmartFolderEditorViewController* again = nullptr;
        // The first editor could still be reported for a moment, so the wait asks for a different
        // one.
        QTRY_VERIFY((again = panel()->currentSmartFolderEditor()) != nullptr && again != editor);
        QVERIFY(QTest::qWaitForWindowExposed(again->smartFolderPanel()));
        QCOMPARE(again->titleTextField()->text(), QStringLiteral("Recent"));
        QCOMPARE(ruleText(again->predicateEditor()->root()),
                 QStringLiteral("All(Date added is in the last 3 days)"));
        // Closed without saving, so that no sheet is open when cleanup() ends the program.
        again->closeSmartFolderPanel();
        QTRY_VERIFY(!again->smartFolderPanel()->isVisible());
    }

    void deleteASmartFolderFromTheFolderMenu() {
        const QModelIndex sparks = rowTitled(QStringLiteral("Sparks"));
        QVERIFY(sparks.isValid());
        clickRow(outlineView(), sparks);
        // Delete acts on the panel's selected node, so the test waits until the click has arrived
        // there. The node is tested first, as there may be none yet.
        QTRY_VERIFY(panel()->selectedNode() && panel()->selectedNode()->representedObject()->valueForKey(
                                                   QStringLiteral("title")) == QStringLiteral("Sparks"));
        QVERIFY(chooseMenuItem(QStringLiteral("Folder"), QStringLiteral("Delete")));
        QMessageBox* box = nullptr;
        QTRY_VERIFY((box = shownBox()) != nullptr);
        // A smart folder is asked about in its own words, unlike the feed and folder question in
        // the other tests.
        QCOMPARE(box->text(), QStringLiteral("Are you sure want to delete the smart folder: 'Sparks'?"));
        QVERIFY(press(box, QStringLiteral("OK")));

        QTRY_VERIFY(!rowTitled(QStringLiteral("Sparks")).isValid());
        QVERIFY(rowTitled(QStringLiteral("Smart Folders")).isValid());
        // Only Sparks may go: its account and the starter folders stay, in the list and in the
        // store.
        QCOMPARE(childTitles(rowTitled(QStringLiteral("Smart Folders"))), starters());
        QStringList stored = starters();
        stored.sort();
        QCOMPARE(storedFolderTitles(m_smart), stored);
    }

    void deleteAFeedThroughTheContextMenu() {
        // The feed's row must be visible for a real right click, so its parents are opened first.
        outlineView()->expandAll();
        const QModelIndex star = rowTitled(QStringLiteral("Star"));
        QVERIFY(star.isValid());
        auto* feed = reinterpret_cast<Feed*>(
            star.data(ServicesOutlineViewController::RepresentedObjectRole).value<quintptr>());
        // The id is kept because the feed must not be used through its pointer once it has been
        // deleted.
        const ManagedObjectID id = feed->objectID();
        // The menu opens on a right click; its Delete item is picked with the mouse.
        const ContextMenuPick pick = pickFromContextMenu(outlineView(), star, 407);
        const QStringList& shownItems = pick.shownItems;
        QVERIFY2(pick.picked, qPrintable(shownItems.join(u'|')));
        QVERIFY(!shownItems.contains(QStringLiteral("Previous Folder")));
        QVERIFY(!shownItems.contains(QStringLiteral("Next Folder")));
        QVERIFY(shownItems.contains(QStringLiteral("Rename Feed...")));
        // The right click selected the feed.
        QCOMPARE(outline()->selectedNode()->representedObject(), static_cast<ManagedObject*>(feed));

        QMessageBox* box = nullptr;
        QTRY_VERIFY((box = shownBox()) != nullptr);
        QCOMPARE(box->text(), QStringLiteral("Are you sure want to delete: 'Star'?"));
        QCOMPARE(box->parentWidget(), window()->mainWindow());
        QVERIFY(press(box, QStringLiteral("OK")));

        QTRY_VERIFY(!rowTitled(QStringLiteral("Star")).isValid());
        QTRY_VERIFY(!shownBox());
        // Both outcomes count as deleted: the context no longer finds the object, or still has it
        // marked for deletion.
        ManagedObject* stored = m_dataManager->managedObjectContext()->existingObjectWithID(id);
        QVERIFY(!stored || stored->isDeleted());
        // A feed in another folder is untouched.
        QVERIFY(rowTitled(QStringLiteral("Sun")).isValid());
    }
};

// Written out instead of QTEST_MAIN because the process has to be prepared before the QApplication
// exists. The module path, the entity classes, the account services and the smart folder hooks are
// then set up once, ahead of the first init(), which inserts objects and builds the window. The
// test object is declared after the application, so it is destroyed before it.
int main(int argc, char** argv) {
    articlepagetest::prepareProcess();
    QApplication app(argc, argv);
    ArticlePaneLoader::setModulePath(QStringLiteral(SKIM_ARTICLEPANE_MODULE));
    SkimlarkModel::registerEntityClasses();
    ServiceFactory::registerWithAccounts();
    SmartFolderHooks::install();
    TestSourceListWindow test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_sourcelistwindow.moc"
