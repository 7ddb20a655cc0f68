#include "StoreFixture.h"

#include "BatchRequest.h"
#include "Bookmark.h"
#include "Dispatch.h"
#include "LogCapture.h"
#include "StoreSqlSchema.h"

#include <QAtomicInt>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSemaphore>
#include <QTest>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <sqlite3.h>
#include <thread>

namespace {

// Ends the process with a message when the guarded code does not return: a deadlock would
// otherwise only show as the test run's own time-out.
class DeadlockGuard {
public:
    explicit DeadlockGuard(const char* what)
        : m_thread([this, what] {
              std::unique_lock lock(m_mutex);
              if (!m_ended.wait_for(lock, std::chrono::seconds(30), [this] { return m_done; }))
                  qFatal("%s", what);
          }) {}
    ~DeadlockGuard() {
        {
            std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_ended.notify_all();
        m_thread.join();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_ended;
    bool m_done = false;
    std::thread m_thread;
};

sqlite3* connectionOf(PersistentStore* store) {
    sqlite3* db = nullptr;
    store->select(
        QStringLiteral("SELECT 1"), {}, [&](sqlite3_stmt* s) { db = sqlite3_db_handle(s); }, nullptr);
    return db;
}

qint64 scalar(sqlite3* db, const QString& sql) {
    sqlite3_stmt* s = nullptr;
    qint64 out = -1;
    if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &s, nullptr) == SQLITE_OK &&
        sqlite3_step(s) == SQLITE_ROW)
        out = sqlite3_column_int64(s, 0);
    else
        qWarning("%s: %s", qPrintable(sql), sqlite3_errmsg(db));
    sqlite3_finalize(s);
    return out;
}

// Stored references (to-one columns and join rows) that name a row that does not exist.
QStringList danglingReferences(PersistentStore* store) {
    sqlite3* db = connectionOf(store);
    const ManagedObjectModel* model = store->model();
    QStringList out;
    for (const EntityDescription* e : model->entities())
        for (const auto& p : e->properties()) {
            if (!p.isToOne() || (e->superentity() && e->superentity()->property(p.name)))
                continue;
            const QString sql =
                QStringLiteral("SELECT COUNT(*) FROM %1 WHERE %2 IS NOT NULL AND %2 NOT IN "
                               "(SELECT id FROM %3)")
                    .arg(PersistentStore::quoted(e->tableName()), PersistentStore::quoted(p.column),
                         PersistentStore::quoted(p.destination->tableName()));
            if (const qint64 n = scalar(db, sql); n != 0)
                out.append(QStringLiteral("%1.%2: %3").arg(e->name(), p.name).arg(n));
        }
    for (const auto& j : model->joinTables()) {
        const QString sql =
            QStringLiteral("SELECT COUNT(*) FROM %1 WHERE a NOT IN (SELECT id FROM %2) OR b NOT IN "
                           "(SELECT id FROM %3)")
                .arg(PersistentStore::quoted(j.name), PersistentStore::quoted(j.firstRoot->name()),
                     PersistentStore::quoted(j.secondRoot->name()));
        if (const qint64 n = scalar(db, sql); n != 0)
            out.append(QStringLiteral("%1: %2").arg(j.name).arg(n));
    }
    return out;
}

// Sets a to-one, or adds to a to-many.
void relate(ManagedObject* o, const QString& key, ManagedObject* other) {
    if (o->entity()->property(key)->isToMany())
        o->addToMany(key, other);
    else
        o->setToOne(key, other);
}

// Writes `rows` tokens of `titleLength` characters in one transaction: a batch on a worker (which then
// reads them back through a reader connection) or a save of the main context. The tokens stored then.
qint64 writeTokens(StoreFixture& f, int rows, int titleLength, bool batch) {
    if (!batch) {
        for (int n = 0; n < rows; ++n)
            f.insert(f.main.get(), "Token", {{"title", QString(titleLength, QLatin1Char('a' + n % 26))}});
        return f.main->save() ? f.main->countForFetchRequest(FetchRequest("Token")) : -1;
    }
    BatchRequest request;
    for (int n = 0; n < rows; ++n)
        request.insert(BatchRequest::newObjectID(f.main.get(), "Token"),
                       {{"title", QString(titleLength, QLatin1Char('a' + n % 26))}});
    qint64 read = 0;
    std::thread worker([&] {
        if (f.main->executeBatchRequest(request))
            f.main->readStoredRows([&](BatchReader& reader) {
                read = reader.fetch(FetchRequest("Token"), {}, nullptr).size();
                return true;
            });
    });
    worker.join();
    return read;
}

// The default file system of SQLite, except that while `refuse` is set the store files themselves
// refuse every write: their journals are still written, so commits go through while writing a journal
// back into its store fails.
class StoreWritesRefused {
public:
    StoreWritesRefused() {
        s_real = sqlite3_vfs_find(nullptr);
        m_vfs = *s_real;
        m_vfs.zName = "storeWritesRefused";
        m_vfs.szOsFile = int(sizeof(File)) + s_real->szOsFile;
        m_vfs.xOpen = &open;
        sqlite3_vfs_register(&m_vfs, 1);
    }
    ~StoreWritesRefused() {
        sqlite3_vfs_unregister(&m_vfs);
        sqlite3_vfs_register(s_real, 1);
    }
    static inline std::atomic<bool> refuse = false;
    // While set, a write to a store waits until released (or half a minute, which ends the hold),
    // then is counted.
    static inline std::atomic<bool> hold = false;
    static inline QSemaphore released{0};
    static inline std::atomic<int> storeWrites = 0;

private:
    struct File {
        sqlite3_file base;
        bool store;
        sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
    };
    static File* of(sqlite3_file* f) { return reinterpret_cast<File*>(f); }
    static int open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
        File* f = of(file);
        f->base.pMethods = nullptr;
        f->store = flags & SQLITE_OPEN_MAIN_DB;
        const int rc = s_real->xOpen(s_real, name, f->real(), flags, outFlags);
        if (f->real()->pMethods)
            f->base.pMethods = &s_methods;
        return rc;
    }
    static inline sqlite3_vfs* s_real = nullptr;
    static inline const sqlite3_io_methods s_methods = {
        3,
        [](sqlite3_file* f) { return of(f)->real()->pMethods->xClose(of(f)->real()); },
        [](sqlite3_file* f, void* b, int n, sqlite3_int64 at) {
            return of(f)->real()->pMethods->xRead(of(f)->real(), b, n, at);
        },
        [](sqlite3_file* f, const void* b, int n, sqlite3_int64 at) {
            if (of(f)->store && refuse)
                return SQLITE_IOERR_WRITE;
            if (of(f)->store && hold && !released.tryAcquire(1, 30000)) {
                hold = false;
                qWarning("A held store write went on after half a minute");
            }
            const int rc = of(f)->real()->pMethods->xWrite(of(f)->real(), b, n, at);
            if (of(f)->store)
                ++storeWrites;
            return rc;
        },
        [](sqlite3_file* f, sqlite3_int64 size) {
            if (of(f)->store && refuse)
                return SQLITE_IOERR_TRUNCATE;
            return of(f)->real()->pMethods->xTruncate(of(f)->real(), size);
        },
        [](sqlite3_file* f, int flags) { return of(f)->real()->pMethods->xSync(of(f)->real(), flags); },
        [](sqlite3_file* f, sqlite3_int64* size) {
            return of(f)->real()->pMethods->xFileSize(of(f)->real(), size);
        },
        [](sqlite3_file* f, int lock) { return of(f)->real()->pMethods->xLock(of(f)->real(), lock); },
        [](sqlite3_file* f, int lock) { return of(f)->real()->pMethods->xUnlock(of(f)->real(), lock); },
        [](sqlite3_file* f, int* out) {
            return of(f)->real()->pMethods->xCheckReservedLock(of(f)->real(), out);
        },
        [](sqlite3_file* f, int op, void* arg) {
            return of(f)->real()->pMethods->xFileControl(of(f)->real(), op, arg);
        },
        [](sqlite3_file* f) { return of(f)->real()->pMethods->xSectorSize(of(f)->real()); },
        [](sqlite3_file* f) { return of(f)->real()->pMethods->xDeviceCharacteristics(of(f)->real()); },
        [](sqlite3_file* f, int region, int size, int extend, void volatile** out) {
            return of(f)->real()->pMethods->xShmMap(of(f)->real(), region, size, extend, out);
        },
        [](sqlite3_file* f, int offset, int n, int flags) {
            return of(f)->real()->pMethods->xShmLock(of(f)->real(), offset, n, flags);
        },
        [](sqlite3_file* f) { of(f)->real()->pMethods->xShmBarrier(of(f)->real()); },
        [](sqlite3_file* f, int remove) { return of(f)->real()->pMethods->xShmUnmap(of(f)->real(), remove); },
        [](sqlite3_file* f, sqlite3_int64 at, int n, void** out) {
            return of(f)->real()->pMethods->xFetch(of(f)->real(), at, n, out);
        },
        [](sqlite3_file* f, sqlite3_int64 at, void* p) {
            return of(f)->real()->pMethods->xUnfetch(of(f)->real(), at, p);
        },
    };
    sqlite3_vfs m_vfs;
};

FetchRequest sortedBy(const QString& entity, const QString& key) {
    FetchRequest r(entity);
    r.setSortDescriptors({SortDescriptor{key}});
    return r;
}

QStringList values(const QList<ManagedObject*>& objects, const QString& key) {
    QStringList out;
    for (ManagedObject* o : objects)
        out.append(o->valueForKey(key).toString());
    return out;
}

} // namespace

class TestStoreIntegrity : public QObject {
    Q_OBJECT
private slots:
    void droppingABusyContextNeverWaits_data();
    void droppingABusyContextNeverWaits();
    void childSaveNeverRefersToDeletedRows_data();
    void childSaveNeverRefersToDeletedRows();
    void saveNeverRefersToMissingRows_data();
    void saveNeverRefersToMissingRows();
    void rowIdsAreNeverReused();
    void invalidDateIsNil_data();
    void invalidDateIsNil();
    void loneSurrogatesKeepWhatFollows_data();
    void loneSurrogatesKeepWhatFollows();
    void refusedValueFailsTheSave_data();
    void refusedValueFailsTheSave();
    void unsavedObjectsSortByCodePoint_data();
    void unsavedObjectsSortByCodePoint();
    void closedStoreIsTheFileAlone_data();
    void closedStoreIsTheFileAlone();
    void journalShrinksAfterALargeWrite_data();
    void journalShrinksAfterALargeWrite();
    void failedJournalWriteBackIsReported_data();
    void failedJournalWriteBackIsReported();
    void batchIsNotHeldByItsLogWriteBack();
    void newStoreHasLargePages_data();
    void newStoreHasLargePages();
    void toOneLeadingAnIndexHasNoneOfItsOwn();
    void anAccountsFoldersAreFoundWithoutItsFeeds_data();
    void anAccountsFoldersAreFoundWithoutItsFeeds();
    void pairsAreReadByTheirKey_data();
    void pairsAreReadByTheirKey();
    void anyIsTheObject_data();
    void anyIsTheObject();
    void anyIsTheObjectReadsItOnce_data();
    void anyIsTheObjectReadsItOnce();
    void idleReadersKeepNoPages();
    void previewCutFromItsHtmlIsKeptAsAMark_data();
    void previewCutFromItsHtmlIsKeptAsAMark();
    void previewKeepsItsTextWhenItsHtmlChanges_data();
    void previewKeepsItsTextWhenItsHtmlChanges();
    void storedPreviewTextsReadAsBefore();
    void addressThatIsTheIdIsKeptAsAMark_data();
    void addressThatIsTheIdIsKeptAsAMark();
    void derivedTextIsMadeWhenFirstRead_data();
    void derivedTextIsMadeWhenFirstRead();
    void rowsReadOnAWorkerStandUntilAWrite_data();
    void rowsReadOnAWorkerStandUntilAWrite();
};

// The main thread drops a private context while the context's block is running and about to go
// through the parent (which needs the main thread): the drop returns at once, the block finishes
// with its context intact, and the context ends on its own queue afterwards.
void TestStoreIntegrity::droppingABusyContextNeverWaits_data() {
    QTest::addColumn<QString>("work");
    QTest::newRow("read through the parent") << "read";
    QTest::newRow("fetch through the parent") << "fetch";
    QTest::newRow("save into the parent") << "save";
}

void TestStoreIntegrity::droppingABusyContextNeverWaits() {
    QFETCH(QString, work);
    StoreFixture f;
    const ManagedObjectID accountID = f.insert(f.main.get(), "Account", {{"title", "A"}})->objectID();
    QVERIFY(f.main->save());
    auto child = f.child();
    QSemaphore started, proceed;
    auto done = std::make_shared<QAtomicInt>();
    auto result = std::make_shared<QString>();
    child->perform([&started, &proceed, done, result, work, accountID, c = child.get()] {
        started.release();
        proceed.acquire();
        if (work == "read") {
            *result = c->existingObjectWithID(accountID)->valueForKey("title").toString();
        } else if (work == "fetch") {
            *result = values(c->executeFetchRequest(fetch("Account")), "title").join(',');
        } else {
            ManagedObject* t = c->insertNewObjectForEntityForName("Token");
            t->setValueForKey("T", "title");
            *result = c->save() ? "saved" : "failed";
        }
        done->storeRelease(1);
    });
    started.acquire();
    {
        DeadlockGuard guard("dropping a private context waited for its running block");
        child.reset();
    }
    proceed.release();
    QTRY_VERIFY_WITH_TIMEOUT(done->loadAcquire(), 20000);
    QCOMPARE(*result, work == "save" ? QString("saved") : QString("A"));
    if (work == "save")
        QCOMPARE(values(f.main->insertedObjects().values(), "title"), QStringList{"T"});
}

// A store written through its journal and then closed (itself, or with its coordinator) is one
// file that holds every saved row: the journal was written back and its files are gone, also when a
// worker's batch and reads used the writer and a reader connection.
void TestStoreIntegrity::closedStoreIsTheFileAlone_data() {
    QTest::addColumn<bool>("coordinatorEnds");
    QTest::addColumn<bool>("batch");
    QTest::newRow("store closed") << false << false;
    QTest::newRow("coordinator ended") << true << false;
    QTest::newRow("store closed after a batch") << false << true;
    QTest::newRow("coordinator ended after a batch") << true << true;
}

void TestStoreIntegrity::closedStoreIsTheFileAlone() {
    QFETCH(bool, coordinatorEnds);
    QFETCH(bool, batch);
    constexpr int Rows = 2000;
    StoreFixture f(false);
    QCOMPARE(writeTokens(f, Rows, 200, batch), qint64(Rows));
    const QFileInfo file(f.path());
    QVERIFY(QFileInfo(f.path() + QStringLiteral("-wal")).size() > 0); // the rows are in the journal
    f.main.reset();
    if (coordinatorEnds) {
        f.coordinator.reset();
    } else {
        Error error;
        QVERIFY2(f.store->close(&error), qPrintable(error.debugDescription()));
    }
    QCOMPARE(file.dir().entryList({file.fileName() + QLatin1Char('*')}, QDir::Files),
             QStringList{file.fileName()});

    QTemporaryDir elsewhere;
    const QString copy = QDir(elsewhere.path()).filePath(file.fileName());
    QVERIFY(QFile::copy(file.filePath(), copy));
    sqlite3* db = nullptr;
    QCOMPARE(sqlite3_open_v2(QFile::encodeName(copy).constData(), &db, SQLITE_OPEN_READONLY, nullptr),
             SQLITE_OK);
    const QString table = PersistentStore::quoted(f.model->entity("Token")->tableName());
    QCOMPARE(scalar(db, QStringLiteral("SELECT COUNT(*) FROM ") + table), qint64(Rows));
    sqlite3_close(db);
}

// A transaction far larger than usual (a refresh's) grows the write-ahead log; once it is written
// back, the log beside the open store is a few MB again: at once, or, while a reader kept it from
// being written back, with the next write, instead of keeping its largest size as long as the
// program runs.
void TestStoreIntegrity::journalShrinksAfterALargeWrite_data() {
    QTest::addColumn<bool>("batch");
    QTest::addColumn<bool>("readerDuringIt");
    QTest::addColumn<int>("nextWrite"); // 0: none, 1: a save, 2: a batch
    QTest::newRow("a save") << false << false << 0;
    QTest::newRow("a batch") << true << false << 0;
    QTest::newRow("a save while read, then a save") << false << true << 1;
    QTest::newRow("a batch while read, then a batch") << true << true << 2;
    QTest::newRow("a batch while read, then a save") << true << true << 1;
    QTest::newRow("a save while read, then a batch") << false << true << 2;
    // The last write of a refresh: the log is written back once the reader is done.
    QTest::newRow("a save while read, then none") << false << true << 0;
    QTest::newRow("a batch while read, then none") << true << true << 0;
}

void TestStoreIntegrity::journalShrinksAfterALargeWrite() {
    QFETCH(bool, batch);
    QFETCH(bool, readerDuringIt);
    QFETCH(int, nextWrite);
    constexpr qint64 Small = 4 * 1024 * 1024;
    constexpr int Rows = 4000; // titles of about 12 MB
    StoreFixture f(false);
    const QString table = PersistentStore::quoted(f.model->entity("Token")->tableName());
    // Another program's connection in a read transaction: the log cannot be written back past it.
    sqlite3* reader = nullptr;
    QCOMPARE(sqlite3_open_v2(QFile::encodeName(f.path()).constData(), &reader, SQLITE_OPEN_READONLY, nullptr),
             SQLITE_OK);
    if (readerDuringIt) {
        QCOMPARE(sqlite3_exec(reader, "BEGIN", nullptr, nullptr, nullptr), SQLITE_OK);
        QCOMPARE(scalar(reader, QStringLiteral("SELECT COUNT(*) FROM ") + table), qint64(0));
    }
    const QString journal = f.path() + QStringLiteral("-wal");
    QCOMPARE(writeTokens(f, Rows, 3000, batch), qint64(Rows));
    if (readerDuringIt) {
        QVERIFY2(QFileInfo(journal).size() > 2 * Small, "the log is kept while it is read");
        QCOMPARE(sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    }
    qint64 stored = Rows;
    if (nextWrite > 0)
        QCOMPARE(writeTokens(f, 1, 10, nextWrite == 2), ++stored);
    // A save writes the log back as it commits; a batch's is written back on a worker, as is one
    // that a reader kept.
    const bool atCommit = !batch && nextWrite != 2 && !(readerDuringIt && nextWrite == 0);
    if (!atCommit)
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(journal).size() <= Small, 20000);
    const qint64 left = QFileInfo(journal).size();
    QVERIFY2(left <= Small, qPrintable(QStringLiteral("%1 bytes of journal left").arg(left)));
    // Every row is in the store, also for a connection that opens it now.
    QCOMPARE(scalar(reader, QStringLiteral("SELECT COUNT(*) FROM ") + table), stored);
    sqlite3_close(reader);
}

// A commit that fills the journal writes it back into the store; when that fails (the disk refuses
// the store's writes) the commit still stands and the failure is reported, not passed over.
void TestStoreIntegrity::failedJournalWriteBackIsReported_data() {
    QTest::addColumn<bool>("batch");
    QTest::newRow("a save") << false;
    QTest::newRow("a batch") << true;
}

void TestStoreIntegrity::failedJournalWriteBackIsReported() {
    QFETCH(bool, batch);
    constexpr int Rows = 2000; // titles of about 6 MB: past the pages that set off a write-back
    StoreWritesRefused disk;
    {
        StoreFixture f(false);
        StoreWritesRefused::refuse = true;
        const QString failure = QStringLiteral("Writing the store's journal back after a commit: disk I/O");
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(failure));
        LogCapture log;
        const qint64 written = writeTokens(f, Rows, 3000, batch);
        // A batch's log is written back on a worker.
        if (batch)
            QTRY_VERIFY_WITH_TIMEOUT(log.text().contains(failure), 20000);
        else
            QVERIFY(log.text().contains(failure));
        StoreWritesRefused::refuse = false;
        QCOMPARE(written, qint64(Rows));
    }
}

// A batch's rows are there for its caller before its log is written back into the store, and a save
// meanwhile does not wait for that write-back either (nor write the log back itself): the write-back is
// held at its first write to the store until both have returned.
void TestStoreIntegrity::batchIsNotHeldByItsLogWriteBack() {
    constexpr int Rows = 2000; // titles of about 6 MB: past the pages that set off a write-back
    constexpr qint64 Small = 4 * 1024 * 1024;
    StoreWritesRefused disk;
    StoreFixture f(false);
    StoreWritesRefused::hold = true;
    StoreWritesRefused::storeWrites = 0;
    const qint64 written = writeTokens(f, Rows, 3000, true);
    const int writesBeforeReturn = StoreWritesRefused::storeWrites;
    const qint64 saved = writeTokens(f, Rows, 3000, false);
    const int writesBeforeSave = StoreWritesRefused::storeWrites;
    StoreWritesRefused::hold = false;
    StoreWritesRefused::released.release(1000000);
    QCOMPARE(written, qint64(Rows));
    QCOMPARE(writesBeforeReturn, 0);
    QCOMPARE(saved, qint64(2 * Rows));
    QCOMPARE(writesBeforeSave, 0);
    // Once let go, the write-back goes on and cuts the log.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(f.path() + QStringLiteral("-wal")).size() <= Small, 20000);
    QVERIFY(StoreWritesRefused::storeWrites > 0);
    f.open();
    QCOMPARE(f.main->countForFetchRequest(FetchRequest("Token")), qint64(2 * Rows));
    StoreWritesRefused::released.acquire(StoreWritesRefused::released.available());
}

// Main deletes an object (and saves, or not yet) while a child, that has not seen the deletion,
// makes an object refer to it. The child's save lands as if the deletion had been seen: the
// deleted object's delete rule for that relationship applies (cascade: the child's object goes;
// nullify: the reference is dropped), so no stored reference names a missing row.
void TestStoreIntegrity::childSaveNeverRefersToDeletedRows_data() {
    QTest::addColumn<QString>("deleted");       // entity main deletes
    QTest::addColumn<QString>("referring");     // entity of the child's object
    QTest::addColumn<bool>("existing");         // the child changes a saved object instead of a new one
    QTest::addColumn<QString>("key");           // relationship the child sets to the deleted object
    QTest::addColumn<bool>("parentSavedFirst"); // main saved its deletion before the child's save
    QTest::addColumn<bool>("kept");             // the child's object survives
    QTest::newRow("new story of a deleted feed goes") << "Feed"
                                                      << "FeedStory" << false << "feed" << true << false;
    QTest::newRow("new story of a feed deleted, unsaved, goes")
        << "Feed"
        << "FeedStory" << false << "feed" << false << false;
    QTest::newRow("story moved to a deleted feed goes") << "Feed"
                                                        << "FeedStory" << true << "feed" << true << false;
    QTest::newRow("new bookmark loses deleted content") << "Content"
                                                        << "Bookmark" << false << "content" << true << true;
    QTest::newRow("new content of a deleted bookmark goes")
        << "Bookmark"
        << "Content" << false << "bookmark" << true << false;
    QTest::newRow("new folder does not file a deleted bookmark")
        << "Bookmark"
        << "Folder" << false << "bookmarks" << true << true;
    QTest::newRow("saved folder does not file a deleted bookmark")
        << "Bookmark"
        << "Folder" << true << "bookmarks" << true << true;
    QTest::newRow("new bookmark is not filed in a deleted folder")
        << "Folder"
        << "Bookmark" << false << "folders" << true << true;
    QTest::newRow("new bookmark is not tagged with a deleted token, unsaved")
        << "Token"
        << "Bookmark" << false << "tokens" << false << true;
}

void TestStoreIntegrity::childSaveNeverRefersToDeletedRows() {
    QFETCH(QString, deleted);
    QFETCH(QString, referring);
    QFETCH(bool, existing);
    QFETCH(QString, key);
    QFETCH(bool, parentSavedFirst);
    QFETCH(bool, kept);
    StoreFixture f(false);
    ManagedObject* account = f.insert(f.main.get(), "Account");
    ManagedObjectID existingID;
    if (existing)
        existingID = f.insert(f.main.get(), referring, {{"title", "child"}})->objectID();
    // Made last, so its id is the highest of its table: the one a restart would hand out again.
    ManagedObject* target = f.insert(f.main.get(), deleted);
    if (target->entity()->property("account"))
        target->setToOne("account", account);
    QVERIFY(f.main->save());
    const ManagedObjectID targetID = target->objectID();

    auto child = f.child();
    ManagedObjectContext* c = child.get();
    onWorker(c, [&] {
        ManagedObject* o =
            existing ? c->existingObjectWithID(existingID) : c->insertNewObjectForEntityForName(referring);
        if (!existing && o->entity()->property("title"))
            o->setValueForKey("child", "title");
        ManagedObject* t = c->objectWithID(targetID);
        relate(o, key, t);
        if (o->isKindOfEntity("FeedStory")) {
            // What the story brings goes with it under its own rules.
            ManagedObject* enclosure = c->insertNewObjectForEntityForName("FeedEnclosure");
            enclosure->setToOne("feedstory", o);
        }
    });
    f.main->deleteObject(target);
    if (parentSavedFirst)
        QVERIFY(f.main->save());
    bool saved = false;
    onWorker(c, [&] { saved = c->save(); });
    QVERIFY(saved);
    QVERIFY(f.main->save());
    QCOMPARE(danglingReferences(f.store), QStringList());
    const qint64 survivors = referring == "Content"
                                 ? f.main->countForFetchRequest(fetch("Content"))
                                 : f.main->countForFetchRequest(fetch(referring, "title == 'child'"));
    QCOMPARE(survivors, kept ? 1 : 0);
    if (referring == "FeedStory")
        QCOMPARE(f.main->countForFetchRequest(fetch("FeedEnclosure")), kept ? 1 : 0);

    child.reset();
    f.open();
    ManagedObject* newcomer = f.insert(f.main.get(), deleted);
    QVERIFY2(newcomer->objectID().rowId() > targetID.rowId(), "a deleted row's id was handed out again");
    QVERIFY(f.main->save());
    QCOMPARE(danglingReferences(f.store), QStringList());
}

// The main context itself is given an object whose row is gone (an id kept from before the
// deletion, as a drag or a stored link may hold): the reference is not written, and the missing
// object's delete rule applies to the object that refers to it.
void TestStoreIntegrity::saveNeverRefersToMissingRows_data() {
    QTest::addColumn<QString>("missing");
    QTest::addColumn<QString>("referring");
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("kept");
    QTest::newRow("story of a missing feed goes") << "Feed"
                                                  << "FeedStory"
                                                  << "feed" << false;
    QTest::newRow("bookmark loses missing content") << "Content"
                                                    << "Bookmark"
                                                    << "content" << true;
    QTest::newRow("folder does not file a missing bookmark") << "Bookmark"
                                                             << "Folder"
                                                             << "bookmarks" << true;
    QTest::newRow("bookmark is not filed in a missing folder") << "Folder"
                                                               << "Bookmark"
                                                               << "folders" << true;
}

void TestStoreIntegrity::saveNeverRefersToMissingRows() {
    QFETCH(QString, missing);
    QFETCH(QString, referring);
    QFETCH(QString, key);
    QFETCH(bool, kept);
    StoreFixture f(false);
    ManagedObject* target = f.insert(f.main.get(), missing);
    ManagedObject* present = f.insert(f.main.get(), missing);
    QVERIFY(f.main->save());
    const ManagedObjectID missingID = target->objectID();
    const ManagedObjectID presentID = present->objectID();
    f.main->deleteObject(target);
    QVERIFY(f.main->save());

    // Several objects of one save refer at the same key to the missing row, one to a row that is there.
    ManagedObject* ghost = f.main->objectWithID(missingID);
    QVERIFY(ghost);
    for (int i = 0; i < 3; ++i)
        relate(f.insert(f.main.get(), referring, {{"title", "referring"}}), key, ghost);
    const ManagedObjectID aliveID = f.insert(f.main.get(), referring, {{"title", "alive"}})->objectID();
    relate(f.main->objectWithID(aliveID), key, present);
    QVERIFY(f.main->save());
    QCOMPARE(danglingReferences(f.store), QStringList());
    QCOMPARE(f.main->countForFetchRequest(fetch(referring, "title == 'referring'")), kept ? 3 : 0);
    QVERIFY(!f.main->existingObjectWithID(missingID));

    f.open();
    const QVariant related = f.main->objectWithID(aliveID)->valueForKey(key);
    const QVariantList relatedList =
        related.typeId() == QMetaType::QVariantList ? related.toList() : QVariantList{related};
    QCOMPARE(relatedList.size(), 1);
    QCOMPARE(static_cast<ManagedObject*>(kvc::object(relatedList.first()))->objectID(), presentID);
}

// Ids go on from the highest ever handed out, across restarts, in each table.
void TestStoreIntegrity::rowIdsAreNeverReused() {
    StoreFixture f(false);
    QList<ManagedObject*> made;
    for (const char* entity : {"Feed", "FeedStory", "Token", "Feed", "FeedStory", "Token"})
        made.append(f.insert(f.main.get(), entity));
    QVERIFY(f.main->save());
    QHash<QString, qint64> highest;
    for (ManagedObject* o : std::as_const(made))
        highest[o->entity()->tableName()] =
            std::max(highest.value(o->entity()->tableName()), o->objectID().rowId());
    for (ManagedObject* o : std::as_const(made))
        f.main->deleteObject(o);
    QVERIFY(f.main->save());
    for (int reopen = 0; reopen < 2; ++reopen) {
        f.open();
        for (const char* entity : {"Feed", "FeedStory", "Token"}) {
            ManagedObject* o = f.insert(f.main.get(), entity);
            const QString table = o->entity()->tableName();
            QVERIFY2(o->objectID().rowId() > highest.value(table), qPrintable(table));
            highest[table] = o->objectID().rowId();
        }
        QVERIFY(f.main->save());
    }
}

// A date that did not parse is nil: in memory (so predicates see nil before the save) and stored.
void TestStoreIntegrity::invalidDateIsNil_data() {
    QTest::addColumn<bool>("saveValidFirst");
    QTest::addColumn<QVariant>("invalid");
    QTest::newRow("inserted with an invalid date") << false << QVariant(QDateTime());
    QTest::newRow("valid date replaced by an invalid one") << true << QVariant(QDateTime());
    QTest::newRow("date from text that did not parse")
        << false << QVariant(QDateTime::fromString("no date", Qt::ISODate));
}

void TestStoreIntegrity::invalidDateIsNil() {
    QFETCH(bool, saveValidFirst);
    QFETCH(QVariant, invalid);
    QVERIFY(!invalid.isNull()); // the trap: Qt 6 does not call it null
    StoreFixture f(false);
    ManagedObject* feed = f.insert(f.main.get(), "Feed");
    if (saveValidFirst) {
        feed->setValueForKey(QDateTime::currentDateTimeUtc(), "date_updated");
        QVERIFY(f.main->save());
    }
    feed->setValueForKey(invalid, "date_updated");
    QVERIFY(!feed->valueForKey("date_updated").isValid());
    QCOMPARE(f.main->countForFetchRequest(fetch("Feed", "date_updated == nil")), 1); // in memory
    QVERIFY(f.main->save());
    QCOMPARE(f.main->countForFetchRequest(fetch("Feed", "date_updated == nil")), 1); // in SQL
    const ManagedObjectID id = feed->objectID();
    f.open();
    QVERIFY(!f.main->existingObjectWithID(id)->valueForKey("date_updated").isValid());
}

// SQLite's own UTF-16 conversion pairs a lone surrogate with what follows it; stored text takes
// U+FFFD in its place and keeps the rest.
void TestStoreIntegrity::loneSurrogatesKeepWhatFollows_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("stored");
    const QChar high(0xD800), low(0xDC00), replacement(QChar::ReplacementCharacter);
    QTest::newRow("lone high surrogate") << QString("a") + high + "b" << QString("a") + replacement + "b";
    QTest::newRow("lone low surrogate") << QString("a") + low + "b" << QString("a") + replacement + "b";
    QTest::newRow("high surrogate at the end") << QString("ab") + high << QString("ab") + replacement;
    QTest::newRow("reversed pair") << QString(low) + high + "c" << QString(replacement) + replacement + "c";
    QTest::newRow("high before a pair")
        << QString(high) + QString::fromUtf8("😀x") << QString(replacement) + QString::fromUtf8("😀x");
    QTest::newRow("proper pair") << QString::fromUtf8("a😀b") << QString::fromUtf8("a😀b");
    // In a long text too, wherever the surrogate is.
    const QString x15(15, u'x'), y20(20, u'y');
    QTest::newRow("lone surrogate after a long text")
        << x15 + y20 + high + "b" << x15 + y20 + replacement + "b";
    QTest::newRow("lone surrogate ending the first sixteen")
        << x15 + low + y20 << x15 + replacement + y20;
    const QString smile = QString::fromUtf8("😀");
    QTest::newRow("pair across sixteen") << x15 + smile + y20 << x15 + smile + y20;
    QTest::newRow("lone surrogate after a pair in a long text")
        << y20 + smile + y20 + high << y20 + smile + y20 + replacement;
}

void TestStoreIntegrity::loneSurrogatesKeepWhatFollows() {
    QFETCH(QString, text);
    QFETCH(QString, stored);
    StoreFixture f(false);
    const ManagedObjectID id = f.insert(f.main.get(), "Token", {{"title", text}})->objectID();
    QVERIFY(f.main->save());
    f.open();
    QCOMPARE(f.main->existingObjectWithID(id)->valueForKey("title").toString(), stored);
    QCOMPARE(f.main->countForFetchRequest(fetch("Token", "title == %@", {stored})), 1);
    // A batch stores it the same way.
    BatchRequest batch;
    const ManagedObjectID batchID = BatchRequest::newObjectID(f.main.get(), "Token");
    batch.insert(batchID, {{"title", text}});
    QVERIFY(f.main->executeBatchRequest(batch));
    QCOMPARE(f.main->existingObjectWithID(batchID)->valueForKey("title").toString(), stored);
    QCOMPARE(f.main->countForFetchRequest(fetch("Token", "title == %@", {stored})), 2);
}

// A value SQLite refuses (over its length limit) fails the save with the store's error; nothing
// is written and the context keeps its changes for a later save. A fetch with such a value fails
// rather than quietly matching nothing.
void TestStoreIntegrity::refusedValueFailsTheSave_data() {
    QTest::addColumn<QString>("action");
    QTest::newRow("inserted text") << "insert";
    QTest::newRow("updated text") << "update";
    QTest::newRow("fetch binding") << "fetch";
}

void TestStoreIntegrity::refusedValueFailsTheSave() {
    QFETCH(QString, action);
    constexpr int Limit = 1000;
    const QString longTitle = QString("x").repeated(2 * Limit);
    StoreFixture f(false);
    ManagedObject* token = f.insert(f.main.get(), "Token", {{"title", "short"}});
    if (action != "insert")
        QVERIFY(f.main->save());
    sqlite3* db = connectionOf(f.store);
    QVERIFY(db);
    const int previous = sqlite3_limit(db, SQLITE_LIMIT_LENGTH, Limit);
    Error error;
    if (action == "fetch") {
        QVERIFY(f.main->executeFetchRequest(fetch("Token", "title == %@", {longTitle}), &error).isEmpty());
        QCOMPARE(error.domain(), PersistentStore::SQLiteErrorDomain);
        QCOMPARE(error.code(), SQLITE_TOOBIG);
        sqlite3_limit(db, SQLITE_LIMIT_LENGTH, previous);
        return;
    }
    token->setValueForKey(longTitle, "title");
    QVERIFY(!f.main->save(&error));
    QCOMPARE(error.domain(), PersistentStore::SQLiteErrorDomain);
    QCOMPARE(error.code(), SQLITE_TOOBIG);
    QVERIFY(f.main->hasChanges());
    QCOMPARE(token->isInserted(), action == "insert");
    QCOMPARE(token->valueForKey("title").toString(), longTitle);
    QCOMPARE(scalar(db, "SELECT COUNT(*) FROM Token WHERE title IS NULL OR length(title) > 5"), 0);
    sqlite3_limit(db, SQLITE_LIMIT_LENGTH, previous);
    QVERIFY(f.main->save(&error));
    const ManagedObjectID id = token->objectID();
    f.open();
    QCOMPARE(f.main->existingObjectWithID(id)->valueForKey("title").toString(), longTitle);
}

// Unsaved objects sort as the store does: by code point, where UTF-16 units would put a character
// above U+FFFF (a surrogate pair) before U+E000..U+FFFF.
void TestStoreIntegrity::unsavedObjectsSortByCodePoint_data() {
    QTest::addColumn<QStringList>("titles");
    QTest::addColumn<QStringList>("ordered");
    const QString emoji = QString::fromUtf8("😀"), fullwidthA(QChar(0xFF21)), privateUse(QChar(0xE000));
    QTest::newRow("fullwidth A before emoji")
        << QStringList{emoji, fullwidthA} << QStringList{fullwidthA, emoji};
    QTest::newRow("private use before emoji")
        << QStringList{emoji, privateUse} << QStringList{privateUse, emoji};
    QTest::newRow("after a common prefix") << QStringList{"a" + emoji, "a" + fullwidthA, "a", "ab"}
                                           << QStringList{"a", "ab", "a" + fullwidthA, "a" + emoji};
    QTest::newRow("below the surrogates unchanged")
        << QStringList{QString(QChar(0x4E2D)), emoji, "Z", QString::fromUtf8("é")}
        << QStringList{"Z", QString::fromUtf8("é"), QString(QChar(0x4E2D)), emoji};
}

void TestStoreIntegrity::unsavedObjectsSortByCodePoint() {
    QFETCH(QStringList, titles);
    QFETCH(QStringList, ordered);
    StoreFixture f;
    for (const QString& title : std::as_const(titles))
        f.insert(f.main.get(), "Token", {{"title", title}});
    QCOMPARE(values(f.main->executeFetchRequest(sortedBy("Token", "title")), "title"), ordered); // in memory
    QVERIFY(f.main->save());
    QCOMPARE(values(f.main->executeFetchRequest(sortedBy("Token", "title")), "title"), ordered); // in SQL
}

// A new store file has pages of 16 KB; a file of 4 KB pages made before keeps them and its rows.
void TestStoreIntegrity::newStoreHasLargePages_data() {
    QTest::addColumn<int>("existingPageSize"); // 0: no file before
    QTest::addColumn<int>("pageSize");
    QTest::newRow("new store") << 0 << 16384;
    QTest::newRow("store of 4 KB pages") << 4096 << 4096;
}

void TestStoreIntegrity::newStoreHasLargePages() {
    QFETCH(int, existingPageSize);
    QFETCH(int, pageSize);
    StoreFixture f(false);
    if (existingPageSize) {
        f.main.reset();
        f.coordinator.reset();
        QVERIFY(QFile::remove(f.path()));
        sqlite3* db = nullptr;
        QCOMPARE(sqlite3_open(QFile::encodeName(f.path()).constData(), &db), SQLITE_OK);
        const QByteArray made = "PRAGMA page_size=" + QByteArray::number(existingPageSize) +
                                "; PRAGMA journal_mode=WAL; CREATE TABLE t (x); DROP TABLE t";
        QCOMPARE(sqlite3_exec(db, made.constData(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
        f.open();
    }
    constexpr int Rows = 3000;
    QCOMPARE(writeTokens(f, Rows, 1500, true), qint64(Rows));
    f.open();
    QCOMPARE(f.main->countForFetchRequest(FetchRequest("Token")), qint64(Rows));
    QCOMPARE(scalar(connectionOf(f.store), QStringLiteral("PRAGMA page_size")), qint64(pageSize));
    // The journal is written back after as many bytes as before, not four times as many.
    QVERIFY(QFileInfo(f.path() + QStringLiteral("-wal")).size() <= 4 * 1024 * 1024 + pageSize * 4);
}

// The program's model indexes a feed's stories by feed first and an account's bookmarks by account
// first: those to-ones get no index of their own, and the lookups still go through an index.
void TestStoreIntegrity::toOneLeadingAnIndexHasNoneOfItsOwn() {
    StoreFixture f(false);
    sqlite3* db = connectionOf(f.store);
    auto indexed = [&](const QString& name) {
        return scalar(
            db, QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name = '%1'")
                    .arg(name));
    };
    QCOMPARE(indexed(QStringLiteral("Bookmark_feed_ref")), qint64(0));
    QCOMPARE(indexed(QStringLiteral("Bookmark_account_ref")), qint64(0));
    QCOMPARE(indexed(QStringLiteral("Bookmark_content_ref")), qint64(1));
    QCOMPARE(indexed(QStringLiteral("Bookmark_feed_date_added")), qint64(1));
    for (const char* column : {"feed_ref", "account_ref"}) {
        QString plan;
        f.store->select(
            QStringLiteral("EXPLAIN QUERY PLAN SELECT id FROM Bookmark WHERE %1 = 1")
                .arg(QLatin1String(column)),
            {},
            [&](sqlite3_stmt* s) {
                plan += QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s, 3)));
            },
            nullptr);
        QVERIFY2(plan.contains(QStringLiteral("USING COVERING INDEX")) ||
                     plan.contains(QStringLiteral("USING INDEX")),
                 qPrintable(plan));
    }
}

// Feeds share the folders' table: an account's folders, or its feeds alone, are found by an index
// that holds the row's kind, the feeds' titles and addresses read from it alone (the sync lists them
// before its first request); a feed looked up by its address still finds it by the address.
void TestStoreIntegrity::anAccountsFoldersAreFoundWithoutItsFeeds_data() {
    QTest::addColumn<QString>("entity");
    QTest::addColumn<bool>("subentities");
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("columns");
    QTest::addColumn<QStringList>("search");
    QTest::addColumn<int>("found");
    const QString listed = QStringLiteral("t0.id, t0.kind, t0.title, t0.folder_id");
    QTest::newRow("the account's groups") << "FeedFolder" << false << "account == $a" << listed
                                          << QStringList{"(account_ref=? AND kind=?)"} << 2;
    QTest::newRow("the account's feeds") << "Feed" << true << "account == $a" << listed
                                         << QStringList{"COVERING INDEX", "(account_ref=? AND kind=?)"} << 3;
    QTest::newRow("a feed by its address") << "Feed" << true << "account == $a AND folder_id == 'u2'"
                                           << "t0.*" << QStringList{"kind=? AND folder_id=?)"} << 1;
    QTest::newRow("any folder by its id") << "Folder" << true << "account == $a AND folder_id == 'u2'"
                                          << "t0.*" << QStringList{"folder_id=?)"} << 1;
}

void TestStoreIntegrity::anAccountsFoldersAreFoundWithoutItsFeeds() {
    QFETCH(QString, entity);
    QFETCH(bool, subentities);
    QFETCH(QString, format);
    QFETCH(QString, columns);
    QFETCH(QStringList, search);
    QFETCH(int, found);
    StoreFixture f(false);
    ManagedObjectContext* c = f.main.get();
    ManagedObject* account = f.insert(c, "Account", {{"title", "A"}});
    ManagedObject* other = f.insert(c, "Account", {{"title", "B"}});
    for (ManagedObject* owner : {account, other}) {
        for (const char* title : {"Group 1", "Group 2"})
            f.insert(c, "FeedFolder", {{"title", title}})->setToOne("account", owner);
        for (const char* url : {"u1", "u2", "u3"})
            f.insert(c, "Feed", {{"title", url}, {"folder_id", url}})->setToOne("account", owner);
    }
    f.insert(c, "SmartFolder", {{"title", "All"}})->setToOne("account", account);
    Error error;
    QVERIFY2(c->save(&error), qPrintable(error.debugDescription()));

    const EntityDescription* described = f.store->model()->entity(entity);
    StoreSqlSchema schema(f.store->model());
    schema.setAlias(QStringLiteral("t0"), described);
    SqlFragment where;
    bool complete = false;
    schema.translateWhere(Predicate::parse(format)->withSubstitutionVariables(
                              {{QStringLiteral("a"), QVariant::fromValue(account->objectID())}}),
                          &where, &complete);
    QVERIFY(complete);
    const QString kinds = PersistentStore::kindFilter(described, subentities, QStringLiteral("t0"));
    const QString sql = QStringLiteral("SELECT %1 FROM %2 t0 WHERE %3(%4)")
                            .arg(columns, PersistentStore::quoted(described->tableName()),
                                 kinds.isEmpty() ? QString() : kinds + QStringLiteral(" AND "), where.sql);
    QString plan;
    int rows = 0;
    QVERIFY(f.store->select(
        QStringLiteral("EXPLAIN QUERY PLAN ") + sql, where.bindings,
        [&](sqlite3_stmt* s) {
            plan += QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s, 3)));
        },
        nullptr));
    QVERIFY(f.store->select(
        sql, where.bindings, [&](sqlite3_stmt*) { ++rows; }, nullptr));
    for (const QString& part : std::as_const(search))
        QVERIFY2(plan.contains(part), qPrintable(plan));
    QCOMPARE(rows, found);
}

// A test over a many-to-many (a smart folder's stories are "ANY folders == %@") reads the row's
// pairs by the pair table's key and each related row by its own: a list of the pairs made for each
// row tested cost a million lists over a large folder. The rows found are the same.
void TestStoreIntegrity::pairsAreReadByTheirKey_data() {
    QTest::addColumn<QString>("format");
    QTest::addColumn<QStringList>("titles");
    QTest::newRow("any is the folder") << "ANY folders == $inbox" << QStringList{"a", "b"};
    QTest::newRow("any folder's title") << "ANY folders.title == 'Later'" << QStringList{"b", "c"};
    QTest::newRow("all folders' titles") << "ALL folders.title == 'Later'" << QStringList{"c", "d"};
    QTest::newRow("count of folders") << "folders.@count == 2" << QStringList{"b"};
    QTest::newRow("subquery") << "SUBQUERY(folders, $f, $f.title BEGINSWITH 'L').@count > 0"
                              << QStringList{"b", "c"};
}

void TestStoreIntegrity::pairsAreReadByTheirKey() {
    QFETCH(QString, format);
    QFETCH(QStringList, titles);
    StoreFixture f(false);
    ManagedObject* inbox = f.insert(f.main.get(), QStringLiteral("Folder"), {{"title", "Inbox"}});
    ManagedObject* later = f.insert(f.main.get(), QStringLiteral("Folder"), {{"title", "Later"}});
    const QHash<QString, QList<ManagedObject*>> foldersOf{
        {"a", {inbox}}, {"b", {inbox, later}}, {"c", {later}}, {"d", {}}};
    for (auto it = foldersOf.cbegin(); it != foldersOf.cend(); ++it) {
        ManagedObject* b = f.insert(f.main.get(), QStringLiteral("Bookmark"), {{"title", it.key()}});
        QVariantList folders;
        for (ManagedObject* folder : it.value())
            folders.append(kvc::wrap(folder));
        b->setValueForKey(folders, QStringLiteral("folders"));
    }
    QVERIFY(f.main->save());
    const PredicatePtr predicate =
        Predicate::parse(format)->withSubstitutionVariables({{QStringLiteral("inbox"), kvc::wrap(inbox)}});

    QStringList found;
    for (ManagedObject* o : f.main->executeFetchRequest([&] {
             FetchRequest request(QStringLiteral("Bookmark"));
             request.setPredicate(predicate);
             return request;
         }()))
        found.append(o->valueForKey(QStringLiteral("title")).toString());
    found.sort();
    QCOMPARE(found, titles);

    StoreSqlSchema schema(f.store->model());
    const EntityDescription* bookmark = f.store->model()->entity(QStringLiteral("Bookmark"));
    schema.setAlias(QStringLiteral("t0"), bookmark);
    SqlFragment where;
    bool complete = false;
    schema.translateWhere(predicate, &where, &complete);
    QVERIFY(complete);
    QString plan;
    QVERIFY(f.store->select(
        QStringLiteral("EXPLAIN QUERY PLAN SELECT t0.id FROM %1 t0 WHERE %2")
            .arg(PersistentStore::quoted(bookmark->tableName()), where.sql),
        where.bindings,
        [&](sqlite3_stmt* s) {
            plan += QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s, 3))) + u'\n';
        },
        nullptr));
    QVERIFY2(!plan.contains(QStringLiteral("LIST SUBQUERY")), qPrintable(plan));
}

namespace {

// Folders, a group of feeds, stories in them and an account; besides, a story paired with a folder
// row that does not exist and a group paired with a folder that is no feed, as only a damaged file
// would hold them. Objects by title.
struct PairedFolders {
    explicit PairedFolders(StoreFixture& f) : f(f) {
        ManagedObjectContext* c = f.main.get();
        for (const char* title : {"Inbox", "Later", "Doomed"})
            add(f.insert(c, "Folder", {{"title", title}}));
        add(f.insert(c, "SmartFolder", {{"title", "News"}}));
        add(f.insert(c, "FeedFolder", {{"title", "Group"}}));
        add(f.insert(c, "Feed", {{"title", "Feed"}}));
        add(f.insert(c, "Account", {{"title", "Account"}}));
        relate(objects["Group"], "feeds", objects["Feed"]);
        const QHash<QString, QStringList> foldersOf{{"a", {"Inbox"}},          {"b", {"Inbox", "Later"}},
                                                    {"c", {"Later", "News", "Doomed"}}, {"d", {}},
                                                    {"e", {"News"}}};
        for (auto it = foldersOf.cbegin(); it != foldersOf.cend(); ++it) {
            ManagedObject* b = add(f.insert(c, "Bookmark", {{"title", it.key()}}));
            for (const QString& folder : it.value())
                relate(b, "folders", objects[folder]);
        }
        relate(add(f.insert(c, "FeedStory", {{"title", "s"}})), "feed", objects["Feed"]);
        if (!c->save())
            qFatal("save");
        doomedRow = objects["Doomed"]->objectID().rowId();
        c->deleteObject(objects.take("Doomed"));
        if (!c->save())
            qFatal("save");
        const ManagedObjectModel* model = f.store->model();
        ghost = ManagedObjectID(model->entity("Folder"), 1000);
        otherKind = ManagedObjectID(model->entity("Feed"), objects["Inbox"]->objectID().rowId());
        pair("Bookmark", "folders", objects["d"]->objectID().rowId(), ghost.rowId());
        pair("FeedFolder", "feeds", objects["Group"]->objectID().rowId(), otherKind.rowId());
    }
    ManagedObject* add(ManagedObject* o) {
        objects.insert(o->valueForKey("title").toString(), o);
        return o;
    }
    void pair(const char* entity, const char* relationship, qint64 owner, qint64 member) {
        const auto* p = f.store->model()->entity(entity)->property(relationship);
        const bool ownerFirst = p->joinColumn == QLatin1String("a");
        QCOMPARE(scalar(connectionOf(f.store),
                        QStringLiteral("INSERT INTO %1 (a, b) VALUES (%2, %3) RETURNING 1")
                            .arg(PersistentStore::quoted(p->joinTable))
                            .arg(ownerFirst ? owner : member)
                            .arg(ownerFirst ? member : owner)),
                 qint64(1));
    }
    // "Inbox" as itself, "Inbox id" as its id; "ghost", "other kind" and "deleted" as ids only.
    QVariant value(const QString& name) const {
        if (name == QLatin1String("ghost"))
            return QVariant::fromValue(ghost);
        if (name == QLatin1String("other kind"))
            return QVariant::fromValue(otherKind);
        if (name == QLatin1String("deleted"))
            return QVariant::fromValue(ManagedObjectID(f.store->model()->entity("Folder"), doomedRow));
        if (name.endsWith(QLatin1String(" id")))
            return QVariant::fromValue(objects.value(name.chopped(3))->objectID());
        return kvc::wrap(objects.value(name));
    }
    StoreFixture& f;
    QHash<QString, ManagedObject*> objects;
    ManagedObjectID ghost, otherKind;
    qint64 doomedRow = 0;
};

} // namespace

// "ANY to-many == object" (a smart folder's stories are "ANY folders == %@") finds the rows paired
// with that object, given as itself or by id, only while it is stored and of the relationship's kinds.
void TestStoreIntegrity::anyIsTheObject_data() {
    QTest::addColumn<QString>("entity");
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("object");
    QTest::addColumn<QStringList>("titles");
    const QStringList all{"a", "b", "c", "d", "e", "s"};
    const auto row = [](const char* name, const char* entity, const char* format, const char* object,
                        const QStringList& titles) {
        QTest::newRow(name) << entity << format << object << titles;
    };
    row("the folder", "Bookmark", "ANY folders == $x", "Inbox", {"a", "b"});
    row("the folder by id", "Bookmark", "ANY folders == $x", "Inbox id", {"a", "b"});
    row("contains", "Bookmark", "folders CONTAINS $x", "Later", {"b", "c"});
    row("in", "Bookmark", "$x IN folders", "Later id", {"b", "c"});
    row("some", "Bookmark", "SOME folders == $x", "Later", {"b", "c"});
    row("the stories only", "FeedStory", "ANY folders == $x", "Inbox", {});
    row("sub-entity's object", "Bookmark", "ANY folders == $x", "News", {"c", "e"});
    row("not any", "Bookmark", "NOT (ANY folders == $x)", "Inbox", {"c", "d", "e", "s"});
    row("none", "Bookmark", "NONE folders == $x", "Inbox id", {"c", "d", "e", "s"});
    row("and", "Bookmark", "ANY folders == $x AND title != 'b'", "Inbox", {"a"});
    row("or", "Bookmark", "ANY folders == $x OR title == 'e'", "Later", {"b", "c", "e"});
    row("object of another hierarchy", "Bookmark", "ANY folders == $x", "Account", {});
    row("not any, another hierarchy", "Bookmark", "NOT (ANY folders == $x)", "Account id", all);
    row("deleted folder", "Bookmark", "ANY folders == $x", "deleted", {});
    row("pair of a missing row", "Bookmark", "ANY folders == $x", "ghost", {});
    row("not any, pair of a missing row", "Bookmark", "NOT (ANY folders == $x)", "ghost", all);
    row("feeds of a group", "FeedFolder", "ANY feeds == $x", "Feed", {"Group"});
    row("pair of a row of another kind", "FeedFolder", "ANY feeds == $x", "other kind", {});
    row("groups of a feed", "Feed", "ANY feedFolders == $x", "Group id", {"Feed"});
    row("through a to-one", "FeedStory", "ANY feed.feedFolders == $x", "Group", {"s"});
    row("in a subquery", "Feed", "SUBQUERY(feedFolders, $g, ANY $g.feeds == $x).@count > 0", "Feed", {"Feed"});
    row("all", "Bookmark", "ALL folders == $x", "Inbox", {"a", "d", "s"});
    row("any other", "Bookmark", "ANY folders != $x", "Inbox", {"b", "c", "e"});
    row("a folder's title", "Bookmark", "ANY folders.title == 'Later'", "", {"b", "c"});
    row("nil", "Bookmark", "ANY folders == nil", "", {});
}

void TestStoreIntegrity::anyIsTheObject() {
    QFETCH(QString, entity);
    QFETCH(QString, format);
    QFETCH(QString, object);
    QFETCH(QStringList, titles);
    StoreFixture f(false);
    PairedFolders folders(f);
    if (QTest::currentTestFailed())
        return;
    PredicatePtr predicate = Predicate::parse(format);
    QVERIFY(predicate);
    if (!object.isEmpty())
        predicate = predicate->withSubstitutionVariables({{QStringLiteral("x"), folders.value(object)}});
    FetchRequest request(entity);
    request.setPredicate(predicate);
    QStringList found;
    for (ManagedObject* o : f.main->executeFetchRequest(request))
        found.append(o->valueForKey(QStringLiteral("title")).toString());
    found.sort();
    QCOMPARE(found, titles);
    QCOMPARE(f.main->countForFetchRequest(request), qint64(titles.size()));
}

// The object compared with is read once for the statement, not once for each row tested.
void TestStoreIntegrity::anyIsTheObjectReadsItOnce_data() {
    QTest::addColumn<QString>("format");
    QTest::newRow("any") << "ANY folders == $x";
    QTest::newRow("contains") << "folders CONTAINS $x";
    QTest::newRow("none") << "NONE folders == $x";
    QTest::newRow("with another test") << "is_archived != YES AND ANY folders == $x";
}

void TestStoreIntegrity::anyIsTheObjectReadsItOnce() {
    QFETCH(QString, format);
    StoreFixture f(false);
    PairedFolders folders(f);
    if (QTest::currentTestFailed())
        return;
    StoreSqlSchema schema(f.store->model());
    const EntityDescription* bookmark = f.store->model()->entity(QStringLiteral("Bookmark"));
    schema.setAlias(QStringLiteral("t0"), bookmark);
    SqlFragment where;
    bool complete = false;
    schema.translateWhere(
        Predicate::parse(format)->withSubstitutionVariables({{QStringLiteral("x"), folders.value("Inbox")}}),
        &where, &complete);
    QVERIFY(complete);
    QString sql = QStringLiteral("SELECT t0.id FROM %1 t0 WHERE %2")
                      .arg(PersistentStore::quoted(bookmark->tableName()), where.sql);
    // The plan as a tree: each step and the step it is part of.
    QHash<int, QPair<int, QString>> steps;
    QVERIFY(f.store->select(
        QStringLiteral("EXPLAIN QUERY PLAN ") + sql, where.bindings,
        [&](sqlite3_stmt* s) {
            steps.insert(sqlite3_column_int(s, 0),
                         {sqlite3_column_int(s, 1),
                          QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s, 3)))});
        },
        nullptr));
    QStringList folderAliases;
    const QRegularExpression folderTable(QStringLiteral("\"Folder\" (?:AS )?(\\w+)"));
    for (auto m = folderTable.globalMatch(sql); m.hasNext();)
        folderAliases.append(m.next().captured(1));
    QVERIFY2(!folderAliases.isEmpty(), qPrintable(sql));
    for (auto it = steps.cbegin(); it != steps.cend(); ++it) {
        bool readsFolder = false;
        for (const QString& alias : std::as_const(folderAliases))
            readsFolder = readsFolder || it->second.contains(QRegularExpression(
                                             QStringLiteral("^(SEARCH|SCAN) %1\\b").arg(alias)));
        if (!readsFolder)
            continue;
        for (int parent = it->first; steps.contains(parent); parent = steps.value(parent).first)
            QVERIFY2(!steps.value(parent).second.startsWith(QStringLiteral("CORRELATED")),
                     qPrintable(QStringLiteral("%1\n%2").arg(sql, it->second)));
    }
}

// A reader connection back in the pool lets its cached pages go (all but the file's first, which
// each read looks at).
void TestStoreIntegrity::idleReadersKeepNoPages() {
    StoreFixture f(false);
    constexpr int Rows = 2000;
    QCOMPARE(writeTokens(f, Rows, 500, true), qint64(Rows)); // a MB read back on a worker's reader
    const qint64 kept = f.store->idleReadersCacheBytes();
    QVERIFY2(kept < 2 * 16384, qPrintable(QStringLiteral("%1 bytes kept").arg(kept)));
}

void TestStoreIntegrity::rowsReadOnAWorkerStandUntilAWrite_data() {
    QTest::addColumn<QString>("between");
    QTest::newRow("nothing") << "nothing";
    QTest::newRow("a save of the row") << "save";
    QTest::newRow("a batch of the row") << "batch";
    QTest::newRow("a save of another row") << "other";
}

// A row a worker read stands for its object only while no write reached the store since: a pass
// of the article list makes objects of rows read a moment before, and a write in between must not
// leave them as they were.
void TestStoreIntegrity::rowsReadOnAWorkerStandUntilAWrite() {
    QFETCH(QString, between);
    StoreFixture f(false);
    ManagedObject* story = f.insert(f.main.get(), "FeedStory", {{"title", "Read"}});
    ManagedObject* other = f.insert(f.main.get(), "FeedStory", {{"title", "Other"}});
    QVERIFY(f.main->save());
    const ManagedObjectID id = story->objectID();

    quint64 stamp = 0;
    QList<RowData> rows;
    std::thread worker([&] {
        stamp = f.store->writeStamp();
        Error error;
        // As the list reads them: the rows of a parent entity, each of its own kind.
        FetchRequest request = fetch("Bookmark", "self IN %@", {QVariant(QVariantList{QVariant::fromValue(id)})});
        request.setIncludesSubentities(true);
        QVERIFY(f.store->readStoredRows(
            [&](BatchReader& reader) { return reader.fetchRows(request, &rows, &error); }, &error));
    });
    worker.join();
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.first().id, id);

    if (between == QLatin1String("save")) {
        story->setValueForKey(QStringLiteral("Written"), QStringLiteral("title"));
        QVERIFY(f.main->save());
    } else if (between == QLatin1String("batch")) {
        BatchRequest request;
        request.update({QStringLiteral("FeedStory"), {}, {id}, {{QStringLiteral("title"), QStringLiteral("Written")}}});
        QVERIFY(f.main->executeBatchRequest(request));
    } else if (between == QLatin1String("other")) {
        other->setValueForKey(QStringLiteral("Moved"), QStringLiteral("title"));
        QVERIFY(f.main->save());
    }
    // A context of its own, as the list's after a start: the row is not registered there yet.
    ManagedObjectContext fresh(ManagedObjectContext::ConcurrencyType::MainQueue);
    fresh.setPersistentStoreCoordinator(f.coordinator.get());
    ManagedObject* o = fresh.registerStoredRow(rows.first(), stamp);
    QCOMPARE(o->objectID(), id);
    const bool written = between != QLatin1String("nothing");
    // Made from the row, with no read of the store; else a fault, read when first touched.
    QCOMPARE(o->isFault(), written);
    const bool expectWritten = between == QLatin1String("save") || between == QLatin1String("batch");
    QCOMPARE(o->valueForKey(QStringLiteral("title")).toString(),
             expectWritten ? QStringLiteral("Written") : QStringLiteral("Read"));
}

QTEST_MAIN(TestStoreIntegrity)
#include "tst_storeintegrity.moc"

namespace {

// How the store keeps one content's preview: "text", "null" or "blob" (a mark), with its length.
QString storedPreview(PersistentStore* store, qint64 rowId) {
    QString out;
    store->select(
        QStringLiteral("SELECT typeof(preview_text), length(preview_text) FROM Content WHERE id = ?"), {rowId},
        [&](sqlite3_stmt* s) {
            out = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
            if (sqlite3_column_type(s, 1) != SQLITE_NULL)
                out += QLatin1Char(' ') + QString::number(sqlite3_column_int64(s, 1));
        },
        nullptr);
    return out;
}

// A story with its content as the feeds' sync writes it (a batch) or as the article's own object
// does (a save); the content's id.
ManagedObjectID storeStory(StoreFixture& f, const QVariant& html, const QVariant& preview, bool batch) {
    if (batch) {
        BatchRequest request;
        const ManagedObjectID story = BatchRequest::newObjectID(f.main.get(), "FeedStory");
        const ManagedObjectID content = BatchRequest::newObjectID(f.main.get(), "Content");
        request.insert(content, {{"html", html}, {"preview_text", preview}, {"bookmark", QVariant::fromValue(story)}});
        request.insert(story, {{"title", "Story"}, {"content", QVariant::fromValue(content)}});
        return f.main->executeBatchRequest(request) ? content : ManagedObjectID();
    }
    ManagedObject* content = f.insert(f.main.get(), "Content", {{"html", html}, {"preview_text", preview}});
    f.insert(f.main.get(), "FeedStory", {{"title", "Story"}})->setToOne(QStringLiteral("content"), content);
    return f.main->save() ? content->objectID() : ManagedObjectID();
}

// Everything that reads a content's preview, each as "how: value": the content's row, the story's
// preview through its content, a dictionary of it, and the fetches a search asks for.
QStringList previewReads(StoreFixture& f, const QString& word) {
    QStringList out;
    const QList<ManagedObject*> contents = f.main->executeFetchRequest(FetchRequest("Content"));
    for (ManagedObject* c : contents)
        out.append(QStringLiteral("row: ") + c->valueForKey(QStringLiteral("preview_text")).toString() +
                   (c->valueForKey(QStringLiteral("preview_text")).isNull() ? QStringLiteral(" (nil)") : QString()));
    FetchRequest dictionaries("Content");
    dictionaries.setResultType(FetchRequest::ResultType::Dictionary);
    dictionaries.setPropertiesToFetch({QStringLiteral("preview_text")});
    for (const QVariantMap& row : f.main->executeFetchRequestForDictionaries(dictionaries))
        out.append(QStringLiteral("dictionary: ") + row.value(QStringLiteral("preview_text")).toString());
    out.append(QStringLiteral("contents found: %1")
                   .arg(f.main->countForFetchRequest(fetch("Content", "preview_text CONTAINS[cd] %@", {word}))));
    out.append(QStringLiteral("stories found: %1")
                   .arg(f.main
                            ->executeFetchRequest(
                                fetch("FeedStory", "content.preview_text CONTAINS[cd] %@", {word}))
                            .size()));
    FetchRequest equal("FeedStory");
    equal.setPredicate(Predicate::parse(QStringLiteral("content.preview_text == %@"),
                                         {contents.isEmpty() ? QVariant() : contents.first()->valueForKey(QStringLiteral("preview_text"))}));
    out.append(QStringLiteral("stories equal: %1").arg(f.main->countForFetchRequest(equal)));
    return out;
}

} // namespace

// A preview that is what the program cuts from the content's html is kept as a mark, not a second
// copy of the text; any other preview is kept as it is. Every read, predicate and search gives
// what was written, after the store was opened again too.
void TestStoreIntegrity::previewCutFromItsHtmlIsKeptAsAMark_data() {
    QTest::addColumn<QVariant>("html");
    QTest::addColumn<QVariant>("preview");
    QTest::addColumn<QString>("word"); // searched for
    QTest::addColumn<int>("found");
    QTest::addColumn<QString>("stored");
    const QString html = QStringLiteral("<p>Caf\u00e9 &amp; <b>bar</b></p>\n<p>The   second \U0001F600 line</p>");
    const QString cut = Bookmark::previewTextFromHtml(html);
    const QString ledByFeff = QChar(0xFEFF) + QStringLiteral("Caf\u00e9 <b>bar</b>");
    const QVariant nil;
    for (const bool batch : {false, true}) {
        const char* how = batch ? "batch" : "save";
        QTest::addRow("%s: cut from its html", how) << QVariant(html) << QVariant(cut) << "cafe & BAR" << 1 << "blob 0";
        QTest::addRow("%s: cut from its html, a word not in it", how)
            << QVariant(html) << QVariant(cut) << "<b>" << 0 << "blob 0";
        QTest::addRow("%s: a description of its own", how)
            << QVariant(html) << QVariant(QStringLiteral("A bookmark's own note")) << "NOTE" << 1 << "text 21";
        QTest::addRow("%s: no html", how)
            << nil << QVariant(QStringLiteral("Only a note")) << "only" << 1 << "text 11";
        QTest::addRow("%s: no preview", how) << QVariant(html) << nil << "cafe" << 0 << "null";
        QTest::addRow("%s: both empty", how)
            << QVariant(QStringLiteral("")) << QVariant(QStringLiteral("")) << "x" << 0 << "blob 0";
        QTest::addRow("%s: the html itself", how) << QVariant(html) << QVariant(html) << "<b>" << 1
                                                  << QStringLiteral("text %1").arg(html.toUcs4().size());
        // A leading U+FEFF is a character of the preview, no byte-order mark, in the store too.
        QTest::addRow("%s: cut led by U+FEFF", how)
            << QVariant(ledByFeff) << QVariant(Bookmark::previewTextFromHtml(ledByFeff))
            << QChar(0xFEFF) + QStringLiteral("cafe") << 1 << "blob 0";
    }
}

void TestStoreIntegrity::previewCutFromItsHtmlIsKeptAsAMark() {
    QFETCH(QVariant, html);
    QFETCH(QVariant, preview);
    QFETCH(QString, word);
    QFETCH(int, found);
    QFETCH(QString, stored);
    const bool batch = QString::fromLatin1(QTest::currentDataTag()).startsWith(QLatin1String("batch"));
    StoreFixture f(false);
    const ManagedObjectID content = storeStory(f, html, preview, batch);
    QVERIFY(!content.isNull());
    QCOMPARE(storedPreview(f.store, content.rowId()), stored);
    const QStringList expected{
        QStringLiteral("row: ") + (preview.isNull() ? QStringLiteral(" (nil)") : preview.toString()),
        QStringLiteral("dictionary: ") + preview.toString(),
        QStringLiteral("contents found: %1").arg(found),
        QStringLiteral("stories found: %1").arg(found),
        QStringLiteral("stories equal: 1"),
    };
    QCOMPARE(previewReads(f, word), expected); // the context's objects
    f.open();
    QCOMPARE(previewReads(f, word), expected); // the rows read again
}

// A preview kept as a mark stays what it was when only its html changes (in a save or a batch):
// it is then kept as its text. One set to the cut of the html it goes with becomes a mark in a save.
void TestStoreIntegrity::previewKeepsItsTextWhenItsHtmlChanges_data() {
    QTest::addColumn<bool>("batch");
    QTest::addColumn<QVariant>("html");    // the new html, or nil to leave it
    QTest::addColumn<QVariant>("preview"); // the new preview, or nil to leave it
    QTest::addColumn<QString>("read");
    QTest::addColumn<QString>("stored");
    const QString before = QStringLiteral("<p>Before</p>"), after = QStringLiteral("<p>After &lt;it&gt;</p>");
    const QString cutBefore = Bookmark::previewTextFromHtml(before), cutAfter = Bookmark::previewTextFromHtml(after);
    const QString keptBefore = QStringLiteral("text %1").arg(cutBefore.size());
    const QVariant nil;
    QTest::newRow("save: the html") << false << QVariant(after) << nil << cutBefore << keptBefore;
    QTest::newRow("save: both, cut") << false << QVariant(after) << QVariant(cutAfter) << cutAfter << "blob 0";
    QTest::newRow("save: the preview, its own") << false << nil << QVariant(QStringLiteral("Note")) << "Note"
                                                << "text 4";
    QTest::newRow("save: the preview, cut again") << false << nil << QVariant(cutBefore) << cutBefore << "blob 0";
    QTest::newRow("batch: the html") << true << QVariant(after) << nil << cutBefore << keptBefore;
    QTest::newRow("batch: both, cut") << true << QVariant(after) << QVariant(cutAfter) << cutAfter
                                      << QStringLiteral("text %1").arg(cutAfter.size());
    QTest::newRow("batch: the preview, its own") << true << nil << QVariant(QStringLiteral("Note")) << "Note"
                                                 << "text 4";
}

void TestStoreIntegrity::previewKeepsItsTextWhenItsHtmlChanges() {
    QFETCH(bool, batch);
    QFETCH(QVariant, html);
    QFETCH(QVariant, preview);
    QFETCH(QString, read);
    QFETCH(QString, stored);
    StoreFixture f(false);
    const QString before = QStringLiteral("<p>Before</p>");
    // The store's first form: the preview cut from the html, or a note for the row that sets it
    // back to the cut.
    const bool cutAgain = QString::fromLatin1(QTest::currentDataTag()).endsWith(QLatin1String("cut again"));
    const ManagedObjectID id =
        storeStory(f, before, cutAgain ? QStringLiteral("Note") : Bookmark::previewTextFromHtml(before), false);
    QCOMPARE(storedPreview(f.store, id.rowId()), cutAgain ? QStringLiteral("text 4") : QStringLiteral("blob 0"));
    QVariantMap values;
    if (!html.isNull())
        values.insert(QStringLiteral("html"), html);
    if (!preview.isNull())
        values.insert(QStringLiteral("preview_text"), preview);
    if (batch) {
        BatchRequest request;
        request.update({QStringLiteral("Content"), nullptr, {id}, values});
        QVERIFY(f.main->executeBatchRequest(request));
    } else {
        ManagedObject* content = f.main->existingObjectWithID(id);
        QVERIFY(content);
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            content->setValueForKey(it.value(), it.key());
        QVERIFY(f.main->save());
    }
    QCOMPARE(storedPreview(f.store, id.rowId()), stored);
    f.open();
    const QList<ManagedObject*> contents = f.main->executeFetchRequest(FetchRequest("Content"));
    QCOMPARE(contents.size(), 1);
    QCOMPARE(contents.first()->valueForKey(QStringLiteral("preview_text")).toString(), read);
    QCOMPARE(contents.first()->valueForKey(QStringLiteral("html")).toString(),
             html.isNull() ? before : html.toString());
    QCOMPARE(f.main->countForFetchRequest(fetch("FeedStory", "content.preview_text == %@", {read})), qint64(1));
}

// A store written before previews were kept as marks holds each as its text: it opens and reads as
// it did, searches find the same stories, and a story written now beside them is kept as a mark.
void TestStoreIntegrity::storedPreviewTextsReadAsBefore() {
    StoreFixture f(false);
    const QString html = QStringLiteral("<p>Old &amp; <i>kept</i></p>");
    const QString cut = Bookmark::previewTextFromHtml(html);
    const ManagedObjectID old = storeStory(f, html, cut, true);
    // As the store had kept it: the text itself.
    QVERIFY(f.store->select(QStringLiteral("UPDATE Content SET preview_text = ? WHERE id = ?"), {cut, old.rowId()},
                            [](sqlite3_stmt*) {}, nullptr));
    QCOMPARE(storedPreview(f.store, old.rowId()), QStringLiteral("text %1").arg(cut.size()));
    f.main.reset();
    f.coordinator.reset();
    f.open();
    const ManagedObjectID now = storeStory(f, html, cut, true);
    QCOMPARE(storedPreview(f.store, now.rowId()), QStringLiteral("blob 0"));
    QCOMPARE(storedPreview(f.store, old.rowId()), QStringLiteral("text %1").arg(cut.size()));
    const QList<ManagedObject*> contents = f.main->executeFetchRequest(FetchRequest("Content"));
    QCOMPARE(values(contents, QStringLiteral("preview_text")), QStringList({cut, cut}));
    QCOMPARE(f.main->countForFetchRequest(fetch("FeedStory", "content.preview_text CONTAINS[cd] %@", {"OLD & KEPT"})),
             qint64(2));
}

// A story's address that is its id too (as a feed's stories have) is kept as a mark; reads and
// searches give it as written, and a later change of the id alone (in a save or a batch) leaves it.
void TestStoreIntegrity::addressThatIsTheIdIsKeptAsAMark_data() {
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<int>("newId"); // 0: kept, 1: changed in a save, 2: in a batch
    const QString link = QStringLiteral("https://example.com/story/1?x=\u00e9");
    for (int newId : {0, 1, 2}) {
        const char* how = newId == 0 ? "" : newId == 1 ? ", id changed in a save" : ", id changed in a batch";
        QTest::addRow("the same%s", how) << link << link << (newId ? QStringLiteral("text 31") : QStringLiteral("blob 0")) << newId;
        QTest::addRow("an id of its own%s", how) << "12345" << link << "text 31" << newId;
    }
}

void TestStoreIntegrity::addressThatIsTheIdIsKeptAsAMark() {
    QFETCH(QString, id);
    QFETCH(QString, url);
    QFETCH(QString, stored);
    QFETCH(int, newId);
    StoreFixture f(false);
    ManagedObject* story = f.insert(f.main.get(), "FeedStory", {{"bookmark_id", id}, {"url", url}, {"title", "A"}});
    QVERIFY(f.main->save());
    const ManagedObjectID storyID = story->objectID();
    const QString finalId = newId ? QStringLiteral("server-7") : id;
    if (newId == 1) {
        story->setValueForKey(finalId, QStringLiteral("bookmark_id"));
        QVERIFY(f.main->save());
    } else if (newId == 2) {
        BatchRequest request;
        request.update({QStringLiteral("Bookmark"), nullptr, {storyID}, {{QStringLiteral("bookmark_id"), finalId}}});
        QVERIFY(f.main->executeBatchRequest(request));
    }
    QString form;
    f.store->select(
        QStringLiteral("SELECT typeof(url) || ' ' || length(url) FROM Bookmark WHERE id = ?"), {storyID.rowId()},
        [&](sqlite3_stmt* s) { form = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s, 0))); },
        nullptr);
    QCOMPARE(form, stored);
    f.open();
    const QList<ManagedObject*> stories = f.main->executeFetchRequest(FetchRequest("FeedStory"));
    QCOMPARE(stories.size(), 1);
    QCOMPARE(stories.first()->valueForKey(QStringLiteral("url")).toString(), url);
    QCOMPARE(stories.first()->valueForKey(QStringLiteral("bookmark_id")).toString(), finalId);
    QCOMPARE(f.main->countForFetchRequest(fetch("Bookmark", "url == %@", {url})), qint64(1));
    QCOMPARE(f.main->countForFetchRequest(fetch("Bookmark", "url CONTAINS[cd] %@", {"STORY/1?X=E"})), qint64(1));
    QCOMPARE(f.main->countForFetchRequest(fetch("Bookmark", "bookmark_id == %@", {finalId})), qint64(1));
}

namespace {

int summariesMade = 0;

QString summaryOf(const QString& text) {
    ++summariesMade;
    return text.left(5).toUpper();
}

} // namespace

// A text kept as a mark of what its source makes is made when it is first read, not as its row is
// read, and from the source as the row held it, though the source was set anew since; a mark of the
// source itself shares it. After a save and a new read the texts are the same.
void TestStoreIntegrity::derivedTextIsMadeWhenFirstRead_data() {
    QTest::addColumn<bool>("byId");          // each row read by its object's fault, else by one fetch
    QTest::addColumn<bool>("sourceChanged"); // the source set anew before the texts are read
    QTest::newRow("fetch") << false << false;
    QTest::newRow("fault") << true << false;
    QTest::newRow("fetch, source set anew") << false << true;
    QTest::newRow("fault, source set anew") << true << true;
}

void TestStoreIntegrity::derivedTextIsMadeWhenFirstRead() {
    QFETCH(bool, byId);
    QFETCH(bool, sourceChanged);
    auto model = std::make_shared<ManagedObjectModel>();
    model->addEntity("Note", {},
                     {{"text", AttributeType::String, {}},
                      {"summary", AttributeType::String, {}},
                      {"copy", AttributeType::String, {}}},
                     {});
    model->addDerivedText("Note", "summary", "text", &summaryOf);
    model->addDerivedText("Note", "copy", "text");
    model->finish();
    StoreFixture f(false, model);
    const QStringList texts{"first note", "second note", "third note", "fourth note"};
    // The last note's summary and copy are its own, kept as they are.
    const QStringList summaries{summaryOf(texts.at(0)), summaryOf(texts.at(1)), summaryOf(texts.at(2)),
                                "Own"};
    const QStringList copies{texts.at(0), texts.at(1), texts.at(2), "its own copy"};
    QList<ManagedObject*> written;
    for (int i = 0; i < texts.size(); ++i)
        written.append(
            f.insert(f.main.get(), "Note",
                     {{"text", texts.at(i)}, {"summary", summaries.at(i)}, {"copy", copies.at(i)}}));
    QVERIFY(f.main->save());
    QList<ManagedObjectID> ids;
    for (ManagedObject* o : std::as_const(written))
        ids.append(o->objectID());
    QString form;
    f.store->select(
        QStringLiteral("SELECT group_concat(typeof(summary) || ' ' || typeof(copy), ', ') FROM Note"), {},
        [&](sqlite3_stmt* s) {
            form = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
        },
        nullptr);
    QCOMPARE(form, QStringLiteral("blob blob, blob blob, blob blob, text text"));

    // Read twice: as written, and after the source set anew (when it is) was saved.
    for (const bool again : {false, true}) {
        f.open();
        summariesMade = 0;
        if (!byId)
            QCOMPARE(f.main->executeFetchRequest(FetchRequest("Note")).size(), texts.size());
        QList<ManagedObject*> notes;
        for (const ManagedObjectID& id : std::as_const(ids))
            notes.append(f.main->objectWithID(id));
        const bool saved = sourceChanged && again;
        QCOMPARE(values(notes, QStringLiteral("text")),
                 saved ? QStringList(texts.size(), QStringLiteral("set anew")) : texts);
        QCOMPARE(summariesMade, 0);
        if (sourceChanged && !again)
            for (ManagedObject* note : std::as_const(notes))
                note->setValueForKey(QStringLiteral("set anew"), QStringLiteral("text"));
        QCOMPARE(values(notes, QStringLiteral("summary")), summaries);
        QCOMPARE(values(notes, QStringLiteral("copy")), copies);
        QCOMPARE(values(notes, QStringLiteral("summary")), summaries);
        // Once each; the saved ones were kept as the texts they stood for.
        QCOMPARE(summariesMade, saved ? 0 : 3);
        if (sourceChanged && !again)
            QVERIFY(f.main->save());
    }
}
