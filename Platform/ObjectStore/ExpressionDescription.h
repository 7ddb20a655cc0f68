#pragma once

#include "Predicate.h"

#include <QMetaType>
#include <QString>

// A named value of a dictionary fetch: an expression over each object ("SELF" gives the object id,
// "count:(SUBQUERY(...))" a per-object count), or an aggregate over all matches ("max:(date_added)").
struct ExpressionDescription {
    QString name;
    ExpressionPtr expression;
    int resultType = QMetaType::UnknownType;
};
