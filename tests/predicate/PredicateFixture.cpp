/*
 * Keeps one set of rows twice, as linked objects and as tables of an in-memory SQLite database, so
 * that a predicate can be run both ways and the ids compared. The constructor creates the objects,
 * sets their values through resolve(), derives the folders' bookmark lists, and then opens the
 * database and calls insertRows(). evaluateInMemory() walks the objects, while evaluateInSql()
 * translates the predicate and runs the SELECT through query(), which insertRows() uses as well.
 */
#include "PredicateFixture.h"

#include "FixtureSchema.h"
#include "PredicateCases.h"

#include <sqlite3.h>

static const QString refKey = QStringLiteral("@ref");

PredicateFixture::PredicateFixture() {
    const QList<predicatecases::Row> rows = predicatecases::fixture();
    // Each object exists before a value is set, since an "@ref" to a row further down the list
    // would otherwise resolve to a null pointer.
    for (const predicatecases::Row& row : rows) {
        m_objects.push_back(std::make_unique<FixtureObject>(row.entity, row.id));
        // The key has the form an "@ref" uses, such as "bookmark/1". The map only borrows the
        // pointer, which stays valid when the vector grows because the object itself does not
        // move.
        m_byRef.insert(QStringLiteral("%1/%2").arg(row.entity).arg(row.id), m_objects.back().get());
    }
    for (qsizetype i = 0; i < rows.size(); ++i)
        for (auto it = rows.at(i).values.cbegin(); it != rows.at(i).values.cend(); ++it)
            m_objects.at(size_t(i))->setValue(it.key(), resolve(it.value()));
    // Inverses of the bookmark relationships.
    QHash<FixtureObject*, QVariantList> folderBookmarks;
    // Runs after the values are set, because it follows the resolved objects in "folders" and not
    // the "@ref" maps.
    for (const auto& o : m_objects)
        if (o->entity() == QLatin1String("bookmark"))
            for (const QVariant& folder : o->valueForKey(QStringLiteral("folders")).toList())
                folderBookmarks[static_cast<FixtureObject*>(kvc::object(folder))].append(kvc::wrap(o.get()));
    for (const auto& o : m_objects)
        if (o->entity() == QLatin1String("folder"))
            o->setValue(QStringLiteral("bookmarks"), folderBookmarks.value(o.get()));

    sqlite3_open(":memory:", &m_db);
    registerPredicateSqlFunctions(m_db);
    sqlite3_exec(m_db, FixtureSchema::createTables().toUtf8().constData(), nullptr, nullptr, nullptr);
    insertRows();
}

PredicateFixture::~PredicateFixture() {
    sqlite3_close(m_db);
}

// A map without "@ref" comes back as it is. A reference that names no row gives the wrapper of a
// null pointer.
QVariant PredicateFixture::resolve(const QVariant& value) const {
    if (value.metaType().id() == QMetaType::QVariantMap && value.toMap().contains(refKey))
        return kvc::wrap(m_byRef.value(value.toMap().value(refKey).toString()));
    if (value.metaType().id() == QMetaType::QVariantList)
        return resolve(value.toList());
    return value;
}

QVariantList PredicateFixture::resolve(const QVariantList& values) const {
    QVariantList out;
    for (const QVariant& v : values)
        out.append(resolve(v));
    return out;
}

static bool bind(sqlite3_stmt* statement, int index, const QVariant& value) {
    switch (value.metaType().id()) {
    case QMetaType::UnknownType:
        return sqlite3_bind_null(statement, index) == SQLITE_OK;
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::LongLong:
        return sqlite3_bind_int64(statement, index, value.toLongLong()) == SQLITE_OK;
    case QMetaType::Double:
        return sqlite3_bind_double(statement, index, value.toDouble()) == SQLITE_OK;
    case QMetaType::QDateTime:
        // Dates are stored as seconds since the Unix epoch with their fraction: 1500 ms becomes
        // 1.5.
        return sqlite3_bind_double(statement, index,
                                   double(value.toDateTime().toMSecsSinceEpoch()) / 1000.0) == SQLITE_OK;
    default: {
        const QByteArray text = value.toString().toUtf8();
        // SQLITE_TRANSIENT makes SQLite copy the bytes, which is needed because `text` is
        // destroyed before the statement is stepped.
        return sqlite3_bind_text(statement, index, text.constData(), int(text.size()), SQLITE_TRANSIENT) ==
               SQLITE_OK;
    }
    }
}

void PredicateFixture::insertRows() {
    for (const auto& o : m_objects) {
        QStringList columns = {QStringLiteral("id")};
        QVariantList values = {o->id()};
        // Columns are taken from the case rows and not from the objects, so the "bookmarks" lists
        // derived in the constructor are not written.
        for (const predicatecases::Row& row : predicatecases::fixture()) {
            if (row.entity != o->entity() || row.id != o->id())
                continue;
            for (auto it = row.values.cbegin(); it != row.values.cend(); ++it) {
                if (predicatecases::transientKeys().contains(it.key()))
                    continue;
                // A list has no column of its own: each element becomes a row in folder_bookmarks,
                // so a bookmark in two folders adds two rows.
                if (it.value().metaType().id() == QMetaType::QVariantList) {
                    for (const QVariant& folder : it.value().toList())
                        query(QStringLiteral(
                                  "INSERT INTO folder_bookmarks(folder_id, bookmark_id) VALUES (?, ?)"),
                              {static_cast<FixtureObject*>(kvc::object(resolve(folder)))->id(), o->id()},
                              nullptr);
                    continue;
                }
                const QVariant v = resolve(it.value());
                // References go to a column with the suffix "_id". "feed" and "account" are also
                // tested by name, so that a null feed still lands in feed_id as NULL.
                const bool reference =
                    kvc::isObject(v) || it.value().metaType().id() == QMetaType::QVariantMap ||
                    (it.key() == QLatin1String("feed") || it.key() == QLatin1String("account"));
                columns.append(reference ? it.key() + QStringLiteral("_id") : it.key());
                values.append(kvc::isObject(v) ? QVariant(static_cast<FixtureObject*>(kvc::object(v))->id())
                                               : v);
            }
        }
        QStringList marks(columns.size(), QStringLiteral("?"));
        QString error;
        query(QStringLiteral("INSERT INTO %1(%2) VALUES (%3)")
                  .arg(o->entity(), columns.join(QLatin1Char(',')), marks.join(QLatin1Char(','))),
              values, &error);
        Q_ASSERT_X(error.isEmpty(), "insertRows", qPrintable(error));
    }
}

// `error` is written only on failure, so the caller passes an empty string and tests it
// afterwards. If a step fails, the ids read before it are still returned.
QList<qint64> PredicateFixture::query(const QString& sql, const QVariantList& bindings,
                                      QString* error) const {
    QList<qint64> ids;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(m_db, sql.toUtf8().constData(), -1, &statement, nullptr) != SQLITE_OK) {
        if (error)
            *error = QString::fromUtf8(sqlite3_errmsg(m_db)) + QStringLiteral(" in ") + sql;
        return ids;
    }
    // SQLite numbers its parameters from 1, the list from 0.
    for (int i = 0; i < bindings.size(); ++i)
        bind(statement, i + 1, bindings.at(i));
    int rc;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW)
        ids.append(sqlite3_column_int64(statement, 0));
    if (rc != SQLITE_DONE && error)
        *error = QString::fromUtf8(sqlite3_errmsg(m_db));
    sqlite3_finalize(statement);
    return ids;
}

QList<qint64> PredicateFixture::evaluateInMemory(const QString& entity, const Predicate& predicate) const {
    QList<qint64> ids;
    // The ids come in row order, whereas evaluateInSql() sorts them, so the results are equal only
    // where an entity's rows are listed by ascending id.
    for (const auto& o : m_objects)
        if (o->entity() == entity && predicate.evaluate(o.get()))
            ids.append(o->id());
    return ids;
}

bool PredicateFixture::evaluateInSql(const QString& entity, const Predicate& predicate, QList<qint64>* ids,
                                     Error* error, SqlFragment* fragment) const {
    FixtureSchema schema(QStringLiteral("t0"), entity);
    SqlFragment where;
    if (!predicateToSql(predicate, schema, QStringLiteral("t0"), &where, error))
        return false;
    // Handed out before the query runs, so a caller can print the SQL even when SQLite rejects it.
    if (fragment)
        *fragment = where;
    QString message;
    *ids = query(QStringLiteral("SELECT t0.id FROM %1 t0 WHERE %2 ORDER BY t0.id").arg(entity, where.sql),
                 where.bindings, &message);
    if (!message.isEmpty()) {
        setError(error, Error(QStringLiteral("sqlite"), 1, {{Error::LocalizedDescriptionKey, message}}));
        return false;
    }
    return true;
}
