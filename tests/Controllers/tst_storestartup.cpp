/*
 * Checks startup over a store that needs migrating and over one that may not be written. The
 * executable has two roles, chosen in main() by an environment variable: normally it runs the
 * tests, and with the variable set it acts as a child that meets the store error. The split is
 * needed because a failed open ends the whole process. The child prints what it sees to standard
 * output, and the parent test judges it by those lines and the exit code.
 */
#include "AppController.h"
#include "ManagedObjectContext.h"
#include "PersistentStoreCoordinator.h"
#include "ProgressViewController.h"
#include "QVAccountPreferences.h"
#include "QVDataManager.h"
#include "QVModelVersions.h"
#include "ServiceFactory.h"
#include "SkimlarkModel.h"
#include "TemporaryHome.h"
#include "UserDefaults.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QProcess>
#include <QProgressBar>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <memory>

namespace {

// Its presence switches main() to child mode, and its value is the text of the alert button the
// child presses.
const QString StoreErrorChoiceVariable = QStringLiteral("SKIM_STORE_ERROR_CHOICE");

// A store the previous model version wrote, with enough articles for the migration to report
// progress along the way.
bool writeOlderStore(const QString& folder, int articles) {
    // Both the coordinator and the context are local, so the older store is let go before the
    // caller opens it through a data manager. The context is declared second and destroyed first,
    // while the coordinator it points to still exists.
    QDir().mkpath(folder);
    PersistentStoreCoordinator coordinator(QVModelVersions::makeModel240());
    if (!coordinator.addPersistentStoreWithType(PersistentStore::SQLiteStoreType,
                                                QDir(folder).filePath(QStringLiteral("Skimlark.storedata")),
                                                nullptr))
        return false;
    ManagedObjectContext context(ManagedObjectContext::ConcurrencyType::MainQueue);
    context.setPersistentStoreCoordinator(&coordinator);
    for (int i = 0; i < articles; ++i) {
        ManagedObject* b = context.insertNewObjectForEntityForName(QStringLiteral("Bookmark"));
        b->setValueForKey(QStringLiteral("Article %1").arg(i), QStringLiteral("title"));
        b->setValueForKey(QStringLiteral("<p>Body %1</p>").arg(i), QStringLiteral("html"));
    }
    return context.save();
}

// Starts without delays and reports the network as unreachable. The terminate handler does
// nothing, so an exit seen by a test did not come through it.
std::shared_ptr<AppController> makeController(QVDataManager& dataManager) {
    auto controller = std::make_shared<AppController>(dataManager, UserDefaults::standardUserDefaults());
    controller->setStartupDelays({0, 0, 0});
    controller->setReachabilityCheck([] { return false; });
    controller->setTerminateHandler([] {});
    return controller;
}

// Child mode: starts the program over a store it may not write, answers the alert with the chosen
// button and prints what it saw; the process then ends as a failed store open does, at once, so its
// home is a folder the test removes.
int runStoreErrorChild(const QString& choice) {
    // Exit code 2 differs from the 1 the parent expects, so a home that could not be set fails the
    // test there.
    if (!SettingsFolder::pointHomeAt(qEnvironmentVariable("SKIM_CHILD_HOME")))
        return 2;
    QVDataManager dataManager(qEnvironmentVariable("SKIM_STORE_DIR"));
    // Refusing here brings on the error without changing any file permissions.
    dataManager.setWritabilityCheck([](const QString&) { return false; });
    auto controller = makeController(dataManager);
    // Reports the folder in place of opening a file manager. The output is flushed at once, as the
    // process may end right after the button is pressed and a pipe is not flushed line by line.
    controller->setFolderOpener([](const QString& folder) {
        std::printf("opened=%s\n", qPrintable(folder));
        std::fflush(stdout);
        return true;
    });
    QTimer answer;
    // Polls for the alert, because setupApp() does not return while the alert is up; the alert's
    // own event loop keeps this timer firing. The timer is therefore started before setupApp().
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        // Stopped before the click, so the alert is reported and answered once.
        answer.stop();
        QStringList texts;
        QAbstractButton* chosen = nullptr;
        for (QAbstractButton* button : box->buttons()) {
            texts.append(button->text());
            if (button->text() == choice)
                chosen = button;
        }
        std::printf("alert=%s\nbuttons=%s\n", qPrintable(box->text()), qPrintable(texts.join(u',')));
        std::fflush(stdout);
        // If no button has the wanted text the alert stays open, and the parent's wait of 60
        // seconds runs out.
        if (chosen)
            chosen->click();
    });
    answer.start(20);
    controller->setupApp();
    // Reached only when setupApp() returns, which the parent takes as a failure.
    std::printf("started\n");
    return 0;
}

} // namespace

// The store as the program meets it at start: a migration behind its progress panel, and a store
// that cannot be opened.
class TestStoreStartup : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() {
        m_dir = std::make_unique<SettingsFolder>();
        QVERIFY(useTemporaryHome(*m_dir));
        QVAccountPreferences::resetAccounts();
    }
    void cleanup() {
        QVAccountPreferences::resetAccounts();
        m_dir.reset();
    }

    void migrationMovesTheProgressBar() {
        const QString folder = m_dir->filePath(QStringLiteral("files"));
        QVERIFY(writeOlderStore(folder, 300));
        QVDataManager dataManager(folder);
        auto controller = makeController(dataManager);
        controller->setupApp();
        // The migration runs behind the panel; its progress comes to the main thread.
        ProgressViewController* panel = controller->progressViewController();
        QVERIFY(panel);
        QVERIFY(panel->progressPanel()->isVisible());
        // Filled on the main thread while the wait below runs the event loop. Values set during
        // setupApp() came before this connection and are not in the list.
        QList<int> values;
        connect(panel->progressIndicator(), &QProgressBar::valueChanged, this,
                [&](int value) { values.append(value); });
        QTRY_VERIFY_WITH_TIMEOUT(controller->isSetupFinished(), 120000);
        QVERIFY(!controller->progressViewController());
        // The bar went through the steps between the ends, forward only, to the end.
        QVERIFY2(values.size() >= 10, qPrintable(QString::number(values.size())));
        // Sorted means the bar never went back. The next check wants a value strictly between a
        // quarter and three quarters of the range, which a bar jumping from start to end would not
        // give.
        QVERIFY(std::is_sorted(values.cbegin(), values.cend()));
        QVERIFY(std::any_of(values.cbegin(), values.cend(), [](int v) {
            return v > ProgressViewController::ProgressSteps / 4 &&
                   v < ProgressViewController::ProgressSteps * 3 / 4;
        }));
        QCOMPARE(values.last(), ProgressViewController::ProgressSteps);
        FetchRequest articles(QStringLiteral("Bookmark"));
        // All 300 articles written by writeOlderStore() have to come through the migration.
        QCOMPARE(controller->managedObjectContext()->countForFetchRequest(articles), 300);
        // Released while the data manager it refers to is still alive.
        controller.reset();
    }

    void storeErrorOffersItsRecovery_data() {
        QTest::addColumn<QString>("choice");
        QTest::addColumn<bool>("shown"); // the store's folder was opened in the file manager
        QTest::newRow("Show in File Manager") << "Show in File Manager" << true;
        QTest::newRow("Close") << "Close" << false;
    }
    void storeErrorOffersItsRecovery() {
        QFETCH(QString, choice);
        QFETCH(bool, shown);
        const QString folder = m_dir->filePath(QStringLiteral("files"));
        {
            // Opens the store once here and closes it at the end of the block, so the child finds
            // a store that opens normally and fails only through its writability check.
            QVDataManager dataManager(folder);
            QVERIFY(dataManager.managedObjectContext());
        }
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(StoreErrorChoiceVariable, choice);
        env.insert(QStringLiteral("SKIM_STORE_DIR"), folder);
        env.insert(QStringLiteral("SKIM_CHILD_HOME"), m_dir->filePath(QStringLiteral("child")));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Runs this same executable again; the variable set above sends its main() into
        // runStoreErrorChild().
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForFinished(60000));
        const QString output = QString::fromUtf8(child.readAllStandardOutput());
        // A failed open still ends the process, after the user saw why and what can be done.
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        // 1 is the failed open; 0 would mean the child started after all, and 2 that its home was
        // not set.
        QCOMPARE(child.exitCode(), 1);
        QVERIFY2(output.contains(QStringLiteral(
                     "alert=You don't have permission to save the file \"Skimlark.storedata\".")),
                 qPrintable(output));
        QVERIFY2(output.contains(QStringLiteral("buttons=Show in File Manager,Close")), qPrintable(output));
        QCOMPARE(output.contains(QStringLiteral("opened=%1\n").arg(folder)), shown);
        // Counted as well, so a folder opened twice, or a different one opened after Close, is
        // caught.
        QCOMPARE(output.count(QStringLiteral("opened=")), shown ? 1 : 0);
        QVERIFY(!output.contains(QStringLiteral("started")));
    }

private:
    std::unique_ptr<SettingsFolder> m_dir;
};

// Registration comes before the choice of role, since parent and child both open stores.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    SkimlarkModel::registerEntityClasses();
    ServiceFactory::registerWithAccounts();
    if (qEnvironmentVariableIsSet(qPrintable(StoreErrorChoiceVariable)))
        return runStoreErrorChild(qEnvironmentVariable(qPrintable(StoreErrorChoiceVariable)));
    TestStoreStartup test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_storestartup.moc"
