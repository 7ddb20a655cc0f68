/*
 * Turns key paths, to-many relationships and sort keys into SQL over tables that each hold a whole
 * entity hierarchy. walk() is the shared step: from a registered alias it follows to-one
 * relationships and gives SQL for the row id at the end, on which the column, set and pair lookups
 * build. Meanwhile noteRead() gathers the properties the SQL depends on, those of the row itself
 * apart from those of related rows. An alias has to be registered before a path can start from it;
 * toManyForKeyPath() does so for its inner one.
 */
#include "StoreSqlSchema.h"

#include "ManagedObject.h"
#include "PersistentStore.h"

const EntityDescription::Property* StoreSqlSchema::findProperty(const EntityDescription* entity,
                                                                const QString& key) {
    // A key of a sub-entity is still a column of the hierarchy's table (NULL for other kinds).
    for (const EntityDescription* e : entity->selfAndDescendants())
        if (const auto* p = e->property(key))
            return p;
    return nullptr;
}

// True when a value in this column proves the row's kind. It goes through the whole hierarchy from
// the root, skips the entity and those below it, and fails on the first other kind that keeps a
// property in the same column.
bool StoreSqlSchema::onlyKindsOfEntityFill(const EntityDescription* entity, const QString& column) {
    for (const EntityDescription* e : entity->root()->selfAndDescendants()) {
        if (e->isKindOfEntity(entity))
            continue;
        for (const EntityDescription::Property& p : e->properties())
            if (!p.isToMany() && p.column == column)
                return false;
    }
    return true;
}

// A row in the query's FROM is read by its alias; any other is looked up by id in a scalar select,
// which gives NULL when there is no such row. The counter names each select differently, so a
// nested one does not hide the one around it.
QString StoreSqlSchema::columnOf(const EntityDescription* entity, const QString& tableAlias,
                                 const QString& rowIdSql, const QString& column) {
    if (!tableAlias.isEmpty())
        return tableAlias + QLatin1Char('.') + PersistentStore::quoted(column);
    const QString a = QStringLiteral("sj%1").arg(m_nextAlias++);
    return QStringLiteral("(SELECT %1.%2 FROM %3 %1 WHERE %1.id = %4)")
        .arg(a, PersistentStore::quoted(column), PersistentStore::quoted(entity->tableName()), rowIdSql);
}

// Follows the keys up to the last, which is left to the caller. For folder.account.name from t0,
// the row id goes from t0.id to the folder column of t0, then to a select of the account column
// from the folder's row. An unknown alias or a to-many on the way gives false, with the outputs
// perhaps partly set.
bool StoreSqlSchema::walk(const QString& alias, const QStringList& keys, const EntityDescription** entity,
                          QString* rowIdSql, QString* tableAlias, RelationshipPath* path) {
    *entity = m_aliases.value(alias);
    if (!*entity || keys.isEmpty())
        return false;
    *path = m_aliasPaths.value(alias);
    *tableAlias = alias;
    *rowIdSql = alias + QStringLiteral(".id");
    for (int i = 0; i + 1 < keys.size(); ++i) {
        const auto* p = findProperty(*entity, keys.at(i));
        if (!p || !p->isToOne())
            return false;
        *rowIdSql = columnOf(*entity, *tableAlias, *rowIdSql, p->column);
        path->append(p);
        *entity = p->destination;
        tableAlias->clear();
    }
    return true;
}

// A null property stands for a row's id or kind. With the path folder, account it is noted as
// account read from the folder; with folder alone, as the row's own folder; with an empty path
// nothing is noted. The path comes by value, so the caller's keeps its last step.
void StoreSqlSchema::noteRead(RelationshipPath path, const EntityDescription::Property* property) {
    // A row's id or kind is read where the relationship that leads to it is.
    if (!property && !path.isEmpty())
        property = path.takeLast();
    const RelatedRead read{path, property};
    if (!path.isEmpty() && !m_relatedReads.contains(read))
        m_relatedReads.append(read);
    else if (path.isEmpty() && property && !m_ownReads.contains(property))
        m_ownReads.append(property);
}

bool StoreSqlSchema::columnForKeyPath(const QString& alias, const QString& keyPath, Column* column) {
    const QStringList keys = keyPath.split(QLatin1Char('.'));
    const EntityDescription* entity = nullptr;
    QString rowIdSql, tableAlias;
    RelationshipPath path;
    // In folder.entity.name the last word is dropped and entity becomes the last key, which walk()
    // does not follow, so it ends on the folder.
    if (keys.size() >= 2 && keys.at(keys.size() - 2) == QLatin1String("entity") &&
        keys.last() == QLatin1String("name")) {
        if (!walk(alias, keys.mid(0, keys.size() - 1), &entity, &rowIdSql, &tableAlias, &path))
            return false;
        noteRead(path, nullptr);
        // The table keeps a number for the kind, which this CASE maps back to a name: a kind 3
        // called Note gives WHEN 3 THEN 'Note'. A number outside the hierarchy gives NULL.
        QString cases;
        for (const EntityDescription* e : entity->root()->selfAndDescendants())
            cases += QStringLiteral(" WHEN %1 THEN '%2'").arg(e->kind()).arg(e->name());
        column->sql = QStringLiteral("(CASE %1%2 END)")
                          .arg(columnOf(entity->root(), tableAlias, rowIdSql, QStringLiteral("kind")), cases);
        column->valueType = QMetaType::QString;
        return true;
    }
    if (!walk(alias, keys, &entity, &rowIdSql, &tableAlias, &path))
        return false;
    const QString& key = keys.last();
    if (key == QLatin1String("self") || key == QLatin1String("objectID")) {
        noteRead(path, nullptr);
        column->sql = rowIdSql;
        column->valueType = qMetaTypeId<KeyValueCoding*>();
        column->rootEntity = entity->root()->name();
        return true;
    }
    const auto* p = findProperty(entity, key);
    if (!p || p->isToMany())
        return false;
    noteRead(path, p);
    column->sql = columnOf(entity, tableAlias, rowIdSql, p->column);
    if (p->derivation >= 0) {
        // Made again from its source where a mark is kept: both read from one row.
        const EntityDescription* owner = entity;
        // p may come from a sub-entity, so the owner is looked for by the property itself. The
        // loop does not stop at a match: the last one stands.
        for (const EntityDescription* e : entity->selfAndDescendants())
            if (e->property(key) == p)
                owner = e;
        if (!tableAlias.isEmpty()) {
            column->sql = PersistentStore::columnSql(owner, *p, tableAlias);
        } else {
            const QString a = QStringLiteral("sj%1").arg(m_nextAlias++);
            column->sql = QStringLiteral("(SELECT %1 FROM %2 %3 WHERE %3.id = %4)")
                              .arg(PersistentStore::columnSql(owner, *p, a),
                                   PersistentStore::quoted(entity->tableName()), a, rowIdSql);
        }
    }
    if (p->isToOne()) {
        column->valueType = qMetaTypeId<KeyValueCoding*>();
        column->rootEntity = p->destination->root()->name();
        return true;
    }
    switch (p->attribute.type) {
    case AttributeType::Boolean:
        column->valueType = QMetaType::Bool;
        break;
    case AttributeType::Integer:
        column->valueType = QMetaType::LongLong;
        break;
    case AttributeType::Double:
        column->valueType = QMetaType::Double;
        break;
    case AttributeType::Date:
        column->valueType = QMetaType::QDateTime;
        break;
    default:
        column->valueType = QMetaType::QString;
    }
    return true;
}

// Finds the to-many at the end of the path, with the owner's row id in rowIdSql. The read is noted
// before p joins the path: noted after, it would look like a property of the related row.
// pairsOnly refuses relationships without a join table.
const EntityDescription::Property* StoreSqlSchema::toMany(const QString& alias, const QString& keyPath,
                                                          QString* rowIdSql, RelationshipPath* path,
                                                          bool pairsOnly) {
    const QStringList keys = keyPath.split(QLatin1Char('.'));
    const EntityDescription* entity = nullptr;
    QString tableAlias;
    if (!walk(alias, keys, &entity, rowIdSql, &tableAlias, path))
        return nullptr;
    const auto* p = findProperty(entity, keys.last());
    if (!p || !p->isToMany() || (pairsOnly && !p->manyToMany))
        return nullptr;
    noteRead(*path, p);
    path->append(p);
    return p;
}

// Gives the owner's pairs, the related row's id as a column of the pair, and a select with a
// placeholder that finds a row by id if it is of the destination's kinds. pairAlias is not
// registered, so no key path can start from it.
bool StoreSqlSchema::pairsForKeyPath(const QString& alias, const QString& keyPath, const QString& pairAlias,
                                     Pairs* out) {
    QString rowIdSql;
    RelationshipPath path;
    const auto* p = toMany(alias, keyPath, &rowIdSql, &path, true);
    if (!p)
        return false;
    const EntityDescription* destination = p->destination;
    out->fromAndWhere = QStringLiteral("FROM %1 %2 WHERE %2.%3 = %4")
                            .arg(PersistentStore::quoted(p->joinTable), pairAlias, p->joinColumn, rowIdSql);
    out->member = pairAlias + QLatin1Char('.') + p->joinOtherColumn;
    const QString row = QStringLiteral("sj%1").arg(m_nextAlias++);
    out->relatedRow = QStringLiteral("FROM %1 %2 WHERE %2.id = ?")
                          .arg(PersistentStore::quoted(destination->tableName()), row);
    const QString kinds = PersistentStore::kindFilter(destination, true, row);
    if (!kinds.isEmpty())
        out->relatedRow += QStringLiteral(" AND ") + kinds;
    out->relatedRoot = destination->root()->name();
    return true;
}

bool StoreSqlSchema::toManyForKeyPath(const QString& alias, const QString& keyPath, const QString& innerAlias,
                                      QString* fromAndWhere, QString* relatedEntity) {
    QString rowIdSql;
    RelationshipPath path;
    const auto* p = toMany(alias, keyPath, &rowIdSql, &path);
    if (!p)
        return false;
    const EntityDescription* destination = p->destination;
    const QString table = PersistentStore::quoted(destination->tableName());
    if (p->manyToMany) {
        // The owner's pairs first, each leading to its row by the row's key: as "IN (SELECT ...)"
        // the pairs were copied into a list of their own for each owner row tested.
        const QString j = QStringLiteral("jt%1").arg(m_nextAlias++);
        *fromAndWhere = QStringLiteral("FROM %5 %3 CROSS JOIN %1 %2 ON %2.id = %3.%4 WHERE %3.%6 = %7")
                            .arg(table, innerAlias, j, p->joinOtherColumn,
                                 PersistentStore::quoted(p->joinTable), p->joinColumn, rowIdSql);
    } else {
        // The related rows point back at the owner: for a folder's notes, these are the notes
        // whose folder column holds the folder's row id.
        const auto& inverse = destination->properties().at(p->inverseIndex);
        *fromAndWhere = QStringLiteral("FROM %1 %2 WHERE %2.%3 = %4")
                            .arg(table, innerAlias, PersistentStore::quoted(inverse.column), rowIdSql);
    }
    // Only rows of the destination's kinds fill the inverse's column when no other kind of the table
    // has a property on it: the kind test would then only cost a table read per related row.
    const QString kinds = PersistentStore::kindFilter(destination, true, innerAlias);
    // A pair proves nothing about the kind of its row, so the many-to-many form keeps the test.
    if (!kinds.isEmpty() &&
        (p->manyToMany ||
         !onlyKindsOfEntityFill(destination, destination->properties().at(p->inverseIndex).column)))
        *fromAndWhere += QStringLiteral(" AND ") + kinds;
    if (relatedEntity)
        *relatedEntity = destination->name();
    // From here on key paths can start from the inner alias, and their reads are noted with the
    // path from the outer row in front.
    m_aliases.insert(innerAlias, destination);
    m_aliasPaths.insert(innerAlias, path);
    return true;
}

SqlSchema::Column StoreSqlSchema::idColumn(const QString& alias) {
    const EntityDescription* entity = m_aliases.value(alias);
    return Column{alias + QStringLiteral(".id"), qMetaTypeId<KeyValueCoding*>(),
                  entity ? entity->root()->name() : QString()};
}

// Gives the row id to compare for an id or an object. Row ids count within one hierarchy's table,
// so row 7 under another root is a different object and is refused; an empty rootEntity skips this
// test. On a refusal rowId is left alone.
bool StoreSqlSchema::objectReference(const QVariant& object, const QString& rootEntity, qint64* rowId) {
    ManagedObjectID id;
    if (object.typeId() == qMetaTypeId<ManagedObjectID>()) {
        id = object.value<ManagedObjectID>();
    } else {
        const auto* o = dynamic_cast<const ManagedObject*>(kvc::object(object));
        if (!o || o->entity()->model() != m_model)
            return false;
        id = o->objectID();
    }
    if (id.isNull() || (!rootEntity.isEmpty() && id.entity()->root()->name() != rootEntity))
        return false;
    *rowId = id.rowId();
    return true;
}

// Splits a top-level AND so that the parts SQL can express still narrow the fetch. If B has no SQL
// in A AND B AND C, the result is (A) AND (C) with complete false, and the rows found may include
// some the predicate rejects. An OR counts as one part, taken whole or not at all.
void StoreSqlSchema::translateWhere(const PredicatePtr& predicate, SqlFragment* out, bool* complete) {
    *complete = true;
    if (!predicate || predicate->type() == Predicate::Type::True)
        return;
    const QList<PredicatePtr> parts = predicate->type() == Predicate::Type::And
                                          ? predicate->subpredicates()
                                          : QList<PredicatePtr>{predicate};
    QStringList sql;
    for (const PredicatePtr& part : parts) {
        // A fresh fragment for each part, so the bindings of one that fails are dropped with it
        // and the rest keep the order of their placeholders.
        SqlFragment f;
        if (predicateToSql(*part, *this, QStringLiteral("t0"), &f)) {
            sql.append(QLatin1Char('(') + f.sql + QLatin1Char(')'));
            out->bindings += f.bindings;
        } else {
            *complete = false;
        }
    }
    out->sql = sql.join(QStringLiteral(" AND "));
}

// One key without a column refuses the whole order and leaves out untouched. Date descending, then
// title ascending gives the two columns with DESC and ASC, joined by a comma; no sorts give an
// empty text.
bool StoreSqlSchema::sqlOrder(const QList<SortDescriptor>& sorts, QString* out) {
    QStringList terms;
    for (const SortDescriptor& s : sorts) {
        SqlSchema::Column column;
        if (s.caseInsensitive || !columnForKeyPath(QStringLiteral("t0"), s.key, &column))
            return false;
        terms.append(column.sql + (s.ascending ? QStringLiteral(" ASC") : QStringLiteral(" DESC")));
    }
    *out = terms.join(QStringLiteral(", "));
    return true;
}
