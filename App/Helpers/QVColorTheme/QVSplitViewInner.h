/*
 * A concrete themed splitter whose divider colour is looked up under the theme class
 * "SplitViewInner".
 */
#pragma once

#include "QVThemedSplitView.h"

class QVSplitViewInner : public QVThemedSplitView {
    Q_OBJECT
public:
    explicit QVSplitViewInner(QWidget* parent = nullptr);
    QString themeClass() const override { return QStringLiteral("SplitViewInner"); }
};
