/*
 * Answers the toolbar's questions by reading the window's panes and the defaults at each call, and
 * passes changes and actions between them. Only the observed bookmark is remembered: when a pane
 * reports "bookmark", the observers move to the article now shown before the toolbar hears of it,
 * and later flag changes reach the toolbar through them. Questions about a missing pane get a
 * plain answer instead of failing.
 */
#include "WindowToolbarHost.h"

#include "ArticlePane.h"
#include "ArticleViewControllerDelegate.h"
#include "Bookmark.h"
#include "BookmarksPanelViewController.h"
#include "KeyValueObserving.h"
#include "MainWindowController.h"
#include "ManagedObjectContext.h"
#include "UserDefaults.h"

WindowToolbarHost::WindowToolbarHost(MainWindowController& window, UserDefaults& defaults)
    : m_window(window), m_defaults(defaults) {}

// The observers' callbacks capture this, so they must be removed before the object goes.
WindowToolbarHost::~WindowToolbarHost() {
    stopObservingBookmark();
}

void WindowToolbarHost::paneStateChanged(const QString& key) {
    if (!m_toolbar)
        return;
    if (key != QLatin1String("bookmark")) {
        m_toolbar->observeValueForKeyPath(key);
        return;
    }
    // Moved first, so that the observers already follow the new article when the toolbar reacts to
    // the keys below.
    observeShownBookmark();
    for (const char* path : {"bookmark", "bookmark.is_archived", "bookmark.is_favorited", "canArchive", "canFavorite"})
        m_toolbar->observeValueForKeyPath(QString::fromLatin1(path));
}

void WindowToolbarHost::observeShownBookmark() {
    Bookmark* bookmark = shownBookmark();
    // The same article reported again keeps its observers, so callbacks are not registered twice.
    if (bookmark == m_observed)
        return;
    stopObservingBookmark();
    // Without an article or a context nothing is observed and m_observed stays null, so the next
    // "bookmark" report tries again.
    ManagedObjectContext* context = bookmark ? bookmark->managedObjectContext() : nullptr;
    if (!context)
        return;
    m_observed = bookmark;
    m_observedContext = context;
    for (const QString& key : {QStringLiteral("is_archived"), QStringLiteral("is_favorited")}) {
        // The registry knows the key on the bookmark, the toolbar the path from the pane:
        // "is_archived" is passed on as "bookmark.is_archived".
        const QString path = QStringLiteral("bookmark.") + key;
        m_bookmarkTokens << context->observerRegistry().addObserver(bookmark, key, [this, path](const KeyValueChange&) {
            if (m_toolbar)
                m_toolbar->observeValueForKeyPath(path);
        });
    }
}

// Tokens are handed back to the context that issued them, remembered since the shown article may
// by now belong to another or be gone. Calling this with nothing observed only resets the fields.
void WindowToolbarHost::stopObservingBookmark() {
    if (m_observedContext)
        for (int token : std::exchange(m_bookmarkTokens, {}))
            m_observedContext->observerRegistry().removeObserver(token);
    m_bookmarkTokens.clear();
    m_observed = nullptr;
    m_observedContext = nullptr;
}

// An action that the chain does not respond to is dropped silently.
void WindowToolbarHost::sendAction(const QString& action, QAction* sender) {
    CommandTarget* chain = m_chain ? m_chain : static_cast<CommandTarget*>(&m_window);
    if (chain->respondsToAction(action))
        chain->performAction(action, sender);
}

// The source list is compared by address only, never read through the untyped pointer. Testing it
// for null first also means a null outline is never dereferenced.
bool WindowToolbarHost::isDisplayTokens(const void* sourceList) const {
    const ServicesOutlineViewController* outline = m_window.servicesOutline();
    return sourceList && sourceList == outline && outline->displayTokens();
}

bool WindowToolbarHost::displayUnreadItemsOnly() const {
    return m_defaults.boolForKey(QStringLiteral("DisplayUnreadItemsOnly"));
}

bool WindowToolbarHost::canMarkAllAsRead() const {
    BookmarksPanelView* list = m_window.bookmarksPanel();
    return list && list->bookmarksPanelViewController()->canMarkAllAsRead();
}

Bookmark* WindowToolbarHost::shownBookmark() const {
    ArticlePane* pane = m_window.articlePane();
    return pane ? pane->delegate().bookmark() : nullptr;
}

bool WindowToolbarHost::hasShownBookmark() const {
    return shownBookmark() != nullptr;
}

bool WindowToolbarHost::isShownBookmarkArchived() const {
    Bookmark* bookmark = shownBookmark();
    return bookmark && bookmark->is_archived();
}

bool WindowToolbarHost::isShownBookmarkFavorited() const {
    Bookmark* bookmark = shownBookmark();
    return bookmark && bookmark->is_favorited();
}

// The list's controller decides, but only while an article is shown; without a list the answer is
// no.
bool WindowToolbarHost::canArchive() const {
    BookmarksPanelView* list = m_window.bookmarksPanel();
    return hasShownBookmark() && list && list->bookmarksPanelViewController()->canArchive();
}

bool WindowToolbarHost::canFavorite() const {
    BookmarksPanelView* list = m_window.bookmarksPanel();
    return hasShownBookmark() && list && list->bookmarksPanelViewController()->canFavorite();
}

// A missing pane counts as a hidden browser, unlike the other questions here, where it gives
// false.
bool WindowToolbarHost::isBrowserHidden() const {
    ArticlePane* pane = m_window.articlePane();
    return !pane || !pane->keys().isExternalBrowserVisible();
}

bool WindowToolbarHost::canGoBack() const {
    ArticlePane* pane = m_window.articlePane();
    return pane && pane->canGoBack();
}

bool WindowToolbarHost::canGoForward() const {
    ArticlePane* pane = m_window.articlePane();
    return pane && pane->canGoForward();
}

void WindowToolbarHost::goBack() {
    if (ArticlePane* pane = m_window.articlePane())
        pane->goBack();
}

void WindowToolbarHost::goForward() {
    if (ArticlePane* pane = m_window.articlePane())
        pane->goForward();
}
