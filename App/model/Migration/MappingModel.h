#pragma once

#include "Error.h"
#include "ManagedObjectModel.h"

#include <QList>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <memory>

class EntityMigrationPolicy;

// How the instances of one source entity become instances of a destination entity. Without a
// policy the default one copies the attributes both entities have.
struct EntityMapping {
    QString sourceEntityName;
    QString destinationEntityName;
    QVariantMap userInfo;
    std::function<std::unique_ptr<EntityMigrationPolicy>()> policy;
};

// The entity mappings of one step between two model versions, run in order. `finishDestination`
// runs on the written destination file before it is moved into place (work that needs the
// entity classes of the current model); false fails the step.
struct MappingModel {
    QList<EntityMapping> entityMappings;
    std::function<bool(const QString& destinationPath, Error* error)> finishDestination;

    bool isEmpty() const { return entityMappings.isEmpty(); }
    EntityMapping* entityMapping(const QString& sourceEntityName) {
        for (EntityMapping& m : entityMappings)
            if (m.sourceEntityName == sourceEntityName)
                return &m;
        return nullptr;
    }

    // The plain copy: every entity of the source that the destination also has, to itself.
    static MappingModel copying(const ManagedObjectModel& source, const ManagedObjectModel& destination) {
        MappingModel mapping;
        for (const EntityDescription* e : source.entities())
            if (destination.entity(e->name()))
                mapping.entityMappings.append({e->name(), e->name(), {}, {}});
        return mapping;
    }
};
