#pragma once

#include "FakeHttpServer.h"

// The Mercury text-extraction service on loopback: GET /parser?url=... with the key in
// "x-api-key". Page URLs ending in "/dict", "/list" and "/string" fail with "messages" of that
// kind, "/html" fails with an HTML page; any other URL gives its article.
class FakeMercuryServer {
public:
    static inline const QString APIKey = QStringLiteral("fake-mercury-key");

    FakeMercuryServer();

    QUrl baseURL() const { return m_server.url(QStringLiteral("/")); }
    FakeHttpServer& server() { return m_server; }

private:
    FakeHttpServer m_server;
};
