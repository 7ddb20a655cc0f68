#include "FakePinboardServer.h"

#include <QJsonDocument>

namespace {
const char* const Paths[] = {"/v1/user/api_token/", "/v1/posts/update", "/v1/posts/all",
                             "/v1/posts/get",       "/v1/posts/add",    "/v1/posts/delete"};

FakeHttpReply json(const QVariant& value, int code = 200) {
    return FakeHttpReply::json(QJsonDocument::fromVariant(value).toJson(QJsonDocument::Compact), code);
}

FakeHttpReply resultCode(const QString& code) {
    return json(QVariantMap{{"result_code", code}});
}
} // namespace

FakePinboardServer::FakePinboardServer() {
    for (const char* path : Paths)
        m_server.route("GET", QLatin1String(path), [this](const FakeHttpRequest& r) { return answer(r); });
}

void FakePinboardServer::addPost(const QVariantMap& post) {
    QMutexLocker lock(&m_mutex);
    m_posts.append(post);
}

FakeHttpReply FakePinboardServer::answer(const FakeHttpRequest& request) {
    const auto q = [&](const char* name) { return request.query.queryItemValue(name, QUrl::FullyDecoded); };
    if (q("format") != u"json")
        return FakeHttpReply::status(400, "format=json expected");
    if (request.path == u"/v1/user/api_token/") {
        const QByteArray basic =
            "Basic " + QStringLiteral("%1:%2").arg(Username, Password).toUtf8().toBase64();
        if (request.header("Authorization") == basic)
            return json(QVariantMap{{"result", Token}});
        if (request.header("Authorization") == "Basic " + (TokenlessUser + ":x").toUtf8().toBase64())
            return json(QVariantMap{{"status", "ok"}});
        return FakeHttpReply::status(401, "401 Forbidden");
    }
    if (q("auth_token") != Username + u':' + Token || request.hasHeader("Authorization"))
        return FakeHttpReply::status(401, "401 Forbidden");

    const QString url = q("url");
    if (url == u"http://example.org/500")
        return FakeHttpReply::status(500, "Internal Server Error");
    QMutexLocker lock(&m_mutex);
    const auto found = std::find_if(m_posts.begin(), m_posts.end(),
                                    [&](const QVariantMap& p) { return p.value("href").toString() == url; });
    if (request.path == u"/v1/posts/update")
        return json(QVariantMap{{"update_time", "2026-12-01T10:00:00Z"}});
    if (request.path == u"/v1/posts/all") {
        if (q("tag") == u"missing")
            return resultCode("item not found");
        QVariantList posts(m_posts.begin(), m_posts.end());
        return json(posts);
    }
    if (request.path == u"/v1/posts/get") {
        if (found == m_posts.end())
            return resultCode("item not found");
        return json(QVariantMap{
            {"date", "2026-12-01T10:00:00Z"}, {"user", Username}, {"posts", QVariantList{*found}}});
    }
    if (request.path == u"/v1/posts/add") {
        if (url.isEmpty())
            return resultCode("missing url");
        if (found != m_posts.end())
            m_posts.erase(found);
        m_posts.append({{"href", url},
                        {"description", q("description")},
                        {"extended", q("extended")},
                        {"tags", q("tags")},
                        {"shared", q("shared")},
                        {"toread", q("toread")}});
        return resultCode("done");
    }
    // posts/delete
    if (found == m_posts.end())
        return resultCode("item not found");
    m_posts.erase(found);
    return resultCode("done");
}
