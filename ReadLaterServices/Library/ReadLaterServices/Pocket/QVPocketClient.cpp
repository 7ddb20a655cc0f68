/*
 * Signs a user in to Pocket through the browser and sends the calls that list and change
 * bookmarks. A login runs from authenticate() to fetchRequestToken(), then receivedRequestToken()
 * opens the browser; the address that comes back enters through handleOpenURL(), which starts
 * convertRequestTokenToAccessToken(), and finishAuthorization() reports the outcome. m_authState
 * marks the step under way, and a reply or address that belongs to another step is ignored. The
 * login hands the access token to its completion without keeping it, so signed calls need a client
 * created with that token. requestWithMethod() then adds the key and token to each request.
 */
#include "QVPocketClient.h"

#include "BrowserAuthorization.h"
#include "QVJSONRequestOperation.h"
#include "QVKindURLErrorMessage.h"
#include "UserDefaults.h"

#include <QDateTime>
#include <QDesktopServices>
#include <QUrlQuery>
#include <limits>

namespace {
const QString ApplicationIdentifier = QStringLiteral("com.corvalen.Skimlark");
} // namespace

QUrl QVPocketClient::baseURLSetting() {
    return QUrl(
        browserauth::settingOr(QStringLiteral("PocketBaseURL"), QStringLiteral("https://getpocket.com")));
}

// Root of the authorization page that receivedRequestToken() opens. Having its own setting lets it
// differ from the address of the API calls.
QUrl QVPocketClient::webURLSetting() {
    return QUrl(
        browserauth::settingOr(QStringLiteral("PocketWebURL"), QStringLiteral("https://getpocket.com")));
}

QString QVPocketClient::consumerKeySetting() {
    return browserauth::settingOr(QStringLiteral("PocketConsumerKey"),
                                  QStringLiteral("73190-4c8e2a6b9d1f0e7a3b5c8d2f"));
}

// Parameters are encoded as JSON because sendAction() posts a list of maps. openURL is a
// replaceable function that by default hands the address to the desktop.
QVPocketClient::QVPocketClient(const QUrl& baseURL, const QString& consumerKey)
    : AFHTTPClient(baseURL), webURL(webURLSetting()),
      openURL([](const QUrl& url) { return QDesktopServices::openUrl(url); }), m_consumerKey(consumerKey) {
    setParameterEncoding(AFJSONParameterEncoding);
    setDefaultHeader(QStringLiteral("Accept"), QStringLiteral("*/*"));
    registerHTTPOperationClass<QVJSONRequestOperation>();
}

std::shared_ptr<QVPocketClient> QVPocketClient::initWithConsumerKey(const QUrl& baseURL,
                                                                    const QString& consumerKey) {
    return std::make_shared<QVPocketClient>(baseURL, consumerKey);
}

// The flag changes only the redirect address, to "sharing-auth" in place of "auth", so
// handleOpenURL() can tell the two kinds of login apart.
std::shared_ptr<QVPocketClient>
QVPocketClient::initAsSharingServiceWithConsumerKey(const QUrl& baseURL, const QString& consumerKey) {
    auto client = std::make_shared<QVPocketClient>(baseURL, consumerKey);
    client->m_isSharingServiceLogin = true;
    return client;
}

// Turns signing on from the start, so requestWithMethod() adds the key and this token to every
// call.
std::shared_ptr<QVPocketClient> QVPocketClient::initWithConsumerKeyAccessToken(const QUrl& baseURL,
                                                                               const QString& consumerKey,
                                                                               const QString& accessToken) {
    auto client = std::make_shared<QVPocketClient>(baseURL, consumerKey);
    client->m_signRequests = true;
    client->m_accessToken = accessToken;
    return client;
}

QString QVPocketClient::accessToken() const {
    std::lock_guard lock(m_mutex);
    return m_accessToken;
}

bool QVPocketClient::signRequests() const {
    std::lock_guard lock(m_mutex);
    return m_signRequests;
}

void QVPocketClient::setSignRequests(bool on) {
    std::lock_guard lock(m_mutex);
    m_signRequests = on;
}

// Takes the number before the first dash: "1234-abcd" gives 1234. A key that is empty or starts
// with a dash gives the largest qint64, and a prefix that is not a number gives 0.
qint64 QVPocketClient::appID() const {
    const QString prefix = m_consumerKey.section(u'-', 0, 0);
    if (m_consumerKey.isNull() || prefix.isEmpty())
        return std::numeric_limits<qint64>::max();
    return prefix.toLongLong();
}

// Gives "skimlark". The lower case matters because QUrl reports schemes in lower case and
// handleOpenURL() compares them exactly.
QString QVPocketClient::lastComponentOfBundleIdentifier() {
    return ApplicationIdentifier.section(u'.', -1).toLower();
}

QString QVPocketClient::URLScheme() {
    return lastComponentOfBundleIdentifier();
}

QString QVPocketClient::redirectURL() const {
    return QStringLiteral("%1://pocket/%2")
        .arg(URLScheme(), m_isSharingServiceLogin ? QStringLiteral("sharing-auth") : QStringLiteral("auth"));
}

// Built once for the token request and again for the browser page. Both must agree, so m_state may
// not change between those steps. Its hexadecimal digits need no encoding.
QString QVPocketClient::callbackURL() const {
    // The service sends the browser back to this address unchanged, so the state returns with it.
    return redirectURL() + QStringLiteral("?state=") + m_state;
}

URLRequest QVPocketClient::requestWithMethod(const QString& method, const QString& path,
                                             const QVariantMap& parameters,
                                             const AFRequestSettings& settings) {
    // Works on a copy and adds only what the caller did not supply, so an explicit consumer_key or
    // access_token is kept. During a login signing is off and the parameters pass through
    // unchanged.
    QVariantMap signedParameters = parameters;
    if (signRequests()) {
        const QString token = accessToken();
        if (!signedParameters.contains(QStringLiteral("consumer_key")) && !m_consumerKey.isEmpty())
            signedParameters.insert(QStringLiteral("consumer_key"), m_consumerKey);
        if (!signedParameters.contains(QStringLiteral("access_token")) && !token.isEmpty())
            signedParameters.insert(QStringLiteral("access_token"), token);
    }
    return AFHTTPClient::requestWithMethod(method, path, signedParameters, settings);
}

// The X-Error header alone decides, whatever the status, so a 200 reply that carries it still
// fails. The found flag separates a missing header from an empty one. With no response there is
// nothing to judge and the result is false.
bool QVPocketClient::isResponseError(const std::optional<HTTPURLResponse>& response, const QString& title,
                                     Error* error) {
    if (!response)
        return false;
    bool found = false;
    const QString message = headerValue(response->allHeaderFields(), QStringLiteral("X-Error"), &found);
    if (!found)
        return false;
    Error refused = Error::make(ErrorDomain, 100, title, message);
    // The status is recorded only when it is itself a failure: 403 is kept, while a 200 would say
    // nothing about the refusal.
    if (response->statusCode() >= 400)
        refused.userInfo().insert(HTTPURLResponse::StatusCodeErrorKey, response->statusCode());
    setError(error, refused);
    return true;
}

// On a refusal the reply body is dropped, so onComplete never gets a value together with an error.
void QVPocketClient::handleResponse(const std::optional<HTTPURLResponse>& response,
                                    const QVariant& responseObject, const QString& title,
                                    const Completion& onComplete) {
    Error error;
    const bool failed = isResponseError(response, title, &error);
    if (onComplete)
        onComplete(failed ? QVariant() : responseObject, error);
}

// Blocks until the reply is in. A failed call is reported first; only a completed one is searched
// for X-Error, and either way the caller gets an empty value with the error set.
QVariant QVPocketClient::getBookmarksWithParams(const QVariantMap& params, Error* error) {
    const QString title = QStringLiteral("Pocket: Failed to get bookmarks");
    AFHTTPRequestOperationPtr operation;
    Error callError;
    const QVariant response =
        synchronouslyPostPath(QStringLiteral("/%1/get").arg(APIVersion), params, 0, &operation, &callError);
    if (callError) {
        setError(error, QVKindURLErrorMessage::kindErrorFromNSURLError(callError, title));
        return {};
    }
    if (isResponseError(operation ? operation->response() : std::nullopt, title, error))
        return {};
    return response;
}

// Shared route of the calls that change or add items. The lambdas do not capture the client, so
// onComplete is answered even if the client is gone by then.
void QVPocketClient::itemCall(const QString& endpoint, const QVariantMap& parameters, const QString& title,
                              Completion onComplete) {
    postPath(
        QStringLiteral("/%1/%2").arg(APIVersion, endpoint), parameters,
        [onComplete, title](const AFHTTPRequestOperationPtr& operation, const QVariant& response) {
            handleResponse(operation->response(), response, title, onComplete);
        },
        [onComplete, title](const AFHTTPRequestOperationPtr& operation, const Error& error) {
            if (onComplete)
                onComplete({},
                           QVKindURLErrorMessage::kindErrorFromResponse(operation->response(), title, error));
        });
}

// The "send" endpoint takes a list of actions; this wraps a single one. The action is passed by
// value so that the item and time can be added without touching the caller's map.
void QVPocketClient::sendAction(QVariantMap action, const QString& itemId, const QString& title,
                                Completion onComplete) {
    action.insert(QStringLiteral("item_id"), itemId);
    // Milliseconds become whole seconds, rounded to the nearest and sent as text: 1700000000600
    // gives "1700000001".
    action.insert(QStringLiteral("time"),
                  QString::asprintf("%.0f", double(QDateTime::currentMSecsSinceEpoch()) / 1000.0));
    itemCall(QStringLiteral("send"), {{QStringLiteral("actions"), QVariantList{action}}}, title,
             std::move(onComplete));
}

void QVPocketClient::markBookmarkWithIdFavorited(const QString& itemId, bool favorited,
                                                 Completion onComplete) {
    sendAction(
        {{QStringLiteral("action"), favorited ? QStringLiteral("favorite") : QStringLiteral("unfavorite")}},
        itemId, QStringLiteral("Pocket: Failed to update bookmark"), std::move(onComplete));
}

void QVPocketClient::markBookmarkWithIdArchived(const QString& itemId, bool archived, Completion onComplete) {
    // Taking an item out of the archive is sent as "add", not as an action named after
    // unarchiving.
    sendAction({{QStringLiteral("action"), archived ? QStringLiteral("archive") : QStringLiteral("add")}},
               itemId, QStringLiteral("Pocket: Failed to update bookmark"), std::move(onComplete));
}

void QVPocketClient::deleteBookmarkWithId(const QString& itemId, Completion onComplete) {
    sendAction({{QStringLiteral("action"), QStringLiteral("delete")}}, itemId,
               QStringLiteral("Pocket: Failed to delete bookmark"), std::move(onComplete));
}

// Replaces the item's whole set of tags: "news,tech" sends tags_replace with two entries. Null or
// empty tags need tags_clear, because splitting an empty string would yield one empty tag.
void QVPocketClient::updateBookmarkWithId(const QString& itemId, const QString& tags, Completion onComplete) {
    QVariantMap action{{QStringLiteral("action"), QStringLiteral("tags_clear")}};
    if (!tags.isEmpty()) {
        QVariantList list;
        for (const QString& tag : tags.split(u','))
            list << tag;
        action = {{QStringLiteral("action"), QStringLiteral("tags_replace")}, {QStringLiteral("tags"), list}};
    }
    sendAction(action, itemId, QStringLiteral("Pocket: Failed to update bookmark tags"),
               std::move(onComplete));
}

// Here the tags go out as the one comma-separated string, unlike the list in
// updateBookmarkWithId(). A null title or null tags are left out, while empty ones are sent.
void QVPocketClient::addBookmarkWithUrl(const QString& url, const QString& title, const QString& tags,
                                        Completion onComplete) {
    QVariantMap parameters{{QStringLiteral("url"), url}};
    if (!title.isNull())
        parameters.insert(QStringLiteral("title"), title);
    if (!tags.isNull())
        parameters.insert(QStringLiteral("tags"), tags);
    itemCall(QStringLiteral("add"), parameters, QStringLiteral("Pocket: Failed to add bookmark"),
             std::move(onComplete));
}

// The state value must be set before fetchRequestToken(), which sends it as part of the redirect
// address. Signing goes off so that an access token already held is not sent along with the login.
void QVPocketClient::authenticate(AuthCompletion onComplete) {
    m_pendingCompletion = std::move(onComplete);
    m_state = browserauth::randomState();
    m_requestToken.clear();
    m_authState = AuthState::WaitingForRequestToken;
    setSignRequests(false);
    fetchRequestToken();
}

void QVPocketClient::finishAuthorization(const QString& token, const QString& username, const Error& error) {
    // The completion is moved out and the fields reset before it runs, so it may call
    // authenticate() again without having the new attempt wiped. The explicit nullptr is needed
    // because a moved-from std::function has no defined content.
    AuthCompletion completion = std::move(m_pendingCompletion);
    m_pendingCompletion = nullptr;
    m_authState = AuthState::Idle;
    m_requestToken.clear();
    m_state.clear();
    if (completion)
        completion(token, username, error);
}

void QVPocketClient::fetchRequestToken() {
    setSignRequests(false);
    registerHTTPOperationClass<QVJSONRequestOperation>();
    // Asks Pocket to answer in JSON, as the handler below looks for "code" in a parsed map.
    setDefaultHeader(QStringLiteral("X-Accept"), QStringLiteral("application/json"));
    setDefaultHeader(QStringLiteral("Accept"), QStringLiteral("*/*"));
    std::weak_ptr<char> life = m_life;
    postPath(
        QStringLiteral("/%1/oauth/request").arg(APIVersion),
        {{QStringLiteral("consumer_key"), m_consumerKey}, {QStringLiteral("redirect_uri"), callbackURL()}},
        [this, life](const AFHTTPRequestOperationPtr&, const QVariant& response) {
            // The life check has to come first: m_authState belongs to the client and cannot be
            // read once that is destroyed.
            if (life.expired() || m_authState != AuthState::WaitingForRequestToken)
                return;
            const QString code = response.toMap().value(QStringLiteral("code")).toString();
            if (code.isEmpty()) {
                finishAuthorization(
                    {}, {},
                    Error::make(ErrorDomain, 100, QStringLiteral("Pocket: Failed to login"),
                                QStringLiteral("The service answered without a request token.")));
                return;
            }
            receivedRequestToken(code);
        },
        [this, life](const AFHTTPRequestOperationPtr&, const Error& error) {
            if (!life.expired() && m_authState == AuthState::WaitingForRequestToken)
                finishAuthorization({}, {}, error);
        });
}

void QVPocketClient::receivedRequestToken(const QString& code) {
    m_requestToken = code;
    // Set before the browser opens, because the address may come back while openURL is still
    // running and handleOpenURL() accepts it only in this state.
    m_authState = AuthState::WaitingForBrowser;
    // The leading slash makes this path replace any path the web address has.
    QUrl page = webURL.resolved(QUrl(QStringLiteral("/auth/authorize")));
    // The redirect address is encoded whole, so its own "?" and "=" do not mix with the page's
    // query. Both values must be filled by one arg() call: chained calls would take the "%2" of an
    // encoded slash, "%2F", for a place marker.
    page.setQuery(
        QStringLiteral("request_token=%1&redirect_uri=%2")
            .arg(browserauth::encodedQueryValue(code), browserauth::encodedQueryValue(callbackURL())),
        QUrl::StrictMode);
    if (openURL)
        openURL(page);
}

// True means the address was accepted and the exchange has begun; false leaves the login as it
// was.
bool QVPocketClient::handleOpenURL(const QUrl& url) {
    if (url.scheme() != URLScheme())
        return false;
    const QUrl expected(redirectURL());
    // The host, path and state value must all match the attempt that is waiting. The same address
    // delivered twice is refused the second time, since the first has moved the state on to
    // Exchanging.
    if (m_authState != AuthState::WaitingForBrowser || url.host() != expected.host() ||
        url.path() != expected.path() ||
        QUrlQuery(url).queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded) != m_state)
        return false;
    convertRequestTokenToAccessToken();
    return true;
}

// Trades the request token, sent as "code", for the access token. The consumer key is passed
// explicitly because signing is off.
void QVPocketClient::convertRequestTokenToAccessToken() {
    m_authState = AuthState::Exchanging;
    setSignRequests(false);
    std::weak_ptr<char> life = m_life;
    postPath(
        QStringLiteral("/%1/oauth/authorize").arg(APIVersion),
        {{QStringLiteral("consumer_key"), m_consumerKey}, {QStringLiteral("code"), m_requestToken}},
        [this, life](const AFHTTPRequestOperationPtr&, const QVariant& response) {
            if (life.expired() || m_authState != AuthState::Exchanging)
                return;
            const QVariantMap answer = response.toMap();
            const QString token = answer.value(QStringLiteral("access_token")).toString();
            if (token.isEmpty()) {
                finishAuthorization(
                    {}, {},
                    Error::make(ErrorDomain, 100, QStringLiteral("Pocket: Failed to login"),
                                QStringLiteral("The service answered without an access token.")));
                return;
            }
            // Only the token is required: a reply without a user name still succeeds, with an
            // empty name.
            finishAuthorization(token, answer.value(QStringLiteral("username")).toString(), {});
        },
        [this, life](const AFHTTPRequestOperationPtr&, const Error& error) {
            if (!life.expired() && m_authState == AuthState::Exchanging)
                finishAuthorization({}, {}, error);
        });
}
