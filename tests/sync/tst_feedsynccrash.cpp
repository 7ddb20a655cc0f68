/*
 * Runs a feed sync in a second process, kills it and inspects the store file it leaves. One
 * executable plays both parts: main() looks at the environment and either runs the sync through
 * runChild() or starts the Qt test. The test serves the feed documents, launches itself as the
 * child, counts the child's "saved" lines and kills it. It then opens the same file twice, first
 * with plain SQLite and then through Store. Both processes build their data from the same
 * constants, folder and port.
 */
#include "FakeHttpServer.h"
#include "Feed.h"
#include "FeedStory.h"
#include "FeedSyncOperation.h"
#include "OperationQueue.h"
#include "QVAccountPreferences.h"
#include "QVSettingsDefaults.h"
#include "SettingsFolder.h"
#include "SkimlarkModel.h"
#include "SyncTestSupport.h"

#include <QProcess>
#include <QtTest>
#include <cstdio>
#include <sqlite3.h>

// A sync killed (SIGKILL) part-way leaves a store that opens, passes SQLite's integrity check and
// holds every batch that completed before the kill, and only whole batches: each feed has all of its
// stories and its date stamp, or none of them. The child process is this program started with
// SKIM_CRASH_CHILD=<folder> and the server's port; it reports each completed save on stdout.

namespace {

// Together these make 30 * 40 = 1200 stories. They must fill more than three batches, because the
// test kills after the third report and then expects fewer than 1200.
const int FeedCount = 30;
const int StoriesPerFeed = 40;

QString storePath(const QString& dir) {
    return dir + QStringLiteral("/Skimlark.storedata");
}

// Member order matters: the context holds a raw pointer to the coordinator, and members are
// destroyed in reverse, so the context goes first.
struct Store {
    std::shared_ptr<ManagedObjectModel> model = SkimlarkModel::makeModel();
    std::unique_ptr<PersistentStoreCoordinator> coordinator;
    std::unique_ptr<ManagedObjectContext> main;
    // On false, main is still null, so neither stories() overload may be called.
    bool open(const QString& dir) {
        SkimlarkModel::installEntityClasses(*model);
        ServiceFactory::registerWithAccounts();
        coordinator = std::make_unique<PersistentStoreCoordinator>(model);
        Error error;
        if (!coordinator->addPersistentStoreWithType(PersistentStore::SQLiteStoreType, storePath(dir),
                                                     &error))
            return false;
        main = std::make_unique<ManagedObjectContext>(ManagedObjectContext::ConcurrencyType::MainQueue);
        main->setPersistentStoreCoordinator(coordinator.get());
        return true;
    }
    qint64 stories() { return main->countForFetchRequest(FetchRequest(FeedStory::EntityName)); }
    qint64 stories(Feed* feed) {
        FetchRequest request(FeedStory::EntityName);
        request.setPredicate(Predicate::parse(QStringLiteral("feed == %@"), {kvc::wrap(feed)}));
        return main->countForFetchRequest(request);
    }
};

// Reports the stored story count after every write the sync announces.
struct ReportingDelegate : AppControllerDelegate {
    // Borrowed; runChild() declares the store before the delegate, so the store outlives it there.
    Store* store;
    explicit ReportingDelegate(Store* s) : store(s) {}
    void syncOperationDidUpdateAccount(Account*) override {
        // This is the running total in the store, not the size of the batch just saved.
        std::printf("saved %lld\n", static_cast<long long>(store->stories()));
        // Output to a pipe is buffered in blocks. Without the flush the parent would see nothing
        // in time, and the kill would lose the lines.
        std::fflush(stdout);
    }
    void syncOperationDidCompletedForAccount(Account*) override {}
};

// Returns 0 once the operation finishes, 2 when the store does not open, 3 when the first save
// fails and 4 on timeout.
int runChild(const QString& dir, quint16 port) {
    UserDefaults::setStandardUserDefaultsFile(dir + QStringLiteral("/Skimlark.ini"));
    QVSettingsDefaults::registerUserDefaults(UserDefaults::standardUserDefaults());
    Store store;
    if (!store.open(dir))
        return 2;
    auto* account = store.main->insertNewObject<Account>(Account::EntityName);
    account->setTitle(QStringLiteral("Feeds"));
    account->setServiceType(7);
    for (int i = 0; i < FeedCount; ++i) {
        auto* feed = store.main->insertNewObject<Feed>(Feed::EntityName);
        feed->setTitle(QStringLiteral("Feed %1").arg(i, 2, 10, QLatin1Char('0')));
        // The path must match the parent's routes, which do not pad the number: feed 3 is titled
        // "Feed 03" but asks for /f3.xml.
        feed->setFolder_id(QStringLiteral("http://127.0.0.1:%1/f%2.xml").arg(port).arg(i));
        feed->setToOne(QStringLiteral("account"), account);
    }
    // Saved before the sync starts, so all 30 feeds are in the store wherever the kill falls.
    if (!store.main->save())
        return 3;
    auto delegate = std::make_shared<ReportingDelegate>(&store);
    auto op = std::make_shared<FeedSyncOperation>(account);
    op->setAppControllerDelegate(delegate);
    OperationQueue queue;
    queue.addOperation(op);
    // qWaitFor keeps processing this thread's events while it waits; a plain blocking wait would
    // not.
    return QTest::qWaitFor([&] { return op->isFinished(); }, 120000) ? 0 : 4;
}

QByteArray feedDocument(int feed) {
    QByteArray out = "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>F</title>";
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (int n = 0; n < StoriesPerFeed; ++n) {
        const QByteArray link =
            "http://example.com/" + QByteArray::number(feed) + "/" + QByteArray::number(n);
        // Titles are all alike, while links differ by feed and item. Dates step back an hour each,
        // from one hour ago for n = 0 to 40 hours ago for n = 39.
        out += "<item><title>S</title><link>" + link + "</link><pubDate>" +
               QLocale::c()
                   .toString(now.addSecs(-3600 * (n + 1)), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"))
                   .toUtf8() +
               "</pubDate><description>" + QByteArray(2000, 'x') + "</description></item>";
    }
    return out + "</channel></rss>";
}

} // namespace

class TestFeedSyncCrash : public QObject {
    Q_OBJECT
private slots:
    void killedSyncLeavesSoundStore();
};

void TestFeedSyncCrash::killedSyncLeavesSoundStore() {
    SettingsFolder dir;
    FakeHttpServer server;
    // The delay stretches the sync, so the third report can arrive while feeds are still
    // outstanding.
    for (int i = 0; i < FeedCount; ++i)
        server.route("GET", QStringLiteral("/f%1.xml").arg(i),
                     FakeHttpReply::text(feedDocument(i), "application/rss+xml").withDelay(150));
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("SKIM_CRASH_CHILD"), dir.path());
    env.insert(QStringLiteral("SKIM_CRASH_PORT"), QString::number(server.port()));
    child.setProcessEnvironment(env);
    // Only stdout is read here; the child's stderr goes straight to this process's own, so log
    // output cannot mix with the "saved" lines.
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {});
    QVERIFY(child.waitForStarted());
    qint64 lastSaved = -1;
    int saves = 0;
    QByteArray pending;
    // Kill after the third completed batch, while feeds are still being merged and written.
    QVERIFY(QTest::qWaitFor(
        [&] {
            // A read may end inside a line. From "saved 40\nsav" one report is counted, and "sav"
            // waits in pending for the rest.
            pending += child.readAllStandardOutput();
            while (pending.contains('\n')) {
                const QByteArray line = pending.left(pending.indexOf('\n'));
                pending.remove(0, line.size() + 1);
                if (line.startsWith("saved ")) {
                    lastSaved = line.mid(6).toLongLong();
                    ++saves;
                }
            }
            // A child that exits early also ends the wait, and the state check below then fails at
            // once instead of after a minute.
            return saves >= 3 || child.state() == QProcess::NotRunning;
        },
        60000));
    QCOMPARE(child.state(), QProcess::Running); // killed in the middle, not after the end
    child.kill();                               // SIGKILL
    QVERIFY(child.waitForFinished(10000));
    QVERIFY(lastSaved > 0);

    sqlite3* db = nullptr;
    // Write access lets SQLite recover from a journal the killed process left behind. Without the
    // create flag, a missing file is an error, not a new empty database.
    QCOMPARE(sqlite3_open_v2(QFile::encodeName(storePath(dir.path())).constData(), &db, SQLITE_OPEN_READWRITE,
                             nullptr),
             SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    QCOMPARE(sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &statement, nullptr), SQLITE_OK);
    QCOMPARE(sqlite3_step(statement), SQLITE_ROW);
    // Copied now, because the column text is gone once the statement is finalized.
    const QByteArray verdict(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
    sqlite3_finalize(statement);
    sqlite3_close(db);
    QCOMPARE(verdict, QByteArray("ok"));

    Store store;
    QVERIFY(store.open(dir.path()));
    // The store may hold more than was reported, since another batch can be committed between the
    // last line read and the kill.
    QVERIFY(store.stories() >= lastSaved);
    QVERIFY(store.stories() < qint64(FeedCount) * StoriesPerFeed);
    const qint64 batch = qint64(FeedSyncOperation::FeedsPerBatch) * StoriesPerFeed;
    QCOMPARE(lastSaved % batch, 0);
    QCOMPARE(store.stories() % batch, 0);
    const QList<ManagedObject*> feeds = store.main->executeFetchRequest(FetchRequest(Feed::EntityName));
    QCOMPARE(feeds.size(), FeedCount);
    qint64 stamped = 0;
    for (ManagedObject* o : feeds) {
        auto* feed = dynamic_cast<Feed*>(o);
        const qint64 stories = store.stories(feed);
        QVERIFY2(stories == 0 || stories == StoriesPerFeed, qPrintable(feed->title()));
        QCOMPARE(feed->date_updated().isValid(), stories > 0);
        stamped += stories > 0 ? 1 : 0;
    }
    // Catches stories that belong to no feed: with 15 stamped feeds the store must hold exactly 15
    // * 40 = 600.
    QCOMPARE(stamped * StoriesPerFeed, store.stories());
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QString childDir = qEnvironmentVariable("SKIM_CRASH_CHILD");
    // Must come before qExec, or the child would run the test itself and start another child.
    if (!childDir.isEmpty())
        return runChild(childDir, quint16(qEnvironmentVariableIntValue("SKIM_CRASH_PORT")));
    TestFeedSyncCrash test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_feedsynccrash.moc"
