#pragma once

#include "QVWebPage.h"

#include <QEasingCurve>
#include <QPointer>
#include <QWebEngineView>
#include <functional>

class PageFinder;
class QLabel;
class QWebEngineProfile;

// The web view of the article page and of the in-app browser: a view over its own QVWebPage that
// takes the theme's background before any page has drawn, and tracks its load progress.
class QVWebView : public QWebEngineView {
    Q_OBJECT
public:
    QVWebView(QVWebPage::Role role, QWebEngineProfile* profile, QWidget* parent = nullptr);
    ~QVWebView() override;

    QVWebPage* webPage() const { return m_page; }
    // Find in page on this view's page.
    PageFinder* finder() const { return m_finder; }
    // 0 to 1: how far the current load has come.
    double estimatedProgress() const { return m_estimatedProgress; }

    // The theme's "content-background-color" of the article pane, under every page.
    void setup();

    // A submenu of the context menu with the entries (title, tag) asked for as it opens; a chosen
    // one's tag goes to the handler with the link's address and collapsed text. An entry without a
    // title is a separator.
    using MenuEntries = std::function<QList<std::pair<QString, int>>()>;
    using MenuHandler = std::function<void(int tag, const QString& linkUrl, const QString& linkText)>;
    void setContextMenuEntries(const QString& title, MenuEntries entries, MenuHandler handler);

    // What the context menu's Reload does instead of reloading the page.
    void setReloadHandler(std::function<void()> handler) { m_reloadHandler = std::move(handler); }

    // A fade over a change of the view's content.
    struct Transition {
        int durationMs = 0;
        QEasingCurve easing;
    };
    static constexpr int TransitionSnapshotDelayMs = 200;
    static inline const char* const OriginalImageViewName = "originalImageView";
    static inline const char* const UpdatedImageViewName = "updatedImageView";
    // Covers the view with a picture of what it shows now, while its content changes beneath;
    // `TransitionSnapshotDelayMs` later a picture of the changed view fades in over the first.
    // Then both go and the view takes the focus. Ignored (false) while one runs, or while the
    // view is not shown.
    bool addTransition(const Transition& transition);
    bool isAnimationRunning() const { return m_animationRunning; }

Q_SIGNALS:
    void transitionFinished();

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QLabel* placeSnapshot(const char* name);
    void animationDidStop();

    QVWebPage* m_page;
    PageFinder* m_finder;
    double m_estimatedProgress = 1.0;
    QString m_menuTitle;
    MenuEntries m_menuEntries;
    MenuHandler m_menuHandler;
    std::function<void()> m_reloadHandler;
    Transition m_transition;
    // Siblings of the view, over it while a transition runs.
    QPointer<QLabel> m_originalImageView;
    QPointer<QLabel> m_updatedImageView;
    bool m_animationRunning = false;
    // Counts transitions, so a snapshot timer left from one that ended early places nothing.
    quint64 m_transitionNumber = 0;
    // The widget that drew the page went while it had the focus: its successor takes it.
    bool m_refocusPage = false;
};
