/*
 * Lays out a row of tool buttons that report their clicks through one shared signal. The index
 * setters and getters go through segment(), so an index outside the row does nothing or reads as
 * disabled.
 */
#include "SegmentedControl.h"

#include <QHBoxLayout>
#include <QToolButton>

SegmentedControl::SegmentedControl(int segmentCount, int segmentWidth, QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (int i = 0; i < segmentCount; ++i) {
        auto* button = new QToolButton(this);
        button->setObjectName(QStringLiteral("segment%1").arg(i));
        button->setAutoRaise(true);
        button->setFocusPolicy(Qt::NoFocus);
        button->setFixedWidth(segmentWidth);
        connect(button, &QToolButton::clicked, this, [this, i] {
            // The index is set before the signal and cleared after it, so a listener has to read
            // selectedSegment() inside its slot; a queued one would find -1.
            m_selected = i;
            Q_EMIT clicked(this);
            m_selected = -1; // momentary
        });
        layout->addWidget(button);
        m_segments.append(button);
    }
}

int SegmentedControl::segmentCount() const {
    return int(m_segments.size());
}

QToolButton* SegmentedControl::segment(int index) const {
    // value() returns null for an index out of range, and the methods below rely on that.
    return m_segments.value(index);
}

bool SegmentedControl::isEnabledForSegment(int index) const {
    QToolButton* button = segment(index);
    return button && button->isEnabled();
}

void SegmentedControl::setEnabledForSegment(int index, bool enabled) {
    if (QToolButton* button = segment(index))
        button->setEnabled(enabled);
}

void SegmentedControl::setToolTipForSegment(int index, const QString& toolTip) {
    if (QToolButton* button = segment(index))
        button->setToolTip(toolTip);
}

void SegmentedControl::setIconForSegment(int index, const QIcon& icon) {
    if (QToolButton* button = segment(index))
        button->setIcon(icon);
}
