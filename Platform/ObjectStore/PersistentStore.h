#pragma once

#include "Error.h"
#include "ManagedObjectModel.h"
#include "Predicate.h"
#include "RowData.h"
#include "StoreSqlSchema.h"

#include <QHash>
#include <QList>
#include <QMutex>
#include <QRecursiveMutex>
#include <QSet>
#include <QString>
#include <QVariantMap>
#include <QVarLengthArray>
#include <QVector>
#include <QWaitCondition>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class BatchReader;
class BatchRequest;
struct BatchResult;
struct sqlite3;
struct sqlite3_stmt;

// One SQLite file (or an in-memory database) holding the rows of a model: one table per entity
// hierarchy with an entity column, one table per many-to-many pair, and a metadata table. Only the
// store knows SQL. The main connection serves the contexts' reads and saves under its lock; a file
// store also has a writer connection for batches and reader connections for other threads, each under
// its own lock, so a batch or a worker's read never waits for the main thread (WAL lets readers go on
// beside a writer). An in-memory store has the main connection only.
class PersistentStore {
public:
    static inline const QString SQLiteStoreType = QStringLiteral("SQLite");
    static inline const QString InMemoryStoreType = QStringLiteral("InMemory");
    static inline const QString SQLiteErrorDomain = QStringLiteral("NSSQLiteErrorDomain");
    // Metadata keys.
    static inline const QString ModelVersionHashKey = QStringLiteral("ModelVersionHash");
    static inline const QString ModelVersionIdentifierKey = QStringLiteral("ModelVersionIdentifier");
    static inline const QString TableColumnsKey = QStringLiteral("TableColumns");
    static inline const QString EntityKindsKey = QStringLiteral("EntityKinds");
    static inline const QString StoreTypeKey = QStringLiteral("NSStoreType");
    // The page size of a new store file. A story's text takes most of a 4 KB page, so that a fifth of
    // such a store was room left on its pages; pages of 16 KB hold several stories each.
    static constexpr int NewStorePageSize = 16384;

    PersistentStore(const ManagedObjectModel* model, const QString& type, const QString& path);
    // Closes the store (see close()).
    ~PersistentStore();
    PersistentStore(const PersistentStore&) = delete;
    PersistentStore& operator=(const PersistentStore&) = delete;

    // Opens or creates the file. A store of another model version is brought up to this one when
    // only tables and columns were added; anything else fails (the migration driver's work).
    bool open(Error* error);
    // Writes the journal back into the file, empties it and closes the connection, so the file
    // alone is left (the journal files go with the last connection). False with the error when
    // the journal could not be written back; the connection is closed all the same.
    bool close(Error* error = nullptr);
    const QString& type() const { return m_type; }
    const QString& path() const { return m_path; }
    const ManagedObjectModel* model() const { return m_model; }
    QVariantMap metadata() const;
    // A value that holds until the store's next write, by this process or the next one to open the
    // file: kept as the program closes, it spares the next start work over every row (the badges'
    // counts). The first write drops every kept value in its own transaction. Empty when there is
    // none, or a write came since it was kept.
    QByteArray keptValue(const QString& key) const;
    bool keepUntilNextWrite(const QString& key, const QByteArray& value, Error* error = nullptr);

    // Reads the metadata of a store file without opening it as a store.
    static QVariantMap metadataForPersistentStoreAtPath(const QString& path, Error* error);
    // Writes every committed row of the file's journal into the file and removes the journal, so
    // the file alone holds the store (before it is moved or copied). Fails while another
    // connection keeps the journal busy.
    static bool checkpointStoreAtPath(const QString& path, Error* error);
    // True when a store with this metadata opens under the model as is or by adding columns.
    static bool isModelCompatibleWithMetadata(const ManagedObjectModel& model, const QVariantMap& metadata);

    // The next row id of the hierarchy; never handed out twice, whichever connection writes it.
    qint64 newRowId(const EntityDescription* root);

    // Reading.
    struct Query {
        const EntityDescription* entity = nullptr;
        bool includesSubentities = true;
        QString where; // over alias t0
        // Read first, t0's rows found from it ("<table> <alias>" and the ON clause joining t0): a
        // query over a few rows a table names (pairs) reads those rows alone. Read rows only.
        QString leading, leadingOn;
        QVariantList bindings;
        QString orderBy;
        int limit = 0;
        int offset = 0;
        // With onlyKeys, only the properties in `keys` are decoded and the others stay unset: a
        // reader that wants a few values of many rows skips the rest of each row.
        bool onlyKeys = false;
        QStringList keys;
    };
    bool fetchRows(const Query& query, QList<RowData>* out, Error* error);
    bool count(const Query& query, qint64* out, Error* error);
    bool loadRow(const ManagedObjectID& id, RowData* out, bool* found, Error* error);
    bool kindOfRow(const EntityDescription* root, qint64 rowId, const EntityDescription** entity);
    // Those of `rowIds` that have a row in the table of hierarchy `root`, in one statement.
    bool existingRowIds(const EntityDescription* root, const QSet<qint64>& rowIds, QSet<qint64>* out,
                        Error* error);
    // The to-many `property` of every owner (all of one hierarchy), in one statement.
    bool relatedIDs(const QList<ManagedObjectID>& owners, const EntityDescription::Property& property,
                    RelatedSets* out, Error* error);
    // How many objects the owner's to-many `property` holds, counted without reading them (on the
    // calling thread's connection for reads). A count is kept until the next write: a list's badges
    // ask at every paint.
    // With `where` (over the destination, all of it in SQL) only the objects it selects count.
    // With `again`, counted anew whatever count is kept, and the count is not kept.
    bool relatedCount(const ManagedObjectID& owner, const EntityDescription::Property& property, qint64* out,
                      Error* error, const PredicatePtr& where = {}, bool again = false);
    // relatedCount for many owners (of one entity) in one statement, each count kept as relatedCount
    // keeps its own; owners whose count is kept already are not counted again.
    bool countRelatedOfEach(const QList<ManagedObjectID>& owners, const EntityDescription::Property& property,
                            Error* error);
    // Moves after every committed write: a count taken at one value holds while the value stays.
    quint64 writeStamp() const { return m_writes.load(); }
    // Keeps `count` as the owner's count (as relatedCount would) if no write came since the stamp
    // `writes`: one the program kept from its last run, or one counted again.
    void noteRelatedCount(const ManagedObjectID& owner, const EntityDescription::Property& property,
                          qint64 count, quint64 writes);
    // SELECT statements run so far, for tests that check how often the store is asked.
    quint64 selectCount() const { return m_selects; }
    // The steps SQLite's engine took for those statements, for tests that check how much they read.
    quint64 selectSteps() const { return m_selectSteps; }
    // The memory the page caches of the idle reader connections hold, for tests.
    qint64 idleReadersCacheBytes();
    // Runs a SELECT, calling back per row.
    bool select(const QString& sql, const QVariantList& bindings,
                const std::function<void(sqlite3_stmt*)>& row, Error* error);
    // The same on the calling thread's connection for reads (see readStoredRows), so that a worker's
    // read neither waits for the main thread's nor holds it up.
    bool selectStored(const QString& sql, const QVariantList& bindings,
                      const std::function<void(sqlite3_stmt*)>& row, Error* error);
    // Row ids as one JSON array, for `IN (SELECT value FROM json_each(?))`: the statement text stays
    // the same for any number of them.
    static QString rowIdArray(const QSet<qint64>& rowIds);
    // Row ids a statement asks of row by row as it walks a table or an index, with
    // "skim_in_rows(?, id)" and a pointer to the set bound (bind() takes a QVariant holding it):
    // whether the id is one of them. Many ids are found that way for less than looking each one up.
    // Asked in ascending order, as a walk asks, an answer costs a step or two. One statement at a time.
    class RowIdSet {
    public:
        explicit RowIdSet(std::vector<qint64> ids);
        explicit RowIdSet(const QSet<qint64>& ids);
        bool contains(qint64 id) const;
        qsizetype size() const { return qsizetype(m_ids.size()); }

    private:
        std::vector<qint64> m_ids; // ascending
        mutable size_t m_next = 0; // where the last answer was found
    };
    // The UTF-8 a text value is stored as, into `out` (reusing its room).
    static void encodeText(const QString& text, QByteArray* out);
    // A text as stored, a leading U+FEFF kept (it is a character of the text, no byte-order mark).
    static QString decodeText(const char* utf8, qsizetype size);
    // Whether bind() stores the value as encodeText() makes it.
    static bool isStoredAsText(const QVariant& value) {
        return value.typeId() == QMetaType::QString && !value.isNull();
    }
    // Whether bind() stores the value as an integer (booleans as 0 and 1).
    static bool isIntegral(const QVariant& value);
    // The query of the rows of those ids (of one hierarchy).
    static Query rowsWithIDs(const QList<ManagedObjectID>& ids);
    // The entity filter of a fetch over alias t0 ("" when every row of the table matches).
    static QString kindFilter(const EntityDescription* entity, bool includesSubentities,
                              const QString& alias);
    static QString quoted(const QString& identifier);
    // The SQL that reads a derived text (ManagedObjectModel::addDerivedText) from the SQL of its
    // stored form and of its source: the stored text, or the source's made again where a mark is kept.
    static QString derivedTextSql(const EntityDescription::Property& property, const QString& stored,
                                  const QString& source);
    // The SQL that reads the property's column over the table `alias`.
    static QString columnSql(const EntityDescription* entity, const EntityDescription::Property& property,
                             const QString& alias);
    // Those of the derived texts among `columns` of a row that are what their derivation makes of
    // their source (as the row holds it): the store keeps a mark for them, not the text.
    static quint64 derivedTextMarks(const EntityDescription* entity, const PropertyValues& values,
                                    quint64 columns);
    QVariant columnValue(sqlite3_stmt* statement, int column, AttributeType type) const;
    struct LogWriteBack; // see the commit hook

    // Writing: one transaction.
    struct Changes {
        struct Row {
            ManagedObjectID id;
            const PropertyValues* values = nullptr; // the object's own, unchanged while the save runs
            quint64 columns = 0;                    // bit per property index to write
        };
        QList<Row> inserts, updates;
        QList<ManagedObjectID> deletes;
        struct Pair {
            QString table;
            qint64 a, b;
        };
        QList<Pair> joinInserts, joinDeletes;
    };
    bool save(const Changes& changes, Error* error);

    // Runs the batch in one transaction on the writer connection (see BatchRequest). `refused` is set
    // when the precondition said no; nothing is written then, nor on failure.
    bool executeBatch(const BatchRequest& request, BatchResult* result, bool* refused, Error* error);
    // Calls `read` with a reader over committed rows: the main connection on the main thread (and for
    // an in-memory store), a reader connection of the pool elsewhere, inside one read transaction.
    bool readStoredRows(const std::function<bool(BatchReader&)>& read, Error* error);

    // A membership every batch keeps: rows of `entityName` (sub-entities too) that a batch inserts or
    // changes join the owner's many-to-many `relationship` while the predicate selects them, and leave
    // it once it no longer does. A saved search's members so follow a sync inside its transaction,
    // with no context holding the change. False (nothing kept) when the predicate cannot be evaluated
    // in the store or the relationship is no many-to-many one.
    bool setMembershipRule(const ManagedObjectID& owner, const QString& relationship,
                           const QString& entityName, const PredicatePtr& predicate, Error* error = nullptr);
    void removeMembershipRule(const ManagedObjectID& owner);
    bool hasMembershipRule(const ManagedObjectID& owner) const;
    // Whether a batch can arrange the owner's members (BatchRequest::arrangeMembers): a rule is kept
    // for it and does not read the members' own side of the relationship, which the arrangement
    // itself changes.
    bool canArrangeMembers(const ManagedObjectID& owner) const;

private:
    friend class StoreBatchReader;
    friend class BatchWriter;
    // One SQLite connection with the statements prepared on it, used under its lock.
    struct Connection {
        sqlite3* db = nullptr;
        QRecursiveMutex mutex;
        QHash<QString, sqlite3_stmt*> statements;
        // Write statements by entity and the set of columns they write (owned by `statements`).
        QHash<QPair<const EntityDescription*, quint64>, sqlite3_stmt*> insertStatements, updateStatements;
        // A hierarchy's delete statements: its row, then its join rows (owned by `statements`).
        QHash<const EntityDescription*, QVarLengthArray<sqlite3_stmt*, 4>> deleteStatements;
        // Buffers of the texts a write binds without a copy, reused row after row.
        QVector<QByteArray> texts;
        void finalizeStatements();
    };
    // Runs a batch's writes (BatchWriter.cpp).
    friend int writeBatch(PersistentStore& store, Connection& connection, const BatchRequest& request,
                          BatchResult* result, Error* error);
    // Opens another connection to the file, set up as the main one; nullptr with the error.
    std::unique_ptr<Connection> openConnection(Error* error);
    // Calls `read` with the calling thread's connection for reads: the main one on the main thread
    // (and for an in-memory store), a reader of the pool elsewhere, inside one read transaction.
    bool withReadConnection(const std::function<bool(Connection&)>& read, Error* error);
    // The connection batches write on: the writer, or the main one of an in-memory store.
    Connection& writer() { return m_writer ? *m_writer : m_main; }
    // Waits for the log's write-back under way, off the main thread: a batch starts after it.
    void waitForLogWriteBack();

    bool exec(const QString& sql, Error* error) { return exec(m_main, sql, error); }
    bool exec(Connection& c, const QString& sql, Error* error);
    // A prepared statement, reset; kept for reuse unless `keep` is false (the caller finalizes it).
    sqlite3_stmt* statement(const QString& sql, Error* error, bool keep = true) {
        return statement(m_main, sql, error, keep);
    }
    sqlite3_stmt* statement(Connection& c, const QString& sql, Error* error, bool keep = true);
    bool select(Connection& c, const QString& sql, const QVariantList& bindings,
                const std::function<void(sqlite3_stmt*)>& row, Error* error);
    // The same until `row` returns false or `stop` is set.
    bool selectWhile(Connection& c, const QString& sql, const QVariantList& bindings,
                     const std::function<bool(sqlite3_stmt*)>& row, Error* error,
                     const std::atomic<bool>* stop = nullptr);
    bool fetchRows(Connection& c, const Query& query, QList<RowData>* out, Error* error);
    bool relatedIDs(Connection& c, const QList<ManagedObjectID>& owners, const EntityDescription::Property& property,
                    RelatedSets* out, Error* error);
    // The rows one at a time, until `each` returns false or `stop` is set (true then: a stop is no failure).
    bool eachRow(Connection& c, const Query& query, const std::function<bool(RowData&&)>& each, Error* error,
                 const std::atomic<bool>* stop = nullptr);
    // The rows of a query that reads only its keys, each as its id and the values of query.keys in
    // that order (null where the row's entity has no such key), until `each` returns false or `stop`
    // is set. A row whose id `wanted` (when set) refuses is passed over before any value is decoded.
    bool eachRowOfKeys(Connection& c, const Query& query,
                       const std::function<bool(const ManagedObjectID&)>& wanted,
                       const std::function<bool(const ManagedObjectID&, const QVariantList&)>& each,
                       Error* error, const std::atomic<bool>* stop = nullptr);
    // Runs `write` in one BEGIN IMMEDIATE transaction with the row-id marks: it returns SQLITE_DONE to
    // commit, an SQLite code (the error is the connection's unless `write` set one), or Refused to roll
    // back quietly. Without `write` only the marks are written, and kept values stay.
    static constexpr int Refused = -1;
    bool writeTransaction(Connection& c, const std::function<int(Error*)>& write, bool* refused,
                          Error* error);
    // One row's INSERT or UPDATE of the columns it names; SQLITE_DONE when written. The columns in
    // `encodedColumns` are bound from `encoded` (one text each, in property order, by encodeText).
    // `marks` are the derived texts to keep as marks (derivedTextMarks), found here when not given;
    // they are not among `encodedColumns`.
    int writeRow(Connection& c, const ManagedObjectID& id, const PropertyValues& values, quint64 columns,
                 bool insert, const QList<QByteArray>* encoded = nullptr, quint64 encodedColumns = 0,
                 const quint64* marks = nullptr);
    // Every connection's SQL functions: the predicates' and the model's derived texts'.
    bool registerSqlFunctions(sqlite3* db) const;
    // Deletes the row and its join rows; SQLITE_DONE when done.
    int deleteRow(Connection& c, const ManagedObjectID& id);
    int writePairs(Connection& c, const QList<Changes::Pair>& pairs, bool insert);
    // Runs a write statement (kept prepared) with the bindings; SQLITE_DONE when done.
    int step(Connection& c, const QString& sql, const QVariantList& bindings);

    bool createSchema(Error* error);
    bool bringUpToModel(Error* error);
    // Whether an index of the model over the hierarchy's table has `column` first.
    bool leadsModelIndex(const EntityDescription* root, const QString& column) const;
    bool writeMetadata(Error* error);
    // Records the highest row id handed out per hierarchy, when it moved; SQLITE_DONE when done, with
    // the marks written in `written` (empty when there was nothing to write).
    int writeRowIdMarks(Connection& c, QHash<const EntityDescription*, qint64>* written);
    // After the commit that wrote them: the marks are what the metadata records.
    void noteRowIdMarksSaved(const QHash<const EntityDescription*, qint64>& written);
    Error sqliteError(int code) const { return sqliteError(m_main, code); }
    static Error sqliteError(const Connection& c, int code);
    // SQLITE_OK, or SQLite's refusal (a value over the length limit, say). Text goes into `text`
    // when given, bound without a copy: it must outlive the statement's run.
    int bind(sqlite3_stmt* statement, int index, const QVariant& value, QByteArray* text = nullptr) const;
    // Binds the values to the parameters from `first` on; stops at the first refusal. With `texts`
    // (one per value), text is bound without a copy as in bind().
    int bindAll(sqlite3_stmt* statement, const QVariantList& values, int first = 1,
                QByteArray* texts = nullptr) const;
    QString selectColumns(const EntityDescription* root) const;
    static QString whereClause(const Query& query);
    // "<table> t0", or with a leading table that and t0 joined to it.
    static QString fromClause(const Query& query);
    // The query of the entity's rows a predicate selects, all of it in SQL; false with the error when
    // part of the predicate cannot be evaluated in the store.
    // With `reads`, the relationship paths through which it reads values of related rows; with
    // `ownReads`, the properties it reads of the rows themselves.
    bool queryFor(const EntityDescription* entity, const PredicatePtr& predicate, bool includesSubentities,
                  Query* query, Error* error, QList<StoreSqlSchema::RelatedRead>* reads = nullptr,
                  QList<const EntityDescription::Property*>* ownReads = nullptr) const;
    // As queryFor, for a predicate one of whose AND parts is "ANY <pairs> == object": that object's
    // pairs lead and the rest is tested on each paired row. False, and no error, when it has no
    // such part or the rest cannot be evaluated in the store.
    bool pairLedQueryFor(const EntityDescription* entity, const PredicatePtr& predicate, Query* query) const;
    // Every property of the row, or with `only` the properties named in it. `selected` maps a table
    // column to its place in a statement that selected only some columns.
    bool decodeRow(sqlite3_stmt* statement, const EntityDescription* root, RowData* out,
                   const QStringList* only = nullptr, const QHash<int, int>* selected = nullptr) const;
    // The SELECT of a query; with onlyKeys, `selected` maps each table column it reads to its place.
    QString rowsSql(const Query& query, QHash<int, int>* selected) const;

    const ManagedObjectModel* m_model;
    QString m_type;
    QString m_path;
    Connection m_main;
    std::shared_ptr<LogWriteBack> m_logWriteBack;
    std::unique_ptr<Connection> m_writer; // file stores
    QMutex m_readersMutex;
    std::vector<std::unique_ptr<Connection>> m_idleReaders;
    bool m_closed = false; // under m_readersMutex: readers in use close when they come back
    // Guards the row-id allocator, the marks and the metadata: every connection's work uses them.
    mutable QMutex m_stateMutex;
    QHash<const EntityDescription*, qint64> m_lastRowIds;
    QHash<const EntityDescription*, qint64> m_savedRowIds; // as the metadata records them
    QVariantMap m_metadata;
    std::atomic<quint64> m_selects = 0;
    std::atomic<quint64> m_selectSteps = 0;
    // Moves after every committed write, never before it: a count taken at one value holds while
    // the value stays.
    std::atomic<quint64> m_writes = 0;
    struct KeptCount {
        quint64 writes = 0;
        qint64 count = 0;
        PredicatePtr where; // held, so that no other condition takes its address while it is kept
    };
    QMutex m_countsMutex;
    // By property and owner row, and the condition on the counted objects (its address: a badge's
    // condition is made once, and its text would be made again at every paint).
    using CountKey = QPair<QPair<const void*, qint64>, const void*>;
    QHash<CountKey, KeptCount> m_counts;
    // Keeps a count (under m_countsMutex), first letting go of those from before a write when many.
    void keepCount(const CountKey& key, const KeptCount& kept);
    // The counts being taken, by the same keys; each one's end wakes whoever waits for one.
    QSet<CountKey> m_countsUnderway;
    QWaitCondition m_countUnderwayDone;
    // Kept values read at the open or kept since, until the first write (under m_stateMutex).
    QHash<QString, QByteArray> m_kept;
    // The file holds kept values: the next write deletes them. Set and read under the write lock.
    std::atomic<bool> m_keptInFile = false;
    // The membership rules, as SQL over alias t0 made when they were set.
    struct MembershipRule {
        ManagedObjectID owner;
        const EntityDescription::Property* property = nullptr;
        Query members;
        // What the rule reads of related rows (see queryFor).
        QList<StoreSqlSchema::RelatedRead> reads;
        // The columns it reads of the items themselves (a related row's reference among them), and
        // whether it reads a date or compares with one: an item whose other columns a batch wrote
        // matches as it did, unless the rule counts back from a day that has moved since.
        QSet<QString> ownColumns;
        bool readsDates = false;
        // The items' own relationships it reads, by name: a to-many it looks into and the to-one a
        // related read starts from. An item of which a batch changed only other relationships (the
        // stories of a deleted folder losing it) matches as it did.
        QSet<QString> ownRelationships;
        // Those of them it reads only as "any of them" (outside a NOT): an item that loses members
        // of one may stop matching, never start.
        QSet<QString> ownRelationshipsReadAsAny;
    };
    QList<MembershipRule> membershipRules() const;
    // The members' side of a rule's relationship (a story's "folders").
    static QString readSide(const MembershipRule& rule) {
        return rule.property->destination->properties().at(rule.property->inverseIndex).name;
    }
    mutable QMutex m_rulesMutex;
    QHash<ManagedObjectID, MembershipRule> m_membershipRules;
    // Per root: the stored columns in select order; per entity: where each property sits among them.
    QHash<const EntityDescription*, QList<QPair<QString, AttributeType>>> m_columns;
    // The SQL that reads each of those columns over alias t0 (a derived text made again where marked),
    // for reads of a few keys.
    QHash<const EntityDescription*, QStringList> m_columnSql;
    // "t0.id, t0.kind" and every column as stored, for reading whole rows (decodeRow makes what a
    // mark stands for).
    QHash<const EntityDescription*, QString> m_selectColumns;
    QHash<const EntityDescription*, QVector<int>> m_columnOfProperty;
};

Q_DECLARE_METATYPE(const PersistentStore::RowIdSet*)
