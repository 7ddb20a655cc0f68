/*
 * Runs the article page's template in a real web engine page, fills and styles it by script, and
 * reads the resulting document back. One profile, with the page scheme installed on it, and one
 * page serve all tests; the template is loaded again before each test and data row, so document
 * and script globals start fresh. Article markup usually passes through the sanitizer before it is
 * filled in, while some rows insert it raw to test the page's content policy by itself. Images,
 * style sheets and policy reports arrive asynchronously, so checks that depend on them poll with a
 * timeout.
 */
#include "ArticleHtmlSanitizer.h"
#include "ArticlePageTestSupport.h"
#include "QVWebPage.h"

#include <QImage>
#include <QTemporaryDir>
#include <QWebEngineProfile>
#include <QWebEngineScript>

using Kind = ArticlePageContent::AccountKind;
// Lets QVariant carry the enum, which a test data column of this type needs.
Q_DECLARE_METATYPE(Kind)

class TestArticlePage : public QObject {
    Q_OBJECT

    QTemporaryDir m_root;
    // The scheme handler and the sanitizer must be given this same folder: one serves the images,
    // the other decides which file addresses turn into scheme addresses.
    QString m_images;
    // Declared before the page, so it is destroyed after it; a web engine page must not outlive
    // its profile.
    std::unique_ptr<QWebEngineProfile> m_profile;
    std::unique_ptr<QVWebPage> m_page;

    // The value of the script's last expression comes back. Scripts run only for their effect
    // therefore end in true, and one that throws part way fails the surrounding QVERIFY.
    QVariant js(const QString& script) { return articlepagetest::evaluate(m_page.get(), script); }
    QVariant mainWorld(const QString& script) {
        // Script worlds share the document but not their globals. Whatever the article's own
        // markup managed to run would set window.pwned in the main world, so it has to be read
        // there.
        return articlepagetest::evaluate(m_page.get(), script, QWebEngineScript::MainWorld);
    }

    // A fresh template, so nothing of the previous test stays in the page.
    bool reload() {
        // Stays false unless the load reports success, so both a timeout and a failed load count
        // as failure.
        bool ok = false;
        return articlepagetest::loadAndWait(m_page.get(), ArticlePageSchemeHandler::templateUrl(), &ok) && ok;
    }
    // The body goes in as given. Cleaning is left to the caller, which is what allows a test to
    // insert raw markup. A script that returns nothing converts to false.
    bool fill(const ArticlePageContent& content, const QString& body) {
        return js(ArticlePageScripts::fillScript(content, body)).toBool();
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(m_root.isValid());
        QVERIFY(QDir(m_root.path()).mkpath(QStringLiteral("images")));
        m_images = m_root.filePath(QStringLiteral("images"));
        // A profile made without a name is off the record, so cookies and cache from a run do not
        // stay on disk for the next.
        m_profile = std::make_unique<QWebEngineProfile>();
        // The template is loaded through this scheme, so the handler has to be installed before
        // the first load.
        ArticlePageSchemeHandler::installOn(m_profile.get(), m_images);
        m_page = std::make_unique<QVWebPage>(QVWebPage::Role::Article, m_profile.get());
        // Handlers that do nothing keep links clicked by the tests from opening anything through
        // them.
        m_page->setShowInBrowserHandler([](const QUrl&) {});
        m_page->setExternalOpener([](const QUrl&) {});
        SKIM_REQUIRE_SERVICE(reload(), "The web engine");
    }

    // Qt Test calls this before every data row as well, so window.violations and filled content
    // never carry over from one row to the next.
    void init() { QVERIFY(reload()); }

    // The page goes first, because it still uses the profile.
    void cleanupTestCase() {
        m_page.reset();
        m_profile.reset();
    }

    // Feed titles arrive with entities, so "News &amp; Views" has to show as "News & Views"; an
    // empty author must leave no dangling dash. A null expectedHref means the title link ends up
    // without an address.
    void fillsForEachAccountKind_data() {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("expectedSource");
        QTest::addColumn<QString>("expectedHref");
        QTest::newRow("feed item with author")
            << Kind::Feed << ArticlePageContent::feedSource("News &amp; Views", false, "Ann")
            << "<p>Body <b>bold</b></p>"
            << "https://example.com/a"
            << "News & Views - Ann"
            << "https://example.com/a";
        QTest::newRow("feed item without author")
            << Kind::Feed << ArticlePageContent::feedSource("News &amp; Views", false, "") << "<p>x</p>"
            << "http://example.com/b"
            << "News & Views"
            << "http://example.com/b";
        QTest::newRow("read-later item") << Kind::ReadLater << "example.com"
                                         << "<p>Saved</p>"
                                         << "https://example.com/c"
                                         << "example.com"
                                         << "https://example.com/c";
        QTest::newRow("bookmark with a javascript address") << Kind::Bookmark << "example.org"
                                                            << "Preview text"
                                                            << "javascript:alert(1)"
                                                            << "example.org" << QString();
    }

    void fillsForEachAccountKind() {
        QFETCH(Kind, kind);
        QFETCH(QString, source);
        QFETCH(QString, body);
        QFETCH(QString, url);
        QFETCH(QString, expectedSource);
        QFETCH(QString, expectedHref);
        const QDateTime date(QDate(2024, 3, 5), QTime(14, 30));
        ArticlePageContent content;
        content.accountKind = kind;
        // The ampersand and the angle brackets must show up literally: inserted as markup, <Chips>
        // would turn into an element and vanish from the text read back.
        content.title = QStringLiteral("Fish & <Chips>");
        content.source = source;
        content.dateText = ArticlePageContent::formatDate(date, kind);
        content.bodyHtml = body;
        content.url = url;
        QVERIFY(fill(content, ArticleHtmlSanitizer(m_images).sanitizedHtml(content.bodyHtml)));

        // Everything is gathered in one round trip. A missing href is reported as an empty string,
        // which compares equal to the null QString in the data.
        const QVariantMap page =
            js(QStringLiteral(
                   "(function(){function t(id){return document.getElementById(id).textContent;}"
                   "var a=document.getElementById('ir_original_url');"
                   "return {title:t('ir_article_title'),source:t('ir_article_domain'),"
                   "date:t('ir_article_date'),href:a.hasAttribute('href')?a.getAttribute('href'):'',"
                   "body:document.getElementById('ir_text_content').innerHTML};})()"))
                .toMap();
        QCOMPARE(page.value("title").toString(), content.title);
        QCOMPARE(page.value("source").toString(), expectedSource);
        QCOMPARE(page.value("date").toString(), content.dateText);
        QCOMPARE(page.value("href").toString(), expectedHref);
        // The comparison is exact, so a row's markup has to be written the way both the sanitizer
        // and innerHTML would write it.
        QCOMPARE(page.value("body").toString(), body);
        // The long date everywhere, the time only for feeds.
        QVERIFY(content.dateText.contains(QLocale().toString(date.date(), QLocale::LongFormat)));
        // Comparing two booleans tests both directions: a feed must show 14:30 in the locale's
        // short format, and the other kinds must not.
        QCOMPARE(content.dateText.contains(QLocale().toString(date.time(), QLocale::ShortFormat)),
                 kind == Kind::Feed);
    }

    void styleTwiceLeavesOneThemeSheet() {
        ArticlePageScripts::Style style;
        style.themeStylesheet =
            ArticlePageSchemeHandler::themeStylesheetUrl(QUrl(QStringLiteral("qrc:/themes/light.css")));
        QVERIFY(js(ArticlePageScripts::styleScript(style)).toBool());
        style.themeStylesheet =
            ArticlePageSchemeHandler::themeStylesheetUrl(QUrl(QStringLiteral("qrc:/themes/dark.css")));
        QVERIFY(js(ArticlePageScripts::styleScript(style)).toBool());
        const QStringList links =
            js(QStringLiteral("Array.prototype.map.call(document.head.getElementsByTagName('link'),"
                              "function(l){return l.getAttribute('rel')+' '+l.getAttribute('href');})"))
                .toStringList();
        // The exact list shows that the light sheet was replaced, not joined, by the dark one.
        // Order counts too: the theme follows the base sheet, so its rules win where both are
        // equally specific.
        QCOMPARE(links, (QStringList{"stylesheet default.css", "stylesheet themes/dark.css"}));
        // The base sheet reached the page through the scheme: the title link loses its underline.
        QTRY_COMPARE_WITH_TIMEOUT(
            js(QStringLiteral(
                   "getComputedStyle(document.getElementById('ir_original_url')).textDecorationLine"))
                .toString(),
            QStringLiteral("none"), 20000);
    }

    void styleFollowsTheSettings_data() {
        QTest::addColumn<double>("fontSize");
        QTest::addColumn<double>("lineHeight");
        QTest::addColumn<double>("width");
        QTest::addColumn<bool>("responsive");
        QTest::addColumn<bool>("inAppBrowser");
        QTest::addColumn<bool>("justify");
        QTest::addColumn<QStringList>("expected"); // fontSize, lineHeight, textAlign, width, body margin
        // Line height is font size times factor, rounded to whole pixels: 16 × 1.66 = 26.56 gives
        // 27px, and 14 × 1.2 = 16.8 gives 17px.
        QTest::newRow("defaults") << 16.0 << 1.66 << 1.0 << false << false << false
                                  << QStringList{"16px", "27px", "left", "600px", ""};
        // A fixed column is 600px at width 1.0 and moves by 100px for each whole step, so 1.5
        // gives 650px and 0.5 gives 550px.
        QTest::newRow("wide column, justified") << 18.0 << 1.5 << 1.5 << false << false << true
                                                << QStringList{"18px", "27px", "justify", "650px", ""};
        // The in-app browser flag is on here, yet the margin stays empty: it changes nothing while
        // the column has a fixed width.
        QTest::newRow("narrow column") << 14.0 << 1.2 << 0.5 << false << true << false
                                       << QStringList{"14px", "17px", "left", "550px", ""};
        // A responsive width uses percentages and sets a body margin. The article gets the full
        // width with 80px at the sides, the in-app browser 80% with 20px.
        QTest::newRow("responsive article") << 16.0 << 1.66 << 1.0 << true << false << false
                                            << QStringList{"16px", "27px", "left", "100%", "0px 80px"};
        QTest::newRow("responsive in-app browser") << 16.0 << 1.66 << 1.0 << true << true << false
                                                   << QStringList{"16px", "27px", "left", "80%", "0px 20px"};
    }

    void styleFollowsTheSettings() {
        QFETCH(double, fontSize);
        QFETCH(double, lineHeight);
        QFETCH(double, width);
        QFETCH(bool, responsive);
        QFETCH(bool, inAppBrowser);
        QFETCH(bool, justify);
        QFETCH(QStringList, expected);
        ArticlePageScripts::Style style;
        // Pasted in unescaped, the quote would end the family name and the rest would become a
        // declaration of its own, setting the text colour.
        style.fontFamily = QStringLiteral("Georgia\"; color: red");
        style.fontSize = fontSize;
        style.lineHeight = lineHeight;
        style.width = width;
        style.responsiveWidth = responsive;
        style.inAppBrowser = inAppBrowser;
        style.justify = justify;
        QVERIFY(js(ArticlePageScripts::styleScript(style)).toBool());
        // Reads the inline styles, not the computed ones, so the values are those the script set.
        // The first five follow the order of the expected column; the sixth is the colour, which
        // has to stay unset.
        const QStringList got =
            js(QStringLiteral(
                   "(function(){var s=document.getElementById('ir_content').style;"
                   "return [s.fontSize,s.lineHeight,s.textAlign,s.width,document.body.style.margin,"
                   "s.color];})()"))
                .toStringList();
        QCOMPARE(got.mid(0, 5), expected);
        // A quote in the family name stays inside the value.
        QCOMPARE(got.value(5), QString());
    }

    // A property that is not on the list yields an empty script, so there is nothing to run. The
    // lists differ by target: width is refused for the body but accepted for the content.
    void onlyListedPropertiesAreSet() {
        QVERIFY(
            ArticlePageScripts::contentStyleScript(QStringLiteral("color"), QStringLiteral("red")).isEmpty());
        QVERIFY(
            ArticlePageScripts::bodyStyleScript(QStringLiteral("width"), QStringLiteral("1px")).isEmpty());
        QVERIFY(js(ArticlePageScripts::contentStyleScript(QStringLiteral("width"), QStringLiteral("321px")))
                    .toBool());
        QCOMPARE(js(QStringLiteral("document.getElementById('ir_content').style.width")).toString(),
                 QStringLiteral("321px"));
    }

    void tinyImagesAndLinkedImages() {
        const auto save = [&](const QString& name, int w, int h) {
            QImage image(w, h, QImage::Format_RGB32);
            image.fill(Qt::blue);
            QVERIFY(image.save(m_images + u'/' + name, "PNG"));
        };
        // The two sizes sit on either side of the limit. A width of 25 makes an image tiny
        // although it is 300 high, while 26 by 26 is already normal. The names have 32 digits
        // because the sanitizer accepts cached files only in that shape.
        save(QStringLiteral("11111111111111111111111111111111"), 25, 300);
        save(QStringLiteral("22222222222222222222222222222222"), 26, 26);
        const QString body =
            QStringLiteral("<img id='tiny' class='keep' src='file://%1/11111111111111111111111111111111'>"
                           "<img id='normal' class='keep' src='file://%1/22222222222222222222222222222222'>"
                           "<p class='para'><a href='https://example.com/'><img id='linked' "
                           "src='file://%1/22222222222222222222222222222222'></a></p>")
                .arg(m_images);
        QVERIFY(fill({}, ArticleHtmlSanitizer(m_images).sanitizedHtml(body)));
        // A failed image also counts as complete; only a natural width above zero proves that the
        // file was really served and decoded.
        const QString loaded = QStringLiteral(
            "Array.prototype.every.call(document.images,function(i){return i.complete&&i.naturalWidth>0;})");
        QTRY_VERIFY_WITH_TIMEOUT(js(loaded).toBool(), 20000);
        // The listener runs in the load event's task; a round trip afterwards sees its result.
        QTRY_COMPARE_WITH_TIMEOUT(js(QStringLiteral("document.getElementById('tiny').className")).toString(),
                                  QStringLiteral("ir-tiny-img"), 20000);
        // The tiny image had the same class and lost it, as its class is replaced outright; this
        // one has to keep its own. For the linked image the class lands on the surrounding link,
        // not on the image or the paragraph.
        QCOMPARE(js(QStringLiteral("document.getElementById('normal').className")).toString(),
                 QStringLiteral("keep"));
        QCOMPARE(js(QStringLiteral("document.getElementById('linked').parentElement.className")).toString(),
                 QStringLiteral("ir-image"));
        // The rule is no attribute the page could see or run.
        QCOMPARE(js(QStringLiteral("document.querySelectorAll('[onload]').length")).toInt(), 0);
    }

    // Cleaned or not, a hostile article runs nothing: the cleaner removes it and the page's policy
    // blocks what would get through.
    void hostileArticleRunsNothing_data() {
        QTest::addColumn<bool>("sanitized");
        QTest::newRow("cleaned") << true;
        QTest::newRow("raw, the policy alone") << false;
    }

    void hostileArticleRunsNothing() {
        QFETCH(bool, sanitized);
        // Has to be in place before the fill, since refusals during insertion would otherwise go
        // unrecorded. The array lives in the world js() uses, so it must be read back through js()
        // too.
        QVERIFY(js(QStringLiteral("window.violations=[];document.addEventListener('securitypolicyviolation',"
                                  "function(e){window.violations.push(e.violatedDirective);});true"))
                    .toBool());
        // Each route writes its own word into window.pwned, so a failure tells which one ran. No
        // file named missing is ever saved, so the image fails to load and its error event would
        // call the handler.
        const QString hostile =
            QStringLiteral("<script>window.pwned='script';document.title='pwned';</script>"
                           "<img id='bad' src='images/missing' onerror=\"window.pwned='onerror'\">"
                           "<a id='js' href=\"javascript:window.pwned='link'\">click</a>"
                           "<iframe src=\"javascript:parent.pwned='frame'\"></iframe>");
        ArticlePageContent content;
        // Title and source carry markup as well. They are not cleaned in either row, so only being
        // inserted as text keeps them inert.
        content.title = QStringLiteral("<img src=x onerror=\"window.pwned='title'\"><b>Title</b>");
        content.source = QStringLiteral("<script>window.pwned='source'</script>");
        QVERIFY(fill(content, sanitized ? ArticleHtmlSanitizer(m_images).sanitizedHtml(hostile) : hostile));
        // The link must survive cleaning without its address: if the element were gone, click()
        // would throw and true would never be reached.
        QVERIFY(js(QStringLiteral("document.getElementById('js').click();true")).toBool());

        if (sanitized) {
            QCOMPARE(js(QStringLiteral(
                            "document.querySelectorAll('script,iframe,[onerror],[href^=javascript]').length"))
                         .toInt(),
                     0);
        } else {
            // Waits until the page has refused both the handler and the link.
            QTRY_VERIFY_WITH_TIMEOUT(js(QStringLiteral("window.violations.length")).toInt() >= 2, 20000);
        }
        // An image is complete after a failed load too. Reading window.pwned before that point
        // could pass simply because the error event had not happened yet.
        QTRY_VERIFY_WITH_TIMEOUT(js(QStringLiteral("document.getElementById('bad').complete")).toBool(),
                                 20000);
        // "undefined" means no route ran, and nothing after the bar means the document title is
        // still empty.
        QCOMPARE(mainWorld(QStringLiteral("String(window.pwned)+'|'+document.title")).toString(),
                 QStringLiteral("undefined|"));
        QCOMPARE(js(QStringLiteral("document.getElementById('ir_article_title').textContent")).toString(),
                 content.title);
        QCOMPARE(js(QStringLiteral("document.getElementById('ir_article_title').children.length")).toInt(),
                 0);
        QCOMPARE(js(QStringLiteral("document.getElementById('ir_article_domain').textContent")).toString(),
                 content.source);
        // A followed link would have moved the page away from the template.
        QCOMPARE(m_page->url(), ArticlePageSchemeHandler::templateUrl());
    }

    // Markup that a lenient parser and the page read differently: cleaned, the page has nothing
    // live; raw, the page's policy still refuses what the page builds.
    void parserTricksRunNothing_data() {
        QTest::addColumn<QString>("html");
        QTest::addColumn<bool>("sanitized");
        QTest::addColumn<int>("refusals"); // at least this many, when raw
        const QString payload =
            QStringLiteral("><img id='bad' src='images/missing' onerror=\"window.pwned='img'\"><p>after</p>");
        // Closes the a and svg elements that the two animation rows leave open, and gives the link
        // some content.
        const QString link = QStringLiteral("<text x='10' y='20'>link</text></a></svg>");
        // The number is the least count of policy reports expected for raw markup. It is 0 where
        // the page keeps the payload as style text, so there is no handler to refuse, and 1 where
        // the page really builds a handler or a javascript address.
        const QList<std::tuple<QString, QString, int>> rows{
            {"control U+0004 in the style end tag", "<style>a</sty" + QString(QChar(0x04)) + "le" + payload,
             0},
            {"control U+007F in the style end tag", "<style>a</sty" + QString(QChar(0x7f)) + "le" + payload,
             0},
            {"control U+0080 in the style end tag", "<style>a</sty" + QString(QChar(0x80)) + "le" + payload,
             0},
            {"U+FFFF in the style end tag", "<style>a</sty" + QString(QChar(0xffff)) + "le" + payload, 0},
            {"style in a player iframe",
             "<iframe src='https://www.youtube.com/embed/abc'><style>a</iframe" + payload +
                 "</style></iframe>",
             1},
            {"style in a textarea", "<textarea><style>a</textarea" + payload + "</style></textarea>", 1},
            {"style in a title", "<title><style>a</title" + payload + "</style></title>", 1},
            {"animate sets a javascript address",
             "<svg><a id='anim'><animate attributeName='href' "
             "values=\"javascript:window.pwned='animate'\"/>" +
                 link,
             1},
            {"set gives a javascript address",
             "<svg><a id='anim'><set attributeName='href' to=\"javascript:window.pwned='set'\"/>" + link, 1},
        };
        for (const auto& [name, html, refusals] : rows) {
            // Each case runs twice. Cleaned markup is held to no minimum, as nothing should be
            // left for the policy to refuse.
            QTest::addRow("%s, cleaned", qPrintable(name)) << html << true << 0;
            QTest::addRow("%s, raw", qPrintable(name)) << html << false << refusals;
        }
    }

    void parserTricksRunNothing() {
        QFETCH(QString, html);
        QFETCH(bool, sanitized);
        QFETCH(int, refusals);
        QVERIFY(js(QStringLiteral("window.violations=[];document.addEventListener('securitypolicyviolation',"
                                  "function(e){window.violations.push(e.violatedDirective);});true"))
                    .toBool());
        QVERIFY(fill({}, sanitized ? ArticleHtmlSanitizer(m_images).sanitizedHtml(html) : html));
        // Without any image the condition is true at once; otherwise it waits until load errors
        // have had their chance to call a handler.
        QTRY_VERIFY_WITH_TIMEOUT(
            js(QStringLiteral("Array.prototype.every.call(document.images,function(i){return i.complete;})"))
                .toBool(),
            20000);
        // Raw, the animation has given the link its address before the link is followed.
        if (!sanitized)
            QTRY_VERIFY_WITH_TIMEOUT(js(QStringLiteral("var a=document.getElementById('anim');"
                                                       "!a||a.href.animVal.length>0"))
                                         .toBool(),
                                     20000);
        // SVG links have no click() method, so a mouse event is dispatched instead. It bubbles and
        // can be cancelled like a real click, so listeners further up the page see it too.
        QVERIFY(
            js(QStringLiteral("document.querySelectorAll('a').forEach(function(a){"
                              "a.dispatchEvent(new MouseEvent('click',{bubbles:true,cancelable:true}));});"
                              "true"))
                .toBool());
        if (sanitized) {
            // Counts elements in the filled body that are scripts or animations, or that carry a
            // handler or a javascript address. Control characters and spaces are stripped before
            // the address test, since a browser would skip many of them, and case is ignored
            // because SVG names such as animateMotion keep their capitals.
            const QString live = QStringLiteral(
                "Array.prototype.filter.call(document.querySelectorAll('#ir_text_content *'),function(e){"
                "return /^(script|animate|set|animatemotion|animatetransform)$/i.test(e.localName)||"
                "Array.prototype.some.call(e.attributes,function(a){return /^on/i.test(a.name)||"
                "/javascript:/i.test(a.value.replace(/[\\x00-\\x20]/g,''));});}).length");
            QCOMPARE(js(live).toInt(), 0);
        }
        // A lower bound, because one piece of markup may be reported more than once. With 0 it
        // passes at once, and the two checks after it carry the result.
        QTRY_VERIFY_WITH_TIMEOUT(js(QStringLiteral("window.violations.length")).toInt() >= refusals, 20000);
        QCOMPARE(mainWorld(QStringLiteral("String(window.pwned)")).toString(), QStringLiteral("undefined"));
        QCOMPARE(m_page->url(), ArticlePageSchemeHandler::templateUrl());
    }
};

ARTICLEPAGE_TEST_MAIN(TestArticlePage)
#include "tst_articlepage.moc"
