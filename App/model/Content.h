#pragma once

#include "ManagedObject.h"

// The body of an article, kept apart from the bookmark so lists never load it.
class Content : public ManagedObject {
public:
    static inline const QString EntityName = QStringLiteral("Content");

    QString html() const { return valueForKey(QStringLiteral("html")).toString(); }
    void setHtml(const QString& html) { setValueForKey(html, QStringLiteral("html")); }
    QString preview_text() const { return valueForKey(QStringLiteral("preview_text")).toString(); }
    void setPreview_text(const QString& text) { setValueForKey(text, QStringLiteral("preview_text")); }
};
