/*
 * Keeps one object per id in m_registered and follows what happens to these objects between saves.
 * Lookups try the registered objects first and then go down, to the parent on the parent's queue
 * or, in a root context, to the store. Changes gather in the inserted, updated and deleted sets,
 * and also in pending sets that one queued block turns into a single notification. Objects are to
 * be used on the context's queue; blocks queued there hold a weak alive flag, and dispatch groups
 * make a parent end after its children. Saving and fetching are handed to ContextSaver and
 * FetchExecutor.
 */
#include "ManagedObjectContext.h"

#include "ContextSaver.h"
#include "Dispatch.h"
#include "FetchExecutor.h"
#include "PersistentStoreCoordinator.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QMutex>
#include <algorithm>
#include <vector>

namespace {

// Serial queues of private contexts that ended. A queue may still be finishing its last block when
// its context goes, so queues are handed on to the next private context instead of destroyed.
struct QueuePool {
    // Contexts start and end on different threads, so the idle list is touched only under this
    // lock.
    QMutex mutex;
    std::vector<std::unique_ptr<DispatchQueue>> idle;
};

QueuePool& queuePool() {
    // Never destroyed, so a context that ends while the program's statics go down can still give
    // its queue back.
    static QueuePool* pool = new QueuePool;
    return *pool;
}

// Every context with a parent, until it has ended.
DispatchGroup& childContexts() {
    // Entered by setParentContext and holdAsChild, and left again by the destructor, by clearing
    // the parent, or when the last copy of a hold goes.
    static DispatchGroup* group = new DispatchGroup;
    return *group;
}

} // namespace

// False in both late stages: while the context is marked as ending, and after it is gone with its
// flag.
bool ManagedObjectContext::isAlive(const std::weak_ptr<std::atomic<bool>>& alive) {
    const std::shared_ptr<std::atomic<bool>> flag = alive.lock();
    return flag && flag->load();
}

ManagedObjectContext::ManagedObjectContext(ConcurrencyType type)
    : m_type(type), m_alive(std::make_shared<std::atomic<bool>>(true)) {
    // Only a private context owns a queue; the others work on the main queue, see queue().
    if (type != ConcurrencyType::PrivateQueue)
        return;
    QueuePool& pool = queuePool();
    QMutexLocker lock(&pool.mutex);
    if (!pool.idle.empty()) {
        m_ownQueue = std::move(pool.idle.back());
        pool.idle.pop_back();
    } else {
        m_ownQueue = std::make_unique<DispatchQueue>(QStringLiteral("com.corvalen.Skimlark.context"));
    }
}

// Pairs with the global operator delete that the destroying delete below calls by hand.
void* ManagedObjectContext::operator new(std::size_t size) {
    return ::operator new(size);
}

// A destroying delete gets the object before its destructor has run and decides when to run it. A
// delete expression may therefore return while the context still exists, waiting for its queue and
// its children. Callers must not touch the context afterwards in either case.
void ManagedObjectContext::operator delete(ManagedObjectContext* context, std::destroying_delete_t) {
    DispatchQueue& queue = context->queue();
    // Without an application there is no main queue to hand the end to: it happens here (after the
    // children still ending), as it does on the context's own queue when no child is ending.
    const bool noMainQueue = !context->m_ownQueue && !QCoreApplication::instance();
    if (noMainQueue || (queue.isCurrent() && context->m_endingChildren.wait(0))) {
        context->~ManagedObjectContext();
        ::operator delete(context);
        return;
    }
    // Atomic: a block of this context may be checking it on the queue's thread right now. Blocks
    // queued before the end see it and do nothing; one already running may still wait on the
    // caller's queue (a read through the parent), so the caller must not wait for it.
    context->m_alive->store(false);
    // Copied out of the context, because the groups are left only after its memory is gone.
    std::vector<DispatchGroup> counted;
    for (const std::optional<DispatchGroup>& group :
         {context->m_parentEndings, context->m_coordinatorEndings})
        if (group)
            counted.push_back(*group);
    // Entered before the end is queued, so a parent deleted in the meantime already finds this
    // child and waits for it.
    for (DispatchGroup& group : counted)
        group.enter();
    // A parent ends after its children: one of them may still read through it.
    context->m_endingChildren.notify(queue, [context, counted]() mutable {
        context->~ManagedObjectContext();
        ::operator delete(context);
        // Left as the very last step: the parent may be destroyed from here on, and the destructor
        // must be done with it by then.
        for (DispatchGroup& group : counted)
            group.leave();
    });
}

bool ManagedObjectContext::waitForChildContexts(int timeoutMilliseconds) {
    // Serves the main queue while waiting, because a child may be blocked on a read through a
    // parent that lives there.
    return childContexts().waitServingMainQueue(timeoutMilliseconds);
}

std::shared_ptr<void> ManagedObjectContext::holdAsChild() {
    childContexts().enter();
    // A shared_ptr runs its deleter even for a null pointer, so the group is left once, when the
    // last copy goes. The pointer itself tests as false while it holds the count.
    return std::shared_ptr<void>(nullptr, [](void*) { childContexts().leave(); });
}

void ManagedObjectContext::performInNewChild(
    DispatchQueue& queue, const QString& name,
    std::function<void(std::unique_ptr<ManagedObjectContext> child)> work) {
    // Counted until the child itself is: a quit between now and the work's start finds it.
    std::shared_ptr<void> pending = holdAsChild();
    // The hold travels with the block, so it is also given up when the context has ended and the
    // block returns early. The alive flag is checked on the queue before anything of the context
    // is used.
    queue.async([this, alive = std::weak_ptr<std::atomic<bool>>(m_alive), name, work = std::move(work),
                 pending]() mutable {
        if (!isAlive(alive))
            return;
        auto child = std::make_unique<ManagedObjectContext>(ConcurrencyType::PrivateQueue);
        child->setParentContext(this);
        child->setMergePolicy(MergePolicy::MergeByPropertyObjectTrump);
        child->setName(name);
        // Given up only now that setParentContext has counted the child: the count goes from one
        // to two and back to one, and a waiter never sees zero in between.
        pending.reset();
        work(std::move(child));
    });
}

ManagedObjectContext::~ManagedObjectContext() {
    m_alive->store(false);
    // Reached with children still ending only when this context was not deleted (a context on the
    // stack): they may read through it, so it stays whole until they have ended.
    m_endingChildren.waitServingMainQueue();
    // Only a context ended without delete (not on the heap) gets here off its queue: a worker may
    // wait for the block running, the main thread never does.
    if (m_ownQueue && !m_ownQueue->isCurrent() && !DispatchQueue::isMainThread())
        m_ownQueue->sync([] {});
    if (!m_leaveObjects) {
        // The context owns its registered objects and those set aside by forget. Both lists are
        // freed here unless m_leaveObjects is set.
        qDeleteAll(m_registered);
        qDeleteAll(m_graveyard);
    }
    if (m_ownQueue) {
        // Blocks still queued for this context see it is gone and do nothing.
        QueuePool& pool = queuePool();
        QMutexLocker lock(&pool.mutex);
        pool.idle.push_back(std::move(m_ownQueue));
    }
    // Matches the single enter of setParentContext. The parent is only tested for null here, not
    // used.
    if (m_parent)
        childContexts().leave();
}

DispatchQueue& ManagedObjectContext::queue() const {
    return m_ownQueue ? *m_ownQueue : DispatchQueue::main();
}

void ManagedObjectContext::setPersistentStoreCoordinator(PersistentStoreCoordinator* coordinator) {
    m_coordinator = coordinator;
    // Deletion enters the group of the present coordinator only, so the former one's is dropped
    // first.
    m_coordinatorEndings.reset();
    if (coordinator) {
        m_coordinatorEndings = coordinator->endingContexts();
        coordinator->registerContext(this, nullptr, &queue(), m_alive);
    }
}

PersistentStoreCoordinator* ManagedObjectContext::persistentStoreCoordinator() const {
    // The nearest coordinator up the chain counts, so a child needs none of its own.
    for (const ManagedObjectContext* c = this; c; c = c->m_parent)
        if (c->m_coordinator)
            return c->m_coordinator;
    return nullptr;
}

void ManagedObjectContext::setParentContext(ManagedObjectContext* parent) {
    // The count follows the step between having a parent and having none. Replacing one parent
    // with another leaves it at one, and the destructor leaves the group once.
    if (parent && !m_parent)
        childContexts().enter();
    else if (!parent && m_parent)
        childContexts().leave();
    m_parent = parent;
    m_parentEndings.reset();
    if (parent) {
        // Kept for the destroying delete, which enters this group so that the parent's end waits
        // for this context.
        m_parentEndings = parent->m_endingChildren;
        if (PersistentStoreCoordinator* coordinator = parent->persistentStoreCoordinator())
            coordinator->registerContext(this, parent, &queue(), m_alive);
    }
}

PersistentStore* ManagedObjectContext::store(Error* error) const {
    PersistentStoreCoordinator* c = persistentStoreCoordinator();
    PersistentStore* s = c ? c->firstStore() : nullptr;
    if (!s)
        setError(error,
                 Error::make(Error::CocoaErrorDomain, 134060, QStringLiteral("The context has no store.")));
    return s;
}

ManagedObjectContext* ManagedObjectContext::rootContext() {
    ManagedObjectContext* c = this;
    while (c->m_parent)
        c = c->m_parent;
    return c;
}

// Returns at once. The block is dropped without notice if the context has ended before its turn
// comes.
void ManagedObjectContext::perform(std::function<void()> block) {
    std::weak_ptr<std::atomic<bool>> alive = m_alive;
    queue().async([this, alive, block = std::move(block)] {
        if (!isAlive(alive))
            return;
        block();
        // Checked again because the block itself may have ended the context.
        if (isAlive(alive))
            processPendingChanges();
    });
}

void ManagedObjectContext::performAndWait(const std::function<void()>& block) {
    // Only a call from outside the queue sends the notification at the end. A nested call leaves
    // it to the block already running, or to the processing scheduled for the queue.
    const bool outermost = !queue().isCurrent();
    queue().sync([&] {
        block();
        if (outermost)
            processPendingChanges();
    });
}

ManagedObject* ManagedObjectContext::insertNewObjectForEntityForName(const QString& entityName) {
    PersistentStoreCoordinator* coordinator = persistentStoreCoordinator();
    const EntityDescription* entity =
        coordinator ? coordinator->managedObjectModel()->entity(entityName) : nullptr;
    PersistentStore* s = store();
    if (!entity || !s) {
        qWarning("insertNewObjectForEntityForName: no entity \"%s\" in a store", qPrintable(entityName));
        return nullptr;
    }
    ManagedObject* object = entity->newInstance();
    // The row id is drawn from the store now, per hierarchy, so the object has an id for
    // relationships before it is saved.
    object->attach(this, ManagedObjectID(entity, s->newRowId(entity->root())), &entity->insertedValues());
    object->m_fault = false;
    object->m_inserted = true;
    // A new object has nothing stored, so each to-many counts as loaded and empty. commit relies
    // on this when it takes over all sets at once.
    object->m_loaded = ~quint64(0);
    // The values are mostly set right after: room for them at once. Objects mostly come in runs of
    // one entity with as many values each: as many as the one before got, else room for all (what is
    // left over is given back when saved).
    const ManagedObject* previous = m_registered.value(m_lastInsertedID);
    object->m_values.reserve(previous && previous->m_inserted && previous->m_entity == entity
                                 ? previous->m_values.valueCount()
                                 : entity->valueRoom());
    // Remembered by id rather than by pointer: if that object is gone by the next insert, the
    // lookup gives null and the entity's own estimate is used. If it is still there and held 12
    // values, room for 12 is made.
    m_lastInsertedID = object->m_id;
    m_registered.insert(object->m_id, object);
    noteInserted(object);
    // Runs last, when the object is registered and noted as inserted, so the hook can set values
    // and relationships as usual.
    object->awakeFromInsert();
    return object;
}

// The only place that makes objects for stored rows, which keeps them to one per id. Without
// values a new object stays a fault.
ManagedObject* ManagedObjectContext::registerObject(const ManagedObjectID& id, const PropertyValues* values) {
    ManagedObject* object = m_registered.value(id);
    if (!object) {
        object = id.entity()->newInstance();
        object->attach(this, id, values);
        m_registered.insert(id, object);
    }
    // Values are taken only by a fault. An object already filled keeps what it has, including
    // unsaved changes, and awakeFromFetch is not called for it again.
    if (values && object->m_fault && !object->m_inserted) {
        object->fill(*values);
        object->awakeFromFetch();
    }
    return object;
}

ManagedObject* ManagedObjectContext::registerStoredRow(const RowData& row, quint64 writeStamp) {
    // A parent context may hold changes the store does not.
    PersistentStore* s = m_parent ? nullptr : store();
    // The row is used only if the store has not been written since it was read: a row read at
    // stamp 7 while the store is at 8 gives a fault, which reads the newer values when needed.
    return registerObject(row.id, s && s->writeStamp() == writeStamp ? &row.values : nullptr);
}

ManagedObject* ManagedObjectContext::objectWithID(const ManagedObjectID& id) {
    if (id.isNull())
        return nullptr;
    if (ManagedObject* o = m_registered.value(id))
        return o;
    ManagedObjectID exact = id;
    // An entity without sub-entities already names the exact kind, so a fault can be made without
    // reading anything.
    if (!id.entity()->subentities().isEmpty()) {
        // The id may name a parent entity (a to-one column knows only the row): find the row's kind.
        RowData row;
        if (rowForID(id, &row, nullptr))
            return registerObject(row.id, &row.values);
    }
    // Also reached when no row was found. The fault then finds out on first use that its row is
    // missing.
    return registerObject(exact, nullptr);
}

// Unlike objectWithID, this answers only for an object known to exist, so it may read the row.
ManagedObject* ManagedObjectContext::existingObjectWithID(const ManagedObjectID& id, Error* error) {
    auto notFound = [&] {
        setError(error, Error::make(
                            Error::CocoaErrorDomain, 133000,
                            QStringLiteral("The object %1 could not be found.").arg(id.uriRepresentation())));
        return nullptr;
    };
    if (id.isNull())
        return notFound();
    if (ManagedObject* o = m_registered.value(id)) {
        if (o->m_deleted || o->m_missing)
            return notFound();
        // A fault is no proof that the row still exists, so only filled or inserted objects are
        // returned without asking below.
        if (!o->m_fault || o->m_inserted)
            return o;
    }
    RowData row;
    if (!rowForID(id, &row, error))
        return notFound();
    return registerObject(row.id, &row.values);
}

// Answers for this context and, through performAndWait, for its children. A child therefore sees
// this context's unsaved values and does not find what was deleted here. The result is false both
// for a missing row and for a failed read; only the error tells them apart.
bool ManagedObjectContext::rowForID(const ManagedObjectID& id, RowData* out, Error* error) {
    if (ManagedObject* o = m_registered.value(id)) {
        if (o->m_deleted || o->m_missing)
            return false;
        if (!o->m_fault || o->m_inserted) {
            out->id = o->m_id;
            out->values = o->m_values;
            return true;
        }
    }
    if (m_parent) {
        bool found = false;
        m_parent->performAndWait([&] { found = m_parent->rowForID(id, out, error); });
        return found;
    }
    PersistentStore* s = store();
    bool found = false;
    // The load may succeed without finding a row, so both results are needed.
    return s && s->loadRow(id, out, &found, error) && found;
}

bool ManagedObjectContext::toManyForIDs(const QList<ManagedObjectID>& ids, int index, RelatedSets* out,
                                        Error* error) {
    QList<ManagedObjectID> below;
    for (const ManagedObjectID& id : ids) {
        if (ManagedObject* o = m_registered.value(id)) {
            // A deleted object gets no entry, which readers of the result take as an empty set.
            if (o->m_deleted)
                continue;
            if (o->isLoaded(index)) {
                // A loaded set is given with its unsaved changes; only the remaining ids are asked
                // for below.
                out->insert(id, o->setAt(index));
                continue;
            }
        }
        below.append(id);
    }
    return toManyBelow(below, index, out, error);
}

bool ManagedObjectContext::toManyBelow(const QList<ManagedObjectID>& ids, int index, RelatedSets* out,
                                       Error* error) {
    if (ids.isEmpty())
        return true;
    if (m_parent) {
        bool ok = false;
        // The parent looks through its own objects first and goes further down only for the rest.
        m_parent->performAndWait([&] { ok = m_parent->toManyForIDs(ids, index, out, error); });
        return ok;
    }
    PersistentStore* s = store(error);
    // The property is taken from the first id, so all ids must belong to entities that have the
    // same relationship at this index.
    return s && s->relatedIDs(ids, ids.first().entity()->properties().at(index), out, error);
}

bool ManagedObjectContext::storedToManyCount(const ManagedObjectID& id, int index, qint64* out,
                                             const PredicatePtr& where) {
    // The parent may hold unsaved changes to the set, so a child does not count in the store and
    // loads the members instead.
    if (m_parent)
        return false;
    const auto& p = id.entity()->properties().at(index);
    // A predicate looks at the members' values, and the store does not know the unsaved ones. A
    // single changed object in the destination's hierarchy is enough to refuse.
    if (where && hasPendingChangesForRoot(p.destination->root()))
        return false;
    PersistentStore* s = store();
    return s && s->relatedCount(id, p, out, nullptr, where);
}

void ManagedObjectContext::prefetchToManyCounts(const QList<ManagedObject*>& objects, const QString& key) {
    PersistentStore* s = m_parent ? nullptr : store();
    if (!s)
        return;
    // As toManyCount would count them: one owner's count kept per property of its own entity.
    QHash<const EntityDescription::Property*, QList<ManagedObjectID>> owners;
    for (const ManagedObject* o : objects) {
        // Null entries and objects of other contexts are passed over, as are objects without this
        // to-many.
        const int i = o && o->m_context == this ? o->m_entity->indexOfProperty(key) : -1;
        if (i >= 0 && o->m_entity->properties().at(i).isToMany() && !o->isLoaded(i) && !o->m_inserted)
            owners[&o->m_entity->properties().at(i)].append(o->m_id);
    }
    // A single owner gains nothing from being counted in advance, so only groups of two or more
    // are.
    for (auto it = owners.cbegin(); it != owners.cend(); ++it)
        if (it.value().size() > 1)
            s->countRelatedOfEach(it.value(), *it.key(), nullptr);
}

// Puts the ids that exist into the result and simply leaves out the missing ones; false means that
// the question could not be answered.
bool ManagedObjectContext::existingIDs(const QSet<ManagedObjectID>& ids, QSet<ManagedObjectID>* out,
                                       Error* error) {
    QSet<ManagedObjectID> below;
    for (const ManagedObjectID& id : ids) {
        if (const ManagedObject* o = m_registered.value(id)) {
            if (o->m_deleted || o->m_missing)
                continue;
            // Deleted and missing objects were dropped above, inserted and filled ones exist. A
            // fault proves nothing and is looked up with the unknown ids.
            if (o->m_inserted || !o->m_fault) {
                out->insert(id);
                continue;
            }
        }
        below.insert(id);
    }
    if (below.isEmpty())
        return true;
    if (m_parent) {
        bool ok = false;
        m_parent->performAndWait([&] { ok = m_parent->existingIDs(below, out, error); });
        return ok;
    }
    PersistentStore* s = store(error);
    if (!s)
        return false;
    // Row ids are drawn per hierarchy, so they mean something only together with the root entity:
    // row 5 of one root and row 5 of another are different objects.
    QHash<const EntityDescription*, QSet<qint64>> byRoot;
    for (const ManagedObjectID& id : std::as_const(below))
        byRoot[id.entity()->root()].insert(id.rowId());
    for (auto it = byRoot.cbegin(); it != byRoot.cend(); ++it) {
        QSet<qint64> stored;
        if (!s->existingRowIds(it.key(), it.value(), &stored, error))
            return false;
        for (const ManagedObjectID& id : std::as_const(below))
            if (id.entity()->root() == it.key() && stored.contains(id.rowId()))
                out->insert(id);
    }
    return true;
}

void ManagedObjectContext::fulfillFault(ManagedObject* object) {
    if (!object->m_fault)
        return;
    // An inserted object has no row to read yet, so clearing the flag is enough.
    if (object->m_inserted) {
        object->m_fault = false;
        return;
    }
    RowData row;
    Error error;
    bool found = false;
    if (m_parent) {
        // Blocks this queue until the parent has answered on its own. The parent's unsaved values
        // come back, not those of the store.
        m_parent->performAndWait([&] { found = m_parent->rowForID(object->m_id, &row, &error); });
    } else if (PersistentStore* s = store()) {
        s->loadRow(object->m_id, &row, &found, &error);
    }
    if (!found) {
        qWarning("fault for %s could not be fulfilled: the row is gone %s",
                 qPrintable(object->m_id.uriRepresentation()), qPrintable(error.debugDescription()));
        // The object stops being a fault and stays without a row's values, so later reads do not
        // ask again. m_missing lets existingObjectWithID and rowForID report it as not found.
        object->m_fault = false;
        object->m_missing = true;
        return;
    }
    object->fill(row.values);
    // After fill, so that the hook sees the fetched values.
    object->awakeFromFetch();
}

// Loads one to-many for many owners with a single request; ensureToManyLoaded calls it with one.
// The objects must share the property at this index.
void ManagedObjectContext::loadToMany(const QList<ManagedObject*>& objects, int index) {
    QList<ManagedObjectID> ids;
    for (const ManagedObject* o : objects)
        if (!o->isLoaded(index) && !o->m_inserted)
            ids.append(o->m_id);
    RelatedSets sets;
    Error error;
    if (!toManyBelow(ids, index, &sets, &error) && !objects.isEmpty()) {
        const ManagedObject* o = objects.first();
        qWarning("could not load %s.%s: %s", qPrintable(o->m_entity->name()),
                 qPrintable(o->m_entity->properties().at(index).name), qPrintable(error.debugDescription()));
    }
    for (ManagedObject* o : objects) {
        // Also skips inserted objects and the second mention of an object listed twice, whose set
        // is in place by then.
        if (o->isLoaded(index))
            continue;
        const QSet<ManagedObjectID> related = sets.value(o->m_id);
        // An empty set is what an object without sets reads; the first sets of one are made once
        // and committed shared (thousands of feeds, each with its folder, at the start).
        if (!o->m_toMany || (o->m_toMany->current.isEmpty() && o->m_toMany->committed.isEmpty())) {
            if (!related.isEmpty()) {
                o->mutableSet(index) = related;
                o->m_toMany->committed = o->m_toMany->current;
            }
        } else {
            // Both copies get the same members, so the set starts out as unchanged.
            o->mutableSet(index) = related;
            o->mutableCommittedSet(index) = related;
        }
        // Set for an empty result too, as this bit alone tells "loaded and empty" from "not read".
        o->m_loaded |= ManagedObject::bit(index);
    }
}

void ManagedObjectContext::deleteObject(ManagedObject* object) {
    if (!object || object->m_context != this || object->m_deleted)
        return;
    // The values are needed by the hook and by the relationships below, so the row is read while
    // the object is still a normal one.
    object->fireFault();
    object->prepareForDeletion();
    // Set before the relationships are followed. A cascade that leads back here stops at the check
    // at the top, and the unlinking below does not put the object into the updated set again.
    object->m_deleted = true;
    m_deletedUnsaved.append(object);
    removeChanged(m_updated, object);
    // An object that was never saved has no row to delete, so it just leaves the inserted set.
    if (object->m_inserted)
        removeChanged(m_inserted, object);
    else
        addChanged(m_deleted, object);
    m_pendingDeleted.insert(object);
    if (m_saving)
        m_touched.insert(object);
    ++m_changeCount;
    noteValuesChanged(object);
    scheduleProcessing();
    const auto& props = object->m_entity->properties();
    for (int i = 0; i < props.size(); ++i) {
        const auto& p = props.at(i);
        if (!p.isRelationship)
            continue;
        // Collected as a list first, because unlinking changes the set it comes from.
        QList<ManagedObject*> targets;
        if (p.isToMany())
            targets = object->toMany(p.name);
        else if (ManagedObject* t = object->toOne(p.name))
            targets.append(t);
        for (ManagedObject* target : targets) {
            // Unlinked before the cascade, so the target no longer refers to this object when it
            // is deleted in turn. With any other delete rule the target only loses the link.
            object->unlink(i, target);
            if (p.relationship.deleteRule == DeleteRule::Cascade)
                deleteObject(target);
        }
    }
}

void ManagedObjectContext::refreshObject(ManagedObject* object, bool mergeChanges) {
    // Inserted and deleted objects are left alone: turning either into a fault would lose a state
    // that only memory holds.
    if (!object || object->m_context != this || object->m_inserted || object->m_deleted)
        return;
    // Without merging, unsaved changes are thrown away, so the object leaves the updated set
    // before its change bits are cleared.
    if (!mergeChanges || !object->hasChanges()) {
        removeChanged(m_updated, object);
        object->turnIntoFault();
    } else if (!object->m_fault) {
        RowData row;
        bool found = false;
        if (m_parent)
            m_parent->performAndWait([&] { found = m_parent->rowForID(object->m_id, &row, nullptr); });
        else if (PersistentStore* s = store())
            s->loadRow(object->m_id, &row, &found, nullptr);
        // fill keeps the changed properties and renews the others. If the row is not found, the
        // present values stay.
        if (found)
            object->fill(row.values);
        // To-many sets without changes are only marked as not loaded and are read again on next
        // use. A changed set keeps its members.
        for (int i = 0; i < int(object->m_values.size()); ++i)
            if (!object->isChanged(i))
                object->m_loaded &= ~ManagedObject::bit(i);
    }
    noteValuesChanged(object);
    m_pendingRefreshed.insert(object);
    scheduleProcessing();
}

// Makes the next read of a to-many ask the layer below again. A changed set is not dropped, since
// its changes exist only here. The announcements let observers read the new members, while the
// object does not count as updated.
void ManagedObjectContext::forgetStoredToMany(ManagedObject* object, const QString& key) {
    if (!object || object->m_context != this || object->m_fault)
        return;
    const int i = object->m_entity->indexOfProperty(key);
    if (i < 0 || !object->m_entity->properties().at(i).isToMany() || !object->isLoaded(i) || object->isChanged(i))
        return;
    object->willChangeValueForKey(key);
    object->m_loaded &= ~ManagedObject::bit(i);
    object->didChangeValueForKey(key);
}

// Frees the objects for good, so nobody may still hold a pointer to one of them. Objects with
// changes, with observers or touched during a save are kept; the result is the number freed.
int ManagedObjectContext::forgetSavedObjects(const QList<ManagedObjectID>& ids) {
    // Pending notifications name objects by pointer: they go out while the objects are still there.
    processPendingChanges();
    int forgotten = 0;
    for (const ManagedObjectID& id : ids) {
        ManagedObject* o = m_registered.value(id);
        // Somebody still watching it still needs it.
        if (!o || o->hasChanges() || m_touched.contains(o) || m_registry.hasObservers(o))
            continue;
        // Needs the object's entity, so it comes before the delete.
        noteValuesChanged(o);
        m_registered.remove(id);
        delete o;
        ++forgotten;
    }
    return forgotten;
}

void ManagedObjectContext::noteInserted(ManagedObject* object) {
    if (m_saving)
        m_touched.insert(object);
    addChanged(m_inserted, object);
    m_pendingInserted.insert(object);
    ++m_changeCount;
    noteValuesChanged(object);
    scheduleProcessing();
}

void ManagedObjectContext::noteUpdated(ManagedObject* object) {
    ++m_changeCount;
    // Keeps objects changed while a save is running, which forgetSavedObjects then spares.
    if (m_saving)
        m_touched.insert(object);
    // Inserted and deleted objects are already listed in their own sets, and an object should
    // count in one set only.
    if (object->m_inserted || object->m_deleted)
        return;
    if (!m_updated.contains(object)) {
        addChanged(m_updated, object);
        m_pendingUpdated.insert(object);
        scheduleProcessing();
    } else {
        // Updated since the last save, but perhaps already announced: it is added again for the
        // next notification.
        m_pendingUpdated.insert(object);
    }
}

void ManagedObjectContext::scheduleProcessing() {
    // Many changes in a row share one queued block, so observers get them together.
    if (m_processingScheduled)
        return;
    m_processingScheduled = true;
    std::weak_ptr<std::atomic<bool>> alive = m_alive;
    queue().async([this, alive] {
        if (isAlive(alive))
            processPendingChanges();
    });
}

void ManagedObjectContext::processPendingChanges() {
    // Cleared before anything is posted, so changes made by the observers can schedule a block of
    // their own.
    m_processingScheduled = false;
    if (m_pendingInserted.isEmpty() && m_pendingUpdated.isEmpty() && m_pendingDeleted.isEmpty() &&
        m_pendingRefreshed.isEmpty())
        return;
    ContextNotification n;
    n.name = ContextNotification::Name::ObjectsDidChange;
    n.context = this;
    // The pending sets are emptied before the post. What an observer changes goes into fresh sets
    // and the next notification.
    n.inserted = std::exchange(m_pendingInserted, {});
    n.deleted = std::exchange(m_pendingDeleted, {});
    n.updated = std::exchange(m_pendingUpdated, {});
    n.refreshed = std::exchange(m_pendingRefreshed, {});
    // Each object is named under its strongest change: one inserted and then edited appears as
    // inserted only, and one inserted and deleted in the same turn as deleted only.
    n.updated -= n.inserted;
    n.updated -= n.deleted;
    n.inserted -= n.deleted;
    post(n);
}

bool ManagedObjectContext::hasChanges() const {
    return !m_inserted.isEmpty() || !m_deleted.isEmpty() || !m_updated.isEmpty();
}

QSet<ManagedObject*> ManagedObjectContext::updatedObjects() const {
    return m_updated;
}

bool ManagedObjectContext::hasChangesOfEntity(const QString& entityName) const {
    const PersistentStoreCoordinator* coordinator = persistentStoreCoordinator();
    const EntityDescription* entity = coordinator ? coordinator->managedObjectModel()->entity(entityName) : nullptr;
    // Answers for the whole hierarchy, so a change to a sibling entity also gives true.
    return entity && hasPendingChangesForRoot(entity->root());
}

bool ManagedObjectContext::hasPendingChangesForRoot(const EntityDescription* root) const {
    return m_changedOfRoot.value(root) > 0;
}

// Changes to the sets go through this method and removeChanged, so that the count per root stays
// right. Comparing the sizes keeps an object added twice from being counted twice.
void ManagedObjectContext::addChanged(QSet<ManagedObject*>& set, ManagedObject* object) {
    const qsizetype before = set.size();
    set.insert(object);
    if (set.size() != before)
        ++m_changedOfRoot[object->m_entity->root()];
}

void ManagedObjectContext::removeChanged(QSet<ManagedObject*>& set, ManagedObject* object) {
    if (!set.remove(object))
        return;
    const auto it = m_changedOfRoot.find(object->m_entity->root());
    // The entry goes at zero, and a root without an entry reads as zero.
    if (it != m_changedOfRoot.end() && --*it <= 0)
        m_changedOfRoot.erase(it);
}

int ManagedObjectContext::addObserver(ContextNotification::Name name, Observer observer) {
    const int token = m_nextToken++;
    // Each entry has its own allocation, so one that is running stays in place when an observer
    // adds another and the vector grows.
    m_observers.push_back(std::make_unique<ObserverEntry>(ObserverEntry{token, name, std::move(observer)}));
    return token;
}

void ManagedObjectContext::removeObserver(int token) {
    if (token == 0)
        return;
    const auto it = std::find_if(m_observers.begin(), m_observers.end(),
                                 [token](const auto& e) { return e->token == token; });
    if (it == m_observers.end())
        return;
    // Outside a post nobody is walking the list, so the entry can go at once.
    if (m_posting == 0) {
        m_observers.erase(it);
        return;
    }
    // A post is walking the list (the observer may be the one running): only marked until it ends.
    (*it)->token = 0;
    m_observersRemoved = true;
}

void ManagedObjectContext::post(const ContextNotification& notification) {
    // Observers added during the post wait for the next one; removed ones are skipped from then on.
    ++m_posting;
    // The count is fixed before the loop, and entries are reached by index because the vector may
    // be reallocated meanwhile.
    const size_t count = m_observers.size();
    for (size_t i = 0; i < count; ++i) {
        ObserverEntry& e = *m_observers[i];
        if (e.token != 0 && e.name == notification.name)
            e.observer(notification);
    }
    // Posts can nest when an observer causes another one. Only the outermost may shrink the list,
    // as the outer loops still use their indexes.
    if (--m_posting == 0 && m_observersRemoved) {
        m_observersRemoved = false;
        std::erase_if(m_observers, [](const auto& e) { return e->token == 0; });
    }
}

// Stamps the object's hierarchy so that changeStampOf can tell whether something changed since an
// earlier look. If the stamp was 41, a change to property 3 sets the hierarchy's latest stamp and
// that property's own to 42. A change without a property, such as an insert or a delete, stamps
// the whole hierarchy instead.
void ManagedObjectContext::noteValuesChanged(const ManagedObject* object, int index) {
    const EntityDescription* root = object->m_entity->root();
    auto it = std::find_if(m_hierarchyStamps.begin(), m_hierarchyStamps.end(),
                           [root](const HierarchyStamps& h) { return h.root == root; });
    if (it == m_hierarchyStamps.end())
        it = m_hierarchyStamps.insert(it, HierarchyStamps{root});
    it->any = ++m_changeStamp;
    if (index >= 0 && index < int(it->byIndex.size()))
        it->byIndex[index] = m_changeStamp;
    else
        it->whole = m_changeStamp;
}

// Gives the latest stamp that could matter to these keys, or 0 if nothing in the hierarchy has
// changed yet. With the whole at 40, property 3 at 42 and property 5 at 45, asking for the key of
// property 3 gives 42: the later change to property 5 does not count.
quint64 ManagedObjectContext::changeStampOf(const EntityDescription* entity, const QStringList& keys) const {
    const auto it = std::find_if(m_hierarchyStamps.cbegin(), m_hierarchyStamps.cend(),
                                 [entity](const HierarchyStamps& h) { return h.root == entity->root(); });
    if (it == m_hierarchyStamps.cend())
        return 0;
    if (keys.isEmpty())
        return it->any;
    quint64 last = it->whole;
    // A key of a sub-entity may share its index with another one's: both count.
    const QList<const EntityDescription*> entities = entity->selfAndDescendants();
    for (const QString& key : keys) {
        bool found = false;
        for (const EntityDescription* e : entities)
            if (const int i = e->indexOfProperty(key); i >= 0) {
                found = true;
                last = std::max(last, i < int(it->byIndex.size()) ? it->byIndex[i] : it->any);
            }
        // A key that no entity here knows cannot be tied to a property, so any change in the
        // hierarchy has to count.
        if (!found)
            return it->any;
    }
    return last;
}

// Takes an object out of all tracking but keeps it in memory until the context ends, so pointers
// held elsewhere stay valid. forgetSavedObjects, in contrast, frees its objects at once.
void ManagedObjectContext::forget(ManagedObject* object) {
    noteValuesChanged(object);
    m_registered.remove(object->m_id);
    removeChanged(m_inserted, object);
    removeChanged(m_updated, object);
    removeChanged(m_deleted, object);
    m_registry.removeObservers(object);
    m_graveyard.append(object);
}

bool ManagedObjectContext::save(Error* error) {
    // A saver is made for each call and works on this context's own sets and objects as a friend
    // of ManagedObject.
    return ContextSaver(*this).save(error);
}

QList<ManagedObject*> ManagedObjectContext::executeFetchRequest(const FetchRequest& request, Error* error) {
    // Like the saver, the executor lives for one request only; the three methods below differ just
    // in the form of the result they ask it for.
    return FetchExecutor(*this).objects(request, error);
}

QList<ManagedObjectID> ManagedObjectContext::executeFetchRequestForObjectIDs(const FetchRequest& request,
                                                                             Error* error) {
    return FetchExecutor(*this).objectIDs(request, error);
}

QList<QVariantMap> ManagedObjectContext::executeFetchRequestForDictionaries(const FetchRequest& request,
                                                                            Error* error) {
    return FetchExecutor(*this).dictionaries(request, error);
}

qint64 ManagedObjectContext::countForFetchRequest(const FetchRequest& request, Error* error) {
    return FetchExecutor(*this).count(request, error);
}
