#pragma once

#include "Error.h"
#include "FetchRequest.h"
#include "PersistentStore.h"
#include "RowData.h"

#include <QList>
#include <QVariantMap>

class EntityDescription;
class ManagedObject;
class ManagedObjectContext;
class StoreSqlSchema;

// Runs fetch requests for a context. The context over the store asks SQLite (the predicate
// translated where its keys are stored, evaluated in memory where not); a child asks its parent;
// each context then lays its own unsaved inserts, changes and deletions over the rows it got.
class FetchExecutor {
public:
    explicit FetchExecutor(ManagedObjectContext& context) : m_context(context) {}

    QList<ManagedObject*> objects(const FetchRequest& request, Error* error);
    QList<ManagedObjectID> objectIDs(const FetchRequest& request, Error* error);
    QList<QVariantMap> dictionaries(const FetchRequest& request, Error* error);
    qint64 count(const FetchRequest& request, Error* error);

private:
    struct Shape {
        bool ordered = false; // rows are in the request's sort order
        bool limited = false; // offset and limit already applied
    };
    const EntityDescription* entityFor(const FetchRequest& request, Error* error) const;
    // Nothing unsaved of the entity's hierarchy to lay over and no parent between: the store alone
    // answers.
    bool storeAnswersAlone(const EntityDescription* entity) const;
    // The request as one query over the store, its window not applied. `complete`: the predicate is
    // all in SQL; `sorted` (when asked): so is the order.
    static PersistentStore::Query storeQuery(const PersistentStore& store, const EntityDescription* entity,
                                             const FetchRequest& request, const PredicatePtr& predicate,
                                             bool* complete, bool* sorted = nullptr);
    bool rows(const EntityDescription* entity, const FetchRequest& request, QList<RowData>* out, Shape* shape,
              Error* error);
    bool storeRows(const EntityDescription* entity, const FetchRequest& request,
                   const PredicatePtr& predicate, bool pending, QList<RowData>* out, Shape* shape,
                   Error* error);
    void overlay(const EntityDescription* entity, bool includesSubentities, const PredicatePtr& predicate,
                 QList<RowData>* rows) const;
    bool sqlDictionaries(const EntityDescription* entity, const FetchRequest& request,
                         QList<QVariantMap>* out, Error* error);
    // Loads the to-many `key` of all objects with one read per relationship.
    void prefetch(const QList<ManagedObject*>& objects, const QString& key);
    static bool matchesEntity(const ManagedObject* object, const EntityDescription* entity,
                              bool includesSubentities);

    ManagedObjectContext& m_context;
};
