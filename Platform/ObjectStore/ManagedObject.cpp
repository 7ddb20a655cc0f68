/*
 * Holds one object's row, indexed by property: attributes and to-one ids in m_values, their last
 * saved or fetched state in m_committed, and to-many sets apart in m_toMany. Reads of the row fire
 * the fault first, while to-many sets load on their own through the context. Attribute writes go
 * through setAttribute and relationship writes through link and unlink, which call relate once for
 * each side; both routes end in markChanged, which records the change and tells the context. The
 * context moves the object between its states with attach, fill, commit and turnIntoFault.
 */
#include "ManagedObject.h"

#include "ManagedObjectContext.h"

#include <QDateTime>

namespace {

// Brings a value to the attribute's stored type, so in-memory values compare like stored ones.
QVariant coerce(const QVariant& value, AttributeType type) {
    // Nil has one form in memory, the invalid QVariant, so setAttribute can tell nil from a value
    // by isValid alone.
    if (!value.isValid() || value.isNull())
        return QVariant();
    switch (type) {
    case AttributeType::String:
    case AttributeType::Predicate:
        return value.typeId() == QMetaType::QString ? value : value.toString();
    case AttributeType::Boolean:
        return value.typeId() == QMetaType::Bool ? value : value.toBool();
    case AttributeType::Integer:
        return value.typeId() == QMetaType::LongLong ? value : value.toLongLong();
    case AttributeType::Double:
        return value.typeId() == QMetaType::Double ? value : value.toDouble();
    case AttributeType::Date: {
        // An invalid date (a date that did not parse) is nil, not the epoch.
        const QDateTime date = value.toDateTime();
        // Dates are held in UTC, whatever time zone the caller's value was in.
        return date.isValid() ? QVariant(date.toUTC()) : QVariant();
    }
    }
    return value;
}

} // namespace

ManagedObject::ManagedObject() = default;

// The shared empty set lets this return a reference when no sets were made. An empty result does
// not tell a loaded empty set from one not read yet: isLoaded does.
const QSet<ManagedObjectID>& ManagedObject::setAt(int index) const {
    static const QSet<ManagedObjectID> empty;
    return m_toMany && index < m_toMany->current.size() ? m_toMany->current.at(index) : empty;
}

const QSet<ManagedObjectID>& ManagedObject::committedSetAt(int index) const {
    static const QSet<ManagedObjectID> empty;
    return m_toMany && index < m_toMany->committed.size() ? m_toMany->committed.at(index) : empty;
}

// Makes the storage on first use, with one slot per property so that the property index serves
// directly. After commit the current and committed vectors may share their data; the non-const
// access here detaches it, so a write to one does not show in the other.
QSet<ManagedObjectID>& ManagedObject::mutableSet(int index) const {
    if (!m_toMany)
        m_toMany = std::make_unique<ToManySets>();
    if (m_toMany->current.isEmpty())
        m_toMany->current.resize(m_values.size());
    return m_toMany->current[index];
}

QSet<ManagedObjectID>& ManagedObject::mutableCommittedSet(int index) const {
    if (!m_toMany)
        m_toMany = std::make_unique<ToManySets>();
    // Sized apart from the current vector, as either of the two can be needed first.
    if (m_toMany->committed.isEmpty())
        m_toMany->committed.resize(m_values.size());
    return m_toMany->committed[index];
}

QVector<QSet<ManagedObjectID>> ManagedObject::sets() const {
    return m_toMany ? m_toMany->current : QVector<QSet<ManagedObjectID>>();
}

void ManagedObject::setSets(const QVector<QSet<ManagedObjectID>>& sets) {
    if (!m_toMany)
        m_toMany = std::make_unique<ToManySets>();
    // Replaces the current sets only: the committed sets, the loaded bits and the change bits stay
    // as they are.
    m_toMany->current = sets;
}

QVariant ManagedObject::committedAt(int index) const {
    return m_committed.at(index);
}
ManagedObject::~ManagedObject() = default;

// Does not touch m_fault, so a new object is still a fault afterwards, even with values. The
// context then calls fill for a fetched row, or clears the flag itself for an inserted object.
void ManagedObject::attach(ManagedObjectContext* context, const ManagedObjectID& id,
                           const PropertyValues* values) {
    m_context = context;
    m_entity = id.entity();
    m_id = id;
    const int n = int(m_entity->properties().size());
    // A fetched row is shared as it is rather than first making an empty row of its size.
    if (values && values->size() == n)
        m_values = *values;
    else
        m_values = PropertyValues(n);
    m_loaded = 0;
    m_changed = 0;
}

bool ManagedObject::isKindOfEntity(const QString& entityName) const {
    // Walks from the object's own entity up to the root, so a parent entity's name matches too.
    for (const EntityDescription* e = m_entity; e; e = e->superentity())
        if (e->name() == entityName)
            return true;
    return false;
}

bool ManagedObject::isUpdated() const {
    // The three states exclude each other: an inserted object with edited values counts as
    // inserted only.
    return !m_inserted && !m_deleted && m_changed != 0;
}

void ManagedObject::fireFault() const {
    // Reading is const to callers although it may fill the values, hence the cast. fulfillFault
    // clears the flag even when the row is gone, so the next read does not ask again.
    if (m_fault && m_context)
        m_context->fulfillFault(const_cast<ManagedObject*>(this));
}

void ManagedObject::ensureToManyLoaded(int index) const {
    // Inserted objects have each loaded bit set from the start, so they do not reach the context
    // here.
    if (!isLoaded(index))
        m_context->loadToMany({const_cast<ManagedObject*>(this)}, index);
}

// Gives -1 and logs for an unknown key; callers turn that into an empty result or do nothing.
// valueForKey and setValueForKey look the index up themselves, as an unknown key is no mistake
// there.
int ManagedObject::checkedIndex(const QString& key) const {
    const int i = m_entity ? m_entity->indexOfProperty(key) : -1;
    if (i < 0)
        qWarning("%s has no property \"%s\"", m_entity ? qPrintable(m_entity->name()) : "object",
                 qPrintable(key));
    return i;
}

ManagedObject* ManagedObject::objectForID(const QVariant& id) const {
    if (!id.isValid())
        return nullptr;
    // An object not registered yet is made by this call, often as a fault. Callers that need only
    // the id should use toOneObjectID.
    return m_context->objectWithID(id.value<ManagedObjectID>());
}

QVariantMap ManagedObject::changedValues() const {
    QVariantMap out;
    const auto& props = m_entity->properties();
    for (int i = 0; i < props.size(); ++i) {
        // The change bit tells only that a property was written, so the value is compared as well:
        // a title going from "a" to "b" and back to "a" keeps its bit but is left out. An inserted
        // object has no saved state, so each of its written properties is reported.
        if (!isChanged(i))
            continue;
        if (props.at(i).isToMany()) {
            if (setAt(i) != committedSetAt(i) || m_inserted)
                out.insert(props.at(i).name, valueForKey(props.at(i).name));
        } else if (m_values.at(i) != committedAt(i) || m_inserted) {
            out.insert(props.at(i).name, valueForKey(props.at(i).name));
        }
    }
    return out;
}

QVariantMap ManagedObject::committedValuesForKeys(const QStringList& keys) const {
    fireFault();
    QVariantMap out;
    const auto& props = m_entity->properties();
    for (int i = 0; i < props.size(); ++i) {
        // An empty key list means all attributes and to-ones. To-many relationships are left out
        // even when named.
        if (props.at(i).isToMany() || (!keys.isEmpty() && !keys.contains(props.at(i).name)))
            continue;
        const QVariant& v = committedAt(i);
        out.insert(props.at(i).name, props.at(i).isToOne() ? kvc::wrap(objectForID(v)) : v);
    }
    return out;
}

QVariant ManagedObject::valueForKey(const QString& key) const {
    const int i = m_entity ? m_entity->indexOfProperty(key) : -1;
    if (i < 0) {
        // Asked only after the property lookup failed, so a property with the name "entity" or
        // "objectID" wins.
        if (key == QLatin1String("entity"))
            return QVariantMap{{QStringLiteral("name"), m_entity ? m_entity->name() : QString()}};
        if (key == QLatin1String("objectID"))
            return QVariant::fromValue(m_id);
        return QVariant();
    }
    const auto& p = m_entity->properties().at(i);
    if (p.isToMany()) {
        QVariantList list;
        // The row fault is not fired for a to-many, because its set is loaded apart from the row.
        // The list has no defined order, as it comes from a hash set.
        for (ManagedObject* o : toMany(key))
            list.append(kvc::wrap(o));
        return list;
    }
    fireFault();
    if (p.isToOne())
        return kvc::wrap(objectForID(m_values.at(i)));
    return m_values.at(i);
}

bool ManagedObject::hasKey(const QString& key) const {
    return (m_entity && m_entity->indexOfProperty(key) >= 0) || key == QLatin1String("entity") ||
           key == QLatin1String("objectID");
}

// The result tells only whether the key is a property. "entity" and "objectID" can be read but not
// set, so they give false.
bool ManagedObject::setValueForKey(const QVariant& value, const QString& key) {
    const int i = m_entity ? m_entity->indexOfProperty(key) : -1;
    if (i < 0)
        return false;
    const auto& p = m_entity->properties().at(i);
    if (p.isToOne()) {
        setToOne(key, static_cast<ManagedObject*>(kvc::object(value)));
    } else if (p.isToMany()) {
        QList<ManagedObject*> objects;
        // Entries that hold no object are dropped. An invalid value gives an empty list, which
        // empties the relationship.
        for (const QVariant& v : value.toList())
            if (auto* o = static_cast<ManagedObject*>(kvc::object(v)))
                objects.append(o);
        setToMany(key, objects);
    } else {
        setAttribute(i, value, true);
    }
    return true;
}

QVariant ManagedObject::primitiveValue(const QString& key) const {
    const int i = checkedIndex(key);
    if (i < 0)
        return QVariant();
    fireFault();
    // For a to-one this is the stored id, not the object reference that valueForKey gives.
    return m_values.at(i);
}

void ManagedObject::setPrimitiveValue(const QVariant& value, const QString& key) {
    const int i = checkedIndex(key);
    // Relationships are refused, as setAttribute would write one side and leave the inverse
    // behind.
    if (i >= 0 && !m_entity->properties().at(i).isRelationship)
        setAttribute(i, value, false);
}

void ManagedObject::setAttribute(int index, const QVariant& value, bool announce) {
    // The fault must be fired before the comparison below: against the empty values of a fault,
    // setting the stored value again would look like a change.
    fireFault();
    const auto& p = m_entity->properties().at(index);
    const QVariant v = coerce(value, p.attribute.type);
    // Most values are set where there was none: nothing to compare.
    const QVariant& old = m_values.at(index);
    // Nil equals nil, and nil differs from 0 or an empty string without comparing them. An integer
    // attribute holding 5 and given "5" is coerced to 5 first, so nothing is recorded or
    // announced.
    if (v.isValid() == old.isValid() && (!v.isValid() || v == old))
        return;
    // Asked once for both calls, so an observer added in between cannot get the second
    // announcement without the first.
    announce = announce && m_context->m_registry.hasObservers(this);
    if (announce)
        m_context->m_registry.willChangeValueForKey(this, p.name);
    m_values.set(index, v);
    markChanged(index);
    if (announce)
        m_context->m_registry.didChangeValueForKey(this, p.name);
}

// The masks have 64 bits, so a property index must be below 64. The context gets a new change
// stamp for this property and, unless the object is inserted or deleted, takes it into its updated
// set.
void ManagedObject::markChanged(int index) {
    m_changed |= ManagedObject::bit(index);
    m_context->noteValuesChanged(this, index);
    m_context->noteUpdated(this);
}

ManagedObject* ManagedObject::toOne(const QString& key) const {
    const int i = checkedIndex(key);
    if (i < 0 || !m_entity->properties().at(i).isToOne())
        return nullptr;
    fireFault();
    return objectForID(m_values.at(i));
}

ManagedObjectID ManagedObject::toOneObjectID(const QString& key) const {
    const int i = checkedIndex(key);
    if (i < 0 || !m_entity->properties().at(i).isToOne())
        return {};
    fireFault();
    return m_values.at(i).value<ManagedObjectID>();
}

QSet<ManagedObjectID> ManagedObject::toManyIDs(const QString& key) const {
    const int i = checkedIndex(key);
    if (i < 0 || !m_entity->properties().at(i).isToMany())
        return {};
    ensureToManyLoaded(i);
    return setAt(i);
}

bool ManagedObject::isToManyLoaded(const QString& key) const {
    const int i = m_entity->indexOfProperty(key);
    return i >= 0 && m_entity->properties().at(i).isToMany() && isLoaded(i);
}

QList<ManagedObject*> ManagedObject::toMany(const QString& key) const {
    QList<ManagedObject*> out;
    // A copy of the ids, shared until written, so making objects or changing the relationship
    // meanwhile does not disturb the loop.
    const QSet<ManagedObjectID> ids = toManyIDs(key);
    out.reserve(ids.size());
    for (const ManagedObjectID& id : ids)
        out.append(m_context->objectWithID(id));
    return out;
}

int ManagedObject::toManyCount(const QString& key) const {
    const int i = checkedIndex(key);
    if (i < 0 || !m_entity->properties().at(i).isToMany())
        return 0;
    // Every change to a to-many reads it first, so one not read yet is the stored one: counted in
    // the store, without reading its members (a smart folder's can be tens of thousands).
    qint64 stored = 0;
    // An inserted object has no stored members to count. When the context cannot count, as in a
    // child context, the set is loaded and measured below.
    if (!isLoaded(i) && !m_inserted && m_context && m_context->storedToManyCount(m_id, i, &stored))
        return int(stored);
    ensureToManyLoaded(i);
    return int(setAt(i).size());
}

qint64 ManagedObject::storedToManyCount(const QString& key, const PredicatePtr& where) const {
    const int i = checkedIndex(key);
    qint64 stored = 0;
    // A changed set no longer matches the stored one. The context also refuses when a predicate is
    // given and objects of the destination's hierarchy have unsaved changes, as those could alter
    // what it selects.
    if (i < 0 || !m_entity->properties().at(i).isToMany() || m_inserted || isChanged(i) || !m_context ||
        !m_context->storedToManyCount(m_id, i, &stored, where))
        return -1;
    return stored;
}

void ManagedObject::relate(int index, ManagedObject* other, bool add) {
    const auto& p = m_entity->properties().at(index);
    const bool observed = m_context->m_registry.hasObservers(this);
    if (p.isToMany()) {
        ensureToManyLoaded(index);
        QSet<ManagedObjectID>& set = mutableSet(index);
        if (!observed) {
            // Nobody to tell beforehand: changed at once, one lookup instead of two.
            const qsizetype before = set.size();
            if (add)
                set.insert(other->m_id);
            else
                set.remove(other->m_id);
            if (set.size() != before)
                markChanged(index);
            return;
        }
        // With observers the check must come first: nothing may be announced for an object already
        // in the set, or already out of it.
        if (set.contains(other->m_id) == add)
            return;
        // Only observers need the changed objects as a list; most relations have none.
        const QVariantList objects = observed ? QVariantList{kvc::wrap(other)} : QVariantList();
        const SetMutation mutation = add ? SetMutation::Union : SetMutation::Minus;
        if (observed)
            m_context->m_registry.willChangeValueForKey(this, p.name, mutation, objects);
        if (add)
            set.insert(other->m_id);
        else
            set.remove(other->m_id);
        markChanged(index);
        if (observed)
            m_context->m_registry.didChangeValueForKey(this, p.name, mutation, objects);
        return;
    }
    fireFault();
    const QVariant next = add ? QVariant::fromValue(other->m_id) : QVariant();
    // Clears the to-one only while it still holds this object, so removing a former partner cannot
    // wipe a newer link.
    if (!add && m_values.at(index).value<ManagedObjectID>() != other->m_id)
        return;
    if (observed)
        m_context->m_registry.willChangeValueForKey(this, p.name);
    m_values.set(index, next);
    markChanged(index);
    if (observed)
        m_context->m_registry.didChangeValueForKey(this, p.name);
}

// Joins both sides and first frees any to-one that is taken. Moving an item from folder 1 to
// folder 2 through its to-one unlinks it from folder 1, taking it out of that set, and then
// relates item and folder 2 both ways. Adding the item from folder 2's side gives the same result
// through the inverse check below.
void ManagedObject::link(int index, ManagedObject* other) {
    const auto& p = m_entity->properties().at(index);
    if (p.isToOne()) {
        fireFault();
        ManagedObject* old = objectForID(m_values.at(index));
        if (old == other)
            return;
        if (old)
            unlink(index, old);
    }
    const auto& inverse = other->m_entity->properties().at(p.inverseIndex);
    if (inverse.isToOne()) {
        other->fireFault();
        ManagedObject* previous = other->objectForID(other->m_values.at(p.inverseIndex));
        // The former partner is unlinked from the other object's side, so that partner's own
        // property is updated too.
        if (previous && previous != this)
            other->unlink(p.inverseIndex, previous);
    }
    relate(index, other, true);
    other->relate(p.inverseIndex, this, true);
}

// Needs no check that the two are linked: relate leaves a side alone when it does not hold the
// other.
void ManagedObject::unlink(int index, ManagedObject* other) {
    const auto& p = m_entity->properties().at(index);
    relate(index, other, false);
    other->relate(p.inverseIndex, this, false);
}

void ManagedObject::setToOne(const QString& key, ManagedObject* object) {
    const int i = checkedIndex(key);
    if (i < 0 || !m_entity->properties().at(i).isToOne())
        return;
    // Both sides are written here, and an object of another context belongs to another queue and
    // another change tracking.
    if (object && object->m_context != m_context) {
        qWarning("relationship %s set to an object of another context", qPrintable(key));
        return;
    }
    if (object) {
        link(i, object);
    } else if (ManagedObject* old = toOne(key)) {
        unlink(i, old);
    }
}

void ManagedObject::addToMany(const QString& key, ManagedObject* object) {
    const int i = checkedIndex(key);
    if (i < 0 || !object || !m_entity->properties().at(i).isToMany())
        return;
    if (object->m_context != m_context) {
        qWarning("relationship %s given an object of another context", qPrintable(key));
        return;
    }
    link(i, object);
}

void ManagedObject::removeFromMany(const QString& key, ManagedObject* object) {
    const int i = checkedIndex(key);
    if (i < 0 || !object || !m_entity->properties().at(i).isToMany())
        return;
    unlink(i, object);
}

void ManagedObject::setToMany(const QString& key, const QList<ManagedObject*>& objects) {
    const int i = checkedIndex(key);
    if (i < 0 || !m_entity->properties().at(i).isToMany())
        return;
    // Removal comes before adding. With members 1, 2, 3 and a wanted list of 2 and 4, objects 1
    // and 3 are unlinked, then 2 and 4 are passed to addToMany, where 2 is already a member. Nulls
    // in the list are ignored there, and the list's order is not kept.
    QSet<ManagedObject*> wanted(objects.begin(), objects.end());
    for (ManagedObject* o : toMany(key))
        if (!wanted.contains(o))
            unlink(i, o);
    for (ManagedObject* o : objects)
        addToMany(key, o);
}

void ManagedObject::willChangeValueForKey(const QString& key) {
    m_context->m_registry.willChangeValueForKey(this, key);
}

void ManagedObject::didChangeValueForKey(const QString& key) {
    m_context->m_registry.didChangeValueForKey(this, key);
}

void ManagedObject::fill(const PropertyValues& values) {
    m_fault = false;
    // A fault can already carry changes, since a to-many is changed without firing it; the whole
    // row may be taken over only when there are none.
    if (m_changed == 0 && values.size() == m_values.size()) {
        // Shared with the row until a value changes.
        m_values = values;
        m_committed = values;
        return;
    }
    const auto& props = m_entity->properties();
    if (m_committed.isEmpty())
        m_committed = PropertyValues(m_values.size());
    for (int i = 0; i < props.size() && i < values.size(); ++i) {
        if (props.at(i).isToMany())
            continue;
        // The committed value follows the fetched row even where a local change stays. With a
        // title changed from "a" to "b" and a row now holding "c", the title remains "b" and its
        // committed value becomes "c".
        m_committed.set(i, values.at(i));
        if (!isChanged(i))
            m_values.set(i, values.at(i));
    }
}

// Makes the present state the saved one. m_inserted is read twice before it is cleared at the end,
// so the order matters.
void ManagedObject::commit() {
    if (m_inserted)
        m_values.squeeze(); // the room made at insert
    m_committed = m_values;
    if (m_toMany && m_inserted) {
        // Every set of an inserted object is loaded: they are committed as they are, shared.
        m_toMany->committed = m_toMany->current;
    } else if (m_toMany) {
        const auto& props = m_entity->properties();
        // Sets that were not loaded are passed over: their stored state is not known here.
        for (int i = 0; i < int(m_toMany->current.size()); ++i)
            if (props.at(i).isToMany() && isLoaded(i))
                mutableCommittedSet(i) = setAt(i);
    }
    m_changed = 0;
    m_inserted = false;
}

// Drops the values, the sets and any unsaved change. The context's own sets are not updated here,
// so refreshObject takes the object out of the updated ones first.
void ManagedObject::turnIntoFault() {
    const int n = int(m_values.size());
    m_values = PropertyValues(n);
    m_committed = PropertyValues();
    m_toMany.reset();
    m_loaded = 0;
    m_changed = 0;
    m_fault = true;
    // Called last, when the object is already a fault: a hook that reads a property fetches the
    // row again.
    didTurnIntoFault();
}
