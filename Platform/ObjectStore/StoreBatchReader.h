/*
 * Runs a batch's reads as SQL on one store connection: existence checks, fetches as maps, rows or
 * callbacks, and lookups across relationships. The fetch methods turn a request into a store query
 * with prepare(), which fails with an error when the store cannot run it, and then run that query,
 * collected as RowData or streamed through eachRow(). fetchFirstOfEach() and fetchEachMember()
 * rewrite the query between these two steps, and there the bindings must stay in the order of
 * their placeholders. Store and connection are held by reference, so both must outlive the reader.
 */
#pragma once

#include "BatchRequest.h"
#include "PersistentStore.h"
#include "StoreSqlSchema.h"

#include <sqlite3.h>

// Shared with the batch's writer and the store's queries.
inline Error storeRefusal(const QString& what) {
    return Error::make(Error::CocoaErrorDomain, 134091, what);
}

// The property `key` of the entity or of one below it (sharing the hierarchy's table).
inline const EntityDescription::Property* propertyInHierarchy(const EntityDescription* entity, const QString& key) {
    for (const EntityDescription* e : entity->selfAndDescendants())
        if (const auto* p = e->property(key))
            return p;
    return nullptr;
}

// Reads committed rows on one connection of the store.
class StoreBatchReader : public BatchReader {
public:
    StoreBatchReader(PersistentStore& store, PersistentStore::Connection& connection)
        : m_store(store), m_connection(connection) {}

    bool exists(const ManagedObjectID& id) override {
        if (id.isNull())
            return false;
        const EntityDescription* kind = nullptr;
        m_store.select(
            m_connection,
            QStringLiteral("SELECT kind FROM %1 WHERE id = ?").arg(PersistentStore::quoted(id.entity()->tableName())),
            {id.rowId()}, [&](sqlite3_stmt* s) { kind = m_store.model()->entityForKind(sqlite3_column_int(s, 0)); },
            nullptr);
        // A table holds a whole hierarchy, so the row may be of another kind than the id says. An
        // id typed with the root entity accepts any kind below it; one typed with a sub-entity
        // refuses a row of the root's own kind.
        return kind && kind->isKindOfEntity(id.entity());
    }

    // The query of a fetch request that reads only `keys`; false with the error when the store cannot run it.
    bool prepare(const FetchRequest& request, const QStringList& keys, PersistentStore::Query* query,
                 Error* error) {
        const EntityDescription* entity = m_store.model()->entity(request.entityName());
        if (!entity) {
            setError(error, storeRefusal(QStringLiteral("No entity named \"%1\".").arg(request.entityName())));
            return false;
        }
        for (const QString& key : keys) {
            const auto* p = propertyInHierarchy(entity, key);
            if (!p || p->isToMany()) {
                setError(error, storeRefusal(QStringLiteral("%1 has no attribute or to-one \"%2\".")
                                                 .arg(entity->name(), key)));
                return false;
            }
        }
        if (!m_store.queryFor(entity, request.predicate(), request.includesSubentities(), query, error))
            return false;
        StoreSqlSchema schema(m_store.model());
        schema.setAlias(QStringLiteral("t0"), entity);
        // One sort key the store cannot express refuses the whole request: with a limit, rows cut
        // off in another order would be the wrong ones.
        if (!request.sortDescriptors().isEmpty() && !schema.sqlOrder(request.sortDescriptors(), &query->orderBy)) {
            setError(error, storeRefusal(QStringLiteral("The sort of %1 cannot be done in the store.")
                                             .arg(entity->name())));
            return false;
        }
        query->limit = request.fetchLimit();
        query->offset = request.fetchOffset();
        // Only the asked values are decoded; a reader listing none wants the ids alone.
        query->onlyKeys = true;
        query->keys = keys;
        return true;
    }

    QList<QVariantMap> fetch(const FetchRequest& request, const QStringList& keys, Error* error) override {
        PersistentStore::Query query;
        if (!prepare(request, keys, &query, error))
            return {};
        QList<RowData> rows;
        if (!m_store.fetchRows(m_connection, query, &rows, error))
            return {};
        QList<QVariantMap> out;
        out.reserve(rows.size());
        for (const RowData& row : std::as_const(rows)) {
            QVariantMap map{{QStringLiteral("objectID"), QVariant::fromValue(row.id)}};
            for (const QString& key : keys) {
                // The index is asked of the row's own entity, because rows of sub-entities come
                // back too and may lack the key or keep it elsewhere. A nil value is left out, so
                // a missing key is how a caller sees nil.
                const int i = row.id.entity()->indexOfProperty(key);
                if (i >= 0 && row.values.at(i).isValid())
                    map.insert(key, row.values.at(i));
            }
            out.append(std::move(map));
        }
        return out;
    }

    bool fetchRows(const FetchRequest& request, QList<RowData>* out, Error* error) override {
        PersistentStore::Query query;
        if (!prepare(request, {}, &query, error))
            return false;
        // prepare() with no keys asks for ids alone; this has to be undone after it so that the
        // rows carry their values.
        query.onlyKeys = false;
        return m_store.fetchRows(m_connection, query, out, error);
    }

    bool fetchEach(const FetchRequest& request, const QStringList& keys, const RowCallback& row, Error* error,
                   const std::atomic<bool>* stop) override {
        PersistentStore::Query query;
        if (!prepare(request, keys, &query, error))
            return false;
        return eachRow(query, row, error, stop);
    }

    bool fetchEachWanted(const FetchRequest& request, const QStringList& keys,
                         const std::function<bool(const ManagedObjectID& id)>& wanted, const RowCallback& row,
                         Error* error) override {
        PersistentStore::Query query;
        if (!prepare(request, keys, &query, error))
            return false;
        return eachRow(query, row, error, nullptr, wanted);
    }

    bool fetchFirstOfEach(const FetchRequest& request, const QString& groupKey, const QList<ManagedObjectID>& groups,
                          int perGroup, const QStringList& keys, const RowCallback& row, Error* error,
                          const std::atomic<bool>* stop) override {
        // Nothing to read counts as success. A negative LIMIT means no limit to SQLite, so
        // perGroup has to be positive before it is written into the SQL below.
        if (groups.isEmpty() || perGroup <= 0)
            return true;
        FetchRequest limited = request;
        limited.setFetchLimit(perGroup);
        limited.setFetchOffset(0);
        PersistentStore::Query query;
        if (!prepare(limited, keys, &query, error))
            return false;
        // The group's column is compared with row ids, so it has to be a to-one stored in this
        // table.
        const auto* group = propertyInHierarchy(query.entity, groupKey);
        if (!group || group->isToMany() || !group->destination || group->column.isEmpty()) {
            setError(error, storeRefusal(QStringLiteral("%1 has no to-one \"%2\".").arg(query.entity->name(), groupKey)));
            return false;
        }
        // The group ids become one JSON array, such as [4,9] for the rows 4 and 9, bound as a
        // single text: the SQL stays the same however many groups there are.
        QString list = QStringLiteral("[");
        for (const ManagedObjectID& id : groups)
            list += (list.size() > 1 ? QStringLiteral(",") : QString()) + QString::number(id.rowId());
        list += QLatin1Char(']');
        // Each group's rows found through its own (an index that starts with the group's column
        // gives them in order), the rows of all groups then read by id.
        PersistentStore::Query inner = query;
        // g.value is the group's row id from json_each in the outer query, so this select depends
        // on the group at hand. The request's own test stands in parentheses, since an OR in it
        // would otherwise let in rows of other groups.
        inner.where = QStringLiteral("t0.%1 = g.value").arg(PersistentStore::quoted(group->column)) +
                      (query.where.isEmpty() ? QString() : QStringLiteral(" AND (%1)").arg(query.where));
        const QString table = PersistentStore::quoted(query.entity->root()->name());
        QString firsts = QStringLiteral("SELECT t0.id FROM %1 t0").arg(table) + PersistentStore::whereClause(inner);
        if (!query.orderBy.isEmpty())
            firsts += QStringLiteral(" ORDER BY ") + query.orderBy;
        // The limit sits inside the select for one group: with groups [4,9] and perGroup 2, at
        // most two rows of 4 and two of 9 are found, four in all.
        firsts += QStringLiteral(" LIMIT %1").arg(perGroup);
        PersistentStore::Query outer = query;
        outer.where =
            QStringLiteral("t0.id IN (SELECT x.id FROM json_each(?) g JOIN %1 x ON x.id IN (%2))").arg(table, firsts);
        // The array's placeholder comes before those of the request's test, which now stand inside
        // the IN select, so the list has to be bound first.
        outer.bindings = QVariantList{list} + query.bindings;
        // Order and limit have done their work per group. A limit kept here would cut across the
        // groups; without an order the rows come in no promised sequence.
        outer.orderBy.clear();
        outer.limit = 0;
        outer.offset = 0;
        return eachRow(outer, row, error, stop);
    }

    bool fetchEachMember(const ManagedObjectID& owner, const QString& key, const FetchRequest& request,
                         const QStringList& keys, const RowCallback& row, Error* error,
                         const std::atomic<bool>* stop) override {
        // A to-many kept in the other side's column, an unknown key or a null owner has no join
        // table to lead with and goes to the base class.
        const auto* p = owner.isNull() ? nullptr : owner.entity()->property(key);
        if (!p || !p->manyToMany)
            return BatchReader::fetchEachMember(owner, key, request, keys, row, error, stop);
        PersistentStore::Query query;
        if (!prepare(request, keys, &query, error))
            return false;
        // The owner's pairs lead, in the order of their index; the request's own test stays. (An IN
        // list of the members would be gathered and sorted first: slower than a scan for a million.)
        query.leading = PersistentStore::quoted(p->joinTable) + QStringLiteral(" pm");
        query.leadingOn = QStringLiteral("t0.id = pm.") + p->joinOtherColumn;
        const QString members = QStringLiteral("pm.%1 = ?").arg(p->joinColumn);
        query.where = query.where.isEmpty() ? members : members + QStringLiteral(" AND (%1)").arg(query.where);
        // The owner's placeholder stands first in the where text, ahead of the request's own, so
        // its value goes to the front.
        query.bindings.prepend(owner.rowId());
        return eachRow(query, row, error, stop);
    }

    bool related(const QList<ManagedObjectID>& owners, const QString& key, RelatedSets* out,
                 Error* error) override {
        if (owners.isEmpty())
            return true;
        // The first owner speaks for them all, so the owners must share an entity that has this
        // to-many.
        const EntityDescription* entity = owners.first().entity();
        const auto* p = entity->property(key);
        if (!p || !p->isToMany()) {
            setError(error, storeRefusal(QStringLiteral("%1 has no to-many \"%2\".").arg(entity->name(), key)));
            return false;
        }
        return m_store.relatedIDs(m_connection, owners, *p, out, error);
    }

    bool relatedRowIDs(const QList<ManagedObjectID>& owners, const QString& key, QList<QPair<qint64, qint64>>* out,
                       Error* error) override {
        const auto* p = owners.isEmpty() ? nullptr : owners.first().entity()->property(key);
        if (!p || !p->manyToMany)
            return BatchReader::relatedRowIDs(owners, key, out, error);
        QSet<qint64> rows;
        for (const ManagedObjectID& owner : owners)
            rows.insert(owner.rowId());
        // Each pair is the owner's row id and then the related one, added to what out already
        // holds. An owner without pairs adds nothing, and one listed twice counts once.
        return m_store.select(
            m_connection,
            QStringLiteral("SELECT %2, %3 FROM %1 WHERE %2 IN (SELECT value FROM json_each(?))")
                .arg(PersistentStore::quoted(p->joinTable), p->joinColumn, p->joinOtherColumn),
            {PersistentStore::rowIdArray(rows)},
            [&](sqlite3_stmt* s) { out->append({sqlite3_column_int64(s, 0), sqlite3_column_int64(s, 1)}); }, error);
    }

private:
    // The query's rows with the values of `keys`, in that order.
    bool eachRow(const PersistentStore::Query& query, const RowCallback& row, Error* error,
                 const std::atomic<bool>* stop,
                 const std::function<bool(const ManagedObjectID&)>& wanted = {}) {
        return m_store.eachRowOfKeys(m_connection, query, wanted, row, error, stop);
    }

    PersistentStore& m_store;
    PersistentStore::Connection& m_connection;
};
