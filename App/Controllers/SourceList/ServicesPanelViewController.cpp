#include "ServicesPanelViewController.h"

#include "Account.h"
#include "AlertConfirmation.h"
#include "ManagedObjectContext.h"
#include "QVModalError.h"
#include "QVServicesOutlineView.h"
#include "Reachability.h"
#include "SmartFolder.h"
#include "Token.h"
#include "BookmarksPanelViewControllerDelegate.h"
#include "EntityKind.h"
#include "FeedFolder.h"
#include "NotificationCenter.h"
#include "MenuTags.h"
#include "QVMenuHelper.h"
#include "QVServicesTreeNode.h"
#include "ServicesOutlineViewController.h"
#include "UserDefaults.h"

#include <QKeyEvent>
#include <QMenu>
#include <QTimer>
#include <QTreeView>
#include <utility>

namespace {

const QString DisplayUnreadItemsOnlyKey = QStringLiteral("DisplayUnreadItemsOnly");
const QString FolderSelectionIndexKey = QStringLiteral("FolderSelectionIndex");
const QString ToggleUnreadFilterAction = QStringLiteral("toggleUnreadFilter");
const QString ToggleTokenDisplayAction = QStringLiteral("toggleTokenDisplay");
const QString SortAlphabeticallyAction = QStringLiteral("sortAlphabetically");
const QString AddSmartFolderAction = QStringLiteral("addSmartFolder");

constexpr int ShowFolderListTag = 302;
constexpr int ShowTagListTag = 303;
constexpr int HideReadItemsTag = 304;
constexpr int SortAlphabeticallyTag = 406;

// The index at a row counted down the shown outline, as the stored selection counts it.
QModelIndex indexAtRow(QTreeView* view, qint64 row) {
    if (!view || !view->model() || row < 0)
        return {};
    QModelIndex index = view->model()->index(0, 0);
    for (qint64 r = 0; r < row && index.isValid(); ++r)
        index = view->indexBelow(index);
    return index;
}

// The row of the object with that id, searched through every level of the outline.
QModelIndex rowOfObject(const ServicesOutlineViewController* outline, const ManagedObjectID& id,
                        const QModelIndex& parent = QModelIndex()) {
    for (int r = 0; r < outline->rowCount(parent); ++r) {
        const QModelIndex index = outline->index(r, 0, parent);
        const QVServicesTreeNode* node = outline->nodeForIndex(index);
        if (node && node->representedObject() && node->representedObject()->objectID() == id)
            return index;
        if (const QModelIndex found = rowOfObject(outline, id, index); found.isValid())
            return found;
    }
    return QModelIndex();
}

} // namespace

ServicesPanelViewController::ServicesPanelViewController(ServicesOutlineViewController* outline,
                                                         BookmarksPanelViewControllerDelegate* list,
                                                         QWidget* listView, UserDefaults& defaults,
                                                         QObject* parent)
    : QObject(parent), m_outline(outline), m_list(list), m_listView(listView), m_defaults(defaults) {
    outline->setDelegate(this);
    if (QTreeView* view = outline->outlineView())
        view->installEventFilter(this);
    QTimer::singleShot(0, this, &ServicesPanelViewController::restoreSelection);
    setUpContextualMenu();
    m_rowsReload.setSingleShot(true);
    connect(&m_rowsReload, &QTimer::timeout, this, &ServicesPanelViewController::reloadWaitingAccountRows);
}

ServicesPanelViewController::~ServicesPanelViewController() {
    if (m_outline && m_outline->delegate() == this)
        m_outline->setDelegate(nullptr);
    delete m_contextualMenu;
}

QVServicesTreeNode* ServicesPanelViewController::selectedNode() const {
    return m_outline ? m_outline->selectedNode() : nullptr;
}

ManagedObject* ServicesPanelViewController::selectedSource() const {
    QVServicesTreeNode* node = selectedNode();
    return node ? node->representedObject() : nullptr;
}

void ServicesPanelViewController::showSelectedSource() {
    m_list->selectFolder(selectedSource(), false, QString());
}

void ServicesPanelViewController::restoreSelection() {
    QTreeView* view = m_outline ? m_outline->outlineView() : nullptr;
    const QVariant stored = m_defaults.objectForKey(FolderSelectionIndexKey);
    if (!view || !stored.isValid())
        return;
    const QModelIndex index = indexAtRow(view, stored.toLongLong());
    if (!index.isValid() || !(m_outline->flags(index) & Qt::ItemIsSelectable))
        return;
    selectRow(index);
}

void ServicesPanelViewController::selectRow(const QModelIndex& index) {
    QTreeView* view = m_outline->outlineView();
    view->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    view->selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    view->scrollTo(index);
}

void ServicesPanelViewController::addAccount(Account* account) {
    if (m_outline)
        m_outline->addAccount(account);
}

void ServicesPanelViewController::removeAccount(Account* account) {
    m_rowsToReload.removeAll(account);
    if (m_outline)
        m_outline->removeAccount(account);
}

void ServicesPanelViewController::reorderAccounts() {
    if (m_outline)
        m_outline->reorderAccounts();
}

void ServicesPanelViewController::reloadAccount(Account* account) {
    if (m_outline)
        m_outline->reloadNodesOfAccount(account);
    showSelectedSource();
    updateDockBadge();
}

namespace {
constexpr int RowsReloadSpacingMs = 200;
} // namespace

void ServicesPanelViewController::reloadAccountRows(Account* account) {
    // A refresh reports each batch, tens a second, and reading an account's rows again takes ms on
    // a large store: reports within the spacing after a reload are answered together at its end.
    if (m_rowsReload.isActive()) {
        if (!m_rowsToReload.contains(account))
            m_rowsToReload.append(account);
        return;
    }
    reloadRowsOf({account});
}

void ServicesPanelViewController::reloadWaitingAccountRows() {
    if (!m_rowsToReload.isEmpty())
        reloadRowsOf(std::exchange(m_rowsToReload, {}));
}

void ServicesPanelViewController::reloadRowsOf(const QList<Account*>& accounts) {
    // An account removed meanwhile is no longer the outline's: it is left alone.
    if (m_outline)
        for (Account* account : accounts)
            m_outline->reloadNodesOfAccount(account);
    updateDockBadge();
    m_rowsReload.start(RowsReloadSpacingMs);
}

void ServicesPanelViewController::reloadAccounts() {
    if (m_outline)
        m_outline->reloadNodes();
    showSelectedSource();
    updateDockBadge();
}

void ServicesPanelViewController::reloadAccountCounts() {
    if (m_outline)
        m_outline->reloadCounts();
    showSelectedSource();
    updateDockBadge();
}

void ServicesPanelViewController::updateDockBadge() {
    NotificationCenter::defaultCenter().postNotificationName(
        QStringLiteral("QVDockIconNeedsUpdateNotification"), nullptr);
}

void ServicesPanelViewController::toggleUnreadFilter() {
    m_defaults.setBool(!m_defaults.boolForKey(DisplayUnreadItemsOnlyKey), DisplayUnreadItemsOnlyKey);
    changeUnreadFilter();
}

void ServicesPanelViewController::changeUnreadFilter() {
    const bool unreadOnly = m_defaults.boolForKey(DisplayUnreadItemsOnlyKey);
    m_list->clearSelectionFlagFromBookmarksNotSelected();
    if (m_outline)
        m_outline->setDisplayUnreadItemsOnly(unreadOnly);
    showSelectedSource();
}

void ServicesPanelViewController::toggleTokenDisplay() {
    if (!m_outline)
        return;
    const bool tokens = !m_outline->displayTokens();
    if (tokens) {
        const ManagedObject* source = selectedSource();
        m_folderListSelection = source ? source->objectID() : ManagedObjectID();
    }
    m_outline->setDisplayTokens(tokens);
    // Back in the folder list, the source left there is selected and listed again; where it is
    // gone, the list follows the empty selection rather than keep the tag's articles.
    if (!tokens) {
        const QModelIndex row = m_folderListSelection.isNull()
                                    ? QModelIndex()
                                    : rowOfObject(m_outline, std::exchange(m_folderListSelection, {}));
        if (row.isValid() && m_outline->outlineView() && (m_outline->flags(row) & Qt::ItemIsSelectable))
            selectRow(row);
        else
            showSelectedSource();
    }
    NotificationCenter::defaultCenter().postNotificationName(
        QStringLiteral("QVTokenDisplayDidChangedNotification"), m_outline.data());
}

ManagedObject* ServicesPanelViewController::itemForMenu() const {
    QTreeView* view = m_outline ? m_outline->outlineView() : nullptr;
    if (auto* outlineView = qobject_cast<QVServicesOutlineView*>(view))
        return outlineView->itemForMenu();
    if (m_outline && m_menuRow.isValid())
        if (QVServicesTreeNode* node = m_outline->nodeForIndex(m_menuRow))
            return node->representedObject();
    return selectedSource();
}

Account* ServicesPanelViewController::accountForMenu() const {
    ManagedObject* subject = itemForMenu();
    if (entitykind::isExactly(subject, EntityKind::Account))
        return static_cast<Account*>(subject);
    if (auto* folder = dynamic_cast<Folder*>(subject))
        return folder->account();
    if (auto* token = dynamic_cast<Token*>(subject))
        return token->account();
    return nullptr;
}

void ServicesPanelViewController::rearrangeItemsAlphabetically() {
    ManagedObject* item = itemForMenu();
    if (entitykind::isExactly(item, EntityKind::Account)) {
        auto* account = static_cast<Account*>(item);
        account->rearrangeItemsAlphabetically();
        reloadAccount(account);
    } else if (entitykind::isExactly(item, EntityKind::FeedFolder)) {
        auto* folder = static_cast<FeedFolder*>(item);
        folder->rearrangeItemsAlphabetically();
        reloadAccount(folder->account());
    }
}

void ServicesPanelViewController::shouldSelectFirstBookmarkIfNoSelection(ServicesOutlineViewController*) {
    m_list->selectFirstIfNoSelection();
}

void ServicesPanelViewController::selectionDidChanged(int direction) {
    const bool animated = direction != 0;
    m_list->selectFolder(selectedSource(), animated,
                         !animated        ? QString()
                         : direction == 1 ? QStringLiteral("fromLeft")
                                          : QStringLiteral("fromRight"));
}

bool ServicesPanelViewController::hasBookmarkItem() {
    return m_list->hasBookmarkItem();
}

// Menu commands

namespace {

const QString AddFolderAction = QStringLiteral("addFolder");
const QString EditFolderAction = QStringLiteral("editFolder");
const QString EditSmartFolderAction = QStringLiteral("editSmartFolder");
const QString DeleteFolderAction = QStringLiteral("deleteFolder");

constexpr int AddFeedSubscriptionTag = 102;
constexpr int AddSmartFolderTag = 103;
constexpr int EditFolderTag = 403;
constexpr int PreviousFolderTag = 404;
constexpr int NextFolderTag = 405;
constexpr int DeleteTag = 407;

// What a folder command is asked for, as the validation sorts it.
struct MenuSubject {
    bool smartFolder = false;
    bool smartFolderAccount = false;
    bool plainFeedFolder = false;
    bool feed = false;
    bool feedAccount = false;
    int accountType = -1; // the service type of the subject's account (of the subject for an account)

    explicit MenuSubject(ManagedObject* subject) {
        if (entitykind::isKindOf(subject, EntityKind::Account)) {
            auto* account = static_cast<Account*>(subject);
            accountType = account->serviceType();
            smartFolderAccount = accountType == Account::SmartFolders;
            feedAccount = account->isFeedService();
            return;
        }
        auto* folder = dynamic_cast<Folder*>(subject);
        if (!folder)
            return;
        const QString id = folder->folder_id();
        smartFolder = entitykind::isKindOf(subject, EntityKind::SmartFolder) && id == QLatin1String("smart-folder");
        plainFeedFolder = entitykind::isExactly(subject, EntityKind::FeedFolder) && id != QLatin1String("smart-stream");
        feed = entitykind::isKindOf(subject, EntityKind::Feed);
        if (Account* account = folder->account())
            accountType = account->serviceType();
    }
    bool isFeedOrPlainFolder() const { return feed || plainFeedFolder; }
    bool isFolderManaging() const {
        const bool managing = accountType == Account::LocalRSS || accountType == Account::NewsBlur;
        return managing && (isFeedOrPlainFolder() || feedAccount);
    }
    bool isFever() const {
        return accountType == Account::Fever && (feedAccount || isFeedOrPlainFolder());
    }
};

void retarget(QAction* item, const QString& action, const QString& title = QString()) {
    item->setProperty("skimlarkAction", action);
    if (!title.isNull())
        item->setText(title);
}

bool menuHolds(const QMenu* menu, const QAction* item) {
    return menu && item->associatedObjects().contains(const_cast<QMenu*>(menu));
}

} // namespace

bool ServicesPanelViewController::isReachable() const {
    return m_isReachable ? m_isReachable() : Reachability::reachabilityForInternetConnection()->isReachable();
}

QWidget* ServicesPanelViewController::window() const {
    QTreeView* view = m_outline ? m_outline->outlineView() : nullptr;
    return view ? view->window() : nullptr;
}

bool ServicesPanelViewController::respondsToAction(const QString& action) const {
    static const QStringList actions = {ToggleUnreadFilterAction, ToggleTokenDisplayAction, SortAlphabeticallyAction,
                                        AddFolderAction,          EditFolderAction,         AddSmartFolderAction,
                                        EditSmartFolderAction,    DeleteFolderAction};
    return actions.contains(action);
}

bool ServicesPanelViewController::validateMenuItem(QAction* item) {
    const int tag = menutags::tag(item);
    if (tag == AddFeedSubscriptionTag) {
        const QList<Account*> accounts = m_outline ? m_outline->accounts() : QList<Account*>();
        return Account::hasFeedService(accounts.isEmpty() ? nullptr : accounts.first()->managedObjectContext());
    }
    if (tag == ShowFolderListTag || tag == ShowTagListTag || tag == HideReadItemsTag) {
        const bool tokens = m_outline && m_outline->displayTokens();
        item->setCheckable(true);
        item->setChecked(tag == ShowFolderListTag ? !tokens
                         : tag == ShowTagListTag  ? tokens
                                                  : m_defaults.boolForKey(DisplayUnreadItemsOnlyKey));
    }
    const QString action = CommandTarget::actionName(item);
    const bool contextual = menuHolds(m_contextualMenu, item);
    if (!contextual && !menuHolds(m_folderMenu, item))
        return respondsToAction(action);

    const MenuSubject subject(itemForMenu());
    if (subject.isFever() && tag != SortAlphabeticallyTag)
        return false;
    switch (tag) {
    case EditFolderTag:
        if (subject.smartFolder) {
            retarget(item, EditSmartFolderAction, QStringLiteral("Edit Smart Folder..."));
            return true;
        }
        if (subject.plainFeedFolder && subject.accountType != Account::Feedbin &&
            subject.accountType != Account::FeedWrangler && isReachable()) {
            retarget(item, EditFolderAction, QStringLiteral("Rename Folder..."));
            return true;
        }
        if (subject.feed && subject.accountType == Account::LocalRSS) {
            retarget(item, EditFolderAction, QStringLiteral("Rename Feed..."));
            return true;
        }
        item->setText(QStringLiteral("Edit Folder..."));
        return false;
    case PreviousFolderTag:
    case NextFolderTag:
        item->setVisible(!contextual);
        return respondsToAction(action);
    case SortAlphabeticallyTag:
        return subject.plainFeedFolder || subject.feedAccount;
    case DeleteTag:
        if (subject.smartFolder) {
            retarget(item, DeleteFolderAction);
            return true;
        }
        if (!isReachable())
            return false;
        if ((subject.plainFeedFolder && subject.accountType != Account::FeedWrangler &&
             subject.accountType != Account::Feedbin && subject.accountType != Account::Feedly) ||
            subject.feed) {
            retarget(item, DeleteFolderAction);
            return true;
        }
        return false;
    case AddSmartFolderTag:
        if (subject.smartFolder || subject.smartFolderAccount) {
            retarget(item, AddSmartFolderAction, QStringLiteral("Add Smart Folder..."));
            return true;
        }
        if (!subject.isFolderManaging() || !isReachable())
            return false;
        retarget(item, AddFolderAction, QStringLiteral("Add Folder..."));
        return true;
    default:
        return respondsToAction(action);
    }
}

void ServicesPanelViewController::performAction(const QString& action, QAction*) {
    if (action == ToggleUnreadFilterAction)
        toggleUnreadFilter();
    else if (action == ToggleTokenDisplayAction)
        toggleTokenDisplay();
    else if (action == SortAlphabeticallyAction)
        rearrangeItemsAlphabetically();
    else if (action == DeleteFolderAction)
        deleteFolder();
    else if (action == AddFolderAction)
        addFolder();
    else if (action == EditFolderAction)
        editFolder();
    else if (action == AddSmartFolderAction)
        addSmartFolder();
    else if (action == EditSmartFolderAction)
        editSmartFolder();
}

// Deleting

void ServicesPanelViewController::deleteFolder() {
    ManagedObject* object = selectedSource();
    if (entitykind::isKindOf(object, EntityKind::FeedFolder))
        deleteFeedFolder();
    else if (entitykind::isExactly(object, EntityKind::SmartFolder))
        deleteSmartFolder();
}

void ServicesPanelViewController::deleteFeedFolder() {
    auto* folder = dynamic_cast<FeedFolder*>(selectedSource());
    if (!folder || !folder->managedObjectContext())
        return;
    // The folder is found again by its id at each step: a sync's merge may replace or delete it.
    ManagedObjectContext* context = folder->managedObjectContext();
    const ManagedObjectID id = folder->objectID();
    const ManagedObjectID accountID = folder->account() ? folder->account()->objectID() : ManagedObjectID();
    QPointer<ServicesPanelViewController> self(this);
    const auto finished = [self](const Error& error) {
        if (!self)
            return;
        if (error)
            QVModalError::displayError(error, QStringLiteral("Failed to delete folder"));
        self->reloadAccounts();
        if (self->m_outline)
            self->m_outline->manageSelectionForOutlineView();
        self->m_list->sourceDeletionEnded();
    };
    alertconfirmation::confirm(
        QStringLiteral("Are you sure want to delete: '%1'?").arg(folder->title()), window(),
        [self, context, id, accountID, finished] {
            if (!self)
                return;
            const auto deleteNow = [self, context, id, finished] {
                if (!self)
                    return;
                auto* target = dynamic_cast<FeedFolder*>(context->existingObjectWithID(id));
                if (!target || target->isDeleted()) {
                    finished(Error());
                    return;
                }
                self->m_list->sourceDeletionStarted(target);
                target->deleteFolder(finished);
            };
            auto* account = dynamic_cast<Account*>(context->existingObjectWithID(accountID));
            if (self->m_cancelSync && account)
                self->m_cancelSync(account, deleteNow);
            else
                deleteNow();
        });
}

void ServicesPanelViewController::deleteSmartFolder() {
    ManagedObject* object = selectedSource();
    ManagedObjectContext* context = object ? object->managedObjectContext() : nullptr;
    if (!context)
        return;
    const ManagedObjectID id = object->objectID();
    if (!context->existingObjectWithID(id))
        return;
    const QString title = object->valueForKey(QStringLiteral("title")).toString();
    QPointer<ServicesPanelViewController> self(this);
    alertconfirmation::confirm(
        QStringLiteral("Are you sure want to delete the smart folder: '%1'?").arg(title), window(),
        [self, context, id] {
            auto* smartFolder = dynamic_cast<SmartFolder*>(context->existingObjectWithID(id));
            if (!self || !smartFolder)
                return;
            if (Account* account = smartFolder->account())
                account->removeFromMany(QStringLiteral("folders"), smartFolder);
            context->deleteObject(smartFolder);
            // Kept deleted across a restart, as an edit is.
            Error error;
            if (!context->save(&error))
                qWarning("Saving after deleting a smart folder failed: %s", qPrintable(error.debugDescription()));
            self->reloadAccounts();
            if (self->m_outline)
                self->m_outline->manageSelectionForOutlineView();
        });
}

// The context menu holds its own items that stand for the Folder menu's: they carry the same
// title, action name and tag. Those of this pane are validated for the clicked row and run here;
// the others take their state from the originals and trigger them.
void ServicesPanelViewController::setUpContextualMenu() {
    m_folderMenu = QVMenuHelper::menuForTitle(QStringLiteral("Folder"));
    QTreeView* view = m_outline ? m_outline->outlineView() : nullptr;
    if (!m_folderMenu || !view)
        return;
    m_contextualMenu = new QMenu(m_folderMenu->title());
    for (QAction* original : m_folderMenu->actions()) {
        if (original->isSeparator()) {
            m_contextualMenu->addSeparator();
            continue;
        }
        QAction* copy = m_contextualMenu->addAction(original->text());
        for (const QByteArray& name : original->dynamicPropertyNames())
            copy->setProperty(name.constData(), original->property(name.constData()));
        QPointer<QAction> target(original);
        connect(copy, &QAction::triggered, this, [this, copy, target] {
            if (isOwnContextualItem(copy)) {
                if (validateMenuItem(copy))
                    performAction(CommandTarget::actionName(copy), copy);
            } else if (target && target->isEnabled()) {
                target->trigger();
            }
        });
    }
    connect(m_contextualMenu, &QMenu::aboutToShow, this, &ServicesPanelViewController::validateContextualMenu);
    if (auto* outlineView = qobject_cast<QVServicesOutlineView*>(view)) {
        outlineView->setOutlineMenu(m_contextualMenu);
        return;
    }
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(view, &QWidget::customContextMenuRequested, this,
            &ServicesPanelViewController::showContextualMenu);
}

bool ServicesPanelViewController::isOwnContextualItem(const QAction* item) const {
    return menutags::tag(item) != AddFeedSubscriptionTag && respondsToAction(CommandTarget::actionName(item));
}

void ServicesPanelViewController::validateContextualMenu() {
    if (!m_folderMenu || !m_contextualMenu)
        return;
    // The Folder menu validates its items as it opens.
    emit m_folderMenu->aboutToShow();
    const QList<QAction*> originals = m_folderMenu->actions();
    const QList<QAction*> copies = m_contextualMenu->actions();
    for (qsizetype i = 0; i < copies.size() && i < originals.size(); ++i) {
        if (copies[i]->isSeparator())
            continue;
        const int tag = menutags::tag(copies[i]);
        copies[i]->setVisible(tag != PreviousFolderTag && tag != NextFolderTag);
        if (isOwnContextualItem(copies[i]) || menutags::tag(copies[i]) == AddFeedSubscriptionTag)
            copies[i]->setEnabled(validateMenuItem(copies[i]));
        else
            copies[i]->setEnabled(originals[i]->isEnabled());
    }
}

void ServicesPanelViewController::showContextualMenu(const QPoint& position) {
    QTreeView* view = m_outline ? m_outline->outlineView() : nullptr;
    if (!view || !m_folderMenu || !m_contextualMenu)
        return;
    m_menuRow = view->indexAt(position);
    m_contextualMenu->exec(view->viewport()->mapToGlobal(position));
    m_menuRow = QPersistentModelIndex();
}

bool ServicesPanelViewController::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress && m_outline && watched == m_outline->outlineView()) {
        auto* key = static_cast<QKeyEvent*>(event);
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
