#pragma once

#include "BookmarkImage.h"
#include "ManagedObject.h"

#include <QList>

// The body of an article, kept apart from the bookmark so lists never load it. It goes with its
// article, and with it the cached images of its HTML that no other article shows, once saved.
class Content : public ManagedObject {
public:
    static inline const QString EntityName = QStringLiteral("Content");

    QString html() const { return valueForKey(QStringLiteral("html")).toString(); }
    void setHtml(const QString& html) { setValueForKey(html, QStringLiteral("html")); }
    QString preview_text() const { return valueForKey(QStringLiteral("preview_text")).toString(); }
    void setPreview_text(const QString& text) { setValueForKey(text, QStringLiteral("preview_text")); }

    void prepareForDeletion() override;
    void didSave() override;

private:
    // Of a deletion not saved yet: the cached images it may free.
    QList<BookmarkImage> m_releasedImages;
};
