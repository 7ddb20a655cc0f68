#pragma once

#include <QVariant>
#include <QWidget>

// What the main window's keys ask of the article pane, free of web-engine types: the in-app
// browser, the original page, the link strip, and reading a page with the space bar.
class ArticlePaneKeys {
public:
    enum class Page { Article, Browser };
    // Where a page is scrolled to: 0.0 at the top, 1.0 at the end, as the page last reported it.
    struct ScrollPosition {
        double value = 0.0;
        bool hasScroller = false; // the page is longer than its view
    };

    // A web view holds this property, true while an editable element of its page has the focus:
    // keys typed there belong to the page.
    static constexpr const char* EditingProperty = "skimlarkEditingInPage";
    // True when the widget or one of its parents holds the property.
    static bool isEditingInPage(const QWidget* widget);

    virtual ~ArticlePaneKeys() = default;

    virtual bool hasArticle() const = 0;
    virtual bool isExternalBrowserVisible() const = 0;
    virtual void closeExternalBrowser() = 0;
    virtual void viewOriginal() = 0;
    // The modifier keys changed: the link strip says what a click would do now.
    virtual void updateHoveredLink() = 0;
    // The page's web view; null before the views are made.
    virtual QWidget* pageView(Page page) const = 0;
    virtual ScrollPosition scrollPosition(Page page) const = 0;
    // Pages the view down or up by one screen.
    virtual void scrollByPage(Page page, bool up) = 0;
    // Left or right arrow pressed in one of the web views: back from the browser or out of focus
    // mode, on to the browser, the widened browser or focus mode. False when the window is to move on
    // to the next view (or the previous one for Left): where the key means nothing there, and after
    // Left took the article's page out of focus mode.
    virtual bool arrowPressed(Qt::Key key, Page where) = 0;
};

inline bool ArticlePaneKeys::isEditingInPage(const QWidget* widget) {
    for (; widget; widget = widget->parentWidget())
        if (widget->property(EditingProperty).toBool())
            return true;
    return false;
}
