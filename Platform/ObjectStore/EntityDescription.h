#pragma once

#include "AttributeDescription.h"
#include "PropertyValues.h"
#include "RelationshipDescription.h"

#include <QHash>
#include <QList>
#include <QString>
#include <functional>

class ManagedObject;
class ManagedObjectModel;

// One entity of the model. Properties are numbered parent first, so an inherited property has the
// same index in every sub-entity; an object keeps its values in that order.
class EntityDescription {
public:
    struct Property {
        QString name;
        bool isRelationship = false;
        AttributeDescription attribute;
        RelationshipDescription relationship;
        // Resolved when the model is finished:
        const EntityDescription* destination = nullptr;
        int inverseIndex = -1; // the inverse's index among the destination's properties
        bool manyToMany = false;
        QString column;          // SQL column of an attribute or a to-one relationship
        QString joinTable;       // many-to-many: table of id pairs
        QString joinColumn;      // this side's column in the join table
        QString joinOtherColumn; // the other side's column
        // A derived text (ManagedObjectModel::addDerivedText): its index among the model's derived
        // texts, and the index of the attribute it is made from.
        int derivation = -1;
        int derivedFrom = -1;

        bool isToMany() const { return isRelationship && relationship.toMany; }
        bool isToOne() const { return isRelationship && !relationship.toMany; }
    };
    using Factory = std::function<ManagedObject*()>;

    const QString& name() const { return m_name; }
    int kind() const { return m_kind; } // stored in the entity column; the model's order
    const EntityDescription* superentity() const { return m_parent; }
    const EntityDescription* root() const { return m_root; }
    const QList<const EntityDescription*>& subentities() const { return m_subentities; }
    // This entity and every entity below it.
    QList<const EntityDescription*> selfAndDescendants() const;
    bool isKindOfEntity(const EntityDescription* other) const;
    const ManagedObjectModel* model() const { return m_model; }

    const QList<Property>& properties() const { return m_properties; }
    // -1 when the entity has no property of that name.
    int indexOfProperty(QStringView name) const {
        if (m_nameSlots.isEmpty())
            return -1;
        const qsizetype mask = m_nameSlots.size() - 1;
        for (qsizetype slot = nameHash(name) & mask;; slot = (slot + 1) & mask) {
            const int i = m_nameSlots.at(slot);
            if (i < 0)
                return -1;
            if (QStringView(m_properties.at(i).name) == name)
                return i;
        }
    }
    const Property* property(const QString& name) const;
    // The relationships that refer to rows by id (to-one and many-to-many), one bit per index.
    quint64 rowReferences() const { return m_rowReferences; }
    const QString& tableName() const { return m_root->m_name; }
    // The values a new object starts with: each attribute's default as stored, nil elsewhere.
    const PropertyValues& insertedValues() const { return m_insertedValues; }
    // How many values other than booleans an object can hold (attributes and to-one ids).
    int valueRoom() const { return m_valueRoom; }

    // Makes the object for a row of this entity: the registered class, or the generic object.
    ManagedObject* newInstance() const;
    void setFactory(Factory factory) { m_factory = std::move(factory); }

private:
    friend class ManagedObjectModel;
    QString m_name;
    QString m_parentName;
    int m_kind = 0;
    const EntityDescription* m_parent = nullptr;
    const EntityDescription* m_root = nullptr;
    QList<const EntityDescription*> m_subentities;
    QList<AttributeDescription> m_ownAttributes;
    QList<RelationshipDescription> m_ownRelationships;
    QList<Property> m_properties;
    // Values are set and read by property name all the time: names are found through an open-addressed
    // table of property indexes (-1 free) with a hash of a few characters, far cheaper than hashing
    // the whole name; the name itself is compared after.
    static quint32 nameHash(QStringView name) {
        const qsizetype n = name.size();
        if (n == 0)
            return 0;
        quint32 h = quint32(n) * 0x9E3779B1u;
        h = (h ^ name[0].unicode()) * 0x85EBCA77u;
        h = (h ^ name[n / 2].unicode()) * 0xC2B2AE3Du;
        h = (h ^ name[n - 1].unicode()) * 0x27D4EB2Fu;
        return h ^ (h >> 15);
    }
    void indexPropertyNames();
    QList<qint8> m_nameSlots;
    quint64 m_rowReferences = 0;
    PropertyValues m_insertedValues;
    int m_valueRoom = 0;
    Factory m_factory;
    const ManagedObjectModel* m_model = nullptr;
};
