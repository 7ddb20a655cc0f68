// A Fever server on loopback, signed in as reader / secret (the API key is the MD5 of "reader:secret").
//
// SEED.json (every key optional):
//   {
//     "groups":   [{"id": 1, "title": "News"}],
//     "feeds":    [{"id": 11, "title": "Tech", "url": "https://…/feed", "site_url": "https://…/",
//                   "is_spark": false, "groups": [1]}],
//     "items":    [{"id": 1, "feed_id": 11, "title": "…", "html": "<p>…</p>", "hours_ago": 5,
//                   "read": false, "saved": false}],
//     "generate": {"items": 10000, "seed": 1, "feeds": 300, "groups": 20}
//   }
// "groups", "feeds" and "items" are added as given; "generate" adds that many made-up groups, feeds
// and items. Without a seed file the fake holds a small server: three groups, six feeds (one a spark),
// with unread, saved and read items of the last days.
#include "FakeFever.h"
#include "FakeServiceRegistry.h"

#include <QDateTime>
#include <QJsonArray>

namespace {

// Serves a fake Fever server holding groups, feeds and items. The start lambda builds it with the
// fixed credentials below, fills it through seedFromJson() or, for an empty seed,
// seedSmallServer(), and returns the pointer that keeps it alive. Groups are added before feeds,
// feeds before their memberships, and items last, linked by numeric id. No program setting is
// printed: the user types the printed server address into a new Fever account instead.
const QString User = QStringLiteral("reader");
// User and Password feed both the constructor and the printed account line. The summary in the
// registration repeats them as plain text and has to be changed along with them.
const QString Password = QStringLiteral("secret");

void seedFromJson(FakeFever& fake, const QJsonObject& seed) {
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    for (const QJsonValue& value : seed.value("groups").toArray()) {
        const QJsonObject group = value.toObject();
        fake.addGroup(group.value("id").toVariant().toLongLong(), group.value("title").toString());
    }
    for (const QJsonValue& value : seed.value("feeds").toArray()) {
        const QJsonObject feed = value.toObject();
        // The detour through QVariant lets ids be numbers or strings, as for groups and items; a
        // missing id turns into 0.
        const qint64 id = feed.value("id").toVariant().toLongLong();
        fake.addFeed({id, feed.value("title").toString(), feed.value("url").toString(),
                      feed.value("site_url").toString(), feed.value("is_spark").toBool()});
        // Membership is written on the feed in the seed but passed to the fake as separate feed
        // and group pairs, so a feed may be in several groups. Group ids are not checked against
        // "groups" here.
        for (const QJsonValue& group : feed.value("groups").toArray())
            fake.addFeedToGroup(id, group.toVariant().toLongLong());
    }
    for (const QJsonValue& value : seed.value("items").toArray()) {
        const QJsonObject item = value.toObject();
        // The seed has no key for an item's URL, so made.url keeps its default.
        FakeFever::Item made;
        made.id = item.value("id").toVariant().toLongLong();
        made.feedId = item.value("feed_id").toVariant().toLongLong();
        made.title = item.value("title").toString();
        made.read = item.value("read").toBool(false);
        made.saved = item.value("saved").toBool(false);
        // Hours become whole seconds before the current time: 0.5 gives 1800 seconds. Without a
        // number the item is one hour old.
        made.createdOnTime = now - qint64(item.value("hours_ago").toDouble(1) * 3600);
        made.html = item.value("html").toString();
        fake.addItem(made);
    }
    const QJsonObject generate = seed.value("generate").toObject();
    // Runs after the explicit lists, and not at all for an empty object. {"items": 2000} gives
    // 2000 items with seed 1, 30 feeds and 5 groups.
    if (!generate.isEmpty())
        fake.seed(generate.value("items").toInt(100), quint32(generate.value("seed").toInt(1)),
                  generate.value("feeds").toInt(30), generate.value("groups").toInt(5));
}

void seedSmallServer(FakeFever& fake) {
    struct Feed {
        qint64 id;
        const char* title;
        const char* host;
        qint64 group; // 0: none
        bool spark;
    };
    const Feed feeds[] = {{11, "Daily Planet", "planet.example.com", 1, false},
                          {12, "Harbour Gazette", "gazette.example.com", 1, false},
                          {13, "Kitchen Notes", "kitchen.example.com", 2, false},
                          {14, "Circuit Diary", "circuits.example.com", 3, false},
                          {15, "Loose Threads", "threads.example.com", 0, false},
                          {16, "Link Roundup", "links.example.com", 0, true}};
    fake.addGroup(1, QStringLiteral("News"));
    fake.addGroup(2, QStringLiteral("Cooking"));
    fake.addGroup(3, QStringLiteral("Tech"));
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // Runs on across the feeds, so the thirty items get ids 1 to 30 without repeats; Harbour
    // Gazette, the second feed, holds 6 to 10.
    qint64 itemId = 1;
    for (const Feed& feed : feeds) {
        const QString host = QString::fromLatin1(feed.host);
        fake.addFeed({feed.id, QString::fromUtf8(feed.title), QStringLiteral("https://%1/feed.xml").arg(host),
                      QStringLiteral("https://%1/").arg(host), feed.spark});
        // Feeds 15 and 16 carry group 0 and are left out of any group; without the test they would
        // be put in a group 0 that was never added.
        if (feed.group)
            fake.addFeedToGroup(feed.id, feed.group);
        for (int i = 0; i < 5; ++i, ++itemId) {
            FakeFever::Item item;
            item.id = itemId;
            item.feedId = feed.id;
            item.title = QStringLiteral("%1, story %2").arg(QString::fromUtf8(feed.title)).arg(i + 1);
            // arg() comes before repeated(), so the title is filled into the pair of paragraphs
            // first and the body then holds that pair three times.
            item.html = QStringLiteral("<p>%1.</p><p>What happened, told in a few plain paragraphs.</p>")
                            .arg(item.title)
                            .repeated(3);
            item.url = QStringLiteral("https://%1/stories/%2").arg(host).arg(itemId);
            // Items are 90 minutes apart and higher ids are older: item 1 is 1.5 hours old, item 6
            // is 9 hours and item 30 is 45 hours.
            item.createdOnTime = now - itemId * 5400;
            // Per feed, three items are unread and two read. The saved ones are the second, still
            // unread, and the fifth, already read, so saved and read vary independently.
            item.read = i >= 3;
            item.saved = i == 1 || i == 4;
            fake.addItem(item);
        }
    }
}

} // namespace

SKIM_REGISTER_FAKE_SERVICE(fever, "Fever, signed in as reader / secret",
                           [](const QJsonObject& seed, QTextStream& out) -> std::shared_ptr<void> {
                               auto fake = std::make_shared<FakeFever>(User, Password);
                               // {} also selects the small server. A seed such as {"groups": []}
                               // has a key and therefore starts an empty one.
                               if (seed.isEmpty())
                                   seedSmallServer(*fake);
                               else
                                   seedFromJson(*fake, seed);
                               const QUrl endpoint = fake->endpoint();
                               out << "URL: " << endpoint.toString() << "\n";
                               out << "Add a Fever account with the server address "
                                   << endpoint.toString(QUrl::RemoveScheme).mid(2) << "\n";
                               out << "Account: " << User << ", password " << Password << "\n";
                               // The conversion to shared_ptr<void> keeps the original deleter, so
                               // releasing the last pointer still destroys a FakeFever properly.
                               return fake;
                           });
