#pragma once

#include "AFHTTPClient.h"

// The Pocket v3 API: browser authorization (request token, authorize page, access token), the
// item list for the sync, and adding, favouring, archiving, deleting and re-tagging items. Requests
// and answers are JSON; a 2xx answer carrying "X-Error" is an error.
class QVPocketClient : public AFHTTPClient {
public:
    // Exactly one of the two is set.
    using Completion = std::function<void(const QVariant& response, const Error& error)>;
    using AuthCompletion =
        std::function<void(const QString& accessToken, const QString& username, const Error& error)>;
    static inline const QString ErrorDomain = QStringLiteral("com.corvalen.Skimlark");
    static inline const QString APIVersion = QStringLiteral("v3");

    // Settings "PocketBaseURL" (the API), "PocketWebURL" (the authorization page) and
    // "PocketConsumerKey"; the service's own roots and the application's key when unset.
    static QUrl baseURLSetting();
    static QUrl webURLSetting();
    static QString consumerKeySetting();

    static std::shared_ptr<QVPocketClient> initWithConsumerKey(const QUrl& baseURL,
                                                               const QString& consumerKey);
    static std::shared_ptr<QVPocketClient> initAsSharingServiceWithConsumerKey(const QUrl& baseURL,
                                                                               const QString& consumerKey);
    static std::shared_ptr<QVPocketClient> initWithConsumerKeyAccessToken(const QUrl& baseURL,
                                                                          const QString& consumerKey,
                                                                          const QString& accessToken);

    QVPocketClient(const QUrl& baseURL, const QString& consumerKey);
    QString className() const override { return QStringLiteral("QVPocketClient"); }

    QString consumerKey() const { return m_consumerKey; }
    QString accessToken() const;
    bool signRequests() const;
    void setSignRequests(bool on);
    bool isSharingServiceLogin() const { return m_isSharingServiceLogin; }
    qint64 appID() const;

    // Where the authorization page lives; webURLSetting() unless set.
    QUrl webURL;
    // Opens the authorization page; the desktop's browser unless a test sets another.
    std::function<bool(const QUrl&)> openURL;

    // "skimlark": the last component of the application identifier, lower-cased, which the
    // desktop file declares as our URL scheme.
    static QString URLScheme();
    static QString lastComponentOfBundleIdentifier();
    QString redirectURL() const;

    // Adds consumer_key and access_token to the parameters while signRequests is on.
    URLRequest requestWithMethod(const QString& method, const QString& path, const QVariantMap& parameters,
                                 const AFRequestSettings& settings = {}) override;

    QVariant getBookmarksWithParams(const QVariantMap& params, Error* error);
    void markBookmarkWithIdFavorited(const QString& itemId, bool favorited, Completion onComplete);
    void markBookmarkWithIdArchived(const QString& itemId, bool archived, Completion onComplete);
    void deleteBookmarkWithId(const QString& itemId, Completion onComplete);
    // An empty tag string clears the tags.
    void updateBookmarkWithId(const QString& itemId, const QString& tags, Completion onComplete);
    // title and tags go out only when not null.
    void addBookmarkWithUrl(const QString& url, const QString& title, const QString& tags,
                            Completion onComplete);

    // Starts the browser authorization; the completion runs once, when the exchange ends.
    void authenticate(AuthCompletion onComplete);
    // Takes only the callback of this client's pending authorization (scheme, host, path and
    // state); anything else is refused and changes nothing.
    bool handleOpenURL(const QUrl& url);

    static bool isResponseError(const std::optional<HTTPURLResponse>& response, const QString& title,
                                Error* error);
    static void handleResponse(const std::optional<HTTPURLResponse>& response, const QVariant& responseObject,
                               const QString& title, const Completion& onComplete);

private:
    enum class AuthState { Idle, WaitingForRequestToken, WaitingForBrowser, Exchanging };

    void fetchRequestToken();
    void receivedRequestToken(const QString& code);
    void convertRequestTokenToAccessToken();
    void finishAuthorization(const QString& token, const QString& username, const Error& error);
    QString callbackURL() const;
    void itemCall(const QString& endpoint, const QVariantMap& parameters, const QString& title,
                  Completion onComplete);
    void sendAction(QVariantMap action, const QString& itemId, const QString& title, Completion onComplete);

    std::shared_ptr<char> m_life = std::make_shared<char>();
    QString m_consumerKey;
    bool m_isSharingServiceLogin = false;
    mutable std::mutex m_mutex;
    QString m_accessToken;
    bool m_signRequests = false;
    // The authorization in progress: touched on the main thread only.
    AuthState m_authState = AuthState::Idle;
    AuthCompletion m_pendingCompletion;
    QString m_requestToken;
    QString m_state;
};
