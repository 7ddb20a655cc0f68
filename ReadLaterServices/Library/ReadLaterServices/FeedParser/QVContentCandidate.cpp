/*
 * Builds a readable summary of a scored element from its text.
 */
#include "QVContentCandidate.h"

#include <libxml/tree.h>

QString QVContentCandidate::description() const {
    QString text;
    if (m_element) {
        // libxml2 returns an allocated copy, which the caller must free.
        xmlChar* content = xmlNodeGetContent(m_element);
        text = QString::fromUtf8(reinterpret_cast<const char*>(content));
        xmlFree(content);
    }
    return QStringLiteral("Element: %1... [Score: %2]").arg(text.left(120)).arg(m_score);
}
