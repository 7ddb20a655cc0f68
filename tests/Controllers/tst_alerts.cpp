/*
 * Checks the message boxes for confirmations and errors, and that certain network errors are
 * logged with no box at all. Each test function, and each data row of it, runs with a new visible
 * main window; the box is looked up among that window's children, compared, and answered through
 * its buttons. The debug log must be turned on once before the tests, because its state is fixed
 * at first use. Button titles are compared in sorted order.
 */
#include "AlertConfirmation.h"
#include "QVDebug.h"
#include "QVModalError.h"
#include "SettingsFolder.h"
#include "UserDefaults.h"

#include <QAbstractButton>
#include <QMainWindow>
#include <QMessageBox>
#include <QtTest>

namespace {

// Null for no box and also for two or more, so a test that needs its box fails when a second one
// was opened.
QMessageBox* shownBox(QWidget* window) {
    const auto boxes = window->findChildren<QMessageBox*>();
    return boxes.size() == 1 ? boxes.first() : nullptr;
}

// Sorted because the order of the buttons in a box depends on the platform.
QStringList buttonTitles(QMessageBox* box) {
    QStringList titles;
    for (QAbstractButton* button : box->buttons())
        titles << button->text();
    titles.sort();
    return titles;
}

QAbstractButton* button(QMessageBox* box, const QString& title) {
    for (QAbstractButton* b : box->buttons()) {
        if (b->text() == title)
            return b;
    }
    return nullptr;
}

} // namespace

class TestAlerts : public QObject {
    Q_OBJECT
    std::unique_ptr<QMainWindow> m_window;

private slots:
    void initTestCase() {
        // Network-state errors go to the debug log, which is on only when the setting was on at
        // its first use.
        static SettingsFolder settings;
        UserDefaults::setStandardUserDefaultsFile(QDir(settings.path()).filePath(QStringLiteral("s.ini")));
        UserDefaults::standardUserDefaults().setBool(true, QStringLiteral("LogDebugMessages"));
        // The expected message is announced before isEnabled(), whose first call reads the setting
        // and writes this line.
        QTest::ignoreMessage(QtInfoMsg, "Debug logging turned ON");
        QVERIFY(QVDebug::isEnabled());
    }

    // displayError() is given no window, yet its box must appear under this one, so the window is
    // on screen before a test begins.
    void init() {
        m_window = std::make_unique<QMainWindow>();
        m_window->resize(400, 300);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }
    // Deletes any box still open as well, since the boxes are children of the window.
    void cleanup() { m_window.reset(); }

    void confirmWithMessage_data() {
        QTest::addColumn<QString>("secondTitle");
        QTest::addColumn<bool>("required");
        QTest::addColumn<QString>("answer"); // a button title, "Escape", or "close"
        QTest::addColumn<int>("expectedCalls");
        QTest::newRow("not required: at once, nothing shown") << "Keep" << false << QString() << 1;
        QTest::newRow("first button") << "Keep" << true << "Delete" << 1;
        QTest::newRow("second button") << "Keep" << true << "Keep" << 0;
        QTest::newRow("Escape") << "Keep" << true << "Escape" << 0;
        QTest::newRow("box closed") << "Keep" << true << "close" << 0;
        QTest::newRow("single button") << QString() << true << "Delete" << 1;
    }
    void confirmWithMessage() {
        QFETCH(QString, secondTitle);
        QFETCH(bool, required);
        QFETCH(QString, answer);
        QFETCH(int, expectedCalls);
        int calls = 0;
        // The action counts its calls through a reference, so the box has to be answered before
        // the test function returns.
        alertconfirmation::confirmWithMessage(QStringLiteral("Delete the folder?"),
                                              QStringLiteral("It has 3 feeds."), QStringLiteral("Delete"),
                                              secondTitle, m_window.get(), required, [&] { ++calls; });
        QMessageBox* box = shownBox(m_window.get());
        if (!required) {
            QVERIFY(!box);
            QCOMPARE(calls, expectedCalls);
            return;
        }
        // Shown without blocking: the call has returned with the box open and nothing answered.
        QVERIFY(box);
        QCOMPARE(calls, 0);
        QVERIFY(box->isVisible());
        QCOMPARE(box->windowModality(), Qt::WindowModal);
        QCOMPARE(box->icon(), QMessageBox::Warning);
        QCOMPARE(box->text(), QStringLiteral("Delete the folder?"));
        QCOMPARE(box->informativeText(), QStringLiteral("It has 3 feeds."));
        QStringList expectedTitles{QStringLiteral("Delete")};
        // The single-button row passes a null title, and then only "Delete" may be on the box.
        if (!secondTitle.isNull())
            expectedTitles << secondTitle;
        expectedTitles.sort();
        QCOMPARE(buttonTitles(box), expectedTitles);

        // Becomes null when the box is deleted, which must happen by itself once it is answered.
        QPointer<QMessageBox> watched(box);
        if (answer == QLatin1String("Escape"))
            QTest::keyClick(box, Qt::Key_Escape);
        else if (answer == QLatin1String("close"))
            box->reject();
        else
            button(box, answer)->click();
        // Counted right after the answer and again after the box is gone, so neither a late call
        // nor a second one goes unnoticed.
        QCOMPARE(calls, expectedCalls);
        QVERIFY(QTest::qWaitFor([&] { return watched.isNull(); }));
        QCOMPARE(calls, expectedCalls);
    }

    void confirmAsksOkOrCancel() {
        int calls = 0;
        alertconfirmation::confirm(QStringLiteral("Mark all as read?"), m_window.get(), [&] { ++calls; });
        QMessageBox* box = shownBox(m_window.get());
        QVERIFY(box);
        QCOMPARE(buttonTitles(box), (QStringList{QStringLiteral("Cancel"), QStringLiteral("OK")}));
        QCOMPARE(box->informativeText(), QString());
        button(box, QStringLiteral("OK"))->click();
        QCOMPARE(calls, 1);
    }

    void displayError_data() {
        QTest::addColumn<Error>("error");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("expectedInformative");
        const QString domain = QStringLiteral("com.example.Test");
        QTest::newRow("description and suggestion")
            << Error::make(domain, 3, QStringLiteral("Sync failed"), QStringLiteral("Check your password."))
            << QStringLiteral("Could not sync") << QStringLiteral("Check your password.");
        QTest::newRow("no suggestion: the description explains")
            << Error::make(domain, 3, QStringLiteral("The server went away."))
            << QStringLiteral("Could not sync") << QStringLiteral("The server went away.");
        // The suggestion alone is not used: without a description, the wording is built from
        // domain and code.
        QTest::newRow("no description: the platform's wording explains")
            << Error(domain, 7, {{Error::LocalizedRecoverySuggestionKey, QStringLiteral("Try later.")}})
            << QStringLiteral("Could not sync")
            << QStringLiteral("The operation couldn’t be completed. (com.example.Test error 7.)");
        // An empty error still gives a box, with the title and no further text.
        QTest::newRow("no error") << Error() << QStringLiteral("Could not sync") << QString();
        // Same domain as the two codes that are only logged, but this code must reach the user.
        QTest::newRow("other URL error")
            << Error::make(Error::URLErrorDomain, -1001, QStringLiteral("Timed out."))
            << QStringLiteral("Could not sync") << QStringLiteral("Timed out.");
    }
    void displayError() {
        QFETCH(Error, error);
        QFETCH(QString, title);
        QFETCH(QString, expectedInformative);
        QVModalError::displayError(error, title);
        QMessageBox* box = shownBox(m_window.get());
        QVERIFY(box);
        QCOMPARE(box->text(), title);
        QCOMPARE(box->informativeText(), expectedInformative);
        QCOMPARE(buttonTitles(box), QStringList{QStringLiteral("OK")});
        QCOMPARE(box->windowModality(), Qt::WindowModal);
        button(box, QStringLiteral("OK"))->click();
    }

    void networkStateErrorsAreOnlyLogged_data() {
        QTest::addColumn<int>("code");
        QTest::newRow("connection lost") << -1005;
        QTest::newRow("not connected") << -1009;
    }
    void networkStateErrorsAreOnlyLogged() {
        QFETCH(int, code);
        const Error error = Error::make(Error::URLErrorDomain, code, QStringLiteral("Offline."));
        // Must come before the call: the test fails if this exact line is not logged.
        QTest::ignoreMessage(QtInfoMsg, qPrintable(error.debugDescription()));
        QVModalError::displayError(error, QStringLiteral("Could not sync"));
        QVERIFY(!shownBox(m_window.get()));
        // shownBox() sees only children of the window; this loop also finds a box that was opened
        // without a parent.
        for (QWidget* widget : QApplication::topLevelWidgets())
            QVERIFY(!qobject_cast<QMessageBox*>(widget));
    }
};

QTEST_MAIN(TestAlerts)
#include "tst_alerts.moc"
