/*
 * Benches Feedbin sync against a fake server and collects what the replies say in Rows. Each reply
 * is a JSON array, and the end of the request path decides how it is read. Read and star states
 * come as separate id lists, not as fields of the entries, so the reader fills rows.unread and
 * rows.starred beside rows.stories. Feeds are built up from two replies, subscriptions and
 * taggings, which may come in either order. feedbinBench() ties the fake, the service, the
 * endpoint setting and the reader together.
 */
#include "FakeFeedbin.h"
#include "FeedbinService.h"
#include "QVFeedbinClient.h"
#include "ServiceBench.h"
#include "UserDefaults.h"

#include <QJsonArray>
#include <QJsonObject>

namespace servicebench {

qint64 isoSeconds(const QJsonValue& value);
QString idText(const QJsonValue& value);

namespace {

// Replaces only the making of the client. The name and password it passes must be the ones
// FeedbinFakes gives its fake.
class BenchFeedbinService : public FeedbinService {
public:
    BenchFeedbinService(Account* account, QUrl base) : FeedbinService(account), m_base(std::move(base)) {}

protected:
    std::shared_ptr<AFHTTPClient> makeApiClient(Error*) override {
        return std::make_shared<QVFeedbinClient>(QStringLiteral("u"), QStringLiteral("p"), m_base);
    }

private:
    QUrl m_base;
};

struct FeedbinFakes : Fakes {
    FakeFeedbin fake{QStringLiteral("u"), QStringLiteral("p")};
    QList<FakeHttpServer*> servers() override { return {&fake.server()}; }
};

void readFeedbin(const FakeHttpRequest& request, const QByteArray& body, Rows& rows) {
    // Set on every call, whatever the path: stories made below leave read and starred alone, and
    // the id lists hold those states.
    rows.readFromLists = true;
    const QJsonArray list = QJsonDocument::fromJson(body).array();
    if (request.path.endsWith(QLatin1String("/subscriptions.json"))) {
        for (const QJsonValue& v : list) {
            const QJsonObject o = v.toObject();
            Rows::Feed& feed = rows.feeds[idText(o.value(QLatin1String("feed_id")))];
            feed.id = idText(o.value(QLatin1String("feed_id")));
            feed.title = o.value(QLatin1String("title")).toString();
            // Tests the type, not the length: a null or absent site_url falls back to feed_url,
            // while an empty string is kept.
            feed.url = o.value(QLatin1String("site_url")).isString() ? o.value(QLatin1String("site_url")).toString()
                                                                       : o.value(QLatin1String("feed_url")).toString();
        }
    } else if (request.path.endsWith(QLatin1String("/taggings.json"))) {
        for (const QJsonValue& v : list) {
            const QJsonObject o = v.toObject();
            const QString name = o.value(QLatin1String("name")).toString();
            rows.folders.insert(name);
            // Creates the feed if its subscription has not been read yet; that branch later fills
            // id, title and url and leaves folder alone. With taggings "A" and then "B" for one
            // feed, both names enter folders and the feed ends up in "B".
            rows.feeds[idText(o.value(QLatin1String("feed_id")))].folder = name;
        }
    } else if (request.path.endsWith(QLatin1String("/unread_entries.json")) ||
               request.path.endsWith(QLatin1String("/starred_entries.json"))) {
        // Both lists are plain arrays of ids, so one loop serves them and the path picks the set.
        QSet<QString>& ids = request.path.contains(QLatin1String("unread")) ? rows.unread : rows.starred;
        for (const QJsonValue& v : list)
            ids.insert(idText(v));
    } else if (request.path.endsWith(QLatin1String("/entries.json"))) {
        // The slash in "/entries.json" keeps the id lists out of this branch:
        // "/unread_entries.json" ends in "_entries.json".
        for (const QJsonValue& v : list) {
            const QJsonObject o = v.toObject();
            Rows::Story story;
            story.id = idText(o.value(QLatin1String("id")));
            story.feed = idText(o.value(QLatin1String("feed_id")));
            story.title = o.value(QLatin1String("title")).toString();
            story.url = o.value(QLatin1String("url")).toString();
            story.html = o.value(QLatin1String("content")).toString();
            story.published = isoSeconds(o.value(QLatin1String("published")));
            story.added = isoSeconds(o.value(QLatin1String("created_at")));
            // An entry that comes twice replaces the earlier one under the same id.
            rows.stories.insert(story.id, story);
        }
    }
}

} // namespace

ServiceBench feedbinBench() {
    return {"feedbin", 10, 1,
            [](int count) -> std::unique_ptr<Fakes> {
                auto fakes = std::make_unique<FeedbinFakes>();
                fakes->fake.seed(count, 20261213);
                return fakes;
            },
            [](Account* account, const QList<QUrl>& bases, const QString&) -> std::unique_ptr<Service> {
                return std::make_unique<BenchFeedbinService>(account, bases.value(0));
            },
            [](const QList<QUrl>& bases) {
                UserDefaults::standardUserDefaults().setObject(bases.value(0).toString(), QVFeedbinClient::EndpointKey);
            },
            readFeedbin};
}

} // namespace servicebench
