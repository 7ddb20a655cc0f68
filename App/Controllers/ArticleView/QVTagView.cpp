/*
 * Fills just the area being repainted with the palette's button colour.
 */
#include "QVTagView.h"

#include <QPainter>
#include <QPaintEvent>

QVTagView::QVTagView(QWidget* parent) : QWidget(parent) {}

void QVTagView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.fillRect(event->rect(), palette().color(QPalette::Button));
}
