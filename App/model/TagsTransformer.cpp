/*
 * Flattens lists to comma-joined text, so "a" and "b" give "a,b", and hands other non-null values
 * back unchanged.
 */
#include "TagsTransformer.h"

#include <QStringList>

QVariant TagsTransformer::transformedValue(const QVariant& value) {
    if (!value.isValid() || value.isNull())
        return QString(QLatin1String(""));
    if (value.typeId() == QMetaType::QStringList || value.typeId() == QMetaType::QVariantList)
        return value.toStringList().join(QLatin1Char(','));
    return value;
}
