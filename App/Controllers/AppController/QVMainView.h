#pragma once

#include "ArticlePaneKeys.h"

#include <QObject>
#include <QPointer>
#include <functional>

class ItemNavigation;
class QKeyEvent;
class QWidget;

// The keys that belong to the main window as a whole rather than to one pane, taken from the key
// events of the window's own widgets (never of its dialogs): Escape and Ctrl+W close the in-app
// browser, Return opens the shown article's original page, the space bar reads on (a page down,
// then the next item; with Shift backwards), and the modifier keys keep the link strip in step.
// Return and Space act only while the focus is on the source list, the article list, or a page
// that is not being typed in. Main thread only.
class QVMainView : public QObject {
    Q_OBJECT
public:
    // The article pane, or null while it is not made.
    using PaneKeys = std::function<ArticlePaneKeys*()>;

    // `articlePane` is the article pane's place in the window: it stands for the article's page
    // while there is none.
    QVMainView(QWidget* window, ItemNavigation* navigation, QWidget* sourceList, QWidget* articleList,
               QWidget* articlePane, PaneKeys pane, QObject* parent = nullptr);
    ~QVMainView() override;

    // True when the in-app browser was up and is now closed.
    bool closeExternalBrowser();
    void openExternalBrowser();
    void spaceDown(bool backward);
    // The key-view loop: the source list, the article list, the article's page, the in-app browser
    // and round again. The view that would take the focus before or after `from` (a view of the loop
    // or a widget inside one), passing over those hidden or refusing it (an empty list); null when
    // `from` is outside the loop or no other view can take it.
    QWidget* keyView(QWidget* from, bool next) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    ArticlePaneKeys* paneKeys() const;
    bool takesReadingKeys(const QWidget* widget) const;
    bool isPageVisible(ArticlePaneKeys::Page page) const;
    // Left or Right in a shown page (not while editing in it) goes to the pane; where it means
    // nothing there, the focus moves to the previous or next view. True when either happened.
    bool arrowInPage(QWidget* widget, Qt::Key key);
    bool handleKey(QWidget* widget, QKeyEvent* key);

    QPointer<QWidget> m_window;
    ItemNavigation* m_navigation;
    QPointer<QWidget> m_sourceList;
    QPointer<QWidget> m_articleList;
    QPointer<QWidget> m_articlePane;
    PaneKeys m_pane;
};
