#pragma once

#include "STLOAuthClient.h"

#include <optional>

// OAuth signing plus the xAuth exchange (user name and password for an access token), request
// helpers that take a path and a time-out, and the reader of "qline" records.
class QVXAuthClient : public STLOAuthClient {
public:
    using TokenSuccess = std::function<void(const QString& accessToken, const QString& accessTokenSecret)>;
    static inline const QString ErrorDomain = QStringLiteral("com.corvalen.skimlark");

    using STLOAuthClient::STLOAuthClient;
    QString className() const override { return QStringLiteral("QVXAuthClient"); }

    QString accessToken() const;
    QString accessTokenSecret() const;

    // The blocks belong to this exchange alone, so two exchanges in flight each report to their own
    // caller. A reply without a token or a secret fails.
    void authenticate(const QString& path, const QVariantMap& params, TokenSuccess success,
                      AFFailureBlock failure);
    // A signed POST on the client's queue; a time-out of 0 keeps the request's default.
    void postResourceWithUrl(const QString& path, const QVariantMap& parameters, int timeout,
                             AFSuccessBlock success, AFFailureBlock failure);
    void getResourceWithUrl(const QString& path, const QVariantMap& parameters, AFSuccessBlock success,
                            AFFailureBlock failure);
    void deleteResourceWithUrl(const QString& path, const QVariantMap& parameters, AFSuccessBlock success,
                               AFFailureBlock failure);

    // One dictionary per line that has a "type" field, in line order.
    static QVariantList convertToJSONFromQline(const QString& text);
    // The fields of a form-encoded token answer ("oauth_token=...&oauth_token_secret=..."). A field
    // with a broken escape, or one that is not whole UTF-8 characters, is left out and sets
    // `unreadable`.
    static QVariantMap parametersFromTokenAnswer(const QString& text, bool* unreadable = nullptr);

    // With an error: its domain and code, the title, its description as suggestion; without:
    // "Unknown error". The body is not read at this level.
    virtual Error errorFromResponseData(const QByteArray& data, const Error& error, const QString& title);
    static Error xAuthErrorFromError(const Error& error, const QString& title);

private:
    // Drops the client's part of a completed exchange when the client is gone by then.
    std::shared_ptr<char> m_life = std::make_shared<char>();
    mutable std::mutex m_tokenMutex;
    QString m_accessToken;
    QString m_accessTokenSecret;
};
