/*
 * Tests the view helpers on real widgets: still copies of a view, the crossfade and the pulse. The
 * copies are checked by size and by the colour at their centre, which is why the views under test
 * are filled with one flat colour. The crossfade tests follow the snapshot from the moment it
 * covers the view until it is destroyed, finding it by name among the view's direct children. The
 * pulse test reads keyframes and sets the animation time by hand, so it need not wait for real
 * time to pass.
 */
#include "SnapshotLayer.h"
#include "ViewAdditions.h"

#include <QLabel>
#include <QPropertyAnimation>
#include <QtTest>

namespace {

// A plain view filled with one colour.
class ColourView : public QWidget {
public:
    explicit ColourView(QColor colour, QWidget* parent = nullptr) : QWidget(parent) { setColour(colour); }
    void setColour(QColor colour) {
        QPalette palette;
        palette.setColor(QPalette::Window, colour);
        setPalette(palette);
        // A child widget doesn't fill its own background unless this is set, so the palette colour
        // alone would not show up in the pixel checks.
        setAutoFillBackground(true);
    }
};

QColor centreColour(const QPixmap& pixmap) {
    const QImage image = pixmap.toImage();
    // Needs at least one pixel, so the tests return early for empty sizes. For a 1x1 image 1 / 2
    // is 0, which gives its only pixel.
    return image.pixelColor(image.width() / 2, image.height() / 2);
}

QList<SnapshotLayer*> snapshotsOn(QWidget* view) {
    return view->findChildren<SnapshotLayer*>(QLatin1String(viewadditions::CrossfadeSnapshotName),
                                              Qt::FindDirectChildrenOnly);
}

} // namespace

class TestViewAdditions : public QObject {
    Q_OBJECT

    void sizes() {
        // Shared rows for the two _data slots below. This method stands outside the slots section,
        // so Qt Test doesn't run it as a test of its own.
        QTest::addColumn<QSize>("size");
        QTest::newRow("40x30") << QSize(40, 30);
        QTest::newRow("1x1") << QSize(1, 1);
        QTest::newRow("empty bounds") << QSize(0, 0);
    }

private slots:
    void imageViewOfView_data() { sizes(); }
    void imageViewOfView() {
        QFETCH(QSize, size);
        QWidget window;
        auto* view = new ColourView(Qt::red, &window);
        // The offset shows that the copy takes only the size from the view and starts at (0, 0)
        // itself.
        view->setGeometry(QRect(QPoint(7, 9), size));
        window.resize(100, 100);
        window.show();
        // The result has no parent that would delete it, so the test takes ownership.
        std::unique_ptr<QLabel> imageView(viewadditions::imageViewOfView(view));
        QVERIFY(!imageView->parent());
        QCOMPARE(imageView->geometry(), QRect(QPoint(0, 0), size));
        if (size.isEmpty()) {
            QVERIFY(imageView->pixmap().isNull());
            return;
        }
        // This size has the pixel ratio divided out: at a ratio of 2, a 40x30 view gives 80x60
        // pixels and still compares equal.
        QCOMPARE(imageView->pixmap().deviceIndependentSize().toSize(), size);
        QCOMPARE(centreColour(imageView->pixmap()), QColor(Qt::red));
    }

    void layerFromContents_data() { sizes(); }
    void layerFromContents() {
        QFETCH(QSize, size);
        QWidget window;
        auto* view = new ColourView(Qt::blue, &window);
        view->setGeometry(QRect(QPoint(3, 4), size));
        window.resize(100, 100);
        window.show();
        std::unique_ptr<SnapshotLayer> layer(viewadditions::layerFromContents(view));
        QVERIFY(!layer->parent());
        QCOMPARE(layer->geometry(), QRect(QPoint(0, 0), size));
        QCOMPARE(layer->opacity(), 1.0);
        if (size.isEmpty()) {
            QVERIFY(layer->contents().isNull());
            return;
        }
        QCOMPARE(centreColour(layer->contents()), QColor(Qt::blue));
    }

    // The change shows only once the snapshot of the old look has faded and gone.
    void crossfadeHidesTheChangeUntilTheFadeEnds() {
        QWidget window;
        window.resize(120, 100);
        auto* view = new ColourView(Qt::red, &window);
        view->setGeometry(10, 12, 80, 60);
        auto* child = new QWidget(view); // a live subview that the snapshot must cover
        child->setGeometry(0, 0, 20, 20);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        int changes = 0;
        // The block has to run before the call returns, since the count is read straight
        // afterwards without a wait.
        viewadditions::crossfadeView(view, [&] {
            ++changes;
            view->setColour(Qt::green);
        });
        QCOMPARE(changes, 1);
        QVERIFY(window.updatesEnabled());
        const QList<SnapshotLayer*> layers = snapshotsOn(view);
        QCOMPARE(layers.size(), 1);
        SnapshotLayer* layer = layers.first();
        // Qt draws siblings in the order of the children list, so the last one covers the others,
        // the live subview included.
        QCOMPARE(view->children().last(), layer); // topmost
        QCOMPARE(layer->geometry(), QRect(QPoint(0, 0), view->size()));
        QVERIFY(layer->isVisible());
        // The view's own colour is green by now. grab() paints the children too, so red means that
        // the snapshot hides the change.
        QCOMPARE(centreColour(view->grab()), QColor(Qt::red));

        // The fade: 250 ms to transparent from the snapshot's own opacity, ease-in-ease-out.
        QVERIFY(QTest::qWaitFor([&] { return layer->findChild<QPropertyAnimation*>() != nullptr; }));
        auto* fade = layer->findChild<QPropertyAnimation*>();
        QCOMPARE(fade->propertyName(), QByteArray("opacity"));
        QCOMPARE(fade->duration(), viewadditions::CrossfadeDurationMs);
        // QCOMPARE allows reals a relative error, which shrinks to nothing at zero, so the end
        // value has to be exactly 0.
        QCOMPARE(fade->endValue().toReal(), 0.0);
        QCOMPARE(fade->easingCurve(), viewadditions::easeInEaseOut());

        // Once the wait below succeeds, layer and its child fade are destroyed, so neither pointer
        // may be used after it.
        QSignalSpy gone(layer, &QObject::destroyed);
        QVERIFY(gone.wait());
        QVERIFY(snapshotsOn(view).isEmpty());
        // The view began at (10, 12) and is expected at its parent's origin afterwards, whereas a
        // window has to keep its place, as the next test checks.
        QCOMPARE(view->pos(), QPoint(0, 0));
        QCOMPARE(centreColour(view->grab()), QColor(Qt::green));
        QCOMPARE(changes, 1);
    }

    void crossfadeOfAWindowLeavesItWhereItIs() {
        ColourView window(Qt::red);
        window.setGeometry(40, 50, 80, 60);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Read back once the window is exposed, because the window system may place it elsewhere
        // than asked.
        const QPoint place = window.pos();
        viewadditions::crossfadeView(&window, [&] { window.setColour(Qt::blue); });
        QSignalSpy gone(snapshotsOn(&window).value(0), &QObject::destroyed);
        QVERIFY(gone.wait());
        QCOMPARE(window.pos(), place);
    }

    void crossfadeWithoutAView() {
        int changes = 0;
        viewadditions::crossfadeView(nullptr, [&] { ++changes; });
        QCOMPARE(changes, 1);
    }

    void viewDestroyedDuringTheFade() {
        auto window = std::make_unique<QWidget>();
        window->resize(50, 50);
        auto* view = new ColourView(Qt::red, window.get());
        view->setGeometry(0, 0, 50, 50);
        window->show();
        viewadditions::crossfadeView(view, [] {});
        // A QPointer turns null when its object dies, so it can be checked after the window has
        // taken the view and the snapshot with it.
        QPointer<SnapshotLayer> layer = snapshotsOn(view).value(0);
        QVERIFY(layer);
        window.reset();
        QVERIFY(!layer);
        // The scheduled fade must not touch what is gone.
        QTest::qWait(viewadditions::CrossfadeDelayMs * 2);
    }

    void pulse() {
        QWidget window;
        window.resize(200, 200);
        auto* button = new QWidget(&window);
        button->setGeometry(30, 60, 60, 30);
        window.show();

        viewadditions::addPulseAnimation(button);
        auto* scale =
            button->findChild<QPropertyAnimation*>(QLatin1String(viewadditions::PulseAnimationName));
        auto* position =
            button->findChild<QPropertyAnimation*>(QLatin1String(viewadditions::PulsePositionName));
        QVERIFY(scale && position);
        // Size and position are animated separately and stay in step only if both have the same
        // length and looping. A loop count of -1 never ends, and one loop is a half period out and
        // a half period back.
        for (QPropertyAnimation* animation : {scale, position}) {
            QCOMPARE(animation->state(), QAbstractAnimation::Running);
            QCOMPARE(animation->loopCount(), -1);
            QCOMPARE(animation->duration(), 2 * viewadditions::PulseHalfPeriodMs);
        }
        // 70 % of 60x30, and the origin moved by a sixth of the size; back again at the loop's end.
        QCOMPARE(scale->keyValueAt(0.5).toSize(), QSize(42, 21));
        QCOMPARE(scale->keyValueAt(1.0).toSize(), QSize(60, 30));
        // x is 30 + 60 / 6 = 40 and y is 60 + 30 / 6 = 65.
        QCOMPARE(position->keyValueAt(0.5).toPoint(), QPoint(40, 65));
        QCOMPARE(position->keyValueAt(1.0).toPoint(), QPoint(30, 60));

        // Mid-swing, a second add replaces the pulse, measured from the resting frame.
        scale->setCurrentTime(viewadditions::PulseHalfPeriodMs);
        position->setCurrentTime(viewadditions::PulseHalfPeriodMs);
        QCOMPARE(button->geometry(), QRect(40, 65, 42, 21));
        viewadditions::addPulseAnimation(button);
        // No name is given, so a leftover of the first pulse would be counted too: the old pair
        // must be gone when the second add returns.
        const auto animations = button->findChildren<QPropertyAnimation*>();
        QCOMPARE(animations.size(), 2);
        for (QPropertyAnimation* animation : animations) {
            // Measured from the shrunken 42x21 frame instead, the width at mid-swing would come
            // out near 29, not 42.
            if (animation->objectName() == QLatin1String(viewadditions::PulseAnimationName))
                QCOMPARE(animation->keyValueAt(0.5).toSize(), QSize(42, 21));
            else
                QCOMPARE(animation->keyValueAt(0.5).toPoint(), QPoint(40, 65));
        }

        viewadditions::removePulseAnimation(button);
        QVERIFY(button->findChildren<QPropertyAnimation*>().isEmpty());
        QCOMPARE(button->geometry(), QRect(30, 60, 60, 30));
        viewadditions::removePulseAnimation(button); // nothing left to remove
        viewadditions::addPulseAnimation(nullptr);
        viewadditions::removePulseAnimation(nullptr);
    }

    void easeInEaseOutIsSymmetric() {
        const QEasingCurve curve = viewadditions::easeInEaseOut();
        QCOMPARE(curve.valueForProgress(0.0), 0.0);
        QCOMPARE(curve.valueForProgress(1.0), 1.0);
        QVERIFY(qAbs(curve.valueForProgress(0.5) - 0.5) < 0.01);
        QVERIFY(curve.valueForProgress(0.1) < 0.1); // slow start
        QVERIFY(curve.valueForProgress(0.9) > 0.9); // slow end
    }
};

QTEST_MAIN(TestViewAdditions)
#include "tst_viewadditions.moc"
