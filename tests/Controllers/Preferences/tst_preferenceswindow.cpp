/*
 * Tests the preferences window controller with fake panes: which pane is selected, how the window
 * is sized and placed, what is stored in the defaults, and where commands go. makeWindow() gives
 * fresh panes to a new controller, which owns them, and leaves plain pointers in m_panes for the
 * tests to inspect. The defaults live in a file inside a folder made anew for each test, so a
 * second makeWindow() within one test finds what the first stored, as a restarted program would.
 * Values that should count at opening are therefore stored before the controller is made.
 */
#include "CommandTarget.h"
#include "PreferencesViewController.h"
#include "PreferencesWindowController.h"
#include "UserDefaults.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QMainWindow>
#include <QTemporaryDir>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QToolBar>
#include <QWidget>
#include <memory>

namespace {

// A pane whose view has a chosen size and resizing, and that records what the window tells it.
class FakePane : public PreferencesViewController, public CommandTarget {
public:
    // The two flags end up as the view's size policy: true gives Expanding and false gives Fixed
    // in that direction. The size is the one the view has before the window touches it.
    FakePane(const QString& identifier, QSize size, bool widthSizable, bool heightSizable)
        : m_identifier(identifier), m_size(size), m_widthSizable(widthSizable),
          m_heightSizable(heightSizable) {}

    QString identifier() const override { return m_identifier; }
    QIcon toolbarItemImage() const override { return QIcon(); }
    QString toolbarItemLabel() const override { return m_identifier + QStringLiteral(" label"); }
    // Makes the widget on the first call and returns the same one afterwards, so tests can compare
    // it with the window's central widget.
    QWidget* view() override {
        if (!m_view) {
            m_view = std::make_unique<QWidget>();
            m_view->setObjectName(m_identifier);
            m_view->setSizePolicy(m_widthSizable ? QSizePolicy::Expanding : QSizePolicy::Fixed,
                                  m_heightSizable ? QSizePolicy::Expanding : QSizePolicy::Fixed);
            m_view->resize(m_size);
        }
        return m_view.get();
    }
    void viewWillAppear() override { ++willAppear; }
    void viewDidDisappear() override { ++didDisappear; }
    // Answers with the public flag, so a test can make the pane refuse to be left and later let it
    // go.
    bool commitEditing() override { return commits; }
    // The pane is its own command target, so actions passed on to it land in performed.
    CommandTarget* commandTarget() override { return this; }

    // Knows a single action, which lets the tests tell the pane's commands from the controller's
    // own.
    bool respondsToAction(const QString& action) const override {
        return action == QStringLiteral("paneAction");
    }
    bool validateMenuItem(QAction*) override { return true; }
    void performAction(const QString& action, QAction*) override { performed.append(action); }

    int willAppear = 0;
    int didDisappear = 0;
    bool commits = true;
    // Actions in the order they arrived; a test reads it to see which pane a command reached.
    QStringList performed;

private:
    QString m_identifier;
    QSize m_size;
    bool m_widthSizable;
    bool m_heightSizable;
    std::unique_ptr<QWidget> m_view;
};

} // namespace

class TestPreferencesWindow : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    // Controllers get this by reference. They are locals of the test functions, so they are gone
    // before cleanup() resets it.
    std::unique_ptr<UserDefaults> m_defaults;
    // Not owned: the pointers are good only while the controller from the latest makeWindow()
    // lives. The spacer has no entry, so 0, 1 and 2 are A, B and C.
    QList<FakePane*> m_panes;

    // Panes "A" (fixed 400x200), a flexible space, "B" (resizable, 500x300), "C" (fixed 300x400).
    std::unique_ptr<PreferencesWindowController> makeWindow() {
        m_panes.clear();
        std::vector<std::unique_ptr<PreferencesViewController>> panes;
        // Notes the plain pointer first, then gives ownership to the vector that is moved into the
        // controller.
        auto add = [&](FakePane* pane) {
            m_panes.append(pane);
            panes.emplace_back(pane);
        };
        add(new FakePane(QStringLiteral("A"), QSize(400, 200), false, false));
        // A null entry asks for a flexible space; the controller reports it under
        // FlexibleSpaceIdentifier.
        panes.emplace_back(nullptr);
        add(new FakePane(QStringLiteral("B"), QSize(500, 300), true, true));
        add(new FakePane(QStringLiteral("C"), QSize(300, 400), false, false));
        return std::make_unique<PreferencesWindowController>(std::move(panes), QStringLiteral("Preferences"),
                                                             *m_defaults);
    }

    // The window's size less the toolbar's height, which leaves the room for the pane: a window of
    // 400 by 200 plus the toolbar gives 400x200.
    static QSize contentSize(PreferencesWindowController& controller) {
        return controller.window()->size() - QSize(0, controller.toolbar()->sizeHint().height());
    }

private Q_SLOTS:
    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        m_defaults =
            std::make_unique<UserDefaults>(QDir(m_dir->path()).filePath(QStringLiteral("prefs.ini")));
    }

    void cleanup() {
        // The defaults go before the folder that holds their file.
        m_defaults.reset();
        m_dir.reset();
    }

    void firstOpeningSelectsFirstPane() {
        auto controller = makeWindow();
        controller->showWindow();
        QCOMPARE(controller->toolbarItemIdentifiers(),
                 (QStringList{QStringLiteral("A"), PreferencesWindowController::FlexibleSpaceIdentifier,
                              QStringLiteral("B"), QStringLiteral("C")}));
        QCOMPARE(controller->selectedViewController(), m_panes[0]);
        QCOMPARE(controller->window()->centralWidget(), m_panes[0]->view());
        QVERIFY(controller->toolbarItem(QStringLiteral("A"))->isChecked());
        QCOMPARE(controller->window()->windowTitle(), QStringLiteral("Preferences"));
        // The automatic choice of the first pane is stored too, not just a choice made by the
        // user.
        QCOMPARE(m_defaults->stringForKey(PreferencesWindowController::SelectedIdentifierKey),
                 QStringLiteral("A"));
        QCOMPARE(m_panes[0]->willAppear, 1);
        // The toolbar holds the three items in order, the placeholder as a spacer between them.
        QStringList texts;
        // The spacer carries no text, so it shows up as an empty string in second place.
        for (QAction* item : controller->toolbar()->actions())
            texts.append(item->text());
        QCOMPARE(texts, (QStringList{QStringLiteral("A label"), QString(), QStringLiteral("B label"),
                                     QStringLiteral("C label")}));
    }

    // Without a stored place the window opens centred on the screen, its top-left inside it.
    void firstOpeningIsCentred() {
        auto controller = makeWindow();
        controller->showWindow();
        const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
        const QRect frame = controller->window()->frameGeometry();
        QVERIFY(available.contains(frame.topLeft()));
        // A window wider than the screen cannot be centred within it, so the check is skipped
        // then. One pixel of slack allows for whole-number halving when the space left over is
        // odd.
        if (frame.width() <= available.width())
            QVERIFY(qAbs(frame.center().x() - available.center().x()) <= 1);
    }

    // An identifier that matches no pane falls back to the first one. The spacer's identifier is
    // in the toolbar list but has no pane behind it, so it must fall back as well.
    void storedPaneIsSelectedAgain_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("selected");
        QTest::newRow("known") << QStringLiteral("C") << QStringLiteral("C");
        QTest::newRow("unknown") << QStringLiteral("Gone") << QStringLiteral("A");
        QTest::newRow("the spacer's")
            << PreferencesWindowController::FlexibleSpaceIdentifier << QStringLiteral("A");
    }

    void storedPaneIsSelectedAgain() {
        QFETCH(QString, stored);
        QFETCH(QString, selected);
        m_defaults->setObject(stored, PreferencesWindowController::SelectedIdentifierKey);
        auto controller = makeWindow();
        // Asking for the window, without showing it, is enough for the stored pane to be selected.
        controller->window();
        QCOMPARE(controller->selectedViewController()->identifier(), selected);
    }

    // The toolbar order is A, spacer, B, C. The round trip goes from B to C, wraps to A, then
    // passes over the spacer back to B: three steps for three panes.
    void nextAndPreviousWrapAroundTheSpacer_data() {
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("steps"); // n = next, p = previous
        QTest::addColumn<QString>("selected");
        QTest::newRow("next skips the spacer")
            << QStringLiteral("A") << QStringLiteral("n") << QStringLiteral("B");
        QTest::newRow("next from the last")
            << QStringLiteral("C") << QStringLiteral("n") << QStringLiteral("A");
        QTest::newRow("previous from the first")
            << QStringLiteral("A") << QStringLiteral("p") << QStringLiteral("C");
        QTest::newRow("previous skips the spacer")
            << QStringLiteral("B") << QStringLiteral("p") << QStringLiteral("A");
        QTest::newRow("round trip") << QStringLiteral("B") << QStringLiteral("nnn") << QStringLiteral("B");
    }

    void nextAndPreviousWrapAroundTheSpacer() {
        QFETCH(QString, start);
        QFETCH(QString, steps);
        QFETCH(QString, selected);
        auto controller = makeWindow();
        controller->setSelectedViewController(controller->viewControllerForIdentifier(start));
        for (QChar step : steps) {
            // Any letter other than n counts as a step back.
            if (step == QLatin1Char('n'))
                controller->goNextTab();
            else
                controller->goPreviousTab();
        }
        QCOMPARE(controller->selectedViewController()->identifier(), selected);
        // The index counts the spacer, so B is at 2 here although it is m_panes[1].
        QCOMPARE(controller->indexOfSelectedController(),
                 int(controller->toolbarItemIdentifiers().indexOf(selected)));
    }

    void fixedPaneFixesTheWindow() {
        auto controller = makeWindow();
        controller->showWindow();
        QCOMPARE(contentSize(*controller), QSize(400, 200));
        const int toolbar = controller->toolbar()->sizeHint().height();
        // Equal minimum and maximum sizes are what stop the user from resizing the window. Both
        // include the toolbar, since they apply to the whole window and not to the pane.
        QCOMPARE(controller->window()->minimumSize(), QSize(400, 200 + toolbar));
        QCOMPARE(controller->window()->maximumSize(), QSize(400, 200 + toolbar));
        // A taller fixed pane grows the window; the window keeps its top edge.
        const int top = controller->window()->geometry().top();
        controller->setSelectedViewController(m_panes[2]);
        // C is narrower as well as taller than A, so the window has to shrink in one direction
        // while it grows in the other.
        QCOMPARE(contentSize(*controller), QSize(300, 400));
        QCOMPARE(controller->window()->geometry().top(), top);
        QCOMPARE(m_panes[0]->didDisappear, 1);
        QCOMPARE(controller->window()->windowTitle(), QStringLiteral("Preferences"));
    }

    // Each direction is limited on its own: a stored 640x120 keeps its width of 640, but its
    // height rises to the pane's first 300. Text that is not in the braces form counts as nothing
    // stored.
    void resizablePaneKeepsItsSize_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QSize>("shown");
        QTest::newRow("nothing stored") << QString() << QSize(500, 300);
        QTest::newRow("enlarged") << QStringLiteral("{{0, 0}, {700, 450}}") << QSize(700, 450);
        QTest::newRow("smaller than its first size")
            << QStringLiteral("{{0, 0}, {200, 100}}") << QSize(500, 300);
        QTest::newRow("wider only") << QStringLiteral("{{0, 0}, {640, 120}}") << QSize(640, 300);
        QTest::newRow("not a rectangle") << QStringLiteral("700x450") << QSize(500, 300);
    }

    void resizablePaneKeepsItsSize() {
        QFETCH(QString, stored);
        QFETCH(QSize, shown);
        // The null string of the first row means that the key is left unset.
        if (!stored.isNull())
            m_defaults->setObject(stored, PreferencesWindowController::frameKey(QStringLiteral("B")));
        m_defaults->setObject(QStringLiteral("B"), PreferencesWindowController::SelectedIdentifierKey);
        auto controller = makeWindow();
        controller->showWindow();
        QCOMPARE(contentSize(*controller), shown);
        const int toolbar = controller->toolbar()->sizeHint().height();
        // The lower limit comes from the pane's first size even when a larger one was restored, so
        // a window reopened at 700x450 can still be made smaller. QWIDGETSIZE_MAX is Qt's value
        // for no upper limit.
        QCOMPARE(controller->window()->minimumSize(), QSize(500, 300 + toolbar));
        QCOMPARE(controller->window()->maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
        QCOMPARE(controller->minimumViewRect(QStringLiteral("B")), QRect(0, 0, 500, 300));
    }

    void resizeAndMoveAreStored() {
        m_defaults->setObject(QStringLiteral("B"), PreferencesWindowController::SelectedIdentifierKey);
        auto controller = makeWindow();
        controller->showWindow();
        // The window is resized and moved only once it is on screen, so that those events follow
        // the opening ones.
        QVERIFY(QTest::qWaitForWindowExposed(controller->window()));
        const int toolbar = controller->toolbar()->sizeHint().height();
        // The toolbar's height is added here and must be missing from the stored text, which
        // describes the pane alone: 380 plus the toolbar is stored as 380.
        controller->window()->resize(720, 380 + toolbar);
        QTRY_COMPARE(m_defaults->stringForKey(PreferencesWindowController::frameKey(QStringLiteral("B"))),
                     QStringLiteral("{{0, 0}, {720, 380}}"));
        // The place is stored as the corner of the frame, title bar included, and not of the area
        // inside it.
        controller->window()->move(130, 90);
        QTRY_COMPARE(
            m_defaults->stringForKey(PreferencesWindowController::FrameTopLeftKey),
            PreferencesWindowController::stringFromPoint(controller->window()->frameGeometry().topLeft()));
        // Reopened in a new process, the window comes back there, the pane at its enlarged size.
        const QPoint topLeft = controller->window()->frameGeometry().topLeft();
        // The first controller goes before the next is made, because makeWindow() clears m_panes
        // and both would share the same defaults.
        controller.reset();
        auto again = makeWindow();
        again->showWindow();
        QCOMPARE(contentSize(*again), QSize(720, 380));
        QCOMPARE(again->window()->frameGeometry().topLeft(), topLeft);
    }

    // A stored place is taken only while the window's title-bar strip would be on a screen (one
    // saved on a monitor since removed would open the window out of sight); else it is centred.
    void storedPlaceNeedsAScreen_data() {
        // The stored top-left: the available area's top-left, plus `area` times its size, plus
        // `pixels`, plus `window` times the window's size.
        QTest::addColumn<QPointF>("area");
        QTest::addColumn<QPoint>("pixels");
        QTest::addColumn<QPointF>("window");
        QTest::addColumn<bool>("restored");
        QTest::newRow("on the screen") << QPointF(0, 0) << QPoint(130, 90) << QPointF(0, 0) << true;
        // With a window 400 wide the stored left edge lies 200 pixels outside the screen, yet half
        // of the title bar can still be reached, so the place is kept.
        QTest::newRow("half out on the left") << QPointF(0, 0) << QPoint(0, 40) << QPointF(-0.5, 0) << true;
        QTest::newRow("right of every screen") << QPointF(1, 0) << QPoint(200, 40) << QPointF(0, 0) << false;
        QTest::newRow("above every screen") << QPointF(0, 0) << QPoint(40, -2000) << QPointF(0, 0) << false;
        QTest::newRow("below every screen") << QPointF(0, 1) << QPoint(40, 100) << QPointF(0, 0) << false;
        // Shifted left by its whole width and back by 8 pixels, the window would show only an
        // 8-pixel strip, which is too little to count.
        QTest::newRow("a sliver at the left edge")
            << QPointF(0, 0) << QPoint(8, 40) << QPointF(-1, 0) << false;
        // Half of the window would still be visible, but not its title bar, so being partly on the
        // screen is not enough.
        QTest::newRow("title bar above the top")
            << QPointF(0, 0) << QPoint(40, 0) << QPointF(0, -0.5) << false;
    }

    void storedPlaceNeedsAScreen() {
        QFETCH(QPointF, area);
        QFETCH(QPoint, pixels);
        QFETCH(QPointF, window);
        QFETCH(bool, restored);
        const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
        // A window made only to be measured: the temporary controller is destroyed at the end of
        // this statement, before any place is stored.
        const QSize size = makeWindow()->window()->frameGeometry().size();
        // On an available area 1920 wide that starts at 0, the row "right of every screen" gives 0
        // + 200 + 1920 = 2120, beyond its right edge.
        const QPoint stored = available.topLeft() + pixels +
                              QPoint(qRound(area.x() * available.width() + window.x() * size.width()),
                                     qRound(area.y() * available.height() + window.y() * size.height()));
        m_defaults->setObject(PreferencesWindowController::stringFromPoint(stored),
                              PreferencesWindowController::FrameTopLeftKey);

        auto controller = makeWindow();
        controller->showWindow();
        QVERIFY(QTest::qWaitForWindowExposed(controller->window()));
        const QRect frame = controller->window()->frameGeometry();
        if (restored) {
            QCOMPARE(frame.topLeft(), stored);
            return;
        }
        // Where a first opening puts it.
        controller.reset();
        // Moves are stored while a window is open, so the first window may have written its own
        // place. The key is emptied to make the next window open as if for the first time.
        m_defaults->setObject(QVariant(), PreferencesWindowController::FrameTopLeftKey);
        auto first = makeWindow();
        first->showWindow();
        QVERIFY(QTest::qWaitForWindowExposed(first->window()));
        QCOMPARE(frame.topLeft(), first->window()->frameGeometry().topLeft());
        QVERIFY(available.contains(frame.topLeft()));
    }

    void refusedCommitKeepsThePane() {
        auto controller = makeWindow();
        controller->showWindow();
        m_panes[0]->commits = false;
        // Triggering a checkable item can move the check mark before the pane has been asked, so
        // the mark is checked below along with the selection.
        controller->toolbarItem(QStringLiteral("C"))->trigger();
        QCOMPARE(controller->selectedViewController(), m_panes[0]);
        QVERIFY(controller->toolbarItem(QStringLiteral("A"))->isChecked());
        QCOMPARE(controller->window()->centralWidget(), m_panes[0]->view());
        // Nor does the window close.
        QVERIFY(!controller->window()->close());
        QVERIFY(controller->window()->isVisible());
        // Once the pane agrees, the same click must work, so an earlier refusal leaves nothing
        // blocked.
        m_panes[0]->commits = true;
        controller->toolbarItem(QStringLiteral("C"))->trigger();
        QCOMPARE(controller->selectedViewController(), m_panes[2]);
    }

    void reopeningTellsThePaneAgain() {
        auto controller = makeWindow();
        controller->showWindow();
        QCOMPARE(m_panes[0]->willAppear, 1);
        controller->showWindow(); // still open: nothing more
        QCOMPARE(m_panes[0]->willAppear, 1);
        // After closing, the next showWindow() counts as a new appearance, which takes the counter
        // from 1 to 2.
        QVERIFY(controller->window()->close());
        controller->showWindow();
        QCOMPARE(m_panes[0]->willAppear, 2);
        QVERIFY(controller->window()->isVisible());
    }

    void shownPaneJoinsTheCommandChain() {
        auto controller = makeWindow();
        controller->showWindow();
        QVERIFY(controller->respondsToAction(QStringLiteral("paneAction")));
        QVERIFY(controller->respondsToAction(PreferencesWindowController::NextTabAction));
        // Neither the controller nor the pane shown knows this action, so the controller must not
        // claim it.
        QVERIFY(!controller->respondsToAction(QStringLiteral("deleteBookmark")));
        controller->performAction(QStringLiteral("paneAction"), nullptr);
        QCOMPARE(m_panes[0]->performed, QStringList{QStringLiteral("paneAction")});
        controller->performAction(PreferencesWindowController::NextTabAction, nullptr);
        QCOMPARE(controller->selectedViewController(), m_panes[1]);
        // The same action now has to reach B. A's list stays at one entry, which shows that a pane
        // gets no more commands once it has been left.
        controller->performAction(QStringLiteral("paneAction"), nullptr);
        QCOMPARE(m_panes[1]->performed, QStringList{QStringLiteral("paneAction")});
        QCOMPARE(m_panes[0]->performed.size(), 1);
    }

    // Fractions go to the nearest whole number, so 10.4 becomes 10 and 300.6 becomes 301, and
    // spaces around the parts are ignored. Text with a part missing gives a null rectangle, not
    // one filled in with zeros.
    void settingsTextForms_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QRect>("rect");
        QTest::newRow("plain") << QStringLiteral("{{0, 0}, {640, 480}}") << QRect(0, 0, 640, 480);
        QTest::newRow("fractions and spaces")
            << QStringLiteral(" {{ 10.4 ,-20},{ 300.6, 200 }} ") << QRect(10, -20, 301, 200);
        QTest::newRow("missing part") << QStringLiteral("{{0, 0}, {640}}") << QRect();
        QTest::newRow("empty") << QString() << QRect();
    }

    void settingsTextForms() {
        QFETCH(QString, text);
        QFETCH(QRect, rect);
        QCOMPARE(PreferencesWindowController::rectFromString(text), rect);
        // Only valid rectangles are written out and read back; the null one stands for text that
        // could not be read.
        if (rect.isValid())
            QCOMPARE(PreferencesWindowController::rectFromString(
                         PreferencesWindowController::stringFromRect(rect)),
                     rect);
        // Success is reported apart from the point, because every point, (0, 0) included, is a
        // proper value and none could stand for a failure.
        QPoint point;
        QVERIFY(PreferencesWindowController::pointFromString(QStringLiteral("{-5, 17}"), &point));
        QCOMPARE(point, QPoint(-5, 17));
        QVERIFY(!PreferencesWindowController::pointFromString(QStringLiteral("{5}"), &point));
    }
};

QTEST_MAIN(TestPreferencesWindow)
#include "tst_preferenceswindow.moc"
