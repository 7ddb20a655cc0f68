/*
 * Checks the pure arithmetic behind the window's panes with tables of numbers: how widths are
 * shared out on a resize, how far a divider may be dragged, and when a saved layout has to be
 * repaired. The functions take and return plain values, so no window is built and the cases share
 * no state. The same minimums run through the tables: 150 for the source list, 250 for the article
 * list and 350 for the article view.
 */
#include "PaneLayoutRules.h"

#include <QtTest>

using namespace panelayout;

// Lets the enum be a column type in the test data. The macro has to stand at global scope, outside
// the class.
Q_DECLARE_METATYPE(panelayout::SplitView)

class TestPaneLayoutRules : public QObject {
    Q_OBJECT
private slots:
    // The right side gets what the source list and the divider leave, for example 1100 - 200 - 1 =
    // 899. It starts just after the divider, at 201.
    void outerResize_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("divider");
        QTest::addColumn<int>("sourceListWidth");
        QTest::addColumn<bool>("collapsed");
        QTest::addColumn<int>("innerDivider");
        QTest::addColumn<int>("expectedSource");
        QTest::addColumn<int>("expectedRightX");
        QTest::addColumn<int>("expectedRight");
        // From a 1000-wide view with a 200-wide source list and 1-point dividers.
        QTest::newRow("widening keeps the source list")
            << 1100 << 1 << 200 << false << 1 << 200 << 201 << 899;
        QTest::newRow("narrowing keeps the source list")
            << 900 << 1 << 200 << false << 1 << 200 << 201 << 699;
        // 802 - 200 - 1 = 601, which is just the right side's minimum: 250 for the list, 1 for the
        // inner divider and 350 for the article view.
        QTest::newRow("right side exactly at its minimum")
            << 802 << 1 << 200 << false << 1 << 200 << 201 << 601;
        // The right side stays at 601 and the source list gets the rest: 780 - 1 - 601 = 178.
        QTest::newRow("below that the source list gives way")
            << 780 << 1 << 200 << false << 1 << 178 << 179 << 601;
        // With an inner divider of 9 the minimum is 250 + 9 + 350 = 609. The source list gets 800
        // - 5 - 609 = 186, and the right side starts at 186 + 5 = 191.
        QTest::newRow("thick inner divider raises the right minimum")
            << 800 << 5 << 200 << false << 9 << 186 << 191 << 609;
        // The source list keeps its 200 although it takes no room, and the outer divider takes
        // none either.
        QTest::newRow("collapsed source list: right fills from 0")
            << 900 << 1 << 200 << true << 1 << 200 << 0 << 900;
    }
    void outerResize() {
        QFETCH(int, width);
        QFETCH(int, divider);
        QFETCH(int, sourceListWidth);
        QFETCH(bool, collapsed);
        QFETCH(int, innerDivider);
        QFETCH(int, expectedSource);
        QFETCH(int, expectedRightX);
        QFETCH(int, expectedRight);
        const OuterWidths w = resizeOuter(width, divider, sourceListWidth, collapsed, innerDivider);
        QCOMPARE(w.sourceListWidth, expectedSource);
        QCOMPARE(w.rightX, expectedRightX);
        QCOMPARE(w.rightWidth, expectedRight);
    }

    // The list keeps its width as long as the article view can have 350. Narrowing to 751 gives
    // 751 - 1 - 300 = 450 for the article view.
    void innerResize_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("oldWidth");
        QTest::addColumn<int>("listWidth");
        QTest::addColumn<int>("articleWidth");
        QTest::addColumn<int>("expectedList");
        QTest::addColumn<int>("expectedArticle");
        // Divider 1; the view was 801 wide with a 300 list and a 500 article view.
        QTest::newRow("widening by 100 goes to the article view") << 901 << 801 << 300 << 500 << 300 << 600;
        QTest::newRow("narrowing takes the article view first") << 751 << 801 << 300 << 500 << 300 << 450;
        QTest::newRow("article view down to its minimum") << 651 << 801 << 300 << 500 << 300 << 350;
        // The article view is already at 350, so the list pays: 601 - 1 - 350 = 250.
        QTest::newRow("then the list narrows") << 601 << 651 << 300 << 350 << 250 << 350;
        // The list even drops below its own 250 here: 500 - 1 - 350 = 149.
        QTest::newRow("article view never below its minimum") << 500 << 601 << 250 << 350 << 149 << 350;
        // An article view of 300 is under its minimum. At an unchanged width it is brought back to
        // 350, and the list goes from 300 to 250.
        QTest::newRow("narrow article view restored: list gives way")
            << 601 << 601 << 300 << 300 << 250 << 350;
        // The growth of 99 alone lifts the article view from 300 to 399, past its minimum, so the
        // list keeps its 300.
        QTest::newRow("narrow article view widened takes the growth")
            << 700 << 601 << 300 << 300 << 300 << 399;
        // The old widths add up to only 701. The article view is worked out from the space left,
        // 801 - 1 - 300 = 500, and not from its old 400.
        QTest::newRow("same width keeps the list") << 801 << 801 << 300 << 400 << 300 << 500;
    }
    void innerResize() {
        QFETCH(int, width);
        QFETCH(int, oldWidth);
        QFETCH(int, listWidth);
        QFETCH(int, articleWidth);
        QFETCH(int, expectedList);
        QFETCH(int, expectedArticle);
        const InnerWidths w = resizeInner(width, oldWidth, 1, listWidth, articleWidth);
        QCOMPARE(w.listWidth, expectedList);
        QCOMPARE(w.articleWidth, expectedArticle);
        QCOMPARE(w.articleX, expectedList + 1);
        // Whatever the case, the two panes and the 1-point divider fill the width exactly.
        QCOMPARE(w.listWidth + 1 + w.articleWidth, width);
    }

    // For the inner view the limits move with the proposed range: 0 + 250 and 800 - 350 = 450, or
    // 260 and 460 when the range starts at 10.
    void constrainCoordinates_data() {
        QTest::addColumn<SplitView>("splitView");
        QTest::addColumn<int>("proposedMinimum");
        QTest::addColumn<int>("proposedMaximum");
        QTest::addColumn<bool>("articleListCollapsed");
        QTest::addColumn<int>("expectedMinimum");
        QTest::addColumn<int>("expectedMaximum");
        // Inner divider thickness 6.
        QTest::newRow("inner") << SplitView::Inner << 0 << 800 << false << 250 << 450;
        QTest::newRow("inner, offset range") << SplitView::Inner << 10 << 810 << false << 260 << 460;
        // The lower limit is the source list's 150 plus the inner divider's 6.
        QTest::newRow("outer") << SplitView::Outer << 0 << 1000 << false << 156 << 400;
        // With the article list collapsed the lower limit falls to the proposed 0, while the upper
        // one stays at 400.
        QTest::newRow("outer with the article list collapsed")
            << SplitView::Outer << 0 << 1000 << true << 0 << 400;
        // Any other split view gets its proposed limits back unchanged.
        QTest::newRow("another split view") << SplitView::Other << 7 << 900 << false << 7 << 900;
    }
    void constrainCoordinates() {
        QFETCH(SplitView, splitView);
        QFETCH(int, proposedMinimum);
        QFETCH(int, proposedMaximum);
        QFETCH(bool, articleListCollapsed);
        QFETCH(int, expectedMinimum);
        QFETCH(int, expectedMaximum);
        QCOMPARE(constrainMinCoordinate(splitView, proposedMinimum, articleListCollapsed, 6),
                 expectedMinimum);
        // The upper limit depends on neither the collapsed list nor the divider thickness, so
        // neither is passed.
        QCOMPARE(constrainMaxCoordinate(splitView, proposedMaximum), expectedMaximum);
    }

    void needsRepair_data() {
        QTest::addColumn<bool>("sourceListHidden");
        QTest::addColumn<bool>("articleListHidden");
        QTest::addColumn<int>("sourceListWidth");
        QTest::addColumn<int>("articleListWidth");
        QTest::addColumn<bool>("expected");
        // The minimums themselves are still fine: 150 and 250 need no repair, while 249 in a later
        // row does.
        QTest::newRow("all at their minimums") << false << false << 150 << 250 << false;
        QTest::newRow("wide panes") << false << false << 400 << 500 << false;
        // A hidden pane calls for repair even though both widths are large enough.
        QTest::newRow("source list hidden") << true << false << 200 << 300 << true;
        QTest::newRow("article list hidden") << false << true << 200 << 300 << true;
        QTest::newRow("source list 120 wide") << false << false << 120 << 300 << true;
        QTest::newRow("article list 249 wide") << false << false << 200 << 249 << true;
        // A pane that is not there is given as width 0, which is under 150.
        QTest::newRow("missing pane counts as narrow") << false << false << 0 << 300 << true;
    }
    void needsRepair() {
        QFETCH(bool, sourceListHidden);
        QFETCH(bool, articleListHidden);
        QFETCH(int, sourceListWidth);
        QFETCH(int, articleListWidth);
        QFETCH(bool, expected);
        QCOMPARE(layoutNeedsRepair(sourceListHidden, articleListHidden, sourceListWidth, articleListWidth),
                 expected);
    }
};

// Only plain functions are tested, so no application object is needed.
QTEST_APPLESS_MAIN(TestPaneLayoutRules)
#include "tst_panelayoutrules.moc"
