#pragma once

#include "FakeService.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>

// Feedbin API version 2 on loopback: HTTP Basic credentials (401 otherwise), subscriptions,
// taggings (the folders), entries (by ids, or read ones since a date, in pages; 404 past the last
// page), and the unread and starred id sets, which marks change and later reads show.
class FakeFeedbin : public FakeService {
public:
    struct Entry {
        qint64 id = 0;
        qint64 feedId = 0;
        QString title;
        QDateTime createdAt;
        QDateTime published{}; // invalid: created_at stands for it
        QString content{};
        QString url{};
    };

    FakeFeedbin(const QString& username, const QString& password);

    qint64 addSubscription(qint64 feedId, const QString& title, const QString& feedUrl,
                           const QString& siteUrl = QString());
    void removeSubscription(qint64 feedId);
    qint64 addTagging(qint64 feedId, const QString& name);
    void removeTaggings(const QString& name);
    void addEntry(const Entry& entry, bool unread, bool starred);
    void setUnread(qint64 id, bool unread);
    void setStarred(qint64 id, bool starred);

    // A believable account, the same for the same seed: `feeds` subscriptions spread over `folders`
    // taggings, `entries` entries of about 2 KB of HTML published over the last days, every tenth
    // starred, every fifth read, the rest unread. Ids follow on from what the fake holds.
    void seed(int entries, quint32 seed, int feeds = 300, int folders = 20);
    // Subscriptions and taggings answer this JSON object where a list belongs.
    void answerNonList(const QString& path);

    // (feed id, folder name) of every tagging.
    QList<QPair<qint64, QString>> taggings() const;
    QList<qint64> subscriptionIds() const;
    QList<qint64> feedIds() const;
    QList<Entry> entryList() const;
    QSet<qint64> unreadIds() const;
    QSet<qint64> starredIds() const;

protected:
    std::optional<FakeHttpReply> refuse(const FakeHttpRequest& request) const override;

private:
    struct Subscription {
        qint64 id;
        qint64 feedId;
        QString title;
        QString feedUrl;
        QString siteUrl;
    };
    struct Tagging {
        qint64 id;
        qint64 feedId;
        QString name;
    };

    FakeHttpReply entries(const FakeHttpRequest& request) const;
    FakeHttpReply idList(const FakeHttpRequest& request, QSet<qint64>& ids, const QString& key);
    static QJsonObject entryJson(const Entry& e);
    void setMember(QSet<qint64>& set, qint64 id, bool member);

    QByteArray m_authorization;
    qint64 m_nextId = 1000;
    QList<Subscription> m_subscriptions;
    QList<Tagging> m_taggings;
    QList<Entry> m_entries;
    QSet<qint64> m_unread;
    QSet<qint64> m_starred;
};
