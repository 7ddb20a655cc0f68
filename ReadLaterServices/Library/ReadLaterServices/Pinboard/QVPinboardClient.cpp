/*
 * Talks to Pinboard by GET and turns each answer into either a value or an error. A client starts
 * with a password, which authenticate() trades for a token, or with a token that signs calls from
 * the start. Callback calls run from postCall() through getResourceWithUrl() to
 * handleResponseOperation(); getAllBookmarksWithParams() blocks its caller instead but ends in the
 * same check. That check is needed because the service can report a failure inside a successful
 * HTTP reply. The name, password, token and signed-in flag share m_stateMutex, as a login reply
 * may change them while other calls read them.
 */
#include "QVPinboardClient.h"

#include "QVJSONRequestOperation.h"
#include "QVKindURLErrorMessage.h"
#include "UserDefaults.h"

#include <QJsonDocument>
#include <QStringDecoder>

// An empty setting counts as unset, so clearing the value brings the default root back.
QUrl QVPinboardClient::baseURLSetting() {
    const QString value =
        UserDefaults::standardUserDefaults().stringForKey(QStringLiteral("PinboardBaseURL"));
    return QUrl(value.isEmpty() ? QStringLiteral("https://api.pinboard.in") : value);
}

// The handlers here look for "result" and "result_code" in a parsed map, so replies have to pass
// through the JSON operation.
QVPinboardClient::QVPinboardClient(const QUrl& baseURL) : AFHTTPClient(baseURL) {
    registerHTTPOperationClass<QVJSONRequestOperation>();
}

// m_isAuthenticated stays false, so defaultParameters() leaves auth_token out until authenticate()
// succeeds. No lock is needed for the fields: nobody else holds the client before it is returned.
std::shared_ptr<QVPinboardClient> QVPinboardClient::initWithUsernamePassword(const QUrl& baseURL,
                                                                             const QString& username,
                                                                             const QString& password) {
    auto client = std::make_shared<QVPinboardClient>(baseURL);
    client->m_username = username;
    client->m_password = password;
    client->setDefaultHeader(QStringLiteral("Accept"), QStringLiteral("text/plain"));
    return client;
}

// The token is taken as given, with no call to check it; a wrong one shows up as the failure of a
// later call.
std::shared_ptr<QVPinboardClient> QVPinboardClient::initWithUsernameApiToken(const QUrl& baseURL,
                                                                             const QString& username,
                                                                             const QString& apiToken) {
    auto client = std::make_shared<QVPinboardClient>(baseURL);
    client->m_username = username;
    client->m_apiToken = apiToken;
    client->m_isAuthenticated = true;
    client->setDefaultHeader(QStringLiteral("Accept"), QStringLiteral("text/json"));
    return client;
}

// Returns a copy made under the lock, as the other getters do. The mutex is not recursive, so code
// that already holds it must read the fields directly.
QString QVPinboardClient::username() const {
    std::lock_guard lock(m_stateMutex);
    return m_username;
}

QString QVPinboardClient::password() const {
    std::lock_guard lock(m_stateMutex);
    return m_password;
}

QString QVPinboardClient::apiToken() const {
    std::lock_guard lock(m_stateMutex);
    return m_apiToken;
}

bool QVPinboardClient::isAuthenticated() const {
    std::lock_guard lock(m_stateMutex);
    return m_isAuthenticated;
}

// With APIVersion 1, "posts/add" becomes "/v1/posts/add".
QString QVPinboardClient::path(const char* format) {
    return QStringLiteral("/v%1/").arg(APIVersion) + QLatin1String(format);
}

// The flag, name and token are read under one lock, so the pair matches the flag. User "ann" with
// token "ab12" gives "ann:ab12"; the two-argument arg() fills both places in one pass, so a "%2"
// inside the name is left alone.
QVariantMap QVPinboardClient::defaultParameters() const {
    QVariantMap parameters{{QStringLiteral("format"), QStringLiteral("json")}};
    std::lock_guard lock(m_stateMutex);
    if (m_isAuthenticated)
        parameters.insert(QStringLiteral("auth_token"), QStringLiteral("%1:%2").arg(m_username, m_apiToken));
    return parameters;
}

void QVPinboardClient::getResourceWithUrl(const QString& path, const QVariantMap& parameters,
                                          AFSuccessBlock success, AFFailureBlock failure) {
    // The caller's parameters go in last and win over a default of the same name, "format"
    // included.
    QVariantMap merged = defaultParameters();
    for (auto it = parameters.cbegin(); it != parameters.cend(); ++it)
        merged.insert(it.key(), it.value());
    getPath(path, merged, std::move(success), std::move(failure));
}

// The name and password travel in the authorization header for the exchange. Once the token is
// stored the header is cleared, because later calls identify themselves by auth_token.
void QVPinboardClient::authenticate(TokenCompletion onComplete) {
    setDefaultHeader(QStringLiteral("Accept"), QStringLiteral("text/plain"));
    registerHTTPOperationClass<QVJSONRequestOperation>();
    setAuthorizationHeaderWithUsername(username(), password());
    std::weak_ptr<char> life = m_life;
    getResourceWithUrl(
        path("user/api_token/"), {},
        [this, life, onComplete](const AFHTTPRequestOperationPtr&, const QVariant& response) {
            // A reply that is not a map, or has no "result", ends up as an empty token and takes
            // the failure path.
            const QVariant result = response.toMap().value(QStringLiteral("result"));
            const QString token = result.isNull() ? QString() : result.toString();
            if (token.isEmpty()) {
                // A 2xx answer without a token must not sign the user in with an empty one.
                if (onComplete)
                    onComplete({}, Error::make(ErrorDomain, 100, QStringLiteral("Pinboard: Failed to login"),
                                               QStringLiteral("The service answered without an API token.")));
                return;
            }
            // With the client gone, only the storing is skipped; the caller still receives the
            // token.
            if (!life.expired()) {
                {
                    // The inner block releases the lock before onComplete runs, so a completion
                    // that calls apiToken() or isAuthenticated() does not deadlock.
                    std::lock_guard lock(m_stateMutex);
                    m_apiToken = token;
                    m_isAuthenticated = true;
                }
                clearAuthorizationHeader();
            }
            if (onComplete)
                onComplete(token, {});
        },
        [onComplete](const AFHTTPRequestOperationPtr&, const Error& error) {
            if (onComplete)
                onComplete({}, error);
        });
}

void QVPinboardClient::postCall(const char* format, const QVariantMap& parameters, const QString& title,
                                Completion onComplete) {
    // Neither lambda captures the client, so both can answer after it is gone and need no m_life
    // check.
    getResourceWithUrl(
        path(format), parameters,
        [onComplete, title](const AFHTTPRequestOperationPtr& operation, const QVariant& response) {
            handleResponseOperation(operation, response, title, onComplete);
        },
        [onComplete, title](const AFHTTPRequestOperationPtr& operation, const Error& error) {
            if (onComplete)
                onComplete({},
                           QVKindURLErrorMessage::kindErrorFromResponse(operation->response(), title, error));
        });
}

void QVPinboardClient::getLastUpdate(Completion onComplete) {
    postCall("posts/update", {}, QStringLiteral("Pinboard: Failed to get last update"),
             std::move(onComplete));
}

// Blocks the calling thread until the reply is in. It merges the parameters itself because
// getResourceWithUrl() only works with callbacks.
QVariant QVPinboardClient::getAllBookmarksWithParams(const QVariantMap& params, Error* error) {
    const QString title = QStringLiteral("Pinboard: Failed to get bookmarks");
    QVariantMap merged = defaultParameters();
    for (auto it = params.cbegin(); it != params.cend(); ++it)
        merged.insert(it.key(), it.value());
    AFHTTPRequestOperationPtr operation;
    Error callError;
    const QVariant response = synchronouslyGetPath(path("posts/all"), merged, 0, &operation, &callError);
    if (callError) {
        // A failed call may leave no operation behind; the error is then built from callError
        // without a response.
        setError(error, QVKindURLErrorMessage::kindErrorFromResponse(
                            operation ? operation->response() : std::nullopt, title, callError));
        return {};
    }
    // A failing result code is reported as such: a 200 status alone has no message to give.
    return handleResponseOperation(operation, response, title, error);
}

void QVPinboardClient::getBookmarksWithParams(const QVariantMap& params, Completion onComplete) {
    postCall("posts/get", params, QStringLiteral("Pinboard: Failed to get bookmark"), std::move(onComplete));
}

// Pinboard's names differ from the arguments: title is sent as "description" and description as
// "extended". An empty string is still sent; only a null one is left out.
void QVPinboardClient::addBookmarkWithUrl(const QString& url, const QString& title,
                                          const QString& description, const QString& tags, bool isShared,
                                          bool isArchive, Completion onComplete) {
    // "toread" is the reverse of isArchive: an archived bookmark goes out as "no".
    QVariantMap parameters{
        {QStringLiteral("url"), url},
        {QStringLiteral("shared"), isShared ? QStringLiteral("yes") : QStringLiteral("no")},
        {QStringLiteral("toread"), isArchive ? QStringLiteral("no") : QStringLiteral("yes")}};
    if (!title.isNull())
        parameters.insert(QStringLiteral("description"), title);
    if (!description.isNull())
        parameters.insert(QStringLiteral("extended"), description);
    // Pinboard separates tags by spaces, so "cats,dogs" is sent as "cats dogs".
    if (!tags.isNull())
        parameters.insert(QStringLiteral("tags"), tags.split(u',').join(u' '));
    postCall("posts/add", parameters, QStringLiteral("Pinboard: Failed to add bookmark"),
             std::move(onComplete));
}

void QVPinboardClient::deleteBookmarkWithUrl(const QString& url, Completion onComplete) {
    postCall("posts/delete", {{QStringLiteral("url"), url}},
             QStringLiteral("Pinboard: Failed to delete bookmark"), std::move(onComplete));
}

// A list, such as the posts themselves, and a map without "result_code" both pass as good answers.
// {"result_code": "item not found"} is an error.
bool QVPinboardClient::isResponseError(const QVariant& response) {
    if (response.typeId() != QMetaType::QVariantMap)
        return false;
    const QVariantMap map = response.toMap();
    const auto code = map.constFind(QStringLiteral("result_code"));
    return code != map.cend() && code->toString() != u"done";
}

// Tries the most telling source first: the result code, then the body as plain text, then a
// general message. A body that is not JSON parses to an invalid value and so falls through to the
// text.
Error QVPinboardClient::errorFromResponseData(const QByteArray& data, const QString& title) {
    const QVariant json = QJsonDocument::fromJson(data).toVariant();
    // The service's own answer to the call ("item not found"): a refused login comes as a 401.
    if (json.typeId() == QMetaType::QVariantMap && json.toMap().contains(QStringLiteral("result_code")))
        return QVKindURLErrorMessage::asRefusedByService(Error::make(
            ErrorDomain, 100, title,
            QStringLiteral("Pinboard said: %1").arg(json.toMap().value("result_code").toString())));
    if (!data.isNull()) {
        QStringDecoder decoder(QStringDecoder::Utf8);
        // Assigning to a QString runs the conversion, and hasError() knows about bad bytes only
        // after that.
        const QString text = decoder.decode(data);
        if (!decoder.hasError())
            return Error::make(ErrorDomain, 100, title, QStringLiteral("Pinboard said: %1").arg(text));
    }
    return Error::make(QStringLiteral("com.corvalen.com"), 100, title,
                       QStringLiteral("Pinboard: Unknown API error"));
}

// Callback form of the overload below: onComplete gets the untouched response with an empty error,
// or an empty value with the error set.
void QVPinboardClient::handleResponseOperation(const AFHTTPRequestOperationPtr& operation,
                                               const QVariant& response, const QString& title,
                                               const Completion& onComplete) {
    Error error;
    const QVariant result = handleResponseOperation(operation, response, title, &error);
    if (onComplete)
        onComplete(result, error);
}

// The operation is used only when the result code fails, and must not be null then, since the
// message is read from its raw body.
QVariant QVPinboardClient::handleResponseOperation(const AFHTTPRequestOperationPtr& operation,
                                                   const QVariant& response, const QString& title,
                                                   Error* error) {
    if (!isResponseError(response))
        return response;
    setError(error, errorFromResponseData(operation->responseData(), title));
    return {};
}
