/*
 * Checks how menu items get their tags, how they are found by tag or title, and how stored
 * shortcuts become key sequences on them. Before each test a fresh menu bar is built from the
 * program's own table of tags and made the main menu; cleanup() destroys it and removes stored
 * shortcuts. The items start without tags, so a test that looks them up by tag first runs
 * setupMenuTags(), and setupApplicationShortcuts() comes after that. Conversion of key codes is
 * also tested by itself, on dictionaries of the stored form.
 */
#include "MenuTags.h"
#include "QVMenuHelper.h"
#include "SettingsFolder.h"
#include "ShortcutKeyCodes.h"
#include "UserDefaults.h"

#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QtTest>

namespace {

// Builds a dictionary of the form in which a shortcut is stored. The flags are 64 bits wide to
// match the data column and the masks.
QVariantMap shortcut(int keyCode, qint64 flags) {
    return QVariantMap{{QStringLiteral("keyCode"), keyCode}, {QStringLiteral("modifierFlags"), flags}};
}

} // namespace

class TestMenuHelper : public QObject {
    Q_OBJECT
    SettingsFolder m_dir;
    // Owns the menu bar; the helper is handed only the raw pointer. The menus and their actions go
    // with the bar when it is reset.
    std::unique_ptr<QMenuBar> m_menuBar;

    // A main menu with the items the program names (under their titles, menus with mnemonics), and
    // a few it does not, untagged.
    void buildMenu() {
        m_menuBar = std::make_unique<QMenuBar>();
        QMap<QString, QMenu*> menus;
        for (const menutags::MenuTag& row : menutags::menuTags()) {
            // A reference to the map's slot, which starts as null for a title not seen before.
            // Assigning to it below stores the new menu, so later rows with the same title add to
            // that menu instead of making another.
            QMenu*& menu = menus[row.menu];
            if (!menu) {
                // The ampersand marks a mnemonic and becomes part of the menu's title, while
                // lookups pass the plain name. The helper has to match "&File" when asked for
                // "File".
                menu = m_menuBar->addMenu(QLatin1Char('&') + row.menu);
                menu->addAction(QStringLiteral("About %1").arg(row.menu));
                menu->addSeparator();
            }
            menu->addAction(row.item);
        }
        // Gives the Help menu an item that is expected to stay untagged, so that its tag reads 0
        // after the setup.
        m_menuBar->addMenu(QStringLiteral("&Help"))->addAction(QStringLiteral("Sync"));
        QVMenuHelper::setMainMenu(m_menuBar.get());
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        UserDefaults::setStandardUserDefaultsFile(m_dir.filePath(QStringLiteral("settings.ini")));
    }
    void init() { buildMenu(); }
    // Runs after each test and each data row, also when one fails, so stored shortcuts cannot
    // reach the next test. Resetting a menu bar that a test has already destroyed does nothing.
    void cleanup() {
        UserDefaults::standardUserDefaults().removeObjectForKey(QStringLiteral("Shortcuts"));
        m_menuBar.reset();
    }

    void everyTagReachesItsItem() {
        // buildMenu() gives the actions only their titles, so until this call there is no tag to
        // find them by.
        menutags::setupMenuTags();
        for (const menutags::MenuTag& row : menutags::menuTags()) {
            QAction* item = QVMenuHelper::menuItemWithTag(row.tag, row.menu);
            QVERIFY2(item, qPrintable(QStringLiteral("%1 %2").arg(row.menu).arg(row.tag)));
            QCOMPARE(item->text(), row.item);
            // Both ways of looking must end at the very same action, which the comparison of
            // pointers establishes.
            QCOMPARE(item, QVMenuHelper::menuItemWithTitle(row.item, row.menu));
        }
        // One command in two menus; one title in two menus as two commands.
        QVERIFY(QVMenuHelper::menuItemWithTag(102, QStringLiteral("File")) !=
                QVMenuHelper::menuItemWithTag(102, QStringLiteral("Folder")));
        QCOMPARE(
            menutags::tag(QVMenuHelper::menuItemWithTitle(QStringLiteral("Delete"), QStringLiteral("Edit"))),
            202);
        QCOMPARE(menutags::tag(
                     QVMenuHelper::menuItemWithTitle(QStringLiteral("Delete"), QStringLiteral("Folder"))),
                 407);
        // A title of another menu is not found, nor an untagged item by a tag.
        QCOMPARE(
            menutags::tag(QVMenuHelper::menuItemWithTitle(QStringLiteral("Sync"), QStringLiteral("Help"))),
            0);
        // A tag counts only within the menu named: 101 belongs to an item in File, so asking for
        // it under Help gives null.
        QVERIFY(!QVMenuHelper::menuItemWithTag(101, QStringLiteral("Help")));
        QVERIFY(!QVMenuHelper::menuItemWithTag(501, QStringLiteral("Folder")));
    }

    void sharingTagsAreTheSharingTypes() {
        QList<int> types;
        for (const menutags::MenuTag& row : menutags::menuTags())
            if (row.menu == QLatin1String("Sharing"))
                types.append(row.tag - menutags::SharingTagBase);
        // Lists compare in order, so this fixes the sequence of the rows as well as their values.
        // Types 2 and 4 have no item. A row whose tag is SharingTagBase + 3, for example, yields
        // type 3.
        QCOMPARE(types, (QList<int>{0, 1, 3, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}));
    }

    void lookupsOfMissingMenusAndItems() {
        QVERIFY(QVMenuHelper::menuForTitle(QStringLiteral("File")));
        QVERIFY(!QVMenuHelper::menuForTitle(QStringLiteral("Window")));
        QVERIFY(!QVMenuHelper::menuItemWithTitle(QStringLiteral("Sync"), QStringLiteral("Window")));
        QVERIFY(!QVMenuHelper::menuItemWithTitle(QStringLiteral("Resync"), QStringLiteral("File")));

        // The expected message must be announced before the call that logs it. The text has to
        // match exactly, and the test fails if the message never comes, so this also proves that a
        // miss is reported.
        QTest::ignoreMessage(QtCriticalMsg, "Cannot find menu item for title 'Resync'");
        QVMenuHelper::setTag(150, QStringLiteral("Resync"), QStringLiteral("File"));
        QTest::ignoreMessage(QtCriticalMsg, "Cannot find menu item for tag '999'");
        // The name comes first here, then the tag and the menu. With no item tagged 999 the call
        // logs an error and returns.
        QVMenuHelper::setKeyEquivalentWithName(QStringLiteral("sync"), 999, QStringLiteral("File"));

        // The bar is destroyed while it is still the main menu. The helper must then report none,
        // and a lookup must give null instead of following a pointer to the deleted bar.
        m_menuBar.reset();
        QVERIFY(!QVMenuHelper::mainMenu());
        QVERIFY(!QVMenuHelper::menuForTitle(QStringLiteral("File")));
    }

    void shortcutsNameTaggedItems() {
        QSet<QString> names;
        for (const menutags::ShortcutTag& row : menutags::applicationShortcuts()) {
            names.insert(row.name);
            bool found = false;
            for (const menutags::MenuTag& tag : menutags::menuTags())
                found = found || (tag.tag == row.tag && tag.menu == row.menu);
            QVERIFY2(found, qPrintable(row.name));
        }
        // The set drops duplicates, so a name used twice would lower the count just as a missing
        // one would.
        QCOMPARE(names.size(), 19);
    }

    void keyCodesBecomeKeySequences_data() {
        QTest::addColumn<int>("keyCode");
        QTest::addColumn<qint64>("flags");
        QTest::addColumn<QKeySequence>("expected");
        // Qt Test insists that each value has exactly the type of its column. That is why the
        // masks are held as qint64 and a plain zero is written qint64(0) in the rows.
        const qint64 cmd = shortcutkeys::CommandKeyMask;
        const qint64 shift = shortcutkeys::ShiftKeyMask;
        // The stored defaults.
        QTest::newRow("sync") << 15 << cmd << QKeySequence(Qt::CTRL | Qt::Key_R);
        QTest::newRow("redownloadArticle")
            << 15 << (cmd | shift) << QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R);
        QTest::newRow("addFeed") << 45 << cmd << QKeySequence(Qt::CTRL | Qt::Key_N);
        QTest::newRow("focusMode") << 37 << (cmd | shift) << QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_L);
        QTest::newRow("hideReadItems")
            << 32 << (cmd | shift) << QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_U);
        // Code 0 is a real key, the A, so zero cannot serve as a sign that no key was given.
        QTest::newRow("markAllAsRead") << 0 << shift << QKeySequence(Qt::SHIFT | Qt::Key_A);
        QTest::newRow("clearReadItems") << 8 << qint64(0) << QKeySequence(Qt::Key_C);
        QTest::newRow("previousFolder") << 35 << qint64(0) << QKeySequence(Qt::Key_P);
        QTest::newRow("nextFolder") << 45 << qint64(0) << QKeySequence(Qt::Key_N);
        QTest::newRow("previousItem") << 40 << qint64(0) << QKeySequence(Qt::Key_K);
        QTest::newRow("nextItem") << 38 << qint64(0) << QKeySequence(Qt::Key_J);
        QTest::newRow("favorite") << 3 << qint64(0) << QKeySequence(Qt::Key_F);
        QTest::newRow("archive") << 46 << qint64(0) << QKeySequence(Qt::Key_M);
        QTest::newRow("viewOriginal") << 9 << qint64(0) << QKeySequence(Qt::Key_V);
        QTest::newRow("openInBrowser") << 11 << qint64(0) << QKeySequence(Qt::Key_B);
        QTest::newRow("readability") << 5 << qint64(0) << QKeySequence(Qt::Key_G);
        QTest::newRow("displayTags") << 17 << (cmd | shift) << QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_T);
        QTest::newRow("showFolderList") << 18 << cmd << QKeySequence(Qt::CTRL | Qt::Key_1);
        QTest::newRow("showTagList") << 19 << cmd << QKeySequence(Qt::CTRL | Qt::Key_2);
        // Keys the numbering does not keep in order.
        QTest::newRow("5 and 6 are swapped") << 23 << qint64(0) << QKeySequence(Qt::Key_5);
        QTest::newRow("6 before 5") << 22 << qint64(0) << QKeySequence(Qt::Key_6);
        QTest::newRow("0 comes after 9") << 29 << qint64(0) << QKeySequence(Qt::Key_0);
        QTest::newRow("O") << 31 << qint64(0) << QKeySequence(Qt::Key_O);
        QTest::newRow("space") << 49 << qint64(0) << QKeySequence(Qt::Key_Space);
        QTest::newRow("return") << 36 << qint64(0) << QKeySequence(Qt::Key_Return);
        QTest::newRow("escape") << 53 << qint64(0) << QKeySequence(Qt::Key_Escape);
        QTest::newRow("forward delete") << 117 << qint64(0) << QKeySequence(Qt::Key_Delete);
        QTest::newRow("left") << 123 << cmd << QKeySequence(Qt::CTRL | Qt::Key_Left);
        QTest::newRow("right") << 124 << qint64(0) << QKeySequence(Qt::Key_Right);
        QTest::newRow("down") << 125 << qint64(0) << QKeySequence(Qt::Key_Down);
        QTest::newRow("up") << 126 << qint64(0) << QKeySequence(Qt::Key_Up);
        QTest::newRow("F1") << 122 << qint64(0) << QKeySequence(Qt::Key_F1);
        // A digit on the keypad gives the same sequence as the one in the main row, without a
        // keypad modifier.
        QTest::newRow("keypad 7") << 89 << qint64(0) << QKeySequence(Qt::Key_7);
        QTest::newRow("control is meta, option is alt")
            << 1 << qint64(shortcutkeys::ControlKeyMask | shortcutkeys::OptionKeyMask)
            << QKeySequence(Qt::META | Qt::ALT | Qt::Key_S);
        // Bits other than the four modifiers must be dropped, which leaves a plain E here.
        QTest::newRow("caps lock and other bits ignored")
            << 14 << qint64(0x10000 | 0x800000) << QKeySequence(Qt::Key_E);
        // Nothing a keyboard sends as a key of its own.
        QTest::newRow("no such code") << 52 << cmd << QKeySequence();
        QTest::newRow("command key itself") << 55 << qint64(0) << QKeySequence();
        QTest::newRow("out of range") << 70000 << qint64(0) << QKeySequence();
        QTest::newRow("negative") << -1 << qint64(0) << QKeySequence();
    }
    void keyCodesBecomeKeySequences() {
        QFETCH(int, keyCode);
        QFETCH(qint64, flags);
        QFETCH(QKeySequence, expected);
        QCOMPARE(shortcutkeys::keySequenceForShortcut(shortcut(keyCode, flags)), expected);
    }

    void malformedShortcutsGiveNone_data() {
        QTest::addColumn<QVariant>("value");
        QTest::newRow("nothing") << QVariant();
        QTest::newRow("not a dictionary") << QVariant(QStringLiteral("Ctrl+R"));
        // A missing key code must not be read as 0, or this entry would become Ctrl+A.
        QTest::newRow("no key code") << QVariant(QVariantMap{{QStringLiteral("modifierFlags"), 0x100000}});
        // Converting the text "R" to a number fails and yields 0, so the failure itself has to be
        // noticed; otherwise the result would be the A key.
        QTest::newRow("key code not a number")
            << QVariant(QVariantMap{{QStringLiteral("keyCode"), QStringLiteral("R")}});
    }
    void malformedShortcutsGiveNone() {
        QFETCH(QVariant, value);
        QVERIFY(shortcutkeys::keySequenceForShortcut(value).isEmpty());
    }

    void storedShortcutsReachTheItems() {
        // Shortcuts are attached to items by tag, so the tags have to be in place first.
        menutags::setupMenuTags();
        UserDefaults& defaults = UserDefaults::standardUserDefaults();
        // Registered defaults apply as long as nothing is stored under the key, so the first round
        // runs on these two entries alone.
        defaults.registerDefaults(
            {{QStringLiteral("Shortcuts"), QVariantMap{{QStringLiteral("sync"), shortcut(15, 0x100000)},
                                                       {QStringLiteral("nextItem"), shortcut(38, 0)}}}});
        menutags::setupApplicationShortcuts();
        // Makes sure the three items exist before the lambda below follows the pointers without a
        // check.
        for (auto [tag, menu] : {std::pair{101, "File"}, std::pair{502, "Item"}, std::pair{102, "File"}})
            QVERIFY(QVMenuHelper::menuItemWithTag(tag, QString::fromLatin1(menu)));
        auto item = [](int tag, const char* menu) {
            return QVMenuHelper::menuItemWithTag(tag, QString::fromLatin1(menu))->shortcut();
        };
        QCOMPARE(item(101, "File"), QKeySequence(Qt::CTRL | Qt::Key_R));
        QCOMPARE(item(502, "Item"), QKeySequence(Qt::Key_J));
        // This item exists but has no entry in the dictionary, so it must be left without a
        // shortcut.
        QVERIFY(item(102, "File").isEmpty());

        // A stored value replaces the whole dictionary: an action it lacks loses its shortcut.
        defaults.setObject(QVariantMap{{QStringLiteral("sync"), shortcut(45, 0x120000)}},
                           QStringLiteral("Shortcuts"));
        // The items already carry the shortcuts of the first round, so this second run must clear
        // as well as set.
        menutags::setupApplicationShortcuts();
        // 0x120000 is 0x100000 for command plus 0x20000 for shift, and key 45 is N, hence
        // Ctrl+Shift+N in place of the earlier Ctrl+R.
        QCOMPARE(item(101, "File"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_N));
        QVERIFY(item(502, "Item").isEmpty());
    }
};

// Creates the application object before the tests run, which the menus need as they are widgets.
QTEST_MAIN(TestMenuHelper)
#include "tst_menuhelper.moc"
