#pragma once

#include <QWidget>

// The thin load-progress bar of the in-app browser. It hides itself once the load is complete.
class QVLoadProgressIndicator : public QWidget {
    Q_OBJECT
    Q_PROPERTY(double doubleValue READ doubleValue WRITE setDoubleValue NOTIFY doubleValueChanged)
public:
    explicit QVLoadProgressIndicator(QWidget* parent = nullptr);

    double doubleValue() const { return m_doubleValue; }
    // 0 to 1; at 1.0 or more the bar hides, below it shows.
    void setDoubleValue(double value);

    QSize sizeHint() const override { return {100, 3}; }

Q_SIGNALS:
    void doubleValueChanged(double value);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double m_doubleValue = 0.0;
};
