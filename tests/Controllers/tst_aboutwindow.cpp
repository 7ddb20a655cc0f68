/*
 * Checks the about window: the version text it builds and shows, the acknowledgements sheet its
 * button opens, and the loading of the credits. The version test sets the application version
 * before it asks for the text and makes a new controller afterwards, whose label must show the
 * same text. The sheet test takes one controller through showing the window, opening and closing
 * the sheet, and closing the window, and each step relies on the one before.
 */
#include "AboutWindowController.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTextBrowser>
#include <QtTest>

class TestAboutWindow : public QObject {
    Q_OBJECT
private slots:
    void versionString_data() {
        QTest::addColumn<QString>("applicationVersion");
        QTest::addColumn<QString>("expectedPattern");
        // Matches, for example, "2.4.1 (57)": the brackets hold at least one character and no
        // further brackets.
        QTest::newRow("application version") << "2.4.1"
                                             << "^2\\.4\\.1 \\([^()]+\\)$";
        QTest::newRow("none set: the project's") << ""
                                                 << "^\\d+\\.\\d+\\.\\d+ \\([^()]+\\)$";
    }
    void versionString() {
        QFETCH(QString, applicationVersion);
        QFETCH(QString, expectedPattern);
        QCoreApplication::setApplicationVersion(applicationVersion);
        const QString version = AboutWindowController::versionString();
        QVERIFY2(QRegularExpression(expectedPattern).match(version).hasMatch(), qPrintable(version));
        QVERIFY(version.endsWith(QStringLiteral(" (%1)").arg(AboutWindowController::buildVersion())));
        QVERIFY(!AboutWindowController::buildVersion().isEmpty());

        AboutWindowController controller;
        auto* label = controller.window()->findChild<QLabel*>(QStringLiteral("versionString"));
        QVERIFY(label);
        QCOMPARE(label->text(), version);
    }

    void acknowledgementsOverTheAboutWindow() {
        AboutWindowController controller;
        controller.showWindow();
        QVERIFY(QTest::qWaitForWindowExposed(controller.window()));
        QDialog* acknowledgements = controller.acknowledgementsWindow();
        QVERIFY(!acknowledgements->isVisible());
        // The text is still empty here and is filled by the time the sheet shows.
        QVERIFY(controller.acknowledgementsTextView()->toPlainText().isEmpty());

        // Through the window's own button.
        QPushButton* show = nullptr;
        for (QPushButton* button : controller.window()->findChildren<QPushButton*>()) {
            if (button->text() == QStringLiteral("Acknowledgements"))
                show = button;
        }
        QVERIFY(show);
        show->click();
        QVERIFY(acknowledgements->isVisible());
        QCOMPARE(acknowledgements->parentWidget(), controller.window());
        QCOMPARE(acknowledgements->windowModality(), Qt::WindowModal);
        const QString text = controller.acknowledgementsTextView()->toPlainText();
        for (const char* library : {"Qt", "SQLite", "libxml2", "ICU", "QtKeychain"})
            QVERIFY2(text.contains(QLatin1String(library)), library);

        // Closing the sheet must leave the window behind it open; closeWindow() then hides that as
        // well.
        controller.closeAcknowledgements();
        QVERIFY(!acknowledgements->isVisible());
        QVERIFY(controller.window()->isVisible());
        controller.closeWindow();
        QVERIFY(!controller.window()->isVisible());
    }

    void missingCreditsGiveNothing() {
        // A resource that does not exist gives an empty result; the default argument must find the
        // real credits.
        QVERIFY(AboutWindowController::loadCredits(QStringLiteral(":/about/NoSuchCredits.html")).isEmpty());
        QVERIFY(!AboutWindowController::loadCredits().isEmpty());
    }
};

QTEST_MAIN(TestAboutWindow)
#include "tst_aboutwindow.moc"
