#include "Content.h"

#include "Bookmark.h"
#include "BookmarkImageCache.h"
#include "BookmarkImageRelease.h"
#include "ManagedObjectContext.h"

#include <utility>

void Content::prepareForDeletion() {
    ManagedObject::prepareForDeletion();
    // Nothing goes before the deletion is saved: it may yet be undone or fail.
    m_releasedImages = BookmarkImageCache(Bookmark::imagesDirectory()).parseImages(html());
}

void Content::didSave() {
    ManagedObject::didSave();
    const QList<BookmarkImage> released = std::exchange(m_releasedImages, {});
    // A child's save only hands the deletion to its parent, whose own object records it again.
    ManagedObjectContext* context = managedObjectContext();
    if (isDeleted() && context && !context->parentContext())
        BookmarkImageRelease::releaseAfterSave(context, released);
}
