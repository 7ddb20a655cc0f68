#pragma once

#include "FeedFolder.h"

#include <QDateTime>

// A subscription. Its stories, unread count and merge come with the feed logic; for now it answers
// its stored values and its place in the source list.
class Feed : public FeedFolder {
public:
    static inline const QString EntityName = QStringLiteral("Feed");

    QString feed_link() const { return valueForKey(QStringLiteral("feed_link")).toString(); }
    void setFeed_link(const QString& link) { setValueForKey(link, QStringLiteral("feed_link")); }
    QDateTime date_updated() const { return valueForKey(QStringLiteral("date_updated")).toDateTime(); }
    void setDate_updated(const QDateTime& date) { setValueForKey(date, QStringLiteral("date_updated")); }

    qint64 entityPos() const override { return 99; }
    QList<ManagedObject*> allFolders() const override { return {}; }

protected:
    // Never a smart stream: nothing in the context's changes moves its badge here.
    bool watchesContext() const override { return false; }
};
