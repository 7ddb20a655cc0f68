#pragma once

#include "EntityMigrationPolicy.h"
#include "Predicate.h"

// Into model version 2.41: smart folders of the smart-folders account keep their query, with
// searches of the article body ("html") now searching "content.preview_text", and show the
// badge; smart folders of any other account are dropped.
class QVSmartFolderToSmartFolderPolicy : public EntityMigrationPolicy {
public:
    bool createDestinationInstancesForSourceInstance(ManagedObject* source, const EntityMapping& mapping,
                                                     MigrationManager& manager, Error* error) override;

    // The subpredicates of a compound predicate with every comparison of "html" made one of
    // "content.preview_text", nested compounds rewritten alike.
    static QList<PredicatePtr> extractPredicatesFromCompoundPredicate(const PredicatePtr& compound);
    // A stored query rewritten: a compound through its subpredicates, a single comparison
    // directly; anything else as it is.
    static PredicatePtr rewrittenPredicate(const PredicatePtr& predicate);
};
