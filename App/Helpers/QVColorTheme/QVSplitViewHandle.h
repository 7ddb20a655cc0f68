#pragma once

#include <QSplitterHandle>

class QVThemedSplitView;

// Paints the divider in its split view's theme colour (the style's own look without a theme).
class QVSplitViewHandle : public QSplitterHandle {
    Q_OBJECT
public:
    QVSplitViewHandle(Qt::Orientation orientation, QVThemedSplitView* parent);

protected:
    void paintEvent(QPaintEvent* event) override;
};
