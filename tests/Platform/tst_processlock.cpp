#include "ProcessLock.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* const HoldVariable = "PROCESSLOCK_TEST_HOLD";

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

} // namespace

class TestProcessLock : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void oneHolderAtATime() {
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
        QTest::newRow("a holder of this process's id")
            << QByteArray::number(QCoreApplication::applicationPid()) + "\nskimlark\nhost\n";
        QTest::newRow("longer note") << QByteArray("1\nskimlark\nhost\nmachine-id\nboot-id\n");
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

    // The lock goes with its holder, even one that never let go.
    void killedHolderLetsGo() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("data.lock"));
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(HoldVariable), path);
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
    if (qEnvironmentVariableIsSet(HoldVariable))
        return holdUntilKilled(qEnvironmentVariable(HoldVariable));
    TestProcessLock test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_processlock.moc"
