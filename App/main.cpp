#include "AppController.h"
#include "AppImages.h"
#include "DisplayOpenGL.h"
#include "FreedMemory.h"
#include "MainWindowController.h"
#include "QVColorThemeManager.h"
#include "QVColorThemeParser.h"
#include "QVDataManager.h"
#include "QVDebug.h"
#include "ServiceFactory.h"
#include "SingleInstance.h"
#include "SkimlarkModel.h"
#include "SmartFolderHooks.h"
#include "TlsLibrary.h"
#include "UserDefaults.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QDBusConnection>
#include <QFontDatabase>
#include <QMainWindow>
#include <QThread>
#include <QThreadPool>
#include <QTreeView>
#include <QUrl>
#include <QWindow>
#include <algorithm>
#include <cstdio>
#include <thread>

namespace {

// The raster engine splits each larger fill that is not one plain colour (a scroll bar's gradient, a
// toolbar's lines) over the global pool, one part per 64 lines, and waits for them all: every part
// wakes a sleeping thread, and the fill waits for the last of them. Over all of a machine's cores a
// scroll bar's first paint spent 2 ms waking threads; two keep a large fill shared and wake few.
constexpr int PaintPoolThreads = 2;

// The first argument that is not an option, as a URL ("feed:" links, addresses, local files).
QUrl urlFromArguments(const QStringList& arguments) {
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        if (argument.startsWith(QLatin1Char('-')))
            continue;
        const QUrl url = QUrl::fromUserInput(argument, QString(), QUrl::AssumeLocalFile);
        if (url.isValid())
            return url;
    }
    return QUrl();
}

// Reads every unread count the source list shows, as its rows paint them.
void readShownCounts(QAbstractItemModel* model, QTreeView* view, const QModelIndex& parent) {
    for (int row = 0; row < model->rowCount(parent); ++row) {
        const QModelIndex index = model->index(row, 0, parent);
        index.data(ServicesOutlineViewController::BadgeTextRole);
        if (view->isExpanded(index))
            readShownCounts(model, view, index);
    }
}

// Start-up measuring (bench/startup), only with SKIMLARK_STARTUP_PROBE set: once the window is
// exposed, the source list has painted its rows with their counts and the event loop has nothing
// left to do, prints "skimlark: started" and ends the process without the shut-down path.
class StartupProbe : public QObject {
public:
    explicit StartupProbe(AppController* controller) : QObject(controller), m_controller(controller) {
        connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, this,
                &StartupProbe::idle);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            m_painted = true;
        return QObject::eventFilter(watched, event);
    }

private:
    void idle() {
        MainWindowController* window = m_controller->mainWindowController();
        auto* view = window ? qobject_cast<QTreeView*>(window->servicesPanelView()) : nullptr;
        if (!view)
            return; // the store is still migrating
        if (!m_watching) {
            view->viewport()->installEventFilter(this);
            view->viewport()->update(); // a paint this filter sees, should the first have gone by
            m_watching = true;
        }
        const QWindow* handle = window->mainWindow()->windowHandle();
        if (!m_painted || !handle || !handle->isExposed())
            return;
        readShownCounts(view->model(), view, QModelIndex());
        disconnect(QAbstractEventDispatcher::instance(), nullptr, this, nullptr);
        std::puts("skimlark: started");
        std::fflush(stdout);
        QCoreApplication::exit(0);
    }

    AppController* m_controller;
    bool m_watching = false;
    bool m_painted = false;
};

// Work the first frame waits for that needs no window, done on a thread of its own while the store
// opens and the window is made: the colour theme's file, the font database, which takes several
// milliseconds to read from the system's font configuration, the program's images, and the threads
// of the global pool, over which the raster engine splits the larger fills of the first paint (made
// there, they would hold it up).
// The session and system buses are connected on another thread: the launch's first use of each
// (the sleep watch, the dock badge) would wait there for the bus's answer, and a slow bus must not
// hold up the theme, which the window's thread may be waiting for.
class StartupPreparation {
public:
    // The theme is chosen here, so that the settings are first read on the main thread.
    StartupPreparation()
        : m_thread([theme = QVColorThemeManager::storedThemeFile()] {
              if (!theme.isEmpty())
                  QVColorThemeParser().getStylesFromFile(theme);
              QFontDatabase::families();
              AppImages::decodeAll();
              QThreadPool* pool = QThreadPool::globalInstance();
              for (int i = 0; i < pool->maxThreadCount(); ++i)
                  pool->start([] {});
          }),
          m_buses([] {
              QDBusConnection::sessionBus();
              QDBusConnection::systemBus();
          }) {}
    ~StartupPreparation() {
        m_thread.join();
        m_buses.join();
    }

private:
    std::thread m_thread;
    std::thread m_buses;
};

} // namespace

int main(int argc, char** argv) {
    limitHeapArenas();
    // Before anything loads Qt's TLS: Qt's network threads end as the application goes.
    keepTlsStateUntilExit();
    displaygraphics::chooseOpenGL();
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("com.corvalen.Skimlark"));
    QCoreApplication::setApplicationName(QStringLiteral("Skimlark"));
    QGuiApplication::setDesktopFileName(QStringLiteral("com.corvalen.Skimlark"));
    QVDebug::routeProcessMessages();
    // The launcher's Sync action starts the program with this option.
    const bool syncRequest = QCoreApplication::arguments().contains(QStringLiteral("--sync"));
    QGuiApplication::setQuitOnLastWindowClosed(false); // the shut-down path decides

    const QUrl url = urlFromArguments(QCoreApplication::arguments());
    SingleInstance instance;
    if (!instance.tryToBecomePrimary()) {
        // Another start owns the store: hand over and leave.
        if (syncRequest && !url.isValid())
            return instance.forwardSyncRequest() ? 0 : 1;
        if (instance.forwardToRunningInstance(url))
            return 0;
        qWarning("Skimlark is already running but did not answer.");
        return 1;
    }
    // This start shows the window (and the preparation ends before the application does).
    QThreadPool::globalInstance()->setMaxThreadCount(std::min(PaintPoolThreads, QThread::idealThreadCount()));
    const StartupPreparation preparation;

    // One process per data folder, also when nothing could be handed over (the meeting folder
    // refused, or another session's): a second one on the same store would corrupt it.
    QString whyNot;
    if (!QVDataManager::sharedInstance().lockDataFolder(&whyNot)) {
        SingleInstance::refuseStart(whyNot, url);
        return 1;
    }

    // Entities get their classes and accounts their service objects before anything is fetched.
    SkimlarkModel::registerEntityClasses();
    ServiceFactory::registerWithAccounts();
    SmartFolderHooks::install();

    auto controller = std::make_shared<AppController>(QVDataManager::sharedInstance(),
                                                      UserDefaults::standardUserDefaults());
    // Listening first: a URL that comes while the store opens waits for the set-up to finish.
    QObject::connect(&instance, &SingleInstance::urlReceived, controller.get(),
                     &AppController::handleOpenURL);
    QObject::connect(&instance, &SingleInstance::raiseRequested, controller.get(), &AppController::reopen);
    QObject::connect(&instance, &SingleInstance::syncRequested, controller.get(),
                     &AppController::requestSync);
    instance.listen();
    if (url.isValid())
        controller->handleOpenURL(url);
    if (syncRequest)
        controller->requestSync();

    QObject::connect(&app, &QGuiApplication::commitDataRequest, controller.get(),
                     [&controller] { controller->terminate(); });
    controller->setupApp();
    controller->applicationDidFinishLaunching();
    if (qEnvironmentVariableIsSet("SKIMLARK_STARTUP_PROBE"))
        new StartupProbe(controller.get());
    return AppController::exec(controller);
}
