#pragma once

#include "SyncOperation.h"

#include <QDateTime>
#include <QVariantMap>
#include <optional>

class QVPocketClient;

// A Pocket account's sync. Incremental: everything changed since the last sync, in one request.
// Full (forced, or the first sync): every unread item, then every archived one, 50 a page, each
// page saved as it comes, every text downloaded again. Status 2 items are deleted; new and changed
// ones are stored and their missing texts downloaded.
class PocketSyncOperation : public SyncOperation {
public:
    using SyncOperation::SyncOperation;
    QString className() const override { return QStringLiteral("PocketSyncOperation"); }

    // The "since" of an incremental request: a second after the last sync, rounded to a whole
    // second, whatever the locale.
    static QString sinceParameter(const QDateTime& lastSync);

protected:
    void syncMain() override;

private:
    // One pass: requests the pages the parameters ask for (a full sync moves "offset" on until a
    // short page) and merges each.
    void getPocketPage(QVariantMap& parameters);
    // Merges one page's items; returns how many it held, the articles whose text is wanted and the
    // ids of every article it stored.
    int mergeItems(const QVariant& list, QList<Bookmark*>* downloads, QList<ManagedObjectID>* merged);

    QVPocketClient* m_client = nullptr;
    bool m_fullSync = false;
    // The reply time of a full sync's first page.
    std::optional<QDateTime> m_firstSince;
};
