#pragma once

#include "FakeHttpServer.h"

#include <QMutex>
#include <QVariantMap>

// The Pocket v3 API on loopback. Bodies are JSON; consumer_key (and, for item calls,
// access_token) are checked in the body. A refused call answers 401 with "X-Error"; the item id
// "666" and the get parameter tag "xerror" answer 200 with "X-Error". The request token is handed
// out by oauth/request and traded for the access token by oauth/authorize.
class FakePocketServer {
public:
    static inline const QString ConsumerKey = QStringLiteral("12345-fakefakefakefakefakefake");
    static inline const QString RequestToken = QStringLiteral("req-code/1");
    static inline const QString AccessToken = QStringLiteral("acc-token");
    static inline const QString Username = QStringLiteral("pocketeer");

    FakePocketServer();

    QUrl baseURL() const { return m_server.url(QStringLiteral("/")); }
    FakeHttpServer& server() { return m_server; }
    // The decoded JSON body of a request.
    static QVariantMap body(const FakeHttpRequest& request);
    // oauth/authorize answers without an access token.
    void setAuthorizeWithoutToken(bool on);

private:
    FakeHttpReply answer(const FakeHttpRequest& request);

    FakeHttpServer m_server;
    QMutex m_mutex;
    bool m_withoutToken = false;
};
