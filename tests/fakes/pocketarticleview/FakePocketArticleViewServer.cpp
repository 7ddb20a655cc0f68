#include "FakePocketArticleViewServer.h"

FakePocketArticleViewServer::FakePocketArticleViewServer() {
    m_server.route("POST", "/v3beta/text", [articles = m_articles](const FakeHttpRequest& request) {
        const QUrlQuery form = request.form();
        if (form.queryItemValue("apikey") != APIKey)
            return FakeHttpReply::status(403, "Forbidden");
        const QString url = form.queryItemValue("url", QUrl::FullyDecoded);
        if (url == u"http://example.org/gone")
            return FakeHttpReply::json(R"({"error":"not found"})", 404);
        {
            QMutexLocker lock(&articles->mutex);
            if (articles->byUrl.contains(url))
                return FakeHttpReply::json(articles->byUrl.value(url));
        }
        return FakeHttpReply::json(
            QStringLiteral(R"({"title":"Viewed","article":"<div>Text</div>","resolvedUrl":"%1"})")
                .arg(url)
                .toUtf8());
    });
}

void FakePocketArticleViewServer::setArticle(const QString& pageUrl, const QByteArray& json) {
    QMutexLocker lock(&m_articles->mutex);
    m_articles->byUrl.insert(pageUrl, json);
}
