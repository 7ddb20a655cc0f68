/*
 * Checks the path of a keyboard shortcut from stored key code and modifier bits to readable text,
 * to a key equivalent with its mask and to a QAction shortcut, and whether SRValidator reports it
 * as taken. Most tests come in pairs: a function ending in _data fills a table and its partner
 * runs once per row. A small menu bar is built before each run and set as the main menu, which is
 * where the validator looks when no bar is passed to it. The validator tests then ask delegate,
 * menus and reserved desktop shortcuts in turn, comparing both the answer and the exact message.
 */
#include "MenuTags.h"
#include "QVMenuHelper.h"
#include "QVSettingsDefaults.h"
#include "SRKeyCodeTransformer.h"
#include "SRKeyEquivalentTransformer.h"
#include "SRModifierFlagsTransformer.h"
#include "SRValidator.h"
#include "SettingsFolder.h"
#include "ShortcutKeyCodes.h"
#include "UserDefaults.h"

#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QtTest>

using namespace shortcutkeys;

namespace {

// An invalid QVariant meaning that no flags are given. Code below tests isValid() on it, either to
// leave out the modifierFlags entry or to try the shorter overload as well.
const QVariant None;

// Wraps the bits as a quint64 variant, the type of the mask constants. Tests that fetch a column
// named flags get a local variable that hides this function.
QVariant flags(quint64 bits) {
    return QVariant::fromValue(bits);
}

// Makes a one-character string from a single UTF-16 unit, for control characters and private-use
// codes that are hard to read inside a string literal. Characters that need a surrogate pair do
// not fit.
QString ch(char16_t c) {
    return QString(QChar(c));
}

// A delegate with fixed answers that takes one combination of its own.
struct FixedDelegate : SRValidatorDelegate {
    // No row uses key code 0xFFFF, so the delegate takes nothing until a test sets its own
    // combination.
    quint16 ownKeyCode = 0xFFFF;
    quint64 ownFlags = 0;
    QString reason;
    bool checkMenu = true;
    bool checkSystem = true;
    // Only the four modifier bits of the incoming flags are compared, so a lock bit such as
    // 0x10000 makes no difference. ownFlags is compared as it stands and must hold modifier bits
    // only. The reason is written only on a match, and the caller must then supply a string to
    // receive it.
    bool shortcutValidator(SRValidator*, quint16 keyCode, quint64 f, QString* why) override {
        if (keyCode != ownKeyCode || (f & ModifierMask) != ownFlags)
            return false;
        *why = reason;
        return true;
    }
    // This answer and the next decide whether the validator goes on to the menus and the desktop's
    // shortcuts once the delegate has not claimed the combination.
    bool shortcutValidatorShouldCheckMenu(SRValidator*) override { return checkMenu; }
    bool shortcutValidatorShouldCheckSystemShortcuts(SRValidator*) override { return checkSystem; }
};

} // namespace

class TestShortcutValidation : public QObject {
    Q_OBJECT
    SettingsFolder m_dir;
    // Owns the bar and, through Qt parenting, its menus and actions. The menu helper is only given
    // a plain pointer, so this member decides how long the main menu lives.
    std::unique_ptr<QMenuBar> m_menuBar;

    // File (Sync Ctrl+R, Export > As > OPML... Ctrl+Shift+E), Edit (Copy, Ctrl+@ "At"), Item (Next J,
    // Back Shift+Tab), as the program builds its menus: titles with mnemonics.
    void buildMenu() {
        m_menuBar = std::make_unique<QMenuBar>();
        QMenu* file = m_menuBar->addMenu(QStringLiteral("&File"));
        file->addAction(QStringLiteral("Sync"))->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
        file->addSeparator();
        // Two nested submenus make the path long enough to show that every level is named: File,
        // Export, As, then the item.
        QMenu* as = file->addMenu(QStringLiteral("&Export"))->addMenu(QStringLiteral("As"));
        as->addAction(QStringLiteral("Text"));
        as->addAction(QStringLiteral("OPML..."))->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_E));
        QMenu* edit = m_menuBar->addMenu(QStringLiteral("&Edit"));
        edit->addAction(QStringLiteral("Copy"))->setShortcut(QKeySequence::Copy);
        // Shift is not part of this shortcut, yet @ is typed with Shift on the 2 key. The
        // validation table therefore expects the item to hold Ctrl+Shift+2, which is key code 19
        // with Command and Shift.
        edit->addAction(QStringLiteral("At"))->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_At));
        QMenu* item = m_menuBar->addMenu(QStringLiteral("&Item"));
        item->addAction(QStringLiteral("Next"))->setShortcut(QKeySequence(Qt::Key_J));
        // Qt reports Shift pressed with Tab as Key_Backtab, not Key_Tab. The item uses that form
        // so the search has to map it back to key code 48 with Shift.
        item->addAction(QStringLiteral("Back"))->setShortcut(QKeySequence(Qt::SHIFT | Qt::Key_Backtab));
        // Must follow the building of the bar, since tests that call isKeyCode without naming a
        // bar rely on this one being searched.
        QVMenuHelper::setMainMenu(m_menuBar.get());
    }

private Q_SLOTS:
    // Runs once before all tests. The folder has to be valid before the standard defaults are
    // pointed at a file inside it, so that the tests work on that file instead of the user's own
    // settings.
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        UserDefaults::setStandardUserDefaultsFile(m_dir.filePath(QStringLiteral("settings.ini")));
    }
    // QtTest calls init before each test function and each data row, and cleanup after it. A test
    // may therefore replace or drop the bar without affecting the next one.
    void init() { buildMenu(); }
    void cleanup() { m_menuBar.reset(); }

    // Each row: what the shared, ASCII, plain and plain ASCII transformers give.
    void keyCodesThroughTheFourTransformers_data() {
        // Implicit flags take part in typing: Shift with key 0 turns "a" into "A". Explicit flags
        // are applied apart and leave an ordinary key alone, so Command with key 15 still gives
        // "r". The plain column is in capitals for letters, with or without Shift.
        QTest::addColumn<QVariant>("keyCode");
        QTest::addColumn<QVariant>("implicitFlags");
        QTest::addColumn<QVariant>("explicitFlags");
        QTest::addColumn<QString>("character");
        QTest::addColumn<QString>("plain");
        QTest::newRow("0 is a") << QVariant(0) << None << None << "a"
                                << "A";
        QTest::newRow("Shift typing 0 gives A") << QVariant(0) << flags(ShiftKeyMask) << None << "A"
                                                << "A";
        QTest::newRow("Command applied apart") << QVariant(15) << None << flags(CommandKeyMask) << "r"
                                               << "R";
        QTest::newRow("Shift-2 types @") << QVariant(19) << flags(ShiftKeyMask) << None << "@"
                                         << "@";
        QTest::newRow("; and Shift") << QVariant(41) << flags(ShiftKeyMask) << None << ":"
                                     << ":";
        // Key codes do not follow the digits in order. Code 19 is 2, so counting on would make 22
        // the digit 5, but it is 6.
        QTest::newRow("5 and 6 are swapped") << QVariant(22) << None << None << "6"
                                             << "6";
        QTest::newRow("keypad 7") << QVariant(89) << None << None << "7"
                                  << "7";
        QTest::newRow("Tab") << QVariant(48) << None << None << ch(u'\t') << ch(u'⇥');
        // Tab reacts to the two kinds of flags the other way round from letters: explicit Shift
        // turns it into back-tab, U+0019, while implicit Shift in the next row leaves it a tab.
        QTest::newRow("Shift-Tab") << QVariant(48) << None << flags(ShiftKeyMask) << ch(u'\x19') << ch(u'⇤');
        QTest::newRow("Tab ignores typing Shift")
            << QVariant(48) << flags(ShiftKeyMask) << None << ch(u'\t') << ch(u'⇥');
        // Function keys map to consecutive private-use characters from U+F704. F5 is four further
        // on at U+F708, and F20 is nineteen further on at U+F717.
        QTest::newRow("F1") << QVariant(122) << None << None << ch(u'\xF704') << "F1";
        QTest::newRow("F5") << QVariant(96) << None << flags(CommandKeyMask) << ch(u'\xF708') << "F5";
        QTest::newRow("F20") << QVariant(90) << None << None << ch(u'\xF717') << "F20";
        QTest::newRow("Space") << QVariant(49) << None << None << " "
                               << "Space";
        QTest::newRow("Delete") << QVariant(51) << None << None << ch(u'\x08') << ch(u'⌫');
        QTest::newRow("Help") << QVariant(114) << None << None << ch(u'\xF746') << QStringLiteral("?\u20DD");
        QTest::newRow("Page Down") << QVariant(121) << None << None << ch(u'\xF72D') << ch(u'⇟');
        // A double is accepted when it holds a whole number, so 2.0 is key 2. The last row shows
        // that 2.5 gives nothing instead of being rounded to a neighbouring key.
        QTest::newRow("a key number as a double") << QVariant(2.0) << None << None << "d"
                                                  << "D";
        QTest::newRow("no such key") << QVariant(52) << None << None << ""
                                     << "";
        QTest::newRow("Command key itself") << QVariant(55) << None << None << ""
                                            << "";
        // The string "15" could be converted to a number, and would then give "r". Only real
        // numeric variants count as key codes.
        QTest::newRow("not a number") << QVariant(QStringLiteral("15")) << None << None << ""
                                      << "";
        QTest::newRow("nothing") << QVariant() << None << None << ""
                                 << "";
        // A value that does not fit 16 bits has to be refused before it is narrowed, since 70000
        // would otherwise wrap round to 4464 and -1 to 65535.
        QTest::newRow("beyond 16 bits") << QVariant(70000) << None << None << ""
                                        << "";
        QTest::newRow("negative") << QVariant(-1) << None << None << ""
                                  << "";
        QTest::newRow("fraction") << QVariant(2.5) << None << None << ""
                                  << "";
    }
    void keyCodesThroughTheFourTransformers() {
        QFETCH(QVariant, keyCode);
        QFETCH(QVariant, implicitFlags);
        QFETCH(QVariant, explicitFlags);
        QFETCH(QString, character);
        QFETCH(QString, plain);
        // Passes the row's three values to whichever transformer is given, so all of them are
        // compared on the same input.
        const auto text = [&](const SRKeyCodeTransformer& t) {
            return t.transformedValue(keyCode, implicitFlags, explicitFlags);
        };
        QCOMPARE(text(SRKeyCodeTransformer::sharedTransformer()), character);
        QCOMPARE(text(SRKeyCodeTransformer::sharedASCIITransformer()), character);
        QCOMPARE(text(SRKeyCodeTransformer::sharedPlainTransformer()), plain);
        QCOMPARE(text(SRKeyCodeTransformer::sharedPlainASCIITransformer()), plain);
        // Never a null string.
        QVERIFY(!text(SRKeyCodeTransformer()).isNull());
        // Without explicit flags the shorter forms say the same.
        if (!explicitFlags.isValid())
            QCOMPARE(SRKeyCodeTransformer::sharedPlainTransformer().transformedValue(keyCode, implicitFlags),
                     plain);
    }

    void transformerSettings() {
        // The order matters to the loop below: the ASCII transformers sit at odd indexes and the
        // plain ones in the upper half, so index 3 is both.
        const SRKeyCodeTransformer* shared[] = {&SRKeyCodeTransformer::sharedTransformer(),
                                                &SRKeyCodeTransformer::sharedASCIITransformer(),
                                                &SRKeyCodeTransformer::sharedPlainTransformer(),
                                                &SRKeyCodeTransformer::sharedPlainASCIITransformer()};
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(shared[i]->usesASCIICapableKeyboardInputSource(), i % 2 == 1);
            QCOMPARE(shared[i]->usesPlainStrings(), i >= 2);
        }
        // Comparing addresses shows that a second call returns the same shared object and not a
        // fresh one with equal settings.
        QCOMPARE(&SRKeyCodeTransformer::sharedTransformer(), shared[0]);
        const SRKeyCodeTransformer plain;
        QVERIFY(!plain.usesPlainStrings() && !plain.usesASCIICapableKeyboardInputSource());
        QVERIFY(!SRKeyCodeTransformer::allowsReverseTransformation());
        QVERIFY(SRModifierFlagsTransformer::sharedPlainTransformer().usesPlainStrings());
        QVERIFY(!SRModifierFlagsTransformer::sharedTransformer().usesPlainStrings());
    }

    // Flags in both sets are refused with an error, not an exception.
    void sharedImplicitAndExplicitFlagsAreRefused() {
        Error error;
        // Shift is in both sets while Command is only in the implicit one, so a single common
        // modifier is enough for the refusal. The result is then empty and the error carries the
        // explanation.
        const QString text = SRKeyCodeTransformer::sharedTransformer().transformedValue(
            QVariant(0), flags(ShiftKeyMask | CommandKeyMask), flags(ShiftKeyMask), &error);
        QVERIFY(text.isEmpty());
        QVERIFY(!error.isNull());
        QVERIFY(error.localizedDescription().contains(QLatin1String("MUST NOT have common elements")));
        // Bits outside the four modifiers do not count as shared.
        Error none;
        // 0x10000 is given in both sets, yet the call succeeds with "a", so the overlap check has
        // to mask the flags before comparing them.
        QCOMPARE(SRKeyCodeTransformer::sharedTransformer().transformedValue(QVariant(0), flags(0x10000),
                                                                            flags(0x10000), &none),
                 QStringLiteral("a"));
        QVERIFY(none.isNull());
    }

    void specialKeys() {
        const auto& characters = SRKeyCodeTransformer::specialKeyCodesToUnicodeCharactersMapping();
        const auto& plain = SRKeyCodeTransformer::specialKeyCodesToPlainStringsMapping();
        // The same 37 appears in the total of everyKeyRoundTrips, so a new special key means
        // changing both numbers.
        QCOMPARE(characters.size(), 37);
        // Both maps must cover exactly the same keys. A key present in only one would have a
        // character but no readable name, or the reverse.
        QCOMPARE(QSet<quint16>(characters.keyBegin(), characters.keyEnd()),
                 QSet<quint16>(plain.keyBegin(), plain.keyEnd()));
        // Goes through codes 0 to 255 and requires isKeyCodeSpecial, the character map and
        // transformedSpecialKeyCode to agree on each.
        for (quint32 code = 0; code < 256; ++code) {
            const bool special = characters.contains(quint16(code));
            QCOMPARE(SRKeyCodeTransformer::isKeyCodeSpecial(quint16(code)), special);
            const QString text =
                SRKeyCodeTransformer::sharedTransformer().transformedSpecialKeyCode(QVariant(code), None);
            // A null string is how transformedSpecialKeyCode says that a key is not special. This
            // differs from transformedValue, which gives an empty string that is not null for keys
            // it does not know.
            QCOMPARE(text.isNull(), !special);
            // A special key types nothing from the key table, an ordinary one nothing special.
            if (special)
                QVERIFY(characterForKeyCode(quint16(code), false).isEmpty());
        }
    }

    void modifierFlags_data() {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("glyphs");
        QTest::addColumn<QString>("words");
        QTest::newRow("none") << flags(0) << ""
                              << "";
        // The first form ends in a plus sign so that a key name can be put straight after it, as
        // in "Ctrl+" and "R". The word form stands alone and has no trailing sign.
        QTest::newRow("Command is Ctrl") << flags(CommandKeyMask) << "Ctrl+"
                                         << "Ctrl";
        QTest::newRow("Command and Shift") << flags(CommandKeyMask | ShiftKeyMask) << "Ctrl+Shift+"
                                           << "Ctrl+Shift";
        QTest::newRow("Control is Meta") << flags(ControlKeyMask) << "Meta+"
                                         << "Meta";
        QTest::newRow("Option is Alt") << flags(OptionKeyMask) << "Alt+"
                                       << "Alt";
        // The order in the text is fixed as Meta, Ctrl, Alt, Shift, whatever the numeric order of
        // the bits.
        QTest::newRow("all four, in the desktop's order") << flags(ModifierMask) << "Meta+Ctrl+Alt+Shift+"
                                                          << "Meta+Ctrl+Alt+Shift";
        QTest::newRow("other bits ignored") << flags(0x10000 | 0x800000 | ShiftKeyMask) << "Shift+"
                                            << "Shift";
        QTest::newRow("int") << QVariant(int(OptionKeyMask)) << "Alt+"
                             << "Alt";
        // A value that is not a number gives a null string, whereas zero flags give an empty
        // string that is not null.
        QTest::newRow("not a number") << QVariant(QStringLiteral("Shift")) << QString() << QString();
    }
    void modifierFlags() {
        QFETCH(QVariant, value);
        QFETCH(QString, glyphs);
        QFETCH(QString, words);
        const QString g = SRModifierFlagsTransformer::sharedTransformer().transformedValue(value);
        const QString w = SRModifierFlagsTransformer::sharedPlainTransformer().transformedValue(value);
        QCOMPARE(g, glyphs);
        QCOMPARE(w, words);
        // QString treats null and empty as equal, so the comparisons above cannot tell an invalid
        // value from zero flags. This one can.
        QCOMPARE(g.isNull(), glyphs.isNull());
    }

    void readableCombinations_data() {
        QTest::addColumn<quint64>("flags");
        QTest::addColumn<int>("keyCode");
        QTest::addColumn<QString>("expected");
        QTest::newRow("Ctrl+Shift+R") << (CommandKeyMask | ShiftKeyMask) << 15 << "Ctrl+Shift+R";
        QTest::newRow("plain A") << quint64(0) << 0 << "A";
        QTest::newRow("Alt+F4") << OptionKeyMask << 118 << "Alt+F4";
        QTest::newRow("Meta+Space") << ControlKeyMask << 49 << "Meta+Space";
        // Shift is already written out, so the key keeps the ordinary tab arrow and does not
        // become the back-tab arrow.
        QTest::newRow("Shift+Tab") << ShiftKeyMask << 48 << QStringLiteral("Shift+\u21E5");
        // Key code 52 has no text, which leaves just the modifier prefix with its plus sign.
        QTest::newRow("unknown key shows the modifiers") << CommandKeyMask << 52 << "Ctrl+";
    }
    void readableCombinations() {
        QFETCH(quint64, flags);
        QFETCH(int, keyCode);
        QFETCH(QString, expected);
        // Both functions are held to the same text, the one with ASCII in its name included.
        // Neither is limited to ASCII output, as the tab arrow shows.
        QCOMPARE(SRShortcutASCIIDescription(flags, quint16(keyCode)), expected);
        QCOMPARE(SRShortcutDescription(flags, quint16(keyCode)), expected);
    }

    void keyEquivalentsOfStoredShortcuts_data() {
        QTest::addColumn<QVariant>("shortcut");
        QTest::addColumn<QString>("keyEquivalent");
        QTest::addColumn<quint64>("mask");
        // Builds a stored shortcut as a dictionary with keyCode and modifierFlags. Invalid flags
        // leave the second entry out altogether, which differs from storing zero or a value of the
        // wrong type.
        const auto sc = [](const QVariant& code, const QVariant& f) {
            QVariantMap map{{QStringLiteral("keyCode"), code}};
            if (f.isValid())
                map.insert(QStringLiteral("modifierFlags"), f);
            return QVariant(map);
        };
        // The key equivalent stays in lower case and Shift is carried by the mask alone. Tab is
        // different: with Shift its character changes to back-tab and the mask still holds Shift.
        QTest::newRow("Command-Shift-R is r")
            << sc(15, flags(CommandKeyMask | ShiftKeyMask)) << "r" << (CommandKeyMask | ShiftKeyMask);
        QTest::newRow("Shift-A is a") << sc(0, flags(ShiftKeyMask)) << "a" << ShiftKeyMask;
        QTest::newRow("Shift-Tab is back-tab") << sc(48, flags(ShiftKeyMask)) << ch(u'\x19') << ShiftKeyMask;
        QTest::newRow("F1") << sc(122, None) << ch(u'\xF704') << quint64(0);
        // The two halves fail separately. Bad flags give a zero mask while the key is still "f",
        // and in the next row a bad key code gives an empty key while the mask stays.
        QTest::newRow("flags not a number") << sc(3, QVariant(QStringLiteral("x"))) << "f" << quint64(0);
        QTest::newRow("key code not a number")
            << sc(QStringLiteral("R"), flags(CommandKeyMask)) << "" << CommandKeyMask;
        QTest::newRow("not a dictionary") << QVariant(QStringLiteral("Ctrl+R")) << "" << quint64(0);
        QTest::newRow("nothing") << QVariant() << "" << quint64(0);
    }
    void keyEquivalentsOfStoredShortcuts() {
        QFETCH(QVariant, shortcut);
        QFETCH(QString, keyEquivalent);
        QFETCH(quint64, mask);
        QCOMPARE(SRKeyEquivalentTransformer().transformedValue(shortcut), keyEquivalent);
        QCOMPARE(SRKeyEquivalentModifierMaskTransformer().transformedValue(shortcut), mask);
    }

    // The stored defaults, put on the menus, are the QAction shortcuts the menus showed before.
    void defaultShortcutsOnTheMenus_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QKeySequence>("expected");
        // One row for each stored default, 19 in all. The partner test also checks the size of the
        // defaults against 19, so a new default needs a row here and a new count there.
        const QList<std::pair<const char*, QKeySequence>> rows{
            {"sync", Qt::CTRL | Qt::Key_R},
            {"redownloadArticle", Qt::CTRL | Qt::SHIFT | Qt::Key_R},
            {"addFeed", Qt::CTRL | Qt::Key_N},
            {"focusMode", Qt::CTRL | Qt::SHIFT | Qt::Key_L},
            {"hideReadItems", Qt::CTRL | Qt::SHIFT | Qt::Key_U},
            {"markAllAsRead", Qt::SHIFT | Qt::Key_A},
            {"clearReadItems", QKeySequence(Qt::Key_C)},
            {"previousFolder", QKeySequence(Qt::Key_P)},
            {"nextFolder", QKeySequence(Qt::Key_N)},
            {"previousItem", QKeySequence(Qt::Key_K)},
            {"nextItem", QKeySequence(Qt::Key_J)},
            {"favorite", QKeySequence(Qt::Key_F)},
            {"archive", QKeySequence(Qt::Key_M)},
            {"viewOriginal", QKeySequence(Qt::Key_V)},
            {"openInBrowser", QKeySequence(Qt::Key_B)},
            {"readability", QKeySequence(Qt::Key_G)},
            {"displayTags", Qt::CTRL | Qt::SHIFT | Qt::Key_T},
            {"showFolderList", Qt::CTRL | Qt::Key_1},
            {"showTagList", Qt::CTRL | Qt::Key_2},
        };
        for (const auto& [name, sequence] : rows)
            QTest::newRow(name) << QString::fromLatin1(name) << sequence;
    }
    void defaultShortcutsOnTheMenus() {
        QFETCH(QString, name);
        QFETCH(QKeySequence, expected);
        // The program's own menus, tagged, with the defaults registered.
        m_menuBar = std::make_unique<QMenuBar>();
        QMap<QString, QMenu*> menus;
        for (const menutags::MenuTag& row : menutags::menuTags()) {
            // A reference into the map: the first row for a menu finds a null pointer and the new
            // menu is stored through it, so later rows with the same menu name add to the same
            // menu.
            QMenu*& menu = menus[row.menu];
            if (!menu)
                menu = m_menuBar->addMenu(QLatin1Char('&') + row.menu);
            menu->addAction(row.item);
        }
        // The order of the steps from here matters. The main menu must be set before its items are
        // tagged, and both the tags and the registered defaults must be in place before
        // setupApplicationShortcuts puts the shortcuts on the items.
        QVMenuHelper::setMainMenu(m_menuBar.get());
        menutags::setupMenuTags();
        UserDefaults::standardUserDefaults().registerDefaults(
            {{QStringLiteral("Shortcuts"), QVSettingsDefaults::defaultShortcuts()}});
        QCOMPARE(QVSettingsDefaults::defaultShortcuts().size(), 19);
        menutags::setupApplicationShortcuts();
        // The begin and end iterators come from separate calls, so applicationShortcuts() has to
        // return the same container each time and not a copy.
        const auto row =
            std::find_if(menutags::applicationShortcuts().cbegin(), menutags::applicationShortcuts().cend(),
                         [&](const menutags::ShortcutTag& r) { return r.name == name; });
        QVERIFY(row != menutags::applicationShortcuts().cend());
        // Finds the item by its tag within the named menu, not by its title. The pointer is
        // checked before its shortcut is read.
        QAction* item = QVMenuHelper::menuItemWithTag(row->tag, row->menu);
        QVERIFY(item);
        QCOMPARE(item->shortcut(), expected);
        // And the validator finds the combination taken in the menus.
        const QVariantMap stored = QVSettingsDefaults::defaultShortcuts().value(name).toMap();
        // Reads the raw stored values, so the validator is asked about the same key code and bits
        // that the shortcut on the item was made from.
        const quint16 keyCode = quint16(stored.value(QStringLiteral("keyCode")).toUInt());
        const quint64 bits = stored.value(QStringLiteral("modifierFlags")).toULongLong();
        SRValidator validator;
        Error error;
        // Asks the menu search directly and names the bar. A delegate or a reserved desktop
        // shortcut thus cannot be what makes the combination count as taken.
        QVERIFY(validator.isKeyCodeTakenInMenu(keyCode, bits, m_menuBar.get(), &error));
        // Only the start of the message is compared, because the path of the menu item follows it
        // and differs from row to row.
        QVERIFY2(
            error.localizedDescription().startsWith(
                QStringLiteral(
                    "The key combination \"%1\" can't be used because it's already used by the menu item")
                    .arg(SRShortcutASCIIDescription(bits, keyCode))),
            qPrintable(error.localizedDescription()));
    }

    // Every key of the table with every modifier set goes to a QAction shortcut and back to the same
    // key equivalent, and the validator's comparison takes it.
    void everyKeyRoundTrips() {
        int keys = 0;
        for (quint32 code = 0; code < 128; ++code) {
            const QString character =
                SRKeyCodeTransformer::sharedASCIITransformer().transformedValue(QVariant(code));
            // Codes without text are not keys of the table. They are skipped before the count, so
            // the total at the end shows that no key was lost or added.
            if (character.isEmpty())
                continue;
            ++keys;
            // The sets tried are no modifier, Shift alone, Command with Option, and all four.
            // Shift matters most because it can change the Qt key itself, as with Tab and Backtab.
            for (quint64 bits : {quint64(0), ShiftKeyMask, CommandKeyMask | OptionKeyMask, ModifierMask}) {
                const QVariantMap stored{{QStringLiteral("keyCode"), code},
                                         {QStringLiteral("modifierFlags"), QVariant::fromValue(bits)}};
                const QKeySequence sequence = keySequenceForShortcut(stored);
                // The sequence must hold exactly one combination before its first element is read.
                // An empty one would mean that the key has no Qt counterpart.
                QVERIFY2(sequence.count() == 1, qPrintable(QString::number(code)));
                const auto [keyEquivalent, itemFlags] = keyEquivalentForKeyCombination(sequence[0]);
                // The bits must come back unchanged even where Qt uses a different key for the
                // shifted form. A Shift lost or added on the way would show here.
                QCOMPARE(itemFlags, bits);
                QCOMPARE(keyEquivalent, SRKeyEquivalentTransformer().transformedValue(stored));
                QVERIFY2(SRKeyEquivalentMatchesShortcut(keyEquivalent, itemFlags, quint16(code), bits),
                         qPrintable(QStringLiteral("%1 %2").arg(code).arg(bits, 0, 16)));
            }
        }
        // That is 101 keys, each tried with four modifier sets, so 404 round trips.
        QCOMPARE(keys, 48 + 16 + 37); // letters, digits and symbols, the keypad, the special keys
    }

    void qtKeysToKeyCodes_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("keyCode"); // -1: none
        QTest::newRow("A") << int(Qt::Key_A) << 0;
        // A shifted symbol leads back to the key that types it, so ! and 1 share key code 18. The
        // code alone does not say that Shift was needed.
        QTest::newRow("! is the 1 key") << int(Qt::Key_Exclam) << 18;
        QTest::newRow("@ is the 2 key") << int(Qt::Key_At) << 19;
        // The digit 7 is typed by two keys, 26 on the main block and 89 on the keypad, so the
        // lookup has to prefer one of them.
        QTest::newRow("7 is the main 7, not the keypad's") << int(Qt::Key_7) << 26;
        QTest::newRow("+ is the = key") << int(Qt::Key_Plus) << 24;
        QTest::newRow("\" is the ' key") << int(Qt::Key_QuoteDbl) << 39;
        QTest::newRow("Insert is Help") << int(Qt::Key_Insert) << 114;
        QTest::newRow("Help") << int(Qt::Key_Help) << 114;
        QTest::newRow("Backtab is Tab") << int(Qt::Key_Backtab) << 48;
        // The names cross over here: Qt's Backspace is the key called Delete, code 51, while Qt's
        // Delete is Forward Delete, code 117.
        QTest::newRow("Backspace is Delete") << int(Qt::Key_Backspace) << 51;
        QTest::newRow("Delete is Forward Delete") << int(Qt::Key_Delete) << 117;
        QTest::newRow("F13") << int(Qt::Key_F13) << 105;
        QTest::newRow("F24 unknown") << int(Qt::Key_F24) << -1;
        QTest::newRow("é unknown") << int(Qt::Key_Eacute) << -1;
        QTest::newRow("media key unknown") << int(Qt::Key_MediaPlay) << -1;
        QTest::newRow("Shift itself unknown") << int(Qt::Key_Shift) << -1;
    }
    void qtKeysToKeyCodes() {
        QFETCH(int, key);
        QFETCH(int, keyCode);
        const std::optional<quint16> code = keyCodeForKey(Qt::Key(key));
        // Whether a code exists is checked first, and the optional is read only when it holds one.
        // For unknown keys that check is the whole test.
        QCOMPARE(code.has_value(), keyCode >= 0);
        if (code)
            QCOMPARE(int(*code), keyCode);
    }

    // Whether a combination is free, and what the message says when it is not.
    void validation_data() {
        QTest::addColumn<int>("keyCode");
        QTest::addColumn<quint64>("flags");
        QTest::addColumn<QString>("description"); // empty: not taken
        // The two-argument form of arg fills both places in one pass, so nothing in the
        // combination can be mistaken for a place marker of the path.
        const QString menu = QStringLiteral(
            "The key combination \"%1\" can't be used because it's already used by the menu item \"%2\".");
        const QString system = QStringLiteral(
            "The key combination \"%1\" can't be used because it's already used by a system-wide keyboard "
            "shortcut. If you really want to use this key combination, most shortcuts can be changed in the "
            "keyboard settings of your desktop.");
        QTest::newRow("free") << 17 << CommandKeyMask << QString();
        QTest::newRow("top-level item") << 15 << CommandKeyMask << menu.arg("Ctrl+R", "File➝Sync");
        QTest::newRow("deep in submenus, named by its path")
            << 14 << (CommandKeyMask | ShiftKeyMask) << menu.arg("Ctrl+Shift+E", "File➝Export➝As➝OPML...");
        QTest::newRow("standard key") << 8 << CommandKeyMask << menu.arg("Ctrl+C", "Edit➝Copy");
        QTest::newRow("@ with Ctrl is Ctrl+Shift+2")
            << 19 << (CommandKeyMask | ShiftKeyMask) << menu.arg("Ctrl+Shift+2", "Edit➝At");
        QTest::newRow("plain letter") << 38 << quint64(0) << menu.arg("J", "Item➝Next");
        QTest::newRow("Shift+Tab as Qt sends it")
            << 48 << ShiftKeyMask << menu.arg(QStringLiteral("Shift+\u21E5"), "Item➝Back");
        // The item holds Ctrl+Shift+E and the row asks about Ctrl+E. An item counts only when all
        // its own modifiers are among those asked about.
        QTest::newRow("fewer modifiers than the item") << 14 << CommandKeyMask << QString();
        QTest::newRow("other modifiers than the item") << 15 << OptionKeyMask << QString();
        // An item's combination with more modifiers added still counts as the item's.
        QTest::newRow("more modifiers than the item")
            << 15 << (CommandKeyMask | OptionKeyMask) << menu.arg("Ctrl+Alt+R", "File➝Sync");
        // No list is set on the validator here, so this row and the two after it rely on the
        // reserved shortcuts it starts with.
        QTest::newRow("reserved Alt+Tab") << 48 << OptionKeyMask << system.arg(QStringLiteral("Alt+\u21E5"));
        QTest::newRow("reserved Ctrl+Alt+Delete")
            << 117 << (CommandKeyMask | OptionKeyMask) << system.arg(QStringLiteral("Ctrl+Alt+\u2326"));
        QTest::newRow("reserved Alt+F4, Caps Lock ignored")
            << 118 << (OptionKeyMask | 0x10000) << system.arg("Alt+F4");
    }
    void validation() {
        QFETCH(int, keyCode);
        QFETCH(quint64, flags);
        QFETCH(QString, description);
        SRValidator validator;
        Error error;
        // isKeyCode returns true when the combination is taken, not when it may be used. A filled
        // description in the table therefore stands for true, and an error is set in just those
        // cases.
        QCOMPARE(validator.isKeyCode(quint16(keyCode), flags, &error), !description.isEmpty());
        QCOMPARE(error.isNull(), description.isEmpty());
        if (!description.isEmpty()) {
            QCOMPARE(error.localizedDescription(), description);
            QCOMPARE(error.domain(), Error::CocoaErrorDomain);
            QCOMPARE(error.code(), 0);
            // Takes the text between the first and second quotation marks, for example Ctrl+R, so
            // the shorter failure reason can be checked without another column.
            const QString combination = description.section(QLatin1Char('"'), 1, 1);
            QCOMPARE(error.localizedFailureReason(),
                     QStringLiteral("The key combination \"%1\" can't be used!").arg(combination));
        }
        // Without an error asked for, the answer is the same.
        QCOMPARE(validator.isKeyCode(quint16(keyCode), flags), !description.isEmpty());
    }

    // The delegate answers first, with its own reason; it can turn the other searches off.
    void delegateDecides_data() {
        QTest::addColumn<bool>("delegateTakes");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<bool>("checkMenu");
        QTest::addColumn<bool>("checkSystem");
        QTest::addColumn<int>("keyCode");
        QTest::addColumn<quint64>("flags");
        QTest::addColumn<QString>("description"); // empty: not taken
        const QString because = QStringLiteral("The key combination \"%1\" can't be used because %2.");
        QTest::newRow("own reason") << true << "it's the shortcut of Mark All" << true << true << 0
                                    << ShiftKeyMask
                                    << because.arg("Shift+A", "it's the shortcut of Mark All");
        // An empty reason from the delegate does not leave the sentence unfinished: "it's already
        // used" is put in its place.
        QTest::newRow("no reason") << true << "" << true << true << 0 << ShiftKeyMask
                                   << because.arg("Shift+A", "it's already used");
        // Ctrl+R is also held by File➝Sync. The delegate's own reason in the message shows that it
        // was asked before the menus.
        QTest::newRow("before the menu")
            << true << "mine" << true << true << 15 << CommandKeyMask << because.arg("Ctrl+R", "mine");
        QTest::newRow("before the desktop") << true << "mine" << true << true << 48 << OptionKeyMask
                                            << because.arg(QStringLiteral("Alt+\u21E5"), "mine");
        // The same Ctrl+R counts as free once the delegate turns the menu search off, although the
        // item is still in the bar.
        QTest::newRow("menu not searched")
            << false << "" << false << true << 15 << CommandKeyMask << QString();
        QTest::newRow("desktop not searched")
            << false << "" << true << false << 48 << OptionKeyMask << QString();
        // Turning off the desktop search must not turn off the menus with it, so J is still found
        // at Item➝Next.
        QTest::newRow("menu still searched")
            << false << "" << true << false << 38 << quint64(0)
            << QStringLiteral("The key combination \"J\" can't be used because "
                              "it's already used by the menu item \"Item➝Next\".");
    }
    void delegateDecides() {
        QFETCH(bool, delegateTakes);
        QFETCH(QString, reason);
        QFETCH(bool, checkMenu);
        QFETCH(bool, checkSystem);
        QFETCH(int, keyCode);
        QFETCH(quint64, flags);
        QFETCH(QString, description);
        FixedDelegate delegate;
        delegate.reason = reason;
        delegate.checkMenu = checkMenu;
        delegate.checkSystem = checkSystem;
        // Without this the delegate keeps its unused key code and claims nothing, leaving only its
        // two search switches in effect.
        if (delegateTakes) {
            delegate.ownKeyCode = quint16(keyCode);
            delegate.ownFlags = flags;
        }
        // The validator gets a plain pointer. The delegate is declared earlier and so is destroyed
        // later, which keeps it alive as long as the validator.
        SRValidator validator(&delegate);
        QCOMPARE(validator.isKeyCodeTakenInDelegate(quint16(keyCode), flags), delegateTakes);
        Error error;
        QCOMPARE(validator.isKeyCode(quint16(keyCode), flags, &error), !description.isEmpty());
        QCOMPARE(error.isNull(), description.isEmpty());
        if (!description.isEmpty())
            QCOMPARE(error.localizedDescription(), description);
    }

    void disabledSystemShortcutIsFree() {
        SRValidator validator;
        QVERIFY(validator.isKeyCodeTakenInSystemShortcuts(48, OptionKeyMask));
        // The third value switches an entry on or off. Alt+Tab is listed but off and so counts as
        // free, while the second entry leaves the value out and counts as on.
        validator.setSystemShortcuts({{48, OptionKeyMask, false}, {4, CommandKeyMask}});
        QVERIFY(!validator.isKeyCodeTakenInSystemShortcuts(48, OptionKeyMask));
        QVERIFY(validator.isKeyCodeTakenInSystemShortcuts(4, CommandKeyMask));
        // Reserved shortcuts need exactly the same modifiers. Menu items are looser, since adding
        // modifiers to an item's combination still finds the item.
        QVERIFY(!validator.isKeyCodeTakenInSystemShortcuts(4, CommandKeyMask | ShiftKeyMask));
        // No menu bar: nothing there takes it.
        m_menuBar.reset();
        // Ctrl+R was taken by File➝Sync until the bar was destroyed. No new main menu is set, so
        // the search has to cope with the old one being gone.
        QVERIFY(!validator.isKeyCode(15, CommandKeyMask));
    }

    void menuPaths_data() {
        QTest::addColumn<QString>("menuTitle");
        QTest::addColumn<QString>("itemTitle");
        QTest::addColumn<QString>("path");
        // For a menu's own entry in the bar the path is its title alone, without a separator.
        QTest::newRow("top menu item") << "File"
                                       << "File"
                                       << "File";
        QTest::newRow("item") << "File"
                              << "Sync"
                              << "File➝Sync";
        QTest::newRow("submenu item") << "As"
                                      << "OPML..."
                                      << "File➝Export➝As➝OPML...";
        QTest::newRow("mnemonics dropped") << "Edit"
                                           << "Copy"
                                           << "Edit➝Copy";
    }
    void menuPaths() {
        QFETCH(QString, menuTitle);
        QFETCH(QString, itemTitle);
        QFETCH(QString, path);
        // The search goes through all levels, and each submenu is a child object of the menu that
        // added it, so Export and As are found along with the top menus.
        const QList<QMenu*> menus = m_menuBar->findChildren<QMenu*>();
        QAction* found = nullptr;
        for (QAction* top : m_menuBar->actions())
            if (QVMenuHelper::plainTitle(top->text()) == itemTitle)
                found = top;
        // Menu titles carry mnemonics, as in "&Edit", and are compared through plainTitle. Item
        // texts are compared as they are, so the item titles in the table must match the action
        // text exactly.
        for (QMenu* menu : menus)
            if (QVMenuHelper::plainTitle(menu->title()) == menuTitle)
                for (QAction* action : menu->actions())
                    if (action->text() == itemTitle)
                        found = action;
        QVERIFY(found);
        QCOMPARE(SR_path(found), path);
        // An action that belongs to no menu has no parents to name, so its path is just its own
        // text. A null action gives an empty path.
        QAction loose(QStringLiteral("Alone"));
        QCOMPARE(SR_path(&loose), QStringLiteral("Alone"));
        QVERIFY(SR_path(nullptr).isEmpty());
    }
};

// Provides main() with a QApplication, which the menu widgets need. The moc file is included after
// it because the class with Q_OBJECT is declared in this source file and not in a header.
QTEST_MAIN(TestShortcutValidation)
#include "tst_shortcutvalidation.moc"
