#include "ArticleViewPane.h"

#include "ArticlePageSchemeHandler.h"
#include "ArticleViewController.h"
#include "QVWebView.h"

#include <QApplication>
#include <QKeyEvent>

#include <QPixmap>

ArticleViewPane::ArticleViewPane(UserDefaults& defaults)
    : m_controller(std::make_unique<ArticleViewController>(defaults)) {}

ArticleViewPane::~ArticleViewPane() = default;

QWidget* ArticleViewPane::view() const {
    return m_controller->view();
}

void ArticleViewPane::loadView() {
    m_controller->loadView();
}

bool ArticleViewPane::isViewLoaded() const {
    return m_controller->isViewLoaded();
}

ArticleViewControllerDelegate& ArticleViewPane::delegate() {
    return *m_controller;
}

CommandTarget& ArticleViewPane::commandTarget() {
    return *m_controller;
}

void ArticleViewPane::themeChanged() {
    m_controller->themeChanged();
}

void ArticleViewPane::print(QWidget* window) {
    m_controller->printShownPage(window);
}

void ArticleViewPane::setAddSubscriptionForUrl(std::function<void(const QString&)> handler) {
    m_controller->setAddSubscriptionForUrl(std::move(handler));
}

void ArticleViewPane::setExternalOpener(std::function<void(const QUrl&)> opener) {
    m_controller->setExternalOpener(std::move(opener));
}

QWidget* ArticleViewPane::webView(WebView which) const {
    return which == WebView::Article ? m_controller->webView() : m_controller->externalWebView();
}

void ArticleViewPane::setWebViewVisible(WebView which, bool visible) {
    if (which == WebView::Article)
        m_controller->setArticleWebViewVisible(visible);
    else
        m_controller->setExternalWebViewVisible(visible);
}

QPixmap ArticleViewPane::snapshotOfWebView(WebView which) const {
    return m_controller->snapshotOfWebView(which == WebView::Article ? m_controller->webView()
                                                                     : m_controller->externalWebView());
}

bool ArticleViewPane::arrowPressed(Qt::Key key, WebView where) {
    QVWebView* view = where == WebView::Article ? m_controller->webView() : m_controller->externalWebView();
    if (key == Qt::Key_Left)
        return m_controller->leftArrowPressed(view);
    if (key == Qt::Key_Right)
        return m_controller->rightArrowPressed(view);
    return false;
}

void ArticleViewPane::setWindowDelegate(ArticlePaneWindowDelegate* delegate) {
    m_controller->setMainWindowControllerDelegate(delegate);
}

bool ArticleViewPane::hasArticle() const {
    return m_controller->bookmark() != nullptr;
}

bool ArticleViewPane::isExternalBrowserVisible() const {
    return m_controller->isExternalBrowserVisible();
}

void ArticleViewPane::closeExternalBrowser() {
    m_controller->closeExternalBrowser();
}

void ArticleViewPane::viewOriginal() {
    m_controller->viewOriginal();
}

void ArticleViewPane::updateHoveredLink() {
    m_controller->updateHoveredLink();
}

QWidget* ArticleViewPane::pageView(Page page) const {
    return webView(page);
}

// From the page's cached scroll position and size, in the page's pixels: no round trip to it.
ArticlePaneKeys::ScrollPosition ArticleViewPane::scrollPosition(Page page) const {
    auto* view = static_cast<QWebEngineView*>(pageView(page));
    if (!view)
        return {};
    const double zoom = view->page()->zoomFactor() > 0 ? view->page()->zoomFactor() : 1.0;
    const double range = view->page()->contentsSize().height() - view->height() / zoom;
    // Less than a pixel to go is the end: the page reports fractions.
    if (range < 1.0)
        return {1.0, false};
    const double y = view->page()->scrollPosition().y();
    if (y < 1.0)
        return {0.0, true};
    return {y >= range - 1.0 ? 1.0 : qBound(0.0, y / range, 1.0), true};
}

void ArticleViewPane::scrollByPage(Page page, bool up) {
    auto* view = static_cast<QWebEngineView*>(pageView(page));
    QWidget* target = view ? view->focusProxy() : nullptr;
    if (!target)
        return;
    const int key = up ? Qt::Key_PageUp : Qt::Key_PageDown;
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
    QApplication::sendEvent(target, &release);
}

// The module's entry point. The page scheme has to be known before the first web-engine object
// exists, and nothing of the web engine runs before this module is loaded, so it is registered here.
extern "C" Q_DECL_EXPORT ArticlePane* skimlark_createArticlePane(UserDefaults& defaults) {
    ArticlePageSchemeHandler::registerUrlScheme();
    return new ArticleViewPane(defaults);
}
