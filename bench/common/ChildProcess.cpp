/*
 * Runs benchmark programs as child processes, measures their time and memory, and prints the
 * figures as ratios of ours to a baseline. spawn() sends a request through a pipe to a helper
 * process, which starts the child, waits for it and sends back a record of how it ended; spawn()
 * then reads the child's output from temporary files. runUntilLine() and proportionalMBAfter()
 * start their child straight from the calling process instead. The helper and its pipes are one
 * shared object that handles one request at a time, so startLauncher() must come before the first
 * spawn() and stopLauncher() after the last. Memory of a whole process tree is summed from /proc.
 */
#include "ChildProcess.h"

#include <QDataStream>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace benchchild {
namespace {

// Crosses the launcher's pipe as raw bytes, so it must hold plain values alone: a QString or
// pointer member would mean nothing in the receiving process.
struct Exit {
    int spawnError = 0; // errno of a start that failed
    int status = 0;     // as wait4 gives it
    bool timedOut = false;
    qint64 wallNs = 0;
    long peakKB = 0; // ru_maxrss
    // Highest of the samples, so a peak between two of them is missed, and a child that ends
    // before the first one leaves 0.
    double treePeakMB = 0;
    double userS = 0;
    double systemS = 0;
};

// All `size` bytes through read or write, going on after interrupted calls; false at an end or error.
template <class Io, class Byte> bool transferFully(Io io, int fd, Byte* at, size_t size) {
    while (size > 0) {
        // A pipe may move fewer bytes than asked. If 65536 of 100000 go through, `at` moves on by
        // 65536 and the next turn asks for the other 34464.
        const ssize_t done = io(fd, at, size);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return false;
        at += done;
        size -= size_t(done);
    }
    return true;
}

bool readFully(int fd, void* data, size_t size) {
    return transferFully(read, fd, static_cast<char*>(data), size);
}

bool writeFully(int fd, const void* data, size_t size) {
    return transferFully(write, fd, static_cast<const char*>(data), size);
}

// The entries as exec takes them, ended by a null pointer (pointing into `entries`).
std::vector<char*> execArray(QList<QByteArray>& entries) {
    std::vector<char*> out;
    // data() needs the non-const entries to give writable, null-terminated buffers. The list must
    // stay alive and unchanged until the child has been started.
    for (QByteArray& entry : entries)
        out.push_back(entry.data());
    out.push_back(nullptr);
    return out;
}

// A field of a /proc file ("VmRSS:", "Pss:") in kB; 0 when the process is gone.
qint64 procFieldKB(int pid, const char* file, const QByteArray& field) {
    QFile f(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(file)));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    // From "VmRSS:   1234 kB" the field name is cut off, the rest trimmed to "1234 kB", and its
    // first word gives 1234.
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(field.size()).trimmed().split(' ').value(0).toLongLong();
    return 0;
}

// Walks the tree anew on each call, so helpers started since the last sample are counted; one that
// ends between the listing and the read adds 0.
double treeSumMB(int root, const char* file, const QByteArray& field) {
    qint64 kb = 0;
    for (int pid : processTree(root))
        kb += procFieldKB(pid, file, field);
    return kb / 1024.0;
}

// Starts the child with its output in files and waits for it, up to the time limit (then kills it).
// With `sampleTree`, its tree's resident memory is taken every tenth of a second meanwhile.
Exit launch(QList<QByteArray> args, QList<QByteArray> env, const QByteArray& outPath,
            const QByteArray& errPath, int timeLimitS, bool sampleTree) {
    Exit exit;
    std::vector<char*> argv = execArray(args), envp = execArray(env);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // A group of its own, so a child killed for its time takes whatever it started along.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Group 0 means the child's own pid becomes its group id, which is what lets kill(-pid) below
    // reach the whole group.
    posix_spawnattr_setpgroup(&attributes, 0);
    QElapsedTimer timer;
    // Started before the spawn, so the cost of starting the program is part of the wall time.
    timer.start();
    pid_t pid = 0;
    // Gives the error number as its result and leaves pid unusable on failure, hence the return
    // before any waiting. `args` needs at least the program's name, which is looked up in PATH.
    exit.spawnError = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (exit.spawnError != 0)
        return exit;
    // A pidfd turns readable when the process ends, so poll can wait for that with a timeout and
    // without reaping the child. If none can be had, the child is waited for below with neither
    // time limit nor samples.
    const int handle = int(syscall(SYS_pidfd_open, pid, 0));
    if (handle >= 0) {
        pollfd ended{handle, POLLIN, 0};
        const qint64 limitMs = qint64(timeLimitS) * 1000;
        int ready;
        for (;;) {
            // Worked out again each turn, so interrupted calls and samples don't stretch the
            // limit. With a 10 s limit and 9950 ms gone, the wait is 50 ms rather than a full 100
            // ms slice.
            const int waitMs = int(std::max<qint64>(0, limitMs - timer.elapsed()));
            ready = poll(&ended, 1, sampleTree ? std::min(waitMs, 100) : waitMs);
            if (ready < 0 && errno == EINTR)
                continue;
            // A nonzero result means the child ended or poll failed. Zero before the limit just
            // means that a slice ran out, which is the moment for a sample.
            if (ready != 0 || timer.elapsed() >= limitMs)
                break;
            exit.treePeakMB = std::max(exit.treePeakMB, treeSumMB(pid, "status", "VmRSS:"));
        }
        // Still 0 here means the limit passed with the child running.
        if (ready == 0) {
            exit.timedOut = true;
            kill(-pid, SIGKILL);
        }
        close(handle);
    }
    rusage usage{};
    // Reaps the child, killed or not, and gives the resource use of this one child, where
    // getrusage would mix in those that ran before it.
    while (wait4(pid, &exit.status, 0, &usage) < 0 && errno == EINTR) {
    }
    exit.wallNs = timer.nsecsElapsed();
    exit.peakKB = usage.ru_maxrss;
    exit.userS = double(usage.ru_utime.tv_sec) + usage.ru_utime.tv_usec / 1e6;
    exit.systemS = double(usage.ru_stime.tv_sec) + usage.ru_stime.tv_usec / 1e6;
    return exit;
}

// Children are started from a small process forked first thing. The kernel counts a child's peak
// memory from the process it was started from (its size at the exec), so children started from here,
// where every served document is held, would all measure at least this process's size.
class Launcher {
public:
    // Before any thread is started.
    void start() {
        int requests[2], replies[2];
        // Close-on-exec keeps the benchmarked programs from inheriting the pipe ends. A copy held
        // by one of them would hide the end of the pipe from the reader.
        if (pipe2(requests, O_CLOEXEC) != 0 || pipe2(replies, O_CLOEXEC) != 0)
            qFatal("benchmark: no pipes for the launcher");
        m_pid = fork();
        if (m_pid < 0)
            qFatal("benchmark: the launcher could not be started");
        if (m_pid == 0) {
            // Each side drops the ends it doesn't use. If the helper kept its own copy of the
            // write end, its read would not see the end when stop() closes the other, and stop()
            // would wait forever.
            close(requests[1]);
            close(replies[0]);
            serve(requests[0], replies[1]);
        }
        close(requests[0]);
        close(replies[1]);
        m_requests = requests[1];
        m_replies = replies[0];
    }

    // Sends the length first, then the serialized request, and blocks until the child has ended
    // and the reply is there. A broken pipe ends the benchmark, since no later child could be
    // started either.
    Exit run(const QList<QByteArray>& args, const QList<QByteArray>& env, const QByteArray& outPath,
             const QByteArray& errPath, int timeLimitS, bool sampleTree) {
        QByteArray request;
        QDataStream stream(&request, QIODevice::WriteOnly);
        stream << args << env << outPath << errPath << qint32(timeLimitS) << sampleTree;
        const qint32 size = qint32(request.size());
        Exit exit;
        if (!writeFully(m_requests, &size, sizeof size) || !writeFully(m_requests, request.data(), size) ||
            !readFully(m_replies, &exit, sizeof exit))
            qFatal("benchmark: the launcher went away");
        return exit;
    }

    void stop() {
        // Closing the request pipe is the signal to quit: the helper's next read meets the end and
        // it exits. It must come before the waitpid, which would otherwise not return.
        close(m_requests);
        close(m_replies);
        waitpid(m_pid, nullptr, 0);
    }

private:
    // The helper's whole life: one request, one child, one reply, until the pipe ends. It leaves
    // by _exit so that exit handlers and buffered output copied by the fork aren't run or written
    // a second time.
    [[noreturn]] static void serve(int requests, int replies) {
        for (;;) {
            qint32 size = 0;
            if (!readFully(requests, &size, sizeof size))
                _exit(0);
            QByteArray request(size, Qt::Uninitialized);
            if (!readFully(requests, request.data(), size_t(size)))
                _exit(0);
            QList<QByteArray> args, env;
            QByteArray outPath, errPath;
            qint32 timeLimitS = 0;
            bool sampleTree = false;
            QDataStream stream(request);
            // Must read the same fields in the same order and types as run() writes them.
            stream >> args >> env >> outPath >> errPath >> timeLimitS >> sampleTree;
            const Exit exit = launch(args, env, outPath, errPath, timeLimitS, sampleTree);
            if (!writeFully(replies, &exit, sizeof exit))
                _exit(0);
        }
    }

    pid_t m_pid = -1;
    int m_requests = -1;
    int m_replies = -1;
};

Launcher launcher;

QString lastLines(const QByteArray& text, int count) {
    QList<QByteArray> lines = text.trimmed().split('\n');
    // With 5 lines and a count of 3, mid(2) keeps the last three; with fewer lines than the count,
    // the start is held at 0 and all are kept.
    lines = lines.mid(std::max<qsizetype>(0, lines.size() - count));
    return QString::fromLocal8Bit(lines.join(" | "));
}

// This process's environment with the given NAME=value entries put in place of their own.
QList<QByteArray> environmentWith(const QStringList& extraEnv) {
    QList<QByteArray> env;
    QSet<QByteArray> overridden;
    for (const QString& e : extraEnv) {
        env.append(e.toLocal8Bit());
        // The name is kept with its '=', so "LANG=C" replaces an inherited "LANG=..." but leaves
        // "LANGUAGE=..." alone.
        overridden.insert(env.last().left(env.last().indexOf('=') + 1));
    }
    for (char** e = environ; *e; ++e) {
        const QByteArray entry(*e);
        if (!overridden.contains(entry.left(entry.indexOf('=') + 1)))
            env.append(entry);
    }
    return env;
}

} // namespace

void startLauncher() {
    launcher.start();
}

void stopLauncher() {
    launcher.stop();
}

// Failures are recorded in the returned Run rather than thrown. Times, memory and values are
// filled in for a child that started, even if it then failed; one that couldn't start has just its
// label and the reason.
Run spawn(const char* label, const QStringList& arguments, const QStringList& extraEnv, int timeLimitS,
          bool sampleTree) {
    Run run;
    run.label = label;
    QList<QByteArray> args;
    for (const QString& a : arguments)
        args.append(a.toLocal8Bit());
    QList<QByteArray> env = environmentWith(extraEnv);
    // Removed with its files when this function returns, so both outputs have to be read before
    // then.
    QTemporaryDir tmp;
    const QString outPath = tmp.filePath(QStringLiteral("out")),
                  errPath = tmp.filePath(QStringLiteral("err"));
    const Exit exit = launcher.run(args, env, QFile::encodeName(outPath), QFile::encodeName(errPath),
                                   timeLimitS, sampleTree);
    if (exit.spawnError != 0) {
        run.fail(QStringLiteral("could not be started: ") +
                 QString::fromLocal8Bit(std::strerror(exit.spawnError)));
        return run;
    }
    run.seconds = exit.wallNs / 1e9;
    run.peakMB = exit.peakKB / 1024.0;
    run.treePeakMB = exit.treePeakMB;
    QFile out(outPath), err(errPath);
    // Splits at the first '=', so "a=b=c" gives the name "a" and the value "b=c". Lines without
    // '=' or with nothing before it are passed over.
    if (out.open(QIODevice::ReadOnly))
        for (const QByteArray& line : out.readAll().split('\n'))
            if (const qsizetype eq = line.indexOf('='); eq > 0)
                run.values.insert(line.left(eq), line.mid(eq + 1));
    const QByteArray errors = err.open(QIODevice::ReadOnly) ? err.readAll() : QByteArray();
    const int status = exit.status;
    // Tested before the signal, because a child killed for its time also shows as ended by SIGKILL
    // and would be reported as such.
    if (exit.timedOut)
        run.fail(QStringLiteral("killed after the time limit of %1 s").arg(timeLimitS));
    else if (WIFSIGNALED(status))
        run.fail(QStringLiteral("killed by signal %1 (%2)%3")
                     .arg(WTERMSIG(status))
                     .arg(QString::fromLocal8Bit(strsignal(WTERMSIG(status))),
                          WCOREDUMP(status) ? QStringLiteral(", core dumped") : QString()));
    else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        run.fail(QStringLiteral("exited with status %1").arg(WEXITSTATUS(status)));
    if (!run.ok() && !errors.trimmed().isEmpty())
        run.failure += QStringLiteral(": ") + lastLines(errors, 3);
    std::fprintf(stderr, "%s: %.2f s, %.2f s user, %.2f s system, %.1f MB peak%s%s\n", label, run.seconds,
                 exit.userS, exit.systemS, run.peakMB,
                 sampleTree
                     ? qPrintable(QStringLiteral(" (%1 MB its process tree)").arg(run.treePeakMB, 0, 'f', 1))
                     : "",
                 run.ok() ? "" : " (failed)");
    return run;
}

// With a ready line, `seconds` is the time until that line was printed; with an empty one, the
// time until the output closed. Either way it reads on until the output ends or the time limit
// kills the child, so the peak memory covers the whole run.
LineRun runUntilLine(const char* program, const QByteArray& readyLine, const QStringList& extraEnv,
                     int timeoutMs) {
    LineRun run;
    QList<QByteArray> env = environmentWith(extraEnv);
    std::vector<char*> envp = execArray(env);
    char* argv[] = {const_cast<char*>(program), nullptr};

    int out[2];
    if (pipe(out) != 0)
        return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    if (!readyLine.isEmpty())
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    QElapsedTimer timer;
    timer.start();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program, &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent's copy of the write end has to go, or read() would not report the end of output
    // after the child has closed its own.
    close(out[1]);
    if (spawned != 0) {
        close(out[0]);
        return run;
    }
    QByteArray output;
    for (;;) {
        pollfd p{out[0], POLLIN, 0};
        // The limit is for the whole run, not for each read, so a child that keeps printing is
        // stopped too.
        const int left = timeoutMs - int(timer.elapsed());
        if (left <= 0 || poll(&p, 1, left) <= 0) {
            kill(pid, SIGKILL);
            break;
        }
        char buffer[4096];
        const ssize_t got = read(out[0], buffer, sizeof buffer);
        if (got <= 0)
            break;
        output.append(buffer, got);
        // Searches everything read so far, since a line may arrive split over two reads. The added
        // newline keeps an unfinished line from counting, and the test for a negative value keeps
        // the first sighting.
        if (run.seconds < 0 && !readyLine.isEmpty() && output.contains(readyLine + '\n'))
            run.seconds = timer.nsecsElapsed() / 1e9;
    }
    if (readyLine.isEmpty())
        run.seconds = timer.nsecsElapsed() / 1e9;
    close(out[0]);
    rusage usage{};
    while (wait4(pid, &run.status, 0, &usage) < 0 && errno == EINTR) {
    }
    run.peakMB = usage.ru_maxrss / 1024.0;
    return run;
}

// Goes breadth first through a list that grows while it is walked: 100 adds 101 and 102, then 101
// adds 103. It goes by index because append may move the elements. The root is in the result even
// if it has already ended.
QList<int> processTree(int root) {
    QList<int> tree{root};
    // A process's children are listed per thread that started them.
    for (qsizetype i = 0; i < tree.size(); ++i) {
        const QString task = QStringLiteral("/proc/%1/task").arg(tree.at(i));
        for (const QString& thread : QDir(task).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile children(task + QLatin1Char('/') + thread + QStringLiteral("/children"));
            if (children.open(QIODevice::ReadOnly))
                for (const QByteArray& child : children.readAll().simplified().split(' '))
                    if (const int pid = child.toInt(); pid > 0 && !tree.contains(pid))
                        tree.append(pid);
        }
    }
    return tree;
}

// Pages shared between processes count in full for each of them, so the sum can exceed the memory
// really in use.
double treeResidentMB(int root) {
    return treeSumMB(root, "status", "VmRSS:");
}

// Each process is charged its share of a shared page: one used by four processes adds a quarter
// for each, so it counts once if all four are in the tree.
double treeProportionalMB(int root) {
    return treeSumMB(root, "smaps_rollup", "Pss:");
}

// Lets the program run for `afterMs`, measures its tree and then kills it. Gives -1 if it couldn't
// be started, ended before that time or couldn't be watched.
double proportionalMBAfter(const char* program, const QStringList& extraEnv, int afterMs) {
    QList<QByteArray> env = environmentWith(extraEnv);
    std::vector<char*> envp = execArray(env);
    char* argv[] = {const_cast<char*>(program), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // A group of its own, so that it is ended with what it started.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program, &actions, &attributes, argv, envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return -1;
    double mb = -1;
    const int handle = int(syscall(SYS_pidfd_open, pid, 0));
    if (handle >= 0) {
        pollfd ended{handle, POLLIN, 0};
        QElapsedTimer timer;
        timer.start();
        int ready;
        while ((ready = poll(&ended, 1, int(std::max<qint64>(0, afterMs - timer.elapsed())))) < 0 &&
               errno == EINTR) {
        }
        // Zero means the time ran out with the program still running; if it ended early there is
        // no tree left to measure.
        if (ready == 0)
            mb = treeProportionalMB(pid);
        close(handle);
    }
    // A helper that left the group is ended too.
    const QList<int> tree = processTree(pid);
    kill(-pid, SIGKILL);
    for (int p : tree)
        kill(p, SIGKILL);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return mb;
}

// Makes two measures, the click time and the count of lost clicks. An empty count fails both; a
// count of 3 withholds the time alone, and the 3 is still printed on its own line.
QList<Measure> clickMeasures(const char* name, const char* lostName, double ours, double baseline,
                             const QList<const Run*>& runs, const QByteArray& lost) {
    Measure clicks{name, ours, baseline, runs};
    Measure lostLine{lostName, lost.toDouble(), 0, runs};
    if (lost.isEmpty())
        clicks.failure = lostLine.failure = QStringLiteral("the lost clicks were not counted");
    else if (lost.toDouble() != 0)
        clicks.failure = QStringLiteral("%1 clicks lost (made again)").arg(QString::fromLatin1(lost));
    return {clicks, lostLine};
}

// A measure with a failed run or a failure of its own gets a reason on stderr instead of a figure,
// while the others are still printed. The result is meant as an exit status: 1 if any was
// withheld. The runs pointed to must still be alive.
int printMeasures(const QList<Measure>& measures) {
    bool failed = false;
    QStringList lines;
    for (const Measure& m : measures) {
        const auto bad = std::find_if(m.runs.begin(), m.runs.end(), [](const Run* r) { return !r->ok(); });
        if (bad != m.runs.end()) {
            std::fprintf(stderr, "%s: no figure: %s: %s\n", m.name, (*bad)->label,
                         qPrintable((*bad)->failure));
            failed = true;
            continue;
        }
        if (!m.failure.isEmpty()) {
            std::fprintf(stderr, "%s: no figure: %s\n", m.name, qPrintable(m.failure));
            failed = true;
            continue;
        }
        // Held back until all measures are checked, so the figures come out together after the
        // failures. Ours 2 against baseline 4 gives ratio=0.500; without a positive baseline the
        // ratio is printed as 0.
        lines.append(QString::asprintf("%s: ours=%.3f baseline=%.3f ratio=%.3f", m.name, m.ours, m.baseline,
                                       m.baseline > 0 ? m.ours / m.baseline : 0.0));
    }
    std::fflush(stderr);
    for (const QString& line : lines)
        std::printf("%s\n", qPrintable(line));
    return failed ? 1 : 0;
}

} // namespace benchchild
