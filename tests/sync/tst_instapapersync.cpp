/*
 * Runs the Instapaper sync against a fake service on the loopback and compares what the store
 * holds afterwards with what the fake holds. Most tests build a Harness, put bookmarks on its
 * fake, sync, change the fake and sync again. They then look at the stored bookmarks, their
 * folders and texts, the account's stamp and the requests the fake recorded. A sync clears that
 * record first, so a check on requests speaks of the last run alone. The service's address and
 * consumer keys go through process-wide settings, which a new Harness writes again. The last test
 * leaves the store out and drives the client directly.
 */
#include "Bookmark.h"
#include "Clock.h"
#include "Content.h"
#include "EntityDescription.h"
#include "FakeInstapaperServer.h"
#include "Folder.h"
#include "InstapaperSyncOperation.h"
#include "ManagedObjectContext.h"
#include "QVInstapaperClient.h"
#include "QVSyncManager.h"
#include "Service.h"
#include "SyncOperationFactory.h"
#include "SyncTestSupport.h"
#include "TestServices.h"

#include <QtTest>
#include <clocale>

// The Instapaper sync against its loopback fake: the folder order, how bookmarks follow the
// service's folders, the have strings, and what a failed list leaves behind.
namespace {

using Fake = FakeInstapaperServer;

const QString UserFolder = QStringLiteral("300");

// Takes the key first, while setObject takes the value first. The settings belong to the whole
// process, so what one test writes stays until another write replaces it.
void setSetting(const QString& key, const QString& value) {
    UserDefaults::standardUserDefaults().setObject(value, key);
}

// One account on an empty fake, with the user folder "Reading" (300).
struct Harness {
    // The members are built before this body runs, so the fake already has its address. A
    // constructor cannot end the test that makes it, so a failure to store the tokens or to save
    // is kept in ok, and the tests check that before anything else. The save is skipped when a
    // token could not be set.
    Harness() {
        setSetting(QStringLiteral("InstapaperBaseURL"), fake.baseURL().toString());
        setSetting(QStringLiteral("InstapaperConsumerKey"), Fake::ConsumerKey);
        setSetting(QStringLiteral("InstapaperConsumerSecret"), Fake::ConsumerSecret);
        account = f.account(1, uniqueUser("instapaper"));
        ok = account->setToken(Fake::tokenFor(Fake::Username)) &&
             account->setTokenSecret(Fake::tokenSecretFor(Fake::Username));
        ok = ok && f.main->save();
        fake.addFolder({UserFolder, QStringLiteral("Reading"), 1});
    }
    // Also runs when a failing check returns early from the test, so the tokens are set to empty
    // strings on that way out too. The body runs before the members are destroyed, so the account
    // made by f is still there.
    ~Harness() {
        account->setTokenSecret(QString());
        account->setToken(QString());
    }

    // Puts a bookmark on the fake only; the store learns of it at the next sync. Returns the id
    // the fake gave it. The counter goes up before it is used, so the first bookmark gets starred
    // time 1, time 1700000001 and the title "Story 1", and no two from one Harness share a time,
    // title or address.
    QString add(const QString& folder, bool starred = false, double progress = 0, qint64 when = 0) {
        Fake::Bookmark b;
        b.folder = folder;
        b.starred = starred;
        b.starredTime = ++clock;
        b.time = 1700000000 + clock;
        b.progress = progress;
        b.progressTimestamp = when;
        b.title = QStringLiteral("Story %1").arg(clock);
        b.url = QStringLiteral("https://example.org/story/%1").arg(clock);
        return fake.addBookmark(b);
    }

    // Runs one operation directly and returns the operation's own error, without going through the
    // account as syncAsScheduled() does. The operation is put in running before it starts, so that
    // a delegate callback can cancel it midway. A run that does not end comes back as an error of
    // its own, so a test that expects success fails on it.
    Error sync() {
        fake.clearRequests();
        auto op = std::make_shared<InstapaperSyncOperation>(account);
        running = op;
        op->setAppControllerDelegate(delegates);
        OperationQueue queue;
        if (!runToEnd(op, queue))
            return Error::make(QStringLiteral("test"), 1, QStringLiteral("The sync did not end"));
        return op->error();
    }

    // As the program syncs: the scheduler makes the operation and puts its error on the account.
    bool syncAsScheduled() {
        // Returns whether the account stopped syncing within 60 seconds, not whether the sync
        // succeeded; the outcome has to be read from the account's syncError(). It leaves running
        // as it was, so a callback cannot use that to cancel this run.
        fake.clearRequests();
        QVSyncManager manager;
        manager.setManagedObjectContext(f.main.get());
        manager.setReachabilityCheck([] { return true; });
        manager.setAppControllerDelegate(delegates);
        manager.syncAccounts({account});
        return QTest::qWaitFor([&] { return !account->isSyncing(); }, 60000);
    }

    // The bookmark lists asked for in the last sync: folder id and have string.
    QList<QPair<QString, QString>> lists() const {
        // Keeps the order in which the requests came, which the tests on folder order depend on. A
        // list sent without a have parameter gives an empty string, the same as one sent with an
        // empty have.
        QList<QPair<QString, QString>> out;
        for (const FakeHttpRequest& r : fake.requests())
            if (r.path.endsWith(QLatin1String("/bookmarks/list"))) {
                const auto p = Fake::requestParameters(r);
                out.append({p.value(QStringLiteral("folder_id")), p.value(QStringLiteral("have"))});
            }
        return out;
    }
    // Compares the end of the path, so the caller passes enough of it to tell the calls apart:
    // "/bookmarks/list" does not count "/folders/list". Each match adds 1, as a bool turned into
    // an int.
    int calls(const char* path) const {
        int n = 0;
        for (const FakeHttpRequest& r : fake.requests())
            n += r.path.endsWith(QLatin1String(path));
        return n;
    }

    // Null when the account has no such bookmark. foldersOf() turns that into an empty list, so
    // tests that use the result directly do so where the bookmark is expected to exist.
    Bookmark* stored(const QString& id) const { return account->findBookmarkWithId(id); }
    // The ids of the folders the bookmark is in, sorted; none when it is not stored.
    QStringList foldersOf(const QString& id) const {
        Bookmark* b = stored(id);
        return b ? sortedValues(b->toMany(QStringLiteral("folders")), "folder_id") : QStringList{};
    }
    QStringList accountFolders() const {
        return sortedValues(account->toMany(QStringLiteral("folders")), "folder_id");
    }
    QStringList storedIds() const {
        return sortedValues(account->toMany(QStringLiteral("bookmarks")), "bookmark_id");
    }
    // Sorted so that a comparison does not hang on the order in which a relationship returns its
    // objects. The order is that of text, not of numbers: "300" comes before "7", and both come
    // before "archive".
    static QStringList sortedValues(const QList<ManagedObject*>& objects, const char* key) {
        QStringList out;
        for (ManagedObject* o : objects)
            out.append(o->valueForKey(QLatin1String(key)).toString());
        out.sort();
        return out;
    }

    ModelFixture f;
    Fake fake{Fake::Start::Empty};
    std::shared_ptr<RecordingDelegates> delegates = std::make_shared<RecordingDelegates>();
    Account* account = nullptr;
    // Set by sync() and kept after the run ends, until the next sync() replaces it.
    std::shared_ptr<SyncOperation> running;
    bool ok = false;
    // A counter for add(), not a time of day; it only makes the bookmarks differ.
    qint64 clock = 0;
};

using Change = std::function<void(Fake& fake, const QString& id)>;

// What a failing list or folder list answers.
FakeHttpReply serviceDown() {
    // The body is a record in the service's form encoding, where "+" stands for a space. A test
    // further down expects the message to reach the account as "Service down".
    return FakeHttpReply::text("type=error&error_code=1500&message=Service+down\n", "text/plain", 500);
}

} // namespace

// Lets a std::function be a column of test data. The macro has to stand at global scope, so it
// comes after the unnamed namespace is closed.
Q_DECLARE_METATYPE(Change)

class TestInstapaperSync : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    // Qt Test calls this before each test function and again before each of its data rows.
    void init() { SKIM_REQUIRE_SECRET_SERVICE(); }
    void factoryMakesTheInstapaperSync();
    void foldersSyncInServiceOrder();
    // Qt Test pairs a slot ending in _data with the slot of the same name without the ending, and
    // runs that one once for each row.
    void bookmarksFollowTheServiceFolders_data();
    void bookmarksFollowTheServiceFolders();
    void firstSyncListsInFullThenHaveStrings();
    void failingFolderListChangesNothing_data();
    void failingFolderListChangesNothing();
    void partlyUnreadableFolderListDeletesNothing_data();
    void partlyUnreadableFolderListDeletesNothing();
    void failingArchiveListLeavesThatFolder();
    void haveStringNumbersIgnoreTheLocale();
    void seededAccountSyncsInFull();
    void everyTextOfAFullFolderIsStored_data();
    void everyTextOfAFullFolderIsStored();
    void savedBookmarksAreNotKeptLoaded_data();
    void savedBookmarksAreNotKeptLoaded();
    void unreachableServiceRunsNothing();
    void cancelledRunStopsAfterItsFolder();
    void offlineDeleteIsSentBeforeTheLists();
    void generatedAccountListsEveryBookmark_data();
    void generatedAccountListsEveryBookmark();

private:
    QTemporaryDir m_images;
};

// Runs once, before the other tests; if it fails, Qt Test runs none of them. The directory is a
// member, so it lasts as long as the test object and is removed with it.
void TestInstapaperSync::initTestCase() {
    QVERIFY(m_images.isValid());
    Bookmark::setImagesDirectory(m_images.path());
}

// Looks only at the type of the operation, as the cast gives null for another one. Nothing is run,
// so the account needs neither tokens nor a fake.
void TestInstapaperSync::factoryMakesTheInstapaperSync() {
    ModelFixture f;
    Account* a = f.account(1, QStringLiteral("u"));
    const auto op = SyncOperationFactory::createSyncOperationForAccount(a);
    QVERIFY(std::dynamic_pointer_cast<InstapaperSyncOperation>(op));
}

// The positions are chosen so that only they can give the expected order. Folders 300, 410 and 420
// have positions 1, 3 and 2, so the lists must go 300, 420, 410, whereas both the ids and the
// order of adding would put 410 before 420. The three fixed folders come before them.
void TestInstapaperSync::foldersSyncInServiceOrder() {
    Harness h;
    QVERIFY(h.ok);
    h.fake.addFolder({QStringLiteral("410"), QStringLiteral("Later"), 3});
    h.fake.addFolder({QStringLiteral("420"), QStringLiteral("Sooner"), 2});
    h.add(QStringLiteral("420"));
    const Error error = h.sync();
    QVERIFY2(!error, qPrintable(error.debugDescription()));
    QCOMPARE(h.fake.requests().value(1).path, QStringLiteral("/api/1/folders/list"));
    QStringList order;
    for (const auto& [folder, have] : h.lists())
        order.append(folder);
    QCOMPARE(order, (QStringList{"unread", "archive", "starred", UserFolder, "420", "410"}));
    // accountFolders() sorts by id, so this checks which folders are stored, not their order.
    QCOMPARE(h.accountFolders(), (QStringList{UserFolder, "410", "420", "archive", "starred", "unread"}));
    Folder* sooner = h.account->findFolderWithId(QStringLiteral("420"));
    QVERIFY(sooner);
    QCOMPARE(sooner->title(), QStringLiteral("Sooner"));
    QCOMPARE(sooner->pos(), 2);
}

void TestInstapaperSync::bookmarksFollowTheServiceFolders_data() {
    QTest::addColumn<QString>("folder");
    QTest::addColumn<bool>("starred");
    QTest::addColumn<Change>("change");
    QTest::addColumn<QStringList>("expected"); // its folders after the second sync; none: deleted
    QTest::addColumn<bool>("expectedStar");
    QTest::addColumn<QString>("error"); // of the second sync; empty: none

    // Shared by two rows that differ in the folder the bookmark starts from.
    const Change archive = [](Fake& f, const QString& id) {
        f.updateBookmark(id, [](Fake::Bookmark& b) { b.folder = QStringLiteral("archive"); });
    };
    QTest::newRow("deleted on the service: gone from Unread and the store")
        << "unread" << false << Change([](Fake& f, const QString& id) { f.removeBookmark(id); }) << QStringList{}
        << false << QString();
    QTest::newRow("archived: leaves Unread, comes back in Archives")
        << "unread" << false << archive << QStringList{"archive"} << false << QString();
    // The star is a property of its own beside the folder, so a starred bookmark is in two folders
    // here: the one it was moved to and "starred". The expected lists are written in sorted order,
    // since foldersOf() sorts.
    QTest::newRow("moved to a user folder: leaves Unread, keeps the star")
        << "unread" << true
        << Change([](Fake& f, const QString& id) {
               f.updateBookmark(id, [](Fake::Bookmark& b) { b.folder = UserFolder; });
           })
        << QStringList{UserFolder, "starred"} << true << QString();
    QTest::newRow("moved out of a user folder to Archives")
        << UserFolder << false << archive << QStringList{"archive"} << false << QString();
    QTest::newRow("unstarred: the starred list only takes the star")
        << "archive" << true
        << Change([](Fake& f, const QString& id) { f.updateBookmark(id, [](Fake::Bookmark& b) { b.starred = false; }); })
        << QStringList{"archive"} << false << QString();
    QTest::newRow("its user folder removed on the service: the folder goes, the bookmark to Archives")
        << UserFolder << false
        << Change([](Fake& f, const QString& id) {
               f.removeFolder(UserFolder);
               f.updateBookmark(id, [](Fake::Bookmark& b) { b.folder = QStringLiteral("archive"); });
           })
        << QStringList{"archive"} << false << QString();
    // Its own folder's list fails, so only the starred list's delete_ids can take the star.
    QTest::newRow("unstarred while its folder's list fails: the star goes, the bookmark stays")
        << UserFolder << true
        << Change([](Fake& f, const QString& id) {
               f.updateBookmark(id, [](Fake::Bookmark& b) { b.starred = false; });
               // The 4 counts the lists of the second sync: unread, archive, starred, then folder
               // 300. With another user folder placed before 300, the number would have to change.
               f.failCall(QStringLiteral("bookmarks/list"), 4,
                          serviceDown());
           })
        << QStringList{UserFolder} << false << "Instapaper: Failed to get bookmarks";
    // The second sync sends have strings for bookmarks that did not change, and this row shows
    // that a list which returns nothing new takes no bookmark out of its folders.
    QTest::newRow("unchanged") << UserFolder << true << Change([](Fake&, const QString&) {})
                               << QStringList{UserFolder, "starred"} << true << QString();
}

// Syncs once to store the starting state, applies the row's change to the fake, and syncs again.
// The bystander is in Unread throughout and is never changed, so it shows that taking one bookmark
// out of a folder does not take its neighbours along.
void TestInstapaperSync::bookmarksFollowTheServiceFolders() {
    QFETCH(QString, folder);
    QFETCH(bool, starred);
    QFETCH(Change, change);
    QFETCH(QStringList, expected);
    QFETCH(bool, expectedStar);
    QFETCH(QString, error);
    Harness h;
    QVERIFY(h.ok);
    const QString id = h.add(folder, starred);
    const QString bystander = h.add(QStringLiteral("unread"));
    Error result = h.sync();
    QVERIFY2(!result, qPrintable(result.debugDescription()));
    QStringList first{folder};
    if (starred)
        first.append(QStringLiteral("starred"));
    // foldersOf() returns sorted ids, so the starting list has to be sorted as well: "unread" with
    // a star becomes "starred", "unread".
    first.sort();
    QCOMPARE(h.foldersOf(id), first);

    change(h.fake, id);
    result = h.sync();
    // A run without an error is compared as an empty string, which is what the rows give when they
    // expect none.
    QCOMPARE(result ? result.localizedDescription() : QString(), error);
    QCOMPARE(h.foldersOf(id), expected);
    if (!expected.isEmpty()) {
        QCOMPARE(h.stored(id)->is_favorited(), expectedStar);
        QCOMPARE(h.stored(id)->is_archived(), expected.contains(QStringLiteral("archive")));
        QVERIFY(h.stored(id)->html().contains(QStringLiteral("The text of bookmark ") + id));
    } else {
        QVERIFY(!h.stored(id));
    }
    QCOMPARE(h.foldersOf(bystander), QStringList{"unread"});
    // The account mirrors the service's folders; the three fixed ones always stay.
    QStringList folders{"archive", "starred", "unread"};
    // The fake lists only the user folders, so the fixed three are put in by hand. In the row that
    // removes folder 300, just those three remain.
    for (const Fake::Folder& remote : h.fake.folders())
        folders.append(remote.id);
    folders.sort();
    QCOMPARE(h.accountFolders(), folders);
}

void TestInstapaperSync::firstSyncListsInFullThenHaveStrings() {
    Harness h;
    QVERIFY(h.ok);
    const QStringList unread{h.add(QStringLiteral("unread")), h.add(QStringLiteral("unread"), false, 0.25, 1700003000)};
    const QString archived = h.add(QStringLiteral("archive"), true);
    const QString reading = h.add(UserFolder);
    Error error = h.sync();
    QVERIFY2(!error, qPrintable(error.debugDescription()));
    for (const auto& [folder, have] : h.lists())
        QVERIFY2(have.isEmpty(), qPrintable(folder + ": " + have));
    QCOMPARE(h.calls("/bookmarks/get_text"), 4 + 1); // the starred one again from its list
    // The right side is not sorted, so the comparison relies on the fake giving ids that rise as
    // text in the order of adding. The comparison of ids per folder below relies on it for the two
    // unread bookmarks too.
    QCOMPARE(h.storedIds(), (QStringList{unread + QStringList{archived, reading}}));
    for (const QString& id : h.storedIds())
        QVERIFY2(h.stored(id)->html().contains(QStringLiteral("The text of bookmark ") + id), qPrintable(id));
    const QDateTime firstStamp = h.account->last_sync();
    QVERIFY(firstStamp.isValid());

    // Nothing changed: each list carries what the folder holds, with the service's hashes, and
    // brings nothing back; only the stamp is saved.
    const int saves = h.delegates->updated;
    error = h.sync();
    QVERIFY2(!error, qPrintable(error.debugDescription()));
    QCOMPARE(h.calls("/bookmarks/get_text"), 0);
    // The archived bookmark is starred, so its id is expected in the have strings of two lists.
    QMap<QString, QStringList> expected{{"unread", unread},
                                        {"archive", {archived}},
                                        {"starred", {archived}},
                                        {UserFolder, {reading}}};
    const auto lists = h.lists();
    QCOMPARE(lists.size(), 4);
    for (const auto& [folder, have] : lists) {
        QStringList ids;
        // Entries are separated by commas and their parts by colons: id, hash, and for a bookmark
        // with reading progress also the progress and its time. The second unread bookmark was
        // added with 0.25 and 1700003000, so its entry ends in "0.250000:1700003000", with six
        // decimals.
        for (const QString& entry : have.split(u',')) {
            const QStringList parts = entry.split(u':');
            ids.append(parts.value(0));
            QCOMPARE(parts.value(1), Fake::hashOf(*h.fake.bookmark(parts.value(0))));
            if (parts.value(0) == unread.last())
                QCOMPARE(parts.mid(2), (QStringList{"0.250000", "1700003000"}));
        }
        ids.sort();
        QCOMPARE(ids, expected.value(folder));
    }
    // Not a strict comparison, as the two syncs can run so close together that their stamps are
    // equal.
    QVERIFY(h.account->last_sync() >= firstStamp);
    QCOMPARE(h.delegates->updated - saves, 1);
}

void TestInstapaperSync::failingFolderListChangesNothing_data() {
    QTest::addColumn<bool>("syncedBefore");
    QTest::addColumn<QByteArray>("list"); // the folder list's reply; empty: the service is down
    QTest::newRow("first sync") << false << QByteArray();
    QTest::newRow("later sync") << true << QByteArray();
    // Replies with lines that are no records, and a list none of whose folders can be read.
    QTest::newRow("a line of a number") << true << QByteArray("type=folder&folder_id=7&title=Kept\n101\n");
    QTest::newRow("a record without type")
        << true << QByteArray("type=folder&folder_id=7&title=Kept\nstatus=500&error=maintenance\n");
    QTest::newRow("only folders without id")
        << true << QByteArray("type=folder&title=Reading\ntype=folder&folder_id=&title=Later\n");
}

// The bookmark and the user folder are removed from the fake before the failing call, so a sync
// that carried on regardless would delete them from the store. That they are still there, and that
// no bookmark list was asked for, shows that the run stopped at the folder list.
void TestInstapaperSync::failingFolderListChangesNothing() {
    QFETCH(bool, syncedBefore);
    QFETCH(QByteArray, list);
    Harness h;
    QVERIFY(h.ok);
    const QString kept = h.add(QStringLiteral("unread"));
    QDateTime stamp;
    if (syncedBefore) {
        QVERIFY(!h.sync());
        stamp = h.account->last_sync();
    }
    h.fake.removeBookmark(kept);
    h.fake.removeFolder(UserFolder);
    h.fake.failCall(QStringLiteral("folders/list"), 1,
                    list.isEmpty() ? serviceDown() : FakeHttpReply::text(list, "text/plain; charset=utf-8"));
    const Error error = h.sync();
    QCOMPARE(error.localizedDescription(), QStringLiteral("Instapaper: Failed to get folders"));
    QCOMPARE(h.lists().size(), 0);
    // In the first-sync row stamp was never set, so this checks that the account still has no
    // valid stamp.
    QCOMPARE(h.account->last_sync(), stamp);
    QCOMPARE(h.storedIds(), syncedBefore ? QStringList{kept} : QStringList{});
    // The account knows folder 300 only from an earlier successful sync, so in the first-sync row
    // it must be absent.
    QCOMPARE(h.accountFolders().contains(UserFolder), syncedBefore);
}

// A folder list with a record that cannot be read among readable ones: the readable folders are
// taken, no folder is deleted (the skipped record may be one still there), the run goes on.
void TestInstapaperSync::partlyUnreadableFolderListDeletesNothing_data() {
    // Both lists hold folder 7 and one record without a usable id, in opposite orders, so the
    // unreadable record is met both after and before the readable one. Neither list names folder
    // 300, which the account already holds.
    QTest::addColumn<QByteArray>("list");
    QTest::newRow("a folder without id")
        << QByteArray("type=folder&folder_id=7&title=Kept&position=4\ntype=folder&title=Reading\n");
    QTest::newRow("a folder with an empty id")
        << QByteArray("type=folder&folder_id=&title=Reading\ntype=folder&folder_id=7&title=Kept&position=4\n");
}

void TestInstapaperSync::partlyUnreadableFolderListDeletesNothing() {
    QFETCH(QByteArray, list);
    Harness h;
    QVERIFY(h.ok);
    const QString reading = h.add(UserFolder);
    QVERIFY(!h.sync());
    const QDateTime stamp = h.account->last_sync();
    // The reply to the folder list is replaced below, but folder 7 must really be on the fake as
    // well, so that its bookmark list can be answered.
    h.fake.addFolder({QStringLiteral("7"), QStringLiteral("Kept"), 4});
    const QString kept = h.add(QStringLiteral("7"));
    h.fake.failCall(QStringLiteral("folders/list"), 1, FakeHttpReply::text(list, "text/plain; charset=utf-8"));
    // The test fails if this exact warning does not come, so the count of skipped folders is
    // checked along with it.
    QTest::ignoreMessage(QtWarningMsg, "Instapaper: skipped folders that cannot be read: 1");
    // Moves the program's clock a minute past the first stamp, so that the strict comparison at
    // the end holds without waiting.
    Clock::setNow(stamp.addSecs(60));
    // Created before the checks that can return early, so the set time does not carry over into
    // later tests.
    const auto realClock = qScopeGuard([] { Clock::setNow({}); });
    const Error error = h.sync();
    QVERIFY2(!error, qPrintable(error.debugDescription()));
    QCOMPARE(h.accountFolders(), (QStringList{UserFolder, "7", "archive", "starred", "unread"}));
    QCOMPARE(h.account->findFolderWithId(QStringLiteral("7"))->title(), QStringLiteral("Kept"));
    QCOMPARE(h.foldersOf(reading), QStringList{UserFolder});
    QCOMPARE(h.foldersOf(kept), QStringList{"7"});
    QVERIFY(h.account->last_sync() > stamp);
}

// Between the syncs something changes in Unread, in Archives, among the starred and in folder 300,
// and then only the archive's list fails. The other three changes must arrive, while the archived
// bookmark, though removed on the service, stays because no list said it was gone. The stamp moves
// on in spite of the error.
void TestInstapaperSync::failingArchiveListLeavesThatFolder() {
    Harness h;
    QVERIFY(h.ok);
    const QString archived = h.add(QStringLiteral("archive"));
    const QString unread = h.add(QStringLiteral("unread"));
    QVERIFY(!h.sync());
    const QDateTime firstStamp = h.account->last_sync();

    h.fake.removeBookmark(archived);
    h.fake.updateBookmark(unread, [](Fake::Bookmark& b) { b.starred = true; });
    const QString added = h.add(QStringLiteral("unread"));
    const QString addedToFolder = h.add(UserFolder);
    // The second list of a sync is the archive's.
    h.fake.failCall(QStringLiteral("bookmarks/list"), 2,
                    serviceDown());
    // The wait is longer than a second, so the stamps differ even if they hold whole seconds.
    QTest::qWait(1100); // a later stamp
    QVERIFY(h.syncAsScheduled());
    const Error error = h.account->syncError();
    QCOMPARE(error.localizedDescription(), QStringLiteral("Instapaper: Failed to get bookmarks"));
    QCOMPARE(error.localizedRecoverySuggestion(), QStringLiteral("Service down"));
    QCOMPARE(h.lists().size(), 4);
    QCOMPARE(h.lists().value(1).first, QStringLiteral("archive"));
    QCOMPARE(h.foldersOf(archived), QStringList{"archive"});
    QCOMPARE(h.foldersOf(added), QStringList{"unread"});
    QCOMPARE(h.foldersOf(unread), (QStringList{"starred", "unread"}));
    QCOMPARE(h.foldersOf(addedToFolder), QStringList{UserFolder});
    QVERIFY(h.account->last_sync() > firstStamp);
}

// German writes 0.5 with a comma, and a comma also separates the entries of a have string, so a
// number in the local style would break an entry in two. Qt's default locale and the C library's
// are both switched, as either can be used to format a number.
void TestInstapaperSync::haveStringNumbersIgnoreTheLocale() {
    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // Copied at once, because the next setlocale call may overwrite the string this one points to.
    const QByteArray cLocale = std::setlocale(LC_ALL, nullptr);
    std::setlocale(LC_ALL, "de_DE.UTF-8");
    const auto restore = qScopeGuard([&] {
        QLocale::setDefault(previous);
        std::setlocale(LC_ALL, cLocale.constData());
    });
    Harness h;
    QVERIFY(h.ok);
    const QString id = h.add(QStringLiteral("unread"), false, 0.5, 1700004321);
    QVERIFY(!h.sync());
    // The first sync has nothing stored and sends empty have strings; the second one is what puts
    // the progress into the string checked below.
    QVERIFY(!h.sync());
    const QString have = h.lists().value(0).second;
    QCOMPARE(have, QStringLiteral("%1:%2:0.500000:1700004321").arg(id, Fake::hashOf(*h.fake.bookmark(id))));
    for (const FakeHttpRequest& r : h.fake.requests())
        if (r.path.endsWith(QLatin1String("/bookmarks/list")))
            QCOMPARE(Fake::requestParameters(r).value(QStringLiteral("limit")), QStringLiteral("500"));
}

// Goes through the fake's bookmarks one by one and then compares the full lists of ids, so a
// missing bookmark and a surplus one are both noticed.
void TestInstapaperSync::seededAccountSyncsInFull() {
    Harness h;
    QVERIFY(h.ok);
    h.fake.seed(120, 11);
    const Error error = h.sync();
    QVERIFY2(!error, qPrintable(error.debugDescription()));
    const QList<Fake::Bookmark> remote = h.fake.bookmarks();
    QStringList ids;
    for (const Fake::Bookmark& b : remote) {
        ids.append(b.id);
        Bookmark* stored = h.stored(b.id);
        QVERIFY2(stored, qPrintable(b.id));
        QCOMPARE(stored->is_favorited(), b.starred);
        QCOMPARE(stored->title(), b.title);
        QVERIFY(stored->isInFolder(h.account->findFolderWithId(b.folder)));
        QVERIFY(stored->html().contains(b.title));
    }
    ids.sort();
    QCOMPARE(h.storedIds(), ids);
}

void TestInstapaperSync::everyTextOfAFullFolderIsStored_data() {
    QTest::addColumn<int>("count");
    QTest::newRow("one batch of texts") << int(InstapaperSyncOperation::DownloadBatch);
    // Two full batches and one text more, so the last batch holds a single text and one left over
    // at the end would be missed.
    QTest::newRow("past two batches") << int(2 * InstapaperSyncOperation::DownloadBatch + 1);
}

void TestInstapaperSync::everyTextOfAFullFolderIsStored() {
    QFETCH(int, count);
    Harness h;
    QVERIFY(h.ok);
    QStringList ids;
    for (int i = 0; i < count; ++i)
        ids.append(h.add(QStringLiteral("unread")));
    const Error error = h.sync();
    QVERIFY2(!error, qPrintable(error.debugDescription()));
    // None of these bookmarks is starred, so each appears in one list only and its text is fetched
    // once.
    QCOMPARE(h.calls("/bookmarks/get_text"), count);
    ids.sort();
    QCOMPARE(h.storedIds(), ids);
    for (const QString& id : std::as_const(ids))
        QVERIFY2(h.stored(id)->html().contains(QStringLiteral("The text of bookmark ") + id), qPrintable(id));
}

void TestInstapaperSync::savedBookmarksAreNotKeptLoaded_data() {
    QTest::addColumn<bool>("changedLater");
    QTest::newRow("inserted with their texts") << false;
    QTest::newRow("changed by a later sync") << true;
}

void TestInstapaperSync::savedBookmarksAreNotKeptLoaded() {
    QFETCH(bool, changedLater);
    Harness h;
    QVERIFY(h.ok);
    const QStringList ids{h.add(QStringLiteral("unread")), h.add(QStringLiteral("archive"), true),
                          h.add(UserFolder)};
    QVERIFY(!h.sync());
    const QString retitled = QStringLiteral("Retitled on the service");
    if (changedLater) {
        // Changes a bookmark that is already saved, so the second sync has to load and update an
        // object, where the first one only inserted.
        h.fake.updateBookmark(ids.first(), [&](Fake::Bookmark& b) { b.title = retitled; });
        QVERIFY(!h.sync());
    }
    // Each folder's bookmarks and texts are given back once saved, so a large account is never in
    // memory at once; the main context holds no loaded one unless something here asks for it.
    QStringList loaded;
    // Has to come before the loop that reads the texts, since reading them loads the very objects
    // this looks for.
    for (ManagedObject* o : h.f.main->registeredObjects()) {
        const QString& entity = o->entity()->name();
        if ((entity == Bookmark::EntityName || entity == Content::EntityName) && !o->isFault())
            loaded.append(entity);
    }
    QVERIFY2(loaded.isEmpty(), qPrintable(loaded.join(u',')));
    for (const QString& id : ids)
        QVERIFY2(h.stored(id)->html().contains(QStringLiteral("The text of bookmark ") + id), qPrintable(id));
    if (changedLater)
        QCOMPARE(h.stored(ids.first())->title(), retitled);
}

void TestInstapaperSync::unreachableServiceRunsNothing() {
    Harness h;
    QVERIFY(h.ok);
    h.add(QStringLiteral("unread"));
    // Set after the Harness is built, because its constructor writes the fake's address to the
    // same key. The fake keeps running, so its count of 0 shows that no request went to the old
    // address.
    setSetting(QStringLiteral("InstapaperBaseURL"),
               QStringLiteral("http://127.0.0.1:%1/").arg(FakeHttpServer::closedPort()));
    const Error error = h.sync();
    QVERIFY(error);
    QCOMPARE(h.fake.requestCount(), 0);
    QVERIFY(!h.account->last_sync().isValid());
    QCOMPARE(h.storedIds(), QStringList{});
}

void TestInstapaperSync::cancelledRunStopsAfterItsFolder() {
    Harness h;
    QVERIFY(h.ok);
    const QString unread = h.add(QStringLiteral("unread"));
    h.add(QStringLiteral("archive"));
    h.add(UserFolder);
    // The first save after the folder list is the unread folder's.
    int saves = 0;
    // The first call comes from saving the folder list and the second from saving Unread, so the
    // cancel falls between two folders. What Unread brought stays stored, Archives is never asked
    // for, and a cancelled run reports no error but leaves no stamp.
    h.delegates->onUpdated = [&] {
        if (++saves == 2)
            h.running->cancel();
    };
    const Error error = h.sync();
    QVERIFY2(!error, qPrintable(error.debugDescription()));
    QCOMPARE(h.lists().size(), 1);
    QCOMPARE(h.storedIds(), QStringList{unread});
    QVERIFY(!h.account->last_sync().isValid());
}

void TestInstapaperSync::offlineDeleteIsSentBeforeTheLists() {
    Harness h;
    QVERIFY(h.ok);
    const QString gone = h.add(QStringLiteral("unread"));
    const QString kept = h.add(QStringLiteral("unread"));
    QVERIFY(!h.sync());
    // Deleted while offline: queued, and gone from the list at once.
    h.account->addOfflineOperationForBookmark(gone, QString(), Account::Delete);
    // Deletes the bookmark from the store while the fake still has it. Were the lists fetched
    // before the queued delete was sent, Unread would bring it back.
    h.f.main->deleteObject(h.stored(gone));
    QVERIFY(h.f.main->save());
    QVERIFY(!h.sync());
    QStringList calls;
    for (const FakeHttpRequest& r : h.fake.requests())
        if (r.path.startsWith(QLatin1String("/api/1/bookmarks/")))
            calls.append(r.path.mid(QStringLiteral("/api/1/bookmarks/").size()));
    // The common start of the path is cut off, so "/api/1/bookmarks/delete" is compared as
    // "delete". It must be the first bookmark call, before the four lists.
    QCOMPARE(calls.value(0), QStringLiteral("delete"));
    QCOMPARE(calls.count(QStringLiteral("list")), 4);
    QVERIFY(!h.fake.bookmark(gone));
    QCOMPARE(h.storedIds(), QStringList{kept});
    QVERIFY(h.account->toMany(QStringLiteral("offlineOperations")).isEmpty());
}

void TestInstapaperSync::generatedAccountListsEveryBookmark_data() {
    QTest::addColumn<int>("count");
    QTest::newRow("2,500") << 2500;
    QTest::newRow("10,000") << 10000;
}

void TestInstapaperSync::generatedAccountListsEveryBookmark() {
    QFETCH(int, count);
    Fake fake(Fake::Start::Empty);
    fake.seed(count, 7);
    const auto client = QVInstapaperClient::initWithConsumerKeyAccessToken(
        fake.baseURL(), Fake::ConsumerKey, Fake::ConsumerSecret, Fake::tokenFor(Fake::Username),
        Fake::tokenSecretFor(Fake::Username));
    QStringList folders{"unread", "archive", "starred"};
    for (const Fake::Folder& f : fake.folders())
        folders.append(f.id);
    // The three fixed folders and 17 that the seed made. The larger row depends on this number: 20
    // lists of at most 500 give at most 10,000 records, so all 10,000 bookmarks are found only if
    // every list is full and none repeats another's.
    QCOMPARE(folders.size(), 20);
    QSet<QString> listed;
    int starred = 0;
    for (const QString& folder : std::as_const(folders)) {
        Error error;
        const auto records = client->getBookmarksInFolder(folder, 500, QString(), &error);
        QVERIFY2(records, qPrintable(error.debugDescription()));
        int bookmarks = 0;
        for (const QVariant& r : *records)
            if (r.toMap().value("type").toString() == u"bookmark") {
                ++bookmarks;
                listed.insert(r.toMap().value("bookmark_id").toString());
            }
        QVERIFY(bookmarks <= 500);
        if (folder == u"starred")
            starred = bookmarks;
    }
    QCOMPARE(listed.size(), count);
    // A tenth of the bookmarks are starred: 250 of 2,500, but 1,000 of 10,000, where the list
    // stops at 500.
    QCOMPARE(starred, std::min(count / 10, 500));
    QStringList flagged;
    for (const Fake::Bookmark& b : fake.bookmarks())
        if (b.starred)
            flagged.append(b.id);
    QCOMPARE(flagged.size(), count / 10);
    // Holding every starred bookmark, past the list's 500 too, is no reason to drop any.
    Error error;
    // The have string here is made of bare ids, without hashes. In the larger row it names 1,000
    // bookmarks, twice what the list can return.
    const auto again = client->getBookmarksInFolder(QStringLiteral("starred"), 500, flagged.join(u','), &error);
    QVERIFY2(again, qPrintable(error.debugDescription()));
    QCOMPARE(again->size(), 2); // meta and user
    QVERIFY(!again->first().toMap().contains(QStringLiteral("delete_ids")));
}

// The test class is declared in a .cpp, so the file that moc makes for it is included after it.
QTEST_MAIN(TestInstapaperSync)
#include "tst_instapapersync.moc"
