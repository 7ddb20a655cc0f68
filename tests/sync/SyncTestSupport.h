#pragma once

#include "Account.h"
#include "Clock.h"
#include "Feed.h"
#include "FeedStory.h"
#include "ModelFixture.h"
#include "OperationQueue.h"
#include "SyncDelegates.h"
#include "SyncOperation.h"

#include <QSemaphore>
#include <QThread>
#include <QtTest>
#include <atomic>
#include <pthread.h>

// The calling thread's name as the system knows it (15 bytes at most).
inline QString systemThreadName() {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return QString::fromLatin1(name);
}

// A sync whose body the test writes; it runs on the sync pool like a real one.
class ScriptedSyncOperation : public SyncOperation {
public:
    using Body = std::function<void(ScriptedSyncOperation& op)>;
    ScriptedSyncOperation(Account* account, Body body) : SyncOperation(account), m_body(std::move(body)) {}
    QString className() const override { return QStringLiteral("ScriptedSyncOperation"); }

    // The protected steps, for the test bodies.
    using SyncOperation::checkIsCancelled;
    using SyncOperation::completeOperation;
    using SyncOperation::downloadArticles;
    using SyncOperation::findAndDeleteDuplicatesInContainer;
    using SyncOperation::findExistingBookmarksForIds;
    using SyncOperation::saveContext;
    using SyncOperation::setError;
    using SyncOperation::setupManagedObjectContext;

    QString threadName;
    bool ranOnMainThread = false;

protected:
    void syncMain() override {
        threadName = systemThreadName();
        ranOnMainThread = DispatchQueue::isMainThread();
        if (m_body)
            m_body(*this);
    }

private:
    Body m_body;
};

// Records what the sync machinery tells the controller and the window; the selection is settable.
struct RecordingDelegates : AppControllerDelegate, MainWindowControllerDelegate {
    std::atomic<int> updated{0}, completed{0}, started{0}, stopped{0};
    std::function<void()> onCompleted;
    // Runs on the main thread with each announcement that the account's stored data changed.
    std::function<void()> onUpdated;
    QList<ManagedObjectID> selection;
    // Runs on the main thread each time the selection is asked for, with the call's number (from 1).
    std::function<void(int call)> onSelectionAsked;
    int selectionAsked = 0;
    void syncOperationDidUpdateAccount(Account*) override {
        ++updated;
        if (onUpdated)
            onUpdated();
    }
    void syncOperationDidCompletedForAccount(Account*) override {
        ++completed;
        if (onCompleted)
            onCompleted();
    }
    void startSyncProgressIndicator() override { ++started; }
    void stopSyncProgressIndicator() override { ++stopped; }
    QList<ManagedObjectID> selectedBookmarks() override {
        QList<ManagedObjectID> out;
        DispatchQueue::main().sync([&] {
            if (onSelectionAsked)
                onSelectionAsked(++selectionAsked);
            out = selection;
        });
        return out;
    }
};

// The account's feed stories as the context holds them, and how many the store has.
inline FetchRequest storiesOfAccount(Account* account) {
    FetchRequest request(QStringLiteral("FeedStory"));
    request.setPredicate(Predicate::parse(QStringLiteral("account == %@"), {kvc::wrap(account)}));
    return request;
}
inline QList<ManagedObject*> storiesOf(ManagedObjectContext* context, Account* account) {
    return context->executeFetchRequest(storiesOfAccount(account));
}
inline qint64 storyCount(ManagedObjectContext* context, Account* account) {
    return context->countForFetchRequest(storiesOfAccount(account));
}

// Copies of stories as a store may hold them from before: one read, unstarred story of an hour ago
// per (id, feed) pair, the id as both bookmark id and hash (the services match by one or the
// other), saved.
inline void storeStoryCopies(ManagedObjectContext* context, Account* account,
                             const QList<QPair<QString, Feed*>>& copies) {
    for (const auto& [id, feed] : copies) {
        auto* s = context->insertNewObject<FeedStory>(FeedStory::EntityName);
        s->setToOne(QStringLiteral("account"), account);
        s->setFeed(feed);
        s->setBookmark_id(id);
        s->setBookmark_hash(id);
        s->setDate_added(Clock::now().addSecs(-3600));
        s->setIs_archived(true);
        s->setIs_favorited(false);
    }
    context->save();
}

// The rows of a case met on an account's first sync and on a later one: a `syncedBefore` column.
inline void addFirstAndLaterSyncRows() {
    QTest::addColumn<bool>("syncedBefore");
    QTest::newRow("first sync") << false;
    QTest::newRow("later sync") << true;
}

// The folder ids of the feeds each of the account's stories is stored in, sorted, by the story's
// `key` (its bookmark id, or the hash for services that match by it).
inline QMap<QString, QStringList> feedsOfStories(ManagedObjectContext* context, Account* account,
                                                 const QString& key = QStringLiteral("bookmark_id")) {
    QMap<QString, QStringList> out;
    for (ManagedObject* o : storiesOf(context, account)) {
        auto* s = static_cast<FeedStory*>(o);
        out[s->valueForKey(key).toString()].append(s->feed() ? s->feed()->folder_id() : QString());
    }
    for (QStringList& feeds : out)
        feeds.sort();
    return out;
}

// Adds the operation to a queue of its own and turns the main thread until it has finished.
inline bool runToEnd(const std::shared_ptr<SyncOperation>& op, OperationQueue& queue) {
    queue.addOperation(op);
    return QTest::qWaitFor([&] { return op->isFinished(); }, 60000);
}

// Runs the operation to its end with the recording delegates, on a queue of its own; its error.
inline Error runSync(const std::shared_ptr<SyncOperation>& op, const std::shared_ptr<RecordingDelegates>& delegates) {
    op->setAppControllerDelegate(delegates);
    op->setMainWindowControllerDelegate(delegates);
    OperationQueue queue;
    if (!runToEnd(op, queue))
        qFatal("the sync did not end");
    return op->error();
}
