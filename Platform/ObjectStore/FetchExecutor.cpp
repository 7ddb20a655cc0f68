/*
 * Turns a fetch request into objects, ids, dictionaries or a count, doing as much as it can in
 * SQLite and the rest in memory. The entity is resolved first; then rows gathers raw rows from the
 * store or the parent context, and overlay applies this context's unsaved changes. A Shape travels
 * with the rows and says whether order and window are already settled, so that objects and count
 * add only what is lacking. Filtering comes before sorting and sorting before the window, since a
 * window cut too early would pick the wrong rows. objectIDs, count and dictionaries first try a
 * single SQL query, and fall back to the general path when the request can't be put wholly into
 * SQL or unsaved changes or a parent are involved.
 */
#include "FetchExecutor.h"

#include "ManagedObjectContext.h"
#include "PersistentStore.h"
#include "PersistentStoreCoordinator.h"
#include "PredicateRewriting.h"
#include "StoreSqlSchema.h"

#include <QCollator>
#include <algorithm>
#include <sqlite3.h>

namespace {

// Text in code point order, as SQLite orders the stored UTF-8: UTF-16 units alone would put
// U+FF21 after U+1F600 (a surrogate pair starts below U+E000).
int compareCodePoints(const QString& a, const QString& b) {
    // Only the common length is walked; if it is equal throughout, the shorter text sorts first,
    // so "ab" comes before "abc".
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        char16_t x = a.at(i).unicode(), y = b.at(i).unicode();
        if (x == y)
            continue;
        // Surrogates move above every other unit; the rest keep their order.
        if (x >= 0xD800 && y >= 0xD800) {
            // Units from U+E000 up slide down by 0x800 and surrogates go up by 0x2000, which swaps
            // the two blocks without overlap. U+FF21 becomes 0xF721, while the first unit of
            // U+1F600, 0xD83D, becomes 0xF83D, so U+FF21 now sorts first. When just one unit is
            // 0xD800 or above, the plain comparison is already right.
            x = x >= 0xE000 ? char16_t(x - 0x800) : char16_t(x + 0x2000);
            y = y >= 0xE000 ? char16_t(y - 0x800) : char16_t(y + 0x2000);
        }
        return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// Three-way comparison of two sort keys: negative, zero or positive. It has to agree with the
// store's ordering, because the same request may be sorted by SQL one time and here the next.
int compareValues(const QVariant& a, const QVariant& b, const SortDescriptor& sort,
                  const QCollator& collator) {
    // A missing value sorts below every present one, as NULL does in SQLite, and two missing
    // values tie. Ascending order therefore puts them first and descending order last.
    const bool na = !a.isValid() || a.isNull(), nb = !b.isValid() || b.isNull();
    if (na || nb)
        return na == nb ? 0 : (na ? -1 : 1);
    if (a.typeId() == QMetaType::QString && b.typeId() == QMetaType::QString)
        return sort.caseInsensitive ? collator.compare(a.toString(), b.toString())
                                    : compareCodePoints(a.toString(), b.toString());
    const QPartialOrdering o = QVariant::compare(a, b);
    if (o == QPartialOrdering::Less)
        return -1;
    if (o == QPartialOrdering::Greater)
        return 1;
    // Values that QVariant can't order count as a tie, which leaves the decision to the next sort
    // descriptor.
    return 0;
}

// Sorts in place by the descriptors in turn, the later ones breaking ties of the earlier. Without
// descriptors the list keeps the order it came in.
void sortObjects(QList<ManagedObject*>* objects, const QList<SortDescriptor>& sorts) {
    if (sorts.isEmpty())
        return;
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    struct Keyed {
        QVariantList keys;
        ManagedObject* object;
    };
    // The keys are read once per object up front. Walking key paths inside the comparator would
    // repeat that work for each comparison.
    QList<Keyed> keyed;
    keyed.reserve(objects->size());
    for (ManagedObject* o : std::as_const(*objects)) {
        Keyed k{{}, o};
        for (const SortDescriptor& s : sorts)
            k.keys.append(kvc::valueForKeyPath(o, s.key));
        keyed.append(std::move(k));
    }
    // A stable sort keeps objects that tie on all keys in the order they were fetched.
    std::stable_sort(keyed.begin(), keyed.end(), [&](const Keyed& x, const Keyed& y) {
        for (int i = 0; i < sorts.size(); ++i) {
            const int c = compareValues(x.keys.at(i), y.keys.at(i), sorts.at(i), collator);
            // Descending order tests c > 0 instead of negating the ascending result: a tie must
            // answer false both ways, or the comparator would break the strict ordering
            // std::stable_sort requires.
            if (c != 0)
                return sorts.at(i).ascending ? c < 0 : c > 0;
        }
        return false;
    });
    for (int i = 0; i < keyed.size(); ++i)
        (*objects)[i] = keyed.at(i).object;
}

// The offset is taken off before the limit counts: 10 items with offset 8 and limit 5 leave 2. An
// offset past the end empties the list, and a limit of 0 keeps everything that remains.
template <class T> void applyWindow(QList<T>* list, int offset, int limit) {
    if (offset > 0)
        list->remove(0, std::min<qsizetype>(offset, list->size()));
    if (limit > 0 && list->size() > limit)
        list->resize(limit);
}

// Dictionary values name objects by id, as stored values do.
QVariant dictionaryValue(const QVariant& v) {
    if (auto* o = dynamic_cast<ManagedObject*>(kvc::object(v)))
        return QVariant::fromValue(o->objectID());
    // A to-many value arrives as a list, so its elements are converted one by one, nested lists
    // included.
    if (v.typeId() == QMetaType::QVariantList) {
        QVariantList list = v.toList();
        for (QVariant& element : list)
            element = dictionaryValue(element);
        return list;
    }
    return v;
}

// Brings a value to the type the expression asked for. An invalid value stays invalid, which lets
// the callers leave its key out of the row.
QVariant convertResult(const QVariant& v, int resultType) {
    if (!v.isValid() || resultType == QMetaType::UnknownType || v.typeId() == resultType)
        return v;
    // Conversion works on a copy because a failed QVariant::convert clears the variant it was
    // called on; the original can then still be returned.
    QVariant converted = v;
    return converted.convert(QMetaType(resultType)) ? converted : v;
}

// Function names an expression may carry, mapped to the collection operators that dictionaries
// applies when it aggregates in memory. sqlDictionaries has its own mapping to SQL functions, so a
// new entry here needs a branch there too: its last branch takes anything unknown for COUNT.
const QHash<QString, QString>& aggregateOperators() {
    static const QHash<QString, QString> ops = {{QStringLiteral("max:"), QStringLiteral("@max")},
                                                {QStringLiteral("min:"), QStringLiteral("@min")},
                                                {QStringLiteral("sum:"), QStringLiteral("@sum")},
                                                {QStringLiteral("average:"), QStringLiteral("@avg")},
                                                {QStringLiteral("count:"), QStringLiteral("@count")}};
    return ops;
}

// "max:(date_added)": a function over a plain attribute of the fetched entity aggregates all rows.
bool isAggregate(const ExpressionDescription& d, const EntityDescription* entity) {
    const ExpressionPtr& e = d.expression;
    if (!e || e->type() != Expression::Type::Function || !aggregateOperators().contains(e->functionName()) ||
        e->arguments().size() != 1)
        return false;
    const ExpressionPtr& arg = e->arguments().first();
    if (arg->type() != Expression::Type::KeyPath || arg->collection())
        return false;
    // The first entity of the hierarchy that has the key decides. Descendants are searched as
    // well, because a fetch of the parent entity may aggregate an attribute only a sub-entity
    // declares. A relationship is no aggregate: its count belongs to each object.
    for (const EntityDescription* sub : entity->selfAndDescendants())
        if (const auto* p = sub->property(arg->keyPathValue()))
            return !p->isRelationship;
    return false;
}

} // namespace

// A missing coordinator and an unknown name end in the same error. Callers must stop on null, as
// everything after this dereferences the entity.
const EntityDescription* FetchExecutor::entityFor(const FetchRequest& request, Error* error) const {
    PersistentStoreCoordinator* coordinator = m_context.persistentStoreCoordinator();
    const EntityDescription* e =
        coordinator ? coordinator->managedObjectModel()->entity(request.entityName()) : nullptr;
    if (!e)
        setError(error,
                 Error::make(Error::CocoaErrorDomain, 134060,
                             QStringLiteral("No entity named \"%1\" in a store.").arg(request.entityName())));
    return e;
}

// overlay needs this check because the context's sets of changed objects aren't limited to the
// entity being fetched.
bool FetchExecutor::matchesEntity(const ManagedObject* o, const EntityDescription* entity,
                                  bool includesSubentities) {
    return includesSubentities ? o->entity()->isKindOfEntity(entity) : o->entity() == entity;
}

// Fills out with the matching rows as this context sees them, and shape with what is already done
// to them. It recurses up through the parents until it reaches the context that reads the store;
// on the way back each level overlays its own changes.
bool FetchExecutor::rows(const EntityDescription* entity, const FetchRequest& request, QList<RowData>* out,
                         Shape* shape, Error* error) {
    ManagedObjectContext& c = m_context;
    const PredicatePtr predicate =
        request.predicate() ? predicaterewrite::rebindObjects(request.predicate(), &c) : PredicatePtr();
    // Asked of the root entity, so an unsaved change to a sibling entity also counts. That may
    // cost a shortcut but can't miss a change.
    const bool pending = c.hasPendingChangesForRoot(entity->root());
    if (c.m_parent) {
        FetchRequest up = request;
        // The parent must not cut the window, because this context may add or remove rows. With a
        // limit of 10 and 3 of the first ten deleted here, a page cut by the parent would shrink
        // to 7 and miss the next three matches.
        up.setFetchLimit(0);
        up.setFetchOffset(0);
        ManagedObjectContext* parent = c.m_parent;
        bool ok = false;
        // The parent is read through its own performAndWait. The lambda captures locals by
        // reference, which works because the call waits for it to finish before ok is read.
        parent->performAndWait([&] { ok = FetchExecutor(*parent).rows(entity, up, out, shape, error); });
        if (!ok)
            return false;
        // The parent read without the window: it is laid on here.
        shape->limited = false;
    } else if (!storeRows(entity, request, predicate, pending, out, shape, error)) {
        return false;
    }
    if (pending) {
        overlay(entity, request.includesSubentities(), predicate, out);
        // Overlaid rows are appended at the end and changed ones keep their old place, so any
        // requested order is lost. Only a request without sort descriptors still counts as
        // ordered.
        shape->ordered = request.sortDescriptors().isEmpty();
        shape->limited = false;
    }
    return true;
}

// While this is false a shortcut must not be used: it would answer from saved rows and never reach
// overlay.
bool FetchExecutor::storeAnswersAlone(const EntityDescription* entity) const {
    return !m_context.m_parent && !m_context.hasPendingChangesForRoot(entity->root());
}

PersistentStore::Query FetchExecutor::storeQuery(const PersistentStore& store,
                                                 const EntityDescription* entity, const FetchRequest& request,
                                                 const PredicatePtr& predicate, bool* complete,
                                                 bool* sorted) {
    StoreSqlSchema schema(store.model());
    schema.setAlias(QStringLiteral("t0"), entity);
    PersistentStore::Query query;
    query.entity = entity;
    query.includesSubentities = request.includesSubentities();
    SqlFragment where;
    *complete = true;
    // When complete comes back false, the SQL condition may be looser than the predicate but must
    // not be stricter: storeRows can drop surplus rows afterwards, yet can't recover rows the
    // query left out.
    schema.translateWhere(predicate, &where, complete);
    query.where = where.sql;
    query.bindings = where.bindings;
    // count passes no sorted pointer, so its query gets no ORDER BY; order doesn't change how many
    // rows match.
    if (sorted)
        *sorted =
            request.sortDescriptors().isEmpty() || schema.sqlOrder(request.sortDescriptors(), &query.orderBy);
    return query;
}

bool FetchExecutor::storeRows(const EntityDescription* entity, const FetchRequest& request,
                              const PredicatePtr& predicate, bool pending, QList<RowData>* out, Shape* shape,
                              Error* error) {
    ManagedObjectContext& c = m_context;
    PersistentStore* store = c.store(error);
    if (!store)
        return false;
    bool complete = true, sortable = true;
    PersistentStore::Query query = storeQuery(*store, entity, request, predicate, &complete, &sortable);
    // If part of the predicate is still to be evaluated in memory, the rows are treated as
    // unordered, and objects sorts them again.
    shape->ordered = sortable && complete;
    shape->limited = shape->ordered && !pending;
    // SQL may cut the window only when its rows are final: fully filtered, in the right order and
    // with no unsaved changes to come. Otherwise the query reads all candidates and the window is
    // applied later.
    if (shape->limited) {
        query.limit = request.fetchLimit();
        query.offset = request.fetchOffset();
    }
    if (!store->fetchRows(query, out, error))
        return false;
    if (!complete) {
        // The rest of the predicate needs real objects to follow key paths, so each candidate row
        // is registered with the context first. The predicate is dereferenced here, so a request
        // without one has to count as complete.
        out->removeIf([&](const RowData& row) {
            ManagedObject* o = c.registerObject(row.id, &row.values);
            return !predicate->evaluate(static_cast<const KeyValueCoding*>(o));
        });
    }
    return true;
}

void FetchExecutor::overlay(const EntityDescription* entity, bool includesSubentities,
                            const PredicatePtr& predicate, QList<RowData>* rows) const {
    const ManagedObjectContext& c = m_context;
    // Maps each id to its index in rows, so that a changed object finds its fetched row without a
    // search.
    QHash<ManagedObjectID, qsizetype> position;
    position.reserve(rows->size());
    for (qsizetype i = 0; i < rows->size(); ++i)
        position.insert(rows->at(i).id, i);
    // Rows to remove are only noted here and taken out at the end. Removing them at once would
    // shift the later rows and make the indexes in position wrong.
    QSet<qsizetype> dropped;
    for (const ManagedObject* o : c.m_deleted)
        if (auto it = position.constFind(o->objectID()); it != position.constEnd())
            dropped.insert(*it);
    // The changed objects are all registered here, so ids in the predicate can name them.
    const PredicatePtr inMemory =
        predicate ? predicaterewrite::bindRegisteredObjectIDs(predicate, c) : predicate;
    for (const QSet<ManagedObject*>* set : {&c.m_inserted, &c.m_updated}) {
        for (ManagedObject* o : *set) {
            if (!matchesEntity(o, entity, includesSubentities))
                continue;
            // Changed objects are tested against their unsaved values, which the store has not
            // seen. The outcome may add a row, refresh one or drop one: if "count > 5" is fetched
            // and an object went from 7 to 3 unsaved, its row came from the store but has to go.
            const bool matches = !inMemory || inMemory->evaluate(static_cast<const KeyValueCoding*>(o));
            const auto it = position.constFind(o->objectID());
            if (matches && it == position.constEnd()) {
                rows->append(RowData{o->objectID(), o->m_values});
                // Recording the new index keeps an object that is in both sets from being appended
                // twice.
                position.insert(o->objectID(), rows->size() - 1);
            } else if (matches) {
                (*rows)[*it].values = o->m_values;
            } else if (it != position.constEnd()) {
                dropped.insert(*it);
            }
        }
    }
    if (dropped.isEmpty())
        return;
    // The survivors are copied over in their old order.
    QList<RowData> kept;
    kept.reserve(rows->size() - dropped.size());
    for (qsizetype i = 0; i < rows->size(); ++i)
        if (!dropped.contains(i))
            kept.append(std::move((*rows)[i]));
    *rows = std::move(kept);
}

QList<ManagedObject*> FetchExecutor::objects(const FetchRequest& request, Error* error) {
    const EntityDescription* entity = entityFor(request, error);
    if (!entity)
        return {};
    QList<RowData> rows;
    Shape shape;
    // From here on there are only raw rows; objects are made from them below, before any sorting
    // or windowing that is still due.
    if (!this->rows(entity, request, &rows, &shape, error))
        return {};
    QList<ManagedObject*> out;
    out.reserve(rows.size());
    for (const RowData& row : std::as_const(rows)) {
        ManagedObject* o = m_context.registerObject(row.id, &row.values);
        // Deleted objects are left out before the window is cut, so they don't use up places in
        // it.
        if (!o->isDeleted())
            out.append(o);
    }
    // Sorting must come before the window. Of the values 3, 1, 2 with limit 2, the answer is 1, 2,
    // whereas cutting first would give 1, 3.
    if (!shape.ordered)
        sortObjects(&out, request.sortDescriptors());
    if (!shape.limited)
        applyWindow(&out, request.fetchOffset(), request.fetchLimit());
    // Prefetching runs last, so relationships are loaded just for the objects that are returned.
    for (const QString& key : request.relationshipKeyPathsForPrefetching())
        prefetch(out, key);
    return out;
}

QList<ManagedObjectID> FetchExecutor::objectIDs(const FetchRequest& request, Error* error) {
    const EntityDescription* entity = entityFor(request, error);
    if (!entity)
        return {};
    ManagedObjectContext& c = m_context;
    // All of it in SQL: the store's ids alone, no row read or object made (a sync's batch asks this
    // of thousands of new rows at once).
    if (storeAnswersAlone(entity)) {
        if (PersistentStore* store = c.store()) {
            const PredicatePtr predicate = request.predicate()
                                               ? predicaterewrite::rebindObjects(request.predicate(), &c)
                                               : PredicatePtr();
            bool complete = true, sorted = true;
            PersistentStore::Query query = storeQuery(*store, entity, request, predicate, &complete, &sorted);
            // Both must hold before the window goes into the query, since no objects exist on this
            // path to filter or sort afterwards. If either fails, the query is discarded unrun and
            // objects does the work.
            if (complete && sorted) {
                query.limit = request.fetchLimit();
                query.offset = request.fetchOffset();
                query.onlyKeys = true;
                QList<RowData> rows;
                if (!store->fetchRows(query, &rows, error))
                    return {};
                QList<ManagedObjectID> ids;
                ids.reserve(rows.size());
                for (const RowData& row : std::as_const(rows))
                    ids.append(row.id);
                return ids;
            }
        }
    }
    QList<ManagedObjectID> ids;
    for (ManagedObject* o : objects(request, error))
        ids.append(o->objectID());
    return ids;
}

void FetchExecutor::prefetch(const QList<ManagedObject*>& objects, const QString& key) {
    // Sibling entities may each have a relationship of that name: one batch per entity that
    // declares it (sub-entities share the declaring entity's property index).
    QHash<const EntityDescription*, QList<ManagedObject*>> batches;
    for (ManagedObject* o : objects) {
        const EntityDescription* owner = o->entity();
        // Objects whose entity lacks the key, or has it as something other than a to-many, are
        // passed over without an error.
        const auto* p = owner->property(key);
        if (!p || !p->isToMany())
            continue;
        // Climbs to the topmost ancestor that still has the key. Two sub-entities inheriting the
        // relationship thus land in one batch and are loaded together.
        while (owner->superentity() && owner->superentity()->property(key))
            owner = owner->superentity();
        batches[owner].append(o);
    }
    for (auto it = batches.cbegin(); it != batches.cend(); ++it)
        m_context.loadToMany(it.value(), it.key()->indexOfProperty(key));
}

// Returns the number of results the request would give, window included, or -1 on failure, so
// callers must tell -1 from an empty result of 0.
qint64 FetchExecutor::count(const FetchRequest& request, Error* error) {
    const EntityDescription* entity = entityFor(request, error);
    if (!entity)
        return -1;
    if (storeAnswersAlone(entity)) {
        if (PersistentStore* store = m_context.store()) {
            bool complete = true;
            const PersistentStore::Query query =
                storeQuery(*store, entity, request, request.predicate(), &complete);
            if (complete) {
                qint64 n = 0;
                if (!store->count(query, &n, error))
                    return -1;
                // The query counts all matches, and the window is then worked out by arithmetic.
                // With 25 matches, offset 10 and limit 20 the result is min(15, 20) = 15; with
                // offset 30 the difference is negative and becomes 0.
                n = std::max<qint64>(0, n - request.fetchOffset());
                return request.fetchLimit() > 0 ? std::min<qint64>(n, request.fetchLimit()) : n;
            }
        }
    }
    // The general path counts raw rows. They needn't be sorted first, as the window's size is the
    // same in any order.
    QList<RowData> rows;
    Shape shape;
    if (!this->rows(entity, request, &rows, &shape, error))
        return -1;
    if (!shape.limited)
        applyWindow(&rows, request.fetchOffset(), request.fetchLimit());
    return rows.size();
}

// Tries to answer a dictionary request with one SELECT. False without an error means that SQL
// can't express the request and dictionaries should work from objects; false with an error means
// that the query itself failed. Nothing is appended to out before the query runs.
bool FetchExecutor::sqlDictionaries(const EntityDescription* entity, const FetchRequest& request,
                                    QList<QVariantMap>* out, Error* error) {
    PersistentStore* store = m_context.store();
    if (!store)
        return false;
    StoreSqlSchema schema(store->model());
    schema.setAlias(QStringLiteral("t0"), entity);
    // Describes how to read one property back from the result. The entries must stay in the order
    // of the select list, as the row reader walks both side by side.
    struct Column {
        QString name;
        int kind = 0; // 0 value, 1 object id (id, kind), 2 to-one id
        AttributeType type = AttributeType::String;
        const EntityDescription* destination = nullptr;
        int resultType = QMetaType::UnknownType;
    };
    QList<Column> columns;
    QStringList select;
    QVariantList bindings;
    int aggregates = 0;
    int subqueries = 0;
    for (const FetchRequest::Property& property : request.propertiesToFetch()) {
        Column col;
        if (const QString* key = std::get_if<QString>(&property)) {
            const EntityDescription::Property* p = nullptr;
            const EntityDescription* owner = nullptr;
            // The entity itself is searched before its descendants, and the first that has the
            // property supplies the column. The owner is kept because columnSql needs the
            // declaring side as well as the property.
            for (const EntityDescription* e : entity->selfAndDescendants())
                if (!p && (p = e->property(*key)))
                    owner = e;
            // A to-many has no single column to select; the in-memory path returns it as a list of
            // ids.
            if (!p || p->isToMany())
                return false;
            col.name = *key;
            col.kind = p->isToOne() ? 2 : 0;
            col.type = p->attribute.type;
            col.destination = p->destination;
            select.append(PersistentStore::columnSql(owner, *p, QStringLiteral("t0")));
            columns.append(col);
            continue;
        }
        const ExpressionDescription& d = std::get<ExpressionDescription>(property);
        col.name = d.name;
        col.resultType = d.resultType;
        const ExpressionPtr& e = d.expression;
        if (!e)
            return false;
        if (e->type() == Expression::Type::EvaluatedObject) {
            col.kind = 1;
            // An object id needs two result columns, the row id and the kind that names its actual
            // entity. The reader must step over both.
            select.append(QStringLiteral("t0.id, t0.kind"));
        } else if (isAggregate(d, entity)) {
            const QString op = e->functionName();
            SqlSchema::Column c;
            if (!schema.columnForKeyPath(QStringLiteral("t0"), e->arguments().first()->keyPathValue(), &c))
                return false;
            // TOTAL gives 0.0 over no rows, where SUM would give NULL.
            const QString function = op == QLatin1String("max:")       ? QStringLiteral("MAX")
                                     : op == QLatin1String("min:")     ? QStringLiteral("MIN")
                                     : op == QLatin1String("sum:")     ? QStringLiteral("TOTAL")
                                     : op == QLatin1String("average:") ? QStringLiteral("AVG")
                                                                       : QStringLiteral("COUNT");
            select.append(QStringLiteral("%1(%2)").arg(function, c.sql));
            col.type = c.valueType == QMetaType::QDateTime  ? AttributeType::Date
                       : function == QLatin1String("COUNT") ? AttributeType::Integer
                       : c.valueType == QMetaType::QString  ? AttributeType::String
                       : c.valueType == QMetaType::LongLong && function != QLatin1String("AVG")
                           ? AttributeType::Integer
                           : AttributeType::Double;
            ++aggregates;
        } else if (e->type() == Expression::Type::Function && e->functionName() == QLatin1String("count:") &&
                   e->arguments().size() == 1 &&
                   e->arguments().first()->type() == Expression::Type::Subquery) {
            const ExpressionPtr& sub = e->arguments().first();
            if (sub->collection()->type() != Expression::Type::KeyPath || sub->collection()->collection())
                return false;
            // Each subquery gets its own alias, dq0, dq1 and so on, so that its columns can't be
            // confused with those of t0 or of another subquery.
            const QString inner = QStringLiteral("dq%1").arg(subqueries++);
            QString fromAndWhere, related;
            if (!schema.toManyForKeyPath(QStringLiteral("t0"), sub->collection()->keyPathValue(), inner,
                                         &fromAndWhere, &related))
                return false;
            SqlFragment body;
            // Inside the subquery the alias stands for the element being tested, so conditions on
            // the variable are rewritten as conditions on the object itself.
            const PredicatePtr rebound =
                predicaterewrite::bindVariableToSelf(sub->subpredicate(), sub->variableName());
            // There is no later in-memory step for a subquery's condition, so it has to translate
            // completely or the whole attempt is given up.
            if (!predicateToSql(*rebound, schema, inner, &body))
                return false;
            select.append(QStringLiteral("(SELECT COUNT(*) %1 AND (%2))").arg(fromAndWhere, body.sql));
            bindings += body.bindings;
            col.type = AttributeType::Integer;
        } else {
            return false;
        }
        columns.append(col);
    }
    // An aggregate folds all matches into one row. A per-object column beside it would have no
    // single value to show, so either all columns are aggregates or none is.
    if (aggregates > 0 && aggregates != columns.size())
        return false;
    SqlFragment where;
    bool complete = true;
    schema.translateWhere(request.predicate(), &where, &complete);
    QString order;
    // Dictionary rows can't be filtered or sorted afterwards, because the needed keys may not be
    // among the selected columns. A partly translated predicate or order therefore ends the
    // attempt.
    if (!complete ||
        (!request.sortDescriptors().isEmpty() && !schema.sqlOrder(request.sortDescriptors(), &order)))
        return false;
    QStringList conditions;
    const QString kinds =
        PersistentStore::kindFilter(entity, request.includesSubentities(), QStringLiteral("t0"));
    if (!kinds.isEmpty())
        conditions.append(kinds);
    if (!where.sql.isEmpty())
        conditions.append(where.sql);
    QString sql = QStringLiteral("SELECT %1 FROM %2 t0")
                      .arg(select.join(QStringLiteral(", ")), PersistentStore::quoted(entity->tableName()));
    if (!conditions.isEmpty())
        sql += QStringLiteral(" WHERE ") + conditions.join(QStringLiteral(" AND "));
    if (!order.isEmpty() && aggregates == 0)
        sql += QStringLiteral(" ORDER BY ") + order;
    // Aggregates yield a single row, which an offset would remove, so they get no window. SQLite
    // accepts OFFSET only after LIMIT, and a negative limit means none: offset 20 without a limit
    // becomes "LIMIT -1 OFFSET 20".
    if (aggregates == 0 && (request.fetchLimit() > 0 || request.fetchOffset() > 0))
        sql += QStringLiteral(" LIMIT %1 OFFSET %2")
                   .arg(request.fetchLimit() > 0 ? request.fetchLimit() : -1)
                   .arg(request.fetchOffset());
    // Parameters are bound by position, so those of the subqueries in the select list must come
    // before those of the WHERE clause.
    bindings += where.bindings;
    const ManagedObjectModel* model = store->model();
    return store->selectStored(
        sql, bindings,
        [&](sqlite3_stmt* s) {
            QVariantMap row;
            int i = 0;
            for (const Column& col : std::as_const(columns)) {
                QVariant v;
                if (col.kind == 1) {
                    // A kind the model doesn't know leaves the value invalid and the key out, but
                    // the index still moves on by two so that later columns stay aligned.
                    if (const EntityDescription* e = model->entityForKind(sqlite3_column_int(s, i + 1)))
                        v = QVariant::fromValue(ManagedObjectID(e, sqlite3_column_int64(s, i)));
                    i += 2;
                } else if (col.kind == 2) {
                    // The NULL check is needed because sqlite3_column_int64 returns 0 for NULL,
                    // which would turn an empty relationship into an id of row 0.
                    if (sqlite3_column_type(s, i) != SQLITE_NULL)
                        v = QVariant::fromValue(ManagedObjectID(col.destination, sqlite3_column_int64(s, i)));
                    ++i;
                } else {
                    v = convertResult(store->columnValue(s, i, col.type), col.resultType);
                    ++i;
                }
                // Missing values get no key at all, so readers of a row must expect absent keys.
                // The in-memory path keeps the same rule.
                if (v.isValid())
                    row.insert(col.name, v);
            }
            out->append(row);
        },
        error);
}

QList<QVariantMap> FetchExecutor::dictionaries(const FetchRequest& request, Error* error) {
    const EntityDescription* entity = entityFor(request, error);
    if (!entity)
        return {};
    ManagedObjectContext& c = m_context;
    if (!c.m_parent && !c.hasPendingChangesForRoot(entity->root())) {
        QList<QVariantMap> out;
        // Kept apart from the caller's error so that a failed query can be told from a request SQL
        // can't express. Only the first ends the fetch; the second goes on with objects below.
        Error sqlError;
        if (sqlDictionaries(entity, request, &out, &sqlError))
            return out;
        if (sqlError) {
            setError(error, sqlError);
            return {};
        }
    }
    FetchRequest objectsRequest = request;
    bool aggregate = false;
    for (const FetchRequest::Property& p : request.propertiesToFetch())
        if (const auto* d = std::get_if<ExpressionDescription>(&p))
            aggregate = aggregate || isAggregate(*d, entity);
    if (aggregate) {
        // An aggregate covers all matches, so the window must not thin out its input: with limit
        // 1, "max:" would otherwise see one object only.
        objectsRequest.setFetchLimit(0);
        objectsRequest.setFetchOffset(0);
    }
    const QList<ManagedObject*> objects = this->objects(objectsRequest, error);
    QList<QVariantMap> out;
    if (aggregate) {
        QVariantMap row;
        for (const FetchRequest::Property& p : request.propertiesToFetch()) {
            const auto* d = std::get_if<ExpressionDescription>(&p);
            // Once one property is an aggregate the result is a single row, so properties that
            // need a particular object are left out.
            if (!d || !isAggregate(*d, entity))
                continue;
            QVariantList values;
            const QString key = d->expression->arguments().first()->keyPathValue();
            for (ManagedObject* o : objects) {
                const QVariant v = o->valueForKey(key);
                // Unset values are not collected, so they don't take part in the count, just as
                // COUNT over a column skips NULL.
                if (v.isValid())
                    values.append(v);
            }
            // Over no values a maximum or average is undefined and its key is left out, whereas a
            // count still has an answer and goes to the operator.
            const QVariant v = values.isEmpty() && d->expression->functionName() != QLatin1String("count:")
                                   ? QVariant()
                                   : kvc::collectionOperator(
                                         aggregateOperators().value(d->expression->functionName()), values);
            if (v.isValid())
                row.insert(d->name, convertResult(v, d->resultType));
        }
        out.append(row);
        return out;
    }
    for (ManagedObject* o : objects) {
        QVariantMap row;
        for (const FetchRequest::Property& p : request.propertiesToFetch()) {
            QString name;
            QVariant v;
            if (const QString* key = std::get_if<QString>(&p)) {
                name = *key;
                v = dictionaryValue(kvc::valueForKeyPath(o, *key));
            } else {
                const ExpressionDescription& d = std::get<ExpressionDescription>(p);
                name = d.name;
                // The object's own id is taken directly, without evaluating or converting. Other
                // expressions may produce objects, so dictionaryValue turns those into ids before
                // the requested type is applied.
                v = d.expression->type() == Expression::Type::EvaluatedObject
                        ? QVariant::fromValue(o->objectID())
                        : convertResult(dictionaryValue(d.expression->evaluate(kvc::wrap(o))), d.resultType);
            }
            if (v.isValid())
                row.insert(name, v);
        }
        out.append(row);
    }
    return out;
}
