#pragma once

#include "AFHTTPClient.h"

// The Pinboard v1 API: trades the user's name and password once for an API token, then lists,
// looks up, adds and deletes posts. Every call is a GET with its parameters in the query.
class QVPinboardClient : public AFHTTPClient {
public:
    // Exactly one of the two is set.
    using Completion = std::function<void(const QVariant& response, const Error& error)>;
    using TokenCompletion = std::function<void(const QString& apiToken, const Error& error)>;
    static inline const QString ErrorDomain = QStringLiteral("Pinboard");
    static constexpr int APIVersion = 1;

    // Setting "PinboardBaseURL", the service's API root when unset.
    static QUrl baseURLSetting();

    // Before login: the token exchange.
    static std::shared_ptr<QVPinboardClient>
    initWithUsernamePassword(const QUrl& baseURL, const QString& username, const QString& password);
    // With the stored token: every call carries auth_token.
    static std::shared_ptr<QVPinboardClient>
    initWithUsernameApiToken(const QUrl& baseURL, const QString& username, const QString& apiToken);

    explicit QVPinboardClient(const QUrl& baseURL);
    QString className() const override { return QStringLiteral("QVPinboardClient"); }

    QString username() const;
    QString password() const;
    QString apiToken() const;
    bool isAuthenticated() const;

    // format=json, and auth_token once a token is known.
    QVariantMap defaultParameters() const;
    void getResourceWithUrl(const QString& path, const QVariantMap& parameters, AFSuccessBlock success,
                            AFFailureBlock failure);

    // A reply without a token fails the login.
    void authenticate(TokenCompletion onComplete);
    void getLastUpdate(Completion onComplete);
    // The post array; nothing, with the error set, on a failure or a failing result code.
    QVariant getAllBookmarksWithParams(const QVariantMap& params, Error* error);
    void getBookmarksWithParams(const QVariantMap& params, Completion onComplete);
    // title, description and tags go out only when not null; tags are comma-separated.
    void addBookmarkWithUrl(const QString& url, const QString& title, const QString& description,
                            const QString& tags, bool isShared, bool isArchive, Completion onComplete);
    void deleteBookmarkWithUrl(const QString& url, Completion onComplete);

    // A dictionary whose "result_code" is anything but "done".
    static bool isResponseError(const QVariant& response);
    static Error errorFromResponseData(const QByteArray& data, const QString& title);
    static void handleResponseOperation(const AFHTTPRequestOperationPtr& operation, const QVariant& response,
                                        const QString& title, const Completion& onComplete);
    static QVariant handleResponseOperation(const AFHTTPRequestOperationPtr& operation,
                                            const QVariant& response, const QString& title, Error* error);

    static QString path(const char* format);

private:
    void postCall(const char* format, const QVariantMap& parameters, const QString& title,
                  Completion onComplete);

    // Lets a reply that lands after the client is gone leave the client alone.
    std::shared_ptr<char> m_life = std::make_shared<char>();
    mutable std::mutex m_stateMutex;
    QString m_username;
    QString m_password;
    QString m_apiToken;
    bool m_isAuthenticated = false;
};
