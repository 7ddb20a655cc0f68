/*
 * Supplies the NewsBlur steps of a sync: login, folders and feeds, the unread and starred id
 * lists, stories by id, and the pages of read stories. The small accessors at the end tell the
 * merge how to read a story record. Requests are made outside performAndWait, and the folder and
 * feed rows are changed inside it. A failed step logs its error and returns false or nullopt,
 * which callers must keep apart from an empty list. prepare has to succeed before the other steps,
 * since they use the client without checking it.
 */
#include "NewsBlurSyncOperation.h"

#include "Account.h"
#include "Clock.h"
#include "DateUtilities.h"
#include "EntityKind.h"
#include "Feed.h"
#include "FeedFolder.h"
#include "FeedStory.h"
#include "ManagedObjectContext.h"
#include "QVNewsBlurClient.h"
#include "StringHelpers.h"
#include "SyncReplies.h"

#include <QSet>
#include <algorithm>

namespace {

constexpr qint64 WeekSeconds = 604800;
// The flat folder list files feeds that are in no folder under this single space, so it must never
// become a folder row.
const QString TopLevel = QStringLiteral(" ");

// Tests the exact type, because toMap() and toList() turn a missing or wrong value into an empty
// container that looks like a real, empty answer.
bool isMap(const QVariant& value) {
    return value.typeId() == QMetaType::QVariantMap;
}

bool isList(const QVariant& value) {
    return value.typeId() == QMetaType::QVariantList;
}

// A reply the signed-out service gives (or any other without the lists the run needs).
Error unexpectedReply(const QString& description) {
    return Error::make(QStringLiteral("QVSyncOperationErrorDomain"), 0, description,
                       QStringLiteral("An unexpected response was received from the server."));
}

Error noClientError() {
    return Error::make(QStringLiteral("com.corvalen.Skimlark"), 100, QStringLiteral("Failed to sync account"),
                       QStringLiteral("The account's password could not be read."));
}

// The service's answer once the session ended: "authenticated" false and none of the asked-for keys.
bool signedOut(const QVariant& reply) {
    // A reply without the key does not count as signed out; only a value that is present and false
    // does.
    const QVariant authenticated = reply.toMap().value(QStringLiteral("authenticated"));
    return authenticated.isValid() && !authenticated.toBool();
}

// Strings are compared by hand because QVariant's toBool() takes most non-empty text as true. Here
// "1" and "true" are true while "no" and "2" are false; a number goes through toBool(), so 1 is
// true and 0 false.
bool truthy(const QVariant& value) {
    if (value.typeId() == QMetaType::QString)
        return value.toString() == u"1" || value.toString() == u"true";
    return value.toBool();
}

} // namespace

// Anything but a string gives an invalid date, which callers have to test before comparing.
QDateTime NewsBlurSyncOperation::storyDate(const QVariant& text) {
    return text.typeId() == QMetaType::QString ? dates::dateFromYmdHMS(text.toString()) : QDateTime();
}

QUrl NewsBlurSyncOperation::endpointURL() const {
    return QVNewsBlurClient::defaultBaseURL();
}

// Looks the client up on the context's queue, because the account is a managed object, and keeps
// it for later calls. A failed lookup is not remembered: the next call tries again.
QVNewsBlurClient* NewsBlurSyncOperation::client() {
    if (!m_client)
        moc()->performAndWait([&] { m_client = dynamic_cast<QVNewsBlurClient*>(account()->apiClient()); });
    return m_client;
}

bool NewsBlurSyncOperation::prepare() {
    // The child account's own client: the replay and every read after it go out under this login.
    QVNewsBlurClient* newsblur = client();
    // This is where a missing client is caught; the later steps call through client() directly and
    // would dereference null.
    if (!newsblur) {
        logFailure(QStringLiteral("Failed to login."), noClientError());
        return false;
    }
    Error error;
    if (!newsblur->loginSynchronously(&error)) {
        logFailure(QStringLiteral("Failed to login."), error);
        return false;
    }
    return true;
}

// Works in two passes, folders and then feeds, because feeds are linked to the folder objects that
// the first pass finds or makes. Folders are matched by title and feeds by folder_id. Everything
// that could reject the reply comes before the first change to the store.
bool NewsBlurSyncOperation::syncFoldersAndFeeds() {
    Error error;
    const QVariant reply = client()->getReaderFeeds(&error);
    if (error) {
        logFailure(QStringLiteral("Failed to fetch feeds."), error);
        return false;
    }
    const QVariantMap map = reply.toMap();
    const QVariant flat = map.value(QStringLiteral("flat_folders"));
    // A reply without the folder lists (signed out) must not empty the account.
    if (!isMap(flat)) {
        logFailure(QStringLiteral("folders reply has no folder lists."), foldersError());
        return false;
    }
    const QVariantMap flatFolders = flat.toMap();
    // Each folder a list of feed ids. Ids that cannot be read (or a folder that is no list) are left
    // out, and then nothing is deleted: they would read as feeds gone.
    QMap<QString, QVariantList> feedIds;
    qsizetype taken = 0, skipped = 0;
    for (auto it = flatFolders.cbegin(); it != flatFolders.cend(); ++it) {
        if (!isList(it.value())) {
            ++skipped;
            continue;
        }
        syncreplies::ReadableItems ids = syncreplies::readableItems(it.value().toList(), syncreplies::isId);
        taken += ids.items.size();
        skipped += ids.skipped;
        feedIds.insert(it.key(), std::move(ids.items));
    }
    // Unreadable ids fail the step only when not one could be read. Two read and one skipped goes
    // on without deleting; none read and three skipped stops here. An account with no feeds has 0
    // and 0 and passes.
    if (skipped > 0 && taken == 0) {
        logFailure(QStringLiteral("folders reply holds feed ids that cannot be read."), foldersError());
        return false;
    }
    skippedUnreadable(QStringLiteral("folders"), skipped);
    // A reply without "feeds" gives an empty map, so each listed feed then counts as one without a
    // record.
    const QVariantMap feedRecords = map.value(QStringLiteral("feeds")).toMap();

    log(QStringLiteral("processing flat folders..."));
    QHash<QString, FeedFolder*> folderByTitle;
    moc()->performAndWait([&] {
        account()->prefetchFolders();
        QList<FeedFolder*> local;
        // The relation also holds feeds, so the kind is checked exactly; that check is what makes
        // the static_cast valid.
        for (ManagedObject* o : account()->toMany(QStringLiteral("folders")))
            if (entitykind::isExactly(o, EntityKind::FeedFolder) && !o->isDeleted())
                local.append(static_cast<FeedFolder*>(o));
        QHash<QString, FeedFolder*> stored;
        for (FeedFolder* folder : std::as_const(local))
            if (!stored.contains(folder->title()))
                stored.insert(folder->title(), folder); // a second of one title goes below
        // Walks the raw reply and not feedIds, so a folder whose list could not be read still
        // keeps its row.
        for (auto it = flatFolders.cbegin(); it != flatFolders.cend(); ++it) {
            if (it.key() == TopLevel)
                continue;
            FeedFolder* folder = stored.value(it.key());
            if (!folder) {
                folder = moc()->insertNewObject<FeedFolder>(FeedFolder::EntityName);
                folder->setToOne(QStringLiteral("account"), account());
                folder->setTitle(it.key());
                // The same constant goes into each new folder, as the title is what identifies a
                // folder here.
                folder->setFolder_id(QStringLiteral("feed-folder"));
                log(QStringLiteral("added new folder: %1").arg(it.key()));
            }
            folderByTitle.insert(it.key(), folder);
        }
        // A folder stays only if it is the very object chosen for its title. With two rows titled
        // "News" the first is in the map and the second is removed; a title the service no longer
        // lists finds null and goes too. Nothing is removed when the lists were not read whole.
        for (FeedFolder* folder : std::as_const(local)) {
            if (folderByTitle.value(folder->title()) == folder || !listsWhole())
                continue;
            account()->removeFromMany(QStringLiteral("folders"), folder);
            moc()->deleteObject(folder);
        }
    });
    saveContext();

    log(QStringLiteral("processing feeds..."));
    // Each listed feed id with the folders whose lists hold it (none at the top level).
    QMap<QString, QSet<FeedFolder*>> foldersOfFeed;
    for (auto it = feedIds.cbegin(); it != feedIds.cend(); ++it) {
        FeedFolder* folder = folderByTitle.value(it.key());
        for (const QVariant& id : it.value()) {
            const QString feedId = strings::safeStringValue(id);
            if (feedId.isEmpty())
                continue;
            // The entry is created even when there is no folder. A feed listed only under the top
            // level thus gets an empty set and still counts as listed; one listed there and in
            // "News" gets just "News".
            QSet<FeedFolder*>& set = foldersOfFeed[feedId];
            if (folder)
                set.insert(folder);
        }
    }
    moc()->performAndWait([&] {
        QList<Feed*> local;
        for (ManagedObject* o : account()->feeds())
            if (entitykind::isExactly(o, EntityKind::Feed) && !o->isDeleted())
                local.append(static_cast<Feed*>(o));
        QHash<QString, Feed*> stored;
        for (Feed* feed : std::as_const(local))
            if (!stored.contains(feed->folder_id()))
                stored.insert(feed->folder_id(), feed);
        QSet<Feed*> current;
        const QDateTime now = Clock::now();
        for (auto it = foldersOfFeed.cbegin(); it != foldersOfFeed.cend(); ++it) {
            Feed* feed = stored.value(it.key());
            const QVariant record = feedRecords.value(it.key());
            if (!isMap(record)) {
                // Listed without a record: a stored one stays as it is, none is made.
                if (feed)
                    current.insert(feed);
                continue;
            }
            // Title, link and date are taken only when the feed is first made. For a stored feed
            // only the folders are brought up to date.
            if (!feed) {
                const QVariantMap r = record.toMap();
                feed = moc()->insertNewObject<Feed>(Feed::EntityName);
                feed->setFolder_id(it.key());
                feed->setToOne(QStringLiteral("account"), account());
                feed->setTitle(strings::safeStringValue(r.value(QStringLiteral("feed_title"))));
                QString link = strings::safeStringValue(r.value(QStringLiteral("feed_link")));
                // The feed's own address stands in when the record names no site link.
                if (link.isEmpty())
                    link = strings::safeStringValue(r.value(QStringLiteral("feed_address")));
                feed->setFeed_link(link);
                feed->setDate_updated(now.addSecs(-r.value(QStringLiteral("updated_seconds_ago")).toLongLong()));
                log(QStringLiteral("added new feed: %1").arg(feed->title()));
            }
            setFeedFolders(feed, QSet<ManagedObject*>(it.value().cbegin(), it.value().cend()));
            current.insert(feed);
        }
        // Only rows that existed before this pass are candidates, so a feed just inserted cannot
        // be removed. A second stored row with the same folder_id was never put into current and
        // is dropped here.
        for (Feed* feed : std::as_const(local)) {
            if (current.contains(feed) || feed->isDeleted() || !listsWhole())
                continue;
            account()->removeFromMany(QStringLiteral("folders"), feed);
            moc()->deleteObject(feed);
        }
    });
    saveContext();
    return !hasError();
}

// An empty list means that nothing is unread, nullopt that the answer is unknown. The service
// groups the hashes by feed, and they are joined into one list: two under one feed and one under
// another give three. A feed whose value is no list is passed over.
std::optional<QVariantList> NewsBlurSyncOperation::fetchUnreadIds() {
    client()->refreshFeeds(nullptr); // a failed refresh leaves the lists as they were
    Error error;
    const QVariant reply = client()->getUnreadStoryHashes(&error);
    if (error) {
        logFailure(QStringLiteral("failed to fetch unread story hashes."), error);
        return std::nullopt;
    }
    const QVariant byFeed = reply.toMap().value(QStringLiteral("unread_feed_story_hashes"));
    // Read as "nothing unread", a signed-out answer would mark every story read.
    if (!isMap(byFeed)) {
        logFailure(QStringLiteral("failed to fetch unread story hashes."),
                   unexpectedReply(QStringLiteral("Failed to fetch hashes of unread stories")));
        return std::nullopt;
    }
    QVariantList hashes;
    const QVariantMap lists = byFeed.toMap();
    for (auto it = lists.cbegin(); it != lists.cend(); ++it)
        if (isList(it.value()))
            hashes += it.value().toList();
    return hashes;
}

std::optional<QVariantList> NewsBlurSyncOperation::fetchStarredIds() {
    client()->refreshFeeds(nullptr);
    Error error;
    const QVariant reply = client()->getStarredStoryHashes(&error);
    if (error) {
        logFailure(QStringLiteral("failed to fetch starred story hashes."), error);
        return std::nullopt;
    }
    const QVariant hashes = reply.toMap().value(QStringLiteral("starred_story_hashes"));
    // Starred hashes come as one plain list, not grouped by feed. An empty list is a valid answer;
    // a missing one is a failure.
    if (!isList(hashes)) {
        logFailure(QStringLiteral("failed to fetch starred story hashes."),
                   unexpectedReply(QStringLiteral("Failed to fetch hashes of starred stories")));
        return std::nullopt;
    }
    return hashes.toList();
}

std::optional<QVariantList> NewsBlurSyncOperation::fetchEntriesWithIds(const QVariantList& ids) {
    QStringList hashes;
    hashes.reserve(ids.size());
    for (const QVariant& id : ids)
        hashes.append(strings::safeStringValue(id));
    Error error;
    const QVariant reply = client()->getUnreadStoriesWithHashes(hashes, &error);
    if (error) {
        logFailure(QStringLiteral("failed fetching entry ids. Ids: %1.").arg(hashes.join(u',')), error);
        return std::nullopt;
    }
    // Read as "no stories", the pass would go on without them as if it had them all.
    if (signedOut(reply)) {
        logFailure(QStringLiteral("failed fetching entry ids. Ids: %1.").arg(hashes.join(u',')),
                   unexpectedReply(QStringLiteral("Failed to fetch stories")));
        return std::nullopt;
    }
    const QVariant stories = reply.toMap().value(QStringLiteral("stories"));
    // With the session still valid, a reply without a story list counts as no stories and not as
    // an error.
    return isList(stories) ? stories.toList() : QVariantList();
}

// Pages are gathered into batches, merged and saved until a batch reaches known or old stories, a
// page comes back empty, or the run is cancelled. Cancelling returns false, like a failure, but
// logs no error here.
bool NewsBlurSyncOperation::fetchReadStories(const QDateTime&) {
    // Back to the later of the keep date and a week ago, whatever the last sync was.
    const QDateTime weekAgo = Clock::now().addSecs(-WeekSeconds);
    // With a keep date three days back the walk stops at three days; with one 30 days back, or
    // none, it stops at seven.
    const QDateTime tillDate = keepDate().isValid() && keepDate() > weekAgo ? keepDate() : weekAgo;
    QVariantList batch;
    syncreplies::PageWalk walk;
    for (int page = 1;; ++page) {
        log(QStringLiteral("fetching read stories of page: %1").arg(page));
        Error error;
        const QVariant reply = client()->getRiverStoriesOfPage(page, false, &error);
        if (error) {
            logFailure(QStringLiteral("failed to fetch read stories."), error);
            return false;
        }
        if (signedOut(reply)) {
            logFailure(QStringLiteral("failed to fetch read stories."),
                       unexpectedReply(QStringLiteral("Failed to fetch stories")));
            return false;
        }
        const QVariant value = reply.toMap().value(QStringLiteral("stories"));
        const QVariantList stories = isList(value) ? value.toList() : QVariantList();
        batch += stories;
        bool stop = false;
        // An empty page also flushes a batch that is still below the merge size; otherwise the
        // last stories would be fetched but never stored.
        if (!batch.isEmpty() && (batch.size() >= MergeBatchSize || stories.isEmpty())) {
            stop = mergeReadBatch(batch, tillDate);
            batch.clear();
            saveContext();
            if (hasError())
                return false;
        }
        if (stop || stories.isEmpty() || checkIsCancelled())
            return !isCancelled();
        QStringList ids;
        for (const QVariant& story : stories)
            ids.append(entryId(story.toMap()));
        // The loop has no page limit of its own, so the walk looks at the ids of each page and can
        // end the run with an error.
        if (!walk.takePage(ids)) {
            logFailure(QStringLiteral("failed to fetch read stories."),
                       walk.error(QStringLiteral("Failed to fetch stories")));
            return false;
        }
    }
}

// Returns true when paging can stop. Returning early from the loop below loses nothing, since the
// merge has already handled the batch.
bool NewsBlurSyncOperation::mergeReadBatch(const QVariantList& batch, const QDateTime& tillDate) {
    // The whole batch is walked (it is in hash order, not date order), so no newer story is lost
    // to an older one sorted before it; the stop is decided after the walk.
    const MergeResult result = mergeEntries(batch, tillDate, false, false);
    const QSet<QString> stored(result.storedIds.begin(), result.storedIds.end());
    for (const QVariant& raw : batch) {
        const QVariantMap story = raw.toMap();
        const QDateTime date = entryDate(story);
        // A story without a readable date cannot stop the paging by age.
        if (date.isValid() && date < tillDate)
            return true;
        // A stored story that is already read suggests that earlier paging got this far. Starred
        // ones do not count, because the starred list is fetched separately and can bring in
        // stories that paging never reached.
        if (stored.contains(entryId(story)) && truthy(story.value(QStringLiteral("read_status"))) &&
            !truthy(story.value(QStringLiteral("starred"))))
            return true;
    }
    return result.metOlder;
}

// The story hash is the id used throughout: the page walk and the stop test compare it, and the
// requests for single stories are made with hashes too.
QString NewsBlurSyncOperation::entryId(const QVariantMap& entry) const {
    return strings::safeStringValue(entry.value(QStringLiteral("story_hash")));
}

QString NewsBlurSyncOperation::entryFeedId(const QVariantMap& entry) const {
    return strings::safeStringValue(entry.value(QStringLiteral("story_feed_id")));
}

QDateTime NewsBlurSyncOperation::entryDate(const QVariantMap& entry) const {
    return storyDate(entry.value(QStringLiteral("story_date")));
}

bool NewsBlurSyncOperation::isValidEntry(const QVariant& entry) const {
    return FeedStory::isValidForNewsBlurMapping(entry);
}

// The unread flag wins over the other two: an unread favourite is not archived, while a favourite
// that is not unread is, whatever its read_status says.
bool NewsBlurSyncOperation::newStoryArchived(const QVariantMap& entry, bool unread, bool favorited) const {
    // A read page also holds stories unread since the unread list came: they stay unread.
    if (unread)
        return false;
    return favorited || truthy(entry.value(QStringLiteral("read_status")));
}

// The date comes from the caller and is not parsed again; both flags go through truthy, so text
// and number forms are read alike.
void NewsBlurSyncOperation::mapEntry(FeedStory* story, const QVariantMap& entry, const QDateTime& date) const {
    story->mapFromNewsBlurDictionary(entry, date, truthy(entry.value(QStringLiteral("read_status"))),
                                     truthy(entry.value(QStringLiteral("starred"))));
}
