/*
 * An application-wide event filter sees key events before their widgets do, keeps those aimed at
 * widgets of the main window and passes them to handleKey, which sorts them into closing the
 * browser, opening the original page, reading on and moving between panes. A true result consumes
 * the event; false lets it travel on to the widget. The pane is fetched afresh through paneKeys
 * for each decision, so nearly every path has to cope with a null pane or a null page view.
 */
#include "QVMainView.h"

#include "ItemNavigation.h"

#include <QApplication>
#include <QKeyEvent>
#include <QList>
#include <QWidget>
#include <optional>

namespace {

bool isModifierKey(int key) {
    return key == Qt::Key_Control || key == Qt::Key_Shift || key == Qt::Key_Alt || key == Qt::Key_Meta;
}

// Escape counts with any modifiers, and W needs Ctrl but tolerates others, so Ctrl+Shift+W closes
// the browser too.
bool isCloseBrowserKey(const QKeyEvent* key) {
    return key->key() == Qt::Key_Escape || (key->key() == Qt::Key_W && (key->modifiers() & Qt::ControlModifier));
}

} // namespace

QVMainView::QVMainView(QWidget* window, ItemNavigation* navigation, QWidget* sourceList, QWidget* articleList,
                       QWidget* articlePane, PaneKeys pane, QObject* parent)
    : QObject(parent), m_window(window), m_navigation(navigation), m_sourceList(sourceList),
      m_articleList(articleList), m_articlePane(articlePane), m_pane(std::move(pane)) {
    // Installed on the application rather than on the window, because key events go to the focused
    // child widget and a filter on the window would not see them.
    qApp->installEventFilter(this);
}

QVMainView::~QVMainView() {
    qApp->removeEventFilter(this);
}

ArticlePaneKeys* QVMainView::paneKeys() const {
    return m_pane ? m_pane() : nullptr;
}

bool QVMainView::isPageVisible(ArticlePaneKeys::Page page) const {
    ArticlePaneKeys* pane = paneKeys();
    QWidget* view = pane ? pane->pageView(page) : nullptr;
    return view && view->isVisible();
}

// The two lists must be the widget itself, whereas a page also matches through its descendants,
// since the focus may sit on a widget inside the page view. Editing is ruled out before the pages
// are looked at, so Space and Return still type in a form.
bool QVMainView::takesReadingKeys(const QWidget* widget) const {
    if (!widget)
        return false;
    if (widget == m_sourceList || widget == m_articleList)
        return true;
    ArticlePaneKeys* pane = paneKeys();
    if (!pane || ArticlePaneKeys::isEditingInPage(widget))
        return false;
    for (const auto page : {ArticlePaneKeys::Page::Article, ArticlePaneKeys::Page::Browser}) {
        QWidget* view = pane->pageView(page);
        if (view && view->isVisible() && (view == widget || view->isAncestorOf(widget)))
            return true;
    }
    return false;
}

bool QVMainView::closeExternalBrowser() {
    ArticlePaneKeys* pane = paneKeys();
    if (!pane || !pane->isExternalBrowserVisible())
        return false;
    pane->closeExternalBrowser();
    return true;
}

void QVMainView::openExternalBrowser() {
    ArticlePaneKeys* pane = paneKeys();
    if (pane && pane->hasArticle() && !pane->isExternalBrowserVisible())
        pane->viewOriginal();
}

// Focuses the shown page, article before browser, then scrolls it by a page, or moves to the
// neighbouring bookmark when the page has no further to go.
void QVMainView::spaceDown(bool backward) {
    using Page = ArticlePaneKeys::Page;
    ArticlePaneKeys* pane = paneKeys();
    const std::optional<Page> target = isPageVisible(Page::Article)   ? std::optional(Page::Article)
                                       : isPageVisible(Page::Browser) ? std::optional(Page::Browser)
                                                                      : std::nullopt;
    if (target) {
        pane->pageView(*target)->setFocus(Qt::OtherFocusReason);
    } else if (QWidget* focus = QApplication::focusWidget(); focus && focus->window() == m_window) {
        // With no page shown the focus is dropped here, and the last step hands it to the article
        // list unless something took it in between.
        focus->clearFocus();
    }
    bool paged = false;
    if (target) {
        const ArticlePaneKeys::ScrollPosition scroll = pane->scrollPosition(*target);
        // A value of 0.0 is the top and 1.0 the bottom. At 0.4 both directions scroll; at 1.0
        // Space goes to the next bookmark while Shift+Space still scrolls up. A page without a
        // scroller moves on at once.
        paged = scroll.hasScroller && (backward ? scroll.value > 0.0 : scroll.value < 1.0);
        if (paged)
            pane->scrollByPage(*target, backward);
    }
    if (!paged && m_navigation) {
        if (backward && m_navigation->hasPreviousBookmark())
            m_navigation->selectPreviousBookmark();
        else if (!backward && m_navigation->hasNextBookmark())
            m_navigation->selectNextBookmark();
    }
    QWidget* focus = QApplication::focusWidget();
    // Without this, later keys could reach no widget that takesReadingKeys accepts, and the next
    // Space would do nothing.
    if ((!focus || focus == m_window) && m_articleList)
        m_articleList->setFocus(Qt::OtherFocusReason);
}

bool QVMainView::handleKey(QWidget* widget, QKeyEvent* key) {
    // Keys on the numeric pad carry KeypadModifier; stripping it lets the pad's Enter pass the
    // NoModifier test below.
    const auto modifiers = key->modifiers() & ~Qt::KeypadModifier;
    if (key->type() == QEvent::ShortcutOverride) {
        // The browser's close keys go no further while it is up, so no menu item takes them.
        if (isCloseBrowserKey(key) && paneKeys() && paneKeys()->isExternalBrowserVisible()) {
            // Accepting a ShortcutOverride makes Qt deliver the key as an ordinary KeyPress
            // instead of firing a shortcut, and that KeyPress closes the browser further down.
            key->accept();
            return true;
        }
        return false;
    }
    if (key->type() != QEvent::KeyPress)
        return false;
    // With no browser up this returns false, so Escape and Ctrl+W keep their usual meaning for the
    // widget.
    if (isCloseBrowserKey(key))
        return closeExternalBrowser();
    const bool reading = takesReadingKeys(widget);
    if (reading && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && modifiers == Qt::NoModifier) {
        openExternalBrowser();
        // Return is consumed even when there is no article or the browser is already open.
        return true;
    }
    if (reading && key->key() == Qt::Key_Space && (modifiers & ~Qt::ShiftModifier) == Qt::NoModifier) {
        spaceDown(modifiers & Qt::ShiftModifier);
        return true;
    }
    if ((key->key() == Qt::Key_Left || key->key() == Qt::Key_Right) && modifiers == Qt::NoModifier)
        return arrowInPage(widget, Qt::Key(key->key()));
    return false;
}

bool QVMainView::arrowInPage(QWidget* widget, Qt::Key key) {
    ArticlePaneKeys* pane = paneKeys();
    if (!pane || ArticlePaneKeys::isEditingInPage(widget))
        return false;
    for (const auto page : {ArticlePaneKeys::Page::Article, ArticlePaneKeys::Page::Browser}) {
        QWidget* view = pane->pageView(page);
        if (!view || !view->isVisible() || (view != widget && !view->isAncestorOf(widget)))
            continue;
        // The pane has first claim on the arrow; the focus moves only when it declines.
        if (pane->arrowPressed(key, page))
            return true;
        QWidget* other = keyView(view, key == Qt::Key_Right);
        // With nowhere to go the key is left to the page itself.
        if (!other)
            return false;
        other->setFocus(key == Qt::Key_Right ? Qt::TabFocusReason : Qt::BacktabFocusReason);
        return true;
    }
    return false;
}

QWidget* QVMainView::keyView(QWidget* from, bool next) const {
    ArticlePaneKeys* pane = paneKeys();
    QWidget* article = pane ? pane->pageView(ArticlePaneKeys::Page::Article) : nullptr;
    const QList<QWidget*> loop{m_sourceList, m_articleList, article ? article : m_articlePane.data(),
                               pane ? pane->pageView(ArticlePaneKeys::Page::Browser) : nullptr};
    // The first entry that is `from` or contains it gives the starting position; null entries are
    // skipped but keep their slot, so the order stays fixed.
    qsizetype at = -1;
    for (qsizetype i = 0; i < loop.size() && at < 0; ++i)
        if (loop[i] && from && (loop[i] == from || loop[i]->isAncestorOf(from)))
            at = i;
    if (at < 0)
        return nullptr;
    // Steps 1 to 3 visit the other three slots and never the starting one. Going back adds size
    // minus step to avoid a negative index: from slot 0, step 1 gives (0 + 3) % 4 = 3, the
    // browser.
    for (qsizetype step = 1; step < loop.size(); ++step) {
        QWidget* view = loop[(at + (next ? step : loop.size() - step)) % loop.size()];
        // A page takes the keys through the widget it hands its focus to.
        while (view && view->focusProxy())
            view = view->focusProxy();
        if (view && view->isVisible() && view->isEnabled() && (view->focusPolicy() & Qt::TabFocus))
            return view;
    }
    return nullptr;
}

bool QVMainView::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease && type != QEvent::ShortcutOverride)
        return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || !m_window || widget->window() != m_window)
        return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (isModifierKey(key->key())) {
        // The link is refreshed on both press and release, as either changes the modifiers held.
        // The override announces a press still to come, so it is skipped, and the key itself is
        // never consumed.
        if (type != QEvent::ShortcutOverride)
            if (ArticlePaneKeys* pane = paneKeys())
                pane->updateHoveredLink();
        return false;
    }
    return handleKey(widget, key);
}
