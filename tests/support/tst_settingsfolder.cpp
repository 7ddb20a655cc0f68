#include "SettingsFolder.h"
#include "UserDefaults.h"

#include <QProcess>
#include <QtTest>

namespace {

const char* ChildVariable = "SKIMLARK_SETTINGSFOLDER_CHILD";
const char* const Xdg[] = {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"};

// A test that leaves a write into its folder after the folder went: another settings instance on
// the folder's file, changed once the folder was removed. The next folder, or else the program's
// end, finds the folder made again.
int runChild(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QString file;
    {
        SettingsFolder folder;
        file = folder.filePath(QStringLiteral("other.ini"));
    }
    {
        UserDefaults late(file);
        late.setBool(true, QStringLiteral("late"));
    }
    if (qEnvironmentVariable(ChildVariable) == u"next folder")
        SettingsFolder next;
    return 0;
}

} // namespace

class TestSettingsFolder : public QObject {
    Q_OBJECT
    QTemporaryDir m_scratch;

    // Waits until the settings' thread ran every write queued so far: it runs them in turn.
    bool settingsThreadDone() {
        static int count = 0;
        const QString marker =
            QDir(m_scratch.path()).filePath(QStringLiteral("marker%1/marker.ini").arg(++count));
        UserDefaults file(marker);
        file.setBool(true, QStringLiteral("written"));
        return QTest::qWaitFor([&] { return QFileInfo::exists(marker); }, 30000);
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_scratch.isValid()); }

    void nothingWritesIntoARemovedFolder_data() {
        QTest::addColumn<bool>("home");
        QTest::newRow("settings file") << false;
        QTest::newRow("home") << true;
    }
    void nothingWritesIntoARemovedFolder() {
        QFETCH(bool, home);
        UserDefaults& defaults = UserDefaults::standardUserDefaults();
        QString removed;
        {
            SettingsFolder folder;
            QVERIFY(folder.isValid());
            removed = folder.path();
            if (home)
                QVERIFY(SettingsFolder::pointHomeAt(folder.path()));
            else
                UserDefaults::setStandardUserDefaultsFile(folder.filePath(QStringLiteral("settings.ini")));
            // Changes still queued on the settings' thread as the folder goes.
            defaults.setObject(QString(2'000'000, u'x'), QStringLiteral("long"));
            for (int i = 0; i < 50; ++i)
                defaults.setInteger(i, QStringLiteral("counter"));
        }
        QVERIFY(!QFileInfo::exists(removed));
        // A change made after the test, as by an object torn down late.
        defaults.setBool(true, QStringLiteral("late"));
        QVERIFY(settingsThreadDone());
        QVERIFY2(!QFileInfo::exists(removed), qPrintable(removed));
        QVERIFY(!defaults.fileName().startsWith(removed));
        QVERIFY(defaults.boolForKey(QStringLiteral("late")));
        for (const char* name : Xdg) {
            QVERIFY2(!qEnvironmentVariable(name).startsWith(removed), name);
            if (home)
                QVERIFY2(QFileInfo(qEnvironmentVariable(name)).isDir(), name);
        }
    }

    void aFolderMadeAgainEndsTheProgram_data() {
        QTest::addColumn<QString>("when");
        QTest::newRow("next folder") << QStringLiteral("next folder");
        QTest::newRow("program end") << QStringLiteral("program end");
    }
    void aFolderMadeAgainEndsTheProgram() {
        QFETCH(QString, when);
        const QString tmp = QDir(m_scratch.path()).filePath(when);
        QVERIFY(QDir().mkpath(tmp));
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(ChildVariable), when);
        // The child's folders in a temporary folder of this test's own, so the one it leaves goes too.
        env.insert(QStringLiteral("TMPDIR"), tmp);
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForFinished(60000));
        const QString errors = QString::fromUtf8(child.readAllStandardError());
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        QVERIFY2(
            errors.contains(QStringLiteral("was made again after its test removed it (holding: other.ini)")),
            qPrintable(errors));
    }
};

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsSet(ChildVariable))
        return runChild(argc, argv);
    QCoreApplication app(argc, argv);
    TestSettingsFolder test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_settingsfolder.moc"
