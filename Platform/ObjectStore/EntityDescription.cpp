/*
 * Answers questions about the entity tree, makes objects, and builds the name table that
 * indexOfProperty() probes; until indexPropertyNames() has run, lookups by name find nothing.
 */
#include "EntityDescription.h"

#include "ManagedObject.h"

QList<const EntityDescription*> EntityDescription::selfAndDescendants() const {
    QList<const EntityDescription*> out{this};
    // Depth first: each entity comes before its own subentities.
    for (const EntityDescription* sub : m_subentities)
        out += sub->selfAndDescendants();
    return out;
}

bool EntityDescription::isKindOfEntity(const EntityDescription* other) const {
    // Starts at this entity, so it counts as its own kind; a null `other` gives false.
    for (const EntityDescription* e = this; e; e = e->m_parent)
        if (e == other)
            return true;
    return false;
}

const EntityDescription::Property* EntityDescription::property(const QString& name) const {
    const int i = indexOfProperty(name);
    return i < 0 ? nullptr : &m_properties.at(i);
}

void EntityDescription::indexPropertyNames() {
    // At most half full, so a miss ends at a free slot after a probe or two.
    qsizetype size = 8;
    // Doubling from 8 keeps the size a power of two, which the mask needs: 4 properties get 8
    // slots, 5 get 16.
    while (size < 2 * m_properties.size())
        size *= 2;
    m_nameSlots.fill(-1, size);
    const qsizetype mask = size - 1;
    for (int i = 0; i < m_properties.size(); ++i) {
        // A repeated name ends up naming its last property.
        for (qsizetype slot = nameHash(m_properties.at(i).name) & mask;; slot = (slot + 1) & mask) {
            const int other = m_nameSlots.at(slot);
            if (other < 0 || m_properties.at(other).name == m_properties.at(i).name) {
                // Slots are qint8, so indexes must stay within 127.
                m_nameSlots[slot] = qint8(i);
                break;
            }
        }
    }
}

ManagedObject* EntityDescription::newInstance() const {
    return m_factory ? m_factory() : new ManagedObject;
}
