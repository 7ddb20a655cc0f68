#include "SyncOperationFactory.h"

#include "Account.h"
#include "SyncOperation.h"

std::shared_ptr<SyncOperation> SyncOperationFactory::createSyncOperationForAccount(Account* account) {
    if (!account)
        return nullptr;
    switch (account->serviceType()) {
    default:
        return nullptr;
    }
}
