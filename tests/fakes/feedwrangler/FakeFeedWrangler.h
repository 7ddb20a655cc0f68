#pragma once

#include "FakeService.h"

// Feed Wrangler API version 2 on loopback. /users/authorize trades e-mail, password and client key
// for the access token; every other call must carry that token and "format" = "json" (in the query,
// or the form of a POST). The service answers its own failures with 200 {"result":"error"}.
// Lists page by "limit" and "offset".
class FakeFeedWrangler : public FakeService {
public:
    static inline const QString AccessToken = QStringLiteral("tok-4f1e9a");

    struct Item {
        qint64 id = 0;
        qint64 feedId = 0;
        QString title;
        bool read = false;
        bool starred = false;
    };

    FakeFeedWrangler(const QString& email, const QString& password, const QString& clientKey);

    void addFeed(qint64 id, const QString& title, const QString& url);
    void addItem(const Item& item);
    void addStream(qint64 id, const QString& title, const QList<qint64>& itemIds);
    Item item(qint64 id) const;
    QList<qint64> feedIds() const;

protected:
    std::optional<FakeHttpReply> refuse(const FakeHttpRequest& request) const override;

private:
    FakeHttpReply list(const FakeHttpRequest& request, bool idsOnly) const;
    FakeHttpReply update(const FakeHttpRequest& request);

    QString m_email;
    QString m_password;
    QString m_clientKey;
    QList<QPair<qint64, QPair<QString, QString>>> m_feeds;
    QList<Item> m_items;
    QList<QPair<qint64, QPair<QString, QList<qint64>>>> m_streams;
};
