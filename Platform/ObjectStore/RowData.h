#pragma once

#include "ManagedObjectID.h"
#include "PropertyValues.h"

#include <QHash>
#include <QSet>
#include <QVariant>
#include <QVector>

// The values of one row as one context sees it: attributes and to-one ids by property index
// (to-many slots empty). Passed from the store or a parent context to a context that reads.
struct RowData {
    ManagedObjectID id;
    PropertyValues values;
};

// The to-many sets of one relationship for several objects, by owner (an owner with no related
// objects may be missing).
using RelatedSets = QHash<ManagedObjectID, QSet<ManagedObjectID>>;
