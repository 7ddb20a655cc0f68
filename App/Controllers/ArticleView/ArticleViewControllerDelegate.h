#pragma once

#include <QString>

class Bookmark;

// How the article list drives the article pane.
class ArticleViewControllerDelegate {
public:
    virtual ~ArticleViewControllerDelegate() = default;
    // The shown article's stored text changed: show it again.
    virtual void articleDidReloaded() = 0;
    // Opens the shown page (the in-app browser's, else the article's) in the default browser.
    virtual void openInBrowser() = 0;
    // The text shown when no single article is shown.
    virtual void setTextOfBackgroundView(const QString& text) = 0;
    virtual Bookmark* bookmark() const = 0;
    // Null shows no article; the same article again does nothing.
    virtual void setBookmark(Bookmark* bookmark) = 0;
    virtual QString searchKeyword() const = 0;
    // Marks the keyword's matches in the page; empty clears them.
    virtual void setSearchKeyword(const QString& keyword) = 0;
};
