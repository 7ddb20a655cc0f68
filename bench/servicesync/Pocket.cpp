/*
 * Gives the benchmark its Pocket entry: the fakes an account is served from, a service signed in
 * to them, the settings that lead the client there and the reader the baseline uses. The article
 * fake takes its texts from the list fake, so both serve the same seeded entries. Addresses travel
 * by position: the order of servers() decides which address configure stores under which setting.
 */
#include "FakePocketArticleViewServer.h"
#include "FakePocketServer.h"
#include "PocketService.h"
#include "QVPocketClient.h"
#include "ServiceBench.h"
#include "UserDefaults.h"

#include <QJsonObject>

namespace servicebench {

QString idText(const QJsonValue& value);

namespace {

// Signed in without the keyring: the client is made with the fake's token.
class BenchPocketService : public PocketService {
public:
    using PocketService::PocketService;

protected:
    // Builds the client directly from the settings and the fake's fixed token, so the Error
    // argument is left untouched.
    std::shared_ptr<AFHTTPClient> makeApiClient(Error*) override {
        return QVPocketClient::initWithConsumerKeyAccessToken(QVPocketClient::baseURLSetting(),
                                                              QVPocketClient::consumerKeySetting(),
                                                              FakePocketServer::AccessToken);
    }
};

struct PocketFakes : Fakes {
    std::shared_ptr<FakePocketServer> pocket = std::make_shared<FakePocketServer>();
    FakePocketArticleViewServer view;
    PocketFakes() {
        // The lambda holds its own shared pointer to the list fake, so the text source stays valid
        // for as long as the view server keeps it.
        view.setTextSource([fake = pocket](const QString& url) { return fake->articleFor(url); });
    }
    // The order is part of the contract: index 0 ends up as PocketBaseURL and index 1 as
    // PocketArticleViewBaseURL, and recorded requests name their server by the same index.
    QList<FakeHttpServer*> servers() override { return {&pocket->server(), &view.server()}; }
};

// A list reply is known by its path, an article reply by its "article" key. Articles carry no id,
// so they find their story through idByUrl, which the list branch fills; a text whose address has
// no story yet is passed over.
void readPocket(const FakeHttpRequest& request, const QByteArray& body, Rows& rows) {
    const QJsonObject reply = QJsonDocument::fromJson(body).object();
    if (request.path.endsWith(QLatin1String("/v3/get"))) {
        const QJsonObject list = reply.value(QLatin1String("list")).toObject();
        for (auto it = list.begin(); it != list.end(); ++it) {
            const QJsonObject o = it.value().toObject();
            // Status "2" takes the item out of the rows, so a later page can withdraw what an
            // earlier one added; removing an unknown id does nothing.
            if (o.value(QLatin1String("status")).toString() == QLatin1String("2")) {
                rows.stories.remove(idText(o.value(QLatin1String("item_id"))));
                continue;
            }
            Rows::Story story;
            story.id = idText(o.value(QLatin1String("item_id")));
            story.title = o.value(QLatin1String("resolved_title")).toString();
            story.url = o.value(QLatin1String("resolved_url")).toString();
            // The excerpt stands in as the text until an article reply for the same address
            // replaces it.
            story.html = o.value(QLatin1String("excerpt")).toString();
            // The times are read as JSON strings; one that is absent or not a number becomes 0.
            story.added = o.value(QLatin1String("time_added")).toString().toLongLong();
            story.published = o.value(QLatin1String("time_updated")).toString().toLongLong();
            story.read = o.value(QLatin1String("status")).toString() == QLatin1String("1");
            story.starred = o.value(QLatin1String("favorite")).toString() == QLatin1String("1");
            for (const QString& tag : o.value(QLatin1String("tags")).toObject().keys())
                rows.folders.insert(tag);
            // When two items share a resolved address, the later one read gets the article text.
            rows.idByUrl.insert(story.url, story.id);
            rows.stories.insert(story.id, story);
        }
    } else if (reply.contains(QLatin1String("article"))) {
        const QString url = request.form().queryItemValue(QStringLiteral("url"), QUrl::FullyDecoded);
        const auto story = rows.stories.find(rows.idByUrl.value(url));
        if (story != rows.stories.end())
            story->html = reply.value(QLatin1String("article")).toString();
    }
}

} // namespace

ServiceBench pocketBench() {
    return {"pocket", 2, 5,
            [](int count) -> std::unique_ptr<Fakes> {
                auto fakes = std::make_unique<PocketFakes>();
                fakes->pocket->seed(count, 20261213);
                return fakes;
            },
            [](Account* account, const QList<QUrl>&, const QString&) -> std::unique_ptr<Service> {
                // Addresses and token are not passed on here: the addresses go through the
                // settings written below, and the client takes the fake's constant token.
                return std::make_unique<BenchPocketService>(account);
            },
            [](const QList<QUrl>& bases) {
                UserDefaults& settings = UserDefaults::standardUserDefaults();
                settings.setObject(bases.value(0).toString(), QStringLiteral("PocketBaseURL"));
                settings.setObject(FakePocketServer::ConsumerKey, QStringLiteral("PocketConsumerKey"));
                settings.setObject(bases.value(1).toString(), QStringLiteral("PocketArticleViewBaseURL"));
                settings.setObject(FakePocketArticleViewServer::APIKey, QStringLiteral("PocketArticleViewAPIKey"));
            },
            readPocket};
}

} // namespace servicebench
