#include "EntityKind.h"

#include "ManagedObject.h"

#include <array>

namespace entitykind {

namespace {

struct Entry {
    EntityKind kind;
    const char* name;
    int parent; // index of the parent entity, -1 for none
};

constexpr std::array<Entry, 11> entries{{
    {EntityKind::Account, "Account", -1},
    {EntityKind::Folder, "Folder", -1},
    {EntityKind::FeedFolder, "FeedFolder", int(EntityKind::Folder)},
    {EntityKind::Feed, "Feed", int(EntityKind::FeedFolder)},
    {EntityKind::SmartFolder, "SmartFolder", int(EntityKind::Folder)},
    {EntityKind::Bookmark, "Bookmark", -1},
    {EntityKind::FeedStory, "FeedStory", int(EntityKind::Bookmark)},
    {EntityKind::Content, "Content", -1},
    {EntityKind::FeedEnclosure, "FeedEnclosure", -1},
    {EntityKind::Token, "Token", -1},
    {EntityKind::OfflineOperation, "OfflineOperation", -1},
}};

} // namespace

QString name(EntityKind kind) {
    return QString::fromLatin1(entries.at(size_t(kind)).name);
}

bool fromName(const QString& text, EntityKind* kind) {
    for (const Entry& e : entries)
        if (text == QLatin1String(e.name)) {
            *kind = e.kind;
            return true;
        }
    return false;
}

bool isKindOf(EntityKind kind, EntityKind ancestor) {
    for (int k = int(kind); k >= 0; k = entries.at(size_t(k)).parent)
        if (k == int(ancestor))
            return true;
    return false;
}

bool kindOf(const ManagedObject* object, EntityKind* kind) {
    const EntityDescription* entity = object ? object->entity() : nullptr;
    if (!entity)
        return false;
    // The model lists its entities in this order, so an entity's place names its kind and one
    // comparison confirms it (asked for every object a save or a change notice names); a model
    // in another order is looked through by name.
    if (const size_t place = size_t(entity->kind());
        place < entries.size() && entity->name() == QLatin1String(entries[place].name)) {
        *kind = entries[place].kind;
        return true;
    }
    return fromName(entity->name(), kind);
}

bool isKindOf(const ManagedObject* object, EntityKind ancestor) {
    EntityKind kind;
    return kindOf(object, &kind) && isKindOf(kind, ancestor);
}

bool isExactly(const ManagedObject* object, EntityKind kind) {
    EntityKind k;
    return kindOf(object, &k) && k == kind;
}

} // namespace entitykind
