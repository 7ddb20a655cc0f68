/*
 * Checks how one row of the article list is measured, worded and painted. Layout is tested first
 * with plain numbers and then with real fonts, the text tests cover dates, titles and site names,
 * and the painting tests render a row into an image and read single pixels back at places taken
 * from the same geometry. Where a slot has a partner ending in _data, that partner fills a table
 * and the slot runs once per row of it. The date tests rest on a fixed time zone, which main sets
 * before the application object exists and the first slot verifies.
 */
#include "BookmarkCellLayout.h"
#include "BookmarkCellPainter.h"
#include "DateUtilities.h"
#include "FontLineHeight.h"
#include "QVColorThemeManager.h"
#include "SettingsFolder.h"
#include "UserDefaults.h"

#include <QGuiApplication>
#include <QPainter>
#include <QtTest>
#include <ctime>

namespace {

// The result depends on the process's time zone. Wall times between 02:00 and 03:00 do not exist
// on 29 March 2026 and occur twice on 25 October 2026, so the rows stay out of that hour on both
// days; a new row should too.
QDateTime local(int y, int mo, int d, int h, int mi) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi), Qt::LocalTime);
}

} // namespace

// Qt Test calls the private slots in the order they are declared, so a helper placed among them
// would be run as a test.
class TestBookmarkCell : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this slot before all the others, and a failure here stops the rest from
    // running. Wrong zone rules therefore show up as one clear failure instead of many puzzling
    // date mismatches.
    void initTestCase() {
        // The clock-change rows mean nothing unless the zone is in force.
        QCOMPARE(local(2026, 6, 10, 12, 0).offsetFromUtc(), 7200);
        // Checking a winter date as well as a summer one proves that the zone switches: a fixed
        // offset of two hours would pass the June check alone.
        QCOMPARE(local(2026, 1, 10, 12, 0).offsetFromUtc(), 3600);
    }

    // For settings 0 to 4 the title has 12 points plus the setting and the meta font one point
    // less, so 3 gives 15 and 14. The rows for 7 and -1 expect the sizes of setting 1, not those
    // of the nearest valid setting.
    void fonts_data() {
        // The column type must match both the streamed values and the QFETCH type exactly, which
        // is why the rows wrap their literals in qint64.
        QTest::addColumn<qint64>("setting");
        QTest::addColumn<int>("titlePoints");
        QTest::addColumn<int>("metaPoints");
        QTest::newRow("0") << qint64(0) << 12 << 11;
        QTest::newRow("1 (default)") << qint64(1) << 13 << 12;
        QTest::newRow("2") << qint64(2) << 14 << 13;
        QTest::newRow("3") << qint64(3) << 15 << 14;
        QTest::newRow("4") << qint64(4) << 16 << 15;
        QTest::newRow("7 is out of range") << qint64(7) << 13 << 12;
        QTest::newRow("negative") << qint64(-1) << 13 << 12;
    }
    void fonts() {
        QFETCH(qint64, setting);
        QFETCH(int, titlePoints);
        QFETCH(int, metaPoints);
        const QFont title = fontlineheight::bookmarkListTitleFont(setting);
        const QFont meta = fontlineheight::bookmarkListMetaFont(setting);
        QCOMPARE(title.pointSize(), titlePoints);
        QCOMPARE(meta.pointSize(), metaPoints);
        QVERIFY(title.bold());
        QVERIFY(!meta.bold());
        // Whole points, more than the glyphs need.
        QVERIFY(fontlineheight::lineHeightForFont(title) > QFontMetricsF(title).lineSpacing());
        // The title is one point larger than the meta font and bold, so its line may never come
        // out lower. Equal heights are accepted because line heights are whole points.
        QVERIFY(fontlineheight::lineHeightForFont(title) >= fontlineheight::lineHeightForFont(meta));
    }

    // Without preview lines the height is both line heights plus 12: 17 + 15 + 12 = 44. With them
    // it is both line heights, one meta line per list height and 18: 17 + 15 + 2 * 15 + 18 = 80,
    // and 20 + 16 + 3 * 16 + 18 = 102 for the bigger fonts.
    void rowHeight_data() {
        QTest::addColumn<int>("listHeight");
        QTest::addColumn<int>("titleLine");
        QTest::addColumn<int>("metaLine");
        QTest::addColumn<int>("height");
        QTest::newRow("0 lines") << 0 << 17 << 15 << 44;
        QTest::newRow("1 line") << 1 << 17 << 15 << 65;
        QTest::newRow("2 lines") << 2 << 17 << 15 << 80;
        QTest::newRow("3 lines, bigger fonts") << 3 << 20 << 16 << 102;
    }
    void rowHeight() {
        QFETCH(int, listHeight);
        QFETCH(int, titleLine);
        QFETCH(int, metaLine);
        QFETCH(int, height);
        QCOMPARE(bookmarkcell::articleRowHeight(listHeight, titleLine, metaLine), height);
    }

    // Title 17, meta 15, a 300-point wide cell as high as its row.
    void layout_data() {
        // The expected rectangles follow from a few sums. The title starts at 6 + 15 = 21 and the
        // text ends 10 points before the right edge, at 290. The date's width is rounded and gets
        // one more point, so 40.4 becomes 41 and the date starts at 290 - 41 = 249. The host ends
        // 16 points before that, at 233, which leaves 201 points from a left edge of 32.
        QTest::addColumn<int>("listHeight");
        QTest::addColumn<bool>("favicons");
        // The number of lines the title would need, not the number it gets: 3 measured lines yield
        // one line at list height 0 and two at list height 2.
        QTest::addColumn<int>("measuredTitleLines");
        QTest::addColumn<QSizeF>("dateSize");
        QTest::addColumn<QRectF>("title");
        QTest::addColumn<QRectF>("preview"); // null: hidden
        QTest::addColumn<QRectF>("date");
        QTest::addColumn<QRectF>("host");
        QTest::newRow("height 0: one title line, no preview")
            << 0 << true << 3 << QSizeF(40.4, 14.6) << QRectF(32, 21, 258, 17) << QRectF()
            << QRectF(249, 6, 41, 15) << QRectF(32, 6, 201, 15);
        // Title and preview share a budget of list height plus one lines, here three. The title
        // takes two, so one is left, and it sits at the bottom: the row is 80 high, the preview
        // ends at 80 - 8 = 72 and starts at 72 - 15 = 57.
        QTest::newRow("height 2, wrapping title: two lines and one preview line")
            << 2 << true << 3 << QSizeF(40.4, 14.6) << QRectF(32, 21, 258, 34) << QRectF(32, 57, 258, 15)
            << QRectF(249, 6, 41, 15) << QRectF(32, 6, 201, 15);
        QTest::newRow("height 2, short title: two preview lines")
            << 2 << true << 1 << QSizeF(40.4, 14.6) << QRectF(32, 21, 258, 17) << QRectF(32, 42, 258, 30)
            << QRectF(249, 6, 41, 15) << QRectF(32, 6, 201, 15);
        // The budget is two lines and the title uses both, so the preview is hidden although the
        // list height asks for one.
        QTest::newRow("height 1, wrapping title: no preview")
            << 1 << true << 2 << QSizeF(40.4, 14.6) << QRectF(32, 21, 258, 34) << QRectF()
            << QRectF(249, 6, 41, 15) << QRectF(32, 6, 201, 15);
        QTest::newRow("favicons off: text from 10 points")
            << 1 << false << 1 << QSizeF(40.4, 14.6) << QRectF(10, 21, 280, 17) << QRectF(10, 42, 280, 15)
            << QRectF(249, 6, 41, 15) << QRectF(10, 6, 223, 15);
        // 40.5 rounds to 41 and with the extra point gives 42, so date and host edge both move one
        // point left. 13.5 rounds to 14, and the lower date box starts at 7, which keeps its
        // bottom at 21, where the title begins.
        QTest::newRow("date size halves round away from zero")
            << 1 << true << 1 << QSizeF(40.5, 13.5) << QRectF(32, 21, 258, 17) << QRectF(32, 42, 258, 15)
            << QRectF(248, 7, 42, 14) << QRectF(32, 6, 200, 15);
    }
    void layout() {
        QFETCH(int, listHeight);
        QFETCH(bool, favicons);
        QFETCH(int, measuredTitleLines);
        QFETCH(QSizeF, dateSize);
        QFETCH(QRectF, title);
        QFETCH(QRectF, preview);
        QFETCH(QRectF, date);
        QFETCH(QRectF, host);
        BookmarkCellMetrics metrics;
        // The cell height comes from the row height function, so these rows also break when that
        // function and the layout stop agreeing on margins.
        metrics.size = QSizeF(300, bookmarkcell::articleRowHeight(listHeight, 17, 15));
        metrics.titleLineHeight = 17;
        metrics.metaLineHeight = 15;
        metrics.listHeight = listHeight;
        metrics.showFavicons = favicons;
        metrics.dateTextSize = dateSize;
        metrics.titleTextLines = measuredTitleLines;
        const BookmarkCellGeometry g = bookmarkcell::layoutBookmarkCell(metrics);
        QCOMPARE(g.title, title);
        // A null rectangle in the table stands for a hidden preview, and its position is then left
        // unchecked.
        QCOMPARE(g.previewHidden, preview.isNull());
        if (!preview.isNull())
            QCOMPARE(g.preview, preview);
        QCOMPARE(g.date, date);
        QCOMPARE(g.host, host);
        QCOMPARE(g.faviconHidden, !favicons);
        // The star takes the 16 points between host and date, so it starts exactly where the host
        // ends: 249 - 16 = 233 = 32 + 201.
        QCOMPARE(g.star.x(), date.x() - 16);
    }

    // Real fonts for every font size and list height: the parts stack without overlap in the row.
    void layoutWithFonts_data() {
        QTest::addColumn<qint64>("fontSize");
        QTest::addColumn<int>("listHeight");
        QTest::addColumn<QString>("title");
        QTest::addColumn<int>("titleLines");
        const QString longTitle =
            QStringLiteral("A rather long article title that wraps in a narrow article list");
        // The loop variable is qint64, not int, because the fontSize column has that type and Qt
        // Test does not convert between them.
        for (qint64 fontSize : {0, 1, 2, 4}) {
            for (int listHeight : {0, 1, 2, 3}) {
                const QByteArray row = QByteArray::number(fontSize) + "/" + QByteArray::number(listHeight);
                QTest::newRow(row + " long")
                    << fontSize << listHeight << longTitle << (listHeight >= 1 ? 2 : 1);
                // A short title keeps one line at each list height, which leaves the whole list
                // height to the preview.
                QTest::newRow(row + " short") << fontSize << listHeight << QStringLiteral("News") << 1;
            }
        }
    }
    void layoutWithFonts() {
        QFETCH(qint64, fontSize);
        QFETCH(int, listHeight);
        QFETCH(QString, title);
        QFETCH(int, titleLines);
        // Line heights depend on the fonts of the machine, so the checks below are written in
        // terms of T and M instead of fixed numbers.
        const BookmarkCellStyle style = bookmarkcell::styleWithFonts(fontSize, listHeight, true);
        const int T = style.titleLineHeight, M = style.metaLineHeight;
        const QSizeF size(220, bookmarkcell::articleRowHeight(listHeight, T, M));
        BookmarkCellValue value;
        value.title = title;
        value.date = QStringLiteral("3 days ago");
        const BookmarkCellGeometry g = bookmarkcell::geometryFor(size, value, style);
        QCOMPARE(g.titleLines, titleLines);
        // At list height 2 the long title leaves 2 + 1 - 2 = 1 preview line and the short one 2.
        // At list height 0 the single title line leaves none.
        QCOMPARE(g.previewLines, listHeight + 1 - titleLines);
        QCOMPARE(g.title.top(), 6.0 + M);
        QCOMPARE(g.title.height(), qreal(T * titleLines));
        QVERIFY(g.date.width() > 0 && g.date.right() <= size.width() - 10);
        // Strictly less, since the star needs its place between host and date.
        QVERIFY(g.host.right() < g.date.left());
        if (!g.previewHidden) {
            QVERIFY(g.title.bottom() <= g.preview.top());
            // QRectF's bottom is top plus height, without the minus one of QRect, so exact
            // comparison with the row's height works.
            QCOMPARE(g.preview.bottom(), size.height() - 8);
        } else {
            // With no preview the title may reach down to 6 points above the row's end. Two lines
            // at list height 1 need this: with 17 and 15 the title ends at 55 and the limit is 65
            // - 6 = 59.
            QVERIFY(g.title.bottom() <= size.height() - 6);
        }
    }

    void dateText_data() {
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<QDateTime>("date");
        QTest::addColumn<QString>("text");
        const QDateTime june = local(2026, 6, 10, 15, 0);
        // Midnight itself already belongs to the day, so it shows as a time and not as "15 hours
        // ago".
        QTest::newRow("midnight today shows the time") << june << local(2026, 6, 10, 0, 0) << "00:00";
        QTest::newRow("23:59 yesterday shows the age") << june << local(2026, 6, 9, 23, 59) << "15 hours ago";
        QTest::newRow("no date") << june << QDateTime() << "-";
        // Clocks go back at 03:00 on 25 October: the day has 25 hours.
        QTest::newRow("late on the long day is today")
            << local(2026, 10, 25, 23, 45) << local(2026, 10, 25, 23, 30) << "23:30";
        // The two instants lie 24 hours and 35 minutes apart yet share a calendar day, so a test
        // on elapsed time below 24 hours would get this row wrong.
        QTest::newRow("early on the long day is today")
            << local(2026, 10, 25, 23, 45) << local(2026, 10, 25, 0, 10) << "00:10";
        // Only one hour has passed, but midnight lies between, so the age is shown. Together with
        // the row above it shows that the calendar day decides and not the time elapsed.
        QTest::newRow("the day before the long day is not")
            << local(2026, 10, 25, 0, 30) << local(2026, 10, 24, 23, 30) << "1 hour ago";
    }
    void dateText() {
        QFETCH(QDateTime, now);
        QFETCH(QDateTime, date);
        QFETCH(QString, text);
        const QLocale locale(QLocale::English, QLocale::UnitedKingdom);
        // The locale is passed in, so the result does not hang on the machine's language settings.
        QCOMPARE(bookmarkcell::dateText(date, now, locale), text);
        // The same instants seen in UTC give the same answer.
        QCOMPARE(bookmarkcell::dateText(date.toUTC(), now.toUTC(), locale), text);
    }

    // Today's times show hours and minutes in the locale's way, never seconds.
    void timeOfDayHasNoSeconds_data() {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<QString>("text"); // empty: only checked for minutes without seconds
        QTest::newRow("C") << QLocale::c() << "15:07";
        QTest::newRow("en_GB") << QLocale(QLocale::English, QLocale::UnitedKingdom) << "15:07";
        QTest::newRow("de_DE") << QLocale(QLocale::German, QLocale::Germany) << "15:07";
        // The exact text is left open because the spacing before the day-period mark depends on
        // the locale data; the digit checks still apply.
        QTest::newRow("en_US") << QLocale(QLocale::English, QLocale::UnitedStates) << "";
    }
    void timeOfDayHasNoSeconds() {
        QFETCH(QLocale, locale);
        QFETCH(QString, text);
        const QDateTime now = local(2026, 6, 10, 18, 0);
        // The 42 seconds are there to be found: no other part of 15:07 contains these digits, so a
        // format with seconds is caught by searching for them.
        const QDateTime date = local(2026, 6, 10, 15, 7).addSecs(42);
        const QString shown = bookmarkcell::dateText(date, now, locale);
        if (!text.isEmpty())
            QCOMPARE(shown, text);
        QVERIFY2(shown.contains(QStringLiteral("07")) && !shown.contains(QStringLiteral("42")),
                 qPrintable(shown));
        // Accepts both clocks, 3:07 and 15:07, but no leading zero as in 03:07.
        QVERIFY(shown.startsWith(QLatin1Char('3')) || shown.startsWith(QStringLiteral("15")));
    }

    // Clocks go forward at 02:00 on 29 March: the day has 23 hours.
    void today_data() {
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<QDateTime>("date");
        QTest::addColumn<bool>("today");
        const QDateTime shortDay = local(2026, 3, 29, 12, 0);
        QTest::newRow("just after midnight on the short day") << shortDay << local(2026, 3, 29, 0, 5) << true;
        QTest::newRow("late on the short day") << shortDay << local(2026, 3, 29, 23, 50) << true;
        // The short day starts at 00:00 winter time, and 24 hours later it is already 01:00 on 30
        // March. Adding 24 hours to midnight would count 00:15 as today; the next midnight must be
        // found by the calendar.
        QTest::newRow("just after the short day") << shortDay << local(2026, 3, 30, 0, 15) << false;
        QTest::newRow("just before the short day") << shortDay << local(2026, 3, 28, 23, 55) << false;
        // The opposite case: 24 hours after midnight it is only 23:00 on the same long day, so
        // 23:30 would wrongly fall outside.
        QTest::newRow("late on the long day")
            << local(2026, 10, 25, 9, 0) << local(2026, 10, 25, 23, 30) << true;
        // The end of the day is exclusive: the next midnight is already tomorrow.
        QTest::newRow("just after the long day")
            << local(2026, 10, 25, 9, 0) << local(2026, 10, 26, 0, 0) << false;
        QTest::newRow("no date") << shortDay << QDateTime() << false;
    }
    void today() {
        QFETCH(QDateTime, now);
        QFETCH(QDateTime, date);
        QFETCH(bool, today);
        // An invalid date is never today; dateText gives a dash for it, so the age comparison
        // below leaves it out.
        QCOMPARE(bookmarkcell::dateIsToday(date, now), today);
        // What is not today shows its age, never a time.
        if (!today && date.isValid())
            QCOMPARE(bookmarkcell::dateText(date, now, QLocale::c()), dates::relativeDate(date, now));
    }

    // Titles that came with a feed or from a service lose their tags (escaped ones too), while a "<"
    // that opens no tag stays; a feed the user renamed shows its name as typed.
    void texts_data() {
        QTest::addColumn<bool>("feedStory");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("feedTitle");
        QTest::addColumn<bool>("feedRenamed");
        QTest::addColumn<QString>("domain");
        QTest::addColumn<QString>("shownTitle");
        QTest::addColumn<QString>("shownSite");
        QTest::newRow("feed story") << true << "Caf&eacute; &amp; <b>bar</b>"
                                    << "The &lt;b&gt;Daily&lt;/b&gt;" << false << "https://daily.example"
                                    << "Café & bar"
                                    << "The Daily";
        QTest::newRow("escaped comparisons") << true << "1 &lt; 2 and 3 &gt; 2"
                                             << "1 &lt; 2" << false << "https://x.example"
                                             << "1 < 2 and 3 > 2"
                                             << "1 < 2";
        QTest::newRow("bare less-than") << true << "a < b"
                                        << "x<3 & y>2" << false << "https://x.example"
                                        << "a < b"
                                        << "x<3 & y>2";
        // A tag needs a letter, a slash, an exclamation mark or a question mark after the "<" in
        // these rows; before "=", "-" or a digit the sign is plain text.
        QTest::newRow("less-than before a sign or a digit") << true << "if a <= b then <3"
                                                            << "a <- b" << false << "https://x.example"
                                                            << "if a <= b then <3"
                                                            << "a <- b";
        QTest::newRow("escaped tag removed") << true << "&lt;b&gt;bold&lt;/b&gt;"
                                             << "Caf&eacute; <b>x</b>" << false << "https://x.example"
                                             << "bold"
                                             << "Café x";
        // A letter follows the "<", but no ">" closes it, so nothing may be removed. Otherwise the
        // rest of the title would vanish.
        QTest::newRow("less-than before a letter, no tag end") << true << "a &lt;b c"
                                                               << "x <y" << false << "https://x.example"
                                                               << "a <b c"
                                                               << "x <y";
        QTest::newRow("tags, comment and declarations")
            << true << "<?xml x?><!DOCTYPE t>A<!-- c -->B</i>"
            << "<a href=\"/\">1 &amp; 2</a> &lt; 3" << false << "https://x.example"
            << "AB"
            << "1 & 2 < 3";
        QTest::newRow("as an RSS title reads") << true << "Café & <b>bar</b>"
                                               << "The <b>Daily</b>" << false << "https://daily.example"
                                               << "Café & bar"
                                               << "The Daily";
        // Two levels of escaping come off, but the tag that appears only at the second level stays
        // as text. So tags must not be stripped once more after the last unescaping.
        QTest::newRow("twice escaped") << true << "A &amp;lt;video&amp;gt; tag"
                                       << "Renamed & <One>" << true << "https://x.example"
                                       << "A <video> tag"
                                       << "Renamed & <One>";
        QTest::newRow("renamed feed keeps what looks like markup")
            << true << "Plain"
            << "Tom &amp; <b>Jerry</b>" << true << "https://x.example"
            << "Plain"
            << "Tom &amp; <b>Jerry</b>";
        // A feed story without a feed title shows an empty site and does not fall back to the
        // domain.
        QTest::newRow("feed without title") << true << "Plain" << QString() << false << "https://x.example"
                                            << "Plain"
                                            << "";
        // For a saved link the site is the domain exactly as given, scheme included, and the feed
        // title is not used.
        QTest::newRow("saved link") << false << "A &quot;quote&quot;"
                                    << "ignored" << false << "https://x.example"
                                    << "A \"quote\""
                                    << "https://x.example";
        QTest::newRow("saved link with markup")
            << false << "<i>Read</i> &lt;b&gt;later&lt;/b&gt;" << QString() << false << "https://x.example"
            << "Read later"
            << "https://x.example";
        QTest::newRow("saved link without host")
            << false << QString() << QString() << false << QString() << ""
            << "";
    }
    void texts() {
        QFETCH(bool, feedStory);
        QFETCH(QString, title);
        QFETCH(QString, feedTitle);
        QFETCH(bool, feedRenamed);
        QFETCH(QString, domain);
        QFETCH(QString, shownTitle);
        QFETCH(QString, shownSite);
        // The title is cleaned the same way for feed stories and saved links, so titleText takes
        // no flag; only the site text depends on feedStory and feedRenamed.
        QCOMPARE(bookmarkcell::titleText(title), shownTitle);
        QCOMPARE(bookmarkcell::siteText(feedStory, feedTitle, feedRenamed, domain), shownSite);
    }

    void paintingReadAndSelectedRows() {
        BookmarkCellStyle style = bookmarkcell::styleWithFonts(1, 1, true);
        style.background = Qt::white;
        style.selectionBackground = QColor(0, 0, 200);
        style.rowSeparator = Qt::gray;
        BookmarkCellValue value;
        value.title = QStringLiteral("Title");
        value.date = QStringLiteral("12:00");
        value.favicon = QImage(22, 22, QImage::Format_ARGB32);
        value.favicon.fill(Qt::red);
        const QSize size(300, bookmarkcell::articleRowHeight(1, style.titleLineHeight, style.metaLineHeight));
        // Captures by reference, so a later change to style affects the next call. The image
        // starts out black, which no expected colour here equals, so a spot the row failed to
        // paint is noticed.
        const auto paint = [&](bool read, bool selected) {
            QImage image(size, QImage::Format_ARGB32);
            image.fill(Qt::black);
            QPainter painter(&image);
            BookmarkCellValue v = value;
            v.read = read;
            bookmarkcell::paintArticleRow(painter, QRectF(QPointF(0, 0), size), v, style, selected);
            return image;
        };
        const QPoint faviconCentre = bookmarkcell::geometryFor(size, value, style).favicon.center().toPoint();
        // This point lies right of the text, which ends 10 points before the edge, and below the
        // preview, which ends 8 points above the bottom, so only the background can show there.
        const QPoint emptySpot(size.width() - 3, size.height() - 4);
        const QImage unread = paint(false, false);
        QCOMPARE(unread.pixelColor(faviconCentre), QColor(Qt::red));
        QCOMPARE(unread.pixelColor(emptySpot), QColor(Qt::white));
        QCOMPARE(paint(false, true).pixelColor(emptySpot), QColor(0, 0, 200));
        // A read row is drawn at 60 %: red over white.
        const QColor faded = paint(true, false).pixelColor(faviconCentre);
        // Red is 255 in both colours and must stay so, while green is 0 in the favicon and 255 in
        // the background: 0.6 * 0 + 0.4 * 255 = 102. The tolerances allow for rounding in the
        // blending.
        QVERIFY(qAbs(faded.red() - 255) <= 1);
        QVERIFY(qAbs(faded.green() - 102) <= 2);
        // Without favicons nothing is drawn there.
        style.showFavicons = false;
        // The centre was computed while favicons were still on, so this looks at the very spot
        // where the red was.
        QCOMPARE(paint(false, false).pixelColor(faviconCentre), QColor(Qt::white));
    }

    // The star of a starred article shows on its row, selected or not, in every theme.
    void starShowsOnItsRow_data() {
        QTest::addColumn<int>("theme");
        QTest::addColumn<bool>("selected");
        for (int theme = 0; theme < 5; ++theme)
            for (bool selected : {false, true})
                QTest::addRow("theme %d, %s", theme, selected ? "selected" : "not selected")
                    << theme << selected;
    }
    void starShowsOnItsRow() {
        QFETCH(int, theme);
        QFETCH(bool, selected);
        SettingsFolder dir;
        // The order matters: the settings file is set first so that the index goes into the
        // temporary folder, and the shared manager is reset last so that it takes up this row's
        // theme and not that of the row before.
        UserDefaults::setStandardUserDefaultsFile(dir.filePath(QStringLiteral("settings.ini")));
        UserDefaults::standardUserDefaults().setInteger(theme, QStringLiteral("ArticleThemeIndex"));
        QVColorThemeManager::sharedManager().resetColorTheme();
        // A fully filled square instead of a star shape ensures that the centre pixel read below
        // is covered by the star.
        QImage solidStar(16, 16, QImage::Format_ARGB32);
        solidStar.fill(Qt::black);
        const BookmarkCellStyle style =
            bookmarkcell::styleFromTheme(QVColorThemeManager::sharedManager(), 1, 1, true, solidStar);
        BookmarkCellValue value;
        value.title = QStringLiteral("Title");
        value.date = QStringLiteral("12:00");
        value.starred = true;
        const QSize size(300, bookmarkcell::articleRowHeight(1, style.titleLineHeight, style.metaLineHeight));
        QImage image(size, QImage::Format_ARGB32);
        QPainter painter(&image);
        bookmarkcell::paintArticleRow(painter, QRectF(QPointF(0, 0), size), value, style, selected);
        painter.end();
        const QColor background = selected ? style.selectionBackground : style.background;
        // An invalid QColor reads as black, so without this check a missing theme colour would
        // still give a distance and might pass.
        QVERIFY(background.isValid());
        const QColor star =
            image.pixelColor(bookmarkcell::geometryFor(size, value, style).star.center().toPoint());
        // The sum of the three channel differences, from 0 to 765. White on (235, 235, 235) gives
        // exactly 60 and would fail.
        const int distance = qAbs(star.red() - background.red()) + qAbs(star.green() - background.green()) +
                             qAbs(star.blue() - background.blue());
        QVERIFY2(distance > 60, qPrintable(star.name() + QStringLiteral(" on ") + background.name()));
    }
};

int main(int argc, char** argv) {
    // Central European rules, with both clock changes, whatever the machine's zone.
    qputenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
    // Makes the C library take up the new TZ value before any date is converted.
    tzset();
    // Fonts and text painting need a QGuiApplication, so it must exist before the tests run and
    // outlive them.
    QGuiApplication app(argc, argv);
    TestBookmarkCell test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_bookmarkcell.moc"
