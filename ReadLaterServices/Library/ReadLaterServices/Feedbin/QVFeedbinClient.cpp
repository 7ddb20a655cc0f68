/*
 * Reads and changes a Feedbin account over its JSON API. The constructor puts the user name and
 * password in the authorization header, so there is no token to fetch or store. Lists are read
 * through read(), which blocks and reports through an error pointer; most changes go through
 * send(), which ends in a completion. Unread and starred state are lists on the server: POST adds
 * ids to one and DELETE takes them off. moveFeed() joins both styles, blocking while it removes
 * old taggings and then creating the new one asynchronously.
 */
#include "QVFeedbinClient.h"

#include "Dispatch.h"
#include "QVJSONRequestOperation.h"
#include "QVKindURLErrorMessage.h"
#include "UserDefaults.h"

namespace {

const QString ReadTitle = QStringLiteral("Failed to fetch entries");
const QString MarkTitle = QStringLiteral("Failed to mark entry");
const QString PerPage = QStringLiteral("50");
constexpr double TaggingTimeout = 30;

// False when there is no operation or no HTTP response, so a dropped connection is not taken for
// the end of paging.
bool isNotFound(const AFHTTPRequestOperationPtr& operation) {
    return operation && operation->response() && operation->response()->statusCode() == 404;
}

// On the main thread the completion runs inside this call, before it returns. From another thread
// it is queued, and the block copies the arguments because the references may be dead by then.
void completeOnMain(const QVFeedbinClient::Completion& completion, const QVariant& reply,
                    const Error& error) {
    if (DispatchQueue::isMainThread())
        completion(reply, error);
    else
        DispatchQueue::main().async([completion, reply, error] { completion(reply, error); });
}

QString pageText(int page) {
    return QString::number(page);
}

} // namespace

QUrl QVFeedbinClient::defaultBaseURL() {
    const QString endpoint = UserDefaults::standardUserDefaults().stringForKey(EndpointKey);
    return QUrl(endpoint.isEmpty() ? QStringLiteral("https://api.feedbin.com") : endpoint);
}

QVFeedbinClient::QVFeedbinClient(const QString& username, const QString& password, const QUrl& baseURL)
    : AFHTTPClient(baseURL), m_username(username), m_password(password) {
    setDefaultHeader(QStringLiteral("Accept"), QStringLiteral("text/json"));
    registerHTTPOperationClass<QVJSONRequestOperation>();
    setParameterEncoding(AFJSONParameterEncoding);
    setAuthorizationHeaderWithUsername(username, password);
}

QString QVFeedbinClient::path(const QString& resource) {
    return QStringLiteral("/v%1/%2").arg(QString::number(APIVersion), resource);
}

// notFound decides what a 404 means: an error, an empty end of paging, or an end that hands on
// whatever the reply held. For a page past the last, getReadEntriesSince() thus returns an invalid
// QVariant and getEntriesWithIds() the reply, both leaving the error untouched. Other failures set
// the error.
QVariant QVFeedbinClient::read(const QString& resource, const QVariantMap& parameters, const QString& title,
                               Error* error, NotFound notFound) {
    AFHTTPRequestOperationPtr operation;
    Error failure;
    const QVariant reply = synchronouslyGetPath(path(resource), parameters, 0, &operation, &failure);
    if (!failure)
        return reply;
    // Past the last page Feedbin answers 404: the end of paging, not a failure.
    if (notFound != NotFound::Fails && isNotFound(operation))
        return notFound == NotFound::EndsPagingWithBody ? reply : QVariant();
    setError(error, QVKindURLErrorMessage::kindErrorFromNSURLError(failure, title));
    return {};
}

// Replies are not searched for errors: only a failed request becomes one. A method other than POST
// or DELETE, a misspelt one included, goes out as GET.
void QVFeedbinClient::send(const QString& method, const QString& resource, const QVariantMap& parameters,
                           const QString& title, Completion completion) {
    AFSuccessBlock success = [completion](const AFHTTPRequestOperationPtr&, const QVariant& reply) {
        completion(reply, {});
    };
    AFFailureBlock failure = [completion, title](const AFHTTPRequestOperationPtr&, const Error& error) {
        completion({}, QVKindURLErrorMessage::kindErrorFromNSURLError(error, title));
    };
    if (method == u"POST")
        postPath(path(resource), parameters, success, failure);
    else if (method == u"DELETE")
        deletePath(path(resource), parameters, success, failure);
    else
        getPath(path(resource), parameters, success, failure);
}

// Fetching the subscriptions shows whether the credentials in the header are accepted; the list
// itself is dropped. Success passes an empty string, which is a valid QVariant, while failure
// passes an invalid one.
void QVFeedbinClient::authenticate(Completion completion) {
    getPath(
        path(QStringLiteral("subscriptions.json")), {},
        [completion](const AFHTTPRequestOperationPtr&, const QVariant&) { completion(QString(""), {}); },
        [completion](const AFHTTPRequestOperationPtr&, const Error& error) {
            completion({}, QVKindURLErrorMessage::kindErrorFromNSURLError(
                               error, QStringLiteral("Authentication failed")));
        });
}

QVariant QVFeedbinClient::getFeeds(Error* error) {
    return read(QStringLiteral("subscriptions.json"), {}, QStringLiteral("Failed to fetch subscriptions"),
                error);
}

QVariant QVFeedbinClient::getTags(Error* error) {
    return read(QStringLiteral("taggings.json"), {}, QStringLiteral("Failed to fetch tags"), error);
}

QVariant QVFeedbinClient::getUnreadEntryIds(Error* error) {
    return read(QStringLiteral("unread_entries.json"), {}, ReadTitle, error);
}

QVariant QVFeedbinClient::getStarredEntryIds(Error* error) {
    return read(QStringLiteral("starred_entries.json"), {}, ReadTitle, error);
}

// Ids 7 and 9 are sent as "7,9". With no ids the parameter is left out and the request asks for
// entries by page alone, so an empty list does not mean an empty result.
QVariant QVFeedbinClient::getEntriesWithIds(const QVariantList& ids, int page, Error* error) {
    QVariantMap parameters{{QStringLiteral("page"), pageText(page)}, {QStringLiteral("per_page"), PerPage}};
    if (!ids.isEmpty()) {
        QStringList texts;
        for (const QVariant& id : ids)
            texts << id.toString();
        parameters.insert(QStringLiteral("ids"), texts.join(u','));
    }
    return read(QStringLiteral("entries.json"), parameters, ReadTitle, error, NotFound::EndsPagingWithBody);
}

// The time is converted to UTC first because the text ends in Z whatever the zone of since; 250
// milliseconds come out as ".2500000Z". An invalid since leaves that filter out.
QVariant QVFeedbinClient::getReadEntriesSince(const QDateTime& since, int page, Error* error) {
    QVariantMap parameters{{QStringLiteral("page"), pageText(page)},
                           {QStringLiteral("per_page"), PerPage},
                           {QStringLiteral("read"), QStringLiteral("true")}};
    // Seven fraction digits: the milliseconds, then zeros.
    if (since.isValid())
        parameters.insert(QStringLiteral("since"),
                          since.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) +
                              QStringLiteral("0000Z"));
    return read(QStringLiteral("entries.json"), parameters, ReadTitle, error, NotFound::EndsPaging);
}

void QVFeedbinClient::markStories(const QVariantList& ids, bool readed, Completion completion) {
    if (readed)
        markStoriesReaded(ids, std::move(completion));
    else
        markStoriesUnreaded(ids, std::move(completion));
}

void QVFeedbinClient::markStoriesReaded(const QVariantList& ids, Completion completion) {
    send(QStringLiteral("DELETE"), QStringLiteral("unread_entries.json"),
         {{QStringLiteral("unread_entries"), ids}}, MarkTitle, std::move(completion));
}

void QVFeedbinClient::markStoriesUnreaded(const QVariantList& ids, Completion completion) {
    send(QStringLiteral("POST"), QStringLiteral("unread_entries.json"),
         {{QStringLiteral("unread_entries"), ids}}, MarkTitle, std::move(completion));
}

void QVFeedbinClient::markStoryReaded(const QVariant& storyId, bool readed, Completion completion) {
    if (readed)
        _markStoryAsRead(storyId, std::move(completion));
    else
        _markStoryAsUnread(storyId, std::move(completion));
}

void QVFeedbinClient::_markStoryAsRead(const QVariant& storyId, Completion completion) {
    markStoriesReaded({storyId}, std::move(completion));
}

void QVFeedbinClient::_markStoryAsUnread(const QVariant& storyId, Completion completion) {
    markStoriesUnreaded({storyId}, std::move(completion));
}

void QVFeedbinClient::markStoryStarred(const QVariant& storyId, bool starred, Completion completion) {
    if (starred)
        markStoryStarred(storyId, std::move(completion));
    else
        markStoryUnstarred(storyId, std::move(completion));
}

// Naming QVariantList matters: bare braces would make a plain QVariant here, and the id would go
// out alone instead of inside a list.
void QVFeedbinClient::markStoryStarred(const QVariant& storyId, Completion completion) {
    send(QStringLiteral("POST"), QStringLiteral("starred_entries.json"),
         {{QStringLiteral("starred_entries"), QVariantList{storyId}}}, MarkTitle, std::move(completion));
}

void QVFeedbinClient::markStoryUnstarred(const QVariant& storyId, Completion completion) {
    send(QStringLiteral("DELETE"), QStringLiteral("starred_entries.json"),
         {{QStringLiteral("starred_entries"), QVariantList{storyId}}}, MarkTitle, std::move(completion));
}

// Sends the same request as markStoriesReaded(); only the error title differs.
void QVFeedbinClient::markStoriesAsRead(const QVariantList& ids, Completion completion) {
    send(QStringLiteral("DELETE"), QStringLiteral("unread_entries.json"),
         {{QStringLiteral("unread_entries"), ids}}, QStringLiteral("Failed to mark entries"),
         std::move(completion));
}

void QVFeedbinClient::markStoriesAsUnread(const QVariantList& ids, Completion completion) {
    markStoriesUnreaded(ids, std::move(completion));
}

void QVFeedbinClient::addFeedWithUrl(const QString& url, Completion completion) {
    send(QStringLiteral("POST"), QStringLiteral("subscriptions.json"), {{QStringLiteral("feed_url"), url}},
         QStringLiteral("Failed to add subscription"), std::move(completion));
}

void QVFeedbinClient::deleteFeed(const QVariant& feedId, Completion completion) {
    send(QStringLiteral("DELETE"), QStringLiteral("subscriptions/%1.json").arg(feedId.toString()), {},
         QStringLiteral("Failed to delete subscription"), std::move(completion));
}

// Does not go through read(): it uses TaggingTimeout and passes the error on without adding a
// title.
QVariant QVFeedbinClient::getTaggings(Error* error) {
    Error failure;
    const QVariant reply =
        synchronouslyGetPath(path(QStringLiteral("taggings.json")), {}, TaggingTimeout, nullptr, &failure);
    if (failure || reply.isNull()) {
        setError(error, failure);
        return {};
    }
    return reply;
}

// Several ids may come back, one for each tagging of the feed. An empty list can mean no taggings
// or a failed read, so the caller must look at the error to tell them apart.
QStringList QVFeedbinClient::getTaggingIdsOfFeedId(const QString& feedId, Error* error) {
    QStringList ids;
    Error failure;
    const QVariant taggings = getTaggings(&failure);
    if (failure) {
        setError(error, failure);
        return ids;
    }
    for (const QVariant& tagging : taggings.toList()) {
        const QVariantMap map = tagging.toMap();
        // Compared as text, so a feed id that arrived as the number 42 matches "42".
        if (map.value(QStringLiteral("feed_id")).toString() == feedId)
            ids << map.value(QStringLiteral("id")).toString();
    }
    return ids;
}

// Deletes one at a time, blocking, and stops at the first failure. With ids 1, 2, 3 and a failure
// on 2, tagging 1 is gone and 3 was not tried. An empty list counts as success.
bool QVFeedbinClient::deleteTaggingIds(const QStringList& ids, Error* error) {
    for (const QString& id : ids) {
        Error failure;
        synchronouslyDeletePath(path(QStringLiteral("taggings/%1.json").arg(id)), {}, TaggingTimeout, nullptr,
                                &failure);
        if (failure) {
            setError(error, failure);
            return false;
        }
    }
    return true;
}

void QVFeedbinClient::createTaggingWithFeedId(const QString& feedId, const QString& folderName,
                                              Completion completion) {
    send(QStringLiteral("POST"), QStringLiteral("taggings.json"),
         {{QStringLiteral("feed_id"), feedId}, {QStringLiteral("name"), folderName}},
         QStringLiteral("Failed to move feed into folder"), std::move(completion));
}

// Blocks for at least one request, so a call on the main thread stalls it. A null folderName takes
// the feed out of its folders and creates none; an empty but non-null one still goes to the create
// step. Taggings deleted before a failure are not put back.
void QVFeedbinClient::moveFeed(const QString& feedId, const QString& folderName, Completion completion) {
    // A failed read must end the move: taken as "no taggings" it would leave the feed in two folders.
    Error error;
    const QStringList taggingIds = getTaggingIdsOfFeedId(feedId, &error);
    // The returned bool can be ignored: deleteTaggingIds() sets the error whenever it returns
    // false, and the test below sees it.
    if (!error && !taggingIds.isEmpty())
        deleteTaggingIds(taggingIds, &error);
    if (error) {
        completeOnMain(completion, {}, error);
        return;
    }
    if (!folderName.isNull())
        createTaggingWithFeedId(feedId, folderName, std::move(completion));
    else
        completeOnMain(completion, {}, {});
}
