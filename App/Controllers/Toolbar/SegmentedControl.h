#pragma once

#include <QWidget>

class QToolButton;

// Two or more side-by-side momentary segments (the browser's back and forward). A click selects its
// segment for the length of the click signal.
class SegmentedControl : public QWidget {
    Q_OBJECT
public:
    explicit SegmentedControl(int segmentCount, int segmentWidth, QWidget* parent = nullptr);

    int segmentCount() const;
    QToolButton* segment(int index) const;
    bool isEnabledForSegment(int index) const;
    void setEnabledForSegment(int index, bool enabled);
    void setToolTipForSegment(int index, const QString& toolTip);
    void setIconForSegment(int index, const QIcon& icon);
    // -1: none.
    int selectedSegment() const { return m_selected; }
    void setSelectedSegment(int index) { m_selected = index; }

Q_SIGNALS:
    void clicked(SegmentedControl* control);

private:
    QList<QToolButton*> m_segments;
    int m_selected = -1;
};
