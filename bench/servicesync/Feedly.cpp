/*
 * Benches Feedly sync: the fake issues an access token, the service is built with it, and the
 * replies are read into Rows. Unlike a service that is handed its address, this one gets only the
 * token, and the address and client secret go through UserDefaults, so those settings must be in
 * place when the client needs them. The reader chooses by exact request path. Unread and saved ids
 * come from one path and are told apart by the stream asked for, while the story bodies come from
 * another.
 */
#include "FakeFeedly.h"
#include "FeedlyService.h"
#include "QVFeedlyClient.h"
#include "ServiceBench.h"
#include "UserDefaults.h"

#include <QJsonArray>
#include <QJsonObject>

namespace servicebench {

namespace {

// Shared by both sides: the fake is built with it and the settings callback stores it, so the two
// agree.
const QString ClientSecret = QStringLiteral("QWX7PL3RZ9NKTV4MBYCS2HDJ");

// Signed in without the keyring: the client is made with the token the fake issued.
class BenchFeedlyService : public FeedlyService {
public:
    BenchFeedlyService(Account* account, QString token) : FeedlyService(account), m_token(std::move(token)) {}

protected:
    std::shared_ptr<AFHTTPClient> makeApiClient(Error*) override {
        // The expiry lies thirty days after the moment of the call, so the token does not reach
        // its end during a run.
        return std::make_shared<QVFeedlyClient>(QVFeedlyClient::defaultClientSecret(), m_token, FakeFeedly::RefreshToken,
                                                QDateTime::currentDateTimeUtc().addDays(30));
    }

private:
    QString m_token;
};

struct FeedlyFakes : Fakes {
    FakeFeedly fake{QVFeedlyClient::ClientId, ClientSecret, QVFeedlyClient::redirectURL()};
    QList<FakeHttpServer*> servers() override { return {&fake.server()}; }
};

void readFeedly(const FakeHttpRequest& request, const QByteArray& body, Rows& rows) {
    rows.readFromLists = true;
    // Kept as a document because the shapes differ: the id reply is an object and the others are
    // arrays. Asking for the wrong shape gives an empty one.
    const QJsonDocument reply = QJsonDocument::fromJson(body);
    if (request.path == QLatin1String("/v3/categories")) {
        for (const QJsonValue& v : reply.array())
            rows.folders.insert(v.toObject().value(QLatin1String("label")).toString());
    } else if (request.path == QLatin1String("/v3/subscriptions")) {
        for (const QJsonValue& v : reply.array()) {
            const QJsonObject o = v.toObject();
            Rows::Feed& feed = rows.feeds[o.value(QLatin1String("id")).toString()];
            feed.id = o.value(QLatin1String("id")).toString();
            feed.title = o.value(QLatin1String("title")).toString();
            feed.url = o.value(QLatin1String("website")).toString();
            const QJsonArray categories = o.value(QLatin1String("categories")).toArray();
            // Only the first category counts: a feed in "Tech" and "News", in that order, gets
            // "Tech". A feed with none keeps the folder value it has.
            if (!categories.isEmpty())
                feed.folder = categories.first().toObject().value(QLatin1String("label")).toString();
        }
    } else if (request.path == QLatin1String("/v3/streams/ids")) {
        // Decoded in full because the tests below look for slashes, which may arrive as %2F.
        const QString stream = request.query.queryItemValue(QStringLiteral("streamId"), QUrl::FullyDecoded);
        // Compares endings because the text before them is not fixed. A stream with neither ending
        // gives a null pointer, and its ids are skipped.
        QSet<QString>* ids = stream.endsWith(QLatin1String("category/global.all")) ? &rows.unread
                             : stream.endsWith(QLatin1String("tag/global.saved")) ? &rows.starred
                                                                                   : nullptr;
        if (ids)
            for (const QJsonValue& v : reply.object().value(QLatin1String("ids")).toArray())
                ids->insert(v.toString());
    } else if (request.path == QLatin1String("/v3/entries/.mget")) {
        for (const QJsonValue& v : reply.array()) {
            const QJsonObject o = v.toObject();
            Rows::Story story;
            story.id = o.value(QLatin1String("id")).toString();
            story.feed = o.value(QLatin1String("origin")).toObject().value(QLatin1String("streamId")).toString();
            story.title = o.value(QLatin1String("title")).toString();
            // An entry with no alternate link ends with an empty url: each step of the chain turns
            // a missing value into an empty one.
            story.url = o.value(QLatin1String("alternate")).toArray().first().toObject().value(QLatin1String("href")).toString();
            story.html = o.value(QLatin1String("content")).toObject().value(QLatin1String("content")).toString();
            // Milliseconds become whole seconds: 1700000000123 gives 1700000000. The cast comes
            // before the division, so the fraction is dropped by integer arithmetic.
            story.published = qint64(o.value(QLatin1String("published")).toDouble()) / 1000;
            story.added = qint64(o.value(QLatin1String("crawled")).toDouble()) / 1000;
            rows.stories.insert(story.id, story);
        }
    }
}

} // namespace

ServiceBench feedlyBench() {
    return {"feedly", 11, 1,
            [](int count) -> std::unique_ptr<Fakes> {
                auto fakes = std::make_unique<FeedlyFakes>();
                fakes->fake.seed(count, 20261213);
                // Kept in the base struct, where it can be reached without knowing FeedlyFakes;
                // the service callback takes the token as its last argument.
                fakes->token = fakes->fake.issueAccessToken();
                return fakes;
            },
            [](Account* account, const QList<QUrl>&, const QString& token) -> std::unique_ptr<Service> {
                return std::make_unique<BenchFeedlyService>(account, token);
            },
            [](const QList<QUrl>& bases) {
                UserDefaults& settings = UserDefaults::standardUserDefaults();
                settings.setObject(bases.value(0).toString(), QVFeedlyClient::EndpointKey);
                settings.setObject(ClientSecret, QVFeedlyClient::ClientSecretKey);
            },
            readFeedly};
}

} // namespace servicebench
