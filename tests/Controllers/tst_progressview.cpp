/*
 * Checks a progress dialog through its controller: how it is built, how a fraction becomes a bar
 * position, and how it is shown and closed.
 */
#include "ProgressViewController.h"

#include <QDialog>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>
#include <QtTest>
#include <limits>

class TestProgressView : public QObject {
    Q_OBJECT
private slots:
    // The constructor alone must build the whole panel, hidden, with no call to showPanel() first.
    void builtAtOnce() {
        ProgressViewController controller(QStringLiteral("Upgrading the database…"),
                                          QStringLiteral("Skimlark"));
        QDialog* panel = controller.progressPanel();
        QVERIFY(panel);
        QVERIFY(!panel->isVisible());
        QCOMPARE(panel->windowTitle(), QStringLiteral("Skimlark"));
        QCOMPARE(controller.progressMessage()->text(), QStringLiteral("Upgrading the database…"));
        QCOMPARE(controller.progressIndicator()->minimum(), 0);
        QCOMPARE(controller.progressIndicator()->maximum(), ProgressViewController::ProgressSteps);
        // Centred on the screen's size.
        const QRect screen = panel->screen()->geometry();
        // Each width is halved on its own, in integers: a 401-pixel panel on a 1920-pixel screen
        // goes to 960 - 200 = 760.
        QCOMPARE(panel->x(), screen.width() / 2 - panel->width() / 2);
        QCOMPARE(panel->y(), screen.height() / 2 - panel->height() / 2);
    }

    void progressValue_data() {
        QTest::addColumn<double>("value");
        QTest::addColumn<int>("expectedBar");
        QTest::newRow("start") << 0.0 << 0;
        QTest::newRow("half") << 0.5 << 500;
        // 333.33 steps become 333, as the bar holds whole steps.
        QTest::newRow("a third") << 1.0 / 3.0 << 333;
        QTest::newRow("done") << 1.0 << 1000;
        QTest::newRow("above one is held at done") << 1.7 << 1000;
        QTest::newRow("below zero is held at start") << -0.2 << 0;
        // NaN compares false with every number, so it needs its own row beside the two limits.
        QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN() << 0;
    }
    void progressValue() {
        QFETCH(double, value);
        QFETCH(int, expectedBar);
        ProgressViewController controller(QStringLiteral("Working"), QStringLiteral("Title"));
        // Moves the bar to 250 first, so rows expecting 0 prove that the second call changed it.
        controller.setProgressValue(0.25);
        controller.setProgressValue(value);
        QCOMPARE(controller.progressIndicator()->value(), expectedBar);
        // The value read back is the bar's whole step, so a third returns as 0.333.
        QCOMPARE(controller.progressValue(), expectedBar / 1000.0);
    }

    void showAndClose() {
        ProgressViewController controller(QStringLiteral("Working"), QStringLiteral("Title"));
        controller.showPanel();
        QDialog* panel = controller.progressPanel();
        QVERIFY(QTest::qWaitForWindowExposed(panel));
        QVERIFY(panel->isWindow());
        QVERIFY(!panel->parentWidget());
        QCOMPARE(panel->windowModality(), Qt::NonModal);
        controller.closePanel();
        // The panel is still used after closing, so closePanel() must hide it without deleting it.
        QVERIFY(!panel->isVisible());
    }
};

QTEST_MAIN(TestProgressView)
#include "tst_progressview.moc"
