/*
 * Draws the stored pixmap over the whole widget at the current opacity; a changed opacity
 * schedules a repaint and then emits the signal, so a property animation can drive a fade.
 */
#include "SnapshotLayer.h"

#include <QPainter>

SnapshotLayer::SnapshotLayer(const QPixmap& contents, QWidget* parent)
    : QWidget(parent), m_contents(contents) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
}

void SnapshotLayer::setOpacity(qreal opacity) {
    if (qFuzzyCompare(opacity, m_opacity))
        return;
    m_opacity = opacity;
    update();
    emit opacityChanged(opacity);
}

void SnapshotLayer::paintEvent(QPaintEvent*) {
    if (m_contents.isNull() || m_opacity <= 0.0)
        return;
    QPainter painter(this);
    painter.setOpacity(m_opacity);
    painter.drawPixmap(rect(), m_contents);
}
