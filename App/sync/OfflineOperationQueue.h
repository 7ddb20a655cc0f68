#pragma once

#include <QList>
#include <QString>

class Account;
class Bookmark;
class OfflineOperation;

// The replay side of an account's offline queue (queueing is Account::addOfflineOperationForBookmark).
// Everything works in the account's own context; the replay runs from a sync worker on the child
// context's account and never from the main thread (it waits for replies that arrive there).
class OfflineOperationQueue {
public:
    struct Entry {
        OfflineOperation* operationObject = nullptr;
        Bookmark* bookmarkObject = nullptr; // none for deletes
    };

    static QList<OfflineOperation*> offlineOperationsWithType(Account* account, int type);
    // A null feed id matches operations without one.
    static QList<OfflineOperation*> offlineOperationsWithBookmarkId(Account* account,
                                                                    const QString& bookmarkId,
                                                                    const QString& feedId, int type);
    // Deletes the pending operations of the opposite type; true when there were any.
    static bool removeOppositeOfflineOperationsForBookmark(Account* account, const QString& bookmarkId,
                                                           const QString& feedId, int type);
    // The batch of one type, oldest first; operations whose article is gone are dropped here.
    static QList<Entry> arrayWithOperationsDictionariesForOperationType(Account* account, int type);
    static void clearOfflineOperations(Account* account, const QList<OfflineOperation*>& operations);

    // Each sends its batch and returns once every reply is in. An operation whose call failed
    // without the service refusing it (BookmarkActions::isRetryableError) stays queued for the next
    // sync; the others, refused ones included, are cleared and the context saved. One whose failure
    // was an answer of the service (not BookmarkActions::isTransientError) goes once it failed so at
    // 20 syncs over at least 7 days, counted with the operation in the store.
    static void processOfflineReadOperations(Account* account, const QList<Entry>& batch);
    static void processOfflineUnreadOperations(Account* account, const QList<Entry>& batch);
    static void processOfflineStarOperations(Account* account, const QList<Entry>& batch);
    static void processOfflineUnstarOperations(Account* account, const QList<Entry>& batch);
    static void processOfflineDeleteOperations(Account* account, const QList<Entry>& batch);
    // The whole replay: read, unread, star, unstar, delete, one type after another.
    static void processOfflineOperations(Account* account);

    static int oppositeType(int type);
};
