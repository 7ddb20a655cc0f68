#pragma once

#include <QDateTime>
#include <QFont>
#include <QRectF>
#include <QSizeF>
#include <QString>

// Where the parts of an article cell go, as a pure function of the cell's size, the line heights
// and what the texts measure. Rectangles are in the cell's own coordinates, y growing downwards.
struct BookmarkCellMetrics {
    QSizeF size;              // the cell's frame
    int titleLineHeight = 0;  // of the title font
    int metaLineHeight = 0;   // of the meta font
    int listHeight = 0;       // "BookmarkListHeight": meta lines a row offers beyond the title
    bool showFavicons = true; // "ShowFavicons"
    QSizeF dateTextSize;      // the date text's size with the meta font, as measured
    int titleTextLines = 1;   // lines of the title with the title font at the content width
};

struct BookmarkCellGeometry {
    QRectF content;
    bool faviconHidden = false;
    QRectF favicon;
    QRectF date;
    QRectF star;
    QRectF host;
    int titleLines = 1;
    QRectF title;
    int previewLines = 0;
    bool previewHidden = true;
    QRectF preview;
};

namespace bookmarkcell {

constexpr int FaviconSize = 22;
constexpr int StarSize = 12;

BookmarkCellGeometry layoutBookmarkCell(const BookmarkCellMetrics& metrics);
// The width the title wraps in, for measuring it before the layout.
qreal contentWidth(qreal cellWidth, bool showFavicons);
// Row height of an article for the list-height setting.
int articleRowHeight(int listHeight, int titleLineHeight, int metaLineHeight);

// Lines a text takes at a width with a font (0 for an empty text), and the size it uses.
int linesOfString(const QString& text, qreal width, const QFont& font);
QSizeF sizeOfString(const QString& text, const QSizeF& size, const QFont& font);

// Texts of a cell. A title that came with a feed or from a service: entities decoded (also where a
// feed escaped them twice), then tags removed.
QString titleText(const QString& title);
// A feed's title: exactly as the user typed it once they renamed the feed, else as titleText.
QString feedTitleText(const QString& title, bool renamed);
// Feed stories show their feed's title, other articles the scheme and host of their address.
QString siteText(bool isFeedStory, const QString& feedTitle, bool feedRenamed, const QString& urlDomain);
// The local calendar day of `date` is that of `now` (right on days with a clock change).
bool dateIsToday(const QDateTime& date, const QDateTime& now);
// The time of day for today's articles, else the age ("3 days ago"); "-" without a date.
QString dateText(const QDateTime& date, const QDateTime& now, const QLocale& locale);

} // namespace bookmarkcell
