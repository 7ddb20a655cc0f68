#include "Account.h"

#include "BatchRequest.h"
#include "Dispatch.h"
#include "DispatchGroup.h"
#include "Feed.h"
#include "ManagedObjectContext.h"
#include "PersistentStore.h"
#include "PersistentStoreCoordinator.h"
#include "SmartFolder.h"

#include <QDataStream>
#include <QHash>
#include <QIODevice>
#include <QMutex>
#include <QWaitCondition>
#include <optional>

namespace {

const QString UnreadFeedKey = QStringLiteral("feed");
const QString UnreadCountKey = QStringLiteral("bookmarkCount");
// The list as the store keeps it between runs: version, then each feed's entity, row and count.
const QString KeptUnreadCountsKey = QStringLiteral("unreadCounts");
constexpr quint32 KeptUnreadCountsVersion = 1;
// The smart folders' member counts the same way: version, then each folder's entity, row and count.
const QString KeptMemberCountsKey = QStringLiteral("smartFolderCounts");
constexpr quint32 KeptMemberCountsVersion = 1;

struct UnreadCounts {
    QMutex mutex;
    std::optional<QList<QVariantMap>> counts;
    // A read of the counts ahead of their first use is on its way (see readBadgeCountsAhead):
    // whoever wants them meanwhile waits for it rather than reading them a second time.
    bool readingAhead = false;
    // Only a read already running is waited for: one still queued behind busy workers (syncs that
    // wait on the main thread) might never start while the main thread waits. Set only while
    // readingAhead is.
    bool readAheadRunning = false;
    QWaitCondition readAhead;
    // Moves at every drop: counts read before one are not kept.
    quint64 drops = 0;
    // The list came from the store's kept copy: the read ahead checks it rather than waited for.
    bool checkingKept = false;
    // Where each feed's record is, so a feed's lookup does not walk the list; remade after the list
    // was handed out whole.
    QHash<ManagedObjectID, qsizetype> positions;
    bool indexed = false;

    static QHash<ManagedObjectID, qsizetype> positionsIn(const QList<QVariantMap>& records) {
        QHash<ManagedObjectID, qsizetype> at;
        at.reserve(records.size());
        for (qsizetype i = records.size() - 1; i >= 0; --i) // the first record of a feed counts
            at.insert(records.at(i).value(UnreadFeedKey).value<ManagedObjectID>(), i);
        return at;
    }

    qsizetype positionOf(const ManagedObjectID& feed) {
        if (!indexed) {
            positions = positionsIn(*counts);
            indexed = true;
        }
        return positions.value(feed, -1);
    }
};

UnreadCounts& unreadCounts() {
    static UnreadCounts shared;
    return shared;
}

} // namespace

// Unread counts.

namespace {

// The counts as the store holds them, read on the calling thread. A context with a parent would
// count in memory instead: every story loaded into it, each one through its parent on the window's
// thread, which for a hundred thousand stories took seconds and a gigabyte, the window's events
// waiting behind each load. As a dictionary fetch from the store, unsaved changes are not counted.
QList<QVariantMap> storedUnreadCounts(ManagedObjectContext* context) {
    QList<QVariantMap> feeds, unreadStories;
    Error error;
    const bool read = context->readStoredRows(
        [&](BatchReader& reader) {
            feeds = reader.fetch(FetchRequest(QStringLiteral("Feed")), {}, &error);
            FetchRequest unread(QStringLiteral("FeedStory"));
            unread.setPredicate(Predicate::parse(QStringLiteral("feed != nil AND is_archived == NO")));
            if (!error)
                unreadStories = reader.fetch(unread, {UnreadFeedKey}, &error);
            return !error;
        },
        &error);
    if (!read || error) {
        qWarning("The unread counts could not be read: %s", qPrintable(error.debugDescription()));
        return {};
    }
    QHash<ManagedObjectID, qint64> unread;
    for (const QVariantMap& story : std::as_const(unreadStories))
        ++unread[story.value(UnreadFeedKey).value<ManagedObjectID>()];
    QList<QVariantMap> counts;
    counts.reserve(feeds.size());
    for (const QVariantMap& feed : std::as_const(feeds)) {
        const ManagedObjectID id = feed.value(QStringLiteral("objectID")).value<ManagedObjectID>();
        counts.append({{UnreadFeedKey, QVariant::fromValue(id)}, {UnreadCountKey, unread.value(id)}});
    }
    return counts;
}

// Every feed and its unread count, counted in the store.
FetchRequest unreadCountsRequest() {
    FetchRequest request(QStringLiteral("Feed"));
    request.setPropertiesToFetch(
        {ExpressionDescription{UnreadFeedKey, Expression::evaluatedObject(), 0},
         ExpressionDescription{
             UnreadCountKey,
             Expression::function(
                 QStringLiteral("count:"),
                 {Predicate::parse(
                      QStringLiteral("SUBQUERY(stories, $story, $story.is_archived == NO).@count == 0"))
                      ->leftExpression()
                      ->collection()}),
             QMetaType::LongLong}});
    return request;
}

// Every feed's unread count as `context` sees it (a context with a parent: as the store holds it).
QList<QVariantMap> buildUnreadCounts(ManagedObjectContext* context) {
    if (!context)
        return {};
    if (context->parentContext())
        return storedUnreadCounts(context);
    return context->executeFetchRequestForDictionaries(unreadCountsRequest());
}

// Runs `body` under the lock on the shared counts, built first from `context` when there are none.
void withUnreadCounts(ManagedObjectContext* context, const std::function<void(UnreadCounts&)>& body) {
    UnreadCounts& shared = unreadCounts();
    {
        QMutexLocker lock(&shared.mutex);
        while (!shared.counts && shared.readAheadRunning)
            shared.readAhead.wait(&shared.mutex);
        if (shared.counts) {
            body(shared);
            return;
        }
    }
    // Built outside the lock: it takes a while, and the main thread may want the list meanwhile.
    const QList<QVariantMap> built = buildUnreadCounts(context);
    QMutexLocker lock(&shared.mutex);
    if (!shared.counts) {
        shared.counts = built;
        shared.indexed = false;
    }
    body(shared);
}

} // namespace

void Account::unreadFeedCounts(ManagedObjectContext* context,
                               const std::function<void(QList<QVariantMap>&)>& body) {
    withUnreadCounts(context, [&](UnreadCounts& shared) {
        body(*shared.counts);
        shared.indexed = false;
    });
}

qint64 Account::unreadFeedCount(ManagedObjectContext* context, const ManagedObjectID& feed) {
    qint64 count = 0;
    withUnreadCounts(context, [&](UnreadCounts& shared) {
        const qsizetype i = shared.positionOf(feed);
        if (i >= 0) {
            count = shared.counts->at(i).value(UnreadCountKey).toLongLong();
            return;
        }
        shared.counts->append({{UnreadFeedKey, QVariant::fromValue(feed)}, {UnreadCountKey, qint64(0)}});
        shared.positions.insert(feed, shared.counts->size() - 1);
    });
    return count;
}

void Account::setUnreadFeedCount(ManagedObjectContext* context, const ManagedObjectID& feed, qint64 count) {
    withUnreadCounts(context, [&](UnreadCounts& shared) {
        const qsizetype i = shared.positionOf(feed);
        if (i >= 0)
            (*shared.counts)[i].insert(UnreadCountKey, count);
    });
}

void Account::removeUnreadFeedCount(ManagedObjectContext* context, const ManagedObjectID& feed) {
    withUnreadCounts(context, [&](UnreadCounts& shared) {
        QList<QVariantMap>& counts = *shared.counts;
        counts.erase(std::remove_if(counts.begin(), counts.end(),
                                    [&](const QVariantMap& entry) {
                                        return entry.value(UnreadFeedKey).value<ManagedObjectID>() == feed;
                                    }),
                     counts.end());
        shared.indexed = false;
    });
}

void Account::dropUnreadFeedCounts() {
    QMutexLocker lock(&unreadCounts().mutex);
    unreadCounts().counts.reset();
    unreadCounts().indexed = false;
    unreadCounts().checkingKept = false;
    ++unreadCounts().drops;
}

namespace {

// Counts by object as the store kept them at the program's last close, when nothing was written
// since: in the order they were kept.
std::optional<QList<QPair<ManagedObjectID, qint64>>> keptCounts(PersistentStore* store, const QString& key,
                                                                quint32 expectedVersion) {
    QDataStream in(store->keptValue(key));
    quint32 version = 0;
    qint64 size = 0;
    in >> version >> size;
    if (version != expectedVersion || in.status() != QDataStream::Ok || size < 0)
        return std::nullopt;
    QList<QPair<ManagedObjectID, qint64>> counts;
    for (qint64 i = 0; i < size; ++i) {
        QString entity;
        qint64 row = 0, count = 0;
        in >> entity >> row >> count;
        const EntityDescription* e = store->model()->entity(entity);
        if (in.status() != QDataStream::Ok || !e)
            return std::nullopt;
        counts.append({ManagedObjectID(e, row), count});
    }
    return counts;
}

bool keepCounts(PersistentStore* store, const QString& key, quint32 version,
                const QList<QPair<ManagedObjectID, qint64>>& counts) {
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << version << qint64(counts.size());
    for (const auto& [id, count] : counts) {
        if (id.isNull())
            return false;
        out << id.entity()->name() << id.rowId() << count;
    }
    Error error;
    if (!store->keepUntilNextWrite(key, bytes, &error)) {
        qWarning("Keeping the badges' counts: %s", qPrintable(error.debugDescription()));
        return false;
    }
    return true;
}

// The unread list the store kept.
std::optional<QList<QVariantMap>> keptUnreadCounts(PersistentStore* store) {
    const auto kept = keptCounts(store, KeptUnreadCountsKey, KeptUnreadCountsVersion);
    if (!kept)
        return std::nullopt;
    QList<QVariantMap> counts;
    counts.reserve(kept->size());
    for (const auto& [feed, count] : *kept)
        counts.append({{UnreadFeedKey, QVariant::fromValue(feed)}, {UnreadCountKey, count}});
    return counts;
}

// A smart folder's members, the to-many its badge counts.
const EntityDescription::Property* membersOf(const ManagedObjectID& folder) {
    const int i = folder.entity()->indexOfProperty(QStringLiteral("bookmarks"));
    return i >= 0 && folder.entity()->properties().at(i).isToMany() ? &folder.entity()->properties().at(i)
                                                                    : nullptr;
}

// The feeds whose count in `read` (from the store) is not the list's.
QSet<ManagedObjectID> feedsCountedApart(UnreadCounts& shared, const QList<QVariantMap>& read) {
    QSet<ManagedObjectID> apart;
    for (const QVariantMap& record : read) {
        const auto feed = record.value(UnreadFeedKey).value<ManagedObjectID>();
        const qsizetype i = shared.positionOf(feed);
        if (i < 0 || shared.counts->at(i).value(UnreadCountKey).toLongLong() !=
                         record.value(UnreadCountKey).toLongLong())
            apart.insert(feed);
    }
    return apart;
}

} // namespace

void Account::keepBadgeCounts(ManagedObjectContext* context) {
    PersistentStoreCoordinator* coordinator = context ? context->persistentStoreCoordinator() : nullptr;
    PersistentStore* store = coordinator ? coordinator->firstStore() : nullptr;
    if (!store || context->parentContext() || context->hasChanges())
        return;
    QList<QPair<ManagedObjectID, qint64>> unread;
    {
        UnreadCounts& shared = unreadCounts();
        QMutexLocker lock(&shared.mutex);
        if (shared.counts)
            for (const QVariantMap& record : std::as_const(*shared.counts))
                unread.append({record.value(UnreadFeedKey).value<ManagedObjectID>(),
                               record.value(UnreadCountKey).toLongLong()});
    }
    if (!unread.isEmpty())
        keepCounts(store, KeptUnreadCountsKey, KeptUnreadCountsVersion, unread);
    // The members each smart folder's badge shows, as it follows them.
    QList<QPair<ManagedObjectID, qint64>> members;
    if (Account* smart = smartFoldersAccount(context))
        for (const ManagedObjectID& id : smart->toManyIDs(QStringLiteral("folders")))
            if (const auto* folder = dynamic_cast<const SmartFolder*>(context->objectRegisteredForID(id)))
                if (const std::optional<qint64> count = folder->keptMemberCount())
                    members.append({id, *count});
    if (!members.isEmpty())
        keepCounts(store, KeptMemberCountsKey, KeptMemberCountsVersion, members);
}

void Account::readBadgeCountsAhead(ManagedObjectContext* context,
                                   const std::function<void(std::function<void()>)>& whenIdle) {
    PersistentStoreCoordinator* coordinator = context ? context->persistentStoreCoordinator() : nullptr;
    if (!coordinator || context->parentContext())
        return;
    QList<ManagedObjectID> smartFolders;
    if (Account* smart = smartFoldersAccount(context))
        smartFolders = smart->toManyIDs(QStringLiteral("folders")).values();
    // Counts kept at the last close are taken at once and checked on the workers, which report to
    // the window's thread (they may outlive the context).
    PersistentStore* keptIn = context->concurrencyType() == ManagedObjectContext::ConcurrencyType::MainQueue
                                  ? coordinator->firstStore()
                                  : nullptr;
    UnreadCounts& shared = unreadCounts();
    bool unread = false;
    bool keptUnread = false;
    quint64 drops = 0;
    {
        QMutexLocker lock(&shared.mutex);
        if (!shared.counts && !shared.readingAhead) {
            shared.readingAhead = true;
            unread = true;
            drops = shared.drops;
            if (std::optional<QList<QVariantMap>> kept = keptIn ? keptUnreadCounts(keptIn) : std::nullopt) {
                shared.counts = std::move(kept);
                shared.indexed = false;
                shared.checkingKept = true;
                keptUnread = true;
            }
        }
    }
    QHash<ManagedObjectID, qint64> keptMembers;
    if (const auto kept =
            keptIn ? keptCounts(keptIn, KeptMemberCountsKey, KeptMemberCountsVersion) : std::nullopt)
        for (const auto& [folder, count] : *kept)
            if (const auto* members = smartFolders.contains(folder) ? membersOf(folder) : nullptr) {
                keptIn->noteRelatedCount(folder, *members, count, keptIn->writeStamp());
                keptMembers.insert(folder, count);
            }
    // Counts the first paint needs are read at once; checks of kept ones wait for `whenIdle`.
    const auto start = [&](bool check, std::function<void()> read) {
        if (!check || !whenIdle) {
            read();
            return;
        }
        whenIdle([read = std::move(read), alive = context->lifetime()] {
            if (const auto flag = alive.lock(); flag && *flag)
                read();
        });
    };
    QList<ManagedObjectID> counted, checked;
    for (const ManagedObjectID& folder : std::as_const(smartFolders))
        (keptMembers.contains(folder) ? checked : counted).append(folder);
    for (const QList<ManagedObjectID>* folders : {&counted, &checked})
        if (!folders->isEmpty())
            start(folders == &checked, [context, folders = *folders, keptMembers] {
                countSmartFolderMembersAhead(context, folders, keptMembers);
            });
    if (unread)
        start(keptUnread, [context, drops] { readUnreadCountsAhead(context, drops); });
}

void Account::readUnreadCountsAhead(ManagedObjectContext* context, quint64 drops) {
    PersistentStoreCoordinator* coordinator = context->persistentStoreCoordinator();
    if (!coordinator) {
        QMutexLocker lock(&unreadCounts().mutex);
        unreadCounts().readingAhead = false;
        unreadCounts().checkingKept = false;
        return;
    }
    // A context of its own over the coordinator, made here. Until the read is done it counts as a
    // child context, so that closing the store waits for it, and as a context still ending, so that
    // the coordinator does too when it goes without a close.
    auto reader = std::make_shared<ManagedObjectContext>(ManagedObjectContext::ConcurrencyType::PrivateQueue);
    reader->setPersistentStoreCoordinator(coordinator);
    DispatchGroup coordinatorUse = coordinator->endingContexts();
    coordinatorUse.enter();
    DispatchQueue::global().async([reader, context, alive = context->lifetime(), drops, coordinatorUse,
                                   hold = ManagedObjectContext::holdAsChild()]() mutable {
        QList<QVariantMap> counts;
        Error error;
        bool fetchUnread = true;
        {
            UnreadCounts& shared = unreadCounts();
            QMutexLocker lock(&shared.mutex);
            shared.readAheadRunning = true;
            // Unless someone who could not wait read them meanwhile.
            fetchUnread = !shared.counts || shared.checkingKept;
        }
        if (fetchUnread)
            reader->performAndWait(
                [&] { counts = reader->executeFetchRequestForDictionaries(unreadCountsRequest(), &error); });
        reader.reset();
        // Indexed here, not by the first badge that paints.
        QHash<ManagedObjectID, qsizetype> positions;
        if (fetchUnread && !error)
            positions = UnreadCounts::positionsIn(counts);
        UnreadCounts& shared = unreadCounts();
        {
            QMutexLocker lock(&shared.mutex);
            // Not kept when dropped meanwhile (an account awoke), nor when the read failed: whoever
            // wants them then reads them again.
            if (fetchUnread && !error && !shared.counts && shared.drops == drops) {
                shared.counts = std::move(counts);
                shared.positions = std::move(positions);
                shared.indexed = true;
            } else if (fetchUnread && !error && shared.checkingKept && shared.drops == drops) {
                // A feed counted apart from the kept list (a change the last close did not see
                // counted yet) is counted again where its badge is; a change since then is, too.
                if (const QSet<ManagedObjectID> apart = feedsCountedApart(shared, counts); !apart.isEmpty())
                    DispatchQueue::main().async([context, alive, apart] {
                        if (const auto flag = alive.lock(); flag && *flag)
                            Feed::recount(context, apart);
                    });
            }
            shared.checkingKept = false;
            shared.readingAhead = false;
            shared.readAheadRunning = false;
            shared.readAhead.wakeAll();
        }
        hold.reset();
        coordinatorUse.leave();
    });
}

void Account::countSmartFolderMembersAhead(ManagedObjectContext* context,
                                           const QList<ManagedObjectID>& smartFolders,
                                           const QHash<ManagedObjectID, qint64>& kept) {
    // The smart folders' members, counted by the store beside the unread counts (one after the
    // other, the first paint waited for both): the store keeps each count until its next write, and
    // a badge asking while it is being counted waits for it. A count kept from the last run stands
    // meanwhile, and is counted again to check it. Closing the store and the coordinator going wait
    // for the count, as for a child context.
    PersistentStoreCoordinator* coordinator = context->persistentStoreCoordinator();
    DispatchGroup coordinatorUse = coordinator->endingContexts();
    coordinatorUse.enter();
    DispatchQueue::global().async([coordinator, context, alive = context->lifetime(), smartFolders, kept,
                                   coordinatorUse, hold = ManagedObjectContext::holdAsChild()]() mutable {
        PersistentStore* store = coordinator->firstStore();
        for (const ManagedObjectID& folder : std::as_const(smartFolders)) {
            const EntityDescription::Property* members = membersOf(folder);
            const auto keptCount = kept.constFind(folder);
            const bool checking = keptCount != kept.cend();
            qint64 count = 0;
            const quint64 writes = store ? store->writeStamp() : 0;
            if (!store || !members || !store->relatedCount(folder, *members, &count, nullptr, {}, checking))
                continue;
            // Counted apart from the kept count: the new count is kept and the badge shows it, both on
            // the window's thread.
            if (checking && count != *keptCount)
                DispatchQueue::main().async([context, alive, store, folder, members, count, writes] {
                    if (const auto flag = alive.lock(); !flag || !*flag)
                        return;
                    store->noteRelatedCount(folder, *members, count, writes);
                    if (auto* f = dynamic_cast<SmartFolder*>(context->objectRegisteredForID(folder)))
                        f->refresh();
                });
        }
        hold.reset();
        coordinatorUse.leave();
    });
}
