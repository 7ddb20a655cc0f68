/*
 * Exercises two widgets of the article pane without a web engine: the load progress bar and the
 * base view that draws a text and slides child views in and out. The checks rest on counters and
 * state the widgets expose, such as the number of measurements or whether the last paint drew,
 * rather than on pixels. Painting and animation need a shown widget, so those tests show their
 * window or view first.
 */
#include "CNBaseView.h"
#include "QVLoadProgressIndicator.h"

#include <QApplication>
#include <QSignalSpy>
#include <QTest>

class TestArticlePaneViews : public QObject {
    Q_OBJECT

    static bool paints(CNBaseView& view) {
        // repaint() paints before it returns, so the flag read next belongs to this paint.
        // update() would only queue one.
        view.repaint();
        return view.didDrawLastPaint();
    }

private Q_SLOTS:
    // The bar hides from 1.0 upwards: 0.999 still shows it, and 1.5 is hidden just like 1.0.
    void progressIndicatorHidesAtOne_data() {
        QTest::addColumn<double>("value");
        QTest::addColumn<bool>("visible");
        QTest::newRow("started") << 0.01 << true;
        QTest::newRow("almost") << 0.999 << true;
        QTest::newRow("done") << 1.0 << false;
        QTest::newRow("beyond") << 1.5 << false;
    }
    void progressIndicatorHidesAtOne() {
        QFETCH(double, value);
        QFETCH(bool, visible);
        QWidget parent;
        auto* bar = new QVLoadProgressIndicator(&parent);
        // isVisible() is true only when the ancestors are shown too, so without this the visible
        // rows would fail.
        parent.show();
        QSignalSpy changed(bar, &QVLoadProgressIndicator::doubleValueChanged);
        bar->setDoubleValue(value);
        QCOMPARE(bar->isVisible(), visible);
        // The value is kept as given, so 1.5 reads back as 1.5 and is not cut to 1.0.
        QCOMPARE(bar->doubleValue(), value);
        QCOMPARE(changed.size(), 1);
        bar->setDoubleValue(value);
        QCOMPARE(changed.size(), 1); // no notice without a change
    }

    void sameTextIsNotMeasuredAgain() {
        CNBaseView view;
        view.resize(400, 300);
        // Taken after the resize, so measurements made up to here do not count.
        const int start = view.measureCount();
        view.setText(QStringLiteral("No article selected"));
        QCOMPARE(view.measureCount(), start + 1);
        QVERIFY(view.calculatedTextBoxRect().width() > 0);
        view.setText(QStringLiteral("No article selected"));
        QCOMPARE(view.measureCount(), start + 1);
        view.setText(QString());
        QCOMPARE(view.calculatedTextBoxRect(), QRectF());
    }

    void drawsOnlyWithoutVisibleChildren() {
        QWidget window;
        auto* view = new CNBaseView(&window);
        view->resize(300, 200);
        window.resize(300, 200);
        window.show();
        // Before the window is exposed a repaint may draw nothing, and the first check would fail.
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(paints(*view));
        auto* child = new QWidget(view);
        child->setGeometry(0, 0, 300, 200);
        child->show();
        QVERIFY(!paints(*view));
        // With the flag off the view draws even though the child covers it completely.
        view->setPreventDrawingWithSubviews(false);
        QVERIFY(paints(*view));
        view->setPreventDrawingWithSubviews(true);
        child->hide();
        QVERIFY(paints(*view));
    }

    // Each start position lies one full view size away. For a view of 300 by 200, FromTop gives y
    // = -200 and FromRight gives x = 300.
    void childFramesOfTheEffects_data() {
        QTest::addColumn<int>("effect");
        QTest::addColumn<QPoint>("origin");
        QTest::newRow("none") << int(CNBaseView::None) << QPoint(0, 0);
        QTest::newRow("fade") << int(CNBaseView::Fade) << QPoint(0, 0);
        QTest::newRow("above") << int(CNBaseView::FromTop) << QPoint(0, -200);
        QTest::newRow("right") << int(CNBaseView::FromRight) << QPoint(300, 0);
        QTest::newRow("below") << int(CNBaseView::FromBottom) << QPoint(0, 200);
        QTest::newRow("left") << int(CNBaseView::FromLeft) << QPoint(-300, 0);
    }
    void childFramesOfTheEffects() {
        QFETCH(int, effect);
        QFETCH(QPoint, origin);
        CNBaseView view;
        view.resize(300, 200);
        QWidget child;
        child.resize(300, 200);
        const QRect frame = view.frameForView(&child, CNBaseView::AnimationEffect(effect));
        QCOMPARE(frame.topLeft(), origin);
        QCOMPARE(frame.size(), QSize(300, 200));
    }

    void pushAndPopRunTheirCompletions() {
        CNBaseView view;
        view.resize(300, 200);
        view.show();
        auto* child = new QWidget;
        bool pushed = false;
        view.pushChildView(child, CNBaseView::FromRight, [&] { pushed = true; });
        // Checked straight after the push, so the animation must have begun inside the call.
        QVERIFY(view.isAnimating());
        QTRY_VERIFY(pushed);
        QVERIFY(!view.isAnimating());
        QCOMPARE(child->geometry(), view.rect());
        QCOMPARE(view.childViewStack().size(), 1);
        bool popped = false;
        // QPointer turns null when the widget is destroyed, which shows that popping also deletes
        // the child.
        QPointer<QWidget> gone(child);
        view.popChildView(CNBaseView::Fade, [&] { popped = true; });
        QTRY_VERIFY(popped);
        QVERIFY(view.childViewStack().isEmpty());
        // Waits because the deletion may come after the completion has run.
        QTRY_VERIFY(!gone);
        // Popping an empty stack still answers.
        bool answered = false;
        view.popChildView(CNBaseView::None, [&] { answered = true; });
        // No event loop runs in between, so with an empty stack the completion must be called
        // before popChildView returns.
        QVERIFY(answered);
    }
};

QTEST_MAIN(TestArticlePaneViews)
#include "tst_articlepaneviews.moc"
