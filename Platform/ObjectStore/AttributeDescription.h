#pragma once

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
