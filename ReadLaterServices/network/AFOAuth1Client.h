/*
 * Adds OAuth to AFHTTPClient by overriding its two request builders, one for plain and one for
 * multipart requests, so callers that build through the base class reach this class too. The key
 * and secret are fixed at construction and have getters only, while token, realm and signature
 * method are public members that can change between requests. The token calls return nothing and
 * report through a success or a failure callback. The browser step depends on a notification,
 * whose name and URL key are the two constants at the top.
 */
#pragma once

#include "AFHTTPClient.h"
#include "AFOAuth1Token.h"

// Poster and listener must use the same text, so refer to the constant in both places. Being
// inline, it is one object across all the sources that include this header.
inline const QString kAFApplicationLaunchedWithURLNotification =
    QStringLiteral("kAFApplicationLaunchedWithURLNotification");
// The text differs from the constant's own name, so a key typed by hand from that name would not
// match.
inline const QString kAFApplicationLaunchOptionsURLKey = QStringLiteral("NSApplicationLaunchOptionsURLKey");

// A client that signs every request it builds with OAuth 1.0a (HMAC-SHA1) and runs the
// three-legged flow: request token, authorization in the browser, access token.
class AFOAuth1Client : public AFHTTPClient {
public:
    enum SignatureMethod : unsigned { PlainTextSignatureMethod = 0, HMACSHA1SignatureMethod = 1 };
    using TokenSuccess = std::function<void(const AFOAuth1TokenPtr& token)>;
    using Failure = std::function<void(const Error& error)>;

    AFOAuth1Client(const QUrl& baseURL, const QString& key, const QString& secret);
    QString className() const override { return QStringLiteral("AFOAuth1Client"); }

    QString key() const { return m_key; }
    QString secret() const { return m_secret; }
    SignatureMethod signatureMethod = HMACSHA1SignatureMethod;
    QString realm;
    // Null until a token is assigned. The pointer is shared, so a change made to the token through
    // another holder shows here as well.
    AFOAuth1TokenPtr accessToken;
    QString oauthAccessMethod = QStringLiteral("GET");
    // Opens the user-authorization page; the desktop's browser unless a test sets another.
    std::function<bool(const QUrl&)> openURL;

    QVariantMap OAuthParameters() const;
    QString OAuthSignatureForMethod(const QString& method, const QString& path, const QVariantMap& parameters,
                                    const AFOAuth1TokenPtr& token);
    QString authorizationHeaderForMethod(const QString& method, const QString& path,
                                         const QVariantMap& parameters);

    // The default for settings is chosen by the static type at the call, not by the override that
    // runs, so it has to stay equal to the one in AFHTTPClient.
    URLRequest requestWithMethod(const QString& method, const QString& path, const QVariantMap& parameters,
                                 const AFRequestSettings& settings = {}) override;
    URLRequest multipartFormRequestWithMethod(const QString& method, const QString& path,
                                              const QVariantMap& parameters, const MultipartBlock& block,
                                              const AFRequestSettings& settings = {}) override;

    void acquireOAuthRequestTokenWithPath(const QString& path, const QUrl& callbackURL,
                                          const QString& accessMethod, TokenSuccess success, Failure failure);
    void acquireOAuthAccessTokenWithPath(const QString& path, const AFOAuth1TokenPtr& requestToken,
                                         const QString& accessMethod, TokenSuccess success, Failure failure);
    // Waits for "kAFApplicationLaunchedWithURLNotification" carrying the callback URL (under
    // "NSApplicationLaunchOptionsURLKey"), once.
    void authorizeUsingOAuthWithRequestTokenPath(const QString& requestTokenPath,
                                                 const QString& userAuthorizationPath,
                                                 const QUrl& callbackURL, const QString& accessTokenPath,
                                                 const QString& accessMethod, TokenSuccess success,
                                                 Failure failure);

    // Percent-escaping of signature parts: also ":/?&=;+!@#$()~'," escaped, "[]." kept.
    QString escaped(const QString& text) const;

private:
    void acquireToken(const QString& path, const QVariantMap& parameters, const QString& accessMethod,
                      TokenSuccess success, Failure failure);

    QString m_key;
    QString m_secret;
};
