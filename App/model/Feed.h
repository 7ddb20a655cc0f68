#pragma once

#include "Error.h"
#include "FeedFolder.h"

#include <QDateTime>
#include <QUrl>
#include <functional>
#include <limits>

class FeedStory;
class RSSFeed;

// A subscription: a leaf of the source list whose bookmarks are its stories. Its stories are listed
// by every feed folder the feed is in; its unread count is read from the account's shared per-feed
// counts and then moved by the stories' read-flag changes, never recounted from the store.
class Feed : public FeedFolder {
public:
    static inline const QString EntityName = QStringLiteral("Feed");
    // Posted (object: the context) when feeds' counts read again from the store after a batch or
    // a save moved at least one of them; the counting is spread over turns of the context's queue,
    // so the notice that started it came before the counts moved.
    static inline const QString CountsRecountedNotification = QStringLiteral("QVFeedCountsRecountedNotification");
    static constexpr qint64 CountNotComputed = std::numeric_limits<qint64>::max();

    ~Feed() override;

    QString feed_link() const { return valueForKey(QStringLiteral("feed_link")).toString(); }
    void setFeed_link(const QString& link) { setValueForKey(link, QStringLiteral("feed_link")); }
    // Set once the user renamed the feed: its title is then theirs, shown as typed, where a title
    // that came with the feed has its markup taken out.
    bool is_renamed() const { return valueForKey(QStringLiteral("is_renamed")).toBool(); }
    void setIs_renamed(bool renamed) { setValueForKey(renamed, QStringLiteral("is_renamed")); }
    QDateTime date_updated() const { return valueForKey(QStringLiteral("date_updated")).toDateTime(); }
    // Ignored unless no date is stored or the new one is more than a second later.
    void setDate_updated(const QDateTime& date);

    QList<ManagedObject*> stories() const { return toMany(QStringLiteral("stories")); }
    QList<ManagedObject*> bookmarks() const { return stories(); }

    // The folders that contain the feed; each change is applied to every story's folders.
    QList<ManagedObject*> feedFolders() const { return toMany(QStringLiteral("feedFolders")); }
    FeedFolder* feedFolder() const;
    void setFeedFolder(FeedFolder* folder);
    void setFeedFolders(const QList<ManagedObject*>& folders);
    void addFeedFoldersObject(FeedFolder* folder);
    void removeFeedFoldersObject(FeedFolder* folder);
    void addFeedFolders(const QList<ManagedObject*>& folders);
    void removeFeedFolders(const QList<ManagedObject*>& folders);

    qint64 entityPos() const override { return 99; }
    QList<ManagedObject*> allFolders() const override { return {}; }
    // Unread stories, from the account's shared counts.
    qint64 bookmarkCount() const override;
    void setBookmarkCount(qint64 count);
    // The count read again from the store, for a feed that is a fault: set and announced when it
    // moved, without reading the feed's row.
    void takeStoredCount(qint64 count);
    // A feed's stories are not in its own bookmarks: its unread count is its bookmarkCount.
    qint64 unreadCount() const override { return bookmarkCount(); }
    // Announces "bookmarkCount" and has the next read take the shared count again.
    void refresh() override;
    bool isBadgeVisible() const override;
    QString badgeValue() const override { return Folder::badgeValue(); }
    // Moves whenever any feed's unread count may have: sums of them kept elsewhere are stale.
    static quint64 countGeneration();
    // Counts these feeds again from what `context` sees, a turn of its queue at a time.
    static void recount(ManagedObjectContext* context, const QSet<ManagedObjectID>& feeds);
    QString iconName() const { return QStringLiteral("defaultFaviconRSS"); }
    QUrl URL() const;
    QString urlDomain() const;

    qint64 accountPos() const;
    FeedFolder* firstFolder() const;
    qint64 folderPos() const;
    qint64 feedPos() const;

    // Asks the account's service to delete the feed.
    void deleteFolder(std::function<void(const Error& error)> completion) override;

    // Inserts a story for each entry newer than the keep date, in order, until the first entry
    // already stored; then calls the handler with no error. Does not save.
    void parseEntriesFromRSSFeed(const RSSFeed& feed, const std::function<void(const Error& error)>& handler);

    // The setting "DaysKeepFeedReadItemsIndex".
    static qint64 daysKeepUnreadItems();
    // Now minus the keep period the setting picks.
    static QDateTime calculateKeepDate();
    static qint64 keepPeriodSeconds(qint64 index);

    QVariant valueForKey(const QString& key) const override;
    bool hasKey(const QString& key) const override;
    bool setValueForKey(const QVariant& value, const QString& key) override;
    QStringList keyPathsForValuesAffectingValueForKey(const QString& key) const override;

    void awakeFromInsert() override;
    void awakeFromFetch() override;
    void didTurnIntoFault() override;
    void prepareForDeletion() override;

protected:
    using FeedFolder::refresh;

private:
    void startCounting();
    void stopCounting();
    void updateStories(const QList<ManagedObject*>& leave, const QList<ManagedObject*>& join);
    static void announceCountTo(const QList<ManagedObject*>& folders, bool prior);

    mutable qint64 m_bookmarkCount = CountNotComputed;
    mutable bool m_needsRefresh = false;
    mutable QString m_urlDomain;
    ManagedObjectContext* m_watchedContext = nullptr;
};
