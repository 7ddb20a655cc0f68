/*
 * Benches Instapaper sync, whose listings come as lines of form-encoded fields and whose article
 * texts come as plain bodies. The service receives no address or token from the bench: the client
 * takes its address and consumer keys from settings, which must be stored before it is made. The
 * reader merges rather than replaces, because one bookmark can be listed under several folders and
 * its text arrives in a separate reply. Folder and bookmark id are taken from the request
 * parameters where the reply does not state them.
 */
#include "FakeInstapaperServer.h"
#include "InstapaperService.h"
#include "QVInstapaperClient.h"
#include "ServiceBench.h"
#include "UserDefaults.h"

#include <QUrlQuery>

namespace servicebench {

namespace {

// Signed in without the keyring: the client is made with the fake's tokens.
class BenchInstapaperService : public InstapaperService {
public:
    using InstapaperService::InstapaperService;

protected:
    std::shared_ptr<AFHTTPClient> makeApiClient(Error*) override {
        using F = FakeInstapaperServer;
        return QVInstapaperClient::initWithConsumerKeyAccessToken(
            QVInstapaperClient::baseURLSetting(), QVInstapaperClient::consumerKeySetting(),
            QVInstapaperClient::consumerSecretSetting(), F::tokenFor(F::Username), F::tokenSecretFor(F::Username));
    }
};

struct InstapaperFakes : Fakes {
    // Starts empty, so the bookmarks come from the seed() call in instapaperBench().
    FakeInstapaperServer fake{FakeInstapaperServer::Start::Empty};
    QList<FakeHttpServer*> servers() override { return {&fake.server()}; }
};

// The service answers in form-encoded records, one a line.
void readInstapaper(const FakeHttpRequest& request, const QByteArray& body, Rows& rows) {
    const QMap<QString, QString> asked = FakeInstapaperServer::requestParameters(request);
    if (request.path.endsWith(QLatin1String("/bookmarks/get_text"))) {
        // The body is the bare text and does not name its bookmark, so the id comes from the
        // request. Text for a bookmark that has not been listed yet is dropped.
        const auto story = rows.stories.find(asked.value(QStringLiteral("bookmark_id")));
        if (story != rows.stories.end())
            story->html = QString::fromUtf8(body);
        // Leaves here so that the text is not split into lines and searched for records.
        return;
    }
    const QString folder = asked.value(QStringLiteral("folder_id"));
    // The empty piece after a final newline has no type, so it matches neither branch.
    for (const QByteArray& line : body.split('\n')) {
        const QUrlQuery record(QString::fromUtf8(line));
        const QString type = record.queryItemValue(QStringLiteral("type"), QUrl::FullyDecoded);
        if (type == QLatin1String("folder")) {
            rows.folders.insert(record.queryItemValue(QStringLiteral("title"), QUrl::FullyDecoded));
        } else if (type == QLatin1String("bookmark")) {
            const QString id = record.queryItemValue(QStringLiteral("bookmark_id"), QUrl::FullyDecoded);
            // Fetches the story from an earlier listing, if there is one, so the lines below add
            // to it.
            Rows::Story& story = rows.stories[id];
            story.id = id;
            story.url = record.queryItemValue(QStringLiteral("url"), QUrl::FullyDecoded);
            story.title = record.queryItemValue(QStringLiteral("title"), QUrl::FullyDecoded);
            // The description only stands in until there is text; a later listing must not
            // overwrite a fetched article.
            if (story.html.isEmpty())
                story.html = record.queryItemValue(QStringLiteral("description"), QUrl::FullyDecoded);
            story.added = record.queryItemValue(QStringLiteral("time")).toLongLong();
            story.starred = story.starred || record.queryItemValue(QStringLiteral("starred")) == QLatin1String("1");
            // Like starred, this flag only ever turns on: a bookmark seen once under "archive"
            // stays read when another folder lists it.
            story.read = story.read || folder == QLatin1String("archive");
            // The starred listing cuts across folders, so it does not change where a story
            // belongs. Listed under "archive" and then "starred", a bookmark keeps the feed
            // "archive"; otherwise the last folder listed wins.
            story.feed = folder == QLatin1String("starred") ? story.feed : folder;
        }
    }
}

} // namespace

ServiceBench instapaperBench() {
    return {"instapaper", 1, 5,
            [](int count) -> std::unique_ptr<Fakes> {
                auto fakes = std::make_unique<InstapaperFakes>();
                fakes->fake.seed(count, 20261213);
                return fakes;
            },
            [](Account* account, const QList<QUrl>&, const QString&) -> std::unique_ptr<Service> {
                return std::make_unique<BenchInstapaperService>(account);
            },
            [](const QList<QUrl>& bases) {
                UserDefaults& settings = UserDefaults::standardUserDefaults();
                settings.setObject(bases.value(0).toString(), QStringLiteral("InstapaperBaseURL"));
                settings.setObject(FakeInstapaperServer::ConsumerKey, QStringLiteral("InstapaperConsumerKey"));
                settings.setObject(FakeInstapaperServer::ConsumerSecret, QStringLiteral("InstapaperConsumerSecret"));
            },
            readInstapaper};
}

} // namespace servicebench
