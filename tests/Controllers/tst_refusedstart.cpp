#include "ManagedObjectContext.h"
#include "QVDataManager.h"
#include "VirtualDisplay.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Every file under `folder`: its path, size, time of last change and contents' hash, one a line.
QStringList filesUnder(const QString& folder) {
    QStringList files;
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info = it.nextFileInfo();
        QString line = QDir(folder).relativeFilePath(info.filePath());
        if (info.isFile()) {
            QFile file(info.filePath());
            if (!file.open(QIODevice::ReadOnly))
                return {QStringLiteral("unreadable ") + line};
            line += QStringLiteral(" %1 %2 %3")
                        .arg(info.size())
                        .arg(info.lastModified().toMSecsSinceEpoch())
                        .arg(QString::fromLatin1(
                            QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex()));
        }
        files.append(line);
    }
    files.sort();
    return files;
}

} // namespace

// The real program started on a data folder another process holds, as a user starts it from the
// desktop of a second session: it says why in an alert, and once that is closed it ends with status
// 1, the store and the settings as it found them.
class TestRefusedStart : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void secondProcessIsRefused() {
        ProgramSurroundings surroundings;
        QVERIFY2(surroundings.start(), "Xvfb could not be started, or the home not made");
        const VirtualDisplay& display = surroundings.display;
        const QString data = surroundings.folder("data");
        const QString config = surroundings.folder("config");

        // This process holds the data folder, over a store with something in it.
        QVDataManager running(QDir(data).filePath(QStringLiteral("Skimlark")));
        QString whyNot;
        QVERIFY2(running.lockDataFolder(&whyNot), qPrintable(whyNot));
        ManagedObjectContext* context = running.managedObjectContext();
        ManagedObject* account = context->insertNewObjectForEntityForName(QStringLiteral("Account"));
        account->setValueForKey(QStringLiteral("Feeds"), QStringLiteral("title"));
        QVERIFY(running.save());
        QVERIFY(running.close());
        const QStringList before = filesUnder(data) + filesUnder(config);
        QVERIFY2(before.join(u'\n').contains(QStringLiteral("Skimlark/Skimlark.storedata ")),
                 qPrintable(before.join(u'\n')));

        // Its runtime folder is its own, as another session's: nobody there to hand over to.
        QProcess second;
        second.setProcessEnvironment(surroundings.environment);
        second.setStandardOutputFile(QProcess::nullDevice());
        QByteArray errors;
        connect(&second, &QProcess::readyReadStandardError, &second,
                [&] { errors += second.readAllStandardError(); });
        second.start(QStringLiteral(SKIMLARK_BINARY));
        QVERIFY(second.waitForStarted());
        auto stop = qScopeGuard([&] {
            if (second.state() != QProcess::NotRunning) {
                second.kill();
                second.waitForFinished();
            }
        });

        // The alert comes up, a dialog, while the program waits on it.
        xcb_window_t alert = 0;
        QVERIFY(QTest::qWaitFor(
            [&] {
                alert = display.shownWindow("Skimlark");
                return alert || second.state() == QProcess::NotRunning;
            },
            60000));
        QVERIFY2(alert, errors.constData());
        QCOMPARE(display.windowType(alert), QByteArray("_NET_WM_WINDOW_TYPE_DIALOG"));
        QCOMPARE(second.state(), QProcess::Running);
        const QByteArray reason = "Skimlark does not start: the data folder " +
                                  QFile::encodeName(QDir::toNativeSeparators(running.applicationFilesDirectory())) +
                                  " is in use by process " + QByteArray::number(QCoreApplication::applicationPid());
        QTRY_VERIFY2(errors.contains(reason), errors.constData());

        // Closed, it ends the start with status 1.
        display.close(alert);
        QVERIFY(QTest::qWaitFor([&] { return second.state() == QProcess::NotRunning; }, 60000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 1);
        QVERIFY(!display.showsWindow("Skimlark"));

        // The store, its lock and the settings are as they were: nothing opened, nothing written.
        QCOMPARE(filesUnder(data) + filesUnder(config), before);
    }
};

QTEST_GUILESS_MAIN(TestRefusedStart)

#include "tst_refusedstart.moc"
