#pragma once

#include "BookmarkImage.h"
#include "ManagedObject.h"

#include <QDateTime>
#include <QMutex>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>
#include <functional>
#include <optional>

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
    virtual void setIs_archived(bool archived);
    // Starred: in or out of the account's starred folder (not for feed services).
    void setIs_favorited(bool favorited);
    // Shared (Pinboard): between the private and shared folders; nothing without both.
    void setIs_shared(bool shared);

    // The article body, kept in Content (made on first write).
    QString html() const;
    QString preview_text() const;
    void setPreview_text(const QString& text);
    static QString previewTextFromHtml(const QString& html);
    // Stores the article HTML cleaned for the account's service (Pocket video markers become
    // placeholders, an Instapaper page is cut to its story) and, except for bookmark services, its
    // preview text. A null HTML also deletes the cached images of the old one.
    void setHtml(const QString& html);
    // The HTML to show: cached images from their files, video placeholders as players, feed services'
    // comment-hash nodes gone. The video service is asked only off the GUI thread; there, its
    // placeholders stay as they are.
    QString htmlContent() const;
    // The same, asking the video service on a worker; the completion runs once on the main queue.
    void htmlContent(std::function<void(const QString& html)> completion) const;
    QString replaceImagesWithCachedRepresentation(const QString& html) const;

    // The image cache folder shared by every account (the application's "images" folder unless set).
    static void setImagesDirectory(const QString& directory);
    static QString imagesDirectory();
    // The <img> sources of the HTML, parsed on first use and kept until the HTML changes.
    QList<BookmarkImage> images() const;
    void parseImages() const;
    // Deletes the cache file of every image (a missing file is no failure).
    void removeCachedImages() const;
    // Fetches the images not cached yet when the account's "cacheImages" is on; the completion runs
    // exactly once (see BookmarkImageCache::downloadImages).
    void downloadImages(std::function<void()> completion) const;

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
    QStringList keyPathsForValuesAffectingValueForKey(const QString& key) const override;

    void awakeFromInsert() override;
    void awakeFromFetch() override;
    void willSave() override;
    void didSave() override;
    void prepareForDeletion() override;
    void didTurnIntoFault() override;

private:
    // htmlContent without the YouTube lookups, and whether the account's video step applies.
    QString preparedHtml(bool* lookUpYouTube) const;

    void store(const QString& key, bool value);
    bool isPlainFolder(const ManagedObject* folder) const;

    bool m_isLoading = false;
    bool m_isSelected = false;
    bool m_computedKeywords = false;
    mutable QDateTime m_sectionDate;
    mutable QMutex m_videosMutex;
    QVariantMap m_videos;
    mutable std::optional<QList<BookmarkImage>> m_images;
};
