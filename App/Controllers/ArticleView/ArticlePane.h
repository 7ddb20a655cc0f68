#pragma once

#include "ArticlePaneKeys.h"

#include <QList>
#include <QString>
#include <Qt>
#include <functional>

class ArticleViewController;
class ArticleViewControllerDelegate;
class CommandTarget;
class QPixmap;
class QUrl;
class QWidget;
class UserDefaults;

// What the article pane asks of the window around it: the window swaps the pane's two web views
// (animated), and runs the folders pane and focus mode.
class ArticlePaneWindowDelegate {
public:
    virtual ~ArticlePaneWindowDelegate() = default;
    virtual void showExternalBrowser() = 0;
    virtual void hideExternalBrowser() = 0;
    virtual void hideFoldersPane() = 0;
    virtual void toggleFocusMode() = 0;
    virtual bool isFocusMode() const = 0;
};

// The article pane as the main window sees it, free of web-engine types: the pane itself lives in a
// module that is loaded only when the pane is first made (see ArticlePaneLoader), so the program
// starts without mapping the web engine.
class ArticlePane {
public:
    // The module's factory: `extern "C" ArticlePane* skimlark_createArticlePane(UserDefaults&)`.
    using Factory = ArticlePane* (*)(UserDefaults& defaults);
    static constexpr const char* FactorySymbol = "skimlark_createArticlePane";

    virtual ~ArticlePane() = default;

    // The pane's widget, unparented until the window takes it.
    virtual QWidget* view() const = 0;
    // Makes the web views (once) and loads the page template.
    virtual void loadView() = 0;
    virtual bool isViewLoaded() const = 0;
    // How the article list drives the pane (shown article, background text, search keyword).
    virtual ArticleViewControllerDelegate& delegate() = 0;
    // The pane's link of the window's command chain.
    virtual CommandTarget& commandTarget() = 0;
    virtual void themeChanged() = 0;
    // Asks how to print the shown page (the in-app browser's while it is up) in a print dialog on
    // the window, then prints it.
    virtual void print(QWidget* window) = 0;
    // Feed documents opened in the pane go to the window's subscription sheet.
    virtual void setAddSubscriptionForUrl(std::function<void(const QString&)> handler) = 0;
    // Where links leave the program (the browser target); the desktop until set.
    virtual void setExternalOpener(std::function<void(const QUrl&)>) {}
    // The pane's two web views: the article's and the in-app browser's, which take turns in one place.
    using WebView = ArticlePaneKeys::Page;
    // The web view as a plain widget (null until loadView): the window places and focuses it.
    virtual QWidget* webView(WebView which) const = 0;
    virtual void setWebViewVisible(WebView which, bool visible) = 0;
    // A picture of what the web view shows now; null while it shows nothing (a blank grab).
    virtual QPixmap snapshotOfWebView(WebView which) const = 0;
    // Where the pane sends the browser's coming and going; null swaps the views in place.
    virtual void setWindowDelegate(ArticlePaneWindowDelegate* delegate) = 0;
    // What the main window's keys ask of the pane.
    virtual ArticlePaneKeys& keys() = 0;
    // Extra entries the page's context menu offers in a submenu of that title, asked for each time
    // the menu opens (none: no submenu). A chosen entry's tag reaches the handler with the link's
    // address and its text, runs of white space collapsed (both empty on the page itself). An entry
    // without a title is a separator.
    struct ContextMenuEntry {
        QString title;
        int tag = 0;
    };
    using ContextMenuEntries = std::function<QList<ContextMenuEntry>()>;
    using ContextMenuHandler = std::function<void(int tag, const QString& linkUrl, const QString& linkText)>;
    virtual void setContextMenuEntries(const QString&, ContextMenuEntries, ContextMenuHandler) {}
    // What a share takes from the pane: whether the in-app browser shows, its page (address, title
    // and whole markup, read from the page, so the answer may come later) and the article's readable
    // text ("content", empty without one).
    struct SharedPage {
        bool browserVisible = false;
        QString url, title, html, extractedContent;
    };
    virtual void pageForSharing(std::function<void(const SharedPage&)> done) { done({}); }
    // Stores how far the shown article was read (at quit; the pane does it itself between articles).
    virtual void saveReadingPosition() {}
    // The controller behind the pane, for code that links it (tests).
    virtual ArticleViewController* articleViewController() const = 0;
    // The in-app browser's history, for the window's navigation buttons.
    virtual bool canGoBack() const { return false; }
    virtual bool canGoForward() const { return false; }
    virtual void goBack() {}
    virtual void goForward() {}
    // Told the name of a pane state that may have changed: "bookmark" (the shown article), "hidden"
    // (the in-app browser came or went), "canGoBack", "canGoForward". Main thread.
    virtual void setStateObserver(std::function<void(const QString& key)> observer) { (void)observer; }
};
