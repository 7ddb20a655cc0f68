/*
 * Fixes the themed splitter's orientation to horizontal, so panes sit side by side.
 */
#include "QVSplitViewOuter.h"

QVSplitViewOuter::QVSplitViewOuter(QWidget* parent) : QVThemedSplitView(Qt::Horizontal, parent) {}
