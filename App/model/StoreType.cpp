/*
 * Judges a context by the first store of its coordinator alone; a null context, a missing
 * coordinator or an empty store list answers false.
 */
#include "StoreType.h"

#include "ManagedObjectContext.h"
#include "PersistentStoreCoordinator.h"

namespace storetype {

bool isInMemoryStoreType(const ManagedObjectContext* context) {
    PersistentStoreCoordinator* coordinator = context ? context->persistentStoreCoordinator() : nullptr;
    if (!coordinator || coordinator->persistentStores().isEmpty())
        return false;
    return coordinator->persistentStores().first()->type() == PersistentStore::InMemoryStoreType;
}

} // namespace storetype
