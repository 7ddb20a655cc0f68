/*
 * Runs one sync of a feed service account: folders and feeds first, then unread, starred and
 * recently read stories, then the removal of duplicates and obsolete stories, before the service's
 * own closing step. A failure or cancellation on the way ends the run without moving the last sync
 * date. The id passes compare the service's lists with stored rows, fetch the entries that are
 * missing and hand them to mergeEntries, which writes them in batches. Stories with a queued
 * offline change keep their flags, so that the queued change decides.
 */
#include "FeedServiceSyncOperation.h"

#include "Account.h"
#include "BookmarkImageCache.h"
#include "BookmarkImageRelease.h"
#include "Clock.h"
#include "Content.h"
#include "EntityDescription.h"
#include "Feed.h"
#include "FeedStory.h"
#include "ManagedObjectContext.h"
#include "NetworkLog.h"
#include "OfflineOperation.h"
#include "QVAccountPreferences.h"
#include "QVDebug.h"
#include "StringHelpers.h"
#include "SyncReplies.h"
#include "TextFolding.h"

#include <QJsonDocument>
#include <QRegularExpression>
#include <algorithm>

namespace {

// Seven days of 86,400 seconds; readWindowStart does not go back further than this.
constexpr qint64 WeekSeconds = 604800;

// The list is wrapped as one variant so that it fills a single %@ of an IN clause; appended item
// by item it would take up several placeholders.
QVariant textList(const QStringList& texts) {
    QVariantList out;
    out.reserve(texts.size());
    for (const QString& text : texts)
        out.append(text);
    return out;
}

QVariant textList(const QSet<QString>& texts) {
    return textList(QStringList(texts.begin(), texts.end()));
}

// Old read stories in the scope that are neither starred, excluded nor spared.
PredicatePtr obsoleteStories(const FeedServiceSyncOperation::ObsoleteStories& what,
                             const QList<ManagedObjectID>& excluded, const QString& scope,
                             const QVariantList& scopeArguments) {
    // The arguments follow the order of the %@ marks, so the scope's own come last. The scope
    // stands in parentheses so that an OR inside it cannot loosen the conditions before it.
    QVariantList arguments{what.keepDate, idListArgument(excluded), textList(what.sparedIds)};
    arguments += scopeArguments;
    return Predicate::parse(QStringLiteral("date_added < %@ AND is_archived == YES AND is_favorited == NO AND "
                                           "!(SELF IN %@) AND !(bookmark_id IN %@) AND (") +
                                scope + u')',
                            arguments);
}

// The window is held weakly and locked for the call; without a window nothing counts as selected
// and no story is excluded for that reason.
QList<ManagedObjectID> selectedStoriesOf(const SyncOperation& operation) {
    if (auto window = operation.mainWindowControllerDelegate().lock())
        return window->selectedBookmarks();
    return {};
}

// The images named in the deleted stories' HTML are only candidates, as another story may use the
// same one; removeUnreferenced gets a context to look that up in. The call waits, so the reader
// and the list live until it is done.
void releaseImagesOfDeletedStories(ManagedObjectContext* moc, const QStringList& htmls) {
    QList<BookmarkImage> images;
    const BookmarkImageCache cache(Bookmark::imagesDirectory());
    for (const QString& html : htmls)
        images += cache.parseImages(html);
    if (images.isEmpty())
        return;
    // Asked of the store on this thread, through a context of its own over the coordinator.
    auto reader = std::make_unique<ManagedObjectContext>(ManagedObjectContext::ConcurrencyType::PrivateQueue);
    reader->setPersistentStoreCoordinator(moc->persistentStoreCoordinator());
    reader->performAndWait([&] { BookmarkImageRelease::removeUnreferenced(reader.get(), images); });
}

// A bare string or number makes no JSON document, so the empty result falls back to the value's
// own text. Both forms are redacted, because entries can hold addresses and this text goes to the
// log.
QString describeEntry(const QVariant& entry) {
    const QByteArray json = QJsonDocument::fromVariant(entry).toJson(QJsonDocument::Compact);
    return netlog::redactedURLText(json.isEmpty() ? entry.toString() : QString::fromUtf8(json));
}

} // namespace

// Builds the precondition for a batch that inserts stories. It collects each missing feed instead
// of stopping at the first, so mergeEntries can drop all affected stories in one go. A cancelled
// run also gives false but adds nothing to the set, which is how the caller tells the two apart.
// The operation and the set are held by reference and must outlive the batch.
std::function<bool(BatchReader&)> FeedServiceSyncOperation::feedsStillStored(const SyncOperation& operation,
                                                                             const QList<ManagedObjectID>& feeds,
                                                                             QSet<ManagedObjectID>& gone) {
    return [&operation, feeds, &gone](BatchReader& reader) {
        if (operation.isCancelled())
            return false;
        for (const ManagedObjectID& feed : feeds)
            if (!reader.exists(feed))
                gone.insert(feed);
        return gone.isEmpty();
    };
}

// Gives the reply's items, or nothing after recording an error. A reply that cannot be read is
// recorded as foldersError, which syncMain compares with to tell it from a failed request. Without
// a readable check the list is passed on as it came; with one, a few unreadable items may be left
// out and the rest is still used.
std::optional<QVariantList>
FeedServiceSyncOperation::folderList(const QVariant& reply, const Error& error, const QString& what,
                                     const std::function<bool(const QVariant&)>& readable) {
    if (error) {
        logFailure(QStringLiteral("failed fetching %1.").arg(what), error);
        return std::nullopt;
    }
    // A reply the sync cannot read must not empty the account.
    if (reply.typeId() != QMetaType::QVariantList) {
        logFailure(QStringLiteral("%1 reply is not a list.").arg(what), foldersError());
        return std::nullopt;
    }
    if (!readable)
        return reply.toList();
    syncreplies::ReadableItems list = syncreplies::readableItems(reply.toList(), readable);
    if (list.isUnreadable()) {
        logFailure(QStringLiteral("%1 reply holds items that cannot be read.").arg(what), foldersError());
        return std::nullopt;
    }
    skippedUnreadable(what, list.skipped);
    return std::move(list.items);
}

// Once cleared, the flag stays cleared until syncMain sets it at the start of a run;
// setFeedFolders reads it as well.
void FeedServiceSyncOperation::skippedUnreadable(const QString& what, qsizetype count) {
    // Skipped items would read as gone: the run deletes nothing.
    if (!skippedUnreadableMembers(what, count))
        m_listsWhole = false;
}

// True means nothing was skipped. This only logs, so a caller can note a gap in one list without
// marking the lists of the whole run as incomplete.
bool FeedServiceSyncOperation::skippedUnreadableMembers(const QString& what, qsizetype count) const {
    if (count == 0)
        return true;
    qWarning("%s%s: skipped items that cannot be read: %lld", qPrintable(logPrefix()), qPrintable(what),
             qint64(count));
    return false;
}

// Example: a feed is in folders A and B and the reply names B and C. With whole lists it ends up
// in B and C; with a gap anywhere it ends up in A, B and C, so folders are added but none is lost.
void FeedServiceSyncOperation::setFeedFolders(Feed* feed, const QSet<ManagedObject*>& folders, bool whole) const {
    const QList<ManagedObject*> had = feed->feedFolders();
    QSet<ManagedObject*> wanted = folders;
    // A folder left out may be one a skipped item named.
    if (!m_listsWhole || !whole)
        wanted.unite(QSet<ManagedObject*>(had.cbegin(), had.cend()));
    // Compared as sets, so a mere change of order does not touch the feed.
    if (QSet<ManagedObject*>(had.cbegin(), had.cend()) != wanted)
        feed->setFeedFolders(QList<ManagedObject*>(wanted.cbegin(), wanted.cend()));
}

Error FeedServiceSyncOperation::foldersError() {
    return Error::make(QStringLiteral("QVSyncOperationErrorDomain"), 0,
                       QStringLiteral("Unable to synchronize folders"));
}

Error FeedServiceSyncOperation::idsError() {
    return Error::make(QStringLiteral("QVSyncOperationErrorDomain"), 0,
                       QStringLiteral("Unable to synchronize stories"));
}

// Copies the text between addresses unchanged and redacts each address. The position kept in last
// is the end of the previous match, and what follows the final match is added after the loop, so a
// text without addresses comes back as it was.
QString FeedServiceSyncOperation::redactedError(const Error& error) {
    static const QRegularExpression address(QStringLiteral(R"([A-Za-z][A-Za-z0-9+.-]*://[^\s"'<>]+)"));
    QString text = error.debugDescription();
    QString out;
    qsizetype last = 0;
    for (auto it = address.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        out += QStringView(text).mid(last, match.capturedStart() - last);
        out += netlog::redactedURL(QUrl(match.captured()));
        last = match.capturedEnd();
    }
    out += QStringView(text).mid(last);
    return out;
}

QString FeedServiceSyncOperation::entryId(const QVariantMap& entry) const {
    return strings::safeStringValue(entry.value(QStringLiteral("id")));
}

// By default a new story is stored as read unless the unread pass brought it. One that is both
// unread and starred is still stored as unread, because syncMain runs the unread pass first and
// the starred pass then finds it in the store.
bool FeedServiceSyncOperation::newStoryArchived(const QVariantMap&, bool unread, bool) const {
    return !unread;
}

bool FeedServiceSyncOperation::newStoryFavorited(const QVariantMap&, bool, bool favorited) const {
    return favorited;
}

// An empty result means the entry does not state the flag, which differs from false. A missing
// key, a null, a map or a list gives it; other values are converted.
std::optional<bool> FeedServiceSyncOperation::ownFlag(const QVariantMap& entry, const QString& key) {
    const QVariant value = entry.value(key);
    if (!value.isValid() || value.isNull() || value.typeId() == QMetaType::QVariantMap ||
        value.typeId() == QMetaType::QVariantList)
        return std::nullopt;
    return FeedStory::boolValue(value);
}

void FeedServiceSyncOperation::log(const QString& message) const {
    QVDebug::logDebugMessage(QStringLiteral("%1%2"), logPrefix(), message);
}

// The run keeps its first error: later failures are logged but do not replace it, and after a
// cancellation none is recorded. Callers test hasError to decide whether to go on.
void FeedServiceSyncOperation::logFailure(const QString& what, const Error& error) {
    QVDebug::logDebugMessage(QStringLiteral("%1%2 Error: %3"), logPrefix(), what, redactedError(error));
    if (!isCancelled() && !hasError())
        setError(error);
}

void FeedServiceSyncOperation::syncMain() {
    if (!startServiceSync(endpointURL(), [this] { return prepare(); }))
        return;
    m_keepDate = Feed::calculateKeepDate();
    // The account is read on its context's queue; the copies of its id, date and flag can then be
    // used outside it.
    moc()->performAndWait([&] {
        m_accountID = account()->objectID();
        m_lastSync = account()->last_sync();
        m_keepIndexChangedToLonger = account()->isKeepIndexChangedToLonger();
    });
    collectPendingOfflineIds();
    saveContext();
    // Read before this run stores any story: new stories could carry later dates and would move
    // the start of the read window past reads not yet fetched.
    m_lastBookmarkUpdateDate = readLastBookmarkUpdateDate();

    m_listsWhole = true;
    // Tested again between the steps. The long condition further down relies on short-circuiting:
    // each fetch runs only when the one before it succeeded and the run was not stopped meanwhile.
    const auto stopped = [this] { return hasError() || checkIsCancelled(); };
    const bool synced = !stopped() && syncFoldersAndFeeds();
    // The folder step may have added or removed feeds, so the passes must build the feed index and
    // the folder cache afresh.
    resetFeedIndex();
    // After a failed request, not after a reply the run could not read (which changes nothing).
    if (!synced && hasError() && error() != foldersError() && unreadAfterFailedFolders() &&
        !checkIsCancelled()) {
        // The folder step's error stays the run's; the pass runs as if there were none.
        const Error foldersFailed = error();
        setError({});
        runIdPass(Pass::Unread, false);
        setError(foldersFailed);
    }
    if (!synced || stopped() || !fetchUnreadStories() || stopped() || !fetchStarredStories() || stopped()) {
        completeOperation();
        return;
    }
    m_fetchSinceDate = readWindowStart();
    log(QStringLiteral("fetching read stories..."));
    if (!fetchReadStories(m_fetchSinceDate) || stopped()) {
        completeOperation();
        return;
    }
    if (deletesDuplicatesPerFeed())
        deleteDuplicateStories();
    deleteObsoleteStories();
    if (stopped() || !syncAfterStories() || stopped()) {
        completeOperation();
        return;
    }
    // Reached only when the steps before it succeeded, so last_sync marks a complete run;
    // readWindowStart counts on that. The keep setting in force is stored beside it.
    moc()->performAndWait([&] {
        account()->setLast_sync(Clock::now());
        account()->setLast_sync_keep_index(Feed::daysKeepUnreadItems());
    });
    saveContext();
    completeOperation();
}

// Queued changes name their stories by bookmark_id. One set holds those ids, the other the same
// stories under the attribute the passes match by, so that it can be compared with the service's
// ids. When that attribute is bookmark_id itself, the two sets are equal and the store is not
// read.
void FeedServiceSyncOperation::collectPendingOfflineIds() {
    m_pendingOfflineIds.clear();
    moc()->performAndWait([&] {
        for (ManagedObject* o : account()->toMany(QStringLiteral("offlineOperations")))
            if (auto* operation = dynamic_cast<OfflineOperation*>(o); operation && !operation->isDeleted())
                m_pendingOfflineIds.insert(operation->bookmark_id());
    });
    m_pendingOfflineKeys = m_pendingOfflineIds;
    const QString key = storedIdKey();
    if (key == u"bookmark_id" || m_pendingOfflineIds.isEmpty())
        return;
    // The passes match stories by another attribute: the queued stories' values of it.
    m_pendingOfflineKeys.clear();
    FetchRequest request(FeedStory::EntityName);
    request.setPredicate(Predicate::parse(QStringLiteral("account == %@ AND bookmark_id IN %@"),
                                          {QVariant::fromValue(m_accountID), textList(m_pendingOfflineIds)}));
    Error error;
    moc()->readStoredRows(
        [&](BatchReader& reader) {
            for (const QVariantMap& row : reader.fetch(request, {key}, &error))
                m_pendingOfflineKeys.insert(row.value(key).toString());
            return !error;
        },
        &error);
}

// Newest first with a limit of one gives the latest date. When no story has a date the result is
// invalid, which readWindowStart allows for.
QDateTime FeedServiceSyncOperation::readLastBookmarkUpdateDate() {
    // One row from the store, never the account's stories as objects.
    FetchRequest request(Bookmark::EntityName);
    request.setPredicate(Predicate::parse(QStringLiteral("account == %@ AND date_updated != nil"),
                                          {QVariant::fromValue(m_accountID)}));
    request.setSortDescriptors({{QStringLiteral("date_updated"), false}});
    request.setFetchLimit(1);
    QDateTime latest;
    Error error;
    moc()->readStoredRows(
        [&](BatchReader& reader) {
            const QList<QVariantMap> rows = reader.fetch(request, {QStringLiteral("date_updated")}, &error);
            if (!rows.isEmpty())
                latest = rows.first().value(QStringLiteral("date_updated")).toDateTime();
            return !error;
        },
        &error);
    return latest;
}

// Example: with the last story 2 days old, the last sync 3 days ago and a keep date 30 days back,
// the window starts 3 days ago. Had the last sync been 10 days ago, it would start 7 days ago, the
// week's limit; with a keep date 1 day back it starts there, since older reads would not be kept.
QDateTime FeedServiceSyncOperation::readWindowStart() const {
    // A run that stored new stories and then failed moved the last story's date without fetching
    // the reads before it: the last good sync bounds the window too.
    QDateTime since = m_lastBookmarkUpdateDate;
    if (m_lastSync.isValid() && (!since.isValid() || m_lastSync < since))
        since = m_lastSync;
    if (!since.isValid() || (m_keepDate.isValid() && m_keepDate > since))
        since = m_keepDate;
    const QDateTime weekAgo = Clock::now().addSecs(-WeekSeconds);
    // A longer keep period asks for reads that earlier runs left out, so the last story and last
    // sync are ignored here. With a keep date 30 days back the window is the full 7 days, even if
    // the last sync was yesterday.
    if (m_keepIndexChangedToLonger)
        since = m_keepDate.isValid() && m_keepDate > weekAgo ? m_keepDate : weekAgo;
    else if (!since.isValid() || since < weekAgo)
        since = weekAgo;
    return since;
}

// One read of the store on first use fills the index, which then serves until resetFeedIndex. It
// sees saved feeds only, so a feed made in a context must be saved before it can be found. An
// empty or unknown remote id gives a null id.
ManagedObjectID FeedServiceSyncOperation::feedIdForRemoteId(const QString& remoteFeedId) {
    if (remoteFeedId.isEmpty())
        return {};
    if (!m_feedIndexRead) {
        m_feedIndexRead = true;
        m_feedIndex.clear();
        FetchRequest request(Feed::EntityName);
        request.setPredicate(Predicate::parse(QStringLiteral("account == %@"), {QVariant::fromValue(m_accountID)}));
        Error error;
        moc()->readStoredRows(
            [&](BatchReader& reader) {
                for (const QVariantMap& row : reader.fetch(request, {QStringLiteral("folder_id")}, &error))
                    m_feedIndex.insert(row.value(QStringLiteral("folder_id")).toString(),
                                       row.value(QStringLiteral("objectID")).value<ManagedObjectID>());
                return !error;
            },
            &error);
    }
    return m_feedIndex.value(remoteFeedId);
}

// Turns the indexed id into the object of the run's context, or null when the feed was deleted
// after the index was read. The object belongs to that context and should be used on its queue.
Feed* FeedServiceSyncOperation::feedForRemoteId(const QString& remoteFeedId) {
    const ManagedObjectID id = feedIdForRemoteId(remoteFeedId);
    if (id.isNull())
        return nullptr;
    Feed* feed = nullptr;
    moc()->performAndWait([&] { feed = dynamic_cast<Feed*>(moc()->existingObjectWithID(id)); });
    return feed;
}

// An empty list is cached too, both for a feed in no folder and for one that no longer exists. The
// ids are passed along with each new story row.
QList<ManagedObjectID> FeedServiceSyncOperation::foldersOfFeed(const ManagedObjectID& feed) {
    const auto known = m_feedFolders.constFind(feed);
    if (known != m_feedFolders.cend())
        return *known;
    QList<ManagedObjectID> folders;
    moc()->performAndWait([&] {
        if (auto* f = dynamic_cast<Feed*>(moc()->existingObjectWithID(feed)))
            for (ManagedObject* folder : f->feedFolders())
                folders.append(folder->objectID());
    });
    m_feedFolders.insert(feed, folders);
    return folders;
}

void FeedServiceSyncOperation::resetFeedIndex() {
    m_feedIndexRead = false;
    m_feedIndex.clear();
    m_feedFolders.clear();
}

// Puts the entries and their stored stories in the same order and walks both together, which sorts
// the entries into stored, new and passed over. New rows, flag changes and the removal of
// duplicates then go to the store as one batch. When that batch is not written, the counts in the
// result stay at zero.
FeedServiceSyncOperation::MergeResult FeedServiceSyncOperation::mergeEntries(const QVariantList& entries,
                                                                             const QDateTime& tillDate,
                                                                             bool unread, bool favorited) {
    MergeResult result;
    // Stored rows are read from the store: what this run made so far is written first.
    saveContext();
    struct Item {
        QString id;
        QVariantMap entry;
        QVariant raw;
    };
    QList<Item> items;
    items.reserve(entries.size());
    for (const QVariant& raw : entries) {
        const QVariantMap entry = raw.toMap();
        items.append({entryId(entry), entry, raw});
    }
    // The walk below needs code point order, which readStoredStories returns as well. Being
    // stable, the sort leaves the first of two equal ids in front, and that one survives: b, a, b
    // becomes a, b with the earlier b.
    std::stable_sort(items.begin(), items.end(),
                     [](const Item& a, const Item& b) { return textfold::compareCodePoints(a.id, b.id) < 0; });
    // The same id twice in one batch is one story.
    items.erase(std::unique(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.id == b.id; }),
                items.end());

    QStringList ids;
    for (const Item& item : std::as_const(items))
        if (!item.id.isEmpty())
            ids.append(item.id);
    QList<ManagedObjectID> duplicates;
    bool read = false;
    const QList<StoredStory> stored = readStoredStories(ids, &duplicates, &read);
    if (!read)
        return result;

    // New stories are made from the entries in a scratch context of their own, through the
    // service's mapping, and written as rows: neither they nor the stored ones become objects of
    // the sync's contexts.
    struct NewStory {
        QVariantMap values;
        ManagedObjectID feed;
    };
    QList<NewStory> made;
    // These point into items, which must not change until the mapping below is done.
    QList<const Item*> toMap; // the entry of each new story
    FlagChanges flags;
    ManagedObjectContext scratch(ManagedObjectContext::ConcurrencyType::PrivateQueue);
    scratch.setPersistentStoreCoordinator(moc()->persistentStoreCoordinator());
    // The index into the stored stories only moves forward. With a and c stored and entries a, b,
    // c: a matches, b meets c and is new, and c then matches. If the two orders differed, a stored
    // story could be passed by and inserted again.
    qsizetype s = 0;
    for (const Item& item : std::as_const(items)) {
        while (s < stored.size() && textfold::compareCodePoints(stored[s].id, item.id) < 0)
            ++s;
        if (s < stored.size() && stored[s].id == item.id) {
            const StoredStory& story = stored[s];
            result.ids.append(item.id);
            result.storedIds.append(item.id);
            if (m_pendingOfflineKeys.contains(item.id))
                continue; // its queued change decides
            // The entry's own state where the service keeps it with the entry; else the pass
            // only raises the flag it is about.
            const std::optional<bool> archived = storedStoryArchived(item.entry);
            // A state given by the entry is written when it differs from the stored one, in either
            // direction. Without one, value_or picks the unread list: the unread pass turns an
            // archived story unread and leaves one that is already unread alone.
            if (archived ? *archived != story.archived : unread && story.archived)
                (archived.value_or(false) ? flags.read : flags.unread).append(story.objectID);
            const std::optional<bool> starred = storedStoryFavorited(item.entry);
            // The star works the same way with true as the fallback, since without a state of its
            // own an entry can only gain a star here.
            if (starred ? *starred != story.favorited : favorited && !story.favorited)
                (starred.value_or(true) ? flags.starred : flags.unstarred).append(story.objectID);
            continue;
        }
        const ManagedObjectID feed = feedIdForRemoteId(entryFeedId(item.entry));
        const QDateTime date = entryDate(item.entry);
        // Entries of a feed that is not in the account are dropped before their date is looked at,
        // so they do not set metOlder.
        if (feed.isNull())
            continue;
        // Only new stories are held to the date limit; stored ones were dealt with above whatever
        // their age. An entry dated exactly at tillDate, or without a valid date, counts as older.
        // An invalid tillDate, as the id passes give, sets no limit.
        if (tillDate.isValid() && !(date.isValid() && date > tillDate)) {
            result.metOlder = true;
            continue;
        }
        if (!isValidEntry(item.raw) || item.id.isEmpty()) {
            log(QStringLiteral("validation failed for story: %1").arg(describeEntry(item.raw)));
            continue;
        }
        made.append({{}, feed});
        toMap.append(&item);
        result.ids.append(item.id);
    }
    scratch.performAndWait([&] {
        for (qsizetype i = 0; i < made.size(); ++i) {
            const Item& item = *toMap[i];
            auto* story = scratch.insertNewObject<FeedStory>(FeedStory::EntityName);
            mapEntry(story, item.entry, entryDate(item.entry));
            QVariantMap& values = made[i].values;
            // Only attributes are copied. Relationships would lead to objects of the scratch
            // context; the account, feed and folders are given to insertRows as ids instead.
            const QVariantMap changed = story->changedValues();
            for (auto it = changed.cbegin(); it != changed.cend(); ++it) {
                const EntityDescription::Property* property = story->entity()->property(it.key());
                if (property && !property->isRelationship)
                    values.insert(it.key(), it.value());
            }
            // HTML is kept in Content rows, so it is taken through the story's accessor and not
            // expected among the changed attributes. The two flags follow the copy so that they
            // replace whatever the mapping set.
            values.insert(QStringLiteral("html"), story->html());
            values.insert(QStringLiteral("is_archived"), newStoryArchived(item.entry, unread, favorited));
            values.insert(QStringLiteral("is_favorited"), newStoryFavorited(item.entry, unread, favorited));
            // The values are copied out by now, so the object can go; the rows are written from
            // the copies.
            scratch.deleteObject(story);
            log(QStringLiteral("insert story: %1").arg(values.value(QStringLiteral("title")).toString()));
        }
    });

    QList<NewStory> written = made;
    // One turn is enough unless a feed was deleted after the index was read. Then the precondition
    // refuses the batch, that feed's stories are taken out and the rest is tried again. The
    // missing feeds come from the stories just tried, so each retry has fewer of them and the loop
    // ends.
    for (;;) {
        BatchRequest batch;
        QSet<ManagedObjectID> feeds;
        for (const NewStory& story : std::as_const(written)) {
            FeedStory::insertRows(batch, moc(), story.values, {m_accountID, story.feed, foldersOfFeed(story.feed)});
            feeds.insert(story.feed);
        }
        addFlagsAndDuplicates(batch, flags, duplicates);
        if (batch.isEmpty())
            break;
        QSet<ManagedObjectID> gone;
        batch.precondition = feedsStillStored(*this, feeds.values(), gone);
        Error error;
        if (moc()->executeBatchRequest(batch, nullptr, &error)) {
            result.inserted = int(written.size());
            result.updated = changedCount(flags);
            announceAccountUpdated();
            break;
        }
        if (error)
            logFailure(QStringLiteral("failed storing stories."), error);
        if (error || gone.isEmpty())
            return result; // failed or cancelled
        written.removeIf([&](const NewStory& story) { return gone.contains(story.feed); });
    }

    // Only stories that were written are looked at; those dropped with their feed are no longer in
    // the list. The starred and read passes download no images here.
    if (unread) {
        bool cacheImages = false;
        moc()->performAndWait(
            [&] { cacheImages = account()->preferences()->valueForKey(QStringLiteral("cacheImages")).toBool(); });
        // Looking for images in every story costs about what storing it does: only when kept.
        const BookmarkImageCache cache(Bookmark::imagesDirectory());
        if (cacheImages)
            for (const NewStory& story : std::as_const(written))
                if (const QString html = story.values.value(QStringLiteral("html")).toString();
                    !html.isEmpty())
                    BookmarkImageCache::downloadImages(cache.parseImages(html), true, {});
    }
    return result;
}

// Reports false through ok only after a failed read, which is also recorded as the run's error. An
// empty id list succeeds without reading. The result has each id once and is in code point order,
// as mergeEntries needs.
QList<FeedServiceSyncOperation::StoredStory>
FeedServiceSyncOperation::readStoredStories(const QStringList& ids, QList<ManagedObjectID>* duplicates, bool* ok) {
    QList<StoredStory> stored;
    *ok = true;
    if (ids.isEmpty())
        return stored;
    FetchRequest request(FeedStory::EntityName);
    const QString key = storedIdKey();
    request.setPredicate(Predicate::parse(QStringLiteral("account == %@ AND %K IN %@"),
                                          {QVariant::fromValue(m_accountID), key, textList(ids)}));
    // Sorting by id puts the copies of a story next to each other, which the comparison with the
    // last story kept relies on.
    request.setSortDescriptors({{key, true}});
    Error error;
    QList<QVariantMap> rows;
    const bool read = moc()->readStoredRows(
        [&](BatchReader& reader) {
            rows = reader.fetch(request, {key, QStringLiteral("is_archived"), QStringLiteral("is_favorited")},
                                &error);
            return !error;
        },
        &error);
    if (!read || error) {
        logFailure(QStringLiteral("failed reading stored stories."), error);
        *ok = false;
        return {};
    }
    stored.reserve(rows.size());
    for (const QVariantMap& row : std::as_const(rows)) {
        StoredStory story{row.value(key).toString(),
                          row.value(QStringLiteral("objectID")).value<ManagedObjectID>(),
                          row.value(QStringLiteral("is_archived")).toBool(),
                          row.value(QStringLiteral("is_favorited")).toBool()};
        // For rows a, a, b the first a and b are kept and the second a is listed for removal. The
        // flags play no part in which copy stays.
        if (!stored.isEmpty() && stored.last().id == story.id) {
            duplicates->append(story.objectID); // a story stored twice keeps one copy
            continue;
        }
        stored.append(story);
    }
    // The store's order may differ from code points for non-ASCII ids: the walk needs one order.
    std::stable_sort(stored.begin(), stored.end(),
                     [](const StoredStory& a, const StoredStory& b) { return textfold::compareCodePoints(a.id, b.id) < 0; });
    return stored;
}

// Empty lists add nothing, so a batch without work stays empty and the callers can skip the write.
// Stories are grouped by flag and value, which takes one update for each group however many
// stories it holds.
void FeedServiceSyncOperation::addFlagsAndDuplicates(BatchRequest& batch, const FlagChanges& flags,
                                                     const QList<ManagedObjectID>& duplicates) {
    const auto set = [&batch](const QList<ManagedObjectID>& stories, const QString& key, bool value) {
        if (!stories.isEmpty())
            batch.update({FeedStory::EntityName, nullptr, stories, {{key, value}}});
    };
    set(flags.unread, QStringLiteral("is_archived"), false);
    set(flags.read, QStringLiteral("is_archived"), true);
    set(flags.starred, QStringLiteral("is_favorited"), true);
    set(flags.unstarred, QStringLiteral("is_favorited"), false);
    if (!duplicates.isEmpty())
        batch.remove({FetchRequest(), duplicates});
}

// Counts stories, not changes: with stories 1 and 2 turned unread and 2 and 3 starred, the union
// gives 3.
int FeedServiceSyncOperation::changedCount(const FlagChanges& flags) {
    QSet<ManagedObjectID> changed;
    for (const QList<ManagedObjectID>* stories :
         {&flags.unread, &flags.read, &flags.starred, &flags.unstarred})
        changed.unite(QSet<ManagedObjectID>(stories->cbegin(), stories->cend()));
    return int(changed.size());
}

// Gives 0 when there is nothing to do, but also when the write failed or was cancelled, so
// runIdPass asks hasError afterwards. Removed duplicates are announced but not counted.
int FeedServiceSyncOperation::writeFlags(const FlagChanges& flags, const QList<ManagedObjectID>& duplicates) {
    BatchRequest batch;
    addFlagsAndDuplicates(batch, flags, duplicates);
    if (batch.isEmpty())
        return 0;
    batch.precondition = [this](BatchReader&) { return !isCancelled(); };
    Error error;
    if (!moc()->executeBatchRequest(batch, nullptr, &error)) {
        if (error)
            logFailure(QStringLiteral("failed updating stored stories."), error);
        return 0;
    }
    announceAccountUpdated();
    return changedCount(flags);
}

bool FeedServiceSyncOperation::fetchUnreadStories() {
    return runIdPass(Pass::Unread);
}

bool FeedServiceSyncOperation::fetchStarredStories() {
    return runIdPass(Pass::Starred);
}

// Brings one flag in line with the service's id list in three steps: sets it on listed stories
// already stored, fetches and stores the listed ones that are missing, then clears it on stories
// the list leaves out. The last step takes absence for an answer, so it may run only after a
// readable list and a complete fetch.
bool FeedServiceSyncOperation::runIdPass(Pass pass, bool markTheRest) {
    const bool unread = pass == Pass::Unread;
    log(unread ? QStringLiteral("fetching unread stories...") : QStringLiteral("fetching starred stories..."));
    // The stored stories are read from the store: what the run holds unsaved goes there first.
    saveContext();
    const std::optional<QVariantList> reply = unread ? fetchUnreadIds() : fetchStarredIds();
    if (!reply)
        return !hasError(); // not a list: nothing marked, the run goes on
    // An item that is no id would leave its story out of the list, and so marked.
    if (!syncreplies::everyItemReadable(*reply, syncreplies::isId)) {
        logFailure(unread ? QStringLiteral("unread ids reply holds items that cannot be read.")
                          : QStringLiteral("starred ids reply holds items that cannot be read."),
                   idsError());
        return false;
    }
    QStringList remoteIds;
    remoteIds.reserve(reply->size());
    for (const QVariant& id : *reply) {
        const QString text = strings::safeStringValue(id);
        if (!text.isNull())
            remoteIds.append(text);
    }
    // Stored ones: one read of the store; only those whose flag changes are written, and none
    // whose offline change is still queued.
    QList<ManagedObjectID> duplicates, flagged;
    bool read = false;
    const QList<StoredStory> stored = readStoredStories(remoteIds, &duplicates, &read);
    if (!read)
        return false;
    // Stories that already have the flag are not collected, so an unchanged list writes no flags.
    QSet<QString> storedIds;
    for (const StoredStory& story : stored) {
        storedIds.insert(story.id);
        if (!m_pendingOfflineKeys.contains(story.id) && (unread ? story.archived : !story.favorited))
            flagged.append(story.objectID);
    }
    // The lists are given by position: unread comes first and starred third. Reordering the fields
    // of FlagChanges would write the wrong flag without a compile error.
    writeFlags(unread ? FlagChanges{flagged} : FlagChanges{{}, {}, flagged}, duplicates);
    if (hasError())
        return false;
    // With ids 1, 2, 2, 3 listed and 1 stored, this leaves 2 and 3 to fetch.
    QStringList missing;
    for (const QString& id : std::as_const(remoteIds))
        if (!storedIds.contains(id)) {
            storedIds.insert(id); // an id listed twice is fetched once
            missing.append(id);
        }
    saveContext();
    if (checkIsCancelled())
        return false;

    // An incomplete fetch ends the pass before anything is cleared. With markTheRest off the pass
    // also stops here and gives false even when the merge went well; syncMain does not use the
    // result in that case.
    if (!fetchAndMergeEntries(missing, {}, unread, !unread) || !markTheRest)
        return false;

    // The whole list went through: every other story takes the service's state, but for those whose
    // offline change is still queued.
    log(unread ? QStringLiteral("mark read stories...") : QStringLiteral("mark unstarred stories..."));
    BatchRequest batch;
    const QString flag = unread ? QStringLiteral("is_archived") : QStringLiteral("is_favorited");
    // For the unread pass this reads: is_archived is false and the id is not listed, so set it to
    // true. For the starred pass: is_favorited is true and the id is not listed, so set it to
    // false. Both values come from the one unread variable. A valid but empty list therefore
    // clears the flag on every story without a queued change.
    batch.update({FeedStory::EntityName,
                  Predicate::parse(QStringLiteral("account == %@ AND %K == %@ AND !(%K IN %@) AND "
                                                  "!(bookmark_id IN %@)"),
                                   {QVariant::fromValue(m_accountID), flag, QVariant(!unread), storedIdKey(),
                                    textList(remoteIds), textList(m_pendingOfflineIds)}),
                  {},
                  {{flag, unread}}});
    batch.precondition = [this](BatchReader&) { return !isCancelled(); };
    BatchResult done;
    Error error;
    if (!moc()->executeBatchRequest(batch, &done, &error)) {
        if (error)
            logFailure(unread ? QStringLiteral("failed marking read stories.")
                              : QStringLiteral("failed marking unstarred stories."),
                       error);
        return false;
    }
    if (!done.updated.isEmpty())
        announceAccountUpdated();
    return true;
}

bool FeedServiceSyncOperation::fetchAndMergeEntries(const QStringList& missing, const QDateTime& tillDate, bool unread,
                                                    bool favorited) {
    // At least 1, since a step of 0 would never get past the first id.
    const int chunk = qMax(1, entriesChunkSize());
    QVariantList pending;
    // With a chunk of 100 and 250 missing ids, the requests carry 100, 100 and 50 ids; in the
    // third, 200 + 100 passes 250 and marks it as the last. With nothing missing the loop is
    // skipped and the result is true, so the pass can go on to clear the flag.
    for (qsizetype start = 0; start < missing.size(); start += chunk) {
        QVariantList ids;
        for (qsizetype i = start; i < qMin(missing.size(), start + chunk); ++i)
            ids.append(missing[i]);
        const std::optional<QVariantList> entries = fetchEntriesWithIds(ids);
        if (!entries || hasError())
            return false;
        // Entries gather over several requests so that the store is written less often than the
        // service is asked. If a later request fails, those not yet merged are dropped; they are
        // still not stored, so they count as missing when next listed.
        pending += *entries;
        const bool last = start + chunk >= missing.size();
        if (pending.size() >= MergeBatchSize || last) {
            mergeEntries(pending, tillDate, unread, favorited);
            pending.clear();
            saveContext();
            if (hasError())
                return false;
        }
        if (checkIsCancelled())
            return false;
    }
    return true;
}

void FeedServiceSyncOperation::deleteObsoleteStories() {
    log(QStringLiteral("deleting obsolete stories..."));
    saveContext();
    // The scope is the whole account. Stories with a queued offline change are spared, as that
    // change may still star them or mark them unread.
    const QList<ManagedObjectID> deleted =
        deleteObsoleteStories(*this, {m_keepDate,
                                      QStringLiteral("account == %@"),
                                      {QVariant::fromValue(m_accountID)},
                                      QStringList(m_pendingOfflineIds.begin(), m_pendingOfflineIds.end()),
                                      logPrefix()});
    if (!deleted.isEmpty())
        announceAccountUpdated();
}

void FeedServiceSyncOperation::deleteDuplicateStories() {
    log(QStringLiteral("deleting duplicate stories..."));
    saveContext();
    // One read of the account's stories without making objects of them.
    const QString key = storedIdKey();
    FetchRequest request(FeedStory::EntityName);
    request.setPredicate(
        Predicate::parse(QStringLiteral("account == %@"), {QVariant::fromValue(m_accountID)}));
    // The feed is read along because a copy counts as a duplicate only within one feed; the same
    // id in two feeds is left alone.
    const QStringList keys{key, QStringLiteral("feed"), QStringLiteral("is_archived"),
                           QStringLiteral("is_favorited")};
    QList<QVariantMap> rows;
    Error error;
    const bool read = moc()->readStoredRows(
        [&](BatchReader& reader) {
            rows = reader.fetch(request, keys, &error);
            return !error;
        },
        &error);
    if (!read || error) {
        logFailure(QStringLiteral("failed reading stored stories."), error);
        return;
    }
    // The copy kept: starred first, then unread.
    const auto rank = [](const QVariantMap& row) {
        // Starred and unread gives 3, starred and read 2, unread alone 1, read alone 0.
        return (row.value(QStringLiteral("is_favorited")).toBool() ? 2 : 0) +
               (row.value(QStringLiteral("is_archived")).toBool() ? 0 : 1);
    };
    // Maps each feed and story id to the index of the row kept so far.
    QHash<QPair<ManagedObjectID, QString>, qsizetype> kept;
    QList<ManagedObjectID> duplicates;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const QString id = rows[i].value(key).toString();
        if (id.isEmpty())
            continue;
        const auto place = qMakePair(rows[i].value(QStringLiteral("feed")).value<ManagedObjectID>(), id);
        const auto found = kept.find(place);
        if (found == kept.end()) {
            kept.insert(place, i);
            continue;
        }
        // The later row goes unless it ranks higher; on a tie the earlier one stays. If row 0 is
        // read (0) and row 4 is starred (2), the swap leaves 4 as the kept index and 0 as the one
        // to drop.
        qsizetype drop = i;
        if (rank(rows[i]) > rank(rows[*found]))
            std::swap(drop, *found);
        duplicates.append(rows[drop].value(QStringLiteral("objectID")).value<ManagedObjectID>());
    }
    if (!duplicates.isEmpty())
        writeFlags({}, duplicates);
}

// Works in two steps: a read finds candidates and their HTML, then a batch deletes those that
// still qualify. The HTML has to be read first, because once the stories are gone their image
// names could no longer be looked up. It gives the ids actually deleted, or none after a failure
// or cancellation.
QList<ManagedObjectID> FeedServiceSyncOperation::deleteObsoleteStories(SyncOperation& operation,
                                                                       const ObsoleteStories& what) {
    ManagedObjectContext* moc = operation.moc();
    // A first look for old stories, which most runs find none of, and their HTML: their cached images
    // go with them.
    QHash<ManagedObjectID, QString> htmlOfStory;
    QList<ManagedObjectID> found;
    Error error;
    const bool read = moc->readStoredRows(
        [&](BatchReader& reader) {
            FetchRequest stories(FeedStory::EntityName);
            stories.setPredicate(obsoleteStories(what, selectedStoriesOf(operation), what.scope, what.scopeArguments));
            for (const QVariantMap& row : reader.fetch(stories, {}, &error))
                found.append(row.value(QStringLiteral("objectID")).value<ManagedObjectID>());
            // With no candidates the Content rows need not be read; that is a successful read, not
            // an error.
            if (error || found.isEmpty())
                return !error;
            FetchRequest contents(Content::EntityName);
            contents.setPredicate(Predicate::parse(QStringLiteral("bookmark IN %@"), {idListArgument(found)}));
            for (const QVariantMap& row :
                 reader.fetch(contents, {QStringLiteral("bookmark"), QStringLiteral("html")}, &error))
                htmlOfStory.insert(row.value(QStringLiteral("bookmark")).value<ManagedObjectID>(),
                                   row.value(QStringLiteral("html")).toString());
            return !error;
        },
        &error);
    if (!read || error) {
        qWarning("%sold stories could not be read:\n%s", qPrintable(what.logPrefix),
                 qPrintable(error.debugDescription()));
        return {};
    }
    if (found.isEmpty())
        return {};
    // The predicate runs in the store when the delete does, so a story starred or marked unread by
    // then is kept; the selection is the window's at this point. Only stories found above go.
    BatchRequest batch;
    // The conditions are repeated with the candidates as the scope, which also keeps stories that
    // became old enough only after the first look, and whose HTML was not read, out of the delete.
    FetchRequest request(FeedStory::EntityName);
    request.setPredicate(obsoleteStories(what, selectedStoriesOf(operation), QStringLiteral("SELF IN %@"),
                                         {idListArgument(found)}));
    batch.remove({request, {}});
    batch.precondition = [&operation](BatchReader&) { return !operation.isCancelled(); };
    BatchResult result;
    if (!moc->executeBatchRequest(batch, &result, &error)) {
        if (error)
            qWarning("Failed to save the removal of old stories:\n%s", qPrintable(error.debugDescription()));
        return {};
    }
    // Goes by what was deleted, not by what was found, so a story spared at the last moment does
    // not offer its images for removal. It runs after the delete, so that the deleted stories no
    // longer count as users of an image.
    QStringList htmls;
    for (const ManagedObjectID& id : std::as_const(result.deleted))
        if (const auto html = htmlOfStory.constFind(id); html != htmlOfStory.cend() && !html->isEmpty())
            htmls.append(*html);
    releaseImagesOfDeletedStories(moc, htmls);
    return result.deleted;
}
