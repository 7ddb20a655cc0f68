/*
 * Joins two interfaces in one object, the window's view of the pane and the keyboard code's view
 * of it, with a single owned controller answering both. Web views are there to use once loadView
 * has run; the observer may be set before or after that.
 */
#pragma once

#include "ArticlePane.h"

#include <QObject>
#include <functional>
#include <memory>

// The article pane of the module: the article view controller behind the window's interface.
class ArticleViewPane : public ArticlePane, public ArticlePaneKeys {
public:
    explicit ArticleViewPane(UserDefaults& defaults);
    ~ArticleViewPane() override;

    QWidget* view() const override;
    void loadView() override;
    bool isViewLoaded() const override;
    ArticleViewControllerDelegate& delegate() override;
    CommandTarget& commandTarget() override;
    void themeChanged() override;
    void print(QWidget* window) override;
    void setAddSubscriptionForUrl(std::function<void(const QString&)> handler) override;
    void setExternalOpener(std::function<void(const QUrl&)> opener) override;
    QWidget* webView(WebView which) const override;
    void setWebViewVisible(WebView which, bool visible) override;
    QPixmap snapshotOfWebView(WebView which) const override;
    bool arrowPressed(Qt::Key key, WebView where) override;
    void setWindowDelegate(ArticlePaneWindowDelegate* delegate) override;
    // Lent, not given: the controller lives only as long as the pane.
    ArticleViewController* articleViewController() const override { return m_controller.get(); }
    void saveReadingPosition() override;
    void setContextMenuEntries(const QString& title, ContextMenuEntries entries, ContextMenuHandler handler) override;
    void pageForSharing(std::function<void(const SharedPage&)> done) override;
    ArticlePaneKeys& keys() override { return *this; }
    bool canGoBack() const override;
    bool canGoForward() const override;
    void goBack() override;
    void goForward() override;
    // The observer is told "bookmark", "hidden", "canGoBack" or "canGoForward", without the new
    // value.
    void setStateObserver(std::function<void(const QString& key)> observer) override;

    // ArticlePaneKeys
    bool hasArticle() const override;
    bool isExternalBrowserVisible() const override;
    void closeExternalBrowser() override;
    void viewOriginal() override;
    void updateHoveredLink() override;
    QWidget* pageView(Page page) const override;
    ScrollPosition scrollPosition(Page page) const override;
    void scrollByPage(Page page, bool up) override;

private:
    void watchWebViews();

    // Declared before the watcher and so destroyed after it, since members go in reverse order.
    std::unique_ptr<ArticleViewController> m_controller;
    // The watcher keeps this member's address, so a new observer has to be assigned in place.
    std::function<void(const QString&)> m_stateObserver;
    // Hears the browser view's showing and hiding and its history (made with the web views).
    std::unique_ptr<QObject> m_browserWatcher;
};
