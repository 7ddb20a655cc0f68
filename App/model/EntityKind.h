#pragma once

#include <QString>

class ManagedObject;

// The entities of the store. The numbers are the stored entity column, in the model's order.
enum class EntityKind {
    Account,
    Folder,
    FeedFolder,
    Feed,
    SmartFolder,
    Bookmark,
    FeedStory,
    Content,
    FeedEnclosure,
    Token,
    OfflineOperation,
};

namespace entitykind {

QString name(EntityKind kind);
// False for a name that is no entity.
bool fromName(const QString& name, EntityKind* kind);
// `kind` is `ancestor` or one of its sub-entities (a Feed is a FeedFolder and a Folder).
bool isKindOf(EntityKind kind, EntityKind ancestor);
// The object's entity, and the two tests on objects (false for none).
bool kindOf(const ManagedObject* object, EntityKind* kind);
bool isKindOf(const ManagedObject* object, EntityKind ancestor);
bool isExactly(const ManagedObject* object, EntityKind kind);

} // namespace entitykind
