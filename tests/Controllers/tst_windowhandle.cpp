#include "AppController.h"
#include "ArticlePaneLoader.h"
#include "ArticleView/ArticlePageTestSupport.h"
#include "MainWindowController.h"
#include "QVAccountPreferences.h"
#include "QVDataManager.h"
#include "ServiceFactory.h"
#include "SkimlarkModel.h"
#include "SmartFolderHooks.h"
#include "TemporaryHome.h"
#include "UserDefaults.h"

#include <QApplication>
#include <QDialog>
#include <QEventLoop>
#include <QMainWindow>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

// The main window on a real X display (a private Xvfb): when the article pane makes its web views a
// few seconds after the first start, the window keeps its native window, place and size, and the
// add-account sheet open on it stays as it is. The offscreen platform used by the other window tests
// has no native windows, so this test brings its own display.
namespace {

constexpr int Wait = 30000;

pid_t xServer = 0;

void stopXServer() {
    if (xServer > 0) {
        kill(xServer, SIGTERM);
        waitpid(xServer, nullptr, 0);
        xServer = 0;
    }
}

// Starts Xvfb on a free display and points the process at it; false when it could not start.
bool startXServer() {
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return false;
    xServer = fork();
    if (xServer < 0)
        return false;
    if (xServer == 0) {
        close(pipeFds[0]);
        const std::string fd = std::to_string(pipeFds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1000x24", "-nolisten", "tcp",
               static_cast<char*>(nullptr));
        _exit(127);
    }
    close(pipeFds[1]);
    std::string display;
    char c = 0;
    while (read(pipeFds[0], &c, 1) == 1 && c != '\n')
        display += c;
    close(pipeFds[0]);
    if (display.empty()) {
        stopXServer();
        return false;
    }
    std::atexit(stopXServer);
    setenv("DISPLAY", (":" + display).c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    return true;
}

} // namespace

class TestWindowHandle : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<SettingsFolder> m_dir;
    std::unique_ptr<QVDataManager> m_dataManager;
    std::shared_ptr<AppController> m_controller;

private Q_SLOTS:
    void initTestCase() { QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb")); }

    void cleanup() {
        QVERIFY(endProgram(m_controller, m_dataManager));
        QVAccountPreferences::resetAccounts();
        m_dir.reset();
    }

    void windowKeptWhenTheArticlePaneIsMade() {
        m_dir = std::make_unique<SettingsFolder>();
        QVERIFY(useTemporaryHome(*m_dir));
        QVAccountPreferences::resetAccounts();
        m_dataManager =
            std::make_unique<QVDataManager>(QDir(m_dir->path()).filePath(QStringLiteral("files")));
        // A first start: the window comes up with the add-account sheet on it.
        m_controller = std::make_shared<AppController>(*m_dataManager, UserDefaults::standardUserDefaults());
        m_controller->setStartupDelays({0, 60000, 24 * 3600 * 1000});
        m_controller->setReachabilityCheck([] { return true; });
        m_controller->setTerminateHandler([] {});
        m_controller->setupApp();
        m_controller->applicationDidFinishLaunching();
        MainWindowController* window = m_controller->mainWindowController();
        QMainWindow* mainWindow = window->mainWindow();
        QVERIFY(QTest::qWaitForWindowExposed(mainWindow));
        QDialog* sheet = nullptr;
        QTRY_VERIFY((sheet = m_controller->addAccountPanel()) && sheet->isVisible());
        QVERIFY(QTest::qWaitForWindowExposed(sheet));
        QVERIFY(!window->articlePane());

        const WId nativeWindow = mainWindow->winId();
        QWindow* handle = mainWindow->windowHandle();
        const QRect frame = mainWindow->geometry();
        QSignalSpy sheetShownOrHidden(sheet->windowHandle(), &QWindow::visibleChanged);
        QSignalSpy windowShownOrHidden(handle, &QWindow::visibleChanged);

        // The pane is made once the event loop has gone idle: wait in a real one, as the program runs.
        QVERIFY(articlepagetest::waitInEventLoop(
            [&] { return window->articlePane() || !window->articlePaneError().isEmpty(); }, Wait));
        QVERIFY2(window->articlePane(), qPrintable(window->articlePaneError()));
        // Let the web views settle in.
        articlepagetest::waitInEventLoop([] { return false; }, 1000);

        QCOMPARE(mainWindow->windowHandle(), handle);
        QCOMPARE(mainWindow->winId(), nativeWindow);
        QCOMPARE(mainWindow->geometry(), frame);
        QCOMPARE(windowShownOrHidden.size(), 0);
        QVERIFY(mainWindow->isVisible());
        QVERIFY(sheet->isVisible());
        QCOMPARE(sheetShownOrHidden.size(), 0);
        QCOMPARE(sheet->windowHandle()->transientParent(), handle);
    }
};

int main(int argc, char** argv) {
    if (!startXServer()) {
        std::fprintf(stderr, "tst_windowhandle: Xvfb could not be started\n");
        return 1;
    }
    articlepagetest::prepareProcess(); // as the program: shared OpenGL contexts, no sandbox as root
    QApplication app(argc, argv);
    ArticlePaneLoader::setModulePath(QStringLiteral(SKIM_ARTICLEPANE_MODULE));
    SkimlarkModel::registerEntityClasses();
    ServiceFactory::registerWithAccounts();
    SmartFolderHooks::install();
    TestWindowHandle test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_windowhandle.moc"
