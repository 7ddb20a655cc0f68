/*
 * Answers GET /parser by trying a fixed order of cases: a wrong key first, then an article stored
 * for the exact URL, then the failing URL endings, and last a made-up article. The setters and the
 * route handler share one Articles object through a shared pointer and guard it with its mutex, so
 * answers may be changed while the server runs.
 */
#include "FakeMercuryServer.h"

#include <QJsonDocument>
#include <QVariantMap>

FakeMercuryServer::FakeMercuryServer() {
    // The handler captures its own copy of the shared pointer and not `this`, so the articles live
    // as long as the handler does.
    m_server.route("GET", "/parser", [articles = m_articles](const FakeHttpRequest& request) {
        if (request.header("x-api-key") != APIKey.toUtf8())
            return FakeHttpReply::json(R"({"message":"Forbidden"})", 403);
        const QString url = request.query.queryItemValue("url", QUrl::FullyDecoded);
        {
            // Looked up before the endings below, so a stored answer wins even for a URL ending in
            // "/dict".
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
        int size = 0;
        {
            // Only the size is read under the lock; the text is generated after its release.
            QMutexLocker lock(&articles->mutex);
            size = articles->generatedSize;
        }
        QVariantMap article{{"title", "An article"}, {"content", "<p>Readable</p>"}, {"url", url}};
        if (size > 0)
            article.insert("content", generatedText(url, size));
        return FakeHttpReply::json(QJsonDocument::fromVariant(article).toJson(QJsonDocument::Compact));
    });
}

// The length counts characters of the whole markup, with 4 kept back for the closing tag. The last
// word may overshoot it by up to 5, and a small `bytes` still yields the full opening sentence.
QString FakeMercuryServer::generatedText(const QString& pageUrl, int bytes) {
    static const char* const Words[] = {"the",   "river", "ran",   "north", "past", "old", "mills", "and",
                                        "quiet", "towns", "where", "light", "fell", "on",  "stone"};
    QString text = QStringLiteral("<p>Readable text of %1.</p><p>").arg(pageUrl.toHtmlEscaped());
    quint32 state = quint32(qHash(pageUrl));
    while (text.size() < bytes - 4) {
        // Unsigned arithmetic wraps modulo 2^32. The word is picked from the upper 16 bits because
        // the low bits of such a generator repeat after short cycles.
        state = state * 1664525u + 1013904223u;
        text += QLatin1String(Words[(state >> 16) % std::size(Words)]) + QLatin1Char(' ');
    }
    return text + QStringLiteral("</p>");
}

void FakeMercuryServer::setGeneratedTextSize(int bytes) {
    QMutexLocker lock(&m_articles->mutex);
    m_articles->generatedSize = bytes;
}

void FakeMercuryServer::setArticle(const QString& pageUrl, const QByteArray& json) {
    QMutexLocker lock(&m_articles->mutex);
    m_articles->byUrl.insert(pageUrl, json);
}
