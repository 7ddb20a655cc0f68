#pragma once

#include "FixtureObject.h"
#include "Predicate.h"

#include <QHash>
#include <memory>
#include <vector>

struct sqlite3;

// The rows of predicatecases::fixture() twice: as objects for in-memory evaluation and as an
// in-memory SQLite database for the SQL translation.
class PredicateFixture {
public:
    PredicateFixture();
    ~PredicateFixture();

    // Replaces {"@ref": "entity/id"} (also inside lists) with the fixture object.
    QVariant resolve(const QVariant& value) const;
    QVariantList resolve(const QVariantList& values) const;

    QList<qint64> evaluateInMemory(const QString& entity, const Predicate& predicate) const;
    bool evaluateInSql(const QString& entity, const Predicate& predicate, QList<qint64>* ids, Error* error,
                       SqlFragment* fragment = nullptr) const;

    // Runs `sql` with `bindings`, returning the first column of every row.
    QList<qint64> query(const QString& sql, const QVariantList& bindings, QString* error) const;

    sqlite3* db() const { return m_db; }

private:
    void insertRows();

    std::vector<std::unique_ptr<FixtureObject>> m_objects;
    QHash<QString, FixtureObject*> m_byRef;
    sqlite3* m_db = nullptr;
};
