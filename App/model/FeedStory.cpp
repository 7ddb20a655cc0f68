#include "FeedStory.h"

#include "BatchRequest.h"
#include "Clock.h"
#include "Content.h"
#include "DateUtilities.h"
#include "Feed.h"
#include "NetworkLog.h"
#include "RSSEntry.h"
#include "StringHelpers.h"

namespace {

QString idOf(const QVariant& item, const QString& key) {
    return strings::safeStringValue(item.toMap().value(key));
}

bool hasId(const QVariant& item, const QString& key) {
    return item.isValid() && item.metaType().id() == QMetaType::QVariantMap && !idOf(item, key).isEmpty();
}

QVariant textOrNil(const QString& text) {
    return text.isNull() ? QVariant() : QVariant(text);
}

// A value of the key path "a.b" of nested dictionaries.
QVariant nested(const QVariantMap& item, const QString& outer, const QString& inner) {
    return item.value(outer).toMap().value(inner);
}

} // namespace

Feed* FeedStory::feed() const {
    return dynamic_cast<Feed*>(toOne(QStringLiteral("feed")));
}

void FeedStory::setFeed(Feed* feed) {
    Feed* old = this->feed();
    QList<ManagedObject*> leave;
    if (feed) {
        if (old)
            leave = old->feedFolders();
    } else if (old) {
        old->refresh();
    }
    setToOne(QStringLiteral("feed"), feed);
    for (ManagedObject* folder : leave)
        removeFromMany(QStringLiteral("folders"), folder);
    if (feed)
        for (ManagedObject* folder : feed->feedFolders())
            addToMany(QStringLiteral("folders"), folder);
}

void FeedStory::setIs_archived(bool archived) {
    const bool hadValue = ManagedObject::valueForKey(QStringLiteral("is_archived")).isValid();
    Feed* f = feed();
    // Counted before the change: a count rebuilt from this context would already include it.
    qint64 count = 0;
    if (f) {
        f->refresh();
        count = f->bookmarkCount();
    }
    Bookmark::setIs_archived(archived);
    if (!f)
        return;
    if (archived) {
        if (hadValue && count > 0)
            f->setBookmarkCount(count - 1);
    } else {
        f->setBookmarkCount(count + 1);
    }
}

QString FeedStory::faviconName() const {
    Feed* f = feed();
    return f ? f->iconName() : Bookmark::faviconName();
}

ManagedObject* FeedStory::sectionIdentifier() const {
    return toOne(QStringLiteral("feed"));
}

bool FeedStory::isValidForNewsBlurMapping(const QVariant& item) {
    return hasId(item, QStringLiteral("id"));
}

bool FeedStory::isValidForFeverMapping(const QVariant& item) {
    return hasId(item, QStringLiteral("id"));
}

bool FeedStory::isValidForFeedWranglerMapping(const QVariant& item) {
    return hasId(item, QStringLiteral("feed_item_id"));
}

bool FeedStory::isValidForFeedbinMapping(const QVariant& item) {
    return hasId(item, QStringLiteral("id"));
}

bool FeedStory::isValidForFeedlyMapping(const QVariant& item) {
    return hasId(item, QStringLiteral("id"));
}

bool FeedStory::isValidForRSSEntryMapping(const RSSEntry* entry) {
    return entry && !entry->url().isEmpty();
}

QString FeedStory::describeRSSEntry(const RSSEntry& entry) {
    return QStringLiteral("{title = \"%1\"; guid = \"%2\"; url = \"%3\"; date = %4}")
        .arg(entry.title(), entry.uid(), netlog::redactedURLText(entry.url()),
             entry.date().toString(Qt::ISODate));
}

void FeedStory::setDateAddedFrom(const QDateTime& date) {
    const QDateTime now = Clock::now();
    setDate_added(date.isValid() && date > now ? now : date);
}

void FeedStory::setMapped(const QString& key, const QVariant& value) {
    ManagedObject::setValueForKey(textOrNil(strings::safeStringValue(value)), key);
}

void FeedStory::mapIdentity(const QVariantMap& item, const QString& titleKey, const QString& idKey,
                            const QString& hashKey, const QDateTime& date) {
    setMapped(QStringLiteral("title"), item.value(titleKey));
    setMapped(QStringLiteral("bookmark_id"), item.value(idKey));
    setMapped(QStringLiteral("bookmark_hash"), item.value(hashKey));
    setDateAddedFrom(date);
}

void FeedStory::mapLinksAndAuthor(const QVariantMap& item) {
    setMapped(QStringLiteral("url"), item.value(QStringLiteral("url")));
    setMapped(QStringLiteral("permalink"), item.value(QStringLiteral("url")));
    setMapped(QStringLiteral("author"), item.value(QStringLiteral("author")));
}

void FeedStory::setMappedHtml(const QVariant& value) {
    setHtml(strings::safeStringValue(value));
}

void FeedStory::mapFromNewsBlurDictionary(const QVariantMap& item, const QDateTime& date, bool isArchived,
                                          bool isFavorited) {
    mapIdentity(item, QStringLiteral("story_title"), QStringLiteral("id"), QStringLiteral("story_hash"),
                date);
    setMappedHtml(item.value(QStringLiteral("story_content")));
    setMapped(QStringLiteral("url"), item.value(QStringLiteral("story_permalink")));
    setMapped(QStringLiteral("permalink"), item.value(QStringLiteral("permalink")));
    const QVariant authors = item.value(QStringLiteral("story_authors"));
    if (authors.metaType().id() == QMetaType::QString)
        setAuthor(authors.toString());
    setIs_archived(isArchived);
    setIs_favorited(isFavorited);
}

void FeedStory::mapFromFeverDictionary(const QVariantMap& item, const QDateTime& date) {
    mapIdentity(item, QStringLiteral("title"), QStringLiteral("id"), QStringLiteral("id"), date);
    setMappedHtml(item.value(QStringLiteral("html")));
    mapLinksAndAuthor(item);
    setIs_archived(boolValue(item.value(QStringLiteral("is_read"))));
    setIs_favorited(boolValue(item.value(QStringLiteral("is_saved"))));
}

void FeedStory::mapFromFeedWranglerDictionary(const QVariantMap& item, const QDateTime& date) {
    mapIdentity(item, QStringLiteral("title"), QStringLiteral("feed_item_id"), QStringLiteral("feed_item_id"),
                date);
    const QString created = strings::safeStringValue(item.value(QStringLiteral("created_at")));
    if (!created.isEmpty())
        setDate_updated(dates::dateFromEpochDateWithMilliseconds(created));
    setMappedHtml(item.value(QStringLiteral("body")));
    const QVariant url = item.value(QStringLiteral("url"));
    if (url.metaType().id() == QMetaType::QString) {
        setUrl(url.toString());
        setPermalink(url.toString());
    }
    setMapped(QStringLiteral("author"), item.value(QStringLiteral("author")));
    setIs_archived(boolValue(item.value(QStringLiteral("read"))));
    setIs_favorited(boolValue(item.value(QStringLiteral("starred"))));
}

void FeedStory::mapFromFeedbinDictionary(const QVariantMap& item, const QDateTime& date) {
    mapIdentity(item, QStringLiteral("title"), QStringLiteral("id"), QStringLiteral("id"), date);
    const QDateTime created =
        dates::dateFromISO8601String(strings::safeStringValue(item.value(QStringLiteral("created_at"))));
    ManagedObject::setValueForKey(created.isValid() ? QVariant(created) : QVariant(),
                                  QStringLiteral("date_updated"));
    setMappedHtml(item.value(QStringLiteral("content")));
    mapLinksAndAuthor(item);
}

void FeedStory::mapFromFeedlyDictionary(const QVariantMap& item, const QDateTime& date) {
    mapIdentity(item, QStringLiteral("title"), QStringLiteral("id"), QStringLiteral("id"), date);
    const QVariant updated = item.value(QStringLiteral("updated"));
    if (!strings::safeStringValue(updated).isEmpty())
        setDate_updated(dates::dateFromEpochDateWithMilliseconds(updated));
    const QString content =
        strings::safeStringValue(nested(item, QStringLiteral("content"), QStringLiteral("content")));
    const QString summary =
        strings::safeStringValue(nested(item, QStringLiteral("summary"), QStringLiteral("content")));
    if (!content.isEmpty())
        setHtml(content);
    else if (!summary.isEmpty())
        setHtml(summary);
    const QVariant alternate = item.value(QStringLiteral("alternate"));
    if (alternate.metaType().id() == QMetaType::QVariantList) {
        for (const QVariant& link : alternate.toList()) {
            const QVariantMap l = link.toMap();
            const QString href = strings::safeStringValue(l.value(QStringLiteral("href")));
            if (strings::safeStringValue(l.value(QStringLiteral("type"))).toLower() != u"text/html" ||
                href.isNull())
                continue;
            setUrl(href);
            setPermalink(href);
        }
    }
    setMapped(QStringLiteral("author"), item.value(QStringLiteral("author")));
}

QVariantMap FeedStory::valuesFromRSSEntry(const RSSEntry& entry) {
    const QDateTime now = Clock::now();
    const QDateTime date = entry.date().isValid() ? entry.date() : now;
    return {{QStringLiteral("title"), entry.title()},
            {QStringLiteral("bookmark_id"), entry.url()},
            {QStringLiteral("date_added"), date > now ? now : date},
            {QStringLiteral("html"), entry.content().isEmpty() ? entry.summary() : entry.content()},
            {QStringLiteral("url"), entry.url()},
            {QStringLiteral("author"), textOrNil(entry.author())},
            {QStringLiteral("is_archived"), false},
            {QStringLiteral("is_favorited"), false}};
}

void FeedStory::mapFromRSSEntry(const RSSEntry& entry) {
    const QVariantMap values = valuesFromRSSEntry(entry);
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        setValueForKey(it.value(), it.key());
}

ManagedObjectID FeedStory::insertRows(BatchRequest& batch, ManagedObjectContext* context, QVariantMap values,
                                      const RowTarget& target) {
    const ManagedObjectID storyID = BatchRequest::newObjectID(context, EntityName);
    const ManagedObjectID contentID = BatchRequest::newObjectID(context, Content::EntityName);
    // As setHtml stores it for a feed account: the text as is, and its preview.
    const QString html = values.take(QStringLiteral("html")).toString();
    batch.insert(contentID, {{QStringLiteral("html"), textOrNil(html)},
                             {QStringLiteral("preview_text"), previewTextFromHtml(html)},
                             {QStringLiteral("bookmark"), QVariant::fromValue(storyID)}});
    values.insert(QStringLiteral("account"), QVariant::fromValue(target.account));
    values.insert(QStringLiteral("feed"), QVariant::fromValue(target.feed));
    values.insert(QStringLiteral("content"), QVariant::fromValue(contentID));
    batch.insert(storyID, values);
    for (const ManagedObjectID& folder : target.folders)
        batch.relate(storyID, QStringLiteral("folders"), folder);
    return storyID;
}

bool FeedStory::boolValue(const QVariant& value) {
    switch (value.metaType().id()) {
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return value.toLongLong() != 0;
    case QMetaType::Double:
    case QMetaType::Float:
        return value.toDouble() != 0.0;
    case QMetaType::QString: {
        const QString text = value.toString();
        qsizetype i = 0;
        while (i < text.size() && text.at(i).isSpace())
            ++i;
        if (i < text.size() && (text.at(i) == u'+' || text.at(i) == u'-'))
            ++i;
        while (i < text.size() && text.at(i) == u'0')
            ++i;
        if (i >= text.size())
            return false;
        const QChar c = text.at(i);
        return c == u'Y' || c == u'y' || c == u'T' || c == u't' || (c >= u'1' && c <= u'9');
    }
    default:
        return false;
    }
}

QVariant FeedStory::valueForKey(const QString& key) const {
    if (key == QLatin1String("sectionIdentifier"))
        return kvc::wrap(sectionIdentifier());
    if (key == QLatin1String("favicon"))
        return faviconName();
    return Bookmark::valueForKey(key);
}

bool FeedStory::hasKey(const QString& key) const {
    return key == QLatin1String("favicon") || Bookmark::hasKey(key);
}

bool FeedStory::setValueForKey(const QVariant& value, const QString& key) {
    if (key == QLatin1String("feed")) {
        setFeed(dynamic_cast<Feed*>(kvc::object(value)));
        return true;
    }
    return Bookmark::setValueForKey(value, key);
}

QStringList FeedStory::keyPathsForValuesAffectingValueForKey(const QString& key) const {
    if (key == QLatin1String("favicon"))
        return {QStringLiteral("feed.icon")};
    if (key == QLatin1String("sectionIdentifier"))
        return {QStringLiteral("feed")};
    return Bookmark::keyPathsForValuesAffectingValueForKey(key);
}
