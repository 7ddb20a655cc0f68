#pragma once

#include "Error.h"
#include "MappingModel.h"

class ManagedObject;
class MigrationManager;

// Makes the destination instances of one source instance during a migration step. The default
// inserts one instance of the mapping's destination entity holding every attribute value the
// source has and the destination keeps, and associates the two for the relationship stage.
class EntityMigrationPolicy {
public:
    virtual ~EntityMigrationPolicy();
    virtual bool createDestinationInstancesForSourceInstance(ManagedObject* source,
                                                             const EntityMapping& mapping,
                                                             MigrationManager& manager, Error* error);

protected:
    // True when the mapping's "modelVersion" (text, "." decimals, "," grouping) is `version`.
    static bool isModelVersion(const EntityMapping& mapping, double version);
    // Inserts the destination instance with the source's non-null attribute values it keeps.
    static ManagedObject* insertCopy(ManagedObject* source, const EntityMapping& mapping,
                                     MigrationManager& manager);
    // Whether the source has the attribute and holds a value other than nil.
    static bool hasValue(const ManagedObject* source, const QString& key);
};
