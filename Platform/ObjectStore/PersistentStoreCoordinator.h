#pragma once

#include "DispatchGroup.h"
#include "Error.h"
#include "ManagedObjectID.h"
#include "ManagedObjectModel.h"
#include "PersistentStore.h"

#include <QList>
#include <QMutex>
#include <atomic>
#include <memory>

class DispatchQueue;
class ManagedObjectContext;
struct BatchResult;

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

    // Records a context over this coordinator (a child with its parent), for batches to merge into.
    // Entries go when their context has ended; any thread.
    void registerContext(ManagedObjectContext* context, ManagedObjectContext* parent, DispatchQueue* queue,
                         std::weak_ptr<std::atomic<bool>> alive);
    // Hands what a batch did to every live context, on its queue: a parent before its children, so a
    // child reading through its parent reads the merged state.
    void mergeBatchResult(const BatchResult& result);

private:
    struct ContextEntry {
        ManagedObjectContext* context;
        ManagedObjectContext* parent;
        DispatchQueue* queue; // lives on after the context (queues are pooled, the main one stays)
        std::weak_ptr<std::atomic<bool>> alive;
    };
    using ContextEntries = QList<ContextEntry>;
    static void mergeInto(const std::shared_ptr<const ContextEntries>& entries,
                          const std::shared_ptr<const BatchResult>& result, ManagedObjectContext* parent);
    QMutex m_contextsMutex;
    ContextEntries m_contexts;

    std::shared_ptr<const ManagedObjectModel> m_model;
    std::vector<std::unique_ptr<PersistentStore>> m_stores;
    DispatchGroup m_endingContexts;
};
