#pragma once

#include "Error.h"
#include "MappingModel.h"

#include <QHash>
#include <QList>
#include <functional>
#include <memory>

class ManagedObject;
class ManagedObjectContext;

// Runs one migration step: reads a store written with the source model and writes what a mapping
// model makes of its objects into a store of the destination model. Instances are made entity
// mapping by entity mapping (through each mapping's policy), then their relationships are linked
// as the source's were, then the destination is saved. Progress goes from 0 to 1.
class MigrationManager {
public:
    MigrationManager(std::shared_ptr<const ManagedObjectModel> sourceModel,
                     std::shared_ptr<const ManagedObjectModel> destinationModel);
    ~MigrationManager();
    MigrationManager(const MigrationManager&) = delete;
    MigrationManager& operator=(const MigrationManager&) = delete;

    // Adds to the destination store (made when missing). The destination is closed and its
    // journal written into the file before this returns.
    bool migrateStore(const QString& sourcePath, const QString& sourceType, const MappingModel& mapping,
                      const QString& destinationPath, const QString& destinationType, Error* error);

    const ManagedObjectModel& sourceModel() const { return *m_sourceModel; }
    const ManagedObjectModel& destinationModel() const { return *m_destinationModel; }
    // Valid while a store is being migrated (policies use them).
    ManagedObjectContext* sourceContext() const { return m_sourceContext; }
    ManagedObjectContext* destinationContext() const { return m_destinationContext; }

    float migrationProgress() const { return m_progress; }
    // Called with each change of migrationProgress (in steps of at least 1%, and at 0 and 1).
    void setProgressObserver(std::function<void(float progress)> observer) {
        m_progressObserver = std::move(observer);
    }

    // Records that `destination` was made from `source`, so the relationship stage links it.
    void associateSourceInstance(ManagedObject* source, ManagedObject* destination,
                                 const EntityMapping& mapping);
    QList<ManagedObject*> destinationInstancesForSourceInstance(ManagedObject* source) const {
        return m_destinations.value(source);
    }

private:
    bool run(const MappingModel& mapping, Error* error);
    void linkRelationships(ManagedObject* source, ManagedObject* destination);
    void setProgress(float progress);

    std::shared_ptr<const ManagedObjectModel> m_sourceModel;
    std::shared_ptr<const ManagedObjectModel> m_destinationModel;
    ManagedObjectContext* m_sourceContext = nullptr;
    ManagedObjectContext* m_destinationContext = nullptr;
    QHash<ManagedObject*, QList<ManagedObject*>> m_destinations;
    QList<ManagedObject*> m_associated; // in the order made
    float m_progress = 0;
    float m_reported = -1;
    std::function<void(float)> m_progressObserver;
};
