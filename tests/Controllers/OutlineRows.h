#pragma once

#include "ManagedObject.h"
#include "ServicesOutlineViewController.h"

#include <QAbstractItemView>
#include <QModelIndex>
#include <QTest>

// The source list's row showing the object, searched through every level the outline shows.
inline QModelIndex outlineRowOf(const ServicesOutlineViewController* outline, const ManagedObject* object,
                                const QModelIndex& parent = QModelIndex()) {
    for (int r = 0; r < outline->rowCount(parent); ++r) {
        const QModelIndex index = outline->index(r, 0, parent);
        if (index.data(ServicesOutlineViewController::RepresentedObjectRole).value<quintptr>() ==
            quintptr(object))
            return index;
        if (const QModelIndex found = outlineRowOf(outline, object, index); found.isValid())
            return found;
    }
    return QModelIndex();
}

// Clicks the middle of the row, scrolled into view first, as the user does.
inline void clickRow(QAbstractItemView* view, const QModelIndex& index) {
    view->scrollTo(index);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, view->visualRect(index).center());
}
