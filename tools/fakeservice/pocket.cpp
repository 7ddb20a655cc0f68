// Pocket and its article view on loopback.
//
// SEED.json (optional), one of:
//   {"generate": {"count": 10000, "seed": 7}}   items made by the fake's generator (~2 KB of text each)
//   {"items": [{"item_id": "1", "url": "http://example.org/a", "title": "A", "status": 0,
//               "favorite": true, "tags": ["work"], "html": "<p>Text</p>", "age_minutes": 30}]}
//   status 0 is unread, 1 archived; every field but url may be left out.
// Without one, a dozen items: unread and archived ones, some starred, some tagged, a video.
#include "FakePocketArticleViewServer.h"
#include "FakePocketServer.h"
#include "FakeServiceRegistry.h"

#include <QJsonArray>
#include <QTimer>

namespace {

struct PocketFakes {
    std::shared_ptr<FakePocketServer> pocket = std::make_shared<FakePocketServer>();
    FakePocketArticleViewServer view;
    QTimer watch;
    int seenRequests = 0;
};

void seedFrom(FakePocketServer& pocket, const QJsonObject& seed) {
    if (seed.contains("items")) {
        pocket.clear();
        const qint64 now = pocket.clock();
        int n = 0;
        for (const QJsonValue& value : seed.value("items").toArray()) {
            const QJsonObject o = value.toObject();
            FakePocketServer::Item item;
            item.id = o.value("item_id").toString(QString::number(500000 + n++));
            item.url = o.value("url").toString();
            item.title = o.value("title").toString(item.url);
            item.status = o.value("status").toInt();
            item.favorite = o.value("favorite").toBool();
            for (const QJsonValue& tag : o.value("tags").toArray())
                item.tags.append(tag.toString());
            item.html = o.value("html").toString(QStringLiteral("<p>%1</p>").arg(item.title.toHtmlEscaped()));
            item.timeAdded = now - qint64(o.value("age_minutes").toInt(n)) * 60;
            item.timeUpdated = item.timeAdded;
            pocket.putItem(item);
        }
        return;
    }
    const QJsonObject generate = seed.value("generate").toObject();
    pocket.seed(generate.value("count").toInt(12), quint32(generate.value("seed").toInt(1)));
}

} // namespace

SKIM_REGISTER_FAKE_SERVICE(
    pocket, "Pocket and its article view; the sign-in page approves at once",
    [](const QJsonObject& seed, QTextStream& out) -> std::shared_ptr<void> {
        auto fakes = std::make_shared<PocketFakes>();
        seedFrom(*fakes->pocket, seed);
        fakes->view.setTextSource(
            [pocket = fakes->pocket](const QString& url) { return pocket->articleFor(url); });
        const QString base = fakes->pocket->baseURL().toString();
        out << "URL: " << base << " (article view: " << fakes->view.baseURL().toString() << ")\n";
        out << "Items: " << fakes->pocket->items().size() << "\n";
        FakeServiceRegistry::printSetting(out, QStringLiteral("PocketBaseURL"), base);
        FakeServiceRegistry::printSetting(out, QStringLiteral("PocketWebURL"), base);
        FakeServiceRegistry::printSetting(out, QStringLiteral("PocketConsumerKey"),
                                          FakePocketServer::ConsumerKey);
        FakeServiceRegistry::printSetting(out, QStringLiteral("PocketArticleViewBaseURL"),
                                          fakes->view.baseURL().toString());
        FakeServiceRegistry::printSetting(out, QStringLiteral("PocketArticleViewAPIKey"),
                                          FakePocketArticleViewServer::APIKey);
        out << "Account: add a Pocket account; the program opens the sign-in page, which sends the browser\n"
               "straight back (signed in as "
            << FakePocketServer::Username << ").\n";
        // Without a browser the way back is printed when the program asks for its sign-in.
        QObject::connect(&fakes->watch, &QTimer::timeout, [raw = fakes.get()] {
            const QList<FakeHttpRequest> requests = raw->pocket->requests();
            for (qsizetype i = raw->seenRequests; i < requests.size(); ++i) {
                if (requests[i].path != u"/v3/oauth/request")
                    continue;
                const QString back = FakePocketServer::body(requests[i]).value("redirect_uri").toString();
                QTextStream note(stdout);
                note << "Sign-in asked for. With no browser, finish it with:\n  build/App/skimlark '" << back
                     << "'\n";
            }
            raw->seenRequests = int(requests.size());
        });
        fakes->watch.start(500);
        return fakes;
    });
