#include "SyncOperation.h"

#include "Account.h"
#include "Bookmark.h"
#include "Content.h"
#include "Dispatch.h"
#include "ManagedObjectContext.h"
#include "NetworkLog.h"
#include "OfflineOperationQueue.h"
#include "QVNetworkStatus.h"
#include "QVDebug.h"
#include "StringHelpers.h"

#include <QHash>
#include <QThreadPool>

#include <pthread.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

// The sync operations' own threads: the queue limits how many run (at most 5), so five threads
// are always enough and a sync never takes a thread of the shared dispatch pool.
QThreadPool& syncPool() {
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(5);
        p->setObjectName(QStringLiteral("SyncOperationPool"));
        return p;
    }();
    return *pool;
}

// Names the calling thread after the sync it runs, at the system's level (what debuggers and crash
// reports show), and gives it its name back at the end. Never through the thread's QObject: the
// pool's thread objects outlive their threads, are restarted, and may have been made on a thread
// that has ended since, so setting their object name from the worker reads freed state.
class ThreadNameScope {
public:
    explicit ThreadNameScope(const QString& name) {
        if (pthread_getname_np(pthread_self(), m_previous, sizeof m_previous) != 0)
            m_previous[0] = '\0';
        // The system keeps 15 bytes of a name.
        pthread_setname_np(pthread_self(), name.toLatin1().left(15).constData());
    }
    ~ThreadNameScope() { pthread_setname_np(pthread_self(), m_previous); }
    ThreadNameScope(const ThreadNameScope&) = delete;
    ThreadNameScope& operator=(const ThreadNameScope&) = delete;

private:
    char m_previous[16] = {};
};

Error syncError(const QString& reason) {
    return Error::make(QStringLiteral("com.corvalen.Skimlark"), 100, QStringLiteral("Failed to sync account"),
                       reason);
}

} // namespace

SyncOperation::SyncOperation(Account* account)
    : m_originalAccount(account), m_account(account),
      m_originalMoc(account ? account->managedObjectContext() : nullptr), m_moc(m_originalMoc) {}

SyncOperation::~SyncOperation() = default;

Error SyncOperation::error() const {
    QMutexLocker lock(&m_errorMutex);
    return m_error;
}

void SyncOperation::setPoolExpiryTimeout(int milliseconds) {
    syncPool().setExpiryTimeout(milliseconds);
}

void SyncOperation::setError(const Error& error) {
    QMutexLocker lock(&m_errorMutex);
    m_error = error;
}

void SyncOperation::main() {
    // The queue calls this on whatever thread made the operation due (often the main thread): the
    // sync itself goes to the pool.
    std::shared_ptr<Operation> self = shared_from_this();
    // The store's user from now on: a quit waits for the sync, also before its child context exists.
    m_storeUse = ManagedObjectContext::holdAsChild();
    syncPool().start([this, self] {
        const ThreadNameScope named(className());
        if (isCancelled() || !m_originalAccount) {
            QVDebug::logDebugMessage(QStringLiteral("Sync operation cancelled: %1"), className());
            completeOperation();
            return;
        }
        syncMain();
        // A sync that returned without ending would hold its place in the queue for ever.
        if (!m_completed)
            completeOperation();
    });
}

bool SyncOperation::setupManagedObjectContext() {
    // Once cancelled (the program quitting) the main context may be on its way out.
    if (isCancelled())
        return false;
    m_originalMoc = m_originalAccount->managedObjectContext();
    m_ownMoc = std::make_unique<ManagedObjectContext>(ManagedObjectContext::ConcurrencyType::PrivateQueue);
    m_ownMoc->setParentContext(m_originalMoc);
    m_ownMoc->setMergePolicy(ManagedObjectContext::MergePolicy::MergeByPropertyObjectTrump);
    m_ownMoc->setName(className());
    const ManagedObjectID accountID = m_originalAccount->objectID();
    Account* account = nullptr;
    Error error;
    m_ownMoc->performAndWait(
        [&] { account = dynamic_cast<Account*>(m_ownMoc->existingObjectWithID(accountID, &error)); });
    if (!account) {
        qWarning("Failed to transfer the Account object between MOCs: %s",
                 qPrintable(error.localizedDescription()));
        // The account must show why nothing happened (a cancelled sync shows nothing).
        if (!isCancelled())
            setError(error ? error
                           : syncError(QStringLiteral("The account could not be read from the store.")));
        m_ownMoc.reset();
        return false;
    }
    m_moc = m_ownMoc.get();
    m_account = account;
    return true;
}

bool SyncOperation::checkIsCancelled() {
    if (!isCancelled())
        return false;
    QVDebug::logDebugMessage(QStringLiteral("Sync operation cancelled: %1"), className());
    m_moc->performAndWait([this] { m_account->clearAllRequest(); });
    return true;
}

bool SyncOperation::saveBoth(bool reportFailure) {
    bool changed = false;
    m_moc->performAndWait([&] {
        if (!m_moc->hasChanges())
            return;
        changed = true;
        Error childError;
        if (!m_moc->save(&childError)) {
            qWarning("Failed to save account (%s) in background thread!",
                     qPrintable(m_originalAccount->title()));
            qWarning("Reason: %s", qPrintable(childError.debugDescription()));
            if (reportFailure && !isCancelled() && !hasError())
                setError(childError);
        }
        m_originalMoc->performAndWait([&] {
            Error mainError;
            if (!m_originalMoc->save(&mainError)) {
                qWarning("Failed to merge changes into the main context:\n%s",
                         qPrintable(mainError.debugDescription()));
                if (reportFailure && !isCancelled() && !hasError())
                    setError(mainError);
            }
        });
    });
    return changed;
}

void SyncOperation::saveContext() {
    if (!m_ownMoc)
        return;
    if (saveBoth(true))
        announceAccountUpdated();
}

bool SyncOperation::startServiceSync(const QUrl& endpoint, const std::function<bool()>& beforeReplay) {
    Error unreachable;
    const bool reachable =
        QVNetworkStatus::isNetworkEndpointReachable(endpoint, &unreachable, [this] { return isCancelled(); });
    if (!reachable && !isCancelled()) {
        setError(unreachable);
        completeOperation();
        return false;
    }
    if (!setupManagedObjectContext() || (beforeReplay && !beforeReplay())) {
        completeOperation();
        return false;
    }
    OfflineOperationQueue::processOfflineOperations(account());
    return true;
}

void SyncOperation::releaseSavedObjects(const QList<ManagedObjectID>& ids) {
    if (!m_ownMoc || ids.isEmpty())
        return;
    m_moc->performAndWait([&] { m_moc->forgetSavedObjects(ids); });
    // The main context's objects may be held by the windows: they stay, as faults.
    m_originalMoc->performAndWait([&] {
        for (const ManagedObjectID& id : ids)
            if (ManagedObject* object = m_originalMoc->objectRegisteredForID(id); object && !object->hasChanges())
                m_originalMoc->refreshObject(object, false);
    });
    // The texts were made on the network threads: what they held goes back, or each page would
    // leave the arenas larger. Not after every small page: trimming costs time.
    m_releasedSinceTrim += int(ids.size());
    if (m_releasedSinceTrim >= TrimEvery) {
        m_releasedSinceTrim = 0;
        returnFreedMemory();
    }
}

void SyncOperation::returnFreedMemory() {
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

void SyncOperation::announceAccountUpdated() {
    DispatchQueue::main().sync([this] {
        if (auto delegate = m_appControllerDelegate.lock())
            delegate->syncOperationDidUpdateAccount(m_originalAccount);
    });
}

void SyncOperation::completeOperation() {
    if (m_completed)
        return;
    m_completed = true;
    QVDebug::logDebugMessage(QStringLiteral("Sync operation completed: %1"), className());
    if (m_ownMoc && saveBoth(true)) {
        DispatchQueue::main().sync([this] {
            if (auto delegate = m_appControllerDelegate.lock())
                delegate->syncOperationDidCompletedForAccount(m_originalAccount);
        });
    }
    // Finished before the store is let go: a quit that waits for the store finds the sync ended.
    // The hold is taken out first, as the queue may drop this operation as it finishes.
    const std::shared_ptr<void> storeUse = std::move(m_storeUse);
    finish();
}

void SyncOperation::downloadArticles(const QList<Bookmark*>& bookmarks) {
    // All requests go out first so the client's queue runs them side by side; the worker then waits
    // for each reply in turn and applies it in the child context, so no reply lands after the sync
    // has moved on and none is applied on the thread that delivered it.
    QList<std::pair<Bookmark*, std::shared_ptr<ArticleDownload>>> started;
    started.reserve(bookmarks.size());
    for (Bookmark* bookmark : bookmarks) {
        started.append({bookmark, bookmark->beginArticleDownload()});
        if (checkIsCancelled())
            break;
    }
    // A failed download leaves the stored article as it was.
    for (const auto& [bookmark, download] : started)
        bookmark->endArticleDownload(download);
}

void SyncOperation::forgetSavedBookmarks(const QList<ManagedObjectID>& ids) {
    // Each bookmark goes with its content, which holds the text.
    QList<ManagedObjectID> saved = ids;
    m_moc->performAndWait([&] {
        for (const ManagedObjectID& id : ids)
            if (ManagedObject* object = m_moc->objectRegisteredForID(id); object && !object->isFault())
                if (const ManagedObjectID content = object->toOneObjectID(QStringLiteral("content")); !content.isNull())
                    saved.append(content);
    });
    releaseSavedObjects(saved);
}

QList<ManagedObject*> SyncOperation::findExistingBookmarksForIds(QVariantList& ids, bool isUnread,
                                                                 bool isFavorited, const QString& idKey) {
    QVariantList stringIds;
    for (const QVariant& id : ids) {
        const QString text = strings::safeStringValue(id);
        if (!text.isNull())
            stringIds.append(text);
    }
    if (stringIds.isEmpty())
        return {};
    QList<ManagedObject*> found;
    m_moc->performAndWait([&] {
        const QVariant account = kvc::wrap(m_account);
        auto fetch = [&](const QString& condition) {
            FetchRequest request(Bookmark::EntityName);
            request.setPredicate(Predicate::parse(QStringLiteral("account == %@ AND %K IN %@") + condition,
                                                  {account, idKey, stringIds}));
            return m_moc->executeFetchRequest(request);
        };
        if (isUnread) {
            for (ManagedObject* o : fetch(QStringLiteral(" AND is_archived == YES")))
                if (auto* b = dynamic_cast<Bookmark*>(o))
                    b->setIs_archived(false);
        } else if (isFavorited) {
            for (ManagedObject* o : fetch(QStringLiteral(" AND is_favorited == NO")))
                if (auto* b = dynamic_cast<Bookmark*>(o))
                    b->setIs_favorited(true);
        }
        found = fetch(QString());
        QSet<QString> stored;
        for (ManagedObject* o : found)
            stored.insert(o->valueForKey(idKey).toString());
        QVariantList remaining;
        for (const QVariant& id : ids)
            if (!stored.contains(strings::safeStringValue(id)))
                remaining.append(id);
        ids = remaining;
    });
    return found;
}

void SyncOperation::findAndDeleteDuplicatesInContainer(QList<ManagedObject*>& container,
                                                       const QString& uniqueId) {
    m_moc->performAndWait([&] {
        QHash<QString, int> counts;
        QStringList order;
        for (ManagedObject* o : container) {
            const QString value = o->valueForKey(uniqueId).toString();
            if (counts[value]++ == 0)
                order.append(value);
        }
        for (const QString& value : order) {
            if (counts.value(value) < 2)
                continue;
            bool first = true;
            for (auto it = container.begin(); it != container.end();) {
                ManagedObject* o = *it;
                if (o->valueForKey(uniqueId).toString() != value) {
                    ++it;
                    continue;
                }
                if (first) {
                    first = false;
                    ++it;
                    continue;
                }
                it = container.erase(it);
                if (m_moc->existingObjectWithID(o->objectID()))
                    m_moc->deleteObject(o);
                QVDebug::logDebugMessage(QStringLiteral("Remove duplicate of %1: %2"),
                                         netlog::redactedURLText(value),
                                         o->valueForKey(QStringLiteral("title")).toString());
            }
        }
    });
}
