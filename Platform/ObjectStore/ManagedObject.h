#pragma once

#include "EntityDescription.h"
#include "KeyValueCoding.h"
#include "ManagedObjectID.h"
#include "Predicate.h"
#include "PropertyValues.h"

#include <QList>
#include <QSet>
#include <QVariant>
#include <QVariantMap>
#include <QVector>
#include <memory>

class ManagedObjectContext;

// An object of the store: generic storage of one row behind the key-value contract. Entity classes
// with logic derive from it (registered per entity, see EntityDescription::setFactory) and add typed
// accessors over valueForKey/setValueForKey. An object belongs to one context and is used on that
// context's queue only.
class ManagedObject : public KeyValueCoding {
public:
    ManagedObject();
    ~ManagedObject() override;
    ManagedObject(const ManagedObject&) = delete;
    ManagedObject& operator=(const ManagedObject&) = delete;

    ManagedObjectContext* managedObjectContext() const { return m_context; }
    const EntityDescription* entity() const { return m_entity; }
    const ManagedObjectID& objectID() const { return m_id; }
    // The object is of this entity or one below it.
    bool isKindOfEntity(const QString& entityName) const;
    // The object is of exactly this entity.
    bool isEntity(const QString& entityName) const { return m_entity && m_entity->name() == entityName; }

    bool isFault() const { return m_fault; }
    bool isInserted() const { return m_inserted; }
    bool isDeleted() const { return m_deleted; }
    bool isUpdated() const;
    bool hasChanges() const { return m_inserted || m_deleted || isUpdated(); }
    // Keys whose values differ from the last saved (or fetched) state, with their new values.
    QVariantMap changedValues() const;
    QVariantMap committedValuesForKeys(const QStringList& keys) const;

    // Key-value contract: attributes as plain values (invalid for nil), to-one as an object
    // reference, to-many as a list of object references; "entity" answers {"name": entity name}
    // and "objectID" the id.
    QVariant valueForKey(const QString& key) const override;
    bool hasKey(const QString& key) const override;
    bool setValueForKey(const QVariant& value, const QString& key) override;

    // Relationships with their inverses kept.
    ManagedObject* toOne(const QString& key) const;
    // The id a to-one holds (null for none), without making an object for it.
    ManagedObjectID toOneObjectID(const QString& key) const;
    void setToOne(const QString& key, ManagedObject* object);
    QList<ManagedObject*> toMany(const QString& key) const;
    QSet<ManagedObjectID> toManyIDs(const QString& key) const;
    // Whether the to-many `key` is held here, so that toManyIDs reads nothing.
    bool isToManyLoaded(const QString& key) const;
    int toManyCount(const QString& key) const;
    // How many objects of the to-many the predicate selects, counted in the store without reading
    // them while neither the set nor any object of their hierarchy holds a change here; -1 when the
    // store cannot count them so (the caller counts the objects).
    qint64 storedToManyCount(const QString& key, const PredicatePtr& where) const;
    void addToMany(const QString& key, ManagedObject* object);
    void removeFromMany(const QString& key, ManagedObject* object);
    void setToMany(const QString& key, const QList<ManagedObject*>& objects);

    // Announcements through the context's observer registry.
    void willChangeValueForKey(const QString& key);
    void didChangeValueForKey(const QString& key);

    // Hooks; subclasses call the base.
    virtual void awakeFromInsert() {}
    virtual void awakeFromFetch() {}
    virtual void willSave() {}
    virtual void didSave() {}
    virtual void prepareForDeletion() {}
    virtual void didTurnIntoFault() {}

protected:
    // Attribute access by index without announcing (for typed accessors of subclasses that announce
    // themselves); still recorded as a change.
    QVariant primitiveValue(const QString& key) const;
    void setPrimitiveValue(const QVariant& value, const QString& key);

private:
    friend class ManagedObjectContext;
    friend class ContextSaver;
    friend class FetchExecutor;

    // With the row's values (as many as properties) they become the storage at once.
    void attach(ManagedObjectContext* context, const ManagedObjectID& id,
                const PropertyValues* values = nullptr);
    void fireFault() const;
    void ensureToManyLoaded(int index) const;
    ManagedObject* objectForID(const QVariant& id) const;
    int checkedIndex(const QString& key) const;
    // One side of a relationship change, recorded and announced; the inverse is the caller's job.
    void relate(int index, ManagedObject* other, bool add);
    void link(int index, ManagedObject* other);
    void unlink(int index, ManagedObject* other);
    void markChanged(int index);
    void setAttribute(int index, const QVariant& value, bool announce);
    void fill(const PropertyValues& values);
    void commit();
    void turnIntoFault();

    ManagedObjectContext* m_context = nullptr;
    const EntityDescription* m_entity = nullptr;
    ManagedObjectID m_id;
    bool m_fault = true;
    bool m_inserted = false;
    bool m_deleted = false;
    bool m_missing = false; // its row was not found when the fault fired
    static quint64 bit(int index) { return quint64(1) << index; }
    bool isLoaded(int index) const { return m_loaded & bit(index); }
    bool isChanged(int index) const { return m_changed & bit(index); }
    // The to-many sets (with their committed state) are made on first use: most objects never need them.
    const QSet<ManagedObjectID>& setAt(int index) const;
    const QSet<ManagedObjectID>& committedSetAt(int index) const;
    QSet<ManagedObjectID>& mutableSet(int index) const;
    QSet<ManagedObjectID>& mutableCommittedSet(int index) const;
    QVariant committedAt(int index) const;
    QVector<QSet<ManagedObjectID>> sets() const;
    void setSets(const QVector<QSet<ManagedObjectID>>& sets);

    // Attributes and to-one ids by property index; to-many sets in m_toMany when loaded (bit set in
    // m_loaded); m_changed marks the properties changed since the last save or fetch.
    struct ToManySets {
        QVector<QSet<ManagedObjectID>> current, committed;
    };
    mutable PropertyValues m_values;
    mutable PropertyValues m_committed;
    mutable std::unique_ptr<ToManySets> m_toMany;
    mutable quint64 m_loaded = 0;
    quint64 m_changed = 0;
};
