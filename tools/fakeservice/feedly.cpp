// Feedly on loopback. Signing in runs the real authorization flow: the program opens
// <URL>/v3/auth/auth in the browser, the page signs in as reader@example.com at once and sends the
// browser back to skimlark://feedly/auth with a code, which the program trades for tokens.
//
// SEED.json (every key optional):
//   {
//     "generate": 10000, "seed": 7,           // a generated account of that many entries
//     "tokenLifetime": 3600,                  // seconds an access token lives (renewals follow)
//     "categories": [{"id": "user/u-42/category/tech", "label": "Tech"}],
//     "subscriptions": [{"id": "feed/https://a.example/rss", "title": "A", "website": "https://a.example/",
//                        "categories": ["user/u-42/category/tech"]}],
//     "entries": [{"id": "e1", "feed": "feed/https://a.example/rss", "title": "Hello", "published": 1760000000000,
//                  "html": "<p>Hi</p>", "url": "https://a.example/hello", "read": false, "saved": true}]
//   }
// Without a seed: a small account of three categories, five subscriptions and a dozen entries.
#include "FakeFeedly.h"
#include "FakeServiceRegistry.h"
#include "QVFeedlyClient.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonArray>
#include <cstdio>

namespace {

// Runs a fake Feedly whose contents come from one JSON format in both cases: defaultSeed() writes
// the built-in account as a seed object, and load() reads that or the user's own seed. The start
// lambda builds the fake with the client's own id, secret and redirect URL, loads it, and then
// installs an observer that prints a command for finishing the sign-in by hand. The observer runs
// later on the server's thread, so it shares nothing with start() but a copied path. The returned
// pointer keeps the fake alive.
QJsonObject defaultSeed() {
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // The ids are built once and used both in the subscriptions and in the category list below, so
    // that load() can match the two.
    const QString tech = FakeFeedly::categoryId(QStringLiteral("tech"));
    const QString news = FakeFeedly::categoryId(QStringLiteral("news"));
    const QString must = FakeFeedly::categoryId(QStringLiteral("global.must"));
    // The feeds differ in shape: The Lab sits in two categories, the harbour feed has neither
    // title nor website, and Loose Ends has no website and an empty category list. load() leaves
    // the missing members unset.
    const QJsonArray subscriptions{
        QJsonObject{{"id", "feed/https://lab.example/atom"}, {"title", "The Lab"},
                    {"website", "https://lab.example/"}, {"categories", QJsonArray{tech, must}}},
        QJsonObject{{"id", "feed/https://circuits.example/rss"}, {"title", "Circuits Weekly"},
                    {"website", "https://circuits.example/"}, {"categories", QJsonArray{tech}}},
        QJsonObject{{"id", "feed/https://daily.example/feed"}, {"title", "The Daily Note"},
                    {"website", "https://daily.example/"}, {"categories", QJsonArray{news}}},
        QJsonObject{{"id", "feed/https://www.harbour.example/news.xml"}, {"categories", QJsonArray{news}}},
        QJsonObject{{"id", "feed/https://loose.example/rss"}, {"title", "Loose Ends"},
                    {"categories", QJsonArray{}}},
    };
    QJsonArray entries;
    for (int i = 0; i < 12; ++i) {
        // Deals the entries out in turn: 0, 5 and 10 go to The Lab, 1, 6 and 11 to Circuits
        // Weekly, and the other three feeds get two apiece.
        const QString feed = subscriptions.at(i % subscriptions.size()).toObject().value("id").toString();
        // Ids are padded to two digits, entry-00 to entry-11, so sorting them as text keeps their
        // order. Entries are five hours apart, the last one 55 hours old. The times are
        // milliseconds, which a double holds exactly at this size. Entries 2, 5, 8 and 11 are
        // read; 1, 5 and 9 are saved, so entry 5 is both.
        entries.append(QJsonObject{{"id", QStringLiteral("entry-%1").arg(i, 2, 10, QChar(u'0'))},
                                   {"feed", feed},
                                   {"title", QStringLiteral("Story number %1").arg(i + 1)},
                                   {"published", double(now - qint64(i) * 5 * 3600 * 1000)},
                                   {"html", QStringLiteral("<p>The text of story %1.</p>").arg(i + 1)},
                                   {"url", QStringLiteral("https://stories.example/%1").arg(i + 1)},
                                   {"read", i % 3 == 2},
                                   {"saved", i % 4 == 1}});
    }
    return {{"categories", QJsonArray{QJsonObject{{"id", tech}, {"label", "Tech"}},
                                      QJsonObject{{"id", news}, {"label", "News"}},
                                      QJsonObject{{"id", must}, {"label", "global.must"}}}},
            {"subscriptions", subscriptions},
            {"entries", entries}};
}

void load(FakeFeedly& fake, const QJsonObject& seed) {
    // Tests for the key, not its value: "generate": 0 still calls seed(). A "seed" key without
    // "generate" has no effect.
    if (seed.contains("generate"))
        fake.seed(seed.value("generate").toInt(), quint32(seed.value("seed").toInt(1)));
    // Without the key the fake keeps its own lifetime. A value that is not a whole number is
    // passed on as 0.
    if (seed.contains("tokenLifetime"))
        fake.setTokenLifetime(seed.value("tokenLifetime").toInteger());
    // Subscriptions in the seed name their categories by id alone, while the fake wants id and
    // label together. This map supplies the label, so the categories have to be read first. An id
    // missing from "categories" is still attached, with an empty label.
    QMap<QString, QString> labels;
    for (const QJsonValue& value : seed.value("categories").toArray()) {
        const QJsonObject c = value.toObject();
        labels.insert(c.value("id").toString(), c.value("label").toString());
        fake.addCategory(c.value("id").toString(), c.value("label").toString());
    }
    for (const QJsonValue& value : seed.value("subscriptions").toArray()) {
        const QJsonObject s = value.toObject();
        FakeFeedly::Subscription subscription{s.value("id").toString(), {}, {}, {}};
        // A missing title stays as initialized, while "title": "" assigns an empty string, so a
        // seed can express both cases.
        if (s.contains("title"))
            subscription.title = s.value("title").toString();
        if (s.contains("website"))
            subscription.website = s.value("website").toString();
        for (const QJsonValue& category : s.value("categories").toArray())
            subscription.categories.append({category.toString(), labels.value(category.toString())});
        fake.addSubscription(subscription);
    }
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    for (const QJsonValue& value : seed.value("entries").toArray()) {
        const QJsonObject e = value.toObject();
        FakeFeedly::Entry entry;
        entry.id = e.value("id").toString();
        entry.streamId = e.value("feed").toString();
        entry.title = e.value("title").toString();
        // The times are handed over as found in the JSON, with no conversion or default here, so a
        // seed can also supply odd or missing values.
        entry.published = e.value("published");
        entry.crawled = e.value("crawled");
        // An entry without "updated" takes its published time; "crawled" has no such fallback.
        entry.updated = e.contains("updated") ? e.value("updated") : e.value("published");
        entry.html = e.value("html").toString();
        entry.url = e.value("url").toString();
        entry.read = e.value("read").toBool();
        entry.saved = e.value("saved").toBool();
        // Entries seeded as read count as read at load time; 0 goes with unread ones.
        entry.readAtMs = entry.read ? now : 0;
        fake.addEntry(entry);
    }
}

} // namespace

SKIM_REGISTER_FAKE_SERVICE(
    feedly, "Feedly, signed in through its consent page as reader@example.com",
    [](const QJsonObject& seed, QTextStream& out) -> std::shared_ptr<void> {
        auto fake = std::make_shared<FakeFeedly>(QVFeedlyClient::ClientId, QVFeedlyClient::defaultClientSecret(),
                                                 QVFeedlyClient::redirectURL());
        // Any key replaces the whole built-in account: {"tokenLifetime": 60} alone gives
        // short-lived tokens and no subscriptions or entries.
        load(*fake, seed.isEmpty() ? defaultSeed() : seed);
        // Relative to the executable, not the working directory: from /build/tools/fakeservice it
        // leads to /build/App/skimlark. The ".." parts are removed by cleanPath() when the line is
        // printed.
        const QString program =
            QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QStringLiteral("../../App/skimlark"));
        // Captures the path by value because the observer outlives this call; a reference to
        // program would dangle. It must not use out either, since a QTextStream may not be shared
        // between threads without locking. The single quotes in the printed command keep the shell
        // from acting on the ? and & of the redirect URL.
        fake->setAuthorizationObserver([program](const QUrl& redirect) {
            // The server's thread: one line, flushed, so it interleaves with nothing.
            const QByteArray line = "Consent page opened. If the browser did not hand the code back, run:\n  " +
                                    QDir::cleanPath(program).toLocal8Bit() + " '" + redirect.toEncoded() + "'\n";
            std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
            std::fflush(stdout);
        });
        out << "URL: " << fake->url().toString() << "\n";
        FakeServiceRegistry::printSetting(out, QVFeedlyClient::EndpointKey, fake->url().toString());
        out << "Account: add a Feedly account in Preferences > Accounts. The browser opens "
            << fake->url("/v3/auth/auth").toString()
            << ", which signs in as reader@example.com and sends it back to " << QVFeedlyClient::redirectURL()
            << "?code=...\n"
               "  (Under Xvfb without a browser, start the program with BROWSER='curl -s -o /dev/null' and run\n"
               "  the line printed here when the page is fetched.)\n";
        return fake;
    });
