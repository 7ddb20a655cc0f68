#pragma once

#include "FakeHttpServer.h"

#include <QMap>
#include <QMutex>
#include <functional>
#include <memory>
#include <optional>

// Pocket's article-view service on loopback: POST /v3beta/text with a form body. A wrong apikey
// gets 403; the page URL "http://example.org/gone" gets 404; a page given an answer with setArticle
// gets that; then the text source, when set, may answer; any other gives a plain article. Replies
// can be delayed, and a chosen call can be failed.
class FakePocketArticleViewServer {
public:
    static inline const QString APIKey = QStringLiteral("fake-article-view-key");
    // Answers for a page URL: the reply's JSON, or nothing to fall through to the plain article.
    // Runs on the server's thread.
    using TextSource = std::function<std::optional<QByteArray>(const QString& pageUrl)>;

    FakePocketArticleViewServer();

    // The JSON answer (200) for that page URL.
    void setArticle(const QString& pageUrl, const QByteArray& json);
    void setTextSource(TextSource source);
    // Every answer leaves this long after its request arrived.
    void setReplyDelay(int ms);
    // The call with that number, counting from 1 after this, gets the reply instead of its answer;
    // 0 fails none.
    void failCall(int number, const FakeHttpReply& reply);
    // The reply to a page with this title and HTML, as the service answers.
    static QByteArray articleJson(const QString& title, const QString& html);

    QUrl baseURL() const { return m_server.url(QStringLiteral("/")); }
    FakeHttpServer& server() { return m_server; }

private:
    struct State {
        QMutex mutex;
        QMap<QString, QByteArray> byUrl;
        TextSource source;
        int delayMs = 0;
        int calls = 0;
        int failingCall = 0;
        FakeHttpReply failure;
    };
    static FakeHttpReply answer(State& state, const FakeHttpRequest& request);

    std::shared_ptr<State> m_state = std::make_shared<State>();
    FakeHttpServer m_server;
};
