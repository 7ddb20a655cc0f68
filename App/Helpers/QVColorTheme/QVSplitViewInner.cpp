/*
 * Fixes the themed splitter's orientation to horizontal, so panes sit side by side.
 */
#include "QVSplitViewInner.h"

QVSplitViewInner::QVSplitViewInner(QWidget* parent) : QVThemedSplitView(Qt::Horizontal, parent) {}
