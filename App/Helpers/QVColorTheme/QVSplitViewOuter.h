/*
 * A concrete themed splitter whose divider colour is looked up under the theme class
 * "SplitViewOuter".
 */
#pragma once

#include "QVThemedSplitView.h"

class QVSplitViewOuter : public QVThemedSplitView {
    Q_OBJECT
public:
    explicit QVSplitViewOuter(QWidget* parent = nullptr);
    QString themeClass() const override { return QStringLiteral("SplitViewOuter"); }
};
