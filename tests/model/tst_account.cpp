#include "BatchRequest.h"
#include "Bookmark.h"
#include "Clock.h"
#include "Dispatch.h"
#include "Feed.h"
#include "FeedFolder.h"
#include "KSKeychain.h"
#include "KSKeychainQuery.h"
#include "KeyringProcess.h"
#include "ModelFixture.h"
#include "OfflineOperation.h"
#include "Service.h"
#include "SmartFolder.h"
#include "TestServices.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QtTest>
#include <cstdio>
#include <sqlite3.h>

namespace {

QList<Account*> fetchAccounts(ManagedObjectContext* context, const QString& format) {
    FetchRequest request(Account::EntityName);
    request.setPredicate(Predicate::parse(format));
    QList<Account*> out;
    for (ManagedObject* o : context->executeFetchRequest(request))
        out.append(dynamic_cast<Account*>(o));
    return out;
}

QStringList identifiers(const QList<Account*>& accounts) {
    QStringList ids;
    for (Account* a : accounts)
        ids.append(a->uniqueIdentifier());
    ids.sort();
    return ids;
}

// The token attribute as the store holds it, bypassing the account's keyring accessor.
QVariant storedToken(ManagedObjectContext* context, Account* account) {
    FetchRequest request(Account::EntityName);
    request.setPredicate(Predicate::parse(QStringLiteral("SELF == %@"), {kvc::wrap(account)}));
    request.setPropertiesToFetch({QStringLiteral("token")});
    const auto rows = context->executeFetchRequestForDictionaries(request);
    return rows.isEmpty() ? QVariant(QStringLiteral("<no row>"))
                          : rows.first().value(QStringLiteral("token"));
}

// In a desktop without a keyring (or with a locked one): what the built-in feed account and a
// Feedbin account answer.
int runChild(const QString& mode) {
    ModelFixture f;
    Account* local = f.account(7, QStringLiteral(""));
    Error localError;
    const bool localWrote = local->setTokenSecret(QString(), &localError);
    const QString localSecret = local->tokenSecret(&localError);
    std::printf("local=%d|%d|%s\n", localWrote && localSecret.isNull() && localError.isNull() ? 1 : 0,
                localError.code(), qPrintable(localError.localizedRecoverySuggestion()));

    const QString user = uniqueUser("child");
    Account* feedbin = f.account(10, user);
    Error writeError;
    const bool wrote = feedbin->setTokenSecret(QStringLiteral("pw"), &writeError);
    if (mode == QLatin1String("locked")) {
        if (!wrote) {
            std::printf("setup=%d|%s\n", writeError.code(), qPrintable(writeError.debugDescription()));
            return 0;
        }
        keyringprocess::lockDefaultCollection();
        // A second object for the same account reads the keyring afresh.
        if (!f.main->save())
            return 1;
        ManagedObjectContext other(ManagedObjectContext::ConcurrencyType::MainQueue);
        other.setPersistentStoreCoordinator(f.coordinator.get());
        auto* again = dynamic_cast<Account*>(other.objectWithID(feedbin->objectID()));
        QString first, second;
        Error firstError, secondError;
        first = again->tokenSecret(&firstError);
        second = again->tokenSecret(&secondError);
        std::printf("read=%d|%s\n", firstError.code(), qPrintable(firstError.localizedRecoverySuggestion()));
        std::printf("again=%d|%s\n", secondError.code(), qPrintable(second));
        return 0;
    }
    std::printf("write=%d|%s\n", wrote ? 0 : writeError.code(),
                qPrintable(writeError.localizedRecoverySuggestion()));
    return 0;
}

// The fixture's store as a file, opened anew (what it held in memory is gone).
bool openStoreFile(ModelFixture& f) {
    f.main.reset();
    f.coordinator = std::make_unique<PersistentStoreCoordinator>(f.model);
    Error error;
    if (!f.coordinator->addPersistentStoreWithType(
            PersistentStore::SQLiteStoreType, QDir(f.dir.path()).filePath("Skimlark.storedata"), &error)) {
        qWarning("%s", qPrintable(error.debugDescription()));
        return false;
    }
    f.main = std::make_unique<ManagedObjectContext>(ManagedObjectContext::ConcurrencyType::MainQueue);
    f.main->setPersistentStoreCoordinator(f.coordinator.get());
    return true;
}

// Saves the fixture's changes with a smart folder of every unread story, its members filled.
SmartFolder* saveWithUnreadSmartFolder(ModelFixture& f) {
    auto* unread = f.main->insertNewObject<SmartFolder>(SmartFolder::EntityName);
    unread->setPredicate(Predicate::parse(QStringLiteral("is_archived == NO")));
    f.account(0, "")->addToMany("folders", unread);
    if (!f.main->save())
        return nullptr;
    unread->rearrangeContent();
    return f.main->save() ? unread : nullptr;
}

} // namespace

class TestAccount : public QObject {
    Q_OBJECT
private slots:
    void cleanup() { Clock::setNow(QDateTime()); }
    void serviceTypeOfName_data();
    void serviceTypeOfName();
    void serviceNameOfType_data();
    void serviceNameOfType();
    void identity_data();
    void identity();
    void unknownServiceIsInert();
    void fetchByUnstoredKeys_data();
    void fetchByUnstoredKeys();
    void nextSyncDate_data();
    void nextSyncDate();
    void preferencesFollowIdentity();
    void deletionSideEffectsOnlyInMainContext_data();
    void deletionSideEffectsOnlyInMainContext();
    void secretsLiveInKeyring_data();
    void secretsLiveInKeyring();
    void keyringTroubleReachesCaller_data();
    void keyringTroubleReachesCaller();
    void rearrangeKeepsSparksFirst();
    void bookmarkLookups();
    void hasFeedService_data();
    void hasFeedService();
    void tagsCacheDroppedByBookmarkChangesOnly_data();
    void tagsCacheDroppedByBookmarkChangesOnly();
    void sortedFoldersOrder();
    void unreadFeedCountsRebuiltAfterAwake();
    void unreadFeedCountOfOneFeed_data();
    void unreadFeedCountOfOneFeed();
    void unreadFeedCountsReadAhead_data();
    void unreadFeedCountsReadAhead();
    void badgeCountsKeptAcrossRuns_data();
    void badgeCountsKeptAcrossRuns();
    void offlineOperations_data();
    void offlineOperations();
};

void TestAccount::serviceTypeOfName_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("type");
    const QStringList names{
        "smart-folders", "instapaper", "pocket",       "",        "pinboard", "", "newsblur",
        "localrss",      "fever",      "feedwrangler", "feedbin", "feedly"};
    for (int i = 0; i < names.size(); ++i)
        if (!names.at(i).isEmpty())
            QTest::newRow(qPrintable(names.at(i))) << names.at(i) << i;
    QTest::newRow("obsolete") << "obsolete" << 999;
    QTest::newRow("readability") << "readability" << 999;
    QTest::newRow("delicious") << "delicious" << 999;
    QTest::newRow("outside the table") << "myspace" << -1;
    QTest::newRow("case matters") << "Feedbin" << -1;
}

void TestAccount::serviceTypeOfName() {
    QFETCH(QString, name);
    QFETCH(int, type);
    QCOMPARE(Account::serviceTypeWithName(name), type);
}

void TestAccount::serviceNameOfType_data() {
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("name");
    QTest::newRow("0") << 0 << "smart-folders";
    QTest::newRow("3 retired") << 3 << "obsolete";
    QTest::newRow("5 retired") << 5 << "obsolete";
    QTest::newRow("7") << 7 << "localrss";
    QTest::newRow("11") << 11 << "feedly";
    QTest::newRow("999") << 999 << "obsolete";
    QTest::newRow("12 outside") << 12 << QString();
    QTest::newRow("-1 unknown") << -1 << QString();
}

void TestAccount::serviceNameOfType() {
    QFETCH(int, type);
    QFETCH(QString, name);
    if (type == -1)
        QTest::ignoreMessage(QtWarningMsg, "Unknown service: serviceNameWithType:");
    QCOMPARE(Account::serviceNameWithType(type), name);
}

void TestAccount::identity_data() {
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("username");
    QTest::addColumn<QString>("identifier");
    QTest::newRow("built-in feeds") << 7 << ""
                                    << "localrss";
    QTest::newRow("smart folders") << 0 << ""
                                   << "smart-folders";
    QTest::newRow("built-in feeds ignore a user") << 7 << "jane"
                                                  << "localrss";
    QTest::newRow("feedbin") << 10 << "jane"
                             << "jane:feedbin";
    QTest::newRow("pocket") << 2 << "joe"
                            << "joe:pocket";
    QTest::newRow("fever") << 8 << "me@example.org"
                           << "me@example.org:fever";
}

void TestAccount::identity() {
    QFETCH(int, type);
    QFETCH(QString, username);
    QFETCH(QString, identifier);
    ModelFixture f;
    Account* a = f.account(type, username);
    QCOMPARE(a->uniqueIdentifier(), identifier);
    QCOMPARE(a->valueForKey("uniqueIdentifier").toString(), identifier);
    QCOMPARE(a->serviceType(), type);
}

void TestAccount::unknownServiceIsInert() {
    ModelFixture f;
    auto* a = f.main->insertNewObject<Account>(Account::EntityName);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Invalid service type.*myspace"));
    a->setService(QStringLiteral("myspace"));
    QVERIFY(!a->serviceObject());
    QCOMPARE(a->serviceType(), -1);
    for (const char* flag : {"isFeedService", "isReadLaterService", "isBookmarkService", "isTagAccount",
                             "isSmartFolderAccount", "canLogin"}) {
        QVERIFY2(a->hasKey(flag), flag);
        QCOMPARE(a->valueForKey(flag), QVariant(false));
    }
    QVERIFY(a->allFolders().isEmpty());
    QVERIFY(!a->apiClient());
    QCOMPARE(a->uniqueIdentifier(), QStringLiteral("myspace"));
    QVERIFY(!Predicate::parse("isTagAccount == YES")->evaluate(a));
}

void TestAccount::fetchByUnstoredKeys_data() {
    QTest::addColumn<QString>("format");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("tag accounts") << "isTagAccount == YES" << QStringList{"u2:pocket", "u3:pinboard"};
    QTest::newRow("shown on the dock")
        << "preferences.showOnDock == YES" << QStringList{"localrss", "myspace", "u2:pocket", "u3:pinboard"};
    QTest::newRow("feeds on the dock")
        << "isFeedService == YES AND preferences.showOnDock == YES" << QStringList{"localrss"};
    QTest::newRow("stored and unstored keys")
        << "service BEGINSWITH 'p' AND isTagAccount == NO" << QStringList{};
}

void TestAccount::fetchByUnstoredKeys() {
    QFETCH(QString, format);
    QFETCH(QStringList, expected);
    ModelFixture f;
    f.account(7, "");
    f.account(2, "u2");
    f.account(4, "u3");
    Account* hidden = f.account(10, "u4");
    hidden->preferences()->setValueForKey(false, QStringLiteral("showOnDock"));
    auto* inert = f.main->insertNewObject<Account>(Account::EntityName);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Invalid service type"));
    inert->setService(QStringLiteral("myspace"));
    QVERIFY(f.main->save());
    QCOMPARE(identifiers(fetchAccounts(f.main.get(), format)), expected);
}

void TestAccount::nextSyncDate_data() {
    QTest::addColumn<int>("index");
    QTest::addColumn<bool>("synced");
    QTest::addColumn<int>("expectedOffset"); // seconds after the last sync (or now); -1: none
    QTest::newRow("manual") << 0 << true << -1;
    QTest::newRow("5 minutes") << 1 << true << 300;
    QTest::newRow("10 minutes, never synced") << 2 << false << 0;
    QTest::newRow("30 minutes") << 3 << true << 1800;
    QTest::newRow("hourly") << 4 << true << 3600;
    QTest::newRow("index outside the table") << 5 << true << -1;
    QTest::newRow("manual, never synced") << 0 << false << -1;
}

void TestAccount::nextSyncDate() {
    QFETCH(int, index);
    QFETCH(bool, synced);
    QFETCH(int, expectedOffset);
    const QDateTime now(QDate(2026, 5, 1), QTime(12, 0), Qt::UTC);
    const QDateTime last = now.addSecs(-7200);
    Clock::setNow(now);
    ModelFixture f;
    Account* a = f.account(10, "sync");
    a->preferences()->setValueForKey(qint64(index), QStringLiteral("autoSyncIntervalIndex"));
    if (synced)
        a->setLast_sync(last);
    const QDateTime next = a->nextSyncDate();
    if (expectedOffset < 0)
        QVERIFY(!next.isValid());
    else
        QCOMPARE(next, (synced ? last : now).addSecs(expectedOffset));
}

void TestAccount::preferencesFollowIdentity() {
    ModelFixture f;
    Account* a = f.account(11);
    a->setUsername(QStringLiteral("jane"));
    QVariantMap stored = f.storedAccounts();
    QCOMPARE(stored.keys(), QStringList{"jane:feedly"});
    QCOMPARE(stored.value("jane:feedly").toMap(), QVAccountPreferences::initialValues());

    a->preferences()->setValueForKey(qint64(3), QStringLiteral("autoSyncIntervalIndex"));
    a->setUsername(QStringLiteral("joe"));
    stored = f.storedAccounts();
    QCOMPARE(stored.keys(), QStringList{"joe:feedly"});
    QCOMPARE(stored.value("joe:feedly").toMap().value("autoSyncIntervalIndex"), QVariant(qint64(3)));
}

void TestAccount::deletionSideEffectsOnlyInMainContext_data() {
    QTest::addColumn<bool>("inChild");
    QTest::newRow("main context") << false;
    QTest::newRow("sync child context") << true;
}

void TestAccount::deletionSideEffectsOnlyInMainContext() {
    SKIM_REQUIRE_SECRET_SERVICE();
    QFETCH(bool, inChild);
    ModelFixture f;
    const QString user = uniqueUser("deleted");
    Account* a = f.account(10, user);
    const QString id = a->uniqueIdentifier();
    QVERIFY(a->setTokenSecret(QStringLiteral("pw")));
    QVERIFY(a->setToken(QStringLiteral("refresh")));
    QVERIFY(f.main->save());
    QVERIFY(f.storedAccounts().contains(id));

    if (inChild) {
        auto child = f.child();
        QVERIFY(ModelFixture::inChild(child.get(),
                                      [&] { child->deleteObject(child->objectWithID(a->objectID())); }));
    } else {
        f.main->deleteObject(a);
    }
    const bool kept = inChild;
    QCOMPARE(f.storedAccounts().contains(id), kept);
    Error error;
    QCOMPARE(KSKeychain::passwordForService(Account::KeychainService, id, &error).isNull(), !kept);
    QCOMPARE(KSKeychain::passwordForService(Account::KeychainService, id + "#token", &error).isNull(), !kept);
    // Leave nothing behind in the test keyring.
    KSKeychain::deletePasswordForService(Account::KeychainService, id);
    KSKeychain::deletePasswordForService(Account::KeychainService, id + "#token");
}

void TestAccount::secretsLiveInKeyring_data() {
    QTest::addColumn<bool>("fromWorker");
    QTest::newRow("GUI thread") << false;
    QTest::newRow("sync worker") << true;
}

void TestAccount::secretsLiveInKeyring() {
    SKIM_REQUIRE_SECRET_SERVICE();
    QFETCH(bool, fromWorker);
    ModelFixture f;
    Account* a = f.account(11, uniqueUser("secrets"));
    QVERIFY(f.main->save());
    const QString id = a->uniqueIdentifier();
    auto child = f.child();
    bool wrote = false;
    auto write = [&](Account* account) {
        wrote =
            account->setTokenSecret(QStringLiteral("access")) && account->setToken(QStringLiteral("refresh"));
    };
    if (fromWorker) {
        QVERIFY(ModelFixture::inChild(child.get(), [&] {
            write(dynamic_cast<Account*>(child->objectWithID(a->objectID())));
            child->save();
        }));
    } else {
        write(a);
    }
    QVERIFY(wrote);
    QVERIFY(f.main->save());
    QCOMPARE(KSKeychain::passwordForService(Account::KeychainService, id), QStringLiteral("access"));
    QCOMPARE(KSKeychain::passwordForService(Account::KeychainService, id + "#token"),
             QStringLiteral("refresh"));
    QVERIFY(!storedToken(f.main.get(), a).isValid() || storedToken(f.main.get(), a).toString().isEmpty());
    // A fresh object reads both back through its accessors and the key-value contract.
    auto reader = f.child();
    QString secret, token;
    QVERIFY(ModelFixture::inChild(reader.get(), [&] {
        auto* again = dynamic_cast<Account*>(reader->objectWithID(a->objectID()));
        secret = again->tokenSecret();
        token = again->valueForKey("token").toString();
    }));
    QCOMPARE(secret, QStringLiteral("access"));
    QCOMPARE(token, QStringLiteral("refresh"));
    QVERIFY(a->setTokenSecret(QString()));
    QVERIFY(a->setToken(QString()));
    Error error;
    QVERIFY(KSKeychain::passwordForService(Account::KeychainService, id, &error).isNull());
    QCOMPARE(error.code(), int(KSKeychainQuery::ItemNotFound));
}

void TestAccount::keyringTroubleReachesCaller_data() {
    QTest::addColumn<int>("desktop");
    QTest::addColumn<QString>("mode");
    QTest::newRow("no Secret Service") << int(keyringprocess::Desktop::NoSecretService) << "probe";
    QTest::newRow("no session bus") << int(keyringprocess::Desktop::NoSessionBus) << "probe";
    QTest::newRow("locked keyring") << int(keyringprocess::Desktop::LockedKeyring) << "locked";
}

void TestAccount::keyringTroubleReachesCaller() {
    QFETCH(int, desktop);
    QFETCH(QString, mode);
    if (mode == QLatin1String("locked"))
        SKIM_REQUIRE_SERVICE(!QStandardPaths::findExecutable("gnome-keyring-daemon").isEmpty(),
                             "gnome-keyring-daemon");
    bool ok = false;
    const QByteArray output = keyringprocess::run(keyringprocess::Desktop(desktop), mode, &ok);
    QVERIFY2(ok, output.constData());
    const auto found = keyringprocess::parse(output);
    // The built-in feed account keeps no secret and works without any keyring.
    QCOMPARE(found.value("local").first, 1);
    if (mode == QLatin1String("locked")) {
        QCOMPARE(found.value("read").first, int(KSKeychainQuery::InteractionNotAllowed));
        QVERIFY(found.value("read").second.contains("Unlock your keyring"));
        // Not cached as an absent secret: the next read asks again and fails again.
        QCOMPARE(found.value("again").first, int(KSKeychainQuery::InteractionNotAllowed));
    } else {
        QCOMPARE(found.value("write").first, int(KSKeychainQuery::NotAvailable));
        QVERIFY2(found.value("write").second.contains("keep account passwords"),
                 qPrintable(found.value("write").second));
    }
}

void TestAccount::rearrangeKeepsSparksFirst() {
    ModelFixture f;
    Account* fever = f.account(8, "me");
    fever->addFeedFolderWithTitle("Tech", 4, "12");
    auto* feed = f.main->insertNewObject<Feed>(Feed::EntityName);
    feed->setTitle("Loose feed");
    feed->setPos(7);
    fever->addToMany("folders", feed);
    fever->rearrangeItemsAlphabetically();
    QHash<QString, qint64> pos;
    for (ManagedObject* o : fever->allFolders())
        pos.insert(o->valueForKey("title").toString(), o->valueForKey("pos").toLongLong());
    QCOMPARE(pos, (QHash<QString, qint64>{{"Sparks", -9}, {"Tech", 0}, {"Loose feed", 0}}));
    QVERIFY(!f.main->hasChanges());
}

void TestAccount::bookmarkLookups() {
    ModelFixture f;
    Account* a = f.account(2, "reader");
    Account* other = f.account(4, "other");
    QVERIFY(a->lastBookmarkId().isNull());
    QVERIFY(!a->lastBookmarkUpdateDate().isValid());
    const QDateTime t(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC);
    for (const auto& [id, owner, days] : {std::tuple{"9", a, 1}, {"10", a, 3}, {"1000", other, 9}}) {
        auto* b = f.main->insertNewObject<Bookmark>(Bookmark::EntityName);
        b->setBookmark_id(id);
        b->setDate_updated(t.addDays(days));
        b->setToOne("account", owner);
    }
    QCOMPARE(a->lastBookmarkId(), QStringLiteral("10"));
    QCOMPARE(a->lastBookmarkUpdateDate(), t.addDays(3));
    QCOMPARE(a->findBookmarkWithId("9")->bookmark_id(), QStringLiteral("9"));
    QVERIFY(!a->findBookmarkWithId("1000"));
}

void TestAccount::hasFeedService_data() {
    QTest::addColumn<QList<int>>("types");
    QTest::addColumn<bool>("expected");
    QTest::newRow("only Fever") << QList<int>{8} << false;
    QTest::newRow("Fever and Feedbin") << QList<int>{8, 10} << true;
    QTest::newRow("read-later only") << QList<int>{1, 2, 0} << false;
    QTest::newRow("built-in feeds") << QList<int>{7} << true;
    QTest::newRow("none") << QList<int>{} << false;
}

void TestAccount::hasFeedService() {
    QFETCH(QList<int>, types);
    QFETCH(bool, expected);
    ModelFixture f;
    int n = 0;
    for (int type : types)
        f.account(type, QStringLiteral("user%1").arg(++n));
    QCOMPARE(Account::hasFeedService(f.main.get()), expected);
}

// Changed in the context or by a batch in the store.
void TestAccount::tagsCacheDroppedByBookmarkChangesOnly_data() {
    QTest::addColumn<bool>("batch");
    QTest::newRow("context") << false;
    QTest::newRow("batch") << true;
}

void TestAccount::tagsCacheDroppedByBookmarkChangesOnly() {
    QFETCH(bool, batch);
    ModelFixture f;
    Account* a = f.account(2, "tagger");
    auto* b = f.main->insertNewObject<Bookmark>(Bookmark::EntityName);
    b->setToOne("account", a);
    auto* story = f.main->insertNewObject<Bookmark>(QStringLiteral("FeedStory"));
    story->setToOne("account", a);
    QVERIFY(f.main->save());
    a->tags();
    int announced = 0;
    f.main->observerRegistry().addObserver(a, "tags", [&](const KeyValueChange&) { ++announced; });
    int merged = 0;
    f.main->addObserver(ContextNotification::Name::ObjectsDidChange,
                        [&](const ContextNotification& n) { merged += n.fromBatch ? 1 : 0; });
    const auto change = [&](Bookmark* item) {
        if (!batch) {
            item->setTitle("changed");
            f.main->processPendingChanges();
            return true;
        }
        BatchRequest request;
        request.update({Bookmark::EntityName, {}, {item->objectID()}, {{QStringLiteral("is_archived"), true}}});
        const int before = merged;
        return f.main->executeBatchRequest(request) && QTest::qWaitFor([&] { return merged > before; });
    };
    QVERIFY(change(story));
    QCOMPARE(announced, 0);
    QVERIFY(change(b));
    QCOMPARE(announced, 1);
    QCOMPARE(b->is_archived(), batch);
}

void TestAccount::sortedFoldersOrder() {
    ModelFixture f;
    Account* a = f.account(10, "sorter");
    auto add = [&](const char* entity, const char* title, qint64 pos, const char* id) {
        auto* o = dynamic_cast<Folder*>(f.main->insertNewObjectForEntityForName(entity));
        o->setTitle(title);
        o->setPos(pos);
        o->setFolder_id(id);
        a->addToMany("folders", o);
    };
    add("Feed", "b feed", 0, "http://b");
    add("FeedFolder", "B folder", 0, "feed-folder");
    add("FeedFolder", "z stream", 0, "smart-stream");
    add("SmartFolder", "C smart", 0, "smart-folder");
    add("Folder", "a plain", 0, "unread");
    add("Folder", "Zebra first by pos", -1, "x");
    add("FeedFolder", "apple", 5, "feed-folder");
    add("FeedFolder", "Banana", 5, "feed-folder");
    add("FeedFolder", "cherry", 5, "feed-folder");
    QStringList titles;
    for (ManagedObject* o : a->sortedFolders())
        titles.append(o->valueForKey("title").toString());
    QCOMPARE(titles, (QStringList{"Zebra first by pos", "a plain", "C smart", "z stream", "B folder",
                                  "b feed", "apple", "Banana", "cherry"}));
}

void TestAccount::unreadFeedCountsRebuiltAfterAwake() {
    ModelFixture f;
    Account* a = f.account(7, "");
    auto* feed = f.main->insertNewObject<Feed>(Feed::EntityName);
    a->addToMany("folders", feed);
    for (bool read : {false, false, true}) {
        auto* s = f.main->insertNewObject<Bookmark>(QStringLiteral("FeedStory"));
        s->setToOne("feed", feed);
        s->ManagedObject::setValueForKey(read, "is_archived");
    }
    QVERIFY(f.main->save());
    auto countOf = [&] {
        qint64 count = -1;
        Account::unreadFeedCounts(f.main.get(), [&](QList<QVariantMap>& counts) {
            for (const QVariantMap& c : counts)
                if (c.value("feed").value<ManagedObjectID>() == feed->objectID())
                    count = c.value("bookmarkCount").toLongLong();
        });
        return count;
    };
    QCOMPARE(countOf(), 2);
    // Kept between rebuilds: a child context (a sync's, a mark's) reading the account as its parent
    // holds it has the store counted no more ...
    auto child = f.child();
    QVERIFY(ModelFixture::inChild(child.get(), [&] {
        auto* copy = dynamic_cast<Account*>(child->existingObjectWithID(a->objectID()));
        QVERIFY(copy);
        QCOMPARE(copy->title(), a->title());
    }));
    PersistentStore* store = f.coordinator->firstStore();
    const quint64 selects = store->selectCount();
    QCOMPARE(countOf(), 2);
    QCOMPARE(store->selectCount(), selects);
    // ... the feed logic updates it ...
    auto* more = f.main->insertNewObject<Bookmark>(QStringLiteral("FeedStory"));
    more->setToOne("feed", feed);
    QCOMPARE(countOf(), 2);
    // ... and rebuilt after an account awakes.
    f.account(2, "awake");
    QCOMPARE(countOf(), 3);
}

void TestAccount::unreadFeedCountsReadAhead_data() {
    // The counts read on a worker before they are first wanted: looked up at once (the lookup waits
    // for the read), after the counts were dropped and a story more saved meanwhile, or from the
    // store opened again after its coordinator went while the read was on its way. The smart
    // folder's members (every unread story) are counted beside them.
    QTest::addColumn<bool>("file");
    QTest::addColumn<QString>("meanwhile");
    QTest::addColumn<QList<qint64>>("counts");
    QTest::addColumn<qint64>("unreadMembers");
    QTest::newRow("store file, looked up at once") << true << "" << QList<qint64>{2, 0, 1} << qint64(3);
    QTest::newRow("store file, dropped meanwhile") << true << "dropped" << QList<qint64>{3, 0, 1} << qint64(4);
    QTest::newRow("store file, coordinator gone") << true << "gone" << QList<qint64>{2, 0, 1} << qint64(3);
    QTest::newRow("in memory, looked up at once") << false << "" << QList<qint64>{2, 0, 1} << qint64(3);
    QTest::newRow("in memory, dropped meanwhile") << false << "dropped" << QList<qint64>{3, 0, 1} << qint64(4);
}

void TestAccount::unreadFeedCountsReadAhead() {
    QFETCH(bool, file);
    QFETCH(QString, meanwhile);
    QFETCH(QList<qint64>, counts);
    QFETCH(qint64, unreadMembers);
    ModelFixture f;
    // A worker reads a store file through a connection of its own.
    auto open = [&] { QVERIFY(openStoreFile(f)); };
    if (file)
        open();
    Account* a = f.account(7, "");
    QList<Feed*> shown;
    auto story = [&](Feed* feed, bool read) {
        auto* s = f.main->insertNewObject<Bookmark>(QStringLiteral("FeedStory"));
        s->setToOne("feed", feed);
        s->ManagedObject::setValueForKey(read, "is_archived");
    };
    for (const QList<bool>& read : QList<QList<bool>>{{false, false, true}, {true}, {false}}) {
        auto* feed = f.main->insertNewObject<Feed>(Feed::EntityName);
        a->addToMany("folders", feed);
        for (bool r : read)
            story(feed, r);
        shown.append(feed);
    }
    SmartFolder* unread = saveWithUnreadSmartFolder(f);
    QVERIFY(unread);
    const ManagedObjectID unreadID = unread->objectID();
    QList<ManagedObjectID> feeds;
    for (Feed* feed : shown)
        feeds.append(feed->objectID());
    Account::dropUnreadFeedCounts();
    Account::readBadgeCountsAhead(f.main.get());
    if (meanwhile == "dropped") {
        // What was read may predate the new story: once dropped it is not kept.
        story(shown[0], false);
        QVERIFY(f.main->save());
        Account::dropUnreadFeedCounts();
    } else if (meanwhile == "gone") {
        // The coordinator waits for the read as it goes; counts read from a store gone are not kept.
        f.main.reset();
        f.coordinator.reset();
        Account::dropUnreadFeedCounts();
        open();
    }
    for (int i = 0; i < feeds.size(); ++i)
        QCOMPARE(Account::unreadFeedCount(f.main.get(), feeds[i]), counts[i]);
    auto* folder = dynamic_cast<SmartFolder*>(f.main->existingObjectWithID(unreadID));
    QVERIFY(folder);
    QCOMPARE(folder->bookmarkCount(), unreadMembers);
}

void TestAccount::badgeCountsKeptAcrossRuns_data() {
    // The kept counts (3 unread, 3 members) have gone astray from the file (2 and 2): what the badges
    // show as the next start reads ahead, and what they show once the reads are done.
    QTest::addColumn<QString>("between");
    QTest::addColumn<qint64>("unreadAtOnce");
    QTest::addColumn<qint64>("unreadChecked");
    QTest::addColumn<qint64>("membersAtOnce");
    QTest::addColumn<qint64>("membersChecked");
    // With `waiting`, the start holds the reads that only check kept counts until it lets them go
    // (the window drawn): the badges show the kept counts until then.
    QTest::addColumn<bool>("waiting");
    QTest::newRow("nothing written") << "" << qint64(3) << qint64(2) << qint64(3) << qint64(2) << false;
    QTest::newRow("a story saved after the start")
        << "saved" << qint64(3) << qint64(3) << qint64(3) << qint64(3) << false;
    QTest::newRow("unsaved at the close")
        << "unsaved" << qint64(2) << qint64(2) << qint64(2) << qint64(2) << false;
    QTest::newRow("nothing written, checks held")
        << "" << qint64(3) << qint64(2) << qint64(3) << qint64(2) << true;
    QTest::newRow("nothing kept, nothing held")
        << "unsaved" << qint64(2) << qint64(2) << qint64(2) << qint64(2) << true;
}

void TestAccount::badgeCountsKeptAcrossRuns() {
    QFETCH(QString, between);
    QFETCH(qint64, unreadAtOnce);
    QFETCH(qint64, unreadChecked);
    QFETCH(qint64, membersAtOnce);
    QFETCH(qint64, membersChecked);
    QFETCH(bool, waiting);
    ModelFixture f;
    QVERIFY(openStoreFile(f));
    auto story = [&](ManagedObject* feed, bool read) {
        auto* s = f.main->insertNewObject<Bookmark>(QStringLiteral("FeedStory"));
        s->setToOne("feed", feed);
        s->ManagedObject::setValueForKey(read, "is_archived");
    };
    auto* feed = f.main->insertNewObject<Feed>(Feed::EntityName);
    f.account(7, "")->addToMany("folders", feed);
    for (bool read : {false, false, true, false})
        story(feed, read);
    SmartFolder* unread = saveWithUnreadSmartFolder(f);
    QVERIFY(unread);
    const ManagedObjectID feedID = feed->objectID(), unreadID = unread->objectID();
    Account::dropUnreadFeedCounts();
    Account::readBadgeCountsAhead(f.main.get());
    QCOMPARE(Account::unreadFeedCount(f.main.get(), feedID), 3);
    QTRY_COMPARE(unread->bookmarkCount(), 3);
    if (between == "unsaved")
        story(feed, false); // a change not saved: nothing is kept
    Account::keepBadgeCounts(f.main.get());
    // The program ends; the next one starts without a list.
    f.main.reset();
    f.coordinator.reset();
    Account::dropUnreadFeedCounts();
    // The last unread story read behind the store's back: the counts kept are astray (as a count not
    // yet taken again when the program closed would be).
    sqlite3* db = nullptr;
    QCOMPARE(sqlite3_open(qPrintable(QDir(f.dir.path()).filePath("Skimlark.storedata")), &db), SQLITE_OK);
    const QByteArray drop =
        QStringLiteral("DELETE FROM Bookmark_folders WHERE b = %1 AND a = (SELECT MAX(a) FROM "
                       "Bookmark_folders WHERE b = %1); UPDATE Bookmark SET is_archived = 1 "
                       "WHERE id = (SELECT MAX(id) FROM Bookmark)")
            .arg(unreadID.rowId())
            .toUtf8();
    QCOMPARE(sqlite3_exec(db, drop.constData(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    QVERIFY(openStoreFile(f));
    auto* folder = dynamic_cast<SmartFolder*>(f.main->existingObjectWithID(unreadID));
    QVERIFY(folder);
    if (between == "saved") {
        story(f.main->existingObjectWithID(feedID), false);
        QVERIFY(f.main->save());
        Account::dropUnreadFeedCounts();
    }
    // Kept only when nothing unsaved was left at the close and nothing was written since.
    PersistentStore* store = f.coordinator->firstStore();
    QCOMPARE(!store->keptValue("unreadCounts").isEmpty(), between.isEmpty());
    QCOMPARE(!store->keptValue("smartFolderCounts").isEmpty(), between.isEmpty());
    QList<std::function<void()>> held;
    if (waiting) {
        Account::readBadgeCountsAhead(f.main.get(),
                                      [&](std::function<void()> check) { held.append(std::move(check)); });
        // Only checks wait: counts the store did not keep are read at once.
        QCOMPARE(held.size(), between.isEmpty() ? 2 : 0);
        QCoreApplication::processEvents();
        QCOMPARE(Account::unreadFeedCount(f.main.get(), feedID), unreadAtOnce);
        for (const std::function<void()>& check : std::as_const(held))
            check();
    } else {
        Account::readBadgeCountsAhead(f.main.get());
    }
    // What the badges are given at once: the kept counts, or the checked ones if a check has already
    // reported to the window's thread (on a small store it may, before the read ahead returns).
    const qint64 unreadNow = Account::unreadFeedCount(f.main.get(), feedID);
    QVERIFY2(unreadNow == unreadAtOnce || unreadNow == unreadChecked, qPrintable(QString::number(unreadNow)));
    qint64 members = -1;
    const auto& membersProperty =
        unreadID.entity()->properties().at(unreadID.entity()->indexOfProperty(u"bookmarks"));
    QVERIFY(store->relatedCount(unreadID, membersProperty, &members, nullptr));
    QVERIFY2(members == membersAtOnce || members == membersChecked, qPrintable(QString::number(members)));
    auto* shown = dynamic_cast<Feed*>(f.main->existingObjectWithID(feedID));
    QVERIFY(shown);
    QTRY_COMPARE(shown->bookmarkCount(), unreadChecked);
    QTRY_COMPARE(folder->bookmarkCount(), membersChecked);
    QCOMPARE(Account::unreadFeedCount(f.main.get(), feedID), unreadChecked);
}

void TestAccount::unreadFeedCountOfOneFeed_data() {
    // A change to the shared list, then each feed's count as looked up on its own.
    QTest::addColumn<QString>("change");
    QTest::addColumn<QList<qint64>>("counts");
    QTest::newRow("untouched") << "" << QList<qint64>{2, 0, 1};
    QTest::newRow("list reordered whole") << "reverse" << QList<qint64>{2, 0, 1};
    QTest::newRow("record dropped from the whole list") << "drop first" << QList<qint64>{0, 0, 1};
    QTest::newRow("count changed in the whole list") << "third is 7" << QList<qint64>{2, 0, 7};
    QTest::newRow("count set for one feed") << "set second to 4" << QList<qint64>{2, 4, 1};
    QTest::newRow("record removed for one feed") << "remove first" << QList<qint64>{0, 0, 1};
}

void TestAccount::unreadFeedCountOfOneFeed() {
    QFETCH(QString, change);
    QFETCH(QList<qint64>, counts);
    ModelFixture f;
    Account* a = f.account(7, "");
    QList<ManagedObjectID> feeds;
    for (const QList<bool>& read : QList<QList<bool>>{{false, false, true}, {true}, {false}}) {
        auto* feed = f.main->insertNewObject<Feed>(Feed::EntityName);
        a->addToMany("folders", feed);
        for (bool r : read) {
            auto* s = f.main->insertNewObject<Bookmark>(QStringLiteral("FeedStory"));
            s->setToOne("feed", feed);
            s->ManagedObject::setValueForKey(r, "is_archived");
        }
        feeds.append(feed->objectID());
    }
    QVERIFY(f.main->save());
    Account::dropUnreadFeedCounts();
    // Looked up once before the change, so a lookup after it must not trust what it found then.
    QCOMPARE(Account::unreadFeedCount(f.main.get(), feeds[0]), 2);
    QCOMPARE(Account::unreadFeedCount(f.main.get(), feeds[2]), 1);
    auto whole = [&](const std::function<void(QList<QVariantMap>&)>& body) {
        Account::unreadFeedCounts(f.main.get(), body);
    };
    if (change == "reverse")
        whole([](QList<QVariantMap>& list) { std::reverse(list.begin(), list.end()); });
    else if (change == "drop first")
        whole([&](QList<QVariantMap>& list) {
            list.removeIf(
                [&](const QVariantMap& r) { return r.value("feed").value<ManagedObjectID>() == feeds[0]; });
        });
    else if (change == "third is 7")
        whole([&](QList<QVariantMap>& list) {
            for (QVariantMap& r : list)
                if (r.value("feed").value<ManagedObjectID>() == feeds[2])
                    r.insert("bookmarkCount", qint64(7));
        });
    else if (change == "set second to 4")
        Account::setUnreadFeedCount(f.main.get(), feeds[1], 4);
    else if (change == "remove first")
        Account::removeUnreadFeedCount(f.main.get(), feeds[0]);
    for (int pass = 0; pass < 2; ++pass)
        for (int i = 0; i < feeds.size(); ++i)
            QCOMPARE(Account::unreadFeedCount(f.main.get(), feeds[i]), counts[i]);
    // One record per feed in the whole list, with the counts looked up.
    QHash<ManagedObjectID, qint64> records;
    qsizetype size = 0;
    whole([&](QList<QVariantMap>& list) {
        size = list.size();
        for (const QVariantMap& r : list)
            records.insert(r.value("feed").value<ManagedObjectID>(), r.value("bookmarkCount").toLongLong());
    });
    QCOMPARE(size, feeds.size());
    for (int i = 0; i < feeds.size(); ++i)
        QCOMPARE(records.value(feeds[i], -1), counts[i]);
}

void TestAccount::offlineOperations_data() {
    QTest::addColumn<QStringList>("steps");    // "bookmark/feed/type"
    QTest::addColumn<QStringList>("expected"); // what stays recorded, sorted
    QTest::newRow("one star") << QStringList{"b1//1"} << QStringList{"b1//1"};
    QTest::newRow("same twice") << QStringList{"b1//1", "b1//1"} << QStringList{"b1//1"};
    QTest::newRow("star then unstar cancel") << QStringList{"b1//1", "b1//2"} << QStringList{};
    QTest::newRow("read then unread cancel") << QStringList{"b1/f1/3", "b1/f1/4"} << QStringList{};
    QTest::newRow("other feed does not cancel")
        << QStringList{"b1/f1/3", "b1/f2/4"} << QStringList{"b1/f1/3", "b1/f2/4"};
    QTest::newRow("other bookmark does not cancel")
        << QStringList{"b1//1", "b2//2"} << QStringList{"b1//1", "b2//2"};
    QTest::newRow("cancelled, then again") << QStringList{"b1//3", "b1//4", "b1//4"} << QStringList{"b1//4"};
    QTest::newRow("star and read both kept")
        << QStringList{"b1//1", "b1//3"} << QStringList{"b1//1", "b1//3"};
    QTest::newRow("delete once") << QStringList{"b1//99", "b1//99"} << QStringList{"b1//99"};
}

void TestAccount::offlineOperations() {
    QFETCH(QStringList, steps);
    QFETCH(QStringList, expected);
    const QDateTime now(QDate(2026, 2, 2), QTime(9, 0), Qt::UTC);
    Clock::setNow(now);
    ModelFixture f;
    Account* a = f.account(6, "offline");
    for (const QString& step : steps) {
        const QStringList parts = step.split('/');
        a->addOfflineOperationForBookmark(parts.at(0), parts.at(1), parts.at(2).toInt());
    }
    QVERIFY(f.main->save());
    QStringList recorded;
    for (ManagedObject* o : f.main->executeFetchRequest(FetchRequest(OfflineOperation::EntityName))) {
        auto* op = dynamic_cast<OfflineOperation*>(o);
        QCOMPARE(op->toOne("account"), a);
        QCOMPARE(op->created_at(), now);
        recorded.append(QStringLiteral("%1/%2/%3").arg(op->bookmark_id(), op->feed_id()).arg(op->type()));
    }
    recorded.sort();
    QCOMPARE(recorded, expected);
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QString mode = keyringprocess::childMode();
    if (!mode.isEmpty())
        return runChild(mode);
    TestAccount t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_account.moc"
