#include "EntityDescription.h"

#include "ManagedObject.h"

QList<const EntityDescription*> EntityDescription::selfAndDescendants() const {
    QList<const EntityDescription*> out{this};
    for (const EntityDescription* sub : m_subentities)
        out += sub->selfAndDescendants();
    return out;
}

bool EntityDescription::isKindOfEntity(const EntityDescription* other) const {
    for (const EntityDescription* e = this; e; e = e->m_parent)
        if (e == other)
            return true;
    return false;
}

const EntityDescription::Property* EntityDescription::property(const QString& name) const {
    const int i = indexOfProperty(name);
    return i < 0 ? nullptr : &m_properties.at(i);
}

ManagedObject* EntityDescription::newInstance() const {
    return m_factory ? m_factory() : new ManagedObject;
}
