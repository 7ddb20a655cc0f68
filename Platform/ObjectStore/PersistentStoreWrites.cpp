#include "PersistentStore.h"
#include "PersistentStoreMetadataKeys.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <charconv>
#include <utility>
#include <vector>
#include <sqlite3.h>

namespace {

// Runs a kept statement whose parameters are row ids, and resets it for the next use.
int stepWithRowIds(sqlite3_stmt* s, std::initializer_list<qint64> rowIds) {
    int rc = SQLITE_OK;
    int index = 1;
    for (const qint64 id : rowIds)
        if (rc == SQLITE_OK)
            rc = sqlite3_bind_int64(s, index++, id);
    if (rc == SQLITE_OK)
        rc = sqlite3_step(s);
    sqlite3_reset(s);
    return rc;
}

} // namespace

bool PersistentStore::writeTransaction(Connection& c, const std::function<int(Error*)>& write, bool* refused,
                                       Error* error) {
    QMutexLocker lock(&c.mutex);
    if (refused)
        *refused = false;
    if (!exec(c, QStringLiteral("BEGIN IMMEDIATE"), error))
        return false;
    Error writeError;
    QHash<const EntityDescription*, qint64> marks;
    // Kept values hold until this write: they go with it, or stay if it does not happen. Marks
    // alone change no row they were taken from.
    const bool dropKept = write && m_keptInFile.load();
    int rc = dropKept ? step(c, DropKeptSql, {}) : SQLITE_DONE;
    if (rc == SQLITE_DONE && write)
        rc = write(&writeError);
    if (rc == SQLITE_DONE)
        rc = writeRowIdMarks(c, &marks);
    if (rc != SQLITE_DONE) {
        if (rc == Refused && refused)
            *refused = true;
        else
            setError(error, writeError ? writeError : sqliteError(c, rc));
        exec(c, QStringLiteral("ROLLBACK"), nullptr);
        return false;
    }
    if (!exec(c, QStringLiteral("COMMIT"), error)) {
        exec(c, QStringLiteral("ROLLBACK"), nullptr);
        return false;
    }
    ++m_writes;
    if (dropKept) {
        m_keptInFile = false;
        QMutexLocker state(&m_stateMutex);
        m_kept.clear();
    }
    noteRowIdMarksSaved(marks);
    return true;
}

int PersistentStore::writeRow(Connection& c, const ManagedObjectID& id, const PropertyValues& values,
                              quint64 columnBits, bool insert, const QList<QByteArray>* encoded,
                              quint64 encodedColumns, const quint64* marks) {
    const EntityDescription* e = id.entity();
    const auto& props = e->properties();
    const quint64 marked = marks ? *marks : derivedTextMarks(e, values, columnBits);
    // A mark is read back through its source: the source is written with it, as the row holds it.
    for (int i = 0; i < props.size(); ++i)
        if (marked & (quint64(1) << i))
            columnBits |= quint64(1) << props.at(i).derivedFrom;
    const QPair<const EntityDescription*, quint64> key{e, columnBits};
    // Every parameter is bound on each use, so the statement is taken as it is, without a lookup
    // by its text.
    sqlite3_stmt*& s = (insert ? c.insertStatements : c.updateStatements)[key];
    if (!s) {
        QStringList columns, kept;
        for (int i = 0; i < props.size(); ++i) {
            const auto& p = props.at(i);
            if (columnBits & (quint64(1) << i))
                columns.append(quoted(p.column));
            // A derived text not written whose source changes keeps what it read as before: a mark
            // becomes the text it stood for (the right side reads the row as it was).
            else if (!insert && p.derivation >= 0 && (columnBits & (quint64(1) << p.derivedFrom)))
                kept.append(quoted(p.column) + QStringLiteral(" = ") +
                            columnSql(e, p, quoted(e->tableName())));
        }
        const QString sql =
            insert
                ? QStringLiteral("INSERT INTO %1 (id, kind%2%3) VALUES (?, ?%4)")
                      .arg(quoted(e->tableName()), columns.isEmpty() ? QString() : QStringLiteral(", "),
                           columns.join(QStringLiteral(", ")), QStringLiteral(", ?").repeated(columns.size()))
                : QStringLiteral("UPDATE %1 SET %2 WHERE id = ?")
                      .arg(quoted(e->tableName()),
                           (columns.join(QStringLiteral(" = ?, ")) + QStringLiteral(" = ?") +
                            (kept.isEmpty() ? QString() : QStringLiteral(", ") + kept.join(QStringLiteral(", ")))));
        s = statement(c, sql, nullptr);
        if (!s)
            return sqlite3_errcode(c.db);
    }
    int n = 1;
    int rc = SQLITE_OK;
    // The texts' buffers are the connection's, reused row after row.
    QVector<QByteArray>& texts = c.texts;
    if (texts.size() < props.size())
        texts.resize(props.size());
    if (insert) {
        rc = sqlite3_bind_int64(s, n++, id.rowId());
        if (rc == SQLITE_OK)
            rc = sqlite3_bind_int(s, n++, e->kind());
    }
    qsizetype nextEncoded = 0;
    if (rc == SQLITE_OK)
        values.forEach(columnBits, [&](int i, const QVariant& value) {
            if (marked & (quint64(1) << i)) {
                rc = sqlite3_bind_zeroblob(s, n++, 0);
            } else if (encodedColumns & (quint64(1) << i)) {
                const QByteArray& utf8 = encoded->at(nextEncoded++);
                rc = sqlite3_bind_text64(s, n++, utf8.constData(), sqlite3_uint64(utf8.size()), SQLITE_STATIC,
                                         SQLITE_UTF8);
            } else {
                rc = bind(s, n++, value, &texts[i]);
            }
            return rc == SQLITE_OK;
        });
    if (!insert && rc == SQLITE_OK)
        rc = sqlite3_bind_int64(s, n++, id.rowId());
    // A refused value is not written: the store's error names it.
    if (rc == SQLITE_OK) {
        rc = sqlite3_step(s);
        sqlite3_reset(s);
    }
    // The texts were bound without a copy: the statement lets go of them now.
    sqlite3_clear_bindings(s);
    return rc;
}

int PersistentStore::deleteRow(Connection& c, const ManagedObjectID& id) {
    const EntityDescription* root = id.entity()->root();
    // The statements of a hierarchy's deletes are looked up once, not once per row.
    auto it = c.deleteStatements.find(root);
    if (it == c.deleteStatements.end()) {
        QStringList statements{QStringLiteral("DELETE FROM %1 WHERE id = ?").arg(quoted(root->name()))};
        for (const auto& j : m_model->joinTables()) {
            if (j.firstRoot == root)
                statements.append(QStringLiteral("DELETE FROM %1 WHERE a = ?").arg(quoted(j.name)));
            if (j.secondRoot == root)
                statements.append(QStringLiteral("DELETE FROM %1 WHERE b = ?").arg(quoted(j.name)));
        }
        QVarLengthArray<sqlite3_stmt*, 4> made;
        for (const QString& sql : std::as_const(statements)) {
            sqlite3_stmt* s = statement(c, sql, nullptr);
            if (!s)
                return sqlite3_errcode(c.db);
            made.append(s);
        }
        it = c.deleteStatements.insert(root, made);
    }
    for (sqlite3_stmt* s : std::as_const(*it))
        if (const int rc = stepWithRowIds(s, {id.rowId()}); rc != SQLITE_DONE)
            return rc;
    return SQLITE_DONE;
}

int PersistentStore::step(Connection& c, const QString& sql, const QVariantList& bindings) {
    sqlite3_stmt* s = statement(c, sql, nullptr);
    if (!s)
        return sqlite3_errcode(c.db);
    QVector<QByteArray> texts(bindings.size());
    int rc = bindAll(s, bindings, 1, texts.data());
    if (rc == SQLITE_OK)
        rc = sqlite3_step(s);
    sqlite3_reset(s);
    sqlite3_clear_bindings(s); // the texts were bound without a copy
    return rc;
}

PersistentStore::Query PersistentStore::rowsWithIDs(const QList<ManagedObjectID>& ids) {
    Query query;
    QSet<qint64> rowIds;
    for (const ManagedObjectID& id : ids) {
        query.entity = id.entity()->root();
        rowIds.insert(id.rowId());
    }
    query.where = QStringLiteral("t0.id IN (SELECT value FROM json_each(?))");
    query.bindings = {rowIdArray(rowIds)};
    return query;
}

QString PersistentStore::rowIdArray(const QSet<qint64>& rowIds) {
    // In ascending order: a statement walking them reads or adds rows in the order of the table's
    // key, each next to the one before, not all over the table.
    std::vector<qint64> ascending(rowIds.cbegin(), rowIds.cend());
    std::sort(ascending.begin(), ascending.end());
    // Written in place, digits and commas, at its length: a million ids made a million small buffers.
    char digits[24];
    const auto write = [&](qint64 id) { return std::to_chars(digits, digits + sizeof digits, id).ptr; };
    qsizetype length = 2 + qsizetype(std::max<size_t>(ascending.size(), 1)) - 1;
    for (const qint64 id : ascending)
        length += write(id) - digits;
    QString json(length, Qt::Uninitialized);
    QChar* out = json.data();
    *out++ = u'[';
    for (size_t i = 0; i < ascending.size(); ++i) {
        if (i > 0)
            *out++ = u',';
        for (const char *c = digits, *end = write(ascending[i]); c != end; ++c)
            *out++ = QLatin1Char(*c);
    }
    *out = u']';
    return json;
}

int PersistentStore::writePairs(Connection& c, const QList<Changes::Pair>& pairs, bool insert) {
    const QString pattern = insert ? QStringLiteral("INSERT OR IGNORE INTO %1 (a, b) VALUES (?, ?)")
                                   : QStringLiteral("DELETE FROM %1 WHERE a = ? AND b = ?");
    // Pairs come sorted by table: its statement is looked up once per run of them.
    const QString* table = nullptr;
    sqlite3_stmt* s = nullptr;
    for (const auto& pair : pairs) {
        if (!table || pair.table != *table) {
            table = &pair.table;
            s = statement(c, pattern.arg(quoted(pair.table)), nullptr);
            if (!s)
                return sqlite3_errcode(c.db);
        }
        if (const int rc = stepWithRowIds(s, {pair.a, pair.b}); rc != SQLITE_DONE)
            return rc;
    }
    return SQLITE_DONE;
}

bool PersistentStore::save(const Changes& changes, Error* error) {
    Connection& c = m_main;
    return writeTransaction(
        c,
        [&](Error*) {
            for (const auto& row : changes.inserts)
                if (int rc = writeRow(c, row.id, *row.values, row.columns, true); rc != SQLITE_DONE)
                    return rc;
            for (const auto& row : changes.updates)
                if (row.columns)
                    if (int rc = writeRow(c, row.id, *row.values, row.columns, false); rc != SQLITE_DONE)
                        return rc;
            for (const ManagedObjectID& id : changes.deletes)
                if (int rc = deleteRow(c, id); rc != SQLITE_DONE)
                    return rc;
            if (int rc = writePairs(c, changes.joinDeletes, false); rc != SQLITE_DONE)
                return rc;
            return writePairs(c, changes.joinInserts, true);
        },
        nullptr, error);
}

int PersistentStore::writeRowIdMarks(Connection& c, QHash<const EntityDescription*, qint64>* written) {
    {
        // Taken inside the transaction: transactions commit one after another, so a later commit
        // never records lower marks than an earlier one.
        QMutexLocker lock(&m_stateMutex);
        if (m_lastRowIds == m_savedRowIds)
            return SQLITE_DONE;
        *written = m_lastRowIds;
    }
    QJsonObject marks;
    for (auto it = written->cbegin(); it != written->cend(); ++it)
        marks.insert(it.key()->name(), it.value());
    const QString text = QString::fromUtf8(QJsonDocument(marks).toJson(QJsonDocument::Compact));
    return step(c, QStringLiteral("INSERT OR REPLACE INTO metadata (key, value) VALUES (?, ?)"),
                {RowIdMarksKey, text});
}

void PersistentStore::noteRowIdMarksSaved(const QHash<const EntityDescription*, qint64>& written) {
    if (written.isEmpty())
        return;
    QMutexLocker lock(&m_stateMutex);
    for (auto it = written.cbegin(); it != written.cend(); ++it)
        m_savedRowIds[it.key()] = std::max(m_savedRowIds.value(it.key()), it.value());
    QJsonObject marks;
    for (auto it = m_savedRowIds.cbegin(); it != m_savedRowIds.cend(); ++it)
        marks.insert(it.key()->name(), it.value());
    m_metadata.insert(RowIdMarksKey, QString::fromUtf8(QJsonDocument(marks).toJson(QJsonDocument::Compact)));
}
