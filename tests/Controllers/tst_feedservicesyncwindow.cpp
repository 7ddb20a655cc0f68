#include "FakeFeedbin.h"
#include "FakeNewsBlur.h"
#include "Feed.h"
#include "FeedFolder.h"
#include "FeedStory.h"
#include "QVFeedbinClient.h"
#include "QVNewsBlurClient.h"
#include "SyncWindowSupport.h"
#include "TestServices.h"

#include <QtTest>
#include <functional>

namespace {

constexpr int FeedbinType = 10;
constexpr int NewsBlurType = 6;

// A feed service's fake as the window test drives it: an account of a few feeds, some in folders,
// and their entries, the newest an hour old.
struct FeedFake {
    virtual ~FeedFake() = default;
    int type = 0;
    QString username, password;
    // Points the program's settings at the fake.
    virtual void configure() = 0;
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
    // makes that sync fail part way (the third entries chunk; NewsBlur: the session ends first).
    virtual void failThirdEntriesChunk(const QString& feedId, int count) = 0;
};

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
        add(1, 101, 3, true);
        add(2, 101, 1, true);
        add(3, 101, 2, false);
        add(4, 102, 4, true);
        add(5, 103, 5, true);
        add(6, 103, 6, true);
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
        QList<FakeFeedbin::Entry> entries;
        for (const FakeFeedbin::Entry& e : fake.entryList())
            if (e.feedId == feedId.toLongLong())
                entries.append(e);
        std::sort(entries.begin(), entries.end(),
                  [](const auto& a, const auto& b) { return a.createdAt > b.createdAt; });
        QStringList titles;
        for (const FakeFeedbin::Entry& e : entries)
            titles.append(e.title);
        return titles;
    }
    void failThirdEntriesChunk(const QString& feedId, int count) override {
        for (int i = 0; i < count; ++i)
            fake.addEntry({5000 + i, feedId.toLongLong(), QStringLiteral("Later %1").arg(i),
                           QDateTime::currentDateTimeUtc().addSecs(-60 - i), {}, {}, {}},
                          true, false);
        fake.failNthCall("GET", QStringLiteral("/v2/entries.json"), 3, FakeHttpReply::status(500, "down"));
    }
};

// NewsBlur knows stories by hash: the program's story id is the story's "id", the fake's state is
// kept per story id. Its failing sync is the session expiring while the stories come.
struct NewsBlur : FeedFake {
    FakeNewsBlur fake;
    QDateTime now = QDateTime::currentDateTimeUtc();

    NewsBlur() {
        type = NewsBlurType;
        username = QStringLiteral("reader");
        password = QStringLiteral("loopback-secret");
        fake.addAccount(username, password);
        fake.addFeed(101, QStringLiteral("Tech"), QStringLiteral("News"));
        fake.addFeed(102, QStringLiteral("Cooking"), QStringLiteral("News"));
        fake.addFeed(102, QStringLiteral("Cooking"), QStringLiteral("Home"));
        fake.addFeed(103, QStringLiteral("Loose"), QString());
        add(1, 101, 3, true);
        add(2, 101, 1, true);
        add(3, 101, 2, false);
        add(4, 102, 4, true);
        add(5, 103, 5, true);
        add(6, 103, 6, true);
    }
    void add(qint64 n, qint64 feed, int hoursAgo, bool unread) {
        fake.addStory({QStringLiteral("%1:%2").arg(feed).arg(n * 7919 % 1000, 3, 16, QLatin1Char('0')),
                       QStringLiteral("https://example.com/story/%1").arg(n), feed, QStringLiteral("Story %1").arg(n),
                       !unread, false, now.addSecs(-3600 * hoursAgo),
                       QStringLiteral("<p>Body of story %1.</p>").arg(n)});
    }
    void configure() override {
        UserDefaults::standardUserDefaults().setObject(fake.url(QStringLiteral("/")).toString(),
                                                       QVNewsBlurClient::EndpointKey);
    }
    QList<FeedRow> feeds() const override {
        return {{"101", "Tech", {"News"}}, {"102", "Cooking", {"Home", "News"}}, {"103", "Loose", {}}};
    }
    int unreadOf(const QString& feedId) const override {
        int n = 0;
        for (const FakeNewsBlur::Story& s : fake.allStories())
            n += s.feedId == feedId.toLongLong() && !s.read;
        return n;
    }
    bool isUnread(const QString& id) const override { return !fake.story(id).read; }
    bool isStarred(const QString& id) const override { return fake.story(id).starred; }
    QStringList titlesNewestFirst(const QString& feedId) const override {
        QList<FakeNewsBlur::Story> stories;
        for (const FakeNewsBlur::Story& s : fake.allStories())
            if (s.feedId == feedId.toLongLong())
                stories.append(s);
        std::sort(stories.begin(), stories.end(), [](const auto& a, const auto& b) { return a.date > b.date; });
        QStringList titles;
        for (const FakeNewsBlur::Story& s : stories)
            titles.append(s.title);
        return titles;
    }
    void failThirdEntriesChunk(const QString& feedId, int count) override {
        for (int i = 0; i < count; ++i)
            fake.addStory({QStringLiteral("%1:l%2").arg(feedId).arg(i, 3, 10, QLatin1Char('0')),
                           QStringLiteral("https://example.com/later/%1").arg(i), feedId.toLongLong(),
                           QStringLiteral("Later %1").arg(i), false, false,
                           QDateTime::currentDateTimeUtc().addSecs(-60 - i), {}});
        // The feeds and the refresh go through; the unread hashes come from a session gone by then.
        fake.expireSessionsAfter(2);
    }
};

std::unique_ptr<FeedFake> makeFake(const QString& service) {
    if (service == u"feedbin")
        return std::make_unique<Feedbin>();
    if (service == u"newsblur")
        return std::make_unique<NewsBlur>();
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
        QTest::newRow("newsblur") << QStringLiteral("newsblur");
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
        QVERIFY(w.start());

        // File > Sync: every folder and feed under the account, each feed with its unread count.
        QVERIFY(w.sync());
        QVERIFY2(!account->hasError(), qPrintable(account->syncErrorDescription()));
        QVERIFY(!w.errorShown(account));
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

        // A sync that fails part way: the account's row shows the error, nothing stored before is
        // gone, no unread story is marked read.
        QStringList storedBefore, unreadIds;
        for (FeedStory* s : storiesOf(account)) {
            storedBefore.append(s->bookmark_id());
            if (!s->is_archived())
                unreadIds.append(s->bookmark_id());
        }
        QVERIFY(!unreadIds.isEmpty());
        fake->failThirdEntriesChunk(feedId, 120);
        QVERIFY(w.sync());
        QVERIFY(account->hasError());
        QTRY_VERIFY_WITH_TIMEOUT(w.errorShown(account), SyncWindow::Wait);
        for (const QString& id : std::as_const(storedBefore))
            QVERIFY2(storyOf(account, id), qPrintable(id));
        for (const QString& id : std::as_const(unreadIds))
            QVERIFY2(!storyOf(account, id)->is_archived(), qPrintable(id));

        QVERIFY(w.end());
    }
};

SYNCWINDOW_TEST_MAIN(TestFeedServiceSyncWindow)

#include "tst_feedservicesyncwindow.moc"
