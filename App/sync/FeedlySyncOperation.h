#pragma once

#include "FeedServiceSyncOperation.h"

#include <QList>

class FeedFolder;
class QVFeedlyClient;

// The sync of a Feedly account: categories become folders, subscriptions feeds (both keyed by
// their Feedly ids), and the unread, saved and recently read entries stories. Id lists are read to
// their end, following each reply's continuation, so nothing past the first part is taken as read
// or unstarred. The client renews its access token by itself; the account's service stores it.
class FeedlySyncOperation : public FeedServiceSyncOperation {
public:
    using FeedServiceSyncOperation::FeedServiceSyncOperation;
    QString className() const override { return QStringLiteral("FeedlySyncOperation"); }

    // How many ids one entries request carries.
    static constexpr int EntriesChunkSize = 100;

    // A subscription's display title: its "title", else the middle label of its site's host.
    static QString feedTitleFromJson(const QVariantMap& subscription);
    // The subscription id without its leading "feed/" (any case); other ids as they are.
    static QString strippedFeedId(const QString& subscriptionId);
    // The entry's publication time in milliseconds as text: "published", or "crawled" when
    // "published" is "0"; null when the entry has no "published".
    static QString stringValueOfFeedItemPublishedDate(const QVariantMap& entry);

protected:
    QString logPrefix() const override { return QStringLiteral("Feedly: "); }
    QUrl endpointURL() const override;
    bool syncFoldersAndFeeds() override;
    std::optional<QVariantList> fetchUnreadIds() override;
    std::optional<QVariantList> fetchStarredIds() override;
    int entriesChunkSize() const override { return EntriesChunkSize; }
    std::optional<QVariantList> fetchEntriesWithIds(const QVariantList& ids) override;
    bool fetchReadStories(const QDateTime& since) override;
    QString entryFeedId(const QVariantMap& entry) const override;
    QDateTime entryDate(const QVariantMap& entry) const override;
    bool isValidEntry(const QVariant& entry) const override;
    bool deletesDuplicatesPerFeed() const override { return true; }
    void mapEntry(FeedStory* story, const QVariantMap& entry, const QDateTime& date) const override;
    bool fetchUnreadStories() override;
    bool fetchStarredStories() override;

private:
    enum class Pass { Unread, Starred, Read };
    using IdsCall = std::function<QVariant(QVFeedlyClient* client, Error* error, const QString& continuation)>;
    QVFeedlyClient* client();
    // Every part of an id list; none after a failure (logged with `failure`) or a reply whose ids
    // are not a list (no error then).
    std::optional<QVariantList> fetchIds(const IdsCall& call, const QString& failure);
    void processCategories(const QVariantList& categories);
    void deleteObsoleteCategories();
    void processFeeds(const QVariantList& subscriptions);

    Pass m_pass = Pass::Unread;
    QList<FeedFolder*> m_localCategories;
    QList<FeedFolder*> m_currentCategories;
};
