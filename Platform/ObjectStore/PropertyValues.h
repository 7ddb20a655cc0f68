#pragma once

#include <QList>
#include <QVariant>
#include <bit>

// The values of one row by property index: attributes and to-one ids, nil (an invalid variant) where
// there is none. Only the values there are take room: booleans as bits, the others one variant each
// in index order; most rows leave half their properties nil. Copies share the variants until one of
// them changes (an object's values and its committed values usually are the same). At most 64
// properties, as the object's bit masks allow.
// A text the store keeps as a mark of what another text makes (a preview cut from its html) is made
// when it is first read: a row read for its other values costs nothing for it. Reading it writes
// the text made, so one thread reads a row's values at a time, as one context uses its objects.
class PropertyValues {
public:
    using Derive = QString (*)(const QString&);

    PropertyValues() = default;
    // `size` nil values.
    explicit PropertyValues(int size) : m_size(size) {}
    // The values as given (invalid ones nil), each value kept once.
    PropertyValues(const QVariant* values, int size);
    // As above, taking the values (they are left moved from); those at the indexes `derivedLater`
    // were made by derivedLater() and stand for the texts they make.
    PropertyValues(QVariant* values, int size, quint64 derivedLater);
    // What `derive` makes of `source`, made when first read.
    static QVariant derivedLater(const QString& source, Derive derive);

    int size() const { return m_size; }
    bool isEmpty() const { return m_size == 0; }
    // How many values other than booleans it holds.
    int valueCount() const { return int(m_packed.size()); }
    // The value at `index` (nil outside the row).
    const QVariant& at(int index) const;
    // Calls f(index, at(index)) for each index of the bit mask `indexes`, in order, until f returns
    // false: a whole row is read without counting bits for every value.
    template <class F> void forEach(quint64 indexes, F f) const {
        if (m_pending & indexes)
            make(m_pending & indexes);
        qsizetype packed = 0;
        for (quint64 rest = indexes | m_present; rest; rest &= rest - 1) {
            const int i = std::countr_zero(rest);
            if (m_present & bit(i)) {
                if ((indexes & bit(i)) && !f(i, m_packed.at(packed)))
                    return;
                ++packed;
            } else if (!f(i, unpacked(i))) {
                return;
            }
        }
    }
    // Sets the value at `index` (inside the row); an invalid one makes it nil.
    void set(int index, const QVariant& value);
    // Room for `count` values besides booleans, so values set one by one need not regrow the storage;
    // squeeze() gives back what was not used (storage shared with a copy is left as it is).
    void reserve(int count) { m_packed.reserve(count); }
    void squeeze() {
        if (m_packed.isDetached() && m_packed.capacity() > m_packed.size())
            m_packed.squeeze();
    }

    bool operator==(const PropertyValues& other) const;
    bool operator!=(const PropertyValues& other) const { return !(*this == other); }

private:
    static quint64 bit(int index) { return quint64(1) << index; }
    // A boolean or nil: a value not kept in m_packed.
    const QVariant& unpacked(int index) const;
    int packedIndex(int index) const;
    void unsetPacked(int index);
    // Makes the texts still to be made at `indexes`.
    void make(quint64 indexes) const;
    template <class Values> void fill(Values* values);

    quint64 m_present = 0;  // indexes with a value in m_packed
    quint64 m_booleans = 0; // indexes holding a boolean ...
    quint64 m_true = 0;     // ... and those of them that are true
    // Indexes whose value in m_packed is a text still to be made (derivedLater()).
    mutable quint64 m_pending = 0;
    int m_size = 0;
    mutable QList<QVariant> m_packed; // a text made on reading takes the place of what made it
};
