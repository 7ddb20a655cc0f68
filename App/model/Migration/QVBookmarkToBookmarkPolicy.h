#pragma once

#include "EntityMigrationPolicy.h"

// Into model version 2.41: the article body and its preview leave Bookmark for a Content of
// their own.
class QVBookmarkToBookmarkPolicy : public EntityMigrationPolicy {
public:
    bool createDestinationInstancesForSourceInstance(ManagedObject* source, const EntityMapping& mapping,
                                                     MigrationManager& manager, Error* error) override;

    // The Content of a migrated article, holding `html` and the preview computed from it.
    static ManagedObject* insertContentWithHtml(ManagedObject* bookmark, const QVariant& html,
                                                MigrationManager& manager);
};
