#pragma once

#include "ManagedObject.h"

#include <QDateTime>

// A change of a bookmark made while the network was unreachable, replayed at the account's next sync.
class OfflineOperation : public ManagedObject {
public:
    static inline const QString EntityName = QStringLiteral("OfflineOperation");

    QString bookmark_id() const { return valueForKey(QStringLiteral("bookmark_id")).toString(); }
    void setBookmark_id(const QString& id) { setValueForKey(id, QStringLiteral("bookmark_id")); }
    QString feed_id() const { return valueForKey(QStringLiteral("feed_id")).toString(); }
    void setFeed_id(const QString& id) { setValueForKey(id, QStringLiteral("feed_id")); }
    // 1 star, 2 unstar, 3 read, 4 unread, 99 delete.
    int type() const { return valueForKey(QStringLiteral("type")).toInt(); }
    void setType(int type) { setValueForKey(qint64(type), QStringLiteral("type")); }
    QDateTime created_at() const { return valueForKey(QStringLiteral("created_at")).toDateTime(); }
    void setCreated_at(const QDateTime& date) { setValueForKey(date, QStringLiteral("created_at")); }
    // The syncs at which the service answered it with an error it did not say was a refusal, and
    // when the first of them was (see OfflineOperationQueue).
    int failed_syncs() const { return valueForKey(QStringLiteral("failed_syncs")).toInt(); }
    void setFailed_syncs(int count) { setValueForKey(qint64(count), QStringLiteral("failed_syncs")); }
    QDateTime first_failed_at() const { return valueForKey(QStringLiteral("first_failed_at")).toDateTime(); }
    void setFirst_failed_at(const QDateTime& date) {
        setValueForKey(date, QStringLiteral("first_failed_at"));
    }
};
