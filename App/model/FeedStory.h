#pragma once

#include "Bookmark.h"

// A feed item. Its mappings and unread counting come with the feed-story logic; for now it answers
// its stored values.
class FeedStory : public Bookmark {
public:
    static inline const QString EntityName = QStringLiteral("FeedStory");

    QString author() const { return valueForKey(QStringLiteral("author")).toString(); }
    void setAuthor(const QString& author) { setValueForKey(author, QStringLiteral("author")); }
    QString permalink() const { return valueForKey(QStringLiteral("permalink")).toString(); }
    void setPermalink(const QString& link) { setValueForKey(link, QStringLiteral("permalink")); }
    ManagedObject* feed() const { return toOne(QStringLiteral("feed")); }
};
