/*
 * Builds a whole Qt palette from a handful of theme colours. Sidebar colours serve the window and
 * button roles, BookmarkList colours the list, text and selection roles, and the bevel shades are
 * derived from the window colour. A missing theme or a light one returns early with the desktop's
 * palette.
 */
#include "ColorThemePalette.h"

#include "QVColorTheme.h"

namespace colortheme {

QPalette paletteForTheme(QVColorTheme* theme, const QPalette& desktopPalette) {
    if (!theme || !theme->isDark())
        return desktopPalette;

    // A theme file that lacks a colour still gets a readable dark palette.
    auto color = [theme](const char* key, const char* cls, QRgb fallback) {
        // getColor answers an invalid colour for a missing or unreadable property, which is what
        // selects the fallback. QColor ignores the alpha bits of a QRgb, so the six-digit
        // fallbacks are opaque.
        const QColor c = theme->getColor(QString::fromLatin1(key), QString::fromLatin1(cls));
        return c.isValid() ? c : QColor(fallback);
    };
    const QColor window = color("background-color", "Sidebar", 0x2b2b2e);
    const QColor windowText = color("text-color", "Sidebar", 0xdcdcdc);
    const QColor base = color("background-color", "BookmarkList", 0x1f1f22);
    const QColor alternateBase = color("group-background-color", "BookmarkList", 0x29292c);
    const QColor text = color("header-text-color", "BookmarkList", 0xe6e6e6);
    const QColor highlight = color("selection-background-color", "BookmarkList", 0x3a6fc4);
    const QColor highlightedText = color("selected-header-text-color", "BookmarkList", 0xffffff);
    const QColor secondaryText = color("date-text-color", "BookmarkList", 0x8e8e93);

    QPalette palette;
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, windowText);
    palette.setColor(QPalette::Base, base);
    palette.setColor(QPalette::AlternateBase, alternateBase);
    palette.setColor(QPalette::Text, text);
    // The factors are percentages of the colour's brightness: 115 makes a button 15 % brighter
    // than the window, while darker(130) divides the brightness by 1.3.
    palette.setColor(QPalette::Button, window.lighter(115));
    palette.setColor(QPalette::ButtonText, windowText);
    palette.setColor(QPalette::BrightText, Qt::white);
    palette.setColor(QPalette::Highlight, highlight);
    palette.setColor(QPalette::HighlightedText, highlightedText);
    palette.setColor(QPalette::ToolTipBase, alternateBase);
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::PlaceholderText, secondaryText);
    palette.setColor(QPalette::Link, highlight.lighter(140));
    palette.setColor(QPalette::LinkVisited, highlight.lighter(120));
    palette.setColor(QPalette::Light, window.lighter(160));
    palette.setColor(QPalette::Midlight, window.lighter(130));
    palette.setColor(QPalette::Mid, window.darker(130));
    palette.setColor(QPalette::Dark, window.darker(160));
    palette.setColor(QPalette::Shadow, Qt::black);
    // setColor without a group writes the active, inactive and disabled groups alike, so these
    // disabled colours must come after the general ones or they would be overwritten.
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, secondaryText);
    // A selection in a disabled view takes a shade of the window instead of the theme's highlight
    // colour.
    palette.setColor(QPalette::Disabled, QPalette::Highlight, window.lighter(140));
    return palette;
}

} // namespace colortheme
