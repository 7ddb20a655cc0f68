/*
 * Checks which page addresses lead to a bundled resource or a cached image and which are refused,
 * first by calling the resolver directly and then in a live web engine page. initTestCase builds a
 * temporary tree with one good image, a link that leaves the images folder and a file that holds
 * HTML. The table test and the engine test both read that tree through m_images, so nothing may
 * change it between them. A refusal appears as an empty file path in the first case and as an
 * image of zero width in the second.
 */
#include "ArticlePageTestSupport.h"
#include "ArticleHtmlSanitizer.h"
#include "QVWebPage.h"

#include <QImage>
#include <QTemporaryDir>
#include <QWebEngineProfile>

namespace {
// The name is 32 lower-case hex digits. The table below also asks for it in upper case, which must
// be refused.
const QString Cached = QStringLiteral("0123456789abcdef0123456789abcdef");
const QString Other = QStringLiteral("fedcba9876543210fedcba9876543210");
} // namespace

class TestArticlePageSchemeHandler : public QObject {
    Q_OBJECT

    QTemporaryDir m_root;
    // Absolute path of the images folder, set once in initTestCase and then only read.
    QString m_images;

    // A failed QVERIFY returns from this helper only. The test is marked as failed, but the caller
    // runs on.
    static void writeImage(const QString& path, int width, int height) {
        QImage image(width, height, QImage::Format_RGB32);
        image.fill(Qt::red);
        // The format is named because the paths have no suffix from which Qt could work it out.
        QVERIFY(image.save(path, "PNG"));
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(m_root.isValid());
        QVERIFY(QDir(m_root.path()).mkpath(QStringLiteral("images")));
        QVERIFY(QDir(m_root.path()).mkpath(QStringLiteral("secret")));
        m_images = m_root.filePath(QStringLiteral("images"));
        writeImage(m_images + u'/' + Cached, 40, 30);
        // Same kind of name, but outside the folder, reached through a link inside it.
        writeImage(m_root.filePath(QStringLiteral("secret/") + Other), 40, 30);
        QVERIFY(QFile::link(m_root.filePath(QStringLiteral("secret/") + Other), m_images + u'/' + Other));
        // The name has the accepted shape, so only the content can be the reason to refuse this
        // file.
        QFile page(m_images + QStringLiteral("/aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"));
        QVERIFY(page.open(QIODevice::WriteOnly));
        page.write("<html><body><script>1</script></body></html>");
    }

    // An empty initiator becomes an empty QUrl, meaning that no page is named as the asker.
    // Refused rows leave the last two columns empty.
    void resolve_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("initiator");
        QTest::addColumn<QString>("served"); // ":resource", "image" or empty (refused)
        QTest::addColumn<QByteArray>("mimeType");
        const QString base = QStringLiteral("skimlark-page://article/");
        QTest::newRow("template") << base + "article.html" << QString() << ":/article/article.html"
                                  << QByteArray("text/html");
        QTest::newRow("stylesheet from the template") << base + "default.css" << base + "article.html"
                                                      << ":/article/default.css" << QByteArray("text/css");
        QTest::newRow("cached image")
            << base + "images/" + Cached << base << "image" << QByteArray("image/png");
        QTest::newRow("offline page and its picture") << base + "skimlark.png" << base + "offline.html"
                                                      << ":/article/skimlark.png" << QByteArray("image/png");
        QTest::newRow("unknown resource") << base + "missing.css" << QString() << QString() << QByteArray();
        // Decoded, the last part reads ../themes/light.thm. Written with %2F it is still a single
        // segment of the address.
        QTest::newRow("the resource folder's parent")
            << base + "..%2Fthemes%2Flight.thm" << QString() << QString() << QByteArray();
        QTest::newRow("escape from images")
            << base + "images/..%2F..%2Fsecret%2F" + Other << QString() << QString() << QByteArray();
        // This names the same file as the "cached image" row. Only the encoded separator differs,
        // and that is enough for a refusal.
        QTest::newRow("encoded slash in images")
            << base + "images%2F" + Cached << QString() << QString() << QByteArray();
        QTest::newRow("not a cache name") << base + "images/x.png" << QString() << QString() << QByteArray();
        QTest::newRow("upper-case cache name")
            << base + "images/" + Cached.toUpper() << QString() << QString() << QByteArray();
        // The address has no dots and the name has the right shape, so only following the link
        // shows that the file lies elsewhere.
        QTest::newRow("a link out of the folder")
            << base + "images/" + Other << QString() << QString() << QByteArray();
        QTest::newRow("a cached file that is no image")
            << base + "images/aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa" << QString() << QString() << QByteArray();
        QTest::newRow("other host") << "skimlark-page://elsewhere/article.html" << QString() << QString()
                                    << QByteArray();
        QTest::newRow("with a query") << base + "article.html?x=1" << QString() << QString() << QByteArray();
        QTest::newRow("asked by a web page")
            << base + "images/" + Cached << "https://evil.example/" << QString() << QByteArray();
        // Browsers write an opaque origin as the word null. As a QUrl it is not empty, so it
        // differs from the rows without an initiator.
        QTest::newRow("asked by an opaque origin")
            << base + "images/" + Cached << "null" << QString() << QByteArray();
        // m_images starts with a slash, so this is a well-formed address of a file that exists.
        QTest::newRow("other scheme")
            << "file://" + m_images + "/" + Cached << QString() << QString() << QByteArray();
    }

    void resolve() {
        QFETCH(QString, url);
        QFETCH(QString, initiator);
        QFETCH(QString, served);
        QFETCH(QByteArray, mimeType);
        const auto r = ArticlePageSchemeHandler::resolve(QUrl(url), QUrl(initiator), m_images);
        // For a refusal only the empty path counts; the MIME type is not compared.
        if (served.isEmpty()) {
            QVERIFY2(r.filePath.isEmpty(), qPrintable(r.filePath));
            return;
        }
        // "image" stands for the cached file, whose path is known only at run time. Other values
        // are compared as they are.
        QCOMPARE(r.filePath, served == u"image" ? m_images + u'/' + Cached : served);
        QCOMPARE(r.mimeType, mimeType);
    }

    void themeStylesheetAddresses() {
        QCOMPARE(ArticlePageSchemeHandler::themeStylesheetUrl(QUrl(QStringLiteral("qrc:/themes/dark.css"))),
                 QUrl(QStringLiteral("skimlark-page://article/themes/dark.css")));
        // The dots lead out of /themes/ to another resource folder, and the answer is an empty
        // QUrl, as for the file address below.
        QCOMPARE(ArticlePageSchemeHandler::themeStylesheetUrl(
                     QUrl(QStringLiteral("qrc:/themes/../article/x.css"))),
                 QUrl());
        QCOMPARE(ArticlePageSchemeHandler::themeStylesheetUrl(QUrl(QStringLiteral("file:///tmp/dark.css"))),
                 QUrl());
    }

    // In the engine: the page shows a cached image through its rewritten address and gets nothing
    // from outside the folder.
    void pageLoadsOnlyTheImagesFolder() {
        // Declared before the page so that it is destroyed after it, as Qt requires of a profile
        // in use.
        QWebEngineProfile profile;
        ArticlePageSchemeHandler::installOn(&profile, m_images);
        QVWebPage page(QVWebPage::Role::Article, &profile);
        bool ok = false;
        SKIM_REQUIRE_SERVICE(
            articlepagetest::loadAndWait(&page, ArticlePageSchemeHandler::templateUrl(), &ok),
            "The web engine");
        QVERIFY(ok);
        // The four arguments go in with one arg() call, so a percent sign in a temporary path is
        // not taken for a placeholder. %3 is used three times.
        const QString body = ArticleHtmlSanitizer(m_images).sanitizedHtml(
            QStringLiteral("<img id='cached' src='file://%1/%2'>"
                           "<img id='linked' src='images/%3'>"
                           "<img id='climb' src='images/../../secret/%3'>"
                           "<img id='file' src='file://%4/secret/%3'>")
                .arg(m_images, Cached, Other, m_root.path()));
        QVERIFY2(articlepagetest::evaluate(&page, ArticlePageScripts::fillScript({}, body)).toBool(),
                 qPrintable(body));
        // An image that failed to load also counts as complete, so the wait ends for refused
        // images too.
        const QString done =
            QStringLiteral("Array.prototype.every.call(document.images, function(i){return i.complete;})");
        QTRY_VERIFY_WITH_TIMEOUT(articlepagetest::evaluate(&page, done).toBool(), 20000);
        const QVariantMap widths =
            articlepagetest::evaluate(&page,
                                      QStringLiteral("(function(){var r={};Array.prototype.forEach.call("
                                                     "document.images,function(i){r[i.id]=i.naturalWidth;});"
                                                     "return r;})()"))
                .toMap();
        // 40 is the width given to writeImage. The file behind the link is 40 wide as well, so a
        // zero below means it was not shown. An id missing from the map also reads as zero.
        QCOMPARE(widths.value(QStringLiteral("cached")).toInt(), 40);
        QCOMPARE(widths.value(QStringLiteral("linked")).toInt(), 0);
        QCOMPARE(widths.value(QStringLiteral("climb")).toInt(), 0);
        QCOMPARE(widths.value(QStringLiteral("file")).toInt(), 0);
    }
};

ARTICLEPAGE_TEST_MAIN(TestArticlePageSchemeHandler)
#include "tst_articlepageschemehandler.moc"
