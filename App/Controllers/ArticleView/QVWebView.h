#pragma once

#include "QVWebPage.h"

#include <QWebEngineView>

class PageFinder;
class QWebEngineProfile;

// The web view of the article page and of the in-app browser: a view over its own QVWebPage that
// takes the theme's background before any page has drawn, and tracks its load progress.
class QVWebView : public QWebEngineView {
    Q_OBJECT
public:
    QVWebView(QVWebPage::Role role, QWebEngineProfile* profile, QWidget* parent = nullptr);

    QVWebPage* webPage() const { return m_page; }
    // Find in page on this view's page.
    PageFinder* finder() const { return m_finder; }
    // 0 to 1: how far the current load has come.
    double estimatedProgress() const { return m_estimatedProgress; }

    // The theme's "content-background-color" of the article pane, under every page.
    void setup();

private:
    QVWebPage* m_page;
    PageFinder* m_finder;
    double m_estimatedProgress = 1.0;
};
