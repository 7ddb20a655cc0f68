#include "ContextSaver.h"

#include "ManagedObjectContext.h"
#include "PersistentStore.h"

#include <algorithm>
#include <array>
#include <bit>
#include <functional>
#include <utility>
#include <vector>

namespace {

constexpr int MaxWillSavePasses = 100;

// What a child hands its parent for one object.
struct PushedObject {
    ManagedObjectID id;
    bool inserted = false;
    PropertyValues values;
    QList<int> changed;                                                        // attribute and to-one indexes
    QVector<QSet<ManagedObjectID>> sets;                                       // inserted: every to-many
    QHash<int, QPair<QSet<ManagedObjectID>, QSet<ManagedObjectID>>> setDeltas; // updated: added, removed
    bool dropped = false; // an update of an object the parent no longer has

    // Calls f(index, id) for each object the pushed values refer to.
    template <class F> void forEachReference(F f) const {
        const auto& props = id.entity()->properties();
        for (int i = 0; i < props.size(); ++i) {
            if (props.at(i).isToOne() && (inserted || changed.contains(i)) && values.at(i).isValid())
                f(i, values.at(i).value<ManagedObjectID>());
            if (!props.at(i).isToMany())
                continue;
            if (inserted && i < sets.size())
                for (const ManagedObjectID& other : sets.at(i))
                    f(i, other);
            else if (auto it = setDeltas.constFind(i); it != setDeltas.constEnd())
                for (const ManagedObjectID& other : it->first)
                    f(i, other);
        }
    }
};

// The rule of the other end of relationship `index`: what deleting that object does to this one.
DeleteRule inverseRule(const ManagedObjectID& id, int index) {
    const auto& p = id.entity()->properties().at(index);
    return p.destination->properties().at(p.inverseIndex).relationship.deleteRule;
}

// What a child brings is treated as if it had seen the deletions in its parent: references to
// objects the parent deleted (or that have no row) are dropped, and where the deleted object's
// own delete rule cascades, the referring object goes too. Returns the objects to delete.
QSet<ManagedObjectID> dropReferencesToGone(
    QList<PushedObject>* pushed, QList<ManagedObjectID>* deleted,
    const std::function<bool(const QSet<ManagedObjectID>&, QSet<ManagedObjectID>*)>& existing) {
    // Objects the push inserts are known to be there: only the others are named.
    QSet<ManagedObjectID> named, inserted;
    inserted.reserve(pushed->size());
    for (const PushedObject& p : std::as_const(*pushed))
        if (p.inserted)
            inserted.insert(p.id);
    const auto name = [&](const ManagedObjectID& id) {
        if (!inserted.contains(id))
            named.insert(id);
    };
    for (const PushedObject& p : std::as_const(*pushed)) {
        if (!p.inserted)
            named.insert(p.id);
        p.forEachReference([&](int, const ManagedObjectID& other) { name(other); });
    }
    for (const ManagedObjectID& id : std::as_const(*deleted))
        name(id);
    QSet<ManagedObjectID> alive;
    if (named.isEmpty() || !existing(named, &alive))
        return {};
    const QSet<ManagedObjectID> gone = named - alive;
    if (gone.isEmpty())
        return {};
    QSet<ManagedObjectID> cascaded;
    for (PushedObject& p : *pushed) {
        if (!p.inserted && gone.contains(p.id)) {
            p.dropped = true;
            continue;
        }
        QList<QPair<int, ManagedObjectID>> refs;
        p.forEachReference([&](int i, const ManagedObjectID& other) {
            if (gone.contains(other))
                refs.append({i, other});
        });
        for (const auto& [i, other] : std::as_const(refs)) {
            if (inverseRule(p.id, i) == DeleteRule::Cascade)
                cascaded.insert(p.id);
            if (p.id.entity()->properties().at(i).isToOne())
                p.values.set(i, QVariant());
            else if (p.inserted)
                p.sets[i].remove(other);
            else
                p.setDeltas[i].first.remove(other);
        }
    }
    deleted->removeIf([&](const ManagedObjectID& id) { return gone.contains(id); });
    return cascaded;
}

std::vector<ManagedObject*> inRowOrder(const QSet<ManagedObject*>& objects) {
    std::vector<std::pair<qint64, ManagedObject*>> ordered;
    ordered.reserve(objects.size());
    for (ManagedObject* o : objects)
        ordered.emplace_back(o->objectID().rowId(), o);
    std::sort(ordered.begin(), ordered.end());
    std::vector<ManagedObject*> out;
    out.reserve(ordered.size());
    for (const auto& [rowId, o] : ordered)
        out.push_back(o);
    return out;
}

} // namespace

void ContextSaver::orderChanges() {
    m_inserted = inRowOrder(m_context.m_inserted);
    m_updated = inRowOrder(m_context.m_updated);
}

bool ContextSaver::save(Error* error) {
    ManagedObjectContext& c = m_context;
    if (c.m_saving) {
        setError(error,
                 Error::make(Error::CocoaErrorDomain, 132001, QStringLiteral("A save is already running.")));
        return false;
    }
    c.processPendingChanges();
    if (!c.hasChanges())
        return true;
    c.m_saving = true;
    ContextNotification willSave;
    willSave.name = ContextNotification::Name::WillSave;
    willSave.context = &c;
    c.post(willSave);
    // A save to the store walks the inserted objects in row order, the hooks' first pass too.
    if (!c.m_parent) {
        orderChanges();
        m_orderedAt = c.m_changeCount;
    }
    runWillSave();
    bool ok = true;
    if (c.m_parent)
        pushToParent();
    else
        ok = saveToStore(error);
    c.m_saving = false;
    c.m_touched.clear();
    if (ok)
        finish();
    return ok;
}

void ContextSaver::runWillSave() {
    ManagedObjectContext& c = m_context;
    // A flat list, as hooks may insert and delete while it is walked.
    QList<ManagedObject*> visit;
    visit.reserve(c.m_inserted.size() + c.m_updated.size() + c.m_deleted.size());
    if (c.m_parent)
        visit.append(QList<ManagedObject*>(c.m_inserted.cbegin(), c.m_inserted.cend()));
    else
        visit.append(QList<ManagedObject*>(m_inserted.cbegin(), m_inserted.cend()));
    for (const QSet<ManagedObject*>* set : {&c.m_updated, &c.m_deleted})
        for (ManagedObject* o : *set)
            visit.append(o);
    for (int pass = 0; pass < MaxWillSavePasses && !visit.isEmpty(); ++pass) {
        c.m_touched.clear();
        for (ManagedObject* o : std::as_const(visit))
            o->willSave();
        c.processPendingChanges();
        visit.clear();
        // Only objects that still take part in the save get another call.
        for (ManagedObject* o : std::as_const(c.m_touched))
            if (c.m_inserted.contains(o) || c.m_updated.contains(o) || c.m_deleted.contains(o))
                visit.append(o);
    }
}

bool ContextSaver::dropReferencesToMissingRows() {
    ManagedObjectContext& c = m_context;
    // Objects loaded or inserted here have their rows; only faults and unknown ids are asked for.
    // Objects of a save mostly name the same few objects at a property (their account): the last id
    // found known at each index is not looked up again.
    std::array<ManagedObjectID, 64> lastKnown;
    const auto known = [&](int index, const ManagedObjectID& id) {
        if (!id.isNull() && lastKnown[index] == id)
            return true;
        const ManagedObject* o = c.m_registered.value(id);
        if (!o || o->m_deleted || o->m_missing || (!o->m_inserted && o->m_fault))
            return false;
        lastKnown[index] = id;
        return true;
    };
    struct Reference {
        ManagedObject* owner;
        int index;
        ManagedObjectID target;
    };
    QList<Reference> unsure;
    // An updated object that was never loaded may itself be gone: it would write join rows.
    QList<ManagedObject*> unsureOwners;
    for (ManagedObject* o : m_updated)
        if (o->m_fault || o->m_missing)
            unsureOwners.append(o);
    for (const std::vector<ManagedObject*>* objects : {&m_inserted, &m_updated}) {
        for (ManagedObject* o : *objects) {
            const auto& props = o->m_entity->properties();
            quint64 references = o->m_entity->rowReferences() & (o->m_inserted ? ~quint64(0) : o->m_changed);
            for (; references; references &= references - 1) {
                const int i = std::countr_zero(references);
                const auto& p = props.at(i);
                if (p.isToOne()) {
                    if (const QVariant& v = o->m_values.at(i); v.isValid())
                        if (const auto id = v.value<ManagedObjectID>(); !known(i, id))
                            unsure.append({o, i, id});
                } else if (!o->setAt(i).isEmpty()) {
                    for (const ManagedObjectID& id : o->setAt(i))
                        if (!known(i, id) && (o->m_inserted || !o->committedSetAt(i).contains(id)))
                            unsure.append({o, i, id});
                }
            }
        }
    }
    if (unsure.isEmpty() && unsureOwners.isEmpty())
        return false;
    QSet<ManagedObjectID> ids, alive;
    for (const Reference& r : std::as_const(unsure))
        ids.insert(r.target);
    for (const ManagedObject* o : std::as_const(unsureOwners))
        ids.insert(o->m_id);
    Error error;
    if (!c.existingIDs(ids, &alive, &error)) {
        // The save itself will meet the same failure and report it.
        qWarning("could not check the objects a save refers to: %s", qPrintable(error.debugDescription()));
        return false;
    }
    for (ManagedObject* o : std::as_const(unsureOwners))
        if (!alive.contains(o->m_id))
            o->m_missing = true;
    QList<ManagedObject*> cascaded;
    for (const Reference& r : std::as_const(unsure)) {
        if (alive.contains(r.target))
            continue;
        if (inverseRule(r.owner->m_id, r.index) == DeleteRule::Cascade)
            cascaded.append(r.owner);
        if (r.owner->m_entity->properties().at(r.index).isToOne())
            r.owner->m_values.set(r.index, QVariant());
        else
            r.owner->mutableSet(r.index).remove(r.target);
        c.noteValuesChanged(r.owner, r.index);
    }
    for (ManagedObject* o : std::as_const(cascaded))
        c.deleteObject(o);
    return !cascaded.isEmpty();
}

bool ContextSaver::saveToStore(Error* error) {
    ManagedObjectContext& c = m_context;
    PersistentStore* store = c.store(error);
    if (!store)
        return false;
    // The hooks or a cascade may have inserted or deleted objects.
    if (c.m_changeCount != m_orderedAt || m_inserted.size() != size_t(c.m_inserted.size()) ||
        m_updated.size() != size_t(c.m_updated.size()))
        orderChanges();
    if (dropReferencesToMissingRows())
        orderChanges();
    PersistentStore::Changes changes;
    // The pairs of `ids` that `skip` lacks (all without one).
    auto pairsFor = [&](ManagedObject* o, int i, const QSet<ManagedObjectID>& ids,
                        QList<PersistentStore::Changes::Pair>& out,
                        const QSet<ManagedObjectID>* skip = nullptr) {
        if (ids.isEmpty())
            return;
        const auto& p = o->m_entity->properties().at(i);
        for (const ManagedObjectID& other : ids)
            if (!skip || !skip->contains(other))
                out.append({p.joinTable, o->m_id.rowId(), other.rowId()});
    };
    // Row order keeps SQLite writing pages in sequence instead of all over the table; the objects are
    // put in order before their rows are made, so sorting moves pointers rather than rows.
    changes.inserts.reserve(m_inserted.size());
    changes.updates.reserve(m_updated.size());
    changes.deletes.reserve(c.m_deleted.size());
    for (ManagedObject* o : m_inserted) {
        PersistentStore::Changes::Row row{o->m_id, &o->m_values, 0};
        const auto& props = o->m_entity->properties();
        for (int i = 0; i < props.size(); ++i) {
            if (!props.at(i).isToMany())
                row.columns |= ManagedObject::bit(i);
            else if (props.at(i).manyToMany && props.at(i).joinColumn == QLatin1String("a"))
                pairsFor(o, i, o->setAt(i), changes.joinInserts);
        }
        changes.inserts.append(std::move(row));
    }
    for (ManagedObject* o : m_updated) {
        if (o->m_missing)
            continue; // no row to change, and no join rows to write for it
        PersistentStore::Changes::Row row{o->m_id, &o->m_values, 0};
        const auto& props = o->m_entity->properties();
        for (int i = 0; i < props.size(); ++i) {
            if (!o->isChanged(i))
                continue;
            if (!props.at(i).isToMany()) {
                if (o->m_values.at(i) != o->committedAt(i) ||
                    o->m_values.at(i).isValid() != o->committedAt(i).isValid())
                    row.columns |= ManagedObject::bit(i);
            } else if (props.at(i).manyToMany && props.at(i).joinColumn == QLatin1String("a")) {
                pairsFor(o, i, o->setAt(i), changes.joinInserts, &o->committedSetAt(i));
                pairsFor(o, i, o->committedSetAt(i), changes.joinDeletes, &o->setAt(i));
            }
        }
        if (row.columns)
            changes.updates.append(std::move(row));
    }
    for (ManagedObject* o : std::as_const(c.m_deleted))
        changes.deletes.append(o->m_id);
    // Join rows in key order too: each lands next to the one before.
    const auto byKey = [](const PersistentStore::Changes::Pair& x, const PersistentStore::Changes::Pair& y) {
        // The table names are shared with the model's properties: mostly the very same text.
        if (x.table.constData() != y.table.constData())
            if (const int order = x.table.compare(y.table))
                return order < 0;
        return std::pair(x.a, x.b) < std::pair(y.a, y.b);
    };
    std::sort(changes.joinInserts.begin(), changes.joinInserts.end(), byKey);
    std::sort(changes.joinDeletes.begin(), changes.joinDeletes.end(), byKey);
    return store->save(changes, error);
}

void ContextSaver::pushToParent() {
    ManagedObjectContext& c = m_context;
    // In row order, so the parent makes its objects in that order too.
    orderChanges();
    QList<PushedObject> pushed;
    pushed.reserve(m_inserted.size() + m_updated.size());
    for (ManagedObject* o : m_inserted) {
        PushedObject p;
        p.id = o->m_id;
        p.inserted = true;
        p.values = o->m_values;
        p.sets = o->sets();
        pushed.append(std::move(p));
    }
    for (ManagedObject* o : m_updated) {
        PushedObject p;
        p.id = o->m_id;
        p.values = o->m_values;
        const auto& props = o->m_entity->properties();
        for (int i = 0; i < props.size(); ++i) {
            if (!o->isChanged(i))
                continue;
            if (props.at(i).isToMany())
                p.setDeltas.insert(i,
                                   {o->setAt(i) - o->committedSetAt(i), o->committedSetAt(i) - o->setAt(i)});
            else
                p.changed.append(i);
        }
        pushed.append(std::move(p));
    }
    QList<ManagedObjectID> deleted;
    for (ManagedObject* o : std::as_const(c.m_deleted))
        deleted.append(o->m_id);

    ManagedObjectContext* parent = c.m_parent;
    parent->performAndWait([&] {
        const QSet<ManagedObjectID> cascaded = dropReferencesToGone(
            &pushed, &deleted, [&](const QSet<ManagedObjectID>& ids, QSet<ManagedObjectID>* alive) {
                Error error;
                if (parent->existingIDs(ids, alive, &error))
                    return true;
                qWarning("could not check the objects a save refers to: %s",
                         qPrintable(error.debugDescription()));
                return false;
            });
        KeyValueObserverRegistry& kvo = parent->m_registry;
        // Room for the inserted objects at once, rather than the tables growing step by step.
        const qsizetype inserting = qsizetype(m_inserted.size());
        parent->m_registered.reserve(parent->m_registered.size() + inserting);
        parent->m_inserted.reserve(parent->m_inserted.size() + inserting);
        parent->m_pendingInserted.reserve(parent->m_pendingInserted.size() + inserting);
        // Inserted objects first, so relationship changes below can name them.
        for (const PushedObject& p : std::as_const(pushed)) {
            if (!p.inserted || parent->m_registered.contains(p.id))
                continue;
            ManagedObject* o = p.id.entity()->newInstance();
            o->attach(parent, p.id);
            o->m_fault = false;
            o->m_inserted = true;
            o->m_loaded = ~quint64(0);
            parent->m_registered.insert(p.id, o);
            parent->noteInserted(o);
            o->awakeFromInsert();
            o->m_values = p.values;
            o->setSets(p.sets);
        }
        for (const PushedObject& p : std::as_const(pushed)) {
            if (p.inserted || p.dropped)
                continue;
            ManagedObject* o = parent->objectWithID(p.id);
            if (o->m_deleted)
                continue;
            o->fireFault();
            const auto& props = o->m_entity->properties();
            for (int i : p.changed) {
                const bool observed = kvo.hasObservers(o);
                if (observed)
                    kvo.willChangeValueForKey(o, props.at(i).name);
                o->m_values.set(i, p.values.at(i));
                o->markChanged(i);
                if (observed)
                    kvo.didChangeValueForKey(o, props.at(i).name);
            }
            for (auto it = p.setDeltas.cbegin(); it != p.setDeltas.cend(); ++it) {
                const int i = it.key();
                o->ensureToManyLoaded(i);
                const bool observed = kvo.hasObservers(o);
                if (observed)
                    kvo.willChangeValueForKey(o, props.at(i).name);
                o->mutableSet(i) += it.value().first;
                o->mutableSet(i) -= it.value().second;
                o->markChanged(i);
                if (observed)
                    kvo.didChangeValueForKey(o, props.at(i).name);
            }
        }
        for (const ManagedObjectID& id : std::as_const(deleted))
            parent->deleteObject(parent->objectWithID(id));
        for (const ManagedObjectID& id : cascaded)
            parent->deleteObject(parent->objectWithID(id));
    });
}

void ContextSaver::finish() {
    ManagedObjectContext& c = m_context;
    ContextNotification didSave;
    didSave.name = ContextNotification::Name::DidSave;
    didSave.context = &c;
    didSave.inserted = std::exchange(c.m_inserted, {});
    didSave.updated = std::exchange(c.m_updated, {});
    didSave.deleted = std::exchange(c.m_deleted, {});
    c.m_changedOfRoot.clear();
    // In the save's order: the same objects, as nothing changes them in between.
    if (m_inserted.size() != size_t(didSave.inserted.size()) ||
        m_updated.size() != size_t(didSave.updated.size())) {
        m_inserted.assign(didSave.inserted.cbegin(), didSave.inserted.cend());
        m_updated.assign(didSave.updated.cbegin(), didSave.updated.cend());
    }
    for (const std::vector<ManagedObject*>* objects : {&m_inserted, &m_updated})
        for (ManagedObject* o : *objects)
            o->commit();
    // Only what this save deleted goes, not a walk over every registered object.
    const QList<ManagedObject*> gone = std::exchange(c.m_deletedUnsaved, {});
    for (ManagedObject* o : gone) {
        c.forget(o);
        o->didTurnIntoFault();
    }
    for (const std::vector<ManagedObject*>* objects : {&m_inserted, &m_updated})
        for (ManagedObject* o : *objects)
            o->didSave();
    for (ManagedObject* o : std::as_const(didSave.deleted))
        o->didSave();
    c.post(didSave);
}
