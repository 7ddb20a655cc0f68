/*
 * Builds date conditions counted back from now, recognises them node by node in an expression
 * tree, and rewrites them against a fixed date. Writing goes from a base and unit to seconds to a
 * tree; reading goes back through timeIntervalOfPredicate, on which both the match score and the
 * fetch form rest. Builder and reader therefore have to agree on function names, type names and
 * argument order. The only instance state is the list of left expressions; the building functions
 * are static and do not use it.
 */
#include "DateIntervalPredicate.h"

#include "PredicateValue.h"

#include <QDebug>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

const QString CastFunction = QStringLiteral("castObject:toType:");
const QString SubtractFunction = QStringLiteral("from:subtract:");
const QString NowFunction = QStringLiteral("now");
// In milliseconds this is 1e18, which still fits a qint64 (about 9.2e18).
constexpr double MaximumSeconds = 1e15;

// Checking the argument count here is what lets callers index arguments() directly afterwards.
bool isFunction(const ExpressionPtr& e, const QString& name, int argumentCount) {
    return e && e->type() == Expression::Type::Function && e->functionName() == name &&
           e->arguments().size() == argumentCount;
}

// CAST(<anything>, "<type>")
bool isCastTo(const ExpressionPtr& e, const QString& type) {
    if (!isFunction(e, CastFunction, 2))
        return false;
    const ExpressionPtr& target = e->arguments().at(1);
    return target->type() == Expression::Type::Constant && target->constantValue() == QVariant(type);
}

} // namespace

DateIntervalPredicate::DateIntervalPredicate(QList<ExpressionPtr> leftExpressions)
    : m_leftExpressions(std::move(leftExpressions)) {}

double DateIntervalPredicate::secondsPerUnit(Unit unit) {
    switch (unit) {
    case Days:
        return 86400;
    case Weeks:
        return 604800;
    case Months:
        return 2592000;
    case Years:
        return 31104000;
    }
    // Reached only by a value cast from outside the enum; the resulting 0 makes the whole interval
    // 0 seconds.
    qWarning("unitIndex beyond max allowed bounds (%ld)", long(UnitCount));
    return 0;
}

double DateIntervalPredicate::timeIntervalFromBase(double base, Unit unit) {
    return base * secondsPerUnit(unit);
}

// The size test keeps 0 and negative seconds from matching a unit, since fmod(0, size) is 0 too.
// The unit first chosen may not come back: 14 days are 1209600 seconds and read as 2 weeks, and 12
// months (31104000) read as 1 year. 90000 seconds fit no unit and give 0 days.
DateIntervalPredicate::Interval DateIntervalPredicate::intervalFromTimeInterval(double seconds) {
    for (int unit = Years; unit >= Days; --unit) {
        const double size = secondsPerUnit(Unit(unit));
        if (size <= seconds && std::fmod(seconds, size) == 0)
            return {seconds / size, Unit(unit)};
    }
    return {0, Days};
}

// timeIntervalOfPredicate takes this tree apart again, so a change of shape or type name here must
// be made there too, and conditions already stored in the old shape would no longer be recognised.
ExpressionPtr DateIntervalPredicate::relativeDateExpression(double seconds) {
    const ExpressionPtr nowAsNumber =
        Expression::function(CastFunction, {Expression::function(NowFunction, {}),
                                            Expression::constant(QStringLiteral("NSNumber"))});
    const ExpressionPtr difference =
        Expression::function(SubtractFunction, {nowAsNumber, Expression::constant(seconds)});
    return Expression::function(CastFunction, {difference, Expression::constant(QStringLiteral("NSDate"))});
}

PredicatePtr DateIntervalPredicate::predicate(const ExpressionPtr& left, Relation relation, double base,
                                              Unit unit, Predicate::Modifier modifier, int options) {
    // A date inside the period is later than the cutoff, hence greater.
    const auto op =
        relation == IsInTheLast ? Predicate::Operator::GreaterThan : Predicate::Operator::LessThan;
    return Predicate::comparison(left, op, relativeDateExpression(timeIntervalFromBase(base, unit)), modifier,
                                 options);
}

// Anything but a less-than comparison reads as IsInTheLast, even a compound predicate, so the
// answer means something only for a predicate that timeIntervalOfPredicate recognises.
DateIntervalPredicate::Relation DateIntervalPredicate::relationOfPredicate(const Predicate& predicate) {
    return predicate.type() == Predicate::Type::Comparison &&
                   predicate.predicateOperator() == Predicate::Operator::LessThan
               ? IsNotInTheLast
               : IsInTheLast;
}

std::optional<double> DateIntervalPredicate::timeIntervalOfPredicate(const Predicate& predicate) const {
    if (predicate.type() != Predicate::Type::Comparison)
        return std::nullopt;
    const Predicate::Operator op = predicate.predicateOperator();
    if (op != Predicate::Operator::LessThan && op != Predicate::Operator::GreaterThan)
        return std::nullopt;
    const ExpressionPtr& left = predicate.leftExpression();
    // Expressions are compared by value, not by pointer, so a freshly parsed key path matches the
    // one given at construction.
    const bool knownLeft = std::any_of(m_leftExpressions.cbegin(), m_leftExpressions.cend(),
                                       [&left](const ExpressionPtr& e) { return e && left && *e == *left; });
    if (!knownLeft)
        return std::nullopt;

    // Only what the row writes, CAST(CAST(now(), "NSNumber") - <seconds>, "NSDate"): anything else
    // (seconds added, now cast to a string) is evaluated as it reads, so the fetch form must not
    // count back from now for it.
    const ExpressionPtr& right = predicate.rightExpression();
    if (!isCastTo(right, QStringLiteral("NSDate")))
        return std::nullopt;
    const ExpressionPtr& arithmetic = right->arguments().at(0);
    if (!isFunction(arithmetic, SubtractFunction, 2))
        return std::nullopt;
    const ExpressionPtr& nowAsNumber = arithmetic->arguments().at(0);
    if (!isCastTo(nowAsNumber, QStringLiteral("NSNumber")) ||
        !isFunction(nowAsNumber->arguments().at(0), NowFunction, 0))
        return std::nullopt;
    const ExpressionPtr& seconds = arithmetic->arguments().at(1);
    if (seconds->type() != Expression::Type::Constant ||
        predicatevalue::kindOf(seconds->constantValue()) != predicatevalue::Kind::Number)
        return std::nullopt;
    const double value = seconds->constantValue().toDouble();
    // NaN or infinity could not be turned into a meaningful date by the fetch form.
    if (!std::isfinite(value))
        return std::nullopt;
    return value;
}

double DateIntervalPredicate::matchForPredicate(const Predicate& predicate) const {
    return timeIntervalOfPredicate(predicate) ? std::numeric_limits<double>::max() : 0;
}

PredicatePtr DateIntervalPredicate::fetchPredicateFromPredicate(const Predicate& predicate,
                                                                const QDateTime& now) const {
    const std::optional<double> seconds = timeIntervalOfPredicate(predicate);
    if (!seconds)
        return {};
    // Beyond some thirty million years the milliseconds would overflow; such a date is as good as any.
    const double clamped = std::clamp(*seconds, -MaximumSeconds, MaximumSeconds);
    // For 2 weeks, 1209600 seconds become 1209600000 milliseconds taken off now; negative seconds
    // give a date in the future.
    const QDateTime date = now.toUTC().addMSecs(-qint64(std::llround(clamped * 1000)));
    return Predicate::comparison(predicate.leftExpression(), predicate.predicateOperator(),
                                 Expression::constant(date), predicate.comparisonPredicateModifier(),
                                 predicate.options());
}
