// Feedbin on loopback, signed in as user@example.com / secret.
//
// SEED.json (every key optional):
//   {
//     "feeds":   [{"id": 101, "title": "Tech", "feed_url": "https://…/feed", "site_url": "https://…/",
//                  "folders": ["News"]}],
//     "entries": [{"id": 1, "feed_id": 101, "title": "…", "content": "<p>…</p>", "hours_ago": 5,
//                  "unread": true, "starred": false}],
//     "generate": {"entries": 10000, "seed": 1, "feeds": 300, "folders": 20}
//   }
// "feeds" and "entries" are added as given; "generate" adds that many made-up feeds and entries.
// Without a seed file the fake holds a small account: six feeds in three folders, with unread,
// starred and read entries of the last days.
#include "FakeFeedbin.h"
#include "FakeServiceRegistry.h"
#include "QVFeedbinClient.h"

#include <QJsonArray>

namespace {

// Serves a fake Feedbin that is filled before it is handed out. The start lambda at the end builds
// the fake, fills it, prints its URL, setting and account, and returns the pointer that keeps it
// running. A seed with at least one key goes through seedFromJson(), an empty one through
// seedSmallAccount(). Both add a feed's subscription before its taggings and link entries to feeds
// by numeric id. Entry times are counted back from the current UTC time, so the account looks
// recent whenever it is started.
void seedFromJson(FakeFeedbin& fake, const QJsonObject& seed) {
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (const QJsonValue& value : seed.value("feeds").toArray()) {
        const QJsonObject feed = value.toObject();
        // Going through QVariant accepts an id written as a number or as a string, so 101 and
        // "101" give the same feed. A missing id becomes 0.
        const qint64 id = feed.value("id").toVariant().toLongLong();
        fake.addSubscription(id, feed.value("title").toString(), feed.value("feed_url").toString(),
                             feed.value("site_url").toString());
        for (const QJsonValue& folder : feed.value("folders").toArray())
            fake.addTagging(id, folder.toString());
    }
    for (const QJsonValue& value : seed.value("entries").toArray()) {
        const QJsonObject entry = value.toObject();
        // Fractions work because the product is cut to whole seconds last: 1.5 hours gives 5400
        // seconds. A missing or non-numeric hours_ago counts as one hour.
        const QDateTime created = now.addSecs(-qint64(entry.value("hours_ago").toDouble(1) * 3600));
        // The fields are positional. The last one, which seedSmallAccount() fills with a story
        // URL, stays empty here. An entry that sets neither flag is unread and not starred.
        fake.addEntry({entry.value("id").toVariant().toLongLong(), entry.value("feed_id").toVariant().toLongLong(),
                       entry.value("title").toString(), created, {}, entry.value("content").toString(), {}},
                      entry.value("unread").toBool(true), entry.value("starred").toBool(false));
    }
    const QJsonObject generate = seed.value("generate").toObject();
    // An empty "generate" object adds nothing; one key is enough to bring in the defaults for the
    // rest. {"entries": 500} makes 500 entries with seed 1, 30 feeds and 5 folders.
    if (!generate.isEmpty())
        fake.seed(generate.value("entries").toInt(100), quint32(generate.value("seed").toInt(1)),
                  generate.value("feeds").toInt(30), generate.value("folders").toInt(5));
}

void seedSmallAccount(FakeFeedbin& fake) {
    struct Feed {
        qint64 id;
        const char* title;
        const char* host;
        const char* folder;
    };
    const Feed feeds[] = {{101, "Daily Planet", "planet.example.com", "News"},
                          {102, "Harbour Gazette", "gazette.example.com", "News"},
                          {103, "Kitchen Notes", "kitchen.example.com", "Cooking"},
                          {104, "Bread & Butter", "bread.example.com", "Cooking"},
                          {105, "Circuit Diary", "circuits.example.com", "Tech"},
                          {106, "Loose Threads", "threads.example.com", nullptr}};
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Declared outside both loops so that ids stay unique across feeds: the first feed gets 1 to
    // 5, the second 6 to 10, the last 26 to 30.
    qint64 entryId = 1;
    for (const Feed& feed : feeds) {
        const QString host = QString::fromLatin1(feed.host);
        fake.addSubscription(feed.id, QString::fromUtf8(feed.title), QStringLiteral("https://%1/feed.xml").arg(host),
                             QStringLiteral("https://%1/").arg(host));
        // Loose Threads has a null folder and must be skipped, or it would be tagged with an empty
        // name.
        if (feed.folder)
            fake.addTagging(feed.id, QString::fromLatin1(feed.folder));
        for (int i = 0; i < 5; ++i, ++entryId) {
            const QString title = QStringLiteral("%1, story %2").arg(QString::fromUtf8(feed.title)).arg(i + 1);
            const QString body = QStringLiteral("<p>%1.</p><p>What happened, told in a few plain paragraphs.</p>")
                                     .arg(title)
                                     .repeated(3);
            // Age grows with the id, 90 minutes a step: entry 1 is 1.5 hours old, entry 30 is 45
            // hours old. In a feed the first three entries are unread, and the stars fall on the
            // second (unread) and the fifth (read), so both combinations occur.
            fake.addEntry({entryId, feed.id, title, now.addSecs(-qint64(entryId) * 5400), {}, body,
                           QStringLiteral("https://%1/stories/%2").arg(host).arg(entryId)},
                          /*unread*/ i < 3, /*starred*/ i == 1 || i == 4);
        }
    }
}

} // namespace

SKIM_REGISTER_FAKE_SERVICE(feedbin, "Feedbin, signed in as user@example.com / secret",
                           [](const QJsonObject& seed, QTextStream& out) -> std::shared_ptr<void> {
                               auto fake = std::make_shared<FakeFeedbin>(QStringLiteral("user@example.com"),
                                                                         QStringLiteral("secret"));
                               // {} counts as no seed and gets the small account. For an account
                               // without feeds, pass an object with a key, such as {"feeds": []}.
                               if (seed.isEmpty())
                                   seedSmallAccount(*fake);
                               else
                                   seedFromJson(*fake, seed);
                               out << "URL: " << fake->url().toString() << "\n";
                               FakeServiceRegistry::printSetting(out, QVFeedbinClient::EndpointKey,
                                                                 fake->url().toString());
                               out << "Account: user@example.com, password secret\n";
                               return fake;
                           });
