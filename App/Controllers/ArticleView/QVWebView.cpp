#include "QVWebView.h"

#include "ArticlePaneKeys.h"
#include "PageFinder.h"
#include "QVColorThemeManager.h"

QVWebView::QVWebView(QVWebPage::Role role, QWebEngineProfile* profile, QWidget* parent)
    : QWebEngineView(parent), m_page(new QVWebPage(role, profile, this)),
      m_finder(new PageFinder(m_page)) {
    setPage(m_page);
    connect(m_page, &QWebEnginePage::loadStarted, this, [this] { m_estimatedProgress = 0.0; });
    connect(m_page, &QWebEnginePage::loadProgress, this,
            [this](int percent) { m_estimatedProgress = qBound(0, percent, 100) / 100.0; });
    connect(m_page, &QWebEnginePage::loadFinished, this, [this] { m_estimatedProgress = 1.0; });
    connect(m_page, &QVWebPage::editingChanged, this,
            [this](bool editing) { setProperty(ArticlePaneKeys::EditingProperty, editing); });
    setup();
}

void QVWebView::setup() {
    const QColor background = QVColorThemeManager::sharedManager().colorForKey(
        QStringLiteral("content-background-color"), QStringLiteral("ArticleView"));
    m_page->setBackgroundColor(background.isValid() ? background : palette().color(QPalette::Base));
}
