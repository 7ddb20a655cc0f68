// The object store against hand-written SQL on the same schema: inserting 100,000 bookmarks in one
// save, fetching 10,000 of them by id, and counting the unread stories of every feed.
#include "ManagedObjectContext.h"
#include "PersistentStoreCoordinator.h"
#include "SkimlarkModel.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <cstdio>
#include <functional>
#include <sqlite3.h>

namespace {

// Spread over 100 feeds these make 1,000 stories each. The feed of a story is its number modulo
// Feeds, so both sides of the benchmark hold the same distribution.
constexpr int Bookmarks = 100000;
constexpr int Feeds = 100;
constexpr int Wanted = 10000;
constexpr int Repeats = 5;

// One story in plain Qt types, the shared input of insertOurs and insertBaseline. The feed is an
// index from 0 to 99; the baseline's row ids start at 1, so it stores feed + 1.
struct Story {
    QString bookmarkId, title, url, author;
    QDateTime added;
    bool archived;
    double progress;
    int feed;
};

// The list depends on nothing but the index, so each round and both sides insert equal data. Story
// 7, for example, is dated 420 seconds after the base, is not archived (7 % 3 is 1), has progress
// 0.7 and belongs to feed 7. Every third story from 0 on is archived: 33,334 of them, which leaves
// 66,666 unread.
QList<Story> makeStories() {
    QList<Story> stories;
    stories.reserve(Bookmarks);
    const QDateTime base = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
    for (int i = 0; i < Bookmarks; ++i)
        stories.append(
            {QStringLiteral("https://example.com/story/%1").arg(i), QStringLiteral("Story number %1").arg(i),
             QStringLiteral("https://example.com/story/%1").arg(i), QStringLiteral("Author %1").arg(i % 37),
             base.addSecs(i * 60), i % 3 == 0, double(i % 10) / 10.0, i % Feeds});
    return stories;
}

double seconds(const std::function<void()>& work) {
    QElapsedTimer timer;
    timer.start();
    work();
    return double(timer.nsecsElapsed()) / 1e9;
}

// Runs the work five times and keeps the fastest time. The work has to reset whatever it
// accumulates, since its variables live on from one repeat to the next.
double best(const std::function<void()>& work) {
    double fastest = 1e9;
    for (int i = 0; i < Repeats; ++i)
        fastest = std::min(fastest, seconds(work));
    return fastest;
}

// An ordinary function and not an assert, so the calls written inside its argument (opening,
// saving, stepping) also run in a build with NDEBUG.
void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "benchmark step failed: %s\n", what);
        std::exit(2);
    }
}

// The ratio is ours over the baseline: 0.3 s against 0.2 s prints 1.50, so a figure above 1 means
// the object store was slower.
void report(const char* name, double ours, double baseline) {
    std::printf("%s: ours=%.4f baseline=%.4f ratio=%.2f\n", name, ours, baseline, ours / baseline);
}

// Our side: the program's model in a file store.
struct Ours {
    // Declared before the context that points at it: members are destroyed in reverse order, so
    // the context goes first. open() keeps the same order by resetting the context before it
    // replaces the coordinator.
    std::unique_ptr<PersistentStoreCoordinator> coordinator;
    std::unique_ptr<ManagedObjectContext> context;
    // Kept as an id and not as an object, because freshContext() replaces the context the account
    // was inserted in.
    ManagedObjectID account;

    explicit Ours(const QString& path) { open(path); }
    void open(const QString& path) {
        context.reset();
        coordinator = std::make_unique<PersistentStoreCoordinator>(SkimlarkModel::sharedModel());
        Error error;
        check(coordinator->addPersistentStoreWithType(PersistentStore::SQLiteStoreType, path, &error),
              "open store");
        context = std::make_unique<ManagedObjectContext>(ManagedObjectContext::ConcurrencyType::MainQueue);
        context->setPersistentStoreCoordinator(coordinator.get());
    }
    // A new context over the same store, so fetches build their objects afresh.
    void freshContext() {
        context = std::make_unique<ManagedObjectContext>(ManagedObjectContext::ConcurrencyType::MainQueue);
        context->setPersistentStoreCoordinator(coordinator.get());
    }
};

// The baseline: the same file layout (made by the store), written and read with plain SQLite.
struct Baseline {
    sqlite3* db = nullptr;
    explicit Baseline(const QString& path) {
        {
            // The coordinator lives only in this block: it creates the tables and is gone before
            // plain SQLite opens the same file.
            PersistentStoreCoordinator schema(SkimlarkModel::sharedModel());
            check(schema.addPersistentStoreWithType(PersistentStore::SQLiteStoreType, path, nullptr),
                  "baseline schema");
        }
        check(sqlite3_open(path.toUtf8().constData(), &db) == SQLITE_OK, "baseline open");
        // The synchronous setting belongs to a connection and not to the file, so it has to be
        // given on this one. Together with the write-ahead log it lets a commit finish without
        // syncing the log to disk.
        sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
    }
    // sqlite3_close refuses to close while a prepared statement is left, so the users of prepare()
    // finalize theirs before the baseline is destroyed.
    ~Baseline() { sqlite3_close(db); }
    // The caller owns the statement and finalizes it. SQL that does not compile ends the benchmark
    // here.
    sqlite3_stmt* prepare(const char* sql) {
        sqlite3_stmt* s = nullptr;
        check(sqlite3_prepare_v2(db, sql, -1, &s, nullptr) == SQLITE_OK, sqlite3_errmsg(db));
        return s;
    }
    static void text(sqlite3_stmt* s, int i, const QString& v) {
        // The length is given in bytes, two for each UTF-16 unit. SQLITE_TRANSIENT makes SQLite
        // take its own copy, which is needed because callers pass temporary strings that are gone
        // before the statement is stepped.
        sqlite3_bind_text16(s, i, v.utf16(), int(v.size() * 2), SQLITE_TRANSIENT);
    }
};

// Builds the whole object graph in the context and writes it with a single save, the counterpart
// of the baseline's single transaction. The time therefore covers creating the objects and setting
// their values as well as the SQL.
void insertOurs(Ours& ours, const QList<Story>& stories) {
    ManagedObjectContext* c = ours.context.get();
    ManagedObject* account = c->insertNewObjectForEntityForName(QStringLiteral("Account"));
    account->setValueForKey(QStringLiteral("localrss"), QStringLiteral("service"));
    QList<ManagedObject*> feeds;
    for (int f = 0; f < Feeds; ++f) {
        ManagedObject* feed = c->insertNewObjectForEntityForName(QStringLiteral("Feed"));
        // setValueForKey takes the value first and the key second.
        feed->setValueForKey(QStringLiteral("https://example.com/feed/%1").arg(f),
                             QStringLiteral("folder_id"));
        feed->setToOne(QStringLiteral("account"), account);
        feeds.append(feed);
    }
    for (const Story& s : stories) {
        ManagedObject* o = c->insertNewObjectForEntityForName(QStringLiteral("FeedStory"));
        o->setValueForKey(s.bookmarkId, QStringLiteral("bookmark_id"));
        o->setValueForKey(s.title, QStringLiteral("title"));
        o->setValueForKey(s.url, QStringLiteral("url"));
        o->setValueForKey(s.author, QStringLiteral("author"));
        o->setValueForKey(s.added, QStringLiteral("date_added"));
        o->setValueForKey(s.archived, QStringLiteral("is_archived"));
        o->setValueForKey(s.progress, QStringLiteral("progress"));
        o->setToOne(QStringLiteral("account"), account);
        o->setToOne(QStringLiteral("feed"), feeds.at(s.feed));
    }
    check(c->save(), "our save");
    ours.account = account->objectID();
}

// Assigns the row ids by hand: account 1, feeds 1 to 100, stories 1 to 100,000. The references
// between the tables are written from those numbers, so no id has to be read back.
void insertBaseline(Baseline& b, const QList<Story>& stories) {
    const auto model = SkimlarkModel::sharedModel();
    const int storyKind = model->entity(QStringLiteral("FeedStory"))->kind();
    // One transaction around all the inserts; without it each step would commit on its own and the
    // commits would dominate the time.
    sqlite3_exec(b.db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* account =
        b.prepare("INSERT INTO Account (id, kind, service, is_expanded, pos, last_sync_keep_index) "
                  "VALUES (1, 0, 'localrss', 0, 0, 0)");
    sqlite3_step(account);
    sqlite3_finalize(account);
    sqlite3_stmt* feed = b.prepare("INSERT INTO Folder (id, kind, folder_id, pos, is_expanded, account_ref) "
                                   "VALUES (?, 3, ?, 0, 0, 1)");
    for (int f = 0; f < Feeds; ++f) {
        sqlite3_bind_int64(feed, 1, f + 1);
        Baseline::text(feed, 2, QStringLiteral("https://example.com/feed/%1").arg(f));
        sqlite3_step(feed);
        sqlite3_reset(feed);
    }
    sqlite3_finalize(feed);
    // Every column of the story, as the store writes them.
    sqlite3_stmt* insert =
        b.prepare("INSERT INTO Bookmark (id, kind, bookmark_id, date_added, date_updated, is_archived, "
                  "is_favorited, is_shared, "
                  "is_opened, tags, title, url, bookmark_hash, progress, account_ref, content_ref, author, "
                  "permalink, feed_ref) "
                  "VALUES (?, ?, ?, ?, NULL, ?, 0, 0, 0, NULL, ?, ?, NULL, ?, 1, NULL, ?, NULL, ?)");
    // The statement has ten parameters for nineteen columns, the rest being constants, so the bind
    // numbers below follow the question marks and not the columns: parameter 5 is is_archived, the
    // sixth column.
    qint64 id = 0;
    for (const Story& s : stories) {
        sqlite3_bind_int64(insert, 1, ++id);
        sqlite3_bind_int(insert, 2, storyKind);
        Baseline::text(insert, 3, s.bookmarkId);
        // Dates are stored as seconds since 1970 in a floating-point column; the fetch below
        // multiplies by 1000 to get milliseconds back.
        sqlite3_bind_double(insert, 4, double(s.added.toMSecsSinceEpoch()) / 1000.0);
        sqlite3_bind_int(insert, 5, s.archived);
        Baseline::text(insert, 6, s.title);
        Baseline::text(insert, 7, s.url);
        sqlite3_bind_double(insert, 8, s.progress);
        Baseline::text(insert, 9, s.author);
        sqlite3_bind_int64(insert, 10, s.feed + 1);
        check(sqlite3_step(insert) == SQLITE_DONE, sqlite3_errmsg(b.db));
        // A reset keeps the old bindings, which is harmless as each of the ten is bound again for
        // the next story.
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    check(sqlite3_exec(b.db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK, "baseline commit");
}

// Steps through the stories by 7919, which shares no factor with 100,000, so the 10,000 ids are
// all different and scattered: 0, 7919, 15838 and, after wrapping, 2947 for i = 13. A repeated id
// would match one row only and break the fetch counts checked in main.
QVariantList wantedIds() {
    QVariantList ids;
    for (int i = 0; i < Wanted; ++i)
        ids.append(QStringLiteral("https://example.com/story/%1").arg((i * 7919) % Bookmarks));
    return ids;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Declared before the stores, so it is destroyed after them and the folder is removed once
    // their files are closed.
    QTemporaryDir dir;
    const QList<Story> stories = makeStories();

    // Each insert round writes into fresh files; the fastest round counts, as for the other measures,
    // so one slow moment of a busy machine does not decide the figure. The last round's files are read below.
    constexpr int InsertRounds = 3;
    std::unique_ptr<Ours> oursStore;
    std::unique_ptr<Baseline> baselineStore;
    double insertBaselineTime = 1e9, insertOursTime = 1e9;
    for (int round = 0; round < InsertRounds; ++round) {
        // Closes the previous round's stores before new files are made. Creating the schema
        // happens here too, outside the timed inserts.
        oursStore.reset();
        baselineStore.reset();
        oursStore = std::make_unique<Ours>(dir.filePath(QStringLiteral("ours-%1.storedata").arg(round)));
        baselineStore =
            std::make_unique<Baseline>(dir.filePath(QStringLiteral("baseline-%1.storedata").arg(round)));
        // The baseline goes first: the second writer finds the file system warmed up.
        insertBaselineTime =
            std::min(insertBaselineTime, seconds([&] { insertBaseline(*baselineStore, stories); }));
        insertOursTime = std::min(insertOursTime, seconds([&] { insertOurs(*oursStore, stories); }));
    }
    Ours& ours = *oursStore;
    Baseline& baseline = *baselineStore;

    const QVariantList ids = wantedIds();
    // Asks for Bookmark although the rows were inserted as FeedStory: the request has to include
    // the derived entity, which the count check after it confirms.
    FetchRequest byIds(QStringLiteral("Bookmark"));
    int fetched = 0;
    const double fetchOurs = best([&] {
        ours.freshContext();
        // The account is looked up again in each repeat, as the predicate must refer to an object
        // of the context that runs the fetch.
        ManagedObject* account = ours.context->objectWithID(ours.account);
        byIds.setPredicate(Predicate::parse(QStringLiteral("account == %@ AND bookmark_id IN %@"),
                                            {kvc::wrap(account), ids}));
        fetched = int(ours.context->executeFetchRequest(byIds).size());
    });
    check(fetched == Wanted, "our fetch count");
    int baselineFetched = 0;
    const double fetchBaseline = best([&] {
        // Writes one question mark per id, so the statement takes 10,001 parameters with the
        // account. A SQLite built with a lower limit fails in prepare(). Building the text is part
        // of the measured time, like parsing the predicate on our side.
        QString sql = QStringLiteral(
            "SELECT t0.id, t0.kind, t0.bookmark_id, t0.date_added, t0.date_updated, "
            "t0.is_archived, t0.is_favorited, t0.is_shared, t0.is_opened, t0.tags, t0.title, "
            "t0.url, t0.bookmark_hash, t0.progress, t0.account_ref, t0.content_ref, t0.author, "
            "t0.permalink, t0.feed_ref FROM Bookmark t0 WHERE t0.account_ref = ? AND "
            "t0.bookmark_id IN (");
        for (int i = 0; i < ids.size(); ++i)
            sql += i ? QStringLiteral(",?") : QStringLiteral("?");
        sql += QLatin1Char(')');
        sqlite3_stmt* s = baseline.prepare(sql.toUtf8().constData());
        sqlite3_bind_int64(s, 1, 1);
        // Parameter 1 is the account, so the ids start at 2.
        for (int i = 0; i < ids.size(); ++i)
            Baseline::text(s, i + 2, ids.at(i).toString());
        // Each row is turned into Qt strings and dates, so that the baseline also pays for usable
        // values and not just for stepping.
        struct Row {
            qint64 id;
            QString bookmarkId, title, url, author;
            QDateTime added;
            bool archived;
            double progress;
            qint64 feed;
        };
        QList<Row> rows;
        auto text = [&](int c) {
            return QString(reinterpret_cast<const QChar*>(sqlite3_column_text16(s, c)),
                           sqlite3_column_bytes16(s, c) / 2);
        };
        // Result columns count from 0, unlike parameters: 2 is bookmark_id, 10 the title, 11 the
        // url, 16 the author and 18 the feed.
        while (sqlite3_step(s) == SQLITE_ROW)
            rows.append({sqlite3_column_int64(s, 0), text(2), text(10), text(11), text(16),
                         QDateTime::fromMSecsSinceEpoch(qint64(sqlite3_column_double(s, 3) * 1000), Qt::UTC),
                         sqlite3_column_int(s, 5) != 0, sqlite3_column_double(s, 13),
                         sqlite3_column_int64(s, 18)});
        sqlite3_finalize(s);
        baselineFetched = int(rows.size());
    });
    check(baselineFetched == Wanted, "baseline fetch count");

    FetchRequest unread(QStringLiteral("Feed"));
    // The count's argument is cut out of a parsed predicate: its left side is the SUBQUERY with
    // @count, and collection() takes the SUBQUERY itself, which count: is then applied to. The
    // comparison with 0 only makes the text a complete predicate and is dropped.
    unread.setPropertiesToFetch(
        {ExpressionDescription{QStringLiteral("feed"), Expression::evaluatedObject(), 0},
         ExpressionDescription{
             QStringLiteral("bookmarkCount"),
             Expression::function(
                 QStringLiteral("count:"),
                 {Predicate::parse(
                      QStringLiteral("SUBQUERY(stories, $story, $story.is_archived == NO).@count == 0"))
                      ->leftExpression()
                      ->collection()}),
             QMetaType::LongLong}});
    qint64 ourTotal = 0;
    const double countOurs = best([&] {
        // Without this the five repeats would add up to 333,330 instead of 66,666.
        ourTotal = 0;
        for (const QVariantMap& row : ours.context->executeFetchRequestForDictionaries(unread))
            ourTotal += row.value(QStringLiteral("bookmarkCount")).toLongLong();
    });
    qint64 baselineTotal = 0;
    // Prepared once, outside the timing, and reset at the start of each repeat. The kinds 3 and 6
    // are written out here, so they have to match the feed rows and the model's FeedStory kind
    // used by insertBaseline.
    sqlite3_stmt* count = baseline.prepare(
        "SELECT f.id, f.kind, (SELECT COUNT(*) FROM Bookmark b WHERE b.feed_ref = f.id AND b.kind = 6 AND "
        "b.is_archived = 0) FROM Folder f WHERE f.kind = 3");
    const double countBaseline = best([&] {
        baselineTotal = 0;
        sqlite3_reset(count);
        while (sqlite3_step(count) == SQLITE_ROW)
            baselineTotal += sqlite3_column_int64(count, 2);
    });
    sqlite3_finalize(count);
    // Both sides should reach 66,666. The test for more than 0 catches the case where both queries
    // match nothing and would agree on an empty answer.
    check(ourTotal == baselineTotal && ourTotal > 0, "unread totals agree");

    report("insert_100000_bookmarks_s", insertOursTime, insertBaselineTime);
    report("fetch_bookmark_id_in_10000_s", fetchOurs, fetchBaseline);
    report("count_unread_per_feed_s", countOurs, countBaseline);
    return 0;
}
