#include "ArticleHtmlSanitizer.h"

#include <QtTest>

namespace {
const QString Images = QStringLiteral("/tmp/skim-images-fixture");
const QString Cached = QStringLiteral("0123456789abcdef0123456789abcdef");
} // namespace

class TestArticleHtmlSanitizer : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void sanitizes_data() {
        QTest::addColumn<QString>("html");
        QTest::addColumn<QStringList>("kept");
        QTest::addColumn<QStringList>("gone"); // compared without case

        QTest::newRow("script elements go, text around stays")
            << "<p>a</p><script>alert(1)</script><SCRIPT src='x.js'></SCRIPT><p>b</p>"
            << QStringList{"<p>a</p>", "<p>b</p>"} << QStringList{"script", "alert", "x.js"};
        QTest::newRow("object, embed, applet and their parameters")
            << "<object data='x.swf'><param name=a value=b><embed src='y.swf'></object><applet "
               "code=Z>q</applet>"
            << QStringList{} << QStringList{"object", "embed", "applet", "param", "swf"};
        QTest::newRow("base, link and meta")
            << "<base href='http://evil.example/'><link rel=stylesheet href='http://evil.example/x.css'>"
               "<meta http-equiv=refresh content='0;url=http://evil.example/'><p>t</p>"
            << QStringList{"<p>t</p>"} << QStringList{"<base", "<link", "<meta", "evil.example", "refresh"};
        QTest::newRow("form goes, its fields stay")
            << "<form action='http://evil.example/'><input name=q><button "
               "formaction='http://evil.example/'>Go</button></form>"
            << QStringList{"<input", "Go</button>"} << QStringList{"<form", "action", "evil.example"};
        QTest::newRow("event handler attributes in any case")
            << "<img src='a.png' onerror='alert(1)' ONLOAD='x()'><p onclick=\"y()\" OnMouseOver=z()>t</p>"
            << QStringList{"src=\"a.png\"", ">t</p>"}
            << QStringList{"onerror", "onload", "onclick", "onmouseover", "alert"};
        QTest::newRow("javascript addresses however written")
            << "<a href=\"javascript:alert(1)\">a</a><a href=\" JaVaScRiPt:alert(2)\">b</a>"
               "<a href=\"jav&#x09;ascript:alert(3)\">c</a><a href=\"&#106;avascript:alert(4)\">d</a>"
               "<a href=\"vbscript:msgbox(5)\">e</a><img src=\"java\nscript:alert(6)\">"
            << QStringList{">a</a>", ">d</a>", ">e</a>"} << QStringList{"script:", "alert", "msgbox", "href"};
        QTest::newRow("web links stay as written")
            << "<a href=\"https://example.com/a?b=1&amp;c=2\" target=\"_blank\">x</a><a "
               "href=\"mailto:a@example.com\">m</a>"
            << QStringList{"href=\"https://example.com/a?b=1&amp;c=2\"", "target=\"_blank\"",
                           "mailto:a@example.com"}
            << QStringList{};
        QTest::newRow("video player iframes stay")
            << "<iframe src=\"https://www.youtube.com/embed/abc\" allowfullscreen></iframe>"
               "<iframe src=\"https://player.vimeo.com/video/1\"></iframe>"
            << QStringList{"https://www.youtube.com/embed/abc", "https://player.vimeo.com/video/1"}
            << QStringList{};
        QTest::newRow("other iframes go")
            << "<iframe src=\"https://evil.example/\"></iframe><iframe src=\"javascript:alert(1)\"></iframe>"
               "<iframe srcdoc=\"<script>alert(2)</script>\"></iframe><p>t</p>"
            << QStringList{"<p>t</p>"} << QStringList{"iframe", "evil.example", "alert"};
        QTest::newRow("a player iframe loses srcdoc")
            << "<iframe src=\"https://www.youtube.com/embed/abc\" srcdoc=\"&lt;b&gt;x\"></iframe>"
            << QStringList{"https://www.youtube.com/embed/abc"} << QStringList{"srcdoc"};
        QTest::newRow("cached image files become the scheme's images")
            << "<img src=\"file://" + Images + "/" + Cached + "\">"
            << QStringList{"src=\"skimlark-page://article/images/" + Cached + "\""} << QStringList{"file:"};
        QTest::newRow("any other file address is dropped")
            << "<img src=\"file:///etc/passwd\"><img src=\"file://" + Images + "/../secret/" + Cached +
                   "\"><img src=\"file://" + Images +
                   "/notanmd5.png\"><a href=\"file:///home/\">h</a>"
                   "<img src=\"file://otherhost" +
                   Images + "/" + Cached + "\">"
            << QStringList{">h</a>"} << QStringList{"file:", "passwd", "secret", "notanmd5", "otherhost"};
        QTest::newRow("srcset only when every candidate may stay")
            << "<img src=\"a.png\" srcset=\"https://example.com/a.png 1x, https://example.com/b.png 2x\">"
               "<img src=\"b.png\" srcset=\"https://example.com/c.png 1x, file:///etc/d.png 2x\">"
            << QStringList{"https://example.com/b.png 2x", "src=\"b.png\""} << QStringList{"file:", "d.png"};
        QTest::newRow("data images stay")
            << "<img src=\"data:image/png;base64,iVBORw0KGgo=\">"
            << QStringList{"data:image/png;base64,iVBORw0KGgo="} << QStringList{};
        QTest::newRow("style inside svg is read as markup by the page")
            << "<svg><style><img src=x onerror=alert(1)></style></svg><p>t</p>" << QStringList{"<p>t</p>"}
            << QStringList{"onerror", "alert"};
        QTest::newRow("raw-text elements the parsers read differently")
            << "<noscript><p title=\"</noscript><img src=x onerror=alert(1)>\"></p></noscript>"
               "<xmp><img src=x onerror=alert(2)></xmp><p>t</p>"
            << QStringList{"<p>t</p>"} << QStringList{"onerror", "alert", "noscript", "xmp"};
        QTest::newRow("plain text is not wrapped into a paragraph")
            << "Just text & more" << QStringList{"Just text &amp; more"} << QStringList{"<p>"};
        QTest::newRow("comments go") << "<p>a</p><!-- secret note --><p>b</p>"
                                     << QStringList{"<p>a</p><p>b</p>"} << QStringList{"secret", "<!--"};
    }

    void sanitizes() {
        QFETCH(QString, html);
        QFETCH(QStringList, kept);
        QFETCH(QStringList, gone);
        const QString out = ArticleHtmlSanitizer(Images).sanitizedHtml(html);
        for (const QString& k : kept)
            QVERIFY2(out.contains(k), qPrintable(QStringLiteral("missing %1 in %2").arg(k, out)));
        for (const QString& g : gone)
            QVERIFY2(!out.contains(g, Qt::CaseInsensitive),
                     qPrintable(QStringLiteral("kept %1 in %2").arg(g, out)));
    }

    void withoutImagesFolderEveryFileAddressGoes() {
        const QString out = ArticleHtmlSanitizer().sanitizedHtml("<img src=\"file://" + Images + "/" +
                                                                 Cached + "\" alt=\"x\">");
        QVERIFY2(!out.contains(QStringLiteral("src")), qPrintable(out));
        QVERIFY(out.contains(QStringLiteral("alt=\"x\"")));
    }

    void emptyInputGivesEmptyOutput() {
        QCOMPARE(ArticleHtmlSanitizer(Images).sanitizedHtml(QString()), QString());
        QCOMPARE(ArticleHtmlSanitizer(Images).sanitizedHtml(QStringLiteral("  \n")), QString());
    }
};

QTEST_GUILESS_MAIN(TestArticleHtmlSanitizer)
#include "tst_articlehtmlsanitizer.moc"
