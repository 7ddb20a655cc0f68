/*
 * Checks the article HTML cleaner in two ways. One table of markup compares the output string with
 * fragments that must survive and fragments that must be gone. Another feeds markup whose meaning
 * depends on the parser; there the output is parsed again with gumbo, as the content of a page
 * body, and the resulting tree is searched for anything that could run. No test shares state with
 * another: a new cleaner is built for each conversion, with the Images folder except where its
 * absence is the point.
 */
#include "ArticleHtmlSanitizer.h"

#include <QtTest>
#include <gumbo.h>

namespace {
// The folder is never created here, so an image address has to be judged by its text, not by
// whether the file exists.
const QString Images = QStringLiteral("/tmp/skim-images-fixture");
// Thirty-two hex digits, the shape of an MD5 digest. The table below also has a file in the same
// folder whose name lacks this shape, and that one must be refused.
const QString Cached = QStringLiteral("0123456789abcdef0123456789abcdef");

// The node must be an element or a template, because v is a union and v.element means nothing for
// other node types. The name comes back in lower case for known and unknown tags alike, which the
// lookup in liveParts relies on.
QString gumboTagName(const GumboNode* node) {
    const GumboElement& e = node->v.element;
    if (e.tag != GUMBO_TAG_UNKNOWN)
        return QString::fromUtf8(gumbo_normalized_tagname(e.tag));
    // Gumbo trims the piece in place, so this works on a copy and leaves the node alone. For <SET
    // attributeName="href"> it shrinks to SET and is then lowered to set. The piece points into
    // the parsed buffer, which therefore has to be alive still.
    GumboStringPiece piece = e.original_tag;
    gumbo_tag_from_original_text(&piece);
    return QString::fromUtf8(piece.data, qsizetype(piece.length)).toLower();
}

// What a browser builds from the cleaned markup that could run or lead to script: script elements,
// handler attributes, javascript: addresses in any attribute, and SVG animations.
QStringList liveParts(const GumboNode* node) {
    QStringList found;
    // Text and comments have neither attributes nor children, and reading them as elements would
    // use the wrong union member. Templates pass, since gumbo stores them in v.element too and
    // their content has to be searched as well.
    if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE &&
        node->type != GUMBO_NODE_DOCUMENT)
        return found;
    const GumboVector& children =
        node->type == GUMBO_NODE_DOCUMENT ? node->v.document.children : node->v.element.children;
    if (node->type != GUMBO_NODE_DOCUMENT) {
        const QString tag = gumboTagName(node);
        static const QStringList banned{"script", "animate", "set", "animatemotion", "animatetransform"};
        // Findings are readable text, as they end up in the failure message: <script> for an
        // element, "img onerror=alert(1)" for an attribute.
        if (banned.contains(tag))
            found << u'<' + tag + u'>';
        const GumboVector& attributes = node->v.element.attributes;
        for (unsigned i = 0; i < attributes.length; ++i) {
            const auto* a = static_cast<const GumboAttribute*>(attributes.data[i]);
            const QString name = QString::fromUtf8(a->name).toLower();
            // Browsers skip tabs and line breaks inside an address scheme and ignore case. With
            // everything up to the space dropped and the rest lowered, " JaVa\tScRiPt:x" becomes
            // "javascript:x" and is found by one plain search.
            QString value;
            for (QChar c : QString::fromUtf8(a->value))
                if (c.unicode() > 0x20)
                    value.append(c.toLower());
            // The address is searched for anywhere in the value, not just at its start, because an
            // attribute such as values can hold a list with the address further along.
            if (name.startsWith(u"on") || value.contains(u"javascript:"))
                found << tag + u' ' + name + u'=' + value;
        }
    }
    for (unsigned i = 0; i < children.length; ++i)
        found << liveParts(static_cast<const GumboNode*>(children.data[i]));
    return found;
}

// The markup read as a browser reads it, inside the article's body.
QStringList liveAfterBrowserParse(const QString& html) {
    // The open body makes the parser treat the fragment as body content; the end of input closes
    // whatever is still open. The byte array must outlive the tree, since names of unknown tags
    // are read straight from it.
    const QByteArray page = "<!DOCTYPE html><html><head></head><body>" + html.toUtf8();
    GumboOutput* output =
        gumbo_parse_with_options(&kGumboDefaultOptions, page.constData(), size_t(page.size()));
    const QStringList found = liveParts(output->document);
    // The list already holds its own copies of names and values, so the tree can go; collecting
    // has to come before this call.
    gumbo_destroy_output(&kGumboDefaultOptions, output);
    return found;
}
} // namespace

class TestArticleHtmlSanitizer : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void sanitizes_data() {
        // Every fragment in kept must occur exactly as written, quotes and escapes included; no
        // fragment in gone may occur. An empty list checks nothing on its side.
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
        // The fragment "action" also covers formaction, so the button must lose that attribute
        // while its label stays.
        QTest::newRow("form goes, its fields stay")
            << "<form action='http://evil.example/'><input name=q><button "
               "formaction='http://evil.example/'>Go</button></form>"
            << QStringList{"<input", "Go</button>"} << QStringList{"<form", "action", "evil.example"};
        // The input quotes a.png with single quotes and the output is expected with double ones:
        // attributes are written anew, not copied.
        QTest::newRow("event handler attributes in any case")
            << "<img src='a.png' onerror='alert(1)' ONLOAD='x()'><p onclick=\"y()\" OnMouseOver=z()>t</p>"
            << QStringList{"src=\"a.png\"", ">t</p>"}
            << QStringList{"onerror", "onload", "onclick", "onmouseover", "alert"};
        // The spellings cover a leading space with mixed case, a tab written as a character
        // reference, a letter written as one, and a raw line break. "href" in the last list means
        // the whole attribute goes, not only its value.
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
        // The frame may stay for its src, but a browser shows srcdoc in place of src, so leaving
        // it would replace the player with the article's own markup.
        QTest::newRow("a player iframe loses srcdoc")
            << "<iframe src=\"https://www.youtube.com/embed/abc\" srcdoc=\"&lt;b&gt;x\"></iframe>"
            << QStringList{"https://www.youtube.com/embed/abc"} << QStringList{"srcdoc"};
        QTest::newRow("cached image files become the scheme's images")
            << "<img src=\"file://" + Images + "/" + Cached + "\">"
            << QStringList{"src=\"skimlark-page://article/images/" + Cached + "\""} << QStringList{"file:"};
        // Each address fails for its own reason: outside the folder, out of it again through "..",
        // a name that is no digest, a link to a directory, and a host in front of an otherwise
        // good path. The link keeps its text.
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
        // Inside svg an HTML parser does not treat style content as raw text, so the img there is
        // a real element with a handler.
        QTest::newRow("style inside svg is read as markup by the page")
            << "<svg><style><img src=x onerror=alert(1)></style></svg><p>t</p>" << QStringList{"<p>t</p>"}
            << QStringList{"onerror", "alert"};
        // With scripting on, noscript content is raw text and ends at the first </noscript>, even
        // one inside a title attribute; the img after it is then live. With scripting off the same
        // characters are a harmless attribute value.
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
        // Case is ignored here so that a surviving SCRIPT counts as script.
        for (const QString& g : gone)
            QVERIFY2(!out.contains(g, Qt::CaseInsensitive),
                     qPrintable(QStringLiteral("kept %1 in %2").arg(g, out)));
    }

    // Markup the two parsers read differently: what the cleaner checked must be what the page builds.
    void hostileMarkupStaysDeadInABrowser_data() {
        // The kept fragment guards against an output that has nothing live merely because
        // everything was thrown away.
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("kept");
        // The leading > completes an end tag that each row leaves open. Wherever that tag really
        // ends the raw text, the img after it becomes an element.
        const QString payload = QStringLiteral("><img src=x onerror=alert(1)><p>after</p>");
        // To a browser none of these spellings is a style end tag, so the payload stays style
        // text. A parser that drops the character would see </style> and take the rest for markup.
        const QList<QPair<const char*, QString>> controls{
            {"U+0001", QString(QChar(0x01))},   {"U+0004", QString(QChar(0x04))},
            {"U+0008", QString(QChar(0x08))},   {"U+000B", QString(QChar(0x0b))},
            {"U+000C", QString(QChar(0x0c))},   {"U+001F", QString(QChar(0x1f))},
            {"U+007F", QString(QChar(0x7f))},   {"U+0080", QString(QChar(0x80))},
            {"U+009F", QString(QChar(0x9f))},   {"U+FFFE", QString(QChar(0xfffe))},
            {"U+FFFF", QString(QChar(0xffff))}, {"U+0000", QString(QChar(0x00))},
        };
        for (const auto& [label, c] : controls)
            QTest::addRow("control %s inside the style end tag", label)
                << "<p>before</p><style>a</sty" + c + "le" + payload << "before";
        // Iframe content is raw text to a browser and ends at </iframe, so the tag inside the
        // style closes the frame and frees the payload. A parser that reads the content as markup
        // sees only style text there.
        QTest::newRow("style in a player iframe")
            << "<iframe src=\"https://www.youtube.com/embed/abc\"><style>a</iframe" + payload +
                   "</style></iframe>"
            << "youtube.com/embed/abc";
        QTest::newRow("style in a textarea")
            << "<textarea><style>a</textarea" + payload + "</style></textarea>"
            << "<textarea";
        QTest::newRow("style in a title") << "<title><style>a</title" + payload + "</style></title><p>t</p>"
                                          << "<p>t</p>";
        // The extra level matters: looking only at the direct children of the textarea would miss
        // this style.
        QTest::newRow("style deeper in a textarea")
            << "<textarea><b><style>a</textarea" + payload + "</style></b></textarea><p>t</p>"
            << "<p>t</p>";
        QTest::newRow("style text that would close it") << "<style>p{}</style" + payload + "<p>t</p>"
                                                        << "<p>t</p>";
        // The link has no href in the markup at all; the animation would supply it later, so
        // checking link addresses alone is not enough.
        QTest::newRow("animate values") << "<svg><a><animate attributeName=\"href\" "
                                           "values=\"javascript:alert(1)\"/><text y=\"20\">x</text>"
                                           "</a></svg><p>t</p>"
                                        << "<p>t</p>";
        QTest::newRow("animate from and to")
            << "<svg><a><animate attributeName=\"xlink:href\" from=\"javascript:alert(1)\" "
               "to=\"javascript:alert(2)\" by=\"javascript:alert(3)\"/><text>x</text></a></svg><p>t</p>"
            << "<p>t</p>";
        QTest::newRow("set to") << "<svg><a><SET attributeName=\"href\" to=\" javascript:alert(1)\"/>"
                                   "<text>x</text></a></svg><p>t</p>"
                                << "<p>t</p>";
        QTest::newRow("animateMotion and animateTransform")
            << "<svg><a><animateMotion values=\"javascript:alert(1)\"/><animateTransform "
               "values=\"javascript:alert(2)\"/><text>x</text></a></svg><p>t</p>"
            << "<p>t</p>";
    }

    void hostileMarkupStaysDeadInABrowser() {
        QFETCH(QString, html);
        QFETCH(QString, kept);
        const QString out = ArticleHtmlSanitizer(Images).sanitizedHtml(html);
        // Presence comes first, as an empty output would pass the search for live parts without
        // proving anything.
        QVERIFY2(out.contains(kept), qPrintable(out));
        const QStringList live = liveAfterBrowserParse(out);
        QVERIFY2(live.isEmpty(), qPrintable(live.join(u", ") + QStringLiteral(" in ") + out));
    }

    // Uses the very address that is accepted when the folder is known. The surviving alt shows
    // that the image element stays and only its src is dropped.
    void withoutImagesFolderEveryFileAddressGoes() {
        const QString out = ArticleHtmlSanitizer().sanitizedHtml("<img src=\"file://" + Images + "/" +
                                                                 Cached + "\" alt=\"x\">");
        QVERIFY2(!out.contains(QStringLiteral("src")), qPrintable(out));
        QVERIFY(out.contains(QStringLiteral("alt=\"x\"")));
    }

    // QString equality treats null and empty alike, so the cleaner may return either.
    void emptyInputGivesEmptyOutput() {
        QCOMPARE(ArticleHtmlSanitizer(Images).sanitizedHtml(QString()), QString());
        QCOMPARE(ArticleHtmlSanitizer(Images).sanitizedHtml(QStringLiteral("  \n")), QString());
    }
};

QTEST_GUILESS_MAIN(TestArticleHtmlSanitizer)
#include "tst_articlehtmlsanitizer.moc"
