/*
 * Appends entries to a combo box: a title with an icon, a title with a number as its data, or a
 * separator. A null combo box is ignored.
 */
#include "PopUpButtonAdditions.h"

#include <QComboBox>
#include <QIcon>
#include <QPixmap>

namespace popupbuttonadditions {

void addItemWithTitle(QComboBox* popUp, const QString& title, QImage& image) {
    if (!popUp)
        return;
    if (!image.isNull()) {
        const qreal ratio = image.devicePixelRatio();
        // Scaled in pixels, then marked with the ratio again: at ratio 2 the image becomes 32 x 32
        // pixels that show as 16 x 16 points. The proportions are not kept.
        image = image.scaled(QSize(16, 16) * ratio, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        image.setDevicePixelRatio(ratio);
    }
    // A null image still adds the title, with an empty icon.
    popUp->addItem(image.isNull() ? QIcon() : QIcon(QPixmap::fromImage(image)), title);
}

void addItemWithTag(QComboBox* popUp, const QString& title, qint32 tag) {
    if (popUp)
        popUp->addItem(title, tag);
}

void addSeparatorItem(QComboBox* popUp) {
    if (popUp)
        popUp->insertSeparator(popUp->count());
}

} // namespace popupbuttonadditions
