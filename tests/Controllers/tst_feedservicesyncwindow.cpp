#include "FakeFeedbin.h"
#include "FakeFever.h"
#include "Feed.h"
#include "FeedFolder.h"
#include "FeedStory.h"
#include "QVFeedbinClient.h"
#include "SyncWindowSupport.h"
#include "TestServices.h"

#include <QtTest>
#include <functional>

namespace {

constexpr int FeedbinType = 10;

// A feed service's fake as the window test drives it: an account of a few feeds, some in folders,
// and their entries, the newest an hour old.
struct FeedFake {
    virtual ~FeedFake() = default;
    int type = 0;
    QString username, password;
    // Points the program's settings at the fake.
    virtual void configure() = 0;
    // Points the new account at the fake, where the account holds the address.
    virtual void prepareAccount(Account*) {}
    // The title of the account's first folder row, when the service fixes one.
    virtual QString firstFolder() const { return QString(); }
    // (feed id, title, folder titles) of every subscribed feed.
    struct FeedRow {
        QString id, title;
        QStringList folders;
    };
    virtual QList<FeedRow> feeds() const = 0;
    // Unread entries of the feed on the fake.
    virtual int unreadOf(const QString& feedId) const = 0;
    virtual bool isUnread(const QString& entryId) const = 0;
    virtual bool isStarred(const QString& entryId) const = 0;
    // Titles of the feed's stories the program stores, newest first.
    virtual QStringList titlesNewestFirst(const QString& feedId) const = 0;
    // Adds `count` unread entries to the feed, so the next sync fetches them in several chunks, and
    // makes the third entries chunk fail.
    virtual void failThirdEntriesChunk(const QString& feedId, int count) = 0;
};

// The stories every feed fake holds: feed 101 has a read one among two unread, 102 and 103 the rest.
struct StorySeed {
    qint64 id, feed;
    int hoursAgo;
    bool unread;
};
constexpr StorySeed Stories[] = {{1, 101, 3, true}, {2, 101, 1, true}, {3, 101, 2, false},
                                 {4, 102, 4, true}, {5, 103, 5, true}, {6, 103, 6, true}};

// Titles of the feed's entries (each with a feedId and a title), newest first by `date`.
template <class Entry, class Date>
QStringList titlesByDate(QList<Entry> entries, const QString& feedId, Date date) {
    entries.removeIf([&](const Entry& e) { return e.feedId != feedId.toLongLong(); });
    std::stable_sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) { return date(a) > date(b); });
    QStringList titles;
    for (const Entry& e : std::as_const(entries))
        titles.append(e.title);
    return titles;
}

struct Feedbin : FeedFake {
    FakeFeedbin fake{QStringLiteral("reader@example.com"), QStringLiteral("loopback-secret")};
    QDateTime now = QDateTime::currentDateTimeUtc();

    Feedbin() {
        type = FeedbinType;
        username = QStringLiteral("reader@example.com");
        password = QStringLiteral("loopback-secret");
        fake.addSubscription(101, QStringLiteral("Tech"), QStringLiteral("https://tech.example.com/feed"));
        fake.addSubscription(102, QStringLiteral("Cooking"), QStringLiteral("https://cook.example.com/feed"));
        fake.addSubscription(103, QStringLiteral("Loose"), QStringLiteral("https://loose.example.com/feed"));
        fake.addTagging(101, QStringLiteral("News"));
        fake.addTagging(102, QStringLiteral("News"));
        fake.addTagging(102, QStringLiteral("Home"));
        for (const StorySeed& story : Stories)
            add(story.id, story.feed, story.hoursAgo, story.unread);
    }
    void add(qint64 id, qint64 feed, int hoursAgo, bool unread) {
        fake.addEntry({id, feed, QStringLiteral("Story %1").arg(id), now.addSecs(-3600 * hoursAgo), {},
                       QStringLiteral("<p>Body of story %1.</p>").arg(id),
                       QStringLiteral("https://example.com/story/%1").arg(id)},
                      unread, false);
    }
    void configure() override {
        UserDefaults::standardUserDefaults().setObject(fake.url(QStringLiteral("/")).toString(),
                                                       QVFeedbinClient::EndpointKey);
    }
    QList<FeedRow> feeds() const override {
        return {{"101", "Tech", {"News"}}, {"102", "Cooking", {"Home", "News"}}, {"103", "Loose", {}}};
    }
    int unreadOf(const QString& feedId) const override {
        int n = 0;
        for (const FakeFeedbin::Entry& e : fake.entryList())
            n += e.feedId == feedId.toLongLong() && fake.unreadIds().contains(e.id);
        return n;
    }
    bool isUnread(const QString& id) const override { return fake.unreadIds().contains(id.toLongLong()); }
    bool isStarred(const QString& id) const override { return fake.starredIds().contains(id.toLongLong()); }
    QStringList titlesNewestFirst(const QString& feedId) const override {
        return titlesByDate(fake.entryList(), feedId, [](const FakeFeedbin::Entry& e) { return e.createdAt; });
    }
    void failThirdEntriesChunk(const QString& feedId, int count) override {
        for (int i = 0; i < count; ++i)
            fake.addEntry({5000 + i, feedId.toLongLong(), QStringLiteral("Later %1").arg(i),
                           QDateTime::currentDateTimeUtc().addSecs(-60 - i), {}, {}, {}},
                          true, false);
        fake.failNthCall("GET", QStringLiteral("/v2/entries.json"), 3, FakeHttpReply::status(500, "down"));
    }
};

// The same account on a Fever server, where a feed's folders are its groups.
struct Fever : FeedFake {
    FakeFever fake{QStringLiteral("reader"), QStringLiteral("loopback-secret")};

    Fever() {
        type = Account::Fever;
        username = fake.username();
        password = fake.password();
        fake.addGroup(1, QStringLiteral("News"));
        fake.addGroup(2, QStringLiteral("Home"));
        fake.addFeed({101, QStringLiteral("Tech"), QStringLiteral("https://tech.example.com/feed"), {}, false});
        fake.addFeed({102, QStringLiteral("Cooking"), QStringLiteral("https://cook.example.com/feed"), {}, false});
        fake.addFeed({103, QStringLiteral("Loose"), QStringLiteral("https://loose.example.com/feed"), {}, false});
        fake.addFeed({104, QStringLiteral("Sparkly"), QStringLiteral("https://spark.example.com/feed"), {}, true});
        fake.addFeedToGroup(101, 1);
        fake.addFeedToGroup(102, 1);
        fake.addFeedToGroup(102, 2);
        for (const StorySeed& story : Stories)
            add(story.id, story.feed, story.hoursAgo, story.unread);
        add(7, 104, 2, true);
    }
    void add(qint64 id, qint64 feed, int hoursAgo, bool unread) {
        fake.addItem({id, feed, QStringLiteral("Story %1").arg(id), !unread, false,
                      QDateTime::currentSecsSinceEpoch() - 3600 * hoursAgo,
                      QStringLiteral("<p>Body of story %1.</p>").arg(id),
                      QStringLiteral("https://example.com/story/%1").arg(id)});
    }
    void configure() override {}
    // The account syncs sparks, so Sparks shows, first.
    void prepareAccount(Account* account) override {
        account->setApi_endpoint(fake.endpoint().toString());
        account->preferences()->setValueForKey(true, QStringLiteral("syncFeverSparks"));
    }
    QString firstFolder() const override { return QStringLiteral("Sparks"); }
    QList<FeedRow> feeds() const override {
        return {{"101", "Tech", {"News"}},
                {"102", "Cooking", {"Home", "News"}},
                {"103", "Loose", {}},
                {"104", "Sparkly", {"Sparks"}}};
    }
    int unreadOf(const QString& feedId) const override {
        int n = 0;
        for (const FakeFever::Item& i : fake.items())
            n += i.feedId == feedId.toLongLong() && !i.read;
        return n;
    }
    bool isUnread(const QString& id) const override { return !fake.item(id.toLongLong()).read; }
    bool isStarred(const QString& id) const override { return fake.item(id.toLongLong()).saved; }
    QStringList titlesNewestFirst(const QString& feedId) const override {
        return titlesByDate(fake.items(), feedId, [](const FakeFever::Item& i) { return i.createdOnTime; });
    }
    void failThirdEntriesChunk(const QString& feedId, int count) override {
        for (int i = 0; i < count; ++i)
            fake.addItem({5000 + i, feedId.toLongLong(), QStringLiteral("Later %1").arg(i), false, false,
                          QDateTime::currentSecsSinceEpoch() - 60 - i, {}, {}});
        fake.failNthApiCall(FakeFever::Call::ItemsWithIds, 3, FakeHttpReply::status(500, "down"));
    }
};

std::unique_ptr<FeedFake> makeFake(const QString& service) {
    if (service == u"feedbin")
        return std::make_unique<Feedbin>();
    if (service == u"fever")
        return std::make_unique<Fever>();
    return nullptr;
}

QList<FeedStory*> storiesOf(Account* account) {
    FetchRequest request(FeedStory::EntityName);
    request.setPredicate(Predicate::parse(QStringLiteral("account == %@"), {kvc::wrap(account)}));
    QList<FeedStory*> out;
    for (ManagedObject* o : account->managedObjectContext()->executeFetchRequest(request))
        out.append(static_cast<FeedStory*>(o));
    return out;
}

FeedStory* storyOf(Account* account, const QString& id) {
    for (FeedStory* s : storiesOf(account))
        if (s->bookmark_id() == id)
            return s;
    return nullptr;
}

Feed* feedOf(Account* account, const QString& id) {
    for (ManagedObject* o : account->feeds())
        if (!o->isDeleted() && static_cast<Feed*>(o)->folder_id() == id)
            return static_cast<Feed*>(o);
    return nullptr;
}

FeedFolder* folderOf(Account* account, const QString& title) {
    for (ManagedObject* o : account->toMany(QStringLiteral("folders")))
        if (!o->isDeleted() && o->entity()->name() == FeedFolder::EntityName &&
            static_cast<FeedFolder*>(o)->title() == title)
            return static_cast<FeedFolder*>(o);
    return nullptr;
}

} // namespace

// A feed service's account synced in the program's window from its loopback fake: File > Sync fills
// the source list, reading and starring in the window reach the fake and outlast the next sync, and
// a sync failing part way shows on the account's row and loses nothing stored.
class TestFeedServiceSyncWindow : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void syncReadStarAndFailInTheWindow_data() {
        QTest::addColumn<QString>("service");
        QTest::newRow("feedbin") << QStringLiteral("feedbin");
        QTest::newRow("fever") << QStringLiteral("fever");
    }

    void syncReadStarAndFailInTheWindow() {
        QFETCH(QString, service);
        SKIM_REQUIRE_SECRET_SERVICE();
        SyncWindow w;
        std::unique_ptr<FeedFake> fake = makeFake(service);
        QVERIFY(fake);
        fake->configure();
        UserDefaults::standardUserDefaults().setInteger(4, QStringLiteral("DaysKeepFeedReadItemsIndex"));
        Account* account = w.addAccount(fake->type, fake->username, fake->password);
        QVERIFY(account);
        fake->prepareAccount(account);
        QVERIFY(w.context()->save());
        QVERIFY(w.start());

        // File > Sync: every folder and feed under the account, each feed with its unread count.
        QVERIFY(w.sync());
        QVERIFY2(!account->hasError(), qPrintable(account->syncErrorDescription()));
        QVERIFY(!w.errorShown(account));
        if (const QString first = fake->firstFolder(); !first.isEmpty()) {
            const QModelIndex accountRow = w.rowOf(account);
            QVERIFY(accountRow.isValid());
            QTRY_COMPARE_WITH_TIMEOUT(w.outline()->index(0, 0, accountRow).data().toString(), first, SyncWindow::Wait);
        }
        for (const FeedFake::FeedRow& row : fake->feeds()) {
            Feed* feed = feedOf(account, row.id);
            QVERIFY2(feed, qPrintable(row.id));
            QTRY_VERIFY_WITH_TIMEOUT(w.rowOf(feed).isValid(), SyncWindow::Wait);
            QCOMPARE(w.rowOf(feed).data().toString(), row.title);
            QTRY_COMPARE_WITH_TIMEOUT(w.countShown(feed), qint64(fake->unreadOf(row.id)), SyncWindow::Wait);
            for (const QString& title : row.folders) {
                FeedFolder* folder = folderOf(account, title);
                QVERIFY2(folder, qPrintable(title));
                QVERIFY(w.rowOf(folder).isValid());
                QCOMPARE(w.rowOf(folder).data().toString(), title);
            }
        }

        // The first feed's stories, newest first; the newest unread one read in the page.
        const QString feedId = fake->feeds().first().id;
        Feed* feed = feedOf(account, feedId);
        QVERIFY(w.clickRowOf(feed));
        const QStringList titles = fake->titlesNewestFirst(feedId);
        QTRY_COMPARE_WITH_TIMEOUT(w.listed().size(), titles.size(), SyncWindow::Wait);
        QStringList listedTitles;
        for (Bookmark* b : w.listed())
            listedTitles.append(b->title());
        QCOMPARE(listedTitles, titles);
        FeedStory* story = nullptr;
        for (Bookmark* b : w.listed())
            if (!story && !b->is_archived())
                story = static_cast<FeedStory*>(b);
        QVERIFY(story);
        const QString storyId = story->bookmark_id();
        QVERIFY(fake->isUnread(storyId));
        const qint64 unreadBefore = w.countShown(feed);

        ArticleViewController* page = w.page();
        QVERIFY2(page, qPrintable(w.window()->articlePaneError()));
        SKIM_REQUIRE_SERVICE(articlepagetest::waitInEventLoop([page] { return page->isViewLoaded(); }, SyncWindow::Wait),
                             "The web engine");
        QSignalSpy filled(page, &ArticleViewController::pageFilled);
        QVERIFY(w.clickListed(story));
        SKIM_REQUIRE_SERVICE(filled.wait(SyncWindow::Wait), "The web engine");
        QCOMPARE(page->bookmark(), story);
        QCOMPARE(SyncWindow::pageTitle(page), story->title());
        QTRY_VERIFY_WITH_TIMEOUT(story->is_archived(), SyncWindow::Wait);
        QTRY_COMPARE_WITH_TIMEOUT(w.countShown(feed), unreadBefore - 1, SyncWindow::Wait);
        QTRY_VERIFY_WITH_TIMEOUT(!fake->isUnread(storyId), SyncWindow::Wait);

        // Item > Mark as Favorite reaches the fake; the star outlasts the next sync.
        QVERIFY(!fake->isStarred(storyId));
        QVERIFY(w.choose(QStringLiteral("Item"), SyncWindow::FavoriteTag));
        QTRY_VERIFY_WITH_TIMEOUT(fake->isStarred(storyId), SyncWindow::Wait);
        QVERIFY(w.sync());
        QVERIFY2(!account->hasError(), qPrintable(account->syncErrorDescription()));
        QVERIFY(storyOf(account, storyId));
        QVERIFY(storyOf(account, storyId)->is_favorited());
        QVERIFY(storyOf(account, storyId)->is_archived());

        // A sync whose third entries chunk fails: the account's row shows the error, nothing stored
        // before is gone.
        QStringList storedBefore;
        for (FeedStory* s : storiesOf(account))
            storedBefore.append(s->bookmark_id());
        fake->failThirdEntriesChunk(feedId, 120);
        QVERIFY(w.sync());
        QVERIFY(account->hasError());
        QTRY_VERIFY_WITH_TIMEOUT(w.errorShown(account), SyncWindow::Wait);
        for (const QString& id : std::as_const(storedBefore))
            QVERIFY2(storyOf(account, id), qPrintable(id));

        QVERIFY(w.end());
    }
};

SYNCWINDOW_TEST_MAIN(TestFeedServiceSyncWindow)

#include "tst_feedservicesyncwindow.moc"
