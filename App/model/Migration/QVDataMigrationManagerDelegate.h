#pragma once

#include "MappingModel.h"

#include <QList>

class QVDataMigrationManager;

// What a migration tells its owner, and what it may ask. Both members are optional: the defaults
// do nothing and give no mapping models.
class QVDataMigrationManagerDelegate {
public:
    virtual ~QVDataMigrationManagerDelegate() = default;
    // Progress of the current step, 0 to 1; called on the migration's thread.
    virtual void migrationManagerMigrationProgress(QVDataMigrationManager* manager, float progress) {
        Q_UNUSED(manager);
        Q_UNUSED(progress);
    }
    // Mapping models to use instead of the registered one, when not empty.
    virtual QList<MappingModel>
    migrationManagerMappingModelsForSourceModel(QVDataMigrationManager* manager,
                                                const ManagedObjectModel& sourceModel) {
        Q_UNUSED(manager);
        Q_UNUSED(sourceModel);
        return {};
    }
};
