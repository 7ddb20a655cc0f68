#pragma once

#include "FakeService.h"

#include <QDateTime>
#include <QHash>
#include <QJsonValue>
#include <QMap>
#include <QSet>
#include <functional>

// Feedly cloud API v3 on loopback. Calls carry "Authorization: OAuth <token>"; a token past its
// expiry (or unknown) is answered 401 {"errorCode":401}. /v3/auth/token trades an authorization
// code (issueAuthCode) or the refresh token for an access token; /v3/auth/auth plays the consent
// page and sends the browser back to the redirect URL with a fresh code. Path segments are matched
// as sent, percent-encoded, so an id holding "/" must arrive as one encoded segment.
//
// State kept between calls: categories, subscriptions and entries; markers, the saved tag and the
// subscription edits change it. Stream ids come newest first, `count` at a time (at most 10,000),
// with a "continuation" while more remain.
class FakeFeedly : public FakeService {
public:
    static inline const QString UserId = QStringLiteral("u-42");
    static inline const QString RefreshToken = QStringLiteral("refresh-7");

    struct Entry {
        QString id;
        bool read = false;
        bool saved = false;
        qint64 readAtMs = 0;
        QString streamId{}; // the subscription id of its feed ("origin" -> "streamId")
        QString title{};
        // Sent as they are; undefined leaves the key out.
        QJsonValue published = QJsonValue(QJsonValue::Undefined);
        QJsonValue crawled = QJsonValue(QJsonValue::Undefined);
        QJsonValue updated = QJsonValue(QJsonValue::Undefined);
        QString html{};
        QString url{};
    };
    struct Subscription {
        QString id;
        QString title;                             // null: no "title" key
        QList<QPair<QString, QString>> categories; // id, label
        QString website{};                         // null: no "website" key
    };
    // The routes whose single calls a test can fail or bend.
    enum class Route { Categories, Subscriptions, UnreadIds, StarredIds, ReadIds, Entries, Markers, SavedTag };

    FakeFeedly(const QString& clientId, const QString& clientSecret, const QString& redirectUri);

    // A code the authorization page would hand to the redirect URL.
    QString issueAuthCode();
    // Called (on the server's thread) with the redirect URL each time the consent page is opened.
    void setAuthorizationObserver(std::function<void(const QUrl& redirect)> observer);
    // A live access token valid for that many seconds.
    QString issueAccessToken(qint64 expiresIn = 3600 * 24 * 30);
    void expireAccessTokens();
    void setTokenLifetime(qint64 seconds);
    void setRefreshAllowed(bool allowed);
    // Holds each profile reply back that long (lets concurrent callers overlap).
    void setProfileDelay(int ms);
    int tokenGrants() const;

    // Only the nth call (1-based, counted from now) of the route answers the reply.
    void failCall(Route route, int nth, const FakeHttpReply& reply);
    // The route answers this JSON object where a list belongs (for id routes: as "ids").
    void answerNonList(Route route);
    // Every access token expires just after the nth call (from 1, counted from now) of the route was
    // answered; a call failed through failCall does not count.
    void expireTokensAfterCall(Route route, int nth);
    // With it, an .mget naming an entry the fake does not hold answers 404 instead of leaving it out.
    void setUnknownEntriesNotFound(bool notFound);
    // Calls of the route in the request log (those refused or failed included).
    int calls(Route route) const;

    void addEntry(const Entry& entry);
    void addCategory(const QString& id, const QString& label);
    void removeCategory(const QString& id);
    void addSubscription(const Subscription& subscription);
    void removeSubscription(const QString& id);
    void setEntryState(const QString& id, bool read, bool saved);
    // A believable account of that many entries: 20 categories, 300 subscriptions, a tenth of the
    // entries saved and a fifth read within the last week, about 2 KB of HTML each; the same seed
    // gives the same account.
    void seed(int count, quint32 seed);

    Entry entry(const QString& id) const;
    QList<Entry> entries() const;
    QMap<QString, QString> categories() const;
    QList<Subscription> subscriptions() const;
    static QString categoryId(const QString& name) { return QStringLiteral("user/%1/category/%2").arg(UserId, name); }
    friend size_t qHash(Route route, size_t seed = 0) noexcept { return ::qHash(int(route), seed); }

protected:
    std::optional<FakeHttpReply> refuse(const FakeHttpRequest& request) const override;

private:
    void route(Route route, const QByteArray& method, const QString& path, Handler handler);
    FakeHttpReply run(Route route, const FakeHttpRequest& request, const std::function<FakeHttpReply()>& answer);
    FakeHttpReply token(const FakeHttpRequest& request);
    FakeHttpReply streamIds(const FakeHttpRequest& request);
    FakeHttpReply entriesById(const FakeHttpRequest& request) const;
    FakeHttpReply tags(const FakeHttpRequest& request);
    FakeHttpReply subscriptionsCall(const FakeHttpRequest& request);
    FakeHttpReply authorizationPage(const FakeHttpRequest& request);
    QJsonValue entryJson(const Entry& entry) const;
    Entry* findEntry(const QString& id);
    QString grant(qint64 expiresIn);
    void addEntryLocked(const Entry& entry);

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
    std::function<void(const QUrl&)> m_authorizationObserver;

    QSet<Route> m_nonList;
    QList<QPair<Route, int>> m_expiries; // route, its calls still to come before the expiry
    bool m_unknownNotFound = false;

    QList<Entry> m_entries;
    QHash<QString, qsizetype> m_entryIndex;
    QMap<QString, QString> m_categories;
    QList<Subscription> m_subscriptions;
};
