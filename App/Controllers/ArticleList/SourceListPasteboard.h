#pragma once

#include <QList>
#include <QString>
#include <QStringList>

class ManagedObject;
class ManagedObjectContext;
class QMimeData;

// What a drag within the window carries: the object-id URIs of the dragged articles, smart folder,
// feed or feed folder, a QDataStream (Qt 6.0) of one QStringList under one of the four type names,
// beside the identity of the store the ids belong to. Only data this program wrote for the same
// store is read back.
namespace sourcelistpasteboard {

inline const QString BookmarkType = QStringLiteral("QVBookmarkIndexPasteBoardType");
inline const QString SmartFolderType = QStringLiteral("QVSmartFolderIndexPasteBoardType");
inline const QString FeedType = QStringLiteral("QVFeedIndexPasteBoardType");
inline const QString FeedFolderType = QStringLiteral("QVFeedFolderIndexPasteBoardType");
// The store the ids name, beside the type.
inline const QString StoreType = QStringLiteral("application/x-skimlark-store");

// The four types, in the order a drop looks for them.
const QStringList& types();

// The identity of the context's store in this process: ids of another store (another running copy
// of the program, another store file) are never taken for ours.
QString storeIdentity(const ManagedObjectContext* context);

// Puts the objects' URIs under `type`; null when no object is given.
QMimeData* mimeData(const QString& type, const QList<ManagedObject*>& objects);

// The first of the four types the data holds ("" for none, or for data of another store) and its
// URIs as written; anything not read as one QStringList gives none.
// The URIs under one type as written; empty for anything not read as one QStringList.
QStringList uris(const QMimeData* data, const QString& type);

struct Payload {
    QString type;
    QStringList uris;
};
Payload read(const QMimeData* data, const ManagedObjectContext* context);

// The objects the URIs name in the context, in order: ids that do not parse, are unknown or
// deleted, or whose entity is not what `type` carries, are skipped; each object once.
QList<ManagedObject*> objects(const QString& type, const QStringList& uris, ManagedObjectContext* context);

} // namespace sourcelistpasteboard
