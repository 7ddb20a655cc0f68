/*
 * Decides what becomes of each navigation, new window and download of a web page.
 * acceptNavigationRequest and handleNewWindow both describe the link in a LinkRequest and ask
 * decideLink, which has no side effects; perform then carries out the answer. A feed can arrive as
 * a download, which handleDownload cancels, or, in the browser role, as a shown document, which
 * checkForFeedDocument recognises after the load and leaves again. Both ways end at the same
 * subscription handler.
 */
#include "QVWebPage.h"

#include "ArticlePageSchemeHandler.h"
#include "ArticlePageScripts.h"
#include "UserDefaults.h"

#include <QDesktopServices>
#include <QPointer>
#include <QRegularExpression>
#include <QWebEngineHistory>
#include <QWebEngineScript>
#include <QWebEngineDownloadRequest>
#include <QWebEngineNewWindowRequest>
#include <QWebEngineProfile>
#include <QWebEngineSettings>

namespace {

bool isOurPage(const QUrl& url) {
    return ArticlePageSchemeHandler::isSchemeUrl(url) && url.host() == ArticlePageSchemeHandler::Host &&
           url.path().endsWith(u".html");
}

bool isBlank(const QUrl& url) {
    return url.scheme() == u"about" && url.path() == u"blank";
}

} // namespace

// The order of the tests matters, as the first that fits decides. With links kept in the program,
// an https link clicked in an article's main frame gives ShowInBrowser, the same address in an
// embedded frame gives Load, and a middle click gives OpenExternally.
QVWebPage::LinkAction QVWebPage::decideLink(const LinkRequest& request) {
    const QUrl& url = request.url;
    // Our template and the blank page load in place; a new window never replaces them.
    if (isOurPage(url) || isBlank(url))
        return request.origin == LinkOrigin::Navigation ? LinkAction::Load : LinkAction::Refuse;
    const QString scheme = url.scheme().toLower();
    const bool web = (scheme == u"http" || scheme == u"https") && !url.host().isEmpty();
    // A frame inside the page cannot start the mail client by navigating; the main frame or a
    // new-window request can.
    if (scheme == u"mailto")
        return request.origin == LinkOrigin::Navigation && !request.isMainFrame ? LinkAction::Refuse
                                                                                : LinkAction::OpenExternally;
    if (!web)
        return LinkAction::Refuse;
    // Embedded players of an article load in their frames.
    if (request.role == Role::Article && request.origin == LinkOrigin::Navigation && !request.isMainFrame)
        return LinkAction::Load;
    if (request.origin == LinkOrigin::NewBackgroundTab)
        return LinkAction::OpenExternally;
    if (request.role == Role::Article)
        return request.openLinksInBrowser ? LinkAction::OpenExternally : LinkAction::ShowInBrowser;
    // What is left is the browser role, where a link meant for a new window replaces the current
    // page.
    return LinkAction::Load;
}

bool QVWebPage::isFeedMIMEType(const QString& mimeType) {
    return mimeType == u"application/rss+xml" || mimeType == u"application/atom+xml" ||
           mimeType == u"application/rdf+xml";
}

bool QVWebPage::isFeedDocument(const QString& contentType, const QString& rootElement,
                               const QString& textStart) {
    if (isFeedMIMEType(contentType))
        return true;
    // These types fit any XML, so the root element has to decide.
    if (contentType == u"application/xml" || contentType == u"text/xml")
        return rootElement == u"rss" || rootElement == u"feed" || rootElement == u"rdf:RDF" ||
               rootElement == u"RDF";
    if (contentType != u"text/plain")
        return false;
    // An XML declaration, comments and processing instructions may come before the root element.
    // The last character class ends the name, so "<rss version" matches and "<rssx>" does not. The
    // dot matches line breaks too, for comments over several lines.
    static const QRegularExpression feedStart(
        QStringLiteral(
            "^\\s*(<\\?xml[^>]*\\?>\\s*)?(<!--.*?-->\\s*|<\\?[^>]*\\?>\\s*)*<(rss|feed|rdf:RDF)[\\s>]"),
        QRegularExpression::DotMatchesEverythingOption);
    return feedStart.match(textStart).hasMatch();
}

QVWebPage::QVWebPage(Role role, QWebEngineProfile* profile, QObject* parent)
    : QWebEnginePage(profile, parent), m_role(role), m_editingFocus(new QVWebPageEditingFocus(this)) {
    QWebEngineSettings* s = settings();
    s->setUnknownUrlSchemePolicy(QWebEngineSettings::DisallowUnknownUrlSchemes);
    s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    s->setAttribute(QWebEngineSettings::HyperlinkAuditingEnabled, false);
    s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    m_externalOpener = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    m_openLinksInBrowser = [] {
        return UserDefaults::standardUserDefaults().boolForKey(QStringLiteral("OpenLinksInBrowser"));
    };
    connect(this, &QWebEnginePage::newWindowRequested, this, &QVWebPage::handleNewWindow);
    // The signal belongs to the profile and reports the downloads of other pages that share it,
    // hence the page test in handleDownload.
    connect(profile, &QWebEngineProfile::downloadRequested, this, &QVWebPage::handleDownload);
    // decideLink never loads a web address in an article page's main frame, so only the browser
    // can end up on a feed document.
    if (m_role == Role::Browser)
        connect(this, &QWebEnginePage::loadFinished, this, &QVWebPage::checkForFeedDocument);
    ArticlePageScripts::installEditingFocusReporter(this, m_editingFocus);
    connect(m_editingFocus, &QVWebPageEditingFocus::editingChanged, this, &QVWebPage::editingChanged);
    // A new document starts without a focused field; its script reports once it runs.
    connect(this, &QWebEnginePage::loadStarted, m_editingFocus, [this] { m_editingFocus->setEditing(false); });
}

void QVWebPageEditingFocus::setEditing(bool editing) {
    // Repeated reports of the same state, such as the one at each load start, emit nothing.
    if (editing == m_editing)
        return;
    m_editing = editing;
    Q_EMIT editingChanged(editing);
}

void QVWebPage::perform(LinkAction action, const QUrl& url) {
    switch (action) {
    case LinkAction::OpenExternally:
        if (m_externalOpener)
            m_externalOpener(url);
        break;
    case LinkAction::ShowInBrowser:
        if (m_showInBrowser)
            m_showInBrowser(url);
        break;
    // Reached only for new windows; for a navigation the engine goes on loading by itself once
    // acceptNavigationRequest returns true.
    case LinkAction::Load:
        load(url);
        break;
    case LinkAction::Refuse:
        break;
    }
}

bool QVWebPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) {
    Q_UNUSED(type);
    // The setting is asked for anew at each request, and only for an article page.
    const LinkRequest request{url, m_role, LinkOrigin::Navigation, isMainFrame,
                              m_role == Role::Article && m_openLinksInBrowser && m_openLinksInBrowser()};
    const LinkAction action = decideLink(request);
    if (action != LinkAction::Load) {
        perform(action, url);
        return false;
    }
    // Emitted before the page loads. Frames, our own page and the blank page do not count as a
    // move.
    if (m_role == Role::Browser && isMainFrame && !isOurPage(url) && !isBlank(url))
        Q_EMIT mainFrameNavigationAccepted(url);
    return true;
}

// The request is never given a page to open in, so no window appears; the address is all that is
// used.
void QVWebPage::handleNewWindow(QWebEngineNewWindowRequest& request) {
    const LinkOrigin origin = request.destination() == QWebEngineNewWindowRequest::InNewBackgroundTab
                                  ? LinkOrigin::NewBackgroundTab
                                  : LinkOrigin::NewWindow;
    const QUrl url = request.requestedUrl();
    const LinkRequest link{url, m_role, origin, true,
                           m_role == Role::Article && m_openLinksInBrowser && m_openLinksInBrowser()};
    // Loading here runs the navigation rules again, as a plain click would.
    perform(decideLink(link), url);
}

void QVWebPage::handleDownload(QWebEngineDownloadRequest* download) {
    if (download->page() != this)
        return;
    const QString url = download->url().toString();
    const bool feed = isFeedMIMEType(download->mimeType());
    download->cancel();
    if (feed && !url.isEmpty() && m_addSubscriptionForUrl)
        m_addSubscriptionForUrl(url);
}

void QVWebPage::checkForFeedDocument(bool ok) {
    const QUrl address = url();
    const QString scheme = address.scheme();
    // The engine may finish a feed document twice; the first answer already went back from it.
    if (address == m_leavingFeed)
        return;
    // Finishing at another address ends the leaving, so a later visit to the same feed is handled
    // again.
    m_leavingFeed = QUrl();
    if (!ok || (scheme != u"http" && scheme != u"https"))
        return;
    // Asks for the three values isFeedDocument needs, with empty strings when there is no root
    // element. The first 2048 characters are enough to see how the text begins.
    const QString probe = QStringLiteral(
        "[document.contentType, document.documentElement ? document.documentElement.nodeName : '',"
        " document.documentElement ? document.documentElement.textContent.slice(0, 2048) : '']");
    QPointer<QVWebPage> self(this);
    // The answer comes later, when the page may be deleted or already show another address, so
    // both are checked before anything is done.
    runJavaScript(probe, QWebEngineScript::ApplicationWorld, [self, address](const QVariant& value) {
        const QStringList parts = value.toStringList();
        if (!self || parts.size() != 3 || self->url() != address || self->m_leavingFeed == address ||
            !isFeedDocument(parts[0], parts[1], parts[2]))
            return;
        // Set before going back, so that a second finish or a second answer for this address is
        // ignored.
        self->m_leavingFeed = address;
        // The browser stays on the page it showed before the feed.
        if (self->history()->canGoBack())
            self->triggerAction(QWebEnginePage::Back);
        if (self->m_addSubscriptionForUrl)
            self->m_addSubscriptionForUrl(address.toString());
    });
}
