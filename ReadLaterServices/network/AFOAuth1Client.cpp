/*
 * Signs HTTP requests with OAuth 1.0 and runs the exchange that obtains a token. Each request
 * built here gets an Authorization header whose HMAC-SHA1 signature covers the method, the URL and
 * the parameters. The full flow fetches a request token, opens the authorization page, waits for
 * the application to be launched with the callback URL, and trades the verifier in it for an
 * access token. accessToken is the shared state: whatever it holds when a request is built
 * supplies the token and secret for signing, so it must be set before that.
 */
#include "AFOAuth1Client.h"

#include "AFQueryStringPair.h"
#include "Dispatch.h"
#include "NotificationCenter.h"

#include <QDesktopServices>
#include <QMessageAuthenticationCode>
#include <QUrlQuery>
#include <QUuid>

namespace {
bool caseInsensitiveLess(const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) < 0;
}
} // namespace

AFOAuth1Client::AFOAuth1Client(const QUrl& baseURL, const QString& key, const QString& secret)
    : AFHTTPClient(baseURL), openURL([](const QUrl& url) { return QDesktopServices::openUrl(url); }),
      m_key(key), m_secret(secret) {
    Q_ASSERT_X(!key.isNull(), "AFOAuth1Client", "clientID");
    Q_ASSERT_X(!secret.isNull(), "AFOAuth1Client", "secret");
}

QString AFOAuth1Client::escaped(const QString& text) const {
    return AFPercentEscapedString(text, stringEncoding(), "-_.*[]");
}

// The timestamp and nonce are new on each call, so two calls give two different sets. Code that
// needs the same values in two places has to pass one set along.
QVariantMap AFOAuth1Client::OAuthParameters() const {
    QVariantMap p;
    p.insert(QStringLiteral("oauth_version"), QStringLiteral("1.0"));
    if (signatureMethod == HMACSHA1SignatureMethod)
        p.insert(QStringLiteral("oauth_signature_method"), QStringLiteral("HMAC-SHA1"));
    p.insert(QStringLiteral("oauth_consumer_key"), m_key);
    p.insert(QStringLiteral("oauth_timestamp"), QString::number(QDateTime::currentSecsSinceEpoch()));
    p.insert(QStringLiteral("oauth_nonce"), QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    if (!realm.isEmpty())
        p.insert(QStringLiteral("realm"), realm);
    return p;
}

QString AFOAuth1Client::OAuthSignatureForMethod(const QString& method, const QString& path,
                                                const QVariantMap& parameters,
                                                const AFOAuth1TokenPtr& token) {
    if (signatureMethod != HMACSHA1SignatureMethod)
        return {};
    // Every parameter goes into the query of a GET form of the request.
    URLRequest request = AFHTTPClient::requestWithMethod(QStringLiteral("GET"), path, parameters);
    request.setHTTPMethod(method);
    const TextEncoding encoding = stringEncoding();
    // The ampersand stays even without a token: secret "k1" alone gives the key "k1&", and with
    // token secret "t2" it gives "k1&t2".
    const QString keyText = m_secret + u'&' + (token ? token->secret : QString());
    const QByteArray key = encoding.encode(keyText).value_or(keyText.toUtf8());

    // The pairs are taken from the URL in their encoded form, so an ampersand or equals sign
    // inside a value can't be mistaken for a separator.
    QStringList pairs = request.url().query(QUrl::FullyEncoded).split(u'&', Qt::SkipEmptyParts);
    std::sort(pairs.begin(), pairs.end(), caseInsensitiveLess);
    const QString parameterString = escaped(pairs.join(u'&'));
    // Cuts the URL at its question mark, since the parameters enter the base string separately.
    const QString urlText = request.url().toString(QUrl::FullyEncoded).section(u'?', 0, 0);
    // All three texts go into one arg() call, which replaces the markers in a single pass. With
    // chained calls, an escape such as %3A or %2F in the inserted URL would be taken for marker %3
    // or %2.
    const QString base = QStringLiteral("%1&%2&%3").arg(method, escaped(urlText), parameterString);
    const QByteArray baseBytes = encoding.encode(base).value_or(base.toUtf8());
    return QString::fromLatin1(
        QMessageAuthenticationCode::hash(baseBytes, key, QCryptographicHash::Sha1).toBase64());
}

QString AFOAuth1Client::authorizationHeaderForMethod(const QString& method, const QString& path,
                                                     const QVariantMap& parameters) {
    // Two sets are built: working holds everything to be signed, authorization only what the
    // header shows. With a parameter count=5 and an oauth_callback, both are signed but only
    // oauth_callback appears in the header.
    QVariantMap working = parameters;
    QVariantMap authorization;
    if (!m_key.isEmpty() && !m_secret.isEmpty())
        authorization = OAuthParameters();
    if (accessToken)
        authorization.insert(QStringLiteral("oauth_token"), accessToken->key);
    // The caller's oauth_ values replace the fresh ones. The token calls rely on this: they pass
    // their own timestamp and nonce as parameters, and the header must repeat those instead of a
    // second set.
    for (auto it = parameters.cbegin(); it != parameters.cend(); ++it)
        if (it.key().startsWith(QStringLiteral("oauth_")))
            authorization.insert(it.key(), it.value());
    for (auto it = authorization.cbegin(); it != authorization.cend(); ++it)
        working.insert(it.key(), it.value());
    // Added after working is complete, so the signature is not part of what it signs.
    authorization.insert(QStringLiteral("oauth_signature"),
                         OAuthSignatureForMethod(method, path, working, accessToken));

    QStringList pairs = AFEncodedQueryString(authorization, stringEncoding()).split(u'&');
    std::sort(pairs.begin(), pairs.end(), caseInsensitiveLess);
    QStringList items;
    for (const QString& pair : pairs) {
        // Only the first equals sign separates name from value: a=b becomes a="b", and a name
        // without one gets an empty quoted value.
        const qsizetype eq = pair.indexOf(u'=');
        items << (eq < 0 ? pair + QStringLiteral("=\"\"")
                         : QStringLiteral("%1=\"%2\"").arg(pair.left(eq), pair.mid(eq + 1)));
    }
    return QStringLiteral("OAuth ") + items.join(QStringLiteral(", "));
}

URLRequest AFOAuth1Client::requestWithMethod(const QString& method, const QString& path,
                                             const QVariantMap& parameters,
                                             const AFRequestSettings& settings) {
    URLRequest request = AFHTTPClient::requestWithMethod(method, path, parameters, settings);
    // The header is computed from the same method, path and parameters as the request, so changing
    // any of these afterwards invalidates the signature.
    request.setValue(authorizationHeaderForMethod(method, path, parameters), QStringLiteral("Authorization"));
    request.setHTTPShouldHandleCookies(false);
    return request;
}

URLRequest AFOAuth1Client::multipartFormRequestWithMethod(const QString& method, const QString& path,
                                                          const QVariantMap& parameters,
                                                          const MultipartBlock& block,
                                                          const AFRequestSettings& settings) {
    URLRequest request =
        AFHTTPClient::multipartFormRequestWithMethod(method, path, parameters, block, settings);
    // Only the parameters are signed; what the block adds to the body is not passed to the
    // signature.
    request.setValue(authorizationHeaderForMethod(method, path, parameters), QStringLiteral("Authorization"));
    request.setHTTPShouldHandleCookies(false);
    return request;
}

void AFOAuth1Client::acquireToken(const QString& path, const QVariantMap& parameters,
                                  const QString& accessMethod, TokenSuccess success, Failure failure) {
    URLRequest request = requestWithMethod(accessMethod, path, parameters);
    // The body can go once the header is built, because the header already carries the oauth_
    // values.
    request.setHTTPBody({});
    auto operation = HTTPRequestOperationWithRequest(
        request,
        [success, failure](const AFHTTPRequestOperationPtr& op, const QVariant&) {
            // A successful HTTP reply is not enough: if no token can be read from its text, the
            // failure block gets an error that includes the text. The success block therefore
            // never receives a null token.
            const AFOAuth1TokenPtr token = AFOAuth1Token::fromQueryString(op->responseString());
            if (token) {
                if (success)
                    success(token);
            } else if (failure) {
                failure(Error::make(AFNetworkingErrorDomain, -1016,
                                    QStringLiteral("The reply holds no OAuth token."), op->responseString()));
            }
        },
        [failure](const AFHTTPRequestOperationPtr&, const Error& error) {
            if (failure)
                failure(error);
        },
        {std::nullopt, QStringList{AFHTTPRequestOperation::staticClassName()}, {}});
    enqueueHTTPRequestOperation(operation);
}

void AFOAuth1Client::acquireOAuthRequestTokenWithPath(const QString& path, const QUrl& callbackURL,
                                                      const QString& accessMethod, TokenSuccess success,
                                                      Failure failure) {
    QVariantMap parameters = OAuthParameters();
    // The callback starts with oauth_, so it ends up both in the signature and in the header.
    parameters.insert(QStringLiteral("oauth_callback"), callbackURL.toString(QUrl::FullyEncoded));
    acquireToken(path, parameters, accessMethod, std::move(success), std::move(failure));
}

void AFOAuth1Client::acquireOAuthAccessTokenWithPath(const QString& path,
                                                     const AFOAuth1TokenPtr& requestToken,
                                                     const QString& accessMethod, TokenSuccess success,
                                                     Failure failure) {
    // Has to come before acquireToken(), which signs with the secret of accessToken; this exchange
    // is signed with the request token's secret.
    accessToken = requestToken;
    QVariantMap parameters = OAuthParameters();
    parameters.insert(QStringLiteral("oauth_token"), requestToken ? requestToken->key : QString());
    parameters.insert(QStringLiteral("oauth_verifier"), requestToken ? requestToken->verifier : QString());
    acquireToken(path, parameters, accessMethod, std::move(success), std::move(failure));
}

void AFOAuth1Client::authorizeUsingOAuthWithRequestTokenPath(
    const QString& requestTokenPath, const QString& userAuthorizationPath, const QUrl& callbackURL,
    const QString& accessTokenPath, const QString& accessMethod, TokenSuccess success, Failure failure) {
    // The steps run asynchronously and hold this as a plain pointer, so the client must outlive
    // the whole flow. The same failure block serves both token requests.
    acquireOAuthRequestTokenWithPath(
        requestTokenPath, callbackURL, accessMethod,
        [this, userAuthorizationPath, accessTokenPath, accessMethod, success,
         failure](const AFOAuth1TokenPtr& token) {
            // The observer has to remove itself, but its token is known only after addObserver()
            // returns. The shared holder is captured first and filled in afterwards.
            auto tokenHolder = std::make_shared<NotificationCenter::Token>(0);
            *tokenHolder = NotificationCenter::defaultCenter().addObserver(
                kAFApplicationLaunchedWithURLNotification, nullptr, &DispatchQueue::main(),
                [this, token, tokenHolder, accessTokenPath, accessMethod, success,
                 failure](const Notification& notification) {
                    // One callback URL answers one authorization.
                    NotificationCenter::defaultCenter().removeObserver(*tokenHolder);
                    const QUrl url = notification.userInfo().value(kAFApplicationLaunchOptionsURLKey).toUrl();
                    // The verifier is stored on the shared request token, from which
                    // acquireOAuthAccessTokenWithPath() reads it. A callback URL without that item
                    // gives an empty verifier.
                    token->verifier =
                        QUrlQuery(url).queryItemValue(QStringLiteral("oauth_verifier"), QUrl::FullyDecoded);
                    acquireOAuthAccessTokenWithPath(
                        accessTokenPath, token, accessMethod,
                        [this, success](const AFOAuth1TokenPtr& access) {
                            // Replaces the request token before the success block runs, so
                            // requests made inside that block are already signed with the access
                            // token.
                            accessToken = access;
                            if (success)
                                success(access);
                        },
                        failure);
                });
            // Only the URL of this request is used, with the token key in its query. The base
            // class builds it because a browser would not send an Authorization header from here.
            // The observer is registered before the page opens, so a quick callback is not missed.
            const URLRequest authorize = AFHTTPClient::requestWithMethod(
                QStringLiteral("GET"), userAuthorizationPath, {{QStringLiteral("oauth_token"), token->key}});
            // An empty openURL is skipped, and the observer then still waits for a launch URL.
            if (openURL)
                openURL(authorize.url());
        },
        failure);
}
