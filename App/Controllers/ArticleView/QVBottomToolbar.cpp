/*
 * Lays out a strip with a single label across its width and fills its background with the
 * palette's button colour.
 */
#include "QVBottomToolbar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

QVBottomToolbar::QVBottomToolbar(QWidget* parent) : QWidget(parent), m_linkInfoTextField(new QLabel(this)) {
    setObjectName(QStringLiteral("bottomToolbar"));
    m_linkInfoTextField->setObjectName(QStringLiteral("linkInfoTextField"));
    // QLabel would otherwise guess the format and could render an address that contains tags as
    // rich text.
    m_linkInfoTextField->setTextFormat(Qt::PlainText);
    // A long address is cut in the middle rather than widening the pane.
    m_linkInfoTextField->setMinimumWidth(0);
    m_linkInfoTextField->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 3, 8, 3);
    layout->addWidget(m_linkInfoTextField);
    // Clicks and hovering go to whatever lies under the strip.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void QVBottomToolbar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Button));
}
