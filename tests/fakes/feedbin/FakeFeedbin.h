#pragma once

#include "FakeService.h"

#include <QDateTime>
#include <QList>
#include <QSet>

// Feedbin API version 2 on loopback: HTTP Basic credentials (401 otherwise), subscriptions,
// taggings (the folders), entries in pages of 50 (404 past the last page), and the unread and
// starred id lists.
class FakeFeedbin : public FakeService {
public:
    struct Entry {
        qint64 id = 0;
        qint64 feedId = 0;
        QString title;
        QDateTime createdAt;
    };

    FakeFeedbin(const QString& username, const QString& password);

    qint64 addSubscription(qint64 feedId, const QString& title, const QString& feedUrl);
    qint64 addTagging(qint64 feedId, const QString& name);
    void addEntry(const Entry& entry, bool unread, bool starred);

    // (feed id, folder name) of every tagging.
    QList<QPair<qint64, QString>> taggings() const;
    QList<qint64> subscriptionIds() const;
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
    };
    struct Tagging {
        qint64 id;
        qint64 feedId;
        QString name;
    };

    FakeHttpReply entries(const FakeHttpRequest& request) const;
    FakeHttpReply idList(const FakeHttpRequest& request, QSet<qint64>& ids, const QString& key);

    QByteArray m_authorization;
    qint64 m_nextId = 1000;
    QList<Subscription> m_subscriptions;
    QList<Tagging> m_taggings;
    QList<Entry> m_entries;
    QSet<qint64> m_unread;
    QSet<qint64> m_starred;
};
