#include "AppController.h"
#include "LoadedLibraries.h"
#include "MainWindowController.h"
#include "QVAccountPreferences.h"
#include "QVDataManager.h"
#include "ServiceFactory.h"
#include "SkimlarkModel.h"
#include "TemporaryHome.h"
#include "UserDefaults.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QEventLoop>
#include <QMainWindow>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <memory>

namespace {

bool networkPluginLoaded() {
    return libraryLoaded("/networkinformation/");
}

// Whether the network plugins were loaded when the watched widget first painted.
class FirstPaint : public QObject {
public:
    bool painted = false;
    bool networkLoadedBefore = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !painted) {
            painted = true;
            networkLoadedBefore = networkPluginLoaded();
        }
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

class TestLaunchNetworkWatch : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void watchingStartsOnceTheWindowIsDrawn() {
        SettingsFolder dir;
        QVERIFY(useTemporaryHome(dir));
        SkimlarkModel::registerEntityClasses();
        ServiceFactory::registerWithAccounts();
        QVAccountPreferences::resetAccounts();
        QVDataManager dataManager(QDir(dir.path()).filePath(QStringLiteral("files")));
        auto controller = std::make_shared<AppController>(dataManager, UserDefaults::standardUserDefaults());
        controller->setReachabilityCheck([] { return true; });
        controller->setTerminateHandler([] {});
        QVERIFY(!networkPluginLoaded());
        controller->setupApp();
        controller->applicationDidFinishLaunching();
        // Nothing of the system's network information is read during the launch itself ...
        QVERIFY(!networkPluginLoaded());
        // ... but once the loop has had nothing to do with the window drawn (a loop that waits for
        // events, as the program's does; the test's own waiting never blocks). A platform may show
        // the window as exposed before it draws it: the source list must have painted by then.
        QMainWindow* window = controller->mainWindowController()->mainWindow();
        QWidget* sources = controller->mainWindowController()->servicesPanelView();
        QVERIFY(sources);
        FirstPaint paint;
        qobject_cast<QAbstractScrollArea*>(sources)->viewport()->installEventFilter(&paint);
        bool exposedWhenLoaded = false;
        QEventLoop loop;
        QTimer poll;
        connect(&poll, &QTimer::timeout, &loop, [&] {
            if (!networkPluginLoaded())
                return;
            exposedWhenLoaded = window->windowHandle() && window->windowHandle()->isExposed();
            loop.quit();
        });
        poll.start(1);
        QTimer::singleShot(30000, &loop, &QEventLoop::quit); // gives up
        loop.exec();
        QVERIFY(networkPluginLoaded());
        QVERIFY(exposedWhenLoaded);
        QVERIFY(paint.painted);
        QVERIFY(!paint.networkLoadedBefore);
        controller.reset();
        QVAccountPreferences::resetAccounts();
    }
};

QTEST_MAIN(TestLaunchNetworkWatch)
#include "tst_launchnetworkwatch.moc"
