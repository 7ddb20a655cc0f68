#include "PropertyValues.h"

#include <algorithm>
#include <bit>

namespace {

bool isBoolean(const QVariant& value) {
    return value.typeId() == QMetaType::Bool;
}

} // namespace

PropertyValues::PropertyValues(const QVariant* values, int size) : m_size(size) {
    int packed = 0;
    for (int i = 0; i < size; ++i)
        if (values[i].isValid() && !isBoolean(values[i]))
            ++packed;
    // Reserved exactly: grown one value at a time, the block would round up for growth.
    m_packed.reserve(packed);
    for (int i = 0; i < size; ++i) {
        const QVariant& v = values[i];
        if (!v.isValid())
            continue;
        if (isBoolean(v)) {
            m_booleans |= bit(i);
            if (v.toBool())
                m_true |= bit(i);
        } else {
            m_present |= bit(i);
            m_packed.append(v);
        }
    }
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
    if (m_present & bit(index))
        return m_packed.at(packedIndex(index));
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
    return m_size == other.m_size && m_present == other.m_present && m_booleans == other.m_booleans &&
           m_true == other.m_true && m_packed == other.m_packed;
}
