// An OPML import of 10,000 feeds in 200 folders into a store that already holds 5,000 (read, checked,
// added off the main thread, merged and saved) against inserting the same rows with plain SQLite in
// one transaction.
#include "Account.h"
#include "FetchRequest.h"
#include "ManagedObjectContext.h"
#include "OPMLImport.h"
#include "PersistentStoreCoordinator.h"
#include "SkimlarkModel.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <sqlite3.h>

namespace {

constexpr int Folders = 200;
constexpr int FeedsPerFolder = 50;
constexpr int OldFolders = 100;
constexpr int OldFeedsPerFolder = 50;
constexpr int Rounds = 3;

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "benchmark step failed: %s\n", what);
        std::exit(2);
    }
}

QString feedAddress(const char* prefix, int n) {
    return QStringLiteral("https://%1%2.example/feed").arg(QLatin1String(prefix)).arg(n);
}

QByteArray escaped(const QString& text) {
    return text.toHtmlEscaped().toUtf8();
}

QByteArray opmlDocument() {
    QByteArray out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><opml version=\"1.0\"><head><title>Big"
                     "</title></head><body>";
    for (int f = 0; f < Folders; ++f) {
        out += "<outline text=\"Folder " + QByteArray::number(f) + "\">";
        for (int i = 0; i < FeedsPerFolder; ++i) {
            const int n = f * FeedsPerFolder + i;
            out += "<outline type=\"rss\" text=\"Feed " + QByteArray::number(n) + "\" title=\"Feed " +
                   QByteArray::number(n) + "\" xmlUrl=\"" + escaped(feedAddress("new", n)) +
                   "\" htmlUrl=\"https://new" + QByteArray::number(n) + ".example/\"/>";
        }
        out += "</outline>";
    }
    return out + "</body></opml>";
}

struct Store {
    std::unique_ptr<PersistentStoreCoordinator> coordinator;
    std::unique_ptr<ManagedObjectContext> context;
    explicit Store(const QString& path) {
        coordinator = std::make_unique<PersistentStoreCoordinator>(SkimlarkModel::sharedModel());
        Error error;
        check(coordinator->addPersistentStoreWithType(PersistentStore::SQLiteStoreType, path, &error),
              "open store");
        context = std::make_unique<ManagedObjectContext>(ManagedObjectContext::ConcurrencyType::MainQueue);
        context->setPersistentStoreCoordinator(coordinator.get());
        context->setMergePolicy(ManagedObjectContext::MergePolicy::MergeByPropertyStoreTrump);
    }
    ~Store() {
        context.reset();
        coordinator.reset();
    }
    Account* account() {
        FetchRequest request(Account::EntityName);
        const QList<ManagedObject*> found = context->executeFetchRequest(request);
        return found.isEmpty() ? nullptr : dynamic_cast<Account*>(found.first());
    }
    qint64 count(const QString& entity) {
        FetchRequest request(entity);
        request.setIncludesSubentities(false);
        return context->countForFetchRequest(request);
    }
};

// The built-in account with 5,000 feeds in 100 folders, written by the store.
void seed(const QString& path) {
    Store store(path);
    ManagedObjectContext* c = store.context.get();
    ManagedObject* account = c->insertNewObjectForEntityForName(Account::EntityName);
    account->setValueForKey(QStringLiteral("localrss"), QStringLiteral("service"));
    for (int f = 0; f < OldFolders; ++f) {
        ManagedObject* folder = c->insertNewObjectForEntityForName(QStringLiteral("FeedFolder"));
        folder->setValueForKey(QStringLiteral("Old folder %1").arg(f), QStringLiteral("title"));
        folder->setValueForKey(QStringLiteral("feed-folder"), QStringLiteral("folder_id"));
        account->addToMany(QStringLiteral("folders"), folder);
        for (int i = 0; i < OldFeedsPerFolder; ++i) {
            ManagedObject* feed = c->insertNewObjectForEntityForName(QStringLiteral("Feed"));
            const QString address = feedAddress("old", f * OldFeedsPerFolder + i);
            feed->setValueForKey(address, QStringLiteral("folder_id"));
            feed->setValueForKey(address, QStringLiteral("feed_link"));
            feed->setToOne(QStringLiteral("account"), account);
            feed->addToMany(QStringLiteral("feedFolders"), folder);
        }
    }
    check(c->save(), "seed save");
}

void copyStore(const QString& from, const QString& to) {
    for (const char* suffix : {"", "-wal", "-shm"})
        if (QFile::exists(from + QLatin1String(suffix)))
            check(QFile::copy(from + QLatin1String(suffix), to + QLatin1String(suffix)), "copy store");
}

double importOurs(const QString& storePath, const QString& opmlPath) {
    Store store(storePath);
    Account* account = store.account();
    check(account, "account");
    QElapsedTimer timer;
    timer.start();
    QEventLoop loop;
    Error failure;
    auto import = std::make_shared<OPMLImport>(account, QUrl::fromLocalFile(opmlPath), nullptr,
                                               [&](const Error& error, bool, const QStringList&) {
                                                   failure = error;
                                                   loop.quit();
                                               });
    import->start();
    loop.exec();
    check(failure.isNull(), "import");
    check(store.context->save(), "main save");
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    check(store.count(QStringLiteral("Feed")) == OldFolders * OldFeedsPerFolder + Folders * FeedsPerFolder,
          "feeds after the import");
    return seconds;
}

double insertBaseline(const QString& storePath) {
    sqlite3* db = nullptr;
    check(sqlite3_open(storePath.toUtf8().constData(), &db) == SQLITE_OK, "baseline open");
    sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
    auto prepare = [db](const char* sql) {
        sqlite3_stmt* s = nullptr;
        check(sqlite3_prepare_v2(db, sql, -1, &s, nullptr) == SQLITE_OK, sqlite3_errmsg(db));
        return s;
    };
    auto text = [](sqlite3_stmt* s, int i, const QString& v) {
        sqlite3_bind_text16(s, i, v.utf16(), int(v.size() * 2), SQLITE_TRANSIENT);
    };
    QElapsedTimer timer;
    timer.start();
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* maxId = prepare("SELECT MAX(id) FROM Folder");
    sqlite3_step(maxId);
    qint64 id = sqlite3_column_int64(maxId, 0);
    sqlite3_finalize(maxId);
    sqlite3_stmt* folder = prepare("INSERT INTO Folder (id, kind, title, pos, folder_id, account_ref, "
                                   "is_expanded) VALUES (?, 2, ?, ?, 'feed-folder', 1, 0)");
    sqlite3_stmt* feed = prepare("INSERT INTO Folder (id, kind, title, pos, folder_id, account_ref, "
                                 "is_expanded, feed_link) VALUES (?, 3, ?, ?, ?, 1, 0, ?)");
    sqlite3_stmt* join = prepare("INSERT INTO FeedFolder_feeds (a, b) VALUES (?, ?)");
    for (int f = 0; f < Folders; ++f) {
        const qint64 folderId = ++id;
        sqlite3_bind_int64(folder, 1, folderId);
        text(folder, 2, QStringLiteral("Folder %1").arg(f));
        sqlite3_bind_int(folder, 3, f);
        check(sqlite3_step(folder) == SQLITE_DONE, sqlite3_errmsg(db));
        sqlite3_reset(folder);
        for (int i = 0; i < FeedsPerFolder; ++i) {
            const int n = f * FeedsPerFolder + i;
            sqlite3_bind_int64(feed, 1, ++id);
            text(feed, 2, QStringLiteral("Feed %1").arg(n));
            sqlite3_bind_int(feed, 3, i);
            text(feed, 4, feedAddress("new", n));
            text(feed, 5, QStringLiteral("https://new%1.example/").arg(n));
            check(sqlite3_step(feed) == SQLITE_DONE, sqlite3_errmsg(db));
            sqlite3_reset(feed);
            sqlite3_bind_int64(join, 1, folderId);
            sqlite3_bind_int64(join, 2, id);
            check(sqlite3_step(join) == SQLITE_DONE, sqlite3_errmsg(db));
            sqlite3_reset(join);
        }
    }
    sqlite3_finalize(folder);
    sqlite3_finalize(feed);
    sqlite3_finalize(join);
    check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK, "baseline commit");
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    sqlite3_close(db);
    return seconds;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    SkimlarkModel::registerEntityClasses();
    QTemporaryDir dir;
    const QString seeded = dir.filePath(QStringLiteral("seeded.storedata"));
    seed(seeded);
    const QString opml = dir.filePath(QStringLiteral("big.opml"));
    QFile file(opml);
    const QByteArray document = opmlDocument();
    check(file.open(QIODevice::WriteOnly) && file.write(document) == document.size(), "write opml");
    file.close();

    // Each round starts both sides from copies of the same seeded store; the fastest round counts.
    double ours = 1e9, baseline = 1e9;
    for (int round = 0; round < Rounds; ++round) {
        const QString base = dir.filePath(QStringLiteral("baseline-%1.storedata").arg(round));
        const QString our = dir.filePath(QStringLiteral("ours-%1.storedata").arg(round));
        copyStore(seeded, base);
        copyStore(seeded, our);
        baseline = std::min(baseline, insertBaseline(base));
        ours = std::min(ours, importOurs(our, opml));
    }
    std::printf("opml_import_10k_s: ours=%.4f baseline=%.4f ratio=%.2f\n", ours, baseline, ours / baseline);
    return 0;
}
