#include "Clock.h"
#include "Content.h"
#include "Feed.h"
#include "FeedStory.h"
#include "ModelFixture.h"
#include "RSSEntry.h"

#include <QJsonDocument>
#include <QtTest>

namespace {

const QDateTime Now = QDateTime::fromString("2026-06-01T12:00:00Z", Qt::ISODate);
const QDateTime Past = QDateTime::fromString("2026-01-02T03:04:05Z", Qt::ISODate);

QVariant fromJson(const QByteArray& json) {
    return json.isEmpty() ? QVariant() : QJsonDocument::fromJson(json).toVariant();
}

QString text(const QVariant& v) {
    if (!v.isValid() || v.isNull())
        return "<nil>";
    if (v.metaType().id() == QMetaType::QDateTime)
        return v.toDateTime().toUTC().toString(Qt::ISODate);
    return v.toString();
}

QStringList titles(const QList<ManagedObject*>& objects) {
    QStringList out;
    for (ManagedObject* o : objects)
        out.append(o->valueForKey("title").toString());
    out.sort();
    return out;
}

} // namespace

class TestFeedStory : public QObject {
    Q_OBJECT
private slots:
    void init() { Clock::setNow(Now); }
    void cleanup() { Clock::setNow({}); }
    void validators_data();
    void validators();
    void rssValidator();
    void mappings_data();
    void mappings();
    void dateRule_data();
    void dateRule();
    void booleans_data();
    void booleans();
    void unreadCountMovesByOne();
    void foldersFollowTheFeed_data();
    void foldersFollowTheFeed();
};

void TestFeedStory::validators_data() {
    QTest::addColumn<QString>("service");
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("valid");
    QTest::newRow("Fever number id") << "fever" << QByteArray(R"({"id": 42})") << true;
    QTest::newRow("Fever empty id") << "fever" << QByteArray(R"({"id": ""})") << false;
    QTest::newRow("Fever no id") << "fever" << QByteArray(R"({"title": "x"})") << false;
    QTest::newRow("Fever array id") << "fever" << QByteArray(R"({"id": [1]})") << false;
    QTest::newRow("Fever nil item") << "fever" << QByteArray() << false;
    QTest::newRow("NewsBlur") << "newsblur" << QByteArray(R"({"id": "a:b"})") << true;
    QTest::newRow("NewsBlur null id") << "newsblur" << QByteArray(R"({"id": null})") << false;
    QTest::newRow("Feed Wrangler zero id") << "feedwrangler" << QByteArray(R"({"feed_item_id": 0})") << true;
    QTest::newRow("Feed Wrangler wrong key") << "feedwrangler" << QByteArray(R"({"id": 3})") << false;
    QTest::newRow("Feedbin") << "feedbin" << QByteArray(R"({"id": 7})") << true;
    QTest::newRow("Feedbin object id") << "feedbin" << QByteArray(R"({"id": {"a": 1}})") << false;
    QTest::newRow("Feedly") << "feedly" << QByteArray(R"({"id": "x/y"})") << true;
    QTest::newRow("Feedly empty") << "feedly" << QByteArray(R"({"id": ""})") << false;
    QTest::newRow("not a dictionary") << "feedly" << QByteArray(R"(["id"])") << false;
}

void TestFeedStory::validators() {
    QFETCH(QString, service);
    QFETCH(QByteArray, json);
    QFETCH(bool, valid);
    const QVariant item = fromJson(json);
    const QHash<QString, bool (*)(const QVariant&)> validator{
        {"fever", &FeedStory::isValidForFeverMapping},
        {"newsblur", &FeedStory::isValidForNewsBlurMapping},
        {"feedwrangler", &FeedStory::isValidForFeedWranglerMapping},
        {"feedbin", &FeedStory::isValidForFeedbinMapping},
        {"feedly", &FeedStory::isValidForFeedlyMapping}};
    QCOMPARE(validator.value(service)(item), valid);
}

void TestFeedStory::rssValidator() {
    RSSEntry entry;
    QVERIFY(!FeedStory::isValidForRSSEntryMapping(nullptr));
    QVERIFY(!FeedStory::isValidForRSSEntryMapping(&entry));
    entry.setUrl("");
    QVERIFY(!FeedStory::isValidForRSSEntryMapping(&entry));
    entry.setUrl("http://a.example/1");
    QVERIFY(FeedStory::isValidForRSSEntryMapping(&entry));
}

void TestFeedStory::mappings_data() {
    QTest::addColumn<int>("type");
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QVariantMap>("expected"); // attribute -> text ("<nil>" for none); "html" the body
    QTest::newRow("NewsBlur")
        << 6
        << QByteArray(R"({"id": "nb1", "story_title": "T", "story_hash": "h:1", "story_content": "<p>c</p>",
              "story_permalink": "http://s/1", "permalink": "http://p/1", "story_authors": "Ann"})")
        << QVariantMap{{"title", "T"},           {"bookmark_id", "nb1"},  {"bookmark_hash", "h:1"},
                       {"html", "<p>c</p>"},     {"url", "http://s/1"},   {"permalink", "http://p/1"},
                       {"author", "Ann"},        {"is_archived", "true"}, {"is_favorited", "true"},
                       {"date_updated", "<nil>"}};
    QTest::newRow("NewsBlur authors list")
        << 6 << QByteArray(R"({"id": 5, "story_authors": ["Ann", "Bo"], "story_title": 12})")
        << QVariantMap{
               {"bookmark_id", "5"}, {"author", "<nil>"}, {"title", "12"}, {"bookmark_hash", "<nil>"}};
    QTest::newRow("Fever")
        << 8
        << QByteArray(R"({"id": 42, "title": "F", "html": "<b>x</b>", "url": "http://f/42", "author": "Bo",
              "is_read": 1, "is_saved": "0"})")
        << QVariantMap{{"title", "F"},       {"bookmark_id", "42"},   {"bookmark_hash", "42"},
                       {"html", "<b>x</b>"}, {"url", "http://f/42"},  {"permalink", "http://f/42"},
                       {"author", "Bo"},     {"is_archived", "true"}, {"is_favorited", "false"}};
    QTest::newRow("Feed Wrangler")
        << 9 << QByteArray(R"({"feed_item_id": 7, "title": "W", "body": "<i>w</i>", "url": "http://w/7",
              "author": "Cy", "created_at": 1700000000, "read": "true", "starred": false})")
        << QVariantMap{{"title", "W"},
                       {"bookmark_id", "7"},
                       {"bookmark_hash", "7"},
                       {"html", "<i>w</i>"},
                       {"url", "http://w/7"},
                       {"permalink", "http://w/7"},
                       {"author", "Cy"},
                       {"is_archived", "true"},
                       {"is_favorited", "false"},
                       {"date_updated", "2023-11-14T22:13:20Z"}};
    QTest::newRow("Feed Wrangler url that is not text")
        << 9 << QByteArray(R"({"feed_item_id": "8", "url": 123, "starred": "Yes"})")
        << QVariantMap{{"url", "<nil>"}, {"permalink", "<nil>"}, {"is_favorited", "true"}};
    QTest::newRow("Feedbin")
        << 10 << QByteArray(R"({"id": 99, "title": "B", "content": "<p>b</p>", "url": "http://b/99",
               "author": null, "created_at": "2026-01-01T10:00:00.000000Z"})")
        << QVariantMap{{"title", "B"},          {"bookmark_id", "99"},
                       {"bookmark_hash", "99"}, {"html", "<p>b</p>"},
                       {"url", "http://b/99"},  {"permalink", "http://b/99"},
                       {"author", "<nil>"},     {"date_updated", "2026-01-01T10:00:00Z"}};
    QTest::newRow("Feedbin date that does not parse stores nil")
        << 10 << QByteArray(R"({"id": 100, "created_at": "yesterday", "content": null})")
        << QVariantMap{{"date_updated", "<nil>"}, {"html", "<nil>"}};
    QTest::newRow("Feedly summary and the last text/html link")
        << 11
        << QByteArray(R"({"id": "fl/1", "title": "L", "summary": {"content": "<p>s</p>"}, "author": "Di",
               "alternate": [{"type": "text/html", "href": "http://l/1"}, {"type": "TEXT/HTML", "href": "http://l/2"},
                             {"type": "image/png", "href": "http://l/p.png"}, {"type": "text/html"}],
               "updated": 1767225600000})")
        << QVariantMap{{"title", "L"},
                       {"bookmark_id", "fl/1"},
                       {"bookmark_hash", "fl/1"},
                       {"html", "<p>s</p>"},
                       {"url", "http://l/2"},
                       {"permalink", "http://l/2"},
                       {"author", "Di"},
                       {"date_updated", "2026-01-01T00:00:00Z"}};
    QTest::newRow("Feedly content wins over summary")
        << 11
        << QByteArray(
               R"({"id": "fl/2", "content": {"content": "<p>c</p>"}, "summary": {"content": "<p>s</p>"},
               "alternate": "http://l/x"})")
        << QVariantMap{{"html", "<p>c</p>"}, {"url", "<nil>"}, {"permalink", "<nil>"}};
    QTest::newRow("Feedly without text keeps the html")
        << 11 << QByteArray(R"({"id": "fl/3", "content": {"content": ""}})")
        << QVariantMap{{"html", "<p>before</p>"}};
}

void TestFeedStory::mappings() {
    QFETCH(int, type);
    QFETCH(QByteArray, json);
    QFETCH(QVariantMap, expected);
    ModelFixture f;
    Account* a = f.account(type, "user");
    auto* feed = f.main->insertNewObject<Feed>(Feed::EntityName);
    a->addToMany("folders", feed);
    auto* story = f.main->insertNewObject<FeedStory>(FeedStory::EntityName);
    story->setToOne("account", a);
    story->setFeed(feed);
    story->setHtml("<p>before</p>");
    const QVariantMap item = fromJson(json).toMap();
    switch (type) {
    case 6:
        story->mapFromNewsBlurDictionary(item, Past, true, true);
        break;
    case 8:
        story->mapFromFeverDictionary(item, Past);
        break;
    case 9:
        story->mapFromFeedWranglerDictionary(item, Past);
        break;
    case 10:
        story->mapFromFeedbinDictionary(item, Past);
        break;
    case 11:
        story->mapFromFeedlyDictionary(item, Past);
        break;
    }
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        const QString actual =
            it.key() == "html" ? text(story->valueForKey("html")) : text(story->valueForKey(it.key()));
        QVERIFY2(actual == it.value().toString(),
                 qPrintable(QString("%1: %2, expected %3").arg(it.key(), actual, it.value().toString())));
    }
    QCOMPARE(story->date_added(), Past);
    // Feed services store the preview of the mapped HTML.
    QCOMPARE(story->preview_text(), Bookmark::previewTextFromHtml(story->html()));
    QVERIFY(f.main->save());
}

void TestFeedStory::dateRule_data() {
    QTest::addColumn<QDateTime>("date");
    QTest::addColumn<QDateTime>("stored");
    QTest::newRow("past kept") << Past << Past;
    QTest::newRow("tomorrow becomes now") << Now.addDays(1) << Now;
    QTest::newRow("a second ahead becomes now") << Now.addSecs(1) << Now;
    QTest::newRow("none becomes now (feed entries)") << QDateTime() << Now;
}

void TestFeedStory::dateRule() {
    QFETCH(QDateTime, date);
    QFETCH(QDateTime, stored);
    ModelFixture f;
    Account* a = f.account(7);
    auto* story = f.main->insertNewObject<FeedStory>(FeedStory::EntityName);
    story->setToOne("account", a);
    RSSEntry entry;
    entry.setUrl("http://a.example/1");
    entry.setDate(date);
    entry.setSummary("<p>s</p>");
    entry.setContent("");
    story->mapFromRSSEntry(entry);
    QCOMPARE(story->date_added(), stored);
    QCOMPARE(story->bookmark_id(), QString("http://a.example/1"));
    QCOMPARE(story->html(), QString("<p>s</p>"));
    if (date.isValid()) {
        auto* fever = f.main->insertNewObject<FeedStory>(FeedStory::EntityName);
        fever->setToOne("account", a);
        fever->mapFromFeverDictionary({{"id", 1}}, date);
        QCOMPARE(fever->date_added(), stored);
    }
}

void TestFeedStory::booleans_data() {
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<bool>("truth");
    QTest::newRow("zero") << QVariant(0) << false;
    QTest::newRow("two") << QVariant(2) << true;
    QTest::newRow("half") << QVariant(0.5) << true;
    QTest::newRow("bool") << QVariant(true) << true;
    QTest::newRow("blank sign zeros digit") << QVariant(" +007") << true;
    QTest::newRow("zeros only") << QVariant("00") << false;
    QTest::newRow("yes") << QVariant("yes") << true;
    QTest::newRow("True") << QVariant("True") << true;
    QTest::newRow("no") << QVariant("no") << false;
    QTest::newRow("false") << QVariant("false") << false;
    QTest::newRow("hex is not a number") << QVariant("0x1") << false;
    QTest::newRow("empty") << QVariant("") << false;
    QTest::newRow("nil") << QVariant() << false;
    QTest::newRow("list") << QVariant(QVariantList{1}) << false;
}

void TestFeedStory::booleans() {
    QFETCH(QVariant, value);
    QFETCH(bool, truth);
    QCOMPARE(FeedStory::boolValue(value), truth);
}

void TestFeedStory::unreadCountMovesByOne() {
    ModelFixture f;
    Account* a = f.account(7);
    auto* feed = f.main->insertNewObject<Feed>(Feed::EntityName);
    a->addToMany("folders", feed);
    QCOMPARE(feed->bookmarkCount(), 0);
    QList<FeedStory*> stories;
    for (int i = 0; i < 3; ++i) {
        auto* s = f.main->insertNewObject<FeedStory>(FeedStory::EntityName);
        s->setToOne("account", a);
        s->setFeed(feed);
        RSSEntry e;
        e.setUrl(QString("http://a.example/%1").arg(i));
        s->mapFromRSSEntry(e);
        stories.append(s);
    }
    // Each new unread story counted once.
    QCOMPARE(feed->bookmarkCount(), 3);
    QVERIFY(f.main->save());
    int announced = 0;
    f.main->observerRegistry().addObserver(feed, "bookmarkCount",
                                           [&](const KeyValueChange&) { ++announced; });
    stories[0]->setIs_archived(true);
    QCOMPARE(feed->bookmarkCount(), 2);
    QCOMPARE(feed->valueForKey("bookmarkCount").toLongLong(), 2);
    QVERIFY(announced > 0);
    stories[1]->setIs_archived(true);
    stories[2]->setIs_archived(true);
    QCOMPARE(feed->bookmarkCount(), 0);
    // Never below zero.
    stories[2]->setIs_archived(true);
    QCOMPARE(feed->bookmarkCount(), 0);
    stories[0]->setIs_archived(false);
    QCOMPARE(feed->bookmarkCount(), 1);
    UserDefaults::standardUserDefaults().setInteger(1, "BookmarkCountDisplayIndex");
    QCOMPARE(feed->valueForKey("badgeValue").toString(), QString("1"));

    // The shared count is what a fresh read (another context, after a rebuild) starts from.
    qint64 shared = -1;
    Account::unreadFeedCounts(f.main.get(), [&](QList<QVariantMap>& counts) {
        for (const QVariantMap& c : counts)
            if (c.value("feed").value<ManagedObjectID>() == feed->objectID())
                shared = c.value("bookmarkCount").toLongLong();
    });
    QCOMPARE(shared, 1);
    QVERIFY(f.main->save());
    Account::dropUnreadFeedCounts();
    feed->refresh();
    QCOMPARE(feed->bookmarkCount(), 1);
}

void TestFeedStory::foldersFollowTheFeed_data() {
    // Steps: "feed <name>" links the story to a feed ("feed -" to none); "folders <feed> <a,b>"
    // sets that feed's folders; "+<feed> <a>" and "-<feed> <a>" add and remove one folder.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("folders");
    QTest::newRow("joins its feed's folders") << QStringList{"feed f1"} << QStringList{"A"};
    QTest::newRow("moves to a feed in B and C") << QStringList{"feed f1", "feed f2"} << QStringList{"B", "C"};
    QTest::newRow("feed folders replaced")
        << QStringList{"feed f2", "folders f2 C,D"} << QStringList{"C", "D"};
    QTest::newRow("feed folders emptied") << QStringList{"feed f2", "folders f2 -"} << QStringList{};
    QTest::newRow("one added, one removed")
        << QStringList{"feed f2", "+f2 D", "-f2 B"} << QStringList{"C", "D"};
    QTest::newRow("folders of another feed do not touch it")
        << QStringList{"feed f1", "folders f2 D"} << QStringList{"A"};
    QTest::newRow("unlinked keeps what it had") << QStringList{"feed f1", "feed -"} << QStringList{"A"};
}

void TestFeedStory::foldersFollowTheFeed() {
    QFETCH(QStringList, steps);
    QFETCH(QStringList, folders);
    ModelFixture f;
    Account* a = f.account(7);
    QHash<QString, FeedFolder*> folder;
    for (const char* name : {"A", "B", "C", "D"}) {
        folder[name] = a->addFeedFolderWithTitle(name, 0, "feed-folder");
    }
    QHash<QString, Feed*> feeds;
    for (const char* name : {"f1", "f2"}) {
        feeds[name] = f.main->insertNewObject<Feed>(Feed::EntityName);
        feeds[name]->setTitle(name);
        a->addToMany("folders", feeds[name]);
    }
    feeds["f1"]->setFeedFolder(folder["A"]);
    feeds["f2"]->setFeedFolders({folder["B"], folder["C"]});
    auto* story = f.main->insertNewObject<FeedStory>(FeedStory::EntityName);
    story->setToOne("account", a);
    // A starred story stays starred whatever its feed does.
    Folder* starred = a->addFolderWithTitle("Starred", 0, "starred");
    story->addToMany("folders", starred);
    for (const QString& step : steps) {
        const QStringList parts = step.split(' ');
        if (parts[0] == "feed") {
            story->setFeed(feeds.value(parts[1]));
        } else if (parts[0] == "folders") {
            QList<ManagedObject*> list;
            for (const QString& n : parts[2].split(',', Qt::SkipEmptyParts))
                if (folder.contains(n))
                    list.append(folder[n]);
            feeds[parts[1]]->setFeedFolders(list);
        } else if (parts[0].startsWith('+')) {
            feeds[parts[0].mid(1)]->addFeedFoldersObject(folder[parts[1]]);
        } else {
            feeds[parts[0].mid(1)]->removeFeedFoldersObject(folder[parts[1]]);
        }
    }
    QStringList expected = folders;
    expected.append("Starred");
    expected.sort();
    QCOMPARE(titles(story->toMany("folders")), expected);
    // While linked, a story's feed folders are exactly its feed's.
    if (Feed* feed = story->feed()) {
        QStringList own = titles(story->toMany("folders"));
        own.removeAll("Starred");
        QCOMPARE(own, titles(feed->feedFolders()));
    }
    QVERIFY(f.main->save());
}

QTEST_GUILESS_MAIN(TestFeedStory)
#include "tst_feedstory.moc"
