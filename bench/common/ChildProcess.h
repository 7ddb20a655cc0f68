#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

// Benchmark children: each measured run is a process of its own, so its peak resident memory is its
// own. Children are started by a small launcher process forked first thing (startLauncher), since the
// kernel counts a child's peak from the process it was started from.
namespace benchchild {

// How a measured run went, and what its child printed as "key=value" lines.
struct Run {
    const char* label = "";
    QString failure; // empty when the run counts
    double seconds = 0;
    double peakMB = 0;
    // With the tree sampled: the largest resident memory of the child and every process below it
    // (the web engine's among them), summed, as seen every tenth of a second.
    double treePeakMB = 0;
    QHash<QByteArray, QByteArray> values;

    bool ok() const { return failure.isEmpty(); }
    void fail(const QString& why) {
        if (failure.isEmpty())
            failure = why;
    }
};

// Forks the launcher: call before any thread is started (first thing in main).
void startLauncher();
void stopLauncher();

// Runs a child, its environment this process's with `extraEnv` over it, killed after timeLimitS;
// says on stderr how it went. A child killed, ended by a signal or exiting non-zero fails the run.
// With `sampleTree`, its process tree's resident memory is sampled while it runs (treePeakMB).
Run spawn(const char* label, const QStringList& arguments, const QStringList& extraEnv, int timeLimitS,
          bool sampleTree = false);

// The process and every process below it, as /proc lists them now.
QList<int> processTree(int root);
// Summed over the process tree of `root`: the resident memory (VmRSS) and the proportional memory
// (Pss: each shared page divided among the processes mapping it), in MB.
double treeResidentMB(int root);
double treeProportionalMB(int root);

// A program started with its output dropped, its proportional memory (treeProportionalMB) taken
// `afterMs` after the start, then ended with everything it started; -1 when it ended before.
double proportionalMBAfter(const char* program, const QStringList& extraEnv, int afterMs);

// A program timed until it prints a line: started from this process (not through the launcher), its
// output read as it comes; the seconds until `readyLine` (until its end when empty, its errors then
// shown), killed after timeoutMs. Its peak resident memory; the wait status.
struct LineRun {
    double seconds = -1;
    double peakMB = -1;
    int status = -1;
    bool ok() const { return seconds >= 0 && status == 0; }
};
LineRun runUntilLine(const char* program, const QByteArray& readyLine, const QStringList& extraEnv,
                     int timeoutMs);

// One benchmark line and the runs it comes from: no figure when one of them failed, or when the
// line fails on its own (`failure`).
struct Measure {
    const char* name;
    double ours;
    double baseline;
    QList<const Run*> runs;
    QString failure = {};
};

// A line of clicks timed during some work against the same clicks idle, and beside it the clicks
// lost (`lost` as a run printed it, empty when none did): a lost click is made again and left out
// of the median, so the line holds only when none was lost; neither holds when they were not
// counted.
QList<Measure> clickMeasures(const char* name, const char* lostName, double ours, double baseline,
                             const QList<const Run*>& runs, const QByteArray& lost);

// Prints the lines ("NAME: ours=<v> baseline=<v> ratio=<ours/baseline>"), last, on stdout, and why a
// measure has none on stderr; the process's exit status: 1 when a measure had no figure.
int printMeasures(const QList<Measure>& measures);

} // namespace benchchild
