/*
 * Wraps libxml2 tree nodes so that callers can move around a parsed HTML document, read its text
 * and attributes, and search it with Qt types. A wrapper holds just a pointer: moving to another
 * node makes a new wrapper and neither copies nor frees any part of the tree. The tag and
 * attribute searches share one recursive walk that takes the condition as a function object. A
 * null node gives null or empty results, so calls can be chained without checks in between.
 */
#include "HTMLNode.h"

#include <QHash>
#include <cstring>
#include <libxml/HTMLtree.h>
#include <libxml/tree.h>

namespace {

QString fromXml(const xmlChar* s) {
    return s ? QString::fromUtf8(reinterpret_cast<const char*>(s)) : QString();
}

// The node itself is tested before its descendants; `first` stops at the first that passes.
template <typename Test> void search(xmlNode* node, const Test& test, QList<HTMLNode>* out, HTMLNode* first) {
    // Siblings are handled by the loop and children by recursion, so stack use grows with nesting
    // depth only. Callers pass either `first` or `out`; `out` is used without a check when `first`
    // is null.
    for (xmlNode* cur = node; cur; cur = cur->next) {
        if (test(cur)) {
            if (first) {
                *first = HTMLNode(cur);
                return;
            }
            out->append(HTMLNode(cur));
        }
        // A list search also goes into nodes that matched, so a div inside a matching div is
        // listed too.
        search(cur->children, test, out, first);
        // A hit deeper down must end this level as well, or a later sibling could overwrite it.
        if (first && !first->isNull())
            return;
    }
}

auto tagTest(const QByteArray& name) {
    return [name](xmlNode* n) {
        // The comparison is case-sensitive. libxml2 names text nodes "text", so that name finds
        // them like a tag.
        return n->name && strcmp(reinterpret_cast<const char*>(n->name), name.constData()) == 0;
    };
}

auto attributeTest(const QByteArray& attribute, const QByteArray& value, bool partial) {
    return [=](xmlNode* n) {
        // Some other node kinds are different structs behind the same pointer, so `properties` may
        // be read on elements only.
        if (n->type != XML_ELEMENT_NODE)
            return false;
        for (xmlAttr* a = n->properties; a; a = a->next) {
            if (strcmp(reinterpret_cast<const char*>(a->name), attribute.constData()) != 0)
                continue;
            for (xmlNode* v = a->children; v; v = v->next) {
                const char* content = reinterpret_cast<const char*>(v->content);
                if (!content)
                    continue;
                // A partial match is a plain substring test, not a word test: "note" also matches
                // "footnotes".
                if (partial ? strstr(content, value.constData()) != nullptr
                            : strcmp(content, value.constData()) == 0)
                    return true;
            }
            return false;
        }
        return false;
    };
}

} // namespace

HTMLNode HTMLNode::parent() const {
    // The document node sits above the root element, so going up from the root does not give null
    // at once.
    return HTMLNode(m_node ? m_node->parent : nullptr);
}
HTMLNode HTMLNode::nextSibling() const {
    return HTMLNode(m_node ? m_node->next : nullptr);
}
HTMLNode HTMLNode::previousSibling() const {
    return HTMLNode(m_node ? m_node->prev : nullptr);
}
HTMLNode HTMLNode::firstChild() const {
    return HTMLNode(m_node ? m_node->children : nullptr);
}

QList<HTMLNode> HTMLNode::children() const {
    QList<HTMLNode> out;
    for (xmlNode* c = m_node ? m_node->children : nullptr; c; c = c->next)
        out.append(HTMLNode(c));
    return out;
}

QString HTMLNode::tagName() const {
    return m_node ? fromXml(m_node->name) : QString();
}

QString HTMLNode::getAttributeNamed(const QString& name) const {
    if (!m_node || m_node->type != XML_ELEMENT_NODE)
        return QString();
    const QByteArray wanted = name.toUtf8();
    // Only the first value node is read; an attribute without one gives a null string, just like a
    // missing attribute.
    for (xmlAttr* a = m_node->properties; a; a = a->next)
        if (strcmp(reinterpret_cast<const char*>(a->name), wanted.constData()) == 0)
            return a->children ? fromXml(a->children->content) : QString();
    return QString();
}

QString HTMLNode::className() const {
    return getAttributeNamed(QStringLiteral("class"));
}

QString HTMLNode::contents() const {
    // In "<p>a<b>x</b></p>" this gives "a", but in "<p><b>x</b></p>" the first child is an element
    // without content of its own, so the result is null.
    if (m_node && m_node->children && m_node->children->content)
        return fromXml(m_node->children->content);
    return QString();
}

QString HTMLNode::allContents() const {
    if (!m_node)
        return QString();
    xmlChar* content = xmlNodeGetContent(m_node);
    // Missing content becomes a non-null string, which leaves null to mean a null node.
    QString out = content ? fromXml(content) : QString(QLatin1String(""));
    xmlFree(content);
    return out;
}

QString HTMLNode::rawContents() const {
    if (!m_node)
        return QString();
    xmlBufferPtr buffer = xmlBufferCreateSize(1000);
    if (!buffer)
        return QString();
    xmlOutputBufferPtr output = xmlOutputBufferCreateBuffer(buffer, nullptr);
    if (!output) {
        // No output object has taken up the buffer yet, so it has to be freed by hand here.
        xmlBufferFree(buffer);
        return QString();
    }
    // Written as UTF-8 whatever the document's encoding, since it is read back as UTF-8.
    htmlNodeDumpOutput(output, m_node->doc, m_node, "UTF-8");
    // Closing flushes pending output into the buffer, so it must come before the read. It does not
    // free the buffer, which is released separately once the text is copied.
    xmlOutputBufferClose(output);
    QString out =
        QString::fromUtf8(reinterpret_cast<const char*>(xmlBufferContent(buffer)), xmlBufferLength(buffer));
    xmlBufferFree(buffer);
    return out;
}

HTMLNode::NodeType HTMLNode::nodetype() const {
    static const QHash<QString, NodeType> kinds{
        {"a", HTMLHrefNode},        {"text", HTMLTextNode},   {"code", HTMLCodeNode},
        {"span", HTMLSpanNode},     {"p", HTMLPNode},         {"li", HTMLLiNode},
        {"ul", HTMLUlNode},         {"image", HTMLImageNode}, {"ol", HTMLOlNode},
        {"strong", HTMLStrongNode}, {"pre", HTMLPreNode},     {"blockquote", HTMLBlockQuoteNode}};
    // Tags not in the table, and a null node with its null name, come out as HTMLUnknownNode.
    return kinds.value(tagName(), HTMLUnknownNode);
}

HTMLNode HTMLNode::findChildTag(const QString& tagName) const {
    HTMLNode found;
    // The walk starts at the children, so the node itself is never a result.
    if (m_node)
        search(m_node->children, tagTest(tagName.toUtf8()), nullptr, &found);
    return found;
}

QList<HTMLNode> HTMLNode::findChildTags(const QString& tagName) const {
    QList<HTMLNode> out;
    if (m_node)
        search(m_node->children, tagTest(tagName.toUtf8()), &out, nullptr);
    return out;
}

HTMLNode HTMLNode::findChildWithAttribute(const QString& attribute, const QString& value,
                                          bool allowPartial) const {
    HTMLNode found;
    if (m_node)
        search(m_node->children, attributeTest(attribute.toUtf8(), value.toUtf8(), allowPartial), nullptr,
               &found);
    return found;
}

QList<HTMLNode> HTMLNode::findChildrenWithAttribute(const QString& attribute, const QString& value,
                                                    bool allowPartial) const {
    QList<HTMLNode> out;
    if (m_node)
        search(m_node->children, attributeTest(attribute.toUtf8(), value.toUtf8(), allowPartial), &out,
               nullptr);
    return out;
}

HTMLNode HTMLNode::findChildOfClass(const QString& className) const {
    // The whole attribute value is compared: an element with class "a b" is not found by "a".
    return findChildWithAttribute(QStringLiteral("class"), className, false);
}

QList<HTMLNode> HTMLNode::findChildrenOfClass(const QString& className) const {
    return findChildrenWithAttribute(QStringLiteral("class"), className, false);
}

void HTMLNode::appendChildContentsToString(QString& string, xmlNode* node) {
    // The chain includes `node` itself, so passing a first child collects the parent's content in
    // document order: "a<b>b</b>c" gives "abc". Comment nodes have content too and are included.
    for (xmlNode* cur = node; cur; cur = cur->next) {
        if (cur->content)
            string += fromXml(cur->content);
        appendChildContentsToString(string, cur->children);
    }
}
