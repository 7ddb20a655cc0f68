#pragma once

#include <QWidget>

class QLabel;

// The strip at the bottom of the article pane that shows where the link under the mouse goes.
class QVBottomToolbar : public QWidget {
    Q_OBJECT
public:
    explicit QVBottomToolbar(QWidget* parent = nullptr);

    QLabel* linkInfoTextField() const { return m_linkInfoTextField; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* m_linkInfoTextField;
};
