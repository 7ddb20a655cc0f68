/*
 * Resolves keys and dotted paths over QVariants that may hold an object, a map, a hash or a list.
 * valueForKeyPath() walks a path one key at a time through valueForKey(), until a collection
 * operator takes the rest of the path and ends the walk. An invalid QVariant stands for nil
 * throughout.
 */
#include "KeyValueCoding.h"

#include <QDateTime>
#include <QSet>

KeyValueCoding::~KeyValueCoding() = default;

QStringList KeyValueCoding::keyPathsForValuesAffectingValueForKey(const QString&) const {
    return {};
}

bool KeyValueCoding::setValueForKey(const QVariant&, const QString&) {
    return false;
}

namespace kvc {

QVariant wrap(const KeyValueCoding* object) {
    if (!object)
        return QVariant();
    // The QVariant carries a bare pointer and owns nothing, so the object must outlive its use.
    // Const is cast away because object() looks for the non-const pointer type.
    return QVariant::fromValue(const_cast<KeyValueCoding*>(object));
}

KeyValueCoding* object(const QVariant& value) {
    // The type must match exactly: a QVariant made from a pointer to a subclass is not recognised,
    // so references have to go through wrap().
    if (value.metaType() == QMetaType::fromType<KeyValueCoding*>())
        return value.value<KeyValueCoding*>();
    return nullptr;
}

static bool isList(const QVariant& v) {
    const int id = v.metaType().id();
    return id == QMetaType::QVariantList || id == QMetaType::QStringList;
}

QVariant valueForKey(const QVariant& target, const QString& key) {
    if (KeyValueCoding* o = object(target))
        return o->valueForKey(key);
    if (target.metaType().id() == QMetaType::QVariantMap)
        return target.toMap().value(key);
    if (target.metaType().id() == QMetaType::QVariantHash)
        return target.toHash().value(key);
    if (isList(target)) {
        QVariantList out;
        for (const QVariant& element : target.toList()) {
            const QVariant v = valueForKey(element, key);
            // A to-many key asked of a list is flattened by one level: elements answering [1, 2]
            // and [3] give [1, 2, 3]. Invalid answers are left out, so the result can be shorter
            // than the list.
            if (isList(v))
                out.append(v.toList());
            else if (v.isValid())
                out.append(v);
        }
        return out;
    }
    return QVariant();
}

static int compareValues(const QVariant& a, const QVariant& b) {
    if (a.metaType().id() == QMetaType::QDateTime || b.metaType().id() == QMetaType::QDateTime) {
        const QDateTime x = a.toDateTime(), y = b.toDateTime();
        return x < y ? -1 : (y < x ? 1 : 0);
    }
    // One string is enough to compare both as text, where 10 sorts before "9".
    if (a.metaType().id() == QMetaType::QString || b.metaType().id() == QMetaType::QString)
        return a.toString().compare(b.toString());
    const double x = a.toDouble(), y = b.toDouble();
    return x < y ? -1 : (y < x ? 1 : 0);
}

QVariant collectionOperator(const QString& op, const QVariantList& values) {
    if (op == QLatin1String("@count"))
        return qint64(values.size());
    if (op == QLatin1String("@max") || op == QLatin1String("@min")) {
        QVariant best;
        for (const QVariant& v : values) {
            if (!v.isValid() || v.isNull())
                continue;
            // The strict comparison keeps the first of equal values.
            if (!best.isValid() ||
                (op == QLatin1String("@max") ? compareValues(v, best) > 0 : compareValues(v, best) < 0))
                best = v;
        }
        return best;
    }
    if (op == QLatin1String("@sum") || op == QLatin1String("@avg")) {
        double sum = 0;
        for (const QVariant& v : values)
            sum += v.toDouble();
        if (op == QLatin1String("@sum"))
            return sum;
        // An empty list has no average, while its sum is 0.
        return values.isEmpty() ? QVariant() : QVariant(sum / values.size());
    }
    if (op == QLatin1String("@distinctUnionOfObjects")) {
        QVariantList out;
        for (const QVariant& v : values)
            if (!out.contains(v))
                out.append(v);
        return out;
    }
    return QVariant();
}

QVariant valueForKeyPath(const QVariant& target, const QString& keyPath) {
    const QStringList keys = keyPath.split(QLatin1Char('.'));
    QVariant current = target;
    for (int i = 0; i < keys.size(); ++i) {
        const QString& key = keys.at(i);
        if (key.startsWith(QLatin1Char('@'))) {
            // The rest of the path names the values the operator works on.
            const QString rest = keys.mid(i + 1).join(QLatin1Char('.'));
            QVariantList values = current.toList();
            if (!rest.isEmpty())
                values = valueForKeyPath(QVariant(values), rest).toList();
            return collectionOperator(key, values);
        }
        if (!current.isValid() || current.isNull())
            return QVariant();
        current = valueForKey(current, key);
    }
    return current;
}

QVariant valueForKeyPath(const KeyValueCoding* target, const QString& keyPath) {
    return valueForKeyPath(wrap(target), keyPath);
}

} // namespace kvc
