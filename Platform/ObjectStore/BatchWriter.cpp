#include "BatchWriter.h"

#include "BatchRequest.h"
#include "StoreBatchReader.h"
#include "StoreSqlSchema.h"

#include <algorithm>
#include <sqlite3.h>

#include <future>
#include <optional>

namespace {

// The value an attribute reads back as once `value` is written to it, as the store binds and
// decodes it; none where that is not plain to say here (texts, dates, to-ones).
std::optional<QVariant> readBack(const EntityDescription::Property& p, const QVariant& value) {
    if (p.isRelationship)
        return std::nullopt;
    if (!value.isValid() || value.isNull())
        return QVariant();
    if (!PersistentStore::isIntegral(value))
        return std::nullopt;
    switch (p.attribute.type) {
    case AttributeType::Boolean:
        return QVariant(value.toLongLong() != 0);
    case AttributeType::Integer:
        return QVariant(qint64(value.toLongLong()));
    default:
        return std::nullopt;
    }
}

} // namespace

// The writes of one batch inside its transaction on the writer connection.
class BatchWriter {
    using RowsByRoot = QHash<const EntityDescription*, QSet<qint64>>; // row ids by hierarchy

public:
    BatchWriter(PersistentStore& store, PersistentStore::Connection& connection, Error* error)
        : m_store(store), m_c(connection), m_error(error), m_model(store.model()) {}

    int run(const BatchRequest& request, BatchResult* result) {
        if (!request.m_fault.isEmpty()) {
            setError(m_error, storeRefusal(request.m_fault));
            return SQLITE_MISUSE;
        }
        if (request.precondition) {
            StoreBatchReader reader(m_store, m_c);
            if (!request.precondition(reader))
                return PersistentStore::Refused;
        }
        int rc = SQLITE_DONE;
        QList<QPair<ManagedObjectID, const EntityDescription::Property*>> named; // by the new rows' to-ones
        for (const BatchRequest::Row& row : request.inserts()) {
            if ((rc = m_store.writeRow(m_c, row.id, row.values, row.columns, true, &row.encoded,
                                       row.encodedColumns, &row.marks)) != SQLITE_DONE)
                return rc;
            m_inserted.append(row.id);
            m_insertedRows[row.id.entity()->root()].insert(row.id.rowId());
            const auto& props = row.id.entity()->properties();
            for (int i = 0; i < props.size(); ++i)
                if (props.at(i).isToOne() && row.values.at(i).isValid())
                    named.append({row.values.at(i).value<ManagedObjectID>(), &props.at(i)});
        }
        // The rows named gain a member in a to-many; the batch's own new rows count as inserted.
        for (const auto& [id, toOne] : std::as_const(named))
            if (!id.isNull() && !insertedHere(id))
                relinked(id, inverseOf(*toOne));
        if ((rc = writePairs(request.pairs())) != SQLITE_DONE)
            return rc;
        for (const BatchRequest::Update& update : request.updates())
            if ((rc = writeUpdate(update)) != SQLITE_DONE)
                return rc;
        if ((rc = writeDeletes(request.deletes())) != SQLITE_DONE)
            return rc;
        if ((rc = arrangeMembers(request.arrangedOwners())) != SQLITE_DONE)
            return rc;
        if ((rc = keepMemberships()) != SQLITE_DONE)
            return rc;
        return finish(result);
    }

private:
    int fail(const QString& what) {
        setError(m_error, storeRefusal(what));
        return SQLITE_MISUSE;
    }
    static const EntityDescription::Property& inverseOf(const EntityDescription::Property& p) {
        return p.destination->properties().at(p.inverseIndex);
    }
    // The row's relationship changed: it gained or lost a member, or its reference.
    void relinked(const ManagedObjectID& id, const EntityDescription::Property& relationship) {
        m_touched.insert(id);
        if (!id.isNull())
            m_relinkedThrough[id.entity()->root()].insert(relationship.name);
    }
    // Whether the batch inserted the row.
    bool insertedHere(const ManagedObjectID& id) const {
        const auto it = m_insertedRows.constFind(id.entity()->root());
        return it != m_insertedRows.cend() && it->contains(id.rowId());
    }
    // The SQLite code of the last failure when no error was set.
    int failed() { return sqlite3_errcode(m_c.db) == SQLITE_OK ? SQLITE_ERROR : sqlite3_errcode(m_c.db); }

    // The condition that the column (%2) is among the bound RowIdSet's rows, after %1 (" WHERE " or
    // " AND ").
    static inline const QString InWalkedRows = QStringLiteral("%1skim_in_rows(?, %2)");
    // From this many rows on, and when they are at least a quarter of those walked, a statement over
    // rows walks them all and asks each whether it is one of them: looking up each of a million
    // rows took twice as long, each lookup going down a deeper tree.
    static constexpr qsizetype WalkedFrom = 256;
    static constexpr qint64 WalkedShare = 4;
    // Whether `rows` of the hierarchy are a share of its table to walk it for; its last row id
    // stands for its size.
    bool walksTable(const EntityDescription* root, qsizetype rows) {
        return rows >= WalkedFrom && atLeastShare(root, rows, WalkedShare);
    }
    // Whether `rows` are at least one in `share` of the hierarchy's table.
    bool atLeastShare(const EntityDescription* root, qsizetype rows, qint64 share) {
        qint64 last = 0;
        if (!m_store.select(
                m_c, QStringLiteral("SELECT MAX(id) FROM %1").arg(PersistentStore::quoted(root->name())), {},
                [&](sqlite3_stmt* s) { last = sqlite3_column_int64(s, 0); }, nullptr))
            return false;
        return last <= share * rows;
    }
    // From this many rows, and when they are at least half of the table, an update drops the
    // table's indexes on the columns it sets and makes them again after it: moving each row's
    // entries (a store-wide mark's two million, in trees larger than the processor's caches) took
    // twice as long as the update's own writes, and longer than sorting the entries anew.
    static constexpr qsizetype RebuiltFrom = 10000;
    static constexpr qint64 RebuiltShare = 2;
    // The indexes of the table on any of `columns`, each by its name with the statement that made
    // it. Those SQLite made itself, for a key, are kept up row by row.
    bool indexesOn(const QString& table, const QSet<QString>& columns, QList<QPair<QString, QString>>* out) {
        QList<QPair<QString, QString>> indexes;
        const auto text = [](sqlite3_stmt* s, int column) {
            return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s, column)),
                                     sqlite3_column_bytes(s, column));
        };
        if (!m_store.select(
                m_c,
                QStringLiteral("SELECT name, sql FROM sqlite_schema WHERE type = 'index' AND tbl_name = ? AND "
                               "sql IS NOT NULL"),
                {table}, [&](sqlite3_stmt* s) { indexes.append({text(s, 0), text(s, 1)}); }, m_error))
            return false;
        for (const auto& index : std::as_const(indexes)) {
            bool onColumn = false;
            if (!m_store.select(
                    m_c, QStringLiteral("SELECT name FROM pragma_index_info(?)"), {index.first},
                    [&](sqlite3_stmt* s) { onColumn = onColumn || columns.contains(text(s, 0)); }, m_error))
                return false;
            if (onColumn)
                out->append(index);
        }
        return true;
    }
    // Whether an owner's members are walked to take out `rows` that leave it: when they are few
    // enough beside them, counted up to that many.
    bool walksMembers(const QString& join, const QString& owner, qint64 ownerRow, qsizetype rows) {
        if (rows < WalkedFrom)
            return false;
        qint64 members = 0;
        if (!m_store.select(
                m_c,
                QStringLiteral("SELECT COUNT(*) FROM (SELECT 1 FROM %1 WHERE %2 = ? LIMIT ?)")
                    .arg(join, owner),
                {ownerRow, WalkedShare * rows + 1},
                [&](sqlite3_stmt* s) { members = sqlite3_column_int64(s, 0); }, nullptr))
            return false;
        return members <= WalkedShare * rows;
    }

    // Appends the exact id of every row the SELECT (of id and kind) returns.
    bool selectIDs(const QString& sql, const QVariantList& bindings, QList<ManagedObjectID>* out) {
        return m_store.select(
            m_c, sql, bindings,
            [&](sqlite3_stmt* s) {
                if (const EntityDescription* e = m_model->entityForKind(sqlite3_column_int(s, 1)))
                    out->append(ManagedObjectID(e, sqlite3_column_int64(s, 0)));
            },
            m_error);
    }
    bool selectRowIds(const QString& sql, const QVariantList& bindings, QSet<qint64>* out) {
        return m_store.select(
            m_c, sql, bindings, [&](sqlite3_stmt* s) { out->insert(sqlite3_column_int64(s, 0)); }, m_error);
    }
    // The exact ids of those rows of hierarchy `root` that exist.
    bool exactIDs(const EntityDescription* root, const QSet<qint64>& rowIds, QList<ManagedObjectID>* out) {
        if (rowIds.isEmpty())
            return true;
        return selectIDs(QStringLiteral("SELECT id, kind FROM %1 WHERE id IN (SELECT value FROM json_each(?))")
                             .arg(PersistentStore::quoted(root->name())),
                         {PersistentStore::rowIdArray(rowIds)}, out);
    }
    // The rows a predicate or a list of ids selects, entity filter applied, and the query that
    // selects them (over the entity's table as "t0").
    bool selectedIDs(const EntityDescription* entity, const PredicatePtr& predicate,
                     const QList<ManagedObjectID>& ids, QList<ManagedObjectID>* out, PersistentStore::Query* query) {
        if (predicate) {
            if (!m_store.queryFor(entity, predicate, true, query, m_error))
                return false;
        } else {
            *query = PersistentStore::rowsWithIDs(ids);
            query->entity = entity;
        }
        // A folder's rows are found from its pairs (in the order of their ids): asked of each row
        // of the table, a million rows cost twice as much.
        PersistentStore::Query led;
        const PersistentStore::Query& selecting =
            predicate && m_store.pairLedQueryFor(entity, predicate, &led) ? led : *query;
        return selectIDs(QStringLiteral("SELECT t0.id, t0.kind FROM ") + PersistentStore::fromClause(selecting) +
                             PersistentStore::whereClause(selecting),
                         selecting.bindings, out);
    }

    int writePairs(const QList<BatchRequest::Pair>& pairs) {
        QList<PersistentStore::Changes::Pair> rows;
        for (const BatchRequest::Pair& pair : pairs) {
            const auto* p = pair.owner.isNull() ? nullptr : pair.owner.entity()->property(pair.relationship);
            if (!p || !p->manyToMany || pair.member.isNull() || !pair.member.entity()->isKindOfEntity(p->destination))
                return fail(QStringLiteral("\"%1\" is no many-to-many relationship of these objects.")
                                .arg(pair.relationship));
            const bool ownerFirst = p->joinColumn == QLatin1String("a");
            rows.append({p->joinTable, (ownerFirst ? pair.owner : pair.member).rowId(),
                         (ownerFirst ? pair.member : pair.owner).rowId()});
            m_pairedRows[{p->joinTable, QStringLiteral("a")}].insert(rows.constLast().a);
            m_pairedRows[{p->joinTable, QStringLiteral("b")}].insert(rows.constLast().b);
            relinked(pair.owner, *p);
            relinked(pair.member, inverseOf(*p));
        }
        return m_store.writePairs(m_c, rows, true);
    }

    int writeUpdate(const BatchRequest::Update& update) {
        const EntityDescription* entity = m_model->entity(update.entityName);
        if (!entity)
            return fail(QStringLiteral("No entity named \"%1\".").arg(update.entityName));
        QStringList columns;
        QSet<QString> setColumns; // as the table names them
        QList<const EntityDescription::Property*> toOnes;
        QVariantList values;
        // The values as the rows will read back, when each is plain to say.
        std::optional<QVariantMap> written = QVariantMap();
        for (auto it = update.values.cbegin(); it != update.values.cend(); ++it) {
            const auto* p = propertyInHierarchy(entity, it.key());
            if (!p || p->isToMany())
                return fail(QStringLiteral("%1 has no attribute or to-one \"%2\".").arg(entity->name(), it.key()));
            columns.append(PersistentStore::quoted(p->column) + QStringLiteral(" = ?"));
            setColumns.insert(p->column);
            values.append(it.value());
            if (const std::optional<QVariant> stored = readBack(*p, it.value()); stored && written)
                written->insert(it.key(), *stored);
            else
                written.reset();
            m_writtenColumns[entity->root()].insert(p->column);
            if (p->isToOne()) {
                toOnes.append(p);
                if (it.value().isValid())
                    relinked(it.value().value<ManagedObjectID>(), inverseOf(*p));
            }
        }
        QList<ManagedObjectID> ids;
        PersistentStore::Query query;
        if (!selectedIDs(entity, update.predicate, update.ids, &ids, &query))
            return failed();
        if (ids.isEmpty() || columns.isEmpty())
            return SQLITE_DONE;
        // The membership rules ask of the batch's first rows as a set: made beside the statements,
        // a million cost a tenth of a second or more once they were done.
        if (m_updatedOrder.isEmpty() && ids.size() >= WalkedFrom) {
            m_firstUpdatedCount = ids.size();
            m_firstUpdatedRows = std::async(std::launch::async, [ids] {
                QSet<qint64> rows;
                rows.reserve(ids.size());
                for (const ManagedObjectID& id : ids)
                    rows.insert(id.rowId());
                return rows;
            });
        }
        // The statements take the rows by the query that selected them, unchanged since within the
        // transaction: a list of a million ids would be parsed and copied into an index of its own
        // for each statement, which cost more than the update.
        const QString table = PersistentStore::quoted(entity->tableName()) + QStringLiteral(" AS t0");
        const QString where = PersistentStore::whereClause(query);
        // A derived text left as it was whose source changes keeps what it read before (written as
        // text where it was a mark); one the update sets is written as the text given.
        for (const EntityDescription* e : entity->selfAndDescendants())
            for (const auto& p : e->properties())
                if (p.derivation >= 0 && update.values.contains(e->properties().at(p.derivedFrom).name) &&
                    !update.values.contains(p.name)) {
                    const QString kept = PersistentStore::quoted(p.column) + QStringLiteral(" = ") +
                                         PersistentStore::columnSql(e, p, QStringLiteral("t0"));
                    if (!columns.contains(kept))
                        columns.prepend(kept);
                    setColumns.insert(p.column);
                }
        // The objects the rows referred to before lose them from their to-many sets.
        for (const EntityDescription::Property* p : std::as_const(toOnes)) {
            if (!selectRowIds(QStringLiteral("SELECT DISTINCT t0.%1 FROM %2").arg(PersistentStore::quoted(p->column), table) +
                                  where + (where.isEmpty() ? QStringLiteral(" WHERE ") : QStringLiteral(" AND ")) +
                                  QStringLiteral("t0.%1 IS NOT NULL").arg(PersistentStore::quoted(p->column)),
                              query.bindings, &m_touchedRows[p->destination->root()]))
                return failed();
            m_relinkedThrough[p->destination->root()].insert(inverseOf(*p).name);
        }
        QString sql = QStringLiteral("UPDATE %1 SET %2").arg(table, columns.join(QStringLiteral(", ")));
        // Dropped and made again in this transaction: no other connection sees the table without them.
        QList<QPair<QString, QString>> rebuilt;
        if (ids.size() >= RebuiltFrom && atLeastShare(entity->root(), ids.size(), RebuiltShare)) {
            if (!indexesOn(entity->tableName(), setColumns, &rebuilt))
                return failed();
            for (const auto& index : std::as_const(rebuilt))
                if (const int rc = m_store.step(
                        m_c, QStringLiteral("DROP INDEX %1").arg(PersistentStore::quoted(index.first)), {});
                    rc != SQLITE_DONE)
                    return rc;
        }
        // A large share of the table is updated in one walk over it, each row asked whether it was
        // selected: by the query, the rows were collected first and then looked up one by one.
        if (walksTable(entity->root(), ids.size())) {
            std::vector<qint64> rowIds;
            rowIds.reserve(size_t(ids.size()));
            for (const ManagedObjectID& id : std::as_const(ids))
                rowIds.push_back(id.rowId());
            const auto walked = std::make_shared<const PersistentStore::RowIdSet>(std::move(rowIds));
            // Kept for the membership rules, which often walk the same rows.
            m_walkedByUpdate.insert(entity->root(), walked);
            sql += InWalkedRows.arg(QStringLiteral(" WHERE "), QStringLiteral("t0.id"));
            values.append(QVariant::fromValue(walked.get()));
        } else {
            sql += where;
            values += query.bindings;
        }
        if (const int rc = m_store.step(m_c, sql, values); rc != SQLITE_DONE)
            return rc;
        for (const auto& index : std::as_const(rebuilt))
            if (const int rc = m_store.step(m_c, index.second, {}); rc != SQLITE_DONE)
                return rc;
        // Shared, not copied, by the first update: a store-wide mark's are a million.
        if (m_updatedOrder.isEmpty())
            m_updatedOrder = ids;
        else
            noteUpdated(ids);
        if (written) {
            // The rows come in the order of their ids from a walk of the table, so seldom need sorting.
            QList<ManagedObjectID> sorted = ids;
            const auto byRow = [](const ManagedObjectID& a, const ManagedObjectID& b) { return a.rowId() < b.rowId(); };
            if (!std::is_sorted(sorted.cbegin(), sorted.cend(), byRow))
                std::sort(sorted.begin(), sorted.end(), byRow);
            m_written.append({std::move(sorted), std::move(*written)});
        } else {
            m_reread += QSet<ManagedObjectID>(ids.cbegin(), ids.cend());
        }
        return SQLITE_DONE;
    }

    // Whether an update or a reference made nil wrote the row: each is among the written rows
    // or those read again.
    bool isUpdated(const ManagedObjectID& id) const {
        return m_reread.contains(id) ||
               std::any_of(m_written.cbegin(), m_written.cend(),
                           [&](const BatchResult::Written& w) { return w.contains(id); });
    }
    // Adds rows to the updated ones, each once, before they are noted as written or read again.
    void noteUpdated(const QList<ManagedObjectID>& ids) {
        for (const ManagedObjectID& id : ids)
            if (!isUpdated(id))
                m_updatedOrder.append(id);
    }

    // The deleted rows with every row the delete rules cascade to, references to them made nil and
    // their join rows gone.
    int writeDeletes(const QList<BatchRequest::Delete>& deletes) {
        QList<ManagedObjectID> wave;
        for (const BatchRequest::Delete& d : deletes) {
            if (!d.request.entityName().isEmpty()) {
                const EntityDescription* entity = m_model->entity(d.request.entityName());
                if (!entity)
                    return fail(QStringLiteral("No entity named \"%1\".").arg(d.request.entityName()));
                PersistentStore::Query query;
                if (!m_store.queryFor(entity, d.request.predicate(), d.request.includesSubentities(), &query,
                                      m_error))
                    return failed();
                QList<ManagedObjectID> selected;
                if (!selectIDs(QStringLiteral("SELECT t0.id, t0.kind FROM %1 t0")
                                       .arg(PersistentStore::quoted(entity->tableName())) +
                                   PersistentStore::whereClause(query),
                               query.bindings, &selected))
                    return failed();
                // Only rows stored before the batch: the inserts ran first, and a delete never takes
                // the rows its own batch adds.
                const QSet<ManagedObjectID> inserted(m_inserted.cbegin(), m_inserted.cend());
                for (const ManagedObjectID& id : std::as_const(selected))
                    if (!inserted.contains(id))
                        wave.append(id);
            }
            QHash<const EntityDescription*, QSet<qint64>> named;
            for (const ManagedObjectID& id : d.ids)
                if (!id.isNull())
                    named[id.entity()->root()].insert(id.rowId());
            for (auto it = named.cbegin(); it != named.cend(); ++it)
                if (!exactIDs(it.key(), it.value(), &wave))
                    return failed();
        }
        // References to the deleted rows, made nil once every deleted row is known.
        QHash<QPair<const EntityDescription*, QString>, QSet<qint64>> nullify;
        while (!wave.isEmpty()) {
            QHash<const EntityDescription*, QSet<qint64>> byEntity;
            for (const ManagedObjectID& id : std::as_const(wave))
                if (!m_deleted.contains(id)) {
                    m_deleted.insert(id);
                    m_deletedOrder.append(id);
                    byEntity[id.entity()].insert(id.rowId());
                }
            wave.clear();
            for (auto it = byEntity.cbegin(); it != byEntity.cend(); ++it) {
                const EntityDescription* entity = it.key();
                const QString ids = PersistentStore::rowIdArray(it.value());
                const QString table = PersistentStore::quoted(entity->tableName());
                for (const auto& p : entity->properties()) {
                    if (!p.isRelationship)
                        continue;
                    const bool cascade = p.relationship.deleteRule == DeleteRule::Cascade;
                    const EntityDescription* destRoot = p.destination->root();
                    const auto& inverse = p.destination->properties().at(p.inverseIndex);
                    QList<ManagedObjectID> related;
                    if (p.isToOne()) {
                        // The objects these rows name lose them.
                        QSet<qint64> named;
                        if (!selectRowIds(QStringLiteral("SELECT DISTINCT %1 FROM %2 WHERE %1 IS NOT NULL AND id IN "
                                                         "(SELECT value FROM json_each(?))")
                                              .arg(PersistentStore::quoted(p.column), table),
                                          {ids}, &named) ||
                            !exactIDs(destRoot, named, &related))
                            return failed();
                    }
                    if (inverse.isToOne()) {
                        // Rows of the other side that refer to these.
                        QList<ManagedObjectID> referring;
                        if (!selectIDs(QStringLiteral("SELECT id, kind FROM %1 WHERE %2 IN (SELECT value FROM json_each(?))")
                                           .arg(PersistentStore::quoted(destRoot->name()),
                                                PersistentStore::quoted(inverse.column)),
                                       {ids}, &referring))
                            return failed();
                        related += referring;
                        if (!cascade) {
                            nullify[{destRoot, inverse.column}] += it.value();
                            m_writtenColumns[destRoot].insert(inverse.column);
                            noteUpdated(referring);
                            m_reread += QSet<ManagedObjectID>(referring.cbegin(), referring.cend());
                        }
                    }
                    if (p.manyToMany &&
                        !selectIDs(QStringLiteral("SELECT t.id, t.kind FROM %1 j JOIN %2 t ON t.id = j.%4 "
                                                  "WHERE j.%3 IN (SELECT value FROM json_each(?))")
                                       .arg(PersistentStore::quoted(p.joinTable),
                                            PersistentStore::quoted(destRoot->name()), p.joinColumn,
                                            p.joinOtherColumn),
                                   {ids}, &related))
                        return failed();
                    if (cascade) {
                        wave += related;
                    } else {
                        m_touchedExact += QSet<ManagedObjectID>(related.cbegin(), related.cend());
                        if (related.isEmpty())
                            continue;
                        if (inverse.isToOne()) {
                            m_unlinkedReferring += QSet<ManagedObjectID>(related.cbegin(), related.cend());
                            m_relinkedThrough[destRoot].insert(inverse.name);
                        } else {
                            // They only lose members of a to-many (a deleted folder's stories lose it).
                            m_lostThrough[destRoot].insert(inverse.name);
                            QSet<qint64>& lost = m_lostRows[destRoot];
                            for (const ManagedObjectID& id : std::as_const(related))
                                lost.insert(id.rowId());
                        }
                    }
                }
            }
        }
        for (auto it = nullify.cbegin(); it != nullify.cend(); ++it)
            if (int rc = m_store.step(m_c,
                                      QStringLiteral("UPDATE %1 SET %2 = NULL WHERE %2 IN (SELECT value FROM json_each(?))")
                                          .arg(PersistentStore::quoted(it.key().first->name()),
                                               PersistentStore::quoted(it.key().second)),
                                      {PersistentStore::rowIdArray(it.value())});
                rc != SQLITE_DONE)
                return rc;
        for (const ManagedObjectID& id : std::as_const(m_deletedOrder))
            if (int rc = m_store.deleteRow(m_c, id); rc != SQLITE_DONE)
                return rc;
        return SQLITE_DONE;
    }

    // Each owner's members become the rows its rule matches, in two statements and without an object:
    // a new smart folder of a million stories, related one by one in the window's context, took minutes
    // and gigabytes. The rows that joined or left count as relinked, and the owner's check says so.
    int arrangeMembers(const QList<ManagedObjectID>& owners) {
        if (owners.isEmpty())
            return SQLITE_DONE;
        const QList<PersistentStore::MembershipRule> rules = m_store.membershipRules();
        for (const ManagedObjectID& arranged : owners) {
            const auto rule = std::find_if(rules.cbegin(), rules.cend(),
                                           [&](const PersistentStore::MembershipRule& r) { return r.owner == arranged; });
            if (rule == rules.cend() || m_deleted.contains(arranged))
                return fail(QStringLiteral("No membership rule is kept for these members."));
            if (rule->ownRelationships.contains(PersistentStore::readSide(*rule)))
                return fail(QStringLiteral("The membership rule reads the membership it would arrange."));
            const EntityDescription::Property& p = *rule->property;
            const bool ownerFirst = p.joinColumn == QLatin1String("a");
            const QString owner = ownerFirst ? QStringLiteral("a") : QStringLiteral("b");
            const QString member = ownerFirst ? QStringLiteral("b") : QStringLiteral("a");
            const QString join = PersistentStore::quoted(p.joinTable);
            MembershipCheck check;
            if (!selectRowIds(QStringLiteral("SELECT t0.id FROM %1 t0")
                                      .arg(PersistentStore::quoted(rule->members.entity->tableName())) +
                                  PersistentStore::whereClause(rule->members),
                              rule->members.bindings, &check.matching))
                return failed();
            QSet<qint64> members;
            if (!selectRowIds(QStringLiteral("SELECT %3 FROM %1 WHERE %2 = ?").arg(join, owner, member),
                              {arranged.rowId()}, &members))
                return failed();
            QSet<qint64> leaving = members, joining = check.matching;
            removeRows(&leaving, check.matching);
            removeRows(&joining, members);
            int rc = SQLITE_DONE;
            if (!leaving.isEmpty() &&
                (rc = m_store.step(
                     m_c,
                     QStringLiteral("DELETE FROM %1 WHERE %2 = ? AND %3 IN (SELECT value FROM json_each(?))")
                         .arg(join, owner, member),
                     {arranged.rowId(), PersistentStore::rowIdArray(leaving)})) != SQLITE_DONE)
                return rc;
            if (!joining.isEmpty() &&
                (rc = m_store.step(m_c,
                                   QStringLiteral("INSERT OR IGNORE INTO %1 (%2, %3) SELECT ?, value FROM json_each(?)")
                                       .arg(join, owner, member),
                                   {arranged.rowId(), PersistentStore::rowIdArray(joining)})) != SQLITE_DONE)
                return rc;
            // No count change: a count the owner's context made after this write and before it heard
            // of it holds the change already.
            if (!leaving.isEmpty() || !joining.isEmpty()) {
                relinked(arranged, p);
                const EntityDescription* root = rule->members.entity->root();
                m_relinkedThrough[root].insert(inverseOf(p).name);
                QSet<qint64>& touched = m_touchedRows[root];
                addRows(&touched, leaving);
                addRows(&touched, joining);
                check.checked = std::move(leaving);
                addRows(&check.checked, joining);
            }
            m_arrangedOwners.insert(arranged);
            m_membershipChecks.insert(arranged, std::move(check));
        }
        return SQLITE_DONE;
    }

    // Above this many rows leaving an owner, its members are read first when they are at most this
    // share of them.
    static constexpr qsizetype FewMembersShare = 16;

    // The store's membership rules over the rows this batch wrote, and over the rows whose related
    // rows it wrote where a rule reads through that relationship: rows that match join the owner,
    // members that no longer match leave it. An owner whose members changed counts as updated, and so
    // does an item that joins or leaves only through a related row.
    int keepMemberships() {
        const QList<PersistentStore::MembershipRule> rules = m_store.membershipRules();
        if (rules.isEmpty())
            return SQLITE_DONE;
        // Rows the batch inserted, updated (columns in m_writtenColumns), or of which only
        // relationships changed.
        Written written;
        written.relinked = m_touchedRows;
        const auto note = [this](RowsByRoot* rows, const ManagedObjectID& id) {
            if (!id.isNull() && !m_deleted.contains(id))
                (*rows)[id.entity()->root()].insert(id.rowId());
        };
        // Deleted rows are exact ids, so removing their row ids leaves what noting each would.
        written.inserted = m_insertedRows;
        for (const ManagedObjectID& id : std::as_const(m_deleted))
            if (auto it = written.inserted.find(id.entity()->root()); it != written.inserted.end())
                it->remove(id.rowId());
        // The first update's rows were made a set beside its statements; the later ones are added.
        qsizetype noted = 0;
        if (m_firstUpdatedRows.valid()) {
            const EntityDescription* root = m_updatedOrder.constFirst().entity()->root();
            QSet<qint64>& rows = written.updated[root];
            rows = m_firstUpdatedRows.get();
            for (const ManagedObjectID& id : std::as_const(m_deleted))
                if (id.entity()->root() == root)
                    rows.remove(id.rowId());
            noted = m_firstUpdatedCount;
        } else if (!m_updatedOrder.isEmpty()) {
            // Sized once: a set grown to a million rows was copied into a larger one again and again.
            written.updated[m_updatedOrder.constFirst().entity()->root()].reserve(m_updatedOrder.size());
        }
        // Walked in the order the rows were found: a million of them read out of the set's
        // buckets cost as much again.
        for (qsizetype i = noted; i < m_updatedOrder.size(); ++i)
            note(&written.updated, m_updatedOrder.at(i));
        // Rows the batch inserted are among the inserted already (a sync's stories and contents
        // name each other).
        for (const QSet<ManagedObjectID>* touched : {&m_touched, &m_unlinkedReferring})
            for (const ManagedObjectID& id : *touched)
                if (!id.isNull() && !insertedHere(id))
                    note(&written.relinked, id);
        // Rows that only lost members of a to-many through the deletes, apart from the others: a rule
        // that reads it as "any of them" sees them leave at most.
        written.lost = m_lostRows;
        for (const ManagedObjectID& id : std::as_const(m_deleted))
            if (auto it = written.lost.find(id.entity()->root()); it != written.lost.end())
                it->remove(id.rowId());
        // The rows written of each hierarchy, shared by its rules, and as the statements take them.
        QHash<const EntityDescription*, QSet<qint64>> writtenOfRoot;
        QHash<const EntityDescription*, QVariant> writtenArrayOfRoot;
        QHash<const EntityDescription*, std::shared_ptr<const PersistentStore::RowIdSet>> writtenSetOfRoot;
        for (const PersistentStore::MembershipRule& rule : rules) {
            // An owner arranged by this batch has every member it matches.
            if (m_deleted.contains(rule.owner) || m_arrangedOwners.contains(rule.owner))
                continue;
            const EntityDescription* root = rule.members.entity->root();
            // Rows of which the batch wrote only columns the rule does not read match as they did
            // (a read mark and a rule on stars): they keep their membership unasked.
            const QSet<QString>& columns = m_writtenColumns.value(root);
            const bool updatesMatter =
                rule.readsDates || std::any_of(columns.cbegin(), columns.cend(),
                                               [&](const QString& c) { return rule.ownColumns.contains(c); });
            // So do rows of which it changed only relationships the rule does not read (a deleted
            // folder's stories losing it), but for rows it paired into the rule's own relationship.
            const QSet<QString>& relationships = m_relinkedThrough.value(root);
            const bool relinksMatter =
                rule.readsDates || std::any_of(relationships.cbegin(), relationships.cend(),
                                               [&](const QString& r) { return rule.ownRelationships.contains(r); });
            const EntityDescription::Property& p = *rule.property;
            const bool ownerFirst = p.joinColumn == QLatin1String("a");
            const QString owner = ownerFirst ? QStringLiteral("a") : QStringLiteral("b");
            const QString member = ownerFirst ? QStringLiteral("b") : QStringLiteral("a");
            QSet<qint64> rows, kept;
            if (updatesMatter && relinksMatter) {
                auto base = writtenOfRoot.find(root);
                if (base == writtenOfRoot.end()) {
                    QSet<qint64> all = written.inserted.value(root);
                    addRows(&all, written.updated.value(root));
                    addRows(&all, written.relinked.value(root));
                    base = writtenOfRoot.insert(root, std::move(all));
                }
                rows = *base;
            } else {
                rows = written.inserted.value(root);
                addRows(updatesMatter ? &rows : &kept, written.updated.value(root));
                addRows(relinksMatter ? &rows : &kept, written.relinked.value(root));
                if (const auto paired = m_pairedRows.constFind({p.joinTable, member});
                    !relinksMatter && paired != m_pairedRows.cend())
                    rows |= written.relinked.value(root) & *paired;
                removeRows(&kept, rows);
            }
            // Rows that only lost members of a to-many match as they did for a rule that does not
            // read it. For one that reads it only as "any of them", those that were no members stay
            // out and its members among them are asked again (below): a deleted folder's half a
            // million stories are no member of a folder of "unread" ones.
            const QSet<qint64> lost = written.lost.value(root);
            bool lostAsked = false, lostMembersAsked = false;
            if (!lost.isEmpty()) {
                bool matters = rule.readsDates, onlyLeave = !rule.readsDates;
                for (const QString& r : m_lostThrough.value(root))
                    if (rule.ownRelationships.contains(r)) {
                        matters = true;
                        onlyLeave = onlyLeave && rule.ownRelationshipsReadAsAny.contains(r);
                    }
                lostAsked = matters && !onlyLeave;
                lostMembersAsked = matters && onlyLeave;
                addRows(lostAsked ? &rows : &kept, lost);
                removeRows(&kept, rows);
            }
            QSet<qint64> related;
            if (!rowsReadingWritten(rule, written, &related))
                return failed();
            removeRows(&related, rows);
            removeRows(&kept, related);
            if (rows.isEmpty() && related.isEmpty() && kept.isEmpty())
                continue;
            rows |= related;
            const QString join = PersistentStore::quoted(p.joinTable);
            // The kept rows keep their membership, not read here: a folder of every story has a million
            // members, and the walk over them to tell which kept rows were among them took a fifth of
            // a folder's deletion. The lost rows that were members are found in that walk.
            QSet<qint64> lostMembers;
            if (lostMembersAsked && !kept.isEmpty()) {
                // An owner of many members asks of many lost rows in the order its pairs come,
                // ascending: sorted once, each answer is a step on, where in a hash each lookup of a
                // million went to memory of its own. Sorted once the answers asked are worth it.
                std::optional<PersistentStore::RowIdSet> lostSet;
                qsizetype asked = 0;
                if (!m_store.select(
                        m_c, QStringLiteral("SELECT %3 FROM %1 WHERE %2 = ?").arg(join, owner, member),
                        {rule.owner.rowId()},
                        [&](sqlite3_stmt* s) {
                            const qint64 id = sqlite3_column_int64(s, 0);
                            if (!lostSet && ++asked >= WalkedFrom && asked * FewMembersShare >= lost.size())
                                lostSet.emplace(lost);
                            if ((lostSet ? lostSet->contains(id) : lost.contains(id)) && kept.contains(id))
                                lostMembers.insert(id);
                        },
                        m_error))
                    return failed();
            }
            if (!lostMembers.isEmpty()) {
                rows |= lostMembers;
                removeRows(&kept, lostMembers);
                lostAsked = true;
            }
            // The owner's count follows from what it was: no member went with a deleted row, and no
            // pair of this batch joined one.
            const bool countKnown = !m_pairedRows.contains({p.joinTable, member}) && !deletedRowsOf(root);
            if (rows.isEmpty()) {
                MembershipCheck check{{}, {}, kept};
                if (countKnown)
                    check.memberCountChange = 0;
                m_membershipChecks.insert(rule.owner, std::move(check));
                continue;
            }
            // The rows are walked as given and each looked up by its id: "t0.id IN (...)" would first
            // copy them into an index of their own, for each rule, which cost more than the match. A
            // large share of the table is walked instead, each row asked whether it is one of them.
            const QString table = PersistentStore::quoted(rule.members.entity->tableName());
            const QString where = PersistentStore::whereClause(rule.members);
            QString matching = QStringLiteral("SELECT t0.id FROM %1 t0").arg(table);
            QVariantList matchingBindings = rule.members.bindings;
            const bool shared = related.isEmpty() && updatesMatter && relinksMatter && !lostAsked;
            QVariant ids;
            std::shared_ptr<const PersistentStore::RowIdSet> rowSet;
            if (walksTable(root, rows.size())) {
                if (shared) {
                    auto set = writtenSetOfRoot.constFind(root);
                    if (set == writtenSetOfRoot.cend())
                        set = writtenSetOfRoot.insert(root, rowSetOf(root, rows, updatesMatter));
                    rowSet = *set;
                } else {
                    rowSet = rowSetOf(root, rows, updatesMatter);
                }
                matching += where + InWalkedRows.arg(where.isEmpty() ? QStringLiteral(" WHERE ")
                                                                     : QStringLiteral(" AND "),
                                                     QStringLiteral("t0.id"));
                matchingBindings.append(QVariant::fromValue(rowSet.get()));
            } else {
                if (shared) {
                    auto array = writtenArrayOfRoot.constFind(root);
                    if (array == writtenArrayOfRoot.cend())
                        array = writtenArrayOfRoot.insert(root, PersistentStore::rowIdArray(rows));
                    ids = *array;
                } else {
                    ids = PersistentStore::rowIdArray(rows);
                }
                matching =
                    QStringLiteral("SELECT t0.id FROM json_each(?) j CROSS JOIN %1 t0 ON t0.id = j.value")
                        .arg(table) +
                    where;
                matchingBindings.prepend(ids);
            }
            // The match is read once, here where the rows are fresh, and handed on with the result:
            // the folder's context learns it without asking the store again.
            MembershipCheck check{rows, {}, {}};
            if (!selectRowIds(matching, matchingBindings, &check.matching))
                return failed();
            QSet<qint64> relatedMembers;
            if (!related.isEmpty() &&
                !selectRowIds(QStringLiteral(
                                  "SELECT %3 FROM %1 WHERE %2 = ? AND %3 IN (SELECT value FROM json_each(?))")
                                  .arg(join, owner, member),
                              {rule.owner.rowId(), PersistentStore::rowIdArray(related)}, &relatedMembers))
                return failed();
            const QVariant matched = PersistentStore::rowIdArray(check.matching);
            int left = 0, joinedCount = 0;
            // The rows that no longer match leave. Only a row stored before, or one the batch paired
            // itself, can be a member yet: a new row's id was never used before. Worked out here,
            // not in the statement: there each list became an index of its own, a million ids long
            // for a store-wide mark.
            const QSet<qint64> fresh = m_insertedRows.value(root);
            const QSet<qint64> paired = m_pairedRows.value({p.joinTable, member});
            QSet<qint64> leaving;
            bool allRowsLeave = false;
            if (fresh.isEmpty() && check.matching.isEmpty()) {
                leaving = rows;
                allRowsLeave = true;
            } else {
                for (const qint64 id : std::as_const(rows))
                    if ((!fresh.contains(id) || paired.contains(id)) && !check.matching.contains(id))
                        leaving.insert(id);
            }
            int rc = SQLITE_DONE;
            // An owner with few members loses only those among them: a deleted folder's half a
            // million stories leave a folder none of them was in. Its members are read up to a
            // small share of the rows, so that an owner of many costs little more than before.
            if (leaving.size() > FewMembersShare) {
                QSet<qint64> members;
                const qsizetype most = leaving.size() / FewMembersShare;
                if (!selectRowIds(QStringLiteral("SELECT %3 FROM %1 WHERE %2 = ? LIMIT ?").arg(join, owner, member),
                                  {rule.owner.rowId(), most + 1}, &members))
                    return failed();
                if (members.size() <= most) {
                    members.intersect(leaving);
                    leaving = std::move(members);
                    allRowsLeave = false;
                }
            }
            // Many leaving most of an owner's members (a store-wide mark's million) are taken out in a walk
            // over its members; looked up one by one, that took twice as long.
            if (!leaving.isEmpty()) {
                QString sql;
                QVariant taken;
                std::shared_ptr<const PersistentStore::RowIdSet> leavingSet;
                if (walksMembers(join, owner, rule.owner.rowId(), leaving.size())) {
                    leavingSet = allRowsLeave && rowSet
                                     ? rowSet
                                     : std::make_shared<const PersistentStore::RowIdSet>(leaving);
                    sql = QStringLiteral("DELETE FROM %1 WHERE %2 = ?").arg(join, owner) +
                          InWalkedRows.arg(QStringLiteral(" AND "), member);
                    taken = QVariant::fromValue(leavingSet.get());
                } else {
                    sql = QStringLiteral(
                              "DELETE FROM %1 WHERE %2 = ? AND %3 IN (SELECT value FROM json_each(?))")
                              .arg(join, owner, member);
                    taken = allRowsLeave && !rowSet ? ids : QVariant(PersistentStore::rowIdArray(leaving));
                }
                if ((rc = m_store.step(m_c, sql, {rule.owner.rowId(), taken})) != SQLITE_DONE)
                    return rc;
                left = sqlite3_changes(m_c.db);
            }
            rc = m_store.step(
                m_c,
                QStringLiteral(
                    "INSERT OR IGNORE INTO %1 (%2, %3) SELECT ?, value FROM json_each(?) WHERE EXISTS "
                    "(SELECT 1 FROM %4 WHERE id = ?)")
                    .arg(join, owner, member, PersistentStore::quoted(rule.owner.entity()->tableName())),
                QVariantList{rule.owner.rowId(), matched, rule.owner.rowId()});
            if (rc != SQLITE_DONE)
                return rc;
            joinedCount = sqlite3_changes(m_c.db);
            if (left + joinedCount > 0)
                relinked(rule.owner, p);
            if (countKnown)
                check.memberCountChange = joinedCount - left;
            for (const qint64 id : std::as_const(related))
                if (relatedMembers.contains(id) != check.matching.contains(id)) {
                    m_touchedRows[root].insert(id);
                    m_relinkedThrough[root].insert(inverseOf(p).name);
                }
            check.unchanged = std::move(kept);
            m_membershipChecks.insert(rule.owner, std::move(check));
        }
        return SQLITE_DONE;
    }

    struct Written {
        RowsByRoot inserted, updated, relinked, lost;
    };
    // Adds `rows` to `to`. Qt's union inserts every row of the right side, even into an empty set:
    // the fewer rows are added to the more, and an empty set shares the other's.
    static void addRows(QSet<qint64>* to, const QSet<qint64>& rows) {
        if (to->size() >= rows.size()) {
            *to |= rows;
            return;
        }
        QSet<qint64> more = rows;
        more |= *to;
        *to = std::move(more);
    }
    // Takes `rows` out of `from`, looking up the fewer: Qt's difference walks the right side,
    // a million rows taken out of an empty set.
    static void removeRows(QSet<qint64>* from, const QSet<qint64>& rows) {
        if (from->isEmpty() || rows.isEmpty())
            return;
        if (from->size() >= rows.size()) {
            *from -= rows;
            return;
        }
        from->removeIf([&](qint64 id) { return rows.contains(id); });
    }

    bool deletedRowsOf(const EntityDescription* root) const {
        return std::any_of(m_deleted.cbegin(), m_deleted.cend(),
                           [root](const ManagedObjectID& id) { return id.entity()->root() == root; });
    }

    // The rows of the hierarchy as a RowIdSet: the one an update of it walked when that holds exactly
    // these rows, for sorting a million of them again cost a tenth of a second. The update's rows
    // are among the updated ones, which `rows` holds when `withUpdated`, unless a delete took some;
    // so as many rows as the update's are the same rows.
    std::shared_ptr<const PersistentStore::RowIdSet> rowSetOf(const EntityDescription* root,
                                                              const QSet<qint64>& rows, bool withUpdated) const {
        const std::shared_ptr<const PersistentStore::RowIdSet> walked = m_walkedByUpdate.value(root);
        if (walked && withUpdated && walked->size() == rows.size() && !deletedRowsOf(root))
            return walked;
        return std::make_shared<const PersistentStore::RowIdSet>(rows);
    }

    // The rows of the rule's items from which a relationship the rule reads through reaches a row
    // whose read property the batch wrote: a content's text, a folder's title, a feed's folders (for
    // a rule on "feed.feedFolders.title"). Rules that read through the same relationships (the
    // starter folders all read "account.service") share what the first one found.
    bool rowsReadingWritten(const PersistentStore::MembershipRule& rule, const Written& written,
                            QSet<qint64>* out) {
        for (const StoreSqlSchema::RelatedRead& read : rule.reads)
            for (qsizetype hop = read.path.size(); hop >= 1; --hop) {
                const EntityDescription::Property& next =
                    hop < read.path.size() ? *read.path.at(hop) : *read.property;
                const QPair<StoreSqlSchema::RelationshipPath, const void*> key{read.path.first(hop), &next};
                auto found = m_rowsReading.constFind(key);
                if (found == m_rowsReading.cend()) {
                    const EntityDescription* reached = read.path.at(hop - 1)->destination->root();
                    // A row the batch inserted is reached at the first hop only from items whose
                    // relationship the batch wrote too: they are among the written ones already.
                    QSet<qint64> rows = hop > 1 ? written.inserted.value(reached) : QSet<qint64>();
                    if (next.isToMany()) {
                        rows |= written.relinked.value(reached);
                        rows |= written.lost.value(reached);
                    } else if (m_writtenColumns.value(reached).contains(next.column))
                        rows |= written.updated.value(reached);
                    for (qsizetype i = hop - 1; i >= 0 && !rows.isEmpty(); --i)
                        if (!rowsReaching(*read.path.at(i), &rows))
                            return false;
                    found = m_rowsReading.insert(key, std::move(rows));
                }
                *out |= *found;
            }
        return true;
    }

    // Replaces `rows` (of the destination's hierarchy) by the rows whose relationship `p` holds one.
    bool rowsReaching(const EntityDescription::Property& p, QSet<qint64>* rows) {
        const auto& inverse = p.destination->properties().at(p.inverseIndex);
        QString sql;
        if (p.manyToMany)
            sql = QStringLiteral("SELECT %1 FROM %2 WHERE %3 IN (SELECT value FROM json_each(?))")
                      .arg(p.joinColumn, PersistentStore::quoted(p.joinTable), p.joinOtherColumn);
        else if (inverse.isToOne()) // read where the related row names it, by its id
            sql = QStringLiteral(
                      "SELECT %1 FROM %2 WHERE %1 IS NOT NULL AND id IN (SELECT value FROM json_each(?))")
                      .arg(PersistentStore::quoted(inverse.column),
                           PersistentStore::quoted(p.destination->tableName()));
        else
            sql = QStringLiteral("SELECT id FROM %1 WHERE %2 IN (SELECT value FROM json_each(?))")
                      .arg(PersistentStore::quoted(inverse.destination->tableName()),
                           PersistentStore::quoted(p.column));
        QSet<qint64> found;
        if (!selectRowIds(sql, {PersistentStore::rowIdArray(*rows)}, &found))
            return false;
        *rows = std::move(found);
        return true;
    }

    // Objects whose relationships changed count as updated (as in a save), by their exact ids.
    int finish(BatchResult* result) {
        QHash<const EntityDescription*, QSet<qint64>> touched = m_touchedRows;
        // The batch's own new rows are reported as inserted, never as updated: their kinds need no
        // reading.
        for (const ManagedObjectID& id : std::as_const(m_touched))
            if (!id.isNull() && !insertedHere(id))
                touched[id.entity()->root()].insert(id.rowId());
        QList<ManagedObjectID> exact;
        for (auto it = touched.cbegin(); it != touched.cend(); ++it)
            if (!exactIDs(it.key(), it.value(), &exact))
                return failed();
        // Those the deletes found are exact already, and there unless deleted too: reading half a
        // million of them again cost as much as finding them.
        for (const ManagedObjectID& id : std::as_const(m_touchedExact))
            if (!m_deleted.contains(id) && !insertedHere(id))
                exact.append(id);
        const QSet<ManagedObjectID> relinked(exact.cbegin(), exact.cend());
        const bool valuesWritten = !m_updatedOrder.isEmpty() || !m_inserted.isEmpty();
        for (const ManagedObjectID& id : relinked)
            if (!isUpdated(id))
                m_updatedOrder.append(id);
        if (!result)
            return SQLITE_DONE;
        result->valuesWritten = valuesWritten;
        const QSet<ManagedObjectID> inserted(m_inserted.cbegin(), m_inserted.cend());
        for (const ManagedObjectID& id : std::as_const(m_inserted))
            if (!m_deleted.contains(id))
                result->inserted.append(id);
        if (m_deleted.isEmpty() && inserted.isEmpty()) {
            result->updated = m_updatedOrder;
        } else {
            for (const ManagedObjectID& id : std::as_const(m_updatedOrder))
                if (!m_deleted.contains(id) && !inserted.contains(id))
                    result->updated.append(id);
        }
        result->written = std::move(m_written);
        result->relinked = relinked;
        result->reread = std::move(m_reread);
        for (const ManagedObjectID& id : std::as_const(m_deletedOrder))
            if (!inserted.contains(id))
                result->deleted.append(id);
        result->membershipChecks = std::move(m_membershipChecks);
        return SQLITE_DONE;
    }

    PersistentStore& m_store;
    PersistentStore::Connection& m_c;
    Error* m_error;
    const ManagedObjectModel* m_model;
    QList<ManagedObjectID> m_inserted, m_deletedOrder;
    QSet<ManagedObjectID> m_deleted, m_touched;
    // The rows updates wrote (and references made nil), each once, in the order first written.
    QList<ManagedObjectID> m_updatedOrder;
    // The row ids of the first update's rows (the first of m_updatedOrder), when they are many.
    std::future<QSet<qint64>> m_firstUpdatedRows;
    qsizetype m_firstUpdatedCount = 0;
    QList<BatchResult::Written> m_written; // the updates whose values are known, in order
    QSet<ManagedObjectID> m_reread;        // updated rows whose new values are not known here
    QHash<const EntityDescription*, QSet<qint64>> m_touchedRows; // by hierarchy, kind not known yet
    QSet<ManagedObjectID> m_touchedExact; // the rows the deletes unlinked, found with their kinds
    QSet<ManagedObjectID> m_unlinkedReferring; // those of them whose reference to a deleted row went
    // By hierarchy, the rest of them (which lost members of a to-many), and the to-manys they lost from.
    RowsByRoot m_lostRows;
    QHash<const EntityDescription*, QSet<QString>> m_lostThrough;
    // By hierarchy, the relationships of the touched rows the batch changed.
    QHash<const EntityDescription*, QSet<QString>> m_relinkedThrough;
    RowsByRoot m_insertedRows;
    // By hierarchy, the rows its last update walked.
    QHash<const EntityDescription*, std::shared_ptr<const PersistentStore::RowIdSet>> m_walkedByUpdate;
    QHash<QPair<QString, QString>, QSet<qint64>> m_pairedRows; // by join table and column
    QHash<const EntityDescription*, QSet<QString>> m_writtenColumns; // by hierarchy, what updates wrote
    QHash<ManagedObjectID, MembershipCheck> m_membershipChecks;
    QSet<ManagedObjectID> m_arrangedOwners;
    // The rows reading the batch's written rows, by the relationships walked and the property read.
    QHash<QPair<StoreSqlSchema::RelationshipPath, const void*>, QSet<qint64>> m_rowsReading;
};

int writeBatch(PersistentStore& store, PersistentStore::Connection& connection, const BatchRequest& request,
               BatchResult* result, Error* error) {
    return BatchWriter(store, connection, error).run(request, result);
}
