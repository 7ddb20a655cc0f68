/*
 * Renders an object ID as text; a null ID gives an empty string.
 */
#include "ManagedObjectID.h"

QString ManagedObjectID::uriRepresentation() const {
    if (!m_entity)
        return QString();
    return QStringLiteral("x-skimlark://%1/p%2").arg(m_entity->name()).arg(m_rowId);
}
