/*
 * Splits an article in two on the step into model version 2.41: a copy of the article, and a
 * Content object that takes the html and the preview text. Any other version gets the default
 * copy. The manager links only what the source had linked, so the tie between the two new objects
 * is made here.
 */
#include "QVBookmarkToBookmarkPolicy.h"

#include "Bookmark.h"
#include "ManagedObject.h"
#include "ManagedObjectContext.h"
#include "MigrationManager.h"

ManagedObject* QVBookmarkToBookmarkPolicy::insertContentWithHtml(ManagedObject* bookmark,
                                                                 const QVariant& html,
                                                                 MigrationManager& manager) {
    ManagedObject* content =
        manager.destinationContext()->insertNewObjectForEntityForName(QStringLiteral("Content"));
    content->setToOne(QStringLiteral("bookmark"), bookmark);
    // Without html the Content is still made and linked, with both attributes left unset.
    if (html.isValid() && !html.isNull()) {
        content->setValueForKey(html, QStringLiteral("html"));
        content->setValueForKey(Bookmark::previewTextFromHtml(html.toString()),
                                QStringLiteral("preview_text"));
    }
    return content;
}

bool QVBookmarkToBookmarkPolicy::createDestinationInstancesForSourceInstance(ManagedObject* source,
                                                                             const EntityMapping& mapping,
                                                                             MigrationManager& manager,
                                                                             Error* error) {
    if (!isModelVersion(mapping, 2.41))
        return EntityMigrationPolicy::createDestinationInstancesForSourceInstance(source, mapping, manager,
                                                                                  error);
    ManagedObject* destination = insertCopy(source, mapping, manager);
    const QString html = QStringLiteral("html");
    // The html is read from the source itself, because insertCopy carries over only attributes the
    // destination entity still has.
    ManagedObject* content = insertContentWithHtml(
        destination, hasValue(source, html) ? source->valueForKey(html) : QVariant(), manager);
    const QString preview = QStringLiteral("preview_text");
    // The stored preview fills in only when there is no html to compute one from; otherwise the
    // computed text stands.
    if (!hasValue(source, html) && hasValue(source, preview))
        content->setValueForKey(source->valueForKey(preview), preview);
    // Only the article copy is associated, so the source's relationships go to it and not to the
    // Content.
    manager.associateSourceInstance(source, destination, mapping);
    return true;
}
