/*
 * Writes stores of older model versions into temporary folders, migrates them, and compares the
 * rows, files and errors that result with fixed expectations. The usual test fills a store through
 * writeStore, migrates it with QVDataManager or directly with QVDataMigrationManager, and reads
 * the articles back as text lines. Two tests need another process, one for a keyring that refuses
 * and one for a process killed in mid-migration; they start this program again, and main turns to
 * the child's work before running a test. The version list is shared within a process, so a test
 * that adds version 2.30 takes it out again.
 */
#include "Account.h"
#include "FetchRequest.h"
#include "KSKeychain.h"
#include "KSKeychainQuery.h"
#include "KeyringProcess.h"
#include "ManagedObjectContext.h"
#include "MigrationManager.h"
#include "PersistentStoreCoordinator.h"
#include "Predicate.h"
#include "QVBookmarkToBookmarkPolicy.h"
#include "QVDataManager.h"
#include "QVDataMigrationManager.h"
#include "QVDataMigrationManagerDelegate.h"
#include "QVModelVersions.h"
#include "ServiceFactory.h"
#include "SkimlarkModel.h"
#include "StoreFiles.h"
#include "TestServices.h"

#include <QDir>
#include <QProcess>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <QThread>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <functional>
#include <unistd.h>

namespace {

// The journals, the backup and the step files are named after this, and several tests spell those
// names out, so they have to change together with it.
const QString StoreName = QStringLiteral("Skimlark.storedata");

// Looks a version up by its full name, such as "Skimlark-2.40", not by the bare number. The result
// is null when no registered version has the name, which is the case for "Skimlark-2.30" until
// version230 has been inserted.
std::shared_ptr<const ManagedObjectModel> versionModel(const QString& name) {
    for (const QVModelVersion& v : QVModelVersions::versions())
        if (v.name == name)
            return v.model;
    return nullptr;
}

// Sets attributes only. Links to other objects are made by the callers, with setToOne and
// addToMany on the returned pointer.
ManagedObject* insert(ManagedObjectContext& context, const QString& entity, const QVariantMap& values) {
    ManagedObject* o = context.insertNewObjectForEntityForName(entity);
    // Note the order: setValueForKey takes the value first and the key second, the reverse of the
    // map's entries.
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        o->setValueForKey(it.value(), it.key());
    return o;
}

// Writes a store of the given model version; `fill` makes its objects.
bool writeStore(const QString& path, const std::shared_ptr<const ManagedObjectModel>& model,
                const std::function<void(ManagedObjectContext&)>& fill) {
    // SQLite creates a missing database file but not a missing folder.
    QDir().mkpath(QFileInfo(path).path());
    // Declared before the context that holds its pointer, so the context is destroyed first. Both
    // are gone when the function returns, which leaves the file free for the migration to open.
    PersistentStoreCoordinator coordinator(model);
    Error error;
    if (!coordinator.addPersistentStoreWithType(PersistentStore::SQLiteStoreType, path, &error))
        return false;
    ManagedObjectContext context(ManagedObjectContext::ConcurrencyType::MainQueue);
    context.setPersistentStoreCoordinator(&coordinator);
    fill(context);
    // The filled objects reach the file with this save. False stands for a failed open as well as
    // a failed save; the error itself is dropped.
    return context.save(&error);
}

// Reads the store's metadata without setting up a coordinator, so it needs no model that fits the
// file. Without an identifier the result is an empty string.
QString storedVersion(const QString& path) {
    return PersistentStore::metadataForPersistentStoreAtPath(path, nullptr)
        .value(PersistentStore::ModelVersionIdentifierKey)
        .toString();
}

// Sorted by title, ascending, so that callers can go by position and compare lists line by line. A
// fetch for "Bookmark" brings the FeedStory objects too, as MigratedArticles shows.
QList<ManagedObject*> fetch(ManagedObjectContext* context, const QString& entity) {
    FetchRequest request(entity);
    request.setSortDescriptors({SortDescriptor(QStringLiteral("title"), true)});
    return context->executeFetchRequest(request);
}

// A value as text; "<none>" for nil or no object.
QString text(const ManagedObject* o, const QString& key) {
    const QVariant value = o ? o->valueForKey(key) : QVariant();
    return value.isValid() && !value.isNull() ? value.toString() : QStringLiteral("<none>");
}

// Everything a migrated store holds about its articles, one line each, for comparing two stores.
QStringList articleLines(ManagedObjectContext* context) {
    QStringList lines;
    for (ManagedObject* b : fetch(context, QStringLiteral("Bookmark"))) {
        QStringList folders;
        for (ManagedObject* f : b->toMany(QStringLiteral("folders")))
            folders.append(text(f, QStringLiteral("title")));
        // Sorted so that the order in which the relationship hands out its folders cannot change
        // the line.
        folders.sort();
        const ManagedObject* content = b->toOne(QStringLiteral("content"));
        // The object's own entity name is used, not the "Bookmark" that was fetched; this is what
        // tells stories from bookmarks in the line.
        lines.append(QStringList{b->entity()->name(), text(b, QStringLiteral("title")),
                                 text(b->toOne(QStringLiteral("account")), QStringLiteral("title")),
                                 folders.join(QLatin1Char(',')), text(content, QStringLiteral("html")),
                                 text(content, QStringLiteral("preview_text"))}
                         .join(QLatin1Char('|')));
    }
    return lines;
}

// The older-version store most tests start from: one read-later account with a folder, a tag and
// two articles, a feed account with a feed, a story and its enclosure.
void fillArticles(ManagedObjectContext& c) {
    // The four articles cover the cases the step treats differently: A has a body and a preview, B
    // a preview alone, C is a story with a body, D a story with a preview alone. The first letters
    // of the titles fix their order in a fetch.
    ManagedObject* pocket =
        insert(c, "Account", {{"title", "Pocket"}, {"service", "pocket"}, {"username", "me"}});
    ManagedObject* folder = insert(c, "Folder", {{"title", "Reading"}, {"folder_id", "unread"}});
    folder->setToOne("account", pocket);
    ManagedObject* tag = insert(c, "Token", {{"title", "news"}});
    tag->setToOne("account", pocket);
    ManagedObject* a = insert(c, "Bookmark",
                              {{"title", "A with body"},
                               {"bookmark_id", "1"},
                               {"html", "<p>Hello &amp; <b>world</b></p>"},
                               {"preview_text", "stale preview"},
                               {"is_favorited", true}});
    a->setToOne("account", pocket);
    a->addToMany("folders", folder);
    a->addToMany("tokens", tag);
    ManagedObject* b =
        insert(c, "Bookmark",
               {{"title", "B preview only"}, {"bookmark_id", "2"}, {"preview_text", "Just a preview"}});
    b->setToOne("account", pocket);
    ManagedObject* rss =
        insert(c, "Account", {{"title", "Feeds"}, {"service", "localrss"}, {"username", ""}});
    ManagedObject* feed = insert(c, "Feed", {{"title", "Site"}, {"folder_id", "http://site/feed"}});
    feed->setToOne("account", rss);
    ManagedObject* s1 = insert(
        c, "FeedStory", {{"title", "C story with body"}, {"bookmark_id", "3"}, {"html", "<div>Story</div>"}});
    ManagedObject* s2 =
        insert(c, "FeedStory",
               {{"title", "D story preview only"}, {"bookmark_id", "4"}, {"preview_text", "teaser"}});
    // A story is tied to its feed twice, as its feed and as one of its folders. The second link
    // puts "Site" into its line in MigratedArticles.
    for (ManagedObject* s : {s1, s2}) {
        s->setToOne("account", rss);
        s->setToOne("feed", feed);
        s->addToMany("folders", feed);
    }
    insert(c, "FeedEnclosure", {{"url", "http://site/a.mp3"}, {"length", 42}})->setToOne("feedstory", s1);
}

// What fillArticles has to become. Where there is html, the preview is made anew from it: A's
// "stale preview" gives way to "Hello & world ", with the tags dropped, the entity decoded and a
// space where the paragraph ends. B has no html and keeps its preview. D's "teaser" is not carried
// over, as a story without html gets no content.
const QStringList MigratedArticles{
    "Bookmark|A with body|Pocket|Reading|<p>Hello &amp; <b>world</b></p>|Hello & world ",
    "Bookmark|B preview only|Pocket||<none>|Just a preview",
    "FeedStory|C story with body|Feeds|Site|<div>Story</div>|Story ",
    "FeedStory|D story preview only|Feeds|Site|<none>|<none>",
};

// Keeps the progress values in order of arrival and hands out whatever mappings a test has put in.
// With the list left empty the registered mapping is still used, as progressReachesTheDelegate
// expects.
struct RecordingDelegate : QVDataMigrationManagerDelegate {
    QList<float> progress;
    QList<MappingModel> mappings;
    void migrationManagerMigrationProgress(QVDataMigrationManager*, float value) override {
        progress.append(value);
    }
    QList<MappingModel> migrationManagerMappingModelsForSourceModel(QVDataMigrationManager*,
                                                                    const ManagedObjectModel&) override {
        return mappings;
    }
};

// Test-only version before 2.40: the body was called "body" and stories did not exist.
QVModelVersion version230() {
    auto m = std::make_shared<ManagedObjectModel>();
    // The two relationships are each other's inverse: "bookmarks" is to-many and "account" is
    // to-one, and each names the other.
    m->addEntity("Account", {},
                 {{"title", AttributeType::String, {}},
                  {"service", AttributeType::String, {}},
                  {"username", AttributeType::String, {}}},
                 {{"bookmarks", "Bookmark", "account", true, DeleteRule::Cascade}});
    m->addEntity("Bookmark", {},
                 {{"title", AttributeType::String, {}},
                  {"bookmark_id", AttributeType::String, {}},
                  {"body", AttributeType::String, {}}},
                 {{"account", "Account", "bookmarks", false, DeleteRule::Nullify}});
    // This identifier is what storedVersion reads from a file. The name "Skimlark-2.30" in the
    // returned record is what versionModel and removeVersion go by.
    m->setVersionIdentifier("2.30");
    m->finish();
    // Carries the text over to its new name. The next model has no "body" for a copy to fill, so
    // the policy copies the bookmark, sets "html" from the old body, and then tells the manager
    // which new object stands for the source.
    struct BodyToHtml : EntityMigrationPolicy {
        bool createDestinationInstancesForSourceInstance(ManagedObject* source, const EntityMapping& mapping,
                                                         MigrationManager& manager, Error*) override {
            ManagedObject* d = insertCopy(source, mapping, manager);
            d->setValueForKey(source->valueForKey("body"), "html");
            manager.associateSourceInstance(source, d, mapping);
            return true;
        }
    };
    return {"Skimlark-2.30", "2.30", m,
            [](const ManagedObjectModel& source, const ManagedObjectModel& destination) {
                MappingModel mapping = MappingModel::copying(source, destination);
                // The policy is kept as a factory rather than an object: a call makes a new
                // BodyToHtml, which the caller owns.
                mapping.entityMapping("Bookmark")->policy = [] { return std::make_unique<BodyToHtml>(); };
                return mapping;
            }};
}

// Joins the prefix, the process id and the time in milliseconds, as in "migrated-4711-" followed
// by the time. Keyring items outlive the test's folder, so a fixed name could meet an item from an
// earlier run.
QString uniqueUser(const QString& prefix) {
    return QStringLiteral("%1-%2-%3")
        .arg(prefix)
        .arg(QCoreApplication::applicationPid())
        .arg(QDateTime::currentMSecsSinceEpoch());
}

// Child mode: in a desktop whose keyring refuses, migrates a store holding a Feedly token.
int runChild() {
    ServiceFactory::registerWithAccounts();
    QTemporaryDir dir;
    const QString path = QDir(dir.path()).filePath(StoreName);
    // The token is what makes the step turn to the keyring. Exit code 1 is kept for a store that
    // could not be written; a refused migration still ends with 0.
    if (!writeStore(path, versionModel("Skimlark-2.40"), [](ManagedObjectContext& c) {
            insert(c, "Account",
                   {{"title", "Feedly"}, {"service", "feedly"}, {"username", "child"}, {"token", "refresh"}});
        }))
        return 1;
    QVDataManager manager(dir.path());
    Error error;
    const bool migrated = manager.migrate(&error, nullptr);
    // Each line has the form name=number|text, which refusingKeyringFailsTheStep reads back as
    // pairs. The parent judges the outcome from them: migrate=0 with the keyring's error domain,
    // version 2.40, and files=1 with the store's name.
    std::printf("migrate=%d|%s\n", migrated ? 1 : 0, qPrintable(error.domain()));
    std::printf("version=0|%s\n", qPrintable(storedVersion(path)));
    std::printf("files=%d|%s\n", int(QDir(dir.path()).entryList(QDir::Files).size()),
                qPrintable(QDir(dir.path()).entryList(QDir::Files).join(',')));
    return 0;
}

// Opening for writing empties an existing file first. A short write counts as a failure.
bool writeFileText(const QString& path, const QByteArray& text) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(text) == text.size();
}

// The files in a store's folder, without the journals of the store while it is open.
QStringList filesBesideOpenStore(const QString& dir) {
    // Hidden files are listed as well, so that a leftover whose name starts with a dot is seen.
    QStringList files = QDir(dir).entryList(QDir::Files | QDir::Hidden);
    // SQLite keeps these two beside a store in write-ahead mode while a connection is open, so
    // here they are no leftovers.
    files.removeAll(StoreName + "-wal");
    files.removeAll(StoreName + "-shm");
    return files;
}

// Its presence, whatever the value, makes main call runKillingChild. The value names the step to
// die after; "none" matches no step, so that child runs to its end.
const QString KillAfterVariable = QStringLiteral("SKIM_MIGRATION_KILL_AFTER");

// The two-step store the crash tests start from: a 2.30 store (test-only version) with two articles.
bool writeChainStore(const QString& store) {
    // version230 must be in the version list before this is called, or versionModel finds no model
    // to write with.
    return writeStore(store, versionModel("Skimlark-2.30"), [](ManagedObjectContext& c) {
        ManagedObject* a = insert(c, "Account", {{"title", "Old"}, {"service", "instapaper"}});
        insert(c, "Bookmark", {{"title", "Kept"}, {"body", "<i>Body</i>"}})->setToOne("account", a);
        insert(c, "Bookmark", {{"title", "Second"}, {"body", "<b>Two</b>"}})->setToOne("account", a);
    });
}

// The text goes through both steps: "body" in 2.30, "html" in 2.40, then the content's html and
// its preview. "<i>Body</i>" gives "Body" without a trailing space, unlike the paragraph and the
// div in MigratedArticles.
const QStringList ChainArticles{"Bookmark|Kept|Old||<i>Body</i>|Body", "Bookmark|Second|Old||<b>Two</b>|Two"};

// Child mode: starts as the application does over the store in the given folder, and kills itself
// (SIGKILL, as a crash or power loss ends it) right after the named file step, or halfway through
// writing the first step's file ("writing"). Each file step is printed as it ends.
int runKillingChild(const QString& killAfter) {
    // The child has a version list of its own, which the parent's insertion does not reach. Index
    // 0 puts 2.30 ahead of the versions already there, and it can stay, as the list ends with the
    // process.
    QVModelVersions::insertVersion(0, version230());
    // The name is printed and flushed before the kill, because SIGKILL ends the process without
    // emptying stdout's buffer. The parent checks that the output ends with this name.
    const auto die = [&](const QString& step) {
        std::printf("%s\n", qPrintable(step));
        std::fflush(stdout);
        if (step == killAfter)
            ::kill(::getpid(), SIGKILL);
    };
    QVDataManager manager(qEnvironmentVariable("SKIM_MIGRATION_DIR"));
    QMap<QVDataMigrationManager::FileStep, int> counts;
    manager.setFileMover(
        [&](QVDataMigrationManager::FileStep step, const QString& from, const QString& to, Error* error) {
            // The real file work is done before die is called, so a kill finds this step finished
            // on disk.
            const bool ok = QVDataMigrationManager::performFileStep(step, from, to, error);
            // Indexed by the step's numeric value, so the names must stand in the order of
            // FileStep. Steps are counted by kind, starting at 1: the second move into place is
            // printed as "replace 2".
            const char* names[] = {"remove journal", "backup", "replace", "restore", "remove backup"};
            die(QStringLiteral("%1 %2").arg(names[int(step)]).arg(++counts[step]));
            return ok;
        });
    // A local class cannot use the local variables of the function around it, so die is handed
    // over as a member.
    struct KillingDelegate : QVDataMigrationManagerDelegate {
        std::function<void(const QString&)> die;
        void migrationManagerMigrationProgress(QVDataMigrationManager*, float progress) override {
            // The first value from 0.5 up to, but not including, 1 triggers it; 0.4 or 1.0 does
            // nothing. When killAfter names another step, "writing" is just printed and the run
            // goes on.
            if (progress >= 0.5f && progress < 1)
                die(QStringLiteral("writing"));
        }
    } delegate;
    delegate.die = die;
    Error error;
    if (manager.isMigrationNeeded() && !manager.migrate(&error, &delegate))
        return 1;
    // Opening the migrated store belongs to the run: the backup is removed at this point, which is
    // what makes "remove backup 1" reachable.
    return manager.managedObjectContext() ? 0 : 1;
}

} // namespace

// Qt Test runs the slots in the order of their declaration and calls a slot ending in _data to
// fill the rows for its namesake. Tests that write stores use folder names of their own below
// m_dir, so one test's files do not reach another; m_dir is deleted with its contents when the
// object goes.
class TestStoreMigration : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void bodiesMoveToContent();
    void openingMigratesAutomatically();
    void feedsFromBeforeRenaming();
    void smartFolders_data();
    void smartFolders();
    void policiesOnlyForTheirVersion_data();
    void policiesOnlyForTheirVersion();
    void stepsChainWithBackups();
    void backupHoldsTheJournalsRows();
    void failedMoveRestoresTheOriginal();
    void missingModelsAndMappings_data();
    void missingModelsAndMappings();
    void progressReachesTheDelegate();
    void fileMoves_data();
    void fileMoves();
    void leftoversPutRightBeforeOpening_data();
    void leftoversPutRightBeforeOpening();
    void killedMidSwapKeepsEveryRow_data();
    void killedMidSwapKeepsEveryRow();
    void tokenMovesToTheKeyring();
    void refusingKeyringFailsTheStep();

private:
    // Builds a path without creating the folder; writeStore or the test does that.
    QString folder(const QString& name) const { return m_dir.filePath(name); }
    // Lists the temporary folder set up in initTestCase. The backups a migration makes stand
    // beside their stores, so a migration should add nothing to this list.
    QStringList backups() const { return QDir(m_tmp).entryList(QDir::Files); }
    QTemporaryDir m_dir;
    QString m_tmp;
};

void TestStoreMigration::initTestCase() {
    QVERIFY(m_dir.isValid());
    // A temporary folder of this test's own, to see that no copy of a store goes there.
    m_tmp = m_dir.filePath("tmp");
    QVERIFY(QDir().mkpath(m_tmp));
    // On Unix QDir::tempPath reads TMPDIR, so the change takes effect at once, and child processes
    // inherit it. m_dir was created earlier and stays where it is.
    qputenv("TMPDIR", m_tmp.toUtf8());
    QCOMPARE(QDir::tempPath(), m_tmp);
}

void TestStoreMigration::bodiesMoveToContent() {
    const QString dir = folder("bodies");
    QVERIFY(writeStore(dir + "/" + StoreName, versionModel("Skimlark-2.40"), fillArticles));
    QVDataManager manager(dir);
    QVERIFY(manager.isMigrationNeeded());
    Error error;
    QVERIFY2(manager.migrate(&error, nullptr), qPrintable(error.debugDescription()));
    QCOMPARE(storedVersion(manager.storeURL()), SkimlarkModel::VersionIdentifier);
    QVERIFY(!manager.isMigrationNeeded());
    ManagedObjectContext* context = manager.managedObjectContext();
    QCOMPARE(articleLines(context), MigratedArticles);
    // The rest of the graph comes along: attributes, tags, enclosures.
    const auto bookmarks = fetch(context, "Bookmark");
    QCOMPARE(bookmarks.first()->valueForKey("is_favorited").toBool(), true);
    QCOMPARE(text(bookmarks.first()->toMany("tokens").value(0), "title"), QString("news"));
    QCOMPARE(text(bookmarks.at(2)->toMany("enclosures").value(0), "url"), QString("http://site/a.mp3"));
    // Three for four articles: A, B and C have one, D has none.
    QCOMPARE(fetch(context, "Content").size(), 3);
    QCOMPARE(fetch(context, "Account").size(), 2);
}

void TestStoreMigration::openingMigratesAutomatically() {
    // Two stores with the same rows are needed because migrating changes the file: one goes
    // through migrate, the other is merely opened.
    const QString viaMigrate = folder("via-migrate"), direct = folder("direct");
    QVERIFY(writeStore(viaMigrate + "/" + StoreName, versionModel("Skimlark-2.40"), fillArticles));
    QVERIFY(writeStore(direct + "/" + StoreName, versionModel("Skimlark-2.40"), fillArticles));
    QVDataManager first(viaMigrate);
    QVERIFY(first.migrate(nullptr, nullptr));
    QVDataManager second(direct);
    ManagedObjectContext* context = second.managedObjectContext(); // no migrate call
    QCOMPARE(storedVersion(second.storeURL()), SkimlarkModel::VersionIdentifier);
    QCOMPARE(articleLines(context), articleLines(first.managedObjectContext()));
    QCOMPARE(articleLines(context), MigratedArticles);
}

// A store written before a feed could be renamed: every feed comes over not renamed, as one the
// service names, with its title as it was; read again from the file, it stays so.
void TestStoreMigration::feedsFromBeforeRenaming() {
    const QString dir = folder("before-renaming");
    // Entities, tags and an empty title show that the text is copied as stored, neither decoded
    // nor stripped.
    QStringList titles{"Caf&eacute; &amp; Bar", "<b>Loud</b> News", "Site", ""};
    QVERIFY(writeStore(dir + "/" + StoreName, versionModel("Skimlark-2.40"), [&](ManagedObjectContext& c) {
        ManagedObject* rss =
            insert(c, "Account", {{"title", "Feeds"}, {"service", "localrss"}, {"username", ""}});
        for (const QString& title : titles)
            insert(c, "Feed", {{"title", title}, {"folder_id", "http://site/" + title}})->setToOne("account", rss);
    }));
    titles.sort();
    // The first round migrates the store, the second opens a file that is already current. The
    // round's name serves as the failure message.
    for (const char* opening : {"migrated", "read again"}) {
        QVDataManager manager(dir);
        ManagedObjectContext* context = manager.managedObjectContext();
        QCOMPARE(storedVersion(manager.storeURL()), SkimlarkModel::VersionIdentifier);
        QStringList kept;
        for (ManagedObject* feed : fetch(context, "Feed")) {
            kept.append(feed->valueForKey("title").toString());
            const QVariant renamed = feed->valueForKey("is_renamed");
            // toBool is false for a missing value too, so without the first two conditions a nil
            // would pass as "not renamed".
            QVERIFY2(renamed.isValid() && !renamed.isNull() && !renamed.toBool(), opening);
        }
        // Sorted again with the list's own comparison, as titles was, since the order of the
        // store's fetch need not agree with it.
        kept.sort();
        QCOMPARE(kept, titles);
        // The store itself says so: a question for the feeds not renamed finds each of them.
        FetchRequest notRenamed(QStringLiteral("Feed"));
        // In SQL a NULL is equal to nothing, so a feed with no stored value would be missed by
        // this question.
        notRenamed.setPredicate(Predicate::parse(QStringLiteral("is_renamed == NO")));
        QCOMPARE(context->executeFetchRequest(notRenamed).size(), titles.size());
        // Closed so that the second round reads from the file and not beside a store that is still
        // open.
        QVERIFY(manager.close());
    }
}

// Queries that asked for html have to ask for content.preview_text after the step, however deep in
// the compound the comparison stands; the other parts stay as they were.
void TestStoreMigration::smartFolders_data() {
    QTest::addColumn<QString>("service");
    QTest::addColumn<QString>("stored");   // format of the stored query
    QTest::addColumn<QString>("expected"); // format after the step; "dropped" when the folder goes
    QTest::newRow("OR of title and html") << "smart-folders"
                                          << "title CONTAINS[c] 'a' OR html CONTAINS[cd] 'b'"
                                          << "title CONTAINS[c] 'a' OR content.preview_text CONTAINS[cd] 'b'";
    QTest::newRow("nested compounds")
        << "smart-folders"
        << "(html == 'x' AND NOT (html BEGINSWITH 'y')) OR is_archived == NO"
        << "(content.preview_text == 'x' AND NOT (content.preview_text BEGINSWITH 'y')) OR is_archived == NO";
    QTest::newRow("single html comparison") << "smart-folders"
                                            << "html LIKE[c] '*z*'"
                                            << "content.preview_text LIKE[c] '*z*'";
    QTest::newRow("single other comparison") << "smart-folders"
                                             << "title == 'q'"
                                             << "title == 'q'";
    // Here html is the value compared with, not the key, so the query must come through unchanged.
    // Replacing the word in the text of the query would fail this row.
    QTest::newRow("html only as a value") << "smart-folders"
                                          << "title == 'html'"
                                          << "title == 'html'";
    QTest::newRow("true predicate") << "smart-folders"
                                    << "TRUEPREDICATE"
                                    << "TRUEPREDICATE";
    // What sets this row apart is the owner's service: under "feedbin" the folder is expected to
    // go, although its query is of a kind that can be converted.
    QTest::newRow("folder of another account") << "feedbin"
                                               << "html CONTAINS 'a'"
                                               << "dropped";
}

void TestStoreMigration::smartFolders() {
    QFETCH(QString, service);
    QFETCH(QString, stored);
    QFETCH(QString, expected);
    // The row's tag names the folder, with dashes for spaces: "true predicate" gives
    // "smart-true-predicate". So each row has a store to itself.
    const QString dir = folder(QStringLiteral("smart-%1").arg(QTest::currentDataTag()).replace(' ', '-'));
    QVERIFY(writeStore(dir + "/" + StoreName, versionModel("Skimlark-2.40"), [&](ManagedObjectContext& c) {
        ManagedObject* account = insert(c, "Account", {{"title", "Owner"}, {"service", service}});
        ManagedObject* smart = insert(c, "SmartFolder",
                                      {{"title", "Smart"},
                                       {"predicate", Predicate::parse(stored)->archive()},
                                       {"showNotification", true},
                                       {"badgeIndex", 0},
                                       {"sortIndex", 2}});
        smart->setToOne("account", account);
    }));
    QVDataManager manager(dir);
    QVERIFY(manager.migrate(nullptr, nullptr));
    const auto folders = fetch(manager.managedObjectContext(), "SmartFolder");
    if (expected == "dropped") {
        QVERIFY(folders.isEmpty());
        // The folder goes alone; the account that owned it has to stay.
        QCOMPARE(fetch(manager.managedObjectContext(), "Account").size(), 1);
        return;
    }
    QCOMPARE(folders.size(), 1);
    const ManagedObject* smart = folders.first();
    const PredicatePtr migrated = Predicate::fromArchive(smart->valueForKey("predicate").toString());
    QVERIFY(migrated);
    // The expected text is parsed and formatted too, so its spacing in the row does not matter.
    QCOMPARE(migrated->format(), Predicate::parse(expected)->format());
    // Stored as 0 and expected as 1: the step changes this index, while sortIndex stays at 2.
    QCOMPARE(smart->valueForKey("badgeIndex").toLongLong(), qint64(1));
    QCOMPARE(smart->valueForKey("sortIndex").toLongLong(), qint64(2));
    QCOMPARE(smart->valueForKey("showNotification").toBool(), true);
    QCOMPARE(text(smart->toOne("account"), "title"), QString("Owner"));
}

void TestStoreMigration::policiesOnlyForTheirVersion_data() {
    QTest::addColumn<QVariant>("modelVersion"); // the mappings' "modelVersion"; invalid: none
    QTest::addColumn<bool>("custom");
    QTest::newRow("2.41") << QVariant("2.41") << true;
    QTest::newRow("2.40") << QVariant("2.40") << false;
    QTest::newRow("missing") << QVariant() << false;
    // With the comma skipped as a digit separator this would read as 241, a number above 2.41. It
    // has to count as no match instead.
    QTest::newRow("grouping separator") << QVariant("2,41") << false;
    QTest::newRow("not a number") << QVariant("two") << false;
}

void TestStoreMigration::policiesOnlyForTheirVersion() {
    QFETCH(QVariant, modelVersion);
    QFETCH(bool, custom);
    const QString dir = folder(QStringLiteral("version-%1").arg(QTest::currentDataTag()).replace(' ', '-'));
    QVERIFY(writeStore(dir + "/" + StoreName, versionModel("Skimlark-2.40"), fillArticles));
    // The delegate's mapping replaces the registered one: the same policies, another version.
    RecordingDelegate delegate;
    MappingModel mapping =
        QVModelVersions::mappingInto241(*versionModel("Skimlark-2.40"), *SkimlarkModel::sharedModel());
    // Changes the mappings in place and leaves those without a policy alone. Removing the entry
    // first means that the "missing" row ends up with none at all.
    for (EntityMapping& m : mapping.entityMappings)
        if (m.policy) {
            m.userInfo.remove("modelVersion");
            if (modelVersion.isValid())
                m.userInfo.insert("modelVersion", modelVersion);
        }
    // The delegate gets a copy, so this has to come after the loop.
    delegate.mappings = {mapping};
    QVDataManager manager(dir);
    QVERIFY(manager.migrate(nullptr, &delegate));
    ManagedObjectContext* context = manager.managedObjectContext();
    if (custom) {
        QCOMPARE(articleLines(context), MigratedArticles);
        return;
    }
    // The default creation: the articles and their links, and no bodies (the new model has none there).
    QCOMPARE(fetch(context, "Content").size(), 0);
    QCOMPARE(articleLines(context).first(), QString("Bookmark|A with body|Pocket|Reading|<none>|<none>"));
}

void TestStoreMigration::stepsChainWithBackups() {
    QVModelVersions::insertVersion(0, version230());
    // A failed QVERIFY returns from the function early, and the guard runs then as well. Otherwise
    // 2.30 would stay in the shared list for the tests that follow.
    auto cleanup = qScopeGuard([] { QVModelVersions::removeVersion("Skimlark-2.30"); });
    const QString dir = folder("chain");
    const QString store = dir + "/" + StoreName;
    QVERIFY(writeStore(store, versionModel("Skimlark-2.30"), [](ManagedObjectContext& c) {
        ManagedObject* a = insert(c, "Account", {{"title", "Old"}, {"service", "instapaper"}});
        insert(c, "Bookmark", {{"title", "Kept"}, {"body", "<i>Body</i>"}})->setToOne("account", a);
    }));
    // Journal files of the old store must not survive next to the new one.
    for (const char* journal : {"/Skimlark.storedata-wal", "/Skimlark.storedata-shm"}) {
        QFile f(dir + journal);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    const QStringList backupsBefore = backups();
    // Used directly, without QVDataManager, so that the backup can be examined before an opening
    // removes it.
    QVDataMigrationManager migration;
    QStringList steps;
    Error error;
    QVERIFY2(migration.progressivelyMigrateURL(store, PersistentStore::SQLiteStoreType,
                                               *SkimlarkModel::sharedModel(), &error),
             qPrintable(error.debugDescription()));
    QVERIFY(error.isNull());
    QCOMPARE(storedVersion(store), SkimlarkModel::VersionIdentifier);
    // Beside the store only its backup: no step's file, no journal. Two steps, one backup: the
    // store as the user had it, theirs alone; nothing in the temporary folder.
    const QString backup = QVDataMigrationManager::backupURLForStoreURL(store);
    QCOMPARE(QDir(dir).entryList(QDir::Files), (QStringList{StoreName, QFileInfo(backup).fileName()}));
    QCOMPARE(storedVersion(backup), QString("2.30"));
    // The mask leaves out Qt's bits for the current user (0x0700) and keeps those for owner, group
    // and others. Reading and writing for the owner are 0x4000 and 0x2000, so the result must be
    // exactly 0x6000, with nothing for the group or others.
    QCOMPARE(QFileInfo(backup).permissions() & 0x7077, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QCOMPARE(backups(), backupsBefore);
    // The migrated store opens, and the backup goes.
    QVDataManager manager(dir);
    QCOMPARE(articleLines(manager.managedObjectContext()),
             QStringList{"Bookmark|Kept|Old||<i>Body</i>|Body"});
    QCOMPARE(filesBesideOpenStore(dir), QStringList{StoreName});
}

void TestStoreMigration::backupHoldsTheJournalsRows() {
    // A store whose last rows are still only in its journal, as a crash leaves it.
    const QString written = folder("journal-written"), dir = folder("journal");
    QVERIFY(QDir().mkpath(dir));
    QVERIFY(QDir().mkpath(written));
    {
        // The store stays open within this block while its files are copied. SQLite moves the
        // journal's rows into the store and deletes the journal when the last connection closes,
        // so a copy made after the block would have no journal to test with.
        PersistentStoreCoordinator coordinator(versionModel("Skimlark-2.40"));
        QVERIFY(coordinator.addPersistentStoreWithType(PersistentStore::SQLiteStoreType,
                                                       written + "/" + StoreName, nullptr));
        ManagedObjectContext c(ManagedObjectContext::ConcurrencyType::MainQueue);
        c.setPersistentStoreCoordinator(&coordinator);
        insert(c, "Bookmark", {{"title", "Only in the journal"}, {"html", "<p>j</p>"}});
        QVERIFY(c.save());
        // With an empty journal the row would already be in the main file and the test would show
        // nothing.
        QVERIFY(QFileInfo(written + "/Skimlark.storedata-wal").size() > 0);
        for (const QString& name :
             {StoreName, QString("Skimlark.storedata-wal"), QString("Skimlark.storedata-shm")})
            QVERIFY(QFile::copy(written + "/" + name, dir + "/" + name));
    }
    QVDataMigrationManager migration;
    QVERIFY(migration.progressivelyMigrateURL(dir + "/" + StoreName, PersistentStore::SQLiteStoreType,
                                              *SkimlarkModel::sharedModel(), nullptr));
    const QString backup = QVDataMigrationManager::backupURLForStoreURL(dir + "/" + StoreName);
    QCOMPARE(QDir(dir).entryList(QDir::Files), (QStringList{StoreName, QFileInfo(backup).fileName()}));
    // The backup alone (no journal beside it) holds the row.
    QVERIFY(QDir().mkpath(m_dir.filePath("journal-backup")));
    // Copied to a folder of its own, under the store's name, so that opening it adds no files to
    // the folder under test.
    QVERIFY(QFile::copy(backup, m_dir.filePath("journal-backup/") + StoreName));
    {
        // The backup is of the store before the step, so it takes the 2.40 model to open it.
        PersistentStoreCoordinator coordinator(versionModel("Skimlark-2.40"));
        QVERIFY(coordinator.addPersistentStoreWithType(
            PersistentStore::SQLiteStoreType, m_dir.filePath("journal-backup/") + StoreName, nullptr));
        ManagedObjectContext c(ManagedObjectContext::ConcurrencyType::MainQueue);
        c.setPersistentStoreCoordinator(&coordinator);
        QCOMPARE(fetch(&c, "Bookmark").size(), 1);
    }
    QVDataManager manager(dir);
    QCOMPARE(articleLines(manager.managedObjectContext()),
             QStringList{"Bookmark|Only in the journal|<none>||<p>j</p>|j "});
}

void TestStoreMigration::failedMoveRestoresTheOriginal() {
    const QString dir = folder("failed-move");
    const QString store = dir + "/" + StoreName;
    QVERIFY(writeStore(store, versionModel("Skimlark-2.40"), fillArticles));
    QVDataMigrationManager migration;
    QStringList moves;
    // The move of the new file into place fails; the others really happen.
    migration.setFileMover(
        [&](QVDataMigrationManager::FileStep step, const QString& from, const QString& to, Error* error) {
            // Recorded before the step is carried out or refused, so the refused move is in the
            // list as well.
            moves.append(QFileInfo(from).fileName() + ">" + QFileInfo(to).fileName());
            // Fails without touching a file. The code 512 made up here has to come out of
            // progressivelyMigrateURL unchanged.
            if (step == QVDataMigrationManager::FileStep::Replace) {
                setError(error, Error::make(Error::CocoaErrorDomain, 512, "disk full"));
                return false;
            }
            return QVDataMigrationManager::performFileStep(step, from, to, error);
        });
    Error error;
    QVERIFY(!migration.progressivelyMigrateURL(store, PersistentStore::SQLiteStoreType,
                                               *SkimlarkModel::sharedModel(), &error));
    QCOMPARE(error.code(), 512);
    // The backup is made before the new file is moved in. There is no third entry: no restore is
    // asked for after the failure.
    QCOMPARE(moves, (QStringList{"Skimlark.storedata>Skimlark.storedata-backup",
                                 "Skimlark.Skimlark-2.41.storedata>Skimlark.storedata"}));
    // The original never left, and nothing of the step is left beside it.
    QCOMPARE(storedVersion(store), QString("2.40"));
    QCOMPARE(QDir(dir).entryList(QDir::Files), QStringList{StoreName});
    // A second attempt with the real file steps must succeed, so the failure may leave nothing
    // behind that stands in its way.
    QVDataManager manager(dir);
    QVERIFY(manager.migrate(nullptr, nullptr));
    QCOMPARE(articleLines(manager.managedObjectContext()), MigratedArticles);
}

void TestStoreMigration::missingModelsAndMappings_data() {
    QTest::addColumn<bool>("noVersions");
    QTest::addColumn<QString>("domain");
    QTest::addColumn<QString>("description");
    // Both failures carry the code 8001; the domain and the description tell them apart.
    QTest::newRow("no models") << true << "Ostrowe"
                               << "No models found!";
    QTest::newRow("store of an unknown model") << false << "com.corvalen.Skimlark"
                                               << "No mapping model found in bundle";
}

void TestStoreMigration::missingModelsAndMappings() {
    QFETCH(bool, noVersions);
    QFETCH(QString, domain);
    QFETCH(QString, description);
    const QString dir = folder(QStringLiteral("missing-%1").arg(noVersions));
    // This model is not put into the version list, so the store itself is sound but no mapping
    // leads on from its version.
    auto unknown = std::make_shared<ManagedObjectModel>();
    unknown->addEntity("Bookmark", {}, {{"article", AttributeType::String, {}}}, {});
    unknown->setVersionIdentifier("1.0");
    unknown->finish();
    QVERIFY(writeStore(dir + "/" + StoreName, noVersions ? versionModel("Skimlark-2.40") : unknown,
                       [](ManagedObjectContext& c) { insert(c, "Bookmark", {}); }));
    QVDataMigrationManager migration;
    // Empties the list of this one migration object; the shared list stays filled for the other
    // tests.
    if (noVersions)
        migration.setModelVersions({});
    Error error;
    QVERIFY(!migration.progressivelyMigrateURL(dir + "/" + StoreName, PersistentStore::SQLiteStoreType,
                                               *SkimlarkModel::sharedModel(), &error));
    QCOMPARE(error.domain(), domain);
    QCOMPARE(error.code(), 8001);
    QCOMPARE(error.localizedDescription(), description);
    QCOMPARE(QDir(dir).entryList(QDir::Files), QStringList{StoreName});
}

void TestStoreMigration::progressReachesTheDelegate() {
    const QString dir = folder("progress");
    QVERIFY(writeStore(dir + "/" + StoreName, versionModel("Skimlark-2.40"), fillArticles));
    // Notes the thread of each report, then lets the base class record the value.
    struct ThreadRecordingDelegate : RecordingDelegate {
        QSet<QThread*> threads;
        void migrationManagerMigrationProgress(QVDataMigrationManager* m, float value) override {
            threads.insert(QThread::currentThread());
            RecordingDelegate::migrationManagerMigrationProgress(m, value);
        }
    } delegate;
    QVDataManager manager(dir);
    // As the application runs it: on a worker, while the main thread keeps turning.
    std::atomic<int> result = -1;
    std::unique_ptr<QThread> worker(
        QThread::create([&] { result = manager.migrate(nullptr, &delegate) ? 1 : 0; }));
    worker->start();
    QVERIFY(QTest::qWaitFor([&] { return result != -1; }, 60000));
    // The delegate's set and list have no lock. They are read after this wait, when the worker has
    // stopped writing to them.
    worker->wait();
    QCOMPARE(result.load(), 1);
    // Progress arrives off the main thread; the application hands it over to its progress bar.
    QVERIFY(!delegate.threads.isEmpty());
    QVERIFY(!delegate.threads.contains(QCoreApplication::instance()->thread()));
    QVERIFY(delegate.progress.size() >= 3);
    QCOMPARE(delegate.progress.first(), 0.0f);
    QCOMPARE(delegate.progress.last(), 1.0f);
    // Equal neighbours are allowed; a value lower than the one before it is not.
    QVERIFY(std::is_sorted(delegate.progress.cbegin(), delegate.progress.cend()));
    QCOMPARE(articleLines(manager.managedObjectContext()), MigratedArticles);
}

void TestStoreMigration::fileMoves_data() {
    QTest::addColumn<bool>("copying"); // the move across file systems
    QTest::addColumn<bool>("withSource");
    QTest::addColumn<bool>("moved");
    QTest::newRow("rename") << false << true << true;
    QTest::newRow("copy and rename") << true << true << true;
    QTest::newRow("rename of a missing file") << false << false << false;
    QTest::newRow("copy of a missing file") << true << false << false;
}

void TestStoreMigration::fileMoves() {
    QFETCH(bool, copying);
    QFETCH(bool, withSource);
    QFETCH(bool, moved);
    const QString dir = folder(QStringLiteral("moves-%1").arg(QTest::currentDataTag()).replace(' ', '-'));
    QVERIFY(QDir().mkpath(dir + "/from") && QDir().mkpath(dir + "/to"));
    // 3 << 20 is 3 times 1,048,576, or 3,145,728 bytes. With "end" added the file has 3,145,731,
    // and the different tail shows that the last part arrived too.
    const QByteArray body(3 << 20, 'x'); // more than one copy chunk
    if (withSource) {
        // Local to this block, so the file is closed and its buffer written out before the move.
        QFile f(dir + "/from/store");
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(body + "end");
    }
    // An older file at the target is replaced.
    QFile old(dir + "/to/store");
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("old");
    old.close();
    Error error;
    const bool ok = copying ? storefiles::copyAndRename(dir + "/from/store", dir + "/to/store", &error)
                            : storefiles::moveFile(dir + "/from/store", dir + "/to/store", &error);
    // One flag gives the expected success, error and content: with no source the call fails, sets
    // an error and leaves "old" in the target.
    QCOMPARE(ok, moved);
    QCOMPARE(error.isNull(), moved);
    QFile target(dir + "/to/store");
    QVERIFY(target.open(QIODevice::ReadOnly));
    QCOMPARE(target.readAll(), moved ? body + "end" : QByteArray("old"));
    // Nothing half-copied is left anywhere.
    QCOMPARE(QDir(dir + "/from").entryList(QDir::Files), QStringList());
    QCOMPARE(QDir(dir + "/to").entryList(QDir::Files), QStringList{"store"});
}

void TestStoreMigration::leftoversPutRightBeforeOpening_data() {
    QTest::addColumn<QStringList>("leftovers"); // files beside the store; "-store" removes the store
    // The entries are worked through in order: the backup is copied from the store before "-store"
    // takes the store away.
    QTest::newRow("only the backup") << QStringList{"Skimlark.storedata-backup", "-store"};
    QTest::newRow("half-written step file")
        << QStringList{"Skimlark.Skimlark-2.41.storedata", "Skimlark.Skimlark-2.41.storedata-wal"};
    QTest::newRow("backup and its half-made copy")
        << QStringList{"Skimlark.storedata-backup", "Skimlark.storedata-backup.0a1b.part"};
}

void TestStoreMigration::leftoversPutRightBeforeOpening() {
    QFETCH(QStringList, leftovers);
    const QString dir = folder(QStringLiteral("leftovers-%1").arg(QTest::currentDataTag()).replace(' ', '-'));
    const QString store = dir + "/" + StoreName;
    QVERIFY(writeStore(store, versionModel("Skimlark-2.40"), fillArticles));
    // A name that ends in "-backup" becomes a true copy of the store. The ".part" name merely
    // contains it, so it gets the half-written text, as the step's files do.
    for (const QString& name : std::as_const(leftovers)) {
        if (name == "-store")
            QVERIFY(QFile::remove(store));
        else if (name.endsWith("-backup"))
            QVERIFY(QFile::copy(store, dir + "/" + name));
        else
            QVERIFY(writeFileText(dir + "/" + name, "half written"));
    }
    // The next start: every row, migrated, and nothing else left beside the store.
    QVDataManager manager(dir);
    QCOMPARE(articleLines(manager.managedObjectContext()), MigratedArticles);
    QCOMPARE(filesBesideOpenStore(dir), QStringList{StoreName});
}

void TestStoreMigration::killedMidSwapKeepsEveryRow_data() {
    QTest::addColumn<QString>("killAfter"); // the step the child dies after; none: it ends normally
    QTest::addColumn<bool>("killed");
    // The text must be one that runKillingChild prints: "writing", or a step's name with its
    // count.
    QTest::newRow("writing the first step's file") << "writing" << true;
    QTest::newRow("backup") << "backup 1" << true;
    // This kill leaves a 2.40 file under the store's name with the 2.30 backup beside it, so the
    // next start still has to reach 2.41.
    QTest::newRow("first step's file in place") << "replace 1" << true;
    QTest::newRow("second step's file in place") << "replace 2" << true;
    QTest::newRow("backup removed") << "remove backup 1" << true;
    QTest::newRow("not killed") << "none" << false;
}

void TestStoreMigration::killedMidSwapKeepsEveryRow() {
    QFETCH(QString, killAfter);
    QFETCH(bool, killed);
    // Needed in this process too: the 2.30 store is written here, and the opening after the kill
    // may have to migrate from that version.
    QVModelVersions::insertVersion(0, version230());
    auto cleanup = qScopeGuard([] { QVModelVersions::removeVersion("Skimlark-2.30"); });
    const QString dir = folder(QStringLiteral("killed-%1").arg(QTest::currentDataTag()).replace(' ', '-'));
    // Beside the store's folder, not inside it, so that a copy put there is not mixed up with the
    // folder's own files.
    const QString tmp = dir + "-tmp";
    QVERIFY(writeChainStore(dir + "/" + StoreName));
    QVERIFY(QDir().mkpath(tmp));
    QProcess child;
    // The child gets this process's environment with three entries set; its TMPDIR replaces the
    // one from initTestCase.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(KillAfterVariable, killAfter);
    env.insert("SKIM_MIGRATION_DIR", dir);
    env.insert("TMPDIR", tmp);
    child.setProcessEnvironment(env);
    // The child's error output goes straight to the test's own, which keeps the step names on
    // standard output unmixed.
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {});
    QVERIFY(child.waitForFinished(90000));
    const QByteArray steps = child.readAllStandardOutput();
    if (killed) {
        // QProcess reports an end by a signal as CrashExit. The last printed name then shows that
        // the child died at the intended step and not elsewhere.
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        QVERIFY2(steps.trimmed().endsWith(killAfter.toUtf8()), steps.constData());
    } else {
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
    }
    // The next start opens a store with every row, migrated, and leaves only the store behind.
    QVDataManager manager(dir);
    QCOMPARE(articleLines(manager.managedObjectContext()), ChainArticles);
    QCOMPARE(storedVersion(manager.storeURL()), SkimlarkModel::VersionIdentifier);
    QCOMPARE(filesBesideOpenStore(dir), QStringList{StoreName});
    // No copy of the store outside the data folder.
    QCOMPARE(QDir(tmp).entryList(QDir::Files | QDir::Hidden), QStringList());
}

void TestStoreMigration::tokenMovesToTheKeyring() {
    SKIM_REQUIRE_SECRET_SERVICE();
    ServiceFactory::registerWithAccounts();
    const QString dir = folder("token");
    const QString user = uniqueUser("migrated");
    QVERIFY(writeStore(dir + "/" + StoreName, versionModel("Skimlark-2.40"), [&](ManagedObjectContext& c) {
        insert(c, "Account",
               {{"title", "Feedly"}, {"service", "feedly"}, {"username", user}, {"token", "refresh-1"}});
        insert(c, "Account",
               {{"title", "Empty"}, {"service", "instapaper"}, {"username", user}, {"token", ""}});
    }));
    // The item is named username, colon, service and "#token". Both accounts share the username,
    // so the service is what keeps their items apart.
    const QString item = user + ":feedly#token";
    // Runs after a failed check as well, so that the item does not stay in the keyring.
    auto cleanup = qScopeGuard([&] { KSKeychain::deletePasswordForService(Account::KeychainService, item); });
    QVDataManager manager(dir);
    Error error;
    QVERIFY2(manager.migrate(&error, nullptr), qPrintable(error.debugDescription()));
    QCOMPARE(KSKeychain::passwordForService(Account::KeychainService, item), QString("refresh-1"));
    // The second account's token is empty, and no item may be made for it.
    Error missing;
    QVERIFY(KSKeychain::passwordForService(Account::KeychainService, user + ":instapaper#token", &missing)
                .isNull());
    // The call names ManagedObject's valueForKey outright, which bypasses an override in a derived
    // class. It is the value held by the store that has to be empty.
    for (ManagedObject* a : fetch(manager.managedObjectContext(), "Account"))
        QVERIFY2(a->ManagedObject::valueForKey("token").toString().isEmpty(), qPrintable(text(a, "title")));
}

void TestStoreMigration::refusingKeyringFailsTheStep() {
    bool ok = false;
    // The child is this program in its "migrate" mode: main goes to runChild, whose printed lines
    // come back as the output.
    const QByteArray output = keyringprocess::run(keyringprocess::Desktop::NoSecretService, "migrate", &ok);
    QVERIFY2(ok, output.constData());
    const auto found = keyringprocess::parse(output);
    // The keyring's refusal is the step's error.
    QCOMPARE(found.value("migrate"), qMakePair(0, KSKeychainQuery::ErrorDomain));
    // The store stays as it was, token and all, with nothing of the step beside it.
    QCOMPARE(found.value("version").second, QString("2.40"));
    QCOMPARE(found.value("files"), qMakePair(1, StoreName));
}

int main(int argc, char** argv) {
    // Comes first because the event loop and applicationFilePath, which the tests use, need the
    // application object.
    QCoreApplication app(argc, argv);
    // Both child modes are settled before the tests, so a child does its one job and returns
    // without running tests that would start children in turn.
    if (!keyringprocess::childMode().isEmpty())
        return runChild();
    if (qEnvironmentVariableIsSet(qPrintable(KillAfterVariable)))
        return runKillingChild(qEnvironmentVariable(qPrintable(KillAfterVariable)));
    TestStoreMigration test;
    // qExec returns the number of failed tests, so an exit code of 0 means that none failed.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_storemigration.moc"
