#include "PropertyValues.h"

#include <algorithm>
#include <bit>

namespace {

bool isBoolean(const QVariant& value) {
    return value.typeId() == QMetaType::Bool;
}

// A text still to be made.
struct Pending {
    QString source;
    PropertyValues::Derive derive = nullptr;
};

} // namespace

QVariant PropertyValues::derivedLater(const QString& source, Derive derive) {
    return QVariant::fromValue(Pending{source, derive});
}

void PropertyValues::make(quint64 indexes) const {
    for (quint64 rest = indexes & m_pending; rest; rest &= rest - 1) {
        const int i = std::countr_zero(rest);
        QVariant& value = m_packed[packedIndex(i)];
        const Pending* pending = static_cast<const Pending*>(value.constData());
        value = pending->derive(pending->source);
        m_pending &= ~bit(i);
    }
}

template <class Values> void PropertyValues::fill(Values* values) {
    // One look at each value's type: a row is read this way for each object a fetch makes.
    int packed = 0;
    for (int i = 0; i < m_size; ++i) {
        const int type = values[i].typeId();
        if (type == QMetaType::UnknownType)
            continue;
        if (type == QMetaType::Bool) {
            m_booleans |= bit(i);
            if (values[i].toBool())
                m_true |= bit(i);
        } else {
            m_present |= bit(i);
            ++packed;
        }
    }
    // Reserved exactly: grown one value at a time, the block would round up for growth.
    m_packed.reserve(packed);
    for (quint64 rest = m_present; rest; rest &= rest - 1)
        m_packed.append(std::move(values[std::countr_zero(rest)])); // a copy when the values are const
}

PropertyValues::PropertyValues(const QVariant* values, int size) : m_size(size) {
    fill(values);
}

PropertyValues::PropertyValues(QVariant* values, int size, quint64 derivedLater)
    : m_pending(derivedLater), m_size(size) {
    fill(values);
}

int PropertyValues::packedIndex(int index) const {
    return std::popcount(m_present & (bit(index) - 1));
}

const QVariant& PropertyValues::unpacked(int index) const {
    static const QVariant nil;
    static const QVariant yes(true);
    static const QVariant no(false);
    if (m_booleans & bit(index))
        return (m_true & bit(index)) ? yes : no;
    return nil;
}

const QVariant& PropertyValues::at(int index) const {
    static const QVariant nil;
    if (index < 0 || index >= m_size)
        return nil;
    if (m_present & bit(index)) {
        if (m_pending & bit(index))
            make(bit(index));
        return m_packed.at(packedIndex(index));
    }
    return unpacked(index);
}

void PropertyValues::unsetPacked(int index) {
    if (m_present & bit(index)) {
        m_packed.removeAt(packedIndex(index));
        m_present &= ~bit(index);
    }
}

void PropertyValues::set(int index, const QVariant& value) {
    if (index < 0 || index >= m_size)
        return;
    m_pending &= ~bit(index);
    if (!value.isValid()) {
        unsetPacked(index);
        m_booleans &= ~bit(index);
        m_true &= ~bit(index);
    } else if (isBoolean(value)) {
        unsetPacked(index);
        m_booleans |= bit(index);
        m_true = value.toBool() ? (m_true | bit(index)) : (m_true & ~bit(index));
    } else {
        m_booleans &= ~bit(index);
        m_true &= ~bit(index);
        if (m_present & bit(index)) {
            m_packed[packedIndex(index)] = value;
        } else {
            // Appended, then moved into its place: the room reserve() makes is at the end, which an
            // insert before the last value does not use (it would grow the storage at the front).
            const int at = packedIndex(index);
            m_packed.append(value);
            std::rotate(m_packed.begin() + at, m_packed.end() - 1, m_packed.end());
            m_present |= bit(index);
        }
    }
}

bool PropertyValues::operator==(const PropertyValues& other) const {
    make(m_pending);
    other.make(other.m_pending);
    return m_size == other.m_size && m_present == other.m_present && m_booleans == other.m_booleans &&
           m_true == other.m_true && m_packed == other.m_packed;
}
