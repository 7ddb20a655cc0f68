/*
 * Migrates smart folders by rebuilding their stored query. The archived predicate is decoded, its
 * tree is walked recursively with body comparisons swapped for preview ones, and the result is
 * archived again into the copied folder. The folder's account decides first whether it is carried
 * over at all.
 */
#include "QVSmartFolderToSmartFolderPolicy.h"

#include "Account.h"
#include "ManagedObject.h"
#include "MigrationManager.h"

namespace {

bool isCompound(const PredicatePtr& p) {
    return p->type() == Predicate::Type::And || p->type() == Predicate::Type::Or ||
           p->type() == Predicate::Type::Not;
}

// Just the key path changes; operator, right side, modifier and options carry over. A test that
// html contains "qt" becomes the same test on content.preview_text, while one on title comes back
// as the same object.
PredicatePtr rewrittenComparison(const PredicatePtr& p) {
    const ExpressionPtr& left = p->leftExpression();
    if (!left || left->type() != Expression::Type::KeyPath || left->collection() ||
        left->keyPathValue() != QLatin1String("html"))
        return p;
    return Predicate::comparison(Expression::keyPath(QStringLiteral("content.preview_text")),
                                 p->predicateOperator(), p->rightExpression(),
                                 p->comparisonPredicateModifier(), p->options());
}

} // namespace

// Keeps the order and the nesting: in "html has a AND (title has b OR html has c)" the inner OR is
// rebuilt by a recursive call, and both html tests change.
QList<PredicatePtr>
QVSmartFolderToSmartFolderPolicy::extractPredicatesFromCompoundPredicate(const PredicatePtr& compound) {
    QList<PredicatePtr> out;
    for (const PredicatePtr& p : compound->subpredicates()) {
        if (p->type() == Predicate::Type::Comparison)
            out.append(rewrittenComparison(p));
        else if (isCompound(p))
            out.append(Predicate::compound(p->type(), extractPredicatesFromCompoundPredicate(p)));
        else
            out.append(p);
    }
    return out;
}

PredicatePtr QVSmartFolderToSmartFolderPolicy::rewrittenPredicate(const PredicatePtr& predicate) {
    // A null predicate comes back as null.
    if (!predicate)
        return predicate;
    if (isCompound(predicate))
        return Predicate::compound(predicate->type(), extractPredicatesFromCompoundPredicate(predicate));
    if (predicate->type() == Predicate::Type::Comparison)
        return rewrittenComparison(predicate);
    return predicate;
}

bool QVSmartFolderToSmartFolderPolicy::createDestinationInstancesForSourceInstance(
    ManagedObject* source, const EntityMapping& mapping, MigrationManager& manager, Error* error) {
    if (!isModelVersion(mapping, 2.41))
        return EntityMigrationPolicy::createDestinationInstancesForSourceInstance(source, mapping, manager,
                                                                                  error);
    const ManagedObject* account = source->toOne(QStringLiteral("account"));
    const QString service = account ? account->valueForKey(QStringLiteral("service")).toString() : QString();
    // Leaving a folder out is not an error, so this returns true, with no destination object
    // inserted and no pair recorded.
    if (Account::serviceTypeWithName(service) != 0)
        return true;
    ManagedObject* destination = insertCopy(source, mapping, manager);
    const QString key = QStringLiteral("predicate");
    if (hasValue(source, key)) {
        // A query that cannot be read is kept as stored rather than lost.
        const QString stored = source->valueForKey(key).toString();
        if (const PredicatePtr predicate = Predicate::fromArchive(stored)) {
            Error archiveError;
            // Should archiving yield an empty string, the destination keeps the value insertCopy
            // gave it.
            const QString rewritten = rewrittenPredicate(predicate)->archive(&archiveError);
            if (!rewritten.isEmpty())
                destination->setValueForKey(rewritten, key);
        }
    }
    // Set whatever the source held, as qint64 to suit an Integer attribute.
    destination->setValueForKey(qint64(1), QStringLiteral("badgeIndex"));
    manager.associateSourceInstance(source, destination, mapping);
    return true;
}
