/*
 * Benches Pinboard sync, which uses two fakes: one for the bookmarks and a Mercury server for
 * article text. A bookmark listing creates the stories, and later text replies fill in their html.
 * The two are joined by address, since a text request names a url and not a bookmark hash, so the
 * listing has to be read first. Read state and tags come with each bookmark.
 */
#include "FakeMercuryServer.h"
#include "FakePinboardServer.h"
#include "PinboardService.h"
#include "QVPinboardClient.h"
#include "ServiceBench.h"
#include "UserDefaults.h"

#include <QJsonArray>
#include <QJsonObject>

namespace servicebench {

namespace {

// Signed in without the keyring: the client is made with the fake's token.
class BenchPinboardService : public PinboardService {
public:
    BenchPinboardService(Account* account, QUrl base) : PinboardService(account), m_base(std::move(base)) {}

protected:
    std::shared_ptr<AFHTTPClient> makeApiClient(Error*) override {
        return QVPinboardClient::initWithUsernameApiToken(m_base, FakePinboardServer::Username,
                                                          FakePinboardServer::Token);
    }

private:
    QUrl m_base;
};

struct PinboardFakes : Fakes {
    FakePinboardServer pinboard;
    FakeMercuryServer mercury;
    // Set in the constructor, so it holds before seeding and before any request.
    PinboardFakes() { mercury.setGeneratedTextSize(2000); }
    // The order matters: the callbacks below take the first address as Pinboard's and the second
    // as Mercury's.
    QList<FakeHttpServer*> servers() override { return {&pinboard.server(), &mercury.server()}; }
};

void readPinboard(const FakeHttpRequest& request, const QByteArray& body, Rows& rows) {
    const QJsonDocument reply = QJsonDocument::fromJson(body);
    if (request.path.endsWith(QLatin1String("/posts/all"))) {
        for (const QJsonValue& v : reply.array()) {
            const QJsonObject o = v.toObject();
            Rows::Story story;
            story.id = o.value(QLatin1String("hash")).toString();
            story.url = o.value(QLatin1String("href")).toString();
            story.title = o.value(QLatin1String("description")).toString();
            story.html = o.value(QLatin1String("extended")).toString();
            // The time is ISO text; with a trailing Z, Qt reads it as UTC.
            story.added = QDateTime::fromString(o.value(QLatin1String("time")).toString(), Qt::ISODate).toSecsSinceEpoch();
            // The flag is turned round: "yes" means unread, and any other value, or none, counts
            // as read.
            story.read = o.value(QLatin1String("toread")).toString() != QLatin1String("yes");
            // Tags serve as folders. Runs of spaces leave no empty names, and lower case makes
            // "News" and "news" the same folder.
            for (const QString& tag : o.value(QLatin1String("tags")).toString().split(u' ', Qt::SkipEmptyParts))
                rows.folders.insert(tag.toLower());
            // Lets the branch below find a story from the url of a text request.
            rows.idByUrl.insert(story.url, story.id);
            rows.stories.insert(story.id, story);
        }
    } else if (reply.isObject() && reply.object().contains(QLatin1String("content"))) {
        // Text replies are known by their content field, not by their path. The address is decoded
        // in full so that it equals the href stored above.
        const QString url = request.query.queryItemValue(QStringLiteral("url"), QUrl::FullyDecoded);
        // Text for an address that was never listed finds no story and is ignored.
        const auto story = rows.stories.find(rows.idByUrl.value(url));
        if (story != rows.stories.end())
            story->html = reply.object().value(QLatin1String("content")).toString();
    }
}

} // namespace

ServiceBench pinboardBench() {
    return {"pinboard", 4, 1,
            [](int count) -> std::unique_ptr<Fakes> {
                auto fakes = std::make_unique<PinboardFakes>();
                fakes->pinboard.seed(count, 20261213);
                return fakes;
            },
            [](Account* account, const QList<QUrl>& bases, const QString&) -> std::unique_ptr<Service> {
                return std::make_unique<BenchPinboardService>(account, bases.value(0));
            },
            [](const QList<QUrl>& bases) {
                // Both servers need an address here, because the service is given only the first.
                UserDefaults& settings = UserDefaults::standardUserDefaults();
                settings.setObject(bases.value(0).toString(), QStringLiteral("PinboardBaseURL"));
                settings.setObject(bases.value(1).toString(), QStringLiteral("MercuryBaseURL"));
                settings.setObject(FakeMercuryServer::APIKey, QStringLiteral("MercuryAPIKey"));
            },
            readPinboard};
}

} // namespace servicebench
