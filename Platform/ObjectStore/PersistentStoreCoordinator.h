#pragma once

#include "DispatchGroup.h"
#include "Error.h"
#include "ManagedObjectID.h"
#include "ManagedObjectModel.h"
#include "PersistentStore.h"

#include <QList>
#include <memory>

// Joins a model to its store. Contexts at the top of a chain read and write through it.
class PersistentStoreCoordinator {
public:
    explicit PersistentStoreCoordinator(std::shared_ptr<const ManagedObjectModel> model);
    // Waits for its contexts still ending on their queues: they use the model and the store.
    ~PersistentStoreCoordinator();

    const ManagedObjectModel* managedObjectModel() const { return m_model.get(); }
    // Adds a store of type PersistentStore::SQLiteStoreType (at path) or InMemoryStoreType.
    PersistentStore* addPersistentStoreWithType(const QString& type, const QString& path, Error* error);
    QList<PersistentStore*> persistentStores() const;
    PersistentStore* firstStore() const { return m_stores.empty() ? nullptr : m_stores.front().get(); }
    // The id a ManagedObjectID::uriRepresentation names (a drag's or the pasteboard's text); a null id
    // for anything else, an entity this model lacks included. The row is not checked.
    ManagedObjectID managedObjectIDForURIRepresentation(const QString& uri) const;
    // Counts the contexts of this coordinator whose end is under way on their queues.
    DispatchGroup endingContexts() const { return m_endingContexts; }

private:
    std::shared_ptr<const ManagedObjectModel> m_model;
    std::vector<std::unique_ptr<PersistentStore>> m_stores;
    DispatchGroup m_endingContexts;
};
