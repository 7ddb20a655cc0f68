#pragma once

#include "ContextNotification.h"
#include "Error.h"
#include "FetchRequest.h"
#include "ManagedObjectID.h"
#include "PropertyValues.h"
#include "RowData.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QVariant>
#include <atomic>
#include <functional>

class EntityDescription;

// Rows written straight into the store, without objects, in one transaction on the store's writer
// connection, on the calling thread. Afterwards every context of the coordinator hears which ids were
// inserted, updated and deleted, as after a save: objects it holds are re-read or dropped, and its
// objects-did-change observers run on its queue.
//
// Build it with the ids the rows will have (BatchRequest::newObjectID), so rows of one batch can refer to
// each other (a story and its content row).
//
// The writes run in this order: inserts, pairs, updates, deletes, arranged members. An update's predicate sees the rows
// the batch inserted; a delete's predicate selects only rows stored before the batch, so a batch that
// deletes by predicate and inserts rows matching it keeps the new rows. A new row still goes when it is
// named by id, or by a cascade from a row the batch deletes (a story of a deleted feed).
class BatchRequest {
public:
    struct Row {
        ManagedObjectID id;
        // By property index; to-one values as ManagedObjectID variants. A text is not kept here once
        // it is in `encoded` or a mark.
        PropertyValues values;
        quint64 columns = 0;   // bit per property index that is written
        // The texts as the store keeps them, made by insert() on the caller's thread so that the
        // batch spends no time on them while it holds the store: one per bit of `encodedColumns`,
        // in property order.
        QList<QByteArray> encoded;
        quint64 encodedColumns = 0;
        // The derived texts kept as marks (PersistentStore::derivedTextMarks), also found by insert().
        quint64 marks = 0;
    };
    // An update of the same values in every row a predicate selects (flags), or in the rows named.
    struct Update {
        QString entityName;
        PredicatePtr predicate;     // over the entity, as in a fetch; or
        QList<ManagedObjectID> ids; // when no predicate
        QVariantMap values;         // attribute name -> value
    };
    // A delete of every row a fetch request selects (entity and predicate; sorting, limit ignored) and
    // of the rows named. The model's cascade rules apply (a story's content and enclosures go with it),
    // to-one references to deleted rows become nil, and many-to-many pairs go.
    struct Delete {
        FetchRequest request; // entity and predicate; or an empty entity name with only ids
        QList<ManagedObjectID> ids;
    };

    // A new id for a row of `entity`: its row id is taken from the store now and never handed out again,
    // even when the batch is not executed.
    static ManagedObjectID newObjectID(class ManagedObjectContext* context, const QString& entityName);

    // Adds a row to insert: values by property name (to-one relationships as ManagedObjectID); names the
    // entity lacks are a programming error.
    void insert(const ManagedObjectID& id, const QVariantMap& values);
    // Adds a many-to-many pair: `owner`'s to-many `relationship` gains `member` (and the inverse).
    void relate(const ManagedObjectID& owner, const QString& relationship, const ManagedObjectID& member);
    // Adds another batch's rows, pairs, updates and deletes after this one's (not its precondition).
    void append(const BatchRequest& other);
    void update(const Update& update) { m_updates.append(update); }
    // The members of `owner`'s to-many under its membership rule (PersistentStore::setMembershipRule)
    // become the rows the rule matches now: those that match join, the others leave. Written after
    // the deletes; the store refuses the batch when it keeps no rule for the owner.
    void arrangeMembers(const ManagedObjectID& owner) { m_arranged.append(owner); }
    const QList<ManagedObjectID>& arrangedOwners() const { return m_arranged; }
    void remove(const Delete& remove) { m_deletes.append(remove); }

    bool isEmpty() const;
    const QList<Row>& inserts() const { return m_inserts; }
    const QList<Update>& updates() const { return m_updates; }
    const QList<Delete>& deletes() const { return m_deletes; }
    struct Pair {
        ManagedObjectID owner;
        QString relationship;
        ManagedObjectID member;
    };
    const QList<Pair>& pairs() const { return m_pairs; }

    // Checked inside the batch's transaction before anything is written: when it returns false the batch
    // writes nothing and executeBatchRequest returns false with a null error (the caller's row, such as
    // the feed the stories belong to, is gone, or the caller was cancelled).
    std::function<bool(class BatchReader& reader)> precondition;

private:
    friend class BatchWriter;
    QString m_fault; // why the batch cannot run: a name the entity lacks
    QList<Row> m_inserts;
    QList<Update> m_updates;
    QList<Delete> m_deletes;
    QList<Pair> m_pairs;
    QList<ManagedObjectID> m_arranged;
};

// What a batch did, by id.
struct BatchResult {
    QList<ManagedObjectID> inserted, updated, deleted;
    // How the updated rows changed, so that a context brings the objects it holds up to date
    // without reading their rows again: the attributes an update wrote (in the order written), and
    // the rows whose to-many relationships changed. An updated row in neither, or in `reread`, is
    // read again.
    struct Written {
        // Rows of one hierarchy by ascending row id: a store-wide update's million cost a tenth as
        // much to list as to put in a hash set.
        QList<ManagedObjectID> ids;
        QVariantMap values; // attribute name -> the value as the store gives it back
        bool contains(const ManagedObjectID& id) const;
    };
    QList<Written> written;
    QSet<ManagedObjectID> relinked, reread;
    // False when the batch inserted nothing and its updated rows only gained or lost pairs (the
    // stories of a deleted folder leave it): no stored value of theirs moved.
    bool valuesWritten = true;
    // Whether a context holding the updated row `id` must read it again.
    bool needsRow(const ManagedObjectID& id) const;
    // By owner, for each membership rule the batch wrote rows of.
    QHash<ManagedObjectID, MembershipCheck> membershipChecks;
};

// Reads inside a batch's transaction (for its precondition) or, through readStoredRows, what the store
// holds: committed rows only, never any context's unsaved changes.
class BatchReader {
public:
    virtual ~BatchReader() = default;
    // True when the row exists in the store.
    virtual bool exists(const ManagedObjectID& id) = 0;
    // The listed attributes (and to-one relationships, as ManagedObjectID) of every row a fetch request
    // selects (its entity, predicate, sort and limit), one map per row with "objectID" added.
    virtual QList<QVariantMap> fetch(const FetchRequest& request, const QStringList& keys, Error* error) = 0;
    // The same a row at a time, the values in the order of `keys` (invalid where unset), nothing kept:
    // for readers of many rows. The read stops, as a success, once `row` returns false or `stop` is set
    // (checked while the statement runs too, so a long sort or match ends early).
    using RowCallback = std::function<bool(const ManagedObjectID& id, const QVariantList& values)>;
    virtual bool fetchEach(const FetchRequest& request, const QStringList& keys, const RowCallback& row,
                           Error* error, const std::atomic<bool>* stop = nullptr);
    // The same for the rows whose id `wanted` accepts (asked just before the row's values are), the
    // others passed over before any of their values is read: a reader after a few of many rows
    // pays for theirs alone.
    virtual bool fetchEachWanted(const FetchRequest& request, const QStringList& keys,
                                 const std::function<bool(const ManagedObjectID& id)>& wanted,
                                 const RowCallback& row, Error* error);
    // fetchEach for a request whose rows are all members of `owner`'s many-to-many `key`: the
    // members are read from the pair table and the request tested on them alone, not on every row of
    // the entity (an unread folder of a hundred thousand in a store of a million).
    virtual bool fetchEachMember(const ManagedObjectID& owner, const QString& key, const FetchRequest& request,
                                 const QStringList& keys, const RowCallback& row, Error* error,
                                 const std::atomic<bool>* stop = nullptr);
    // The first `perGroup` rows in the request's order of each of `groups`, the rows whose to-one
    // `groupKey` is that group, as fetchEach gives them but in no order across groups, in one read:
    // a source's first screen is a few rows from each of thousands of feeds.
    virtual bool fetchFirstOfEach(const FetchRequest& request, const QString& groupKey,
                                  const QList<ManagedObjectID>& groups, int perGroup, const QStringList& keys,
                                  const RowCallback& row, Error* error, const std::atomic<bool>* stop = nullptr);
    // Every row the request selects whole, as a context reads it: a worker reads rows ahead for
    // the window's thread (see ManagedObjectContext::registerStoredRow).
    virtual bool fetchRows(const FetchRequest& request, QList<RowData>* out, Error* error) = 0;
    // The to-many `key` of each of the owners (all of one hierarchy), as a context loads it.
    virtual bool related(const QList<ManagedObjectID>& owners, const QString& key, RelatedSets* out,
                         Error* error) = 0;
    // The same as {owner's row, member's row} pairs, from the pair table alone when the relationship
    // has one: a reader that needs neither the members' kinds nor sets of them reads no member's row.
    virtual bool relatedRowIDs(const QList<ManagedObjectID>& owners, const QString& key,
                               QList<QPair<qint64, qint64>>* out, Error* error);
};
