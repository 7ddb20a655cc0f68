#pragma once

#include "FakeHttpServer.h"

#include <QMap>
#include <QMutex>
#include <memory>

// The Mercury text-extraction service on loopback: GET /parser?url=... with the key in
// "x-api-key". Page URLs ending in "/dict", "/list" and "/string" fail with "messages" of that
// kind, "/html" fails with an HTML page; a page given an answer with setArticle gets that; any
// other URL gives a plain article (or a generated one of a set size).
class FakeMercuryServer {
public:
    static inline const QString APIKey = QStringLiteral("fake-mercury-key");

    FakeMercuryServer();

    // The JSON answer (200) for that page URL.
    void setArticle(const QString& pageUrl, const QByteArray& json);
    // Any other page gets an article of about that many characters, the same for the same URL
    // (0: the short plain article).
    void setGeneratedTextSize(int bytes);
    static QString generatedText(const QString& pageUrl, int bytes);

    QUrl baseURL() const { return m_server.url(QStringLiteral("/")); }
    FakeHttpServer& server() { return m_server; }

private:
    struct Articles {
        QMutex mutex;
        QMap<QString, QByteArray> byUrl;
        int generatedSize = 0;
    };
    std::shared_ptr<Articles> m_articles = std::make_shared<Articles>();
    FakeHttpServer m_server;
};
