/*
 * Runs Qt Test checks on the image filters, the favicon view and placeholders, the combo box
 * helpers, the click-through button and the article list's tinted star. Most test images are plain
 * fills in known colours, so a result can be judged by sampling a few points and comparing
 * channels within a small tolerance. Settings go to a file under m_dir before a theme is first
 * selected, and theme 0 is selected again before each test. Functions ending in _data supply the
 * rows for the test of the same name, which fetches them by column name. Theme colours are looked
 * up in the shared manager instead of being written down here.
 */
#include "BookmarkCellPainter.h"
#include "BookmarkItemDelegate.h"
#include "ImageFilters.h"
#include "PopUpButtonAdditions.h"
#include "QVColorThemeManager.h"
#include "QVDisabledButton.h"
#include "QVFaviconImageView.h"
#include "QVFaviconProvider.h"
#include "SettingsFolder.h"
#include "UserDefaults.h"

#include <QApplication>
#include <QComboBox>
#include <QtTest>

namespace {

// The size is in points: filled(QSize(10, 10), c, 2.0) gives 20 x 20 pixels that still measure 10
// x 10 points. With the default ratio, points and pixels are the same.
QImage filled(QSize size, const QColor& colour, qreal ratio = 1.0) {
    QImage image(size * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(colour);
    return image;
}

// The pixel in the middle of the point (x, y) of an image drawn at its pixel ratio.
QColor atPoint(const QImage& image, qreal x, qreal y) {
    // Adding half a point before scaling keeps the sample inside the point at either ratio: x = 21
    // reads pixel 21 at 1x and pixel 43 of 44 at 2x.
    const qreal r = image.devicePixelRatio();
    return image.pixelColor(int((x + 0.5) * r), int((y + 0.5) * r));
}

// Compares each channel by itself, alpha included. The small default tolerance absorbs the
// rounding of premultiplied storage and scaling; a larger one serves to show that two colours
// clearly differ.
bool near(const QColor& actual, const QColor& expected, int tolerance = 2) {
    return qAbs(actual.red() - expected.red()) <= tolerance &&
           qAbs(actual.green() - expected.green()) <= tolerance &&
           qAbs(actual.blue() - expected.blue()) <= tolerance &&
           qAbs(actual.alpha() - expected.alpha()) <= tolerance;
}

// A macro and not a function, because QVERIFY2 returns from the function it is written in and
// reports that line. The arguments are expanded more than once, so they must have no side effects.
#define COMPARE_COLOUR(actual, expected)                                                                     \
    QVERIFY2(near(actual, expected),                                                                         \
             qPrintable(QStringLiteral("%1, expected %2")                                                    \
                            .arg((actual).name(QColor::HexArgb), (expected).name(QColor::HexArgb))))

// Looks the colour up at each call, so the result belongs to the theme selected at that moment. A
// test that compares themes has to keep the earlier value in a variable.
QColor borderColour() {
    return QVColorThemeManager::sharedManager().colorForKey(QStringLiteral("icon-border-color"),
                                                            QStringLiteral("Sidebar"));
}

} // namespace

class TestImageHelpers : public QObject {
    Q_OBJECT
    SettingsFolder m_dir;

    // The index is stored before the manager is reset, so that the reset can take up the new
    // theme. Storing the index alone is not relied on to change the colours.
    static void selectTheme(qint64 index) {
        UserDefaults::standardUserDefaults().setInteger(index, QStringLiteral("ArticleThemeIndex"));
        QVColorThemeManager::sharedManager().resetColorTheme();
    }

private Q_SLOTS:
    // Qt Test runs this once, ahead of the first init(), so the theme index written there already
    // lands in the file under m_dir.
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        UserDefaults::setStandardUserDefaultsFile(m_dir.filePath(QStringLiteral("settings.ini")));
    }
    // Runs before each test and each data row. Some tests end with theme 1 selected, and without
    // this the next one would start from it.
    void init() { selectTheme(0); }

    // One pixel of the image against one tint: the colour replaces the image's where it covers,
    // and the coverage itself never changes.
    void tintKeepsCoverage_data() {
        QTest::addColumn<QColor>("pixel");
        QTest::addColumn<QColor>("colour");
        QTest::addColumn<QColor>("expected");
        QTest::newRow("opaque pixel takes the colour")
            << QColor(255, 0, 0) << QColor(0, 0, 255) << QColor(0, 0, 255);
        QTest::newRow("transparent pixel stays transparent")
            << QColor(255, 0, 0, 0) << QColor(0, 0, 255) << QColor(0, 0, 0, 0);
        QTest::newRow("half-covered pixel stays half covered")
            << QColor(255, 0, 0, 128) << QColor(0, 0, 255) << QColor(0, 0, 255, 128);
        // Blue at alpha 128 over opaque red leaves 255 * (1 - 128 / 255) = 127 of the red and adds
        // 128 of blue; the pixel stays opaque.
        QTest::newRow("translucent colour lets the image through")
            << QColor(255, 0, 0) << QColor(0, 0, 255, 128) << QColor(127, 0, 128);
        QTest::newRow("translucent colour on a transparent pixel adds nothing")
            << QColor(0, 0, 0, 0) << QColor(0, 0, 255, 128) << QColor(0, 0, 0, 0);
    }
    void tintKeepsCoverage() {
        QFETCH(QColor, pixel);
        QFETCH(QColor, colour);
        QFETCH(QColor, expected);
        const QImage image = filled(QSize(4, 4), pixel);
        const QImage tinted = imagefilters::imageTintedWithColor(image, colour);
        QCOMPARE(tinted.size(), image.size());
        const QColor result = tinted.pixelColor(2, 2);
        // At alpha 0 the colour channels carry no meaning, so only the alpha is compared.
        if (expected.alpha() == 0)
            QCOMPARE(result.alpha(), 0);
        else
            COMPARE_COLOUR(result, expected);
        // The image given is left as it was.
        QCOMPARE(image.pixelColor(2, 2), filled(QSize(1, 1), pixel).pixelColor(0, 0));
    }

    void tintKeepsSizeAndRatio_data() {
        QTest::addColumn<qreal>("ratio");
        QTest::newRow("1x") << 1.0;
        QTest::newRow("2x") << 2.0;
    }
    void tintKeepsSizeAndRatio() {
        QFETCH(qreal, ratio);
        // A ring: an opaque square with a transparent hole.
        QImage ring = filled(QSize(10, 10), Qt::black, ratio);
        // setPixelColor() counts in pixels, so the hole's bounds are scaled: 3 to 7 at 1x, 6 to 14
        // of 20 at 2x, the upper bound excluded.
        const int from = int(3 * ratio), to = int(7 * ratio);
        for (int y = from; y < to; ++y)
            for (int x = from; x < to; ++x)
                ring.setPixelColor(x, y, Qt::transparent);
        const QImage tinted = imagefilters::imageTintedWithColor(ring, Qt::green);
        QCOMPARE(tinted.size(), ring.size());
        QCOMPARE(tinted.devicePixelRatio(), ratio);
        for (int y = 0; y < ring.height(); ++y)
            for (int x = 0; x < ring.width(); ++x) {
                // Alpha is compared exactly here, unlike in the tolerant colour checks: tinting
                // may not shift coverage by even one step.
                QCOMPARE(tinted.pixelColor(x, y).alpha(), ring.pixelColor(x, y).alpha());
                if (ring.pixelColor(x, y).alpha() == 255)
                    QCOMPARE(tinted.pixelColor(x, y), QColor(Qt::green));
            }
        QCOMPARE(tinted.pixelColor(from, from).alpha(), 0);
        // A null image has no pixels to tint and must come back null, not as an empty tile.
        QVERIFY(imagefilters::imageTintedWithColor(QImage(), Qt::green).isNull());
    }

    // Whatever the icon's size or the screen's ratio: a 22-point tile, the icon at 16 points three
    // points in, a white frame around it and the theme's border on the edge.
    void faviconFrame_data() {
        QTest::addColumn<QSize>("iconSize");
        QTest::addColumn<qreal>("ratio");
        QTest::newRow("32 x 32") << QSize(32, 32) << 1.0;
        QTest::newRow("16 x 16") << QSize(16, 16) << 1.0;
        QTest::newRow("8 x 8 grows") << QSize(8, 8) << 1.0;
        QTest::newRow("64 x 64 on a 2x screen") << QSize(64, 64) << 2.0;
    }
    void faviconFrame() {
        QFETCH(QSize, iconSize);
        QFETCH(qreal, ratio);
        // iconSize is in pixels and the icon keeps a ratio of 1 in every row; only the requested
        // tile has the screen's ratio. The 64 x 64 icon on a 2x screen therefore ends up 16 points
        // wide in a tile of 44 x 44 pixels.
        const QImage framed = imagefilters::faviconWithBorder(filled(iconSize, Qt::red), ratio);
        QCOMPARE(framed.deviceIndependentSize(), QSizeF(22, 22));
        QCOMPARE(framed.size(), QSize(22, 22) * ratio);
        const QColor red(Qt::red), white(Qt::white);
        // The 22 points along one axis divide into 0 for the border, 1 and 2 white, 3 to 18 for
        // the icon, 19 and 20 white, and 21 for the border again. Samples are taken along the
        // middle lines, which keeps them away from the corners.
        for (qreal edge : {0.0, 21.0}) {
            COMPARE_COLOUR(atPoint(framed, edge, 11), borderColour());
            COMPARE_COLOUR(atPoint(framed, 11, edge), borderColour());
        }
        for (qreal frame : {1.0, 2.0, 19.0, 20.0}) {
            COMPARE_COLOUR(atPoint(framed, frame, 11), white);
            COMPARE_COLOUR(atPoint(framed, 11, frame), white);
        }
        // Points 3 and 18 are the first and last of the icon's 16. Red at both shows that the 8 x
        // 8 icon was enlarged to fill its place and that the larger ones were not cut off.
        for (qreal icon : {3.0, 11.0, 18.0}) {
            COMPARE_COLOUR(atPoint(framed, icon, 11), red);
            COMPARE_COLOUR(atPoint(framed, 11, icon), red);
        }
        QVERIFY(imagefilters::faviconWithBorder(QImage(), ratio).isNull());
    }

    // The border is the theme's at the time of each request, also for the framed icons of the
    // favicon view and the article list's placeholders.
    void faviconBorderFollowsTheTheme() {
        const QImage icon = filled(QSize(32, 32), Qt::red);
        const QColor light = borderColour();
        const QImage before = imagefilters::faviconWithBorder(icon, 1.0);
        // The same placeholder is requested again after the theme changes, so an image kept with
        // the old border would be noticed.
        const QImage placeholderBefore =
            QVFaviconProvider::placeholderFavicon(QStringLiteral("defaultFaviconRSS"));
        COMPARE_COLOUR(atPoint(before, 0, 11), light);
        COMPARE_COLOUR(atPoint(placeholderBefore, 0, 11), light);

        selectTheme(1);
        const QColor dark = borderColour();
        // The rest of the test proves something only if the two themes differ, so at least one
        // channel must be more than 8 apart.
        QVERIFY(!near(light, dark, 8));
        COMPARE_COLOUR(atPoint(imagefilters::faviconWithBorder(icon, 1.0), 0, 11), dark);
        COMPARE_COLOUR(
            atPoint(QVFaviconProvider::placeholderFavicon(QStringLiteral("defaultFaviconRSS")), 0, 11), dark);
        QVFaviconImageView view;
        // Crossfading is switched off before the image is set, so that the view's image can be
        // examined at once without waiting for an animation.
        view.setCrossfadeImages(false);
        view.setImageAnimated(icon);
        // The view was given the bare 32 x 32 icon, so a size of 22 points shows that the view put
        // the frame on itself.
        QCOMPARE(view.image().deviceIndependentSize(), QSizeF(22, 22));
        COMPARE_COLOUR(atPoint(view.image(), 0, 11), dark);
        COMPARE_COLOUR(atPoint(view.image(), 11, 11), QColor(Qt::red));
        // The image made before keeps its colour.
        COMPARE_COLOUR(atPoint(before, 0, 11), light);
    }

    // The overlay sits at its own size in the bottom-right corner, one point above the bottom.
    void overlaySitsBottomRight_data() {
        QTest::addColumn<QSize>("overlaySize");
        QTest::addColumn<qreal>("ratio");
        QTest::newRow("16 x 16") << QSize(16, 16) << 1.0;
        QTest::newRow("20 x 10") << QSize(20, 10) << 1.0;
        QTest::newRow("16 x 16 on a 2x screen") << QSize(16, 16) << 2.0;
    }
    void overlaySitsBottomRight() {
        QFETCH(QSize, overlaySize);
        QFETCH(qreal, ratio);
        const QColor blue(Qt::blue), red(Qt::red);
        // The base is 64 x 64 and has to be scaled to the 48-point result, while the overlay keeps
        // its own size. On the 2x screen the 16 x 16 overlay still covers 16 points, which are 32
        // pixels.
        const QImage image = imagefilters::imageCompositedWithImage(filled(QSize(64, 64), blue),
                                                                    filled(overlaySize, red), ratio);
        QCOMPARE(image.deviceIndependentSize(), QSizeF(48, 48));
        QCOMPARE(image.size(), QSize(48, 48) * ratio);
        // For a 16 x 16 overlay left is 32 and top is 31, so it covers 32 to 47 across and 31 to
        // 46 down. For 20 x 10 they are 28 and 37.
        const int left = 48 - overlaySize.width();
        const int top = 47 - overlaySize.height();
        COMPARE_COLOUR(atPoint(image, left, top), red);
        COMPARE_COLOUR(atPoint(image, 47, 46), red);
        COMPARE_COLOUR(atPoint(image, 47, 47), blue); // the point left free below
        // One point left of the overlay and one point above it must still show the base, which
        // pins its size as well as its place.
        COMPARE_COLOUR(atPoint(image, left - 1, 46), blue);
        COMPARE_COLOUR(atPoint(image, left, top - 1), blue);
        COMPARE_COLOUR(atPoint(image, 0, 0), blue);
    }

    void overlayBlendsOverTheImage() {
        // A half-transparent base keeps its coverage; a half-transparent overlay lets it through.
        const QImage image = imagefilters::imageCompositedWithImage(
            filled(QSize(48, 48), QColor(0, 0, 255, 128)), filled(QSize(8, 8), QColor(255, 0, 0, 128)), 1.0);
        COMPARE_COLOUR(image.pixelColor(4, 4), QColor(0, 0, 255, 128));
        // The 8 x 8 overlay covers 40 to 47 across and 39 to 46 down, so (44, 43) lies within it
        // and (4, 4) well outside. Painting one half-covered colour over the other gives an alpha
        // near 192, with red near 170 and blue near 85; the bounds below are loose and only
        // require that both colours show and that coverage grew.
        const QColor mixed = image.pixelColor(44, 43);
        QVERIFY2(mixed.red() > 100 && mixed.blue() > 30 && mixed.alpha() > 128,
                 qPrintable(mixed.name(QColor::HexArgb)));
        QVERIFY(imagefilters::imageCompositedWithImage(QImage(), filled(QSize(8, 8), Qt::red)).isNull());
    }

    void popUpItems() {
        QComboBox popUp;
        QImage image = filled(QSize(64, 32), Qt::red);
        // QImage shares its pixels between copies until one of them changes, so this copy shows
        // whether the resizing reaches beyond the caller's own variable.
        const QImage copyKeptElsewhere = image;
        popupbuttonadditions::addItemWithTitle(&popUp, QStringLiteral("Reader"), image);
        popupbuttonadditions::addSeparatorItem(&popUp);
        popupbuttonadditions::addItemWithTag(&popUp, QStringLiteral("Other"), -7);
        // The separator takes up an index like any other entry, which puts the tagged item at 2.
        QCOMPARE(popUp.count(), 3);
        // The image given is made 16 x 16 for the caller too; a copy taken before is its own.
        QCOMPARE(image.size(), QSize(16, 16));
        QCOMPARE(copyKeptElsewhere.size(), QSize(64, 32));
        QCOMPARE(popUp.itemText(0), QStringLiteral("Reader"));
        QVERIFY(!popUp.itemIcon(0).isNull());
        // An item added by title has no user data, which tells it apart from a tagged item, whose
        // tag is kept there.
        QVERIFY(!popUp.itemData(0).isValid());
        // QComboBox marks its own separators with this description, so the check proves a real
        // separator and not an entry with an empty title.
        QCOMPARE(popUp.itemData(1, Qt::AccessibleDescriptionRole).toString(), QStringLiteral("separator"));
        QCOMPARE(popUp.itemText(2), QStringLiteral("Other"));
        QCOMPARE(popUp.itemData(2).toInt(), -7);
        QVERIFY(popUp.itemIcon(2).isNull());
        // A 2x image stays at its ratio and is 16 points square.
        QImage sharp = filled(QSize(40, 40), Qt::blue, 2.0);
        // The image is 80 x 80 pixels, or 40 points, before the call. At an unchanged ratio of 2,
        // 16 points are 32 x 32 pixels.
        popupbuttonadditions::addItemWithTitle(&popUp, QStringLiteral("Sharp"), sharp);
        QCOMPARE(sharp.deviceIndependentSize(), QSizeF(16, 16));
        QCOMPARE(sharp.devicePixelRatio(), 2.0);
    }

    // Clicks go to what lies beneath; the button still paints and follows its enabled state.
    void disabledButtonLetsClicksThrough() {
        struct Beneath : QWidget {
            int presses = 0;
            void mousePressEvent(QMouseEvent*) override { ++presses; }
        } beneath;
        beneath.resize(200, 100);
        // Both buttons are children of the window on the stack, which deletes them when it goes
        // out of scope.
        auto* button = new QVDisabledButton(QStringLiteral("Share"), &beneath);
        button->setGeometry(20, 20, 120, 40);
        auto* plain = new QPushButton(QStringLiteral("Share"), &beneath);
        plain->setGeometry(20, 20, 120, 40);
        // A later sibling is stacked above an earlier one, so the plain button would cover the one
        // being tested. Hidden, it can still be rendered by grab().
        plain->hide();
        beneath.show();
        QVERIFY(QTest::qWaitForWindowExposed(&beneath));
        QSignalSpy clicks(button, &QAbstractButton::clicked);
        QTest::mouseClick(&beneath, Qt::LeftButton, {}, QPoint(60, 40));
        QCOMPARE(clicks.count(), 0);
        QCOMPARE(beneath.presses, 1);
        QVERIFY(!button->isDown());
        // It looks like any button with that text.
        QCOMPARE(button->grab().toImage(), plain->grab().toImage());
        button->setEnabled(false);
        plain->setEnabled(false);
        QVERIFY(!button->isEnabled());
        // Both buttons have the same text, geometry and enabled state, so their pictures can be
        // compared pixel by pixel.
        QCOMPARE(button->grab().toImage(), plain->grab().toImage());
        button->setEnabled(true);
        QVERIFY(button->isEnabled());
    }

    // The article list's star is the template in the theme's selected date colour, transparent
    // where the template is.
    void articleListStarIsTinted() {
        const QImage star = BookmarkItemDelegate::starTemplate();
        for (qint64 theme : {0, 1}) {
            selectTheme(theme);
            QVColorThemeManager& themes = QVColorThemeManager::sharedManager();
            const QColor colour = themes.colorForKey(QStringLiteral("selected-date-text-color"),
                                                     QStringLiteral("BookmarkList"));
            // The style is built anew after each theme change, from the same template, so the
            // colour has to come from the theme and the shape from the template.
            const BookmarkCellStyle style = bookmarkcell::styleFromTheme(themes, 1, 1, true, star);
            QCOMPARE(style.star.size(), star.size());
            int opaque = 0;
            for (int y = 0; y < star.height(); ++y)
                for (int x = 0; x < star.width(); ++x) {
                    const int alpha = star.pixelColor(x, y).alpha();
                    QCOMPARE(style.star.pixelColor(x, y).alpha(), alpha);
                    // Only fully opaque pixels are held to the exact colour, since partly covered
                    // ones lose precision when stored premultiplied. rgb() leaves the alpha out,
                    // which was compared just above.
                    if (alpha == 255) {
                        ++opaque;
                        QCOMPARE(style.star.pixelColor(x, y).rgb(), colour.rgb());
                    }
                }
            // Without this, a blank template would pass the loop with no colour ever compared.
            QVERIFY(opaque > 10);
        }
    }
};

// Supplies main() with the application object the widgets need. The moc output is included below
// because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_MAIN(TestImageHelpers)
#include "tst_imagehelpers.moc"
