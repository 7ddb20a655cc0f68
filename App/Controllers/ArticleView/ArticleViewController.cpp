#include "ArticleViewController.h"

#include "Account.h"
#include "ArticlePane.h"
#include "ArticleHtmlSanitizer.h"
#include "ArticlePageSchemeHandler.h"
#include "ArticlePageScripts.h"
#include "ArticleFont.h"
#include "Bookmark.h"
#include "CNBaseView.h"
#include "DisplayGraphics.h"
#include "Dispatch.h"
#include "Feed.h"
#include "FeedStory.h"
#include "MenuTags.h"
#include "PageFinder.h"
#include "BookmarkActions.h"
#include "ReadingPosition.h"
#include "QVBottomToolbar.h"
#include "QVColorTheme.h"
#include "QVColorThemeManager.h"
#include "QVLoadProgressIndicator.h"
#include "QVMercuryParser.h"
#include "QVModalError.h"
#include "QVWebView.h"
#include "UserDefaults.h"
#include "ViewAdditions.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QDesktopServices>
#include <QEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QPixmap>
#include <QPointer>
#include <QPrintDialog>
#include <QPrinter>
#include <QRegularExpression>
#include <QTextDocumentFragment>
#include <QQuickWidget>
#include <QQuickWindow>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebEngineHistory>
#include <QWebEngineLoadingInfo>
#include <QWebEngineProfile>
#include <QWebEngineSettings>

namespace {

const QString ArticleFontChanged = QStringLiteral("QVArticleFontChangedNotification");

// Net error codes of the web engine.
constexpr int ErrorAborted = -3;
constexpr int ErrorInternetDisconnected = -106;
const QString WebErrorDomain = QStringLiteral("com.corvalen.Skimlark.WebView");

bool isWebUrl(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return (scheme == u"http" || scheme == u"https") && !url.host().isEmpty();
}

bool isBlankPage(const QUrl& url) {
    return url.isEmpty() || url == QUrl(QStringLiteral("about:blank"));
}

QVariant pageContentObject() {
    return QVariant::fromValue(nullptr);
}

ArticlePageContent::AccountKind accountKindOf(const Bookmark* bookmark) {
    const Account* account = bookmark ? bookmark->account() : nullptr;
    if (!account || account->isFeedService())
        return ArticlePageContent::AccountKind::Feed;
    return account->isBookmarkService() ? ArticlePageContent::AccountKind::Bookmark
                                        : ArticlePageContent::AccountKind::ReadLater;
}

} // namespace

ArticleViewController::ArticleViewController(UserDefaults& defaults, QWebEngineProfile* profile,
                                             QObject* parent)
    : QObject(parent), m_defaults(defaults), m_profile(profile) {
    ArticlePageSchemeHandler::initResources();
    m_view = new QWidget;
    m_view->setObjectName(QStringLiteral("articleView"));
    m_view->setAutoFillBackground(true);
    m_view->setMinimumWidth(0);
    auto* layout = new QVBoxLayout(m_view);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_articleBackgroundView = new CNBaseView(QPixmap(QStringLiteral(":/article/skimlark.png")),
                                             QStringLiteral("No item selected"), m_view);
    m_articleBackgroundView->setIconVerticalOffset(30);
    m_articleBackgroundView->setIconTextMargin(0);
    auto* stack = new QVBoxLayout(m_articleBackgroundView);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    m_loadProgressIndicator = new QVLoadProgressIndicator(m_articleBackgroundView);
    stack->addWidget(m_loadProgressIndicator);
    layout->addWidget(m_articleBackgroundView);
    // The link strip lies over the bottom of the page, so showing it never moves the text.
    m_bottomToolbar = new QVBottomToolbar(m_view);
    m_bottomToolbar->hide();
    m_view->installEventFilter(this);

    m_textExtractor = [](const QString& url, ExtractionHandler handler) {
        QVMercuryParser::textContentOfUrl(url, std::move(handler));
    };
    m_externalOpener = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    m_errorPresenter = [](const Error& error, const QString& title) {
        QVModalError::displayError(error, title);
    };

    QPointer<ArticleViewController> self(this);
    m_observers.append(NotificationCenter::defaultCenter().addObserver(
        ArticleFontChanged, nullptr, &DispatchQueue::main(), [self](const Notification&) {
            if (self)
                self->themeChanged();
        }));
    setupControlColors();
}

ArticleViewController::~ArticleViewController() {
    m_closing = true;
    for (NotificationCenter::Token token : m_observers)
        NotificationCenter::defaultCenter().removeObserver(token);
    // The pages go before the profile they were made with.
    delete m_webView;
    delete m_externalWebView;
    if (m_view && !m_view->parent())
        delete m_view;
    if (m_ownsProfile)
        delete m_profile;
}

QLabel* ArticleViewController::linkInfoTextField() const {
    return m_bottomToolbar->linkInfoTextField();
}

QString ArticleViewController::imagesDirectory() const {
    return Bookmark::imagesDirectory();
}

namespace {
const QString TextSizeMultiplierKey = QStringLiteral("DHHighlightedWebViewTextSizeMultiplier");
constexpr double TextSizeStep = 1.2;
// The range the web engine takes.
constexpr double SmallestTextSize = 0.25;
constexpr double LargestTextSize = 5.0;
} // namespace

void ArticleViewController::setupTextSize(QVWebView* view) {
    const double stored = m_defaults.doubleForKey(TextSizeMultiplierKey);
    if (stored > 0)
        view->setZoomFactor(qBound(SmallestTextSize, stored, LargestTextSize));
}

void ArticleViewController::changeTextSize(QVWebView* view, bool larger) {
    const double current = view->zoomFactor();
    const double next =
        qBound(SmallestTextSize, larger ? current * TextSizeStep : current / TextSizeStep, LargestTextSize);
    view->setZoomFactor(next);
    m_defaults.setDouble(next, TextSizeMultiplierKey);
}

bool ArticleViewController::handleTextSizeKey(QObject* receiver, QEvent* event) {
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride)
        return false;
    auto* key = static_cast<QKeyEvent*>(event);
    const bool larger = key->matches(QKeySequence::ZoomIn);
    if (!larger && !key->matches(QKeySequence::ZoomOut))
        return false;
    auto* widget = qobject_cast<QWidget*>(receiver);
    QVWebView* view = nullptr;
    for (QVWebView* candidate : {m_webView.data(), m_externalWebView.data()})
        if (candidate && widget && (widget == candidate || candidate->isAncestorOf(widget)))
            view = candidate;
    if (!view)
        return false;
    if (event->type() == QEvent::ShortcutOverride) {
        event->accept(); // ours, not a menu's
        return false;
    }
    changeTextSize(view, larger);
    return true;
}

void ArticleViewController::loadView() {
    if (m_webView)
        return;
    // The web views draw through a scene that asks for OpenGL unless told otherwise; on a display
    // without it, that would end the program at the window's first paint after they are added.
    if (!displaygraphics::hasOpenGL())
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    if (!m_profile) {
        m_profile = new QWebEngineProfile; // off the record: the in-app browser keeps nothing on disk
        m_ownsProfile = true;
    }
    ArticlePageSchemeHandler::installOn(m_profile, imagesDirectory());
    m_webView = new QVWebView(QVWebPage::Role::Article, m_profile, m_articleBackgroundView);
    m_webView->setObjectName(QStringLiteral("webView"));
    m_externalWebView = new QVWebView(QVWebPage::Role::Browser, m_profile, m_articleBackgroundView);
    m_externalWebView->setObjectName(QStringLiteral("externalWebView"));
    auto* stack = static_cast<QVBoxLayout*>(m_articleBackgroundView->layout());
    stack->addWidget(m_webView, 1);
    stack->addWidget(m_externalWebView, 1);
    m_externalWebView->hide();
    m_webView->setVisible(m_bookmark != nullptr);

    QPointer<ArticleViewController> self(this);
    for (QVWebView* view : {m_webView.data(), m_externalWebView.data()}) {
        QVWebPage* page = view->webPage();
        page->setExternalOpener([self](const QUrl& url) {
            if (self && self->m_externalOpener)
                self->m_externalOpener(url);
        });
        page->setOpenLinksInBrowser(
            [self] { return self && self->m_defaults.boolForKey(QStringLiteral("OpenLinksInBrowser")); });
        connectWebView(view);
        setupTextSize(view);
    }
    m_webView->setReloadHandler([self] {
        if (self)
            self->loadBaseHtml();
    });
    // The page's own widget takes its keys first (it is made anew with each renderer): the
    // application sees them before it does.
    qApp->installEventFilter(this);
    m_webView->webPage()->setShowInBrowserHandler([self](const QUrl& url) {
        if (self)
            self->showArticleInBrowser(url);
    });
    m_externalWebView->webPage()->setAddSubscriptionForUrl([self](const QString& url) {
        if (!self || url.isEmpty())
            return;
        if (self->m_addSubscriptionForUrl)
            self->m_addSubscriptionForUrl(url);
    });
    connect(m_externalWebView->webPage(), &QVWebPage::mainFrameNavigationAccepted, this,
            [this](const QUrl& url) {
                m_externalBrowserURL = url;
                m_externalWebParserContent.reset();
                ++m_contentGeneration;
                if (isExternalBrowserVisible())
                    postParserFinished(pageContentObject());
            });
    m_bottomToolbar->raise();
    loadBaseHtml();
}

void ArticleViewController::connectWebView(QVWebView* view) {
    QVWebPage* page = view->webPage();
    connect(page, &QWebEnginePage::loadStarted, this, [this, view] { updateProgressOfWebView(view, 0.01); });
    connect(page, &QWebEnginePage::loadProgress, this, [this, view] { updateProgressOfWebView(view, 0.0); });
    connect(page, &QWebEnginePage::loadFinished, this, [this, view](bool ok) {
        updateProgressOfWebView(view, 1.0);
        webViewLoadFinished(view, ok);
    });
    connect(page, &QWebEnginePage::loadingChanged, this,
            [this, view](const QWebEngineLoadingInfo& info) { webViewLoadingChanged(view, info); });
    connect(page, &QWebEnginePage::linkHovered, this, [this](const QString& url) { setHoverLink(url); });
}

void ArticleViewController::webViewLoadingChanged(QVWebView* view, const QWebEngineLoadingInfo& info) {
    if (info.status() != QWebEngineLoadingInfo::LoadFailedStatus)
        return;
    // An HTTP error status with the server's own page shows that page as it is; only an answer
    // without one leaves the engine's error page in its place, and then nothing was loaded.
    if (info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain && !info.isErrorPage())
        return;
    didFailLoad(view, info.errorCode(), info.errorString(), info.url());
    // The alert tells the failure: the engine's own error page does not show behind it, the page
    // before it does (from the cache), or a blank one.
    if (view == m_externalWebView && info.isErrorPage() && info.errorCode() != ErrorInternetDisconnected) {
        if (view->history()->canGoBack())
            view->back();
        else
            loadEmptyHTMLToWebView(view);
    }
}

QString ArticleViewController::loadFailureText(const QUrl& url, const QString& description) {
    const QString address = url.toDisplayString();
    // The engine's error page text holds empty elements that its page fills in.
    static const QRegularExpression placeholder(
        QStringLiteral(R"re(<(\w+)[^>]*\bjscontent="(\w+)"[^>]*>\s*</\1>)re"));
    QString markup = description;
    for (auto match = placeholder.match(markup); match.hasMatch(); match = placeholder.match(markup)) {
        const QString field = match.captured(2);
        const QString value = field == u"failedUrl" ? address : field == u"hostName" ? url.host() : QString();
        markup.replace(match.capturedStart(), match.capturedLength(), value.toHtmlEscaped());
    }
    QString reason = QTextDocumentFragment::fromHtml(markup).toPlainText().simplified();
    // The network's reasons come as names: "net::ERR_CONNECTION_REFUSED" reads "connection refused".
    static const QRegularExpression errorName(QStringLiteral("^net::ERR_([A-Z0-9_]+)$"));
    if (const auto match = errorName.match(reason); match.hasMatch())
        reason = match.captured(1).toLower().replace(u'_', u' ');
    if (address.isEmpty())
        return reason;
    if (reason.isEmpty())
        return QStringLiteral("%1 could not be loaded.").arg(address);
    if (reason.contains(address))
        return reason;
    return QStringLiteral("%1 could not be loaded: %2%3")
        .arg(address, reason, reason.endsWith(u'.') ? QString() : QStringLiteral("."));
}

void ArticleViewController::didFailLoad(QVWebView* view, int errorCode, const QString& description,
                                        const QUrl& url) {
    if (errorCode == ErrorAborted)
        return;
    const QString text = loadFailureText(url, description);
    qWarning("Failed to load page: %s", qUtf8Printable(text));
    if (!view || view != m_externalWebView)
        return;
    if (errorCode == ErrorInternetDisconnected)
        loadOfflinePage();
    else if (m_errorPresenter)
        m_errorPresenter(Error::make(WebErrorDomain, errorCode, text), LoadFailureTitle);
}

void ArticleViewController::webViewLoadFinished(QVWebView* view, bool ok) {
    const QUrl url = view->url();

    if (view == m_webView) {
        // A refused link also ends in a failed finish; the template stays as it was.
        if (!ok && !m_templateLoading)
            return;
        m_templateLoading = false;
        m_templateReady = ok && url == ArticlePageSchemeHandler::templateUrl();
        if (m_templateReady) {
            primeArticleWebView();
            updateArticleDOMWithContentInWebView(view);
        }
        return;
    }
    if (!ok)
        return;
    if (url == offlinePageUrl()) {
        // The offline page takes the base sheet only, never the theme's.
        ArticlePageScripts::Style style;
        style.inAppBrowser = true;
        ArticlePageScripts::run(view->page(), ArticlePageScripts::styleScript(style));
    } else if (url == QUrl(QStringLiteral("about:blank"))) {
        const QString colour = QVColorThemeManager::sharedManager().hexColorForKey(
            QStringLiteral("background-color"), QStringLiteral("ArticleView"));
        if (!colour.isEmpty())
            ArticlePageScripts::run(
                view->page(), ArticlePageScripts::bodyStyleScript(QStringLiteral("backgroundColor"), colour));
    } else if (url == ArticlePageSchemeHandler::templateUrl() && m_externalWebParserContent) {
        updateArticleDOMWithContentInWebView(view);
    }
}

void ArticleViewController::primeArticleWebView() {
    if (m_articleWebViewPrimed || !m_webView->isHidden())
        return;
    m_articleWebViewPrimed = true;
    // A web view shown for the first time sets up its drawing (its scene and the engine's frames for
    // it): a fifth of a second idle, and seconds while a refresh keeps the window's thread busy, all
    // of it after the click on the first article. Shown and hidden again at once, with its updates
    // off so none of it reaches the screen, it is ready before then.
    m_webView->setUpdatesEnabled(false);
    m_webView->show();
    m_webView->hide();
    m_webView->setUpdatesEnabled(true);
}

QUrl ArticleViewController::offlinePageUrl() {
    return ArticlePageSchemeHandler::baseUrl().resolved(QUrl(QStringLiteral("offline.html")));
}

// MARK: - Showing an article

void ArticleViewController::setBookmark(Bookmark* bookmark) {
    if (bookmark == m_bookmark)
        return;
    updateScrollPosition();
    loadView();
    m_bookmark = bookmark;
    // Until its own position is restored, the page shows where the item before was, or its top.
    m_restorePending = bookmark != nullptr;
    ++m_contentGeneration;
    Q_EMIT bookmarkChanged(bookmark);

    m_webParserContent.reset();
    if (bookmark) {
        bookmark->setIsSelected(true);
        displayTextContentInWebView();
    } else {
        leaveExternalBrowserForArticle();
        loadBaseHtml();
        clearContentOfWebView(m_externalWebView);
        setArticleWebViewVisible(false);
    }
    m_webView->findText(QString());
    m_articleBackgroundView->update();
}

void ArticleViewController::displayTextContentInWebView() {
    showArticlePage();
    if (isExternalBrowserVisible())
        leaveExternalBrowserForArticle();
    else
        setExternalBrowserVisible(false);
    setArticleWebViewVisible(true);
    clearContentOfWebView(m_externalWebView);
}

void ArticleViewController::articleDidReloaded() {
    loadBaseHtml();
}

void ArticleViewController::setTextOfBackgroundView(const QString& text) {
    m_articleBackgroundView->setText(text);
}

void ArticleViewController::setSearchKeyword(const QString& keyword) {
    m_searchKeyword = keyword;
    if (m_webView)
        m_webView->finder()->highlightQuery(keyword, false);
}

void ArticleViewController::openInBrowser() {
    setHoverLink(QString());
    const QUrl url = isExternalBrowserVisible()
                         ? m_externalBrowserURL
                         : (m_bookmark ? QUrl(m_bookmark->url(), QUrl::StrictMode) : QUrl());
    // Only web addresses leave for a browser.
    if (isWebUrl(url) && m_externalOpener)
        m_externalOpener(url);
}

void ArticleViewController::setExternalOpener(UrlHandler opener) {
    m_externalOpener = std::move(opener);
}

// MARK: - The page

void ArticleViewController::loadBaseHtml() {
    if (m_webView)
        loadBaseHtmlInWebView(m_webView);
}

void ArticleViewController::loadBaseHtmlInWebView(QVWebView* view) {

    if (!view)
        return;
    updateProgressOfWebView(view, 1.0);
    setHoverLink(QString());
    if (view == m_webView) {
        m_templateReady = false;
        m_templateLoading = true;
    }
    ++m_fills[view];
    view->load(ArticlePageSchemeHandler::templateUrl());
}

void ArticleViewController::showArticlePage() {
    if (!m_webView)
        return;
    // The loaded template is filled again in place; a template on its way is filled when it arrives.
    if (m_templateReady) {
        setHoverLink(QString());
        updateArticleDOMWithContentInWebView(m_webView);
    } else if (!m_templateLoading) {
        loadBaseHtmlInWebView(m_webView);
    }
}

ArticlePageContent ArticleViewController::articlePageContent() const {
    ArticlePageContent content;
    if (!m_bookmark)
        return content;
    content.accountKind = accountKindOf(m_bookmark);
    content.title = ArticlePageContent::titleShown(m_bookmark->title());
    content.url = m_bookmark->url();
    if (m_webParserContent) {
        content.bodyHtml = m_webParserContent->value(QStringLiteral("content")).toString();
    } else if (!m_bookmark->html().isEmpty()) {
        content.bodyHtml = hasVideoHtml() ? *m_videoHtml : m_bookmark->htmlContent();
    } else {
        // The preview is text; as markup it would turn its own angle brackets into elements.
        content.bodyHtml = m_bookmark->preview_text().toHtmlEscaped();
    }
    if (!m_webParserContent)
        content.dateText = ArticlePageContent::formatDate(m_bookmark->date_added(), content.accountKind);
    // Exactly a feed item: the feed's title and the author; anything else the address's domain.
    if (m_bookmark->isEntity(FeedStory::EntityName)) {
        const auto* story = static_cast<const FeedStory*>(m_bookmark);
        const Feed* feed = story->feed();
        content.source = ArticlePageContent::feedSource(feed ? feed->title() : QString(),
                                                        feed && feed->is_renamed(), story->author());
    } else {
        content.source = m_bookmark->urlDomain();
    }
    return content;
}

bool ArticleViewController::hasVideoHtml() const {
    return m_videoHtml && m_videoGeneration == m_contentGeneration && m_bookmark &&
           m_videoSourceHtml == m_bookmark->html();
}

void ArticleViewController::lookUpVideos(const QString& shown) {
    // Once per article shown: the lookup runs off the GUI thread and its answer fills the page again.
    const quint64 generation = m_contentGeneration;
    const QString source = m_bookmark->html();
    if (hasVideoHtml() || (m_videoLookupGeneration == generation && m_videoSourceHtml == source))
        return;
    m_videoLookupGeneration = generation;
    m_videoSourceHtml = source;
    m_videoHtml.reset();
    QPointer<ArticleViewController> self(this);
    m_bookmark->htmlContent([self, generation, source, shown](const QString& html) {
        if (!self || self->m_closing || self->m_contentGeneration != generation || !self->m_bookmark ||
            self->m_bookmark->html() != source)
            return;
        self->m_videoHtml = html;
        self->m_videoGeneration = generation;
        if (html != shown && !self->m_webParserContent && self->m_templateReady)
            self->updateArticleDOMWithContentInWebView(self->m_webView);
    });
}

void ArticleViewController::updateArticleDOMWithContentInWebView(QVWebView* view) {
    if (!view)
        return;
    if (!m_bookmark) {
        updateArticleStyleInWebView();
        return;
    }
    ArticlePageContent content;
    if (view == m_webView) {
        updateArticleStyleInWebView();
        content = articlePageContent();
        if (!m_webParserContent && !m_bookmark->html().isEmpty())
            lookUpVideos(content.bodyHtml);
    } else {
        updateArticleStyleInExternalWebView();
        if (!m_externalWebParserContent)
            return;
        content.accountKind = accountKindOf(m_bookmark);
        content.title =
            ArticlePageContent::titleShown(m_externalWebParserContent->value(QStringLiteral("title")).toString());
        content.source = m_externalWebParserContent->value(QStringLiteral("domain")).toString();
        content.bodyHtml = m_externalWebParserContent->value(QStringLiteral("content")).toString();
        content.url = m_externalBrowserURL.toString();
    }
    const QString body = ArticleHtmlSanitizer(imagesDirectory()).sanitizedHtml(content.bodyHtml);
    QPointer<ArticleViewController> self(this);
    QPointer<QVWebView> target(view);
    const quint64 fill = ++m_fills[view];
    // The fill replaces what was marked: the marks come again once it is in.
    view->finder()->pageReplaced();
    ArticlePageScripts::run(
        view->page(), ArticlePageScripts::fillScript(content, body), [self, target, fill](const QVariant&) {
            if (!self || !target || self->m_closing)
                return;
            self->highlightSyntaxOfCodeSnippetsIfRequiredInWebView(target, [self, target, fill] {
                if (!self || !target || self->m_closing || self->m_fills.value(target) != fill)
                    return;
                if (target == self->m_webView) {
                    target->finder()->highlightQuery(self->m_searchKeyword, false);
                    if (self->m_saveAndRestoreReadingPositions && self->m_bookmark)
                        QTimer::singleShot(ReadingPosition::SettleMs, self, [self, target, fill] {
                            if (self && target && !self->m_closing && self->m_fills.value(target) == fill)
                                self->restoreScrollPosition();
                        });
                }
                Q_EMIT self->pageFilled(target);
            });
        });
}

void ArticleViewController::highlightSyntaxOfCodeSnippetsIfRequiredInWebView(
    QVWebView* view, const std::function<void()>& done) {
    if (!view || !m_defaults.boolForKey(QStringLiteral("HighlightSyntaxOfCodeSnippets"))) {
        done();
        return;
    }
    // The highlighter marks up only code blocks; a page without one is left as it is. Sending it
    // its source costs the window's thread more than drawing the page, and most articles have no code.
    QPointer<QVWebView> target(view);
    ArticlePageScripts::run(
        view->page(), ArticlePageScripts::hasCodeBlocksScript(), [target, done](const QVariant& hasCode) {
            const QString source =
                target && hasCode.toBool() ? ArticlePageScripts::highlighterSource() : QString();
            if (source.isEmpty()) {
                done();
                return;
            }
            // Our own world, as the fill: the page's policy allows no script of its own.
            ArticlePageScripts::run(target->page(), source);
            ArticlePageScripts::run(target->page(), ArticlePageScripts::highlightScript(),
                                    [done](const QVariant&) { done(); });
        });
}

void ArticleViewController::applyStyle(QVWebView* view, bool inAppBrowser) {
    if (!view)
        return;
    const bool plugins = m_defaults.boolForKey(QStringLiteral("EnableBrowserPlugins"));
    // The article variant sets both views, the in-app one only the browser.
    for (QVWebView* v : {m_webView.data(), m_externalWebView.data()}) {
        if (!v || (inAppBrowser && v != view))
            continue;
        v->page()->settings()->setAttribute(QWebEngineSettings::PluginsEnabled, plugins);
        v->page()->settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    }
    if (!inAppBrowser)
        m_saveAndRestoreReadingPositions =
            m_defaults.boolForKey(QStringLiteral("SaveAndRestoreReadingPositions"));
    ArticlePageScripts::Style style = ArticlePageScripts::Style::fromUserDefaults(m_defaults, inAppBrowser);
    // The family the Reading pane names: a missing one would leave the page to the engine's serif.
    style.fontFamily = articlefont::installedFamily(style.fontFamily);
    style.themeStylesheet =
        ArticlePageSchemeHandler::themeStylesheetUrl(QVColorThemeManager::sharedManager().cssURL());
    ArticlePageScripts::run(view->page(), ArticlePageScripts::styleScript(style));
}

void ArticleViewController::updateArticleStyleInWebView() {
    applyStyle(m_webView, false);
}

void ArticleViewController::updateArticleStyleInExternalWebView() {
    applyStyle(m_externalWebView, true);
}

void ArticleViewController::clearContentOfWebView(QVWebView* view) {
    if (!view)
        return;
    if (view == m_externalWebView) {
        forgetExternalBrowserPage();
        // A browser that holds no page (never used, or blank already) is left as it is: loading the
        // empty page into it again starts a renderer for nothing, and while a refresh keeps the
        // processors busy that takes seconds and holds up the article's page drawn beside it.
        if (!isBlankPage(view->url()) || !isBlankPage(view->page()->requestedUrl()))
            loadEmptyHTMLToWebView(view);
        return;
    }
    ArticlePageScripts::run(
        view->page(), QStringLiteral("document.documentElement && document.documentElement.remove(); true"));
}

void ArticleViewController::forgetExternalBrowserPage() {
    m_externalBrowserURL = QUrl();
    m_externalWebParserContent.reset();
    ++m_contentGeneration;
}

void ArticleViewController::loadEmptyHTMLToWebView(QVWebView* view) {
    if (view)
        view->load(QUrl(QStringLiteral("about:blank")));
}

void ArticleViewController::loadOfflinePage() {
    if (m_externalWebView)
        m_externalWebView->load(offlinePageUrl());
}

// MARK: - Reading position

void ArticleViewController::restoreScrollPosition() {
    if (!m_bookmark || !m_webView || !m_saveAndRestoreReadingPositions)
        return;
    m_dateOpened.start();
    m_restorePending = false;
    const double progress = m_bookmark->progress();
    QPointer<QVWebView> view(m_webView);
    const quint64 fill = m_fills.value(view);
    // The page's own lengths, in its CSS pixels whatever the zoom.
    ArticlePageScripts::run(
        view->page(),
        QStringLiteral("(function () { var e = document.scrollingElement || document.documentElement;"
                       " return [e.scrollHeight, window.innerHeight]; })()"),
        [self = QPointer<ArticleViewController>(this), view, fill, progress](const QVariant& sizes) {
            const QVariantList list = sizes.toList();
            if (!self || !view || self->m_closing || self->m_fills.value(view) != fill || list.size() != 2)
                return;
            const auto offset = ReadingPosition::offsetFor(progress, list[0].toDouble(), list[1].toDouble());
            if (!offset) {
                self->announceRestore(fill);
                return;
            }
            ArticlePageScripts::run(
                view->page(),
                QStringLiteral("window.scrollTo(window.scrollX, %1); true").arg(*offset, 0, 'f', 2),
                [self, fill](const QVariant&) {
                    if (self)
                        self->announceRestore(fill);
                });
        });
}

void ArticleViewController::announceRestore(quint64 fill) {
    // Only for the page still shown: a restore overtaken by another fill announces nothing.
    if (!m_closing && m_bookmark && m_webView && m_fills.value(m_webView) == fill)
        Q_EMIT readingPositionRestored(m_bookmark);
}

void ArticleViewController::updateScrollPosition() {
    if (!m_bookmark || !m_webView || !m_saveAndRestoreReadingPositions || m_restorePending ||
        m_bookmark->isFault() || !BookmarkActions::isInternetReachable())
        return;
    // The page keeps its scroll position and size cached: no script, so this works at quit too. They
    // come in the view's pixels; divided by the zoom they are the page's own.
    QWebEnginePage* page = m_webView->page();
    const double zoom = page->zoomFactor() > 0 ? page->zoomFactor() : 1.0;
    const double position = ReadingPosition::positionOf(
        page->scrollPosition().y() / zoom, page->contentsSize().height() / zoom, m_webView->height() / zoom);
    const qint64 sinceRestore = m_dateOpened.isValid() ? m_dateOpened.elapsed() : -1;
    if (!ReadingPosition::shouldSave(position, m_bookmark->progress(), sinceRestore))
        return;
    m_bookmark->setProgress(position);
    QPointer<ArticleViewController> self(this);
    BookmarkActions::updateBookmark(m_bookmark, float(position), [self](const Error& error) {
        if (error && self && self->m_errorPresenter)
            self->m_errorPresenter(error, ReadProgressErrorTitle);
    });
}

// MARK: - Readable text

bool ArticleViewController::isWebParserContentVisible() const {
    return (isArticleWebViewVisible() && m_webParserContent) ||
           (isExternalBrowserVisible() && m_externalWebParserContent);
}

QVWebView::Transition ArticleViewController::readableTextTransition() {
    return {ReadableTextFadeMs, viewadditions::easeInEaseOut()};
}

void ArticleViewController::toggleContentWithMercury() {
    if (isWebParserContentVisible())
        hideMercuryContent();
    else
        showMercuryContent();
}

void ArticleViewController::showMercuryContent() {
    const bool inBrowser = isExternalBrowserVisible();
    const QString url = inBrowser ? m_externalBrowserURL.toString(QUrl::FullyEncoded)
                                  : (m_bookmark ? m_bookmark->url() : QString());
    if (!inBrowser && !m_bookmark)
        return;
    NotificationCenter::defaultCenter().postNotificationName(WebParserDidStartLoadingNotification, nullptr);
    QPointer<ArticleViewController> self(this);
    const quint64 generation = m_contentGeneration;
    m_textExtractor(url, [self, inBrowser, generation](const QVariantMap& article, const Error& error) {
        // The article or the browsed page changed meanwhile: the answer belongs to neither.
        if (!self || self->m_contentGeneration != generation)
            return;
        if (error) {
            self->postParserFinished(QVariant::fromValue(error));
            if (self->m_errorPresenter)
                self->m_errorPresenter(error, ExtractionErrorTitle);
            return;
        }
        if (inBrowser) {
            self->m_externalWebParserContent = article;
            self->m_externalWebView->addTransition(readableTextTransition());
            self->loadBaseHtmlInWebView(self->m_externalWebView);
        } else {
            self->m_webParserContent = article;
            self->m_webView->addTransition(readableTextTransition());
            self->displayTextContentInWebView();
        }
        self->postParserFinished(QVariant());
    });
}

void ArticleViewController::hideMercuryContent() {
    if (isExternalBrowserVisible()) {
        const QUrl page = m_externalBrowserURL;
        m_externalWebParserContent.reset();
        m_externalWebView->addTransition(readableTextTransition());
        externalBrowserLoadRequest(page, true);
        return;
    }
    m_webParserContent.reset();
    m_webView->addTransition(readableTextTransition());
    displayTextContentInWebView();
    postParserFinished(pageContentObject());
}

void ArticleViewController::postParserFinished(const QVariant& object) {
    NotificationCenter::defaultCenter().postNotificationName(WebParserDidFinishLoadingNotification, object);
}

// MARK: - The in-app browser

bool ArticleViewController::isExternalBrowserVisible() const {
    return m_externalWebView && !m_externalWebView->isHidden();
}

bool ArticleViewController::isArticleWebViewVisible() const {
    return m_webView && !m_webView->isHidden();
}

void ArticleViewController::setArticleWebViewVisible(bool visible) {
    if (m_webView)
        m_webView->setVisible(visible);
    m_articleBackgroundView->update();
}

void ArticleViewController::setExternalBrowserVisible(bool visible) {
    if (!m_externalWebView)
        return;
    // Swapped without animation: one view takes the other's place.
    if (visible) {
        m_webView->hide();
        m_externalWebView->show();
    } else {
        m_externalWebView->hide();
        m_loadProgressIndicator->hide();
    }
}

void ArticleViewController::setExternalWebViewVisible(bool visible) {
    if (!m_externalWebView)
        return;
    m_externalWebView->setVisible(visible);
    if (!visible)
        m_loadProgressIndicator->hide();
}

QPixmap ArticleViewController::snapshotOfWebView(QVWebView* view) const {
    if (!view || view->size().isEmpty())
        return {};
    // The page is drawn by a scene widget inside the view, which a grab of the view leaves out.
    auto* scene = view->findChild<QQuickWidget*>();
    const QImage drawn = scene ? scene->grabFramebuffer() : view->grab().toImage();
    const QImage image = drawn.convertToFormat(QImage::Format_ARGB32);
    if (image.isNull())
        return {};
    // A page not painted yet grabs as one colour (often black): nothing worth fading.
    const QRgb first = image.pixel(0, 0);
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            if (line[x] != first)
                return QPixmap::fromImage(drawn);
    }
    return {};
}

void ArticleViewController::showExternalBrowser() {
    loadView();
    if (m_windowDelegate)
        m_windowDelegate->showExternalBrowser();
    else
        setExternalBrowserVisible(true);
    postParserFinished(m_externalWebParserContent ? QVariant() : pageContentObject());
}

void ArticleViewController::hideExternalBrowser() {
    if (!m_externalWebView)
        return;
    updateProgressOfWebView(m_externalWebView, 1.0);
    if (m_windowDelegate) {
        m_windowDelegate->hideExternalBrowser();
    } else {
        setExternalBrowserVisible(false);
        setArticleWebViewVisible(true);
    }
    postParserFinished(m_webParserContent ? QVariant() : pageContentObject());
    // A request the window dropped (a pane transition runs) leaves the browser up with its page.
    if (!isExternalBrowserVisible())
        clearContentOfWebView(m_externalWebView);
}

void ArticleViewController::leaveExternalBrowserForArticle() {
    hideExternalBrowser();
    // The window drops requests during its pane transitions; the new article still takes the place.
    if (isExternalBrowserVisible()) {
        setExternalBrowserVisible(false);
        setArticleWebViewVisible(true);
        clearContentOfWebView(m_externalWebView);
    }
}

void ArticleViewController::showArticleInBrowser(const QUrl& url) {
    if (m_externalWebParserContent)
        forgetExternalBrowserPage();
    showExternalBrowser();
    externalBrowserLoadRequest(url, false);
}

void ArticleViewController::externalBrowserLoadRequest(const QUrl& url, bool forced) {
    if (!m_externalWebView || (url == m_externalBrowserURL && !forced))
        return;
    setHoverLink(QString());
    forgetExternalBrowserPage();
    m_externalBrowserURL = url;
    m_externalWebView->load(url);
}

void ArticleViewController::loadOriginalUrl() {
    if (!m_bookmark || m_bookmark->url().isEmpty())
        return;
    setHoverLink(QString());
    const QUrl url(m_bookmark->url(), QUrl::StrictMode);
    // An address that does not parse as a web page loads nothing; the browser keeps its page.
    if (isWebUrl(url))
        externalBrowserLoadRequest(url, false);
}

bool ArticleViewController::leftArrowPressed(QVWebView* view) {
    const bool focusMode = m_windowDelegate && m_windowDelegate->isFocusMode();
    if (view && view == m_externalWebView && isExternalBrowserVisible()) {
        if (focusMode)
            m_windowDelegate->toggleFocusMode();
        else
            hideExternalBrowser();
        return true;
    }
    // Out of focus mode, the keys go on to the view before the page as well: the window does that.
    if (view && view == m_webView && focusMode)
        m_windowDelegate->toggleFocusMode();
    return false;
}

bool ArticleViewController::rightArrowPressed(QVWebView* view) {
    if (view && view == m_webView && m_bookmark) {
        switch (m_defaults.integerForKey(QStringLiteral("RightKeyBehaviorIndex"))) {
        case 1:
            showReadableTextInWidenedBrowser();
            break;
        case 2:
            break;
        default:
            viewOriginal();
        }
        return true;
    }
    if (view && view == m_externalWebView && m_windowDelegate && !m_windowDelegate->isFocusMode()) {
        m_windowDelegate->toggleFocusMode();
        return true;
    }
    return false;
}

void ArticleViewController::showReadableTextInWidenedBrowser() {
    const QUrl url(m_bookmark->url(), QUrl::StrictMode);
    if (!isWebUrl(url))
        return;
    setHoverLink(QString());
    // The browser takes the item's address without loading it: the extraction reads it from there,
    // and the readable-text toggle loads the page itself. No blank page is loaded meanwhile: it could
    // end after the text's page has started and leave that unfilled.
    if (m_externalBrowserURL != url) {
        forgetExternalBrowserPage();
        m_externalBrowserURL = url;
    }
    if (m_windowDelegate)
        m_windowDelegate->hideFoldersPane();
    // Folders already out of the way (or no window): the browser comes in place.
    if (!isExternalBrowserVisible())
        showExternalBrowser();
    postParserFinished(QVariant());
    if (isExternalBrowserVisible() && !m_externalWebParserContent)
        showMercuryContent();
}

void ArticleViewController::viewOriginal() {
    if (isArticleWebViewVisible()) {
        loadOriginalUrl();
        showExternalBrowser();
    } else {
        hideExternalBrowser();
    }
}

void ArticleViewController::goBackInExternalBrowser() {
    if (!isExternalBrowserVisible())
        return;
    QWebEngineHistory* history = m_externalWebView->history();
    // Our own pages (readable text, offline) are passed over; a blank one ends this browsing.
    for (int i = history->currentItemIndex() - 1; i >= 0; --i) {
        const QWebEngineHistoryItem item = history->itemAt(i);
        if (item.url() == QUrl(QStringLiteral("about:blank")))
            break;
        if (isWebUrl(item.url())) {
            history->goToItem(item);
            return;
        }
    }
    closeExternalBrowser();
}

void ArticleViewController::stopReloadPage(int state) {
    if (!m_externalWebView)
        return;
    if (state == 1)
        m_externalWebView->reload();
    else
        m_externalWebView->stop();
}

// MARK: - Progress and hovered links

void ArticleViewController::updateProgressOfWebView(QVWebView* view, double value) {
    if (!view || view != m_externalWebView || !isExternalBrowserVisible())
        return;
    if (m_externalWebParserContent && value < 1.0)
        return;
    if (value <= 0.0)
        value = view->estimatedProgress();
    m_loadProgressIndicator->setDoubleValue(value);
}

void ArticleViewController::setHoverLink(const QString& link) {
    const QString value = link.isEmpty() ? QString() : link;
    if (value == m_hoverLink)
        return;
    m_hoverLink = value;
    updateHoveredLink();
}

void ArticleViewController::updateHoveredLink() {
    if (m_hoverLink.isEmpty()) {
        m_bottomToolbar->hide();
        return;
    }
    const bool ctrl = QGuiApplication::queryKeyboardModifiers() & Qt::ControlModifier;
    linkInfoTextField()->setText(ctrl ? QStringLiteral("Open \"%1\" in browser").arg(m_hoverLink)
                                      : QStringLiteral("Go to \"%1\"").arg(m_hoverLink));
    layoutOverlays();
    m_bottomToolbar->show();
    m_bottomToolbar->raise();
}

void ArticleViewController::layoutOverlays() {
    if (!m_view)
        return;
    const int height = m_bottomToolbar->sizeHint().height();
    m_bottomToolbar->setGeometry(0, m_view->height() - height, m_view->width(), height);
}

bool ArticleViewController::eventFilter(QObject* watched, QEvent* event) {
    if (handleTextSizeKey(watched, event))
        return true;
    if (watched == m_view && event->type() == QEvent::Resize)
        layoutOverlays();
    return QObject::eventFilter(watched, event);
}

// MARK: - Theme

void ArticleViewController::setupControlColors() {
    const QVColorTheme* theme = QVColorThemeManager::sharedManager().colorTheme();
    const bool dark = theme && theme->isDark();
    QPalette palette = m_bottomToolbar->palette();
    palette.setColor(QPalette::Button, dark ? QColor(40, 40, 40, 235) : QColor(245, 245, 245, 235));
    palette.setColor(QPalette::WindowText, dark ? QColor(230, 230, 230) : QColor(30, 30, 30));
    m_bottomToolbar->setPalette(palette);
    m_bottomToolbar->linkInfoTextField()->setPalette(palette);
}

void ArticleViewController::themeChanged() {
    setupControlColors();
    m_articleBackgroundView->themeChanged();
    for (QVWebView* view : {m_webView.data(), m_externalWebView.data()})
        if (view)
            view->setup();
    if (m_externalWebParserContent)
        updateArticleDOMWithContentInWebView(m_externalWebView);
    updateArticleDOMWithContentInWebView(m_webView);
}

// MARK: - Printing

void ArticleViewController::printShownPage(QWidget* window) {
    QVWebView* view = isArticleWebViewVisible() ? m_webView.data() : m_externalWebView.data();
    if (!view)
        return;
    auto printer = std::make_shared<QPrinter>(QPrinter::HighResolution);
    // The page reaches the printer as one picture per sheet: at the printer's full resolution each
    // one takes hundreds of megabytes; 300 dpi is sharp on paper.
    printer->setResolution(300);
    if (m_bookmark)
        printer->setDocName(m_bookmark->title());
    auto* dialog = new QPrintDialog(printer.get(), window ? window : m_view->window());
    dialog->setObjectName(QStringLiteral("printDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    QPointer<QVWebView> target(view);
    connect(dialog, &QDialog::accepted, view, [target, printer] {
        if (!target)
            return;
        // The page is laid out on the printer after this returns: the printer stays until it is done.
        auto finished = std::make_shared<QMetaObject::Connection>();
        *finished = connect(target, &QWebEngineView::printFinished, target, [printer, finished](bool ok) {
            QObject::disconnect(*finished);
            if (!ok)
                qWarning("The page could not be printed");
        });
        target->print(printer.get());
    });
    dialog->open();
}

// MARK: - Menu commands

bool ArticleViewController::respondsToAction(const QString& action) const {
    static const QStringList actions{QStringLiteral("viewOriginal"), QStringLiteral("openInBrowser"),
                                     QStringLiteral("toggleContentWithMercury"),
                                     QStringLiteral("closeExternalBrowser")};
    return actions.contains(action);
}

bool ArticleViewController::validateMenuItem(QAction* item) {
    switch (menutags::tag(item)) {
    case 505: // View Original
        item->setText(isArticleWebViewVisible() || !m_bookmark ? QStringLiteral("View Original")
                                                               : QStringLiteral("View Article"));
        return m_bookmark != nullptr;
    case 506: // Open in Default Browser
        return m_bookmark != nullptr;
    case 507: // the readable-text switch
        return (m_bookmark && !isExternalBrowserVisible()) || isExternalBrowserVisible();
    case 305: // Close Browser
        return isExternalBrowserVisible();
    default:
        return true;
    }
}

void ArticleViewController::performAction(const QString& action, QAction*) {
    if (action == u"viewOriginal")
        viewOriginal();
    else if (action == u"openInBrowser")
        openInBrowser();
    else if (action == u"toggleContentWithMercury")
        toggleContentWithMercury();
    else if (action == u"closeExternalBrowser")
        closeExternalBrowser();
}
