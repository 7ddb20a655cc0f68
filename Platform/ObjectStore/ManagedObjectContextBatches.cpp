#include "ManagedObjectContext.h"

#include "BatchRequest.h"
#include "Dispatch.h"
#include "PersistentStore.h"
#include "PersistentStoreCoordinator.h"

bool ManagedObjectContext::executeBatchRequest(const BatchRequest& request, BatchResult* result, Error* error) {
    PersistentStore* s = store(error);
    if (!s)
        return false;
    BatchResult done;
    bool refused = false;
    if (!s->executeBatch(request, &done, &refused, error))
        return false;
    if (result)
        *result = done;
    if (!done.inserted.isEmpty() || !done.updated.isEmpty() || !done.deleted.isEmpty())
        persistentStoreCoordinator()->mergeBatchResult(done);
    return true;
}

bool ManagedObjectContext::readStoredRows(const std::function<bool(BatchReader&)>& read, Error* error) {
    PersistentStore* s = store(error);
    return s && s->readStoredRows(read, error);
}

void ManagedObjectContext::mergeBatchResult(const std::shared_ptr<const BatchResult>& result,
                                            const std::function<void()>& done) {
    // The loaded objects the batch updated are read again, unless the batch says what changed (values
    // it wrote, to-many sets): from the store for the context over it; a child asks its parent
    // (merged already) with a block on the parent's queue and continues on its own, never waiting
    // for the parent: the parent's thread may be waiting for this queue.
    QList<ManagedObjectID> loaded;
    for (const ManagedObject* o : heldUpdated(*result))
        if (!o->m_fault && !o->m_deleted && !o->m_missing && result->needsRow(o->m_id))
            loaded.append(o->m_id);
    if (!m_parent || loaded.isEmpty()) {
        // One read per hierarchy.
        QHash<const EntityDescription*, QList<ManagedObjectID>> byRoot;
        for (const ManagedObjectID& id : std::as_const(loaded))
            byRoot[id.entity()->root()].append(id);
        QHash<ManagedObjectID, RowData> rows;
        PersistentStore* s = m_parent ? nullptr : store();
        for (auto it = byRoot.cbegin(); s && it != byRoot.cend(); ++it) {
            QList<RowData> read;
            s->fetchRows(PersistentStore::rowsWithIDs(it.value()), &read, nullptr);
            for (RowData& row : read)
                rows.insert(row.id, std::move(row));
        }
        applyBatchResult(*result, rows);
        done();
        return;
    }
    ManagedObjectContext* parent = m_parent;
    std::weak_ptr<std::atomic<bool>> alive = m_alive, parentAlive = parent->m_alive;
    DispatchQueue* own = &queue();
    parent->queue().async([=, this] {
        // The parent ends after its children, so while this context is there the parent is too.
        if (!isAlive(alive) || !isAlive(parentAlive))
            return;
        auto rows = std::make_shared<QHash<ManagedObjectID, RowData>>();
        for (const ManagedObjectID& id : loaded) {
            RowData row;
            if (parent->rowForID(id, &row, nullptr))
                rows->insert(id, std::move(row));
        }
        own->async([=, this] {
            if (!isAlive(alive))
                return;
            applyBatchResult(*result, *rows);
            done();
        });
    });
}

QList<ManagedObject*> ManagedObjectContext::heldUpdated(const BatchResult& result) const {
    QList<ManagedObject*> held;
    if (m_registered.size() >= result.updated.size()) {
        for (const ManagedObjectID& id : result.updated)
            if (ManagedObject* o = m_registered.value(id))
                held.append(o);
        return held;
    }
    // An updated row is one the batch wrote values or relationships of, or has read again, and
    // neither inserted nor deleted.
    const QSet<ManagedObjectID> inserted(result.inserted.cbegin(), result.inserted.cend());
    const QSet<ManagedObjectID> deleted(result.deleted.cbegin(), result.deleted.cend());
    for (auto it = m_registered.cbegin(); it != m_registered.cend(); ++it) {
        const ManagedObjectID& id = it.key();
        const bool written = result.reread.contains(id) || result.relinked.contains(id) ||
                             std::any_of(result.written.cbegin(), result.written.cend(),
                                         [&](const BatchResult::Written& w) { return w.contains(id); });
        if (written && !inserted.contains(id) && !deleted.contains(id))
            held.append(it.value());
    }
    return held;
}

void ManagedObjectContext::applyBatchResult(const BatchResult& result, const QHash<ManagedObjectID, RowData>& rows) {
    ContextNotification n;
    n.name = ContextNotification::Name::ObjectsDidChange;
    n.context = this;
    n.fromBatch = true;
    n.insertedIDs = result.inserted;
    n.updatedIDs = result.updated;
    n.deletedIDs = result.deleted;
    n.membershipChecks = result.membershipChecks;
    n.batchWroteValues = result.valuesWritten;
    QList<ManagedObject*> gone;
    for (const ManagedObjectID& id : result.deleted) {
        ManagedObject* o = m_registered.value(id);
        if (!o)
            continue;
        o->m_deleted = true;
        for (QSet<ManagedObject*>* set :
             {&m_pendingInserted, &m_pendingUpdated, &m_pendingDeleted, &m_pendingRefreshed, &m_touched})
            set->remove(o);
        forget(o);
        gone.append(o);
        n.deleted.insert(o);
    }
    for (ManagedObject* o : std::as_const(gone))
        o->didTurnIntoFault();
    for (ManagedObject* o : heldUpdated(result)) {
        const ManagedObjectID id = o->m_id;
        if (o->m_deleted || o->m_inserted || o->m_missing)
            continue;
        n.updated.insert(o);
        // Faults stay faults; a loaded object whose row is gone meanwhile hears of it from the batch
        // that deleted it.
        if (o->m_fault)
            continue;
        if (auto row = rows.constFind(id); row != rows.constEnd())
            mergeStoredRow(o, *row);
        else if (!result.needsRow(id))
            mergeWrittenValues(o, result);
    }
    // New rows are not made into objects here: a sync inserts tens of thousands, and every context
    // holding a fault for each would cost more than the rows themselves. Observers that care read
    // insertedIDs.
    for (const ManagedObjectID& id : result.inserted)
        if (ManagedObject* o = m_registered.value(id))
            n.inserted.insert(o);
    post(n);
}

void ManagedObjectContext::mergeWrittenValues(ManagedObject* o, const BatchResult& result) {
    // As mergeStoredRow, for only the values the batch wrote and the to-many sets it changed.
    const EntityDescription* entity = o->m_entity;
    const ManagedObjectID id = o->objectID();
    QList<QPair<int, QVariant>> values;
    QStringList changedKeys;
    for (const BatchResult::Written& w : result.written) {
        if (!w.contains(id))
            continue;
        for (auto it = w.values.cbegin(); it != w.values.cend(); ++it)
            if (const int i = entity->indexOfProperty(it.key()); i >= 0) {
                noteStoredValue(o, i, it.value(), &changedKeys);
                values.append({i, it.value()});
            }
    }
    mergeAnnounced(o, result.relinked.contains(id), changedKeys, [&] {
        if (o->m_committed.isEmpty())
            o->m_committed = PropertyValues(o->m_values.size());
        for (const auto& [i, stored] : std::as_const(values)) {
            o->m_committed.set(i, stored);
            if (!o->isChanged(i))
                o->m_values.set(i, stored);
        }
    });
}

void ManagedObjectContext::mergeStoredRow(ManagedObject* o, const RowData& row) {
    const auto& props = o->m_entity->properties();
    QStringList changedKeys;
    for (int i = 0; i < props.size() && i < row.values.size(); ++i)
        if (!props.at(i).isToMany())
            noteStoredValue(o, i, row.values.at(i), &changedKeys);
    mergeAnnounced(o, true, changedKeys, [&] { o->fill(row.values); });
}

void ManagedObjectContext::noteStoredValue(ManagedObject* o, int i, const QVariant& stored, QStringList* changedKeys) {
    const QString& key = o->m_entity->properties().at(i).name;
    if (!o->isChanged(i)) {
        if (stored != o->m_values.at(i) || stored.isValid() != o->m_values.at(i).isValid())
            changedKeys->append(key);
        return;
    }
    // A conflict: the store changed what this context changed too.
    const bool storeChanged = stored != o->committedAt(i) || stored.isValid() != o->committedAt(i).isValid();
    if (m_mergePolicy == MergePolicy::MergeByPropertyStoreTrump && storeChanged) {
        o->m_changed &= ~ManagedObject::bit(i);
        changedKeys->append(key);
    }
}

void ManagedObjectContext::mergeAnnounced(ManagedObject* o, bool relinked, QStringList changedKeys,
                                          const std::function<void()>& fill) {
    const auto& props = o->m_entity->properties();
    // To-many sets are read again when next asked, unless this context changed them.
    const auto forgotten = [&](int i) { return relinked && props.at(i).isToMany() && o->isLoaded(i) && !o->isChanged(i); };
    for (int i = 0; i < props.size(); ++i)
        if (forgotten(i))
            changedKeys.append(props.at(i).name);
    KeyValueObserverRegistry& kvo = m_registry;
    const bool observed = !changedKeys.isEmpty() && kvo.hasObservers(o);
    if (observed)
        for (const QString& key : std::as_const(changedKeys))
            kvo.willChangeValueForKey(o, key);
    fill();
    for (int i = 0; i < props.size(); ++i)
        if (forgotten(i))
            o->m_loaded &= ~ManagedObject::bit(i);
    for (const QString& key : std::as_const(changedKeys))
        noteValuesChanged(o, o->m_entity->indexOfProperty(key));
    if (o->m_changed == 0)
        removeChanged(m_updated, o);
    if (observed)
        for (const QString& key : std::as_const(changedKeys))
            kvo.didChangeValueForKey(o, key);
}
