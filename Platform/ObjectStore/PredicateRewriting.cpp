#include "PredicateRewriting.h"

#include "ManagedObjectContext.h"

namespace predicaterewrite {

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

QVariant rebindValue(const QVariant& v, ManagedObjectContext* context, bool* changed) {
    if (auto* o = dynamic_cast<ManagedObject*>(kvc::object(v))) {
        if (o->managedObjectContext() == context)
            return v;
        *changed = true;
        return kvc::wrap(context->objectWithID(o->objectID()));
    }
    if (v.typeId() == QMetaType::QVariantList) {
        QVariantList list = v.toList();
        bool any = false;
        for (QVariant& element : list)
            element = rebindValue(element, context, &any);
        if (any) {
            *changed = true;
            return list;
        }
    }
    return v;
}

QVariant bindRegisteredID(const QVariant& v, const ManagedObjectContext& context, bool* changed) {
    if (v.typeId() == qMetaTypeId<ManagedObjectID>()) {
        ManagedObject* o = context.objectRegisteredForID(v.value<ManagedObjectID>());
        if (!o)
            return v;
        *changed = true;
        return kvc::wrap(o);
    }
    if (v.typeId() == QMetaType::QVariantList) {
        QVariantList list = v.toList();
        bool any = false;
        for (QVariant& element : list)
            element = bindRegisteredID(element, context, &any);
        if (any) {
            *changed = true;
            return list;
        }
    }
    return v;
}

} // namespace

PredicatePtr rebindObjects(const PredicatePtr& predicate, ManagedObjectContext* context) {
    return mapExpressions(predicate, [context](const ExpressionPtr& e) {
        if (e->type() != Expression::Type::Constant)
            return e;
        bool changed = false;
        const QVariant v = rebindValue(e->constantValue(), context, &changed);
        return changed ? Expression::constant(v) : e;
    });
}

PredicatePtr bindRegisteredObjectIDs(const PredicatePtr& predicate, const ManagedObjectContext& context) {
    return mapExpressions(predicate, [&context](const ExpressionPtr& e) {
        if (e->type() != Expression::Type::Constant)
            return e;
        bool changed = false;
        const QVariant v = bindRegisteredID(e->constantValue(), context, &changed);
        return changed ? Expression::constant(v) : e;
    });
}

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
