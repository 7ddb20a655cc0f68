/*
 * Turns a predicate tree into a SQL condition and the list of values bound to its placeholders.
 * predicate() walks the tree, and each comparison first resolves both sides to an Operand: a value
 * computed up front, a scalar SQL expression or a to-many key path. direct() then picks the route
 * by those forms: quantified() wraps to-many paths in EXISTS, inList() handles constant lists and
 * scalar() writes the remaining tests. Text and bindings travel together in Sql, so placeholders
 * and values stay in step. A form with no SQL equivalent records a message in m_error and returns
 * false up to translate(), which fills its output only on success.
 */
#include "PredicateSqlTranslator.h"

#include "PredicateValue.h"
#include "TextFolding.h"

using Sql = PredicateSqlTranslator::Sql;
using Kind = PredicateSqlTranslator::Kind;
using Operand = PredicateSqlTranslator::Operand;
using O = Predicate::Operator;

namespace {

// Text and bindings are appended in the same order, so the n-th "?" keeps meeting the n-th value.
// A fragment used twice in an expression therefore brings its bindings twice, as it must.
Sql operator+(Sql a, const Sql& b) {
    a.text += b.text;
    a.bindings += b.bindings;
    return a;
}
// A literal adds no binding, so it must not contain a "?" itself.
Sql operator+(Sql a, const char* text) {
    a.text += QLatin1String(text);
    return a;
}
Sql operator+(const char* text, const Sql& b) {
    return Sql{QLatin1String(text), {}} + b;
}
// For text without placeholders, such as what the schema returns; text with a "?" needs an Sql
// built with its values.
Sql raw(const QString& text) {
    return Sql{text, {}};
}
Sql constant(bool value) {
    return raw(value ? QStringLiteral("1") : QStringLiteral("0"));
}

// Never gives Unknown: that kind is left for columns, where it means any kind may turn up and no
// mismatch can be concluded.
Kind kindOfValue(const QVariant& v) {
    switch (predicatevalue::kindOf(v)) {
    case predicatevalue::Kind::Nil:
        return Kind::Nil;
    case predicatevalue::Kind::Number:
        return Kind::Number;
    case predicatevalue::Kind::String:
        return Kind::String;
    case predicatevalue::Kind::Date:
        return Kind::Date;
    case predicatevalue::Kind::Object:
        return Kind::Object;
    case predicatevalue::Kind::List:
        return Kind::List;
    case predicatevalue::Kind::Other:
        break;
    }
    return Kind::Other;
}

Kind kindOfColumn(int metaType) {
    // The id of a type registered by the program is only known at run time, so it cannot be a case
    // label in the switch below.
    if (metaType == qMetaTypeId<KeyValueCoding*>())
        return Kind::Object;
    switch (metaType) {
    case QMetaType::QString:
        return Kind::String;
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Double:
        return Kind::Number;
    case QMetaType::QDateTime:
        return Kind::Date;
    default:
        // An unlisted column type is not an error. Unknown makes scalar() and inList() skip their
        // kind checks and leave the comparison to SQLite.
        return Kind::Unknown;
    }
}

// These operators need text on both sides. scalar() uses this to settle something like a numeric
// column BEGINSWITH "1" as false without asking the database.
bool isStringOperator(O op) {
    return op == O::Matches || op == O::Like || op == O::BeginsWith || op == O::EndsWith || op == O::Contains;
}

// Whether an expression reads nothing from the row, so it can be computed once and bound.
bool isComputable(const Expression& e) {
    using T = Expression::Type;
    switch (e.type()) {
    case T::Constant:
        return true;
    case T::Function:
    case T::Aggregate:
        // One argument that reads the row spoils the whole expression: {1, 2} is computable, {1,
        // age} is not and ends in resolve() as having no SQL form. A function without arguments
        // counts as computable.
        for (const ExpressionPtr& a : e.arguments())
            if (!isComputable(*a))
                return false;
        return true;
    default:
        return false;
    }
}

} // namespace

// Keeps the first message, because the innermost failure is the most precise and callers may
// report again on the way up, as resolvePath() does after relatedRows() fails. The constant false
// lets a caller return the call directly.
bool PredicateSqlTranslator::failWith(const QString& message) {
    if (m_error.isEmpty())
        m_error = message;
    return false;
}

// Values the store knows as rows (its own object ids) count as objects.
Kind PredicateSqlTranslator::valueKind(const QVariant& value) {
    Kind kind = kindOfValue(value);
    qint64 rowId = 0;
    // No hierarchy is known at this point, so the root is left empty, and the row id is dropped
    // because only the yes or no matters. boundValue() looks the id up again with the root of the
    // other side.
    if (kind == Kind::Other && m_schema.objectReference(value, QString(), &rowId))
        kind = Kind::Object;
    return kind;
}

// Counts up before use, so the first alias is pq1. pq0 is never handed out, which leaves it free
// for the probe in resolvePath(). Unique aliases keep nested subqueries from capturing each
// other's columns.
QString PredicateSqlTranslator::nextAlias() {
    return QStringLiteral("pq%1").arg(++m_aliases);
}

// One translator serves one translation, as m_error is never cleared. The caller's alias becomes
// the outermost scope, with no variables bound yet.
bool PredicateSqlTranslator::translate(const Predicate& p, const QString& alias, SqlFragment* out,
                                       Error* error) {
    Sql sql;
    if (!predicate(p, Scope{alias, {}}, &sql)) {
        setError(error,
                 Error(Predicate::ErrorDomain, Predicate::SqlTranslationError,
                       {{Error::LocalizedDescriptionKey,
                         QStringLiteral("The predicate cannot be translated to SQL: %1").arg(m_error)}}));
        return false;
    }
    out->sql = sql.text;
    out->bindings = sql.bindings;
    return true;
}

bool PredicateSqlTranslator::predicate(const Predicate& p, const Scope& scope, Sql* out) {
    using T = Predicate::Type;
    switch (p.type()) {
    case T::True:
        *out = constant(true);
        return true;
    case T::False:
        *out = constant(false);
        return true;
    case T::Not: {
        Sql inner;
        // NOT without a subpredicate negates TRUE and so comes out false. IFNULL is needed because
        // NOT NULL is still NULL in SQL: for a missing age, NOT (age > 5) has to be true, and NOT
        // IFNULL(NULL, 0) gives 1.
        if (!predicate(*p.subpredicates().value(0, Predicate::truePredicate()), scope, &inner))
            return false;
        *out = "NOT IFNULL(" + inner + ", 0)";
        return true;
    }
    case T::And:
    case T::Or: {
        // An empty AND holds and an empty OR does not. Without this case the text would be "()",
        // which is not valid SQL.
        if (p.subpredicates().isEmpty()) {
            *out = constant(p.type() == T::And);
            return true;
        }
        // The parentheses keep the grouping of the tree, since AND binds tighter than OR: a AND (b
        // OR c) must not turn into a AND b OR c.
        Sql sql = raw(QStringLiteral("("));
        for (qsizetype i = 0; i < p.subpredicates().size(); ++i) {
            Sql part;
            if (!predicate(*p.subpredicates().at(i), scope, &part))
                return false;
            if (i > 0)
                sql = sql + (p.type() == T::And ? " AND " : " OR ");
            sql = sql + part;
        }
        *out = sql + ")";
        return true;
    }
    case T::Comparison:
        return comparison(p, scope, out);
    }
    return false;
}

bool PredicateSqlTranslator::comparison(const Predicate& p, const Scope& scope, Sql* out) {
    // Both sides are resolved before the modifier is looked at, so an expression with no SQL form
    // fails the comparison whatever its operator.
    Operand left, right;
    if (!resolve(p.leftExpression(), scope, &left) || !resolve(p.rightExpression(), scope, &right))
        return false;
    if (p.comparisonPredicateModifier() == Predicate::Modifier::Direct)
        return direct(left, p.predicateOperator(), right, p.options(), out);
    const bool all = p.comparisonPredicateModifier() == Predicate::Modifier::All;
    if (left.form == Operand::Form::ToMany)
        return quantified(left, all, p.predicateOperator(), right, p.options(), out);
    // ANY over a single value is that value's test, and nothing when it is missing; ALL over a
    // missing one would be true.
    if (all)
        return failWith(QStringLiteral("ALL needs a to-many key path"));
    // The IS NOT NULL guard matters for !=. With a missing size, ANY size != 5 alone would be
    // "size IS NOT 5", which is true; the guard makes it false. A computed value on the left has
    // no SQL to guard and uses the plain test.
    Sql test;
    if (!direct(left, p.predicateOperator(), right, p.options(), &test))
        return false;
    *out = left.form == Operand::Form::Scalar ? "(" + left.sql + " IS NOT NULL AND " + test + ")" : test;
    return true;
}

// Builds ANY as "a related row passes" and ALL as "no related row fails", so ALL over an empty
// collection is true. For a path crossing several to-many relationships it calls itself, nesting
// one subquery per relationship.
bool PredicateSqlTranslator::quantified(const Operand& collection, bool all, O op, const Operand& right,
                                        int options, Sql* out) {
    // "ANY path == object" over pairs: the object's pair is looked up by the pairs' key, and the
    // object's row once for the whole statement; joining each pair's row for its id cost a related
    // row read for every owner row tested.
    if (!all && op == O::EqualTo && collection.rest.isEmpty() && right.form == Operand::Form::Value &&
        right.kind == Kind::Object) {
        // This shortcut is taken only when the schema can describe the path as pairs; otherwise
        // the general form below does the same test.
        SqlSchema::Pairs pairs;
        if (m_schema.pairsForKeyPath(collection.alias, collection.path, nextAlias(), &pairs)) {
            qint64 rowId = 0;
            // An object with no row in the related hierarchy cannot be a member, so the answer is
            // false without any subquery.
            if (!m_schema.objectReference(right.value, pairs.relatedRoot, &rowId)) {
                *out = constant(false);
                return true;
            }
            *out = "(EXISTS (SELECT 1 " + Sql{pairs.relatedRow, {rowId}} + ") AND EXISTS (SELECT 1 " +
                   raw(pairs.fromAndWhere) + " AND " + Sql{pairs.member + QStringLiteral(" = ?"), {rowId}} +
                   "))";
            return true;
        }
    }
    // inner names the related row inside the subquery, and each is what the comparison reads from
    // that row: its id, a column, or a further to-many path.
    QString inner, fromAndWhere;
    Operand each;
    if (!relatedRows(collection.alias, collection.path, &inner, &fromAndWhere) ||
        !element(collection, inner, &each))
        return false;
    Sql condition;
    // For teams.members.age the first level yields members.age as another to-many path, so the
    // test for one team is itself an EXISTS over its members.
    if (each.form == Operand::Form::ToMany) {
        if (!quantified(each, all, op, right, options, &condition))
            return false;
    } else if (!direct(each, op, right, options, &condition)) {
        return false;
    }
    // Key paths over a to-many skip missing values, as in memory.
    Sql present = collection.rest.isEmpty() || each.form == Operand::Form::ToMany
                      ? raw(QString())
                      : each.sql + " IS NOT NULL AND ";
    // fromAndWhere already carries a WHERE clause, so further conditions are joined with AND. For
    // ALL age > 18 over 20, 30 and a missing age, the missing one is skipped, no failing row is
    // found and NOT EXISTS is true.
    const Sql rows = raw(QStringLiteral("(SELECT 1 ") + fromAndWhere + QStringLiteral(" AND "));
    if (all)
        *out = "NOT EXISTS " + rows + present + "NOT IFNULL(" + condition + ", 0))";
    else
        *out = "EXISTS " + rows + present + condition + ")";
    return true;
}

// One JSON array bound as a single parameter keeps long lists to one statement of fixed text.
static void appendJson(QString* json, const QVariant& value) {
    // inList() passes text or something numeric here: dates have become seconds and objects row
    // ids by now. Integers are written digit for digit, while other numbers go through
    // doubleText(), so 3.0 stays "3.0" and is read back as a real.
    if (value.metaType().id() != QMetaType::QString) {
        const std::optional<qint64> integer = predicatevalue::integerValue(value);
        *json += integer ? QString::number(*integer) : predicatevalue::doubleText(value.toDouble());
        return;
    }
    // The runs between characters to escape go in whole: an IN list of thousands of ids is
    // written here as its query is made.
    const QString text = value.toString();
    *json += QLatin1Char('"');
    // run is where the text not yet written begins. For a"b the quote at index 1 writes "a" and
    // then the escaped quote, run becomes 2, and the tail "b" is added after the loop.
    qsizetype run = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (c >= 0x20 && c != u'"' && c != u'\\')
            continue;
        json->append(QStringView(text).sliced(run, i - run));
        if (c < 0x20) {
            *json += QStringLiteral("\\u%1").arg(c, 4, 16, QLatin1Char('0'));
        } else {
            *json += QLatin1Char('\\');
            *json += QChar(c);
        }
        run = i + 1;
    }
    json->append(QStringView(text).sliced(run));
    *json += QLatin1Char('"');
}

// Tests a column against a constant list. Values that can never equal the column are left out, nil
// becomes a separate IS NULL test, and the others go into one JSON array.
bool PredicateSqlTranslator::inList(const Operand& left, const QVariantList& values, int options, Sql* out) {
    bool ok = true;
    // Both callers pass a Scalar operand as left, so term() binds nothing here and leaves ok
    // alone.
    const Sql column = term(left, options, &ok);
    QString json = QStringLiteral("[");
    // Room for about 24 characters per value covers any 64-bit integer (at most 20) and its comma;
    // longer text simply makes the string grow.
    json.reserve(values.size() * 24);
    bool nil = false, empty = true;
    // SQLite's JSON ends a string at an escaped NUL: a text holding one is bound on its own.
    QVariantList withNul;
    for (const QVariant& v : values) {
        const Kind k = valueKind(v);
        if (k == Kind::Nil) {
            nil = true;
            continue;
        }
        // SQLite would compare without regard to these kinds, so the check is made here: 5 in a
        // list tested against a text column is dropped. A column of Unknown kind keeps values of
        // all four kinds.
        if ((left.kind != Kind::Unknown && k != left.kind) ||
            (k != Kind::String && k != Kind::Number && k != Kind::Date && k != Kind::Object))
            continue; // never equal
        Operand value;
        value.value = v;
        value.kind = k;
        bool valueOk = true;
        // Bound with the same options as the column, so both sides are folded alike. An object
        // without a row in the column's hierarchy is skipped rather than failing the whole list.
        const QVariant bound = boundValue(value, options, &valueOk, left.rootEntity);
        if (!valueOk)
            continue;
        if (bound.typeId() == QMetaType::QString && bound.toString().contains(QChar(0))) {
            withNul.append(bound);
            continue;
        }
        if (!empty)
            json += QLatin1Char(',');
        appendJson(&json, bound);
        empty = false;
    }
    json += QLatin1Char(']');
    // If nothing usable is left in the list, the test stays a plain false. Either source of values
    // is enough to need the IN.
    Sql sql = constant(false);
    if (!empty || !withNul.isEmpty()) {
        // Each text with a NUL adds its own SELECT and binding. With one such text the subquery
        // reads "SELECT value FROM json_each(?) UNION ALL SELECT ?", and the array is bound first.
        Sql list = "SELECT value FROM json_each(" + Sql{QStringLiteral("?"), {json}} + ")";
        for (const QVariant& text : std::as_const(withNul))
            list = list + " UNION ALL SELECT " + Sql{QStringLiteral("?"), {text}};
        sql = column + " IN (" + list + ")";
    }
    // IN yields NULL for a missing column, so a nil in the list needs its own test. It uses
    // left.sql rather than the folded term, as folding has no bearing on being missing.
    if (nil)
        sql = "(" + left.sql + " IS NULL OR " + sql + ")";
    *out = sql;
    return true;
}

// Rewrites IN and CONTAINS into the forms the other methods handle and rejects to-many paths that
// have no quantifier. The operands are taken by value because IN may swap them.
bool PredicateSqlTranslator::direct(Operand left, O op, Operand right, int options, Sql* out) {
    using F = Operand::Form;
    if (op == O::In) {
        if (right.form == F::Value && right.kind == Kind::List) {
            if (left.form == F::Scalar)
                return inList(left, right.value.toList(), options, out);
            // Nothing here depends on the row, so the in-memory evaluator decides once and the
            // result is written as a constant.
            if (left.form == F::Value) {
                *out = constant(Predicate::comparison(Expression::constant(left.value), op,
                                                      Expression::constant(right.value),
                                                      Predicate::Modifier::Direct, options)
                                    ->evaluate(QVariant()));
                return true;
            }
            return failWith(QStringLiteral("IN over a to-many key path needs ANY or ALL"));
        }
        // Without a constant list on the right, a IN b is handled as b CONTAINS a. "x" IN name
        // becomes a substring test on name, and $e IN employees becomes a membership test on
        // employees.
        std::swap(left, right);
        op = O::Contains;
    }
    if (right.form == F::ToMany)
        return failWith(QStringLiteral("a to-many key path on the right of a comparison"));
    if (op == O::Contains) {
        // A collection contains a value when any of its elements equals it, so this is the same as
        // ANY with ==.
        if (left.form == F::ToMany)
            return quantified(left, false, O::EqualTo, right, options, out);
        if (left.form == F::Value && left.kind == Kind::List) {
            // A constant list containing a column is the column IN that list, hence the exchanged
            // operands.
            if (right.form == F::Scalar)
                return inList(right, left.value.toList(), options, out);
            *out = constant(Predicate::comparison(Expression::constant(left.value), op,
                                                  Expression::constant(right.value),
                                                  Predicate::Modifier::Direct, options)
                                ->evaluate(QVariant()));
            return true;
        }
    }
    if (left.form == F::ToMany)
        return failWith(
            QStringLiteral("the to-many key path \"%1\" compared without ANY or ALL").arg(left.path));
    return scalar(left, op, right, options, out);
}

// The root entity is carried along so that row ids are later compared only within one hierarchy.
void PredicateSqlTranslator::fromColumn(const SqlSchema::Column& column, Operand* out) {
    out->form = Operand::Form::Scalar;
    out->sql = raw(column.sql);
    out->kind = kindOfColumn(column.valueType);
    out->rootEntity = column.rootEntity;
}

// Gives the SQL for one side. A column is folded by skim_fold in the database and a value by
// boundValue() beforehand; both use the same two option bits, or equal texts would no longer meet.
Sql PredicateSqlTranslator::term(const Operand& o, int options, bool* ok, const QString& rootEntity) {
    const int fold = options & (Predicate::CaseInsensitive | Predicate::DiacriticInsensitive);
    if (o.form == Operand::Form::Scalar) {
        // Unknown columns are folded too, since they may hold text. The option number is written
        // into the SQL as it comes from a bit mask and not from the predicate's text.
        if (fold && (o.kind == Kind::String || o.kind == Kind::Unknown))
            return "skim_fold(" + o.sql + raw(QStringLiteral(", %1)").arg(fold));
        return o.sql;
    }
    return Sql{QStringLiteral("?"), {boundValue(o, options, ok, rootEntity)}};
}

QVariant PredicateSqlTranslator::boundValue(const Operand& o, int options, bool* ok,
                                            const QString& rootEntity) {
    const int fold = options & (Predicate::CaseInsensitive | Predicate::DiacriticInsensitive);
    QVariant v = o.value;
    switch (o.kind) {
    case Kind::Date:
        // Date columns are compared as seconds since 1970 with a fraction, so 1500 ms becomes 1.5.
        // This is not the 2001 base of predicatevalue::referenceSeconds().
        v = double(v.toDateTime().toMSecsSinceEpoch()) / 1000.0;
        break;
    case Kind::Number:
        if (v.metaType().id() == QMetaType::Bool)
            v = v.toBool() ? 1 : 0;
        break;
    case Kind::String:
        v = textfold::fold(v.toString(), fold);
        break;
    case Kind::Object: {
        qint64 rowId = 0;
        // When the lookup fails the value left in v is no usable row id. Callers must look at ok
        // before using the binding.
        if (!m_schema.objectReference(v, rootEntity, &rowId))
            *ok = false;
        v = rowId;
        break;
    }
    default:
        break;
    }
    return v;
}

// Writes a test between two single values, at least one of them a column once the first case is
// past. Callers have already dealt with to-many operands, so sql is filled on every Scalar side
// used below.
bool PredicateSqlTranslator::scalar(const Operand& left, O op, const Operand& right, int options, Sql* out) {
    using F = Operand::Form;
    if (left.form == F::Value && right.form == F::Value) {
        *out = constant(Predicate::comparison(Expression::constant(left.value), op,
                                              Expression::constant(right.value), Predicate::Modifier::Direct,
                                              options)
                            ->evaluate(QVariant()));
        return true;
    }
    if (op == O::Between) {
        // Two computed sides were settled above, so the left is a column whenever the bounds are
        // found. age BETWEEN {18, 30} becomes "((age >= ?) AND (age <= ?))" bound to 18 and 30. A
        // nil bound makes its half false, and so the whole test.
        const QVariantList bounds =
            right.form == F::Value && right.kind == Kind::List ? right.value.toList() : QVariantList();
        if (bounds.size() != 2)
            return failWith(QStringLiteral("BETWEEN needs two constant bounds"));
        Operand low, high;
        low.value = bounds.at(0);
        low.kind = valueKind(low.value);
        high.value = bounds.at(1);
        high.kind = valueKind(high.value);
        Sql a, b;
        if (!scalar(left, O::GreaterThanOrEqualTo, low, options, &a) ||
            !scalar(left, O::LessThanOrEqualTo, high, options, &b))
            return false;
        *out = "(" + a + " AND " + b + ")";
        return true;
    }
    if (left.kind == Kind::List || right.kind == Kind::List || left.kind == Kind::Other ||
        right.kind == Kind::Other)
        return failWith(QStringLiteral("a value with no SQL form in a comparison"));
    // nil equals only nil, and never orders or matches.
    if (left.kind == Kind::Nil || right.kind == Kind::Nil) {
        // Two values never get here, so the side that is not nil is a column and has SQL to test.
        const Operand& other = left.kind == Kind::Nil ? right : left;
        if (op == O::EqualTo)
            *out = "(" + other.sql + " IS NULL)";
        else if (op == O::NotEqualTo)
            *out = "(" + other.sql + " IS NOT NULL)";
        else
            *out = constant(false);
        return true;
    }
    // Different known kinds are never equal, although SQLite may convert between types before it
    // compares. name == 5 becomes 0 and name != 5 becomes 1.
    const bool mismatch =
        (left.kind != Kind::Unknown && right.kind != Kind::Unknown && left.kind != right.kind) ||
        (isStringOperator(op) && ((left.kind != Kind::String && left.kind != Kind::Unknown) ||
                                  (right.kind != Kind::String && right.kind != Kind::Unknown)));
    bool ok = true;
    // MATCHES gets its case option as an argument of skim_matches instead. Folding the case of a
    // regular expression could change its meaning, for instance by turning \D into \d.
    const int fold = op == O::Matches ? (options & Predicate::DiacriticInsensitive) : options;
    // Each side is given the root of the other, so an object value is looked up in the hierarchy
    // of the column it meets. A failed lookup clears ok, and the comparison is then settled as
    // unequal.
    Sql l = term(left, fold, &ok, right.rootEntity);
    Sql r = term(right, fold, &ok, left.rootEntity);
    if (mismatch || !ok) {
        *out = constant(op == O::NotEqualTo);
        return true;
    }
    // Equal row ids of two hierarchies are different objects: only two nils are equal.
    if (!left.rootEntity.isEmpty() && !right.rootEntity.isEmpty() && left.rootEntity != right.rootEntity) {
        const Sql bothNil = "(" + l + " IS NULL AND " + r + " IS NULL)";
        *out = op == O::EqualTo ? bothNil : op == O::NotEqualTo ? "NOT " + bothNil : constant(false);
        return true;
    }
    // EqualTo is left out on purpose of the lookup below: value() then falls back to equal, which
    // depends on the two forms. IS NOT counts a missing value as different from a present one,
    // where <> would give NULL.
    static const QHash<O, const char*> infix = {{O::NotEqualTo, " IS NOT "},
                                                {O::LessThan, " < "},
                                                {O::LessThanOrEqualTo, " <= "},
                                                {O::GreaterThan, " > "},
                                                {O::GreaterThanOrEqualTo, " >= "}};
    // Two missing values are equal, as two nils are.
    const char* equal = left.form == F::Scalar && right.form == F::Scalar ? " IS " : " = ";
    switch (op) {
    case O::EqualTo:
    case O::NotEqualTo:
    case O::LessThan:
    case O::LessThanOrEqualTo:
    case O::GreaterThan:
    case O::GreaterThanOrEqualTo:
        *out = "(" + l + infix.value(op, equal) + r + ")";
        break;
    // An empty prefix is ruled out first because instr() finds an empty string at position 1. This
    // agrees with predicatevalue::beginsWith(), which rejects it as well.
    case O::BeginsWith:
        *out = "(" + r + " <> '' AND instr(" + l + ", " + r + ") = 1)";
        break;
    // A negative start makes substr() count from the end: for a suffix of 3 bytes it returns the
    // last 3. r appears three times, so a bound suffix is bound three times.
    case O::EndsWith:
        // Compared as bytes: length() of text stops at a NUL, and a byte suffix of UTF-8 (or UTF-16)
        // text is a code point suffix.
        *out = "(" + r + " <> '' AND substr(CAST(" + l + " AS BLOB), -length(CAST(" + r +
               " AS BLOB))) = CAST(" + r + " AS BLOB))";
        break;
    case O::Contains:
        *out = "(" + r + " <> '' AND instr(" + l + ", " + r + ") > 0)";
        break;
    case O::Like:
        if (right.form != F::Value)
            return failWith(QStringLiteral("LIKE needs a constant pattern"));
        // The in-memory matcher itself: GLOB stops at a NUL in the text or the pattern.
        *out = "skim_like(" + l + ", " + r + ")";
        break;
    // The third argument is 1 to ignore case and 0 to respect it, matching the flag of
    // predicatevalue::matches().
    case O::Matches:
        *out = "skim_matches(" + l + ", " + r +
               raw(QStringLiteral(", %1)").arg(options & Predicate::CaseInsensitive ? 1 : 0));
        break;
    default:
        return failWith(QStringLiteral("unsupported operator"));
    }
    return true;
}

// Takes a new alias for the related rows and has the schema write the FROM and WHERE that tie them
// to alias. The alias is used up even when the path turns out not to be to-many.
bool PredicateSqlTranslator::relatedRows(const QString& alias, const QString& path, QString* innerAlias,
                                         QString* fromAndWhere) {
    *innerAlias = nextAlias();
    QString entity;
    if (!m_schema.toManyForKeyPath(alias, path, *innerAlias, fromAndWhere, &entity))
        return failWith(QStringLiteral("the key path \"%1\" is not a stored to-many relationship").arg(path));
    return true;
}

bool PredicateSqlTranslator::element(const Operand& toMany, const QString& innerAlias, Operand* out) {
    // With nothing left to read, the element is the related row itself and is compared by its id.
    if (toMany.rest.isEmpty()) {
        fromColumn(m_schema.idColumn(innerAlias), out);
        return true;
    }
    // In memory a key path flattens what it reads across the collection before any operator runs;
    // per-row operators in SQL would count something else.
    if (toMany.rest.contains(QLatin1Char('@')))
        return failWith(QStringLiteral("a collection operator after the to-many \"%1\"").arg(toMany.path));
    return resolvePath(innerAlias, toMany.rest, out);
}

// Tries three readings in order: a collection operator anywhere in the path, a single stored
// column, then a to-many relationship with a remainder. The operator must come first, as its key
// is not something the schema stores.
bool PredicateSqlTranslator::resolvePath(const QString& alias, const QString& path, Operand* out) {
    const QStringList keys = path.split(QLatin1Char('.'));
    for (qsizetype k = 0; k < keys.size(); ++k) {
        if (!keys.at(k).startsWith(QLatin1Char('@')))
            continue;
        const QString op = keys.at(k);
        const QString rest = keys.mid(k + 1).join(QLatin1Char('.'));
        QString inner, fromAndWhere;
        if (k == 0 || !relatedRows(alias, keys.mid(0, k).join(QLatin1Char('.')), &inner, &fromAndWhere))
            return failWith(
                QStringLiteral("the key path \"%1\" has no stored collection before %2").arg(path, op));
        Operand value;
        if (!rest.isEmpty() && (!resolvePath(inner, rest, &value) || value.form != Operand::Form::Scalar))
            return failWith(QStringLiteral("the key path \"%1\" is not stored").arg(path));
        // COUNT(*) counts rows, while COUNT of a key skips rows where it is missing. TOTAL is used
        // for @sum because it gives 0.0 when there is nothing to add, where SUM would give NULL.
        QString function;
        Kind kind = Kind::Number;
        if (op == QLatin1String("@count"))
            function =
                rest.isEmpty() ? QStringLiteral("COUNT(*)") : QStringLiteral("COUNT(%1)").arg(value.sql.text);
        else if (rest.isEmpty())
            return failWith(QStringLiteral("%1 needs a key in \"%2\"").arg(op, path));
        else if (op == QLatin1String("@sum"))
            function = QStringLiteral("TOTAL(%1)").arg(value.sql.text);
        else if (op == QLatin1String("@avg"))
            function = QStringLiteral("AVG(%1)").arg(value.sql.text);
        else if (op == QLatin1String("@max") || op == QLatin1String("@min")) {
            function =
                QStringLiteral("%1(%2)").arg(op == QLatin1String("@max") ? "MAX" : "MIN", value.sql.text);
            // The largest date is still a date, so @max and @min keep the kind of what they read;
            // the other operators give numbers.
            kind = value.kind;
        } else
            return failWith(QStringLiteral("the collection operator %1 has no SQL form").arg(op));
        out->form = Operand::Form::Scalar;
        out->sql = Sql{QStringLiteral("(SELECT %1 %2)").arg(function, fromAndWhere), value.sql.bindings};
        out->kind = kind;
        return true;
    }
    SqlSchema::Column column;
    if (m_schema.columnForKeyPath(alias, path, &column)) {
        fromColumn(column, out);
        return true;
    }
    // The shortest to-many prefix wins and the remainder is resolved per related row. If
    // departments is to-many, departments.employees.age splits into departments and employees.age.
    for (qsizetype k = 1; k <= keys.size(); ++k) {
        const QString prefix = keys.mid(0, k).join(QLatin1Char('.'));
        QString fromAndWhere, entity;
        // Only the answer counts here: the SQL made with pq0 is thrown away, and relatedRows()
        // asks again with a real alias once the subquery is built.
        if (m_schema.toManyForKeyPath(alias, prefix, QStringLiteral("pq0"), &fromAndWhere, &entity)) {
            out->form = Operand::Form::ToMany;
            out->alias = alias;
            out->path = prefix;
            out->rest = keys.mid(k).join(QLatin1Char('.'));
            return true;
        }
    }
    return failWith(QStringLiteral("the key path \"%1\" is not stored").arg(path));
}

bool PredicateSqlTranslator::resolve(const ExpressionPtr& e, const Scope& scope, Operand* out) {
    using T = Expression::Type;
    *out = Operand();
    // Computed once with no object to read from, since the expression needs none. A nil result has
    // kind Nil and is handled as such in scalar().
    if (isComputable(*e)) {
        out->form = Operand::Form::Value;
        out->value = e->evaluate(QVariant());
        out->kind = valueKind(out->value);
        return true;
    }
    // Turns a counted SUBQUERY into a scalar SELECT COUNT(*). It serves both spellings,
    // SUBQUERY(...).@count and count:(SUBQUERY(...)).
    const auto subqueryCount = [&](const Expression& subquery) {
        const ExpressionPtr& collection = subquery.collection();
        if (collection->type() != T::KeyPath)
            return failWith(QStringLiteral("SUBQUERY over something other than a key path"));
        // The collection normally starts at the current row. In a nested SUBQUERY over
        // $d.employees it starts at the row bound to $d instead.
        QString base = scope.alias;
        if (collection->collection()) {
            if (collection->collection()->type() != T::Variable ||
                !scope.variables.contains(collection->collection()->variableName()))
                return failWith(QStringLiteral("SUBQUERY over an unbound operand"));
            base = scope.variables.value(collection->collection()->variableName());
        }
        QString inner, fromAndWhere;
        if (!relatedRows(base, collection->keyPathValue(), &inner, &fromAndWhere))
            return false;
        // Key paths in the condition read the related row, while outer variables stay visible. An
        // inner variable of the same name replaces the outer one in this copy only.
        Scope innerScope{inner, scope.variables};
        innerScope.variables.insert(subquery.variableName(), inner);
        Sql condition;
        if (!predicate(*subquery.subpredicate(), innerScope, &condition))
            return false;
        out->form = Operand::Form::Scalar;
        out->sql = raw(QStringLiteral("(SELECT COUNT(*) ") + fromAndWhere + QStringLiteral(" AND ")) +
                   condition + ")";
        out->kind = Kind::Number;
        return true;
    };
    switch (e->type()) {
    case T::Variable:
        if (!scope.variables.contains(e->variableName()))
            return failWith(QStringLiteral("the variable $%1 is not substituted").arg(e->variableName()));
        // A variable on its own stands for its row, so it is compared by that row's id.
        fromColumn(m_schema.idColumn(scope.variables.value(e->variableName())), out);
        return true;
    case T::EvaluatedObject:
        fromColumn(m_schema.idColumn(scope.alias), out);
        return true;
    case T::KeyPath: {
        const ExpressionPtr& operand = e->collection();
        if (!operand)
            return resolvePath(scope.alias, e->keyPathValue(), out);
        if (operand->type() == T::Variable && scope.variables.contains(operand->variableName()))
            return resolvePath(scope.variables.value(operand->variableName()), e->keyPathValue(), out);
        // Counting is the one use of a SUBQUERY that has SQL here; any other key path on it falls
        // to the failure below.
        if (operand->type() == T::Subquery && e->keyPathValue() == QLatin1String("@count"))
            return subqueryCount(*operand);
        return failWith(QStringLiteral("the key path %1 has no SQL form").arg(e->format()));
    }
    case T::Function:
        if (e->functionName() == QLatin1String("count:") && e->arguments().value(0) &&
            e->arguments().at(0)->type() == T::Subquery)
            return subqueryCount(*e->arguments().at(0));
        break;
    default:
        break;
    }
    return failWith(QStringLiteral("%1 has no SQL form").arg(e->format()));
}

// Makes a new translator for each call, so neither an old error message nor the alias count
// carries over.
bool predicateToSql(const Predicate& predicate, SqlSchema& schema, const QString& alias, SqlFragment* out,
                    Error* error) {
    return PredicateSqlTranslator(schema).translate(predicate, alias, out, error);
}

SqlSchema::~SqlSchema() = default;
