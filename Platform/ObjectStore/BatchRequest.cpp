/*
 * Collects the rows of a batch and answers questions about its result and about stored rows.
 * insert() checks names against the entity and encodes texts ahead of the write, noting a bad id
 * or name in m_fault. The BatchReader functions here are fallbacks built on the virtual fetch()
 * and related(): the row-by-row reads all go through fetchEach(), and a reader with a faster way
 * can override them.
 */
#include "BatchRequest.h"

#include "ManagedObjectContext.h"
#include "PersistentStore.h"
#include "PersistentStoreCoordinator.h"

#include <algorithm>

// The order of the tests matters: reread wins even when the row's new values are known, and a
// relinked row is settled before the written lists are searched. An id found nowhere must be read.
bool BatchResult::needsRow(const ManagedObjectID& id) const {
    if (reread.contains(id))
        return true;
    if (relinked.contains(id))
        return false;
    return std::none_of(written.cbegin(), written.cend(), [&](const Written& w) { return w.contains(id); });
}

bool BatchResult::Written::contains(const ManagedObjectID& id) const {
    // A list holds rows of one hierarchy, so its first id speaks for all. Without this test, row 7
    // of another hierarchy would match row 7 here, as the search below compares row ids alone.
    if (ids.isEmpty() || id.isNull() || id.entity()->root() != ids.constFirst().entity()->root())
        return false;
    // Relies on the ascending order. lower_bound stops at the first row id not below the wanted
    // one, so equality is still to be checked: in 3, 5, 9 a search for 6 stops at 9, and the
    // answer is false.
    const auto at = std::lower_bound(ids.cbegin(), ids.cend(), id.rowId(),
                                     [](const ManagedObjectID& a, qint64 row) { return a.rowId() < row; });
    return at != ids.cend() && at->rowId() == id.rowId();
}

ManagedObjectID BatchRequest::newObjectID(ManagedObjectContext* context, const QString& entityName) {
    // A null at one step carries through to the next, so a missing context, coordinator, store or
    // entity ends in the same warning and a null id, which insert() records as a fault.
    PersistentStoreCoordinator* coordinator = context ? context->persistentStoreCoordinator() : nullptr;
    PersistentStore* store = coordinator ? coordinator->firstStore() : nullptr;
    const EntityDescription* entity = coordinator ? coordinator->managedObjectModel()->entity(entityName) : nullptr;
    if (!store || !entity) {
        qWarning("BatchRequest::newObjectID: no entity \"%s\" in a store", qPrintable(entityName));
        return {};
    }
    // Row ids are drawn for the root entity, so entities of one hierarchy share a numbering.
    return ManagedObjectID(entity, store->newRowId(entity->root()));
}

void BatchRequest::insert(const ManagedObjectID& id, const QVariantMap& values) {
    if (id.isNull()) {
        m_fault = QStringLiteral("A row to insert has no id.");
        return;
    }
    const EntityDescription* entity = id.entity();
    const auto& props = entity->properties();
    Row row{id, PropertyValues(int(props.size())), 0, {}, 0};
    // As a context's insert does: attributes not given get their defaults, so predicates such as
    // "is_archived == NO" match the row.
    for (int i = 0; i < props.size(); ++i) {
        if (props.at(i).isToMany())
            continue;
        // Bit i stands for property i, so an entity can have at most 64 properties, and the cast
        // keeps the shift 64 bits wide. Index 3 sets the value 8. A to-one gets its bit even
        // without a value, and so counts as a written column.
        row.columns |= quint64(1) << i;
        if (!props.at(i).isRelationship)
            row.values.set(i, storedDefaultValue(props.at(i).attribute));
    }
    // Runs after the defaults so that given values replace them; an invalid value given on purpose
    // clears a default.
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        const int i = entity->indexOfProperty(it.key());
        if (i < 0 || props.at(i).isToMany()) {
            qWarning("BatchRequest::insert: %s has no attribute or to-one \"%s\"", qPrintable(entity->name()),
                     qPrintable(it.key()));
            // The loop goes on, so each bad name gets its warning, while m_fault keeps the last.
            m_fault = QStringLiteral("%1 has no attribute or to-one \"%2\".").arg(entity->name(), it.key());
            continue;
        }
        row.values.set(i, it.value());
    }
    // Needs the final values, so it comes after the caller's values are set and before the texts
    // are cleared below.
    row.marks = PersistentStore::derivedTextMarks(entity, row.values, row.columns);
    for (int i = 0; i < props.size(); ++i) {
        const QVariant& value = row.values.at(i);
        if (!(row.columns & (quint64(1) << i)) || (row.marks & (quint64(1) << i)) ||
            !PersistentStore::isStoredAsText(value))
            continue;
        // Entries are added in property order, so the position among the set bits finds a text:
        // with bits 1 and 4 set, encoded[0] belongs to property 1 and encoded[1] to property 4.
        QByteArray& utf8 = row.encoded.emplaceBack();
        // Reads the QString inside the variant without copying it, which is valid only because
        // isStoredAsText() accepted the value first.
        PersistentStore::encodeText(*static_cast<const QString*>(value.constData()), &utf8);
        utf8.squeeze(); // encoding asked for room for the longest form
        row.encodedColumns |= quint64(1) << i;
    }
    // The texts are written from their stored form and the marks alone: a batch of thousands of
    // stories held each text twice over (an article's plain text besides its html, as UTF-16).
    for (int i = 0; i < props.size(); ++i)
        if ((row.encodedColumns | row.marks) & (quint64(1) << i))
            row.values.set(i, QVariant());
    row.values.squeeze();
    m_inserts.append(std::move(row));
}

void BatchRequest::relate(const ManagedObjectID& owner, const QString& relationship,
                          const ManagedObjectID& member) {
    m_pairs.append({owner, relationship, member});
}

void BatchRequest::append(const BatchRequest& other) {
    // This batch's own fault is kept; otherwise the other's comes along, so merging does not lose
    // it.
    if (m_fault.isEmpty())
        m_fault = other.m_fault;
    m_inserts.append(other.m_inserts);
    m_pairs.append(other.m_pairs);
    m_arranged.append(other.m_arranged);
    m_updates.append(other.m_updates);
    m_deletes.append(other.m_deletes);
}

bool BatchRequest::isEmpty() const {
    // A batch that has only a precondition still counts as empty.
    return m_inserts.isEmpty() && m_updates.isEmpty() && m_deletes.isEmpty() && m_pairs.isEmpty() &&
           m_arranged.isEmpty();
}

bool BatchReader::fetchFirstOfEach(const FetchRequest& request, const QString& groupKey,
                                   const QList<ManagedObjectID>& groups, int perGroup, const QStringList& keys,
                                   const RowCallback& row, Error* error, const std::atomic<bool>* stop) {
    for (const ManagedObjectID& group : groups) {
        if (stop && stop->load())
            break;
        // One fetch per group, on a copy of the request whose predicate also demands the group.
        // With 3 groups and perGroup 5, at most 15 rows come out.
        FetchRequest one = request;
        const PredicatePtr ofGroup = Predicate::comparison(Expression::keyPath(groupKey), Predicate::Operator::EqualTo,
                                                           Expression::constant(QVariant::fromValue(group)));
        one.setPredicate(request.predicate() ? Predicate::compound(Predicate::Type::And, {ofGroup, request.predicate()})
                                             : ofGroup);
        one.setFetchLimit(perGroup);
        one.setFetchOffset(0);
        if (!fetchEach(one, keys, row, error, stop))
            return false;
    }
    return true;
}

bool BatchReader::fetchEachWanted(const FetchRequest& request, const QStringList& keys,
                                  const std::function<bool(const ManagedObjectID& id)>& wanted,
                                  const RowCallback& row, Error* error) {
    // For an id that is not wanted the callback returns true, meaning go on to the next row, not
    // stop.
    return fetchEach(
        request, keys,
        [&](const ManagedObjectID& id, const QVariantList& values) { return !wanted(id) || row(id, values); },
        error);
}

bool BatchReader::relatedRowIDs(const QList<ManagedObjectID>& owners, const QString& key,
                                QList<QPair<qint64, qint64>>* out, Error* error) {
    RelatedSets sets;
    if (!related(owners, key, &sets, error))
        return false;
    // Flattens the sets: owner 1 with members 4 and 6 appends {1, 4} and {1, 6}. An owner without
    // members adds nothing, and what out already held stays.
    for (auto it = sets.cbegin(); it != sets.cend(); ++it)
        for (const ManagedObjectID& member : it.value())
            out->append({it.key().rowId(), member.rowId()});
    return true;
}

bool BatchReader::fetchEachMember(const ManagedObjectID&, const QString&, const FetchRequest& request,
                                  const QStringList& keys, const RowCallback& row, Error* error,
                                  const std::atomic<bool>* stop) {
    // Owner and key are not needed here, because the request must already select only that owner's
    // members.
    return fetchEach(request, keys, row, error, stop);
}

bool BatchReader::fetchEach(const FetchRequest& request, const QStringList& keys, const RowCallback& row,
                            Error* error, const std::atomic<bool>* stop) {
    // A local error tells failure from success even when the caller passed null.
    Error failed;
    const QList<QVariantMap> rows = fetch(request, keys, &failed);
    if (failed) {
        if (error)
            *error = failed;
        return false;
    }
    QVariantList values;
    for (const QVariantMap& map : rows) {
        if (stop && stop->load())
            break;
        values.clear();
        // Values are matched to keys by position, so a missing one is filled with an invalid
        // variant: keys a, b, c with b unset give a, invalid, c.
        for (const QString& key : keys)
            values.append(map.value(key));
        if (!row(map.value(QStringLiteral("objectID")).value<ManagedObjectID>(), values))
            break;
    }
    return true;
}
