#include "FakeMercuryServer.h"

FakeMercuryServer::FakeMercuryServer() {
    m_server.route("GET", "/parser", [articles = m_articles](const FakeHttpRequest& request) {
        if (request.header("x-api-key") != APIKey.toUtf8())
            return FakeHttpReply::json(R"({"message":"Forbidden"})", 403);
        const QString url = request.query.queryItemValue("url", QUrl::FullyDecoded);
        {
            QMutexLocker lock(&articles->mutex);
            if (articles->byUrl.contains(url))
                return FakeHttpReply::json(articles->byUrl.value(url));
        }
        if (url.endsWith("/dict"))
            return FakeHttpReply::json(
                R"({"error":true,"messages":{"url":["is invalid","too long"],"code":"E1","n":3}})", 400);
        if (url.endsWith("/list"))
            return FakeHttpReply::json(R"({"error":true,"messages":["first",2,"second"]})", 422);
        if (url.endsWith("/string"))
            return FakeHttpReply::json(R"({"error":true,"messages":"Resource not found"})", 502);
        if (url.endsWith("/html"))
            return FakeHttpReply::text("<html><body>Bad gateway</body></html>", "text/html", 502);
        return FakeHttpReply::json(
            QStringLiteral(R"({"title":"An article","content":"<p>Readable</p>","url":"%1"})")
                .arg(url)
                .toUtf8());
    });
}

void FakeMercuryServer::setArticle(const QString& pageUrl, const QByteArray& json) {
    QMutexLocker lock(&m_articles->mutex);
    m_articles->byUrl.insert(pageUrl, json);
}
