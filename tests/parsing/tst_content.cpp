/*
 * Checks article extraction from a web page, the scored candidate list behind the choice of an
 * element, the text tokenizer, and the asynchronous wrapper around the parser. The direct tests
 * build a parser, read the title, call fetchContent() and then read content(). The background test
 * takes the same article once as a string and once from a local HTTP server, and pumps the event
 * loop until the callback hands over a finished parser.
 */
#include "FakeHttpServer.h"
#include "FeedFixtures.h"
#include "QVContentParserAsync.h"
#include "Tokenizer.h"

#include <QtTest>

class TestContent : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void extractsTheArticle() {
        QVContentParser parser(feedFixture(QStringLiteral("article.html")));
        QCOMPARE(parser.title(), QStringLiteral("A Long Story"));
        parser.fetchContent();
        const QString content = parser.content();
        QVERIFY(content.startsWith(QStringLiteral("<div>")));
        QVERIFY(content.contains(QStringLiteral("The river rose slowly")));
        QVERIFY(content.contains(QStringLiteral("the mayor arrived")));
        QVERIFY(content.contains(QStringLiteral("Nobody was hurt.")));
        // Navigation, ads, comments, the heading and presentational attributes must be gone, so
        // these are searched for as raw text, markup included.
        for (const char* gone : {"Sponsored", "First comment", "Home", "Share this", "<form", "<h1",
                                 "editor's note", "Copyright", "style=", "align=", "class="})
            QVERIFY2(!content.contains(QLatin1String(gone)), gone);
        parser.fetchContent(); // once only
        QCOMPARE(parser.content(), content);
    }

    void emptyPages() {
        QVContentParser none{QByteArray()};
        none.fetchContent();
        QCOMPARE(none.content(), QString(""));
        QCOMPARE(none.title(), QString(""));
        // A page with a single tiny paragraph gives an empty result rather than that paragraph.
        QVContentParser bare(QStringLiteral("<p>short</p>"));
        bare.fetchContent();
        QCOMPARE(bare.content(), QString(""));
    }

    void candidates() {
        QVContentCandidates list;
        QVERIFY(!list.selectBestCandidate());
        // Made-up addresses serve as identities here, so the list code reached by this test must
        // compare them without dereferencing them.
        auto* a = reinterpret_cast<xmlNode*>(0x10);
        auto* b = reinterpret_cast<xmlNode*>(0x20);
        list.addContentCandidate(QVContentCandidate(a, 5));
        list.addContentCandidate(QVContentCandidate(b, 9));
        // The repeat must neither add an entry nor raise the score: a stays at 5, so b wins with
        // 9. Had 50 been taken over, a would win.
        list.addContentCandidate(QVContentCandidate(a, 50)); // a is already there
        QCOMPARE(list.allContentCandidates().size(), 2);
        QCOMPARE(list.selectBestCandidate()->element(), b);
        QCOMPARE(list.candidateForElement(a)->score(), 5L);
    }

    void tokens() {
        const Tokenizer& t = Tokenizer::sharedTokenizer();
        // Accents and case are folded, and the hyphen splits a word just as the blank does.
        QCOMPARE(t.tokenize(QStringLiteral("Caf\u00e9 au-lait")), (QSet<QString>{"cafe", "au", "lait"}));
        // The comma and the blank are neighbouring separators, and the empty piece between them
        // stays in the set.
        QVERIFY(t.tokenize(QStringLiteral("a, b")).contains(QString()));
        qsizetype position = 0;
        QCOMPARE(t.findLastToken(QStringLiteral("One TWO!! "), &position), QStringLiteral("two"));
        // The position counts in the original text, where "TWO" starts at index 4, although the
        // token comes back in lower case.
        QCOMPARE(position, qsizetype(4));
        QVERIFY(t.findLastToken(QStringLiteral("?!"), &position).isNull());
        QCOMPARE(position, qsizetype(-1));
    }

    void inTheBackground() {
        std::shared_ptr<QVContentParser> result;
        bool onMain = false;
        QVContentParserAsync::contentOfHTML(QString::fromUtf8(feedFixture(QStringLiteral("article.html"))),
                                            [&](const std::shared_ptr<QVContentParser>& parser) {
                                                result = parser;
                                                onMain = QThread::currentThread() ==
                                                         QCoreApplication::instance()->thread();
                                            });
        QVERIFY(QTest::qWaitFor([&] { return result != nullptr; }, 10000));
        QVERIFY(onMain);
        QVERIFY(result->content().contains(QStringLiteral("Nobody was hurt.")));

        FakeHttpServer server;
        server.route("GET", "/story",
                     FakeHttpReply::text(feedFixture(QStringLiteral("article.html")), "text/html"));
        // Without this reset the next wait would succeed at once on the earlier parser.
        result.reset();
        QVContentParserAsync::contentOfURL(
            server.url(QStringLiteral("/story")),
            [&](const std::shared_ptr<QVContentParser>& parser) { result = parser; });
        QVERIFY(QTest::qWaitFor([&] { return result != nullptr; }, 10000));
        // The domain is the bare host, without the server's port.
        QCOMPARE(result->domain(), QStringLiteral("127.0.0.1"));
        QVERIFY(result->content().contains(QStringLiteral("The river rose")));
    }
};

QTEST_GUILESS_MAIN(TestContent)
#include "tst_content.moc"
