#include "ArticleViewPane.h"

#include "ArticlePageSchemeHandler.h"
#include "ArticleViewController.h"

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

// The module's entry point. The page scheme has to be known before the first web-engine object
// exists, and nothing of the web engine runs before this module is loaded, so it is registered here.
extern "C" Q_DECL_EXPORT ArticlePane* skimlark_createArticlePane(UserDefaults& defaults) {
    ArticlePageSchemeHandler::registerUrlScheme();
    return new ArticleViewPane(defaults);
}
