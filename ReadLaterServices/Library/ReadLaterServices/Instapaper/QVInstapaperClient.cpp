/*
 * Exchanges a user name and password for an Instapaper access token, or starts from a stored one,
 * and then posts API calls for bookmarks and folders through QVXAuthClient. Changes go through
 * recordCall() and answer by completion, while the two list reads go through
 * synchronousRecordCall() and block the caller. Both ask for qline and look for an error record
 * even when the request succeeded. Article text takes its own way, because its body is the text
 * and not a list of records. Failures end in instapaperErrorFromResponseData(), which prefers the
 * service's own message where the body has one.
 */
#include "QVInstapaperClient.h"

#include "AFHTTPRequestOperation.h"
#include "QVKindURLErrorMessage.h"
#include "UserDefaults.h"

#include <QJsonDocument>
#include <QJsonParseError>

namespace {
// An empty setting counts as unset, so storing an empty text brings back the fallback instead of
// blanking the value.
QString settingOr(const QString& key, const QString& fallback) {
    const QString value = UserDefaults::standardUserDefaults().stringForKey(key);
    return value.isEmpty() ? fallback : value;
}

// Works on its own copy of the map, and insert() replaces a "format" the caller may have set.
QVariantMap qlineFormat(QVariantMap parameters) {
    parameters.insert(QStringLiteral("format"), QStringLiteral("qline"));
    return parameters;
}

// The records of a body that is JSON, else of the body read as qline.
QVariant recordsOf(const QByteArray& data) {
    QJsonParseError parseError;
    const QJsonDocument json = QJsonDocument::fromJson(data, &parseError);
    // Only the parser's verdict chooses the format. JSON has to be tried first, since the qline
    // reading below is the fallback for whatever fails here.
    if (parseError.error == QJsonParseError::NoError)
        return json.toVariant();
    return QVXAuthClient::convertToJSONFromQline(QString::fromUtf8(data));
}

// Looks at the first record alone: an "error" further down is not noticed. An empty list, or a
// value that is no list, answers false.
bool firstIsErrorRecord(const QVariant& records) {
    const QVariantList list = records.toList();
    return records.typeId() == QMetaType::QVariantList && !list.isEmpty() &&
           list.first().toMap().value(QStringLiteral("type")).toString() == u"error";
}
} // namespace

// The setting is read at each call and nothing is cached here.
QUrl QVInstapaperClient::baseURLSetting() {
    return QUrl(settingOr(QStringLiteral("InstapaperBaseURL"), QStringLiteral("https://www.instapaper.com")));
}

QString QVInstapaperClient::consumerKeySetting() {
    return settingOr(QStringLiteral("InstapaperConsumerKey"),
                     QStringLiteral("Qm7RtV2xLp9KdW4nHs8ZcJ3fYb6GqT1uXe5NwA0oPiMk2RjSvD"));
}

QString QVInstapaperClient::consumerSecretSetting() {
    return settingOr(QStringLiteral("InstapaperConsumerSecret"),
                     QStringLiteral("Lz4HcP8wNq2TyF6vBm0XkR5sJd9GaU3eWo7QiYt1ZnCx4VbKhE"));
}

QVInstapaperClient::QVInstapaperClient(const QUrl& baseURL, const QString& consumerKey, const QString& secret,
                                       const QString& username, const QString& password)
    : QVXAuthClient(baseURL, consumerKey, secret, username, password) {}

// For an account without a token yet: the name and password are kept for authenticate(), which
// trades them for one.
std::shared_ptr<QVInstapaperClient>
QVInstapaperClient::initWithConsumerKeyUsername(const QUrl& baseURL, const QString& consumerKey,
                                                const QString& secret, const QString& username,
                                                const QString& password) {
    return std::make_shared<QVInstapaperClient>(baseURL, consumerKey, secret, username, password);
}

std::shared_ptr<QVInstapaperClient>
QVInstapaperClient::initWithConsumerKeyAccessToken(const QUrl& baseURL, const QString& consumerKey,
                                                   const QString& secret, const QString& accessToken,
                                                   const QString& accessTokenSecret) {
    // Name and password stay null, so this client depends on the stored token; authenticate()
    // would have no credentials to send.
    auto client = std::make_shared<QVInstapaperClient>(baseURL, consumerKey, secret, QString(), QString());
    client->setDefaultHeader(QStringLiteral("Accept"), QStringLiteral("*/*"));
    // The plain operation leaves the body as it came, which suits this class: it reads the qline
    // answers from the raw response data itself.
    client->registerHTTPOperationClass<AFHTTPRequestOperation>();
    client->setAccessToken(accessToken, accessTokenSecret);
    return client;
}

// The text is appended after arg() has run, so despite its name it is no pattern and a "%" in it
// stays. "folders/list" becomes "/api/", the version, then "/folders/list".
QString QVInstapaperClient::path(const char* format) {
    return QStringLiteral("/api/%1/").arg(APIVersion) + QLatin1String(format);
}

void QVInstapaperClient::authenticate(LoginCompletion onComplete) {
    const QString title = QStringLiteral("Instapaper: Failed to login");
    // Calls the overload taking a path and parameters, not this method again. Success gives token
    // and secret with an empty error; failure gives two empty texts and the error.
    authenticate(
        path("oauth/access_token"),
        {{QStringLiteral("x_auth_username"), username()},
         {QStringLiteral("x_auth_password"), password()},
         {QStringLiteral("x_auth_mode"), QStringLiteral("client_auth")}},
        [onComplete](const QString& token, const QString& secret) {
            if (onComplete)
                onComplete(token, secret, {});
        },
        [onComplete, title](const AFHTTPRequestOperationPtr& operation, const Error& error) {
            // Without an operation an empty body is passed, which makes the error builder fall
            // back to the transport error under this title.
            if (onComplete)
                onComplete({}, {},
                           instapaperErrorFromResponseData(
                               operation ? operation->responseData() : QByteArray(), error, title));
        });
}

// Sends no "format" and hands the response on unchanged, unlike recordCall(), which looks into the
// body for an error record first.
void QVInstapaperClient::verifyCredentials(Completion onComplete) {
    const QString title = QStringLiteral("Instapaper: Failed to verify credentials");
    postResourceWithUrl(
        path("account/verify_credentials"), {}, 0,
        [onComplete](const AFHTTPRequestOperationPtr&, const QVariant& response) {
            if (onComplete)
                onComplete(response, {});
        },
        [onComplete, title](const AFHTTPRequestOperationPtr& operation, const Error& error) {
            if (onComplete)
                onComplete({}, instapaperErrorFromResponseData(operation->responseData(), error, title));
        });
}

// Shared way of the changing calls. An empty completion is allowed: the request is still sent and
// its outcome is dropped.
void QVInstapaperClient::recordCall(const char* format, QVariantMap parameters, const QString& title,
                                    Completion onComplete) {
    postResourceWithUrl(
        path(format), qlineFormat(std::move(parameters)), 0,
        [onComplete, title](const AFHTTPRequestOperationPtr& operation, const QVariant&) {
            // The parsed value is ignored in favour of the operation's raw body, because a request
            // that succeeded can still carry an error record.
            handleResponseOperation(operation, title, onComplete);
        },
        [onComplete, title](const AFHTTPRequestOperationPtr& operation, const Error& error) {
            if (onComplete)
                onComplete({}, instapaperErrorFromResponseData(operation->responseData(), error, title));
        });
}

// Blocks until the answer is there. std::nullopt means failure with the error set, while an empty
// list is a valid answer with no records; callers must keep the two apart, or a failed read would
// look like an empty account.
std::optional<QVariantList> QVInstapaperClient::synchronousRecordCall(const char* format,
                                                                      QVariantMap parameters,
                                                                      const QString& title, Error* error) {
    AFHTTPRequestOperationPtr operation;
    Error callError;
    const QVariant response =
        synchronouslyPostPath(path(format), qlineFormat(std::move(parameters)), 0, &operation, &callError);
    // The operation's raw bytes are preferred; the returned value serves only when no operation
    // was handed back.
    const QByteArray body = operation ? operation->responseData() : response.toByteArray();
    // Either sign is enough: a transport error, or an error record in a body that arrived
    // normally. In the second case callError is empty and the body alone tells what went wrong.
    if (callError || isResponseError(body)) {
        setError(error, instapaperErrorFromResponseData(body, callError, title));
        return std::nullopt;
    }
    const QVariantList records = convertToJSONFromQline(QString::fromUtf8(body));
    // A line that is no record would be left out unseen, and a list missing an item reads as if
    // the item were gone.
    qsizetype lines = 0;
    // Adds 1 for each line with content, so blank lines and a closing line break do not count. A
    // body of two records, each ended by a line break, splits into three parts but gives 2. Were
    // one of those lines unreadable, there would be 1 record against 2 lines and the whole answer
    // would be refused.
    for (const QByteArray& line : body.split('\n'))
        lines += !line.trimmed().isEmpty();
    if (records.size() == lines)
        return records;
    setError(error, Error::make(QStringLiteral("com.corvalen.Skimlark"), 100, title,
                                QStringLiteral("The service's answer holds lines that are no records.")));
    return std::nullopt;
}

// Goes out as a single request; the limit is sent as decimal text, and "have" is passed through as
// given.
std::optional<QVariantList> QVInstapaperClient::getBookmarksInFolder(const QString& folderId,
                                                                     unsigned long limit, const QString& have,
                                                                     Error* error) {
    return synchronousRecordCall("bookmarks/list",
                                 {{QStringLiteral("limit"), QString::number(limit)},
                                  {QStringLiteral("have"), have},
                                  {QStringLiteral("folder_id"), folderId}},
                                 QStringLiteral("Instapaper: Failed to get bookmarks"), error);
}

std::optional<QVariantList> QVInstapaperClient::getFolderList(Error* error) {
    return synchronousRecordCall("folders/list", {}, QStringLiteral("Instapaper: Failed to get folders"),
                                 error);
}

void QVInstapaperClient::updateReadProgressOfBookmark(const QString& bookmarkId, float progress,
                                                      double progressTimestamp, Completion onComplete) {
    // Fixed notation keeps the numbers plain: a progress of 0.5 is sent as "0.500000", and a
    // timestamp of 1700000000.4 as "1700000000". QString::number() with its default format would
    // turn that timestamp into "1.7e+09".
    recordCall("bookmarks/update_read_progress",
               {{QStringLiteral("bookmark_id"), bookmarkId},
                {QStringLiteral("progress"), QString::asprintf("%.6f", double(progress))},
                {QStringLiteral("progress_timestamp"), QString::asprintf("%.0f", progressTimestamp)}},
               QStringLiteral("Instapaper: Failed to update read progress on bookmark"),
               std::move(onComplete));
}

void QVInstapaperClient::addBookmarkWithUrl(const QString& url, const QString& title,
                                            const QString& description, const QString& folderId,
                                            Completion onComplete) {
    QVariantMap parameters{{QStringLiteral("url"), url}};
    // Null and empty differ here: a null title, description or folder is left out of the request,
    // while an empty but non-null one is sent as an empty value. Testing isEmpty() instead would
    // remove that choice from callers.
    if (!title.isNull())
        parameters.insert(QStringLiteral("title"), title);
    if (!description.isNull())
        parameters.insert(QStringLiteral("description"), description);
    if (!folderId.isNull())
        parameters.insert(QStringLiteral("folder_id"), folderId);
    recordCall("bookmarks/add", parameters, QStringLiteral("Instapaper: Failed to add bookmark"),
               std::move(onComplete));
}

void QVInstapaperClient::deleteBookmarkWithId(const QString& bookmarkId, Completion onComplete) {
    recordCall("bookmarks/delete", {{QStringLiteral("bookmark_id"), bookmarkId}},
               QStringLiteral("Instapaper: Failed to delete bookmark"), std::move(onComplete));
}

void QVInstapaperClient::starBookmarkWithId(const QString& bookmarkId, Completion onComplete) {
    recordCall("bookmarks/star", {{QStringLiteral("bookmark_id"), bookmarkId}},
               QStringLiteral("Instapaper: Failed to favorite bookmark"), std::move(onComplete));
}

void QVInstapaperClient::unstarBookmarkWithId(const QString& bookmarkId, Completion onComplete) {
    recordCall("bookmarks/unstar", {{QStringLiteral("bookmark_id"), bookmarkId}},
               QStringLiteral("Instapaper: Failed to unfavorite bookmark"), std::move(onComplete));
}

void QVInstapaperClient::archiveBookmarkWithId(const QString& bookmarkId, Completion onComplete) {
    recordCall("bookmarks/archive", {{QStringLiteral("bookmark_id"), bookmarkId}},
               QStringLiteral("Instapaper: Failed to archive bookmark"), std::move(onComplete));
}

void QVInstapaperClient::unarchiveBookmarkWithId(const QString& bookmarkId, Completion onComplete) {
    recordCall("bookmarks/unarchive", {{QStringLiteral("bookmark_id"), bookmarkId}},
               QStringLiteral("Instapaper: Failed to unarchive bookmark"), std::move(onComplete));
}

void QVInstapaperClient::markBookmarkWithIdFavorited(const QString& bookmarkId, bool favorited,
                                                     Completion onComplete) {
    // The service has one path for each direction and no flag, so the wanted state picks the call.
    // The completion is moved in just one branch.
    if (favorited)
        starBookmarkWithId(bookmarkId, std::move(onComplete));
    else
        unstarBookmarkWithId(bookmarkId, std::move(onComplete));
}

void QVInstapaperClient::markBookmarkWithIdArchived(const QString& bookmarkId, bool archived,
                                                    Completion onComplete) {
    if (archived)
        archiveBookmarkWithId(bookmarkId, std::move(onComplete));
    else
        unarchiveBookmarkWithId(bookmarkId, std::move(onComplete));
}

void QVInstapaperClient::moveBookmarkWithId(const QString& bookmarkId, const QString& folderId,
                                            Completion onComplete) {
    recordCall("bookmarks/move",
               {{QStringLiteral("bookmark_id"), bookmarkId}, {QStringLiteral("folder_id"), folderId}},
               QStringLiteral("Instapaper: Failed to move bookmark"), std::move(onComplete));
}

// Cannot use recordCall(): its success path would read the article as qline records and hand on
// those instead of the text.
void QVInstapaperClient::getTextOfBookmarkWithId(const QString& bookmarkId, Completion onComplete) {
    const QString title = QStringLiteral("Instapaper: Failed to get article");
    postResourceWithUrl(
        path("bookmarks/get_text"), qlineFormat({{QStringLiteral("bookmark_id"), bookmarkId}}), 30,
        [onComplete, title](const AFHTTPRequestOperationPtr& operation, const QVariant&) {
            const QByteArray body = operation->responseData();
            // An error record is never handed on as the article.
            if (isErrorRecordReply(body)) {
                // The request itself succeeded, so there is no transport error to pass and the
                // body is the only source for the message.
                if (onComplete)
                    onComplete({}, instapaperErrorFromResponseData(body, {}, title));
            } else if (onComplete) {
                // The text is decoded as UTF-8 and otherwise handed on untouched, even when it is
                // empty.
                onComplete(QString::fromUtf8(body), {});
            }
        },
        [onComplete, title](const AFHTTPRequestOperationPtr& operation, const Error& error) {
            if (onComplete)
                onComplete({}, instapaperErrorFromResponseData(operation->responseData(), error, title));
        });
}

void QVInstapaperClient::addFolderWithTitle(const QString& title, Completion onComplete) {
    recordCall("folders/add", {{QStringLiteral("title"), title}},
               QStringLiteral("Instapaper: Failed to add folder"), std::move(onComplete));
}

void QVInstapaperClient::deleteFolderWithId(const QString& folderId, Completion onComplete) {
    recordCall("folders/delete", {{QStringLiteral("folder_id"), folderId}},
               QStringLiteral("Instapaper: Failed to delete folder"), std::move(onComplete));
}

// Each entry must be a map with "folder_id" and "pos". Folder 12 at 1 and folder 7 at 2 give
// "12:1,7:2". The position comes from "pos" and not from the place in the list, so the list needs
// no sorting. A missing member becomes an empty text, as in "12:".
void QVInstapaperClient::setFoldersOrder(const QVariantList& folders, Completion onComplete) {
    QStringList items;
    for (const QVariant& folder : folders) {
        const QVariantMap f = folder.toMap();
        items << QStringLiteral("%1:%2").arg(f.value(QStringLiteral("folder_id")).toString(),
                                             f.value(QStringLiteral("pos")).toString());
    }
    recordCall("folders/set_order", {{QStringLiteral("order"), items.join(u',')}},
               QStringLiteral("Instapaper: Failed to set the order of folders"), std::move(onComplete));
}

// The operation must not be null, as it is used before any check. The completion may be empty.
void QVInstapaperClient::handleResponseOperation(const AFHTTPRequestOperationPtr& operation,
                                                 const QString& title, const Completion& onComplete) {
    const QVariantList records = convertToJSONFromQline(operation->responseString());
    // Tests the raw bytes and not the records above, because an error can also come as a JSON
    // list, which isResponseError() tries before qline.
    if (isResponseError(operation->responseData())) {
        if (onComplete)
            onComplete({}, instapaperErrorFromResponseData(operation->responseData(), {}, title));
        return;
    }
    if (onComplete)
        onComplete(records, {});
}

bool QVInstapaperClient::isResponseError(const QByteArray& data) {
    // An empty body holds no error record, so a call answered without content counts as success
    // unless the transport failed.
    if (data.isEmpty())
        return false;
    return firstIsErrorRecord(recordsOf(data));
}

bool QVInstapaperClient::isErrorRecordReply(const QByteArray& data) {
    // Only the first line is parsed, which spares reading a long article as records. Trimming
    // first drops leading blank lines that would otherwise hide an error record, and value(0)
    // gives an empty text where indexing could fail. JSON is not tried here, unlike in
    // isResponseError().
    const QByteArray firstLine = data.trimmed().split('\n').value(0);
    return firstIsErrorRecord(convertToJSONFromQline(QString::fromUtf8(firstLine)));
}

// Forwards unchanged, so both names give the same error for the same body.
Error QVInstapaperClient::errorFromResponseData(const QByteArray& data, const Error& error,
                                                const QString& title) {
    return instapaperErrorFromResponseData(data, error, title);
}

Error QVInstapaperClient::instapaperErrorFromResponseData(const QByteArray& data, const Error& error,
                                                          const QString& title) {
    // The fallback for each early return below: an empty body, a body that is JSON, or a first
    // record without "message".
    const Error base = xAuthErrorFromError(error, title);
    if (data.isEmpty())
        return base;
    QJsonParseError parseError;
    // The parsed document is discarded; only whether parsing worked matters.
    QJsonDocument::fromJson(data, &parseError);
    if (parseError.error == QJsonParseError::NoError)
        return base;
    const QVariantList records = convertToJSONFromQline(QString::fromUtf8(data));
    // value(0) gives an invalid value for an empty list, so this line may run before the emptiness
    // check below. A first record with the message "Unknown folder" under the title "Instapaper:
    // Failed to move bookmark" ends as an error with that title and that message.
    const QString message = records.value(0).toMap().value(QStringLiteral("message")).toString();
    if (records.isEmpty() || !records.first().toMap().contains(QStringLiteral("message")))
        return base;
    // The domain and code are the JSON reader's failure, as the body was not JSON.
    return QVKindURLErrorMessage::withStatusOf(Error::make(Error::CocoaErrorDomain, 3840, title, message),
                                               error);
}
