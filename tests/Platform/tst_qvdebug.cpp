/*
 * Checks that the debug log obeys the setting found at its first use and ignores later changes.
 * The test program starts itself again with an environment variable naming a settings file, and
 * main then goes to runChild instead of the test class. The parent stores the setting, runs the
 * child and compares the child's standard error with the expected lines, so the two processes
 * share the file and the environment but no memory.
 */
#include "QVDebug.h"
#include "UserDefaults.h"

#include <QtTest>

// The log's switch is read once per process, so each case runs in a child process of this test.
namespace {

const char* ChildSettingsVariable = "SKIMLARK_QVDEBUG_SETTINGS";

int runChild() {
    // Must precede the first log call, because that call fixes the switch for the whole process.
    UserDefaults::setStandardUserDefaultsFile(qEnvironmentVariable(ChildSettingsVariable));
    QVDebug::logDebugMessage(QStringLiteral("Syncing %1 of %2 (%3)"), 3, QStringLiteral("feeds"), true);
    // Flipping the setting now changes nothing until the next start.
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    defaults.setBool(!defaults.boolForKey(QStringLiteral("LogDebugMessages")),
                     QStringLiteral("LogDebugMessages"));
    QVDebug::logDebugMessage(QStringLiteral("after the switch"));
    // An argument that looks like a placeholder must not be filled in again: the output is "%2
    // stays literal".
    QVDebug::logDebugMessage(QStringLiteral("%1 stays literal"), QStringLiteral("%2"));
    return 0;
}

} // namespace

class TestQVDebug : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;

private Q_SLOTS:
    void logsOnlyWhenOnAtFirstUse_data() {
        QTest::addColumn<QVariant>("setting");
        QTest::addColumn<QStringList>("expected");
        const QStringList on{QStringLiteral("Debug logging turned ON"),
                             QStringLiteral("Syncing 3 of feeds (YES)"), QStringLiteral("after the switch"),
                             QStringLiteral("%2 stays literal")};
        QTest::newRow("on") << QVariant(true) << on;
        QTest::newRow("off") << QVariant(false) << QStringList();
        // Storing an invalid QVariant leaves the key absent, so this row covers a file without the
        // setting.
        QTest::newRow("unset") << QVariant() << QStringList();
    }
    void logsOnlyWhenOnAtFirstUse() {
        QFETCH(QVariant, setting);
        QFETCH(QStringList, expected);
        const QString path =
            m_dir.filePath(QString::fromLatin1(QTest::currentDataTag()) + QStringLiteral(".ini"));
        {
            // The block ends this instance before the child opens the same file.
            UserDefaults defaults(path);
            defaults.setObject(setting, QStringLiteral("LogDebugMessages"));
        }
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(ChildSettingsVariable), path);
        // Reduces each message to its bare text, so that a pattern set in the caller's environment
        // cannot upset the exact comparison.
        env.insert(QStringLiteral("QT_MESSAGE_PATTERN"), QStringLiteral("%{message}"));
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForFinished(10000));
        QCOMPARE(child.exitCode(), 0);
        const QStringList lines =
            QString::fromUtf8(child.readAllStandardError()).split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(lines, expected);
    }
};

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsSet(ChildSettingsVariable))
        return runChild();
    QCoreApplication app(argc, argv);
    TestQVDebug test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_qvdebug.moc"
