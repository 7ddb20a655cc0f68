/*
 * Computes the rectangles of an article cell and the texts it shows, without painting. Measuring
 * comes first: the date and title are measured at contentWidth, and the results go into
 * layoutBookmarkCell. The row height should come from articleRowHeight with the same line heights,
 * because the layout hangs the title from the top and the preview from the bottom and does not
 * check that they fit.
 */
#include "BookmarkCellLayout.h"

#include "DateUtilities.h"
#include "HTMLText.h"

#include <QRegularExpression>
#include <QLocale>
#include <QTextLayout>
#include <cmath>

namespace bookmarkcell {

// Must stay equal to the content width in layoutBookmarkCell, or titles are measured at one width
// and drawn at another. A 300 wide cell gives 258 with favicons and 280 without.
qreal contentWidth(qreal cellWidth, bool showFavicons) {
    return cellWidth - (showFavicons ? 32 : 10) - 10;
}

int articleRowHeight(int listHeight, int titleLineHeight, int metaLineHeight) {
    if (listHeight == 0)
        return metaLineHeight + titleLineHeight + 12;
    // With listHeight 2, a title line of 18 and a meta line of 15 this is 3 * 15 + 18 + 18 = 81. A
    // one-line title then ends at 39 and two preview lines run from 43 to 73; a two-line title
    // ends at 57 and one preview line starts at 58.
    return (listHeight + 1) * metaLineHeight + titleLineHeight + 18;
}

BookmarkCellGeometry layoutBookmarkCell(const BookmarkCellMetrics& m) {
    BookmarkCellGeometry g;
    const qreal W = m.size.width();
    const qreal H = m.size.height();
    const qreal tH = m.titleLineHeight;
    const qreal mH = m.metaLineHeight;
    const qreal left = m.showFavicons ? 32 : 10;
    g.content = QRectF(left, 6, W - left - 10, H - 12);
    const qreal w = g.content.width();

    g.faviconHidden = !m.showFavicons;
    g.favicon = QRectF((left - FaviconSize) / 2.0, 6, FaviconSize, FaviconSize);

    // Top line: the date right-aligned, the star left of it, the site in the rest.
    const qreal dW = std::round(m.dateTextSize.width()) + 1;
    const qreal dH = std::round(m.dateTextSize.height());
    g.date = QRectF(left + w - dW, 6 + mH - dH, dW, dH);
    // In a 300 wide cell with a 42 wide date, the date starts at 248, the star covers 232 to 244
    // and the host ends at 232, whether or not a star is drawn.
    g.star = QRectF(g.date.x() - 16, g.date.bottom() - 2 - StarSize, StarSize, StarSize);
    g.host = QRectF(left, 6, w - dW - 16, mH);

    // Title under the top line, at most two lines and only one when the row has no room to spare.
    g.titleLines = m.listHeight >= 1 && m.titleTextLines >= 2 ? 2 : 1;
    g.title = QRectF(left, 6 + mH, w, tH * g.titleLines);

    // Preview lines fill the bottom.
    g.previewLines = m.listHeight + 1 - g.titleLines;
    g.previewHidden = g.previewLines <= 0;
    if (!g.previewHidden) {
        const qreal height = g.previewLines * mH;
        g.preview = QRectF(left, H - 8 - height, w, height);
    }
    return g;
}

namespace {
// Lays the text out in lines of the width; returns the line count and the used size.
int layOut(const QString& text, qreal width, const QFont& font, QSizeF* used) {
    if (text.isEmpty()) {
        if (used)
            *used = QSizeF();
        return 0;
    }
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    int lines = 0;
    qreal height = 0, widest = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // The width has to be set before the line's height and natural width are read, as it
        // decides where the text breaks.
        line.setLineWidth(width);
        line.setPosition(QPointF(0, height));
        height += line.height();
        widest = std::max(widest, line.naturalTextWidth());
        ++lines;
    }
    layout.endLayout();
    if (used)
        *used = QSizeF(widest, height);
    return lines;
}
} // namespace

int linesOfString(const QString& text, qreal width, const QFont& font) {
    return width > 0 ? layOut(text, width, font, nullptr) : 0;
}

// Only the width limits the text; the height is not used. An empty text or a width of 0 gives the
// default QSizeF, which is -1 by -1.
QSizeF sizeOfString(const QString& text, const QSizeF& size, const QFont& font) {
    QSizeF used;
    if (size.width() > 0)
        layOut(text, size.width(), font, &used);
    return used;
}

QString titleText(const QString& title) {
    return html::titleText(title);
}

QString feedTitleText(const QString& title, bool renamed) {
    return renamed ? title : titleText(title);
}

QString siteText(bool isFeedStory, const QString& feedTitle, bool feedRenamed, const QString& urlDomain) {
    return isFeedStory ? feedTitleText(feedTitle, feedRenamed) : urlDomain;
}

bool dateIsToday(const QDateTime& date, const QDateTime& now) {
    return date.isValid() && date.toLocalTime().date() == now.toLocalTime().date();
}

// The locale's short time without seconds (the C locale's short format has them).
static QString timeOfDayFormat(const QLocale& locale) {
    static const QRegularExpression seconds(QStringLiteral("[:.,]?s+(\\.z+)?"));
    QString format = locale.timeFormat(QLocale::ShortFormat);
    format.remove(seconds);
    format = format.trimmed();
    // "h:mm:ss AP" has become "h:mm AP" by now and is kept; a format without minutes gives way to
    // 24-hour time.
    return format.contains(QLatin1Char('m')) ? format : QStringLiteral("HH:mm");
}

QString dateText(const QDateTime& date, const QDateTime& now, const QLocale& locale) {
    if (!date.isValid())
        return QStringLiteral("-");
    if (dateIsToday(date, now))
        return locale.toString(date.toLocalTime().time(), timeOfDayFormat(locale));
    const QString age = dates::relativeDate(date, now);
    return age.isEmpty() ? QStringLiteral("-") : age;
}

} // namespace bookmarkcell
