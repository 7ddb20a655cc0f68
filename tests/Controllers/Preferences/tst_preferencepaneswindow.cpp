/*
 * Drives the preferences window of a complete application controller and checks what each choice
 * changes: stored defaults, files on disk, the sync queue, the launcher badge, the theme or the
 * article page. Before each test init() points the home and XDG folders into a temporary folder
 * and makes a data manager; the test then calls start(), which seeds one feed with one story,
 * builds the controller on that data and waits for the main window. Panes are reached through
 * openPane(), by the menu item and then the toolbar item. Files or defaults that startup should
 * find must be written before start(). cleanup() ends the program and puts back the process-wide
 * theme, palette and accounts, so that the next test starts alike.
 */
#include "Account.h"
#include "AccountsPreferencesViewController.h"
#include "AppController.h"
#include "../ArticleView/ArticlePageTestSupport.h"
#include "ArticlePaneLoader.h"
#include "ArticleViewController.h"
#include "BookmarksPanelView.h"
#include "BookmarksPanelViewController.h"
#include "DefaultFeedReader.h"
#include "Feed.h"
#include "FeedStory.h"
#include "MainWindowController.h"
#include "ManagedObjectContext.h"
#include "OperationQueue.h"
#include "../OutlineRows.h"
#include "PreferencesWindowController.h"
#include "../QuietController.h"
#include "QVAccountPreferences.h"
#include "QVAnimatedButton.h"
#include "ToolbarController.h"
#include "QVBookmarkTableView.h"
#include "QVColorThemeManager.h"
#include "QVDataManager.h"
#include "QVDockBadge.h"
#include "QVMenuHelper.h"
#include "QVSyncManager.h"
#include "QVWebView.h"
#include "ServiceFactory.h"
#include "ServicesOutlineViewController.h"
#include "SharingPreferencesViewController.h"
#include "ShortcutPreferencesViewController.h"
#include "SkimlarkModel.h"
#include "SnapshotLayer.h"
#include "SmartFolderHooks.h"
#include "StandardPreferencePanes.h"
#include "TabBar.h"
#include "../TemporaryHome.h"
#include "TestServices.h"
#include "UserDefaults.h"
#include "ViewAdditions.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QFontDialog>
#include <QFontInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QTreeView>
#include <QtMath>
#include <memory>

namespace {

// Upper limit in milliseconds for slow steps. The waits end as soon as their condition holds, so a
// large value costs time only when a test fails.
constexpr int Wait = 30000;
// The desktop file id that start() hands to DefaultFeedReader as the program's own.
const QString OwnId = QStringLiteral("com.corvalen.Skimlark.desktop");

// Creates the missing parent folders first, then replaces whatever the file held. False means that
// the file could not be opened or that fewer bytes were taken than given, so callers wrap it in
// QVERIFY.
bool writeFile(const QString& path, const QByteArray& text) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

// A file that cannot be opened reads as empty, just like an empty one. Callers compare with
// non-empty text, so a missing file still fails the comparison.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Moves a pop-up's choice with the arrow keys, as the user does, until it shows `text`.
bool chooseByKeys(QComboBox* popup, const QString& text) {
    // findText() matches the whole text, case included, by default, so "1" does not find "10". A
    // missing entry gives -1 and no key is sent.
    const int row = popup->findText(text);
    if (row < 0)
        return false;
    popup->setFocus();
    // Going from row 0 to row 3 takes three Down presses and makes rows 1 and 2 current on the
    // way, so whatever reacts to the choice runs for them too. The step limit ends the loop when a
    // press does not move the choice, as with a disabled pop-up.
    for (int steps = 0; popup->currentIndex() != row && steps < popup->count(); ++steps)
        QTest::keyClick(popup, row > popup->currentIndex() ? Qt::Key_Down : Qt::Key_Up);
    // Tells a choice that arrived from a loop that ran out of steps.
    return popup->currentIndex() == row;
}

// The colour the Sync button draws its icon in, read at a point of the button wholly inside the
// icon's shape (its edges blend into the button); invalid when the icon has no such point.
QColor syncInk(QVAnimatedButton* sync) {
    // ARGB32 gives the alpha of each pixel in a known form for the test of opaqueness below.
    const QImage shape = sync->currentImage().convertToFormat(QImage::Format_ARGB32);
    // What the button really paints, tint included. The shape above only tells where to look; the
    // colour comes from here.
    const QImage drawn = sync->grab().toImage();
    // Image pixels per logical unit. An image of 32 by 32 pixels at ratio 2 covers 16 by 16 units
    // of the button.
    const qreal ratio = shape.devicePixelRatio();
    const QSize size = (QSizeF(shape.size()) / ratio).toSize();
    // Top left corner of the icon when centred in the button: for a button 30 units wide and an
    // icon of 16, 15 - 8 = 7.
    const QPoint origin = QPointF(sync->width() * 0.5, sync->height() * 0.5).toPoint() -
                          QPoint(size.width() / 2, size.height() / 2);
    // The shape's pixels under a point of the button.
    const auto opaqueUnder = [&](int u, int v) {
        // Covers each image pixel the unit square touches, even in part. At ratio 1.5, u = 1 spans
        // 1.5 to 3, so x runs over 1 and 2. A pixel outside the image or not fully opaque rules
        // the point out, because the button's background would mix into its colour.
        for (int y = qFloor(v * ratio); y < qCeil((v + 1) * ratio); ++y)
            for (int x = qFloor(u * ratio); x < qCeil((u + 1) * ratio); ++x)
                if (!shape.valid(x, y) || qAlpha(shape.pixel(x, y)) < 255)
                    return false;
        return true;
    };
    // Scans from the top left and takes the first point that qualifies. The point is in logical
    // units, so it is scaled by the ratio of the grabbed picture, which need not be that of the
    // icon's image.
    for (int v = 0; v < size.height(); ++v)
        for (int u = 0; u < size.width(); ++u)
            if (opaqueUnder(u, v))
                return drawn.pixelColor((origin + QPoint(u, v)) * drawn.devicePixelRatio());
    // isNear() turns an invalid colour down, so a polling caller simply tries again.
    return QColor();
}

// Adds up the differences of the three channels, leaving room for rounding while drawing. (100,
// 100, 100) and (104, 103, 102) differ by 9 and are near; a sum of 12 is not. The validity check
// is on the first colour, so the measured one belongs there.
bool isNear(const QColor& a, const QColor& b) {
    return a.isValid() &&
           qAbs(a.red() - b.red()) + qAbs(a.green() - b.green()) + qAbs(a.blue() - b.blue()) < 12;
}

} // namespace

// The settings panes in the running program's preferences window: the real application controller
// over a temporary home and XDG folders.
class TestPreferencePanesWindow : public QObject {
    Q_OBJECT

    std::unique_ptr<SettingsFolder> m_dir;
    // Made in init() and lent to the controller in start(), so it has to outlive the controller;
    // endProgram() is given both.
    std::unique_ptr<QVDataManager> m_dataManager;
    // Null until start() has run, which is why window() and list() may be called only after it.
    std::shared_ptr<AppController> m_controller;
    // This and the next two pointers are set by seed() to objects inserted into the data manager's
    // context. They are not deleted here and mean something only between start() and the end of
    // the same test.
    Account* m_account = nullptr;
    Feed* m_feed = nullptr;
    FeedStory* m_story = nullptr;
    QPalette m_palette; // the application's, which a theme changes and the next test must not see

    // Places a relative name inside the temporary folder. Tests use it to put files where the
    // program, pointed at the same folder, will look for them.
    QString path(const QString& relative) const { return QDir(m_dir->path()).filePath(relative); }
    MainWindowController* window() const { return m_controller->mainWindowController(); }
    BookmarksPanelViewController* list() const {
        return window()->bookmarksPanel()->bookmarksPanelViewController();
    }

    // The smart folders and a built-in feed account with one feed and one story.
    void seed() {
        // The objects go straight into the data manager's context, before a controller exists, so
        // the program starts up with them in place as if they came from an earlier run.
        ManagedObjectContext* context = m_dataManager->managedObjectContext();
        auto* smart = context->insertNewObject<Account>(Account::EntityName);
        smart->setServiceType(0);
        smart->setTitle(QStringLiteral("Smart Folders"));
        smart->setPos(-99);
        m_account = context->insertNewObject<Account>(Account::EntityName);
        m_account->setServiceType(7);
        m_account->setTitle(QStringLiteral("Feeds"));
        m_account->setPos(1);
        m_account->setIs_expanded(true);
        m_feed = context->insertNewObject<Feed>(Feed::EntityName);
        m_feed->setTitle(QStringLiteral("Larks"));
        m_feed->setPos(0);
        // The address is on the local machine, so a stray fetch would not go out to the network.
        m_feed->setFolder_id(QStringLiteral("http://127.0.0.1:9/larks.xml"));
        m_account->addToMany(QStringLiteral("folders"), m_feed);
        m_story = context->insertNewObject<FeedStory>(FeedStory::EntityName);
        // The story is tied to its feed here and to the account in the next line; both links are
        // set by hand.
        m_story->setFeed(m_feed);
        m_story->setToOne(QStringLiteral("account"), m_account);
        m_story->setTitle(QStringLiteral("Morning song"));
        m_story->setUrl(QStringLiteral("http://127.0.0.1:9/morning"));
        // 3600 seconds back, so the story is one hour old whenever the test runs.
        m_story->setDate_added(QDateTime::currentDateTime().addSecs(-3600));
        m_story->setHtml(QStringLiteral("<p>The lark sings at dawn.</p>"));
        // QVERIFY returns from the function it stands in. A failed save marks the test as failed
        // and leaves seed(), but start() goes on to its next line.
        QVERIFY(context->save());
    }

    // The order matters: the data is in place before the controller is built, and the default
    // reader is replaced before setupApp() runs. Tests that need other files or defaults at
    // startup write them before calling this.
    void start() {
        seed();
        m_controller = quietController(*m_dataManager);
        // The desktop's defaults as the temporary mimeapps.list files hold them.
        m_controller->setDefaultFeedReader(DefaultFeedReader(OwnId, QString()));
        m_controller->setupApp();
        // The factory hands out no operation for any account, so the seeded feed is not synced by
        // one while a test looks at the windows.
        m_controller->syncManager()->setOperationFactory([](Account*) { return nullptr; });
        QVERIFY(QTest::qWaitForWindowExposed(window()->mainWindow()));
    }

    // Edit > Preferences..., then the pane's toolbar item.
    template <class Pane> Pane* openPane(const QString& identifier) {
        // Menu and item are looked up by their titles, so a renamed menu or item shows up here as
        // a failure in nearly all of the tests.
        QMenu* edit = QVMenuHelper::menuForTitle(QStringLiteral("Edit"));
        // The menu is never popped up here, so its signal is sent by hand. Slots that refresh the
        // items when the menu opens thus run before isEnabled() is read below.
        Q_EMIT edit->aboutToShow();
        QAction* item =
            QVMenuHelper::menuItemWithTitle(QStringLiteral("Preferences..."), QStringLiteral("Edit"));
        if (!item || !item->isEnabled())
            return nullptr;
        // Asks for the preferences controller only after the item was triggered, since that is
        // what opens its window.
        item->trigger();
        PreferencesWindowController* preferences = m_controller->preferencesWindowController();
        preferences->toolbarItem(identifier)->trigger();
        if (!QTest::qWaitForWindowExposed(preferences->window()))
            return nullptr;
        // Null when the selected pane is of another class, so the callers' QVERIFY on the result
        // covers the menu, the window and the pane at once. With the base class
        // PreferencesViewController as Pane, the cast accepts whichever pane is selected.
        return dynamic_cast<Pane*>(preferences->selectedViewController());
    }

    // Preferences > Reading, then its Select... button: the pane with the font dialog open.
    ReadingPreferencesViewController* openFontDialog() {
        // The click returns while the dialog is still open, so callers fetch it afterwards with
        // fontPanel() and must accept or reject it themselves.
        auto* pane = openPane<ReadingPreferencesViewController>(QStringLiteral("ReadingPreferences"));
        if (pane)
            QTest::mouseClick(
                pane->view()->findChild<QPushButton*>(QStringLiteral("selectArticleFontButton")),
                Qt::LeftButton);
        return pane;
    }

private Q_SLOTS:
    // Qt Test calls this before each test function, and again for each row of a test with data, so
    // rows do not share a folder or a database.
    void init() {
        m_dir = std::make_unique<SettingsFolder>();
        QVERIFY(useTemporaryHome(*m_dir));
        // The system-wide XDG folders are moved as well as the user's. Otherwise applications
        // installed on the machine, and its lists of default applications, could turn up in the
        // General pane.
        qputenv("XDG_DATA_DIRS", path(QStringLiteral("system-data")).toLocal8Bit());
        qputenv("XDG_CONFIG_DIRS", path(QStringLiteral("system-config")).toLocal8Bit());
        QVAccountPreferences::resetAccounts();
        // The folder "files" is also where imagesPaneEmptiesTheCache() lays out its images before
        // start().
        m_dataManager = std::make_unique<QVDataManager>(path(QStringLiteral("files")));
        m_palette = QApplication::palette();
    }

    // Qt Test calls this after failed and skipped tests too. The program ends first, then the
    // state shared by the whole process is put back, and the folder goes last, when nothing needs
    // its files any more.
    void cleanup() {
        QVERIFY(endProgram(m_controller, m_dataManager));
        QVAccountPreferences::resetAccounts();
        QVColorThemeManager::sharedManager().resetColorTheme();
        // Comes after the theme reset, so that the palette kept by init() has the last word.
        QApplication::setPalette(m_palette);
        m_dir.reset();
    }

    // Checks the toolbar's order once, then walks through the panes in two groups, because the
    // panes that record shortcuts are of other classes than PreferencePane.
    void panesShowInOrder() {
        start();
        // The Accounts pane is in neither of the lists below; opening it here is its part of this
        // test.
        QVERIFY(openPane<PreferencesViewController>(QStringLiteral("AccountsPreferences")));
        PreferencesWindowController* preferences = m_controller->preferencesWindowController();
        QCOMPARE(preferences->toolbarItemIdentifiers(),
                 (QStringList{QStringLiteral("AccountsPreferences"), QStringLiteral("SyncPreferences"),
                              QStringLiteral("GeneralPreferences"), QStringLiteral("AppearancePreferences"),
                              QStringLiteral("ReadingPreferences"), QStringLiteral("SharingPreferences"),
                              QStringLiteral("ShortcutPreferences"), QStringLiteral("ImagePreferences")}));
        // Runs parallel to settingsPanes below: labels[0], "Syncing", belongs to
        // "SyncPreferences". An entry added to one list needs its partner at the same place in the
        // other.
        const QStringList labels{QStringLiteral("Syncing"), QStringLiteral("General"),
                                 QStringLiteral("Appearance"), QStringLiteral("Reading"),
                                 QStringLiteral("Images")};
        const QStringList settingsPanes{
            QStringLiteral("SyncPreferences"), QStringLiteral("GeneralPreferences"),
            QStringLiteral("AppearancePreferences"), QStringLiteral("ReadingPreferences"),
            QStringLiteral("ImagePreferences")};
        for (int i = 0; i < settingsPanes.size(); ++i) {
            preferences->toolbarItem(settingsPanes[i])->trigger();
            // The cast proves that the trigger changed the selection to a settings pane; the
            // identifier check after it proves that it is the right one.
            auto* pane = dynamic_cast<PreferencePane*>(preferences->selectedViewController());
            QVERIFY2(pane, qPrintable(settingsPanes[i]));
            QCOMPARE(pane->identifier(), settingsPanes[i]);
            QCOMPARE(preferences->toolbarItem(settingsPanes[i])->text(), labels[i]);
            QVERIFY(pane->view()->isVisible());
            // The view must sit inside the shared preferences window and not in a window of its
            // own.
            QCOMPARE(pane->view()->window(), preferences->window());
        }
        // The two recording panes are their own, shown like the others.
        const QList<std::pair<QString, QString>> recordingPanes{
            {QStringLiteral("SharingPreferences"), QStringLiteral("Sharing")},
            {QStringLiteral("ShortcutPreferences"), QStringLiteral("Shortcuts")}};
        for (const auto& [identifier, label] : recordingPanes) {
            preferences->toolbarItem(identifier)->trigger();
            PreferencesViewController* pane = preferences->selectedViewController();
            // Either class will do at this point; the identifier compared next tells which of the
            // two it has to be.
            QVERIFY2(dynamic_cast<SharingPreferencesViewController*>(pane) ||
                         dynamic_cast<ShortcutPreferencesViewController*>(pane),
                     qPrintable(identifier));
            QCOMPARE(pane->identifier(), identifier);
            QCOMPARE(preferences->toolbarItem(identifier)->text(), label);
            QVERIFY(!pane->view()->findChildren<SRRecorderControl*>().isEmpty());
            QVERIFY(pane->view()->isVisible());
        }
    }

    // Escape closes the preferences window; Ctrl+Q quits the program while the window has the focus.
    void escapeClosesAndCtrlQQuits() {
        start();
        int quits = 0;
        // Counts requests to quit, so the test can show that Escape causes none and Ctrl+Q exactly
        // one.
        m_controller->setTerminateHandler([&quits] { ++quits; });
        QVERIFY(openPane<PreferencesViewController>(QStringLiteral("GeneralPreferences")));
        QMainWindow* preferences = m_controller->preferencesWindowController()->window();
        QVERIFY(QTest::qWaitForWindowActive(preferences));
        // Sends the key where a user's typing would go: to the focused widget when it is in the
        // preferences window, otherwise to the window itself. It is worked out anew for each key,
        // as the focus moves when another pane opens.
        const auto focused = [preferences] {
            QWidget* focus = QApplication::focusWidget();
            return focus && focus->window() == preferences ? focus : static_cast<QWidget*>(preferences);
        };
        QTest::keyClick(focused(), Qt::Key_Escape);
        QTRY_VERIFY(!preferences->isVisible());
        // Closing the preferences must not count as quitting while the main window is still there.
        QCOMPARE(quits, 0);

        // Opens the pane again after the close. The pointer to the window is used further, so the
        // window has to be hidden by Escape and not destroyed.
        QVERIFY(openPane<PreferencesViewController>(QStringLiteral("AppearancePreferences")));
        QVERIFY(QTest::qWaitForWindowActive(preferences));
        QTest::keyClick(focused(), Qt::Key_Q, Qt::ControlModifier);
        QTRY_COMPARE(quits, 1);
    }

    // A failed login's message stays with its tab: choosing another tab, with the mouse or with
    // Ctrl and its digit, shows that tab without it.
    void addAccountFailureLeavesWithItsTab_data() {
        QTest::addColumn<bool>("byKey");
        QTest::newRow("tab clicked") << false;
        QTest::newRow("Ctrl+8") << true;
    }

    // Provokes a failure in the Fever tab, then leaves for the Feedbin tab in the way the data row
    // asks for. Both ways end at the same tab, so the checks at the end are shared.
    void addAccountFailureLeavesWithItsTab() {
        QFETCH(bool, byKey);
        start();
        auto* pane = openPane<AccountsPreferencesViewController>(QStringLiteral("AccountsPreferences"));
        QVERIFY(pane);
        QTest::mouseClick(pane->view()->findChild<QPushButton*>(QStringLiteral("addAccountButton")),
                          Qt::LeftButton);
        QDialog* sheet = pane->addAccountWindow();
        QVERIFY(sheet && QTest::qWaitForWindowExposed(sheet));
        QTest::mouseClick(pane->tabBar()->findChild<QToolButton*>(QStringLiteral("feverTemplate")),
                          Qt::LeftButton);
        // Fever without a server address fails at once.
        QTest::mouseClick(pane->loginButton(), Qt::LeftButton);
        // The label is found by its object name within the sheet. Its text is checked as well as
        // its visibility, because the end of the test expects both to be gone.
        auto* error = sheet->findChild<QLabel*>(QStringLiteral("errorTextField"));
        QVERIFY(error);
        QTRY_VERIFY(error->isVisible());
        QVERIFY(!error->text().isEmpty());

        if (byKey) {
            // A shortcut reaches its window only while that window is active, so the sheet is
            // brought forward before the key is sent.
            sheet->activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(sheet));
            QTest::keyClick(sheet, Qt::Key_8, Qt::ControlModifier);
        } else {
            QTest::mouseClick(pane->tabBar()->findChild<QToolButton*>(QStringLiteral("feedbinTemplate")),
                              Qt::LeftButton);
        }
        // Digits count from one and tab indexes from zero, so Ctrl+8 and a click on Feedbin both
        // give 7.
        QCOMPARE(pane->selectedTabIndex(), 7);
        // No waiting here: the message has to be gone by the time the change of tab returns.
        QVERIFY(!error->isVisible());
        QVERIFY(error->text().isEmpty());
    }

    void generalPaneSetsTheDefaultReader() {
        // Both desktop files declare the feed scheme, which is what makes them candidates. The
        // second also lists text/html in front of it, so the scheme has to be found anywhere in
        // the MimeType list.
        const QString applications = path(QStringLiteral("XDG_DATA_HOME/applications"));
        QVERIFY(writeFile(QDir(applications).filePath(QStringLiteral("beta.desktop")),
                          "[Desktop Entry]\nType=Application\nName=Beta\nExec=beta %u\n"
                          "MimeType=x-scheme-handler/feed;\n"));
        QVERIFY(writeFile(QDir(applications).filePath(QStringLiteral("alpha-reader.desktop")),
                          "[Desktop Entry]\nType=Application\nName=Alpha Reader\nExec=alpha %u\n"
                          "MimeType=text/html;x-scheme-handler/feed;\n"));
        const QString mimeApps = path(QStringLiteral("XDG_CONFIG_HOME/mimeapps.list"));
        // Entries for other types stand before and after the feed line, so the comparison at the
        // end shows that changing one default leaves its neighbours and their order alone.
        const QByteArray before = "[Default Applications]\n"
                                  "text/html=firefox.desktop;\n"
                                  "x-scheme-handler/feed=beta.desktop;\n"
                                  "x-scheme-handler/mailto=mail.desktop;\n";
        QVERIFY(writeFile(mimeApps, before));
        start();
        auto* pane = openPane<GeneralPreferencesViewController>(QStringLiteral("GeneralPreferences"));
        QVERIFY(pane);
        QComboBox* popup = pane->rssApplicationPopupButton();
        // Polls, because the pop-up may be filled some time after the pane is shown. "Beta" proves
        // that the current handler was read from the list file.
        QTRY_COMPARE_WITH_TIMEOUT(popup->currentText(), QStringLiteral("Beta"), Wait);

        // Attached before the keys are sent, so that it is already listening when the refresh is
        // announced.
        QSignalSpy refreshed(pane, &GeneralPreferencesViewController::rssAppListRefreshed);
        QVERIFY(chooseByKeys(popup, QStringLiteral("Alpha Reader")));
        // wait() counts only signals that arrive while it waits. The test therefore relies on the
        // refresh being announced later from the event loop, not during the key press itself.
        QVERIFY(refreshed.wait(Wait));
        // The expected file is the old text with one name replaced, so the feed line becomes
        // "x-scheme-handler/feed=alpha-reader.desktop;" and the rest must match byte for byte.
        QByteArray after = before;
        after.replace("feed=beta.desktop;", "feed=alpha-reader.desktop;");
        QCOMPARE(readFile(mimeApps), after);
        QCOMPARE(popup->currentText(), QStringLiteral("Alpha Reader"));
        QCOMPARE(m_controller->defaultFeedReader().defaultHandler(), QStringLiteral("alpha-reader.desktop"));
    }

    // "Open links in the background" is shown, but off and out of reach, saying why: the desktop's
    // opener cannot keep the browser behind.
    void generalPaneOffersNoBackgroundLinks() {
        start();
        auto* pane = openPane<GeneralPreferencesViewController>(QStringLiteral("GeneralPreferences"));
        QVERIFY(pane);
        auto* background = pane->view()->findChild<QCheckBox*>(QStringLiteral("OpenLinksInBackground"));
        QVERIFY(background);
        QVERIFY(background->isVisible());
        QCOMPARE(background->text(), QStringLiteral("Open links in the background"));
        QVERIFY(!background->isEnabled());
        // The tool tip is where the reason is given, so it has to name the opener. On failure the
        // whole text is printed.
        QVERIFY2(background->toolTip().contains(QLatin1String("xdg-open")),
                 qPrintable(background->toolTip()));
        // A click on the disabled box must change neither the mark nor the stored default.
        QTest::mouseClick(background, Qt::LeftButton);
        QVERIFY(!background->isChecked());
        QVERIFY(!UserDefaults::standardUserDefaults().boolForKey(QStringLiteral("OpenLinksInBackground")));
        // Its neighbour still works.
        auto* inBrowser = pane->view()->findChild<QCheckBox*>(QStringLiteral("OpenLinksInBrowser"));
        QVERIFY(inBrowser && inBrowser->isEnabled());
    }

    // The dock badge choice redraws the launcher badge at once.
    void generalPaneRedrawsTheBadge() {
        start();
        QVDockBadge* badge = m_controller->dockBadge();
        // With the starting choice the badge is empty although there is a story, so the label seen
        // later comes from the new choice.
        QTRY_COMPARE(badge->badgeLabel(), QString());
        auto* pane = openPane<GeneralPreferencesViewController>(QStringLiteral("GeneralPreferences"));
        QVERIFY(pane);
        auto* choice = pane->view()->findChild<QComboBox*>(QStringLiteral("IconBadgeDisplayIndex"));
        QVERIFY(choice);
        // Attached before the choice. As with the reader list, wait() needs the update to arrive
        // from the event loop after the key presses.
        QSignalSpy updated(badge, &QVDockBadge::badgeUpdated);
        QVERIFY(chooseByKeys(choice, QStringLiteral("Unread count")));
        QVERIFY(updated.wait(Wait));
        // One, for the single story that seed() inserts.
        QCOMPARE(badge->badgeLabel(), QStringLiteral("1"));
        // The way back is checked by polling the label, so it does not depend on when the signal
        // comes.
        QVERIFY(chooseByKeys(choice, QStringLiteral("None")));
        QTRY_COMPARE_WITH_TIMEOUT(badge->badgeLabel(), QString(), Wait);
    }

    // The count of accounts synced at once reaches the running sync queue.
    void syncingPaneSetsTheConcurrentSyncs() {
        start();
        OperationQueue& queue = m_controller->syncManager()->syncQueue();
        // The starting count, checked so that the first choice below is a real change.
        QCOMPARE(queue.maxConcurrentOperationCount(), 1);
        auto* pane = openPane<SyncPreferencesViewController>(QStringLiteral("SyncPreferences"));
        QVERIFY(pane);
        auto* count = pane->view()->findChild<QComboBox*>(QStringLiteral("ConcurrentSyncOperationsIndex"));
        QVERIFY(count);
        // Goes up to 5 and then down again, which shows that the limit can be lowered as well as
        // raised, and ends on the first value.
        const QList<std::pair<QString, int>> choices{
            {QStringLiteral("5"), 5}, {QStringLiteral("2"), 2}, {QStringLiteral("1"), 1}};
        for (const auto& [title, running] : choices) {
            QVERIFY(chooseByKeys(count, title));
            // Compared without waiting: the queue has to have the new limit when the key press
            // returns.
            QCOMPARE(queue.maxConcurrentOperationCount(), running);
        }
        // The default keeps the row of the pop-up, not the count: the last choice, "1", is stored
        // as 0.
        QCOMPARE(UserDefaults::standardUserDefaults().integerForKey(
                     QStringLiteral("ConcurrentSyncOperationsIndex")),
                 0);
    }

    void imagesPaneEmptiesTheCache() {
        const QString images = QDir(path(QStringLiteral("files"))).filePath(QStringLiteral("images"));
        // 1024 * 1024 bytes here and 512 * 1024 in the next file make 1572864 bytes. Divided by
        // 1048576 that is 1.5, shown as "1.50 MB"; with a million bytes to the megabyte it would
        // read 1.57.
        QVERIFY(writeFile(QDir(images).filePath(QStringLiteral("0123456789abcdef0123456789abcdef")),
                          QByteArray(1024 * 1024, 'x')));
        QVERIFY(writeFile(QDir(images).filePath(QStringLiteral("fedcba9876543210fedcba9876543210")),
                          QByteArray(512 * 1024, 'y')));
        // Lies outside the image folder and is reachable from it only through the link made below.
        // Emptying the cache must remove the link without following it.
        const QString outside = path(QStringLiteral("photos/holiday.jpg"));
        QVERIFY(writeFile(outside, "a photo"));
        QVERIFY(
            QFile::link(QFileInfo(outside).absolutePath(), QDir(images).filePath(QStringLiteral("photos"))));
        start();
        // Makes sure that the folder filled above is the one the program uses; otherwise the sizes
        // below would say nothing.
        QCOMPARE(m_dataManager->applicationFilesDirectory(), path(QStringLiteral("files")));
        auto* pane = openPane<ImagePreferencesViewController>(QStringLiteral("ImagePreferences"));
        QVERIFY(pane);
        // The link counts as a link, not as what it leads to.
        QCOMPARE(pane->imageCacheSizeTextField()->text(), QStringLiteral("1.50 MB"));
        auto* empty = pane->view()->findChild<QPushButton*>(QStringLiteral("emptyImageCacheButton"));
        QVERIFY(empty && empty->isVisible());
        QTest::mouseClick(empty, Qt::LeftButton);
        // The folder itself stays; only what is in it goes.
        QVERIFY(QFileInfo(images).isDir());
        // Hidden and System are in the filter so that dot files and broken links count as
        // leftovers too.
        QVERIFY(QDir(images).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
        QCOMPARE(readFile(outside), QByteArray("a photo"));
        // The label is refreshed by the same click, without opening the pane again.
        QCOMPARE(pane->imageCacheSizeTextField()->text(), QStringLiteral("0.00 MB"));
    }

    void appearancePaneChangesTheTheme() {
        start();
        // Lightness runs from 0 to 255. The light start is checked first, so that the dark value
        // below can only come from the choice.
        QVERIFY(QApplication::palette().color(QPalette::Window).lightness() > 128);
        auto* pane = openPane<AppearancePreferencesViewController>(QStringLiteral("AppearancePreferences"));
        QVERIFY(pane);
        auto* themes = pane->view()->findChild<QComboBox*>(QStringLiteral("ArticleThemeIndex"));
        QVERIFY(themes);
        QVERIFY(chooseByKeys(themes, QStringLiteral("Dark")));
        QVERIFY(QVColorThemeManager::sharedManager().colorTheme()->isDark());
        QVERIFY(QApplication::palette().color(QPalette::Window).lightness() < 100);
        // The main window is polled, while the application's palette above must have changed
        // already. On failure the message names the window's colour.
        QTRY_VERIFY2(window()->mainWindow()->palette().color(QPalette::Window).lightness() < 100,
                     qPrintable(window()->mainWindow()->palette().color(QPalette::Window).name()));
    }

    // A theme chosen in the Appearance pane cross-fades the main window: a picture of its old look
    // lies over the whole window at once and fades away, leaving the new look.
    void themeChangeCrossFadesTheWindow() {
        start();
        QMainWindow* main = window()->mainWindow();
        QWidget* sourceList = window()->servicesPanelView();
        // One point in the main window's coordinates, used for all the pictures below, so the
        // colours compared come from the same spot.
        const QPoint inSourceList = sourceList->mapTo(main, sourceList->rect().center());
        auto* pane = openPane<AppearancePreferencesViewController>(QStringLiteral("AppearancePreferences"));
        QVERIFY(pane);
        auto* themes = pane->view()->findChild<QComboBox*>(QStringLiteral("ArticleThemeIndex"));
        QVERIFY(themes);
        // No layer may be left from startup, or the count of one below would prove nothing.
        QVERIFY(main->findChildren<SnapshotLayer*>(QLatin1String(viewadditions::CrossfadeSnapshotName))
                    .isEmpty());
        const QColor before = main->grab().toImage().pixelColor(inSourceList);
        QVERIFY(before.lightness() > 128);

        QVERIFY(chooseByKeys(themes, QStringLiteral("Dark")));
        const QList<SnapshotLayer*> layers =
            main->findChildren<SnapshotLayer*>(QLatin1String(viewadditions::CrossfadeSnapshotName));
        // A single layer, even when the arrow keys passed other themes on the way to the chosen
        // one.
        QCOMPARE(layers.size(), 1);
        SnapshotLayer* layer = layers.first();
        QVERIFY(layer->isVisible());
        QCOMPARE(layer->geometry(), main->rect());
        // The picture is the light window; the live one beneath is dark already.
        QCOMPARE(layer->contents().toImage().pixelColor(inSourceList), before);
        // A grab draws the child widgets too, so the layer is hidden for a moment to see the live
        // window beneath and shown again before the fade goes on.
        layer->hide();
        QVERIFY(main->grab().toImage().pixelColor(inSourceList).lightness() < 128);
        layer->show();

        // The layer is expected to delete itself at the end of the fade. After that the pointer
        // must not be used, which is why the check below searches by name again.
        QSignalSpy gone(layer, &QObject::destroyed);
        QVERIFY(gone.wait(Wait));
        QVERIFY(main->findChildren<SnapshotLayer*>(QLatin1String(viewadditions::CrossfadeSnapshotName))
                    .isEmpty());
        QVERIFY(main->grab().toImage().pixelColor(inSourceList).lightness() < 128);
    }

    // Starts the program and shows the feed's first article in the article pane, clicked in the
    // list; `page` stays null when that failed or was skipped.
    void showFirstArticle(ArticleViewController*& page) {
        start();
        // Waits for the pane or for an error message, whichever comes first, so a module that
        // fails to load is reported at once and not after the full wait.
        QVERIFY(articlepagetest::waitInEventLoop(
            [this] { return window()->articlePane() || !window()->articlePaneError().isEmpty(); }, Wait));
        QVERIFY2(window()->articlePane(), qPrintable(window()->articlePaneError()));
        ArticleViewController* shown = window()->articleViewController();
        SKIM_REQUIRE_SERVICE(
            articlepagetest::waitInEventLoop([shown] { return shown->isViewLoaded(); }, Wait),
            "The web engine");
        auto* outline = qobject_cast<QTreeView*>(window()->servicesPanelView());
        // Selecting the feed fills the article list, which the next line waits for.
        clickRow(outline, outlineRowOf(window()->servicesOutline(), m_feed));
        QVERIFY(QTest::qWaitFor([&] { return list()->rowCount() > 0; }, Wait));
        // Skips the rows that are group headings. If an article follows one heading, row ends at
        // 1.
        int row = 0;
        while (row < list()->rowCount() && list()->isGroupRow(row))
            ++row;
        // Attached before the click that makes the page fill.
        QSignalSpy filled(shown, &ArticleViewController::pageFilled);
        clickRow(window()->bookmarksPanel()->bookmarksTableView(), list()->index(row, 0));
        SKIM_REQUIRE_SERVICE(filled.wait(Wait), "The web engine");
        // Set only at the very end. The checking macros return from this helper alone, so the
        // caller learns of a failure by the null pointer and has to test it before going on.
        page = shown;
    }

    void readingPaneFontReachesTheArticle() {
        ArticleViewController* page = nullptr;
        showFirstArticle(page);
        if (!page)
            return;

        // A family that fontconfig has and that differs from the one shown now.
        const QString family = QFontDatabase::families().contains(QStringLiteral("DejaVu Serif"))
                                   ? QStringLiteral("DejaVu Serif")
                                   : QFontDatabase::families().last();
        auto* pane = openFontDialog();
        QVERIFY(pane);
        QFontDialog* dialog = pane->fontPanel();
        QVERIFY(dialog && dialog->isVisible());
        // Sets the font directly and accepts, in place of picking from the dialog's lists; what
        // follows is the same path as with the OK button.
        dialog->setCurrentFont(QFont(family, 20));
        dialog->accept();
        QCOMPARE(pane->fontInfoTextField()->text(), family + QStringLiteral(" - 20"));
        // Asks the article element in the page for its inline font, which shows what the
        // preference handed to the page rather than what the pane displays.
        const auto shownFamily = [page] {
            return articlepagetest::evaluate(
                       page->webView()->page(),
                       QStringLiteral("document.getElementById('ir_content').style.fontFamily"))
                .toString();
        };
        // The page is changed in another process, so its style is polled. contains() is used
        // because the style may put quotes around the name or list further families.
        QVERIFY2(articlepagetest::waitInEventLoop([&] { return shownFamily().contains(family); }, Wait),
                 qPrintable(shownFamily()));
    }

    // The sizes differ from the 16 that the pane shows at first start, so a dialog that ignored
    // the stored size would fail.
    void readingPaneFontDialogOpensOnTheRegularStyle_data() {
        QTest::addColumn<QString>("family");
        QTest::addColumn<double>("size");
        QTest::addColumn<QString>("regular"); // the family's upright face of normal weight
        // Families whose first listed faces are slanted or bold.
        QTest::newRow("sans, obliques") << QStringLiteral("DejaVu Sans") << 17.0 << QStringLiteral("Book");
        QTest::newRow("serif, italics") << QStringLiteral("DejaVu Serif") << 21.0 << QStringLiteral("Book");
        QTest::newRow("monospace") << QStringLiteral("DejaVu Sans Mono") << 12.0 << QStringLiteral("Book");
    }

    // One row for each theme, named after it, so a failure tells which theme broke the button.
    void themeChangeLeavesTheSyncButtonAsEnabledAsItIs_data() {
        QTest::addColumn<QString>("theme");
        for (const char* theme : {"Dark", "Black", "Greenlette", "Corporate"})
            QTest::newRow(theme) << QString::fromLatin1(theme);
    }

    // A theme chosen in the Appearance pane, then back in the main window: the toolbar's Sync button,
    // enabled, draws its icon in the enabled colour of the main window, not the grey it had while
    // the preferences were in front.
    void themeChangeLeavesTheSyncButtonAsEnabledAsItIs() {
        QFETCH(QString, theme);
        start();
        QMainWindow* main = window()->mainWindow();
        QVAnimatedButton* sync = window()->toolbarController()->syncToolbarButton();
        QVERIFY(sync && sync->isVisible());
        // Waits for startup work to settle, since the button has to be enabled before the theme
        // changes for the comparison to mean something.
        QTRY_VERIFY_WITH_TIMEOUT(window()->activityCounter() == 0 && sync->isEnabled(), Wait);
        auto* pane = openPane<AppearancePreferencesViewController>(QStringLiteral("AppearancePreferences"));
        QVERIFY(pane);
        QMainWindow* preferences = m_controller->preferencesWindowController()->window();
        QVERIFY(QTest::qWaitForWindowActive(preferences));
        QVERIFY(
            chooseByKeys(pane->view()->findChild<QComboBox*>(QStringLiteral("ArticleThemeIndex")), theme));
        // The fade of the old look ends while the preferences are still in front.
        QTRY_VERIFY_WITH_TIMEOUT(
            main->findChildren<SnapshotLayer*>(QLatin1String(viewadditions::CrossfadeSnapshotName)).isEmpty(),
            Wait);
        // Also proves that the icon has a fully opaque point to measure, without which the final
        // check could only time out.
        QVERIFY(syncInk(sync).isValid()); // drawn behind the preferences
        QTest::keyClick(preferences, Qt::Key_Escape);
        QTRY_VERIFY(!preferences->isVisible());
        // Activation is asked for and then waited for, because the colour looked for below is that
        // of an active window.
        main->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(main));

        QVERIFY(sync->isEnabled());
        const bool dark = QVColorThemeManager::sharedManager().colorTheme()->isDark();
        // The colour is worked out after the switch, from the theme and the palette now in force.
        const QColor enabled = QVAnimatedButton::tintColor(true, true, false, dark, sync->palette());
        // If the two states had the same colour, the final check would pass whichever one was
        // drawn.
        QVERIFY(enabled != QVAnimatedButton::tintColor(true, false, false, dark, sync->palette()));
        QColor drawn;
        // The assignment inside the condition keeps the last colour measured, so a timeout can
        // print it. Polling allows for the repaint that follows the activation.
        QTRY_VERIFY2_WITH_TIMEOUT(isNear(drawn = syncInk(sync), enabled), qPrintable(drawn.name()), Wait);
    }

    // Reading > Select... opens the font dialog on the stored family's regular face at the stored
    // size: its style list, its sample and the font it holds.
    void readingPaneFontDialogOpensOnTheRegularStyle() {
        QFETCH(QString, family);
        QFETCH(double, size);
        QFETCH(QString, regular);
        // Asking for the style covers the family too: one that is not installed has no styles, and
        // the row is skipped.
        if (!QFontDatabase::styles(family).contains(regular))
            QSKIP("The family is not installed here");
        // Stored before start(), so that the program comes up with them as if chosen in an earlier
        // run.
        UserDefaults::standardUserDefaults().setObject(family, QStringLiteral("ArticleFontFamily"));
        UserDefaults::standardUserDefaults().setDouble(size, QStringLiteral("ArticleFontSize"));
        start();
        auto* pane = openFontDialog();
        QVERIFY(pane);
        QFontDialog* dialog = pane->fontPanel();
        QVERIFY(dialog && dialog->isVisible());
        // The list of the family's faces.
        QAbstractItemView* styles = nullptr;
        // The dialog has several lists, so the right one is known by its content: it holds the
        // regular face and has as many rows as the family has styles. The family and size lists do
        // not fit that.
        for (QAbstractItemView* list : dialog->findChildren<QAbstractItemView*>()) {
            QStringList shown;
            // The null check is for views that have no model; they give an empty list and are
            // passed over.
            for (int r = 0; list->model() && r < list->model()->rowCount(); ++r)
                shown << list->model()->index(r, 0).data().toString();
            if (shown.contains(regular) && shown.size() == QFontDatabase::styles(family).size())
                styles = list;
        }
        QVERIFY(styles);
        // The current row is what the user sees as chosen; the sample and the dialog's own font
        // are compared separately below.
        QCOMPARE(styles->currentIndex().data().toString(), regular);
        auto* sample = dialog->findChild<QLineEdit*>(QStringLiteral("qt_fontDialog_sampleEdit"));
        QVERIFY(sample && sample->isVisible());
        QCOMPARE(sample->font().style(), QFont::StyleNormal);
        QCOMPARE(sample->font().weight(), QFont::Normal);
        // QFontInfo tells which font is really used for drawing, while font() only repeats the
        // request. Equal names mean that no substitute was taken.
        QCOMPARE(QFontInfo(sample->font()).family(), family);
        QCOMPARE(dialog->currentFont().family(), family);
        QCOMPARE(dialog->currentFont().pointSizeF(), size);
        QCOMPARE(dialog->currentFont().style(), QFont::StyleNormal);
        // Closes the dialog without accepting it, before cleanup() ends the program.
        dialog->reject();
    }

    // At first start the Reading pane names an installed family, and the article page is set in
    // that very family: the engine has it (a missing one falls back, and two fallbacks differ).
    void readingPaneNamesTheFamilyThePageUses() {
        ArticleViewController* page = nullptr;
        showFirstArticle(page);
        if (!page)
            return;

        auto* pane = openPane<ReadingPreferencesViewController>(QStringLiteral("ReadingPreferences"));
        QVERIFY(pane);
        const QString shown = pane->fontInfoTextField()->text();
        // 16 is the size at first start. The check also makes sure that the ending cut off in the
        // next line is really there.
        QVERIFY2(shown.endsWith(QStringLiteral(" - 16")), qPrintable(shown));
        // " - 16" has five characters, so "DejaVu Sans - 16" becomes "DejaVu Sans".
        const QString family = shown.chopped(5);
        QVERIFY2(QFontDatabase::hasFamily(family), qPrintable(family));

        QString pageFamily =
            articlepagetest::evaluate(
                page->webView()->page(),
                QStringLiteral("getComputedStyle(document.getElementById('ir_content')).fontFamily"))
                .toString();
        // Engines put quotes around names with spaces. Without them the whole value must equal the
        // family, so a list with further fallbacks would fail too.
        QCOMPARE(pageFamily.remove(QLatin1Char('"')), family);
        // Measures the same text twice at 72px, once with monospace and once with serif behind the
        // family. An installed family sets the text itself and both widths agree. A missing one
        // leaves the text to the fallbacks, whose widths for this mix of wide and narrow letters
        // differ.
        const QString rendered = QStringLiteral(
            "(function (family) {"
            " function width(fallback) { var s = document.createElement('span');"
            "  s.style.fontSize = '72px'; s.style.fontFamily = JSON.stringify(family) + ', ' + fallback;"
            "  s.textContent = 'mmmmmmmmmmlli WQ@'; document.body.appendChild(s);"
            "  var w = s.getBoundingClientRect().width; s.remove(); return w; }"
            " return width('monospace') === width('serif'); })(%1)");
        // Turns the name into a quoted and escaped script string. QJsonDocument takes an array or
        // an object, so the name is wrapped in an array and the brackets are cut off: ["DejaVu
        // Sans"] becomes "DejaVu Sans" with its quotes.
        const QString familyLiteral =
            QString::fromUtf8(QJsonDocument(QJsonArray{family}).toJson(QJsonDocument::Compact))
                .mid(1)
                .chopped(1);
        QVERIFY(articlepagetest::evaluate(page->webView()->page(), rendered.arg(familyLiteral)).toBool());
    }

    void addAccountSheetUsesTheTabBar() {
        start();
        auto* pane = openPane<AccountsPreferencesViewController>(QStringLiteral("AccountsPreferences"));
        QVERIFY(pane);
        auto* add = pane->view()->findChild<QPushButton*>(QStringLiteral("addAccountButton"));
        QVERIFY(add);
        QTest::mouseClick(add, Qt::LeftButton);
        QDialog* sheet = pane->addAccountWindow();
        QVERIFY(sheet && sheet->isVisible());
        auto* bar = sheet->findChild<TabBar*>(QStringLiteral("tabBar"));
        QVERIFY(bar);
        // The bar found in the sheet must be the very object the pane works with, not a second
        // one.
        QCOMPARE(bar, pane->tabBar());
        QVERIFY(QTest::qWaitForWindowExposed(sheet));
        auto* feedbin = bar->findChild<QToolButton*>(QStringLiteral("feedbinTemplate"));
        QVERIFY(feedbin && feedbin->isVisible());
        QCOMPARE(feedbin->toolTip(), QStringLiteral("Feedbin"));
        // The press alone chooses the tab.
        QTest::mousePress(feedbin, Qt::LeftButton);
        // Looked up between press and release, so the fields of the new tab must be visible while
        // the button is still held down.
        auto* username = sheet->findChild<QLineEdit*>(QStringLiteral("feedbinUsernameTextField"));
        QVERIFY(username && username->isVisible());
        QVERIFY(sheet->findChild<QLineEdit*>(QStringLiteral("feedbinPasswordTextField"))->isVisible());
        QTest::mouseRelease(feedbin, Qt::LeftButton);
        // The release must not undo the choice made by the press.
        QVERIFY(feedbin->isChecked());
        QCOMPARE(pane->selectedTabIndex(), 7);
    }
};

// The set-up order is fixed: process-wide attributes come before QApplication, and the entity
// classes are registered before a test inserts objects by entity name in seed().
int main(int argc, char** argv) {
    articlepagetest::prepareProcess(); // as the program: shared OpenGL contexts, no sandbox as root
    QApplication app(argc, argv);
    // The path comes from the build as a macro. It is set before the tests run, since starting the
    // program is what loads the article pane.
    ArticlePaneLoader::setModulePath(QStringLiteral(SKIM_ARTICLEPANE_MODULE));
    SkimlarkModel::registerEntityClasses();
    ServiceFactory::registerWithAccounts();
    SmartFolderHooks::install();
    TestPreferencePanesWindow test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_preferencepaneswindow.moc"
