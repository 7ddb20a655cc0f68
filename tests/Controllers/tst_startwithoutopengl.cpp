#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <cstdlib>
#include <cstring>
#include <xcb/xcb.h>

namespace {

// The program's window title.
const QByteArray WindowTitle = "Skimlark";

// A virtual X server of the test's own, on the first free display it finds.
struct VirtualDisplay {
    QProcess server;
    QString name; // ":N" once it answers
    xcb_connection_t* connection = nullptr;

    bool start() {
        // The server writes the number of the display it took to its standard output.
        server.start(QStringLiteral("Xvfb"),
                     {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                      QStringLiteral("0"), QStringLiteral("1280x800x24"), QStringLiteral("-nolisten"),
                      QStringLiteral("tcp")});
        if (!server.waitForStarted())
            return false;
        QByteArray number;
        if (!QTest::qWaitFor(
                [&] {
                    number += server.readAllStandardOutput();
                    return number.contains('\n') || server.state() == QProcess::NotRunning;
                },
                30000) ||
            !number.contains('\n'))
            return false;
        name = QStringLiteral(":") + QString::fromLatin1(number.trimmed());
        connection = xcb_connect(name.toLatin1().constData(), nullptr);
        return connection && !xcb_connection_has_error(connection);
    }

    ~VirtualDisplay() {
        if (connection)
            xcb_disconnect(connection);
        server.terminate();
        if (!server.waitForFinished(10000))
            server.kill();
    }

    QByteArray property(xcb_window_t window, xcb_atom_t name, xcb_atom_t type) const {
        auto* reply = xcb_get_property_reply(
            connection, xcb_get_property(connection, 0, window, name, type, 0, 256), nullptr);
        if (!reply)
            return {};
        const QByteArray value(static_cast<const char*>(xcb_get_property_value(reply)),
                               xcb_get_property_value_length(reply));
        free(reply);
        return value;
    }

    xcb_atom_t atom(const char* name) const {
        auto* reply = xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, uint16_t(strlen(name)), name), nullptr);
        const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        free(reply);
        return value;
    }

    // Whether a top-level window of that title is mapped and viewable.
    bool showsWindow(const QByteArray& title) const {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
        auto* tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, root), nullptr);
        if (!tree)
            return false;
        const xcb_atom_t netName = atom("_NET_WM_NAME");
        const xcb_atom_t utf8 = atom("UTF8_STRING");
        bool shown = false;
        const xcb_window_t* children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree) && !shown; ++i) {
            if (property(children[i], netName, utf8) != title &&
                property(children[i], XCB_ATOM_WM_NAME, XCB_ATOM_STRING) != title)
                continue;
            auto* attributes = xcb_get_window_attributes_reply(
                connection, xcb_get_window_attributes(connection, children[i]), nullptr);
            shown = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
            free(attributes);
        }
        free(tree);
        return shown;
    }
};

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
        VirtualDisplay display;
        QVERIFY2(display.start(), "Xvfb could not be started");
        QTemporaryDir home;
        QVERIFY(home.isValid());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char* folder : {"runtime", "cache", "config", "data"})
            QVERIFY(QDir(home.path()).mkdir(QLatin1String(folder)));
        QFile::setPermissions(home.filePath(QStringLiteral("runtime")),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        environment.insert(QStringLiteral("HOME"), home.path());
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.filePath(QStringLiteral("runtime")));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        environment.insert(QStringLiteral("DISPLAY"), display.name);
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QStringLiteral("QT_XCB_GL_INTEGRATION"), QStringLiteral("none"));
        environment.remove(QStringLiteral("SKIMLARK_STARTUP_PROBE"));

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
