/*
 * Checks how the default program for "feed" links is read and changed, once through the xdg-mime
 * tool and once by working on the mimeapps.list files directly. Each test points the XDG variables
 * at empty folders in a temporary directory, so the real desktop settings are neither read nor
 * changed. Tests then write desktop files and mimeapps.list files there, ask a reader who the
 * handler is or make it the default, and look at the resulting file. Which route a reader takes
 * depends on the tool path it is given: an empty path means the files.
 */
#include "DefaultFeedReader.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The desktop file's name, which is also the value a mimeapps.list entry carries.
const QString OurId = QStringLiteral("com.corvalen.Skimlark.desktop");

// Creates missing parent folders and replaces the whole file. A failed or short write ends the
// test program, since later checks would mean nothing.
void writeFile(const QString& path, const QByteArray& data) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size())
        qFatal("cannot write %s", qPrintable(path));
}

// A file that cannot be opened reads as empty. Tests therefore check for expected text before they
// check that other text is absent.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// The default "feed" handler asked and set through xdg-mime and, without it, through the
// mimeapps.list files, each time in XDG folders of the test's own.
class TestDefaultFeedReader : public QObject {
    Q_OBJECT

private:
    // Removes its folder with everything in it when reset.
    std::unique_ptr<QTemporaryDir> m_dir;

    QString folder(const QString& name) const { return QDir(m_dir->path()).filePath(name); }
    QString applications() const { return folder(QStringLiteral("data/applications")); }
    QString userMimeApps() const { return folder(QStringLiteral("config/mimeapps.list")); }

    // A desktop file for another feed reader, so the desktop regards it as installed.
    void installOther(const QString& id) {
        // The id serves as the file name, so it has to match the name used in the mimeapps.list
        // entries.
        writeFile(QDir(applications()).filePath(id),
                  "[Desktop Entry]\nType=Application\nName=Other\nExec=/bin/true %u\n"
                  "MimeType=x-scheme-handler/feed;\n");
    }

    // Runs the real install script with this test binary as the program to register.
    // SKIMLARK_SOURCE_DIR must name the source folder. The script inherits the variables set in
    // init(), so its desktop file lands in the test's own data folder.
    void installOurs() {
        QProcess script;
        // Passes the script's output on to the test's, so its error messages can be seen when it
        // fails.
        script.setProcessChannelMode(QProcess::ForwardedChannels);
        script.start(QStringLiteral("bash"), {qEnvironmentVariable("SKIMLARK_SOURCE_DIR") +
                                                  QStringLiteral("/packaging/install-desktop-file.sh"),
                                              QCoreApplication::applicationFilePath()});
        QVERIFY(script.waitForFinished(30000));
        QCOMPARE(script.exitCode(), 0);
    }

    // Builds a reader for either route. If xdg-mime is not installed, findXdgMime() gives an empty
    // path and withTool makes no difference.
    DefaultFeedReader reader(bool withTool, const QString& id = OurId) const {
        return DefaultFeedReader(id, withTool ? DefaultFeedReader::findXdgMime() : QString());
    }

private Q_SLOTS:
    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        // The user's config and data folders, then the system-wide ones. Replacing the system ones
        // too keeps programs and defaults of the machine out of the results.
        const struct {
            const char* variable;
            const char* name;
        } folders[] = {{"XDG_CONFIG_HOME", "config"},
                       {"XDG_DATA_HOME", "data"},
                       {"XDG_CONFIG_DIRS", "etc-xdg"},
                       {"XDG_DATA_DIRS", "share"}};
        for (const auto& entry : folders) {
            QDir().mkpath(folder(QString::fromLatin1(entry.name)));
            // Set in this process's environment, so both the code under test and the child
            // processes it starts see it.
            qputenv(entry.variable, folder(QString::fromLatin1(entry.name)).toLocal8Bit());
        }
        // The generic desktop: xdg-mime works on mimeapps.list itself.
        qunsetenv("XDG_CURRENT_DESKTOP");
        qunsetenv("DESKTOP_SESSION");
        qunsetenv("KDE_FULL_SESSION");
        qunsetenv("GNOME_DESKTOP_SESSION_ID");
    }

    void cleanup() { m_dir.reset(); }

    void desktopFileDeclaresSchemesAndSync() {
        installOurs();
        const QString path = QDir(applications()).filePath(OurId);
        const QString binary = QCoreApplication::applicationFilePath();
        QVERIFY(QFileInfo(binary).isAbsolute());
        // The path is quoted so that spaces in it do not split it, and %u stands for the link
        // being opened.
        const QString exec = QStringLiteral("\"%1\" %u").arg(binary);
        const QByteArray text = readFile(path);
        // The leading line break ties the match to the start of a line, so a longer key ending in
        // "Exec=" does not count.
        QVERIFY2(text.contains("\nExec=" + exec.toUtf8() + "\n"), text.constData());
        QVERIFY(text.contains("\nMimeType=x-scheme-handler/feed;x-scheme-handler/skimlark;\n"));
        QVERIFY(text.contains("\nActions=Sync;\n"));
        QVERIFY(
            text.contains("\n[Desktop Action Sync]\nName=Sync\nExec=\"" + binary.toUtf8() + "\" --sync\n"));
        QVERIFY(!text.contains('@')); // every placeholder filled
    }

    void queryAndSet_data() {
        QTest::addColumn<bool>("withTool");
        QTest::newRow("xdg-mime") << true;
        QTest::newRow("mimeapps.list") << false;
    }

    // Goes through the same steps on both routes: no handler, another reader as handler, ours set,
    // ours set again.
    void queryAndSet() {
        QFETCH(bool, withTool);
        if (withTool)
            QVERIFY2(!DefaultFeedReader::findXdgMime().isEmpty(), "xdg-mime (xdg-utils) is not installed");
        const DefaultFeedReader ours = reader(withTool);
        // Nobody yet.
        QCOMPARE(ours.defaultHandler(), QString());
        QVERIFY(!ours.isDefault());
        installOurs();
        installOther(QStringLiteral("other-reader.desktop"));

        // Another reader holds the scheme; the user's file has more in it that must stay.
        writeFile(userMimeApps(), "[Added Associations]\ntext/html=browser.desktop;\n\n"
                                  "[Default Applications]\ntext/html=browser.desktop\n"
                                  "x-scheme-handler/feed=other-reader.desktop\n");
        // The entry is found through the user's file, and the program it names was installed
        // above.
        QCOMPARE(ours.defaultHandler(), QStringLiteral("other-reader.desktop"));
        QVERIFY(!ours.isDefault());

        Error error;
        QVERIFY2(ours.setAsDefault(&error), qPrintable(error.debugDescription()));
        QVERIFY(ours.isDefault());
        // Both routes must work on the same file, so what one writes the other has to read back.
        QCOMPARE(reader(!withTool).defaultHandler(), OurId); // the other mechanism sees it too
        const QByteArray text = readFile(userMimeApps());
        QVERIFY2(text.contains("[Added Associations]\ntext/html=browser.desktop;"), text.constData());
        QVERIFY2(text.contains("text/html=browser.desktop\n"), text.constData());
        // The old handler is replaced, not kept as a second choice after ours.
        QVERIFY2(!text.contains("other-reader"), text.constData());
        // Setting must rewrite the existing line; a second line with the same key would leave two
        // competing entries.
        QCOMPARE(text.count("x-scheme-handler/feed="), 1);

        // Set again: still one entry.
        QVERIFY(ours.setAsDefault());
        QCOMPARE(readFile(userMimeApps()).count("x-scheme-handler/feed="), 1);
    }

    // Rules of the file route alone: which file wins, which entries are skipped and what a new
    // file looks like. The steps build on one another, since each changes files that the next one
    // reads.
    void mimeAppsFallbackRules() {
        installOurs();
        const DefaultFeedReader ours = reader(false);

        // A user without a mimeapps.list gets one with just the entry.
        QVERIFY(ours.setAsDefault());
        QCOMPARE(
            readFile(userMimeApps()),
            QByteArray("[Default Applications]\nx-scheme-handler/feed=com.corvalen.Skimlark.desktop;\n"));

        // Entries whose program is gone are passed over; the user's file comes before the system's.
        writeFile(userMimeApps(), "[Default Applications]\nx-scheme-handler/feed=gone.desktop;\n");
        // The system list names the other reader first, but it has no desktop file yet.
        writeFile(folder(QStringLiteral("etc-xdg/mimeapps.list")),
                  "[Default Applications]\nx-scheme-handler/feed=other-reader.desktop;" + OurId.toUtf8() +
                      "\n");
        // "gone" in the user's file and the other reader in the system's are both not installed,
        // so the search reaches ours, the second entry of the system list.
        QCOMPARE(ours.defaultHandler(), OurId);
        installOther(QStringLiteral("other-reader.desktop"));
        // The files are unchanged, but the system list's first entry now has its program, so it
        // wins over ours behind it.
        QCOMPARE(ours.defaultHandler(), QStringLiteral("other-reader.desktop"));
        writeFile(userMimeApps(),
                  "[Default Applications]\nx-scheme-handler/feed=gone.desktop;" + OurId.toUtf8() + ";\n");
        // The user's list is searched to its end before the system's: ours, second there, beats
        // the installed other reader that comes first in the system list.
        QCOMPARE(ours.defaultHandler(), OurId);

        // The comparison ignores case.
        QVERIFY(reader(false, QStringLiteral("COM.CORVALEN.SKIMLARK.desktop")).isDefault());
    }
};

QTEST_GUILESS_MAIN(TestDefaultFeedReader)
#include "tst_defaultfeedreader.moc"
