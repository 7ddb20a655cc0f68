/*
 * Syncs a Feedbin account, where folders exist only as taggings that pair a feed id with a name.
 * The taggings are used twice: processTags turns their names into folders, then processFeeds uses
 * the returned name-to-folder hash to place each subscription. The fetch methods and entry methods
 * below are overrides that plug into the base sync. In the id fetches nullopt means that nothing
 * is known, while an empty list means that there are no such entries. The client is looked up
 * once, and the later fetches rely on syncFoldersAndFeeds having found it.
 */
#include "FeedbinSyncOperation.h"

#include "Account.h"
#include "DateUtilities.h"
#include "EntityKind.h"
#include "Feed.h"
#include "FeedFolder.h"
#include "FeedStory.h"
#include "ManagedObjectContext.h"
#include "QVFeedbinClient.h"
#include "StringHelpers.h"
#include "SyncReplies.h"

#include <QSet>

namespace {

bool isList(const QVariant& value) {
    return value.typeId() == QMetaType::QVariantList;
}

// Ids and names pass through here as text, which is how they are compared with the stored
// folder_id and title.
QString text(const QVariantMap& map, const char* key) {
    return strings::safeStringValue(map.value(QString::fromLatin1(key)));
}

} // namespace

QUrl FeedbinSyncOperation::endpointURL() const {
    return QVFeedbinClient::defaultBaseURL();
}

// The lookup runs in the context's queue and is repeated as long as it yields null, which happens
// when the account has no client or one of another type.
QVFeedbinClient* FeedbinSyncOperation::client() {
    if (!m_client)
        moc()->performAndWait([&] { m_client = dynamic_cast<QVFeedbinClient*>(account()->apiClient()); });
    return m_client;
}

bool FeedbinSyncOperation::syncFoldersAndFeeds() {
    QVFeedbinClient* feedbin = client();
    if (!feedbin) {
        logFailure(QStringLiteral("no client for the account."),
                   Error::make(QStringLiteral("com.corvalen.Skimlark"), 100, QStringLiteral("Failed to sync account"),
                               QStringLiteral("The account's password could not be read.")));
        return false;
    }
    Error error;
    // A tagging needs both a feed_id and a name. One without a name could not be tied to any
    // folder, so it counts as unreadable.
    const std::optional<QVariantList> taggings =
        folderList(feedbin->getTags(&error), error, QStringLiteral("tags"), [](const QVariant& tagging) {
            return syncreplies::isObjectWithId(tagging, QStringLiteral("feed_id")) &&
                   !text(tagging.toMap(), "name").isEmpty();
        });
    if (!taggings)
        return false;
    // The folders are saved before the subscriptions are asked for: they stay should that fail.
    const QHash<QString, FeedFolder*> folders = processTags(*taggings);
    saveContext();
    const std::optional<QVariantList> subscriptions = folderList(
        feedbin->getFeeds(&error), error, QStringLiteral("feeds"), [](const QVariant& subscription) {
            return syncreplies::isObjectWithId(subscription, QStringLiteral("feed_id"));
        });
    if (!subscriptions)
        return false;
    // The folders must exist by now: a tagging whose name is missing from the hash places its feed
    // nowhere.
    processFeeds(*subscriptions, *taggings, folders);
    saveContext();
    return !hasError();
}

// Finds or creates one folder per distinct name. The taggings (News, 1), (News, 2) and (Tech, 1)
// give two folders, because a new folder is entered in byName at once and the second News finds
// it. The returned hash holds pointers into the context, so it is meant for use within this run.
QHash<QString, FeedFolder*> FeedbinSyncOperation::processTags(const QVariantList& taggings) {
    log(QStringLiteral("processing folders..."));
    QHash<QString, FeedFolder*> byName;
    moc()->performAndWait([&] {
        account()->prefetchFolders();
        QList<FeedFolder*> local;
        // The account's "folders" relationship also holds feeds. The exact entity check keeps them
        // out of the list, where they would be cast to FeedFolder and could be removed as
        // obsolete.
        for (ManagedObject* o : account()->toMany(QStringLiteral("folders")))
            if (entitykind::isExactly(o, EntityKind::FeedFolder))
                local.append(static_cast<FeedFolder*>(o));
        for (FeedFolder* folder : std::as_const(local))
            byName.insert(folder->title(), folder); // the last of a title wins
        QSet<FeedFolder*> current;
        for (const QVariant& tagging : taggings) {
            const QString name = text(tagging.toMap(), "name");
            if (name.isEmpty())
                continue;
            FeedFolder* folder = byName.value(name);
            if (!folder) {
                folder = moc()->insertNewObject<FeedFolder>(FeedFolder::EntityName);
                folder->setToOne(QStringLiteral("account"), account());
                folder->setTitle(name);
                folder->setFolder_id(QStringLiteral("feed-folder"));
                byName.insert(name, folder);
            }
            if (!current.contains(folder))
                log(QStringLiteral("processing folder: %1").arg(folder->title()));
            current.insert(folder);
        }
        // Without a complete list a missing name proves nothing, so no folder is removed and the
        // hash is returned with all the stored ones.
        if (!listsWhole())
            return;
        log(QStringLiteral("removing obsolete folders..."));
        for (FeedFolder* folder : std::as_const(local)) {
            if (current.contains(folder) || folder->isDeleted())
                continue;
            // Two stored folders may share a title. If A and B are both News and B won the entry,
            // A is obsolete and gets deleted, but the entry must stay because it points to B. Only
            // an entry that points to the deleted folder is dropped, so processFeeds never
            // receives a deleted one.
            if (byName.value(folder->title()) == folder)
                byName.remove(folder->title());
            account()->removeFromMany(QStringLiteral("folders"), folder);
            moc()->deleteObject(folder);
        }
    });
    return byName;
}

void FeedbinSyncOperation::processFeeds(const QVariantList& subscriptions, const QVariantList& taggings,
                                        const QHash<QString, FeedFolder*>& folders) {
    log(QStringLiteral("processing feeds..."));
    // Turns the taggings round, from feed and name pairs into the set of folders for each feed.
    // With (News, 1), (News, 2) and (Tech, 1), feed 1 gets {News, Tech} and feed 2 gets {News}. A
    // repeated tagging has no further effect.
    QHash<QString, QSet<FeedFolder*>> foldersOfFeed;
    for (const QVariant& tagging : taggings) {
        const QVariantMap t = tagging.toMap();
        if (FeedFolder* folder = folders.value(text(t, "name")))
            foldersOfFeed[text(t, "feed_id")].insert(folder);
    }
    moc()->performAndWait([&] {
        QList<Feed*> local;
        for (ManagedObject* o : account()->feeds())
            if (entitykind::isExactly(o, EntityKind::Feed))
                local.append(static_cast<Feed*>(o));
        QSet<Feed*> current;
        QSet<QString> listed;
        for (const QVariant& item : subscriptions) {
            const QVariantMap subscription = item.toMap();
            const QString feedId = text(subscription, "feed_id");
            // A feed listed twice is one feed: its first listing counts.
            if (feedId.isEmpty() || !syncreplies::firstListing(listed, feedId))
                continue;
            Feed* feed = nullptr;
            // Only feeds stored before this run are searched. Those inserted in this loop need no
            // search, since firstListing has already turned away a repeated id.
            for (Feed* candidate : std::as_const(local))
                if (candidate->folder_id() == feedId) {
                    feed = candidate;
                    break;
                }
            if (!feed) {
                feed = moc()->insertNewObject<Feed>(Feed::EntityName);
                feed->setFolder_id(feedId);
                feed->setExt_id(text(subscription, "id"));
                feed->setToOne(QStringLiteral("account"), account());
            }
            // Written only when changed: an unchanged feed is not saved again on every sync.
            const QString title = text(subscription, "title");
            if (feed->title() != title)
                feed->setTitle(title);
            // A site_url that is a string wins; a null or missing one gives way to the feed_url.
            const QVariant site = subscription.value(QStringLiteral("site_url"));
            const QString link = site.typeId() == QMetaType::QString ? site.toString() : text(subscription, "feed_url");
            if (feed->feed_link() != link)
                feed->setFeed_link(link);
            // A feed without taggings gets an empty set, which asks for it to be in no folder.
            const QSet<FeedFolder*> wanted = foldersOfFeed.value(feedId);
            setFeedFolders(feed, QSet<ManagedObject*>(wanted.cbegin(), wanted.cend()));
            current.insert(feed);
            log(QStringLiteral("processing feed: %1").arg(feed->title()));
        }
        if (!listsWhole())
            return;
        log(QStringLiteral("removing obsolete feeds..."));
        // Goes through the feeds stored before the run, so a newly inserted one cannot be removed.
        // Each obsolete feed is taken out of the account's relationship before it is deleted.
        for (Feed* feed : std::as_const(local)) {
            if (current.contains(feed) || feed->isDeleted())
                continue;
            account()->removeFromMany(QStringLiteral("folders"), feed);
            moc()->deleteObject(feed);
        }
    });
}

std::optional<QVariantList> FeedbinSyncOperation::idReply(const QVariant& reply, const Error& error,
                                                          const QString& what) {
    // Three outcomes: an error is logged and gives nullopt, a reply that is no list gives nullopt
    // without a log entry, and a list is returned even when empty.
    if (error) {
        logFailure(QStringLiteral("failed fetching %1.").arg(what), error);
        return std::nullopt;
    }
    if (!isList(reply))
        return std::nullopt;
    return reply.toList();
}

std::optional<QVariantList> FeedbinSyncOperation::fetchUnreadIds() {
    Error error;
    const QVariant reply = client()->getUnreadEntryIds(&error);
    return idReply(reply, error, QStringLiteral("unread ids"));
}

std::optional<QVariantList> FeedbinSyncOperation::fetchStarredIds() {
    Error error;
    const QVariant reply = client()->getStarredEntryIds(&error);
    return idReply(reply, error, QStringLiteral("starred entry ids"));
}

std::optional<QVariantList> FeedbinSyncOperation::fetchEntriesWithIds(const QVariantList& ids) {
    Error error;
    // Only page 1 is requested, so the ids passed in one call have to fit on a single page of the
    // reply.
    const QVariant reply = client()->getEntriesWithIds(ids, 1, &error);
    if (error) {
        QStringList texts;
        for (const QVariant& id : ids)
            texts.append(strings::safeStringValue(id));
        logFailure(QStringLiteral("failed fetching entries with ids. Ids: %1.").arg(texts.join(u',')), error);
        return std::nullopt;
    }
    // No list counts as no entries, not as a failure, so the sync can go on with the next ids.
    return isList(reply) ? reply.toList() : QVariantList();
}

// The service applies the window itself, as since goes along with each request. Paging therefore
// ends at the first page without entries, not at an old date or a short page: if pages 1 to 3 hold
// entries, a fourth request is made and comes back empty.
bool FeedbinSyncOperation::fetchReadStories(const QDateTime& since) {
    QVariantList batch;
    syncreplies::PageWalk walk;
    for (int page = 1;; ++page) {
        Error error;
        const QVariant reply = client()->getReadEntriesSince(since, page, &error);
        if (error) {
            logFailure(QStringLiteral("failed fetching read articles. Since: %1.").arg(since.toString(Qt::ISODate)),
                       error);
            return false;
        }
        // Past the last page the service answers 404, which reads as no list.
        const QVariantList entries = isList(reply) ? reply.toList() : QVariantList();
        batch += entries;
        // The empty last page also triggers the merge, so a remainder smaller than MergeBatchSize
        // is not lost. The check on batch avoids merging nothing when the first page is already
        // empty.
        if (!batch.isEmpty() && (batch.size() >= MergeBatchSize || entries.isEmpty())) {
            mergeEntries(batch, since, false, false);
            batch.clear();
            saveContext();
            if (hasError())
                return false;
        }
        // Reaching the end returns true; a cancel returns false even if entries were merged before
        // it.
        if (entries.isEmpty() || checkIsCancelled())
            return !isCancelled();
        QStringList ids;
        for (const QVariant& entry : entries)
            ids.append(entryId(entry.toMap()));
        // Paging goes on until an empty page, so the walk is what can stop a run that would not
        // end. Its refusal is logged and fails the step, but batches already merged stay saved.
        if (!walk.takePage(ids)) {
            logFailure(
                QStringLiteral("failed fetching read articles. Since: %1.").arg(since.toString(Qt::ISODate)),
                walk.error(QStringLiteral("Unable to synchronize stories")));
            return false;
        }
    }
}

QString FeedbinSyncOperation::entryFeedId(const QVariantMap& entry) const {
    return text(entry, "feed_id");
}

// The date is taken from the entry's published text, in ISO 8601 form.
QDateTime FeedbinSyncOperation::entryDate(const QVariantMap& entry) const {
    return dates::dateFromISO8601String(text(entry, "published"));
}

bool FeedbinSyncOperation::isValidEntry(const QVariant& entry) const {
    return FeedStory::isValidForFeedbinMapping(entry);
}

void FeedbinSyncOperation::mapEntry(FeedStory* story, const QVariantMap& entry, const QDateTime& date) const {
    story->mapFromFeedbinDictionary(entry, date);
}
