#pragma once

#include "FakeService.h"

#include <QSet>

// A Fever server on loopback at an endpoint with its own path ("/fever/"). Every API call is a POST
// whose query names what is asked ("api&items&since_id=5") and whose form carries "api_key", the
// MD5 of "<user>:<password>"; a wrong key is answered {"auth":0}. Items come 50 at a time by
// since_id; "?refresh" (a GET, no key) refreshes and answers a page.
class FakeFever : public FakeService {
public:
    static inline const QString EndpointPath = QStringLiteral("/fever/");
    static constexpr int PageSize = 50;

    struct Item {
        qint64 id = 0;
        qint64 feedId = 0;
        QString title;
        bool read = false;
        bool saved = false;
    };

    FakeFever(const QString& username, const QString& password);
    QUrl endpoint() const { return url(EndpointPath); }

    void addGroup(qint64 id, const QString& title);
    void addFeed(qint64 id, const QString& title);
    void addItem(const Item& item);
    Item item(qint64 id) const;
    int refreshCount() const;

protected:
    std::optional<FakeHttpReply> refuse(const FakeHttpRequest& request) const override;

private:
    FakeHttpReply api(const FakeHttpRequest& request);
    QJsonObject itemsReply(const FakeHttpRequest& request) const;
    FakeHttpReply mark(const FakeHttpRequest& request);

    QString m_apiKey;
    QList<QPair<qint64, QString>> m_groups;
    QList<QPair<qint64, QString>> m_feeds;
    QList<Item> m_items;
    int m_refreshes = 0;
};
