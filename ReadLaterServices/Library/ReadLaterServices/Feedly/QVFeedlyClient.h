#pragma once

#include "AFHTTPClient.h"
#include "QVFeedlyClientProtocol.h"

#include <QDateTime>
#include <QVariantList>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

class DispatchQueue;

// One Feedly account over the cloud API v3: the OAuth 2 authorization-code flow through the
// browser and the application's URL scheme, a token check (and renewal) before the API calls,
// synchronous reads for the sync and asynchronous writes whose completions run on the main queue.
// Tokens, expiry, profile id, the pending authorization and the last-check date are guarded by
// locks; one token renewal runs at a time per client.
class QVFeedlyClient : public AFHTTPClient {
public:
    using Completion = std::function<void(const QVariant& reply, const Error& error)>;
    using AuthCompletion = std::function<void(const QString& accessToken, const QString& refreshToken,
                                              const QDateTime& expire, const Error& error)>;
    // Opens a URL in the user's browser; false when it could not.
    using URLOpener = std::function<bool(const QUrl& url)>;

    static inline const QString ErrorDomain = QStringLiteral("com.corvalen.Skimlark.feedlyClient");
    static inline const QString APIVersion = QStringLiteral("v3");
    static inline const QString ClientId = QStringLiteral("skimlark");
    static inline const QString BundleIdentifier = QStringLiteral("com.corvalen.Skimlark");
    // Settings: the API root (tests point it at a fake) and the OAuth client secret.
    static inline const QString EndpointKey = QStringLiteral("feedlyApiEndpoint");
    static inline const QString ClientSecretKey = QStringLiteral("feedlyClientSecret");
    static QUrl defaultBaseURL();
    static QString defaultClientSecret();

    // Unauthenticated, for the accounts pane.
    explicit QVFeedlyClient(const QString& clientSecret, const QUrl& baseURL = defaultBaseURL());
    // From stored tokens; clears the process-wide date of the last token check.
    QVFeedlyClient(const QString& clientSecret, const QString& accessToken, const QString& refreshToken,
                   const QDateTime& expire, const QUrl& baseURL = defaultBaseURL());
    ~QVFeedlyClient() override;
    QString className() const override { return QStringLiteral("QVFeedlyClient"); }

    const QString& clientSecret() const { return m_clientSecret; }
    QString accessToken() const;
    QString refreshToken() const;
    QDateTime expire() const;
    void setDelegate(std::weak_ptr<QVFeedlyClientProtocol> delegate);

    // The browser opener of every Feedly client (the desktop's by default; tests capture the URL).
    static void setURLOpener(URLOpener opener);

    // Keeps the completion as the one pending authorization (a pending one ends as cancelled) and
    // opens Feedly's consent page. The completion runs once, on the main queue.
    void authenticate(AuthCompletion completion);
    void fetchAuthCode();
    // Takes a callback of the application's scheme that belongs to the pending authorization.
    bool handleOpenURL(const QUrl& url);
    void convertAccessTokenFromAuthCode(const QString& code, AuthCompletion completion);
    static QString URLScheme();
    static QString lastComponentOfBundleIdentifier();
    static QString redirectURL();
    static QVariantMap parametersFromQueryString(const QString& text);

    bool checkTokenAndRefreshIfNeeded(Error* error);
    // The new access token, or nothing and the error.
    QString refreshToken(QDateTime* expire, Error* error);

    QVariant getProfile(Error* error);
    QString profileId();
    void setProfileId(const QString& profileId);

    QVariant getCategories(Error* error);
    QVariant getSubscriptions(Error* error);
    // Id lists come at most 10000 at a time; a reply's "continuation" asks for the next part.
    QVariant getUnreadEntryIds(Error* error, const QString& continuation = QString());
    QVariant getStarredEntryIds(Error* error, const QString& continuation = QString());
    QVariant getReadEntryIdsSince(const QDateTime& since, Error* error,
                                  const QString& continuation = QString());
    QVariant getEntriesWithIds(const QVariantList& ids, Error* error);

    void markStories(const QVariantList& ids, bool readed, Completion completion);
    void markStoriesReaded(const QVariantList& ids, Completion completion);
    void markStoriesUnread(const QVariantList& ids, Completion completion);
    void markStory(const QVariant& entryId, bool starred, Completion completion);
    void markStoriesStarred(const QVariantList& ids, Completion completion);
    void markStoriesUnstarred(const QVariantList& ids, Completion completion);
    void renameFolder(const QString& categoryId, const QString& title, Completion completion);
    void deleteFeed(const QString& subscriptionId, Completion completion);
    void addFeedWithUrl(const QString& url, const QString& folderId, const QString& folderName,
                        Completion completion);
    void moveFeed(const QString& subscriptionId, const QString& title, const QString& folderId,
                  const QString& folderName, Completion completion);

    static bool isResponseError(const QVariant& reply);
    static Error errorFromResponseObject(const QVariant& reply, const Error& error,
                                         const QString& titleMessage);
    // Percent-encodes everything but letters, digits and "-._~".
    static QString urlEncodedStringFromString(const QString& text);

private:
    struct Write;
    QString profileId(Error* error);
    QString path(const QString& format, const QStringList& segments = {}) const;
    void setAccessToken(const QString& token, const QDateTime& expire);
    QVariant read(const QString& method, const QString& path, const QVariantMap& parameters,
                  const QString& title, Error* error);
    QVariant readStream(const QString& stream, QVariantMap parameters, const QString& continuation,
                        Error* error);
    bool refreshAndRecord(Error* error);
    bool tokenCheckLetsThrough(Error* error);
    void write(Write write);

    const QString m_clientSecret;
    mutable std::mutex m_stateMutex; // guards the tokens, the expiry and the profile id
    QString m_accessToken;
    QString m_refreshToken;
    QDateTime m_expire;
    QString m_profileId;
    std::weak_ptr<QVFeedlyClientProtocol> m_delegate;

    std::mutex m_checkMutex; // one check (and renewal) at a time
    std::atomic<quint64> m_refreshes{0};
    Error m_lastRefreshError; // under m_checkMutex
    std::unique_ptr<DispatchQueue> m_writeQueue;
};
