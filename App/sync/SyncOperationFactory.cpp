/*
 * Turns an account's numeric service type into a newly made sync operation, handed back through a
 * shared pointer to the common base type.
 */
#include "SyncOperationFactory.h"

#include "Account.h"
#include "FeedSyncOperation.h"
#include "FeedbinSyncOperation.h"
#include "FeedWranglerSyncOperation.h"
#include "FeedlySyncOperation.h"
#include "FeverSyncOperation.h"
#include "InstapaperSyncOperation.h"
#include "NewsBlurSyncOperation.h"
#include "PinboardSyncOperation.h"
#include "PocketSyncOperation.h"

std::shared_ptr<SyncOperation> SyncOperationFactory::createSyncOperationForAccount(Account* account) {
    if (!account)
        return nullptr;
    // The numbers have gaps: 3 and 5, for example, match no case and reach the default. A caller
    // therefore has to test the result for null before using it, just as for a null account. Each
    // call makes a new operation, so nothing is shared between two syncs of one account.
    switch (account->serviceType()) {
    case 1:
        return std::make_shared<InstapaperSyncOperation>(account);
    case 2:
        return std::make_shared<PocketSyncOperation>(account);
    case 4:
        return std::make_shared<PinboardSyncOperation>(account);
    case 6:
        return std::make_shared<NewsBlurSyncOperation>(account);
    case 7:
        return std::make_shared<FeedSyncOperation>(account);
    case 8:
        return std::make_shared<FeverSyncOperation>(account);
    case 9:
        return std::make_shared<FeedWranglerSyncOperation>(account);
    case 10:
        return std::make_shared<FeedbinSyncOperation>(account);
    case 11:
        return std::make_shared<FeedlySyncOperation>(account);
    default:
        // Accounts whose service has no sync here.
        return nullptr;
    }
}
