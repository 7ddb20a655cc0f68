/*
 * Packs dragged objects into MIME data as URIs and turns them back into objects on a drop.
 * mimeData writes the list beside a store mark; read compares that mark, picks the type and leaves
 * the decoding to uris; objects then looks the URIs up in a context. uris does not look at the
 * mark itself, so a caller that needs the check goes through read. Writer and reader must keep the
 * same stream version.
 */
#include "SourceListPasteboard.h"

#include "ManagedObject.h"
#include "ManagedObjectContext.h"
#include "PersistentStoreCoordinator.h"

#include <QDataStream>
#include <QIODevice>
#include <QMimeData>
#include <QSet>
#include <QUuid>

namespace sourcelistpasteboard {

namespace {

// Each run of the program tells its stores apart from another run's.
const QString& processIdentity() {
    // Made on first use and then constant, since marks written earlier in this run must still
    // match.
    static const QString identity = QUuid::createUuid().toString(QUuid::WithoutBraces);
    return identity;
}

// The entity each type carries, and whether its sub-entities count (articles of feeds do).
struct Carried {
    QString entity;
    bool subentities;
};

Carried carriedBy(const QString& type) {
    if (type == BookmarkType)
        return {QStringLiteral("Bookmark"), true};
    if (type == SmartFolderType)
        return {QStringLiteral("SmartFolder"), false};
    if (type == FeedType)
        return {QStringLiteral("Feed"), false};
    if (type == FeedFolderType)
        return {QStringLiteral("FeedFolder"), false};
    // An empty entity marks an unknown type; objects() tests for it.
    return {};
}

bool carries(const Carried& carried, const EntityDescription* entity) {
    // With sub-entities the loop climbs the parents until the name matches; without them it ends
    // after the entity itself.
    for (const EntityDescription* e = entity; e; e = carried.subentities ? e->superentity() : nullptr)
        if (e->name() == carried.entity)
            return true;
    return false;
}

} // namespace

const QStringList& types() {
    static const QStringList all{BookmarkType, SmartFolderType, FeedType, FeedFolderType};
    return all;
}

QString storeIdentity(const ManagedObjectContext* context) {
    const PersistentStoreCoordinator* coordinator = context ? context->persistentStoreCoordinator() : nullptr;
    if (!coordinator)
        return QString();
    // The coordinator's address tells stores apart within one run, so contexts that share a
    // coordinator share an identity.
    return processIdentity() + QLatin1Char('/') + QString::number(quintptr(coordinator), 16);
}

QMimeData* mimeData(const QString& type, const QList<ManagedObject*>& objects) {
    QStringList uris;
    const ManagedObjectContext* context = nullptr;
    for (const ManagedObject* object : objects) {
        if (!object)
            continue;
        // The first object's context supplies the mark for the whole list.
        context = context ? context : object->managedObjectContext();
        uris.append(object->objectID().uriRepresentation());
    }
    // An unknown type gives null too.
    if (uris.isEmpty() || !types().contains(type))
        return nullptr;
    QByteArray data;
    QDataStream out(&data, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_6_0);
    out << uris;
    auto* mime = new QMimeData;
    mime->setData(type, data);
    mime->setData(StoreType, storeIdentity(context).toUtf8());
    return mime;
}

Payload read(const QMimeData* data, const ManagedObjectContext* context) {
    if (!data || !context)
        return {};
    const QString store = storeIdentity(context);
    // Data without a mark reads as an empty string, which would equal an empty identity, hence the
    // first test.
    if (store.isEmpty() || QString::fromUtf8(data->data(StoreType)) != store)
        return {};
    // The first type present decides: if its bytes do not decode, the payload has that type with
    // no URIs and later types are not tried.
    for (const QString& type : types())
        if (data->hasFormat(type))
            return {type, uris(data, type)};
    return {};
}

QStringList uris(const QMimeData* data, const QString& type) {
    if (!data || !data->hasFormat(type))
        return {};
    const QByteArray bytes = data->data(type);
    QDataStream in(bytes);
    in.setVersion(QDataStream::Qt_6_0);
    // The stream makes room for the whole count before it reads an item: a count that the bytes
    // left cannot hold, each item taking at least its four-byte length, is refused first.
    quint32 count = 0;
    in >> count;
    // With 16 bytes, (16 - 4) / 4 allows a count of 3 and refuses 4.
    if (in.status() != QDataStream::Ok || count > (bytes.size() - 4) / 4)
        return {};
    // The list operator reads the count itself, so the stream goes back to the start.
    in.device()->seek(0);
    QStringList list;
    in >> list;
    // Trailing bytes mean it is not what was written.
    if (in.status() != QDataStream::Ok || !in.atEnd())
        return {};
    return list;
}

QList<ManagedObject*> objects(const QString& type, const QStringList& uris, ManagedObjectContext* context) {
    QList<ManagedObject*> found;
    const Carried carried = carriedBy(type);
    const PersistentStoreCoordinator* coordinator = context ? context->persistentStoreCoordinator() : nullptr;
    if (carried.entity.isEmpty() || !coordinator)
        return found;
    QSet<ManagedObject*> seen;
    for (const QString& uri : uris) {
        const ManagedObjectID id = coordinator->managedObjectIDForURIRepresentation(uri);
        // Checking the id's entity first spares a lookup for objects of the wrong kind.
        if (id.isNull() || !carries(carried, id.entity()))
            continue;
        ManagedObject* object = context->existingObjectWithID(id);
        if (!object || object->isDeleted() || !carries(carried, object->entity()) || seen.contains(object))
            continue;
        // A repeated URI keeps its first place: A, B, A gives A, B.
        seen.insert(object);
        found.append(object);
    }
    return found;
}

} // namespace sourcelistpasteboard
