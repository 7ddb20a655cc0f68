#pragma once

#include "BookmarkImage.h"

#include <QList>

class ManagedObjectContext;

// The cached images of deleted articles go once their deletion is saved, and only those no article
// left in the store still shows: files are named by image address, so a site's logo or an author's
// avatar is one file for every article that shows it.
class BookmarkImageRelease {
public:
    // From a deleted article's did-save in a context that writes to the store. The files are looked
    // at when that save announces itself, with those of every other article it deleted.
    static void releaseAfterSave(ManagedObjectContext* context, const QList<BookmarkImage>& images);

    // Removes the cache files of those images whose address no article's HTML in `context` holds.
    // When the store cannot be asked, every file stays.
    static void removeUnreferenced(ManagedObjectContext* context, const QList<BookmarkImage>& images);
};
