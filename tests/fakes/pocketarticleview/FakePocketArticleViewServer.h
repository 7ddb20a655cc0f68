#pragma once

#include "FakeHttpServer.h"

#include <QMap>
#include <QMutex>
#include <memory>

// Pocket's article-view service on loopback: POST /v3beta/text with a form body. A wrong apikey
// gets 403; the page URL "http://example.org/gone" gets 404; a page given an answer with setArticle
// gets that; any other gives a plain article.
class FakePocketArticleViewServer {
public:
    static inline const QString APIKey = QStringLiteral("fake-article-view-key");

    FakePocketArticleViewServer();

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
