/*
 * Maps an account's numeric service type to a new service object bound to that account.
 * Registration hands this mapping to Account, so it must happen before accounts need their
 * services.
 */
#include "ServiceFactory.h"

#include "Account.h"
#include "FeedWranglerService.h"
#include "FeedbinService.h"
#include "FeedlyService.h"
#include "FeverService.h"
#include "InstapaperService.h"
#include "LocalRSSService.h"
#include "NewsBlurService.h"
#include "PinboardService.h"
#include "PocketService.h"
#include "SmartFolderService.h"

std::unique_ptr<Service> ServiceFactory::createServiceForAccount(Account* account) {
    // A null account is treated like an unknown service name: it is logged, with an empty name,
    // and gives no service.
    const int type = account ? account->serviceType() : -1;
    switch (type) {
    case 0:
        return std::make_unique<SmartFolderService>(account);
    case 1:
        return std::make_unique<InstapaperService>(account);
    case 2:
        return std::make_unique<PocketService>(account);
    case 4:
        return std::make_unique<PinboardService>(account);
    case 6:
        return std::make_unique<NewsBlurService>(account);
    case 7:
        return std::make_unique<LocalRSSService>(account);
    case 8:
        return std::make_unique<FeverService>(account);
    case 9:
        return std::make_unique<FeedWranglerService>(account);
    case 10:
        return std::make_unique<FeedbinService>(account);
    case 11:
        return std::make_unique<FeedlyService>(account);
    case -1:
        qWarning("Invalid service type: the account's service \"%s\" is unknown; the account stays inert",
                 account ? qPrintable(account->service()) : "");
        return nullptr;
    }
    // Reached by numbers without a case, such as 3. Unlike -1 they are not logged, so callers must
    // accept a null service either way.
    return nullptr;
}

void ServiceFactory::registerWithAccounts() {
    Account::setServiceFactory(&ServiceFactory::createServiceForAccount);
}
