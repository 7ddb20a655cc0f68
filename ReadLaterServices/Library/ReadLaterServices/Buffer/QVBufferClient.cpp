/*
 * Signs a user in to Buffer through the browser with OAuth 2 and sends API requests with the
 * resulting token. authenticate stores the completion and opens the authorization page with a
 * fresh state; the browser's callback arrives at handleOpenURL, which checks that state and trades
 * the code for a token. Every outcome from there ends in finishAuthorization, which clears the
 * pending state before it reports. The token is kept as a default header, so it must be set before
 * the profile, user and update calls are made.
 */
#include "QVBufferClient.h"

#include "BrowserAuthorization.h"
#include "QVJSONRequestOperation.h"
#include "QVPocketClient.h"
#include "UserDefaults.h"

#include <QDesktopServices>
#include <QJsonDocument>
#include <QUrlQuery>

QUrl QVBufferClient::baseURLSetting() {
    return QUrl(
        browserauth::settingOr(QStringLiteral("BufferBaseURL"), QStringLiteral("https://api.bufferapp.com")));
}

QUrl QVBufferClient::webURLSetting() {
    return QUrl(
        browserauth::settingOr(QStringLiteral("BufferWebURL"), QStringLiteral("https://bufferapp.com")));
}

QString QVBufferClient::clientIdSetting() {
    return browserauth::settingOr(QStringLiteral("BufferClientId"),
                                  QStringLiteral("6e3fa29c1b7d4e0852a6c3f1"));
}

QString QVBufferClient::clientSecretSetting() {
    return browserauth::settingOr(QStringLiteral("BufferClientSecret"),
                                  QStringLiteral("b71d9e2c4a8f06e3d5b29c7a1f4e8d60"));
}

// The web root is read from the settings once, here, while the API root comes from the caller; a
// later change of the setting does not reach an existing client.
QVBufferClient::QVBufferClient(const QUrl& baseURL, const QString& clientId, const QString& clientSecret)
    : AFHTTPClient(baseURL), webURL(webURLSetting()),
      openURL([](const QUrl& url) { return QDesktopServices::openUrl(url); }), m_clientId(clientId),
      m_clientSecret(clientSecret) {
    setDefaultHeader(QStringLiteral("Accept"), QStringLiteral("*/*"));
    registerHTTPOperationClass<QVJSONRequestOperation>();
}

QVBufferClient::QVBufferClient(const QUrl& baseURL, const QString& clientId, const QString& clientSecret,
                               const QString& accessToken)
    : QVBufferClient(baseURL, clientId, clientSecret) {
    m_signRequests = true;
    m_accessToken = accessToken;
    setAuthorizationHeaderWithAccessToken(accessToken);
}

void QVBufferClient::setAuthorizationHeaderWithAccessToken(const QString& token) {
    setDefaultHeader(QStringLiteral("Authorization"), QStringLiteral("Bearer %1").arg(token));
}

QString QVBufferClient::URLScheme() {
    return QVPocketClient::URLScheme();
}

QString QVBufferClient::redirectURL() {
    // As a URL this has the host "buffer" and the path "/auth", the two parts handleOpenURL
    // compares. The scheme is shared with the Pocket client, so the host is needed to tell the
    // callbacks apart.
    return QStringLiteral("%1://buffer/auth").arg(URLScheme());
}

// A second call while one is pending replaces both the completion and the state, so the callback
// of the earlier page no longer matches.
void QVBufferClient::authenticate(AuthCompletion onComplete) {
    m_pendingCompletion = std::move(onComplete);
    m_signRequests = false;
    fetchAuthCode();
}

void QVBufferClient::fetchAuthCode() {
    m_state = browserauth::randomState();
    QUrl page = webURL.resolved(QUrl(QStringLiteral("/oauth2/authorize")));
    // The values are percent-encoded beforehand and strict mode takes the query as already
    // encoded. The state goes in as it is, so it must hold only characters that need no encoding.
    page.setQuery(QStringLiteral("client_id=%1&redirect_uri=%2&response_type=code&state=%3")
                      .arg(browserauth::encodedQueryValue(m_clientId),
                           browserauth::encodedQueryValue(redirectURL()), m_state),
                  QUrl::StrictMode);
    if (openURL)
        openURL(page);
}

void QVBufferClient::finishAuthorization(const QString& token, const Error& error) {
    // Moved out before it is called, so a completion that starts a new authorization does not have
    // its new state and completion wiped here.
    AuthCompletion completion = std::move(m_pendingCompletion);
    m_pendingCompletion = nullptr;
    m_state.clear();
    if (completion)
        completion(token, error);
}

bool QVBufferClient::handleOpenURL(const QUrl& url) {
    if (url.scheme() != URLScheme() || !url.hasQuery())
        return false;
    const QUrl expected(redirectURL());
    // Split while still encoded, so that an encoded separator inside a value survives: code=a%26b
    // gives "a&b".
    const QVariantMap parameters = parametersFromQueryString(url.toString(QUrl::FullyEncoded));
    // The check for an empty state comes first because a URL without a state parameter yields an
    // empty string, which would otherwise equal the cleared state when nothing is pending.
    if (m_state.isEmpty() || url.host() != expected.host() || url.path() != expected.path() ||
        parameters.value(QStringLiteral("state")).toString() != m_state)
        return false;
    m_state.clear(); // one callback answers one authorization
    const QString code = parameters.value(QStringLiteral("code")).toString();
    // A callback with the right state but no code, as when the user declines, ends the
    // authorization with an error. It still returns true, as the URL was this client's.
    if (code.isEmpty())
        finishAuthorization({}, Error::make(ErrorDomain, 100,
                                            QStringLiteral("Authorization attempt with Buffer has failed."),
                                            QStringLiteral("Authorization Failed!")));
    else
        convertAccessTokenFromAuthCode(code);
    return true;
}

void QVBufferClient::convertAccessTokenFromAuthCode(const QString& code) {
    m_signRequests = false;
    // Expires with the client. The handlers below capture a bare this, so they check it before
    // touching a member.
    std::weak_ptr<char> life = m_life;
    // OAuth requires the redirect address here to equal the one sent to the authorization page, so
    // both come from redirectURL().
    postPath(
        QStringLiteral("/%1/oauth2/token.json").arg(QStringLiteral("1")),
        {{QStringLiteral("client_id"), m_clientId},
         {QStringLiteral("client_secret"), m_clientSecret},
         {QStringLiteral("redirect_uri"), redirectURL()},
         {QStringLiteral("code"), code},
         {QStringLiteral("grant_type"), QStringLiteral("authorization_code")}},
        [this, life](const AFHTTPRequestOperationPtr&, const QVariant& response) {
            if (life.expired())
                return;
            const QString token = response.toMap().value(QStringLiteral("access_token")).toString();
            // A successful reply can still lack a token; it is reported as a failure and the
            // current token and header stay.
            if (token.isEmpty()) {
                finishAuthorization(
                    {}, Error::make(ErrorDomain, 100,
                                    QStringLiteral("Authorization attempt with Buffer has failed."),
                                    QStringLiteral("The service answered without an access token.")));
                return;
            }
            // Token and header are in place before the completion runs, so it can make API calls
            // at once.
            m_accessToken = token;
            setAuthorizationHeaderWithAccessToken(token);
            finishAuthorization(token, {});
        },
        [this, life](const AFHTTPRequestOperationPtr&, const Error& error) {
            if (!life.expired())
                finishAuthorization({}, error);
        });
}

// The handlers capture the completion and not the client, so unlike the token request they need no
// life check.
void QVBufferClient::getCall(const QString& path, Completion onComplete) {
    getPath(
        path, {},
        [onComplete](const AFHTTPRequestOperationPtr&, const QVariant& response) {
            if (onComplete)
                onComplete(response, {});
        },
        [onComplete](const AFHTTPRequestOperationPtr&, const Error& error) {
            if (onComplete)
                onComplete({}, error);
        });
}

void QVBufferClient::getUserInfo(Completion onComplete) {
    getCall(QStringLiteral("%1/user.json").arg(QStringLiteral("1")), std::move(onComplete));
}

void QVBufferClient::getProfiles(Completion onComplete) {
    getCall(QStringLiteral("%1/profiles.json").arg(QStringLiteral("1")), std::move(onComplete));
}

void QVBufferClient::postUpdateWithText(const QString& text, const QStringList& profileIds, bool now,
                                        const QString& link, const QString& linkTitle, bool shorten,
                                        Completion onComplete) {
    const auto flag = [](bool on) { return on ? QStringLiteral("true") : QStringLiteral("false"); };
    QVariantList ids;
    for (const QString& id : profileIds)
        ids << id;
    const QVariantMap parameters{
        {QStringLiteral("text"), text},
        {QStringLiteral("profile_ids"), ids},
        {QStringLiteral("now"), flag(now)},
        {QStringLiteral("shorten"), flag(shorten)},
        {QStringLiteral("media"),
         QVariantMap{
             {QStringLiteral("link"), link},
             {QStringLiteral("title"), linkTitle.isEmpty() ? QString(QLatin1String("")) : linkTitle}}}};
    postPath(
        QStringLiteral("%1/updates/create.json").arg(QStringLiteral("1")), parameters,
        [onComplete](const AFHTTPRequestOperationPtr&, const QVariant& response) {
            if (onComplete)
                onComplete(response, {});
        },
        [onComplete](const AFHTTPRequestOperationPtr&, const Error& error) {
            // The error's recovery suggestion is read as the reply's JSON body. With {"message":
            // "Too long"} both texts of the reported error become "Too long"; a body that is not a
            // JSON object, or has no message, leaves the general error.
            const QVariant body =
                QJsonDocument::fromJson(error.localizedRecoverySuggestion().toUtf8()).toVariant();
            const QVariantMap answer = body.toMap();
            Error result = Error::make(ErrorDomain, 100, QStringLiteral("Failed to post update on Buffer"),
                                       QStringLiteral("Unknown error happend!"));
            if (body.typeId() == QMetaType::QVariantMap && answer.contains(QStringLiteral("message"))) {
                const QString message = answer.value(QStringLiteral("message")).toString();
                result = Error::make(ErrorDomain, 100, message, message);
            }
            if (onComplete)
                onComplete({}, result);
        });
}

QVariantMap QVBufferClient::parametersFromQueryString(const QString& string) {
    QVariantMap parameters;
    if (string.isNull())
        return parameters;
    // Without a "?" lastIndexOf gives -1, so the cut starts at 0 and the whole string is read as
    // the query.
    const QString query = string.mid(string.lastIndexOf(u'?') + 1);
    for (const QString& pair : query.split(u'&')) {
        const qsizetype eq = pair.indexOf(u'=');
        // Splits at the first "=" and skips pairs lacking a key or a value: "a=1&b=&=c&d=x=y"
        // gives a as "1" and d as "x=y".
        if (eq <= 0 || eq == pair.size() - 1)
            continue;
        // Decoding comes after the splitting, and a "+" stays a plus sign.
        parameters.insert(QUrl::fromPercentEncoding(pair.left(eq).toUtf8()),
                          QUrl::fromPercentEncoding(pair.mid(eq + 1).toUtf8()));
    }
    return parameters;
}
