#pragma once

#include "FeedServiceSyncOperation.h"

#include <QHash>
#include <QSet>

class FeedFolder;
class QVFeverClient;

// A Fever account's sync on the shared road. The server may be asked to refresh its feeds first
// (cancelling the sync ends that wait); groups become folders (by group id), feeds feeds (a spark
// only in "Sparks", and only when the account syncs sparks); unread and saved ids come as comma
// text, items 50 ids a request. Instead of a read window the run walks every item above the
// since_id where the last complete walk ended, 50 a reply, and keeps that id for the next run.
class FeverSyncOperation : public FeedServiceSyncOperation {
public:
    using FeedServiceSyncOperation::FeedServiceSyncOperation;
    QString className() const override { return QStringLiteral("FeverSyncOperation"); }

    static constexpr int ItemsPerRequest = 50;
    static inline const QString SparksFolderId = QStringLiteral("sparks");
    static inline const QString HotFolderId = QStringLiteral("hot");
    // The account preference holding the since_id the last complete walk reached.
    static inline const QString SinceIdKey = QStringLiteral("feverSinceId");

protected:
    QString logPrefix() const override { return QStringLiteral("Fever: "); }
    QUrl endpointURL() const override;
    bool prepare() override;
    bool syncFoldersAndFeeds() override;
    std::optional<QVariantList> fetchUnreadIds() override;
    std::optional<QVariantList> fetchStarredIds() override;
    int entriesChunkSize() const override { return ItemsPerRequest; }
    std::optional<QVariantList> fetchEntriesWithIds(const QVariantList& ids) override;
    bool fetchReadStories(const QDateTime& since) override;
    QString entryFeedId(const QVariantMap& entry) const override;
    QDateTime entryDate(const QVariantMap& entry) const override;
    bool isValidEntry(const QVariant& entry) const override;
    // Unread items do not wait for the folders: a server whose groups or feeds fail still shows
    // what is new.
    bool unreadAfterFailedFolders() const override { return true; }
    // A new story takes the item's own read and starred flags: the item may have changed since
    // the id list that brought it.
    bool newStoryArchived(const QVariantMap& entry, bool unread, bool favorited) const override;
    bool newStoryFavorited(const QVariantMap& entry, bool unread, bool favorited) const override;
    // So does a stored one: the walk brings every newer item back with its state now.
    std::optional<bool> storedStoryArchived(const QVariantMap& entry) const override;
    std::optional<bool> storedStoryFavorited(const QVariantMap& entry) const override;
    void mapEntry(FeedStory* story, const QVariantMap& entry, const QDateTime& date) const override;

private:
    // The child context's account's client (its queue is the one a cancel empties).
    QVFeverClient* client();
    // A comma-text id reply: the ids without empty ones; nothing when the key is missing; nothing
    // with the error kept on failure.
    std::optional<QVariantList> idText(const QVariant& reply, const Error& error, const QString& key,
                                       const QString& what);
    QList<FeedFolder*> processFolders(const QVariantList& groups);
    // What feeds_groups says: the groups of each feed, and the groups whose feed ids could not be
    // read (no feed leaves those).
    struct GroupMembers {
        QHash<QString, QStringList> groupsOfFeed;
        QSet<QString> partialGroups;
    };
    GroupMembers groupMembers(const QVariantList& feedsGroups) const;
    void processFeeds(const QVariantList& feeds, const GroupMembers& members,
                      const QList<FeedFolder*>& obsoleteFolders);
    // One row read from the store, never the stories as objects.
    bool hasStoredStories(const ManagedObjectID& accountID);
    QVariant originalPreference(const QString& key) const;
    void setOriginalPreference(const QString& key, const QVariant& value);

    QVFeverClient* m_client = nullptr;
    bool m_syncSparks = false;
};
