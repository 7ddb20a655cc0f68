#pragma once

#include "EntityMigrationPolicy.h"

// Into model version 2.41: a story's body moves to a Content of its own; a story without a body
// gets none (its old preview is not kept).
class QVFeedStoryToFeedStoryPolicy : public EntityMigrationPolicy {
public:
    bool createDestinationInstancesForSourceInstance(ManagedObject* source, const EntityMapping& mapping,
                                                     MigrationManager& manager, Error* error) override;
};
