/*
 * Ties the Sharing menu's items to the sharing registry through their tags: the tag less a fixed
 * base is the target's number. Setup walks the menu bar once to dress the items, validation
 * decides whether an item is shown and usable for the current article, and an action turns that
 * article into a share request. An installed handler gets the first chance to share; otherwise the
 * registry does it.
 */
#include "SharingMenu.h"

#include "Bookmark.h"
#include "MenuTags.h"
#include "QVMenuHelper.h"
#include "ShareRequest.h"
#include "SharingServices.h"
#include "ShortcutKeyCodes.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>

namespace {

// The range is half open: with a base of 10000, tags 10000 to 10099 pass, and 10005 stands for
// target 5.
bool isSharingTag(int tag) {
    return tag >= menutags::SharingTagBase && tag < menutags::SharingTagBase + 100;
}

} // namespace

SharingMenu::SharingMenu(SharingServices& registry, std::function<Bookmark*()> shownBookmark, QWidget* window,
                         QObject* parent)
    : QObject(parent), m_registry(registry), m_shownBookmark(std::move(shownBookmark)), m_window(window) {}

void SharingMenu::setupMenu(QMenuBar* menuBar) {
    if (menuBar) {
        for (QAction* top : menuBar->actions()) {
            if (!top->menu())
                continue;
            // Looks at the direct items of each top menu, not inside submenus.
            for (QAction* item : top->menu()->actions()) {
                const int tag = menutags::tag(item);
                if (!isSharingTag(tag))
                    continue;
                SharingService* service = m_registry.serviceForSharingServiceType(tag - menutags::SharingTagBase);
                if (!service)
                    continue;
                item->setToolTip(service->tooltip());
                item->setIcon(service->icon());
                item->setVisible(service->canVisible());
                // An emptied shortcut leaves the item without one.
                item->setShortcut(shortcutkeys::keySequenceForShortcut(service->shortcut()));
            }
        }
    }
    m_registry.saveServices();
}

SharingItem SharingMenu::itemForBookmark(Bookmark* bookmark, quint64 type) {
    SharingItem item;
    item.sharingServiceType = type;
    // Without an article the request carries just its target number.
    if (!bookmark)
        return item;
    item.url = bookmark->url();
    item.title = bookmark->title();
    item.descriptionText = bookmark->preview_text().left(ShareRequest::MaximumDescriptionLength);
    item.tags = bookmark->tagsArray();
    item.content = bookmark->html();
    return item;
}

bool SharingMenu::respondsToAction(const QString& action) const {
    return action == ShareAction;
}

bool SharingMenu::validateMenuItem(QAction* item) {
    // A tag below the base wraps to a huge unsigned number, which matches no target.
    SharingService* service = m_registry.serviceForSharingServiceType(menutags::tag(item) - menutags::SharingTagBase);
    if (!service)
        return false;
    // Visibility depends on the target alone; the result also needs an article with an address.
    item->setVisible(service->canVisible());
    Bookmark* bookmark = m_shownBookmark ? m_shownBookmark() : nullptr;
    return bookmark && !bookmark->url().isEmpty() && service->canVisible();
}

void SharingMenu::performAction(const QString& action, QAction* sender) {
    if (action != ShareAction || !sender)
        return;
    const int tag = menutags::tag(sender);
    Bookmark* bookmark = m_shownBookmark ? m_shownBookmark() : nullptr;
    if (!isSharingTag(tag) || !bookmark)
        return;
    // The handler is asked after the tag and article checks, so it too needs a shown article.
    if (m_shareHandler && m_shareHandler(quint64(tag - menutags::SharingTagBase)))
        return;
    m_registry.share(itemForBookmark(bookmark, quint64(tag - menutags::SharingTagBase)), m_window,
                     bookmark->managedObjectContext());
}
