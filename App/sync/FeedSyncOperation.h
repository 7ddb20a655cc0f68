#pragma once

#include "DispatchGroup.h"
#include "ManagedObjectID.h"
#include "SyncOperation.h"

#include <QDateTime>
#include <QMap>
#include <QMutex>
#include <QSemaphore>
#include <QSet>
#include <QUrl>

class Feed;
class RSSFeed;

// The built-in reader's sync: downloads every subscribed feed itself (three at a time, on a pool
// of their own), merges new entries as stories, then deletes old read stories.
class FeedSyncOperation : public SyncOperation {
public:
    using SyncOperation::SyncOperation;
    QString className() const override { return QStringLiteral("FeedSyncOperation"); }

    // The longest silence of one feed download (30 s); tests shorten it.
    static void setFeedTimeout(double seconds);

    // What a download job needs of its feed, as plain values read on the child context's queue.
    struct FeedJob {
        ManagedObjectID objectID;
        QUrl url;
        QString title;
        int index = 0; // place in the sorted feed list
    };

protected:
    void syncMain() override;

    void downloadAllStoriesOfFeed(const FeedJob& job);
    bool isFeedDeletedInParentContext(const ManagedObjectID& feedID);
    bool isKeepIndexChangedToLonger() const { return m_keepIndexChangedToLonger; }
    void deleteObsoleteStoriesForFeed(const FeedJob& job);

private:
    void mergeFeed(const RSSFeed& fetched, Feed* feed);
    void deleteFeedEverywhere(const ManagedObjectID& feedID);
    // Deletes those of the stories that still qualify, on the main context; returns their ids.
    QSet<ManagedObjectID> deleteStoriesStillObsolete(const QList<ManagedObjectID>& candidates);
    void noteFailedFeed(const FeedJob& job, const Error& error);
    // The error of a run in which feeds failed; none when all were updated.
    Error failedFeedsError() const;
    int failedFeedCount() const;

    QDateTime m_keepDate;
    DispatchGroup m_group;
    QSemaphore m_sema{3};
    bool m_initialSync = false;
    bool m_keepIndexChangedToLonger = false;
    int m_fetchedFeeds = 0;
    mutable QMutex m_failuresMutex;
    QMap<int, QString> m_failures; // by feed index: "title: reason"
};
