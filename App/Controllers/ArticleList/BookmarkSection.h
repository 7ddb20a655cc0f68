#pragma once

#include <QDateTime>
#include <QSet>
#include <QVariant>

class Bookmark;

// One group of the article list: the articles of one source, of one relative-date bucket, or all of
// them ("None") when the list is not grouped.
class BookmarkSection {
public:
    // `representedObject`: the text "None", an Account or Feed (kvc::wrap), or the bucket's date.
    explicit BookmarkSection(const QVariant& representedObject);

    QVariant representedObject() const { return m_representedObject; }
    void setRepresentedObject(const QVariant& object) { m_representedObject = object; }

    const QSet<Bookmark*>& contents() const { return m_contents; }
    void setContents(const QSet<Bookmark*>& contents) { m_contents = contents; }
    void addContentsObject(Bookmark* bookmark) { m_contents.insert(bookmark); }
    void removeObjectFromContents(Bookmark* bookmark) { m_contents.remove(bookmark); }

    // The header's text: "Today", "Yesterday" (local calendar dates, so a day with a clock change is
    // right) or the age of a date; an account's title; a feed's title as plain text; else the
    // represented object itself.
    QString title(const QDateTime& now) const;
    QString title() const;

private:
    QVariant m_representedObject;
    QSet<Bookmark*> m_contents;
};
