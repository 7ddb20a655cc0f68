#pragma once

#include "FakeService.h"

#include <QDateTime>
#include <QMap>
#include <QSet>

// Feedly cloud API v3 on loopback. Calls carry "Authorization: OAuth <token>"; a token past its
// expiry (or unknown) is answered 401 {"errorCode":401}. /v3/auth/token trades an authorization
// code (issueAuthCode) or the refresh token for an access token. Path segments are matched as sent,
// percent-encoded, so an id holding "/" must arrive as one encoded segment.
class FakeFeedly : public FakeService {
public:
    static inline const QString UserId = QStringLiteral("u-42");
    static inline const QString RefreshToken = QStringLiteral("refresh-7");

    struct Entry {
        QString id;
        bool read = false;
        bool saved = false;
        qint64 readAtMs = 0;
    };
    struct Subscription {
        QString id;
        QString title;
        QList<QPair<QString, QString>> categories; // id, label
    };

    FakeFeedly(const QString& clientId, const QString& clientSecret, const QString& redirectUri);

    // A code the authorization page would hand to the redirect URL.
    QString issueAuthCode();
    // A live access token valid for that many seconds.
    QString issueAccessToken(qint64 expiresIn = 3600 * 24 * 30);
    void expireAccessTokens();
    void setTokenLifetime(qint64 seconds);
    void setRefreshAllowed(bool allowed);
    // Holds each profile reply back that long (lets concurrent callers overlap).
    void setProfileDelay(int ms);
    int tokenGrants() const;

    void addEntry(const Entry& entry);
    void addCategory(const QString& id, const QString& label);
    void addSubscription(const Subscription& subscription);
    Entry entry(const QString& id) const;
    QMap<QString, QString> categories() const;
    QList<Subscription> subscriptions() const;

protected:
    std::optional<FakeHttpReply> refuse(const FakeHttpRequest& request) const override;

private:
    FakeHttpReply token(const FakeHttpRequest& request);
    FakeHttpReply streamIds(const FakeHttpRequest& request) const;
    FakeHttpReply tags(const FakeHttpRequest& request);
    FakeHttpReply subscriptionsCall(const FakeHttpRequest& request);
    QString grant(qint64 expiresIn);

    QString m_clientId;
    QString m_clientSecret;
    QString m_redirectUri;
    QSet<QString> m_codes;
    QMap<QString, QDateTime> m_tokens;
    qint64 m_lifetime = 3600 * 24 * 30;
    bool m_refreshAllowed = true;
    int m_profileDelay = 0;
    int m_grants = 0;
    int m_next = 1;
    QList<Entry> m_entries;
    QMap<QString, QString> m_categories;
    QList<Subscription> m_subscriptions;
};
