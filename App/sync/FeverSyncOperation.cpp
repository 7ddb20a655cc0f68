/*
 * Turns a Fever server's groups, feeds, id texts and items into folders, feeds and stories.
 * Folders are handled in two stages: processFolders only sets aside those the groups no longer
 * name, and syncFoldersAndFeeds deletes them after the feed list has arrived too. The sync's own
 * objects live in moc() and are worked on inside its performAndWait, while preferences and the
 * server refresh go through the account in originalMoc(). The item walk in fetchReadStories links
 * one run to the next through the since_id preference, written only when a walk reaches its end.
 */
#include "FeverSyncOperation.h"

#include "Account.h"
#include "Clock.h"
#include "DateUtilities.h"
#include "EntityKind.h"
#include "Feed.h"
#include "FeedFolder.h"
#include "FeedStory.h"
#include "ManagedObjectContext.h"
#include "QVAccountPreferences.h"
#include "QVFeverClient.h"
#include "Service.h"
#include "StringHelpers.h"
#include "SyncReplies.h"

#include <QSet>
#include <QTimeZone>

namespace {

// 7 × 86400. The cut-off date fetchReadStories hands to mergeEntries is never earlier than this
// long ago.
constexpr qint64 WeekSeconds = 604800;

QString text(const QVariantMap& map, const char* key) {
    return strings::safeStringValue(map.value(QString::fromLatin1(key)));
}

// Text that is no number gives an invalid date rather than 1970. Fractions are accepted, as the
// text is read as a double.
QDateTime secondsSince1970(const QVariant& value) {
    bool ok = false;
    const double seconds = strings::safeStringValue(value).toDouble(&ok);
    return ok ? dates::dateFromSecondsSince1970(seconds) : QDateTime();
}

// "12, 7,,9 " gives 12, 7 and 9: pieces are trimmed and empty ones dropped, so empty text gives an
// empty list and not one empty id. Order and duplicates are kept.
QStringList splitIds(const QString& commaText) {
    QStringList ids;
    for (const QString& id : commaText.split(u','))
        if (const QString trimmed = id.trimmed(); !trimmed.isEmpty())
            ids.append(trimmed);
    return ids;
}

// An item id as the since_id walk compares them; 0 when it is none.
quint64 numericId(const QVariant& value) {
    // Compared as numbers because text order would put "9" above "10". Negative or non-numeric
    // text counts as 0 and so can never raise the highest id of a walk.
    bool ok = false;
    const quint64 id = strings::safeStringValue(value).toULongLong(&ok);
    return ok ? id : 0;
}

} // namespace

QUrl FeverSyncOperation::endpointURL() const {
    // The account may only be read in its own context's queue, so just the plain URL leaves the
    // block.
    QUrl endpoint;
    originalMoc()->performAndWait([&] { endpoint = QUrl(originalAccount()->api_endpoint()); });
    return endpoint;
}

// Reads the same account setOriginalPreference writes to, which is how fetchReadStories finds the
// since_id an earlier run left.
QVariant FeverSyncOperation::originalPreference(const QString& key) const {
    QVariant value;
    originalMoc()->performAndWait([&] { value = originalAccount()->preferences()->valueForKey(key); });
    return value;
}

// Through the main context's account, whose preferences the Accounts pane edits too: a copy of its
// own here would write back switches as they were when the sync began.
void FeverSyncOperation::setOriginalPreference(const QString& key, const QVariant& value) {
    originalMoc()->performAndWait([&] { originalAccount()->preferences()->setValueForKey(value, key); });
}

// A refresh that fails, or cannot start for want of a client, is only logged, and the sync goes on
// with what the server already has. Only a cancel makes this return false.
bool FeverSyncOperation::prepare() {
    // Read once a run, so a switch flipped meanwhile cannot have one feed list's sparks treated in
    // two ways.
    m_syncSparks = originalPreference(QStringLiteral("syncFeverSparks")).toBool();
    if (originalPreference(QStringLiteral("refreshOnFeverServer")).toBool()) {
        log(QStringLiteral("refreshing server..."));
        QVFeverClient* original = nullptr;
        // Only the lookup runs in the main context's queue. The refresh itself, which may wait
        // long, is called outside the block so that it does not hold that queue up.
        originalMoc()->performAndWait([&] { original = dynamic_cast<QVFeverClient*>(originalAccount()->apiClient()); });
        Error error;
        if (!original)
            log(QStringLiteral("failed refreshing server: no client for the account."));
        else if (!original->refreshOnServer(&error, [this] { return isCancelled(); }))
            log(QStringLiteral("failed refreshing server. Error: %1").arg(redactedError(error)));
    }
    // Cancelled meanwhile: nothing is touched.
    return !isCancelled();
}

QVFeverClient* FeverSyncOperation::client() {
    // Looked up in the context's queue on first use and then kept. A lookup that gives null is
    // tried again on the next call.
    if (!m_client)
        moc()->performAndWait([&] { m_client = dynamic_cast<QVFeverClient*>(account()->apiClient()); });
    return m_client;
}

// Groups and feeds.

bool FeverSyncOperation::syncFoldersAndFeeds() {
    if (!client()) {
        logFailure(QStringLiteral("no client for the account."),
                   Error::make(Service::ErrorDomain, 0, QStringLiteral("Failed to login"),
                               QStringLiteral("The account's password could not be read.")));
        return false;
    }
    log(QStringLiteral("fetching groups..."));
    Error error;
    // One reply carries two lists: the groups themselves and, under feeds_groups, the feeds each
    // group holds. Both must be readable before processFolders changes anything.
    const QVariantMap groupsReply = client()->getGroups(&error).toMap();
    // Without either list nothing is known about the folders: none is touched.
    const std::optional<QVariantList> groups = folderList(
        groupsReply.value(QStringLiteral("groups")), error, QStringLiteral("groups"),
        [](const QVariant& group) { return syncreplies::isObjectWithId(group, QStringLiteral("id")); });
    if (!groups)
        return false;
    const std::optional<QVariantList> feedsGroups =
        folderList(groupsReply.value(QStringLiteral("feeds_groups")), error, QStringLiteral("feeds_groups"),
                   [](const QVariant& mapping) {
                       return syncreplies::isObjectWithId(mapping, QStringLiteral("group_id"));
                   });
    if (!feedsGroups)
        return false;
    // The server lists feeds by group, while processFeeds goes feed by feed and needs the groups
    // of each, so the mapping is turned round first.
    const GroupMembers members = groupMembers(*feedsGroups);
    QList<FeedFolder*> obsoleteFolders;
    // Folders come before feeds, so that a new group's folder exists when its feeds are placed.
    // The leftovers are only remembered here, because the feeds request can still fail.
    moc()->performAndWait([&] { obsoleteFolders = processFolders(*groups); });

    log(QStringLiteral("fetching feeds..."));
    const QVariantMap feedsReply = client()->getFeeds(&error).toMap();
    const std::optional<QVariantList> feeds = folderList(
        feedsReply.value(QStringLiteral("feeds")), error, QStringLiteral("feeds"),
        [](const QVariant& feed) { return syncreplies::isObjectWithId(feed, QStringLiteral("id")); });
    if (!feeds) {
        // The folders stay as the groups made them; without the feeds nothing is deleted.
        saveContext();
        return false;
    }
    moc()->performAndWait([&] {
        processFeeds(*feeds, members, obsoleteFolders);
        // Unless the lists are whole, a folder missing from them may still exist on the server, so
        // the leftovers stay for a later run to judge.
        if (!listsWhole())
            return;
        for (FeedFolder* folder : std::as_const(obsoleteFolders)) {
            if (folder->isDeleted())
                continue;
            account()->removeFromMany(QStringLiteral("folders"), folder);
            moc()->deleteObject(folder);
        }
    });
    saveContext();
    return !hasError();
}

FeverSyncOperation::GroupMembers FeverSyncOperation::groupMembers(const QVariantList& feedsGroups) const {
    // Group 1 with "5,7" and group 2 with "7" give 5 → [1] and 7 → [1, 2].
    GroupMembers members;
    for (const QVariant& value : feedsGroups) {
        const QVariantMap mapping = value.toMap();
        const QString groupId = text(mapping, "group_id");
        const QVariant feedIds = mapping.value(QStringLiteral("feed_ids"));
        // Comma text (or one number); left out, the group has no feeds.
        if (feedIds.isValid() && feedIds.typeId() != QMetaType::QString && !syncreplies::isId(feedIds)) {
            // Marking the group as partial makes processFeeds keep the feeds already in its
            // folder. Skipping it without the mark would look like an empty group and take them
            // all out.
            skippedUnreadableMembers(QStringLiteral("feed_ids of group %1").arg(groupId), 1);
            members.partialGroups.insert(groupId);
            continue;
        }
        for (const QString& feedId : splitIds(strings::safeStringValue(feedIds)))
            members.groupsOfFeed[feedId].append(groupId);
    }
    return members;
}

// In the context's queue. The groups as folders keyed by group id; returns the other folders but
// for Sparks and Hot, which go once the feeds are known.
QList<FeedFolder*> FeverSyncOperation::processFolders(const QVariantList& groups) {
    log(QStringLiteral("processing folders..."));
    account()->prefetchFolders();
    // Each live feed folder starts as obsolete and is taken off this list when a group claims it,
    // so what remains is what the server no longer names. The exact kind is tested because feeds
    // sit in the same "folders" relation.
    QList<FeedFolder*> obsolete;
    for (ManagedObject* o : account()->toMany(QStringLiteral("folders")))
        if (entitykind::isExactly(o, EntityKind::FeedFolder) && !o->isDeleted())
            obsolete.append(static_cast<FeedFolder*>(o));
    for (const QVariant& value : groups) {
        const QVariantMap group = value.toMap();
        const QString id = text(group, "id");
        // A group without an id cannot be matched later. One carrying a reserved id is passed over
        // as well, or it would rename the folder kept under that id.
        if (id.isEmpty() || id == SparksFolderId || id == HotFolderId)
            continue;
        FeedFolder* folder = nullptr;
        for (qsizetype i = 0; i < obsolete.size(); ++i)
            if (obsolete[i]->folder_id() == id) {
                folder = obsolete.takeAt(i);
                break;
            }
        const QString title = text(group, "title");
        if (!folder)
            folder = account()->addFeedFolderWithTitle(title, 0, id);
        else if (folder->title() != title)
            folder->setTitle(title);
        log(QStringLiteral("processing folder: %1").arg(title));
    }
    // No group can claim these two, as the loop above skips their ids, so they would otherwise
    // always be left over and deleted.
    obsolete.removeIf([](FeedFolder* folder) {
        return folder->folder_id() == SparksFolderId || folder->folder_id() == HotFolderId;
    });
    return obsolete;
}

// In the context's queue, after processFolders.
void FeverSyncOperation::processFeeds(const QVariantList& feeds, const GroupMembers& members,
                                      const QList<FeedFolder*>& obsoleteFolders) {
    log(QStringLiteral("processing feeds..."));
    // Keyed by folder id for placing the feeds. Leftover folders are kept out, so no feed is put
    // into a folder that is about to be deleted.
    QHash<QString, FeedFolder*> folders;
    for (ManagedObject* o : account()->toMany(QStringLiteral("folders")))
        if (entitykind::isExactly(o, EntityKind::FeedFolder) && !o->isDeleted() &&
            !obsoleteFolders.contains(static_cast<FeedFolder*>(o)))
            folders.insert(static_cast<FeedFolder*>(o)->folder_id(), static_cast<FeedFolder*>(o));
    // Same method as in processFolders: all stored feeds start here, and those a listing claims
    // are taken out.
    QList<Feed*> obsolete;
    for (ManagedObject* o : account()->feeds())
        if (entitykind::isExactly(o, EntityKind::Feed) && !o->isDeleted())
            obsolete.append(static_cast<Feed*>(o));
    QSet<QString> listed;
    for (const QVariant& value : feeds) {
        const QVariantMap remote = value.toMap();
        const QString id = text(remote, "id");
        // A feed listed twice is one feed: its first listing counts.
        if (id.isEmpty() || !syncreplies::firstListing(listed, id))
            continue;
        // The complete set of folders this feed is to be in. It is gathered first and handed to
        // setFeedFolders in one go, after the partial groups have added theirs.
        QSet<ManagedObject*> wanted;
        if (remote.value(QStringLiteral("is_spark")).toBool()) {
            // Without syncing sparks the feed is left among the obsolete ones, and goes; an account
            // without its Sparks folder keeps the feed in no folder.
            if (FeedFolder* sparks = folders.value(SparksFolderId)) {
                if (!m_syncSparks)
                    continue;
                wanted.insert(sparks);
            }
        } else {
            // A feed in two groups goes into both folders. A group id without a folder is ignored,
            // and a feed in no group ends with an empty set.
            for (const QString& groupId : members.groupsOfFeed.value(id))
                if (FeedFolder* folder = folders.value(groupId))
                    wanted.insert(folder);
        }
        // Taking the match out of obsolete is what spares a stored feed from the deletion at the
        // end. Sparks that are not synced never get this far.
        Feed* feed = nullptr;
        for (qsizetype i = 0; i < obsolete.size(); ++i)
            if (obsolete[i]->folder_id() == id) {
                feed = obsolete.takeAt(i);
                break;
            }
        if (!feed) {
            feed = moc()->insertNewObject<Feed>(Feed::EntityName);
            feed->setFolder_id(id);
            feed->setToOne(QStringLiteral("account"), account());
        }
        // A group whose feed ids could not be read keeps the feeds it had.
        for (ManagedObject* folder : feed->feedFolders())
            if (members.partialGroups.contains(static_cast<FeedFolder*>(folder)->folder_id()))
                wanted.insert(folder);
        // Written only when changed: an unchanged feed is not saved again on every sync.
        const QString title = text(remote, "title");
        if (feed->title() != title)
            feed->setTitle(title);
        const QVariant site = remote.value(QStringLiteral("site_url"));
        // A site_url that is text is used even when it is empty. The feed's own url stands in only
        // when site_url is missing or of another type, such as null.
        const QString link = site.typeId() == QMetaType::QString ? site.toString() : text(remote, "url");
        if (feed->feed_link() != link)
            feed->setFeed_link(link);
        const QDateTime updated = secondsSince1970(remote.value(QStringLiteral("last_updated_on_time")));
        if (feed->date_updated() != updated)
            feed->setDate_updated(updated);
        setFeedFolders(feed, wanted);
        log(QStringLiteral("processing feed: %1").arg(title));
    }
    // What is left was claimed by no listing or is a spark the account does not sync. With gaps in
    // the lists these cannot be told from feeds the server still has, so all of them stay.
    if (!listsWhole())
        return;
    for (Feed* feed : std::as_const(obsolete)) {
        account()->removeFromMany(QStringLiteral("folders"), feed);
        moc()->deleteObject(feed);
    }
}

// Ids.

std::optional<QVariantList> FeverSyncOperation::idText(const QVariant& reply, const Error& error, const QString& key,
                                                       const QString& what) {
    if (error) {
        logFailure(QStringLiteral("failed fetching %1.").arg(what), error);
        return std::nullopt;
    }
    const QVariant value = reply.toMap().value(key);
    // Empty text is a proper answer and gives an empty list, meaning no such items. A missing,
    // null or structured value gives nothing at all, so that "none" and "unknown" stay apart for
    // the caller.
    if (!value.isValid() || value.isNull() || value.typeId() == QMetaType::QVariantList ||
        value.typeId() == QMetaType::QVariantMap)
        return std::nullopt;
    QVariantList ids;
    // A bare number goes through the same text path and gives a list of one id.
    for (const QString& id : splitIds(strings::safeStringValue(value)))
        ids.append(id);
    return ids;
}

std::optional<QVariantList> FeverSyncOperation::fetchUnreadIds() {
    Error error;
    const QVariant reply = client()->getUnreadStoryIds(&error);
    return idText(reply, error, QStringLiteral("unread_item_ids"), QStringLiteral("unread story ids"));
}

std::optional<QVariantList> FeverSyncOperation::fetchStarredIds() {
    Error error;
    const QVariant reply = client()->getFavoriteStoryIds(&error);
    return idText(reply, error, QStringLiteral("saved_item_ids"), QStringLiteral("favorite story ids"));
}

std::optional<QVariantList> FeverSyncOperation::fetchEntriesWithIds(const QVariantList& ids) {
    Error error;
    const QVariant reply = client()->getStoriesWithIds(ids, &error);
    if (error) {
        // The ids are put in the failure text so that the log shows which request failed.
        QStringList texts;
        for (const QVariant& id : ids)
            texts.append(id.toString());
        logFailure(QStringLiteral("Failed to fetch stories. Ids: %1.").arg(texts.join(u',')), error);
        return std::nullopt;
    }
    // A reply without an items list counts as an empty batch, not as a failure.
    return reply.toMap().value(QStringLiteral("items")).toList();
}

// Items newer than the since_id.

bool FeverSyncOperation::hasStoredStories(const ManagedObjectID& accountID) {
    // One row settles whether the account has stories, hence the limit of 1 and no look at the row
    // itself.
    FetchRequest request(FeedStory::EntityName);
    request.setPredicate(Predicate::parse(QStringLiteral("account == %@"), {QVariant::fromValue(accountID)}));
    request.setFetchLimit(1);
    bool found = false;
    Error error;
    moc()->readStoredRows(
        [&](BatchReader& reader) {
            found = !reader.fetch(request, {}, &error).isEmpty();
            return !error;
        },
        &error);
    return found;
}

// The date passed in is not used, since ids and not times bound the walk. From since_id 100, a
// reply of 50 items up to 150 asks again from 150; if 20 items up to 170 follow, the walk ends
// there and 170 is stored for the next run.
bool FeverSyncOperation::fetchReadStories(const QDateTime&) {
    log(QStringLiteral("downloading stories..."));
    bool keepGrew = false;
    ManagedObjectID accountID;
    // Plain values are copied out in the context's queue, because hasStoredStories and the walk
    // itself run outside this block.
    moc()->performAndWait([&] {
        keepGrew = account()->isKeepIndexChangedToLonger();
        accountID = account()->objectID();
    });
    // A longer keep period wants older items back, and an account without stories (a store made
    // afresh under kept settings) wants them all: the walk starts over.
    quint64 sinceId = keepGrew || !hasStoredStories(accountID) ? 0 : numericId(originalPreference(SinceIdKey));
    const QDateTime weekAgo = Clock::now().addSecs(-WeekSeconds);
    // The later of the two dates wins: a keep date 3 days back is used as it is, while one 30 days
    // back, or none, gives the date a week ago.
    const QDateTime tillDate = keepDate().isValid() && keepDate() > weekAgo ? keepDate() : weekAgo;
    // Pages collect here until MergeBatchSize is reached or the walk ends, so that merging and
    // saving are not done for each page of 50.
    QVariantList batch;
    syncreplies::PageWalk walk;
    for (;;) {
        Error error;
        const QVariant reply = client()->getStoriesSinceId(sinceId, &error);
        if (error) {
            logFailure(QStringLiteral("Failed to fetch read stories. Since: %1.").arg(sinceId), error);
            return false;
        }
        const QVariantList items = reply.toMap().value(QStringLiteral("items")).toList();
        // The highest id, whatever order the reply has: a server repeating itself does not move it.
        quint64 highest = sinceId;
        for (const QVariant& item : items)
            highest = qMax(highest, numericId(item.toMap().value(QStringLiteral("id"))));
        batch += items;
        // A page of fewer than 50 items is the last. A full page that does not raise the id ends
        // the walk too, as the next request would be the same one again, without end.
        const bool more = items.size() >= ItemsPerRequest && highest > sinceId;
        // A page past the highest id is new; the walk caps how many come.
        QStringList ids;
        for (const QVariant& item : items)
            ids.append(entryId(item.toMap()));
        // Only pages that lead to another request are counted by the walk. The last one is merged
        // without being checked against the cap.
        if (more && !walk.takePage(ids)) {
            logFailure(QStringLiteral("Failed to fetch read stories. Since: %1.").arg(sinceId),
                       walk.error(QStringLiteral("Unable to synchronize stories")));
            return false;
        }
        if (!batch.isEmpty() && (batch.size() >= MergeBatchSize || !more)) {
            mergeEntries(batch, tillDate, false, false);
            batch.clear();
            saveContext();
            // Leaving here keeps the stored since_id as it was. An interrupted walk is therefore
            // repeated from its old start, and items that never reached the store are asked for
            // again.
            if (hasError() || isCancelled())
                return false;
        }
        sinceId = highest;
        if (!more) {
            // Everything up to here is stored: the next run walks on from it.
            setOriginalPreference(SinceIdKey, QString::number(sinceId));
            return true;
        }
        if (checkIsCancelled())
            return false;
    }
}

// Items.

QString FeverSyncOperation::entryFeedId(const QVariantMap& entry) const {
    return text(entry, "feed_id");
}

QDateTime FeverSyncOperation::entryDate(const QVariantMap& entry) const {
    return secondsSince1970(entry.value(QStringLiteral("created_on_time")));
}

// The flag in the item decides. An item without one falls back to the shared answer, worked out
// from the unread and favorited values passed in.
bool FeverSyncOperation::newStoryArchived(const QVariantMap& entry, bool unread, bool favorited) const {
    return ownFlag(entry, QStringLiteral("is_read"))
        .value_or(FeedServiceSyncOperation::newStoryArchived(entry, unread, favorited));
}

bool FeverSyncOperation::newStoryFavorited(const QVariantMap& entry, bool unread, bool favorited) const {
    return ownFlag(entry, QStringLiteral("is_saved"))
        .value_or(FeedServiceSyncOperation::newStoryFavorited(entry, unread, favorited));
}

// Unlike for a new story there is no fallback: an item without the flag gives no answer about the
// stored state.
std::optional<bool> FeverSyncOperation::storedStoryArchived(const QVariantMap& entry) const {
    return ownFlag(entry, QStringLiteral("is_read"));
}

std::optional<bool> FeverSyncOperation::storedStoryFavorited(const QVariantMap& entry) const {
    return ownFlag(entry, QStringLiteral("is_saved"));
}

// The check and the mapping in mapEntry both live in FeedStory and must expect the same shape of
// item, so a change to one needs a look at the other.
bool FeverSyncOperation::isValidEntry(const QVariant& entry) const {
    return FeedStory::isValidForFeverMapping(entry);
}

void FeverSyncOperation::mapEntry(FeedStory* story, const QVariantMap& entry, const QDateTime& date) const {
    story->mapFromFeverDictionary(entry, date);
}
