#pragma once

#include <QList>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

class Account;
class EntityDescription;
class ManagedObject;
class ManagedObjectContext;
class TitleCollation;

// One node of the source list's tree: the invisible root, an account, or one of an account's
// folders, feed folders, smart folders, folderless feeds or tags; a feed folder's feeds below it.
// Children are built from the store on first demand and never rebuilt by the node: a refresh builds
// a fresh tree and merges it in through the index operations below.
class QVServicesTreeNode {
public:
    using Ptr = std::shared_ptr<QVServicesTreeNode>;
    using IndexSet = QList<int>; // ascending positions

    // The root over the accounts, children sorted at once.
    static Ptr initWithAccounts(const QList<Account*>& accounts, bool displayTokens);
    static Ptr initWithObject(ManagedObject* object, QVServicesTreeNode* parentNode);
    static Ptr initWithRepresentedObject(ManagedObject* object);

    ManagedObject* representedObject() const { return m_representedObject; }
    QVServicesTreeNode* parentNode() const { return m_parentNode; }
    // A node adopted into another tree by a merge points at its new parent.
    void setParentNode(QVServicesTreeNode* parentNode) { m_parentNode = parentNode; }
    bool isBaseNode() const { return m_parentNode == nullptr; }
    bool isDisplayTokens() const { return m_displayTokens; }
    void setDisplayTokens(bool displayTokens) { m_displayTokens = displayTokens; }

    // The ordered children, built first when needed.
    QList<Ptr> childNodes();
    bool hasBuiltChildNodes() const { return m_childrenBuilt; }
    // Whether the built children are still the ones the store gives, in their order: a reload
    // then keeps them without making a fresh set to compare against. Found once, it holds while
    // the store changed nothing they are read from.
    bool childNodesAreCurrent();
    QSet<QVServicesTreeNode*> nodeSet();
    static QList<Ptr> sortedNodes(const QList<Ptr>& nodes);

    void insertChildNodes(const QList<Ptr>& nodes, const IndexSet& indexes);
    void removeChildNodesAtIndexes(const IndexSet& indexes);
    void moveChildNodeAtIndex(int from, int to);
    void insertChildNodesWithObjects(const QList<ManagedObject*>& objects);
    IndexSet indexesOfNodeObjects(const QList<ManagedObject*>& objects);
    // Position of the child wrapping the object (compared by identity), -1 when none.
    int indexOfChildObject(const ManagedObject* object);

    // Unread view: cached until reloadUnreadChildNodes.
    bool isUnread();
    IndexSet unreadIndexes();
    QList<Ptr> unreadChildNodes();
    IndexSet readIndexes();
    void reloadUnreadChildNodes();
    bool hasUnreadCache() const { return m_unreadChildNodes.has_value(); }
    // Replaces the cache with what the outline shows; the positions follow from the children.
    void setUnreadChildNodes(const QList<Ptr>& nodes);
    QList<Ptr> addedUnreadChildNodes();
    QList<Ptr> removedUnreadChildNodes();

    bool isSelected() const { return m_selected; }
    void setSelected(bool selected);

    QString description();

private:
    struct SortKeys {
        qint64 pos;
        qint64 entityPos;
        QString title, folderId;
        Ptr node;
    };
    // What the children were read from when they were last found current.
    struct ReadAt {
        ManagedObjectContext* context;
        quint64 changeStamp;
        bool showSparks;
    };
    static QList<SortKeys> sortKeys(const QList<Ptr>& nodes);
    static bool sortsBefore(const SortKeys& a, const SortKeys& b, const TitleCollation& collation);

    QVServicesTreeNode() = default;
    QList<ManagedObject*> childObjects();
    bool showsSparks() const;
    // None where the children are not read from the store alone (tags).
    std::optional<ReadAt> readAt();
    // The keys the children are read from, by the entity that has them.
    QList<QPair<const EntityDescription*, QStringList>> childSources() const;
    bool childrenChangedSince(const ReadAt& then);
    void buildChildNodes();
    QVServicesTreeNode* rootNode();

    ManagedObject* m_representedObject = nullptr;
    QVServicesTreeNode* m_parentNode = nullptr;
    bool m_displayTokens = false;
    bool m_childrenBuilt = false;
    QSet<QVServicesTreeNode*> m_nodes;
    QList<Ptr> m_mutableChildNodes;
    std::optional<ReadAt> m_currentAsOf; // reset by every change of the children here
    std::optional<QList<Ptr>> m_unreadChildNodes;
    std::optional<IndexSet> m_unreadIndexes;
    bool m_selected = false;
};
