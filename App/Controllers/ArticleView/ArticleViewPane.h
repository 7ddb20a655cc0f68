#pragma once

#include "ArticlePane.h"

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
    ArticleViewController* articleViewController() const override { return m_controller.get(); }
    ArticlePaneKeys& keys() override { return *this; }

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
    std::unique_ptr<ArticleViewController> m_controller;
};
