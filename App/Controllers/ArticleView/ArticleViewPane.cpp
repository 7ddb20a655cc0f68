/*
 * Puts one ArticleViewController behind the window's pane interface: most calls pass straight to
 * it, while scroll fractions, paging by key, page capture for sharing and state reports are worked
 * out here. The browser view can be null until loadView has run, so the code that touches it
 * checks for that or loads the views first. State reports carry just a key name to one observer,
 * which then asks the pane for the new value. Bookmark changes come from the controller's signal,
 * and the browser's changes from a watcher attached once that view exists.
 */
#include "ArticleViewPane.h"

#include "ArticlePageSchemeHandler.h"
#include "ArticleViewController.h"
#include "Bookmark.h"
#include "QVWebView.h"

#include <QApplication>
#include <QKeyEvent>

#include <QPixmap>
#include <QWebEngineHistory>
#include <QWebEngineScript>

ArticleViewPane::ArticleViewPane(UserDefaults& defaults)
    : m_controller(std::make_unique<ArticleViewController>(defaults)) {
    // The observer is looked up when the signal fires, so it may be set, replaced or emptied after
    // construction. With the controller as context object, the connection ends with it.
    QObject::connect(m_controller.get(), &ArticleViewController::bookmarkChanged, m_controller.get(), [this] {
        if (m_stateObserver)
            m_stateObserver(QStringLiteral("bookmark"));
    });
}

ArticleViewPane::~ArticleViewPane() {
    // The watcher points into m_stateObserver and listens to a view the controller provides, so it
    // goes before both.
    m_browserWatcher.reset();
}

namespace {

// Reports the browser view's coming and going and its history changes to the pane's observer.
class BrowserWatcher : public QObject {
public:
    // Takes the address of the pane's observer, not a copy: an observer set later is heard without
    // building a new watcher. The pointed-to member must outlive this object.
    BrowserWatcher(QVWebView* browser, std::function<void(const QString&)>* observer)
        : m_observer(observer) {
        browser->installEventFilter(this);
        // Both keys are told without comparing old and new values, so a listener can be told of a
        // state that has not changed.
        auto history = [this] {
            tell(QStringLiteral("canGoBack"));
            tell(QStringLiteral("canGoForward"));
        };
        connect(browser, &QWebEngineView::urlChanged, this, history);
        connect(browser, &QWebEngineView::loadFinished, this, history);
    }

protected:
    // Qt also sends Show and Hide when a parent is shown or hidden, so "hidden" can be told
    // without a direct call on the browser. Passing on the base result leaves the event to reach
    // the browser as usual.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show || event->type() == QEvent::Hide)
            tell(QStringLiteral("hidden"));
        return QObject::eventFilter(watched, event);
    }

private:
    void tell(const QString& key) {
        if (*m_observer)
            (*m_observer)(key);
    }
    std::function<void(const QString&)>* m_observer;
};

} // namespace

// May come before or after loadView. If the browser exists the watcher is made now, otherwise
// loadView makes it; a second observer simply takes the place of the first.
void ArticleViewPane::setStateObserver(std::function<void(const QString& key)> observer) {
    m_stateObserver = std::move(observer);
    watchWebViews();
}

void ArticleViewPane::watchWebViews() {
    // Makes at most one watcher, so calling this again is harmless; a second one would report each
    // change twice.
    if (m_browserWatcher || !m_controller->externalWebView())
        return;
    m_browserWatcher = std::make_unique<BrowserWatcher>(m_controller->externalWebView(), &m_stateObserver);
}

bool ArticleViewPane::canGoBack() const {
    return m_controller->canGoBackInExternalBrowser();
}

bool ArticleViewPane::canGoForward() const {
    QVWebView* browser = m_controller->externalWebView();
    // Without a browser the answer is false, so the history is not touched before the views are
    // made.
    return browser && browser->history()->canGoForward();
}

void ArticleViewPane::goBack() {
    m_controller->goBackInExternalBrowser();
}

void ArticleViewPane::goForward() {
    if (QVWebView* browser = m_controller->externalWebView())
        browser->forward();
}

QWidget* ArticleViewPane::view() const {
    return m_controller->view();
}

void ArticleViewPane::loadView() {
    m_controller->loadView();
    // Has to follow the controller's loadView, which is what makes the browser view available to
    // watch.
    watchWebViews();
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

// The result says whether the controller took the key for the view it was pressed in. Keys other
// than left and right are left to the caller.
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

void ArticleViewPane::saveReadingPosition() {
    m_controller->updateScrollPosition();
}

void ArticleViewPane::setContextMenuEntries(const QString& title, ContextMenuEntries entries,
                                            ContextMenuHandler handler) {
    // The loop below uses both web views without a null check, so they have to be loaded first.
    m_controller->loadView();
    for (QVWebView* view : {m_controller->webView(), m_controller->externalWebView()}) {
        // The provider is kept and called when the view runs this lambda, not now, so titles and
        // tags can differ from one call to the next. An empty provider gives an empty list.
        view->setContextMenuEntries(title, [entries] {
            QList<std::pair<QString, int>> out;
            if (entries)
                for (const ContextMenuEntry& entry : entries())
                    out.append({entry.title, entry.tag});
            return out;
        }, handler);
    }
}

// Calls done before returning when the browser is not showing, and later from the script's
// callback when it is. Callers must cope with both orders.
void ArticleViewPane::pageForSharing(std::function<void(const SharedPage&)> done) {
    SharedPage shared;
    // Filled in before the browser check, so both paths carry the extracted text when the parser
    // has some.
    if (const auto& parsed = m_controller->webParserContent())
        shared.extractedContent = parsed->value(QStringLiteral("content")).toString();
    QVWebView* view = m_controller->externalWebView();
    if (!view || !m_controller->isExternalBrowserVisible()) {
        done(shared);
        return;
    }
    shared.browserVisible = true;
    shared.url = view->url().toString();
    // Read from the page in a world of its own; a page that goes away first shares nothing.
    view->page()->runJavaScript(QStringLiteral("[document.title, document.documentElement.outerHTML]"),
                                QWebEngineScript::ApplicationWorld,
                                [shared, done = std::move(done)](const QVariant& result) mutable {
                                    // An invalid script result becomes an empty list, and value()
                                    // past the end of a list gives an empty value. Title and html
                                    // are then empty strings, and done still runs.
                                    const QVariantList values = result.toList();
                                    shared.title = values.value(0).toString();
                                    shared.html = values.value(1).toString();
                                    done(shared);
                                });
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
    // The pane hands its web views out as plain widgets; this cast holds only while both are
    // web-engine views.
    auto* view = static_cast<QWebEngineView*>(pageView(page));
    if (!view)
        return {};
    // Contents size and scroll position come in the view's pixels, zoom included.
    const double range = view->page()->contentsSize().height() - view->height();
    // Less than a pixel to go is the end: the page reports fractions.
    if (range < 1.0)
        return {1.0, false};
    const double y = view->page()->scrollPosition().y();
    if (y < 1.0)
        return {0.0, true};
    // With contents 3000 high in a view of 800 the range is 2200: y 550 gives 0.25, and y 2199.5
    // gives 1.0 because it is within a pixel of the end. The second value is true whenever there
    // is something to scroll.
    return {y >= range - 1.0 ? 1.0 : qBound(0.0, y / range, 1.0), true};
}

void ArticleViewPane::scrollByPage(Page page, bool up) {
    auto* view = static_cast<QWebEngineView*>(pageView(page));
    // The web engine takes keyboard input in an inner widget, the view's focus proxy, so keys sent
    // to the view itself would not scroll the page. Without a proxy nothing is sent.
    QWidget* target = view ? view->focusProxy() : nullptr;
    if (!target)
        return;
    const int key = up ? Qt::Key_PageUp : Qt::Key_PageDown;
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
    // sendEvent delivers before it returns and does not take ownership, so events on the stack
    // will do. The release follows so that the page does not see the key as held down.
    QApplication::sendEvent(target, &press);
    QApplication::sendEvent(target, &release);
}

// The module's entry point. The page scheme has to be known before the first web-engine object
// exists, and nothing of the web engine runs before this module is loaded, so it is registered here.
extern "C" Q_DECL_EXPORT ArticlePane* skimlark_createArticlePane(UserDefaults& defaults) {
    ArticlePageSchemeHandler::registerUrlScheme();
    // Nothing here keeps the pointer, so the pane belongs to the caller.
    return new ArticleViewPane(defaults);
}
