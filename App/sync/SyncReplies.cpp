/*
 * Checks parsed service replies before a sync acts on them. List checks take the caller's test for
 * one item and either judge the list as a whole or split it into readable items and a count of
 * skipped ones. The page walk builds on the same first-seen test that callers can use directly,
 * keeping its set of ids across pages.
 */
#include "SyncReplies.h"

#include "StringHelpers.h"

#include <algorithm>

namespace syncreplies {

namespace {
const QString Domain = QStringLiteral("QVSyncOperationErrorDomain");
}

// An empty list passes, as no item fails the test.
bool everyItemReadable(const QVariantList& items, const std::function<bool(const QVariant&)>& readable) {
    return std::all_of(items.cbegin(), items.cend(), readable);
}

ReadableItems readableItems(const QVariantList& list, const std::function<bool(const QVariant&)>& readable) {
    ReadableItems out;
    out.items.reserve(list.size());
    for (const QVariant& item : list) {
        if (readable(item))
            out.items.append(item);
        else
            ++out.skipped;
    }
    return out;
}

ReadableItems innerList(const QVariant& value, const std::function<bool(const QVariant&)>& readable) {
    if (value.typeId() == QMetaType::QVariantList)
        return readableItems(value.toList(), readable);
    ReadableItems out;
    // A missing value gives no items and 0 skipped, so it counts as whole; a text where a list
    // belongs gives 1 skipped, so it counts as unreadable.
    out.skipped = value.isValid() ? 1 : 0;
    return out;
}

bool firstListing(QSet<QString>& seen, const QString& id) {
    const qsizetype before = seen.size();
    seen.insert(id);
    return seen.size() != before;
}

bool isObjectWithId(const QVariant& item, const QString& key) {
    return item.typeId() == QMetaType::QVariantMap && isId(item.toMap().value(key));
}

bool isId(const QVariant& item) {
    return item.typeId() != QMetaType::QVariantMap && item.typeId() != QMetaType::QVariantList &&
           !strings::safeStringValue(item).isEmpty();
}

bool PageWalk::takePage(const QStringList& ids) {
    ++m_pages;
    bool fresh = false;
    // The call stands left of the || so that it runs for every id; the other way round, ids after
    // the first new one would not be recorded.
    for (const QString& id : ids)
        fresh = firstListing(m_seen, id) || fresh;
    return fresh && m_pages <= m_maxPages;
}

Error PageWalk::error(const QString& description) const {
    return Error::make(Domain, 0, description,
                       m_pages > m_maxPages ? QStringLiteral("The server sent more pages than a sync reads.")
                                            : QStringLiteral("The server sent a page again."));
}

} // namespace syncreplies
