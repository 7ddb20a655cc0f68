/*
 * Paints article and section rows from values and styles prepared beforehand. A style carries the
 * fonts, line heights, colours and tinted stars; for an article row geometryFor measures the texts
 * with it, has layoutBookmarkCell place them, and paintArticleRow draws into the resulting
 * rectangles. Both row functions save and restore the painter's state, so the opacity, origin,
 * font and pen they set do not reach the next row.
 */
#include "BookmarkCellPainter.h"

#include "FontLineHeight.h"
#include "ImageFilters.h"
#include "QVColorThemeManager.h"

#include <QPainter>
#include <QTextOption>

namespace bookmarkcell {

namespace {

const QString ThemeClass = QStringLiteral("BookmarkList");

void drawSeparator(QPainter& painter, const QRectF& rect, const QColor& colour) {
    painter.setPen(QPen(colour, 1.0));
    // Half a unit above the bottom edge, a pen 1 wide fills just the last unit of the row: with
    // the bottom at 45 the line is centred on 44.5 and covers 44 to 45.
    painter.drawLine(QPointF(rect.left(), rect.bottom() - 0.5), QPointF(rect.right(), rect.bottom() - 0.5));
}

void drawText(QPainter& painter, const QRectF& rect, const QString& text, const QFont& font,
              const QColor& colour, Qt::Alignment alignment, bool wrap) {
    // The font is set before the text is elided, since fontMetrics() measures with the painter's
    // current font. Font and pen are set outside the save() below and stay changed on return; the
    // callers' own restore undoes them.
    painter.setFont(font);
    painter.setPen(colour);
    QTextOption option(alignment);
    option.setWrapMode(wrap ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
    const QString shown =
        wrap ? text : painter.fontMetrics().elidedText(text, Qt::ElideRight, int(rect.width()));
    painter.save();
    // Wrapped text is not elided, so the clip is what cuts off the lines that do not fit.
    painter.setClipRect(rect);
    painter.drawText(rect, shown, option);
    painter.restore();
}

} // namespace

BookmarkCellStyle styleWithFonts(qint64 fontSizeSetting, int listHeight, bool showFavicons) {
    BookmarkCellStyle style;
    style.titleFont = fontlineheight::bookmarkListTitleFont(fontSizeSetting);
    style.metaFont = fontlineheight::bookmarkListMetaFont(fontSizeSetting);
    style.titleLineHeight = fontlineheight::lineHeightForFont(style.titleFont);
    style.metaLineHeight = fontlineheight::lineHeightForFont(style.metaFont);
    style.listHeight = listHeight;
    style.showFavicons = showFavicons;
    return style;
}

BookmarkCellStyle styleFromTheme(QVColorThemeManager& themes, qint64 fontSizeSetting, int listHeight,
                                 bool showFavicons, const QImage& starTemplate) {
    BookmarkCellStyle style = styleWithFonts(fontSizeSetting, listHeight, showFavicons);
    const auto colour = [&](const char* key) { return themes.colorForKey(QLatin1String(key), ThemeClass); };
    style.headerText = colour("header-text-color");
    style.selectedHeaderText = colour("selected-header-text-color");
    style.text = colour("text-color");
    style.selectedText = colour("selected-text-color");
    style.hostText = colour("host-text-color");
    style.selectedHostText = colour("selected-host-text-color");
    style.dateText = colour("date-text-color");
    style.selectedDateText = colour("selected-date-text-color");
    style.groupText = colour("group-text-color");
    style.background = colour("background-color");
    style.groupBackground = colour("group-background-color");
    style.selectionBackground = colour("selection-background-color");
    style.rowSeparator = colour("row-separator-color");
    // The tints use the date colours, so they come after those are read. Both stars are made here
    // so that painting a row needs no tinting.
    style.star = imagefilters::imageTintedWithColor(starTemplate, style.selectedDateText);
    style.unselectedStar = imagefilters::imageTintedWithColor(starTemplate, style.dateText);
    return style;
}

BookmarkCellGeometry geometryFor(const QSizeF& size, const BookmarkCellValue& value,
                                 const BookmarkCellStyle& style) {
    BookmarkCellMetrics metrics;
    metrics.size = size;
    metrics.titleLineHeight = style.titleLineHeight;
    metrics.metaLineHeight = style.metaLineHeight;
    metrics.listHeight = style.listHeight;
    metrics.showFavicons = style.showFavicons;
    const qreal width = contentWidth(size.width(), style.showFavicons);
    metrics.dateTextSize = sizeOfString(value.date, QSizeF(width, size.height()), style.metaFont);
    // With listHeight 0 the layout gives the title one line whatever its length, so it need not be
    // measured.
    metrics.titleTextLines = style.listHeight >= 1 ? linesOfString(value.title, width, style.titleFont) : 1;
    return layoutBookmarkCell(metrics);
}

void paintArticleRow(QPainter& painter, const QRectF& rect, const BookmarkCellValue& value,
                     const BookmarkCellStyle& style, bool selected) {
    painter.save();
    painter.fillRect(rect, selected ? style.selectionBackground : style.background);
    drawSeparator(painter, rect, style.rowSeparator);
    // The background was filled in the painter's coordinates; the geometry below is in the cell's
    // own, hence the move of the origin.
    painter.translate(rect.topLeft());
    // Set after the background and separator, so that only the cell's contents fade.
    if (value.read)
        painter.setOpacity(0.6);
    const BookmarkCellGeometry g = geometryFor(rect.size(), value, style);
    if (!g.faviconHidden && !value.favicon.isNull())
        painter.drawImage(g.favicon, value.favicon);
    const QImage& star = selected ? style.star : style.unselectedStar;
    if (value.starred && !star.isNull())
        painter.drawImage(g.star, star);
    drawText(painter, g.host, value.site, style.metaFont, selected ? style.selectedHostText : style.hostText,
             Qt::AlignLeft | Qt::AlignTop, false);
    drawText(painter, g.date, value.date, style.metaFont, selected ? style.selectedDateText : style.dateText,
             Qt::AlignRight | Qt::AlignTop, false);
    // A one-line title is elided; with two lines it wraps, and what goes beyond the second line is
    // clipped without an ellipsis.
    drawText(painter, g.title, value.title, style.titleFont,
             selected ? style.selectedHeaderText : style.headerText, Qt::AlignLeft | Qt::AlignTop,
             g.titleLines > 1);
    if (!g.previewHidden)
        drawText(painter, g.preview, value.preview, style.metaFont,
                 selected ? style.selectedText : style.text, Qt::AlignLeft | Qt::AlignTop, true);
    painter.restore();
}

void paintSectionRow(QPainter& painter, const QRectF& rect, const QString& title,
                     const BookmarkCellStyle& style) {
    painter.save();
    painter.setOpacity(0.8);
    painter.fillRect(rect, style.groupBackground);
    drawSeparator(painter, rect, style.rowSeparator);
    // Back to full before the title, so that only the background and separator are see-through.
    painter.setOpacity(1.0);
    // In a row 30 high with a title line of 18, top below is 30 - (6 + 1) - 18 = 5, where the
    // exact centre would be 6.
    const qreal tH = style.titleLineHeight;
    // Vertically centred, one point higher.
    const qreal top = rect.height() - (std::ceil((rect.height() - tH) * 0.5) + 1) - tH;
    drawText(painter, QRectF(rect.left() + 10, rect.top() + top, rect.width() - 20, tH), title,
             style.titleFont, style.groupText, Qt::AlignLeft | Qt::AlignVCenter, false);
    painter.restore();
}

} // namespace bookmarkcell
