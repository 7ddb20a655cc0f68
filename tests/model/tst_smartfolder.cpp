#include "Bookmark.h"
#include "Clock.h"
#include "Content.h"
#include "DateIntervalPredicate.h"
#include "Feed.h"
#include "FeedFolder.h"
#include "FeedStory.h"
#include "ModelFixture.h"
#include "QVSyncManager.h"
#include "QVSyncNotificationCenter.h"
#include "SmartFolder.h"
#include "SmartFolderHooks.h"

#include <QtTest>
#include <thread>

namespace {

constexpr int SmartFolders = 0;
constexpr int Instapaper = 1;
constexpr int LocalRSS = 7;
constexpr int FeedWrangler = 9;

QDateTime local(int year, int month, int day, int hour, int minute = 0) {
    return QDateTime(QDate(year, month, day), QTime(hour, minute), Qt::LocalTime);
}

QStringList titles(const QList<ManagedObject*>& objects) {
    QStringList out;
    for (ManagedObject* o : objects)
        out.append(o->valueForKey(QStringLiteral("title")).toString());
    out.sort();
    return out;
}

QStringList titles(const QSet<ManagedObject*>& objects) {
    return titles(QList<ManagedObject*>(objects.begin(), objects.end()));
}

QStringList members(const SmartFolder* folder) {
    return titles(folder->toMany(QStringLiteral("bookmarks")));
}

// The folder's members, the items it shows and its count, as "titles / titles / count".
QString held(const SmartFolder* folder) {
    return QStringLiteral("%1 / %2 / %3")
        .arg(members(folder).join(u','), titles(folder->visibleBookmarks()).join(u','))
        .arg(folder->bookmarkCount());
}

QString held(const QStringList& titles) {
    return QStringLiteral("%1 / %1 / %2").arg(titles.join(u',')).arg(titles.size());
}

struct SmartFixture : ModelFixture {
    SmartFixture() {
        SmartFolderHooks::install();
        QVSyncNotificationCenter::sharedClient().clearNotifications();
    }
    ~SmartFixture() {
        Clock::setNow({});
        QVSyncNotificationCenter::sharedClient().clearNotifications();
    }

    SmartFolder* folder(Account* owner, const QString& format, ManagedObjectContext* context = nullptr) {
        auto* folder =
            (context ? context : main.get())->insertNewObject<SmartFolder>(SmartFolder::EntityName);
        folder->setTitle(QStringLiteral("smart"));
        if (!format.isEmpty())
            folder->setPredicate(Predicate::parse(format));
        owner->addToMany(QStringLiteral("folders"), folder);
        return folder;
    }

    Bookmark* bookmark(Account* owner, const QString& title, bool archived = false,
                       ManagedObjectContext* context = nullptr) {
        auto* b = (context ? context : main.get())->insertNewObject<Bookmark>(Bookmark::EntityName);
        b->setToOne(QStringLiteral("account"), owner);
        b->setTitle(title);
        b->ManagedObject::setValueForKey(archived, QStringLiteral("is_archived"));
        return b;
    }

    Feed* feed(Account* owner, const QString& title, ManagedObjectContext* context = nullptr) {
        auto* f = (context ? context : main.get())->insertNewObject<Feed>(Feed::EntityName);
        f->setTitle(title);
        owner->addToMany(QStringLiteral("folders"), f);
        return f;
    }

    FeedStory* story(Feed* in, const QString& title, bool archived = false) {
        auto* s = in->managedObjectContext()->insertNewObject<FeedStory>(FeedStory::EntityName);
        s->setToOne(QStringLiteral("account"), in->account());
        s->setFeed(in);
        s->setTitle(title);
        s->ManagedObject::setValueForKey(archived, QStringLiteral("is_archived"));
        return s;
    }

    // Lets the main context post what changed (a child's save included) and the folders answer.
    // A folder of every unread item over four items of `source` (the last one read), saved and read
    // again as after a start: the folder, its members not. Null when a save failed.
    SmartFolder* storedUnreadFolder(Account* smart, Account* source, QList<Bookmark*>* items) {
        SmartFolder* made = folder(smart, QStringLiteral("is_archived == NO"));
        for (int i = 0; i < 4; ++i)
            items->append(bookmark(source, QStringLiteral("b%1").arg(i), i == 3));
        if (!main->save())
            return nullptr;
        made->rearrangeContent();
        if (!main->save())
            return nullptr;
        main->refreshObject(made, false);
        made->title(); // read again
        settle();
        return made;
    }

    void settle() {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
            main->processPendingChanges();
        }
    }

    // Writes the batch from another thread, as a sync does.
    bool writeBatch(const BatchRequest& batch, BatchResult* result = nullptr) {
        bool ok = false;
        std::thread worker([&] { ok = main->executeBatchRequest(batch, result); });
        worker.join();
        return ok;
    }

    // A folder of the smart-folders account that alone announces new items: the starter
    // "RSS News" would announce new stories too.
    SmartFolder* speakingFolder(Account* smart, const QString& format, bool speaks = true) {
        SmartFolder* made = folder(smart, format);
        made->setShowNotification(speaks);
        for (ManagedObject* o : smart->toMany(QStringLiteral("folders")))
            if (o != made)
                dynamic_cast<SmartFolder*>(o)->setShowNotification(false);
        return made;
    }

    template <class T> T* inChildContext(ManagedObjectContext* child, T* object) {
        return dynamic_cast<T*>(child->existingObjectWithID(object->objectID()));
    }
};

// What the store links to the folder, as a start would read it.
QStringList storedMembers(ManagedObjectContext* context, const SmartFolder* folder) {
    QStringList out;
    Error error;
    context->readStoredRows(
        [&](BatchReader& reader) {
            FetchRequest linked(Bookmark::EntityName);
            linked.setPredicate(
                Predicate::parse(QStringLiteral("ANY folders == %@"), {QVariant::fromValue(folder->objectID())}));
            for (const QVariantMap& row : reader.fetch(linked, {QStringLiteral("title")}, &error))
                out.append(row.value(QStringLiteral("title")).toString());
            return true;
        },
        &error);
    out.sort();
    return out;
}

// The statements a batch asks the store while folders of the rules keep their members over a feed
// account: Tech holds Alpha, whose "story" is stored. The batch renames Tech to "Keep" ("rename"),
// or adds to Alpha a "new needle" story whose new content's text has "needle" ("new story"). Each
// folder's members afterwards go in `held`.
quint64 batchStatements(const QStringList& rules, const QString& change, QStringList* held) {
    SmartFixture f;
    Account* rss = f.account(LocalRSS);
    FeedFolder* tech = rss->addFeedFolderWithTitle(QStringLiteral("Tech"), 0, QStringLiteral("tech"));
    Feed* alpha = f.feed(rss, QStringLiteral("Alpha"));
    tech->addToMany(QStringLiteral("feeds"), alpha);
    f.story(alpha, QStringLiteral("story"));
    QList<SmartFolder*> folders;
    for (const QString& rule : rules)
        folders.append(f.folder(rss, rule));
    if (!f.main->save())
        return 0;
    for (SmartFolder* folder : std::as_const(folders))
        folder->rearrangeContent();
    if (!f.main->save())
        return 0;
    BatchRequest batch;
    if (change == QLatin1String("rename")) {
        batch.update({FeedFolder::EntityName, {}, {tech->objectID()}, {{"title", "Keep"}}});
    } else {
        const ManagedObjectID content = BatchRequest::newObjectID(f.main.get(), Content::EntityName);
        batch.insert(content, {{"preview_text", "a needle here"}});
        batch.insert(BatchRequest::newObjectID(f.main.get(), FeedStory::EntityName),
                     {{"title", "new needle"},
                      {"account", QVariant::fromValue(rss->objectID())},
                      {"feed", QVariant::fromValue(alpha->objectID())},
                      {"content", QVariant::fromValue(content)}});
    }
    PersistentStore* store = f.coordinator->firstStore();
    const quint64 before = store->selectCount();
    if (!f.writeBatch(batch))
        return 0;
    const quint64 asked = store->selectCount() - before;
    f.settle();
    for (SmartFolder* folder : std::as_const(folders))
        held->append(members(folder).join(u','));
    return asked;
}

// A smart folder of the unread items of a reader account that holds one unread and one read item,
// saved.
struct MembershipFixture : SmartFixture {
    MembershipFixture()
        : smart(account(SmartFolders)),
          reader(account(Instapaper, QStringLiteral("reader"))),
          unread(bookmark(reader, QStringLiteral("unread"))),
          read(bookmark(reader, QStringLiteral("read"), true)),
          folder(SmartFixture::folder(smart, QStringLiteral("is_archived == NO AND title != 'x'"))),
          saved(main->save()) {}
    Account* smart;
    Account* reader;
    Bookmark *unread, *read;
    SmartFolder* folder;
    bool saved;
};

} // namespace

class TestSmartFolder : public QObject {
    Q_OBJECT
private slots:
    void newFolderMatchesEverything_data();
    void newFolderMatchesEverything();
    void childSaveChangesMembership_data();
    void childSaveChangesMembership();
    void batchChangesMembership_data();
    void batchChangesMembership();
    void batchDeleteLeavesUnsavedMembership_data();
    void batchDeleteLeavesUnsavedMembership();
    void batchOfRelatedRowChangesMembership_data();
    void batchOfRelatedRowChangesMembership();
    void batchThroughTwoRelationshipsChangesMembership_data();
    void batchThroughTwoRelationshipsChangesMembership();
    void batchSharesRelatedReadsAmongFolders();
    void batchOfColumnsTheRuleDoesNotReadKeepsMembers_data();
    void batchOfColumnsTheRuleDoesNotReadKeepsMembers();
    void batchSkipsItsNewRowsAtTheFirstHop();
    void selectedItemsStayVisible_data();
    void selectedItemsStayVisible();
    void notifications_data();
    void notifications();
    void storedCountFollowsBatches();
    void savedFolderRebuiltInTheStore_data();
    void savedFolderRebuiltInTheStore();
    void batchOfManyRowsKeepsMembership_data();
    void batchOfManyRowsKeepsMembership();
    void storedCountKeptThroughFolderDeletion();
    void folderDeletionKeepsRules_data();
    void folderDeletionKeepsRules();
    void storedCountKeptWhileMembersStay();
    void batchNotificationsReadRowsOnce_data();
    void batchNotificationsReadRowsOnce();
    void dateFolderRebuiltOncePerDay_data();
    void dateFolderRebuiltOncePerDay();
    void fetchPredicateFixesRelativeDates_data();
    void fetchPredicateFixesRelativeDates();
    void otherDateFormsReadAsStored_data();
    void otherDateFormsReadAsStored();
    void starterFolders_data();
    void starterFolders();
    void badges_data();
    void badges();
};

void TestSmartFolder::newFolderMatchesEverything_data() {
    QTest::addColumn<int>("serviceType");
    QTest::addColumn<QString>("entity");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("smart-folders account: every bookmark")
        << SmartFolders << "Bookmark" << QStringList{"read-later item", "story"};
    QTest::newRow("feed account: stories only") << LocalRSS << "FeedStory" << QStringList{"story"};
}

void TestSmartFolder::newFolderMatchesEverything() {
    QFETCH(int, serviceType);
    QFETCH(QString, entity);
    QFETCH(QStringList, expected);
    SmartFixture f;
    Account* owner = f.account(serviceType);
    Account* readLater = f.account(Instapaper, QStringLiteral("reader"));
    Account* rss = serviceType == LocalRSS ? owner : f.account(LocalRSS);
    f.bookmark(readLater, QStringLiteral("read-later item"));
    Feed* feed = f.feed(rss, QStringLiteral("Feed"));
    f.story(feed, QStringLiteral("story"));
    QVERIFY(f.main->save());

    // The editor makes the folder first and gives it its account afterwards.
    auto* folder = f.main->insertNewObject<SmartFolder>(SmartFolder::EntityName);
    f.settle();
    owner->addToMany(QStringLiteral("folders"), folder);
    QCOMPARE(folder->predicate()->type(), Predicate::Type::True);
    QCOMPARE(folder->fetchRequest().entityName(), entity);

    // Live additions stay within what the fetch finds.
    f.bookmark(readLater, QStringLiteral("new read-later item"));
    f.story(feed, QStringLiteral("new story"));
    f.settle();
    QStringList added{QStringLiteral("new story")};
    if (entity == QLatin1String("Bookmark"))
        added.prepend(QStringLiteral("new read-later item"));
    QCOMPARE(members(folder), added);

    folder->rearrangeContent();
    QStringList all = expected + added;
    all.sort();
    QCOMPARE(members(folder), all);
    QCOMPARE(titles(folder->visibleBookmarks()), all);
}

void TestSmartFolder::childSaveChangesMembership_data() {
    QTest::addColumn<QString>("change");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("matching item inserted") << "insert unread" << QStringList{"new", "unread"};
    QTest::newRow("item inserted that does not match") << "insert read" << QStringList{"unread"};
    QTest::newRow("member marked read") << "mark unread read" << QStringList{};
    QTest::newRow("item marked unread") << "mark read unread" << QStringList{"read", "unread"};
    QTest::newRow("member deleted") << "delete unread" << QStringList{};
}

void TestSmartFolder::childSaveChangesMembership() {
    QFETCH(QString, change);
    QFETCH(QStringList, expected);
    MembershipFixture f;
    Account* reader = f.reader;
    Bookmark *unread = f.unread, *read = f.read;
    SmartFolder* folder = f.folder;
    QVERIFY(f.saved);
    folder->rearrangeContent();
    QCOMPARE(members(folder), QStringList{"unread"});

    auto child = f.child();
    QVERIFY(ModelFixture::inChild(child.get(), [&] {
        Account* childReader = f.inChildContext(child.get(), reader);
        auto* childUnread = f.inChildContext(child.get(), unread);
        auto* childRead = f.inChildContext(child.get(), read);
        if (change == QLatin1String("insert unread"))
            f.bookmark(childReader, QStringLiteral("new"), false, child.get());
        else if (change == QLatin1String("insert read"))
            f.bookmark(childReader, QStringLiteral("new"), true, child.get());
        else if (change == QLatin1String("mark unread read"))
            childUnread->ManagedObject::setValueForKey(true, QStringLiteral("is_archived"));
        else if (change == QLatin1String("mark read unread"))
            childRead->ManagedObject::setValueForKey(false, QStringLiteral("is_archived"));
        else if (change == QLatin1String("delete unread"))
            child->deleteObject(childUnread);
        QVERIFY(child->save());
    }));
    f.settle();
    QCOMPARE(members(folder), expected);
    QCOMPARE(titles(folder->visibleBookmarks()), expected);
    QCOMPARE(folder->bookmarkCount(), qint64(expected.size()));
    // The membership is stored with the folder.
    QVERIFY(f.main->save());
    child.reset();
}

// A batch written straight into the store changes membership as a child's save does, also for an
// item the main context never held.
void TestSmartFolder::batchChangesMembership_data() {
    childSaveChangesMembership_data();
    QTest::newRow("item not held marked unread") << "mark unheld unread" << QStringList{"unheld", "unread"};
    // A new row the batch itself puts into the folder, from either side of the relationship, stays
    // only if it matches.
    QTest::newRow("item inserted into the folder that does not match")
        << "insert read, folder's item" << QStringList{"unread"};
    QTest::newRow("item inserted in the folder's items that does not match")
        << "insert read, item's folder" << QStringList{"unread"};
    QTest::newRow("matching item inserted into the folder")
        << "insert unread, folder's item" << QStringList{"new", "unread"};
}

void TestSmartFolder::batchChangesMembership() {
    QFETCH(QString, change);
    QFETCH(QStringList, expected);
    MembershipFixture f;
    Account* reader = f.reader;
    Bookmark *unread = f.unread, *read = f.read;
    SmartFolder* folder = f.folder;
    QVERIFY(f.saved);
    ManagedObjectID unheld;
    {
        ManagedObjectContext other(ManagedObjectContext::ConcurrencyType::MainQueue);
        other.setPersistentStoreCoordinator(f.coordinator.get());
        f.bookmark(dynamic_cast<Account*>(other.objectWithID(reader->objectID())), QStringLiteral("unheld"), true,
                   &other);
        QVERIFY(other.save());
        for (ManagedObject* o : other.registeredObjects())
            if (o->valueForKey("title").toString() == "unheld")
                unheld = o->objectID();
    }
    folder->rearrangeContent();
    QCOMPARE(members(folder), QStringList{"unread"});

    BatchRequest batch;
    const QVariant account = QVariant::fromValue(reader->objectID());
    auto mark = [&](const ManagedObjectID& id, bool archived) {
        batch.update({Bookmark::EntityName, {}, {id}, {{"is_archived", archived}}});
    };
    ManagedObjectID inserted;
    if (change.startsWith("insert")) {
        inserted = BatchRequest::newObjectID(f.main.get(), Bookmark::EntityName);
        const bool archived = change.startsWith("insert read");
        batch.insert(inserted, {{"title", "new"}, {"account", account}, {"is_archived", archived}});
        if (change.endsWith("folder's item"))
            batch.relate(folder->objectID(), QStringLiteral("bookmarks"), inserted);
        else if (change.endsWith("item's folder"))
            batch.relate(inserted, QStringLiteral("folders"), folder->objectID());
    }
    else if (change == "mark unread read")
        mark(unread->objectID(), true);
    else if (change == "mark read unread")
        mark(read->objectID(), false);
    else if (change == "mark unheld unread")
        mark(unheld, false);
    else
        batch.remove({FetchRequest(), {unread->objectID()}});
    QVERIFY(f.writeBatch(batch));
    f.settle();
    QCOMPARE(members(folder), expected);
    QCOMPARE(titles(folder->visibleBookmarks()), expected);
    QCOMPARE(folder->bookmarkCount(), qint64(expected.size()));
    // A new row the folder does not take is never made into an object.
    if (change == "insert read")
        QVERIFY(!f.main->objectRegisteredForID(inserted));
    QVERIFY(f.main->save());
}

// A rule that reads through a relationship follows a batch that writes only the related row: the
// item's content, one of its folders, its account. A value the rule does not read checks no item.
void TestSmartFolder::batchOfRelatedRowChangesMembership_data() {
    QTest::addColumn<QString>("rule");
    QTest::addColumn<QString>("entity"); // of the row the batch writes: the item's one
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QStringList>("after");
    QTest::addColumn<bool>("checked"); // the batch checked the item against the rule
    const QString other = Account::serviceNameWithType(2);
    const QString own = Account::serviceNameWithType(Instapaper);
    const auto row = [](const char* name, const QString& rule, const char* entity, const char* key,
                        const QVariant& value, const QStringList& before, const QStringList& after,
                        bool checked = true) {
        QTest::newRow(name) << rule << entity << key << value << before << after << checked;
    };
    row("content text arrives", "content.preview_text CONTAINS 'needle'", "Content", "preview_text",
        "a needle here", {}, {"item"});
    row("content text goes", "content.preview_text CONTAINS[c] 'plain'", "Content", "preview_text",
        "other words", {"item", "other"}, {"other"});
    row("folder renamed in", "ANY folders.title == 'Keep'", "Folder", "title", "Keep", {}, {"item"});
    row("folder renamed out", "ANY folders.title == 'Inbox'", "Folder", "title", "Keep", {"item"}, {});
    row("folder id changed", "ANY folders.folder_id == 'picked'", "Folder", "folder_id", "picked", {},
        {"item"});
    row("account service changed in", QStringLiteral("account.service == '%1'").arg(other), "Account",
        "service", other, {}, {"item"});
    row("account service changed out", QStringLiteral("account.service == '%1'").arg(own), "Account",
        "service", other, {"item", "other"}, {"other"});
    row("folder moved, title kept", "ANY folders.title == 'Inbox'", "Folder", "pos", qint64(5), {"item"},
        {"item"}, false);
    row("account synced, service kept", QStringLiteral("account.service == '%1'").arg(own), "Account",
        "last_sync", QDateTime(QDate(2026, 1, 2), QTime(3, 4), Qt::UTC), {"item", "other"}, {"item", "other"},
        false);
}

void TestSmartFolder::batchOfRelatedRowChangesMembership() {
    QFETCH(QString, rule);
    QFETCH(QString, entity);
    QFETCH(QString, key);
    QFETCH(QVariant, value);
    QFETCH(QStringList, before);
    QFETCH(QStringList, after);
    QFETCH(bool, checked);
    SmartFixture f;
    // "item" in the folder "Inbox" of one account; "other" in a folder of another, with the same text.
    Account* smart = f.account(SmartFolders);
    Account* reader = f.account(Instapaper, QStringLiteral("reader"));
    Account* second = f.account(Instapaper, QStringLiteral("second"));
    Bookmark* item = f.bookmark(reader, QStringLiteral("item"));
    Bookmark* other = f.bookmark(second, QStringLiteral("other"));
    const auto folderOf = [&](Account* owner, const QString& title, Bookmark* b) {
        auto* folder = f.main->insertNewObject<Folder>(Folder::EntityName);
        folder->setTitle(title);
        folder->setFolder_id(title.toLower());
        owner->addToMany(QStringLiteral("folders"), folder);
        b->addToMany(QStringLiteral("folders"), folder);
        return folder;
    };
    Folder* inbox = folderOf(reader, QStringLiteral("Inbox"), item);
    folderOf(second, QStringLiteral("Elsewhere"), other);
    item->setPreview_text(QStringLiteral("Plain text"));
    other->setPreview_text(QStringLiteral("Plain text"));
    SmartFolder* folder = f.folder(smart, rule);
    QVERIFY(f.main->save());
    folder->rearrangeContent();
    QVERIFY(f.main->save());
    const auto stored = [&] { return storedMembers(f.main.get(), folder); };
    QCOMPARE(held(folder), held(before));
    QCOMPARE(stored(), before);

    const QHash<QString, ManagedObjectID> written{{QStringLiteral("Content"), item->content()->objectID()},
                                                  {QStringLiteral("Folder"), inbox->objectID()},
                                                  {QStringLiteral("Account"), reader->objectID()}};
    BatchRequest batch;
    batch.update({entity, {}, {written.value(entity)}, {{key, value}}});
    BatchResult result;
    QVERIFY(f.writeBatch(batch, &result));
    QCOMPARE(result.membershipChecks.value(folder->objectID()).checked.contains(item->objectID().rowId()),
             checked);
    f.settle();
    QCOMPARE(stored(), after);
    QCOMPARE(held(folder), held(after));
}

// A store-wide read mark and the folders over it: a rule that reads no column the batch wrote keeps
// its members as they were, and the batch's check says so (every written row checked, the members
// among them matching, no count change); a rule that reads the mark follows it.
void TestSmartFolder::batchOfColumnsTheRuleDoesNotReadKeepsMembers_data() {
    QTest::addColumn<QString>("rule");
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QStringList>("after");
    QTest::newRow("stars") << "is_favorited == YES" << QStringList{"starred"} << QStringList{"starred"};
    QTest::newRow("unread") << "is_archived == NO" << QStringList{"plain", "starred"} << QStringList{};
    QTest::newRow("stars or unread") << "is_favorited == YES OR is_archived == NO"
                                     << QStringList{"plain", "starred"} << QStringList{"starred"};
    QTest::newRow("through the account") << "account.title == 'reader'" << QStringList{"old", "plain", "starred"}
                                         << QStringList{"old", "plain", "starred"};
}

void TestSmartFolder::batchOfColumnsTheRuleDoesNotReadKeepsMembers() {
    QFETCH(QString, rule);
    QFETCH(QStringList, before);
    QFETCH(QStringList, after);
    SmartFixture f;
    Account* smart = f.account(SmartFolders);
    Account* reader = f.account(Instapaper, QStringLiteral("reader"));
    reader->setTitle(QStringLiteral("reader"));
    QHash<QString, Bookmark*> items{{QStringLiteral("starred"), f.bookmark(reader, QStringLiteral("starred"))},
                                    {QStringLiteral("plain"), f.bookmark(reader, QStringLiteral("plain"))},
                                    {QStringLiteral("old"), f.bookmark(reader, QStringLiteral("old"), true)}};
    items.value(QStringLiteral("starred"))->ManagedObject::setValueForKey(true, QStringLiteral("is_favorited"));
    SmartFolder* folder = f.folder(smart, rule);
    QVERIFY(f.main->save());
    folder->rearrangeContent();
    QVERIFY(f.main->save());
    QCOMPARE(members(folder), before);

    BatchRequest batch;
    batch.update({Bookmark::EntityName, Predicate::parse(QStringLiteral("is_archived == NO")), {},
                  {{QStringLiteral("is_archived"), true}}});
    BatchResult result;
    QVERIFY(f.writeBatch(batch, &result));
    const MembershipCheck check = result.membershipChecks.value(folder->objectID());
    QSet<qint64> matching;
    for (const QString& title : after)
        if (title != QLatin1String("old"))
            matching.insert(items.value(title)->objectID().rowId());
    const QSet<qint64> written{items.value(QStringLiteral("starred"))->objectID().rowId(),
                               items.value(QStringLiteral("plain"))->objectID().rowId()};
    // Asked of the rule when it reads the mark, else left as they were.
    QCOMPARE(check.checked | check.unchanged, written);
    QCOMPARE(check.checked.isEmpty(), !rule.contains(QLatin1String("is_archived")));
    QCOMPARE(check.matching, matching & check.checked);
    for (const QString& title : {QStringLiteral("starred"), QStringLiteral("plain")})
        if (check.unchanged.contains(items.value(title)->objectID().rowId()))
            QCOMPARE(after.contains(title), before.contains(title));
    QVERIFY(check.memberCountChange.has_value());
    QCOMPARE(*check.memberCountChange, qint64(after.size() - before.size()));
    f.settle();
    QCOMPARE(members(folder), after);
    QCOMPARE(folder->bookmarkCount(), qint64(after.size()));
    folder->clearBookmarkCache();
    QCOMPARE(folder->bookmarkCount(), qint64(after.size()));
}

// The same through a relationship of the related row: a story's feed's folders.
void TestSmartFolder::batchThroughTwoRelationshipsChangesMembership_data() {
    QTest::addColumn<QString>("rule");
    QTest::addColumn<QString>("change");
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QStringList>("after");
    QTest::newRow("feed's folder renamed in") << "ANY feed.feedFolders.title == 'Keep'"
                                              << "rename Tech" << QStringList{} << QStringList{"story"};
    QTest::newRow("feed's folder renamed out") << "ANY feed.feedFolders.title == 'Tech'"
                                               << "rename Tech" << QStringList{"story"} << QStringList{};
    QTest::newRow("feed filed in a folder") << "ANY feed.feedFolders.title == 'Keep'"
                                            << "file in Keep" << QStringList{} << QStringList{"story"};
}

void TestSmartFolder::batchThroughTwoRelationshipsChangesMembership() {
    QFETCH(QString, rule);
    QFETCH(QString, change);
    QFETCH(QStringList, before);
    QFETCH(QStringList, after);
    SmartFixture f;
    Account* rss = f.account(LocalRSS);
    FeedFolder* tech = rss->addFeedFolderWithTitle(QStringLiteral("Tech"), 0, QStringLiteral("tech"));
    FeedFolder* keep = rss->addFeedFolderWithTitle(QStringLiteral("Keep"), 1, QStringLiteral("keep"));
    Feed* alpha = f.feed(rss, QStringLiteral("Alpha"));
    tech->addToMany(QStringLiteral("feeds"), alpha);
    f.story(alpha, QStringLiteral("story"));
    f.story(f.feed(rss, QStringLiteral("Beta")), QStringLiteral("loose story"));
    SmartFolder* folder = f.folder(rss, rule);
    QVERIFY(f.main->save());
    folder->rearrangeContent();
    QVERIFY(f.main->save());
    QCOMPARE(held(folder), held(before));

    BatchRequest batch;
    if (change == QLatin1String("rename Tech"))
        batch.update({FeedFolder::EntityName, {}, {tech->objectID()}, {{"title", "Keep"}}});
    else
        batch.relate(alpha->objectID(), QStringLiteral("feedFolders"), keep->objectID());
    QVERIFY(f.writeBatch(batch));
    f.settle();
    QCOMPARE(held(folder), held(after));
}

// Folders reading through the same relationships have the batch look for the items that reach
// its rows once: a second folder costs the store only its own match (which of those items match
// it, which of them it held).
void TestSmartFolder::batchSharesRelatedReadsAmongFolders() {
    const QString keep = QStringLiteral("ANY feed.feedFolders.title == 'Keep'");
    const QString tech = QStringLiteral("ANY feed.feedFolders.title == 'Tech'");
    QStringList held;
    const quint64 keepAlone = batchStatements({keep}, "rename", &held);
    const quint64 both = batchStatements({keep, tech}, "rename", &held);
    QCOMPARE(held, (QStringList{"story", "story", ""}));
    QVERIFY(keepAlone > 0);
    QVERIFY2(
        both - keepAlone <= 2,
        qPrintable(QStringLiteral("%1 statements for both folders, %2 for one").arg(both).arg(keepAlone)));
}

// A story and its content, both new in the batch: a folder reading the content's text asks the
// store no more than one reading the story's title, and both take the story in.
void TestSmartFolder::batchSkipsItsNewRowsAtTheFirstHop() {
    QStringList held;
    const quint64 byContent =
        batchStatements({QStringLiteral("content.preview_text CONTAINS 'needle'")}, "new story", &held);
    const quint64 byTitle = batchStatements({QStringLiteral("title CONTAINS 'needle'")}, "new story", &held);
    QCOMPARE(held, (QStringList{"new needle", "new needle"}));
    QCOMPARE(byContent, byTitle);
}

// A member a batch deletes leaves the folder while its membership holds a change not yet saved (a
// new member joined), whether the context held the deleted item or not.
void TestSmartFolder::batchDeleteLeavesUnsavedMembership_data() {
    QTest::addColumn<bool>("held");
    QTest::addColumn<bool>("byPredicate");
    QTest::newRow("held, by id") << true << false;
    QTest::newRow("not held, by id") << false << false;
    QTest::newRow("not held, by predicate") << false << true;
}

void TestSmartFolder::batchDeleteLeavesUnsavedMembership() {
    QFETCH(bool, held);
    QFETCH(bool, byPredicate);
    QTest::failOnWarning(QRegularExpression(QStringLiteral("could not be fulfilled")));
    MembershipFixture f;
    QVERIFY(f.saved);
    SmartFolder* folder = f.folder;
    folder->rearrangeContent();
    QCOMPARE(members(folder), QStringList{"unread"});
    QVERIFY(f.main->save());
    const ManagedObjectID gone = f.unread->objectID();
    f.bookmark(f.reader, QStringLiteral("fresh"));
    f.settle();
    QCOMPARE(titles(folder->visibleBookmarks()), (QStringList{"fresh", "unread"}));
    QVERIFY(folder->hasChanges());
    // Not held: nothing of this context refers to the object any more (asking for members makes one).
    if (!held)
        QCOMPARE(f.main->forgetSavedObjects({gone}), 1);

    BatchRequest batch;
    if (byPredicate) {
        FetchRequest request(Bookmark::EntityName);
        request.setPredicate(Predicate::parse(QStringLiteral("title == 'unread'")));
        batch.remove({request, {}});
    } else
        batch.remove({FetchRequest(), {gone}});
    BatchResult result;
    QVERIFY(f.writeBatch(batch, &result));
    QCOMPARE(result.deleted, QList<ManagedObjectID>{gone});
    f.settle();
    QVERIFY(!folder->toManyIDs(QStringLiteral("bookmarks")).contains(gone));
    QCOMPARE(members(folder), QStringList{"fresh"});
    QCOMPARE(titles(folder->visibleBookmarks()), QStringList{"fresh"});
    QCOMPARE(folder->bookmarkCount(), qint64(1));
    QVERIFY(f.main->save());
    QCOMPARE(folder->bookmarkCount(), qint64(1));
    QCOMPARE(members(folder), QStringList{"fresh"});
}

void TestSmartFolder::selectedItemsStayVisible_data() {
    QTest::addColumn<bool>("folderSelected");
    QTest::addColumn<bool>("itemSelected");
    QTest::addColumn<bool>("visibleAfterChange");
    QTest::newRow("both selected") << true << true << true;
    QTest::newRow("item selected in an unselected folder") << false << true << false;
    QTest::newRow("folder selected, item not") << true << false << false;
    QTest::newRow("neither selected") << false << false << false;
}

void TestSmartFolder::selectedItemsStayVisible() {
    QFETCH(bool, folderSelected);
    QFETCH(bool, itemSelected);
    QFETCH(bool, visibleAfterChange);
    SmartFixture f;
    Account* smart = f.account(SmartFolders);
    Account* reader = f.account(Instapaper, QStringLiteral("reader"));
    Bookmark* item = f.bookmark(reader, QStringLiteral("item"));
    f.bookmark(reader, QStringLiteral("other"));
    SmartFolder* folder = f.folder(smart, QStringLiteral("is_archived == NO"));
    QVERIFY(f.main->save());
    folder->rearrangeContent();
    folder->setIsSelected(folderSelected);
    item->setIsSelected(itemSelected);

    item->ManagedObject::setValueForKey(true, QStringLiteral("is_archived"));
    f.settle();
    QCOMPARE(members(folder), QStringList{"other"});
    QCOMPARE(folder->visibleBookmarks().contains(item), visibleAfterChange);

    // A rebuild keeps every selected item that was in view.
    folder->rearrangeContent();
    QCOMPARE(members(folder), QStringList{"other"});
    QCOMPARE(folder->visibleBookmarks().contains(item), visibleAfterChange && itemSelected);

    // Selecting the folder again refills the visible items from the members.
    folder->clearBookmarkCache();
    QCOMPARE(titles(folder->visibleBookmarks()), QStringList{"other"});

    // Matching again brings the item back into view.
    item->ManagedObject::setValueForKey(false, QStringLiteral("is_archived"));
    f.settle();
    QCOMPARE(titles(folder->visibleBookmarks()), (QStringList{"item", "other"}));
}

void TestSmartFolder::notifications_data() {
    QTest::addColumn<bool>("story");
    QTest::addColumn<bool>("showNotification");
    QTest::addColumn<bool>("initialSync");
    QTest::addColumn<QStringList>("expected"); // title, text; empty for none
    QTest::newRow("feed story after the first sync")
        << true << true << false << QStringList{"Tom & Jerry", "Cats <and> mice"};
    QTest::newRow("read-later item after the first sync")
        << false << true << false << QStringList{"Account 1", "Cats <and> mice"};
    QTest::newRow("during the initial sync") << true << true << true << QStringList{};
    QTest::newRow("folder without notifications") << true << false << false << QStringList{};
}

void TestSmartFolder::notifications() {
    QFETCH(bool, story);
    QFETCH(bool, showNotification);
    QFETCH(bool, initialSync);
    QFETCH(QStringList, expected);
    SmartFixture f;
    Account* smart = f.account(SmartFolders);
    Account* source = story ? f.account(LocalRSS) : f.account(Instapaper, QStringLiteral("reader"));
    source->setLast_sync_keep_index(initialSync ? 0 : 1);
    Feed* feed = story ? f.feed(source, QStringLiteral("Tom &amp; Jerry")) : nullptr;
    SmartFolder* folder = f.speakingFolder(smart, QStringLiteral("title CONTAINS 'Cats'"), showNotification);
    QVERIFY(f.main->save());
    folder->rearrangeContent();

    auto child = f.child();
    QVERIFY(ModelFixture::inChild(child.get(), [&] {
        const QString title = QStringLiteral("Cats &lt;and&gt; mice");
        if (story)
            f.story(f.inChildContext(child.get(), feed), title);
        else
            f.bookmark(f.inChildContext(child.get(), source), title, false, child.get());
        // Not every new item matches.
        f.bookmark(f.inChildContext(child.get(), source), QStringLiteral("Dogs"), false, child.get());
        QVERIFY(child->save());
    }));
    f.settle();
    // The item joins the folder whether or not anyone is told.
    QCOMPARE(members(folder), QStringList{"Cats &lt;and&gt; mice"});
    const QList<QVNotificationItem>& queued = QVSyncNotificationCenter::sharedClient().notifications();
    QCOMPARE(queued.size(), expected.isEmpty() ? 0 : 1);
    if (!expected.isEmpty()) {
        QCOMPARE(queued.first().title(), expected.at(0));
        QVERIFY(queued.first().subtitle().isEmpty());
        QCOMPARE(queued.first().text(), expected.at(1));
    }
    // Later changes of the member raise nothing more.
    f.settle();
    QCOMPARE(QVSyncNotificationCenter::sharedClient().notifications().size(), queued.size());
    child.reset();
}

// A saved folder is rebuilt in the store: its matches join and the other members leave without
// becoming objects of its context, which hears of them as of a batch.
void TestSmartFolder::savedFolderRebuiltInTheStore_data() {
    QTest::addColumn<QString>("rule");
    QTest::addColumn<QStringList>("after");
    QTest::newRow("members leave and one joins") << "is_archived == YES" << QStringList{"b3"};
    QTest::newRow("one joins") << "title BEGINSWITH 'b'" << QStringList{"b0", "b1", "b2", "b3"};
}

void TestSmartFolder::savedFolderRebuiltInTheStore() {
    QFETCH(QString, rule);
    QFETCH(QStringList, after);
    SmartFixture f;
    Account* smart = f.account(SmartFolders);
    Account* reader = f.account(Instapaper, QStringLiteral("reader"));
    QList<Bookmark*> items;
    SmartFolder* stored = f.storedUnreadFolder(smart, reader, &items);
    QVERIFY(stored);
    QCOMPARE(storedMembers(f.main.get(), stored), (QStringList{"b0", "b1", "b2"}));

    // The folder as a context of its own reads it after a start, its rule edited and saved.
    ManagedObjectContext other(ManagedObjectContext::ConcurrencyType::MainQueue);
    other.setPersistentStoreCoordinator(f.coordinator.get());
    auto* folder = dynamic_cast<SmartFolder*>(other.objectWithID(stored->objectID()));
    QVERIFY(folder);
    QVERIFY(folder->setPredicate(Predicate::parse(rule)));
    QVERIFY(other.save());
    const auto heldItems = [&] {
        const QList<ManagedObject*> held = other.registeredObjects();
        return std::count_if(held.cbegin(), held.cend(), [](ManagedObject* o) { return dynamic_cast<Bookmark*>(o); });
    };
    const auto before = heldItems();
    folder->rearrangeContent();
    QCOMPARE(heldItems(), before);
    QVERIFY(!other.hasChanges());
    QCOMPARE(storedMembers(&other, folder), after);
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();
        other.processPendingChanges();
    }
    QCOMPARE(folder->bookmarkCount(), qint64(after.size()));
    QCOMPARE(members(folder), after);
    QCOMPARE(titles(folder->visibleBookmarks()), after);
    f.settle();
    QCOMPARE(members(stored), after);
}

// A sync's batch of new items told in notifications reads their titles with a few statements, not
// one per item; items the folder does not take are not read.
// A folder whose members the store keeps follows them through batches from what each batch found as
// it kept them, and its count too: new items, and items that join or leave as they change, move it
// without the store counting again (a badge asks at every paint); a deleted item makes it count anew.
void TestSmartFolder::storedCountFollowsBatches() {
    SmartFixture f;
    Account* smart = f.account(SmartFolders);
    Account* source = f.account(Instapaper, QStringLiteral("reader"));
    QList<Bookmark*> first;
    SmartFolder* folder = f.storedUnreadFolder(smart, source, &first);
    QVERIFY(folder);
    QCOMPARE(folder->bookmarkCount(), qint64(3));

    PersistentStore* store = f.coordinator->firstStore();
    const QVariant account = QVariant::fromValue(source->objectID());
    // The statements the folders' update asks of the store once the batch is written.
    const auto write = [&](const BatchRequest& batch) {
        const bool ok = f.writeBatch(batch);
        const quint64 written = store->selectCount();
        f.settle();
        return ok ? store->selectCount() - written : quint64(999);
    };
    BatchRequest adding;
    for (int i = 0; i < 5; ++i)
        adding.insert(
            BatchRequest::newObjectID(f.main.get(), Bookmark::EntityName),
            {{"title", QStringLiteral("new %1").arg(i)}, {"account", account}, {"is_archived", i >= 3}});
    // The batch matched its rows as it kept the members: the folders (this one and the account's
    // starter ones) ask the store nothing, so the merge takes fewer statements than there are folders.
    const auto folders = quint64(smart->toMany(QStringLiteral("folders")).size());
    QVERIFY(folders >= 3);
    const quint64 asked = write(adding);
    QVERIFY2(asked < folders, qPrintable(QStringLiteral("%1 statements").arg(asked)));
    const quint64 before = store->selectCount();
    QCOMPARE(folder->bookmarkCount(), qint64(6));
    QCOMPARE(store->selectCount(), before);

    // Marked read, back unread, one of each at once, and a change that keeps the item a member.
    const auto mark = [&](const QList<QPair<int, bool>>& marks, qint64 expected) {
        BatchRequest marking;
        for (const auto& [item, read] : marks)
            marking.update({Bookmark::EntityName, {}, {first.at(item)->objectID()}, {{"is_archived", read}}});
        QVERIFY(write(marking) < 999);
        const quint64 counted = store->selectCount();
        QCOMPARE(folder->bookmarkCount(), expected);
        QCOMPARE(store->selectCount(), counted);
    };
    mark({{0, true}}, 5);
    mark({{0, false}}, 6);
    mark({{0, true}, {3, false}}, 6);
    mark({{0, false}, {3, true}}, 6);
    mark({{1, false}}, 6);
    mark({{0, true}}, 5);
    BatchRequest retitling;
    retitling.update({Bookmark::EntityName, {}, {first.at(2)->objectID()}, {{"title", QStringLiteral("t")}}});
    QVERIFY(write(retitling) < 999);
    QCOMPARE(folder->bookmarkCount(), qint64(5));
    BatchRequest removing;
    removing.remove({FetchRequest(), {first.at(1)->objectID(), first.at(3)->objectID()}});
    QVERIFY(write(removing) < 999);
    QCOMPARE(folder->bookmarkCount(), qint64(4));
}

// A batch that marks many of a folder's items (most of them, all of them: a store-wide Mark All as
// Read) or few, by a predicate or by ids, perhaps adding items of its own, leaves the folder holding
// the unread items and no other, and its count follows. Items "i0000"... of the source, the first
// `readBefore` of them read and so no members; the batch sets `column` of the first `marked`, deletes
// the first `deleted` of those, and adds `added` items, every other one read.
void TestSmartFolder::batchOfManyRowsKeepsMembership_data() {
    QTest::addColumn<int>("items");
    QTest::addColumn<int>("readBefore");
    QTest::addColumn<int>("marked");
    QTest::addColumn<bool>("byPredicate");
    QTest::addColumn<int>("added");
    QTest::addColumn<QString>("column");
    QTest::addColumn<int>("deleted");
    const QString read = QStringLiteral("is_archived");
    QTest::newRow("all of them") << 600 << 0 << 600 << true << 0 << read << 0;
    QTest::newRow("all of them, by ids") << 600 << 0 << 600 << false << 0 << read << 0;
    QTest::newRow("most of them") << 600 << 0 << 500 << true << 0 << read << 0;
    QTest::newRow("most of them, some read before") << 600 << 150 << 500 << true << 0 << read << 0;
    QTest::newRow("most of them, with new items") << 600 << 0 << 500 << true << 40 << read << 0;
    QTest::newRow("all of them, with new items, by ids") << 600 << 100 << 600 << false << 40 << read << 0;
    QTest::newRow("a quarter of them") << 1200 << 0 << 280 << true << 0 << read << 0;
    QTest::newRow("a few of them, by ids") << 600 << 0 << 3 << false << 2 << read << 0;
    // The rows checked are as many as the marked ones, but not the same rows.
    QTest::newRow("all of them, some deleted, as many new") << 600 << 0 << 600 << true << 40 << read << 40;
    QTest::newRow("a column the rule does not read, as many new")
        << 600 << 0 << 600 << true << 600 << QStringLiteral("is_favorited") << 0;
}

void TestSmartFolder::batchOfManyRowsKeepsMembership() {
    QFETCH(int, items);
    QFETCH(int, readBefore);
    QFETCH(int, marked);
    QFETCH(bool, byPredicate);
    QFETCH(int, added);
    QFETCH(QString, column);
    QFETCH(int, deleted);
    SmartFixture f;
    Account* smart = f.account(SmartFolders);
    Account* source = f.account(Instapaper, QStringLiteral("reader"));
    SmartFolder* folder = f.folder(smart, QStringLiteral("is_archived == NO"));
    const bool marksRead = column == QLatin1String("is_archived");
    QList<ManagedObjectID> ids;
    QStringList unread;
    for (int i = 0; i < items; ++i) {
        const QString title = QStringLiteral("i%1").arg(i, 4, 10, QLatin1Char('0'));
        ids.append(f.bookmark(source, title, i < readBefore)->objectID());
        if (i >= deleted && (marksRead ? i >= marked : i >= readBefore))
            unread.append(title);
    }
    QVERIFY(f.main->save());
    folder->rearrangeContent();
    QVERIFY(f.main->save());
    f.settle();
    QCOMPARE(storedMembers(f.main.get(), folder).size(), items - readBefore);

    BatchRequest batch;
    for (int i = 0; i < added; ++i) {
        const QString title = QStringLiteral("new%1").arg(i);
        batch.insert(BatchRequest::newObjectID(f.main.get(), Bookmark::EntityName),
                     {{"title", title},
                      {"account", QVariant::fromValue(source->objectID())},
                      {"is_archived", i % 2 == 1}});
        if (i % 2 == 0)
            unread.append(title);
    }
    if (byPredicate)
        batch.update({Bookmark::EntityName,
                      Predicate::parse(QStringLiteral("title < %@"),
                                       {QStringLiteral("i%1").arg(marked, 4, 10, QLatin1Char('0'))}),
                      {},
                      {{column, true}}});
    else
        batch.update({Bookmark::EntityName, {}, ids.mid(0, marked), {{column, true}}});
    if (deleted > 0)
        batch.remove({FetchRequest(), ids.mid(0, deleted)});
    QVERIFY(f.writeBatch(batch));
    f.settle();
    unread.sort();
    QCOMPARE(storedMembers(f.main.get(), folder), unread);
    QCOMPARE(members(folder), unread);
    QCOMPARE(titles(folder->visibleBookmarks()), unread);
    QCOMPARE(folder->bookmarkCount(), qint64(unread.size()));
}

// A feed folder deleted in the store takes its pairs with its stories, and nothing else of them: a
// folder of the unread stories keeps its members and its count, without asking the store.
void TestSmartFolder::storedCountKeptThroughFolderDeletion() {
    SmartFixture f;
    Account* smart = f.account(SmartFolders);
    Account* rss = f.account(LocalRSS);
    FeedFolder* doomed =
        rss->addFeedFolderWithTitle(QStringLiteral("Doomed"), 0, QStringLiteral("feed-folder"));
    Feed* feed = f.feed(rss, QStringLiteral("feed"));
    doomed->addToMany(QStringLiteral("feeds"), feed);
    for (int i = 0; i < 4; ++i)
        doomed->addToMany(QStringLiteral("bookmarks"), f.story(feed, QStringLiteral("s%1").arg(i), i == 3));
    QList<Bookmark*> items;
    SmartFolder* folder = f.storedUnreadFolder(smart, rss, &items);
    QVERIFY(folder);
    QCOMPARE(folder->bookmarkCount(), qint64(6));
    const QSet<ManagedObjectID> members = folder->toManyIDs(QStringLiteral("bookmarks"));

    BatchRequest removing;
    removing.remove({FetchRequest(), {doomed->objectID()}});
    QVERIFY(f.writeBatch(removing));
    f.settle();
    PersistentStore* store = f.coordinator->firstStore();
    const quint64 before = store->selectCount();
    QVERIFY(doomed->isDeleted());
    QCOMPARE(folder->bookmarkCount(), qint64(6));
    QCOMPARE(folder->toManyIDs(QStringLiteral("bookmarks")), members);
    QCOMPARE(store->selectCount(), before);
}

// A feed folder deleted in the store cuts its stories and its feeds from it. Rules that read neither
// relationship keep their members as they were, and the batch's check says so for every story it
// cut (all checked, the members matching, no count change); rules that read the story's folders, or
// its feed's folders, follow the cut. A story the batch pairs into a folder's own members is held
// to its rule even where the rule reads no relationship.
void TestSmartFolder::folderDeletionKeepsRules_data() {
    QTest::addColumn<QString>("rule");
    QTest::addColumn<QString>("change");
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QStringList>("after");
    QTest::addColumn<int>("alphaStories");
    const auto row = [](const char* name, const char* rule, const char* change, const QString& before,
                        const QString& after, int alphaStories = 3) {
        QTest::newRow(name) << rule << change << before.split(u',', Qt::SkipEmptyParts)
                            << after.split(u',', Qt::SkipEmptyParts) << alphaStories;
    };
    row("unread", "is_archived == NO", "delete", "a0,a1,b0", "a0,a1,b0");
    row("unread of the account", "is_archived == NO AND account.service == 'localrss'", "delete", "a0,a1,b0",
        "a0,a1,b0");
    row("in the folder", "ANY folders.title == 'Doomed'", "delete", "a0,a1,a2", "");
    row("in a folder by its id", "ANY folders.folder_id CONTAINS 'doom'", "delete", "a0,a1,a2", "");
    row("in no such folder", "SUBQUERY(folders, $f, $f.title == 'Doomed').@count == 0", "delete", "b0",
        "a0,a1,a2,b0");
    // Stories that only lose a folder can join a rule that reads their folders otherwise than as
    // "any of them", and leave one that does; those of them no member of such a rule stay out.
    row("in none of the folder", "NOT (ANY folders.title == 'Doomed')", "delete", "b0", "a0,a1,a2,b0");
    row("in every folder so titled", "ALL folders.title == 'Doomed'", "delete", "a2", "");
    row("in the other folder", "ANY folders.title == 'Kept' OR title == 'a1'", "delete", "a1,b0", "a1,b0");
    row("in it, or in none", "ANY folders.title == 'Doomed' OR NOT (ANY folders.title == 'Kept')", "delete",
        "a0,a1,a2", "a0,a1,a2");
    row("feed in the folder", "ANY feed.feedFolders.title == 'Doomed'", "delete", "a0,a1,a2", "");
    row("feed in no folder", "feed.feedFolders.@count == 0", "delete", "", "a0,a1,a2");
    row("feed's folders, unread", "is_archived == NO AND feed.feedFolders.@count > 0", "delete", "a0,a1,b0",
        "b0");
    row("read story paired in", "is_archived == NO", "pair", "a0,a1,b0", "a0,a1,b0");
    // Many stories leave a folder with few members: only its members among them go, the others stay.
    row("few members among many cut", "(ANY folders.title == 'Doomed' AND title == 'a0') OR title == 'b0'",
        "delete", "a0,b0", "b0", 40);
    row("more members among many cut",
        "(ANY folders.title == 'Doomed' AND title IN {'a0', 'a1', 'a2'}) OR title == 'b0'", "delete",
        "a0,a1,a2,b0", "b0", 20);
}

void TestSmartFolder::folderDeletionKeepsRules() {
    QFETCH(QString, rule);
    QFETCH(QString, change);
    QFETCH(QStringList, before);
    QFETCH(QStringList, after);
    QFETCH(int, alphaStories);
    SmartFixture f;
    Account* smart = f.account(SmartFolders);
    Account* rss = f.account(LocalRSS);
    // Doomed holds Alpha (a0, a1 unread, a2 read, more unread where a row asks) and Kept holds Beta (b0), each with its stories.
    const auto filed = [&](const QString& title, const QString& feedTitle, int stories) {
        FeedFolder* folder = rss->addFeedFolderWithTitle(title, 0, title.toLower());
        Feed* feed = f.feed(rss, feedTitle);
        folder->addToMany(QStringLiteral("feeds"), feed);
        for (int i = 0; i < stories; ++i)
            folder->addToMany(QStringLiteral("bookmarks"),
                              f.story(feed, feedTitle.left(1).toLower() + QString::number(i), i == 2));
        return folder;
    };
    FeedFolder* doomed = filed(QStringLiteral("Doomed"), QStringLiteral("Alpha"), alphaStories);
    filed(QStringLiteral("Kept"), QStringLiteral("Beta"), 1);
    SmartFolder* folder = f.folder(smart, rule);
    QVERIFY(f.main->save());
    folder->rearrangeContent();
    QVERIFY(f.main->save());
    f.settle();
    QCOMPARE(held(folder), held(before));
    QCOMPARE(storedMembers(f.main.get(), folder), before);

    // The stories the batch changes, and those of them that match afterwards.
    QSet<qint64> cut, matching;
    QHash<qint64, QString> titles;
    BatchRequest batch;
    for (ManagedObject* o : doomed->toMany(QStringLiteral("bookmarks"))) {
        cut.insert(o->objectID().rowId());
        titles.insert(o->objectID().rowId(), o->valueForKey(QStringLiteral("title")).toString());
        if (after.contains(o->valueForKey(QStringLiteral("title")).toString()))
            matching.insert(o->objectID().rowId());
        // Only the read one, a2, is no member yet.
        if (change == QLatin1String("pair"))
            batch.relate(folder->objectID(), QStringLiteral("bookmarks"), o->objectID());
    }
    if (change == QLatin1String("delete"))
        batch.remove({FetchRequest(), {doomed->objectID()}});
    BatchResult result;
    QVERIFY(f.writeBatch(batch, &result));
    // Each story cut from the folder was asked of the rule or left as it was.
    const MembershipCheck check = result.membershipChecks.value(folder->objectID());
    QVERIFY((check.checked | check.unchanged).contains(cut));
    QCOMPARE(check.matching & cut, matching - check.unchanged);
    for (const qint64 id : std::as_const(cut))
        if (check.unchanged.contains(id))
            QCOMPARE(after.contains(titles.value(id)), before.contains(titles.value(id)));
    f.settle();
    QCOMPARE(storedMembers(f.main.get(), folder), after);
    QCOMPARE(held(folder), held(after));
    folder->clearBookmarkCache();
    QCOMPARE(folder->bookmarkCount(), qint64(after.size()));
}

// Changes made here that touch no item (an account renamed) leave the store's count as it was, saved
// or not; one that takes a member has the folder count anew.
void TestSmartFolder::storedCountKeptWhileMembersStay() {
    SmartFixture f;
    Account* smart = f.account(SmartFolders);
    Account* source = f.account(Instapaper, QStringLiteral("reader"));
    QList<Bookmark*> items;
    SmartFolder* folder = f.storedUnreadFolder(smart, source, &items);
    QVERIFY(folder);
    QCOMPARE(folder->bookmarkCount(), qint64(3));

    PersistentStore* store = f.coordinator->firstStore();
    source->setTitle(QStringLiteral("reader renamed"));
    f.settle();
    QVERIFY(f.main->save());
    f.settle();
    const quint64 counted = store->selectCount();
    QCOMPARE(folder->bookmarkCount(), qint64(3));
    QCOMPARE(store->selectCount(), counted);

    items.at(1)->setIs_archived(true);
    f.settle();
    QCOMPARE(folder->bookmarkCount(), qint64(2));
    QVERIFY(f.main->save());
    f.settle();
    QCOMPARE(folder->bookmarkCount(), qint64(2));
}

void TestSmartFolder::batchNotificationsReadRowsOnce_data() {
    QTest::addColumn<int>("items");
    QTest::addColumn<bool>("stories"); // feed stories, else read-later items
    QTest::addColumn<bool>("firstSync"); // the source account's first sync: nothing is told
    QTest::addColumn<bool>("shown"); // the folder selected: its list keeps the new items' objects
    QTest::newRow("3 items") << 3 << false << false << false;
    QTest::newRow("60 items") << 60 << false << false << false;
    QTest::newRow("60 items, first sync") << 60 << false << true << false;
    QTest::newRow("60 feed stories") << 60 << true << false << false;
    QTest::newRow("60 feed stories, first sync") << 60 << true << true << false;
    QTest::newRow("60 feed stories, shown") << 60 << true << false << true;
    QTest::newRow("60 items, shown") << 60 << false << false << true;
}

void TestSmartFolder::batchNotificationsReadRowsOnce() {
    QFETCH(int, items);
    QFETCH(bool, stories);
    QFETCH(bool, firstSync);
    QFETCH(bool, shown);
    SmartFixture f;
    Account* smart = f.account(SmartFolders);
    Account* source = stories ? f.account(LocalRSS) : f.account(Instapaper, QStringLiteral("reader"));
    source->setLast_sync_keep_index(firstSync ? 0 : 1);
    Feed* feed = stories ? f.feed(source, QStringLiteral("Tom &amp; Jerry")) : nullptr;
    SmartFolder* folder = f.speakingFolder(smart, QStringLiteral("title CONTAINS 'Cats'"));
    QVERIFY(f.main->save());
    folder->rearrangeContent();
    folder->setIsSelected(shown);
    QVSyncNotificationCenter::sharedClient().clearNotifications();

    BatchRequest batch;
    const QVariant account = QVariant::fromValue(source->objectID());
    QSet<ManagedObjectID> dogs;
    for (int i = 0; i < items; ++i) {
        for (const QString& kind : {QStringLiteral("Cats"), QStringLiteral("Dogs")}) {
            const ManagedObjectID id =
                BatchRequest::newObjectID(f.main.get(), stories ? FeedStory::EntityName : Bookmark::EntityName);
            QVariantMap values{{"title", QStringLiteral("%1 &lt;%2&gt;").arg(kind).arg(i)}, {"account", account}};
            if (feed)
                values.insert(QStringLiteral("feed"), QVariant::fromValue(feed->objectID()));
            batch.insert(id, values);
            if (kind == QLatin1String("Dogs"))
                dogs.insert(id);
        }
    }
    QVERIFY(f.writeBatch(batch));
    PersistentStore* store = f.coordinator->firstStore();
    const quint64 before = store->selectCount();
    f.settle();
    const quint64 statements = store->selectCount() - before;

    // Each told item with its source's title and its own, as plain text, in the order written.
    QStringList told;
    for (const QVNotificationItem& item : QVSyncNotificationCenter::sharedClient().notifications())
        told.append(item.title() + u'|' + item.subtitle() + u'|' + item.text());
    QStringList expected;
    for (int i = 0; i < items && !firstSync; ++i)
        expected.append(QStringLiteral("%1||Cats <%2>").arg(stories ? QStringLiteral("Tom & Jerry") : source->title())
                            .arg(i));
    QCOMPARE(told, expected);
    QCOMPARE(folder->bookmarkCount(), qint64(items));
    QVERIFY2(statements <= 8, qPrintable(QStringLiteral("%1 statements").arg(statements)));
    for (const ManagedObjectID& id : std::as_const(dogs))
        QVERIFY(!f.main->objectRegisteredForID(id));
    // The notices keep their texts, not the items: unless the folder is in view, no row is held here
    // once they are made.
    for (const BatchRequest::Row& row : batch.inserts())
        if (const ManagedObject* o = f.main->objectRegisteredForID(row.id); o && (!shown || firstSync))
            QVERIFY(o->isFault());
    QVSyncNotificationCenter::sharedClient().clearNotifications();
}

void TestSmartFolder::dateFolderRebuiltOncePerDay_data() {
    QTest::addColumn<QString>("format");
    QTest::addColumn<bool>("dated");
    const QString lastWeek = QStringLiteral("date_added > CAST(CAST(now(), 'NSNumber') - 604800, 'NSDate')");
    QTest::newRow("in an AND") << QStringLiteral("is_archived == NO AND %1").arg(lastWeek) << true;
    QTest::newRow("nested in OR and NOT")
        << QStringLiteral("title == 'x' OR NOT (title == 'y' OR NOT %1)").arg(lastWeek) << true;
    QTest::newRow("alone") << lastWeek << true;
    QTest::newRow("no date condition") << QStringLiteral("is_archived == NO AND title != 'x'") << false;
    QTest::newRow("always true") << QString() << false;
}

void TestSmartFolder::dateFolderRebuiltOncePerDay() {
    QFETCH(QString, format);
    QFETCH(bool, dated);
    SmartFixture f;
    Account* smart = f.account(SmartFolders);
    Account* reader = f.account(Instapaper, QStringLiteral("reader"));
    Bookmark* item = f.bookmark(reader, QStringLiteral("item"));
    item->setDate_added(local(2026, 3, 3, 11));
    SmartFolder* folder = f.folder(smart, format);
    // Live matching happens at the real date, months after the item was added.
    QVERIFY(f.main->save());
    f.settle();
    QCOMPARE(folder->hasRelativeDateCondition(), dated);
    const QStringList all{"item"};
    QCOMPARE(members(folder), dated ? QStringList{} : all);

    QVSyncManager scheduler;
    scheduler.setManagedObjectContext(f.main.get());
    // The first check after start rebuilds: the item was added within the last week.
    Clock::setNow(local(2026, 3, 10, 10));
    scheduler.rearrangeSmartFoldersWithDatePredicate();
    QCOMPARE(members(folder), all);
    QCOMPARE(folder->lastRearrangeDate(), dated ? Clock::now() : QDateTime());

    // Later that day the item is older than a week, but the folder was rebuilt today already.
    Clock::setNow(local(2026, 3, 10, 23, 59));
    scheduler.rearrangeSmartFoldersWithDatePredicate();
    QCOMPARE(members(folder), all);

    // Past midnight: rebuilt once, and the item drops out.
    Clock::setNow(local(2026, 3, 11, 0, 30));
    const QDateTime afterMidnight = Clock::now();
    scheduler.rearrangeSmartFoldersWithDatePredicate();
    QCOMPARE(members(folder), dated ? QStringList{} : all);
    QCOMPARE(folder->lastRearrangeDate(), dated ? afterMidnight : QDateTime());

    Clock::setNow(local(2026, 3, 11, 18));
    scheduler.rearrangeSmartFoldersWithDatePredicate();
    QCOMPARE(folder->lastRearrangeDate(), dated ? afterMidnight : QDateTime());
}

void TestSmartFolder::fetchPredicateFixesRelativeDates_data() {
    QTest::addColumn<int>("serviceType");
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("expected"); // %@: the fixed date
    const QString week = QStringLiteral("CAST(CAST(now(), 'NSNumber') - 604800, 'NSDate')");
    QTest::newRow("in an AND") << SmartFolders
                               << QStringLiteral("is_archived == NO AND date_added > %1").arg(week)
                               << "is_archived == NO AND date_added > %@";
    QTest::newRow("not in the last, nested")
        << SmartFolders << QStringLiteral("title == 'x' OR NOT (date_added < %1)").arg(week)
        << "title == 'x' OR NOT (date_added < %@)";
    QTest::newRow("another key stays relative")
        << SmartFolders << QStringLiteral("title == 'x' AND date_updated > %1").arg(week)
        << QStringLiteral("title == 'x' AND date_updated > %1").arg(week);
    QTest::newRow("a lone comparison stays as stored")
        << SmartFolders << QStringLiteral("date_added > %1").arg(week)
        << QStringLiteral("date_added > %1").arg(week);
    // Feed Wrangler's streams count back from the time of each use.
    QTest::newRow("feed wrangler stream")
        << FeedWrangler << QStringLiteral("is_archived == NO AND date_added > %1").arg(week)
        << "is_archived == NO AND date_added > %@";
}

void TestSmartFolder::fetchPredicateFixesRelativeDates() {
    QFETCH(int, serviceType);
    QFETCH(QString, format);
    QFETCH(QString, expected);
    SmartFixture f;
    SmartFolder* folder = f.folder(f.account(serviceType), format);
    const QDateTime now = QDateTime(QDate(2026, 3, 10), QTime(12, 0), Qt::UTC);
    const QDateTime weekBefore = QDateTime(QDate(2026, 3, 3), QTime(12, 0), Qt::UTC);
    Clock::setNow(now);
    const PredicatePtr fixed = folder->fetchPredicate();
    QCOMPARE(fixed->format(), Predicate::parse(expected, {weekBefore})->format());

    // Cached until the predicate changes: setting the same one again keeps it.
    Clock::setNow(now.addDays(2));
    folder->setPredicate(Predicate::parse(format));
    const bool movesWithTheClock = serviceType == FeedWrangler && expected.contains(QLatin1String("%@"));
    QCOMPARE(folder->fetchPredicate()->format(),
             Predicate::parse(expected, {movesWithTheClock ? weekBefore.addDays(2) : weekBefore})->format());
    folder->setPredicate(Predicate::parse(format + QStringLiteral(" AND title != 'z'")));
    folder->setPredicate(Predicate::parse(format));
    QCOMPARE(folder->fetchPredicate()->format(),
             Predicate::parse(expected, {weekBefore.addDays(2)})->format());
}

void TestSmartFolder::otherDateFormsReadAsStored_data() {
    QTest::addColumn<QString>("condition");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("the row's form") << "date_added > CAST(CAST(now(), 'NSNumber') - 86400, 'NSDate')"
                                    << QStringList{"half a day old"};
    QTest::newRow("seconds added to now") << "date_added < CAST(CAST(now(), 'NSNumber') + 86400, 'NSDate')"
                                          << QStringList{"half a day old", "two days old"};
    // A date cast to a string is no number: nothing to subtract from, so nothing matches.
    QTest::newRow("now cast to a string")
        << "date_added > CAST(CAST(now(), 'NSString') - 86400, 'NSDate')" << QStringList{};
}

// A condition selects the same articles alone and inside an AND, where the fetch form is used.
void TestSmartFolder::otherDateFormsReadAsStored() {
    QFETCH(QString, condition);
    QFETCH(QStringList, expected);
    SmartFixture f;
    Clock::setNow(QDateTime(QDate(2026, 3, 10), QTime(12, 0), Qt::UTC));
    Account* smart = f.account(SmartFolders);
    Account* reader = f.account(Instapaper, QStringLiteral("reader"));
    f.bookmark(reader, QStringLiteral("half a day old"))->setDate_added(Clock::now().addSecs(-12 * 3600));
    f.bookmark(reader, QStringLiteral("two days old"))->setDate_added(Clock::now().addDays(-2));
    const QList<SmartFolder*> folders = {
        f.folder(smart, condition), f.folder(smart, QStringLiteral("is_archived == NO AND ") + condition)};
    QVERIFY(f.main->save());
    f.settle();
    for (SmartFolder* folder : folders) {
        folder->rearrangeContent();
        QVERIFY2(members(folder) == expected,
                 qPrintable(folder->fetchPredicate()->format() + QStringLiteral(": ") +
                            members(folder).join(QStringLiteral(", "))));
    }
}

void TestSmartFolder::starterFolders_data() {
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("Read Later") << "Read Later" << QStringList{"saved unread"};
    QTest::newRow("RSS News") << "RSS News" << QStringList{"story unread", "story unread starred"};
    QTest::newRow("RSS Starred") << "RSS Starred"
                                 << QStringList{"story read starred", "story unread starred"};
}

void TestSmartFolder::starterFolders() {
    QFETCH(QString, folder);
    QFETCH(QStringList, expected);
    SmartFixture f;
    Account* smart = f.account(SmartFolders);
    Account* reader = f.account(Instapaper, QStringLiteral("reader"));
    Account* rss = f.account(LocalRSS);
    Bookmark* saved = f.bookmark(reader, QStringLiteral("saved unread"));
    saved->setIs_archived(false);
    f.bookmark(reader, QStringLiteral("saved read"), false)->setIs_archived(true);
    Feed* feed = f.feed(rss, QStringLiteral("Feed"));
    f.story(feed, QStringLiteral("story unread"));
    f.story(feed, QStringLiteral("story read"), true);
    f.story(feed, QStringLiteral("story read starred"), true)->setIs_favorited(true);
    f.story(feed, QStringLiteral("story unread starred"))->setIs_favorited(true);
    QVERIFY(f.main->save());

    SmartFolder* starter = nullptr;
    for (ManagedObject* o : smart->toMany(QStringLiteral("folders")))
        if (o->valueForKey(QStringLiteral("title")).toString() == folder)
            starter = dynamic_cast<SmartFolder*>(o);
    QVERIFY(starter);
    // The stored predicate reads back and the fetch finds exactly the expected articles ...
    starter->rearrangeContent();
    QCOMPARE(members(starter), expected);
    // ... as evaluating it on each article does.
    QStringList evaluated;
    FetchRequest all(QStringLiteral("Bookmark"));
    for (ManagedObject* o : f.main->executeFetchRequest(all))
        if (starter->fetchPredicate()->evaluate(o))
            evaluated.append(o->valueForKey(QStringLiteral("title")).toString());
    evaluated.sort();
    QCOMPARE(evaluated, expected);
}

void TestSmartFolder::badges_data() {
    QTest::addColumn<qint64>("badgeIndex");
    QTest::addColumn<qint64>("displayIndex");
    QTest::addColumn<bool>("withMembers");
    QTest::addColumn<QString>("badge");
    // Two members, one of them read.
    QTest::newRow("member count") << qint64(1) << qint64(1) << true << "2";
    QTest::newRow("member count hidden by the setting") << qint64(1) << qint64(0) << true << "";
    QTest::newRow("no members") << qint64(1) << qint64(1) << false << "";
    QTest::newRow("folder default counts unread") << qint64(0) << qint64(1) << true << "1";
}

void TestSmartFolder::badges() {
    QFETCH(qint64, badgeIndex);
    QFETCH(qint64, displayIndex);
    QFETCH(bool, withMembers);
    QFETCH(QString, badge);
    SmartFixture f;
    UserDefaults::standardUserDefaults().setInteger(displayIndex,
                                                    QStringLiteral("BookmarkCountDisplayIndex"));
    Account* reader = f.account(Instapaper, QStringLiteral("reader"));
    f.bookmark(reader, QStringLiteral("unread"));
    f.bookmark(reader, QStringLiteral("read"), true);
    SmartFolder* folder =
        f.folder(f.account(SmartFolders), withMembers ? QString() : QStringLiteral("title == 'none'"));
    folder->setBadgeIndex(badgeIndex);
    QVERIFY(f.main->save());
    folder->rearrangeContent();
    QCOMPARE(folder->valueForKey(QStringLiteral("badgeValue")).toString(), badge);
    QCOMPARE(folder->valueForKey(QStringLiteral("isBadgeVisible")).toBool(), !badge.isEmpty());
    QCOMPARE(folder->valueForKey(QStringLiteral("icon")).toString(), QStringLiteral("smartFolderTemplate"));
    QCOMPARE(folder->valueForKey(QStringLiteral("feeds")).toList().size(), 0);
}

QTEST_GUILESS_MAIN(TestSmartFolder)
#include "tst_smartfolder.moc"
