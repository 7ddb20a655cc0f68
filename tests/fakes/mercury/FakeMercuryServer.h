#pragma once

#include "FakeHttpServer.h"

#include <QMap>
#include <QMutex>
#include <memory>

// The Mercury text-extraction service on loopback: GET /parser?url=... with the key in
// "x-api-key". Page URLs ending in "/dict", "/list" and "/string" fail with "messages" of that
// kind, "/html" fails with an HTML page; a page given an answer with setArticle gets that; any
// other URL gives a plain article.
class FakeMercuryServer {
public:
    static inline const QString APIKey = QStringLiteral("fake-mercury-key");

    FakeMercuryServer();

    // The JSON answer (200) for that page URL.
    void setArticle(const QString& pageUrl, const QByteArray& json);

    QUrl baseURL() const { return m_server.url(QStringLiteral("/")); }
    FakeHttpServer& server() { return m_server; }

private:
    struct Articles {
        QMutex mutex;
        QMap<QString, QByteArray> byUrl;
    };
    std::shared_ptr<Articles> m_articles = std::make_shared<Articles>();
    FakeHttpServer m_server;
};
