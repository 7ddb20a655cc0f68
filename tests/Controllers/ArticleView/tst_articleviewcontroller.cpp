/*
 * Drives one ArticleViewController through its two web views, the article page and the in-app
 * browser, against local fake servers and a real web engine. initTestCase replaces the
 * controller's ways out (default browser, subscription sheet, error alert, text extraction) with
 * recorders or fakes, and init() empties the pane and the records before each test and data row.
 * Tests show an item, wait for pageFilled from the right view, then read the document back by
 * script. Small helpers at the top watch widget events or play the window around the pane.
 * Settings, the feed's title and the window delegate are shared state that a test has to put back.
 */
#include "ArticlePageTestSupport.h"
#include "ArticlePane.h"
#include "ArticleViewController.h"
#include "CNBaseView.h"
#include "FakeMercuryServer.h"
#include "FeedStory.h"
#include "MenuTags.h"
#include "QVBottomToolbar.h"
#include "QVLoadProgressIndicator.h"
#include "QVMercuryParser.h"
#include "QVSettingsDefaults.h"
#include "QVWebView.h"
#include "ViewAdditions.h"
#include "../SourceList/SourceListFixture.h"

#include <QAction>
#include <QGraphicsOpacityEffect>
#include <QPropertyAnimation>
#include <QSemaphore>
#include <QLabel>
#include <QVBoxLayout>
#include <QWebEngineLoadingInfo>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <atomic>

namespace {

using Kind = ArticlePageContent::AccountKind;

// Given to each item made here, so that the date text on the page can be compared with the system
// locale's own formatting of it.
const QDateTime AddedAt(QDate(2024, 3, 5), QTime(14, 30));

// Everything the page shows, read back from the document.
const QString ReadPage = QStringLiteral(
    "(function(){function t(id){var e=document.getElementById(id);return e?e.textContent:null;}"
    "var a=document.getElementById('ir_original_url');"
    "return {title:t('ir_article_title'),source:t('ir_article_domain'),date:t('ir_article_date'),"
    "href:a&&a.hasAttribute('href')?a.getAttribute('href'):'',body:t('ir_text_content')};})()");

// Tells of each child the watched object is given, as it is given.
class ChildWatcher : public QObject {
public:
    // The filter works from construction to destruction, so the callback may refer to locals only
    // if they outlive this object.
    ChildWatcher(QObject* watched, std::function<void(QObject*)> added)
        : m_watched(watched), m_added(std::move(added)) {
        watched->installEventFilter(this);
    }
    // The pointer turns null when the watched object is destroyed first, and there is then nothing
    // to detach from.
    ~ChildWatcher() override {
        if (m_watched)
            m_watched->removeEventFilter(this);
    }

protected:
    // Qt sends ChildAdded at the moment of parenting. A child parented in its own constructor is
    // not complete yet, so the callback can tell the type and name only of one that was finished
    // before it got its parent.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::ChildAdded)
            m_added(static_cast<QChildEvent*>(event)->child());
        return QObject::eventFilter(watched, event);
    }

private:
    QPointer<QObject> m_watched;
    std::function<void(QObject*)> m_added;
};

// Notes the events of those types a widget gets, in order.
class EventRecorder : public QObject {
public:
    // The list belongs to the caller and must outlive the recorder, which writes to it for as long
    // as it exists.
    EventRecorder(QWidget* widget, QList<QEvent::Type> types, QList<QEvent::Type>* seen)
        : m_types(std::move(types)), m_seen(seen) {
        widget->installEventFilter(this);
    }

protected:
    // Returns false so that the widget still handles the event: recording changes nothing.
    bool eventFilter(QObject*, QEvent* event) override {
        if (m_types.contains(event->type()))
            m_seen->append(event->type());
        return false;
    }

private:
    QList<QEvent::Type> m_types;
    QList<QEvent::Type>* m_seen;
};

} // namespace

// The window around the pane: records what the pane asks of it and swaps the web views, unless
// it drops requests as it does while its panes move.
struct RecordingWindow : ArticlePaneWindowDelegate {
    // Dereferenced by swap(), so it has to be set before the window is handed to the pane as its
    // delegate.
    ArticleViewController* pane = nullptr;
    // A dropped request is still recorded in calls, so a test can tell "asked and ignored" from
    // "not asked".
    bool drop = false;
    bool focusMode = false;
    QStringList calls;
    // Sets the two visibilities opposite to each other, so after a swap exactly one web view is
    // meant to show.
    void swap(bool toBrowser) {
        if (drop)
            return;
        pane->setExternalWebViewVisible(toBrowser);
        pane->setArticleWebViewVisible(!toBrowser);
    }
    void showExternalBrowser() override {
        calls << QStringLiteral("show");
        swap(true);
    }
    void hideExternalBrowser() override {
        calls << QStringLiteral("hide");
        swap(false);
    }
    // The readable text opens in the browser with the folders out of the way, so this request also
    // brings the browser forward.
    void hideFoldersPane() override {
        calls << QStringLiteral("hideFolders");
        swap(true);
    }
    // Recorded only: focusMode keeps the value the test gave it.
    void toggleFocusMode() override { calls << QStringLiteral("toggleFocus"); }
    bool isFocusMode() const override { return focusMode; }
};

// The slots run in the order of their declaration on one controller and one host. The web views
// keep their pages between tests; init() resets the article and the records but not the settings.
class TestArticleViewController : public QObject {
    Q_OBJECT

    std::unique_ptr<SourceListFixture> m_store;
    std::unique_ptr<UserDefaults> m_defaults;
    // Shared with the extra pane of one test. It has to outlive the pages made with it.
    std::unique_ptr<QWebEngineProfile> m_profile;
    std::unique_ptr<QWidget> m_host;
    std::unique_ptr<ArticleViewController> m_controller;
    std::unique_ptr<FakeMercuryServer> m_mercury;
    std::unique_ptr<QVMercuryParser> m_parser;
    // Serves the original pages of the stories and counts requests, which lets tests prove that
    // something was not loaded.
    FakeHttpServer m_web;
    // While set, "/held" answers only once the gate is released.
    std::atomic<bool> m_holdPage{false};
    // The "/held" route blocks on this inside its handler. Each held request needs one release, or
    // it is never answered.
    QSemaphore m_pageGate;
    QTemporaryDir m_images;

    QStringList m_opened;        // addresses handed to the default browser
    QStringList m_subscriptions; // addresses handed to the subscription sheet
    QStringList m_errors;        // titles of the errors shown
    QStringList m_errorTexts;    // and their texts
    // An invalid value means that extracted text is on screen, a null pointer that the item's own
    // text is back, and an Error that the extraction failed.
    QVariantList m_parserStates; // objects of the finished-extraction notification
    QList<NotificationCenter::Token> m_observers;

    // These objects come from the store fixture, which has to outlive their use. The feed is
    // shared, so a test that renames it restores it.
    Account* m_feedAccount = nullptr;
    Account* m_readLater = nullptr;
    Account* m_bookmarks = nullptr;
    Feed* m_feed = nullptr;

    ArticleViewController& c() { return *m_controller; }
    // Runs in the helper's default script world. Tests that ask what the page's own scripts did
    // pass MainWorld to evaluate() themselves.
    QVariant js(QVWebView* view, const QString& script) {
        return articlepagetest::evaluate(view->page(), script);
    }
    // Gives title, source, date, href and body as the document holds them now. A link without an
    // address reads as an empty href, and a missing element as null.
    QVariantMap pageOf(QVWebView* view) { return js(view, ReadPage).toMap(); }

    // The address points to the local server's "/story", so opening the original stays on this
    // machine. A null html leaves the stored text unset, while an empty but non-null one is
    // stored.
    FeedStory* story(const QString& title, const QString& html, const QString& author = QString()) {
        auto* s = m_store->main->insertNewObject<FeedStory>(FeedStory::EntityName);
        s->setFeed(m_feed);
        s->setToOne(QStringLiteral("account"), m_feedAccount);
        s->setTitle(title);
        s->setAuthor(author);
        s->setUrl(m_web.url(QStringLiteral("/story")).toString());
        s->setDate_added(AddedAt);
        if (!html.isNull())
            s->setHtml(html);
        return s;
    }
    // As for stories, null means "leave unset": an item with a preview but no html is how the
    // page's fallback to the preview is reached.
    Bookmark* bookmark(Account* account, const QString& title, const QString& url, const QString& html,
                       const QString& preview = QString()) {
        auto* b =
            dynamic_cast<Bookmark*>(m_store->main->insertNewObjectForEntityForName(Bookmark::EntityName));
        b->setToOne(QStringLiteral("account"), account);
        b->setTitle(title);
        b->setUrl(url);
        b->setDate_added(AddedAt);
        if (!html.isNull())
            b->setHtml(html);
        if (!preview.isNull())
            b->setPreview_text(preview);
        return b;
    }

    // Shows the article and waits until its page has been filled.
    bool show(Bookmark* b) {
        // The spy exists before the article is set, so a fill cannot be missed however early it
        // comes.
        QSignalSpy filled(&c(), &ArticleViewController::pageFilled);
        c().setBookmark(b);
        return waitForFill(filled, c().webView());
    }
    // Looks through all fills recorded so far and not only new ones. A test that waits twice on
    // one spy has to clear it in between, or the first fill answers the second wait. The view is
    // matched because both web views report through the same signal.
    bool waitForFill(QSignalSpy& filled, QVWebView* view) {
        return QTest::qWaitFor(
            [&] {
                for (const auto& args : filled)
                    if (args.first().value<QVWebView*>() == view)
                        return true;
                return false;
            },
            30000);
    }
    // The address can already match while the load is still running, so the page has to be idle as
    // well.
    static bool waitForUrl(QVWebView* view, const QUrl& url) {
        return QTest::qWaitFor([&] { return view->url() == url && !view->page()->isLoading(); }, 30000);
    }

    // Where to click on the element, in view coordinates.
    QPoint centreOf(QVWebView* view, const QString& id) {
        // Page pixels match view coordinates as long as the zoom is 1. For an element that does
        // not exist the script gives no pair and the result is (-1, -1), a point outside the view.
        const QVariantList at =
            js(view, QStringLiteral("(function(){var r=document.getElementById('%1').getBoundingClientRect();"
                                    "return [r.left+r.width/2,r.top+r.height/2];})()")
                         .arg(id))
                .toList();
        return at.size() == 2 ? QPoint(at[0].toInt(), at[1].toInt()) : QPoint(-1, -1);
    }

    // The item's text starts as the action's name; validation may replace it. The host owns the
    // item.
    QAction* menuItem(const QString& action, int tag) {
        auto* item = new QAction(action, m_host.get());
        menutags::setTag(item, tag);
        return item;
    }

private Q_SLOTS:
    void initTestCase() {
        // The spies keep the view argument of pageFilled as a QVariant, which needs the pointer
        // type registered before the first one is made.
        qRegisterMetaType<QVWebView*>();
        QVERIFY(m_images.isValid());
        Bookmark::setImagesDirectory(m_images.path());
        m_store = std::make_unique<SourceListFixture>();
        m_defaults = std::make_unique<UserDefaults>(m_store->dir.filePath(QStringLiteral("view.ini")));
        m_feedAccount = m_store->feedAccount();
        m_readLater = m_store->account(2, QStringLiteral("reader")); // Pocket
        m_bookmarks = m_store->account(4, QStringLiteral("saver"));  // Pinboard
        // Stored with an escaped ampersand on purpose of the source check: the page has to show
        // "News & Views".
        m_feed = m_store->feed(m_feedAccount, QStringLiteral("News &amp; Views"));

        m_web.route("GET", QStringLiteral("/story"),
                    FakeHttpReply::text("<html><body><p id='p'>story page</p></body></html>", "text/html"));
        const FakeHttpReply page =
            FakeHttpReply::text("<html><body><p>page</p><a id='feed' href='/feed'>feed</a>"
                                "<a id='next' href='/story'>next</a></body></html>",
                                "text/html");
        m_web.route("GET", QStringLiteral("/page"), page);
        // Asks the flag at each request, so the same address can answer at once for the first load
        // and be held for a later one.
        m_web.route("GET", QStringLiteral("/held"), [this, page](const FakeHttpRequest&) {
            if (m_holdPage)
                m_pageGate.acquire();
            return page;
        });
        // HTTP errors, with the server's own page and without one.
        m_web.route("GET", QStringLiteral("/missing"),
                    FakeHttpReply::text("<html><body><p>Nothing here</p></body></html>", "text/html", 404));
        m_web.route("GET", QStringLiteral("/broken"),
                    FakeHttpReply::text("<html><body><p>Broken here</p></body></html>", "text/html", 500));
        // A 404 with no body gives the browser nothing to show, unlike "/missing", which sends its
        // own page.
        m_web.route("GET", QStringLiteral("/void"), FakeHttpReply::status(404));
        m_web.route(
            "GET", QStringLiteral("/feed"),
            FakeHttpReply::text("<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>t</title>"
                                "</channel></rss>",
                                "application/rss+xml"));

        m_mercury = std::make_unique<FakeMercuryServer>();
        // The real parser runs against the fake service, so its requests and replies are part of
        // what is tested.
        m_parser = std::make_unique<QVMercuryParser>(m_mercury->baseURL(), FakeMercuryServer::APIKey);

        m_profile = std::make_unique<QWebEngineProfile>();
        m_controller = std::make_unique<ArticleViewController>(*m_defaults, m_profile.get());
        // Addresses meant for the default browser end here as strings; nothing is launched.
        c().setExternalOpener([this](const QUrl& url) { m_opened << url.toString(); });
        c().setAddSubscriptionForUrl([this](const QString& url) { m_subscriptions << url; });
        c().setErrorPresenter([this](const Error& error, const QString& title) {
            m_errors << title;
            m_errorTexts << error.localizedDescription();
        });
        // Joins the parser's two callbacks into the controller's one handler: an article with no
        // error, or an empty map with the error.
        c().setTextExtractor([this](const QString& url, ArticleViewController::ExtractionHandler handler) {
            m_parser->parseContentWithUrl(
                url,
                [handler](const AFHTTPRequestOperationPtr&, const QVariant& article) {
                    handler(article.toMap(), {});
                },
                [handler](const AFHTTPRequestOperationPtr&, const Error& error) { handler({}, error); });
        });
        // The callback captures this object, so the token is kept and the observer removed in
        // cleanupTestCase.
        m_observers << NotificationCenter::defaultCenter().addObserver(
            ArticleViewController::WebParserDidFinishLoadingNotification, nullptr, nullptr,
            [this](const Notification& n) { m_parserStates << n.object(); });

        m_host = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(m_host.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(c().view());
        m_host->resize(1000, 700);
        m_host->show();
        // Asking for view() and showing it in a layout does not load the web views; loadView()
        // does.
        QVERIFY(!c().isViewLoaded());
        c().loadView();
        // The tests start only when the article template has finished loading.
        SKIM_REQUIRE_SERVICE(waitForUrl(c().webView(), ArticlePageSchemeHandler::templateUrl()),
                             "The web engine");
    }

    void init() {
        // Comes before the clearing, so whatever leaving the last article records is cleared too.
        // Passing null also brings back the placeholder and closes the browser.
        c().setBookmark(nullptr);
        m_opened.clear();
        m_subscriptions.clear();
        m_errors.clear();
        m_errorTexts.clear();
        m_parserStates.clear();
    }

    void cleanupTestCase() {
        // Observers go first, because their callbacks write to this object. The pages go before
        // the profile they were made with.
        for (auto token : m_observers)
            NotificationCenter::defaultCenter().removeObserver(token);
        m_controller.reset();
        m_host.reset();
        m_profile.reset();
    }

    // The views are made once and kept for every article.
    void viewsAreMadeOnceAndReused() {
        QVWebView* article = c().webView();
        QVWebView* browser = c().externalWebView();
        QVERIFY(show(story(QStringLiteral("One"), QStringLiteral("<p>1</p>"))));
        QVERIFY(show(story(QStringLiteral("Two"), QStringLiteral("<p>2</p>"))));
        // A second loadView() is harmless: it must neither make new views nor replace the ones in
        // use.
        c().loadView();
        QCOMPARE(c().webView(), article);
        QCOMPARE(c().externalWebView(), browser);
        // One for the article and one for the browser, wherever they sit in the view's tree.
        QCOMPARE(c().view()->findChildren<QVWebView*>().size(), 2);
    }

    // Titles from feeds and services show as the list shows them: references decoded, tags removed;
    // a feed the user renamed shows its name exactly as typed. Neither is read as markup.
    void titlesShownAsTheListShowsThem_data() {
        QTest::addColumn<QString>("storyTitle");
        QTest::addColumn<QString>("feedTitle");
        QTest::addColumn<bool>("renamed");
        QTest::addColumn<QString>("expectedTitle");
        QTest::addColumn<QString>("expectedSource");
        // References are decoded before tags are removed: "&lt;b&gt;bar&lt;/b&gt;" becomes
        // "<b>bar</b>" and then "bar". In the other order the tags would show.
        QTest::newRow("escaped markup from the feed")
            << "Caf&eacute; &amp; &lt;b&gt;bar&lt;/b&gt;"
            << "The &lt;b&gt;Daily&lt;/b&gt;" << false << QString::fromUtf8("Caf\u00e9 & bar")
            << "The Daily - Ann";
        // A lone ampersand is no reference and stays as it is.
        QTest::newRow("tags from the feed") << "Fish & <b>Chips</b>"
                                            << "<i>Weekly</i>" << false << "Fish & Chips"
                                            << "Weekly - Ann";
        // "<One>" survives here, where the same text from a feed would be taken for a tag and
        // removed.
        QTest::newRow("feed renamed by the user") << "Plain title"
                                                  << "Renamed & <One>" << true << "Plain title"
                                                  << "Renamed & <One> - Ann";
    }

    void titlesShownAsTheListShowsThem() {
        QFETCH(QString, storyTitle);
        QFETCH(QString, feedTitle);
        QFETCH(bool, renamed);
        QFETCH(QString, expectedTitle);
        QFETCH(QString, expectedSource);
        const QString title = m_feed->title();
        m_feed->setTitle(feedTitle);
        m_feed->setIs_renamed(renamed);
        // The feed is shared by all stories, so its title and flag are put back even when a check
        // below fails and returns early.
        const auto restore = qScopeGuard([&] {
            m_feed->setTitle(title);
            m_feed->setIs_renamed(false);
        });
        Bookmark* b = story(storyTitle, QStringLiteral("<p>Body</p>"), QStringLiteral("Ann"));
        QVERIFY(show(b));
        const QVariantMap page = pageOf(c().webView());
        QCOMPARE(page.value("title").toString(), expectedTitle);
        QCOMPARE(page.value("source").toString(), expectedSource);
    }

    void pageFilledForEachAccountKind_data() {
        // The kind travels as an int, since the enum is not declared to the meta-type system here.
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("expectedSource");
        QTest::addColumn<QString>("expectedBody");
        QTest::addColumn<bool>("withTime");
        QTest::newRow("feed item: feed title and author, long date and time")
            << int(Kind::Feed) << "News & Views - Ann"
            << "Feed body" << true;
        QTest::newRow("read-later item: the address's domain, long date")
            << int(Kind::ReadLater) << "https://example.com"
            << "Saved body" << false;
        // The tags of the preview stay visible as characters, while the stored html of the other
        // rows is rendered and loses them.
        QTest::newRow("bookmark without stored text: its preview, as text")
            << int(Kind::Bookmark) << "https://example.org"
            << "Preview <b>not bold</b>" << false;
    }

    void pageFilledForEachAccountKind() {
        QFETCH(int, kind);
        QFETCH(QString, expectedSource);
        QFETCH(QString, expectedBody);
        QFETCH(bool, withTime);
        Bookmark* b = nullptr;
        if (kind == int(Kind::Feed))
            b = story(QStringLiteral("Fish & <Chips>"), QStringLiteral("<p>Feed <i>body</i></p>"),
                      QStringLiteral("Ann"));
        else if (kind == int(Kind::ReadLater))
            b = bookmark(m_readLater, QStringLiteral("Fish & <Chips>"),
                         QStringLiteral("https://example.com/a"), QStringLiteral("<p>Saved <b>body</b></p>"));
        else
            b = bookmark(m_bookmarks, QStringLiteral("Fish & <Chips>"),
                         QStringLiteral("https://example.org/b"), QString(),
                         QStringLiteral("Preview <b>not bold</b>"));
        QVERIFY(show(b));
        // Showing an item marks it as selected.
        QVERIFY(b->isSelected());
        const QVariantMap page = pageOf(c().webView());
        // What looks like a tag in a title from a feed or service is removed, as in the list.
        QCOMPARE(page.value("title").toString(), QStringLiteral("Fish & "));
        QCOMPARE(page.value("source").toString(), expectedSource);
        QCOMPARE(page.value("href").toString(), b->url());
        QCOMPARE(page.value("body").toString(), expectedBody);
        const QString date = page.value("date").toString();
        // The expected date is formatted with the same locale the test runs in, so the test does
        // not depend on the machine's language.
        QVERIFY2(date.contains(QLocale().toString(AddedAt.date(), QLocale::LongFormat)), qPrintable(date));
        // The time is looked for in each row: it has to be there for feed items and absent for the
        // others.
        QCOMPARE(date.contains(QLocale().toString(AddedAt.time(), QLocale::ShortFormat)), withTime);
        QVERIFY(c().isArticleWebViewVisible());
        QVERIFY(!c().isExternalBrowserVisible());
    }

    // Five places try to set window.pwned: the title, the address, a script element, an image's
    // error handler and a link. Each uses its own word, so a failed comparison names the place
    // that ran.
    void hostileArticleRunsNothing() {
        Bookmark* b =
            bookmark(m_readLater, QStringLiteral("<img src=x onerror=\"window.pwned='title'\"><b>T</b>"),
                     QStringLiteral("javascript:window.pwned='href'"),
                     QStringLiteral("<script>window.pwned='script'</script>"
                                    "<img id='bad' src='missing.png' onerror=\"window.pwned='img'\">"
                                    "<a id='js' href=\"javascript:window.pwned='link'\">x</a><p>ok</p>"));
        QVERIFY(show(b));
        // The link may have been removed altogether; the script clicks it only if it is there and
        // returns true either way.
        QVERIFY(
            js(c().webView(), QStringLiteral("var a=document.getElementById('js'); if (a) a.click(); true"))
                .toBool());
        // An error handler left on the image could run only once its load has failed, so the check
        // below waits for the image to settle.
        QTRY_VERIFY_WITH_TIMEOUT(
            js(c().webView(), QStringLiteral("document.getElementById('bad').complete")).toBool(), 20000);
        // Inline scripts and handlers run in the page's main world. The helper's default world has
        // its own window object and would not see the variable.
        QCOMPARE(articlepagetest::evaluate(c().webView()->page(), QStringLiteral("String(window.pwned)"),
                                           QWebEngineScript::MainWorld)
                     .toString(),
                 QStringLiteral("undefined"));
        const QVariantMap page = pageOf(c().webView());
        // The title's tags are removed as text, never read as markup.
        QCOMPARE(page.value("title").toString(), QStringLiteral("T"));
        QCOMPARE(page.value("href").toString(), QString());
        // Beyond not having run, neither script elements nor error handlers may remain in the
        // document.
        QCOMPARE(
            js(c().webView(), QStringLiteral("document.querySelectorAll('script,[onerror]').length")).toInt(),
            0);
    }

    // Code in an article is marked up by the installed highlighter when the setting is on; a page
    // without code is not sent the highlighter at all.
    void codeSnippetsHighlightedByTheSetting_data() {
        QTest::addColumn<QVariant>("setting");
        QTest::addColumn<bool>("code");
        QTest::addColumn<bool>("highlighted");
        QTest::newRow("on") << QVariant(true) << true << true;
        QTest::newRow("off") << QVariant(false) << true << false;
        // An invalid QVariant stands for "no value stored", which leaves the registered default to
        // decide.
        QTest::newRow("unset: on by default") << QVariant() << true << true;
        QTest::newRow("on, no code") << QVariant(true) << false << false;
    }

    void codeSnippetsHighlightedByTheSetting() {
        QFETCH(QVariant, setting);
        QFETCH(bool, code);
        QFETCH(bool, highlighted);
        const QString key = QStringLiteral("HighlightSyntaxOfCodeSnippets");
        // The default comes from the application's own table, so the unset row tests the value
        // users get.
        m_defaults->registerDefaults({{key, QVSettingsDefaults::defaultValues().value(key)}});
        if (setting.isValid())
            m_defaults->setBool(setting.toBool(), key);
        else
            m_defaults->removeObjectForKey(key);
        // The page is kept between articles: what an earlier one left of the highlighter goes first.
        QVERIFY(show(story(QStringLiteral("Before"), QStringLiteral("<p>Before</p>"))));
        // Script globals stay as long as the page does. After this, hljs exists again only if the
        // next fill sends it.
        articlepagetest::evaluate(c().webView()->page(), QStringLiteral("window.hljs = undefined; true"));
        const QString snippet = QStringLiteral("int main() { return 0; }");
        // Without code: a block of preformatted text, which the highlighter would not mark up.
        const QString block = code ? QStringLiteral("<pre><code class=\"language-cpp\">%1</code></pre>")
                                   : QStringLiteral("<pre>%1</pre>");
        QVERIFY(show(story(QStringLiteral("Code"), QStringLiteral("<p>Before</p>") + block.arg(snippet))));
        // pageFilled comes after the highlighter has run.
        const QVariantList marks =
            js(c().webView(),
               QStringLiteral(
                   "(function(){var c=document.querySelector('#ir_text_content pre code')"
                   "||document.querySelector('#ir_text_content pre');"
                   "return [c.classList.contains('hljs'),c.querySelectorAll('.hljs-keyword').length,"
                   "c.textContent];})()"))
                .toList();
        // Read in the helper's default world, where the installed highlighter lives.
        const QString ours =
            articlepagetest::evaluate(c().webView()->page(), QStringLiteral("typeof hljs")).toString();
        // Removed before the comparisons, because a failing one returns and would leave the
        // setting to later tests.
        m_defaults->removeObjectForKey(key);
        QCOMPARE(marks.size(), 3);
        // The three values are whether the block is marked, how many keywords are marked, and its
        // text. The snippet holds words such as "return", so highlighting gives a count above 0.
        QCOMPARE(marks[0].toBool(), highlighted);
        QCOMPARE(marks[1].toInt() > 0, highlighted);
        // Highlighting may only wrap the code in elements; the text itself has to come through
        // unchanged.
        QCOMPARE(marks[2].toString(), snippet);
        QCOMPARE(ours, QLatin1String(highlighted ? "object" : "undefined"));
        // The highlighter is ours, not the page's.
        QCOMPARE(articlepagetest::evaluate(c().webView()->page(), QStringLiteral("typeof window.hljs"),
                                           QWebEngineScript::MainWorld)
                     .toString(),
                 QStringLiteral("undefined"));
    }

    void sameArticleAgainDoesNothing() {
        Bookmark* b = story(QStringLiteral("Same"), QStringLiteral("<p>s</p>"));
        QVERIFY(show(b));
        // Both spies are made after the first showing, so they count only what the second call
        // sets off.
        QSignalSpy started(c().webView()->page(), &QWebEnginePage::loadStarted);
        QSignalSpy changed(&c(), &ArticleViewController::bookmarkChanged);
        c().setBookmark(b);
        // A load would start from the event loop, so time has to pass before its absence means
        // anything.
        QTest::qWait(200);
        QCOMPARE(started.size(), 0);
        QCOMPARE(changed.size(), 0);
    }

    // Before any article, once its template is in, the article web view is shown and hidden again at
    // once (its drawing set up while nothing of it reaches the screen); the placeholder stays.
    void articleWebViewReadiedBeforeTheFirstArticle() {
        // The shared controller has long shown articles, so this needs a pane of its own. It is
        // declared after its host and therefore destroyed before it.
        QWidget host;
        auto* layout = new QVBoxLayout(&host);
        ArticleViewController pane(*m_defaults, m_profile.get());
        layout->addWidget(pane.view());
        host.resize(800, 600);
        host.show();
        pane.loadView();
        QList<QEvent::Type> seen;
        // Installed after loadView() made the view but before its template is in, in time for the
        // first Show. The list is declared first so that it outlives the recorder.
        EventRecorder recorder(pane.webView(), {QEvent::Show, QEvent::Hide}, &seen);
        QVERIFY(waitForUrl(pane.webView(), ArticlePageSchemeHandler::templateUrl()));
        QTRY_COMPARE_WITH_TIMEOUT(seen, (QList<QEvent::Type>{QEvent::Show, QEvent::Hide}), 30000);
        QVERIFY(!pane.isArticleWebViewVisible());
        // Painting has to be allowed again by now, or the first article would stay blank.
        QVERIFY(pane.webView()->updatesEnabled());

        QSignalSpy filled(&pane, &ArticleViewController::pageFilled);
        pane.setBookmark(story(QStringLiteral("First"), QStringLiteral("<p>1</p>")));
        QVERIFY(waitForFill(filled, pane.webView()));
        QVERIFY(pane.isArticleWebViewVisible());
        // The third event is the first article appearing. Only the first three are compared, so
        // later events do not matter.
        QCOMPARE(seen.mid(0, 3), (QList<QEvent::Type>{QEvent::Show, QEvent::Hide, QEvent::Show}));
    }

    // Another article (or none) clears the in-app browser only when it holds a page: a blank browser
    // loads nothing, a browsed one goes back to the empty page.
    void articlesClearOnlyABrowsedBrowser() {
        QVWebView* browser = c().externalWebView();
        QVERIFY(show(story(QStringLiteral("First"), QStringLiteral("<p>1</p>"))));
        // Waits out any load still running in the browser, so the spy made next counts only loads
        // these articles cause.
        QTRY_VERIFY_WITH_TIMEOUT(!browser->page()->isLoading(), 30000);
        QSignalSpy started(browser->page(), &QWebEnginePage::loadStarted);
        QVERIFY(show(story(QStringLiteral("Second"), QStringLiteral("<p>2</p>"))));
        c().setBookmark(nullptr);
        Bookmark* third = story(QStringLiteral("Third"), QStringLiteral("<p>3</p>"));
        QVERIFY(show(third));
        // Three changes, to a second article, to none and to a third, and not one load in the
        // browser.
        QCOMPARE(started.size(), 0);

        c().viewOriginal();
        QVERIFY(waitForUrl(browser, QUrl(third->url())));
        // Forgets the load of the original page, so the count below is for the clearing alone.
        started.clear();
        QVERIFY(show(story(QStringLiteral("Fourth"), QStringLiteral("<p>4</p>"))));
        QVERIFY(!c().isExternalBrowserVisible());
        QVERIFY(waitForUrl(browser, QUrl(QStringLiteral("about:blank"))));
        QCOMPARE(started.size(), 1);
        // The view itself stands at "about:blank", but the controller reports no address for an
        // empty browser.
        QCOMPARE(c().externalBrowserURL(), QUrl());
    }

    void noArticleShowsThePlaceholder() {
        QVERIFY(show(story(QStringLiteral("Some"), QStringLiteral("<p>x</p>"))));
        c().setBookmark(nullptr);
        QVERIFY(!c().isArticleWebViewVisible());
        QVERIFY(!c().isExternalBrowserVisible());
        // The text is set while neither web view shows, which is when the view behind them can be
        // seen.
        c().setTextOfBackgroundView(QStringLiteral("3 items"));
        QCOMPARE(c().articleBackgroundView()->text(), QStringLiteral("3 items"));
    }

    // A font change reaches the open page through the notification; applying the style again leaves
    // the base sheet and one theme sheet.
    void fontSettingsReachThePage() {
        QVERIFY(show(story(QStringLiteral("Fonts"), QStringLiteral("<p>f</p>"))));
        // With a size of 18 and a line height of 1.5 the page gets 18 * 1.5 = 27 pixels a line.
        m_defaults->setDouble(18, QStringLiteral("ArticleFontSize"));
        m_defaults->setDouble(1.5, QStringLiteral("ArticleLineHeight"));
        m_defaults->setDouble(1.5, QStringLiteral("ArticleWidth"));
        m_defaults->setBool(false, QStringLiteral("ResponsiveArticleWidth"));
        QSignalSpy filled(&c(), &ArticleViewController::pageFilled);
        // No view is named: the controller has to be listening for the notification and refill its
        // open page.
        NotificationCenter::defaultCenter().postNotificationName(
            QStringLiteral("QVArticleFontChangedNotification"), nullptr);
        QVERIFY(waitForFill(filled, c().webView()));
        // Without this the fill from the font change would satisfy the wait for the theme change.
        filled.clear();
        c().themeChanged();
        QVERIFY(waitForFill(filled, c().webView()));
        const QStringList style =
            js(c().webView(), QStringLiteral("(function(){var s=document.getElementById('ir_content').style;"
                                             "return [s.fontSize,s.lineHeight,s.width];})()"))
                .toStringList();
        QCOMPARE(style, (QStringList{"18px", "27px", "650px"}));
        const QStringList links =
            js(c().webView(),
               QStringLiteral("Array.prototype.map.call(document.head.getElementsByTagName('link'),"
                              "function(l){return l.getAttribute('href');})"))
                .toStringList();
        // The style has been applied several times by now. Each time has to replace the theme
        // sheet, or the links would pile up; the base sheet comes first so that the theme can
        // override it.
        QCOMPARE(links.size(), 2);
        QCOMPARE(links.first(), QStringLiteral("default.css"));
        QVERIFY2(links.last().startsWith(u"themes/"), qPrintable(links.last()));
        m_defaults->removeObjectForKey(QStringLiteral("ArticleFontSize"));
        m_defaults->removeObjectForKey(QStringLiteral("ArticleLineHeight"));
        m_defaults->removeObjectForKey(QStringLiteral("ArticleWidth"));
    }

    // A plain click opens the in-app browser in place of the article; Ctrl leaves for the default
    // browser and the article stays; a feed in the browser goes to the subscription sheet.
    void linksFromTheArticle() {
        // The Ctrl click uses "/story" and the plain one "/page", so the address alone tells which
        // click arrived where.
        const QString target = m_web.url(QStringLiteral("/page")).toString();
        const QString other = m_web.url(QStringLiteral("/story")).toString();
        Bookmark* b =
            bookmark(m_readLater, QStringLiteral("Links"), QStringLiteral("https://example.com/links"),
                     QStringLiteral("<p><a id='c' href='%1'>leaves</a></p><p>text</p>"
                                    "<p><a id='l' href='%2'>stays</a></p>")
                         .arg(other, target));
        QVERIFY(show(b));
        const auto centre = [this](const QString& id) { return centreOf(c().webView(), id); };
        // The click goes to the engine and comes back as a navigation request, so its result is
        // waited for and not read at once.
        QTest::mouseClick(c().webView()->focusProxy(), Qt::LeftButton, Qt::ControlModifier, centre("c"));
        QTRY_COMPARE_WITH_TIMEOUT(m_opened, QStringList{other}, 20000);
        QVERIFY(!c().isExternalBrowserVisible());
        QVERIFY(c().isArticleWebViewVisible());

        const QPoint point = centre("l");
        QTest::mouseClick(c().webView()->focusProxy(), Qt::LeftButton, Qt::NoModifier, point);
        QTRY_VERIFY_WITH_TIMEOUT(c().isExternalBrowserVisible(), 20000);
        QVERIFY(!c().isArticleWebViewVisible());
        QVERIFY(waitForUrl(c().externalWebView(), QUrl(target)));
        QCOMPARE(c().externalBrowserURL(), QUrl(target));
        // Still one: the plain click opened nothing in the default browser.
        QCOMPARE(m_opened.size(), 1);

        // The feed link of the browsed page.
        QTest::mouseClick(c().externalWebView()->focusProxy(), Qt::LeftButton, Qt::NoModifier,
                          centreOf(c().externalWebView(), QStringLiteral("feed")));
        // The route answers with an RSS content type, and the address is handed over instead of
        // being shown.
        QTRY_COMPARE_WITH_TIMEOUT(m_subscriptions, QStringList{m_web.url(QStringLiteral("/feed")).toString()},
                                  20000);
        // The browser has to end on the page that held the link. The view's address, the end of
        // loading and the document's own address are checked, since the view may for a moment name
        // the feed.
        QTRY_COMPARE_WITH_TIMEOUT(c().externalWebView()->url(), QUrl(target), 20000);
        QVERIFY(waitForUrl(c().externalWebView(), QUrl(target)));
        QCOMPARE(js(c().externalWebView(), QStringLiteral("location.href")).toString(), target);
        // Counted again after the waits, so an address handed over twice would show.
        QCOMPARE(m_subscriptions.size(), 1);

        // View > Close Browser: enabled only while the browser shows, and it brings the article back.
        QAction* close = menuItem(QStringLiteral("closeExternalBrowser"), 305);
        // The menu reaches the pane by action name; the item is only validated and passed along.
        QVERIFY(c().respondsToAction(QStringLiteral("closeExternalBrowser")));
        QVERIFY(c().validateMenuItem(close));
        c().performAction(QStringLiteral("closeExternalBrowser"), close);
        QVERIFY(!c().isExternalBrowserVisible());
        QVERIFY(c().isArticleWebViewVisible());
        QVERIFY(!c().validateMenuItem(close));
        QCOMPARE(c().externalBrowserURL(), QUrl());
    }

    void viewOriginalAndOpenInBrowser() {
        Bookmark* b = story(QStringLiteral("Original"), QStringLiteral("<p>o</p>"));
        QVERIFY(show(b));
        QAction* view = menuItem(QStringLiteral("viewOriginal"), 505);
        // Validation does two things: it says whether the item is enabled, and it sets its text to
        // what the action would do next.
        QVERIFY(c().validateMenuItem(view));
        QCOMPARE(view->text(), QStringLiteral("View Original"));
        c().performAction(QStringLiteral("viewOriginal"), view);
        QVERIFY(c().isExternalBrowserVisible());
        QVERIFY(waitForUrl(c().externalWebView(), QUrl(b->url())));
        QVERIFY(c().validateMenuItem(view));
        QCOMPARE(view->text(), QStringLiteral("View Article"));

        // Called with the browser showing the original, it hands over that address; the in-app
        // browser stays as it is.
        c().openInBrowser();
        QCOMPARE(m_opened, QStringList{b->url()});

        // The same action works as a switch, so the second call brings the article back.
        c().performAction(QStringLiteral("viewOriginal"), view);
        QVERIFY(!c().isExternalBrowserVisible());
        QVERIFY(c().isArticleWebViewVisible());

        // Only web addresses leave for the default browser.
        Bookmark* odd = bookmark(m_bookmarks, QStringLiteral("Odd"), QStringLiteral("javascript:alert(1)"),
                                 QString(), QStringLiteral("p"));
        // The item itself shows like any other; only its address is refused, by the default
        // browser and by the in-app one. The list therefore still holds just the first address.
        QVERIFY(show(odd));
        c().openInBrowser();
        c().viewOriginal();
        QCOMPARE(m_opened, QStringList{b->url()});
        QCOMPARE(c().externalBrowserURL(), QUrl());
    }

    // With a window around it the pane asks the window to swap its web views; a request the window
    // drops (its panes are moving) leaves the browser and its page, except for another article,
    // which never stays behind the browser.
    void windowSwapsTheWebViews() {
        RecordingWindow window;
        window.pane = &c();
        c().setMainWindowControllerDelegate(&window);
        // The window is a local that the controller must not keep. Declared after it, the guard
        // runs first, also when a check fails.
        const auto detach = qScopeGuard([this] { c().setMainWindowControllerDelegate(nullptr); });
        Bookmark* b = story(QStringLiteral("Swapped"), QStringLiteral("<p>s</p>"));
        QVERIFY(show(b));
        // Once painted, the page pictures as itself, for the window's transitions.
        QVERIFY(QTest::qWaitFor([this] { return !c().snapshotOfWebView(c().webView()).isNull(); }, 10000));

        // The request reaches the window and is ignored. The pane must not swap the views on its
        // own behind the window's back.
        window.drop = true;
        c().viewOriginal();
        QCOMPARE(window.calls, QStringList{QStringLiteral("show")});
        QVERIFY(!c().isExternalBrowserVisible());
        window.drop = false;
        // Asking again works after a dropped request: the first one left no half-done state.
        c().viewOriginal();
        QVERIFY(c().isExternalBrowserVisible());
        QVERIFY(!c().isArticleWebViewVisible());
        QVERIFY(waitForUrl(c().externalWebView(), QUrl(b->url())));

        window.drop = true;
        // Ignored again, so the browser keeps its page and its address.
        c().closeExternalBrowser();
        QCOMPARE(window.calls.last(), QStringLiteral("hide"));
        QVERIFY(c().isExternalBrowserVisible());
        QCOMPARE(c().externalBrowserURL(), QUrl(b->url()));

        window.calls.clear();
        Bookmark* next = story(QStringLiteral("Next"), QStringLiteral("<p>n</p>"));
        // The window is still dropping requests. It is asked once, and as nothing happens the pane
        // swaps the views itself, so the new article is in front and the browser's address is
        // gone.
        QVERIFY(show(next));
        QCOMPARE(window.calls, QStringList{QStringLiteral("hide")});
        QVERIFY(!c().isExternalBrowserVisible());
        QVERIFY(c().isArticleWebViewVisible());
        QCOMPARE(c().externalBrowserURL(), QUrl());
    }

    // Arrow keys in the web views, by where they are pressed, focus mode and "RightKeyBehaviorIndex":
    // what the window is asked, which view shows after, and whether the key was taken.
    void arrowKeys_data() {
        QTest::addColumn<bool>("inBrowser");
        QTest::addColumn<bool>("right");
        QTest::addColumn<bool>("focusMode");
        // In the article, 0 opens the original, 1 opens the readable text with the folders hidden,
        // and 2 does nothing.
        QTest::addColumn<int>("rightBehaviour");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<bool>("browserShown");
        QTest::addColumn<bool>("taken");
        const QString show = QStringLiteral("show");
        const QString hide = QStringLiteral("hide");
        const QString hideFolders = QStringLiteral("hideFolders");
        const QString toggle = QStringLiteral("toggleFocus");
        QTest::newRow("right in article: readable text, widened")
            << false << true << false << 1 << QStringList{hideFolders} << true << true;
        // Nothing happens, yet the key counts as taken and goes no further.
        QTest::newRow("right in article: nothing")
            << false << true << false << 2 << QStringList{} << false << true;
        QTest::newRow("right in article: view original")
            << false << true << false << 0 << QStringList{show} << true << true;
        QTest::newRow("right in browser: focus mode")
            << true << true << false << 1 << QStringList{toggle} << true << true;
        // Here the key is not taken and the window is not asked, because focus mode is already on.
        QTest::newRow("right in browser in focus mode")
            << true << true << true << 1 << QStringList{} << true << false;
        QTest::newRow("left in browser: back to article")
            << true << false << false << 0 << QStringList{hide} << false << true;
        // The first press only leaves focus mode; the browser stays. Out of focus mode the same
        // key goes back to the article.
        QTest::newRow("left in browser in focus mode")
            << true << false << true << 0 << QStringList{toggle} << true << true;
        // Out of focus mode, and the window moves the keys on to the view before the page.
        QTest::newRow("left in article in focus mode")
            << false << false << true << 0 << QStringList{toggle} << false << false;
        QTest::newRow("left in article") << false << false << false << 0 << QStringList{} << false << false;
    }
    void arrowKeys() {
        QFETCH(bool, inBrowser);
        QFETCH(bool, right);
        QFETCH(bool, focusMode);
        QFETCH(int, rightBehaviour);
        RecordingWindow window;
        window.pane = &c();
        Bookmark* b = story(QStringLiteral("Arrows"), QStringLiteral("<p>a</p>"));
        QVERIFY(show(b));
        // Done before the window is attached, so the pane swaps by itself and window.calls starts
        // empty.
        if (inBrowser)
            c().viewOriginal();
        c().setMainWindowControllerDelegate(&window);
        const auto detach = qScopeGuard([this] { c().setMainWindowControllerDelegate(nullptr); });
        window.focusMode = focusMode;
        m_defaults->setInteger(rightBehaviour, QStringLiteral("RightKeyBehaviorIndex"));
        const auto resetSetting =
            qScopeGuard([this] { m_defaults->removeObjectForKey(QStringLiteral("RightKeyBehaviorIndex")); });

        // Prepared for each row, though only the row for readable text in the article asks for it.
        m_mercury->setArticle(b->url(),
                              R"({"title":"Readable arrows","domain":"x.example","content":"<p>Clean</p>"})");
        // From here the count covers what the key press causes.
        m_web.clearRequests();
        QSignalSpy filled(&c(), &ArticleViewController::pageFilled);

        QVWebView* view = inBrowser ? c().externalWebView() : c().webView();
        // The handlers are called directly, with the view the key was pressed in, so keyboard
        // focus plays no part.
        const bool taken = right ? c().rightArrowPressed(view) : c().leftArrowPressed(view);
        QTEST(window.calls, "calls");
        QTEST(c().isExternalBrowserVisible(), "browserShown");
        QTEST(taken, "taken");
        if (right && !inBrowser && rightBehaviour == 1) {
            // The item's readable text fills the browser, which never loads the original page.
            QVERIFY(waitForFill(filled, c().externalWebView()));
            QVERIFY(c().isWebParserContentVisible());
            const QVariantMap page = pageOf(c().externalWebView());
            QCOMPARE(page.value("title").toString(), QStringLiteral("Readable arrows"));
            QCOMPARE(page.value("body").toString(), QStringLiteral("Clean"));
            // The browser holds the extracted text but still reports the item's address, so that
            // the original can be opened from there.
            QCOMPARE(c().externalBrowserURL(), QUrl(b->url()));
            // No request came in, which proves that the original page was not loaded on the way.
            QCOMPARE(m_web.requestCount(), 0);
            QCOMPARE(m_errors, QStringList{});
        }
    }

    void readableTextOfTheArticle() {
        Bookmark* b = story(QStringLiteral("Readable"), QStringLiteral("<p>Own text</p>"));
        m_mercury->setArticle(
            b->url(), R"({"title":"Extracted","domain":"x.example","content":"<p>Clean <b>text</b></p>"})");
        QVERIFY(show(b));
        QSignalSpy filled(&c(), &ArticleViewController::pageFilled);
        // The first call fetches the text and fills the page with it; the next one puts the item's
        // own text back.
        c().toggleContentWithMercury();
        QVERIFY(waitForFill(filled, c().webView()));
        QVERIFY(c().isWebParserContentVisible());
        QVariantMap page = pageOf(c().webView());
        QCOMPARE(page.value("body").toString(), QStringLiteral("Clean text"));
        // The body comes from the extraction, but the title stays the item's and not "Extracted".
        // The reply has no date, and the page shows none.
        QCOMPARE(page.value("title").toString(), QStringLiteral("Readable"));
        QCOMPARE(page.value("date").toString(), QString());
        QCOMPARE(m_parserStates.size(), 1);
        QVERIFY(!m_parserStates.first().isValid()); // extracted text on screen

        // The earlier fill has to go, or the next wait would end before the page has changed back.
        filled.clear();
        c().toggleContentWithMercury();
        QVERIFY(waitForFill(filled, c().webView()));
        QVERIFY(!c().isWebParserContentVisible());
        page = pageOf(c().webView());
        QCOMPARE(page.value("body").toString(), QStringLiteral("Own text"));
        QVERIFY(!page.value("date").toString().isEmpty());
        QCOMPARE(m_parserStates.size(), 2);
        QCOMPARE(m_parserStates.last().typeId(), QMetaType::Nullptr);

        // Extracted text is never kept across articles.
        c().toggleContentWithMercury();
        // Waits only for the text to arrive and not for the page to be filled with it, then
        // leaves: even text just received must not follow to the next article.
        QTRY_VERIFY_WITH_TIMEOUT(c().webParserContent().has_value(), 20000);
        QVERIFY(show(story(QStringLiteral("Next"), QStringLiteral("<p>n</p>"))));
        QVERIFY(!c().webParserContent().has_value());
        QCOMPARE(m_errors, QStringList{});
    }

    // Switching to the readable text and back fades over the change: a picture of the old page
    // covers the view, a picture of the new one fades in over it (ease in, ease out) and both go,
    // leaving the view with the new content and the focus.
    void readableTextFadesOverTheChange_data() {
        QTest::addColumn<bool>("inBrowser");
        QTest::addColumn<bool>("back");
        QTest::addColumn<QString>("shown");
        // The page loads again on the way back; held, it is still loading as the fade ends: the
        // progress bar over it has moved the view down beneath the pictures, and the engine's new
        // widget for the page comes after the view has taken the focus.
        QTest::addColumn<bool>("pageHeld");
        QTest::newRow("article: to its readable text") << false << false << QStringLiteral("Faded text") << false;
        QTest::newRow("article: back to its own text")
            << false << true << QStringLiteral("Own faded text") << false;
        QTest::newRow("browser: to the page's readable text")
            << true << false << QStringLiteral("Readable") << false;
        // The text of the served page: its paragraph, then two links with nothing between them,
        // which read as one word.
        QTest::newRow("browser: back to the page") << true << true << QStringLiteral("page feednext") << false;
        QTest::newRow("browser: back to a page still loading")
            << true << true << QStringLiteral("page feednext") << true;
    }

    void readableTextFadesOverTheChange() {
        QFETCH(bool, inBrowser);
        QFETCH(bool, back);
        QFETCH(QString, shown);
        QFETCH(bool, pageHeld);
        // Another test's window may have taken the activation.
        m_host->activateWindow();
        // The test ends by asking for keyboard focus, which a widget has only in the active
        // window.
        QVERIFY(QTest::qWaitForWindowActive(m_host.get()));
        Bookmark* b = story(QStringLiteral("Fading"), QStringLiteral("<p>Own faded text</p>"));
        m_mercury->setArticle(b->url(), R"({"title":"Fading","content":"<p>Faded text</p>"})");
        QVERIFY(show(b));
        QVWebView* view = inBrowser ? c().externalWebView() : c().webView();
        if (inBrowser) {
            // "/held" serves the same page as "/page". The flag is still off here, so this first
            // load is answered at once.
            const QUrl page = m_web.url(pageHeld ? QStringLiteral("/held") : QStringLiteral("/page"));
            c().showExternalBrowser();
            c().externalBrowserLoadRequest(page, false);
            QVERIFY(waitForUrl(view, page));
        }
        // Called by the test and again by the guard. exchange() lets only the first call after the
        // flag was set release the gate, so there is no spare permit for a later request.
        const auto releasePage = [this, pageHeld] {
            if (pageHeld && m_holdPage.exchange(false))
                m_pageGate.release();
        };
        // Without this, a check that fails while the page is held would leave the server's handler
        // blocked.
        const auto released = qScopeGuard(releasePage);
        QSignalSpy finished(view, &QVWebView::transitionFinished);
        QSignalSpy filled(&c(), &ArticleViewController::pageFilled);
        if (back) {
            // From the readable text once it is in place: a change still loading would be taken over.
            c().toggleContentWithMercury();
            QVERIFY(finished.wait(30000));
            QVERIFY(waitForFill(filled, view));
            QVERIFY(c().isWebParserContentVisible());
            // The first change was only the way to the start. What is counted below belongs to the
            // change under test.
            finished.clear();
            filled.clear();
        }
        // Made this late so that only the page's loading on the way back is seen.
        QSignalSpy loaded(view->page(), &QWebEnginePage::loadFinished);

        // The pictures, as they come over the view and as they are when the fade ends.
        QWidget* superview = view->parentWidget();
        // The pictures are deleted after the fade; these pointers turn null then, which is how
        // their going is checked.
        QPointer<QLabel> original, updated;
        // The starting values are ones a finished fade cannot have, so a missing picture, effect
        // or animation fails the comparisons instead of passing unseen.
        struct Seen {
            bool coveredTheView = false;
            bool pictured = false;
            double opacity = -1;
            int durationMs = -1;
            QEasingCurve easing;
        } seen;
        // This finds the pictures only if each has its object name before it is given to the
        // parent widget. It is installed after the way there, so it does not pick up the first
        // change's pictures.
        ChildWatcher watcher(superview, [&](QObject* child) {
            auto* label = qobject_cast<QLabel*>(child);
            if (!label)
                return;
            if (label->objectName() == QLatin1String(QVWebView::OriginalImageViewName))
                original = label;
            else if (label->objectName() == QLatin1String(QVWebView::UpdatedImageViewName))
                updated = label;
        });
        QObject scope; // ends the connection before what it captures
        // The signal comes while the pictures still exist, so this is the moment to note their
        // final state; afterwards they are gone.
        connect(view, &QVWebView::transitionFinished, &scope, [&] {
            if (!original || !updated)
                return;
            // Later children of a widget lie above earlier ones, so the order from bottom to top
            // has to be view, old picture, new picture.
            seen.coveredTheView =
                original->geometry() == view->geometry() && updated->geometry() == view->geometry() &&
                superview->children().indexOf(updated) > superview->children().indexOf(original) &&
                superview->children().indexOf(original) > superview->children().indexOf(view);
            seen.pictured = !original->pixmap().isNull() && !updated->pixmap().isNull();
            if (auto* effect = qobject_cast<QGraphicsOpacityEffect*>(updated->graphicsEffect()))
                seen.opacity = effect->opacity();
            // The animation is looked for among the picture's children, so it goes together with
            // the picture.
            if (auto* fade = updated->findChild<QPropertyAnimation*>()) {
                seen.durationMs = fade->duration();
                seen.easing = fade->easingCurve();
            }
        });

        // Set just before the change, so it is the reload on the way back that is held.
        m_holdPage = pageHeld;
        c().toggleContentWithMercury();
        QVERIFY(finished.wait(30000));
        QCOMPARE(finished.size(), 1);
        QVERIFY2(seen.coveredTheView, "both pictures lay over the view, the new one on top");
        QVERIFY(seen.pictured);
        QCOMPARE(seen.opacity, 1.0);
        QCOMPARE(seen.durationMs, 400);
        QCOMPARE(seen.easing, viewadditions::easeInEaseOut());
        QVERIFY(!view->isAnimationRunning());
        // The deletion is deferred, so the event loop has to run before the pointers turn null.
        QTRY_VERIFY_WITH_TIMEOUT(!original && !updated, 10000);
        // Only now may the held page answer; the fade has ended without it.
        releasePage();
        QCOMPARE(c().isWebParserContentVisible(), !back);
        // The new content is in place (the page filled, or the browser's page loaded again) before it
        // is read: until then the view may still show the old one.
        if (inBrowser && back)
            QVERIFY(QTest::qWaitFor([&] { return !loaded.isEmpty() && loaded.last().first().toBool(); }, 30000));
        else
            QVERIFY(waitForFill(filled, view));
        // The article's text in the page template, else the whole page.
        QTRY_COMPARE_WITH_TIMEOUT(js(view, QStringLiteral("(document.getElementById('ir_text_content') || "
                                                          "document.body || {innerText: ''}).innerText"))
                                      .toString()
                                      .simplified(),
                                  shown, 20000);
        QVERIFY(view->isVisible());
        QVERIFY(view->hasFocus());
        QCOMPARE(m_errors, QStringList{});
        if (inBrowser)
            c().hideExternalBrowser();
    }

    // One transition at a time; one whose view goes ends with it, leaving no picture behind.
    void transitionIsIgnoredWhileOneRunsAndEndsWithItsView() {
        QVERIFY(show(story(QStringLiteral("Covered"), QStringLiteral("<p>c</p>"))));
        QVWebView* view = c().webView();
        QSignalSpy finished(view, &QVWebView::transitionFinished);
        // Returns whether a transition was started: not while one runs, and not on a view that is
        // hidden.
        QVERIFY(view->addTransition(ArticleViewController::readableTextTransition()));
        QVERIFY(view->isAnimationRunning());
        QVERIFY(!view->addTransition(ArticleViewController::readableTextTransition()));
        QPointer<QLabel> original =
            view->parentWidget()->findChild<QLabel*>(QLatin1String(QVWebView::OriginalImageViewName));
        QVERIFY(original);
        QVERIFY(original->isVisible());
        // Hiding the view ends the transition within this call: the signal has been counted by the
        // next line, though the picture may be deleted later.
        view->hide();
        QCOMPARE(finished.size(), 1);
        QVERIFY(!view->isAnimationRunning());
        QVERIFY(!original || !original->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(!original, 10000);
        // Nothing is started on a view that is not shown.
        QVERIFY(!view->addTransition(ArticleViewController::readableTextTransition()));
        view->show();
        // Started while the first transition's timer may still be due, which must not touch this
        // one.
        QVERIFY(view->addTransition(ArticleViewController::readableTextTransition()));
        QVERIFY(finished.wait(30000));
        QCOMPARE(finished.size(), 2);
        // The first transition's snapshot timer, still due when the second began, left no picture.
        QTRY_VERIFY_WITH_TIMEOUT(
            view->parentWidget()->findChildren<QLabel*>(QLatin1String(QVWebView::UpdatedImageViewName)).isEmpty() &&
                view->parentWidget()
                    ->findChildren<QLabel*>(QLatin1String(QVWebView::OriginalImageViewName))
                    .isEmpty(),
            10000);
    }

    void readableTextFailureLeavesThePane() {
        Bookmark* b = bookmark(m_readLater, QStringLiteral("Fails"),
                               QStringLiteral("https://example.com/dict"), QStringLiteral("<p>Kept</p>"));
        QVERIFY(show(b));
        // Made after the article is in place: a failed extraction must not load the page again.
        QSignalSpy started(c().webView()->page(), &QWebEnginePage::loadStarted);
        c().toggleContentWithMercury();
        QTRY_COMPARE_WITH_TIMEOUT(m_errors, QStringList{ArticleViewController::ExtractionErrorTitle}, 20000);
        QCOMPARE(m_parserStates.size(), 1);
        // This failure is told twice, as an alert and in the notification's object, which has to
        // hold a real error and not an empty one.
        QVERIFY(m_parserStates.first().canConvert<Error>());
        QVERIFY(m_parserStates.first().value<Error>());
        QVERIFY(!c().webParserContent().has_value());
        QCOMPARE(started.size(), 0);
        // The item's own text is still on the page; it was not cleared in expectation of the new
        // one.
        QCOMPARE(pageOf(c().webView()).value("body").toString(), QStringLiteral("Kept"));
    }

    // In the browser the text replaces the browsed page; the second toggle loads the page again.
    void readableTextInTheBrowser() {
        QVERIFY(show(story(QStringLiteral("Browsed"), QStringLiteral("<p>b</p>"))));
        const QUrl page = m_web.url(QStringLiteral("/page"));
        c().showExternalBrowser();
        c().externalBrowserLoadRequest(page, false);
        QVERIFY(waitForUrl(c().externalWebView(), page));
        // Taken once the page is in, as the base for counting the reload.
        const int requests = m_web.requestCount();
        QSignalSpy filled(&c(), &ArticleViewController::pageFilled);
        c().toggleContentWithMercury();
        QVERIFY(waitForFill(filled, c().externalWebView()));
        const QVariantMap shown = pageOf(c().externalWebView());
        // In the browser the title is the extracted one and not the item's "Browsed", unlike in
        // the article view. The link is the address of the browsed page.
        QCOMPARE(shown.value("title").toString(), QStringLiteral("An article"));
        QCOMPARE(shown.value("body").toString(), QStringLiteral("Readable"));
        QCOMPARE(shown.value("href").toString(), page.toString());
        QVERIFY(c().isWebParserContentVisible());

        c().toggleContentWithMercury();
        QVERIFY(waitForUrl(c().externalWebView(), page));
        QVERIFY(!c().isWebParserContentVisible());
        // Exactly one more request, the reload: showing the readable text did not fetch the page
        // from this server again.
        QCOMPARE(m_web.requestCount(), requests + 1);
        c().hideExternalBrowser();
    }

    void offlinePageAndSilentAbort() {
        QVERIFY(show(story(QStringLiteral("Offline"), QStringLiteral("<p>o</p>"))));
        c().showExternalBrowser();
        QVERIFY(waitForUrl(c().externalWebView(), QUrl(QStringLiteral("about:blank"))));
        // The failure handler is called directly with error codes, so no real network state is
        // needed. A cancelled load must leave the page alone.
        c().didFailLoad(c().externalWebView(), -3, QStringLiteral("aborted"));
        // Loading the offline page would begin from the event loop, so it gets time to show up.
        QTest::qWait(200);
        QCOMPARE(c().externalWebView()->url(), QUrl(QStringLiteral("about:blank")));
        // The article view never shows the offline page.
        c().didFailLoad(c().webView(), -106, QStringLiteral("offline"));
        // The same code that brings the offline page in the browser leaves the article template in
        // place here.
        QCOMPARE(c().webView()->url(), ArticlePageSchemeHandler::templateUrl());

        c().didFailLoad(c().externalWebView(), -106, QStringLiteral("offline"));
        QVERIFY(waitForUrl(c().externalWebView(), ArticleViewController::offlinePageUrl()));
        // The offline page gets the base sheet alone, without a theme sheet.
        QTRY_COMPARE_WITH_TIMEOUT(
            js(c().externalWebView(),
               QStringLiteral("Array.prototype.map.call(document.head.getElementsByTagName('link'),"
                              "function(l){return l.getAttribute('href');}).join(',')"))
                .toString(),
            QStringLiteral("default.css"), 20000);
        // A width above 0 means that the picture was really found and decoded; a broken image also
        // counts as complete.
        QTRY_VERIFY_WITH_TIMEOUT(
            js(c().externalWebView(),
               QStringLiteral("document.getElementById('ir_offline_image').naturalWidth > 0"))
                .toBool(),
            20000);
        QVERIFY(js(c().externalWebView(), QStringLiteral("document.body.textContent"))
                    .toString()
                    .contains(u"offline"));
        // Offline and cancelled loads say nothing more.
        QCOMPARE(m_errors, QStringList{});
        c().hideExternalBrowser();
    }

    // A real failed load that is not "offline" (a refused connection) shows no offline page but
    // the load failure's alert.
    void refusedConnectionIsNoOfflinePage() {
        QVERIFY(show(story(QStringLiteral("Refused"), QStringLiteral("<p>r</p>"))));
        // A server is started for its port and stopped at the end of the block, so that nothing
        // listens on the port when the browser tries it.
        quint16 port = 0;
        {
            FakeHttpServer closed;
            port = closed.url(QStringLiteral("/")).port();
        }
        QSignalSpy finished(c().externalWebView()->page(), &QWebEnginePage::loadFinished);
        c().showExternalBrowser();
        c().externalBrowserLoadRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/gone").arg(port)), false);
        // Other loads of the browser may be recorded as well, so any failed one among them will
        // do.
        QTRY_VERIFY_WITH_TIMEOUT(std::any_of(finished.begin(), finished.end(),
                                             [](const QList<QVariant>& a) { return !a.first().toBool(); }),
                                 30000);
        // Gives a wrongly chosen offline page time to appear.
        QTest::qWait(200);
        QVERIFY(c().externalWebView()->url() != ArticleViewController::offlinePageUrl());
        QCOMPARE(m_errors, QStringList{ArticleViewController::LoadFailureTitle});
        c().hideExternalBrowser();
    }

    // A page the server sent with an HTTP error shows as it is; where nothing could be loaded the
    // alert says what failed in plain text and names the address.
    void failedLoadsInTheBrowser_data() {
        QTest::addColumn<QString>("path"); // none: a port where nothing listens
        QTest::addColumn<bool>("alert");
        QTest::addColumn<QString>("shown");
        QTest::newRow("server's 404 page")
            << QStringLiteral("/missing") << false << QStringLiteral("Nothing here");
        QTest::newRow("server's 500 page")
            << QStringLiteral("/broken") << false << QStringLiteral("Broken here");
        // The server did answer, but without anything to show, so this counts as a failed load.
        QTest::newRow("404 without a page") << QStringLiteral("/void") << true << QString();
        QTest::newRow("nothing listens") << QString() << true << QString();
    }

    void failedLoadsInTheBrowser() {
        QFETCH(QString, path);
        QFETCH(bool, alert);
        QFETCH(QString, shown);
        QVERIFY(show(story(QStringLiteral("Failing"), QStringLiteral("<p>f</p>"))));
        const QUrl url =
            path.isEmpty()
                ? QUrl(QStringLiteral("http://127.0.0.1:%1/gone").arg(FakeHttpServer::closedPort()))
                : m_web.url(path);
        // Told after the controller, which took its look at the failure first.
        bool failed = false;
        // Slots run in the order they were connected, so the flag turns true only after the
        // controller has seen the same failure. The address is compared to leave other loads out.
        const QMetaObject::Connection watch =
            connect(c().externalWebView()->page(), &QWebEnginePage::loadingChanged, this,
                    [&](const QWebEngineLoadingInfo& info) {
                        failed |=
                            info.url() == url && info.status() == QWebEngineLoadingInfo::LoadFailedStatus;
                    });
        c().showExternalBrowser();
        c().externalBrowserLoadRequest(url, false);
        QTRY_VERIFY_WITH_TIMEOUT(failed, 30000);
        // The callback refers to locals of this test, while the page lives on.
        disconnect(watch);
        if (alert) {
            QTRY_COMPARE_WITH_TIMEOUT(m_errors, QStringList{ArticleViewController::LoadFailureTitle}, 20000);
            const QString text = m_errorTexts.value(0);
            // The address has to be in the text, since the browser no longer shows it.
            QVERIFY2(text.contains(url.toString()), qPrintable(text));
            // Pieces of the engine's error page and of its internal error names, which must not
            // reach the reader.
            for (const char* markup : {"<", "jscontent", "net::"})
                QVERIFY2(!text.contains(QLatin1String(markup)), qPrintable(text));
        } else {
            QCOMPARE(m_errors, QStringList{});
            QCOMPARE(
                js(c().externalWebView(), QStringLiteral("document.body.innerText")).toString().trimmed(),
                shown);
        }
        // Under the alert the browser shows the page before, here the blank one, not the engine's
        // error page.
        const QUrl before(QStringLiteral("about:blank"));
        // With an alert the address returns to the blank page; with a page sent by the server it
        // stays on the one asked for, even at status 404 or 500.
        QTRY_COMPARE_WITH_TIMEOUT(c().externalWebView()->url(), alert ? before : url, 20000);
        c().hideExternalBrowser();
    }

    void loadFailureText_data() {
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("text");
        // The empty element is filled with the address. As the sentence then names it, nothing is
        // put in front.
        QTest::newRow("error page naming the address")
            << QStringLiteral(
                   "No webpage was found for the web address: <strong jscontent=\"failedUrl\"></strong>")
            << QStringLiteral("No webpage was found for the web address: http://news.example/a?b=1");
        // Only the host is filled in here, so the full address is put in front of the sentence.
        QTest::newRow("error page naming the host")
            << QStringLiteral("<strong jscontent=\"hostName\"></strong> refused to connect.")
            << QStringLiteral(
                   "http://news.example/a?b=1 could not be loaded: news.example refused to connect.");
        // The prefix goes, the underscores become spaces, the letters turn small and a full stop
        // is added.
        QTest::newRow("network error name")
            << QStringLiteral("net::ERR_NAME_NOT_RESOLVED")
            << QStringLiteral("http://news.example/a?b=1 could not be loaded: name not resolved.");
        // Tags are removed and "&amp;" is decoded. The text has no full stop of its own, so one is
        // added.
        QTest::newRow("markup and entities")
            << QStringLiteral("<p>Fish &amp; <b>chips</b></p>")
            << QStringLiteral("http://news.example/a?b=1 could not be loaded: Fish & chips.");
        // Without a description the address and the plain statement remain, with no colon left
        // hanging.
        QTest::newRow("no description")
            << QString() << QStringLiteral("http://news.example/a?b=1 could not be loaded.");
    }

    void loadFailureText() {
        QFETCH(QString, description);
        QFETCH(QString, text);
        QCOMPARE(ArticleViewController::loadFailureText(QUrl(QStringLiteral("http://news.example/a?b=1")),
                                                        description),
                 text);
    }

    void progressBarHidesAtOne() {
        QVERIFY(show(story(QStringLiteral("Progress"), QStringLiteral("<p>p</p>"))));
        QVLoadProgressIndicator* bar = c().loadProgressIndicator();
        c().showExternalBrowser();
        // The progress is passed in directly, so the limits can be tested without timing a real
        // load.
        c().updateProgressOfWebView(c().externalWebView(), 0.5);
        QVERIFY(bar->isVisibleTo(c().view()));
        QCOMPARE(bar->doubleValue(), 0.5);
        // Nearly done is not done: the bar hides at 1.0 and not at a rounded value.
        c().updateProgressOfWebView(c().externalWebView(), 0.999);
        QVERIFY(bar->isVisibleTo(c().view()));
        c().updateProgressOfWebView(c().externalWebView(), 1.0);
        QVERIFY(!bar->isVisibleTo(c().view()));
        // The article web view's loads never show the bar.
        c().updateProgressOfWebView(c().webView(), 0.3);
        QVERIFY(!bar->isVisibleTo(c().view()));
        // A real load of the browser ends with the bar hidden.
        const QUrl page = m_web.url(QStringLiteral("/story"));
        // After the direct calls, the engine's own progress has to end at 1.0 too, or the bar
        // would stay over a finished page.
        c().externalBrowserLoadRequest(page, false);
        QVERIFY(waitForUrl(c().externalWebView(), page));
        QTRY_VERIFY_WITH_TIMEOUT(!bar->isVisibleTo(c().view()), 20000);
        QCOMPARE(bar->doubleValue(), 1.0);
        c().hideExternalBrowser();
    }

    void hoveredLinkShowsInTheStrip() {
        QVERIFY(show(story(QStringLiteral("Hover"), QStringLiteral("<p>h</p>"))));
        c().setHoverLink(QStringLiteral("https://example.com/x"));
        QVERIFY(c().bottomToolbar()->isVisibleTo(c().view()));
        QCOMPARE(c().linkInfoTextField()->text(), QStringLiteral("Go to \"https://example.com/x\""));
        // The strip lies along the bottom edge of the view.
        QCOMPARE(c().bottomToolbar()->geometry().bottom(), c().view()->rect().bottom());
        // An empty address is what leaving a link means: the strip goes.
        c().setHoverLink(QString());
        QVERIFY(!c().bottomToolbar()->isVisibleTo(c().view()));
    }
};

int main(int argc, char** argv) {
    // Runs before the QApplication is made, since Qt WebEngine wants process-wide setup, such as
    // custom URL schemes, in place by then.
    articlepagetest::prepareProcess();
    QApplication app(argc, argv);
    TestArticleViewController t;
    return QTest::qExec(&t, argc, argv);
}
#include "tst_articleviewcontroller.moc"
