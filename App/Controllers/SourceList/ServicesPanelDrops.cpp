#include "ServicesPanelViewController.h"

#include "Account.h"
#include "Bookmark.h"
#include "BookmarkActions.h"
#include "BookmarksPanelViewControllerDelegate.h"
#include "Folder.h"
#include "ManagedObjectContext.h"
#include "QVModalError.h"
#include "Service.h"
#include "ServicesOutlineViewController.h"
#include "SourceListPasteboard.h"
#include "SyncDelegates.h"

#include <memory>

namespace {

constexpr int InstapaperServiceType = 1;
constexpr double SyncAfterCopiesDelay = 2.0;

} // namespace

void ServicesPanelViewController::addBookmarks(const QStringList& uris, Folder* folder) {
    const QList<Account*> accounts = m_outline ? m_outline->accounts() : QList<Account*>();
    ManagedObjectContext* context = accounts.isEmpty() ? nullptr : accounts.first()->managedObjectContext();
    Account* folderAccount = folder ? folder->account() : nullptr;
    if (!context || !folderAccount)
        return;
    QList<Bookmark*> copies;
    for (ManagedObject* object :
         sourcelistpasteboard::objects(sourcelistpasteboard::BookmarkType, uris, context)) {
        auto* bookmark = static_cast<Bookmark*>(object);
        Account* account = bookmark->account();
        if (!account)
            continue;
        if (account != folderAccount) {
            copies.append(bookmark);
            continue;
        }
        const QString id = folder->folder_id();
        if (bookmark->isInFolder(folder))
            continue;
        if (id == QLatin1String("archive")) {
            m_list->markItemsIsArchived({bookmark}, true, nullptr);
        } else if (id == QLatin1String("starred")) {
            m_list->markItemsIsFavorited({bookmark}, true);
        } else if (id == QLatin1String("shared") || id == QLatin1String("private")) {
            m_list->markItemsIsShared({bookmark}, id == QLatin1String("shared"));
        } else if (account->serviceType() == InstapaperServiceType) {
            QPointer<ServicesPanelViewController> self(this);
            const ManagedObjectID accountID = account->objectID();
            BookmarkActions::moveBookmark(bookmark, folder, [self, accountID, context](const Error& error) {
                if (error)
                    QVModalError::displayError(error, QStringLiteral("Instapaper: failed to move folder"));
                if (!self)
                    return;
                if (auto* moved = dynamic_cast<Account*>(context->existingObjectWithID(accountID)))
                    self->reloadAccount(moved);
            });
        } else if (id == QLatin1String("unread")) {
            m_list->markItemsIsArchived({bookmark}, false, nullptr);
        }
    }
    copyBookmarks(copies, folder);
}

// Each article goes to the folder's account as a new link; one sync follows the last successful
// copy, for read-later accounts (a bookmark service lists what it was sent already).
void ServicesPanelViewController::copyBookmarks(const QList<Bookmark*>& bookmarks, Folder* folder) {
    Account* account = folder->account();
    Service* service = account->serviceObject();
    if (bookmarks.isEmpty() || !service)
        return;
    auto pending = std::make_shared<int>(0);
    const bool readLater = account->isReadLaterService();
    const ManagedObjectID accountID = account->objectID();
    ManagedObjectContext* context = account->managedObjectContext();
    QPointer<ServicesPanelViewController> self(this);
    for (Bookmark* bookmark : bookmarks) {
        ++*pending;
        if (m_dropIndicator)
            m_dropIndicator->startSyncProgressIndicator();
        service->addBookmarkWithUrl(
            bookmark->url(), bookmark->title(), bookmark->preview_text(),
            [self, pending, readLater, accountID, context](const Error& error) {
                --*pending;
                if (error)
                    QVModalError::displayError(error, QStringLiteral("Failed to add bookmark"));
                if (!self)
                    return;
                if (!error && *pending <= 0 && readLater && self->m_syncAccountAfterDelay)
                    if (auto* target = dynamic_cast<Account*>(context->existingObjectWithID(accountID)))
                        self->m_syncAccountAfterDelay(target, SyncAfterCopiesDelay);
                if (self->m_dropIndicator)
                    self->m_dropIndicator->stopSyncProgressIndicator();
            });
    }
}
