#pragma once

#include <QPushButton>

// A button that shows but never takes the mouse: clicks reach whatever lies beneath it. It can
// still be enabled and disabled, which only changes how it looks.
class QVDisabledButton : public QPushButton {
    Q_OBJECT
public:
    explicit QVDisabledButton(QWidget* parent = nullptr);
    explicit QVDisabledButton(const QString& text, QWidget* parent = nullptr);
};
