/*
 * Answers POST /v3beta/text on loopback from state that a test sets up. The setters and the route
 * handler share one State behind its mutex, since requests are handled on the server's thread. A
 * request is first counted and perhaps failed, then goes to answer(), which tries the key, the
 * missing page, the stored articles, the text source and the plain article in that order.
 */
#include "FakePocketArticleViewServer.h"

#include <QJsonDocument>
#include <QJsonObject>

FakePocketArticleViewServer::FakePocketArticleViewServer() {
    // The handler holds its own shared pointer, so the state lives as long as the route does.
    m_server.route("POST", "/v3beta/text", [state = m_state](const FakeHttpRequest& request) {
        int delay = 0;
        {
            QMutexLocker lock(&state->mutex);
            delay = state->delayMs;
            // Counting comes before the key check, so a refused call uses up a number too. The
            // count is at least 1 here, so a failingCall of 0 matches nothing.
            if (++state->calls == state->failingCall)
                return FakeHttpReply(state->failure).withDelay(delay);
        }
        return answer(*state, request).withDelay(delay);
    });
}

FakeHttpReply FakePocketArticleViewServer::answer(State& state, const FakeHttpRequest& request) {
    const QUrlQuery form = request.form();
    if (form.queryItemValue("apikey") != APIKey)
        return FakeHttpReply::status(403, "Forbidden");
    const QString url = form.queryItemValue("url", QUrl::FullyDecoded);
    // Tested before the stored articles, so setArticle cannot give this page an answer.
    if (url == u"http://example.org/gone")
        return FakeHttpReply::json(R"({"error":"not found"})", 404);
    TextSource source;
    {
        QMutexLocker lock(&state.mutex);
        if (state.byUrl.contains(url))
            return FakeHttpReply::json(state.byUrl.value(url));
        // Copied out so that the source runs without the lock: it may be slow, or call a setter,
        // which would deadlock on this non-recursive mutex.
        source = state.source;
    }
    if (source) {
        if (const std::optional<QByteArray> json = source(url))
            return FakeHttpReply::json(*json);
    }
    return FakeHttpReply::json(
        QStringLiteral(R"({"title":"Viewed","article":"<div>Text</div>","resolvedUrl":"%1"})")
            .arg(url)
            .toUtf8());
}

void FakePocketArticleViewServer::setArticle(const QString& pageUrl, const QByteArray& json) {
    QMutexLocker lock(&m_state->mutex);
    m_state->byUrl.insert(pageUrl, json);
}

void FakePocketArticleViewServer::setTextSource(TextSource source) {
    QMutexLocker lock(&m_state->mutex);
    m_state->source = std::move(source);
}

void FakePocketArticleViewServer::setReplyDelay(int ms) {
    QMutexLocker lock(&m_state->mutex);
    m_state->delayMs = ms;
}

void FakePocketArticleViewServer::failCall(int number, const FakeHttpReply& reply) {
    QMutexLocker lock(&m_state->mutex);
    // Restarts the count, so that number 1 means the next call.
    m_state->calls = 0;
    m_state->failingCall = number;
    m_state->failure = reply;
}

QByteArray FakePocketArticleViewServer::articleJson(const QString& title, const QString& html) {
    return QJsonDocument(QJsonObject{{"title", title}, {"article", html}}).toJson(QJsonDocument::Compact);
}
