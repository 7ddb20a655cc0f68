#pragma once

#include "Bookmark.h"
#include "BookmarkActions.h"
#include "FakeHttpServer.h"
#include "Folder.h"
#include "FeedbinService.h"
#include "FeverService.h"
#include "InstapaperService.h"
#include "PocketService.h"
#include "ModelFixture.h"
#include "PinboardService.h"
#include "QVFeedbinClient.h"
#include "QVFeverClient.h"
#include "QVPinboardClient.h"
#include "ServiceFactory.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

// Service objects whose clients talk to the test's loopback server: Fever (one call per article),
// Feedbin (one call for all), Pinboard (URLs). Instapaper and Pocket get none; the built-in reader keeps its
// own.
template <class S> class LoopbackService : public S {
public:
    LoopbackService(Account* account, QUrl base) : S(account), m_base(std::move(base)) {}

protected:
    std::shared_ptr<AFHTTPClient> makeApiClient(Error* error) override;

private:
    QUrl m_base;
};

// Accounts of `type` get a service whose client talks to `base`; the others their usual one.
template <class S> void routeToLoopback(int type, const QUrl& base) {
    Account::setServiceFactory([type, base](Account* a) -> std::unique_ptr<Service> {
        if (a->serviceType() == type)
            return std::make_unique<LoopbackService<S>>(a, base);
        return ServiceFactory::createServiceForAccount(a);
    });
}

// A service whose client cannot be made (no credentials readable): nothing may reach the network.
template <class S> class ClientlessService : public S {
public:
    using S::S;

protected:
    std::shared_ptr<AFHTTPClient> makeApiClient(Error*) override { return nullptr; }
};

template <> inline std::shared_ptr<AFHTTPClient> LoopbackService<FeverService>::makeApiClient(Error*) {
    return std::make_shared<QVFeverClient>(m_base.resolved(QUrl(QStringLiteral("fever/"))),
                                           QStringLiteral("u"), QStringLiteral("p"));
}
template <> inline std::shared_ptr<AFHTTPClient> LoopbackService<FeedbinService>::makeApiClient(Error*) {
    return std::make_shared<QVFeedbinClient>(QStringLiteral("u"), QStringLiteral("p"), m_base);
}
template <> inline std::shared_ptr<AFHTTPClient> LoopbackService<PinboardService>::makeApiClient(Error*) {
    return std::make_shared<QVPinboardClient>(m_base);
}

struct ActionFixture : ModelFixture {
    FakeHttpServer server;
    // Fever items, Feedbin entries and Pinboard URLs "http://example.com/<id>" whose call fails, and
    // with what status.
    QSet<QString> failingIds;
    int failingStatus = 500;
    QByteArray failingBody; // Pinboard's
    bool reachable = true;

    ActionFixture() {
        const QUrl base = server.url(QStringLiteral("/"));
        Account::setServiceFactory([base](Account* a) -> std::unique_ptr<Service> {
            switch (a->serviceType()) {
            case 8:
                return std::make_unique<LoopbackService<FeverService>>(a, base);
            case 10:
                return std::make_unique<LoopbackService<FeedbinService>>(a, base);
            case 4:
                return std::make_unique<LoopbackService<PinboardService>>(a, base);
            case 1:
                return std::make_unique<ClientlessService<InstapaperService>>(a);
            case 2:
                return std::make_unique<ClientlessService<PocketService>>(a);
            default:
                return ServiceFactory::createServiceForAccount(a);
            }
        });
        server.route("POST", QStringLiteral("/fever/"), [this](const FakeHttpRequest& r) {
            const QString id = r.form().queryItemValue(QStringLiteral("id"));
            // Later items answer first, so the completion must wait for the slowest.
            FakeHttpReply reply = failingIds.contains(id) ? FakeHttpReply::status(failingStatus)
                                                          : FakeHttpReply::json(R"({"auth":1})");
            return reply.withDelay(id == QLatin1String("1") ? 150 : 0);
        });
        // Feedbin: one call for all the entries (failing when one of them does), one per star.
        const auto feedbin = [this](const QString& key) {
            return [this, key](const FakeHttpRequest& r) {
                const QVariantList ids =
                    QJsonDocument::fromJson(r.body).object().toVariantMap().value(key).toList();
                for (const QVariant& id : ids)
                    if (failingIds.contains(id.toString()))
                        return FakeHttpReply::status(failingStatus);
                return FakeHttpReply::json("[]");
            };
        };
        server.route("DELETE", QStringLiteral("/v2/unread_entries.json"),
                     feedbin(QStringLiteral("unread_entries")));
        server.route("POST", QStringLiteral("/v2/unread_entries.json"),
                     feedbin(QStringLiteral("unread_entries")));
        server.route("POST", QStringLiteral("/v2/starred_entries.json"),
                     feedbin(QStringLiteral("starred_entries")));
        server.route("DELETE", QStringLiteral("/v2/starred_entries.json"),
                     feedbin(QStringLiteral("starred_entries")));
        const auto pinboard = [this](const FakeHttpRequest& r) {
            const QString url = r.query.queryItemValue(QStringLiteral("url"), QUrl::FullyDecoded);
            return failingIds.contains(url.section(QLatin1Char('/'), -1))
                       ? FakeHttpReply::status(failingStatus, failingBody)
                       : FakeHttpReply::json(R"({"result_code":"done"})");
        };
        server.route("GET", QStringLiteral("/v1/posts/add"), pinboard);
        server.route("GET", QStringLiteral("/v1/posts/delete"), pinboard);
        BookmarkActions::setReachabilityCheck([this] { return reachable; });
    }
    ~ActionFixture() {
        BookmarkActions::setReachabilityCheck({});
        ServiceFactory::registerWithAccounts();
    }

    Bookmark* bookmark(Account* a, const QString& id, const QString& url = {}) {
        auto* b = main->insertNewObject<Bookmark>(Bookmark::EntityName);
        b->setBookmark_id(id);
        b->setUrl(url.isEmpty() ? QStringLiteral("http://example.com/") + id : url);
        b->setToOne(QStringLiteral("account"), a);
        return b;
    }
    // The service-side requests (method and path, with the item id for Fever).
    QStringList sent() const {
        QStringList out;
        for (const FakeHttpRequest& r : server.requests()) {
            QString line = QString::fromLatin1(r.method) + QLatin1Char(' ') + r.path;
            if (r.path == QLatin1String("/fever/"))
                line += QLatin1Char(' ') + r.form().queryItemValue(QStringLiteral("as")) + QLatin1Char(' ') +
                        r.form().queryItemValue(QStringLiteral("id"));
            if (r.path.startsWith(QLatin1String("/v1/posts/")))
                line += QLatin1Char(' ') + r.query.queryItemValue(QStringLiteral("url"), QUrl::FullyDecoded);
            out.append(line);
        }
        return out;
    }
};

// Records one completion: how often it came and with what.
struct Completions {
    int calls = 0;
    Error error;
    BookmarkActions::Completion make() {
        return [this](const Error& e) {
            ++calls;
            error = e;
        };
    }
    bool waitFor(int n = 1) {
        return QTest::qWaitFor([&] { return calls >= n; }, 30000);
    }
};
