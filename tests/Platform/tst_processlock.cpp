#include "ProcessLock.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <sys/stat.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>

namespace {

const char* const HoldVariable = "PROCESSLOCK_TEST_HOLD";
const char* const KernelErrorVariable = "PROCESSLOCK_TEST_KERNEL_ERROR";

// What flock fails with, or 0 when it is left to work, and how long it takes to fail.
int kernelError = 0;
int kernelDelayUs = 0;

int failingKernelLock(int, int) {
    if (kernelDelayUs)
        std::this_thread::sleep_for(std::chrono::microseconds(kernelDelayUs));
    errno = kernelError;
    return -1;
}

// Every lock from now on meets a file system whose flock fails with `error` (0: the real flock).
void standInKernelLock(int error, int delayUs = 0) {
    kernelError = error;
    kernelDelayUs = delayUs;
    ProcessLock::setKernelLock(error ? &failingKernelLock : nullptr);
}

// One row per way the kernel lock can answer that still lets one holder in at a time.
void addKernelLockRows() {
    QTest::addColumn<int>("kernelError");
    QTest::newRow("flock works") << 0;
    QTest::newRow("flock fails with ENOLCK") << ENOLCK;
    QTest::newRow("flock fails with EOPNOTSUPP") << EOPNOTSUPP;
    QTest::newRow("flock fails with ENOSYS") << ENOSYS;
    QTest::newRow("flock fails with EINVAL") << EINVAL;
}

// The child: takes the lock, says so, and waits to be killed.
int holdUntilKilled(const QString& path) {
    ProcessLock lock(path);
    if (!lock.tryLock())
        return 3;
    std::puts("held");
    std::fflush(stdout);
    for (;;)
        ::pause();
}

bool writeFile(const QString& path, const QByteArray& contents) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size();
}

// A note as this program writes it: process, program, host, machine and boot, one a line.
QByteArray noteOf(qint64 pid, const QByteArray& host, const QByteArray& machine, const QByteArray& boot) {
    return QByteArray::number(pid) + '\n' + QCoreApplication::applicationName().toUtf8() + '\n' + host + '\n' +
           machine + '\n' + boot + '\n';
}

QByteArray thisHost() {
    return QSysInfo::machineHostName().toUtf8();
}

// A note of this process from before a reboot: its holder is gone.
QByteArray deadHoldersNote() {
    return noteOf(QCoreApplication::applicationPid(), thisHost(), QSysInfo::machineUniqueId(),
                  "an-earlier-boot");
}

bool setAge(const QString& path, int hours) {
    const timeval written = {::time(nullptr) - hours * 3600, 0};
    const timeval times[2] = {written, written};
    return ::utimes(QFile::encodeName(path).constData(), times) == 0;
}

} // namespace

class TestProcessLock : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void cleanup() { standInKernelLock(0); }

    void oneHolderAtATime_data() { addKernelLockRows(); }

    void oneHolderAtATime() {
        QFETCH(int, kernelError);
        standInKernelLock(kernelError);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("data.lock"));
        ProcessLock first(path);
        QVERIFY(first.tryLock());
        QVERIFY(first.isLocked());

        // A second lock of the same process is refused, and reads who holds it.
        ProcessLock second(path);
        QVERIFY(!second.tryLock());
        QCOMPARE(second.error(), ProcessLock::Error::Held);
        qint64 pid = 0;
        QString host, application;
        QVERIFY(second.getLockInfo(&pid, &host, &application));
        QCOMPARE(pid, QCoreApplication::applicationPid());
        QCOMPARE(application, QCoreApplication::applicationName());
        QCOMPARE(host, QSysInfo::machineHostName());

        first.unlock();
        QVERIFY(!QFile::exists(path));
        QVERIFY(second.tryLock());
        QVERIFY(QFile::exists(path));
    }

    // Whatever an earlier holder left (a crash, another program's lock format, a cut-off file) does
    // not keep the lock from a start once nobody holds it.
    void leftFileIsTaken_data() {
        QTest::addColumn<QByteArray>("left");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("unreadable") << QByteArray("\xff\xfe garbage");
        const QByteArray host = thisHost();
        QTest::newRow("a holder of this process's id")
            << QByteArray::number(QCoreApplication::applicationPid()) + "\nskimlark\n" + host + '\n';
        QTest::newRow("longer note") << noteOf(1, host, QSysInfo::machineUniqueId(), "boot-id") + "more\n";
        QTest::newRow("no host") << QByteArray("1\nskimlark\n\n");
    }

    void leftFileIsTaken() {
        QFETCH(QByteArray, left);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("data.lock"));
        QVERIFY(writeFile(path, left));
        ProcessLock lock(path);
        QVERIFY(lock.tryLock());
        ProcessLock other(path);
        qint64 pid = 0;
        QVERIFY(!other.tryLock());
        QVERIFY(other.getLockInfo(&pid, nullptr, nullptr));
        QCOMPARE(pid, QCoreApplication::applicationPid()); // the note is this holder's alone
    }

    // The lock goes with its holder, even one that never let go: the kernel lets it go, or, where
    // the kernel keeps no locks, the note names a process that no longer runs.
    void killedHolderLetsGo_data() { addKernelLockRows(); }

    void killedHolderLetsGo() {
        QFETCH(int, kernelError);
        standInKernelLock(kernelError);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("data.lock"));
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(HoldVariable), path);
        env.insert(QString::fromLatin1(KernelErrorVariable), QString::number(kernelError));
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForStarted());
        QVERIFY(child.waitForReadyRead(30000));
        QCOMPARE(child.readLine().trimmed(), QByteArray("held"));

        ProcessLock lock(path);
        QVERIFY(!lock.tryLock());
        QCOMPARE(lock.error(), ProcessLock::Error::Held);
        qint64 pid = 0;
        QVERIFY(lock.getLockInfo(&pid, nullptr, nullptr));
        QCOMPARE(pid, child.processId());

        child.kill();
        QVERIFY(child.waitForFinished());
        QVERIFY(QFile::exists(path)); // left as it was
        QVERIFY(lock.tryLock());
    }

    // A note of another host is refused, however old, whether or not this host's kernel locks:
    // where each machine's kernel locks only its own processes, it is all that keeps a second
    // machine out, and whether that host's holder still runs cannot be asked.
    void anotherHostsNote_data() {
        QTest::addColumn<int>("kernelError");
        QTest::addColumn<bool>("sameName"); // another machine of this host's name
        QTest::addColumn<int>("ageHours");
        for (const int error : {0, ENOLCK}) {
            const char* const kernel = error ? "no kernel lock" : "flock works";
            QTest::addRow("%s, live note", kernel) << error << false << 0;
            QTest::addRow("%s, live note of a machine of the same name", kernel) << error << true << 0;
            QTest::addRow("%s, old note", kernel) << error << false << 48;
            QTest::addRow("%s, old note of a machine of the same name", kernel) << error << true << 48;
        }
    }

    void anotherHostsNote() {
        QFETCH(int, kernelError);
        QFETCH(bool, sameName);
        QFETCH(int, ageHours);
        standInKernelLock(kernelError);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("data.lock"));
        // Its process's id is this one's: a live process here, whatever runs there.
        const QString otherHost = sameName ? QSysInfo::machineHostName()
                                           : QSysInfo::machineHostName() + QStringLiteral(".elsewhere");
        const QByteArray note = sameName ? noteOf(QCoreApplication::applicationPid(), otherHost.toUtf8(),
                                                  "another-machine", QSysInfo::bootUniqueId())
                                         : QByteArray::number(QCoreApplication::applicationPid()) +
                                               "\nskimlark\n" + otherHost.toUtf8() + '\n';
        QVERIFY(writeFile(path, note));
        QVERIFY(setAge(path, ageHours));

        ProcessLock lock(path);
        QVERIFY(!lock.tryLock());
        qint64 pid = 0;
        QString host;
        QVERIFY(lock.getLockInfo(&pid, &host, nullptr));
        QCOMPARE(pid, QCoreApplication::applicationPid());
        QCOMPARE(lock.error(), ProcessLock::Error::Held);
        QCOMPARE(host, otherHost);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), note); // left for its holder
    }

    // Without kernel locks a note of this host is the lock while its process runs in this boot,
    // and a note not yet whole may be one still being written while it is young.
    void thisHostsNoteWithoutKernelLocks_data() {
        QTest::addColumn<QByteArray>("left");
        QTest::addColumn<int>("ageHours");
        QTest::addColumn<bool>("taken");
        const qint64 pid = QCoreApplication::applicationPid();
        const QByteArray machine = QSysInfo::machineUniqueId();
        const QByteArray boot = QSysInfo::bootUniqueId();
        const QByteArray threeLines = QByteArray::number(pid) + "\nskimlark\n" + thisHost();
        QTest::newRow("live process") << noteOf(pid, thisHost(), machine, boot) << 0 << false;
        QTest::newRow("live process, note of three lines") << threeLines + '\n' << 0 << false;
        QTest::newRow("live process, no host") << QByteArray::number(pid) + "\nskimlark\n\n" << 0 << false;
        QTest::newRow("live process, this machine under another name")
            << noteOf(pid, thisHost() + ".old", machine, boot) << 0 << false;
        QTest::newRow("before a reboot") << deadHoldersNote() << 0 << true;
        QTest::newRow("empty, just made") << QByteArray() << 0 << false;
        QTest::newRow("empty, an hour old") << QByteArray() << 1 << true;
        QTest::newRow("cut off, just written") << QByteArray::number(pid) + "\nskim" << 0 << false;
        QTest::newRow("cut off in its last line, an hour old") << threeLines << 1 << true;
        QTest::newRow("unreadable, an hour old") << QByteArray("\xff\xfe garbage") << 1 << true;
    }

    void thisHostsNoteWithoutKernelLocks() {
        QFETCH(QByteArray, left);
        QFETCH(int, ageHours);
        QFETCH(bool, taken);
        standInKernelLock(ENOLCK);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("data.lock"));
        QVERIFY(writeFile(path, left));
        QVERIFY(setAge(path, ageHours));
        ProcessLock lock(path);
        QCOMPARE(lock.tryLock(), taken);
        QCOMPARE(lock.error(), taken ? ProcessLock::Error::None : ProcessLock::Error::Held);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray ours = noteOf(QCoreApplication::applicationPid(), thisHost(),
                                       QSysInfo::machineUniqueId(), QSysInfo::bootUniqueId());
        QCOMPARE(file.readAll(), taken ? ours : left);
    }

    // Two starts at the same moment: exactly one holds the lock, whether the kernel locks or not,
    // and whether they find no file or a note whose holder is gone. Nothing else is left beside it.
    void twoStartsAtOnce_data() {
        QTest::addColumn<int>("kernelError");
        QTest::addColumn<int>("delayUs"); // how long the failing flock takes
        QTest::addColumn<bool>("deadHolder");
        for (const bool dead : {false, true}) {
            const char* const found = dead ? "a dead holder's note" : "no file";
            QTest::addRow("%s, flock fails at once", found) << ENOLCK << 0 << dead;
            QTest::addRow("%s, flock fails after a delay", found) << ENOLCK << 500 << dead;
            QTest::addRow("%s, flock works", found) << 0 << 0 << dead;
        }
    }

    void twoStartsAtOnce() {
        QFETCH(int, kernelError);
        QFETCH(int, delayUs);
        QFETCH(bool, deadHolder);
        standInKernelLock(kernelError, delayUs);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("data.lock"));
        for (int round = 0; round < 200; ++round) {
            if (deadHolder)
                QVERIFY(writeFile(path, deadHoldersNote()));
            ProcessLock first(path), second(path);
            // Each spins until the other is ready too, so both try at the same moment.
            std::atomic<int> ready = 0;
            const auto start = [&ready](ProcessLock* lock) {
                ++ready;
                while (ready.load() < 2)
                    std::this_thread::yield();
                lock->tryLock();
            };
            std::thread one(start, &first), other(start, &second);
            one.join();
            other.join();
            const QByteArray when = "round " + QByteArray::number(round);
            QVERIFY2(first.isLocked() != second.isLocked(), when.constData());
            QCOMPARE((first.isLocked() ? second : first).error(), ProcessLock::Error::Held);
            QCOMPARE(QDir(dir.path())
                         .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                     QStringList{QStringLiteral("data.lock")});
        }
    }

    // A kernel lock that fails for another reason than having none is no lock.
    void kernelLockFailing() {
        standInKernelLock(EIO);
        QTemporaryDir dir;
        ProcessLock lock(dir.filePath(QStringLiteral("data.lock")));
        QVERIFY(!lock.tryLock());
        QCOMPARE(lock.error(), ProcessLock::Error::CannotLock);
    }

    void cannotLockWhereNoFileCanBe() {
        QTemporaryDir dir;
        ProcessLock lock(dir.filePath(QStringLiteral("missing/data.lock")));
        QVERIFY(!lock.tryLock());
        QCOMPARE(lock.error(), ProcessLock::Error::CannotLock);
        QVERIFY(!lock.getLockInfo(nullptr, nullptr, nullptr));
    }

    // Something else at the lock's place is refused and left as it is: the lock never writes its
    // note through a link or into a folder, a pipe or a device.
    void onlyAPlainFileIsTaken_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("link to a file") << "link";
        QTest::newRow("dangling link") << "dangling";
        QTest::newRow("folder") << "folder";
        QTest::newRow("pipe") << "pipe";
    }

    void onlyAPlainFileIsTaken() {
        QFETCH(QString, kind);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("data.lock"));
        const QString target = dir.filePath(QStringLiteral("precious"));
        const QByteArray kept("the user's own words\n");
        QVERIFY(writeFile(target, kept));
        if (kind == QLatin1String("link"))
            QVERIFY(QFile::link(target, path));
        else if (kind == QLatin1String("dangling"))
            QVERIFY(QFile::link(dir.filePath(QStringLiteral("absent")), path));
        else if (kind == QLatin1String("folder"))
            QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("data.lock")));
        else
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);

        ProcessLock lock(path);
        QVERIFY(!lock.tryLock());
        QCOMPARE(lock.error(), ProcessLock::Error::CannotLock);
        QFile file(target);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), kept);
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("absent"))));
    }
};

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    standInKernelLock(qEnvironmentVariableIntValue(KernelErrorVariable));
    if (qEnvironmentVariableIsSet(HoldVariable))
        return holdUntilKilled(qEnvironmentVariable(HoldVariable));
    TestProcessLock test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_processlock.moc"
