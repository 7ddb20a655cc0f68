// Refresh of 500 feeds of 50 entries served on loopback: the built-in account's sync into a fresh
// store (cold), then again with nothing changed (warm), against newsboat on the same feeds. Each
// refresh runs in a child process so its peak resident memory is its own.
#include "Account.h"
#include "FakeHttpServer.h"
#include "Feed.h"
#include "FeedSyncOperation.h"
#include "ManagedObjectContext.h"
#include "OperationQueue.h"
#include "PersistentStoreCoordinator.h"
#include "QVSettingsDefaults.h"
#include "ServiceFactory.h"
#include "SkimlarkModel.h"
#include "UserDefaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

extern char** environ;

namespace {

const int Feeds = 500;
const int Entries = 50;

QByteArray document(int feed, quint16 port) {
    QByteArray out = "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Feed " +
                     QByteArray::number(feed) + "</title><link>http://127.0.0.1/</link>";
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (int n = 0; n < Entries; ++n) {
        const QByteArray link = "http://127.0.0.1:" + QByteArray::number(port) + "/story/" +
                                QByteArray::number(feed) + "/" + QByteArray::number(n);
        const QDateTime date = now.addSecs(-qint64(n + 1) * (6 * 86400 / (Entries + 1)));
        out += "<item><title>Story " + QByteArray::number(n) + "</title><link>" + link + "</link><guid>" +
               link + "</guid><pubDate>" +
               QLocale::c().toString(date, QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'")).toUtf8() +
               "</pubDate><description>&lt;p&gt;" + QByteArray(400, 'x') + "&lt;/p&gt;</description></item>";
    }
    return out + "</channel></rss>";
}

// Our refresh, in this (child) process: the store folder and the port come in the environment.
int runOurs(const QString& dir, quint16 port) {
    UserDefaults::setStandardUserDefaultsFile(dir + QStringLiteral("/Skimlark.ini"));
    QVSettingsDefaults::registerUserDefaults(UserDefaults::standardUserDefaults());
    auto model = SkimlarkModel::makeModel();
    SkimlarkModel::installEntityClasses(*model);
    ServiceFactory::registerWithAccounts();
    PersistentStoreCoordinator coordinator(model);
    Error error;
    if (!coordinator.addPersistentStoreWithType(PersistentStore::SQLiteStoreType,
                                                dir + QStringLiteral("/store"), &error))
        return 2;
    ManagedObjectContext main(ManagedObjectContext::ConcurrencyType::MainQueue);
    main.setPersistentStoreCoordinator(&coordinator);
    Account* account = Account::localRSSAccount(&main);
    if (!account) {
        account = main.insertNewObject<Account>(Account::EntityName);
        account->setTitle(QStringLiteral("Feeds"));
        account->setServiceType(7);
        for (int i = 0; i < Feeds; ++i) {
            auto* feed = main.insertNewObject<Feed>(Feed::EntityName);
            feed->setTitle(QStringLiteral("Feed %1").arg(i));
            feed->setFolder_id(QStringLiteral("http://127.0.0.1:%1/feed/%2.xml").arg(port).arg(i));
            feed->setToOne(QStringLiteral("account"), account);
        }
        main.save();
    }
    QElapsedTimer timer;
    timer.start();
    auto op = std::make_shared<FeedSyncOperation>(account);
    OperationQueue queue;
    queue.addOperation(op);
    // Block in the event loop (the sync hops onto this thread), looking now and then for the end.
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (op->isFinished())
            loop.quit();
    });
    poll.start(10);
    loop.exec();
    std::printf("%.3f\n", timer.elapsed() / 1000.0);
    std::fflush(stdout);
    // Ends as the program does when it quits: the sync (and its child context) let go of, and that
    // context ended, before the main context and the store go.
    op.reset();
    return ManagedObjectContext::waitForChildContexts(10000) ? 0 : 4;
}

struct Run {
    double seconds = -1;
    double peakMB = -1;
    QByteArray output;
};

Run spawn(const QStringList& arguments, const QStringList& extraEnv) {
    Run run;
    QList<QByteArray> args, env;
    for (const QString& a : arguments)
        args.append(a.toLocal8Bit());
    for (char** e = environ; *e; ++e)
        env.append(QByteArray(*e));
    for (const QString& e : extraEnv)
        env.append(e.toLocal8Bit());
    std::vector<char*> argv, envp;
    for (QByteArray& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (QByteArray& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    QTemporaryDir tmp;
    const QByteArray outPath = QFile::encodeName(tmp.filePath(QStringLiteral("out")));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    QElapsedTimer timer;
    timer.start();
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
        return run;
    int status = 0;
    rusage usage{};
    // The server answers on a thread of its own: this one just waits.
    wait4(pid, &status, 0, &usage);
    // The figures stand either way; a child that crashed on its way out is said.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        std::fprintf(stderr, "%s ended badly: %s %d\n", argv[0], WIFSIGNALED(status) ? "signal" : "status",
                     WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status));
    run.seconds = timer.elapsed() / 1000.0;
    run.peakMB = usage.ru_maxrss / 1024.0;
    QFile out(QString::fromLocal8Bit(outPath));
    if (out.open(QIODevice::ReadOnly))
        run.output = out.readAll();
    posix_spawn_file_actions_destroy(&actions);
    return run;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsSet("SKIM_REFRESH_STORE"))
        return runOurs(qEnvironmentVariable("SKIM_REFRESH_STORE"),
                       quint16(qEnvironmentVariableIntValue("SKIM_REFRESH_PORT")));

    if (std::system("command -v newsboat >/dev/null 2>&1") != 0)
        std::system("DEBIAN_FRONTEND=noninteractive apt-get install -y newsboat >/dev/null 2>&1");

    FakeHttpServer server;
    QStringList urls;
    for (int i = 0; i < Feeds; ++i) {
        const QString path = QStringLiteral("/feed/%1.xml").arg(i);
        server.route("GET", path, FakeHttpReply::text(document(i, server.port()), "application/rss+xml"));
        urls.append(server.url(path).toString());
    }
    QTemporaryDir dir;
    const QStringList env{QStringLiteral("SKIM_REFRESH_STORE=") + dir.path(),
                          QStringLiteral("SKIM_REFRESH_PORT=") + QString::number(server.port())};
    const QString self = QCoreApplication::applicationFilePath();
    const Run oursCold = spawn({self}, env);
    const Run oursWarm = spawn({self}, env);

    QFile urlFile(dir.filePath(QStringLiteral("urls")));
    urlFile.open(QIODevice::WriteOnly);
    urlFile.write(urls.join(QLatin1Char('\n')).toUtf8() + "\n");
    urlFile.close();
    QFile config(dir.filePath(QStringLiteral("config")));
    config.open(QIODevice::WriteOnly);
    config.write("reload-threads 3\n");
    config.close();
    const QStringList newsboat{QStringLiteral("newsboat"),
                               QStringLiteral("-u"),
                               urlFile.fileName(),
                               QStringLiteral("-c"),
                               dir.filePath(QStringLiteral("cache.db")),
                               QStringLiteral("-C"),
                               config.fileName(),
                               QStringLiteral("-x"),
                               QStringLiteral("reload")};
    const Run theirsCold = spawn(newsboat, {});
    const Run theirsWarm = spawn(newsboat, {});

    auto line = [](const char* name, double ours, double baseline) {
        std::printf("%s: ours=%.3f baseline=%.3f ratio=%.3f\n", name, ours, baseline,
                    baseline > 0 ? ours / baseline : 0.0);
    };
    line("refresh_500x50_peak_rss_mb", std::max(oursCold.peakMB, oursWarm.peakMB),
         std::max(theirsCold.peakMB, theirsWarm.peakMB));
    line("refresh_500x50_warm_s", oursWarm.seconds, theirsWarm.seconds);
    line("refresh_500x50_cold_s", oursCold.seconds, theirsCold.seconds);
    return 0;
}
