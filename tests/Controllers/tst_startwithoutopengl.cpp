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

} // namespace

// The real program on a display that gives it no OpenGL (a remote or virtual display without GLX):
// it starts, shows its window, makes its article pane with the web engine, and stays up.
class TestStartWithoutOpenGL : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void startsAndShowsItsWindow() {
        ProgramSurroundings surroundings;
        QVERIFY2(surroundings.start(), "Xvfb could not be started, or the home not made");
        const VirtualDisplay& display = surroundings.display;
        const QProcessEnvironment& environment = surroundings.environment;

        QProcess program;
        program.setProcessEnvironment(environment);
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program.setStandardOutputFile(QProcess::nullDevice());
        program.start(QStringLiteral(SKIMLARK_BINARY));
        QVERIFY(program.waitForStarted());
        auto ended = [&program] {
            return QStringLiteral("the program ended (%1 %2)")
                .arg(program.exitStatus() == QProcess::CrashExit ? QStringLiteral("crashed, signal")
                                                                 : QStringLiteral("exit code"))
                .arg(program.exitCode());
        };

        // Its window comes up.
        const bool shown = QTest::qWaitFor(
            [&] { return program.state() == QProcess::NotRunning || display.showsWindow(WindowTitle); },
            60000);
        QVERIFY2(program.state() == QProcess::Running, qPrintable(ended()));
        QVERIFY(shown);

        // The article pane is made once the window has settled: the web engine's process shows it.
        const bool paneMade = QTest::qWaitFor(
            [&] {
                return program.state() == QProcess::NotRunning ||
                       hasChildProcess(program.processId(), QByteArrayLiteral("QtWebEngineProc"));
            },
            60000);
        QVERIFY2(program.state() == QProcess::Running, qPrintable(ended()));
        QVERIFY(paneMade);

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
            QVERIFY2(program.state() == QProcess::Running, qPrintable(ended()));
            QCOMPARE(second.exitStatus(), QProcess::NormalExit);
            QCOMPARE(second.exitCode(), 0);
        }
        QVERIFY(display.showsWindow(WindowTitle));

        program.terminate();
        if (!program.waitForFinished(30000)) {
            program.kill();
            program.waitForFinished();
        }
    }
};

QTEST_GUILESS_MAIN(TestStartWithoutOpenGL)

#include "tst_startwithoutopengl.moc"
