#pragma once

#include <memory>

class Account;
class SyncOperation;

// Picks the sync operation of an account by its service type.
class SyncOperationFactory {
public:
    // None for services without a sync of their own yet (and for the smart-folder account and the
    // retired services).
    static std::shared_ptr<SyncOperation> createSyncOperationForAccount(Account* account);
};
