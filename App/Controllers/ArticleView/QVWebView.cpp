#include "QVWebView.h"

#include "ArticlePaneKeys.h"
#include "PageFinder.h"

#include <QApplication>
#include <QChildEvent>
#include <QContextMenuEvent>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QMenu>
#include <QPropertyAnimation>
#include <QTimer>
#include <QWebEngineContextMenuRequest>
#include "QVColorThemeManager.h"
#include "ViewAdditions.h"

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

QVWebView::~QVWebView() {
    delete m_originalImageView;
    delete m_updatedImageView;
}

QLabel* QVWebView::placeSnapshot(const char* name) {
    QLabel* image = viewadditions::imageViewOfView(this);
    image->setObjectName(QLatin1String(name));
    image->setParent(parentWidget());
    image->setGeometry(geometry());
    // A still picture: clicks go to the page beneath.
    image->setAttribute(Qt::WA_TransparentForMouseEvents);
    image->show();
    image->raise();
    return image;
}

bool QVWebView::addTransition(const Transition& transition) {
    if (m_animationRunning || !parentWidget() || !isVisible() || size().isEmpty())
        return false;
    m_animationRunning = true;
    m_transition = transition;
    const quint64 number = ++m_transitionNumber;
    // The view keeps its place in the layout beneath the pictures and changes there unseen.
    m_originalImageView = placeSnapshot(OriginalImageViewName);
    QTimer::singleShot(TransitionSnapshotDelayMs, this, [this, number] {
        if (!m_animationRunning || number != m_transitionNumber)
            return;
        m_updatedImageView = placeSnapshot(UpdatedImageViewName);
        auto* effect = new QGraphicsOpacityEffect(m_updatedImageView);
        effect->setOpacity(0.0);
        m_updatedImageView->setGraphicsEffect(effect);
        auto* fade = new QPropertyAnimation(effect, "opacity", m_updatedImageView);
        fade->setDuration(m_transition.durationMs);
        fade->setEasingCurve(m_transition.easing);
        fade->setStartValue(0.0);
        fade->setEndValue(1.0);
        connect(fade, &QPropertyAnimation::finished, this, &QVWebView::animationDidStop);
        fade->start();
    });
    return true;
}

void QVWebView::animationDidStop() {
    if (!m_animationRunning)
        return;
    // Called from the fade's own end, whose owner is a picture: they go once it has returned.
    for (QLabel* image : {m_originalImageView.data(), m_updatedImageView.data()}) {
        if (image) {
            image->hide();
            image->deleteLater();
        }
    }
    m_originalImageView = nullptr;
    m_updatedImageView = nullptr;
    m_animationRunning = false;
    if (isVisible())
        setFocus(Qt::OtherFocusReason);
    Q_EMIT transitionFinished();
}

bool QVWebView::event(QEvent* event) {
    switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
        // The layout may move the view beneath its pictures (the browser's progress bar comes and
        // goes above it while a page loads): they stay over it.
        for (QLabel* image : {m_originalImageView.data(), m_updatedImageView.data()})
            if (image)
                image->setGeometry(geometry());
        break;
    case QEvent::ChildAdded:
        // The engine draws the page in a child it replaces when another renderer takes the page over
        // (a page of another site): watched, so that the focus goes along.
        static_cast<QChildEvent*>(event)->child()->installEventFilter(this);
        break;
    default:
        break;
    }
    return QWebEngineView::event(event);
}

bool QVWebView::eventFilter(QObject* watched, QEvent* event) {
    // The engine hides the old widget (the focus moves on to the next in the window) and then shows
    // its successor, without the focus.
    if (event->type() == QEvent::Hide && watched == focusProxy() && watched == QApplication::focusWidget() &&
        isVisible())
        m_refocusPage = true;
    else if (event->type() == QEvent::Show && m_refocusPage && watched == focusProxy()) {
        m_refocusPage = false;
        focusProxy()->setFocus(Qt::OtherFocusReason);
    }
    return QWebEngineView::eventFilter(watched, event);
}

void QVWebView::hideEvent(QHideEvent* event) {
    m_refocusPage = false;
    // The pictures would stay over whatever takes the view's place.
    animationDidStop();
    QWebEngineView::hideEvent(event);
}

void QVWebView::setup() {
    const QColor background = QVColorThemeManager::sharedManager().colorForKey(
        QStringLiteral("content-background-color"), QStringLiteral("ArticleView"));
    m_page->setBackgroundColor(background.isValid() ? background : palette().color(QPalette::Base));
}

void QVWebView::setContextMenuEntries(const QString& title, MenuEntries entries, MenuHandler handler) {
    m_menuTitle = title;
    m_menuEntries = std::move(entries);
    m_menuHandler = std::move(handler);
}

void QVWebView::contextMenuEvent(QContextMenuEvent* event) {
    QWebEngineContextMenuRequest* request = lastContextMenuRequest();
    if (!request) {
        QWebEngineView::contextMenuEvent(event);
        return;
    }
    const QList<std::pair<QString, int>> entries = m_menuEntries ? m_menuEntries() : QList<std::pair<QString, int>>();
    QMenu* menu = createStandardContextMenu();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // New windows and downloads have no place here, and the sharing entries copy links.
    for (QWebEnginePage::WebAction hidden :
         {QWebEnginePage::OpenLinkInNewWindow, QWebEnginePage::OpenLinkInNewTab,
          QWebEnginePage::OpenLinkInNewBackgroundTab, QWebEnginePage::DownloadLinkToDisk,
          QWebEnginePage::CopyLinkToClipboard, QWebEnginePage::DownloadImageToDisk,
          QWebEnginePage::DownloadMediaToDisk})
        menu->removeAction(pageAction(hidden));
    // The article page is a template filled in place: reloading it means loading the template again.
    if (m_reloadHandler) {
        if (QAction* reload = pageAction(QWebEnginePage::Reload); menu->actions().contains(reload)) {
            auto* own = new QAction(reload->icon(), reload->text(), menu);
            own->setObjectName(QStringLiteral("reloadArticlePage"));
            connect(own, &QAction::triggered, this, [this] {
                if (m_reloadHandler)
                    m_reloadHandler();
            });
            menu->insertAction(reload, own);
            menu->removeAction(reload);
        }
    }
    if (!entries.isEmpty()) {
        menu->addSeparator();
        QMenu* submenu = menu->addMenu(m_menuTitle);
        submenu->setObjectName(QStringLiteral("pageContextSubmenu"));
        const QString link = request->linkUrl().toString();
        const QString text = request->linkText().simplified();
        for (const auto& [title, tag] : entries) {
            if (title.isEmpty()) {
                submenu->addSeparator();
                continue;
            }
            QAction* action = submenu->addAction(title);
            connect(action, &QAction::triggered, this, [this, tag = tag, link, text] {
                if (m_menuHandler)
                    m_menuHandler(tag, link, text);
            });
        }
    }
    menu->popup(event->globalPos());
}
