#include "SettingsFolder.h"
#include "UserDefaults.h"

#include <QProcess>
#include <QtTest>

namespace {

const char* ChildVariable = "SKIMLARK_SETTINGSFOLDER_CHILD";
const char* const Xdg[] = {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"};

// A home kept for the program's life, its settings changed just before the program ends.
int runKeptChild() {
    static SettingsFolder kept;
    if (!SettingsFolder::pointHomeAt(kept.path()))
        return 2;
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    defaults.setObject(QString(2'000'000, u'x'), QStringLiteral("long"));
    defaults.setBool(true, QStringLiteral("last"));
    return 0;
}

// A test that leaves a write into its folder after the folder went: another settings instance on
// the folder's file, changed once the folder was removed. The next folder, or else the program's
// end, finds the folder made again.
int runChild(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariable(ChildVariable) == u"kept")
        return runKeptChild();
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
    QProcess m_child;

    // Runs this program as the child named, its temporary folders in tmp (so that what it leaves
    // goes with this test's); what it wrote to its error output.
    QString runChildProcess(const QString& mode, const QString& tmp) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(ChildVariable), mode);
        env.insert(QStringLiteral("TMPDIR"), tmp);
        m_child.setProcessEnvironment(env);
        m_child.start(QCoreApplication::applicationFilePath(), {});
        if (!m_child.waitForFinished(60000))
            return QStringLiteral("<the child did not end>");
        return QString::fromUtf8(m_child.readAllStandardError());
    }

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

    // A folder that lives as long as the program goes with it, after what was written to it.
    void aFolderKeptForTheProgramGoesWithIt() {
        const QString tmp = QDir(m_scratch.path()).filePath(QStringLiteral("kept"));
        QVERIFY(QDir().mkpath(tmp));
        const QString errors = runChildProcess(QStringLiteral("kept"), tmp);
        QCOMPARE(m_child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(m_child.exitCode(), 0);
        QVERIFY2(!errors.contains(QStringLiteral("SettingsFolder")), qPrintable(errors));
        QVERIFY2(QDir(tmp).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 qPrintable(QDir(tmp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).join(u' ')));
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
        const QString errors = runChildProcess(when, tmp);
        QCOMPARE(m_child.exitStatus(), QProcess::CrashExit);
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
