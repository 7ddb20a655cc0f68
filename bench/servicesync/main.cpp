// Sync of one web-service account from its loopback fake, by the program's real sync operation, each
// run a child process of its own (so its peak memory is its own), per service:
// - cold: 10,000 entries into a fresh store; warm: the same again with nothing changed;
// - a bare baseline (Qt Network, QJsonDocument, the SQLite C API, nothing of ours) that replays the
//   requests the fake recorded during our cold run, with as many in flight as the service's client
//   allows, decodes every reply and writes every story, feed and folder into an indexed SQLite file in
//   one transaction;
// - our peak memory syncing 10,000 entries against syncing 2,500.
// A run counts only when it ended well and stored what the baseline found in the same replies.
#include "Account.h"
#include "ChildProcess.h"
#include "ManagedObjectContext.h"
#include "OperationQueue.h"
#include "PersistentStoreCoordinator.h"
#include "QVSettingsDefaults.h"
#include "ServiceBench.h"
#include "ServiceFactory.h"
#include "Service.h"
#include "SkimlarkModel.h"
#include "SyncOperation.h"
#include "SyncOperationFactory.h"
#include "UserDefaults.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <sqlite3.h>

using namespace servicebench;
using benchchild::Measure;
using benchchild::Run;

namespace {

constexpr int TimeLimitS = 300;
constexpr int Entries = 10000;
// A quarter of Entries, so a peak that grew in step with the account would come out about four
// times as large as the small run's.
constexpr int SmallEntries = 2500;

// The pointer leads into the static list of services(), so it stays valid; an unknown name gives
// null, which main() turns into exit code 9.
const ServiceBench* serviceNamed(const QString& name) {
    for (const ServiceBench& s : services())
        if (QLatin1String(s.name) == name)
            return &s;
    return nullptr;
}

// Reverses basesOf(). The position in the list is the server's index in Fakes::servers(), which
// Recorded::server relies on as well.
QList<QUrl> basesFromEnvironment() {
    QList<QUrl> bases;
    for (const QString& b : qEnvironmentVariable("SKIM_SERVICESYNC_BASES").split(u' ', Qt::SkipEmptyParts))
        bases.append(QUrl(b));
    return bases;
}

// ---- child: our sync

int runOurs(const ServiceBench& service) {
    // The run is described by the environment alone and answers with key=value lines on stdout.
    // Exit codes tell the steps apart: 2 for a store that did not open, 3 for an account that was
    // not saved, 4 for no sync operation and 5 for child contexts still alive at the end.
    const QString dir = qEnvironmentVariable("SKIM_SERVICESYNC_STORE");
    const QList<QUrl> bases = basesFromEnvironment();
    const QString token = qEnvironmentVariable("SKIM_SERVICESYNC_TOKEN");
    // The settings live beside the store, so the user's own are not touched and the warm run
    // starts from what the cold run left.
    UserDefaults::setStandardUserDefaultsFile(dir + QStringLiteral("/Skimlark.ini"));
    QVSettingsDefaults::registerUserDefaults(UserDefaults::standardUserDefaults());
    // Read stories are kept a week, so the fake's read entries (all of the last six days) stay.
    UserDefaults::standardUserDefaults().setInteger(4, QStringLiteral("DaysKeepFeedReadItemsIndex"));
    if (service.configure)
        service.configure(bases);
    auto model = SkimlarkModel::makeModel();
    SkimlarkModel::installEntityClasses(*model);
    ServiceFactory::registerWithAccounts();
    // Only accounts of the measured type get the benchmark's service; other types go to the
    // ordinary factory. The lambda refers to locals of this function, so it must not be called
    // after the function returns.
    Account::setServiceFactory([&](Account* a) -> std::unique_ptr<Service> {
        return a->serviceType() == service.serviceType ? service.service(a, bases, token)
                                                       : ServiceFactory::createServiceForAccount(a);
    });
    PersistentStoreCoordinator coordinator(model);
    Error error;
    if (!coordinator.addPersistentStoreWithType(PersistentStore::SQLiteStoreType, dir + QStringLiteral("/store"),
                                                &error))
        return 2;
    ManagedObjectContext main(ManagedObjectContext::ConcurrencyType::MainQueue);
    main.setPersistentStoreCoordinator(&coordinator);
    FetchRequest accounts(Account::EntityName);
    // A cold run finds no account and makes one; a warm run opens the same store and goes on with
    // the account the cold run saved.
    const QList<ManagedObject*> found = main.executeFetchRequest(accounts);
    auto* account = found.isEmpty() ? nullptr : dynamic_cast<Account*>(found.first());
    if (!account) {
        account = main.insertNewObject<Account>(Account::EntityName);
        account->setTitle(QLatin1String(service.name));
        account->setServiceType(service.serviceType);
        account->setUsername(QStringLiteral("u"));
        if (!main.save())
            return 3;
    }

    // The clock starts once the store is open and the account saved, so it covers making the
    // operation and running it, not the set-up.
    QElapsedTimer timer;
    timer.start();
    std::shared_ptr<SyncOperation> op = SyncOperationFactory::createSyncOperationForAccount(account);
    if (!op)
        return 4;
    OperationQueue queue;
    queue.addOperation(op);
    QEventLoop loop;
    QTimer tick;
    // The end is found by polling every 5 ms, so the measured time can exceed the real one by
    // about that much. The loop has no limit of its own; TimeLimitS is handed to the launcher by
    // the parent.
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        if (op->isFinished())
            loop.quit();
    });
    tick.start(5);
    loop.exec();
    const double seconds = timer.elapsed() / 1000.0;
    FetchRequest stories(QStringLiteral("Bookmark"));
    // Counts entities derived from Bookmark too, whichever of them the service stores.
    stories.setIncludesSubentities(true);
    stories.setPredicate(Predicate::parse(QStringLiteral("account == %@"), {QVariant::fromValue(account->objectID())}));
    // Printed even after a failed sync; the "error" line below is what makes the parent reject the
    // run.
    std::printf("seconds=%.3f\nstories=%lld\n", seconds, static_cast<long long>(main.countForFetchRequest(stories)));
    if (!op->error().isNull())
        std::printf("error=%s\n", qPrintable(op->error().localizedDescription()));
    std::fflush(stdout);
    // Lets go of the operation first, so that this function does not keep it alive while waiting
    // for the child contexts to go.
    op.reset();
    return ManagedObjectContext::waitForChildContexts(10000) ? 0 : 5;
}

// ---- child: the bare baseline

struct Recorded {
    // Index into Fakes::servers(), and so into the base addresses the child receives.
    int server = 0;
    FakeHttpRequest request;
};

// Must write the fields in the order the reader below takes them. Parent and child are the same
// executable, so both use the same stream format. The parsed query is not written, since it
// follows from rawQuery.
QDataStream& operator<<(QDataStream& out, const Recorded& r) {
    return out << qint32(r.server) << r.request.method << r.request.path << r.request.rawPath
               << r.request.rawQuery << r.request.headers << r.request.body;
}

QDataStream& operator>>(QDataStream& in, Recorded& r) {
    qint32 server = 0;
    in >> server >> r.request.method >> r.request.path >> r.request.rawPath >> r.request.rawQuery >>
        r.request.headers >> r.request.body;
    r.server = server;
    // Rebuilt from the raw text, because a reader may look at the parsed query, which was not in
    // the stream.
    r.request.query = QUrlQuery(r.request.rawQuery);
    return in;
}

// Takes several statements at once; SQLite stops at the first that fails. The message is allocated
// by SQLite and has to go back through sqlite3_free.
bool exec(sqlite3* db, const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) == SQLITE_OK)
        return true;
    std::fprintf(stderr, "baseline: %s: %s\n", sql, message ? message : "");
    sqlite3_free(message);
    return false;
}

// Expects a path with no database yet, since CREATE TABLE fails on tables that exist. The first
// failure clears ok, after which nothing more is inserted and COMMIT is skipped, so closing the
// database rolls the transaction back.
bool writeRows(const QString& path, const Rows& rows) {
    sqlite3* db = nullptr;
    if (sqlite3_open(QFile::encodeName(path).constData(), &db) != SQLITE_OK)
        return false;
    // The journal mode comes before BEGIN, as SQLite cannot switch to WAL inside a transaction.
    // The indexes are made before the rows, so their upkeep is part of the measured inserts.
    bool ok = exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;") &&
              exec(db, "CREATE TABLE folder (name TEXT PRIMARY KEY);"
                       "CREATE TABLE feed (id TEXT PRIMARY KEY, title TEXT, url TEXT, folder TEXT);"
                       "CREATE TABLE story (id TEXT PRIMARY KEY, feed TEXT, title TEXT, url TEXT, published "
                       "INTEGER, added INTEGER, is_read INTEGER, is_starred INTEGER, html TEXT);"
                       "CREATE INDEX story_feed ON story(feed); CREATE INDEX story_read ON story(is_read);"
                       "CREATE INDEX story_starred ON story(is_starred); CREATE INDEX story_added ON story(added);") &&
              exec(db, "BEGIN");
    // Null from the start, because finalizing a null statement does nothing; the clean-up below
    // then works even if preparing stopped halfway.
    sqlite3_stmt *folder = nullptr, *feed = nullptr, *story = nullptr;
    ok = ok && sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO folder VALUES (?)", -1, &folder, nullptr) == SQLITE_OK &&
         sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO feed VALUES (?,?,?,?)", -1, &feed, nullptr) == SQLITE_OK &&
         sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO story VALUES (?,?,?,?,?,?,?,?,?)", -1, &story, nullptr) ==
             SQLITE_OK;
    // The UTF-8 bytes die when the lambda returns, long before the statement is stepped, so
    // SQLITE_TRANSIENT is needed to make SQLite copy them.
    auto text = [](sqlite3_stmt* s, int i, const QString& v) {
        const QByteArray utf8 = v.toUtf8();
        sqlite3_bind_text(s, i, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
    };
    // The reset makes the statement ready for the next row. It keeps the old bindings, so each
    // loop below has to bind all of its parameters again.
    auto step = [&](sqlite3_stmt* s) {
        ok = ok && sqlite3_step(s) == SQLITE_DONE;
        sqlite3_reset(s);
    };
    for (const QString& name : rows.folders) {
        text(folder, 1, name);
        step(folder);
    }
    for (const Rows::Feed& f : rows.feeds) {
        text(feed, 1, f.id);
        text(feed, 2, f.title);
        text(feed, 3, f.url);
        text(feed, 4, f.folder);
        step(feed);
    }
    for (const Rows::Story& s : rows.stories) {
        text(story, 1, s.id);
        text(story, 2, s.feed);
        text(story, 3, s.title);
        text(story, 4, s.url);
        sqlite3_bind_int64(story, 5, s.published);
        sqlite3_bind_int64(story, 6, s.added);
        // With lists in use, a story's own flags are ignored. If unread holds "7" and "9", story
        // "7" is stored with is_read 0 and story "8" with 1.
        sqlite3_bind_int(story, 7, rows.readFromLists ? !rows.unread.contains(s.id) : s.read);
        sqlite3_bind_int(story, 8, rows.readFromLists ? rows.starred.contains(s.id) : s.starred);
        text(story, 9, s.html);
        step(story);
    }
    sqlite3_finalize(folder);
    sqlite3_finalize(feed);
    sqlite3_finalize(story);
    ok = ok && exec(db, "COMMIT");
    sqlite3_close(db);
    return ok;
}

// Replays the recorded requests, lets the service's reader collect the replies in rows, then
// writes them in one go. Exit code 2 means the recording could not be opened, 3 that the database
// was not written.
int runBaseline(const ServiceBench& service) {
    const QList<QUrl> bases = basesFromEnvironment();
    QFile file(qEnvironmentVariable("SKIM_SERVICESYNC_REQUESTS"));
    if (!file.open(QIODevice::ReadOnly))
        return 2;
    QList<Recorded> recorded;
    QDataStream in(&file);
    in >> recorded;

    // Starts after the recording has been loaded and is read after writeRows(), so it covers
    // network, decoding and database but not the reading of the file.
    QElapsedTimer timer;
    timer.start();
    QNetworkAccessManager network;
    Rows rows;
    // next is the first request not yet sent, running the number sent and not yet finished; the
    // replay is over when next has reached the end and running is 0.
    int next = 0, running = 0, failed = 0;
    QString firstFailure;
    QEventLoop loop;
    // Fills the free places. With 12 requests and inFlight 5, the first call sends five, and each
    // finished reply then lets one more go until none are left. It is a std::function because the
    // finished handler has to call it again by name.
    std::function<void()> startMore = [&] {
        while (running < service.inFlight && next < recorded.size()) {
            const Recorded r = recorded.at(next++);
            QUrl url = bases.value(r.server);
            // The path is recorded in its encoded form. Tolerant mode keeps its escapes, while the
            // default mode of setPath would encode the percent sign again and turn "/a%2Fb" into
            // "/a%252Fb".
            url.setPath(r.request.rawPath, QUrl::TolerantMode);
            url.setQuery(r.request.rawQuery, QUrl::TolerantMode);
            QNetworkRequest request(url);
            for (const auto& [name, value] : r.request.headers) {
                // These headers are left to Qt, which works them out for the new connection.
                // Accept-Encoding matters most: once it is set by hand, Qt no longer unpacks
                // compressed replies itself. Header names ignore case, hence the lower-case copy.
                const QByteArray lower = name.toLower();
                if (lower != "host" && lower != "content-length" && lower != "connection" &&
                    lower != "accept-encoding")
                    request.setRawHeader(name, value);
            }
            QNetworkReply* reply = network.sendCustomRequest(request, r.request.method, r.request.body);
            ++running;
            // reply and r are copied into the handler, since both are gone from the loop's scope
            // when it runs. Replies reach the reader in the order they finish, which can differ
            // from the order sent when inFlight is above 1.
            QObject::connect(reply, &QNetworkReply::finished, &loop, [&, reply, r] {
                // Deletion waits for the event loop, so the reply can still be read below.
                reply->deleteLater();
                --running;
                // A request that got no HTTP answer has no status; it reads as 0 and counts as
                // failed.
                const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
                if (status >= 200 && status < 300)
                    service.read(r.request, reply->readAll(), rows);
                else if (status != 404 && ++failed == 1) // a 404 can end a paging, as the service answers it
                    firstFailure = QStringLiteral("%1 %2 answered %3")
                                       .arg(QString::fromLatin1(r.request.method), r.request.rawPath)
                                       .arg(status);
                if (running == 0 && next >= recorded.size())
                    loop.quit();
                else
                    startMore();
            });
        }
    };
    startMore();
    // With an empty recording no reply would ever come to quit the loop, so it is entered only
    // when something was sent.
    if (running > 0)
        loop.exec();
    const bool written = writeRows(qEnvironmentVariable("SKIM_SERVICESYNC_STORE") + QStringLiteral("/baseline.db"), rows);
    std::printf("seconds=%.3f\nstories=%lld\nrequests=%lld\n", timer.elapsed() / 1000.0,
                static_cast<long long>(rows.stories.size()), static_cast<long long>(recorded.size()));
    // Our sync passes over a text that fails to download, and so does this; any other failure shows in
    // the stories counted against ours.
    if (failed > 0)
        std::fprintf(stderr, "baseline: %d replayed requests failed, the first: %s\n", failed,
                     qPrintable(firstFailure));
    std::fflush(stdout);
    return written ? 0 : 3;
}

// ---- parent

QString basesOf(Fakes& fakes) {
    QStringList bases;
    for (FakeHttpServer* server : fakes.servers())
        bases.append(server->url(QStringLiteral("/")).toString());
    return bases.join(u' ');
}

void clearRequests(Fakes& fakes) {
    for (FakeHttpServer* server : fakes.servers())
        server->clearRequests();
}

// Groups the requests by server and not by time: all of server 0's come first, then server 1's.
// For Pocket this sends the list requests ahead of the article requests that need their rows.
QList<Recorded> requestsOf(Fakes& fakes) {
    QList<Recorded> out;
    const QList<FakeHttpServer*> servers = fakes.servers();
    for (int i = 0; i < servers.size(); ++i)
        for (const FakeHttpRequest& request : servers.at(i)->requests())
            out.append({i, request});
    return out;
}

Run child(const char* label, const ServiceBench& service, Fakes& fakes, const QString& store, const QString& mode,
          const QString& requests = {}) {
    // Each child starts with empty records, so requestsOf() afterwards gives that child's requests
    // alone.
    clearRequests(fakes);
    // Starts this same program again; the mode variable is what makes main() take the child's
    // branch.
    Run run = benchchild::spawn(label, {QCoreApplication::applicationFilePath()},
                                {QStringLiteral("SKIM_SERVICESYNC_MODE=") + mode,
                                 QStringLiteral("SKIM_SERVICESYNC_SERVICE=") + QLatin1String(service.name),
                                 QStringLiteral("SKIM_SERVICESYNC_STORE=") + store,
                                 QStringLiteral("SKIM_SERVICESYNC_BASES=") + basesOf(fakes),
                                 QStringLiteral("SKIM_SERVICESYNC_REQUESTS=") + requests,
                                 QStringLiteral("SKIM_SERVICESYNC_TOKEN=") + fakes.token,
                                 QStringLiteral("QT_QPA_PLATFORM=offscreen")},
                                TimeLimitS);
    if (run.values.contains("error"))
        run.fail(QStringLiteral("ended with an error: ") + QString::fromUtf8(run.values.value("error")));
    // Asked only of a run that is still good, so an earlier failure keeps its own message.
    if (run.ok() && !run.values.contains("seconds"))
        run.fail(QStringLiteral("printed no time"));
    run.seconds = run.values.value("seconds").toDouble();
    return run;
}

} // namespace

// Serves as both parent and child. With the mode variable set it does a single run and returns its
// exit code; otherwise it seeds the fakes, starts the children one after another and prints the
// measures.
int main(int argc, char** argv) {
    if (qEnvironmentVariableIsSet("SKIM_SERVICESYNC_MODE")) {
        QCoreApplication app(argc, argv);
        const ServiceBench* service = serviceNamed(qEnvironmentVariable("SKIM_SERVICESYNC_SERVICE"));
        if (!service)
            return 9;
        return qEnvironmentVariable("SKIM_SERVICESYNC_MODE") == QLatin1String("baseline") ? runBaseline(*service)
                                                                                          : runOurs(*service);
    }
    benchchild::startLauncher();
    QCoreApplication app(argc, argv);
    // The first argument restricts the benchmark to the service of that name; without it, every
    // service runs.
    const QString only = app.arguments().value(1);
    QTemporaryDir dir;
    struct Result {
        QByteArray cold, warm, peak;
        Run oursCold, oursWarm, baseline, oursSmall;
    };
    QList<Result> results;
    for (const ServiceBench& service : services()) {
        if (!only.isEmpty() && only != QLatin1String(service.name))
            continue;
        // The reference holds only until the next emplace_back, which may move the elements; it is
        // not used beyond this round.
        Result& r = results.emplace_back();
        const QString name = QLatin1String(service.name);
        r.cold = "servicesync_" + name.toLatin1() + "_10k_cold_s";
        r.warm = "servicesync_" + name.toLatin1() + "_10k_warm_s";
        r.peak = "servicesync_" + name.toLatin1() + "_10k_peak_rss_mb";
        const QString store = dir.filePath(name), small = dir.filePath(name + QStringLiteral("-small")),
                      base = dir.filePath(name + QStringLiteral("-baseline"));
        for (const QString& folder : {store, small, base})
            QDir().mkpath(folder);
        {
            // The fakes live in this process and serve all three runs of the block; they are gone
            // before the small account is seeded.
            std::unique_ptr<Fakes> fakes = service.seed(Entries);
            r.oursCold = child("ours 10k cold", service, *fakes, store, QStringLiteral("ours"));
            // Has to be taken before the warm run, because child() clears the servers' records.
            const QList<Recorded> recorded = requestsOf(*fakes);
            const QString requests = dir.filePath(name + QStringLiteral(".requests"));
            QFile file(requests);
            if (file.open(QIODevice::WriteOnly)) {
                QDataStream out(&file);
                out << recorded;
            }
            // Closing flushes the recording, which the baseline child opens by its path.
            file.close();
            r.oursWarm = child("ours 10k warm", service, *fakes, store, QStringLiteral("ours"));
            r.baseline = child("baseline 10k", service, *fakes, base, QStringLiteral("baseline"), requests);
            const QByteArray stored = r.oursCold.values.value("stories");
            // Compared as printed text, and only when both runs are good. If ours stored 9990 and
            // the baseline found 10000, the cold run is marked failed and the baseline stays as it
            // is.
            if (r.baseline.ok() && r.oursCold.ok() && stored != r.baseline.values.value("stories"))
                r.oursCold.fail(QStringLiteral("%1 stories stored, the baseline found %2 in the same replies")
                                    .arg(QString::fromLatin1(stored),
                                         QString::fromLatin1(r.baseline.values.value("stories"))));
            // With nothing changed on the server, the warm run must end with the cold run's count;
            // fewer or more stories both fail it.
            if (r.oursWarm.ok() && r.oursWarm.values.value("stories") != stored)
                r.oursWarm.fail(QStringLiteral("the warm run left %1 stories of %2")
                                    .arg(QString::fromLatin1(r.oursWarm.values.value("stories")),
                                         QString::fromLatin1(stored)));
        }
        std::unique_ptr<Fakes> smallFakes = service.seed(SmallEntries);
        r.oursSmall = child("ours 2.5k cold", service, *smallFakes, small, QStringLiteral("ours"));
    }
    benchchild::stopLauncher();
    QList<Measure> measures;
    for (const Result& r : results) {
        // Each measure pairs a value with what it is held against: cold with the baseline, warm
        // with cold, the large peak with the small one. Names and runs are passed as pointers into
        // results, so that list must stay unchanged until printMeasures() returns.
        measures.append({r.cold.constData(), r.oursCold.seconds, r.baseline.seconds, {&r.oursCold, &r.baseline}});
        measures.append({r.warm.constData(), r.oursWarm.seconds, r.oursCold.seconds, {&r.oursWarm, &r.oursCold}});
        measures.append({r.peak.constData(), r.oursCold.peakMB, r.oursSmall.peakMB, {&r.oursCold, &r.oursSmall}});
    }
    return benchchild::printMeasures(measures);
}
