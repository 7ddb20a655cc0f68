#pragma once

#include <QWidget>

// A plain view filled with the control colour: the background of the tags bar.
class QVTagView : public QWidget {
public:
    explicit QVTagView(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};
