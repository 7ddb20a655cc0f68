/*
 * Describes one sync service to the bench: a seeded fake server, a service subclass whose client
 * talks to that fake, and a reader that turns JSON replies into Rows. feedWranglerBench() packs
 * them into a ServiceBench as three callbacks and the reader function. The first address in bases
 * goes both to the service and into the stored endpoint setting. The reader ignores the request
 * and looks in the reply for the arrays it knows, so an absent array means an empty loop.
 */
#include "FakeFeedWrangler.h"
#include "FeedWranglerService.h"
#include "QVFeedWranglerClient.h"
#include "ServiceBench.h"
#include "UserDefaults.h"

#include <QJsonArray>
#include <QJsonObject>

namespace servicebench {

// Stays outside the unnamed namespace: declared inside it, this would name a separate, file-local
// function with no definition.
QString idText(const QJsonValue& value);

namespace {

// Signed in without the keyring: the client is made with the fake's token.
class BenchFeedWranglerService : public FeedWranglerService {
public:
    BenchFeedWranglerService(Account* account, QUrl base) : FeedWranglerService(account), m_base(std::move(base)) {}

protected:
    std::shared_ptr<AFHTTPClient> makeApiClient(Error*) override {
        return std::make_shared<QVFeedWranglerClient>(FakeFeedWrangler::AccessToken, m_base);
    }

private:
    QUrl m_base;
};

struct FeedWranglerFakes : Fakes {
    FakeFeedWrangler fake{QStringLiteral("u@example.com"), QStringLiteral("p"), QStringLiteral("client-key")};
    QList<FakeHttpServer*> servers() override { return {&fake.server()}; }
};

// Items carry their own read and star flags; id pages carry ids only.
void readFeedWrangler(const FakeHttpRequest&, const QByteArray& body, Rows& rows) {
    // A body that is not a JSON object parses to an empty one, so the loops below add nothing.
    const QJsonObject reply = QJsonDocument::fromJson(body).object();
    for (const QJsonValue& v : reply.value(QLatin1String("feed_items")).toArray()) {
        const QJsonObject o = v.toObject();
        // Without this skip, an item that carries an id alone would replace a full story of the
        // same id with blank fields.
        if (!o.contains(QLatin1String("title")))
            continue;
        Rows::Story story;
        story.id = idText(o.value(QLatin1String("feed_item_id")));
        story.feed = idText(o.value(QLatin1String("feed_id")));
        story.title = o.value(QLatin1String("title")).toString();
        story.url = o.value(QLatin1String("url")).toString();
        story.html = o.value(QLatin1String("body")).toString();
        // JSON numbers are read as doubles, which hold whole seconds exactly; a missing field
        // gives 0.
        story.published = qint64(o.value(QLatin1String("published_at")).toDouble());
        story.added = qint64(o.value(QLatin1String("created_at")).toDouble());
        story.read = o.value(QLatin1String("read")).toBool();
        story.starred = o.value(QLatin1String("starred")).toBool();
        rows.stories.insert(story.id, story);
    }
    for (const QJsonValue& v : reply.value(QLatin1String("feeds")).toArray()) {
        const QJsonObject o = v.toObject();
        Rows::Feed& feed = rows.feeds[idText(o.value(QLatin1String("feed_id")))];
        feed.id = idText(o.value(QLatin1String("feed_id")));
        feed.title = o.value(QLatin1String("title")).toString();
        feed.url = o.value(QLatin1String("site_url")).toString();
    }
    for (const QJsonValue& v : reply.value(QLatin1String("streams")).toArray())
        rows.folders.insert(v.toObject().value(QLatin1String("title")).toString());
}

} // namespace

ServiceBench feedWranglerBench() {
    return {"feedwrangler", 9, 1,
            [](int count) -> std::unique_ptr<Fakes> {
                // The local keeps the concrete type because fake is not a member of Fakes;
                // returning it converts to the base pointer.
                auto fakes = std::make_unique<FeedWranglerFakes>();
                fakes->fake.seed(count, 20261213);
                return fakes;
            },
            [](Account* account, const QList<QUrl>& bases, const QString&) -> std::unique_ptr<Service> {
                // value(0) gives an empty QUrl when the list is empty, where indexing would be out
                // of range.
                return std::make_unique<BenchFeedWranglerService>(account, bases.value(0));
            },
            [](const QList<QUrl>& bases) {
                UserDefaults::standardUserDefaults().setObject(bases.value(0).toString(), QVFeedWranglerClient::EndpointKey);
            },
            readFeedWrangler};
}

} // namespace servicebench
