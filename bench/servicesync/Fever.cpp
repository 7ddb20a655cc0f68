/*
 * Benches Fever sync against a fake server and reads the replies into Rows. The reader goes by the
 * items in the request's query, not by its path, and the first match in its chain decides. Groups
 * and their feeds come in one reply, feed details in another, unread and saved ids as
 * comma-separated text, and stories under items. The endpoint is handed straight to the service,
 * so this bench stores no settings.
 */
#include "FakeFever.h"
#include "FeverService.h"
#include "QVFeverClient.h"
#include "ServiceBench.h"

#include <QJsonArray>
#include <QJsonObject>

namespace servicebench {

// Gives the text form of an id that serves as a key in Rows. It has to agree with the pieces cut
// from comma-separated lists, or a feed would not meet its folder.
QString idText(const QJsonValue& value);

namespace {

// The account's client at the fake's endpoint. The account keeps no endpoint of its own, so the
// sync's probe asks nothing: the replayed requests are the same for both sides.
class BenchFeverService : public FeverService {
public:
    BenchFeverService(Account* account, QUrl endpoint) : FeverService(account), m_endpoint(std::move(endpoint)) {}

protected:
    std::shared_ptr<AFHTTPClient> makeApiClient(Error*) override {
        return std::make_shared<QVFeverClient>(m_endpoint, QStringLiteral("u"), QStringLiteral("p"));
    }

private:
    QUrl m_endpoint;
};

struct FeverFakes : Fakes {
    FakeFever fake{QStringLiteral("u"), QStringLiteral("p")};
    QList<FakeHttpServer*> servers() override { return {&fake.server()}; }
};

// Adds the ids in a comma-separated text: "3,7,9" adds three. Splitting an empty text yields one
// empty piece, which the check drops, so an empty list adds nothing.
void addIds(const QJsonValue& text, QSet<QString>& ids) {
    for (const QString& id : text.toString().split(u','))
        if (!id.isEmpty())
            ids.insert(id);
}

void readFever(const FakeHttpRequest& request, const QByteArray& body, Rows& rows) {
    rows.readFromLists = true;
    const QJsonObject reply = QJsonDocument::fromJson(body).object();
    const QUrlQuery& query = request.query;
    // Looks only for the key, so a bare flag without a value matches too.
    if (query.hasQueryItem(QStringLiteral("groups"))) {
        // Maps group id to title for this one reply, since feeds_groups names its groups by id
        // alone. The groups loop must therefore run first.
        QHash<QString, QString> titles;
        for (const QJsonValue& v : reply.value(QLatin1String("groups")).toArray()) {
            const QJsonObject o = v.toObject();
            titles.insert(idText(o.value(QLatin1String("id"))), o.value(QLatin1String("title")).toString());
            rows.folders.insert(o.value(QLatin1String("title")).toString());
        }
        for (const QJsonValue& v : reply.value(QLatin1String("feeds_groups")).toArray()) {
            const QJsonObject o = v.toObject();
            // With group 4 titled "News" and feed_ids "12,15", feeds 12 and 15 both get the folder
            // "News". An id that is not in titles gives an empty name.
            const QString title = titles.value(idText(o.value(QLatin1String("group_id"))));
            for (const QString& feed : o.value(QLatin1String("feed_ids")).toString().split(u','))
                rows.feeds[feed].folder = title;
        }
    } else if (query.hasQueryItem(QStringLiteral("feeds"))) {
        for (const QJsonValue& v : reply.value(QLatin1String("feeds")).toArray()) {
            const QJsonObject o = v.toObject();
            // Finds the entry the groups reply may have made already, so its folder survives while
            // the other fields are filled in.
            Rows::Feed& feed = rows.feeds[idText(o.value(QLatin1String("id")))];
            feed.id = idText(o.value(QLatin1String("id")));
            feed.title = o.value(QLatin1String("title")).toString();
            // A site_url that is not a string, null included, gives way to the feed's own address.
            feed.url = o.value(QLatin1String("site_url")).isString() ? o.value(QLatin1String("site_url")).toString()
                                                                       : o.value(QLatin1String("url")).toString();
        }
    } else if (query.hasQueryItem(QStringLiteral("unread_item_ids"))) {
        addIds(reply.value(QLatin1String("unread_item_ids")), rows.unread);
    } else if (query.hasQueryItem(QStringLiteral("saved_item_ids"))) {
        addIds(reply.value(QLatin1String("saved_item_ids")), rows.starred);
    } else if (query.hasQueryItem(QStringLiteral("items"))) {
        for (const QJsonValue& v : reply.value(QLatin1String("items")).toArray()) {
            const QJsonObject o = v.toObject();
            Rows::Story story;
            story.id = idText(o.value(QLatin1String("id")));
            story.feed = idText(o.value(QLatin1String("feed_id")));
            story.title = o.value(QLatin1String("title")).toString();
            story.url = o.value(QLatin1String("url")).toString();
            story.html = o.value(QLatin1String("html")).toString();
            // The item has a single time, in seconds, which serves as both the published and the
            // added time.
            story.published = story.added = qint64(o.value(QLatin1String("created_on_time")).toDouble());
            rows.stories.insert(story.id, story);
        }
    }
}

} // namespace

ServiceBench feverBench() {
    return {"fever", 8, 1,
            [](int count) -> std::unique_ptr<Fakes> {
                auto fakes = std::make_unique<FeverFakes>();
                fakes->fake.seed(count, 20261213);
                return fakes;
            },
            [](Account* account, const QList<QUrl>& bases, const QString&) -> std::unique_ptr<Service> {
                // The service needs the full endpoint, so the fake's path is resolved against the
                // server's address first.
                return std::make_unique<BenchFeverService>(account, bases.value(0).resolved(QUrl(FakeFever::EndpointPath)));
            },
            {},
            readFever};
}

} // namespace servicebench
