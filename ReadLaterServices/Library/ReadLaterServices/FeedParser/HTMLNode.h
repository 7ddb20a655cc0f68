#pragma once

#include <QList>
#include <QString>

typedef struct _xmlNode xmlNode;

// One node of a document owned by an HTMLParser; valid only while that parser lives. A null
// node stands for "none".
class HTMLNode {
public:
    // Node kinds by tag name.
    enum NodeType {
        HTMLHrefNode = 0,
        HTMLTextNode = 1,
        HTMLUnknownNode = 2,
        HTMLCodeNode = 3,
        HTMLSpanNode = 4,
        HTMLPNode = 5,
        HTMLLiNode = 6,
        HTMLUlNode = 7,
        HTMLImageNode = 8,
        HTMLOlNode = 9,
        HTMLStrongNode = 10,
        HTMLPreNode = 11,
        HTMLBlockQuoteNode = 12,
    };

    HTMLNode() = default;
    explicit HTMLNode(xmlNode* node) : m_node(node) {}

    bool isNull() const { return m_node == nullptr; }
    xmlNode* xmlNodePtr() const { return m_node; }
    bool operator==(const HTMLNode& other) const { return m_node == other.m_node; }

    HTMLNode parent() const;
    HTMLNode nextSibling() const;
    HTMLNode previousSibling() const;
    HTMLNode firstChild() const;
    QList<HTMLNode> children() const;

    QString tagName() const;
    // A null string when there is no such attribute.
    QString getAttributeNamed(const QString& name) const;
    QString className() const;
    // The content of the first child when it has any (the text of a simple element), else null.
    QString contents() const;
    // All text of the node and its descendants.
    QString allContents() const;
    // The node serialised as HTML, its own tags included.
    QString rawContents() const;
    NodeType nodetype() const;

    // Depth-first searches of the descendants, a node before its own children.
    HTMLNode findChildTag(const QString& tagName) const;
    QList<HTMLNode> findChildTags(const QString& tagName) const;
    HTMLNode findChildWithAttribute(const QString& attribute, const QString& value, bool allowPartial) const;
    QList<HTMLNode> findChildrenWithAttribute(const QString& attribute, const QString& value,
                                              bool allowPartial) const;
    HTMLNode findChildOfClass(const QString& className) const;
    QList<HTMLNode> findChildrenOfClass(const QString& className) const;

    // Appends the content of each node of the sibling chain from `node`, each followed by its descendants'.
    static void appendChildContentsToString(QString& string, xmlNode* node);

private:
    xmlNode* m_node = nullptr;
};
