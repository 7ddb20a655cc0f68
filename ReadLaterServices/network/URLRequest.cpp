/*
 * Looks up, sets and removes request headers in an ordered list of name and value pairs, where
 * names match whatever their case.
 */
#include "URLRequest.h"

QString headerValue(const QList<QPair<QString, QString>>& headers, const QString& name, bool* found) {
    for (const auto& h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0) {
            if (found)
                *found = true;
            return h.second;
        }
    }
    if (found)
        *found = false;
    return {};
}

QString URLRequest::valueForHTTPHeaderField(const QString& name) const {
    return headerValue(m_headers, name);
}

bool URLRequest::hasHTTPHeaderField(const QString& name) const {
    bool found = false;
    headerValue(m_headers, name, &found);
    return found;
}

// A null value removes the header, while an empty but non-null one is stored. Overwriting keeps
// the position and spelling of the first matching entry and leaves later duplicates alone.
void URLRequest::setValue(const QString& value, const QString& field) {
    if (value.isNull()) {
        removeHTTPHeaderField(field);
        return;
    }
    for (auto& h : m_headers) {
        if (h.first.compare(field, Qt::CaseInsensitive) == 0) {
            h.second = value;
            return;
        }
    }
    m_headers.append({field, value});
}

void URLRequest::removeHTTPHeaderField(const QString& name) {
    m_headers.removeIf([&](const auto& h) { return h.first.compare(name, Qt::CaseInsensitive) == 0; });
}
