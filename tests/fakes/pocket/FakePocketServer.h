#pragma once

#include "FakeService.h"

#include <QHash>
#include <QMap>
#include <QStringList>
#include <QVariantMap>
#include <optional>

// The Pocket v3 API on loopback. Bodies are JSON; consumer_key (and, for item calls,
// access_token) are checked in the body. A refused call answers 401 with "X-Error"; the item id
// "666" and the get parameter tag "xerror" answer 200 with "X-Error". The request token is handed
// out by oauth/request and traded for the access token by oauth/authorize; the authorization page
// (GET /auth/authorize) approves it at once and redirects to the redirect_uri.
//
// It keeps a list of items by item id. /v3/get answers by "since" (items updated at or after it,
// deletions included as status "2") and by "state" ("unread", "archive", "all"), newest added
// first, cut by "offset" and "count"; its "since" is the fake's clock, and "list" is [] when
// nothing matches. /v3/send actions and /v3/add change the items; each change moves the clock on
// by one second and stamps the item with it. A fresh fake holds one unread item, "229279689".
class FakePocketServer : public FakeService {
public:
    static inline const QString ConsumerKey = QStringLiteral("12345-fakefakefakefakefakefake");
    static inline const QString RequestToken = QStringLiteral("req-code/1");
    static inline const QString AccessToken = QStringLiteral("acc-token");
    static inline const QString Username = QStringLiteral("pocketeer");

    struct Item {
        QString id;
        QString url;
        QString title;
        int status = 0; // 0 unread, 1 archived, 2 deleted
        bool favorite = false;
        QStringList tags;
        qint64 timeAdded = 0;
        qint64 timeUpdated = 0;
        bool isArticle = true;
        int hasVideo = 0; // 0 none, 1 has videos, 2 is a video
        int hasImage = 0; // 0 none, 1 has images, 2 is an image
        QString html;     // what the article view serves for the URL
    };

    FakePocketServer();

    QUrl baseURL() const { return url(QStringLiteral("/")); }
    // The decoded JSON body of a request.
    static QVariantMap body(const FakeHttpRequest& request);
    // oauth/authorize answers without an access token.
    void setAuthorizeWithoutToken(bool on);

    // The model. Times are seconds since 1970 on the fake's clock.
    qint64 clock() const;
    void setClock(qint64 seconds);
    void clear();
    // Adds or replaces the item; its update time is its own (the clock moves to it when later).
    void putItem(const Item& item);
    std::optional<Item> item(const QString& id) const;
    QList<Item> items() const;
    // As the service would: status 2 (kept, so a "since" request reports it), stamped now.
    void deleteItem(const QString& id);
    // Changes an item as a service-side edit would, stamped now.
    void updateItem(const QString& id, const std::function<void(Item&)>& change);
    // Clears the list and adds `count` items (about 2 KB of text each): one in ten starred, one in
    // three archived, some tagged, every tenth a video; the same seed gives the same items.
    void seed(int count, quint32 seed);
    // The article-view answer for an item's URL, for FakePocketArticleViewServer::setTextSource.
    std::optional<QByteArray> articleFor(const QString& pageUrl) const;

protected:
    std::optional<FakeHttpReply> refuse(const FakeHttpRequest& request) const override;

private:
    FakeHttpReply answer(const FakeHttpRequest& request);
    FakeHttpReply get(const QVariantMap& parameters);
    FakeHttpReply send(const QVariantList& actions);
    FakeHttpReply add(const QVariantMap& parameters);
    // True when the action named an item it could change.
    bool apply(const QVariantMap& action);
    QVariantMap itemRecord(const Item& item) const;
    void store(Item item);
    QString newItemId();

    bool m_withoutToken = false;
    qint64 m_clock = 0;
    qint64 m_nextId = 900000000;
    QHash<QString, Item> m_items;
    QHash<QString, QString> m_idByUrl;
};
