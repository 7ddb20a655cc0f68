#include "QVServicesTreeNode.h"

#include "Account.h"
#include "EntityKind.h"
#include "Folder.h"
#include "ManagedObjectContext.h"
#include "QVAccountPreferences.h"
#include "TitleCollation.h"
#include "Token.h"

#include <algorithm>

namespace {

qint64 number(const ManagedObject* object, const QString& key) {
    return object ? object->valueForKey(key).toLongLong() : 0;
}

QString text(const ManagedObject* object, const QString& key) {
    return object ? object->valueForKey(key).toString() : QString();
}

} // namespace

QVServicesTreeNode::Ptr QVServicesTreeNode::initWithAccounts(const QList<Account*>& accounts,
                                                             bool displayTokens) {
    Ptr root(new QVServicesTreeNode);
    root->m_displayTokens = displayTokens;
    QList<Ptr> children;
    for (Account* account : accounts) {
        Ptr child = initWithObject(account, root.get());
        root->m_nodes.insert(child.get());
        children.append(child);
    }
    root->m_mutableChildNodes = sortedNodes(children);
    root->m_childrenBuilt = true;
    return root;
}

QVServicesTreeNode::Ptr QVServicesTreeNode::initWithObject(ManagedObject* object,
                                                           QVServicesTreeNode* parentNode) {
    Ptr node(new QVServicesTreeNode);
    node->m_representedObject = object;
    node->m_parentNode = parentNode;
    return node;
}

QVServicesTreeNode::Ptr QVServicesTreeNode::initWithRepresentedObject(ManagedObject* object) {
    return initWithObject(object, nullptr);
}

QVServicesTreeNode* QVServicesTreeNode::rootNode() {
    QVServicesTreeNode* node = this;
    while (node->m_parentNode)
        node = node->m_parentNode;
    return node;
}

QList<ManagedObject*> QVServicesTreeNode::childObjects() {
    QList<ManagedObject*> objects;
    ManagedObject* object = m_representedObject;
    if (entitykind::isExactly(object, EntityKind::Account)) {
        auto* account = static_cast<Account*>(object);
        if (rootNode()->m_displayTokens) {
            for (Token* token : account->tags())
                objects.append(token);
        } else {
            account->prefetchFolders();
            const bool showSparks = showsSparks();
            for (ManagedObject* folder : account->allFolders())
                if (showSparks || text(folder, QStringLiteral("folder_id")) != QLatin1String("sparks"))
                    objects.append(folder);
        }
    } else if (entitykind::isExactly(object, EntityKind::FeedFolder)) {
        objects = object->toMany(QStringLiteral("feeds"));
    }
    return objects;
}

bool QVServicesTreeNode::showsSparks() const {
    if (!entitykind::isExactly(m_representedObject, EntityKind::Account))
        return false;
    const auto* account = static_cast<const Account*>(m_representedObject);
    return account->preferences() &&
           account->preferences()->valueForKey(QStringLiteral("syncFeverSparks")).toBool();
}

std::optional<QVServicesTreeNode::ReadAt> QVServicesTreeNode::readAt() {
    ManagedObjectContext* context = m_representedObject ? m_representedObject->managedObjectContext() : nullptr;
    if (!context || (entitykind::isExactly(m_representedObject, EntityKind::Account) && rootNode()->m_displayTokens))
        return std::nullopt;
    return ReadAt{context, context->changeStamp(), showsSparks()};
}

QList<QPair<const EntityDescription*, QStringList>> QVServicesTreeNode::childSources() const {
    // Membership, and the keys sortKeys reads (entityPos follows from the folder_id).
    static const QStringList memberKeys{QStringLiteral("pos"), QStringLiteral("title"), QStringLiteral("folder_id"),
                                        QStringLiteral("feeds"), QStringLiteral("feedFolders")};
    const EntityDescription* entity = m_representedObject->entity();
    const bool account = entitykind::isExactly(m_representedObject, EntityKind::Account);
    // An account's every key: its kind of service decides which folders it lists.
    QList<QPair<const EntityDescription*, QStringList>> sources{
        {entity, account ? QStringList() : QStringList{QStringLiteral("feeds")}}};
    if (const auto* p = entity->property(account ? QStringLiteral("folders") : QStringLiteral("feeds"));
        p && p->destination)
        sources.append({p->destination, memberKeys});
    return sources;
}

bool QVServicesTreeNode::childrenChangedSince(const ReadAt& then) {
    const std::optional<ReadAt> now = readAt();
    if (!now || now->context != then.context || now->showSparks != then.showSparks)
        return true;
    const auto sources = childSources();
    return std::any_of(sources.begin(), sources.end(), [&](const auto& source) {
        return then.context->changeStampOf(source.first, source.second) > then.changeStamp;
    });
}

void QVServicesTreeNode::buildChildNodes() {
    m_childrenBuilt = true;
    m_currentAsOf.reset();
    m_nodes.clear();
    QList<Ptr> children;
    for (ManagedObject* o : childObjects()) {
        Ptr child = initWithObject(o, this);
        m_nodes.insert(child.get());
        children.append(child);
    }
    m_mutableChildNodes = sortedNodes(children);
}

bool QVServicesTreeNode::childNodesAreCurrent() {
    if (!m_childrenBuilt)
        return false;
    if (m_currentAsOf && !childrenChangedSince(*m_currentAsOf))
        return true;
    m_currentAsOf.reset();
    // Taken before the reads: a change while they run is past it.
    const std::optional<ReadAt> reading = readAt();
    const QList<ManagedObject*> objects = childObjects();
    if (objects.size() != m_mutableChildNodes.size())
        return false;
    QSet<const ManagedObject*> shown;
    shown.reserve(m_mutableChildNodes.size());
    for (const Ptr& n : std::as_const(m_mutableChildNodes))
        shown.insert(n->m_representedObject);
    if (shown.size() != objects.size())
        return false;
    for (const ManagedObject* o : objects)
        if (!shown.contains(o))
            return false;
    // A stable sort leaves a sequence already in order as it is.
    const QList<SortKeys> keys = sortKeys(m_mutableChildNodes);
    const TitleCollation collation;
    for (qsizetype i = 1; i < keys.size(); ++i)
        if (sortsBefore(keys[i], keys[i - 1], collation))
            return false;
    m_currentAsOf = reading;
    return true;
}

QList<QVServicesTreeNode::Ptr> QVServicesTreeNode::childNodes() {
    if (!m_childrenBuilt)
        buildChildNodes();
    return m_mutableChildNodes;
}

QSet<QVServicesTreeNode*> QVServicesTreeNode::nodeSet() {
    childNodes();
    return m_nodes;
}

QList<QVServicesTreeNode::SortKeys> QVServicesTreeNode::sortKeys(const QList<Ptr>& nodes) {
    QList<SortKeys> keyed;
    keyed.reserve(nodes.size());
    for (const Ptr& n : nodes) {
        const ManagedObject* o = n->m_representedObject;
        keyed.append({number(o, QStringLiteral("pos")), number(o, QStringLiteral("entityPos")),
                      text(o, QStringLiteral("title")), text(o, QStringLiteral("folder_id")), n});
    }
    return keyed;
}

bool QVServicesTreeNode::sortsBefore(const SortKeys& a, const SortKeys& b, const TitleCollation& collation) {
    if (a.pos != b.pos)
        return a.pos < b.pos;
    if (a.entityPos != b.entityPos)
        return a.entityPos < b.entityPos;
    if (int c = collation.compare(a.title, b.title))
        return c < 0;
    if (int c = collation.compare(a.folderId, b.folderId))
        return c < 0;
    // Read only for a tie: the first read of an object's id makes a new UUID.
    return collation.compare(text(a.node->m_representedObject, QStringLiteral("uniqueID")),
                             text(b.node->m_representedObject, QStringLiteral("uniqueID"))) < 0;
}

QList<QVServicesTreeNode::Ptr> QVServicesTreeNode::sortedNodes(const QList<Ptr>& nodes) {
    QList<SortKeys> keyed = sortKeys(nodes);
    const TitleCollation collation;
    std::stable_sort(keyed.begin(), keyed.end(),
                     [&](const SortKeys& a, const SortKeys& b) { return sortsBefore(a, b, collation); });
    QList<Ptr> out;
    out.reserve(keyed.size());
    for (const SortKeys& k : keyed)
        out.append(k.node);
    return out;
}

void QVServicesTreeNode::insertChildNodes(const QList<Ptr>& nodes, const IndexSet& indexes) {
    childNodes();
    m_currentAsOf.reset();
    for (int n = 0; n < nodes.size() && n < indexes.size(); ++n) {
        m_nodes.insert(nodes[n].get());
        m_mutableChildNodes.insert(std::clamp<qsizetype>(indexes[n], 0, m_mutableChildNodes.size()),
                                   nodes[n]);
    }
}

void QVServicesTreeNode::removeChildNodesAtIndexes(const IndexSet& indexes) {
    childNodes();
    m_currentAsOf.reset();
    for (auto it = indexes.crbegin(); it != indexes.crend(); ++it) {
        if (*it < 0 || *it >= m_mutableChildNodes.size())
            continue;
        m_nodes.remove(m_mutableChildNodes[*it].get());
        m_mutableChildNodes.removeAt(*it);
    }
}

void QVServicesTreeNode::moveChildNodeAtIndex(int from, int to) {
    childNodes();
    m_currentAsOf.reset();
    if (from < 0 || from >= m_mutableChildNodes.size() || to < 0 || to >= m_mutableChildNodes.size())
        return;
    m_mutableChildNodes.move(from, to);
}

void QVServicesTreeNode::insertChildNodesWithObjects(const QList<ManagedObject*>& objects) {
    QList<Ptr> children = childNodes();
    m_currentAsOf.reset();
    for (ManagedObject* o : objects) {
        Ptr child = initWithObject(o, this);
        m_nodes.insert(child.get());
        children.append(child);
    }
    m_mutableChildNodes = sortedNodes(children);
}

QVServicesTreeNode::IndexSet QVServicesTreeNode::indexesOfNodeObjects(const QList<ManagedObject*>& objects) {
    IndexSet out;
    const QList<Ptr> children = childNodes();
    for (int i = 0; i < children.size(); ++i)
        if (objects.contains(children[i]->m_representedObject))
            out.append(i);
    return out;
}

int QVServicesTreeNode::indexOfChildObject(const ManagedObject* object) {
    const QList<Ptr> children = childNodes();
    for (int i = 0; i < children.size(); ++i)
        if (children[i]->m_representedObject == object)
            return i;
    return -1;
}

bool QVServicesTreeNode::isUnread() {
    ManagedObject* o = m_representedObject;
    if (entitykind::isExactly(o, EntityKind::Feed) || entitykind::isExactly(o, EntityKind::FeedFolder)) {
        if (m_selected || number(o, QStringLiteral("bookmarkCount")) != 0)
            return true;
        const QList<Ptr> children = childNodes();
        return std::any_of(children.begin(), children.end(), [](const Ptr& c) { return c->m_selected; });
    }
    if (entitykind::isExactly(o, EntityKind::SmartFolder)) {
        auto* folder = static_cast<Folder*>(o);
        if (folder->account() && folder->account()->isFeedService())
            return m_selected || folder->bookmarkCount() != 0;
        return true;
    }
    if (entitykind::isExactly(o, EntityKind::Token)) {
        auto* token = static_cast<Token*>(o);
        return m_selected || (token->account() && token->account()->unreadTokens().contains(token));
    }
    return true;
}

QVServicesTreeNode::IndexSet QVServicesTreeNode::unreadIndexes() {
    if (!m_unreadIndexes) {
        IndexSet indexes;
        const QList<Ptr> children = childNodes();
        for (int i = 0; i < children.size(); ++i)
            if (children[i]->isUnread())
                indexes.append(i);
        m_unreadIndexes = indexes;
    }
    return *m_unreadIndexes;
}

QList<QVServicesTreeNode::Ptr> QVServicesTreeNode::unreadChildNodes() {
    if (!m_unreadChildNodes) {
        QList<Ptr> nodes;
        const QList<Ptr> children = childNodes();
        for (int i : unreadIndexes())
            nodes.append(children[i]);
        m_unreadChildNodes = nodes;
    }
    return *m_unreadChildNodes;
}

QVServicesTreeNode::IndexSet QVServicesTreeNode::readIndexes() {
    IndexSet out;
    const IndexSet unread = unreadIndexes();
    for (int i = 0; i < childNodes().size(); ++i)
        if (!unread.contains(i))
            out.append(i);
    return out;
}

void QVServicesTreeNode::reloadUnreadChildNodes() {
    m_unreadIndexes.reset();
    m_unreadChildNodes.reset();
}

void QVServicesTreeNode::setUnreadChildNodes(const QList<Ptr>& nodes) {
    IndexSet indexes;
    const QList<Ptr> children = childNodes();
    for (const Ptr& n : nodes) {
        const int i = int(children.indexOf(n));
        if (i >= 0)
            indexes.append(i);
    }
    std::sort(indexes.begin(), indexes.end());
    m_unreadChildNodes = nodes;
    m_unreadIndexes = indexes;
}

QList<QVServicesTreeNode::Ptr> QVServicesTreeNode::addedUnreadChildNodes() {
    const QList<Ptr> cached = unreadChildNodes();
    QList<Ptr> out;
    for (const Ptr& c : childNodes())
        if (c->isUnread() && !cached.contains(c))
            out.append(c);
    return out;
}

QList<QVServicesTreeNode::Ptr> QVServicesTreeNode::removedUnreadChildNodes() {
    QList<Ptr> out;
    for (const Ptr& c : unreadChildNodes())
        if (!m_nodes.contains(c.get()) || !c->isUnread())
            out.append(c);
    return out;
}

void QVServicesTreeNode::setSelected(bool selected) {
    m_selected = selected;
    if (auto* folder = dynamic_cast<Folder*>(m_representedObject))
        folder->setIsSelected(selected);
    else if (auto* token = dynamic_cast<Token*>(m_representedObject))
        token->setIsSelected(selected);
}

QString QVServicesTreeNode::description() {
    const QString title =
        m_representedObject ? text(m_representedObject, QStringLiteral("title")) : QStringLiteral("ROOT");
    return QStringLiteral("%1 (Child count: %2)").arg(title).arg(childNodes().size());
}
