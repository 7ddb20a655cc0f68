#pragma once

#include "PersistentStore.h"

// Runs the writes of one batch inside its transaction on the writer connection (see
// PersistentStore::writeTransaction for what it returns).
int writeBatch(PersistentStore& store, PersistentStore::Connection& connection, const BatchRequest& request,
               BatchResult* result, Error* error);
