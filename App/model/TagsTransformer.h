#pragma once

#include <QVariant>

// Turns a tag list into the comma-joined text of the stored "tags" attribute, for the interface's
// value bindings. The reverse is the same transformation.
class TagsTransformer {
public:
    static QMetaType transformedValueClass() { return QMetaType::fromType<QString>(); }
    static bool allowsReverseTransformation() { return true; }
    // None gives "", a list its elements joined by ",", anything else itself.
    static QVariant transformedValue(const QVariant& value);
    static QVariant reverseTransformedValue(const QVariant& value) { return transformedValue(value); }
};
