/*
 * Turns the objects of one store into objects of another in two passes: each mapping's policy
 * first makes instances and registers them under their source object, then relationships are
 * linked through that register. The register has to be complete before linking starts, because a
 * relationship can point at an object of a later entity mapping. migrateStore owns the stores and
 * contexts, run does both passes and the save, and the destination file is finished and flushed
 * only once both stores are closed.
 */
#include "MigrationManager.h"

#include "EntityMigrationPolicy.h"
#include "FetchRequest.h"
#include "ManagedObject.h"
#include "ManagedObjectContext.h"
#include "PersistentStoreCoordinator.h"
#include "StoreFiles.h"

#include <algorithm>

MigrationManager::MigrationManager(std::shared_ptr<const ManagedObjectModel> sourceModel,
                                   std::shared_ptr<const ManagedObjectModel> destinationModel)
    : m_sourceModel(std::move(sourceModel)), m_destinationModel(std::move(destinationModel)) {}

MigrationManager::~MigrationManager() = default;

void MigrationManager::setProgress(float progress) {
    m_progress = progress;
    // Between the ends only a rise of at least 0.01 since the last report goes out: after 0.50, a
    // value of 0.505 is held back and 0.52 is reported. The stored progress moves on either way.
    if (progress == m_reported || (progress != 0 && progress != 1 && progress - m_reported < 0.01f))
        return;
    m_reported = progress;
    if (m_progressObserver)
        m_progressObserver(progress);
}

void MigrationManager::associateSourceInstance(ManagedObject* source, ManagedObject* destination,
                                               const EntityMapping&) {
    if (!source || !destination)
        return;
    // Only the first destination puts the source into m_associated, so a source with several
    // destinations is linked in one turn, while its list keeps them in the order made.
    auto& list = m_destinations[source];
    if (list.isEmpty())
        m_associated.append(source);
    list.append(destination);
}

bool MigrationManager::migrateStore(const QString& sourcePath, const QString& sourceType,
                                    const MappingModel& mapping, const QString& destinationPath,
                                    const QString& destinationType, Error* error) {
    // Lies below any real progress, so the 0 that follows is reported again when the same manager
    // runs a further mapping.
    m_reported = -1;
    setProgress(0);
    bool ok = false;
    {
        // The coordinators are declared before the contexts because locals are destroyed in
        // reverse order, and a context must not outlive the coordinator it was given.
        PersistentStoreCoordinator source(m_sourceModel);
        PersistentStoreCoordinator destination(m_destinationModel);
        if (!source.addPersistentStoreWithType(sourceType, sourcePath, error) ||
            !destination.addPersistentStoreWithType(destinationType, destinationPath, error))
            return false;
        // Private contexts, so the step can run on any thread; ended before their stores close.
        ManagedObjectContext sourceContext(ManagedObjectContext::ConcurrencyType::PrivateQueue);
        ManagedObjectContext destinationContext(ManagedObjectContext::ConcurrencyType::PrivateQueue);
        sourceContext.setPersistentStoreCoordinator(&source);
        destinationContext.setPersistentStoreCoordinator(&destination);
        m_sourceContext = &sourceContext;
        m_destinationContext = &destinationContext;
        destinationContext.performAndWait([&] { ok = run(mapping, error); });
        // The register holds raw pointers to objects of these two contexts. It is emptied on
        // failure too, so a later run on this manager starts without stale entries.
        m_destinations.clear();
        m_associated.clear();
        m_sourceContext = m_destinationContext = nullptr;
    }
    if (!ok)
        return false;
    // Placed before the checkpoint and the sync so that whatever the callback writes is covered by
    // them as well.
    if (mapping.finishDestination && !mapping.finishDestination(destinationPath, error))
        return false;
    // Closed above; the file alone must hold the result before anyone moves it.
    if (destinationType == PersistentStore::SQLiteStoreType &&
        (!PersistentStore::checkpointStoreAtPath(destinationPath, error) ||
         !storefiles::syncFile(destinationPath, error)))
        return false;
    setProgress(1);
    return true;
}

bool MigrationManager::run(const MappingModel& mapping, Error* error) {
    QList<QPair<const EntityMapping*, QList<ManagedObject*>>> sources;
    qint64 total = 0;
    // All fetches come before the first insert. That gives the total for the progress, and a
    // mapping with an unknown entity fails before any instance is made.
    for (const EntityMapping& m : mapping.entityMappings) {
        if (!m_sourceModel->entity(m.sourceEntityName) ||
            !m_destinationModel->entity(m.destinationEntityName)) {
            setError(error,
                     Error::make(Error::CocoaErrorDomain, 134110,
                                 QStringLiteral("The mapping from %1 to %2 names an entity the models lack.")
                                     .arg(m.sourceEntityName, m.destinationEntityName)));
            return false;
        }
        FetchRequest request(m.sourceEntityName);
        // Without this, an object of a subentity would be fetched under its parent's mapping and
        // again under its own, and so be migrated twice.
        request.setIncludesSubentities(false);
        Error fetchError;
        const QList<ManagedObject*> objects = m_sourceContext->executeFetchRequest(request, &fetchError);
        if (fetchError) {
            setError(error, fetchError);
            return false;
        }
        total += objects.size();
        // Keeps the address of an element in the caller's list, which has to stay unchanged until
        // run returns.
        sources.append({&m, objects});
    }
    // Half the progress for making instances, half for linking them.
    const double steps = double(std::max<qint64>(1, 2 * total));
    // With 50 objects there are 100 steps, so the first pass ends at 0.5, and linking reaches 1 if
    // each source was associated.
    qint64 done = 0;
    for (const auto& [m, objects] : std::as_const(sources)) {
        // One policy object serves all instances of its entity mapping, and the next mapping gets
        // a new one.
        std::unique_ptr<EntityMigrationPolicy> policy =
            m->policy ? m->policy() : std::make_unique<EntityMigrationPolicy>();
        for (ManagedObject* source : objects) {
            if (!policy->createDestinationInstancesForSourceInstance(source, *m, *this, error))
                return false;
            setProgress(float(++done / steps));
        }
    }
    // Sources for which a policy associated nothing are not in this list and so are not linked.
    for (ManagedObject* source : std::as_const(m_associated)) {
        for (ManagedObject* destination : m_destinations.value(source))
            linkRelationships(source, destination);
        setProgress(float(++done / steps));
    }
    return m_destinationContext->save(error);
}

// Links the destination as its source was linked, for each relationship both entities have. A
// to-many whose inverse is a to-one is set from the to-one side.
void MigrationManager::linkRelationships(ManagedObject* source, ManagedObject* destination) {
    for (const EntityDescription::Property& p : destination->entity()->properties()) {
        const EntityDescription::Property* sourceProperty = source->entity()->property(p.name);
        // A relationship that changed between to-one and to-many is skipped, since there is no
        // single rule for carrying it over.
        if (!p.isRelationship || !sourceProperty || !sourceProperty->isRelationship ||
            sourceProperty->isToMany() != p.isToMany())
            continue;
        if (p.isToOne()) {
            ManagedObject* related = source->toOne(p.name);
            // A related object that was given no destination leaves the link unset. If it was
            // given several, the first one made is taken.
            const QList<ManagedObject*> made =
                related ? m_destinations.value(related) : QList<ManagedObject*>();
            if (!made.isEmpty())
                destination->setToOne(p.name, made.first());
        } else if (p.manyToMany) {
            for (ManagedObject* related : source->toMany(p.name)) {
                const QList<ManagedObject*> made = m_destinations.value(related);
                if (!made.isEmpty())
                    destination->addToMany(p.name, made.first());
            }
        }
    }
}
