#pragma once

#include "ArticlePaneKeys.h"

#include <QString>
#include <functional>

class ArticleViewController;
class ArticleViewControllerDelegate;
class CommandTarget;
class QWidget;
class UserDefaults;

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
    // What the main window's keys ask of the pane.
    virtual ArticlePaneKeys& keys() = 0;
    // The controller behind the pane, for code that links it (tests).
    virtual ArticleViewController* articleViewController() const = 0;
};
