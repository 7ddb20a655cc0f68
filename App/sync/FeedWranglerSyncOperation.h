#pragma once

#include "FeedServiceSyncOperation.h"

#include <QHash>

class FeedFolder;
class ManagedObject;
class QVFeedWranglerClient;

// A Feed Wrangler account's sync. Its subscriptions become feeds and its streams folders: a feed
// stream (no search term) holds its feeds, or every feed with "all feeds"; a search stream
// ("smart-stream") lists the stored stories the service matched. Ids come in pages of 1000, items
// by id 100 at a time, read items 100 a page newest first; the stream folders are filled last,
// from the stories this run kept.
class FeedWranglerSyncOperation : public FeedServiceSyncOperation {
public:
    using FeedServiceSyncOperation::FeedServiceSyncOperation;
    QString className() const override { return QStringLiteral("FeedWranglerSyncOperation"); }

    static constexpr int IdsPerPage = 1000;
    static constexpr int ItemsPerPage = 100;
    static constexpr int ItemsPerRequest = 100;
    static inline const QString FeedStreamFolderId = QStringLiteral("feed-folder");
    static inline const QString SearchStreamFolderId = QStringLiteral("smart-stream");

protected:
    QString logPrefix() const override { return QStringLiteral("Feed Wrangler: "); }
    QUrl endpointURL() const override;
    bool syncFoldersAndFeeds() override;
    std::optional<QVariantList> fetchUnreadIds() override { return fetchIdPages(false); }
    std::optional<QVariantList> fetchStarredIds() override { return fetchIdPages(true); }
    int entriesChunkSize() const override { return ItemsPerRequest; }
    std::optional<QVariantList> fetchEntriesWithIds(const QVariantList& ids) override;
    bool fetchReadStories(const QDateTime& since) override;
    bool syncAfterStories() override { return fetchStreamItems(); }
    QString entryId(const QVariantMap& entry) const override;
    QString entryFeedId(const QVariantMap& entry) const override;
    QDateTime entryDate(const QVariantMap& entry) const override;
    bool isValidEntry(const QVariant& entry) const override;
    // A new story takes the item's own read and starred flags: the item may have changed since
    // the id list that brought it.
    bool newStoryArchived(const QVariantMap& entry, bool unread, bool favorited) const override;
    bool newStoryFavorited(const QVariantMap& entry, bool unread, bool favorited) const override;
    void mapEntry(FeedStory* story, const QVariantMap& entry, const QDateTime& date) const override;

private:
    // The account's client (the child context's copy of the account, so a cancel reaches it).
    QVFeedWranglerClient* client();
    bool fetchSubscriptions();
    void processFeeds(const QVariantList& feeds);
    bool fetchListOfStreams();
    // The stream's folder (made when none) of its kind; its title and feeds follow the stream.
    // `feeds`: the account's feeds by service id. In the context's queue.
    void mapStream(const QVariantMap& stream, FeedFolder* folder, const QString& kind,
                   const QHash<QString, ManagedObjectID>& feeds);
    // Every id page of the unread or starred items; none when a page is no list (or on failure,
    // with the error set).
    std::optional<QVariantList> fetchIdPages(bool starred);
    bool fetchStreamItems();
    void setMembers(ManagedObject* folder, const QString& key, const QSet<ManagedObjectID>& wanted);

    QVFeedWranglerClient* m_client = nullptr;
};
