/*
 * Talks to the Feed Wrangler service in two styles. Blocking getters go through read(), which
 * returns the reply or sets the caller's error; changes, and the item list of one feed, go through
 * send(), which ends in a completion. Both start from defaultParameters(), so a token must be in
 * place first, from authenticate() or the constructor. Both also test a reply that arrived
 * normally with isResponseError(), because HTTP success alone does not mean the service did the
 * work. The token is the one member changed after construction, and a mutex guards it.
 */
#include "QVFeedWranglerClient.h"

#include "Dispatch.h"
#include "QVJSONRequestOperation.h"
#include "QVKindURLErrorMessage.h"
#include "UserDefaults.h"

#include <QJsonDocument>

namespace {

const QString SubscriptionsTitle = QStringLiteral("Failed to fetch subscriptions");
const QString UpdateTitle = QStringLiteral("Failed to update feed item");
// Whole items come 100 at a time, bare ids 1000 at a time. page() derives the offset from the same
// number it sends as the limit, so changing one here leaves no gap or overlap between pages.
constexpr int ItemsLimit = 100;
constexpr int IdsLimit = 1000;

QString joined(const QVariantList& ids) {
    QStringList texts;
    for (const QVariant& id : ids)
        texts << id.toString();
    return texts.join(u',');
}

QVariantMap page(int page, int limit) {
    return {{QStringLiteral("limit"), QString::number(limit)},
            {QStringLiteral("offset"), QString::number(QVFeedWranglerClient::offsetOfPage(page, limit))}};
}

// The service's message from a failed reply's body, else the HTTP layer's.
Error failureError(const AFHTTPRequestOperationPtr& operation, const Error& error, const QString& title,
                   bool bodyErrors) {
    // A body that is not JSON parses to a null value, which is not a service error, so control
    // falls through to the HTTP message below.
    if (bodyErrors && operation) {
        const QVariant body = QJsonDocument::fromJson(operation->responseData()).toVariant();
        if (const Error fromBody = QVFeedWranglerClient::errorFromResponseObject(body, error, title))
            return fromBody;
    }
    return QVKindURLErrorMessage::kindErrorFromResponse(operation ? operation->response() : std::nullopt,
                                                        title, error);
}

} // namespace

// An empty setting selects the public service. As the constructors' default argument this is read
// when a client is made, so a changed setting reaches only later clients.
QUrl QVFeedWranglerClient::defaultBaseURL() {
    const QString endpoint = UserDefaults::standardUserDefaults().stringForKey(EndpointKey);
    return QUrl(endpoint.isEmpty() ? QStringLiteral("https://feedwrangler.net") : endpoint);
}

QString QVFeedWranglerClient::defaultClientKey() {
    const QString key = UserDefaults::standardUserDefaults().stringForKey(ClientKeyKey);
    return key.isEmpty() ? QStringLiteral("9c4e1a7b3d8f2e6a0b5c9d1f4a7e3b82") : key;
}

QVFeedWranglerClient::QVFeedWranglerClient(const QString& username, const QString& password,
                                           const QString& apiKey, const QUrl& baseURL)
    : AFHTTPClient(baseURL), m_username(username), m_password(password), m_apiKey(apiKey) {
    setDefaultHeader(QStringLiteral("Accept"), QStringLiteral("text/json"));
    registerHTTPOperationClass<QVJSONRequestOperation>();
}

QVFeedWranglerClient::QVFeedWranglerClient(const QString& accessToken, const QUrl& baseURL)
    : QVFeedWranglerClient(QString(), QString(), QString(), baseURL) {
    m_accessToken = accessToken;
}

// Returns a copy taken under the lock, because authenticate() may replace the token while another
// thread is building a request.
QString QVFeedWranglerClient::accessToken() const {
    std::lock_guard guard(m_tokenMutex);
    return m_accessToken;
}

QString QVFeedWranglerClient::path(const QString& resource) {
    return QStringLiteral("/api/v%1/%2").arg(QString::number(APIVersion), resource);
}

// page - 1 is widened before multiplying: page 3,000,001 with limit 1000 gives 3,000,000,000,
// which a 32-bit int cannot hold. Pages count from 1, so page 3 with limit 100 starts at 200.
qint64 QVFeedWranglerClient::offsetOfPage(int page, int limit) {
    return page < 2 ? 0 : qint64(page - 1) * limit;
}

QVariantMap QVFeedWranglerClient::defaultParameters() const {
    return {{QStringLiteral("format"), QStringLiteral("json")},
            {QStringLiteral("access_token"), accessToken().isNull() ? QString("") : accessToken()}};
}

// Only a map can report an error. Lists, plain values and null count as normal replies here, so
// callers must still check the shape of what they get.
bool QVFeedWranglerClient::isResponseError(const QVariant& reply) {
    return reply.typeId() == QMetaType::QVariantMap &&
           reply.toMap().value(QStringLiteral("result")).toString() == u"error";
}

Error QVFeedWranglerClient::errorFromResponseObject(const QVariant& reply, const Error& error,
                                                    const QString& titleMessage) {
    if (!isResponseError(reply))
        return {};
    return Error::make(error ? error.domain() : ErrorDomain, error ? error.code() : 100, titleMessage,
                       reply.toMap().value(QStringLiteral("error")).toString());
}

// Calls getPath directly, so the request carries the credentials and client key without
// defaultParameters(). The success block stores the token through this, so the client must still
// exist when the reply comes.
void QVFeedWranglerClient::authenticate(TokenCompletion completion) {
    const QVariantMap parameters{{QStringLiteral("email"), m_username},
                                 {QStringLiteral("password"), m_password},
                                 {QStringLiteral("client_key"), m_apiKey}};
    const QString title = QStringLiteral("Failed to authenticate");
    getPath(
        path(QStringLiteral("users/authorize")), parameters,
        [this, completion, title](const AFHTTPRequestOperationPtr&, const QVariant& reply) {
            if (isResponseError(reply)) {
                completion({}, errorFromResponseObject(reply, {}, title));
                return;
            }
            const QString token = reply.toMap().value(QStringLiteral("access_token")).toString();
            {
                // The inner block releases the mutex before the completion runs. std::mutex is not
                // recursive, so a completion that asked for accessToken(), or started a request
                // that needs it, would deadlock under the lock.
                std::lock_guard guard(m_tokenMutex);
                m_accessToken = token;
            }
            completion(token, {});
        },
        [completion, title](const AFHTTPRequestOperationPtr& operation, const Error& error) {
            completion({}, failureError(operation, error, title, true));
        });
}

// Blocks the calling thread until the reply is in. transportTitle heads failures of the request
// itself, replyTitle those the service reports inside a reply. Failure returns an invalid QVariant
// and sets the error; success leaves the error untouched, so callers should start with an empty
// one.
QVariant QVFeedWranglerClient::read(const QString& resource, const QVariantMap& parameters,
                                    const QString& transportTitle, const QString& replyTitle, Error* error) {
    QVariantMap all = defaultParameters();
    // Inserted second, so a call's own parameter replaces a default of the same name.
    all.insert(parameters);
    Error failure;
    const QVariant reply = synchronouslyGetPath(path(resource), all, 0, nullptr, &failure);
    if (failure) {
        setError(error, QVKindURLErrorMessage::kindErrorFromNSURLError(failure, transportTitle));
        return {};
    }
    if (isResponseError(reply)) {
        setError(error, errorFromResponseObject(reply, {}, replyTitle));
        return {};
    }
    return reply;
}

QVariant QVFeedWranglerClient::getFeeds(Error* error) {
    return read(QStringLiteral("subscriptions/list"), {}, SubscriptionsTitle, SubscriptionsTitle, error);
}

QVariant QVFeedWranglerClient::getStoriesReadStatus(bool read, int pageNumber, Error* error) {
    QVariantMap parameters = page(pageNumber, ItemsLimit);
    parameters.insert(QStringLiteral("read"), read ? QStringLiteral("true") : QStringLiteral("false"));
    // this-> is needed: the bool parameter hides the method of the same name, and a bare read(...)
    // would not compile.
    return this->read(QStringLiteral("feed_items/list"), parameters, SubscriptionsTitle, SubscriptionsTitle,
                      error);
}

QVariant QVFeedWranglerClient::getUnreadStoryIdsOnPage(int pageNumber, Error* error) {
    QVariantMap parameters = page(pageNumber, IdsLimit);
    parameters.insert(QStringLiteral("read"), QStringLiteral("false"));
    return read(QStringLiteral("feed_items/list_ids"), parameters,
                QStringLiteral("Failed to fetch unread ids"), SubscriptionsTitle, error);
}

QVariant QVFeedWranglerClient::getStarredStoryIdsOnPage(int pageNumber, Error* error) {
    QVariantMap parameters = page(pageNumber, IdsLimit);
    parameters.insert(QStringLiteral("starred"), QStringLiteral("true"));
    return read(QStringLiteral("feed_items/list_ids"), parameters,
                QStringLiteral("Failed to fetch unread ids"), SubscriptionsTitle, error);
}

// An empty list returns an invalid QVariant and leaves the error alone, so the caller sees neither
// data nor failure.
QVariant QVFeedWranglerClient::getEntriesWithIds(const QVariantList& ids, Error* error) {
    if (ids.isEmpty())
        return {};
    const QString title = QStringLiteral("Failed to fetch entries with ids");
    return read(QStringLiteral("feed_items/get"), {{QStringLiteral("feed_item_ids"), joined(ids)}}, title,
                title, error);
}

QVariant QVFeedWranglerClient::getListOfStreams(Error* error) {
    const QString title = QStringLiteral("Failed to fetch list of streams");
    return read(QStringLiteral("streams/list"), {}, title, title, error);
}

QVariant QVFeedWranglerClient::getItemIdsOfStream(const QVariant& streamId, Error* error) {
    const QString title = QStringLiteral("Failed to fetch feed_item_ids of streams");
    return read(QStringLiteral("streams/stream_item_ids"), {{QStringLiteral("stream_id"), streamId}}, title,
                title, error);
}

// The asynchronous counterpart of read(). The completion gets either a reply with an empty error
// or an empty reply with an error. A method name other than "POST" is sent as GET.
void QVFeedWranglerClient::send(const QString& method, const QString& resource, const QVariantMap& parameters,
                                const QString& replyTitle, const QString& failureTitle, Completion completion,
                                bool bodyErrors) {
    QVariantMap all = defaultParameters();
    all.insert(parameters);
    // Neither block captures this, so unlike authenticate() these requests do not touch the
    // client's members when the reply comes.
    AFSuccessBlock success = [completion, replyTitle](const AFHTTPRequestOperationPtr&,
                                                      const QVariant& reply) {
        if (isResponseError(reply))
            completion({}, errorFromResponseObject(reply, {}, replyTitle));
        else
            completion(reply, {});
    };
    AFFailureBlock failure = [completion, failureTitle,
                              bodyErrors](const AFHTTPRequestOperationPtr& operation, const Error& error) {
        completion({}, failureError(operation, error, failureTitle, bodyErrors));
    };
    if (method == u"POST")
        postPath(path(resource), all, success, failure);
    else
        getPath(path(resource), all, success, failure);
}

void QVFeedWranglerClient::markStories(const QVariantList& ids, bool readed, Completion completion) {
    if (readed) {
        markStoriesReaded(ids, std::move(completion));
        return;
    }
    // Nothing to send still ends the call, once.
    if (ids.isEmpty()) {
        DispatchQueue::main().async([completion] { completion({}, {}); });
        return;
    }
    // One request per item, all at once; the last reply ends the call, with the first failure if any.
    struct Pending {
        qsizetype left;
        Error firstError;
    };
    // Shared by the blocks of all the requests, which keep it alive after this method returns. The
    // counter holds the full count before the first request, so an early reply cannot end the call
    // too soon. It is a plain number, so the blocks must run one at a time.
    auto pending = std::make_shared<Pending>(Pending{ids.size(), {}});
    for (const QVariant& id : ids) {
        markStoryReaded(id, false, [pending, completion](const QVariant& reply, const Error& error) {
            // With three ids, left goes 2, 1, 0. If the second reply fails, its error is kept, and
            // the completion gets it once the third has arrived, even if that one succeeded. With
            // no failure the completion sees only the last reply to arrive.
            if (error && !pending->firstError)
                pending->firstError = error;
            if (--pending->left > 0)
                return;
            if (pending->firstError)
                completion({}, pending->firstError);
            else
                completion(reply, {});
        });
    }
}

void QVFeedWranglerClient::markStoriesReaded(const QVariantList& ids, Completion completion) {
    send(QStringLiteral("POST"), QStringLiteral("feed_items/mark_all_read"),
         {{QStringLiteral("feed_item_ids"), joined(ids)}}, UpdateTitle, QStringLiteral("Failed to mark item"),
         std::move(completion));
}

// The read and starred setters below end here, with the flag sent as text, so they share one pair
// of error titles.
void QVFeedWranglerClient::markStory(const QVariant& itemId, const QString& key, const QString& value,
                                     Completion completion) {
    send(QStringLiteral("POST"), QStringLiteral("feed_items/update"),
         {{QStringLiteral("feed_item_id"), itemId}, {key, value}}, UpdateTitle,
         QStringLiteral("Failed to mark item"), std::move(completion));
}

void QVFeedWranglerClient::markStoryReaded(const QVariant& itemId, bool readed, Completion completion) {
    if (readed)
        _markStoryAsRead(itemId, std::move(completion));
    else
        _markStoryAsUnread(itemId, std::move(completion));
}

void QVFeedWranglerClient::_markStoryAsRead(const QVariant& itemId, Completion completion) {
    markStory(itemId, QStringLiteral("read"), QStringLiteral("true"), std::move(completion));
}

void QVFeedWranglerClient::_markStoryAsUnread(const QVariant& itemId, Completion completion) {
    markStory(itemId, QStringLiteral("read"), QStringLiteral("false"), std::move(completion));
}

// The overloads differ by argument count: the call with two arguments reaches the method below,
// not this one again.
void QVFeedWranglerClient::markStoryStarred(const QVariant& itemId, bool starred, Completion completion) {
    if (starred)
        markStoryStarred(itemId, std::move(completion));
    else
        markStoryUnstarred(itemId, std::move(completion));
}

void QVFeedWranglerClient::markStoryStarred(const QVariant& itemId, Completion completion) {
    markStory(itemId, QStringLiteral("starred"), QStringLiteral("true"), std::move(completion));
}

void QVFeedWranglerClient::markStoryUnstarred(const QVariant& itemId, Completion completion) {
    markStory(itemId, QStringLiteral("starred"), QStringLiteral("false"), std::move(completion));
}

// This and deleteFeed() change the account although they are GET requests, so treat them as writes
// when retrying or caching.
void QVFeedWranglerClient::addFeedWithUrl(const QString& url, Completion completion) {
    send(QStringLiteral("GET"), QStringLiteral("subscriptions/add_feed_and_wait"),
         {{QStringLiteral("feed_url"), url}, {QStringLiteral("choose_first"), QStringLiteral("true")}},
         UpdateTitle, QStringLiteral("Failed to add feed"), std::move(completion));
}

void QVFeedWranglerClient::deleteFeed(const QVariant& feedId, Completion completion) {
    const QString title = QStringLiteral("Failed to delete subscription");
    send(QStringLiteral("GET"), QStringLiteral("subscriptions/remove_feed"),
         {{QStringLiteral("feed_id"), feedId}}, title, title, std::move(completion));
}

// The one send() call with bodyErrors set, so a failed HTTP reply can still show the service's own
// message. Page 2 asks for items from offset 100.
void QVFeedWranglerClient::getStoriesForFeed(const QVariant& feedId, int pageNumber, Completion completion) {
    const QString title = QStringLiteral("Failed to fetch items for feed");
    QVariantMap parameters = page(pageNumber, ItemsLimit);
    parameters.insert(QStringLiteral("feed_id"), feedId);
    send(QStringLiteral("GET"), QStringLiteral("feed_items/list"), parameters, title, title,
         std::move(completion), true);
}
