#pragma once

#include <QSet>
#include <QVariant>

// The elements of a long constant list, hashed by the equality of predicate comparisons (without
// options), so "bookmark_id IN %@" with thousands of ids costs one lookup per object.
class ValueIndex {
public:
    // Nothing when the list is short or holds values that have no hash (lists, dictionaries).
    static const ValueIndex* build(const QVariantList& values);

    bool contains(const QVariant& value) const;

private:
    bool insert(const QVariant& value);

    QSet<QString> m_strings;
    QSet<qint64> m_integers; // numbers with a whole value, booleans
    QSet<double> m_reals;
    QSet<qint64> m_dates; // milliseconds since 1970
    QSet<quintptr> m_objects;
    bool m_nil = false;
};
