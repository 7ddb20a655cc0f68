/*
 * Turns a user name and password into the Fever key and uses it for blocking reads, asynchronous
 * login and item marks over AFHTTPClient. A refused key arrives inside an otherwise successful
 * HTTP reply, so login, reads and marks all check the reply's "auth" member besides the transport
 * result. Reads pass through read() and report by the Error argument; marks pass through
 * _markStory() and report by a completion. The server refresh stands apart: it is a GET without
 * the key, and its body is not looked at.
 */
#include "QVFeverClient.h"

#include "MD5.h"
#include "QVJSONRequestOperation.h"
#include "QVKindURLErrorMessage.h"

namespace {

// Titles for transport failures only; a refused key is reported under the title of loginError()
// instead.
const QString EntriesTitle = QStringLiteral("Failed to fetch entries");
const QString UnreadTitle = QStringLiteral("Failed to fetch unread entries");
// In seconds: 1800 / 60 = 30 minutes.
constexpr double RefreshTimeout = 1800;

// Made here because a refused key comes with no transport error that could be translated.
Error loginError() {
    return Error::make(QVFeverClient::ErrorDomain, 100, QStringLiteral("Failed to login"),
                       QStringLiteral("Invalid user name or password"));
}

// Success only when the server took the key.
AFSuccessBlock authenticatedReply(const QVFeverClient::Completion& completion) {
    // The completion is captured by copy, since the block runs after the caller has returned. It
    // is called unchecked, so it must not be empty. On refusal the reply is dropped, whereas
    // read() hands it on.
    return [completion](const AFHTTPRequestOperationPtr&, const QVariant& reply) {
        Error error;
        if (QVFeverClient::isAuthenticated(reply, &error))
            completion(reply, {});
        else
            completion({}, error);
    };
}

} // namespace

QVFeverClient::QVFeverClient(const QUrl& apiEndpoint, const QString& username, const QString& password)
    : AFHTTPClient(apiEndpoint), m_username(username), m_password(password) {
    setDefaultHeader(QStringLiteral("Accept"), QStringLiteral("text/json"));
    // Lets replies arrive as parsed values, which isAuthenticated() needs to find "auth";
    // refreshOnServer() replaces this for its single call.
    registerHTTPOperationClass<QVJSONRequestOperation>();
}

QString QVFeverClient::apiKey() const {
    // Both texts go into one arg() call, which substitutes in a single pass: a user name holding
    // "%2" is hashed as typed. Chained arg() calls would put the password into it and change the
    // key.
    return md5::MD5Hash(QStringLiteral("%1:%2").arg(m_username, m_password));
}

QVariantMap QVFeverClient::defaultParameters() const {
    return {{QStringLiteral("api_key"), apiKey()}};
}

void QVFeverClient::postResourceWithUrl(const QString& path, const QVariantMap& parameters,
                                        AFSuccessBlock success, AFFailureBlock failure) {
    QVariantMap all = defaultParameters();
    // On equal names the inserted value wins, so a caller that passes its own "api_key" replaces
    // the computed one.
    all.insert(parameters);
    postPath(path, all, std::move(success), std::move(failure));
}

bool QVFeverClient::isAuthenticated(const QVariant& reply, Error* error) {
    // A reply that is no map converts to an empty one, so it counts as refused, like a map without
    // "auth". {"auth": 1} passes, {"auth": 0} does not. The error is left untouched on success.
    const QVariant auth = reply.toMap().value(QStringLiteral("auth"));
    if (auth.isValid() && auth.toBool())
        return true;
    setError(error, loginError());
    return false;
}

// Posts nothing but the key, as the answer's "auth" is all that is wanted. A transport failure
// reaches the completion with an empty reply.
void QVFeverClient::login(Completion completion) {
    postResourceWithUrl(QStringLiteral("?api"), {}, authenticatedReply(completion),
                        [completion](const AFHTTPRequestOperationPtr&, const Error& error) {
                            completion({}, QVKindURLErrorMessage::kindErrorFromNSURLError(
                                               error, QStringLiteral("Failed to login")));
                        });
}

bool QVFeverClient::refreshOnServer(Error* error, std::function<bool()> isCancelled) {
    // The plain operation for this call only: the server answers with a page, not JSON.
    AFRequestSettings raw;
    raw.registeredHTTPOperationClassNames = QStringList{AFHTTPRequestOperation::staticClassName()};
    raw.isCancelled = std::move(isCancelled);
    Error failure;
    // The page is thrown away, so true means that the request went through, not that each feed was
    // updated.
    synchronouslyGetPath(QStringLiteral("?refresh"), {}, RefreshTimeout, nullptr, &failure, raw);
    if (failure) {
        setError(error, QVKindURLErrorMessage::kindErrorFromNSURLError(
                            failure, QStringLiteral("Failed to refresh on server")));
        return false;
    }
    return true;
}

// The query travels in the path and the form body holds only the key. A transport failure returns
// an invalid value with the given title. Success writes nothing to the error, so a caller must
// pass one that is still empty to tell the cases apart.
QVariant QVFeverClient::read(const QString& path, const QString& title, Error* error) {
    Error failure;
    const QVariant reply = synchronouslyPostPath(path, defaultParameters(), 0, nullptr, &failure);
    if (failure) {
        setError(error, QVKindURLErrorMessage::kindErrorFromNSURLError(failure, title));
        return {};
    }
    // A refused key still hands the reply on; callers go by the error.
    isAuthenticated(reply, error);
    return reply;
}

QVariant QVFeverClient::getGroups(Error* error) {
    return read(QStringLiteral("?api&groups"), QStringLiteral("Failed to fetch groups"), error);
}

QVariant QVFeverClient::getFeeds(Error* error) {
    return read(QStringLiteral("?api&feeds"), EntriesTitle, error);
}

QVariant QVFeverClient::getStoriesSinceId(quint64 sinceId, Error* error) {
    return read(QStringLiteral("?api&items&since_id=%1").arg(sinceId), EntriesTitle, error);
}

// Ids 5 and 8 ask for "with_ids=5,8". An empty list is still posted, as "with_ids=", and the
// number of ids is not limited here.
QVariant QVFeverClient::getStoriesWithIds(const QVariantList& ids, Error* error) {
    QStringList texts;
    for (const QVariant& id : ids)
        texts << id.toString();
    return read(QStringLiteral("?api&items&with_ids=%1").arg(texts.join(u',')), EntriesTitle, error);
}

QVariant QVFeverClient::getUnreadStoryIds(Error* error) {
    return read(QStringLiteral("?api&unread_item_ids"), UnreadTitle, error);
}

QVariant QVFeverClient::getFavoriteStoryIds(Error* error) {
    return read(QStringLiteral("?api&saved_item_ids"), UnreadTitle, error);
}

QVariant QVFeverClient::getHotLinksOffset(quint64 offset, quint64 range, quint64 page, Error* error) {
    // Each arg() fills the lowest marker left, so the order of the calls matters: offset 0, range
    // 7, page 1 gives "offset=0&range=7&page=1".
    return read(QStringLiteral("?api&links&offset=%1&range=%2&page=%3").arg(offset).arg(range).arg(page),
                UnreadTitle, error);
}

void QVFeverClient::markStoryReaded(const QVariant& storyId, bool readed, Completion completion) {
    if (readed)
        _markStoryAsRead(storyId, std::move(completion));
    else
        _markStoryAsUnread(storyId, std::move(completion));
}

void QVFeverClient::markStoryStarred(const QVariant& storyId, bool starred, Completion completion) {
    if (starred)
        _markStoryStarred(storyId, std::move(completion));
    else
        _markStoryUnstarred(storyId, std::move(completion));
}

void QVFeverClient::_markStoryAsRead(const QVariant& storyId, Completion completion) {
    _markStory(storyId, QStringLiteral("read"), std::move(completion));
}

void QVFeverClient::_markStoryAsUnread(const QVariant& storyId, Completion completion) {
    _markStory(storyId, QStringLiteral("unread"), std::move(completion));
}

// Starring is called "saved" in the request, which matches the "saved_item_ids" list that
// getFavoriteStoryIds() reads.
void QVFeverClient::_markStoryStarred(const QVariant& storyId, Completion completion) {
    _markStory(storyId, QStringLiteral("saved"), std::move(completion));
}

void QVFeverClient::_markStoryUnstarred(const QVariant& storyId, Completion completion) {
    _markStory(storyId, QStringLiteral("unsaved"), std::move(completion));
}

// Starring item 42 posts mark=item, as=saved and id=42 along with the key. The value goes out
// unchecked, so callers must pass one of the four words used above.
void QVFeverClient::_markStory(const QVariant& storyId, const QString& value, Completion completion) {
    postResourceWithUrl(QStringLiteral("?api"),
                        {{QStringLiteral("mark"), QStringLiteral("item")},
                         {QStringLiteral("as"), value},
                         {QStringLiteral("id"), storyId}},
                        // A refused key marks nothing: that is a failure, not a success.
                        authenticatedReply(completion),
                        [completion](const AFHTTPRequestOperationPtr& operation, const Error& error) {
                            // The operation can be null, in which case the error is built without
                            // a response.
                            completion({}, QVKindURLErrorMessage::kindErrorFromResponse(
                                               operation ? operation->response() : std::nullopt,
                                               QStringLiteral("Failed to mark item"), error));
                        });
}
