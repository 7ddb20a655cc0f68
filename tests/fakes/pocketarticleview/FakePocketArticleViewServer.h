#pragma once

#include "FakeHttpServer.h"

// Pocket's article-view service on loopback: POST /v3beta/text with a form body. A wrong apikey
// gets 403; the page URL "http://example.org/gone" gets 404; any other gives its article.
class FakePocketArticleViewServer {
public:
    static inline const QString APIKey = QStringLiteral("fake-article-view-key");

    FakePocketArticleViewServer();

    QUrl baseURL() const { return m_server.url(QStringLiteral("/")); }
    FakeHttpServer& server() { return m_server; }

private:
    FakeHttpServer m_server;
};
