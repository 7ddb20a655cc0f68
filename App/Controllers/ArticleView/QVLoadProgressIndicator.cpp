/*
 * Draws a thin bar whose coloured part grows with a fraction; setting the fraction also decides
 * whether the bar is visible.
 */
#include "QVLoadProgressIndicator.h"

#include "QVColorThemeManager.h"

#include <QPainter>

QVLoadProgressIndicator::QVLoadProgressIndicator(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("loadProgressIndicator"));
    setFixedHeight(3);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setVisible(false);
}

void QVLoadProgressIndicator::setDoubleValue(double value) {
    const bool changed = value != m_doubleValue;
    m_doubleValue = value;
    // The signal needs a real change, but repainting and visibility follow every call: 0.0 on a
    // new bar emits nothing and still shows it.
    if (changed)
        Q_EMIT doubleValueChanged(value);
    update();
    setVisible(value < 1.0);
}

void QVLoadProgressIndicator::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0, 0, 0, 77));
    QColor bar = QVColorThemeManager::sharedManager().colorForKey(QStringLiteral("background-color"),
                                                                  QStringLiteral("Sidebar"));
    if (!bar.isValid())
        bar = palette().color(QPalette::Highlight);
    // Only the painted value is limited: at a width of 100, 0.25 fills 25 pixels.
    const double fraction = qBound(0.0, m_doubleValue, 1.0);
    painter.fillRect(QRectF(0, 1, width() * fraction, height() - 1), bar);
}
