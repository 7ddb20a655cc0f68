#pragma once

#include "Error.h"

#include <QList>
#include <QString>
#include <functional>

class Account;
class Bookmark;
class Folder;
class ManagedObjectContext;

// The user's changes to an article carried to its account's web service. Each action calls its
// completion exactly once: a client's reply arrives on the main queue; an action with nothing to
// send completes at once; a service whose client is missing completes on the main queue with the
// service's "not supported yet" error. Read state, star state and delete queue the change as an
// offline operation instead when the internet is unreachable, for services that make a remote
// call, except while the account's queue is being replayed. A call that fails because the service
// cannot be reached (refused, timed out, host not found, connection lost) queues its change the
// same way and completes without an error; a refusal by the service itself is the error.
class BookmarkActions {
public:
    using Completion = std::function<void(const Error& error)>;
    // One error (or none) per article, in the order given.
    using EachCompletion = std::function<void(const QList<Error>& errors)>;

    static void markBookmarks(const QList<Bookmark*>& bookmarks, Account* account, bool archived,
                              Completion onCompleted);
    // As markBookmarks, with each article's own outcome: a service with one call per article tells
    // them apart, one with a call for all gives each that call's outcome.
    static void markEachBookmark(const QList<Bookmark*>& bookmarks, Account* account, bool archived,
                                 EachCompletion onCompleted);
    static void markBookmarkFavorited(Bookmark* bookmark, bool favorited, Completion onCompleted);
    static void markBookmarkShared(Bookmark* bookmark, bool shared, Completion onCompleted);
    // The id is the article's bookmark_id; for Pinboard its URL.
    static void deleteBookmarkWithId(const QString& bookmarkId, Account* account, Completion handler);
    static void moveBookmark(Bookmark* bookmark, Folder* folder, Completion onCompleted);
    static void updateTagsOfBookmark(Bookmark* bookmark, Completion handler);
    static void updateBookmark(Bookmark* bookmark, float readProgress, Completion onComplete);

    // The reachability answer for the internet connection; replaceable for tests.
    static void setReachabilityCheck(std::function<bool()> check);
    static bool isInternetReachable();

    // While alive, the actions on accounts of `context` never take the offline branch (the replay
    // of that context's offline queue is running).
    class ReplayScope {
    public:
        explicit ReplayScope(ManagedObjectContext* context);
        ~ReplayScope();
        ReplayScope(const ReplayScope&) = delete;
        ReplayScope& operator=(const ReplayScope&) = delete;

    private:
        ManagedObjectContext* m_context;
    };
    static bool isReplaying(const Account* account);

    // Service types with a remote call for each action.
    static bool hasRemoteReadCall(int serviceType);
    static bool hasRemoteStarCall(int serviceType);
    static bool hasRemoteDeleteCall(int serviceType);
    // Whether the call failed for want of a connection to the service, not by its refusal.
    static bool isUnreachableError(const Error& error);
    // Whether a failed call may go through when sent again. Not when the service refused it: a 4xx
    // status other than 401, 407, 408 and 429, or a refusal the client read in the service's reply
    // (QVKindURLErrorMessage::isRefusedByService). A refused login, a 5xx status and every failure
    // without a status (no connection, no reply the client could read as the service's) may.
    static bool isRetryableError(const Error& error);
    // Whether a retryable failure came of the way to the service, not of an answer the client read:
    // no answer (no connection, a time-out, TLS, a redirect loop), a status the HTTP layer refused
    // (a 5xx, 401, 407, 408, 429), or a reply no reader could read (a captive portal's page). What
    // is left is an error the service answered without saying it refused the call, such as the
    // records Feed Wrangler sends with a 200.
    static bool isTransientError(const Error& error);
};
