/*
 * Checks how MainWindowPaneLayout shares out a window's width between three panes in two nested
 * splitters. A small fixture builds the same arrangement from empty widgets, and the tests resize
 * the window, drag a divider or restore saved splitter states, then compare the three pane widths
 * read from left to right. The tests build a new fixture for each data row, so no sizes carry
 * over. Expected widths plus two dividers add up to the window's width, for example 200 + 5 + 300
 * + 5 + 690 = 1200.
 */
#include "MainWindowPaneLayout.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QSplitter>
#include <QtTest>

namespace {

constexpr int Divider = 5;

// The main window's pane arrangement: a window holding the outer splitter (source list, inner
// splitter) and the inner one (article list, article view), 5-pixel dividers, no margins.
struct PaneWindow {
    // Owns the widgets below through Qt parenting, once the constructor has put them into the
    // layout and the splitters; the raw pointers only refer to them.
    QWidget window;
    QSplitter* outer = new QSplitter(Qt::Horizontal);
    QSplitter* inner = new QSplitter(Qt::Horizontal);
    QWidget* sourceList = new QWidget;
    QWidget* articleList = new QWidget;
    QWidget* articleView = new QWidget;
    // Declared last so that it is destroyed first, while the splitters it was given still exist.
    std::unique_ptr<MainWindowPaneLayout> layout;

    PaneWindow() {
        auto* box = new QHBoxLayout(&window);
        box->setContentsMargins(0, 0, 0, 0);
        box->addWidget(outer);
        outer->addWidget(sourceList);
        outer->addWidget(inner);
        inner->addWidget(articleList);
        inner->addWidget(articleView);
        outer->setHandleWidth(Divider);
        inner->setHandleWidth(Divider);
        // Comes after the panes are in their splitters. Nothing in this fixture sets a minimum
        // width, so the minimums the tests find come from this object.
        layout = std::make_unique<MainWindowPaneLayout>(outer, inner);
    }

    bool showAt(int width) {
        window.resize(width, 600);
        window.show();
        return QTest::qWaitForWindowExposed(&window);
    }

    // A width under the window's minimum is never reached, so the second condition ends the wait
    // at once instead of letting it time out. True therefore does not prove that the window has
    // the requested width.
    bool resizeTo(int width) {
        window.resize(width, 600);
        return QTest::qWaitFor(
            [&] { return window.width() == width || width < window.minimumSizeHint().width(); });
    }

    QList<int> paneWidths() const {
        return {sourceList->width(), articleList->width(), articleView->width()};
    }
};

// A saved splitter state with the given sizes, from a splitter that had no minimums.
QByteArray savedState(int first, int second) {
    QWidget host;
    auto* splitter = new QSplitter(Qt::Horizontal, &host);
    splitter->addWidget(new QWidget);
    splitter->addWidget(new QWidget);
    // A saved state carries the handle width and the collapsible flag as well as the sizes, and
    // restoring it applies them to the target splitter. The same divider width keeps the sums of
    // the expected widths right.
    splitter->setHandleWidth(Divider);
    splitter->setChildrenCollapsible(true);
    // Exactly the room both sizes and the divider need, so setSizes has nothing to scale: 220 +
    // 975 + 5 = 1200.
    splitter->resize(first + second + Divider, 100);
    splitter->setSizes({first, second});
    return splitter->saveState();
}

} // namespace

class TestMainWindowPaneLayout : public QObject {
    Q_OBJECT
private slots:
    void minimumsAndDividerThickness() {
        PaneWindow w;
        QVERIFY(w.showAt(1200));
        // Handle 1 is the divider between the two panes; QSplitter keeps handle 0 hidden.
        QCOMPARE(w.outer->handle(1)->sizeHint().width(), Divider);
        QCOMPARE(w.sourceList->minimumWidth(), 150);
        QCOMPARE(w.articleList->minimumWidth(), 250);
        QCOMPARE(w.articleView->minimumWidth(), 350);
        QVERIFY(!w.outer->childrenCollapsible());
        QVERIFY(!w.inner->childrenCollapsible());
        // The window cannot be made narrower than the three minimums and the dividers.
        QCOMPARE(w.window.minimumSizeHint().width(), 150 + Divider + 250 + Divider + 350);
    }

    void windowResize_data() {
        QTest::addColumn<bool>("replacedPanes");
        QTest::addColumn<int>("windowWidth");
        QTest::addColumn<QList<int>>("expected"); // source list, article list, article view
        // From 1200 wide with the source list 200 and the article list 300 (article view 690).
        for (bool replaced : {false, true}) {
            // Fresh panes put in without their stretch factors or minimums: the rules still hold.
            const char* suffix = replaced ? ", replaced panes" : "";
            // Fills the first column only, so each row below streams the window width and the
            // expected widths.
            auto row = [&](const char* name) -> QTestData& {
                return QTest::addRow("%s%s", name, suffix) << replaced;
            };
            // Going down from 1200, the article view gives up 340 (690 to 350), which is used up
            // at 860. At 830 the missing 30 come from the article list. At 780 the missing 80 take
            // 50 from the list, down to 250, and 30 from the source list, down to 170.
            row("wider by 100: article view") << 1300 << QList<int>{200, 300, 790};
            row("narrower: article view") << 1100 << QList<int>{200, 300, 590};
            row("article view reaches its minimum") << 860 << QList<int>{200, 300, 350};
            row("then the article list narrows") << 830 << QList<int>{200, 270, 350};
            row("then the source list") << 780 << QList<int>{170, 250, 350};
        }
        // 700 is less than the 760 that the minimums and dividers need, so the window stops at 760
        // and each pane has its minimum.
        QTest::newRow("down to the window's minimum") << false << 700 << QList<int>{150, 250, 350};
    }
    void windowResize() {
        QFETCH(bool, replacedPanes);
        QFETCH(int, windowWidth);
        QFETCH(QList<int>, expected);
        PaneWindow w;
        if (replacedPanes) {
            // The layout object already exists when the panes are exchanged. replaceWidget hands
            // back the old pane without a parent, so it must be deleted here, and the pointer is
            // set to the new pane for paneWidths to read.
            delete w.inner->replaceWidget(0, w.articleList = new QWidget);
            delete w.inner->replaceWidget(1, w.articleView = new QWidget);
        }
        QVERIFY(w.showAt(1200));
        // 995 is what 1200 leaves beside the source list and one divider; the inner splitter
        // divides it into 300 + 5 + 690.
        w.outer->setSizes({200, 995});
        w.inner->setSizes({300, 690});
        QCOMPARE(w.paneWidths(), (QList<int>{200, 300, 690}));
        QVERIFY(w.resizeTo(windowWidth));
        QCOMPARE(w.paneWidths(), expected);
    }

    void dividerDrag_data() {
        QTest::addColumn<bool>("outerDivider");
        QTest::addColumn<int>("dragBy");
        QTest::addColumn<QList<int>>("expected");
        QTest::newRow("outer divider right") << true << 100 << QList<int>{300, 300, 590};
        // The drag asks for 200 - 150 = 50, but the source list stops at 150 + 5 = 155. The
        // article view takes the 45 it gave up: 690 + 45 = 735.
        QTest::newRow("outer divider far left stops at minimum + inner divider")
            << true << -150 << QList<int>{155, 300, 735};
        // The drag rule would leave 600 on the right; the inner splitter's own minimum (600 and its
        // divider) holds the source list 5 narrower.
        QTest::newRow("outer divider far right leaves the right side its minimum")
            << true << 900 << QList<int>{590, 250, 350};
        QTest::newRow("inner divider far left stops at the list minimum")
            << false << -200 << QList<int>{200, 250, 740};
        // The inner splitter stays 995 wide, so the list can grow to 995 - 5 - 350 = 640.
        QTest::newRow("inner divider far right stops at the article minimum")
            << false << 800 << QList<int>{200, 640, 350};
    }
    void dividerDrag() {
        QFETCH(bool, outerDivider);
        QFETCH(int, dragBy);
        QFETCH(QList<int>, expected);
        PaneWindow w;
        QVERIFY(w.showAt(1200));
        w.outer->setSizes({200, 995});
        w.inner->setSizes({300, 690});
        QSplitterHandle* handle = (outerDivider ? w.outer : w.inner)->handle(1);
        const QPoint grip(2, 100);
        QTest::mousePress(handle, Qt::LeftButton, {}, grip);
        // Sent by hand so that the event names the left button as held, without which the handle
        // ignores the move. The handle works out its new place from the global position, and the
        // whole distance is covered in one step.
        QMouseEvent move(QEvent::MouseMove, grip + QPoint(dragBy, 0),
                         handle->mapToGlobal(grip + QPoint(dragBy, 0)), Qt::NoButton, Qt::LeftButton, {});
        QApplication::sendEvent(handle, &move);
        QTest::mouseRelease(handle, Qt::LeftButton, {}, grip + QPoint(dragBy, 0));
        QCOMPARE(w.paneWidths(), expected);
    }

    void restoredLayoutIsRepaired_data() {
        QTest::addColumn<QByteArray>("outerState");
        QTest::addColumn<QByteArray>("innerState");
        QTest::addColumn<bool>("sourceListHidden");
        QTest::addColumn<bool>("articleListHidden");
        QTest::addColumn<bool>("restoreWhileShown");
        QTest::addColumn<QList<int>>("expected");
        const QByteArray wide = savedState(220, 975);
        // Fits inside the right part of the wide state: 300 + 5 + 670 = 975.
        const QByteArray list = savedState(300, 670);
        QTest::newRow("intact layout is kept")
            << wide << list << false << false << false << QList<int>{220, 300, 670};
        // Raising the source list from 120 to 150 leaves 1045 for the inner splitter; the article
        // list keeps 300 and the article view gets 740.
        QTest::newRow("source list 120 wide")
            << savedState(120, 1075) << list << false << false << false << QList<int>{150, 300, 740};
        QTest::newRow("source list collapsed")
            << savedState(0, 1195) << list << false << false << false << QList<int>{150, 300, 740};
        // A hidden pane must come back visible and with its saved width, not just its minimum.
        QTest::newRow("hidden source list")
            << wide << list << true << false << false << QList<int>{220, 300, 670};
        QTest::newRow("hidden source list, restored while shown")
            << wide << list << true << false << true << QList<int>{220, 300, 670};
        QTest::newRow("article list 100 wide")
            << wide << savedState(100, 870) << false << false << false << QList<int>{220, 250, 720};
        QTest::newRow("hidden article list")
            << wide << list << false << true << false << QList<int>{220, 300, 670};
    }
    void restoredLayoutIsRepaired() {
        QFETCH(QByteArray, outerState);
        QFETCH(QByteArray, innerState);
        QFETCH(bool, sourceListHidden);
        QFETCH(bool, articleListHidden);
        QFETCH(bool, restoreWhileShown);
        QFETCH(QList<int>, expected);
        PaneWindow w;
        // As at start-up: the panes a previous run left hidden, the window's size, the saved states.
        w.sourceList->setHidden(sourceListHidden);
        w.articleList->setHidden(articleListHidden);
        w.window.resize(1200, 600);
        if (restoreWhileShown)
            QVERIFY(w.showAt(1200));
        QVERIFY(w.layout->restoreSplitViewStates(outerState, innerState));
        // Restoring before the first show means the repaired widths must also survive the layout
        // pass that showing brings.
        if (!restoreWhileShown)
            QVERIFY(w.showAt(1200));
        QVERIFY(w.sourceList->isVisible());
        QVERIFY(w.articleList->isVisible());
        QCOMPARE(w.paneWidths(), expected);
    }

    void refusedStateKeepsLayout() {
        PaneWindow w;
        QVERIFY(w.showAt(1200));
        // Sizes set by hand, so that a refused restore which still moved a divider would show up
        // in the comparison.
        w.outer->setSizes({200, 995});
        w.inner->setSizes({300, 690});
        QVERIFY(!w.layout->restoreSplitViewStates(QByteArray("not a state"), QByteArray()));
        QCOMPARE(w.paneWidths(), (QList<int>{200, 300, 690}));
    }
};

QTEST_MAIN(TestMainWindowPaneLayout)
#include "tst_mainwindowpanelayout.moc"
