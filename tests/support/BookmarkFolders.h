#pragma once

#include "Bookmark.h"

#include <QStringList>

// The folder ids of a bookmark's folders, sorted: what the flag setters and mappers are checked by.
inline QStringList folderIds(const Bookmark* b) {
    QStringList ids;
    for (ManagedObject* f : b->toMany("folders"))
        ids.append(f->valueForKey("folder_id").toString());
    ids.sort();
    return ids;
}
