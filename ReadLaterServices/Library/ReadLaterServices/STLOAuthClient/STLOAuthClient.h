#pragma once

#include "AFHTTPClient.h"

#include <QVariantMap>
#include <mutex>

// An API client whose requests carry an OAuth 1.0 "Authorization" header signed with HMAC-SHA1.
// Every request built through requestWithMethod is signed while signRequests is on.
class STLOAuthClient : public AFHTTPClient {
public:
    STLOAuthClient(const QUrl& baseURL, const QString& consumerKey, const QString& secret,
                   const QString& username, const QString& password);
    explicit STLOAuthClient(const QUrl& baseURL);
    QString className() const override { return QStringLiteral("STLOAuthClient"); }

    QString consumerKey() const;
    QString consumerSecret() const;
    QString tokenIdentifier() const;
    QString tokenSecret() const;
    QString username() const;
    QString password() const;
    QString realm() const;
    void setRealm(const QString& realm);
    bool signRequests() const;
    void setSignRequests(bool on);
    bool isXAuthWithAuthhenticationHeader() const;
    void setXAuthWithAuthhenticationHeader(bool on);

    void setAccessToken(const QString& token, const QString& secret);
    void setConsumerKey(const QString& key, const QString& secret);

    URLRequest requestWithMethod(const QString& method, const QString& path, const QVariantMap& parameters,
                                 const AFRequestSettings& settings = {}) override;
    URLRequest unsignedRequestWithMethod(const QString& method, const QString& path,
                                         const QVariantMap& parameters);
    URLRequest signedRequestWithMethod(const QString& method, const QString& path,
                                       const QVariantMap& parameters);

    QString authorizationHeaderValueForMethod(const QString& method, const QString& path,
                                              const QVariantMap& parameters);
    // The header for OAuth parameters given in full (nonce and timestamp included); the signature
    // is added to them.
    QString authorizationHeaderValueWithOAuthParameters(const QString& method, const QString& path,
                                                        const QVariantMap& parameters,
                                                        QVariantMap oauthParameters);

    QVariantMap mutableDictionaryWithOAuthInitialData();
    static QString stringWithOAuthParameters(const QVariantMap& oauthParameters,
                                             const QVariantMap& requestParameters);
    static void addGeneratedTimestampAndNonceInto(QVariantMap& dictionary);
    QString signatureForBaseString(const QString& baseString) const;
    static QString baseURLforAddress(const QUrl& url);

    // RFC 5849 parameter encoding: UTF-8, everything but ASCII letters, digits and "-._~" escaped.
    static QString percentEncoded(const QString& text);

private:
    mutable std::mutex m_mutex; // the strings are read and written whole
    QString m_consumerKey;
    QString m_consumerSecret;
    QString m_tokenIdentifier;
    QString m_tokenSecret;
    QString m_username;
    QString m_password;
    QString m_realm;
    bool m_signRequests = true;
    bool m_isXAuthWithAuthhenticationHeader = false;
};
