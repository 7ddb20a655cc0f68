#pragma once

#include "BatchRequest.h"
#include "DispatchGroup.h"
#include "ManagedObjectID.h"
#include "SyncOperation.h"

#include <QDateTime>
#include <QHash>
#include <QMap>
#include <QMutex>
#include <QSemaphore>
#include <QSet>
#include <QUrl>
#include <QVariantMap>

#include <functional>
#include <future>
#include <optional>

class RSSFeed;

// The built-in reader's sync: downloads every subscribed feed itself (three at a time, on a pool
// of their own), merges new entries against the stored copies of that feed's entries, writes them
// as rows in a batch per five feeds, then deletes old read stories in one batch. The main thread
// runs none of these reads and writes; only the feed list at the start and the account's stamp at
// the end go through the contexts.
class FeedSyncOperation : public SyncOperation {
public:
    // Made on the window's thread (as the sync manager makes it), it notes there whether that
    // thread's context holds unsaved changes to feeds.
    explicit FeedSyncOperation(Account* account);
    QString className() const override { return QStringLiteral("FeedSyncOperation"); }

    // The longest silence of one feed download (30 s); tests shorten it.
    static void setFeedTimeout(double seconds);

    // What a download job needs of its feed, as plain values read on the child context's queue.
    struct FeedJob {
        ManagedObjectID objectID;
        QUrl url;
        QString title;
        int index = 0;                  // place in the sorted feed list
        QList<ManagedObjectID> folders; // the feed's folders, which list its stories
    };
    // A downloaded feed merged against the stored stories: what its write adds and removes.
    struct MergedFeed {
        FeedJob job;
        QList<QVariantMap> stories;        // new stories' values, newest first
        QList<ManagedObjectID> duplicates; // stored copies of an entry beyond the newest
        // The stories' rows and the duplicates' removal, made from the two above (which are then
        // let go of), and the html of the unread ones when their images are cached.
        BatchRequest rows;
        QStringList unreadHtml;
    };
    // The feeds written together: the window shows new stories after each such batch.
    static constexpr int FeedsPerBatch = 5;
    // The downloads (and merges) that run at once.
    static constexpr int DownloadsAtOnce = 3;

protected:
    void syncMain() override;

private:
    // The account's feeds as their jobs are made from them, a list for each value rather than blocks
    // of memory for each feed: a fresh thread's memory cost most of listing thousands of feeds.
    struct FeedList {
        QList<ManagedObjectID> ids;
        QStringList titles, urls;
        QList<bool> exact; // a feed of its own entity, not of one below it
        QList<ManagedObjectID> folders;
        QList<QPair<qsizetype, qsizetype>> folderSpans; // each feed's in `folders`; the first is its folder
        QHash<ManagedObjectID, QString> folderTitles;

        // Room for `feeds` feeds in `folderEntries` folder entries in all.
        void reserve(qsizetype feeds, qsizetype folderEntries);
        void append(const ManagedObjectID& id, const QString& title, const QString& url,
                    const QList<ManagedObjectID>& feedFolders, bool isExact);
        QList<ManagedObjectID> foldersOf(qsizetype feed) const;
        // The feeds' places by their folder's title, then by their own, both ignoring case.
        QList<qsizetype> sorted() const;
    };
    // The account's folders as one of the store's reads holds them, and the folders of each feed.
    struct StoredFolders {
        QHash<ManagedObjectID, QString> titles;
        QHash<qint64, ManagedObjectID> folderOfRow;
        QList<QPair<qint64, qint64>> memberships; // (feed row, folder row), in order
        bool read(BatchReader& reader, const ManagedObjectID& account, Error* error);
        // The feed's folders; the first is its folder.
        void foldersOf(const ManagedObjectID& feed, QList<ManagedObjectID>* out) const;
    };
    FetchRequest storedFeedsRequest() const;
    // One read of the store with the account's folders read first; false, with a warning naming
    // `what`, when it fails.
    bool readWithFolders(const char* what,
                         const std::function<bool(BatchReader&, const StoredFolders&, Error*)>& read) const;
    // The first `count` of the account's feeds in order, as the store holds them, read on this thread
    // with the number of its feeds; false when they could not be read.
    bool readFirstFeeds(qsizetype count, FeedList* first, qsizetype* feeds) const;
    // The account's feeds as the store holds them (about `expected` of them), read on this thread;
    // false when they could not be.
    bool readStoredFeeds(FeedList* list, qsizetype expected) const;
    // The same through the child context, which sees the window context's unsaved changes.
    void loadFeeds(FeedList* list) const;
    // Starts the download of the list's feed when it is one to download, as the `index`th of the
    // sorted feeds; false once the sync is cancelled.
    bool downloadFeed(const FeedList& list, qsizetype feed, int index);
    // The stored copies of the fetched entries of the job's feed, by bookmark id, newest first.
    bool readStoredCopies(const RSSFeed& fetched, const FeedJob& job,
                          QHash<QString, QList<ManagedObjectID>>* stored, Error* error) const;
    void downloadAllStoriesOfFeed(const FeedJob& job);
    MergedFeed mergeFeed(const RSSFeed& fetched, const FeedJob& job,
                         const QHash<QString, QList<ManagedObjectID>>& stored) const;
    // Makes the merged feed's rows on the calling thread and lets go of its stories' values: a batch
    // waiting for its fifth feed held their texts as parsed, twice the size of their stored form.
    void makeRows(MergedFeed& merged) const;
    // Queues the merged feed; the queue is written once it holds a batch's worth.
    void addMergedFeed(MergedFeed merged);
    // Writes the feeds' stories and date stamps in one batch. A feed deleted meanwhile is left out,
    // and nothing is written once the sync is cancelled.
    void writeMergedFeeds(QList<MergedFeed> feeds);
    // Deletes the old read stories of the feeds, sparing starred, unread and selected ones as the
    // store holds them when the delete runs.
    void deleteObsoleteStories(const QList<FeedJob>& jobs);
    void noteFailedFeed(const FeedJob& job, const Error& error);
    // The error of a run in which feeds failed; none when all were updated.
    Error failedFeedsError() const;
    int failedFeedCount() const;

    QDateTime m_keepDate;
    ManagedObjectID m_accountID;
    bool m_cacheImages = false;
    DispatchGroup m_group;
    QSemaphore m_sema{DownloadsAtOnce};
    bool m_initialSync = false;
    bool m_keepIndexChangedToLonger = false;
    // Whether the window's context held unsaved changes to feeds when the sync was made; unknown
    // when it was made on another thread.
    std::optional<bool> m_feedsUnsaved;
    // The sync's own context and the account's settings, set up once the first downloads have
    // started; a download merges what it brought only after that (false: the setup failed).
    std::promise<bool> m_setUp;
    std::shared_future<bool> m_setUpDone = m_setUp.get_future().share();
    int m_fetchedFeeds = 0;
    QMutex m_pendingMutex;
    QList<MergedFeed> m_pending;
    // One batch at a time, its announcement included: a cancel from there stops the next one.
    QMutex m_writeMutex;
    mutable QMutex m_failuresMutex;
    QMap<int, QString> m_failures; // by feed index: "title: reason"
};
