#pragma once

#include "FakeHttpServer.h"

// The Buffer v1 API on loopback. The token exchange checks the client pair, the redirect address
// and the code: "good-code" gets the token, "tokenless" a 200 without one, any other 400. The
// other calls want the Bearer token; an update with the text "reject" gets 400 with a JSON
// "message", with the text "html" a 500 HTML page.
class FakeBufferServer {
public:
    static inline const QString ClientId = QStringLiteral("fake-client-id");
    static inline const QString ClientSecret = QStringLiteral("fake/client+secret");
    static inline const QString AccessToken = QStringLiteral("buf-token");
    static inline const QString GoodCode = QStringLiteral("good-code");

    FakeBufferServer();

    QUrl baseURL() const { return m_server.url(QStringLiteral("/")); }
    FakeHttpServer& server() { return m_server; }

private:
    FakeHttpServer m_server;
};
