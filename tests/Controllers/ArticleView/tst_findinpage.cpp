/*
 * Drives PageFinder against a live web page and checks what it does to the DOM, the selection and
 * its own current query. A test loads a small HTML body, asks the finder to highlight a text,
 * waits until the page reports idle, then reads the marks back through JavaScript. The tests share
 * one view, page and finder, so a test begins with its own load, which also drops the previous
 * query. The last test needs no page and compares Query values directly.
 */
#include "ArticlePageTestSupport.h"
#include "PageFinder.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QWebEngineProfile>
#include <QWebEngineView>

using Query = PageFinder::Query;
// QtTest keeps table cells as QVariant, so this type must be known to the meta-type system before
// addColumn and QFETCH can use it.
Q_DECLARE_METATYPE(std::optional<Query>)

class TestFindInPage : public QObject {
    Q_OBJECT

    std::unique_ptr<QWebEngineProfile> m_profile;
    // Declared after the profile, so that even implicit destruction takes the view, and the page
    // it owns, down first.
    std::unique_ptr<QWebEngineView> m_view;
    // Owned by m_view through the QObject parent, so it dangles once the view is reset.
    QWebEnginePage* m_page = nullptr;
    PageFinder* m_finder = nullptr;

    // Blocks until the script's value is back, which lets the tests use page state inline in their
    // checks.
    QVariant js(const QString& script) { return articlepagetest::evaluate(m_page, script); }

    // Replaces the whole document, so anything a test stored on window is gone afterwards. The
    // result is false on a timeout as well as when the engine reports a failed load.
    bool load(const QString& body) {
        // The spy must exist before setHtml is called, or an early signal could be missed.
        QSignalSpy loaded(m_page, &QWebEnginePage::loadFinished);
        m_page->setHtml(QStringLiteral("<!DOCTYPE html><html><head><meta charset=utf-8></head><body>%1</body></html>")
                            .arg(body),
                        QUrl(QStringLiteral("https://example.com/")));
        // The short circuit matters: after a timeout the spy may be empty, and first() on an empty
        // list is invalid.
        return loaded.wait(30000) && loaded.first().first().toBool();
    }

    // Marking goes on in the page after highlightQuery has returned, so reading marks before this
    // succeeds could show a half-marked page. The condition is itself a script run in the page and
    // is asked again until it holds or 20 seconds pass.
    bool waitUntilIdle() {
        return articlepagetest::waitInEventLoop([this] { return js(PageFinder::idleScript()).toBool(); }, 20000);
    }

    // Returns whether the page became idle in time, not whether anything was found; a query
    // without matches also gives true.
    bool highlight(const QString& text, bool caseSensitive = false) {
        m_finder->highlightQuery(text, caseSensitive);
        return waitUntilIdle();
    }

    // What the page shows of the marks: the marked texts in document order, the wrappers and the
    // number of the wrapper's children per wrapper.
    QJsonObject readMarks() {
        // The page hands back one JSON string, so marks, wrapper sizes and text come from the same
        // moment. The attribute has the value "mark" on a marked piece and "wrap" on the element
        // around the pieces of one text node. childNodes counts plain text between marks too,
        // which is what the expected wrapper numbers rely on.
        const QString script = QStringLiteral(R"JS(JSON.stringify((function (attr) {
            var marks = [], wrappers = [];
            document.querySelectorAll('[' + attr + '="mark"]').forEach(function (m) { marks.push(m.textContent); });
            document.querySelectorAll('[' + attr + '="wrap"]').forEach(function (w) { wrappers.push(w.childNodes.length); });
            return {marks: marks, wrappers: wrappers, text: document.body.textContent};
        })('%1')))JS")
                                   .arg(PageFinder::markAttribute());
        return QJsonDocument::fromJson(js(script).toString().toUtf8()).object();
    }
    QStringList marks() { return readMarks().value(QStringLiteral("marks")).toVariant().toStringList(); }

private Q_SLOTS:
    void initTestCase() {
        m_profile = std::make_unique<QWebEngineProfile>();
        m_view = std::make_unique<QWebEngineView>();
        // Parenting the page to the view ties its lifetime to m_view.
        m_page = new QWebEnginePage(m_profile.get(), m_view.get());
        m_view->setPage(m_page);
        m_view->resize(800, 600);
        m_view->show();
        m_finder = new PageFinder(m_page);
        // A first trivial load shows whether the engine works at all before any test depends on
        // it.
        SKIM_REQUIRE_SERVICE(load(QStringLiteral("<p>ready</p>")), "The web engine");
    }

    void cleanupTestCase() {
        // The view goes first because it deletes the page, and a QWebEngineProfile has to outlive
        // the pages that use it.
        m_view.reset();
        m_profile.reset();
    }

    void marksEveryOccurrence_data() {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("expectedMarks");
        // Children of each wrapper, in document order.
        QTest::addColumn<QList<int>>("expectedWrappers");

        // The wrapper holds "a " and the mark, hence 2. The style and script elements get no
        // wrapper at all.
        QTest::newRow("style and script text is never marked")
            << "<style>.cat{color:red}</style><script>var cat = 1;</script><p>a cat</p>" << "cat"
            << QStringList{"cat"} << QList<int>{2};
        // Matching runs on from one text node to the next, even over a paragraph border. Each node
        // gets its own wrapper: "the " and "c" in the first, "at" and " sat" in the second.
        QTest::newRow("a match across two nodes is marked in two pieces")
            << "<p>the c</p><p>at sat</p>" << "cat" << QStringList{"c", "at"} << QList<int>{2, 2};
        // The text "x" holds no part of the match and stays unwrapped, while "ca" and "t" each
        // fill their wrapper alone.
        QTest::newRow("across an inline element") << "<p>x<b>ca</b>t</p>" << "cat" << QStringList{"ca", "t"}
                                                  << QList<int>{1, 1};
        // The mark keeps the page's own tab; only the comparison treats it as a space.
        QTest::newRow("a tab matches a space") << "<pre>red\tfox</pre>" << "red fox" << QStringList{"red\tfox"}
                                               << QList<int>{1};
        QTest::newRow("a no-break space matches a space")
            << "<p>red&nbsp;fox</p>" << "red fox" << QStringList{QStringLiteral("red\u00a0fox")} << QList<int>{1};
        QTest::newRow("a line break does not match a space")
            << "<pre>red\nfox</pre>" << "red fox" << QStringList{} << QList<int>{};
        QTest::newRow("two spaces do not match one") << "<pre>red  fox</pre>" << "red fox" << QStringList{}
                                                     << QList<int>{};
        // Four children: "Cat", " ", "cAT" and " dog".
        QTest::newRow("any letter case") << "<p>Cat cAT dog</p>" << "cat" << QStringList{"Cat", "cAT"}
                                         << QList<int>{4};
        // The six children are x, cat, y, cat, z, cat.
        QTest::newRow("three in one node: one wrapper, text between")
            << "<p>xcatycatzcat</p>" << "cat" << QStringList{"cat", "cat", "cat"} << QList<int>{6};
        // The search resumes after the end of a match: "aa" at 0, "aa" at 2, then a lone "a" as
        // the third child.
        QTest::newRow("occurrences do not overlap") << "<p>aaaaa</p>" << "aa" << QStringList{"aa", "aa"}
                                                    << QList<int>{3};
        // U+0130 lower-cases to two UTF-16 units, so offsets taken from a lower-cased copy would
        // lie one too far and mark the wrong letters.
        QTest::newRow("a letter whose lower case is longer keeps the offsets")
            << QStringLiteral("<p>\u0130x cat</p>") << "cat" << QStringList{"cat"} << QList<int>{2};
        QTest::newRow("nothing found") << "<p>dog</p>" << "cat" << QStringList{} << QList<int>{};
    }
    void marksEveryOccurrence() {
        QFETCH(QString, body);
        QFETCH(QString, query);
        QFETCH(QStringList, expectedMarks);
        QFETCH(QList<int>, expectedWrappers);
        QVERIFY(load(body));
        // Taken before marking. textContent ignores element borders, so wrappers alone cannot make
        // it differ.
        const QString before = readMarks().value(QStringLiteral("text")).toString();
        QVERIFY(highlight(query));
        const QJsonObject shown = readMarks();
        QCOMPARE(shown.value(QStringLiteral("marks")).toVariant().toStringList(), expectedMarks);
        QList<int> wrappers;
        for (const QJsonValue& v : shown.value(QStringLiteral("wrappers")).toArray())
            wrappers.append(v.toInt());
        QCOMPARE(wrappers, expectedWrappers);
        // Marking never changes the text itself.
        QCOMPARE(shown.value(QStringLiteral("text")).toString(), before);
    }

    // Cleared by "" or by another query, the page is again exactly what it was: same markup, and
    // the very same text nodes in their places.
    void clearingRestoresThePage_data() {
        QTest::addColumn<QString>("next");
        QTest::newRow("an empty query") << QString();
        QTest::newRow("a query found nowhere") << QStringLiteral("zebra");
    }
    void clearingRestoresThePage() {
        QFETCH(QString, next);
        // "green" occurs four times in any letter case: in the heading, the paragraph, the first
        // item and inside "evergreen".
        QVERIFY(load(QStringLiteral("<h1>Green leaves</h1><p>Trees <i>keep</i> their green</p>"
                                    "<ul><li>green</li><li>evergreen</li></ul>")));
        // Keeps the markup and a pair of text node and parent for each text in the body. Equal
        // innerHTML alone would not reveal a text node that had been split or replaced by a copy.
        // The closing "true" gives the script a value to check.
        QVERIFY(js(QStringLiteral("window.before = document.body.innerHTML; window.nodes = [];"
                                  "var w = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);"
                                  "for (var n = w.nextNode(); n; n = w.nextNode()) nodes.push([n, n.parentNode]);"
                                  "true"))
                    .toBool());
        QVERIFY(highlight(QStringLiteral("green")));
        QCOMPARE(marks().size(), 4);
        QVERIFY(highlight(next));
        QCOMPARE(marks(), QStringList{});
        QCOMPARE(js(QStringLiteral("document.body.innerHTML === window.before")).toBool(), true);
        // A node left detached, or put back only as a copy, would have another parentNode than the
        // one recorded.
        QCOMPARE(js(QStringLiteral("nodes.every(function (p) { return p[0].parentNode === p[1]; })")).toBool(),
                 true);
        QCOMPARE(js(QStringLiteral("document.querySelectorAll('[%1]').length").arg(PageFinder::markAttribute()))
                     .toInt(),
                 0);
    }

    // Past 500 nodes and 100 marked texts the work is cut into slices; every occurrence is marked
    // and cleared all the same.
    void longPagesRunInSlices() {
        // Each paragraph adds an element and a text node, so with the body there are 1 + 700 + 700
        // = 1401 nodes. Walking them takes slices of 500, 500 and 401; the other 600 texts then
        // need six more, which makes nine.
        QString body;
        for (int i = 0; i < 700; ++i)
            body += QStringLiteral("<p>line %1 with a word</p>").arg(i);
        QVERIFY(load(body));
        QVERIFY(js(QStringLiteral("window.before = document.body.innerHTML; true")).toBool());
        QVERIFY(highlight(QStringLiteral("WORD")));
        QCOMPARE(marks().size(), 700);
        // 1401 nodes walked 500 at a time, then 700 texts marked 100 at a time (the first hundred in the
        // last walking slice): nine slices at least.
        QVERIFY2(js(QStringLiteral("window.__skimlarkFinder.slices")).toInt() >= 9,
                 qPrintable(js(QStringLiteral("String(window.__skimlarkFinder.slices)")).toString()));
        QVERIFY(highlight(QString()));
        QCOMPARE(marks().size(), 0);
        QCOMPARE(js(QStringLiteral("document.body.innerHTML === window.before")).toBool(), true);
    }

    // The reader's selection is the same text after the marks go in and after they go out.
    void selectionSurvives_data() {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("select"); // script making the selection
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("expected");

        // Offset 6 is just after "alpha ", and the ten characters of "beta gamma" end at 16, so
        // the selection starts exactly where a mark starts.
        QTest::newRow("inside one marked node")
            << "<p id=a>alpha beta gamma beta</p>"
            << "var t = document.getElementById('a').firstChild; getSelection().setBaseAndExtent(t, 6, t, 16);"
            << "beta" << "beta gamma";
        // The selection starts at offset 2, before the mark, and ends in a paragraph that is never
        // wrapped.
        QTest::newRow("from a marked node into an unmarked one")
            << "<p id=a>one fox</p><p id=b>two hens</p>"
            << "var a = document.getElementById('a').firstChild, b = document.getElementById('b').firstChild;"
               "getSelection().setBaseAndExtent(a, 2, b, 3);"
            << "fox" << "e foxtwo";
        // Offset 6 falls between "fo" and "x", so the selection's end lies within the text that
        // moves into the mark.
        QTest::newRow("ending inside an occurrence")
            << "<p id=a>red fox runs</p>"
            << "var t = document.getElementById('a').firstChild; getSelection().setBaseAndExtent(t, 0, t, 6);"
            << "fox" << "red fo";
    }
    void selectionSurvives() {
        QFETCH(QString, body);
        QFETCH(QString, select);
        QFETCH(QString, query);
        QFETCH(QString, expected);
        QVERIFY(load(body));
        // The select scripts end with a semicolon, so the appended "true" becomes the script's
        // result.
        js(select + QStringLiteral("true"));
        // The selection is the page's, whichever world reads it.
        const QString read = QStringLiteral("getSelection().toString().replace(/\\n/g, '')");
        QCOMPARE(js(read).toString(), expected);
        QVERIFY(highlight(query));
        // Without this check the test would also pass if nothing had been marked and the selection
        // never put at risk.
        QVERIFY(!marks().isEmpty());
        QCOMPARE(js(read).toString(), expected);
        QVERIFY(highlight(QString()));
        QCOMPARE(js(read).toString(), expected);
    }

    // Stepping selects occurrences through the engine's find, on the marked page, wrapping.
    void steppingWalksTheMarkedPage() {
        QVERIFY(load(QStringLiteral("<p>one cat</p><p>two cat</p><p>three cat</p>")));
        QVERIFY(highlight(QStringLiteral("cat")));
        QCOMPARE(marks().size(), 3);
        QList<int> active;
        // Four steps over three matches, so that the last one has to wrap back to the first.
        for (int i = 0; i < 4; ++i) {
            std::optional<PageFinder::StepResult> step;
            m_finder->searchFor(QStringLiteral("cat"), true, false, [&](const PageFinder::StepResult& r) { step = r; });
            // The result comes through the callback, so the event loop has to run until it does.
            // Waiting here also keeps the next search from starting before this one has answered.
            QVERIFY(QTest::qWaitFor([&] { return step.has_value(); }, 10000));
            QVERIFY(step->found);
            QCOMPARE(step->numberOfMatches, 3);
            active.append(step->activeMatch);
        }
        QCOMPARE(active, (QList<int>{1, 2, 3, 1}));
        QVERIFY(waitUntilIdle());
        // Stepping with the text already highlighted leaves the marks in place.
        QCOMPARE(marks().size(), 3);
    }

    void steppingToNothingClears_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("unfound") << QStringLiteral("dog");
        QTest::newRow("empty") << QString();
    }
    // Both an unfound and an empty text must still call back, with found false, and leave neither
    // a current query nor marks behind.
    void steppingToNothingClears() {
        QFETCH(QString, text);
        QVERIFY(load(QStringLiteral("<p>a cat and a cat</p>")));
        QVERIFY(highlight(QStringLiteral("cat")));
        QCOMPARE(marks().size(), 2);
        std::optional<PageFinder::StepResult> step;
        m_finder->searchFor(text, true, false, [&](const PageFinder::StepResult& r) { step = r; });
        QVERIFY(QTest::qWaitFor([&] { return step.has_value(); }, 10000));
        QVERIFY(!step->found);
        QVERIFY(!m_finder->currentQuery());
        QVERIFY(waitUntilIdle());
        QCOMPARE(marks(), QStringList{});
        // With no current query the same text marks again.
        QVERIFY(highlight(QStringLiteral("cat")));
        QCOMPARE(marks().size(), 2);
    }

    // A new document drops the query, so the same text is marked on it.
    void aNewPageStartsAfresh() {
        QVERIFY(load(QStringLiteral("<p>cat</p>")));
        QVERIFY(highlight(QStringLiteral("cat")));
        QVERIFY(load(QStringLiteral("<p>cat and cat</p>")));
        // Checked before the next highlight: if the old query were still current, the same text
        // would count as unchanged and the new page would stay unmarked.
        QVERIFY(!m_finder->currentQuery());
        QVERIFY(highlight(QStringLiteral("cat")));
        QCOMPARE(marks().size(), 2);
        // The same query again, in other letters, changes nothing; a different one does.
        m_finder->highlightQuery(QStringLiteral("CAT"), false);
        // The stored text is still the first spelling, so an equal query does not replace the
        // current one.
        QCOMPARE(m_finder->currentQuery()->text, QStringLiteral("cat"));
    }

    void queryEquality_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("caseSensitive");
        QTest::addColumn<std::optional<Query>>("other");
        QTest::addColumn<bool>("equal");
        QTest::newRow("none") << "cat" << false << std::optional<Query>() << false;
        QTest::newRow("other letter case") << "cat" << false << std::optional(Query{"CAT", false}) << true;
        QTest::newRow("other letter case, case-sensitive") << "cat" << true << std::optional(Query{"Cat", true})
                                                           << false;
        QTest::newRow("same, case-sensitive") << "cat" << true << std::optional(Query{"cat", true}) << true;
        // The texts match, but the flag is part of the comparison too.
        QTest::newRow("other sensitivity") << "cat" << false << std::optional(Query{"cat", true}) << false;
        QTest::newRow("a star is no wildcard")
            << "cat" << false << std::optional(Query{"c*", false}) << false;
        QTest::newRow("a question mark is no wildcard")
            << "cat" << false << std::optional(Query{"c?t", false}) << false;
        QTest::newRow("a dot is no wildcard") << "cat" << false << std::optional(Query{"c.t", false}) << false;
        QTest::newRow("longer") << "cats" << false << std::optional(Query{"cat", false}) << false;
        QTest::newRow("emoji") << "cat \U0001F408" << false << std::optional(Query{"CAT \U0001F408", false})
                               << true;
        // These two letters are a case pair, and each takes two UTF-16 units, so folding unit by
        // unit would not find them equal.
        QTest::newRow("other letter case outside the first plane")
            << "\U00010400" << false << std::optional(Query{"\U00010428", false}) << true;
        // The two differ only in their second UTF-16 unit, DC08 against DC09.
        QTest::newRow("other emoji") << "\U0001F408" << false << std::optional(Query{"\U0001F409", false})
                                     << false;
        // Joined from pieces because in a literal "\01" would be read as one octal escape, U+0001.
        // The text has three characters: a, NUL and 1.
        const QString nulDigit = QStringLiteral("a") + QChar(0) + QStringLiteral("1");
        QTest::newRow("NUL before a digit")
            << nulDigit << false << std::optional(Query{nulDigit, false}) << true;
        // This is the text that results if NUL and the digit are run together into one escape, and
        // it must not compare equal.
        QTest::newRow("NUL before a digit, other text")
            << nulDigit << false << std::optional(Query{QStringLiteral("a\x01"), false}) << false;
    }
    void queryEquality() {
        QFETCH(QString, text);
        QFETCH(bool, caseSensitive);
        QFETCH(std::optional<Query>, other);
        QFETCH(bool, equal);
        // The outer parentheses keep the preprocessor from splitting the macro argument at the
        // comma inside the braces.
        QCOMPARE((Query{text, caseSensitive}.isEqualTo(other)), equal);
    }
};

// The Q_OBJECT class is defined in a .cpp file, so its moc output has to be included after the
// class, as the next line does.
ARTICLEPAGE_TEST_MAIN(TestFindInPage)
#include "tst_findinpage.moc"
