#pragma once

#include "BatchRequest.h"
#include "ContextNotification.h"
#include "DispatchGroup.h"
#include "Error.h"
#include "FetchRequest.h"
#include "KeyValueObserving.h"
#include "ManagedObject.h"
#include "RowData.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QVariantMap>
#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <vector>

class DispatchQueue;
class PersistentStore;
class PersistentStoreCoordinator;

// The unit of work over the store. A context has a queue: the main queue for the main context,
// a serial queue of its own for a private one (usable from several threads through
// performAndWait). Its objects are used on that queue only. A child context reads through its
// parent (seeing the parent's unsaved changes) and saves into it; the context over the store
// writes one SQLite transaction per save.
class ManagedObjectContext {
public:
    enum class ConcurrencyType { MainQueue, PrivateQueue };
    // StoreTrump: on a conflict the stored values win property by property; ObjectTrump: the
    // context's own changed values win.
    enum class MergePolicy { MergeByPropertyStoreTrump, MergeByPropertyObjectTrump };

    explicit ManagedObjectContext(ConcurrencyType type);
    // Waits for its children that are still ending (see operator delete).
    ~ManagedObjectContext();
    // The program ends once this context has gone: its objects are left for the system to take back
    // with the rest of the memory, not freed one by one (a large store's thousands of feeds at quit).
    void leaveObjectsToProgramEnd() { m_leaveObjects = true; }
    // Deleting a context off its queue ends it there: blocks not yet started are dropped, a block
    // running elsewhere finishes first, and the caller never waits for it. A context whose
    // children are still ending ends after them. Until it has ended, its parent and its
    // coordinator wait for it when they go.
    static void operator delete(ManagedObjectContext* context, std::destroying_delete_t);
    // The allocation that delete above frees (with ::operator delete); out of line, so the compiler
    // pairs the two rather than the global operator new with the class's delete.
    static void* operator new(std::size_t size);
    // Waits until no context with a parent is left: each deleted and ended (false when the time ran
    // out first). On the main thread the main queue keeps running meanwhile. For quitting: a child
    // still there belongs to work that reads and saves through its parent.
    static bool waitForChildContexts(int timeoutMilliseconds);
    // Queues `work` on `queue` with a new private child of this context (named `name`, its own
    // changes winning a merge). It counts as a child from now on, while still queued too, so
    // waitForChildContexts waits for it and this context outlives it; the work owns the child.
    // Work whose turn comes after this context has ended is dropped.
    void performInNewChild(DispatchQueue& queue, const QString& name,
                           std::function<void(std::unique_ptr<ManagedObjectContext> child)> work);
    // Counts as a child, for waitForChildContexts, until the returned hold goes: for work that makes
    // its child later (a sync that first asks the network), so a quit waits for it from its start.
    static std::shared_ptr<void> holdAsChild();
    ManagedObjectContext(const ManagedObjectContext&) = delete;
    ManagedObjectContext& operator=(const ManagedObjectContext&) = delete;

    ConcurrencyType concurrencyType() const { return m_type; }
    void setPersistentStoreCoordinator(PersistentStoreCoordinator* coordinator);
    // The coordinator of this context or of its nearest ancestor.
    PersistentStoreCoordinator* persistentStoreCoordinator() const;
    void setParentContext(ManagedObjectContext* parent);
    ManagedObjectContext* parentContext() const { return m_parent; }
    void setMergePolicy(MergePolicy policy) { m_mergePolicy = policy; }
    MergePolicy mergePolicy() const { return m_mergePolicy; }
    const QString& name() const { return m_name; }
    void setName(const QString& name) { m_name = name; }

    DispatchQueue& queue() const;
    // Enqueues the block on the context's queue.
    void perform(std::function<void()> block);
    // True until the context ends; read on its queue, a true one holds until the block returns.
    std::weak_ptr<std::atomic<bool>> lifetime() const { return m_alive; }
    // Runs the block on the context's queue and waits; inline when already on it.
    void performAndWait(const std::function<void()>& block);

    ManagedObject* insertNewObjectForEntityForName(const QString& entityName);
    template <class T> T* insertNewObject(const QString& entityName) {
        return static_cast<T*>(insertNewObjectForEntityForName(entityName));
    }
    // The registered object, or a fault for the id (not checked against the store).
    ManagedObject* objectWithID(const ManagedObjectID& id);
    // The object when its row exists here (or in the parent's unsaved state) and is not deleted.
    ManagedObject* existingObjectWithID(const ManagedObjectID& id, Error* error = nullptr);
    ManagedObject* objectRegisteredForID(const ManagedObjectID& id) const { return m_registered.value(id); }
    // The object of a row a worker read from the store (BatchReader::fetchRows) when the store's
    // write stamp was `writeStamp`: made from the row, or a fault of it filled, when no write came
    // since; else as objectWithID makes it, read when first touched.
    ManagedObject* registerStoredRow(const RowData& row, quint64 writeStamp);
    QList<ManagedObject*> registeredObjects() const { return m_registered.values(); }
    // Ids are permanent from insert, so there is nothing to obtain; kept for the callers that ask.
    bool obtainPermanentIDsForObjects(const QList<ManagedObject*>&, Error* = nullptr) { return true; }
    // Marks the object deleted now: prepareForDeletion, then the delete rules.
    void deleteObject(ManagedObject* object);
    // Turns the object into a fault (dropping its changes), or with mergeChanges re-reads the
    // values it did not change.
    void refreshObject(ManagedObject* object, bool mergeChanges);
    // The object's to-many `key` is read from the store when next asked, unless it holds a change
    // here: for a caller that rewrote it in the store and cannot wait for the batch's merge.
    void forgetStoredToMany(ManagedObject* object, const QString& key);
    // Drops the objects of these ids that hold no unsaved change and no observer, and frees them,
    // after telling the observers what changed so far: for objects the caller is done with (a long
    // sync's saved pages), so the context does not keep them all. No pointer to them may be kept; the
    // id asked for again gives a new fault. Returns how many went.
    int forgetSavedObjects(const QList<ManagedObjectID>& ids);

    // The stored sizes of these objects' to-many `key`, those not read yet, counted in one go for the
    // toManyCount each will be asked: thousands of them, one by one, held the window.
    void prefetchToManyCounts(const QList<ManagedObject*>& objects, const QString& key);

    QList<ManagedObject*> executeFetchRequest(const FetchRequest& request, Error* error = nullptr);
    QList<ManagedObjectID> executeFetchRequestForObjectIDs(const FetchRequest& request,
                                                           Error* error = nullptr);
    QList<QVariantMap> executeFetchRequestForDictionaries(const FetchRequest& request,
                                                          Error* error = nullptr);
    // -1 with the error on failure.
    qint64 countForFetchRequest(const FetchRequest& request, Error* error = nullptr);

    bool hasChanges() const;
    // Whether objects of the entity's hierarchy hold unsaved changes here (a parent's not counted).
    bool hasChangesOfEntity(const QString& entityName) const;
    QSet<ManagedObject*> insertedObjects() const { return m_inserted; }
    QSet<ManagedObject*> updatedObjects() const;
    QSet<ManagedObject*> deletedObjects() const { return m_deleted; }
    // Posts objects-did-change now for what changed since the last one.
    void processPendingChanges();
    bool save(Error* error = nullptr);

    // Runs the batch on the calling thread (any thread), on the store's writer connection in one
    // transaction, making no objects; then every context of the coordinator merges what it did (see
    // BatchRequest). False with the error when it failed (nothing written), false with a null error when
    // its precondition refused.
    bool executeBatchRequest(const BatchRequest& request, BatchResult* result = nullptr, Error* error = nullptr);
    // Reads what the store holds, on the calling thread through a reader connection of its own: committed
    // rows only, no context's unsaved changes, no hop to another queue.
    bool readStoredRows(const std::function<bool(BatchReader& reader)>& read, Error* error = nullptr);

    using Observer = std::function<void(const ContextNotification&)>;
    int addObserver(ContextNotification::Name name, Observer observer);
    void removeObserver(int token);
    KeyValueObserverRegistry& observerRegistry() { return m_registry; }

    // Grows with every change of the values held here, at once (not at the next pass): own edits,
    // merged saves and batches, refreshed, deleted and forgotten objects.
    quint64 changeStamp() const { return m_changeStamp; }
    // The stamp of the last change of these keys of objects of the entity's hierarchy (of any of
    // their keys when none are named), 0 when there was none. What was read of them at stamp S still
    // holds while this is not past S.
    quint64 changeStampOf(const EntityDescription* entity, const QStringList& keys = {}) const;

private:
    friend class ManagedObject;
    friend class ContextSaver;
    friend class FetchExecutor;
    friend class PersistentStoreCoordinator;

    // Whether a context whose lifetime() this is still stands (a queued block may outlive it).
    static bool isAlive(const std::weak_ptr<std::atomic<bool>>& alive);
    // The store of the chain's coordinator; without one, nullptr and the error (Cocoa 134060).
    PersistentStore* store(Error* error = nullptr) const;
    ManagedObjectContext* rootContext();
    ManagedObject* registerObject(const ManagedObjectID& id, const PropertyValues* values);
    // Reads through the chain: this context's own state first, then the parent's, then the store.
    bool rowForID(const ManagedObjectID& id, RowData* out, Error* error);
    bool toManyForIDs(const QList<ManagedObjectID>& ids, int index, RelatedSets* out, Error* error);
    // The sets as the next level holds them: the parent (its unsaved state included) or the store.
    bool toManyBelow(const QList<ManagedObjectID>& ids, int index, RelatedSets* out, Error* error);
    // The stored size of a to-many this context has not read (so holds no change of); false when
    // it cannot say (a child context: the parent may hold unsaved changes), or the store failed.
    // With `where`, only the related objects it selects; not while an object of the destination's
    // hierarchy holds a change here, which the store would not see.
    bool storedToManyCount(const ManagedObjectID& id, int index, qint64* out, const PredicatePtr& where = {});
    // Adds to `out` those of `ids` that name an object alive here: not deleted in this context or
    // above it, with a row in the store unless inserted and unsaved.
    bool existingIDs(const QSet<ManagedObjectID>& ids, QSet<ManagedObjectID>* out, Error* error);
    void fulfillFault(ManagedObject* object);
    // Loads the to-many at `index` (the same relationship in all) of the objects that lack it, with
    // one read for all of them.
    void loadToMany(const QList<ManagedObject*>& objects, int index);
    void noteInserted(ManagedObject* object);
    void noteUpdated(ManagedObject* object);
    void noteDeleted(ManagedObject* object);
    // `index` -1: any of its values (the object came, went or is read again).
    void noteValuesChanged(const ManagedObject* object, int index = -1);
    void scheduleProcessing();
    void post(const ContextNotification& notification);
    void forget(ManagedObject* object);
    bool hasPendingChangesForRoot(const EntityDescription* root) const;
    // Add to and take from m_inserted, m_updated or m_deleted, keeping m_changedOfRoot.
    void addChanged(QSet<ManagedObject*>& set, ManagedObject* object);
    void removeChanged(QSet<ManagedObject*>& set, ManagedObject* object);
    // On the context's queue after a batch: reads again the loaded objects it updated, then applies
    // it (see applyBatchResult) and calls `done` on this queue.
    void mergeBatchResult(const std::shared_ptr<const BatchResult>& result, const std::function<void()>& done);
    // Drops what the batch deleted, merges the rows read for the loaded objects it updated, registers
    // faults for what it inserted, and posts objects-did-change.
    void applyBatchResult(const BatchResult& result, const QHash<ManagedObjectID, RowData>& rows);
    // The objects held here that the batch updated: found from the held ones when they are fewer
    // (a store-wide mark names a million rows, of which a context holds a few).
    QList<ManagedObject*> heldUpdated(const BatchResult& result) const;
    // The stored values of a loaded object, its own changes kept as the merge policy says; to-many
    // sets it did not change are read again when next used.
    void mergeStoredRow(ManagedObject* object, const RowData& row);
    // The same without the row, for an object whose changes the batch knows (see BatchResult).
    void mergeWrittenValues(ManagedObject* object, const BatchResult& result);
    // Notes the key when the stored value of attribute (or to-one) `index` reaches the object: not
    // over a change of its own unless the merge policy lets the store win (the change then dropped).
    void noteStoredValue(ManagedObject* object, int index, const QVariant& stored, QStringList* changedKeys);
    // Runs `fill` announced to the object's observers, with its loaded to-many sets forgotten
    // when `relinked`.
    void mergeAnnounced(ManagedObject* object, bool relinked, QStringList changedKeys,
                        const std::function<void()>& fill);

    ConcurrencyType m_type;
    QString m_name;
    std::unique_ptr<DispatchQueue> m_ownQueue;
    PersistentStoreCoordinator* m_coordinator = nullptr;
    ManagedObjectContext* m_parent = nullptr;
    MergePolicy m_mergePolicy = MergePolicy::MergeByPropertyObjectTrump;
    QHash<ManagedObjectID, ManagedObject*> m_registered;
    ManagedObjectID m_lastInsertedID; // to size the next insert's values
    QSet<ManagedObject*> m_inserted, m_updated, m_deleted;
    // How many objects of each hierarchy those sets hold: a badge asks at every paint whether one
    // holds any, which a walk over every unsaved object would answer slowly.
    QHash<const EntityDescription*, int> m_changedOfRoot;
    QSet<ManagedObject*> m_pendingInserted, m_pendingUpdated, m_pendingDeleted, m_pendingRefreshed;
    bool m_processingScheduled = false;
    bool m_saving = false;
    int m_changeCount = 0;             // bumped on every recorded change
    quint64 m_changeStamp = 0;
    // By hierarchy (a model has a handful, looked through in a row): the last change of any key,
    // of whole objects, and of each key by property index.
    struct HierarchyStamps {
        const EntityDescription* root = nullptr;
        quint64 any = 0, whole = 0;
        std::array<quint64, 64> byIndex{};
    };
    std::vector<HierarchyStamps> m_hierarchyStamps;
    QSet<ManagedObject*> m_touched;    // changed while will-save hooks run; they get another pass
    QList<ManagedObject*> m_graveyard; // deleted and saved, kept until the context ends
    bool m_leaveObjects = false;
    // Deleted since the last save (inserted ones too): the next save forgets them.
    QList<ManagedObject*> m_deletedUnsaved;
    struct ObserverEntry {
        int token; // 0 once removed during a post; dropped when the outermost post ends
        ContextNotification::Name name;
        Observer observer;
    };
    // Each entry stays where it is while it runs, even when an observer adds another.
    std::vector<std::unique_ptr<ObserverEntry>> m_observers;
    int m_posting = 0; // posts under way (observers may post in turn)
    bool m_observersRemoved = false;
    int m_nextToken = 1;
    KeyValueObserverRegistry m_registry;
    std::shared_ptr<std::atomic<bool>> m_alive;
    // Children whose end is under way on their queues; the groups this context's own end counts
    // in (the parent's children and the coordinator's contexts), taken when they were set so the
    // end never looks at them.
    DispatchGroup m_endingChildren;
    std::optional<DispatchGroup> m_parentEndings, m_coordinatorEndings;
};
