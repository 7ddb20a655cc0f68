#include "AppController.h"
#include "LoadedLibraries.h"
#include "QVAccountPreferences.h"
#include "QVDataManager.h"
#include "ServiceFactory.h"
#include "SkimlarkModel.h"
#include "TemporaryHome.h"
#include "UserDefaults.h"

#include <QApplication>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <memory>

namespace {

bool networkPluginLoaded() {
    return libraryLoaded("/networkinformation/");
}

} // namespace

class TestLaunchNetworkWatch : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void watchingStartsOnceTheLoopIsIdle() {
        QTemporaryDir dir;
        QVERIFY(useTemporaryHome(dir));
        SkimlarkModel::registerEntityClasses();
        ServiceFactory::registerWithAccounts();
        QVAccountPreferences::resetAccounts();
        QVDataManager dataManager(QDir(dir.path()).filePath(QStringLiteral("files")));
        auto controller = std::make_shared<AppController>(dataManager, UserDefaults::standardUserDefaults());
        QVERIFY(!networkPluginLoaded());
        controller->applicationDidFinishLaunching();
        // Nothing of the system's network information is read during the launch itself ...
        QVERIFY(!networkPluginLoaded());
        // ... but as soon as the loop has had nothing to do (a loop that waits for events, as the
        // program's does; the test's own waiting never blocks).
        QEventLoop loop;
        QTimer poll;
        connect(&poll, &QTimer::timeout, &loop, [&loop] {
            if (networkPluginLoaded())
                loop.quit();
        });
        poll.start(10);
        QTimer::singleShot(30000, &loop, &QEventLoop::quit); // gives up
        loop.exec();
        QVERIFY(networkPluginLoaded());
        controller.reset();
        QVAccountPreferences::resetAccounts();
    }
};

QTEST_MAIN(TestLaunchNetworkWatch)
#include "tst_launchnetworkwatch.moc"
