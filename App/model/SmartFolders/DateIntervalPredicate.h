#pragma once

#include "Clock.h"
#include "Predicate.h"

#include <QDateTime>
#include <QList>

#include <optional>

// Relative-date conditions of smart folders ("Date added is in the last 2 weeks"): building them,
// recognising them among stored predicates, and turning them into fixed-date conditions for a fetch.
// The stored form compares a key path with
//   CAST(CAST(now(), "NSNumber") - <seconds>, "NSDate")
// using > for "is in the last" and < for "is not in the last". No widgets: the predicate editor's row
// and the smart folder both work through this.
class DateIntervalPredicate {
public:
    // The row's units; months are 30 days and years 360 days.
    enum Unit { Days = 0, Weeks = 1, Months = 2, Years = 3 };
    static constexpr int UnitCount = 4;
    enum Relation { IsInTheLast, IsNotInTheLast };

    struct Interval {
        double base = 0;
        Unit unit = Days;
    };

    // The key paths (or other left expressions) whose conditions this recognises.
    explicit DateIntervalPredicate(QList<ExpressionPtr> leftExpressions);
    const QList<ExpressionPtr>& leftExpressions() const { return m_leftExpressions; }

    static double secondsPerUnit(Unit unit);
    static double timeIntervalFromBase(double base, Unit unit);
    // The largest unit (years down to days) that divides the seconds evenly; 0 days when none does.
    static Interval intervalFromTimeInterval(double seconds);

    // The relative-date expression "now minus seconds", evaluated whenever the predicate is.
    static ExpressionPtr relativeDateExpression(double seconds);
    // The stored condition for `left` and a number of units.
    static PredicatePtr predicate(const ExpressionPtr& left, Relation relation, double base, Unit unit,
                                  Predicate::Modifier modifier = Predicate::Modifier::Direct,
                                  int options = 0);
    static Relation relationOfPredicate(const Predicate& predicate);

    // The largest finite double for a relative-date comparison over one of the left expressions
    // (operator < or >, in the stored form above), 0 for anything else.
    double matchForPredicate(const Predicate& predicate) const;
    // The seconds of a recognised condition; nothing for any other predicate.
    std::optional<double> timeIntervalOfPredicate(const Predicate& predicate) const;
    // The same comparison (left side, modifier, operator, options) against the fixed date that many
    // seconds before `now`; null for a predicate this does not recognise.
    PredicatePtr fetchPredicateFromPredicate(const Predicate& predicate,
                                             const QDateTime& now = Clock::now()) const;

private:
    QList<ExpressionPtr> m_leftExpressions;
};
