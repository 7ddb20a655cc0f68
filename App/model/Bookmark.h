#pragma once

#include "ArticleDownload.h"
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

    // Whether a service's item carries the id its mapper stores ("bookmark_id", "item_id", "hash").
    static bool isValidForInstapaperMapping(const QVariant& item);
    static bool isValidForPocketMapping(const QVariant& item);
    static bool isValidForPinboardMapping(const QVariant& item);
    // One record of the Instapaper list; the sync has placed the item in its folder first.
    void mapFromInstapaperDictionary(const QVariantMap& item);
    // One Pocket item, its special folders included.
    void mapFromPocketDictionary(const QVariantMap& item);
    // One Pinboard post; a post whose "meta" is the stored change marker changes nothing.
    void mapFromPinboardDictionary(const QVariantMap& item);
    // What that mapping stores, by attribute (nil as a null value), with the content's
    // "preview_text"; the folders follow from "is_archived" and "is_shared".
    static QVariantMap valuesFromPinboardDictionary(const QVariantMap& item);

    // Fetches a readable version of the article from the service that suits the account (Instapaper
    // text, Pocket article view, Mercury for Pinboard), stores it and caches its images. Call it on
    // the context's queue; the reply is applied there and the completion runs there once, with the
    // error (a failed Pinboard download keeps the stored article, as the others do), or with a "not
    // supported" error for other accounts. A private context must outlive the download, and its
    // queue must not be held by a worker waiting for it: a sync uses the waiting form below.
    using DownloadCompletion = std::function<void(const Error& error)>;
    void downloadArticle(DownloadCompletion completion);
    // The waiting form, for a worker (never the main thread) reaching the bookmark's context, with or
    // without holding its queue: begin sends the request, end waits for the reply, applies it on the
    // context's queue, waits for the images and gives the error. Begin all, then end each, to run the
    // requests side by side.
    std::shared_ptr<ArticleDownload> beginArticleDownload();
    Error endArticleDownload(const std::shared_ptr<ArticleDownload>& download);
    Error downloadArticleAndWait();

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
    void didTurnIntoFault() override;

private:
    // htmlContent without the YouTube lookups, and whether the account's video step applies.
    QString preparedHtml(bool* lookUpYouTube) const;

    void store(const QString& key, bool value);
    // A mapped text value; a null text stores nil.
    void setMapped(const QString& key, const QString& text);
    void setIsLoading(bool loading);
    // The account's "cacheImages" setting.
    bool cacheImages() const;
    // Starts the download that suits the account (on the context's queue), isLoading set.
    std::shared_ptr<ArticleDownload> startArticleDownload(ArticleDownload::ReplyHandler onReply);
    // Stores what a successful reply brought; false when there was an error.
    bool applyArticleDownload(const ArticleDownload::Outcome& outcome);
    bool isPlainFolder(const ManagedObject* folder) const;
    // Joins or leaves the folder; nothing without one.
    void setInFolder(Folder* folder, bool member);

    bool m_isLoading = false;
    bool m_isSelected = false;
    bool m_computedKeywords = false;
    mutable QDateTime m_sectionDate;
    mutable QDateTime m_sectionDateAdded;
    mutable QMutex m_videosMutex;
    QVariantMap m_videos;
    mutable std::optional<QList<BookmarkImage>> m_images;
};
