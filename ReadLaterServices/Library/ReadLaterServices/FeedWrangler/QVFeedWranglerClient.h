#pragma once

#include "AFHTTPClient.h"

#include <QVariantList>
#include <functional>
#include <mutex>

// One Feed Wrangler account over the API version 2. Authorization trades e-mail, password and the
// application's client key for an access token; every later call carries the token and
// "format" = "json". The service reports its own failures inside successful replies
// ({"result": "error", "error": message}); those become errors here.
class QVFeedWranglerClient : public AFHTTPClient {
public:
    using Completion = std::function<void(const QVariant& reply, const Error& error)>;
    using TokenCompletion = std::function<void(const QString& accessToken, const Error& error)>;

    static constexpr int APIVersion = 2;
    static inline const QString ErrorDomain = QStringLiteral("com.corvalen.Skimlark.FeedWranglerClient");
    // Settings: the API root (tests point it at a fake) and the application's client key.
    static inline const QString EndpointKey = QStringLiteral("feedWranglerApiEndpoint");
    static inline const QString ClientKeyKey = QStringLiteral("feedWranglerClientKey");
    static QUrl defaultBaseURL();
    static QString defaultClientKey();

    // Unauthorized, for the accounts pane.
    QVFeedWranglerClient(const QString& username, const QString& password, const QString& apiKey,
                         const QUrl& baseURL = defaultBaseURL());
    // For a stored access token.
    explicit QVFeedWranglerClient(const QString& accessToken, const QUrl& baseURL = defaultBaseURL());
    QString className() const override { return QStringLiteral("QVFeedWranglerClient"); }

    const QString& username() const { return m_username; }
    const QString& password() const { return m_password; }
    const QString& apiKey() const { return m_apiKey; }
    QString accessToken() const;

    // On success the token is kept and handed on; a failure leaves the kept token alone.
    void authenticate(TokenCompletion completion);

    // "format" = "json" and "access_token" (empty before authorization).
    QVariantMap defaultParameters() const;
    static bool isResponseError(const QVariant& reply);
    // Nothing unless the reply is {"result": "error"}; else the title with the service's message, in
    // the given error's domain and code (or this client's domain, code 100).
    static Error errorFromResponseObject(const QVariant& reply, const Error& error,
                                         const QString& titleMessage);

    QVariant getFeeds(Error* error);
    QVariant getStoriesReadStatus(bool read, int page, Error* error);
    QVariant getUnreadStoryIdsOnPage(int page, Error* error);
    QVariant getStarredStoryIdsOnPage(int page, Error* error);
    // Nothing sent for an empty list.
    QVariant getEntriesWithIds(const QVariantList& ids, Error* error);
    QVariant getListOfStreams(Error* error);
    QVariant getItemIdsOfStream(const QVariant& streamId, Error* error);

    void markStories(const QVariantList& ids, bool readed, Completion completion);
    void markStoriesReaded(const QVariantList& ids, Completion completion);
    void markStory(const QVariant& itemId, const QString& key, const QString& value, Completion completion);
    void markStoryReaded(const QVariant& itemId, bool readed, Completion completion);
    void _markStoryAsRead(const QVariant& itemId, Completion completion);
    void _markStoryAsUnread(const QVariant& itemId, Completion completion);
    void markStoryStarred(const QVariant& itemId, bool starred, Completion completion);
    void markStoryStarred(const QVariant& itemId, Completion completion);
    void markStoryUnstarred(const QVariant& itemId, Completion completion);
    void addFeedWithUrl(const QString& url, Completion completion);
    void deleteFeed(const QVariant& feedId, Completion completion);
    void getStoriesForFeed(const QVariant& feedId, int page, Completion completion);

    // "/api/v2/<resource>".
    static QString path(const QString& resource);
    // 0 for pages below 2, else (page - 1) x limit.
    static qint64 offsetOfPage(int page, int limit);

private:
    QVariant read(const QString& resource, const QVariantMap& parameters, const QString& transportTitle,
                  const QString& replyTitle, Error* error);
    // With bodyErrors the failure path reads the service's message from the failed reply's body.
    void send(const QString& method, const QString& resource, const QVariantMap& parameters,
              const QString& replyTitle, const QString& failureTitle, Completion completion,
              bool bodyErrors = false);

    QString m_username;
    QString m_password;
    QString m_apiKey;
    mutable std::mutex m_tokenMutex;
    QString m_accessToken;
};
