#pragma once

// Width arithmetic of the main window's three panes. The outer split view holds the source list and
// the right-hand side; the inner one the article list and the article view. Widths in pixels.
namespace panelayout {

inline constexpr int SourceListMinimumWidth = 150;
inline constexpr int ArticleListMinimumWidth = 250;
inline constexpr int ArticleViewMinimumWidth = 350;
// Article list and article view at their minimums, without the inner divider.
inline constexpr int RightSideMinimumWidth = ArticleListMinimumWidth + ArticleViewMinimumWidth;

enum class SplitView { Outer, Inner, Other };

struct OuterWidths {
    int sourceListWidth = 0;
    int rightX = 0;
    int rightWidth = 0;
    bool operator==(const OuterWidths&) const = default;
};

struct InnerWidths {
    int listWidth = 0;
    int articleX = 0;
    int articleWidth = 0;
    bool operator==(const InnerWidths&) const = default;
};

// The source list keeps its width until the right-hand side is down to its minimum (plus the inner
// divider); then the source list gives way. A collapsed source list keeps its width; the right-hand
// side then fills everything from x 0.
OuterWidths resizeOuter(int width, int dividerThickness, int sourceListWidth, bool sourceListCollapsed,
                        int innerDividerThickness);

// Growth goes to the article view; shrinking takes the article view down to its minimum, then the
// list. The article view never drops below its minimum, even when that squeezes the list.
InnerWidths resizeInner(int width, int oldWidth, int dividerThickness, int listWidth, int articleWidth);

// Where a divider may be dragged, given the coordinate range the split view proposes.
int constrainMinCoordinate(SplitView splitView, int proposedMinimum, bool articleListCollapsed,
                           int innerDividerThickness);
int constrainMaxCoordinate(SplitView splitView, int proposedMaximum);

// A layout needs repair when a first pane is hidden or narrower than its minimum.
bool layoutNeedsRepair(bool sourceListHidden, bool articleListHidden, int sourceListWidth,
                       int articleListWidth);

} // namespace panelayout
