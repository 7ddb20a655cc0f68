// Start-up time and memory: the program opening a store of 500 feeds in 20 folders with 100,000
// stories, from process start to its main window shown with the source list and its unread counts
// painted and the event loop idle, against a bare Qt Widgets program showing an empty main window.
// Both run offscreen as child processes, in turns, 21 times each; the medians count. The store is
// made once per version of the program's model and kept in the benchmarks' cache folder (made again when
// missing); each run gets a fresh copy.
#include "ScaleStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

constexpr int Runs = 21;
constexpr int TimeoutMs = 180000;
// 500 feeds in 20 folders holding 100,000 stories, a quarter of them unread. The cached store is of
// the program's model: a store of an older one would be brought up to the model at every start (each
// run's copy again), and the runs would time that write rather than a start.
scalestore::Shape storeShape() {
    scalestore::Shape shape;
    shape.feeds = 500;
    shape.storiesPerFeed = 200;
    shape.unreadEvery = 4;
    return shape;
}

struct Run {
    // Until the ready line, to the microsecond: the bare window starts in about 11 ms, where whole
    // milliseconds would be steps of a tenth.
    double seconds = -1;
    double peakMB = -1;
};

[[noreturn]] void fail(const QString& message) {
    std::fprintf(stderr, "startup benchmark: %s\n", qPrintable(message));
    std::exit(2);
}

// A private home for one run: the store copied into its data folder for the program.
QStringList homeEnvironment(const QTemporaryDir& home, const QString& store) {
    QStringList env;
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
        const QString folder = home.filePath(QString::fromLatin1(name));
        QDir().mkpath(folder);
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        env.append(QString::fromLatin1(name) + QLatin1Char('=') + folder);
    }
    if (!store.isEmpty() &&
        !scalestore::copyStore(
            store, QDir(home.filePath(QStringLiteral("XDG_DATA_HOME"))).filePath(QStringLiteral("Skimlark"))))
        fail(QStringLiteral("cannot copy the store"));
    env.append(QStringLiteral("HOME=") + home.path());
    env.append(QStringLiteral("QT_QPA_PLATFORM=offscreen"));
    return env;
}

// Starts the program, times it until it prints the ready line (or ends, without one), and takes its
// peak resident memory.
Run spawn(const char* program, const QByteArray& readyLine, const QStringList& extraEnv) {
    QList<QByteArray> env;
    QStringList overridden;
    for (const QString& e : extraEnv)
        overridden.append(e.section(QLatin1Char('='), 0, 0) + QLatin1Char('='));
    for (char** e = environ; *e; ++e) {
        const QString entry = QString::fromLocal8Bit(*e);
        if (std::none_of(overridden.begin(), overridden.end(),
                         [&](const QString& prefix) { return entry.startsWith(prefix); }))
            env.append(QByteArray(*e));
    }
    for (const QString& e : extraEnv)
        env.append(e.toLocal8Bit());
    std::vector<char*> envp;
    for (QByteArray& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(program), nullptr};

    int out[2];
    if (pipe(out) != 0)
        fail(QStringLiteral("pipe"));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    if (!readyLine.isEmpty()) // the store maker's complaints are shown
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    QElapsedTimer timer;
    timer.start();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program, &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (spawned != 0)
        fail(QStringLiteral("cannot start %1").arg(QString::fromLocal8Bit(program)));

    Run run;
    QByteArray output;
    for (;;) {
        pollfd p{out[0], POLLIN, 0};
        const int left = TimeoutMs - int(timer.elapsed());
        if (left <= 0 || poll(&p, 1, left) <= 0) {
            kill(pid, SIGKILL);
            break;
        }
        char buffer[4096];
        const ssize_t got = read(out[0], buffer, sizeof buffer);
        if (got <= 0)
            break;
        output.append(buffer, got);
        if (run.seconds < 0 && !readyLine.isEmpty() && output.contains(readyLine + '\n'))
            run.seconds = timer.nsecsElapsed() / 1e9;
    }
    if (readyLine.isEmpty())
        run.seconds = timer.nsecsElapsed() / 1e9;
    close(out[0]);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    if (run.seconds < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        fail(QStringLiteral("%1 did not report its start (status %2)")
                 .arg(QString::fromLocal8Bit(program))
                 .arg(status));
    run.peakMB = usage.ru_maxrss / 1024.0;
    return run;
}

double median(QList<double> values) {
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

void line(const char* name, double ours, double baseline) {
    std::printf("%s: ours=%.4f baseline=%.4f ratio=%.2f\n", name, ours, baseline,
                baseline > 0 ? ours / baseline : 0.0);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QString message;
    if (qEnvironmentVariableIsSet("SKIM_STARTUP_MAKE_STORE")) {
        if (scalestore::cachedStore(storeShape(), &message).isEmpty())
            fail(message);
        return 0;
    }
    // The store is made in a child: a child's peak memory counts its parent's at the time it was
    // started, so this process stays small.
    QElapsedTimer made;
    made.start();
    const QByteArray self = QFile::encodeName(QCoreApplication::applicationFilePath());
    spawn(self.constData(), QByteArray(), {QStringLiteral("SKIM_STARTUP_MAKE_STORE=1")});
    const QString store = scalestore::cachedStore(storeShape(), &message);
    if (store.isEmpty())
        fail(message);
    std::printf("store ready in %.1f s (%s)\n", made.elapsed() / 1000.0, qPrintable(store));

    const QStringList probe{QStringLiteral("SKIMLARK_STARTUP_PROBE=1")};
    auto ours = [&] {
        QTemporaryDir home;
        return spawn(SKIMLARK_BINARY, "skimlark: started", homeEnvironment(home, store) + probe);
    };
    auto bare = [&] {
        QTemporaryDir home;
        return spawn(BARE_BINARY, "bare: started", homeEnvironment(home, QString()));
    };
    // One of each first, uncounted: both find the libraries and the store file in the page cache.
    ours();
    bare();
    QList<double> oursSeconds, bareSeconds, oursMB, bareMB;
    for (int i = 0; i < Runs; ++i) {
        const Run b = bare();
        const Run o = ours();
        bareSeconds.append(b.seconds);
        bareMB.append(b.peakMB);
        oursSeconds.append(o.seconds);
        oursMB.append(o.peakMB);
    }
    const double growth = median(oursMB) - median(bareMB);
    std::printf(
        "peak memory over the bare program: %.1f MB (aim: 120 or below); time aim: ratio 4 or below\n",
        growth);
    line("startup_100k_s", median(oursSeconds), median(bareSeconds));
    line("startup_100k_rss_mb", median(oursMB), median(bareMB));
    return 0;
}
