#pragma once

#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVariant>

// The key-value contract. Every entity, and any object that predicates evaluate against or that the
// panes observe, answers values by key:
//  - stored attributes as plain QVariants (QString, bool, qint64, double, QDateTime, invalid for nil);
//  - a to-one relationship as an object reference (kvc::wrap), invalid when empty;
//  - a to-many relationship as a QVariantList of object references (order not meaningful);
//  - transient and computed keys the same way. An object that does not know a key answers
//    an invalid QVariant through valueForKey and false through hasKey; an Account forwards the keys it
//    does not know itself to its service object.
class KeyValueCoding {
public:
    virtual ~KeyValueCoding();

    virtual QVariant valueForKey(const QString& key) const = 0;
    virtual bool hasKey(const QString& key) const = 0;

    // Derived keys name what they depend on, so a change of one of those announces the derived key too.
    virtual QStringList keyPathsForValuesAffectingValueForKey(const QString& key) const;

    // Writes through the setter of a key; false when the key cannot be set.
    virtual bool setValueForKey(const QVariant& value, const QString& key);
};

Q_DECLARE_METATYPE(KeyValueCoding*)

namespace kvc {

// Object references travel inside QVariants, so predicates compare and walk them like any value.
QVariant wrap(const KeyValueCoding* object);
KeyValueCoding* object(const QVariant& value);
inline bool isObject(const QVariant& value) {
    return object(value) != nullptr;
}

// One key of a target: an object (valueForKey), a QVariantMap (its entry), or a QVariantList (the key of
// every element, as a list, so "folders.title" over a to-many gives the list of titles).
QVariant valueForKey(const QVariant& target, const QString& key);

// A dotted key path. Collection operators: "@count", "@max.<key>", "@min.<key>", "@sum.<key>",
// "@avg.<key>" (also without a key, over the values themselves), "@distinctUnionOfObjects.<key>".
// A nil in the middle of a path gives nil.
QVariant valueForKeyPath(const QVariant& target, const QString& keyPath);
QVariant valueForKeyPath(const KeyValueCoding* target, const QString& keyPath);

// Applies a collection operator to a list; invalid QVariant for an unknown operator.
QVariant collectionOperator(const QString& op, const QVariantList& values);

} // namespace kvc
