#pragma once

#include <QColor>
#include <QImage>

namespace favicons {

// A 22x22 white tile with rounded corners, stroked with `border`, the icon scaled to 16x16 in its
// middle. A null icon gives a null image.
QImage faviconWithBorder(const QImage& icon, const QColor& border);
// The same with the theme's "icon-border-color" of "Sidebar".
QImage faviconWithBorder(const QImage& icon);

} // namespace favicons
