/*
 * Keeps a cookie session with the NewsBlur service and runs feed, story and folder calls over it.
 * Reads block the caller and go through read(); changes are asynchronous and go through post().
 * Both sign in first when no cookie is held, by way of ensureLoggedIn() and withLogin(), and a
 * successful login stores its cookies for requestWithMethod() to attach. The cookie list is shared
 * by both paths and guarded by m_cookieMutex, which must not be held while a login or a callback
 * runs.
 */
#include "QVNewsBlurClient.h"

#include "AFQueryStringPair.h"
#include "QVJSONRequestOperation.h"
#include "QVKindURLErrorMessage.h"
#include "UserDefaults.h"

#include <QJsonDocument>

namespace {

const QString LoginTitle = QStringLiteral("Failed to login");
const QString MarkTitle = QStringLiteral("Failed to update feed item");

// One error serves both a rejected name or password and a session reported as signed out, so a
// caller can answer either by asking for a new login.
Error refusedLogin() {
    return Error::make(QVNewsBlurClient::ErrorDomain, 100, LoginTitle,
                       QStringLiteral("Invalid user name or password"));
}

// Needs a JSON true: the text "true", the number 1 or a missing key do not count. This is not the
// opposite of isSignedOut(), since a reply without the key is neither.
bool isAuthenticated(const QVariant& reply) {
    const QVariant value = reply.toMap().value(QStringLiteral("authenticated"));
    return value.typeId() == QMetaType::Bool && value.toBool();
}

// A session the service no longer knows, said in the body with a 200 or a 403 alike: a refused
// login, which the next sign-in mends, not a refusal of the call.
bool isSignedOut(const QVariant& reply) {
    const QVariant value = reply.toMap().value(QStringLiteral("authenticated"));
    return value.typeId() == QMetaType::Bool && !value.toBool();
}

// Builds the failure half of a request. The body is looked at before the status, because a
// signed-out answer must become the login error and not a message about the call in hand. The
// completion is called without a test, so it must not be empty.
AFFailureBlock failureFor(const QVNewsBlurClient::Completion& completion, const QString& title) {
    return [completion, title](const AFHTTPRequestOperationPtr& operation, const Error& error) {
        if (operation && isSignedOut(QJsonDocument::fromJson(operation->responseData()).toVariant())) {
            completion({}, refusedLogin());
            return;
        }
        completion({}, QVKindURLErrorMessage::kindErrorFromResponse(
                           operation ? operation->response() : std::nullopt, title, error));
    };
}

} // namespace

QUrl QVNewsBlurClient::defaultBaseURL() {
    const QString endpoint = UserDefaults::standardUserDefaults().stringForKey(EndpointKey);
    return QUrl(endpoint.isEmpty() ? QStringLiteral("https://www.newsblur.com") : endpoint);
}

QVNewsBlurClient::QVNewsBlurClient(const QString& username, const QString& password, const QUrl& baseURL)
    : AFHTTPClient(baseURL), m_username(username), m_password(password) {
    setDefaultHeader(QStringLiteral("Accept"), QStringLiteral("text/plain"));
    registerHTTPOperationClass<QVJSONRequestOperation>();
}

// Looks at the stored list alone and does not ask the service, so true means that a login was
// stored, not that the session still stands.
bool QVNewsBlurClient::hasLoginCookie() const {
    std::lock_guard guard(m_cookieMutex);
    return !m_cookies.isEmpty();
}

URLRequest QVNewsBlurClient::requestWithMethod(const QString& method, const QString& path,
                                               const QVariantMap& parameters,
                                               const AFRequestSettings& settings) {
    URLRequest request = AFHTTPClient::requestWithMethod(method, path, parameters, settings);
    // The platform's cookie handling is switched off so that the header comes from this client's
    // own list, and two clients with different accounts do not mix sessions.
    request.setHTTPShouldHandleCookies(false);
    QStringList pairs;
    {
        std::lock_guard guard(m_cookieMutex);
        // A Cookie header carries names and values without attributes such as Path or Expires: two
        // cookies give "a=1; b=2".
        for (const QNetworkCookie& cookie : m_cookies)
            pairs << QString::fromLatin1(cookie.toRawForm(QNetworkCookie::NameAndValueOnly));
    }
    if (!pairs.isEmpty())
        request.setValue(pairs.join(QStringLiteral("; ")), QStringLiteral("Cookie"));
    return request;
}

QVariantMap QVNewsBlurClient::credentials() const {
    // A null name or password is turned into an empty, non-null string, so both parameters hold
    // real text.
    return {{QStringLiteral("username"), m_username.isNull() ? QString("") : m_username},
            {QStringLiteral("password"), m_password.isNull() ? QString("") : m_password}};
}

// Stores the session of an accepted login. A refused reply returns false and leaves the present
// cookies as they were; an accepted one replaces the whole list, so nothing of an earlier session
// is mixed in.
bool QVNewsBlurClient::takeLoginCookies(const AFHTTPRequestOperationPtr& operation, const QVariant& reply) {
    if (!isAuthenticated(reply))
        return false;
    QList<QNetworkCookie> cookies;
    // response() hands out a copy: hold it for the loop, its header list lives inside it.
    if (const std::optional<HTTPURLResponse> response = operation ? operation->response() : std::nullopt) {
        // Header names are compared without regard to case, as HTTP requires. parseCookies()
        // splits at newlines, so one value may yield several cookies.
        for (const auto& [name, value] : response->allHeaderFields())
            if (name.compare(QStringLiteral("Set-Cookie"), Qt::CaseInsensitive) == 0)
                cookies += QNetworkCookie::parseCookies(value.toUtf8());
    }
    // Taken only now, so that parsing does not hold up requests that need the list.
    std::lock_guard guard(m_cookieMutex);
    m_cookies = cookies;
    return true;
}

void QVNewsBlurClient::dropLoginCookies() {
    std::lock_guard guard(m_cookieMutex);
    m_cookies.clear();
}

void QVNewsBlurClient::login(Completion completion) {
    // The reply can come after the client is destroyed. The weak pointer does not keep the client
    // alive; it tells the callback whether "this" may be touched. If not, the caller still gets an
    // answer: -999, the URL-loading code for a cancelled request. Cookies are stored before the
    // completion runs, so a call made from inside it already finds the session.
    std::weak_ptr<char> life = m_life;
    postPath(
        QStringLiteral("/api/login"), credentials(),
        [this, life, completion](const AFHTTPRequestOperationPtr& operation, const QVariant& reply) {
            const auto alive = life.lock();
            if (!alive)
                completion({}, Error(Error::URLErrorDomain, -999));
            else if (takeLoginCookies(operation, reply))
                completion(reply, {});
            else
                completion({}, refusedLogin());
        },
        failureFor(completion, LoginTitle));
}

// Blocks until the service answers. The operation is asked for besides the reply because the
// cookies are in the response headers, while the verdict is in the body.
bool QVNewsBlurClient::loginSynchronously(Error* error) {
    AFHTTPRequestOperationPtr operation;
    Error failure;
    const QVariant reply =
        synchronouslyPostPath(QStringLiteral("/api/login"), credentials(), 0, &operation, &failure);
    if (failure) {
        setError(error, QVKindURLErrorMessage::kindErrorFromNSURLError(failure, LoginTitle));
        return false;
    }
    if (!takeLoginCookies(operation, reply)) {
        setError(error, refusedLogin());
        return false;
    }
    return true;
}

void QVNewsBlurClient::logout(Completion completion) {
    postPath(
        QStringLiteral("/api/logout"), {},
        [this, completion](const AFHTTPRequestOperationPtr&, const QVariant& reply) {
            // The cookies go once the request has succeeded, whatever the reply says; a failed
            // logout keeps them, so the session can still be used.
            dropLoginCookies();
            completion(reply, {});
        },
        [completion](const AFHTTPRequestOperationPtr&, const Error& error) { completion({}, error); });
}

bool QVNewsBlurClient::logoutSynchronously(Error* error) {
    Error failure;
    const QVariant reply = synchronouslyPostPath(QStringLiteral("/api/logout"), {}, 0, nullptr, &failure);
    if (failure) {
        setError(error,
                 QVKindURLErrorMessage::kindErrorFromNSURLError(failure, QStringLiteral("Failed to logout")));
        return false;
    }
    dropLoginCookies();
    return reply.toMap().value(QStringLiteral("authenticated")).toBool();
}

// The mutex is held through the whole login. Threads that arrive together therefore send one
// request: the first signs in, and the others wait and then find its cookie. If that login fails,
// the next thread tries its own. The order is m_syncLoginMutex first, then m_cookieMutex inside
// the called methods; taking them the other way round could deadlock.
bool QVNewsBlurClient::ensureLoggedIn(Error* error) {
    std::lock_guard guard(m_syncLoginMutex);
    return hasLoginCookie() || loginSynchronously(error);
}

// Runs "then" once a session exists, or with the error if none could be had. With a cookie present
// it runs at once on the calling thread. Otherwise it is queued, and the first caller starts the
// login. Three posts made without a cookie thus cause one login: the first starts it, the other
// two queue, and the three run in that order when it ends.
void QVNewsBlurClient::withLogin(std::function<void(const Error&)> then) {
    bool startLogin = false;
    // The waiter list is held by shared pointer so that it outlives the client. The mutex is a
    // member of the client, so the callback may use it only while the life token is locked.
    const std::shared_ptr<LoginWaiters> state = m_login;
    std::mutex* const mutex = &m_cookieMutex;
    {
        std::lock_guard guard(m_cookieMutex);
        // The cookie test, the queueing and the pending flag share one lock. Otherwise a login
        // could finish between the test and the push, and the waiter would be left in the list
        // with nobody to run it.
        if (m_cookies.isEmpty()) {
            state->waiters.push_back(then);
            if (state->pending)
                return;
            state->pending = startLogin = true;
        }
    }
    if (!startLogin) {
        then({});
        return;
    }
    std::weak_ptr<char> life = m_life;
    // Called with the lock released, since storing the cookies takes the same non-recursive mutex.
    login([state, mutex, life](const QVariant&, const Error& error) {
        std::vector<std::function<void(const Error&)>> waiters;
        if (const auto alive = life.lock()) {
            std::lock_guard guard(*mutex);
            // The list is swapped out and run after the lock is released, because a waiter sends a
            // request that needs the mutex and may itself queue again. Clearing the flag on
            // failure as well lets the next call try a new login.
            waiters.swap(state->waiters);
            state->pending = false;
        } else {
            // The client is gone: nobody else touches the list any more.
            waiters.swap(state->waiters);
        }
        for (const auto& waiter : waiters)
            waiter(error);
    });
}

// Blocking GET behind the login check. A failure of either step returns an invalid variant and
// reports through "error"; on success "error" is not written here.
QVariant QVNewsBlurClient::read(const QString& path, const QVariantMap& parameters, const QString& title,
                                Error* error) {
    if (!ensureLoggedIn(error))
        return {};
    Error failure;
    const QVariant reply = synchronouslyGetPath(path, parameters, 0, nullptr, &failure);
    if (failure) {
        setError(error, QVKindURLErrorMessage::kindErrorFromNSURLError(failure, title));
        return {};
    }
    return reply;
}

// Asynchronous POST behind the login check. The completion gets a reply with an empty error, or an
// empty reply with an error.
void QVNewsBlurClient::post(const QString& path, const QVariantMap& parameters, const QString& title,
                            Completion completion) {
    withLogin([this, path, parameters, title, completion](const Error& loginError) {
        // This return also guards "this": when the client is destroyed during the login, the
        // waiter is handed an error and so does not get as far as postPath().
        if (loginError) {
            completion({}, loginError);
            return;
        }
        postPath(
            path, parameters,
            [completion](const AFHTTPRequestOperationPtr&, const QVariant& reply) {
                // A signed-out session can arrive with a success status, so the test of
                // failureFor() is needed on this side too.
                if (isSignedOut(reply))
                    completion({}, refusedLogin());
                else
                    completion(reply, {});
            },
            failureFor(completion, title));
    });
}

bool QVNewsBlurClient::refreshFeeds(Error* error) {
    // A local error is used because success is judged by it and not by the reply, which is
    // dropped. This way the result is right whether or not the caller passed somewhere to put the
    // error.
    Error failure;
    read(QStringLiteral("/reader/refresh_feeds"), {},
         QStringLiteral("Failed to fetch unread stories of feed"), &failure);
    setError(error, failure);
    return !failure;
}

QVariant QVNewsBlurClient::getReaderFeeds(Error* error) {
    // The switches are given as the words "true" and "false", so the query does not depend on how
    // a boolean variant is turned into text.
    return read(QStringLiteral("/reader/feeds"),
                {{QStringLiteral("flat"), QStringLiteral("true")},
                 {QStringLiteral("include_favicons"), QStringLiteral("false")},
                 {QStringLiteral("update_counts"), QStringLiteral("false")}},
                QStringLiteral("Failed to fetch feeds"), error);
}

QVariant QVNewsBlurClient::getUnreadStoryHashes(Error* error) {
    return read(QStringLiteral("/reader/unread_story_hashes"), {},
                QStringLiteral("Failed to fetch hashes of unread stories"), error);
}

QVariant QVNewsBlurClient::getStarredStoryHashes(Error* error) {
    return read(QStringLiteral("/reader/starred_story_hashes"), {},
                QStringLiteral("Failed to fetch hashes of starred stories"), error);
}

namespace {

// "<path>?h=a&h=b": one bare "h" per distinct hash, in first-seen order.
QString withHashes(const QString& path, const QStringList& hashes, const TextEncoding& encoding) {
    // The query is built by hand because a parameter map holds one value per key, while "h" has to
    // repeat. The hashes x, y, x give "?h=x&h=y".
    QStringList pairs;
    QStringList seen;
    for (const QString& hash : hashes) {
        if (seen.contains(hash))
            continue;
        seen << hash;
        pairs << QStringLiteral("h=") + AFPercentEscapedString(hash, encoding, AFQueryValueUnescaped);
    }
    // Without hashes the bare path is returned, so the request still goes out but names no
    // stories.
    return pairs.isEmpty() ? path : path + u'?' + pairs.join(u'&');
}

} // namespace

QVariant QVNewsBlurClient::getUnreadStoriesWithHashes(const QStringList& hashes, Error* error) {
    // The hashes are already escaped in the path, so the parameter map stays empty.
    return read(withHashes(QStringLiteral("/reader/river_stories"), hashes, stringEncoding()), {},
                QStringLiteral("Failed to fetch unread stories"), error);
}

QVariant QVNewsBlurClient::getStarredStoriesWithHashes(const QStringList& hashes, Error* error) {
    return read(withHashes(QStringLiteral("/reader/starred_stories"), hashes, stringEncoding()), {},
                QStringLiteral("Failed to fetch starred stories"), error);
}

// Uses the same path as getUnreadStoriesWithHashes(), but selects by page and filter, newest
// first, instead of by hash. The page number is passed on without a range check.
QVariant QVNewsBlurClient::getRiverStoriesOfPage(int page, bool unreadOnly, Error* error) {
    return read(
        QStringLiteral("/reader/river_stories"),
        {{QStringLiteral("page"), QString::number(page)},
         {QStringLiteral("order"), QStringLiteral("newest")},
         {QStringLiteral("read_filter"), unreadOnly ? QStringLiteral("unread") : QStringLiteral("all")}},
        QStringLiteral("Failed to fetch stories for feed"), error);
}

void QVNewsBlurClient::_markStoryAsRead(const QVariant& storyId, const QVariant& feedId,
                                        Completion completion) {
    post(QStringLiteral("/reader/mark_story_as_read"),
         {{QStringLiteral("story_id"), storyId}, {QStringLiteral("feed_id"), feedId}}, MarkTitle,
         std::move(completion));
}

void QVNewsBlurClient::_markStoryAsUnread(const QVariant& storyId, const QVariant& feedId,
                                          Completion completion) {
    post(QStringLiteral("/reader/mark_story_as_unread"),
         {{QStringLiteral("story_id"), storyId}, {QStringLiteral("feed_id"), feedId}}, MarkTitle,
         std::move(completion));
}

void QVNewsBlurClient::markStoryStarred(const QVariant& storyId, const QVariant& feedId,
                                        Completion completion) {
    post(QStringLiteral("/reader/mark_story_as_starred"),
         {{QStringLiteral("story_id"), storyId}, {QStringLiteral("feed_id"), feedId}}, MarkTitle,
         std::move(completion));
}

void QVNewsBlurClient::markStoryUnstarred(const QVariant& storyId, const QVariant& feedId,
                                          Completion completion) {
    post(QStringLiteral("/reader/mark_story_as_unstarred"),
         {{QStringLiteral("story_id"), storyId}, {QStringLiteral("feed_id"), feedId}}, MarkTitle,
         std::move(completion));
}

void QVNewsBlurClient::markStoryReaded(const QVariant& storyId, const QVariant& feedId, bool readed,
                                       Completion completion) {
    if (readed)
        _markStoryAsRead(storyId, feedId, std::move(completion));
    else
        _markStoryAsUnread(storyId, feedId, std::move(completion));
}

void QVNewsBlurClient::markStoryStarred(const QVariant& storyId, const QVariant& feedId, bool starred,
                                        Completion completion) {
    // The two forms differ by the bool argument: these three-argument calls pick the overload that
    // sends the request, so there is no recursion.
    if (starred)
        markStoryStarred(storyId, feedId, std::move(completion));
    else
        markStoryUnstarred(storyId, feedId, std::move(completion));
}

void QVNewsBlurClient::addFeedWithUrl(const QString& url, const QString& folderName, Completion completion) {
    // A null folder name is sent as empty text, so the "folder" parameter is present either way.
    post(QStringLiteral("/reader/add_url"),
         {{QStringLiteral("url"), url},
          {QStringLiteral("folder"), folderName.isNull() ? QString("") : folderName}},
         QStringLiteral("Failed to add feed"), std::move(completion));
}

void QVNewsBlurClient::addFolder(const QString& name, Completion completion) {
    post(QStringLiteral("/reader/add_folder"), {{QStringLiteral("folder"), name}},
         QStringLiteral("Failed to add folder"), std::move(completion));
}

void QVNewsBlurClient::moveFeed(const QVariant& feedId, const QString& fromFolder, const QString& toFolder,
                                Completion completion) {
    post(QStringLiteral("/reader/move_feed_to_folder"),
         {{QStringLiteral("feed_id"), feedId},
          {QStringLiteral("in_folder"), fromFolder},
          {QStringLiteral("to_folder"), toFolder}},
         QStringLiteral("Failed to move feed"), std::move(completion));
}

void QVNewsBlurClient::deleteFeed(const QVariant& feedId, const QString& fromFolder, Completion completion) {
    post(QStringLiteral("/reader/delete_feed"),
         {{QStringLiteral("feed_id"), feedId}, {QStringLiteral("in_folder"), fromFolder}},
         QStringLiteral("Failed to delete feed"), std::move(completion));
}

void QVNewsBlurClient::renameFolder(const QString& folder, const QString& title, const QString& inFolder,
                                    Completion completion) {
    // "folder" is the present name and "title" the new one; "inFolder" names the parent. The three
    // are strings, so the compiler will not notice a swapped order.
    post(QStringLiteral("/reader/rename_folder"),
         {{QStringLiteral("folder_to_rename"), folder},
          {QStringLiteral("new_folder_name"), title},
          {QStringLiteral("in_folder"), inFolder}},
         QStringLiteral("Failed to rename folder"), std::move(completion));
}

void QVNewsBlurClient::deleteFolder(const QString& folder, const QString& fromFolder,
                                    const QVariantList& feedIds, Completion completion) {
    // The feed ids go in as one list value under a single key; how it is spelled out in the body
    // is left to the base class.
    post(QStringLiteral("/reader/delete_folder"),
         {{QStringLiteral("folder_to_delete"), folder},
          {QStringLiteral("in_folder"), fromFolder},
          {QStringLiteral("feed_id"), feedIds}},
         QStringLiteral("Failed to delete folder"), std::move(completion));
}
