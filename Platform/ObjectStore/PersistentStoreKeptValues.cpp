/*
 * Keeps results that hold only until the store is next written: byte values by key, in memory and
 * in the metadata table, and member counts of to-many relationships, in memory alone. A count is
 * stored with the value m_writes had before the counting began and is used only while m_writes
 * still has that value. countRelatedOfEach fills in counts for many owners at once, and
 * relatedCount answers from them or counts for itself. m_countsMutex guards the counts and the set
 * of those under way.
 */
#include "PersistentStore.h"
#include "PersistentStoreMetadataKeys.h"

#include <QScopeGuard>
#include <utility>
#include <sqlite3.h>

QByteArray PersistentStore::keptValue(const QString& key) const {
    QMutexLocker lock(&m_stateMutex);
    return m_kept.value(key);
}

bool PersistentStore::keepUntilNextWrite(const QString& key, const QByteArray& value, Error* error) {
    QMutexLocker lock(&m_main.mutex);
    if (!m_main.db) {
        setError(error, Error::make(Error::CocoaErrorDomain, 134060, QStringLiteral("The store is closed.")));
        return false;
    }
    // Not a write that drops kept values: it only adds one.
    if (!exec(m_main, QStringLiteral("BEGIN IMMEDIATE"), error))
        return false;
    m_keptInFile = true; // under the write lock, before another write can look
    // The prefix is what DropKeptSql matches; a row without it would not be dropped by that
    // statement. The bytes go in as base64 because the value is bound as text.
    if (const int rc =
            step(m_main, QStringLiteral("INSERT OR REPLACE INTO metadata (key, value) VALUES (?, ?)"),
                 {KeptPrefix + key, QString::fromLatin1(value.toBase64())});
        rc != SQLITE_DONE) {
        setError(error, sqliteError(m_main, rc));
        exec(m_main, QStringLiteral("ROLLBACK"), nullptr);
        return false;
    }
    if (!exec(m_main, QStringLiteral("COMMIT"), error)) {
        exec(m_main, QStringLiteral("ROLLBACK"), nullptr);
        return false;
    }
    // Memory follows the commit, so keptValue does not return a value the file failed to take.
    QMutexLocker state(&m_stateMutex);
    m_kept.insert(key, value);
    return true;
}

namespace {
// The table and column whose rows are an owner's members of a to-many (one row each, by the owner's row):
// a row's deletion takes its join rows and references with it, so these are exactly the members
// relatedIDs reads.
QPair<QString, QString> memberRows(const EntityDescription::Property& p) {
    if (p.manyToMany)
        return {PersistentStore::quoted(p.joinTable), p.joinColumn};
    return {PersistentStore::quoted(p.destination->tableName()),
            PersistentStore::quoted(p.destination->properties().at(p.inverseIndex).column)};
}
} // namespace

// The caller holds m_countsMutex. At 4096 entries those from other write numbers go; entries of
// the current one stay, so the table can grow past that size.
void PersistentStore::keepCount(const CountKey& key, const KeptCount& kept) {
    // A condition made afresh for each count is a key of its own: counts from before a write go.
    if (m_counts.size() >= 4096)
        m_counts.removeIf([&](const auto& old) { return old.value().writes != kept.writes; });
    m_counts.insert(key, kept);
}

void PersistentStore::noteRelatedCount(const ManagedObjectID& owner, const EntityDescription::Property& p,
                                       qint64 count, quint64 writes) {
    QMutexLocker lock(&m_countsMutex);
    if (writes == m_writes.load())
        keepCount({{&p, owner.rowId()}, nullptr}, {writes, count, {}});
}

bool PersistentStore::countRelatedOfEach(const QList<ManagedObjectID>& owners,
                                         const EntityDescription::Property& p, Error* error) {
    const quint64 writes = m_writes.load();
    QSet<qint64> rows;
    {
        QMutexLocker lock(&m_countsMutex);
        for (const ManagedObjectID& owner : owners)
            if (const auto kept = m_counts.constFind(CountKey{{&p, owner.rowId()}, nullptr});
                kept == m_counts.cend() || kept->writes != writes)
                rows.insert(owner.rowId());
    }
    if (rows.isEmpty())
        return true;
    // The rows relatedCount counts for one owner, grouped by owner.
    const auto [table, column] = memberRows(p);
    QHash<qint64, qint64> counts;
    if (!selectStored(
            QStringLiteral(
                "SELECT %2, COUNT(*) FROM %1 WHERE %2 IN (SELECT value FROM json_each(?)) GROUP BY %2")
                .arg(table, column),
            {rowIdArray(rows)},
            [&](sqlite3_stmt* s) { counts.insert(sqlite3_column_int64(s, 0), sqlite3_column_int64(s, 1)); },
            error))
        return false;
    QMutexLocker lock(&m_countsMutex);
    // A write came in between, so the numbers may be old. Nothing is kept, and that is no error:
    // relatedCount can still count for itself.
    if (writes != m_writes.load())
        return true;
    // Goes over the rows asked for, not those returned, as an owner without members forms no
    // group. With 3 and 8 asked and only 3 answered, with 12, row 8 is kept as 0.
    for (const qint64 row : std::as_const(rows))
        keepCount({{&p, row}, nullptr}, {writes, counts.value(row), {}});
    return true;
}

// With again the count is made afresh: the call neither looks at kept counts, nor waits for
// another thread, nor keeps its own result.
bool PersistentStore::relatedCount(const ManagedObjectID& owner, const EntityDescription::Property& p,
                                   qint64* out, Error* error, const PredicatePtr& where, bool again) {
    const CountKey key{{&p, owner.rowId()}, where.data()};
    const quint64 writes = m_writes.load();
    if (!again) {
        QMutexLocker lock(&m_countsMutex);
        for (;;) {
            if (const auto kept = m_counts.constFind(key);
                kept != m_counts.cend() && kept->writes == writes) {
                *out = kept->count;
                return true;
            }
            // The same members being counted on another thread (the badges' read-ahead) are waited
            // for rather than counted a second time beside it.
            if (!m_countsUnderway.contains(key))
                break;
            // The wait lets go of the mutex. Afterwards the loop looks again, and if the other
            // thread failed or counted for another write number, this one can count itself.
            m_countUnderwayDone.wait(&m_countsMutex);
        }
        m_countsUnderway.insert(key);
    }
    // Runs on every return, failures included, or threads waiting for this key would sleep on.
    // Declared before the last lock, it is destroyed after it, so it can take the mutex again.
    const auto done = qScopeGuard([&] {
        if (again)
            return;
        QMutexLocker lock(&m_countsMutex);
        m_countsUnderway.remove(key);
        m_countUnderwayDone.wakeAll();
    });
    const EntityDescription* destination = p.destination;
    const auto& inverse = destination->properties().at(p.inverseIndex);
    QString sql;
    QVariantList bindings;
    if (where) {
        Query query;
        if (!queryFor(destination, where, true, &query, error))
            return false;
        const QString clause = whereClause(query);
        sql = QStringLiteral("SELECT COUNT(*) FROM %1 t0").arg(quoted(destination->tableName())) + clause +
              (clause.isEmpty() ? QStringLiteral(" WHERE ") : QStringLiteral(" AND ")) +
              (p.manyToMany ? QStringLiteral("t0.id IN (SELECT %1 FROM %2 WHERE %3 = ?)")
                                  .arg(p.joinOtherColumn, quoted(p.joinTable), p.joinColumn)
                            : QStringLiteral("t0.%1 = ?").arg(quoted(inverse.column)));
        bindings = query.bindings;
    } else {
        const auto [table, column] = memberRows(p);
        sql = QStringLiteral("SELECT COUNT(*) FROM %1 WHERE %2 = ?").arg(table, column);
    }
    // Both forms of the statement put the owner's placeholder last, after those of the condition,
    // so its row id is appended last.
    bindings.append(owner.rowId());
    *out = 0;
    if (!selectStored(
            sql, bindings, [out](sqlite3_stmt* s) { *out = sqlite3_column_int64(s, 0); }, error))
        return false;
    if (again)
        return true;
    QMutexLocker lock(&m_countsMutex);
    // The key has only the predicate's address. Keeping where in the entry holds the predicate
    // alive, so that no other can come to lie at that address and be given this count.
    keepCount(key, {writes, *out, where});
    return true;
}
