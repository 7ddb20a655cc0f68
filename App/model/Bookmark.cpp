#include "Bookmark.h"

#include "Account.h"
#include "ArticleHtml.h"
#include "BookmarkImageCache.h"
#include "Clock.h"
#include "Content.h"
#include "DateUtilities.h"
#include "Dispatch.h"
#include "EntityKind.h"
#include "Folder.h"
#include "HTMLText.h"
#include "ManagedObjectContext.h"
#include "ManagedObjectModel.h"
#include "QVAccountPreferences.h"
#include "QVDataManager.h"
#include "QVYouTubeClient.h"
#include "Token.h"

#include <QMutex>
#include <QSet>

namespace {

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

std::optional<QVariantMap> lookUpYouTubeVideo(const QString& videoId) {
    return QVYouTubeClient::sharedClient().getVideoInfoForVideoId(videoId, YouTubeStreamType, nullptr);
}

} // namespace

Account* Bookmark::account() const {
    return dynamic_cast<Account*>(toOne(QStringLiteral("account")));
}

Content* Bookmark::content() const {
    return dynamic_cast<Content*>(toOne(QStringLiteral("content")));
}

void Bookmark::store(const QString& key, bool value) {
    ManagedObject::setValueForKey(value, key);
}

bool Bookmark::isPlainFolder(const ManagedObject* folder) const {
    return entitykind::isExactly(folder, EntityKind::Folder);
}

void Bookmark::setIs_archived(bool archived) {
    Account* a = account();
    if (a && !a->isFeedService()) {
        Folder* archive = a->archiveFolder();
        Folder* unread = a->unreadFolder();
        const int type = a->serviceType();
        if (archived) {
            if (type == 2 || type == 4) {
                if (unread)
                    removeFromMany(QStringLiteral("folders"), unread);
            } else {
                removeFromAllFolderExcept(archive);
            }
            if (archive)
                addToMany(QStringLiteral("folders"), archive);
        } else {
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

void Bookmark::setIs_favorited(bool favorited) {
    store(QStringLiteral("is_favorited"), favorited);
    Account* a = account();
    if (!a || a->isFeedService())
        return;
    Folder* starred = a->favoriteFolder();
    if (!starred)
        return;
    if (favorited)
        addToMany(QStringLiteral("folders"), starred);
    else
        removeFromMany(QStringLiteral("folders"), starred);
}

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

QString Bookmark::previewTextFromHtml(const QString& html) {
    return html::stringByConvertingHTMLToPlainText(html::stringByDecodingHTMLEntities(html));
}

void Bookmark::setHtml(const QString& htmlText) {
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

    willChangeValueForKey(QStringLiteral("canDownloadStrippedVersion"));
    willChangeValueForKey(QStringLiteral("html"));
    Content* c = content();
    if (!c) {
        c = managedObjectContext()->insertNewObject<Content>(Content::EntityName);
        setToOne(QStringLiteral("content"), c);
    }
    c->setValueForKey(stored.isNull() ? QVariant() : QVariant(stored), QStringLiteral("html"));
    didChangeValueForKey(QStringLiteral("html"));
    didChangeValueForKey(QStringLiteral("canDownloadStrippedVersion"));

    willChangeValueForKey(QStringLiteral("images"));
    m_images.reset();
    didChangeValueForKey(QStringLiteral("images"));

    if (a && (a->isFeedService() || a->isReadLaterService()))
        setPreview_text(previewTextFromHtml(stored));
}

QString Bookmark::preparedHtml(bool* lookUpYouTube) const {
    QString out = replaceImagesWithCachedRepresentation(html());
    *lookUpYouTube = false;
    Account* a = account();
    if (!a)
        return out;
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

QString Bookmark::htmlContent() const {
    bool lookUp = false;
    const QString prepared = preparedHtml(&lookUp);
    // The GUI thread never waits on the network.
    if (!lookUp || DispatchQueue::isMainThread())
        return prepared;
    return articlehtml::replaceYouTubePlaceholders(prepared, lookUpYouTubeVideo);
}

void Bookmark::htmlContent(std::function<void(const QString&)> completion) const {
    bool lookUp = false;
    const QString prepared = preparedHtml(&lookUp);
    if (!lookUp) {
        DispatchQueue::main().async([completion, prepared] { completion(prepared); });
        return;
    }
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

void Bookmark::setImagesDirectory(const QString& directory) {
    QMutexLocker lock(&imagesDirectorySetting().mutex);
    imagesDirectorySetting().path = directory;
}

QString Bookmark::imagesDirectory() {
    {
        QMutexLocker lock(&imagesDirectorySetting().mutex);
        if (!imagesDirectorySetting().path.isEmpty())
            return imagesDirectorySetting().path;
    }
    return BookmarkImage::imagesDirectoryIn(QVDataManager::sharedInstance().applicationFilesDirectory());
}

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

void Bookmark::downloadImages(std::function<void()> completion) const {
    Account* a = account();
    const bool cacheImages = a && a->preferences()->valueForKey(QStringLiteral("cacheImages")).toBool();
    BookmarkImageCache::downloadImages(images(), cacheImages, std::move(completion));
}

QStringList Bookmark::tagsArray() const {
    const QString t = tags();
    if (t.isNull())
        return {};
    return t.toLower().split(QLatin1Char(','), Qt::SkipEmptyParts);
}

void Bookmark::setTagsArray(const QStringList& tags) {
    setTags(tags.join(QLatin1Char(',')));
}

bool Bookmark::addTag(const QString& tag) {
    QStringList list = tagsArray();
    if (list.contains(tag.toLower()))
        return false;
    list.append(tag);
    setTagsArray(list);
    return true;
}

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
        if (!t->isDeleted() && wanted.contains(title)) {
            kept.insert(t);
            keptTitles.insert(title);
        }
    }
    for (const QString& title : wanted - keptTitles) {
        auto* token = managedObjectContext()->insertNewObject<Token>(Token::EntityName);
        token->setValueForKey(title, QStringLiteral("title"));
        token->setToOne(QStringLiteral("account"), a);
        kept.insert(token);
    }
    const QList<ManagedObject*> current = toMany(QStringLiteral("tokens"));
    const QSet<ManagedObject*> mine(current.cbegin(), current.cend());
    for (ManagedObject* t : kept - mine) {
        addToMany(QStringLiteral("tokens"), t);
        a->addToMany(QStringLiteral("tokens"), t);
    }
    for (ManagedObject* t : mine - kept)
        removeFromMany(QStringLiteral("tokens"), t);
    a->resetUnreadTokens();
}

bool Bookmark::isInFolder(const Folder* folder) const {
    return folder && toManyIDs(QStringLiteral("folders")).contains(folder->objectID());
}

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
    return QUrl::fromEncoded(QUrl::toPercentEncoding(text, "!#$&'()*+,/:;=?@[]~%"));
}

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
    if (!m_sectionDate.isValid()) {
        const QDateTime added = date_added();
        const QDateTime now = Clock::now();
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

void Bookmark::setIsSelected(bool selected) {
    willChangeValueForKey(QStringLiteral("isSelected"));
    m_isSelected = selected;
    didChangeValueForKey(QStringLiteral("isSelected"));
}

QVariantMap Bookmark::videos() const {
    QMutexLocker lock(&m_videosMutex);
    return m_videos;
}

void Bookmark::setVideos(const QVariantMap& videos) {
    QMutexLocker lock(&m_videosMutex);
    m_videos = videos;
}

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
        return htmlContent();
    }
    return ManagedObject::valueForKey(key);
}

bool Bookmark::hasKey(const QString& key) const {
    return bookmarkKeys().contains(key) || ManagedObject::hasKey(key);
}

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

QStringList Bookmark::keyPathsForValuesAffectingValueForKey(const QString& key) const {
    if (key == QLatin1String("htmlContent"))
        return {QStringLiteral("html")};
    return ManagedObject::keyPathsForValuesAffectingValueForKey(key);
}

void Bookmark::awakeFromInsert() {
    ManagedObject::awakeFromInsert();
    m_isLoading = false;
}

void Bookmark::awakeFromFetch() {
    ManagedObject::awakeFromFetch();
    m_isLoading = false;
}

void Bookmark::willSave() {
    ManagedObject::willSave();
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

void Bookmark::prepareForDeletion() {
    ManagedObject::prepareForDeletion();
    removeCachedImages();
}

void Bookmark::didTurnIntoFault() {
    m_images.reset();
    ManagedObject::didTurnIntoFault();
}
