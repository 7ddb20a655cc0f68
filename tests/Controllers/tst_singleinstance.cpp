/*
 * Plays the running program to real second starts of the binary, and calls the hand-over class
 * directly in this process. Tests that spawn the binary go through runSecondStart(), which points
 * the child's folders at temporary ones and keeps this process's event loop turning until the
 * child ends, so that a SingleInstance living here can answer. initTestCase() has to put the
 * shared runtime folder into this process's environment first, since both sides derive their
 * meeting place from it. Other tests give SingleInstance a fallback folder in various states, or a
 * socket held by a forked listener of another user. The refused-start alert is shown and clicked
 * here, without a child.
 */
#include "QVDataManager.h"
#include "ShownText.h"
#include "SingleInstance.h"

#include <QDir>
#include <QFileInfo>
#include <QAbstractButton>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <memory>
#include <unistd.h>

namespace {

// The user other users' files are given to here (nobody).
constexpr uid_t OtherUser = 65534;

// Acting as another user needs root; on CI a missing root is a failure, not a skip.
#define REQUIRE_ROOT()                                                                                       \
    do {                                                                                                     \
        if (::geteuid() != 0) {                                                                              \
            QVERIFY2(qEnvironmentVariable("CI") != QLatin1String("true"), "needs root");                     \
            QSKIP("needs root to act as another user");                                                      \
        }                                                                                                    \
    } while (false)

// Runs a listener on `path` as OtherUser in a child process. It reads one line, answers as the
// running program would, and writes to `report` how many bytes it was sent.
pid_t startForeignListener(const QByteArray& path, int ready, int report) {
    // The parent returns at once with the child's pid, or with -1 when the fork fails, which the
    // caller checks. All that follows runs in the child, which leaves only through _exit(), so it
    // neither returns into the test nor runs the parent's exit handlers a second time.
    const pid_t child = ::fork();
    if (child != 0)
        return child;
    // Stays 0 when nobody connects, and that is the value the test wants reported.
    int received = 0;
    // The group goes first: once the user id is no longer root's, the process may not change its
    // group. Each failing step has its own exit status, 2 to 5, while 0 means the whole run
    // worked.
    if (::setresgid(OtherUser, OtherUser, OtherUser) != 0 ||
        ::setresuid(OtherUser, OtherUser, OtherUser) != 0)
        ::_exit(2);
    const int server = ::socket(AF_UNIX, SOCK_STREAM, 0);
    // Zeroed, and the copy below stops one byte short of the array, so the path stays terminated.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ::strncpy(address.sun_path, path.constData(), sizeof address.sun_path - 1);
    if (server < 0 || ::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(server, 1) != 0)
        ::_exit(3);
    // Sent only after listen() has succeeded, so a parent that has read this byte can connect
    // without racing the bind.
    const char up = 1;
    if (::write(ready, &up, 1) != 1)
        ::_exit(4);
    // Ten seconds without a connection skip the block and report 0 bytes.
    pollfd waiting{server, POLLIN, 0};
    if (::poll(&waiting, 1, 10000) == 1) {
        const int client = ::accept(server, nullptr, nullptr);
        char buffer[512];
        pollfd reading{client, POLLIN, 0};
        // Reading goes on until the sender closes or is silent for three seconds, so bytes sent
        // after the first line are counted too.
        while (::poll(&reading, 1, 3000) == 1) {
            const ssize_t n = ::read(client, buffer, sizeof buffer);
            if (n <= 0)
                break;
            // Counted before the answer, so the report is right even when writing the answer
            // fails. Answering at all matters: a refused hand-over then comes from the sender's
            // own decision and not from a missing reply.
            received += int(n);
            if (::memchr(buffer, '\n', size_t(n))) {
                if (::write(client, "ok\n", 3) != 3)
                    break;
            }
        }
        ::close(client);
    }
    ::_exit(::write(report, &received, sizeof received) == sizeof received ? 0 : 5);
}

} // namespace

// A second start of the program hands over to the running one and exits; here the test process
// plays the running one.
class TestSingleInstance : public QObject {
    Q_OBJECT

private:
    // One folder for all tests of the object, removed with it. What a test leaves in its data
    // folder is seen by the later ones; secondStartHandsOver() expects that folder empty.
    QTemporaryDir m_runtime;

    // Serves as data and settings folder alike, so a single listing shows whether a start wrote
    // either.
    QString dataFolder() const { return QDir(m_runtime.path()).filePath(QStringLiteral("data")); }

    // The program's exit code with this test's folders; `changes` set on top of them (an empty value
    // removes the variable), its standard error into `errors`.
    int runSecondStart(const QStringList& arguments, const QHash<QString, QString>& changes = {},
                       QByteArray* errors = nullptr) {
        // Failures come back negative, apart from the exit codes 0 and 1 the tests compare with:
        // -1 not started, -2 still running after 60 seconds, -3 crashed. In the second case the
        // QProcess destructor kills the child.
        QProcess second;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
        environment.insert(QStringLiteral("XDG_DATA_HOME"), dataFolder());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), dataFolder());
        // Applied last, so a test's own values win over the shared ones. dataFolderInUse() passes
        // an empty XDG_RUNTIME_DIR, which removes the variable and leaves the child to its TMPDIR
        // fallback.
        for (auto it = changes.cbegin(); it != changes.cend(); ++it) {
            if (it.value().isEmpty())
                environment.remove(it.key());
            else
                environment.insert(it.key(), it.value());
        }
        second.setProcessEnvironment(environment);
        // Collected while the event loop runs during the wait below. The child is the connection's
        // context, so the lambda ends with it and can't write to `errors` after this call.
        if (errors)
            QObject::connect(&second, &QProcess::readyReadStandardError, &second,
                             [&] { *errors += second.readAllStandardError(); });
        second.start(QStringLiteral(SKIMLARK_BINARY), arguments);
        if (!second.waitForStarted())
            return -1;
        // The hand-over needs this process's event loop to answer.
        if (!QTest::qWaitFor([&] { return second.state() == QProcess::NotRunning; }, 60000))
            return -2;
        return second.exitStatus() == QProcess::NormalExit ? second.exitCode() : -3;
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(m_runtime.isValid());
        QVERIFY(QDir().mkpath(dataFolder()));
        // This process needs the same value as its children: a SingleInstance made here without a
        // name takes its place from it. Set before the first one is made.
        qputenv("XDG_RUNTIME_DIR", m_runtime.path().toLocal8Bit());
    }

    void secondStartHandsOver_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QUrl>("url"); // empty: a request to raise the window (or to sync)
        QTest::addColumn<bool>("sync");
        QTest::newRow("feed link") << QStringList{QStringLiteral("feed://example.org/rss.xml")}
                                   << QUrl(QStringLiteral("feed://example.org/rss.xml")) << false;
        // The space typed on the command line has to arrive percent-encoded.
        QTest::newRow("address") << QStringList{QStringLiteral("https://example.org/a b")}
                                 << QUrl(QStringLiteral("https://example.org/a%20b")) << false;
        QTest::newRow("no URL") << QStringList{} << QUrl() << false;
        QTest::newRow("launcher's Sync action") << QStringList{QStringLiteral("--sync")} << QUrl() << true;
    }

    void secondStartHandsOver() {
        QFETCH(QStringList, arguments);
        QFETCH(QUrl, url);
        QFETCH(bool, sync);
        SingleInstance running;
        // Checked before anything else: a name outside the temporary folder could meet a program
        // the user really has running.
        QVERIFY(running.serverName().startsWith(m_runtime.path()));
        QVERIFY(running.tryToBecomePrimary());
        QVERIFY(running.listen());
        // The spies are in place before the child starts, so no request can be missed.
        QSignalSpy urls(&running, &SingleInstance::urlReceived);
        QSignalSpy raises(&running, &SingleInstance::raiseRequested);
        QSignalSpy syncs(&running, &SingleInstance::syncRequested);

        QCOMPARE(runSecondStart(arguments), 0);
        // Waits for whichever signal comes. As the sum is exactly 1, finding the expected spy at 1
        // below also proves that the other two stayed silent.
        QTRY_COMPARE(urls.size() + raises.size() + syncs.size(), 1);
        if (sync) {
            QCOMPARE(syncs.size(), 1);
        } else if (url.isEmpty()) {
            QCOMPARE(raises.size(), 1);
        } else {
            QCOMPARE(urls.size(), 1);
            QCOMPARE(urls.at(0).at(0).toUrl(), url);
        }
        // The second start made no store and no settings.
        QCOMPARE(QDir(dataFolder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    }

    // With the meeting folder refused nothing can be handed over: a start while another process has
    // the data folder says why and ends without opening the store.
    void dataFolderInUse_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("no URL") << QStringList{};
        QTest::newRow("sign-in redirect") << QStringList{QStringLiteral("skimlark://oauth?code=1")};
    }

    void dataFolderInUse() {
        QFETCH(QStringList, arguments);
        QTemporaryDir temp;
        QVERIFY(temp.isValid());
        // The folder used below TMPDIR when no runtime folder is set, named by the user's id; for
        // user 1000 it is skimlark-1000.
        const QString meeting = QDir(temp.path()).filePath(QStringLiteral("skimlark-%1").arg(::getuid()));
        QCOMPARE(::mkdir(QFile::encodeName(meeting).constData(), 0700), 0);
        // A separate chmod, because mkdir's mode is cut by the umask: with 022, 0777 would become
        // 0755. The start has to find the folder open to all to refuse it.
        QCOMPARE(::chmod(QFile::encodeName(meeting).constData(), 0777), 0);
        const QString data = QDir(temp.path()).filePath(QStringLiteral("data"));
        const QString store = QDir(data).filePath(QStringLiteral("Skimlark"));
        QVDataManager running(store);
        QString whyNot;
        // Only the lock is taken. The store is never opened here, so the listings at the end can
        // expect the lock file alone.
        QVERIFY2(running.lockDataFolder(&whyNot), qPrintable(whyNot));
        // Another manager of this process is refused the same folder, with the holder named.
        QVDataManager other(store);
        QVERIFY(!other.lockDataFolder(&whyNot));
        QVERIFY2(whyNot.contains(QString::number(QCoreApplication::applicationPid())), qPrintable(whyNot));

        QByteArray errors;
        const int status = runSecondStart(arguments,
                                          {{QStringLiteral("XDG_RUNTIME_DIR"), QString()},
                                           {QStringLiteral("TMPDIR"), temp.path()},
                                           {QStringLiteral("XDG_DATA_HOME"), data},
                                           {QStringLiteral("XDG_CONFIG_HOME"), data}},
                                          &errors);
        // Status 0 would mean a hand-over, as in secondStartHandsOver(); 1 is the refusal.
        QCOMPARE(status, 1);
        QVERIFY2(
            errors.contains("in use by process " + QByteArray::number(QCoreApplication::applicationPid())),
            errors.constData());
        // Only a start that was given an address has something to lose, so the sentence is
        // expected for the redirect and must be absent without a URL.
        QCOMPARE(errors.contains("did not reach the running Skimlark"), !arguments.isEmpty());
        // Nothing but the lock is in the data folder: no store, no settings.
        QCOMPARE(QDir(data).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList{QStringLiteral("Skimlark")});
        QCOMPARE(QDir(store).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList{QStringLiteral("Skimlark.storedata.lock")});
    }

    // Launched from the desktop, a start refused like that says so in an alert: the reason, and the
    // address it was given, for the user to add later. Both as plain text; the address selectable.
    void refusedStartAlert_data() {
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<QString>("address"); // as shown; empty: the alert names none
        // The "&b" and, in the next row, the "<i>" would be altered by a label that reads its text
        // as rich text or as HTML.
        QTest::newRow("feed link") << QUrl(QStringLiteral("feed://example.org/rss.xml?a=1&b=2"))
                                   << "feed://example.org/rss.xml?a=1&b=2";
        QTest::newRow("local file") << QUrl::fromLocalFile(QStringLiteral("/tmp/<i>my</i> feeds.opml"))
                                    << "/tmp/<i>my</i> feeds.opml";
        QTest::newRow("no URL") << QUrl() << "";
    }

    void refusedStartAlert() {
        QFETCH(QUrl, url);
        QFETCH(QString, address);
        // Markup inside the reason as well, so the main label is tested for plain text like the
        // address.
        const QString whyNot =
            QStringLiteral("the data folder /home/<b>me</b>/Skimlark is in use by process 7 "
                           "(skimlark on host)");
        const QString reason = QStringLiteral("Skimlark does not start: %1.").arg(whyNot);
        const QString lost = QStringLiteral("The address it was given did not reach the running Skimlark.");
        // Standard error says the same, without the address.
        QCOMPARE(SingleInstance::refusedStartMessage(whyNot, url),
                 address.isEmpty() ? reason : reason + QLatin1Char(' ') + lost);

        // The test owns the alert, which is shown without exec(), so the checks and the click
        // below run while it is open.
        std::unique_ptr<QMessageBox> alert(SingleInstance::refusedStartAlert(whyNot, url));
        alert->show();
        QVERIFY(QTest::qWaitForWindowExposed(alert.get()));
        // These are the object names QMessageBox gives its own labels.
        const auto* label = alert->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        QVERIFY(label && label->isVisible());
        QCOMPARE(shownText(label), reason);
        const auto* informative = alert->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
        if (address.isEmpty()) {
            // QMessageBox makes this label only for a non-empty informative text, so a missing
            // label passes as well as a hidden one.
            QVERIFY(!informative || !informative->isVisible());
        } else {
            QVERIFY(informative && informative->isVisible());
            QCOMPARE(shownText(informative), lost + QStringLiteral(" Add it later:\n") + address);
            QVERIFY(informative->textInteractionFlags().testFlag(Qt::TextSelectableByMouse));
        }
        QCOMPARE(alert->buttons().size(), 1);
        QCOMPARE(alert->standardButton(alert->buttons().first()), QMessageBox::Ok);
        QTest::mouseClick(alert->buttons().first(), Qt::LeftButton);
        QTRY_VERIFY(!alert->isVisible());
    }

    void socketIsPrivate() {
        SingleInstance running;
        QVERIFY(running.tryToBecomePrimary());
        QVERIFY(running.listen());
        const QFileInfo socket(running.serverName());
        QVERIFY(socket.exists());
        // None of the group's and others' read and write bits may be set; the owner's bits are
        // masked out.
        QCOMPARE(socket.permissions() &
                     (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther),
                 QFile::Permissions());
        // Only one process holds the lock at a time.
        SingleInstance other;
        // Refused although it is in the same process, while `running` is still alive and holding
        // the lock.
        QVERIFY(!other.tryToBecomePrimary());
    }

    void fallbackFolderMustBePrivate_data() {
        QTest::addColumn<QString>("state"); // what is at the folder's place before the start
        QTest::addColumn<bool>("accepted");
        QTest::newRow("absent") << "absent" << true;
        QTest::newRow("private") << "0700" << true;
        QTest::newRow("open to all") << "0777" << false;
        QTest::newRow("readable by the group") << "0750" << false;
        QTest::newRow("sticky") << "1700" << false;
        QTest::newRow("another user's") << "other" << false;
        QTest::newRow("link to a private folder") << "link" << false;
        QTest::newRow("plain file") << "file" << false;
    }

    void fallbackFolderMustBePrivate() {
        QFETCH(QString, state);
        QFETCH(bool, accepted);
        QTemporaryDir temp;
        QVERIFY(temp.isValid());
        const QString folder = QDir(temp.path()).filePath(QStringLiteral("skimlark-%1").arg(::getuid()));
        const QByteArray path = QFile::encodeName(folder);
        if (state == QLatin1String("other")) {
            REQUIRE_ROOT();
            QCOMPARE(::mkdir(path.constData(), 0700), 0);
            QCOMPARE(::chown(path.constData(), OtherUser, OtherUser), 0);
        } else if (state == QLatin1String("link")) {
            QVERIFY(QDir(temp.path()).mkdir(QStringLiteral("elsewhere")));
            // The target is private itself, so the refusal can only come from the link in the
            // folder's place.
            QVERIFY(QFile::setPermissions(QDir(temp.path()).filePath(QStringLiteral("elsewhere")),
                                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
            QVERIFY(QFile::link(QDir(temp.path()).filePath(QStringLiteral("elsewhere")), folder));
        } else if (state == QLatin1String("file")) {
            QFile file(folder);
            QVERIFY(file.open(QIODevice::WriteOnly));
        } else if (state != QLatin1String("absent")) {
            // Made private, then changed with chmod, which the umask doesn't touch. The state is
            // read as octal: "1700" gives 01700, the owner's bits plus the sticky bit.
            QCOMPARE(::mkdir(path.constData(), 0700), 0);
            QCOMPARE(::chmod(path.constData(), mode_t(state.toUInt(nullptr, 8))), 0);
        }
        // lstat() describes a link itself and not its target. For "absent" the call fails and
        // leaves this zeroed, which does no harm, as the accepted rows return before the
        // comparison.
        struct stat before {};
        ::lstat(path.constData(), &before);

        // Both variables are put back right after the one call that needs them changed, ahead of
        // any check that could leave the test early. A null TMPDIR was unset and is unset again,
        // not set to empty.
        const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
        const QByteArray tmp = qgetenv("TMPDIR");
        qunsetenv("XDG_RUNTIME_DIR");
        qputenv("TMPDIR", QFile::encodeName(temp.path()));
        // An expected message that doesn't come fails the test, so this also demands the warning.
        if (!accepted)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Not handing over")));
        const QString name = SingleInstance::defaultServerName();
        qputenv("XDG_RUNTIME_DIR", runtime);
        if (tmp.isNull())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", tmp);

        if (accepted) {
            QCOMPARE(name, QDir(folder).filePath(QStringLiteral("skimlark.socket")));
            struct stat made {};
            // For "absent" the folder has been created by the call above. Comparing all of 07777
            // rules out sticky and set-id bits besides wrong permissions.
            QCOMPARE(::lstat(path.constData(), &made), 0);
            QVERIFY(S_ISDIR(made.st_mode));
            QCOMPARE(made.st_mode & 07777, mode_t(0700));
            return;
        }
        QVERIFY2(name.isEmpty(), qPrintable(name));
        // Left as found, and this start runs on its own without handing anything over.
        struct stat after {};
        ::lstat(path.constData(), &after);
        // The mode includes the file type, so a link or plain file replaced by a folder would show
        // up here as well.
        QCOMPARE(after.st_mode, before.st_mode);
        QCOMPARE(after.st_uid, before.st_uid);
        // With the empty name an instance still becomes primary, so the program can run, but it
        // neither listens nor forwards.
        SingleInstance instance(name);
        QVERIFY(instance.tryToBecomePrimary());
        QVERIFY(!instance.listen());
        QVERIFY(!instance.forwardToRunningInstance(QUrl(QStringLiteral("skimlark://oauth?code=1")), 300));
    }

    void foreignListenerGetsNothing() {
        REQUIRE_ROOT();
        QTemporaryDir temp;
        QVERIFY(temp.isValid());
        const QByteArray folder = QFile::encodeName(temp.path());
        // Once the child has given up root it can create its socket only in a folder that belongs
        // to it.
        QCOMPARE(::chown(folder.constData(), OtherUser, OtherUser), 0);
        const QString name = QDir(temp.path()).filePath(QStringLiteral("skimlark.socket"));
        // The first pipe tells that the listener is up, the second carries its byte count. The
        // parent closes its copies of the writing ends, so a child that dies early shows as end of
        // file and not as a long wait.
        int ready[2], report[2];
        QCOMPARE(::pipe(ready), 0);
        QCOMPARE(::pipe(report), 0);
        const pid_t child = startForeignListener(QFile::encodeName(name), ready[1], report[1]);
        QVERIFY(child > 0);
        ::close(ready[1]);
        ::close(report[1]);
        char up = 0;
        pollfd waiting{ready[0], POLLIN, 0};
        QCOMPARE(::poll(&waiting, 1, 10000), 1);
        QCOMPARE(::read(ready[0], &up, 1), ssize_t(1));

        SingleInstance second(name);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("held by another user")));
        const bool handedOver =
            second.forwardToRunningInstance(QUrl(QStringLiteral("skimlark://oauth?code=secret")), 3000);

        // Starts at -1, so a report that never came can't pass for 0 bytes. If nobody connects,
        // the child reports only after its own ten seconds.
        int received = -1;
        pollfd reading{report[0], POLLIN, 0};
        const bool reported = ::poll(&reading, 1, 10000) == 1 &&
                              ::read(report[0], &received, sizeof received) == sizeof received;
        // The child is reaped and the pipes closed before the first check that could end the test.
        int status = 0;
        ::waitpid(child, &status, 0);
        ::close(ready[0]);
        ::close(report[0]);
        QVERIFY(!handedOver);
        QVERIFY(reported);
        QCOMPARE(received, 0);
        // Exit status 0 shows that the child really switched user, bound and reported; a broken
        // listener would otherwise also have received nothing.
        QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    void nobodyAnswering() {
        // A lock held without a listener: the hand-over gives up instead of hanging.
        SingleInstance running;
        // listen() is left out on purpose here: the lock says a program is running, yet nothing
        // accepts connections.
        QVERIFY(running.tryToBecomePrimary());
        SingleInstance second;
        QVERIFY(!second.forwardToRunningInstance(QUrl(), 300));
    }
};

// Needs the widget application, as refusedStartAlert() shows a message box.
QTEST_MAIN(TestSingleInstance)

#include "tst_singleinstance.moc"
