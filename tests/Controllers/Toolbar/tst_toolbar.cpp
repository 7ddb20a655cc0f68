/*
 * Tests the toolbar side of ToolbarController, and both bars together wherever a rule applies to
 * both. Most tests set the fake host's fields, announce a key path or notification, and compare a
 * short text that sums up one item's controls in the toolbar and the strip. Others check the built
 * items, the actions sent to the host, layouts that survive a restart, and the sync icon's colour
 * in a real window. The image test has to run first because it depends on what the process has
 * loaded so far. Dialogs and menus block their caller, so tests queue their input on timers before
 * opening them.
 */
#include "DeferredIconStyle.h"
#include "LoadedLibraries.h"
#include "MenuTags.h"
#include "QVAnimatedButton.h"
#include "SegmentedControl.h"
#include "ToolbarCustomizeDialog.h"
#include "ToolbarFixture.h"

#include <QListWidget>
#include <QMainWindow>
#include <QMenu>
#include <QThread>
#include <QToolBar>
#include <QToolButton>
#include <QtTest>

using TC = ToolbarController;

namespace {

// Turns short names into full identifiers: "space" and "flexible" become the two spacers, and
// anything else gets the item prefix. The suffixes are literals, so a renamed item fails these
// lists.
QStringList identifiers(const QStringList& suffixes) {
    QStringList list;
    for (const QString& suffix : suffixes) {
        if (suffix == QLatin1String("space"))
            list << TC::SpaceIdentifier;
        else if (suffix == QLatin1String("flexible"))
            list << TC::FlexibleSpaceIdentifier;
        else
            list << TC::ItemIdentifierPrefix + suffix;
    }
    return list;
}

// Every control of both bars made: the whole allowed list laid out in each.
void makeEveryControl(ToolbarController& controller) {
    // Controls are made when a layout containing them is applied. That holds for the strip even
    // while it is hidden, so it need not be shown here.
    controller.setToolbarItemIdentifiers(TC::toolbarAllowedItemIdentifiers());
    controller.setCommandStripItemIdentifiers(TC::touchBarAllowedItemIdentifiers());
}

// The state of one item's controls in both bars, "toolbar|strip"; a control as e (enabled) or d,
// then + (on) or - (off) for on/off buttons; the navigation control as its two segments.
QString stateOf(const ToolbarController& controller, int item) {
    // The same text is made for either bar: the navigation item looks only at the segments, other
    // items only at the action. An archive button that is enabled and on in the toolbar but not
    // made in the strip gives "e+|none".
    auto one = [item](QAction* action, SegmentedControl* segments) -> QString {
        if (item == TC::NavigationButtons) {
            if (!segments)
                return QStringLiteral("none");
            // Back comes first, then forward: "ed" means that only going back is possible.
            return QString(segments->isEnabledForSegment(0) ? u'e' : u'd') +
                   QString(segments->isEnabledForSegment(1) ? u'e' : u'd');
        }
        if (!action)
            return QStringLiteral("none");
        QString text = action->isEnabled() ? QStringLiteral("e") : QStringLiteral("d");
        // The sign appears for checkable actions only, so Share gives "e" while Archive gives
        // "e-". An expected text thereby also checks whether a button is an on/off one.
        if (action->isCheckable())
            text += action->isChecked() ? u'+' : u'-';
        return text;
    };
    return one(controller.toolbarControl(item), controller.navigationToolbarSegmentedControl()) + u'|' +
           one(controller.touchBarControl(item), controller.navigationTouchBarSegmentedControl());
}

// The colour of the fully covered pixels of a tinted icon: its tint. Invalid when the icon has none,
// or when they are not all of one colour.
QColor tintOf(const QImage& icon) {
    QColor tint;
    for (int y = 0; y < icon.height(); ++y)
        for (int x = 0; x < icon.width(); ++x) {
            const QColor colour = icon.pixelColor(x, y);
            // Edge pixels that are only partly covered may carry a rounded colour, so they are
            // left out of the comparison.
            if (colour.alpha() != 255)
                continue;
            // Compared as rgb values because two QColor objects can differ in their internal form
            // and still be the same colour. A second colour makes the result invalid, which fails
            // any comparison with a real tint.
            if (tint.isValid() && colour.rgb() != tint.rgb())
                return QColor();
            tint = colour;
        }
    return tint;
}

} // namespace

// Qt Test runs the slots in the order they are declared here. The image test must stay at the top,
// since any test that draws before it would load the plugins it expects to be absent.
class TestToolbar : public QObject {
    Q_OBJECT

private slots:
    void imagesAreNotReadBeforeTheToolbarIsDrawn();
    void identifierLists();
    void itemNumbers_data();
    void itemNumbers();
    void builtItems_data();
    void builtItems();
    void itemsOfOneIdentifierShareTheirControl();
    void creationFollowsTheWindow_data();
    void creationFollowsTheWindow();
    void observationRules_data();
    void observationRules();
    void readAndStarFollowThePane_data();
    void readAndStarFollowThePane();
    void changeReportedOffTheMainThreadIsApplied();
    void navigationControl_data();
    void navigationControl();
    void buttonsSendTheirActions();
    void syncButtons();
    void syncIconFollowsTheWindowsActivation_data();
    void syncIconFollowsTheWindowsActivation();
    void customizing_data();
    void customizing();
    void savedLayoutDropsUnknownItems();
    void contextMenuOpensTheDialog_data();
    void contextMenuOpensTheDialog();
};

// Runs first: nothing before it reads an image.
void TestToolbar::imagesAreNotReadBeforeTheToolbarIsDrawn() {
    // Asks about the whole process, not about this fixture. If something had loaded an image
    // plugin already, the later checks would prove nothing.
    QVERIFY(!libraryLoaded("/imageformats/"));
    DeferredIconStyle::install(); // as the program does, for the bars' overflow arrows
    ToolbarFixture fixture;
    makeEveryControl(*fixture.controller);
    fixture.controller->setCommandStripVisible(true);
    // Both bars now hold every control, and the strip has been told to show, still without an
    // image having been decoded.
    QVERIFY(!libraryLoaded("/imageformats/"));
    QMainWindow window;
    window.addToolBar(fixture.controller->toolbar());
    window.resize(1400, 200);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Grabbing paints the toolbar at once, so the check below does not depend on when the exposed
    // window gets its own paint event.
    fixture.controller->toolbar()->grab();
    QVERIFY(libraryLoaded("/imageformats/"));
}

void TestToolbar::identifierLists() {
    QCOMPARE(TC::toolbarDefaultItemIdentifiers(),
             identifiers({"SyncButton", "FocusButton", "ReadFilterButton", "TagListButton", "MarkAllReadButton",
                          "SearchButton", "flexible", "ArchiveButton", "FavoriteButton", "CloseButton",
                          "NavigationButtons", "WebParserButton", "SharingButton"}));
    QCOMPARE(TC::toolbarAllowedItemIdentifiers(),
             identifiers({"SyncButton", "FocusButton", "ReadFilterButton", "TagListButton", "MarkAllReadButton",
                          "SearchButton", "ArchiveButton", "FavoriteButton", "CloseButton", "NavigationButtons",
                          "WebParserButton", "SharingButton", "InstapaperButton", "PocketButton", "PinboardButton",
                          "TwitterButton", "FacebookButton", "BufferButton", "MessagesButton", "MailButton",
                          "SafariReadingListButton", "EvernoteButton", "CopyLinkButton", "OpenInBrowserButton",
                          "OpenInChromeButton", "space", "flexible"}));
    // The default 13 are 12 buttons and one flexible space. The allowed 27 are the same 12
    // buttons, 13 sharing services and the 2 spaces.
    QCOMPARE(TC::toolbarDefaultItemIdentifiers().size(), 13);
    QCOMPARE(TC::toolbarAllowedItemIdentifiers().size(), 27);
    // A fresh toolbar shows the defaults.
    ToolbarFixture fixture;
    // No layout has been stored in the new settings file, so this is the fallback at work.
    QCOMPARE(fixture.controller->toolbarItemIdentifiers(), TC::toolbarDefaultItemIdentifiers());
    QCOMPARE(fixture.controller->toolbar()->objectName(), QStringLiteral("com.corvalen.Skimlark.toolbar"));
    QCOMPARE(fixture.controller->toolbar()->toolButtonStyle(), Qt::ToolButtonIconOnly);
}

void TestToolbar::itemNumbers_data() {
    QTest::addColumn<QString>("identifier");
    QTest::addColumn<qint64>("number");
    // The place in this array is the item's expected number: SyncButton is 0, ArchiveButton 6,
    // InstapaperButton 12 and OpenInChromeButton 24. Reordering the controller's enumeration
    // breaks these rows, as would adding an item in the middle.
    const char* const suffixes[] = {
        "SyncButton",     "ReadFilterButton", "TagListButton",  "MarkAllReadButton", "SearchButton",
        "FocusButton",    "ArchiveButton",    "FavoriteButton", "WebParserButton",   "SharingButton",
        "CloseButton",    "NavigationButtons", "InstapaperButton", "PocketButton",   "PinboardButton",
        "TwitterButton",  "FacebookButton",   "BufferButton",   "MessagesButton",    "MailButton",
        "SafariReadingListButton", "EvernoteButton", "CopyLinkButton", "OpenInBrowserButton",
        "OpenInChromeButton"};
    qint64 number = 0;
    for (const char* suffix : suffixes) {
        QTest::addRow("%s", suffix) << TC::ItemIdentifierPrefix + QLatin1String(suffix) << number;
        ++number;
    }
    // These have no number for different reasons: the prefix is right but the suffix unknown, the
    // prefix is missing, the identifier is a spacer, or the string is empty.
    QTest::newRow("unknown suffix") << TC::ItemIdentifierPrefix + QStringLiteral("Nothing") << TC::NotFound;
    QTest::newRow("suffix alone") << QStringLiteral("SyncButton") << TC::NotFound;
    QTest::newRow("flexible space") << TC::FlexibleSpaceIdentifier << TC::NotFound;
    QTest::newRow("empty") << QString() << TC::NotFound;
}

void TestToolbar::itemNumbers() {
    QFETCH(QString, identifier);
    QFETCH(qint64, number);
    QCOMPARE(TC::toolbarItemIdentifierFromString(identifier), number);
    ToolbarFixture fixture;
    const auto item = fixture.controller->itemForItemIdentifier(identifier);
    // An item is built exactly when the identifier has a number. A flexible space is valid in a
    // layout and still gives no item here.
    QCOMPARE(item.has_value(), number != TC::NotFound);
    // The built item's identifier must lead back to the same number.
    if (item)
        QCOMPARE(TC::toolbarItemIdentifierFromString(item->identifier), number);
}

void TestToolbar::builtItems_data() {
    QTest::addColumn<int>("item");
    QTest::addColumn<QString>("label"); // label and tooltip
    QTest::addColumn<QString>("paletteLabel");
    QTest::addColumn<bool>("hasMenuForm");
    QTest::addColumn<int>("tag"); // 0: none
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("target");
    QTest::newRow("sync") << int(TC::SyncButton) << "Synchronize" << "Synchronize" << true << 101 << "startSync"
                          << "application";
    QTest::newRow("read filter") << int(TC::ReadFilterButton) << "Toggle read items" << "Read filter" << true
                                 << 304 << "toggleUnreadFilter" << "sourceList";
    QTest::newRow("tags") << int(TC::TagListButton) << "Toggle tag list" << "Tags" << true << 509
                          << "toggleTokenDisplay" << "sourceList";
    QTest::newRow("mark all") << int(TC::MarkAllReadButton) << "Mark all as read..." << "Mark all as read" << true
                              << 401 << "markAllAsRead" << "articleList";
    // Tag 0 in this table means that the menu form has no tag at all, not that its tag is zero.
    QTest::newRow("search: no tag") << int(TC::SearchButton) << "Filter bookmarks" << "Search" << true << 0
                                    << "toggleSearchField" << "articleList";
    QTest::newRow("focus") << int(TC::FocusButton) << "Hide sidebar" << "Hide sidebar" << true << 301
                           << "toggleFocusMode" << "window";
    QTest::newRow("archive") << int(TC::ArchiveButton) << "Toggle archived" << "Archive" << true << 504
                             << "toggleArchived" << "articleList";
    QTest::newRow("favorite") << int(TC::FavoriteButton) << "Toggle favorited" << "Favorite" << true << 503
                              << "toggleFavorited" << "articleList";
    QTest::newRow("parser") << int(TC::WebParserButton) << "Read with Mercury Parser" << "Mercury Parser" << true
                            << 507 << "toggleContentWithMercury" << "articlePane";
    QTest::newRow("share: no menu form") << int(TC::SharingButton) << "Share..." << "Share" << false << 0 << ""
                                         << "";
    QTest::newRow("close") << int(TC::CloseButton) << "Close browser" << "Close browser" << true << 305
                           << "closeExternalBrowser" << "articlePane";
    QTest::newRow("navigation: no label, no menu form")
        << int(TC::NavigationButtons) << "" << "Browser navigation" << false << 0 << "" << "";
    QTest::newRow("instapaper") << int(TC::InstapaperButton) << "Share with Instapaper" << "Instapaper" << true
                                << 10000 << "shareBookmark" << "articlePane";
    // The services' tags do not count up with their item numbers: Pinboard is two places after
    // Instapaper, yet their tags are 10003 and 10000. A tag must be looked up, not computed from
    // the item's place.
    QTest::newRow("pinboard") << int(TC::PinboardButton) << "Share with Pinboard" << "Pinboard" << true << 10003
                              << "shareBookmark" << "articlePane";
    QTest::newRow("reading list") << int(TC::SafariReadingListButton) << "Share with Safari Reading List"
                                  << "Reading List" << true << 10010 << "shareBookmark" << "articlePane";
    QTest::newRow("copy link") << int(TC::CopyLinkButton) << "Copy Link" << "Copy Link" << true << 10012
                               << "shareBookmark" << "articlePane";
    QTest::newRow("chrome") << int(TC::OpenInChromeButton) << "Open in Chrome" << "Chrome" << true << 10014
                            << "shareBookmark" << "articlePane";
}

void TestToolbar::builtItems() {
    QFETCH(int, item);
    QFETCH(QString, label);
    QFETCH(QString, paletteLabel);
    QFETCH(bool, hasMenuForm);
    QFETCH(int, tag);
    QFETCH(QString, action);
    QFETCH(QString, target);
    ToolbarFixture fixture;
    const auto built = fixture.controller->itemForItemIdentifier(TC::identifierForItem(item));
    QVERIFY(built);
    QCOMPARE(built->label, label);
    QCOMPARE(built->toolTip, label);
    QCOMPARE(built->paletteLabel, paletteLabel);
    QVERIFY(built->control);
    // The item hands out the very control that the controller keeps, so changing its state later
    // also changes what the item shows.
    QCOMPARE(built->control, fixture.controller->toolbarControl(item));
    QCOMPARE(built->menuForm.has_value(), hasMenuForm);
    // Share and navigation have no menu form, and reading through the empty optional below would
    // be undefined.
    if (!hasMenuForm)
        return;
    // Two checks are needed: value_or turns a missing tag into 0, so a stored tag of 0 would pass
    // this line. The next one tells the two apart.
    QCOMPARE(built->menuForm->tag.value_or(0), tag);
    QCOMPARE(built->menuForm->tag.has_value(), tag != 0);
    QCOMPARE(built->menuForm->action, action);
    QCOMPARE(built->menuForm->target, target);
    // Works because the services hold the highest numbers, from InstapaperButton on; an ordinary
    // item numbered after them would be tested here too.
    if (item >= TC::InstapaperButton)
        QCOMPARE(menutags::tag(built->control), tag); // the button's own tag is the same
}

void TestToolbar::itemsOfOneIdentifierShareTheirControl() {
    ToolbarFixture fixture;
    ToolbarController& controller = *fixture.controller;
    const QString archive = TC::identifierForItem(TC::ArchiveButton);
    // Asking twice, as for a palette and then for a place in the bar, gives two items with one
    // control between them.
    const auto palette = controller.itemForItemIdentifier(archive);
    const auto placed = controller.itemForItemIdentifier(archive);
    QCOMPARE(palette->control, placed->control);
    // Taken out of the toolbar, the control still follows the window, and comes back as it is now.
    QStringList without = controller.toolbarItemIdentifiers();
    // Only the archive button goes. The rest of the layout is put back unchanged, so the check
    // concerns this one control.
    without.removeAll(archive);
    controller.setToolbarItemIdentifiers(without);
    QVERIFY(!controller.toolbar()->actions().contains(placed->control));
    fixture.host.shown = true;
    fixture.host.archivable = true;
    fixture.host.archived = true;
    // Announced while the button is in no bar. It can return enabled and checked only if the
    // controller updates controls it keeps as well as those on display.
    controller.observeValueForKeyPath(QStringLiteral("canArchive"));
    controller.observeValueForKeyPath(QStringLiteral("bookmark.is_archived"));
    controller.setToolbarItemIdentifiers(TC::toolbarDefaultItemIdentifiers());
    const auto again = controller.itemForItemIdentifier(archive);
    // The same action must come back. A fresh one could show the right state too and would hide a
    // control that had stopped following the window.
    QCOMPARE(again->control, placed->control);
    QVERIFY(controller.toolbar()->actions().contains(again->control));
    QVERIFY(again->control->isEnabled());
    QVERIFY(again->control->isChecked());
}

void TestToolbar::creationFollowsTheWindow_data() {
    QTest::addColumn<bool>("shown");
    QTest::addColumn<bool>("unreadOnly");
    QTest::newRow("no article, all items") << false << false;
    QTest::newRow("an article shown, unread only") << true << true;
}

// Controls made later (a customised toolbar, or the strip) start as the window stands.
void TestToolbar::creationFollowsTheWindow() {
    QFETCH(bool, shown);
    QFETCH(bool, unreadOnly);
    ToolbarFixture fixture;
    fixture.host.shown = shown;
    fixture.host.unreadOnly = unreadOnly;
    // The fixture's constructor has already built a controller from the untouched host, with the
    // default controls made. Restarting builds them again, now from the fields set above.
    fixture.restart();
    makeEveryControl(*fixture.controller);
    const QString bookmarkDependent = shown ? QStringLiteral("e") : QStringLiteral("d");
    // A sample of the controls that need an article: Share and three of the services. With an
    // article they start as "e|e", without one as "d|d".
    for (int item : {int(TC::SharingButton), int(TC::InstapaperButton), int(TC::MailButton),
                     int(TC::OpenInChromeButton)})
        QCOMPARE(stateOf(*fixture.controller, item), bookmarkDependent + u'|' + bookmarkDependent);
    // The parser button follows the article for being enabled but starts off in either case, so
    // the result is "e-|e-" or "d-|d-".
    QCOMPARE(stateOf(*fixture.controller, TC::WebParserButton),
             QStringLiteral("%1-|%1-").arg(bookmarkDependent));
    const QString filter = unreadOnly ? QStringLiteral("e+") : QStringLiteral("e-");
    QCOMPARE(stateOf(*fixture.controller, TC::ReadFilterButton), filter + u'|' + filter);
    QCOMPARE(stateOf(*fixture.controller, TC::TagListButton), QStringLiteral("e-|e-"));
    // Archive and Favorite start enabled although the host says that neither is possible, because
    // the pane has not announced anything yet. Once it does, its answer counts, as
    // readAndStarFollowThePane checks.
    QCOMPARE(stateOf(*fixture.controller, TC::ArchiveButton), QStringLiteral("e-|e-"));
    QCOMPARE(stateOf(*fixture.controller, TC::FavoriteButton), QStringLiteral("e-|e-"));
    QCOMPARE(stateOf(*fixture.controller, TC::MarkAllReadButton), QStringLiteral("e|e"));
    QCOMPARE(stateOf(*fixture.controller, TC::CloseButton), QStringLiteral("d|d"));
    QCOMPARE(stateOf(*fixture.controller, TC::NavigationButtons), QStringLiteral("dd|dd"));
    // No article or setting enables the sync button at the start; it waits for setSyncEnabled.
    QVERIFY(!fixture.controller->syncToolbarButton()->isEnabled());
}

void TestToolbar::observationRules_data() {
    // Set-up: the host's fields before the trigger; `made`: whether every control exists.
    QTest::addColumn<QString>("setup");
    QTest::addColumn<bool>("made");
    QTest::addColumn<QString>("trigger");
    QTest::addColumn<int>("item");
    QTest::addColumn<QString>("expected");
    // Each row reads as a sentence: from this setup, after this trigger, the item shows this text.
    // The setup is a list of words that the test looks for, and ", then " separates an earlier
    // state from a later one.
    auto row = [](const char* name, const char* setup, bool made, const char* trigger, int item,
                  const char* expected) {
        QTest::newRow(name) << QString::fromLatin1(setup) << made << QString::fromLatin1(trigger) << item
                            << QString::fromLatin1(expected);
    };
    row("tags shown", "displayTokens", true, "note:tokens", TC::TagListButton, "e+|e+");
    // The tag display is on, but in a list other than the window's own, so the button must stay
    // off.
    row("tags, from another source list", "displayTokens otherList", true, "note:tokens", TC::TagListButton,
        "e-|e-");
    row("tags, no object", "displayTokens noObject", true, "note:tokens", TC::TagListButton, "e-|e-");
    // The button turns on while still disabled, since no article is shown: being on and being
    // enabled are decided separately.
    row("parser: no object turns it on", "", true, "note:parser", TC::WebParserButton, "d+|d+");
    row("parser: null object turns it off", "", true, "note:parser:null", TC::WebParserButton, "d-|d-");
    row("parser: an error turns it off", "", true, "note:parser:error", TC::WebParserButton, "d-|d-");
    row("read filter follows the setting", "unreadOnly", true, "DisplayUnreadItemsOnly", TC::ReadFilterButton,
        "e+|e+");
    row("mark all disabled", "noMarkAll", true, "canMarkAllAsRead", TC::MarkAllReadButton, "d|d");
    row("article shown enables the parser", "shown", true, "bookmark", TC::WebParserButton, "e-|e-");
    row("article shown enables share", "shown", true, "bookmark", TC::SharingButton, "e|e");
    row("article shown enables a service", "shown", true, "bookmark", TC::PocketButton, "e|e");
    row("archived", "shown archived archivable", true, "bookmark.is_archived", TC::ArchiveButton, "e+|e+");
    // Gives "d+": an article can be a favorite while the window does not allow changing that.
    row("favorited, not favoritable", "shown favorited", true, "bookmark.is_favorited", TC::FavoriteButton,
        "d+|d+");
    row("can archive", "shown archivable", true, "canArchive", TC::ArchiveButton, "e-|e-");
    row("cannot favorite", "shown", true, "canFavorite", TC::FavoriteButton, "d-|d-");
    row("article gone: archive off and disabled", "shown archived archivable, then gone", true, "bookmark*",
        TC::ArchiveButton, "d-|d-");
    row("article gone: favorite off and disabled", "shown favorited favoritable, then gone", true, "bookmark*",
        TC::FavoriteButton, "d-|d-");
    row("article gone: share disabled", "shown, then gone", true, "bookmark*", TC::SharingButton, "d|d");
    row("article gone: a service disabled", "shown, then gone", true, "bookmark*", TC::EvernoteButton, "d|d");
    row("browser shown enables close", "browser", true, "hidden", TC::CloseButton, "e|e");
    // The history was there before the browser appeared. Announcing only "hidden" must be enough
    // to enable back, without a separate "canGoBack".
    row("browser shown reads its history at once", "browser back", true, "hidden", TC::NavigationButtons,
        "ed|ed");
    row("browser hidden disables close", "browser, then hidden", true, "hidden", TC::CloseButton, "d|d");
    row("browser hidden disables both segments though it could move", "browser back forward, then hidden", true,
        "hidden", TC::NavigationButtons, "dd|dd");
    row("back while shown", "browser back", true, "canGoBack", TC::NavigationButtons, "ed|ed");
    row("forward while shown", "browser forward", true, "canGoForward", TC::NavigationButtons, "de|de");
    // Differs from the row for back while shown only in that the browser is hidden, and the
    // announced history is then ignored.
    row("back ignored while hidden", "back forward", true, "canGoBack", TC::NavigationButtons, "dd|dd");
    row("forward ignored while hidden", "back forward", true, "canGoForward", TC::NavigationButtons, "dd|dd");
    // With no control made in either bar, the rule has nothing to update and must pass over the
    // null controls.
    row("controls not made are skipped", "shown archived", false, "bookmark.is_archived", TC::ArchiveButton,
        "none|none");
    // The article is already gone from the host, but the path announced has nothing to do with it,
    // so Share keeps its earlier "e|e". This shows that controls change by rule and are not all
    // refreshed on each call.
    row("a key path of no rule changes nothing", "shown, then gone", true, "title", TC::SharingButton, "e|e");
}

void TestToolbar::observationRules() {
    QFETCH(QString, setup);
    QFETCH(bool, made);
    QFETCH(QString, trigger);
    QFETCH(int, item);
    QFETCH(QString, expected);
    ToolbarFixture fixture;
    FakeToolbarHost& host = fixture.host;
    if (made) {
        makeEveryControl(*fixture.controller);
    } else {
        // A stored empty list is a layout of its own. With nothing stored, the restart would lay
        // out the defaults and make the archive button this case needs to be absent.
        fixture.defaults->setObject(QVariantList(), TC::ToolbarIdentifier); // an empty toolbar
        fixture.restart();
    }
    ToolbarController& controller = *fixture.controller;
    // Sets each field it knows from the words, so whatever a step leaves out goes back to its
    // resting value. "gone" and "hidden" match nothing; they work by leaving out "shown" and
    // "browser". The match is by substring, so a new word must not contain an existing one.
    auto apply = [&host](const QString& words) {
        host.displayTokens = words.contains(QLatin1String("displayTokens"));
        host.unreadOnly = words.contains(QLatin1String("unreadOnly"));
        host.markAll = !words.contains(QLatin1String("noMarkAll"));
        host.shown = words.contains(QLatin1String("shown"));
        host.archived = words.contains(QLatin1String("archived"));
        host.favorited = words.contains(QLatin1String("favorited"));
        host.archivable = words.contains(QLatin1String("archivable"));
        host.favoritable = words.contains(QLatin1String("favoritable"));
        host.browserHidden = !words.contains(QLatin1String("browser"));
        host.back = words.contains(QLatin1String("back"));
        host.forward = words.contains(QLatin1String("forward"));
    };
    auto fire = [&controller](const QString& what) {
        const QStringList paths = {QStringLiteral("bookmark"), QStringLiteral("bookmark.is_archived"),
                                   QStringLiteral("bookmark.is_favorited"), QStringLiteral("canArchive"),
                                   QStringLiteral("canFavorite")};
        // The star stands for five announcements, the article first and then its flags and
        // abilities. Any other text goes through as a single key path.
        if (what == QLatin1String("bookmark*")) {
            // The shown article's dependent keys change with it.
            for (const QString& path : paths)
                controller.observeValueForKeyPath(path);
        } else {
            controller.observeValueForKeyPath(what);
        }
    };
    // A state reached by its own announcements first, then the trigger's change.
    const QStringList steps = setup.split(QStringLiteral(", then "));
    // For "shown, then gone" the first step shows the article and the loop below announces it,
    // which leaves Share enabled. That gives the later trigger something to change.
    apply(steps.first());
    // The unread setting, mark-all and the tag display are not announced here, so rows about them
    // depend on the trigger alone.
    for (const char* path : {"bookmark*", "hidden", "canGoBack", "canGoForward"})
        fire(QString::fromLatin1(path));
    // The host changes silently here; only the trigger below tells the controller.
    if (steps.size() > 1)
        apply(steps.last());
    if (trigger.startsWith(QLatin1String("note:tokens"))) {
        // The fixture's own address serves as the other list: any pointer that differs from the
        // host's marker will do.
        const void* object = setup.contains(QLatin1String("otherList")) ? &fixture : host.sourceList;
        controller.tokenDisplayDidChanged(setup.contains(QLatin1String("noObject"))
                                              ? Notification(TC::TokenDisplayDidChangeNotification)
                                              : Notification(TC::TokenDisplayDidChangeNotification,
                                                             Notification::pointer(object)));
    } else if (trigger == QLatin1String("note:parser")) {
        // Having no object and having a null one are different messages: without an object the
        // parser button turns on, while an object that is null or holds an error turns it off.
        controller.webParserDidFinishLoading(Notification(TC::WebParserDidFinishLoadingNotification));
    } else if (trigger == QLatin1String("note:parser:null")) {
        // The variant holds a null pointer, so the notification does carry an object, unlike the
        // one above.
        controller.webParserDidFinishLoading(
            Notification(TC::WebParserDidFinishLoadingNotification, QVariant::fromValue(nullptr)));
    } else if (trigger == QLatin1String("note:parser:error")) {
        controller.webParserDidFinishLoading(
            Notification(TC::WebParserDidFinishLoadingNotification, QVariant(QStringLiteral("error"))));
    } else {
        // The remaining triggers are key paths, or the star.
        fire(trigger);
    }
    QCOMPARE(stateOf(controller, item), expected);
}

void TestToolbar::readAndStarFollowThePane_data() {
    QTest::addColumn<int>("item");
    QTest::addColumn<QString>("window");  // the host's fields: shown, archived, archivable ...
    QTest::addColumn<bool>("reported");   // the pane has announced its keys
    QTest::addColumn<bool>("stripLater"); // the strip's controls are made after that
    QTest::addColumn<bool>("clicked");    // the toolbar's control, as a click does
    QTest::addColumn<QString>("expected");
    // Nothing has been reported, so the button is still enabled and can be clicked, but without an
    // article it must not stay on.
    QTest::newRow("archive clicked, no article yet") << int(TC::ArchiveButton) << "" << false << false << true
                                                     << "e-|e-";
    QTest::newRow("favorite clicked, no article yet") << int(TC::FavoriteButton) << "" << false << false << true
                                                      << "e-|e-";
    // The fake window's article keeps its flags: the button shows them again.
    QTest::newRow("archive clicked, an archived article") << int(TC::ArchiveButton)
                                                          << "shown archived archivable" << true << false
                                                          << true << "e+|e+";
    QTest::newRow("favorite clicked, an article not favorited") << int(TC::FavoriteButton)
                                                                << "shown favoritable" << true << false
                                                                << true << "e-|e-";
    // Reporting that no article is shown disables the button. The control made afterwards has to
    // start as "d-" instead of taking the enabled state used before any report.
    QTest::newRow("archive made after the pane showed none") << int(TC::ArchiveButton) << "" << true << true
                                                             << false << "d-|d-";
    QTest::newRow("favorite made after the pane showed none") << int(TC::FavoriteButton) << "" << true
                                                              << true << false << "d-|d-";
    QTest::newRow("archive made while an archived article shows")
        << int(TC::ArchiveButton) << "shown archived archivable" << true << true << false << "e+|e+";
    // A favorite that cannot be changed: the late control must pick up both facts and start as
    // "d+".
    QTest::newRow("favorite made while a saved link shows") << int(TC::FavoriteButton) << "shown favorited"
                                                            << true << true << false << "d+|d+";
}

// The Archive and Favorite buttons show the shown article's flags, off without one, also after a
// click and when made after the pane has reported; they are enabled until the pane says otherwise.
void TestToolbar::readAndStarFollowThePane() {
    QFETCH(int, item);
    QFETCH(QString, window);
    QFETCH(bool, reported);
    QFETCH(bool, stripLater);
    QFETCH(bool, clicked);
    QFETCH(QString, expected);
    ToolbarFixture fixture;
    FakeToolbarHost& host = fixture.host;
    host.shown = window.contains(QLatin1String("shown"));
    host.archived = window.contains(QLatin1String("archived"));
    host.favorited = window.contains(QLatin1String("favorited"));
    host.archivable = window.contains(QLatin1String("archivable"));
    host.favoritable = window.contains(QLatin1String("favoritable"));
    ToolbarController& controller = *fixture.controller;
    // The toolbar's controls exist before the report and the strip's may come after it. Since both
    // halves of the expected text are equal, the two ways of reaching a state must agree.
    controller.setToolbarItemIdentifiers(TC::toolbarAllowedItemIdentifiers());
    if (!stripLater)
        controller.setCommandStripItemIdentifiers(TC::touchBarAllowedItemIdentifiers());
    if (reported)
        for (const char* path : {"bookmark", "bookmark.is_archived", "bookmark.is_favorited", "canArchive",
                                 "canFavorite"})
            controller.observeValueForKeyPath(QString::fromLatin1(path));
    if (stripLater) {
        // Makes sure that the strip's control missed the report. Had it existed already, the row
        // would test updating and not creation.
        QVERIFY(!controller.touchBarControl(item));
        controller.setCommandStripItemIdentifiers(TC::touchBarAllowedItemIdentifiers());
    }
    if (clicked) {
        // Triggering a checkable action flips its mark before the host hears of it, and this host
        // changes nothing. The flipped mark must therefore be put back: an archived article ends
        // at "e+", no article at "e-".
        controller.toolbarControl(item)->trigger();
        // The click must still send its action exactly once, even though the mark is restored.
        QCOMPARE(host.sent, QStringList{item == TC::ArchiveButton ? QStringLiteral("toggleArchived")
                                                                  : QStringLiteral("toggleFavorited")});
    }
    QCOMPARE(stateOf(controller, item), expected);
}

void TestToolbar::changeReportedOffTheMainThreadIsApplied() {
    ToolbarFixture fixture;
    fixture.host.shown = true;
    QThread* worker = QThread::create([&fixture] {
        fixture.controller->observeValueForKeyPath(QStringLiteral("bookmark"));
    });
    bool returned = false;
    // Passing this object as context delivers the signal on the main thread, so the plain flag is
    // written and read by one thread only.
    connect(worker, &QThread::finished, this, [&returned] { returned = true; });
    worker->start();
    // The reporter waits for the rule, which runs here on the main thread.
    QTRY_VERIFY(returned);
    // Comes after the event loop has seen the worker finish. Waiting any earlier would block the
    // main thread while the worker waits for it, and neither would go on.
    worker->wait();
    delete worker;
    // The worker announced the article, so the rule must have enabled Share by now.
    QVERIFY(fixture.controller->toolbarControl(TC::SharingButton)->isEnabled());
}

void TestToolbar::navigationControl_data() {
    QTest::addColumn<int>("segment");
    QTest::addColumn<QStringList>("moves");
    QTest::newRow("back") << 0 << QStringList{QStringLiteral("back")};
    QTest::newRow("forward") << 1 << QStringList{QStringLiteral("forward")};
    // A control can have no selected segment, and 2 lies past the last one; neither may be taken
    // for back or forward.
    QTest::newRow("none selected") << -1 << QStringList();
    QTest::newRow("out of range") << 2 << QStringList();
}

void TestToolbar::navigationControl() {
    QFETCH(int, segment);
    QFETCH(QStringList, moves);
    ToolbarFixture fixture;
    SegmentedControl* control = fixture.controller->navigationToolbarSegmentedControl();
    QVERIFY(control);
    control->setSelectedSegment(segment);
    // The handler is called directly, so it does not matter that the segments are disabled while
    // the fake browser is hidden.
    fixture.controller->navigationSegmentedControlClicked(control);
    QCOMPARE(fixture.host.moves, moves);
}

void TestToolbar::buttonsSendTheirActions() {
    ToolbarFixture fixture;
    makeEveryControl(*fixture.controller);
    fixture.controller->toolbarControl(TC::SearchButton)->trigger();
    fixture.controller->touchBarControl(TC::FocusButton)->trigger();
    // Sync starts disabled, as does Copy Link without an article, and Qt ignores a click or
    // trigger on a disabled control. Both are enabled by hand so that only the sending is tested.
    fixture.controller->syncToolbarButton()->setEnabled(true);
    fixture.controller->syncToolbarButton()->click();
    fixture.controller->toolbarControl(TC::CopyLinkButton)->setEnabled(true);
    fixture.controller->toolbarControl(TC::CopyLinkButton)->trigger();
    // The host receives the same kind of action from either bar, in the order of the clicks. The
    // service button sends the general "shareBookmark", so its own tag has to say which service is
    // meant.
    QCOMPARE(fixture.host.sent, (QStringList{QStringLiteral("toggleSearchField"), QStringLiteral("toggleFocusMode"),
                                             QStringLiteral("startSync"), QStringLiteral("shareBookmark")}));
    // The clicked segment moves the browser.
    SegmentedControl* navigation = fixture.controller->navigationTouchBarSegmentedControl();
    // Forward is disabled while the browser is hidden, and clicking the segment's button would
    // otherwise do nothing.
    navigation->setEnabledForSegment(1, true);
    navigation->segment(1)->click();
    QCOMPARE(fixture.host.moves, QStringList{QStringLiteral("forward")});
}

void TestToolbar::syncButtons() {
    ToolbarFixture fixture;
    ToolbarController& controller = *fixture.controller;
    QVAnimatedButton* toolbar = controller.syncToolbarButton();
    QVERIFY(toolbar);
    QVERIFY(!toolbar->isEnabled()); // until the network is known reachable
    controller.setSyncEnabled(true);
    QVERIFY(toolbar->isEnabled());
    // Starts before the strip's button exists, so the controller has to remember that a sync is
    // running and start the new button as well.
    controller.startSyncAnimation();
    // The strip's button made while a sync runs turns with the toolbar's.
    controller.setCommandStripVisible(true);
    QVAnimatedButton* strip = controller.syncTouchBarButton();
    QVERIFY(strip);
    QVERIFY(strip->isTouchbarItem());
    QVERIFY(!toolbar->isTouchbarItem());
    for (QVAnimatedButton* button : {toolbar, strip}) {
        QVERIFY(button->isAnimating());
        QVERIFY(!button->isEnabled());
    }
    // Reachability coming back while turning leaves them disabled; losing it keeps them so after.
    controller.setSyncEnabled(true);
    QVERIFY(!toolbar->isEnabled());
    // Reachability is lost in the middle of a turn. Nothing changes to the eye, as the button is
    // disabled already, but the value must be remembered for the stop that follows.
    controller.setSyncEnabled(false);
    // A QVAnimatedButton that stops by itself becomes enabled, as its own test shows. The
    // controller has to apply the lost reachability over that, in both bars.
    controller.stopSyncAnimation();
    for (QVAnimatedButton* button : {toolbar, strip}) {
        QVERIFY(!button->isAnimating());
        QVERIFY(!button->isEnabled());
    }
    // Being disabled after the sync is not final: the next report of a reachable network enables
    // both buttons again.
    controller.setSyncEnabled(true);
    QVERIFY(toolbar->isEnabled());
    QVERIFY(strip->isEnabled());
}

void TestToolbar::syncIconFollowsTheWindowsActivation_data() {
    QTest::addColumn<bool>("dark");
    QTest::addColumn<QColor>("active");
    QTest::addColumn<QColor>("inactive");
    QTest::newRow("light") << false << QColor(85, 85, 85) << QColor(170, 170, 170);
    // A dark theme's palette: its highlight in front, its disabled text behind.
    QTest::newRow("dark") << true << QColor(10, 120, 230) << QColor(120, 60, 60);
}

// The sync button's icon is drawn dark while its window is in front and light behind another, from
// the next drawing after the window changes places.
void TestToolbar::syncIconFollowsTheWindowsActivation() {
    QFETCH(bool, dark);
    QFETCH(QColor, active);
    QFETCH(QColor, inactive);
    ToolbarFixture fixture;
    // A disabled button has one tint for every window, so without this the two drawings could not
    // be told apart.
    fixture.controller->setSyncEnabled(true);
    QMainWindow window;
    if (dark) {
        QPalette palette = window.palette();
        // No appearance function is set on the button here; the dark window colour is what marks
        // the palette as dark.
        palette.setColor(QPalette::Window, QColor(30, 30, 30));
        palette.setColor(QPalette::Active, QPalette::Highlight, active);
        // The highlight is the same in both groups, so the colour seen behind another window
        // cannot come from a plain switch to the Inactive group. It has to be the disabled text.
        palette.setColor(QPalette::Inactive, QPalette::Highlight, active);
        palette.setColor(QPalette::Disabled, QPalette::ButtonText, inactive);
        window.setPalette(palette);
    }
    window.addToolBar(fixture.controller->toolbar());
    window.resize(900, 200);
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QVAnimatedButton* button = fixture.controller->syncToolbarButton();
    // A button pushed into the toolbar's overflow or left disabled would give a misleading tint,
    // so both are ruled out first.
    QVERIFY(button && button->isVisible() && button->isEnabled());
    // Paints before reading, because the tint is only expected to be current after a drawing. An
    // invalid colour, from an empty or mixed layer, fails the comparison.
    auto drawnTint = [button] {
        button->grab();
        return tintOf(button->layerImage());
    };
    QCOMPARE(drawnTint(), active);

    QWidget other;
    other.resize(200, 100);
    other.show();
    other.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&other));
    // Confirms that focus really moved; otherwise a wrong tint below could be the window system's
    // doing.
    QVERIFY(!window.isActiveWindow());
    QCOMPARE(drawnTint(), inactive);

    // Coming back to the front must restore the first colour, so the change has to work in both
    // directions.
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QCOMPARE(drawnTint(), active);
}

void TestToolbar::customizing_data() {
    // Steps on the dialog: a<row> add the available row after the chosen one, r<row> remove,
    // u<row>/d<row> move up/down, R restore the defaults.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("expected");
    const QStringList defaults = TC::toolbarDefaultItemIdentifiers();
    QStringList withoutSearch = defaults;
    // Row 5 is Search, after sync, focus, read filter, tags and mark all.
    withoutSearch.removeAt(5);
    QTest::newRow("remove search") << QStringList{"r5"} << withoutSearch;
    QStringList syncLast = defaults;
    // Sync changes places with its neighbour and does not go to the end: the list starts with
    // focus, sync. Moving focus up in the next case gives the same list from the other side.
    syncLast.move(0, 1);
    QTest::newRow("move sync down") << QStringList{"d0"} << syncLast;
    QStringList focusFirst = defaults;
    focusFirst.move(1, 0);
    QTest::newRow("move focus up") << QStringList{"u1"} << focusFirst;
    QStringList withPocket = defaults;
    withPocket.insert(1, TC::identifierForItem(TC::PocketButton));
    // The available list holds what is not shown: the thirteen services and the two spaces; Pocket is its second.
    QTest::newRow("add pocket after sync") << QStringList{"c0", "a1"} << withPocket;
    // Sync and focus are removed, then row 3, now Search, moves below the flexible space.
    // Restoring must undo all of it, order included.
    QTest::newRow("restore defaults after changes") << QStringList{"r0", "r0", "d3", "R"} << defaults;
    // Each removal brings the next item to row 0, so thirteen equal steps empty the list. The
    // empty layout must then be kept as chosen and not replaced by the defaults.
    QTest::newRow("remove everything") << QStringList(13, QStringLiteral("r0")) << QStringList();
}

void TestToolbar::customizing() {
    QFETCH(QStringList, steps);
    QFETCH(QStringList, expected);
    ToolbarFixture fixture;
    // A failed check inside the lambda leaves only the lambda. This flag lets the test itself
    // notice that the steps were not carried out.
    bool ran = false;
    // The dialog opens modal; it is worked and accepted from the event loop.
    QTimer::singleShot(0, this, [&] {
        auto* dialog = qobject_cast<ToolbarCustomizeDialog*>(QApplication::activeModalWidget());
        QVERIFY(dialog);
        for (const QString& step : steps) {
            // "R" has no digits after it, so the row becomes 0 and goes unused.
            const int row = step.mid(1).toInt();
            switch (step.at(0).toLatin1()) {
            case 'a': dialog->addItem(row); break;
            case 'r': dialog->removeItem(row); break;
            case 'u': dialog->moveItem(row, -1); break;
            case 'd': dialog->moveItem(row, 1); break;
            // Makes a row of the chosen list current, which decides where the next "a" step
            // inserts: "c0" then "a1" puts Pocket at place 1, right after sync.
            case 'c': dialog->chosenList()->setCurrentRow(row); break;
            case 'R': dialog->restoreDefaults(); break;
            }
        }
        ran = true;
        dialog->accept();
    });
    // Returns only after the dialog has closed, so the layout can be read straight away.
    fixture.controller->runToolbarCustomizationPalette(nullptr);
    QVERIFY(ran);
    QCOMPARE(fixture.controller->toolbarItemIdentifiers(), expected);
    fixture.restart(); // kept across a restart
    QCOMPARE(fixture.controller->toolbarItemIdentifiers(), expected);
    // Counts the actions that are real controls by their object name. The defaults give 13 - 1 =
    // 12, the layout with Pocket 14 - 1 = 13, and the empty one 0. Only flexible spaces are
    // subtracted, so a case that adds the fixed space would need this sum changed.
    int controls = 0;
    for (QAction* action : fixture.controller->toolbar()->actions())
        controls += action->objectName().startsWith(QLatin1String("toolbar.")) ? 1 : 0;
    QCOMPARE(controls, int(expected.size() - expected.count(TC::FlexibleSpaceIdentifier)));
}

void TestToolbar::savedLayoutDropsUnknownItems() {
    ToolbarFixture fixture;
    // Two entries have no place in a toolbar: a suffix that no item has, and the strip's small
    // space. They stand between valid ones, so the test also shows that the order of the rest is
    // kept.
    fixture.defaults->setObject(QVariantList{TC::identifierForItem(TC::SearchButton),
                                             TC::ItemIdentifierPrefix + QStringLiteral("RetiredButton"),
                                             TC::SmallSpaceIdentifier, TC::identifierForItem(TC::SyncButton)},
                                TC::ToolbarIdentifier);
    // The settings object that took the list is destroyed here and the layout is read back from
    // the file by a new one.
    fixture.restart();
    QCOMPARE(fixture.controller->toolbarItemIdentifiers(),
             (QStringList{TC::identifierForItem(TC::SearchButton), TC::identifierForItem(TC::SyncButton)}));
    // The dropped entries must not leave empty places or stray separators in the bar.
    QCOMPARE(fixture.controller->toolbar()->actions().size(), 2);
}

void TestToolbar::contextMenuOpensTheDialog_data() {
    QTest::addColumn<bool>("strip");
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("title");
    QTest::newRow("toolbar") << false << "Customize Toolbar..." << "Customize Toolbar";
    QTest::newRow("command strip") << true << "Customize Command Strip..." << "Customize Command Strip";
}

void TestToolbar::contextMenuOpensTheDialog() {
    QFETCH(bool, strip);
    QFETCH(QString, item);
    QFETCH(QString, title);
    ToolbarFixture fixture;
    QToolBar* bar = strip ? fixture.controller->commandStrip() : fixture.controller->toolbar();
    // Filled in by the innermost step. If the menu or dialog never appears it stays empty, and the
    // title comparison fails.
    QString opened;
    // The menu, then the dialog, each run their own loop: both are answered from timers.
    QTimer::singleShot(0, this, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        QVERIFY(menu);
        // Gives null for an empty menu, where indexing would be out of range.
        QAction* customize = menu->actions().value(0);
        QVERIFY(customize);
        QCOMPARE(customize->text(), item);
        // Queued before the click, because the click leads into the dialog's loop and nothing
        // after it in this lambda runs until the dialog is closed.
        QTimer::singleShot(0, this, [&] {
            auto* dialog = qobject_cast<ToolbarCustomizeDialog*>(QApplication::activeModalWidget());
            QVERIFY(dialog);
            opened = dialog->windowTitle();
            // Makes a change on purpose before cancelling; without one, the layout would be equal
            // afterwards even if rejecting saved it.
            dialog->removeItem(0);
            dialog->reject(); // cancelled: nothing changes
        });
        // Clicks the entry where it is drawn, so the choice passes through the menu as a user's
        // would.
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(customize).center());
    });
    const QStringList before =
        strip ? fixture.controller->commandStripItemIdentifiers() : fixture.controller->toolbarItemIdentifiers();
    // Sends the signal a right click would lead to. Menu and dialog have both closed by the time
    // it returns, so the results can be compared at once.
    Q_EMIT bar->customContextMenuRequested(QPoint(5, 5));
    QCOMPARE(opened, title);
    QCOMPARE(strip ? fixture.controller->commandStripItemIdentifiers() : fixture.controller->toolbarItemIdentifiers(),
             before);
}

QTEST_MAIN(TestToolbar)
#include "tst_toolbar.moc"
