/*
 * Draws small icons from other images: a tinted copy, a favicon framed on a white tile, or a
 * square picture with an overlay. The framing and overlay functions come in pairs, where the short
 * form looks up the screen's pixel ratio and hands over to the long one. The long forms paint in
 * points on a transparent canvas that already carries its ratio, so their coordinates stay the
 * same on screens of different density.
 */
#include "ImageFilters.h"

#include "QVColorThemeManager.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QtMath>

namespace imagefilters {

namespace {

qreal screenRatio() {
    return qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
}

// A transparent canvas of `side` points square at `ratio` pixels per point.
QImage canvas(int side, qreal ratio) {
    // Rounded up so that a fraction of a pixel is not cut off: 22 points at ratio 1.25 are 27.5,
    // which gives 28 pixels.
    const int pixels = qCeil(side * ratio);
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    // A new QImage has undefined pixels until it is filled.
    image.fill(Qt::transparent);
    return image;
}

} // namespace

QImage imageTintedWithColor(const QImage& image, const QColor& colour) {
    if (image.isNull())
        return QImage();
    QImage tinted(image.size(), QImage::Format_ARGB32_Premultiplied);
    tinted.setDevicePixelRatio(image.devicePixelRatio());
    QPainter painter(&tinted);
    // Source copies the alpha too, so the unset pixels of the new image cannot show through.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(QPointF(0, 0), image);
    // SourceAtop keeps the alpha already drawn: a half-covered edge pixel takes the colour but
    // stays half covered.
    painter.setCompositionMode(QPainter::CompositionMode_SourceAtop);
    painter.fillRect(QRectF(QPointF(0, 0), image.deviceIndependentSize()), colour);
    return tinted;
}

QImage faviconWithBorder(const QImage& favicon) {
    return faviconWithBorder(favicon, screenRatio());
}

QImage faviconWithBorder(const QImage& favicon, qreal devicePixelRatio) {
    if (favicon.isNull())
        return QImage();
    const QColor border = QVColorThemeManager::sharedManager().colorForKey(
        QStringLiteral("icon-border-color"), QStringLiteral("Sidebar"));
    QImage framed = canvas(22, devicePixelRatio);
    QPainter painter(&framed);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath tile;
    // The half-point inset centres the 1-point stroke on the outermost point of the tile (0 to 1
    // and 21 to 22); at 0 half of it would be clipped.
    tile.addRoundedRect(QRectF(0.5, 0.5, 21.0, 21.0), 1.0, 1.0);
    painter.fillPath(tile, Qt::white);
    // A theme without the colour still gets a visible edge.
    painter.setPen(QPen(border.isValid() ? border : QColor(Qt::lightGray), 1.0));
    painter.drawPath(tile);
    painter.drawImage(QRectF(3, 3, 16, 16), favicon);
    return framed;
}

QImage imageCompositedWithImage(const QImage& image, const QImage& overlay) {
    return imageCompositedWithImage(image, overlay, screenRatio());
}

QImage imageCompositedWithImage(const QImage& image, const QImage& overlay, qreal devicePixelRatio) {
    if (image.isNull())
        return QImage();
    const int side = 48;
    QImage composited = canvas(side, devicePixelRatio);
    QPainter painter(&composited);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(QRectF(0, 0, side, side), image);
    if (!overlay.isNull()) {
        // Back to blending, since Source would let the overlay's transparent parts erase the image
        // beneath.
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        const QSizeF size = overlay.deviceIndependentSize();
        // A 16 x 16 overlay lands at x 32, y 31, so it ends at 48 across and 47 down.
        painter.drawImage(QRectF(QPointF(side - size.width(), side - 1 - size.height()), size), overlay);
    }
    return composited;
}

} // namespace imagefilters
