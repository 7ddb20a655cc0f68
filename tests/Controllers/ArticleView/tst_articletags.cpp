/*
 * Exercises the tags bar, share requests, saved reading positions, the kept text size and the
 * page's context menu. The rule tests call static functions from tables; most others drive one
 * ArticleViewController, built in initTestCase, inside a shown host widget with a real engine
 * page. Items come from the store fixture, tag posts go to a fake server, and errors are collected
 * by title. A page test shows an item, waits for pageFilled, then reads the page by script or
 * sends it input. The web view is shared, so a test that changes its zoom or menu entries puts
 * them back.
 */
#include "ArticlePageTestSupport.h"
#include "ArticleTagsBar.h"
#include "QVTagView.h"
#include "ArticleViewController.h"
#include "BookmarkActions.h"
#include "FakePinboardServer.h"
#include "FeedStory.h"
#include "LoopbackPinboard.h"
#include "QVWebView.h"
#include "ReadingPositionWatch.h"
#include "ShareRequest.h"
#include "UserDefaults.h"
#include "../SourceList/SourceListFixture.h"

#include <QCompleter>
#include <QLineEdit>
#include <QMenu>
#include <QScopeGuard>
#include <QVBoxLayout>
#include <QWebEngineProfile>

using Request = std::optional<ShareRequest>;
using Link = std::optional<ShareRequest::Link>;
// The share request table carries both optionals as columns, and QTest stores columns through the
// meta-type system. The macro has to stand at global scope, outside the anonymous namespace.
Q_DECLARE_METATYPE(Link)
Q_DECLARE_METATYPE(Request)

namespace {

// The item shared by the share request rows. The test copies it and overwrites previewText and
// extractedContent from the row, so the preview given here never reaches an expectation.
const ShareRequest::Item Shown{QStringLiteral("https://example.com/item"), QStringLiteral("The item"),
                               QStringLiteral("preview"), QStringLiteral("<p>markup</p>"),
                               QStringList{"news", "mac"}, QString()};

// Builds a row's expected value. The braces initialise ShareRequest by position, so the parameters
// must stay in the order url, title, description, tags, content.
ShareRequest request(QString url, QString title, QString description, QStringList tags, QString content) {
    return ShareRequest{std::move(url), std::move(title), std::move(description), std::move(tags), std::move(content)};
}

} // namespace

class TestArticleTags : public QObject {
    Q_OBJECT

    std::unique_ptr<SourceListFixture> m_store;
    // Requests are routed to this object by reference, so it has to outlive the tests that post.
    std::unique_ptr<FakePinboardServer> m_pinboard;
    // The controller is built on a reference to these settings. They are declared before it and so
    // are destroyed after it.
    std::unique_ptr<UserDefaults> m_defaults;
    // A web engine profile must outlive the pages made with it, which is why cleanupTestCase drops
    // it last of the three.
    std::unique_ptr<QWebEngineProfile> m_profile;
    std::unique_ptr<QWidget> m_host;
    std::unique_ptr<ArticleViewController> m_controller;
    // Collects over the whole run and is not cleared between tests, so an empty list also speaks
    // for the tests that ran before.
    QStringList m_errors;

    // Makes an item of an account that can hold tags. It is inserted into the store's main context
    // and the tests do not delete it.
    Bookmark* pinboardItem(const QString& url, const QString& tags) {
        Account* account = m_store->account(4, FakePinboardServer::Username);
        // The insert by entity name returns a more general type, hence the cast; it would give
        // null for an entity that is not a Bookmark.
        auto* b = dynamic_cast<Bookmark*>(m_store->main->insertNewObjectForEntityForName(Bookmark::EntityName));
        b->setToOne(QStringLiteral("account"), account);
        b->setTitle(QStringLiteral("Pinned"));
        b->setUrl(url);
        b->setTags(tags);
        return b;
    }

    // The number of paragraphs decides whether the page scrolls: 14 are longer than the 500-pixel
    // host, 1 fits in it. The title also ends the address, so different titles give different
    // addresses.
    FeedStory* story(const QString& title, int paragraphs) {
        Account* account = m_store->feedAccount();
        Feed* feed = m_store->feed(account, QStringLiteral("Feed"));
        auto* s = m_store->main->insertNewObject<FeedStory>(FeedStory::EntityName);
        s->setFeed(feed);
        s->setToOne(QStringLiteral("account"), account);
        s->setTitle(title);
        s->setUrl(QStringLiteral("https://example.com/") + title);
        QString html;
        for (int i = 0; i < paragraphs; ++i)
            html += QStringLiteral("<p>Paragraph %1 of a long story, long enough to wrap once or twice in "
                                   "the column of the article page.</p>")
                        .arg(i);
        s->setHtml(html);
        return s;
    }

    // The wait counts only a signal that arrives while it runs, so the fill has to come from the
    // event loop and not from within setBookmark(). An item that causes no fill gives false after
    // 30 seconds.
    bool show(Bookmark* b) {
        QSignalSpy filled(m_controller.get(), &ArticleViewController::pageFilled);
        m_controller->setBookmark(b);
        return filled.wait(30000);
    }
    QVariant js(const QString& script) { return articlepagetest::evaluate(m_controller->webView()->page(), script); }
    // Where the page stands, as a fraction of its scroll range in its own pixels.
    double pagePosition() {
        // Both lengths are in the page's own pixels, so the zoom cancels out: 500 scrolled of 1500
        // - 500 is 0.5. A page that fits has a range of 0 to divide by, so this is for long pages
        // only.
        return js(QStringLiteral("(function () { var e = document.scrollingElement;"
                                 " return window.scrollY / (e.scrollHeight - window.innerHeight); })()"))
            .toDouble();
    }

private Q_SLOTS:
    void initTestCase() {
        m_store = std::make_unique<SourceListFixture>();
        m_pinboard = std::make_unique<FakePinboardServer>();
        LoopbackPinboard::routeTo(*m_pinboard);
        // Tagging depends on this check. A fixed answer keeps the tests independent of the
        // machine's network.
        BookmarkActions::setReachabilityCheck([] { return true; });
        m_defaults = std::make_unique<UserDefaults>(m_store->dir.filePath(QStringLiteral("view.ini")));
        // Switched on before the controller is built; the position tests confirm through the
        // controller that it took effect.
        m_defaults->setBool(true, QStringLiteral("SaveAndRestoreReadingPositions"));
        m_profile = std::make_unique<QWebEngineProfile>();
        m_host = std::make_unique<QWidget>();
        // The height is what the position tests count on: it decides which stories have something
        // to scroll.
        m_host->resize(700, 500);
        m_controller = std::make_unique<ArticleViewController>(*m_defaults, m_profile.get());
        m_controller->setErrorPresenter([this](const Error&, const QString& title) { m_errors << title; });
        auto* layout = new QVBoxLayout(m_host.get());
        layout->setContentsMargins(0, 0, 0, 0);
        // The layout makes the controller's view a child of the host, so the host has to be shown
        // for the view to be painted and to take clicks.
        layout->addWidget(m_controller->view());
        m_host->show();
        m_controller->loadView();
        SKIM_REQUIRE_SERVICE(QTest::qWaitFor([this] { return !m_controller->webView()->page()->isLoading(); }, 30000),
                             "The web engine");
    }

    void cleanupTestCase() {
        // The pages go before the profile they use. The two static hooks are cleared afterwards,
        // because they would otherwise outlive this object and the fake server.
        m_controller.reset();
        m_host.reset();
        m_profile.reset();
        Account::setServiceFactory({});
        BookmarkActions::setReachabilityCheck({});
    }

    void acceptedTags_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("two tags") << "news, Mac" << QStringList{"news", "Mac"};
        // NEWS meets news and mac meets Mac, so both later ones go. The first spelling and the
        // typed order are kept.
        QTest::newRow("differing only in case: the later is dropped") << "news, Mac, NEWS, mac"
                                                                      << QStringList{"news", "Mac"};
        // Split at the commas this is " a ", " ", "b", "" and " "; trimming leaves three parts
        // empty and they are dropped.
        QTest::newRow("empty parts and spaces") << " a , ,b,, " << QStringList{"a", "b"};
        QTest::newRow("nothing") << "" << QStringList{};
    }
    void acceptedTags() {
        QFETCH(QString, text);
        QFETCH(QStringList, expected);
        QCOMPARE(ArticleTagsBar::acceptedTags(text), expected);
    }

    void completions_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("expected");
        // Case is ignored for the match only: the candidates come back in their own spelling and
        // order.
        QTest::newRow("prefix in any case") << "AP" << QStringList{"apple", "Apricot"};
        QTest::newRow("only at the start") << "pp" << QStringList{};
        QTest::newRow("whole") << "banana" << QStringList{"banana"};
    }
    void completions() {
        QFETCH(QString, typed);
        QFETCH(QStringList, expected);
        QCOMPARE(ArticleTagsBar::completions({"apple", "Apricot", "banana"}, typed), expected);
    }

    void shareRequests_data() {
        QTest::addColumn<Link>("link");
        QTest::addColumn<bool>("withItem");
        QTest::addColumn<QString>("preview");
        QTest::addColumn<QString>("extracted");
        QTest::addColumn<bool>("browserVisible");
        QTest::addColumn<QString>("pageUrl");
        QTest::addColumn<Request>("expected");

        // One preview exactly at the limit and one a single character over it, so that a limit off
        // by one fails a row.
        const QString p2500(2500, u'p'), p2501(2501, u'p');
        const QStringList tags{"news", "mac"};
        const QString item = Shown.url, markup = Shown.html;
        QTest::newRow("2,500 characters are shared whole")
            << Link() << true << p2500 << QString() << false << QString()
            << Request(request(item, "The item", p2500, tags, markup));
        QTest::newRow("2,501 are cut to 2,500") << Link() << true << p2501 << QString() << false << QString()
                                                << Request(request(item, "The item", p2500, tags, markup));
        // Extracted text replaces the item's markup as the content, while the description remains
        // the preview.
        QTest::newRow("the extracted text is the content")
            << Link() << true << "x" << "<p>clean</p>" << false << QString()
            << Request(request(item, "The item", "x", tags, "<p>clean</p>"));
        // Runs of white space become one space and the ends are trimmed. The item's description,
        // tags and content stay out, although an item is showing.
        QTest::newRow("a link: its collapsed text, nothing else")
            << Link(ShareRequest::Link{"https://other.example/", "  Other\n   page ", "title"}) << true << "x"
            << QString() << false << QString()
            << Request(request("https://other.example/", "Other page", QString(), {}, QString()));
        // The text " \n" collapses to nothing, so the title takes its place and is collapsed the
        // same way, tab included.
        QTest::newRow("a link without text: its title")
            << Link(ShareRequest::Link{"https://other.example/", " \n", " A\ttitle "}) << true << "x" << QString()
            << false << QString() << Request(request("https://other.example/", "A title", QString(), {}, QString()));
        // The link's address equals the item's, so its own text is ignored and the item is shared.
        // On this path the preview is not cut: all 2,501 characters stay.
        QTest::newRow("a link to the item itself is the item, its whole preview")
            << Link(ShareRequest::Link{item, "Read more", ""}) << true << p2501 << QString() << false << QString()
            << Request(request(item, "The item", p2501, tags, markup));
        QTest::newRow("the browser showing: the browsed page")
            << Link() << true << "x" << QString() << true << "https://browsed.example/"
            << Request(request("https://browsed.example/", "Browsed", QString(), {}, "<html>b</html>"));
        // The browsed address equals the item's, so the item wins over the page's title and
        // markup, and the cut to 2,500 applies again.
        QTest::newRow("the browser showing the item's own page")
            << Link() << true << p2501 << QString() << true << item
            << Request(request(item, "The item", p2500, tags, markup));
        QTest::newRow("no item, no browser") << Link() << false << "x" << QString() << false << QString()
                                             << Request();
        QTest::newRow("a browser with no page") << Link() << false << "x" << QString() << true << QString()
                                                << Request();
    }
    void shareRequests() {
        QFETCH(Link, link);
        QFETCH(bool, withItem);
        QFETCH(QString, preview);
        QFETCH(QString, extracted);
        QFETCH(bool, browserVisible);
        QFETCH(QString, pageUrl);
        QFETCH(Request, expected);
        ShareRequest::Item item = Shown;
        item.previewText = preview;
        item.extractedContent = extracted;
        // The page's title and markup are passed in each row, so the rows with the browser hidden
        // also prove that they are ignored then.
        const Request made = ShareRequest::from(link, withItem ? std::optional(item) : std::nullopt, browserVisible,
                                                {pageUrl, QStringLiteral("Browsed"), QStringLiteral("<html>b</html>")});
        // Presence is compared first, since reading an empty optional is undefined. For the rows
        // that expect no request the test ends after this.
        QCOMPARE(made.has_value(), expected.has_value());
        if (!made)
            return;
        QCOMPARE(made->url, expected->url);
        QCOMPARE(made->title, expected->title);
        QCOMPARE(made->description, expected->description);
        QCOMPARE(made->tags, expected->tags);
        QCOMPARE(made->content, expected->content);
    }

    void positionRules_data() {
        QTest::addColumn<double>("offset");
        QTest::addColumn<double>("documentHeight");
        QTest::addColumn<double>("viewHeight");
        QTest::addColumn<double>("progress");
        QTest::addColumn<qint64>("msSinceRestore");
        QTest::addColumn<double>("position");
        QTest::addColumn<bool>("saved");
        // The position is the offset over the scroll range: 500 / (1500 - 500) = 0.5. The rows
        // with -1 for the time are not held back by the half second after a restore.
        QTest::newRow("halfway") << 500.0 << 1500.0 << 500.0 << 0.0 << qint64(-1) << 0.5 << true;
        // In doubles 0.51 - 0.5 comes out a hair above 0.01, so a bare comparison of the
        // difference with 0.01 would fail this row.
        QTest::newRow("a change of 0.01 is kept back") << 510.0 << 1500.0 << 500.0 << 0.5 << qint64(2000) << 0.51
                                                       << false;
        QTest::newRow("a change just over 0.01 is saved")
            << 511.0 << 1500.0 << 500.0 << 0.5 << qint64(2000) << 0.511 << true;
        // The change, 0.2 to 0.8, is large enough to save; only the 400 ms since the restore hold
        // it back. The next row differs by the time alone.
        QTest::newRow("within half a second of the restore") << 800.0 << 1500.0 << 500.0 << 0.2 << qint64(400)
                                                             << 0.8 << false;
        QTest::newRow("just after half a second") << 800.0 << 1500.0 << 500.0 << 0.2 << qint64(501) << 0.8 << true;
        // 1200 / 1000 would be 1.2; the position is limited to 1.
        QTest::newRow("past the end is the end") << 1200.0 << 1500.0 << 500.0 << 0.2 << qint64(-1) << 1.0 << true;
        // The range, 300 - 500, is negative and the position is taken as 0. That differs from the
        // stored 0.4, so it is saved.
        QTest::newRow("a page shorter than the view saves 0")
            << 0.0 << 300.0 << 500.0 << 0.4 << qint64(-1) << 0.0 << true;
        QTest::newRow("at the top") << 0.0 << 1500.0 << 500.0 << 0.0 << qint64(-1) << 0.0 << false;
    }
    void positionRules() {
        QFETCH(double, offset);
        QFETCH(double, documentHeight);
        QFETCH(double, viewHeight);
        QFETCH(double, progress);
        QFETCH(qint64, msSinceRestore);
        QFETCH(double, position);
        QFETCH(bool, saved);
        const double made = ReadingPosition::positionOf(offset, documentHeight, viewHeight);
        QVERIFY2(qAbs(made - position) < 1e-9, qPrintable(QString::number(made)));
        QCOMPARE(ReadingPosition::shouldSave(made, progress, msSinceRestore), saved);
        // A page that fits, or a position at the top, scrolls nowhere.
        const auto target = ReadingPosition::offsetFor(progress, documentHeight, viewHeight);
        QCOMPARE(target.has_value(), progress > 0 && documentHeight > viewHeight);
    }

    // The bar's background is the control colour of its palette, whatever the window's.
    void tagViewFillsWithTheControlColour() {
        QVTagView view;
        view.resize(40, 20);
        QPalette palette = view.palette();
        palette.setColor(QPalette::Button, QColor(10, 200, 30));
        palette.setColor(QPalette::Window, QColor(250, 0, 0));
        view.setPalette(palette);
        // grab() paints the view without showing it. The corner is read as well as the centre, so
        // a frame or margin in another colour would fail.
        const QImage image = view.grab().toImage();
        QCOMPARE(image.pixelColor(20, 10), QColor(10, 200, 30));
        QCOMPARE(image.pixelColor(0, 0), QColor(10, 200, 30));
    }

    // Return in the bar commits: the item keeps the tags (the later of two differing only in case
    // dropped) and the Pinboard post carries them.
    void commitReachesPinboard() {
        const QString url = QStringLiteral("http://example.org/tagged");
        m_pinboard->clearPosts();
        Bookmark* item = pinboardItem(url, QStringLiteral("old"));
        // Counts starts up and stops down, so 0 at the end means that each start had its stop.
        int spinning = 0, reloaded = 0;
        QStringList errors;
        ArticleTagsBar bar({[item] { return item; }, [&] { ++spinning; }, [&] { --spinning; },
                            [&](Account*) { ++reloaded; }, {},
                            [&](const Error&, const QString& title) { errors << title; }});
        bar.resize(600, 40);
        QVERIFY(bar.canEditTags());
        // Opening is animated; visibility and the field's text are read only once the animation
        // has ended.
        bar.toggleTagsField();
        QVERIFY(QTest::qWaitFor([&] { return !bar.isAnimating(); }, 5000));
        QVERIFY(bar.isVisible());
        QCOMPARE(bar.tagsField()->text(), QStringLiteral("old"));
        bar.tagsField()->setText(QStringLiteral("news, Mac, mac"));
        QTest::keyClick(bar.tagsField(), Qt::Key_Return);
        // The commit changes the item and asks for the reload before the key event returns.
        // tagsArray() gives the tags in lower case, while the post keeps the typed "Mac".
        QCOMPARE(item->tagsArray(), (QStringList{"news", "mac"}));
        QCOMPARE(reloaded, 1);
        QVERIFY(QTest::qWaitFor([&] { return m_pinboard->post(url).has_value(); }, 10000));
        QCOMPARE(m_pinboard->post(url)->value(QStringLiteral("tags")).toString(), QStringLiteral("news Mac"));
        // The server can hold the post before the bar has handled the reply, so the end of the
        // spinning is waited for separately.
        QVERIFY(QTest::qWaitFor([&] { return spinning == 0; }, 5000));
        QCOMPARE(errors, QStringList{});
        QVERIFY(QTest::qWaitFor([&] { return !bar.isAnimating(); }, 5000));
        QVERIFY(!bar.isVisible());
    }

    // Items of accounts without tags, or offline, cannot be tagged.
    void tagsNeedATagAccountOnline() {
        FeedStory* s = story(QStringLiteral("untaggable"), 1);
        ArticleTagsBar feedBar({[s] { return s; }, {}, {}, {}, {}, {}});
        QVERIFY(!feedBar.canEditTags());
        Bookmark* item = pinboardItem(QStringLiteral("http://example.org/offline"), QString());
        ArticleTagsBar bar({[item] { return item; }, {}, {}, {}, {}, {}});
        // The answer is kept in a variable and the hook put back before anything is verified: a
        // failing QVERIFY returns at once and would leave the later tests offline.
        BookmarkActions::setReachabilityCheck([] { return false; });
        const bool offline = bar.canEditTags();
        BookmarkActions::setReachabilityCheck([] { return true; });
        QVERIFY(!offline);
        QVERIFY(bar.canEditTags());
    }

    // Scrolled halfway, left and shown again, an article comes back to where it was, at any zoom.
    void positionRoundTrip_data() {
        QTest::addColumn<double>("zoom");
        QTest::newRow("zoom 1.0") << 1.0;
        QTest::newRow("zoom 1.5") << 1.5;
    }
    void positionRoundTrip() {
        QFETCH(double, zoom);
        m_controller->webView()->setZoomFactor(zoom);
        // A zoom left behind would move the clicks of the tests after this one.
        const auto unzoom = qScopeGuard([this] { m_controller->webView()->setZoomFactor(1.0); });
        // A few views long: at a zoom, the view's height in the page's pixels counts for much.
        FeedStory* first = story(QStringLiteral("first-%1").arg(zoom), 14);
        FeedStory* second = story(QStringLiteral("second-%1").arg(zoom), 3);
        // Made before the item is shown, so that its restore cannot pass unseen.
        ReadingPositionWatch restores(m_controller.get());
        QVERIFY(show(first));
        QVERIFY(m_controller->saveAndRestoreReadingPositions());
        // Past the restore (which has nothing to do) and the half second after it in which nothing is saved.
        QVERIFY(restores.waitForRestore(first));
        ReadingPositionWatch::waitPastSettle();
        js(QStringLiteral("var e = document.scrollingElement;"
                          "window.scrollTo(0, (e.scrollHeight - window.innerHeight) / 2); true"));
        // The engine reports scrolling to the page object with a delay. Leaving the article before
        // that could store the old position.
        QVERIFY(QTest::qWaitFor([&] { return m_controller->webView()->page()->scrollPosition().y() > 0; },
                                30000));
        const double before = pagePosition();
        QVERIFY2(qAbs(before - 0.5) < 0.01, qPrintable(QString::number(before)));
        // Showing another article is what stores the position of the first.
        QVERIFY(show(second));
        QVERIFY2(qAbs(first->progress() - before) < 0.01, qPrintable(QString::number(first->progress())));
        // Forgets the first restore, which would otherwise satisfy the wait below at once.
        restores.clear();
        QVERIFY(show(first));
        QVERIFY(restores.waitForRestore(first));
        const double after = pagePosition();
        QVERIFY2(qAbs(after - before) < 0.01, qPrintable(QStringLiteral("%1 then %2").arg(before).arg(after)));
        QCOMPARE(m_errors, QStringList{});
    }

    // The reader's text size comes back at the next launch; none stored leaves the default size.
    void textSizeKeptAcrossLaunches_data() {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<double>("shown");
        QTest::addColumn<double>("afterLarger");
        // A step multiplies by 1.2: 1.0 becomes 1.2, and 1.5 becomes 1.8. A stored zero counts as
        // none stored.
        QTest::newRow("none stored") << QVariant() << 1.0 << 1.2;
        QTest::newRow("zero") << QVariant(0.0) << 1.0 << 1.2;
        QTest::newRow("larger") << QVariant(1.5) << 1.5 << 1.8;
        // 40 is limited to the engine's largest factor, 5.0, and a further step up stays there.
        QTest::newRow("past the engine's range") << QVariant(40.0) << 5.0 << 5.0;
    }
    void textSizeKeptAcrossLaunches() {
        QFETCH(QVariant, stored);
        QFETCH(double, shown);
        QFETCH(double, afterLarger);
        const QString key = QStringLiteral("DHHighlightedWebViewTextSizeMultiplier");
        // A file for each row, so that no row reads the size another one stored.
        const QString file = m_store->dir.filePath(QStringLiteral("textsize-%1.ini").arg(QTest::currentDataTag()));
        if (stored.isValid())
            UserDefaults(file).setObject(stored, key);
        UserDefaults defaults(file);
        QWidget host;
        ArticleViewController controller(defaults, m_profile.get());
        auto* layout = new QVBoxLayout(&host);
        layout->addWidget(controller.view());
        host.show();
        controller.loadView();
        QCOMPARE(controller.webView()->zoomFactor(), shown);

        // Ctrl++ then Ctrl+- in the page step the size, and the last one is kept.
        QVERIFY(QTest::qWaitForWindowActive(&host));
        QVERIFY(QTest::qWaitFor([&] { return !controller.webView()->page()->isLoading(); }, 30000));
        controller.webView()->setFocus();
        // The web view may hand the focus to a widget inside it, so the keys go to whichever
        // widget really has it.
        QWidget* focus = QApplication::focusWidget();
        QVERIFY(focus == controller.webView() || controller.webView()->isAncestorOf(focus));
        QTest::keySequence(focus, QKeySequence::keyBindings(QKeySequence::ZoomIn).value(0));
        QVERIFY2(qAbs(controller.webView()->zoomFactor() - afterLarger) < 1e-9,
                 qPrintable(QString::number(controller.webView()->zoomFactor())));
        // A fresh UserDefaults on the same file reads what the next launch would read.
        QCOMPARE(UserDefaults(file).doubleForKey(key), afterLarger);
        QTest::keySequence(focus, QKeySequence::keyBindings(QKeySequence::ZoomOut).value(0));
        // The step down divides by 1.2, so 1.8 returns to 1.5 and 5.0 goes to about 4.17.
        QVERIFY(qAbs(controller.webView()->zoomFactor() - afterLarger / 1.2) < 1e-9);
        QVERIFY(qAbs(UserDefaults(file).doubleForKey(key) - afterLarger / 1.2) < 1e-9);
    }

    // The page's context menu carries the extra entries in their submenu; a chosen one reaches the
    // handler with the link's address and its text collapsed.
    void contextMenuOffersExtraEntries() {
        FeedStory* s = story(QStringLiteral("linked"), 1);
        s->setHtml(QStringLiteral("<p><a id='l' href='https://example.com/linked'>Two\n   words</a></p>"));
        QVERIFY(show(s));
        QVWebView* view = m_controller->webView();
        QList<std::tuple<int, QString, QString>> chosen;
        view->setContextMenuEntries(QStringLiteral("Share"), [] { return QList<std::pair<QString, int>>{{"Copy Link", 10012}}; },
                                    [&](int tag, const QString& url, const QString& text) { chosen.append({tag, url, text}); });
        // The element's rectangle is in page pixels, which match the view's coordinates only at
        // zoom 1.0.
        const QVariantList r = js(QStringLiteral("(function () { var b = document.getElementById('l').getBoundingClientRect();"
                                                 " return [b.left + b.width / 2, b.top + b.height / 2]; })()"))
                                   .toList();
        QCOMPARE(r.size(), 2);
        // Input for a web view is handled by its focus proxy; a click sent to the outer view would
        // not reach the page.
        QTest::mouseClick(view->focusProxy(), Qt::RightButton, Qt::NoModifier, QPoint(r[0].toInt(), r[1].toInt()));
        QMenu* submenu =
            articlepagetest::childOfShownMenu<QMenu>(QStringLiteral("pageContextSubmenu"), 60000);
        QVERIFY(submenu);
        QCOMPARE(submenu->title(), QStringLiteral("Share"));
        QCOMPARE(submenu->actions().size(), 1);
        submenu->actions().first()->trigger();
        QCOMPARE(chosen.size(), 1);
        QCOMPARE(std::get<0>(chosen.first()), 10012);
        QCOMPARE(std::get<1>(chosen.first()), QStringLiteral("https://example.com/linked"));
        QCOMPARE(std::get<2>(chosen.first()), QStringLiteral("Two words"));
        // New windows, downloads and the engine's own link copy are not offered.
        auto* menu = qobject_cast<QMenu*>(submenu->parentWidget());
        for (QWebEnginePage::WebAction hidden :
             {QWebEnginePage::OpenLinkInNewWindow, QWebEnginePage::OpenLinkInNewTab,
              QWebEnginePage::DownloadLinkToDisk, QWebEnginePage::CopyLinkToClipboard})
            QVERIFY2(!menu->actions().contains(view->pageAction(hidden)), qPrintable(QString::number(hidden)));
        menu->close();
        // Takes the entries and the handler out again: the handler refers to a local of this test.
        view->setContextMenuEntries(QString(), {}, {});
    }

    // Reload from the article page's context menu loads the template again and fills it with the same item.
    void contextMenuReloadRefillsTheItem() {
        FeedStory* s = story(QStringLiteral("reloaded"), 2);
        QVERIFY(show(s));
        QVWebView* view = m_controller->webView();
        const QPoint blank(view->width() / 2, view->height() - 20);
        QTest::mouseClick(view->focusProxy(), Qt::RightButton, Qt::NoModifier, blank);
        QAction* reload = articlepagetest::childOfShownMenu<QAction>(QStringLiteral("reloadArticlePage"));
        QVERIFY(reload);
        QVERIFY(!qobject_cast<QWidget*>(reload->parent())
                     ->actions()
                     .contains(view->pageAction(QWebEnginePage::Reload)));
        // Made after the first fill, so only the fill that follows the reload counts.
        QSignalSpy filled(m_controller.get(), &ArticleViewController::pageFilled);
        reload->trigger();
        qobject_cast<QMenu*>(reload->parent())->close();
        QVERIFY(filled.wait(30000));
        QCOMPARE(js(QStringLiteral("document.getElementById('ir_article_title').textContent")).toString(),
                 QStringLiteral("reloaded"));
    }

    // An item left before its position was restored keeps the position it had: the page never showed it.
    void positionKeptWhenLeftBeforeItsRestore() {
        FeedStory* skimmed = story(QStringLiteral("skimmed"), 14);
        FeedStory* next = story(QStringLiteral("next"), 2);
        skimmed->setProgress(0.6);
        // Filled, its restore still half a second away.
        QVERIFY(show(skimmed));
        QVERIFY(m_controller->saveAndRestoreReadingPositions());
        // The page still stands at the top, so saving here would turn 0.6 into 0.
        QVERIFY(show(next));
        QCOMPARE(skimmed->progress(), 0.6);
    }

    // A page that fits in the view: a stored position scrolls nothing, and leaving it stores 0.
    void shortPageRestoresNothing() {
        FeedStory* shortStory = story(QStringLiteral("short"), 1);
        FeedStory* other = story(QStringLiteral("other"), 2);
        shortStory->setProgress(0.6);
        ReadingPositionWatch restores(m_controller.get());
        QVERIFY(show(shortStory));
        QVERIFY(restores.waitForRestore(shortStory));
        QCOMPARE(js(QStringLiteral("window.scrollY")).toInt(), 0);
        ReadingPositionWatch::waitPastSettle();
        // The position is 0 and the stored one 0.6, a change large enough to save now that the
        // half second is over.
        QVERIFY(show(other));
        QCOMPARE(shortStory->progress(), 0.0);
    }
};

ARTICLEPAGE_TEST_MAIN(TestArticleTags)
#include "tst_articletags.moc"
