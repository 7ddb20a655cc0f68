#pragma once

#include "AFHTTPClient.h"

// The Buffer v1 API for the Buffer sharing service: an OAuth 2 authorization code obtained in the
// browser and traded for an access token, the user's profiles, and updates posted to them.
class QVBufferClient : public AFHTTPClient {
public:
    // Exactly one of the two is set.
    using Completion = std::function<void(const QVariant& result, const Error& error)>;
    using AuthCompletion = std::function<void(const QString& accessToken, const Error& error)>;
    static inline const QString ErrorDomain = QStringLiteral("Buffer");

    // Settings "BufferBaseURL" (the API), "BufferWebURL" (the authorization page), "BufferClientId"
    // and "BufferClientSecret"; the service's own roots and the application's pair when unset.
    static QUrl baseURLSetting();
    static QUrl webURLSetting();
    static QString clientIdSetting();
    static QString clientSecretSetting();

    QVBufferClient(const QUrl& baseURL, const QString& clientId, const QString& clientSecret);
    // With a stored token: every request carries it as a Bearer authorization.
    QVBufferClient(const QUrl& baseURL, const QString& clientId, const QString& clientSecret,
                   const QString& accessToken);
    QString className() const override { return QStringLiteral("QVBufferClient"); }

    QString clientId() const { return m_clientId; }
    QString clientSecret() const { return m_clientSecret; }
    QString accessToken() const { return m_accessToken; }
    bool signRequests() const { return m_signRequests; }
    void setAuthorizationHeaderWithAccessToken(const QString& token);

    // Where the authorization page lives; webURLSetting() unless set.
    QUrl webURL;
    // Opens the authorization page; the desktop's browser unless a test sets another.
    std::function<bool(const QUrl&)> openURL;

    // The scheme follows the Pocket client's rule.
    static QString URLScheme();
    static QString redirectURL();

    // Starts the browser authorization; the completion runs once, when it ends.
    void authenticate(AuthCompletion onComplete);
    // Takes only the callback of this client's pending authorization (scheme, host, path and the
    // state it sent); anything else is refused and changes nothing.
    bool handleOpenURL(const QUrl& url);

    void getUserInfo(Completion onComplete);
    void getProfiles(Completion onComplete);
    void postUpdateWithText(const QString& text, const QStringList& profileIds, bool now, const QString& link,
                            const QString& linkTitle, bool shorten, Completion onComplete);

    // key=value pairs after the last "?", both non-empty, percent-decoded; a later key wins.
    static QVariantMap parametersFromQueryString(const QString& string);

private:
    void fetchAuthCode();
    void convertAccessTokenFromAuthCode(const QString& code);
    void finishAuthorization(const QString& token, const Error& error);
    void getCall(const QString& path, Completion onComplete);

    std::shared_ptr<char> m_life = std::make_shared<char>();
    QString m_clientId;
    QString m_clientSecret;
    QString m_accessToken;
    bool m_signRequests = false;
    // The authorization in progress: touched on the main thread only.
    AuthCompletion m_pendingCompletion;
    QString m_state; // empty while no browser step is pending
};
