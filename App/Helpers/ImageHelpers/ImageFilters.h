#pragma once

#include <QColor>
#include <QImage>

// Images drawn from other images for the lists, the favicon views and the share buttons. Each
// result is a new image; the argument is left as it was. A null image in gives a null image out.
namespace imagefilters {

// The image's own pixels and ratio, every opaque part in `colour`: where the image is
// transparent it stays so, partly transparent parts keep their coverage.
QImage imageTintedWithColor(const QImage& image, const QColor& colour);

// A 22 x 22 white tile, stroked with the theme's current "icon-border-color" of "Sidebar", with
// the favicon at 16 x 16 three points in. The colour is read on every call, so a theme change
// shows at the next request. Drawn at the screen's pixel ratio unless one is given.
QImage faviconWithBorder(const QImage& favicon);
QImage faviconWithBorder(const QImage& favicon, qreal devicePixelRatio);

// The image over a 48 x 48 square, the overlay at its own size in the bottom-right corner, one
// point above the bottom edge.
QImage imageCompositedWithImage(const QImage& image, const QImage& overlay);
QImage imageCompositedWithImage(const QImage& image, const QImage& overlay, qreal devicePixelRatio);

} // namespace imagefilters
