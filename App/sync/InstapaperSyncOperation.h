#pragma once

#include "SyncOperation.h"

#include <QHash>
#include <QStringList>
#include <QVariantList>

class Bookmark;
class Folder;

// An Instapaper account's sync: the user's folders, then each folder's bookmarks through the
// service's incremental list (the "have" string names what the account holds, the answer brings
// what changed and the ids that left the folder), then the bookmarks that are in no folder any more.
// A first sync lists every folder in full and downloads every text.
class InstapaperSyncOperation : public SyncOperation {
public:
    using SyncOperation::SyncOperation;
    QString className() const override { return QStringLiteral("InstapaperSyncOperation"); }

    // Bookmarks asked for per folder: the most the service lists.
    static constexpr unsigned long ListLimit = 500;
    static constexpr qsizetype DownloadBatch = 100;

protected:
    void syncMain() override;

private:
    // The working account's client; none (the error kept) when its credentials cannot be read.
    class QVInstapaperClient* client(const QString& failure);
    // False when the folder list failed (the error is kept).
    bool syncFolders();
    // Unread, archive, starred, then the user's folders by position.
    QList<Folder*> foldersInSyncOrder() const;
    void syncInstapaperBookmarksInFolder(Folder* folder);
    // The stored bookmarks of the account among the ids, by id, in one fetch.
    QHash<QString, Bookmark*> storedBookmarks(const QStringList& ids) const;
    void deleteBookmark(Bookmark* bookmark, Folder* folder);
    void deleteObsoleteBookmarks();
};
