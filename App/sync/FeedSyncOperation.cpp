#include "FeedSyncOperation.h"

#include "Account.h"
#include "BookmarkImageCache.h"
#include "Clock.h"
#include "Dispatch.h"
#include "EntityKind.h"
#include "Feed.h"
#include "FeedFolder.h"
#include "FeedServiceSyncOperation.h"
#include "FeedStory.h"
#include "HTMLText.h"
#include "KeyValueCoding.h"
#include "ManagedObjectContext.h"
#include "NetworkLog.h"
#include "QVAccountPreferences.h"
#include "QVDebug.h"
#include "QVFeedMapper.h"
#include "QVFeedParserClient.h"
#include "AFHTTPRequestOperation.h"
#include "AFURLConnectionOperation.h"

#include <QCollator>
#include <QThreadPool>
#include <algorithm>
#include <atomic>
#include <sys/resource.h>
#include <unistd.h>
#include <utility>

namespace {

// Feed downloads run here, never on the shared dispatch pool: each blocks its thread for the
// whole download.
QThreadPool& downloadPool() {
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(FeedSyncOperation::DownloadsAtOnce);
        p->setObjectName(QStringLiteral("FeedDownloadPool"));
        return p;
    }();
    return *pool;
}

// The download threads yield to the window: a refresh parses and merges on them, and on two cores a
// click during a refresh of many feeds waited for them (its page drawn in 57 ms, median of 7,
// against 39 ms with them yielding; 20 ms idle). Lowered once per thread, which the pool keeps.
// A thread made by a lowered one keeps its priority for good: the network thread, which hands every
// reply on to the shared pool and so makes its threads, is made first if no request made it yet.
void yieldToTheWindow() {
    static thread_local bool lowered = false;
    if (!lowered) {
        AFURLConnectionOperation::networkRequestThread();
        ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10);
        lowered = true;
    }
}

std::atomic<double>& feedTimeout() {
    static std::atomic<double> seconds{30};
    return seconds;
}

// Feeds list their entries in any order, while the merge stops at the first known entry and at the
// first one past the keep date: it walks them newest first (undated ones last, as the oldest).
QList<const RSSEntry*> newestFirst(const QList<RSSEntry>& entries) {
    QList<const RSSEntry*> sorted;
    sorted.reserve(entries.size());
    for (const RSSEntry& entry : entries)
        sorted.append(&entry);
    std::stable_sort(sorted.begin(), sorted.end(), [](const RSSEntry* a, const RSSEntry* b) {
        return a->date().isValid() && (!b->date().isValid() || a->date() > b->date());
    });
    return sorted;
}

bool isFeedURL(const QUrl& url) {
    return url.isValid() &&
           (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https")) &&
           !url.host().isEmpty();
}

// The built-in sync's order of feeds: by their folder's title, then by their own, both ignoring case.
// The folders' titles are put in order once, those that compare alike at one rank (no folder at that
// of an empty title), and a feed's folder is compared by its rank.
class FeedOrder {
public:
    explicit FeedOrder(const QHash<ManagedObjectID, QString>& folderTitles) {
        m_collator.setCaseSensitivity(Qt::CaseInsensitive);
        QList<QPair<QString, ManagedObjectID>> named{{QString(), ManagedObjectID()}};
        for (auto it = folderTitles.cbegin(); it != folderTitles.cend(); ++it)
            named.append({it.value(), it.key()});
        std::sort(named.begin(), named.end(),
                  [&](const auto& a, const auto& b) { return m_collator.compare(a.first, b.first) < 0; });
        int rank = 0;
        for (qsizetype i = 0; i < named.size(); ++i) {
            if (i > 0 && m_collator.compare(named.at(i - 1).first, named.at(i).first) != 0)
                ++rank;
            m_ranks.insert(named.at(i).second, rank);
        }
        m_untitled = m_ranks.value(ManagedObjectID());
    }
    // The rank of a feed's folder (null for none).
    int rank(const ManagedObjectID& folder) const { return m_ranks.value(folder, m_untitled); }
    bool less(int rankA, const QString& titleA, int rankB, const QString& titleB) const {
        return rankA != rankB ? rankA < rankB : m_collator.compare(titleA, titleB) < 0;
    }

private:
    QCollator m_collator;
    QHash<ManagedObjectID, int> m_ranks;
    int m_untitled = 0;
};

// What the sync reads of each stored feed.
const QStringList StoredFeedKeys{QStringLiteral("title"), QStringLiteral("folder_id")};

} // namespace

void FeedSyncOperation::setFeedTimeout(double seconds) {
    feedTimeout() = seconds;
}

FeedSyncOperation::FeedSyncOperation(Account* account) : SyncOperation(account) {
    if (ManagedObjectContext* window = originalMoc();
        window && window->concurrencyType() == ManagedObjectContext::ConcurrencyType::MainQueue &&
        DispatchQueue::isMainThread())
        m_feedsUnsaved = window->hasChangesOfEntity(Feed::EntityName);
}

void FeedSyncOperation::syncMain() {
    // Nothing is asked of the window's thread before the first downloads leave: placing a long
    // list's rows a pass at a time, it answered each question only after a pass. The sync's own
    // context is made once they have, and their merges wait for it.
    m_keepDate = Feed::calculateKeepDate();
    m_accountID = originalAccount()->objectID();
    // The feeds as the store holds them, read here, unless the window's context holds changes to
    // them it has not saved: read through it, each feed an object made on the window's thread,
    // a store of thousands of feeds held the first request back.
    bool unsaved = true;
    if (m_feedsUnsaved)
        unsaved = *m_feedsUnsaved;
    else
        originalMoc()->performAndWait([&] { unsaved = originalMoc()->hasChangesOfEntity(Feed::EntityName); });
    // The first downloads leave as soon as the feeds they are for are known; the others are listed
    // once a download's place is free: no other download can start before, and listing them
    // meanwhile held the first requests back.
    FeedList first;
    qsizetype feeds = 0;
    QSet<ManagedObjectID> started;
    bool stored = !unsaved && !isCancelled() && readFirstFeeds(DownloadsAtOnce, &first, &feeds);
    for (qsizetype index = 0; stored && index < first.ids.size() && !isCancelled(); ++index) {
        started.insert(first.ids.at(index));
        downloadFeed(first, index, int(index));
    }
    const bool setUp = setupManagedObjectContext();
    if (setUp)
        moc()->performAndWait([&] {
            m_cacheImages = account()->preferences()->valueForKey(QStringLiteral("cacheImages")).toBool();
            m_initialSync = account()->isInitialSync();
            m_keepIndexChangedToLonger =
                m_initialSync || Feed::daysKeepUnreadItems() > account()->last_sync_keep_index();
        });
    m_setUp.set_value(setUp);
    if (!setUp) {
        m_group.wait();
        completeOperation();
        return;
    }
    FeedList list;
    bool cancelled = isCancelled();
    if (stored) {
        m_sema.acquire();
        m_sema.release();
        stored = readStoredFeeds(&list, feeds);
    }
    if (!stored) {
        list = {};
        loadFeeds(&list);
    }
    const QList<qsizetype> order = list.sorted();
    for (qsizetype index = 0; index < order.size() && !cancelled; ++index)
        if (const qsizetype feed = order.at(index); !started.contains(list.ids.at(feed)))
            cancelled = !downloadFeed(list, feed, int(index));
    // Downloads still running end through the HTTP layer's cancellation and are waited for, so
    // none writes after the operation has ended.
    m_group.wait();
    if (checkIsCancelled()) {
        completeOperation();
        return;
    }
    QList<MergedFeed> rest;
    {
        QMutexLocker lock(&m_pendingMutex);
        rest = std::exchange(m_pending, {});
    }
    writeMergedFeeds(std::move(rest));
    // The good feeds' stories stay; the account shows which feeds failed and the run is no success.
    const Error failed = failedFeedsError();
    if (failed && !hasError())
        setError(failed);
    // While some feeds still update, the account keeps its schedule and leaves its first sync behind:
    // one broken feed must not make every timer tick a full first sync of all the others.
    const bool someFeedsUpdated = failed && error() == failed && failedFeedCount() < m_fetchedFeeds;

    QList<FeedJob> cleaned;
    for (qsizetype index = 0; index < order.size(); ++index)
        if (const qsizetype feed = order.at(index); list.exact.at(feed))
            cleaned.append({list.ids.at(feed), QUrl(list.urls.at(feed)), list.titles.at(feed), int(index),
                            list.foldersOf(feed)});
    if (!checkIsCancelled())
        deleteObsoleteStories(cleaned);
    if (!checkIsCancelled() && (!hasError() || (someFeedsUpdated && error() == failed))) {
        moc()->performAndWait([&] {
            account()->setLast_sync(Clock::now());
            account()->setLast_sync_keep_index(Feed::daysKeepUnreadItems());
        });
        saveContext();
    }
    completeOperation();
}

void FeedSyncOperation::FeedList::append(const ManagedObjectID& id, const QString& title, const QString& url,
                                         const QList<ManagedObjectID>& feedFolders, bool isExact) {
    ids.append(id);
    titles.append(title);
    urls.append(url);
    exact.append(isExact);
    folderSpans.append({folders.size(), feedFolders.size()});
    folders.append(feedFolders);
}

void FeedSyncOperation::FeedList::reserve(qsizetype feeds, qsizetype folderEntries) {
    ids.reserve(feeds);
    titles.reserve(feeds);
    urls.reserve(feeds);
    exact.reserve(feeds);
    folderSpans.reserve(feeds);
    folders.reserve(folderEntries);
}

QList<ManagedObjectID> FeedSyncOperation::FeedList::foldersOf(qsizetype feed) const {
    const auto [first, count] = folderSpans.at(feed);
    return folders.mid(first, count);
}

QList<qsizetype> FeedSyncOperation::FeedList::sorted() const {
    const FeedOrder feedOrder(folderTitles);
    QList<int> ranks;
    ranks.reserve(ids.size());
    QList<qsizetype> order;
    order.reserve(ids.size());
    for (const auto& [first, count] : folderSpans) {
        ranks.append(feedOrder.rank(count > 0 ? folders.at(first) : ManagedObjectID()));
        order.append(order.size());
    }
    std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
        return feedOrder.less(ranks.at(a), titles.at(a), ranks.at(b), titles.at(b));
    });
    return order;
}

bool FeedSyncOperation::downloadFeed(const FeedList& list, qsizetype feed, int index) {
    if (list.exact.at(feed)) {
        const QUrl url(list.urls.at(feed));
        if (isFeedURL(url))
            downloadAllStoriesOfFeed(
                {list.ids.at(feed), url, list.titles.at(feed), index, list.foldersOf(feed)});
    }
    return !isCancelled();
}

bool FeedSyncOperation::StoredFolders::read(BatchReader& reader, const ManagedObjectID& account,
                                            Error* error) {
    // The feeds' folders from the folders' side: a set for each of thousands of feeds cost more than
    // the rest of the read.
    FetchRequest folderRequest(FeedFolder::EntityName);
    folderRequest.setIncludesSubentities(false);
    folderRequest.setPredicate(
        Predicate::parse(QStringLiteral("account == %@"), {QVariant::fromValue(account)}));
    QList<ManagedObjectID> folderIDs;
    if (!reader.fetchEach(
            folderRequest, {QStringLiteral("title")},
            [&](const ManagedObjectID& id, const QVariantList& values) {
                folderIDs.append(id);
                titles.insert(id, values.at(0).toString());
                return true;
            },
            error))
        return false;
    // Each feed's folders, by the feed's row and then the folder's, from the pair table's rows alone:
    // reading each feed's kind and a set for each folder grew with the feeds.
    for (const ManagedObjectID& folder : std::as_const(folderIDs))
        folderOfRow.insert(folder.rowId(), folder);
    if (!reader.relatedRowIDs(folderIDs, QStringLiteral("feeds"), &memberships, error))
        return false;
    for (auto& [folder, feed] : memberships)
        std::swap(folder, feed);
    std::sort(memberships.begin(), memberships.end());
    return true;
}

void FeedSyncOperation::StoredFolders::foldersOf(const ManagedObjectID& feed,
                                                 QList<ManagedObjectID>* out) const {
    out->clear();
    auto at = std::lower_bound(memberships.cbegin(), memberships.cend(), feed.rowId(),
                               [](const auto& m, qint64 row) { return m.first < row; });
    for (; at != memberships.cend() && at->first == feed.rowId(); ++at)
        out->append(folderOfRow.value(at->second));
    if (out->size() > 1) {
        // In the order a context walks the set it loads (filled in the store's order, by row): its
        // first is the feed's folder.
        const QSet<ManagedObjectID> set(out->cbegin(), out->cend());
        *out = QList<ManagedObjectID>(set.cbegin(), set.cend());
    }
}

FetchRequest FeedSyncOperation::storedFeedsRequest() const {
    FetchRequest request(Feed::EntityName);
    request.setPredicate(
        Predicate::parse(QStringLiteral("account == %@"), {QVariant::fromValue(m_accountID)}));
    return request;
}

bool FeedSyncOperation::readWithFolders(
    const char* what, const std::function<bool(BatchReader&, const StoredFolders&, Error*)>& read) const {
    Error error;
    const bool ok = moc()->readStoredRows(
        [&](BatchReader& reader) {
            StoredFolders stored;
            return stored.read(reader, m_accountID, &error) && read(reader, stored, &error);
        },
        &error);
    if (!ok || error) {
        qWarning("Built-in RSS: %s could not be read from the store: %s", what,
                 qPrintable(error.debugDescription()));
        return false;
    }
    return true;
}

bool FeedSyncOperation::readFirstFeeds(qsizetype count, FeedList* first, qsizetype* feeds) const {
    return readWithFolders(
        "the first feeds", [&](BatchReader& reader, const StoredFolders& stored, Error* error) {
            // The first feeds in order, from a read that keeps nothing of the others: the memory of the
            // whole list held the first download back. Of feeds alike in order, the one read first goes
            // first, as in the sorted list. A feed's place starts with its folder's, known before its row
            // is: one that cannot be among the first has no values read.
            const FeedOrder order(stored.titles);
            struct Candidate {
                int rank;
                ManagedObjectID id;
                QString title, url;
                QList<ManagedObjectID> folders;
            };
            QList<Candidate> head;
            QList<ManagedObjectID> folders;
            int rank = 0;
            *feeds = 0;
            if (!reader.fetchEachWanted(
                    storedFeedsRequest(), StoredFeedKeys,
                    [&](const ManagedObjectID& id) {
                        ++*feeds;
                        stored.foldersOf(id, &folders);
                        rank = order.rank(folders.value(0));
                        return head.size() < count || (!head.isEmpty() && rank <= head.last().rank);
                    },
                    [&](const ManagedObjectID& id, const QVariantList& values) {
                        const QString title = values.at(0).toString();
                        const auto at = std::find_if(head.cbegin(), head.cend(), [&](const Candidate& c) {
                            return order.less(rank, title, c.rank, c.title);
                        });
                        if (at - head.cbegin() < count) {
                            head.insert(at, {rank, id, title, values.at(1).toString(), folders});
                            if (head.size() > count)
                                head.removeLast();
                        }
                        return true;
                    },
                    error))
                return false;
            for (const Candidate& c : std::as_const(head))
                first->append(c.id, c.title, c.url, c.folders, c.id.entity()->name() == Feed::EntityName);
            return true;
        });
}

bool FeedSyncOperation::readStoredFeeds(FeedList* list, qsizetype expected) const {
    return readWithFolders("the feeds", [&](BatchReader& reader, const StoredFolders& stored, Error* error) {
        list->folderTitles = stored.titles;
        // The list's room taken at once: grown a feed at a time, its copies and the fresh pages of this
        // thread's heap cost more than reading the rows.
        list->reserve(expected, stored.memberships.size());
        QList<ManagedObjectID> folders;
        // A row at a time: a map for each of thousands of feeds cost more than reading them.
        return reader.fetchEach(
            storedFeedsRequest(), StoredFeedKeys,
            [&](const ManagedObjectID& id, const QVariantList& values) {
                stored.foldersOf(id, &folders);
                list->append(id, values.at(0).toString(), values.at(1).toString(), folders,
                             id.entity()->name() == Feed::EntityName);
                return true;
            },
            error);
    });
}

void FeedSyncOperation::loadFeeds(FeedList* list) const {
    moc()->performAndWait([&] {
        // The feeds' folders are read with them: read one feed at a time, each read waited for the
        // window's thread.
        FetchRequest request(Feed::EntityName);
        request.setPredicate(Predicate::parse(QStringLiteral("account == %@"), {kvc::wrap(account())}));
        request.setRelationshipKeyPathsForPrefetching({QStringLiteral("feedFolders")});
        for (ManagedObject* o : moc()->executeFetchRequest(request)) {
            auto* feed = dynamic_cast<Feed*>(o);
            if (!feed)
                continue;
            const QList<ManagedObject*> folders = feed->feedFolders();
            QList<ManagedObjectID> folderIDs;
            for (ManagedObject* folder : folders)
                folderIDs.append(folder->objectID());
            // The feed's folder is its first one.
            if (const auto* folder = folders.isEmpty() ? nullptr : dynamic_cast<FeedFolder*>(folders.first()))
                list->folderTitles.insert(folder->objectID(), folder->title());
            list->append(feed->objectID(), feed->title(), feed->folder_id(), folderIDs,
                         entitykind::isExactly(feed, EntityKind::Feed));
        }
    });
}

bool FeedSyncOperation::readStoredCopies(const RSSFeed& fetched, const FeedJob& job,
                                         QHash<QString, QList<ManagedObjectID>>* stored, Error* error) const {
    QVariantList urls;
    for (const RSSEntry& entry : fetched.articles())
        urls.append(entry.url());
    if (urls.isEmpty())
        return true;
    FetchRequest request(FeedStory::EntityName);
    request.setPredicate(Predicate::parse(QStringLiteral("feed == %@ AND bookmark_id IN %@"),
                                          {QVariant::fromValue(job.objectID), QVariant(urls)}));
    // The newest copy of an entry stored twice is the one kept.
    request.setSortDescriptors({{QStringLiteral("date_added"), false}});
    QList<QVariantMap> rows;
    const bool read = moc()->readStoredRows(
        [&](BatchReader& reader) {
            rows = reader.fetch(request, {QStringLiteral("bookmark_id")}, error);
            return !*error;
        },
        error);
    if (!read || *error)
        return false;
    for (const QVariantMap& row : std::as_const(rows))
        (*stored)[row.value(QStringLiteral("bookmark_id")).toString()].append(
            row.value(QStringLiteral("objectID")).value<ManagedObjectID>());
    return true;
}

void FeedSyncOperation::downloadAllStoriesOfFeed(const FeedJob& job) {
    // At most three downloads (and merges) at once: wait for a free place before starting.
    m_sema.acquire();
    m_group.enter();
    ++m_fetchedFeeds;
    std::shared_ptr<Operation> self = shared_from_this();
    downloadPool().start([this, self, job] {
        yieldToTheWindow();
        QVDebug::logDebugMessage(QStringLiteral("Built-in RSS: Downloading all stories of feed: %1"),
                                 job.title);
        QVFeedParserClient client(job.url);
        AFRequestSettings settings;
        settings.isCancelled = [this] { return isCancelled(); };
        AFHTTPRequestOperationPtr operation;
        Error error;
        QVariant body =
            client.synchronouslyGetPath(client.path(), {}, feedTimeout(), &operation, &error, settings);
        std::optional<RSSFeed> fetched;
        if (!error) {
            const auto response = operation ? operation->response() : std::nullopt;
            const QUrl finalURL = response && response->URL().isValid() ? response->URL() : job.url;
            fetched = QVFeedMapper::feedFromData(body.toByteArray(), job.url, finalURL, &error);
        }
        // The document is parsed: what this thread holds while it writes a batch is what its heap
        // keeps resident for the rest of the refresh.
        body = QVariant();
        operation.reset();
        if (error || !fetched) {
            // The other feeds go on; the failure is reported with the sync's result.
            if (!isCancelled()) {
                qWarning("Built-in RSS: failed to fetch %s: %s", qPrintable(netlog::redactedURL(job.url)),
                         qPrintable(error.localizedDescription()));
                noteFailedFeed(job, error);
            }
        } else if (m_setUpDone.get() && !isCancelled()) {
            // The feed's stored copies of its entries, read now: a read of the whole account before
            // the first download held every sync's first request for seconds on a large store.
            QHash<QString, QList<ManagedObjectID>> stored;
            if (readStoredCopies(*fetched, job, &stored, &error)) {
                MergedFeed merged = mergeFeed(*fetched, job, stored);
                fetched.reset();
                stored.clear();
                addMergedFeed(std::move(merged));
            } else if (!isCancelled()) {
                noteFailedFeed(job, error);
            }
        }
        m_sema.release();
        m_group.leave();
    });
}

void FeedSyncOperation::noteFailedFeed(const FeedJob& job, const Error& error) {
    const QString name =
        job.title.isEmpty() ? netlog::redactedURL(job.url) : html::stringByDecodingHTMLEntities(job.title);
    QMutexLocker lock(&m_failuresMutex);
    m_failures.insert(job.index, QStringLiteral("%1: %2").arg(name, error.localizedDescription()));
}

int FeedSyncOperation::failedFeedCount() const {
    QMutexLocker lock(&m_failuresMutex);
    return m_failures.size();
}

Error FeedSyncOperation::failedFeedsError() const {
    QMutexLocker lock(&m_failuresMutex);
    if (m_failures.isEmpty())
        return Error();
    return Error::make(
        QStringLiteral("com.corvalen.Skimlark"), 100,
        QStringLiteral("%1 of %2 feeds could not be updated").arg(m_failures.size()).arg(m_fetchedFeeds),
        QStringList(m_failures.values()).join(u'\n'));
}

FeedSyncOperation::MergedFeed
FeedSyncOperation::mergeFeed(const RSSFeed& fetched, const FeedJob& job,
                             const QHash<QString, QList<ManagedObjectID>>& stored) const {
    const QDateTime weekMark = Clock::now().addSecs(-604800);
    MergedFeed merged{job, {}, {}, {}, {}};
    QSet<QString> known;
    for (const RSSEntry& entry : fetched.articles()) {
        const QList<ManagedObjectID> copies = stored.value(entry.url());
        if (copies.isEmpty() || known.contains(entry.url()))
            continue;
        known.insert(entry.url());
        for (qsizetype i = 1; i < copies.size(); ++i) {
            merged.duplicates.append(copies[i]);
            QVDebug::logDebugMessage(QStringLiteral("Remove duplicate of %1"),
                                     netlog::redactedURLText(entry.url()));
        }
    }

    for (const RSSEntry* next : newestFirst(fetched.articles())) {
        const RSSEntry& entry = *next;
        // One at or before the keep date ends the feed: all after it are older.
        if (!entry.date().isValid() || entry.date() <= m_keepDate)
            break;
        if (known.contains(entry.url())) {
            if (!m_keepIndexChangedToLonger)
                break; // everything after the first known entry is known
            continue;
        }
        if (!FeedStory::isValidForRSSEntryMapping(&entry)) {
            QVDebug::logDebugMessage(QStringLiteral("Built-in RSS: validation failed for story: %1"),
                                     FeedStory::describeRSSEntry(entry));
            continue;
        }
        QVariantMap values = FeedStory::valuesFromRSSEntry(entry);
        known.insert(entry.url());
        // A first sync stores what is older than a week as read.
        if (m_initialSync && values.value(QStringLiteral("date_added")).toDateTime() <= weekMark)
            values.insert(QStringLiteral("is_archived"), true);
        merged.stories.append(values);
    }
    return merged;
}

void FeedSyncOperation::makeRows(MergedFeed& merged) const {
    const FeedStory::RowTarget target{m_accountID, merged.job.objectID, merged.job.folders};
    for (const QVariantMap& values : std::as_const(merged.stories)) {
        FeedStory::insertRows(merged.rows, moc(), values, target);
        // Looking for images in every story costs about what storing it does: only when kept.
        if (m_cacheImages && !values.value(QStringLiteral("is_archived")).toBool())
            merged.unreadHtml.append(values.value(QStringLiteral("html")).toString());
    }
    if (!merged.duplicates.isEmpty())
        merged.rows.remove({FetchRequest(), merged.duplicates});
    merged.stories = {};
    merged.duplicates = {};
}

void FeedSyncOperation::addMergedFeed(MergedFeed merged) {
    makeRows(merged);
    QList<MergedFeed> due;
    {
        QMutexLocker lock(&m_pendingMutex);
        m_pending.append(std::move(merged));
        if (m_pending.size() >= FeedsPerBatch)
            due = std::exchange(m_pending, {});
    }
    if (!due.isEmpty())
        writeMergedFeeds(std::move(due));
}

void FeedSyncOperation::writeMergedFeeds(QList<MergedFeed> feeds) {
    while (!feeds.isEmpty()) {
        // The rows are made before the store is taken: another download's batch is written meanwhile.
        BatchRequest batch;
        QList<ManagedObjectID> feedIDs;
        QStringList unreadHtml;
        for (const MergedFeed& merged : std::as_const(feeds)) {
            feedIDs.append(merged.job.objectID);
            batch.append(merged.rows);
            unreadHtml.append(merged.unreadHtml);
        }
        // As Feed::setDate_updated: a stamp less than a second newer than the stored one is none.
        const QDateTime now = Clock::now();
        batch.update(
            {Feed::EntityName,
             Predicate::parse(QStringLiteral("SELF IN %@ AND (date_updated == nil OR date_updated < %@)"),
                              {idListArgument(feedIDs), now.addMSecs(-1000)}),
             {},
             {{QStringLiteral("date_updated"), now}}});
        // The user may have deleted a subscription meanwhile: its stories are left out.
        QSet<ManagedObjectID> gone;
        batch.precondition = FeedServiceSyncOperation::feedsStillStored(*this, feedIDs, gone);
        Error error;
        bool written = false;
        {
            // A batch is announced before the next one is written: a cancel made on seeing it
            // stops the rest.
            QMutexLocker writing(&m_writeMutex);
            written = moc()->executeBatchRequest(batch, nullptr, &error);
            if (written)
                announceAccountUpdated();
        }
        if (written) {
            for (const QString& html : std::as_const(unreadHtml))
                BookmarkImageCache::downloadImages(
                    BookmarkImageCache(Bookmark::imagesDirectory()).parseImages(html), true, {});
            return;
        }
        if (error) {
            qWarning("Built-in RSS: failed to store new stories:\n%s", qPrintable(error.debugDescription()));
            if (!isCancelled() && !hasError())
                setError(error);
            return;
        }
        if (gone.isEmpty())
            return; // cancelled
        feeds.removeIf([&](const MergedFeed& merged) { return gone.contains(merged.job.objectID); });
    }
}

void FeedSyncOperation::deleteObsoleteStories(const QList<FeedJob>& jobs) {
    QVariantList feeds;
    for (const FeedJob& job : jobs) {
        QVDebug::logDebugMessage(QStringLiteral("Built-in RSS: Removing obsolete feed entries from feed: %1"),
                                 job.title);
        feeds.append(QVariant::fromValue(job.objectID));
    }
    if (feeds.isEmpty())
        return;
    const QList<ManagedObjectID> deleted = FeedServiceSyncOperation::deleteObsoleteStories(
        *this, {m_keepDate, QStringLiteral("feed IN %@"), {QVariant(feeds)}, {}, QStringLiteral("Built-in RSS: ")});
    if (!deleted.isEmpty())
        announceAccountUpdated();
}
