/*
 * Turns splitter events into width decisions. An event filter on both splitters and their dividers
 * catches resizes, shows and drags, asks the panelayout functions for widths and applies them with
 * setSizes. Because a filter runs before its target, a resize is shared out ahead of the
 * splitter's own layout, and a handled drag is kept from the divider altogether. A repair needs
 * real widths, so one requested too early is remembered in m_repairPending and carried out by a
 * later Show event.
 */
#include "MainWindowPaneLayout.h"

#include "PaneLayoutRules.h"

#include <QMouseEvent>
#include <QResizeEvent>
#include <QSplitter>
#include <algorithm>

using namespace panelayout;

namespace {

// A splitter without panes counts as hidden. isHidden() reads the pane's own state, so a pane is
// not taken for hidden merely because its window is not on screen.
bool isHiddenPane(const QSplitter* splitView) {
    return splitView->count() < 1 || splitView->widget(0)->isHidden();
}

} // namespace

MainWindowPaneLayout::MainWindowPaneLayout(QSplitter* splitViewOuter, QSplitter* splitViewInner,
                                           QObject* parent)
    : QObject(parent), m_splitViewOuter(splitViewOuter), m_splitViewInner(splitViewInner) {
    for (QSplitter* splitView : {splitViewOuter, splitViewInner}) {
        splitView->installEventFilter(this);
        // A drag is constrained here and applied at once; a rubber band would land unconstrained.
        splitView->setOpaqueResize(true);
        splitView->setChildrenCollapsible(false);
    }
    applyMinimumWidths();
}

void MainWindowPaneLayout::applyMinimumWidths() {
    if (!m_splitViewOuter || !m_splitViewInner)
        return;
    // Rows are outer and inner, columns first and second pane. The 0 stands for the inner splitter
    // as a pane: it gets no explicit minimum here, since its two panes carry theirs.
    const int minimums[2][2] = {{SourceListMinimumWidth, 0},
                                {ArticleListMinimumWidth, ArticleViewMinimumWidth}};
    QSplitter* splitViews[2] = {m_splitViewOuter, m_splitViewInner};
    for (int s = 0; s < 2; ++s) {
        for (int i = 0; i < std::min(splitViews[s]->count(), 2); ++i) {
            if (minimums[s][i] > 0)
                splitViews[s]->widget(i)->setMinimumWidth(minimums[s][i]);
        }
        if (splitViews[s]->count() > 1) {
            // The right-hand pane takes what the splitter's own layout gives out (its first layout
            // of restored sizes), as the resize rules do.
            splitViews[s]->setStretchFactor(0, 0);
            splitViews[s]->setStretchFactor(1, 1);
            // Installing the same filter twice leaves just one in place, so repeated calls do not
            // handle an event twice.
            splitViews[s]->handle(1)->installEventFilter(this);
        }
    }
}

// Handle 1 sits between the first two panes; handle 0 belongs to the first pane and is never
// shown. The size hint is used because it does not depend on the handle having been laid out.
int MainWindowPaneLayout::dividerThickness(const QSplitter* splitView) {
    return splitView->count() > 1 ? splitView->handle(1)->sizeHint().width() : 0;
}

bool MainWindowPaneLayout::articleListCollapsed() const {
    return isHiddenPane(m_splitViewInner) || m_splitViewInner->sizes().value(0) <= 0;
}

// The outer limit also depends on the inner splitter: with a proposed minimum of 0 and an inner
// divider of 1 it is 0 + 150 + 1 = 151, or 0 while the article list is collapsed. The inner limit
// is 0 + 250 = 250. Other splitters keep the proposed value.
int MainWindowPaneLayout::constrainMinCoordinate(const QSplitter* splitView, int proposedMinimum,
                                                 int /*dividerIndex*/) const {
    if (splitView == m_splitViewInner)
        return panelayout::constrainMinCoordinate(SplitView::Inner, proposedMinimum, false, 0);
    if (splitView == m_splitViewOuter)
        return panelayout::constrainMinCoordinate(SplitView::Outer, proposedMinimum, articleListCollapsed(),
                                                  dividerThickness(m_splitViewInner));
    return proposedMinimum;
}

int MainWindowPaneLayout::constrainMaxCoordinate(const QSplitter* splitView, int proposedMaximum,
                                                 int /*dividerIndex*/) const {
    const SplitView which = splitView == m_splitViewInner   ? SplitView::Inner
                            : splitView == m_splitViewOuter ? SplitView::Outer
                                                            : SplitView::Other;
    return panelayout::constrainMaxCoordinate(which, proposedMaximum);
}

// Runs while the Resize event is still on its way to the splitter: contentsRect() has the new
// width, but sizes() still holds the widths of the last layout. The results plus the divider add
// up to the new width. Only the inner rule needs the old size, to tell growing from shrinking.
void MainWindowPaneLayout::resizeSubviewsWithOldSize(QSplitter* splitView, const QSize& oldSize) {
    if (!splitView || splitView->count() != 2)
        return;
    // A hidden first pane is left to the splitter, which gives the other pane the whole width and
    // keeps the hidden pane's width for when it comes back.
    if (isHiddenPane(splitView))
        return;
    const int width = splitView->contentsRect().width();
    const QList<int> sizes = splitView->sizes();
    if (splitView == m_splitViewOuter) {
        const OuterWidths w = resizeOuter(width, dividerThickness(splitView), sizes[0], sizes[0] <= 0,
                                          dividerThickness(m_splitViewInner));
        splitView->setSizes({w.sourceListWidth, w.rightWidth});
    } else if (splitView == m_splitViewInner) {
        const InnerWidths w =
            resizeInner(width, oldSize.width(), dividerThickness(splitView), sizes[0], sizes[1]);
        splitView->setSizes({w.listWidth, w.articleWidth});
    }
}

void MainWindowPaneLayout::setupSplitViewsInitialLayout() {
    if (!m_splitViewOuter || !m_splitViewInner)
        return;
    // Each later Show event of either splitter tries again, and the request stays pending until
    // both are visible.
    if (!m_splitViewOuter->isVisible() || !m_splitViewInner->isVisible()) {
        m_repairPending = true;
        return;
    }
    m_repairPending = false;
    repairLayout();
}

// The outer splitter goes first because its new widths decide how wide the inner one is, and the
// inner step reads that width afterwards.
void MainWindowPaneLayout::repairLayout() {
    QSplitter* outer = m_splitViewOuter;
    QSplitter* inner = m_splitViewInner;
    if (!layoutNeedsRepair(isHiddenPane(outer), isHiddenPane(inner), outer->sizes().value(0),
                           inner->sizes().value(0)))
        return;
    // Showing a hidden pane and laying the splitter out again brings back the width it was given
    // (restored or last set), which is then raised to the minimum.
    if (outer->count() == 2) {
        outer->widget(0)->show();
        outer->refresh();
        const int sourceListWidth = std::max(outer->sizes().value(0), SourceListMinimumWidth);
        const OuterWidths w = resizeOuter(outer->contentsRect().width(), dividerThickness(outer),
                                          sourceListWidth, false, dividerThickness(inner));
        outer->setSizes({w.sourceListWidth, w.rightWidth});
    }
    if (inner->count() == 2) {
        inner->widget(0)->show();
        inner->refresh();
        const QList<int> sizes = inner->sizes();
        const int width = inner->contentsRect().width();
        // Passing the same width as old and new means no growth, so an article view below 350 is
        // raised at the list's cost. In 849 with a divider of 1, a list of 600 and an article view
        // of 248 become 498 and 350; a list of 100 is first raised to 250 and leaves 598.
        const InnerWidths w = resizeInner(width, width, dividerThickness(inner),
                                          std::max(sizes.value(0), ArticleListMinimumWidth), sizes.value(1));
        inner->setSizes({w.listWidth, w.articleWidth});
    }
}

bool MainWindowPaneLayout::restoreSplitViewStates(const QByteArray& outerState,
                                                  const QByteArray& innerState) {
    if (!m_splitViewOuter || !m_splitViewInner)
        return false;
    // Both restores run before the results are combined, so a refused outer state does not keep
    // the inner one from being restored.
    const bool outerRestored = m_splitViewOuter->restoreState(outerState);
    const bool innerRestored = m_splitViewInner->restoreState(innerState);
    // The saved state carries its own collapsing flag and may carry a rubber-band drag.
    for (QSplitter* splitView : {m_splitViewOuter.data(), m_splitViewInner.data()}) {
        splitView->setChildrenCollapsible(false);
        splitView->setOpaqueResize(true);
    }
    setupSplitViewsInitialLayout();
    return outerRestored && innerRestored;
}

bool MainWindowPaneLayout::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_splitViewOuter || watched == m_splitViewInner) {
        auto* splitView = static_cast<QSplitter*>(watched);
        if (event->type() == QEvent::Resize) {
            // The first resize of a shown splitter has no old size: the splitter lays out its
            // stored sizes itself, and the repair below runs once it is shown.
            const QSize oldSize = static_cast<QResizeEvent*>(event)->oldSize();
            if (oldSize.isValid())
                resizeSubviewsWithOldSize(splitView, oldSize);
        } else if (event->type() == QEvent::Show && m_repairPending) {
            setupSplitViewsInitialLayout();
        }
        // Splitter events are passed on even after handling, so the splitter still does its own
        // resize and show work.
        return false;
    }
    return handleDividerEvent(watched, event);
}

bool MainWindowPaneLayout::handleDividerEvent(QObject* watched, QEvent* event) {
    auto* handle = qobject_cast<QSplitterHandle*>(watched);
    if (!handle || !handle->splitter() || handle->orientation() != Qt::Horizontal)
        return false;
    // Remembers how far into the divider the press landed, so the divider does not jump to the
    // pointer when the drag starts. Pressed at 2, a pointer at x 302 proposes 300. The press
    // itself still reaches the handle.
    if (event->type() == QEvent::MouseButtonPress) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton)
            m_dragOffset = qRound(mouse->position().x());
        return false;
    }
    if (event->type() != QEvent::MouseMove)
        return false;
    auto* mouse = static_cast<QMouseEvent*>(event);
    QSplitter* splitView = handle->splitter();
    const int index = splitView->indexOf(handle);
    if (!(mouse->buttons() & Qt::LeftButton) || splitView->count() != 2 || index != 1)
        return false;
    const QRect contents = splitView->contentsRect();
    const int divider = dividerThickness(splitView);
    const int proposed = splitView->mapFromGlobal(mouse->globalPosition().toPoint()).x() - m_dragOffset;
    const int minimum = constrainMinCoordinate(splitView, contents.left(), index);
    // For an inner splitter 849 wide with a divider of 1, the range is 250 to 849 - 1 - 350 = 498.
    // At a width of 500 the maximum falls to 149, below the minimum, and the position becomes 250.
    const int maximum =
        constrainMaxCoordinate(splitView, contents.left() + contents.width() - divider, index);
    // Where the two limits cross, the left pane's minimum wins.
    const int position = std::max(std::min(proposed, maximum), minimum);
    const int left = position - contents.left();
    splitView->setSizes({left, contents.width() - divider - left});
    // setSizes does not emit this signal, so listeners would miss the drag without it. Returning
    // true then stops the handle from moving the divider a second time by its own rules.
    emit splitView->splitterMoved(position, index);
    return true;
}
