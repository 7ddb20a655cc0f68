#pragma once

#include "Error.h"

#include <QSet>
#include <QString>
#include <QVariantList>
#include <functional>

// Guards of a sync against replies of the wrong shape.
namespace syncreplies {

// A list whose every item counts (ids that mark every other story) is taken only when every item can
// be read: an item skipped would read as one the service no longer has.
bool everyItemReadable(const QVariantList& items, const std::function<bool(const QVariant&)>& readable);

// The items of a list the run mirrors that can be read. With some skipped the list is not known to
// be whole: the run takes what it can read but deletes nothing on its word. One with items that
// none can be read is no answer at all.
struct ReadableItems {
    QVariantList items;
    qsizetype skipped = 0;

    bool isWhole() const { return skipped == 0; }
    bool isUnreadable() const { return skipped > 0 && items.isEmpty(); }
};
ReadableItems readableItems(const QVariantList& list, const std::function<bool(const QVariant&)>& readable);
// A list held by one item of such a list (a subscription's folders), read the same way. Left out,
// it is empty; a value that is there but no list counts as one item skipped.
ReadableItems innerList(const QVariant& value, const std::function<bool(const QVariant&)>& readable);

// Whether a list names `id` for the first time (`seen` then holds it): one id named twice is one
// object.
bool firstListing(QSet<QString>& seen, const QString& id);

// A JSON object whose `key` holds an id (text or a number, not empty).
bool isObjectWithId(const QVariant& item, const QString& key);
// An id itself: text or a number, not empty.
bool isId(const QVariant& item);

// A paging walk: a server that ignores the page asked for would be asked for ever. Each page must
// bring an id not seen before in the walk, and a walk takes at most maxPages pages.
class PageWalk {
public:
    static constexpr int MaxPages = 5000;

    explicit PageWalk(int maxPages = MaxPages) : m_maxPages(maxPages) {}

    // Counts a page holding these item ids: false when none of them is new or the walk is past
    // its last page; the walk then ends with error().
    bool takePage(const QStringList& ids);
    int pages() const { return m_pages; }
    Error error(const QString& description) const;

private:
    int m_maxPages;
    int m_pages = 0;
    QSet<QString> m_seen;
};

} // namespace syncreplies
