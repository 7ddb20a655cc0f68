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
};
