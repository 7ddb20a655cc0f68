/*
 * Checks the turning sync button alone: which colour its image gets, how far it has turned at a
 * given time, and when it reads its image. Time comes from a hand-moved clock and the palette from
 * fixed colours, so results depend neither on the machine's speed nor on its theme. The colour
 * rule is tested as a static function over its inputs, then once more on the pixels of a drawn
 * layer.
 */
#include "QVAnimatedButton.h"

#include <QPainter>
#include <QtTest>

namespace {

const QColor DarkGrey(85, 85, 85);
const QColor LightGrey(170, 170, 170);
const QColor Highlight(10, 120, 230);
const QColor DisabledText(120, 60, 60);

// Each colour is set in one group only: the highlight in Active, the button text in Disabled. A
// tint looked up in another group would therefore show as a mismatch.
QPalette testPalette() {
    QPalette palette;
    palette.setColor(QPalette::Active, QPalette::Highlight, Highlight);
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, DisabledText);
    return palette;
}

// A filled square, drawn in black: only its alpha counts once tinted.
QImage square() {
    // The square covers pixels 3 to 14 and leaves a clear margin of 3 on each side; tests rely on
    // both areas.
    QImage image(18, 18, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.fillRect(QRect(3, 3, 12, 12), Qt::black);
    return image;
}

// The returned function keeps a pointer to this object, so the clock must outlive the button. The
// tests declare it first for that reason.
struct ManualClock {
    qint64 now = 5000;
    QVAnimatedButton::Clock clock() {
        return [this] { return now; };
    }
};

} // namespace

class TestAnimatedSyncButton : public QObject {
    Q_OBJECT

private slots:
    void tint_data();
    void tint();
    void turnsAQuarterEveryThreeTenths_data();
    void turnsAQuarterEveryThreeTenths();
    void stoppingStandsUprightAndEnables();
    void newImageIsTintedAtOnceAndTheButtonDrawsNoIcon();
    void imageIsReadOnlyWhenFirstDrawn();
};

void TestAnimatedSyncButton::tint_data() {
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("mainWindow");
    QTest::addColumn<bool>("stripItem");
    QTest::addColumn<bool>("dark");
    QTest::addColumn<QColor>("expected");
    // The rows amount to this: enabled in the main window gives dark grey, or the highlight when
    // dark; enabled elsewhere gives light grey, or the disabled text when dark; disabled gives
    // light grey, or dark grey when dark. Being a strip item changes none of the listed results.
    QTest::newRow("enabled, main window") << true << true << false << false << DarkGrey;
    QTest::newRow("enabled, main window, dark") << true << true << false << true << Highlight;
    QTest::newRow("enabled strip item, main window") << true << true << true << false << DarkGrey;
    QTest::newRow("enabled strip item, other window: as the toolbar's") << true << false << true << false
                                                                        << LightGrey;
    QTest::newRow("enabled strip item, other window, dark") << true << false << true << true << DisabledText;
    QTest::newRow("enabled, other window") << true << false << false << false << LightGrey;
    QTest::newRow("enabled, other window, dark") << true << false << false << true << DisabledText;
    QTest::newRow("disabled, main window") << false << true << false << false << LightGrey;
    QTest::newRow("disabled, main window, dark") << false << true << false << true << DarkGrey;
    QTest::newRow("disabled strip item, other window") << false << false << true << false << LightGrey;
    QTest::newRow("disabled strip item, other window, dark") << false << false << true << true << DarkGrey;
}

void TestAnimatedSyncButton::tint() {
    QFETCH(bool, enabled);
    QFETCH(bool, mainWindow);
    QFETCH(bool, stripItem);
    QFETCH(bool, dark);
    QFETCH(QColor, expected);
    QCOMPARE(QVAnimatedButton::tintColor(enabled, mainWindow, stripItem, dark, testPalette()), expected);
}

void TestAnimatedSyncButton::turnsAQuarterEveryThreeTenths_data() {
    QTest::addColumn<qint64>("elapsedMs");
    QTest::addColumn<double>("degrees");
    QTest::newRow("at the start") << qint64(0) << 0.0;
    // A quarter turn in 300 ms is 0.3 degrees per ms, so 150 ms gives 45. The angle is not wrapped
    // at 360: 2400 ms gives 720.
    QTest::newRow("0.15 s") << qint64(150) << 45.0;
    QTest::newRow("0.3 s: a quarter turn") << qint64(300) << 90.0;
    QTest::newRow("1.2 s: a full turn") << qint64(1200) << 360.0;
    QTest::newRow("2.4 s: on, cumulative") << qint64(2400) << 720.0;
}

void TestAnimatedSyncButton::turnsAQuarterEveryThreeTenths() {
    QFETCH(qint64, elapsedMs);
    QFETCH(double, degrees);
    ManualClock time;
    QVAnimatedButton button;
    button.setClock(time.clock());
    button.setEnabled(true);
    button.startSyncAnimation();
    QVERIFY(!button.isEnabled());
    time.now += elapsedMs;
    QCOMPARE(button.rotationAngle(), degrees);
    QVERIFY(!button.isEnabled()); // disabled all the while it turns
    // A second activity keeps the turn going from where it is.
    button.startSyncAnimation();
    QCOMPARE(button.rotationAngle(), degrees);
}

void TestAnimatedSyncButton::stoppingStandsUprightAndEnables() {
    ManualClock time;
    QVAnimatedButton button;
    button.setClock(time.clock());
    button.startSyncAnimation();
    // 450 ms at 0.3 degrees per ms is 135, an angle that cannot be mistaken for upright.
    time.now += 450;
    QCOMPARE(button.rotationAngle(), 135.0);
    button.stopSyncAnimation();
    QVERIFY(!button.isAnimating());
    QVERIFY(button.isEnabled());
    QCOMPARE(button.rotationAngle(), 0.0);
    // The clock runs on after the stop, which shows that the angle no longer depends on it.
    time.now += 300;
    QCOMPARE(button.rotationAngle(), 0.0);
}

void TestAnimatedSyncButton::newImageIsTintedAtOnceAndTheButtonDrawsNoIcon() {
    QVAnimatedButton button;
    button.setPalette(testPalette());
    button.setDarkAppearance([] { return false; });
    button.setEnabled(false);
    button.setImage(square());
    QVERIFY(button.icon().isNull());
    const QImage layer = button.layerImage();
    QCOMPARE(layer.size(), QSize(36, 36)); // at twice the icon's size
    // At double size the square spans pixels 6 to 29, so (18, 18) lies inside it and (1, 1) in the
    // clear margin. The source was black, so a grey here can only come from the tint.
    QCOMPARE(layer.pixelColor(18, 18).rgb(), LightGrey.rgb());
    QCOMPARE(layer.pixelColor(1, 1).alpha(), 0);
    button.setEnabled(true); // not the active window: light grey still; dark theme: the disabled text
    button.setDarkAppearance([] { return true; });
    button.updateLayerImage();
    QCOMPARE(button.layerImage().pixelColor(18, 18).rgb(), DisabledText.rgb());
}

void TestAnimatedSyncButton::imageIsReadOnlyWhenFirstDrawn() {
    int reads = 0;
    QVAnimatedButton button;
    // The counter shows when the source is called: not while the animation or the enabled state
    // changes, once at the first drawing, and not again when a changed state needs another tint.
    button.setImageSource([&reads] {
        ++reads;
        return square();
    });
    button.startSyncAnimation();
    button.stopSyncAnimation();
    button.setEnabled(false);
    QCOMPARE(reads, 0);
    // Grabbing paints the widget without showing it, which makes this the first drawing.
    button.grab();
    QCOMPARE(reads, 1);
    button.setEnabled(true);
    button.grab();
    QCOMPARE(reads, 1);
    QVERIFY(!button.layerImage().isNull());
}

QTEST_MAIN(TestAnimatedSyncButton)
#include "tst_animatedsyncbutton.moc"
