// The source list's editor sheets: making and renaming folders, making and editing smart folders.
#include "ServicesPanelViewController.h"

#include "Account.h"
#include "BookmarksPanelViewControllerDelegate.h"
#include "EntityKind.h"
#include "FeedFolder.h"
#include "ManagedObjectContext.h"
#include "ServicesOutlineViewController.h"
#include "SmartFolder.h"

#include <QTreeView>

namespace {

// The account a row stands for, or holds it.
Account* accountOf(ManagedObject* item) {
    if (entitykind::isKindOf(item, EntityKind::Account))
        return static_cast<Account*>(item);
    if (auto* folder = dynamic_cast<Folder*>(item))
        return folder->account();
    return nullptr;
}

SmartFolder* editableSmartFolder(ManagedObject* item) {
    auto* smart = dynamic_cast<SmartFolder*>(item);
    return smart && smart->folder_id() == QLatin1String("smart-folder") ? smart : nullptr;
}

void saveQuietly(ManagedObjectContext* context) {
    Error error;
    if (context && !context->save(&error))
        qWarning("Saving after an edit failed: %s", qPrintable(error.debugDescription()));
}

} // namespace

void ServicesPanelViewController::addFolder() {
    // Only feed accounts hold folders of their own.
    Account* account = accountOf(itemForMenu());
    if (!account || !account->isFeedService())
        return;
    delete m_folderEditor;
    m_folderEditor = new FolderEditorViewController(nullptr, account, this);
    m_folderEditor->setDelegate(this);
    m_folderEditor->loadView();
    m_folderEditor->showPanel();
}

void ServicesPanelViewController::editFolder() {
    // A feed is a kind of feed folder.
    auto* folder = dynamic_cast<FeedFolder*>(itemForMenu());
    if (!folder)
        return;
    delete m_folderEditor;
    m_folderEditor = new FolderEditorViewController(folder, nullptr, this);
    m_folderEditor->setDelegate(this);
    m_folderEditor->loadView();
    m_folderEditor->showPanel();
}

void ServicesPanelViewController::addSmartFolder() {
    // The one this window lists, which lives in the window's store.
    Account* account = nullptr;
    if (m_outline)
        for (Account* shown : m_outline->accounts())
            if (shown->isSmartFolderAccount())
                account = shown;
    if (!account)
        account = Account::smartFoldersAccount();
    if (!account)
        return;
    delete m_smartFolderEditor;
    m_smartFolderEditor = new SmartFolderEditorViewController(nullptr, account, this);
    m_smartFolderEditor->setDelegate(this);
    m_smartFolderEditor->loadView();
    m_smartFolderEditor->showPanel();
}

void ServicesPanelViewController::editSmartFolder() {
    SmartFolder* smart = editableSmartFolder(itemForMenu());
    if (!smart)
        return;
    delete m_smartFolderEditor;
    m_smartFolderEditor = new SmartFolderEditorViewController(smart, smart->account(), this);
    m_smartFolderEditor->setDelegate(this);
    m_smartFolderEditor->loadView();
    m_smartFolderEditor->showPanel();
}

void ServicesPanelViewController::folderEditor(FolderEditorViewController*, FeedFolder* folder) {
    if (!folder)
        return;
    saveQuietly(folder->managedObjectContext());
    reloadAccount(folder->account());
    if (m_outline && m_outline->outlineView())
        m_outline->outlineView()->viewport()->update();
}

void ServicesPanelViewController::smartFolderEditor(SmartFolderEditorViewController*, SmartFolder* smartFolder) {
    if (!smartFolder)
        return;
    saveQuietly(smartFolder->managedObjectContext());
    smartFolder->clearBookmarkCache();
    smartFolder->rearrangeContent();
    reloadAccount(smartFolder->account());
    if (m_outline && m_outline->outlineView())
        m_outline->outlineView()->viewport()->update();
    m_list->prepareTableSections();
}
