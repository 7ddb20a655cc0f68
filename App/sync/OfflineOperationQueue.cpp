#include "OfflineOperationQueue.h"

#include "Account.h"
#include "Bookmark.h"
#include "BookmarkActions.h"
#include "Clock.h"
#include "ManagedObjectContext.h"
#include "NetworkLog.h"
#include "OfflineOperation.h"
#include "Predicate.h"

#include <QSemaphore>
#include <algorithm>

namespace {

ManagedObjectContext* contextOf(Account* account) {
    return account->managedObjectContext();
}

QList<OfflineOperation*> pending(Account* account, const PredicatePtr& predicate) {
    QList<OfflineOperation*> out;
    for (ManagedObject* o : account->toMany(QStringLiteral("offlineOperations")))
        if (auto* op = dynamic_cast<OfflineOperation*>(o); op && !op->isDeleted() && predicate->evaluate(op))
            out.append(op);
    return out;
}

// One replayed call: started on the child context's queue; its completion (main queue) only
// records the outcome and releases the waiting worker.
template <class Result, class Send> Result sendAndWait(Account* account, const Send& send) {
    auto done = std::make_shared<QSemaphore>();
    auto result = std::make_shared<Result>();
    contextOf(account)->performAndWait([&] {
        send([done, result](const Result& outcome) {
            *result = outcome;
            done->release();
        });
    });
    done->acquire();
    return *result;
}

// A change that failed with an error the service answered without saying it refused the call
// (BookmarkActions::isTransientError), as Feed Wrangler does with a 200, may be refused at every
// sync: it goes once it failed so at this many syncs over at least this many days.
constexpr int MaxFailedSyncs = 20;
constexpr int MinFailingDays = 7;

// Counts the operation's failure; true when that was its last.
bool givenUp(OfflineOperation* operation, const Error& error) {
    const QDateTime now = Clock::now();
    if (!operation->first_failed_at().isValid())
        operation->setFirst_failed_at(now);
    operation->setFailed_syncs(operation->failed_syncs() + 1);
    if (operation->failed_syncs() < MaxFailedSyncs ||
        operation->first_failed_at().addDays(MinFailingDays) > now)
        return false;
    qWarning("Dropped a queued change (type %d) of %s after it failed at %d syncs since %s: %s",
             operation->type(), qPrintable(netlog::redactedURLText(operation->bookmark_id())),
             operation->failed_syncs(), qPrintable(operation->first_failed_at().toString(Qt::ISODate)),
             qPrintable(error.localizedDescription()));
    return true;
}

// A change stays queued unless the service refused it (a refused login is no refusal of the
// change); one it refused would be refused at every sync, and its queued change would keep the
// story out of the run's read and star passes for ever. The local change stays as the user made it.
// What went, was refused or was given up is cleared; a counted failure is saved with its change.
void settle(Account* account, const QList<std::pair<OfflineOperation*, Error>>& outcomes) {
    contextOf(account)->performAndWait([&] {
        QList<OfflineOperation*> done;
        bool counted = false;
        for (const auto& [operation, error] : outcomes) {
            if (!error || !BookmarkActions::isRetryableError(error)) {
                done.append(operation);
            } else if (!BookmarkActions::isTransientError(error)) {
                counted = true;
                if (givenUp(operation, error))
                    done.append(operation);
            }
        }
        if (done.isEmpty() && !counted)
            return;
        OfflineOperationQueue::clearOfflineOperations(account, done);
        contextOf(account)->save();
    });
}

void processMarks(Account* account, const QList<OfflineOperationQueue::Entry>& batch, bool read) {
    if (batch.isEmpty())
        return;
    QList<Bookmark*> bookmarks;
    for (const auto& e : batch)
        bookmarks.append(e.bookmarkObject);
    const QList<Error> errors = sendAndWait<QList<Error>>(account, [&](BookmarkActions::EachCompletion done) {
        BookmarkActions::markEachBookmark(bookmarks, account, read, std::move(done));
    });
    // Each article's operation goes with its own call's outcome: one that failed stays queued
    // alone, so the next replay does not send again what the server already took.
    QList<std::pair<OfflineOperation*, Error>> outcomes;
    for (qsizetype i = 0; i < batch.size() && i < errors.size(); ++i)
        outcomes.append({batch[i].operationObject, errors[i]});
    settle(account, outcomes);
}

void processEach(
    Account* account, const QList<OfflineOperationQueue::Entry>& batch,
    const std::function<void(const OfflineOperationQueue::Entry&, BookmarkActions::Completion)>& send) {
    for (const auto& entry : batch) {
        const Error error = sendAndWait<Error>(
            account, [&](BookmarkActions::Completion done) { send(entry, std::move(done)); });
        settle(account, {{entry.operationObject, error}});
    }
}

} // namespace

int OfflineOperationQueue::oppositeType(int type) {
    switch (type) {
    case Account::Star:
        return Account::Unstar;
    case Account::Unstar:
        return Account::Star;
    case Account::Read:
        return Account::Unread;
    case Account::Unread:
        return Account::Read;
    default:
        return 0;
    }
}

QList<OfflineOperation*> OfflineOperationQueue::offlineOperationsWithType(Account* account, int type) {
    static const PredicatePtr templ = Predicate::parse(QStringLiteral("type == $operation_type"));
    return pending(account,
                   templ->withSubstitutionVariables({{QStringLiteral("operation_type"), qint64(type)}}));
}

QList<OfflineOperation*> OfflineOperationQueue::offlineOperationsWithBookmarkId(Account* account,
                                                                                const QString& bookmarkId,
                                                                                const QString& feedId,
                                                                                int type) {
    static const PredicatePtr templ = Predicate::parse(
        QStringLiteral("bookmark_id == $bookmark_id AND feed_id == $feed_id AND type == $operation_type"));
    return pending(account,
                   templ->withSubstitutionVariables(
                       {{QStringLiteral("bookmark_id"), bookmarkId},
                        {QStringLiteral("feed_id"), feedId.isEmpty() ? QVariant() : QVariant(feedId)},
                        {QStringLiteral("operation_type"), qint64(type)}}));
}

bool OfflineOperationQueue::removeOppositeOfflineOperationsForBookmark(Account* account,
                                                                       const QString& bookmarkId,
                                                                       const QString& feedId, int type) {
    const int opposite = oppositeType(type);
    if (!opposite)
        return false;
    const QList<OfflineOperation*> found =
        offlineOperationsWithBookmarkId(account, bookmarkId, feedId, opposite);
    clearOfflineOperations(account, found);
    return !found.isEmpty();
}

QList<OfflineOperationQueue::Entry>
OfflineOperationQueue::arrayWithOperationsDictionariesForOperationType(Account* account, int type) {
    QList<OfflineOperation*> operations = offlineOperationsWithType(account, type);
    std::stable_sort(operations.begin(), operations.end(), [](OfflineOperation* a, OfflineOperation* b) {
        return a->created_at() < b->created_at();
    });
    QList<Entry> batch;
    for (OfflineOperation* op : operations) {
        if (type == Account::Delete) {
            batch.append({op, nullptr});
            continue;
        }
        if (Bookmark* bookmark = account->findBookmarkWithId(op->bookmark_id()))
            batch.append({op, bookmark});
        else
            clearOfflineOperations(account, {op}); // the article is gone: nothing to send
    }
    return batch;
}

void OfflineOperationQueue::clearOfflineOperations(Account* account,
                                                   const QList<OfflineOperation*>& operations) {
    for (OfflineOperation* op : operations) {
        if (!op || op->isDeleted())
            continue;
        account->removeFromMany(QStringLiteral("offlineOperations"), op);
        contextOf(account)->deleteObject(op);
    }
}

void OfflineOperationQueue::processOfflineReadOperations(Account* account, const QList<Entry>& batch) {
    processMarks(account, batch, true);
}

void OfflineOperationQueue::processOfflineUnreadOperations(Account* account, const QList<Entry>& batch) {
    processMarks(account, batch, false);
}

void OfflineOperationQueue::processOfflineStarOperations(Account* account, const QList<Entry>& batch) {
    processEach(account, batch, [](const Entry& e, BookmarkActions::Completion done) {
        BookmarkActions::markBookmarkFavorited(e.bookmarkObject, true, std::move(done));
    });
}

void OfflineOperationQueue::processOfflineUnstarOperations(Account* account, const QList<Entry>& batch) {
    processEach(account, batch, [](const Entry& e, BookmarkActions::Completion done) {
        BookmarkActions::markBookmarkFavorited(e.bookmarkObject, false, std::move(done));
    });
}

void OfflineOperationQueue::processOfflineDeleteOperations(Account* account, const QList<Entry>& batch) {
    processEach(account, batch, [account](const Entry& e, BookmarkActions::Completion done) {
        BookmarkActions::deleteBookmarkWithId(e.operationObject->bookmark_id(), account, std::move(done));
    });
}

void OfflineOperationQueue::processOfflineOperations(Account* account) {
    // While the replay runs, an unreachable network fails a call (the operation stays queued)
    // instead of queueing it again.
    BookmarkActions::ReplayScope scope(contextOf(account));
    using Process = void (*)(Account*, const QList<Entry>&);
    const QList<QPair<int, Process>> order{{Account::Read, &processOfflineReadOperations},
                                           {Account::Unread, &processOfflineUnreadOperations},
                                           {Account::Star, &processOfflineStarOperations},
                                           {Account::Unstar, &processOfflineUnstarOperations},
                                           {Account::Delete, &processOfflineDeleteOperations}};
    // Named variables: the lambda below captures the type (clang 14 cannot capture a binding).
    for (const auto& step : order) {
        const int type = step.first;
        const Process process = step.second;
        QList<Entry> batch;
        contextOf(account)->performAndWait(
            [&] { batch = arrayWithOperationsDictionariesForOperationType(account, type); });
        if (!batch.isEmpty())
            process(account, batch);
    }
}
