/*
 * Tests the command strip, the second bar that ToolbarController manages beside the toolbar. Its
 * controls come into being when a layout is applied or the strip is first shown, take their first
 * state from the host, and afterwards follow the same announcements as the toolbar's. The tests go
 * from the fixed identifier lists through single items to whole layouts, ending with one changed
 * in the dialog and read back after a restart. Each test builds its own fixture, so no layout
 * leaks from one to the next.
 */
#include "QVAnimatedButton.h"
#include "SegmentedControl.h"
#include "ToolbarCustomizeDialog.h"
#include "ToolbarFixture.h"

#include <QApplication>
#include <QTimer>
#include <QToolBar>
#include <QtTest>

using TC = ToolbarController;

class TestCommandStrip : public QObject {
    Q_OBJECT

private slots:
    void identifierLists();
    void items_data();
    void items();
    void controlsAreMadeWhenTheStripFirstShows();
    void controlsStartAsTheWindowStands_data();
    void controlsStartAsTheWindowStands();
    void twinsAreSeparateFromTheToolbarsControls();
    void anotherLayoutShowsTheSameControls();
    void customizingIsKept();
};

void TestCommandStrip::identifierLists() {
    // Takes item numbers rather than strings, so the expected lists are built with the
    // controller's own naming; tst_toolbar.cpp checks that naming against literal suffixes.
    auto ids = [](std::initializer_list<int> items) {
        QStringList list;
        for (int item : items)
            list << TC::identifierForItem(item);
        return list;
    };
    QCOMPARE(TC::touchBarDefaultItemIdentifiers(),
             ids({TC::SyncButton, TC::SearchButton, TC::ArchiveButton, TC::FavoriteButton, TC::WebParserButton,
                  TC::NavigationButtons, TC::CloseButton}));
    QStringList allowed = ids({TC::SyncButton, TC::FocusButton, TC::ReadFilterButton, TC::TagListButton,
                               TC::MarkAllReadButton, TC::SearchButton, TC::ArchiveButton, TC::FavoriteButton,
                               TC::CloseButton, TC::NavigationButtons, TC::WebParserButton, TC::SharingButton});
    // The sharing services have consecutive numbers, so this loop covers them all. A new item
    // placed between these two ends would join the expected list by itself.
    for (int item = TC::InstapaperButton; item <= TC::OpenInChromeButton; ++item)
        allowed << TC::identifierForItem(item);
    allowed << TC::FlexibleSpaceIdentifier << TC::LargeSpaceIdentifier << TC::SmallSpaceIdentifier;
    QCOMPARE(TC::touchBarAllowedItemIdentifiers(), allowed);
    QCOMPARE(TC::touchBarDefaultItemIdentifiers().size(), 7);
    // The 28 are 12 named controls, 13 sharing services and 3 spaces. The literal count catches an
    // item added inside the loop's range, which the list comparison above would accept.
    QCOMPARE(TC::touchBarAllowedItemIdentifiers().size(), 28);
}

void TestCommandStrip::items_data() {
    QTest::addColumn<QString>("identifier");
    QTest::addColumn<bool>("hasControl");
    QTest::addColumn<QString>("label");
    QTest::newRow("sync") << TC::identifierForItem(TC::SyncButton) << true << "Synchronize";
    QTest::newRow("read filter") << TC::identifierForItem(TC::ReadFilterButton) << true << "Unread filter";
    QTest::newRow("mark all") << TC::identifierForItem(TC::MarkAllReadButton) << true << "Mark all as read...";
    QTest::newRow("share") << TC::identifierForItem(TC::SharingButton) << true << "Share...";
    QTest::newRow("navigation") << TC::identifierForItem(TC::NavigationButtons) << true << "Browser navigation";
    QTest::newRow("reading list") << TC::identifierForItem(TC::SafariReadingListButton) << true
                                  << "SafariReadingList";
    QTest::newRow("copy link") << TC::identifierForItem(TC::CopyLinkButton) << true << "CopyLink";
    // Where the toolbar gives no item at all, the strip gives a bare one.
    QTest::newRow("unknown: a bare item") << TC::ItemIdentifierPrefix + QStringLiteral("Nothing") << false << "";
    QTest::newRow("small space: bare") << TC::SmallSpaceIdentifier << false << "";
}

void TestCommandStrip::items() {
    QFETCH(QString, identifier);
    QFETCH(bool, hasControl);
    QFETCH(QString, label);
    ToolbarFixture fixture;
    const TC::StripItem item = fixture.controller->makeStripItemForIdentifier(identifier);
    QCOMPARE(item.identifier, identifier);
    QCOMPARE(item.control != nullptr, hasControl);
    QCOMPARE(item.customizationLabel, label);
    // For the same identifier the toolbar returns an empty optional, while the strip still returns
    // an item that carries the identifier, with a null control and an empty label.
    if (!hasControl)
        QVERIFY(!fixture.controller->itemForItemIdentifier(identifier)); // the toolbar makes none
}

void TestCommandStrip::controlsAreMadeWhenTheStripFirstShows() {
    ToolbarFixture fixture;
    ToolbarController& controller = *fixture.controller;
    QVERIFY(!controller.isCommandStripVisible()); // hidden by default
    QCOMPARE(controller.commandStrip()->objectName(), QStringLiteral("com.corvalen.Skimlark.touchBar"));
    // Before the strip is shown, no item number may have a strip control, although the toolbar's
    // controls already exist.
    for (int item = 0; item < TC::ItemCount; ++item)
        QVERIFY(!controller.touchBarControl(item));
    controller.setCommandStripVisible(true);
    QVERIFY(controller.isCommandStripVisible());
    QCOMPARE(controller.commandStripItemIdentifiers(), TC::touchBarDefaultItemIdentifiers());
    for (int item : {TC::SyncButton, TC::SearchButton, TC::ArchiveButton, TC::FavoriteButton,
                     TC::WebParserButton, TC::NavigationButtons, TC::CloseButton})
        QVERIFY2(controller.touchBarControl(item), qPrintable(TC::identifierForItem(item)));
    // Share is allowed but not in the default layout, so showing the strip must not make it.
    QVERIFY(!controller.touchBarControl(TC::SharingButton));
    // The two sync buttons differ in size, so one cannot be put in the other's place.
    QCOMPARE(controller.syncTouchBarButton()->size(), QSize(75, 30));
    QCOMPARE(controller.syncToolbarButton()->size(), QSize(40, 27));
}

void TestCommandStrip::controlsStartAsTheWindowStands_data() {
    QTest::addColumn<bool>("shown");
    QTest::addColumn<bool>("browser");
    QTest::addColumn<bool>("reachable");
    QTest::newRow("reading an article") << true << false << true;
    QTest::newRow("nothing shown, offline") << false << false << false;
    QTest::newRow("in the browser") << true << true << true;
}

// Made while reading, the strip's Share and service buttons work at once, as the toolbar's would.
void TestCommandStrip::controlsStartAsTheWindowStands() {
    QFETCH(bool, shown);
    QFETCH(bool, browser);
    QFETCH(bool, reachable);
    ToolbarFixture fixture;
    // Reachability is told to the controller before the strip's sync button exists, so the
    // controller has to remember it and apply it when it makes the button.
    fixture.controller->setSyncEnabled(reachable);
    // The host changes after the controller was built and nothing is announced. The strip's
    // controls can be right only if their state is read from the host at the moment they are made.
    fixture.host.shown = shown;
    fixture.host.browserHidden = !browser;
    // Back is possible in every row, yet its segment is expected to be enabled only when the
    // browser shows: a hidden browser overrides its history. Forward stays false, so segment 1 is
    // off in each row.
    fixture.host.back = true;
    fixture.controller->setCommandStripItemIdentifiers(
        {TC::identifierForItem(TC::SharingButton), TC::identifierForItem(TC::InstapaperButton),
         TC::identifierForItem(TC::WebParserButton), TC::identifierForItem(TC::SyncButton),
         TC::identifierForItem(TC::CloseButton), TC::identifierForItem(TC::NavigationButtons)});
    ToolbarController& controller = *fixture.controller;
    QCOMPARE(controller.touchBarControl(TC::SharingButton)->isEnabled(), shown);
    QCOMPARE(controller.touchBarControl(TC::InstapaperButton)->isEnabled(), shown);
    QCOMPARE(controller.touchBarControl(TC::WebParserButton)->isEnabled(), shown);
    QCOMPARE(controller.syncTouchBarButton()->isEnabled(), reachable);
    QCOMPARE(controller.touchBarControl(TC::CloseButton)->isEnabled(), browser);
    QCOMPARE(controller.navigationTouchBarSegmentedControl()->isEnabledForSegment(0), browser);
    QVERIFY(!controller.navigationTouchBarSegmentedControl()->isEnabledForSegment(1));
}

void TestCommandStrip::twinsAreSeparateFromTheToolbarsControls() {
    ToolbarFixture fixture;
    ToolbarController& controller = *fixture.controller;
    controller.setCommandStripVisible(true);
    QVERIFY(controller.toolbarControl(TC::ArchiveButton));
    // An action shared by both bars would pass every state check, so the pointers themselves are
    // compared.
    QVERIFY(controller.touchBarControl(TC::ArchiveButton) != controller.toolbarControl(TC::ArchiveButton));
    QVERIFY(controller.syncTouchBarButton() != controller.syncToolbarButton());
    QVERIFY(controller.navigationTouchBarSegmentedControl() != controller.navigationToolbarSegmentedControl());
    // Hiding the browser disables the strip's segments as the toolbar's.
    fixture.host.browserHidden = false;
    // Both segments are enabled first. They start disabled, so without this the checks after
    // hiding would pass even if hiding did nothing.
    fixture.host.back = fixture.host.forward = true;
    controller.observeValueForKeyPath(QStringLiteral("hidden"));
    QVERIFY(controller.navigationTouchBarSegmentedControl()->isEnabledForSegment(1));
    // The history fields stay true, so the hidden browser alone must disable the segments.
    fixture.host.browserHidden = true;
    controller.observeValueForKeyPath(QStringLiteral("hidden"));
    for (SegmentedControl* control :
         {controller.navigationToolbarSegmentedControl(), controller.navigationTouchBarSegmentedControl()}) {
        QVERIFY(!control->isEnabledForSegment(0));
        QVERIFY(!control->isEnabledForSegment(1));
    }
}

void TestCommandStrip::anotherLayoutShowsTheSameControls() {
    ToolbarFixture fixture;
    ToolbarController& controller = *fixture.controller;
    controller.setCommandStripVisible(true);
    QAction* archive = controller.touchBarControl(TC::ArchiveButton);
    // The state changes while the first layout is in place, so a control made anew for the second
    // layout would be a different object, which the pointer comparison below catches.
    fixture.host.shown = fixture.host.archived = true;
    controller.observeValueForKeyPath(QStringLiteral("bookmark.is_archived"));
    controller.setCommandStripItemIdentifiers(
        {TC::identifierForItem(TC::ArchiveButton), TC::SmallSpaceIdentifier, TC::LargeSpaceIdentifier});
    QCOMPARE(controller.touchBarControl(TC::ArchiveButton), archive);
    QVERIFY(archive->isChecked());
    QVERIFY(controller.commandStrip()->actions().contains(archive));
    // One archive button and two spaces: in this bar a space takes an action of its own.
    QCOMPARE(controller.commandStrip()->actions().size(), 3);
}

void TestCommandStrip::customizingIsKept() {
    ToolbarFixture fixture;
    // The palette call below blocks in the dialog's own event loop, so the steps are queued
    // beforehand and run once that loop turns.
    QTimer::singleShot(0, this, [] {
        auto* dialog = qobject_cast<ToolbarCustomizeDialog*>(QApplication::activeModalWidget());
        QVERIFY(dialog);
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Customize Command Strip"));
        dialog->removeItem(0); // sync
        // With sync gone the list starts with search, archive. Moving row 0 down by one gives
        // archive, search, and the other four keep their places.
        dialog->moveItem(0, 1); // archive before search
        dialog->accept();
    });
    fixture.controller->runCommandStripCustomizationPalette(nullptr);
    const QStringList expected = {TC::identifierForItem(TC::ArchiveButton), TC::identifierForItem(TC::SearchButton),
                                  TC::identifierForItem(TC::FavoriteButton), TC::identifierForItem(TC::WebParserButton),
                                  TC::identifierForItem(TC::NavigationButtons), TC::identifierForItem(TC::CloseButton)};
    QCOMPARE(fixture.controller->commandStripItemIdentifiers(), expected);
    // The new controller shares only the settings file with the old one, so an equal layout
    // afterwards must have been read from there.
    fixture.restart();
    QCOMPARE(fixture.controller->commandStripItemIdentifiers(), expected);
    // The toolbar keeps its own layout.
    QCOMPARE(fixture.controller->toolbarItemIdentifiers(), TC::toolbarDefaultItemIdentifiers());
}

QTEST_MAIN(TestCommandStrip)
#include "tst_commandstrip.moc"
