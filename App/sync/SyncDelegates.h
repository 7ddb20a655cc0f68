#pragma once

#include "ManagedObjectID.h"

#include <QList>

class Account;

// What the sync machinery tells the application controller: an account changed during a sync, and
// a sync ended with changes. Called on the main thread.
class AppControllerDelegate {
public:
    virtual ~AppControllerDelegate() = default;
    virtual void syncOperationDidUpdateAccount(Account* account) = 0;
    virtual void syncOperationDidCompletedForAccount(Account* account) = 0;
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
