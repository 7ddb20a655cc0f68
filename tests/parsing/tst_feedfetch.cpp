/*
 * Exercises fetching feeds and discovering feed links over real HTTP connections to a local
 * server. A feed client is tested through its blocking call and through its callback, and both
 * have to agree on the result. The helpers fetchAsync and discover start a request, run the event
 * loop until the completion has been called, and return what it delivered. Fixtures are registered
 * on a shared server before the first test, while tests that need special routes often start a
 * server of their own.
 */
#include "FakeHttpServer.h"
#include "FeedFixtures.h"
#include "QVFeedLinkParser.h"
#include "QVFeedParserClient.h"

#include <QtTest>

namespace {

// Serves every fixture under its name with the given content type.
void serveFixtures(FakeHttpServer& server) {
    // The feeds differ in format, encoding and content type, and the HTML page is there as input
    // that must be refused as a feed.
    const QList<QPair<QString, QByteArray>> fixtures{
        {"rss2.xml", "application/rss+xml"},      {"rdf.xml", "application/rdf+xml"},
        {"atom.xml", "application/atom+xml"},     {"latin1.xml", "text/xml"},
        {"utf16.xml", "application/xml"},         {"malformed.xml", "application/rss+xml"},
        {"page.html", "text/html; charset=utf-8"}};
    for (const auto& [name, type] : fixtures)
        server.route("GET", "/" + name, FakeHttpReply::text(feedFixture(name), type));
    // The reply succeeds and claims to be RSS, so the failure it causes comes from the empty body
    // and not from the transfer.
    server.route("GET", "/empty", FakeHttpReply::text(QByteArray(), "application/rss+xml"));
    server.route("GET", "/missing.xml", FakeHttpReply::status(404, "gone"));
}

// What a completion delivered: a feed on success, or no feed and an error that says why.
struct Fetched {
    std::optional<RSSFeed> feed;
    Error error;
};

// `dropClient`: the caller lets go of the client as soon as the request is sent.
Fetched fetchAsync(const QUrl& url, bool dropClient = false) {
    // This reference keeps the client alive during the wait; releasing it cancels the fetch.
    auto client = std::make_shared<QVFeedParserClient>(url);
    // Shared with the completion, so one that comes after the wait ran out writes no dead frame.
    auto out = std::make_shared<Fetched>();
    // Counts the calls instead of noting one, so that a completion that runs twice can be noticed.
    auto calls = std::make_shared<int>(0);
    client->fetchFeed([out, calls](const std::optional<RSSFeed>& feed, const Error& error) {
        out->feed = feed;
        out->error = error;
        ++*calls;
    });
    // The event loop has not run since the request was sent, so the client is gone before a
    // completion can be delivered through it.
    if (dropClient)
        client.reset();
    if (!QTest::qWaitFor([&] { return *calls > 0; }, 15000))
        QTest::qFail("the fetch never completed", __FILE__, __LINE__);
    // A short extra turn of the event loop gives a second call the chance to show up before the
    // count is checked.
    QTest::qWait(10);
    if (*calls != 1)
        qWarning("completion ran %d times", *calls);
    return *out;
}

// Besides items and error, this records the thread of the completion, which can be observed only
// while it runs.
struct Discovered {
    QList<QVFeedLinkItem> items;
    Error error;
    bool onMainThread = false;
};

Discovered discover(const QUrl& url) {
    auto out = std::make_shared<Discovered>();
    auto calls = std::make_shared<int>(0);
    // Nothing here holds the parser after this statement, so it has to live on by itself until the
    // completion has run.
    QVFeedLinkParser::create(url)->getFeedLinks(
        [out, calls](const QList<QVFeedLinkItem>& items, const Error& error) {
            out->items = items;
            out->error = error;
            out->onMainThread = QThread::currentThread() == QCoreApplication::instance()->thread();
            ++*calls;
        });
    if (!QTest::qWaitFor([&] { return *calls > 0; }, 15000))
        QTest::qFail("the discovery never completed", __FILE__, __LINE__);
    QTest::qWait(10);
    if (*calls != 1)
        qWarning("completion ran %d times", *calls);
    return *out;
}

} // namespace

class TestFeedFetch : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls this once before the test methods, so the fixture routes are in place for
    // them.
    void initTestCase() { serveFixtures(m_server); }

    void baseAndPathSplit_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("path");
        // The query belongs to the path, so base and path joined together give the full address
        // again.
        QTest::newRow("query") << "http://h.example/feeds/all.xml?x=1"
                               << "http://h.example"
                               << "/feeds/all.xml?x=1";
        QTest::newRow("root") << "http://h.example/"
                              << "http://h.example"
                              << "/";
        // An address without a path gets "/", the same as one that ends in a slash.
        QTest::newRow("no path") << "https://h.example"
                                 << "https://h.example"
                                 << "/";
        QTest::newRow("port") << "http://h.example:8080/rss"
                              << "http://h.example:8080"
                              << "/rss";
        QTest::newRow("user info") << "https://u:p@h.example/rss"
                                   << "https://u:p@h.example"
                                   << "/rss";
        // Percent escapes have to stay encoded. Decoding %26 would turn q=a&b into two parameters
        // and change the request.
        QTest::newRow("encoded") << "http://h.example/a%20b/feed?q=a%26b"
                                 << "http://h.example"
                                 << "/a%20b/feed?q=a%26b";
    }
    void baseAndPathSplit() {
        QFETCH(QString, url);
        QFETCH(QString, base);
        QFETCH(QString, path);
        QVFeedParserClient client{QUrl(url)};
        QCOMPARE(client.baseUrl(), base);
        QCOMPARE(client.path(), path);
        QCOMPARE(client.defaultValueForHeader(QStringLiteral("Accept")), QStringLiteral("*/*"));
    }

    void feedsOverLoopback_data() {
        QTest::addColumn<QString>("name");
        // The feed type is 0 for RSS, both 2.0 and 1.0, and 1 for Atom.
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("title");
        QTest::addColumn<int>("entries");
        QTest::newRow("rss 2.0") << "rss2.xml" << 0 << "Example Channel" << 3;
        QTest::newRow("rss 1.0") << "rdf.xml" << 0 << "RDF Site" << 2;
        QTest::newRow("atom") << "atom.xml" << 1 << "Atom Example" << 2;
        QTest::newRow("latin-1") << "latin1.xml" << 0 << QStringLiteral("Caf\u00e9 cr\u00e8me") << 1;
        QTest::newRow("utf-16") << "utf16.xml" << 1 << QString::fromUtf8("\u65e5\u672c\u8a9e \U0001F600")
                                << 1;
        // Broken markup must still give the title and both entries instead of failing the whole
        // feed.
        QTest::newRow("malformed") << "malformed.xml" << 0 << "Tom & Jerry" << 2;
    }
    void feedsOverLoopback() {
        QFETCH(QString, name);
        QFETCH(int, type);
        QFETCH(QString, title);
        QFETCH(int, entries);
        // The query checks that the client sends it on. The route is registered without it, and
        // the server reports path and query separately.
        const QUrl url = m_server.url(QLatin1Char('/') + name + QStringLiteral("?since=1"));
        QVFeedParserClient client(url);
        Error error;
        const auto feed = client.synchronouslyFetchFeed(&error);
        QVERIFY2(feed, qPrintable(error.debugDescription()));
        QVERIFY(!error);
        QCOMPARE(feed->type(), type);
        QCOMPARE(feed->title(), title);
        QCOMPARE(feed->articles().size(), entries);
        // Read before the asynchronous fetch below, which sends another request to the same
        // server.
        const FakeHttpRequest request = m_server.requests().last();
        QCOMPARE(request.path, QLatin1Char('/') + name);
        QCOMPARE(request.rawQuery, QStringLiteral("since=1"));
        QCOMPARE(request.header("Accept"), QByteArray("*/*"));

        // The callback route has to give the same feed as the blocking call, without an error.
        const Fetched async = fetchAsync(url);
        QVERIFY(async.feed);
        QVERIFY(!async.error);
        QCOMPARE(async.feed->articles().size(), entries);
    }

    void feedDetailsSurviveTheTrip() {
        QVFeedParserClient client(m_server.url(QStringLiteral("/rss2.xml")));
        // A null error pointer is accepted when the caller does not want the reason.
        const auto feed = client.synchronouslyFetchFeed(nullptr);
        QVERIFY(feed);
        // The enclosure length arrives as a number, not as text.
        QCOMPARE(feed->articles()[0].attachedMedia()->length(), 12345);
        QVERIFY(feed->articles()[0].content().contains(
            QStringLiteral("<img src=\"https://example.com:8443/img/a.png\">")));
        const auto atom =
            QVFeedParserClient(m_server.url(QStringLiteral("/atom.xml"))).synchronouslyFetchFeed(nullptr);
        QCOMPARE(atom->url(), QStringLiteral("https://atom.example.org/"));
    }

    // Relative links resolve against the address the feed finally came from.
    void relativeLinksAfterARedirect_data() {
        QTest::addColumn<bool>("async");
        QTest::newRow("synchronous") << false;
        QTest::newRow("asynchronous") << true;
    }
    void relativeLinksAfterARedirect() {
        QFETCH(bool, async);
        FakeHttpServer server;
        // Served from /blog/feed.xml, "./" becomes /blog/, "post/1" becomes /blog/post/1 and
        // "../media/1.mp3" becomes /media/1.mp3. Resolved against /old instead, the entry would
        // end up at /post/1.
        server.route(
            "GET", "/blog/feed.xml",
            FakeHttpReply::text("<rss><channel><link>./</link><item><link>post/1</link>"
                                "<enclosure url='../media/1.mp3' length='1' type='audio/mpeg'/></item>"
                                "</channel></rss>",
                                "application/rss+xml"));
        server.route("GET", "/old", FakeHttpReply::status(301).withHeader("Location", "/blog/feed.xml"));
        const QUrl url = server.url(QStringLiteral("/old"));
        std::optional<RSSFeed> feed;
        // Both fetch methods handle the redirect, so each has to pass the final address on to the
        // feed parser.
        if (async) {
            feed = fetchAsync(url).feed;
        } else {
            QVFeedParserClient client(url);
            feed = client.synchronouslyFetchFeed(nullptr);
        }
        QVERIFY(feed);
        QCOMPARE(feed->url(), server.url(QStringLiteral("/blog/")).toString());
        QCOMPARE(feed->articles()[0].url(), server.url(QStringLiteral("/blog/post/1")).toString());
        QCOMPARE(feed->articles()[0].attachedMedia()->url(),
                 server.url(QStringLiteral("/media/1.mp3")).toString());
    }

    void notFeeds_data() {
        QTest::addColumn<QString>("path");
        QTest::newRow("html page") << "/page.html";
        QTest::newRow("empty body") << "/empty";
    }
    void notFeeds() {
        QFETCH(QString, path);
        // The download itself succeeds in both rows; it is the parsing that fails. This gives code
        // 1 in the client's own error domain.
        QVFeedParserClient client(m_server.url(path));
        Error error;
        QVERIFY(!client.synchronouslyFetchFeed(&error));
        QCOMPARE(error.domain(), QStringLiteral("QVFeedParserClient"));
        QCOMPARE(error.code(), 1);
        QCOMPARE(error.localizedDescription(), QStringLiteral("Invalid feed"));
        const Fetched async = fetchAsync(m_server.url(path));
        QVERIFY(!async.feed);
        QCOMPARE(async.error.code(), 1);
    }

    void downloadFailures() {
        const QUrl missing = m_server.url(QStringLiteral("/missing.xml"));
        QVFeedParserClient client(missing);
        Error error;
        QVERIFY(!client.synchronouslyFetchFeed(&error));
        // For a failed download the description names the requested address. The refused
        // connection below has to give the same wording as the 404 here.
        QCOMPARE(error.localizedDescription(),
                 QStringLiteral("Failed to fetch feed: %1").arg(missing.toString()));
        const QUrl closed(QStringLiteral("http://127.0.0.1:%1/feed").arg(FakeHttpServer::closedPort()));
        const Fetched async = fetchAsync(closed);
        QVERIFY(!async.feed);
        QCOMPARE(async.error.localizedDescription(),
                 QStringLiteral("Failed to fetch feed: %1").arg(closed.toString()));
    }

    void clientDroppedBeforeTheReply_data() {
        QTest::addColumn<int>("status");
        QTest::newRow("feed") << 200;
        QTest::newRow("failure") << 503;
    }
    void clientDroppedBeforeTheReply() {
        QFETCH(int, status);
        // The shared server keeps its routes, so the status in the path gives each row an address
        // of its own.
        const QString path = QStringLiteral("/slow-%1.xml").arg(status);
        // The delay of 300 ms makes sure that the client is dropped while the reply is still
        // outstanding.
        m_server.route("GET", path,
                       FakeHttpReply::text(feedFixture("atom-single.xml"), "application/atom+xml", status)
                           .withDelay(300));
        const QUrl url = m_server.url(path);
        // Dropping the client cancels the fetch, whatever the server would answer; the completion
        // still runs, without touching the client.
        const Fetched out = fetchAsync(url, true);
        QVERIFY(!out.feed);
        // Both rows give the same code, so neither the good feed nor the 503 reached the caller as
        // a result.
        QCOMPARE(out.error.code(), -999);
        QCOMPARE(out.error.localizedDescription(),
                 QStringLiteral("Failed to fetch feed: %1").arg(url.toString()));
    }

    void discoveryOfFeedAddresses_data() {
        QTest::addColumn<QString>("path");
        // These addresses are feeds themselves, served as RSS, plain XML and RDF, and the
        // discovery must recognise them as such.
        QTest::newRow("rss") << "/rss2.xml";
        QTest::newRow("text/xml") << "/latin1.xml";
        QTest::newRow("rdf") << "/rdf.xml";
    }
    void discoveryOfFeedAddresses() {
        QFETCH(QString, path);
        const QUrl url = m_server.url(path);
        const Discovered found = discover(url);
        QVERIFY(!found.error);
        QVERIFY(found.onMainThread);
        QCOMPARE(found.items.size(), 1);
        // The title is a fixed word, not the title of the channel, which for rss2.xml would be
        // "Example Channel".
        QCOMPARE(found.items[0].title(), QStringLiteral("Feed"));
        QCOMPARE(found.items[0].URL(), url);
    }

    void discoveryInPages() {
        FakeHttpServer server;
        server.route("GET", "/blog/index.html", FakeHttpReply::text(feedFixture("page.html"), "text/html"));
        server.route("GET", "/old", FakeHttpReply::status(301).withHeader("Location", "/blog/index.html"));
        // The redirected start must give the same list as the direct one, with /blog/rss.xml and
        // not an address beside /old.
        for (const QString& start : {QStringLiteral("/blog/index.html"), QStringLiteral("/old")}) {
            const Discovered found = discover(server.url(start));
            QVERIFY2(!found.error, qPrintable(found.error.debugDescription()));
            QCOMPARE(found.items.size(), 3); // the stylesheet link is skipped
            // Resolved against the page's final address.
            QCOMPARE(found.items[0].URL(), server.url(QStringLiteral("/feeds/atom.xml")));
            QCOMPARE(found.items[0].title(), QStringLiteral("Atom feed"));
            QCOMPARE(found.items[1].URL(), server.url(QStringLiteral("/blog/rss.xml")));
            QCOMPARE(found.items[1].title(), QStringLiteral("RSS & more"));
            QCOMPARE(found.items[2].URL(), QUrl(QStringLiteral("https://elsewhere.example/feed")));
            // A link without a title gives a null string, which callers can tell apart from an
            // empty title.
            QVERIFY(found.items[2].title().isNull());
        }
    }

    void discoveryFailures_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("type");
        // The code separates the cases: 0 for a page without feed links, 1 for an empty body, 2
        // for a content type that is not handled.
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("description");
        QTest::newRow("page without feeds")
            << QByteArray("<html><head><title>x</title></head></html>") << QByteArray("text/html") << 0
            << "The specified URL does not return a valid feed document";
        // An empty body is reported as such, although it also contains no feed links, so that
        // check has to come before the search for links.
        QTest::newRow("empty page") << QByteArray() << QByteArray("text/html") << 1
                                    << "Response does not contain any data";
        // The body is not empty, so it is the image type that decides the outcome.
        QTest::newRow("image") << QByteArray("\x89PNG") << QByteArray("image/png") << 2
                               << "Unknown MIMI type";
    }
    void discoveryFailures() {
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, type);
        QFETCH(int, code);
        QFETCH(QString, description);
        FakeHttpServer server;
        server.route("GET", "/x", FakeHttpReply::text(body, type));
        const Discovered found = discover(server.url(QStringLiteral("/x")));
        QVERIFY(found.items.isEmpty());
        QCOMPARE(found.error.domain(), QStringLiteral("QVFeedLinkParserErrorDomain"));
        QCOMPARE(found.error.code(), code);
        QCOMPARE(found.error.localizedDescription(), description);
    }

    void discoveryTransportErrorPassesThrough() {
        const Discovered found =
            discover(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(FakeHttpServer::closedPort())));
        QVERIFY(found.items.isEmpty());
        QVERIFY(found.error);
        // A failed connection keeps the error domain of the transport, so callers can tell it from
        // a page that was read but had no usable feed.
        QVERIFY(found.error.domain() != QStringLiteral("QVFeedLinkParserErrorDomain"));
    }

    void discoveryCharsets_data() {
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<QString>("title");
        const QString e = QStringLiteral("\u00e9");
        // The title in the page is the two bytes C3 A9. Read as Latin-1 they are two characters,
        // read as UTF-8 they are a single accented e.
        QTest::newRow("no charset is latin-1") << QByteArray("text/html") << QStringLiteral("\u00c3\u00a9");
        // An unknown charset is treated differently from an absent one: it falls back to UTF-8,
        // not to Latin-1.
        QTest::newRow("unknown charset is utf-8") << QByteArray("text/html; charset=x-no-such") << e;
        QTest::newRow("named charset") << QByteArray("text/html; charset=utf-8") << e;
    }
    void discoveryCharsets() {
        QFETCH(QByteArray, type);
        QFETCH(QString, title);
        FakeHttpServer server;
        server.route("GET", "/p",
                     FakeHttpReply::text("<html><head><link type=\"application/rss+xml\" title=\"\xC3\xA9\" "
                                         "href=\"/f\"></head></html>",
                                         type));
        const Discovered found = discover(server.url(QStringLiteral("/p")));
        QCOMPARE(found.items.size(), 1);
        QCOMPARE(found.items[0].title(), title);
    }

private:
    // Shared by the test methods of this class. Routes added by one test stay registered for those
    // that follow, so new ones need paths of their own.
    FakeHttpServer m_server;
};

QTEST_GUILESS_MAIN(TestFeedFetch)
#include "tst_feedfetch.moc"
