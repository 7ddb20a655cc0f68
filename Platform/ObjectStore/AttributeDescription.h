#pragma once

#include <QDateTime>
#include <QString>
#include <QVariant>

// Stored value types. Dates are kept as seconds since 1970 UTC, booleans as 0/1, an archived
// predicate as its versioned text.
enum class AttributeType { String, Boolean, Integer, Double, Date, Predicate };

struct AttributeDescription {
    QString name;
    AttributeType type = AttributeType::String;
    QVariant defaultValue; // given to new objects on insert
};

// The default value as the attribute's type stores it (nil when there is none).
inline QVariant storedDefaultValue(const AttributeDescription& a) {
    if (!a.defaultValue.isValid())
        return QVariant();
    switch (a.type) {
    case AttributeType::Boolean:
        return a.defaultValue.toBool();
    case AttributeType::Integer:
        return a.defaultValue.toLongLong();
    case AttributeType::Double:
        return a.defaultValue.toDouble();
    case AttributeType::Date: {
        const QDateTime date = a.defaultValue.toDateTime();
        return date.isValid() ? QVariant(date.toUTC()) : QVariant();
    }
    default:
        return a.defaultValue.toString();
    }
}
