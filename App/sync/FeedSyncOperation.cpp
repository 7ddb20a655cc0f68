#include "FeedSyncOperation.h"

#include "Account.h"
#include "Clock.h"
#include "Dispatch.h"
#include "EntityKind.h"
#include "Feed.h"
#include "FeedStory.h"
#include "HTMLText.h"
#include "ManagedObjectContext.h"
#include "NetworkLog.h"
#include "QVDebug.h"
#include "QVFeedMapper.h"
#include "QVFeedParserClient.h"
#include "AFHTTPRequestOperation.h"

#include <QCollator>
#include <QThreadPool>
#include <algorithm>
#include <atomic>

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

bool FeedSyncOperation::isFeedDeletedInParentContext(const ManagedObjectID& feedID) {
    bool deleted = true;
    originalMoc()->performAndWait([&] { deleted = originalMoc()->existingObjectWithID(feedID) == nullptr; });
    return deleted;
}

void FeedSyncOperation::deleteFeedEverywhere(const ManagedObjectID& feedID) {
    moc()->performAndWait([&] {
        if (auto* feed = dynamic_cast<Feed*>(moc()->existingObjectWithID(feedID))) {
            for (ManagedObject* story : feed->stories()) {
                story->setToMany(QStringLiteral("folders"), {});
                moc()->deleteObject(story);
            }
            moc()->deleteObject(feed);
        }
    });
    originalMoc()->performAndWait([&] {
        if (ManagedObject* feed = originalMoc()->existingObjectWithID(feedID))
            originalMoc()->deleteObject(feed);
    });
}

void FeedSyncOperation::syncMain() {
    if (!setupManagedObjectContext()) {
        completeOperation();
        return;
    }
    m_keepDate = Feed::calculateKeepDate();
    QList<FeedJob> jobs;
    QList<bool> exactFeeds;
    moc()->performAndWait([&] {
        m_initialSync = account()->isInitialSync();
        m_keepIndexChangedToLonger =
            m_initialSync || Feed::daysKeepUnreadItems() > account()->last_sync_keep_index();
        QList<Feed*> feeds;
        for (ManagedObject* o : account()->feeds())
            if (auto* feed = dynamic_cast<Feed*>(o))
                feeds.append(feed);
        QCollator collator;
        collator.setCaseSensitivity(Qt::CaseInsensitive);
        auto folderTitle = [](Feed* f) {
            FeedFolder* folder = f->feedFolder();
            return folder ? folder->title() : QString();
        };
        std::stable_sort(feeds.begin(), feeds.end(), [&](Feed* a, Feed* b) {
            const int byFolder = collator.compare(folderTitle(a), folderTitle(b));
            return byFolder != 0 ? byFolder < 0 : collator.compare(a->title(), b->title()) < 0;
        });
        for (Feed* feed : feeds) {
            jobs.append({feed->objectID(), QUrl(feed->folder_id()), feed->title(), int(jobs.size())});
            exactFeeds.append(entitykind::isExactly(feed, EntityKind::Feed));
        }
    });

    for (int index = 0; index < jobs.size(); ++index) {
        const FeedJob& job = jobs[index];
        if (exactFeeds[index] && !isFeedDeletedInParentContext(job.objectID) && isFeedURL(job.url)) {
            downloadAllStoriesOfFeed(job);
            if (isFeedDeletedInParentContext(job.objectID))
                deleteFeedEverywhere(job.objectID);
            bool changed = false;
            moc()->performAndWait([&] { changed = moc()->hasChanges(); });
            if (index % 5 == 0 && changed)
                saveContext();
        }
        if (checkIsCancelled())
            break;
    }
    saveContext();
    // Downloads still running end through the HTTP layer's cancellation and are waited for, so
    // none writes after the operation has ended.
    m_group.wait();
    if (checkIsCancelled()) {
        completeOperation();
        return;
    }
    saveContext();
    // The good feeds' stories stay; the account shows which feeds failed and the run is no success.
    const Error failed = failedFeedsError();
    if (failed && !hasError())
        setError(failed);
    // While some feeds still update, the account keeps its schedule and leaves its first sync behind:
    // one broken feed must not make every timer tick a full first sync of all the others.
    const bool someFeedsUpdated = failed && error() == failed && failedFeedCount() < m_fetchedFeeds;

    for (int index = 0; index < jobs.size(); ++index) {
        const FeedJob& job = jobs[index];
        if (!exactFeeds[index] || isFeedDeletedInParentContext(job.objectID) || checkIsCancelled())
            continue;
        deleteObsoleteStoriesForFeed(job);
        bool changed = false;
        moc()->performAndWait([&] { changed = moc()->hasChanges(); });
        if (index % 5 == 0 && changed)
            saveContext();
    }
    saveContext();
    if (!checkIsCancelled() && (!hasError() || (someFeedsUpdated && error() == failed))) {
        moc()->performAndWait([&] {
            account()->setLast_sync(Clock::now());
            account()->setLast_sync_keep_index(Feed::daysKeepUnreadItems());
        });
        saveContext();
    }
    completeOperation();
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
            moc()->performAndWait([&] {
                // The user may have deleted the subscription meanwhile: merge nothing into it.
                auto* feed = dynamic_cast<Feed*>(moc()->existingObjectWithID(job.objectID));
                if (feed && !isFeedDeletedInParentContext(job.objectID)) {
                    mergeFeed(*fetched, feed);
                    feed->setDate_updated(Clock::now());
                }
            });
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

void FeedSyncOperation::mergeFeed(const RSSFeed& fetched, Feed* feed) {
    const QDateTime weekMark = Clock::now().addSecs(-604800);
    QVariantList urls;
    for (const RSSEntry& entry : fetched.articles())
        urls.append(entry.url());
    QList<ManagedObject*> stored;
    if (!urls.isEmpty()) {
        FetchRequest request(FeedStory::EntityName);
        request.setPredicate(
            Predicate::parse(QStringLiteral("feed == %@ AND bookmark_id IN %@"), {kvc::wrap(feed), urls}));
        request.setSortDescriptors({{QStringLiteral("date_added"), false}});
        stored = moc()->executeFetchRequest(request);
        findAndDeleteDuplicatesInContainer(stored, QStringLiteral("bookmark_id"));
    }
    QSet<QString> known;
    for (ManagedObject* story : stored)
        known.insert(story->valueForKey(QStringLiteral("bookmark_id")).toString());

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
        auto* story = moc()->insertNewObject<FeedStory>(FeedStory::EntityName);
        story->setToOne(QStringLiteral("account"), account());
        story->setFeed(feed);
        story->mapFromRSSEntry(entry);
        known.insert(entry.url());
        if (m_initialSync && story->date_added() <= weekMark)
            story->setIs_archived(true);
        else
            story->downloadImages({});
    }
}

void FeedSyncOperation::deleteObsoleteStoriesForFeed(const FeedJob& job) {
    QVDebug::logDebugMessage(QStringLiteral("Built-in RSS: Removing obsolete feed entries from feed: %1"),
                             job.title);
    // Stories found but kept at the second look are not asked for again.
    QSet<ManagedObjectID> spared;
    for (;;) {
        QList<ManagedObjectID> excluded = spared.values();
        if (auto window = mainWindowControllerDelegate().lock())
            excluded += window->selectedBookmarks();
        QList<ManagedObjectID> candidates;
        moc()->performAndWait([&] {
            ManagedObject* feed = moc()->existingObjectWithID(job.objectID);
            if (!feed)
                return;
            QVariantList excludedObjects;
            for (const ManagedObjectID& id : excluded)
                excludedObjects.append(kvc::wrap(moc()->objectWithID(id)));
            FetchRequest request(FeedStory::EntityName);
            request.setPredicate(Predicate::parse(
                QStringLiteral("date_added < %@ AND is_archived == YES AND is_favorited == NO AND feed == %@ "
                               "AND !(SELF IN %@)"),
                {m_keepDate, kvc::wrap(feed), excludedObjects}));
            request.setFetchLimit(500);
            candidates = moc()->executeFetchRequestForObjectIDs(request);
        });
        if (candidates.isEmpty())
            return;
        const QSet<ManagedObjectID> deleted = deleteStoriesStillObsolete(candidates);
        for (const ManagedObjectID& id : candidates)
            if (!deleted.contains(id))
                spared.insert(id);
    }
}

QSet<ManagedObjectID>
FeedSyncOperation::deleteStoriesStillObsolete(const QList<ManagedObjectID>& candidates) {
    // The user may have starred, unread or selected some since they were found: the main context
    // holds those changes, so the stories are looked at again and deleted there in one go, and no
    // later save of the sync can carry an outdated deletion over a change.
    QSet<ManagedObjectID> deleted;
    bool saved = false;
    originalMoc()->performAndWait([&] {
        QVariantList stories, selected;
        for (const ManagedObjectID& id : candidates)
            stories.append(kvc::wrap(originalMoc()->objectWithID(id)));
        if (auto window = mainWindowControllerDelegate().lock())
            for (const ManagedObjectID& id : window->selectedBookmarks())
                selected.append(kvc::wrap(originalMoc()->objectWithID(id)));
        FetchRequest request(FeedStory::EntityName);
        request.setPredicate(Predicate::parse(
            QStringLiteral("SELF IN %@ AND is_archived == YES AND is_favorited == NO AND !(SELF IN %@)"),
            {stories, selected}));
        request.setRelationshipKeyPathsForPrefetching({QStringLiteral("enclosures"),
                                                       QStringLiteral("folders"), QStringLiteral("tokens"),
                                                       QStringLiteral("feed")});
        for (ManagedObject* story : originalMoc()->executeFetchRequest(request)) {
            deleted.insert(story->objectID());
            originalAccount()->removeFromMany(QStringLiteral("bookmarks"), story);
            originalMoc()->deleteObject(story);
        }
        if (deleted.isEmpty())
            return;
        Error error;
        saved = originalMoc()->save(&error);
        if (!saved)
            qWarning("Failed to save the removal of old stories:\n%s", qPrintable(error.debugDescription()));
    });
    if (saved) {
        DispatchQueue::main().sync([this] {
            if (auto delegate = appControllerDelegate().lock())
                delegate->syncOperationDidUpdateAccount(originalAccount());
        });
    }
    return deleted;
}
