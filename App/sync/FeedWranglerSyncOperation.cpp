/*
 * Brings one account's feeds, stream folders and stories in line with the service, through one
 * cached client and one managed object context. The subscriptions are stored before the streams
 * are read, because a stream's members are looked up among the stored feeds. The id, entry and
 * read-story fetches and the small entry methods are overrides that plug into
 * FeedServiceSyncOperation. Search folders are filled by fetchStreamItems, which can link only
 * stories already in the store and so has to follow them. Feed and folder objects are changed
 * inside performAndWait, while the requests to the service run outside it.
 */
#include "FeedWranglerSyncOperation.h"

#include "Account.h"
#include "BatchRequest.h"
#include "Feed.h"
#include "FeedFolder.h"
#include "FeedStory.h"
#include "KeyValueCoding.h"
#include "ManagedObjectContext.h"
#include "QVFeedWranglerClient.h"
#include "Service.h"
#include "StringHelpers.h"
#include "SyncReplies.h"

#include <QSet>
#include <QTimeZone>

namespace {

// A reply that is no map, lacks the key or holds another type there gives an empty list with
// isList false. An empty list sent by the service gives the same result with isList true, so a
// caller that must tell "none" from "unknown" has to pass isList.
QVariantList listOf(const QVariant& reply, const QString& key, bool* isList = nullptr) {
    const QVariant value = reply.toMap().value(key);
    const bool list = value.typeId() == QMetaType::QVariantList;
    if (isList)
        *isList = list;
    return list ? value.toList() : QVariantList();
}

// Packs the ids into one QVariant holding a list, so that they fill a single %@ of an IN
// predicate.
QVariant textList(const QStringList& texts) {
    QVariantList out;
    out.reserve(texts.size());
    for (const QString& text : texts)
        out.append(text);
    return out;
}

// Gives exactly one text per item, in the order of the reply, even for an item whose id cannot be
// read.
QStringList itemIds(const QVariantList& items) {
    QStringList ids;
    ids.reserve(items.size());
    for (const QVariant& item : items)
        ids.append(strings::safeStringValue(item.toMap().value(QStringLiteral("feed_item_id"))));
    return ids;
}

// Goes through text, so a number and a numeric string are read alike. Fractions are cut off:
// 1700000000.9 becomes 1700000000 seconds, in UTC. Text that is no number gives an invalid
// QDateTime, which callers test with isValid().
QDateTime secondsSince1970(const QVariant& value) {
    const QString text = strings::safeStringValue(value);
    bool ok = false;
    const double seconds = text.toDouble(&ok);
    return ok ? QDateTime::fromSecsSinceEpoch(qint64(seconds), QTimeZone::utc()) : QDateTime();
}

} // namespace

// The folder's to-many holds exactly the objects wanted afterwards; only those that differ are
// touched.
void FeedWranglerSyncOperation::setMembers(ManagedObject* folder, const QString& key,
                                           const QSet<ManagedObjectID>& wanted) {
    // The current ids are copied before anything changes, so removing members does not disturb the
    // loop. With members {1, 2, 3} and wanted {2, 3, 4}, 1 is removed, 4 is added, and 2 and 3 are
    // left alone; equal sets leave the folder unmodified. An id for which the context returns no
    // object is skipped.
    const QSet<ManagedObjectID> current = folder->toManyIDs(key);
    for (const ManagedObjectID& id : current)
        if (!wanted.contains(id))
            if (ManagedObject* member = moc()->objectWithID(id))
                folder->removeFromMany(key, member);
    for (const ManagedObjectID& id : wanted)
        if (!current.contains(id))
            if (ManagedObject* member = moc()->objectWithID(id))
                folder->addToMany(key, member);
}

QUrl FeedWranglerSyncOperation::endpointURL() const {
    return QVFeedWranglerClient::defaultBaseURL();
}

// Looks the client up in the context's queue on first use and keeps the raw pointer. The result is
// null when the account gives no client or one of another type, and the lookup is then tried again
// at the next call. syncFoldersAndFeeds tests for null; the fetch methods dereference the result
// directly, so they count on that step having succeeded.
QVFeedWranglerClient* FeedWranglerSyncOperation::client() {
    if (!m_client)
        moc()->performAndWait([&] { m_client = dynamic_cast<QVFeedWranglerClient*>(account()->apiClient()); });
    return m_client;
}

QString FeedWranglerSyncOperation::entryId(const QVariantMap& entry) const {
    return strings::safeStringValue(entry.value(QStringLiteral("feed_item_id")));
}

QString FeedWranglerSyncOperation::entryFeedId(const QVariantMap& entry) const {
    return strings::safeStringValue(entry.value(QStringLiteral("feed_id")));
}

QDateTime FeedWranglerSyncOperation::entryDate(const QVariantMap& entry) const {
    return secondsSince1970(entry.value(QStringLiteral("published_at")));
}

bool FeedWranglerSyncOperation::newStoryArchived(const QVariantMap& entry, bool unread,
                                                 bool favorited) const {
    // The item's own flag decides when ownFlag finds one; otherwise the base class decides from
    // the id lists.
    return ownFlag(entry, QStringLiteral("read"))
        .value_or(FeedServiceSyncOperation::newStoryArchived(entry, unread, favorited));
}

bool FeedWranglerSyncOperation::newStoryFavorited(const QVariantMap& entry, bool unread,
                                                  bool favorited) const {
    // Same rule as for the read flag: the base class's answer serves only when the item carries no
    // starred flag.
    return ownFlag(entry, QStringLiteral("starred"))
        .value_or(FeedServiceSyncOperation::newStoryFavorited(entry, unread, favorited));
}

bool FeedWranglerSyncOperation::isValidEntry(const QVariant& entry) const {
    return FeedStory::isValidForFeedWranglerMapping(entry);
}

void FeedWranglerSyncOperation::mapEntry(FeedStory* story, const QVariantMap& entry, const QDateTime& date) const {
    story->mapFromFeedWranglerDictionary(entry, date);
}

// Folders and feeds.

bool FeedWranglerSyncOperation::syncFoldersAndFeeds() {
    if (!client()) {
        logFailure(QStringLiteral("no client for the account."),
                   Error::make(Service::ErrorDomain, 0,
                               QStringLiteral("Failed to fetch subscriptions"),
                               QStringLiteral("The account's access token could not be read.")));
        return false;
    }
    // The order matters: fetchListOfStreams resolves members against the feeds that
    // fetchSubscriptions has just stored, and a feed not stored yet would be left out of its
    // folder. Cancellation is checked after each request, so a cancelled run does not go on to the
    // next step.
    if (!fetchSubscriptions() || checkIsCancelled() || !fetchListOfStreams() || checkIsCancelled())
        return false;
    saveContext();
    return true;
}

bool FeedWranglerSyncOperation::fetchSubscriptions() {
    log(QStringLiteral("fetching subscriptions..."));
    Error error;
    const QVariant reply = client()->getFeeds(&error);
    if (error) {
        logFailure(QStringLiteral("failed fetching feeds."), error);
        return false;
    }
    bool isList = false;
    const QVariantList feeds = listOf(reply, QStringLiteral("feeds"), &isList);
    // Without a list nothing is known about the feeds: none is touched.
    if (!isList)
        return true;
    // The request's error was dealt with above, so folderList gets an empty one and only has to
    // judge the items. An entry without a usable feed_id is not readable and does not reach
    // processFeeds.
    const std::optional<QVariantList> readable =
        folderList(feeds, {}, QStringLiteral("feeds"), [](const QVariant& feed) {
            return syncreplies::isObjectWithId(feed, QStringLiteral("feed_id"));
        });
    if (!readable)
        return false;
    processFeeds(*readable);
    saveContext();
    return true;
}

// Each listed feed is taken out of the local list as it is matched, so what remains at the end are
// the feeds the service did not name. With 10, 20 and 30 stored and 20 and 40 listed, 20 is
// updated, 40 is inserted, and 10 and 30 are deleted.
void FeedWranglerSyncOperation::processFeeds(const QVariantList& feeds) {
    log(QStringLiteral("processing feeds..."));
    moc()->performAndWait([&] {
        FetchRequest request(Feed::EntityName);
        // Objects of derived entities stay out. They would otherwise be cast to Feed below, and
        // deleted as unlisted.
        request.setIncludesSubentities(false);
        request.setPredicate(Predicate::parse(QStringLiteral("account == %@"), {kvc::wrap(account())}));
        QList<ManagedObject*> local = moc()->executeFetchRequest(request);
        QSet<QString> listed;
        for (const QVariant& value : feeds) {
            const QVariantMap remote = value.toMap();
            const QString feedId = strings::safeStringValue(remote.value(QStringLiteral("feed_id")));
            // A feed listed twice is one feed: its first listing counts.
            if (feedId.isEmpty() || !syncreplies::firstListing(listed, feedId))
                continue;
            Feed* feed = nullptr;
            for (qsizetype i = 0; i < local.size(); ++i) {
                // A feed keeps the service's feed id in folder_id. That is the key for matching
                // here and for resolving stream members later.
                if (static_cast<Feed*>(local[i])->folder_id() == feedId) {
                    feed = static_cast<Feed*>(local.takeAt(i));
                    break;
                }
            }
            if (!feed) {
                feed = moc()->insertNewObject<Feed>(Feed::EntityName);
                feed->setFolder_id(feedId);
                feed->setToOne(QStringLiteral("account"), account());
            }
            const QDateTime updated = secondsSince1970(remote.value(QStringLiteral("last_updated_on_time")));
            const QString title = strings::safeStringValue(remote.value(QStringLiteral("title"))).trimmed();
            // A site_url that is a string is used as it is. Any other type, such as a JSON null or
            // a missing key, falls back to the feed's own address.
            const QVariant site = remote.value(QStringLiteral("site_url"));
            const QString link = site.typeId() == QMetaType::QString
                                     ? site.toString()
                                     : strings::safeStringValue(remote.value(QStringLiteral("feed_url")));
            // Each setter runs only on a real difference, so a feed that did not change is not
            // marked as modified.
            if (feed->title() != title)
                feed->setTitle(title);
            if (feed->feed_link() != link)
                feed->setFeed_link(link);
            if (feed->date_updated() != updated)
                feed->setDate_updated(updated);
            log(QStringLiteral("processing feed: %1").arg(title));
        }
        // Deleting needs a complete list. If listsWhole() says otherwise, a feed missing from it
        // may still be subscribed, so the leftovers stay.
        if (!listsWhole())
            return;
        for (ManagedObject* gone : std::as_const(local))
            if (!gone->isDeleted())
                moc()->deleteObject(gone);
    });
}

bool FeedWranglerSyncOperation::fetchListOfStreams() {
    log(QStringLiteral("fetching smart streams..."));
    Error error;
    // The error is not tested here but handed to folderList together with the list; a nullopt from
    // it ends the step before any folder is touched.
    const QVariant reply = client()->getListOfStreams(&error);
    // Streams that come as no list cannot tell which folders went: none is deleted.
    const std::optional<QVariantList> streams =
        folderList(reply.toMap().value(QStringLiteral("streams")), error, QStringLiteral("list of streams"),
                   [](const QVariant& stream) {
                       return syncreplies::isObjectWithId(stream, QStringLiteral("stream_id"));
                   });
    if (!streams)
        return false;
    moc()->performAndWait([&] {
        // The stream folders and the feeds, read once for all streams.
        FetchRequest folderRequest(FeedFolder::EntityName);
        folderRequest.setIncludesSubentities(false);
        folderRequest.setRelationshipKeyPathsForPrefetching({QStringLiteral("feeds")});
        // Stream folders are recognised by having an ext_id, which holds the stream id. A folder
        // without one is not loaded, so it can be neither matched nor deleted here.
        folderRequest.setPredicate(
            Predicate::parse(QStringLiteral("account == %@ AND ext_id != nil"), {kvc::wrap(account())}));
        QHash<QString, FeedFolder*> folders;
        for (ManagedObject* o : moc()->executeFetchRequest(folderRequest))
            folders.insert(static_cast<FeedFolder*>(o)->ext_id(), static_cast<FeedFolder*>(o));
        FetchRequest feedRequest(Feed::EntityName);
        feedRequest.setIncludesSubentities(false);
        feedRequest.setPredicate(Predicate::parse(QStringLiteral("account == %@"), {kvc::wrap(account())}));
        // Ids are kept instead of objects, since membership is compared by object id in
        // setMembers.
        QHash<QString, ManagedObjectID> feeds;
        for (ManagedObject* o : moc()->executeFetchRequest(feedRequest))
            feeds.insert(static_cast<Feed*>(o)->folder_id(), o->objectID());

        for (const QVariant& value : *streams) {
            const QVariantMap stream = value.toMap();
            const QString streamId = strings::safeStringValue(stream.value(QStringLiteral("stream_id")));
            if (streamId.isEmpty())
                continue;
            const QString searchTerm = strings::safeStringValue(stream.value(QStringLiteral("search_term")));
            // Taking the folder out of the hash marks it as still in use: whatever is left after
            // the loop belongs to no listed stream.
            FeedFolder* folder = folders.take(streamId);
            // A stream that changed kind starts afresh as a new folder.
            const QString kind = searchTerm.isEmpty() ? FeedStreamFolderId : SearchStreamFolderId;
            // For a stream folder folder_id holds the kind, not a service id. Say stream 7 was
            // stored as "feed-folder" and now has a search term: its feeds are detached, the
            // folder is deleted, and the null pointer makes mapStream create a "smart-stream"
            // folder for 7. Keeping the old folder would leave feeds in one meant to hold stories.
            if (folder && folder->folder_id() != kind) {
                if (folder->folder_id() == FeedStreamFolderId)
                    folder->setToMany(QStringLiteral("feeds"), {});
                moc()->deleteObject(folder);
                folder = nullptr;
            }
            mapStream(stream, folder, kind, feeds);
        }
        // What no stream names any more goes.
        if (!listsWhole())
            return;
        // A folder that is already deleted in the context is not deleted a second time.
        for (FeedFolder* gone : std::as_const(folders))
            if (!gone->isDeleted())
                moc()->deleteObject(gone);
    });
    saveContext();
    return true;
}

void FeedWranglerSyncOperation::mapStream(const QVariantMap& stream, FeedFolder* folder, const QString& kind,
                                          const QHash<QString, ManagedObjectID>& feeds) {
    // The new folder starts without a title, and the comparison below fills it in. The ext_id has
    // to be set here, as it is what the next run uses to find this folder again.
    if (!folder) {
        folder = account()->addFeedFolderWithTitle(QString(), 0, kind);
        folder->setExt_id(strings::safeStringValue(stream.value(QStringLiteral("stream_id"))));
    }
    const QString title = strings::safeStringValue(stream.value(QStringLiteral("title")));
    if (folder->title() != title)
        folder->setTitle(title);
    // Only feed streams get their members here. A search folder leaves with just its title
    // updated, and its stories come from fetchStreamItems.
    if (kind == FeedStreamFolderId) {
        QSet<ManagedObjectID> wanted;
        if (stream.value(QStringLiteral("all_feeds")).toBool()) {
            // Every feed joins; none leaves.
            wanted = folder->toManyIDs(QStringLiteral("feeds"));
            for (const ManagedObjectID& id : feeds)
                wanted.insert(id);
        } else {
            // Splits the members into readable ones and a count of skipped ones. If some were
            // skipped and skippedUnreadableMembers returns false, wanted starts from the present
            // members, so the readable ones can only add to them. Otherwise it starts empty and
            // the stream's list replaces the membership.
            const syncreplies::ReadableItems members =
                syncreplies::innerList(stream.value(QStringLiteral("feeds")), [](const QVariant& member) {
                    return syncreplies::isObjectWithId(member, QStringLiteral("feed_id"));
                });
            // A member that cannot be read may be a feed of the folder: none leaves it.
            if (!skippedUnreadableMembers(QStringLiteral("feeds of stream %1").arg(folder->ext_id()),
                                          members.skipped))
                wanted = folder->toManyIDs(QStringLiteral("feeds"));
            // A member that is not among the account's stored feeds is passed over: with feeds
            // {10, 20} stored, members 10 and 99 give a folder holding just 10.
            for (const QVariant& member : members.items)
                if (const auto found =
                        feeds.constFind(strings::safeStringValue(member.toMap().value(QStringLiteral("feed_id"))));
                    found != feeds.cend())
                    wanted.insert(*found);
        }
        setMembers(folder, QStringLiteral("feeds"), wanted);
    }
    log(QStringLiteral("updated feed folder: %1").arg(title));
}

// Items.

std::optional<QVariantList> FeedWranglerSyncOperation::fetchIdPages(bool starred) {
    // Pages count from 1 and the ids add up across them. With 2300 ids the pages hold 1000, 1000
    // and 300, and the short third one ends the loop. With exactly 2000 a third, empty page is
    // needed to see the end.
    QVariantList ids;
    syncreplies::PageWalk walk;
    for (int page = 1;; ++page) {
        log((starred ? QStringLiteral("fetching starred statuses. Page: %1")
                     : QStringLiteral("fetching unread statuses. Page: %1"))
                .arg(page));
        Error error;
        const QVariant reply = starred ? client()->getStarredStoryIdsOnPage(page, &error)
                                       : client()->getUnreadStoryIdsOnPage(page, &error);
        if (error) {
            logFailure(starred ? QStringLiteral("failed fetching starred ids.")
                               : QStringLiteral("failed fetching unread ids."),
                       error);
            return std::nullopt;
        }
        bool isList = false;
        const QVariantList items = listOf(reply, QStringLiteral("feed_items"), &isList);
        // A reply without a list gives nullopt, not an empty list. An empty result would claim
        // that no story is unread or starred.
        if (!isList)
            return std::nullopt;
        const QStringList pageIds = itemIds(items);
        for (const QString& id : pageIds)
            ids.append(id);
        // Only a full page leads to another request. The size is taken from the items themselves,
        // before the page is given to the walk, so the last page is not checked by it. A cancelled
        // run also leaves here, with the ids gathered so far.
        if (items.size() < IdsPerPage || checkIsCancelled())
            return ids;
        // The loop has no page limit of its own. The walk sees the ids of each full page and can
        // refuse to go on, which ends the fetch as a failure and discards what was collected.
        if (!walk.takePage(pageIds)) {
            logFailure(starred ? QStringLiteral("failed fetching starred ids.")
                               : QStringLiteral("failed fetching unread ids."),
                       walk.error(QStringLiteral("Unable to synchronize stories")));
            return std::nullopt;
        }
    }
}

std::optional<QVariantList> FeedWranglerSyncOperation::fetchEntriesWithIds(const QVariantList& ids) {
    log(QStringLiteral("fetching %1 missing items").arg(ids.size()));
    Error error;
    const QVariant reply = client()->getEntriesWithIds(ids, &error);
    // A failed request is logged with the ids it asked for and gives nullopt. A reply that merely
    // has no list counts as no entries and lets the sync continue.
    if (error) {
        QStringList texts;
        for (const QVariant& id : ids)
            texts.append(id.toString());
        logFailure(QStringLiteral("failed fetching entries with ids. Ids: %1.").arg(texts.join(u',')), error);
        return std::nullopt;
    }
    return listOf(reply, QStringLiteral("feed_items"));
}

// Pages through the read stories from the newest back, collecting them in a batch that is merged
// and saved once it holds MergeBatchSize items or paging ends. This keeps memory bounded without a
// save for each page.
bool FeedWranglerSyncOperation::fetchReadStories(const QDateTime& since) {
    QVariantList batch;
    syncreplies::PageWalk walk;
    for (int page = 1;; ++page) {
        log(QStringLiteral("fetching read stories. Page: %1").arg(page));
        Error error;
        const QVariant reply = client()->getStoriesReadStatus(true, page, &error);
        if (error) {
            logFailure(QStringLiteral("failed fetching read stories."), error);
            return false;
        }
        const QVariantList items = listOf(reply, QStringLiteral("feed_items"));
        bool reachedStart = false;
        // One dated item older than the window is enough to stop, because older pages can only
        // reach further back. An item without a valid date says nothing about the position and
        // does not end the paging.
        for (const QVariant& item : items) {
            const QDateTime date = entryDate(item.toMap());
            if (date.isValid() && date < since)
                reachedStart = true;
        }
        batch += items;
        // The last page, or one reaching back past the window, is merged before paging ends.
        const bool lastPage = items.size() < ItemsPerPage || reachedStart;
        // A second reason to stop, reported by the merge itself. It stays false for a page that
        // only joins the batch.
        bool metOlder = false;
        if (!batch.isEmpty() && (batch.size() >= MergeBatchSize || lastPage)) {
            metOlder = mergeEntries(batch, since, false, false).metOlder;
            batch.clear();
            saveContext();
            if (hasError())
                return false;
        }
        // Tested after the merge, so the last page is stored before the method returns. On a
        // cancel, items still waiting in the batch are dropped unmerged.
        if (lastPage || metOlder || checkIsCancelled())
            return !hasError();
        if (!walk.takePage(itemIds(items))) {
            logFailure(QStringLiteral("failed fetching read stories."),
                       walk.error(QStringLiteral("Unable to synchronize stories")));
            return false;
        }
    }
}

bool FeedWranglerSyncOperation::fetchStreamItems() {
    // Object ids and stream ids are copied out in the context's queue, so that the requests below
    // can run without holding it and without touching managed objects from outside.
    QList<QPair<ManagedObjectID, QString>> streams;
    ManagedObjectID accountID;
    moc()->performAndWait([&] {
        accountID = account()->objectID();
        FetchRequest request(FeedFolder::EntityName);
        request.setIncludesSubentities(false);
        request.setPredicate(Predicate::parse(QStringLiteral("account == %@ AND folder_id == %@"),
                                              {kvc::wrap(account()), SearchStreamFolderId}));
        for (ManagedObject* o : moc()->executeFetchRequest(request))
            streams.append({o->objectID(), static_cast<FeedFolder*>(o)->ext_id()});
    });
    // Named variables: the lambdas below capture the folder (clang 14 cannot capture a binding).
    for (const auto& stream : std::as_const(streams)) {
        const ManagedObjectID& folderID = stream.first;
        const QString& streamId = stream.second;
        Error error;
        const QVariant reply = client()->getItemIdsOfStream(streamId, &error);
        if (error) {
            logFailure(QStringLiteral("failed fetching stream items."), error);
            return false;
        }
        const QStringList ids = itemIds(listOf(reply, QStringLiteral("feed_items")));
        // The stored stories and the folder's members are found without making objects of them:
        // most runs change nothing.
        QSet<ManagedObjectID> wanted, current;
        FetchRequest request(Bookmark::EntityName);
        // Matches only stories of this account that are already stored; an id the store does not
        // know yields no row and is ignored.
        request.setPredicate(Predicate::parse(QStringLiteral("account == %@ AND bookmark_id IN %@"),
                                              {QVariant::fromValue(accountID), textList(ids)}));
        FetchRequest members(Bookmark::EntityName);
        members.setPredicate(Predicate::parse(QStringLiteral("ANY folders == %@"), {QVariant::fromValue(folderID)}));
        moc()->readStoredRows(
            [&](BatchReader& reader) {
                // Both reads share one reader: the first fills the stories the stream names, the
                // second the folder's present members. With wanted {a, b, c} and current {b, d}, d
                // leaves the folder, a and c join it, and b is not touched.
                for (const auto& [found, into] : {std::pair{&request, &wanted}, std::pair{&members, &current}})
                    for (const QVariantMap& row : reader.fetch(*found, {}, &error))
                        into->insert(row.value(QStringLiteral("objectID")).value<ManagedObjectID>());
                return !error;
            },
            &error);
        if (error) {
            logFailure(QStringLiteral("failed reading stored stories."), error);
            return false;
        }
        // Stories leaving the stream go through the context (few); those joining it are written as
        // rows, since each would otherwise load its own folders.
        QList<ManagedObjectID> joining;
        moc()->performAndWait([&] {
            // The folder may have been deleted while the request ran. Then nothing is removed,
            // joining stays empty, and the loop goes on to the next stream.
            ManagedObject* folder = moc()->existingObjectWithID(folderID);
            if (!folder)
                return;
            for (const ManagedObjectID& id : std::as_const(current))
                if (!wanted.contains(id))
                    if (ManagedObject* member = moc()->objectWithID(id))
                        folder->removeFromMany(QStringLiteral("bookmarks"), member);
            for (const ManagedObjectID& id : std::as_const(wanted))
                if (!current.contains(id))
                    joining.append(id);
        });
        // Writes the removals to the store before the batch adds its rows to the same
        // relationship.
        saveContext();
        if (!joining.isEmpty()) {
            BatchRequest batch;
            for (const ManagedObjectID& id : std::as_const(joining))
                batch.relate(folderID, QStringLiteral("bookmarks"), id);
            // Lets a cancel stop the write at the last moment. A batch that fails without an error
            // is not logged as a failure, but the step still returns false.
            batch.precondition = [this](BatchReader& reader) { return !isCancelled(); };
            if (!moc()->executeBatchRequest(batch, nullptr, &error)) {
                if (error)
                    logFailure(QStringLiteral("failed storing stream items."), error);
                return false;
            }
            announceAccountUpdated();
        }
        if (checkIsCancelled())
            return false;
    }
    saveContext();
    return true;
}
