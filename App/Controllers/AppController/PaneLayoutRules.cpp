/*
 * Pure integer arithmetic without widgets or state: each result depends on the arguments and the
 * minimum widths alone. The resize functions fix one pane's width first and derive the other from
 * the total, so panes and divider add up to the full width unless the source list is collapsed.
 */
#include "PaneLayoutRules.h"

#include <algorithm>

namespace panelayout {

OuterWidths resizeOuter(int width, int dividerThickness, int sourceListWidth, bool sourceListCollapsed,
                        int innerDividerThickness) {
    if (sourceListCollapsed)
        return {sourceListWidth, 0, width};
    int rightWidth = width - (dividerThickness + sourceListWidth);
    // With a width of 700, both dividers 1 and a source list of 200, the right side would get 499;
    // it is raised to 601, leaving the source list 98.
    rightWidth = std::max(rightWidth, innerDividerThickness + RightSideMinimumWidth);
    return {width - (dividerThickness + rightWidth), width - rightWidth, rightWidth};
}

InnerWidths resizeInner(int width, int oldWidth, int dividerThickness, int listWidth, int articleWidth) {
    // The list keeps its width here. Shrinking from 800 to 560 with a divider of 1, a list of 250
    // and an article view of 549 gives 309, which is raised to 350 and leaves the list 209.
    if (width > oldWidth || articleWidth >= ArticleViewMinimumWidth)
        articleWidth = width - (dividerThickness + listWidth);
    articleWidth = std::max(articleWidth, ArticleViewMinimumWidth);
    listWidth = width - (dividerThickness + articleWidth);
    return {listWidth, listWidth + dividerThickness, articleWidth};
}

int constrainMinCoordinate(SplitView splitView, int proposedMinimum, bool articleListCollapsed,
                           int innerDividerThickness) {
    switch (splitView) {
    case SplitView::Inner:
        return proposedMinimum + ArticleListMinimumWidth;
    case SplitView::Outer:
        return articleListCollapsed ? 0 : proposedMinimum + SourceListMinimumWidth + innerDividerThickness;
    case SplitView::Other:
        break;
    }
    return proposedMinimum;
}

int constrainMaxCoordinate(SplitView splitView, int proposedMaximum) {
    switch (splitView) {
    case SplitView::Inner:
        return proposedMaximum - ArticleViewMinimumWidth;
    case SplitView::Outer:
        return proposedMaximum - ArticleViewMinimumWidth - ArticleListMinimumWidth;
    case SplitView::Other:
        break;
    }
    return proposedMaximum;
}

bool layoutNeedsRepair(bool sourceListHidden, bool articleListHidden, int sourceListWidth,
                       int articleListWidth) {
    return sourceListHidden || articleListHidden || sourceListWidth < SourceListMinimumWidth ||
           articleListWidth < ArticleListMinimumWidth;
}

} // namespace panelayout
