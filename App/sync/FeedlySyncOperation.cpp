/*
 * Syncs a Feedly account in two parts: syncFoldersAndFeeds mirrors categories and subscriptions
 * into folders and feeds, and the fetch methods supply ids and entries to the passes of
 * FeedServiceSyncOperation. Categories come before subscriptions, because processFeeds files feeds
 * only under folders found in m_currentCategories. Local folders and feeds that the service no
 * longer lists are deleted only when listsWhole() holds. Id lists are read page by page in
 * fetchIds and given up entirely if the end is not reached, while m_pass records the running pass
 * for the failure texts. Store objects are handled inside performAndWait, and requests to the
 * service are made outside it.
 */
#include "FeedlySyncOperation.h"

#include "Account.h"
#include "DateUtilities.h"
#include "Feed.h"
#include "FeedFolder.h"
#include "FeedStory.h"
#include "FetchRequest.h"
#include "KeyValueCoding.h"
#include "ManagedObjectContext.h"
#include "QVFeedlyClient.h"
#include "StringHelpers.h"
#include "SyncReplies.h"
#include "TextFolding.h"

#include <QSet>
#include <algorithm>

namespace {

const QString FeedPrefix = QStringLiteral("feed/");
const QString MustRead = QStringLiteral("global.must");

bool isList(const QVariant& value) {
    return value.typeId() == QMetaType::QVariantList;
}

// Ids 7 and 9 become "(7, 9)", an empty list "()"; the text serves failure messages.
QString idsText(const QVariantList& ids) {
    QStringList texts;
    texts.reserve(ids.size());
    for (const QVariant& id : ids)
        texts.append(strings::safeStringValue(id));
    return u'(' + texts.join(QStringLiteral(", ")) + u')';
}

} // namespace

// Drops the five characters of the prefix in any letter case: "Feed/abc" gives "abc", while an id
// without the prefix comes back whole.
QString FeedlySyncOperation::strippedFeedId(const QString& subscriptionId) {
    return subscriptionId.startsWith(FeedPrefix, Qt::CaseInsensitive) ? subscriptionId.mid(FeedPrefix.size())
                                                                      : subscriptionId;
}

QString FeedlySyncOperation::feedTitleFromJson(const QVariantMap& subscription) {
    const QString title = strings::safeStringValue(subscription.value(QStringLiteral("title")));
    // Only a null title falls through to the host name; an empty one counts as given and is kept.
    if (!title.isNull())
        return title;
    // A website key that is present wins even when its value is empty; the id stands in only when
    // the key is missing.
    const QString site = subscription.contains(QStringLiteral("website"))
                             ? strings::safeStringValue(subscription.value(QStringLiteral("website")))
                             : strippedFeedId(strings::safeStringValue(subscription.value(QStringLiteral("id"))));
    const QString host = QUrl(site).host();
    if (host.isEmpty())
        return QStringLiteral("");
    // Takes the label before the last: blog.sample.test splits into three, so index 1 gives
    // "sample". A host of one label, such as localhost, is used whole.
    const QStringList labels = host.split(u'.');
    return labels.size() < 2 ? host : labels.at(labels.size() - 2);
}

// A published time of "0" counts as unknown and the crawl time replaces it: published "0" with
// crawled "1700000000000" gives "1700000000000". If the crawl time is empty or "0" as well, the
// "0" is returned.
QString FeedlySyncOperation::stringValueOfFeedItemPublishedDate(const QVariantMap& entry) {
    const QString published = strings::safeStringValue(entry.value(QStringLiteral("published")));
    if (published == u"0") {
        const QString crawled = strings::safeStringValue(entry.value(QStringLiteral("crawled")));
        if (!crawled.isEmpty() && crawled != u"0")
            return crawled;
    }
    return published;
}

QUrl FeedlySyncOperation::endpointURL() const {
    return QVFeedlyClient::defaultBaseURL();
}

// The account belongs to its context, so its client is read on that queue. A null result comes
// with an error recorded, and one that was recorded earlier is kept, as it is nearer the cause.
QVFeedlyClient* FeedlySyncOperation::client() {
    QVFeedlyClient* feedly = nullptr;
    moc()->performAndWait([&] { feedly = dynamic_cast<QVFeedlyClient*>(account()->apiClient()); });
    if (!feedly && !hasError())
        setError(Error::make(QVFeedlyClient::ErrorDomain, 100, QStringLiteral("Failed to sign in"),
                             QStringLiteral("The account's tokens could not be read.")));
    return feedly;
}

// Folders and subscriptions --------------------------------------------------------------------

bool FeedlySyncOperation::syncFoldersAndFeeds() {
    QVFeedlyClient* feedly = client();
    if (!feedly)
        return false;
    moc()->performAndWait([&] {
        FetchRequest request(FeedFolder::EntityName);
        // Feeds also hang from the account's "folders" relationship, so only plain FeedFolder
        // objects are asked for here.
        request.setIncludesSubentities(false);
        request.setPredicate(
            Predicate::parse(QStringLiteral("account == %@"), {kvc::wrap(account())}));
        // Both lists hold bare pointers into the context and are rebuilt on each run, so that no
        // folder of an earlier run is matched or deleted.
        m_localCategories.clear();
        for (ManagedObject* o : moc()->executeFetchRequest(request))
            if (auto* folder = dynamic_cast<FeedFolder*>(o))
                m_localCategories.append(folder);
        m_currentCategories.clear();
    });

    Error error;
    const std::optional<QVariantList> categories = folderList(
        feedly->getCategories(&error), error, QStringLiteral("categories"),
        [](const QVariant& category) { return syncreplies::isObjectWithId(category, QStringLiteral("id")); });
    if (!categories)
        return false;
    // The order matters: this fills m_currentCategories, which deleteObsoleteCategories reads as
    // the folders to keep and processFeeds as the folders to file under.
    processCategories(*categories);
    deleteObsoleteCategories();

    // A subscriptions reply that is no list changes no feed.
    const QVariant subscriptions = feedly->getSubscriptions(&error);
    if (error) {
        logFailure(QStringLiteral("failed fetching subscriptions."), error);
        return false;
    }
    // The step ends here as a success unless an error is already recorded, and folders saved above
    // stay saved.
    if (!isList(subscriptions))
        return !hasError();
    const std::optional<QVariantList> listed =
        folderList(subscriptions, {}, QStringLiteral("subscriptions"), [](const QVariant& subscription) {
            return syncreplies::isObjectWithId(subscription, QStringLiteral("id"));
        });
    if (!listed)
        return false;
    processFeeds(*listed);
    return !hasError();
}

void FeedlySyncOperation::processCategories(const QVariantList& categories) {
    log(QStringLiteral("processing folders..."));
    moc()->performAndWait([&] {
        for (const QVariant& item : categories) {
            const QVariantMap category = item.toMap();
            const QString id = strings::safeStringValue(category.value(QStringLiteral("id")));
            const QString label = strings::safeStringValue(category.value(QStringLiteral("label")));
            FeedFolder* folder = nullptr;
            // Searched from the end, so of several stored folders with one id the last is taken;
            // the others never enter m_currentCategories and count as obsolete.
            for (auto it = m_localCategories.crbegin(); it != m_localCategories.crend() && !folder; ++it)
                if ((*it)->ext_id() == id)
                    folder = *it;
            if (!folder) {
                folder = moc()->insertNewObject<FeedFolder>(FeedFolder::EntityName);
                folder->setFolder_id(QStringLiteral("feed-folder"));
                folder->setExt_id(id);
                account()->addToMany(QStringLiteral("folders"), folder);
                // Added to the local list too, so a category listed twice in one reply finds this
                // folder instead of creating a second.
                m_localCategories.append(folder);
            }
            // The built-in category is known by the end of its id or by its raw label, and gets a
            // readable title in either case.
            const QString title = id.endsWith(MustRead) || label == MustRead ? QStringLiteral("Must Read") : label;
            // Written only on a difference, so that an unchanged folder is not modified by each
            // sync.
            if (folder->title() != title)
                folder->setTitle(title);
            m_currentCategories.append(folder);
            log(QStringLiteral("processing folder: %1").arg(title));
        }
    });
    saveContext();
}

void FeedlySyncOperation::deleteObsoleteCategories() {
    // When the list is not whole, a folder's absence from it does not prove that the category is
    // gone, so nothing is deleted.
    if (!listsWhole())
        return;
    log(QStringLiteral("removing obsolete categories..."));
    moc()->performAndWait([&] {
        for (FeedFolder* folder : std::as_const(m_localCategories)) {
            // The pointers were gathered in an earlier block on the context, so a folder may have
            // been deleted or detached since; such a one is passed over.
            if (m_currentCategories.contains(folder) || folder->isDeleted() || !folder->managedObjectContext())
                continue;
            account()->removeFromMany(QStringLiteral("folders"), folder);
            moc()->deleteObject(folder);
        }
    });
    saveContext();
}

void FeedlySyncOperation::processFeeds(const QVariantList& subscriptions) {
    log(QStringLiteral("processing feeds..."));
    QList<QVariantMap> sorted;
    sorted.reserve(subscriptions.size());
    QVariantList ids;
    for (const QVariant& item : subscriptions) {
        const QVariantMap subscription = item.toMap();
        const QString id = strings::safeStringValue(subscription.value(QStringLiteral("id")));
        if (id.isEmpty())
            continue;
        sorted.append(subscription);
        ids.append(id);
    }
    const auto idOf = [](const QVariantMap& s) { return strings::safeStringValue(s.value(QStringLiteral("id"))); };
    // The sort is stable, so entries with the same id keep the service's order and the first of
    // them is the one applied below.
    std::stable_sort(sorted.begin(), sorted.end(), [&](const QVariantMap& a, const QVariantMap& b) {
        return textfold::compareCodePoints(idOf(a), idOf(b)) < 0;
    });

    moc()->performAndWait([&] {
        FetchRequest request(Feed::EntityName);
        request.setPredicate(Predicate::parse(QStringLiteral("account == %@ AND folder_id IN %@"),
                                              {kvc::wrap(account()), QVariant(ids)}));
        // Sorting by id puts feeds stored twice next to each other for the duplicate removal that
        // follows.
        request.setSortDescriptors({{QStringLiteral("folder_id"), true}});
        request.setRelationshipKeyPathsForPrefetching({QStringLiteral("feedFolders")});
        QList<ManagedObject*> stored = moc()->executeFetchRequest(request);
        findAndDeleteDuplicatesInContainer(stored, QStringLiteral("folder_id"));
        QHash<QString, Feed*> byId;
        for (ManagedObject* o : std::as_const(stored))
            if (auto* feed = dynamic_cast<Feed*>(o); feed && !feed->isDeleted())
                byId.insert(feed->folder_id(), feed);

        QList<Feed*> current;
        for (const QVariantMap& subscription : std::as_const(sorted)) {
            const QString id = idOf(subscription);
            Feed* feed = byId.value(id);
            if (!feed) {
                feed = moc()->insertNewObject<Feed>(Feed::EntityName);
                feed->setFolder_id(id);
                feed->setExt_id(id);
                feed->setToOne(QStringLiteral("account"), account());
                account()->addToMany(QStringLiteral("folders"), feed);
                // Entered at once, so a repeated id later in the loop finds this feed and is
                // caught by the check on current.
                byId.insert(id, feed);
            }
            if (current.contains(feed))
                continue; // the same subscription listed twice
            current.append(feed);
            const QString title = feedTitleFromJson(subscription);
            log(QStringLiteral("processing feed: %1").arg(title));
            if (feed->title() != title)
                feed->setTitle(title);
            const QString link = subscription.contains(QStringLiteral("website"))
                                     ? strings::safeStringValue(subscription.value(QStringLiteral("website")))
                                     : strippedFeedId(id);
            if (feed->feed_link() != link)
                feed->setFeed_link(link);

            // A category that cannot be read may be one the feed is in: it then leaves none.
            const syncreplies::ReadableItems categories =
                syncreplies::innerList(subscription.value(QStringLiteral("categories")), [](const QVariant& c) {
                    return syncreplies::isObjectWithId(c, QStringLiteral("id"));
                });
            // Filled from the folders of this run alone: a category id that the category list did
            // not contain adds no folder. A set also absorbs a category named twice.
            QSet<ManagedObject*> folders;
            for (const QVariant& category : categories.items) {
                const QString categoryId = strings::safeStringValue(category.toMap().value(QStringLiteral("id")));
                for (FeedFolder* folder : std::as_const(m_currentCategories))
                    if (folder->ext_id() == categoryId) {
                        folders.insert(folder);
                        break;
                    }
            }
            // The last argument tells setFeedFolders whether unreadable categories were skipped,
            // in which case the feed must keep the folders it already has.
            setFeedFolders(feed, folders,
                           skippedUnreadableMembers(QStringLiteral("a subscription's categories"), categories.skipped));
        }

        // Leaves only the block on the context; the save after it still runs, so new and updated
        // feeds are kept.
        if (!listsWhole())
            return;
        log(QStringLiteral("removing obsolete feeds..."));
        FetchRequest all(Feed::EntityName);
        all.setPredicate(Predicate::parse(QStringLiteral("account == %@"), {kvc::wrap(account())}));
        // Everything outside this set is removed. A whole but empty subscription list therefore
        // removes all the account's feeds.
        const QSet<Feed*> listed(current.begin(), current.end());
        for (ManagedObject* o : moc()->executeFetchRequest(all)) {
            auto* feed = dynamic_cast<Feed*>(o);
            if (!feed || listed.contains(feed) || feed->isDeleted())
                continue;
            account()->removeFromMany(QStringLiteral("folders"), feed);
            moc()->deleteObject(feed);
        }
    });
    saveContext();
}

// Entries --------------------------------------------------------------------------------------

std::optional<QVariantList> FeedlySyncOperation::fetchIds(const IdsCall& call, const QString& failure) {
    QVFeedlyClient* feedly = client();
    if (!feedly)
        return std::nullopt;
    // Nothing is returned until the last page is in. A caller that took part of an unread list for
    // the whole would draw wrong conclusions about the ids left out.
    QVariantList all;
    QString continuation;
    QSet<QString> seen;
    syncreplies::PageWalk walk;
    do {
        Error error;
        const QVariantMap reply = call(feedly, &error, continuation).toMap();
        if (error) {
            logFailure(failure, error);
            return std::nullopt;
        }
        const QVariant ids = reply.value(QStringLiteral("ids"));
        // A reply without an id list gives no result but records no error here, so
        // fetchReadStories can still end as a success.
        if (!isList(ids))
            return std::nullopt;
        all += ids.toList();
        continuation = strings::safeStringValue(reply.value(QStringLiteral("continuation")));
        // A continuation met before would page for ever: the list is not known whole.
        if (!continuation.isEmpty() && seen.contains(continuation)) {
            logFailure(failure, Error::make(QVFeedlyClient::ErrorDomain, 100,
                                            QStringLiteral("Failed to fetch entry ids"),
                                            QStringLiteral("The service repeated a continuation.")));
            return std::nullopt;
        }
        // Remembered after the check, so the second sight of a continuation ends the walk: with
        // replies A, B, A the third page fails.
        seen.insert(continuation);
        // Nor is one whose pages bring no new id under ever new continuations.
        QStringList pageIds;
        for (const QVariant& id : ids.toList())
            pageIds.append(strings::safeStringValue(id));
        // Asked only while more pages are to come, so a last page that brings no new id is still
        // accepted.
        if (!continuation.isEmpty() && !walk.takePage(pageIds)) {
            logFailure(failure, walk.error(QStringLiteral("Failed to fetch entry ids")));
            return std::nullopt;
        }
        // Cancelling is looked at between pages only; once the last page has arrived, the list is
        // returned.
        if (!continuation.isEmpty() && checkIsCancelled())
            return std::nullopt;
    } while (!continuation.isEmpty());
    return all;
}

bool FeedlySyncOperation::fetchUnreadStories() {
    // Set before the shared pass runs, because fetchEntriesWithIds receives nothing but ids and
    // needs this to word its failure.
    m_pass = Pass::Unread;
    return FeedServiceSyncOperation::fetchUnreadStories();
}

bool FeedlySyncOperation::fetchStarredStories() {
    m_pass = Pass::Starred;
    return FeedServiceSyncOperation::fetchStarredStories();
}

std::optional<QVariantList> FeedlySyncOperation::fetchUnreadIds() {
    return fetchIds([](QVFeedlyClient* c, Error* e, const QString& next) { return c->getUnreadEntryIds(e, next); },
                    QStringLiteral("failed fetching unread entry ids."));
}

std::optional<QVariantList> FeedlySyncOperation::fetchStarredIds() {
    return fetchIds([](QVFeedlyClient* c, Error* e, const QString& next) { return c->getStarredEntryIds(e, next); },
                    QStringLiteral("failed fetching starred entry ids."));
}

std::optional<QVariantList> FeedlySyncOperation::fetchEntriesWithIds(const QVariantList& ids) {
    QVFeedlyClient* feedly = client();
    if (!feedly)
        return std::nullopt;
    Error error;
    const QVariant entries = feedly->getEntriesWithIds(ids, &error);
    if (error) {
        const QString what = m_pass == Pass::Unread    ? QStringLiteral("failed fetching entri ids. Ids: %1.")
                             : m_pass == Pass::Starred ? QStringLiteral("failed fetching entry ids. Ids: %1.")
                                                       : QStringLiteral("failed fetching entries with ids. Ids: %1.");
        logFailure(what.arg(idsText(ids)), error);
        return std::nullopt;
    }
    // A reply that is no list counts as no entries; an empty optional is kept for a missing client
    // or a failed request.
    return isList(entries) ? entries.toList() : QVariantList();
}

bool FeedlySyncOperation::fetchReadStories(const QDateTime& since) {
    m_pass = Pass::Read;
    const std::optional<QVariantList> reply = fetchIds(
        [since](QVFeedlyClient* c, Error* e, const QString& next) { return c->getReadEntryIdsSince(since, e, next); },
        QStringLiteral("failed fetching entry ids since: %1.").arg(since.toString(Qt::ISODate)));
    // No reply and an empty reply end alike: there is nothing to fetch, and only a recorded error
    // makes it a failure.
    if (!reply || reply->isEmpty())
        return !hasError();
    QStringList ids;
    for (const QVariant& id : *reply)
        if (const QString text = strings::safeStringValue(id); !text.isEmpty())
            ids.append(text);
    // Read entries already stored keep what the unread pass gave them: not fetched again.
    QList<ManagedObjectID> duplicates;
    // Tells a failed read from a store that simply has none of the ids, since both may give an
    // empty list. Going on after a failure would fetch stories that are already stored.
    bool read = false;
    const QList<StoredStory> stored = readStoredStories(ids, &duplicates, &read);
    if (!read)
        return false;
    // Starts with the stored ids and then takes in each id queued, so it also removes repeats: ids
    // a, b, a with b stored leave only a in missing.
    QSet<QString> skip;
    for (const StoredStory& story : stored)
        skip.insert(story.id);
    QStringList missing;
    for (const QString& id : std::as_const(ids))
        if (!skip.contains(id)) {
            skip.insert(id);
            missing.append(id);
        }
    saveContext();
    return fetchAndMergeEntries(missing, since, false, false);
}

QString FeedlySyncOperation::entryFeedId(const QVariantMap& entry) const {
    // An entry without an origin yields an empty map here, so the lookup finds no value instead of
    // failing.
    return strings::safeStringValue(entry.value(QStringLiteral("origin")).toMap().value(QStringLiteral("streamId")));
}

QDateTime FeedlySyncOperation::entryDate(const QVariantMap& entry) const {
    // An entry without a date is dated now.
    return dates::dateFromEpochDateWithMilliseconds(stringValueOfFeedItemPublishedDate(entry));
}

bool FeedlySyncOperation::isValidEntry(const QVariant& entry) const {
    return FeedStory::isValidForFeedlyMapping(entry);
}

void FeedlySyncOperation::mapEntry(FeedStory* story, const QVariantMap& entry, const QDateTime& date) const {
    story->mapFromFeedlyDictionary(entry, date);
}
