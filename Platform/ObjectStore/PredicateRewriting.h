#pragma once

#include "Predicate.h"

#include <functional>

class ManagedObjectContext;

// Predicate trees rebuilt for the store's own use.
namespace predicaterewrite {

// Rebuilds a predicate with every expression passed through `map` (children first, so map sees
// the rebuilt operands); parts that do not change are shared.
using ExpressionMap = std::function<ExpressionPtr(const ExpressionPtr&)>;
PredicatePtr mapExpressions(const PredicatePtr& predicate, const ExpressionMap& map);
ExpressionPtr mapExpression(const ExpressionPtr& expression, const ExpressionMap& map);

// Object constants made to name the objects of `context` with the same ids, so a parent context
// evaluates a child's predicate against its own objects.
PredicatePtr rebindObjects(const PredicatePtr& predicate, ManagedObjectContext* context);

// Object id constants replaced by the objects `context` has registered under them, for evaluating in
// memory against that context's objects; ids of objects it does not hold stay, matching none of them.
PredicatePtr bindRegisteredObjectIDs(const PredicatePtr& predicate, const ManagedObjectContext& context);

// The body of SUBQUERY(collection, $variable, body) as a predicate over the related object itself.
PredicatePtr bindVariableToSelf(const PredicatePtr& body, const QString& variable);

} // namespace predicaterewrite
