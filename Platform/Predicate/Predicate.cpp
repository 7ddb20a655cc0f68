/*
 * Builds, compares, rewrites and evaluates predicate trees. Factory functions hand out shared
 * nodes that the code here doesn't change afterwards, so trees can share parts, and substitution
 * builds new nodes instead of editing. Evaluating a predicate evaluates both sides of its
 * comparisons against an object and a map of variables and passes the values to compareValues(); a
 * subquery leads from an expression back into a predicate. Unsuitable values raise no error:
 * functions give null for them, and orderings and text tests give false.
 */
#include "Predicate.h"

#include "Clock.h"

#include "PredicateParser.h"
#include "PredicateValue.h"
#include "TextFolding.h"
#include "ValueIndex.h"

#include <cmath>

using predicatevalue::Kind;

// ---- Construction ----

ExpressionPtr Expression::constant(const QVariant& value) {
    // A string list becomes a variant list, so later code meets one list type. A list also gets
    // its ValueIndex here, once per constant, so that Predicate::evaluate() can ask the index for
    // every object tested instead of walking the list.
    auto* e = new Expression;
    e->m_type = Type::Constant;
    e->m_constant = value.metaType().id() == QMetaType::QStringList ? QVariant(value.toList()) : value;
    if (predicatevalue::kindOf(e->m_constant) == Kind::List)
        e->m_index.reset(ValueIndex::build(e->m_constant.toList()));
    return ExpressionPtr(e);
}

// With an operand, evaluate() applies the path to the operand's value; with null, to the evaluated
// object.
ExpressionPtr Expression::keyPath(const QString& keyPath, const ExpressionPtr& operand) {
    auto* e = new Expression;
    e->m_type = Type::KeyPath;
    e->m_name = keyPath;
    e->m_collection = operand;
    return ExpressionPtr(e);
}

ExpressionPtr Expression::variable(const QString& name) {
    auto* e = new Expression;
    e->m_type = Type::Variable;
    e->m_name = name;
    return ExpressionPtr(e);
}

ExpressionPtr Expression::evaluatedObject() {
    auto* e = new Expression;
    e->m_type = Type::EvaluatedObject;
    return ExpressionPtr(e);
}

ExpressionPtr Expression::function(const QString& name, const QList<ExpressionPtr>& arguments) {
    auto* e = new Expression;
    e->m_type = Type::Function;
    e->m_name = name;
    e->m_arguments = arguments;
    return ExpressionPtr(e);
}

ExpressionPtr Expression::aggregate(const QList<ExpressionPtr>& elements) {
    auto* e = new Expression;
    e->m_type = Type::Aggregate;
    e->m_arguments = elements;
    return ExpressionPtr(e);
}

// The collection and the predicate must not be null, as evaluate() uses both without a check.
ExpressionPtr Expression::subquery(const ExpressionPtr& collection, const QString& variable,
                                   const PredicatePtr& predicate) {
    auto* e = new Expression;
    e->m_type = Type::Subquery;
    e->m_collection = collection;
    e->m_name = variable;
    e->m_predicate = predicate;
    return ExpressionPtr(e);
}

PredicatePtr Predicate::truePredicate() {
    // Built on the first call and shared from then on; C++ makes the initialisation of a local
    // static thread-safe.
    static const PredicatePtr p = [] {
        auto* q = new Predicate;
        q->m_type = Type::True;
        return PredicatePtr(q);
    }();
    return p;
}

PredicatePtr Predicate::falsePredicate() {
    static const PredicatePtr p = [] {
        auto* q = new Predicate;
        q->m_type = Type::False;
        return PredicatePtr(q);
    }();
    return p;
}

PredicatePtr Predicate::comparison(const ExpressionPtr& left, Operator op, const ExpressionPtr& right,
                                   Modifier modifier, int options) {
    auto* p = new Predicate;
    p->m_type = Type::Comparison;
    // A missing side becomes a null constant, because evaluate() dereferences both sides.
    p->m_left = left ? left : Expression::constant(QVariant());
    p->m_right = right ? right : Expression::constant(QVariant());
    p->m_operator = op;
    p->m_modifier = modifier;
    // Other bits are dropped, since operator== compares the options as a whole and evaluate() uses
    // the index only when they are 0.
    p->m_options = options & (CaseInsensitive | DiacriticInsensitive);
    return PredicatePtr(p);
}

// Not over [A, B] is stored as Not over [And over [A, B]], so evaluate() need only look at the
// first operand. An empty list becomes Not of an empty And, which is false. The inner call has
// type And and so doesn't wrap again.
PredicatePtr Predicate::compound(Type type, const QList<PredicatePtr>& subpredicates) {
    Q_ASSERT(type == Type::And || type == Type::Or || type == Type::Not);
    auto* p = new Predicate;
    p->m_type = type;
    p->m_subpredicates = subpredicates;
    // NOT takes one operand; several are read as their conjunction.
    if (type == Type::Not && subpredicates.size() != 1)
        p->m_subpredicates = {compound(Type::And, subpredicates)};
    return PredicatePtr(p);
}

PredicatePtr Predicate::parse(const QString& format, const QVariantList& arguments, Error* error) {
    return PredicateParser(format, arguments).parse(error);
}

// ---- Equality ----

static bool sameExpression(const ExpressionPtr& a, const ExpressionPtr& b) {
    // Two absent expressions are equal, which key paths without an operand rely on.
    if (!a || !b)
        return !a && !b;
    return *a == *b;
}

// An aggregate of constants and a constant list are the same value.
static bool constantElements(const Expression& e, QVariantList* values) {
    // `values` counts only when the result is true: an aggregate such as {1, $x} fails at $x and
    // leaves the 1 in it.
    if (e.type() == Expression::Type::Constant) {
        if (predicatevalue::kindOf(e.constantValue()) != Kind::List)
            return false;
        *values = e.constantValue().toList();
        return true;
    }
    if (e.type() != Expression::Type::Aggregate)
        return false;
    values->clear();
    for (const ExpressionPtr& element : e.arguments()) {
        if (element->type() != Expression::Type::Constant)
            return false;
        values->append(element->constantValue());
    }
    return true;
}

// Integers, booleans and doubles behave differently (arithmetic, printing): the same value of two
// of them is not the same constant.
static bool sameNumber(const QVariant& a, const QVariant& b) {
    const bool boolA = a.metaType().id() == QMetaType::Bool, boolB = b.metaType().id() == QMetaType::Bool;
    // A boolean equals only a boolean, so true and 1 are different constants even though they may
    // compare equal when evaluated.
    if (boolA || boolB)
        return boolA && boolB && a.toBool() == b.toBool();
    const std::optional<qint64> x = predicatevalue::integerValue(a), y = predicatevalue::integerValue(b);
    // Once one side is an integer the other must be too, which also compares large values exactly:
    // as doubles, 9007199254740992 and 9007199254740993 would be the same.
    if (x || y)
        return x && y && *x == *y;
    const double dx = a.toDouble(), dy = b.toDouble();
    // NaN doesn't equal itself under ==; without the second test a predicate holding NaN would
    // differ from its own copy.
    return dx == dy || (std::isnan(dx) && std::isnan(dy));
}

// Lists go element by element through this function, not through predicatevalue::equals(), so the
// strict rule of sameNumber() holds in nested lists as well. Order counts.
static bool sameConstant(const QVariant& a, const QVariant& b) {
    const Kind ka = predicatevalue::kindOf(a);
    if (ka != predicatevalue::kindOf(b))
        return false;
    if (ka == Kind::Number)
        return sameNumber(a, b);
    if (ka == Kind::List) {
        const QVariantList x = a.toList(), y = b.toList();
        if (x.size() != y.size())
            return false;
        for (qsizetype i = 0; i < x.size(); ++i)
            if (!sameConstant(x.at(i), y.at(i)))
                return false;
        return true;
    }
    return predicatevalue::equals(a, b);
}

bool Expression::operator==(const Expression& other) const {
    // Comes before the type check because the aggregate {1, 2} and a constant list of 1 and 2 are
    // equal although their node types differ. Single constants fail this test and are compared in
    // the switch.
    QVariantList mine, theirs;
    if (constantElements(*this, &mine) && constantElements(other, &theirs))
        return sameConstant(QVariant(mine), QVariant(theirs));
    if (m_type != other.m_type)
        return false;
    switch (m_type) {
    case Type::Constant:
        return sameConstant(m_constant, other.m_constant);
    case Type::KeyPath:
    case Type::Variable:
        return m_name == other.m_name && sameExpression(m_collection, other.m_collection);
    case Type::EvaluatedObject:
        return true;
    case Type::Function:
    case Type::Aggregate:
        // An aggregate has no name, so for it the names are both empty and the elements decide.
        if (m_name != other.m_name || m_arguments.size() != other.m_arguments.size())
            return false;
        for (qsizetype i = 0; i < m_arguments.size(); ++i)
            if (!sameExpression(m_arguments.at(i), other.m_arguments.at(i)))
                return false;
        return true;
    case Type::Subquery:
        return m_name == other.m_name && sameExpression(m_collection, other.m_collection) && m_predicate &&
               other.m_predicate && *m_predicate == *other.m_predicate;
    }
    return false;
}

// Compares structure, not meaning: operands are matched by position, so A AND B differs from B AND
// A, and differing options make two comparisons unequal.
bool Predicate::operator==(const Predicate& other) const {
    if (m_type != other.m_type)
        return false;
    switch (m_type) {
    case Type::True:
    case Type::False:
        return true;
    case Type::Comparison:
        return m_operator == other.m_operator && m_modifier == other.m_modifier &&
               m_options == other.m_options && sameExpression(m_left, other.m_left) &&
               sameExpression(m_right, other.m_right);
    case Type::And:
    case Type::Or:
    case Type::Not:
        if (m_subpredicates.size() != other.m_subpredicates.size())
            return false;
        for (qsizetype i = 0; i < m_subpredicates.size(); ++i)
            if (!(*m_subpredicates.at(i) == *other.m_subpredicates.at(i)))
                return false;
        return true;
    }
    return false;
}

// ---- Substitution ----

static PredicatePtr substitute(const PredicatePtr& p, const QVariantMap& variables);

// Returns the same node where nothing can be replaced and a new one otherwise; the tree passed in
// is left as it was, as other predicates may share it.
static ExpressionPtr substitute(const ExpressionPtr& e, const QVariantMap& variables) {
    if (!e)
        return e;
    using T = Expression::Type;
    switch (e->type()) {
    case T::Variable:
        // A name mapped to null is replaced by a null constant. An absent name keeps its variable,
        // which a later substitution or the variables given to evaluate() can still fill.
        return variables.contains(e->variableName())
                   ? Expression::constant(variables.value(e->variableName()))
                   : e;
    case T::KeyPath:
        // Without an operand the path starts at the evaluated object, so it contains no variable
        // to replace.
        if (!e->collection())
            return e;
        return Expression::keyPath(e->keyPathValue(), substitute(e->collection(), variables));
    case T::Function:
    case T::Aggregate: {
        QList<ExpressionPtr> args;
        for (const ExpressionPtr& a : e->arguments())
            args.append(substitute(a, variables));
        return e->type() == T::Function ? Expression::function(e->functionName(), args)
                                        : Expression::aggregate(args);
    }
    case T::Subquery: {
        // The iteration variable is bound by the subquery itself.
        QVariantMap inner = variables;
        // With values for both x and n, SUBQUERY(items, $x, $x.size > $n) gets only $n replaced
        // inside; replacing $x would compare one fixed value for all elements. The collection is
        // evaluated outside that binding and so gets the full map.
        inner.remove(e->variableName());
        return Expression::subquery(substitute(e->collection(), variables), e->variableName(),
                                    substitute(e->subpredicate(), inner));
    }
    default:
        return e;
    }
}

static PredicatePtr substitute(const PredicatePtr& p, const QVariantMap& variables) {
    switch (p->type()) {
    case Predicate::Type::Comparison:
        return Predicate::comparison(substitute(p->leftExpression(), variables), p->predicateOperator(),
                                     substitute(p->rightExpression(), variables),
                                     p->comparisonPredicateModifier(), p->options());
    case Predicate::Type::And:
    case Predicate::Type::Or:
    case Predicate::Type::Not: {
        QList<PredicatePtr> subs;
        for (const PredicatePtr& s : p->subpredicates())
            subs.append(substitute(s, variables));
        // A stored Not already has exactly one operand, so compound() adds no further And.
        return Predicate::compound(p->type(), subs);
    }
    default:
        return p;
    }
}

PredicatePtr Predicate::withSubstitutionVariables(const QVariantMap& variables) const {
    // The helper takes a shared pointer, which a const member has no owner to give, so it works on
    // a copy of this node; the children are shared, not copied.
    return substitute(PredicatePtr(new Predicate(*this)), variables);
}

// ---- Evaluation ----

static bool isNumber(const QVariant& v) {
    return predicatevalue::kindOf(v) == Kind::Number;
}

// Integers stay integers while the result fits; one that would overflow is computed as a double.
static QVariant arithmetic(const QString& name, const QVariant& a, const QVariant& b) {
    if (!isNumber(a) || !isNumber(b))
        return QVariant();
    const std::optional<qint64> x = predicatevalue::integerValue(a), y = predicatevalue::integerValue(b);
    const double dx = a.toDouble(), dy = b.toDouble();
    qint64 result = 0;
    // The builtin returns true on overflow, which selects the double: 2 + 3 gives the integer 5,
    // while 9223372036854775807 + 1 gives about 9.22e18. If either side is not an integer,
    // `result` is never computed.
    if (name == QLatin1String("add:to:"))
        return x && y && !__builtin_add_overflow(*x, *y, &result) ? QVariant(result) : QVariant(dx + dy);
    if (name == QLatin1String("from:subtract:"))
        return x && y && !__builtin_sub_overflow(*x, *y, &result) ? QVariant(result) : QVariant(dx - dy);
    if (name == QLatin1String("multiply:by:"))
        return x && y && !__builtin_mul_overflow(*x, *y, &result) ? QVariant(result) : QVariant(dx * dy);
    // Division always works in doubles, so 7 by 2 gives 3.5 and 6 by 2 gives 3.0, not an integer.
    // A zero divisor gives null instead of infinity.
    if (name == QLatin1String("divide:by:"))
        return dy == 0 ? QVariant() : QVariant(dx / dy);
    return QVariant();
}

// Gives null for an unknown type name and for a value that cannot be converted, such as a date
// cast to NSString.
static QVariant cast(const QVariant& value, const QString& type) {
    const Kind kind = predicatevalue::kindOf(value);
    if (type == QLatin1String("NSDate")) {
        if (kind == Kind::Number) {
            const QDateTime d = predicatevalue::dateFromReferenceSeconds(value.toDouble());
            return d.isValid() ? QVariant(d) : QVariant();
        }
        if (kind == Kind::Date)
            return value;
        if (kind == Kind::String) {
            const QDateTime d = QDateTime::fromString(value.toString(), Qt::ISODateWithMs);
            // Text with an offset is brought to UTC; the moment it names stays the same.
            return d.isValid() ? QVariant(d.toUTC()) : QVariant();
        }
        return QVariant();
    }
    if (type == QLatin1String("NSNumber")) {
        if (kind == Kind::Date)
            return predicatevalue::referenceSeconds(value.toDateTime());
        if (kind == Kind::Number)
            return value;
        if (kind == Kind::String) {
            bool ok = false;
            // Integer first, so that large whole numbers keep all their digits: " 42 " gives the
            // integer 42, "4.5" fails here and gives the double 4.5 below, "abc" fails both and
            // gives null.
            const qint64 i = value.toString().trimmed().toLongLong(&ok);
            if (ok)
                return i;
            const double d = value.toString().trimmed().toDouble(&ok);
            return ok ? QVariant(d) : QVariant();
        }
        return QVariant();
    }
    if (type == QLatin1String("NSString")) {
        if (kind == Kind::String || kind == Kind::Number)
            return value.toString();
        return QVariant();
    }
    return QVariant();
}

QVariant Expression::evaluate(const QVariant& object, const QVariantMap& variables) const {
    switch (m_type) {
    case Type::Constant:
        return m_constant;
    case Type::KeyPath:
        return kvc::valueForKeyPath(m_collection ? m_collection->evaluate(object, variables) : object,
                                    m_name);
    case Type::Variable:
        // A variable without a value evaluates to null.
        return variables.value(m_name);
    case Type::EvaluatedObject:
        return object;
    case Type::Aggregate: {
        QVariantList values;
        for (const ExpressionPtr& e : m_arguments)
            values.append(e->evaluate(object, variables));
        return values;
    }
    case Type::Subquery: {
        QVariantList matched;
        // One map serves all elements, each insert replacing the last. The element is both the
        // variable's value and the evaluated object, so the inner predicate can reach it as
        // $x.size or plain size. An outer variable of the same name is hidden inside.
        QVariantMap inner = variables;
        for (const QVariant& element : predicatevalue::elements(m_collection->evaluate(object, variables))) {
            inner.insert(m_name, element);
            if (m_predicate->evaluate(element, inner))
                matched.append(element);
        }
        return matched;
    }
    case Type::Function:
        break;
    }
    // Only functions get this far. Arguments are evaluated before the name is looked at, so a
    // function cannot skip one of them.
    QVariantList args;
    for (const ExpressionPtr& e : m_arguments)
        args.append(e->evaluate(object, variables));
    if (m_name == QLatin1String("now"))
        return Clock::now();
    // Has to precede the test for two arguments below, which would send a cast to arithmetic() and
    // get null.
    if (m_name == QLatin1String("castObject:toType:") && args.size() == 2)
        return cast(args.at(0), args.at(1).toString());
    if (args.size() == 2)
        return arithmetic(m_name, args.at(0), args.at(1));
    // Functions of one argument are run as the matching key-value collection operator, so sum:
    // over a list and the path operator @sum share one implementation. Other names fall through to
    // null.
    if (args.size() == 1) {
        static const QHash<QString, QString> operators = {
            {QStringLiteral("count:"), QStringLiteral("@count")},
            {QStringLiteral("sum:"), QStringLiteral("@sum")},
            {QStringLiteral("max:"), QStringLiteral("@max")},
            {QStringLiteral("min:"), QStringLiteral("@min")},
            {QStringLiteral("average:"), QStringLiteral("@avg")}};
        const auto op = operators.constFind(m_name);
        if (op != operators.constEnd())
            return kvc::collectionOperator(*op, predicatevalue::elements(args.at(0)));
    }
    return QVariant();
}

static bool isString(const QVariant& v) {
    return predicatevalue::kindOf(v) == Kind::String;
}

static bool compareValues(const QVariant& left, Predicate::Operator op, const QVariant& right, int options) {
    using O = Predicate::Operator;
    namespace pv = predicatevalue;
    // Applies the options to both operands of a text test, so the pv functions can compare
    // plainly.
    const auto fold = [options](const QVariant& v) { return textfold::fold(v.toString(), options); };
    switch (op) {
    case O::EqualTo:
        return pv::equals(left, right, options);
    case O::NotEqualTo:
        return !pv::equals(left, right, options);
    case O::LessThan:
    case O::LessThanOrEqualTo:
    case O::GreaterThan:
    case O::GreaterThanOrEqualTo: {
        const std::optional<int> c = pv::compare(left, right, options);
        // Values without an order between them make all four tests false, so `a < b` and `a >= b`
        // can both be false, and NOT (a < b) is then true.
        if (!c)
            return false;
        return op == O::LessThan            ? *c < 0
               : op == O::LessThanOrEqualTo ? *c <= 0
               : op == O::GreaterThan       ? *c > 0
                                            : *c >= 0;
    }
    case O::Matches:
        // Only diacritics are folded here; case goes to the matcher as a flag, because
        // lower-casing a pattern would turn \D into \d and change its meaning.
        return isString(left) && isString(right) &&
               pv::matches(textfold::fold(left.toString(), options & Predicate::DiacriticInsensitive),
                           textfold::fold(right.toString(), options & Predicate::DiacriticInsensitive),
                           options & Predicate::CaseInsensitive);
    case O::Like:
        return isString(left) && isString(right) && pv::like(fold(left), fold(right));
    case O::BeginsWith:
        return isString(left) && isString(right) && pv::beginsWith(fold(left), fold(right));
    case O::EndsWith:
        return isString(left) && isString(right) && pv::endsWith(fold(left), fold(right));
    case O::Contains:
        // For a list, CONTAINS asks whether one element equals the right side under the options;
        // otherwise both sides must be strings and it looks for a substring.
        if (pv::kindOf(left) == Kind::List) {
            for (const QVariant& element : left.toList())
                if (pv::equals(element, right, options))
                    return true;
            return false;
        }
        return isString(left) && isString(right) && pv::contains(fold(left), fold(right));
    case O::In:
        // IN is CONTAINS with the sides swapped: 'ell' IN 'hello' becomes 'hello' CONTAINS 'ell',
        // and a value IN a list looks through the list.
        return compareValues(right, O::Contains, left, options);
    case O::Between: {
        // Anything but a list of exactly two gives false. Both ends are included: 5 in {1, 5}
        // compares above 1 and equal to 5, so it is true. Bounds are not reordered: 3 in {5, 1} is
        // below the first bound and gives false.
        const QVariantList bounds = pv::kindOf(right) == Kind::List ? right.toList() : QVariantList();
        if (bounds.size() != 2)
            return false;
        const std::optional<int> low = pv::compare(left, bounds.at(0), options);
        const std::optional<int> high = pv::compare(left, bounds.at(1), options);
        return low && high && *low >= 0 && *high <= 0;
    }
    }
    return false;
}

bool Predicate::evaluate(const QVariant& object, const QVariantMap& variables) const {
    switch (m_type) {
    case Type::True:
        return true;
    case Type::False:
        return false;
    case Type::And:
        // Stops at the first false operand; with no operands the result is true, which compound()
        // relies on for an empty Not.
        for (const PredicatePtr& p : m_subpredicates)
            if (!p->evaluate(object, variables))
                return false;
        return true;
    case Type::Or:
        // Stops at the first true operand; with no operands the result is false.
        for (const PredicatePtr& p : m_subpredicates)
            if (p->evaluate(object, variables))
                return true;
        return false;
    case Type::Not:
        return !m_subpredicates.value(0, truePredicate())->evaluate(object, variables);
    case Type::Comparison:
        break;
    }
    const QVariant left = m_left->evaluate(object, variables);
    // The index takes no options, so case or diacritic insensitive tests go through
    // compareValues(). It is also null when the right side is not a constant list, and then the
    // ordinary path is used.
    const ValueIndex* index = m_operator == Operator::In && !m_options ? m_right->m_index.data() : nullptr;
    // With an index the right side isn't evaluated, which saves copying the list's variant for
    // each object; `right` then stays null and unused.
    const QVariant right = index ? QVariant() : m_right->evaluate(object, variables);
    const auto test = [&](const QVariant& value) {
        return index ? index->contains(value) : compareValues(value, m_operator, right, m_options);
    };
    if (m_modifier == Modifier::Direct)
        return test(left);
    // Any modifier other than Direct and Any works as ALL from here on.
    const bool any = m_modifier == Modifier::Any;
    // One loop serves both, leaving at the element that settles the answer. For values 1 and 5
    // tested against > 3, ANY passes over 1 and returns true at 5, while ALL returns false at 1.
    for (const QVariant& element : predicatevalue::elements(left))
        if (test(element) == any)
            return any;
    // No element settled it: ANY found no match and gives false, ALL found no exception and gives
    // true. An empty collection therefore fails ANY and satisfies ALL.
    return !any;
}
