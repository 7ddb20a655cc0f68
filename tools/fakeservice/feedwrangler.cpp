// Feed Wrangler on loopback for the running program.
//
// SEED.json (every member optional):
//   {"email": "reader@example.com", "password": "secret",
//    "generate": {"items": 10000, "seed": 7, "feeds": 300, "streams": 20},
//    "feeds":   [{"id": 1, "title": "Harbour News", "feed_url": "https://...", "site_url": "https://..."}],
//    "streams": [{"id": 10, "title": "Local", "search_term": "", "all_feeds": false, "feeds": [1, 2]}],
//    "items":   [{"id": 501, "feed_id": 1, "title": "...", "read": false, "starred": true,
//                 "published_at": 1760000000, "url": "https://...", "body": "<p>...</p>"}]}
// "generate" makes a large account first; the lists are then added to it. Without a seed a small
// account is served: three feeds, two feed streams, one search stream, a few unread and starred items.
#include "FakeFeedWrangler.h"
#include "FakeServiceRegistry.h"
#include "QVFeedWranglerClient.h"

#include <QDateTime>
#include <QJsonArray>

namespace {

// Serves a fake Feed Wrangler account made of feeds, streams and items. The start lambda takes the
// credentials from the seed or from defaults, builds the fake, fills it through seedFrom() or, for
// an empty seed, seedSmallAccount(), then prints how to reach it and returns the pointer that
// keeps it alive. Feeds are added before the streams and items that refer to them by id, and those
// ids are not checked here. Times are seconds since the epoch.
void seedFrom(FakeFeedWrangler& fake, const QJsonObject& seed) {
    const QJsonObject generate = seed.value("generate").toObject();
    // An empty "generate" object is the same as none. With one key the others take their defaults:
    // {"items": 500} makes 500 items with seed 1, 300 feeds and 20 streams.
    if (!generate.isEmpty())
        fake.seed(generate.value("items").toInt(10000), quint32(generate.value("seed").toInt(1)),
                  generate.value("feeds").toInt(300), generate.value("streams").toInt(20));
    for (const QJsonValue& value : seed.value("feeds").toArray()) {
        const QJsonObject feed = value.toObject();
        // toInteger() takes JSON numbers only, so an id written as the string "5" becomes 0. The
        // last field is the start time, for which the seed has no key.
        fake.addFeed({feed.value("id").toInteger(), feed.value("title").toString(),
                      feed.value("feed_url").toString(), feed.value("site_url").toString(),
                      QDateTime::currentSecsSinceEpoch()});
    }
    for (const QJsonValue& value : seed.value("streams").toArray()) {
        const QJsonObject stream = value.toObject();
        QList<qint64> feedIds;
        for (const QJsonValue& id : stream.value("feeds").toArray())
            feedIds << id.toInteger();
        // A stream may draw on listed feeds, all feeds or a search term; members left out become
        // an empty term, false and an empty list.
        fake.setStream({stream.value("id").toInteger(), stream.value("title").toString(),
                        stream.value("search_term").toString(), stream.value("all_feeds").toBool(), feedIds,
                        std::nullopt});
    }
    // Taken once, so items without "published_at" share the same time and look brand new.
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    for (const QJsonValue& value : seed.value("items").toArray()) {
        const QJsonObject item = value.toObject();
        fake.addItem({item.value("id").toInteger(), item.value("feed_id").toInteger(), item.value("title").toString(),
                      item.value("read").toBool(), item.value("starred").toBool(),
                      item.value("published_at").toInteger(now), item.value("url").toString(),
                      item.value("body").toString()});
    }
}

void seedSmallAccount(FakeFeedWrangler& fake) {
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    fake.addFeed({1, "Harbour Gazette", "https://gazette.example/feed", "https://gazette.example", now});
    fake.addFeed({2, "Hill Walkers", "https://walkers.example/rss", "https://walkers.example", now});
    fake.addFeed({3, "Kitchen Notes", "https://kitchen.example/atom.xml", "https://kitchen.example", now});
    // One stream of each kind: a fixed list of feeds 1 and 2, all feeds with an empty list, and a
    // search with neither.
    fake.setStream({10, "Local", {}, false, {1, 2}, std::nullopt});
    fake.setStream({11, "Everything", {}, true, {}, std::nullopt});
    fake.setStream({12, "Ferries", "ferry", false, {}, std::nullopt});
    // The first and fifth titles contain "Ferry", the word that stream 12 searches for in lower
    // case. Keep such titles when editing the list, or the search has nothing to find.
    const QStringList titles{"Ferry timetable changes for winter", "New sea wall approved",
                             "Ridge path reopens after storm",     "Three soups for a cold evening",
                             "Ferry crew celebrate fifty years",   "Bread without a mixer",
                             "Map of the coastal walk",            "Market hall to close on Sundays"};
    for (int i = 0; i < titles.size(); ++i) {
        // Maps the index onto feed ids 1 to 3 in turn: items 0, 3 and 6 go to feed 1, items 2 and
        // 5 to feed 3.
        const qint64 feed = i % 3 + 1;
        // Ids run from 7001 to 7008 and ages from one to eight hours. The first five items are
        // unread and the last three read; the stars are on one unread item (index 1) and one read
        // item (index 6).
        fake.addItem({7001 + i, feed, titles[i], i >= 5, i == 1 || i == 6, now - 3600 * (i + 1),
                      QStringLiteral("https://item.example/%1").arg(7001 + i),
                      QStringLiteral("<p>%1.</p><p>More to read inside.</p>").arg(titles[i])});
    }
}

} // namespace

SKIM_REGISTER_FAKE_SERVICE(feedwrangler, "Feed Wrangler, signed in as reader@example.com / secret",
                           [](const QJsonObject& seed, QTextStream& out) -> std::shared_ptr<void> {
                               // Read before the seed is chosen, because the constructor needs the
                               // credentials. A seed holding nothing but "email" is not empty, so
                               // it signs in under that address to an account without feeds.
                               const QString email = seed.value("email").toString("reader@example.com");
                               const QString password = seed.value("password").toString("secret");
                               // The key comes from the client class, so the fake is set up with
                               // the same default key that class provides.
                               auto fake = std::make_shared<FakeFeedWrangler>(
                                   email, password, QVFeedWranglerClient::defaultClientKey());
                               if (seed.isEmpty())
                                   seedSmallAccount(*fake);
                               else
                                   seedFrom(*fake, seed);
                               out << "URL: " << fake->url().toString() << "\n";
                               FakeServiceRegistry::printSetting(out, QVFeedWranglerClient::EndpointKey,
                                                                 fake->url().toString());
                               // Prints the credentials in use, which may differ from the defaults
                               // named in the summary above.
                               out << "Account: " << email << ", password " << password << "\n";
                               return fake;
                           });
