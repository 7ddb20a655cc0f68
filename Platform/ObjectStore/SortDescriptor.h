#pragma once

#include <QString>

// Order by a key path. Case-insensitive ordering compares with a locale-aware collator, in memory.
struct SortDescriptor {
    QString key;
    bool ascending = true;
    bool caseInsensitive = false;
};
