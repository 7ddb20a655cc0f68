#pragma once

#include "FeedServiceSyncOperation.h"

#include <QList>

class FeedFolder;
class QVFeedbinClient;

// A Feedbin account's sync on the shared road: taggings become folders, subscriptions feeds, and
// entries stories (by their numeric ids as text). Entries come 50 ids a request; read entries 50 a
// page, a page past the last answering 404.
class FeedbinSyncOperation : public FeedServiceSyncOperation {
public:
    using FeedServiceSyncOperation::FeedServiceSyncOperation;
    QString className() const override { return QStringLiteral("FeedbinSyncOperation"); }

    static constexpr int EntriesPerRequest = 50;

protected:
    QString logPrefix() const override { return QStringLiteral("Feedbin: "); }
    QUrl endpointURL() const override;
    bool syncFoldersAndFeeds() override;
    std::optional<QVariantList> fetchUnreadIds() override;
    std::optional<QVariantList> fetchStarredIds() override;
    int entriesChunkSize() const override { return EntriesPerRequest; }
    std::optional<QVariantList> fetchEntriesWithIds(const QVariantList& ids) override;
    bool fetchReadStories(const QDateTime& since) override;
    QString entryFeedId(const QVariantMap& entry) const override;
    QDateTime entryDate(const QVariantMap& entry) const override;
    bool isValidEntry(const QVariant& entry) const override;
    bool deletesDuplicatesPerFeed() const override { return true; }
    void mapEntry(FeedStory* story, const QVariantMap& entry, const QDateTime& date) const override;

private:
    QVFeedbinClient* client();
    // The taggings as folders, by name; every other folder of the account deleted.
    QHash<QString, FeedFolder*> processTags(const QVariantList& taggings);
    void processFeeds(const QVariantList& subscriptions, const QVariantList& taggings,
                      const QHash<QString, FeedFolder*>& folders);
    // An id reply: the list, nothing when it is none, nothing with the error kept on failure.
    std::optional<QVariantList> idReply(const QVariant& reply, const Error& error, const QString& what);

    QVFeedbinClient* m_client = nullptr;
};
