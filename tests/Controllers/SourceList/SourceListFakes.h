/*
 * Points accounts at local fake servers by replacing the factory that makes an account's service.
 * routeToFakes() installs a factory which, by service type, makes a LoopbackService over the real
 * service class; that class keeps all its behaviour except for makeApiClient(), which builds the
 * real client with a fake's address and credentials. It has to be called before the accounts under
 * test ask for their service.
 */
#pragma once

#include "Account.h"
#include "FakeInstapaperServer.h"
#include "FakePinboardServer.h"
#include "FakePocketServer.h"
#include "FeverService.h"
#include "InstapaperService.h"
#include "NewsBlurService.h"
#include "PinboardService.h"
#include "PocketService.h"
#include "QVFeverClient.h"
#include "QVInstapaperClient.h"
#include "QVNewsBlurClient.h"
#include "QVPinboardClient.h"
#include "QVPocketClient.h"
#include "ServiceFactory.h"

#include <QUrl>

// The source list's services on their loopback fakes, without a keyring: NewsBlur signs in as
// "u"/"p", the others with their fakes' own credentials; Fever talks to a plain server.
struct FakeBases {
    QUrl pocket, instapaper, newsblur, fever, pinboard;
};

template <class S> class LoopbackService : public S {
public:
    // The addresses are stored after S has been constructed, so they can be used from
    // makeApiClient() but not by anything S does in its constructor.
    LoopbackService(Account* account, FakeBases bases) : S(account), m_bases(std::move(bases)) {}

protected:
    // Declared without a general body: each service type used with this template needs its own
    // specialization below, and one without it fails at link time. They are inline so that several
    // sources can include the header.
    std::shared_ptr<AFHTTPClient> makeApiClient(Error*) override;

private:
    FakeBases m_bases;
};

template <> inline std::shared_ptr<AFHTTPClient> LoopbackService<PocketService>::makeApiClient(Error*) {
    return QVPocketClient::initWithConsumerKeyAccessToken(m_bases.pocket, FakePocketServer::ConsumerKey,
                                                          FakePocketServer::AccessToken);
}
template <> inline std::shared_ptr<AFHTTPClient> LoopbackService<InstapaperService>::makeApiClient(Error*) {
    using Fake = FakeInstapaperServer;
    return QVInstapaperClient::initWithConsumerKeyAccessToken(m_bases.instapaper, Fake::ConsumerKey,
                                                              Fake::ConsumerSecret, Fake::tokenFor(Fake::Username),
                                                              Fake::tokenSecretFor(Fake::Username));
}
template <> inline std::shared_ptr<AFHTTPClient> LoopbackService<NewsBlurService>::makeApiClient(Error*) {
    return std::make_shared<QVNewsBlurClient>(QStringLiteral("u"), QStringLiteral("p"), m_bases.newsblur);
}
template <> inline std::shared_ptr<AFHTTPClient> LoopbackService<FeverService>::makeApiClient(Error*) {
    return std::make_shared<QVFeverClient>(m_bases.fever, QStringLiteral("u"), QStringLiteral("p"));
}
template <> inline std::shared_ptr<AFHTTPClient> LoopbackService<PinboardService>::makeApiClient(Error*) {
    return QVPinboardClient::initWithUsernameApiToken(m_bases.pinboard, FakePinboardServer::Username,
                                                      FakePinboardServer::Token);
}

inline void routeToFakes(const FakeBases& bases) {
    // The addresses are captured by copy, so the caller's FakeBases may go out of scope while the
    // factory stays installed.
    Account::setServiceFactory([bases](Account* a) -> std::unique_ptr<Service> {
        switch (a->serviceType()) {
        case 1:
            return std::make_unique<LoopbackService<InstapaperService>>(a, bases);
        case 2:
            return std::make_unique<LoopbackService<PocketService>>(a, bases);
        case 4:
            return std::make_unique<LoopbackService<PinboardService>>(a, bases);
        case 6:
            return std::make_unique<LoopbackService<NewsBlurService>>(a, bases);
        case 8:
            return std::make_unique<LoopbackService<FeverService>>(a, bases);
        // Other types get their usual service; the built-in reader's type 7 is one of them.
        default:
            return ServiceFactory::createServiceForAccount(a);
        }
    });
}

