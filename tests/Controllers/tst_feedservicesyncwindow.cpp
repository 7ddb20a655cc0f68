/*
 * Plays one window scenario against five feed services, with the expectations supplied by each
 * service's fake, not by the test. Every service has a FeedFake subclass whose constructor fills
 * its fake server and sets the type and credentials, and makeFake picks one by the data row's
 * name. The test drives the SyncWindow, finds what the program stored through storiesOf, storyOf,
 * feedOf and folderOf, and compares it with the fake's state. Order matters: settings come before
 * the account, account details before the save and the start, and the failure is armed after the
 * last sync that must succeed.
 */
#include "FakeFeedWrangler.h"
#include "FakeFeedbin.h"
#include "FakeFeedly.h"
#include "FakeFever.h"
#include "FakeNewsBlur.h"
#include "Feed.h"
#include "FeedFolder.h"
#include "FeedStory.h"
#include "QVFeedWranglerClient.h"
#include "QVFeedbinClient.h"
#include "QVFeedlyClient.h"
#include "QVNewsBlurClient.h"
#include "SyncWindowSupport.h"
#include "TestServices.h"

#include <QtTest>
#include <functional>

namespace {

// Account types for four of the services, each assigned to `type` in its fake's constructor. Fever
// has none here because it uses Account::Fever.
constexpr int FeedWranglerType = 9;
constexpr int FeedbinType = 10;
constexpr int FeedlyType = 11;
constexpr int NewsBlurType = 6;

// A feed service's fake as the window test drives it: an account of a few feeds, some in folders,
// and their entries, the newest an hour old.
struct FeedFake : ServiceFake {
    // Points the new account at the fake, where the account holds the address.
    virtual void prepareAccount(Account*) {}
    // The title of the account's first folder row, when the service fixes one.
    virtual QString firstFolder() const { return QString(); }
    // (feed id, title, folder titles) of every subscribed feed.
    struct FeedRow {
        // The id is compared with Feed::folder_id() and the title with the text of the feed's row,
        // so both must match what the service sends, character for character.
        QString id, title;
        QStringList folders;
    };
    // The first row is special: the test reads and stars a story of that feed and later adds the
    // failing entries to it. It therefore needs at least one unread story, and at least one other
    // unread story must remain stored on the account after that one is read.
    virtual QList<FeedRow> feeds() const = 0;
    // Unread entries of the feed on the fake.
    virtual int unreadOf(const QString& feedId) const = 0;
    // Takes the program's bookmark_id() as text. The Feedbin, Feed Wrangler and Fever fakes turn
    // it into a number, while Feedly and NewsBlur look it up as it is.
    virtual bool isUnread(const QString& entryId) const = 0;
    virtual bool isStarred(const QString& entryId) const = 0;
    // Titles of the feed's stories the program stores, newest first.
    virtual QStringList titlesNewestFirst(const QString& feedId) const = 0;
    // Adds enough unread entries to the feed that the next sync fetches them in three chunks or more,
    // and makes that sync fail part way (the third entries chunk; NewsBlur: the session ends first).
    virtual void failThirdEntriesChunk(const QString& feedId) = 0;
};

// The stories every feed fake holds: feed 101 has a read one among two unread, 102 and 103 the rest.
struct StorySeed {
    // The age is in whole hours before the fake's creation, so a smaller hoursAgo means a newer
    // story.
    qint64 id, feed;
    int hoursAgo;
    bool unread;
};
// Ids do not follow age, so a list sorted by id would fail the test. Feed 101 sorted newest first
// is story 2 (1 h), story 3 (2 h), story 1 (3 h), with the read story in the middle; a list that
// grouped stories by read state would be caught too.
constexpr StorySeed Stories[] = {{1, 101, 3, true}, {2, 101, 1, true}, {3, 101, 2, false},
                                 {4, 102, 4, true}, {5, 103, 5, true}, {6, 103, 6, true}};

// Titles of the entries `inFeed` accepts, newest first by `date`.
template <class Entry, class InFeed, class Date>
QStringList titlesByDate(QList<Entry> entries, InFeed inFeed, Date date) {
    // The list is taken by value because it is filtered and sorted in place; the fake's own
    // entries keep their order.
    entries.removeIf([&](const Entry& e) { return !inFeed(e); });
    // The comparison uses > to put the newest first, and the stable sort leaves entries of equal
    // date in the order the fake returned them.
    std::stable_sort(entries.begin(), entries.end(),
                     [&](const Entry& a, const Entry& b) { return date(a) > date(b); });
    QStringList titles;
    for (const Entry& e : std::as_const(entries))
        titles.append(e.title);
    return titles;
}

struct Feedbin : FeedFake {
    FakeFeedbin fake{QStringLiteral("reader@example.com"), QStringLiteral("loopback-secret")};
    // Taken once, before the constructor body runs, so all seeded stories are dated from the same
    // instant and their spacing is exact hours.
    QDateTime now = QDateTime::currentDateTimeUtc();

    Feedbin() {
        type = FeedbinType;
        username = QStringLiteral("reader@example.com");
        secret = QStringLiteral("loopback-secret");
        fake.addSubscription(101, QStringLiteral("Tech"), QStringLiteral("https://tech.example.com/feed"));
        fake.addSubscription(102, QStringLiteral("Cooking"), QStringLiteral("https://cook.example.com/feed"));
        fake.addSubscription(103, QStringLiteral("Loose"), QStringLiteral("https://loose.example.com/feed"));
        // Folders are tags here, one tagging for each feed and folder pair. Feed 102 gets two and
        // is expected in both folders; feed 103 gets none and stays outside any folder.
        fake.addTagging(101, QStringLiteral("News"));
        fake.addTagging(102, QStringLiteral("News"));
        fake.addTagging(102, QStringLiteral("Home"));
        for (const StorySeed& story : Stories)
            add(story.id, story.feed, story.hoursAgo, story.unread);
    }
    void add(qint64 id, qint64 feed, int hoursAgo, bool unread) {
        // Read state is not part of the entry: it goes in as a separate argument, and the unread
        // and starred ids are queried apart from the entries.
        fake.addEntry({id,
                       feed,
                       QStringLiteral("Story %1").arg(id),
                       now.addSecs(-3600 * hoursAgo),
                       {},
                       QStringLiteral("<p>Body of story %1.</p>").arg(id),
                       QStringLiteral("https://example.com/story/%1").arg(id)},
                      unread, false);
    }
    void configure() override {
        setSetting(QVFeedbinClient::EndpointKey, fake.url(QStringLiteral("/")).toString());
    }
    QList<FeedRow> feeds() const override {
        return {{"101", "Tech", {"News"}}, {"102", "Cooking", {"Home", "News"}}, {"103", "Loose", {}}};
    }
    int unreadOf(const QString& feedId) const override {
        int n = 0;
        // The && gives a bool that adds 0 or 1, so the loop counts entries that are both in this
        // feed and in the unread set. For feed 101 as seeded that is 2, stories 1 and 2.
        for (const FakeFeedbin::Entry& e : fake.entryList())
            n += e.feedId == feedId.toLongLong() && fake.unreadIds().contains(e.id);
        return n;
    }
    bool isUnread(const QString& id) const override { return fake.unreadIds().contains(id.toLongLong()); }
    bool isStarred(const QString& id) const override { return fake.starredIds().contains(id.toLongLong()); }
    QStringList titlesNewestFirst(const QString& feedId) const override {
        return titlesByDate(
            fake.entryList(), [&](const FakeFeedbin::Entry& e) { return e.feedId == feedId.toLongLong(); },
            [](const FakeFeedbin::Entry& e) { return e.createdAt; });
    }
    void failThirdEntriesChunk(const QString& feedId) override {
        // The count must be more than two full chunks, or the third request that is set to fail
        // would not be made. Ids 5000 to 5119 stay clear of the seeded ids 1 to 6, and the ages
        // run from 60 to 179 seconds, so each new entry is newer than every seeded one.
        for (int i = 0; i < 120; ++i)
            fake.addEntry({5000 + i,
                           feedId.toLongLong(),
                           QStringLiteral("Later %1").arg(i),
                           QDateTime::currentDateTimeUtc().addSecs(-60 - i),
                           {},
                           {},
                           {}},
                          true, false);
        fake.failNthCall("GET", QStringLiteral("/v2/entries.json"), 3, FakeHttpReply::status(500, "down"));
    }
};

struct FeedWrangler : FeedFake {
    FakeFeedWrangler fake{QStringLiteral("reader@example.com"), QStringLiteral("loopback-secret"),
                          QVFeedWranglerClient::defaultClientKey()};
    // Seconds since the epoch, the unit this fake's items are dated in, hence the plain
    // subtraction of 3600 per hour in add().
    qint64 now = QDateTime::currentSecsSinceEpoch();

    FeedWrangler() {
        type = FeedWranglerType;
        username = QStringLiteral("reader@example.com");
        // The account's secret is the access token the fake defines, not the password it was built
        // with.
        secret = FakeFeedWrangler::AccessToken;
        fake.addFeed(21, QStringLiteral("Harbour"), QStringLiteral("https://harbour.example.com/feed"));
        fake.addFeed(22, QStringLiteral("Walkers"), QStringLiteral("https://walk.example.com/feed"));
        fake.addFeed(23, QStringLiteral("Kitchen"), QStringLiteral("https://kitchen.example.com/feed"));
        // Its streams are the account's folders.
        fake.setStream({10, QStringLiteral("Local"), {}, false, {21, 22}});
        // Feed 22 is listed in both streams, which is what makes feeds() expect it under Local and
        // under Walks. Feed 23 is in neither.
        fake.setStream({11, QStringLiteral("Walks"), {}, false, {22}});
        // The same ages and read states as in Stories, written out because the feed ids differ:
        // 21, 22 and 23 stand where 101, 102 and 103 do there.
        add(1, 21, 3, true);
        add(2, 21, 1, true);
        add(3, 21, 2, false);
        add(4, 22, 4, true);
        add(5, 23, 5, true);
        add(6, 23, 6, true);
    }
    void add(qint64 id, qint64 feed, int hoursAgo, bool unread) {
        // Items carry a read flag, the opposite of the `unread` argument, so it is negated here
        // and again when unreadOf and isUnread read it back.
        fake.addItem({id, feed, QStringLiteral("Story %1").arg(id), !unread, false, now - 3600 * hoursAgo,
                      QStringLiteral("https://example.com/story/%1").arg(id),
                      QStringLiteral("<p>Body of story %1.</p>").arg(id)});
    }
    void configure() override {
        setSetting(QVFeedWranglerClient::EndpointKey, fake.url(QStringLiteral("/")).toString());
    }
    QList<FeedRow> feeds() const override {
        return {{"21", "Harbour", {"Local"}}, {"22", "Walkers", {"Local", "Walks"}}, {"23", "Kitchen", {}}};
    }
    int unreadOf(const QString& feedId) const override {
        int n = 0;
        for (const FakeFeedWrangler::Item& item : fake.items())
            n += item.feedId == feedId.toLongLong() && !item.read;
        return n;
    }
    bool isUnread(const QString& id) const override { return !fake.item(id.toLongLong()).read; }
    bool isStarred(const QString& id) const override { return fake.item(id.toLongLong()).starred; }
    QStringList titlesNewestFirst(const QString& feedId) const override {
        return titlesByDate(
            fake.items(), [&](const FakeFeedWrangler::Item& i) { return i.feedId == feedId.toLongLong(); },
            [](const FakeFeedWrangler::Item& i) { return i.publishedAt; });
    }
    // Missing items come by id, a hundred at a time.
    void failThirdEntriesChunk(const QString& feedId) override {
        // 250 missing items make three requests, of 100, 100 and 50 ids, and the last of them is
        // the one that fails. With 200 or fewer there would be no third request and the sync would
        // not fail.
        for (int i = 0; i < 250; ++i)
            fake.addItem({5000 + i, feedId.toLongLong(), QStringLiteral("Later %1").arg(i), false, false,
                          QDateTime::currentSecsSinceEpoch() - 60 - i});
        fake.failNthCall("GET", QStringLiteral("/api/v2/feed_items/get"), 3,
                         FakeHttpReply::status(500, "down"));
    }
};

struct Feedly : FeedFake {
    static inline const QString ClientSecret = QStringLiteral("QWX7PL3RZ9NKTV4MBYCS2HDJ");
    // The fake gets the same client id, secret and redirect address as the program's client uses;
    // configure() stores the same ClientSecret in the settings, so the two sides agree.
    FakeFeedly fake{QVFeedlyClient::ClientId, ClientSecret, QVFeedlyClient::redirectURL()};
    qint64 nowMs = QDateTime::currentMSecsSinceEpoch();
    // Category ids are built once and shared by the categories and the subscriptions that refer to
    // them. As members they are ready before the constructor body uses them.
    const QString tech = FakeFeedly::categoryId(QStringLiteral("tech"));
    const QString news = FakeFeedly::categoryId(QStringLiteral("news"));

    Feedly() {
        type = FeedlyType;
        username = QStringLiteral("reader@example.com");
        // The token has to come from this fake instance, so it is issued here and not written as a
        // constant.
        secret = fake.issueAccessToken();
        fake.addCategory(tech, QStringLiteral("Tech"));
        fake.addCategory(news, QStringLiteral("News"));
        fake.addSubscription(
            {feedId(1), QStringLiteral("Alpha"), {{tech, "Tech"}}, QStringLiteral("https://a.example/")});
        fake.addSubscription({feedId(2), QStringLiteral("Beta"), {{tech, "Tech"}, {news, "News"}}, {}});
        fake.addSubscription({feedId(3), QStringLiteral("Gamma"), {}, QStringLiteral("https://c.example/")});
        add(1, 1, 3, true);
        add(2, 1, 1, true);
        add(3, 1, 2, false);
        add(4, 2, 4, true);
        add(5, 3, 5, true);
        add(6, 3, 6, true);
    }
    static QString feedId(int n) {
        return QStringLiteral("feed/https://%1.example/rss").arg(QChar(u'a' + n - 1));
    }
    void add(int id, int feed, int hoursAgo, bool unread) {
        FakeFeedly::Entry e;
        e.id = QStringLiteral("e%1").arg(id);
        e.streamId = feedId(feed);
        e.title = QStringLiteral("Story %1").arg(id);
        // Dates are in milliseconds. The hours are widened to qint64 before the multiplication,
        // since an int would overflow from 597 hours on. A double holds present-day millisecond
        // values exactly, so the sort in titlesNewestFirst loses nothing.
        e.published = double(nowMs - qint64(hoursAgo) * 3600 * 1000);
        e.updated = e.published;
        e.html = QStringLiteral("<p>Body of story %1.</p>").arg(id);
        e.url = QStringLiteral("https://example.com/story/%1").arg(id);
        e.read = !unread;
        // Only a read entry gets a time of reading; an unread one keeps 0.
        e.readAtMs = unread ? 0 : nowMs;
        fake.addEntry(e);
    }
    void configure() override {
        setSetting(QVFeedlyClient::EndpointKey, fake.url(QStringLiteral("/")).toString());
        setSetting(QVFeedlyClient::ClientSecretKey, ClientSecret);
    }
    // The refresh token beside the access token, and when the access token runs out.
    bool signIn(Account* account) override {
        // The access token itself is already in `secret`. Its expiry is set 20 days ahead, so it
        // does not run out during the test.
        account->setToken_expire(QDateTime::currentDateTimeUtc().addDays(20));
        return account->setToken(FakeFeedly::RefreshToken);
    }
    QList<FeedRow> feeds() const override {
        return {
            {feedId(1), "Alpha", {"Tech"}}, {feedId(2), "Beta", {"News", "Tech"}}, {feedId(3), "Gamma", {}}};
    }
    int unreadOf(const QString& feedId) const override {
        int n = 0;
        for (const FakeFeedly::Entry& e : fake.entries())
            n += e.streamId == feedId && !e.read;
        return n;
    }
    bool isUnread(const QString& id) const override { return !fake.entry(id).read; }
    bool isStarred(const QString& id) const override { return fake.entry(id).saved; }
    QStringList titlesNewestFirst(const QString& feedId) const override {
        return titlesByDate(
            fake.entries(), [&](const FakeFeedly::Entry& e) { return e.streamId == feedId; },
            [](const FakeFeedly::Entry& e) { return e.published.toDouble(); });
    }
    // Missing entries come by id, a hundred at a time.
    void failThirdEntriesChunk(const QString& feedId) override {
        // 250 new entries need three requests by id, of 100, 100 and 50, and the third one is
        // answered with an error. The "later" prefix keeps their ids apart from the seeded e1 to
        // e6, and `read` is left at its default.
        for (int i = 0; i < 250; ++i) {
            FakeFeedly::Entry e;
            e.id = QStringLiteral("later%1").arg(i);
            e.streamId = feedId;
            e.title = QStringLiteral("Later %1").arg(i);
            // One minute old and then one millisecond older for each entry, so no two share a date
            // and the order is definite.
            e.published = double(QDateTime::currentMSecsSinceEpoch() - 60000 - i);
            fake.addEntry(e);
        }
        fake.failCall(FakeFeedly::Route::Entries, 3, FakeHttpReply::status(500, "down"));
    }
};

// The same account on a Fever server, where a feed's folders are its groups.
struct Fever : FeedFake {
    FakeFever fake{QStringLiteral("reader"), QStringLiteral("loopback-secret")};

    Fever() {
        type = Account::Fever;
        username = fake.username();
        secret = fake.password();
        fake.addGroup(1, QStringLiteral("News"));
        fake.addGroup(2, QStringLiteral("Home"));
        fake.addFeed(
            {101, QStringLiteral("Tech"), QStringLiteral("https://tech.example.com/feed"), {}, false});
        fake.addFeed(
            {102, QStringLiteral("Cooking"), QStringLiteral("https://cook.example.com/feed"), {}, false});
        fake.addFeed(
            {103, QStringLiteral("Loose"), QStringLiteral("https://loose.example.com/feed"), {}, false});
        // The last argument marks this feed as a spark. It is put in no group, yet feeds() expects
        // it in the Sparks folder, which comes from the flag and the syncFeverSparks preference
        // set in prepareAccount.
        fake.addFeed(
            {104, QStringLiteral("Sparkly"), QStringLiteral("https://spark.example.com/feed"), {}, true});
        fake.addFeedToGroup(101, 1);
        fake.addFeedToGroup(102, 1);
        fake.addFeedToGroup(102, 2);
        for (const StorySeed& story : Stories)
            add(story.id, story.feed, story.hoursAgo, story.unread);
        // Story 7 is added by hand because Stories has nothing for feed 104, which exists only on
        // this service. It gives that feed an unread count of 1 to check.
        add(7, 104, 2, true);
    }
    void add(qint64 id, qint64 feed, int hoursAgo, bool unread) {
        fake.addItem({id, feed, QStringLiteral("Story %1").arg(id), !unread, false,
                      QDateTime::currentSecsSinceEpoch() - 3600 * hoursAgo,
                      QStringLiteral("<p>Body of story %1.</p>").arg(id),
                      QStringLiteral("https://example.com/story/%1").arg(id)});
    }
    // Nothing to store in the settings: this service's address belongs to the account and is set
    // in prepareAccount.
    void configure() override {}
    // The account syncs sparks, so Sparks shows, first.
    void prepareAccount(Account* account) override {
        // Both values are set on the account object before the test saves it and starts the
        // window, so the first sync already has the address and the sparks preference.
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
        return titlesByDate(
            fake.items(), [&](const FakeFever::Item& i) { return i.feedId == feedId.toLongLong(); },
            [](const FakeFever::Item& i) { return i.createdOnTime; });
    }
    void failThirdEntriesChunk(const QString& feedId) override {
        // As many entries as for Feedbin, and again more than two chunks are needed for a third
        // ItemsWithIds call to take place. The ids start at 5000, away from the seeded 1 to 7.
        for (int i = 0; i < 120; ++i)
            fake.addItem({5000 + i,
                          feedId.toLongLong(),
                          QStringLiteral("Later %1").arg(i),
                          false,
                          false,
                          QDateTime::currentSecsSinceEpoch() - 60 - i,
                          {},
                          {}});
        fake.failNthApiCall(FakeFever::Call::ItemsWithIds, 3, FakeHttpReply::status(500, "down"));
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
        secret = QStringLiteral("loopback-secret");
        fake.addAccount(username, secret);
        fake.addFeed(101, QStringLiteral("Tech"), QStringLiteral("News"));
        // Feed 102 is added once per folder, and the program is expected to show one feed that
        // belongs to both.
        fake.addFeed(102, QStringLiteral("Cooking"), QStringLiteral("News"));
        fake.addFeed(102, QStringLiteral("Cooking"), QStringLiteral("Home"));
        fake.addFeed(103, QStringLiteral("Loose"), QString());
        for (const StorySeed& story : Stories)
            add(story.id, story.feed, story.hoursAgo, story.unread);
    }
    void add(qint64 n, qint64 feed, int hoursAgo, bool unread) {
        // Builds a hash of the form feed:xxx, three hex digits derived from n. For story 2 of feed
        // 101, 2 * 7919 % 1000 is 838, hex 346, giving "101:346". As 7919 shares no factor with
        // 1000, different n below 1000 in one feed get different hashes.
        fake.addStory({QStringLiteral("%1:%2").arg(feed).arg(n * 7919 % 1000, 3, 16, QLatin1Char('0')),
                       QStringLiteral("https://example.com/story/%1").arg(n), feed,
                       QStringLiteral("Story %1").arg(n), !unread, false, now.addSecs(-3600 * hoursAgo),
                       QStringLiteral("<p>Body of story %1.</p>").arg(n)});
    }
    void configure() override {
        setSetting(QVNewsBlurClient::EndpointKey, fake.url(QStringLiteral("/")).toString());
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
        return titlesByDate(
            fake.allStories(), [&](const FakeNewsBlur::Story& s) { return s.feedId == feedId.toLongLong(); },
            [](const FakeNewsBlur::Story& s) { return s.date; });
    }
    void failThirdEntriesChunk(const QString& feedId) override {
        // The hashes run from "l000" to "l119" after the feed id. The letter l is not a hex digit,
        // so none can equal a hash made by add().
        for (int i = 0; i < 120; ++i)
            fake.addStory({QStringLiteral("%1:l%2").arg(feedId).arg(i, 3, 10, QLatin1Char('0')),
                           QStringLiteral("https://example.com/later/%1").arg(i),
                           feedId.toLongLong(),
                           QStringLiteral("Later %1").arg(i),
                           false,
                           false,
                           QDateTime::currentDateTimeUtc().addSecs(-60 - i),
                           {}});
        // The feeds and the refresh go through; the unread hashes come from a session gone by then.
        fake.expireSessionsAfter(2);
    }
};

// The names must match the strings in the test's data rows. An unknown name gives nullptr, which
// the test checks before it uses the fake.
std::unique_ptr<FeedFake> makeFake(const QString& service) {
    if (service == u"feedbin")
        return std::make_unique<Feedbin>();
    if (service == u"feedwrangler")
        return std::make_unique<FeedWrangler>();
    if (service == u"feedly")
        return std::make_unique<Feedly>();
    if (service == u"fever")
        return std::make_unique<Fever>();
    if (service == u"newsblur")
        return std::make_unique<NewsBlur>();
    return nullptr;
}

// Queries the account's managed object context on every call, so a call after a sync sees the
// stories as they are then. The list holds plain pointers and owns none of the stories.
QList<FeedStory*> storiesOf(Account* account) {
    FetchRequest request(FeedStory::EntityName);
    request.setPredicate(Predicate::parse(QStringLiteral("account == %@"), {kvc::wrap(account)}));
    QList<FeedStory*> out;
    for (ManagedObject* o : account->managedObjectContext()->executeFetchRequest(request))
        out.append(static_cast<FeedStory*>(o));
    return out;
}

// Finds a story by its service id, or returns nullptr. The test keeps ids and not pointers across
// a sync and looks the story up again here.
FeedStory* storyOf(Account* account, const QString& id) {
    for (FeedStory* s : storiesOf(account))
        if (s->bookmark_id() == id)
            return s;
    return nullptr;
}

Feed* feedOf(Account* account, const QString& id) {
    // Deleted objects can still be in the relation and are passed over, so a feed the sync removed
    // counts as not found.
    for (ManagedObject* o : account->feeds())
        if (!o->isDeleted() && static_cast<Feed*>(o)->folder_id() == id)
            return static_cast<Feed*>(o);
    return nullptr;
}

FeedFolder* folderOf(Account* account, const QString& title) {
    // The relation can hold other kinds of folder, so the entity name is tested before the cast;
    // the && order keeps title() from being called on an object of another type.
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
    // Qt Test calls this function first because its name is the test's name plus _data, then runs
    // the test once per row. A new service needs a row here and a branch in makeFake with the same
    // string.
    void syncReadStarAndFailInTheWindow_data() {
        QTest::addColumn<QString>("service");
        QTest::newRow("feedbin") << QStringLiteral("feedbin");
        QTest::newRow("feedwrangler") << QStringLiteral("feedwrangler");
        QTest::newRow("feedly") << QStringLiteral("feedly");
        QTest::newRow("fever") << QStringLiteral("fever");
        QTest::newRow("newsblur") << QStringLiteral("newsblur");
    }

    void syncReadStarAndFailInTheWindow() {
        QFETCH(QString, service);
        SKIM_REQUIRE_SECRET_SERVICE();
        SyncWindow w;
        // The fake has to outlive every sync, since the program talks to it until the window is
        // ended.
        std::unique_ptr<FeedFake> fake = makeFake(service);
        QVERIFY(fake);
        fake->configure();
        // Set before the account is added and the window started, so that the first sync already
        // runs with this value.
        UserDefaults::standardUserDefaults().setInteger(4, QStringLiteral("DaysKeepFeedReadItemsIndex"));
        Account* account = w.addAccount(*fake);
        QVERIFY(account);
        fake->prepareAccount(account);
        // Saves what prepareAccount changed, after the account exists and before the window
        // starts.
        QVERIFY(w.context()->save());
        QVERIFY(w.start());

        // File > Sync: every folder and feed under the account, each feed with its unread count.
        QVERIFY(w.sync());
        // The result of sync() does not tell whether the service answered well: the failing sync
        // at the end must return true as well. Success is judged by the account's error.
        QVERIFY2(!account->hasError(), qPrintable(account->syncErrorDescription()));
        QVERIFY(!w.errorShown(account));
        // Runs only for a service that names a first folder, which here is Fever with "Sparks";
        // for the others the empty default skips the check.
        if (const QString first = fake->firstFolder(); !first.isEmpty()) {
            const QModelIndex accountRow = w.rowOf(account);
            QVERIFY(accountRow.isValid());
            QTRY_COMPARE_WITH_TIMEOUT(accountRow.model()->index(0, 0, accountRow).data().toString(), first,
                                      SyncWindow::Wait);
        }
        for (const FeedFake::FeedRow& row : fake->feeds()) {
            Feed* feed = feedOf(account, row.id);
            QVERIFY2(feed, qPrintable(row.id));
            QTRY_VERIFY_WITH_TIMEOUT(w.rowOf(feed).isValid(), SyncWindow::Wait);
            QCOMPARE(w.rowOf(feed).data().toString(), row.title);
            // The count shown may lag behind the sync, so it is polled until it equals the fake's
            // own count, or the wait runs out.
            QTRY_COMPARE_WITH_TIMEOUT(w.countShown(feed), qint64(fake->unreadOf(row.id)), SyncWindow::Wait);
            // A feed in two folders, such as Cooking in Home and News, has each folder checked. A
            // feed with no folders skips the loop.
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
        // Waits for the full number of rows first, because the comparison of titles below is made
        // once and would fail on a half-filled list.
        QTRY_COMPARE_WITH_TIMEOUT(w.listed().size(), titles.size(), SyncWindow::Wait);
        QStringList listedTitles;
        for (Bookmark* b : w.listed())
            listedTitles.append(b->title());
        QCOMPARE(listedTitles, titles);
        // Takes the first story in list order that is not archived, archived being how the program
        // stores "read". With feed 101 this is story 2, the newest. The cast holds because the
        // list shows a feed's stories.
        FeedStory* story = nullptr;
        for (Bookmark* b : w.listed())
            if (!story && !b->is_archived())
                story = static_cast<FeedStory*>(b);
        QVERIFY(story);
        const QString storyId = story->bookmark_id();
        QVERIFY(fake->isUnread(storyId));
        // Kept from before the click, since opening the story lowers it: 2 becomes 1 for the first
        // feed of each fake.
        const qint64 unreadBefore = w.countShown(feed);

        ArticleViewController* page = w.page();
        QVERIFY2(page, qPrintable(w.window()->articlePaneError()));
        SKIM_REQUIRE_SERVICE(
            articlepagetest::waitInEventLoop([page] { return page->isViewLoaded(); }, SyncWindow::Wait),
            "The web engine");
        // The spy is connected before the click that fills the page; connected afterwards, it
        // could miss the signal.
        QSignalSpy filled(page, &ArticleViewController::pageFilled);
        QVERIFY(w.clickListed(story));
        SKIM_REQUIRE_SERVICE(filled.wait(SyncWindow::Wait), "The web engine");
        QCOMPARE(page->bookmark(), story);
        QCOMPARE(SyncWindow::pageTitle(page), story->title());
        // Reading is checked at three places, each with its own wait: the stored story, the count
        // in the source list, and the fake, which learns of it by a request.
        QTRY_VERIFY_WITH_TIMEOUT(story->is_archived(), SyncWindow::Wait);
        QTRY_COMPARE_WITH_TIMEOUT(w.countShown(feed), unreadBefore - 1, SyncWindow::Wait);
        QTRY_VERIFY_WITH_TIMEOUT(!fake->isUnread(storyId), SyncWindow::Wait);

        // Item > Mark as Favorite reaches the fake; the star outlasts the next sync.
        QVERIFY(!fake->isStarred(storyId));
        // The star was checked to be absent just before, so its arrival on the fake can only come
        // from this menu command.
        QVERIFY(w.choose(QStringLiteral("Item"), SyncWindow::FavoriteTag));
        QTRY_VERIFY_WITH_TIMEOUT(fake->isStarred(storyId), SyncWindow::Wait);
        QVERIFY(w.sync());
        QVERIFY2(!account->hasError(), qPrintable(account->syncErrorDescription()));
        // The story is fetched anew by id, and its existence is verified first because the next
        // two lines dereference the result. Both the star and the read state must have survived
        // the sync.
        QVERIFY(storyOf(account, storyId));
        QVERIFY(storyOf(account, storyId)->is_favorited());
        QVERIFY(storyOf(account, storyId)->is_archived());

        // A sync that fails part way: the account's row shows the error, nothing stored before is
        // gone, no unread story is marked read.
        QStringList storedBefore, unreadIds;
        // Notes ids and read state before the failure. With Feedbin, story 2 has been read by now
        // and story 3 was read from the start, so the unread ids are 1, 4, 5 and 6.
        for (FeedStory* s : storiesOf(account)) {
            storedBefore.append(s->bookmark_id());
            if (!s->is_archived())
                unreadIds.append(s->bookmark_id());
        }
        // Without this check an empty list would let the last loop pass without testing anything.
        QVERIFY(!unreadIds.isEmpty());
        // Armed only now: set any earlier, the failure could strike one of the syncs above, which
        // must end without error.
        fake->failThirdEntriesChunk(feedId);
        QVERIFY(w.sync());
        QVERIFY(account->hasError());
        QTRY_VERIFY_WITH_TIMEOUT(w.errorShown(account), SyncWindow::Wait);
        // Only stories stored before the failure are checked; nothing is claimed about which of
        // the new entries arrived in the chunks that succeeded.
        for (const QString& id : std::as_const(storedBefore))
            QVERIFY2(storyOf(account, id), qPrintable(id));
        // Every id here is also in storedBefore, so the loop above has already verified that
        // storyOf finds it and the result can be dereferenced.
        for (const QString& id : std::as_const(unreadIds))
            QVERIFY2(!storyOf(account, id)->is_archived(), qPrintable(id));

        // Ended while the fake still exists: locals are destroyed in reverse order, so the fake
        // goes before the window object.
        QVERIFY(w.end());
    }
};

// The class with Q_OBJECT is defined in a .cpp, so the moc include below has to stay; without it
// the class's meta-object code is not built in and linking fails.
SYNCWINDOW_TEST_MAIN(TestFeedServiceSyncWindow)

#include "tst_feedservicesyncwindow.moc"
