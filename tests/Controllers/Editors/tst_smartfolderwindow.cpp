/*
 * Works the folder and smart-folder editors through a real main window, with menu choices, clicks
 * and typed text. EditorWindow seeds a store, opens the window over it and takes both down again;
 * a test makes its own, and a table test makes one per row. A test selects an outline row or uses
 * the menu, works in the sheet that opens, then checks the outline and sometimes the store.
 * Results that may arrive after the event loop has run are awaited with the QTRY_ macros.
 */
#include "FeedFolder.h"
#include "FeedStory.h"
#include "MainMenu.h"
#include "MainWindowController.h"
#include "MenuTags.h"
#include "OutlineRows.h"
#include "QVBookmarkTableView.h"
#include "QVMenuHelper.h"
#include "RuleEditor.h"
#include "RuleText.h"
#include "ServicesOutlineViewController.h"
#include "ServicesPanelViewController.h"
#include "SourceList/SourceListFixture.h"
#include "WindowDriving.h"
#include "WindowSheets.h"

#include <QComboBox>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTreeView>
#include <QtTest>

// The editor sheets in the real window: File > Add Smart Folder... makes a smart folder whose row
// lists exactly its articles and whose editor shows its rule again; a built-in folder renamed from
// its row is retitled in the outline and the store.

namespace {

// The main window over the smart-folders account (its three starters) and a built-in feed
// account with two folders; stories 1, 2, 5 and 10 days old.
struct EditorWindow : SourceListFixture {
    // Filled in by the constructor, which ends the program when seeding fails, so the tests use
    // these pointers without null checks.
    Account* smart = nullptr;
    Account* feeds = nullptr;
    FeedFolder* tech = nullptr;
    QMenuBar* menuBar = new QMenuBar;
    std::unique_ptr<MainMenu> menu;
    std::unique_ptr<MainWindowController> window;

    EditorWindow() {
        smart = account(0);
        smart->setTitle(QStringLiteral("Smart Folders"));
        smart->setIs_expanded(true);
        feeds = feedAccount(QStringLiteral("Feeds"));
        feeds->setPos(1);
        feeds->setIs_expanded(true);
        tech = folder(feeds, QStringLiteral("Tech"), 0);
        FeedFolder* news = folder(feeds, QStringLiteral("News"), 1);
        Feed* a = feed(feeds, QStringLiteral("Alpha"), 2, tech);
        Feed* b = feed(feeds, QStringLiteral("Beta"), 3, news);
        story(a, QStringLiteral("One day old"), 1);
        story(a, QStringLiteral("Two days old"), 2);
        story(b, QStringLiteral("Five days old"), 5);
        story(b, QStringLiteral("Ten days old"), 10);
        // QVERIFY would just return from the constructor and let the test go on with a half-built
        // window, so a failure here ends the program.
        if (!save())
            qFatal("seed");
        menu = std::make_unique<MainMenu>(menuBar, nullptr);
        menutags::setupMenuTags();
        window = std::make_unique<MainWindowController>(QList<Account*>{smart, feeds}, menuBar,
                                                        UserDefaults::standardUserDefaults());
        // The menu is made before the window and cannot get it as an argument, so the two are
        // joined here.
        menu->setCommandChain(window.get());
        window->showWindow();
        // The tests set focus and send clicks and keys, so the window should be active before they
        // start.
        if (!QTest::qWaitForWindowActive(window->mainWindow()))
            qFatal("window");
        window->mainWindow()->resize(1000, 640);
        // Alpha and Beta lie inside folders; their rows must be open for a click to reach them.
        outlineView()->expandAll();
    }
    // The sheets are closed while their window still exists. The menu goes before the window
    // because it holds a plain pointer to it as its command chain; member order alone would
    // destroy the window first.
    ~EditorWindow() {
        WindowSheets::closeSheets(window->mainWindow());
        menu.reset();
        window.reset();
    }

    FeedFolder* folder(Account* owner, const QString& title, qint64 pos) {
        auto* f = main->insertNewObject<FeedFolder>(FeedFolder::EntityName);
        f->setTitle(title);
        f->setPos(pos);
        // Made from the title ("folder-Tech"), so two folders with the same title would share an
        // id.
        f->setFolder_id(QStringLiteral("folder-") + title);
        owner->addToMany(QStringLiteral("folders"), f);
        return f;
    }
    void story(Feed* in, const QString& title, int daysOld) {
        auto* s = main->insertNewObject<FeedStory>(FeedStory::EntityName);
        s->setFeed(in);
        s->setToOne(QStringLiteral("account"), in->account());
        s->setTitle(title);
        s->setUrl(QStringLiteral("https://example.test/") + title);
        // Ten minutes short of the full number of days, which keeps stories off the exact day
        // boundary while the test runs. Two days gives an age of 172200 s and five days 431400 s,
        // on either side of a three-day cutoff at 259200 s.
        s->setDate_added(QDateTime::currentDateTime().addSecs(-86400 * daysOld + 600));
    }

    QTreeView* outlineView() const { return qobject_cast<QTreeView*>(window->servicesPanelView()); }
    ServicesPanelViewController* panel() const { return window->servicesPanel(); }
    QModelIndex rowOf(const ManagedObject* object) const { return outlineRowOf(window->servicesOutline(), object); }
    // Titles come in outline order and are not sorted, so a comparison also checks where a row
    // stands.
    QStringList childTitles(const ManagedObject* parent) const {
        QStringList titles;
        const QModelIndex row = rowOf(parent);
        for (int i = 0; i < outlineView()->model()->rowCount(row); ++i)
            titles << outlineView()->model()->index(i, 0, row).data().toString();
        return titles;
    }
    // A value as the store holds it, read by a context of its own on the store.
    QVariant stored(const ManagedObject* object, const QString& key) {
        // A new context has not loaded anything yet, so a change that was never saved in `main`
        // does not show up here.
        ManagedObjectContext fresh(ManagedObjectContext::ConcurrencyType::MainQueue);
        fresh.setPersistentStoreCoordinator(coordinator.get());
        ManagedObject* o = fresh.existingObjectWithID(object->objectID());
        // An object that is not in the store gives an invalid QVariant, which reads as an empty
        // string or 0, so the caller's comparison fails instead of the program crashing. The value
        // is copied out before `fresh` is destroyed.
        return o ? o->valueForKey(key) : QVariant();
    }
};

} // namespace

class TestSmartFolderWindow : public QObject {
    Q_OBJECT
private slots:
    void addSmartFolderFromFileMenu();
    void renameBuiltInFolder();
    void editorForRow_data();
    void editorForRow();
};

// Covers the whole life of a new rule: made from the menu, saved, listed in the outline, used to
// select articles, and opened again in a second editor.
void TestSmartFolderWindow::addSmartFolderFromFileMenu() {
    EditorWindow w;
    QVERIFY(chooseMenuItem(QStringLiteral("File"), QStringLiteral("Add Smart Folder...")));
    SmartFolderEditorViewController* editor = w.panel()->currentSmartFolderEditor();
    QVERIFY(editor);
    QDialog* sheet = editor->smartFolderPanel();
    QVERIFY(QTest::qWaitForWindowExposed(sheet));
    // Compares the whole list, so a second sheet opened by the same menu choice would fail too.
    QCOMPARE(WindowSheets::openSheets(w.window->mainWindow()), QList<QWidget*>{sheet});

    // Name "Recent"; the first row: Date added, is in the last, 3, days.
    QVERIFY(fillDateAddedRule(editor, QStringLiteral("Recent"), 3));
    QTest::mouseClick(editor->saveButton(), Qt::LeftButton);
    QTRY_VERIFY(!sheet->isVisible());

    // The row under the smart folders, after the starters; stored.
    QTRY_COMPARE(w.childTitles(w.smart),
                 (QStringList{"Read Later", "RSS News", "RSS Starred", "Recent"}));
    SmartFolder* recent = nullptr;
    for (ManagedObject* o : w.smart->toMany(QStringLiteral("folders")))
        if (o->valueForKey(QStringLiteral("title")) == QStringLiteral("Recent"))
            recent = dynamic_cast<SmartFolder*>(o);
    QVERIFY(recent);
    // Positions count from 0, so the fourth row, after three starters, has position 3.
    QCOMPARE(recent->pos(), qint64(3));
    QCOMPARE(w.stored(recent, QStringLiteral("title")).toString(), QStringLiteral("Recent"));
    QCOMPARE(w.stored(recent, QStringLiteral("pos")).toLongLong(), qint64(3));

    // Clicking it lists exactly the articles of the last three days.
    clickRow(w.outlineView(), w.rowOf(recent));
    // The stories of five and ten days are older than the cutoff and must be missing.
    QTRY_COMPARE(listedTitles(w.window.get()), (QStringList{"One day old", "Two days old"}));

    // Editing it again shows that rule.
    w.outlineView()->setFocus();
    w.panel()->editSmartFolder();
    SmartFolderEditorViewController* again = w.panel()->currentSmartFolderEditor();
    // It must be a new editor. The first one already holds this name and rule, so checking it
    // again would say nothing about what was saved.
    QVERIFY(again && again != editor);
    QVERIFY(QTest::qWaitForWindowExposed(again->smartFolderPanel()));
    QCOMPARE(again->titleTextField()->text(), QStringLiteral("Recent"));
    QCOMPARE(ruleText(again->predicateEditor()->root()), QStringLiteral("All(Date added is in the last 3 days)"));
}

void TestSmartFolderWindow::renameBuiltInFolder() {
    EditorWindow w;
    clickRow(w.outlineView(), w.rowOf(w.tech));
    // The selection may not have arrived yet and selectedNode() can be null, hence the guard.
    // editFolder() takes no argument and works from the selected row. The cast gives both sides
    // the same type, which the macro needs.
    QTRY_COMPARE(w.panel()->selectedNode() ? w.panel()->selectedNode()->representedObject() : nullptr,
                 static_cast<ManagedObject*>(w.tech));
    w.panel()->editFolder();
    FolderEditorViewController* editor = w.panel()->currentFolderEditor();
    QVERIFY(editor);
    QVERIFY(QTest::qWaitForWindowExposed(editor->folderPanel()));
    QCOMPARE(editor->folderNameTextField()->text(), QStringLiteral("Tech"));
    // Typing replaces the selected text; without this the old name could stay in the field beside
    // the new one.
    editor->folderNameTextField()->selectAll();
    QTest::keyClicks(editor->folderNameTextField(), QStringLiteral("Renamed"));
    QTest::mouseClick(editor->saveButton(), Qt::LeftButton);
    QTRY_VERIFY(!editor->folderPanel()->isVisible());

    // The row is found by its object and not by its title, so it is still found after the rename.
    QTRY_COMPARE(w.rowOf(w.tech).data().toString(), QStringLiteral("Renamed"));
    QCOMPARE(w.stored(w.tech, QStringLiteral("title")).toString(), QStringLiteral("Renamed"));
}

// `opened` must match, word for word, the text editorForRow() puts together from the sheet that is
// showing; "nothing" means that no sheet may open.
void TestSmartFolderWindow::editorForRow_data() {
    QTest::addColumn<QString>("row");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("opened");
    const auto row = [](const char* title, const char* action, const char* opened) {
        QTest::newRow(qPrintable(QStringLiteral("%1 on %2").arg(QLatin1String(action), QLatin1String(title))))
            << QString::fromUtf8(title) << QString::fromUtf8(action) << QString::fromUtf8(opened);
    };
    row("Tech", "addFolder", "new folder in Feeds");
    // Alpha is a feed inside Tech, yet the text names Feeds: a new folder belongs to the account,
    // whichever row below it is selected.
    row("Alpha", "addFolder", "new folder in Feeds");
    row("Read Later", "addFolder", "nothing"); // smart folders hold no folders
    row("Tech", "editFolder", "folder Tech");
    row("Alpha", "editFolder", "folder Alpha"); // a built-in feed is renamed the same way
    row("Read Later", "editFolder", "nothing");
    row("Read Later", "editSmartFolder", "smart folder Read Later");
    row("Tech", "editSmartFolder", "nothing");
    // Works from a row of either account. editorForRow() also checks that the editor belongs to
    // the smart-folders account, even when the selected row is in Feeds.
    row("Tech", "addSmartFolder", "new smart folder");
    row("Read Later", "addSmartFolder", "new smart folder");
}

void TestSmartFolderWindow::editorForRow() {
    QFETCH(QString, row);
    QFETCH(QString, action);
    QFETCH(QString, opened);
    EditorWindow w;
    QModelIndex index;
    // Looks at the rows directly under each account and then one level deeper, since Alpha sits
    // inside Tech. The isValid() tests in the loop conditions stop the search at the first match.
    for (const QModelIndex& top : {w.rowOf(w.smart), w.rowOf(w.feeds)}) {
        for (int i = 0; i < w.outlineView()->model()->rowCount(top) && !index.isValid(); ++i) {
            const QModelIndex child = w.outlineView()->model()->index(i, 0, top);
            if (child.data().toString() == row)
                index = child;
            for (int j = 0; j < w.outlineView()->model()->rowCount(child) && !index.isValid(); ++j)
                if (w.outlineView()->model()->index(j, 0, child).data().toString() == row)
                    index = w.outlineView()->model()->index(j, 0, child);
        }
    }
    QVERIFY2(index.isValid(), qPrintable(row));
    clickRow(w.outlineView(), index);
    // Wait for the click to select the row, because the actions below depend on the selection.
    QTRY_VERIFY(w.panel()->selectedNode());

    // Turns the table's text into a member function. value() gives a null pointer for a name that
    // is not a key, and that must not be called, so the names in the table have to match these.
    const QHash<QString, void (ServicesPanelViewController::*)()> actions{
        {"addFolder", &ServicesPanelViewController::addFolder},
        {"editFolder", &ServicesPanelViewController::editFolder},
        {"addSmartFolder", &ServicesPanelViewController::addSmartFolder},
        {"editSmartFolder", &ServicesPanelViewController::editSmartFolder}};
    (w.panel()->*actions.value(action))();

    // Stays as it is when neither editor is open, which is what the "nothing" rows expect.
    QString shown = QStringLiteral("nothing");
    if (FolderEditorViewController* folder = w.panel()->currentFolderEditor()) {
        QVERIFY(folder->folderPanel()->isVisible());
        // An editor without a folder is making a new one, so it is described by its account
        // instead of a name.
        shown = folder->folder() ? QStringLiteral("folder ") + folder->folderNameTextField()->text()
                                 : QStringLiteral("new folder in ") + folder->account()->title();
    }
    if (SmartFolderEditorViewController* smart = w.panel()->currentSmartFolderEditor()) {
        QVERIFY(smart->smartFolderPanel()->isVisible());
        QCOMPARE(smart->account(), w.smart);
        shown = smart->smartFolder() ? QStringLiteral("smart folder ") + smart->titleTextField()->text()
                                     : QStringLiteral("new smart folder");
    }
    QCOMPARE(shown, opened);
    // Counts the sheets as well, so one that the panel does not report as its current editor would
    // still fail the row.
    QCOMPARE(WindowSheets::openSheets(w.window->mainWindow()).size(), qsizetype(opened == "nothing" ? 0 : 1));
}

// QTEST_MAIN defines main(), so this test is a program of its own and cannot be linked together
// with another test that uses the macro.
QTEST_MAIN(TestSmartFolderWindow)
#include "tst_smartfolderwindow.moc"
