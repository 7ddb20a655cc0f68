#pragma once

#include "ManagedObjectID.h"

#include <QList>
#include <functional>

class Account;

// What the sync machinery tells the application controller: an account changed during a sync, and
// a sync ended with changes. Called on the main thread.
class AppControllerDelegate {
public:
    virtual ~AppControllerDelegate() = default;
    virtual void syncOperationDidUpdateAccount(Account* account) = 0;
    virtual void syncOperationDidCompletedForAccount(Account* account) = 0;

    // What the preference panes ask of the application controller, which answers them all; the
    // bodies here serve a delegate that only hears of syncs.
    virtual void addAccount(Account*) {}
    virtual void removeAccount(Account*) {}
    // Syncs that account alone.
    virtual void startSync(Account*) {}
    virtual void accountsDidReordered() {}
    virtual void accountDidDeleted() {}
    virtual void bookmarksOrderDidChanged() {}
    // The source list's counts and the dock badge are drawn again.
    virtual void badgeDisplayDidChanged() {}
    // The sync queue reads "ConcurrentSyncOperationsIndex" again.
    virtual void setupConcurrentOperationCount() {}
    // Cancels the account's syncs; onComplete runs on the main thread once none runs any more.
    virtual void cancelAndWaitSyncOperationOfAccount(Account*, std::function<void()> onComplete) {
        if (onComplete)
            onComplete();
    }
};

// What the sync machinery asks of the main window: the progress indicator (main thread) and the
// articles selected in the article list (from a sync worker; the window answers through a
// synchronous hop to the main thread).
class MainWindowControllerDelegate {
public:
    virtual ~MainWindowControllerDelegate() = default;
    virtual void startSyncProgressIndicator() = 0;
    virtual void stopSyncProgressIndicator() = 0;
    virtual QList<ManagedObjectID> selectedBookmarks() = 0;
};
