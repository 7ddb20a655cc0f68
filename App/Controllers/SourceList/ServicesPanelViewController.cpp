#include "ServicesPanelViewController.h"

#include "Account.h"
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
    view->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    view->selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    view->scrollTo(index);
}

void ServicesPanelViewController::addAccount(Account* account) {
    if (m_outline)
        m_outline->addAccount(account);
}

void ServicesPanelViewController::removeAccount(Account* account) {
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
    NotificationCenter::defaultCenter().postNotificationName(
        QStringLiteral("QVDockIconNeedsUpdateNotification"), nullptr);
}

void ServicesPanelViewController::reloadAccounts() {
    if (m_outline)
        m_outline->reloadNodes();
    showSelectedSource();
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
    m_outline->setDisplayTokens(!m_outline->displayTokens());
    NotificationCenter::defaultCenter().postNotificationName(
        QStringLiteral("QVTokenDisplayDidChangedNotification"), m_outline.data());
}

ManagedObject* ServicesPanelViewController::itemForMenu() const {
    if (m_outline && m_menuRow.isValid())
        if (QVServicesTreeNode* node = m_outline->nodeForIndex(m_menuRow))
            return node->representedObject();
    return selectedSource();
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

bool ServicesPanelViewController::respondsToAction(const QString& action) const {
    return action == ToggleUnreadFilterAction || action == ToggleTokenDisplayAction ||
           action == SortAlphabeticallyAction || action == AddSmartFolderAction;
}

bool ServicesPanelViewController::validateMenuItem(QAction* item) {
    const int tag = menutags::tag(item);
    if (tag == ShowFolderListTag || tag == ShowTagListTag || tag == HideReadItemsTag) {
        const bool tokens = m_outline && m_outline->displayTokens();
        item->setCheckable(true);
        item->setChecked(tag == ShowFolderListTag ? !tokens
                         : tag == ShowTagListTag  ? tokens
                                                  : m_defaults.boolForKey(DisplayUnreadItemsOnlyKey));
    }
    const QString action = CommandTarget::actionName(item);
    const QList<QObject*> owners = item->associatedObjects();
    const bool inFolderMenus = (m_folderMenu && owners.contains(m_folderMenu.data())) ||
                               (m_contextualMenu && owners.contains(m_contextualMenu.data()));
    if (!inFolderMenus || tag != SortAlphabeticallyTag)
        return respondsToAction(action);
    // Sorting applies to what the menu is for: a plain feed folder or a feed account.
    ManagedObject* subject = itemForMenu();
    if (entitykind::isExactly(subject, EntityKind::FeedFolder))
        return !static_cast<FeedFolder*>(subject)->isSmartStream();
    if (entitykind::isKindOf(subject, EntityKind::Account))
        return static_cast<Account*>(subject)->isFeedService();
    return false;
}

void ServicesPanelViewController::performAction(const QString& action, QAction*) {
    if (action == ToggleUnreadFilterAction)
        toggleUnreadFilter();
    else if (action == ToggleTokenDisplayAction)
        toggleTokenDisplay();
    else if (action == SortAlphabeticallyAction)
        rearrangeItemsAlphabetically();
    else if (action == AddSmartFolderAction)
        addSmartFolder();
}

// The context menu holds its own items that stand for the Folder menu's: they carry the same
// title, action name and tag, take their enabled state from the originals and trigger them.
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
        connect(copy, &QAction::triggered, this, [target] {
            if (target && target->isEnabled())
                target->trigger();
        });
    }
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(view, &QWidget::customContextMenuRequested, this,
            &ServicesPanelViewController::showContextualMenu);
}

void ServicesPanelViewController::showContextualMenu(const QPoint& position) {
    QTreeView* view = m_outline ? m_outline->outlineView() : nullptr;
    if (!view || !m_folderMenu || !m_contextualMenu)
        return;
    m_menuRow = view->indexAt(position);
    // The Folder menu validates its items as it opens.
    emit m_folderMenu->aboutToShow();
    const QList<QAction*> originals = m_folderMenu->actions();
    const QList<QAction*> copies = m_contextualMenu->actions();
    for (qsizetype i = 0; i < copies.size() && i < originals.size(); ++i)
        copies[i]->setEnabled(originals[i]->isEnabled());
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
