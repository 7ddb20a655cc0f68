#pragma once

#include "OperationQueue.h"
#include "SyncDelegates.h"

#include <QHash>
#include <QList>
#include <functional>
#include <memory>

class Account;
class ManagedObject;
class ManagedObjectContext;
class QTimer;
class SyncOperation;

// The process's one sync scheduler: picks the due accounts, runs one sync operation per account on
// its own queue (1, 2 or 5 at once), records each account's outcome, brackets the syncs with the
// main window's progress indicator, and when the last sync ends shows the collected notifications
// and re-evaluates date-based smart folders. Used on the main thread.
class QVSyncManager {
public:
    QVSyncManager();
    ~QVSyncManager();

    std::weak_ptr<AppControllerDelegate> appControllerDelegate() const { return m_appControllerDelegate; }
    void setAppControllerDelegate(std::weak_ptr<AppControllerDelegate> d) {
        m_appControllerDelegate = std::move(d);
    }
    std::weak_ptr<MainWindowControllerDelegate> mainWindowControllerDelegate() const {
        return m_mainWindowControllerDelegate;
    }
    void setMainWindowControllerDelegate(std::weak_ptr<MainWindowControllerDelegate> d) {
        m_mainWindowControllerDelegate = std::move(d);
    }

    bool isSyncing() const { return m_outstanding > 0; }
    OperationQueue& syncQueue() { return m_syncQueue; }
    QTimer* timer() const { return m_timer.get(); }

    // Queue width from "ConcurrentSyncOperationsIndex": 0 -> 1, 1 -> 2, 2 -> 5, else 1.
    void setupConcurrentOperationCount();
    // A repeating timer (120 s unless set otherwise) whose tick is syncTimerExpired.
    void startTimer();
    void syncTimerExpired();
    // `forced` comes from the caller: a menu or toolbar action passes whether Shift was held. An
    // account already syncing runs once more when its sync ends (forced if any request was).
    void syncAccounts(const QList<Account*>& accounts, bool forced = false);
    void rearrangeSmartFoldersWithDatePredicate();
    void cancelAllSyncOperations();
    // Cancels the account's syncs and calls back on the main thread once the last one has ended
    // (at once, on the calling thread, when there is none). The wait happens off the main thread.
    void cancelAndWaitSyncOperationOfAccount(Account* account, std::function<void()> onComplete);

    // Seams for tests and for the parts still to come.
    using OperationFactory = std::function<std::shared_ptr<SyncOperation>(Account*)>;
    void setOperationFactory(OperationFactory factory) { m_factory = std::move(factory); }
    void setReachabilityCheck(std::function<bool()> check) { m_isReachable = std::move(check); }
    void setTimerInterval(int milliseconds) { m_timerInterval = milliseconds; }
    // The accounts the timer looks at live in this context (the store manager's main one by default).
    void setManagedObjectContext(ManagedObjectContext* context) { m_context = context; }
    // Re-evaluation of one smart folder with a date condition; filled by the smart folders.
    using SmartFolderHook = std::function<void(ManagedObject* smartFolder)>;
    static void setRearrangeSmartFolderHook(SmartFolderHook hook);

    static int concurrentOperationCountForIndex(qint64 index);

private:
    void operationFinished(Account* account, const std::shared_ptr<SyncOperation>& operation);

    OperationQueue m_syncQueue;
    std::unique_ptr<QTimer> m_timer;
    int m_timerInterval = 120000;
    // Syncs queued or running, over all runs: the scheduler is syncing while any is left.
    int m_outstanding = 0;
    std::weak_ptr<AppControllerDelegate> m_appControllerDelegate;
    std::weak_ptr<MainWindowControllerDelegate> m_mainWindowControllerDelegate;
    OperationFactory m_factory;
    std::function<bool()> m_isReachable;
    ManagedObjectContext* m_context = nullptr;
    std::shared_ptr<bool> m_alive;
    // Accounts asked for while syncing, with whether any of those requests was forced.
    QHash<Account*, bool> m_requestedAgain;
};
