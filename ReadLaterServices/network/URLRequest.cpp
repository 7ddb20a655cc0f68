#include "URLRequest.h"

QString URLRequest::valueForHTTPHeaderField(const QString& name) const {
    for (const auto& h : m_headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    return {};
}

bool URLRequest::hasHTTPHeaderField(const QString& name) const {
    for (const auto& h : m_headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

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
