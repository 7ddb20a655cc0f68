#pragma once

#include "FakeService.h"

#include <QList>
#include <QSet>

// Feed Wrangler API version 2 on loopback. /users/authorize trades e-mail, password and client key
// for the access token; every other call must carry that token and "format" = "json" (in the query,
// or the form of a POST). The service answers its own failures with 200 {"result":"error"}.
//
// The account is kept between calls: feeds, streams (search streams with a search term, feed
// streams over some feeds or all of them) and items with their read and starred state. Id lists
// page by "limit" and "offset" in id order; item lists come newest first by publication date;
// items are fetched by id at most 100 at a time. Marks, subscribing and unsubscribing change the
// account, so the next call sees them.
class FakeFeedWrangler : public FakeService {
public:
    static inline const QString AccessToken = QStringLiteral("tok-4f1e9a");
    static constexpr int MaxItemsById = 100;

    struct Item {
        qint64 id = 0;
        qint64 feedId = 0;
        QString title;
        bool read = false;
        bool starred = false;
        qint64 publishedAt = 0; // seconds since 1970
        QString url{};
        QString body{};
    };
    struct Feed {
        qint64 id = 0;
        QString title{};
        QString feedUrl{};
        QString siteUrl{};
        qint64 updatedAt = 0;
    };
    struct Stream {
        qint64 id = 0;
        QString title{};
        QString searchTerm{}; // empty: a feed stream
        bool allFeeds = false;
        QList<qint64> feedIds{};
        // Listed as the stream's items when set; else a search stream lists the items whose title
        // holds the term and a feed stream those of its feeds.
        std::optional<QList<qint64>> itemIds{};
    };

    FakeFeedWrangler(const QString& email, const QString& password, const QString& clientKey);

    void addFeed(qint64 id, const QString& title, const QString& url);
    void addFeed(const Feed& feed);
    void removeFeed(qint64 id);
    void addItem(const Item& item);
    // A search stream listing exactly these items.
    void addStream(qint64 id, const QString& title, const QList<qint64>& itemIds);
    // Adds the stream, or replaces the one with its id.
    void setStream(const Stream& stream);
    void removeStream(qint64 id);
    void setItemState(qint64 id, bool read, bool starred);

    Item item(qint64 id) const;
    QList<Item> items() const;
    QList<qint64> feedIds() const;
    QList<Feed> feeds() const;
    QList<Stream> streams() const;
    // The items the stream lists now.
    QList<qint64> streamItemIds(qint64 streamId) const;

    // Drops the account and makes a believable one from the seed: `feedCount` feeds in
    // `streamCount` feed streams plus one search stream, and `itemCount` items of about 2 KB
    // whose ids do not follow their dates; every tenth starred, every fifth read within the last
    // six days, the rest unread.
    void seed(int itemCount, quint32 seed, int feedCount = 300, int streamCount = 20);

    // The route's reply carries an object wherever a list belongs.
    void answerNonList(const QString& path, bool on = true);

protected:
    std::optional<FakeHttpReply> refuse(const FakeHttpRequest& request) const override;

private:
    // A route whose reply can lose its lists.
    void serve(const QByteArray& method, const QString& path, Handler handler);
    FakeHttpReply list(const FakeHttpRequest& request, bool idsOnly) const;
    FakeHttpReply update(const FakeHttpRequest& request);
    FakeHttpReply addFeedAndWait(const FakeHttpRequest& request);
    QJsonObject feedJson(const Feed& feed) const;
    QJsonObject streamJson(const Stream& stream) const;
    QList<qint64> streamItems(const Stream& stream) const;
    const Item* findItem(qint64 id) const;
    Item* findItem(qint64 id);
    bool isSubscribed(qint64 feedId) const;

    QString m_email;
    QString m_password;
    QString m_clientKey;
    QList<Feed> m_feeds;
    QList<Item> m_items;
    QList<Stream> m_streams;
    QSet<QString> m_nonListPaths;
};
