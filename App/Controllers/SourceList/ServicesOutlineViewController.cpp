#include "ServicesOutlineViewController.h"

#include "Account.h"
#include "AppImages.h"
#include "Bookmark.h"
#include "ContextNotification.h"
#include "EntityKind.h"
#include "FeedFolder.h"
#include "ManagedObjectContext.h"
#include "NotificationCenter.h"
#include "QVColorThemeManager.h"
#include "Feed.h"
#include "QVServicesCellView.h"
#include "QVServicesOutlineView.h"
#include "ServicesOutlineViewControllerDelegate.h"
#include "SourceTitle.h"
#include "UserDefaults.h"

#include <QHash>
#include <QIcon>
#include <QItemSelectionModel>
#include <QSize>
#include <QTimer>
#include <QTreeView>
#include <algorithm>
#include <utility>

using Ptr = QVServicesTreeNode::Ptr;
using IndexSet = QVServicesTreeNode::IndexSet;

namespace {

const QString FolderSelectionIndexKey = QStringLiteral("FolderSelectionIndex");

int indexOfObject(const QList<Ptr>& nodes, const ManagedObject* object) {
    for (int i = 0; i < nodes.size(); ++i)
        if (nodes[i]->representedObject() == object)
            return i;
    return -1;
}

IndexSet positions(int first, int last) {
    IndexSet indexes;
    for (int i = first; i <= last; ++i)
        indexes.append(i);
    return indexes;
}

// The row's unread badge, "" while it is hidden (by the count setting, or with nothing to count). A
// feed folder shows its feeds' unread counts added up (its bookmarkCount, kept at hand by the
// feeds), not a count of its own members that could disagree with it and costs a statement after
// every write.
QString badgeText(ManagedObject* o) {
    if (entitykind::isExactly(o, EntityKind::FeedFolder))
        return static_cast<FeedFolder*>(o)->badgeValue();
    return o->valueForKey(QStringLiteral("badgeValue")).toString();
}

// Contiguous runs of ascending positions, as (first, last) pairs.
QList<QPair<int, int>> ranges(const IndexSet& indexes) {
    QList<QPair<int, int>> out;
    for (int i : indexes) {
        if (!out.isEmpty() && out.last().second + 1 == i)
            out.last().second = i;
        else
            out.append({i, i});
    }
    return out;
}

// Walks the shown (old) and the wanted (new) children as the merge does: a child whose object is
// gone is a removal (old position), one whose object is new an insertion (new position). `moved`
// is asked when both objects are present but differ; it may reorder the old list.
void diffChildren(QList<Ptr>& old, const QList<Ptr>& fresh, IndexSet* removals, IndexSet* insertions,
                  const std::function<void(int from, int to)>& moved) {
    QSet<const ManagedObject*> freshObjects;
    for (const Ptr& n : fresh)
        freshObjects.insert(n->representedObject());
    int i = 0, j = 0;
    if (!old.isEmpty()) {
        while (j < fresh.size()) {
            const ManagedObject* o = old[i]->representedObject();
            const ManagedObject* n = fresh[j]->representedObject();
            if (o == n) {
                ++i;
                ++j;
            } else {
                const int k = indexOfObject(old, n);
                if (k >= 0 && freshObjects.contains(o)) {
                    if (moved)
                        moved(k, i);
                    ++i;
                    ++j;
                } else if (k >= 0) {
                    removals->append(i++);
                } else {
                    insertions->append(j++);
                }
            }
            if (i >= old.size())
                break;
        }
    }
    for (; i < old.size(); ++i)
        removals->append(i);
    for (; j < fresh.size(); ++j)
        insertions->append(j);
}

// Takes rows out of the list that a node shows while the filter is on.
std::function<void(int, int)> removeFromShown(QVServicesTreeNode* node, QList<Ptr>& shown) {
    return [node, &shown](int first, int last) {
        shown.remove(first, last - first + 1);
        node->setUnreadChildNodes(shown);
    };
}

template <class T> bool storedExpanded(const ManagedObject* object) {
    if (auto* o = dynamic_cast<const T*>(object))
        return o->is_expanded();
    return false;
}

} // namespace

ServicesOutlineViewController::ServicesOutlineViewController(QTreeView* outlineView,
                                                             bool displayUnreadItemsOnly, bool displayTokens,
                                                             const QList<Account*>& accounts, QObject* parent)
    : QAbstractItemModel(parent), m_outlineView(outlineView), m_accounts(accounts),
      m_displayUnreadItemsOnly(displayUnreadItemsOnly), m_displayTokens(displayTokens) {
    m_rootNode = QVServicesTreeNode::initWithAccounts(m_accounts, m_displayTokens);
    for (Account* account : m_accounts) {
        observeContextOf(account);
        observeSyncErrorOf(account);
    }
    if (!outlineView)
        return;
    outlineView->setModel(this);
    outlineView->setHeaderHidden(true);
    if (!qobject_cast<QVServicesRowDelegate*>(outlineView->itemDelegate()))
        outlineView->setItemDelegate(new QVServicesRowDelegate(nullptr, outlineView));
    connect(outlineView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &ServicesOutlineViewController::outlineViewSelectionDidChange);
    connect(outlineView, &QTreeView::expanded, this,
            [this](const QModelIndex& index) { outlineViewItemExpansionChanged(index, true); });
    connect(outlineView, &QTreeView::collapsed, this,
            [this](const QModelIndex& index) { outlineViewItemExpansionChanged(index, false); });
    connect(outlineView, &QTreeView::doubleClicked, this, [this] { editSmartFolder(); });
    // The rows read the theme's colours when painted.
    connect(&QVColorThemeManager::sharedManager(), &QVColorThemeManager::colorThemeDidChange, outlineView,
            [outlineView] { outlineView->viewport()->update(); });
    setUpDragAndDrop();
    // Accounts and folders open as they were left.
    expandStoredExpandedItems(m_rootNode.get());
}

ServicesOutlineViewController::~ServicesOutlineViewController() {
    for (auto it = m_contextObservers.cbegin(); it != m_contextObservers.cend(); ++it)
        it.key()->removeObserver(it.value());
    for (NotificationCenter::Token token : std::as_const(m_recountObservers))
        NotificationCenter::defaultCenter().removeObserver(token);
    for (Account* account : m_syncErrorObservers.keys())
        stopObservingSyncErrorOf(account);
}

void ServicesOutlineViewController::observeContextOf(Account* account) {
    ManagedObjectContext* context = account ? account->managedObjectContext() : nullptr;
    if (!context || m_contextObservers.contains(context))
        return;
    QPointer<ServicesOutlineViewController> self(this);
    m_contextObservers.insert(
        context, context->addObserver(
                     ContextNotification::Name::ObjectsDidChange, [self](const ContextNotification& n) {
                         if (!self || self->m_countsRefreshScheduled)
                             return;
                         const auto counted = [](const QSet<ManagedObject*>& objects) {
                             return std::any_of(objects.begin(), objects.end(), [](ManagedObject* o) {
                                 return dynamic_cast<Bookmark*>(o) || dynamic_cast<Folder*>(o);
                             });
                         };
                         if (!counted(n.inserted) && !counted(n.updated) && !counted(n.deleted) &&
                             !counted(n.refreshed) && !n.batchWroteRowsOf(QStringLiteral("Bookmark")) &&
                             !n.batchWroteRowsOf(QStringLiteral("Folder")))
                             return;
                         self->scheduleCountsRefresh();
                     }));
    // Feeds' counts read again after a batch land over several turns, after the notice above.
    m_recountObservers.append(NotificationCenter::defaultCenter().addObserver(
        Feed::CountsRecountedNotification, context, nullptr, [self](const Notification&) {
            if (self)
                self->scheduleCountsRefresh();
        }));
}

void ServicesOutlineViewController::scheduleCountsRefresh() {
    if (m_countsRefreshScheduled)
        return;
    m_countsRefreshScheduled = true;
    QTimer::singleShot(0, this, [this] {
        m_countsRefreshScheduled = false;
        countsChanged(m_rootNode.get());
    });
}

void ServicesOutlineViewController::countsChanged(QVServicesTreeNode* node) {
    // A closed row's children are asked for their counts when it opens: not telling them spares
    // making the nodes of every closed folder's feeds.
    if (!isItemExpandable(node) || !isShownExpanded(node))
        return;
    const QList<Ptr> children = shownChildren(node);
    if (children.isEmpty())
        return;
    childrenChanged(node);
    for (const Ptr& child : children)
        countsChanged(child.get());
}

void ServicesOutlineViewController::observeSyncErrorOf(Account* account) {
    ManagedObjectContext* context = account ? account->managedObjectContext() : nullptr;
    if (!context || m_syncErrorObservers.contains(account))
        return;
    // Announced on the account's context's thread, the one this model lives on.
    const int token = context->observerRegistry().addObserver(
        account, QStringLiteral("syncError"),
        [this, account](const KeyValueChange&) { syncErrorChanged(account); });
    m_syncErrorObservers.insert(account, {context, token});
}

void ServicesOutlineViewController::stopObservingSyncErrorOf(Account* account) {
    const auto observer = m_syncErrorObservers.take(account);
    if (observer.first)
        observer.first->observerRegistry().removeObserver(observer.second);
}

void ServicesOutlineViewController::syncErrorChanged(Account* account) {
    const int row = m_rootNode->indexOfChildObject(account);
    if (row < 0)
        return;
    const QModelIndex accountIndex = index(row, 0);
    emit dataChanged(accountIndex, accountIndex, {SyncErrorRole});
}

// Account list.

void ServicesOutlineViewController::addAccount(Account* account) {
    m_accounts.append(account);
    observeContextOf(account);
    observeSyncErrorOf(account);
    if (m_displayTokens && !account->isTagAccount())
        return;
    Ptr node = QVServicesTreeNode::initWithObject(account, m_rootNode.get());
    QList<Ptr> children = m_rootNode->childNodes();
    children.append(node);
    const int row = int(QVServicesTreeNode::sortedNodes(children).indexOf(node));
    beginInsertRows(QModelIndex(), row, row);
    m_rootNode->insertChildNodes({node}, {row});
    endInsertRows();
    if (m_outlineView)
        m_outlineView->expand(indexForNode(node.get()));
    reloadNodesOfAccount(account);
}

void ServicesOutlineViewController::removeAccount(Account* account) {
    m_accounts.removeAll(account);
    stopObservingSyncErrorOf(account);
    if (m_displayTokens && !account->isTagAccount())
        return;
    removeRows(
        m_rootNode.get(), m_rootNode->indexesOfNodeObjects({account}), true,
        [this](int first, int last) { m_rootNode->removeChildNodesAtIndexes(positions(first, last)); });
}

void ServicesOutlineViewController::resetRoot() {
    beginResetModel();
    if (m_selectedNode)
        m_selectedNode->setSelected(false);
    m_selectedNode.reset();
    m_selectedRow = -1;
    QList<Account*> shown;
    for (Account* a : m_accounts)
        if (!m_displayTokens || a->isTagAccount())
            shown.append(a);
    m_rootNode = QVServicesTreeNode::initWithAccounts(shown, m_displayTokens);
    endResetModel();
    expandStoredExpandedItems(m_rootNode.get());
}

void ServicesOutlineViewController::reorderAccounts() {
    resetRoot();
}

void ServicesOutlineViewController::setDisplayTokens(bool displayTokens) {
    m_displayTokens = displayTokens;
    emit displayTokensChanged(displayTokens);
    // Tags come in from the right, folders from the left.
    if (auto* view = qobject_cast<QVServicesOutlineView*>(m_outlineView.data()))
        view->reloadData(displayTokens, [this] { resetRoot(); });
    else
        resetRoot();
}

// Refresh.

void ServicesOutlineViewController::reloadNodes() {
    for (Account* account : QList<Account*>(m_accounts))
        reloadNodesOfAccount(account);
}

void ServicesOutlineViewController::reloadNodesOfAccount(Account* account) {
    if (!m_accounts.contains(account))
        return;
    // Removing the selected row changes the selection, which asks for a reload of its own: that one
    // runs after this one, never inside it on rows half removed.
    if (m_reloading) {
        m_reloadAgain = true;
        return;
    }
    m_reloading = true;
    reloadShownNodesOfAccount(account);
    m_reloading = false;
    if (std::exchange(m_reloadAgain, false))
        reloadNodes();
}

void ServicesOutlineViewController::reloadCounts() {
    if (m_reloading) {
        m_reloadAgain = true;
        return;
    }
    m_reloading = true;
    if (listsUnreadOnly())
        for (const Ptr& account : m_rootNode->childNodes())
            reloadUnreadNode(account.get());
    m_reloading = false;
    countsChanged(m_rootNode.get());
    if (std::exchange(m_reloadAgain, false))
        reloadNodes();
}

void ServicesOutlineViewController::reloadShownNodesOfAccount(Account* account) {
    const int row = m_rootNode->indexOfChildObject(account);
    if (row < 0)
        return;
    const Ptr fresh = QVServicesTreeNode::initWithAccounts({account}, m_displayTokens);
    const Ptr freshAccount = fresh->childNodes().value(0);
    const Ptr shownAccount = m_rootNode->childNodes().value(row);
    const bool filtered = listsUnreadOnly();
    reloadNode(freshAccount, shownAccount.get(), !filtered);
    if (filtered)
        reloadUnreadNode(shownAccount.get());
    const QModelIndex index = indexForNode(shownAccount.get());
    emit dataChanged(index, index);
}

void ServicesOutlineViewController::reloadNode(const Ptr& newNode, QVServicesTreeNode* oldNode,
                                               bool isVisible) {
    // Rows never asked for (a closed folder's) are read from the store when they are.
    if (!oldNode->hasBuiltChildNodes())
        return;
    // Rows that are still what the store gives stay as they are, with no fresh set made and compared
    // (a refresh's every batch reloads its account: some thousand feeds each time).
    if (oldNode->childNodesAreCurrent()) {
        for (const Ptr& child : oldNode->childNodes())
            if (isItemExpandable(child.get()))
                reloadNode(QVServicesTreeNode::initWithObject(child->representedObject(), newNode.get()),
                           child.get(), isVisible);
        if (isVisible && isShownExpanded(oldNode))
            childrenChanged(oldNode);
        return;
    }
    QList<Ptr> oldChildren = oldNode->childNodes();
    const QList<Ptr> newChildren = newNode->childNodes();
    IndexSet removals, insertions;
    diffChildren(oldChildren, newChildren, &removals, &insertions, [&](int from, int to) {
        const QModelIndex parent = indexForNode(oldNode);
        const bool signal = isVisible && beginMoveRows(parent, from, from, parent, to);
        oldNode->moveChildNodeAtIndex(from, to);
        if (signal)
            endMoveRows();
        oldChildren = oldNode->childNodes();
    });

    removeRows(oldNode, removals, isVisible, [oldNode](int first, int last) {
        oldNode->removeChildNodesAtIndexes(positions(first, last));
    });
    insertRows(oldNode, insertions, isVisible, [&](int first, int last) {
        QList<Ptr> nodes;
        IndexSet indexes;
        for (int i = first; i <= last; ++i) {
            // Adopted nodes belong to this tree from now on; the fresh tree goes away.
            newChildren[i]->setParentNode(oldNode);
            nodes.append(newChildren[i]);
            indexes.append(i);
        }
        oldNode->insertChildNodes(nodes, indexes);
    });

    const QList<Ptr> merged = oldNode->childNodes();
    for (int n = 0; n < newChildren.size() && n < merged.size(); ++n)
        if (merged[n] != newChildren[n] && isItemExpandable(newChildren[n].get()))
            reloadNode(newChildren[n], merged[n].get(), isVisible);
    // A closed row's children are painted afresh when it opens.
    if (isVisible && isShownExpanded(oldNode))
        childrenChanged(oldNode);
}

void ServicesOutlineViewController::reloadUnreadNode(QVServicesTreeNode* node) {
    // A node whose rows were never asked for answers them fresh when asked.
    if (!node->hasUnreadCache())
        return;
    QList<Ptr> shown = node->unreadChildNodes();
    node->reloadUnreadChildNodes();
    const QList<Ptr> fresh = node->unreadChildNodes();
    node->setUnreadChildNodes(shown);

    IndexSet removals, insertions;
    QList<Ptr> walked = shown;
    diffChildren(walked, fresh, &removals, &insertions, nullptr);
    removeRows(node, removals, true, removeFromShown(node, shown));
    insertRows(node, insertions, true, [&](int first, int last) {
        for (int i = first; i <= last; ++i)
            shown.insert(i, fresh[i]);
        node->setUnreadChildNodes(shown);
    });
    if (shown.size() == fresh.size()) {
        const QModelIndex parent = indexForNode(node);
        for (int p = 0; p < fresh.size(); ++p) {
            if (shown[p]->representedObject() == fresh[p]->representedObject())
                continue;
            const int q = indexOfObject(shown, fresh[p]->representedObject());
            if (q < 0)
                continue;
            const bool signal = beginMoveRows(parent, q, q, parent, p);
            shown.move(q, p);
            node->setUnreadChildNodes(shown);
            if (signal)
                endMoveRows();
        }
    }
    childrenChanged(node);
    for (const Ptr& child : shown)
        if (isItemExpandable(child.get()))
            reloadUnreadNode(child.get());
}

void ServicesOutlineViewController::removeRows(QVServicesTreeNode* node, const IndexSet& indexes,
                                               bool isVisible, const std::function<void(int, int)>& change) {
    if (indexes.isEmpty())
        return;
    // The removed nodes live until the view has heard of their removal.
    const QList<Ptr> keepAlive = shownChildren(node) + node->childNodes();
    const QList<QPair<int, int>> runs = ranges(indexes);
    for (auto it = runs.crbegin(); it != runs.crend(); ++it) {
        if (isVisible)
            beginRemoveRows(indexForNode(node), it->first, it->second);
        change(it->first, it->second);
        if (isVisible)
            endRemoveRows();
    }
}

void ServicesOutlineViewController::insertRows(QVServicesTreeNode* node, const IndexSet& indexes,
                                               bool isVisible, const std::function<void(int, int)>& change) {
    if (indexes.isEmpty())
        return;
    for (const auto& run : ranges(indexes)) {
        if (isVisible)
            beginInsertRows(indexForNode(node), run.first, run.second);
        change(run.first, run.second);
        if (isVisible)
            endInsertRows();
    }
    if (!isVisible)
        return;
    if (isShownExpanded(node)) {
        const QList<Ptr> children = shownChildren(node);
        for (int i : indexes)
            if (i < children.size())
                expandIfStoredExpanded(children[i].get());
    } else {
        const QModelIndex index = indexForNode(node);
        emit dataChanged(index, index);
    }
}

void ServicesOutlineViewController::childrenChanged(QVServicesTreeNode* node) {
    const int rows = int(shownChildren(node).size());
    if (rows == 0)
        return;
    const QModelIndex parent = indexForNode(node);
    if (node != m_rootNode.get() && !parent.isValid())
        return;
    emit dataChanged(index(0, 0, parent), index(rows - 1, 0, parent));
}

// Unread filter.

void ServicesOutlineViewController::setDisplayUnreadItemsOnly(bool displayUnreadItemsOnly) {
    if (displayUnreadItemsOnly == m_displayUnreadItemsOnly)
        return;
    // Each node's cache takes over its shown rows unchanged before the flag flips, so that every
    // row the filter hides or brings back is one removal or insertion.
    std::function<void(QVServicesTreeNode*, bool)> prime = [&](QVServicesTreeNode* node, bool fill) {
        if (!node->hasBuiltChildNodes())
            return;
        if (node != m_rootNode.get()) {
            if (fill)
                node->setUnreadChildNodes(node->childNodes());
            else
                node->reloadUnreadChildNodes();
        }
        for (const Ptr& child : node->childNodes())
            prime(child.get(), fill);
    };
    if (displayUnreadItemsOnly) {
        prime(m_rootNode.get(), true);
        m_displayUnreadItemsOnly = true;
        removeReadNodes(m_rootNode.get());
    } else {
        insertReadNodes(m_rootNode.get());
        m_displayUnreadItemsOnly = false;
        prime(m_rootNode.get(), false);
        expandStoredExpandedItems(m_rootNode.get());
    }
}

void ServicesOutlineViewController::removeReadNodes(QVServicesTreeNode* node) {
    if (node != m_rootNode.get()) {
        if (!node->hasUnreadCache())
            return;
        QList<Ptr> shown = node->unreadChildNodes();
        node->reloadUnreadChildNodes();
        const IndexSet read = node->readIndexes();
        node->setUnreadChildNodes(shown);
        removeRows(node, read, true, removeFromShown(node, shown));
    }
    for (const Ptr& child : shownChildren(node))
        removeReadNodes(child.get());
}

void ServicesOutlineViewController::insertReadNodes(QVServicesTreeNode* node) {
    if (node != m_rootNode.get() && node->hasUnreadCache()) {
        QList<Ptr> shown = node->unreadChildNodes();
        const QList<Ptr> all = node->childNodes();
        for (int p = 0; p < all.size(); ++p) {
            if (p < shown.size() && shown[p] == all[p])
                continue;
            const int q = int(shown.indexOf(all[p]));
            if (q > p) {
                const QModelIndex parent = indexForNode(node);
                const bool signal = beginMoveRows(parent, q, q, parent, p);
                shown.move(q, p);
                node->setUnreadChildNodes(shown);
                if (signal)
                    endMoveRows();
                continue;
            }
            insertRows(node, {p}, true, [&](int first, int) {
                shown.insert(first, all[first]);
                node->setUnreadChildNodes(shown);
            });
        }
        // Rows kept only by the filter's cache (gone from the tree meanwhile) leave last.
        if (shown.size() > all.size()) {
            IndexSet extra;
            for (int p = int(all.size()); p < shown.size(); ++p)
                extra.append(p);
            removeRows(node, extra, true, removeFromShown(node, shown));
        }
    }
    for (const Ptr& child : node->childNodes())
        insertReadNodes(child.get());
}

// Expansion.

bool ServicesOutlineViewController::isShownExpanded(QVServicesTreeNode* node) const {
    if (node == m_rootNode.get() || !m_outlineView)
        return true;
    const QModelIndex index = indexForNode(node);
    return index.isValid() && m_outlineView->isExpanded(index);
}

void ServicesOutlineViewController::expandIfStoredExpanded(QVServicesTreeNode* node) {
    if (!m_outlineView || !isItemExpandable(node))
        return;
    ManagedObject* o = node->representedObject();
    if (storedExpanded<Account>(o) || storedExpanded<FeedFolder>(o)) {
        const QModelIndex index = indexForNode(node);
        if (index.isValid() && !m_outlineView->isExpanded(index))
            m_outlineView->expand(index);
    }
}

void ServicesOutlineViewController::expandStoredExpandedItems(QVServicesTreeNode* node) {
    if (!m_outlineView)
        return;
    for (const Ptr& child : shownChildren(node)) {
        expandIfStoredExpanded(child.get());
        if (m_outlineView->isExpanded(indexForNode(child.get())))
            expandStoredExpandedItems(child.get());
    }
}

void ServicesOutlineViewController::outlineViewItemExpansionChanged(const QModelIndex& index, bool expanded) {
    QVServicesTreeNode* node = nodeForIndex(index);
    if (!node || node == m_rootNode.get())
        return;
    ManagedObject* o = node->representedObject();
    bool changed = false;
    if (auto* account = dynamic_cast<Account*>(o); account && account->is_expanded() != expanded) {
        account->setIs_expanded(expanded);
        changed = true;
    } else if (auto* folder = dynamic_cast<FeedFolder*>(o); folder && folder->is_expanded() != expanded) {
        folder->setIs_expanded(expanded);
        changed = true;
    }
    // A failed save only loses the remembered state.
    if (changed && o->managedObjectContext())
        o->managedObjectContext()->save();
}

// Selection.

int ServicesOutlineViewController::flatRowOfIndex(const QModelIndex& target) const {
    if (!m_outlineView || !target.isValid())
        return -1;
    int row = 0;
    std::function<bool(const QModelIndex&)> walk = [&](const QModelIndex& parent) {
        for (int r = 0; r < rowCount(parent); ++r) {
            const QModelIndex child = index(r, 0, parent);
            if (child == target)
                return true;
            ++row;
            if (m_outlineView->isExpanded(child) && walk(child))
                return true;
        }
        return false;
    };
    return walk(QModelIndex()) ? row : -1;
}

void ServicesOutlineViewController::outlineViewSelectionDidChange() {
    if (!m_outlineView)
        return;
    const QModelIndexList rows = m_outlineView->selectionModel()->selectedRows();
    const int newRow = rows.isEmpty() ? -1 : flatRowOfIndex(rows.first());
    const int direction = (m_selectedRow < 0 || newRow < 0) ? 0 : (newRow < m_selectedRow ? 2 : 1);
    manageSelectionForOutlineView();
    if (m_delegate)
        m_delegate->selectionDidChanged(direction);
    const QModelIndexList after = m_outlineView->selectionModel()->selectedRows();
    m_selectedRow = after.isEmpty() ? -1 : flatRowOfIndex(after.first());
}

namespace {

// Only articles this context holds carry the flag: the source's articles are not all made objects
// for it (a smart folder can hold a million). Membership is read from the few flagged ones' side.
void clearSelectionFlags(ManagedObject* source, const QString& key) {
    const auto* p = source->entity()->property(key);
    const EntityDescription::Property* inverse =
        p && p->destination && p->inverseIndex >= 0 ? &p->destination->properties().at(p->inverseIndex) : nullptr;
    ManagedObjectContext* context = source->managedObjectContext();
    if (!context)
        return;
    for (ManagedObject* object : context->registeredObjects()) {
        auto* bookmark = dynamic_cast<Bookmark*>(object);
        if (!bookmark || !bookmark->isSelected())
            continue;
        const bool member = !inverse            ? source->toManyIDs(key).contains(bookmark->objectID())
                            : inverse->isToMany() ? bookmark->toManyIDs(inverse->name).contains(source->objectID())
                                                  : bookmark->toOne(inverse->name) == source;
        if (member)
            bookmark->setValueForKey(false, QStringLiteral("isSelected"));
    }
}

} // namespace

void ServicesOutlineViewController::manageSelectionForOutlineView() {
    if (!m_outlineView)
        return;
    const QModelIndexList rows = m_outlineView->selectionModel()->selectedRows();
    QVServicesTreeNode* node = rows.isEmpty() ? nullptr : nodeForIndex(rows.first());
    if (node == m_rootNode.get())
        node = nullptr;
    if (node == m_selectedNode.get())
        return;
    Ptr newNode;
    if (node) {
        const QList<Ptr> siblings = node->parentNode() ? node->parentNode()->childNodes() : QList<Ptr>();
        for (const Ptr& s : shownChildren(node->parentNode()) + siblings)
            if (s.get() == node) {
                newNode = s;
                break;
            }
    }
    if (newNode) {
        ManagedObject* o = newNode->representedObject();
        const QString key = entitykind::isExactly(o, EntityKind::Feed) ? QStringLiteral("stories")
                                                                       : QStringLiteral("bookmarks");
        if (o && o->entity() && o->hasKey(key))
            clearSelectionFlags(o, key);
    }
    if (m_selectedNode)
        m_selectedNode->setSelected(false);
    m_selectedNode = newNode;
    if (m_selectedNode)
        m_selectedNode->setSelected(true);
    reloadNodes();
    const QModelIndexList after = m_outlineView->selectionModel()->selectedRows();
    UserDefaults::standardUserDefaults().setInteger(after.isEmpty() ? -1 : flatRowOfIndex(after.first()),
                                                    FolderSelectionIndexKey);
}

void ServicesOutlineViewController::editSmartFolder() {
    if (m_delegate)
        m_delegate->shouldOpenSmartFolderEditor(this);
}

void ServicesOutlineViewController::rightArrowPressed() {
    if (!m_delegate)
        return;
    m_delegate->shouldSelectFirstBookmarkIfNoSelection(this);
    if (m_delegate->hasBookmarkItem() && m_outlineView)
        if (QWidget* next = m_outlineView->nextInFocusChain())
            next->setFocus(Qt::TabFocusReason);
}

// Model.

bool ServicesOutlineViewController::isAccountNode(const QVServicesTreeNode* node) {
    return node && entitykind::isExactly(node->representedObject(), EntityKind::Account);
}

QString ServicesOutlineViewController::titleShown(const ManagedObject* source) {
    return sourcetitle::shown(source);
}

bool ServicesOutlineViewController::isItemExpandable(QVServicesTreeNode* node) const {
    if (!node || node == m_rootNode.get() || !node->representedObject())
        return true;
    if (isAccountNode(node))
        return true;
    ManagedObject* o = node->representedObject();
    return entitykind::isExactly(o, EntityKind::FeedFolder) && !static_cast<FeedFolder*>(o)->isSmartStream();
}

QList<Ptr> ServicesOutlineViewController::shownChildren(QVServicesTreeNode* node) const {
    if (!node)
        return {};
    if (node == m_rootNode.get())
        return node->childNodes();
    if (!isItemExpandable(node))
        return {};
    if (listsUnreadOnly())
        return node->unreadChildNodes();
    return node->childNodes();
}

QVServicesTreeNode* ServicesOutlineViewController::nodeForIndex(const QModelIndex& index) const {
    if (!index.isValid())
        return m_rootNode.get();
    return static_cast<QVServicesTreeNode*>(index.internalPointer());
}

QModelIndex ServicesOutlineViewController::indexForNode(QVServicesTreeNode* node) const {
    if (!node || node == m_rootNode.get() || !node->parentNode())
        return QModelIndex();
    const QList<Ptr> siblings = shownChildren(node->parentNode());
    for (int row = 0; row < siblings.size(); ++row)
        if (siblings[row].get() == node)
            return createIndex(row, 0, node);
    return QModelIndex();
}

QModelIndex ServicesOutlineViewController::index(int row, int column, const QModelIndex& parent) const {
    if (column != 0 || row < 0 || parent.column() > 0)
        return QModelIndex();
    const QList<Ptr> children = shownChildren(nodeForIndex(parent));
    if (row >= children.size())
        return QModelIndex();
    return createIndex(row, 0, children[row].get());
}

QModelIndex ServicesOutlineViewController::parent(const QModelIndex& child) const {
    if (!child.isValid())
        return QModelIndex();
    QVServicesTreeNode* node = nodeForIndex(child);
    return indexForNode(node->parentNode());
}

int ServicesOutlineViewController::rowCount(const QModelIndex& parent) const {
    if (parent.column() > 0)
        return 0;
    return int(shownChildren(nodeForIndex(parent)).size());
}

int ServicesOutlineViewController::columnCount(const QModelIndex&) const {
    return 1;
}

bool ServicesOutlineViewController::hasChildren(const QModelIndex& parent) const {
    // A closed feed folder's arrow needs only whether it has feeds: its sorted child nodes are made
    // when it opens (the window's first layout asks this of every folder).
    QVServicesTreeNode* node = nodeForIndex(parent);
    if (parent.isValid() && parent.column() == 0 && node->representedObject() &&
        !node->hasBuiltChildNodes() && !isAccountNode(node) && isItemExpandable(node) &&
        !listsUnreadOnly())
        return !node->representedObject()->toManyIDs(QStringLiteral("feeds")).isEmpty();
    return rowCount(parent) > 0;
}

QVariant ServicesOutlineViewController::data(const QModelIndex& index, int role) const {
    if (!index.isValid())
        return QVariant();
    QVServicesTreeNode* node = nodeForIndex(index);
    ManagedObject* o = node->representedObject();
    if (!o)
        return QVariant();
    const bool account = isAccountNode(node);
    switch (role) {
    case Qt::DisplayRole:
        return titleShown(o);
    case Qt::DecorationRole: {
        return AppImages::icon(data(index, IconNameRole).toString());
    }
    case Qt::SizeHintRole:
        return QSize(-1, account ? 40 : 30);
    case RepresentedObjectRole:
        return QVariant::fromValue(quintptr(o));
    case IsAccountRowRole:
        return account;
    case BookmarkCountRole:
        return account ? qint64(0) : o->valueForKey(QStringLiteral("bookmarkCount")).toLongLong();
    case BadgeTextRole:
        return account ? QString() : badgeText(o);
    case SyncErrorRole:
        if (account && static_cast<Account*>(o)->hasError())
            return QVariant::fromValue(static_cast<Account*>(o)->syncError());
        return QVariant();
    case IconNameRole:
        return o->valueForKey(account ? QStringLiteral("serviceIconName") : QStringLiteral("icon"))
            .toString();
    case FaviconURLRole:
        return entitykind::isExactly(o, EntityKind::Feed) ? QVariant(static_cast<Feed*>(o)->URL()) : QVariant();
    }
    return QVariant();
}

Qt::ItemFlags ServicesOutlineViewController::flags(const QModelIndex& index) const {
    if (!index.isValid())
        return Qt::NoItemFlags;
    if (isAccountNode(nodeForIndex(index)))
        return Qt::ItemIsEnabled | dragDropFlags(nodeForIndex(index));
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | dragDropFlags(nodeForIndex(index));
}
