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

#include <QCollator>
#include <QThreadPool>
#include <algorithm>
#include <atomic>
#include <utility>

namespace {

// Feed downloads run here, never on the shared dispatch pool: each blocks its thread for the
// whole download.
QThreadPool& downloadPool() {
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(3);
        p->setObjectName(QStringLiteral("FeedDownloadPool"));
        return p;
    }();
    return *pool;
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

} // namespace

void FeedSyncOperation::setFeedTimeout(double seconds) {
    feedTimeout() = seconds;
}

void FeedSyncOperation::syncMain() {
    if (!setupManagedObjectContext()) {
        completeOperation();
        return;
    }
    m_keepDate = Feed::calculateKeepDate();
    moc()->performAndWait([&] {
        m_accountID = account()->objectID();
        m_cacheImages = account()->preferences()->valueForKey(QStringLiteral("cacheImages")).toBool();
        m_initialSync = account()->isInitialSync();
        m_keepIndexChangedToLonger =
            m_initialSync || Feed::daysKeepUnreadItems() > account()->last_sync_keep_index();
    });
    // The feeds as the store holds them, read here, unless the window's context holds changes to
    // them it has not saved: read through it, each feed an object made on the window's thread,
    // a store of thousands of feeds held the first request back.
    bool unsaved = true;
    originalMoc()->performAndWait([&] { unsaved = originalMoc()->hasChangesOfEntity(Feed::EntityName); });
    QList<ListedFeed> feeds;
    if (unsaved || !readStoredFeeds(&feeds)) {
        feeds.clear();
        loadFeeds(&feeds);
    }
    // By folder, then by title; a feed's titles are compared as read, not looked up at each step.
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(feeds.begin(), feeds.end(), [&](const ListedFeed& a, const ListedFeed& b) {
        const int byFolder = collator.compare(a.folderTitle, b.folderTitle);
        return byFolder != 0 ? byFolder < 0 : collator.compare(a.title, b.title) < 0;
    });
    QList<FeedJob> jobs;
    QList<bool> exactFeeds;
    for (const ListedFeed& feed : std::as_const(feeds)) {
        jobs.append({feed.id, QUrl(feed.url), feed.title, int(jobs.size()), feed.folders});
        exactFeeds.append(feed.exact);
    }
    for (int index = 0; index < jobs.size(); ++index) {
        if (exactFeeds[index] && isFeedURL(jobs[index].url))
            downloadAllStoriesOfFeed(jobs[index]);
        if (checkIsCancelled())
            break;
    }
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
    for (int index = 0; index < jobs.size(); ++index)
        if (exactFeeds[index])
            cleaned.append(jobs[index]);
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

bool FeedSyncOperation::readStoredFeeds(QList<ListedFeed>* feeds) const {
    Error error;
    const bool read = moc()->readStoredRows(
        [&](BatchReader& reader) {
            FetchRequest request(Feed::EntityName);
            request.setPredicate(
                Predicate::parse(QStringLiteral("account == %@"), {QVariant::fromValue(m_accountID)}));
            // A row at a time: a map for each of thousands of feeds cost more than reading them.
            QList<ManagedObjectID> ids;
            QStringList titles, urls;
            if (!reader.fetchEach(
                    request, {QStringLiteral("title"), QStringLiteral("folder_id")},
                    [&](const ManagedObjectID& id, const QVariantList& values) {
                        ids.append(id);
                        titles.append(values.at(0).toString());
                        urls.append(values.at(1).toString());
                        return true;
                    },
                    &error))
                return false;
            // The feeds' folders from the folders' side: a set for each of thousands of feeds cost
            // more than the rest of the read.
            FetchRequest folderRequest(FeedFolder::EntityName);
            folderRequest.setIncludesSubentities(false);
            folderRequest.setPredicate(
                Predicate::parse(QStringLiteral("account == %@"), {QVariant::fromValue(m_accountID)}));
            QList<ManagedObjectID> folderIDs;
            QHash<ManagedObjectID, QString> folderTitles;
            if (!reader.fetchEach(
                    folderRequest, {QStringLiteral("title")},
                    [&](const ManagedObjectID& id, const QVariantList& values) {
                        folderIDs.append(id);
                        folderTitles.insert(id, values.at(0).toString());
                        return true;
                    },
                    &error))
                return false;
            RelatedSets feedsOfFolder;
            if (!reader.related(folderIDs, QStringLiteral("feeds"), &feedsOfFolder, &error))
                return false;
            QHash<ManagedObjectID, QList<ManagedObjectID>> foldersOfFeed;
            foldersOfFeed.reserve(ids.size());
            for (auto it = feedsOfFolder.cbegin(); it != feedsOfFolder.cend(); ++it)
                for (const ManagedObjectID& feed : it.value())
                    foldersOfFeed[feed].append(it.key());
            feeds->reserve(ids.size());
            for (qsizetype i = 0; i < ids.size(); ++i) {
                const ManagedObjectID& id = ids.at(i);
                QList<ManagedObjectID> folders = foldersOfFeed.value(id);
                if (folders.size() > 1) {
                    // In the order a context walks the set it loads (filled in the store's order, by
                    // row): its first is the feed's folder.
                    std::sort(folders.begin(), folders.end(),
                              [](const ManagedObjectID& a, const ManagedObjectID& b) { return a.rowId() < b.rowId(); });
                    const QSet<ManagedObjectID> set(folders.cbegin(), folders.cend());
                    folders = QList<ManagedObjectID>(set.cbegin(), set.cend());
                }
                feeds->append({id, folders, folders.isEmpty() ? QString() : folderTitles.value(folders.first()),
                               titles.at(i), urls.at(i), id.entity()->name() == Feed::EntityName});
            }
            return true;
        },
        &error);
    if (!read || error) {
        qWarning("Built-in RSS: the feeds could not be read from the store: %s",
                 qPrintable(error.debugDescription()));
        return false;
    }
    return true;
}

void FeedSyncOperation::loadFeeds(QList<ListedFeed>* feeds) const {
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
            const auto* folder = folders.isEmpty() ? nullptr : dynamic_cast<FeedFolder*>(folders.first());
            feeds->append({feed->objectID(), folderIDs, folder ? folder->title() : QString(), feed->title(),
                           feed->folder_id(), entitykind::isExactly(feed, EntityKind::Feed)});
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
        QVDebug::logDebugMessage(QStringLiteral("Built-in RSS: Downloading all stories of feed: %1"),
                                 job.title);
        QVFeedParserClient client(job.url);
        AFRequestSettings settings;
        settings.isCancelled = [this] { return isCancelled(); };
        AFHTTPRequestOperationPtr operation;
        Error error;
        const QVariant body =
            client.synchronouslyGetPath(client.path(), {}, feedTimeout(), &operation, &error, settings);
        std::optional<RSSFeed> fetched;
        if (!error) {
            const auto response = operation ? operation->response() : std::nullopt;
            const QUrl finalURL = response && response->URL().isValid() ? response->URL() : job.url;
            fetched = QVFeedMapper::feedFromData(body.toByteArray(), job.url, finalURL, &error);
        }
        if (error || !fetched) {
            // The other feeds go on; the failure is reported with the sync's result.
            if (!isCancelled()) {
                qWarning("Built-in RSS: failed to fetch %s: %s", qPrintable(netlog::redactedURL(job.url)),
                         qPrintable(error.localizedDescription()));
                noteFailedFeed(job, error);
            }
        } else if (!isCancelled()) {
            // The feed's stored copies of its entries, read now: a read of the whole account before
            // the first download held every sync's first request for seconds on a large store.
            QHash<QString, QList<ManagedObjectID>> stored;
            if (readStoredCopies(*fetched, job, &stored, &error))
                addMergedFeed(mergeFeed(*fetched, job, stored));
            else if (!isCancelled())
                noteFailedFeed(job, error);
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
    MergedFeed merged{job, {}, {}};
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

void FeedSyncOperation::addMergedFeed(MergedFeed merged) {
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
            const FeedStory::RowTarget target{m_accountID, merged.job.objectID, merged.job.folders};
            for (const QVariantMap& values : merged.stories) {
                FeedStory::insertRows(batch, moc(), values, target);
                // Looking for images in every story costs about what storing it does: only when kept.
                if (m_cacheImages && !values.value(QStringLiteral("is_archived")).toBool())
                    unreadHtml.append(values.value(QStringLiteral("html")).toString());
            }
            if (!merged.duplicates.isEmpty())
                batch.remove({FetchRequest(), merged.duplicates});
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
