/*
 * Checks how a web page object decides where links go, what counts as a feed and what happens to
 * downloads. The policy tests are tables that call static functions of the class with plain
 * values, so they need no engine. The remaining tests load real documents, either the article
 * template or replies of a local fake server, and watch which handlers the page calls. Handlers
 * are set before the load that may trigger them, and results are polled because the engine answers
 * asynchronously. The click test collects its calls in a member list that outlives a single row,
 * so each row has to start by emptying it.
 */
#include "ArticlePageTestSupport.h"
#include "FakeHttpServer.h"
#include "QVWebPage.h"

#include <QWebEngineDownloadRequest>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineView>

using Role = QVWebPage::Role;
using Origin = QVWebPage::LinkOrigin;
using Action = QVWebPage::LinkAction;
// QTest keeps column values by meta-type, so these types are declared to it at file scope, ahead
// of the first addColumn or QFETCH that names them.
Q_DECLARE_METATYPE(Role)
Q_DECLARE_METATYPE(Origin)
Q_DECLARE_METATYPE(Action)

class TestQVWebPage : public QObject {
    Q_OBJECT

    // Where a click went: "browser:<url>" (in-app browser) or "external:<url>" (default browser).
    QStringList m_routed;

    // The center of the element in view coordinates.
    static QPoint centerOf(QWebEnginePage* page, const QString& id) {
        // The rectangle is relative to the viewport, so its middle can be used directly as a mouse
        // position in an unzoomed view: left 10 and width 60 give x 40. The id is put between
        // single quotes unescaped and must not contain a quote itself.
        const QVariantList r = articlepagetest::evaluate(
                                   page, QStringLiteral("(function(){var b=document.getElementById(%1)"
                                                        ".getBoundingClientRect();return [b.left+b.width/2,"
                                                        "b.top+b.height/2];})()")
                                             .arg(QStringLiteral("'") + id + u'\''))
                                   .toList();
        // Any result other than a pair of numbers becomes (-1, -1), which a caller can tell from a
        // real position by testing for a negative x.
        return r.size() == 2 ? QPoint(r[0].toInt(), r[1].toInt()) : QPoint(-1, -1);
    }

private Q_SLOTS:
    // Each row is one link request and the action it must lead to. Values are streamed in the
    // order of the columns and must match their types, so a new column has to be added to every
    // row at the same place.
    void linkPolicy_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<Role>("role");
        QTest::addColumn<Origin>("origin");
        QTest::addColumn<bool>("mainFrame");
        QTest::addColumn<bool>("openLinksInBrowser");
        QTest::addColumn<Action>("expected");

        const QString web = QStringLiteral("https://example.com/a");
        const QString page = ArticlePageSchemeHandler::templateUrl().toString();
        const Role A = Role::Article, B = Role::Browser;
        const Origin Nav = Origin::Navigation, Bg = Origin::NewBackgroundTab, Win = Origin::NewWindow;

        QTest::newRow("article: plain click opens the in-app browser")
            << web << A << Nav << true << false << Action::ShowInBrowser;
        QTest::newRow("article: plain click with OpenLinksInBrowser")
            << "http://example.com/" << A << Nav << true << true << Action::OpenExternally;
        QTest::newRow("article: Ctrl or middle click")
            << web << A << Bg << true << false << Action::OpenExternally;
        // A new window asked for by the page is treated like a plain click, so the
        // OpenLinksInBrowser setting decides here too, while a background tab goes outside even
        // with the setting off.
        QTest::newRow("article: target=_blank follows the plain click")
            << web << A << Win << true << false << Action::ShowInBrowser;
        QTest::newRow("article: target=_blank with OpenLinksInBrowser")
            << web << A << Win << true << true << Action::OpenExternally;
        // The same address that leaves the article as a main frame click is loaded when a subframe
        // asks for it; otherwise embedded content would be thrown out to a browser.
        QTest::newRow("article: an embedded player's frame")
            << web << A << Nav << false << false << Action::Load;
        QTest::newRow("article: mailto leaves")
            << "mailto:a@example.com" << A << Nav << true << false << Action::OpenExternally;
        // Only the main frame may hand a mail address to the outside. The row above differs in
        // nothing but the frame flag and gets OpenExternally.
        QTest::newRow("article: mailto in a frame")
            << "mailto:a@example.com" << A << Nav << false << false << Action::Refuse;
        QTest::newRow("article: javascript")
            << "javascript:alert(1)" << A << Nav << true << false << Action::Refuse;
        QTest::newRow("article: unknown scheme")
            << "steam://run/1" << A << Nav << true << false << Action::Refuse;
        QTest::newRow("article: the program's own scheme")
            << "skimlark://pocket/sharing-auth" << A << Nav << true << false << Action::Refuse;
        QTest::newRow("article: file") << "file:///etc/passwd" << A << Nav << true << false << Action::Refuse;
        QTest::newRow("article: file in a frame")
            << "file:///etc/passwd" << A << Nav << false << false << Action::Refuse;
        QTest::newRow("article: data")
            << "data:text/html,<b>x</b>" << A << Nav << true << false << Action::Refuse;
        // QUrl accepts this text with the scheme http and an empty host, so checking the scheme
        // alone would let it through.
        QTest::newRow("article: http without host")
            << "http:relative" << A << Nav << true << false << Action::Refuse;
        QTest::newRow("article: the template loads") << page << A << Nav << true << false << Action::Load;
        QTest::newRow("article: a new window never replaces the template")
            << page << A << Win << true << false << Action::Refuse;
        // The address comes from the same handler class as the template and is refused all the
        // same: the permission to load belongs to the template, not to everything that class can
        // address.
        QTest::newRow("article: a cached image is no page")
            << ArticlePageSchemeHandler::imageUrl("0123456789abcdef0123456789abcdef").toString() << A << Nav
            << true << false << Action::Refuse;
        QTest::newRow("article: about:blank loads")
            << "about:blank" << A << Nav << true << false << Action::Load;
        // about:blank may load in place, as in the row before, but a request for a new window with
        // it is refused rather than shown in the browser.
        QTest::newRow("article: window.open of about:blank")
            << "about:blank" << A << Win << true << false << Action::Refuse;
        QTest::newRow("article: other about pages")
            << "about://" << A << Nav << true << false << Action::Refuse;
        // From here on the page is the browser itself. Web links that would leave an article load
        // in place, and only the background tab origin still sends them outside.
        QTest::newRow("browser: plain click loads here") << web << B << Nav << true << false << Action::Load;
        QTest::newRow("browser: plain click ignores OpenLinksInBrowser")
            << web << B << Nav << true << true << Action::Load;
        QTest::newRow("browser: Ctrl or middle click")
            << web << B << Bg << true << false << Action::OpenExternally;
        QTest::newRow("browser: target=_blank loads here")
            << web << B << Win << true << false << Action::Load;
        QTest::newRow("browser: frames load") << web << B << Nav << false << false << Action::Load;
        QTest::newRow("browser: mailto leaves")
            << "mailto:a@example.com" << B << Nav << true << false << Action::OpenExternally;
        QTest::newRow("browser: javascript")
            << "javascript:void(0)" << B << Nav << true << false << Action::Refuse;
        QTest::newRow("browser: file") << "file:///home/" << B << Nav << true << false << Action::Refuse;
        QTest::newRow("browser: data") << "data:text/html,x" << B << Win << true << false << Action::Refuse;
        // The scheme is decisive before the kind of click: Ctrl sends a web link outside, but it
        // does not get an unknown scheme there.
        QTest::newRow("browser: unknown scheme, Ctrl click")
            << "tel:123" << B << Bg << true << false << Action::Refuse;
    }

    void linkPolicy() {
        QFETCH(QString, url);
        QFETCH(Role, role);
        QFETCH(Origin, origin);
        QFETCH(bool, mainFrame);
        QFETCH(bool, openLinksInBrowser);
        QFETCH(Action, expected);
        // The request is filled by position, so the values must follow the member order of
        // LinkRequest; the two bools at the end could be swapped without a compile error.
        const QVWebPage::LinkRequest request{QUrl(url), role, origin, mainFrame, openLinksInBrowser};
        QCOMPARE(QVWebPage::decideLink(request), expected);
    }

    void feedMIMETypes_data() {
        QTest::addColumn<QString>("type");
        QTest::addColumn<bool>("feed");
        QTest::newRow("rss") << "application/rss+xml" << true;
        QTest::newRow("atom") << "application/atom+xml" << true;
        QTest::newRow("rdf") << "application/rdf+xml" << true;
        // Plain XML is not a feed by its type alone. For such a document the root element decides,
        // which the feedDocuments rows cover.
        QTest::newRow("xml") << "application/xml" << false;
        // The comparison is exact, so a caller holding a type in mixed case has to lower it first
        // to get a match.
        QTest::newRow("case differs") << "Application/RSS+XML" << false;
        QTest::newRow("none") << QString() << false;
    }
    void feedMIMETypes() {
        QFETCH(QString, type);
        QFETCH(bool, feed);
        QCOMPARE(QVWebPage::isFeedMIMEType(type), feed);
    }

    // Real clicks on the view: each reaches the handler its rule names; refused links reach none.
    void clicksReachTheirHandlers_data() {
        // Button and modifiers travel as int and are cast back to the Qt types before the click.
        // An empty routed text means that no handler may be called for that link.
        QTest::addColumn<QString>("id");
        QTest::addColumn<int>("button");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("routed");
        QTest::newRow("plain click") << "plain" << int(Qt::LeftButton) << int(Qt::NoModifier)
                                     << "browser:https://example.com/plain";
        QTest::newRow("Ctrl click") << "plain" << int(Qt::LeftButton) << int(Qt::ControlModifier)
                                    << "external:https://example.com/plain";
        QTest::newRow("middle click") << "plain" << int(Qt::MiddleButton) << int(Qt::NoModifier)
                                      << "external:https://example.com/plain";
        QTest::newRow("target=_blank")
            << "blank" << int(Qt::LeftButton) << int(Qt::NoModifier) << "browser:https://example.com/blank";
        QTest::newRow("unknown scheme")
            << "unknown" << int(Qt::LeftButton) << int(Qt::NoModifier) << QString();
        QTest::newRow("javascript link")
            << "script" << int(Qt::LeftButton) << int(Qt::NoModifier) << QString();
    }

    // Sends two clicks to a page in a shown view, the one under test and then one on a sentinel
    // link, and compares the full list of handler calls. The sentinel gives refused links an end
    // to wait for, since they produce no call of their own.
    void clicksReachTheirHandlers() {
        QFETCH(QString, id);
        QFETCH(int, button);
        QFETCH(int, modifiers);
        QFETCH(QString, routed);

        // Declared before the view so that it is destroyed after it. The page is a child of the
        // view, and a profile has to outlive the pages that use it.
        QWebEngineProfile profile;
        ArticlePageSchemeHandler::installOn(&profile, QString());
        QWebEngineView view;
        auto* page = new QVWebPage(QVWebPage::Role::Article, &profile, &view);
        view.setPage(page);
        m_routed.clear();
        // With the setting off, a plain click must take the in-app route, so the two handler
        // prefixes tell a plain click from a Ctrl or middle click.
        page->setOpenLinksInBrowser([] { return false; });
        page->setExternalOpener([this](const QUrl& u) { m_routed << "external:" + u.toString(); });
        page->setShowInBrowserHandler([this](const QUrl& u) { m_routed << "browser:" + u.toString(); });
        view.resize(800, 600);
        view.show();
        SKIM_REQUIRE_SERVICE(articlepagetest::loadAndWait(page, ArticlePageSchemeHandler::templateUrl()),
                             "The web engine");
        ArticlePageContent content;
        content.title = QStringLiteral("Links");
        // Written straight into the page: these links stand for what the cleaner lets through.
        const QString body = QStringLiteral(
            "<p><a id='plain' href='https://example.com/plain'>plain link</a></p>"
            "<p><a id='blank' target='_blank' href='https://example.com/blank'>blank link</a></p>"
            "<p><a id='mail' href='mailto:a@example.com'>mail link</a></p>"
            "<p><a id='unknown' href='steam://run/1'>unknown link</a></p>"
            "<p><a id='script' href=\"javascript:document.title='ran'\">script link</a></p>"
            "<p><a id='sentinel' href='https://example.com/sentinel'>sentinel</a></p>");
        QCOMPARE(articlepagetest::evaluate(page, ArticlePageScripts::fillScript(content, body)).toBool(),
                 true);

        // Measured only after the body has been filled, because the links do not exist before that
        // and their places depend on the layout.
        const QPoint at = centerOf(page, id);
        QVERIFY(at.x() >= 0);
        // The web view takes mouse input through an inner widget that is its focus proxy. Events
        // sent to the view itself would not reach the page.
        QWidget* target = view.focusProxy();
        QVERIFY(target);
        QTest::mouseClick(target, Qt::MouseButton(button), Qt::KeyboardModifiers(modifiers), at);
        // A click on the sentinel afterwards marks the point by which the first click has been handled.
        QTest::mouseClick(target, Qt::LeftButton, Qt::NoModifier, centerOf(page, QStringLiteral("sentinel")));
        QTRY_VERIFY_WITH_TIMEOUT(m_routed.contains(QStringLiteral("browser:https://example.com/sentinel")),
                                 20000);
        // The Ctrl row expects external plain, then browser sentinel; the unknown scheme row
        // expects the sentinel alone. Comparing whole lists also catches a click that was routed
        // twice or to both handlers.
        QStringList expected;
        if (!routed.isEmpty())
            expected << routed;
        expected << QStringLiteral("browser:https://example.com/sentinel");
        QCOMPARE(m_routed, expected);
        // The template stays in place and no link ran in it.
        QCOMPARE(page->url(), ArticlePageSchemeHandler::templateUrl());
        // The script link would set the title to 'ran', so an empty title shows that it did not
        // run. The article title given to the fill script does not end up in document.title
        // either.
        QCOMPARE(
            articlepagetest::evaluate(page, QStringLiteral("document.title"), QWebEngineScript::MainWorld)
                .toString(),
            QString());
    }

    // The rows fix which input counts for which type. A feed type is enough alone, XML is judged
    // by its root element name, and plain text by how it begins. The root HTML in the text rows is
    // the document the engine builds around plain text.
    void feedDocuments_data() {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("root");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("feed");
        QTest::newRow("feed type") << "application/atom+xml"
                                   << ""
                                   << "" << true;
        QTest::newRow("xml with rss root") << "application/xml"
                                           << "rss"
                                           << "" << true;
        QTest::newRow("xml with RDF root") << "text/xml"
                                           << "rdf:RDF"
                                           << "" << true;
        // The text would pass as a feed in a plain text document, but for XML the root is what
        // counts, so svg wins.
        QTest::newRow("xml with other root") << "application/xml"
                                             << "svg"
                                             << "<rss>" << false;
        // The XML declaration and a comment may stand before the rss element; the row after this
        // one allows leading spaces in the same way.
        QTest::newRow("text of an rss document")
            << "text/plain"
            << "HTML"
            << "<?xml version=\"1.0\"?>\n<!-- c -->\n<rss version=\"2.0\">" << true;
        QTest::newRow("text of an atom document") << "text/plain"
                                                  << "HTML"
                                                  << "  <feed xmlns=\"http://www.w3.org/2005/Atom\">" << true;
        // The element must be the first thing in the text after such a prologue. Words before it
        // make the document ordinary text.
        QTest::newRow("text that mentions rss later") << "text/plain"
                                                      << "HTML"
                                                      << "About <rss> feeds" << false;
        QTest::newRow("html page") << "text/html"
                                   << "HTML"
                                   << "<rss>" << false;
    }
    void feedDocuments() {
        QFETCH(QString, type);
        QFETCH(QString, root);
        QFETCH(QString, text);
        QFETCH(bool, feed);
        QCOMPARE(QVWebPage::isFeedDocument(type, root, text), feed);
    }

    // A feed opened in the browser goes to the subscription sheet and the browser returns to its page.
    void feedInBrowserGoesToSubscription_data() {
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("rss")
            << QByteArray("application/rss+xml")
            << QByteArray(
                   "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>t</title></channel></rss>");
        QTest::newRow("atom") << QByteArray("application/atom+xml")
                              << QByteArray(
                                     "<feed xmlns=\"http://www.w3.org/2005/Atom\"><title>t</title></feed>");
        // This type says nothing about feeds, so the row passes only if the loaded document's root
        // is looked at, unlike the two rows above.
        QTest::newRow("rss as xml") << QByteArray("application/xml")
                                    << QByteArray(
                                           "<rss version=\"2.0\"><channel><title>t</title></channel></rss>");
    }

    // Builds the history start, page, feed, then expects the feed's address to reach the
    // subscription handler and the browser to end on page. The start entry is there so that going
    // back twice would land on a different document and be noticed.
    void feedInBrowserGoesToSubscription() {
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        FakeHttpServer server;
        server.route("GET", QStringLiteral("/page"),
                     FakeHttpReply::text("<html><body>page</body></html>", "text/html"));
        server.route("GET", QStringLiteral("/feed"), FakeHttpReply::text(body, contentType));
        QWebEngineProfile profile;
        QVWebPage page(QVWebPage::Role::Browser, &profile);
        QStringList subscriptions;
        page.setAddSubscriptionForUrl([&](const QString& url) { subscriptions << url; });
        server.route("GET", QStringLiteral("/start"),
                     FakeHttpReply::text("<html><body>start</body></html>", "text/html"));
        SKIM_REQUIRE_SERVICE(articlepagetest::loadAndWait(&page, server.url(QStringLiteral("/start"))),
                             "The web engine");
        QVERIFY(articlepagetest::loadAndWait(&page, server.url(QStringLiteral("/page"))));
        // Not waited for like the loads before it, because this one is not meant to end on the
        // feed; the polls below follow its outcome instead.
        page.load(server.url(QStringLiteral("/feed")));
        QTRY_COMPARE_WITH_TIMEOUT(subscriptions, QStringList{server.url(QStringLiteral("/feed")).toString()},
                                  20000);
        QTRY_COMPARE_WITH_TIMEOUT(page.url(), server.url(QStringLiteral("/page")), 20000);
        // Exactly one step back: the page before the feed, never the one before it.
        QTRY_VERIFY_WITH_TIMEOUT(!page.isLoading(), 20000);
        // The text is read as well as the address, since the address can already be right while
        // the old document is still shown.
        QCOMPARE(articlepagetest::evaluate(&page, QStringLiteral("document.body.textContent")).toString(),
                 QStringLiteral("page"));
        QCOMPARE(page.url(), server.url(QStringLiteral("/page")));
        // Counted again after the return to the page, because the poll above passes at the first
        // matching moment and would miss a second call made later.
        QCOMPARE(subscriptions.size(), 1);
    }

    void downloadsAreCancelled() {
        FakeHttpServer server;
        // The attachment header and the binary type make the engine treat the reply as a download
        // instead of a document to show.
        server.route("GET", QStringLiteral("/file"),
                     FakeHttpReply::text("data", "application/octet-stream")
                         .withHeader("Content-Disposition", "attachment; filename=f.bin"));
        QWebEngineProfile profile;
        QVWebPage page(QVWebPage::Role::Browser, &profile);
        QStringList subscriptions;
        page.setAddSubscriptionForUrl([&](const QString& url) { subscriptions << url; });
        QList<QWebEngineDownloadRequest*> downloads;
        // Connected before the load starts, so that the request cannot be announced while nobody
        // is listening.
        connect(&profile, &QWebEngineProfile::downloadRequested, this,
                [&](QWebEngineDownloadRequest* d) { downloads << d; });
        page.load(server.url(QStringLiteral("/file")));
        const bool requested = QTest::qWaitFor([&] { return !downloads.isEmpty(); }, 30000);
        // A request that reached the server shows that the engine works, even if no download was
        // announced. In that case the next check fails the test instead of blaming the engine.
        SKIM_REQUIRE_SERVICE(requested || server.requestCount() > 0, "The web engine");
        QVERIFY(requested);
        QCOMPARE(downloads.size(), 1);
        // The request must still be announced by the profile but end as cancelled, and a file that
        // is no feed must not reach the subscription handler.
        QCOMPARE(downloads.first()->state(), QWebEngineDownloadRequest::DownloadCancelled);
        QCOMPARE(subscriptions, QStringList{});
    }
};

// The class with Q_OBJECT is defined in this .cpp, so its moc output has to be included here,
// after the class definition.
ARTICLEPAGE_TEST_MAIN(TestQVWebPage)
#include "tst_qvwebpage.moc"
