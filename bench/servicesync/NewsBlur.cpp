/*
 * Benches NewsBlur sync against a fake server, reading feeds, folders, hash lists and stories into
 * Rows. The reader chooses by exact request path. Several replies are objects whose keys carry
 * data, such as feed ids or folder names, so it walks them with iterators. A story's hash is its
 * id throughout, which is what lets the unread and starred sets be matched with the stories.
 */
#include "FakeNewsBlur.h"
#include "NewsBlurService.h"
#include "QVNewsBlurClient.h"
#include "ServiceBench.h"
#include "UserDefaults.h"

#include <QJsonArray>
#include <QJsonObject>

namespace servicebench {

// Feed ids occur both as object keys and as values in arrays; the text made here must equal the
// key for both to reach the same feed.
QString idText(const QJsonValue& value);

namespace {

class BenchNewsBlurService : public NewsBlurService {
public:
    BenchNewsBlurService(Account* account, QUrl base) : NewsBlurService(account), m_base(std::move(base)) {}

protected:
    std::shared_ptr<AFHTTPClient> makeApiClient(Error*) override {
        return std::make_shared<QVNewsBlurClient>(QStringLiteral("u"), QStringLiteral("p"), m_base);
    }

private:
    QUrl m_base;
};

struct NewsBlurFakes : Fakes {
    // Built without credentials; newsBlurBench() adds the account.
    FakeNewsBlur fake;
    QList<FakeHttpServer*> servers() override { return {&fake.server()}; }
};

// Stories are known by their hash, as the hash lists name them.
void readNewsBlur(const FakeHttpRequest& request, const QByteArray& body, Rows& rows) {
    rows.readFromLists = true;
    const QJsonObject reply = QJsonDocument::fromJson(body).object();
    // Paths are compared whole, so a request with a prefix before "/reader" would match no branch.
    if (request.path == u"/reader/feeds") {
        const QJsonObject feeds = reply.value(QLatin1String("feeds")).toObject();
        for (auto it = feeds.begin(); it != feeds.end(); ++it) {
            const QJsonObject o = it.value().toObject();
            Rows::Feed& feed = rows.feeds[it.key()];
            feed.id = it.key();
            feed.title = o.value(QLatin1String("feed_title")).toString();
            feed.url = o.value(QLatin1String("feed_link")).toString();
        }
        const QJsonObject folders = reply.value(QLatin1String("flat_folders")).toObject();
        for (auto it = folders.begin(); it != folders.end(); ++it) {
            // The key made of a single space stands for feeds outside any folder, so it is not
            // recorded as one.
            if (it.key() != u" ")
                rows.folders.insert(it.key());
            // A feed listed under two folders keeps the later one. QJsonObject walks its keys in
            // sorted order, so feed 7 under "Art" and "Tech" ends up in "Tech".
            for (const QJsonValue& id : it.value().toArray())
                rows.feeds[idText(id)].folder = it.key();
        }
    } else if (request.path == u"/reader/unread_story_hashes") {
        // The hashes are grouped by feed. Only the hashes are kept, so a reply with two for feed 7
        // and one for feed 9 adds three to one flat set.
        const QJsonObject byFeed = reply.value(QLatin1String("unread_feed_story_hashes")).toObject();
        for (auto it = byFeed.begin(); it != byFeed.end(); ++it)
            for (const QJsonValue& hash : it.value().toArray())
                rows.unread.insert(hash.toString());
    } else if (request.path == u"/reader/starred_story_hashes") {
        for (const QJsonValue& hash : reply.value(QLatin1String("starred_story_hashes")).toArray())
            rows.starred.insert(hash.toString());
    } else if (request.path == u"/reader/river_stories") {
        for (const QJsonValue& v : reply.value(QLatin1String("stories")).toArray()) {
            const QJsonObject o = v.toObject();
            Rows::Story story;
            story.id = o.value(QLatin1String("story_hash")).toString();
            story.feed = idText(o.value(QLatin1String("story_feed_id")));
            story.title = o.value(QLatin1String("story_title")).toString();
            story.url = o.value(QLatin1String("story_permalink")).toString();
            story.html = o.value(QLatin1String("story_content")).toString();
            // The text has no time zone, so Qt first takes it as local time.
            QDateTime date = QDateTime::fromString(o.value(QLatin1String("story_date")).toString(),
                                                   QStringLiteral("yyyy-MM-dd HH:mm:ss"));
            // Relabels the same clock reading as UTC without shifting it: "2024-01-02 03:04:05"
            // means 03:04:05 UTC on every machine. Without this, the seconds below would depend on
            // the local zone.
            date.setTimeSpec(Qt::UTC);
            // One date serves both times, and a missing or malformed one gives 0.
            story.published = story.added = date.isValid() ? date.toSecsSinceEpoch() : 0;
            rows.stories.insert(story.id, story);
        }
    }
}

} // namespace

ServiceBench newsBlurBench() {
    return {"newsblur", 6, 1,
            [](int count) -> std::unique_ptr<Fakes> {
                auto fakes = std::make_unique<NewsBlurFakes>();
                // The name and password must be those that BenchNewsBlurService passes to its
                // client.
                fakes->fake.addAccount(QStringLiteral("u"), QStringLiteral("p"));
                fakes->fake.seed(count, 20261213);
                return fakes;
            },
            [](Account* account, const QList<QUrl>& bases, const QString&) -> std::unique_ptr<Service> {
                return std::make_unique<BenchNewsBlurService>(account, bases.value(0));
            },
            [](const QList<QUrl>& bases) {
                UserDefaults::standardUserDefaults().setObject(bases.value(0).toString(), QVNewsBlurClient::EndpointKey);
            },
            readNewsBlur};
}

} // namespace servicebench
