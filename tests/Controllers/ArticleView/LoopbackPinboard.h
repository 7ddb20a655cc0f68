#pragma once

#include "Account.h"
#include "FakePinboardServer.h"
#include "PinboardService.h"
#include "QVPinboardClient.h"
#include "ServiceFactory.h"

// Pinboard accounts post to the loopback fake with its token; no keyring is involved.
class LoopbackPinboard : public PinboardService {
public:
    LoopbackPinboard(Account* account, QUrl base) : PinboardService(account), m_base(std::move(base)) {}

    // Every Pinboard account of the process talks to `fake`; the others get their usual service.
    static void routeTo(const FakePinboardServer& fake) {
        const QUrl base = fake.baseURL();
        Account::setServiceFactory([base](Account* a) -> std::unique_ptr<Service> {
            if (a->serviceType() == 4)
                return std::make_unique<LoopbackPinboard>(a, base);
            return ServiceFactory::createServiceForAccount(a);
        });
    }

protected:
    std::shared_ptr<AFHTTPClient> makeApiClient(Error*) override {
        return QVPinboardClient::initWithUsernameApiToken(m_base, FakePinboardServer::Username,
                                                          FakePinboardServer::Token);
    }

private:
    QUrl m_base;
};
