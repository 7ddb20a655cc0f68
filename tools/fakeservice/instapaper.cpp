// The Instapaper fake for the running program.
//
// SEED.json (optional), either a generated account:
//   {"generate": {"count": 10000, "seed": 7}}
// or one written out (every key optional; a bookmark's folder is "unread", "archive" or a folder id):
//   {"folders": [{"id": "300", "title": "Reading", "position": 1}],
//    "bookmarks": [{"id": "501", "url": "https://example.org/a", "title": "A", "description": "...",
//                   "folder": "300", "starred": true, "progress": 0.4, "text": "<p>...</p>"}]}
// Without one the account holds two folders and a handful of bookmarks, some starred or archived.
#include "FakeInstapaperServer.h"
#include "FakeServiceRegistry.h"

#include <QDateTime>
#include <QJsonArray>

namespace {

// Fills an Instapaper fake with an account and registers the function that starts it. That
// function picks one source: a non-empty "generate" object goes to the fake's own generator, any
// other non-empty seed is read as written-out folders and bookmarks, and an empty seed gives the
// small sample account. It then prints the address, settings and sign-in, and returns the fake as
// a shared pointer, whose holder keeps the fake alive.
void seedFromJson(FakeInstapaperServer& fake, const QJsonObject& seed) {
    for (const QJsonValue& value : seed.value(QStringLiteral("folders")).toArray()) {
        const QJsonObject o = value.toObject();
        fake.addFolder({o.value(QStringLiteral("id")).toString(), o.value(QStringLiteral("title")).toString(),
                        o.value(QStringLiteral("position")).toInt()});
    }
    // The clock is read once for the whole list, so the ages of the bookmarks differ by exact
    // steps however long the loop takes.
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    int order = 0;
    for (const QJsonValue& value : seed.value(QStringLiteral("bookmarks")).toArray()) {
        const QJsonObject o = value.toObject();
        FakeInstapaperServer::Bookmark b;
        b.id = o.value(QStringLiteral("id")).toString();
        b.url = o.value(QStringLiteral("url")).toString();
        // The address must be read before this line, because it stands in for a title that is
        // missing or not a string. A title given as "" stays empty.
        b.title = o.value(QStringLiteral("title")).toString(b.url);
        b.description = o.value(QStringLiteral("description")).toString();
        b.folder = o.value(QStringLiteral("folder")).toString(QStringLiteral("unread"));
        b.starred = o.value(QStringLiteral("starred")).toBool();
        b.progress = o.value(QStringLiteral("progress")).toDouble();
        b.progressTimestamp = b.progress > 0 ? now : 0;
        b.text = o.value(QStringLiteral("text")).toString();
        // The counter is raised before use, so the first bookmark is 600 seconds old, the second
        // 1200, and the seed lists the newest first. The starred time is filled in even for
        // bookmarks without a star.
        b.time = b.starredTime = now - 600 * ++order;
        fake.addBookmark(b);
    }
}

void seedSmallAccount(FakeInstapaperServer& fake) {
    // The folder is added without an id, and the string that comes back is what the samples below
    // store as their folder. Both folders therefore have to exist before the list is built.
    const QString reading = fake.addFolder({{}, QStringLiteral("Reading list"), 1});
    const QString recipes = fake.addFolder({{}, QStringLiteral("Recipes"), 2});
    struct Sample {
        const char* title;
        QString folder;
        bool starred;
        double progress;
    };
    const QList<Sample> samples{
        {"How tides shape the coastline", QStringLiteral("unread"), true, 0},
        {"A field guide to winter birds", QStringLiteral("unread"), false, 0.35},
        {"The quiet history of the pencil", QStringLiteral("unread"), false, 0},
        {"Why bridges hum in the wind", QStringLiteral("archive"), true, 1},
        {"Notes on slow travel", QStringLiteral("archive"), false, 0.8},
        {"Reading old maps", reading, false, 0},
        {"Long-form essays worth a weekend", reading, true, 0.1},
        {"Sourdough without the fuss", recipes, false, 0},
    };
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    int order = 0;
    for (const Sample& s : samples) {
        FakeInstapaperServer::Bookmark b;
        b.title = QString::fromUtf8(s.title);
        // The counter moves on here, and the time below uses the same value: sample 1 gets
        // articles/1 and is one hour old, sample 8 gets articles/8 and is eight hours old.
        b.url = QStringLiteral("https://example.org/articles/%1").arg(++order);
        b.description = QStringLiteral("A sample article saved for later.");
        b.folder = s.folder;
        b.starred = s.starred;
        b.progress = s.progress;
        b.progressTimestamp = s.progress > 0 ? now - 60 : 0;
        b.time = b.starredTime = now - 3600 * order;
        // Passing all three texts in one arg() call fills the places in a single pass, so a title
        // that itself contained "%2" would not be replaced again.
        b.text = QStringLiteral("<html><body><h1>%1</h1><p>%2</p><p>%3</p></body></html>")
                     .arg(b.title, b.description,
                          QStringLiteral("This text comes from the fake's get_text, not from the preview."));
        fake.addBookmark(b);
    }
}

} // namespace

SKIM_REGISTER_FAKE_SERVICE(
    instapaper, "Instapaper, signed in as reader@example.org",
    [](const QJsonObject& seed, QTextStream& out) -> std::shared_ptr<void> {
        auto fake = std::make_shared<FakeInstapaperServer>(FakeInstapaperServer::Start::Empty);
        const QJsonObject generate = seed.value(QStringLiteral("generate")).toObject();
        // A filled "generate" wins over folders and bookmarks in the same seed, which are then not
        // read. An empty one, as in {"generate": {}}, still makes the seed non-empty, so it
        // reaches seedFromJson and leaves an account without folders or bookmarks.
        if (!generate.isEmpty())
            fake->seed(generate.value(QStringLiteral("count")).toInt(10000),
                       quint32(generate.value(QStringLiteral("seed")).toInt(1)));
        else if (!seed.isEmpty())
            seedFromJson(*fake, seed);
        else
            seedSmallAccount(*fake);
        const QString base = fake->baseURL().toString();
        out << "URL: " << base << "\n";
        FakeServiceRegistry::printSetting(out, QStringLiteral("InstapaperBaseURL"), base);
        out << "  InstapaperConsumerKey=" << FakeInstapaperServer::ConsumerKey << "\n"
            << "  InstapaperConsumerSecret=" << FakeInstapaperServer::ConsumerSecret << "\n";
        out << "Account: add an Instapaper account with user name " << FakeInstapaperServer::Username
            << " and password " << FakeInstapaperServer::Password << "\n"
            << "  (the sign-in stores the access token as the account's \"#token\" keychain item and its\n"
            << "  secret as the account's keychain item; the fake accepts only the pair it hands out)\n"
            << "Holds " << fake->bookmarks().size() << " bookmarks in Unread, Archives and "
            << fake->folders().size() << " folders of its own.\n";
        return fake;
    });
