#pragma once

#include <QObject>
#include <QPointer>
#include <QSize>

#include <QSplitter>

// Sizes the main window's panes in its two split views: the outer one holds the source list and the
// inner split view, the inner one the article list and the article view. Attached to both splitters
// (which it watches through event filters), it keeps the pane minimums, constrains divider drags,
// shares out window resizes and repairs a restored layout. The main window controller owns it.
class MainWindowPaneLayout : public QObject {
    Q_OBJECT
public:
    MainWindowPaneLayout(QSplitter* splitViewOuter, QSplitter* splitViewInner, QObject* parent = nullptr);

    QSplitter* splitViewOuter() const { return m_splitViewOuter; }
    QSplitter* splitViewInner() const { return m_splitViewInner; }

    // Puts the minimum widths and stretch factors on the current panes and watches the dividers.
    // Done on attaching; call again after replacing a pane.
    void applyMinimumWidths();

    // Where a divider may go, for the coordinate range the splitter proposes.
    int constrainMinCoordinate(const QSplitter* splitView, int proposedMinimum, int dividerIndex) const;
    int constrainMaxCoordinate(const QSplitter* splitView, int proposedMaximum, int dividerIndex) const;

    // Shares out a change of the splitter's width (its new size is already set).
    void resizeSubviewsWithOldSize(QSplitter* splitView, const QSize& oldSize);

    // Shows hidden first panes and widens panes below their minimums. Before the splitters are
    // shown their widths mean nothing yet, so the repair then waits for them to be shown.
    void setupSplitViewsInitialLayout();

    // Restores both splitters from saved states, then repairs the layout. False when a state was
    // refused (that splitter keeps its layout).
    bool restoreSplitViewStates(const QByteArray& outerState, const QByteArray& innerState);

    // The width of the divider after the split view's first pane.
    static int dividerThickness(const QSplitter* splitView);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool handleDividerEvent(QObject* watched, QEvent* event);
    bool articleListCollapsed() const;
    void repairLayout();

    QPointer<QSplitter> m_splitViewOuter;
    QPointer<QSplitter> m_splitViewInner;
    bool m_repairPending = false;
    int m_dragOffset = 0;
};
