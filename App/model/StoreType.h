#pragma once

class ManagedObjectContext;

namespace storetype {

// True when the first store of the context's coordinator is an in-memory store; false for another
// type or a coordinator without stores.
bool isInMemoryStoreType(const ManagedObjectContext* context);

} // namespace storetype
