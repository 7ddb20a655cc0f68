/*
 * Fills the handle with the divider colour its split view reports at paint time, or leaves the
 * drawing to the style when that colour is invalid.
 */
#include "QVSplitViewHandle.h"

#include "QVThemedSplitView.h"

#include <QPainter>

QVSplitViewHandle::QVSplitViewHandle(Qt::Orientation orientation, QVThemedSplitView* parent)
    : QSplitterHandle(orientation, parent) {}

void QVSplitViewHandle::paintEvent(QPaintEvent* event) {
    const QColor color = static_cast<const QVThemedSplitView*>(splitter())->dividerColor();
    if (!color.isValid()) {
        QSplitterHandle::paintEvent(event);
        return;
    }
    QPainter(this).fillRect(rect(), color);
}
