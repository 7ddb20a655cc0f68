#include "DisplayOpenGL.h"
#include "VirtualDisplay.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The program's window title.
const QByteArray WindowTitle = "Skimlark";

// Whether a process whose parent is `parent` runs the named program (as the kernel shortens it).
bool hasChildProcess(qint64 parent, const QByteArray& command) {
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool number = false;
        entry.toLongLong(&number);
        if (!number)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (command) state ppid ...": the command may hold spaces and parentheses.
        const QByteArray line = stat.readAll();
        const qsizetype open = line.indexOf('(');
        const qsizetype close = line.lastIndexOf(')');
        if (open < 0 || close < open)
            continue;
        const QList<QByteArray> rest = line.mid(close + 2).split(' ');
        if (rest.size() > 1 && rest[1].toLongLong() == parent &&
            line.mid(open + 1, close - open - 1) == command)
            return true;
    }
    return false;
}

// The libraries a process has mapped, as /proc lists them.
QByteArray mappedFiles(qint64 pid) {
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    return maps.open(QIODevice::ReadOnly) ? maps.readAll() : QByteArray();
}

// Describes how the program ended.
QString howItEnded(const QProcess& program) {
    return QStringLiteral("the program ended (%1 %2)")
        .arg(program.exitStatus() == QProcess::CrashExit ? QStringLiteral("crashed, signal")
                                                         : QStringLiteral("exit code"))
        .arg(program.exitCode());
}

// Starts the real program in `surroundings` and waits until its window is shown (on the virtual
// display, unless it runs offscreen) and its article pane made (the web engine's process shows it).
void startUntilPaneMade(QProcess& program, const ProgramSurroundings& surroundings, bool offscreen = false) {
    program.setProcessEnvironment(surroundings.environment);
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.setStandardOutputFile(QProcess::nullDevice());
    program.start(QStringLiteral(SKIMLARK_BINARY));
    QVERIFY(program.waitForStarted());

    const bool shown = offscreen || QTest::qWaitFor(
                                        [&] {
                                            return program.state() == QProcess::NotRunning ||
                                                   surroundings.display.showsWindow(WindowTitle);
                                        },
                                        60000);
    QVERIFY2(program.state() == QProcess::Running, qPrintable(howItEnded(program)));
    QVERIFY(shown);

    // The article pane is made once the window has settled.
    const bool paneMade = QTest::qWaitFor(
        [&] {
            return program.state() == QProcess::NotRunning ||
                   hasChildProcess(program.processId(), QByteArrayLiteral("QtWebEngineProc"));
        },
        60000);
    QVERIFY2(program.state() == QProcess::Running, qPrintable(howItEnded(program)));
    QVERIFY(paneMade);
}

void stop(QProcess& program) {
    program.terminate();
    if (!program.waitForFinished(30000)) {
        program.kill();
        program.waitForFinished();
    }
}

} // namespace

// The real program on a display that gives it no OpenGL (a remote or virtual display without GLX):
// it starts, shows its window, makes its article pane with the web engine, and stays up. On one that
// has OpenGL only as the library's drawing on the CPU, it uses none either.
class TestStartWithoutOpenGL : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void startsAndShowsItsWindow() {
        ProgramSurroundings surroundings;
        QVERIFY2(surroundings.start(), "Xvfb could not be started, or the home not made");
        const VirtualDisplay& display = surroundings.display;
        const QProcessEnvironment& environment = surroundings.environment;

        QProcess program;
        startUntilPaneMade(program, surroundings);
        if (QTest::currentTestFailed())
            return;

        // Two more starts each hand over to the running program, which answers and raises its window,
        // drawing it again with the pane's web views in it.
        for (int start = 0; start < 2; ++start) {
            QProcess second;
            second.setProcessEnvironment(environment);
            second.setStandardOutputFile(QProcess::nullDevice());
            second.start(QStringLiteral(SKIMLARK_BINARY));
            QVERIFY(second.waitForStarted());
            if (!QTest::qWaitFor([&] { return second.state() == QProcess::NotRunning; }, 60000)) {
                second.kill();
                second.waitForFinished();
                QFAIL("a second start was not answered");
            }
            QVERIFY2(program.state() == QProcess::Running, qPrintable(howItEnded(program)));
            QCOMPARE(second.exitStatus(), QProcess::NormalExit);
            QCOMPARE(second.exitCode(), 0);
        }
        QVERIFY(display.showsWindow(WindowTitle));
        stop(program);
    }

    // The virtual display has GLX, drawn by the OpenGL library on the CPU (it offers no direct
    // rendering): the program loads no OpenGL driver, not even once its web engine is up.
    // Run offscreen (as the benchmarks run it) while DISPLAY names that display, it loads none either:
    // the offscreen platform would take GLX from the display named.
    void loadsNoOpenGLDriverWhereOpenGLIsDrawnOnTheCpu_data() {
        QTest::addColumn<bool>("offscreen");
        QTest::newRow("on the display") << false;
        QTest::newRow("offscreen") << true;
    }
    void loadsNoOpenGLDriverWhereOpenGLIsDrawnOnTheCpu() {
        QFETCH(bool, offscreen);
        ProgramSurroundings surroundings;
        QVERIFY2(surroundings.start(), "Xvfb could not be started, or the home not made");
        surroundings.environment.remove(QStringLiteral("QT_XCB_GL_INTEGRATION"));
        surroundings.environment.remove(QStringLiteral("QT_QPA_OFFSCREEN_NO_GLX"));
        if (offscreen)
            surroundings.environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        QVERIFY2(surroundings.display.hasExtension("GLX"), "the virtual display offers no OpenGL");

        QProcess program;
        startUntilPaneMade(program, surroundings, offscreen);
        if (QTest::currentTestFailed())
            return;
        const QByteArray mapped = mappedFiles(program.processId());
        QVERIFY(!mapped.isEmpty());
        QVERIFY2(!mapped.contains("_dri.so"), "an OpenGL driver is loaded");
        QVERIFY2(!mapped.contains("libLLVM"), "the software rasterizer's compiler is loaded");
        QVERIFY(offscreen || surroundings.display.showsWindow(WindowTitle));
        stop(program);
    }

    void drawsOnCpuOnly_data() {
        QTest::addColumn<QByteArrayList>("extensions");
        QTest::addColumn<bool>("cpuOnly");
        QTest::newRow("GLX alone") << QByteArrayList{"GLX", "RENDER"} << true;
        QTest::newRow("DRI3") << QByteArrayList{"GLX", "DRI3", "Present"} << false;
        QTest::newRow("DRI2") << QByteArrayList{"DRI2", "GLX"} << false;
        QTest::newRow("the vendor's own") << QByteArrayList{"NV-GLX", "GLX"} << false;
        QTest::newRow("no GLX") << QByteArrayList{"RENDER"} << false;
        QTest::newRow("no GLX, DRI3") << QByteArrayList{"DRI3"} << false;
    }
    void drawsOnCpuOnly() {
        QFETCH(QByteArrayList, extensions);
        QFETCH(bool, cpuOnly);
        QCOMPARE(displaygraphics::drawsOpenGLOnCpuOnly(extensions), cpuOnly);
    }
};

QTEST_GUILESS_MAIN(TestStartWithoutOpenGL)

#include "tst_startwithoutopengl.moc"
