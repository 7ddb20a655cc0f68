#pragma once

#include "FakeService.h"

#include <QHash>
#include <QMap>
#include <QSet>

// A Fever server on loopback at an endpoint with its own path ("/fever/"). Every API call is a POST
// whose query names what is asked ("api&items&since_id=5") and whose form carries "api_key", the
// MD5 of "<user>:<password>"; a wrong key is answered {"auth":0}. Groups list their feeds as comma
// text ("feeds_groups"), the unread and saved ids come as comma text, items 50 at a time by with_ids
// or by since_id (ascending); marks change what later reads show. "?refresh" (a GET, no key)
// refreshes and answers a page, after a settable delay.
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
        qint64 createdOnTime = 0; // seconds since 1970; 0: an hour ago
        QString html{};
        QString url{};
    };

    struct Feed {
        qint64 id = 0;
        QString title;
        QString url;
        QString siteUrl;
        bool isSpark = false;
    };

    // The API calls as a test names them to make one fail.
    enum class Call { Groups, Feeds, UnreadIds, SavedIds, ItemsWithIds, ItemsSinceId, Mark, Refresh };

    FakeFever(const QString& username, const QString& password);
    QUrl endpoint() const { return url(EndpointPath); }
    QString username() const { return m_username; }
    QString password() const { return m_password; }

    void addGroup(qint64 id, const QString& title);
    void removeGroup(qint64 id);
    void addFeed(qint64 id, const QString& title);
    void addFeed(const Feed& feed);
    void removeFeed(qint64 id);
    // The feed joins the group's "feed_ids" text.
    void addFeedToGroup(qint64 feedId, qint64 groupId);
    void addItem(const Item& item);
    void setRead(qint64 id, bool read);
    void setSaved(qint64 id, bool saved);
    Item item(qint64 id) const;
    QList<Item> items() const;
    QList<Feed> feeds() const;
    // Group id -> its feed ids.
    QHash<qint64, QList<qint64>> feedsOfGroups() const;
    int refreshCount() const;

    // A believable server, the same for the same seed: `feeds` feeds spread over `groups` groups, `count`
    // items of about 2 KB of HTML created over the last six days, every tenth saved, every fifth
    // read, the rest unread. Item ids follow on from `firstId` (0: from what the fake holds).
    void seed(int count, quint32 seed, int feeds = 300, int groups = 20, qint64 firstId = 0);

    // Knobs.
    // Each later "?refresh" answers after this many milliseconds.
    void setRefreshDelay(int ms);
    // The id texts end with a ",".
    void setTrailingComma(bool on);
    // since_id replies come newest first (still the 50 lowest ids above since_id).
    void setSinceDescending(bool on);
    // since_id replies repeat the first page whatever the since_id asked.
    void setSinceRepeating(bool on);
    // The groups reply lacks "groups", or the feeds reply lacks "feeds".
    void dropList(Call call, bool dropped = true);
    // Answers only the nth call (from 1, counted from now) of that kind with the reply.
    void failNthApiCall(Call call, int n, const FakeHttpReply& reply);

protected:
    std::optional<FakeHttpReply> refuse(const FakeHttpRequest& request) const override;

private:
    static Call callOf(const FakeHttpRequest& request);
    std::optional<FakeHttpReply> nthFailure(Call call);
    FakeHttpReply api(const FakeHttpRequest& request);
    QJsonObject itemsReply(const FakeHttpRequest& request) const;
    FakeHttpReply mark(const FakeHttpRequest& request);
    QString idText(const QList<qint64>& ids) const;

    QString m_username;
    QString m_password;
    QString m_apiKey;
    QList<QPair<qint64, QString>> m_groups;
    QList<Feed> m_feeds;
    QHash<qint64, QList<qint64>> m_groupFeeds;
    QMap<qint64, Item> m_items; // by id
    int m_refreshes = 0;
    int m_refreshDelayMs = 0;
    bool m_trailingComma = false;
    bool m_sinceDescending = false;
    bool m_sinceRepeating = false;
    QSet<int> m_droppedLists; // Call values
    struct NthFailure {
        int n = 0;
        int calls = 0;
        FakeHttpReply reply;
    };
    QHash<int, NthFailure> m_nthFailures; // by Call value
};
