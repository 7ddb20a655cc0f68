/*
 * Connects the sharing menu, the article pane and the registry of services. Menu tags are service
 * identifiers shifted by SharingTagBase, which is added for the menu and subtracted again when an
 * entry is chosen. A share reads the bookmark at once, then waits for the pane to deliver the
 * page, and only then builds the request and hands it to the registry.
 */
#include "PaneSharing.h"

#include "ArticleViewControllerDelegate.h"
#include "Bookmark.h"
#include "MenuTags.h"
#include "ShareRequest.h"
#include "SharingServices.h"

#include <QAction>
#include <QMenu>

PaneSharing::PaneSharing(SharingServices& registry, QMenu* sharingMenu, QWidget* window, QObject* parent)
    : QObject(parent), m_registry(registry), m_sharingMenu(sharingMenu), m_window(window) {}

// The callbacks capture this object, so it must outlive the pane's use of them. The pane is held
// as a plain pointer; passing null drops it, after which share() does nothing. The title is read
// once here, while the entries are built on each request.
void PaneSharing::attach(ArticlePane* pane) {
    m_pane = pane;
    if (!pane)
        return;
    const QString title = m_sharingMenu ? m_sharingMenu->title() : QStringLiteral("Sharing");
    pane->setContextMenuEntries(
        title, [this] { return entries(); },
        [this](int tag, const QString& linkUrl, const QString& linkText) {
            share(quint64(tag - menutags::SharingTagBase), linkUrl, linkText);
        });
}

// A separator is only noted when met and written just before the next kept item. From A,
// separator, B, separator, C with A and C offered, B is skipped and the result is A, separator, C.
QList<ArticlePane::ContextMenuEntry> PaneSharing::offeredEntries(const QList<ArticlePane::ContextMenuEntry>& menu,
                                                                 const QList<quint64>& offered) {
    QList<ArticlePane::ContextMenuEntry> out;
    bool separatorPending = false;
    for (const ArticlePane::ContextMenuEntry& entry : menu) {
        if (entry.title.isEmpty()) {
            separatorPending = true;
            continue;
        }
        // The lower bound is checked first because a smaller tag would wrap around to a huge
        // unsigned number after the subtraction.
        if (entry.tag < menutags::SharingTagBase || !offered.contains(quint64(entry.tag - menutags::SharingTagBase)))
            continue;
        if (separatorPending && !out.isEmpty())
            out.append(ArticlePane::ContextMenuEntry{});
        separatorPending = false;
        out.append(entry);
    }
    return out;
}

QList<ArticlePane::ContextMenuEntry> PaneSharing::entries() const {
    if (!m_sharingMenu)
        return {};
    QList<ArticlePane::ContextMenuEntry> menu;
    for (QAction* action : m_sharingMenu->actions())
        menu.append(action->isSeparator() ? ArticlePane::ContextMenuEntry{}
                                          : ArticlePane::ContextMenuEntry{action->text(), menutags::tag(action)});
    QList<quint64> offered;
    for (const SharingServices::ServiceInfo& service : m_registry.enabledServices())
        offered.append(service.identifier);
    return offeredEntries(menu, offered);
}

void PaneSharing::share(quint64 type, const QString& linkUrl, const QString& linkText) {
    if (!m_pane)
        return;
    // The article's fields are read now, so the share concerns the article shown when it was
    // requested, even if the selection changes before the page answers.
    Bookmark* bookmark = m_pane->delegate().bookmark();
    std::optional<ShareRequest::Item> item;
    if (bookmark)
        item = ShareRequest::Item{bookmark->url(), bookmark->title(), bookmark->preview_text(), bookmark->html(),
                                  bookmark->tagsArray(), QString()};
    std::optional<ShareRequest::Link> link;
    if (!linkUrl.isEmpty())
        link = ShareRequest::Link{linkUrl, linkText, QString()};
    // The answer may come after this object is gone or the pane was detached, so the callback
    // checks both before using them.
    QPointer<PaneSharing> self(this);
    m_pane->pageForSharing([self, type, item, link](const ArticlePane::SharedPage& page) mutable {
        if (!self || !self->m_pane)
            return;
        // The extracted text comes only with the page, so it is added to the waiting item here;
        // this is why the lambda is mutable.
        if (item)
            item->extractedContent = page.extractedContent;
        const std::optional<ShareRequest> request =
            ShareRequest::from(link, item, page.browserVisible, {page.url, page.title, page.html});
        if (!request)
            return;
        // The store that offers tags to complete, asked now: the page may have answered late.
        Bookmark* shown = self->m_pane->delegate().bookmark();
        self->m_registry.share(SharingItem{request->url, request->title, request->description, request->tags,
                                           request->content, type},
                               self->m_window, shown ? shown->managedObjectContext() : nullptr);
    });
}
