#pragma once

#include <QImage>
#include <QString>

class QComboBox;

// Items a pop-up list is built from, one call each. Items carry no action of their own.
namespace popupbuttonadditions {

// The image is made 16 x 16 in place (the caller's image changes too), then shown beside the
// title.
void addItemWithTitle(QComboBox* popUp, const QString& title, QImage& image);
// The tag is the item's data (Qt::UserRole).
void addItemWithTag(QComboBox* popUp, const QString& title, qint32 tag);
void addSeparatorItem(QComboBox* popUp);

} // namespace popupbuttonadditions
