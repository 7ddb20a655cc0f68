/*
 * Checks two parsers: HTMLParser, which gives a tree of nodes to search, and RSSParser, which
 * reports its result through a delegate. HTML cases build a parser from a string, bytes or a file
 * and query body(), head() or html(). Feed cases go through one helper that parses a byte array
 * and hands back what the delegate received. A last case covers the slash-separated path helpers.
 */
#include "FeedFixtures.h"
#include "HTMLParser.h"
#include "RSSParser.h"

#include <QTemporaryDir>
#include <QtTest>

namespace {
// Both callbacks raise the same counter, so a count of 1 means the parse ended in exactly one
// outcome, either a feed or an error. The optional keeps "no feed arrived" apart from a feed
// without articles.
struct Collector : RSSParserDelegate {
    std::optional<RSSFeed> feed;
    Error error;
    int calls = 0;
    void rssParser(RSSParser*, const RSSFeed& parsedFeed) override {
        feed = parsedFeed;
        ++calls;
    }
    void rssParser(RSSParser*, const Error& errorOccurred) override {
        error = errorOccurred;
        ++calls;
    }
};

// Works only because the callbacks arrive before parse() returns. The collector is declared before
// the parser, so it is destroyed after it and the delegate pointer stays valid for the parser's
// whole life.
Collector parsed(const QByteArray& data) {
    Collector collector;
    RSSParser parser;
    parser.setDelegate(&collector);
    parser.parse(data);
    return collector;
}
} // namespace

class TestHTMLParser : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Null text and null bytes both give error code 1. The nodes are null too: no body is implied,
    // unlike for a fragment.
    void emptyInput() {
        Error error;
        HTMLParser parser(QString(), &error);
        QVERIFY(parser.body().isNull());
        QVERIFY(parser.doc().isNull());
        QCOMPARE(error.domain(), QStringLiteral("HTMLParserdomain"));
        QCOMPARE(error.code(), 1);
        QVERIFY(error.userInfo().isEmpty());
        Error dataError;
        HTMLParser fromData(QByteArray(), &dataError);
        QCOMPARE(dataError.code(), 1);
    }

    void fragmentGetsImpliedBody() {
        HTMLParser parser(QStringLiteral("<p>just a <b>fragment</b></p>"));
        QVERIFY(!parser.body().isNull());
        QCOMPARE(parser.body().allContents(), QStringLiteral("just a fragment"));
        // The b element sits inside p, so findChildTag has to look below direct children.
        QCOMPARE(parser.body().findChildTag(QStringLiteral("b")).contents(), QStringLiteral("fragment"));
    }

    void searches() {
        HTMLParser parser(QString::fromUtf8(feedFixture(QStringLiteral("page.html"))));
        const HTMLNode body = parser.body();
        const HTMLNode story =
            body.findChildWithAttribute(QStringLiteral("id"), QStringLiteral("story"), false);
        QVERIFY(!story.isNull());
        // The raw contents include the element's own tags; trimming leaves surrounding whitespace
        // out of the comparison.
        QCOMPARE(story.rawContents().trimmed(), QStringLiteral("<div id=\"story\"><p>Story text</p></div>"));
        QCOMPARE(body.findChildrenWithAttribute(QStringLiteral("id"), QStringLiteral("story"), true).size(),
                 2);
        // This "a" is a class name, not the tag that is searched for further down.
        QCOMPARE(body.findChildOfClass(QStringLiteral("a")).allContents(), QStringLiteral("a"));
        QCOMPARE(body.findChildrenOfClass(QStringLiteral("a")).size(), 1);
        const QList<HTMLNode> links = parser.head().findChildTags(QStringLiteral("link"));
        QCOMPARE(links.size(), 4);
        QCOMPARE(links[1].getAttributeNamed(QStringLiteral("title")), QStringLiteral("Atom feed"));
        // Stricter than an emptiness check: an empty but non-null title would fail here.
        QVERIFY(links[3].getAttributeNamed(QStringLiteral("title")).isNull());
        QCOMPARE(body.findChildTag(QStringLiteral("a")).nodetype(), HTMLNode::HTMLHrefNode);
        QCOMPARE(body.findChildTag(QStringLiteral("p")).nodetype(), HTMLNode::HTMLPNode);
        // A div has no node type of its own here, while a and p do.
        QCOMPARE(body.findChildTag(QStringLiteral("div")).nodetype(), HTMLNode::HTMLUnknownNode);
        QCOMPARE(body.findChildTag(QStringLiteral("p")).firstChild().nodetype(), HTMLNode::HTMLTextNode);
        QCOMPARE(story.parent(), body);
        // A failed search yields a null node that can be tested, just as emptyInput expects of a
        // missing body.
        QVERIFY(parser.html().findChildTag(QStringLiteral("nothing")).isNull());
    }

    void dataIsReadToItsLength() {
        // No terminator follows the bytes: only the first tag's worth is the document.
        const QByteArray whole = "<p>one</p><p>two</p>";
        // The view shares the bytes of whole, which must outlive it. "<p>one</p>" is 3 + 3 + 4 =
        // 10 bytes, so a parser that ran past the given length would also pick up "two".
        const QByteArray head = QByteArray::fromRawData(whole.constData(), 10);
        HTMLParser parser(head);
        QCOMPARE(parser.body().allContents(), QStringLiteral("one"));
    }

    void fromFile() {
        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("a.html")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // There are no html or head tags, yet the title must be found under head().
        file.write("<title>T</title><body>B</body>");
        // Closing flushes the buffered bytes, so the parser finds the complete file on disk.
        file.close();
        const auto parser = HTMLParser::fromContentsOfURL(QUrl::fromLocalFile(file.fileName()));
        QVERIFY(parser);
        QCOMPARE(parser->head().findChildTag(QStringLiteral("title")).contents(), QStringLiteral("T"));
        Error error;
        QVERIFY(!HTMLParser::fromContentsOfURL(QUrl::fromLocalFile(dir.filePath(QStringLiteral("none"))),
                                               &error));
        QVERIFY(error);
    }

    void streamingRss() {
        const Collector c = parsed(feedFixture(QStringLiteral("rss2.xml")));
        QCOMPARE(c.calls, 1);
        QVERIFY(c.feed);
        // RSS feeds report type 0; the Atom case below expects 1.
        QCOMPARE(c.feed->type(), 0);
        QCOMPARE(c.feed->title(), QStringLiteral("  Example Channel\n  ")); // untrimmed
        QCOMPARE(c.feed->articles().size(), 3);
        QCOMPARE(c.feed->articles()[0].attachedMedia()->url(),
                 QStringLiteral("https://example.com/a.mp3?x=1&y=2"));
        QCOMPARE(c.feed->articles()[1].attachedMedia()->url(),
                 QStringLiteral("https://example.com/2.mp3")); // later wins
        // The prefix "<p>Body " is exactly 8 characters; the rest of the content is not checked.
        QCOMPARE(c.feed->articles()[0].content().left(8), QStringLiteral("<p>Body "));
        QCOMPARE(c.feed->articles()[1].date(), QDateTime(QDate(2026, 3, 6), QTime(9, 0), Qt::UTC));
    }

    void streamingAtom() {
        const Collector c =
            parsed("<feed xmlns='http://www.w3.org/2005/Atom'><title>F</title><link href='https://f/' "
                   "rel='alternate'>text</link>"
                   "<author><name>N</name><email>E</email></author><category term='t1'/><category term='t2'/>"
                   "<entry><title>E1</title><author><name>N</name><email>E</email></author><link "
                   "href='https://f/1'/>"
                   "<category "
                   "term='a'/><category>b</category><updated>2026-03-07T12:30:15Z</updated></entry></feed>");
        QVERIFY(c.feed);
        QCOMPARE(c.feed->type(), 1);
        // The address comes from href, not from the element's text.
        QCOMPARE(c.feed->url(), QStringLiteral("https://f/"));
        // The feed's author combines name and email, whereas the entry with the same two elements
        // keeps just the name.
        QCOMPARE(c.feed->author(), QStringLiteral("N (E)"));
        QCOMPARE(c.feed->categories(), (QStringList{"t1", "t2"}));
        QCOMPARE(c.feed->articles().size(), 1);
        QCOMPARE(c.feed->articles()[0].author(), QStringLiteral("N"));
        // A category may come from the term attribute or from the element's text, and document
        // order is kept. The feed's own list above holds only t1 and t2, so entry categories do
        // not leak upwards.
        QCOMPARE(c.feed->articles()[0].categories(), (QStringList{"a", "b"}));
        QCOMPARE(c.feed->articles()[0].url(), QStringLiteral("https://f/1"));
    }

    void streamingCloudAndErrors() {
        const Collector cloud =
            parsed("<rss><channel><cloud domain='d' port='80' path='/p' registerProcedure='r' "
                   "protocol='xml-rpc'/><ttl>30</ttl></channel></rss>");
        // QVERIFY leaves the test when it fails, so the dereferences below are reached only with a
        // feed and a cloud service present.
        QVERIFY(cloud.feed && cloud.feed->cloudService());
        QCOMPARE(cloud.feed->cloudService()->port(), 80);
        QCOMPARE(cloud.feed->cloudService()->procedure(), QStringLiteral("r"));
        QCOMPARE(cloud.feed->validTime(), 30.0);
        // Numbers are read from the start of the text, as the mapper reads them.
        const Collector numbers = parsed("<rss><channel><ttl>1.5 hours</ttl><item><enclosure url='u' "
                                         "length='2048 bytes' type='t'/></item></channel></rss>");
        QVERIFY(numbers.feed);
        QCOMPARE(numbers.feed->validTime(), 1.5);
        QCOMPARE(numbers.feed->articles()[0].attachedMedia()->length(), 2048);
        const Collector rdf = parsed(feedFixture(QStringLiteral("rdf.xml")));
        QVERIFY(rdf.feed);
        // The RDF fixture still counts as a feed, not an error, but its article list is empty.
        QVERIFY(rdf.feed->articles().isEmpty());
        // The rss element is left open, so the document is not well-formed. The title read before
        // that point must not be delivered as a partial feed.
        const Collector broken = parsed("<rss><channel><title>x</channel>");
        QCOMPARE(broken.calls, 1);
        QVERIFY(!broken.feed);
        QCOMPARE(broken.error.domain(), QStringLiteral("NSXMLParserErrorDomain"));
    }

    void pathComponents() {
        QString path = QStringLiteral("/");
        // The root already ends in a slash, so none is added: the result is "/rss", not "//rss".
        strings::appendPathComponent(path, QStringLiteral("rss"));
        strings::appendPathComponent(path, QStringLiteral("channel"));
        QCOMPARE(path, QStringLiteral("/rss/channel"));
        strings::deleteLastPathComponent(path);
        QCOMPARE(path, QStringLiteral("/rss"));
        strings::deleteLastPathComponent(path);
        // Removing the last component stops at the root instead of an empty string, so appending
        // can start again from there.
        QCOMPARE(path, QStringLiteral("/"));
    }
};

// Runs without a GUI application, so no display is needed. The moc include that follows is
// required because a Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestHTMLParser)
#include "tst_htmlparser.moc"
