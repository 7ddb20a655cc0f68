#include "PaneTransitions.h"

#include "MainWindowPaneLayout.h"
#include "SnapshotLayer.h"
#include "UserDefaults.h"
#include "ViewAdditions.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QPainter>
#include <QParallelAnimationGroup>
#include <QPauseAnimation>
#include <QPropertyAnimation>
#include <QSplitter>
#include <cmath>

namespace panetransitions {

int slideDistance(std::initializer_list<SlidingPane> panes) {
    int distance = 0;
    for (const SlidingPane& pane : panes)
        distance += static_cast<int>(std::trunc(pane.width + pane.dividerThickness));
    return distance;
}

} // namespace panetransitions

using panetransitions::slideDistance;
using panetransitions::SlidingPane;

// MARK: - The overlay

TransitionOverlay::TransitionOverlay(QWidget* mainView, bool opaque)
    : QWidget(mainView->parentWidget()), m_opaque(opaque) {
    setObjectName(QStringLiteral("transitionOverlay"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    if (!opaque)
        setAttribute(Qt::WA_NoSystemBackground);
    setGeometry(mainView->geometry());
    show();
    raise();
}

SnapshotLayer* TransitionOverlay::addLayer(const QPixmap& picture, const QRect& frame, qreal opacity) {
    if (picture.isNull())
        return nullptr;
    auto* layer = new SnapshotLayer(picture, this);
    layer->setOpacity(opacity);
    m_places.insert(layer, frame.topLeft());
    layer->setGeometry(frame.translated(m_slideOffset, 0));
    layer->show();
    return layer;
}

QList<SnapshotLayer*> TransitionOverlay::layers() const {
    return findChildren<SnapshotLayer*>(Qt::FindDirectChildrenOnly);
}

QRect TransitionOverlay::frameOf(const QWidget* view) const {
    return QRect(view->mapTo(parentWidget(), QPoint(0, 0)) - pos(), view->size());
}

void TransitionOverlay::setSlideOffset(int offset) {
    m_slideOffset = offset;
    for (auto it = m_places.cbegin(); it != m_places.cend(); ++it)
        it.key()->move(it.value() + QPoint(offset, 0));
}

void TransitionOverlay::run(int durationMs, int slideEnd, const QList<Fade>& fades,
                            std::function<void()> done) {
    m_slideEnd = slideEnd;
    auto* group = new QParallelAnimationGroup(this);
    // Sets the length even when nothing moves (no picture, no slide).
    group->addAnimation(new QPauseAnimation(durationMs));
    const QEasingCurve easing = viewadditions::easeInEaseOut();
    auto animate = [&](QObject* target, const QByteArray& property, const QVariant& from,
                       const QVariant& to) {
        auto* animation = new QPropertyAnimation(target, property);
        animation->setDuration(durationMs);
        animation->setEasingCurve(easing);
        animation->setStartValue(from);
        animation->setEndValue(to);
        group->addAnimation(animation);
    };
    if (slideEnd != 0)
        animate(this, "slideOffset", m_slideOffset, slideEnd);
    for (const Fade& fade : fades)
        if (fade.layer)
            animate(fade.layer, "opacity", fade.layer->opacity(), fade.to);
    connect(group, &QAbstractAnimation::finished, this, [this, done = std::move(done)] {
        hide();
        deleteLater();
        if (done)
            done();
    });
    group->start();
}

void TransitionOverlay::paintEvent(QPaintEvent*) {
    if (!m_opaque)
        return;
    // Where the pictures have slid away the window shows, as beneath the panes.
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Window));
}

// MARK: - Transitions

PaneTransitions::PaneTransitions(const Views& views, UserDefaults& defaults, QObject* parent)
    : QObject(parent), m_outer(views.splitViewOuter), m_inner(views.splitViewInner),
      m_layout(views.paneLayout), m_sourceList(views.sourceList), m_articleList(views.articleList),
      m_defaults(defaults) {}

bool PaneTransitions::isFoldersCollapsed() const {
    return m_outer->count() > 0 && m_outer->widget(0)->isHidden();
}

QWidget* PaneTransitions::webView(WebView which) const {
    return m_pane ? m_pane->webView(which) : nullptr;
}

bool PaneTransitions::isWebViewHidden(WebView which) const {
    const QWidget* view = webView(which);
    return !view || view->isHidden();
}

void PaneTransitions::setWebViewVisible(WebView which, bool visible) {
    if (webView(which))
        m_pane->setWebViewVisible(which, visible);
}

// MARK: The in-app browser

void PaneTransitions::showExternalBrowser() {
    if (m_animatingFocusMode)
        return;
    // With the folders pane already collapsed there is nothing to widen, but the browser still comes.
    const bool widen = m_defaults.boolForKey(panetransitions::AutoExpandExternalBrowserKey) &&
                       (m_focusMode || !isFoldersCollapsed());
    if (widen)
        hideFoldersPane();
    else
        crossfade(true);
}

void PaneTransitions::hideExternalBrowser() {
    if (m_animatingFocusMode)
        return;
    if (isWebViewHidden(WebView::Browser)) {
        setWebViewVisible(WebView::Article, true);
        setWebViewVisible(WebView::Browser, false);
        return;
    }
    if (isFoldersCollapsed())
        showFoldersPane();
    else
        crossfade(false);
}

// Fades between pictures of the two web views over the live ones, which swap at once. A request
// during the fade runs at once, with pictures of its own.
void PaneTransitions::crossfade(bool toBrowser) {
    QWidget* article = webView(WebView::Article);
    QWidget* browser = webView(WebView::Browser);
    if (!article || !browser)
        return;
    auto* overlay = new TransitionOverlay(m_outer, false);
    // The two take turns in one place: a hidden one is pictured where the shown one sits.
    QWidget* shown = article->isHidden() ? browser : article;
    const QRect articleFrame = overlay->frameOf(article->isHidden() ? shown : article);
    const QRect browserFrame = overlay->frameOf(browser->isHidden() ? shown : browser);
    SnapshotLayer* a =
        overlay->addLayer(m_pane->snapshotOfWebView(WebView::Article), articleFrame, toBrowser ? 1.0 : 0.0);
    SnapshotLayer* b =
        overlay->addLayer(m_pane->snapshotOfWebView(WebView::Browser), browserFrame, toBrowser ? 0.0 : 1.0);
    setWebViewVisible(toBrowser ? WebView::Browser : WebView::Article, true);
    setWebViewVisible(toBrowser ? WebView::Article : WebView::Browser, false);
    // Back to the list, or in focus mode, where the list is hidden, to the article.
    if (!toBrowser && m_articleList && m_articleList->isVisible())
        m_articleList->setFocus();
    else if (!toBrowser)
        article->setFocus();
    QPointer<PaneTransitions> self(this);
    overlay->run(m_durationMs, 0, {{a, toBrowser ? 0.0 : 1.0}, {b, toBrowser ? 1.0 : 0.0}},
                 [self, toBrowser] {
                     // A later request may have hidden the browser again meanwhile.
                     if (self && toBrowser && !self->isWebViewHidden(WebView::Browser))
                         self->webView(WebView::Browser)->setFocus();
                 });
}

// MARK: Panes

// A grab leaves the pages out (the web views draw them elsewhere): the pane pictures them.
QPixmap PaneTransitions::pictureOf(QWidget* view) const {
    QPixmap picture = view->grab();
    QPainter painter(&picture);
    for (WebView which : {WebView::Article, WebView::Browser}) {
        QWidget* web = webView(which);
        if (!web || web->isHidden() || !view->isAncestorOf(web))
            continue;
        const QPixmap page = m_pane->snapshotOfWebView(which);
        if (!page.isNull())
            painter.drawPixmap(QRect(web->mapTo(view, QPoint(0, 0)), web->size()), page);
    }
    return picture;
}

TransitionOverlay* PaneTransitions::beginPaneTransition() {
    auto* overlay = new TransitionOverlay(m_outer, true);
    overlay->addLayer(pictureOf(m_outer), overlay->rect(), 1.0);
    return overlay;
}

// A split view's first pane with its divider, as it slides.
static SlidingPane firstPaneOf(const QSplitter* splitView) {
    return {qreal(splitView->widget(0)->width()), qreal(MainWindowPaneLayout::dividerThickness(splitView))};
}

// Lays both split views out again after a first pane came back, by the window's width rules.
static void relayout(QSplitter* outer, QSplitter* inner, MainWindowPaneLayout* layout) {
    for (QSplitter* splitView : {outer, inner}) {
        splitView->refresh();
        if (layout)
            layout->resizeSubviewsWithOldSize(splitView, splitView->size());
    }
}

// Hides what the live views do beneath the overlay, runs the animation, then brings the views back,
// `settle` sets the new state, and requests are taken again.
void PaneTransitions::runPaneTransition(TransitionOverlay* overlay, int slideEnd,
                                        const QList<TransitionOverlay::Fade>& fades,
                                        std::function<void()> settle) {
    hideBackgroundLayers();
    QPointer<PaneTransitions> self(this);
    overlay->run(m_durationMs, slideEnd, fades, [self, settle = std::move(settle)] {
        if (!self)
            return;
        self->m_inner->update();
        self->m_outer->update();
        self->resetLayers();
        settle();
        self->m_animatingFocusMode = false;
    });
}

void PaneTransitions::hideBackgroundLayers() {
    // The live views are re-laid out beneath the overlay: their scrollers would flash in and out.
    QAbstractScrollArea* lists[2] = {m_sourceList, m_articleList};
    for (int i = 0; i < 2; ++i) {
        if (!lists[i])
            continue;
        m_scrollerPolicies[i] = lists[i]->verticalScrollBarPolicy();
        lists[i]->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    }
}

void PaneTransitions::resetLayers() {
    QAbstractScrollArea* lists[2] = {m_sourceList, m_articleList};
    for (int i = 0; i < 2; ++i)
        if (lists[i])
            lists[i]->setVerticalScrollBarPolicy(m_scrollerPolicies[i]);
}

void PaneTransitions::focusShownWebView() {
    if (!isWebViewHidden(WebView::Article))
        webView(WebView::Article)->setFocus();
    else if (!isWebViewHidden(WebView::Browser))
        webView(WebView::Browser)->setFocus();
    else if (m_inner->count() > 1)
        m_inner->widget(1)->setFocus();
}

void PaneTransitions::hideFoldersPane() {
    if (m_animatingFocusMode)
        return;
    if (m_focusMode) {
        crossfade(true);
        m_foldersVisible = false;
        return;
    }
    QWidget* folders = m_outer->widget(0);
    if (folders->isHidden()) {
        m_animatingFocusMode = false;
        return;
    }
    m_animatingFocusMode = true;
    TransitionOverlay* overlay = beginPaneTransition();
    const QPoint innerOrigin = overlay->frameOf(m_inner).topLeft();
    const SlidingPane leaving = firstPaneOf(m_outer);
    setWebViewVisible(WebView::Article, false);
    setWebViewVisible(WebView::Browser, true);
    folders->hide();
    m_outer->refresh();
    // The list and the article pane as they are now, coming in from where they were.
    SnapshotLayer* inner = overlay->addLayer(pictureOf(m_inner), QRect(innerOrigin, m_inner->size()), 0.0);
    const int shift = slideDistance({leaving});
    runPaneTransition(overlay, -shift, {{inner, 1.0}}, [this] {
        if (!isWebViewHidden(WebView::Browser))
            webView(WebView::Browser)->setFocus();
        m_foldersVisible = false;
    });
}

void PaneTransitions::showFoldersPane() {
    if (m_animatingFocusMode)
        return;
    if (m_focusMode) {
        crossfade(false);
        m_foldersVisible = true;
        return;
    }
    QWidget* folders = m_outer->widget(0);
    if (!folders->isHidden()) {
        m_animatingFocusMode = false;
        setWebViewVisible(WebView::Article, true);
        return;
    }
    m_animatingFocusMode = true;
    TransitionOverlay* overlay = beginPaneTransition();
    SnapshotLayer* before = overlay->layers().value(0);
    folders->show();
    if (m_articleList)
        m_articleList->setFocus();
    relayout(m_outer, m_inner, m_layout);
    const int shift = slideDistance({firstPaneOf(m_outer)});
    setWebViewVisible(WebView::Article, true);
    setWebViewVisible(WebView::Browser, false);
    // The new layout waits left of its place and slides in under the old one, which fades.
    overlay->addLayer(pictureOf(m_outer), overlay->rect().translated(-shift, 0), 1.0);
    if (before)
        before->raise();
    runPaneTransition(overlay, shift, {{before, 0.0}}, [this] { m_foldersVisible = true; });
}

// MARK: Focus mode

void PaneTransitions::toggleFocusMode() {
    if (m_animatingFocusMode)
        return;
    m_animatingFocusMode = true;
    if (isFoldersCollapsed() && m_inner->count() > 0 && m_inner->widget(0)->isHidden())
        exitFocusMode();
    else
        enterFocusMode();
}

void PaneTransitions::enterFocusMode() {
    QWidget* folders = m_outer->widget(0);
    QWidget* list = m_inner->widget(0);
    // Every first pane that goes out of view counts, the folders pane only when it shows now.
    const int shift =
        slideDistance({firstPaneOf(m_inner), folders->isHidden() ? SlidingPane{} : firstPaneOf(m_outer)});
    TransitionOverlay* overlay = beginPaneTransition();
    folders->hide();
    list->hide();
    m_outer->refresh();
    m_inner->refresh();
    SnapshotLayer* inner =
        overlay->addLayer(pictureOf(m_inner), overlay->frameOf(m_inner).translated(shift, 0), 0.0);
    runPaneTransition(overlay, -shift, {{inner, 1.0}}, [this] {
        focusShownWebView();
        m_focusMode = true;
    });
}

void PaneTransitions::exitFocusMode() {
    const bool autoExpand = m_defaults.boolForKey(panetransitions::AutoExpandExternalBrowserKey);
    // Keys sent on to another view while the panes slide in stay there (Left in the article's page).
    const QPointer<QWidget> keysBefore = QApplication::focusWidget();
    QWidget* folders = m_outer->widget(0);
    QWidget* list = m_inner->widget(0);
    TransitionOverlay* overlay = beginPaneTransition();
    SnapshotLayer* before = overlay->layers().value(0);
    list->show();
    // The list takes its width back while the inner split view is still as wide as the window;
    // laid out after the folders pane, the article view's minimum would squeeze it instead.
    m_inner->refresh();
    // A browser widened by the setting keeps the folders pane out of its way.
    const bool withFolders = isWebViewHidden(WebView::Browser) || !autoExpand;
    if (withFolders)
        folders->show();
    relayout(m_outer, m_inner, m_layout);
    const int shift =
        slideDistance({firstPaneOf(m_inner), withFolders ? firstPaneOf(m_outer) : SlidingPane{}});
    overlay->addLayer(pictureOf(m_outer), overlay->rect().translated(-shift, 0), 1.0);
    if (before)
        before->raise();
    runPaneTransition(overlay, shift, {{before, 0.0}}, [this, keysBefore] {
        if (QApplication::focusWidget() == keysBefore)
            focusShownWebView();
        m_focusMode = false;
    });
}
