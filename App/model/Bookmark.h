#pragma once

#include "ManagedObject.h"

#include <QDateTime>
#include <QMutex>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

class Account;
class Content;
class Folder;

// One saved article of any account (a read-later item, a bookmark, or through FeedStory a feed item).
// The flag setters keep the item's membership of the account's special folders in step with the
// flags; the tag string becomes Token objects once per save.
class Bookmark : public ManagedObject {
public:
    static inline const QString EntityName = QStringLiteral("Bookmark");

    QString bookmark_id() const { return valueForKey(QStringLiteral("bookmark_id")).toString(); }
    void setBookmark_id(const QString& id) { setValueForKey(id, QStringLiteral("bookmark_id")); }
    QDateTime date_added() const { return valueForKey(QStringLiteral("date_added")).toDateTime(); }
    void setDate_added(const QDateTime& date) { setValueForKey(date, QStringLiteral("date_added")); }
    QDateTime date_updated() const { return valueForKey(QStringLiteral("date_updated")).toDateTime(); }
    void setDate_updated(const QDateTime& date) { setValueForKey(date, QStringLiteral("date_updated")); }
    bool is_archived() const { return valueForKey(QStringLiteral("is_archived")).toBool(); }
    bool is_favorited() const { return valueForKey(QStringLiteral("is_favorited")).toBool(); }
    bool is_shared() const { return valueForKey(QStringLiteral("is_shared")).toBool(); }
    QString tags() const { return valueForKey(QStringLiteral("tags")).toString(); }
    void setTags(const QString& tags) { setValueForKey(tags, QStringLiteral("tags")); }
    QString title() const { return valueForKey(QStringLiteral("title")).toString(); }
    void setTitle(const QString& title) { setValueForKey(title, QStringLiteral("title")); }
    QString url() const { return valueForKey(QStringLiteral("url")).toString(); }
    void setUrl(const QString& url) { setValueForKey(url, QStringLiteral("url")); }
    QString bookmark_hash() const { return valueForKey(QStringLiteral("bookmark_hash")).toString(); }
    void setBookmark_hash(const QString& hash) { setValueForKey(hash, QStringLiteral("bookmark_hash")); }
    double progress() const { return valueForKey(QStringLiteral("progress")).toDouble(); }
    void setProgress(double progress) { setValueForKey(progress, QStringLiteral("progress")); }
    Account* account() const;
    Content* content() const;

    // Read (feeds) or archived: moves the item between the account's special folders.
    void setIs_archived(bool archived);
    // Starred: in or out of the account's starred folder (not for feed services).
    void setIs_favorited(bool favorited);
    // Shared (Pinboard): between the private and shared folders; nothing without both.
    void setIs_shared(bool shared);

    // The article body, kept in Content (made on first write).
    QString html() const;
    QString preview_text() const;
    void setPreview_text(const QString& text);
    static QString previewTextFromHtml(const QString& html);

    // Tags: lower-cased, split on ",", empty parts dropped.
    QStringList tagsArray() const;
    void setTagsArray(const QStringList& tags);
    // False when the tag (in any case) is there already.
    bool addTag(const QString& tag);
    // Brings the tokens of the item (and of the account) in line with its tag string.
    void generateTags();

    bool isInFolder(const Folder* folder) const;
    // In a plain folder other than the starred one.
    bool isInAnyFolder() const;
    void removeFromAllFolder();
    void removeFromAllFolderExcept(const Folder* folder);

    QUrl URL() const;
    QString urlDomain() const;
    ManagedObject* sectionIdentifier() const;
    QDateTime sectionDate() const;
    // The name of the placeholder icon.
    QString faviconName() const { return QStringLiteral("blank_favicon"); }
    bool canDownloadStrippedVersion() const;
    bool canRemoveStrippedVersion() const;
    QVariantMap bookmarkAsDictionary() const;

    bool isLoading() const { return m_isLoading; }
    bool isSelected() const { return m_isSelected; }
    void setIsSelected(bool selected);
    QVariantMap videos() const;
    void setVideos(const QVariantMap& videos);

    QVariant valueForKey(const QString& key) const override;
    bool hasKey(const QString& key) const override;
    bool setValueForKey(const QVariant& value, const QString& key) override;

    void awakeFromInsert() override;
    void awakeFromFetch() override;
    void willSave() override;
    void didSave() override;

private:
    void store(const QString& key, bool value);
    bool isPlainFolder(const ManagedObject* folder) const;

    bool m_isLoading = false;
    bool m_isSelected = false;
    bool m_computedKeywords = false;
    mutable QDateTime m_sectionDate;
    mutable QMutex m_videosMutex;
    QVariantMap m_videos;
};
