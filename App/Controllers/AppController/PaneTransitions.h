#pragma once

#include "ArticlePane.h"

#include <QHash>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <initializer_list>

class MainWindowPaneLayout;
class QAbstractScrollArea;
class QSplitter;
class SnapshotLayer;
class UserDefaults;

namespace panetransitions {

inline constexpr int DefaultDurationMs = 300;
inline const QString AutoExpandExternalBrowserKey = QStringLiteral("AutoExpandExternalBrowser");

// A first pane that comes into view or goes out of view, with the divider that goes with it.
struct SlidingPane {
    qreal width = 0;
    qreal dividerThickness = 0;
};

// How far a pane transition slides, in whole pixels: each pane's width and divider, truncated
// toward zero pane by pane.
int slideDistance(std::initializer_list<SlidingPane> panes);

} // namespace panetransitions

// The stage of one transition, laid over the main view: still pictures of views that slide together
// and fade. Over the window colour while the panes are re-laid out beneath it; clear for a
// cross-fade of the article pane's web views. It takes no input, and goes when its animation ends.
class TransitionOverlay : public QWidget {
    Q_OBJECT
    Q_PROPERTY(int slideOffset READ slideOffset WRITE setSlideOffset)
public:
    TransitionOverlay(QWidget* mainView, bool opaque);

    bool isOpaque() const { return m_opaque; }
    // A picture at `frame` (overlay coordinates) and opacity; a null picture adds nothing.
    SnapshotLayer* addLayer(const QPixmap& picture, const QRect& frame, qreal opacity);
    QList<SnapshotLayer*> layers() const;
    // Where a view sits, in overlay coordinates.
    QRect frameOf(const QWidget* view) const;

    // Horizontal offset of every picture from its place; 0 at rest.
    int slideOffset() const { return m_slideOffset; }
    void setSlideOffset(int offset);
    // Where the running slide ends (0 without one).
    int slideEnd() const { return m_slideEnd; }

    struct Fade {
        SnapshotLayer* layer;
        qreal to;
    };
    // Slides to `slideEnd` and runs the fades, eased in and out; then calls `done` and goes.
    void run(int durationMs, int slideEnd, const QList<Fade>& fades, std::function<void()> done);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_opaque = false;
    int m_slideOffset = 0;
    int m_slideEnd = 0;
    QHash<SnapshotLayer*, QPoint> m_places;
};

// The main window's animated pane changes: the in-app browser in the article pane's place, the
// folders pane collapsed or back, and focus mode (only the article pane). Each change re-lays out
// the live views at once behind snapshots on an overlay, which fade and slide for the duration.
// A pane or focus change running drops every request but the cross-fades. Main thread only.
class PaneTransitions : public QObject, public ArticlePaneWindowDelegate {
    Q_OBJECT
public:
    struct Views {
        QSplitter* splitViewOuter = nullptr;
        QSplitter* splitViewInner = nullptr;
        MainWindowPaneLayout* paneLayout = nullptr;
        QAbstractScrollArea* sourceList = nullptr;
        QAbstractScrollArea* articleList = nullptr;
    };
    PaneTransitions(const Views& views, UserDefaults& defaults, QObject* parent = nullptr);

    // The article pane once it is made (null before).
    void setArticlePane(ArticlePane* pane) { m_pane = pane; }
    void setDurationMs(int ms) { m_durationMs = ms; }
    int durationMs() const { return m_durationMs; }

    bool isFoldersVisible() const { return m_foldersVisible; }
    bool isAnimatingFocusMode() const { return m_animatingFocusMode; }
    bool isFoldersCollapsed() const;

    // ArticlePaneWindowDelegate
    void showExternalBrowser() override;
    void hideExternalBrowser() override;
    void hideFoldersPane() override;
    void toggleFocusMode() override;
    bool isFocusMode() const override { return m_focusMode; }

    void showFoldersPane();
    // The view's drawing with the web pages in it (a plain grab leaves them out).
    QPixmap pictureOf(QWidget* view) const;

private:
    using WebView = ArticlePane::WebView;
    QWidget* webView(WebView which) const;
    bool isWebViewHidden(WebView which) const;
    void setWebViewVisible(WebView which, bool visible);
    void crossfade(bool toBrowser);
    void enterFocusMode();
    void exitFocusMode();
    TransitionOverlay* beginPaneTransition();
    void runPaneTransition(TransitionOverlay* overlay, int slideEnd,
                           const QList<TransitionOverlay::Fade>& fades, std::function<void()> settle);
    void focusShownWebView();
    void hideBackgroundLayers();
    void resetLayers();

    QSplitter* m_outer;
    QSplitter* m_inner;
    MainWindowPaneLayout* m_layout;
    QPointer<QAbstractScrollArea> m_sourceList;
    QPointer<QAbstractScrollArea> m_articleList;
    UserDefaults& m_defaults;
    ArticlePane* m_pane = nullptr;
    int m_durationMs = panetransitions::DefaultDurationMs;
    bool m_foldersVisible = true;
    bool m_focusMode = false;
    bool m_animatingFocusMode = false;
    Qt::ScrollBarPolicy m_scrollerPolicies[2] = {Qt::ScrollBarAsNeeded, Qt::ScrollBarAsNeeded};
};
