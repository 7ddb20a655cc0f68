/*
 * Keeps a bookmark's folders, tags, tokens, article text and images in step with its stored
 * attributes. Service items enter through the map functions and downloaded articles through
 * applyArticleDownload; both end in setters that also move folders, create the Content object or
 * drop the parsed image list. Article text is cleaned once in setHtml before storing, and prepared
 * again on each htmlContent call for display. Key-value access is routed to the same setters and
 * getters, so a write by key has the same side effects. Downloads start and are applied on the
 * context's queue, while waiting and network lookups are kept off the main thread.
 */
#include "Bookmark.h"

#include "Account.h"
#include "ArticleDownload.h"
#include "ArticleHtml.h"
#include "BookmarkImageCache.h"
#include "Clock.h"
#include "Content.h"
#include "DateUtilities.h"
#include "Dispatch.h"
#include "EntityKind.h"
#include "FeedStory.h"
#include "Folder.h"
#include "HTMLText.h"
#include "ManagedObjectContext.h"
#include "ManagedObjectModel.h"
#include "QVAccountPreferences.h"
#include "QVDataManager.h"
#include "QVYouTubeClient.h"
#include "Regex.h"
#include "Service.h"
#include "StringHelpers.h"
#include "Token.h"

#include <QMutex>
#include <QSemaphore>
#include <QSet>
#include <QStringDecoder>
#include <QTimeZone>

namespace {

// The order is part of the contract: valueForKey switches on the index in this list, so "html"
// must stay 0 and "htmlContent" 11. A new key goes at the end, together with a new case there.
const QStringList& bookmarkKeys() {
    static const QStringList keys{QStringLiteral("html"),
                                  QStringLiteral("preview_text"),
                                  QStringLiteral("tagsArray"),
                                  QStringLiteral("isLoading"),
                                  QStringLiteral("isSelected"),
                                  QStringLiteral("urlDomain"),
                                  QStringLiteral("sectionIdentifier"),
                                  QStringLiteral("sectionDate"),
                                  QStringLiteral("canDownloadStrippedVersion"),
                                  QStringLiteral("canRemoveStrippedVersion"),
                                  QStringLiteral("videos"),
                                  QStringLiteral("htmlContent")};
    return keys;
}

// The path may be read and set from different threads, so both sides take the mutex first.
struct ImagesDirectory {
    QMutex mutex;
    QString path;
};

ImagesDirectory& imagesDirectorySetting() {
    static ImagesDirectory setting;
    return setting;
}

// The stream type the article view plays.
const QString YouTubeStreamType = QStringLiteral("18");

// The VideoLookup given to replaceYouTubePlaceholders. An empty result leaves that placeholder in
// the text.
std::optional<QVariantMap> lookUpYouTubeVideo(const QString& videoId) {
    return QVYouTubeClient::sharedClient().getVideoInfoForVideoId(videoId, YouTubeStreamType, nullptr);
}

QString textOf(const QVariantMap& item, const QString& key) {
    return strings::safeStringValue(item.value(key));
}

// Anything but a QVariantMap is refused before toMap is tried, and an id that is missing or empty
// counts as no id.
bool hasId(const QVariant& item, const QString& key) {
    return item.typeId() == QMetaType::QVariantMap && !textOf(item.toMap(), key).isEmpty();
}

// Leading white space removed.
QString trimmed(const QString& text) {
    // Returning early keeps a null text null, which setMapped and nilOr tell apart from an empty
    // one.
    if (text.isEmpty())
        return text;
    return regex::stringByReplacingOccurrencesOfRegex(text, QStringLiteral("^\\s*"),
                                                      QString(QLatin1String("")));
}

bool boolOf(const QVariantMap& item, const QString& key) {
    return FeedStory::boolValue(textOf(item, key));
}

QDateTime dateFromSecondsSince1970(const QString& text) {
    return dates::dateFromSecondsSince1970(strings::doubleValue(text));
}

// The last component of the address's path, decoded: "/" for the root, nothing without a path or
// for text that is no address.
QString lastPathComponent(const QString& text) {
    // For the path "/a/b/" the trailing slash is cut and "b" is returned. A path without any slash
    // comes back whole, since lastIndexOf gives -1 and mid then starts at 0.
    const QUrl url(text, QUrl::StrictMode);
    if (text.isEmpty() || !url.isValid())
        return QString();
    QString path = url.path(QUrl::FullyDecoded);
    if (path == u"/")
        return path;
    while (path.endsWith(u'/'))
        path.chop(1);
    return path.mid(path.lastIndexOf(u'/') + 1);
}

// Percent escapes decoded as UTF-8; an address whose escapes do not decode stays as it is.
QString removingPercentEncoding(const QString& text) {
    // A null text would come back from the byte conversion as a non-null one, and the url would
    // then be stored as empty instead of unset.
    if (text.isNull())
        return text;
    const QByteArray bytes = QByteArray::fromPercentEncoding(text.toUtf8());
    // Stateless makes a sequence cut off at the end count as an error at once instead of being
    // held for a next call. So "%C3%A9" decodes to one letter, while a lone "%C3" fails and the
    // address is kept as it was.
    QStringDecoder decode(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = decode(bytes);
    return decode.hasError() ? text : decoded;
}

} // namespace

// Null without an account, so callers test the result before use.
Account* Bookmark::account() const {
    return dynamic_cast<Account*>(toOne(QStringLiteral("account")));
}

Content* Bookmark::content() const {
    return dynamic_cast<Content*>(toOne(QStringLiteral("content")));
}

// Calls the base class by name. Bookmark's own setValueForKey would send "is_archived" back to
// setIs_archived, which calls this method, and the two would never end.
void Bookmark::store(const QString& key, bool value) {
    ManagedObject::setValueForKey(value, key);
}

// Folders failing this test are left alone by removeFromAllFolderExcept and do not count in
// isInAnyFolder.
bool Bookmark::isPlainFolder(const ManagedObject* folder) const {
    return entitykind::isExactly(folder, EntityKind::Folder);
}

// The flag is stored in every case, but folders move only for an account that is not a feed
// service. Folders the account lacks are skipped.
void Bookmark::setIs_archived(bool archived) {
    Account* a = account();
    if (a && !a->isFeedService()) {
        Folder* archive = a->archiveFolder();
        Folder* unread = a->unreadFolder();
        const int type = a->serviceType();
        if (archived) {
            // Service types 2 and 4 lose only the unread folder and keep their other folders. The
            // other types lose every plain folder except the favorites and the archive.
            if (type == 2 || type == 4) {
                if (unread)
                    removeFromMany(QStringLiteral("folders"), unread);
            } else {
                removeFromAllFolderExcept(archive);
            }
            if (archive)
                addToMany(QStringLiteral("folders"), archive);
        } else {
            // Taken out before the test below, so that the archive folder itself cannot count as a
            // user folder in isInAnyFolder.
            if (archive)
                removeFromMany(QStringLiteral("folders"), archive);
            // An Instapaper item in a user folder does not go back to "unread".
            if (!(type == 1 && isInAnyFolder())) {
                if (unread)
                    addToMany(QStringLiteral("folders"), unread);
                else
                    qWarning("Failed to set archived flag: the account has no unread folder");
            }
        }
    }
    store(QStringLiteral("is_archived"), archived);
}

// A feed service or a missing account gets the flag alone; otherwise membership of the favorite
// folder follows it.
void Bookmark::setIs_favorited(bool favorited) {
    store(QStringLiteral("is_favorited"), favorited);
    Account* a = account();
    if (!a || a->isFeedService())
        return;
    setInFolder(a->favoriteFolder(), favorited);
}

// A null folder is ignored, so callers can pass an account's folder without checking that it
// exists.
void Bookmark::setInFolder(Folder* folder, bool member) {
    if (!folder)
        return;
    if (member)
        addToMany(QStringLiteral("folders"), folder);
    else
        removeFromMany(QStringLiteral("folders"), folder);
}

// Private and shared are exclusive: one folder is left as the other is joined. Unless the account
// has both, nothing changes, and the flag is not stored either.
void Bookmark::setIs_shared(bool shared) {
    Account* a = account();
    Folder* privateFolder = a ? a->privateFolder() : nullptr;
    Folder* sharedFolder = a ? a->sharedFolder() : nullptr;
    if (!privateFolder || !sharedFolder)
        return;
    removeFromMany(QStringLiteral("folders"), shared ? privateFolder : sharedFolder);
    addToMany(QStringLiteral("folders"), shared ? sharedFolder : privateFolder);
    store(QStringLiteral("is_shared"), shared);
}

QString Bookmark::html() const {
    Content* c = content();
    return c ? c->html() : QString();
}

QString Bookmark::preview_text() const {
    Content* c = content();
    return c ? c->preview_text() : QString();
}

// The text lives in the Content object, which is created on first use. The bookmark therefore
// announces the change of its own key itself.
void Bookmark::setPreview_text(const QString& text) {
    willChangeValueForKey(QStringLiteral("preview_text"));
    Content* c = content();
    if (!c) {
        c = managedObjectContext()->insertNewObject<Content>(Content::EntityName);
        setToOne(QStringLiteral("content"), c);
    }
    c->setPreview_text(text);
    didChangeValueForKey(QStringLiteral("preview_text"));
}

// Entities are decoded first, so markup that arrived escaped reaches the plain text step as real
// tags.
QString Bookmark::previewTextFromHtml(const QString& html) {
    return html::stringByConvertingHTMLToPlainText(html::stringByDecodingHTMLEntities(html));
}

// A null text means that the article is removed, an empty one that it is there but blank. Pocket
// videos must be set before this call, because the markers are replaced from videos() here and the
// result is what gets stored.
void Bookmark::setHtml(const QString& htmlText) {
    // Has to run before the new value is stored: the files to remove are found by parsing the HTML
    // that is still in place.
    if (htmlText.isNull())
        removeCachedImages();
    QString stored = htmlText;
    Account* a = account();
    const int type = a ? a->serviceType() : -1;
    if (type == 2 && !stored.isNull()) {
        const QVariantMap videos = this->videos();
        if (!videos.isEmpty())
            stored = articlehtml::replacePocketVideoMarkers(stored, videos);
    } else if (type == 1 && !stored.isNull()) {
        stored = articlehtml::instapaperStory(stored);
    }

    // canDownloadStrippedVersion is computed from the html, so its observers are told around the
    // same change. The pairs are nested and must close in reverse order.
    willChangeValueForKey(QStringLiteral("canDownloadStrippedVersion"));
    willChangeValueForKey(QStringLiteral("html"));
    Content* c = content();
    if (!c) {
        c = managedObjectContext()->insertNewObject<Content>(Content::EntityName);
        setToOne(QStringLiteral("content"), c);
    }
    // Null is passed on as an invalid variant to keep "no article" distinct from an empty string.
    c->setValueForKey(stored.isNull() ? QVariant() : QVariant(stored), QStringLiteral("html"));
    didChangeValueForKey(QStringLiteral("html"));
    didChangeValueForKey(QStringLiteral("canDownloadStrippedVersion"));

    willChangeValueForKey(QStringLiteral("images"));
    // The list was parsed from the previous HTML; the next images() call parses the new one.
    m_images.reset();
    didChangeValueForKey(QStringLiteral("images"));

    // For these accounts the preview is derived from the cleaned text, so it replaces a preview
    // set earlier. Other accounts keep theirs.
    if (a && (a->isFeedService() || a->isReadLaterService()))
        setPreview_text(previewTextFromHtml(stored));
}

// Does every display step that needs no network and reports through the flag whether YouTube
// placeholders are left. The caller decides on which thread to resolve those.
QString Bookmark::preparedHtml(bool* lookUpYouTube) const {
    QString out = replaceImagesWithCachedRepresentation(html());
    *lookUpYouTube = false;
    Account* a = account();
    if (!a)
        return out;
    // Only service type 2 with the bookmark in the video folder can set the flag; in other folders
    // its placeholders stay as comments.
    if (a->serviceType() == 2) {
        if (!isInFolder(a->videoFolder()))
            return out;
        *lookUpYouTube = !articlehtml::youTubePlaceholders(out).isEmpty();
        out = articlehtml::replaceVimeoPlaceholders(out);
        out = articlehtml::replaceVideoIdPlaceholders(out);
    }
    if (a->isFeedService())
        out = articlehtml::removeCommentHashNodes(out);
    return out;
}

// On the main thread the text is returned with its YouTube placeholders still in it. Callers there
// that need the players use the overload with a completion.
QString Bookmark::htmlContent() const {
    bool lookUp = false;
    const QString prepared = preparedHtml(&lookUp);
    // The GUI thread never waits on the network.
    if (!lookUp || DispatchQueue::isMainThread())
        return prepared;
    return articlehtml::replaceYouTubePlaceholders(prepared, lookUpYouTubeVideo);
}

// The completion is queued on the main queue even when nothing has to be looked up, so it never
// runs before this call returns on the main thread.
void Bookmark::htmlContent(std::function<void(const QString&)> completion) const {
    bool lookUp = false;
    const QString prepared = preparedHtml(&lookUp);
    if (!lookUp) {
        DispatchQueue::main().async([completion, prepared] { completion(prepared); });
        return;
    }
    // The worker gets the prepared text by value and never touches the bookmark, which may change
    // or go away during the lookups.
    DispatchQueue::global().async([completion, prepared] {
        const QString done = articlehtml::replaceYouTubePlaceholders(prepared, lookUpYouTubeVideo);
        DispatchQueue::main().async([completion, done] { completion(done); });
    });
}

QString Bookmark::replaceImagesWithCachedRepresentation(const QString& htmlText) const {
    if (htmlText.isEmpty())
        return htmlText;
    return articlehtml::replaceImagesWithCachedRepresentation(htmlText, images());
}

// An empty directory brings back the default below the application files directory.
void Bookmark::setImagesDirectory(const QString& directory) {
    QMutexLocker lock(&imagesDirectorySetting().mutex);
    imagesDirectorySetting().path = directory;
}

QString Bookmark::imagesDirectory() {
    {
        // The inner block frees the mutex before the data manager is asked, so no foreign code
        // runs under this lock.
        QMutexLocker lock(&imagesDirectorySetting().mutex);
        if (!imagesDirectorySetting().path.isEmpty())
            return imagesDirectorySetting().path;
    }
    return BookmarkImage::imagesDirectoryIn(QVDataManager::sharedInstance().applicationFilesDirectory());
}

// Parsed on first use and kept until setHtml or didTurnIntoFault drops it. An article without
// images is remembered too, as an empty list, and is not parsed again.
QList<BookmarkImage> Bookmark::images() const {
    if (!m_images)
        parseImages();
    return *m_images;
}

void Bookmark::parseImages() const {
    m_images = BookmarkImageCache(imagesDirectory()).parseImages(html());
}

void Bookmark::removeCachedImages() const {
    BookmarkImageCache::removeCachedImages(images());
}

bool Bookmark::cacheImages() const {
    Account* a = account();
    return a && a->preferences()->valueForKey(QStringLiteral("cacheImages")).toBool();
}

void Bookmark::downloadImages(std::function<void()> completion) const {
    BookmarkImageCache::downloadImages(images(), cacheImages(), std::move(completion));
}

bool Bookmark::isValidForInstapaperMapping(const QVariant& item) {
    return hasId(item, QStringLiteral("bookmark_id"));
}

bool Bookmark::isValidForPocketMapping(const QVariant& item) {
    return hasId(item, QStringLiteral("item_id"));
}

bool Bookmark::isValidForPinboardMapping(const QVariant& item) {
    return hasId(item, QStringLiteral("hash"));
}

// A null text clears the attribute, an empty one is stored. It bypasses the setters with side
// effects, so it suits plain attributes such as "title" or "url" only.
void Bookmark::setMapped(const QString& key, const QString& text) {
    ManagedObject::setValueForKey(text.isNull() ? QVariant() : QVariant(text), key);
}

void Bookmark::mapFromInstapaperDictionary(const QVariantMap& item) {
    const QString title = trimmed(textOf(item, QStringLiteral("title")));
    // A title of nothing but white space counts as missing, and the address takes its place.
    setMapped(QStringLiteral("title"), title.isEmpty() ? textOf(item, QStringLiteral("url")) : title);
    setMapped(QStringLiteral("bookmark_id"), textOf(item, QStringLiteral("bookmark_id")));
    setMapped(QStringLiteral("bookmark_hash"), textOf(item, QStringLiteral("hash")));
    setMapped(QStringLiteral("url"), textOf(item, QStringLiteral("url")));
    setProgress(float(strings::doubleValue(textOf(item, QStringLiteral("progress")))));
    setDate_updated(dateFromSecondsSince1970(textOf(item, QStringLiteral("progress_timestamp"))));
    setDate_added(dateFromSecondsSince1970(textOf(item, QStringLiteral("time"))));
    setIs_favorited(boolOf(item, QStringLiteral("starred")));
    Account* a = account();
    // The archive state is read from the folders, not from the item, so the folders must be in
    // place before mapping. store is used because setIs_archived would move the bookmark.
    store(QStringLiteral("is_archived"), a && isInFolder(a->archiveFolder()));
}

void Bookmark::mapFromPocketDictionary(const QVariantMap& item) {
    setMapped(QStringLiteral("bookmark_id"), textOf(item, QStringLiteral("item_id")));

    const QString resolvedTitle = textOf(item, QStringLiteral("resolved_title"));
    QString title = resolvedTitle.isEmpty() ? trimmed(textOf(item, QStringLiteral("given_title")))
                                            : trimmed(resolvedTitle);
    const QString resolvedUrl = textOf(item, QStringLiteral("resolved_url"));
    const QString url = resolvedUrl.isEmpty() ? textOf(item, QStringLiteral("given_url")) : resolvedUrl;
    // With no title left, an address whose path is "/news/story.html" gives the title
    // "story.html".
    if (title.isEmpty())
        title = lastPathComponent(url);
    setMapped(QStringLiteral("title"), title);

    setDate_added(dateFromSecondsSince1970(textOf(item, QStringLiteral("time_added"))));
    setDate_updated(dateFromSecondsSince1970(textOf(item, QStringLiteral("time_updated"))));
    setMapped(QStringLiteral("url"), url);
    const QVariant tags = item.value(QStringLiteral("tags"));
    // No dictionary, no tags; an empty one stores an empty tag string.
    QString tagText;
    // Only the keys matter, and a QVariantMap holds them sorted, so "b" and "a" are stored as
    // "a,b". The join of no keys can be null, which would clear the attribute, hence the explicit
    // empty string.
    if (tags.typeId() == QMetaType::QVariantMap) {
        tagText = tags.toMap().keys().join(QLatin1Char(','));
        if (tagText.isNull())
            tagText = QString(QLatin1String(""));
    }
    setMapped(QStringLiteral("tags"), tagText);
    setIs_favorited(boolOf(item, QStringLiteral("favorite")));
    setIs_archived(boolOf(item, QStringLiteral("status")));

    // Each call also removes the bookmark from the folder when its test fails. A has_video of "1"
    // or "2" joins the video folder, but only a has_image of exactly "2" joins the image folder.
    if (Account* a = account()) {
        setInFolder(a->articleFolder(), boolOf(item, QStringLiteral("is_article")));
        setInFolder(a->videoFolder(), strings::intValue(textOf(item, QStringLiteral("has_video"))) >= 1);
        setInFolder(a->imageFolder(), strings::intValue(textOf(item, QStringLiteral("has_image"))) == 2);
    }
    // An item without this entry leaves the videos known so far untouched, so a later setHtml can
    // still fill its markers.
    if (item.contains(QStringLiteral("videos")))
        setVideos(item.value(QStringLiteral("videos")).toMap());
}

// Builds the values without touching a bookmark; missing texts and unreadable dates become invalid
// variants. Tags are split at spaces before entities are decoded, so "qt news" gives "qt,news" and
// a space that came from an entity stays inside its tag. A missing "toread" means not archived,
// and a missing "shared" means not shared.
QVariantMap Bookmark::valuesFromPinboardDictionary(const QVariantMap& item) {
    const auto nilOr = [](const QString& text) { return text.isNull() ? QVariant() : QVariant(text); };
    const QString tags = textOf(item, QStringLiteral("tags"));
    const QDateTime time = dates::dateFromISO8601String(textOf(item, QStringLiteral("time")));
    const QString href = textOf(item, QStringLiteral("href"));
    const QString title = trimmed(textOf(item, QStringLiteral("description")));
    return {{QStringLiteral("tags"),
             nilOr(tags.isNull() ? tags
                                 : html::stringByDecodingHTMLEntities(
                                       tags.split(QLatin1Char(' ')).join(QLatin1Char(','))))},
            {QStringLiteral("bookmark_id"), nilOr(textOf(item, QStringLiteral("hash")))},
            {QStringLiteral("date_added"), time.isValid() ? QVariant(time) : QVariant()},
            {QStringLiteral("date_updated"), time.isValid() ? QVariant(time) : QVariant()},
            {QStringLiteral("title"), nilOr(title.isEmpty() ? href : title)},
            {QStringLiteral("url"), nilOr(removingPercentEncoding(href))},
            {QStringLiteral("is_archived"), textOf(item, QStringLiteral("toread")) == u"no"},
            {QStringLiteral("bookmark_hash"), nilOr(textOf(item, QStringLiteral("meta")))},
            {QStringLiteral("preview_text"), nilOr(textOf(item, QStringLiteral("extended")))},
            {QStringLiteral("is_shared"), textOf(item, QStringLiteral("shared")) == u"yes"}};
}

void Bookmark::mapFromPinboardDictionary(const QVariantMap& item) {
    const QString meta = textOf(item, QStringLiteral("meta"));
    const QString storedHash = bookmark_hash();
    // An equal hash means that the item is as it was when last mapped, so all work and change
    // notices are skipped. An empty stored hash never matches, so a new bookmark is always mapped.
    if (!storedHash.isEmpty() && storedHash == meta)
        return;
    const QVariantMap values = valuesFromPinboardDictionary(item);
    for (const char* key : {"tags", "bookmark_id"})
        ManagedObject::setValueForKey(values.value(QLatin1String(key)), QLatin1String(key));
    setDate_added(values.value(QStringLiteral("date_added")).toDateTime());
    setDate_updated(values.value(QStringLiteral("date_updated")).toDateTime());
    for (const char* key : {"title", "url"})
        ManagedObject::setValueForKey(values.value(QLatin1String(key)), QLatin1String(key));
    // This and the calls for preview and sharing go through the setters, as folders and Content
    // have to follow.
    setIs_archived(values.value(QStringLiteral("is_archived")).toBool());
    ManagedObject::setValueForKey(values.value(QStringLiteral("bookmark_hash")),
                                  QStringLiteral("bookmark_hash"));
    setPreview_text(values.value(QStringLiteral("preview_text")).toString());
    // Comes after setIs_archived, which may take the bookmark out of its plain folders; this call
    // puts it back into the private or shared one.
    setIs_shared(values.value(QStringLiteral("is_shared")).toBool());
}

void Bookmark::setIsLoading(bool loading) {
    // Repeated calls send no notices, so the failure paths may clear the flag even when it was
    // never set.
    if (m_isLoading == loading)
        return;
    willChangeValueForKey(QStringLiteral("isLoading"));
    m_isLoading = loading;
    didChangeValueForKey(QStringLiteral("isLoading"));
}

// Reads the account and sets the loading flag, so it belongs on the context's queue. Service types
// other than 1, 2 and 4 get a handle that has already failed, and their flag stays as it was.
// After a real start the caller must clear the flag on every way out.
std::shared_ptr<ArticleDownload> Bookmark::startArticleDownload(ArticleDownload::ReplyHandler onReply) {
    Account* a = account();
    const int type = a ? a->serviceType() : -1;
    if (type != 1 && type != 2 && type != 4) {
        const QString title = QStringLiteral("Failed to download article");
        Service* service = a ? a->serviceObject() : nullptr;
        return ArticleDownload::failed(
            service ? service->unsupportedError(title)
                    : Error::make(Service::ErrorDomain, Service::UnsupportedErrorCode, title,
                                  QStringLiteral("This account cannot download articles.")),
            std::move(onReply));
    }
    setIsLoading(true);
    // Only type 1 passes the account's API client; the others pass null.
    return ArticleDownload::start({type, bookmark_id(), url()}, type == 1 ? a->apiClient() : nullptr,
                                  std::move(onReply));
}

// An error changes nothing and gives false. Parts the outcome does not carry keep their present
// values.
bool Bookmark::applyArticleDownload(const ArticleDownload::Outcome& outcome) {
    if (outcome.error)
        return false;
    // Videos go first, because setHtml looks them up to replace the markers in the new text.
    if (outcome.videos)
        setVideos(*outcome.videos);
    if (outcome.html)
        setHtml(*outcome.html);
    if (outcome.title)
        setTitle(*outcome.title);
    return true;
}

void Bookmark::downloadArticle(DownloadCompletion completion) {
    ManagedObjectContext* context = managedObjectContext();
    const ManagedObjectID id = objectID();
    // The reply is applied on the context's queue, and the completion runs there; the bookmark is
    // looked up again, as it may be gone by then.
    startArticleDownload([context, id, completion](const ArticleDownload::Outcome& outcome) {
        context->perform([context, id, completion, outcome] {
            Error missing;
            auto* bookmark = dynamic_cast<Bookmark*>(context->existingObjectWithID(id, &missing));
            if (!bookmark) {
                // A failed download is reported with its own error even when the bookmark is gone
                // too; the lookup error is used only when the download itself succeeded.
                completion(outcome.error ? outcome.error : missing);
                return;
            }
            if (!bookmark->applyArticleDownload(outcome)) {
                bookmark->setIsLoading(false);
                completion(outcome.error);
                return;
            }
            // The article is already stored here, but the bookmark counts as loading until its
            // images are done.
            bookmark->downloadImages([context, id, completion] {
                context->perform([context, id, completion] {
                    // The bookmark may have gone while the images loaded. Then there is no flag to
                    // clear, but the completion still runs.
                    if (auto* b = dynamic_cast<Bookmark*>(context->objectRegisteredForID(id)))
                        b->setIsLoading(false);
                    completion(Error());
                });
            });
        });
    });
}

namespace {
Error waitingOnMainThreadError() {
    return Error::make(Service::ErrorDomain, 0, QStringLiteral("Failed to download article"),
                       QStringLiteral("An article download cannot be waited for on the main thread."));
}
} // namespace

// First half of the blocking download, for worker threads. No reply handler is given, since
// endArticleDownload collects the outcome; each handle must be passed to it, or the loading flag
// stays set.
std::shared_ptr<ArticleDownload> Bookmark::beginArticleDownload() {
    if (DispatchQueue::isMainThread())
        return ArticleDownload::failed(waitingOnMainThreadError());
    std::shared_ptr<ArticleDownload> download;
    managedObjectContext()->performAndWait([&] { download = startArticleDownload({}); });
    return download;
}

Error Bookmark::endArticleDownload(const std::shared_ptr<ArticleDownload>& download) {
    // The replies arrive on the main queue, which must not wait for them.
    if (DispatchQueue::isMainThread())
        return download && download->isFinished() ? download->outcome().error : waitingOnMainThreadError();
    // No handle means that nothing was started, which counts as success.
    if (!download)
        return Error();
    download->wait();
    const ArticleDownload::Outcome outcome = download->outcome();
    ManagedObjectContext* context = managedObjectContext();
    bool applied = false;
    QList<BookmarkImage> images;
    bool cache = false;
    // Inline when this worker already holds the context's queue: nothing waits behind it.
    context->performAndWait([&] {
        applied = applyArticleDownload(outcome);
        if (!applied) {
            setIsLoading(false);
            return;
        }
        // Copied while on the context's queue, so the image download below can run without holding
        // that queue or reading the bookmark.
        images = this->images();
        cache = cacheImages();
    });
    if (!applied)
        return outcome.error;
    // Shared with the completion, which may still be inside release() when acquire() returns and
    // this function ends.
    auto imagesDone = std::make_shared<QSemaphore>();
    BookmarkImageCache::downloadImages(images, cache, [imagesDone] { imagesDone->release(); });
    imagesDone->acquire();
    context->performAndWait([&] { setIsLoading(false); });
    return Error();
}

// On the main thread it returns an error and starts no download.
Error Bookmark::downloadArticleAndWait() {
    return endArticleDownload(beginArticleDownload());
}

// Tags come back in lower case and without empty entries: "News,,Tech" gives "news" and "tech".
// generateTags relies on this when it compares token titles.
QStringList Bookmark::tagsArray() const {
    const QString t = tags();
    if (t.isNull())
        return {};
    return t.toLower().split(QLatin1Char(','), Qt::SkipEmptyParts);
}

void Bookmark::setTagsArray(const QStringList& tags) {
    setTags(tags.join(QLatin1Char(',')));
}

// Compares without regard to case. The list is written back as tagsArray gave it, so adding "Qt"
// to "News,Tech" stores "news,tech,Qt".
bool Bookmark::addTag(const QString& tag) {
    QStringList list = tagsArray();
    if (list.contains(tag.toLower()))
        return false;
    list.append(tag);
    setTagsArray(list);
    return true;
}

// Brings the bookmark's tokens in line with its tags, reusing the account's tokens and creating
// those it lacks. Does nothing unless the tags changed since the last save.
void Bookmark::generateTags() {
    if (!changedValues().contains(QStringLiteral("tags")))
        return;
    Account* a = account();
    if (!a)
        return;
    const QStringList list = tagsArray();
    const QSet<QString> wanted(list.cbegin(), list.cend());
    QSet<ManagedObject*> kept;
    QSet<QString> keptTitles;
    for (ManagedObject* t : a->toMany(QStringLiteral("tokens"))) {
        const QString title = t->valueForKey(QStringLiteral("title")).toString();
        // A token marked as deleted is not reused; if its title is still wanted, a new one is
        // created below.
        if (!t->isDeleted() && wanted.contains(title)) {
            kept.insert(t);
            keptTitles.insert(title);
        }
    }
    // With the tags "a,b,c" and an account that has only "b", tokens for "a" and "c" are created.
    for (const QString& title : wanted - keptTitles) {
        auto* token = managedObjectContext()->insertNewObject<Token>(Token::EntityName);
        token->setValueForKey(title, QStringLiteral("title"));
        token->setToOne(QStringLiteral("account"), a);
        kept.insert(token);
    }
    const QList<ManagedObject*> current = toMany(QStringLiteral("tokens"));
    const QSet<ManagedObject*> mine(current.cbegin(), current.cend());
    // Only the differences are written. If the bookmark had "b" and "d" and now wants "a", "b" and
    // "c", then "a" and "c" are linked and "d" is unlinked. The unlinked token stays with the
    // account.
    for (ManagedObject* t : kept - mine) {
        addToMany(QStringLiteral("tokens"), t);
        a->addToMany(QStringLiteral("tokens"), t);
    }
    for (ManagedObject* t : mine - kept)
        removeFromMany(QStringLiteral("tokens"), t);
    a->resetUnreadTokens();
}

// Compares object ids, and a null folder gives false, so an account's missing folder can be passed
// directly.
bool Bookmark::isInFolder(const Folder* folder) const {
    return folder && toManyIDs(QStringLiteral("folders")).contains(folder->objectID());
}

// The favorite folder does not count, so a starred item can still be "in no folder" when
// setIs_archived asks.
bool Bookmark::isInAnyFolder() const {
    Account* a = account();
    const Folder* starred = a ? a->favoriteFolder() : nullptr;
    for (ManagedObject* f : toMany(QStringLiteral("folders")))
        if (isPlainFolder(f) && f != starred)
            return true;
    return false;
}

void Bookmark::removeFromAllFolder() {
    removeFromAllFolderExcept(nullptr);
}

// Keeps the favorite folder, the given one and folders that are not plain. A null keep spares
// nothing more.
void Bookmark::removeFromAllFolderExcept(const Folder* keep) {
    Account* a = account();
    const Folder* starred = a ? a->favoriteFolder() : nullptr;
    for (ManagedObject* f : toMany(QStringLiteral("folders")))
        if (isPlainFolder(f) && f != starred && f != keep)
            removeFromMany(QStringLiteral("folders"), f);
}

QUrl Bookmark::URL() const {
    const QString text = url();
    QUrl u(text, QUrl::StrictMode);
    if (u.isValid() && !text.isEmpty())
        return u;
    // Text that strict parsing refuses is percent-encoded, with the delimiters of an address left
    // alone. "%" is among them so that existing escapes are not encoded twice: "a b%20c" becomes
    // "a%20b%20c".
    return QUrl::fromEncoded(QUrl::toPercentEncoding(text, "!#$&'()*+,/:;=?@[]~%"));
}

// Scheme and host only; port, user name and path are left out. Without either part the result is
// null, which valueForKey hands on as an invalid variant.
QString Bookmark::urlDomain() const {
    if (url().isEmpty())
        return QString();
    const QUrl u = QUrl::fromEncoded(QUrl::toPercentEncoding(url(), "!#$&'()*+,/:;=?@[]~%"));
    if (u.scheme().isEmpty() || u.host().isEmpty())
        return QString();
    return QStringLiteral("%1://%2").arg(u.scheme(), u.host());
}

ManagedObject* Bookmark::sectionIdentifier() const {
    return toOne(QStringLiteral("account"));
}

QDateTime Bookmark::sectionDate() const {
    const QDateTime added = date_added();
    // Kept while the date it came from stays; a new date_added (set here, merged from a sync's
    // context or re-read) gives a new bucket.
    if (!m_sectionDate.isValid() || added != m_sectionDateAdded) {
        m_sectionDateAdded = added;
        const QDateTime now = Clock::now();
        // A bookmark without a date is placed as if added now. The passing of time alone does not
        // move a bookmark to another bucket.
        m_sectionDate = dates::dateForRelativeDate(added.isValid() ? added : now, now);
    }
    return m_sectionDate;
}

bool Bookmark::canDownloadStrippedVersion() const {
    Account* a = account();
    return html().isEmpty() && a && a->isBookmarkService();
}

bool Bookmark::canRemoveStrippedVersion() const {
    Account* a = account();
    return !html().isEmpty() && a && a->isBookmarkService();
}

// Covers the attributes of the entity named by EntityName, without relationships and the html.
// Values come through the virtual valueForKey, so computed ones are included where a key has its
// own getter. Without an entity the map is empty.
QVariantMap Bookmark::bookmarkAsDictionary() const {
    QVariantMap out;
    const EntityDescription* e = entity() ? entity()->model()->entity(EntityName) : nullptr;
    if (!e)
        return out;
    for (const auto& p : e->properties())
        if (!p.isRelationship && p.name != QLatin1String("html"))
            out.insert(p.name, valueForKey(p.name));
    return out;
}

// Unlike setIsLoading, this notifies even when the value stays the same.
void Bookmark::setIsSelected(bool selected) {
    willChangeValueForKey(QStringLiteral("isSelected"));
    m_isSelected = selected;
    didChangeValueForKey(QStringLiteral("isSelected"));
}

// Hands out a copy made under the mutex, so a caller can go through it while setVideos replaces
// the map.
QVariantMap Bookmark::videos() const {
    QMutexLocker lock(&m_videosMutex);
    return m_videos;
}

void Bookmark::setVideos(const QVariantMap& videos) {
    QMutexLocker lock(&m_videosMutex);
    m_videos = videos;
}

// The case numbers are positions in bookmarkKeys(); other keys give -1 and go to the base class.
// Null texts become invalid variants, so "not set" survives the trip through key-value access.
QVariant Bookmark::valueForKey(const QString& key) const {
    switch (bookmarkKeys().indexOf(key)) {
    case 0: {
        const QString h = html();
        return h.isNull() ? QVariant() : QVariant(h);
    }
    case 1: {
        const QString p = preview_text();
        return p.isNull() ? QVariant() : QVariant(p);
    }
    case 2:
        // Unset tags give an invalid variant here, while tagsArray() itself gives an empty list.
        return tags().isNull() ? QVariant() : QVariant(tagsArray());
    case 3:
        return m_isLoading;
    case 4:
        return m_isSelected;
    case 5: {
        const QString d = urlDomain();
        return d.isNull() ? QVariant() : QVariant(d);
    }
    case 6:
        return kvc::wrap(sectionIdentifier());
    case 7:
        return sectionDate();
    case 8:
        return canDownloadStrippedVersion();
    case 9:
        return canRemoveStrippedVersion();
    case 10:
        return videos();
    case 11:
        // Off the main thread this can block on YouTube lookups.
        return htmlContent();
    }
    return ManagedObject::valueForKey(key);
}

bool Bookmark::hasKey(const QString& key) const {
    return bookmarkKeys().contains(key) || ManagedObject::hasKey(key);
}

// Sends keys with side effects to their setters, so folders, Content and cached images follow a
// write by key. An invalid or null "html" acts as removal of the article, cached image files
// included. Keys not named here take the base class route and its result.
bool Bookmark::setValueForKey(const QVariant& value, const QString& key) {
    if (key == QLatin1String("is_archived"))
        setIs_archived(value.toBool());
    else if (key == QLatin1String("is_favorited"))
        setIs_favorited(value.toBool());
    else if (key == QLatin1String("is_shared"))
        setIs_shared(value.toBool());
    else if (key == QLatin1String("preview_text"))
        setPreview_text(value.toString());
    else if (key == QLatin1String("html"))
        setHtml(value.isValid() && !value.isNull() ? value.toString() : QString());
    else if (key == QLatin1String("tagsArray"))
        setTagsArray(value.toStringList());
    else if (key == QLatin1String("isSelected"))
        setIsSelected(value.toBool());
    else
        return ManagedObject::setValueForKey(value, key);
    return true;
}

// Observers of the display text are told whenever the stored html changes.
QStringList Bookmark::keyPathsForValuesAffectingValueForKey(const QString& key) const {
    if (key == QLatin1String("htmlContent"))
        return {QStringLiteral("html")};
    return ManagedObject::keyPathsForValuesAffectingValueForKey(key);
}

void Bookmark::awakeFromInsert() {
    ManagedObject::awakeFromInsert();
    m_isLoading = false;
}

// Loading is a state of the running program, so a fetched bookmark starts as not loading.
void Bookmark::awakeFromFetch() {
    ManagedObject::awakeFromFetch();
    m_isLoading = false;
}

void Bookmark::willSave() {
    ManagedObject::willSave();
    // generateTags itself changes the bookmark and its tokens, so it runs once per save: later
    // calls stop here until didSave clears the flag. A deleted bookmark needs no tokens.
    if (isDeleted() || m_computedKeywords)
        return;
    Account* a = account();
    if (a && a->isTagAccount())
        generateTags();
    m_computedKeywords = true;
}

void Bookmark::didSave() {
    m_computedKeywords = false;
    ManagedObject::didSave();
}

void Bookmark::didTurnIntoFault() {
    // The html may differ when the bookmark is read again, so the images parsed from it are
    // dropped as well.
    m_images.reset();
    ManagedObject::didTurnIntoFault();
}
