#pragma once

#include "Error.h"
#include "ManagedObjectID.h"
#include "Operation.h"
#include "SyncDelegates.h"

#include <QList>
#include <QMutex>
#include <QString>
#include <QUrl>
#include <QVariantList>
#include <functional>
#include <memory>

class Account;
class Bookmark;
class ManagedObject;
class ManagedObjectContext;

// Ids as one list argument of a predicate ("SELF IN %@"): a QVariant, as `{list}` alone would make
// the list's elements the arguments.
inline QVariant idListArgument(const QList<ManagedObjectID>& ids) {
    QVariantList out;
    out.reserve(ids.size());
    for (const ManagedObjectID& id : ids)
        out.append(QVariant::fromValue(id));
    return out;
}

// One sync of one account. The work runs on the sync pool's thread (never the main thread): it
// moves the account into a private child context, checks for cancellation between steps, saves
// child then main context, tells the application controller, and ends through completeOperation.
// Subclasses write syncMain() in the shape: setupManagedObjectContext, steps with checkIsCancelled
// between them, stamps and saveContext, completeOperation.
class SyncOperation : public Operation {
public:
    explicit SyncOperation(Account* account);
    ~SyncOperation() override;

    bool isConcurrent() const override { return true; }
    virtual QString className() const = 0;

    Account* originalAccount() const { return m_originalAccount; }
    Account* account() const { return m_account; }
    ManagedObjectContext* moc() const { return m_moc; }
    ManagedObjectContext* originalMoc() const { return m_originalMoc; }

    std::weak_ptr<AppControllerDelegate> appControllerDelegate() const { return m_appControllerDelegate; }
    void setAppControllerDelegate(std::weak_ptr<AppControllerDelegate> delegate) {
        m_appControllerDelegate = std::move(delegate);
    }
    std::weak_ptr<MainWindowControllerDelegate> mainWindowControllerDelegate() const {
        return m_mainWindowControllerDelegate;
    }
    void setMainWindowControllerDelegate(std::weak_ptr<MainWindowControllerDelegate> delegate) {
        m_mainWindowControllerDelegate = std::move(delegate);
    }

    bool isForced() const { return m_isForced; }
    void setIsForced(bool forced) { m_isForced = forced; }

    // The error that ended the sync; none after a good one.
    Error error() const;

    // How long an idle thread of the sync pool stays before it ends (30 s); tests shorten it.
    static void setPoolExpiryTimeout(int milliseconds);

protected:
    // The sync itself, on the sync pool's thread.
    virtual void syncMain() = 0;

    void setError(const Error& error);
    bool hasError() const { return !error().isNull(); }

    // Child context, account re-fetched into it. False when the account cannot be moved; the
    // operation then holds an error (unless cancelled).
    bool setupManagedObjectContext();
    // How every web-service sync starts: the endpoint probed (read from its setting on this worker;
    // its error becomes the sync's), the child context set up, `beforeReplay` if given (a sign-in on
    // the child account's client, which the replay and the reads use), the account's offline changes
    // replayed. False, with the operation completed, when the run cannot go on.
    bool startServiceSync(const QUrl& endpoint, const std::function<bool()>& beforeReplay = {});
    // True when cancelled: logs, cancels the account's queued requests.
    bool checkIsCancelled();
    // Saves child then main context and tells the application controller; nothing without changes.
    void saveContext();
    // After a save, for the saved objects of these ids the sync is done with: the child context frees
    // them and the main context turns its copies into faults, so neither keeps a long sync's pages
    // (texts included) until the end. Objects changed since are left as they are.
    void releaseSavedObjects(const QList<ManagedObjectID>& ids);
    // Gives what the sync freed back to the system: the allocator keeps freed memory in per-thread
    // arenas, where the next phase's allocations on other threads (replies) would not find it.
    static void returnFreedMemory();
    // Tells the application controller, on the main thread, that the account's stored data changed.
    void announceAccountUpdated();
    // Final save of what is left, the delegate's completion call when there was something, finish.
    void completeOperation();
    // Downloads the texts of the bookmarks (of the child context) side by side and applies each
    // reply here, in the child context, before returning; once cancelled it starts no more, and
    // waits only for those already started.
    void downloadArticles(const QList<Bookmark*>& bookmarks);
    // releaseSavedObjects for saved bookmarks and their contents (the texts), so a long sync holds
    // only the page it works on; pointers the caller held to the sync's objects dangle after.
    void forgetSavedBookmarks(const QList<ManagedObjectID>& ids);
    // Stored bookmarks of the account whose `idKey` is one of `ids`; see the implementation.
    QList<ManagedObject*> findExistingBookmarksForIds(QVariantList& ids, bool isUnread, bool isFavorited,
                                                      const QString& idKey);
    // Keeps the first of each group of items sharing `uniqueId`, deletes the rest.
    void findAndDeleteDuplicatesInContainer(QList<ManagedObject*>& container, const QString& uniqueId);

private:
    void main() final;
    bool saveBoth(bool reportFailure);

    Account* m_originalAccount = nullptr;
    Account* m_account = nullptr;
    ManagedObjectContext* m_originalMoc = nullptr;
    ManagedObjectContext* m_moc = nullptr;
    std::unique_ptr<ManagedObjectContext> m_ownMoc;
    // Counts the sync as a child context from its start to its end (ManagedObjectContext::holdAsChild).
    std::shared_ptr<void> m_storeUse;
    std::weak_ptr<AppControllerDelegate> m_appControllerDelegate;
    std::weak_ptr<MainWindowControllerDelegate> m_mainWindowControllerDelegate;
    bool m_isForced = false;
    bool m_completed = false;
    // Objects let go of since freed memory was last handed back.
    static constexpr int TrimEvery = 250;
    int m_releasedSinceTrim = 0;
    mutable QMutex m_errorMutex;
    Error m_error;
};
