#pragma once

#include "EntityDescription.h"

#include <QHashFunctions>
#include <QList>
#include <QMetaType>
#include <QString>

// Identity of a row: its entity (exact kind) and its row id in the table of the entity's hierarchy.
// Permanent from insert and valid in every context of the same store.
class ManagedObjectID {
public:
    ManagedObjectID() = default;
    ManagedObjectID(const EntityDescription* entity, qint64 rowId) : m_entity(entity), m_rowId(rowId) {}

    bool isNull() const { return !m_entity; }
    const EntityDescription* entity() const { return m_entity; }
    qint64 rowId() const { return m_rowId; }
    bool isTemporaryID() const { return false; }
    QString uriRepresentation() const; // "x-skimlark://<Entity>/p<row>"

    bool operator==(const ManagedObjectID& o) const {
        return m_rowId == o.m_rowId &&
               (m_entity == o.m_entity || (m_entity && o.m_entity && m_entity->root() == o.m_entity->root()));
    }
    bool operator!=(const ManagedObjectID& o) const { return !(*this == o); }

private:
    const EntityDescription* m_entity = nullptr;
    qint64 m_rowId = 0;
};

inline size_t qHash(const ManagedObjectID& id, size_t seed = 0) {
    return qHashMulti(seed, id.entity() ? static_cast<const void*>(id.entity()->root()) : nullptr,
                      id.rowId());
}

using ManagedObjectIDList = QList<ManagedObjectID>;

Q_DECLARE_METATYPE(ManagedObjectID)
Q_DECLARE_METATYPE(ManagedObjectIDList)
