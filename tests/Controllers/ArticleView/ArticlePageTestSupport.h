#pragma once

#include "ArticlePageSchemeHandler.h"
#include "ArticlePageScripts.h"
#include "TestServices.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMenu>
#include <QTimer>
#include <functional>
#include <QSignalSpy>
#include <QWebEnginePage>
#include <unistd.h>

// Helpers of the web-engine tests of the article page.
namespace articlepagetest {

// Runs a real event loop until the condition holds or the time is up: the article pane makes its web
// views only once the loop goes idle (blocks), which QTest's own waits never do.
inline bool waitInEventLoop(const std::function<bool()>& condition, int timeoutMs) {
    QElapsedTimer waited;
    waited.start();
    while (!condition() && waited.elapsed() < timeoutMs) {
        QEventLoop loop;
        QTimer::singleShot(50, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return condition();
}

// As the program: shared OpenGL contexts and the page's scheme before the application object
// exists, and no sandbox as root (the engine refuses one).
inline void prepareProcess() {
    if (geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    ArticlePageSchemeHandler::registerUrlScheme();
}

// Loads the URL and waits for the load to end; false when the engine never answered.
inline bool loadAndWait(QWebEnginePage* page, const QUrl& url, bool* ok = nullptr) {
    QSignalSpy loaded(page, &QWebEnginePage::loadFinished);
    page->load(url);
    if (!loaded.wait(30000))
        return false;
    if (ok)
        *ok = loaded.first().first().toBool();
    return true;
}

// Runs a script in the given world and waits for its value.
inline QVariant evaluate(QWebEnginePage* page, const QString& script,
                         quint32 world = ArticlePageScripts::worldId()) {
    QVariant result;
    bool answered = false;
    page->runJavaScript(script, world, [&](const QVariant& v) {
        result = v;
        answered = true;
    });
    // A script that never answers fails the running test; the marker names it in the caller's checks.
    if (!QTest::qWaitFor([&] { return answered; }, 20000))
        QTest::qFail(qPrintable(QStringLiteral("no answer to: %1").arg(script.left(80))), __FILE__, __LINE__);
    return answered ? result : QVariant(QStringLiteral("<no answer>"));
}

// The named child of a menu that is showing, once one shows (null when none does in time).
template <class T>
T* childOfShownMenu(const QString& name, int timeoutMs = 10000) {
    T* found = nullptr;
    waitInEventLoop(
        [&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* menu = qobject_cast<QMenu*>(w); menu && menu->isVisible())
                    if ((found = menu->findChild<T*>(name)))
                        return true;
            return false;
        },
        timeoutMs);
    return found;
}

} // namespace articlepagetest

#define ARTICLEPAGE_TEST_MAIN(TestClass)                                                                     \
    int main(int argc, char** argv) {                                                                        \
        articlepagetest::prepareProcess();                                                                   \
        QApplication app(argc, argv);                                                                        \
        TestClass t;                                                                                         \
        return QTest::qExec(&t, argc, argv);                                                                 \
    }
