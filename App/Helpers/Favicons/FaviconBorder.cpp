/*
 * Draws a site icon onto a small framed tile, taking the frame colour from the caller or the
 * theme.
 */
#include "FaviconBorder.h"

#include "QVColorThemeManager.h"

#include <QPainter>
#include <QPainterPath>

namespace favicons {

QImage faviconWithBorder(const QImage& icon, const QColor& border) {
    if (icon.isNull())
        return QImage();
    QImage framed(22, 22, QImage::Format_ARGB32_Premultiplied);
    framed.fill(Qt::transparent);
    QPainter painter(&framed);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath tile;
    // The half-pixel inset puts the one-pixel stroke exactly on the outermost pixels, 0 to 1 and
    // 21 to 22.
    tile.addRoundedRect(QRectF(0.5, 0.5, 21.0, 21.0), 1.0, 1.0);
    painter.fillPath(tile, Qt::white);
    // An invalid colour falls back to light grey.
    painter.setPen(QPen(border.isValid() ? border : QColor(Qt::lightGray), 1.0));
    painter.drawPath(tile);
    // Leaves (22 - 16) / 2 = 3 pixels on each side.
    painter.drawImage(QRectF(3, 3, 16, 16), icon);
    return framed;
}

QImage faviconWithBorder(const QImage& icon) {
    return faviconWithBorder(icon, QVColorThemeManager::sharedManager().colorForKey(
                                       QStringLiteral("icon-border-color"), QStringLiteral("Sidebar")));
}

} // namespace favicons
