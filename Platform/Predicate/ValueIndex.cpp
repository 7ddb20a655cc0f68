/*
 * Answers whether a value is in a constant list through one hash set per kind of value, so a value
 * is only looked up among elements of its own kind. Building and lookup derive their keys alike,
 * which is what makes equal values meet. The caller owns the index it gets.
 */
#include "ValueIndex.h"

#include "KeyValueCoding.h"
#include "PredicateValue.h"

#include <cmath>

using predicatevalue::Kind;

// A whole double equals the integer of the same value, exactly: beyond 2^53 a double stands for one
// integer only, and neighbouring integers are different numbers.
static bool wholeNumber(const QVariant& value, qint64* integer) {
    if (const std::optional<qint64> i = predicatevalue::integerValue(value)) {
        *integer = *i;
        return true;
    }
    const double d = value.toDouble();
    // The lower bound, -2^63, fits in a qint64 and is let in; 2^63 does not, and converting it
    // would be undefined.
    if (!std::isfinite(d) || d != std::floor(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0)
        return false;
    *integer = qint64(d);
    return true;
}

const ValueIndex* ValueIndex::build(const QVariantList& values) {
    if (values.size() < 16)
        return nullptr;
    auto* index = new ValueIndex;
    for (const QVariant& v : values) {
        // One element without a hash gives up the whole index, since contains() would wrongly
        // answer false for it.
        if (!index->insert(v)) {
            delete index;
            return nullptr;
        }
    }
    return index;
}

bool ValueIndex::insert(const QVariant& value) {
    qint64 integer = 0;
    switch (predicatevalue::kindOf(value)) {
    case Kind::Nil:
        m_nil = true;
        return true;
    case Kind::String:
        m_strings.insert(value.toString());
        return true;
    case Kind::Date:
        m_dates.insert(value.toDateTime().toMSecsSinceEpoch());
        return true;
    case Kind::Object:
        m_objects.insert(quintptr(kvc::object(value)));
        return true;
    case Kind::Number:
        // 3.0 is stored as the integer 3, so either form finds it; 2.5 goes to the reals. NaN goes
        // there too and is never found, as it equals nothing.
        if (wholeNumber(value, &integer))
            m_integers.insert(integer);
        else
            m_reals.insert(value.toDouble());
        return true;
    default:
        return false;
    }
}

bool ValueIndex::contains(const QVariant& value) const {
    qint64 integer = 0;
    switch (predicatevalue::kindOf(value)) {
    case Kind::Nil:
        return m_nil;
    case Kind::String:
        return m_strings.contains(value.toString());
    case Kind::Date:
        return m_dates.contains(value.toDateTime().toMSecsSinceEpoch());
    case Kind::Object:
        return m_objects.contains(quintptr(kvc::object(value)));
    case Kind::Number:
        return wholeNumber(value, &integer) ? m_integers.contains(integer)
                                            : m_reals.contains(value.toDouble());
    default:
        return false;
    }
}
