// NewsBlur on loopback, signed in as reader / secret.
//
// SEED.json (every key optional):
//   {
//     "feeds":   [{"id": 101, "title": "Tech", "folders": ["News", "News - Gadgets"]}],
//                 // no "folders" (or []): a top-level feed
//     "stories": [{"hash": "101:a1b2c3", "id": "https://…/1", "feed_id": 101, "title": "…",
//                  "content": "<p>…</p>", "hours_ago": 5, "read": false, "starred": false}],
//     "generate": {"stories": 10000, "seed": 1},   // 300 feeds in 20 folders, that many stories
//     "riverPageSize": 6
//   }
// Without a seed file the fake holds a small account: six feeds in two folders (one nested) and at
// the top level, with unread, starred and read stories of the last days.
#include "FakeNewsBlur.h"
#include "FakeServiceRegistry.h"
#include "QVNewsBlurClient.h"

#include <QJsonArray>

namespace {

const QString User = QStringLiteral("reader");
const QString Password = QStringLiteral("secret");

void seedFromJson(FakeNewsBlur& fake, const QJsonObject& seed) {
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (const QJsonValue& value : seed.value("feeds").toArray()) {
        const QJsonObject feed = value.toObject();
        const qint64 id = feed.value("id").toVariant().toLongLong();
        const QJsonArray folders = feed.value("folders").toArray();
        if (folders.isEmpty())
            fake.addFeed(id, feed.value("title").toString(), QString());
        for (const QJsonValue& folder : folders)
            fake.addFeed(id, feed.value("title").toString(), folder.toString());
    }
    for (const QJsonValue& value : seed.value("stories").toArray()) {
        const QJsonObject story = value.toObject();
        const qint64 feedId = story.value("feed_id").toVariant().toLongLong();
        fake.addStory({story.value("hash").toString(), story.value("id").toString(), feedId,
                       story.value("title").toString(), story.value("read").toBool(false),
                       story.value("starred").toBool(false),
                       now.addSecs(-qint64(story.value("hours_ago").toDouble(1) * 3600)),
                       story.value("content").toString()});
    }
    const QJsonObject generate = seed.value("generate").toObject();
    if (!generate.isEmpty())
        fake.seed(generate.value("stories").toInt(100), quint32(generate.value("seed").toInt(1)));
    if (seed.contains("riverPageSize"))
        fake.setRiverPageSize(seed.value("riverPageSize").toInt(6));
}

void seedSmallAccount(FakeNewsBlur& fake) {
    struct Feed {
        qint64 id;
        const char* title;
        const char* folder;
    };
    const Feed feeds[] = {{101, "Daily Planet", "News"},          {102, "Harbour Gazette", "News"},
                          {103, "Kitchen Notes", "News - Food"}, {104, "Bread & Butter", "News - Food"},
                          {105, "Circuit Diary", "Tech"},        {106, "Loose Threads", ""}};
    const QDateTime now = QDateTime::currentDateTimeUtc();
    int n = 1;
    for (const Feed& feed : feeds) {
        const QString title = QString::fromUtf8(feed.title);
        fake.addFeed(feed.id, title, QString::fromLatin1(feed.folder));
        for (int i = 0; i < 5; ++i, ++n) {
            const QString storyTitle = QStringLiteral("%1, story %2").arg(title).arg(i + 1);
            const QString body = QStringLiteral("<p>%1.</p><p>What happened, told in a few plain paragraphs.</p>")
                                     .arg(storyTitle)
                                     .repeated(3);
            fake.addStory({QStringLiteral("%1:%2").arg(feed.id).arg(n * 7919 % 100000, 6, 16, QLatin1Char('0')),
                           QStringLiteral("https://feed%1.example.com/stories/%2").arg(feed.id).arg(n), feed.id,
                           storyTitle, /*read*/ i >= 3, /*starred*/ i == 1 || i == 4, now.addSecs(-qint64(n) * 5400),
                           body});
        }
    }
    fake.addFeed(105, QStringLiteral("Circuit Diary"), QStringLiteral("News")); // one feed in two folders
}

} // namespace

SKIM_REGISTER_FAKE_SERVICE(newsblur, "NewsBlur, signed in as reader / secret",
                           [](const QJsonObject& seed, QTextStream& out) -> std::shared_ptr<void> {
                               auto fake = std::make_shared<FakeNewsBlur>();
                               fake->addAccount(User, Password);
                               if (seed.isEmpty())
                                   seedSmallAccount(*fake);
                               else
                                   seedFromJson(*fake, seed);
                               out << "URL: " << fake->url().toString() << "\n";
                               FakeServiceRegistry::printSetting(out, QVNewsBlurClient::EndpointKey,
                                                                 fake->url().toString());
                               out << "Account: " << User << ", password " << Password << "\n";
                               return fake;
                           });
