// Start-up time and memory: the program opening a store of 500 feeds in 20 folders with 100,000
// stories of about 1.2 KB, from process start to its main window shown with the source list and its
// unread counts painted and the event loop idle, against a bare Qt Widgets program showing an empty
// main window.
// Both run offscreen as child processes, in turns, 21 times each; the medians count. The store is
// made once per version of the program's model and of the form it is written in, and kept in the
// benchmarks' cache folder (made again when missing); each run gets a fresh copy.
// Then the proportional memory of the program's process tree (the web engine's processes with it) ten
// seconds after its start on that store, on a private X display where one can be started, against a
// desktop reader's: the median of a few runs.
#include "ChildProcess.h"
#include "ScaleStore.h"
#include "XServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <unistd.h>

namespace {

constexpr int Runs = 21;
// The proportional memory is taken this long after the start, in this many runs.
constexpr int SettledMs = 10000;
constexpr int MemoryRuns = 5;
// A desktop feed reader's proportional memory ten seconds after its start with 100,000 stories.
constexpr double PeerPssMB = 250;
constexpr int TimeoutMs = 180000;
// 500 feeds in 20 folders holding 100,000 stories, a quarter of them unread, each with about 1.2 KB
// of html, as the stories the desktop reader's memory was taken with. The cached store is of
// the program's model: a store of an older one would be brought up to the model at every start (each
// run's copy again), and the runs would time that write rather than a start.
scalestore::Shape storeShape() {
    scalestore::Shape shape;
    shape.feeds = 500;
    shape.storiesPerFeed = 200;
    shape.unreadEvery = 4;
    shape.storyHtmlBytes = 1200;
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
    QStringList env = scalestore::programHome(home.path(), store);
    if (env.isEmpty())
        fail(QStringLiteral("cannot copy the store"));
    return env << QStringLiteral("QT_QPA_PLATFORM=offscreen");
}

// Starts the program, times it until it prints the ready line (or ends, without one), and takes its
// peak resident memory.
Run spawn(const char* program, const QByteArray& readyLine, const QStringList& extraEnv) {
    const benchchild::LineRun started = benchchild::runUntilLine(program, readyLine, extraEnv, TimeoutMs);
    if (!started.ok())
        fail(QStringLiteral("%1 did not report its start (status %2)")
                 .arg(QString::fromLocal8Bit(program))
                 .arg(started.status));
    return {started.seconds, started.peakMB};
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

    QList<double> oursPss;
    {
        const XServer x;
        if (x.display().isEmpty())
            std::fprintf(stderr, "Xvfb could not be started: the memory is taken offscreen\n");
        for (int i = 0; i < MemoryRuns; ++i) {
            QTemporaryDir home;
            QStringList env = homeEnvironment(home, store);
            // The web engine refuses to start as root inside its sandbox.
            if (geteuid() == 0)
                env << QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX=1");
            if (!x.display().isEmpty()) {
                env.removeAll(QStringLiteral("QT_QPA_PLATFORM=offscreen"));
                env += x.environment();
            }
            const double mb = benchchild::proportionalMBAfter(SKIMLARK_BINARY, env, SettledMs);
            if (mb < 0)
                fail(QStringLiteral("the program ended before its memory was taken"));
            oursPss.append(mb);
        }
    }
    line("startup_100k_s", median(oursSeconds), median(bareSeconds));
    line("startup_100k_rss_mb", median(oursMB), median(bareMB));
    line("startup_100k_pss_mb", median(oursPss), PeerPssMB);
    return 0;
}
