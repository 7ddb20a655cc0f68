/*
 * Collects entity descriptions and resolves them into the form the store builds its tables,
 * columns and joins from. Adding an entity records its own properties and its parent's name;
 * finish() then works in passes, each needing the one before: property lists, destinations and
 * inverses, masks and defaults, join tables, derived texts. The text for the version hash is
 * gathered in the first pass and completed at the end. finish() must run once, after the last
 * addition, because a second run would append a root's properties again.
 */
#include "ManagedObjectModel.h"

#include <QCryptographicHash>

ManagedObjectModel::ManagedObjectModel() = default;

ManagedObjectModel::~ManagedObjectModel() {
    // IDs and rows refer to entities by bare pointer, so the model has to outlive whatever holds
    // one.
    qDeleteAll(m_entities);
}

EntityDescription* ManagedObjectModel::addEntity(const QString& name, const QString& parent,
                                                 QList<AttributeDescription> attributes,
                                                 QList<RelationshipDescription> relationships) {
    auto* e = new EntityDescription;
    e->m_name = name;
    e->m_parentName = parent;
    // The kind is the position in m_entities, which lets entityForKind() index directly. Stored
    // rows carry this number and isModelCompatibleWithMetadata() refuses a store whose numbers
    // moved, so a new entity belongs after the existing ones: with three added, the next gets 3.
    e->m_kind = int(m_entities.size());
    e->m_ownAttributes = std::move(attributes);
    e->m_ownRelationships = std::move(relationships);
    e->m_model = this;
    m_entities.append(e);
    return e;
}

const EntityDescription* ManagedObjectModel::entity(const QString& name) const {
    // With duplicate names the first one added wins.
    for (const EntityDescription* e : m_entities)
        if (e->m_name == name)
            return e;
    return nullptr;
}

const EntityDescription* ManagedObjectModel::entityForKind(int kind) const {
    return kind >= 0 && kind < m_entities.size() ? m_entities.at(kind) : nullptr;
}

QList<const EntityDescription*> ManagedObjectModel::rootEntities() const {
    QList<const EntityDescription*> roots;
    // Parents are linked in finish(); before that every entity would count as a root.
    for (const EntityDescription* e : m_entities)
        if (!e->m_parent)
            roots.append(e);
    return roots;
}

void ManagedObjectModel::finish() {
    QByteArray shape;
    for (EntityDescription* e : m_entities) {
        if (!e->m_parentName.isEmpty()) {
            auto* parent = const_cast<EntityDescription*>(entity(e->m_parentName));
            // The parent's property list is copied below, so it must be complete by now. The kind
            // comparison also rejects an entity named as its own parent.
            if (!parent || parent->m_kind >= e->m_kind)
                qFatal("entity %s: parent %s must come first", qPrintable(e->m_name),
                       qPrintable(e->m_parentName));
            e->m_parent = parent;
            parent->m_subentities.append(e);
            e->m_root = parent->m_root;
            // Inherited properties come first and keep their indexes: under a parent with three,
            // the entity's own start at 3.
            e->m_properties = parent->m_properties;
        } else {
            e->m_root = e;
        }
        for (const AttributeDescription& a : e->m_ownAttributes) {
            EntityDescription::Property p;
            p.name = a.name;
            p.attribute = a;
            p.column = a.name;
            e->m_properties.append(p);
        }
        for (const RelationshipDescription& r : e->m_ownRelationships) {
            EntityDescription::Property p;
            p.name = r.name;
            p.isRelationship = true;
            p.relationship = r;
            // Only a to-one has a column in its own row: "shelf" is stored in "shelf_ref".
            if (!r.toMany)
                p.column = r.name + QStringLiteral("_ref");
            e->m_properties.append(p);
        }
        // Property sets are kept as 64-bit masks with one bit per index, so 63 is the highest
        // index that fits.
        if (e->m_properties.size() > 64)
            qFatal("entity %s: more than 64 properties", qPrintable(e->m_name));
        e->indexPropertyNames();
        // Only own properties are written, inherited ones being implied by the parent's name. A
        // Book under Item with a to-one shelf gives "Book<Item{shelf->Shelf1;}".
        shape += e->m_name.toUtf8() + '<' + e->m_parentName.toUtf8() + '{';
        for (const AttributeDescription& a : e->m_ownAttributes)
            shape += a.name.toUtf8() + ':' + QByteArray::number(int(a.type)) + ';';
        for (const RelationshipDescription& r : e->m_ownRelationships)
            shape += r.name.toUtf8() + "->" + r.destination.toUtf8() + (r.toMany ? "*" : "1") + ';';
        shape += '}';
    }
    // Resolve destinations and inverses over the full property lists (sub-entities copied their
    // parent's list before the parent's relationships were resolved, so resolve per entity).
    for (EntityDescription* e : m_entities) {
        for (EntityDescription::Property& p : e->m_properties) {
            if (!p.isRelationship)
                continue;
            p.destination = entity(p.relationship.destination);
            if (!p.destination)
                qFatal("relationship %s.%s: unknown entity %s", qPrintable(e->m_name), qPrintable(p.name),
                       qPrintable(p.relationship.destination));
            p.inverseIndex = p.destination->indexOfProperty(p.relationship.inverse);
            if (p.inverseIndex < 0)
                qFatal("relationship %s.%s has no inverse", qPrintable(e->m_name), qPrintable(p.name));
            const auto& inv = p.destination->m_properties.at(p.inverseIndex);
            // When either side is to-one, its column already holds the link and no join table is
            // needed.
            p.manyToMany = p.relationship.toMany && inv.relationship.toMany;
            if (p.manyToMany) {
                // One table per pair, named after the side whose "Entity.rel" sorts first.
                // The inverse is declared on the entity that owns it, which may be a parent of destination.
                const EntityDescription* owner = p.destination;
                // Sub-entities share the inherited property, so both sides climb to the topmost
                // entity that has it; otherwise each sub-entity would name a table of its own.
                while (owner->m_parent && owner->m_parent->indexOfProperty(inv.name) >= 0)
                    owner = owner->m_parent;
                const EntityDescription* self = e;
                while (self->m_parent && self->m_parent->indexOfProperty(p.name) >= 0)
                    self = self->m_parent;
                const QString a = self->m_name + QLatin1Char('_') + p.name;
                const QString b = owner->m_name + QLatin1Char('_') + inv.name;
                // Book.tags with inverse Tag.books compares "Book_tags" with "Tag_books": the
                // table is Book_tags, and Book's ids go in column a. Resolved from Tag, the name
                // is the same and the two columns swap.
                p.joinTable = a < b ? a : b;
                p.joinColumn = a < b ? QStringLiteral("a") : QStringLiteral("b");
                p.joinOtherColumn = a < b ? QStringLiteral("b") : QStringLiteral("a");
            }
        }
    }
    for (EntityDescription* e : m_entities) {
        QList<QVariant> defaults(e->m_properties.size());
        int room = 0;
        for (int i = 0; i < e->m_properties.size(); ++i) {
            const EntityDescription::Property& p = e->m_properties.at(i);
            // A to-many whose inverse is to-one is left out, as its links are held in the other
            // entity's rows.
            if (p.isToOne() || p.manyToMany)
                e->m_rowReferences |= quint64(1) << i;
            // Relationships keep an invalid QVariant as their default.
            if (!p.isRelationship)
                defaults[i] = storedDefaultValue(p.attribute);
            // Two strings, a Boolean and a to-one make 3: Booleans and to-many relationships are
            // not counted.
            if (p.isToOne() || (!p.isRelationship && p.attribute.type != AttributeType::Boolean))
                ++room;
        }
        e->m_insertedValues = PropertyValues(defaults.constData(), int(defaults.size()));
        e->m_valueRoom = room;
    }
    // Many-to-many pairs where the first-sorting side is declared below its root still need a table.
    for (EntityDescription* e : m_entities)
        for (const EntityDescription::Property& p : e->m_properties) {
            if (!p.manyToMany)
                continue;
            bool known = false;
            // A pair is met from both sides and again in each sub-entity, so the table is added
            // only the first time.
            for (const JoinTable& j : m_joinTables)
                known = known || j.name == p.joinTable;
            if (!known) {
                // The first root must belong to column a, whichever side the loop reached first.
                const bool mineIsA = p.joinColumn == QLatin1String("a");
                m_joinTables.append({p.joinTable, QStringLiteral("a"), QStringLiteral("b"),
                                     mineIsA ? e->m_root : p.destination->m_root,
                                     mineIsA ? p.destination->m_root : e->m_root});
            }
        }
    for (int d = 0; d < m_derivedTexts.size(); ++d) {
        const DerivedText& text = m_derivedTexts.at(d);
        const EntityDescription* owner = entity(text.entity);
        if (!owner)
            qFatal("derived text %s.%s: unknown entity", qPrintable(text.entity), qPrintable(text.attribute));
        // Each descendant has its own copy of the property list, so each copy is marked.
        for (const EntityDescription* e : owner->selfAndDescendants()) {
            auto* mutableEntity = const_cast<EntityDescription*>(e);
            const int i = e->indexOfProperty(text.attribute);
            const int source = e->indexOfProperty(text.source);
            if (i < 0 || source < 0 || e->m_properties.at(i).isRelationship ||
                e->m_properties.at(source).isRelationship ||
                e->m_properties.at(i).attribute.type != AttributeType::String ||
                e->m_properties.at(source).attribute.type != AttributeType::String)
                qFatal("derived text %s.%s: no text attribute made from a text attribute", qPrintable(text.entity),
                       qPrintable(text.attribute));
            // The position in m_derivedTexts also numbers the SQL function that rebuilds the text,
            // skim_derived_N.
            mutableEntity->m_properties[i].derivation = d;
            mutableEntity->m_properties[i].derivedFrom = source;
        }
    }
    // Indexes are part of the hash so that a new one makes an existing store differ, which sends
    // open() through bringUpToModel() to create it.
    for (const Index& index : m_indexes)
        shape += "index " + index.entity.toUtf8() + ':' + index.keys.join(QLatin1Char(',')).toUtf8() + ';';
    m_versionHash = QString::fromLatin1(QCryptographicHash::hash(shape, QCryptographicHash::Sha1).toHex());
}
