#pragma once

#include <QColor>
#include <QSplitter>

// A splitter whose handles are filled with the theme colour "divider-color" of its theme class.
class QVThemedSplitView : public QSplitter {
    Q_OBJECT
public:
    explicit QVThemedSplitView(Qt::Orientation orientation, QWidget* parent = nullptr);

    virtual QString themeClass() const = 0;
    // Read from the current theme each time, so a theme change shows at the next repaint.
    QColor dividerColor() const;

protected:
    QSplitterHandle* createHandle() override;
};
