/*
 * Decides which accounts to sync, turns each into an operation on a width-limited queue, and books
 * the result when it ends. The timer tick picks due accounts and passes them to syncAccounts,
 * which marks an account as syncing, raises the outstanding count and queues its operation. The
 * completion block hops to the main thread, where operationFinished undoes those marks, starts a
 * repeat if one was requested meanwhile, and runs the end-of-syncs work when the count reaches
 * zero. The account flags, the count and the repeat table are therefore changed on the main thread
 * alone and carry no lock.
 */
#include "QVSyncManager.h"

#include "Account.h"
#include "Clock.h"
#include "Dispatch.h"
#include "ManagedObjectContext.h"
#include "QVDebug.h"
#include "QVSyncNotificationCenter.h"
#include "Reachability.h"
#include "Service.h"
#include "SyncOperation.h"
#include "SyncOperationFactory.h"
#include "UserDefaults.h"

#include <QMutex>
#include <QTimer>

namespace {

// Guards the static hook below. Both are function-local statics, built on first use, so installing
// the hook does not depend on the order of static initialisation.
QMutex& hookMutex() {
    static QMutex mutex;
    return mutex;
}

QVSyncManager::SmartFolderHook& smartFolderHook() {
    static QVSyncManager::SmartFolderHook hook;
    return hook;
}

Error syncNotAvailableError(const Account* account) {
    return Error::make(
        Service::ErrorDomain, Service::UnsupportedErrorCode, QStringLiteral("Sync is not available yet"),
        QStringLiteral("Skimlark cannot sync %1 accounts yet.").arg(account->descriptionName()));
}

} // namespace

// Sets the queue width from the stored setting, but starts no timer: periodic syncs begin with
// startTimer.
QVSyncManager::QVSyncManager()
    : m_factory(&SyncOperationFactory::createSyncOperationForAccount),
      m_isReachable([] { return Reachability::reachabilityForInternetConnection()->isReachable(); }),
      m_alive(std::make_shared<bool>(true)) {
    m_syncQueue.setName(QStringLiteral("com.corvalen.Skimlark.SyncOperationQueue"));
    setupConcurrentOperationCount();
}

QVSyncManager::~QVSyncManager() {
    *m_alive = false;
}

void QVSyncManager::setRearrangeSmartFolderHook(SmartFolderHook hook) {
    QMutexLocker lock(&hookMutex());
    smartFolderHook() = std::move(hook);
}

int QVSyncManager::concurrentOperationCountForIndex(qint64 index) {
    switch (index) {
    case 1:
        return 2;
    case 2:
        return 5;
    default:
        return 1;
    }
}

// Also called after the setting changes. A stored 1 allows two syncs at once, and an index outside
// the table, such as 7, falls back to one.
void QVSyncManager::setupConcurrentOperationCount() {
    m_syncQueue.setMaxConcurrentOperationCount(concurrentOperationCountForIndex(
        UserDefaults::standardUserDefaults().integerForKey(QStringLiteral("ConcurrentSyncOperationsIndex"))));
}

// A second call replaces the timer, which ends the old one. The interval is read here, so
// setTimerInterval must come first, and the first tick comes one full interval later.
void QVSyncManager::startTimer() {
    m_timer = std::make_unique<QTimer>();
    m_timer->setInterval(m_timerInterval);
    // The platform timer's 30 s tolerance: a coarse timer lets the system batch wake-ups.
    m_timer->setTimerType(Qt::VeryCoarseTimer);
    QObject::connect(m_timer.get(), &QTimer::timeout, [this] { syncTimerExpired(); });
    m_timer->start();
    QVDebug::logDebugMessage(QStringLiteral("Next sync: %1"),
                             QDateTime::currentDateTimeUtc().addMSecs(m_timerInterval).toString(Qt::ISODate));
}

void QVSyncManager::syncTimerExpired() {
    QVDebug::logMessage(QStringLiteral("Sync timer fired"));
    const QDateTime now = Clock::now();
    QList<Account*> due;
    for (Account* account : Account::services(m_context)) {
        // An invalid date means no automatic sync. Syncing accounts are left out because
        // syncAccounts would take the tick as a request for a repeat run.
        const QDateTime next = account->nextSyncDate();
        if (next.isValid() && next <= now && !account->isSyncing())
            due.append(account);
    }
    if (!due.isEmpty())
        syncAccounts(due, false);
}

void QVSyncManager::syncAccounts(const QList<Account*>& accounts, bool forced) {
    // Offline, nothing is marked and no error is set, so due accounts remain due for a later tick.
    // An empty check counts as reachable.
    if (m_isReachable && !m_isReachable())
        return;
    for (Account* account : accounts) {
        if (!account || account->isDeleted())
            continue;
        if (account->isSyncing()) {
            // What the running sync has already read may miss what asked for this one (new feeds).
            m_requestedAgain[account] = m_requestedAgain.value(account) || forced;
            continue;
        }
        // Services without a sync yet are passed over before anything shows them as syncing.
        std::shared_ptr<SyncOperation> operation = m_factory ? m_factory(account) : nullptr;
        // Leaving here, before the flag and the count are touched, matters: no operation will end
        // to undo them.
        if (!operation) {
            QVDebug::logDebugMessage(QStringLiteral("No sync operation for account: %1 (%2)"),
                                     account->title(), account->service());
            // A web-service account says so in its row rather than seeming to sync.
            if (account->canLogin()) {
                account->setSyncError(syncNotAvailableError(account));
                if (auto delegate = m_appControllerDelegate.lock())
                    delegate->syncOperationDidUpdateAccount(account);
            }
            continue;
        }
        // Flag, count and indicator are set before the operation is queued, since
        // operationFinished takes back one of each per operation.
        account->setIsSyncing(true);
        QVDebug::logMessage(QStringLiteral("Syncing account: %1"), account->title());
        ++m_outstanding;
        if (auto window = m_mainWindowControllerDelegate.lock())
            window->startSyncProgressIndicator();
        operation->setAppControllerDelegate(m_appControllerDelegate);
        operation->setMainWindowControllerDelegate(m_mainWindowControllerDelegate);
        operation->setIsForced(forced);
        // The block holds the operation weakly: the two must not keep each other alive.
        std::weak_ptr<SyncOperation> weak = operation;
        // Expires with the manager, so a sync that ends after the manager is gone does not call
        // into it.
        std::weak_ptr<bool> alive = m_alive;
        operation->setCompletionBlock([this, weak, alive, account] {
            std::shared_ptr<SyncOperation> finished = weak.lock();
            DispatchQueue::main().sync([&] {
                if (alive.lock())
                    operationFinished(account, finished);
            });
        });
        m_syncQueue.addOperation(operation);
    }
}

void QVSyncManager::operationFinished(Account* account, const std::shared_ptr<SyncOperation>& operation) {
    // A sync without an error stores an empty one, which clears what an earlier failed run left on
    // the account.
    account->setSyncError(operation ? operation->error() : Error());
    QVDebug::logDebugMessage(QStringLiteral("Did finished sync: %1"), account->title());
    // Must come before the repeat below: syncAccounts would otherwise find the account still
    // syncing and only note the request again.
    account->setIsSyncing(false);
    // The next run starts before this one is counted off, so the end-of-syncs work waits for it.
    if (const auto again = m_requestedAgain.constFind(account); again != m_requestedAgain.cend()) {
        const bool forced = again.value();
        // Removed before the restart, so that requests made during the new run are noted afresh.
        // With one account the count goes 1, 2, then 1 below, and reaches 0 only when the repeat
        // ends.
        m_requestedAgain.erase(again);
        syncAccounts({account}, forced);
    }
    if (--m_outstanding == 0) {
        QVSyncNotificationCenter::sharedClient().showNotifications();
        rearrangeSmartFoldersWithDatePredicate();
    }
    if (auto window = m_mainWindowControllerDelegate.lock())
        window->stopSyncProgressIndicator();
}

void QVSyncManager::rearrangeSmartFoldersWithDatePredicate() {
    SmartFolderHook hook;
    {
        // The hook is copied under the lock and called after its release, so a hook that takes
        // long or installs another one cannot block on this mutex.
        QMutexLocker lock(&hookMutex());
        hook = smartFolderHook();
    }
    Account* smartFolders = Account::smartFoldersAccount(m_context);
    if (!hook || !smartFolders)
        return;
    for (ManagedObject* folder : smartFolders->toMany(QStringLiteral("folders")))
        hook(folder);
}

void QVSyncManager::cancelAllSyncOperations() {
    // Repeats are forgotten first, or each cancelled sync would start its account again as it
    // ends.
    m_requestedAgain.clear();
    m_syncQueue.cancelAllOperations();
}

// Drops the account's pending repeat, cancels its queued or running operations, and keeps the last
// match to wait for. The captured pointer keeps that operation alive until the wait is over, even
// if the queue has let go of it.
void QVSyncManager::cancelAndWaitSyncOperationOfAccount(Account* account, std::function<void()> onComplete) {
    std::shared_ptr<Operation> last;
    m_requestedAgain.remove(account);
    if (account) {
        for (const std::shared_ptr<Operation>& operation : m_syncQueue.operations()) {
            auto* sync = dynamic_cast<SyncOperation*>(operation.get());
            if (!sync || sync->originalAccount() != account)
                continue;
            account->clearAllRequest();
            operation->cancel();
            last = operation;
        }
    }
    if (!last) {
        if (onComplete)
            onComplete();
        return;
    }
    // A finishing sync waits for the main thread, so the wait happens elsewhere.
    DispatchQueue::global().async([last, onComplete = std::move(onComplete)] {
        last->waitUntilFinished();
        DispatchQueue::main().sync([&] {
            if (onComplete)
                onComplete();
        });
    });
}
