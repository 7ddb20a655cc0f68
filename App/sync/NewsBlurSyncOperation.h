#pragma once

#include "FeedServiceSyncOperation.h"

class QVNewsBlurClient;

// A NewsBlur account's sync on the shared road. NewsBlur knows stories by their hash: the unread and
// starred passes take hash lists, stories come 50 hashes a request and are matched to stored ones by
// `bookmark_hash`. Folders come flat (nested ones as "A - B" titles, the top level under " "), a
// feed may sit in several. Read stories are paged newest first back to the later of the keep date
// and a week ago. The run signs in once, before the offline replay, on the client it then reads with.
class NewsBlurSyncOperation : public FeedServiceSyncOperation {
public:
    using FeedServiceSyncOperation::FeedServiceSyncOperation;
    QString className() const override { return QStringLiteral("NewsBlurSyncOperation"); }

    static constexpr int HashesPerRequest = 50;

    // Story dates: "yyyy-MM-dd HH:mm:ss" in GMT; invalid when the text is not one.
    static QDateTime storyDate(const QVariant& text);

protected:
    QString logPrefix() const override { return QStringLiteral("NewsBlur: "); }
    QUrl endpointURL() const override;
    bool prepare() override;
    QString storedIdKey() const override { return QStringLiteral("bookmark_hash"); }
    bool syncFoldersAndFeeds() override;
    std::optional<QVariantList> fetchUnreadIds() override;
    std::optional<QVariantList> fetchStarredIds() override;
    int entriesChunkSize() const override { return HashesPerRequest; }
    std::optional<QVariantList> fetchEntriesWithIds(const QVariantList& ids) override;
    bool fetchReadStories(const QDateTime& since) override;
    QString entryId(const QVariantMap& entry) const override;
    QString entryFeedId(const QVariantMap& entry) const override;
    QDateTime entryDate(const QVariantMap& entry) const override;
    bool isValidEntry(const QVariant& entry) const override;
    bool deletesDuplicatesPerFeed() const override { return true; }
    bool newStoryArchived(const QVariantMap& entry, bool unread, bool favorited) const override;
    void mapEntry(FeedStory* story, const QVariantMap& entry, const QDateTime& date) const override;

private:
    QVNewsBlurClient* client();
    // Merges one batch of read stories; true when the walk met a story at or before the till date
    // or a stored one the service holds read and unstarred: the pages after it are known.
    bool mergeReadBatch(const QVariantList& batch, const QDateTime& tillDate);

    QVNewsBlurClient* m_client = nullptr;
};
