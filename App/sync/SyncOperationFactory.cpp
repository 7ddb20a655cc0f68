#include "SyncOperationFactory.h"

#include "Account.h"
#include "FeedSyncOperation.h"
#include "InstapaperSyncOperation.h"

std::shared_ptr<SyncOperation> SyncOperationFactory::createSyncOperationForAccount(Account* account) {
    if (!account)
        return nullptr;
    switch (account->serviceType()) {
    case 1:
        return std::make_shared<InstapaperSyncOperation>(account);
    case 7:
        return std::make_shared<FeedSyncOperation>(account);
    default:
        // The web services' syncs come with their own parts.
        return nullptr;
    }
}
