#pragma once

#include "ManagedObjectID.h"
#include "SyncOperation.h"

#include <QHash>
#include <QList>
#include <QVariantMap>

class BatchRequest;
class Bookmark;

// The Pinboard sync: replays the offline changes, downloads the whole list of posts in one request
// and matches it by hash against one read of the stored bookmarks. A post whose change marker is the
// stored one is left alone, so an unchanged list writes no bookmark; changed posts are mapped into
// their bookmarks, new ones are written as rows in batches of 500, bookmarks the list no longer has
// are deleted (not when it skipped posts it could not read), and the new bookmarks' texts are
// downloaded.
class PinboardSyncOperation : public SyncOperation {
public:
    using SyncOperation::SyncOperation;
    QString className() const override { return QStringLiteral("PinboardSyncOperation"); }

    // Items written or deleted between two saves.
    static constexpr int SaveEvery = 500;

protected:
    void syncMain() override;

private:
    struct Changed {
        ManagedObjectID id;
        QVariantMap post;
    };
    // Where the new bookmarks' rows point.
    struct Targets {
        ManagedObjectID account, unread, archive, privateFolder, sharedFolder;
    };

    // The readable posts; `whole` false when some were skipped (the list may miss bookmarks).
    bool downloadPosts(QVariantList* posts, bool* whole);
    // The listed values of the account's rows of the entity, as the store holds them (no objects).
    bool readStored(const QString& entityName, const QStringList& keys, QList<QVariantMap>* rows);
    void applyChanges(const QList<Changed>& changed);
    // False when cancelled (the posts handled so far are saved).
    bool insertPosts(const QList<QVariantMap>& posts, QList<ManagedObjectID>* inserted);
    void addRows(BatchRequest& batch, const QVariantMap& post, const Targets& targets,
                 QHash<QString, ManagedObjectID>& tokens, QList<ManagedObjectID>* inserted);
    bool writeBatch(const BatchRequest& batch);
    // False when cancelled.
    bool deleteObsolete(const QList<ManagedObjectID>& obsolete);
    void downloadTexts(const QList<ManagedObjectID>& ids);
    // The child context's bookmarks of the ids still stored, on its queue.
    QList<Bookmark*> bookmarksOf(const QList<ManagedObjectID>& ids);
};
