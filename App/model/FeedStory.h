#pragma once

#include "Bookmark.h"
#include "ManagedObjectID.h"

#include <QDateTime>
#include <QVariant>

class BatchRequest;
class Feed;
class ManagedObjectContext;
class RSSEntry;

// A feed item of the built-in reader or of a feed service. Keeps its feed's unread count in step
// when its read flag changes, lists itself in its feed's folders, and fills itself from each
// service's item dictionary or a parsed feed entry.
class FeedStory : public Bookmark {
public:
    static inline const QString EntityName = QStringLiteral("FeedStory");

    QString author() const { return valueForKey(QStringLiteral("author")).toString(); }
    void setAuthor(const QString& author) { setValueForKey(author, QStringLiteral("author")); }
    QString permalink() const { return valueForKey(QStringLiteral("permalink")).toString(); }
    void setPermalink(const QString& link) { setValueForKey(link, QStringLiteral("permalink")); }
    Feed* feed() const;
    // Leaves the old feed's folders and joins the new feed's.
    void setFeed(Feed* feed);

    // Stores the flag, then moves the feed's unread count by one (callers set it only on a change).
    void setIs_archived(bool archived) override;

    // The feed's icon name; the section is the feed.
    QString faviconName() const;
    ManagedObject* sectionIdentifier() const;

    // Whether an item carries the id the service's mapper stores.
    static bool isValidForNewsBlurMapping(const QVariant& item);
    static bool isValidForFeverMapping(const QVariant& item);
    static bool isValidForFeedWranglerMapping(const QVariant& item);
    static bool isValidForFeedbinMapping(const QVariant& item);
    static bool isValidForFeedlyMapping(const QVariant& item);
    static bool isValidForRSSEntryMapping(const RSSEntry* entry);
    // The entry for the debug log: title, guid, address (credentials masked) and date.
    static QString describeRSSEntry(const RSSEntry& entry);

    // `date` is the item's date as the caller parsed it; a future date is stored as now.
    void mapFromNewsBlurDictionary(const QVariantMap& item, const QDateTime& date, bool isArchived,
                                   bool isFavorited);
    void mapFromFeverDictionary(const QVariantMap& item, const QDateTime& date);
    void mapFromFeedWranglerDictionary(const QVariantMap& item, const QDateTime& date);
    void mapFromFeedbinDictionary(const QVariantMap& item, const QDateTime& date);
    void mapFromFeedlyDictionary(const QVariantMap& item, const QDateTime& date);
    void mapFromRSSEntry(const RSSEntry& entry);

    // What a parsed entry gives a new story, by property name; "html" is the article body, which
    // the content row holds. mapFromRSSEntry applies these to an object.
    static QVariantMap valuesFromRSSEntry(const RSSEntry& entry);
    // Where the rows of a new story of a built-in feed go.
    struct RowTarget {
        ManagedObjectID account, feed;
        QList<ManagedObjectID> folders; // the feed's folders, which list its stories
    };
    // Adds the rows of a new story to the batch, without objects: the story with `values` (as
    // valuesFromRSSEntry gives them, flags possibly changed) in the account, the feed and the feed's
    // folders, and its content row with the HTML and its preview text, as a feed account stores
    // them. Returns the story's id.
    static ManagedObjectID insertRows(BatchRequest& batch, ManagedObjectContext* context, QVariantMap values,
                                      const RowTarget& target);

    // The platform's truth of a number or text: a non-zero number; a text that begins, after blanks,
    // a sign and zeros, with Y, y, T, t or a digit 1-9.
    static bool boolValue(const QVariant& value);

    QVariant valueForKey(const QString& key) const override;
    bool hasKey(const QString& key) const override;
    bool setValueForKey(const QVariant& value, const QString& key) override;
    QStringList keyPathsForValuesAffectingValueForKey(const QString& key) const override;

private:
    void setDateAddedFrom(const QDateTime& date);
    // A mapped string value; a value that is not text (or a number) stores nil.
    void setMapped(const QString& key, const QVariant& value);
    void setMappedHtml(const QVariant& value);
    // Title, id, change marker and date added, as every service mapper begins.
    void mapIdentity(const QVariantMap& item, const QString& titleKey, const QString& idKey,
                     const QString& hashKey, const QDateTime& date);
    // "url" as url and permalink, and "author".
    void mapLinksAndAuthor(const QVariantMap& item);
};
