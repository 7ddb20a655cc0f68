#pragma once

#include "ManagedObjectID.h"
#include "SyncOperation.h"

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>
#include <functional>
#include <optional>

class BatchReader;
class BatchRequest;
class Feed;
class FeedStory;
class ManagedObject;

// The road every feed web service's sync takes: probe the endpoint, move into the child context,
// replay the offline queue, mirror folders and feeds (the subclass), take the unread ids, the
// starred ids and the recently read entries, delete old read stories, stamp the account. The base
// owns the merge of entries into stored stories and the id passes; a subclass supplies the calls to
// its service and how one of its entries maps onto a story.
//
// Stories whose offline change is still queued after the replay (a call the service could not
// answer) keep their local read and star state through the id passes and are not deleted by this
// run: the next replay still finds them and sends the change.
class FeedServiceSyncOperation : public SyncOperation {
public:
    using SyncOperation::SyncOperation;

    // Entries pending from the chunked fetches are merged and saved once this many have come.
    static constexpr int MergeBatchSize = 500;

    // The error of a folders or subscriptions reply the run cannot read: nothing is deleted then.
    static Error foldersError();
    // The error of an id list (unread, starred) with items that are no ids: nothing is marked then.
    static Error idsError();
    // An error as a log line shows it: addresses and credentials in it masked as the HTTP layer
    // masks URLs.
    static QString redactedError(const Error& error);
    // A batch precondition: the run is not cancelled and every feed is still stored; the feeds
    // gone are put in `gone` (a removed subscription takes no new stories).
    static std::function<bool(BatchReader&)> feedsStillStored(const SyncOperation& operation,
                                                             const QList<ManagedObjectID>& feeds,
                                                             QSet<ManagedObjectID>& gone);

    // Old stories of a feed account: read, unstarred, added before `keepDate`, in `scope` (a
    // predicate over FeedStory with its arguments, such as the account's feeds), neither among the
    // window's selection (asked just before the delete) nor in `spared`. Deleted in the store by one
    // batch whose predicate runs when the delete does, so a story starred or marked unread by then
    // stays. Their cached images are released. Returns the ids deleted.
    struct ObsoleteStories {
        QDateTime keepDate;
        QString scope;           // e.g. "feed IN %@" or "account == %@"
        QVariantList scopeArguments;
        QStringList sparedIds;   // bookmark ids kept whatever their state
        QString logPrefix;       // of the failure lines
    };
    static QList<ManagedObjectID> deleteObsoleteStories(SyncOperation& operation, const ObsoleteStories& what);

protected:
    void syncMain() final;

    // ---- What a subclass supplies ----

    // The start of every progress line, e.g. "Feedbin: ".
    virtual QString logPrefix() const = 0;
    // The service's API root as its setting holds it now (read on the sync's thread): the probe's
    // target.
    virtual QUrl endpointURL() const = 0;
    // Runs after the probe, once the child context is set up, before the offline replay; false
    // (with an error set) ends the run. Services that sign in first do it here, on the child
    // account's client. Default: nothing.
    virtual bool prepare() { return true; }
    // The stored attribute that the service's entry ids (entryId, the id lists) match.
    virtual QString storedIdKey() const { return QStringLiteral("bookmark_id"); }
    // Mirrors the service's folders and subscriptions into the account, saving as it goes. On a
    // failure: sets the error and returns false. A reply that is not a list is foldersError() and
    // deletes nothing.
    virtual bool syncFoldersAndFeeds() = 0;
    // The service's unread / starred entry ids. On a failure: sets the error (logged through
    // logFailure) and returns nothing. A reply that is not a list: returns nothing, no error (the
    // pass is skipped without marking).
    virtual std::optional<QVariantList> fetchUnreadIds() = 0;
    virtual std::optional<QVariantList> fetchStarredIds() = 0;
    // How many ids one entries-by-id request carries.
    virtual int entriesChunkSize() const = 0;
    // The entries of these ids (at most entriesChunkSize of them). On a failure: sets the error and
    // returns nothing; a reply that is not a list is an empty list.
    virtual std::optional<QVariantList> fetchEntriesWithIds(const QVariantList& ids) = 0;
    // Fetches the entries read since `since` (the window start the base worked out) and merges
    // them with mergeEntries(entries, since, false, false), in batches of MergeBatchSize with a
    // saveContext after each. On a failure: sets the error and returns false.
    virtual bool fetchReadStories(const QDateTime& since) = 0;
    // Runs after the old stories were deleted, before the stamps; false (with an error set) ends
    // the run. Default: nothing.
    virtual bool syncAfterStories() { return true; }
    // An entry's id as the store keeps it in `bookmark_id`. Default: its "id" as text.
    virtual QString entryId(const QVariantMap& entry) const;
    // The remote id of the entry's feed, as the feed's `folder_id` holds it.
    virtual QString entryFeedId(const QVariantMap& entry) const = 0;
    // The entry's date (the read window and a new story's date_added); invalid when none.
    virtual QDateTime entryDate(const QVariantMap& entry) const = 0;
    // Whether a story first stored from the entry is read, the merge's flags given. Default: read
    // unless the unread pass stores it.
    virtual bool newStoryArchived(const QVariantMap& entry, bool unread, bool favorited) const;
    // Whether a story first stored from the entry is starred, the merge's flags given. Default:
    // starred when the starred pass stores it.
    virtual bool newStoryFavorited(const QVariantMap& entry, bool unread, bool favorited) const;
    // Whether a run whose folder step failed on a request still stores the unread stories (marking
    // no other story read) before it ends. Default: no.
    virtual bool unreadAfterFailedFolders() const { return false; }
    // Whether every run cuts the copies of a story within a feed to one (not only those of ids a
    // pass reads). Default: no.
    virtual bool deletesDuplicatesPerFeed() const { return false; }
    // The read / starred state a stored story takes from an entry that brings it again, both ways;
    // none: the unread pass only makes it unread and the starred pass only starred. Default: none.
    virtual std::optional<bool> storedStoryArchived(const QVariantMap&) const { return std::nullopt; }
    virtual std::optional<bool> storedStoryFavorited(const QVariantMap&) const { return std::nullopt; }
    // The entry's own read or starred flag under `key`, when it carries one.
    static std::optional<bool> ownFlag(const QVariantMap& entry, const QString& key);
    // Whether the entry carries what mapEntry needs.
    virtual bool isValidEntry(const QVariant& entry) const = 0;
    // Fills a new story from the entry: its own values (not its account or feed), which the base
    // then writes as rows.
    virtual void mapEntry(FeedStory* story, const QVariantMap& entry, const QDateTime& date) const = 0;

    // ---- What the base offers the subclass ----

    struct MergeResult {
        int inserted = 0;
        int updated = 0;          // stored stories whose flags changed
        QStringList ids;          // ids of every entry now stored (found or inserted)
        QStringList storedIds;    // of those, the ones that were stored before
        bool metOlder = false;    // an entry at or before the till date was skipped
    };
    // Merges entries into the store: sorted by id, one look-up of the stored ones, stored stories
    // flagged as the entry's own state says (storedStoryArchived / storedStoryFavorited) or else
    // unread / starred as the flags ask, missing ones inserted through the mapping hooks (read unless
    // `unread`, starred when `favorited`) when their feed is known and their date is after
    // `tillDate` (when given). The same id twice in one batch stores one story. Written in one
    // batch of rows, straight to the store (what the child context holds is saved first).
    MergeResult mergeEntries(const QVariantList& entries, const QDateTime& tillDate, bool unread, bool favorited);
    // Fetches the entries of the ids entriesChunkSize at a time and merges them (as mergeEntries)
    // every MergeBatchSize entries and at the end, saving after each merge. False after a failed
    // fetch or once cancelled.
    bool fetchAndMergeEntries(const QStringList& ids, const QDateTime& tillDate, bool unread, bool favorited);
    // The feed of the account whose `folder_id` is the remote feed id; none when unknown. The
    // index is read once per run and again after syncFoldersAndFeeds.
    Feed* feedForRemoteId(const QString& remoteFeedId);
    void resetFeedIndex();

    // A progress line (the prefix added).
    void log(const QString& message) const;
    // "<prefix><what> Error: <redacted error>", and the error kept as the run's.
    void logFailure(const QString& what, const Error& error);

    // A folders or subscriptions reply: the items `readable` takes; nothing after a failure ("failed
    // fetching <what>.", the error kept), a reply that is no list, or one none of whose items can be
    // read (foldersError() kept, so nothing gets deleted). Items skipped among readable ones are
    // logged and make listsWhole() false.
    std::optional<QVariantList> folderList(const QVariant& reply, const Error& error, const QString& what,
                                           const std::function<bool(const QVariant&)>& readable = {});
    // False once a folders or subscriptions reply of this run skipped items: the run then deletes no
    // folder or feed and takes no feed out of a folder.
    bool listsWhole() const { return m_listsWhole; }
    // Logs `count` items of the `what` reply left out as unreadable; any makes listsWhole() false.
    void skippedUnreadable(const QString& what, qsizetype count);
    // Logs `count` members left out of a list one item holds (a subscription's folders): only that
    // list is then not whole. Returns whether it is.
    bool skippedUnreadableMembers(const QString& what, qsizetype count) const;
    // Puts the feed in these folders (written only when they differ); while the lists, or the
    // feed's own list of folders (`whole` false), are not whole, only adds.
    void setFeedFolders(Feed* feed, const QSet<ManagedObject*>& folders, bool whole = true) const;

    // The bookmark ids whose offline change is still queued after this run's replay.
    const QSet<QString>& pendingOfflineIds() const { return m_pendingOfflineIds; }
    QDateTime keepDate() const { return m_keepDate; }
    // Where this run's read window starts (set before fetchReadStories).
    QDateTime fetchSinceDate() const { return m_fetchSinceDate; }

    // The steps of the road; a service whose own steps differ overrides them.
    // Unread pass: stored ones made unread, missing ones fetched and merged, every other story
    // marked read once the whole pass went through. False on failure or cancellation.
    virtual bool fetchUnreadStories();
    // Starred pass: the same with stars; every other story unstarred.
    virtual bool fetchStarredStories();
    // The read window: the earlier of the last stored story's date and the last good sync, then
    // bounded by the keep date and a week.
    QDateTime readWindowStart() const;
    void deleteObsoleteStories();
    // Every story of the account stored twice or more in one feed keeps one copy: a starred one
    // before others, then an unread one.
    void deleteDuplicateStories();

    struct StoredStory {
        QString id;
        ManagedObjectID objectID;
        bool archived = false;
        bool favorited = false;
    };
    // One read of the stored stories among the ids, in code-point order of their ids; further
    // copies of an id go to `duplicates`. `ok` false after a failed read (the error is kept).
    QList<StoredStory> readStoredStories(const QStringList& ids, QList<ManagedObjectID>* duplicates, bool* ok);

private:
    enum class Pass { Unread, Starred };
    // False also once the list went through without `markTheRest`.
    bool runIdPass(Pass pass, bool markTheRest = true);
    // Stored stories whose flags a batch changes.
    struct FlagChanges {
        QList<ManagedObjectID> unread, read, starred, unstarred;
    };
    static void addFlagsAndDuplicates(BatchRequest& batch, const FlagChanges& flags,
                                      const QList<ManagedObjectID>& duplicates);
    static int changedCount(const FlagChanges& flags);
    // The feed's row id from the index; the feed's folders, read once per feed.
    ManagedObjectID feedIdForRemoteId(const QString& remoteFeedId);
    QList<ManagedObjectID> foldersOfFeed(const ManagedObjectID& feed);
    // One batch: the flags changed, duplicates deleted. Returns how many stories changed.
    int writeFlags(const FlagChanges& flags, const QList<ManagedObjectID>& duplicates);
    void collectPendingOfflineIds();
    QDateTime readLastBookmarkUpdateDate();

    QDateTime m_keepDate;
    QDateTime m_lastBookmarkUpdateDate;
    QDateTime m_lastSync;
    bool m_keepIndexChangedToLonger = false;
    bool m_listsWhole = true;
    QDateTime m_fetchSinceDate;
    QSet<QString> m_pendingOfflineIds;
    QSet<QString> m_pendingOfflineKeys; // the same stories by storedIdKey()
    ManagedObjectID m_accountID;
    bool m_feedIndexRead = false;
    QHash<QString, ManagedObjectID> m_feedIndex;
    QHash<ManagedObjectID, QList<ManagedObjectID>> m_feedFolders;
};
