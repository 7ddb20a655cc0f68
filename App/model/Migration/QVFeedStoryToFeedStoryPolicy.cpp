/*
 * Turns a bookmark-like story with an inline body into a story plus a separate content object,
 * using the copy helper it inherits and the content builder of the bookmark policy.
 */
#include "QVFeedStoryToFeedStoryPolicy.h"

#include "ManagedObject.h"
#include "MigrationManager.h"
#include "QVBookmarkToBookmarkPolicy.h"

bool QVFeedStoryToFeedStoryPolicy::createDestinationInstancesForSourceInstance(ManagedObject* source,
                                                                               const EntityMapping& mapping,
                                                                               MigrationManager& manager,
                                                                               Error* error) {
    // A mapping tagged with another version gets the base class's handling.
    if (!isModelVersion(mapping, 2.41))
        return EntityMigrationPolicy::createDestinationInstancesForSourceInstance(source, mapping, manager,
                                                                                  error);
    ManagedObject* destination = insertCopy(source, mapping, manager);
    const QString html = QStringLiteral("html");
    if (hasValue(source, html))
        QVBookmarkToBookmarkPolicy::insertContentWithHtml(destination, source->valueForKey(html), manager);
    // Reached with or without a body, so each copied story is paired with its source.
    manager.associateSourceInstance(source, destination, mapping);
    return true;
}
