/*
 * Exercises the Shortcuts pane by recording key combinations and resetting them, and checks that
 * recorders, settings file and menu items agree afterwards. Smaller tests put the pane in a plain
 * window over the main menu, where a notification observer carries new settings to the menu items.
 * The last test runs the application controller over seeded articles, uses a recorded shortcut in
 * the article list, restarts on the same settings and resets. init() gives each test a new
 * temporary home and default shortcuts before any pane is built, and cleanup() ends a running
 * program before that folder is removed.
 */
#include "Account.h"
#include "AppController.h"
#include "BookmarksPanelView.h"
#include "BookmarksPanelViewController.h"
#include "Feed.h"
#include "FeedStory.h"
#include "ItemNavigation.h"
#include "MainMenu.h"
#include "MainWindowController.h"
#include "ManagedObjectContext.h"
#include "MenuTags.h"
#include "NotificationCenter.h"
#include "PreferencesWindowController.h"
#include "QVAccountPreferences.h"
#include "QVBookmarkTableView.h"
#include "QVDataManager.h"
#include "QVMenuHelper.h"
#include "QVSettingsDefaults.h"
#include "QVSyncManager.h"
#include "ServiceFactory.h"
#include "ShortcutKeyCodes.h"
#include "ShortcutPreferencesViewController.h"
#include "SkimlarkModel.h"
#include "../TemporaryHome.h"
#include "UserDefaults.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTreeView>
#include <QVBoxLayout>
#include <atomic>
#include <memory>

using namespace shortcutkeys;

namespace {

// Both the count and the menu update in the fixture hang on this name: without a notification
// under it, the items would keep their old shortcuts.
const QString ChangedNotification = QStringLiteral("QVShortcutPreferenceChangedNotification");

// Key code and modifier bits of a stored value; (-1, 0) for none.
std::pair<int, quint64> keyOf(const QVariant& value) {
    // A cleared recorder and an absent entry both give an invalid value, so they compare as equal.
    if (!value.isValid())
        return {-1, 0};
    const QVariantMap map = value.toMap();
    // Unreadable flags turn into all bits set, so that they fail a comparison and don't pass for
    // "no modifiers".
    return {map.value(QStringLiteral("keyCode")).toInt(),
            flagsOf(map.value(QStringLiteral("modifierFlags"))).value_or(~quint64(0))};
}

// What the settings file itself holds under "Shortcuts", without the registered default.
QVariant storedShortcuts() {
    // An invalid result means that nothing is stored. This is how the tests recognise a refused
    // recording and a completed reset, where the standard object would still answer with the
    // defaults.
    UserDefaults file(UserDefaults::standardUserDefaults().fileName());
    return file.objectForKey(QStringLiteral("Shortcuts"));
}

// Goes from the settings name to a tag and a menu through the program's own table and finds the
// item by these, so it works whatever the item's title is. An unknown name gives null.
QAction* menuItemOf(const QString& name) {
    for (const menutags::ShortcutTag& row : menutags::applicationShortcuts())
        if (row.name == name)
            return QVMenuHelper::menuItemWithTag(row.tag, row.menu);
    return nullptr;
}

// Runs the event loop until a message box below the given window is visible, for up to 20 seconds,
// and gives null if none appears. This works because the click that opens the question returns
// before it is answered.
QMessageBox* waitForQuestion(QWidget* window) {
    QMessageBox* question = nullptr;
    QTest::qWaitFor(
        [&] {
            // Searched anew on each round, and found is not enough: the box can exist as a child
            // before it is shown.
            question = window->findChild<QMessageBox*>();
            return question && question->isVisible();
        },
        20000);
    // Checked once more because the wait may have ended by timeout with a box that was found but
    // never became visible.
    return question && question->isVisible() ? question : nullptr;
}

// Compares the full button text, so a title that matches no button clicks nothing. The checks
// after the call would then fail.
void answer(QMessageBox* question, const QString& title) {
    for (QAbstractButton* button : question->buttons())
        if (button->text() == title)
            button->click();
}

// A click on the recorder starts recording; then the keys.
void record(SRRecorderControl* recorder, const QList<QKeyCombination>& keys) {
    // One click for the whole list of keys: they all go to the same recording until one of them
    // ends it.
    QTest::mouseClick(recorder, Qt::LeftButton, {}, QPoint(20, 10));
    for (const QKeyCombination& key : keys)
        QTest::keyClick(recorder, key.key(), key.keyboardModifiers());
}

// The pane in a window over the program's own main menu, whose items follow the notification as the
// main window makes them.
struct PaneFixture {
    // Declared before the menu that is built on it, and so destroyed after it.
    std::unique_ptr<QMenuBar> menuBar = std::make_unique<QMenuBar>();
    std::unique_ptr<MainMenu> menu;
    // Built with the members, before the constructor body makes the menu. The settings must
    // therefore be in place before a fixture is created, which init() takes care of.
    ShortcutPreferencesViewController pane{UserDefaults::standardUserDefaults(), QIcon()};
    QWidget window;
    // Counts announcements. A recording that ends adds one, a refused combination none, a
    // confirmed reset one more.
    int posted = 0;
    NotificationCenter::Token token = 0;

    PaneFixture() {
        // Shortcuts are found by tag, see menuItemOf(), so the tags are set up before the
        // shortcuts.
        menu = std::make_unique<MainMenu>(menuBar.get(), nullptr);
        menutags::setupMenuTags();
        menutags::setupApplicationShortcuts();
        // Setting up the shortcuts again inside the observer brings the menu in line with the
        // settings before the recording or reset returns, so the tests can compare the items
        // without waiting.
        token = NotificationCenter::defaultCenter().addObserver(ChangedNotification, nullptr, nullptr,
                                                                [this](const Notification&) {
                                                                    ++posted;
                                                                    menutags::setupApplicationShortcuts();
                                                                });
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(pane.view());
        // Called by hand since no preferences window hosts the pane here.
        pane.viewWillAppear();
        window.show();
        // Recording needs keyboard focus, which only an active window gives. There is no sense in
        // going on without it.
        if (!QTest::qWaitForWindowActive(&window))
            qFatal("window");
    }
    ~PaneFixture() {
        // The observer captures this fixture and would otherwise be called after it is gone.
        NotificationCenter::defaultCenter().removeObserver(token);
        window.hide();
        // The window is declared after the pane and is destroyed first, together with its child
        // widgets. Detaching keeps the pane's view out of that.
        pane.view()->setParent(nullptr);
        menu.reset();
    }
};

// The feed account of the real program: Alpha's three stories, newest first.
void seedStories(ManagedObjectContext* context) {
    // Fills the context without saving it; the caller has to save before the program starts.
    auto* account = context->insertNewObject<Account>(Account::EntityName);
    account->setServiceType(7);
    account->setTitle(QStringLiteral("Feeds"));
    account->setPos(1);
    account->setIs_expanded(true);
    account->preferences()->setValueForKey(qint64(0), QStringLiteral("groupIndex"));
    account->preferences()->setValueForKey(qint64(0), QStringLiteral("sortIndex"));
    auto* feed = context->insertNewObject<Feed>(Feed::EntityName);
    feed->setTitle(QStringLiteral("Alpha"));
    feed->setFolder_id(QStringLiteral("feed-alpha"));
    account->addToMany(QStringLiteral("folders"), feed);
    for (int i = 1; i <= 3; ++i) {
        auto* story = context->insertNewObject<FeedStory>(FeedStory::EntityName);
        // A story is tied both to its feed and to the account.
        story->setFeed(feed);
        story->setToOne(QStringLiteral("account"), account);
        story->setTitle(QStringLiteral("Alpha %1").arg(i));
        story->setUrl(QStringLiteral("https://example.test/alpha-%1").arg(i));
        // Alpha 1 is one hour old and Alpha 3 three hours, so newest first puts Alpha 2 right
        // after Alpha 1. The Next Item check depends on this order.
        story->setDate_added(QDateTime::currentDateTime().addSecs(-3600 * i));
    }
}

} // namespace

// The members hold a running program for the one test that needs it. Tests that use the plain
// fixture leave both pointers empty.
class TestShortcutPreferences : public QObject {
    Q_OBJECT

    std::unique_ptr<SettingsFolder> m_dir;
    // The controller is given a reference to this object, so the two are ended together in stop()
    // and not one at a time.
    std::unique_ptr<QVDataManager> m_dataManager;
    std::shared_ptr<AppController> m_controller;

    // Made on first use, so that a test can put data into the store before start() builds the
    // controller on it.
    QVDataManager& dataManager() {
        if (!m_dataManager)
            m_dataManager =
                std::make_unique<QVDataManager>(QDir(m_dir->path()).filePath(QStringLiteral("files")));
        return *m_dataManager;
    }
    // Starts the program on whatever store and settings are there, which is also how a restart is
    // played through: stop(), then start() again. The reference returned is good until the next
    // stop().
    AppController& start() {
        dataManager();
        m_controller = std::make_shared<AppController>(*m_dataManager, UserDefaults::standardUserDefaults());
        // Delays, reachability check and terminate handler are replaced before setupApp(), so that
        // they are in effect when the program comes up.
        m_controller->setStartupDelays({0, 0});
        m_controller->setReachabilityCheck([] { return true; });
        m_controller->setTerminateHandler([] {});
        m_controller->setupApp();
        // No account gets a sync operation, so the seeded stories stay as they are.
        m_controller->syncManager()->setOperationFactory([](Account*) { return nullptr; });
        return *m_controller;
    }
    // cleanup() also calls this after tests that never started the program, when both pointers are
    // empty.
    bool stop() { return endProgram(m_controller, m_dataManager); }

    // Opens the preferences and switches to the Shortcuts pane. Gives null if the window doesn't
    // become active or another pane is selected, so callers check the result first.
    ShortcutPreferencesViewController* openShortcutsPane(AppController& app) {
        app.openPreferences();
        PreferencesWindowController* preferences = app.preferencesWindowController();
        preferences->toolbarItem(QStringLiteral("ShortcutPreferences"))->trigger();
        if (!QTest::qWaitForWindowActive(preferences->window()))
            return nullptr;
        return dynamic_cast<ShortcutPreferencesViewController*>(preferences->selectedViewController());
    }

private Q_SLOTS:
    // Qt Test calls this before each test function and each row of data. The home is switched
    // first, so that the accounts and settings touched next belong to the new folder.
    void init() {
        m_dir = std::make_unique<SettingsFolder>();
        QVERIFY(useTemporaryHome(*m_dir));
        QVAccountPreferences::resetAccounts();
        UserDefaults::standardUserDefaults().registerDefaults(
            {{QStringLiteral("Shortcuts"), QVSettingsDefaults::defaultShortcuts()}});
    }
    // The program ends before the folder goes, because its store lies inside it.
    void cleanup() {
        QVERIFY(stop());
        QVAccountPreferences::resetAccounts();
        m_dir.reset();
    }

    // The recorders, their order and the pane's identity.
    void paneLayout() {
        PaneFixture f;
        QCOMPARE(f.pane.identifier(), QStringLiteral("ShortcutPreferences"));
        QCOMPARE(f.pane.toolbarItemLabel(), QStringLiteral("Shortcuts"));
        const QList<SRRecorderControl*> recorders = f.pane.view()->findChildren<SRRecorderControl*>();
        // The number found in the widget tree and the number of rows must agree, so a recorder
        // without a row, or a row without a recorder, shows up here.
        QCOMPARE(recorders.size(), 19);
        QCOMPARE(ShortcutPreferencesViewController::rows().size(), 19);
        const QVariantMap defaults = QVSettingsDefaults::defaultShortcuts();
        for (const auto& row : ShortcutPreferencesViewController::rows()) {
            SRRecorderControl* recorder = f.pane.recorder(row.key);
            QVERIFY2(recorder && recorder->objectName() == row.outlet, qPrintable(row.key));
            // Every row needs a default, or a reset would have nothing to show for it.
            QVERIFY2(defaults.contains(row.key), qPrintable(row.key));
            QCOMPARE(keyOf(recorder->objectValue()), keyOf(defaults.value(row.key)));
            QCOMPARE(recorder->allowedModifierFlags(), ModifierMask);
            QVERIFY(recorder->allowsEmptyModifierFlags());
        }
        // Object names can't be derived from the settings names: this action is stored as
        // "readability" while its recorder is named otherwise.
        QCOMPARE(f.pane.recorder(QStringLiteral("readability"))->objectName(), QStringLiteral("webParserRecorder"));
        QVERIFY(f.pane.shortcutRecordErrorTextField()->isHidden());
    }

    // One recording on a recorder: free combinations are stored with all other entries and reach
    // the menu; a combination a menu item or the desktop holds is refused, with the reason, and
    // recording goes on.
    void recording_data() {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QKeyCombination>("keys");
        QTest::addColumn<QString>("refusal"); // empty: recorded
        QTest::addColumn<int>("keyCode");     // the stored entry after: -1 none
        QTest::addColumn<quint64>("flags");
        const QString menu = QStringLiteral(
            "The key combination \"%1\" can't be used because it's already used by the menu item \"%2\".");
        // Key code 16 is Y, with Ctrl stored as the Command bit and Alt as the Option bit. The
        // next row records the same key with flags 0.
        QTest::newRow("free Ctrl+Alt+Y") << "nextItem" << (Qt::CTRL | Qt::ALT | Qt::Key_Y) << QString() << 16
                                         << (CommandKeyMask | OptionKeyMask);
        QTest::newRow("plain letter Y") << "nextItem" << QKeyCombination(Qt::Key_Y) << QString() << 16
                                        << quint64(0);
        QTest::newRow("plain F6 on Sync") << "sync" << QKeyCombination(Qt::Key_F6) << QString() << 97
                                          << quint64(0);
        // Escape leaves J, key code 38, on the action, but it still ends the recording and so
        // writes the complete set of shortcuts.
        QTest::newRow("Escape cancels, all is written") << "nextItem" << QKeyCombination(Qt::Key_Escape)
                                                        << QString() << 38 << quint64(0);
        QTest::newRow("Backspace clears") << "nextItem" << QKeyCombination(Qt::Key_Backspace) << QString() << -1
                                          << quint64(0);
        // The menu items are searched without leaving out the action's own, so recording the same
        // key again is refused as well.
        QTest::newRow("the action's own J") << "nextItem" << QKeyCombination(Qt::Key_J)
                                            << menu.arg("J", "Item➝Next Item") << 38 << quint64(0);
        // A held shortcut also blocks its key with further modifiers: with J on Next Item,
        // Ctrl+Shift+J is taken too.
        QTest::newRow("J with modifiers is still Next Item's")
            << "nextItem" << (Qt::CTRL | Qt::SHIFT | Qt::Key_J) << menu.arg("Ctrl+Shift+J", "Item➝Next Item") << 38
            << quint64(0);
        // Redownload Article keeps its default here, key code 15 with Command and Shift, which is
        // Ctrl+Shift+R.
        QTest::newRow("Sync's Ctrl+R") << "redownloadArticle" << (Qt::CTRL | Qt::Key_R)
                                       << menu.arg("Ctrl+R", "File➝Sync") << 15 << (CommandKeyMask | ShiftKeyMask);
        // Sync's Ctrl+R with Shift added counts as Sync's, found before Redownload Article.
        QTest::newRow("Ctrl+Shift+R is found at Sync first")
            << "nextItem" << (Qt::CTRL | Qt::SHIFT | Qt::Key_R) << menu.arg("Ctrl+Shift+R", "File➝Sync") << 38
            << quint64(0);
        QTest::newRow("Search Articles' Ctrl+Shift+F")
            << "favorite" << (Qt::CTRL | Qt::SHIFT | Qt::Key_F) << menu.arg("Ctrl+Shift+F", "View➝Search Articles")
            << 3 << quint64(0);
        // No menu item is involved, so the message names the desktop and tells the user where such
        // shortcuts can be changed.
        QTest::newRow("the desktop's Alt+F4")
            << "archive" << (Qt::ALT | Qt::Key_F4)
            << QStringLiteral("The key combination \"Alt+F4\" can't be used because it's already used by a "
                              "system-wide keyboard shortcut. If you really want to use this key combination, "
                              "most shortcuts can be changed in the keyboard settings of your desktop.")
            << 46 << quint64(0);
    }
    void recording() {
        QFETCH(QString, action);
        QFETCH(QKeyCombination, keys);
        QFETCH(QString, refusal);
        QFETCH(int, keyCode);
        QFETCH(quint64, flags);
        PaneFixture f;
        SRRecorderControl* recorder = f.pane.recorder(action);
        record(recorder, {keys});
        QLabel* error = f.pane.shortcutRecordErrorTextField();
        const QVariantMap defaults = QVSettingsDefaults::defaultShortcuts();
        if (!refusal.isEmpty()) {
            // A refusal leaves the recorder open for another try and stores nothing, not even the
            // defaults.
            QVERIFY(recorder->isRecording());
            QVERIFY(error->isVisible());
            QCOMPARE(error->text(), refusal);
            QCOMPARE(f.posted, 0);
            QVERIFY(!storedShortcuts().isValid());
            // Ending the recording all the same stores the unchanged shortcuts.
            QTest::keyClick(recorder, Qt::Key_Escape);
        }
        QVERIFY(!recorder->isRecording());
        QVERIFY(error->isHidden());
        // Holds for all rows, as each of them ends exactly one recording, be it by a key, by
        // Backspace or by Escape.
        QCOMPARE(f.posted, 1);
        const QVariantMap stored = storedShortcuts().toMap();
        // Clearing removes the entry and doesn't store an empty one: 19 actions with one cleared
        // leave 18.
        QCOMPARE(stored.size(), keyCode < 0 ? 18 : 19);
        // Runs over all actions, since a recording writes the whole map and could lose or change
        // the entries of others.
        for (auto it = defaults.constBegin(); it != defaults.constEnd(); ++it) {
            // For "plain letter Y", nextItem is expected as (16, 0) and the other 18 actions as
            // their defaults.
            const auto expected = it.key() == action ? std::make_pair(keyCode, flags) : keyOf(it.value());
            QCOMPARE(keyOf(stored.value(it.key())), expected);
            QCOMPARE(keyOf(f.pane.recorder(it.key())->objectValue()), expected);
            // The menu item carries it.
            QAction* item = menuItemOf(it.key());
            QVERIFY2(item, qPrintable(it.key()));
            // For a cleared action the stored value is invalid, and the item must then show the
            // same sequence that an invalid value converts to.
            QCOMPARE(item->shortcut(), keySequenceForShortcut(stored.value(it.key())));
        }
    }

    // Reset asks first; only "Yes" removes the stored shortcuts and shows every default again.
    void reset_data() {
        QTest::addColumn<QString>("answerTitle");
        QTest::addColumn<bool>("reset");
        QTest::newRow("Yes") << "Yes" << true;
        QTest::newRow("No") << "No" << false;
    }
    void reset() {
        QFETCH(QString, answerTitle);
        QFETCH(bool, reset);
        PaneFixture f;
        // One shortcut is replaced and one cleared, so the reset has to undo both kinds of change.
        record(f.pane.recorder(QStringLiteral("nextItem")), {Qt::CTRL | Qt::ALT | Qt::Key_Y});
        record(f.pane.recorder(QStringLiteral("favorite")), {QKeyCombination(Qt::Key_Backspace)});
        QCOMPARE(f.posted, 2);
        QTest::mouseClick(f.pane.resetButton(), Qt::LeftButton);
        QMessageBox* question = waitForQuestion(&f.window);
        QVERIFY(question);
        QCOMPARE(question->text(), QStringLiteral("Reset shortcuts?"));
        QCOMPARE(question->informativeText(), QStringLiteral("Are you sure want to reset all shortcuts?"));
        QStringList titles;
        for (QAbstractButton* button : question->buttons())
            titles.append(button->text());
        // The order of the buttons in a message box depends on the platform, so the titles are
        // sorted before they are compared.
        titles.sort();
        QCOMPARE(titles, (QStringList{QStringLiteral("No"), QStringLiteral("Yes")}));
        answer(question, answerTitle);
        // Two recordings have announced so far. "Yes" adds a third announcement, "No" adds none.
        QCOMPARE(f.posted, reset ? 3 : 2);
        // A reset takes the stored map away and lets the registered defaults show through again;
        // it does not write the defaults into the file.
        QCOMPARE(storedShortcuts().isValid(), !reset);
        const QVariantMap defaults = QVSettingsDefaults::defaultShortcuts();
        // Holds only recorders with a valid value, so a cleared action is missing from the map.
        QVariantMap shown;
        for (const auto& row : ShortcutPreferencesViewController::rows())
            if (const QVariant value = f.pane.recorder(row.key)->objectValue(); value.isValid())
                shown.insert(row.key, value);
        if (reset) {
            for (auto it = defaults.constBegin(); it != defaults.constEnd(); ++it)
                QCOMPARE(keyOf(shown.value(it.key())), keyOf(it.value()));
            QCOMPARE(menuItemOf(QStringLiteral("nextItem"))->shortcut(), QKeySequence(Qt::Key_J));
            QCOMPARE(menuItemOf(QStringLiteral("favorite"))->shortcut(), QKeySequence(Qt::Key_F));
        } else {
            // After "No" both changes are still there: the new combination on one action and the
            // empty recorder on the other.
            QCOMPARE(keyOf(shown.value(QStringLiteral("nextItem"))), std::make_pair(16, CommandKeyMask | OptionKeyMask));
            QVERIFY(!shown.contains(QStringLiteral("favorite")));
            QCOMPARE(menuItemOf(QStringLiteral("nextItem"))->shortcut(), QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_Y));
            QVERIFY(menuItemOf(QStringLiteral("favorite"))->shortcut().isEmpty());
        }
    }

    // The real program: Next Item gets Ctrl+Shift+J through the pane, the article list answers it,
    // it survives a restart, and a confirmed reset gives back J.
    void nextItemInTheProgram() {
        seedStories(dataManager().managedObjectContext());
        // Saved before the start, so that the program finds the stories in its store.
        QVERIFY(dataManager().managedObjectContext()->save());
        AppController* app = &start();
        QAction* nextItem = QVMenuHelper::menuItemWithTitle(QStringLiteral("Next Item"), QStringLiteral("Item"));
        QVERIFY(nextItem);
        QCOMPARE(nextItem->shortcut(), QKeySequence(Qt::Key_J));

        ShortcutPreferencesViewController* pane = openShortcutsPane(*app);
        QVERIFY(pane);
        SRRecorderControl* recorder = pane->recorder(QStringLiteral("nextItem"));
        QVERIFY(recorder->isVisible());
        // Its own J with modifiers is refused while Next Item carries J; cleared first, it is free.
        record(recorder, {Qt::CTRL | Qt::SHIFT | Qt::Key_J});
        // The refused combination left the recording open, so the Backspace below needs no new
        // click. It clears the shortcut and ends this recording.
        QVERIFY(recorder->isRecording());
        QVERIFY(pane->shortcutRecordErrorTextField()->text().contains(QStringLiteral("Item➝Next Item")));
        QTest::keyClick(recorder, Qt::Key_Backspace);
        QVERIFY(nextItem->shortcut().isEmpty());
        // Now no item carries J, and the combination refused a moment ago is accepted.
        record(recorder, {Qt::CTRL | Qt::SHIFT | Qt::Key_J});
        QVERIFY(!recorder->isRecording());
        QCOMPARE(recorder->label(), QStringLiteral("Ctrl+Shift+J"));
        QCOMPARE(nextItem->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_J));
        app->preferencesWindowController()->window()->close();

        // In the article list the new combination selects the next article.
        MainWindowController* window = app->mainWindowController();
        // Menu shortcuts answer in the active window, and until now that was the preferences
        // window.
        window->mainWindow()->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window->mainWindow()));
        auto* outline = qobject_cast<QTreeView*>(window->servicesPanelView());
        QVERIFY(outline);
        outline->expandAll();
        QModelIndex alpha;
        // Finds the feed by its title among the rows shown, so the test doesn't depend on what
        // else the sidebar lists. The tree has been expanded, as the feed lies below its account.
        for (const QModelIndex& row : window->navigation()->shownRows())
            if (row.data().toString() == QLatin1String("Alpha"))
                alpha = row;
        QVERIFY(alpha.isValid());
        outline->selectionModel()->setCurrentIndex(alpha,
                                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        BookmarksPanelViewController* list = window->bookmarksPanel()->bookmarksPanelViewController();
        QVBookmarkTableView* table = window->bookmarksPanel()->bookmarksTableView();
        // The article list may fill after the selection has returned, so this waits for the three
        // stories.
        QTRY_COMPARE(list->rowCount(), 3);
        // Gives an empty string unless exactly one row is selected, so several selected rows can't
        // pass for the right one.
        const auto selectedTitle = [&] {
            const QList<int> rows = table->selectedRowIndexes();
            Bookmark* bookmark = rows.size() == 1 ? list->bookmarkAtRow(rows.first()) : nullptr;
            return bookmark ? bookmark->title() : QString();
        };
        for (int r = 0; r < list->rowCount(); ++r)
            if (list->bookmarkAtRow(r)->title() == QLatin1String("Alpha 1"))
                table->selectRowIndexes({r});
        table->setFocus();
        QCOMPARE(selectedTitle(), QStringLiteral("Alpha 1"));
        QTest::keyClick(table, Qt::Key_J, Qt::ControlModifier | Qt::ShiftModifier);
        // Alpha 2 follows Alpha 1 because the list shows the newer story first.
        QTRY_COMPARE(selectedTitle(), QStringLiteral("Alpha 2"));
        // The old J no longer is Next Item.
        QTest::keyClick(table, Qt::Key_J);
        QCOMPARE(selectedTitle(), QStringLiteral("Alpha 2"));

        // A restart on the same settings keeps it. The read marks of the selections run on the
        // list's worker against the store: they end first.
        auto marked = std::make_shared<std::atomic<bool>>(false);
        // This job is queued behind the read marks, so once it has run they are done. The flag is
        // shared by value, which keeps it alive if the test gives up before the job gets its turn.
        list->networkOperationQueue().async([marked] { *marked = true; });
        QTRY_VERIFY_WITH_TIMEOUT(marked->load(), 30000);
        // From here on the pointers into the first program are no longer valid. The controller,
        // the menu item and later the pane are fetched again from the second one.
        QVERIFY(stop());
        QVAccountPreferences::resetAccounts();
        app = &start();
        nextItem = QVMenuHelper::menuItemWithTitle(QStringLiteral("Next Item"), QStringLiteral("Item"));
        // Read from the menu before any pane is opened, so the shortcut comes from the settings at
        // start-up.
        QCOMPARE(nextItem->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_J));

        // Reset, confirmed, brings back the default.
        pane = openShortcutsPane(*app);
        QVERIFY(pane);
        QCOMPARE(pane->recorder(QStringLiteral("nextItem"))->label(), QStringLiteral("Ctrl+Shift+J"));
        QTest::mouseClick(pane->resetButton(), Qt::LeftButton);
        // In the real program the question belongs to the preferences window.
        QMessageBox* question = waitForQuestion(app->preferencesWindowController()->window());
        QVERIFY(question);
        QCOMPARE(question->text(), QStringLiteral("Reset shortcuts?"));
        answer(question, QStringLiteral("Yes"));
        // The same item object is updated in place, through the program's own handling of the
        // notification and not through the fixture's observer.
        QCOMPARE(nextItem->shortcut(), QKeySequence(Qt::Key_J));
        QCOMPARE(pane->recorder(QStringLiteral("nextItem"))->label(), QStringLiteral("J"));
        // With the stored map gone, the next start would use the default again.
        QVERIFY(!storedShortcuts().isValid());
    }
};

int main(int argc, char** argv) {
    // Comes before any widget, which needs the application object. The registrations that follow
    // are needed before a test opens a store or sets up the program.
    QApplication app(argc, argv);
    SkimlarkModel::registerEntityClasses();
    ServiceFactory::registerWithAccounts();
    TestShortcutPreferences test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_shortcutpreferences.moc"
