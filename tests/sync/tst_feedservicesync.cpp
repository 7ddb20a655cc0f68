#include "ActionTestSupport.h"
#include "Clock.h"
#include "Feed.h"
#include "FeedServiceSyncOperation.h"
#include "FeedStory.h"
#include "OfflineOperation.h"
#include "SyncTestSupport.h"
#include "UserDefaults.h"

#include <QSemaphore>

// The road every feed web service's sync shares, run through a service whose calls the test
// scripts (no network): the merge walk, the unread and starred id passes with their chunks and
// merges, the read window, the deletion of old stories, the stamps, and the stories whose offline
// change is still queued.
namespace {

// A service whose replies are the script's. Entries are maps {"id", "feed", "date", "title"}, with
// "invalid" to fail the mapping's check.
struct Script {
    std::function<void(class ScriptedFeedSync& op)> folders; // the folder step; nothing by default
    std::optional<QVariantList> unread, starred;               // nothing: "not a list"
    bool unreadFails = false;
    QHash<QString, QVariantMap> entries; // what the entries requests find, by id
    int chunk = 50;
    int failingChunk = 0; // the nth entries request fails (from 1)
    QVariantList read;    // what the read pass pages through
    bool readFails = false;

    // Recorded.
    QList<int> chunkSizes;
    QDateTime since;
    int foldersRan = 0;
    QString threadName;
};

Error scriptedError() {
    return Error::make(QStringLiteral("test"), 1, QStringLiteral("Scripted failure"));
}

class ScriptedFeedSync : public FeedServiceSyncOperation {
public:
    ScriptedFeedSync(Account* account, Script& script) : FeedServiceSyncOperation(account), m_script(script) {}
    QString className() const override { return QStringLiteral("ScriptedFeedSync"); }
    using FeedServiceSyncOperation::mergeEntries;
    using FeedServiceSyncOperation::MergeResult;
    using SyncOperation::saveContext;
    using SyncOperation::setError;

protected:
    QString logPrefix() const override { return QStringLiteral("Test: "); }
    QUrl endpointURL() const override { return {}; } // reachable without a request
    bool syncFoldersAndFeeds() override {
        ++m_script.foldersRan;
        m_script.threadName = systemThreadName();
        if (m_script.folders)
            m_script.folders(*this);
        return !hasError();
    }
    std::optional<QVariantList> fetchUnreadIds() override {
        if (m_script.unreadFails) {
            logFailure(QStringLiteral("failed fetching unread ids."), scriptedError());
            return std::nullopt;
        }
        return m_script.unread;
    }
    std::optional<QVariantList> fetchStarredIds() override { return m_script.starred; }
    int entriesChunkSize() const override { return m_script.chunk; }
    std::optional<QVariantList> fetchEntriesWithIds(const QVariantList& ids) override {
        m_script.chunkSizes.append(int(ids.size()));
        if (m_script.chunkSizes.size() == m_script.failingChunk) {
            logFailure(QStringLiteral("failed fetching entries."), scriptedError());
            return std::nullopt;
        }
        QVariantList out;
        for (const QVariant& id : ids)
            if (m_script.entries.contains(id.toString()))
                out.append(m_script.entries.value(id.toString()));
        return out;
    }
    bool fetchReadStories(const QDateTime& since) override {
        m_script.since = since;
        if (m_script.readFails) {
            logFailure(QStringLiteral("failed fetching read articles."), scriptedError());
            return false;
        }
        if (!m_script.read.isEmpty())
            mergeEntries(m_script.read, since, false, false);
        saveContext();
        return true;
    }
    QString entryFeedId(const QVariantMap& entry) const override { return entry.value("feed").toString(); }
    QDateTime entryDate(const QVariantMap& entry) const override { return entry.value("date").toDateTime(); }
    bool isValidEntry(const QVariant& entry) const override { return !entry.toMap().contains("invalid"); }
    void mapEntry(FeedStory* story, const QVariantMap& entry, const QDateTime& date) const override {
        story->setBookmark_id(entryId(entry));
        story->setTitle(entry.value("title").toString());
        story->setDate_added(date);
    }

private:
    Script& m_script;
};

QVariantMap entry(const QString& id, const QString& feed = QStringLiteral("f1"), double ageDays = 0.5) {
    return {{"id", id}, {"feed", feed}, {"date", Clock::now().addSecs(qint64(-ageDays * 86400))}, {"title", id}};
}

QVariantList ids(const QStringList& list) {
    QVariantList out;
    for (const QString& id : list)
        out.append(id);
    return out;
}

// A feed account (its calls go to the loopback server) with the feeds "f1" and "f2".
struct RoadFixture : ActionFixture {
    Account* account = nullptr;
    QHash<QString, Feed*> feeds;
    std::shared_ptr<RecordingDelegates> delegates = std::make_shared<RecordingDelegates>();

    RoadFixture() {
        UserDefaults::standardUserDefaults().setInteger(4, QStringLiteral("DaysKeepFeedReadItemsIndex"));
        account = ModelFixture::account(10, QStringLiteral("u"));
        for (const char* id : {"f1", "f2"}) {
            auto* feed = main->insertNewObject<Feed>(Feed::EntityName);
            feed->setFolder_id(QString::fromLatin1(id));
            feed->setTitle(QString::fromLatin1(id));
            feed->setToOne(QStringLiteral("account"), account);
            feeds.insert(QString::fromLatin1(id), feed);
        }
        main->save();
    }

    // A stored story: `state` holds "r" (read) and "s" (starred).
    FeedStory* story(const QString& id, const QString& state = {}, double ageDays = 0.5,
                     const QString& feed = QStringLiteral("f1")) {
        auto* s = main->insertNewObject<FeedStory>(FeedStory::EntityName);
        s->setToOne(QStringLiteral("account"), account);
        s->setFeed(feeds.value(feed));
        s->setBookmark_id(id);
        s->setTitle(id);
        s->setDate_added(Clock::now().addSecs(qint64(-ageDays * 86400)));
        s->setIs_archived(state.contains(u'r'));
        s->setIs_favorited(state.contains(u's'));
        return s;
    }
    // A change of the story queued while offline; the replay's call meets a server error, so it
    // stays.
    void queue(const QString& id, int type = Account::Star) {
        failingIds.insert(id);
        account->addOfflineOperationForBookmark(id, QStringLiteral("f1"), type);
        main->save();
    }

    std::shared_ptr<ScriptedFeedSync> run(Script& script) {
        main->save();
        auto op = std::make_shared<ScriptedFeedSync>(account, script);
        runSync(op, delegates);
        return op;
    }

    // Every stored story of the account: "id" or "id:r", "id:s", "id:rs", sorted.
    QStringList stored() const {
        QStringList out;
        for (ManagedObject* o : storiesOf(main.get(), account)) {
            auto* s = static_cast<FeedStory*>(o);
            QString flags = QString(s->is_archived() ? "r" : "") + QString(s->is_favorited() ? "s" : "");
            out.append(flags.isEmpty() ? s->bookmark_id() : s->bookmark_id() + u':' + flags);
        }
        out.sort();
        return out;
    }
    qint64 storedCount() const { return storyCount(main.get(), account); }
};

} // namespace

class TestFeedServiceSync : public QObject {
    Q_OBJECT
private slots:
    void cleanup() { Clock::setNow({}); }
    void mergeWalk_data();
    void mergeWalk();
    void idPasses_data();
    void idPasses();
    void chunksAndMerges_data();
    void chunksAndMerges();
    void readWindowStart_data();
    void readWindowStart();
    void oldStoriesDeleted_data();
    void oldStoriesDeleted();
    void failedStepEndsRunWithoutStamps_data();
    void failedStepEndsRunWithoutStamps();
    void redactedErrors_data();
    void redactedErrors();
};

void TestFeedServiceSync::mergeWalk_data() {
    QTest::addColumn<QStringList>("storedStories"); // "id" or "id:r" / "id:s" / "id:rs"
    QTest::addColumn<QVariantList>("batch");
    QTest::addColumn<bool>("unread");
    QTest::addColumn<bool>("favorited");
    QTest::addColumn<double>("tillDaysAgo"); // below 0: none
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<int>("inserted");
    QTest::addColumn<int>("updated");
    QTest::addColumn<bool>("metOlder");

    QTest::newRow("new and stored interleaved, stored made unread")
        << QStringList{"b:r", "d:r"} << QVariantList{entry("e"), entry("a"), entry("d"), entry("c"), entry("b")}
        << true << false << -1.0 << QStringList{"a", "b", "c", "d", "e"} << 3 << 2 << false;
    QTest::newRow("numeric ids in text order") << QStringList{"10:r", "9:r"}
                                               << QVariantList{entry("9"), entry("100"), entry("10"), entry("11")}
                                               << true << false << -1.0 << QStringList{"10", "100", "11", "9"} << 2
                                               << 2 << false;
    QTest::newRow("same id twice in one batch is one story")
        << QStringList{} << QVariantList{entry("a"), entry("b"), entry("a")} << true << false << -1.0
        << QStringList{"a", "b"} << 2 << 0 << false;
    QTest::newRow("ids beyond ASCII keep the walk aligned")
        << QStringList{"Z:r", "é:r", "z:r"} << QVariantList{entry("é"), entry("z"), entry("a"), entry("Z")}
        << true << false << -1.0 << QStringList{"Z", "a", "z", "é"} << 1 << 3 << false;
    QTest::newRow("starred pass stars stored, stores new read and starred")
        << QStringList{"a:r"} << QVariantList{entry("a"), entry("b")} << false << true << -1.0
        << QStringList{"a:rs", "b:rs"} << 1 << 1 << false;
    QTest::newRow("read entries change no stored flag")
        << QStringList{"a", "b:s"} << QVariantList{entry("a"), entry("b"), entry("c")} << false << false << -1.0
        << QStringList{"a", "b:s", "c:r"} << 1 << 0 << false;
    QTest::newRow("till date: older skipped, newer later in id order kept")
        << QStringList{} << QVariantList{entry("a", "f1", 10), entry("b", "f1", 1), entry("c", "f1", 12)} << false
        << false << 5.0 << QStringList{"b:r"} << 1 << 0 << true;
    QTest::newRow("unknown feed and failed check skipped")
        << QStringList{} << QVariantList{entry("a", "nofeed"), QVariantMap{{"id", "b"}, {"feed", "f1"}, {"invalid", 1}}, entry("c", "f2")}
        << true << false << -1.0 << QStringList{"c"} << 1 << 0 << false;
    QTest::newRow("a story stored twice keeps one copy")
        << QStringList{"a:r", "a:r"} << QVariantList{entry("a")} << true << false << -1.0 << QStringList{"a"} << 0
        << 1 << false;
}

void TestFeedServiceSync::mergeWalk() {
    QFETCH(QStringList, storedStories);
    QFETCH(QVariantList, batch);
    QFETCH(bool, unread);
    QFETCH(bool, favorited);
    QFETCH(double, tillDaysAgo);
    QFETCH(QStringList, expected);
    QFETCH(int, inserted);
    QFETCH(int, updated);
    QFETCH(bool, metOlder);
    RoadFixture f;
    for (const QString& s : storedStories)
        f.story(s.section(u':', 0, 0), s.section(u':', 1));
    Script script;
    ScriptedFeedSync::MergeResult result;
    script.folders = [&](ScriptedFeedSync& op) {
        result = op.mergeEntries(batch, tillDaysAgo < 0 ? QDateTime() : Clock::now().addSecs(qint64(-tillDaysAgo * 86400)),
                                 unread, favorited);
        op.saveContext();
    };
    const auto op = f.run(script);
    QVERIFY2(op->error().isNull(), qPrintable(op->error().debugDescription()));
    QCOMPARE(f.stored(), expected);
    QCOMPARE(result.inserted, inserted);
    QCOMPARE(result.updated, updated);
    QCOMPARE(result.metOlder, metOlder);
}

void TestFeedServiceSync::idPasses_data() {
    QTest::addColumn<QStringList>("storedStories");
    QTest::addColumn<QStringList>("queuedStars"); // stories whose offline star stays queued
    QTest::addColumn<QVariant>("unread");          // a list, or none: "not a list"
    QTest::addColumn<QVariant>("starred");
    QTest::addColumn<int>("failingChunk");
    QTest::addColumn<QStringList>("expected");

    const QStringList three{"a:r", "b", "c:s"};
    QTest::newRow("unread: stored made unread, missing fetched, the rest read")
        << three << QStringList{} << QVariant(ids({"a", "x", "y"})) << QVariant() << 0
        << QStringList{"a", "b:r", "c:rs", "x", "y"};
    QTest::newRow("starred: stored starred, missing stored read and starred, the rest unstarred")
        << three << QStringList{} << QVariant() << QVariant(ids({"b", "x"})) << 0
        << QStringList{"a:r", "b:s", "c", "x:rs"};
    QTest::newRow("both passes") << three << QStringList{} << QVariant(ids({"a"})) << QVariant(ids({"a"})) << 0
                                 << QStringList{"a:s", "b:r", "c:r"};
    QTest::newRow("unread ids not a list: nothing marked")
        << three << QStringList{} << QVariant() << QVariant() << 0 << three;
    QTest::newRow("a failed chunk marks nothing read")
        << three << QStringList{} << QVariant(ids({"x", "y"})) << QVariant() << 1 << three;
    QTest::newRow("queued change keeps the local read and star state")
        << QStringList{"a:r", "b", "c:rs"} << QStringList{"b", "c"} << QVariant(ids({"a", "c"}))
        << QVariant(ids({"a"})) << 0 << QStringList{"a:s", "b:s", "c:rs"};
}

void TestFeedServiceSync::idPasses() {
    QFETCH(QStringList, storedStories);
    QFETCH(QStringList, queuedStars);
    QFETCH(QVariant, unread);
    QFETCH(QVariant, starred);
    QFETCH(int, failingChunk);
    QFETCH(QStringList, expected);
    RoadFixture f;
    for (const QString& s : storedStories)
        f.story(s.section(u':', 0, 0), s.section(u':', 1));
    for (const QString& id : queuedStars)
        f.queue(id);
    Script script;
    if (unread.isValid())
        script.unread = unread.toList();
    if (starred.isValid())
        script.starred = starred.toList();
    script.failingChunk = failingChunk;
    for (const char* id : {"x", "y"})
        script.entries.insert(QString::fromLatin1(id), entry(QString::fromLatin1(id)));
    const auto op = f.run(script);
    QCOMPARE(op->error().isNull(), failingChunk == 0);
    QCOMPARE(f.stored(), expected);
    // A queued change is still queued: the next replay sends it.
    QCOMPARE(f.account->toMany(QStringLiteral("offlineOperations")).size(), queuedStars.size());
}

void TestFeedServiceSync::chunksAndMerges_data() {
    QTest::addColumn<int>("missing");
    QTest::addColumn<int>("chunk");
    QTest::addColumn<QList<int>>("requests"); // ids per request
    QTest::addColumn<QList<qint64>>("merges"); // stories stored after each merge
    QList<int> fifties(24, 50);
    fifties.append(34);
    QList<int> hundreds(12, 100);
    hundreds.append(34);
    QTest::newRow("1,234 in 50s") << 1234 << 50 << fifties << QList<qint64>{500, 1000, 1234};
    QTest::newRow("1,234 in 100s") << 1234 << 100 << hundreds << QList<qint64>{500, 1000, 1234};
    QTest::newRow("500 exactly: one merge") << 500 << 50 << QList<int>(10, 50) << QList<qint64>{500};
    QTest::newRow("fewer than a chunk") << 7 << 50 << QList<int>{7} << QList<qint64>{7};
}

void TestFeedServiceSync::chunksAndMerges() {
    QFETCH(int, missing);
    QFETCH(int, chunk);
    QFETCH(QList<int>, requests);
    QFETCH(QList<qint64>, merges);
    RoadFixture f;
    Script script;
    script.chunk = chunk;
    QVariantList list;
    for (int i = 0; i < missing; ++i) {
        const QString id = QStringLiteral("%1").arg(i, 5, 10, QLatin1Char('0'));
        list.append(id);
        script.entries.insert(id, entry(id, i % 2 ? QStringLiteral("f1") : QStringLiteral("f2")));
    }
    script.unread = list;
    // The window hears of each merge's save: what the store holds then.
    QList<qint64> seen;
    f.delegates->onUpdated = [&] {
        const qint64 count = f.storedCount();
        if (seen.isEmpty() || seen.last() != count)
            seen.append(count);
    };
    const auto op = f.run(script);
    QVERIFY(op->error().isNull());
    QCOMPARE(script.chunkSizes, requests);
    QCOMPARE(seen, merges);
    QCOMPARE(f.storedCount(), qint64(missing));
}

void TestFeedServiceSync::readWindowStart_data() {
    QTest::addColumn<double>("lastStoryDays"); // below 0: no story
    QTest::addColumn<double>("lastSyncDays");  // below 0: never synced
    QTest::addColumn<int>("keepIndex");        // 4: a week, 3: three days, 5: two weeks
    QTest::addColumn<int>("lastKeepIndex");
    QTest::addColumn<double>("expectedDays");
    QTest::newRow("the earlier of last story and last sync") << 1.0 << 2.0 << 4 << 4 << 2.0;
    QTest::newRow("a failed run's new stories do not move the window") << 0.1 << 3.0 << 4 << 4 << 3.0;
    QTest::newRow("last story earlier than last sync") << 2.0 << 1.0 << 4 << 4 << 2.0;
    QTest::newRow("never synced: the keep date") << 1.0 << -1.0 << 3 << 0 << 3.0;
    QTest::newRow("keep date later than both") << 5.0 << 5.0 << 3 << 3 << 3.0;
    QTest::newRow("cut to a week") << 10.0 << 10.0 << 5 << 5 << 7.0;
    QTest::newRow("keep period lengthened: a week") << 1.0 << 1.0 << 5 << 4 << 7.0;
    QTest::newRow("keep period lengthened, keep date later: keep date") << 1.0 << 1.0 << 3 << 1 << 3.0;
}

void TestFeedServiceSync::readWindowStart() {
    QFETCH(double, lastStoryDays);
    QFETCH(double, lastSyncDays);
    QFETCH(int, keepIndex);
    QFETCH(int, lastKeepIndex);
    QFETCH(double, expectedDays);
    const QDateTime now(QDate(2026, 6, 1), QTime(12, 0), Qt::UTC);
    Clock::setNow(now);
    RoadFixture f;
    UserDefaults::standardUserDefaults().setInteger(keepIndex, QStringLiteral("DaysKeepFeedReadItemsIndex"));
    const auto ago = [&](double days) { return now.addSecs(qint64(-days * 86400)); };
    if (lastStoryDays >= 0) {
        FeedStory* s = f.story(QStringLiteral("a"), QStringLiteral("r"), 0.5);
        s->setDate_updated(ago(lastStoryDays));
    }
    if (lastSyncDays >= 0)
        f.account->setLast_sync(ago(lastSyncDays));
    f.account->setLast_sync_keep_index(lastKeepIndex);
    Script script;
    const auto op = f.run(script);
    QVERIFY(op->error().isNull());
    QCOMPARE(script.since, ago(expectedDays));
}

void TestFeedServiceSync::oldStoriesDeleted_data() {
    QTest::addColumn<QString>("state");
    QTest::addColumn<double>("ageDays");
    QTest::addColumn<bool>("selected");
    QTest::addColumn<bool>("queued");
    QTest::addColumn<bool>("kept");
    QTest::newRow("old read: deleted") << "r" << 30.0 << false << false << false;
    QTest::newRow("old read and starred: kept") << "rs" << 30.0 << false << false << true;
    QTest::newRow("old read and selected: kept") << "r" << 30.0 << true << false << true;
    QTest::newRow("old unread: kept") << "" << 30.0 << false << false << true;
    QTest::newRow("recent read: kept") << "r" << 2.0 << false << false << true;
    QTest::newRow("old read with a queued change: kept") << "r" << 30.0 << false << true << true;
}

void TestFeedServiceSync::oldStoriesDeleted() {
    QFETCH(QString, state);
    QFETCH(double, ageDays);
    QFETCH(bool, selected);
    QFETCH(bool, queued);
    QFETCH(bool, kept);
    RoadFixture f;
    FeedStory* s = f.story(QStringLiteral("old"), state, ageDays);
    f.story(QStringLiteral("other"), QStringLiteral("r"), 1);
    QVERIFY(f.main->save());
    if (selected)
        f.delegates->selection = {s->objectID()};
    if (queued)
        f.queue(QStringLiteral("old"), Account::Unstar);
    Script script;
    const auto op = f.run(script);
    QVERIFY(op->error().isNull());
    QCOMPARE(f.stored().size(), kept ? 2 : 1);
    QVERIFY(f.stored().contains(QStringLiteral("other:r")));
}

void TestFeedServiceSync::failedStepEndsRunWithoutStamps_data() {
    QTest::addColumn<QString>("failing");
    QTest::addColumn<bool>("readPassRan");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("folder step") << "folders" << false << QStringList{"a:r", "b", "old:r"};
    QTest::newRow("unread ids") << "unread" << false << QStringList{"a:r", "b", "old:r"};
    QTest::newRow("read pass") << "read" << true << QStringList{"a", "b:r", "old:r"};
    QTest::newRow("cancelled after the folder step") << "cancel" << false << QStringList{"a:r", "b", "old:r"};
    QTest::newRow("none") << "" << true << QStringList{"a", "b:r"};
}

void TestFeedServiceSync::failedStepEndsRunWithoutStamps() {
    QFETCH(QString, failing);
    QFETCH(bool, readPassRan);
    QFETCH(QStringList, expected);
    RoadFixture f;
    f.story(QStringLiteral("a"), QStringLiteral("r"));
    f.story(QStringLiteral("b"));
    f.story(QStringLiteral("old"), QStringLiteral("r"), 30);
    Script script;
    script.unread = ids({"a"});
    script.unreadFails = failing == u"unread";
    script.readFails = failing == u"read";
    if (failing == u"folders")
        script.folders = [](ScriptedFeedSync& op) {
            op.setError(FeedServiceSyncOperation::foldersError());
        };
    if (failing == u"cancel")
        script.folders = [](ScriptedFeedSync& op) { op.cancel(); };
    const auto op = std::shared_ptr<ScriptedFeedSync>(f.run(script));
    QCOMPARE(op->error().isNull(), failing.isEmpty() || failing == u"cancel"); // a cancel is no error
    QCOMPARE(script.since.isValid(), readPassRan);
    QCOMPARE(script.threadName, QStringLiteral("ScriptedFeedSyn")); // the system keeps 15 bytes
    QCOMPARE(f.stored(), expected);
    // Only a good run stamps the account.
    QCOMPARE(f.account->last_sync().isValid(), failing.isEmpty());
    QCOMPARE(f.account->last_sync_keep_index(), failing.isEmpty() ? 4 : 0);
}

void TestFeedServiceSync::redactedErrors_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("secret");
    QTest::addColumn<QString>("kept");
    QTest::newRow("token in the query") << "https://api.example.com/v1/feeds?access_token=s3cr3t&x=1" << "s3cr3t"
                                        << "api.example.com/v1/feeds";
    QTest::newRow("credentials in the address") << "https://user:pa55word@example.com/v2/entries.json" << "pa55word"
                                                << "example.com/v2/entries.json";
}

void TestFeedServiceSync::redactedErrors() {
    QFETCH(QString, url);
    QFETCH(QString, secret);
    QFETCH(QString, kept);
    Error error = Error::make(QStringLiteral("NSURLErrorDomain"), -1001,
                              QStringLiteral("The request to %1 timed out.").arg(url));
    error.userInfo().insert(Error::URLErrorKey, url);
    const QString line = FeedServiceSyncOperation::redactedError(error);
    QVERIFY2(!line.contains(secret), qPrintable(line));
    QVERIFY2(line.contains(kept), qPrintable(line));
    QVERIFY2(line.contains(QStringLiteral("timed out")), qPrintable(line));
}

QTEST_MAIN(TestFeedServiceSync)
#include "tst_feedservicesync.moc"
