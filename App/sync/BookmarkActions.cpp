/*
 * Carries article changes to the client object an account holds, or records them on the account as
 * offline operations. Read, star and delete changes are queued up front when the internet is
 * unreachable; otherwise their completion is wrapped before the call, so that a connection failure
 * turns into a queued operation on the context's queue. Contexts under replay bypass both routes,
 * which keeps a replay from queueing its own operations again. Share, move and tag changes and
 * read progress go straight to the client. The reachability override and the set of replaying
 * contexts are shared by the whole process under one mutex.
 */
#include "BookmarkActions.h"

#include "AFURLConnectionOperation.h"
#include "Account.h"
#include "Bookmark.h"
#include "Clock.h"
#include "Dispatch.h"
#include "Feed.h"
#include "FeedStory.h"
#include "Folder.h"
#include "ManagedObjectContext.h"
#include "OfflineOperation.h"
#include "QVFeedWranglerClient.h"
#include "QVFeedbinClient.h"
#include "QVFeedlyClient.h"
#include "QVFeverClient.h"
#include "QVInstapaperClient.h"
#include "QVKindURLErrorMessage.h"
#include "QVNewsBlurClient.h"
#include "QVPinboardClient.h"
#include "QVPocketClient.h"
#include "Reachability.h"
#include "Service.h"

#include <QMultiHash>
#include <QMutex>
#include <algorithm>

namespace {

using enum Account::ServiceType;

// Guards both statics below, the reachability override and the replaying contexts; hold it for
// every access to either.
QMutex& stateMutex() {
    static QMutex mutex;
    return mutex;
}

std::function<bool()>& reachabilityCheck() {
    static std::function<bool()> check;
    return check;
}

// A multi-hash used as a counter: each live ReplayScope adds one entry for its context and the
// stored 0 means nothing. With two scopes on one context, ending the first leaves one entry, so
// the context still counts as replaying.
QMultiHash<const ManagedObjectContext*, int>& replaying() {
    static QMultiHash<const ManagedObjectContext*, int> contexts;
    return contexts;
}

// Whether the error, or one it wraps (clients may wrap the transport error in one of their own), is
// a URL-loading error of one of the codes.
bool isURLError(const Error& error, const QList<int>& codes) {
    // Domain and code must match in the same error of the chain; -1001 in another domain does not
    // count.
    return bool(error.firstInChain([&codes](const Error& e) {
        return e.domain() == Error::URLErrorDomain && codes.contains(e.code());
    }));
}

// A status that refuses nothing for good: a lapsed login, a proxy's login, a time-out, a rate limit.
bool isPassingStatus(int status) {
    return status == 401 || status == 407 || status == 408 || status == 429;
}

// Callers may pass an empty completion; calling an empty std::function would throw.
void complete(const BookmarkActions::Completion& completion, const Error& error) {
    if (completion)
        completion(error);
}

// The error of a service whose client is missing, on the main queue like a client's reply.
void completeNotSupported(Account* account, const QString& title, BookmarkActions::Completion completion) {
    // The service words the error itself when the account has a service object; without one the
    // generic unsupported error stands in.
    Error error = account && account->serviceObject()
                      ? account->serviceObject()->unsupportedError(title)
                      : Error::make(Service::ErrorDomain, Service::UnsupportedErrorCode, title,
                                    QStringLiteral("This is not supported yet."));
    DispatchQueue::main().async([completion = std::move(completion), error] { complete(completion, error); });
}

// Picks by the client's actual class, not by the service type. A null account or a client of
// another class gives null, which lets the actions try one class after another and end in
// completeNotSupported.
template <class Client> Client* clientOf(Account* account) {
    return account ? dynamic_cast<Client*>(account->apiClient()) : nullptr;
}

// The client's (reply, error) completion handing on the error.
template <class Client> typename Client::Completion errorOnly(BookmarkActions::Completion completion) {
    return [completion = std::move(completion)](const QVariant&, const Error& error) {
        complete(completion, error);
    };
}

// Empty for a bookmark that is not a FeedStory and for a story without a feed.
QString feedIdOf(const Bookmark* bookmark) {
    auto* story = dynamic_cast<const FeedStory*>(bookmark);
    ManagedObject* feed = story ? story->feed() : nullptr;
    return feed ? feed->valueForKey(QStringLiteral("folder_id")).toString() : QString();
}

// The tests run from cheap to costly: a service without a remote call never asks for reachability,
// and neither does a replay, whose operations are in the queue already.
bool takesOfflineBranch(Account* account, bool remoteCall) {
    return remoteCall && !BookmarkActions::isReplaying(account) && !BookmarkActions::isInternetReachable();
}

void saveIgnoringErrors(Account* account) {
    if (ManagedObjectContext* context = account ? account->managedObjectContext() : nullptr)
        context->save();
}

void completeEach(const BookmarkActions::EachCompletion& completion, const QList<Error>& errors) {
    if (completion)
        completion(errors);
}

// Collects the replies of per-article calls and completes once, after the last, with each
// article's own outcome. Used only from the main queue, where the replies arrive.
struct ReplyCollector {
    // Must have one slot per article before the first reply, since reply writes by index.
    QList<Error> errors;
    // Starts at the number of articles, before any call is sent, so an early reply cannot complete
    // the batch too soon. With three articles it runs 3, 2, 1, 0 and the completion fires at 0,
    // whatever order the replies come in.
    qsizetype remaining;
    BookmarkActions::EachCompletion completion;
    void reply(qsizetype index, const Error& error) {
        errors[index] = error;
        if (--remaining == 0)
            completeEach(completion, errors);
    }
};

// A change sent now, kept to be queued should its call not reach the service.
struct Change {
    // These three are the arguments of addOfflineOperationForBookmark; type is an Account
    // operation such as Account::Read, and feedId stays empty where there is no feed.
    QString bookmarkId;
    QString feedId;
    int type = 0;
};

// Queues each change whose call could not reach the service, as the offline branch does, and
// clears its error: the next sync sends it. The replies arrive on the main queue; the queueing runs
// on the account's context's own queue (a child context reads through the main one, which must not
// wait for it), then the completion follows on the main queue. The caller keeps the context alive
// until its completion. A replay queues nothing: what fails there stays queued as it is.
BookmarkActions::EachCompletion queueingUnreached(Account* account, QList<Change> changes,
                                                  BookmarkActions::EachCompletion completion) {
    // Decided when the action starts, not when the reply arrives: a call sent during a replay
    // keeps its plain completion even if the scope has ended by then.
    if (!account || BookmarkActions::isReplaying(account))
        return completion;
    // The account is captured by its object ID and looked up again later, because the object may
    // be gone by the time the reply comes.
    return [context = account->managedObjectContext(), accountID = account->objectID(),
            changes = std::move(changes), completion = std::move(completion)](const QList<Error>& errors) {
        QList<qsizetype> unreached;
        // Changes and errors are matched by index, so the changes must be in the order of the
        // articles sent. The double bound stops at the shorter list.
        for (qsizetype i = 0; i < errors.size() && i < changes.size(); ++i)
            if (BookmarkActions::isUnreachableError(errors[i]))
                unreached.append(i);
        // With nothing to queue the completion runs at once, without the trip through the
        // context's queue.
        if (unreached.isEmpty() || !context) {
            completeEach(completion, errors);
            return;
        }
        context->perform(
            [context, accountID, changes, completion, errors = QList<Error>(errors), unreached]() mutable {
                // If the account no longer exists nothing can be queued, and the errors go to the
                // completion as they were.
                if (auto* account = dynamic_cast<Account*>(context->existingObjectWithID(accountID))) {
                    for (qsizetype i : std::as_const(unreached)) {
                        account->addOfflineOperationForBookmark(changes[i].bookmarkId, changes[i].feedId,
                                                                changes[i].type);
                        // Cleared only after its change is queued. For outcomes of none, -1001 and
                        // a refusal, the second change is queued and the completion sees none,
                        // none and the refusal.
                        errors[i] = Error();
                    }
                    saveIgnoringErrors(account);
                }
                // Posted from inside the context's block, so the completion follows the queueing
                // and the save.
                DispatchQueue::main().async([completion, errors] { completeEach(completion, errors); });
            });
    };
}

BookmarkActions::Completion queueingUnreached(Account* account, Change change,
                                              BookmarkActions::Completion completion) {
    // Runs the single change as a list of one, so both forms queue by the same rules.
    auto each = queueingUnreached(account, {std::move(change)},
                                  [completion = std::move(completion)](const QList<Error>& errors) {
                                      complete(completion, errors.value(0));
                                  });
    return [each = std::move(each)](const Error& error) { each({error}); };
}

} // namespace

void BookmarkActions::setReachabilityCheck(std::function<bool()> check) {
    QMutexLocker lock(&stateMutex());
    reachabilityCheck() = std::move(check);
}

// The check is copied under the lock and called after its release. Running it while locked would
// deadlock a check that itself reaches setReachabilityCheck or isReplaying, as the mutex is not
// recursive.
bool BookmarkActions::isInternetReachable() {
    std::function<bool()> check;
    {
        QMutexLocker lock(&stateMutex());
        check = reachabilityCheck();
    }
    return check ? check() : Reachability::reachabilityForInternetConnection()->isReachable();
}

BookmarkActions::ReplayScope::ReplayScope(ManagedObjectContext* context) : m_context(context) {
    QMutexLocker lock(&stateMutex());
    replaying().insert(context, 0);
}

BookmarkActions::ReplayScope::~ReplayScope() {
    QMutexLocker lock(&stateMutex());
    // Erases a single entry, not all those of the context, so that overlapping scopes stay in
    // force. The entries are alike, so it does not matter which one goes.
    auto it = replaying().find(m_context);
    if (it != replaying().end())
        replaying().erase(it);
}

// Keyed by context, so one scope covers every account living in that context. A null account or
// one without a context is not replaying.
bool BookmarkActions::isReplaying(const Account* account) {
    const ManagedObjectContext* context = account ? account->managedObjectContext() : nullptr;
    QMutexLocker lock(&stateMutex());
    return context && replaying().contains(context);
}

// This list also decides whether a read change may be queued offline: a type missing here
// completes without an error and sends nothing. A type added here needs a client branch in
// markEachBookmark, or it ends in the unsupported error.
bool BookmarkActions::hasRemoteReadCall(int type) {
    return QList<int>{Instapaper, Pocket, Pinboard, NewsBlur, Fever, FeedWrangler, Feedbin, Feedly}.contains(
        type);
}

// Pinboard is absent, unlike in the read list, so starring one of its articles only sets the local
// flag.
bool BookmarkActions::hasRemoteStarCall(int type) {
    return QList<int>{Instapaper, Pocket, NewsBlur, Fever, FeedWrangler, Feedbin, Feedly}.contains(type);
}

// For other types deleteBookmarkWithId completes without an error and neither sends nor queues
// anything.
bool BookmarkActions::hasRemoteDeleteCall(int type) {
    return type == Instapaper || type == Pocket || type == Pinboard;
}

// Decides which failed changes are queued. Loading errors outside this list, such as a cancelled
// call, are handed to the caller even though isRetryableError may accept them.
bool BookmarkActions::isUnreachableError(const Error& error) {
    static const QList<int> codes{-1001,  // timed out
                                  -1003,  // host not found
                                  -1004,  // cannot connect (refused)
                                  -1005,  // connection lost
                                  -1006,  // DNS lookup failed
                                  -1009}; // not connected
    return isURLError(error, codes);
}

bool BookmarkActions::isRetryableError(const Error& error) {
    // Only the service refusing the change itself drops it. A lapsed login, a proxy's login, a
    // time-out or a rate limit refuses nothing for good; nor does a failure without a status (no
    // connection, TLS, a redirect loop, a cancel, a refused login in the body, a page that is not
    // the service's, such as a captive portal's): the change goes later.
    const int status = QVKindURLErrorMessage::statusOfError(error);
    // A 404 gives false and a 429 gives true here, without looking at the body. A 503 lies outside
    // the range and goes on to the test for a refusal read in the reply.
    if (status >= 400 && status < 500)
        return isPassingStatus(status);
    return !QVKindURLErrorMessage::isRefusedByService(error);
}

// Expects an error that isRetryableError has already accepted. It does not rule out refusals
// itself: a 404 passes the status test below and is then judged by its domains alone.
bool BookmarkActions::isTransientError(const Error& error) {
    const int status = QVKindURLErrorMessage::statusOfError(error);
    if (status >= 500 || isPassingStatus(status))
        return true;
    // The JSON and property-list readers tell where a reply stopped being what they read; a client
    // that read the service's record gives its message instead.
    return bool(error.firstInChain([](const Error& e) {
        return e.domain() == Error::URLErrorDomain || e.domain() == AFNetworkingErrorDomain ||
               (e.domain() == Error::CocoaErrorDomain &&
                e.userInfo().contains(QStringLiteral("NSDebugDescription")));
    }));
}

// Reduces the outcomes to the first error in article order, not in order of arrival: none, A, B
// reports A.
void BookmarkActions::markBookmarks(const QList<Bookmark*>& bookmarks, Account* account, bool archived,
                                    Completion onCompleted) {
    markEachBookmark(
        bookmarks, account, archived, [onCompleted = std::move(onCompleted)](const QList<Error>& errors) {
            const auto failed =
                std::find_if(errors.cbegin(), errors.cend(), [](const Error& e) { return bool(e); });
            complete(onCompleted, failed == errors.cend() ? Error() : *failed);
        });
}

void BookmarkActions::markEachBookmark(const QList<Bookmark*>& bookmarks, Account* account, bool archived,
                                       EachCompletion onCompleted) {
    const int type = account ? account->serviceType() : -1;
    const int operation = archived ? Account::Read : Account::Unread;
    // Tested before anything is sent. The whole batch is queued and saved once, and each article
    // reports success, since the change now waits in the queue.
    if (takesOfflineBranch(account, hasRemoteReadCall(type))) {
        for (Bookmark* b : bookmarks)
            account->addOfflineOperationForBookmark(b->bookmark_id(), feedIdOf(b), operation);
        saveIgnoringErrors(account);
        completeEach(onCompleted, QList<Error>(bookmarks.size()));
        return;
    }
    // An empty batch must end here: the collector below completes only on a reply, and with no
    // articles none would ever come.
    if (bookmarks.isEmpty() || !hasRemoteReadCall(type)) {
        completeEach(onCompleted, QList<Error>(bookmarks.size()));
        return;
    }
    QList<Change> changes;
    for (Bookmark* b : bookmarks)
        changes.append({b->bookmark_id(), feedIdOf(b), operation});
    // Wrapped before the calls are made, so both the batch call and the per-article calls below
    // queue what did not reach the service.
    onCompleted = queueingUnreached(account, std::move(changes), std::move(onCompleted));
    const QString failure = QStringLiteral("Failed to mark items as read");
    if (type == FeedWrangler || type == Feedbin || type == Feedly) {
        QVariantList ids;
        for (Bookmark* b : bookmarks)
            ids.append(b->bookmark_id());
        // One call for all: its outcome is every article's.
        auto all = [count = bookmarks.size(), onCompleted = std::move(onCompleted)](const QVariant&,
                                                                                    const Error& error) {
            // Copies the one error into every slot. If a call for three articles times out, the
            // wrapper finds three unreached changes and queues all three.
            completeEach(onCompleted, QList<Error>(count, error));
        };
        if (auto* c = clientOf<QVFeedWranglerClient>(account))
            c->markStories(ids, archived, std::move(all));
        else if (auto* c = clientOf<QVFeedbinClient>(account))
            c->markStories(ids, archived, std::move(all));
        else if (auto* c = clientOf<QVFeedlyClient>(account))
            c->markStories(ids, archived, std::move(all));
        else
            completeNotSupported(account, failure, [all = std::move(all)](const Error& e) { all({}, e); });
        return;
    }
    // One call per article, all at once; the completion follows the last reply.
    auto replies = std::make_shared<ReplyCollector>(
        ReplyCollector{QList<Error>(bookmarks.size()), bookmarks.size(), std::move(onCompleted)});
    for (qsizetype i = 0; i < bookmarks.size(); ++i) {
        Bookmark* b = bookmarks[i];
        const QString id = b->bookmark_id();
        // Each reply shares ownership of the collector, which therefore lives until the last call
        // has let go of it. The index is captured by value to keep each outcome in its article's
        // slot.
        auto reply = [replies, i](const QVariant&, const Error& error) { replies->reply(i, error); };
        // Pinboard has no call for the flag alone here: the bookmark's current URL, title, text,
        // tags and sharing travel again with the new archived value.
        if (auto* c = clientOf<QVInstapaperClient>(account))
            c->markBookmarkWithIdArchived(id, archived, reply);
        else if (auto* c = clientOf<QVPocketClient>(account))
            c->markBookmarkWithIdArchived(id, archived, reply);
        else if (auto* c = clientOf<QVPinboardClient>(account))
            c->addBookmarkWithUrl(b->url(), b->title(), b->preview_text(), b->tags(), b->is_shared(),
                                  archived, reply);
        else if (auto* c = clientOf<QVNewsBlurClient>(account))
            c->markStoryReaded(id, feedIdOf(b), archived, reply);
        else if (auto* c = clientOf<QVFeverClient>(account))
            c->markStoryReaded(id, archived, reply);
        else
            completeNotSupported(account, failure, [reply](const Error& e) { reply({}, e); });
    }
}

void BookmarkActions::markBookmarkFavorited(Bookmark* bookmark, bool favorited, Completion onCompleted) {
    Account* account = bookmark ? bookmark->account() : nullptr;
    const int type = account ? account->serviceType() : -1;
    if (takesOfflineBranch(account, hasRemoteStarCall(type))) {
        account->addOfflineOperationForBookmark(bookmark->bookmark_id(), feedIdOf(bookmark),
                                                favorited ? Account::Star : Account::Unstar);
        saveIgnoringErrors(account);
        complete(onCompleted, {});
        return;
    }
    if (!bookmark) {
        complete(onCompleted, {});
        return;
    }
    // Set before the call and for every service, so an account without a star call still keeps the
    // flag locally.
    bookmark->setIs_favorited(favorited);
    if (!hasRemoteStarCall(type)) {
        complete(onCompleted, {});
        return;
    }
    const QString id = bookmark->bookmark_id();
    // The queued change carries the same id as the call below and the feed id of the story, enough
    // to repeat the star later without this bookmark object.
    onCompleted =
        queueingUnreached(account, {id, feedIdOf(bookmark), favorited ? Account::Star : Account::Unstar},
                          std::move(onCompleted));
    if (auto* c = clientOf<QVInstapaperClient>(account))
        c->markBookmarkWithIdFavorited(id, favorited, errorOnly<QVInstapaperClient>(std::move(onCompleted)));
    else if (auto* c = clientOf<QVPocketClient>(account))
        c->markBookmarkWithIdFavorited(id, favorited, errorOnly<QVPocketClient>(std::move(onCompleted)));
    else if (auto* c = clientOf<QVNewsBlurClient>(account))
        c->markStoryStarred(id, feedIdOf(bookmark), favorited,
                            errorOnly<QVNewsBlurClient>(std::move(onCompleted)));
    else if (auto* c = clientOf<QVFeverClient>(account))
        c->markStoryStarred(id, favorited, errorOnly<QVFeverClient>(std::move(onCompleted)));
    else if (auto* c = clientOf<QVFeedWranglerClient>(account))
        c->markStoryStarred(id, favorited, errorOnly<QVFeedWranglerClient>(std::move(onCompleted)));
    else if (auto* c = clientOf<QVFeedbinClient>(account))
        c->markStoryStarred(id, favorited, errorOnly<QVFeedbinClient>(std::move(onCompleted)));
    else if (auto* c = clientOf<QVFeedlyClient>(account))
        c->markStory(id, favorited, errorOnly<QVFeedlyClient>(std::move(onCompleted)));
    else
        completeNotSupported(account, QStringLiteral("Failed to star item"), std::move(onCompleted));
}

void BookmarkActions::markBookmarkShared(Bookmark* bookmark, bool shared, Completion onCompleted) {
    if (!bookmark) {
        complete(onCompleted, {});
        return;
    }
    Account* account = bookmark->account();
    // The bookmark's setter moves Pinboard items between the private and shared folders and
    // changes nothing for accounts without them; the flag itself is set for every service.
    if (account && account->privateFolder() && account->sharedFolder())
        bookmark->setIs_shared(shared);
    else
        bookmark->ManagedObject::setValueForKey(shared, QStringLiteral("is_shared"));
    // Other services end here with only the local flag changed.
    if (!account || account->serviceType() != Pinboard) {
        complete(onCompleted, {});
        return;
    }
    // Sends the shared argument with the bookmark's other current fields. The completion is not
    // wrapped for queueing, so a lost connection reaches the caller as an error.
    if (auto* c = clientOf<QVPinboardClient>(account))
        c->addBookmarkWithUrl(bookmark->url(), bookmark->title(), bookmark->preview_text(), bookmark->tags(),
                              shared, bookmark->is_archived(),
                              errorOnly<QVPinboardClient>(std::move(onCompleted)));
    else
        completeNotSupported(account, QStringLiteral("Failed to share bookmark"), std::move(onCompleted));
}

// Works from the id alone, so the local article may already be gone. It removes nothing locally;
// that is left to the caller.
void BookmarkActions::deleteBookmarkWithId(const QString& bookmarkId, Account* account, Completion handler) {
    const int type = account ? account->serviceType() : -1;
    if (takesOfflineBranch(account, hasRemoteDeleteCall(type))) {
        account->addOfflineOperationForBookmark(bookmarkId, QString(), Account::Delete);
        saveIgnoringErrors(account);
        complete(handler, {});
        return;
    }
    if (!hasRemoteDeleteCall(type)) {
        complete(handler, {});
        return;
    }
    handler = queueingUnreached(account, {bookmarkId, QString(), Account::Delete}, std::move(handler));
    if (auto* c = clientOf<QVInstapaperClient>(account))
        c->deleteBookmarkWithId(bookmarkId, errorOnly<QVInstapaperClient>(std::move(handler)));
    else if (auto* c = clientOf<QVPocketClient>(account))
        c->deleteBookmarkWithId(bookmarkId, errorOnly<QVPocketClient>(std::move(handler)));
    else if (auto* c = clientOf<QVPinboardClient>(account))
        c->deleteBookmarkWithUrl(bookmarkId, errorOnly<QVPinboardClient>(std::move(handler)));
    else
        completeNotSupported(account, QStringLiteral("Failed to delete item"), std::move(handler));
}

void BookmarkActions::moveBookmark(Bookmark* bookmark, Folder* folder, Completion onCompleted) {
    Account* account = bookmark ? bookmark->account() : nullptr;
    if (!account || !folder || account->serviceType() != Instapaper) {
        complete(onCompleted, {});
        return;
    }
    // Clearing all folders before adding the new one leaves the article in exactly one folder.
    bookmark->removeFromAllFolder();
    bookmark->addToMany(QStringLiteral("folders"), folder);
    // A move to "unread" is sent as an unarchive through markBookmarks, so it can also be queued
    // offline. Moves to other folders take the direct call below, which queues nothing.
    if (folder->folder_id() == QLatin1String("unread")) {
        bookmark->setIs_archived(false);
        markBookmarks({bookmark}, account, false, std::move(onCompleted));
        return;
    }
    auto* c = clientOf<QVInstapaperClient>(account);
    if (!c) {
        completeNotSupported(account, QStringLiteral("Instapaper: failed to move folder"),
                             std::move(onCompleted));
        return;
    }
    // The reply holds the moved article as the service now has it: the article takes it and is saved.
    ManagedObjectContext* context = bookmark->managedObjectContext();
    // The reply looks the article up again by this id, as the bookmark pointer may not outlive the
    // call.
    const ManagedObjectID id = bookmark->objectID();
    c->moveBookmarkWithId(
        bookmark->bookmark_id(), folder->folder_id(),
        [onCompleted = std::move(onCompleted), context, id](const QVariant& reply, const Error& error) {
            if (error) {
                qWarning("Instapaper: failed to move folder: %s", qPrintable(error.localizedDescription()));
                complete(onCompleted, error);
                return;
            }
            const QVariantList records = reply.toList();
            auto* moved = context ? dynamic_cast<Bookmark*>(context->existingObjectWithID(id)) : nullptr;
            // Only the first record is used. If the article is gone, the list is empty or the
            // record does not fit the mapping, the local article stays as it is and the move still
            // counts as done.
            if (moved && !records.isEmpty() && Bookmark::isValidForInstapaperMapping(records.first())) {
                moved->mapFromInstapaperDictionary(records.first().toMap());
                context->save();
            }
            complete(onCompleted, {});
        });
}

// Sends the tags the bookmark holds now, so set them before calling. Pinboard receives the full
// record, Pocket only the id and tags; other types complete at once.
void BookmarkActions::updateTagsOfBookmark(Bookmark* bookmark, Completion handler) {
    Account* account = bookmark ? bookmark->account() : nullptr;
    const int type = account ? account->serviceType() : -1;
    if (type != Pinboard && type != Pocket) {
        complete(handler, {});
        return;
    }
    if (auto* c = clientOf<QVPinboardClient>(account))
        c->addBookmarkWithUrl(bookmark->url(), bookmark->title(), bookmark->preview_text(), bookmark->tags(),
                              bookmark->is_shared(), bookmark->is_archived(),
                              errorOnly<QVPinboardClient>(std::move(handler)));
    else if (auto* c = clientOf<QVPocketClient>(account))
        c->updateBookmarkWithId(bookmark->bookmark_id(), bookmark->tags(),
                                errorOnly<QVPocketClient>(std::move(handler)));
    else
        completeNotSupported(account, QStringLiteral("Failed to update tags on item"), std::move(handler));
}

// Sends the progress without storing it on the bookmark. The client is given the current time in
// seconds with a fraction, so 1500 milliseconds would become 1.5.
void BookmarkActions::updateBookmark(Bookmark* bookmark, float readProgress, Completion onComplete) {
    Account* account = bookmark ? bookmark->account() : nullptr;
    if (!account || account->serviceType() != Instapaper) {
        complete(onComplete, {});
        return;
    }
    if (auto* c = clientOf<QVInstapaperClient>(account))
        c->updateReadProgressOfBookmark(bookmark->bookmark_id(), readProgress,
                                        double(Clock::now().toMSecsSinceEpoch()) / 1000.0,
                                        errorOnly<QVInstapaperClient>(std::move(onComplete)));
    else
        completeNotSupported(account, QStringLiteral("Failed to update read progress on bookmark"),
                             std::move(onComplete));
}
