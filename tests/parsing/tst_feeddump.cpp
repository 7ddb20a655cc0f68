/*
 * Runs the feeddump program as a separate process and checks its output, its error text and its
 * exit code. Inputs are fixture files, a temporary file and addresses on a local HTTP server.
 * Standard output is read as one JSON object per line; for a feed, its own line comes first and
 * its entries follow in order. The exit codes seen here are 0 for success, 1 for inputs that could
 * not be read as feeds and 2 for a wrong option.
 */
#include "FakeHttpServer.h"
#include "FeedFixtures.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {
struct Run {
    QList<QJsonObject> lines;
    QByteArray errors;
    int exitCode = -1;
};

Run feeddump(const QStringList& arguments) {
    QProcess process;
    // FEEDDUMP_PATH has to be defined by the build as a string literal that names the program.
    process.start(QStringLiteral(FEEDDUMP_PATH), arguments);
    // This blocks without running the event loop of this thread, so a local server used by a test
    // has to answer from elsewhere.
    process.waitForFinished(20000);
    Run run;
    run.exitCode = process.exitCode();
    run.errors = process.readAllStandardError();
    for (const QByteArray& line : process.readAllStandardOutput().split('\n'))
        if (!line.isEmpty())
            run.lines.append(QJsonDocument::fromJson(line).object());
    return run;
}

QString fixturePath(const QString& name) {
    return qEnvironmentVariable("SKIMLARK_SOURCE_DIR") + QStringLiteral("/tests/parsing/data/") + name;
}
} // namespace

class TestFeedDump : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void dumpsFilesAndUrls() {
        FakeHttpServer server;
        server.route("GET", "/feed", FakeHttpReply::text(feedFixture("atom.xml"), "application/atom+xml"));
        const Run run = feeddump({fixturePath("rss2.xml"), server.url("/feed").toString()});
        QCOMPARE(run.exitCode, 0);
        // A feed line and three entries for the file, then a feed line and two entries for the
        // address. The second feed therefore starts at index 4.
        QCOMPARE(run.lines.size(), 1 + 3 + 1 + 2);
        QCOMPARE(run.lines[0]["kind"].toString(), QStringLiteral("feed"));
        QCOMPARE(run.lines[0]["entries"].toInt(), 3);
        const QJsonObject first = run.lines[1];
        QCOMPARE(first["title"].toString(), QStringLiteral("First & foremost"));
        QCOMPARE(first["date"].toString(), QStringLiteral("2026-03-07T10:00:00Z"));
        QCOMPARE(first["summaryLength"].toInt(), 13);
        QCOMPARE(first["enclosures"].toArray()[0].toObject()["length"].toInt(), 12345);
        QCOMPARE(run.lines[4]["title"].toString(), QStringLiteral("Atom Example"));
        QCOMPARE(run.lines[5]["url"].toString(), QStringLiteral("https://atom.example.org/1"));
    }

    // A file's relative links resolve against its xml:base and, when given, --base.
    void resolvesAgainstABase_data() {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("entryUrl");
        QTest::addColumn<QString>("enclosureUrl");
        // Without a base the link stays as written. The enclosure has its own absolute xml:base:
        // ../a.mp3 from /m/ gives /a.mp3.
        QTest::newRow("no base") << QStringList() << "/2025/08/26/post/"
                                 << "https://media.example/a.mp3";
        // The link starts with a slash, so it replaces the whole path of the base and /feed/
        // disappears. The enclosure is unchanged because its absolute xml:base overrides --base.
        QTest::newRow("--base") << QStringList{"--base", "https://blog.example/feed/"}
                                << "https://blog.example/2025/08/26/post/"
                                << "https://media.example/a.mp3";
    }
    void resolvesAgainstABase() {
        QFETCH(QStringList, options);
        QFETCH(QString, entryUrl);
        QFETCH(QString, enclosureUrl);
        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("feed.xml")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("<rss><channel><item><link>/2025/08/26/post/</link>"
                   "<enclosure xml:base='https://media.example/m/' url='../a.mp3'/></item></channel></rss>");
        // Closing flushes the text to disk before the other process opens the file.
        file.close();
        const Run run = feeddump(options + QStringList{file.fileName()});
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.lines.size(), 2);
        QCOMPARE(run.lines[1]["url"].toString(), entryUrl);
        QCOMPARE(run.lines[1]["enclosures"].toArray()[0].toObject()["url"].toString(), enclosureUrl);
    }

    void refusesARelativeBase() {
        const Run run = feeddump({"--base", "feeds/", fixturePath("rss2.xml")});
        QCOMPARE(run.exitCode, 2);
        // The option is refused before any input is dumped, although the file itself is a good
        // feed.
        QVERIFY(run.lines.isEmpty());
        QVERIFY(run.errors.contains("--base"));
    }

    void discovers() {
        FakeHttpServer server;
        server.route("GET", "/", FakeHttpReply::text(feedFixture("page.html"), "text/html"));
        const Run run = feeddump({"--discover", server.url("/").toString()});
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.lines.size(), 3);
        QCOMPARE(run.lines[0]["url"].toString(), server.url("/feeds/atom.xml").toString());
        // A link without a title must be written with an explicit null. An absent key would read
        // as undefined, for which isNull() is false.
        QVERIFY(run.lines[2]["title"].isNull());
    }

    // Stray end tags 10, 20, 40 and 80 deep, each followed by a start tag.
    void readsStrayEndTagsDeepInside() {
        const Run run = feeddump({fixturePath("stray-end-tags-deep.xml")});
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.lines.size(), 1 + 2);
        // Both entries must be found, so the stray end tags may not close the feed early.
        QCOMPARE(run.lines[0]["entries"].toInt(), 2);
        QCOMPARE(run.lines[2]["url"].toString(), QStringLiteral("http://x/2"));
    }

    void reportsFailures() {
        const Run run = feeddump({fixturePath("page.html"), fixturePath("no-such-file.xml")});
        QCOMPARE(run.exitCode, 1);
        QVERIFY(run.lines.isEmpty());
        // Each input gets its own error on standard error, which shows that a failure does not
        // stop the run before the next input.
        QCOMPARE(run.errors.count("\"kind\":\"error\""), 2);
        QVERIFY(run.errors.contains("Invalid feed"));
    }
};

QTEST_GUILESS_MAIN(TestFeedDump)
#include "tst_feeddump.moc"
