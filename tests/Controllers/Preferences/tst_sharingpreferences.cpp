/*
 * Drives the Sharing pane with simulated clicks and keys and compares what comes out in four
 * places: the pane's widgets, the target objects of the registry, the settings file read anew, and
 * the keyring. Most tests build a fixture with a menu bar, a registry and the pane over a settings
 * file in a temporary folder, and collect the change announcements, whose number and target are
 * part of the result. The order of setup matters: settings file first, then the registry that
 * reads it, then the menus, then the pane. The last test runs the whole application controller
 * instead and follows a change from the pane into the Sharing menu.
 */
#include "AppController.h"
#include "KSKeychain.h"
#include "KSKeychainQuery.h"
#include "MainMenu.h"
#include "MenuTags.h"
#include "NotificationCenter.h"
#include "PreferencesWindowController.h"
#include "QVAccountPreferences.h"
#include "QVDataManager.h"
#include "QVMenuHelper.h"
#include "QVSettingsDefaults.h"
#include "QVSyncManager.h"
#include "ServiceFactory.h"
#include "SharingMenu.h"
#include "SharingPreferencesViewController.h"
#include "SharingServices.h"
#include "ShortcutKeyCodes.h"
#include "SkimlarkModel.h"
#include "../TemporaryHome.h"
#include "TestServices.h"
#include "UserDefaults.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <memory>

using namespace shortcutkeys;

namespace {

// Spelled out here, so an announcement under another name would leave the fixture's list empty and
// fail the tests that expect one.
const QString ChangedNotification = QStringLiteral("QVSharingPreferenceChangedNotification");
// Target types in the order of the list's rows, so a position here is also a row number. The two
// differ: type 10 stands at row 6, before type 8 at row 7, and types 2 and 4 do not occur.
const QList<quint64> RegistryOrder = {0, 1, 3, 5, 6, 7, 10, 8, 9, 11, 12, 13, 14};

// Builds a shortcut in the form the settings keep it. The flags go in as a 64-bit value, the type
// keyOf() compares.
QVariantMap shortcut(int keyCode, quint64 flags) {
    return {{QStringLiteral("keyCode"), keyCode}, {QStringLiteral("modifierFlags"), QVariant::fromValue(flags)}};
}

// Key code and modifier bits of a shortcut; (-1, 0) for none.
std::pair<int, quint64> keyOf(const QVariant& value) {
    const QVariantMap map = value.toMap();
    // A missing entry turns into an empty map as well, so "no entry" and "empty entry" both read
    // as (-1, 0).
    if (map.isEmpty())
        return {-1, 0};
    // Flags that can't be read become all bits set, which matches no expected pair. A default of 0
    // would pass for a shortcut without modifiers.
    return {map.value(QStringLiteral("keyCode")).toInt(),
            flagsOf(map.value(QStringLiteral("modifierFlags"))).value_or(~quint64(0))};
}

// A target's entry as the settings file itself holds it.
QVariantMap storedEntry(const QString& typeString) {
    // A second object on the same file name has none of the defaults registered on the standard
    // one. A target without an entry gives an empty map.
    UserDefaults file(UserDefaults::standardUserDefaults().fileName());
    return file.dictionaryForKey(SharingServices::SettingsKey).value(typeString).toMap();
}

// Looks the item up by the same service and type string that the fixture's destructor deletes by.
// The error, if asked for, tells a missing item from other failures, since the returned string is
// empty for a missing one.
QString keyringItem(const QString& typeString, Error* error = nullptr) {
    return KSKeychain::passwordForService(SharingService::KeychainService, typeString, error);
}

// The click starts a recording and the key is offered to it. After a refused combination the
// recorder is still recording when this returns, and the caller has to end it.
void record(SRRecorderControl* recorder, QKeyCombination keys) {
    QTest::mouseClick(recorder, Qt::LeftButton, {}, QPoint(20, 10));
    QTest::keyClick(recorder, keys.key(), keys.keyboardModifiers());
}

// The pane in a window over the program's own main menu, its Sharing items set up once by the
// menu's own code from a registry over a settings file of the test's own.
struct PaneFixture {
    // Declared first and so destroyed last: the folder with the settings file outlives the
    // registry and the pane built on that file.
    SettingsFolder dir;
    std::unique_ptr<QMenuBar> menuBar = std::make_unique<QMenuBar>();
    std::unique_ptr<MainMenu> menu;
    // The Sharing menu and the pane are both built on a reference to the registry, so it has to
    // stay declared before them and be destroyed after them.
    std::unique_ptr<SharingServices> registry;
    std::unique_ptr<SharingMenu> sharingMenu;
    std::unique_ptr<SharingPreferencesViewController> pane;
    QWidget window;
    // Compared by address with the registry's objects and not dereferenced.
    QList<const void*> posted; // the object of each announcement
    NotificationCenter::Token token = 0;

    // The argument maps type strings to entries, as the settings hold them. When it is empty
    // nothing is stored, and the registry starts without entries.
    explicit PaneFixture(const QVariantMap& sharing = {}) {
        // Has to come before standardUserDefaults() is used, so that the reference taken next
        // belongs to the test's own file.
        UserDefaults::setStandardUserDefaultsFile(QDir(dir.path()).filePath(QStringLiteral("Skimlark.ini")));
        UserDefaults& defaults = UserDefaults::standardUserDefaults();
        // These defaults give the menu items their shortcuts, such as Ctrl+R for Sync and J for
        // Next Item, which the refusals in recording() depend on.
        defaults.registerDefaults({{QStringLiteral("Shortcuts"), QVSettingsDefaults::defaultShortcuts()}});
        if (!sharing.isEmpty())
            defaults.setObject(sharing, SharingServices::SettingsKey);
        // Built after the entries are stored, so it starts with the user names and shortcuts a
        // test passed in.
        registry = std::make_unique<SharingServices>(defaults);
        menu = std::make_unique<MainMenu>(menuBar.get(), nullptr);
        menutags::setupMenuTags();
        menutags::setupApplicationShortcuts();
        sharingMenu = std::make_unique<SharingMenu>(*registry, [] { return nullptr; }, &window);
        sharingMenu->setupMenu(menuBar.get());
        // Observing starts before the pane exists, so an announcement made while it opens or while
        // a row is selected would be counted too. selection() relies on this when it expects none.
        token = NotificationCenter::defaultCenter().addObserver(
            ChangedNotification, QVariant(), nullptr,
            [this](const Notification& n) { posted.append(n.objectPointer<SharingService>()); });
        pane = std::make_unique<SharingPreferencesViewController>(*registry, QIcon());
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(pane->view());
        // No preferences window hosts the pane here, so the fixture itself tells it that it is
        // about to appear.
        pane->viewWillAppear();
        window.show();
        // Keyboard focus needs an active window. A failed QVERIFY would merely return from the
        // constructor and let the test run on, so qFatal ends the program instead.
        if (!QTest::qWaitForWindowActive(&window))
            qFatal("window");
    }
    ~PaneFixture() {
        // The observer captures this fixture, so it goes before anything it could touch.
        NotificationCenter::defaultCenter().removeObserver(token);
        window.hide();
        // The layout made the view a child of the window, and a widget deletes its children.
        // Detached, the view's lifetime no longer hangs on the window.
        pane->view()->setParent(nullptr);
        // Explicit, because the window is declared after these members and would otherwise be
        // destroyed before them. The menu also goes before the menu bar it was built on.
        pane.reset();
        sharingMenu.reset();
        menu.reset();
        // Keyring items do not live in the settings file, so they are deleted one by one. The
        // result is ignored, as most tests make no items.
        for (quint64 type : RegistryOrder)
            KSKeychain::deletePasswordForService(SharingService::KeychainService,
                                                 SharingService::stringForSharingType(type));
    }
    // Hands out the registry's own object, which is what lets the tests compare the pane's
    // selection and the announcements by address.
    SharingService* service(quint64 type) const { return registry->serviceForSharingServiceType(type); }
    // Gives -1 for a type that is not in the list, which selectRow() takes as no selection.
    int rowOf(quint64 type) const { return int(RegistryOrder.indexOf(type)); }
};

} // namespace

// Functions with a _data partner run once for each row of data, and each run builds a new fixture,
// so no row sees the settings another one left behind.
class TestSharingPreferences : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The list holds the registry's targets in order; the pane opens on the first with its login
    // line, and a selection moves the line and the recorder to that target. No selection keeps
    // the line as it was.
    void selection_data() {
        // Qt Test wants a streamed value to have exactly its column's type, hence the quint64
        // casts further down. Plain string literals are accepted for QString columns.
        QTest::addColumn<int>("row");
        QTest::addColumn<quint64>("type"); // selected after; ~0: none
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("recorder");
        QTest::addColumn<bool>("resettable");
        QTest::newRow("opens on Instapaper") << 0 << quint64(sharingtype::Instapaper)
                                             << "Logged in as reader" << "Ctrl+Alt+I" << true;
        QTest::newRow("Pinboard, no one logged in")
            << 2 << quint64(sharingtype::Pinboard) << "Logged in as " << "" << false;
        QTest::newRow("Pocket") << 1 << quint64(sharingtype::Pocket) << "Logged in as pocketeer" << "Ctrl+Shift+P"
                                << true;
        QTest::newRow("built-in Mail") << 8 << quint64(sharingtype::Mail) << "Logged in as " << "" << false;
        // Pinboard's line was shown last.
        QTest::newRow("no row keeps the line") << -1 << ~quint64(0) << "Logged in as " << "" << false;
    }
    void selection() {
        QFETCH(int, row);
        QFETCH(quint64, type);
        QFETCH(QString, line);
        QFETCH(QString, recorder);
        QFETCH(bool, resettable);
        // Two targets have a user name and a shortcut, the others nothing. Key code 34 with
        // Command and Option is shown as "Ctrl+Alt+I", key code 35 with Command and Shift as
        // "Ctrl+Shift+P".
        PaneFixture f({{QStringLiteral("instapaper"),
                        QVariantMap{{QStringLiteral("username"), QStringLiteral("reader")},
                                    {QStringLiteral("shortcut"), shortcut(34, CommandKeyMask | OptionKeyMask)}}},
                       {QStringLiteral("pocket"),
                        QVariantMap{{QStringLiteral("username"), QStringLiteral("pocketeer")},
                                    {QStringLiteral("shortcut"), shortcut(35, CommandKeyMask | ShiftKeyMask)}}}});
        QCOMPARE(f.pane->identifier(), QStringLiteral("SharingPreferences"));
        QCOMPARE(f.pane->toolbarItemLabel(), QStringLiteral("Sharing"));
        QListWidget* list = f.pane->servicesTableView();
        QCOMPARE(list->count(), RegistryOrder.size());
        for (int i = 0; i < RegistryOrder.size(); ++i)
            QCOMPARE(list->item(i)->text(), f.service(RegistryOrder[i])->title());
        // From here to the end of the block the opening state is checked, which is the same for
        // all rows of data, before the selection under test is made.
        QCOMPARE(f.pane->selectedService(), f.service(sharingtype::Instapaper));
        QCOMPARE(f.pane->usernameTextField()->text(), QStringLiteral("Logged in as reader"));
        QCOMPARE(f.pane->shortcutRecorder()->label(), QStringLiteral("Ctrl+Alt+I"));
        QCOMPARE(f.pane->shortcutRecorder()->allowedModifierFlags(), ModifierMask);
        // Without this a plain key such as F7, which recording() expects to be stored with flags
        // 0, could not be recorded.
        QVERIFY(f.pane->shortcutRecorder()->allowsEmptyModifierFlags());

        // Row 2 is Pinboard, whose line has no name. If leaving the rows went back to the first
        // target, "Logged in as reader" would show and the difference would be seen.
        if (row < 0)
            f.pane->selectRow(2); // away from the first, then off every row
        f.pane->selectRow(row);
        QCOMPARE(f.pane->selectedService(), type == ~quint64(0) ? nullptr : f.service(type));
        QCOMPARE(f.pane->usernameTextField()->text(), line);
        // A target without a shortcut leaves the recorder with an invalid value, so its label is
        // compared only when one is expected.
        QCOMPARE(f.pane->shortcutRecorder()->objectValue().isValid(), !recorder.isEmpty());
        if (!recorder.isEmpty())
            QCOMPARE(f.pane->shortcutRecorder()->label(), recorder);
        QCOMPARE(f.pane->resetButton()->isEnabled(), resettable);
        // Selecting shows settings and changes none, so nothing may have been announced.
        QVERIFY(f.posted.isEmpty());
    }

    // Reset logs the selected target out at once: its keyring item goes, its entry keeps no user
    // name, and the change is announced with the target. Another target's item stays.
    void resetClearsTheKeyringItem() {
        SKIM_REQUIRE_SECRET_SERVICE();
        PaneFixture f;
        SharingService* pocket = f.service(sharingtype::Pocket);
        SharingService* pinboard = f.service(sharingtype::Pinboard);
        // Two targets get a name and a token, so that a reset reaching beyond the selected one
        // would be noticed.
        pocket->setUsername(QStringLiteral("pocketeer"));
        pocket->setToken(QStringLiteral("pocket-token"));
        pinboard->setUsername(QStringLiteral("pinner"));
        pinboard->setToken(QStringLiteral("pin-token"));
        Error error;
        // Puts both tokens into the keyring. Without this step there would be no item for the
        // reset to remove.
        QVERIFY2(f.registry->saveServices(&error), qPrintable(error.debugDescription()));
        // Looks for the token inside the item, so the test doesn't depend on what else the item
        // holds or how it is laid out.
        QVERIFY(keyringItem(QStringLiteral("pocket")).contains(QLatin1String("pocket-token")));

        // Selected after the names were set, since the pane was opened while no one was logged in.
        f.pane->selectRow(f.rowOf(sharingtype::Pocket));
        QCOMPARE(f.pane->usernameTextField()->text(), QStringLiteral("Logged in as pocketeer"));
        QVERIFY(f.pane->resetButton()->isEnabled());
        QTest::mouseClick(f.pane->resetButton(), Qt::LeftButton);

        QCOMPARE(keyringItem(QStringLiteral("pocket"), &error), QString());
        // An empty string alone could also come from a failed lookup. This code shows that the
        // item is really gone.
        QCOMPARE(error.code(), int(KSKeychainQuery::ItemNotFound));
        QVERIFY(keyringItem(QStringLiteral("pinboard")).contains(QLatin1String("pin-token")));
        // A removed name and an empty one both read as an empty string here, and either is
        // accepted.
        QCOMPARE(storedEntry(QStringLiteral("pocket")).value(QStringLiteral("username")).toString(), QString());
        QCOMPARE(storedEntry(QStringLiteral("pinboard")).value(QStringLiteral("username")).toString(),
                 QStringLiteral("pinner"));
        QCOMPARE(f.pane->usernameTextField()->text(), QStringLiteral("Logged in as "));
        QVERIFY(!f.pane->resetButton()->isEnabled());
        // The list covers everything since the fixture was built, so this also shows that saving
        // the two targets above announced nothing.
        QCOMPARE(f.posted, (QList<const void*>{pocket}));
    }

    // A recording on the selected target: a free combination is stored in its entry and announced;
    // one the menus or another target hold is refused with the item's place, and recording goes on.
    void recording_data() {
        QTest::addColumn<quint64>("type");
        QTest::addColumn<QKeyCombination>("keys");
        QTest::addColumn<QString>("refusal"); // empty: recorded
        QTest::addColumn<int>("keyCode");     // the entry's shortcut after: -1 none
        QTest::addColumn<quint64>("flags");
        // The first placeholder takes the combination as the recorder labels it, the second the
        // item's place as menu, arrow and title.
        const QString menu = QStringLiteral(
            "The key combination \"%1\" can't be used because it's already used by the menu item \"%2\".");
        // Key code 16 is Y. Ctrl is stored as the Command bit and Alt as the Option bit.
        QTest::newRow("free Ctrl+Alt+Y on Pinboard")
            << quint64(sharingtype::Pinboard) << (Qt::CTRL | Qt::ALT | Qt::Key_Y) << QString() << 16
            << (CommandKeyMask | OptionKeyMask);
        QTest::newRow("plain F7 on Copy Link")
            << quint64(sharingtype::CopyLink) << QKeyCombination(Qt::Key_F7) << QString() << 98 << quint64(0);
        // Backspace on its own empties the recorder and ends the recording, so the entry's
        // shortcut is expected to be gone, not to be Backspace.
        QTest::newRow("Backspace clears Instapaper's")
            << quint64(sharingtype::Instapaper) << QKeyCombination(Qt::Key_Backspace) << QString() << -1
            << quint64(0);
        QTest::newRow("Escape keeps Instapaper's")
            << quint64(sharingtype::Instapaper) << QKeyCombination(Qt::Key_Escape) << QString() << 34
            << (CommandKeyMask | OptionKeyMask);
        // Refused combinations leave the target as it was. Pinboard, Mail and Pocket start without
        // a shortcut, hence the -1 in these rows.
        QTest::newRow("Sync's Ctrl+R") << quint64(sharingtype::Pinboard) << (Qt::CTRL | Qt::Key_R)
                                       << menu.arg("Ctrl+R", "File➝Sync") << -1 << quint64(0);
        QTest::newRow("Next Item's J") << quint64(sharingtype::Mail) << QKeyCombination(Qt::Key_J)
                                       << menu.arg("J", "Item➝Next Item") << -1 << quint64(0);
        // Taken only because the fixture of recording() stores this shortcut for Instapaper and
        // the Sharing menu shows it on its item.
        QTest::newRow("Instapaper's Ctrl+Alt+I on Pocket")
            << quint64(sharingtype::Pocket) << (Qt::CTRL | Qt::ALT | Qt::Key_I)
            << menu.arg("Ctrl+Alt+I", "Sharing➝Send to Instapaper") << -1 << quint64(0);
    }
    void recording() {
        QFETCH(quint64, type);
        QFETCH(QKeyCombination, keys);
        QFETCH(QString, refusal);
        QFETCH(int, keyCode);
        QFETCH(quint64, flags);
        PaneFixture f({{QStringLiteral("instapaper"),
                        QVariantMap{{QStringLiteral("shortcut"), shortcut(34, CommandKeyMask | OptionKeyMask)}}}});
        // The stored shortcut must already be on the menu item, or the Pocket row would have
        // nothing to collide with.
        QCOMPARE(QVMenuHelper::menuItemWithTitle(QStringLiteral("Send to Instapaper"), QStringLiteral("Sharing"))
                     ->shortcut(),
                 QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_I));
        f.pane->selectRow(f.rowOf(type));
        SRRecorderControl* recorder = f.pane->shortcutRecorder();
        QLabel* error = f.pane->shortcutRecordErrorTextField();
        record(recorder, keys);
        const QString typeString = SharingService::stringForSharingType(type);
        if (!refusal.isEmpty()) {
            // While a refused combination is on show nothing has been announced. Escape then ends
            // the recording, so the checks after this block hold for accepted and refused rows
            // alike.
            QVERIFY(recorder->isRecording());
            QVERIFY(error->isVisible());
            QCOMPARE(error->text(), refusal);
            QVERIFY(f.posted.isEmpty());
            QTest::keyClick(recorder, Qt::Key_Escape);
        }
        QVERIFY(!recorder->isRecording());
        QVERIFY(error->isHidden());
        // One announcement in each case, even when Escape left the shortcut unchanged: it is the
        // end of a recording that saves and announces, not a new value.
        QCOMPARE(f.posted, (QList<const void*>{f.service(type)}));
        QCOMPARE(keyOf(f.service(type)->shortcut()), std::make_pair(keyCode, flags));
        // Compared a second time in the file, since the target object could hold a value that was
        // never written.
        QCOMPARE(keyOf(storedEntry(typeString).value(QStringLiteral("shortcut"))), std::make_pair(keyCode, flags));
        // The other targets keep theirs.
        if (type != sharingtype::Instapaper)
            QCOMPARE(keyOf(storedEntry(QStringLiteral("instapaper")).value(QStringLiteral("shortcut"))),
                     std::make_pair(34, CommandKeyMask | OptionKeyMask));
    }

    // Targets this desktop has no service for are listed greyed with the reason, and neither a click
    // nor the arrow keys reach them; picked all the same, they offer no control that could act.
    void unavailableTargetsTakeNoSettings_data() {
        QTest::addColumn<quint64>("type");
        QTest::addColumn<bool>("available");
        QTest::newRow("Twitter") << quint64(sharingtype::Twitter) << false;
        QTest::newRow("Facebook") << quint64(sharingtype::Facebook) << false;
        QTest::newRow("reading list") << quint64(sharingtype::ReadingList) << false;
        QTest::newRow("Messages") << quint64(sharingtype::Messages) << false;
        QTest::newRow("Evernote") << quint64(sharingtype::Evernote) << false;
        QTest::newRow("Copy Link") << quint64(sharingtype::CopyLink) << true;
        QTest::newRow("Pinboard") << quint64(sharingtype::Pinboard) << true;
    }
    void unavailableTargetsTakeNoSettings() {
        QFETCH(quint64, type);
        QFETCH(bool, available);
        PaneFixture f;
        QListWidget* list = f.pane->servicesTableView();
        const int row = f.rowOf(type);
        QListWidgetItem* item = list->item(row);
        QCOMPARE(item->text(), f.service(type)->title());
        // The conversion to bool is needed because QCOMPARE wants the same type on both sides and
        // the flag test yields a flags object.
        QCOMPARE(bool(item->flags() & Qt::ItemIsEnabled), available);
        QCOMPARE(item->toolTip(), available ? QString() : QStringLiteral("Not available on this desktop"));

        // A click on the row, and a walk over the whole list with the arrow keys.
        list->scrollToItem(item);
        // Item views take mouse events on their viewport, and the item's rectangle is in viewport
        // coordinates, valid once the row has been scrolled into view.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(item).center());
        // The pane opens on Instapaper, which is in none of the data rows, so a click without
        // effect can't pass for a selection of the target.
        QCOMPARE(f.pane->selectedService() == f.service(type), available);
        f.pane->selectRow(0);
        list->setFocus();
        QList<SharingService*> visited{f.pane->selectedService()};
        // From row 0 as many presses as there are rows are more than enough to reach the end, also
        // when greyed rows are skipped.
        for (int i = 0; i < list->count(); ++i) {
            QTest::keyClick(list, Qt::Key_Down);
            visited.append(f.pane->selectedService());
        }
        QCOMPARE(visited.contains(f.service(type)), available);

        // Selecting from code goes past the greyed state, which is the way to see what the pane
        // shows for a target that can't be clicked.
        f.pane->selectRow(row);
        QCOMPARE(f.pane->selectedService(), f.service(type));
        QCOMPARE(f.pane->enabledCheckBox()->isEnabled(), available);
        QCOMPARE(f.pane->shortcutRecorder()->isEnabled(), available);
        if (!available) {
            QCOMPARE(f.pane->usernameTextField()->text(), QStringLiteral("Not available on this desktop"));
            QVERIFY(!f.pane->enabledCheckBox()->isChecked());
            QVERIFY(!f.pane->resetButton()->isEnabled());
            QVERIFY(!f.pane->loginButton()->isVisible());
        }
    }

    // "Show in the Sharing menu" is saved and announced at once.
    void shownInTheMenu() {
        PaneFixture f;
        f.pane->selectRow(f.rowOf(sharingtype::CopyLink));
        // Without a stored entry the target starts out shown in the menu, so the click below
        // switches it off.
        QVERIFY(f.pane->enabledCheckBox()->isChecked());
        QTest::mouseClick(f.pane->enabledCheckBox(), Qt::LeftButton);
        QVERIFY(!f.service(sharingtype::CopyLink)->isEnabled());
        QCOMPARE(storedEntry(QStringLiteral("copylink")).value(QStringLiteral("enabled")).toBool(), false);
        QCOMPARE(f.posted, (QList<const void*>{f.service(sharingtype::CopyLink)}));
    }

    // The real program: Edit > Preferences... > Sharing; a shortcut recorded for Pinboard and a
    // target taken out of the menu reach the Sharing menu, and a cleared shortcut leaves its item.
    void changesReachTheSharingMenu() {
        SettingsFolder dir;
        // Has to come before the accounts, the settings and the data manager are touched, so that
        // they all work below the temporary folder.
        QVERIFY(useTemporaryHome(dir));
        QVAccountPreferences::resetAccounts();
        UserDefaults::standardUserDefaults().registerDefaults(
            {{QStringLiteral("Shortcuts"), QVSettingsDefaults::defaultShortcuts()}});
        auto dataManager = std::make_unique<QVDataManager>(QDir(dir.path()).filePath(QStringLiteral("files")));
        auto app = std::make_shared<AppController>(*dataManager, UserDefaults::standardUserDefaults());
        // No start-up delay, no real reachability check and a terminate handler that does nothing,
        // so the test neither waits nor depends on a network, and ending the program does not end
        // the test process.
        app->setStartupDelays({0, 0});
        app->setReachabilityCheck([] { return true; });
        app->setTerminateHandler([] {});
        app->setupApp();
        // With a factory that returns no operation the sync manager has nothing to run for any
        // account.
        app->syncManager()->setOperationFactory([](Account*) { return nullptr; });

        // Both items are looked up once and checked again after the changes, so the menu has to
        // update its existing items and not replace them.
        QAction* pinboardItem =
            QVMenuHelper::menuItemWithTitle(QStringLiteral("Send to Pinboard..."), QStringLiteral("Sharing"));
        QAction* copyItem = QVMenuHelper::menuItemWithTitle(QStringLiteral("Copy Link"), QStringLiteral("Sharing"));
        QVERIFY(pinboardItem && copyItem);
        QVERIFY(pinboardItem->shortcut().isEmpty());
        QVERIFY(copyItem->isVisible());

        QMenu* edit = QVMenuHelper::menuForTitle(QStringLiteral("Edit"));
        // The menu isn't really opened here, so the signal is sent by hand to let anything tied to
        // its opening happen before the item is triggered.
        Q_EMIT edit->aboutToShow();
        QVMenuHelper::menuItemWithTitle(QStringLiteral("Preferences..."), QStringLiteral("Edit"))->trigger();
        PreferencesWindowController* preferences = app->preferencesWindowController();
        preferences->toolbarItem(QStringLiteral("SharingPreferences"))->trigger();
        QVERIFY(QTest::qWaitForWindowActive(preferences->window()));
        // Gives null if the toolbar item brought up a different pane.
        auto* pane = dynamic_cast<SharingPreferencesViewController*>(preferences->selectedViewController());
        QVERIFY(pane);
        QVERIFY(pane->view()->isVisible());
        QCOMPARE(pane->selectedService()->sharingServiceType(), quint64(sharingtype::Instapaper));
        QVERIFY(pane->usernameTextField()->text().startsWith(QLatin1String("Logged in as")));

        pane->selectRow(RegistryOrder.indexOf(sharingtype::Pinboard));
        // The menu item is checked right after the recording without waiting, so the change has to
        // arrive there before the key event returns.
        record(pane->shortcutRecorder(), Qt::CTRL | Qt::ALT | Qt::Key_Y);
        QVERIFY(!pane->shortcutRecorder()->isRecording());
        QCOMPARE(pinboardItem->shortcut(), QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_Y));
        record(pane->shortcutRecorder(), QKeyCombination(Qt::Key_Backspace));
        QVERIFY(pinboardItem->shortcut().isEmpty());

        pane->selectRow(RegistryOrder.indexOf(sharingtype::CopyLink));
        QTest::mouseClick(pane->enabledCheckBox(), Qt::LeftButton);
        // The item is hidden, not deleted, which keeps the pointer from above usable.
        QVERIFY(!copyItem->isVisible());
        preferences->window()->close();
        // The controller works on a reference to the data manager, so it goes first and the store
        // is closed after it.
        app.reset();
        QVERIFY(dataManager->close());
        QVAccountPreferences::resetAccounts();
    }
};

// The application object has to exist before any widget. Entity classes and services are
// registered before the tests run, as the last one opens a store and sets up the whole program.
// The exit code is nonzero when a test fails.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    SkimlarkModel::registerEntityClasses();
    ServiceFactory::registerWithAccounts();
    TestSharingPreferences test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_sharingpreferences.moc"
