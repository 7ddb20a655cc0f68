#include "FakeServiceRegistry.h"
#include "FakeFeedbin.h"
#include "QVFeedbinClient.h"

SKIM_REGISTER_FAKE_SERVICE(feedbin, "Feedbin, signed in as user@example.com / secret",
                           [](const QJsonObject&, QTextStream& out) -> std::shared_ptr<void> {
                               auto fake = std::make_shared<FakeFeedbin>(QStringLiteral("user@example.com"),
                                                                         QStringLiteral("secret"));
                               out << "URL: " << fake->url().toString() << "\n";
                               FakeServiceRegistry::printSetting(out, QVFeedbinClient::EndpointKey,
                                                                 fake->url().toString());
                               out << "Account: user@example.com, password secret\n";
                               return fake;
                           });
