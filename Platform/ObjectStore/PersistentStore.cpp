#include "PersistentStore.h"
#include "PersistentStoreMetadataKeys.h"

#include "Dispatch.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonArray>
#include <QScopeGuard>
#include <QStringEncoder>
#include <QUuid>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>
#include <sqlite3.h>

namespace {

// Every connection of the process opens here. SQLite's memory statistics take one process-wide lock
// for every allocation, so connections at work on two threads (the window's reads and a worker's
// counts or writes) wait on each other for it; nothing here reads them. They can be turned off only
// before SQLite's first use, which may be any of these opens: the check of a store's model comes
// before the store is opened.
int openSqlite(const QByteArray& file, sqlite3** db, int flags) {
    static const int memoryStatistics = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    Q_UNUSED(memoryStatistics);
    return sqlite3_open_v2(file.constData(), db, flags, nullptr);
}

// Set on every connection. Once a checkpoint has written the write-ahead log back, the next commit cuts
// the log down to 4 MB: one large transaction (a refresh's) would otherwise leave it at its largest
// beside the store for as long as the program runs.
constexpr QLatin1String ConnectionPragmas(
    "PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=OFF; PRAGMA journal_size_limit=4194304");
constexpr qint64 JournalSizeLimit = 4194304;
// How long a connection waits for another's lock before it fails.
constexpr int BusyTimeoutMs = 5000;
// SQLite's own automatic checkpoint: after a commit that leaves this many bytes in the log (its
// thousand pages of 4 KB), whatever the store's page size.
constexpr qint64 CheckpointBytes = 1000 * 4096;

} // namespace

// A log left over its limit by a commit because readers kept part of it (a refresh's last commit
// while the window reads what it wrote) is written back once they are done: tried again on a worker
// until it is cut, or a later commit's write-back takes over. Shared with the tries, which a closed
// store (`path` empty) no longer makes.
struct PersistentStore::LogWriteBack {
    QMutex mutex; // over the values below, held only to read or set them
    QString path;
    int pageSize = 4096; // the file's, read once it is open
    bool scheduled = false;
    // A batch's commit left the log to a write-back on a worker: a save's commit does not write it
    // back on its own thread meanwhile.
    bool afterBatch = false;
    QMutex running; // held by a write-back while it runs
};

namespace {

// How long a try waits after the commit or the try before it.
constexpr int LogWriteBackRetryMs = 250;

QString logPath(sqlite3* db, const char* name) {
    return QString::fromUtf8(sqlite3_db_filename(db, name)) + QStringLiteral("-wal");
}

// Writes the log back without waiting for a lock, and cuts it when it was written back entire (where
// nothing reads from it); false when the log is still over its limit because other connections kept
// it (a failed write-back is reported, not tried again).
bool writeLogBack(sqlite3* db, const char* name) {
    int logged = -1, written = -1;
    const int rc = sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, &logged, &written);
    // Busy: another connection is writing the log back at the moment, which is as good.
    if (rc != SQLITE_OK && rc != SQLITE_BUSY) {
        qWarning("Writing the store's journal back after a commit: %s", sqlite3_errstr(rc));
        return true;
    }
    const QString log = logPath(db, name);
    if (rc == SQLITE_OK && logged >= 0 && logged == written && QFileInfo(log).size() > JournalSizeLimit) {
        // Tried without waiting: a reader or a writer in the log keeps it until a later try.
        sqlite3_busy_timeout(db, 0);
        sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
        sqlite3_busy_timeout(db, BusyTimeoutMs);
    }
    return QFileInfo(log).size() <= JournalSizeLimit;
}

void scheduleLogWriteBack(const std::shared_ptr<PersistentStore::LogWriteBack>& state,
                          int delayMs = LogWriteBackRetryMs) {
    {
        QMutexLocker lock(&state->mutex);
        if (state->scheduled || state->path.isEmpty())
            return;
        state->scheduled = true;
    }
    DispatchQueue::global().after(delayMs, [state] {
        bool cut = true;
        {
            QMutexLocker run(&state->running);
            QString path;
            {
                QMutexLocker lock(&state->mutex);
                state->scheduled = false;
                path = state->path;
            }
            const auto done = qScopeGuard([&] {
                QMutexLocker lock(&state->mutex);
                state->afterBatch = false;
            });
            if (path.isEmpty() || QFileInfo(path + QStringLiteral("-wal")).size() <= JournalSizeLimit)
                return;
            sqlite3* db = nullptr;
            if (openSqlite(QFile::encodeName(path), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX) ==
                SQLITE_OK) {
                sqlite3_busy_timeout(db, BusyTimeoutMs);
                // A read first: a connection takes the log up only once it has read the file.
                sqlite3_exec(db, "SELECT COUNT(*) FROM sqlite_schema", nullptr, nullptr, nullptr);
                cut = writeLogBack(db, "main");
            }
            if (db && sqlite3_close(db) == SQLITE_BUSY)
                sqlite3_close_v2(db);
        }
        if (!cut)
            scheduleLogWriteBack(state);
    });
}

// Called after each commit in place of SQLite's automatic checkpoint, which it does first. A log that
// grew past its limit and is now written back entire is emptied and cut at once, where nothing reads
// from it: the next commit would do that too, but after the last one of a refresh none may come.
// `state` is the store's LogWriteBack.
int checkpointAfterCommit(void* state, sqlite3* db, const char* name, int pages) {
    auto& writeBack = *static_cast<std::shared_ptr<PersistentStore::LogWriteBack>*>(state);
    if (qint64(pages) * writeBack->pageSize < CheckpointBytes)
        return SQLITE_OK;
    {
        QMutexLocker lock(&writeBack->mutex);
        if (writeBack->afterBatch)
            return SQLITE_OK;
    }
    if (!writeLogBack(db, name))
        scheduleLogWriteBack(writeBack);
    return SQLITE_OK;
}

// The batch connection's hook: its log is written back on a worker, so that the batch's result is
// not held up by it (a store-wide mark's log is 200 MB, a second's writing back). The next batch
// waits for a write-back under way, which keeps the log as short as the hook above does.
int writeBackAfterBatch(void* state, sqlite3*, const char*, int pages) {
    auto& writeBack = *static_cast<std::shared_ptr<PersistentStore::LogWriteBack>*>(state);
    if (qint64(pages) * writeBack->pageSize < CheckpointBytes)
        return SQLITE_OK;
    {
        QMutexLocker lock(&writeBack->mutex);
        writeBack->afterBatch = true;
    }
    scheduleLogWriteBack(writeBack, 0);
    return SQLITE_OK;
}

// Writes the journal of a connection (opened with `openResult`) back into the file, empties it and
// closes the connection: the last one to close removes the journal files.
bool checkpointAndClose(sqlite3* db, int openResult, Error* error) {
    int rc = openResult;
    int busy = 0;
    sqlite3_stmt* s = nullptr;
    if (rc == SQLITE_OK)
        rc = sqlite3_prepare_v2(db, "PRAGMA wal_checkpoint(TRUNCATE)", -1, &s, nullptr);
    if (rc == SQLITE_OK) {
        rc = sqlite3_step(s);
        if (rc == SQLITE_ROW) {
            busy = sqlite3_column_int(s, 0);
            rc = SQLITE_OK;
        }
    }
    const QString message = QString::fromUtf8(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    sqlite3_finalize(s);
    const int closed = sqlite3_close(db);
    if (closed == SQLITE_BUSY)
        sqlite3_close_v2(db); // a statement left open must not keep the connection for ever
    if (rc == SQLITE_OK && busy)
        rc = SQLITE_BUSY;
    if (rc == SQLITE_OK && closed != SQLITE_OK)
        rc = closed;
    if (rc != SQLITE_OK) {
        setError(error, Error::make(PersistentStore::SQLiteErrorDomain, rc,
                                    busy ? QStringLiteral("The store's journal is in use.") : message));
        return false;
    }
    return true;
}

const char* sqlType(AttributeType type) {
    switch (type) {
    case AttributeType::Boolean:
    case AttributeType::Integer:
        return "INTEGER";
    case AttributeType::Double:
    case AttributeType::Date:
        return "REAL";
    default:
        return "TEXT";
    }
}

QList<QPair<QString, AttributeType>> hierarchyColumns(const EntityDescription* root) {
    QList<QPair<QString, AttributeType>> columns;
    QSet<QString> seen;
    for (const EntityDescription* e : root->selfAndDescendants())
        for (const auto& p : e->properties()) {
            if (p.isToMany() || seen.contains(p.column))
                continue;
            seen.insert(p.column);
            columns.append({p.column, p.isToOne() ? AttributeType::Integer : p.attribute.type});
        }
    return columns;
}

// {"Table": ["col", ...]} of the model, so compatibility can be judged from metadata alone.
QJsonObject modelTables(const ManagedObjectModel& model) {
    QJsonObject tables;
    for (const EntityDescription* root : model.rootEntities()) {
        QJsonArray columns;
        for (const auto& c : hierarchyColumns(root))
            columns.append(c.first);
        tables.insert(root->name(), columns);
    }
    for (const auto& j : model.joinTables())
        tables.insert(j.name, QJsonArray{j.first, j.second});
    return tables;
}

// {"Entity": kind}: the numbers the entity column holds.
QJsonObject modelKinds(const ManagedObjectModel& model) {
    QJsonObject kinds;
    for (const EntityDescription* e : model.entities())
        kinds.insert(e->name(), e->kind());
    return kinds;
}

} // namespace

QString PersistentStore::decodeText(const char* utf8, qsizetype size) {
    // Qt's decoder drops a leading U+FEFF as a byte-order mark; it is put back.
    QString text = QString::fromUtf8(utf8, size);
    if (size >= 3 && std::memcmp(utf8, "\xEF\xBB\xBF", 3) == 0)
        text.prepend(QChar(0xFEFF));
    return text;
}

// Text as SQLite is to keep it: UTF-8, with a lone UTF-16 surrogate as U+FFFD (SQLite's own
// conversion would pair it with the character after it, and that character would be lost).
void PersistentStore::encodeText(const QString& text, QByteArray* out) {
    const char16_t* units = reinterpret_cast<const char16_t*>(text.utf16());
    const qsizetype n = text.size();
    qsizetype i = 0;
    // Most texts are ASCII (addresses, ids, English titles): such a text is its own UTF-8, narrowed
    // unit by unit once four units at a time were found below 0x80.
    for (; i + 4 <= n; i += 4) {
        quint64 word;
        std::memcpy(&word, units + i, sizeof word);
        if (word & 0xFF80FF80FF80FF80u)
            break;
    }
    while (i < n && units[i] < 0x80)
        ++i;
    if (i == n) {
        out->resize(n);
        char* bytes = out->data();
        for (qsizetype k = 0; k < n; ++k)
            bytes[k] = char(units[k]);
        return;
    }
    // Most other texts hold no surrogate at all (and the ASCII units before `i` none): four units are
    // looked at in one word, a lane turned zero where a unit is one (0xD800-0xDFFF).
    for (; i + 4 <= n; i += 4) {
        quint64 word;
        std::memcpy(&word, units + i, sizeof word);
        const quint64 lanes = (word & 0xF800F800F800F800u) ^ 0xD800D800D800D800u;
        if ((lanes - 0x0001000100010001u) & ~lanes & 0x8000800080008000u)
            break;
    }
    while (i < n && !QChar::isSurrogate(units[i]))
        ++i;
    QString mended;
    if (i < n) {
        mended = text;
        for (; i < n; ++i) {
            if (!QChar::isSurrogate(units[i]))
                continue;
            if (QChar::isHighSurrogate(units[i]) && i + 1 < n && QChar::isLowSurrogate(units[i + 1]))
                ++i;
            else
                mended[i] = QChar::ReplacementCharacter;
        }
    }
    const QStringView view = mended.isNull() ? QStringView(text) : QStringView(mended);
    QStringEncoder encoder(QStringEncoder::Utf8, QStringEncoder::Flag::Stateless);
    out->resize(encoder.requiredSpace(view.size()));
    out->truncate(encoder.appendToBuffer(out->data(), view) - out->constData());
}

PersistentStore::PersistentStore(const ManagedObjectModel* model, const QString& type, const QString& path)
    : m_model(model), m_type(type), m_path(path), m_logWriteBack(std::make_shared<LogWriteBack>()) {
    for (const EntityDescription* root : model->rootEntities()) {
        const auto columns = hierarchyColumns(root);
        m_columns.insert(root, columns);
        QStringList sql;
        for (const auto& column : columns)
            sql.append(QStringLiteral("t0.") + quoted(column.first));
        m_selectColumns.insert(root, (QStringList{QStringLiteral("t0.id"), QStringLiteral("t0.kind")} + sql)
                                         .join(QStringLiteral(", ")));
        for (const EntityDescription* e : root->selfAndDescendants())
            for (const auto& p : e->properties())
                if (p.derivation >= 0)
                    for (int c = 0; c < columns.size(); ++c)
                        if (columns.at(c).first == p.column)
                            sql[c] = columnSql(e, p, QStringLiteral("t0"));
        m_columnSql.insert(root, sql);
        for (const EntityDescription* e : root->selfAndDescendants()) {
            QVector<int> positions(e->properties().size(), -1);
            for (int i = 0; i < e->properties().size(); ++i)
                for (int c = 0; c < columns.size(); ++c)
                    if (!e->properties().at(i).isToMany() &&
                        columns.at(c).first == e->properties().at(i).column)
                        positions[i] = c;
            m_columnOfProperty.insert(e, positions);
        }
    }
}

PersistentStore::~PersistentStore() {
    Error error;
    if (!close(&error))
        qWarning("Closing the store %s: %s", qPrintable(m_path), qPrintable(error.debugDescription()));
}

void PersistentStore::Connection::finalizeStatements() {
    for (sqlite3_stmt* s : std::as_const(statements))
        sqlite3_finalize(s);
    statements.clear();
    insertStatements.clear();
    updateStatements.clear();
    deleteStatements.clear();
}

namespace {
void closeConnection(sqlite3* db) {
    if (db && sqlite3_close(db) == SQLITE_BUSY)
        sqlite3_close_v2(db);
}
} // namespace

bool PersistentStore::close(Error* error) {
    {
        // A write-back under way ends first; none starts after.
        QMutexLocker run(&m_logWriteBack->running);
        QMutexLocker lock(&m_logWriteBack->mutex);
        m_logWriteBack->path.clear();
    }
    // A batch under way finishes first; the main connection closes last, so its checkpoint leaves
    // the file alone.
    std::unique_ptr<Connection> writer;
    if (m_writer) {
        QMutexLocker writing(&m_writer->mutex);
        m_writer->finalizeStatements();
        closeConnection(std::exchange(m_writer->db, nullptr));
    }
    {
        QMutexLocker lock(&m_readersMutex);
        m_closed = true;
        for (const auto& reader : m_idleReaders) {
            reader->finalizeStatements();
            closeConnection(reader->db);
        }
        m_idleReaders.clear();
    }
    QMutexLocker lock(&m_main.mutex);
    bool marksMoved = false;
    {
        QMutexLocker state(&m_stateMutex);
        marksMoved = m_lastRowIds != m_savedRowIds;
    }
    // Ids handed out for batches that never ran are still never handed out again.
    Error marksError;
    if (m_main.db && m_type != InMemoryStoreType && marksMoved &&
        !writeTransaction(m_main, nullptr, nullptr, &marksError))
        qWarning("Recording the store's row ids: %s", qPrintable(marksError.debugDescription()));
    m_main.finalizeStatements();
    if (!m_main.db)
        return true;
    sqlite3* db = std::exchange(m_main.db, nullptr);
    if (m_type == InMemoryStoreType) {
        sqlite3_close(db);
        return true;
    }
    return checkpointAndClose(db, SQLITE_OK, error);
}

QString PersistentStore::quoted(const QString& identifier) {
    return QLatin1Char('"') + QString(identifier).replace(QLatin1Char('"'), QStringLiteral("\"\"")) +
           QLatin1Char('"');
}

namespace {
// skim_derived_N(stored, source): a derived text as it reads. A mark (an empty blob, which no text
// is stored as) stands for what the derivation makes of the source (the source itself without
// one); anything else is read as it is.
void derivedTextFunction(sqlite3_context* context, int, sqlite3_value** argv) {
    if (sqlite3_value_type(argv[0]) != SQLITE_BLOB) {
        sqlite3_result_value(context, argv[0]);
        return;
    }
    if (sqlite3_value_type(argv[1]) != SQLITE_TEXT) {
        sqlite3_result_null(context);
        return;
    }
    const auto derive = reinterpret_cast<ManagedObjectModel::Derive>(sqlite3_user_data(context));
    if (!derive) {
        sqlite3_result_value(context, argv[1]);
        return;
    }
    const QString source = PersistentStore::decodeText(
        reinterpret_cast<const char*>(sqlite3_value_text(argv[1])), sqlite3_value_bytes(argv[1]));
    // As UTF-8: SQLite reads a leading U+FEFF of UTF-16 text as a byte-order mark and drops it. The
    // source was stored valid, so the text made of it has no lone surrogate to mend.
    const QByteArray derived = derive(source).toUtf8();
    sqlite3_result_text64(context, derived.constData(), sqlite3_uint64(derived.size()), SQLITE_TRANSIENT,
                          SQLITE_UTF8);
}

QString derivedTextFunctionName(int derivation) {
    return QStringLiteral("skim_derived_%1").arg(derivation);
}

// The pointer type a RowIdSet is bound as.
constexpr const char* RowIdSetPointer = "skim_row_id_set";

// skim_in_rows(set, id): whether the row id is in the bound RowIdSet.
void inRowsFunction(sqlite3_context* context, int, sqlite3_value** argv) {
    const auto* rows =
        static_cast<const PersistentStore::RowIdSet*>(sqlite3_value_pointer(argv[0], RowIdSetPointer));
    sqlite3_result_int(context, rows && sqlite3_value_type(argv[1]) == SQLITE_INTEGER &&
                                    rows->contains(sqlite3_value_int64(argv[1])));
}
} // namespace

PersistentStore::RowIdSet::RowIdSet(std::vector<qint64> ids) : m_ids(std::move(ids)) {
    std::sort(m_ids.begin(), m_ids.end());
    m_ids.erase(std::unique(m_ids.begin(), m_ids.end()), m_ids.end());
}

PersistentStore::RowIdSet::RowIdSet(const QSet<qint64>& ids)
    : RowIdSet(std::vector<qint64>(ids.cbegin(), ids.cend())) {}

bool PersistentStore::RowIdSet::contains(qint64 id) const {
    // Below the last answer: the walk began again, or goes the other way.
    if (m_next > 0 && m_ids[m_next - 1] >= id)
        m_next =
            size_t(std::lower_bound(m_ids.begin(), m_ids.begin() + qsizetype(m_next), id) - m_ids.begin());
    while (m_next < m_ids.size() && m_ids[m_next] < id)
        ++m_next;
    return m_next < m_ids.size() && m_ids[m_next] == id;
}

bool PersistentStore::registerSqlFunctions(sqlite3* db) const {
    bool ok = registerPredicateSqlFunctions(db) &&
              sqlite3_create_function_v2(db, "skim_in_rows", 2, SQLITE_UTF8, nullptr, inRowsFunction, nullptr,
                                         nullptr, nullptr) == SQLITE_OK;
    const auto& derived = m_model->derivedTexts();
    for (int d = 0; d < derived.size(); ++d)
        ok = ok && sqlite3_create_function_v2(db, derivedTextFunctionName(d).toLatin1().constData(), 2,
                                              SQLITE_UTF8 | SQLITE_DETERMINISTIC,
                                              reinterpret_cast<void*>(derived.at(d).derive),
                                              derivedTextFunction, nullptr, nullptr, nullptr) == SQLITE_OK;
    return ok;
}

QString PersistentStore::derivedTextSql(const EntityDescription::Property& property, const QString& stored,
                                        const QString& source) {
    return QStringLiteral("%1(%2, %3)").arg(derivedTextFunctionName(property.derivation), stored, source);
}

QString PersistentStore::columnSql(const EntityDescription* entity, const EntityDescription::Property& property,
                                   const QString& alias) {
    const QString stored = alias + QLatin1Char('.') + quoted(property.column);
    if (property.derivation < 0)
        return stored;
    return derivedTextSql(property, stored,
                          alias + QLatin1Char('.') + quoted(entity->properties().at(property.derivedFrom).column));
}

quint64 PersistentStore::derivedTextMarks(const EntityDescription* entity, const PropertyValues& values,
                                          quint64 columns) {
    quint64 marks = 0;
    const auto& props = entity->properties();
    for (int i = 0; i < props.size(); ++i) {
        const auto& p = props.at(i);
        if (p.derivation < 0 || !(columns & (quint64(1) << i)))
            continue;
        const QVariant& value = values.at(i);
        const QVariant& source = values.at(p.derivedFrom);
        if (!isStoredAsText(value) || !isStoredAsText(source))
            continue;
        const QString& text = *static_cast<const QString*>(value.constData());
        const QString& from = *static_cast<const QString*>(source.constData());
        const auto derive = entity->model()->derivedTexts().at(p.derivation).derive;
        if (derive ? derive(from) == text : from == text)
            marks |= quint64(1) << i;
    }
    return marks;
}

Error PersistentStore::sqliteError(const Connection& c, int code) {
    return Error::make(SQLiteErrorDomain, code,
                       c.db ? QString::fromUtf8(sqlite3_errmsg(c.db)) : QString::fromUtf8(sqlite3_errstr(code)));
}

bool PersistentStore::exec(Connection& c, const QString& sql, Error* error) {
    char* message = nullptr;
    const int rc = sqlite3_exec(c.db, sql.toUtf8().constData(), nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        setError(error, Error::make(SQLiteErrorDomain, rc,
                                    QString::fromUtf8(message ? message : sqlite3_errstr(rc))));
        sqlite3_free(message);
        return false;
    }
    return true;
}

sqlite3_stmt* PersistentStore::statement(Connection& c, const QString& sql, Error* error, bool keep) {
    if (sqlite3_stmt* s = c.statements.value(sql)) {
        sqlite3_reset(s);
        sqlite3_clear_bindings(s);
        return s;
    }
    sqlite3_stmt* s = nullptr;
    const QByteArray utf8 = sql.toUtf8();
    const int rc =
        sqlite3_prepare_v3(c.db, utf8.constData(), int(utf8.size()), SQLITE_PREPARE_PERSISTENT, &s, nullptr);
    if (rc != SQLITE_OK) {
        setError(error, sqliteError(c, rc));
        return nullptr;
    }
    if (keep)
        c.statements.insert(sql, s);
    return s;
}

bool PersistentStore::open(Error* error) {
    QMutexLocker lock(&m_main.mutex);
    const bool memory = m_type == InMemoryStoreType;
    const QByteArray file =
        memory ? QByteArrayLiteral(":memory:") : QFileInfo(m_path).absoluteFilePath().toUtf8();
    int rc = openSqlite(file, &m_main.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX);
    if (rc != SQLITE_OK) {
        setError(error, sqliteError(rc));
        return false;
    }
    sqlite3_extended_result_codes(m_main.db, 0);
    registerSqlFunctions(m_main.db);
    // The writer and the main connection wait for each other's transactions instead of failing.
    sqlite3_busy_timeout(m_main.db, BusyTimeoutMs);
    if (!memory) {
        QMutexLocker writeBack(&m_logWriteBack->mutex);
        m_logWriteBack->path = QString::fromUtf8(file);
    }
    // Taken by a new file only (before anything is written to it); a file that exists keeps its own.
    if (!exec(QStringLiteral("PRAGMA page_size=%1").arg(NewStorePageSize), error))
        return false;
    if (!memory && !exec(QStringLiteral("PRAGMA journal_mode=WAL"), error))
        return false;
    if (!select(
            QStringLiteral("PRAGMA page_size"), {},
            [&](sqlite3_stmt* s) { m_logWriteBack->pageSize = sqlite3_column_int(s, 0); }, error))
        return false;
    sqlite3_wal_hook(m_main.db, checkpointAfterCommit, &m_logWriteBack);
    if (!exec(ConnectionPragmas, error))
        return false;
    bool hasMetadata = false;
    if (!select(
            QStringLiteral("SELECT name FROM sqlite_master WHERE type='table' AND name='metadata'"), {},
            [&](sqlite3_stmt*) { hasMetadata = true; }, error))
        return false;
    if (hasMetadata) {
        if (!select(
                QStringLiteral("SELECT key, value FROM metadata"), {},
                [&](sqlite3_stmt* s) {
                    m_metadata.insert(
                        QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s, 0))),
                        QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s, 1))));
                },
                error))
            return false;
        for (auto it = m_metadata.begin(); it != m_metadata.end();) {
            if (!it.key().startsWith(KeptPrefix)) {
                ++it;
                continue;
            }
            m_kept.insert(it.key().mid(KeptPrefix.size()),
                          QByteArray::fromBase64(it.value().toString().toLatin1()));
            m_keptInFile = true;
            it = m_metadata.erase(it);
        }
        if (m_metadata.value(ModelVersionHashKey).toString() != m_model->versionHash()) {
            m_kept.clear(); // kept under another model
            if (!isModelCompatibleWithMetadata(*m_model, m_metadata)) {
                setError(error,
                         Error::make(Error::CocoaErrorDomain, 134100,
                                     QStringLiteral("The model used to open the store is incompatible with "
                                                    "the one used to create the store.")));
                return false;
            }
            if (!bringUpToModel(error))
                return false;
        }
    } else {
        bool hasTables = false;
        if (!select(
                QStringLiteral("SELECT name FROM sqlite_master WHERE type='table'"), {},
                [&](sqlite3_stmt*) { hasTables = true; }, error))
            return false;
        if (hasTables) {
            setError(error, Error::make(Error::CocoaErrorDomain, 259,
                                        QStringLiteral("The file is not a store of this program.")));
            return false;
        }
        if (!createSchema(error))
            return false;
    }
    // Ids go on from the highest ever handed out, so a row deleted at the end of a table does not
    // give its id to a newcomer that old references would then name.
    const QJsonObject marks =
        QJsonDocument::fromJson(m_metadata.value(RowIdMarksKey).toString().toUtf8()).object();
    for (const EntityDescription* root : m_model->rootEntities()) {
        qint64 last = 0;
        if (!select(
                QStringLiteral("SELECT MAX(id) FROM %1").arg(quoted(root->name())), {},
                [&](sqlite3_stmt* s) { last = sqlite3_column_int64(s, 0); }, error))
            return false;
        m_lastRowIds.insert(root, std::max(last, marks.value(root->name()).toInteger()));
    }
    m_savedRowIds = m_lastRowIds;
    if (!memory && !(m_writer = openConnection(error)))
        return false;
    if (m_writer)
        sqlite3_wal_hook(m_writer->db, writeBackAfterBatch, &m_logWriteBack);
    return true;
}

std::unique_ptr<PersistentStore::Connection> PersistentStore::openConnection(Error* error) {
    auto c = std::make_unique<Connection>();
    const int rc = openSqlite(QFileInfo(m_path).absoluteFilePath().toUtf8(), &c->db,
                              SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
    if (rc != SQLITE_OK) {
        setError(error, sqliteError(*c, rc));
        closeConnection(c->db);
        return nullptr;
    }
    sqlite3_extended_result_codes(c->db, 0);
    registerSqlFunctions(c->db);
    sqlite3_busy_timeout(c->db, BusyTimeoutMs);
    sqlite3_wal_hook(c->db, checkpointAfterCommit, &m_logWriteBack);
    if (!exec(*c, ConnectionPragmas, error)) {
        closeConnection(c->db);
        return nullptr;
    }
    return c;
}

void PersistentStore::waitForLogWriteBack() {
    if (DispatchQueue::isMainThread())
        return;
    QMutexLocker run(&m_logWriteBack->running);
}

QVariantMap PersistentStore::metadata() const {
    QMutexLocker lock(&m_stateMutex);
    return m_metadata;
}

bool PersistentStore::createSchema(Error* error) {
    if (!exec(QStringLiteral("BEGIN"), error))
        return false;
    if (!exec(QStringLiteral("CREATE TABLE IF NOT EXISTS metadata (key TEXT PRIMARY KEY, value TEXT)"),
              error) ||
        !bringUpToModel(error)) {
        exec(QStringLiteral("ROLLBACK"), nullptr);
        return false;
    }
    return exec(QStringLiteral("COMMIT"), error);
}

bool PersistentStore::leadsModelIndex(const EntityDescription* root, const QString& column) const {
    for (const auto& index : m_model->indexes()) {
        const EntityDescription* e = m_model->entity(index.entity);
        const auto* first = e && !index.keys.isEmpty() ? e->property(index.keys.first()) : nullptr;
        if (first && e->root() == root && first->column == column)
            return true;
    }
    return false;
}

// Creates what is missing: tables, columns, indexes; then records the model in the metadata.
bool PersistentStore::bringUpToModel(Error* error) {
    for (const EntityDescription* root : m_model->rootEntities()) {
        const QString table = quoted(root->name());
        QSet<QString> existing;
        if (!select(
                QStringLiteral("PRAGMA table_info(%1)").arg(table), {},
                [&](sqlite3_stmt* s) {
                    existing.insert(
                        QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s, 1))));
                },
                error))
            return false;
        if (existing.isEmpty()) {
            QStringList defs{QStringLiteral("id INTEGER PRIMARY KEY"),
                             QStringLiteral("kind INTEGER NOT NULL")};
            for (const auto& c : m_columns.value(root))
                defs.append(quoted(c.first) + QLatin1Char(' ') + QLatin1String(sqlType(c.second)));
            if (!exec(QStringLiteral("CREATE TABLE %1 (%2)").arg(table, defs.join(QStringLiteral(", "))),
                      error))
                return false;
        } else {
            for (const auto& c : m_columns.value(root))
                if (!existing.contains(c.first) &&
                    !exec(QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 %3")
                              .arg(table, quoted(c.first), QLatin1String(sqlType(c.second))),
                          error))
                    return false;
        }
        for (const EntityDescription* e : root->selfAndDescendants())
            for (const auto& p : e->properties()) {
                if (!p.isToOne())
                    continue;
                // A to-one that leads an index of the model is looked up through that index: one of
                // its own would only double what the store writes and keeps for each row.
                const QString index = quoted(root->name() + QLatin1Char('_') + p.column);
                const bool led = leadsModelIndex(root, p.column);
                if (!exec(led ? QStringLiteral("DROP INDEX IF EXISTS %1").arg(index)
                              : QStringLiteral("CREATE INDEX IF NOT EXISTS %1 ON %2 (%3)")
                                    .arg(index, table, quoted(p.column)),
                          error))
                    return false;
            }
    }
    for (const auto& index : m_model->indexes()) {
        const EntityDescription* e = m_model->entity(index.entity);
        if (!e)
            continue;
        QStringList columns;
        for (const QString& key : index.keys)
            if (const auto* p = e->property(key))
                columns.append(quoted(p->column));
            else if (key == ManagedObjectModel::RowKindKey)
                columns.append(QStringLiteral("kind"));
        if (!exec(QStringLiteral("CREATE INDEX IF NOT EXISTS %1 ON %2 (%3)")
                      .arg(quoted(e->tableName() + QLatin1Char('_') + index.keys.join(QLatin1Char('_'))),
                           quoted(e->tableName()), columns.join(QStringLiteral(", "))),
                  error))
            return false;
    }
    for (const auto& j : m_model->joinTables()) {
        if (!exec(QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (a INTEGER NOT NULL, b INTEGER NOT NULL, "
                                 "PRIMARY KEY (a, b)) WITHOUT ROWID")
                      .arg(quoted(j.name)),
                  error) ||
            !exec(QStringLiteral("CREATE INDEX IF NOT EXISTS %1 ON %2 (b)")
                      .arg(quoted(j.name + QStringLiteral("_b")), quoted(j.name)),
                  error))
            return false;
    }
    return writeMetadata(error);
}

bool PersistentStore::writeMetadata(Error* error) {
    if (!m_metadata.contains(QStringLiteral("NSStoreUUID")))
        m_metadata.insert(QStringLiteral("NSStoreUUID"), QUuid::createUuid().toString(QUuid::WithoutBraces));
    m_metadata.insert(ModelVersionHashKey, m_model->versionHash());
    m_metadata.insert(ModelVersionIdentifierKey, m_model->versionIdentifier());
    m_metadata.insert(StoreTypeKey, SQLiteStoreType);
    m_metadata.insert(TableColumnsKey,
                      QString::fromUtf8(QJsonDocument(modelTables(*m_model)).toJson(QJsonDocument::Compact)));
    m_metadata.insert(EntityKindsKey,
                      QString::fromUtf8(QJsonDocument(modelKinds(*m_model)).toJson(QJsonDocument::Compact)));
    Error e;
    sqlite3_stmt* s =
        statement(QStringLiteral("INSERT OR REPLACE INTO metadata (key, value) VALUES (?, ?)"), &e);
    if (!s) {
        setError(error, e);
        return false;
    }
    // Values kept under the model before this one do not hold past it.
    if (!exec(DropKeptSql, error))
        return false;
    m_keptInFile = false;
    for (auto it = m_metadata.cbegin(); it != m_metadata.cend(); ++it) {
        sqlite3_reset(s);
        int rc = bindAll(s, {it.key(), it.value().toString()});
        if (rc == SQLITE_OK)
            rc = sqlite3_step(s);
        if (rc != SQLITE_DONE) {
            setError(error, sqliteError(rc));
            sqlite3_reset(s);
            return false;
        }
    }
    return true;
}

QVariantMap PersistentStore::metadataForPersistentStoreAtPath(const QString& path, Error* error) {
    if (!QFileInfo::exists(path)) {
        setError(error, Error::make(Error::CocoaErrorDomain, 260,
                                    QStringLiteral(
                                        "The file \"%1\" couldn't be opened because there is no such file.")
                                        .arg(QFileInfo(path).fileName())));
        return {};
    }
    sqlite3* db = nullptr;
    QVariantMap metadata;
    // A read-only connection leaves the journal files it made behind; a writable one, the last to
    // close, removes them again.
    int rc = openSqlite(path.toUtf8(), &db,
                        QFileInfo(path).isWritable() ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY);
    sqlite3_stmt* s = nullptr;
    if (rc == SQLITE_OK)
        rc = sqlite3_prepare_v2(db, "SELECT key, value FROM metadata", -1, &s, nullptr);
    if (rc == SQLITE_OK) {
        while ((rc = sqlite3_step(s)) == SQLITE_ROW)
            metadata.insert(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s, 0))),
                            QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s, 1))));
        if (rc == SQLITE_DONE)
            rc = SQLITE_OK;
    }
    if (rc != SQLITE_OK || metadata.isEmpty()) {
        setError(error,
                 Error::make(Error::CocoaErrorDomain, 259,
                             QStringLiteral("The file \"%1\" is not a store of this program (%2).")
                                 .arg(QFileInfo(path).fileName(),
                                      QString::fromUtf8(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)))));
        metadata.clear();
    }
    sqlite3_finalize(s);
    sqlite3_close(db);
    return metadata;
}

bool PersistentStore::checkpointStoreAtPath(const QString& path, Error* error) {
    sqlite3* db = nullptr;
    const int rc = openSqlite(QFileInfo(path).absoluteFilePath().toUtf8(), &db, SQLITE_OPEN_READWRITE);
    return checkpointAndClose(db, rc, error);
}

bool PersistentStore::isModelCompatibleWithMetadata(const ManagedObjectModel& model,
                                                    const QVariantMap& metadata) {
    if (metadata.value(ModelVersionHashKey).toString() == model.versionHash())
        return true;
    // Inferred migration: every stored table and column must still exist in the model.
    const QJsonObject stored =
        QJsonDocument::fromJson(metadata.value(TableColumnsKey).toString().toUtf8()).object();
    if (stored.isEmpty())
        return false;
    // Rows keep their entity numbers, so every stored entity must keep its number.
    const QJsonObject storedKinds =
        QJsonDocument::fromJson(metadata.value(EntityKindsKey).toString().toUtf8()).object();
    const QJsonObject currentKinds = modelKinds(model);
    for (auto it = storedKinds.begin(); it != storedKinds.end(); ++it)
        if (currentKinds.value(it.key()) != it.value())
            return false;
    const QJsonObject current = modelTables(model);
    for (auto it = stored.begin(); it != stored.end(); ++it) {
        if (!current.contains(it.key()))
            return false;
        const QJsonArray now = current.value(it.key()).toArray();
        for (const QJsonValue& column : it.value().toArray())
            if (!now.contains(column))
                return false;
    }
    return true;
}

qint64 PersistentStore::newRowId(const EntityDescription* root) {
    QMutexLocker lock(&m_stateMutex);
    return ++m_lastRowIds[root];
}

bool PersistentStore::isIntegral(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
        return true;
    default:
        return false;
    }
}

int PersistentStore::bind(sqlite3_stmt* s, int index, const QVariant& value, QByteArray* text) const {
    if (!value.isValid() || value.isNull())
        return sqlite3_bind_null(s, index);
    auto bindText = [&](const QString& string) {
        // With a buffer from the caller, kept until the statement has run, SQLite need not copy.
        QByteArray own;
        QByteArray& utf8 = text ? *text : own;
        encodeText(string, &utf8);
        return sqlite3_bind_text64(s, index, utf8.constData(), sqlite3_uint64(utf8.size()),
                                   text ? SQLITE_STATIC : SQLITE_TRANSIENT, SQLITE_UTF8);
    };
    if (isIntegral(value))
        return sqlite3_bind_int64(s, index, value.toLongLong());
    switch (value.typeId()) {
    case QMetaType::QString:
        return bindText(*static_cast<const QString*>(value.constData()));
    case QMetaType::Double:
    case QMetaType::Float:
        return sqlite3_bind_double(s, index, value.toDouble());
    case QMetaType::QDateTime: {
        // Qt 6 does not call a variant holding an invalid date null; it is nil all the same.
        const QDateTime date = value.toDateTime();
        return date.isValid() ? sqlite3_bind_double(s, index, double(date.toMSecsSinceEpoch()) / 1000.0)
                              : sqlite3_bind_null(s, index);
    }
    default:
        break;
    }
    if (value.typeId() == qMetaTypeId<ManagedObjectID>())
        return sqlite3_bind_int64(s, index, value.value<ManagedObjectID>().rowId());
    if (value.typeId() == qMetaTypeId<const RowIdSet*>())
        return sqlite3_bind_pointer(s, index, const_cast<RowIdSet*>(value.value<const RowIdSet*>()),
                                    RowIdSetPointer, nullptr);
    return bindText(value.toString());
}

int PersistentStore::bindAll(sqlite3_stmt* s, const QVariantList& values, int first,
                             QByteArray* texts) const {
    for (int i = 0; i < values.size(); ++i)
        if (const int rc = bind(s, first + i, values.at(i), texts ? texts + i : nullptr); rc != SQLITE_OK)
            return rc;
    return SQLITE_OK;
}

QVariant PersistentStore::columnValue(sqlite3_stmt* s, int c, AttributeType type) const {
    if (sqlite3_column_type(s, c) == SQLITE_NULL)
        return QVariant();
    switch (type) {
    case AttributeType::String:
    case AttributeType::Predicate:
        // Read as stored (UTF-8, kept valid by encodeText): Qt's decoder is faster than SQLite's
        // conversion to UTF-16 and spares it a buffer per value.
        return decodeText(reinterpret_cast<const char*>(sqlite3_column_text(s, c)),
                          sqlite3_column_bytes(s, c));
    case AttributeType::Boolean:
        return sqlite3_column_int(s, c) != 0;
    case AttributeType::Integer:
        return qint64(sqlite3_column_int64(s, c));
    case AttributeType::Double:
        return sqlite3_column_double(s, c);
    case AttributeType::Date:
        return QDateTime::fromMSecsSinceEpoch(qint64(std::llround(sqlite3_column_double(s, c) * 1000.0)),
                                              Qt::UTC);
    }
    return QVariant();
}
