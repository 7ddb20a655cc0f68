#pragma once

#include "BookmarkCellLayout.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QString>

class QPainter;
class QVColorThemeManager;

// What one article row shows, read from the store before painting, so painting never reads it.
struct BookmarkCellValue {
    QString title;   // bookmarkcell::titleText
    QString site;    // bookmarkcell::siteText
    QString date;    // bookmarkcell::dateText
    QString preview; // the preview text
    QImage favicon;  // the framed icon, or the framed placeholder
    bool starred = false;
    bool read = false;
};

// Fonts, settings and theme colours shared by every row of the list.
struct BookmarkCellStyle {
    QFont titleFont;
    QFont metaFont;
    int titleLineHeight = 0;
    int metaLineHeight = 0;
    int listHeight = 0;
    bool showFavicons = true;
    QColor headerText, text, hostText, dateText;
    QColor selectedHeaderText, selectedText, selectedHostText, selectedDateText;
    QColor groupText, background, groupBackground, selectionBackground, rowSeparator;
    QImage star;           // selected rows: tinted with the selected date colour
    QImage unselectedStar; // other rows: tinted with the date colour, which their background shows
};

namespace bookmarkcell {

// Fonts and line heights from "BookmarkListFontSize", with the list height and favicon switch; no colours.
BookmarkCellStyle styleWithFonts(qint64 fontSizeSetting, int listHeight, bool showFavicons);
// Fonts from "BookmarkListFontSize", the list height and favicon switch as given, colours from the
// current theme's "BookmarkList" class.
BookmarkCellStyle styleFromTheme(QVColorThemeManager& themes, qint64 fontSizeSetting, int listHeight,
                                 bool showFavicons, const QImage& starTemplate);
// Paints an article row: background or selection, separator, then the cell (at 60 % when read).
void paintArticleRow(QPainter& painter, const QRectF& rect, const BookmarkCellValue& value,
                     const BookmarkCellStyle& style, bool selected);
// Paints a section header row: group background at 80 %, the title centred vertically.
void paintSectionRow(QPainter& painter, const QRectF& rect, const QString& title,
                     const BookmarkCellStyle& style);
// The geometry the painter uses for this value and row rectangle.
BookmarkCellGeometry geometryFor(const QSizeF& size, const BookmarkCellValue& value,
                                 const BookmarkCellStyle& style);

} // namespace bookmarkcell
