/*
 * Feeds XML, as literal bytes or from fixtures, through the reader and the feed mapper, and checks
 * the resulting feed, its entries or the error. The first tests pin down the dictionary the reader
 * builds from a document; the later ones check what the mapper makes of titles, links, dates and
 * content. Small helpers turn a document into a mapped feed and end the program if mapping fails,
 * so test bodies compare values without checking for a missing feed. Most groups are data driven:
 * a function with the _data suffix fills a table and its partner runs once per row. The image
 * rewrite is also compared with a plain regular-expression version kept here as reference.
 */
#include "FeedFixtures.h"
#include "QVFeedMapper.h"
#include "Regex.h"
#include "XMLReader.h"

#include <QtTest>

namespace {
// The address passed as the one the feed was requested from. Tests also expect it back as the
// feed's own URL when a document names no usable site link, so a result equal to this constant
// means the fallback was taken.
const QUrl FeedUrl(QStringLiteral("http://feeds.example.com/all.xml"));

// Goes through the overload without a final URL. qFatal ends the whole program, so the dereference
// on the last line is reached only with a value, and one unmappable fixture stops the remaining
// tests too.
RSSFeed mapped(const QString& fixture) {
    Error error;
    const auto feed = QVFeedMapper::feedFromData(feedFixture(fixture), FeedUrl, &error);
    if (!feed)
        qFatal("%s did not map: %s", qPrintable(fixture), qPrintable(error.localizedDescription()));
    return *feed;
}

// The trailing Z makes the result UTC, and a fraction such as .250 is kept as milliseconds.
// QDateTime equality compares instants, so a mapped date in another zone still matches if it names
// the same moment. A mistyped literal would give an invalid date, not an error here.
QDateTime utc(const char* iso) {
    return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODateWithMs);
}

// A document mapped as fetched from `base` (its final URL); a failure to map fails the test.
RSSFeed mappedXml(const QByteArray& xml, const QUrl& base = FeedUrl) {
    // The two URLs have different jobs: FeedUrl is the fallback for a feed without a site link,
    // while base is what relative links resolve against. Rows that pass another host as base can
    // therefore tell which of the two the mapper used.
    Error error;
    const auto feed = QVFeedMapper::feedFromData(xml, FeedUrl, base, &error);
    if (!feed)
        qFatal("did not map: %s", qPrintable(error.localizedDescription()));
    return *feed;
}

// Extra channel markup goes in front of the item, and the channel title is C unless a row replaces
// it. No namespace is declared on the root, so a row that uses a prefix such as content: also
// relies on the mapper accepting that prefix undeclared.
QByteArray rssItem(const QByteArray& item, const QByteArray& channel = {}) {
    return "<rss version='2.0'><channel><title>C</title>" + channel + "<item>" + item +
           "</item></channel></rss>";
}

// An attribute, not an element: it must be pasted inside a root start tag, with a blank before it.
const QByteArray AtomNamespace = "xmlns='http://www.w3.org/2005/Atom'";

// What the image pattern of the rewrite matches, straight from the regular-expression layer: the
// rewrite must give the same results without its backtracking.
QString rewriteByPattern(const QString& html, const QString& prefix) {
    // Group 1 is the path and must begin with a slash. The run before src= is greedy but cannot
    // cross a closing angle bracket, so among several sources in one tag the last that still lets
    // the whole pattern match is taken. Lower-case letters only, as no option for ignoring case is
    // passed.
    static const QString pattern = QStringLiteral("<img[^>]*src=[\"'](/[^\"']*)[\"'][^>]*/?>");
    QString out;
    // Two positions move separately: copied marks how much of the input is already in the output,
    // from marks where the next search starts. A match that is not rewritten moves only from, and
    // its text is carried over later with the next rewritten match or the tail.
    qsizetype copied = 0, from = 0;
    while (from < html.size()) {
        const regex::Range search{from, html.size() - from};
        const regex::Range match = regex::rangeOfRegex(html, pattern, 0, search, 0);
        if (match.location == regex::NotFound)
            break;
        // The same search is run again for group 1 to get the position of the path. For an image
        // tag whose source is /a with nothing else in it, the match is 0 to 14 and the path starts
        // at 10 with length 2, so the prefix goes in at 10, copied becomes 12 and from becomes 14.
        const regex::Range source = regex::rangeOfRegex(html, pattern, 0, search, 1);
        // A path starting with two slashes names its own host, so a prefix would break it. The
        // pattern matches it all the same, which is why it has to be sorted out here.
        if (!QStringView(html).mid(source.location).startsWith(u"//")) {
            out += html.mid(copied, source.location - copied) + prefix +
                   html.mid(source.location, source.length);
            copied = source.location + source.length;
        }
        // Moves past the whole match, so further sources in the same tag are not looked at again.
        // The minimum step of 1 keeps the loop moving even for an empty match.
        from = match.location + std::max<qsizetype>(match.length, 1);
    }
    // Adds what follows the last rewritten path. With no rewrite at all copied is still 0, and the
    // input comes back unchanged.
    return out + html.mid(copied);
}
} // namespace

// Qt Test runs the private slots as tests, except those ending in _data, which it calls first to
// fill the table for the slot of the same name. In a row the values must follow the order and
// types of the addColumn calls, and QFETCH finds them by column name, so a renamed column has to
// change in both functions. The class has no fields, so no test depends on what another one left
// behind.
class TestFeedMapper : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void dictionaryForm() {
        // Attributes become plain strings in the element's map and its text goes under textNode.
        // Repeated elements of one name become a list, while a single one, like link here, is a
        // bare map. Code that reads this form has to cope with both shapes.
        const QVariantMap doc = XMLReader::dictionaryForXMLData(
            "<rss><channel><item a='1'>x</item><item><link href='h' rel='r'/></item></channel></rss>");
        QCOMPARE(doc.keys(), QStringList{"rss"});
        const QVariantList items = doc["rss"].toMap()["channel"].toMap()["item"].toList();
        QCOMPARE(items.size(), 2);
        QCOMPARE(items[0].toMap(), (QVariantMap{{"a", "1"}, {"textNode", "x"}}));
        // Comparing the whole map also shows that an element without text gets no textNode key at
        // all.
        QCOMPARE(items[1].toMap()["link"].toMap(), (QVariantMap{{"href", "h"}, {"rel", "r"}}));
    }

    void textBeforeAChildGoesToTheChild() {
        // Text is handed to the next child that opens: x moves into b and joins its y as xy, and
        // only z, after the last child, stays with a. Reading textNode alone therefore does not
        // give the full text of an element with children.
        const QVariantMap doc = XMLReader::dictionaryForXMLData("<a>x<b>y</b>z</a>");
        const QVariantMap a = doc["a"].toMap();
        QCOMPARE(a["textNode"].toString(), QStringLiteral("z"));
        QCOMPARE(a["b"].toMap()["textNode"].toString(), QStringLiteral("xy"));
        // A blank is kept when it is the element's whole text; trimming is left to the lookup on
        // the mapper's side.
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
        // An unexpanded reference comes out as it was written, with its ampersand and semicolon,
        // so the text around it is neither lost nor moved.
        QCOMPARE(r["textNode"].toString(), QStringLiteral("&big;&ext;<ok>"));
        // Attribute values follow the same rule for what is decoded: the predefined entity gives
        // an ampersand and the decimal reference 33 gives the exclamation mark.
        QCOMPARE(r["a"].toString(), QStringLiteral("x&y!"));
    }

    // None of these inputs has a root element: no bytes, only white space, and text without any
    // tag.
    void unreadableDocuments_data() {
        QTest::addColumn<QByteArray>("data");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("blank") << QByteArray("   \n");
        QTest::newRow("not xml") << QByteArray("hello world");
    }
    void unreadableDocuments() {
        QFETCH(QByteArray, data);
        // One Error serves both calls on purpose of the checks below: the reader leaves its own
        // domain in it, and the mapper must then replace domain, code and texts with its own, not
        // pass the reader's error on.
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
        // The byte E9 would begin a three-byte sequence in UTF-8, but the next byte is the start
        // of the end tag, so it cannot be decoded as declared. Only the letters before it are
        // compared, which leaves open what the byte itself becomes. The element after it must come
        // through whole.
        const QVariantMap r = XMLReader::dictionaryForXMLData(doc)["r"].toMap();
        QCOMPARE(r["u"].toMap()["textNode"].toString(), QStringLiteral("ok"));
        QVERIFY(r["t"].toMap()["textNode"].toString().startsWith(QStringLiteral("caf")));
    }

    void rss2() {
        const RSSFeed feed = mapped(QStringLiteral("rss2.xml"));
        // Type 0 is expected for RSS 2.0 and RDF alike, type 1 for Atom.
        QCOMPARE(feed.type(), 0);
        QCOMPARE(feed.title(), QStringLiteral("Example Channel"));
        QCOMPARE(feed.url(), QStringLiteral("https://example.com/"));
        QCOMPARE(feed.descriptionText(), QStringLiteral("News & notes"));
        QCOMPARE(feed.language(), QStringLiteral("en-us"));
        QCOMPARE(feed.author(), QStringLiteral("editor@example.com"));
        QCOMPARE(feed.validTime(), 60.0);
        QCOMPARE(feed.iconUrl(), QStringLiteral("https://example.com/icon.png"));
        QCOMPARE(feed.date(), utc("2026-03-07T12:30:15Z"));
        // Checks for null because QCOMPARE treats a null and an empty string as equal and could
        // not tell them apart.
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
        // The address is compared in decoded form, with a bare ampersand between the query
        // parameters.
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
        // Equal to a null string also means equal to an empty one, so this accepts either; it only
        // rules out text.
        QCOMPARE(third.content(), QString());
        QCOMPARE(third.url(), QString());
        QCOMPARE(third.attachedMedia()->length(), 0);
        // The substitute date is the moment of mapping, which no literal can match, so the test
        // allows 60 seconds between the mapping and this line. A feed without a date is treated
        // differently: atomWithoutLinksAndOneEntry expects it to stay invalid.
        QVERIFY(qAbs(third.date().secsTo(QDateTime::currentDateTimeUtc())) < 60); // no date: now
    }

    // The dates of the feed and of its items are compared as instants, like in the other formats,
    // and the result has the same type as RSS 2.0, so callers cannot tell the two apart by type.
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
        QCOMPARE(feed.url(), QStringLiteral("https://atom.example.org/")); // the page, not the feed itself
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
        QCOMPARE(first.url(), QStringLiteral("https://atom.example.org/1"));
        // Content is taken as it stands, with the blank run before its start tag.
        QCOMPARE(first.content(), QStringLiteral("\n    <p>Hello &amp; welcome</p>"));
        QCOMPARE(first.author(), QStringLiteral("Writer"));
        QCOMPARE(first.date(), utc("2026-03-07T12:30:15Z"));
        const RSSEntry& second = feed.articles()[1];
        // For this entry the same text is expected as summary and as content, so an entry that
        // offers only a summary still has something to show.
        QCOMPARE(second.url(), QStringLiteral("https://atom.example.org/2"));
        QCOMPARE(second.summary(), QStringLiteral("Just a summary"));
        QCOMPARE(second.content(), QStringLiteral("Just a summary"));
        // The quarter second must survive; a parser that stops at whole seconds would fail here.
        QCOMPARE(second.date(), utc("2026-03-06T10:00:00.250Z"));
        QVERIFY(!second.attachedMedia().has_value());
    }

    void atomWithoutLinksAndOneEntry() {
        const RSSFeed feed = mapped(QStringLiteral("atom-single.xml"));
        // With no link to take, the feed's URL is the address it was requested from.
        QCOMPARE(feed.url(), FeedUrl.toString());
        QVERIFY(!feed.date().isValid());
        // A lone entry reaches the mapper as a map and not as a list, as dictionaryForm shows for
        // single children, and must still give a list of one article.
        QCOMPARE(feed.articles().size(), 1);
        QCOMPARE(feed.articles()[0].url(), QStringLiteral("https://single.example/1"));
    }

    // Sync workers come and go; each maps feeds and must leave nothing of its own behind.
    void mapsOnShortLivedThreads() {
        // Each round ends a thread that has parsed and then parses again on the main thread, so
        // per-thread state of the parser that is torn down wrongly has four chances to show.
        for (int i = 0; i < 4; ++i) {
            RSSFeed feed;
            std::unique_ptr<QThread> worker(
                QThread::create([&] { feed = mapped(QStringLiteral("atom.xml")); }));
            // The worker writes to feed by reference, so feed may be read only once wait has
            // returned true. It is declared before the worker, which is therefore destroyed first.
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
        // The last character lies outside the 16-bit range and takes a surrogate pair in QString,
        // so the comparison also covers that both halves are kept in order.
        QCOMPARE(utf16.title(), QString::fromUtf8("\u65e5\u672c\u8a9e \U0001F600"));
        QCOMPARE(utf16.articles()[0].title(), QStringLiteral("\u00dcber"));
    }

    void malformedStillYieldsEntries() {
        const RSSFeed feed = mapped(QStringLiteral("malformed.xml"));
        // Recovery has to go far enough to return a feed, since the helper ends the program
        // otherwise. Both entries and their links must be there, along with bare text such as the
        // ampersand in the titles.
        QCOMPARE(feed.title(), QStringLiteral("Tom & Jerry"));
        QCOMPARE(feed.url(), QStringLiteral("https://broken.example/"));
        QCOMPARE(feed.articles().size(), 2);
        QCOMPARE(feed.articles()[0].title(), QStringLiteral("Fish & Chips"));
        // The summary is the whole text of its element, the unclosed tag's included.
        QCOMPARE(feed.articles()[0].summary(), QStringLiteral("unclosed bold"));
        QCOMPARE(feed.articles()[0].url(), QStringLiteral("https://broken.example/1"));
        QCOMPARE(feed.articles()[1].url(), QStringLiteral("https://broken.example/2"));
    }

    void htmlEntitiesInXml() {
        // XML itself knows only five entities, so nbsp and eacute come from the HTML set. A lone
        // ampersand, as in Q&A, and a reference to an unknown name stay as written, while the
        // predefined one is still decoded once.
        const QVariantMap r =
            XMLReader::dictionaryForXMLData("<r>a&nbsp;b &eacute; Q&A &unknown; &amp;</r>")["r"].toMap();
        QCOMPARE(r["textNode"].toString(), QStringLiteral("a\u00A0b \u00E9 Q&A &unknown; &"));
    }

    void htmlIsNoFeed() {
        Error error;
        // A page can have a root element and still be no feed. It gives the same code as the
        // documents that could not be read at all, so callers need only one check.
        QVERIFY(!QVFeedMapper::feedFromData(feedFixture(QStringLiteral("page.html")), FeedUrl, &error));
        QCOMPARE(error.code(), 1);
    }

    void keyPaths_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("removed");
        QTest::addColumn<QString>("last");
        // The two functions split a path at its last dot. Without a dot the whole path is the last
        // element and nothing remains in front, and an empty path gives two empty strings.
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
        // A single link is used whatever its rel says. The preference for self below applies only
        // when there are several to choose from.
        const QVariantMap alternateOnly{{"link", QVariantMap{{"rel", "alternate"}, {"href", "A"}}}};
        QCOMPARE(QVFeedMapper::dictionary(alternateOnly, QStringLiteral("link.href"), true),
                 QStringLiteral("A"));
        // Among several links, the one marked self is chosen even though it is neither first nor
        // last. This is the general lookup by key path; the choice of an Atom page link, tested in
        // atomLinks, ranks alternate above self.
        const QVariantMap two{
            {"link", QVariantList{QVariantMap{{"href", "A"}}, QVariantMap{{"rel", "self"}, {"href", "B"}},
                                  QVariantMap{{"href", "C"}}}}};
        QCOMPARE(QVFeedMapper::dictionary(two, QStringLiteral("link.href"), true), QStringLiteral("B"));
        QCOMPARE(QVFeedMapper::dictionary(two, QStringLiteral("missing.textNode"), true), QString(""));
        // A missing path must give an empty string that is not null. The comparison above passes
        // for both, so this needs its own check.
        QVERIFY(!QVFeedMapper::dictionary(two, QStringLiteral("missing.textNode"), true).isNull());
        // The last argument switches trimming on. It removes the no-break space and the paragraph
        // separator as well as ordinary blanks, and with false the text comes back untouched.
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

    // The link naming the page wins in Atom, for entries and for the feed's site link alike.
    void atomLinks_data() {
        QTest::addColumn<QByteArray>("links");
        QTest::addColumn<QString>("url");
        // A plain search for the first link, or for self, would pick the data record here, which
        // is listed ahead of the page meant for readers.
        QTest::newRow("api record before the page")
            << QByteArray("<link rel='self' type='application/atom+xml' href='http://x/feeds/1'/>"
                          "<link rel='edit' href='http://x/edit/1'/>"
                          "<link rel='alternate' type='text/html' href='http://x/2025/post.html'/>")
            << "http://x/2025/post.html";
        QTest::newRow("replies first")
            << QByteArray("<link rel='replies' href='http://x/c'/><link rel='alternate' href='http://x/p'/>")
            << "http://x/p";
        // A link without rel counts as alternate, so it beats the two with other relations in
        // front of it.
        QTest::newRow("no rel after comments and next")
            << QByteArray("<link rel='comments' href='http://x/c'/><link rel='next' href='http://x/n'/><link "
                          "href='http://x/p'/>")
            << "http://x/p";
        // The type is recognised in spite of the charset parameter after the semicolon, and it
        // outranks the earlier alternate of another type.
        QTest::newRow("html before other types")
            << QByteArray("<link rel='alternate' type='application/pdf' href='http://x/p.pdf'/>"
                          "<link rel='alternate' type='text/html; charset=utf-8' href='http://x/p'/>")
            << "http://x/p";
        // An explicit alternate and a link without rel rank equally, so document order decides.
        QTest::newRow("first of several")
            << QByteArray("<link rel='alternate' href='http://x/a'/><link href='http://x/b'/>")
            << "http://x/a";
        // An alternate of any type still comes before self.
        QTest::newRow("only other types")
            << QByteArray("<link rel='alternate' type='audio/mpeg' href='http://x/a.mp3'/>"
                          "<link rel='self' href='http://x/s'/>")
            << "http://x/a.mp3";
        QTest::newRow("no alternate: self wins")
            << QByteArray("<link rel='replies' href='http://x/r'/><link rel='self' href='http://x/s'/>")
            << "http://x/s";
        // The edit link comes first but has no address, so it is passed over and the replies link
        // is the first usable one.
        QTest::newRow("no alternate: first with href")
            << QByteArray("<link rel='edit'/><link rel='replies' href='http://x/r'/><link rel='next' "
                          "href='http://x/n'/>")
            << "http://x/r";
        // Being alternate does not help a link without an address; the choice falls to the next
        // rank.
        QTest::newRow("alternate without href")
            << QByteArray("<link rel='alternate'/><link rel='self' href='http://x/s'/>") << "http://x/s";
        QTest::newRow("none") << QByteArray() << QString();
    }
    void atomLinks() {
        QFETCH(QByteArray, links);
        QFETCH(QString, url);
        // The same links go into the feed and into its entry, so one row checks both choices.
        const RSSFeed feed =
            mappedXml("<feed " + AtomNamespace + ">" + links + "<entry>" + links + "</entry></feed>");
        QCOMPARE(feed.articles().size(), 1);
        QCOMPARE(feed.articles()[0].url(), url);
        // The two differ only when nothing is usable: the entry's URL stays empty, while the feed
        // falls back to the requested address.
        QCOMPARE(feed.url(), url.isEmpty() ? FeedUrl.toString() : url);
    }

    // Links resolve against the xml:base in scope, then against the feed's final URL.
    void relativeLinks_data() {
        QTest::addColumn<QByteArray>("xml");
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("entryUrl");
        QTest::addColumn<QString>("feedUrl");
        QTest::addColumn<QString>("enclosure");
        QTest::newRow("root-relative item link")
            << rssItem("<link>/2025/08/26/post/</link>", "<link>/</link>") << "https://blog.example/feed/"
            << "https://blog.example/2025/08/26/post/"
            << "https://blog.example/" << QString();
        QTest::newRow("relative path")
            << rssItem("<link>post.html</link>", "<link>../</link>") << "https://b.example/feeds/all.xml"
            << "https://b.example/feeds/post.html"
            << "https://b.example/" << QString();
        // Each base resolves against the one outside it: /x/, then /x/y/ for the channel, then
        // /x/y/z/ for the item. The channel's link, a single dot, gives /x/y/, and the item's link
        // keeps its query and fragment.
        QTest::newRow("xml:base chain")
            << QByteArray("<rss xml:base='https://a.example/x/'><channel xml:base='y/'><link>.</link>"
                          "<item xml:base='z/'><link>p?q=1#f</link></item></channel></rss>")
            << "https://b.example/feed"
            << "https://a.example/x/y/z/p?q=1#f"
            << "https://a.example/x/y/" << QString();
        // The outermost base is itself relative, so it takes its host from the final URL. The
        // channel has no link, and the fallback is the requested address, which is not changed by
        // any xml:base.
        QTest::newRow("relative xml:base against the final url")
            << QByteArray("<rss><channel xml:base='/blog/'><item><link>p/1</link></item></channel></rss>")
            << "https://b.example/feed"
            << "https://b.example/blog/p/1" << FeedUrl.toString() << QString();
        // A base on the link element itself counts as the innermost one: /f/ with e/ and sub/
        // gives /f/e/sub/p. The feed's own link sees only the root's base and becomes /f/site.
        QTest::newRow("atom link's own xml:base")
            << QByteArray("<feed " + AtomNamespace +
                          " xml:base='https://a.example/f/'><link href='site'/>"
                          "<entry xml:base='e/'><link href='p' xml:base='sub/'/></entry></feed>")
            << "https://b.example/feed"
            << "https://a.example/f/e/sub/p"
            << "https://a.example/f/site" << QString();
        // Absolute links must not go through URL normalisation: the blank stays unescaped, the
        // capital letters in scheme and host remain, and no slash is added after a bare host.
        QTest::newRow("absolute links as written")
            << rssItem("<link>https://other.example/a b?q=\xC3\xA9</link>"
                       "<enclosure url='HTTP://Other.example/A.mp3' length='1' type='audio/mpeg'/>",
                       "<link>http://site.example</link>")
            << "https://b.example/feed"
            << "https://other.example/a b?q=\u00e9"
            << "http://site.example"
            << "HTTP://Other.example/A.mp3";
        // The escaped ampersand is decoded before the address is resolved, so the query arrives
        // with a plain one.
        QTest::newRow("enclosure")
            << rssItem("<link>/p</link><enclosure url='/audio/1.mp3?a=1&amp;b=2' length='1'/>")
            << "https://b.example/feed"
            << "https://b.example/p" << FeedUrl.toString() << "https://b.example/audio/1.mp3?a=1&b=2";
        // An empty final URL leaves nothing to resolve against, and links stay as written. The
        // requested address is not used as a base in its place.
        QTest::newRow("no base at all") << rssItem("<link>/p</link><enclosure url='a.mp3'/>") << QString()
                                        << "/p" << FeedUrl.toString() << "a.mp3";
    }
    void relativeLinks() {
        QFETCH(QByteArray, xml);
        QFETCH(QString, base);
        QFETCH(QString, entryUrl);
        QFETCH(QString, feedUrl);
        QFETCH(QString, enclosure);
        const RSSFeed feed = mappedXml(xml, QUrl(base));
        QCOMPARE(feed.url(), feedUrl);
        QCOMPARE(feed.articles().size(), 1);
        const RSSEntry& entry = feed.articles()[0];
        QCOMPARE(entry.url(), entryUrl);
        // No attachment and an attachment with an empty address look the same here; rows that
        // expect none give a null string.
        QCOMPARE(entry.attachedMedia() ? entry.attachedMedia()->url() : QString(), enclosure);
    }

    // Root-relative image paths take the scheme, host and port of an xml:base in scope, else of the
    // (resolved) entry link, else of the feed's final URL.
    void imageBases_data() {
        QTest::addColumn<QByteArray>("item");
        QTest::addColumn<QString>("content");
        // The entry link is resolved first and then lends its host and port to the image. Dot
        // segments in the image path are folded on the way, so /i/../a.png ends as /a.png.
        QTest::newRow("resolved entry link")
            << QByteArray("<link>/p/1</link><description>&lt;img src=\"/i/../a.png\"&gt;</description>")
            << "<img src=\"https://b.example:8443/a.png\">";
        // The base on the content element wins over the entry link. Its own path /x/ has no
        // effect, because a path that starts with a slash replaces it, and the single quotes stay.
        QTest::newRow("declared xml:base")
            << QByteArray(
                   "<link>https://b.example/p</link><content:encoded xml:base='https://cdn.example/x/'>"
                   "&lt;img src='/a.png'&gt;</content:encoded>")
            << "<img src='https://cdn.example/a.png'>";
        QTest::newRow("no entry link") << QByteArray("<description>&lt;img src=\"/a.png\"/&gt;</description>")
                                       << "<img src=\"https://b.example:8443/a.png\"/>";
    }
    void imageBases() {
        QFETCH(QByteArray, item);
        QFETCH(QString, content);
        // The base has a port other than the default, so a rewrite that kept only scheme and host
        // would fail in the rows that rely on it.
        const RSSFeed feed = mappedXml(rssItem(item), QUrl(QStringLiteral("https://b.example:8443/feed")));
        QCOMPARE(feed.articles()[0].content(), content);
    }

    // An item with no link but a permalink guid that is a web address takes it as its URL.
    void permalinkGuids_data() {
        QTest::addColumn<QByteArray>("item");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("uid");
        // The attribute is missing, which counts as true. Blanks around the address are trimmed
        // for both the URL and the uid.
        QTest::newRow("permalink by default")
            << QByteArray("<guid> https://x.example/p/1 </guid>") << "https://x.example/p/1"
            << "https://x.example/p/1";
        QTest::newRow("said to be one")
            << QByteArray("<guid isPermaLink='true'>http://x.example/p</guid>") << "http://x.example/p"
            << "http://x.example/p";
        // The guid remains the entry's identity even when it may not serve as its URL.
        QTest::newRow("said not to be")
            << QByteArray("<guid isPermaLink='false'>http://x.example/p</guid>") << ""
            << "http://x.example/p";
        QTest::newRow("no web address") << QByteArray("<guid>post-1</guid>") << ""
                                        << "post-1";
        // A relative guid is not resolved, although a base is at hand; it only identifies the
        // entry.
        QTest::newRow("relative") << QByteArray("<guid>/p/1</guid>") << ""
                                  << "/p/1";
        // Of the schemes tried here, http and https pass as web addresses and ftp does not.
        QTest::newRow("other scheme") << QByteArray("<guid>ftp://x.example/p</guid>") << ""
                                      << "ftp://x.example/p";
        QTest::newRow("link wins") << QByteArray(
                                          "<link>http://x.example/l</link><guid>http://x.example/g</guid>")
                                   << "http://x.example/l"
                                   << "http://x.example/g";
    }
    void permalinkGuids() {
        QFETCH(QByteArray, item);
        QFETCH(QString, url);
        QFETCH(QString, uid);
        // The entry is copied because the feed it comes from is a temporary that is gone after
        // this statement. With no articles, value(0) gives a default entry, so the failure shows
        // up in the comparisons below.
        const RSSEntry entry = mappedXml(rssItem(item)).articles().value(0);
        QCOMPARE(entry.url(), url);
        QCOMPARE(entry.uid(), uid);
    }

    // An Atom entry with no link takes an id that is a web address as its URL, as RSS permalinks do.
    void atomIdsAsLinks_data() {
        QTest::addColumn<QByteArray>("entry");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("uid");
        QTest::newRow("https id") << QByteArray("<id>https://x.example/p/1</id>") << "https://x.example/p/1"
                                  << "https://x.example/p/1";
        QTest::newRow("http id, blanks around")
            << QByteArray("<id> http://x.example/p </id>") << "http://x.example/p"
            << "http://x.example/p";
        // Tag and urn identifiers are valid absolute ids but open no page, so the URL stays empty
        // and the uid keeps the id in full.
        QTest::newRow("tag id") << QByteArray("<id>tag:x.example,2026:post-1</id>") << ""
                                << "tag:x.example,2026:post-1";
        QTest::newRow("urn id") << QByteArray("<id>urn:uuid:60a76c80-d399-11d9-b93C-0003939e0af6</id>") << ""
                                << "urn:uuid:60a76c80-d399-11d9-b93C-0003939e0af6";
        QTest::newRow("relative id") << QByteArray("<id>/p/1</id>") << ""
                                     << "/p/1";
        QTest::newRow("other scheme") << QByteArray("<id>ftp://x.example/p</id>") << ""
                                      << "ftp://x.example/p";
        QTest::newRow("link wins") << QByteArray(
                                          "<link href='http://x.example/l'/><id>http://x.example/g</id>")
                                   << "http://x.example/l"
                                   << "http://x.example/g";
        // A link element without an address counts as no link, and the id still steps in.
        QTest::newRow("link without an address")
            << QByteArray("<link rel='alternate'/><id>https://x.example/g</id>") << "https://x.example/g"
            << "https://x.example/g";
    }
    void atomIdsAsLinks() {
        QFETCH(QByteArray, entry);
        QFETCH(QString, url);
        QFETCH(QString, uid);
        const RSSFeed feed = mappedXml("<feed " + AtomNamespace + "><entry>" + entry + "</entry></feed>");
        QCOMPARE(feed.articles().size(), 1);
        QCOMPARE(feed.articles()[0].url(), url);
        QCOMPARE(feed.articles()[0].uid(), uid);
    }

    // Without a title, the Media RSS title of the item or entry, its group or its content is used.
    void mediaTitles_data() {
        QTest::addColumn<bool>("atom");
        QTest::addColumn<QByteArray>("record");
        QTest::addColumn<QString>("title");
        QTest::newRow("rss, own") << false << QByteArray("<media:title>Own</media:title>") << "Own";
        // Titles found in Media RSS elements are trimmed like ordinary ones.
        QTest::newRow("rss, in a group")
            << false << QByteArray("<media:group><media:title> Group </media:title></media:group>")
            << "Group";
        QTest::newRow("rss, in a content")
            << false
            << QByteArray("<media:content url='http://x/a.mp4'><media:title>Clip</media:title>"
                          "</media:content>")
            << "Clip";
        // The search does not stop at the first content: one without a title is skipped and the
        // next is tried.
        QTest::newRow("rss, second content")
            << false
            << QByteArray("<media:content url='http://x/a.mp4'/><media:content url='http://x/b.mp4'>"
                          "<media:title>B</media:title></media:content>")
            << "B";
        QTest::newRow("rss, content in a group")
            << false
            << QByteArray("<media:group><media:content url='http://x/a.mp4'><media:title>Clip"
                          "</media:title></media:content></media:group>")
            << "Clip";
        // Rank decides, not position: the record's own title wins although the group's comes first
        // in the document.
        QTest::newRow("rss, own before the group's")
            << false
            << QByteArray("<media:group><media:title>Group</media:title></media:group>"
                          "<media:title>Own</media:title>")
            << "Own";
        QTest::newRow("rss, a title wins")
            << false << QByteArray("<title>Title</title><media:title>Own</media:title>") << "Title";
        // A title made up only of blanks counts as missing; otherwise it would hide the Media RSS
        // title behind an empty string.
        QTest::newRow("rss, blank title")
            << false << QByteArray("<title> </title><media:title>Own</media:title>") << "Own";
        QTest::newRow("atom, own") << true << QByteArray("<media:title>Own</media:title>") << "Own";
        // The prefix m is bound on the group itself, so the match has to go by namespace and not
        // by the usual prefix.
        QTest::newRow("atom, other prefix")
            << true
            << QByteArray("<m:group xmlns:m='http://search.yahoo.com/mrss/'><m:title>Group</m:title>"
                          "</m:group>")
            << "Group";
        // Media content without a title adds nothing, not even its address.
        QTest::newRow("atom, none") << true << QByteArray("<media:content url='http://x/a.mp4'/>") << "";
    }
    void mediaTitles() {
        QFETCH(bool, atom);
        QFETCH(QByteArray, record);
        QFETCH(QString, title);
        const QByteArray media = "xmlns:media='http://search.yahoo.com/mrss/'";
        const QByteArray xml =
            atom ? "<feed " + AtomNamespace + " " + media + "><entry>" + record + "</entry></feed>"
                 : "<rss " + media + "><channel><title>C</title><item>" + record + "</item></channel></rss>";
        const RSSFeed feed = mappedXml(xml);
        QCOMPARE(feed.articles().size(), 1);
        QCOMPARE(feed.articles()[0].title(), title);
    }

    // Titles and summaries read the whole text of their element, markup inside included.
    void markupInTitles_data() {
        QTest::addColumn<QByteArray>("xml");
        QTest::addColumn<QString>("feedTitle");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("summary");
        // The pieces are joined in document order with their blanks kept: Hi, there, the comma,
        // you and the full stop. The element's own textNode would hold only the full stop, since
        // earlier text moves to the child after it.
        QTest::newRow("rss")
            << QByteArray(
                   "<rss><channel><title>Feed <em>one</em></title><item><title>Example <b>Atom</b>"
                   "</title><description>Hi <b>there</b>, <i>you</i>.</description></item></channel></rss>")
            << "Feed one"
            << "Example Atom"
            << "Hi there, you.";
        // The wrapping div adds no text of its own. In the summary the blank between the two
        // paragraphs is what keeps One and two from running together.
        QTest::newRow("atom xhtml")
            << QByteArray("<feed " + AtomNamespace +
                          "><title type='xhtml'><div xmlns='http://www.w3.org/1999/xhtml'>"
                          "The <b>feed</b></div></title><subtitle>s</subtitle><entry><title type='xhtml'>"
                          "<div xmlns='http://www.w3.org/1999/xhtml'>Example <b>Atom</b></div></title>"
                          "<summary type='xhtml'><div xmlns='http://www.w3.org/1999/xhtml'><p>One</p> "
                          "<p>two</p></div>"
                          "</summary></entry></feed>")
            << "The feed"
            << "Example Atom"
            << "One two";
        // Escaped markup is decoded once and then left alone: it is text, so the brackets stay in
        // the title and are not taken as tags.
        QTest::newRow("escaped markup stays text") << rssItem("<title>a &lt;b&gt;b&lt;/b&gt;</title>") << "C"
                                                   << "a <b>b</b>"
                                                   << "";
    }
    void markupInTitles() {
        QFETCH(QByteArray, xml);
        QFETCH(QString, feedTitle);
        QFETCH(QString, title);
        QFETCH(QString, summary);
        const RSSFeed feed = mappedXml(xml);
        QCOMPARE(feed.title(), feedTitle);
        QCOMPARE(feed.articles()[0].title(), title);
        QCOMPARE(feed.articles()[0].summary(), summary);
    }

    // Feeds as other programs write them.
    void feedsOfOtherPrograms_data() {
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<QString>("feedTitle");
        QTest::addColumn<QStringList>("titles");
        QTest::newRow("atom 0.3, escaped html titles") << "other-atom03-escaped.xml"
                                                       << "Old Atom feed" << QStringList{"First post & more"};
        // Atom 0.3 lets an element's text be sent as base64, so the title has to be decoded before
        // it is stored.
        QTest::newRow("atom 0.3, base64 title") << "other-atom03-base64.xml"
                                                << "B64" << QStringList{"Hello world"};
        QTest::newRow("rss 2.0 in the userland namespace") << "other-userland.xml"
                                                           << "Userland" << QStringList{"One", "Two"};
        QTest::newRow("rss 2.0 in the userland namespace, prefixed") << "other-userland-prefixed.xml"
                                                                     << "Userland" << QStringList{"One"};
        // Falls back to the Dublin Core title when the item has no title of its own.
        QTest::newRow("item with only a dc:title") << "other-dctitle.xml"
                                                   << "DC" << QStringList{"Only dc"};
        // XML allows only a small x in a hexadecimal character reference, while HTML takes both.
        // The reference must be decoded and the rest of the title kept.
        QTest::newRow("character reference with a capital X") << "other-capitalx.xml"
                                                              << "Refs" << QStringList{"Letter A here"};
    }
    void feedsOfOtherPrograms() {
        QFETCH(QString, fixture);
        QFETCH(QString, feedTitle);
        QFETCH(QStringList, titles);
        const RSSFeed feed = mappedXml(feedFixture(fixture));
        QCOMPARE(feed.title(), feedTitle);
        // This local list hides the helper function of the same name, so the helper cannot be
        // called further down in this body.
        QStringList mapped;
        for (const RSSEntry& entry : feed.articles())
            mapped.append(entry.title());
        // Comparing whole lists checks the number and the order of the entries along with their
        // titles.
        QCOMPARE(mapped, titles);
    }

    // Names are matched by namespace, whatever prefix the document binds.
    void namespacePrefixes_data() {
        QTest::addColumn<QByteArray>("xml");
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("feedUrl");
        QTest::addColumn<QString>("entryUrl");
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("author");
        // With every element prefixed, a lookup by the written name would find neither the feed
        // nor its entries.
        QTest::newRow("prefixed atom")
            << QByteArray("<atom:feed xmlns:atom='http://www.w3.org/2005/Atom'><atom:title>T</atom:title>"
                          "<atom:link href='http://x/'/><atom:entry><atom:link "
                          "href='http://x/1'/><atom:content>c</atom:content>"
                          "<atom:author><atom:name>Ann</atom:name></atom:author></atom:entry></atom:feed>")
            << 1 << "http://x/"
            << "http://x/1"
            << "c"
            << "Ann";
        // Three vocabularies meet under unusual prefixes: the root from RDF, the channel and items
        // from RSS 1.0, and the author from Dublin Core. Type 0 shows it is still treated as RSS.
        QTest::newRow("prefixed rss 1.0")
            << QByteArray(
                   "<r:RDF xmlns:r='http://www.w3.org/1999/02/22-rdf-syntax-ns#' "
                   "xmlns:rss='http://purl.org/rss/1.0/' "
                   "xmlns:d='http://purl.org/dc/elements/1.1/'><rss:channel><rss:title>T</rss:title>"
                   "<rss:link>http://x/</rss:link></rss:channel><rss:item><rss:link>http://x/1</rss:link>"
                   "<rss:description>c</rss:description><d:creator>Ann</d:creator></rss:item></r:RDF>")
            << 0 << "http://x/"
            << "http://x/1"
            << "c"
            << "Ann";
        QTest::newRow("content and dublin core under other prefixes")
            << QByteArray(
                   "<rss xmlns:c='http://purl.org/rss/1.0/modules/content/' "
                   "xmlns:d='http://purl.org/dc/elements/1.1/'>"
                   "<channel><link>http://x/</link><item><link>http://x/1</link><c:encoded>c</c:encoded>"
                   "<d:creator>Ann</d:creator></item></channel></rss>")
            << 0 << "http://x/"
            << "http://x/1"
            << "c"
            << "Ann";
        // Both kinds of link have the local name link. The Atom one points to the feed or a data
        // record and must not replace the RSS one, whether it comes after it, as in the channel,
        // or before it, as in the item.
        QTest::newRow("atom self link beside rss links")
            << QByteArray("<rss xmlns:atom='http://www.w3.org/2005/Atom'><channel><link>http://x/</link>"
                          "<atom:link href='http://x/feed' rel='self'/><item><atom:link "
                          "href='http://x/1.json' rel='self'/>"
                          "<link>http://x/1</link><description>c</description><author>Ann</author></item></"
                          "channel></rss>")
            << 0 << "http://x/"
            << "http://x/1"
            << "c"
            << "Ann";
        // The foreign elements share their local names with the real ones and come first, so
        // matching by local name alone would pick the wrong values.
        QTest::newRow("other namespaces stay apart")
            << QByteArray(
                   "<rss xmlns:o='urn:other'><channel><link>http://x/</link><item><o:link>http://o/</o:link>"
                   "<link>http://x/1</link><o:description>no</o:description><description>c</description>"
                   "<o:author>no</o:author><author>Ann</author></item></channel></rss>")
            << 0 << "http://x/"
            << "http://x/1"
            << "c"
            << "Ann";
    }
    void namespacePrefixes() {
        QFETCH(QByteArray, xml);
        QFETCH(int, type);
        QFETCH(QString, feedUrl);
        QFETCH(QString, entryUrl);
        QFETCH(QString, content);
        QFETCH(QString, author);
        const RSSFeed feed = mappedXml(xml);
        QCOMPARE(feed.type(), type);
        QCOMPARE(feed.url(), feedUrl);
        QCOMPARE(feed.articles().size(), 1);
        QCOMPARE(feed.articles()[0].url(), entryUrl);
        QCOMPARE(feed.articles()[0].content(), content);
        QCOMPARE(feed.articles()[0].author(), author);
    }

    // Broken documents: an entry cut short is dropped, an end tag naming no open element loses
    // nothing, nor does the root's end tag while anything else is open.
    void brokenDocuments_data() {
        QTest::addColumn<QByteArray>("xml");
        QTest::addColumn<QStringList>("urls");
        // The second item has a complete title but its address breaks off. Dropping the whole item
        // keeps a shortened address from being taken for a real one.
        QTest::newRow("cut inside an item")
            << QByteArray("<rss><channel><item><link>http://x/first</link></item><item><title>Second</title>"
                          "<link>http://x/second-po")
            << QStringList{"http://x/first"};
        // The second entry is dropped even though its link is complete: what counts is that the
        // entry was never finished, not which of its parts were read.
        QTest::newRow("cut inside an entry") << QByteArray("<feed " + AtomNamespace +
                                                           "><entry><link href='http://x/1'/></entry><entry>"
                                                           "<link href='http://x/2'/><content>half")
                                             << QStringList{"http://x/1"};
        // The document ends inside a tag name. The result is a feed without entries, not an error,
        // as the helper would end the program on one.
        QTest::newRow("cut before any item")
            << QByteArray("<rss><channel><title>T</title><ite") << QStringList();
        // The root's end tag arrives while x is open. The document must still map, here to a feed
        // without entries.
        QTest::newRow("stray root end tag") << QByteArray("<rss><x></rss><a/>") << QStringList();
        // If the early end tag closed the root, everything after it, the second item included,
        // would be lost.
        QTest::newRow("extra root end tag inside an item")
            << QByteArray(
                   "<rss><channel><item><link>http://x/1</link></rss></item><item><link>http://x/2</link>"
                   "</item></channel></rss>")
            << QStringList{"http://x/1", "http://x/2"};
        QTest::newRow("root end tag in place of an entry's")
            << QByteArray("<feed " + AtomNamespace +
                          "><entry><link href='http://x/1'/></feed><entry>"
                          "<link href='http://x/2'/></entry></feed>")
            << QStringList{"http://x/1", "http://x/2"};
        // The stray end tag matches nothing that is open, so it must close neither the summary nor
        // the entry around it.
        QTest::newRow("stray end tag in the first entry's summary")
            << QByteArray("<feed " + AtomNamespace +
                          "><entry><link href='http://x/1'/><summary>one</div> two</summary></entry>"
                          "<entry><link href='http://x/2'/><summary>three</summary></entry></feed>")
            << QStringList{"http://x/1", "http://x/2"};
        // The item's end tag names an open element, so it also closes the two left open inside it,
        // and the next item starts in the right place.
        QTest::newRow("item's end tag with an element left open")
            << QByteArray("<rss><channel><item><link>http://x/1</link><description><b>bold</item>"
                          "<item><link>http://x/2</link></item></channel></rss>")
            << QStringList{"http://x/1", "http://x/2"};
        QTest::newRow("stray end tags where libxml2 grows its tables")
            << feedFixture(QStringLiteral("stray-end-tags-deep.xml"))
            << QStringList{"http://x/1", "http://x/2"};
        // Here the first item is unfinished too, but the document goes on to its proper end, so
        // neither item counts as cut short.
        QTest::newRow("unclosed item") << QByteArray("<rss><channel><item><link>http://x/1</link><item>"
                                                     "<link>http://x/2</link></item></channel></rss>")
                                       << QStringList{"http://x/1", "http://x/2"};
    }
    void brokenDocuments() {
        QFETCH(QByteArray, xml);
        QFETCH(QStringList, urls);
        QStringList mapped;
        const RSSFeed feed = mappedXml(xml);
        for (const RSSEntry& entry : feed.articles())
            mapped.append(entry.url());
        QCOMPARE(mapped, urls);
    }

    // The rewrite matches what the image pattern matches, tag by tag.
    void imageRewriteFollowsThePattern_data() {
        QTest::addColumn<QString>("html");
        // The name data-src also ends in src=, so the pattern takes /b as the last source and
        // leaves /a as it is.
        QTest::newRow("two sources in a tag, the last wins") << "<img src=\"/a\" data-src=\"/b\">";
        // The last source has no closing quote, so the match falls back to /a. The rest of the
        // tag, broken source included, is then covered by the run up to the closing bracket.
        QTest::newRow("last cannot close, the one before wins") << "<img src=\"/a\" src=\"/b>x";
        // Inside the quotes a closing bracket is allowed, so the path is /a>b and the match ends
        // at the second bracket.
        QTest::newRow("path across the tag's end") << "<img src=\"/a>b\" c>";
        // The run before src= may not cross a closing bracket, not even one inside a quoted
        // attribute, so nothing matches and the text stays as it is.
        QTest::newRow("> before the source") << "<img alt=\">\" src=\"/a\">";
        QTest::newRow("unterminated tags") << "<img src=\"/a\" <img src=\"/b\" <img src='/c' ";
        // The quote that opens the second source serves as the end of the first path, which
        // therefore runs from /a across the start of the next tag. The prefix goes in front of /a
        // only.
        QTest::newRow("no closing quote anywhere") << "<img src=\"/a> <img src=\"/b>";
        QTest::newRow("several tags")
            << "<p><img src='/a'/> <img src=\"//c/d\"> <img src=\"x\"> <img src=\"/e\" alt=''></p>";
        QTest::newRow("nested start") << "<img <img src=\"/a\">";
        // Either kind of quote ends a path, whichever kind opened it, so the path found is just
        // /a.
        QTest::newRow("mixed quotes") << "<img src=\"/a'b\">";
    }
    void imageRewriteFollowsThePattern() {
        QFETCH(QString, html);
        const QString prefix = QStringLiteral("https://h.example");
        // The function gets a full entry link and the reference only scheme and host. Equal
        // results therefore also show that the link's path is dropped.
        QCOMPARE(QVFeedMapper::fixRelativeLinksInImageTags(html, prefix + QStringLiteral("/entry")),
                 rewriteByPattern(html, prefix));
    }

    // Unterminated tags by the thousand once froze a refresh; they match nothing.
    void imageRewriteOfUnterminatedTags() {
        // Without a closing bracket the pattern fails only after trying, from each of the 1300
        // starts, the sources that follow it: 1300 × 1301 / 2, or 845650 pairs. The rewrite has to
        // reach the same answer without that work.
        const QString html = QStringLiteral("<img src=\"/a\" ").repeated(1300);
        QCOMPARE(QVFeedMapper::fixRelativeLinksInImageTags(html, QStringLiteral("https://h.example/")), html);
        // One bracket at the very end turns the whole text into a single match that begins at the
        // first tag. Only its last source gets the prefix, and the 1299 before it stay relative.
        const QString closed = html + u'>';
        const QString rewritten =
            QVFeedMapper::fixRelativeLinksInImageTags(closed, QStringLiteral("https://h.example/"));
        QCOMPARE(rewritten.count(QStringLiteral("https://h.example/a")), 1); // one match, its last source
        QVERIFY(rewritten.endsWith(QStringLiteral("<img src=\"https://h.example/a\" >")));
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
        // The match is case sensitive, as in the reference pattern, so an upper-case tag is left
        // alone.
        QTest::newRow("upper case tag") << "<IMG src=\"/a.png\">"
                                        << "https://h.example/"
                                        << "<IMG src=\"/a.png\">";
        QTest::newRow("protocol relative") << "<img src=\"//cdn/a.png\">"
                                           << "https://h.example/"
                                           << "<img src=\"//cdn/a.png\">";
        // The same path also stands outside the tag. It must stay, so the change has to be made at
        // the matched position and not by replacing each occurrence of the path.
        QTest::newRow("path elsewhere kept") << "/a.png <img src=\"/a.png\">"
                                             << "https://h.example/"
                                             << "/a.png <img src=\"https://h.example/a.png\">";
        // An empty entry link has no host to lend, so the tag is returned unchanged.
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

// Provides a main function with a core application only, so the tests run without a display. The
// moc include after it is needed because the class with Q_OBJECT is defined in a source file and
// not in a header.
QTEST_GUILESS_MAIN(TestFeedMapper)
#include "tst_feedmapper.moc"
