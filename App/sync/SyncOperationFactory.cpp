#include "SyncOperationFactory.h"

#include "Account.h"
#include "FeedSyncOperation.h"
#include "FeedbinSyncOperation.h"
#include "FeedWranglerSyncOperation.h"

std::shared_ptr<SyncOperation> SyncOperationFactory::createSyncOperationForAccount(Account* account) {
    if (!account)
        return nullptr;
    switch (account->serviceType()) {
    case 7:
        return std::make_shared<FeedSyncOperation>(account);
    case 10:
        return std::make_shared<FeedbinSyncOperation>(account);
    case 9:
        return std::make_shared<FeedWranglerSyncOperation>(account);
    default:
        // The web services' syncs come with their own parts.
        return nullptr;
    }
}
