/*
 * Brings an Instapaper account's folders and bookmarks into the store. syncMain matches the folder
 * list first, then goes through the folders one by one, telling the service what each already has
 * and applying the additions and deletions it answers with, and at last deletes bookmarks left in
 * no folder. The context is replaced after each folder, so folders pass between steps as ids and
 * not as pointers. A failure in one folder leaves the others to sync, while a failed folder list
 * ends the run before the final clean-up.
 */
#include "InstapaperSyncOperation.h"

#include "Account.h"
#include "Bookmark.h"
#include "Clock.h"
#include "EntityKind.h"
#include "Folder.h"
#include "ManagedObjectContext.h"
#include "QVDebug.h"
#include "QVInstapaperClient.h"
#include "StringHelpers.h"
#include "SyncReplies.h"

#include <QJsonDocument>
#include <QSet>
#include <algorithm>

namespace {

// The service's ids for the built-in folders, the same ones
// InstapaperService::createDefaultFolders gives them.
const QString Unread = QStringLiteral("unread");
const QString Starred = QStringLiteral("starred");
const QString Archive = QStringLiteral("archive");

// A record that is no map has an empty type, which syncFolders counts as unreadable.
QString recordType(const QVariant& record) {
    return record.toMap().value(QStringLiteral("type")).toString();
}

} // namespace

void InstapaperSyncOperation::syncMain() {
    if (!startServiceSync(QVInstapaperClient::baseURLSetting()))
        return;
    moc()->performAndWait([&] {
        // An account that has never finished a sync gets a full one: no "have" text is sent, and
        // the text of each listed bookmark is downloaded even if one is stored.
        if (!account()->last_sync().isValid())
            setIsForced(true);
    });
    if (checkIsCancelled() || !syncFolders()) {
        completeOperation();
        return;
    }
    QList<ManagedObjectID> folders;
    moc()->performAndWait([&] {
        for (Folder* folder : foldersInSyncOrder())
            folders.append(folder->objectID());
    });
    for (const ManagedObjectID& id : std::as_const(folders)) {
        Folder* folder = nullptr;
        // Fetched again by id, since a pointer from before the context was replaced would be of no
        // use. A folder that no longer exists gives null and is passed over.
        moc()->performAndWait([&] { folder = dynamic_cast<Folder*>(moc()->existingObjectWithID(id)); });
        if (folder)
            syncInstapaperBookmarksInFolder(folder);
        if (checkIsCancelled()) {
            completeOperation();
            return;
        }
        // Each folder in a fresh context: the one before goes with the bookmarks it loaded.
        if (!setupManagedObjectContext()) {
            completeOperation();
            return;
        }
    }
    // Reached only after the whole folder list, when each bookmark has had its chance to be
    // placed. It also sets last_sync, so a first sync that is cancelled in the loop is a full one
    // again next time.
    deleteObsoleteBookmarks();
    completeOperation();
}

// Asked for anew in each step instead of being kept, because syncMain replaces the context whose
// account holds the client. An error set earlier is not overwritten, and null tells the caller to
// stop.
QVInstapaperClient* InstapaperSyncOperation::client(const QString& failure) {
    QVInstapaperClient* client = nullptr;
    moc()->performAndWait([&] { client = dynamic_cast<QVInstapaperClient*>(account()->apiClient()); });
    if (!client && !hasError())
        setError(Error::make(QStringLiteral("com.corvalen.Skimlark"), 100, failure,
                             QStringLiteral("The account's credentials could not be read.")));
    return client;
}

bool InstapaperSyncOperation::syncFolders() {
    QVInstapaperClient* client = this->client(QStringLiteral("Instapaper: Failed to get folders"));
    if (!client)
        return false;
    Error error;
    const std::optional<QVariantList> records = client->getFolderList(&error);
    if (!records) {
        setError(error);
        return false;
    }
    const syncreplies::ReadableItems readable =
        syncreplies::readableItems(*records, [](const QVariant& record) {
            // Only a folder record needs an id. A record of another type is readable as it is and
            // skipped later, so it does not count as a gap; one without a type does.
            const QString type = recordType(record);
            return type == u"folder" ? syncreplies::isObjectWithId(record, QStringLiteral("folder_id"))
                                     : !type.isEmpty();
        });
    if (readable.isUnreadable()) {
        setError(Error::make(QStringLiteral("com.corvalen.Skimlark"), 100,
                             QStringLiteral("Instapaper: Failed to get folders"),
                             QStringLiteral("The service's list holds folders that cannot be read.")));
        return false;
    }
    if (!readable.isWhole())
        qWarning("Instapaper: skipped folders that cannot be read: %lld", qint64(readable.skipped));
    moc()->performAndWait([&] {
        // The built-in ids count as seen from the start, so their folders survive the deletion
        // below although the loop never adds them.
        QSet<QString> seen{Unread, Starred, Archive};
        QVDebug::logDebugMessage(QStringLiteral("Instapaper: processing folders..."));
        for (const QVariant& record : readable.items) {
            if (recordType(record) != u"folder")
                continue;
            const QVariantMap values = record.toMap();
            const QString id = strings::safeStringValue(values.value(QStringLiteral("folder_id")));
            if (id.isEmpty())
                continue;
            seen.insert(id);
            // Matched by id and updated in place, so a folder renamed or moved on the service
            // keeps its bookmarks here.
            Folder* folder = account()->findFolderWithId(id);
            if (!folder) {
                folder = moc()->insertNewObject<Folder>(Folder::EntityName);
                account()->addToMany(QStringLiteral("folders"), folder);
            }
            folder->setFolder_id(id);
            folder->setTitle(values.value(QStringLiteral("title")).toString());
            folder->setPos(strings::intValue(strings::safeStringValue(values.value(QStringLiteral("position")))));
            QVDebug::logDebugMessage(QStringLiteral("Instapaper: process folders: %1"), folder->title());
        }
        // A record skipped may be a folder still there: none is deleted on the list's word.
        if (!readable.isWhole())
            return;
        QVDebug::logDebugMessage(QStringLiteral("Instapaper: deleting obsolete folders..."));
        for (ManagedObject* o : account()->toMany(QStringLiteral("folders"))) {
            auto* folder = dynamic_cast<Folder*>(o);
            if (!folder || seen.contains(folder->folder_id()) || folder->isDeleted())
                continue;
            account()->removeFromMany(QStringLiteral("folders"), folder);
            moc()->deleteObject(folder);
        }
    });
    // Has to come before syncMain replaces the context, as new folders exist only in this one
    // until they are saved.
    saveContext();
    return true;
}

QList<Folder*> InstapaperSyncOperation::foldersInSyncOrder() const {
    QList<Folder*> folders;
    for (ManagedObject* o : account()->toMany(QStringLiteral("folders")))
        if (auto* folder = dynamic_cast<Folder*>(o); folder && !folder->isDeleted())
            folders.append(folder);
    // Positions -3, -2, -1 sort as unread, starred, archive, and the swap makes that unread,
    // archive, starred. Placing a bookmark from any list but the starred one clears its other
    // folders, so with the archive last, an archived and starred bookmark would drop out of the
    // starred folder again. Equal positions keep the account's order.
    std::stable_sort(folders.begin(), folders.end(), [](Folder* a, Folder* b) { return a->pos() < b->pos(); });
    // The archive before the starred list: a bookmark archived and starred is placed by the first.
    if (folders.size() >= 3 && folders[1]->folder_id() == Starred && folders[2]->folder_id() == Archive)
        std::swap(folders[1], folders[2]);
    return folders;
}

QHash<QString, Bookmark*> InstapaperSyncOperation::storedBookmarks(const QStringList& ids) const {
    QHash<QString, Bookmark*> found;
    if (ids.isEmpty())
        return found;
    // One query for all ids of a reply instead of one for each record. The pointers belong to the
    // current context, so the map is used only within the same block in its queue. Ids that are
    // not stored are simply absent.
    FetchRequest request(Bookmark::EntityName);
    request.setPredicate(Predicate::parse(QStringLiteral("account == %@ AND bookmark_id IN %@"),
                                          {kvc::wrap(account()), QVariant(QVariantList(ids.cbegin(), ids.cend()))}));
    for (ManagedObject* o : moc()->executeFetchRequest(request))
        if (auto* b = dynamic_cast<Bookmark*>(o); b && !b->isDeleted())
            found.insert(b->bookmark_id(), b);
    return found;
}

void InstapaperSyncOperation::syncInstapaperBookmarksInFolder(Folder* folder) {
    QString folderId, have;
    // The folder's bookmarks as they were and those listed now: what this step may have loaded.
    QSet<ManagedObjectID> touched;
    moc()->performAndWait([&] {
        touched = folder->toManyIDs(QStringLiteral("bookmarks"));
        QVDebug::logDebugMessage(QStringLiteral("Instapaper: fetcing bookmarks in folder: %1"), folder->title());
        folderId = folder->folder_id();
        // An empty text makes the service list the folder afresh instead of sending only what
        // changed.
        have = isForced() ? QString() : folder->instapaperHaveString();
    });
    QVInstapaperClient* client = this->client(QStringLiteral("Instapaper: Failed to get bookmarks"));
    if (!client)
        return;
    Error error;
    // The request is made outside performAndWait, so the context's queue is not held while the
    // reply is awaited.
    const std::optional<QVariantList> records = client->getBookmarksInFolder(folderId, ListLimit, have, &error);
    if (!records) {
        // This folder stays as it was; the others still sync.
        if (!hasError())
            setError(error);
        return;
    }
    const bool starredFolder = folderId == Starred;
    QList<Bookmark*> downloads, listed;
    moc()->performAndWait([&] {
        // The first pass only collects ids, both the listed ones and those to delete, so that one
        // fetch serves the second pass.
        QStringList ids;
        for (const QVariant& record : *records) {
            const QVariantMap values = record.toMap();
            const QString type = values.value(QStringLiteral("type")).toString();
            if (type == u"meta")
                ids += values.value(QStringLiteral("delete_ids")).toString().split(u',', Qt::SkipEmptyParts);
            else if (type == u"bookmark")
                ids += strings::safeStringValue(values.value(QStringLiteral("bookmark_id")));
        }
        QHash<QString, Bookmark*> stored = storedBookmarks(ids);
        listed = stored.values();
        for (const QVariant& record : *records) {
            if (checkIsCancelled())
                break;
            const QVariantMap values = record.toMap();
            const QString type = values.value(QStringLiteral("type")).toString();
            if (type == u"meta") {
                for (const QString& id :
                     values.value(QStringLiteral("delete_ids")).toString().split(u',', Qt::SkipEmptyParts)) {
                    // Null when the id was never stored. Such an id, like one already deleted,
                    // needs no work.
                    Bookmark* gone = stored.value(id);
                    if (!gone || gone->isDeleted())
                        continue;
                    QVDebug::logDebugMessage(QStringLiteral("Instapaper: deleting bookmark: %1"), gone->title());
                    // Leaving the starred list only takes the star away.
                    if (starredFolder) {
                        gone->setIs_favorited(false);
                    } else {
                        deleteBookmark(gone, folder);
                        // A bookmark that is really gone must leave the map, or a later record
                        // with its id would be written into a deleted object. One that survived in
                        // another folder stays in it.
                        if (gone->isDeleted())
                            stored.remove(id);
                    }
                }
            } else if (type == u"bookmark") {
                if (!Bookmark::isValidForInstapaperMapping(record)) {
                    QVDebug::logDebugMessage(QStringLiteral("Instapaper: validation failed for bookmark: %1"),
                                             QString::fromUtf8(QJsonDocument::fromVariant(record).toJson(
                                                 QJsonDocument::Compact)));
                    continue;
                }
                const QString id = strings::safeStringValue(values.value(QStringLiteral("bookmark_id")));
                Bookmark* bookmark = stored.value(id);
                if (!bookmark) {
                    bookmark = moc()->insertNewObject<Bookmark>(Bookmark::EntityName);
                    bookmark->setToOne(QStringLiteral("account"), account());
                    // Put in the map at once, so a second record with the same id in this reply
                    // updates this bookmark instead of creating another.
                    stored.insert(id, bookmark);
                    listed.append(bookmark);
                }
                // A normal list replaces a bookmark's place, while the starred list only adds to
                // it; clearing there would pull the bookmark out of the folder it is kept in. The
                // clearing has to come before the folder is added.
                if (!starredFolder)
                    bookmark->removeFromAllFolder();
                bookmark->addToMany(QStringLiteral("folders"), folder);
                bookmark->mapFromInstapaperDictionary(values);
                // A text already stored is not fetched again unless the sync is forced.
                if (bookmark->html().isEmpty() || isForced())
                    downloads.append(bookmark);
                QVDebug::logDebugMessage(QStringLiteral("Instapaper: adding bookmark: %1"), bookmark->title());
            }
        }
    });
    // Ids first: a batch given back below frees its objects in this context.
    moc()->performAndWait([&] {
        for (Bookmark* bookmark : std::as_const(listed))
            touched.insert(bookmark->objectID());
    });
    // Texts in small batches, each saved and given back, so a full folder's texts are never held at once.
    for (qsizetype start = 0; start < downloads.size(); start += DownloadBatch) {
        const QList<Bookmark*> batch = downloads.mid(start, DownloadBatch);
        downloadArticles(batch);
        // The save has to come before forgetSavedBookmarks, since what is given back must already
        // be in the store.
        saveContext();
        QList<ManagedObjectID> saved;
        moc()->performAndWait([&] {
            for (Bookmark* bookmark : batch)
                saved.append(bookmark->objectID());
        });
        forgetSavedBookmarks(saved);
        // Asked after each batch, so a cancel loses no text already downloaded and waits for one
        // batch at most.
        if (checkIsCancelled())
            break;
    }
    // With nothing to download the loop above does not run, and placements, stars and deletions
    // are saved only here.
    saveContext();
    forgetSavedBookmarks(touched.values());
}

// Takes the bookmark out of this folder and deletes it only if no other folder holds it. Only
// objects of exactly the Folder kind count as holding it.
void InstapaperSyncOperation::deleteBookmark(Bookmark* bookmark, Folder* folder) {
    bookmark->removeFromMany(QStringLiteral("folders"), folder);
    for (ManagedObject* other : bookmark->toMany(QStringLiteral("folders")))
        if (entitykind::isExactly(other, EntityKind::Folder))
            return;
    moc()->deleteObject(bookmark);
}

void InstapaperSyncOperation::deleteObsoleteBookmarks() {
    moc()->performAndWait([&] {
        QVDebug::logDebugMessage(QStringLiteral("Instapaper: deleting obsolete bookmarks..."));
        // Covers what deleteBookmark cannot, as that acts only on ids the service names: any
        // bookmark of this account that has ended up in no folder.
        FetchRequest request(Bookmark::EntityName);
        request.setPredicate(Predicate::parse(QStringLiteral("(account == %@) AND (folders.@count == 0)"),
                                              {kvc::wrap(account())}));
        for (ManagedObject* o : moc()->executeFetchRequest(request))
            if (!o->isDeleted())
                moc()->deleteObject(o);
        account()->setLast_sync(Clock::now());
    });
    saveContext();
}
