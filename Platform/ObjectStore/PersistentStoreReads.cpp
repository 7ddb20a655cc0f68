#include "PersistentStore.h"

#include "Dispatch.h"

#include <bit>
#include <charconv>
#include <utility>
#include <sqlite3.h>

bool PersistentStore::select(const QString& sql, const QVariantList& bindings,
                             const std::function<void(sqlite3_stmt*)>& row, Error* error) {
    return select(m_main, sql, bindings, row, error);
}

bool PersistentStore::select(Connection& c, const QString& sql, const QVariantList& bindings,
                             const std::function<void(sqlite3_stmt*)>& row, Error* error) {
    return selectWhile(
        c, sql, bindings,
        [&](sqlite3_stmt* s) {
            row(s);
            return true;
        },
        error);
}

namespace {
int stopWhenSet(void* flag) {
    return static_cast<const std::atomic<bool>*>(flag)->load(std::memory_order_relaxed) ? 1 : 0;
}
} // namespace

bool PersistentStore::selectWhile(Connection& c, const QString& sql, const QVariantList& bindings,
                                  const std::function<bool(sqlite3_stmt*)>& row, Error* error,
                                  const std::atomic<bool>* stop) {
    QMutexLocker lock(&c.mutex);
    ++m_selects;
    // Statements with long IN lists are one-offs (and would grow the cache without bound).
    const bool keep = sql.size() < 4096 && sql.count(QLatin1Char('?')) <= 64;
    sqlite3_stmt* s = statement(c, sql, error, keep);
    if (!s)
        return false;
    if (stop)
        sqlite3_progress_handler(c.db, 1000, stopWhenSet, const_cast<std::atomic<bool>*>(stop));
    QVector<QByteArray> texts(bindings.size());
    int rc = bindAll(s, bindings, 1, texts.data());
    bool stopped = false;
    if (rc == SQLITE_OK)
        while ((rc = sqlite3_step(s)) == SQLITE_ROW)
            if ((stop && stop->load(std::memory_order_relaxed)) || !row(s)) {
                stopped = true;
                break;
            }
    if (stop) {
        sqlite3_progress_handler(c.db, 0, nullptr, nullptr);
        stopped = stopped || (rc == SQLITE_INTERRUPT && stop->load());
    }
    if (rc != SQLITE_DONE && !stopped)
        setError(error, sqliteError(c, rc));
    m_selectSteps += quint64(sqlite3_stmt_status(s, SQLITE_STMTSTATUS_VM_STEP, 1));
    if (keep) {
        sqlite3_reset(s);
        sqlite3_clear_bindings(s); // the texts were bound without a copy
    } else
        sqlite3_finalize(s);
    return rc == SQLITE_DONE || stopped;
}

bool PersistentStore::selectStored(const QString& sql, const QVariantList& bindings,
                                   const std::function<void(sqlite3_stmt*)>& row, Error* error) {
    return withReadConnection([&](Connection& c) { return select(c, sql, bindings, row, error); }, error);
}

bool PersistentStore::withReadConnection(const std::function<bool(Connection&)>& read, Error* error) {
    if (!m_writer || DispatchQueue::isMainThread())
        return read(m_main);
    std::unique_ptr<Connection> connection;
    {
        QMutexLocker lock(&m_readersMutex);
        if (m_closed) {
            setError(error, Error::make(Error::CocoaErrorDomain, 134060, QStringLiteral("The store is closed.")));
            return false;
        }
        if (!m_idleReaders.empty()) {
            connection = std::move(m_idleReaders.back());
            m_idleReaders.pop_back();
        }
    }
    if (!connection && !(connection = openConnection(error)))
        return false;
    bool ok = false;
    {
        QMutexLocker lock(&connection->mutex);
        // One read transaction: every read of the callback sees the same committed state.
        if (exec(*connection, QStringLiteral("BEGIN"), error)) {
            ok = read(*connection);
            exec(*connection, QStringLiteral("COMMIT"), nullptr);
        }
    }
    QMutexLocker lock(&m_readersMutex);
    if (m_closed) {
        connection->finalizeStatements();
        if (sqlite3_close(connection->db) == SQLITE_BUSY)
            sqlite3_close_v2(connection->db);
    } else {
        // Its cached pages go: an idle reader may wait long for its next read (the badges' read
        // at the start may be the only one), and by then a write has made them stale.
        sqlite3_db_release_memory(connection->db);
        m_idleReaders.push_back(std::move(connection));
    }
    return ok;
}

qint64 PersistentStore::idleReadersCacheBytes() {
    QMutexLocker lock(&m_readersMutex);
    qint64 bytes = 0;
    for (const auto& reader : m_idleReaders) {
        int used = 0, highest = 0;
        sqlite3_db_status(reader->db, SQLITE_DBSTATUS_CACHE_USED, &used, &highest, 0);
        bytes += used;
    }
    return bytes;
}

QString PersistentStore::kindFilter(const EntityDescription* entity, bool includesSubentities,
                                    const QString& alias) {
    if (includesSubentities && entity == entity->root())
        return QString();
    if (!includesSubentities || entity->subentities().isEmpty())
        return QStringLiteral("%1.kind = %2").arg(alias).arg(entity->kind());
    QStringList kinds;
    for (const EntityDescription* e : entity->selfAndDescendants())
        kinds.append(QString::number(e->kind()));
    return QStringLiteral("%1.kind IN (%2)").arg(alias, kinds.join(QLatin1Char(',')));
}

QString PersistentStore::selectColumns(const EntityDescription* root) const {
    return m_selectColumns.value(root);
}

bool PersistentStore::decodeRow(sqlite3_stmt* s, const EntityDescription* root, RowData* out,
                                const QStringList* only, const QHash<int, int>* selected) const {
    const EntityDescription* e = m_model->entityForKind(sqlite3_column_int(s, 1));
    if (!e || e->root() != root)
        return false;
    out->id = ManagedObjectID(e, sqlite3_column_int64(s, 0));
    const auto& props = e->properties();
    const QVector<int>& positions = m_columnOfProperty[e];
    const auto& columns = m_columns[root];
    QVarLengthArray<QVariant, 64> values(props.size());
    quint64 marked = 0; // derived texts kept as a mark, read as stored (whole rows only)
    const auto decode = [&](int i) {
        const int c = positions.at(i);
        if (c < 0)
            return;
        const int at = selected ? selected->value(c, -1) : c + 2;
        if (at < 0)
            return;
        const auto& p = props.at(i);
        if (p.isToOne()) {
            if (sqlite3_column_type(s, at) != SQLITE_NULL)
                values[i] = QVariant::fromValue(ManagedObjectID(p.destination, sqlite3_column_int64(s, at)));
            return;
        }
        if (p.derivation >= 0 && !selected && sqlite3_column_type(s, at) == SQLITE_BLOB) {
            marked |= quint64(1) << i;
            return;
        }
        values[i] = columnValue(s, at, columns.at(c).second);
    };
    if (only) {
        for (const QString& key : *only)
            if (const int i = e->indexOfProperty(key); i >= 0)
                decode(i);
        out->values = PropertyValues(values.data(), int(values.size()), 0);
        return true;
    }
    for (int i = 0; i < props.size(); ++i) {
        decode(i);
        const auto& p = props.at(i);
        if (positions.at(i) < 0 || p.isToOne())
            continue;
        // A text equal to an earlier one of the row (an article's id is often its address) shares it.
        if (values[i].typeId() != QMetaType::QString)
            continue;
        // Compared in place: a copy of each earlier text, taken and dropped, cost more than the
        // comparison (a feed's row has a dozen columns).
        const QString& text = *static_cast<const QString*>(values[i].constData());
        for (int j = 0; j < i; ++j) {
            if (values[j].typeId() == QMetaType::QString &&
                *static_cast<const QString*>(values[j].constData()) == text) {
                values[i] = values[j];
                break;
            }
        }
    }
    // A mark stands for what its derivation makes of the source as read (nil without a text): the
    // source itself is shared, a derivation waits until the text is first read.
    quint64 later = 0;
    for (quint64 rest = marked; rest; rest &= rest - 1) {
        const int i = std::countr_zero(rest);
        const QVariant& source = values[props.at(i).derivedFrom];
        if (source.typeId() != QMetaType::QString)
            continue;
        const auto derive = m_model->derivedTexts().at(props.at(i).derivation).derive;
        if (!derive) {
            values[i] = source;
            continue;
        }
        values[i] = PropertyValues::derivedLater(*static_cast<const QString*>(source.constData()), derive);
        later |= quint64(1) << i;
    }
    out->values = PropertyValues(values.data(), int(values.size()), later);
    return true;
}

QString PersistentStore::whereClause(const Query& query) {
    QStringList where;
    const QString kinds = kindFilter(query.entity, query.includesSubentities, QStringLiteral("t0"));
    if (!kinds.isEmpty())
        where.append(kinds);
    if (!query.where.isEmpty())
        where.append(QLatin1Char('(') + query.where + QLatin1Char(')'));
    return where.isEmpty() ? QString() : QStringLiteral(" WHERE ") + where.join(QStringLiteral(" AND "));
}

QString PersistentStore::fromClause(const Query& query) {
    const QString table = quoted(query.entity->root()->name());
    return query.leading.isEmpty()
               ? table + QStringLiteral(" t0")
               : QStringLiteral("%1 CROSS JOIN %2 t0 ON %3").arg(query.leading, table, query.leadingOn);
}

bool PersistentStore::fetchRows(const Query& query, QList<RowData>* out, Error* error) {
    return fetchRows(m_main, query, out, error);
}

bool PersistentStore::fetchRows(Connection& c, const Query& query, QList<RowData>* out, Error* error) {
    return eachRow(
        c, query,
        [&](RowData&& row) {
            out->append(std::move(row));
            return true;
        },
        error);
}

QString PersistentStore::rowsSql(const Query& query, QHash<int, int>* selected) const {
    const EntityDescription* root = query.entity->root();
    QString columns;
    if (query.onlyKeys) {
        // Only the asked columns: a reader of a few values of many rows never copies the rest.
        QStringList names{QStringLiteral("t0.id"), QStringLiteral("t0.kind")};
        const QStringList& tableColumns = m_columnSql[root];
        for (const EntityDescription* e : root->selfAndDescendants())
            for (const QString& key : query.keys)
                if (const int i = e->indexOfProperty(key); i >= 0)
                    if (const int col = m_columnOfProperty.value(e).value(i, -1);
                        col >= 0 && !selected->contains(col)) {
                        selected->insert(col, int(names.size()));
                        names.append(tableColumns.at(col));
                    }
        columns = names.join(QStringLiteral(", "));
    } else {
        columns = selectColumns(root);
    }
    QString sql = QStringLiteral("SELECT %1 FROM %2").arg(columns, fromClause(query)) + whereClause(query);
    if (!query.orderBy.isEmpty())
        sql += QStringLiteral(" ORDER BY ") + query.orderBy;
    if (query.limit > 0 || query.offset > 0)
        sql +=
            QStringLiteral(" LIMIT %1 OFFSET %2").arg(query.limit > 0 ? query.limit : -1).arg(query.offset);
    return sql;
}

bool PersistentStore::eachRow(Connection& c, const Query& query, const std::function<bool(RowData&&)>& each,
                              Error* error, const std::atomic<bool>* stop) {
    const EntityDescription* root = query.entity->root();
    QHash<int, int> selected;
    return selectWhile(
        c, rowsSql(query, &selected), query.bindings,
        [&](sqlite3_stmt* s) {
            RowData row;
            if (query.onlyKeys ? decodeRow(s, root, &row, &query.keys, &selected) : decodeRow(s, root, &row))
                return each(std::move(row));
            return true;
        },
        error, stop);
}

bool PersistentStore::eachRowOfKeys(
    Connection& c, const Query& query, const std::function<bool(const ManagedObjectID&)>& wanted,
    const std::function<bool(const ManagedObjectID&, const QVariantList&)>& each, Error* error,
    const std::atomic<bool>* stop) {
    Q_ASSERT(query.onlyKeys);
    const EntityDescription* root = query.entity->root();
    QHash<int, int> selected;
    const QString sql = rowsSql(query, &selected);
    // Where each key of an entity is read from, worked out once per entity: a row's values go
    // straight into one list, with no map of the row's every property made and dropped per row.
    struct Slot {
        int at = -1; // the statement's column, -1 for none
        const EntityDescription* toOne = nullptr;
        AttributeType type = AttributeType::String;
    };
    QVarLengthArray<std::pair<const EntityDescription*, QList<Slot>>, 4> plans;
    const auto planOf = [&](const EntityDescription* e) -> const QList<Slot>& {
        for (const auto& [entity, plan] : plans)
            if (entity == e)
                return plan;
        QList<Slot> plan;
        const auto& columns = m_columns[root];
        const QVector<int>& positions = m_columnOfProperty[e];
        for (const QString& key : query.keys) {
            Slot slot;
            if (const int i = e->indexOfProperty(key); i >= 0)
                if (const int col = positions.at(i); col >= 0) {
                    slot.at = selected.value(col, -1);
                    const auto& p = e->properties().at(i);
                    slot.toOne = p.isToOne() ? p.destination : nullptr;
                    slot.type = columns.at(col).second;
                }
            plan.append(slot);
        }
        plans.append({e, std::move(plan)});
        return plans.last().second;
    };
    QVariantList values;
    return selectWhile(
        c, sql, query.bindings,
        [&](sqlite3_stmt* s) {
            const EntityDescription* e = m_model->entityForKind(sqlite3_column_int(s, 1));
            if (!e || e->root() != root)
                return true;
            const ManagedObjectID id(e, sqlite3_column_int64(s, 0));
            if (wanted && !wanted(id))
                return true;
            const QList<Slot>& plan = planOf(e);
            values.resize(plan.size());
            for (qsizetype k = 0; k < plan.size(); ++k) {
                const Slot& slot = plan.at(k);
                if (slot.at < 0 || (slot.toOne && sqlite3_column_type(s, slot.at) == SQLITE_NULL))
                    values[k] = QVariant();
                else if (slot.toOne)
                    values[k] =
                        QVariant::fromValue(ManagedObjectID(slot.toOne, sqlite3_column_int64(s, slot.at)));
                else
                    values[k] = columnValue(s, slot.at, slot.type);
            }
            return each(id, values);
        },
        error, stop);
}

bool PersistentStore::count(const Query& query, qint64* out, Error* error) {
    QMutexLocker lock(&m_main.mutex);
    const QString sql = QStringLiteral("SELECT COUNT(*) FROM %1 t0").arg(quoted(query.entity->tableName())) +
                        whereClause(query);
    *out = 0;
    return select(
        sql, query.bindings, [&](sqlite3_stmt* s) { *out = sqlite3_column_int64(s, 0); }, error);
}

bool PersistentStore::loadRow(const ManagedObjectID& id, RowData* out, bool* found, Error* error) {
    QMutexLocker lock(&m_main.mutex);
    const EntityDescription* root = id.entity()->root();
    *found = false;
    return select(
        QStringLiteral("SELECT %1 FROM %2 t0 WHERE t0.id = ?").arg(selectColumns(root), quoted(root->name())),
        {id.rowId()}, [&](sqlite3_stmt* s) { *found = decodeRow(s, root, out); }, error);
}

bool PersistentStore::kindOfRow(const EntityDescription* root, qint64 rowId,
                                const EntityDescription** entity) {
    QMutexLocker lock(&m_main.mutex);
    *entity = nullptr;
    select(
        QStringLiteral("SELECT kind FROM %1 WHERE id = ?").arg(quoted(root->name())), {rowId},
        [&](sqlite3_stmt* s) { *entity = m_model->entityForKind(sqlite3_column_int(s, 0)); }, nullptr);
    return *entity != nullptr;
}

bool PersistentStore::existingRowIds(const EntityDescription* root, const QSet<qint64>& rowIds,
                                     QSet<qint64>* out, Error* error) {
    if (rowIds.isEmpty())
        return true;
    return select(
        QStringLiteral("SELECT id FROM %1 WHERE id IN (SELECT value FROM json_each(?))")
            .arg(quoted(root->name())),
        {rowIdArray(rowIds)}, [&](sqlite3_stmt* s) { out->insert(sqlite3_column_int64(s, 0)); }, error);
}

namespace {
// Members read owner by owner into their sets: each set made once at its size, not grown member by
// member, and a set of one member shared among the owners that hold just that one (a feed's folder:
// thousands of feeds, a few folders), as any copy of a set would be.
class RelatedSetsFill {
public:
    explicit RelatedSetsFill(RelatedSets* out) : m_out(out) {}
    void add(const ManagedObjectID& owner, const ManagedObjectID& member) {
        if (owner != m_owner) {
            finish();
            m_owner = owner;
        }
        m_members.append(member);
    }
    void finish() {
        if (m_members.isEmpty())
            return;
        QSet<ManagedObjectID> set;
        if (m_members.size() == 1) {
            QSet<ManagedObjectID>& single = m_single[m_members.first()];
            if (single.isEmpty())
                single.insert(m_members.first());
            set = single;
        } else {
            set.reserve(m_members.size());
            for (const ManagedObjectID& id : std::as_const(m_members))
                set.insert(id);
        }
        m_members.clear();
        // Rows that did not come grouped join the owner's earlier ones.
        QSet<ManagedObjectID>& kept = (*m_out)[m_owner];
        if (kept.isEmpty())
            kept = set;
        else
            kept.unite(set);
    }

private:
    RelatedSets* m_out;
    ManagedObjectID m_owner;
    QVarLengthArray<ManagedObjectID, 64> m_members;
    QHash<ManagedObjectID, QSet<ManagedObjectID>> m_single;
};
} // namespace

bool PersistentStore::relatedIDs(const QList<ManagedObjectID>& owners, const EntityDescription::Property& p,
                                 RelatedSets* out, Error* error) {
    QMutexLocker lock(&m_main.mutex);
    return relatedIDs(m_main, owners, p, out, error);
}

bool PersistentStore::relatedIDs(Connection& c, const QList<ManagedObjectID>& owners,
                                 const EntityDescription::Property& p, RelatedSets* out, Error* error) {
    if (owners.isEmpty())
        return true;
    const EntityDescription* destination = p.destination;
    const QString table = quoted(destination->tableName());
    // The owners' row ids go in as one JSON array, so the statement text stays the same for any
    // number of them and is prepared once. The array leads the join (each owner's members looked up
    // through the index on its column, every to-one and pair column has one): as an IN list it
    // would first be copied into a temporary index, which for thousands of owners cost more than
    // the lookups.
    // A member of an entity without sub-entities needs no kind read from its row: a pair only links
    // rows that exist (a deletion takes its pairs along), and a table of that entity alone holds no
    // other kind. Then the index answers alone.
    const bool oneKind =
        destination->subentities().isEmpty() && (p.manyToMany || destination->root() == destination);
    QString sql;
    if (p.manyToMany && oneKind) {
        sql = QStringLiteral("SELECT j.%2, j.%3, NULL FROM json_each(?) o CROSS JOIN %1 j ON j.%2 = o.value")
                  .arg(quoted(p.joinTable), p.joinColumn, p.joinOtherColumn);
    } else if (p.manyToMany) {
        sql =
            QStringLiteral("SELECT j.%3, t.id, t.kind FROM json_each(?) o CROSS JOIN %1 j ON j.%3 = o.value "
                           "JOIN %2 t ON t.id = j.%4")
                .arg(quoted(p.joinTable), table, p.joinColumn, p.joinOtherColumn);
    } else {
        const auto& inverse = destination->properties().at(p.inverseIndex);
        sql = QStringLiteral("SELECT t.%2, t.id, %3 FROM json_each(?) o CROSS JOIN %1 t ON t.%2 = o.value")
                  .arg(table, quoted(inverse.column),
                       oneKind ? QStringLiteral("NULL") : QStringLiteral("t.kind"));
    }
    QHash<qint64, ManagedObjectID> byRow;
    byRow.reserve(owners.size());
    QByteArray json;
    json.reserve(owners.size() * 8 + 2);
    json += '[';
    for (const ManagedObjectID& owner : owners) {
        // Each owner once, as the IN list took them.
        if (!byRow.contains(owner.rowId())) {
            if (json.size() > 1)
                json += ',';
            char digits[24];
            const auto written = std::to_chars(digits, digits + sizeof digits, owner.rowId());
            json.append(digits, written.ptr - digits);
        }
        byRow.insert(owner.rowId(), owner);
    }
    json += ']';
    // The rows come grouped by owner (the array leads the join): its id is looked up once a group.
    qint64 ownerRow = 0;
    ManagedObjectID owner;
    RelatedSetsFill fill(out);
    const bool ok = select(
        c, sql, {QString::fromLatin1(json)},
        [&](sqlite3_stmt* s) {
            const EntityDescription* e =
                oneKind ? destination : m_model->entityForKind(sqlite3_column_int(s, 2));
            if (!e)
                return;
            if (const qint64 row = sqlite3_column_int64(s, 0); owner.isNull() || row != ownerRow) {
                ownerRow = row;
                owner = byRow.value(row);
            }
            fill.add(owner, ManagedObjectID(e, sqlite3_column_int64(s, 1)));
        },
        error);
    fill.finish();
    return ok;
}
