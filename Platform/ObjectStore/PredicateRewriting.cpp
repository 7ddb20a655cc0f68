/*
 * Rewrites predicate trees by passing their expressions through a callback and rebuilding the
 * nodes whose parts changed. mapExpressions walks the predicates and mapExpression the
 * expressions; they call each other, because a subquery expression holds a predicate of its own.
 * The rewrites at the end are callbacks on that walk: two replace values inside constants by way
 * of mapConstants, and one replaces a variable with the evaluated object. Input nodes are not
 * modified, and an untouched subtree comes back as the same pointer, which is how each level
 * learns whether it must rebuild.
 */
#include "PredicateRewriting.h"

#include "ManagedObjectContext.h"

#include <optional>

namespace predicaterewrite {

// Works from the leaves up: the callback gets a node whose arguments, or collection and body, are
// already mapped, and what it returns is not walked again. A null expression comes back as is, so
// the callback is not handed one.
ExpressionPtr mapExpression(const ExpressionPtr& e, const ExpressionMap& map) {
    if (!e)
        return e;
    using T = Expression::Type;
    ExpressionPtr rebuilt = e;
    switch (e->type()) {
    case T::Function:
    case T::Aggregate: {
        QList<ExpressionPtr> args;
        bool changed = false;
        for (const ExpressionPtr& a : e->arguments()) {
            args.append(mapExpression(a, map));
            changed = changed || args.last() != a;
        }
        if (changed)
            rebuilt = e->type() == T::Function ? Expression::function(e->functionName(), args)
                                               : Expression::aggregate(args);
        break;
    }
    case T::Subquery: {
        const ExpressionPtr collection = mapExpression(e->collection(), map);
        const PredicatePtr body = mapExpressions(e->subpredicate(), map);
        if (collection != e->collection() || body != e->subpredicate())
            rebuilt = Expression::subquery(collection, e->variableName(), body);
        break;
    }
    // Other types reach the callback whole. A key path's collection is not descended into, so a
    // callback that cares about it must look inside the key path itself.
    default:
        break;
    }
    return map(rebuilt);
}

PredicatePtr mapExpressions(const PredicatePtr& p, const ExpressionMap& map) {
    if (!p)
        return p;
    switch (p->type()) {
    case Predicate::Type::Comparison: {
        const ExpressionPtr left = mapExpression(p->leftExpression(), map);
        const ExpressionPtr right = mapExpression(p->rightExpression(), map);
        if (left == p->leftExpression() && right == p->rightExpression())
            return p;
        return Predicate::comparison(left, p->predicateOperator(), right, p->comparisonPredicateModifier(),
                                     p->options());
    }
    case Predicate::Type::And:
    case Predicate::Type::Or:
    case Predicate::Type::Not: {
        QList<PredicatePtr> subs;
        bool changed = false;
        for (const PredicatePtr& s : p->subpredicates()) {
            subs.append(mapExpressions(s, map));
            changed = changed || subs.last() != s;
        }
        return changed ? Predicate::compound(p->type(), subs) : p;
    }
    default:
        return p;
    }
}

namespace {

// A single value's replacement; nothing when it stays.
using ValueMap = std::function<std::optional<QVariant>(const QVariant&)>;

// Offers the whole value to the map first; a replacement is taken as final and its elements are
// not visited. Otherwise a list is mapped element by element, nested lists too: if only a is
// replaced in [a, 5], the result is [a', 5]. The flag is only ever set to true, so the caller must
// start it at false.
QVariant mapValue(const QVariant& v, const ValueMap& map, bool* changed) {
    if (std::optional<QVariant> replaced = map(v)) {
        *changed = true;
        return *replaced;
    }
    if (v.typeId() == QMetaType::QVariantList) {
        QVariantList list = v.toList();
        bool any = false;
        for (QVariant& element : list)
            element = mapValue(element, map, &any);
        if (any) {
            *changed = true;
            return list;
        }
    }
    return v;
}

// The predicate with each constant's values, lists' elements included, passed through `map`.
PredicatePtr mapConstants(const PredicatePtr& predicate, const ValueMap& map) {
    return mapExpressions(predicate, [&map](const ExpressionPtr& e) {
        if (e->type() != Expression::Type::Constant)
            return e;
        bool changed = false;
        const QVariant v = mapValue(e->constantValue(), map, &changed);
        return changed ? Expression::constant(v) : e;
    });
}

} // namespace

PredicatePtr rebindObjects(const PredicatePtr& predicate, ManagedObjectContext* context) {
    return mapConstants(predicate, [context](const QVariant& v) -> std::optional<QVariant> {
        auto* o = dynamic_cast<ManagedObject*>(kvc::object(v));
        // Values that are not managed objects, and objects already in the target context, stay as
        // they are.
        if (!o || o->managedObjectContext() == context)
            return std::nullopt;
        return kvc::wrap(context->objectWithID(o->objectID()));
    });
}

PredicatePtr bindRegisteredObjectIDs(const PredicatePtr& predicate, const ManagedObjectContext& context) {
    return mapConstants(predicate, [&context](const QVariant& v) -> std::optional<QVariant> {
        if (v.typeId() != qMetaTypeId<ManagedObjectID>())
            return std::nullopt;
        ManagedObject* o = context.objectRegisteredForID(v.value<ManagedObjectID>());
        // An ID with no registered object stays an ID in the predicate.
        return o ? std::optional<QVariant>(kvc::wrap(o)) : std::nullopt;
    });
}

// With variable x, a bare x becomes the evaluated object, and the key path name on x becomes the
// plain key path name.
PredicatePtr bindVariableToSelf(const PredicatePtr& body, const QString& variable) {
    return mapExpressions(body, [variable](const ExpressionPtr& e) {
        using T = Expression::Type;
        if (e->type() == T::Variable && e->variableName() == variable)
            return Expression::evaluatedObject();
        if (e->type() == T::KeyPath && e->collection() && e->collection()->type() == T::Variable &&
            e->collection()->variableName() == variable)
            return Expression::keyPath(e->keyPathValue());
        return e;
    });
}

} // namespace predicaterewrite
