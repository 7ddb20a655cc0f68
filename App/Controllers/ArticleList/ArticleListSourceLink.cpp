/*
 * Connects the source outline to the article list: it registers itself as the outline's delegate
 * and as an event filter on its tree view, then turns selection changes, reloads and the Right
 * arrow into calls on the list. The source to show is read from the outline at the time of each
 * call and not stored here. The outline may be destroyed first, but the list is held by a plain
 * pointer and has to outlive this object.
 */
#include "ArticleListSourceLink.h"

#include "BookmarksPanelViewControllerDelegate.h"
#include "QVServicesTreeNode.h"
#include "ServicesOutlineViewController.h"

#include <QKeyEvent>
#include <QTreeView>

namespace {

ManagedObject* selectedSource(ServicesOutlineViewController* outline) {
    QVServicesTreeNode* node = outline ? outline->selectedNode() : nullptr;
    return node ? node->representedObject() : nullptr;
}

} // namespace

ArticleListSourceLink::ArticleListSourceLink(ServicesOutlineViewController* outline,
                                             BookmarksPanelViewControllerDelegate* list, QWidget* listView,
                                             QObject* parent)
    : QObject(parent), m_outline(outline), m_list(list), m_listView(listView) {
    outline->setDelegate(this);
    if (QTreeView* view = outline->outlineView())
        view->installEventFilter(this);
}

// Another object may have become the outline's delegate since, so the registration is withdrawn
// only while it is still this one.
ArticleListSourceLink::~ArticleListSourceLink() {
    if (m_outline && m_outline->delegate() == this)
        m_outline->setDelegate(nullptr);
}

void ArticleListSourceLink::reloadAccounts() {
    if (!m_outline)
        return;
    m_outline->reloadNodes();
    m_list->selectFolder(selectedSource(m_outline), false, QString());
}

void ArticleListSourceLink::shouldSelectFirstBookmarkIfNoSelection(ServicesOutlineViewController*) {
    m_list->selectFirstIfNoSelection();
}

// 0 shows the source without a slide, 1 slides from the left and any other value from the right.
void ArticleListSourceLink::selectionDidChanged(int direction) {
    const bool animated = direction != 0;
    m_list->selectFolder(selectedSource(m_outline), animated,
                         !animated        ? QString()
                         : direction == 1 ? QStringLiteral("fromLeft")
                                          : QStringLiteral("fromRight"));
}

bool ArticleListSourceLink::hasBookmarkItem() {
    return m_list->hasBookmarkItem();
}

bool ArticleListSourceLink::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress && m_outline && watched == m_outline->outlineView()) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Arrow keys carry the keypad modifier on macOS, so it is masked out; Shift+Right still
        // goes on to the tree view.
        if (key->key() == Qt::Key_Right && (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
            m_outline->rightArrowPressed();
            // The outline's own focus step may land on one of its scroll bars; the list is the next pane.
            if (m_list->hasBookmarkItem() && m_listView)
                m_listView->setFocus(Qt::TabFocusReason);
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}
