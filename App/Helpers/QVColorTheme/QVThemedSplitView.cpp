/*
 * Looks up the divider colour by the subclass's theme class and creates handles that ask this view
 * for it whenever they paint.
 */
#include "QVThemedSplitView.h"

#include "QVColorThemeManager.h"
#include "QVSplitViewHandle.h"

QVThemedSplitView::QVThemedSplitView(Qt::Orientation orientation, QWidget* parent)
    : QSplitter(orientation, parent) {}

QColor QVThemedSplitView::dividerColor() const {
    return QVColorThemeManager::sharedManager().colorForKey(QStringLiteral("divider-color"), themeClass());
}

QSplitterHandle* QVThemedSplitView::createHandle() {
    return new QVSplitViewHandle(orientation(), this);
}
