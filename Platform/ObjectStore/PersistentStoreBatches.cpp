/*
 * Turns predicates into SQL, keeps for each owner a rule on which objects belong to its
 * many-to-many relationship, and runs batches and row reads on the store. queryFor does the
 * translating, and both the pair-led form and the rules are built on it. A rule is worked out
 * once, together with the columns and relationships its predicate reads, then kept in
 * m_membershipRules under m_rulesMutex. The free functions look at the predicate tree alone and
 * touch no store state.
 */
#include "PersistentStore.h"

#include "BatchRequest.h"
#include "BatchWriter.h"
#include "StoreBatchReader.h"
#include "StoreSqlSchema.h"

#include <algorithm>

// Refuses a predicate that translates only in part, since the translated part alone could give
// wrong rows. The outputs are written after that check, so on false *query and the lists are as
// the caller left them. The SQL calls the entity's own row t0, the alias that whereClause and
// fromClause use too.
bool PersistentStore::queryFor(const EntityDescription* entity, const PredicatePtr& predicate,
                               bool includesSubentities, Query* query, Error* error,
                               QList<StoreSqlSchema::RelatedRead>* reads,
                               QList<const EntityDescription::Property*>* ownReads) const {
    StoreSqlSchema schema(m_model);
    schema.setAlias(QStringLiteral("t0"), entity);
    SqlFragment where;
    bool complete = true;
    schema.translateWhere(predicate, &where, &complete);
    if (!complete) {
        // Without objects there is nothing to evaluate the rest on.
        setError(error, storeRefusal(QStringLiteral("The predicate over %1 cannot be evaluated in the store: %2")
                                         .arg(entity->name(), predicate->format())));
        return false;
    }
    query->entity = entity;
    query->includesSubentities = includesSubentities;
    query->where = where.sql;
    query->bindings = where.bindings;
    if (reads)
        *reads = schema.relatedReads();
    if (ownReads)
        *ownReads = schema.ownReads();
    return true;
}

namespace {

// The AND parts of a predicate, nested ANDs opened.
void andParts(const PredicatePtr& predicate, QList<PredicatePtr>* out) {
    // A null predicate and TRUE add nothing, so the list can come out empty: A AND (B AND TRUE)
    // gives A and B, TRUE alone gives none.
    if (predicate && predicate->type() == Predicate::Type::And)
        for (const PredicatePtr& part : predicate->subpredicates())
            andParts(part, out);
    else if (predicate && predicate->type() != Predicate::Type::True)
        out->append(predicate);
}

// Whether the expression may read the evaluated object's relationship `name`: a key path from it
// that starts there, or from SELF, anywhere in the expression. Said when in doubt.
bool mayRead(const ExpressionPtr& e, const QString& name);
bool mayRead(const PredicatePtr& p, const QString& name) {
    if (!p)
        return false;
    if (p->type() == Predicate::Type::Comparison)
        return mayRead(p->leftExpression(), name) || mayRead(p->rightExpression(), name);
    const QList<PredicatePtr>& parts = p->subpredicates();
    return std::any_of(parts.cbegin(), parts.cend(),
                       [&](const PredicatePtr& part) { return mayRead(part, name); });
}
bool mayRead(const ExpressionPtr& e, const QString& name) {
    if (!e)
        return false;
    if (e->type() == Expression::Type::KeyPath) {
        // Only the first key counts: for "folders.title" it is "folders", while "feed.folders"
        // reads the folders of another object.
        const QString first = e->keyPathValue().section(u'.', 0, 0);
        if (first == name || first.compare(QLatin1String("self"), Qt::CaseInsensitive) == 0)
            return true;
    }
    // A read can sit deeper: in the collection, in the condition put on it or in an argument.
    // Names inside that condition are not told apart from the object's own, which errs towards
    // yes.
    const QList<ExpressionPtr>& arguments = e->arguments();
    return mayRead(e->collection(), name) || mayRead(e->subpredicate(), name) ||
           std::any_of(arguments.cbegin(), arguments.cend(),
                       [&](const ExpressionPtr& a) { return mayRead(a, name); });
}
// A key path of the evaluated object through its relationship `name`, with no operator ("@count").
bool isPathThrough(const ExpressionPtr& e, const QString& name) {
    if (!e || e->type() != Expression::Type::KeyPath || e->collection())
        return false;
    const QStringList keys = e->keyPathValue().split(u'.');
    return keys.first() == name &&
           std::none_of(keys.cbegin(), keys.cend(), [](const QString& k) { return k.startsWith(u'@'); });
}
// Whether the predicate reads the to-many `name` only as "any of them matches" ("ANY folders.title
// == ...", "folders CONTAINS ...", "... IN folders"), and never under a NOT: an object that loses
// members of it can then stop matching, never start.
bool readsOnlyAsAny(const PredicatePtr& p, const QString& name) {
    if (!p)
        return true;
    switch (p->type()) {
    case Predicate::Type::True:
    case Predicate::Type::False:
        return true;
    case Predicate::Type::And:
    case Predicate::Type::Or: {
        const QList<PredicatePtr>& parts = p->subpredicates();
        return std::all_of(parts.cbegin(), parts.cend(),
                           [&](const PredicatePtr& part) { return readsOnlyAsAny(part, name); });
    }
    case Predicate::Type::Not:
        // NOT turns the direction round: an object that loses its last matching member would start
        // to match, so a possible read beneath it fails the test.
        return !mayRead(p, name);
    case Predicate::Type::Comparison:
        break;
    }
    const ExpressionPtr& left = p->leftExpression();
    const ExpressionPtr& right = p->rightExpression();
    if (!mayRead(p, name))
        return true;
    // The other side must not read the relationship, or losing a member could also change the
    // value the members are compared with.
    if (p->comparisonPredicateModifier() == Predicate::Modifier::Any)
        return isPathThrough(left, name) && !mayRead(right, name);
    // A test over all members, for one, can start to hold when the member that failed it goes.
    if (p->comparisonPredicateModifier() != Predicate::Modifier::Direct)
        return false;
    // Here the path has to be the relationship itself: "folders CONTAINS x" passes, "folders.title
    // CONTAINS x" does not. IN below is the same test with the sides swapped.
    if (p->predicateOperator() == Predicate::Operator::Contains)
        return isPathThrough(left, name) && left->keyPathValue() == name && !mayRead(right, name);
    if (p->predicateOperator() == Predicate::Operator::In)
        return isPathThrough(right, name) && right->keyPathValue() == name && !mayRead(left, name);
    return false;
}

} // namespace

// Looks for an AND part of the form ANY key == constant over a many-to-many relationship and, at
// the first that fits, makes a query that starts from the join table's rows for that one object
// instead of testing each row of the entity. The remaining parts become the ordinary condition.
// False means that no part fits or that the rest cannot be translated; *query is then untouched.
bool PersistentStore::pairLedQueryFor(const EntityDescription* entity, const PredicatePtr& predicate,
                                      Query* query) const {
    QList<PredicatePtr> parts;
    andParts(predicate, &parts);
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const Predicate& part = *parts.at(i);
        if (part.type() != Predicate::Type::Comparison ||
            part.comparisonPredicateModifier() != Predicate::Modifier::Any ||
            part.predicateOperator() != Predicate::Operator::EqualTo ||
            part.leftExpression()->type() != Expression::Type::KeyPath || part.leftExpression()->collection() ||
            part.rightExpression()->type() != Expression::Type::Constant)
            continue;
        const QString key = part.leftExpression()->keyPathValue();
        if (key.contains(QLatin1Char('.')))
            continue;
        StoreSqlSchema schema(m_model);
        schema.setAlias(QStringLiteral("t0"), entity);
        SqlSchema::Pairs pairs;
        qint64 rowId = 0;
        if (!schema.pairsForKeyPath(QStringLiteral("t0"), key, QStringLiteral("pm"), &pairs) ||
            !schema.objectReference(part.rightExpression()->constantValue(), pairs.relatedRoot, &rowId))
            continue;
        const auto* p = propertyInHierarchy(entity, key);
        if (!p || !p->manyToMany)
            continue;
        QList<PredicatePtr> rest = parts;
        rest.removeAt(i);
        const PredicatePtr others =
            rest.isEmpty() ? Predicate::truePredicate() : Predicate::compound(Predicate::Type::And, rest);
        if (!queryFor(entity, others, true, query, nullptr))
            return false;
        // fromClause puts this table first in a CROSS JOIN, an order SQLite keeps, and leadingOn
        // then finds each object by its id.
        query->leading = quoted(p->joinTable) + QStringLiteral(" pm");
        query->leadingOn = QStringLiteral("t0.id = pm.") + p->joinColumn;
        // The object's own row is looked up once, as the per-row test did.
        QString lead = QStringLiteral("%1 = ? AND EXISTS (SELECT 1 %2)").arg(pairs.member, pairs.relatedRow);
        if (!query->where.isEmpty())
            lead += QStringLiteral(" AND (%1)").arg(query->where);
        query->where = lead;
        // Values bind by position, and the new text stands before the old condition: for row 7 and
        // a condition bound to "x" the list is 7, 7, "x", the first for the pair's member and the
        // second for the EXISTS.
        query->bindings = QVariantList{rowId, rowId} + query->bindings;
        return true;
    }
    return false;
}

bool PersistentStore::setMembershipRule(const ManagedObjectID& owner, const QString& relationship,
                                        const QString& entityName, const PredicatePtr& predicate,
                                        Error* error) {
    const auto* p = owner.isNull() ? nullptr : owner.entity()->property(relationship);
    const EntityDescription* entity = m_model->entity(entityName);
    if (!p || !p->manyToMany || !entity || !entity->isKindOfEntity(p->destination)) {
        setError(error, storeRefusal(QStringLiteral("\"%1\" is no many-to-many relationship of %2 objects.")
                                         .arg(relationship, entityName)));
        return false;
    }
    MembershipRule rule{owner, p, {}, {}, {}, false};
    QList<const EntityDescription::Property*> ownReads;
    if (!queryFor(entity, predicate, true, &rule.members, error, &rule.reads, &ownReads)) {
        // An earlier rule goes as well, or the owner would keep the one made from its former
        // predicate. The call takes m_rulesMutex itself, so it must not move under the lock taken
        // further down.
        removeMembershipRule(owner);
        return false;
    }
    for (const EntityDescription::Property* read : std::as_const(ownReads)) {
        rule.ownColumns.insert(read->column);
        rule.readsDates = rule.readsDates || (!read->isRelationship && read->attribute.type == AttributeType::Date);
        if (read->isRelationship)
            rule.ownRelationships.insert(read->name);
    }
    // A related row is reached through the item's own reference to it.
    for (const StoreSqlSchema::RelatedRead& read : std::as_const(rule.reads)) {
        // For a path such as feed.title, with feed a to-one, the item's feed column is recorded: a
        // change of that reference alone can change the outcome.
        if (read.path.first()->isToOne())
            rule.ownColumns.insert(read.path.first()->column);
        rule.ownRelationships.insert(read.path.first()->name);
    }
    for (const QString& relationship : std::as_const(rule.ownRelationships))
        if (readsOnlyAsAny(predicate, relationship))
            rule.ownRelationshipsReadAsAny.insert(relationship);
    for (const QVariant& binding : std::as_const(rule.members.bindings))
        rule.readsDates = rule.readsDates || binding.metaType().id() == QMetaType::QDateTime;
    QMutexLocker lock(&m_rulesMutex);
    m_membershipRules.insert(owner, rule);
    return true;
}

void PersistentStore::removeMembershipRule(const ManagedObjectID& owner) {
    QMutexLocker lock(&m_rulesMutex);
    m_membershipRules.remove(owner);
}

bool PersistentStore::hasMembershipRule(const ManagedObjectID& owner) const {
    QMutexLocker lock(&m_rulesMutex);
    return m_membershipRules.contains(owner);
}

// False without a rule, and also when the rule's predicate reads the very relationship that
// readSide gives for it.
bool PersistentStore::canArrangeMembers(const ManagedObjectID& owner) const {
    QMutexLocker lock(&m_rulesMutex);
    const auto rule = m_membershipRules.constFind(owner);
    return rule != m_membershipRules.cend() && !rule->ownRelationships.contains(readSide(*rule));
}

QList<PersistentStore::MembershipRule> PersistentStore::membershipRules() const {
    QMutexLocker lock(&m_rulesMutex);
    return m_membershipRules.values();
}

// The batch fills a local result, which is handed over only once the transaction has succeeded: on
// failure *result stays as it was. result may be null.
bool PersistentStore::executeBatch(const BatchRequest& request, BatchResult* result, bool* refused,
                                   Error* error) {
    Connection& c = writer();
    waitForLogWriteBack();
    BatchResult done;
    const bool ok = writeTransaction(
        c, [&](Error* writeError) { return writeBatch(*this, c, request, &done, writeError); }, refused,
        error);
    if (ok && result)
        *result = std::move(done);
    return ok;
}

// The reader wraps a connection lent for the callback, so it must not be kept after it. Away from
// the main thread, in a store with its own writer connection, the whole callback runs in one read
// transaction.
bool PersistentStore::readStoredRows(const std::function<bool(BatchReader&)>& read, Error* error) {
    return withReadConnection(
        [&](Connection& c) {
            StoreBatchReader reader(*this, c);
            return read(reader);
        },
        error);
}
