#include "FeedFixtures.h"
#include "QVFeedMapper.h"
#include "XMLReader.h"

#include <QtTest>

namespace {
const QUrl FeedUrl(QStringLiteral("http://feeds.example.com/all.xml"));

RSSFeed mapped(const QString& fixture) {
    Error error;
    const auto feed = QVFeedMapper::feedFromData(feedFixture(fixture), FeedUrl, &error);
    if (!feed)
        qFatal("%s did not map: %s", qPrintable(fixture), qPrintable(error.localizedDescription()));
    return *feed;
}

QDateTime utc(const char* iso) {
    return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODateWithMs);
}
} // namespace

class TestFeedMapper : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void dictionaryForm() {
        const QVariantMap doc = XMLReader::dictionaryForXMLData(
            "<rss><channel><item a='1'>x</item><item><link href='h' rel='r'/></item></channel></rss>");
        QCOMPARE(doc.keys(), QStringList{"rss"});
        const QVariantList items = doc["rss"].toMap()["channel"].toMap()["item"].toList();
        QCOMPARE(items.size(), 2);
        QCOMPARE(items[0].toMap(), (QVariantMap{{"a", "1"}, {"textNode", "x"}}));
        QCOMPARE(items[1].toMap()["link"].toMap(), (QVariantMap{{"href", "h"}, {"rel", "r"}}));
    }

    void textBeforeAChildGoesToTheChild() {
        const QVariantMap doc = XMLReader::dictionaryForXMLData("<a>x<b>y</b>z</a>");
        const QVariantMap a = doc["a"].toMap();
        QCOMPARE(a["textNode"].toString(), QStringLiteral("z"));
        QCOMPARE(a["b"].toMap()["textNode"].toString(), QStringLiteral("xy"));
        QCOMPARE(XMLReader::dictionaryForXMLData("<a> </a>")["a"].toMap()["textNode"].toString(),
                 QStringLiteral(" "));
        // An attribute and a child of one name share a list, the attribute first.
        const QVariantList both =
            XMLReader::dictionaryForXMLData("<a n='1'><n>2</n></a>")["a"].toMap()["n"].toList();
        QCOMPARE(both.size(), 2);
        QCOMPARE(both[0].toString(), QStringLiteral("1"));
    }

    void entitiesStayContained() {
        // A declared entity is not expanded, an external one never loaded; the predefined ones are.
        const QByteArray doc = "<?xml version='1.0'?><!DOCTYPE r [<!ENTITY big 'BIG'><!ENTITY ext SYSTEM "
                               "'file:///etc/passwd'>]><r a='x&amp;y&#33;'>&big;&ext;&lt;ok&gt;</r>";
        const QVariantMap r = XMLReader::dictionaryForXMLData(doc)["r"].toMap();
        QCOMPARE(r["textNode"].toString(), QStringLiteral("&big;&ext;<ok>"));
        QCOMPARE(r["a"].toString(), QStringLiteral("x&y!"));
    }

    void unreadableDocuments_data() {
        QTest::addColumn<QByteArray>("data");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("blank") << QByteArray("   \n");
        QTest::newRow("not xml") << QByteArray("hello world");
    }
    void unreadableDocuments() {
        QFETCH(QByteArray, data);
        Error error;
        QVERIFY(XMLReader::dictionaryForXMLData(data, &error).isEmpty());
        QCOMPARE(error.domain(), XMLReader::ErrorDomain);
        const auto feed = QVFeedMapper::feedFromData(data, FeedUrl, &error);
        QVERIFY(!feed);
        QCOMPARE(error.domain(), QStringLiteral("QVFeedParserClient"));
        QCOMPARE(error.code(), 1);
        QCOMPARE(error.localizedDescription(), QStringLiteral("Invalid feed"));
        QCOMPARE(error.localizedRecoverySuggestion(),
                 QStringLiteral("Couldn't find the root element of feed"));
    }

    void mislabelledBytesAreReadAgain() {
        // Declared UTF-8, but holding a Latin-1 byte.
        const QByteArray doc = "<?xml version='1.0' encoding='UTF-8'?><r><t>caf\xE9</t><u>ok</u></r>";
        const QVariantMap r = XMLReader::dictionaryForXMLData(doc)["r"].toMap();
        QCOMPARE(r["u"].toMap()["textNode"].toString(), QStringLiteral("ok"));
        QVERIFY(r["t"].toMap()["textNode"].toString().startsWith(QStringLiteral("caf")));
    }

    void rss2() {
        const RSSFeed feed = mapped(QStringLiteral("rss2.xml"));
        QCOMPARE(feed.type(), 0);
        QCOMPARE(feed.title(), QStringLiteral("Example Channel"));
        QCOMPARE(feed.url(), QStringLiteral("https://example.com/"));
        QCOMPARE(feed.descriptionText(), QStringLiteral("News & notes"));
        QCOMPARE(feed.language(), QStringLiteral("en-us"));
        QCOMPARE(feed.author(), QStringLiteral("editor@example.com"));
        QCOMPARE(feed.validTime(), 60.0);
        QCOMPARE(feed.iconUrl(), QStringLiteral("https://example.com/icon.png"));
        QCOMPARE(feed.date(), utc("2026-03-07T12:30:15Z"));
        QVERIFY(feed.uid().isNull());
        QVERIFY(feed.categories().isEmpty());
        QCOMPARE(feed.articles().size(), 3);

        const RSSEntry& first = feed.articles()[0];
        QCOMPARE(first.title(), QStringLiteral("First & foremost"));
        QCOMPARE(first.uid(), QStringLiteral("post-1"));
        QCOMPARE(first.summary(), QStringLiteral("Short summary"));
        QCOMPARE(first.comments(), QStringLiteral("https://example.com/posts/1#comments"));
        QCOMPARE(first.author(), QStringLiteral("jane@example.com"));
        QCOMPARE(first.date(), utc("2026-03-07T10:00:00Z"));
        // Only the matched image source changes, with the entry's port; "//" and full URLs stay.
        QCOMPARE(
            first.content(),
            QStringLiteral("\n    <p>Body <img src=\"https://example.com:8443/img/a.png\"> "
                           "<img src=\"//cdn.example.net/b.png\"> <img src=\"https://other.example/c.png\"> "
                           "<IMG src=\"/up.png\"></p> <a href=\"/img/a.png\">link</a>"));
        QVERIFY(first.attachedMedia().has_value());
        QCOMPARE(first.attachedMedia()->url(), QStringLiteral("https://example.com/a.mp3?x=1&y=2"));
        QCOMPARE(first.attachedMedia()->length(), 12345);
        QCOMPARE(first.attachedMedia()->type(), QStringLiteral("audio/mpeg"));
        QVERIFY(first.copyright().isNull());

        const RSSEntry& second = feed.articles()[1];
        QCOMPARE(second.content(), QStringLiteral("Only a description"));
        QCOMPARE(second.author(), QStringLiteral("Bob"));
        QCOMPARE(second.date(), utc("2026-03-06T09:00:00Z"));
        QVERIFY(!second.attachedMedia().has_value()); // two enclosures give none

        const RSSEntry& third = feed.articles()[2];
        QCOMPARE(third.content(), QString());
        QCOMPARE(third.url(), QString());
        QCOMPARE(third.attachedMedia()->length(), 0);
        QVERIFY(qAbs(third.date().secsTo(QDateTime::currentDateTimeUtc())) < 60); // no date: now
    }

    void rdf() {
        const RSSFeed feed = mapped(QStringLiteral("rdf.xml"));
        QCOMPARE(feed.type(), 0);
        QCOMPARE(feed.title(), QStringLiteral("RDF Site"));
        QCOMPARE(feed.date(), utc("2026-03-05T07:00:00Z"));
        QCOMPARE(feed.articles().size(), 2);
        QCOMPARE(feed.articles()[0].author(), QStringLiteral("Ann"));
        QCOMPARE(feed.articles()[0].content(), QStringLiteral("First item"));
        QCOMPARE(feed.articles()[1].date(), utc("2026-03-04T07:00:00Z"));
    }

    void atom() {
        const RSSFeed feed = mapped(QStringLiteral("atom.xml"));
        QCOMPARE(feed.type(), 1);
        QCOMPARE(feed.title(), QStringLiteral("Atom Example"));
        QCOMPARE(feed.url(), QStringLiteral("https://atom.example.org/feed.atom")); // self wins
        QCOMPARE(feed.descriptionText(), QStringLiteral("All the news"));
        QCOMPARE(feed.author(), QStringLiteral("Atom Author"));
        QCOMPARE(feed.uid(), QStringLiteral("urn:uuid:60a76c80-d399-11d9-b93C-0003939e0af6"));
        QCOMPARE(feed.language(), QStringLiteral("Unknown"));
        QCOMPARE(feed.copyright(), QStringLiteral("CC BY"));
        QCOMPARE(feed.generator(), QStringLiteral("Hand"));
        QCOMPARE(feed.iconUrl(), QStringLiteral("https://atom.example.org/icon.png"));
        QCOMPARE(feed.date(), utc("2026-03-07T12:30:15Z"));
        QCOMPARE(feed.articles().size(), 2);
        const RSSEntry& first = feed.articles()[0];
        QCOMPARE(first.url(), QStringLiteral("https://atom.example.org/1.atom"));
        // Content is taken as it stands, with the blank run before its start tag.
        QCOMPARE(first.content(), QStringLiteral("\n    <p>Hello &amp; welcome</p>"));
        QCOMPARE(first.author(), QStringLiteral("Writer"));
        QCOMPARE(first.date(), utc("2026-03-07T12:30:15Z"));
        const RSSEntry& second = feed.articles()[1];
        QCOMPARE(second.url(), QStringLiteral("https://atom.example.org/2"));
        QCOMPARE(second.summary(), QStringLiteral("Just a summary"));
        QCOMPARE(second.content(), QStringLiteral("Just a summary"));
        QCOMPARE(second.date(), utc("2026-03-06T10:00:00.250Z"));
        QVERIFY(!second.attachedMedia().has_value());
    }

    void atomWithoutLinksAndOneEntry() {
        const RSSFeed feed = mapped(QStringLiteral("atom-single.xml"));
        QCOMPARE(feed.url(), FeedUrl.toString());
        QVERIFY(!feed.date().isValid());
        QCOMPARE(feed.articles().size(), 1);
        QCOMPARE(feed.articles()[0].url(), QStringLiteral("https://single.example/1"));
    }

    // Sync workers come and go; each maps feeds and must leave nothing of its own behind.
    void mapsOnShortLivedThreads() {
        for (int i = 0; i < 4; ++i) {
            RSSFeed feed;
            std::unique_ptr<QThread> worker(
                QThread::create([&] { feed = mapped(QStringLiteral("atom.xml")); }));
            worker->start();
            QVERIFY(worker->wait(10000));
            QCOMPARE(feed.title(), mapped(QStringLiteral("atom.xml")).title());
            QVERIFY(!feed.articles().isEmpty());
        }
    }

    void encodings() {
        const RSSFeed latin = mapped(QStringLiteral("latin1.xml"));
        QCOMPARE(latin.title(), QStringLiteral("Caf\u00e9 cr\u00e8me"));
        QCOMPARE(latin.articles()[0].title(), QStringLiteral("Na\u00efve r\u00e9sum\u00e9"));
        const RSSFeed utf16 = mapped(QStringLiteral("utf16.xml"));
        QCOMPARE(utf16.title(), QString::fromUtf8("\u65e5\u672c\u8a9e \U0001F600"));
        QCOMPARE(utf16.articles()[0].title(), QStringLiteral("\u00dcber"));
    }

    void malformedStillYieldsEntries() {
        const RSSFeed feed = mapped(QStringLiteral("malformed.xml"));
        QCOMPARE(feed.title(), QStringLiteral("Tom & Jerry"));
        QCOMPARE(feed.url(), QStringLiteral("https://broken.example/"));
        QCOMPARE(feed.articles().size(), 2);
        QCOMPARE(feed.articles()[0].title(), QStringLiteral("Fish & Chips"));
        // The unclosed tag holds the text, as any child does.
        QCOMPARE(feed.articles()[0].summary(), QString());
        QCOMPARE(feed.articles()[0].url(), QStringLiteral("https://broken.example/1"));
        QCOMPARE(feed.articles()[1].url(), QStringLiteral("https://broken.example/2"));
    }

    void htmlEntitiesInXml() {
        const QVariantMap r =
            XMLReader::dictionaryForXMLData("<r>a&nbsp;b &eacute; Q&A &unknown; &amp;</r>")["r"].toMap();
        QCOMPARE(r["textNode"].toString(), QStringLiteral("a\u00A0b \u00E9 Q&A &unknown; &"));
    }

    void htmlIsNoFeed() {
        Error error;
        QVERIFY(!QVFeedMapper::feedFromData(feedFixture(QStringLiteral("page.html")), FeedUrl, &error));
        QCOMPARE(error.code(), 1);
    }

    void keyPaths_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("removed");
        QTest::addColumn<QString>("last");
        QTest::newRow("three") << "author.name.textNode"
                               << "author.name"
                               << "textNode";
        QTest::newRow("one") << "title"
                             << ""
                             << "title";
        QTest::newRow("empty") << ""
                               << ""
                               << "";
    }
    void keyPaths() {
        QFETCH(QString, path);
        QFETCH(QString, removed);
        QFETCH(QString, last);
        QCOMPARE(QVFeedMapper::removeLastPathComponentFromKeyPath(path), removed);
        QCOMPARE(QVFeedMapper::lastElementOfKeyPath(path), last);
    }

    void textLookup() {
        const QVariantMap alternateOnly{{"link", QVariantMap{{"rel", "alternate"}, {"href", "A"}}}};
        QCOMPARE(QVFeedMapper::dictionary(alternateOnly, QStringLiteral("link.href"), true),
                 QStringLiteral("A"));
        const QVariantMap two{
            {"link", QVariantList{QVariantMap{{"href", "A"}}, QVariantMap{{"rel", "self"}, {"href", "B"}},
                                  QVariantMap{{"href", "C"}}}}};
        QCOMPARE(QVFeedMapper::dictionary(two, QStringLiteral("link.href"), true), QStringLiteral("B"));
        QCOMPARE(QVFeedMapper::dictionary(two, QStringLiteral("missing.textNode"), true), QString(""));
        QVERIFY(!QVFeedMapper::dictionary(two, QStringLiteral("missing.textNode"), true).isNull());
        const QVariantMap spaced{{"t", QVariantMap{{"textNode", QStringLiteral("\u00A0 x \u2029\n")}}}};
        QCOMPARE(QVFeedMapper::dictionary(spaced, QStringLiteral("t.textNode"), true), QStringLiteral("x"));
        QCOMPARE(QVFeedMapper::dictionary(spaced, QStringLiteral("t.textNode"), false),
                 QStringLiteral("\u00A0 x \u2029\n"));
        // The regular-expression blank also takes vertical tab and next line.
        const QVariantMap control{
            {"t", QVariantMap{{"textNode", QStringLiteral("\u000B\u0085x y\u0085\u000B")}}}};
        QCOMPARE(QVFeedMapper::dictionary(control, QStringLiteral("t.textNode"), true),
                 QStringLiteral("x y"));
    }

    void imageRewrite_data() {
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("entryUrl");
        QTest::addColumn<QString>("expected");
        QTest::newRow("root relative") << "<img src=\"/a.png\">"
                                       << "https://h.example/p"
                                       << "<img src=\"https://h.example/a.png\">";
        QTest::newRow("single quotes") << "<img alt='' src='/a.png'/>"
                                       << "http://h.example/"
                                       << "<img alt='' src='http://h.example/a.png'/>";
        QTest::newRow("full url") << "<img src=\"http://x/a.png\">"
                                  << "https://h.example/"
                                  << "<img src=\"http://x/a.png\">";
        QTest::newRow("upper case tag") << "<IMG src=\"/a.png\">"
                                        << "https://h.example/"
                                        << "<IMG src=\"/a.png\">";
        QTest::newRow("protocol relative") << "<img src=\"//cdn/a.png\">"
                                           << "https://h.example/"
                                           << "<img src=\"//cdn/a.png\">";
        QTest::newRow("path elsewhere kept") << "/a.png <img src=\"/a.png\">"
                                             << "https://h.example/"
                                             << "/a.png <img src=\"https://h.example/a.png\">";
        QTest::newRow("no usable link") << "<img src=\"/a.png\">"
                                        << ""
                                        << "<img src=\"/a.png\">";
    }
    void imageRewrite() {
        QFETCH(QString, html);
        QFETCH(QString, entryUrl);
        QFETCH(QString, expected);
        QCOMPARE(QVFeedMapper::fixRelativeLinksInImageTags(html, entryUrl), expected);
    }
};

QTEST_GUILESS_MAIN(TestFeedMapper)
#include "tst_feedmapper.moc"
