#pragma once

#include "EntityDescription.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <memory>

// The entity model: built in code, then finished (parents, inverses and storage resolved). Its
// version hash names the stored shape; a store remembers the hash it was written with.
class ManagedObjectModel {
public:
    ManagedObjectModel();
    ~ManagedObjectModel();
    ManagedObjectModel(const ManagedObjectModel&) = delete;
    ManagedObjectModel& operator=(const ManagedObjectModel&) = delete;

    // Entities are added parent first; the order gives each its kind number.
    EntityDescription* addEntity(const QString& name, const QString& parent,
                                 QList<AttributeDescription> attributes,
                                 QList<RelationshipDescription> relationships);
    // Resolves the model; a relationship without its inverse or an unknown entity is a programming
    // error and aborts.
    void finish();

    const EntityDescription* entity(const QString& name) const;
    const EntityDescription* entityForKind(int kind) const;
    const QList<EntityDescription*>& entities() const { return m_entities; }
    QList<const EntityDescription*> rootEntities() const;

    // The human version identifier ("2.41") and the hash of the entity descriptions.
    void setVersionIdentifier(const QString& identifier) { m_versionIdentifier = identifier; }
    const QString& versionIdentifier() const { return m_versionIdentifier; }
    const QString& versionHash() const { return m_versionHash; }

    // Join tables of many-to-many relationships: name, first column, second column.
    struct JoinTable {
        QString name, first, second;
        const EntityDescription* firstRoot = nullptr;
        const EntityDescription* secondRoot = nullptr;
    };
    const QList<JoinTable>& joinTables() const { return m_joinTables; }

    // Indexes the fetches need: an entity and the attributes or to-one relationships to index.
    // RowKindKey, where no property has that name, stands for the entity each row is of.
    static inline const QString RowKindKey = QStringLiteral("kind");
    struct Index {
        QString entity;
        QStringList keys;
    };
    void addIndex(const QString& entity, const QStringList& keys) { m_indexes.append({entity, keys}); }
    const QList<Index>& indexes() const { return m_indexes; }

    // A text attribute that is most often what `derive` makes of another text attribute of the
    // same entity (a preview cut from the text it previews), or without `derive` that text itself.
    // The store keeps such a value as a mark and makes it again when the row is read; any other
    // value is kept as it is. Added before finish(); the stored shape (and so the version hash)
    // stays the same.
    using Derive = QString (*)(const QString&);
    struct DerivedText {
        QString entity, attribute, source;
        Derive derive = nullptr;
    };
    void addDerivedText(const QString& entity, const QString& attribute, const QString& source,
                        Derive derive = nullptr) {
        m_derivedTexts.append({entity, attribute, source, derive});
    }
    const QList<DerivedText>& derivedTexts() const { return m_derivedTexts; }

private:
    QList<EntityDescription*> m_entities;
    QList<JoinTable> m_joinTables;
    QList<Index> m_indexes;
    QList<DerivedText> m_derivedTexts;
    QString m_versionIdentifier;
    QString m_versionHash;
};
